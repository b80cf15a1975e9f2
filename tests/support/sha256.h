// SHA-256 of a byte string or a file, as lower-case hex: the digests of the golden
// render table.
#pragma once

#include <string>
#include <string_view>

std::string sha256_hex(std::string_view bytes);
// Empty when the file cannot be read.
std::string sha256_file_hex(const std::string& path);
