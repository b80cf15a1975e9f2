// The song's clock for the time line: measured once per load (only while the panels are
// shown), by running the sequencer over the song without mixing, as the song-length
// measure does: the time at which each order position is first reached and the total.
#pragma once

#include <array>
#include <cstdint>

#include "module/module.h"

constexpr uint32_t ORDER_NOT_REACHED = 0xFFFFFFFF;
// A song still playing after this long is taken as endless.
constexpr uint32_t SONG_CLOCK_LIMIT_MS = 60u * 60u * 1000u;

extern std::array<uint32_t, MAX_ORDERS> order_start_ms;
extern uint32_t song_total_ms;
extern bool song_ends;      // false: the song did not end within the limit
extern bool song_measured;  // the values above are the loaded song's
extern bool song_loops;     // with looping on the song plays on past its end

// Measures the loaded song at the sampling rate now set; the running values, looping
// setting and divisor are given back, the sequencer is left as at the song's end.
void measure_song_clock();

// Nothing measured.
void song_clock_reset();
