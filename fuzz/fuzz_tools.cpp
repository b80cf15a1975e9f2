// libFuzzer entry: a switch byte, then bytes loaded as the player would (S3M or MOD),
// dumped, ripped sample by sample and measured.
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz_tools_input(data, size);
    return 0;
}
