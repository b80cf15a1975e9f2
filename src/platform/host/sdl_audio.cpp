// The sdl sink: the SDL2 audio device, the frame queue between the main thread and the
// device's callback thread, the DAC-to-device rate converter, and the analog model run
// over everything the DAC outputs. Host libraries are kept off the terminal here.
#include "platform/host/sdl_audio.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/analog_model.h"

namespace {

constexpr uint64_t PHASE_ONE = uint64_t(1) << 32;
constexpr int WANTED_RATE = 48000;
constexpr uint16_t WANTED_FRAMES = 1024;
constexpr std::size_t CONVERT_FRAMES = 2048;
constexpr float VOLUME_STEPS = 7.0f;
// Time between two syncs that the device's lag covers, over its own buffer.
constexpr uint32_t LEAD_MS = 30;
// Lag beyond the lead that is caught up at once.
constexpr uint32_t CATCH_UP_MS = 100;
// The rate a held level is sampled at before any byte has set one: about 22 kHz.
constexpr uint16_t HOLD_DIVISOR = 163;
// Holds longer than this in one call are cut: the output stage is long at rest by then.
constexpr ClockCycles HOLD_LIMIT = MASTER_CLOCK_HZ;
constexpr uint32_t DRAIN_MARGIN_MS = 250;
constexpr auto DRAIN_POLL = std::chrono::milliseconds(5);

float dac_value(uint8_t byte, uint8_t volume) {
    return (float(byte) - 128.0f) * (float(volume) / (VOLUME_STEPS * 128.0f));
}

std::size_t frames_for_ms(uint32_t rate, uint32_t ms) {
    return std::size_t(uint64_t(rate) * ms / 1000u);
}

void discard_log(void*, int, SDL_LogPriority, const char*) {}

// Standard error pointed at /dev/null while it lives. SDL's backends and the libraries
// under them (ALSA, JACK, PulseAudio) print to fd 2 while they probe and open devices,
// and the terminal may belong to the status screen by then.
class QuietStandardError {
  public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

  private:
    int saved_ = -1;
};

// ALSA also reports trouble during playback (an underrun, say) from the device thread;
// its own error handler, set in the library SDL loads, keeps that off the terminal.
// Without ALSA on the host there is nothing to silence.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);

void discard_alsa_message(const char*, int, const char*, int, const char*, ...) {}

class QuietAlsa {
  public:
    QuietAlsa() {
        library_ = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!library_) return;
        set_ = reinterpret_cast<AlsaSetErrorHandler>(dlsym(library_, "snd_lib_error_set_handler"));
        if (set_) set_(discard_alsa_message);
    }
    ~QuietAlsa() {
        if (!library_) return;
        if (set_) set_(nullptr);
        dlclose(library_);
    }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

  private:
    void* library_ = nullptr;
    AlsaSetErrorHandler set_ = nullptr;
};

// What the callback thread works on: the queue it shares and its own playback state.
struct DeviceSide {
    FrameQueue queue;
    Playback playback;
};

// The DAC's side, all on the main thread: the analog model, the rate converter and the
// part of a held stretch that does not yet make a whole sample.
struct DacSide {
    AnalogModel model;
    RateConverter converter;
    ClockCycles hold_cycles = 0; // of the sample being gathered
};

struct SdlSession {
    QuietAlsa quiet_alsa; // first in, last out: outlives SDL's use of the library
    bool subsystem_up = false;
    SDL_AudioDeviceID device = 0;
    uint32_t device_rate = 0;
    std::size_t device_frames = 0;
    DeviceSide device_side;
    DacSide dac_side;

    SdlSession() = default;
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;
    ~SdlSession() {
        QuietStandardError quiet;
        if (device) SDL_CloseAudioDevice(device); // joins the callback thread
        if (subsystem_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

std::optional<SdlSession> session;

void fill_device(void* userdata, Uint8* stream, int length) {
    DeviceSide& side = *static_cast<DeviceSide*>(userdata);
    frame_queue_play(side.queue, side.playback, reinterpret_cast<float*>(stream),
                     std::size_t(length) / sizeof(float));
}

template <class Input>
std::size_t convert(RateConverter& c, Input input, std::size_t count, std::size_t* used,
                    uint16_t divisor, float* out, std::size_t capacity) {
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
        float next = input(i);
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

// Output values at `divisor`'s rate into device frames, into the queue.
void queue_levels(const float* levels, std::size_t count, uint16_t divisor) {
    std::array<float, CONVERT_FRAMES> frames;
    std::size_t used = 0;
    while (used < count) {
        std::size_t made = rate_converter_run_levels(session->dac_side.converter, levels, count,
                                                     &used, divisor, frames.data(), frames.size());
        frame_queue_push(session->device_side.queue, frames.data(), made);
    }
}

uint16_t hold_divisor() {
    uint16_t divisor = session->dac_side.converter.divisor;
    return divisor ? divisor : HOLD_DIVISOR;
}

// `count` bytes through the output stage into the queue, `streamed` of them the DMA's.
void play_bytes(const uint8_t* bytes, std::size_t count, uint16_t divisor, uint8_t volume,
                std::size_t streamed) {
    std::array<float, CONVERT_FRAMES> levels;
    for (std::size_t done = 0; done < count;) {
        std::size_t n = std::min(count - done, levels.size());
        std::size_t fed = streamed > done ? std::min(streamed - done, n) : 0;
        analog_model_run(session->dac_side.model, bytes + done, n, divisor, volume, fed,
                         levels.data());
        queue_levels(levels.data(), n, divisor);
        done += n;
    }
}

// `samples` samples of the DAC at rest on `level`.
void play_rest(uint8_t level, uint8_t volume, uint64_t samples) {
    std::array<uint8_t, CONVERT_FRAMES> bytes;
    bytes.fill(level);
    uint16_t divisor = hold_divisor();
    for (uint64_t done = 0; done < samples;) {
        std::size_t n = std::size_t(std::min<uint64_t>(samples - done, bytes.size()));
        play_bytes(bytes.data(), n, divisor, volume, 0);
        done += n;
    }
}

// The DAC stands still; what the output stage still holds comes out, at rest after it.
void play_out_tail() {
    session->dac_side.hold_cycles = 0;
    play_rest(0x80, 0, ANALOG_DELAY);
}

void drain_device() {
    FrameQueue& queue = session->device_side.queue;
    queue.draining.store(true, std::memory_order_release);
    uint64_t left =
        queue.written.load(std::memory_order_relaxed) - queue.read.load(std::memory_order_acquire);
    uint64_t wait_ms = left * 1000u / session->device_rate + DRAIN_MARGIN_MS;
    for (uint64_t waited = 0; waited < wait_ms; waited += DRAIN_POLL.count()) {
        if (queue.read.load(std::memory_order_acquire) ==
            queue.written.load(std::memory_order_relaxed))
            break;
        std::this_thread::sleep_for(DRAIN_POLL);
    }
    // The device's own buffer still holds the last callback's frames.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(session->device_frames * 1000u / session->device_rate));
}

} // namespace

void rate_converter_reset(RateConverter& converter, uint32_t output_rate) {
    converter = RateConverter{};
    converter.output_rate = output_rate;
}

std::size_t rate_converter_run(RateConverter& c, const uint8_t* bytes, std::size_t count,
                               std::size_t* used, uint16_t divisor, uint8_t volume, float* out,
                               std::size_t capacity) {
    auto input = [bytes, volume](std::size_t i) { return dac_value(bytes[i], volume); };
    return convert(c, input, count, used, divisor, out, capacity);
}

std::size_t rate_converter_run_levels(RateConverter& c, const float* levels, std::size_t count,
                                      std::size_t* used, uint16_t divisor, float* out,
                                      std::size_t capacity) {
    auto input = [levels](std::size_t i) { return levels[i]; };
    return convert(c, input, count, used, divisor, out, capacity);
}

void frame_queue_reset(FrameQueue& queue) {
    queue.written.store(0, std::memory_order_relaxed);
    queue.read.store(0, std::memory_order_relaxed);
    queue.dropped.store(0, std::memory_order_relaxed);
    queue.draining.store(false, std::memory_order_relaxed);
}

void frame_queue_push(FrameQueue& queue, const float* frames, std::size_t count) {
    uint64_t written = queue.written.load(std::memory_order_relaxed);
    uint64_t read = queue.read.load(std::memory_order_acquire); // the slots it gave back
    std::size_t room = FRAME_QUEUE_FRAMES - std::size_t(written - read);
    std::size_t n = std::min(count, room);
    for (std::size_t i = 0; i < n; ++i)
        queue.frames[(written + i) % FRAME_QUEUE_FRAMES] = frames[i];
    queue.written.store(written + n, std::memory_order_release);
    if (n < count)
        queue.dropped.store(queue.dropped.load(std::memory_order_relaxed) + (count - n),
                            std::memory_order_relaxed);
}

void frame_queue_play(FrameQueue& queue, Playback& p, float* out, std::size_t count) {
    uint64_t read = queue.read.load(std::memory_order_relaxed);
    uint64_t written = queue.written.load(std::memory_order_acquire);
    bool draining = queue.draining.load(std::memory_order_acquire);
    auto at = [&queue](uint64_t index) { return queue.frames[index % FRAME_QUEUE_FRAMES]; };
    std::size_t queued = std::size_t(written - read);
    if (p.buffering && (queued >= p.lead || (draining && queued > 0))) p.buffering = false;
    std::size_t i = 0;
    if (!p.buffering && queued > p.high_water) {
        // The device lags far behind the DAC (the program stalled, then caught up at
        // once): jump ahead to the lead, fading from the old place into the new.
        std::size_t jump = queued - p.lead;
        std::size_t fade = std::min({CROSSFADE_FRAMES, count, p.lead});
        for (; i < fade; ++i) {
            float from = at(read + i), to = at(read + jump + i);
            p.held = from + (to - from) * (float(i + 1) / float(fade));
            out[i] = p.held;
        }
        read += jump + fade;
    }
    for (; i < count; ++i) {
        if (!p.buffering && read < written)
            p.held = at(read++);
        else if (!draining)
            p.buffering = true;
        out[i] = p.held;
    }
    queue.read.store(read, std::memory_order_release);
}

bool sdl_sink_open(DacVariant variant, std::string& error) {
    sdl_sink_close();
    SDL_LogSetOutputFunction(discard_log, nullptr); // the status screen owns the terminal
    session.emplace();
    QuietStandardError quiet;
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
    wanted.userdata = &session->device_side;
    SDL_AudioSpec obtained{};
    session->device =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (session->device == 0) {
        error = SDL_GetError();
        session.reset();
        return false;
    }
    session->device_rate = uint32_t(obtained.freq);
    session->device_frames = obtained.samples;
    Playback& playback = session->device_side.playback;
    playback.lead =
        std::max(obtained.samples + frames_for_ms(session->device_rate, LEAD_MS), CROSSFADE_FRAMES);
    playback.high_water = playback.lead + frames_for_ms(session->device_rate, CATCH_UP_MS);
    frame_queue_reset(session->device_side.queue);
    analog_model_reset(session->dac_side.model, variant);
    rate_converter_reset(session->dac_side.converter, session->device_rate);
    SDL_PauseAudioDevice(session->device, 0); // the callback thread starts here
    return true;
}

void sdl_sink_write(const uint8_t* bytes, std::size_t count, uint16_t divisor, uint8_t volume,
                    std::size_t streamed) {
    if (!session || divisor == 0) return;
    session->dac_side.hold_cycles = 0; // a part-sample of hold gives way to the conversion
    play_bytes(bytes, count, divisor, volume, std::min(streamed, count));
}

void sdl_sink_hold(uint8_t level, uint8_t volume, ClockCycles cycles) {
    if (!session) return;
    DacSide& dac = session->dac_side;
    ClockCycles period = hold_divisor();
    ClockCycles total = dac.hold_cycles + std::min(cycles, HOLD_LIMIT);
    dac.hold_cycles = total % period;
    play_rest(level, volume, total / period);
}

void sdl_sink_close() {
    if (!session) return;
    if (session->device) {
        play_out_tail();
        drain_device();
    }
    session.reset();
}

SdlSinkCounts sdl_sink_counts() {
    if (!session) return {};
    const FrameQueue& queue = session->device_side.queue;
    return {queue.written.load(std::memory_order_relaxed),
            queue.read.load(std::memory_order_acquire),
            queue.dropped.load(std::memory_order_relaxed), session->device_rate};
}
