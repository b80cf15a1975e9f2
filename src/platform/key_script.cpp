// Scripted keys: the US keyboard's BIOS codes by key name and by character, the parser
// of "SECONDS KEY" scripts (docs/key-scripts.md) and the queue of keys still to come.
// machine_reset loads the script; the BIOS keyboard service drains it as time passes.
#include "platform/key_script.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// --- Key codes -------------------------------------------------------------------

// Scan codes of a US keyboard's character keys: each row of key caps, unshifted and
// shifted, with the scan code of its first key. Shift keeps the scan code.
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

static_assert(CHAR_SCAN_CODES['p'] == 0x19 && CHAR_SCAN_CODES['P'] == 0x19);
static_assert(CHAR_SCAN_CODES['<'] == 0x33 && CHAR_SCAN_CODES['>'] == 0x34);
static_assert(CHAR_SCAN_CODES['?'] == 0x35 && CHAR_SCAN_CODES[' '] == 0x39);

struct NamedKey {
    const char* name;
    uint16_t code;
};

constexpr NamedKey NAMED_KEYS[] = {
    {"Esc", 0x011B},       {"Escape", 0x011B},   {"Enter", 0x1C0D},    {"Return", 0x1C0D},
    {"Backspace", 0x0E08}, {"Tab", 0x0F09},      {"Space", 0x3920},    {"F1", 0x3B00},
    {"F2", 0x3C00},        {"F3", 0x3D00},       {"F4", 0x3E00},       {"F5", 0x3F00},
    {"F6", 0x4000},        {"F7", 0x4100},       {"F8", 0x4200},       {"F9", 0x4300},
    {"F10", 0x4400},       {"F11", 0x8500},      {"F12", 0x8600},      {"Up", 0x4800},
    {"Down", 0x5000},      {"Left", 0x4B00},     {"Right", 0x4D00},    {"Home", 0x4700},
    {"End", 0x4F00},       {"PgUp", 0x4900},     {"PageUp", 0x4900},   {"PgDn", 0x5100},
    {"PageDown", 0x5100},  {"Ins", 0x5200},      {"Insert", 0x5200},   {"Del", 0x5300},
    {"Delete", 0x5300},    {"Ctrl-Home", 0x7700}, {"Ctrl-End", 0x7500},
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && same_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// "Ctrl-R" and "Alt-X": the letter's scan code with character 01h-1Ah or 0.
bool modified_letter_code(std::string_view name, uint16_t& code) {
    bool ctrl = starts_ignoring_case(name, "ctrl-");
    if (!ctrl && !starts_ignoring_case(name, "alt-")) return false;
    std::string_view rest = name.substr(ctrl ? 5 : 4);
    if (rest.size() != 1) return false;
    char letter = ascii_lower(rest[0]);
    if (letter < 'a' || letter > 'z') return false;
    uint8_t character = ctrl ? uint8_t(letter - 'a' + 1) : 0;
    code = uint16_t((CHAR_SCAN_CODES[uint8_t(letter)] << 8) | character);
    return true;
}

// --- The script ------------------------------------------------------------------

struct ScriptedKey {
    ClockCycles when;
    uint16_t code;
};

std::vector<ScriptedKey> script;
std::size_t next_key = 0;
bool loaded = false;

constexpr std::size_t MAX_WHOLE_SECOND_DIGITS = 9;
constexpr std::size_t MAX_FRACTION_DIGITS = 9;  // nanoseconds: finer than any clock cycle

bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "12", "1.5", ".25", "3." as master-clock cycles, rounded down.
bool parse_seconds(std::string_view text, ClockCycles& cycles) {
    std::size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if ((whole.empty() && fraction.empty()) || !all_digits(whole) || !all_digits(fraction)) return false;
    if (whole.size() > MAX_WHOLE_SECOND_DIGITS) return false;
    uint64_t seconds = 0;
    for (char c : whole) seconds = seconds * 10 + uint64_t(c - '0');
    uint64_t numerator = 0, denominator = 1;
    for (std::size_t i = 0; i < fraction.size() && i < MAX_FRACTION_DIGITS; ++i) {
        numerator = numerator * 10 + uint64_t(fraction[i] - '0');
        denominator *= 10;
    }
    cycles = seconds * MASTER_CLOCK_HZ + numerator * MASTER_CLOCK_HZ / denominator;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The keys of one line's KEY field, appended to `keys`; false with the reason.
bool parse_keys(std::string_view field, ClockCycles when, std::vector<ScriptedKey>& keys,
                std::string& reason) {
    constexpr std::string_view TEXT_PREFIX = "text:";
    if (starts_ignoring_case(field, TEXT_PREFIX)) {
        std::string_view text = field.substr(TEXT_PREFIX.size());
        if (text.empty()) {
            reason = "nothing to type after \"text:\"";
            return false;
        }
        for (char c : text) {
            uint16_t code = 0;
            if (!key_code_from_char(c, code)) {
                reason = "\"text:\" can only type printable ASCII characters";
                return false;
            }
            keys.push_back({when, code});
        }
        return true;
    }
    std::string_view name = trim(field);
    uint16_t code = 0;
    if (name.empty()) {
        reason = "a key is missing after the time";
        return false;
    }
    if (!key_code_from_name(name, code)) {
        reason = "unknown key \"" + std::string(name) + "\"";
        return false;
    }
    keys.push_back({when, code});
    return true;
}

// One line: nothing (blank or comment) or "SECONDS KEY"; false with the reason.
bool parse_line(std::string_view line, ClockCycles& last_when, std::vector<ScriptedKey>& keys,
                std::string& reason) {
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (trim(line).empty() || line.front() == '#') return true;
    std::size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) ++end;
    std::string_view seconds = line.substr(0, end);
    ClockCycles when = 0;
    if (!parse_seconds(seconds, when)) {
        reason = "bad time \"" + std::string(seconds) + "\" (expected seconds such as 2 or 1.5)";
        return false;
    }
    if (when < last_when) {
        reason = "time " + std::string(seconds) + " lies before the time of an earlier line";
        return false;
    }
    last_when = when;
    std::string_view field = line.substr(end);
    while (!field.empty() && is_blank(field.front())) field.remove_prefix(1);
    return parse_keys(field, when, keys, reason);
}

} // namespace

bool key_code_from_char(char c, uint16_t& code) {
    if (c < 0x20 || c > 0x7E) return false;
    code = uint16_t((CHAR_SCAN_CODES[uint8_t(c)] << 8) | uint8_t(c));
    return true;
}

bool key_code_from_name(std::string_view name, uint16_t& code) {
    if (name.size() == 1) return key_code_from_char(name[0], code);
    for (const NamedKey& key : NAMED_KEYS) {
        if (same_ignoring_case(name, key.name)) {
            code = key.code;
            return true;
        }
    }
    return modified_letter_code(name, code);
}

bool key_script_parse(std::string_view text, std::string_view name, std::string& error) {
    key_script_reset();
    std::vector<ScriptedKey> keys;
    ClockCycles last_when = 0;
    int line_number = 0;
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string reason;
        if (!parse_line(line, last_when, keys, reason)) {
            error = std::string(name) + ":" + std::to_string(line_number) + ": " + reason;
            return false;
        }
    }
    script = std::move(keys);
    loaded = true;
    return true;
}

bool key_script_load(const std::string& path, std::string& error) {
    key_script_reset();
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        error = path + ": cannot read the key script (it is a directory)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the key script (" + std::strerror(errno) + ")";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = path + ": cannot read the key script";
        return false;
    }
    return key_script_parse(text.str(), path, error);
}

void key_script_reset() {
    script.clear();
    next_key = 0;
    loaded = false;
}

bool key_script_loaded() { return loaded; }

bool key_script_peek(ClockCycles& when, uint16_t& code) {
    if (next_key >= script.size()) return false;
    when = script[next_key].when;
    code = script[next_key].code;
    return true;
}

void key_script_pop() {
    if (next_key < script.size()) ++next_key;
}

bool key_script_exhausted() { return next_key >= script.size(); }
