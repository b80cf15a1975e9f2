// The audio sinks: the WAV recording of the DAC's bytes, the rate converter of the
// sdl sink, and the sdl sink's answer when SDL cannot open a device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/audio_sink.h"
#include "platform/clock.h"
#include "platform/host/sdl_audio.h"
#include "support/run_program.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& f, std::size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
           uint32_t(f[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& f, std::size_t at) {
    return uint16_t(f[at] | f[at + 1] << 8);
}
std::string tag(const std::vector<uint8_t>& f, std::size_t at) {
    return std::string(f.begin() + at, f.begin() + at + 4);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WavSink, HeaderNamesTheFirstRateAndDataIsEveryByte) {
    std::string path = make_temp_dir() + "/out.wav";
    MachineConfig config;
    config.audio = AudioSinkKind::wav;
    config.wav_file = path;
    std::string error;
    ASSERT_TRUE(audio_sink_open(config, error)) << error;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 1001; ++i)
        bytes.push_back(uint8_t(i * 13));
    audio_sink_write(bytes.data(), 600, 163, 7);
    audio_sink_write(bytes.data() + 600, 401, 81, 3); // a later rate: bytes kept as they come
    audio_sink_close();

    std::vector<uint8_t> f = read_file(path);
    ASSERT_EQ(f.size(), 44u + 1001 + 1); // odd data chunk padded
    EXPECT_EQ(tag(f, 0), "RIFF");
    EXPECT_EQ(le32(f, 4), f.size() - 8);
    EXPECT_EQ(tag(f, 8), "WAVE");
    EXPECT_EQ(tag(f, 12), "fmt ");
    EXPECT_EQ(le32(f, 16), 16u);
    EXPECT_EQ(le16(f, 20), 1);      // PCM
    EXPECT_EQ(le16(f, 22), 1);      // mono
    EXPECT_EQ(le32(f, 24), 21960u); // 3579545 / 163
    EXPECT_EQ(le32(f, 28), 21960u);
    EXPECT_EQ(le16(f, 32), 1);
    EXPECT_EQ(le16(f, 34), 8);
    EXPECT_EQ(tag(f, 36), "data");
    EXPECT_EQ(le32(f, 40), 1001u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), f.begin() + 44));
}

TEST(WavSink, UncreatableFileIsRefusedWithTheReason) {
    MachineConfig config;
    config.audio = AudioSinkKind::wav;
    config.wav_file = make_temp_dir() + "/no/such/dir/out.wav";
    std::string error;
    EXPECT_FALSE(audio_sink_open(config, error));
    EXPECT_NE(error.find("out.wav"), std::string::npos) << error;
}

std::vector<float> convert(RateConverter& c, const std::vector<uint8_t>& in, uint16_t divisor,
                           uint8_t volume, std::size_t chunk) {
    std::vector<float> out;
    std::vector<float> buffer(chunk);
    std::size_t used = 0;
    while (used < in.size()) {
        std::size_t made = rate_converter_run(c, in.data(), in.size(), &used, divisor, volume,
                                              buffer.data(), chunk);
        out.insert(out.end(), buffer.begin(), buffer.begin() + long(made));
    }
    return out;
}

TEST(RateConverter, FramesFollowTheTrueRateWhateverTheOutputChunks) {
    struct Case {
        uint16_t divisor;
        uint32_t output_rate;
        std::size_t chunk;
    };
    const Case cases[] = {{163, 48000, 7}, {81, 48000, 4096}, {895, 44100, 1}, {81, 22050, 100}};
    for (const Case& k : cases) {
        RateConverter c;
        rate_converter_reset(c, k.output_rate);
        std::vector<uint8_t> in(20000, 0x80);
        std::vector<float> out = convert(c, in, k.divisor, 7, k.chunk);
        double expected = double(in.size()) * k.divisor * k.output_rate / MASTER_CLOCK_HZ;
        EXPECT_NEAR(double(out.size()), expected, 1.0) << k.divisor << " -> " << k.output_rate;
    }
}

TEST(RateConverter, FollowsARateChangeWithoutLosingTheRemainder) {
    RateConverter whole, split;
    rate_converter_reset(whole, 48000);
    rate_converter_reset(split, 48000);
    std::vector<uint8_t> in(3000, 0x90);
    std::size_t one = convert(whole, in, 163, 7, 512).size();
    std::size_t two =
        convert(split, std::vector<uint8_t>(in.begin(), in.begin() + 1000), 163, 7, 512).size() +
        convert(split, std::vector<uint8_t>(in.begin() + 1000, in.end()), 163, 7, 512).size();
    EXPECT_EQ(one, two);
    std::size_t faster = convert(whole, in, 81, 7, 512).size();
    EXPECT_NEAR(double(faster), double(one) * 81 / 163, 1.0);
}

TEST(RateConverter, VolumeScalesInEightStepsAndInterpolates) {
    for (uint8_t volume = 0; volume < 8; ++volume) {
        RateConverter c;
        rate_converter_reset(c, 48000);
        std::vector<float> out = convert(c, std::vector<uint8_t>(2000, 0xFF), 163, volume, 256);
        EXPECT_NEAR(out.back(), 127.0 / 128.0 * volume / 7.0, 1e-6) << int(volume);
    }
    // A step from 0x00 to 0xFF passes through values between the two.
    RateConverter c;
    rate_converter_reset(c, 48000);
    std::vector<uint8_t> in(100, 0x00);
    in.insert(in.end(), 100, 0xFF);
    std::vector<float> out = convert(c, in, 895, 7, 64);
    bool between = false;
    for (float v : out)
        between |= v > -0.9f && v < 0.9f;
    EXPECT_TRUE(between);
    EXPECT_NEAR(out.front(), 0.0, 1e-6); // starts from silence
}

TEST(SdlSink, OpenFailureAnswersSdlsReason) {
    setenv("SDL_AUDIODRIVER", "no_such_audio_driver", 1);
    MachineConfig config;
    config.audio = AudioSinkKind::sdl;
    std::string error;
    EXPECT_FALSE(audio_sink_open(config, error));
    EXPECT_FALSE(error.empty());
    unsetenv("SDL_AUDIODRIVER");
}

TEST(SdlSink, PlaysThroughAnyDevice) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    MachineConfig config;
    config.audio = AudioSinkKind::sdl;
    std::string error;
    ASSERT_TRUE(audio_sink_open(config, error)) << error;
    std::vector<uint8_t> bytes(50000, 0x80);
    audio_sink_write(bytes.data(), bytes.size(), 163, 7);
    audio_sink_close();
    unsetenv("SDL_AUDIODRIVER");
}

} // namespace
