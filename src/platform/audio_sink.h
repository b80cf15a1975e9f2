// Where the DAC's output goes: the real audio device (sdl), a WAV recording of the
// exact byte stream at the DAC's true rate (wav:FILE), or nowhere (null). The DAC
// writes; start-up opens the configured sink and machine_shutdown closes it. Until it
// is opened, and after it is closed, the output goes nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/machine.h"

// The real-device sink lives in the host front-end library, which only the players
// (and the tests) link, so that the headless tool loads no audio libraries at all.
struct RealAudioSink {
    bool (*open)(DacVariant variant, std::string& error);
    void (*write)(const uint8_t* bytes, std::size_t count, uint16_t divisor, uint8_t volume,
                  std::size_t streamed);
    void (*hold)(uint8_t level, uint8_t volume, ClockCycles cycles);
    void (*close)();
};
void audio_sink_install_real(const RealAudioSink* sink);

// Opens the configured sink. Answers false with the host's reason when it cannot.
bool audio_sink_open(const MachineConfig& config, std::string& error);

// Bytes the DAC converted, at the rate given by its divisor, with its volume bits; the
// first `streamed` of them the DMA fed, the rest are the level of its data register
// (only the sdl sink's output stage tells them apart).
void audio_sink_write(const uint8_t* bytes, std::size_t count, uint16_t divisor, uint8_t volume,
                      std::size_t streamed = SIZE_MAX);

// The DAC held `level` at `volume` for `cycles` of the master clock with its sample
// clock stopped (idle, or no divisor yet). It converted nothing, so the recording and
// the capture hook take nothing; only the sdl sink's output stage goes on playing it.
void audio_sink_hold(uint8_t level, uint8_t volume, ClockCycles cycles);

// False when the WAV recording could not be written whole (the reason on standard error).
bool audio_sink_close();

// Test hook: also hand every write to `capture` (nullptr to stop), whatever the sink.
using AudioSinkCapture = void (*)(const uint8_t* bytes, std::size_t count, uint16_t divisor,
                                  uint8_t volume);
void audio_sink_set_capture(AudioSinkCapture capture);
