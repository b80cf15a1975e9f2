// The terminal front-end in a real terminal (tmux): keys typed arrive as the BIOS codes,
// the screen shows code page 437 glyphs in the attribute's colours (or, on the
// monochrome adapter, its kinds of cell), a small terminal gets the notice and a resize
// brings the screen back, and every way out leaves the terminal as it was. Without a
// terminal nothing is drawn at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/machine.h"
#include "support/run_program.h"
#include "support/tmux_checks.h"
#include "support/tmux_session.h"

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

constexpr const char* ENVIRONMENT = "LANG=C.UTF-8 QVMACHINE=audio=null";

std::string probe(const std::string& arguments) {
    return binary_dir() + "/tests/terminal_probe/terminal_probe " + arguments;
}

bool has(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

// The probe's "count NNN" line.
std::string count_line(int count) {
    char text[16];
    std::snprintf(text, sizeof text, "count %03d", count);
    return text;
}

// The codes the probe shows, four hex digits each, from row 2 on.
std::vector<std::string> shown_codes(const std::string& screen) {
    std::vector<std::string> codes;
    std::istringstream lines(screen);
    std::string line;
    for (int row = 0; std::getline(lines, line); ++row) {
        if (row < 2) continue;
        std::istringstream words(line);
        std::string word;
        while (words >> word) codes.push_back(word);
    }
    return codes;
}

struct TypedKey {
    const char* key;  // tmux's name of the key, or characters with `literal`
    bool literal;
    const char* code;
};

const TypedKey TYPED_KEYS[] = {
    {"a", true, "1E61"},      {"A", true, "1E41"},      {"z", true, "2C7A"},      {"Z", true, "2C5A"},
    {"0", true, "0B30"},      {"9", true, "0A39"},      {"<", true, "333C"},      {">", true, "343E"},
    {",", true, "332C"},      {"/", true, "352F"},      {"?", true, "353F"},      {"\\;", true, "273B"},
    {"-", true, "0C2D"},      {"=", true, "0D3D"},      {"[", true, "1A5B"},      {"\\", true, "2B5C"},
    {" ", true, "3920"},      {"C-r", false, "1312"},   {"C-d", false, "2004"},   {"C-o", false, "180F"},
    {"C-c", false, "2E03"},   {"M-x", false, "2D00"},   {"M-s", false, "1F00"},   {"M-o", false, "1800"},
    {"M-O", false, "1800"},   {"F1", false, "3B00"},    {"F10", false, "4400"},   {"Escape", false, "011B"},
    {"Enter", false, "1C0D"}, {"BSpace", false, "0E08"}, {"Tab", false, "0F09"},  {"Up", false, "4800"},
    {"Down", false, "5000"},  {"Left", false, "4B00"},  {"Right", false, "4D00"}, {"Home", false, "4700"},
    {"End", false, "4F00"},   {"PPage", false, "4900"}, {"NPage", false, "5100"}, {"IC", false, "5200"},
    {"DC", false, "5300"},    {"C-Home", false, "7700"}, {"C-End", false, "7500"}, {"C-Left", false, "7300"},
};

TEST(TerminalInTmux, TypedKeysArriveAsBiosCodes) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(80, 25, ENVIRONMENT, probe("keys"));
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(0)); })) << session.capture();
    std::vector<std::string> expected;
    for (const TypedKey& k : TYPED_KEYS) {
        session.send(k.key, k.literal);
        expected.push_back(k.code);
        // One key at a time, so that Esc and the next key never run together.
        int count = int(expected.size());
        ASSERT_TRUE(session.wait_for([count](const std::string& s) { return has(s, count_line(count)); }))
            << "after " << k.key << ":\n" << session.capture();
    }
    EXPECT_EQ(shown_codes(session.capture()), expected);
    session.send("C-q");
    EXPECT_EQ(session.wait_exit(), 0);
    expect_terminal_given_back(session);
    // What was printed before the first screen or keyboard call is still there, and what
    // was printed after the terminal was given back follows it.
    std::string after = session.capture();
    EXPECT_TRUE(has(after, "terminal probe starts\nterminal probe done")) << after;
}

// Keys typed faster than the program reads them wait in the queue in their order.
TEST(TerminalInTmux, KeysTypedAheadKeepTheirOrder) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(80, 25, ENVIRONMENT, probe("keys"));
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(0)); }));
    session.send("Up");
    session.send("pP<>", true);
    session.send("Down");
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(6)); })) << session.capture();
    EXPECT_EQ(shown_codes(session.capture()),
              (std::vector<std::string>{"4800", "1970", "1950", "333C", "343E", "5000"}));
    session.send("C-q");
    EXPECT_EQ(session.wait_exit(), 0);
}

// The terminal's cursor stands where the BIOS cursor is, and goes when the shape says so.
TEST(TerminalInTmux, CursorFollowsTheBiosCursor) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(80, 25, ENVIRONMENT, probe("keys"));
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(0)); }));
    auto cursor = [&] { return session.display("#{cursor_x},#{cursor_y},#{cursor_flag}"); };
    for (int i = 0; i < 50 && cursor() != "9,1,1"; ++i) usleep(20000);  // drawn a little later
    EXPECT_EQ(cursor(), "9,1,1");
    session.send("F2");
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(1)); }));
    for (int i = 0; i < 50 && cursor().back() != '0'; ++i) usleep(20000);
    EXPECT_EQ(cursor().back(), '0');
    session.send("F2");
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(2)); }));
    for (int i = 0; i < 50 && cursor() != "9,1,1"; ++i) usleep(20000);
    EXPECT_EQ(cursor(), "9,1,1");
    session.send("C-q");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.display("#{cursor_flag}"), "1");  // and back on after the exit
}

// What is typed or pasted while the program is busy waits for room in the 15-key queue
// instead of being lost.
TEST(TerminalInTmux, PastedTextLongerThanTheQueueArrivesWhole) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(80, 25, ENVIRONMENT, probe("paused-keys"));
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(0)); }));
    session.send("x", true);
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(1)); }));
    const std::string pasted = "/tmp/a-rather-long-name/of-a-song.mod";  // 37 keys
    session.send(pasted, true);
    session.send("Up");
    int total = 1 + int(pasted.size()) + 1;
    ASSERT_TRUE(session.wait_for([total](const std::string& s) { return has(s, count_line(total)); }))
        << session.capture();
    std::vector<std::string> codes = shown_codes(session.capture());
    ASSERT_EQ(codes.size(), std::size_t(total));
    for (std::size_t i = 0; i < pasted.size(); ++i) {
        char low[8];
        std::snprintf(low, sizeof low, "%02X", unsigned(uint8_t(pasted[i])));
        EXPECT_EQ(codes[1 + i].substr(2), low) << "key " << i;
    }
    EXPECT_EQ(codes.back(), "4800");
    session.send("C-q");
    EXPECT_EQ(session.wait_exit(), 0);
}

// PC colour numbers as the terminal's: the PC's blue (1) is the terminal's colour 4.
constexpr int TERMINAL_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

TermScreen capture_cells(const TmuxSession& session) {
    EXPECT_TRUE(session.wait_for([](const std::string& s) { return has(s, "terminal probe: cells"); }))
        << session.capture();
    TermScreen screen = decode_capture(session.capture(true));
    EXPECT_EQ(screen.size(), 25u) << "a control character or a foreign escape reached the terminal";
    for (const auto& row : screen) EXPECT_EQ(row.size(), 80u);
    return screen;
}

std::string glyph_of(int byte) { return std::string(cp437_utf8(uint8_t(byte))); }

// Cell i of the probe's screen holds character i in attribute i.
TEST(TerminalInTmux, ColourScreenShowsEveryGlyphInItsColours) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(80, 25, ENVIRONMENT, probe("cells"));
    TermScreen screen = capture_cells(session);
    ASSERT_EQ(screen.size(), 25u);
    for (int i = 0; i < 256; ++i) {
        const TermCell& cell = screen[i / 80][i % 80];
        SCOPED_TRACE(testing::Message() << "cell " << i);
        EXPECT_EQ(cell.glyph, glyph_of(i));
        EXPECT_EQ(cell.foreground, TERMINAL_COLOUR[i & 7] + (i & 8));
        EXPECT_EQ(cell.background, TERMINAL_COLOUR[(i >> 4) & 7]);
        EXPECT_EQ(cell.blink, (i & 0x80) != 0);
        EXPECT_FALSE(cell.bold);
    }
    session.send("C-q");
    EXPECT_EQ(session.wait_exit(), 0);
    expect_terminal_given_back(session);
}

// A terminal of eight colours shows the bright foregrounds as bold.
TEST(TerminalInTmux, EightColourTerminalShowsBrightAsBold) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(80, 25, ENVIRONMENT, probe("cells"), "screen");
    TermScreen screen = capture_cells(session);
    ASSERT_EQ(screen.size(), 25u);
    for (int i = 0; i < 128; ++i) {
        const TermCell& cell = screen[i / 80][i % 80];
        SCOPED_TRACE(testing::Message() << "cell " << i);
        EXPECT_EQ(cell.glyph, glyph_of(i));
        EXPECT_EQ(cell.foreground, TERMINAL_COLOUR[i & 7]);
        EXPECT_EQ(cell.background, TERMINAL_COLOUR[(i >> 4) & 7]);
        EXPECT_EQ(cell.bold, (i & 8) != 0);
    }
    session.send("C-q");
    EXPECT_EQ(session.wait_exit(), 0);
}

struct MonoCase {
    int attribute;
    bool blank, bold, underline, reverse, blink;
};

const MonoCase MONO_CASES[] = {
    {0x00, true, false, false, false, false},  {0x07, false, false, false, false, false},
    {0x0F, false, true, false, false, false},  {0x01, false, false, true, false, false},
    {0x09, false, true, true, false, false},   {0x70, false, false, false, true, false},
    {0xF0, false, false, false, true, true},   {0x87, false, false, false, false, true},
    {0x8F, false, true, false, false, true},   {0x88, true, false, false, false, false},
    {0x41, false, false, true, false, false},  {0x1F, false, true, false, false, false},
};

TEST(TerminalInTmux, MonochromeScreenShowsTheKindsOfCell) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(80, 25, "LANG=C.UTF-8 QVMACHINE=audio=null,video=mono", probe("cells"));
    TermScreen screen = capture_cells(session);
    ASSERT_EQ(screen.size(), 25u);
    for (const MonoCase& c : MONO_CASES) {
        const TermCell& cell = screen[c.attribute / 80][c.attribute % 80];
        SCOPED_TRACE(testing::Message() << "attribute " << std::hex << c.attribute);
        EXPECT_EQ(cell.glyph, c.blank ? " " : glyph_of(c.attribute));
        EXPECT_EQ(cell.bold, c.bold);
        EXPECT_EQ(cell.underline, c.underline);
        EXPECT_EQ(cell.reverse, c.reverse);
        EXPECT_EQ(cell.blink, c.blink);
        EXPECT_EQ(cell.foreground, 7);  // no colours of its own: grey on black
        EXPECT_EQ(cell.background, 0);
    }
    session.send("C-q");
    EXPECT_EQ(session.wait_exit(), 0);
}

// The window's size counts, whatever LINES and COLUMNS say.
TEST(TerminalInTmux, StaleSizeInTheEnvironmentIsIgnored) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(80, 25, std::string(ENVIRONMENT) + " LINES=20 COLUMNS=70", probe("keys"));
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(0)); })) << session.capture();
    session.send("C-q");
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(TerminalInTmux, SmallTerminalShowsANoticeUntilResized) {
    SKIP_WITHOUT_TMUX();
    TmuxSession session(70, 20, ENVIRONMENT, probe("keys"));
    ASSERT_TRUE(session.wait_for([](const std::string& s) {
        return has(s, "needs a terminal of at least 80 x 24") && has(s, "70 x 20") && has(s, "Esc");
    })) << session.capture();
    EXPECT_FALSE(has(session.capture(), "terminal probe"));
    session.resize(80, 25);
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, "terminal probe: keys"); }))
        << session.capture();
    EXPECT_FALSE(has(session.capture(), "needs a terminal"));
    session.resize(79, 25);
    ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, "79 x 25"); })) << session.capture();
    session.send("C-q");
    EXPECT_EQ(session.wait_exit(), 0);
    expect_terminal_given_back(session);
}

// Signals that end the probe (it has no orderly stop of its own) still give the
// terminal back, and the process ends by the signal.
TEST(TerminalInTmux, EndingBySignalGivesTheTerminalBack) {
    SKIP_WITHOUT_TMUX();
    for (int signal_number : {SIGTERM, SIGHUP, SIGSEGV}) {
        SCOPED_TRACE(testing::Message() << "signal " << signal_number);
        TmuxSession session(80, 25, ENVIRONMENT, "sh -c 'ulimit -c 0; exec " + probe("keys pid") + "'");
        ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(0)); }));
        int pid = std::atoi(session.file("pid").c_str());
        ASSERT_GT(pid, 0);
        kill(pid, signal_number);
        int status = session.wait_exit();
        // A sanitizer reports the crash itself and ends with its own status.
        if (!(SANITIZED && signal_number == SIGSEGV)) {
            EXPECT_EQ(status, 128 + signal_number);
        }
        EXPECT_NE(status, -1);
        expect_terminal_given_back(session);
    }
}

// With the real clock, an interactive run whose standard output or input is redirected
// still draws and reads keys on the controlling terminal; its own output goes where the
// user sent it.
TEST(TerminalInTmux, RedirectedRunUsesTheControllingTerminal) {
    SKIP_WITHOUT_TMUX();
    for (const char* redirection : {">out", "</dev/null >out", "</dev/null"}) {
        SCOPED_TRACE(redirection);
        TmuxSession session(80, 25, ENVIRONMENT, probe("keys") + " " + redirection);
        ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(0)); }))
            << session.capture();
        session.send("a", true);
        ASSERT_TRUE(session.wait_for([](const std::string& s) { return has(s, count_line(1)); }));
        EXPECT_EQ(shown_codes(session.capture()), std::vector<std::string>{"1E61"});
        session.send("C-q");
        EXPECT_EQ(session.wait_exit(), 0);
        expect_terminal_given_back(session);
        if (has(redirection, ">out")) {
            EXPECT_EQ(session.file("out"), "terminal probe starts\nterminal probe done\n");
        }
    }
}

// With the real clock and no terminal at all, the run goes on without one and says so.
TEST(TerminalWithoutTty, RealClockWithoutAnyTerminalSaysSo) {
    std::string dir = make_temp_dir();
    std::ofstream(dir + "/keys") << "0.1 a\n0.2 Ctrl-Q\n";
    std::string command = "cd " + dir + " && env LANG=C.UTF-8 QVMACHINE=audio=null,keys=keys,screen=screen setsid -w " +
                          probe("keys") + " </dev/null >out 2>err";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto slurp = [&](const char* name) { return file_text(dir + "/" + name); };
    EXPECT_EQ(slurp("out"), "terminal probe starts\nterminal probe done\n");
    EXPECT_TRUE(has(slurp("err"), "terminal: no terminal to draw in")) << slurp("err");
    EXPECT_TRUE(has(slurp("screen"), "1E61"));
    std::system(("rm -rf " + dir).c_str());
}

// A player with no terminal and no key script could never be told to stop: it says why
// and ends at once, with the status of a lost output, under either clock (the virtual
// one draws on no terminal when the output is redirected).
TEST(TerminalWithoutTty, PlayerWithoutAnyTerminalOrScriptEnds) {
    const struct {
        const char* machine;
        const char* message;
    } cases[] = {
        {"audio=null", "terminal: no terminal to draw in"},
        {"audio=null,clock=virtual", "terminal: no terminal to read keys from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        std::string dir = make_temp_dir();
        std::string command = "cd " + dir + " && env QVMACHINE=" + c.machine + " timeout 20 setsid -w " +
                              binary_dir() + "/src/apps/qvplay286 " + binary_dir() +
                              "/demo/quavelle-demo.mod </dev/null >out 2>err";
        const int status = std::system(command.c_str());
        const std::string err = file_text(dir + "/err");
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), EXIT_OUTPUT_LOST) << err;
        EXPECT_TRUE(has(err, c.message)) << err;
        std::system(("rm -rf " + dir).c_str());
    }
}

// With the virtual clock and no terminal, not one byte goes to standard output before the
// exit message; the screen file still holds the screen.
TEST(TerminalWithoutTty, NothingIsDrawnAndTheScreenFileHoldsTheScreen) {
    std::string dir = make_temp_dir();
    std::ofstream(dir + "/keys") << "0.1 a\n0.2 Ctrl-Q\n";
    std::string command = "cd " + dir + " && env LANG=C.UTF-8 QVMACHINE=audio=null,clock=virtual,keys=keys,screen=screen " +
                          probe("keys") + " </dev/null >out 2>err";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto slurp = [&](const char* name) { return file_text(dir + "/" + name); };
    EXPECT_EQ(slurp("out"), "terminal probe starts\nterminal probe done\n");
    EXPECT_EQ(slurp("err"), "");
    std::string screen = slurp("screen");
    EXPECT_TRUE(has(screen, "terminal probe: keys")) << screen;
    EXPECT_TRUE(has(screen, "1E61")) << screen;
    std::system(("rm -rf " + dir).c_str());
}

} // namespace
