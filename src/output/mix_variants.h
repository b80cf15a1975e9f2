// Inside the mixer: the inner loops mix_fast, mix_bounded and mix_bounded_long,
// written once over a scaling form (how a sample byte is scaled and how a loop is
// wrapped) and a lane family (store or add). The bounded loops run the frames that
// cannot meet the sample's end as mix_fast does, with no test, and test only the
// frames where the end can be met. With SSE2, eight frames share one write of their
// lane. mix_scale_table.cpp and mix_scale_multiply.cpp instantiate the loops for
// their forms; mixer.cpp dispatches.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    SampleLoop loop;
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

#if defined(__SSE2__)
// Eight frames at once: the 32 bytes from `lane` on hold this lane's word of eight
// frames and, between them, the other lane's words, which stay as they are.
inline __m128i load_frames(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
inline void store_frames(uint8_t* at, __m128i words) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), words);
}
#endif

struct StoreLane {
    static constexpr bool fills_silence = true;
    static void put(uint8_t* lane, int16_t value) { std::memcpy(lane, &value, 2); }
#if defined(__SSE2__)
    static void put_eight(uint8_t* lane, __m128i values) {
        const __m128i other = _mm_set1_epi32(int32_t(0xFFFF0000u));
        const __m128i zero = _mm_setzero_si128();
        store_frames(lane, _mm_or_si128(_mm_and_si128(load_frames(lane), other),
                                        _mm_unpacklo_epi16(values, zero)));
        store_frames(lane + 16, _mm_or_si128(_mm_and_si128(load_frames(lane + 16), other),
                                             _mm_unpackhi_epi16(values, zero)));
    }
#endif
};

struct AddLane {
    static constexpr bool fills_silence = false;
    static void put(uint8_t* lane, int16_t value) {
        int16_t sum;
        std::memcpy(&sum, lane, 2);
        sum = int16_t(sum + value);
        std::memcpy(lane, &sum, 2);
    }
#if defined(__SSE2__)
    static void put_eight(uint8_t* lane, __m128i values) {
        const __m128i zero = _mm_setzero_si128();
        store_frames(lane, _mm_add_epi16(load_frames(lane), _mm_unpacklo_epi16(values, zero)));
        store_frames(lane + 16,
                     _mm_add_epi16(load_frames(lane + 16), _mm_unpackhi_epi16(values, zero)));
    }
#endif
};

#if defined(__SSE2__)
// The word `read` gives for each of eight positions from `at` on, one per 16-bit lane;
// `at` moves on by eight steps.
template <unsigned Shift, class Read, std::size_t... K>
[[gnu::always_inline]] inline __m128i gather_eight(Read read, uint32_t& at, uint32_t step,
                                                   std::index_sequence<K...>) {
    __m128i words = _mm_setzero_si128();
    ((words = _mm_insert_epi16(words, read(at >> Shift), K), at += step), ...);
    return words;
}
#endif

// --- Sample halves ------------------------------------------------------------------

inline const int8_t* half_data(uint16_t segment) {
    return reinterpret_cast<const int8_t*>(mem_ptr(segment, 0, HALF_BYTES));
}

// The 64 KiB half of a long sample that can be read now; showing the other half moves
// the segment (conventional memory) or maps it into the page frame (EMS).
class SampleWindow {
public:
    SampleWindow(const SampleInfo& sample, uint8_t half) : sample_(sample), half_(half) {
        data_ = half_data(sample_half_segment(sample, half));
    }
    void show(uint8_t half) {
        if (half == half_) return;
        half_ = half;
        data_ = half_data(show_sample_half(sample_, half));
    }
    int8_t byte(uint16_t offset) const { return data_[offset]; }
    const int8_t* data() const { return data_; }

private:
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
bool wrap_loop(uint64_t& position, uint32_t step, const SampleBounds& bounds) {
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

// `frames` frames with no test: read the byte at position >> Shift of `data`, scale,
// store or add, advance. The body of mix_fast and of the bounded variants' runs, so
// always inlined: the scale and the position then live in registers. With SSE2, eight
// frames at a time while a ninth follows: the 32 bytes rewritten from a lane B word
// reach into the next frame, which must belong to the run.
template <class Form, class Lane, unsigned Shift>
[[gnu::always_inline]] inline uint8_t*
run_frames(const int8_t* const data, const typename Form::Scale scale, uint8_t* lane,
           uint32_t frames, uint32_t& position, const uint32_t step) {
    uint32_t at = position;
    uint8_t* const end = lane + 4u * frames;
#if defined(__SSE2__)
    for (; end - lane >= 36; lane += 32)
        Lane::put_eight(lane, scale.template eight<Shift>(data, at, step));
#endif
    for (; lane != end; lane += 4, at += step)
        Lane::put(lane, scale(data[at >> Shift]));
    position = at;
    return lane;
}

// The tick cannot reach the sample's end nor leave the half: no test per frame.
template <class Form, class Lane>
void mix_fast(const MixJob& job) {
    ChannelState& ch = *job.ch;
    const typename Form::Scale scale(job.volume);
    uint32_t position = (uint32_t(ch.position_int) << 16) | ch.position_frac;
    run_frames<Form, Lane, 16>(half_data(ch.position_seg), scale, job.lane, job.frames, position,
                               channel_step(ch));
    ch.position_int = uint16_t(position >> 16);
    ch.position_frac = uint16_t(position);
}

// A stretch shorter than this many frames (a tiny loop) is cheaper to test frame by
// frame than to measure with a division.
constexpr uint32_t MIN_RUN_FRAMES = 16;

// How many of the next `frames` frames leave the position below `bound` (at most 2^32)
// when they advance: none of them can meet the end, so none needs the test. 0 when
// that stretch is too short to be worth running untested.
inline uint32_t frames_before(uint64_t position, uint32_t step, uint64_t bound, uint32_t frames) {
    if (position >= bound) return 0;
    const uint64_t room = bound - 1 - position;
    if (uint64_t(step) * frames <= room) return frames;
    if (room < uint64_t(step) * MIN_RUN_FRAMES) return 0;
    return uint32_t(room) / step;
}

// The frames of a tick until the sample runs out. The reader names the next bound (the
// sample's end, or the end of the half) and runs the frames that cannot reach it
// untested; the frames after them are tested one by one, as they may wrap the loop or
// end the sample, until one reaches the bound. Inside a loop too short for runs to
// pay, every frame is tested. Answers where it stopped.
template <class Form, class Lane, class Reader>
uint8_t* mix_until_end(ChannelState& ch, const typename Form::Scale& scale, uint8_t* lane,
                       uint8_t* const end, uint64_t& position, uint32_t step,
                       const SampleBounds& bounds, Reader& reader) {
    const bool tiny_loop = bounds.loop_length != 0 &&
                           (uint64_t(bounds.loop_length) << 16) < uint64_t(step) * MIN_RUN_FRAMES;
    while (lane != end) {
        const uint64_t bound = reader.bound(position);
        lane = reader.template run<Form, Lane>(scale, lane, uint32_t(end - lane) / 4, position,
                                               step, bound);
        while (lane != end) {
            int8_t s = reader.byte(position);
            Lane::put(lane, scale(s));
            lane += 4;
            position += step;
            const bool reached = position >= bound;
            if (position >= bounds.limit && !wrap_loop<Form>(position, step, bounds)) {
                ch.ramp_level = s;
                ch.ended = 1;
                return lane;
            }
            if (reached && !tiny_loop) break;
        }
    }
    return lane;
}

// A sample under 64 KiB: 16.16 byte positions in one half.
struct ShortSampleReader {
    const int8_t* data;
    uint64_t limit;

    uint64_t bound(uint64_t) const { return limit; }
    template <class Form, class Lane>
    uint8_t* run(const typename Form::Scale& scale, uint8_t* lane, uint32_t frames,
                 uint64_t& position, uint32_t step, uint64_t bound) {
        const uint32_t untested = frames_before(position, step, bound, frames);
        if (untested == 0) return lane;
        uint32_t at = uint32_t(position);
        lane = run_frames<Form, Lane, 16>(data, scale, lane, untested, at, step);
        position = at;
        return lane;
    }
    int8_t byte(uint64_t at) const { return data[uint16_t(at >> 16)]; }
};

// Samples under 64 KiB, with the end test wherever the end can be met.
template <class Form, class Lane>
void mix_bounded(const MixJob& job) {
    ChannelState& ch = *job.ch;
    const typename Form::Scale scale(job.volume);
    uint8_t* lane = job.lane;
    uint8_t* const end = lane + 4u * job.frames;
    if (!ch.ended) {
        const SampleBounds bounds{uint64_t(2u * job.loop.end_words) << 16, 2u * job.loop.loop_start, 2u * job.loop.loop_words};
        ShortSampleReader reader{half_data(ch.position_seg), bounds.limit};
        uint64_t position = (uint64_t(ch.position_int) << 16) | ch.position_frac;
        lane = mix_until_end<Form, Lane>(ch, scale, lane, end, position, channel_step(ch), bounds,
                                         reader);
        ch.position_int = uint16_t(position >> 16);
        ch.position_frac = uint16_t(position);
        if (!ch.ended) return;
    }
    play_end_ramp<Form, Lane>(ch, scale, lane, end);
}

// A sample of 64 KiB and more: 16.16 word positions, the half in bit 31; each byte read
// is the exact byte (position >> 15), and the half is shown before it is read.
struct LongSampleReader {
    static constexpr uint64_t HIGH_HALF = uint64_t(1) << 31;
    SampleWindow window;
    uint64_t limit;

    // The end of the half the position is in, or the sample's end if nearer.
    uint64_t bound(uint64_t position) const {
        return position >= HIGH_HALF || limit < HIGH_HALF ? limit : HIGH_HALF;
    }
    template <class Form, class Lane>
    uint8_t* run(const typename Form::Scale& scale, uint8_t* lane, uint32_t frames,
                 uint64_t& position, uint32_t step, uint64_t bound) {
        const uint32_t untested = frames_before(position, step, bound, frames);
        if (untested == 0) return lane;
        const uint8_t half = position >= HIGH_HALF ? 1 : 0;
        window.show(half);
        const uint64_t base = half ? HIGH_HALF : 0;
        uint32_t at = uint32_t(position - base);
        lane = run_frames<Form, Lane, 15>(window.data(), scale, lane, untested, at, step);
        position = base + at;
        return lane;
    }
    int8_t byte(uint64_t at) {
        uint32_t byte_position = uint32_t(at >> 15);
        window.show(half_of(byte_position));
        return window.byte(uint16_t(byte_position));
    }
};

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
        const SampleBounds bounds{uint64_t(job.loop.end_words) << 16, job.loop.loop_start, job.loop.loop_words};
        LongSampleReader reader{SampleWindow(*ch.sample, half_of(entry)), bounds.limit};
        uint64_t position = ((uint64_t(entry) << 16) | ch.position_frac) >> 1;
        lane = mix_until_end<Form, Lane>(ch, scale, lane, end, position, channel_step(ch) >> 1,
                                         bounds, reader);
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
