// ASCII upper case, the only case the program changes: DOS kept file names in upper
// case, and option letters and drive letters are read in either. Bytes outside a-z
// (code page characters among them) stay as they are.
#pragma once

#include <cstddef>

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// `from` in upper case into `to` of `size` bytes (at least 1), cut to fit, always ended
// by a NUL.
constexpr void copy_upper_case(char* to, std::size_t size, const char* from) {
    std::size_t i = 0;
    for (; from[i] != '\0' && i + 1 < size; ++i) to[i] = ascii_upper(from[i]);
    to[i] = '\0';
}
