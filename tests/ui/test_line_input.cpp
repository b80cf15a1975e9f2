// The input row and the line editor: every editing key against what the user sees
// (text, screen row, cursor place and shape), on both adapters where the colours or
// the shapes differ; typed bytes that are not printable never reach the screen.
#include <gtest/gtest.h>

#include <string>

#include "platform/bios.h"
#include "platform/key_script.h"
#include "support/test_machine.h"
#include "ui/line_input.h"
#include "ui/status_screen.h"

namespace {

// Keeps trailing blanks: the result has one character for each of the SCREEN_COLUMNS columns, so
// it is compared with padded text rather than the bare string.
std::string row_text(int row) {
    std::string text;
    for (int c = 0; c < SCREEN_COLUMNS; ++c) text += char(screen_char(row, c));
    return text;
}

// Text must be at most 80 characters. With a longer one the unsigned 80 - size() wraps to a huge
// count and the string constructor throws.
std::string padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

bool row_attributes_are(int row, uint8_t attribute) {
    for (int c = 0; c < SCREEN_COLUMNS; ++c)
        if (screen_attr(row, c) != attribute) return false;
    return true;
}

// The input row as it stood at the last look at the keyboard, the one that found the
// key ending the edit: what the user saw before pressing it.
std::string seen_text;
bool seen_in_typing_colour = false;
// The hook that power_on installs. It takes no arguments, so its findings go into the two globals
// above; each look overwrites the last, which leaves the state at the final look.
void look_at_input_row() {
    seen_text = row_text(INPUT_ROW);
    seen_in_typing_colour = row_attributes_are(INPUT_ROW, 0x07);
}

class LineInput : public testing::Test {
protected:
    // The hook outlives the fixture unless it is taken out here, and would go on writing the
    // globals during later tests in the same process.
    void TearDown() override { bios_set_host_keyboard(nullptr); }

    // Called by each test rather than from SetUp, because the adapter differs from case to case.
    // The hook goes in last, once the screen has been drawn.
    void power_on(VideoKind video) {
        MachineConfig config = test_machine_config();
        config.video = video;
        std::string error;
        ASSERT_TRUE(power_on_for_test(config, error, TestMemory::none)) << error;
        init_screen();
        bios_set_host_keyboard(look_at_input_row);
    }

    // Queues the keys by script and returns at once; they are consumed by the read_line call that
    // follows.
    void type(const std::string& script) {
        std::string error;
        ASSERT_TRUE(key_script_parse(script, "typed", error)) << error;
    }
};

// 80 different printable characters, so that a lost or doubled one shows.
const std::string LETTERS_80 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,-./:;<=>";
// LETTERS_80 without its final '>', the one character that has no room. Both strings must be
// defined before EDIT_CASES, which builds its entries from them.
const std::string LETTERS_79 = LETTERS_80.substr(0, 79);
// The full-line cases have 79 written into their texts and cursor columns, so a different limit
// has to stop the build here.
static_assert(INPUT_TEXT_MAX == 79);

// One edit, from an empty line to the key that ends it. The result is 0 after Enter and -1 after
// Esc, and the cursor column equals the index in the text.
struct EditCase {
    // Becomes part of the gtest test name, so it must be unique in the table and made of letters,
    // digits and underscores only.
    const char* name;
    std::string keys;  // key script lines, all at time 0
    int16_t result;
    std::string text;
    int cursor;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Cursor values follow from the keys. In insert_in_the_middle, "abc" leaves the cursor at 3, Left
// moves it to 2, and the inserted x gives "abxc" with the cursor at 3. In backspace_in_the_middle
// the cursor is again at 2, so b goes and "ac" remains with the cursor at 1.
const EditCase EDIT_CASES[] = {
    {"enter_at_once", "0 Enter\n", 0, "", 0},
    {"esc_keeps_what_was_typed", "0 text:ab\n0 Esc\n", -1, "ab", 2},
    {"eighty_overwriting_keeps_79", "0 text:" + LETTERS_80 + "\n0 Enter\n", 0, LETTERS_79, 79},
    {"eighty_inserting_keeps_79", "0 Ins\n0 text:" + LETTERS_80 + "\n0 Enter\n", 0, LETTERS_79, 79},
    {"overwrite_at_0", "0 text:abc\n0 Home\n0 x\n0 Enter\n", 0, "xbc", 1},
    {"insert_at_0", "0 text:abc\n0 Home\n0 Ins\n0 x\n0 Enter\n", 0, "xabc", 1},
    {"insert_in_the_middle", "0 text:abc\n0 Left\n0 Ins\n0 x\n0 Enter\n", 0, "abxc", 3},
    {"insert_at_79_ignored", "0 text:" + LETTERS_79 + "\n0 Home\n0 Ins\n0 y\n0 Enter\n", 0,
     LETTERS_79, 0},
    {"overwrite_at_79_still_replaces", "0 text:" + LETTERS_79 + "\n0 Home\n0 y\n0 Enter\n", 0,
     "y" + LETTERS_79.substr(1), 1},
    {"backspace_at_0_nothing", "0 text:abc\n0 Home\n0 Backspace\n0 Enter\n", 0, "abc", 0},
    {"backspace_in_the_middle", "0 text:abc\n0 Left\n0 Backspace\n0 Enter\n", 0, "ac", 1},
    {"backspace_at_the_end", "0 text:abc\n0 Backspace\n0 Enter\n", 0, "ab", 2},
    {"del_at_the_end_nothing", "0 text:abc\n0 Del\n0 Enter\n", 0, "abc", 3},
    {"del_at_0_cursor_stays", "0 text:abc\n0 Home\n0 Del\n0 Enter\n", 0, "bc", 0},
    {"left_at_0_right_at_end_nothing", "0 text:ab\n0 Right\n0 Home\n0 Left\n0 x\n0 Enter\n", 0,
     "xb", 1},
    {"end_then_append", "0 text:abc\n0 Home\n0 Right\n0 End\n0 d\n0 Enter\n", 0, "abcd", 4},
    {"function_and_control_keys_ignored",
     "0 a\n0 F1\n0 Ctrl-A\n0 Ctrl-R\n0 Alt-X\n0 Tab\n0 F12\n0 Up\n0 PgDn\n0 Ctrl-Home\n0 b\n"
     "0 Enter\n",
     0, "ab", 2},
    {"space_and_tilde_typed", "0 text: ~\n0 Enter\n", 0, " ~", 2},
};

class Editing : public LineInput, public testing::WithParamInterface<EditCase> {};

// Checks each edit twice: the returned text and result, and the screen as the hook caught it. The
// hook is needed because the row is blank again by the time read_line returns.
TEST_P(Editing, TextScreenAndCursorAfterTheKeys) {
    const EditCase& ec = GetParam();
    power_on(VideoKind::color);
    type(ec.keys);
    // Starts as null so that a usable string below can only come from read_line setting the
    // pointer.
    char* text = nullptr;
    EXPECT_EQ(read_line(text), ec.result);
    EXPECT_EQ(text, input_line);
    EXPECT_EQ(std::string(text), ec.text);
    EXPECT_EQ(seen_text, padded(ec.text));
    EXPECT_TRUE(seen_in_typing_colour);
    // The edit leaves the row idle and blank, the cursor where the editor had it.
    EXPECT_EQ(row_text(INPUT_ROW), padded(""));
    // The same value as the idle colour of the colour adapter in ROW_COLOURS.
    EXPECT_TRUE(row_attributes_are(INPUT_ROW, 0x22));
    EXPECT_EQ(video_cursor().row, INPUT_ROW);
    EXPECT_EQ(video_cursor().column, ec.cursor);
}

INSTANTIATE_TEST_SUITE_P(Keys, Editing, testing::ValuesIn(EDIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The low byte of a key code is the character. Only 0x0041 and 0x3920 carry printable ones, 'A'
// and space, which gives "A ". The bare 0x001B must not count as the Esc key, or the result would
// be -1; 0x1C0D is the Enter that ends the edit.
TEST_F(LineInput, CharactersBeyondAsciiAndControlCodesNeverTyped) {
    power_on(VideoKind::color);
    for (uint16_t code : {0x0041, 0x0000, 0x0007, 0x001B, 0x007F, 0x0080, 0x00E9, 0x00FF, 0x3920,
                          0x0D0A, 0x1C0D})
        ASSERT_TRUE(bios_push_key(code));
    char* text = nullptr;
    EXPECT_EQ(read_line(text), 0);
    EXPECT_EQ(std::string(text), "A ");
    EXPECT_EQ(seen_text, padded("A "));
}

TEST_F(LineInput, EachCallStartsEmptyInOverwriteModeWithTheUnderline) {
    power_on(VideoKind::color);
    // The first edit ends with "abc" in the line and insert mode on, the state that must not carry
    // over. The keys at time 1 belong to the second call.
    type("0 text:abc\n0 Ins\n0 Enter\n1 x\n1 Enter\n");
    char* text = nullptr;
    read_line(text);
    EXPECT_EQ(std::string(text), "abc");
    read_line(text);
    // Leftover text would show here: overwriting the start of an old "abc" would give "xbc".
    EXPECT_EQ(std::string(text), "x");
    EXPECT_EQ(video_cursor().start_line, 6);
    EXPECT_EQ(video_cursor().end_line, 7);
}

// The cursor is described by its first and last scan line, so a block starts at 0 and an underline
// near the bottom.
struct ShapeCase {
    const char* name;
    VideoKind video;
    const char* keys;
    uint8_t start_line;
    uint8_t end_line;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// Ins toggles the mode, so pressing it twice brings the underline back. The last scan line depends
// on the adapter: 7 for colour, 13 for mono.
const ShapeCase SHAPE_CASES[] = {
    {"colour_underline", VideoKind::color, "0 Enter\n", 6, 7},
    {"colour_block_in_insert_mode", VideoKind::color, "0 Ins\n0 Enter\n", 0, 7},
    {"colour_underline_again", VideoKind::color, "0 Ins\n0 Ins\n0 Enter\n", 6, 7},
    {"mono_underline", VideoKind::mono, "0 Enter\n", 12, 13},
    {"mono_block_in_insert_mode", VideoKind::mono, "0 Ins\n0 Enter\n", 0, 13},
};

class CursorShape : public LineInput, public testing::WithParamInterface<ShapeCase> {};

TEST_P(CursorShape, ScanLinesOfTheAdapter) {
    const ShapeCase& sc = GetParam();
    power_on(sc.video);
    // Starts from the block, so that the underline cases pass only if read_line sets the shape
    // itself.
    set_block_cursor();
    type(sc.keys);
    char* text = nullptr;
    read_line(text);
    EXPECT_EQ(video_cursor().start_line, sc.start_line);
    EXPECT_EQ(video_cursor().end_line, sc.end_line);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CursorShape, testing::ValuesIn(SHAPE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The input row outside the editor ------------------------------------------------

struct RowColours {
    const char* name;
    VideoKind video;
    // Attributes of the whole row in its three states: showing a banner, closed, and open for
    // typing.
    uint8_t banner, idle, typing;
};
void PrintTo(const RowColours& c, std::ostream* os) { *os << c.name; }

const RowColours ROW_COLOURS[] = {
    {"colour", VideoKind::color, 0x20, 0x22, 0x07},
    {"mono", VideoKind::mono, 0x70, 0x00, 0x07},
};

class InputRow : public LineInput, public testing::WithParamInterface<RowColours> {};

TEST_P(InputRow, OpenBannerTextAndClose) {
    const RowColours& rc = GetParam();
    power_on(rc.video);
    // Kept for comparison at the end: none of the input row calls may alter the message row.
    std::string row_23 = row_text(MESSAGE_ROW);

    // Moves the cursor away first, so that column 0 below proves that opening the line put it
    // there.
    set_input_cursor(40);
    open_input_line();
    EXPECT_TRUE(row_attributes_are(INPUT_ROW, rc.typing));
    EXPECT_EQ(video_cursor().column, 0);
    EXPECT_TRUE(video_cursor().visible);

    show_input_banner("<home>, <end>");
    EXPECT_EQ(row_text(INPUT_ROW), padded("<home>, <end>"));
    EXPECT_TRUE(row_attributes_are(INPUT_ROW, rc.banner));
    EXPECT_EQ(video_cursor().row, INPUT_ROW);
    // The hidden cursor stays on the input row; only its column changes, to INPUT_CURSOR_HIDDEN.
    EXPECT_EQ(video_cursor().column, INPUT_CURSOR_HIDDEN);
    EXPECT_FALSE(video_cursor().visible);

    // Drawn text keeps the colours and is cut at the row's end.
    draw_input_text((std::string(85, 'x')).c_str());
    // 85 characters were drawn, so the last five are dropped.
    EXPECT_EQ(row_text(INPUT_ROW), std::string(80, 'x'));
    EXPECT_TRUE(row_attributes_are(INPUT_ROW, rc.banner));

    close_input_line();
    EXPECT_EQ(row_text(INPUT_ROW), padded(""));
    EXPECT_TRUE(row_attributes_are(INPUT_ROW, rc.idle));
    EXPECT_EQ(video_cursor().column, INPUT_CURSOR_HIDDEN);
    EXPECT_EQ(row_text(MESSAGE_ROW), row_23);
}

INSTANTIATE_TEST_SUITE_P(Adapters, InputRow, testing::ValuesIn(ROW_COLOURS),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes of a path or a name drawn on the input row are glyphs in the terminal's text,
// never control characters it would act on.
TEST_F(LineInput, ControlBytesShowAsGlyphs) {
    power_on(VideoKind::color);
    // A \x escape swallows every hex digit after it, so the character following one must not be a
    // hex digit; here '/' ends \xff.
    const char hostile[] = "\x1b[2J\x07\x08\x0a\x0d\x7f\x9b\xff/x";
    draw_input_text(hostile);
    // Each byte takes one column, control bytes included: 0x1B is byte 0 and 0x7F is byte 8.
    EXPECT_EQ(screen_char(INPUT_ROW, 0), 0x1B);
    EXPECT_EQ(screen_char(INPUT_ROW, 8), 0x7F);
    std::string shown = screen_row_utf8(INPUT_ROW);
    for (size_t i = 0; i < shown.size(); ++i) {
        // Plain char may be signed, and then UTF-8 bytes from 0x80 up would be negative and fail
        // the test against 0x20.
        unsigned char b = uint8_t(shown[i]);
        EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "byte " << i;
        // No C1 control (U+0080..U+009F, encoded C2 80..C2 9F) either.
        if (b == 0xC2 && i + 1 < shown.size()) {
            // For example C2 A2, the cent sign, passes, while C2 9B would fail.
            EXPECT_GE(uint8_t(shown[i + 1]), 0xA0) << "byte " << i;
        }
    }
}

} // namespace
