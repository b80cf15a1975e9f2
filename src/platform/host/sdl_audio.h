// The sdl sink: the host's audio device through SDL2, fed from the DAC's output.
//
// Two threads meet here and nowhere else. The main thread runs the whole emulated PC,
// the DAC's and DMA's reads of emulated memory included (machine_sync, at every port
// access, software interrupt and keyboard poll); what the DAC converts reaches
// sdl_sink_write and sdl_sink_hold on that thread, which run the analog model and the
// rate converter and push device frames into a single-producer single-consumer
// FrameQueue. SDL's device thread only takes frames from that queue. So emulated memory
// and the device registers have one thread, and the only state the two threads share is
// the queue: its frames are handed over by an index the producer publishes with release
// and the consumer reads with acquire, and given back the same way.
//
// The device plays `lead` frames behind the DAC, which covers the time between two
// syncs. If the program stalls for longer, the device holds its last value (the DMA's
// position stays exact: it is computed from the clock at the next sync) and the frames
// that then arrive together are caught up with a short crossfade, so neither shows as
// a click. audio_sink.cpp opens, feeds and closes the sink.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/machine.h"

// Converter state, carried from one batch of DAC samples to the next.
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

// The same for samples that are already output values (the analog model's).
std::size_t rate_converter_run_levels(RateConverter& converter, const float* levels,
                                      std::size_t count, std::size_t* used, uint16_t divisor,
                                      float* out, std::size_t capacity);

constexpr std::size_t FRAME_QUEUE_FRAMES = 65536; // 1.4 s at 48 kHz
constexpr std::size_t CROSSFADE_FRAMES = 480;     // 10 ms at 48 kHz

struct FrameQueue {
    std::array<float, FRAME_QUEUE_FRAMES> frames{};
    std::atomic<uint64_t> written{0};  // by the producer
    std::atomic<uint64_t> read{0};     // by the consumer
    std::atomic<uint64_t> dropped{0};  // by the producer: frames the full queue refused
    std::atomic<bool> draining{false}; // by the producer: play out whatever is left
};

// The consumer's own state.
struct Playback {
    std::size_t lead = 0;       // frames gathered before playing, and again after a run-dry
    std::size_t high_water = 0; // more than this queued: catch up to `lead`
    bool buffering = true;
    float held = 0.0f; // played while nothing is queued
};

void frame_queue_reset(FrameQueue& queue);

// Producer side. Frames that do not fit are dropped (counted in `dropped`).
void frame_queue_push(FrameQueue& queue, const float* frames, std::size_t count);

// Consumer side: exactly `count` frames into `out`.
void frame_queue_play(FrameQueue& queue, Playback& playback, float* out, std::size_t count);

// Answers false with SDL's own reason when the device cannot be opened. `variant`
// selects the analog model's DC levels.
bool sdl_sink_open(DacVariant variant, std::string& error);

// Bytes the DAC converted at 3,579,545 / `divisor` Hz with volume bits `volume`; the
// first `streamed` of them the DMA fed.
void sdl_sink_write(const uint8_t* bytes, std::size_t count, uint16_t divisor, uint8_t volume,
                    std::size_t streamed = SIZE_MAX);

// The DAC held `level` at `volume` for `cycles` of the master clock with its sample
// clock stopped: the output stage goes on, at rest.
void sdl_sink_hold(uint8_t level, uint8_t volume, ClockCycles cycles);

// Plays out what the output stage and the queue still hold, then closes.
void sdl_sink_close();

// For tests: frames made, taken by the device, and refused; the device's rate.
struct SdlSinkCounts {
    uint64_t queued = 0;
    uint64_t played = 0;
    uint64_t dropped = 0;
    uint32_t device_rate = 0;
};
SdlSinkCounts sdl_sink_counts();
