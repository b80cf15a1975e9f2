// The S3M writer: header, orders and parapointer tables first, then the instrument
// headers, the packed patterns and the sample data, each on a 16-byte boundary so that
// parapointers can name them. Multi-byte values little-endian.
#include "support/s3m_builder.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

constexpr std::string_view NOTE_LETTERS = "C-C#D-D#E-F-F#G-G#A-A#B-";
constexpr uint8_t CELL_NOTE = 32;
constexpr uint8_t CELL_VOLUME = 64;
constexpr uint8_t CELL_COMMAND = 128;

// File offsets of everything build_s3m places.
struct S3mLayout {
    size_t order_count = 0;
    size_t instrument_count = 0;
    size_t pattern_count = 0;
    std::vector<size_t> instruments; // header offsets
    std::vector<size_t> patterns;    // offsets of the length words
    std::vector<size_t> data;        // sample data offsets
    size_t end = 0;
};

size_t round_to_paragraph(size_t offset) {
    return (offset + 15) / 16 * 16;
}

size_t packed_bytes(const S3mPattern& pattern) {
    return 2 + (pattern.packed ? pattern.packed->size() : s3m_pack_rows(pattern).size());
}

S3mLayout layout_of(const S3mSong& song) {
    S3mLayout layout;
    layout.order_count = song.order_count.value_or((song.orders.size() + 1) / 2 * 2);
    layout.instrument_count = song.instrument_count.value_or(song.instruments.size());
    layout.pattern_count = song.pattern_count.value_or(song.patterns.size());
    size_t offset = round_to_paragraph(S3M_HEADER_BYTES + layout.order_count +
                                       2 * (layout.instrument_count + layout.pattern_count));
    for (size_t i = 0; i < song.instruments.size(); ++i, offset += S3M_INSTRUMENT_BYTES)
        layout.instruments.push_back(offset);
    for (const S3mPattern& pattern : song.patterns) {
        layout.patterns.push_back(offset);
        offset = round_to_paragraph(offset + packed_bytes(pattern));
    }
    for (const S3mInstrument& instrument : song.instruments) {
        layout.data.push_back(offset);
        offset = round_to_paragraph(offset + instrument.data.size() + instrument.right.size());
    }
    layout.end = offset;
    return layout;
}

void put_u16le(ModuleBytes& file, size_t offset, uint32_t value) {
    file[offset] = uint8_t(value);
    file[offset + 1] = uint8_t(value >> 8);
}

void put_u32le(ModuleBytes& file, size_t offset, uint32_t value) {
    put_u16le(file, offset, value);
    put_u16le(file, offset + 2, value >> 16);
}

uint8_t command_number(int command) {
    return command >= 'A' && command <= 'Z' ? uint8_t(command - 'A' + 1) : uint8_t(command);
}

void put_header(ModuleBytes& file, const S3mSong& song, const S3mLayout& layout) {
    put_text(file, 0, song.title, 28);
    file[28] = 0x1A;
    file[29] = song.file_type;
    put_u16le(file, 32, uint32_t(layout.order_count));
    put_u16le(file, 34, uint32_t(layout.instrument_count));
    put_u16le(file, 36, uint32_t(layout.pattern_count));
    put_u16le(file, 38, song.flags);
    put_u16le(file, 40, song.tracker_version);
    put_u16le(file, 42, song.sample_format);
    put_text(file, 44, song.magic, 4);
    file[48] = song.global_volume;
    file[49] = song.initial_speed;
    file[50] = song.initial_tempo;
    file[51] = song.master_volume;
    std::copy(song.channel_settings.begin(), song.channel_settings.end(), file.begin() + 64);
}

void put_tables(ModuleBytes& file, const S3mSong& song, const S3mLayout& layout) {
    size_t offset = S3M_HEADER_BYTES;
    for (size_t i = 0; i < layout.order_count; ++i)
        file[offset++] = i < song.orders.size() ? song.orders[i] : 0xFF;
    for (size_t i = 0; i < layout.instrument_count; ++i, offset += 2)
        if (i < song.instruments.size())
            put_u16le(
                file, offset,
                song.instruments[i].parapointer.value_or(uint16_t(layout.instruments[i] / 16)));
    for (size_t i = 0; i < layout.pattern_count; ++i, offset += 2)
        if (i < song.patterns.size())
            put_u16le(file, offset,
                      song.patterns[i].parapointer.value_or(uint16_t(layout.patterns[i] / 16)));
}

void put_instrument(ModuleBytes& file, size_t offset, const S3mInstrument& instrument,
                    size_t data_offset) {
    file[offset] = instrument.type;
    put_text(file, offset + 1, instrument.file_name, 12);
    uint32_t data_pointer = instrument.data_parapointer.value_or(uint32_t(data_offset / 16));
    file[offset + 13] = uint8_t(data_pointer >> 16);
    put_u16le(file, offset + 14, data_pointer);
    put_u32le(file, offset + 16, instrument.length.value_or(uint32_t(instrument.data.size())));
    put_u32le(file, offset + 20, instrument.loop_begin);
    put_u32le(file, offset + 24, instrument.loop_end);
    file[offset + 28] = instrument.volume;
    file[offset + 30] = instrument.packing;
    file[offset + 31] = instrument.flags;
    put_u32le(file, offset + 32, instrument.c2spd);
    put_text(file, offset + 48, instrument.name, 28);
    put_text(file, offset + 76, instrument.tag, 4);
    std::copy(instrument.data.begin(), instrument.data.end(), file.begin() + long(data_offset));
    std::copy(instrument.right.begin(), instrument.right.end(),
              file.begin() + long(data_offset + instrument.data.size()));
}

void put_pattern(ModuleBytes& file, size_t offset, const S3mPattern& pattern) {
    std::vector<uint8_t> stream = pattern.packed ? *pattern.packed : s3m_pack_rows(pattern);
    put_u16le(file, offset, pattern.length_word.value_or(uint16_t(stream.size())));
    std::copy(stream.begin(), stream.end(), file.begin() + long(offset + 2));
}

void check_song(const S3mSong& song) {
    if (song.instruments.size() > 0xFFFF || song.patterns.size() > 0xFFFF)
        throw std::out_of_range("too many instruments or patterns for the header");
    for (const S3mPattern& pattern : song.patterns)
        for (const auto& row : pattern.rows)
            for (const S3mCell& cell : row)
                if (cell.channel >= S3M_CHANNELS) throw std::out_of_range("S3M channel above 31");
}

} // namespace

std::array<uint8_t, S3M_CHANNELS> s3m_channel_settings(uint8_t count) {
    if (count > 16) throw std::out_of_range("at most 16 S3M sample channels");
    std::array<uint8_t, S3M_CHANNELS> settings;
    settings.fill(S3M_CHANNEL_UNUSED);
    uint8_t left = 0, right = 8;
    for (uint8_t c = 0; c < count; ++c) {
        bool is_left = c % 4 == 0 || c % 4 == 3;
        settings[c] = is_left ? left++ : right++;
    }
    return settings;
}

uint8_t s3m_note(std::string_view note) {
    if (note.size() == 3 && std::isdigit(static_cast<unsigned char>(note[2]))) {
        size_t semitone = NOTE_LETTERS.find(note.substr(0, 2));
        if (semitone != std::string_view::npos && semitone % 2 == 0)
            return uint8_t((note[2] - '0') << 4 | semitone / 2);
    }
    throw std::invalid_argument("no S3M note byte for " + std::string(note));
}

std::vector<uint8_t> s3m_words(const std::vector<uint16_t>& points) {
    std::vector<uint8_t> bytes;
    bytes.reserve(points.size() * 2);
    for (uint16_t point : points) {
        bytes.push_back(uint8_t(point));
        bytes.push_back(uint8_t(point >> 8));
    }
    return bytes;
}

std::vector<uint8_t> s3m_pack_rows(const S3mPattern& pattern) {
    std::vector<uint8_t> stream;
    for (const auto& row : pattern.rows) {
        for (const S3mCell& cell : row) {
            bool has_note = cell.note != S3M_ABSENT || cell.instrument != 0;
            uint8_t what = uint8_t(cell.channel & 31);
            if (has_note) what |= CELL_NOTE;
            if (cell.volume != S3M_ABSENT) what |= CELL_VOLUME;
            if (cell.command != S3M_ABSENT) what |= CELL_COMMAND;
            stream.push_back(what);
            if (has_note) {
                stream.push_back(cell.note == S3M_ABSENT ? 0xFF : uint8_t(cell.note));
                stream.push_back(cell.instrument);
            }
            if (cell.volume != S3M_ABSENT) stream.push_back(uint8_t(cell.volume));
            if (cell.command != S3M_ABSENT) {
                stream.push_back(command_number(cell.command));
                stream.push_back(cell.param);
            }
        }
        stream.push_back(0);
    }
    return stream;
}

size_t s3m_pattern_offset(const S3mSong& song, size_t pattern) {
    return layout_of(song).patterns.at(pattern);
}

size_t s3m_instrument_offset(const S3mSong& song, size_t instrument) {
    return layout_of(song).instruments.at(instrument - 1);
}

size_t s3m_sample_data_offset(const S3mSong& song, size_t instrument) {
    return layout_of(song).data.at(instrument - 1);
}

ModuleBytes build_s3m(const S3mSong& song) {
    check_song(song);
    S3mLayout layout = layout_of(song);
    ModuleBytes file(layout.end, 0);
    put_header(file, song, layout);
    put_tables(file, song, layout);
    for (size_t i = 0; i < song.instruments.size(); ++i)
        put_instrument(file, layout.instruments[i], song.instruments[i], layout.data[i]);
    for (size_t i = 0; i < song.patterns.size(); ++i)
        put_pattern(file, layout.patterns[i], song.patterns[i]);
    apply_overrides(file, song.raw);
    return file;
}
