// MS-DOS as the program sees it through interrupt 21h: the memory arena, handles for
// devices and files, IOCTL, version, drive and directory, find first/next, interrupt
// vectors, output and exit. Called through int86; the file-name rule it applies is
// host_file.h's.
#pragma once

#include <cstdint>

#include "platform/cpu.h"
#include "platform/machine.h"
#include "platform/memory.h"

constexpr uint16_t DOS_ERROR_INVALID_FUNCTION = 1;
constexpr uint16_t DOS_ERROR_FILE_NOT_FOUND = 2;
constexpr uint16_t DOS_ERROR_PATH_NOT_FOUND = 3;
constexpr uint16_t DOS_ERROR_TOO_MANY_FILES = 4;
constexpr uint16_t DOS_ERROR_ACCESS_DENIED = 5;
constexpr uint16_t DOS_ERROR_INVALID_HANDLE = 6;
constexpr uint16_t DOS_ERROR_ARENA_TRASHED = 7;
constexpr uint16_t DOS_ERROR_INSUFFICIENT_MEMORY = 8;
constexpr uint16_t DOS_ERROR_INVALID_BLOCK = 9;
constexpr uint16_t DOS_ERROR_INVALID_ACCESS = 12;
constexpr uint16_t DOS_ERROR_INVALID_DRIVE = 15;
constexpr uint16_t DOS_ERROR_NO_MORE_FILES = 18;

// Low memory as DOS leaves it for the program: the arena's first block holds the
// program's PSP and its load image; the block free for the program ends the arena at
// 9FFFh. The image may grow up to where the largest possible free block begins.
constexpr uint16_t DOS_FIRST_MCB_SEGMENT = 0x005F;
constexpr uint16_t DOS_PSP_SEGMENT = 0x0060;
constexpr uint16_t DOS_IMAGE_SEGMENT = 0x0070;
constexpr uint16_t DOS_IMAGE_END_SEGMENT =
    uint16_t(CONVENTIONAL_END_SEGMENT - MAX_CONV_KIB * 64 - 1);
static_assert(DOS_IMAGE_END_SEGMENT > DOS_IMAGE_SEGMENT);

// Memory control block: a 16-byte header in the paragraph before each block.
constexpr uint8_t MCB_MIDDLE = 'M';
constexpr uint8_t MCB_LAST = 'Z';
constexpr uint16_t MCB_OWNER_OFFSET = 1; // u16, 0 = free
constexpr uint16_t MCB_SIZE_OFFSET = 3;  // u16, paragraphs after the header

// Linux has no drive letters; DOS calls see the one current drive C:.
constexpr uint8_t DOS_CURRENT_DRIVE = 2; // 0 = A:
constexpr uint8_t DOS_LAST_DRIVE = 3;    // as 0Eh reports it: drives A: to C:

constexpr uint16_t DOS_HANDLE_COUNT = 20;

// File attributes.
constexpr uint8_t DOS_ATTR_READ_ONLY = 0x01;
constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint8_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;
constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;

// Disk transfer area as find first/next fill it. Bytes 00h-14h are DOS's own.
constexpr uint16_t DTA_ATTRIBUTE = 0x15;
constexpr uint16_t DTA_TIME = 0x16;
constexpr uint16_t DTA_DATE = 0x18;
constexpr uint16_t DTA_SIZE = 0x1A;
constexpr uint16_t DTA_NAME = 0x1E;
constexpr uint16_t DTA_NAME_BYTES = 13;
constexpr uint16_t DTA_BYTES = 43;
static_assert(DTA_NAME + DTA_NAME_BYTES == DTA_BYTES);

void dos_interrupt(Regs& regs);

// The arena: `conv_kib` KiB free for the program, ending at 9FFFh.
void dos_reset(uint32_t conv_kib);

// Largest free block of the arena, in paragraphs.
uint16_t dos_largest_free_block();

// The program's load image lies above its PSP, below the memory free for it; the
// program takes its static areas from it (dos_static_segment, platform/direct_calls.h).
