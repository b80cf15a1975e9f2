// The 8259 interrupt controller: mask register 21h, command port 20h (EOI, read of the
// in-service register). Delivers IRQ 0-7 to vectors 08h-0Fh when unmasked and the
// processor's interrupt flag is set.
#pragma once

#include <cstdint>

uint8_t pic_port_in(uint16_t port);
void pic_port_out(uint16_t port, uint8_t value);

void pic_raise_irq(int irq);
// Run the handlers of pending, unmasked interrupts if the interrupt flag allows.
void pic_deliver();

void pic_reset();
