// The program's emergency exit: the same shutdown as a normal end, then a message on
// standard output and the given exit code.
#pragma once

[[noreturn]] void fatal_exit(const char* message, int exit_code);

// Tests replace the exit so that a fatal stop can be observed.
using FatalHandler = void (*)(const char* message, int exit_code);
void set_fatal_handler(FatalHandler handler);
