// Sample record 0.
#include "module/silent_sample.h"

#include "module/memory_manager.h"
#include "module/module.h"
#include "platform/memory.h"

// Points sample record 0 at a pool block whose start is zeroed first; a failed allocation leaves
// the record untouched.
int create_silent_sample() {
    uint16_t segment = block_alloc(1);
    if (segment == 0) return -1;
    poke32(segment, 0, 0);
    sample_table[SILENT_SAMPLE] = SampleInfo{segment, 2, 0, 0, 8363, 0, 0, 0};
    return 0;
}
