#pragma once
// The processor features the library's kernels choose their code by,
// probed once per process in one place, so every kernel sees the same
// answer and a test can withhold a feature from all of them at once. The
// vector kernels give the same bytes as the portable ones.
#include <cstdint>

#include "platform/pxexport.h"

namespace pixoran {

enum TPXCpuFeature : uint32_t {
  cpuSSSE3 = 1u << 0,
  cpuAVX2 = 1u << 1,
  cpuFMA = 1u << 2,
  cpuAVX512VBMI = 1u << 3,  // with AVX-512 F and BW, which its kernels also use
  cpuMMX = 1u << 4,
};

// True when the processor has every feature of the set and none of them
// is withheld. Cheap: a relaxed atomic read. Safe from static initialisers.
PIXORAN_PLATFORM_EXPORT bool PXCpuHas(uint32_t features);

// Test hook: from now on the kernels see only the allowed features of the
// processor (~0u gives them all back). Returns the features they now see.
PIXORAN_PLATFORM_EXPORT uint32_t PXAllowCpuFeatures(uint32_t allowed);

}  // namespace pixoran
