// ASCII upper case: only a-z change, and a copy is cut to fit its buffer.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "settings/text_case.h"

namespace {

TEST(TextCase, OnlyAsciiLettersChange) {
    EXPECT_EQ(ascii_upper('a'), 'A');
    EXPECT_EQ(ascii_upper('z'), 'Z');
    for (char c : {'`', '{', '@', '[', 'A', 'Z', '0', '.', '\\', char(0xE4), char(0x84)})
        EXPECT_EQ(ascii_upper(c), c) << int(c);
}

TEST(TextCase, CopyIsCutToFitAndEnded) {
    struct Case {
        const char* from;
        std::size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"song.mod", 16, "SONG.MOD"},
        {"/tmp/Dir x/a\xE4.s3m", 24, "/TMP/DIR X/A\xE4.S3M"},
        {"abcdef", 4, "ABC"},
        {"abc", 4, "ABC"},
        {"abc", 1, ""},
        {"", 8, ""},
    };
    for (const Case& c : cases) {
        std::array<char, 32> to;
        to.fill('#');
        copy_upper_case(to.data(), c.size, c.from);
        EXPECT_EQ(std::string(to.data()), c.expected) << c.from << " in " << c.size;
        EXPECT_EQ(to[c.size], '#') << c.from << ": written past the buffer";
    }
}

} // namespace
