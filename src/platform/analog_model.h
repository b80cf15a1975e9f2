// The Tandy DAC's analog output stage, as the sdl sink plays it. The DAC is unipolar:
// the volume bits scale the byte in eight steps (0 silent, 7 full) on top of a DC
// level of their own, and a coupling capacitor then takes the DC away (a first-order
// high-pass of a few hertz). The DC levels are those at which each step of the
// variant's ramp table joins the previous one, so the program's slow ramps to and
// from the mid level are what keeps the speaker from clicking; a jump of level or
// volume at rest is heard as the click it would be.
//
// A pure function of the DAC's byte stream, its rate and its volume bits: the sdl sink
// runs it on the main thread for every byte the DAC converts and every stretch it
// holds; tests run it on byte streams of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/machine.h"

// Corner frequency of the coupling.
constexpr float ANALOG_COUPLING_HZ = 5.0f;

// Unipolar levels are counted in steps of the DAC at volume 1, a seventh of a step at
// full volume: the level of byte b at volume v is dc(v) + b * v, exact in integers.
// ANALOG_FULL_SCALE of them make one unit of output, so that a full-swing byte stream
// at volume 7 plays at +-1.
constexpr int32_t ANALOG_STEPS_PER_BYTE = 7;
constexpr float ANALOG_FULL_SCALE = float(ANALOG_STEPS_PER_BYTE * 128);

struct AnalogModel {
    DacVariant variant = DacVariant::a;
    uint16_t divisor = 0; // the rate the coupling's pole is computed for
    float pole = 0.0f;
    float input = 0.0f;  // the last unipolar level, in output units
    float output = 0.0f; // the last coupled output
};

// Power-on: the DAC at level 0 and volume 0, the capacitor discharged.
void analog_model_reset(AnalogModel& model, DacVariant variant);

// The DC level that volume `volume` (0..7) puts under the bytes, in level steps.
int32_t analog_dc_level(DacVariant variant, uint8_t volume);

// The unipolar level of `byte` at `volume`, in level steps.
int32_t analog_level(DacVariant variant, uint8_t byte, uint8_t volume);

// The samples that follow come at 3,579,545 / `divisor` Hz (0 keeps the last rate).
void analog_model_set_rate(AnalogModel& model, uint16_t divisor);

// One sample: the unipolar level (in output units) in, the coupled output out. The rate
// must have been set (by analog_model_set_rate or analog_model_run) before.
float analog_model_step(AnalogModel& model, float level);

// `count` DAC bytes at one rate and volume in, as many output samples out.
void analog_model_run(AnalogModel& model, const uint8_t* bytes, std::size_t count, uint16_t divisor,
                      uint8_t volume, float* out);
