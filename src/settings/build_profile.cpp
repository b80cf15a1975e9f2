// The build profiles of qvplay and qvplay286.
#include "settings/build_profile.h"

const BuildProfile PROFILE_8086{"qvplay", "v1.1 (8086 version)", 10000, MixerForm::table};
const BuildProfile PROFILE_286{"qvplay286", "v1.1 (286 version)", 22000, MixerForm::multiply};

const BuildProfile* build_profile = &PROFILE_8086;
