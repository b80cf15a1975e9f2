// The samples' peaks behind the levels and the per-buffer
// records of what the channels sound like (output/channel_view.h).
#include "output/channel_view.h"

#include <cstdlib>

#include "module/load_common.h"
#include "module/module.h"
#include "output/sound_ring.h"
#include "platform/memory.h"
#include "settings/sample_rate.h"

bool channel_view_enabled = false;
std::array<std::array<uint8_t, LEVEL_STRETCHES>, MAX_SAMPLE_RECORDS> sample_peaks{};
std::array<BufferHeard, SOUND_BUFFER_COUNT> buffers_heard{};

namespace {

int32_t last_begun = -1;       // buffer last begun since the song's start
uint64_t cycles_counted = 0;   // DAC cycles from the start to the buffer being filled
uint16_t start_order = 0;
// Records below this may hold peaks; those from it on are all 0. Clearing only those
// leaves the pages of the table untouched where no sample was measured (a render).
uint16_t peak_records_used = 0;

void clear_peaks() {
    for (uint16_t s = 0; s < peak_records_used; ++s) sample_peaks[s].fill(0);
    peak_records_used = 0;
}

// The volume the mixer applies, before the channel-count halving: 0..64.
uint16_t heard_volume(const ChannelState& ch) {
    const uint16_t out = ch.out_volume < 64 ? ch.out_volume : 64;
    const uint16_t global = song_state.current_global_volume < 64 ? song_state.current_global_volume : 64;
    return uint16_t(out * global / 64);
}

struct PeakWalk {
    uint16_t sample;
    uint32_t stretch;
};

uint32_t keep_peaks(uint8_t* data, uint16_t words, void* context) {
    PeakWalk& walk = *static_cast<PeakWalk*>(context);
    for (uint32_t at = 0; at < 2u * words && walk.stretch < LEVEL_STRETCHES; at += LEVEL_STRETCH_BYTES, ++walk.stretch) {
        int peak = 0;
        for (uint32_t i = at; i < at + LEVEL_STRETCH_BYTES && i < 2u * words; ++i) {
            const int magnitude = std::abs(int(int8_t(data[i])));
            peak = magnitude > peak ? magnitude : peak;
        }
        sample_peaks[walk.sample][walk.stretch] = uint8_t(peak);
    }
    return 2u * words;
}

uint16_t sample_number(const ChannelState& ch) {
    const SampleInfo* first = sample_table.data();
    if (ch.sample < first || ch.sample >= first + sample_table.size()) return 0;
    return uint16_t(ch.sample - first);
}

}  // namespace

ChannelViewPlace channel_view_place() { return ChannelViewPlace{cycles_counted, last_begun, start_order}; }

void channel_view_go_back(const ChannelViewPlace& place) {
    cycles_counted = place.cycles_counted;
    last_begun = place.last_begun;
    start_order = place.start_order;
}

void channel_view_song_start(uint16_t order) {
    start_order = order;
    cycles_counted = 0;
    last_begun = -1;
}

void channel_view_begin_buffer(uint16_t buffer) {
    if (buffer >= SOUND_BUFFER_COUNT) return;
    // The time is kept even while the panels are hidden (an addition per buffer), so
    // that panels shown later in a song still tell it right.
    BufferHeard& heard = buffers_heard[buffer];
    if (int32_t(buffer) != last_begun) {
        heard.cycles_since_start = cycles_counted;
        cycles_counted += uint64_t(SOUND_BUFFER_BYTES) * dac_divisor;
        last_begun = buffer;
    }
    heard.start_order = start_order;
    if (!channel_view_enabled) return;
    const uint16_t count = channel_count < MAX_CHANNELS ? channel_count : MAX_CHANNELS;
    for (uint16_t k = 0; k < count; ++k) {
        const ChannelState& ch = song_state.channels[k];
        ChannelHeard& out = heard.channels[k];
        out.sample = sample_number(ch);
        const bool sounding = out.sample != 0 && !ch.ended && ch.period != 0;
        out.period = sounding ? ch.period : 0;
        out.volume = ch.volume;
        const uint32_t stretch = channel_position(ch) / LEVEL_STRETCH_BYTES;
        const uint32_t level = sounding && !channel_silenced(k) && stretch < LEVEL_STRETCHES
                                   ? (uint32_t(sample_peaks[out.sample][stretch]) * heard_volume(ch)) >> 5
                                   : 0;  // 128 x 64 / 32 = 256
        out.level = uint8_t(level > 255 ? 255 : level);
    }
}

namespace {

// A channel number 1..32 at `text`; advances past it.
bool read_channel(const char*& text, uint32_t& number) {
    if (*text < '0' || *text > '9') return false;
    number = 0;
    while (*text >= '0' && *text <= '9' && number <= MAX_CHANNELS) number = number * 10 + uint32_t(*text++ - '0');
    return number >= 1 && number <= MAX_CHANNELS;
}

}  // namespace

void measure_sample_peaks() {
    clear_peaks();
    for (uint16_t s = 1; s <= sample_count && s < MAX_SAMPLE_RECORDS; ++s) {
        if (!sample_is_loaded(s)) continue;
        peak_records_used = uint16_t(s + 1);
        // Chunks of one stretch: the walk never lets a chunk cross the halves' border,
        // which a stretch boundary does not either.
        PeakWalk walk{s, 0};
        walk_sample_chunks(sample_table[s], LEVEL_STRETCH_BYTES / 2, keep_peaks, &walk);
    }
}

bool parse_channel_list(const char* text, uint32_t& mask) {
    uint32_t result = 0;
    for (;;) {
        uint32_t first = 0, last = 0;
        if (!read_channel(text, first)) return false;
        last = first;
        if (*text == '-' && (!read_channel(++text, last) || last < first)) return false;
        for (uint32_t k = first; k <= last; ++k) result |= uint32_t(1) << (k - 1);
        if (*text == '\0') break;
        if (*text++ != ',') return false;
    }
    mask = result;
    return true;
}

void channel_view_reset() {
    channel_view_enabled = false;
    buffers_heard.fill(BufferHeard{});
    clear_peaks();
    last_begun = -1;
    cycles_counted = 0;
    start_order = 0;
}
