#pragma once
// Not installed: the pool's least band size, for tests that run small
// pictures and want as many bands as a large one gets.

#include <cstdint>

#include "core/pxpool.h"

namespace pixoran {

// The least pixels a band is given now: kPXMinBandPixels unless set.
PIXORAN_CORE_EXPORT int64_t PXLeastBandPixels();
// Sets it; 0 or less gives kPXMinBandPixels back.
PIXORAN_CORE_EXPORT void PXSetLeastBandPixels(int64_t pixels);

}  // namespace pixoran
