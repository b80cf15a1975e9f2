// The terminal's key bytes as BIOS key codes: a small reader of escape sequences (CSI
// and SS3) in front of the US keyboard's codes (platform/us_keyboard.h).
#include "platform/host/terminal_keys.h"

#include <array>

#include "platform/us_keyboard.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr std::size_t MAX_SEQUENCE = 32;  // longer is garbage, read past it

// Modifier bits as xterm encodes them in a sequence's second parameter (value - 1).
constexpr unsigned MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4;

uint16_t special_code(SpecialKey key, unsigned modifiers) {
    const SpecialKeyCodes& c = SPECIAL_KEYS[key];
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

// Length of the UTF-8 character a lead byte begins (at least 1); such characters have
// no key on the US keyboard and are dropped whole.
std::size_t utf8_length(uint8_t lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

TerminalKey single_byte(uint8_t byte) {
    if (byte < 0x20) return {1, control_key_code(byte)};
    if (byte == 0x7F) return {1, KEY_BACKSPACE};
    return {1, char_key_code(byte)};
}

// "ESC [" seen at bytes[0..1]: parameters, intermediates, final byte.
TerminalKey read_csi(const uint8_t* bytes, std::size_t count, bool complete) {
    std::size_t i = 2;
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (i < count && bytes[i] == '[') {
        if (i + 1 >= count) return {complete ? 3u : 0u, 0};
        uint8_t f = bytes[i + 1];
        return {4, f >= 'A' && f <= 'E' ? SPECIAL_KEYS[K_F1 + (f - 'A')].plain : uint16_t(0)};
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
        if (count == 2) return {2, alt_key_code('[')};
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
    case 'Z': return {used, KEY_SHIFT_TAB};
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
        if (count == 2) return {2, alt_key_code('O')};  // only "ESC O": that is Alt-O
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
    return {2, alt_key_code(second)};
}
