// The sampling rate in force and the DAC clock divisor that gives it. The DAC driver
// programs them; the pitch model and the sequencer read them. The builds' default
// rates (the user's start values) are in the build profile.
#pragma once

#include <cstdint>

constexpr uint32_t DAC_CLOCK_HZ = 3579545;

// The rate in force from program start until start-up programs the build's own.
constexpr uint16_t PROGRAM_START_RATE = 10000;

extern uint16_t sample_rate;  // Hz, as the user chose it
extern uint16_t dac_divisor;  // the DAC plays DAC_CLOCK_HZ / dac_divisor samples a second

// DAC_CLOCK_HZ / rate, rounded to the nearest with an exact half rounding down. `rate`
// must not be 0.
constexpr uint16_t divisor_for_rate(uint16_t rate) {
    uint32_t quotient = DAC_CLOCK_HZ / rate;
    return uint16_t(DAC_CLOCK_HZ % rate > rate / 2u ? quotient + 1 : quotient);
}

static_assert(divisor_for_rate(10000) == 358 && divisor_for_rate(22000) == 163);

// Sets `rate` (not 0) in force with its divisor.
void set_sample_rate(uint16_t rate);

// The rate and divisor in force, kept by whoever changes them for a while and must put
// them back.
struct SavedSampleRate {
    uint16_t rate;
    uint16_t divisor;
};
SavedSampleRate save_sample_rate();
void restore_sample_rate(const SavedSampleRate& saved);

// Program start: PROGRAM_START_RATE and its divisor.
void dac_rate_reset();
