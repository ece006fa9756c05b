#pragma once
// Helpers shared by the fuzz targets.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/kopxutils_settings.h"

namespace pixoran::fuzzing {

// The memory budget of the fuzz processes: bitmaps above it go to sparse
// temporary files, and codec buffers may not exceed it. The runs' limit on
// one allocation (-malloc_limit_mb in tools/test.sh) sits just above it, so
// an input that makes a codec ask for more fails the run.
constexpr int64_t kFuzzMemoryBudget = int64_t{64} << 20;

// Set (to anything but "0") in the environment, the process keeps the
// library's default budget as a user's program has it: half the available
// memory, pinned here to that of a machine with 8 GB available so a run
// gives the same result on every machine. A claim bounded only by that
// budget then shows as an RSS failure (tools/test.sh and tools/fuzz.sh run
// each target so too).
constexpr const char* kDefaultBudgetVariable = "PIXORAN_FUZZ_DEFAULT_BUDGET";
constexpr int64_t kPinnedDefaultBudget = int64_t{4096} << 20;

inline bool AtDefaultBudget() {
  const char* v = std::getenv(kDefaultBudgetVariable);
  return v && *v && std::strcmp(v, "0") != 0;
}

// What every target sets once per process, on its first input: one thread
// (which rows a pool thread takes changes the coverage from run to run, so
// a fixed-seed run would not repeat), and the default budget pinned.
inline void FixedProcess() {
  static const bool once = [] {
    PXSettings().ThreadCount = 1;
    if (AtDefaultBudget()) {
      PXSettings().MemoryThresholdOverride = kPinnedDefaultBudget;
      PXSettings().CodecMemoryFloor = kPinnedDefaultBudget;
    }
    return true;
  }();
  (void)once;
}

// Sets the 64 MB budget, unless the default is asked for. Once per
// process, on the first input.
inline void UseTempFilesForLargeImages() {
  FixedProcess();
  static const bool once = [] {
    if (AtDefaultBudget()) return true;
    PXSettings().MemoryThresholdOverride = kFuzzMemoryBudget;
    PXSettings().CodecMemoryFloor = kFuzzMemoryBudget;
    return true;
  }();
  (void)once;
}

}  // namespace pixoran::fuzzing
