// The PC BIOS: video (10h) with the text screen in memory, equipment (11h), keyboard
// (16h) with its 15-key queue in the BIOS data area, time of day and the Tandy sound
// functions (1Ah), and the timer tick count at 0040:006Ch.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/machine.h"

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLUMNS = 80;
constexpr int KEY_QUEUE_CAPACITY = 15;

void bios_video_interrupt(Regs& regs);
void bios_equipment_interrupt(Regs& regs);
void bios_keyboard_interrupt(Regs& regs);
void bios_time_interrupt(Regs& regs);

void bios_reset(const MachineConfig& config);

// Tick count in the BIOS data area brought up to `now`.
void bios_sync(ClockCycles now);

// Keyboard queue, for the terminal front-end and the tests.
bool bios_push_key(uint16_t code);  // false when the queue is full
int bios_queued_keys();

// Text screen, for the terminal front-end, the screen file and the tests.
uint16_t video_segment();
uint8_t screen_char(int row, int column);
uint8_t screen_attr(int row, int column);
std::string screen_row_utf8(int row);  // 80 characters, code page 437 as Unicode
std::string screen_text_utf8();        // 25 rows, each ending in a newline
