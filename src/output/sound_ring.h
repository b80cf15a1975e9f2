// The sound buffer ring and the fill state machine that keeps it full: one continuous
// stream of DAC bytes, buffer after buffer, made of a ramp from the level the DAC holds
// to the mid level, then the song (mixed tick by tick and converted a piece at a time)
// or one sample played alone, then a ramp back to the mid level and one silent buffer
// that marks the end. Each song buffer also records where in the song it begins. The
// main loop and seeking call fill_sound_buffer for every buffer the DMA has left; the
// headless render calls it for a WAV file; the status screen reads the snapshots.
#pragma once

#include <array>
#include <cstdint>

#include "module/module.h"
#include "output/dac_driver.h"

// --- The ring -----------------------------------------------------------------------

constexpr uint16_t SOUND_BUFFER_BYTES = SOUND_BUFFER_PARAGRAPHS * 16u;
constexpr uint8_t MID_LEVEL = DAC_MID_LEVEL;  // the DAC byte of zero signal
constexpr uint8_t RAMP_RUN_BYTES = 16;         // a ramp moves one level per run

// The layout of the DMA block: buffer i at byte 2048 x i, at sound_buffer_segments[i].
using SoundBuffer = std::array<uint8_t, SOUND_BUFFER_BYTES>;
using SoundBufferRing = std::array<SoundBuffer, SOUND_BUFFER_COUNT>;
static_assert(sizeof(SoundBufferRing) == 65536);

// State words fill_sound_buffer answers.
constexpr int16_t BUFFER_OUTPUT = 0;  // sound, a ramp, or mid level while a ramp ends
constexpr int16_t BUFFER_FINAL = 1;   // all mid level; the song or sample ended before it
constexpr int16_t BUFFER_EMPTY = -1;  // nothing written: it lies after the final one

// Where the song stood when a buffer's filling began.
struct BufferSnapshot {
    uint16_t order;      // current_order
    uint16_t pattern;    // order_list[current_order]
    uint8_t row;         // current_row
    uint8_t bpm;         // current_bpm
    uint16_t ticks;      // current_ticks
    uint8_t global_volume;
    uint8_t spare;
};
static_assert(sizeof(BufferSnapshot) == 10);

// Written for song buffers only.
extern std::array<BufferSnapshot, SOUND_BUFFER_COUNT> buffer_snapshots;

// --- The state machine --------------------------------------------------------------

enum FillState : uint8_t { FILL_START, FILL_PLAY, FILL_RAMP, FILL_SILENCE, FILL_DONE };
constexpr uint8_t FILL_STATE_COUNT = 5;

// The part of one sound buffer that a handler fills: from `offset` to its end.
struct FillOutput {
    uint16_t buffer;   // 0..31
    uint16_t segment;  // the buffer's segment
    uint16_t offset;   // next byte to write
    uint16_t bytes_left() const { return uint16_t(SOUND_BUFFER_BYTES - offset); }
};

// A handler fills (some of) the buffer and answers its state word; one that changes
// the state may hand the rest of the buffer on to the next state's handler.
using FillHandler = int16_t (*)(FillOutput& out);
using FillHandlerTable = std::array<FillHandler, FILL_STATE_COUNT>;

extern const FillHandlerTable song_handlers;
extern const FillHandlerTable sample_handlers;

extern FillState fill_state;
extern const FillHandlerTable* fill_handlers;

// What the last reset asked for: the sample number (low 8 bits) and the start order.
extern uint8_t fill_sample_number;
extern uint16_t fill_start_order;

// Song conversion: frames of the current tick not yet converted, and the MixBuffer
// frame at which conversion goes on.
extern uint32_t tick_frames_left;
extern uint16_t mix_read_pos;

extern uint8_t ramp_level_out;  // the level the next ramp starts from

// Single-sample play.
extern const SampleInfo* solo_sample;
extern uint32_t solo_step;      // 16.16 sample words per output byte
extern uint32_t solo_position;  // word index (high 16 bits) and fraction
extern uint16_t solo_segment;   // data of the current half (conventional); the frame (EMS)
extern uint8_t solo_high_half;  // 0 or 1

// Fills buffer `buffer` (0..31) and answers its state word. A reset flag of 1 starts
// over: the song from order `start_order` when `sample` is 0, else that sample alone
// (by its low 8 bits). With any other reset flag `sample` and `start_order` are not
// used. The ring must exist (dac_init, or the headless render's block).
int16_t fill_sound_buffer(uint16_t buffer, uint16_t reset, uint16_t sample, uint16_t start_order);

// The handlers.
int16_t start_song(FillOutput& out);
int16_t continue_song(FillOutput& out);
int16_t ramp_to_mid(FillOutput& out);
int16_t write_silence(FillOutput& out);
int16_t report_done(FillOutput& out);
int16_t start_sample(FillOutput& out);
int16_t continue_sample(FillOutput& out);

// Program start: nothing to play (FILL_DONE over the song handlers), no snapshots.
void sound_ring_reset();
