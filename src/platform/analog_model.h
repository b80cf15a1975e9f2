// The Tandy DAC's analog output stage, as the sdl sink plays it.
//
// The DAC is unipolar: the volume bits scale the byte in eight steps (0 silent, 7 full)
// on top of a DC level of their own, and its output is AC-coupled. What a listener
// hears of that is the byte stream the DMA feeds, around the mid level, times the
// volume: the DC the volume bits and the program's slow ramps move is taken away by
// the coupling, and none of it is heard. So the stage plays:
//   - bytes fed by the DMA as (byte - 0x80) / 128 times volume / 7, through a
//     second-order high-pass of a few tens of hertz (the coupling);
//   - a change of volume as a gain ramp of a few milliseconds around that signal;
//   - nothing while the DAC is at rest, that is while its level comes from its data
//     register (the program's start-up and exit ramps, the level it holds during a
//     pause or stop, the idle DAC): the capacitor charges to the level unheard.
// The stage plays a few milliseconds behind the DAC, so that when the DMA stops
// (pause, stop, exit) the music's last milliseconds fade out rather than stop on a
// held level, and when the DMA's stream starts the music fades in. A stream that
// starts on the level the DAC held (the program's ramp from that level to the mid
// level) starts with the coupling charged to it, and the charge follows that ramp, one
// level per run of bytes, until the music starts.
//
// A pure function of the DAC's byte stream, its rate, its volume bits and which bytes
// the DMA fed: the sdl sink runs it on the main thread for every byte the DAC
// converts and every stretch it holds; tests run it on byte streams of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/machine.h"

// Corner frequency of the coupling.
constexpr float ANALOG_COUPLING_HZ = 30.0f;

// The stage's delay behind the DAC in samples, which is also the length of the fades
// at the start and end of the DMA's stream and of the gain ramp for one volume step.
constexpr std::size_t ANALOG_FADE_SAMPLES = 96;

// A stream that starts with this many bytes at the held level starts charged.
constexpr std::size_t ANALOG_CHARGE_RUN = 16;

struct AnalogSample {
    float signal = 0.0f; // (byte - 0x80) / 128
    uint8_t volume = 0;
    bool streamed = false; // fed by the DMA
};

struct AnalogModel {
    DacVariant variant = DacVariant::a;
    uint16_t divisor = 0; // the rate the coupling is computed for
    // The coupling: a biquad high-pass (direct form I) on the signal less `charge`.
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    float charge = 0.0f;
    bool following = false; // the charge follows the stream's ramp to the mid level
    float last = 0.0f;      // the last signal out
    std::size_t run = 0;    // samples out at that signal
    float gain = 0.0f;  // volume / 7, ramped
    float fade = 0.0f;  // 0 at rest, 1 in the DMA's stream
    bool out_streamed = false; // the last sample out was from the DMA's stream
    bool in_streamed = false;  // the last sample in was
    std::array<AnalogSample, ANALOG_FADE_SAMPLES> line{}; // samples in, not yet out
    std::size_t next = 0;                                  // the oldest of them
};

// Power-on: the DAC at level 0 and volume 0, at rest.
void analog_model_reset(AnalogModel& model, DacVariant variant);

// The DC level that volume `volume` (0..7) puts under the bytes, in level steps of the
// DAC at volume 1 (the levels at which each step of the variant's ramp table joins the
// previous one).
int32_t analog_dc_level(DacVariant variant, uint8_t volume);

// The unipolar level of `byte` at `volume`, in those steps.
int32_t analog_level(DacVariant variant, uint8_t byte, uint8_t volume);

// The samples that follow come at 3,579,545 / `divisor` Hz (0 keeps the last rate).
void analog_model_set_rate(AnalogModel& model, uint16_t divisor);

// One sample in, the sample `ANALOG_FADE_SAMPLES` before it out. The rate must have
// been set (by analog_model_set_rate or analog_model_run) before.
float analog_model_step(AnalogModel& model, uint8_t byte, uint8_t volume, bool streamed);

// `count` DAC bytes at one rate and volume in, as many output samples out; the first
// `streamed` of them came from the DMA, the rest from the data register.
void analog_model_run(AnalogModel& model, const uint8_t* bytes, std::size_t count, uint16_t divisor,
                      uint8_t volume, std::size_t streamed, float* out);
