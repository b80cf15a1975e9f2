// The installed terminal front-end, whether it is open, and the last-resort ways of
// giving the terminal back: at exit, on a crash, on a stop signal nobody else handles.
#include "platform/host_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/key_script.h"
#include "platform/machine.h"

namespace {

const HostTerminal* installed = nullptr;
// Read by host_terminal_restore_now, which a signal handler may call.
volatile sig_atomic_t terminal_open = 0;
bool exit_hook_registered = false;
bool requested = false;
int tty_fd = -1;  // /dev/tty, when it stands in for standard input and output

// Signals that end the process at once: the terminal is put back and the signal taken
// again with the action it had before, so the process still ends as it would have.
constexpr std::array<int, 5> CRASH_SIGNALS = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Stop requests: the program may handle them itself (an orderly shutdown); while it
// does not, they end the process as by default, with the terminal put back first.
// Caught before the terminal opens, so that curses does not put in its own handler,
// which would end the process with status 1 instead of by the signal.
constexpr std::array<int, 4> STOP_SIGNALS = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// The actions found before ours, taken again after the terminal is back (a sanitizer's
// report of the crash, say). Indexed by signal number.
std::array<struct sigaction, 32> previous_actions{};

extern "C" void restore_and_end(int signal_number) {
    host_terminal_restore_now();
    sigaction(signal_number, &previous_actions[std::size_t(signal_number)], nullptr);
    raise(signal_number);  // delivered when this handler returns (or at once for a fault)
}

std::array<bool, 32> caught{};

void catch_signal(int signal_number, bool only_if_default) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (only_if_default && current.sa_handler != SIG_DFL) return;
    if (current.sa_handler == SIG_IGN || current.sa_handler == restore_and_end) return;
    previous_actions[std::size_t(signal_number)] = current;
    caught[std::size_t(signal_number)] = true;
    struct sigaction action {};
    action.sa_handler = restore_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
}

void release_signal(int signal_number) {
    if (!caught[std::size_t(signal_number)]) return;
    caught[std::size_t(signal_number)] = false;
    sigaction(signal_number, &previous_actions[std::size_t(signal_number)], nullptr);
}

void close_at_exit() { host_terminal_close(); }

} // namespace

void host_terminal_install(const HostTerminal* terminal) { installed = terminal; }

void host_terminal_request() { requested = true; }

void host_terminal_claim() {
    if (!requested) return;
    requested = false;
    std::string error;
    if (host_terminal_open(error)) {
        // The virtual clock with a redirected input or output draws on no terminal; then
        // only a key script can type.
        if (terminal_open || !installed || key_script_loaded()) return;
        error = "no terminal to read keys from (standard input or output is not one, and the "
                "virtual clock uses no other) and no key script";
    }
    std::fprintf(stderr, "terminal: %s\n", error.c_str());
    // Without a screen and keys nobody could ever end the run: it ends as if Esc was
    // typed, with the status of a lost output. A key script still drives the run.
    if (key_script_loaded()) return;
    bios_keyboard_lost();
    machine_note_output_lost();
}

bool host_terminal_open(std::string& error) {
    if (terminal_open || !installed) return true;
    int in_fd = STDIN_FILENO;
    int out_fd = STDOUT_FILENO;
    if (!isatty(in_fd) || !isatty(out_fd)) {
        // A deterministic run with its output redirected is a test or a recording.
        if (clock_mode != ClockMode::real) return true;
        tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty_fd < 0 || !isatty(tty_fd)) {
            if (tty_fd >= 0) close(tty_fd);
            tty_fd = -1;
            error = "no terminal to draw in or read keys from (standard input or output is not one, "
                    "and there is no /dev/tty)";
            return false;
        }
        in_fd = out_fd = tty_fd;
    }
    for (int s : CRASH_SIGNALS) catch_signal(s, false);
    for (int s : STOP_SIGNALS) catch_signal(s, true);
    if (!installed->open(in_fd, out_fd, error)) {
        for (int s : CRASH_SIGNALS) release_signal(s);
        for (int s : STOP_SIGNALS) release_signal(s);
        if (tty_fd >= 0) close(tty_fd);
        tty_fd = -1;
        return false;
    }
    terminal_open = 1;
    if (!exit_hook_registered) exit_hook_registered = std::atexit(close_at_exit) == 0;
    return true;
}

bool host_terminal_is_open() { return terminal_open != 0; }

void host_terminal_close() {
    requested = false;
    if (!terminal_open) return;
    terminal_open = 0;
    installed->close();
    if (tty_fd >= 0) close(tty_fd);
    tty_fd = -1;
}

void host_terminal_restore_now() {
    if (terminal_open) installed->restore_now();
}
