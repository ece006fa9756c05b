/*
 * Probes the processor's features once into an atomic that every PXCpuHas call reads.
 * PXAllowCpuFeatures narrows that set to a mask of a separately kept probe, so a later ~0u
 * restores it.
 */
#include "platform/pxcpu_internal.h"

#include <atomic>

namespace pixoran {

namespace {

uint32_t Probe() {
  uint32_t has = 0;
#if defined(__x86_64__) || defined(__i386__)
  // Static initialisers may ask before the runtime has set the bits up.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("mmx")) has |= cpuMMX;
  if (__builtin_cpu_supports("ssse3")) has |= cpuSSSE3;
  if (__builtin_cpu_supports("avx2")) has |= cpuAVX2;
  if (__builtin_cpu_supports("fma")) has |= cpuFMA;
  // The bit is set only when F, BW and VBMI are all present.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
    has |= cpuAVX512VBMI;
#endif
  return has;
}

std::atomic<uint32_t>& Seen() {
  static std::atomic<uint32_t> seen{Probe()};
  return seen;
}

}  // namespace

// Every asked bit must be seen: cpuAVX2|cpuFMA is false when only AVX2 is.
bool PXCpuHas(uint32_t features) { return (Seen().load(std::memory_order_relaxed) & features) == features; }

uint32_t PXAllowCpuFeatures(uint32_t allowed) {
  // The untouched probe, kept apart so a narrowing can be undone.
  static const uint32_t probed = Probe();
  const uint32_t now = probed & allowed;
  Seen().store(now, std::memory_order_relaxed);
  return now;
}

}  // namespace pixoran
