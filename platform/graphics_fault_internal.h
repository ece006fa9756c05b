#pragma once
// Test hook over the platform bitmap's own pixel allocations (a new size, a
// conversion to another pixel format, a copy). Armed with n, the n-th such
// allocation from then on fails as a refused one does: the image comes
// back null and the bitmap is left empty, nothing is raised. Process-wide
// and inert unless armed. Not installed: the tests use it.
#include <cstdint>

#include "platform/pxexport.h"

namespace pixoran {

// n <= 0 disarms.
PIXORAN_PLATFORM_EXPORT void PXArmBitmapFault(int64_t n);
// True once the armed allocation has been failed.
PIXORAN_PLATFORM_EXPORT bool PXBitmapFaultFired();
// Allocations consulted since the hook was last armed.
PIXORAN_PLATFORM_EXPORT int64_t PXBitmapAllocationCount();
// Asked at each allocation point: true when this one is to fail.
PIXORAN_PLATFORM_EXPORT bool PXBitmapAllocationFails();

}  // namespace pixoran
