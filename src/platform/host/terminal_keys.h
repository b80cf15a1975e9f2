// What a terminal sends for a key, turned into the 16-bit code a PC BIOS hands out for
// the same key on a US keyboard (scan code high, character low). Plain bytes, Ctrl and
// Alt (as Esc and the key) and the escape sequences of xterm, rxvt, the Linux console
// and tmux are understood; the rest is read past and dropped.
#pragma once

#include <cstddef>
#include <cstdint>

// How long the bytes after an Esc may trail it before the Esc counts as a key of its
// own. Terminals write a sequence in one piece, so this only covers a split write.
constexpr int LONE_ESC_MILLISECONDS = 25;

struct TerminalKey {
    std::size_t used = 0;  // bytes taken; 0: they may begin a longer sequence, wait for more
    uint16_t code = 0;     // 0: those bytes were no key the PC knows
};

// Reads one key from the front of `bytes`. With `complete` no more bytes are coming
// soon, so a sequence that has only begun is taken as the keys it holds (a lone Esc,
// Alt-[, Alt-O). Never answers used = 0 when `complete` is set and `count` > 0.
TerminalKey parse_terminal_key(const uint8_t* bytes, std::size_t count, bool complete);
