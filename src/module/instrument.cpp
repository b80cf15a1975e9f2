// The instrument layer's globals and their reset, and the XM cell's note coding.
#include "module/instrument.h"

#include <algorithm>
#include <functional>

constexpr bool xm_periods_fall() {
    for (uint16_t n = 1; n < XM_NOTES; ++n)
        if (note_periods[n] >= note_periods[n - 1]) return false;
    return true;
}
static_assert(xm_periods_fall(), "xm_note_of_period searches them by halves");

uint16_t instrument_count;
uint8_t linear_frequencies;
std::array<Instrument, MAX_INSTRUMENTS + 1> instruments;
std::array<SamplePitch, MAX_SAMPLE_RECORDS> sample_pitch;

void instruments_reset() {
    instrument_count = 0;
    linear_frequencies = 0;
    instruments.fill(Instrument{});
    sample_pitch.fill(SamplePitch{});
}

uint16_t xm_cell_period(uint8_t note) {
    if (note == XM_KEY_OFF_NOTE) return KEY_OFF;
    if (note == 0 || note > XM_NOTES) return 0;
    return note_periods[note - 1];
}

uint8_t xm_note_of_period(uint16_t period) {
    if (period == KEY_OFF) return XM_KEY_OFF_NOTE;
    if (period == 0) return 0;
    // The XM notes' periods fall strictly: a binary search (every cell of a row asks).
    const auto first = note_periods.begin(), end = first + XM_NOTES;
    const auto at = std::lower_bound(first, end, period, std::greater<>());
    return at != end && *at == period ? uint8_t(at - first + 1) : 0;
}
