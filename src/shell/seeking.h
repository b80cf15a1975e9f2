// Seeking through a playing song: the jump to a typed position and the arrow keys that
// step position by position, built for a held-down key whose repeats are taken in
// batches while the ring keeps filling. Every seek restarts the fill at the first row
// of the target position and the DMA at buffer 0. Called by the main loop's key table.
#pragma once

#include <cstdint>

#include "ui/keyboard.h"

constexpr uint32_t FIRST_STEP_TICKS = 11;  // about 0.6 s before the first batch
constexpr uint32_t REPEAT_TICKS = 3;       // about 0.16 s between later batches
constexpr uint16_t KEY_FAST_FORWARD = KEY_GREATER;
constexpr uint16_t KEY_REWIND = KEY_LESS;

// The arrow commands; only while the song (not a single sample) plays, paused or not.
void fast_forward();
void rewind();
