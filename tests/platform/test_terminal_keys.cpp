// The bytes terminals send for keys, read as the BIOS codes of a US keyboard: plain
// characters with their scan codes, control bytes, Alt as a leading Esc, the escape
// sequences of xterm, rxvt, tmux and the Linux console, and what happens to a sequence
// that has only begun (more may follow, or it was a key of its own).
#include <gtest/gtest.h>

#include <string_view>

#include "platform/host/terminal_keys.h"
#include "platform/key_script.h"

namespace {

struct KeyCase {
    const char* name;
    std::string_view bytes;
    bool complete;
    std::size_t used;
    uint16_t code;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

using namespace std::string_view_literals;

const KeyCase KEY_CASES[] = {
    {"letter", "a", true, 1, 0x1E61},
    {"capital", "A", true, 1, 0x1E41},
    {"last letter", "z", true, 1, 0x2C7A},
    {"digit", "0", true, 1, 0x0B30},
    {"shifted digit", "@", true, 1, 0x0340},
    {"less than", "<", true, 1, 0x333C},
    {"greater than", ">", true, 1, 0x343E},
    {"quote", "'", true, 1, 0x2827},
    {"backslash", "\\", true, 1, 0x2B5C},
    {"tilde", "~", true, 1, 0x297E},
    {"space", " ", true, 1, 0x3920},
    {"enter", "\r", true, 1, 0x1C0D},
    {"line feed is ctrl-enter", "\n", true, 1, 0x1C0A},
    {"tab", "\t", true, 1, 0x0F09},
    {"backspace as DEL", "\x7f", true, 1, 0x0E08},
    {"backspace as ctrl-h", "\x08", true, 1, 0x0E08},
    {"ctrl-c is a key", "\x03", true, 1, 0x2E03},
    {"ctrl-r", "\x12", true, 1, 0x1312},
    {"ctrl-space", "\0"sv, true, 1, 0x0300},
    {"one key of several", "ab", true, 1, 0x1E61},
    {"lone esc", "\x1b", true, 1, 0x011B},
    {"esc may begin a sequence", "\x1b", false, 0, 0},
    {"esc esc: the first alone", "\x1b\x1b", true, 1, 0x011B},
    {"alt-x", "\x1bx", true, 2, 0x2D00},
    {"alt-shift-x", "\x1bX", true, 2, 0x2D00},
    {"alt-o", "\x1bo", true, 2, 0x1800},
    {"alt-shift-o once nothing follows", "\x1bO", true, 2, 0x1800},
    {"esc O may begin a sequence", "\x1bO", false, 0, 0},
    {"alt-[ once nothing follows", "\x1b[", true, 2, 0x1A00},
    {"alt-1", "\x1b" "1", true, 2, 0x7800},
    {"alt-0", "\x1b" "0", true, 2, 0x8100},
    {"up", "\x1b[A", true, 3, 0x4800},
    {"up, application mode", "\x1bOA", true, 3, 0x4800},
    {"down", "\x1b[B", true, 3, 0x5000},
    {"right", "\x1b[C", true, 3, 0x4D00},
    {"left", "\x1b[D", true, 3, 0x4B00},
    {"ctrl-left", "\x1b[1;5D", true, 6, 0x7300},
    {"shift-up is up", "\x1b[1;2A", true, 6, 0x4800},
    {"sequence then a key", "\x1b[Aq", true, 3, 0x4800},
    {"home", "\x1b[H", true, 3, 0x4700},
    {"home, application mode", "\x1bOH", true, 3, 0x4700},
    {"home, vt220", "\x1b[1~", true, 4, 0x4700},
    {"home, rxvt", "\x1b[7~", true, 4, 0x4700},
    {"end", "\x1b[F", true, 3, 0x4F00},
    {"end, vt220", "\x1b[4~", true, 4, 0x4F00},
    {"end, rxvt", "\x1b[8~", true, 4, 0x4F00},
    {"ctrl-home", "\x1b[1;5H", true, 6, 0x7700},
    {"ctrl-end", "\x1b[1;5F", true, 6, 0x7500},
    {"ctrl-home, rxvt", "\x1b[7^", true, 4, 0x7700},
    {"ctrl-end, rxvt", "\x1b[8^", true, 4, 0x7500},
    {"insert", "\x1b[2~", true, 4, 0x5200},
    {"delete", "\x1b[3~", true, 4, 0x5300},
    {"page up", "\x1b[5~", true, 4, 0x4900},
    {"page down", "\x1b[6~", true, 4, 0x5100},
    {"ctrl-page down", "\x1b[6;5~", true, 6, 0x7600},
    {"f1", "\x1bOP", true, 3, 0x3B00},
    {"f1, vt220", "\x1b[11~", true, 5, 0x3B00},
    {"f1, linux console", "\x1b[[A", true, 4, 0x3B00},
    {"shift-f1", "\x1b[1;2P", true, 6, 0x5400},
    {"f10", "\x1b[21~", true, 5, 0x4400},
    {"f12", "\x1b[24~", true, 5, 0x8600},
    {"shift-tab", "\x1b[Z", true, 3, 0x0F00},
    {"keypad enter", "\x1bOM", true, 3, 0x1C0D},
    {"unfinished sequence waits", "\x1b[1;5", false, 0, 0},
    {"unfinished sequence dropped", "\x1b[1;5", true, 5, 0},
    {"unknown sequence dropped", "\x1b[99x", true, 5, 0},
    {"mouse report dropped", "\x1b[<0;1;1M", true, 9, 0},
    {"non-ascii character dropped", "\xc3\xa9", true, 2, 0},
    {"half a character waits", "\xc3", false, 0, 0},
};

class TerminalKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, BecomesTheBiosCode) {
    const KeyCase& c = GetParam();
    TerminalKey key = parse_terminal_key(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.complete);
    EXPECT_EQ(key.used, c.used);
    EXPECT_EQ(key.code, c.code) << std::hex << "got " << key.code;
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalKeys, testing::ValuesIn(KEY_CASES), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Whatever a terminal sends, the reader moves on: every complete read takes bytes.
TEST(TerminalKeyBytes, EveryByteValueIsReadPast) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; second += 17) {
            const uint8_t bytes[3] = {uint8_t(first), uint8_t(second), '~'};
            for (std::size_t count = 1; count <= 3; ++count) {
                TerminalKey key = parse_terminal_key(bytes, count, true);
                EXPECT_GE(key.used, 1u) << first << " " << second << " " << count;
                EXPECT_LE(key.used, count);
            }
        }
    }
}

// A key script names a key by the code the terminal gives for the same key, so a scripted
// run types what a person at the terminal would.
TEST(TerminalKeyBytes, KeyScriptNamesGiveTheTerminalsCodes) {
    const struct {
        const char* name;
        std::string_view bytes;
    } cases[] = {
        {"Esc", "\x1b"},         {"Enter", "\r"},           {"Tab", "\t"},
        {"Backspace", "\x7f"},   {"Space", " "},            {"Up", "\x1b[A"},
        {"Left", "\x1bOD"},      {"PgDn", "\x1b[6~"},       {"Ins", "\x1b[2~"},
        {"Delete", "\x1b[3~"},   {"F1", "\x1bOP"},          {"F5", "\x1b[15~"},
        {"F12", "\x1b[24~"},     {"Ctrl-Home", "\x1b[1;5H"}, {"Ctrl-End", "\x1b[4^"},
        {"Ctrl-R", "\x12"},      {"Alt-X", "\x1bx"},        {"Alt-o", "\x1bO"},
    };
    for (const auto& c : cases) {
        uint16_t scripted = 0;
        ASSERT_TRUE(key_code_from_name(c.name, scripted)) << c.name;
        TerminalKey key = parse_terminal_key(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), true);
        EXPECT_EQ(key.code, scripted) << c.name;
    }
    for (int c = 0x20; c < 0x7F; ++c) {
        uint16_t scripted = 0;
        ASSERT_TRUE(key_code_from_char(char(c), scripted)) << c;
        const uint8_t byte = uint8_t(c);
        EXPECT_EQ(parse_terminal_key(&byte, 1, true).code, scripted) << char(c);
    }
}

} // namespace
