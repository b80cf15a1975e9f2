// The MOD reader: signature and layout, song length, restart and orders, sample
// headers, the "M.K." size test for 8-channel files, patterns (FLT8 pairs woven into
// one), and then the shared steps: packing, use order and sample data.
#include "module/mod_loader.h"

#include <algorithm>
#include <cstring>

#include "module/load_common.h"
#include "module/module.h"
#include "platform/host_file.h"
#include "platform/memory.h"
#include "settings/option_settings.h"

namespace {

constexpr uint32_t SIGNATURE_OFFSET = 1080;
constexpr uint16_t SAMPLE_HEADER_BYTES = 30;
constexpr uint16_t NOTE_BYTES = 4;
constexpr uint16_t MOD_SAMPLES = 31;
constexpr uint16_t OLD_LAYOUT_SAMPLES = 15;
constexpr uint16_t DEFAULT_CHANNELS = 4;
constexpr uint32_t FILE_PATTERN_BYTES_PER_CHANNEL = 256;
constexpr uint32_t SONG_TITLE_BYTES = 20;
constexpr uint16_t MAX_SONG_LENGTH = 128;
constexpr uint8_t RESTART_LIMIT = 127;
constexpr uint8_t MAX_FINETUNE = 15;
constexpr uint8_t MAX_VOLUME = 64;
constexpr uint16_t FLT8_BLOCK_BYTES = 16; // one row of a 4-channel pattern
constexpr uint16_t FLT8_BLOCKS = FLT8_PATTERN_BYTES / FLT8_BLOCK_BYTES;
constexpr const char* MSG_BAD_SONG_LENGTH = "Invalid number of entries in the pattern table.";

constexpr uint16_t MOD_TICKS = 6;
constexpr uint8_t MOD_BPM = 125;
constexpr uint8_t MOD_GLOBAL_VOLUME = 64;

// Working values of one load.
bool flt8;
bool mk_signature;
uint32_t file_pattern_bytes;
uint32_t pattern_data_start;
std::array<uint16_t, MOD_SAMPLES + 1> header_lengths; // words, as the headers give them
std::array<uint32_t, MOD_SAMPLES + 1> sample_offsets;

int seek_to(HostFile& file, uint32_t offset) {
    return file.seek(offset, SeekOrigin::start) ? 0 : -1;
}

// Remembers the position, seeks to the end and comes back.
int song_file_size(HostFile& file, uint32_t& size) {
    const int64_t position = file.tell();
    if (position < 0 || !file.seek(0, SeekOrigin::end)) return -1;
    const int64_t end = file.tell();
    if (end < 0 || !file.seek(position, SeekOrigin::start)) return -1;
    size = uint32_t(std::min<int64_t>(end, UINT32_MAX));
    return 0;
}

uint16_t big_endian16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

void set_channels(uint16_t channels) {
    channel_count = channels;
    row_bytes = uint8_t(CELL_BYTES * channels);
    pattern_paragraphs = uint16_t(row_bytes * 4);
    file_pattern_bytes = channels * FILE_PATTERN_BYTES_PER_CHANNEL;
}

int read_signature(HostFile& file, const char*& message) {
    message = MSG_SEEK_FAILED;
    if (seek_to(file, SIGNATURE_OFFSET) != 0) return -1;
    message = MSG_READ_FAILED;
    std::array<char, 4> text;
    if (file.read(text.data(), 4) != 4) return -1;
    const auto match =
        std::find_if(mod_signatures.begin(), mod_signatures.end(), [&](const ModSignature& s) {
            return std::equal(text.begin(), text.end(), s.text);
        });
    sample_count = match == mod_signatures.end() ? OLD_LAYOUT_SAMPLES : MOD_SAMPLES;
    flt8 = match != mod_signatures.end() && std::equal(text.begin(), text.end(), "FLT8");
    mk_signature = match == mod_signatures.begin();
    set_channels(match == mod_signatures.end() ? DEFAULT_CHANNELS : match->channels);
    return 0;
}

void set_song_defaults() {
    initial_global_volume = current_global_volume = MOD_GLOBAL_VOLUME;
    initial_ticks = current_ticks = MOD_TICKS;
    initial_bpm = current_bpm = MOD_BPM;
}

int read_song_length(HostFile& file, const char*& message) {
    message = MSG_SEEK_FAILED;
    if (seek_to(file, SONG_TITLE_BYTES + SAMPLE_HEADER_BYTES * sample_count) != 0) return -1;
    message = MSG_READ_FAILED;
    std::array<uint8_t, 2> bytes;
    if (file.read(&bytes[0], 1) != 1) return -1;
    message = MSG_BAD_SONG_LENGTH;
    if (bytes[0] == 0 || bytes[0] > MAX_SONG_LENGTH) return -1;
    order_count = bytes[0];
    message = MSG_READ_FAILED;
    if (file.read(&bytes[1], 1) != 1) return -1;
    restart_order = bytes[1] < order_count && bytes[1] < RESTART_LIMIT ? bytes[1] : NO_RESTART;
    return 0;
}

// All 128 bytes count for pattern_count, also those past the song length.
int read_orders(HostFile& file, const char*& message) {
    message = MSG_READ_FAILED;
    if (file.read(load_buffer.data(), MAX_ORDERS) != MAX_ORDERS) return -1;
    uint16_t highest = 0;
    for (uint16_t i = 0; i < MAX_ORDERS; ++i) {
        const uint16_t entry = flt8 ? load_buffer[i] / 2 : load_buffer[i];
        order_list[i] = entry;
        highest = std::max(highest, entry);
    }
    pattern_count = uint16_t(highest + 1);
    pattern_data_start =
        150 + SAMPLE_HEADER_BYTES * sample_count + (sample_count == MOD_SAMPLES ? 4 : 0);
    return 0;
}

void convert_sample_header(const uint8_t* header, SampleInfo& record) {
    const uint8_t finetune = header[24] > MAX_FINETUNE ? 0 : header[24];
    record.length = big_endian16(header + 22);
    record.c4spd = finetune_c4spd[finetune ^ 8];
    record.volume = std::min(header[25], MAX_VOLUME);
    record.loop_start = big_endian16(header + 26);
    record.loop_length = big_endian16(header + 28);
}

int read_sample_headers(HostFile& file, const char*& message) {
    message = MSG_SEEK_FAILED;
    if (seek_to(file, SONG_TITLE_BYTES) != 0) return -1;
    message = MSG_READ_FAILED;
    std::array<uint8_t, SAMPLE_HEADER_BYTES> header;
    for (uint16_t s = 1; s <= sample_count; ++s) {
        if (file.read(header.data(), header.size()) != header.size()) return -1;
        convert_sample_header(header.data(), sample_table[s]);
        header_lengths[s] = sample_table[s].length;
    }
    return 0;
}

uint32_t sample_data_bytes() {
    uint32_t bytes = 0;
    for (uint16_t s = 1; s <= sample_count; ++s)
        bytes += 2u * header_lengths[s];
    return bytes;
}

// "M.K." files of 8 channels exist: when the file is long enough for 8-channel
// patterns, it is one.
int test_mk_size(HostFile& file, const char*& message) {
    if (!mk_signature) return 0;
    message = MSG_SEEK_FAILED;
    uint32_t size = 0;
    if (song_file_size(file, size) != 0) return -1;
    const uint32_t expected =
        SIGNATURE_OFFSET + 4 + pattern_count * uint32_t(FLT8_PATTERN_BYTES) + sample_data_bytes();
    if (size >= expected) set_channels(8);
    return 0;
}

void compute_sample_offsets() {
    sample_offsets[1] = pattern_data_start + pattern_count * file_pattern_bytes;
    for (uint16_t s = 1; s < sample_count; ++s)
        sample_offsets[s + 1] = sample_offsets[s] + 2u * header_lengths[s];
}

// Every word of a MOD sample is held and the loop is where the file puts it; a sample
// of one word is the trackers' mark of an empty slot. A loop that runs past the end is
// cut there, and a looped sample ends at its loop end.
void adjust_sample(SampleInfo& r) {
    if (r.length == 1) r.length = 0;
    if (r.loop_start >= r.length) r.loop_start = r.loop_length = 0;
    if (uint32_t(r.loop_start) + r.loop_length > r.length)
        r.loop_length = uint16_t(r.length - r.loop_start);
    if (r.loop_length <= 1) r.loop_start = r.loop_length = 0;
    if (r.loop_length != 0 && r.length > r.loop_start + r.loop_length)
        r.length = uint16_t(r.loop_start + r.loop_length);
}

int read_pattern(HostFile& file, uint16_t pattern, const char*& message) {
    if (allocate_pattern(pattern, message) != 0) return -1;
    message = MSG_SEEK_FAILED;
    if (seek_to(file, pattern_data_start + pattern * file_pattern_bytes) != 0) return -1;
    message = MSG_READ_FAILED;
    if (file.read(load_buffer.data(), file_pattern_bytes) != file_pattern_bytes) return -1;
    if (flt8) unweave_flt8_pattern(load_buffer.data());
    const uint16_t notes = uint16_t(channel_count * ROWS_PER_PATTERN);
    convert_mod_cells(mem_ptr(pattern_segments[pattern], 0, uint32_t(notes) * CELL_BYTES),
                      load_buffer.data(), notes);
    return 0;
}

int read_patterns(HostFile& file, const char*& message) {
    for (uint16_t p = 0; p < pattern_count; ++p) {
        if (save_memory && !pattern_in_song(p)) continue;
        if (read_pattern(file, p, message) != 0) return -1;
    }
    return 0;
}

uint32_t read_sample_chunk(uint8_t* data, uint16_t words, void* context) {
    const uint32_t got = static_cast<HostFile*>(context)->read(load_buffer.data(), 2u * words);
    std::memcpy(data, load_buffer.data(), got);
    return got;
}

// Data cut short by the end of the file leave silence behind them, not whatever the
// pool held.
int load_mod_sample(HostFile& file, uint16_t sample, const char*& message) {
    SampleInfo& record = sample_table[sample];
    if (record.length == 0) {
        record = sample_table[SILENT_SAMPLE];
        return 0;
    }
    if (allocate_sample_storage(sample, message) != 0) return -1;
    message = MSG_SEEK_FAILED;
    if (seek_to(file, sample_offsets[sample]) != 0) return -1;
    const uint32_t stored =
        walk_sample_chunks(record, SAMPLE_CHUNK_WORDS, read_sample_chunk, &file);
    fill_sample_rest(record, stored, 0);
    return 0;
}

int read_song(HostFile& file, const char*& message) {
    if (read_signature(file, message) != 0) return -1;
    set_song_defaults();
    if (read_song_length(file, message) != 0 || read_orders(file, message) != 0) return -1;
    if (read_sample_headers(file, message) != 0 || test_mk_size(file, message) != 0) return -1;
    compute_sample_offsets();
    for (uint16_t s = 1; s <= sample_count; ++s)
        adjust_sample(sample_table[s]);
    if (read_patterns(file, message) != 0) return -1;
    if (save_memory) pack_channels();
    count_sample_use(false);
    return load_samples_in_use_order(file, load_mod_sample, message);
}

} // namespace

int mod_load(HostFile& file, const char*& message) {
    begin_load();
    if (read_song(file, message) != 0) return abandon_load(file);
    return finish_load(file);
}

void convert_mod_cells(uint8_t* destination, const uint8_t* source, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i, source += NOTE_BYTES, destination += CELL_BYTES) {
        const PatternCell cell{uint8_t((source[0] & 0xF0) | (source[2] >> 4)), NO_VOLUME,
                               uint16_t((((source[0] & 0x0F) << 8) | source[1]) * 4), source[3],
                               uint8_t(source[2] & 0x0F)};
        std::memcpy(destination, &cell, CELL_BYTES);
    }
}

// Target block b (one 4-channel row) comes from block b / 2 of the first pattern when
// b is even and from block (b - 1) / 2 of the second when b is odd.
void unweave_flt8_pattern(uint8_t* buffer) {
    std::array<uint8_t, FLT8_PATTERN_BYTES> woven;
    std::memcpy(woven.data(), buffer, woven.size());
    for (uint16_t b = 0; b < FLT8_BLOCKS; ++b) {
        const uint16_t source = b % 2 == 0 ? b / 2 : FLT8_BLOCKS / 2 + (b - 1) / 2;
        std::memcpy(buffer + b * FLT8_BLOCK_BYTES, woven.data() + source * FLT8_BLOCK_BYTES,
                    FLT8_BLOCK_BYTES);
    }
}
