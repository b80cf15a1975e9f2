// The cost of one EMS map as the mixer pays it: ems_map_low or ems_map_high for 25
// samples held in EMS in turn (each a different handle, as 25 channels' samples would
// be), under each driver kind the memory manager treats differently: page by page
// (3.2), all pages at once (4.0) and saved maps (4.1 with the identification).
// Reports maps per second. And the cost of giving everything back: 99 handles of
// 128 KiB (12.4 MiB, written through) released lowest first, as unloading does, each
// release closing the gap under the later handles.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "module/memory_manager.h"
#include "module/module.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "shell/options.h"

namespace {

constexpr uint16_t HANDLES = 25;
constexpr uint16_t HANDLE_PARAGRAPHS = 0x1400; // 80 KiB: five pages, both halves

void map_in_turn(benchmark::State& state) {
    MachineConfig config;
    config.clock = ClockMode::virtual_time;
    config.audio = AudioSinkKind::null;
    const int64_t version = state.range(0); // 32, 40 or 41
    config.ems_version = uint8_t(version / 10 * 16 + version % 10);
    config.ems_id = version == 41 ? 1 : 0;
    std::string error;
    if (!machine_reset(config, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    memory_manager_reset();
    module_reset();
    ems_enabled = 1;
    if (pool_init() != 0) {
        state.SkipWithError("no pool");
        return;
    }
    std::array<uint16_t, HANDLES> handles{};
    for (uint16_t& handle : handles) {
        handle = ems_alloc(HANDLE_PARAGRAPHS);
        if (handle == 0) {
            state.SkipWithError("no EMS handle");
            pool_release();
            return;
        }
    }
    uint32_t turn = 0;
    for (auto _ : state) {
        const uint16_t handle = handles[turn % HANDLES];
        if (turn / HANDLES % 2) ems_map_high(handle);
        else ems_map_low(handle);
        ++turn;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    pool_release();
}

void release_all(benchmark::State& state) {
    MachineConfig config;
    config.clock = ClockMode::virtual_time;
    config.audio = AudioSinkKind::null;
    config.ems_kib = MAX_EMS_KIB;
    std::string error;
    if (!machine_reset(config, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    memory_manager_reset();
    module_reset();
    ems_enabled = 1;
    if (pool_init() != 0) {
        state.SkipWithError("no pool");
        return;
    }
    constexpr uint16_t LARGEST = 0x2000; // 128 KiB: eight pages
    for (auto _ : state) {
        state.PauseTiming();
        for (uint16_t n = 0; n < EMS_HANDLE_SLOTS; ++n) {
            const uint16_t handle = ems_alloc(LARGEST);
            ems_map_low(handle);
            mem_fill(linear_address(ems_frame_segment, 0), uint8_t(n), 0x10000);
            ems_map_high(handle);
            mem_fill(linear_address(ems_frame_segment, 0), uint8_t(n), 0x10000);
        }
        state.ResumeTiming();
        ems_release_all();
    }
    pool_release();
}

} // namespace

BENCHMARK(release_all)->Unit(benchmark::kMillisecond);
BENCHMARK(map_in_turn)->ArgName("version")->Arg(32)->Arg(40)->Arg(41);

BENCHMARK_MAIN();
