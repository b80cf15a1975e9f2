// The list area's cells: where each of the 6 x 18 cells lies, its text and the colour
// of its kind, plain or highlighted. Writes video memory through the status screen's
// cell primitives.
#include "ui/list_area.h"

#include "platform/memory.h"
#include "ui/status_screen.h"

static_assert(LIST_FIRST_ROW + LIST_ROWS - 1 == 22 && LIST_FIRST_ROW == KEY_HELP_FIRST_ROW);
static_assert(LIST_CELL_PITCH * (LIST_COLUMNS - 1) + LIST_CELL_WIDTH <= SCREEN_COLUMNS);

namespace {

bool inside_list(int row, int column) {
    return row >= 0 && row < LIST_ROWS && column >= 0 && column < LIST_COLUMNS;
}

int screen_row(int row) { return LIST_FIRST_ROW + row; }
int screen_column(int column) { return LIST_CELL_PITCH * column; }

uint8_t first_attribute(int row, int column) {
    return peek8(screen_segment, uint16_t(cell_offset(screen_row(row), screen_column(column)) + 1));
}

void colour_cell(int row, int column, uint8_t palette_index) {
    fill_cell_attributes(screen_row(row), screen_column(column), LIST_CELL_WIDTH, palette_index);
}

} // namespace

void clear_list_area() {
    for (int row = 0; row < LIST_ROWS; ++row) {
        write_cell_text(screen_row(row), 0, SCREEN_COLUMNS, "");
        fill_cell_attributes(screen_row(row), 0, SCREEN_COLUMNS, ATTR_LIST);
    }
}

void draw_list_cell(const char* text, uint8_t kind, int row, int column) {
    if (!inside_list(row, column)) return;
    colour_cell(row, column, kind == LIST_PLAIN_KIND ? ATTR_LIST : ATTR_LIST_OTHER);
    write_cell_text(screen_row(row), screen_column(column), LIST_CELL_WIDTH, text);
}

void highlight_cell(int row, int column) {
    if (!inside_list(row, column)) return;
    bool plain = first_attribute(row, column) == palette_attribute(ATTR_LIST);
    colour_cell(row, column, plain ? ATTR_LIST_HIGHLIGHT : ATTR_LIST_OTHER_HIGHLIGHT);
}

void unhighlight_cell(int row, int column) {
    if (!inside_list(row, column)) return;
    bool plain = first_attribute(row, column) == palette_attribute(ATTR_LIST_HIGHLIGHT);
    colour_cell(row, column, plain ? ATTR_LIST : ATTR_LIST_OTHER);
}
