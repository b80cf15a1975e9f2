// The sdl sink: SDL2 audio device, a ring of converted frames shared with the device's
// callback thread under SDL's device lock, and the DAC-to-device rate converter.
#include "platform/sdl_audio.h"

#include <SDL.h>

#include <array>
#include <optional>

#include "platform/clock.h"

namespace {

constexpr uint64_t PHASE_ONE = uint64_t(1) << 32;
constexpr int WANTED_RATE = 48000;
constexpr uint16_t WANTED_FRAMES = 1024;
constexpr std::size_t RING_FRAMES = 16384; // the most the device may lag behind the DAC
constexpr std::size_t CONVERT_FRAMES = 2048;
constexpr float VOLUME_STEPS = 7.0f;

float dac_value(uint8_t byte, uint8_t volume) {
    return (float(byte) - 128.0f) * (float(volume) / (VOLUME_STEPS * 128.0f));
}

void discard_log(void*, int, SDL_LogPriority, const char*) {}

// What the callback and the DAC's side share. The callback runs with the device lock
// held; the writer takes the same lock.
struct DeviceRing {
    std::array<float, RING_FRAMES> frames{};
    uint64_t written = 0;
    uint64_t read = 0;
    std::size_t start_frames = 0; // buffered before playing starts, and after a run-dry
    bool starting = true;
    float held = 0.0f; // played while nothing is buffered, so a run-dry does not click
};

struct SdlSession {
    bool subsystem_up = false;
    SDL_AudioDeviceID device = 0;
    DeviceRing ring;
    RateConverter converter;

    ~SdlSession() {
        if (device) SDL_CloseAudioDevice(device);
        if (subsystem_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

std::optional<SdlSession> session;

void fill_device(void* userdata, Uint8* stream, int length) {
    DeviceRing& ring = *static_cast<DeviceRing*>(userdata);
    float* out = reinterpret_cast<float*>(stream);
    std::size_t frames = std::size_t(length) / sizeof(float);
    if (ring.starting && ring.written - ring.read < ring.start_frames) {
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = ring.held;
        return;
    }
    ring.starting = false;
    for (std::size_t i = 0; i < frames; ++i) {
        if (ring.read < ring.written)
            ring.held = ring.frames[ring.read++ % RING_FRAMES];
        else
            ring.starting = true;
        out[i] = ring.held;
    }
}

// When the device lags by a whole ring, the oldest frames give way.
void push_frames(const float* frames, std::size_t count) {
    DeviceRing& ring = session->ring;
    SDL_LockAudioDevice(session->device);
    for (std::size_t i = 0; i < count; ++i) {
        if (ring.written - ring.read == RING_FRAMES) ++ring.read;
        ring.frames[ring.written++ % RING_FRAMES] = frames[i];
    }
    SDL_UnlockAudioDevice(session->device);
}

} // namespace

void rate_converter_reset(RateConverter& converter, uint32_t output_rate) {
    converter = RateConverter{};
    converter.output_rate = output_rate;
}

std::size_t rate_converter_run(RateConverter& c, const uint8_t* bytes, std::size_t count,
                               std::size_t* used, uint16_t divisor, uint8_t volume, float* out,
                               std::size_t capacity) {
    if (c.output_rate == 0 || divisor == 0) { // no rate to convert from or to
        *used = count;
        return 0;
    }
    if (divisor != c.divisor) {
        c.divisor = divisor;
        c.step = (uint64_t(MASTER_CLOCK_HZ) << 32) / (uint64_t(divisor) * c.output_rate);
        if (c.step == 0) c.step = 1;
    }
    std::size_t made = 0;
    std::size_t i = *used;
    for (; i < count; ++i) {
        float next = dac_value(bytes[i], volume);
        for (; c.phase < PHASE_ONE; c.phase += c.step) {
            if (made == capacity) {
                *used = i;
                return made;
            }
            float fraction = float(c.phase) * (1.0f / float(PHASE_ONE));
            out[made++] = c.previous + (next - c.previous) * fraction;
        }
        c.phase -= PHASE_ONE;
        c.previous = next;
    }
    *used = i;
    return made;
}

bool sdl_sink_open(std::string& error) {
    sdl_sink_close();
    SDL_LogSetOutputFunction(discard_log, nullptr); // the status screen owns the terminal
    session.emplace();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        session.reset();
        return false;
    }
    session->subsystem_up = true;
    SDL_AudioSpec wanted{};
    wanted.freq = WANTED_RATE;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = WANTED_FRAMES;
    wanted.callback = fill_device;
    wanted.userdata = &session->ring;
    SDL_AudioSpec obtained{};
    session->device =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (session->device == 0) {
        error = SDL_GetError();
        session.reset();
        return false;
    }
    std::size_t start = std::size_t(obtained.samples) + std::size_t(obtained.freq) / 50;
    session->ring.start_frames = start < RING_FRAMES / 2 ? start : RING_FRAMES / 2;
    rate_converter_reset(session->converter, uint32_t(obtained.freq));
    SDL_PauseAudioDevice(session->device, 0);
    return true;
}

void sdl_sink_write(const uint8_t* bytes, std::size_t count, uint16_t divisor, uint8_t volume) {
    if (!session || divisor == 0) return;
    std::array<float, CONVERT_FRAMES> frames;
    std::size_t used = 0;
    while (used < count) {
        std::size_t made = rate_converter_run(session->converter, bytes, count, &used, divisor,
                                              volume, frames.data(), frames.size());
        push_frames(frames.data(), made);
    }
}

void sdl_sink_close() {
    session.reset();
}
