// Entry point of qvtool, the headless front-end.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("qvtool v1.1\n");
        return 0;
    }
    std::printf("usage: qvtool COMMAND ...\n");
    return 0;
}
