// Child-process runner for the whole-program tests.
#include "support/run_program.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

std::string binary_dir() {
    const char* dir = std::getenv("QV_BINARY_DIR");
    if (!dir) throw std::runtime_error("QV_BINARY_DIR is not set (run the tests through ctest)");
    return dir;
}

std::string make_temp_dir() {
    char pattern[] = "/tmp/quavelle-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) throw std::runtime_error("cannot make a temporary directory");
    return dir;
}

ProgramResult run_program(const std::string& program, const std::string& args,
                          const std::string& environment) {
    std::string dir = make_temp_dir();
    std::string command = "env " + environment + " " + binary_dir() + "/src/apps/" + program +
                          " " + args + " >" + dir + "/out 2>" + dir + "/err </dev/null";
    int status = std::system(command.c_str());
    ProgramResult r;
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(dir + "/out");
    r.err = slurp(dir + "/err");
    std::system(("rm -rf " + dir).c_str());
    return r;
}
