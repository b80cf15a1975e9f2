// MS-DOS as the program sees it through interrupt 21h: the memory arena, handles for
// devices and files, IOCTL, version, drive and directory, find first/next, interrupt
// vectors, output and exit. Also the host-path rule for files the program reads.
#pragma once

#include <cstdint>

#include "platform/cpu.h"

constexpr uint16_t DOS_ERROR_INVALID_FUNCTION = 1;
constexpr uint16_t DOS_ERROR_FILE_NOT_FOUND = 2;
constexpr uint16_t DOS_ERROR_PATH_NOT_FOUND = 3;
constexpr uint16_t DOS_ERROR_TOO_MANY_FILES = 4;
constexpr uint16_t DOS_ERROR_ACCESS_DENIED = 5;
constexpr uint16_t DOS_ERROR_INVALID_HANDLE = 6;
constexpr uint16_t DOS_ERROR_ARENA_TRASHED = 7;
constexpr uint16_t DOS_ERROR_INSUFFICIENT_MEMORY = 8;
constexpr uint16_t DOS_ERROR_INVALID_BLOCK = 9;
constexpr uint16_t DOS_ERROR_INVALID_DRIVE = 15;
constexpr uint16_t DOS_ERROR_NO_MORE_FILES = 18;

void dos_interrupt(Regs& regs);

// The arena: `conv_kib` KiB free for the program, ending at 9FFFh.
void dos_reset(uint32_t conv_kib);

// Largest free block of the arena, in paragraphs.
uint16_t dos_largest_free_block();

// The program's load image: far static data of the program (areas that DOS or driver
// calls address by segment) sit below the arena, handed out once at start-up.
// Answers 0 when the image area is full.
uint16_t dos_static_segment(uint16_t paragraphs);
