// The vectors the program holds while it runs and the reading of typed numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/cpu.h"
#include "shell/main_loop.h"
#include "shell/startup.h"
#include "support/test_machine.h"

namespace {

class Vectors : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(power_on_for_test(test_machine_config(), error, TestMemory::none)) << error;
    }
};

TEST_F(Vectors, BreakKeysDoNothingAndACriticalErrorFailsTheCall) {
    const FarPointer bios_break = get_vector(BREAK_VECTOR);
    install_vectors();
    EXPECT_EQ(saved_break_vector, bios_break);
    EXPECT_EQ(get_vector(BREAK_VECTOR), interrupt_routine_address(ignore_break));
    EXPECT_EQ(get_vector(CTRL_C_VECTOR), interrupt_routine_address(ignore_break));

    Regs regs;
    regs.ax = 0x1234;
    regs.bx = 0x5678;
    Regs before = regs;
    int86(CTRL_C_VECTOR, regs);
    int86(BREAK_VECTOR, regs);
    EXPECT_EQ(regs.ax, before.ax);
    EXPECT_EQ(regs.bx, before.bx);

    // DOS's answer to a device error: AL = 3 (fail), AH kept.
    regs.ax = 0x1A00;
    int86(CRITICAL_ERROR_VECTOR, regs);
    EXPECT_EQ(regs.ax, 0x1A03);

    restore_break_vector();
    EXPECT_EQ(get_vector(BREAK_VECTOR), bios_break);
    // The other two stay: DOS puts them back when the program ends.
    EXPECT_EQ(get_vector(CTRL_C_VECTOR), interrupt_routine_address(ignore_break));
}

struct NumberCase {
    const char* text;
    uint32_t low, high;
    bool valid;
    uint32_t value;
};

TEST(ReadNumber, WholeTextSignedDecimalInRange) {
    const NumberCase cases[] = {
        {"", 0, 19, true, 0},          {"7", 0, 19, true, 7},
        {"  +7", 0, 19, true, 7},      {"-0", 0, 19, true, 0},
        {"19", 0, 19, true, 19},       {"20", 0, 19, false, 0},
        {"-1", 0, 19, false, 0},       {"7 ", 0, 19, false, 0},
        {"12a", 0, 19, false, 0},      {"0x10", 0, 19, false, 0},
        {"+", 0, 19, false, 0},        {" ", 0, 19, false, 0},
        {"4294967297", 0, 44100, false, 0},  // never taken modulo 2^32
        {"99999999999999999999999", 0, 44100, false, 0},
        {"3999", 4000, 44100, false, 0}, {"44100", 4000, 44100, true, 44100},
        {"0", 1, 31, false, 0},
    };
    for (const NumberCase& c : cases) {
        uint32_t value = 12345;
        EXPECT_EQ(read_number(c.text, c.low, c.high, value), c.valid) << '"' << c.text << '"';
        if (c.valid) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

} // namespace
