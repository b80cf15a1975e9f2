// The input row (row 24) and the line editor behind every prompt: the cursor's shape
// and place, the row opened for typing, closed back to its idle colour or used as a
// banner, and read_line with its editing keys. Owns input_line, the text buffer that
// read_line hands back and the file selector reuses for the chosen path. Called by the
// main loop, seeking and the file selector.
#pragma once

#include <cstdint>

// Longest text read_line keeps; the buffer is larger because the file selector puts a
// whole path (up to 143 characters) into it.
constexpr int INPUT_TEXT_MAX = 79;
constexpr int INPUT_LINE_BYTES = 144;
// A cursor column past the end of the row: the cursor is not seen.
constexpr int INPUT_CURSOR_HIDDEN = 80;

extern char input_line[INPUT_LINE_BYTES];

// input_line emptied.
void line_input_reset();

// Cursor shapes: block and underline, in the scan lines of the adapter in use.
void set_block_cursor();
void set_underline_cursor();
// Cursor on the input row at `column`, page 0; INPUT_CURSOR_HIDDEN hides it.
void set_input_cursor(int column);

// Row 24 as spaces in the typing colour, cursor at its column 0.
void open_input_line();
// Row 24 as spaces in the idle colour; the cursor stays where it is.
void close_input_line();
// Up to 80 bytes of text into the characters of row 24 (any byte is a glyph), the rest
// spaces; the colours stay.
void draw_input_text(const char* text);
// Row 24 in the banner colour, cursor hidden, then the text as draw_input_text.
void show_input_banner(const char* text);

// Lets the user type a line on row 24. Answers 0 after Enter and -1 after Esc; `text`
// points at input_line either way, valid until the next read_line or file selector.
// The caller shows the prompt on the message line first.
int16_t read_line(char*& text);
