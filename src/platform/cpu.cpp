// Software-interrupt dispatch to the emulated services, the vector table in memory,
// and the registry that gives program routines far addresses.
#include "platform/cpu.h"

#include <array>

#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/ems.h"
#include "platform/machine.h"
#include "platform/memory.h"

namespace {

constexpr uint16_t ROUTINE_BASE_OFFSET = 0x1000;
constexpr uint16_t DEFAULT_IRET_OFFSET = 0xFF53;
constexpr std::size_t MAX_ROUTINES = 32;
constexpr uint8_t IRET_OPCODE = 0xCF;

std::array<InterruptRoutine, MAX_ROUTINES> routines{};
std::size_t routine_count = 0;
Regs* caller_registers = nullptr;

} // namespace

FarPointer interrupt_routine_address(InterruptRoutine routine) {
    for (std::size_t i = 0; i < routine_count; ++i)
        if (routines[i] == routine)
            return far_pointer(BIOS_ROM_SEGMENT, uint16_t(ROUTINE_BASE_OFFSET + 4 * i));
    if (routine_count == MAX_ROUTINES) return far_pointer(BIOS_ROM_SEGMENT, DEFAULT_IRET_OFFSET);
    uint16_t offset = uint16_t(ROUTINE_BASE_OFFSET + 4 * routine_count);
    routines[routine_count++] = routine;
    poke8(BIOS_ROM_SEGMENT, offset, IRET_OPCODE);
    return far_pointer(BIOS_ROM_SEGMENT, offset);
}

FarPointer get_vector(uint8_t vector) {
    return far_pointer(peek16(IVT_SEGMENT, uint16_t(vector * 4 + 2)), peek16(IVT_SEGMENT, uint16_t(vector * 4)));
}

void set_vector(uint8_t vector, FarPointer address) {
    poke16(IVT_SEGMENT, uint16_t(vector * 4), far_offset(address));
    poke16(IVT_SEGMENT, uint16_t(vector * 4 + 2), far_segment(address));
}

void run_vector(uint8_t vector) {
    FarPointer address = get_vector(vector);
    if (far_segment(address) != BIOS_ROM_SEGMENT) return;
    uint16_t offset = far_offset(address);
    if (offset < ROUTINE_BASE_OFFSET || (offset - ROUTINE_BASE_OFFSET) % 4) return;
    std::size_t index = (offset - ROUTINE_BASE_OFFSET) / 4;
    if (index < routine_count) routines[index]();
}

void int86(uint8_t vector, Regs& regs) {
    // The EMS driver reads no clock and touches no device, so its calls (the mixer makes
    // one per channel and tick) are no point for the devices to catch up at: mixing from
    // EMS keeps the timing of mixing from conventional memory.
    if (vector == 0x67) return ems_interrupt(regs);
    machine_sync();
    switch (vector) {
    case 0x10: bios_video_interrupt(regs); break;
    case 0x11: bios_equipment_interrupt(regs); break;
    case 0x16: bios_keyboard_interrupt(regs); break;
    case 0x1A: bios_time_interrupt(regs); break;
    case 0x21: dos_interrupt(regs); break;
    default: {
        Regs* outer = caller_registers;
        caller_registers = &regs;
        run_vector(vector);
        caller_registers = outer;
        break;
    }
    }
}

Regs* interrupt_registers() { return caller_registers; }

void cpu_reset() {
    routine_count = 0;
    caller_registers = nullptr;
    routines.fill(nullptr);
    poke8(BIOS_ROM_SEGMENT, DEFAULT_IRET_OFFSET, IRET_OPCODE);
    for (int v = 0; v < 256; ++v) set_vector(uint8_t(v), far_pointer(BIOS_ROM_SEGMENT, DEFAULT_IRET_OFFSET));
}
