// make_wide_song FILE: writes the wide S3M of the render benchmarks (16 channels, 25
// samples, about 480 KB) for scripts/bench_render_vs_xmp.sh, which times it with its
// samples in conventional memory and in EMS.
#include <cstdio>
#include <exception>

#include "support/wide_song.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_wide_song FILE\n");
        return 2;
    }
    try {
        write_module_file(argv[1], build_s3m(wide_song(WideSongShape{})));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_wide_song: %s\n", e.what());
        return 1;
    }
    return 0;
}
