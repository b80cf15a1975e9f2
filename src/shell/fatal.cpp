// fatal_exit: shutdown in order, then the message and the exit code.
#include "settings/fatal.h"

#include <cstdio>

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
