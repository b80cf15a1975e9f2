// The status screen: the 80 x 25 text screen drawn once from a template and a colour
// map, the two attribute palettes, the message line, the key help and one updater per
// status field, all written straight into video memory at screen_segment. Start-up and
// shutdown call init_screen and restore_screen; the main loop, seeking, the line editor
// and the file selector call the updaters and the cell primitives at the bottom.
#pragma once

#include <array>
#include <cstdint>

#include "platform/bios.h"

constexpr uint16_t SCREEN_CELLS = SCREEN_ROWS * SCREEN_COLUMNS;
constexpr uint8_t PALETTE_ENTRIES = 11;
constexpr uint16_t ATTRIBUTE_RUN_COUNT = 101;

constexpr uint8_t BIOS_MONO_MODE = 7;  // the monochrome adapter's text mode
constexpr uint8_t COLOUR_TEXT_MODE = 2; // 80 x 25 text on a colour adapter
constexpr uint8_t SCREEN_BORDER_COLOUR = 2;  // green, as the screen's background

constexpr int TITLE_ROW = 0;
constexpr int FILENAME_ROW = 1;
constexpr int KEY_HELP_FIRST_ROW = 5;
constexpr int KEY_HELP_ROWS = 18;
constexpr int MESSAGE_ROW = 23;
constexpr int INPUT_ROW = 24;

// Palette indices; every piece of drawing code takes its attribute through these.
constexpr uint8_t ATTR_INFO = 0;        // title, file name, information, input banner
constexpr uint8_t ATTR_VALUE = 1;       // values in rows 2 to 4
constexpr uint8_t ATTR_LABEL = 2;       // labels in rows 2 to 4, key descriptions
constexpr uint8_t ATTR_KEY_NAME = 3;    // key names in the help
constexpr uint8_t ATTR_ERROR = 4;       // message line with an error
constexpr uint8_t ATTR_INPUT_IDLE = 5;  // input row when nobody types
constexpr uint8_t ATTR_INPUT = 6;       // input row while typing
constexpr uint8_t ATTR_LIST = 7;        // list area, list cells of kind 2
constexpr uint8_t ATTR_LIST_OTHER = 8;  // list cells of other kinds
constexpr uint8_t ATTR_LIST_HIGHLIGHT = 9;
constexpr uint8_t ATTR_LIST_OTHER_HIGHLIGHT = 10;

using AttributePalette = std::array<uint8_t, PALETTE_ENTRIES>;

// count consecutive cells, from cell 0 on, take the palette entry palette_index.
struct AttributeRun {
    uint16_t count;
    uint16_t palette_index;
};
static_assert(sizeof(AttributeRun) == 4);

// Runs that colour the key help, rows 5 to 22: four per row.
constexpr uint16_t KEY_HELP_FIRST_RUN = 27;
constexpr uint16_t KEY_HELP_RUN_COUNT = 72;

// --- Video globals ------------------------------------------------------------------

extern uint8_t saved_video_mode;  // the mode found at start-up, put back at shutdown
extern uint8_t mono_display;      // 1 when that mode was the monochrome one
extern uint16_t screen_segment;   // COLOR_TEXT_SEGMENT or MONO_TEXT_SEGMENT
// The text mode's size: 80 x 25, or a larger mode (ui/panels.h) whose first 80 x 25
// cells hold the same screen, cell for cell.
extern int screen_columns;
extern int screen_rows;

extern const AttributePalette colour_attributes;
extern const AttributePalette mono_attributes;
extern const AttributePalette* active_palette;  // chosen by init_screen

// The colour map of all 2000 cells, row by row, and the characters of all 25 rows.
// Row 0 holds the program's name; init_screen writes the build's part of the title,
// right-aligned, from the build profile.
extern const std::array<AttributeRun, ATTRIBUTE_RUN_COUNT> attribute_runs;
extern const std::array<char, SCREEN_CELLS> screen_template;

// Video globals as before start-up: colour adapter, colour palette.
void status_screen_reset();

// --- Screen as a whole --------------------------------------------------------------

// Sets the text mode (a larger one when the video BIOS offers one that the panels use),
// the border, the colour map and the template, parks the cursor at the start of the
// input row, draws the setting fields from the settings and the panels' frames.
void init_screen();
// Border back to black (colour adapters) and the video mode found at start-up.
void restore_screen();

// The message line, row 23: information in the normal colour, errors in the error
// colour. Up to 80 bytes of text, the rest of the row spaces.
void show_info(const char* text);
void show_error(const char* text);

// Rows 5 to 22 as the template has them, characters and colours.
void show_key_help();

// --- Field updaters: characters only, the colours stay the colour map's --------------

void show_filename(const char* text);   // row 1, up to 80 bytes, rest spaces
void show_position(uint16_t order);     // row 2, 3 digits
void show_song_length();                // order_count
void show_pattern(uint16_t pattern);    // row 2, 3 digits
void show_pattern_count();              // pattern_count
void show_row(uint16_t row);            // row 2, 2 digits
void show_volume();                     // dac_volume
void show_rate();                       // sample_rate, 5 characters
void show_loop();                       // looping_disabled
void show_ticks(uint16_t ticks);        // row 3, 3 digits
void show_bpm(uint16_t bpm);            // row 3, 3 digits
void show_channels();                   // file_channel_count
void show_instruments();                // sample_count
void show_global_volume(uint16_t volume);  // row 3, 2 digits
void show_ems_flag();                   // ems_enabled
void show_save_memory_flag();           // save_memory
void show_load_opt_flag();              // loading_optimization

// The six fields of buffer_snapshots[index]: row, bpm, ticks, global volume,
// position and pattern.
void show_snapshot(uint16_t index);
// Only the fields in which buffer_snapshots[new_index] differs from [old_index];
// nothing when the two indices are equal.
void update_snapshot(uint16_t old_index, uint16_t new_index);

// --- Cell primitives for the other screen code ---------------------------------------

// Byte offset of cell (row, column) in screen_segment: the character, then the attribute.
inline uint16_t cell_offset(int row, int column) {
    return uint16_t(2 * (screen_columns * row + column));
}

// The attribute value of a palette index in the active palette.
uint8_t palette_attribute(uint8_t index);

// Character bytes of `width` cells from (row, column): the text's bytes up to its zero
// or `width`, taken as they are (any byte is a glyph), then spaces.
void write_cell_text(int row, int column, int width, const char* text);
// Attribute bytes of `count` cells from (row, column) set to a palette entry.
void fill_cell_attributes(int row, int column, int count, uint8_t palette_index);
