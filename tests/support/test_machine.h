// Powering the emulated PC on for a test: the virtual clock and no audio unless the
// test says otherwise, every subsystem at its program-start values, and (by default)
// the memory pool, the mixing buffer and the silent sample claimed as start-up claims
// them, with no module loaded.
#pragma once

#include <string>

#include "platform/machine.h"

// Virtual clock, null audio, everything else at the machine's defaults.
MachineConfig test_machine_config();

enum class TestMemory : uint8_t { none, pool_and_mix_buffers };

// False with a message when the machine refuses the configuration or memory is short.
bool power_on_for_test(const MachineConfig& config, std::string& error,
                       TestMemory memory = TestMemory::pool_and_mix_buffers);
