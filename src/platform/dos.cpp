// (being written)
#include "platform/dos.h"
void dos_interrupt(Regs&) {}
void dos_reset(uint32_t) {}
uint16_t dos_largest_free_block() { return 0; }
