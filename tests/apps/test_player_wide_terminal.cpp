// The player in a terminal large enough for the larger screen (tmux, the real clock):
// its first 80 x 25 cells are the 80 x 25 screen cell for cell, colours included; the
// panels show; resizing while a song plays between 132 x 43, 80 x 25 and 80 x 24 shows
// the whole screen, the 80 x 25 one, and that without its title row (the title going
// to the window's title); a terminal grown later gets the panels, with their level bars;
// the mode is chosen again as the terminal changes size; names with control bytes show
// as glyphs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "support/mod_builder.h"
#include "support/run_program.h"
#include "support/tmux_checks.h"
#include "support/tmux_session.h"

namespace {

const std::string ENVIRONMENT = "LANG=C.UTF-8 QVMACHINE=audio=null";
const std::string TITLE = "Quavelle Music Module Player for the Tandy DAC v1.1 (286 version)";

bool has(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

std::string player(const std::string& module) { return binary_dir() + "/src/apps/qvplay286 " + module; }

std::string demo() { return binary_dir() + "/demo/quavelle-demo.mod"; }

TermScreen cells_of(const TmuxSession& session) { return decode_capture(session.capture(true)); }

std::string row_text(const TermScreen& screen, size_t row, size_t first = 0, size_t count = 200) {
    std::string text;
    for (size_t i = first; row < screen.size() && i < screen[row].size() && i < first + count; ++i)
        text += screen[row][i].glyph;
    return text;
}

bool same_cell(const TermCell& a, const TermCell& b) {
    return a.glyph == b.glyph && a.foreground == b.foreground && a.background == b.background && a.bold == b.bold &&
           a.blink == b.blink && a.reverse == b.reverse;
}

TEST(WideScreenInTmux, FirstEightyByTwentyFiveCellsAreTheScreenInItsColours) {
    SKIP_WITHOUT_TMUX();
    TmuxSession classic(80, 25, ENVIRONMENT, player(demo()));
    ASSERT_TRUE(classic.wait_for([](const std::string& t) { return has(t, "File loaded."); })) << classic.capture();
    const TermScreen small = cells_of(classic);
    ASSERT_EQ(small.size(), 25u);
    // The smallest larger mode and the one with the most rows.
    for (const size_t rows : {size_t(43), size_t(60)}) {
        SCOPED_TRACE(rows);
        TmuxSession wide(132, int(rows), ENVIRONMENT, player(demo()));
        ASSERT_TRUE(wide.wait_for([](const std::string& t) {
            // (the song's length can come a pass of the main loop after the panels)
            return has(t, "File loaded.") && has(t, "Tab pattern/samples/orders") && has(t, " of 00:47");
        })) << wide.capture();
        const TermScreen large = cells_of(wide);
        ASSERT_EQ(large.size(), rows);
        for (size_t row = 0; row < 25; ++row)
            for (size_t column = 0; column < 80; ++column)
                ASSERT_TRUE(same_cell(small[row][column], large[row][column])) << row << "," << column;
        EXPECT_EQ(row_text(large, 0, 80, 20), " Time 00:00 of 00:47");
        EXPECT_EQ(large[rows - 1][1].background, 6);  // the keys line, black on cyan
        wide.send("Escape");
        EXPECT_EQ(wide.wait_exit(), 0);
        expect_terminal_given_back(wide);
    }
    classic.send("Escape");
    EXPECT_EQ(classic.wait_exit(), 0);
    expect_terminal_given_back(classic);
}

// One size after another while the song plays; each shows what it should, in full.
TEST(WideScreenInTmux, ResizingWhilePlayingRedrawsForEachSize) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(132, 43, ENVIRONMENT, player(demo()));
    ASSERT_TRUE(session.wait_for([](const std::string& t) { return has(t, "File loaded."); })) << session.capture();
    session.send("p", true);
    ASSERT_TRUE(session.wait_for([](const std::string& t) { return has(t, "Playing song.") && has(t, "Time 00:01"); }))
        << session.capture();
    struct Size {
        int columns, rows;
        const char* first_row;  // how the capture's row 0 begins
        bool panels;
        const char* window_title;
    };
    const Size sizes[] = {
        {80, 25, "Quavelle Music Module Player", false, ""},
        {80, 24, "/", false, TITLE.c_str()},  // the file name's row first
        {132, 43, "Quavelle Music Module Player", true, ""},
        {80, 24, "/", false, TITLE.c_str()},
        {79, 24, "", false, ""},
        {140, 50, " ", true, ""},  // larger than the mode: framed
        {80, 25, "Quavelle Music Module Player", false, ""},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.columns << " x " << size.rows);
        session.resize(size.columns, size.rows);
        const bool notice = size.columns < 80;
        // tmux shows what stood before, cut to the new size, until the player redraws.
        const bool titled = *size.window_title != 0;
        ASSERT_TRUE(session.wait_for([&](const std::string& t) {
            if (notice) return has(t, "needs a terminal of at least 80 x 24");
            const bool title_set = session.display("#{pane_title}") == TITLE;
            return has(t, "Playing song.") && has(t, "Tab pattern/samples/orders") == size.panels &&
                   t.compare(0, std::string(size.first_row).size(), size.first_row) == 0 && title_set == titled;
        })) << session.capture() << session.display("#{pane_title}");
        const TermScreen screen = cells_of(session);
        ASSERT_EQ(screen.size(), size_t(size.rows));
        if (notice) continue;
        if (*size.first_row) {
            EXPECT_EQ(row_text(screen, 0).substr(0, std::string(size.first_row).size()), size.first_row);
        }
        if (size.columns == 140) {
            EXPECT_EQ(row_text(screen, 3, 4, 28), "Quavelle Music Module Player");  // centred
        }
        // The screen keeps following the song at every size.
        const std::string before = session.capture();
        EXPECT_TRUE(session.wait_for([&](const std::string& t) { return t != before; }, 3000));
    }
    session.send("Escape");
    EXPECT_EQ(session.wait_exit(), 0);
    expect_terminal_given_back(session);
}

// Started in 80 x 25, the player takes the larger mode once the terminal has grown to
// hold it: the screen as it stood, the panels beside it, the time heard since the start.
TEST(WideScreenInTmux, TerminalGrownWhilePlayingGetsThePanels) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(80, 25, ENVIRONMENT, player(demo()));
    ASSERT_TRUE(session.wait_for([](const std::string& t) { return has(t, "File loaded."); })) << session.capture();
    session.send("p", true);
    ASSERT_TRUE(session.wait_for([](const std::string& t) { return has(t, "Playing song."); })) << session.capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    session.resize(132, 43);
    ASSERT_TRUE(session.wait_for([](const std::string& t) { return has(t, "Tab pattern/samples/orders"); }, 5000))
        << session.capture();
    TermScreen screen = cells_of(session);
    ASSERT_EQ(screen.size(), 43u);
    EXPECT_EQ(row_text(screen, 0, 0, 8), "Quavelle");
    EXPECT_EQ(row_text(screen, 23, 0, 13), "Playing song.");
    // The length is measured on a copy of the play state while the song plays: the
    // total is there at once.
    const std::string time = row_text(screen, 0, 80, 20);
    EXPECT_TRUE(time == " Time 00:02 of 00:47" || time == " Time 00:03 of 00:47" || time == " Time 00:04 of 00:47")
        << time;
    // The level bars and the marks on the samples playing come with the panels.
    ASSERT_TRUE(session.wait_for([&](const std::string&) {
        const TermScreen now = cells_of(session);
        for (size_t row = 5; row < 9 && row < now.size(); ++row)
            if (has(row_text(now, row, 102, 28), "\u2588")) return true;
        return false;
    }, 5000)) << session.capture();
    session.send("Tab");
    ASSERT_TRUE(session.wait_for([](const std::string& t) { return has(t, "\u25BA  1 "); }, 5000))
        << session.capture();
    session.send("s", true);
    ASSERT_TRUE(session.wait_for([](const std::string& t) { return has(t, "Time 00:00 of 00:47"); })) << session.capture();
    session.send("Escape");
    EXPECT_EQ(session.wait_exit(), 0);
    expect_terminal_given_back(session);
}

// The larger mode is chosen again when the terminal's size changes, stopped or playing:
// the largest that fits, its bottom row the keys line; a terminal too small for any
// keeps the mode and shows its first 80 x 25 cells.
TEST(WideScreenInTmux, ModeChosenAgainWhenTheTerminalChangesSize) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(132, 60, ENVIRONMENT, player(demo()));
    const auto keys_line_at = [&](size_t row) {
        return session.wait_for([&](const std::string&) {
            const TermScreen screen = cells_of(session);
            return screen.size() > row && has(row_text(screen, row), "Tab pattern/samples/orders");
        }, 5000);
    };
    ASSERT_TRUE(keys_line_at(59)) << session.capture();
    struct Size {
        int rows;
        size_t keys_row;
        bool playing;
    };
    const Size sizes[] = {{50, 49, false}, {43, 42, false}, {60, 59, false}, {50, 49, true}, {60, 59, true}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << "132 x " << size.rows << (size.playing ? ", playing" : ""));
        if (size.playing && !has(session.capture(), "Playing song.")) {
            session.send("p", true);
            ASSERT_TRUE(session.wait_for([](const std::string& t) { return has(t, "Playing song."); }));
        }
        session.resize(132, size.rows);
        ASSERT_TRUE(keys_line_at(size.keys_row)) << session.capture();
        EXPECT_EQ(row_text(cells_of(session), 0, 0, 8), "Quavelle");
    }
    session.resize(100, 40);  // no larger mode fits: the first 80 x 25 cells
    ASSERT_TRUE(session.wait_for([](const std::string& t) {
        return !has(t, "Tab pattern/samples/orders") && has(t, "Playing song.");
    })) << session.capture();
    session.send("Escape");
    EXPECT_EQ(session.wait_exit(), 0);
    expect_terminal_given_back(session);
}

// Started in 80 x 24 the player keeps the 80 x 25 mode and shows it without the title
// row; the title is the window's until the terminal has its 25th row.
TEST(WideScreenInTmux, EightyByTwentyFourShowsTheScreenBelowItsTitle) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(80, 24, ENVIRONMENT, player(demo()));
    ASSERT_TRUE(session.wait_for([&](const std::string& t) {
        return has(t, "File loaded.") && session.display("#{pane_title}") == TITLE;
    })) << session.capture() << session.display("#{pane_title}");
    const TermScreen screen = cells_of(session);
    ASSERT_EQ(screen.size(), 24u);
    EXPECT_EQ(row_text(screen, 0).substr(0, 1), "/");
    EXPECT_EQ(row_text(screen, 1).substr(0, 9), "position ");
    EXPECT_TRUE(has(row_text(screen, 22), "File loaded."));  // the message row, one up
    session.resize(80, 25);
    ASSERT_TRUE(session.wait_for([&](const std::string& t) {
        return t.compare(0, 8, "Quavelle") == 0 && session.display("#{pane_title}") != TITLE;
    })) << session.capture();
    session.send("Escape");
    EXPECT_EQ(session.wait_exit(), 0);
    expect_terminal_given_back(session);
}

// Names hold whatever bytes the file has: drawn as code page 437 glyphs, they never
// reach the terminal as control characters (the capture would not decode otherwise).
TEST(WideScreenInTmux, NamesWithControlBytesShowAsGlyphs) {
    SKIP_WITHOUT_TMUX();
    const std::string dir = make_temp_dir();
    ModSong song;
    song.title = std::string("t\x1b[2J\x07", 6);
    ModSample sample{.name = std::string("\x1b]2;x\x07\x0d\x0a", 8), .volume = 64};
    sample.data.assign(400, 40);
    song.samples = {sample};
    song.orders = {0};
    song.set_cell(0, 0, 0, {1, mod_period("C-3"), 0, 0});
    const std::string path = dir + "/a\x01" "b.mod";
    write_module_file(path, build_mod(song));
    TmuxSession session(132, 43, ENVIRONMENT, player("'" + path + "'"));
    ASSERT_TRUE(session.wait_for([](const std::string& t) { return has(t, "File loaded."); })) << session.capture();
    session.send("Tab");
    ASSERT_TRUE(session.wait_for([](const std::string& t) { return has(t, "Song: "); })) << session.capture();
    const TermScreen screen = cells_of(session);
    ASSERT_EQ(screen.size(), 43u);
    EXPECT_TRUE(has(row_text(screen, 1), "A\u263AB.MOD"));
    EXPECT_TRUE(has(row_text(screen, 25), "Song: t\u2190[2J\u2022")) << row_text(screen, 25);
    EXPECT_TRUE(has(row_text(screen, 27), "1 \u2190]2;x\u2022\u266A\u25D9")) << row_text(screen, 27);
    session.send("Escape");
    EXPECT_EQ(session.wait_exit(), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
