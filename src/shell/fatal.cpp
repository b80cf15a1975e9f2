// fatal_exit: shutdown in order, then the message and the exit code.
#include "settings/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "module/memory_manager.h"
#include "platform/machine.h"

namespace {
FatalHandler fatal_handler = nullptr;
}

void set_fatal_handler(FatalHandler handler) { fatal_handler = handler; }

void fatal_exit(const char* message, int exit_code) {
    if (fatal_handler) fatal_handler(message, exit_code);  // a test's handler does not return
    machine_capture_screen();
    pool_release();
    machine_shutdown();
    std::printf("%s\n", message);
    std::fflush(stdout);
    std::exit(exit_code);
}
