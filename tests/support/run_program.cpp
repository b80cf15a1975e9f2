// Child-process runner for the whole-program tests.
#include "support/run_program.h"

#include <sys/wait.h>

#include <algorithm>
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

std::vector<uint8_t> read_wav_data(const std::string& path) {
    const std::string file = slurp(path);
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0)
        return {};
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const auto byte = [&](size_t i) { return uint32_t(uint8_t(file[i])); };
        const uint32_t size = byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16 | byte(at + 7) << 24;
        if (file.compare(at, 4, "data") == 0) {
            const size_t end = std::min(file.size(), at + 8 + size_t(size));
            return std::vector<uint8_t>(file.begin() + long(at + 8), file.begin() + long(end));
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

PlayerRun run_player(const PlayerSetup& setup) {
    const std::string dir = make_temp_dir();
    const std::string cwd = setup.directory.empty() ? dir : setup.directory;
    std::ofstream(dir + "/keys") << setup.keys;
    std::string machine = "clock=virtual,audio=wav:" + dir + "/sound.wav,keys=" + dir +
                          "/keys,screen=" + dir + "/screen.txt";
    if (!setup.machine.empty()) machine += "," + setup.machine;
    const std::string command = "cd '" + cwd + "' && env QVMACHINE='" + machine + "' " +
                                setup.environment + " " + binary_dir() + "/src/apps/" +
                                setup.program + " " + setup.args + " >" + dir + "/out 2>" +
                                dir + "/err </dev/null";
    const int status = std::system(command.c_str());
    PlayerRun r;
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(dir + "/out");
    r.err = slurp(dir + "/err");
    std::istringstream screen(slurp(dir + "/screen.txt"));
    for (std::string line; std::getline(screen, line);) r.screen.push_back(line);
    r.sound = read_wav_data(dir + "/sound.wav");
    std::system(("rm -rf " + dir).c_str());
    return r;
}
