// I/O ports and the interrupt flag: port_in/port_out dispatch to the DMA controller,
// the interrupt controller and the DAC; unowned ports read FFh and ignore writes.
#pragma once

#include <cstdint>

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// cli/sti. While the flag is clear, hardware interrupts wait; sti delivers them.
void cpu_cli();
void cpu_sti();
bool interrupt_flag();

// The short pause a program leaves between two accesses to the DMA or interrupt
// controller (a jump to the next instruction on a real PC).
void io_delay();

void ports_reset();
