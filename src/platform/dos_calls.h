// The program's calls to DOS (interrupt 21h), one typed function per service it uses, as
// a DOS compiler's library offered them: each puts its arguments in the registers, makes
// the call and hands back values, so that no caller handles a register.
#pragma once

#include <cstdint>

#include "platform/cpu.h"

// Allocate `paragraphs`: the block's segment, or 0 with the DOS error and the largest
// free block in paragraphs.
uint16_t dos_allocate(uint16_t paragraphs, uint16_t& error, uint16_t& largest);
void dos_free(uint16_t segment);

// Device and file handles. Open answers the handle, or -1; read and write the count
// moved, or -1 on a DOS error.
int dos_open(FarPointer name, uint8_t access);
int dos_read(uint16_t handle, FarPointer buffer, uint16_t count);
int dos_write(uint16_t handle, FarPointer buffer, uint16_t count);
void dos_close(uint16_t handle);
// IOCTL 00h and 07h: the device information word, and the output status (FFh: ready);
// false on a DOS error.
bool dos_device_information(uint16_t handle, uint16_t& information);
bool dos_output_status(uint16_t handle, uint8_t& status);
// IOCTL 0Eh and 0Fh: the drive a logical drive is mapped to (1 = A:, 0: only one letter
// for it), false with the DOS error; and making `drive` the one its letter names.
bool dos_get_drive_map(uint8_t drive, uint8_t& mapped, uint16_t& error);
void dos_set_drive_map(uint8_t drive);

// Version as major * 256 + minor.
uint16_t dos_version();
// Current drive, 0 = A:; and selecting one.
uint8_t dos_current_drive();
void dos_select_drive(uint8_t drive);
// Change directory to the ASCIZ name; false on a DOS error.
bool dos_change_directory(FarPointer name);

// Disk transfer area, and find first/next into it; false when nothing (more) is found.
void dos_set_dta(FarPointer dta);
FarPointer dos_get_dta();
bool dos_find_first(FarPointer pattern, uint8_t attributes);
bool dos_find_next();

FarPointer dos_get_vector(uint8_t vector);
void dos_set_vector(uint8_t vector, FarPointer address);

// Ends the program with `code`; DOS does not come back.
void dos_exit(uint8_t code);
