// The pitch model: period and C4SPD to the mixer's 16.16 resampling step, the
// arpeggio's shifted step, the nearest note of a period, and the modulation
// waveforms that vibrato and tremolo read. Used by the sequencer, the effects, the
// single-sample player and the data dump.
#pragma once

#include <array>
#include <cstdint>

constexpr uint16_t PERIOD_MIN = 1;
constexpr uint16_t PERIOD_MAX = 27392;
constexpr uint16_t REFERENCE_C4SPD = 8363;
constexpr uint16_t MIDDLE_C_PERIOD = 1712;

// Rounded division: to the nearest integer, an exact half rounding down.
constexpr uint64_t divide_nearest(uint64_t dividend, uint64_t divisor) {
    uint64_t quotient = dividend / divisor;
    return dividend % divisor > divisor / 2 ? quotient + 1 : quotient;
}

// 16.16 step (sample bytes per output frame) for `period` (>= 1) and `c4spd`, at
// the DAC divisor now programmed (`dac_divisor`).
uint32_t compute_step(uint16_t period, uint16_t c4spd);

// The step for `period` raised `semitones` (0..15) in pitch.
uint32_t compute_arpeggio_step(uint16_t period, uint8_t semitones, uint16_t c4spd);

struct NotePeriod {
    uint16_t period;  // the entry of note_periods
    uint16_t index;   // octave * 12 + semitone
};

// Entry of note_periods nearest to `period`; on a tie the larger period.
NotePeriod nearest_note_period(uint16_t period);

// 65536 * 2^(-n/12), entry 0 held as 65535.
inline constexpr std::array<uint16_t, 16> semitone_factors{
    65535, 61858, 58386, 55109, 52016, 49097, 46341, 43740,
    41285, 38968, 36781, 34716, 32768, 30929, 29193, 27554};

// Magnitudes for positions 0..32 of a 64-step cycle; 33..63 mirror 31..1, negated.
constexpr uint16_t WAVE_ENTRIES = 33;
using Waveform = std::array<uint16_t, WAVE_ENTRIES>;

inline constexpr Waveform wave_sine{0,     6424,  12785, 19024, 25080, 30893, 36410, 41576, 46341,
                             50660, 54491, 57798, 60547, 62714, 64277, 65220, 65535, 65220,
                             64277, 62714, 60547, 57798, 54491, 50660, 46341, 41576, 36410,
                             30893, 25080, 19024, 12785, 6424,  0};

inline constexpr Waveform wave_ramp = [] {
    Waveform w{};
    for (uint16_t p = 0; p < WAVE_ENTRIES; ++p) w[p] = uint16_t(65536u - 2048u * p);
    w[0] = 65535;
    return w;
}();

inline constexpr Waveform wave_square = [] {
    Waveform w{};
    w.fill(65535);
    return w;
}();

static_assert(wave_ramp[1] == 63488 && wave_ramp[31] == 2048 && wave_ramp[32] == 0);

// Signed modulation offset of `wave` at `pos` (0..63) scaled to `depth`.
int32_t wave_offset(const Waveform& wave, uint16_t pos, uint16_t depth);
