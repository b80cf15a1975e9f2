// The EMS 4.0 driver: interrupt 67h over an expanded-memory store, the device
// "EMMXXXX0", and the page frame at D000h whose four 16 KiB pages show pages of the
// store (mapping one stores a pointer: nothing is copied).
#pragma once

#include <cstdint>

#include "platform/cpu.h"
#include "platform/machine.h"

constexpr uint16_t EMS_PAGE_BYTES = 16384;
constexpr uint8_t EMS_PHYSICAL_PAGES = 4;
constexpr uint8_t EMS_CONTEXT_BYTES = 16;   // per physical page: u16 handle, u16 logical page
constexpr uint16_t EMS_HANDLE_LIMIT = 255;  // handle numbers 1..254; 0 names no handle
constexpr uint16_t EMS_UNMAP_PAGE = 0xFFFF; // logical page that unmaps a physical page

// Status codes in AH.
constexpr uint8_t EMS_OK = 0x00;
constexpr uint8_t EMS_INTERNAL_ERROR = 0x80;
constexpr uint8_t EMS_INVALID_HANDLE = 0x83;
constexpr uint8_t EMS_UNDEFINED_FUNCTION = 0x84;
constexpr uint8_t EMS_NO_FREE_HANDLE = 0x85;
constexpr uint8_t EMS_NOT_ENOUGH_PAGES_TOTAL = 0x87;
constexpr uint8_t EMS_NOT_ENOUGH_PAGES_FREE = 0x88;
constexpr uint8_t EMS_ZERO_PAGES = 0x89;
constexpr uint8_t EMS_LOGICAL_PAGE_RANGE = 0x8A;
constexpr uint8_t EMS_PHYSICAL_PAGE_RANGE = 0x8B;
constexpr uint8_t EMS_UNDEFINED_SUBFUNCTION = 0x8F;
constexpr uint8_t EMS_CONTEXT_CORRUPTED = 0xA3;

// What the frame costs, for the tests that guard it: the frame pages set (mapped or
// unmapped) through interrupt 67h, and the host operations the driver made on its store
// (system calls, bulk moves and clears). A map must add to the first only. Power-on
// zeroes both before making the store.
struct EmsCounts {
    uint32_t pages_set = 0;
    uint32_t host_operations = 0;
};
extern EmsCounts ems_counts;

void ems_interrupt(Regs& regs);

// The store sized per config (0 KiB: no driver), no handles, frame unmapped.
void ems_driver_reset(const MachineConfig& config);

// For the DOS device "EMMXXXX0".
bool ems_driver_present();
uint8_t ems_driver_id();
