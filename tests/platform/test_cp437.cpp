// Code page 437 as UTF-8: every byte gives well-formed UTF-8 of one code point that no
// terminal takes for a control (no C0, DEL or C1), the glyphs are told apart, and a set
// of them is pinned to the PC's character ROM, written out here independently of the
// product's table.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace {

// The code point of `text` when it is exactly one well-formed UTF-8 sequence in its
// shortest form and no surrogate; -1 otherwise.
int32_t single_code_point(std::string_view text) {
    if (text.empty()) return -1;
    const auto lead = uint8_t(text[0]);
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                    : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || text.size() != length) return -1;
    static constexpr uint8_t LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr int32_t SHORTEST[] = {0, 0, 0x80, 0x800, 0x10000};
    int32_t c = lead & LEAD_MASK[length];
    for (size_t i = 1; i < length; ++i) {
        const auto next = uint8_t(text[i]);
        if ((next & 0xC0) != 0x80) return -1;
        c = (c << 6) | (next & 0x3F);
    }
    if (c < SHORTEST[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    return c;
}

TEST(Cp437, EveryByteIsOneCodePointThatNoTerminalObeys) {
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE("byte " + std::to_string(byte));
        const int32_t c = single_code_point(cp437_utf8(uint8_t(byte)));
        ASSERT_GE(c, 0) << "not one well-formed UTF-8 sequence";
        EXPECT_GE(c, 0x20);
        EXPECT_FALSE(c >= 0x7F && c <= 0x9F);
        EXPECT_EQ(c, int32_t(CP437_UNICODE[size_t(byte)]));
    }
}

// Byte 0 draws as a blank cell, as the space does; every other glyph is its own.
TEST(Cp437, GlyphsAreDistinctButTheBlankOfByteZero) {
    EXPECT_EQ(cp437_utf8(0x00), " ");
    std::set<std::string_view> seen;
    for (int byte = 1; byte < 256; ++byte)
        EXPECT_TRUE(seen.insert(cp437_utf8(uint8_t(byte))).second) << "byte " << byte << " repeats a glyph";
}

TEST(Cp437, PrintableAsciiIsItself) {
    for (int byte = 0x20; byte < 0x7F; ++byte)
        EXPECT_EQ(cp437_utf8(uint8_t(byte)), std::string(1, char(byte))) << "byte " << byte;
}

TEST(Cp437, GlyphsOfTheCharacterRom) {
    struct Case {
        uint8_t byte;
        const char* glyph;
    };
    const Case cases[] = {
        {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x08, "◘"}, {0x0A, "◙"},
        {0x0D, "♪"}, {0x10, "►"}, {0x11, "◄"}, {0x13, "‼"}, {0x14, "¶"}, {0x15, "§"},
        {0x18, "↑"}, {0x19, "↓"}, {0x1A, "→"}, {0x1B, "←"}, {0x1C, "∟"}, {0x1F, "▼"},
        {0x7F, "⌂"}, {0x80, "Ç"}, {0x81, "ü"}, {0x9B, "¢"}, {0x9E, "₧"}, {0x9F, "ƒ"},
        {0xA8, "¿"}, {0xA9, "⌐"}, {0xAF, "»"}, {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"},
        {0xB3, "│"}, {0xBA, "║"}, {0xBB, "╗"}, {0xBF, "┐"}, {0xC0, "└"}, {0xC4, "─"},
        {0xC5, "┼"}, {0xC9, "╔"}, {0xCD, "═"}, {0xCE, "╬"}, {0xD9, "┘"}, {0xDA, "┌"},
        {0xDB, "█"}, {0xDC, "▄"}, {0xDD, "▌"}, {0xDE, "▐"}, {0xDF, "▀"}, {0xE0, "α"},
        {0xE1, "ß"}, {0xE3, "π"}, {0xE6, "µ"}, {0xEA, "Ω"}, {0xEC, "∞"}, {0xF0, "≡"},
        {0xF1, "±"}, {0xF8, "°"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFB, "√"}, {0xFC, "ⁿ"},
        {0xFD, "²"}, {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    for (const Case& c : cases) EXPECT_EQ(cp437_utf8(c.byte), c.glyph) << "byte " << int(c.byte);
}

TEST(Cp437, TextConvertsGlyphByGlyph) {
    std::string out = "x";
    append_cp437_utf8(out, std::string_view("\xC9\xCD\x01\0A", 5));
    EXPECT_EQ(out, "x╔═☺ A");
}

} // namespace
