// The emulated PC's one time base: the BIOS tick count, the DAC's sampling and every
// delay are measured against it. Time is counted in cycles of the 3,579,545 Hz master
// clock (the DAC's input clock; the timer chip runs at a third of it), so the DAC's
// byte count is an exact division.
//
// Real mode follows the host's monotonic clock. Virtual mode stands still until the
// program waits (a key poll that finds nothing, a key wait, a delay), which makes whole
// runs deterministic and faster than real time.
#pragma once

#include <cstdint>

constexpr uint32_t MASTER_CLOCK_HZ = 3579545;
// The BIOS timer: 1,193,182 Hz (a third of the master clock) divided by 65536.
constexpr uint32_t CYCLES_PER_BIOS_TICK = 3 * 65536;

enum class ClockMode : uint8_t { real, virtual_time };

using ClockCycles = uint64_t;

constexpr ClockCycles cycles_from_microseconds(uint64_t us) {
    return us * MASTER_CLOCK_HZ / 1000000u;
}
constexpr ClockCycles cycles_from_milliseconds(uint64_t ms) { return ms * MASTER_CLOCK_HZ / 1000u; }
constexpr uint64_t microseconds_from_cycles(ClockCycles c) { return c * 1000000u / MASTER_CLOCK_HZ; }

extern ClockMode clock_mode;

// Time since the last clock_reset.
ClockCycles clock_now();

// Let time pass: virtual mode moves the clock on by `cycles`; real mode sleeps that long.
void clock_delay(ClockCycles cycles);

// Virtual mode only: move the clock to `when` if it lies ahead (real mode ignores it).
void clock_advance_to(ClockCycles when);

void clock_reset(ClockMode mode);
