// The sequencer's one call into the mixer. It is declared on the engine's side so that
// the engine needs none of the output layer's headers; the mixer defines it.
#pragma once

#include <cstdint>

// Mixes the first piece of a tick of `frames` frames for every playing channel into
// MixBuffer. Answers true when the tick is longer than one piece: the fill then mixes
// the rest, piece by piece.
bool mix_first_piece(uint32_t frames);
