// The 8086 build's scaling form: every scaled sample is a lookup in volume_table (the
// row fixed for the tick), and a loop is wrapped by subtracting its length until the
// position is back inside, as a 16-bit machine does without a wide division.
#include "output/mix_variants.h"

namespace {

constexpr VolumeTable make_volume_table() {
    VolumeTable table{};
    for (uint16_t v = 0; v < VOLUME_ROWS; ++v)
        for (uint16_t b = 0; b < 256; ++b) table[v][b] = int16_t(int8_t(uint8_t(b)) * v);
    return table;
}

struct TableForm {
    class Scale {
    public:
        explicit Scale(uint8_t volume) : row_(volume_table[volume].data()) {}
        int16_t operator()(int8_t s) const { return row_[uint8_t(s)]; }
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
    };

    // `position` is at or past loop_start + loop_length.
    static uint32_t wrap(uint32_t position, uint32_t loop_start, uint32_t loop_length) {
        const uint32_t loop_end = loop_start + loop_length;
        while (position >= loop_end) position -= loop_length;
        return position;
    }

    static uint16_t volume_product(uint8_t out_volume, uint8_t global_volume) {
        return uint16_t(volume_table[out_volume][global_volume]);
    }
};

}  // namespace

constinit const VolumeTable volume_table = make_volume_table();

static_assert(make_volume_table()[64][0x80] == -8192 && make_volume_table()[64][0x7F] == 8128);

constinit const MixVariants table_form_variants = make_mix_variants<TableForm>();
