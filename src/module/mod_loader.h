// The MOD reader: channel count from the signature at offset 1080 (or the old
// 15-sample layout), notes into pattern cells, sample headers into records and sample
// data into the pool or EMS. Called by load_module (loader.cpp).
#pragma once

#include <array>
#include <cstdint>

class HostFile;

constexpr uint16_t FLT8_PATTERN_BYTES = 2048;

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

// Reads the open file into the module model. Answers 0, or -1 with the failure's text
// in `message` and every block it took given back. The file is closed in every case.
int mod_load(HostFile& file, const char*& message);

// `count` 4-byte MOD notes at `source` into 6-byte pattern cells at `destination`.
void convert_mod_cells(uint8_t* destination, const uint8_t* source, uint16_t count);

// One FLT8 pattern (two 4-channel patterns one after the other) into 64 rows of
// 8 channels, in place.
void unweave_flt8_pattern(uint8_t* buffer);
