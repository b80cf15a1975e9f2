// The S3M reader: checks the header, maps the S3M channel settings onto internal
// pattern columns, unpacks the packed patterns into PatternCells with translated notes
// and effects, and turns the samples (8 or 16 bit, mono or stereo, signed or unsigned)
// into signed 8-bit data in the pool or EMS. load_module (loader.cpp) calls s3m_load
// once it has recognised an S3M file.
#pragma once

#include <array>
#include <cstdint>

#include "module/module.h"

class HostFile;

constexpr uint16_t S3M_FILE_CHANNELS = 32;
constexpr uint16_t S3M_MAX_INSTRUMENTS = 99;
constexpr uint16_t S3M_MAX_PATTERNS = 100;
constexpr uint8_t S3M_NOT_PLAYED = 0xFF; // channel_setting / channel_slot of an unplayed channel

// S3M note bytes that are not pitches.
constexpr uint8_t S3M_KEY_OFF_NOTE = 0xFE;
constexpr uint8_t S3M_EMPTY_NOTE = 0xFF;

// The fixed header: title, type, counts, flags, song values and channel settings.
constexpr uint16_t S3M_FIXED_HEADER_BYTES = 96;

// Working values of one load.
struct S3mLoad {
    uint8_t sample_format;                                // 0 signed, 1 unsigned sample data
    std::array<uint8_t, S3M_FILE_CHANNELS> channel_slot; // internal column or S3M_NOT_PLAYED
    std::array<uint16_t, S3M_MAX_INSTRUMENTS> instrument_pointers;
    std::array<uint16_t, S3M_MAX_PATTERNS> pattern_pointers;
};

// The fixed header, of which `bytes` came from the file (at least the speed byte at
// offset 49), into the module model (song values, counts, channel layout) and `load`
// (sample format, channel columns). Answers 0, or -1 with the refusal in `message`:
// the first value that is out of range, or a read failure when the channel settings
// are past the bytes the file had.
int decode_s3m_header(const uint8_t* header, std::size_t bytes, S3mLoad& load,
                      const char*& message);

// Reads the open S3M file into the module model. Answers 0, -1 with the failure's text
// in `message`, or LOAD_MEMORY_BROKEN; the file is closed either way and a failed load
// frees all it took.
int s3m_load(HostFile& file, const char*& message);

// 0xFF gives 0 (no note), 0xFE KEY_OFF, other bytes the period of octave (high nibble)
// and note (low nibble). A nibble past the table (octave 14, 15 or note 12..15) names
// no pitch and also gives 0.
uint16_t s3m_note_period(uint8_t note);
