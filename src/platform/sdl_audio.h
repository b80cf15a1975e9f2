// The sdl sink: the host's audio device through SDL2, fed from the DAC's byte stream.
// The DAC's true rate (3,579,545 / divisor) is converted to the device's rate by a
// linear-interpolating rate converter, which follows divisor changes as they come; the
// volume bits scale the output in eight steps (0 silent, 7 full). audio_sink.cpp
// opens, feeds and closes it; the device's own thread takes the converted frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Converter state, carried from one batch of DAC bytes to the next.
struct RateConverter {
    uint32_t output_rate = 0;
    uint16_t divisor = 0;
    uint64_t step = 0;  // input samples per output frame, 32.32 fixed point
    uint64_t phase = 0; // position of the next output frame after `previous`, 32.32
    float previous = 0.0f;
};

void rate_converter_reset(RateConverter& converter, uint32_t output_rate);

// Converts input bytes from `*used` on into at most `capacity` output frames; answers
// the frames made and moves `*used` past the bytes consumed. Call again while bytes
// remain. A byte b at volume v becomes (b - 128) / 128 * v / 7.
std::size_t rate_converter_run(RateConverter& converter, const uint8_t* bytes, std::size_t count,
                               std::size_t* used, uint16_t divisor, uint8_t volume, float* out,
                               std::size_t capacity);

// Answers false with SDL's own reason when the device cannot be opened.
bool sdl_sink_open(std::string& error);
void sdl_sink_write(const uint8_t* bytes, std::size_t count, uint16_t divisor, uint8_t volume);
void sdl_sink_close();
