// Inside the mixer: the inner loops mix_fast, mix_bounded and mix_bounded_long,
// written once over a scaling form (how a sample byte is scaled and how a loop is
// wrapped) and a lane family (store or add). The bounded loops run the frames that
// cannot meet the sample's end as mix_fast does, with no test, and test only the
// frames where the end can be met. With SSE2, eight frames share one write of their
// lane; with SSSE3, AVX2 or AVX-512 VBMI, a channel that moves less than two bytes a
// frame has 8, 16 or 32 frames fetched from one window of the sample by a byte shuffle.
// Each mix_kernels*.cpp instantiates the loops of both forms for one instruction set
// (the loops live in an unnamed namespace, so every build keeps its own); mixer.cpp
// picks the best set the CPU runs and dispatches.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "engine/channel.h"
#include "module/memory_manager.h"
#include "output/mixer.h"
#include "platform/memory.h"

static_assert(std::endian::native == std::endian::little, "lanes are little-endian words");

// A loop of at most LOOP_IMAGE_MAX_LOOP bytes is played from copies of it side by side,
// so that the runs between two wraps are long enough for the fast loops. Each channel
// keeps its copies from tick to tick (made again when the loop's bytes are not those
// of the first copy: another sample, another loop, or other bytes under the same one).
constexpr uint32_t LOOP_IMAGE_MAX_LOOP = 256;
constexpr uint32_t LOOP_IMAGE_BYTES = 1024;
constexpr uint32_t LOOP_IMAGE_SLACK = 64;  // the fetch windows read on past the copies
constexpr uint32_t LOOP_IMAGE_CHUNK = 32;  // the copies are made this many bytes at a time

struct LoopImage {
    uint32_t loop;    // bytes of the loop; 0 = none kept
    uint32_t copies;  // bytes of whole copies, the slack after them
    std::array<int8_t, LOOP_IMAGE_BYTES + LOOP_IMAGE_SLACK + LOOP_IMAGE_CHUNK> bytes;
};

// One for each channel (they check themselves, so the reset leaves them).
extern std::array<LoopImage, MAX_CHANNELS> loop_images;

// What is fixed for one channel and one tick before any loop starts.
struct MixJob {
    ChannelState* ch;
    uint8_t* lane;        // the channel's lane in frame 0; frames are LANE_FRAME_BYTES apart
    uint16_t frames;      // 0..MIX_FRAMES
    uint8_t volume;       // effective volume 0..64
    SampleLoop loop;
    int8_t loop_odd_byte = 0;  // a sample under 64 KiB: its loop is this much longer, in bytes
    uint8_t channel = MAX_CHANNELS;  // its number, for its loop_images entry (MAX_CHANNELS: none)
};

using MixVariant = void (*)(const MixJob&);

enum MixFamily : uint8_t { MIX_SET = 0, MIX_ADD = 1 };

// One scaling form's loops, indexed by family.
struct MixVariants {
    std::array<MixVariant, 2> fast;
    std::array<MixVariant, 2> bounded;
    std::array<MixVariant, 2> bounded_long;
};

// The output converters, indexed by channel count / 2 - 2 (4, 6, .. 32 channels).
using OutputConverters = std::array<OutputConverter, 15>;

// One build of the loops: both forms' tables and the converters.
struct MixKernels {
    const char* name;
    MixVariants table;
    MixVariants multiply;
    OutputConverters converters;
};

// Baseline x86-64 (SSE2), and on x86-64 also SSSE3, AVX2 and AVX-512 VBMI.
extern const MixKernels baseline_kernels;
#if defined(QV_MIX_KERNELS_X86)
extern const MixKernels ssse3_kernels;
extern const MixKernels avx2_kernels;
extern const MixKernels vbmi_kernels;
#endif

// The instruction set of the loops below: 0 baseline, 1 SSSE3, 2 AVX2, 3 AVX-512 VBMI. A file
// that sets it builds the loops for those instructions (only the loops: everything
// included above stays baseline code, so no shared inline function is compiled wider
// than the machine it may run on).
#if !defined(QV_MIX_ISA)
#define QV_MIX_ISA 0
#endif
// QV_MIX_BEGIN and QV_MIX_END enclose the code built for that set.
#if QV_MIX_ISA == 0
#define QV_MIX_BEGIN
#define QV_MIX_END
#elif defined(__clang__)
#define QV_MIX_PRAGMA(x) _Pragma(#x)
#define QV_MIX_BEGIN_FOR(isa) \
    QV_MIX_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define QV_MIX_END _Pragma("clang attribute pop")
#else
#define QV_MIX_PRAGMA(x) _Pragma(#x)
// GCC 12 takes the intrinsics' deliberately undefined operands for uninitialised ones.
#define QV_MIX_BEGIN_FOR(isa)                                                   \
    _Pragma("GCC push_options") QV_MIX_PRAGMA(GCC target(isa))                  \
        _Pragma("GCC diagnostic push")                                          \
            _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define QV_MIX_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#endif
#if QV_MIX_ISA == 3
#define QV_MIX_BEGIN QV_MIX_BEGIN_FOR("avx2,avx512f,avx512bw,avx512vbmi")
#elif QV_MIX_ISA == 2
#define QV_MIX_BEGIN QV_MIX_BEGIN_FOR("avx2")
#elif QV_MIX_ISA == 1
#define QV_MIX_BEGIN QV_MIX_BEGIN_FOR("ssse3")
#endif
QV_MIX_BEGIN

namespace {

// --- Lane families ------------------------------------------------------------------

// put_words stores or adds a register of consecutive frames: 8 (SSE2), 16 (AVX2) or
// 32 (AVX-512), all of this lane.
struct StoreLane {
    static constexpr bool fills_silence = true;
    static void put(uint8_t* lane, int16_t value) { std::memcpy(lane, &value, 2); }
#if defined(__SSE2__)
    static void put_words(uint8_t* lane, __m128i values) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), values);
    }
#endif
#if QV_MIX_ISA >= 2
    static void put_words(uint8_t* lane, __m256i values) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lane), values);
    }
#endif
#if QV_MIX_ISA >= 3
    static void put_words(uint8_t* lane, __m512i values) { _mm512_storeu_si512(lane, values); }
#endif
    // Silence from `lane` to `end`: a sample that has ended, or a delayed note.
    static void silence(uint8_t* lane, uint8_t* const end) { std::memset(lane, 0, size_t(end - lane)); }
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
    static void put_words(uint8_t* lane, __m128i values) {
        auto* at = reinterpret_cast<__m128i*>(lane);
        _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), values));
    }
#endif
#if QV_MIX_ISA >= 2
    static void put_words(uint8_t* lane, __m256i values) {
        auto* at = reinterpret_cast<__m256i*>(lane);
        _mm256_storeu_si256(at, _mm256_add_epi16(_mm256_loadu_si256(at), values));
    }
#endif
#if QV_MIX_ISA >= 3
    static void put_words(uint8_t* lane, __m512i values) {
        _mm512_storeu_si512(lane, _mm512_add_epi16(_mm512_loadu_si512(lane), values));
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

// --- The fetch by shuffles ------------------------------------------------------------

// While a channel moves less than four bytes a frame, the bytes of n frames lie within
// 4n bytes from the first (2n below two bytes a frame): loads of that window and byte
// shuffles fetch them all. With the step as 16.16 and the first frame's fraction F,
// frame k reads byte ((F + k x step) >> 16) of the window: k x step's whole part, plus
// one when F + k x step's fraction carries, that is when F > 0xFFFF minus that
// fraction. Both depend on the step only, so they are worked out once per run, and a
// block of frames costs one 16-bit comparison. Each frame's index is a word [byte, 0],
// so the shuffle gives [sample, window's first byte] and pmaddubsw with [volume, 0]
// scales the sample alone: for the table form that is the same value, since row v of
// the product table holds b x v. Answers where it stopped; `at` moves on with it. A
// block runs only while its window lies within the `readable` bytes of `data`.
#if QV_MIX_ISA >= 1
#define QV_SHUFFLE_FETCH 1
constexpr uint32_t SHUFFLE_MAX_STEP = 4;  // bytes a frame

// Frames 0..7 (or 0..31) of a step: the index's base and the carry threshold, per word.
struct StepTable {
    __m128i base;
    __m128i threshold;  // with the sign flipped, for a signed comparison
};

// `fixed_step` is 16.16; `offset` is added to every base (the wide windows' selector).
inline StepTable step_table(uint32_t fixed_step, int16_t offset) {
    const __m128i k = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i whole = _mm_set1_epi16(int16_t(fixed_step >> 16));
    const __m128i fraction = _mm_set1_epi16(int16_t(uint16_t(fixed_step)));
    const __m128i base = _mm_add_epi16(_mm_mullo_epi16(k, whole), _mm_mulhi_epu16(k, fraction));
    return StepTable{_mm_add_epi16(base, _mm_set1_epi16(offset)),
                     _mm_xor_si128(_mm_mullo_epi16(k, fraction), _mm_set1_epi16(0x7FFF))};
}

// The 16-bit fraction of a position of `Shift` fraction bits, and that with the sign
// flipped, as the signed comparison takes it.
template <unsigned Shift>
inline int16_t fixed_fraction(uint32_t at) {
    return int16_t(uint16_t((at & ((1u << Shift) - 1)) << (16 - Shift)));
}
template <unsigned Shift>
inline int16_t flipped_fraction(uint32_t at) {
    return int16_t(fixed_fraction<Shift>(at) ^ int16_t(0x8000));
}

// The wide windows (two bytes a frame and more) are 32 bytes, fetched by two shuffles:
// the index plus 70h has bit 7 clear for the first 16 bytes and set for the others,
// and flipping bit 7 turns that round, so that each shuffle zeroes the other's bytes.
constexpr int16_t WIDE_SELECTOR = 0x70;
#endif

// The loops below keep the fractions of their frames in a register and move them on
// by the fraction of a block's steps: 16-bit sums wrap as the fraction does.

#if QV_MIX_ISA >= 3
// Blocks of 32 frames, each from one window of 64 bytes (128 for the wide steps); the
// carry is an unsigned comparison into a mask.
template <class Lane, unsigned Shift>
[[gnu::always_inline]] inline uint8_t* shuffle_thirty_twos(const int8_t* data, int16_t volume,
                                                           uint8_t* lane, uint8_t* const end,
                                                           uint32_t& at, uint32_t step,
                                                           uint32_t readable) {
    constexpr uint32_t FRAMES = 32;
    const uint32_t fixed_step = step << (16 - Shift);
    const bool wide = fixed_step >= 0x20000;
    const uint32_t window = wide ? 128 : 64;
    const __m512i k = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                       15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i fraction = _mm512_set1_epi16(int16_t(uint16_t(fixed_step)));
    const __m512i base = _mm512_add_epi16(_mm512_mullo_epi16(k, _mm512_set1_epi16(int16_t(fixed_step >> 16))),
                                          _mm512_mulhi_epu16(k, fraction));
    const __m512i threshold = _mm512_xor_si512(_mm512_mullo_epi16(k, fraction), _mm512_set1_epi16(-1));
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i factor = _mm512_set1_epi16(volume);
    const __m512i advance = _mm512_set1_epi16(int16_t(uint16_t(FRAMES * fixed_step)));
    __m512i frame_fraction = _mm512_set1_epi16(fixed_fraction<Shift>(at));
    for (; end - lane >= int(LANE_FRAME_BYTES * FRAMES); lane += LANE_FRAME_BYTES * FRAMES) {
        const uint32_t first = at >> Shift;
        if (first + window > readable) break;
        const __mmask32 carry = _mm512_cmpgt_epu16_mask(frame_fraction, threshold);
        const __m512i index = _mm512_mask_add_epi16(base, carry, base, one);
        const __m512i low = _mm512_loadu_si512(data + first);
        const __m512i bytes =
            wide ? _mm512_permutex2var_epi8(low, index, _mm512_loadu_si512(data + first + 64))
                 : _mm512_permutexvar_epi8(index, low);
        Lane::put_words(lane, _mm512_maddubs_epi16(factor, bytes));
        at += FRAMES * step;
        frame_fraction = _mm512_add_epi16(frame_fraction, advance);
    }
    return lane;
}
#endif

#if QV_MIX_ISA >= 2
// Blocks of 16 frames: two groups of eight, each with its own window in one 128-bit half.
template <class Lane, unsigned Shift>
[[gnu::always_inline]] inline uint8_t* shuffle_sixteens(const int8_t* data, int16_t volume,
                                                        uint8_t* lane, uint8_t* const end,
                                                        uint32_t& at, uint32_t step,
                                                        uint32_t readable) {
    constexpr uint32_t FRAMES = 16;
    const uint32_t fixed_step = step << (16 - Shift);
    const bool wide = fixed_step >= 0x20000;
    const uint32_t window = wide ? 32 : 16;
    const StepTable table = step_table(fixed_step, wide ? WIDE_SELECTOR : 0);
    const __m256i base = _mm256_broadcastsi128_si256(table.base);
    const __m256i threshold = _mm256_broadcastsi128_si256(table.threshold);
    const __m256i factor = _mm256_set1_epi16(volume);
    const __m256i bit_7 = _mm256_set1_epi8(int8_t(0x80));
    const __m256i advance = _mm256_set1_epi16(int16_t(uint16_t(FRAMES * fixed_step)));
    __m256i frame_fraction = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_set1_epi16(flipped_fraction<Shift>(at))),
        _mm_set1_epi16(flipped_fraction<Shift>(at + 8 * step)), 1);
    const auto load_pair = [data](uint32_t first, uint32_t second) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + second)), 1);
    };
    for (; end - lane >= int(LANE_FRAME_BYTES * FRAMES); lane += LANE_FRAME_BYTES * FRAMES) {
        const uint32_t first = at >> Shift, second = (at + 8 * step) >> Shift;
        if (second + window > readable) break;
        const __m256i index = _mm256_sub_epi16(base, _mm256_cmpgt_epi16(frame_fraction, threshold));
        __m256i bytes;
        if (wide) {
            bytes = _mm256_or_si256(_mm256_shuffle_epi8(load_pair(first, second), index),
                                    _mm256_shuffle_epi8(load_pair(first + 16, second + 16),
                                                        _mm256_xor_si256(index, bit_7)));
        } else {
            bytes = _mm256_shuffle_epi8(load_pair(first, second), index);
        }
        Lane::put_words(lane, _mm256_maddubs_epi16(factor, bytes));
        at += FRAMES * step;
        frame_fraction = _mm256_add_epi16(frame_fraction, advance);
    }
    return lane;
}
#endif

#if QV_MIX_ISA >= 1
// Blocks of eight frames with one window.
template <class Lane, unsigned Shift>
[[gnu::always_inline]] inline uint8_t* shuffle_eights(const int8_t* data, int16_t volume,
                                                      uint8_t* lane, uint8_t* const end,
                                                      uint32_t& at, uint32_t step,
                                                      uint32_t readable) {
    constexpr uint32_t FRAMES = 8;
    const uint32_t fixed_step = step << (16 - Shift);
    const bool wide = fixed_step >= 0x20000;
    const uint32_t window = wide ? 32 : 16;
    const StepTable table = step_table(fixed_step, wide ? WIDE_SELECTOR : 0);
    const __m128i factor = _mm_set1_epi16(volume);
    const __m128i bit_7 = _mm_set1_epi8(int8_t(0x80));
    const __m128i advance = _mm_set1_epi16(int16_t(uint16_t(FRAMES * fixed_step)));
    __m128i frame_fraction = _mm_set1_epi16(flipped_fraction<Shift>(at));
    const auto load = [data](uint32_t first) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first));
    };
    for (; end - lane >= int(LANE_FRAME_BYTES * FRAMES); lane += LANE_FRAME_BYTES * FRAMES) {
        const uint32_t first = at >> Shift;
        if (first + window > readable) break;
        const __m128i index = _mm_sub_epi16(table.base, _mm_cmpgt_epi16(frame_fraction, table.threshold));
        __m128i bytes;
        if (wide) {
            bytes = _mm_or_si128(_mm_shuffle_epi8(load(first), index),
                                 _mm_shuffle_epi8(load(first + 16), _mm_xor_si128(index, bit_7)));
        } else {
            bytes = _mm_shuffle_epi8(load(first), index);
        }
        Lane::put_words(lane, _mm_maddubs_epi16(factor, bytes));
        at += FRAMES * step;
        frame_fraction = _mm_add_epi16(frame_fraction, advance);
    }
    return lane;
}

// The widest blocks the build has, then narrower ones for what remains of the run.
constexpr uint32_t SHUFFLE_FRAMES = 8;  // the least a run needs to take the shuffles

template <class Lane, unsigned Shift>
[[gnu::always_inline]] inline uint8_t* shuffle_blocks(const int8_t* data, int16_t volume,
                                                      uint8_t* lane, uint8_t* const end,
                                                      uint32_t& at, uint32_t step,
                                                      uint32_t readable) {
#if QV_MIX_ISA >= 3
    if (end - lane >= int(LANE_FRAME_BYTES * 32))
        lane = shuffle_thirty_twos<Lane, Shift>(data, volume, lane, end, at, step, readable);
#endif
#if QV_MIX_ISA >= 2
    if (end - lane >= int(LANE_FRAME_BYTES * 16))
        lane = shuffle_sixteens<Lane, Shift>(data, volume, lane, end, at, step, readable);
#endif
    return shuffle_eights<Lane, Shift>(data, volume, lane, end, at, step, readable);
}
#endif

// --- Sample halves ------------------------------------------------------------------

inline const int8_t* half_data(uint16_t segment) {
    return reinterpret_cast<const int8_t*>(mem_ptr(segment, 0, HALF_BYTES));
}

// The bytes from the start of half `half` that a fetch window may read: the sample's
// data in it to the end of their last paragraph, which its block or EMS pages hold.
inline uint32_t readable_bytes(const SampleInfo& sample, uint8_t half) {
    return bytes_in_half((2u * sample.length + 15u) & ~15u, half);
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
    uint32_t readable() const { return readable_bytes(sample_, half_); }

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
    for (; lane != end && level != 0; lane += LANE_FRAME_BYTES) {
        Lane::put(lane, scale(level));
        level = int8_t(level > 0 ? level - 1 : level + 1);
    }
    ch.ramp_level = level;
    if constexpr (Lane::fills_silence) Lane::silence(lane, end);
}

// `frames` frames with no test: read the byte at position >> Shift of `data`, scale,
// store or add, advance. The body of mix_fast and of the bounded variants' runs, so
// always inlined: the scale and the position then live in registers. Slow channels go
// by shuffles first where the build has them. With SSE2, eight frames at a time while
// any remain.
template <class Form, class Lane, unsigned Shift>
[[gnu::always_inline]] inline uint8_t*
run_frames(const int8_t* const data, const typename Form::Scale scale, uint8_t* lane,
           uint32_t frames, uint32_t& position, const uint32_t step, uint32_t readable) {
    uint32_t at = position;
    uint8_t* const end = lane + LANE_FRAME_BYTES * frames;
#if defined(QV_SHUFFLE_FETCH)
    if (step < (SHUFFLE_MAX_STEP << Shift) && frames >= SHUFFLE_FRAMES)
        lane = shuffle_blocks<Lane, Shift>(data, scale.volume(), lane, end, at, step, readable);
#else
    (void)readable;
#endif
#if defined(__SSE2__)
    for (; end - lane >= int(8 * LANE_FRAME_BYTES); lane += 8 * LANE_FRAME_BYTES)
        Lane::put_words(lane, scale.template eight<Shift>(data, at, step));
#endif
    for (; lane != end; lane += LANE_FRAME_BYTES, at += step)
        Lane::put(lane, scale(data[at >> Shift]));
    position = at;
    return lane;
}

// The tick cannot reach the sample's end nor leave the half (always the low one): no
// test per frame.
template <class Form, class Lane>
void mix_fast(const MixJob& job) {
    ChannelState& ch = *job.ch;
    const typename Form::Scale scale(job.volume);
    uint32_t position = (uint32_t(ch.position_int) << 16) | ch.position_frac;
    run_frames<Form, Lane, 16>(half_data(ch.position_seg), scale, job.lane, job.frames, position,
                               channel_step(ch), readable_bytes(*ch.sample, 0));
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
        if (reader.takes_loop_image(position, step, uint32_t(end - lane) / LANE_FRAME_BYTES, bounds))
            return reader.template play_loop_image<Form, Lane>(scale, lane, end, position, step, bounds);
        const uint64_t bound = reader.bound(position);
        lane = reader.template run<Form, Lane>(scale, lane, uint32_t(end - lane) / LANE_FRAME_BYTES, position,
                                               step, bound);
        while (lane != end) {
            int8_t s = reader.byte(position);
            Lane::put(lane, scale(s));
            lane += LANE_FRAME_BYTES;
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

// `filled` bytes of `image` as copies of its first `loop` bytes side by side. Every
// copy is made of fixed-size chunks (one load and one store each) read from the first
// copy alone, which was written before: a load of bytes still on their way to memory,
// as a doubling copy makes, stalls. Writes up to a chunk past `filled`.
inline void repeat_loop(int8_t* image, uint32_t loop, uint32_t filled) {
    // A loop shorter than a chunk: first as many copies of it as make one chunk.
    uint32_t period = loop;
    while (period < LOOP_IMAGE_CHUNK) period += loop;
    for (uint32_t i = loop; i < period; ++i) image[i] = image[i - loop];
    const uint32_t last_chunk = period - LOOP_IMAGE_CHUNK;  // ends the period exactly
    for (uint32_t copy = period; copy < filled; copy += period) {
        for (uint32_t chunk = 0; chunk < last_chunk; chunk += LOOP_IMAGE_CHUNK)
            std::memcpy(image + copy + chunk, image + chunk, LOOP_IMAGE_CHUNK);
        std::memcpy(image + copy + last_chunk, image + last_chunk, LOOP_IMAGE_CHUNK);
    }
}

// Whether the `count` bytes at a and b are the same, eight at a time.
inline bool same_bytes(const int8_t* a, const int8_t* b, uint32_t count) {
    if (count < 8) return std::equal(a, a + count, b);
    const auto eight = [](const int8_t* at) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        return word;
    };
    uint64_t differ = eight(a + count - 8) ^ eight(b + count - 8);
    for (uint32_t i = 0; i + 8 < count; i += 8) differ |= eight(a + i) ^ eight(b + i);
    return differ == 0;
}

// `image` holding copies of the `loop` bytes at `source`, as many as fit.
inline void take_loop(LoopImage& image, const int8_t* source, uint32_t loop) {
    if (image.loop == loop && same_bytes(image.bytes.data(), source, loop)) return;
    std::memcpy(image.bytes.data(), source, loop);
    image.loop = loop;
    image.copies = LOOP_IMAGE_BYTES / loop * loop;
    repeat_loop(image.bytes.data(), loop, image.copies + LOOP_IMAGE_SLACK);
}

// A sample under 64 KiB: 16.16 byte positions in one half.
struct ShortSampleReader {
    const int8_t* data;
    uint64_t limit;
    uint32_t readable;
    LoopImage* kept;

    // Inside a short loop, with at least two wraps to go in this tick.
    static bool takes_loop_image(uint64_t position, uint32_t step, uint32_t frames,
                                 const SampleBounds& bounds) {
        return bounds.loop_length != 0 && bounds.loop_length <= LOOP_IMAGE_MAX_LOOP &&
               position >= (uint64_t(bounds.loop_start) << 16) &&
               uint64_t(step) * frames >= (uint64_t(bounds.loop_length) << 17);
    }

    // The rest of the tick from copies of the loop. A position p past the loop start
    // reads the byte at p mod the loop's length, and so it does in the copies at p mod
    // their whole length: the same bytes, with a wrap every so many copies.
    template <class Form, class Lane>
    uint8_t* play_loop_image(const typename Form::Scale& scale, uint8_t* lane, uint8_t* const end,
                             uint64_t& position, uint32_t step, const SampleBounds& bounds) const {
        LoopImage own;
        LoopImage& image = kept != nullptr ? *kept : own;
        if (kept == nullptr) own.loop = 0;
        const uint32_t loop = bounds.loop_length;
        take_loop(image, data + bounds.loop_start, loop);
        uint64_t at = position - (uint64_t(bounds.loop_start) << 16);
        const uint32_t copies = image.copies, filled = copies + LOOP_IMAGE_SLACK;
        const uint64_t loop_fixed = uint64_t(loop) << 16, copies_fixed = uint64_t(copies) << 16;
        while (lane != end) {
            const uint32_t frames = uint32_t(end - lane) / LANE_FRAME_BYTES;
            if (const uint32_t untested = frames_before(at, step, copies_fixed, frames)) {
                uint32_t run_at = uint32_t(at);
                lane = run_frames<Form, Lane, 16>(image.bytes.data(), scale, lane, untested, run_at, step,
                                                  filled);
                at = run_at;
                continue;
            }
            Lane::put(lane, scale(image.bytes[at >> 16]));
            lane += LANE_FRAME_BYTES;
            at += step;
            if (at >= copies_fixed) at %= loop_fixed;
        }
        position = (uint64_t(bounds.loop_start) << 16) + at % loop_fixed;
        return lane;
    }

    uint64_t bound(uint64_t) const { return limit; }
    template <class Form, class Lane>
    uint8_t* run(const typename Form::Scale& scale, uint8_t* lane, uint32_t frames,
                 uint64_t& position, uint32_t step, uint64_t bound) {
        const uint32_t untested = frames_before(position, step, bound, frames);
        if (untested == 0) return lane;
        uint32_t at = uint32_t(position);
        lane = run_frames<Form, Lane, 16>(data, scale, lane, untested, at, step, readable);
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
    uint8_t* const end = lane + LANE_FRAME_BYTES * job.frames;
    if (!ch.ended) {
        const SampleBounds bounds{uint64_t(2u * job.loop.end_words) << 16, 2u * job.loop.loop_start - job.loop_odd_byte,
                                  2u * job.loop.loop_words + job.loop_odd_byte};
        ShortSampleReader reader{half_data(ch.position_seg), bounds.limit,
                                 readable_bytes(*ch.sample, 0),
                                 job.channel < MAX_CHANNELS ? &loop_images[job.channel] : nullptr};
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

    // Loops in long samples are played as they lie.
    static bool takes_loop_image(uint64_t, uint32_t, uint32_t, const SampleBounds&) { return false; }
    template <class Form, class Lane>
    uint8_t* play_loop_image(const typename Form::Scale&, uint8_t* lane, uint8_t* const,
                             uint64_t&, uint32_t, const SampleBounds&) const {
        return lane;
    }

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
        lane = run_frames<Form, Lane, 15>(window.data(), scale, lane, untested, at, step,
                                          window.readable());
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
    uint8_t* const end = lane + LANE_FRAME_BYTES * job.frames;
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

// --- Output converters --------------------------------------------------------------

constexpr uint16_t CONVERT_BLOCK_FRAMES = 256;

// floor((A + B) / D) + 128, exactly, in 16-bit steps that run on many frames at once
// (without SSE2 the frames are copied out of PC memory in blocks for the compiler):
//   half = floor((A + B) / 2) = (A >> 1) + (B >> 1) + (A & B & 1), which fits 16 bits;
//   floor((A + B) / D) = floor(half / (D / 2)), with D / 2 = odd x 2^shift;
//   t = (half + 32768) >> shift = floor(half / 2^shift) + c, c = 32768 >> shift;
//   floor((t - c) / odd) + 128 = floor((t + e) / odd) - 256 x k, e = odd x m - c, for
//   m = 128 + 256 x k large enough that e >= 0; the byte drops the 256 x k.
// With SSE2, sixteen frames at a time, the division by odd (3 to 15) a multiplication:
// floor(x / odd) = (x x ceil(2^17 / odd)) >> 17 for every x the converter can meet,
// which the compiler checks.
constexpr uint16_t division_factor(uint16_t odd) { return uint16_t(((1u << 17) + odd - 1) / odd); }

constexpr bool divides_exactly(uint16_t odd, uint32_t first, uint32_t last) {
    for (uint32_t x = first; x <= last; ++x)
        if (((x * division_factor(odd)) >> 17) != x / odd) return false;
    return true;
}

#if QV_MIX_ISA >= 2
// Sixteen frames of convert_lanes' steps, each result in the low byte of its word.
template <unsigned shift, uint16_t odd, uint16_t e>
[[gnu::always_inline]] inline __m256i convert_sixteen(const uint8_t* a_words, const uint8_t* b_words) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a_words));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b_words));
    const __m256i half = _mm256_add_epi16(_mm256_add_epi16(_mm256_srai_epi16(a, 1), _mm256_srai_epi16(b, 1)),
                                          _mm256_and_si256(_mm256_and_si256(a, b), _mm256_set1_epi16(1)));
    const __m256i t = _mm256_srli_epi16(_mm256_xor_si256(half, _mm256_set1_epi16(int16_t(0x8000))), shift);
    __m256i quotient = _mm256_add_epi16(t, _mm256_set1_epi16(int16_t(e)));
    if constexpr (odd != 1)
        quotient = _mm256_srli_epi16(_mm256_mulhi_epu16(quotient, _mm256_set1_epi16(int16_t(division_factor(odd)))), 1);
    return _mm256_and_si256(quotient, _mm256_set1_epi16(0xFF));
}
#endif

template <uint16_t D>
void convert_lanes(uint16_t first_frame, uint16_t frames, uint16_t dest_seg, uint16_t dest_off) {
    constexpr unsigned shift = std::countr_zero(D) - 1u;
    constexpr uint16_t odd = uint16_t(D >> (shift + 1));
    constexpr uint16_t c = uint16_t(32768u >> shift);
    constexpr uint16_t m = odd * 128u >= c ? 128 : 384;
    constexpr uint16_t e = uint16_t(odd * m - c);
    static_assert(odd * m >= c && (65535u >> shift) + e <= 65535u);
    static_assert(odd == 1 || divides_exactly(odd, e, (65535u >> shift) + e));
    if (mix_buffer_seg == 0 || first_frame >= MIX_FRAMES) return;
    if (frames > MIX_FRAMES - first_frame) frames = uint16_t(MIX_FRAMES - first_frame);
    const uint8_t* lane_a = mem_ptr(mix_buffer_seg, uint16_t(LANE_A + LANE_FRAME_BYTES * first_frame), LANE_FRAME_BYTES * frames);
    const uint8_t* lane_b = mem_ptr(mix_buffer_seg, uint16_t(LANE_B + LANE_FRAME_BYTES * first_frame), LANE_FRAME_BYTES * frames);
    uint8_t* dest = mem_ptr(dest_seg, dest_off, frames);
    uint16_t done = 0;
#if defined(__SSE2__)
    const auto eight = [](const uint8_t* a_words, const uint8_t* b_words) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a_words));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_words));
        const __m128i half = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)),
                                           _mm_and_si128(_mm_and_si128(a, b), _mm_set1_epi16(1)));
        const __m128i t = _mm_srli_epi16(_mm_xor_si128(half, _mm_set1_epi16(int16_t(0x8000))), shift);
        __m128i quotient = _mm_add_epi16(t, _mm_set1_epi16(int16_t(e)));
        if constexpr (odd != 1)
            quotient = _mm_srli_epi16(_mm_mulhi_epu16(quotient, _mm_set1_epi16(int16_t(division_factor(odd)))), 1);
        return _mm_and_si128(quotient, _mm_set1_epi16(0xFF));  // the byte drops 256 x k
    };
#if QV_MIX_ISA >= 2
    // The same steps on 32 frames; the pack works within each 128-bit half, so the
    // quarters are put back in order after it.
    for (; frames - done >= 32; done = uint16_t(done + 32)) {
        const uint8_t* a = lane_a + LANE_FRAME_BYTES * done;
        const uint8_t* b = lane_b + LANE_FRAME_BYTES * done;
        const __m256i packed = _mm256_packus_epi16(convert_sixteen<shift, odd, e>(a, b),
                                                   convert_sixteen<shift, odd, e>(a + 32, b + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + done), _mm256_permute4x64_epi64(packed, 0xD8));
    }
#endif
    const auto put_sixteen = [&](uint16_t at) {
        const uint8_t* a = lane_a + LANE_FRAME_BYTES * at;
        const uint8_t* b = lane_b + LANE_FRAME_BYTES * at;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + at), _mm_packus_epi16(eight(a, b), eight(a + 16, b + 16)));
    };
    for (; frames - done >= 16; done = uint16_t(done + 16)) put_sixteen(done);
    // The last few as the sixteen that end with them (those before made again, the
    // same): a tick seldom ends on a multiple of 16, and the frame-by-frame loop cost
    // as much as the rest of the tick's conversion.
    if (done < frames && frames >= 16) {
        put_sixteen(uint16_t(frames - 16));
        done = frames;
    }
#endif
    std::array<int16_t, CONVERT_BLOCK_FRAMES> block_a, block_b;
    while (done < frames) {
        const uint16_t count =
            frames - done < CONVERT_BLOCK_FRAMES ? uint16_t(frames - done) : CONVERT_BLOCK_FRAMES;
        std::memcpy(block_a.data(), lane_a + LANE_FRAME_BYTES * done, LANE_FRAME_BYTES * count);
        std::memcpy(block_b.data(), lane_b + LANE_FRAME_BYTES * done, LANE_FRAME_BYTES * count);
        uint8_t* const out = dest + done;
        for (uint16_t i = 0; i < count; ++i) {
            const int16_t a = block_a[i], b = block_b[i];
            const int16_t half = int16_t((a >> 1) + (b >> 1) + (a & b & 1));
            const uint16_t t = uint16_t((uint16_t(half) ^ 0x8000u) >> shift);
            out[i] = uint8_t(uint16_t(t + e) / odd);
        }
        done = uint16_t(done + count);
    }
}

template <uint16_t... Counts>
constexpr OutputConverters make_converters() {
    return {convert_lanes<conversion_divisor(Counts)>...};
}

// Every channel at full volume is worth 1/n of the output range, so the sum never clips:
// kept on purpose, though other players mix louder and clip.
constexpr OutputConverters make_output_converters() {
    return make_converters<4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32>();
}

// --- Tables -------------------------------------------------------------------------

// The variant table of one form.
template <class Form>
constexpr MixVariants make_mix_variants() {
    return MixVariants{{mix_fast<Form, StoreLane>, mix_fast<Form, AddLane>},
                       {mix_bounded<Form, StoreLane>, mix_bounded<Form, AddLane>},
                       {mix_bounded_long<Form, StoreLane>, mix_bounded_long<Form, AddLane>}};
}

}  // namespace

QV_MIX_END
