// Headless start-up and stop.
#include "tools/headless.h"

#include <cstdio>

#include "module/loader.h"
#include "module/memory_manager.h"
#include "module/module.h"
#include "module/silent_sample.h"
#include "platform/machine.h"
#include "shell/options.h"

// Brings up the machine, the settings, the memory pool and the silent sample without taking
// vectors or drawing a screen. A failure answers -1, and the pool is given back if the silent
// sample cannot be made.
int headless_start(uint16_t default_rate) {
    machine_start_from_environment(false);
    options_reset(default_rate);
    memory_manager_reset();
    if (pool_init() != 0) {
        std::fprintf(stderr, "Insufficient memory or memory allocation error.\n");
        return -1;
    }
    if (create_silent_sample() != 0) {
        std::fprintf(stderr, "Insufficient memory for sound mixing buffers.\n");
        pool_release();
        return -1;
    }
    module_reset();
    return 0;
}

void headless_stop() {
    // The module is unloaded while the pool still exists.
    unload_module();
    pool_release();
    machine_shutdown();
}
