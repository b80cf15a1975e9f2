// The EMS 4.0 driver: interrupt 67h over an expanded-memory store, the device
// "EMMXXXX0", and the page frame at D000h whose four 16 KiB pages are windows onto the
// store (no copying when pages are mapped).
#pragma once

#include <cstdint>

#include "platform/cpu.h"
#include "platform/machine.h"

constexpr uint16_t EMS_PAGE_BYTES = 16384;

void ems_interrupt(Regs& regs);

// The store sized per config (0 KiB: no driver), no handles, frame unmapped.
void ems_driver_reset(const MachineConfig& config);

// For the DOS device "EMMXXXX0".
bool ems_driver_present();
uint8_t ems_driver_id();
