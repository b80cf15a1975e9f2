// Selects the 8086 build's profile.
#include "settings/build_profile.h"

const BuildProfile* selected_profile() { return &PROFILE_8086; }
