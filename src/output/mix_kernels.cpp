// The mixer's loops for baseline x86-64 (or whatever the compiler targets by default).
#include "output/mix_forms.h"

constinit const MixKernels baseline_kernels = make_mix_kernels("baseline");
