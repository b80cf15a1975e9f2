// The program's calls to the EMS driver (interrupt 67h), one typed function per service
// it uses: each puts its arguments in the registers, makes the call and answers the
// driver's status (0: done, else the EMS error code), with any values in its arguments.
#pragma once

#include <cstdint>

#include "platform/cpu.h"

uint8_t ems_get_status();
uint8_t ems_get_page_frame(uint16_t& segment);
uint8_t ems_get_version(uint8_t& version);  // BCD, 40h for 4.0
uint8_t ems_allocate_pages(uint16_t pages, uint16_t& handle);
uint8_t ems_deallocate(uint16_t handle);
// One logical page of `handle` into physical page `physical` of the frame.
uint8_t ems_map_page(uint16_t handle, uint8_t physical, uint16_t logical);
// `count` (logical, physical) word pairs at `pairs` mapped at once (function 50h).
uint8_t ems_map_pages(uint16_t handle, FarPointer pairs, uint16_t count);
// The frame's mapping context saved to, or restored from, `context`.
uint8_t ems_save_page_map(FarPointer context);
uint8_t ems_restore_page_map(FarPointer context);
// The size of such a context in bytes.
uint8_t ems_page_map_size(uint8_t& bytes);
