// The mute and solo masks, the level measurement and the per-buffer records of what
// the channels sound like (output/channel_view.h).
#include "output/channel_view.h"


#include "module/module.h"
#include "output/sound_ring.h"
#include "platform/memory.h"
#include "settings/sample_rate.h"

uint32_t channel_mute_mask = 0;
uint32_t channel_solo_mask = 0;
bool channel_view_enabled = false;
bool channel_levels_due = false;
std::array<BufferHeard, SOUND_BUFFER_COUNT> buffers_heard{};

namespace {

// Bytes of the window looked at per channel and tick: enough to find a note's loudness,
// few enough to cost the mixer next to nothing.
constexpr uint32_t MEASURE_POINTS = 6;

uint16_t filling = 0;          // buffer whose record the measurements go to
int32_t last_begun = -1;       // buffer last begun since the song's start
uint32_t cycles_counted = 0;   // DAC cycles from the start to the buffer being filled
uint16_t start_order = 0;

uint8_t sample_number(const ChannelState& ch) {
    const SampleInfo* first = sample_table.data();
    if (ch.sample < first || ch.sample >= first + sample_table.size()) return 0;
    return uint8_t(ch.sample - first);
}

}  // namespace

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
        cycles_counted += uint32_t(SOUND_BUFFER_BYTES) * dac_divisor;
        last_begun = buffer;
    }
    heard.start_order = start_order;
    if (!channel_view_enabled) return;
    filling = buffer;
    channel_levels_due = true;
    const uint16_t count = channel_count < MAX_CHANNELS ? channel_count : MAX_CHANNELS;
    for (uint16_t k = 0; k < count; ++k) {
        const ChannelState& ch = channels[k];
        ChannelHeard& out = heard.channels[k];
        out.sample = sample_number(ch);
        const bool sounding = out.sample != 0 && !ch.ended && ch.period != 0;
        out.period = sounding ? ch.period : 0;
        out.volume = ch.volume;
        out.level = 0;
    }
}

void channel_view_measure(const ChannelState& ch, uint16_t frames, uint16_t volume, uint32_t window_end) {
    const uint32_t start = ch.position_int;
    if (volume == 0 || start >= window_end) return;
    const uint32_t span = uint32_t((uint64_t(channel_step(ch)) * frames) >> 16);
    const uint32_t end = start + span < window_end ? start + span + 1 : window_end;
    const uint32_t stride = (end - start + MEASURE_POINTS - 1) / MEASURE_POINTS;
    // One pointer over the window, as the mixer's loops read it (the frame shows a
    // sample's half in order).
    const auto* bytes = reinterpret_cast<const int8_t*>(mem_ptr(ch.position_seg, uint16_t(start), end - start));
    int peak = 0;
    for (uint32_t at = 0; at < end - start; at += stride) {
        const int magnitude = bytes[at] < 0 ? -bytes[at] : bytes[at];
        peak = magnitude > peak ? magnitude : peak;
    }
    const uint32_t level = (uint32_t(peak) * volume) >> 5;  // 128 x 64 / 32 = 256
    ChannelHeard& out = buffers_heard[filling].channels[uint16_t(&ch - channels.data()) & (MAX_CHANNELS - 1)];
    const uint8_t clamped = uint8_t(level > 255 ? 255 : level);
    if (clamped > out.level) out.level = clamped;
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
    channel_mute_mask = 0;
    channel_solo_mask = 0;
    channel_view_enabled = false;
    channel_levels_due = false;
    buffers_heard.fill(BufferHeard{});
    filling = 0;
    last_begun = -1;
    cycles_counted = 0;
    start_order = 0;
}
