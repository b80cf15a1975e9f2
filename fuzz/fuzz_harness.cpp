// The fuzz harness: one powered-on PC for the whole run, a load (a play) and an unload
// per input, and a failure as soon as the memory bookkeeping differs from before.
#include "fuzz/fuzz_harness.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "module/loader.h"
#include "module/memory_manager.h"
#include "module/mod_loader.h"
#include "module/module.h"
#include "module/s3m_loader.h"
#include "headless/render.h"
#include "output/mixer.h"
#include "platform/host_file.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "shell/fatal.h"
#include "shell/options.h"
#include "shell/program_reset.h"

namespace {

struct FreeListImage {
    std::array<uint32_t, 64> blocks{};  // segment << 16 | size of each free block
    std::size_t count = 0;
    bool overflow = false;
    bool operator==(const FreeListImage&) const = default;
};

FreeListImage free_list_image() {
    FreeListImage image;
    for (uint16_t s = free_list; s != 0; s = peek16(s, 2)) {
        if (image.count == image.blocks.size()) {
            image.overflow = true;
            break;
        }
        image.blocks[image.count++] = (uint32_t(s) << 16) | peek16(s, 0);
    }
    return image;
}

bool ems_handles_held() {
    for (uint16_t h : ems_handles)
        if (h != 0) return true;
    return false;
}

FuzzFailureHandler failure_handler = nullptr;

void fail(const char* what) {
    fuzz_fail(what);
}

void on_fatal(const char* message, int) {
    std::string what = std::string("fatal stop: ") + message;
    fuzz_fail(what.c_str());
}

bool power_on() {
    MachineConfig config;
    config.clock = ClockMode::virtual_time;
    config.audio = AudioSinkKind::null;
    // Little conventional memory (the sound ring takes 64 KiB of it), so that the
    // samples of many inputs take the EMS path too.
    config.conv_kib = 192;
    config.ems_kib = 2048;
    std::string error;
    if (!machine_reset(config, error)) fail(error.c_str());
    set_fatal_handler(on_fatal);
    reset_program_state(22000);
    if (pool_init() != 0 || alloc_mix_buffers() != 0) fail("cannot set up the pool");
    if (render_ring_alloc() != 0) fail("cannot set up the sound ring");
    module_reset();
    return true;
}

int load(FuzzFormat format, HostFile& file, const char*& message) {
    if (format == FuzzFormat::either)
        format = is_s3m_file(file) ? FuzzFormat::s3m : FuzzFormat::mod;
    return format == FuzzFormat::mod ? mod_load(file, message) : s3m_load(file, message);
}

} // namespace

void fuzz_set_failure_handler(FuzzFailureHandler handler) {
    failure_handler = handler;
}

void fuzz_fail(const char* what) {
    if (failure_handler) failure_handler(what);
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

void fuzz_one_input(FuzzFormat format, const uint8_t* data, std::size_t size, FuzzPlay play) {
    static bool powered = power_on();
    (void)powered;
    // Vary the loading settings with the input so both paths are explored.
    uint8_t settings = size ? data[size - 1] : 0;
    save_memory = settings & 1;
    loading_optimization = (settings >> 1) & 1;
    ems_enabled = (settings >> 2) & 1;

    const FreeListImage before = free_list_image();
    HostFile file;
    if (!file.open_memory(data, size)) return;
    const char* message = nullptr;
    int result = load(format, file, message);
    if (pool_check() != 0) fail("pool damaged after a load");
    if (result != 0) {
        if (!message) fail("failed load without a message");
        if (!(free_list_image() == before) || ems_handles_held())
            fail("failed load did not give its memory back");
        return;
    }
    if (play) {
        play(data, size);
        if (pool_check() != 0) fail("pool damaged after playing");
    }
    unload_module();
    if (pool_check() != 0) fail("pool damaged after unloading");
    if (!(free_list_image() == before) || ems_handles_held())
        fail("unload did not give the memory back");
}
