// The program's pauses: exact under the virtual clock; under the real clock a chain of
// pauses makes up the host's overruns but never lasts less than asked (how close it
// comes is measured, not asserted).
#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/direct_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t microseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

TEST(ProgramPause, VirtualClockMovesByExactlyThePause) {
    clock_reset(ClockMode::virtual_time);
    for (int i = 0; i < 300; ++i) pc_delay(cycles_from_microseconds(200));
    EXPECT_EQ(clock_now(), 300 * cycles_from_microseconds(200));
}

TEST(ProgramPause, RealChainLastsAtLeastItsPauses) {
    clock_reset(ClockMode::real);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 100; ++i) pc_delay(cycles_from_microseconds(200));
    EXPECT_GE(microseconds_since(start), 100 * 200);
}

// A pause may make up what the pauses before it overran, never the program's own time
// between them: from the first pause to the end of the last, at least every pause and
// every gap has passed.
TEST(ProgramPause, GapsBetweenPausesAreNotTakenOffThem) {
    for (int64_t gap_us : {300, 1000, 5000}) {
        clock_reset(ClockMode::real);
        Clock::time_point start = Clock::now();
        pc_delay(cycles_from_microseconds(200));
        clock_delay(cycles_from_microseconds(uint64_t(gap_us)));
        pc_delay(cycles_from_milliseconds(3));
        EXPECT_GE(microseconds_since(start), 200 + gap_us + 3000) << "gap of " << gap_us << " us";
    }
}

} // namespace
