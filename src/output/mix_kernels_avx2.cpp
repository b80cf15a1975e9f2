// The mixer's loops built for AVX2; mixer.cpp runs them only on a CPU that has it.
#if defined(QV_MIX_KERNELS_X86)
#define QV_MIX_ISA 2
#include "output/mix_forms.h"

constinit const MixKernels avx2_kernels = make_mix_kernels("avx2");
#endif
