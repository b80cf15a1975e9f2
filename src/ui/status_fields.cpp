// The field updaters of the status screen: each writes the characters of one field in
// rows 1 to 4 at its fixed place, leaving the colours to the colour map; and the six
// snapshot fields drawn from the sound buffers' records during playback.
#include "module/module.h"
#include "output/sound_ring.h"
#include "settings/option_settings.h"
#include "settings/sample_rate.h"
#include "ui/status_screen.h"

namespace {

struct Field {
    uint8_t row;
    uint8_t column;
    uint8_t width;
};

constexpr Field FILENAME_FIELD{FILENAME_ROW, 0, SCREEN_COLUMNS};
constexpr Field POSITION_FIELD{2, 9, 3};
constexpr Field SONG_LENGTH_FIELD{2, 13, 3};
constexpr Field PATTERN_FIELD{2, 18, 3};
constexpr Field PATTERN_COUNT_FIELD{2, 22, 3};
constexpr Field ROW_FIELD{2, 34, 2};
constexpr Field VOLUME_FIELD{2, 49, 1};
constexpr Field RATE_FIELD{2, 55, 5};
constexpr Field LOOP_FIELD{2, 71, 8};
constexpr Field TICKS_FIELD{3, 0, 3};
constexpr Field BPM_FIELD{3, 17, 3};
constexpr Field CHANNELS_FIELD{3, 27, 2};
constexpr Field INSTRUMENTS_FIELD{3, 41, 2};
constexpr Field GLOBAL_VOLUME_FIELD{3, 72, 2};
constexpr Field EMS_FIELD{4, 4, 8};
constexpr Field SAVE_MEMORY_FIELD{4, 27, 8};
constexpr Field LOAD_OPT_FIELD{4, 59, 8};

// The two flag words are the template's own: "enabled " after "EMS", "disabled" after
// "loop".
const char* const ENABLED_WORD = &screen_template[4 * SCREEN_COLUMNS + 4];
const char* const DISABLED_WORD = &screen_template[2 * SCREEN_COLUMNS + 71];

void write_text(const Field& field, const char* text) {
    write_cell_text(field.row, field.column, field.width, text);
}

// Decimal with leading zeros over the whole width; only the low digits of a value too
// wide for its field are written, so a field never spills into its neighbours.
void write_number(const Field& field, uint32_t value) {
    char digits[SCREEN_COLUMNS];
    for (int i = field.width - 1; i >= 0; --i, value /= 10) digits[i] = char('0' + value % 10);
    write_text(field, digits);
}

void write_flag(const Field& field, bool enabled) {
    write_text(field, enabled ? ENABLED_WORD : DISABLED_WORD);
}

// The snapshot fields in the order they are drawn and compared.
struct SnapshotField {
    const Field* field;
    uint16_t (*value)(const BufferSnapshot& s);
};

constexpr SnapshotField SNAPSHOT_FIELDS[] = {
    {&ROW_FIELD, [](const BufferSnapshot& s) -> uint16_t { return s.row; }},
    {&BPM_FIELD, [](const BufferSnapshot& s) -> uint16_t { return s.bpm; }},
    {&TICKS_FIELD, [](const BufferSnapshot& s) -> uint16_t { return s.ticks; }},
    {&GLOBAL_VOLUME_FIELD, [](const BufferSnapshot& s) -> uint16_t { return s.global_volume; }},
    {&POSITION_FIELD, [](const BufferSnapshot& s) -> uint16_t { return s.order; }},
    {&PATTERN_FIELD, [](const BufferSnapshot& s) -> uint16_t { return s.pattern; }},
};

} // namespace

void show_filename(const char* text) { write_text(FILENAME_FIELD, text); }
void show_position(uint16_t order) { write_number(POSITION_FIELD, order); }
void show_song_length() { write_number(SONG_LENGTH_FIELD, order_count); }
void show_pattern(uint16_t pattern) { write_number(PATTERN_FIELD, pattern); }
void show_pattern_count() { write_number(PATTERN_COUNT_FIELD, pattern_count); }
void show_row(uint16_t row) { write_number(ROW_FIELD, row); }
void show_volume() { write_number(VOLUME_FIELD, dac_volume); }

void show_rate() {
    write_number(RATE_FIELD, sample_rate);
    if (sample_rate < 10000) write_cell_text(RATE_FIELD.row, RATE_FIELD.column, 1, " ");
}

void show_loop() { write_text(LOOP_FIELD, looping_disabled == 1 ? DISABLED_WORD : ENABLED_WORD); }
void show_ticks(uint16_t ticks) { write_number(TICKS_FIELD, ticks); }
void show_bpm(uint16_t bpm) { write_number(BPM_FIELD, bpm); }
void show_channels() { write_number(CHANNELS_FIELD, file_channel_count); }
void show_instruments() { write_number(INSTRUMENTS_FIELD, sample_count); }
void show_global_volume(uint16_t volume) { write_number(GLOBAL_VOLUME_FIELD, volume); }
void show_ems_flag() { write_flag(EMS_FIELD, ems_enabled != 0); }
void show_save_memory_flag() { write_flag(SAVE_MEMORY_FIELD, save_memory != 0); }
void show_load_opt_flag() { write_flag(LOAD_OPT_FIELD, loading_optimization != 0); }

void show_snapshot(uint16_t index) {
    const BufferSnapshot& s = buffer_snapshots[index];
    for (const SnapshotField& f : SNAPSHOT_FIELDS) write_number(*f.field, f.value(s));
}

void update_snapshot(uint16_t old_index, uint16_t new_index) {
    if (old_index == new_index) return;
    const BufferSnapshot& before = buffer_snapshots[old_index];
    const BufferSnapshot& now = buffer_snapshots[new_index];
    for (const SnapshotField& f : SNAPSHOT_FIELDS)
        if (f.value(now) != f.value(before)) write_number(*f.field, f.value(now));
}
