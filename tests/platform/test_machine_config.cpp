// QVMACHINE: every key, and the malformed values and empty items that must be refused.
#include <gtest/gtest.h>

#include "platform/machine.h"

namespace {

struct GoodCase {
    const char* text;
    bool (*holds)(const MachineConfig&);
};

const GoodCase good_cases[] = {
    {"", [](const MachineConfig& c) { return c.audio == AudioSinkKind::sdl && c.clock == ClockMode::real && c.conv_kib == 560 && c.ems_kib == 8192 && c.ems_version == 0x40 && c.ems_id == 0 && c.video == VideoKind::color && c.dac == DacVariant::a; }},
    {"audio=null", [](const MachineConfig& c) { return c.audio == AudioSinkKind::null; }},
    {"audio=wav:out/a b.wav", [](const MachineConfig& c) { return c.audio == AudioSinkKind::wav && c.wav_file == "out/a b.wav"; }},
    {"clock=virtual,keys=k.txt,screen=s.txt", [](const MachineConfig& c) { return c.clock == ClockMode::virtual_time && c.keys_file == "k.txt" && c.screen_file == "s.txt"; }},
    {"conv=0", [](const MachineConfig& c) { return c.conv_kib == 0; }},
    {"conv=620", [](const MachineConfig& c) { return c.conv_kib == 620; }},
    {"ems=0,emsver=32,emsid=1", [](const MachineConfig& c) { return c.ems_kib == 0 && c.ems_version == 0x32 && c.ems_id == 1; }},
    {"emsver=41,ems=16", [](const MachineConfig& c) { return c.ems_version == 0x41 && c.ems_kib == 16; }},
    {"video=mono,dac=b", [](const MachineConfig& c) { return c.video == VideoKind::mono && c.dac == DacVariant::b; }},
    {"dac=none", [](const MachineConfig& c) { return c.dac == DacVariant::none; }},
    {"display=132x43", [](const MachineConfig& c) { return c.display_columns == 132 && c.display_rows == 43; }},
    {"display=80x25", [](const MachineConfig& c) { return c.display_columns == 80 && c.display_rows == 25; }},
    {"conv=100,conv=200", [](const MachineConfig& c) { return c.conv_kib == 200; }},
};

TEST(MachineConfig, AcceptsEveryKey) {
    for (const auto& t : good_cases) {
        MachineConfig c;
        std::string error;
        ASSERT_TRUE(parse_machine_config(t.text, c, error)) << t.text << ": " << error;
        EXPECT_TRUE(t.holds(c)) << t.text;
    }
}

TEST(MachineConfig, RefusesMalformedValuesWithOneLine) {
    const char* bad[] = {"audio=alsa", "audio=wav:", "clock=fast", "conv=621", "conv=-1",
                         "conv=12k", "conv=", "ems=8193", "ems=40000", "emsver=4",
                         "emsid=2", "video=cga", "dac=c", "volume=3", "conv", "=1",
                         "keys=", "screen=", "display=79x25", "display=80x24", "display=132",
                         "display=x43", "display=132x", "display=132x43x2", "display=1001x50"};
    for (const char* text : bad) {
        MachineConfig c;
        c.conv_kib = 123;
        std::string error;
        EXPECT_FALSE(parse_machine_config(text, c, error)) << text;
        EXPECT_EQ(c.conv_kib, 123u) << text << ": a refused list changes nothing";
        EXPECT_NE(error.find("QVMACHINE"), std::string::npos) << text;
        EXPECT_EQ(error.find('\n'), std::string::npos) << text;
    }
}

// Only the whole variable may be empty; an empty item anywhere in a list is refused alike.
TEST(MachineConfig, RefusesEveryEmptyItem) {
    for (const char* text : {",", ",,", "conv=96,", ",conv=96", "conv=1,,ems=0", "dac=none,,"}) {
        MachineConfig c;
        c.conv_kib = 123;
        std::string error;
        EXPECT_FALSE(parse_machine_config(text, c, error)) << text;
        EXPECT_EQ(c.conv_kib, 123u) << text;
        EXPECT_EQ(error, "QVMACHINE: empty item in the list") << text;
    }
}

} // namespace
