// Entry point of qvplay and qvplay286 (the build profile decides which).
#include <cstdio>
#include <cstring>

#include "platform/machine.h"
#include "shell/build_profile.h"

const BuildProfile* selected_profile();

int main(int argc, char** argv) {
    build_profile = selected_profile();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", build_profile->program_name, build_profile->title);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: %s [/OPTION ...] [MODULE]\n", build_profile->program_name);
            return 0;
        }
    }
    machine_start_from_environment();
    machine_shutdown();
    return 0;
}
