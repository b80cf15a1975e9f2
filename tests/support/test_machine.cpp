// Test power-on.
#include "support/test_machine.h"

#include "module/memory_manager.h"
#include "module/module.h"
#include "output/mixer.h"
#include "platform/memory.h"
#include "settings/build_profile.h"
#include "shell/program_reset.h"

MachineConfig test_machine_config() {
    MachineConfig config;
    config.clock = ClockMode::virtual_time;
    config.audio = AudioSinkKind::null;
    return config;
}

bool power_on_for_test(const MachineConfig& config, std::string& error, TestMemory memory) {
    if (!machine_reset(config, error)) return false;
    reset_program_state(PROFILE_8086.default_rate);
    if (memory == TestMemory::none) return true;
    if (pool_init() != 0) {
        error = "no pool in " + std::to_string(config.conv_kib) + " KiB";
        return false;
    }
    if (alloc_mix_buffers() != 0) {
        error = "no room for the mixing buffer and the silent sample";
        return false;
    }
    module_reset();
    return true;
}

std::vector<FreeBlock> free_blocks() {
    std::vector<FreeBlock> blocks;
    for (uint16_t b = free_list; b != 0;) {
        blocks.push_back({b, peek16(b, 0)});
        const uint16_t next = peek16(b, 2);
        if (next != 0 && next <= b) break;
        b = next;
    }
    return blocks;
}
