// The headless render: the ring without a DAC, the fill run buffer by buffer, and the
// WAV file the buffers stream into (no more than the ring in memory, whatever the
// song's length).
#include "headless/render.h"

#include <cstddef>

#include "module/module.h"
#include "output/dac_driver.h"
#include "output/sound_ring.h"
#include "platform/memory.h"
#include "platform/wav_writer.h"
#include "settings/option_settings.h"

namespace {

// The WAV header names whole hertz: the true rate rounded, as the wav sink names it.
uint32_t true_rate_hz() {
    return (DAC_CLOCK_HZ + dac_divisor / 2u) / dac_divisor;
}

// The ring's buffers lie side by side in the DMA block, so the file takes a run of
// consecutive buffers in one write. A run is written out before the fill comes back
// round to its first buffer (when it reaches the ring's end) and at the end.
struct WavRun {
    WavRecording& recording;
    const uint8_t* start = nullptr;
    std::size_t bytes = 0;

    void write_out() {
        if (bytes != 0) wav_append(recording, start, bytes);
        bytes = 0;
    }
};

void append_to_wav(const uint8_t* bytes, uint16_t count, void* context) {
    WavRun& run = *static_cast<WavRun*>(context);
    if (run.bytes != 0 && run.start + run.bytes != bytes) run.write_out();
    if (run.bytes == 0) run.start = bytes;
    run.bytes += count;
    const uint8_t* const ring_end =
        mem_ptr(sound_buffer_segments[SOUND_BUFFER_COUNT - 1], 0, SOUND_BUFFER_BYTES) +
        SOUND_BUFFER_BYTES;
    if (bytes + count == ring_end) run.write_out();
}

}  // namespace

int render_ring_alloc() { return sound_ring_alloc(); }

uint16_t player_rate_for_module() { return rate_for_channels(channel_count); }

uint64_t render_stream(uint16_t sample, uint16_t start_order, uint64_t byte_limit,
                       RenderSink sink, void* context) {
    uint64_t bytes = 0;
    for (uint32_t n = 0; bytes < byte_limit; ++n) {
        const uint16_t buffer = uint16_t(n % SOUND_BUFFER_COUNT);
        const int16_t state = fill_sound_buffer(buffer, n == 0 ? 1 : 0, sample, start_order);
        if (state == BUFFER_EMPTY) break;
        const uint64_t room = byte_limit - bytes;
        const uint16_t count = room < SOUND_BUFFER_BYTES ? uint16_t(room) : SOUND_BUFFER_BYTES;
        sink(mem_ptr(sound_buffer_segments[buffer], 0, count), count, context);
        bytes += count;
        if (state == BUFFER_FINAL) break;
    }
    return bytes;
}

uint64_t bytes_for_seconds(double seconds) {
    if (seconds <= 0) return 0;
    return uint64_t(seconds * DAC_CLOCK_HZ / dac_divisor + 0.5);
}

int render_to_wav(const char* path, const RenderRequest& request, RenderSummary& summary,
                  std::string& error) {
    if (request.sample > sample_count) {
        error = "Invalid sample number.";
        return -1;
    }
    dac_set_rate(request.rate != 0 ? request.rate : player_rate_for_module());
    looping_disabled = request.loop ? 0 : 1;
    WavRecording recording;
    if (!wav_open(recording, path, error)) return -1;
    recording.sample_rate = true_rate_hz();
    const double seconds = request.max_seconds > 0 ? request.max_seconds : RENDER_LIMIT_SECONDS;
    WavRun run{recording};
    summary.bytes = render_stream(request.sample, request.start_order, bytes_for_seconds(seconds),
                                  append_to_wav, &run);
    run.write_out();
    summary.channels = channel_count;
    summary.seconds = double(summary.bytes) * dac_divisor / DAC_CLOCK_HZ;
    return wav_close(recording, error) ? 0 : -1;
}
