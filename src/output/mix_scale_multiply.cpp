// The 286 build's scaling form: every scaled sample is a signed 8 x 8 multiplication by
// the volume fixed for the tick, and a loop is wrapped with one division.
#include "output/mix_variants.h"

namespace {

struct MultiplyForm {
    class Scale {
    public:
        explicit Scale(uint8_t volume) : factor_(volume) {}
        int16_t operator()(int8_t s) const { return int16_t(s * factor_); }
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

    // `position` is at or past loop_start + loop_length.
    static uint32_t wrap(uint32_t position, uint32_t loop_start, uint32_t loop_length) {
        return loop_start + (position - loop_start) % loop_length;
    }

    static uint16_t volume_product(uint8_t out_volume, uint8_t global_volume) {
        return uint16_t(out_volume * global_volume);
    }
};

}  // namespace

constinit const MixVariants multiply_form_variants = make_mix_variants<MultiplyForm>();
