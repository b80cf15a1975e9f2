// The whole render as qvtool runs it: headless start-up, the ring, one load, then the
// fill buffer after buffer from the reset through the final silent buffer into a sink
// that only counts, in each scaling form, at 22000 Hz (the rate of the xmp comparison
// in scripts/bench_render_vs_xmp.sh) with looping off. Reports DAC bytes per second
// and how many times faster than real time the song renders. Modules: every module of
// QV_CORPUS_DIR, or without a corpus the demo songs of the build (../demo beside this
// program); and the wide song (16 channels, 25 samples) twice, with every sample in
// conventional memory and with every sample in EMS (the machine's conventional memory
// cut short), its counter in_ems telling how many samples are held there.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "module/loader.h"
#include "module/module.h"
#include "output/dac_driver.h"
#include "output/mixer.h"
#include "settings/build_profile.h"
#include "shell/options.h"
#include "headless/headless.h"
#include "headless/render.h"
#include "support/module_file.h"
#include "support/wide_song.h"

namespace {

constexpr uint16_t BENCH_RATE = 22000;

// The wide song's two placements: room for every sample, and room for the pool, the
// ring and the patterns only.
constexpr const char* ROOMY_MACHINE = "conv=620";
constexpr const char* SHORT_MACHINE = "conv=130";

// QVMACHINE as the benchmark needs it while it lives, as it was afterwards.
class MachineSetting {
  public:
    explicit MachineSetting(const std::string& text) {
        if (text.empty()) return;
        if (const char* old = std::getenv("QVMACHINE")) saved_ = old;
        setenv("QVMACHINE", text.c_str(), 1);
        changed_ = true;
    }
    ~MachineSetting() {
        if (!changed_) return;
        if (saved_) setenv("QVMACHINE", saved_->c_str(), 1);
        else unsetenv("QVMACHINE");
    }
    MachineSetting(const MachineSetting&) = delete;
    MachineSetting& operator=(const MachineSetting&) = delete;

  private:
    std::optional<std::string> saved_;
    bool changed_ = false;
};

void count_only(const uint8_t*, uint16_t count, void* context) {
    *static_cast<uint64_t*>(context) += count;
}

std::vector<std::filesystem::path> modules_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::string extension = entry.path().extension().string();
        for (char& ch : extension) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if ((extension == ".mod" || extension == ".s3m") && entry.is_regular_file(error))
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

void render_song(benchmark::State& state, const std::string& path, const BuildProfile* profile,
                 const std::string& machine) {
    MachineSetting setting(machine);
    build_profile = profile;
    if (headless_start(BENCH_RATE) != 0 || render_ring_alloc() != 0) {
        state.SkipWithError("no memory for the render");
        return;
    }
    const char* message = "";
    if (load_module(path.c_str(), message) != 0) {
        state.SkipWithError(message);
        headless_stop();
        return;
    }
    dac_set_rate(BENCH_RATE);
    looping_disabled = 1;
    uint64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        render_stream(0, 0, bytes_for_seconds(RENDER_LIMIT_SECONDS), count_only, &bytes);
        benchmark::DoNotOptimize(bytes);
    }
    const double song_seconds = double(bytes) * dac_divisor / DAC_CLOCK_HZ;
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    uint16_t in_ems = 0;
    for (uint16_t n = 1; n <= sample_count; ++n) in_ems = uint16_t(in_ems + sample_table[n].in_ems);
    state.counters["channels"] = channel_count;
    state.counters["in_ems"] = in_ems;
    state.counters["song_s"] = song_seconds;
    state.counters["x_realtime"] =
        benchmark::Counter(song_seconds * double(state.iterations()), benchmark::Counter::kIsRate);
    headless_stop();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* corpus = std::getenv("QV_CORPUS_DIR");
    std::vector<std::filesystem::path> modules;
    if (corpus != nullptr && *corpus != '\0') modules = modules_in(corpus);
    if (modules.empty()) modules = modules_in(std::filesystem::path(argv[0]).parent_path() / ".." / "demo");
    const BuildProfile* const profiles[] = {&PROFILE_8086, &PROFILE_286};
    for (const auto& module : modules) {
        std::string name = module.filename().string();
        const size_t cut = name.rfind("__");
        if (cut != std::string::npos) name = name.substr(cut + 2);
        for (const BuildProfile* profile : profiles) {
            const std::string label = "render/" + name + "/" + profile->program_name;
            benchmark::RegisterBenchmark(label.c_str(), render_song, module.string(), profile, std::string())
                ->Unit(benchmark::kMillisecond);
        }
    }
    const std::filesystem::path wide = std::filesystem::temp_directory_path() /
                                       ("quavelle-bench-wide-" + std::to_string(getpid()) + ".s3m");
    write_module_file(wide, build_s3m(wide_song(WideSongShape{})));
    for (const BuildProfile* profile : profiles) {
        for (const char* machine : {ROOMY_MACHINE, SHORT_MACHINE}) {
            const std::string label = std::string("render/wide.s3m/") + profile->program_name + "/" +
                                      (machine == ROOMY_MACHINE ? "conventional" : "ems");
            benchmark::RegisterBenchmark(label.c_str(), render_song, wide.string(), profile, std::string(machine))
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(wide);
    return 0;
}
