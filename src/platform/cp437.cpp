// Code page 437 text to UTF-8, for the BIOS's screen text and the terminal front-end.
#include "platform/cp437.h"

void append_cp437_utf8(std::string& out, std::string_view bytes) {
    for (char c : bytes) out += cp437_utf8(uint8_t(c));
}
