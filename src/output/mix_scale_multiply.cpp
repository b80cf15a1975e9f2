// The 286 build's scaling form: every scaled sample is a signed 8 x 8 multiplication by
// the volume fixed for the tick, and a loop is wrapped with one division.
#include "output/mix_variants.h"

namespace {

struct MultiplyForm {
    class Scale {
    public:
        explicit Scale(uint8_t volume) : factor_(volume) {}
        int16_t operator()(int8_t s) const { return int16_t(s * factor_); }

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
