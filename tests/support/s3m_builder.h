// A writer of S3M files for tests and the demo songs: header fields, channel settings,
// orders, instruments with their sample data and patterns given as cells per row, which
// it packs into the S3M pattern format with its length word. Parapointers are placed
// automatically unless a field overrides them, so odd and broken files are a few lines
// too. Knows nothing of the player: it only produces bytes.
#pragma once

#include "support/module_file.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t S3M_HEADER_BYTES = 96;
constexpr size_t S3M_INSTRUMENT_BYTES = 80;
constexpr uint8_t S3M_ROWS = 64;
constexpr uint8_t S3M_CHANNELS = 32;

// Instrument flag bits.
constexpr uint8_t S3M_LOOP = 1;
constexpr uint8_t S3M_STEREO = 2;
constexpr uint8_t S3M_16BIT = 4;

// Sample format word of the header.
constexpr uint16_t S3M_SIGNED = 1;
constexpr uint16_t S3M_UNSIGNED = 2;

constexpr uint8_t S3M_NOTE_OFF = 0xFE;
constexpr uint8_t S3M_CHANNEL_UNUSED = 0xFF;
constexpr int S3M_ABSENT = -1; // a cell part that is not written

// Channel settings for `count` channels (at most 16) that the player maps, in turn, onto
// its columns 0, 1, 2, ...: left and right go L R R L as on the Amiga; the rest unused.
std::array<uint8_t, S3M_CHANNELS> s3m_channel_settings(uint8_t count);

struct S3mInstrument {
    std::optional<uint16_t> parapointer;      // of this header; default: placed automatically
    uint8_t type = 1;                         // 1 = sample
    std::string file_name;                    // 12 bytes
    std::optional<uint32_t> data_parapointer; // 24 bits; default: placed after the patterns
    std::optional<uint32_t> length;           // header length; default: data bytes
    uint32_t loop_begin = 0;
    uint32_t loop_end = 0;
    uint8_t volume = 64;
    uint8_t packing = 0;
    uint8_t flags = 0; // S3M_LOOP, S3M_STEREO, S3M_16BIT
    uint32_t c2spd = 8363;
    std::string name; // 28 bytes
    std::string tag = "SCRS";
    std::vector<uint8_t> data;  // left (or only) channel, as stored: see s3m_words
    std::vector<uint8_t> right; // right channel, stored right after `data`
};

// One packed cell. The note and instrument are written together, as the format has it.
struct S3mCell {
    uint8_t channel = 0;   // 0..31
    int note = S3M_ABSENT; // note byte: s3m_note, S3M_NOTE_OFF, 0xFF
    uint8_t instrument = 0;
    int volume = S3M_ABSENT;
    int command = S3M_ABSENT; // a letter 'A'..'Z', or any other value as the raw number
    uint8_t param = 0;
};

struct S3mPattern {
    std::optional<uint16_t> parapointer; // default: placed automatically
    std::array<std::vector<S3mCell>, S3M_ROWS> rows;
    std::optional<uint16_t> length_word;        // default: the packed bytes after the word
    std::optional<std::vector<uint8_t>> packed; // this stream instead of packing the rows
};

struct S3mSong {
    std::string title; // 28 bytes
    uint8_t file_type = 16;
    std::optional<uint16_t> order_count;      // default: orders given, made even with 0xFF
    std::optional<uint16_t> instrument_count; // default: instruments given
    std::optional<uint16_t> pattern_count;    // default: patterns given
    uint16_t flags = 0;
    uint16_t tracker_version = 0x1320;
    uint16_t sample_format = S3M_UNSIGNED;
    std::string magic = "SCRM";
    uint8_t global_volume = 64;
    uint8_t initial_speed = 6;
    uint8_t initial_tempo = 125;
    uint8_t master_volume = 0x30; // bit 7 = stereo
    std::array<uint8_t, S3M_CHANNELS> channel_settings = s3m_channel_settings(4);
    std::vector<uint8_t> orders;
    std::vector<S3mInstrument> instruments; // instruments 1..
    std::vector<S3mPattern> patterns;
    RawOverrides raw;
};

ModuleBytes build_s3m(const S3mSong& song);

// Note byte of a note name: "C-4" = 0x40, "A#5" = 0x5A. Throws std::invalid_argument.
uint8_t s3m_note(std::string_view note);

// 16-bit sample points as the file stores them, little-endian.
std::vector<uint8_t> s3m_words(const std::vector<uint16_t>& points);

// The packed form of one pattern: the stream after the length word.
std::vector<uint8_t> s3m_pack_rows(const S3mPattern& pattern);

// Where build_s3m puts a pattern's and an instrument's header, and an instrument's data.
size_t s3m_pattern_offset(const S3mSong& song, size_t pattern);       // pattern 0..
size_t s3m_instrument_offset(const S3mSong& song, size_t instrument); // instrument 1..
size_t s3m_sample_data_offset(const S3mSong& song, size_t instrument);
