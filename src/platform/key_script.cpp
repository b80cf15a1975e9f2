// (being written)
#include "platform/key_script.h"
bool key_code_from_name(std::string_view, uint16_t&) { return false; }
bool key_code_from_char(char, uint16_t&) { return false; }
bool key_script_load(const std::string&, std::string&) { return true; }
void key_script_reset() {}
bool key_script_peek(ClockCycles&, uint16_t&) { return false; }
void key_script_pop() {}
bool key_script_exhausted() { return true; }
