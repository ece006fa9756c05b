#pragma once
// Test hook over the library's own storage allocations: a bitmap's rows in
// memory or in a temporary file (allocation, resizing, copies, undo copies)
// and the codecs' work buffers. Armed with n, the n-th allocation from then
// on fails as a refused allocation does; every other one goes through.
// Process-wide and inert unless armed. Not installed: the library's
// allocation points and its tests use it.
#include <cstdint>

#include "platform/pxexport.h"

namespace pixoran {

// n <= 0 disarms.
PIXORAN_CORE_EXPORT void PXArmAllocationFault(int64_t n);
// True once the armed allocation has been failed.
PIXORAN_CORE_EXPORT bool PXAllocationFaultFired();
// Allocations consulted since the hook was last armed.
PIXORAN_CORE_EXPORT int64_t PXAllocationCount();
// Asked at each allocation point: true when this one is to fail.
PIXORAN_CORE_EXPORT bool PXAllocationFails();

}  // namespace pixoran
