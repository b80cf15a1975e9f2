// Keys and the tick count through the BIOS: the keyboard service (interrupt 16h) for
// waiting and polling, and the time-of-day service (interrupt 1Ah) for the timer's
// double word in the BIOS data area.
#include "ui/keyboard.h"

#include "platform/bios.h"
#include "platform/cpu.h"

namespace {

constexpr uint8_t KEYBOARD_INTERRUPT = 0x16;
constexpr uint8_t KEYBOARD_WAIT = 0x00;
constexpr uint8_t KEYBOARD_PEEK = 0x01;

constexpr uint8_t TIME_INTERRUPT = 0x1A;
constexpr uint8_t TIME_READ_COUNT = 0x00;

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

// Through the BIOS rather than a look at 0040:006Ch: the service is where the host gets
// its moment, so a loop that watches the count neither spins nor freezes the screen.
uint32_t read_tick_count() {
    Regs regs;
    regs.set_ah(TIME_READ_COUNT);
    int86(TIME_INTERRUPT, regs);
    return (uint32_t(regs.cx) << 16) | regs.dx;
}
