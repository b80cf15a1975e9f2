// The time base: host monotonic clock or virtual time, and the program's delay.
#include "platform/clock.h"

#include "platform/direct_calls.h"

#include <time.h>

ClockMode clock_mode = ClockMode::real;

namespace {

ClockCycles virtual_now = 0;
uint64_t real_start_ns = 0;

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
    uint64_t ns = cycles / MASTER_CLOCK_HZ * 1000000000u +
                  cycles % MASTER_CLOCK_HZ * 1000000000u / MASTER_CLOCK_HZ;
    timespec ts{time_t(ns / 1000000000u), long(ns % 1000000000u)};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void pc_delay(ClockCycles cycles) { clock_delay(cycles); }

void clock_advance_to(ClockCycles when) {
    if (clock_mode == ClockMode::virtual_time && when > virtual_now) virtual_now = when;
}

void clock_reset(ClockMode mode) {
    clock_mode = mode;
    virtual_now = 0;
    real_start_ns = host_ns();
}
