// What both fuzz targets do with one input: read it as the given format from memory,
// check the pool, unload, and check that the pool is back to its state before the load.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FuzzFormat : uint8_t { mod, s3m };

void fuzz_one_input(FuzzFormat format, const uint8_t* data, std::size_t size);
