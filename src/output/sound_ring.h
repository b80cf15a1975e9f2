// The sound buffer ring and the fill state machine that keeps it full: one continuous
// stream of DAC bytes, buffer after buffer, made of the song (mixed tick by tick and
// converted a piece at a time) or one sample played alone, started with the DAC brought
// to the mid level, then a ramp back to the mid level and one silent buffer
// that marks the end. Each song buffer also records where in the song it begins. The
// player's transport calls fill_sound_buffer for every buffer the DMA has left; the
// headless render calls it for a WAV file; the status screen reads the snapshots.
#pragma once

#include <array>
#include <cstdint>

#include "engine/song_state.h"
#include "output/dac_driver.h"
#include "platform/analog_model.h"

// --- The ring -----------------------------------------------------------------------

constexpr uint8_t MID_LEVEL = DAC_MID_LEVEL;  // the DAC byte of zero signal
// A ramp moves one level per run of this many bytes: the runs the DAC's analog stage
// knows a ramp to rest by, so the value has its home there.
constexpr uint8_t RAMP_RUN_BYTES = ANALOG_RAMP_RUN;
static_assert(RAMP_RUN_BYTES == ANALOG_RAMP_RUN);  // it fits the byte

// State words fill_sound_buffer answers.
constexpr int16_t BUFFER_OUTPUT = 0;  // sound, a ramp, or mid level while a ramp ends
constexpr int16_t BUFFER_FINAL = 1;   // all mid level; the song or sample ended before it
constexpr int16_t BUFFER_EMPTY = -1;  // nothing written: it lies after the final one

// Where the song stood when a buffer's filling began.
struct BufferSnapshot {
    uint16_t order;      // song_state.current_order
    uint16_t pattern;    // order_list[song_state.current_order]
    uint8_t row;         // song_state.current_row
    uint8_t bpm;         // song_state.current_bpm
    uint16_t ticks;      // song_state.current_ticks
    uint8_t global_volume;
    uint8_t spare;
};
static_assert(sizeof(BufferSnapshot) == 10);

// Written for song buffers only.
extern std::array<BufferSnapshot, SOUND_BUFFER_COUNT> buffer_snapshots;

// --- The state machine --------------------------------------------------------------

enum FillState : uint8_t { FILL_START, FILL_PLAY, FILL_RAMP, FILL_SILENCE, FILL_DONE };
constexpr uint8_t FILL_STATE_COUNT = 5;

// A handler fills (some of) the buffer and answers its state word; one that changes
// the state may hand the rest of the buffer on to the next state's handler.
struct FillOutput;
using FillHandler = int16_t (*)(FillOutput& out);
using FillHandlerTable = std::array<FillHandler, FILL_STATE_COUNT>;

// The song's handlers, and the table that fill_sound_buffer runs: the song's or the
// single sample's (the tests set a state of their own through these).
extern const FillHandlerTable song_handlers;
extern const FillHandlerTable* fill_handlers;
extern FillState fill_state;

extern uint8_t ramp_level_out;  // the level the next ramp starts from

// The reset flags of fill_sound_buffer, and its sample number that means the song.
constexpr uint16_t FILL_GO_ON = 0;  // the next buffer of what plays
constexpr uint16_t FILL_RESET = 1;  // start over
constexpr uint16_t FILL_SONG = 0;

// Fills buffer `buffer` (0..31) and answers its state word. A reset flag starts over:
// the song from order `start_order` when `sample` is FILL_SONG, else that sample alone
// (by its low 8 bits). With FILL_GO_ON `sample` and `start_order` are not used. The
// ring must exist (dac_init, or the headless render's block).
int16_t fill_sound_buffer(uint16_t buffer, uint16_t reset, uint16_t sample, uint16_t start_order);

// Makes the fill go on from the start of buffer `buffer` as it stood when that buffer
// was last filled, song_state included, so that a change made to song_state before the
// buffer is filled again (with reset flag 0) is heard from that buffer on. For the
// song only: one sample playing alone is not taken back.
void fill_again_from(uint16_t buffer);

// False while no buffer will be filled again (a render from start to end): the fill
// then keeps no buffer starts, whose copies would touch a quarter megabyte for nothing.
// The reset sets it.
extern bool fill_keeps_starts;

// Program start: nothing to play (FILL_DONE over the song handlers), no snapshots.
void sound_ring_reset();
