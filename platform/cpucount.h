#pragma once
// How many CPUs this process may really use: the number of hardware
// threads overstates it under an affinity mask (taskset, a batch
// scheduler) or a container's CPU quota, and more busy threads than
// CPUs only add switches.
#include <cstdint>
#include <string>

#include "platform/pxexport.h"

namespace pixoran {

// The CPUs in the calling thread's affinity mask, lowered to the CPU
// quota of the process's control group where one is set. At least 1.
PIXORAN_PLATFORM_EXPORT int32_t PlatformUsableCPUCount();

// CPUs a quota grants: quota / period rounded up, 0 for no limit
// ("max", a non-positive quota or text that is not a quota). The text is
// cgroup v2's cpu.max ("<quota> <period>" or "max <period>"), or v1's
// cfs_quota_us and cfs_period_us joined by a space.
PIXORAN_PLATFORM_EXPORT int32_t CPUsFromQuota(const std::string& quotaAndPeriod);

}  // namespace pixoran
