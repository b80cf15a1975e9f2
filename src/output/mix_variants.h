// Inside the mixer: the inner loops mix_fast, mix_bounded and mix_bounded_long,
// written once over a scaling form (how a sample byte is scaled and how a loop is
// wrapped) and a lane family (store or add). mix_scale_table.cpp and
// mix_scale_multiply.cpp instantiate them for their forms; mixer.cpp dispatches.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/channel.h"
#include "module/memory_manager.h"
#include "output/mixer.h"
#include "platform/memory.h"

static_assert(std::endian::native == std::endian::little, "lanes are little-endian words");

// What is fixed for one channel and one tick before any loop starts.
struct MixJob {
    ChannelState* ch;
    uint8_t* lane;        // the channel's lane in frame 0; frames are 4 bytes apart
    uint16_t frames;      // 0..MIX_FRAMES
    uint8_t volume;       // effective volume 0..64
    uint16_t end_words;   // the sample's length
    uint16_t loop_start;  // words; loop_start + loop_words == end_words when looped
    uint16_t loop_words;  // 0 = no loop
};

using MixVariant = void (*)(const MixJob&);

enum MixFamily : uint8_t { MIX_SET = 0, MIX_ADD = 1 };

// One scaling form's loops, indexed by family.
struct MixVariants {
    std::array<MixVariant, 2> fast;
    std::array<MixVariant, 2> bounded;
    std::array<MixVariant, 2> bounded_long;
    uint16_t (*volume_product)(uint8_t out_volume, uint8_t global_volume);
};

extern const MixVariants table_form_variants;
extern const MixVariants multiply_form_variants;

// --- Lane families ------------------------------------------------------------------

struct StoreLane {
    static constexpr bool fills_silence = true;
    static void put(uint8_t* lane, int16_t value) { std::memcpy(lane, &value, 2); }
};

struct AddLane {
    static constexpr bool fills_silence = false;
    static void put(uint8_t* lane, int16_t value) {
        int16_t sum;
        std::memcpy(&sum, lane, 2);
        sum = int16_t(sum + value);
        std::memcpy(lane, &sum, 2);
    }
};

// --- Sample halves ------------------------------------------------------------------

constexpr uint32_t HALF_BYTES = 0x10000;

inline const int8_t* half_data(uint16_t segment) {
    return reinterpret_cast<const int8_t*>(mem_ptr(segment, 0, HALF_BYTES));
}

// The 64 KiB half of a long sample that can be read now; showing the other half moves
// the segment (conventional memory) or maps it into the page frame (EMS).
class SampleWindow {
public:
    SampleWindow(const SampleInfo& sample, uint8_t half) : sample_(sample), half_(half) {
        data_ = half_data(segment_of(half));
    }
    void show(uint8_t half) {
        if (half == half_) return;
        half_ = half;
        if (sample_.in_ems) {
            if (half) ems_map_high(sample_.ems_handle);
            else ems_map_low(sample_.ems_handle);
        }
        data_ = half_data(segment_of(half));
    }
    int8_t byte(uint16_t offset) const { return data_[offset]; }

private:
    uint16_t segment_of(uint8_t half) const {
        return sample_.in_ems ? sample_.segment : uint16_t(sample_.segment + (half ? HALF_PARAGRAPHS : 0));
    }
    const SampleInfo& sample_;
    uint8_t half_;
    const int8_t* data_;
};

// --- The loops ----------------------------------------------------------------------

// The end of a sample in the units of its loop (bytes, or words for long samples);
// limit is the end as a 16.16 position.
struct SampleBounds {
    uint64_t limit;
    uint32_t loop_start;
    uint32_t loop_length;  // 0 = no loop
};

// For a position that has passed the end: wraps it into the loop, fraction kept, or,
// for a sample without loop, steps it back onto the last byte played and answers false.
template <class Form>
bool wrap_loop(uint64_t& position, uint64_t step, const SampleBounds& bounds) {
    if (bounds.loop_length == 0) {
        position -= step;
        return false;
    }
    uint32_t wrapped = Form::wrap(uint32_t(position >> 16), bounds.loop_start, bounds.loop_length);
    position = (uint64_t(wrapped) << 16) | uint16_t(position);
    return true;
}

// After the sample has ended: ramp_level x v, one step toward 0 per frame; the store
// family then writes silence over the rest of the tick.
template <class Form, class Lane>
void play_end_ramp(ChannelState& ch, const typename Form::Scale& scale, uint8_t* lane,
                   uint8_t* const end) {
    int8_t level = ch.ramp_level;
    for (; lane != end && level != 0; lane += 4) {
        Lane::put(lane, scale(level));
        level = int8_t(level > 0 ? level - 1 : level + 1);
    }
    ch.ramp_level = level;
    if constexpr (Lane::fills_silence) {
        for (; lane != end; lane += 4) Lane::put(lane, 0);
    }
}

// The tick cannot reach the sample's end nor leave the half: no test per frame.
template <class Form, class Lane>
void mix_fast(const MixJob& job) {
    ChannelState& ch = *job.ch;
    const int8_t* const data = half_data(ch.position_seg);
    const typename Form::Scale scale(job.volume);
    const uint32_t step = channel_step(ch);
    uint32_t position = (uint32_t(ch.position_int) << 16) | ch.position_frac;
    uint8_t* lane = job.lane;
    uint8_t* const end = lane + 4u * job.frames;
    for (; lane != end; lane += 4) {
        Lane::put(lane, scale(data[position >> 16]));
        position += step;
    }
    ch.position_int = uint16_t(position >> 16);
    ch.position_frac = uint16_t(position);
}

// The frames of a tick until the sample runs out: read (`read` maps the position to
// the byte), scale, store or add, advance, test the end. Answers where it stopped.
template <class Form, class Lane, class Read>
uint8_t* mix_until_end(ChannelState& ch, const typename Form::Scale& scale, uint8_t* lane,
                       uint8_t* const end, uint64_t& position, uint64_t step,
                       const SampleBounds& bounds, Read read) {
    while (lane != end) {
        int8_t s = read(position);
        Lane::put(lane, scale(s));
        lane += 4;
        position += step;
        if (position >= bounds.limit && !wrap_loop<Form>(position, step, bounds)) {
            ch.ramp_level = s;
            ch.ended = 1;
            break;
        }
    }
    return lane;
}

// Samples under 64 KiB, with the end test after every frame.
template <class Form, class Lane>
void mix_bounded(const MixJob& job) {
    ChannelState& ch = *job.ch;
    const typename Form::Scale scale(job.volume);
    uint8_t* lane = job.lane;
    uint8_t* const end = lane + 4u * job.frames;
    if (!ch.ended) {
        const int8_t* const data = half_data(ch.position_seg);
        const SampleBounds bounds{uint64_t(2u * job.end_words) << 16, 2u * job.loop_start, 2u * job.loop_words};
        uint64_t position = (uint64_t(ch.position_int) << 16) | ch.position_frac;
        lane = mix_until_end<Form, Lane>(ch, scale, lane, end, position, channel_step(ch), bounds,
                                         [data](uint64_t at) { return data[uint16_t(at >> 16)]; });
        ch.position_int = uint16_t(position >> 16);
        ch.position_frac = uint16_t(position);
        if (!ch.ended) return;
    }
    play_end_ramp<Form, Lane>(ch, scale, lane, end);
}

// Samples of 64 KiB and more: the arithmetic runs on words (position and step halved,
// so the lowest bit of each fraction is dropped), every byte read is the exact byte,
// and the half is changed whenever the position crosses into the other.
template <class Form, class Lane>
void mix_bounded_long(const MixJob& job) {
    ChannelState& ch = *job.ch;
    const typename Form::Scale scale(job.volume);
    uint8_t* lane = job.lane;
    uint8_t* const end = lane + 4u * job.frames;
    if (!ch.ended) {
        const uint32_t entry = channel_position(ch);
        SampleWindow window(*ch.sample, uint8_t(entry >> 16));
        const SampleBounds bounds{uint64_t(job.end_words) << 16, job.loop_start, job.loop_words};
        uint64_t position = ((uint64_t(entry) << 16) | ch.position_frac) >> 1;
        lane = mix_until_end<Form, Lane>(ch, scale, lane, end, position, channel_step(ch) >> 1, bounds,
                                         [&window](uint64_t at) {
                                             uint32_t byte_position = uint32_t(at >> 15);
                                             window.show(uint8_t(byte_position >> 16));
                                             return window.byte(uint16_t(byte_position));
                                         });
        set_channel_position(ch, uint32_t(position >> 15), uint16_t(position << 1));
        if (!ch.ended) return;
    }
    play_end_ramp<Form, Lane>(ch, scale, lane, end);
}

// The variant table of one form.
template <class Form>
constexpr MixVariants make_mix_variants() {
    return MixVariants{{mix_fast<Form, StoreLane>, mix_fast<Form, AddLane>},
                       {mix_bounded<Form, StoreLane>, mix_bounded<Form, AddLane>},
                       {mix_bounded_long<Form, StoreLane>, mix_bounded_long<Form, AddLane>},
                       Form::volume_product};
}
