// (being written)
#include "platform/bios.h"
void bios_video_interrupt(Regs&) {}
void bios_equipment_interrupt(Regs&) {}
void bios_keyboard_interrupt(Regs&) {}
void bios_time_interrupt(Regs&) {}
void bios_reset(const MachineConfig&) {}
void bios_sync(ClockCycles) {}
bool bios_push_key(uint16_t) { return false; }
int bios_queued_keys() { return 0; }
uint16_t video_segment() { return 0xB800; }
uint8_t screen_char(int, int) { return 0; }
uint8_t screen_attr(int, int) { return 0; }
std::string screen_row_utf8(int) { return {}; }
std::string screen_text_utf8() { return {}; }
