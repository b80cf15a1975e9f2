// (being written)
#include "platform/dac.h"
uint8_t tandy_dac_port_in(uint16_t) { return 0xFF; }
void tandy_dac_port_out(uint16_t, uint8_t) {}
void tandy_dac_catch_up(ClockCycles) {}
void tandy_dac_reset(const MachineConfig&) {}
uint8_t tandy_dac_level() { return 0x80; }
uint16_t tandy_dac_divisor() { return 0; }
uint8_t tandy_dac_volume() { return 0; }
