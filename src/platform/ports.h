// I/O ports and the interrupt flag: port_in/port_out dispatch to the DMA controller,
// the interrupt controller and the DAC; unowned ports read FFh and ignore writes.
// Every access first brings the time-driven devices up to the present (machine_sync),
// so a port always answers for "now".
#pragma once

#include <cstdint>

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// cli/sti. While the flag is clear, hardware interrupts wait; sti delivers them.
void cpu_cli();
void cpu_sti();
bool interrupt_flag();

// The flag alone, with no delivery: what interrupt entry and IRET do to it. The
// interrupt controller uses it around a handler.
void cpu_set_interrupt_flag(bool on);

// The short pause a program leaves between two accesses to the DMA or interrupt
// controller (a jump to the next instruction on a real PC). The emulated controllers
// need no settling time, so it lets no time pass: the virtual clock then moves only
// when the program waits, however many ports it touches.
void io_delay();

// Interrupt flag set, as the BIOS leaves it at boot.
void ports_reset();
