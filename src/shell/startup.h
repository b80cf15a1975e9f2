// The program's entry and its two ways out: start-up in its fixed order, the main loop,
// the shutdown that undoes start-up in a fixed order, and the interrupt vectors the
// program takes over while it runs (Ctrl-Break, Ctrl-C, critical error) together with
// the host's requests to stop. Called by the players' main; fatal_exit shares the
// shutdown.
#pragma once

#include <cstdint>

#include "platform/cpu.h"

constexpr uint8_t BREAK_VECTOR = 0x1B;           // BIOS Ctrl-Break
constexpr uint8_t CTRL_C_VECTOR = 0x23;          // DOS Ctrl-C
constexpr uint8_t CRITICAL_ERROR_VECTOR = 0x24;  // DOS critical error
constexpr uint8_t CRITICAL_ERROR_FAIL = 3;       // the handler's answer: fail the call

constexpr const char* MSG_NO_DAC = "This program requires a Tandy DAC.";
constexpr const char* MSG_NO_POOL = "Insufficient memory or memory allocation error.";
constexpr const char* MSG_NO_DMA_BUFFER = "Insufficient memory to allocate DMA buffer for sound.";
constexpr const char* MSG_NO_MIX_BUFFERS = "Insufficient memory for sound mixing buffers.";

// How far start-up has come; shutdown undoes exactly the steps that were done.
enum StartupStage : uint8_t {
    STAGE_NOTHING,    // nothing changed yet
    STAGE_POOL,       // the memory pool is claimed
    STAGE_VECTORS,    // and the vectors are taken over
    STAGE_SCREEN,     // and the status screen is drawn
};

extern StartupStage startup_stage;
extern FarPointer saved_break_vector;  // vector 1Bh as start-up found it

// Start-up, the main loop and the normal shutdown; answers the exit code (0 after Esc,
// 1 without a DAC, 2 when the pool cannot be claimed). `argv[1..]` are option words.
int program_main(int argc, char** argv);

// Shutdown in its order: sound output, screen, break vector, memory; then the PC's own
// stop (screen file, audio sink, terminal). Steps start-up never reached are skipped.
void shutdown_in_order();

// Ends the process with `code` through DOS.
[[noreturn]] void end_program(uint8_t code);

void install_vectors();
void restore_break_vector();

// Interrupt handlers: Ctrl-Break and Ctrl-C do nothing; a critical error fails the DOS
// call in progress (AL = 3) instead of prompting.
void ignore_break();
void fail_critical_error();

// The host asked the program to stop (SIGTERM, SIGHUP): shutdown in order, then the
// exit status the platform reports for the request.
void stop_on_host_request();

// Program start: nothing started, no vector saved.
void startup_reset();
