// The Tandy DAC at its base port: +0 control, +1 data level, +2 divisor low,
// +3 divisor high (bits 0-4) and volume (bits 5-7). While DMA is enabled and channel 1
// runs it takes one byte every divisor / 3,579,545 s; otherwise it holds its level.
// Port dispatch calls the port routines, machine_sync the catch-up.
//
// Control register (+0), as this DAC defines it; every bit reads back as written:
//   bits 0-1  mode: 0 idle, anything else converts (one sample per divisor cycles)
//   bit 2     DMA requests: samples come from DMA channel 1 while it runs
//   bit 3     terminal-count interrupt: IRQ 7 when the DMA reaches terminal count;
//             clearing the bit withdraws a pending interrupt (the acknowledge)
//   bits 4-7  no effect
// A divisor of 0 stops the sample clock: the DAC converts nothing until it is set.
// The output stage takes the level and volume written in one port group (between cli
// and sti) as one change, so no in-between state of a group is heard.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/machine.h"

constexpr uint16_t TANDY_DAC_BASE_PORT = 0x00C4;
constexpr int TANDY_DAC_IRQ = 7;

// True for the four ports from the base when the machine has a DAC.
bool tandy_dac_owns_port(uint16_t port);
uint8_t tandy_dac_port_in(uint16_t port);
void tandy_dac_port_out(uint16_t port, uint8_t value);

// Consume the bytes due up to `now`, handing them to the audio sink, and raise IRQ 7
// at terminal count when the DAC's interrupt is enabled. While the sample clock stands
// still the sink is told how long the level was held. Main thread only: the audio
// sinks' own threads never reach the device model.
void tandy_dac_catch_up(ClockCycles now);

// Power-on: idle, level 0, divisor 0, volume 0. Variant a keeps bit 4 of +3 (a 13-bit
// divisor); variant b has no such bit (12 bits, bit 4 reads 0).
void tandy_dac_reset(const MachineConfig& config);

// The true output rate for a divisor, rounded to whole hertz; 0 for divisor 0.
uint32_t tandy_dac_rate_hz(uint16_t divisor);

// For tests and the audio sink.
uint8_t tandy_dac_level();
uint16_t tandy_dac_divisor();
uint8_t tandy_dac_volume();

// Test hook: a divisor-low register (+2) that does not hold what is written; the bits
// of `stuck_high` read 1 and those of `stuck_low` read 0. Power-on clears the fault.
void tandy_dac_set_divisor_read_fault(uint8_t stuck_high, uint8_t stuck_low);
