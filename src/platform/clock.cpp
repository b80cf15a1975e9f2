// The time base: host monotonic clock or virtual time, and the program's delay.
#include "platform/clock.h"

#include "platform/direct_calls.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

ClockMode clock_mode = ClockMode::real;

namespace {

ClockCycles virtual_now = 0;
uint64_t real_start_ns = 0;
// When the program's last pause ended on the host clock (0: none yet), and how much
// longer than asked the pauses of its chain have lasted, not yet made up.
uint64_t pause_end_ns = 0;
uint64_t pause_overrun_ns = 0;
// A pause that begins within this of the last one's end continues its chain.
constexpr uint64_t PAUSE_CHAIN_NS = 2000000;

uint64_t host_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

ClockCycles cycles_from_ns(uint64_t ns) {
    // Split to stay inside 64 bits for any uptime.
    uint64_t seconds = ns / 1000000000u, rest = ns % 1000000000u;
    return seconds * MASTER_CLOCK_HZ + rest * MASTER_CLOCK_HZ / 1000000000u;
}

uint64_t ns_from_cycles(ClockCycles cycles) {
    return cycles / MASTER_CLOCK_HZ * 1000000000u + cycles % MASTER_CLOCK_HZ * 1000000000u / MASTER_CLOCK_HZ;
}

timespec timespec_from_ns(uint64_t ns) { return {time_t(ns / 1000000000u), long(ns % 1000000000u)}; }

} // namespace

ClockCycles clock_now() {
    if (clock_mode == ClockMode::virtual_time) return virtual_now;
    return cycles_from_ns(host_ns() - real_start_ns);
}

void clock_delay(ClockCycles cycles) {
    if (clock_mode == ClockMode::virtual_time) {
        virtual_now += cycles;
        return;
    }
    timespec ts = timespec_from_ns(ns_from_cycles(cycles));
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Every sleep of the host overruns a little (a sleep of 200 us takes over 300), so a
// ramp of five hundred pauses would last half again as long as meant. Each pause of a
// chain therefore sleeps to a deadline that makes up what the pauses before it
// overran, up to three quarters of its own length: a ramp that catches up after a stall
// still moves one step at a time, never several at once. The program's own time between
// pauses is never taken off one.
void pc_delay(ClockCycles cycles) {
    if (clock_mode == ClockMode::virtual_time) return clock_delay(cycles);
    uint64_t now = host_ns();
    uint64_t length = ns_from_cycles(cycles);
    uint64_t owed = pause_end_ns != 0 && now < pause_end_ns + PAUSE_CHAIN_NS ? pause_overrun_ns : 0;
    uint64_t made_up = std::min(owed, length / 4 * 3);
    uint64_t deadline = now + length - made_up;
    timespec until = timespec_from_ns(deadline);
    while (deadline > now && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    pause_end_ns = host_ns();
    pause_overrun_ns = owed - made_up + (pause_end_ns > deadline ? pause_end_ns - deadline : 0);
}

void clock_advance_to(ClockCycles when) {
    if (clock_mode == ClockMode::virtual_time && when > virtual_now) virtual_now = when;
}

void clock_reset(ClockMode mode) {
    clock_mode = mode;
    virtual_now = 0;
    real_start_ns = host_ns();
    pause_end_ns = 0;
    pause_overrun_ns = 0;
}
