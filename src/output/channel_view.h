// What each channel sounds like as heard, for the screen's panels, and which channels
// are silenced. The mixer asks channel_silenced for every channel and tick and, while
// the panels are shown, measures each channel's level; the sound-buffer fill records
// per buffer where the song stood, so that the screen shows the buffer the DMA plays
// and not the one being filled. The key commands and qvtool set the masks.
#pragma once

#include <array>
#include <cstdint>

#include "engine/channel.h"
#include "output/dac_driver.h"

// Bit k: channel k (0-based). A muted channel contributes silence; while any channel is
// soloed, every channel not soloed is silent too. The others keep their 1/n share.
extern uint32_t channel_mute_mask;
extern uint32_t channel_solo_mask;

// True while the panels are shown: only then are levels measured and records kept.
extern bool channel_view_enabled;
// True from the start of a buffer's fill to the end of the next tick mixed: the levels
// are measured over the first tick of each buffer only, which the screen's redraws
// (at most one per buffer heard and BIOS tick) do not tell from every tick.
extern bool channel_levels_due;

// One channel at the start of a buffer, and the loudest it was while the buffer filled.
struct ChannelHeard {
    uint16_t period;  // of the note sounding, 0 when none sounds
    uint8_t sample;   // 0 = none
    uint8_t volume;   // the channel's volume, 0..64
    uint8_t level;    // peak of its contribution: 0 silent .. 255 a full-scale byte at volume 64
    uint8_t spare;
};
static_assert(sizeof(ChannelHeard) == 6);

struct BufferHeard {
    uint16_t start_order;     // the order the playback began at
    uint16_t spare;
    uint32_t cycles_since_start;  // DAC clock cycles (DAC_CLOCK_HZ) from that start to this buffer
    std::array<ChannelHeard, MAX_CHANNELS> channels;
};

extern std::array<BufferHeard, SOUND_BUFFER_COUNT> buffers_heard;

inline bool channel_silenced(uint16_t k) {
    const uint32_t bit = uint32_t(1) << (k & 31);
    return (channel_mute_mask & bit) != 0 || (channel_solo_mask != 0 && (channel_solo_mask & bit) == 0);
}

// The song starts over from `order` (the first buffer of a playback).
void channel_view_song_start(uint16_t order);
// Buffer `buffer` begins to fill: where the song and its channels stand now.
void channel_view_begin_buffer(uint16_t buffer);
// The level of channel `ch` over the `frames` frames about to be mixed at `volume`
// (0..64 before the channel-count halving), from a few bytes of the sample window the
// frames cover; kept as the peak of the buffer being filled. Reads the current half,
// which the mixer has mapped.
void channel_view_measure(const ChannelState& ch, uint16_t frames, uint16_t volume, uint32_t window_end);
// The mixer has mixed a tick (or a piece of one) for every channel.
inline void channel_view_tick_mixed() { channel_levels_due = false; }

// A list of channel numbers 1..32 and ranges ("1,3-4") as a mask; false for anything else.
bool parse_channel_list(const char* text, uint32_t& mask);

// Program start: nothing muted or soloed, nothing measured, panels hidden.
void channel_view_reset();
