// The emulated PC's real-mode address space: 1 MiB plus 64 KiB of slack, so that
// segment:FFFFh never runs off the end. Linear address = segment * 16 + offset.
// Owns the byte array and the table of the EMS page frame's four pages: each names the
// host bytes that D000:xxxx shows there (the EMS driver points them into its store, so a
// map is a pointer store). Every unit that reads or writes "PC memory" goes through here.
#pragma once

#include <array>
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

// The page frame at D000h: four 16 KiB pages.
constexpr uint32_t FRAME_LINEAR = uint32_t(EMS_FRAME_SEGMENT) * 16;
constexpr uint32_t FRAME_PAGE_BYTES = 16384;
constexpr uint8_t FRAME_PAGE_COUNT = 4;
constexpr uint32_t FRAME_BYTES = FRAME_PAGE_BYTES * FRAME_PAGE_COUNT;

extern uint8_t* memory_base;
// Where each frame page's bytes are: its own plain memory, or a page of the EMS store.
extern std::array<uint8_t*, FRAME_PAGE_COUNT> frame_pages;

[[noreturn]] void memory_address_fault(uint32_t linear, uint32_t length);

constexpr uint32_t linear_address(uint16_t segment, uint16_t offset) {
    return uint32_t(segment) * 16u + offset;
}

inline void check_address_range([[maybe_unused]] uint32_t linear, [[maybe_unused]] uint32_t length) {
#ifdef QV_ADDRESS_CHECKS
    if (length > MEMORY_BYTES || linear > MEMORY_BYTES - length) memory_address_fault(linear, length);
#endif
}

// Host pointer to a linear address, valid for `length` bytes. Debug builds check the
// range against the address space; the slack makes any single segment:offset valid.
// In the page frame the bytes run on from one frame page into the next only where the
// next one shows the following logical page of the same handle (how the program maps a
// 64 KiB half); mem_copy, mem_fill, mem_write and mem_read follow every page.
inline uint8_t* mem_linear_ptr(uint32_t linear, uint32_t length = 1) {
    check_address_range(linear, length);
    const uint32_t in_frame = linear - FRAME_LINEAR;
    if (in_frame < FRAME_BYTES) [[unlikely]]
        return frame_pages[in_frame / FRAME_PAGE_BYTES] + in_frame % FRAME_PAGE_BYTES;
    return memory_base + linear;
}

inline uint8_t* mem_ptr(uint16_t segment, uint16_t offset, uint32_t length = 1) {
    return mem_linear_ptr(linear_address(segment, offset), length);
}

// Whether [linear, linear + bytes) meets the frame, where host bytes may jump.
constexpr bool meets_frame(uint32_t linear, uint32_t bytes) {
    return linear < FRAME_LINEAR + FRAME_BYTES && linear + bytes > FRAME_LINEAR;
}

// Multi-byte values: in the frame byte by byte, so that one straddling two frame pages
// reads each byte from the page that shows it.
inline uint8_t peek8(uint16_t segment, uint16_t offset) { return *mem_ptr(segment, offset); }
inline uint16_t peek16(uint16_t segment, uint16_t offset) {
    const uint32_t linear = linear_address(segment, offset);
    check_address_range(linear, 2);
    if (meets_frame(linear, 2)) [[unlikely]]
        return uint16_t(*mem_linear_ptr(linear) | (*mem_linear_ptr(linear + 1) << 8));
    const uint8_t* p = memory_base + linear;
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t peek32(uint16_t segment, uint16_t offset) {
    const uint32_t linear = linear_address(segment, offset);
    check_address_range(linear, 4);
    uint32_t value = 0;
    if (meets_frame(linear, 4)) [[unlikely]] {
        for (uint32_t i = 0; i < 4; ++i) value |= uint32_t(*mem_linear_ptr(linear + i)) << (8 * i);
        return value;
    }
    const uint8_t* p = memory_base + linear;
    for (uint32_t i = 0; i < 4; ++i) value |= uint32_t(p[i]) << (8 * i);
    return value;
}
inline void poke8(uint16_t segment, uint16_t offset, uint8_t value) { *mem_ptr(segment, offset) = value; }
inline void poke16(uint16_t segment, uint16_t offset, uint16_t value) {
    const uint32_t linear = linear_address(segment, offset);
    check_address_range(linear, 2);
    if (meets_frame(linear, 2)) [[unlikely]] {
        *mem_linear_ptr(linear) = uint8_t(value);
        *mem_linear_ptr(linear + 1) = uint8_t(value >> 8);
        return;
    }
    uint8_t* p = memory_base + linear;
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}
inline void poke32(uint16_t segment, uint16_t offset, uint32_t value) {
    const uint32_t linear = linear_address(segment, offset);
    check_address_range(linear, 4);
    if (meets_frame(linear, 4)) [[unlikely]] {
        for (uint32_t i = 0; i < 4; ++i) *mem_linear_ptr(linear + i) = uint8_t(value >> (8 * i));
        return;
    }
    uint8_t* p = memory_base + linear;
    for (uint32_t i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

// Byte copies between linear ranges (overlap allowed), and fills.
void mem_copy(uint32_t dest_linear, uint32_t source_linear, uint32_t bytes);
void mem_fill(uint32_t linear, uint8_t value, uint32_t bytes);
void mem_write(uint32_t linear, const void* source, uint32_t bytes);
void mem_read(uint32_t linear, void* dest, uint32_t bytes);

// Frame page `physical` shows the 16 KiB at `host` (a page of the EMS store, which
// must stay in place while shown) or, unmapped, its own plain memory again as it was
// left: mapping neither copies into that memory nor clears it.
inline void memory_map_frame_page(uint8_t physical, uint8_t* host) {
    if (physical < FRAME_PAGE_COUNT) frame_pages[physical] = host;
}
inline void memory_unmap_frame_page(uint8_t physical) {
    if (physical < FRAME_PAGE_COUNT)
        frame_pages[physical] = memory_base + FRAME_LINEAR + uint32_t(physical) * FRAME_PAGE_BYTES;
}

// Zero the whole address space and unmap every frame page. Start-up and tests call it.
void memory_reset();
