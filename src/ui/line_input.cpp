// The input row and the line editor: cursor shapes and place through the BIOS video
// service, row 24 opened, closed and used as a banner, and read_line, whose editing
// keys are a table of routines over the state of one call.
#include "ui/line_input.h"

#include <array>
#include <cstring>

#include "platform/cpu.h"
#include "ui/keyboard.h"
#include "ui/status_screen.h"

char input_line[INPUT_LINE_BYTES];

static_assert(INPUT_TEXT_MAX < SCREEN_COLUMNS && INPUT_CURSOR_HIDDEN == SCREEN_COLUMNS);
static_assert(INPUT_TEXT_MAX < INPUT_LINE_BYTES);

namespace {

constexpr uint8_t VIDEO_INTERRUPT = 0x10;
constexpr uint8_t VIDEO_CURSOR_SHAPE = 0x01;
constexpr uint8_t VIDEO_CURSOR_POSITION = 0x02;

// Start and end scan lines of the two shapes on each adapter.
struct CursorShape {
    uint8_t start;
    uint8_t end;
};
constexpr CursorShape COLOUR_BLOCK = {0, 7};
constexpr CursorShape COLOUR_UNDERLINE = {6, 7};
constexpr CursorShape MONO_BLOCK = {0, 13};
constexpr CursorShape MONO_UNDERLINE = {12, 13};

void set_cursor_shape(CursorShape shape) {
    Regs regs;
    regs.set_ah(VIDEO_CURSOR_SHAPE);
    regs.set_ch(shape.start);
    regs.set_cl(shape.end);
    int86(VIDEO_INTERRUPT, regs);
}

void fill_input_row(uint8_t palette_index) {
    fill_cell_attributes(INPUT_ROW, 0, SCREEN_COLUMNS, palette_index);
    write_cell_text(INPUT_ROW, 0, SCREEN_COLUMNS, "");
}

// --- The editor ---------------------------------------------------------------------

enum class Outcome : uint8_t { go_on, entered, escaped };

struct Editor {
    int length = 0;
    int cursor = 0;
    bool insert_mode = false;
};

void show_cursor(const Editor& editor) { set_input_cursor(editor.cursor); }
void redraw() { draw_input_text(input_line); }

// The text from `at` on, with its terminator, one place to the left.
void remove_at(Editor& editor, int at) {
    std::memmove(&input_line[at], &input_line[at + 1], size_t(editor.length - at));
    --editor.length;
}

Outcome escape(Editor&) { return Outcome::escaped; }
Outcome enter(Editor&) { return Outcome::entered; }

Outcome backspace(Editor& editor) {
    if (editor.cursor > 0) {
        --editor.cursor;
        show_cursor(editor);
        remove_at(editor, editor.cursor);
        redraw();
    }
    return Outcome::go_on;
}

Outcome home(Editor& editor) {
    editor.cursor = 0;
    show_cursor(editor);
    return Outcome::go_on;
}

Outcome end(Editor& editor) {
    editor.cursor = editor.length;
    show_cursor(editor);
    return Outcome::go_on;
}

Outcome left(Editor& editor) {
    if (editor.cursor > 0) {
        --editor.cursor;
        show_cursor(editor);
    }
    return Outcome::go_on;
}

Outcome right(Editor& editor) {
    if (editor.cursor < editor.length) {
        ++editor.cursor;
        show_cursor(editor);
    }
    return Outcome::go_on;
}

Outcome toggle_insert(Editor& editor) {
    editor.insert_mode = !editor.insert_mode;
    if (editor.insert_mode) {
        set_block_cursor();
    } else {
        set_underline_cursor();
    }
    return Outcome::go_on;
}

Outcome del(Editor& editor) {
    if (editor.cursor < editor.length) {
        remove_at(editor, editor.cursor);
        redraw();
    }
    return Outcome::go_on;
}

void type_character(Editor& editor, char c) {
    if (editor.insert_mode) {
        if (editor.length >= INPUT_TEXT_MAX) return;
        std::memmove(&input_line[editor.cursor + 1], &input_line[editor.cursor],
                     size_t(editor.length - editor.cursor + 1));
        ++editor.length;
    } else if (editor.cursor == editor.length) {
        if (editor.length >= INPUT_TEXT_MAX) return;
        ++editor.length;
        input_line[editor.length] = 0;
    }
    input_line[editor.cursor] = c;
    ++editor.cursor;
    show_cursor(editor);
    redraw();
}

struct EditingKey {
    uint16_t code;
    Outcome (*handle)(Editor&);
};

constexpr std::array<EditingKey, 9> EDITING_KEYS = {{
    {KEY_ESC, escape},
    {KEY_ENTER, enter},
    {KEY_BACKSPACE, backspace},
    {KEY_HOME, home},
    {KEY_END, end},
    {KEY_LEFT, left},
    {KEY_RIGHT, right},
    {KEY_INS, toggle_insert},
    {KEY_DEL, del},
}};

Outcome handle_key(Editor& editor, uint16_t code) {
    for (const EditingKey& key : EDITING_KEYS) {
        if (key.code == code) return key.handle(editor);
    }
    // Only printable ASCII is typed; function keys (character 0), control characters
    // and the bytes above 7Eh never reach the text or the screen.
    uint8_t c = uint8_t(code);
    if (c >= 0x20 && c <= 0x7E) type_character(editor, char(c));
    return Outcome::go_on;
}

} // namespace

void line_input_reset() { std::memset(input_line, 0, sizeof input_line); }

void set_block_cursor() { set_cursor_shape(mono_display ? MONO_BLOCK : COLOUR_BLOCK); }

void set_underline_cursor() { set_cursor_shape(mono_display ? MONO_UNDERLINE : COLOUR_UNDERLINE); }

void set_input_cursor(int column) {
    Regs regs;
    regs.set_ah(VIDEO_CURSOR_POSITION);
    regs.set_bh(0);
    regs.set_dh(uint8_t(INPUT_ROW));
    regs.set_dl(uint8_t(column));
    int86(VIDEO_INTERRUPT, regs);
}

void open_input_line() {
    fill_input_row(ATTR_INPUT);
    set_input_cursor(0);
}

void close_input_line() { fill_input_row(ATTR_INPUT_IDLE); }

void draw_input_text(const char* text) { write_cell_text(INPUT_ROW, 0, SCREEN_COLUMNS, text); }

void show_input_banner(const char* text) {
    fill_cell_attributes(INPUT_ROW, 0, SCREEN_COLUMNS, ATTR_INFO);
    set_input_cursor(INPUT_CURSOR_HIDDEN);
    draw_input_text(text);
}

int16_t read_line(char*& text) {
    text = input_line;
    input_line[0] = 0;
    Editor editor;
    open_input_line();
    set_underline_cursor();
    Outcome outcome = Outcome::go_on;
    while (outcome == Outcome::go_on) outcome = handle_key(editor, wait_key());
    close_input_line();
    return outcome == Outcome::entered ? 0 : -1;
}
