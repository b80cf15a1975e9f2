// The terminal front-end (ncursesw): the emulated PC's text screen drawn in the host
// terminal and the host's keys fed to the BIOS keyboard queue, both from inside the
// program's keyboard calls. install_host_front_ends hands it to the platform
// (platform/host_terminal.h), which opens it at start-up and closes it on every way out.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host_terminal.h"

extern const HostTerminal ncurses_terminal;

// How a text attribute byte shows in the terminal, before it meets the terminal's
// colours: the colour adapter's foreground and background (PC colour numbers 0-15 and
// 0-7), or the monochrome adapter's kinds of cell.
struct CellLook {
    uint8_t foreground = 7;
    uint8_t background = 0;
    bool bold = false;       // monochrome: the bright foreground
    bool underline = false;  // monochrome only
    bool reverse = false;    // monochrome only
    bool blink = false;
    bool invisible = false;  // monochrome: drawn as a blank
};
CellLook colour_cell_look(uint8_t attribute);
CellLook mono_cell_look(uint8_t attribute);
