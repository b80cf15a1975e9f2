// libFuzzer entry: a prefix of switches, then bytes loaded as the player would (S3M or
// MOD) and played through the sound-buffer fill.
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz_render_input(data, size);
    return 0;
}
