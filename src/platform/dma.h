// The 8237 DMA controller, channel 1 (the one wired to the DAC): mask register 0Ah,
// mode 0Bh, flip-flop clear 0Ch, address 02h and count 03h through the flip-flop,
// page register 83h, auto-initialise at terminal count. Port dispatch calls the port
// routines; the DAC pulls its bytes through the transfer routines.
#pragma once

#include <cstddef>
#include <cstdint>

uint8_t dmac_port_in(uint16_t port);
void dmac_port_out(uint16_t port, uint8_t value);
bool dmac_owns_port(uint16_t port);

// Channel 1 is unmasked and programmed for memory-to-device transfers.
bool dmac_channel1_running();

// One transfer for the device: the byte at the current address; address and count
// step, and at terminal count the channel re-initialises (auto-init) or masks itself.
// `terminal_count` tells whether this transfer reached it.
uint8_t dmac_channel1_transfer(bool& terminal_count);

// Up to `count` transfers into `dest`, the same as repeated single transfers done in
// bulk. Stops after the one that reaches terminal count (then `terminal_count` is
// true) and may stop early at the end of the 64 KiB page; answers the number made,
// 0 when the channel does not run.
std::size_t dmac_channel1_transfer_block(uint8_t* dest, std::size_t count, bool& terminal_count);

// For tests.
uint16_t dmac_channel1_current_address();
uint16_t dmac_channel1_current_count();

// Power-on: every channel masked, registers zero, flip-flop cleared.
void dmac_reset();
