// The sampling rate and DAC divisor globals.
#include "settings/sample_rate.h"

uint16_t sample_rate = PROGRAM_START_RATE;
uint16_t dac_divisor = divisor_for_rate(PROGRAM_START_RATE);

void dac_rate_reset() {
    sample_rate = PROGRAM_START_RATE;
    dac_divisor = divisor_for_rate(sample_rate);
}
