// The effects of the MOD and S3M command sets: effect_table with the row-start handler
// of each of the 29 internal commands, the per-tick and row-end routines those
// handlers install in the channel records, and extended_table and special_table with
// the sub-commands of MOD Exy and S3M Sxy (extended.cpp). The sequencer's read_row
// calls the row-start handlers and the row-end routines, play_tick the per-tick ones.
#pragma once

#include <array>
#include <cstdint>

#include "engine/channel.h"
#include "module/module.h"

// --- Dispatch tables ----------------------------------------------------------------

// Row-start handler: runs once when the row is read, after the cell's note, sample and
// volume have been taken.
using RowStartHandler = void (*)(ChannelState& ch, const PatternCell& cell);
// Sub-command handler of Exy and Sxy, given y.
using SubCommandHandler = void (*)(uint8_t y, ChannelState& ch, const PatternCell& cell);

extern const std::array<RowStartHandler, EFFECT_COUNT> effect_table;
extern const std::array<SubCommandHandler, 16> extended_table;
extern const std::array<SubCommandHandler, 16> special_table;

// Commands the row reader and the row-end routines name.
constexpr uint8_t CMD_TONE_PORTA = 3;
constexpr uint8_t CMD_VIBRATO = 4;
constexpr uint8_t CMD_TONE_PORTA_SLIDE = 5;
constexpr uint8_t CMD_VIBRATO_SLIDE = 6;
constexpr uint8_t CMD_TREMOLO = 7;
constexpr uint8_t CMD_S3M_TREMOR = 20;
constexpr uint8_t CMD_S3M_VIBRATO_SLIDE = 22;
constexpr uint8_t CMD_S3M_TONE_PORTA_SLIDE = 23;
constexpr uint8_t CMD_FINE_VIBRATO = 26;

// Whether `command` slides toward its cell's period instead of striking the note.
constexpr bool is_tone_portamento(uint8_t command) {
    return command == CMD_TONE_PORTA || command == CMD_TONE_PORTA_SLIDE ||
           command == CMD_S3M_TONE_PORTA_SLIDE;
}

// --- Per-tick routines --------------------------------------------------------------

void tick_arpeggio(ChannelState& ch);
void tick_portamento(ChannelState& ch);
void tick_tone_porta(ChannelState& ch);
void tick_vibrato(ChannelState& ch);
void tick_tremolo(ChannelState& ch);
void tick_volume_slide(ChannelState& ch);
void tick_tone_porta_slide(ChannelState& ch);
void tick_vibrato_slide(ChannelState& ch);
void tick_tremor(ChannelState& ch);
void tick_retrigger_volume(ChannelState& ch);
void tick_retrigger(ChannelState& ch);
void tick_note_cut(ChannelState& ch);
void tick_note_delay(ChannelState& ch);

// --- Row-end routines ---------------------------------------------------------------

void end_arpeggio(ChannelState& ch, const PatternCell& cell);
void end_tone_porta(ChannelState& ch, const PatternCell& cell);
void end_vibrato(ChannelState& ch, const PatternCell& cell);
void end_tremolo(ChannelState& ch, const PatternCell& cell);

// --- Shared by the handlers ---------------------------------------------------------

// `period` moved by `delta`, limited to PERIOD_MIN..PERIOD_MAX; the period is taken as
// a signed 16-bit number, so a sum of 0 or below becomes 1.
uint16_t slide_period(uint16_t period, int32_t delta);
// `volume` moved by `delta`, limited to 0..64.
uint8_t slide_volume(uint8_t volume, int32_t delta);
// The step for sounding period `period` at the channel's C4SPD.
void recompute_step(ChannelState& ch, uint16_t period);
// The sample starts again from its first byte; `ended` is left alone.
void restart_sample(ChannelState& ch);
