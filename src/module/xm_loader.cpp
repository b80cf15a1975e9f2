// The XM reader: the fixed header read whole and decoded, the packed patterns, then
// each instrument with its sample headers and its samples' delta-coded data. Version
// 0x0104 keeps the patterns before the instruments and each instrument's sample data
// after its headers; the older versions (0x0102, 0x0103) put every instrument's
// headers first, then the patterns, then all sample data, and count a pattern's rows in
// one byte less one. Storage and the clean-up come from load_common.
#include "module/xm_loader.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "module/instrument.h"
#include "module/load_common.h"
#include "module/memory_manager.h"
#include "module/module_names.h"
#include "platform/host_file.h"
#include "platform/memory.h"
#include "settings/option_settings.h"

namespace {

constexpr std::size_t TITLE_OFFSET = 17;
constexpr uint16_t TITLE_BYTES = 20;
constexpr std::size_t VERSION_OFFSET = 58;
constexpr std::size_t HEADER_SIZE_OFFSET = 60;
constexpr std::size_t SONG_LENGTH_OFFSET = 64;
constexpr std::size_t ORDERS_OFFSET = 80;
constexpr uint32_t HEADER_SIZE_BEFORE_ORDERS = ORDERS_OFFSET - HEADER_SIZE_OFFSET;
constexpr uint16_t MAX_FILE_ORDERS = 256;
constexpr uint16_t MAX_FILE_PATTERNS = 256;
constexpr uint16_t MIN_CHANNELS = 4;
constexpr uint16_t DEFAULT_TICKS = 6;
constexpr uint8_t DEFAULT_BPM = 125;
constexpr uint8_t LOWEST_BPM = 32;
constexpr uint8_t MAX_VOLUME = 64;

// Pattern header.
constexpr std::size_t PATTERN_HEADER_BYTES = 9;
constexpr std::size_t OLD_PATTERN_HEADER_BYTES = 8;
constexpr uint8_t PACKED_FLAG = 0x80;
constexpr uint8_t PACKED_NOTE = 1;
constexpr uint8_t PACKED_INSTRUMENT = 2;
constexpr uint8_t PACKED_VOLUME = 4;
constexpr uint8_t PACKED_EFFECT = 8;
constexpr uint8_t PACKED_PARAM = 16;

// Instrument header: the first part, then (with samples) the rest.
constexpr std::size_t INSTRUMENT_HEADER_BYTES = 243;
constexpr std::size_t INSTRUMENT_NAME_OFFSET = 4;
constexpr uint16_t INSTRUMENT_NAME_BYTES = 22;
constexpr std::size_t INSTRUMENT_SAMPLES_OFFSET = 27;
constexpr std::size_t SAMPLE_HEADER_SIZE_OFFSET = 29;
constexpr std::size_t NOTE_MAP_OFFSET = 33;
constexpr std::size_t VOLUME_POINTS_OFFSET = 129;
constexpr std::size_t PANNING_POINTS_OFFSET = 177;
constexpr std::size_t ENVELOPE_COUNTS_OFFSET = 225;
constexpr std::size_t VIBRATO_OFFSET = 235;
constexpr std::size_t FADEOUT_OFFSET = 239;
constexpr uint32_t INSTRUMENT_FIRST_PART_BYTES = 29;

// Sample header.
constexpr std::size_t SAMPLE_HEADER_BYTES = 40;
constexpr std::size_t SAMPLE_NAME_OFFSET = 18;
constexpr uint16_t SAMPLE_NAME_BYTES = 22;
constexpr uint8_t SAMPLE_LOOP_FORWARD = 1;
constexpr uint8_t SAMPLE_LOOP_PINGPONG = 2;
constexpr uint8_t SAMPLE_16BIT = 16;
constexpr uint8_t ADPCM_PACKING = 0xAD;  // ModPlug's 4-bit packing: data kept silent
// Sample headers one instrument may hold: files hold more than FastTracker's 16.
constexpr uint16_t MAX_SAMPLES_PER_INSTRUMENT = 256;

// What the mixer can hold of one sample: 17-bit byte positions, whole words.
constexpr uint32_t MAX_SAMPLE_BYTES = 0x1FFFE;
constexpr uint32_t MIN_SAMPLE_BYTES = 4;

constexpr std::array<uint8_t, XM_MARK_BYTES> XM_MARK{'e', 'x', 't', 'e', 'n', 'd', 'e', 'd', ' ',
                                                    'm', 'o', 'd', 'u', 'l', 'e', ':', ' '};

// --- Header -------------------------------------------------------------------------

int decode_counts(const uint8_t* h, XmLoad& load, const char*& message) {
    const uint16_t song_length = little16(h + SONG_LENGTH_OFFSET);
    const uint16_t channels = little16(h + SONG_LENGTH_OFFSET + 4);
    const uint16_t patterns = little16(h + SONG_LENGTH_OFFSET + 6);
    const uint16_t instruments = little16(h + SONG_LENGTH_OFFSET + 8);
    message = MSG_XM_BAD_ORDERS;
    if (song_length == 0 || song_length > MAX_FILE_ORDERS) return -1;
    message = MSG_XM_BAD_CHANNELS;
    if (channels == 0 || channels > MAX_CHANNELS) return -1;
    message = MSG_XM_BAD_PATTERNS;
    if (patterns > MAX_FILE_PATTERNS) return -1;
    message = MSG_XM_BAD_INSTRUMENTS;
    if (instruments > MAX_INSTRUMENTS) return -1;
    load.file_channels = channels;
    load.file_patterns = patterns;
    load.file_instruments = instruments;
    return 0;
}

// Order entries past 128 are not kept: the sequencer walks at most 128 positions.
// Entries that name a pattern the file does not hold play as an empty 64-row pattern,
// as FastTracker plays them, so pattern_count grows to take them in.
void decode_orders(const uint8_t* h, std::size_t bytes, const XmLoad& load) {
    const uint16_t song_length = little16(h + SONG_LENGTH_OFFSET);
    const std::size_t in_header = std::min<std::size_t>(load.header_size - HEADER_SIZE_BEFORE_ORDERS,
                                                        bytes - ORDERS_OFFSET);
    order_list.fill(ORDER_END);
    order_count = std::min<uint16_t>(song_length, MAX_ORDERS);
    pattern_count = load.file_patterns;
    for (uint16_t i = 0; i < order_count; ++i) {
        order_list[i] = i < in_header ? h[ORDERS_OFFSET + i] : 0;
        pattern_count = std::max<uint16_t>(pattern_count, uint16_t(order_list[i] + 1));
    }
    const uint16_t restart = little16(h + SONG_LENGTH_OFFSET + 2);
    restart_order = restart < order_count ? restart : 0;
}

void decode_song_values(const uint8_t* h) {
    const uint16_t flags = little16(h + SONG_LENGTH_OFFSET + 10);
    const uint16_t ticks = little16(h + SONG_LENGTH_OFFSET + 12);
    const uint16_t bpm = little16(h + SONG_LENGTH_OFFSET + 14);
    linear_frequencies = (flags & 1) ? 1 : 0;
    initial_ticks = ticks != 0 && ticks < 256 ? ticks : DEFAULT_TICKS;
    initial_bpm = bpm == 0 ? DEFAULT_BPM : uint8_t(std::clamp<uint16_t>(bpm, LOWEST_BPM, 255));
    initial_global_volume = MAX_VOLUME;
}

// An odd or small count plays in the next even one of at least 4, as MOD counts do.
void set_channel_layout(const XmLoad& load) {
    file_channel_count = load.file_channels;
    channel_count = std::max<uint16_t>(MIN_CHANNELS, uint16_t((load.file_channels + 1) & ~1u));
    row_bytes = uint8_t(CELL_BYTES * channel_count);
    pattern_paragraphs = uint16_t(PATTERN_PARAGRAPHS_PER_CHANNEL * channel_count);
}

// --- Patterns -----------------------------------------------------------------------

// Packed bytes of one pattern, at most `left` of them, through load_buffer.
struct PackedStream {
    HostFile& file;
    uint32_t left;
    std::size_t at = 0;
    std::size_t end = 0;

    bool next(uint8_t& byte) {
        if (at == end) {
            if (left == 0) return false;
            end = file.read(load_buffer.data(), std::min<uint32_t>(left, load_buffer.size()));
            left -= uint32_t(end);
            at = 0;
            if (end == 0) {
                left = 0;
                return false;
            }
        }
        byte = load_buffer[at++];
        return true;
    }
};

constexpr PatternCell XM_EMPTY_CELL{0, 0, 0, 0, 0};

// An XM cell in the internal form: the instrument in `sample`, the volume column's byte
// as it is in `volume` (0 = none), the note as a period, the effect number as it is.
PatternCell make_cell(uint8_t note, uint8_t instrument, uint8_t volume, uint8_t effect, uint8_t param) {
    PatternCell cell{instrument <= MAX_INSTRUMENTS ? instrument : uint8_t(0), volume, xm_cell_period(note), param,
                     effect < XM_EFFECT_COUNT ? effect : uint8_t(0)};
    if (effect >= XM_EFFECT_COUNT) cell.param = 0;
    return cell;
}

// False when the data end inside a cell; the pattern keeps what came.
bool read_cell(PackedStream& in, PatternCell& cell) {
    uint8_t first;
    if (!in.next(first)) return false;
    constexpr std::array<uint8_t, 5> field_bits{PACKED_NOTE, PACKED_INSTRUMENT, PACKED_VOLUME, PACKED_EFFECT,
                                                PACKED_PARAM};
    std::array<uint8_t, 5> fields{};
    if (first & PACKED_FLAG) {
        for (uint8_t f = 0; f < 5; ++f)
            if ((first & field_bits[f]) && !in.next(fields[f])) return false;
    } else {
        fields[0] = first;
        for (uint8_t f = 1; f < 5; ++f)
            if (!in.next(fields[f])) return false;
    }
    cell = make_cell(fields[0], fields[1], fields[2], fields[3], fields[4]);
    return true;
}

void store_cell(uint16_t pattern, uint16_t row, uint16_t channel, const PatternCell& cell) {
    if (channel >= channel_count) return;
    mem_write(linear_address(pattern_segments[pattern], 0) + uint32_t(row) * row_bytes + channel * CELL_BYTES,
              &cell, CELL_BYTES);
}

int allocate_xm_pattern(uint16_t pattern, uint16_t rows, const char*& message) {
    pattern_rows[pattern] = rows;
    if (allocate_pattern(pattern, message) != 0) return -1;
    const uint32_t base = linear_address(pattern_segments[pattern], 0);
    for (uint32_t at = 0; at + CELL_BYTES <= uint32_t(rows) * row_bytes; at += CELL_BYTES)
        mem_write(base + at, &XM_EMPTY_CELL, CELL_BYTES);
    return 0;
}

void unpack_pattern(HostFile& file, uint16_t pattern, uint32_t packed_bytes, const XmLoad& load) {
    PackedStream in{file, packed_bytes};
    for (uint16_t row = 0; row < pattern_rows[pattern]; ++row)
        for (uint16_t channel = 0; channel < load.file_channels; ++channel) {
            PatternCell cell;
            if (!read_cell(in, cell)) return;
            store_cell(pattern, row, channel, cell);
        }
}

// Answers the offset after the patterns, or -1 with the message set.
int64_t load_patterns(HostFile& file, uint64_t offset, const XmLoad& load, const char*& message) {
    const bool old = load.version < XM_CURRENT_VERSION;
    for (uint16_t p = 0; p < load.file_patterns; ++p) {
        std::array<uint8_t, PATTERN_HEADER_BYTES> h{};
        const std::size_t needed = old ? OLD_PATTERN_HEADER_BYTES : PATTERN_HEADER_BYTES;
        if (read_block(file, uint32_t(offset), h.data(), needed, needed, message) < 0) return -1;
        const uint32_t header_length = little32(h.data());
        const uint16_t rows = old ? uint16_t(h[5] + 1) : little16(h.data() + 5);
        const uint16_t packed = old ? little16(h.data() + 6) : little16(h.data() + 7);
        message = MSG_XM_BAD_PATTERN;
        if (h[4] != 0 || rows == 0 || rows > MAX_PATTERN_ROWS || header_length < needed) return -1;
        offset += header_length + packed;
        // With save memory on, a pattern the song never plays takes no buffer, as in
        // the other readers.
        if (save_memory && !pattern_in_song(p)) continue;
        if (allocate_xm_pattern(p, rows, message) != 0) return -1;
        message = MSG_SEEK_FAILED;
        if (!file.seek(int64_t(offset - packed), SeekOrigin::start)) return -1;
        unpack_pattern(file, p, packed, load);
    }
    for (uint16_t p = load.file_patterns; p < pattern_count; ++p)
        if (allocate_xm_pattern(p, ROWS_PER_PATTERN, message) != 0) return -1;
    return int64_t(offset);
}

// --- Instruments --------------------------------------------------------------------

struct SampleHeader {
    uint32_t length;  // bytes in the file
    uint32_t loop_start;
    uint32_t loop_length;
    uint8_t volume;
    int8_t finetune;
    uint8_t type;
    uint8_t panning;
    int8_t relative_note;
    uint8_t packing;
};

SampleHeader decode_sample_header(const uint8_t* h) {
    return SampleHeader{little32(h),  little32(h + 4),        little32(h + 8), std::min(h[12], MAX_VOLUME),
                        int8_t(h[13]), h[14], h[15], int8_t(h[16]), h[17]};
}

void decode_envelope(const uint8_t* h, std::size_t points_offset, std::size_t counts_offset, Envelope& e) {
    for (uint8_t i = 0; i < ENVELOPE_POINTS; ++i) {
        const uint8_t* point = h + points_offset + 4u * i;
        e.points[i] = EnvelopePoint{little16(point), uint8_t(std::min<uint16_t>(little16(point + 2), 64)), 0};
    }
    e.count = std::min<uint8_t>(h[counts_offset], ENVELOPE_POINTS);
}

// The instrument's own values: map, envelopes, vibrato, fade-out (records not yet known).
void decode_instrument(const uint8_t* h, Instrument& in) {
    decode_envelope(h, VOLUME_POINTS_OFFSET, ENVELOPE_COUNTS_OFFSET, in.volume_envelope);
    decode_envelope(h, PANNING_POINTS_OFFSET, ENVELOPE_COUNTS_OFFSET + 1, in.panning_envelope);
    const uint8_t* counts = h + ENVELOPE_COUNTS_OFFSET;
    in.volume_envelope.sustain = counts[2];
    in.volume_envelope.loop_start = counts[3];
    in.volume_envelope.loop_end = counts[4];
    in.panning_envelope.sustain = counts[5];
    in.panning_envelope.loop_start = counts[6];
    in.panning_envelope.loop_end = counts[7];
    in.volume_envelope.flags = counts[8];
    in.panning_envelope.flags = counts[9];
    in.vibrato_type = h[VIBRATO_OFFSET];
    in.vibrato_sweep = h[VIBRATO_OFFSET + 1];
    in.vibrato_depth = h[VIBRATO_OFFSET + 2];
    in.vibrato_rate = h[VIBRATO_OFFSET + 3];
    in.fadeout = little16(h + FADEOUT_OFFSET);
}

// Where a sample's data are in the file and how they are stored.
struct PendingSample {
    uint16_t record;  // 0 = no record (dropped, or nothing to play)
    SampleHeader header;
};

// Working values of the instruments: each sample's header in file order.
struct InstrumentPass {
    std::array<PendingSample, MAX_SAMPLES_PER_INSTRUMENT> samples;
    uint16_t count = 0;
    uint16_t next_record = SILENT_SAMPLE + 1;
};

// --- Sample data --------------------------------------------------------------------

// Decoded points of one sample, halved and unrolled, before they go to storage.
std::array<int8_t, MAX_SAMPLE_BYTES + 2> sample_points;

// The shape of a sample in stored bytes (after halving and unrolling).
struct SampleShape {
    uint32_t points;      // points in the file
    uint32_t loop_start;  // in file points
    uint32_t loop_end;
    uint8_t loop;         // 0, SAMPLE_LOOP_FORWARD or SAMPLE_LOOP_PINGPONG
    uint8_t halvings;
};

SampleShape shape_of(const SampleHeader& s) {
    const bool wide = s.type & SAMPLE_16BIT;
    SampleShape shape{wide ? s.length / 2 : s.length, wide ? s.loop_start / 2 : s.loop_start,
                      0, 0, 0};
    const uint32_t loop_points = wide ? s.loop_length / 2 : s.loop_length;
    shape.loop = (s.type & SAMPLE_LOOP_PINGPONG) ? SAMPLE_LOOP_PINGPONG : (s.type & SAMPLE_LOOP_FORWARD);
    if (shape.loop_start >= shape.points || loop_points == 0) shape.loop = 0;
    shape.loop_end = shape.loop ? std::min(shape.points, shape.loop_start + loop_points) : shape.points;
    // A looped sample never plays past its loop's end; a ping-pong loop is stored forward
    // and back once, so the mixer's forward loop plays it.
    uint32_t needed = shape.loop_end + (shape.loop == SAMPLE_LOOP_PINGPONG ? shape.loop_end - shape.loop_start : 0);
    while (needed > MAX_SAMPLE_BYTES) {
        needed = (needed + 1) / 2;
        ++shape.halvings;
    }
    return shape;
}

// Reads the sample's file data (`s.length` bytes from where the file stands) into
// sample_points, delta decoded, 16-bit points kept by their high byte, every 2^h
// points averaged into one. Answers the stored points that came; false in `whole` when
// the file ended first.
#if defined(__SSE2__)
// The running sums of a register's bytes (or words), wrapping as the points do: each
// step adds the register moved up by 1, 2, 4 (and 8) places, and then the sum before.
inline __m128i byte_sums(__m128i x, __m128i before) {
    x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    return _mm_add_epi8(x, before);
}
// Word 7 in every word.
inline __m128i last_word(__m128i x) { return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF); }
inline __m128i word_sums(__m128i x, __m128i before) {
    x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
    return _mm_add_epi16(x, before);
}
#endif

// Delta decoding of one chunk into 8-bit points (16-bit ones by their high byte). The
// sums are sixteen points at a time where SSE2 is there (the loads of large XMs are
// mostly this loop), the same sums one by one otherwise and for the last few.
template <bool Wide>
void decode_chunk(const uint8_t* in, std::size_t items, int16_t& old, int8_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (Wide) {
        __m128i before = _mm_set1_epi16(old);
        for (; i + 16 <= items; i += 16) {
            const __m128i low = word_sums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), before);
            const __m128i high = word_sums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)),
                                           last_word(low));
            before = last_word(high);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packs_epi16(_mm_srai_epi16(low, 8), _mm_srai_epi16(high, 8)));
        }
        old = int16_t(_mm_extract_epi16(before, 7));
    } else {
        __m128i before = _mm_set1_epi8(int8_t(old));
        for (; i + 16 <= items; i += 16) {
            const __m128i sums = byte_sums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), before);
            before = _mm_set1_epi8(int8_t(_mm_extract_epi16(sums, 7) >> 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sums);
        }
        old = int16_t(int8_t(_mm_extract_epi16(before, 0)));
    }
#endif
    for (; i < items; ++i) {
        if constexpr (Wide) {
            old = int16_t(old + int16_t(little16(in + 2 * i)));
            out[i] = int8_t(old >> 8);
        } else {
            old = int8_t(old + int8_t(in[i]));
            out[i] = int8_t(old);
        }
    }
}

// `count` groups of Group points from `in`, each to its mean (rounded down) at `out`.
template <uint32_t Group>
void average_groups(const int8_t* in, std::size_t count, int8_t* out) {
    constexpr unsigned shift = std::countr_zero(Group);
    for (std::size_t g = 0; g < count; ++g, in += Group) {
        int32_t total = 0;
        for (uint32_t j = 0; j < Group; ++j) total += in[j];
        out[g] = int8_t(total >> shift);
    }
}

uint32_t read_points(HostFile& file, const SampleHeader& s, const SampleShape& shape, bool& whole) {
    const bool wide = s.type & SAMPLE_16BIT;
    const std::size_t item_bytes = wide ? 2 : 1;
    const uint32_t wanted = shape.loop ? shape.loop_end : shape.points;
    const uint32_t group = 1u << shape.halvings;
    std::array<int8_t, LOAD_BUFFER_BYTES> decoded;
    int32_t sum = 0;
    uint32_t in_group = 0;
    uint32_t stored = 0;
    int16_t old = 0;
    uint32_t point = 0;
    uint32_t left = s.length;
    while (left > 0 && point < wanted) {
        const std::size_t got = file.read(load_buffer.data(), std::min<uint32_t>(left, load_buffer.size()));
        if (got == 0) break;
        left -= uint32_t(got);
        const std::size_t items = std::min<std::size_t>(got / item_bytes, wanted - point);
        if (wide) decode_chunk<true>(load_buffer.data(), items, old, decoded.data());
        else decode_chunk<false>(load_buffer.data(), items, old, decoded.data());
        point += uint32_t(items);
        if (group == 1) {
            std::copy_n(decoded.begin(), items, sample_points.begin() + stored);
            stored += uint32_t(items);
            continue;
        }
        // The group begun in the chunk before, the whole groups, the start of the next.
        std::size_t i = 0;
        for (; in_group != 0 && i < items; ++i) {
            sum += decoded[i];
            if (++in_group == group) {
                sample_points[stored++] = int8_t(sum >> shape.halvings);
                sum = 0;
                in_group = 0;
            }
        }
        const std::size_t whole = (items - i) / group;
        int8_t* const out = sample_points.data() + stored;
        switch (shape.halvings) {
        case 1: average_groups<2>(decoded.data() + i, whole, out); break;
        case 2: average_groups<4>(decoded.data() + i, whole, out); break;
        case 3: average_groups<8>(decoded.data() + i, whole, out); break;
        default:
            for (std::size_t g = 0; g < whole; ++g) {
                int32_t total = 0;
                for (uint32_t j = 0; j < group; ++j) total += decoded[i + g * group + j];
                out[g] = int8_t(total >> shape.halvings);
            }
        }
        stored += uint32_t(whole);
        i += whole * group;
        for (; i < items; ++i, ++in_group) sum += decoded[i];
    }
    if (in_group != 0 && point == wanted) sample_points[stored++] = int8_t(sum / int32_t(in_group));
    whole = point >= wanted;
    return stored;
}

// The stored bytes of the record, with the ping-pong loop unrolled, loop points on
// words. Answers false when too little is left to be worth a sample.
bool fill_record(SampleInfo& record, SamplePitch& pitch, const SampleHeader& s, const SampleShape& shape) {
    const uint32_t end = (shape.loop ? shape.loop_end : shape.points) >> shape.halvings;
    uint32_t loop_start = shape.loop_start >> shape.halvings;
    uint32_t length = end;
    uint32_t loop_bytes = 0;
    if (shape.loop && end > loop_start) {
        loop_bytes = end - loop_start;
        if (shape.loop == SAMPLE_LOOP_PINGPONG) {
            length = end + loop_bytes;
            loop_bytes *= 2;
        }
        // Words: an odd loop start moves one byte down, an odd loop length loses a byte.
        loop_start &= ~1u;
        loop_bytes = std::max<uint32_t>((length - loop_start) & ~1u, 2);
        length = loop_start + loop_bytes;
    } else {
        length &= ~1u;
    }
    length = std::min(length, MAX_SAMPLE_BYTES);
    if (length < MIN_SAMPLE_BYTES) return false;
    record.length = uint16_t(length / 2);
    record.loop_start = loop_bytes ? uint16_t(loop_start / 2) : 0;
    record.loop_length = loop_bytes ? uint16_t(loop_bytes / 2) : 0;
    record.volume = s.volume;
    pitch = SamplePitch{s.relative_note, s.finetune, s.panning, shape.halvings,
                        uint8_t(((s.type & SAMPLE_16BIT) ? SAMPLE_WAS_16BIT : 0) |
                                (shape.loop == SAMPLE_LOOP_PINGPONG ? SAMPLE_WAS_PINGPONG : 0)),
                        0};
    return true;
}

// The middle C rate shown for the record: 8363 Hz moved by the relative note and the
// finetune, doubled for each halving, within 16 bits.
uint16_t nominal_c4spd(const SamplePitch& pitch) {
    const double semitones = pitch.relative_note + pitch.finetune / 128.0 + 12.0 * pitch.halvings;
    return uint16_t(std::clamp(8363.0 * std::exp2(semitones / 12.0) + 0.5, 1.0, 65535.0));
}

// After the points are in sample_points: the ping-pong part, written backward.
void unroll_pingpong(uint32_t end, uint32_t loop_start) {
    for (uint32_t i = 0; end + i < MAX_SAMPLE_BYTES && loop_start + i < end; ++i)
        sample_points[end + i] = sample_points[end - 1 - i];
}

uint32_t store_points(uint8_t* data, uint16_t words, void* context) {
    uint32_t& at = *static_cast<uint32_t*>(context);
    std::copy_n(reinterpret_cast<const uint8_t*>(sample_points.data()) + at, 2u * words, data);
    at += 2u * words;
    return 2u * words;
}

// Reads one sample's data from where the file stands into its record's storage; the file
// is left after the data. A file that ends first leaves the rest silent.
int load_sample(HostFile& file, const PendingSample& pending, const char*& message) {
    const SampleHeader& s = pending.header;
    const int64_t data_start = file.tell();
    const uint32_t file_bytes = s.packing == ADPCM_PACKING ? 16 + (s.length + 1) / 2 : s.length;
    if (pending.record != 0) {
        SampleInfo& record = sample_table[pending.record];
        const SampleShape shape = shape_of(s);
        bool whole = true;
        const uint32_t stored = s.packing == ADPCM_PACKING ? 0 : read_points(file, s, shape, whole);
        if (!whole) file_cut_short = 1;
        // What the file did not give is silent, up to the last byte the record keeps or
        // the ping-pong part reads (clearing the whole table cost more than the load).
        const uint32_t end = shape.loop_end >> shape.halvings;
        const auto used = std::min<std::size_t>(std::max(2u * record.length, end) + 2, sample_points.size());
        if (stored < used) std::fill(sample_points.begin() + stored, sample_points.begin() + used, int8_t(0));
        if (shape.loop == SAMPLE_LOOP_PINGPONG) unroll_pingpong(end, shape.loop_start >> shape.halvings);
        if (allocate_sample_storage(pending.record, message) != 0) return -1;
        uint32_t at = 0;
        walk_sample_chunks(record, SAMPLE_CHUNK_WORDS, store_points, &at);
    }
    message = MSG_SEEK_FAILED;
    if (data_start >= 0 && !file.seek(data_start + file_bytes, SeekOrigin::start)) return -1;
    return 0;
}

// One instrument's headers from `offset`: name, map, envelopes, sample headers. Its
// samples take the next records; samples past the records are dropped. Answers the
// offset after the headers, or -1. A file that ends inside the headers ends the
// instruments (`ended`), what came before kept.
int64_t read_instrument_headers(HostFile& file, uint64_t offset, uint16_t number, InstrumentPass& pass,
                                bool& ended, const char*& message) {
    std::array<uint8_t, INSTRUMENT_HEADER_BYTES> h{};
    pass.count = 0;
    message = MSG_SEEK_FAILED;
    if (!file.seek(int64_t(offset), SeekOrigin::start)) return -1;
    const std::size_t got = file.read(h.data(), h.size());
    const uint32_t size = got >= 4 ? little32(h.data()) : 0;
    if (got < INSTRUMENT_FIRST_PART_BYTES || size < INSTRUMENT_FIRST_PART_BYTES) {
        ended = got < INSTRUMENT_FIRST_PART_BYTES;
        if (ended) file_cut_short = 1;
        return int64_t(offset + std::max<uint32_t>(size, INSTRUMENT_FIRST_PART_BYTES));
    }
    if (size < h.size()) std::fill(h.begin() + size, h.end(), uint8_t(0));
    keep_instrument_name(number, h.data() + INSTRUMENT_NAME_OFFSET, INSTRUMENT_NAME_BYTES);
    const uint16_t samples = std::min<uint16_t>(little16(h.data() + INSTRUMENT_SAMPLES_OFFSET),
                                                MAX_SAMPLES_PER_INSTRUMENT);
    offset += size;
    if (samples == 0) return int64_t(offset);
    Instrument& in = instruments[number];
    decode_instrument(h.data(), in);
    uint32_t sample_header_size = little32(h.data() + SAMPLE_HEADER_SIZE_OFFSET);
    // Some writers leave this 0 or wrong; FastTracker reads 40 bytes regardless.
    if (sample_header_size < SAMPLE_HEADER_BYTES || sample_header_size > 1024) sample_header_size = SAMPLE_HEADER_BYTES;
    std::array<uint16_t, MAX_SAMPLES_PER_INSTRUMENT> records{};
    in.first_sample = pass.next_record;
    for (uint16_t k = 0; k < samples; ++k) {
        std::array<uint8_t, SAMPLE_HEADER_BYTES> sh{};
        if (!file.seek(int64_t(offset), SeekOrigin::start) || file.read(sh.data(), sh.size()) < sh.size()) {
            ended = true;
            file_cut_short = 1;
            break;
        }
        offset += sample_header_size;
        PendingSample& pending = pass.samples[pass.count++];
        pending.header = decode_sample_header(sh.data());
        pending.record = 0;
        if (pass.next_record >= MAX_SAMPLE_RECORDS) continue;
        const uint16_t r = pass.next_record++;
        keep_sample_name(r, sh.data() + SAMPLE_NAME_OFFSET, SAMPLE_NAME_BYTES);
        if (fill_record(sample_table[r], sample_pitch[r], pending.header, shape_of(pending.header))) {
            sample_table[r].c4spd = nominal_c4spd(sample_pitch[r]);
            pending.record = r;
            records[k] = r;
        }
    }
    in.sample_count = uint16_t(pass.next_record - in.first_sample);
    for (uint16_t n = 0; n < XM_NOTES; ++n) {
        const uint8_t k = h[NOTE_MAP_OFFSET + n];
        in.note_sample[n] = k < samples ? records[k] : 0;
    }
    sample_count = uint16_t(pass.next_record - 1);
    return int64_t(offset);
}

// The samples' data of the instrument just read, one after the other from `offset`.
int64_t read_instrument_samples(HostFile& file, uint64_t offset, const InstrumentPass& pass, bool& ended,
                                const char*& message) {
    message = MSG_SEEK_FAILED;
    if (!file.seek(int64_t(offset), SeekOrigin::start)) return -1;
    for (uint16_t k = 0; k < pass.count; ++k) {
        if (load_sample(file, pass.samples[k], message) != 0) return -1;
        if (file_cut_short) ended = true;
    }
    const int64_t at = file.tell();
    return at < 0 ? int64_t(offset) : at;
}

// Version 0x0104: each instrument's headers, then its sample data.
int load_instruments(HostFile& file, uint64_t offset, const XmLoad& load, const char*& message) {
    InstrumentPass pass;
    bool ended = false;
    for (uint16_t i = 1; i <= load.file_instruments && !ended; ++i) {
        int64_t next = read_instrument_headers(file, offset, i, pass, ended, message);
        if (next < 0) return -1;
        next = read_instrument_samples(file, uint64_t(next), pass, ended, message);
        if (next < 0) return -1;
        offset = uint64_t(next);
    }
    instrument_count = load.file_instruments;
    return 0;
}

// The older versions: every instrument's headers, the patterns, then all sample data.
std::array<PendingSample, MAX_SAMPLE_RECORDS> old_layout_samples;

int load_old_layout(HostFile& file, uint64_t offset, const XmLoad& load, const char*& message) {
    InstrumentPass pass;
    bool ended = false;
    uint16_t pending = 0;
    for (uint16_t i = 1; i <= load.file_instruments && !ended; ++i) {
        const int64_t next = read_instrument_headers(file, offset, i, pass, ended, message);
        if (next < 0) return -1;
        offset = uint64_t(next);
        for (uint16_t k = 0; k < pass.count && pending < old_layout_samples.size(); ++k)
            old_layout_samples[pending++] = pass.samples[k];
    }
    instrument_count = load.file_instruments;
    const int64_t after = load_patterns(file, offset, load, message);
    if (after < 0) return -1;
    message = MSG_SEEK_FAILED;
    if (!file.seek(after, SeekOrigin::start)) return -1;
    for (uint16_t k = 0; k < pending; ++k)
        if (load_sample(file, old_layout_samples[k], message) != 0) return -1;
    return 0;
}

int read_song(HostFile& file, const char*& message) {
    std::array<uint8_t, XM_HEADER_BYTES> header{};
    const int got = read_block(file, 0, header.data(), header.size(), ORDERS_OFFSET, message);
    XmLoad load{};
    if (got < 0 || decode_xm_header(header.data(), std::size_t(got), load, message) != 0) return -1;
    module_names_reset();
    keep_song_title(header.data() + TITLE_OFFSET, TITLE_BYTES);
    const uint64_t after_header = HEADER_SIZE_OFFSET + uint64_t(load.header_size);
    if (load.version < XM_CURRENT_VERSION) return load_old_layout(file, after_header, load, message);
    const int64_t after_patterns = load_patterns(file, after_header, load, message);
    if (after_patterns < 0) return -1;
    return load_instruments(file, uint64_t(after_patterns), load, message);
}

}  // namespace

bool is_xm_mark(const uint8_t* mark) {
    for (std::size_t i = 0; i < XM_MARK_BYTES; ++i)
        if (std::tolower(mark[i]) != XM_MARK[i]) return false;
    return true;
}

int decode_xm_header(const uint8_t* h, std::size_t bytes, XmLoad& load, const char*& message) {
    message = MSG_READ_FAILED;
    if (bytes < ORDERS_OFFSET) return -1;
    load.version = little16(h + VERSION_OFFSET);
    message = MSG_XM_BAD_VERSION;
    if (load.version < XM_LOWEST_VERSION) return -1;
    load.header_size = little32(h + HEADER_SIZE_OFFSET);
    message = MSG_XM_BAD_HEADER;
    if (load.header_size < HEADER_SIZE_BEFORE_ORDERS || load.header_size > 0x100000) return -1;
    if (decode_counts(h, load, message) != 0) return -1;
    decode_song_values(h);
    set_channel_layout(load);
    decode_orders(h, bytes, load);
    return 0;
}

int xm_load(HostFile& file, const char*& message) {
    begin_load();
    const int result = read_song(file, message);
    if (result == 0) module_format = ModuleFormat::xm;
    return end_load(file, result, message);
}
