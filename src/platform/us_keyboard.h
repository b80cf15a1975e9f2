// The US keyboard as the PC BIOS reports it: the 16-bit code of every key (scan code
// high, character low) with Shift, Ctrl and Alt. The terminal's key decoder, the key-script
// reader and the BIOS keyboard service all take their codes from here.
#pragma once

#include <array>
#include <cstdint>

constexpr uint16_t KEY_ESC = 0x011B;
constexpr uint16_t KEY_ENTER = 0x1C0D;
constexpr uint16_t KEY_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_TAB = 0x0F09;
constexpr uint16_t KEY_SHIFT_TAB = 0x0F00;
constexpr uint16_t KEY_CTRL_ENTER = 0x1C0A;
constexpr uint16_t KEY_ALT_BACKSPACE = 0x0E00;
constexpr uint16_t KEY_ALT_ENTER = 0x1C00;

namespace us_keyboard_detail {

// Each row of key caps, unshifted and shifted, with the scan code of its first key.
struct KeyRow {
    const char* plain;
    const char* shifted;
    uint8_t first_scan;
};

constexpr KeyRow KEY_ROWS[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\", "|", 0x2B},
    {"zxcvbnm,./", "ZXCVBNM<>?", 0x2C},
    {" ", " ", 0x39},
};

// Scan code by ASCII character; Shift keeps the scan code. 0: no key types it.
constexpr std::array<uint8_t, 128> CHAR_SCAN_CODES = [] {
    std::array<uint8_t, 128> scans{};
    for (const KeyRow& row : KEY_ROWS) {
        for (int i = 0; row.plain[i]; ++i) {
            scans[uint8_t(row.plain[i])] = uint8_t(row.first_scan + i);
            scans[uint8_t(row.shifted[i])] = uint8_t(row.first_scan + i);
        }
    }
    return scans;
}();

} // namespace us_keyboard_detail

// Scan code of the key that types a printable ASCII character (20h-7Eh).
constexpr uint8_t char_scan_code(uint8_t c) {
    return c < 0x80 ? us_keyboard_detail::CHAR_SCAN_CODES[c] : uint8_t(0);
}
// The BIOS code of a printable ASCII character typed on its key.
constexpr uint16_t char_key_code(uint8_t c) { return uint16_t((char_scan_code(c) << 8) | c); }

// The code of a control byte (00h-1Fh) as the key that sends it: Ctrl with the letter or
// punctuation of byte + 40h, except for the keys with bytes of their own.
constexpr uint16_t control_key_code(uint8_t byte) {
    switch (byte) {
    case 0x08: return KEY_BACKSPACE;
    case 0x09: return KEY_TAB;
    case 0x0A: return KEY_CTRL_ENTER;
    case 0x0D: return KEY_ENTER;
    case 0x1B: return KEY_ESC;
    default: return uint16_t((char_scan_code(uint8_t(byte | 0x40)) << 8) | (byte & 0x1F));
    }
}
// Ctrl with a letter: the letter's scan code and character 01h-1Ah.
constexpr uint16_t ctrl_letter_code(char letter) { return control_key_code(uint8_t(letter) & 0x1F); }

// Alt with a printable character: character 0 and the key's scan code; the digit row and
// - = have codes of their own, and so do Alt-Backspace and Alt-Enter. 0: no such key.
constexpr uint16_t alt_key_code(uint8_t byte) {
    if (byte >= '1' && byte <= '9') return uint16_t((0x78 + byte - '1') << 8);
    if (byte == '0') return 0x8100;
    if (byte == '-') return 0x8200;
    if (byte == '=') return 0x8300;
    if (byte == 0x7F || byte == 0x08) return KEY_ALT_BACKSPACE;
    if (byte == '\r') return KEY_ALT_ENTER;
    if (byte > 0x20 && byte < 0x7F) return uint16_t(char_scan_code(byte) << 8);
    return 0;
}

// The keys without a character: cursor block, editing keys, function keys.
enum SpecialKey : uint8_t {
    K_NONE, K_UP, K_DOWN, K_LEFT, K_RIGHT, K_HOME, K_END, K_PGUP, K_PGDN, K_INS, K_DEL,
    K_F1, K_F2, K_F3, K_F4, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10, K_F11, K_F12,
    K_COUNT
};

// Per special key: its name (and another many write), then its code alone, with Shift,
// with Ctrl and with Alt.
struct SpecialKeyCodes {
    const char* name;
    const char* alias;
    uint16_t plain, shift, ctrl, alt;
};
constexpr std::array<SpecialKeyCodes, K_COUNT> SPECIAL_KEYS = {{
    {"", nullptr, 0, 0, 0, 0},
    {"Up", nullptr, 0x4800, 0x4800, 0x8D00, 0x9800},
    {"Down", nullptr, 0x5000, 0x5000, 0x9100, 0xA000},
    {"Left", nullptr, 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {"Right", nullptr, 0x4D00, 0x4D00, 0x7400, 0x9D00},
    {"Home", nullptr, 0x4700, 0x4700, 0x7700, 0x9700},
    {"End", nullptr, 0x4F00, 0x4F00, 0x7500, 0x9F00},
    {"PgUp", "PageUp", 0x4900, 0x4900, 0x8400, 0x9900},
    {"PgDn", "PageDown", 0x5100, 0x5100, 0x7600, 0xA100},
    {"Ins", "Insert", 0x5200, 0x5200, 0x9200, 0xA200},
    {"Del", "Delete", 0x5300, 0x5300, 0x9300, 0xA300},
    {"F1", nullptr, 0x3B00, 0x5400, 0x5E00, 0x6800},
    {"F2", nullptr, 0x3C00, 0x5500, 0x5F00, 0x6900},
    {"F3", nullptr, 0x3D00, 0x5600, 0x6000, 0x6A00},
    {"F4", nullptr, 0x3E00, 0x5700, 0x6100, 0x6B00},
    {"F5", nullptr, 0x3F00, 0x5800, 0x6200, 0x6C00},
    {"F6", nullptr, 0x4000, 0x5900, 0x6300, 0x6D00},
    {"F7", nullptr, 0x4100, 0x5A00, 0x6400, 0x6E00},
    {"F8", nullptr, 0x4200, 0x5B00, 0x6500, 0x6F00},
    {"F9", nullptr, 0x4300, 0x5C00, 0x6600, 0x7000},
    {"F10", nullptr, 0x4400, 0x5D00, 0x6700, 0x7100},
    {"F11", nullptr, 0x8500, 0x8700, 0x8900, 0x8B00},
    {"F12", nullptr, 0x8600, 0x8800, 0x8A00, 0x8C00},
}};

static_assert(char_scan_code('p') == 0x19 && char_scan_code('P') == 0x19);
static_assert(char_scan_code('~') == 0x29 && char_scan_code('?') == 0x35);
static_assert(control_key_code(0x00) == 0x0300 && control_key_code(0x1F) == 0x0C1F);
static_assert(ctrl_letter_code('r') == 0x1312 && alt_key_code('x') == 0x2D00);
