// The terminal's key bytes as BIOS key codes: tables of the US keyboard's scan codes,
// of the special keys with their Shift, Ctrl and Alt codes, and a small reader of
// escape sequences (CSI and SS3) in front of them.
#include "platform/host/terminal_keys.h"

#include <array>

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint16_t KEY_ESC = 0x011B;
constexpr uint16_t KEY_ENTER = 0x1C0D;
constexpr uint16_t KEY_BACKSPACE = 0x0E08;
constexpr std::size_t MAX_SEQUENCE = 32;  // longer is garbage, read past it

// Scan code of each printable ASCII character (20h-7Eh) on a US keyboard; the shifted
// character shares its key's scan code.
constexpr std::array<uint8_t, 0x5F> ASCII_SCAN = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  space ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  //  ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  //  0-7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  //  8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  //  @ A-G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  //  H-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  //  P-W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  //  X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  //  ` a-g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  //  h-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  //  p-w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        //  x y z { | } ~
};
static_assert(ASCII_SCAN['q' - 0x20] == 0x10 && ASCII_SCAN['Q' - 0x20] == 0x10);
static_assert(ASCII_SCAN['~' - 0x20] == 0x29 && ASCII_SCAN['/' - 0x20] == 0x35);

// Control bytes 00h-1Fh: Ctrl-letter keeps the letter's scan code; the rest are the
// keys that send them (Backspace, Tab, Enter, Ctrl-Enter) or Ctrl with punctuation.
constexpr std::array<uint16_t, 0x20> CONTROL_CODES = {
    0x0300, 0x1E01, 0x3002, 0x2E03, 0x2004, 0x1205, 0x2106, 0x2207,  // Ctrl-@, Ctrl-A..G
    KEY_BACKSPACE, 0x0F09, 0x1C0A, 0x250B, 0x260C, KEY_ENTER, 0x310E, 0x180F,  // ^H..^O
    0x1910, 0x1011, 0x1312, 0x1F13, 0x1414, 0x1615, 0x2F16, 0x1117,  // Ctrl-P..W
    0x2D18, 0x1519, 0x2C1A, KEY_ESC, 0x2B1C, 0x1B1D, 0x071E, 0x0C1F,  // Ctrl-X..Z, Esc, ^\ ^] ^^ ^_
};

enum SpecialKey : uint8_t {
    K_NONE, K_UP, K_DOWN, K_LEFT, K_RIGHT, K_HOME, K_END, K_PGUP, K_PGDN, K_INS, K_DEL,
    K_F1, K_F2, K_F3, K_F4, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10, K_F11, K_F12,
    K_COUNT
};

// Per special key: the code alone, with Shift, with Ctrl, with Alt.
struct SpecialCodes {
    uint16_t plain, shift, ctrl, alt;
};
constexpr std::array<SpecialCodes, K_COUNT> SPECIAL_CODES = {{
    {0, 0, 0, 0},
    {0x4800, 0x4800, 0x8D00, 0x9800}, {0x5000, 0x5000, 0x9100, 0xA000},
    {0x4B00, 0x4B00, 0x7300, 0x9B00}, {0x4D00, 0x4D00, 0x7400, 0x9D00},
    {0x4700, 0x4700, 0x7700, 0x9700}, {0x4F00, 0x4F00, 0x7500, 0x9F00},
    {0x4900, 0x4900, 0x8400, 0x9900}, {0x5100, 0x5100, 0x7600, 0xA100},
    {0x5200, 0x5200, 0x9200, 0xA200}, {0x5300, 0x5300, 0x9300, 0xA300},
    {0x3B00, 0x5400, 0x5E00, 0x6800}, {0x3C00, 0x5500, 0x5F00, 0x6900},
    {0x3D00, 0x5600, 0x6000, 0x6A00}, {0x3E00, 0x5700, 0x6100, 0x6B00},
    {0x3F00, 0x5800, 0x6200, 0x6C00}, {0x4000, 0x5900, 0x6300, 0x6D00},
    {0x4100, 0x5A00, 0x6400, 0x6E00}, {0x4200, 0x5B00, 0x6500, 0x6F00},
    {0x4300, 0x5C00, 0x6600, 0x7000}, {0x4400, 0x5D00, 0x6700, 0x7100},
    {0x8500, 0x8700, 0x8900, 0x8B00}, {0x8600, 0x8800, 0x8A00, 0x8C00},
}};

// Modifier bits as xterm encodes them in a sequence's second parameter (value - 1).
constexpr unsigned MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4;

uint16_t special_code(SpecialKey key, unsigned modifiers) {
    const SpecialCodes& c = SPECIAL_CODES[key];
    if (modifiers & MOD_CTRL) return c.ctrl;
    if (modifiers & MOD_ALT) return c.alt;
    if (modifiers & MOD_SHIFT) return c.shift;
    return c.plain;
}

// The final letter of CSI and SS3 sequences: cursor keys, Home, End and F1-F4.
SpecialKey letter_key(uint8_t final_byte) {
    switch (final_byte) {
    case 'A': return K_UP;
    case 'B': return K_DOWN;
    case 'C': return K_RIGHT;
    case 'D': return K_LEFT;
    case 'H': return K_HOME;
    case 'F': return K_END;
    case 'P': return K_F1;
    case 'Q': return K_F2;
    case 'R': return K_F3;
    case 'S': return K_F4;
    default: return K_NONE;
    }
}

// The number of "CSI n ~" sequences (vt220 style, rxvt's Home 7 and End 8 included).
SpecialKey tilde_key(unsigned number) {
    switch (number) {
    case 1: case 7: return K_HOME;
    case 2: return K_INS;
    case 3: return K_DEL;
    case 4: case 8: return K_END;
    case 5: return K_PGUP;
    case 6: return K_PGDN;
    case 11: case 12: case 13: case 14: case 15: return SpecialKey(K_F1 + (number - 11));
    case 17: case 18: case 19: case 20: case 21: return SpecialKey(K_F6 + (number - 17));
    case 23: return K_F11;
    case 24: return K_F12;
    default: return K_NONE;
    }
}

// Alt with a printable character: character 0 and the key's scan code; the digit row
// and - = have codes of their own.
uint16_t alt_code(uint8_t byte) {
    if (byte >= '1' && byte <= '9') return uint16_t((0x78 + byte - '1') << 8);
    if (byte == '0') return 0x8100;
    if (byte == '-') return 0x8200;
    if (byte == '=') return 0x8300;
    if (byte == 0x7F || byte == 0x08) return 0x0E00;
    if (byte == '\r') return 0x1C00;
    if (byte > 0x20 && byte < 0x7F) return uint16_t(ASCII_SCAN[byte - 0x20] << 8);
    return 0;
}

// Length of the UTF-8 character a lead byte begins (at least 1); such characters have
// no key on the US keyboard and are dropped whole.
std::size_t utf8_length(uint8_t lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

TerminalKey single_byte(uint8_t byte) {
    if (byte < 0x20) return {1, CONTROL_CODES[byte]};
    if (byte == 0x7F) return {1, KEY_BACKSPACE};
    return {1, uint16_t((ASCII_SCAN[byte - 0x20] << 8) | byte)};
}

// "ESC [" seen at bytes[0..1]: parameters, intermediates, final byte.
TerminalKey read_csi(const uint8_t* bytes, std::size_t count, bool complete) {
    std::size_t i = 2;
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (i < count && bytes[i] == '[') {
        if (i + 1 >= count) return {complete ? 3u : 0u, 0};
        uint8_t f = bytes[i + 1];
        return {4, f >= 'A' && f <= 'E' ? SPECIAL_CODES[K_F1 + (f - 'A')].plain : uint16_t(0)};
    }
    std::array<unsigned, 4> params{};
    std::size_t param_count = 0;
    bool private_marker = false;
    for (; i < count && bytes[i] >= 0x30 && bytes[i] <= 0x3F; ++i) {
        uint8_t b = bytes[i];
        if (b >= '0' && b <= '9') {
            if (param_count == 0) param_count = 1;
            unsigned& p = params[param_count - 1];
            if (p < 1000) p = p * 10 + (b - '0');
        } else if (b == ';') {
            if (param_count == 0) param_count = 1;
            if (param_count < params.size()) ++param_count;
        } else {
            private_marker = true;  // < = > ?: mouse and replies, never a key here
        }
    }
    while (i < count && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    if (i >= count) {
        if (!complete && count < MAX_SEQUENCE) return {0, 0};
        // Only "ESC [" arrived: that is Alt-[.
        if (count == 2) return {2, alt_code('[')};
        return {count, 0};
    }
    uint8_t final_byte = bytes[i];
    std::size_t used = i + 1;
    if (final_byte < 0x40 || final_byte > 0x7E || private_marker) return {used, 0};
    unsigned modifiers = params[1] > 1 ? params[1] - 1 : 0;
    SpecialKey key = K_NONE;
    switch (final_byte) {
    case '~': key = tilde_key(params[0]); break;
    case '^': key = tilde_key(params[0]); modifiers |= MOD_CTRL; break;   // rxvt
    case '$': key = tilde_key(params[0]); modifiers |= MOD_SHIFT; break;  // rxvt
    case '@': key = tilde_key(params[0]); modifiers |= MOD_CTRL; break;   // rxvt
    case 'Z': return {used, 0x0F00};  // Shift-Tab
    default: key = letter_key(final_byte); break;
    }
    return {used, key == K_NONE ? uint16_t(0) : special_code(key, modifiers)};
}

// "ESC O" seen: one final byte, perhaps after a modifier digit.
TerminalKey read_ss3(const uint8_t* bytes, std::size_t count, bool complete) {
    std::size_t i = 2;
    unsigned modifiers = 0;
    while (i < count && bytes[i] >= '0' && bytes[i] <= '9') {
        modifiers = bytes[i] - '0' > 1 ? unsigned(bytes[i] - '0' - 1) : 0;
        ++i;
    }
    if (i >= count) {
        if (!complete) return {0, 0};
        if (count == 2) return {2, alt_code('O')};  // only "ESC O": that is Alt-O
        return {count, 0};
    }
    uint8_t final_byte = bytes[i];
    if (final_byte == 'M') return {i + 1, KEY_ENTER};  // keypad Enter
    SpecialKey key = letter_key(final_byte);
    return {i + 1, key == K_NONE ? uint16_t(0) : special_code(key, modifiers)};
}

} // namespace

TerminalKey parse_terminal_key(const uint8_t* bytes, std::size_t count, bool complete) {
    if (count == 0) return {0, 0};
    uint8_t first = bytes[0];
    if (first >= 0x80) {
        std::size_t length = utf8_length(first);
        if (count < length) return {complete ? count : 0u, 0};
        return {length, 0};
    }
    if (first != ESC) return single_byte(first);
    if (count == 1) return {complete ? 1u : 0u, complete ? KEY_ESC : uint16_t(0)};
    uint8_t second = bytes[1];
    if (second == '[') return read_csi(bytes, count, complete);
    if (second == 'O') return read_ss3(bytes, count, complete);
    if (second == ESC) return {1, KEY_ESC};  // the first Esc alone; the second starts anew
    if (second >= 0x80) return {1, KEY_ESC};  // Esc, then a character with no key
    return {2, alt_code(second)};
}
