// The 8259 interrupt controller: mask register 21h, command port 20h (EOI, read of the
// in-service register). Delivers IRQ 0-7 to vectors 08h-0Fh when unmasked and the
// processor's interrupt flag is set. Devices raise and lower their request lines;
// port dispatch and machine_sync call the rest.
#pragma once

#include <cstdint>

constexpr uint16_t PIC_COMMAND_PORT = 0x20;
constexpr uint16_t PIC_MASK_PORT = 0x21;

uint8_t pic_port_in(uint16_t port);
void pic_port_out(uint16_t port, uint8_t value);

// A device's request line going high: the request is latched (edge triggered).
void pic_raise_irq(int irq);
// The line dropping before the request was taken: the latched request is withdrawn.
void pic_lower_irq(int irq);
// Run the handlers of pending, unmasked interrupts if the interrupt flag allows.
void pic_deliver();

// Power-on state as the BIOS leaves it: vectors 08h-0Fh, IRQ 0, 1, 2 and 6 unmasked,
// nothing pending. Call after cpu_reset (the default vectors are remembered here).
void pic_reset();
