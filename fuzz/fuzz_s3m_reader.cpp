// libFuzzer entry: arbitrary bytes read as a S3M file.
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz_one_input(FuzzFormat::s3m, data, size);
    return 0;
}
