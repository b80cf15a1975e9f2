// The player as a user runs it: in a real terminal (tmux), with the real clock and a
// corpus module, the screen follows the music through play, pause, resume, a seek and
// stop, and Esc gives the terminal back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "support/corpus.h"
#include "support/run_program.h"
#include "support/tmux_session.h"

namespace {

// Regex helpers turn a captured terminal screen into a position and a row, and one test types keys
// and checks how those values change. The player runs in its own process, so after a playback key
// the test waits for the matching status message before it reads a field. Each step starts from
// the state the last one left, so the keys cannot be reordered.
bool has(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
}

// The pattern needs one capture group, whose text is returned; no match gives an empty string.
std::string field(const std::string& screen, const char* pattern) {
    std::smatch m;
    return std::regex_search(screen, m, std::regex(pattern)) ? m[1].str() : "";
}

// "position 012/" gives 12; a screen without the field gives 0, as atoi does for empty text.
int position(const std::string& s) { return std::atoi(field(s, "position (\\d{3})/").c_str()); }
std::string row(const std::string& s) { return field(s, "note (\\d{2})/64"); }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(PlayerMusicInTerminal, ScreenFollowsTheMusic) {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    const std::vector<CorpusModule> modules = corpus_modules();
    const CorpusModule* song = nullptr;
    // The pointer refers into `modules`, which must outlive it; with several matches the last
    // wins.
    for (const CorpusModule& m : modules)
        if (m.name.find("game2.mod") != std::string::npos) song = &m;
    if (!song) GTEST_SKIP() << "the corpus (game2.mod) is not there";

    TmuxSession session(80, 25, "LANG=C.UTF-8 QVMACHINE=audio=null",
                        binary_dir() + "/src/apps/qvplay286 '" + song->path + "'");
    auto shows = [&](const char* text) {
        return session.wait_for([&](const std::string& s) { return has(s, text); });
    };
    ASSERT_TRUE(shows("File loaded.")) << session.capture();

    session.send("p", true);
    ASSERT_TRUE(shows("Playing song.")) << session.capture();
    const std::string first = row(session.capture());
    EXPECT_TRUE(session.wait_for([&](const std::string& s) { return row(s) != first; }, 3000))
        << "the row field moves while the song plays";

    session.send("P", true);
    ASSERT_TRUE(shows("Playback paused."));
    pause_ms(300);  // the fields shown may still catch up with the last buffer heard
    const std::string held = row(session.capture());
    // At the usual MOD default of 120 ms a row, a running song would move on about five rows in
    // this time.
    pause_ms(700);
    EXPECT_EQ(row(session.capture()), held) << "a paused song stands still";

    session.send("R", true);
    ASSERT_TRUE(shows("Playback continuing."));
    EXPECT_TRUE(session.wait_for([&](const std::string& s) { return row(s) != held; }, 3000));

    const int before = position(session.capture());
    session.send(">", true);
    // "Playback continuing." may still be showing from the resume, so this message must be seen
    // first.
    ASSERT_TRUE(shows("Fast-forwarding ..."));
    ASSERT_TRUE(shows("Playback continuing."));
    // The song plays on after the seek and may already have passed the next position.
    EXPECT_GE(position(session.capture()), before + 1);

    session.send("s", true);
    ASSERT_TRUE(shows("Playback halted."));
    EXPECT_EQ(position(session.capture()), 0);
    EXPECT_EQ(row(session.capture()), "00");

    session.send("Escape");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.file("stty.after"), session.file("stty.before"));
    // tmux reports 0 here once the pane has left the alternate screen.
    EXPECT_EQ(session.display("#{alternate_on}"), "0");
}

} // namespace
