// The DAC's analog output stage: DC level per volume for each variant, the unipolar
// level of a byte, and the coupling high-pass. Used by the sdl sink and by tests.
#include "platform/analog_model.h"

#include <array>
#include <cmath>

#include "platform/clock.h"

namespace {

using DcTable = std::array<int32_t, 8>;

// Walking the variant's ramp steps from rest (volume 0, level 0x80) gives these: a step
// that starts at volume v and level s lands where the previous step ended, so
// dc(v) + s * v equals the previous level. Variant a starts each step from level 0 and
// climbs; variant b's output stage sits below zero and its steps come down to it.
constexpr DcTable VARIANT_A_DC = {0, 0, 44, 103, 188, 360, 600, 944};
constexpr DcTable VARIANT_B_DC = {0, -1069, -1084, -1020, -880, -625, -348, -70};

// Below this a decaying output is taken as settled, which keeps the filter out of
// denormal arithmetic during long holds.
constexpr float SETTLED = 1e-20f;

constexpr float PI = 3.14159265358979f;

const DcTable& dc_table(DacVariant variant) {
    return variant == DacVariant::b ? VARIANT_B_DC : VARIANT_A_DC;
}

} // namespace

void analog_model_reset(AnalogModel& model, DacVariant variant) {
    model = AnalogModel{};
    model.variant = variant;
    model.input = float(analog_level(variant, 0, 0)) / ANALOG_FULL_SCALE;
}

int32_t analog_dc_level(DacVariant variant, uint8_t volume) {
    return dc_table(variant)[volume & 7];
}

int32_t analog_level(DacVariant variant, uint8_t byte, uint8_t volume) {
    return analog_dc_level(variant, volume) + int32_t(byte) * int32_t(volume & 7);
}

void analog_model_set_rate(AnalogModel& model, uint16_t divisor) {
    if (divisor == 0 || divisor == model.divisor) return;
    model.divisor = divisor;
    float seconds_per_sample = float(divisor) / float(MASTER_CLOCK_HZ);
    model.pole = std::exp(-2.0f * PI * ANALOG_COUPLING_HZ * seconds_per_sample);
}

float analog_model_step(AnalogModel& model, float level) {
    float y = model.pole * (model.output + level - model.input);
    model.input = level;
    model.output = std::fabs(y) < SETTLED ? 0.0f : y;
    return model.output;
}

void analog_model_run(AnalogModel& model, const uint8_t* bytes, std::size_t count, uint16_t divisor,
                      uint8_t volume, float* out) {
    analog_model_set_rate(model, divisor);
    int32_t dc = analog_dc_level(model.variant, volume);
    int32_t scale = volume & 7;
    for (std::size_t i = 0; i < count; ++i)
        out[i] =
            analog_model_step(model, float(dc + int32_t(bytes[i]) * scale) / ANALOG_FULL_SCALE);
}
