// What every fuzz target does with one input: read it from memory as a module, check
// the pool, optionally play it, unload, and check that the pool and EMS are back to
// their state before the load. The regression test replays saved inputs through the
// same code.
#pragma once

#include <cstddef>
#include <cstdint>

// `either` tells the two apart as the player's loader does.
enum class FuzzFormat : uint8_t { mod, s3m, either };

// Run between a successful load and the unload, with the whole input.
using FuzzPlay = void (*)(const uint8_t* data, std::size_t size);

// The first call powers the PC on, with the sound ring, for the whole run.
void fuzz_one_input(FuzzFormat format, const uint8_t* data, std::size_t size,
                    FuzzPlay play = nullptr);

// The render target's play: the input through the real fill, in both mixer forms.
void fuzz_play_render(const uint8_t* data, std::size_t size);

// What a found fault does: by default print it and abort, so that libFuzzer keeps the
// input. The handler must not return (the regression test's throws).
using FuzzFailureHandler = void (*)(const char* what);
void fuzz_set_failure_handler(FuzzFailureHandler handler);
[[noreturn]] void fuzz_fail(const char* what);
