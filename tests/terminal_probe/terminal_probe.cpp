// A program for the terminal tests, run under tmux. "keys" shows the code of every key
// it reads through the BIOS keyboard service (peek, then read), as four hex digits;
// it keeps the cursor after its count, and F2 switches the cursor off and on again;
// "paused-keys" does the same but looks away for a second after the first key.
// "cells" fills the screen's first 256 cells with character i in attribute i. Both end
// on Ctrl-Q through the orderly stop. A file name after the mode receives the pid. A
// line printed before and one after show what stays on the terminal's normal screen.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/direct_calls.h"
#include "platform/host/host_front_ends.h"
#include "platform/machine.h"
#include "platform/memory.h"

namespace {

constexpr uint16_t KEY_CTRL_Q = 0x1011;
constexpr uint16_t KEY_F2 = 0x3C00;
constexpr uint16_t CURSOR_UNDERLINE = 0x0607;
constexpr uint16_t CURSOR_OFF = 0x2000;
constexpr int CODES_PER_ROW = 16;
constexpr int FIRST_CODE_ROW = 2;
constexpr uint8_t TITLE_ATTRIBUTE = 0x1E;  // yellow on blue

void put_text(int row, int column, const char* text, uint8_t attribute) {
    uint8_t* cells = mem_ptr(video_segment(), 0, 2 * SCREEN_ROWS * SCREEN_COLUMNS);
    for (int i = 0; text[i] && column + i < SCREEN_COLUMNS; ++i) {
        cells[2 * (row * SCREEN_COLUMNS + column + i)] = uint8_t(text[i]);
        cells[2 * (row * SCREEN_COLUMNS + column + i) + 1] = attribute;
    }
}

uint16_t next_key() {
    Regs regs;
    for (;;) {
        regs.ax = 0x0100;
        int86(0x16, regs);
        if (!regs.zero()) break;
    }
    regs.ax = 0x0000;
    int86(0x16, regs);
    return regs.ax;
}

void set_cursor(int row, int column, uint16_t shape) {
    Regs regs;
    regs.ax = 0x0200;
    regs.dx = uint16_t((row << 8) | column);
    int86(0x10, regs);
    regs.ax = 0x0100;
    regs.cx = shape;
    int86(0x10, regs);
}

// `pause`: after the first key the probe looks away for a second, as a busy program
// does, so that what is typed meanwhile piles up.
// One look at the keyboard, so that the screen is drawn before the pause.
void next_key_peek_once() {
    Regs regs;
    regs.ax = 0x0100;
    int86(0x16, regs);
}

void show_keys(bool pause) {
    put_text(0, 0, "terminal probe: keys", TITLE_ATTRIBUTE);
    int count = 0;
    int slots = (SCREEN_ROWS - FIRST_CODE_ROW) * CODES_PER_ROW;
    bool cursor_on = true;
    for (;;) {
        char line[24];
        std::snprintf(line, sizeof line, "count %03d", count);
        put_text(1, 0, line, 0x07);
        set_cursor(1, 9, cursor_on ? CURSOR_UNDERLINE : CURSOR_OFF);
        uint16_t code = next_key();
        if (code == KEY_CTRL_Q) return;
        if (code == KEY_F2) cursor_on = !cursor_on;
        int slot = count % slots;
        std::snprintf(line, sizeof line, "%04X", unsigned(code));
        put_text(FIRST_CODE_ROW + slot / CODES_PER_ROW, 5 * (slot % CODES_PER_ROW), line, 0x07);
        ++count;
        if (pause && count == 1) {
            std::snprintf(line, sizeof line, "count %03d", count);
            put_text(1, 0, line, 0x07);
            next_key_peek_once();
            sleep(1);
        }
    }
}

void show_cells() {
    uint8_t* cells = mem_ptr(video_segment(), 0, 512);
    for (int i = 0; i < 256; ++i) {
        cells[2 * i] = uint8_t(i);
        cells[2 * i + 1] = uint8_t(i);
    }
    put_text(5, 0, "terminal probe: cells", 0x07);
    while (next_key() != KEY_CTRL_Q) {
    }
}

} // namespace

int main(int argc, char** argv) {
    bool keys = argc >= 2 && std::strcmp(argv[1], "keys") == 0;
    bool paused_keys = argc >= 2 && std::strcmp(argv[1], "paused-keys") == 0;
    if (argc < 2 || (!keys && !paused_keys && std::strcmp(argv[1], "cells") != 0)) {
        std::fprintf(stderr, "usage: terminal_probe keys|paused-keys|cells [PID_FILE]\n");
        return 2;
    }
    if (argc > 2) {
        if (FILE* f = std::fopen(argv[2], "w")) {
            std::fprintf(f, "%d\n", int(getpid()));
            std::fclose(f);
        }
    }
    install_host_front_ends();
    machine_start_from_environment(false);
    // Before the first BIOS call: this stays on the terminal's normal screen.
    std::printf("terminal probe starts\n");
    std::fflush(stdout);
    if (keys || paused_keys) show_keys(paused_keys);
    else show_cells();
    machine_shutdown();
    std::printf("terminal probe done\n");
    return 0;
}
