// Playback as the player runs it: the real DAC driver and ring on the emulated PC with
// the virtual clock, a refill loop that follows the DMA as the main loop does (fill all
// 32 buffers, start the DMA, then refill every buffer the DMA has left and poll the
// keyboard once a pass) until the final buffer plays, and the wav sink recording what
// the DAC converted. Once the start ramp is over, the recording holds exactly the bytes
// that qvtool render writes for the same module and rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module/loader.h"
#include "output/dac_driver.h"
#include "output/mixer.h"
#include "output/sound_ring.h"
#include "platform/audio_sink.h"
#include "platform/cpu.h"
#include "shell/options.h"
#include "support/run_program.h"
#include "support/test_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t WAV_HEADER = 44;

Bytes wav_data(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < WAV_HEADER) return {};
    return Bytes(file.begin() + WAV_HEADER, file.end());
}

enum class Outcome { complete, underflow, still_playing };

// The main loop's part in playback, with a key poll (which lets virtual time pass)
// standing for the rest of a pass.
Outcome play_song() {
    std::array<int16_t, SOUND_BUFFER_COUNT> buffer_state{};
    for (uint16_t i = 0; i < SOUND_BUFFER_COUNT; ++i) buffer_state[i] = fill_sound_buffer(i, i == 0, 0, 0);
    dma_restart();
    uint16_t next_due = 0;
    for (uint32_t pass = 0; pass < 10'000'000; ++pass) {
        const uint8_t playing = dma_current_buffer();
        if (buffer_state[playing] != BUFFER_OUTPUT) {
            dma_pause();
            return buffer_state[playing] == BUFFER_FINAL ? Outcome::complete : Outcome::underflow;
        }
        for (; next_due != playing; next_due = (next_due + 1) % SOUND_BUFFER_COUNT)
            buffer_state[next_due] = fill_sound_buffer(next_due, 0, 0, 0);
        Regs r;
        r.set_ah(0x01);
        int86(0x16, r);
    }
    return Outcome::still_playing;
}

struct Case {
    const char* module;  // in the build's demo folder
    const char* build;
    MixerForm form;
    uint16_t rate;
};

class PlaybackCheck : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { dir_ = make_temp_dir(); }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string dir_;
};

TEST_P(PlaybackCheck, RecordingMatchesTheRenderOnceTheStartRampIsOver) {
    const Case& c = GetParam();
    const std::string module = binary_dir() + "/demo/" + c.module;
    const std::string heard = dir_ + "/heard.wav", rendered = dir_ + "/rendered.wav";

    MachineConfig config = test_machine_config();
    config.audio = AudioSinkKind::wav;
    config.wav_file = heard;
    std::string error;
    ASSERT_TRUE(power_on_for_test(config, error)) << error;
    ASSERT_TRUE(audio_sink_open(config, error)) << error;
    mixer_form = c.form;
    ASSERT_EQ(detect_dac(), 0);
    ASSERT_EQ(dac_init(), 0);
    const char* message = "";
    ASSERT_EQ(load_module(module.c_str(), message), 0) << message;
    dac_set_rate(c.rate);
    looping_disabled = 1;
    sound_ring_reset();
    EXPECT_EQ(play_song(), Outcome::complete);
    dac_shutdown();
    unload_module();
    audio_sink_close();

    ProgramResult r = run_program("qvtool", std::string("render --build ") + c.build + " --rate " +
                                                std::to_string(c.rate) + " " + module + " " + rendered);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Bytes recording = wav_data(heard);
    Bytes render = wav_data(rendered);
    ASSERT_GT(render.size(), 4u * SOUND_BUFFER_BYTES);

    // Everything before the final silent buffer, from the first byte off the mid level.
    render.resize(render.size() - SOUND_BUFFER_BYTES);
    const auto sound = std::find_if(render.begin(), render.end(), [](uint8_t b) { return b != MID_LEVEL; });
    ASSERT_NE(sound, render.end());
    const Bytes expected(sound, render.end());
    const auto start = std::search(recording.begin(), recording.end(), expected.begin(),
                                   expected.begin() + SOUND_BUFFER_BYTES);
    ASSERT_NE(start, recording.end()) << "the render's first sound is not in the recording";
    ASSERT_GE(size_t(recording.end() - start), expected.size());
    const Bytes played(start, start + long(expected.size()));
    const auto [p, e] = std::mismatch(played.begin(), played.end(), expected.begin());
    EXPECT_TRUE(p == played.end()) << "first difference " << (p - played.begin()) << " bytes into the song";
}

INSTANTIATE_TEST_SUITE_P(DemoSongs, PlaybackCheck,
                         testing::Values(Case{"quavelle-demo.mod", "8086", MixerForm::table, 10000},
                                         Case{"quavelle-demo.s3m", "286", MixerForm::multiply, 22000}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.form == MixerForm::table ? "Mod8086" : "S3m286");
                         });

}  // namespace
