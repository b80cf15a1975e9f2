// Runs one of the built programs as a child process and collects what it printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProgramResult {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// `program` is a name under the build's src/apps (qvplay, qvplay286, qvtool); `args`
// and `environment` (e.g. "QVMACHINE=clock=virtual") are passed through a shell, so the
// caller quotes them.
ProgramResult run_program(const std::string& program, const std::string& args,
                          const std::string& environment = "");

// Directory of the build (from QV_BINARY_DIR, set by CTest).
std::string binary_dir();

// A fresh empty directory for one test's files.
std::string make_temp_dir();

// One run of a player under the virtual clock with a key script, and what it left: its
// exit status and output, the text screen as it stood at shutdown (25 rows of 80
// characters, UTF-8) and the bytes the DAC converted (the WAV's data).
struct PlayerRun {
    int exit_status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> screen;  // empty when no screen file was written
    std::vector<uint8_t> sound;       // empty when no WAV was written
};

struct PlayerSetup {
    std::string program = "qvplay286";
    std::string args;     // option words and the module, quoted by the caller
    std::string keys;     // the key script's text ("0.5 p\n1 Esc\n")
    std::string machine;  // more QVMACHINE items, e.g. "conv=100,dac=none"
    std::string environment;  // more variables, e.g. "QVPARMS=/L0"
    std::string directory;    // the run's current directory; default a fresh one
};

PlayerRun run_player(const PlayerSetup& setup);

// The data of an 8-bit WAV file; empty when the file is missing or malformed.
std::vector<uint8_t> read_wav_data(const std::string& path);
