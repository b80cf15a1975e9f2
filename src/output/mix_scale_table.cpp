// The 8086 build's product table.
#include "output/mixer.h"

namespace {

constexpr VolumeTable make_volume_table() {
    VolumeTable table{};
    // Column b is the sample's raw byte, reinterpreted as signed before multiplying: b = 0xFF in
    // row 64 gives -1 x 64 = -64.
    for (uint16_t v = 0; v < VOLUME_ROWS; ++v)
        for (uint16_t b = 0; b < 256; ++b) table[v][b] = int16_t(int8_t(uint8_t(b)) * v);
    return table;
}

}  // namespace

constinit const VolumeTable volume_table = make_volume_table();

static_assert(make_volume_table()[64][0x80] == -8192 && make_volume_table()[64][0x7F] == 8128);
