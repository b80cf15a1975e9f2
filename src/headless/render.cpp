// The headless render: the ring without a DAC, the fill run buffer by buffer, and the
// WAV file the buffers stream into (no more than the ring in memory, whatever the
// song's length).
#include "headless/render.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "engine/sequencer.h"
#include "module/loader.h"
#include "module/module.h"
#include "output/dac_driver.h"
#include "output/sound_ring.h"
#include "platform/host_file.h"
#include "platform/memory.h"
#include "platform/wav_writer.h"
#include "settings/option_settings.h"
#include "settings/sample_rate.h"
#include "tools/module_dump.h"

namespace {

// The WAV header names whole hertz: the true rate rounded, as the wav sink names it.
uint32_t true_rate_hz() {
    return (DAC_CLOCK_HZ + dac_divisor / 2u) / dac_divisor;
}

// Even the longest render fits the sizes of a WAV header.
static_assert(uint64_t(RENDER_LIMIT_SECONDS) * (DAC_CLOCK_HZ / divisor_for_rate(MAX_CHANNEL_RATE) + 1) <
              WAV_UNKNOWN_BYTES - WAV_HEADER_BYTES);

// The file the buffers go to: a regular file gets its sizes at the end; a pipe, a FIFO
// or a terminal cannot be rewritten, so its header says "unknown" from the start, as
// players reading a stream expect.
struct WavOutput {
    HostFile file;
    bool standard_output = false;
    bool stream = false;
    bool failed = false;
    int64_t header_at = 0;  // where the header went: standard output may be part-way through a file
    uint64_t data_bytes = 0;

    void put(const void* bytes, std::size_t count) {
        if (!failed && file.write(bytes, count) != count) failed = true;
    }
};

// The ring's buffers lie side by side in the DMA block, so the file takes a run of
// consecutive buffers in one write. A run is written out before the fill comes back
// round to its first buffer (when it reaches the ring's end) and at the end.
struct WavRun {
    WavOutput& output;
    const uint8_t* start = nullptr;
    std::size_t bytes = 0;

    void write_out() {
        if (bytes != 0) output.put(start, bytes);
        output.data_bytes += bytes;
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

std::string output_name(const char* path) {
    return std::strcmp(path, RENDER_TO_STANDARD_OUTPUT) == 0 ? "standard output" : path;
}

// Standard output, by "-" or by a name of the file it is open on (/dev/stdout), is
// checked against the module too: `render song.mod - >> song.mod` would append to it.
bool open_output(WavOutput& output, const char* path, std::string& error) {
    output.standard_output =
        std::strcmp(path, RENDER_TO_STANDARD_OUTPUT) == 0 || host_names_standard_output(path);
    const HostFileIdentity target =
        output.standard_output ? host_standard_output_identity() : host_file_identity(path);
    if (target.known && target == loaded_module_file) {
        error = MSG_OUTPUT_IS_MODULE;
        return false;
    }
    if (!(output.standard_output ? output.file.open_standard_output() : output.file.open_write(path))) {
        error = std::string("cannot create ") + output_name(path) + ": " + std::strerror(errno);
        return false;
    }
    output.stream = !output.file.seekable();
    output.header_at = output.stream ? 0 : output.file.tell();
    const auto header = wav_header(true_rate_hz(), output.stream ? WAV_UNKNOWN_BYTES : 0);
    output.put(header.data(), header.size());
    return true;
}

// RIFF pads the data chunk to an even length; a file then gets its true sizes. A stream
// gets no pad: its reader, told "unknown", takes every byte up to the end as sound, and
// a zero byte there would be heard as a full-scale click.
bool finish_output(WavOutput& output) {
    static constexpr uint8_t PAD = 0;
    if (!output.stream && (output.data_bytes & 1)) output.put(&PAD, 1);
    if (!output.stream && !output.failed) {
        const auto header = wav_header(true_rate_hz(), uint32_t(output.data_bytes));
        if (!output.file.seek(output.header_at, SeekOrigin::start)) output.failed = true;
        output.put(header.data(), header.size());
    }
    return output.file.close() && !output.failed;
}

}  // namespace

int render_ring_alloc() { return sound_ring_alloc(); }

uint16_t player_rate_for_module() { return rate_for_channels(channel_count); }

uint64_t render_stream(uint16_t sample, uint16_t start_order, uint64_t byte_limit,
                       RenderSink sink, void* context, uint32_t first_buffer) {
    uint64_t bytes = 0;
    fill_keeps_starts = false;
    for (uint32_t n = 0; bytes < byte_limit; ++n) {
        const uint16_t buffer = uint16_t(n % SOUND_BUFFER_COUNT);
        const int16_t state = fill_sound_buffer(buffer, n == 0 ? FILL_RESET : FILL_GO_ON, sample, start_order);
        if (state == BUFFER_EMPTY) break;
        if (n < first_buffer && state == BUFFER_OUTPUT) continue;
        const uint64_t room = byte_limit - bytes;
        const uint16_t count = room < SOUND_BUFFER_BYTES ? uint16_t(room) : SOUND_BUFFER_BYTES;
        sink(mem_ptr(sound_buffer_segments[buffer], 0, count), count, context);
        bytes += count;
        if (state == BUFFER_FINAL) break;
    }
    fill_keeps_starts = true;
    return bytes;
}

uint32_t buffer_at_seconds(double seconds) {
    return uint32_t(uint64_t(seconds * DAC_CLOCK_HZ / dac_divisor) / SOUND_BUFFER_BYTES);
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
    // A song started past position 0 runs with the values in force: the loaded song's.
    sequencer_take_song_values();
    WavOutput output;
    if (!open_output(output, path, error)) return -1;
    const double seconds = request.max_seconds > 0 ? request.max_seconds : RENDER_LIMIT_SECONDS;
    WavRun run{output};
    summary.bytes = render_stream(request.sample, request.start_order, bytes_for_seconds(seconds),
                                  append_to_wav, &run, buffer_at_seconds(request.from_seconds));
    run.write_out();
    summary.channels = channel_count;
    summary.to_standard_output = output.standard_output;
    summary.seconds = double(summary.bytes) * dac_divisor / DAC_CLOCK_HZ;
    if (finish_output(output)) return 0;
    // A cut-off file (a full disk) is not left to pass for the render; a pipe, a FIFO
    // or a device the name stood for is left alone.
    error = std::string("cannot write ") + output_name(path) + ": " + std::strerror(errno);
    if (!output.standard_output && !output.stream) host_file_delete(path);
    return -1;
}
