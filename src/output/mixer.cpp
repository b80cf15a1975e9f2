// The mixer's dispatch: the effective volume, the choice among mix_fast, mix_bounded,
// mix_bounded_long and advance_silent for each channel and tick, the EMS mapping
// that goes with it, the mixing step of play_tick, MixBuffer's allocation and the
// output converters chosen by channel count.
#include "engine/tick_mix.h"
#include "output/mixer.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/song_state.h"
#include "module/memory_manager.h"
#include "module/silent_sample.h"
#include "output/channel_view.h"
#include "output/mix_variants.h"
#include "platform/memory.h"

uint16_t mix_buffer_seg = 0;
MixerForm mixer_form = MixerForm::table;
OutputConverter output_converter = nullptr;
const MixKernels* mix_kernels = &baseline_kernels;
std::array<LoopImage, MAX_CHANNELS> loop_images;

namespace {

// Looked up on every call, so a change of mixer_form or mix_kernels takes effect with the next
// channel mixed.
const MixVariants& active_variants() {
    return mixer_form == MixerForm::multiply ? mix_kernels->multiply : mix_kernels->table;
}

// Every build of the loops this CPU can run, the baseline first and the fastest last;
// the CPU is asked once.
struct KernelList {
    std::array<const MixKernels*, 4> kernels{};
    uint8_t count = 0;
};

KernelList find_kernels() {
    KernelList list;
    list.kernels[list.count++] = &baseline_kernels;
#if defined(QV_MIX_KERNELS_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) list.kernels[list.count++] = &ssse3_kernels;
    if (__builtin_cpu_supports("avx2")) list.kernels[list.count++] = &avx2_kernels;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
        list.kernels[list.count++] = &vbmi_kernels;
#endif
    return list;
}

const KernelList& usable_kernels() {
    static const KernelList list = find_kernels();
    return list;
}

uint16_t clamp_frames(uint16_t frames) { return frames < MIX_FRAMES ? frames : MIX_FRAMES; }

// A loop's odd byte is played by the trackers' rule only, and in samples under 64 KiB,
// whose positions are bytes (the longer ones play in words).
// `index`: the channel's number in song_state.channels (MAX_CHANNELS for another record).
MixJob make_job(ChannelState& ch, size_t index, uint16_t frames) {
    const SampleLoop loop = sample_loop(*ch.sample);
    const bool odd = song_state.rules.odd_loops && loop.loop_words != 0 && ch.sample->length < LONG_SAMPLE_WORDS;
    return MixJob{&ch, mem_ptr(ch.mix_seg, ch.mix_off, LANE_FRAME_BYTES * frames), frames, effective_volume(ch),
                  loop, int8_t(odd ? ch.sample->loop_odd_byte : 0), uint8_t(index)};
}

void zero_lane(uint8_t* lane, uint16_t frames) { StoreLane::silence(lane, lane + LANE_FRAME_BYTES * frames); }

// Volume 0: nothing is read; the position moves by the whole tick at once.
void advance_silent(const MixJob& job, MixFamily family) {
    if (family == MIX_SET) zero_lane(job.lane, job.frames);
    ChannelState& ch = *job.ch;
    uint64_t target = ((uint64_t(channel_position(ch)) << 16) | ch.position_frac) +
                      uint64_t(channel_step(ch)) * job.frames;
    uint64_t words = target >> 17;
    if (words >= job.loop.end_words && job.loop_odd_byte != 0) {
        const uint32_t end = 2u * job.loop.end_words;
        const uint32_t loop = 2u * job.loop.loop_words + job.loop_odd_byte;
        const uint32_t start = end - loop;
        set_channel_position(ch, start + uint32_t(((target >> 16) - start) % loop), uint16_t(target));
    } else if (words < job.loop.end_words) {
        set_channel_position(ch, uint32_t(target >> 16), uint16_t(target));
    } else if (job.loop.loop_words == 0) {
        ch.ended = 1;
        ch.ramp_level = 0;  // nothing was heard, so nothing to ramp from
    } else {
        uint32_t word = job.loop.loop_start + uint32_t((words - job.loop.loop_start) % job.loop.loop_words);
        uint32_t parity = uint32_t(target >> 16) & 1;
        set_channel_position(ch, 2 * word + parity, uint16_t(target) & 0xFFFE);
    }
}

// Frame position P + step x frames, as 16.16 within the current half.
uint64_t tick_end(const ChannelState& ch, uint16_t frames) {
    return ((uint64_t(ch.position_int) << 16) | ch.position_frac) + uint64_t(channel_step(ch)) * frames;
}

void mix_short(const MixJob& job, MixFamily family) {
    const MixVariants& forms = active_variants();
    ChannelState& ch = *job.ch;
    if (ch.ended) return forms.bounded[family](job);
    if (ch.out_volume == 0) return advance_silent(job, family);
    if (ch.sample->in_ems) show_sample_half(*ch.sample, 0);  // (a call a channel and tick saved)
    bool fast = (tick_end(ch, job.frames) >> 16) < 2u * job.loop.end_words;
    (fast ? forms.fast : forms.bounded)[family](job);
}

void mix_long(const MixJob& job, MixFamily family) {
    const MixVariants& forms = active_variants();
    ChannelState& ch = *job.ch;
    if (ch.ended) return forms.bounded_long[family](job);
    if (ch.out_volume == 0) return advance_silent(job, family);
    const uint8_t high = half_of(channel_position(ch));
    if (ch.sample->in_ems) show_sample_half(*ch.sample, high);
    bool fast = !high && (tick_end(ch, job.frames) >> 16) < HALF_BYTES;
    (fast ? forms.fast : forms.bounded_long)[family](job);
}

// A silenced channel goes on through its sample as if heard, so that it comes back in
// step, but adds nothing (and stores silence as the first writer of its lane).
void mix_silenced(const MixJob& job, MixFamily family) {
    ChannelState& ch = *job.ch;
    if (!ch.ended) return advance_silent(job, family);
    if (family == MIX_SET) zero_lane(job.lane, job.frames);
    // Drops the rest of the ramp, so that the channel does not resume it when it is heard again.
    ch.ramp_level = 0;
}

void mix_channel(ChannelState& ch, size_t index, uint16_t frames, MixFamily family) {
    if (ch.mix_seg == 0) return;  // no MixBuffer yet
    MixJob job = make_job(ch, index, clamp_frames(frames));
    if ((song_state.mute_mask | song_state.solo_mask) != 0 && channel_silenced(uint16_t(index)))
        return mix_silenced(job, family);
    if (ch.sample->length >= LONG_SAMPLE_WORDS) mix_long(job, family);
    else mix_short(job, family);
}

}  // namespace

uint8_t usable_kernel_count() { return usable_kernels().count; }

const MixKernels* usable_kernel(uint8_t index) {
    const KernelList& list = usable_kernels();
    return list.kernels[index < list.count ? index : list.count - 1];
}

const char* kernel_name(const MixKernels* kernels) { return kernels->name; }

void mixer_reset() {
    mix_buffer_seg = 0;
    // loop_images need no clearing: a channel checks its copies against the loop's bytes.
    mix_kernels = usable_kernel(uint8_t(usable_kernel_count() - 1));
    mixer_form = build_profile != nullptr ? build_profile->mixer_form : MixerForm::table;
    select_output_converter(4);
}

int alloc_mix_buffers() {
    uint16_t segment = block_alloc(MIX_BUFFER_PARAGRAPHS);
    if (segment == 0) return -1;
    mem_fill(linear_address(segment, 0), 0, uint32_t(MIX_BUFFER_PARAGRAPHS) * 16);
    mix_buffer_seg = segment;
    for (uint16_t k = 0; k < MAX_CHANNELS; ++k) {
        song_state.channels[k].mix_seg = segment;
        song_state.channels[k].mix_off = lane_of_channel(k);
    }
    if (create_silent_sample() == 0) return 0;
    block_free(segment, MIX_BUFFER_PARAGRAPHS);
    mix_buffer_seg = 0;
    for (ChannelState& ch : song_state.channels) ch.mix_seg = 0;
    return -1;
}

uint8_t effective_volume(const ChannelState& ch) {
    uint8_t out = ch.out_volume < 64 ? ch.out_volume : 64;
    uint8_t global = song_state.current_global_volume < 64 ? song_state.current_global_volume : 64;
    // The 8086 build looks the product up in its table, the 286 build multiplies (the
    // same value); a branch, where a call through the kernels' table cost a fifth of a
    // tick's dispatch.
    const uint16_t product = mixer_form == MixerForm::multiply ? uint16_t(out * global)
                                                               : uint16_t(volume_table[out][global]);
    uint16_t volume = uint16_t(product / 64);
    if (channel_count > 8) volume /= 2;
    if (channel_count > 16) volume /= 2;
    return uint8_t(volume);
}

namespace {

size_t index_of(const ChannelState& ch) {
    const auto index = size_t(&ch - song_state.channels.data());
    return index < MAX_CHANNELS ? index : MAX_CHANNELS;
}

}  // namespace

void mix_channel_set(ChannelState& ch, uint16_t frames) { mix_channel(ch, index_of(ch), frames, MIX_SET); }
void mix_channel_add(ChannelState& ch, uint16_t frames) { mix_channel(ch, index_of(ch), frames, MIX_ADD); }

void mix_channels(uint16_t frames) {
    frames = clamp_frames(frames);
    uint16_t count = channel_count < MAX_CHANNELS ? channel_count : MAX_CHANNELS;
    for (uint16_t k = 0; k < count; ++k) {
        ChannelState& ch = song_state.channels[k];
        if (k < 2) {
            if (ch.delay_count == 0) mix_channel(ch, k, frames, MIX_SET);
            else if (ch.mix_seg != 0) zero_lane(mem_ptr(ch.mix_seg, ch.mix_off, LANE_FRAME_BYTES * frames), frames);
        } else if (ch.delay_count == 0) {
            mix_channel(ch, k, frames, MIX_ADD);
        }
    }
}

bool mix_first_piece(uint32_t frames) {
    // Compared in 32 bits before narrowing: 66000 frames cut to 16 bits would be 464, not a full
    // piece.
    mix_channels(frames < MIX_FRAMES ? uint16_t(frames) : MIX_FRAMES);
    return frames > MIX_FRAMES;
}

MixFrame mix_frame(uint16_t index) {
    if (index >= MIX_FRAMES || mix_buffer_seg == 0) return MixFrame{0, 0};
    return MixFrame{int16_t(peek16(mix_buffer_seg, uint16_t(LANE_A + LANE_FRAME_BYTES * index))),
                    int16_t(peek16(mix_buffer_seg, uint16_t(LANE_B + LANE_FRAME_BYTES * index)))};
}

void select_output_converter(uint16_t count) {
    if (count < 4) count = 4;
    if (count > MAX_CHANNELS) count = MAX_CHANNELS;
    // Entry 0 serves 4 channels, entry 1 serves 6, and so on; an odd count uses the entry of the
    // even count below it.
    output_converter = mix_kernels->converters[count / 2 - 2];
}
