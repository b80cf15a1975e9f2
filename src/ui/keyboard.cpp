// Keys and the tick count through the BIOS: the keyboard service (interrupt 16h) for
// waiting and polling, and the timer's double word in the BIOS data area.
#include "ui/keyboard.h"

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/machine.h"
#include "platform/memory.h"

namespace {

constexpr uint8_t KEYBOARD_INTERRUPT = 0x16;
constexpr uint8_t KEYBOARD_WAIT = 0x00;
constexpr uint8_t KEYBOARD_PEEK = 0x01;

// A loop that watches the tick count waits as surely as one that watches the keyboard:
// each look lets as much time pass as an empty key poll does (on the real clock a sleep,
// so that a seek's wait does not spin a host core between ticks 55 ms apart).
constexpr ClockCycles TICK_COUNT_LOOK = cycles_from_milliseconds(1);

// The code of the key waiting, left in the queue; false when none waits.
bool peek_key(uint16_t& code) {
    Regs regs;
    regs.set_ah(KEYBOARD_PEEK);
    int86(KEYBOARD_INTERRUPT, regs);
    if (regs.zero()) return false;
    code = regs.ax;
    return true;
}

} // namespace

uint16_t wait_key() {
    Regs regs;
    regs.set_ah(KEYBOARD_WAIT);
    int86(KEYBOARD_INTERRUPT, regs);
    return regs.ax;
}

uint16_t poll_key() {
    uint16_t code = 0;
    if (!peek_key(code)) return 0;
    return wait_key();
}

uint16_t drain_key_repeats(uint16_t code) {
    uint16_t count = 0;
    uint16_t waiting = 0;
    // The count stops short of wrapping: a keyboard that never runs dry (the end of a
    // key script answers Esc for ever) must not hold the caller here.
    while (count < UINT16_MAX && peek_key(waiting) && waiting == code) {
        wait_key();
        ++count;
    }
    return count;
}

uint32_t read_tick_count() {
    clock_delay(TICK_COUNT_LOOK);
    machine_sync();  // the timer interrupts that fell due by now have counted
    return peek32(BIOS_DATA_SEGMENT, BDA_TICK_COUNT);
}
