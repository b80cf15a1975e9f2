// The terminal front-end as the emulated PC sees it. The host front-end library (the
// players and the tests link it; the headless tool does not) installs the terminal;
// start-up asks for it, the program's first video or keyboard call opens it, and from
// then on it feeds the BIOS keyboard and draws the text screen from inside the keyboard
// calls. The terminal is standard input and output when both are one; otherwise, with
// the real clock, the controlling terminal (/dev/tty), as a user who redirects the
// output of an interactive program expects; with the virtual clock nothing.
// machine_shutdown closes it; so does an exit that skipped the shutdown, and a crash or
// a stop signal nobody else handles puts the terminal's modes back before the end.
#pragma once

#include <string>

struct HostTerminal {
    bool (*open)(int in_fd, int out_fd, std::string& error);  // takes over that terminal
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

// Opens the installed terminal. Without one, or with the virtual clock and standard
// input or output not a terminal, nothing is drawn and the answer is still true; false
// with the reason when there is no terminal to be had or it cannot be used (an unknown
// terminal type).
bool host_terminal_open(std::string& error);
bool host_terminal_is_open();

// Gives the terminal back in its normal mode, after one last drawing of the screen, and
// withdraws a request not yet claimed. Safe to call twice and when nothing was opened;
// exit messages come after it.
void host_terminal_close();

// For a signal handler that cannot take the orderly way out: puts the terminal's modes
// and screen back at once, touching nothing else. Safe to call at any moment.
void host_terminal_restore_now();
