// A wide S3M for the memory-placement tests and the render benchmarks: many channels
// striking many distinct samples in turn (so a player that pages samples in and out of
// the EMS frame has to switch pages on nearly every tick), a long sample of two 64 KiB
// halves whose loop crosses between them, looped and one-shot samples. Sizes are
// parameters, so a test takes a small one and the benchmark one of about 500 KB.
// Deterministic: the same arguments always give the same bytes.
#pragma once

#include <cstdint>

#include "support/s3m_builder.h"

struct WideSongShape {
    uint8_t channels = 16;        // 2..16; the last one rings the long sample
    uint8_t samples = 25;         // 2..99; the last one is the long one
    uint32_t sample_bytes = 16384; // each short sample
    uint32_t long_bytes = 90000;   // the last sample, over 64 KiB to use both halves
    uint8_t patterns = 8;
    uint8_t passes = 2;           // times the order list runs through the patterns
};

S3mSong wide_song(const WideSongShape& shape);
