// The Tandy DAC at its base port: +0 control, +1 data level, +2 divisor low,
// +3 divisor high (bits 0-4) and volume (bits 5-7). While DMA is enabled and channel 1
// runs it takes one byte every divisor / 3,579,545 s; otherwise it holds its level.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/machine.h"

constexpr uint16_t TANDY_DAC_BASE_PORT = 0x00C4;

uint8_t tandy_dac_port_in(uint16_t port);
void tandy_dac_port_out(uint16_t port, uint8_t value);

// Consume the bytes due up to `now`, handing them to the audio sink, and raise IRQ 7
// at terminal count when the DAC's interrupt is enabled.
void tandy_dac_catch_up(ClockCycles now);

void tandy_dac_reset(const MachineConfig& config);

// For tests and the audio sink.
uint8_t tandy_dac_level();
uint16_t tandy_dac_divisor();
uint8_t tandy_dac_volume();
