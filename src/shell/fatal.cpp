// fatal_exit: shutdown in order, then the message and the exit code; and the stop for
// broken memory bookkeeping that the readers report.
#include "shell/fatal.h"

#include <cstdio>

#include "module/loader.h"
#include "shell/startup.h"

namespace {
FatalHandler fatal_handler = nullptr;
}

void set_fatal_handler(FatalHandler handler) { fatal_handler = handler; }

void fatal_exit(const char* message, int exit_code) {
    if (fatal_handler) fatal_handler(message, exit_code);  // a test's handler does not return
    shutdown_in_order();
    std::printf("%s\n", message);
    end_program(uint8_t(exit_code));
}

int stop_if_memory_broken(int result) {
    if (result == LOAD_MEMORY_BROKEN)
        fatal_exit(MSG_INTERNAL_MEMORY_ERROR, EXIT_MEMORY_BOOKKEEPING);
    return result;
}
