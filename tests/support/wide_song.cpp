// The wide S3M: samples synthesised from a seeded generator, patterns that walk every
// channel through the samples at different paces.
#include "support/wide_song.h"

#include <cmath>

namespace {

// A fixed linear congruential generator, so the song never changes between builds.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }

  private:
    uint32_t state_;
};

// Unsigned 8-bit points: a tone with a cycle of its own plus some noise, fading out.
std::vector<uint8_t> sample_points(uint32_t bytes, uint32_t seed) {
    Noise noise(seed);
    const double cycle = 24.0 + seed % 40;
    std::vector<uint8_t> points(bytes);
    for (uint32_t i = 0; i < bytes; ++i) {
        const double fade = 1.0 - 0.7 * double(i) / bytes;
        const double tone = std::sin(6.283185307179586 * i / cycle);
        const double hiss = double(noise.next() % 256) / 128.0 - 1.0;
        points[i] = uint8_t(128 + int(fade * (90 * tone + 20 * hiss)));
    }
    return points;
}

S3mInstrument instrument(uint32_t bytes, uint8_t number, bool looped) {
    S3mInstrument made;
    made.volume = uint8_t(40 + number % 25);
    made.data = sample_points(bytes, number);
    if (looped) {  // over the second half
        made.flags = S3M_LOOP;
        made.loop_begin = bytes / 2;
        made.loop_end = bytes;
    }
    return made;
}

// Channel c strikes a short sample every (2 + c % 3) rows, the sample moving on by one
// each time, with a volume column now and then so that the volume path runs too. The
// last channel strikes the long sample at the start of each pattern and lets it ring:
// its loop, from the middle of the low half into the high one, switches halves on
// every pass.
S3mCell long_strike(const WideSongShape& shape) {
    S3mCell cell;
    cell.channel = uint8_t(shape.channels - 1);
    cell.note = s3m_note("C-5");
    cell.instrument = shape.samples;
    return cell;
}

S3mPattern pattern(const WideSongShape& shape, uint8_t number) {
    static const char* const notes[] = {"C-4", "D#4", "G-4", "A#4", "C-5", "F-3", "G-3", "D-5"};
    S3mPattern made;
    for (uint8_t row = 0; row < S3M_ROWS; ++row) {
        if (row == 0)
            made.rows[row].push_back(long_strike(shape));
        for (uint8_t c = 0; c + 1 < shape.channels; ++c) {
            const uint8_t pace = uint8_t(2 + c % 3);
            if ((row + c) % pace != 0) continue;
            const uint32_t strike = uint32_t(number) * S3M_ROWS + row + 7u * c;
            S3mCell cell;
            cell.channel = c;
            cell.note = s3m_note(notes[(strike / pace) % 8]);
            cell.instrument = uint8_t(1 + strike % (shape.samples - 1));
            if (strike % 5 == 0) cell.volume = int(20 + strike % 44);
            made.rows[row].push_back(cell);
        }
    }
    return made;
}

} // namespace

S3mSong wide_song(const WideSongShape& shape) {
    S3mSong song;
    song.title = "wide";
    song.channel_settings = s3m_channel_settings(shape.channels);
    for (uint8_t s = 1; s < shape.samples; ++s)
        song.instruments.push_back(instrument(shape.sample_bytes, s, s % 3 != 0));
    song.instruments.push_back(instrument(shape.long_bytes, shape.samples, true));
    for (uint8_t p = 0; p < shape.patterns; ++p)
        song.patterns.push_back(pattern(shape, p));
    for (uint8_t pass = 0; pass < shape.passes; ++pass)
        for (uint8_t p = 0; p < shape.patterns; ++p)
            song.orders.push_back(p);
    return song;
}
