// Keys through the BIOS keyboard service, the count of a held key's repeats with what
// follows them left waiting, and the tick count as a clock that a waiting loop sees run.
#include <gtest/gtest.h>

#include <string>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/key_script.h"
#include "support/test_machine.h"
#include "ui/keyboard.h"

namespace {

class Keyboard : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(power_on_for_test(test_machine_config(), error, TestMemory::none)) << error;
    }
    void push(std::initializer_list<uint16_t> codes) {
        for (uint16_t code : codes) ASSERT_TRUE(bios_push_key(code));
    }
};

TEST_F(Keyboard, PollTakesTheWaitingKeyAndAnswersZeroWithoutOne) {
    EXPECT_EQ(poll_key(), 0);
    push({KEY_P, KEY_ALT_X});
    EXPECT_EQ(poll_key(), KEY_P);
    EXPECT_EQ(wait_key(), KEY_ALT_X);
    EXPECT_EQ(poll_key(), 0);
    EXPECT_EQ(bios_queued_keys(), 0);
}

TEST_F(Keyboard, WaitRunsTheClockOnToTheNextScriptedKey) {
    std::string error;
    ASSERT_TRUE(key_script_parse("2 F1\n", "keys", error)) << error;
    EXPECT_EQ(wait_key(), KEY_F1);
    EXPECT_GE(clock_now(), 2 * ClockCycles(MASTER_CLOCK_HZ));
}

struct DrainCase {
    const char* name;
    std::initializer_list<uint16_t> queued;
    uint16_t code;
    uint16_t count;
    uint16_t left_waiting;  // 0: the queue is empty after the drain
};
void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.name; }

const DrainCase DRAIN_CASES[] = {
    {"three_then_p", {KEY_GREATER, KEY_GREATER, KEY_GREATER, KEY_P}, KEY_GREATER, 3, KEY_P},
    {"other_key_first", {KEY_LESS, KEY_GREATER}, KEY_GREATER, 0, KEY_LESS},
    {"empty_queue", {}, KEY_GREATER, 0, 0},
    {"all_the_same", {KEY_LESS, KEY_LESS}, KEY_LESS, 2, 0},
    {"same_character_other_scan_code", {KEY_GREATER, 0x003E}, KEY_GREATER, 1, 0x003E},
};

class DrainRepeats : public Keyboard, public testing::WithParamInterface<DrainCase> {};

TEST_P(DrainRepeats, CountsOnlyTheLeadingCopies) {
    const DrainCase& dc = GetParam();
    for (uint16_t code : dc.queued) ASSERT_TRUE(bios_push_key(code));
    EXPECT_EQ(drain_key_repeats(dc.code), dc.count);
    EXPECT_EQ(poll_key(), dc.left_waiting);
}

INSTANTIATE_TEST_SUITE_P(Queues, DrainRepeats, testing::ValuesIn(DRAIN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// After a key script's last key the keyboard answers Esc for ever; a drain of Esc must
// still come back.
TEST_F(Keyboard, DrainEndsOnAKeyboardThatNeverRunsDry) {
    std::string error;
    ASSERT_TRUE(key_script_parse("", "keys", error)) << error;
    EXPECT_EQ(drain_key_repeats(KEY_ESC), UINT16_MAX);
}

// A loop that does nothing but watch the count sees it run at the timer's rate.
TEST_F(Keyboard, TickCountRunsForALoopThatWatchesIt) {
    ClockCycles start = clock_now();
    uint32_t t0 = read_tick_count();
    while (read_tick_count() - t0 < 11) {
    }
    double seconds = double(clock_now() - start) / MASTER_CLOCK_HZ;
    EXPECT_NEAR(seconds, 11 / 18.2065, 1 / 18.2);
}

// The seek commands wait by watching the count alone: what is typed meanwhile must reach
// the queue (their key repeats), and the host must get its turn to draw the screen.
int host_polls = 0;
void count_host_poll() {
    if (host_polls++ == 2) bios_push_key(KEY_GREATER);
}

TEST_F(Keyboard, WatchingTheCountLetsTheHostKeyboardIn) {
    host_polls = 0;
    bios_set_host_keyboard(count_host_poll);
    for (int i = 0; i < 5; ++i) read_tick_count();
    bios_set_host_keyboard(nullptr);
    EXPECT_EQ(host_polls, 5);
    EXPECT_EQ(poll_key(), KEY_GREATER);
}

} // namespace
