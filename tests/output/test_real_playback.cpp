// A module on a real audio device: the demo song played for two seconds with the real
// clock, the real driver and ring refilled behind the DMA as the main loop does, into
// the sdl sink on SDL's disk driver (a device that writes what it plays to a file).
// The device must get the music, with no underflow of the ring and no frame dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "module/loader.h"
#include "output/dac_driver.h"
#include "output/sound_ring.h"
#include "platform/audio_sink.h"
#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/host/sdl_audio.h"
#include "support/run_program.h"
#include "support/test_machine.h"

namespace {

std::vector<float> device_frames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> frames(raw.size() / sizeof(float));
    std::copy_n(raw.begin(), frames.size() * sizeof(float), reinterpret_cast<char*>(frames.data()));
    return frames;
}

TEST(RealPlayback, TheDemoSongReachesTheDevice) {
    const std::string dir = make_temp_dir(), device = dir + "/device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", device.c_str(), 1);
    MachineConfig config = test_machine_config();
    config.clock = ClockMode::real;
    config.audio = AudioSinkKind::sdl;
    std::string error;
    ASSERT_TRUE(power_on_for_test(config, error)) << error;
    ASSERT_TRUE(audio_sink_open(config, error)) << error;
    ASSERT_EQ(detect_dac(), 0);
    ASSERT_EQ(dac_init(), 0);
    const std::string module = binary_dir() + "/demo/quavelle-demo.mod";
    const char* message = "";
    ASSERT_EQ(load_module(module.c_str(), message), 0) << message;
    dac_set_rate(22000);

    std::array<int16_t, SOUND_BUFFER_COUNT> state{};
    for (uint16_t i = 0; i < SOUND_BUFFER_COUNT; ++i) state[i] = fill_sound_buffer(i, i == 0, 0, 0);
    dma_restart();
    const ClockCycles end = clock_now() + cycles_from_milliseconds(2000);
    uint16_t next_due = 0;
    bool underflow = false;
    while (clock_now() < end && !underflow) {
        const uint8_t playing = dma_current_buffer();
        underflow = state[playing] != BUFFER_OUTPUT;
        for (; next_due != playing; next_due = (next_due + 1) % SOUND_BUFFER_COUNT)
            state[next_due] = fill_sound_buffer(next_due, 0, 0, 0);
        Regs r;
        r.set_ah(0x01);
        int86(0x16, r);  // the keyboard poll of every pass, which lets the device keep up
    }
    dma_pause();
    dac_shutdown();
    const SdlSinkCounts counts = sdl_sink_counts();
    unload_module();
    audio_sink_close();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    EXPECT_FALSE(underflow);
    EXPECT_EQ(counts.dropped, 0u);
    const std::vector<float> frames = device_frames(device);
    ASSERT_GT(frames.size(), size_t(counts.device_rate));  // more than a second was played
    const auto [low, high] = std::minmax_element(frames.begin(), frames.end());
    EXPECT_GT(*high - *low, 0.2f) << "the device heard no music";
    std::system(("rm -rf " + dir).c_str());
}

} // namespace
