// The wav sink's recording: a file gets its true sizes and RIFF's pad byte at close; a
// FIFO, which cannot be rewritten, gets a header saying "unknown" with the first byte
// (it must name the rate) and no pad, which its reader would play as sound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/wav_writer.h"
#include "support/run_program.h"

namespace {

std::string header_text(uint32_t rate, uint32_t data_bytes) {
    const auto h = wav_header(rate, data_bytes);
    return std::string(h.begin(), h.end());
}

TEST(WavRecording, FileGetsItsSizesAndAStreamSaysUnknown) {
    const std::string dir = make_temp_dir();
    const std::string sound = "\x80\x90\x70";  // an odd count: a file pads, a stream must not
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "file");
        const std::string path = dir + (fifo ? "/fifo" : "/out.wav");
        int reader = -1;
        if (fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
        WavRecording recording;
        std::string error;
        ASSERT_TRUE(wav_open(recording, path, error)) << error;
        EXPECT_EQ(recording.stream, fifo);
        recording.sample_rate = 21960;
        wav_append(recording, reinterpret_cast<const uint8_t*>(sound.data()), sound.size());
        ASSERT_TRUE(wav_close(recording, error)) << error;

        std::string written;
        if (fifo) {
            char bytes[256];
            for (ssize_t n; (n = read(reader, bytes, sizeof bytes)) > 0;) written.append(bytes, std::size_t(n));
            close(reader);
            EXPECT_EQ(written, header_text(21960, WAV_UNKNOWN_BYTES) + sound);
        } else {
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            written = text.str();
            EXPECT_EQ(written, header_text(21960, 3) + sound + std::string(1, '\0'));
        }
    }
    std::system(("rm -rf " + dir).c_str());
}

} // namespace
