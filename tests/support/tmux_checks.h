// What every test of a program under tmux checks the same way: tmux being there at all,
// and the terminal handed back as it was found.
#pragma once

#include <gtest/gtest.h>

#include "support/tmux_session.h"

#define SKIP_WITHOUT_TMUX() \
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed"

// The terminal looks the same as before the program ran, and the alternate screen is left.
inline void expect_terminal_given_back(const TmuxSession& session) {
    EXPECT_FALSE(session.file("stty.before").empty());
    EXPECT_EQ(session.file("stty.after"), session.file("stty.before"));
    EXPECT_EQ(session.display("#{alternate_on}"), "0");
}
