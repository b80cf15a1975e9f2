// The two builds of the one program differ only here: the title line, the default
// sampling rate and the form of the mixer's volume scaling.
#pragma once

#include <cstdint>

enum class MixerForm : uint8_t { table, multiply };

struct BuildProfile {
    const char* program_name;
    const char* title;  // the build's part of the title line
    uint16_t default_rate;
    MixerForm mixer_form;
};

extern const BuildProfile PROFILE_8086;
extern const BuildProfile PROFILE_286;

// Set by each program's main before anything else runs.
extern const BuildProfile* build_profile;
