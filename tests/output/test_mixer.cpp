// Tests of the mixer over the emulated PC: the output range at 4, 8 and 32 channels,
// silent advance, the end ramp across ticks, loops, long samples across the 64 KiB
// halves in conventional memory and in EMS (every driver version), the exact-end tick,
// ticks longer than MixBuffer, the effective volume and the converters of every
// channel count. Behaviour tests run in both scaling forms, and the two forms are
// compared byte for byte over random channel states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/channel.h"
#include "engine/song_state.h"
#include "module/memory_manager.h"
#include "module/module.h"
#include "output/mixer.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "settings/sample_rate.h"
#include "shell/options.h"
#include "support/test_machine.h"

namespace {

constexpr uint32_t STEP_ONE = 0x10000;  // one sample byte per frame
constexpr uint16_t OUTPUT_PARAGRAPHS = (MIX_FRAMES + 15) / 16;

struct Storage {
    const char* name;
    bool in_ems;
    uint8_t ems_version;
    uint8_t ems_id;
};

void PrintTo(const Storage& storage, std::ostream* os) { *os << storage.name; }

class MixerMachine {
protected:
    void power_on(uint8_t ems_version = 0x40, uint8_t ems_id = 0) {
        MachineConfig config = test_machine_config();
        config.ems_version = ems_version;
        config.ems_id = ems_id;
        std::string error;
        ASSERT_TRUE(power_on_for_test(config, error, TestMemory::none)) << error;
        ems_enabled = 1;
        ASSERT_EQ(pool_init(), 0);
        ASSERT_EQ(alloc_mix_buffers(), 0);
        output_segment = block_alloc(OUTPUT_PARAGRAPHS);
        ASSERT_NE(output_segment, 0);
        channel_count = 4;
        song_state.current_global_volume = 64;
        select_output_converter(channel_count);
        reset_playing_channels();
    }

    // Sample record `number` holding `bytes`, in conventional memory or in EMS.
    void load_sample(uint16_t number, const std::vector<int8_t>& bytes, uint16_t loop_start,
                     uint16_t loop_length, bool in_ems = false) {
        ASSERT_EQ(bytes.size() % 2, 0u);
        uint32_t size = uint32_t(bytes.size());
        uint16_t paragraphs = uint16_t((size + 15) / 16);
        SampleInfo& record = sample_table[number];
        record = SampleInfo{0, uint16_t(size / 2), loop_start, loop_length, 8363, 64, 0, 0};
        if (!in_ems) {
            record.segment = block_alloc(paragraphs);
            ASSERT_NE(record.segment, 0);
            mem_write(linear_address(record.segment, 0), bytes.data(), size);
            return;
        }
        record.ems_handle = ems_alloc(paragraphs);
        ASSERT_NE(record.ems_handle, 0);
        record.in_ems = 1;
        record.segment = ems_frame_segment;
        uint32_t low = size < 0x10000 ? size : 0x10000;
        ems_map_low(record.ems_handle);
        mem_write(linear_address(ems_frame_segment, 0), bytes.data(), low);
        if (size == low) return;
        ems_map_high(record.ems_handle);
        mem_write(linear_address(ems_frame_segment, 0), bytes.data() + low, size - low);
    }

    static ChannelState& start(uint16_t channel, uint16_t number, uint32_t step, uint8_t volume,
                               uint32_t byte_offset = 0) {
        ChannelState& ch = song_state.channels[channel];
        ch.sample = &sample_table[number];
        set_channel_position(ch, byte_offset);
        set_channel_step(ch, step);
        ch.out_volume = ch.volume = volume;
        ch.ended = 0;
        ch.ramp_level = 0;
        ch.delay_count = 0;
        return ch;
    }

    static int16_t lane(const ChannelState& ch, uint16_t frame) {
        MixFrame f = mix_frame(frame);
        return ch.mix_off == LANE_A ? f.lane_a : f.lane_b;
    }

    static void fill_lane(const ChannelState& ch, uint16_t frames, int16_t value) {
        for (uint16_t i = 0; i < frames; ++i) poke16(ch.mix_seg, uint16_t(ch.mix_off + LANE_FRAME_BYTES * i), uint16_t(value));
    }

    std::vector<uint8_t> convert(uint16_t first_frame, uint16_t frames) {
        mem_fill(linear_address(output_segment, 0), 0xEE, OUTPUT_PARAGRAPHS * 16u);
        convert_frames(first_frame, frames, output_segment, 0);
        const uint8_t* out = mem_ptr(output_segment, 0, OUTPUT_PARAGRAPHS * 16u);
        return std::vector<uint8_t>(out, out + OUTPUT_PARAGRAPHS * 16u);
    }

    uint16_t output_segment = 0;
};

class MixerTest : public MixerMachine, public ::testing::TestWithParam<MixerForm> {
protected:
    void SetUp() override {
        power_on();
        mixer_form = GetParam();
    }
};

std::string form_name(const ::testing::TestParamInfo<MixerForm>& info) {
    return info.param == MixerForm::table ? "table" : "multiply";
}

struct RangeCase {
    uint16_t count;
    uint8_t byte;
    uint8_t output;
};

TEST_P(MixerTest, FullScaleBytesReachTheEndsOfTheRange) {
    const RangeCase cases[] = {{4, 0x80, 0}, {4, 0x7F, 255}, {32, 0x80, 0}, {32, 0x7F, 255}};
    for (const RangeCase& c : cases) {
        channel_count = c.count;
        select_output_converter(c.count);
        load_sample(1, std::vector<int8_t>(64, int8_t(c.byte)), 0, 32);
        for (uint16_t k = 0; k < c.count; ++k) start(k, 1, STEP_ONE + 0x2345, 64);
        EXPECT_EQ(effective_volume(song_state.channels[0]), c.count > 16 ? 16 : 64);
        mix_channels(300);
        std::vector<uint8_t> out = convert(0, 300);
        for (uint16_t i = 0; i < 300; ++i) ASSERT_EQ(out[i], c.output) << c.count << " frame " << i;
        EXPECT_EQ(out[300], 0xEE);
    }
}

TEST_P(MixerTest, OneChannelOfEightReachesAnEighthOfTheRange) {
    channel_count = 8;
    select_output_converter(8);
    reset_playing_channels();
    std::vector<int8_t> bytes{-128, 127};
    load_sample(1, bytes, 0, 1);
    start(0, 1, STEP_ONE, 64);
    mix_channels(4);
    std::vector<uint8_t> out = convert(0, 4);
    EXPECT_EQ(out[0], 128 - 16);  // -128 x 64 / 512
    EXPECT_EQ(out[1], 128 + 15);  // 127 x 64 / 512, rounded down
    EXPECT_EQ(out[2], 128 - 16);
}

struct SilentCase {
    uint16_t loop_start;
    uint16_t loop_length;
    uint16_t ticks;
    uint32_t position;  // bytes
    uint8_t ended;
};

TEST_P(MixerTest, VolumeZeroAdvancesWithoutOutputAndEndsWithoutRamp) {
    // 50 words, step 1.5 bytes, ticks of 40 frames: 60 bytes per tick.
    const SilentCase cases[] = {
        {0, 0, 1, 60, 0},
        {0, 0, 2, 60, 1},    // 120 bytes is past the end: ended, position left alone
        {10, 40, 2, 40, 0},  // word 60 wraps to 10 + (50 mod 40) = 20
        {10, 40, 3, 20, 0},  // byte 40 + 60: word 50 wraps to 10
    };
    std::vector<int8_t> bytes(100, 90);
    for (const SilentCase& c : cases) {
        load_sample(1, bytes, c.loop_start, c.loop_length);
        ChannelState& first = start(0, 1, 0x18000, 0);
        ChannelState& third = start(2, 1, 0x18000, 0);
        for (uint16_t t = 0; t < c.ticks; ++t) {
            fill_lane(first, 40, 1234);
            fill_lane(third, 40, 77);
            mix_channel_set(first, 40);
            mix_channel_add(third, 40);
            for (uint16_t i = 0; i < 40; ++i) {
                ASSERT_EQ(lane(first, i), 0) << i;
                ASSERT_EQ(lane(third, i), 77) << i;
            }
        }
        for (const ChannelState* ch : {&first, &third}) {
            EXPECT_EQ(ch->ended, c.ended) << c.ticks;
            EXPECT_EQ(ch->ramp_level, 0);
            EXPECT_EQ(channel_position(*ch), c.position) << c.loop_length << " " << c.ticks;
        }
    }
}

struct RampCase {
    int8_t last_byte;
    uint16_t channel;  // 0 stores, 2 adds
    int16_t under;     // what the lane held before the channel was mixed
};

TEST_P(MixerTest, EndRampRunsOnAcrossTicks) {
    const RampCase cases[] = {{40, 0, 0}, {40, 2, 5}, {-3, 0, 0}, {-3, 2, -9}};
    for (const RampCase& c : cases) {
        std::vector<int8_t> bytes(20, 100);
        bytes.back() = c.last_byte;
        load_sample(1, bytes, 0, 0);
        ChannelState& ch = start(c.channel, 1, STEP_ONE, 64);
        // The sample ends after 20 frames of a 30-frame tick, the ramp goes on in the next.
        std::vector<int16_t> heard;
        for (uint16_t frames : {30, 50}) {
            fill_lane(ch, frames, c.under);
            if (c.channel == 0) mix_channel_set(ch, frames);
            else mix_channel_add(ch, frames);
            for (uint16_t i = 0; i < frames; ++i) heard.push_back(int16_t(lane(ch, i) - c.under));
            if (frames == 30) {
                EXPECT_EQ(ch.ramp_level, c.last_byte > 0 ? 30 : 0);
            }
        }
        std::vector<int16_t> expected(19, 100 * 64);
        expected.push_back(int16_t(c.last_byte * 64));  // the last byte, then the ramp from it
        for (int level = c.last_byte; level != 0; level += level > 0 ? -1 : 1) expected.push_back(int16_t(level * 64));
        expected.resize(80, 0);
        EXPECT_EQ(heard, expected) << int(c.last_byte);
        EXPECT_EQ(ch.ended, 1);
        EXPECT_EQ(ch.ramp_level, 0);
        // The add family leaves the lane as it found it once the ramp is over.
        EXPECT_EQ(lane(ch, 49), c.under);
    }
}

TEST_P(MixerTest, StepLargerThanTheLoopStaysInsideIt) {
    std::vector<int8_t> bytes(64);
    for (int i = 0; i < 64; ++i) bytes[i] = int8_t(i);
    load_sample(1, bytes, 28, 4);  // loop over bytes 56..63
    const uint32_t step = (13u << 16) | 0x4000;
    ChannelState& ch = start(0, 1, step, 64);
    const uint64_t end = 64ull << 16, loop_start = 56ull << 16, loop = 8ull << 16;
    uint64_t frame = 0;
    for (uint16_t tick = 0; tick < 3; ++tick) {
        mix_channel_set(ch, 100);
        for (uint16_t i = 0; i < 100; ++i, ++frame) {
            uint64_t read = frame * step;
            if (read >= end) read = loop_start + (read - loop_start) % loop;
            ASSERT_EQ(lane(ch, i), int16_t((read >> 16) * 64)) << "frame " << frame;
        }
        EXPECT_GE(ch.position_int, 56);
        EXPECT_LT(ch.position_int, 64);
        EXPECT_EQ(ch.ended, 0);
    }
}

// Short loops of every size around the ones played from copies of the loop, at slow
// and fast steps, on both lanes: every frame reads the byte the loop rule names, and
// the position carried from tick to tick stays the same.
TEST_P(MixerTest, ShortLoopsReadTheBytesTheLoopRuleNames) {
    const uint16_t loop_sizes[] = {1, 3, 4, 31, 64, 127, 128, 129, 300};  // words
    const uint32_t steps[] = {0x3000, 0xFFFF, 0x10000, 0x1C3A5, 0x28000, 0x3FFFF, 0x40000, 0x123456};
    for (uint16_t loop_words : loop_sizes) {
        const uint16_t words = uint16_t(loop_words + 50);
        std::vector<int8_t> bytes(2u * words);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = int8_t(i * 7 + (i >> 3));
        load_sample(1, bytes, uint16_t(words - loop_words), loop_words);
        const uint64_t end = uint64_t(2 * words) << 16, loop_start = uint64_t(2 * (words - loop_words)) << 16;
        const uint64_t loop = uint64_t(2 * loop_words) << 16;
        for (uint32_t step : steps) {
            for (uint16_t channel : {0, 1}) {
                SCOPED_TRACE(testing::Message() << loop_words << " words, step " << std::hex << step << ", channel " << channel);
                ChannelState& ch = start(channel, 1, step, 64);
                uint64_t read = 0;
                for (uint16_t tick = 0; tick < 4; ++tick) {
                    mix_channel_set(ch, 440);
                    for (uint16_t i = 0; i < 440; ++i) {
                        ASSERT_EQ(lane(ch, i), bytes[read >> 16] * 64) << "tick " << tick << " frame " << i;
                        read += step;
                        if (read >= end) read = loop_start + (read - loop_start) % loop;
                    }
                    ASSERT_EQ(channel_position(ch), uint32_t(read >> 16));
                    ASSERT_EQ(ch.position_frac, uint16_t(read));
                }
            }
        }
    }
}

// A channel keeps the copies of a short loop from tick to tick; whatever changes the
// bytes under the loop is heard at the next tick: another sample of the same loop
// (in EMS both lie at the page frame's address), or new bytes over the same sample.
TEST_P(MixerTest, ShortLoopCopiesFollowTheBytesUnderTheLoop) {
    const uint16_t words = 40, loop_words = 4;
    const auto saw = [](int8_t slope) {
        std::vector<int8_t> bytes(2 * words);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = int8_t(i * slope);
        return bytes;
    };
    for (bool in_ems : {false, true}) {
        SCOPED_TRACE(in_ems ? "EMS" : "conventional memory");
        power_on();
        mixer_form = GetParam();
        load_sample(1, saw(3), words - loop_words, loop_words, in_ems);
        load_sample(2, saw(5), words - loop_words, loop_words, in_ems);
        constexpr uint32_t step = 0x3000;
        ChannelState& ch = start(0, 1, step, 64, 2 * (words - loop_words));
        uint64_t read = uint64_t(2 * (words - loop_words)) << 16;
        const auto tick_reads = [&](const std::vector<int8_t>& bytes) {
            mix_channel_set(ch, 440);
            for (uint16_t i = 0; i < 440; ++i) {
                ASSERT_EQ(lane(ch, i), bytes[read >> 16] * 64) << "frame " << i;
                read += step;
                if (read >= uint64_t(2 * words) << 16) read -= uint64_t(2 * loop_words) << 16;
            }
        };
        tick_reads(saw(3));
        const uint32_t at = channel_position(ch);
        ch.sample = &sample_table[2];
        set_channel_position(ch, at, ch.position_frac);
        tick_reads(saw(5));
        const std::vector<int8_t> other = saw(-7);
        SampleInfo& record = sample_table[2];
        if (in_ems) ems_map_low(record.ems_handle);
        mem_write(linear_address(record.segment, 0), other.data(), uint32_t(other.size()));
        tick_reads(other);
    }
}

struct ExactEndCase {
    uint16_t frames;
    uint8_t ended;
    uint16_t position;
    int8_t ramp_level;
};

TEST_P(MixerTest, TickEndingExactlyAtTheSampleEndIsMixedWithTheEndTest) {
    std::vector<int8_t> bytes(200);
    for (int i = 0; i < 200; ++i) bytes[i] = int8_t(i / 2);
    bytes.back() = 77;
    load_sample(1, bytes, 0, 0);
    const ExactEndCase cases[] = {{199, 0, 199, 0}, {200, 1, 199, 77}};
    for (const ExactEndCase& c : cases) {
        ChannelState& ch = start(0, 1, STEP_ONE, 64);
        mix_channel_set(ch, c.frames);
        EXPECT_EQ(ch.ended, c.ended) << c.frames;
        EXPECT_EQ(ch.position_int, c.position) << c.frames;
        EXPECT_EQ(ch.ramp_level, c.ramp_level) << c.frames;
        EXPECT_EQ(lane(ch, c.frames - 1), int16_t(bytes[c.frames - 1] * 64));
    }
}

TEST_P(MixerTest, DelayedChannelsAreSilentAndKeepTheirPlace) {
    load_sample(1, std::vector<int8_t>(400, 50), 0, 0);
    ChannelState& first = start(0, 1, STEP_ONE, 64);
    ChannelState& third = start(2, 1, STEP_ONE, 64);
    start(1, 1, STEP_ONE, 64);
    start(3, 1, STEP_ONE, 64);
    first.delay_count = third.delay_count = 2;
    fill_lane(first, 100, 999);
    mix_channels(100);
    for (uint16_t i = 0; i < 100; ++i) {
        ASSERT_EQ(mix_frame(i).lane_a, 50 * 64) << i;  // channel 3 alone
        ASSERT_EQ(mix_frame(i).lane_b, 50 * 64) << i;  // channel 1 alone
    }
    EXPECT_EQ(channel_position(first), 0u);
    EXPECT_EQ(channel_position(third), 0u);
    EXPECT_EQ(channel_position(song_state.channels[1]), 100u);
}

TEST_P(MixerTest, TicksLongerThanMixBufferAreMixedInPieces) {
    load_sample(1, std::vector<int8_t>(60000, 9), 0, 30000);
    for (uint16_t k = 0; k < 4; ++k) start(k, 1, 0x18000, 64);
    const uint32_t after = linear_address(mix_buffer_seg, 0) + sizeof(MixBuffer);
    std::vector<uint8_t> beyond(256);
    mem_read(after, beyond.data(), 256);

    uint16_t left = 5000;
    mix_channels(left);  // only MIX_FRAMES frames fit
    EXPECT_EQ(channel_position(song_state.channels[0]), MIX_FRAMES * 3u / 2);
    left = uint16_t(left - mix_piece_frames(left));
    mix_channels(mix_piece_frames(left));
    EXPECT_EQ(channel_position(song_state.channels[0]), 5000u * 3 / 2);

    std::vector<uint8_t> now(256);
    mem_read(after, now.data(), 256);
    EXPECT_EQ(now, beyond);
    std::vector<uint8_t> out = convert(MIX_FRAMES - 10, 20);
    EXPECT_EQ(out[9], 128 + 9 * 64 * 4 / 256);
    EXPECT_EQ(out[10], 0xEE);  // nothing read past the last frame
}

struct VolumeCase {
    uint8_t out_volume;
    uint8_t global_volume;
    uint16_t count;
    uint8_t effective;
};

TEST_P(MixerTest, EffectiveVolume) {
    const VolumeCase cases[] = {
        {64, 64, 4, 64}, {200, 64, 4, 64}, {64, 255, 8, 64}, {32, 32, 6, 16}, {1, 63, 4, 0},
        {64, 64, 10, 32}, {3, 64, 16, 1}, {64, 64, 18, 16}, {63, 63, 32, 15}, {0, 64, 4, 0},
    };
    for (const VolumeCase& c : cases) {
        channel_count = c.count;
        song_state.current_global_volume = c.global_volume;
        ChannelState ch{};
        ch.out_volume = c.out_volume;
        EXPECT_EQ(effective_volume(ch), c.effective) << int(c.out_volume) << " " << int(c.global_volume);
    }
}

TEST_P(MixerTest, VolumeAbove64IsMixedAs64) {
    load_sample(1, std::vector<int8_t>{-100, 100}, 0, 1);
    ChannelState& ch = start(0, 1, STEP_ONE, 200);
    mix_channel_set(ch, 2);
    EXPECT_EQ(lane(ch, 0), -100 * 64);
    EXPECT_EQ(lane(ch, 1), 100 * 64);
}

INSTANTIATE_TEST_SUITE_P(BothForms, MixerTest, ::testing::Values(MixerForm::table, MixerForm::multiply),
                         form_name);

// --- Long samples -------------------------------------------------------------------

int8_t long_pattern(uint32_t i) { return int8_t((i * 131u) ^ (i >> 9)); }

class LongSampleTest : public MixerMachine,
                       public ::testing::TestWithParam<std::tuple<MixerForm, Storage>> {
protected:
    void SetUp() override {
        const Storage& storage = std::get<1>(GetParam());
        power_on(storage.ems_version, storage.ems_id);
        mixer_form = std::get<0>(GetParam());
        if (storage.in_ems) {
            ASSERT_EQ(ems_present, 1);
        }
        std::vector<int8_t> bytes(100000);
        for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = long_pattern(i);
        load_sample(1, bytes, 0, 0, storage.in_ems);
        load_sample(2, bytes, 30000, 20000, storage.in_ems);  // loop over bytes 60000..99999
    }

    // Mixes `ticks` ticks of `frames` and checks every frame against the byte at the
    // position where it should have been read.
    void play_and_check(ChannelState& ch, uint64_t start, uint32_t step, uint16_t ticks,
                        uint16_t frames, uint64_t loop_start, uint64_t loop_length) {
        const uint64_t end = 100000ull << 16;
        uint64_t read = start << 16;
        for (uint16_t t = 0; t < ticks; ++t) {
            fill_lane(ch, frames, 0);
            if (&ch == &song_state.channels[0]) mix_channel_set(ch, frames);
            else mix_channel_add(ch, frames);
            for (uint16_t i = 0; i < frames; ++i) {
                ASSERT_EQ(lane(ch, i), long_pattern(uint32_t(read >> 16)) * 64) << "tick " << t << " frame " << i;
                read += step;
                if (read >= end && loop_length) read = loop_start + (read - loop_start) % loop_length;
            }
            ASSERT_EQ(channel_position(ch), uint32_t(read >> 16)) << "tick " << t;
            bool high = (read >> 16) >= 0x10000;
            const SampleInfo& sample = *ch.sample;
            if (sample.in_ems) EXPECT_EQ(ch.high_half, high ? 1 : 0);
            else EXPECT_EQ(ch.position_seg, sample.segment + (high ? 0x1000 : 0));
        }
    }
};

TEST_P(LongSampleTest, PlaysAcrossTheHalvesWithoutAGap) {
    ChannelState& ch = start(0, 1, 0x18000, 64, 60000);
    play_and_check(ch, 60000, 0x18000, 6, 3000, 0, 0);
    EXPECT_EQ(ch.ended, 0);
}

TEST_P(LongSampleTest, LoopWrapsFromTheSecondHalfBackIntoTheFirst) {
    // Channel 0 loops from the top of the sample back below 64 KiB; channel 2 plays the
    // other sample in the other half in the same ticks, so each must map its own half.
    ChannelState& looping = start(0, 2, 0x18000, 64, 98000);
    ChannelState& other = start(2, 1, STEP_ONE, 64, 30000);
    for (uint16_t round = 0; round < 4; ++round) {
        uint64_t looping_at = channel_position(looping), other_at = channel_position(other);
        play_and_check(looping, looping_at, 0x18000, 1, 3000, 60000ull << 16, 40000ull << 16);
        play_and_check(other, other_at, STEP_ONE, 1, 3000, 0, 0);
    }
    EXPECT_EQ(looping.ended, 0);
}

TEST_P(LongSampleTest, EndsWithARampFromTheLastByte) {
    ChannelState& ch = start(0, 1, STEP_ONE, 64, 99990);
    mix_channel_set(ch, 200);
    EXPECT_EQ(ch.ended, 1);
    int8_t last = long_pattern(99999);
    EXPECT_EQ(lane(ch, 9), last * 64);
    EXPECT_EQ(lane(ch, 10), last * 64);  // the ramp starts from the last byte played
    EXPECT_EQ(lane(ch, 11), (last > 0 ? last - 1 : last + 1) * 64);
}

const Storage storages[] = {
    {"conventional", false, 0x40, 0}, {"ems32", true, 0x32, 0},  {"ems32_id", true, 0x32, 1},
    {"ems40", true, 0x40, 0},         {"ems40_id", true, 0x40, 1}, {"ems41", true, 0x41, 0},
    {"ems41_id", true, 0x41, 1},
};

INSTANTIATE_TEST_SUITE_P(EveryStorage, LongSampleTest,
                         ::testing::Combine(::testing::Values(MixerForm::table, MixerForm::multiply),
                                            ::testing::ValuesIn(storages)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == MixerForm::table ? "table_"
                                                                                            : "multiply_") +
                                    std::get<1>(info.param).name;
                         });

// --- Conversion ---------------------------------------------------------------------

class ConverterTest : public MixerMachine, public ::testing::Test {
protected:
    void SetUp() override { power_on(); }
};

TEST_F(ConverterTest, EveryChannelCountFloorsTheLaneSum) {
    const uint16_t divisors[] = {256, 384, 512, 320, 384, 448, 512, 288, 320, 352, 384, 416, 448, 480, 512};
    for (uint16_t count = 4; count <= 32; count += 2) {
        const int32_t d = divisors[count / 2 - 2];
        ASSERT_EQ(conversion_divisor(count), d);
        select_output_converter(count);
        struct SumCase {
            int32_t sum;
            uint8_t byte;
        };
        const SumCase sums[] = {{-128 * d, 0}, {-d - 1, 126}, {-d, 127}, {-1, 127},
                                {0, 128},      {d - 1, 128},  {d, 129},  {127 * d, 255}};
        // The cases, then lane values at random over as many frames as a tick has (the
        // converters take sixteen frames at a time, the rest one by one).
        std::vector<int32_t> lanes_a, lanes_b;
        for (const SumCase& s : sums) {
            lanes_a.push_back(s.sum / 2);
            lanes_b.push_back(s.sum - s.sum / 2);
        }
        std::mt19937 random(count);
        const int32_t reach = std::min(128 * d / 2, 32767);
        while (lanes_a.size() < 441) {
            lanes_a.push_back(std::uniform_int_distribution<int32_t>(-reach, reach - 1)(random));
            lanes_b.push_back(std::uniform_int_distribution<int32_t>(-reach, reach - 1)(random));
        }
        for (uint16_t frame = 0; frame < lanes_a.size(); ++frame) {
            poke16(mix_buffer_seg, uint16_t(LANE_A + LANE_FRAME_BYTES * frame), uint16_t(int16_t(lanes_a[frame])));
            poke16(mix_buffer_seg, uint16_t(LANE_B + LANE_FRAME_BYTES * frame), uint16_t(int16_t(lanes_b[frame])));
        }
        for (uint16_t first : {0, 3}) {
            const uint16_t frames = uint16_t(lanes_a.size() - first);
            std::vector<uint8_t> out = convert(first, frames);
            for (uint16_t i = 0; i < frames; ++i) {
                const int32_t sum = lanes_a[first + i] + lanes_b[first + i];
                const int32_t floor_quotient = sum >= 0 ? sum / d : -((-sum + d - 1) / d);
                ASSERT_EQ(out[i], uint8_t(floor_quotient + 128)) << count << " frame " << first + i << " sum " << sum;
            }
            EXPECT_EQ(out[frames], 0xEE);
            if (first == 0) {
                for (uint16_t i = 0; i < std::size(sums); ++i) EXPECT_EQ(out[i], sums[i].byte) << count << " sum " << sums[i].sum;
            }
        }
    }
}

TEST_F(ConverterTest, AllocationFailureLeavesNothingAllocated) {
    // A pool with room for MixBuffer but not for the silent sample after it.
    std::string error;
    ASSERT_TRUE(power_on_for_test(test_machine_config(), error, TestMemory::none)) << error;
    ASSERT_EQ(pool_init(), 0);
    ASSERT_NE(block_alloc(uint16_t(peek16(free_list, 0) - MIX_BUFFER_PARAGRAPHS)), 0);
    ASSERT_EQ(peek16(free_list, 0), MIX_BUFFER_PARAGRAPHS);
    EXPECT_EQ(alloc_mix_buffers(), -1);
    EXPECT_EQ(mix_buffer_seg, 0);
    EXPECT_NE(block_alloc(MIX_BUFFER_PARAGRAPHS), 0);  // given back
}

// --- The two forms side by side -----------------------------------------------------

struct Rendered {
    std::vector<uint8_t> mix;
    std::vector<uint8_t> out;
    std::vector<std::tuple<uint16_t, uint16_t, uint16_t, uint8_t, uint8_t, int8_t>> places;
    bool operator==(const Rendered&) const = default;
};

class FormsTest : public MixerMachine, public ::testing::Test {
protected:
    void SetUp() override { power_on(); }

    // Mixes the ticks and keeps the mix buffer, the converted bytes and where each
    // channel stood after every tick.
    void render_ticks(Rendered& r, const std::vector<uint16_t>& ticks, uint16_t channel_count) {
        for (uint16_t frames : ticks) {
            mix_channels(frames);
            for (uint16_t lane : {LANE_A, LANE_B}) {
                const uint8_t* mix = mem_ptr(mix_buffer_seg, lane, LANE_FRAME_BYTES * frames);
                r.mix.insert(r.mix.end(), mix, mix + LANE_FRAME_BYTES * frames);
            }
            std::vector<uint8_t> out = convert(0, frames);
            r.out.insert(r.out.end(), out.begin(), out.begin() + frames);
            for (uint16_t k = 0; k < channel_count; ++k) {
                const ChannelState& ch = song_state.channels[k];
                r.places.emplace_back(ch.position_int, ch.position_frac, ch.position_seg, ch.high_half,
                                      ch.ended, ch.ramp_level);
            }
        }
    }
};

TEST_F(FormsTest, TableAndMultiplyGiveTheSameBytes) {
    std::mt19937 random(20240601);
    auto pick = [&](uint32_t low, uint32_t high) {
        return uint32_t(std::uniform_int_distribution<uint32_t>(low, high)(random));
    };
    // Sample records of every kind: short and long, looped and not, conventional and EMS.
    for (uint16_t number = 1; number <= 8; ++number) {
        bool is_long = number % 2 == 0;
        uint32_t words = is_long ? pick(32768, 60000) : pick(1, 3000);
        std::vector<int8_t> bytes(2 * words);
        for (int8_t& b : bytes) b = int8_t(pick(0, 255));
        uint16_t loop_length = number % 4 < 2 ? uint16_t(pick(1, number < 3 ? 8 : words)) : 0;
        load_sample(number, bytes, uint16_t(loop_length ? words - loop_length : 0), loop_length, number > 4);
    }
    for (uint16_t round = 0; round < 24; ++round) {
        channel_count = uint16_t(2 * pick(2, 16));
        select_output_converter(channel_count);
        song_state.current_global_volume = uint8_t(pick(0, 64));
        for (uint16_t k = 0; k < channel_count; ++k) {
            uint16_t number = uint16_t(pick(0, 8));
            uint32_t step = pick(0, 7) == 0 ? pick(0, 0x2000000) : pick(0, 0x40000);
            ChannelState& ch = start(k, number, step, uint8_t(pick(0, 9) == 0 ? 0 : pick(1, 70)),
                                     pick(0, 2u * sample_table[number].length - 1));
            ch.position_frac = uint16_t(pick(0, 0xFFFF));
            if (pick(0, 5) == 0) {
                ch.ended = 1;
                ch.ramp_level = int8_t(pick(0, 255));
            }
            ch.delay_count = pick(0, 11) == 0 ? 1 : 0;
        }
        const auto initial = song_state.channels;
        std::vector<uint16_t> ticks(6);
        for (uint16_t& frames : ticks) frames = uint16_t(pick(1, MIX_FRAMES));
        Rendered by_form[2];
        for (int form = 0; form < 2; ++form) {
            mixer_form = form == 0 ? MixerForm::table : MixerForm::multiply;
            song_state.channels = initial;
            Rendered& r = by_form[form];
            render_ticks(r, ticks, channel_count);
        }
        ASSERT_TRUE(by_form[0] == by_form[1]) << "round " << round;
    }
}

// Every build of the loops the CPU runs against the baseline, in both forms, over the
// same channel states: slow steps (the shuffle fetch) and fast ones, loops of every
// size, sample ends, both halves of long samples, conventional memory and EMS, both
// lanes and both families, ticks of every length; and the converters of every build
// over the mixed frames.
TEST_F(FormsTest, EveryKernelGivesTheBaselineBytes) {
    if (usable_kernel_count() < 2) GTEST_SKIP() << "this CPU runs the baseline loops only";
    std::mt19937 random(20261225);
    auto pick = [&](uint32_t low, uint32_t high) {
        return uint32_t(std::uniform_int_distribution<uint32_t>(low, high)(random));
    };
    for (uint16_t number = 1; number <= 12; ++number) {
        const bool is_long = number % 3 == 0;
        const uint32_t words = is_long ? pick(32768, 65000) : number % 3 == 1 ? pick(1, 40) : pick(40, 5000);
        std::vector<int8_t> bytes(2 * words);
        for (int8_t& b : bytes) b = int8_t(pick(0, 255));
        const uint16_t loop_length = number % 4 < 3 ? uint16_t(pick(1, number % 4 == 0 ? 8 : words)) : 0;
        load_sample(number, bytes, uint16_t(loop_length ? words - loop_length : 0), loop_length, number > 6);
    }
    // Steps in bytes per frame: well below one, near one, two and four (where the
    // shuffle fetch changes its windows and then gives way to the gathers), and above.
    const std::pair<uint32_t, uint32_t> step_ranges[] = {
        {0, 0x8000},       {0x8000, 0x1FFFF},   {0x1F000, 0x21000}, {0x1FFFF, 0x1FFFF}, {0x20000, 0x3FFFF},
        {0x3F000, 0x41000}, {0x3FFFF, 0x3FFFF}, {0x40000, 0x80000}};
    for (uint16_t round = 0; round < 40; ++round) {
        channel_count = uint16_t(2 * pick(2, 16));
        select_output_converter(channel_count);
        song_state.current_global_volume = uint8_t(pick(0, 64));
        for (uint16_t k = 0; k < channel_count; ++k) {
            const uint16_t number = uint16_t(pick(0, 12));
            const auto [low, high] = step_ranges[pick(0, std::size(step_ranges) - 1)];
            ChannelState& ch = start(k, number, pick(low, high), uint8_t(pick(0, 9) == 0 ? 0 : pick(1, 64)),
                                     pick(0, 2u * sample_table[number].length - 1));
            ch.position_frac = uint16_t(pick(0, 0xFFFF));
            if (pick(0, 7) == 0) {
                ch.ended = 1;
                ch.ramp_level = int8_t(pick(0, 255));
            }
        }
        const auto initial = song_state.channels;
        std::vector<uint16_t> ticks(5);
        for (uint16_t& frames : ticks) frames = uint16_t(pick(0, 3) == 0 ? pick(1, 80) : pick(1, MIX_FRAMES));
        for (MixerForm form : {MixerForm::table, MixerForm::multiply}) {
            mixer_form = form;
            std::vector<Rendered> by_kernel;
            for (uint8_t kernel = 0; kernel < usable_kernel_count(); ++kernel) {
                mix_kernels = usable_kernel(kernel);
                select_output_converter(channel_count);
                song_state.channels = initial;
                Rendered& r = by_kernel.emplace_back();
                render_ticks(r, ticks, channel_count);
                ASSERT_TRUE(r == by_kernel[0]) << "round " << round << ", " << kernel_name(mix_kernels)
                                               << (form == MixerForm::table ? ", table" : ", multiply");
            }
        }
    }
}

}  // namespace
