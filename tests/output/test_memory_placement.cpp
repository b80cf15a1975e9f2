// Where a module's samples are held does not change a byte of its sound: the wide song
// (many channels striking many samples in turn, one sample over 64 KiB) renders the same
// with every sample in conventional memory as with every sample in EMS, under each EMS
// driver version the memory manager handles differently (page by page, all pages at
// once, saved maps), in both scaling forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless/render.h"
#include "module/loader.h"
#include "module/module.h"
#include "output/dac_driver.h"
#include "output/mixer.h"
#include "platform/ems.h"
#include "shell/options.h"
#include "support/module_file.h"
#include "support/test_machine.h"
#include "support/wide_song.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t ROOMY_KIB = 560;
constexpr uint32_t SHORT_KIB = 90; // the pool, the ring and the patterns, but no sample

struct Driver {
    const char* name;
    uint8_t version;
    uint8_t id;
};

void PrintTo(const Driver& d, std::ostream* os) { *os << d.name; }

void keep(const uint8_t* bytes, uint16_t count, void* context) {
    auto& stream = *static_cast<Bytes*>(context);
    stream.insert(stream.end(), bytes, bytes + count);
}

struct Placed {
    Bytes sound;
    uint16_t loaded = 0; // the samples the song uses
    uint16_t in_ems = 0;
};

Placed render_with(const std::string& path, uint32_t conv_kib, const Driver& driver, MixerForm form) {
    MachineConfig config = test_machine_config();
    config.conv_kib = conv_kib;
    config.ems_version = driver.version;
    config.ems_id = driver.id;
    std::string error;
    Placed placed;
    EXPECT_TRUE(power_on_for_test(config, error)) << error;
    EXPECT_EQ(render_ring_alloc(), 0);
    const char* message = "";
    EXPECT_EQ(load_module(path.c_str(), message), 0) << message;
    for (uint16_t n = 1; n <= sample_count; ++n) {
        placed.loaded = uint16_t(placed.loaded + sample_is_loaded(n));
        placed.in_ems = uint16_t(placed.in_ems + sample_table[n].in_ems);
    }
    dac_set_rate(22000);
    looping_disabled = 1;
    mixer_form = form;
    render_stream(0, 0, bytes_for_seconds(RENDER_LIMIT_SECONDS), keep, &placed.sound);
    unload_module();
    return placed;
}

class MemoryPlacement : public testing::TestWithParam<Driver> {};

TEST_P(MemoryPlacement, SamplesInEmsSoundAsInConventionalMemory) {
    WideSongShape shape;
    shape.channels = 8;
    shape.samples = 12;
    shape.sample_bytes = 16000;
    shape.long_bytes = 70000;
    shape.patterns = 2;
    shape.passes = 1;
    TempModuleFile file("WIDE.S3M", build_s3m(wide_song(shape)));
    for (MixerForm form : {MixerForm::table, MixerForm::multiply}) {
        SCOPED_TRACE(form == MixerForm::table ? "table form" : "multiplying form");
        const Placed conventional = render_with(file.path(), ROOMY_KIB, GetParam(), form);
        const Placed ems = render_with(file.path(), SHORT_KIB, GetParam(), form);
        EXPECT_EQ(conventional.in_ems, 0);
        EXPECT_GE(conventional.loaded, 10);
        EXPECT_EQ(ems.loaded, conventional.loaded);
        EXPECT_EQ(ems.in_ems, ems.loaded);
        EXPECT_GT(conventional.sound.size(), 100000u);
        EXPECT_TRUE(conventional.sound == ems.sound) << "the renders differ";
    }
}

// The sound of samples in EMS costs page maps only: once playback runs, the mixer maps
// pages on nearly every tick, and not one of those maps may reach the host (a system
// call, or a copy of the page into the frame).
struct CountedStream {
    Bytes sound;
    uint64_t steady_from = 0; // bytes before the counts are taken
    EmsCounts at_steady{};
    bool taken = false;
};

void keep_and_count(const uint8_t* bytes, uint16_t count, void* context) {
    auto& stream = *static_cast<CountedStream*>(context);
    stream.sound.insert(stream.sound.end(), bytes, bytes + count);
    if (!stream.taken && stream.sound.size() >= stream.steady_from) {
        stream.at_steady = ems_counts;
        stream.taken = true;
    }
}

TEST_P(MemoryPlacement, NeitherPlaybackMapsNorTheUnloadMovePages) {
    WideSongShape shape;
    shape.channels = 8;
    shape.samples = 12;
    shape.sample_bytes = 16000;
    shape.long_bytes = 70000;
    shape.patterns = 2;
    shape.passes = 1;
    TempModuleFile file("WIDE.S3M", build_s3m(wide_song(shape)));
    MachineConfig config = test_machine_config();
    config.conv_kib = SHORT_KIB;
    config.ems_version = GetParam().version;
    config.ems_id = GetParam().id;
    std::string error;
    ASSERT_TRUE(power_on_for_test(config, error)) << error;
    ASSERT_EQ(render_ring_alloc(), 0);
    const char* message = "";
    ASSERT_EQ(load_module(file.path().c_str(), message), 0) << message;
    dac_set_rate(22000);
    looping_disabled = 1;
    CountedStream stream;
    stream.steady_from = bytes_for_seconds(1);
    render_stream(0, 0, bytes_for_seconds(RENDER_LIMIT_SECONDS), keep_and_count, &stream);
    const EmsCounts end = ems_counts;
    uint32_t handles = 0;
    for (const SampleInfo& record : sample_table) handles += record.in_ems && sample_is_loaded(uint16_t(&record - sample_table.data()));
    unload_module();
    ASSERT_TRUE(stream.taken);
    ASSERT_GT(stream.sound.size(), stream.steady_from + 100000);
    EXPECT_GT(end.pages_set, stream.at_steady.pages_set + 100) << "the samples are not paged in";
    EXPECT_EQ(end.host_operations, stream.at_steady.host_operations);
    // The unload frees the handles newest first: each is cleared, none moves another's pages.
    ASSERT_GT(handles, 1u);
    EXPECT_EQ(ems_counts.host_operations - end.host_operations, handles);
}

INSTANTIATE_TEST_SUITE_P(Drivers, MemoryPlacement,
                         testing::Values(Driver{"page_by_page", 0x32, 0}, Driver{"map_multiple", 0x40, 0},
                                         Driver{"saved_maps", 0x41, 1}),
                         [](const testing::TestParamInfo<Driver>& info) { return std::string(info.param.name); });

} // namespace
