// The mixer's loops built for SSSE3; mixer.cpp runs them only on a CPU that has it.
#if defined(QV_MIX_KERNELS_X86)
#define QV_MIX_ISA 1
#include "output/mix_forms.h"

constinit const MixKernels ssse3_kernels = make_mix_kernels("ssse3");
#endif
