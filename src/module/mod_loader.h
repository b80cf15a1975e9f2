// The MOD reader: channel count from the signature at offset 1080 (or the old
// 15-sample layout), notes into pattern cells, sample headers into records and sample
// data into the pool or EMS. Called by load_module (loader.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "module/module.h"

class HostFile;

constexpr uint16_t FLT8_PATTERN_BYTES = 2048;
// The fixed header: title, 31 sample headers, song length, restart, orders, signature.
constexpr uint16_t MOD_FIXED_HEADER_BYTES = 1084;

struct ModSignature {
    char text[4];
    uint16_t channels;
};

// Compared in this order; no match means 15 sample headers and 4 channels.
constexpr std::array<ModSignature, 11> mod_signatures{{
    {{'M', '.', 'K', '.'}, 4}, // may hold 8 channels, see the size test
    {{'M', '!', 'K', '!'}, 4},
    {{'F', 'L', 'T', '4'}, 4},
    {{'4', 'C', 'H', 'N'}, 4},
    {{'6', 'C', 'H', 'N'}, 6},
    {{'F', 'L', 'T', '8'}, 8}, // pattern pairs, halved order numbers
    {{'8', 'C', 'H', 'N'}, 8},
    {{'O', 'C', 'T', 'A'}, 8},
    {{'C', 'D', '8', '1'}, 8},
    {{'1', '6', 'C', 'H'}, 16},
    {{'3', '2', 'C', 'H'}, 32},
}};

// What the four bytes at the signature offset say about the file.
struct ModLayout {
    uint16_t samples;  // 31, or 15 for the old layout
    uint16_t channels; // pattern columns played
    bool flt8;         // pattern pairs, halved order numbers
    bool mk;           // "M.K.": may hold 8 channels, see the size test
};

ModLayout mod_layout(const uint8_t* signature);

// The fixed header (MOD_FIXED_HEADER_BYTES from offset 0), of the layout its signature gives,
// into the module model: the sample count, the song defaults, song length, restart,
// the orders and pattern count, and the sample records as their headers give them.
// Answers 0, or -1 with the song length's refusal in `message`.
int decode_mod_header(const uint8_t* header, const ModLayout& layout, const char*& message);

// One 30-byte sample header into `record`: length, finetune as c4spd, volume, loop.
void decode_mod_sample_header(const uint8_t* header, SampleInfo& record);

// Reads the open file into the module model. Answers 0, -1 with the failure's text in
// `message` and every block it took given back, or LOAD_MEMORY_BROKEN. The file is
// closed in every case.
int mod_load(HostFile& file, const char*& message);

// `count` 4-byte MOD notes at `source` into 6-byte pattern cells at `destination`.
void convert_mod_cells(uint8_t* destination, const uint8_t* source, uint16_t count);

// One FLT8 pattern (two 4-channel patterns one after the other) into 64 rows of
// 8 channels, in place.
void unweave_flt8_pattern(uint8_t* buffer);
