// The mixer's loops built for AVX-512 with VBMI; mixer.cpp runs them only on a CPU
// that has AVX-512 F, BW and VBMI.
#if defined(QV_MIX_KERNELS_X86)
#define QV_MIX_ISA 3
#include "output/mix_forms.h"

constinit const MixKernels vbmi_kernels = make_mix_kernels("avx512vbmi");
#endif
