// The two scaling forms the loops of mix_variants.h are built over. The table form
// (8086 build): every scaled sample is a lookup in volume_table, the row fixed for the
// tick, and a loop is wrapped by subtracting its length until the position is back
// inside, as a 16-bit machine does without a wide division. The multiply form (286
// build): every scaled sample is a signed 8 x 8 multiplication by the volume fixed for
// the tick, and a loop is wrapped by one subtraction, or a division when a step spans
// more than the loop. Each mix_kernels*.cpp includes this after mix_variants.h.
#pragma once

#include "output/mix_variants.h"

QV_MIX_BEGIN

namespace {

struct TableForm {
    class Scale {
    public:
        explicit Scale(uint8_t volume) : row_(volume_table[volume].data()), volume_(volume) {}
        int16_t operator()(int8_t s) const { return row_[uint8_t(s)]; }
        int16_t volume() const { return volume_; }
#if defined(__SSE2__)
        // Eight lookups gathered into one register.
        template <unsigned Shift>
        __m128i eight(const int8_t* data, uint32_t& at, uint32_t step) const {
            const auto entry = [this, data](uint32_t offset) {
                return int(row_[uint8_t(data[offset])]);
            };
            return gather_eight<Shift>(entry, at, step, std::make_index_sequence<8>());
        }
#endif

    private:
        const int16_t* row_;
        int16_t volume_;
    };

    // `position` is at or past loop_start + loop_length.
    static uint32_t wrap(uint32_t position, uint32_t loop_start, uint32_t loop_length) {
        const uint32_t loop_end = loop_start + loop_length;
        while (position >= loop_end) position -= loop_length;
        return position;
    }
};

struct MultiplyForm {
    class Scale {
    public:
        explicit Scale(uint8_t volume) : factor_(volume) {}
        int16_t operator()(int8_t s) const { return int16_t(s * factor_); }
        int16_t volume() const { return factor_; }
#if defined(__SSE2__)
        // Eight bytes, eight multiplications at once. Each byte is read as a word with
        // the byte after it (PC memory has slack past segment:FFFFh, so that byte is
        // always there); the shifts keep the first byte, signed.
        template <unsigned Shift>
        __m128i eight(const int8_t* data, uint32_t& at, uint32_t step) const {
            const auto pair = [data](uint32_t offset) {
                uint16_t word;
                std::memcpy(&word, data + offset, 2);
                return int(word);
            };
            const __m128i words =
                gather_eight<Shift>(pair, at, step, std::make_index_sequence<8>());
            return _mm_mullo_epi16(_mm_srai_epi16(_mm_slli_epi16(words, 8), 8),
                                   _mm_set1_epi16(factor_));
        }
#endif

    private:
        int16_t factor_;
    };

    // `position` is at or past loop_start + loop_length; it has passed the end by less
    // than a loop unless a step is longer than the loop.
    static uint32_t wrap(uint32_t position, uint32_t loop_start, uint32_t loop_length) {
        uint32_t past = position - loop_start - loop_length;
        if (past >= loop_length) past %= loop_length;
        return loop_start + past;
    }
};

// Both forms' tables for the instruction set this file is compiled for.
constexpr MixKernels make_mix_kernels(const char* name) {
    return MixKernels{name, make_mix_variants<TableForm>(), make_mix_variants<MultiplyForm>(),
                      make_output_converters()};
}

}  // namespace

QV_MIX_END
