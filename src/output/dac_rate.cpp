// The sampling rate and DAC divisor globals.
#include "output/dac_rate.h"

uint16_t sample_rate = 10000;
uint16_t dac_divisor = divisor_for_rate(10000);

void dac_rate_reset() {
    sample_rate = 10000;
    dac_divisor = divisor_for_rate(sample_rate);
}
