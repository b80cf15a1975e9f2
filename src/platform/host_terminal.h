// The terminal front-end as the emulated PC sees it. The host front-end library (the
// players and the tests link it; the headless tool does not) installs the terminal;
// start-up asks for it, the program's first video or keyboard call opens it when
// standard input and output are a terminal, and from then on it feeds the BIOS
// keyboard and draws the text screen from inside the keyboard calls.
// machine_shutdown closes it; so does an exit that skipped the shutdown, and a crash or
// a stop signal nobody else handles puts the terminal's modes back before the end.
#pragma once

#include <string>

struct HostTerminal {
    bool (*open)(std::string& error);  // takes over the terminal on standard input and output
    void (*close)();                   // draws the screen a last time and gives the terminal back
    void (*restore_now)();             // async-signal-safe: terminal modes back, nothing else
};
void host_terminal_install(const HostTerminal* terminal);

// Start-up's request. The terminal is taken over only at the first host_terminal_claim,
// so that what the program prints before it uses the screen (a refusal to start, a
// warning) stays on the terminal's normal screen.
void host_terminal_request();
// Called by the BIOS video and keyboard services: opens the terminal if it was asked
// for and is not open yet; a terminal that cannot be used is named on standard error.
void host_terminal_claim();

// Opens the installed terminal. Without one, or when standard input or output is not a
// terminal, nothing is drawn and the answer is still true; false with the host's reason
// when the terminal is there but cannot be used (an unknown terminal type).
bool host_terminal_open(std::string& error);
bool host_terminal_is_open();

// Gives the terminal back in its normal mode, after one last drawing of the screen, and
// withdraws a request not yet claimed. Safe to call twice and when nothing was opened;
// exit messages come after it.
void host_terminal_close();

// For a signal handler that cannot take the orderly way out: puts the terminal's modes
// and screen back at once, touching nothing else. Safe to call at any moment.
void host_terminal_restore_now();
