// The sampling rate and DAC divisor globals.
#include "settings/sample_rate.h"

// Rate and divisor are set as a pair: set_sample_rate derives the divisor, while a restore copies
// back both saved values without computing anew.
uint16_t sample_rate = PROGRAM_START_RATE;
uint16_t dac_divisor = divisor_for_rate(PROGRAM_START_RATE);

void set_sample_rate(uint16_t rate) {
    sample_rate = rate;
    dac_divisor = divisor_for_rate(rate);
}

SavedSampleRate save_sample_rate() { return {sample_rate, dac_divisor}; }

void restore_sample_rate(const SavedSampleRate& saved) {
    sample_rate = saved.rate;
    dac_divisor = saved.divisor;
}

void dac_rate_reset() { set_sample_rate(PROGRAM_START_RATE); }
