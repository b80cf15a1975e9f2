// The choice of the larger text mode through the VESA calls, and the move into it that
// keeps the status screen (ui/screen_mode.h).
#include "ui/screen_mode.h"

#include <array>
#include <cstring>

#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/direct_calls.h"
#include "platform/memory.h"
#include "platform/vesa.h"
#include "ui/status_screen.h"

namespace {

Regs video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    int86(0x10, regs);
    return regs;
}

// The VESA calls' information blocks, one after the other: a static area of the
// program's, since the adapter's memory is the screen's once a larger mode is set.
constexpr uint16_t VESA_BLOCKS_PARAGRAPHS = (VESA_INFO_BYTES + VESA_MODE_INFO_BYTES) / 16;
uint16_t vesa_segment = 0;

struct WideMode {
    uint16_t number = 0;  // 0: none offered
    int columns = 0;
    int rows = 0;
};

// A VESA call that fills the information block at vesa_segment:`di`.
Regs vesa_into_block(uint16_t ax, uint16_t cx, uint16_t di) {
    Regs regs;
    regs.ax = ax;
    regs.cx = cx;
    regs.es = vesa_segment;
    regs.di = di;
    int86(0x10, regs);
    return regs;
}

// The largest VESA text mode the video BIOS offers with at least 132 x 43 cells.
WideMode mode_offered() {
    WideMode best;
    if (vesa_segment == 0) return best;
    const Regs regs = vesa_into_block(VESA_CONTROLLER_INFO, 0, 0);
    if (regs.ax != VESA_OK || peek8(vesa_segment, VESA_INFO_SIGNATURE) != 'V') return best;
    const uint16_t list_offset = peek16(vesa_segment, VESA_INFO_MODE_LIST);
    const uint16_t list_segment = peek16(vesa_segment, VESA_INFO_MODE_LIST + 2);
    for (uint16_t i = 0; i < 64; ++i) {
        const uint16_t mode = peek16(list_segment, uint16_t(list_offset + 2 * i));
        if (mode == VESA_MODE_LIST_END) break;
        if (vesa_into_block(VESA_MODE_INFO, mode, VESA_INFO_BYTES).ax != VESA_OK) continue;
        const uint16_t attributes = peek16(vesa_segment, uint16_t(VESA_INFO_BYTES + VESA_MODE_ATTRIBUTES));
        const int columns = peek16(vesa_segment, uint16_t(VESA_INFO_BYTES + VESA_MODE_COLUMNS));
        const int rows = peek16(vesa_segment, uint16_t(VESA_INFO_BYTES + VESA_MODE_ROWS));
        // Supported colour text modes the panels fit, the most rows first.
        constexpr uint16_t KIND = VESA_MODE_SUPPORTED | VESA_MODE_COLOUR | VESA_MODE_GRAPHICS;
        if ((attributes & KIND) != (VESA_MODE_SUPPORTED | VESA_MODE_COLOUR) || columns < PANELS_MIN_COLUMNS ||
            rows < PANELS_MIN_ROWS)
            continue;
        if (columns > MAX_SCREEN_COLUMNS || rows > MAX_SCREEN_ROWS || rows <= best.rows) continue;
        best = {mode, columns, rows};
    }
    return best;
}

}  // namespace

int wide_mode_rows_offered() { return mode_offered().rows; }

bool set_wide_mode(bool keep_memory) {
    const WideMode best = mode_offered();
    if (best.number == 0) return false;
    Regs set;
    set.ax = VESA_SET_MODE;
    set.bx = uint16_t(best.number | (keep_memory ? VESA_KEEP_MEMORY : 0));
    int86(0x10, set);
    if (set.ax != VESA_OK) return false;
    screen_columns = best.columns;
    screen_rows = best.rows;
    return true;
}

// The mode is set without clearing the adapter's memory and the rows are put back in
// their places from a copy (a mode of other width lays them out anew).
bool move_to_wide_mode() {
    std::array<uint8_t, 2 * SCREEN_COLUMNS * SCREEN_ROWS> page;
    for (int row = 0; row < SCREEN_ROWS; ++row)
        std::memcpy(page.data() + 2 * SCREEN_COLUMNS * row, mem_ptr(screen_segment, cell_offset(row, 0), 2u * SCREEN_COLUMNS),
                    2u * SCREEN_COLUMNS);
    const Regs cursor = video(0x0300);  // page 0: DX position, CX shape
    if (!set_wide_mode(true)) return false;
    for (int row = 0; row < SCREEN_ROWS; ++row)
        std::memcpy(mem_ptr(screen_segment, cell_offset(row, 0), 2u * SCREEN_COLUMNS),
                    page.data() + 2 * SCREEN_COLUMNS * row, 2u * SCREEN_COLUMNS);
    video(0x0100, 0, cursor.cx);
    video(0x0200, 0, 0, cursor.dx);
    video(0x0B00, SCREEN_BORDER_COLOUR);
    return true;
}

void screen_mode_reset() { vesa_segment = dos_static_segment(VESA_BLOCKS_PARAGRAPHS); }
