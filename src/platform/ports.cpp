// (being written)
#include "platform/ports.h"
uint8_t port_in(uint16_t) { return 0xFF; }
void port_out(uint16_t, uint8_t) {}
void cpu_cli() {}
void cpu_sti() {}
bool interrupt_flag() { return true; }
void io_delay() {}
void ports_reset() {}
