// The list area: rows 5 to 22, where the file selector draws its grid of 6 columns of
// 18 cells over the key help. Each cell is 12 characters wide, 13 apart; its colour
// tells its kind, and highlighting keeps that distinction. Called by the file selector.
#pragma once

#include <cstdint>

constexpr int LIST_FIRST_ROW = 5;
constexpr int LIST_ROWS = 18;
constexpr int LIST_COLUMNS = 6;
constexpr int LIST_CELL_WIDTH = 12;
constexpr int LIST_CELL_PITCH = 13;
// The kind drawn in the plain list colour (files and blank cells); every other kind
// gets the second colour.
constexpr uint8_t LIST_PLAIN_KIND = 2;

// Rows 5 to 22 as spaces in the list colour.
void clear_list_area();
// The cell at list row 0..17 and list column 0..5: up to 12 bytes of text (any byte is
// a glyph), padded with spaces, in the colour of its kind.
void draw_list_cell(const char* text, uint8_t kind, int row, int column);
// The cell in its highlighted colour, and back, each kind keeping its own pair.
void highlight_cell(int row, int column);
void unhighlight_cell(int row, int column);
