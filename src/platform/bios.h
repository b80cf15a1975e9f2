// The PC BIOS: video (10h) with the text screen in memory, equipment (11h), keyboard
// (16h) with its 15-key queue in the BIOS data area, time of day and the Tandy sound
// functions (1Ah), and the timer tick count at 0040:006Ch. int86 dispatches to the
// interrupt entry points; machine_reset and machine_sync call reset and sync; the
// terminal front-end feeds the keyboard and reads the screen through the rest.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/machine.h"

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLUMNS = 80;
// The larger text modes the colour adapter offers through the VESA calls (INT 10h
// AX=4Fxxh) when the display can show them: 132 columns by 43, 50 or 60 rows.
constexpr int WIDE_SCREEN_COLUMNS = 132;
constexpr int MAX_SCREEN_ROWS = 60;
constexpr int MAX_SCREEN_COLUMNS = WIDE_SCREEN_COLUMNS;
constexpr int KEY_QUEUE_CAPACITY = 15;

// Places in the BIOS data area (segment BIOS_DATA_SEGMENT) that programs read directly.
constexpr uint16_t BDA_EQUIPMENT = 0x10;       // u16 equipment word
constexpr uint16_t BDA_KEY_HEAD = 0x1A;        // u16 offset of the oldest key
constexpr uint16_t BDA_KEY_TAIL = 0x1C;        // u16 offset of the next free slot
constexpr uint16_t BDA_KEY_BUFFER = 0x1E;      // 16 slots of u16, to 3Dh
constexpr uint16_t BDA_KEY_BUFFER_END = 0x3E;
constexpr uint16_t BDA_VIDEO_MODE = 0x49;      // u8
constexpr uint16_t BDA_VIDEO_COLUMNS = 0x4A;   // u16
constexpr uint16_t BDA_VIDEO_PAGE_SIZE = 0x4C; // u16 bytes
constexpr uint16_t BDA_VIDEO_PAGE_START = 0x4E; // u16 offset of the active page
constexpr uint16_t BDA_CURSOR_POSITIONS = 0x50; // 8 pages of u16: column low, row high
constexpr uint16_t BDA_CURSOR_SHAPE = 0x60;    // u16: end line low, start line high
constexpr uint16_t BDA_ACTIVE_PAGE = 0x62;     // u8
constexpr uint16_t BDA_COLOR_SELECT = 0x66;    // u8: the colour adapter's border colour
constexpr uint16_t BDA_VIDEO_ROWS = 0x84;     // u8: rows on the screen minus one
constexpr uint16_t BDA_TICK_COUNT = 0x6C;      // u32 timer ticks since midnight
constexpr uint16_t BDA_MIDNIGHT_FLAG = 0x70;   // u8: 1 once the count passed midnight

constexpr uint32_t BIOS_TICKS_PER_DAY = 0x1800B0;

void bios_video_interrupt(Regs& regs);
void bios_equipment_interrupt(Regs& regs);
void bios_keyboard_interrupt(Regs& regs);
void bios_time_interrupt(Regs& regs);

// Power-on: data area, screen in the adapter's mode (3 colour, 7 mono), empty key
// queue, tick count from 0 (virtual clock) or the host's time of day (real clock).
// The host keyboard poll stays installed: it belongs to the host, not to the PC.
void bios_reset(const MachineConfig& config);

// Tick count in the BIOS data area brought up to `now`.
void bios_sync(ClockCycles now);

// Keyboard queue, for the terminal front-end and the tests.
bool bios_push_key(uint16_t code);  // false when the queue is full
int bios_queued_keys();

// The terminal front-end's keyboard: called by the keyboard service before it looks at
// the queue, it pushes whatever the host typed with bios_push_key. nullptr removes it.
using HostKeyboardPoll = void (*)();
void bios_set_host_keyboard(HostKeyboardPoll poll);
// The host keyboard cannot be used (no terminal): unless a key script types, every wait
// and poll answers Esc from now on, so the program ends instead of waiting for ever.
void bios_keyboard_lost();

// The size of the display the PC drives, in character cells: the terminal's, which
// the front-end sets at open and on every resize, else the machine configuration's.
// The VESA calls offer the larger text modes that fit it; a mode already set stays.
void bios_set_display_size(int width, int height);

// Text screen, for the terminal front-end, the screen file and the tests.
uint16_t video_segment();
uint8_t video_mode();
uint16_t video_vesa_mode();     // the VESA mode number while one is set, else 0
int video_columns();            // of the mode set: 80, or 132 in a larger mode
int video_rows();               // 25, or 43, 50 or 60
uint8_t video_border_colour();  // 0-15, as the program last set it
uint8_t screen_char(int row, int column);  // 0 outside the screen
uint8_t screen_attr(int row, int column);
std::string screen_row_utf8(int row);  // video_columns() characters, code page 437 as Unicode
std::string screen_text_utf8();        // video_rows() rows, each ending in a newline

struct VideoCursor {
    int row = 0;
    int column = 0;
    uint8_t start_line = 0;
    uint8_t end_line = 0;
    bool visible = false;  // on the screen and not switched off by the shape
};
VideoCursor video_cursor();  // page 0
