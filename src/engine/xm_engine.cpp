// The XM engine's row reader, tick step and the sound of a channel: notes through the
// instrument's note map to a sample record, XM periods (linear or Amiga) to the mixer's
// step, volume x envelope x fade-out to the mixer's volume (engine/xm_engine.h).
//
// Where FastTracker 2 plays differently from the MOD and S3M engine, it is followed:
// nothing slides on a row's first tick; an instrument number alone resets the volume
// and the envelopes without restarting the sample; a note-off on an instrument without
// a volume envelope silences it at once.
#include "engine/xm_engine.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/song_state.h"
#include "module/instrument.h"
#include "settings/sample_rate.h"

namespace {

constexpr int32_t LINEAR_PERIOD_TOP = 7680;   // 10 octaves x 12 notes x 64
constexpr int32_t LINEAR_MIDDLE_C = 4608;     // C-4's period: 8363 Hz
constexpr int32_t AMIGA_MIDDLE_C = 1712;      // FastTracker's Amiga periods are 4 x ProTracker's
constexpr int32_t PERIOD_LOWEST = 1;
constexpr int32_t PERIOD_HIGHEST = 32000;
constexpr double MIDDLE_C_HZ = 8363.0;
constexpr uint8_t MAX_VOLUME = 64;

void restart_envelopes(XmVoice& v) {
    v.volume_envelope_tick = 0;
    v.panning_envelope_tick = 0;
    v.fadeout_level = FADEOUT_FULL;
    v.key_down = 1;
    v.auto_vibrato = AutoVibrato{0, 0};
}

// The envelope's value for this tick, and its step to the next.
uint8_t run_envelopes(XmVoice& v, const Instrument& in) {
    const bool key_down = v.key_down != 0;
    if (envelope_on(in.panning_envelope))
        v.panning_envelope_tick = envelope_advance(in.panning_envelope, v.panning_envelope_tick, key_down);
    if (!envelope_on(in.volume_envelope)) return ENVELOPE_FULL;
    const uint8_t value = envelope_value(in.volume_envelope, v.volume_envelope_tick);
    v.volume_envelope_tick = envelope_advance(in.volume_envelope, v.volume_envelope_tick, key_down);
    return value;
}

// Steps already worked out, by what they were worked out from: the chain of
// floating-point steps costs more than the rest of a channel's tick, and a song asks
// again and again for the few periods of its notes and their vibratos. Direct-mapped
// by period; keyed by every input, so nothing clears it.
struct StepMemo {
    int32_t period = -1;
    uint16_t divisor = 0;
    uint8_t halvings = 0;
    uint8_t linear = 0;
    uint32_t step = 0;
};
std::array<StepMemo, 1024> step_memos;

uint32_t step_of_period(int32_t period, uint8_t halvings) {
    StepMemo& memo = step_memos[uint32_t(period + 37 * halvings) % step_memos.size()];
    if (memo.period == period && memo.divisor == dac_divisor && memo.halvings == halvings &&
        memo.linear == linear_frequencies)
        return memo.step;
    const double hz = xm_period_hz(period) / double(1u << halvings);
    const double step = hz * 65536.0 * dac_divisor / DAC_CLOCK_HZ;
    memo = StepMemo{period, dac_divisor, halvings, linear_frequencies, uint32_t(std::min(step + 0.5, 4294967295.0))};
    return memo.step;
}

// The channel's step and mixer volume for the tick about to be mixed.
void sound_channel(ChannelState& ch) {
    XmVoice& v = ch.xm;
    if (v.sample_record == 0) {
        ch.out_volume = 0;
        return;
    }
    const Instrument& in = instruments[v.instrument];
    const uint8_t envelope = run_envelopes(v, in);
    if (!v.key_down) v.fadeout_level = fadeout_step(v.fadeout_level, in.fadeout);
    const int32_t volume = std::clamp<int32_t>(v.volume + v.volume_offset, 0, MAX_VOLUME);
    const uint64_t scaled = uint64_t(volume) * envelope * v.fadeout_level;
    ch.volume = v.volume;
    ch.out_volume = uint8_t(scaled / (uint64_t(ENVELOPE_FULL) * FADEOUT_FULL));
    const int32_t period =
        xm_slide_period(v.period, v.pitch_offset + auto_vibrato_tick(v.auto_vibrato, in, v.key_down != 0));
    set_channel_step(ch, step_of_period(period, sample_pitch[v.sample_record].halvings));
}

// 9xx on a row with a note: from 256 x xx points on (halved samples count halves); at or
// past the end the note stops.
void apply_sample_offset(ChannelState& ch) {
    XmVoice& v = ch.xm;
    if (v.cell_param != 0) v.offset_memory = v.cell_param;
    const uint32_t bytes = (uint32_t(v.offset_memory) << 8) >> sample_pitch[v.sample_record].halvings;
    if (bytes < 2u * ch.sample->length) {
        set_channel_position(ch, bytes);
    } else {
        ch.ended = 1;
        ch.ramp_level = 0;
    }
}

void strike(ChannelState& ch, uint8_t note, uint16_t record) {
    XmVoice& v = ch.xm;
    v.sample_record = record;
    v.note = note;
    v.finetune = sample_pitch[record].finetune;
    v.period = v.target_period = xm_note_period(int16_t(note - 1 + sample_pitch[record].relative_note), v.finetune);
    ch.sample = &playable_sample(record);
    ch.c4spd = ch.sample->c4spd;
    ch.period = note_periods[note - 1];
    ch.ended = 0;
    set_channel_position(ch, 0);
    if (v.vibrato_wave < 4) v.vibrato_position = 0;
    if (v.tremolo_wave < 4) v.tremolo_position = 0;
    v.retrigger_count = 0;
    v.tremor_count = 0;
    restart_envelopes(v);
    if (v.cell_effect == 9) apply_sample_offset(ch);
}

// A note whose instrument maps it to no sample (or to one left out) is silent.
void silence(ChannelState& ch) {
    ch.xm.sample_record = 0;
    ch.ended = 1;
    ch.ramp_level = 0;
    ch.out_volume = 0;
}

}  // namespace

int32_t xm_note_period(int16_t note, int8_t finetune) {
    if (linear_frequencies) return LINEAR_PERIOD_TOP - note * 64 - finetune / 2;
    const double semitones = (note - 48) + finetune / 128.0;
    return int32_t(std::lround(AMIGA_MIDDLE_C * std::exp2(-semitones / 12.0)));
}

double xm_period_hz(int32_t period) {
    if (linear_frequencies) return MIDDLE_C_HZ * std::exp2(double(LINEAR_MIDDLE_C - period) / 768.0);
    return MIDDLE_C_HZ * AMIGA_MIDDLE_C / double(period);
}

int32_t xm_slide_period(int32_t period, int32_t delta) {
    return std::clamp<int32_t>(period + delta, PERIOD_LOWEST, PERIOD_HIGHEST);
}

void xm_take_note(ChannelState& ch, uint8_t note, uint8_t instrument, bool portamento) {
    XmVoice& v = ch.xm;
    if (instrument != 0) v.instrument = instrument <= instrument_count ? instrument : 0;
    if (note != 0 && note <= XM_NOTES) {
        if (portamento && v.sample_record != 0 && !ch.ended) {
            // A tone portamento slides to the note in the sample already playing.
            v.target_period = xm_note_period(int16_t(note - 1 + sample_pitch[v.sample_record].relative_note), v.finetune);
        } else {
            const uint16_t record = v.instrument != 0 ? instruments[v.instrument].note_sample[note - 1] : 0;
            if (record == 0 || !sample_is_loaded(record)) return silence(ch);
            strike(ch, note, record);
        }
    }
    if (instrument != 0 && v.sample_record != 0) {
        v.volume = sample_table[v.sample_record].volume;
        restart_envelopes(v);
    }
}

void xm_key_off(ChannelState& ch) {
    XmVoice& v = ch.xm;
    v.key_down = 0;
    if (!envelope_on(instruments[v.instrument].volume_envelope)) v.volume = 0;
}

void xm_read_channel(ChannelState& ch, const PatternCell& c) {
    XmVoice& v = ch.xm;
    v.pitch_offset = 0;
    v.volume_offset = 0;
    v.cell_effect = c.command;
    v.cell_param = c.param;
    v.cell_volume = c.volume;
    const uint8_t note = xm_note_of_period(c.period);
    // EDx holds the whole cell back to tick x.
    v.delayed = c.command == 14 && (c.param >> 4) == 0xD && (c.param & 15) != 0;
    if (v.delayed) {
        v.delayed_note = note;
        v.delayed_instrument = c.sample;
    } else {
        const bool portamento = c.command == 3 || c.command == 5 || c.volume >= 0xF0;
        if (note == XM_KEY_OFF_NOTE) {
            if (c.sample != 0 && v.sample_record != 0) v.volume = sample_table[v.sample_record].volume;
            xm_key_off(ch);
        } else {
            xm_take_note(ch, note, c.sample, portamento);
        }
        xm_row_volume_column(ch, c.volume);
    }
    xm_row_effect(ch, c.command, c.param);
    sound_channel(ch);
}

void xm_run_tick() {
    if (song_state.tick_countdown <= 1) return;  // the next tick reads a row, which sounds it
    song_state.tick_in_row = uint8_t(song_state.tick_in_row + 1);
    if (song_state.tick_in_row >= song_state.current_ticks) song_state.tick_in_row = 0;  // a pattern delay's repeat
    const uint16_t count = channel_count < MAX_CHANNELS ? channel_count : MAX_CHANNELS;
    for (uint16_t k = 0; k < count; ++k) {
        ChannelState& ch = song_state.channels[k];
        ch.xm.pitch_offset = 0;
        ch.xm.volume_offset = 0;
        if (song_state.tick_in_row != 0) {
            xm_tick_volume_column(ch);
            xm_tick_effect(ch, song_state.tick_in_row);
        }
        sound_channel(ch);
    }
}
