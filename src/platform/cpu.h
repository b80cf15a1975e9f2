// What the program sees of the processor: the register set that software interrupts
// pass (int86, as DOS compilers offered it), the interrupt vector table, and the
// routines of the program that vectors may point at (interrupt handlers).
#pragma once

#include <cstdint>

constexpr uint16_t FLAG_CARRY = 0x0001;
constexpr uint16_t FLAG_ZERO = 0x0040;

struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
    uint16_t flags = 0;

    uint8_t al() const { return uint8_t(ax); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    bool carry() const { return flags & FLAG_CARRY; }
    bool zero() const { return flags & FLAG_ZERO; }
    void set_carry(bool on) { flags = uint16_t(on ? flags | FLAG_CARRY : flags & ~FLAG_CARRY); }
    void set_zero(bool on) { flags = uint16_t(on ? flags | FLAG_ZERO : flags & ~FLAG_ZERO); }
};

// A far pointer as the vector table stores it: segment in the high word.
using FarPointer = uint32_t;
constexpr FarPointer far_pointer(uint16_t segment, uint16_t offset) {
    return (uint32_t(segment) << 16) | offset;
}
constexpr uint16_t far_segment(FarPointer p) { return uint16_t(p >> 16); }
constexpr uint16_t far_offset(FarPointer p) { return uint16_t(p); }

// Software interrupt: the BIOS (10h, 11h, 16h, 1Ah), DOS (21h) and the EMS driver
// (67h) answer in the registers as the real services do.
void int86(uint8_t vector, Regs& regs);

// Interrupt handlers of the program. Registering a routine gives it a far address in
// the BIOS ROM segment that can be stored in the vector table like any other.
using InterruptRoutine = void (*)();
FarPointer interrupt_routine_address(InterruptRoutine routine);

FarPointer get_vector(uint8_t vector);
void set_vector(uint8_t vector, FarPointer address);

// While int86 runs a program routine through the vector table, the caller's registers:
// a handler answers in them as a real one edits the registers saved on its stack (the
// critical-error handler's AL). nullptr outside such a call.
Regs* interrupt_registers();

// Run what a vector points at, as the processor does for a hardware interrupt. A vector
// that points at no registered routine (the BIOS's own default handlers) does nothing.
void run_vector(uint8_t vector);

// Vector table with every entry at the ROM's IRET; routine registry emptied.
void cpu_reset();
