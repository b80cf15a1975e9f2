// Runs one of the built programs as a child process and collects what it printed.
#pragma once

#include <string>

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
