// (being written)
#include "platform/pic.h"
uint8_t pic_port_in(uint16_t) { return 0xFF; }
void pic_port_out(uint16_t, uint8_t) {}
void pic_raise_irq(int) {}
void pic_deliver() {}
void pic_reset() {}
