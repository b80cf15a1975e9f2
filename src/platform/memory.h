// The emulated PC's real-mode address space: 1 MiB plus 64 KiB of slack, so that
// segment:FFFFh never runs off the end. Linear address = segment * 16 + offset.
// Owns the byte array and the windows that other devices (the EMS page frame) map
// into it. Every unit that reads or writes "PC memory" goes through here.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t MEMORY_BYTES = 0x110000;

// Fixed places of the memory map.
constexpr uint16_t IVT_SEGMENT = 0x0000;
constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t MONO_TEXT_SEGMENT = 0xB000;
constexpr uint16_t COLOR_TEXT_SEGMENT = 0xB800;
constexpr uint16_t EMS_FRAME_SEGMENT = 0xD000;
constexpr uint16_t BIOS_ROM_SEGMENT = 0xF000;
constexpr uint16_t CONVENTIONAL_END_SEGMENT = 0xA000;

extern uint8_t* memory_base;

[[noreturn]] void memory_address_fault(uint32_t linear, uint32_t length);

constexpr uint32_t linear_address(uint16_t segment, uint16_t offset) {
    return uint32_t(segment) * 16u + offset;
}

// Host pointer to segment:offset, valid for `length` bytes. Debug builds check the
// range against the address space; the slack makes any single segment:offset valid.
inline uint8_t* mem_ptr(uint16_t segment, uint16_t offset, uint32_t length = 1) {
    uint32_t linear = linear_address(segment, offset);
#ifdef QV_ADDRESS_CHECKS
    if (length > MEMORY_BYTES || linear > MEMORY_BYTES - length) memory_address_fault(linear, length);
#else
    (void)length;
#endif
    return memory_base + linear;
}

inline uint8_t* mem_linear_ptr(uint32_t linear, uint32_t length = 1) {
#ifdef QV_ADDRESS_CHECKS
    if (length > MEMORY_BYTES || linear > MEMORY_BYTES - length) memory_address_fault(linear, length);
#else
    (void)length;
#endif
    return memory_base + linear;
}

inline uint8_t peek8(uint16_t segment, uint16_t offset) { return *mem_ptr(segment, offset); }
inline uint16_t peek16(uint16_t segment, uint16_t offset) {
    const uint8_t* p = mem_ptr(segment, offset, 2);
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t peek32(uint16_t segment, uint16_t offset) {
    const uint8_t* p = mem_ptr(segment, offset, 4);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void poke8(uint16_t segment, uint16_t offset, uint8_t value) { *mem_ptr(segment, offset) = value; }
inline void poke16(uint16_t segment, uint16_t offset, uint16_t value) {
    uint8_t* p = mem_ptr(segment, offset, 2);
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}
inline void poke32(uint16_t segment, uint16_t offset, uint32_t value) {
    uint8_t* p = mem_ptr(segment, offset, 4);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

// Byte copies between linear ranges (overlap allowed), and fills.
void mem_copy(uint32_t dest_linear, uint32_t source_linear, uint32_t bytes);
void mem_fill(uint32_t linear, uint8_t value, uint32_t bytes);
void mem_write(uint32_t linear, const void* source, uint32_t bytes);
void mem_read(uint32_t linear, void* dest, uint32_t bytes);

// Windows: map `bytes` (a multiple of 4 KiB, page aligned) of a shared-memory file at
// `file_offset` onto the address space at `linear`, so that reads and writes there
// reach the file. This is how the EMS page frame shows logical pages without copying.
// memory_unmap_window puts plain zeroed memory back.
bool memory_map_window(uint32_t linear, uint32_t bytes, int fd, uint64_t file_offset);
void memory_unmap_window(uint32_t linear, uint32_t bytes);

// Zero the whole address space and drop every window. Start-up and tests call it.
void memory_reset();
