// The program's emergency exit: the same shutdown as a normal end, then a message on
// standard output and the given exit code; and the stop the players make when a load
// or an unload says the pool's bookkeeping broke.
#pragma once

// The exit status of a stop for broken memory bookkeeping.
constexpr int EXIT_MEMORY_BOOKKEEPING = 3;

[[noreturn]] void fatal_exit(const char* message, int exit_code);

// Passes on the answer of load_module or unload_module; LOAD_MEMORY_BROKEN is the
// fatal stop with "Internal memory allocation error." and EXIT_MEMORY_BOOKKEEPING.
int stop_if_memory_broken(int result);

// Tests replace the exit so that a fatal stop can be observed.
using FatalHandler = void (*)(const char* message, int exit_code);
void set_fatal_handler(FatalHandler handler);
