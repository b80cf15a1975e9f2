// Loading time: one load and unload by name of the largest corpus module of each format,
// with the start settings, in the default PC (everything in conventional memory) and in
// 96 KiB with EMS (the samples the pool cannot take go through the page frame). The
// corpus is the directory in QV_CORPUS_DIR, as the tests have it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "module/loader.h"
#include "shell/fatal.h"
#include "support/corpus.h"

namespace {

[[noreturn]] void abort_on_fatal(const char* message, int) {
    std::fprintf(stderr, "bench_load: fatal stop: %s\n", message);
    std::abort();
}

struct PcCase {
    const char* name;
    uint32_t conv_kib;
};

const PcCase PC_CASES[] = {{"conventional", MachineConfig{}.conv_kib}, {"conv96_ems", 96}};

void load_and_unload(benchmark::State& state, const CorpusModule& module, uint32_t conv_kib) {
    MachineConfig config;
    config.conv_kib = conv_kib;
    std::string error;
    if (!power_on_for_loading(config, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    set_fatal_handler(abort_on_fatal);
    for (auto _ : state) {
        const char* message = "";
        if (load_module(module.path.c_str(), message) != 0) {
            state.SkipWithError(message);
            break;
        }
        unload_module();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(module.bytes));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static const std::vector<CorpusModule> modules = corpus_modules();
    for (CorpusFormat format : {CorpusFormat::mod, CorpusFormat::s3m}) {
        const CorpusModule* module = largest_module(modules, format);
        if (module == nullptr) continue;
        for (const PcCase& pc : PC_CASES) {
            const std::string name = "load_unload/" + short_name(*module) + "/" + pc.name;
            benchmark::RegisterBenchmark(name.c_str(), load_and_unload, *module, pc.conv_kib)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    if (modules.empty())
        std::fprintf(stderr, "bench_load: no corpus; set QV_CORPUS_DIR to the directory "
                             "scripts/fetch_corpus.sh prints\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
