// (being written)
#include "platform/dma.h"
uint8_t dmac_port_in(uint16_t) { return 0xFF; }
void dmac_port_out(uint16_t, uint8_t) {}
bool dmac_owns_port(uint16_t) { return false; }
bool dmac_channel1_running() { return false; }
uint8_t dmac_channel1_transfer(bool& tc) { tc = false; return 0x80; }
uint16_t dmac_channel1_current_address() { return 0; }
uint16_t dmac_channel1_current_count() { return 0; }
void dmac_reset() {}
