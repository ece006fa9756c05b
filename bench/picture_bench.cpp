// What an operation of the processing component costs in time and in
// memory on a 6000 x 4000 (24 MP) 24-bit picture: Negative, grey, blur and a
// quarter turn, at one and eight threads, with the undo entry off, in memory
// and in a temporary file. peak_MiB is the most resident memory the
// operation added on top of what the process held before it (the picture,
// and the previous undo entry where there is one): one picture is 68.7 MiB.
// Also the rows of a tall, narrow picture kept in a temporary file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/kopxutils_settings.h"
#include "proc/pixoranproc.h"

namespace {

using namespace pixoran;

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

enum Undo { kNoUndo = 0, kUndoInMemory = 1, kUndoTempFile = 2 };
enum Op { kNegative = 0, kGray = 1, kBlur = 2, kRotate90 = 3 };

// Resident and peak resident memory of the process, in KiB.
int64_t StatusKiB(const char* key) {
  std::ifstream s("/proc/self/status");
  std::string k;
  int64_t v = -1;
  std::string unit;
  while (s >> k) {
    if (k == key) {
      s >> v;
      return v;
    }
    std::getline(s, unit);
  }
  return -1;
}

// The peak is set back to what is resident now.
bool ResetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return static_cast<bool>(f);
}

void BM_Operation(benchmark::State& state) {
  const auto op = static_cast<Op>(state.range(0));
  const int32_t threads = static_cast<int32_t>(state.range(1));
  const auto undo = static_cast<Undo>(state.range(2));
  PXSettings().ThreadCount = threads;
  // A picture of its own: every run changes it.
  std::unique_ptr<TPXBitmap> picture = bench::MakePhotoLike(kWidth, kHeight);
  TPixoranProc proc;
  proc.AttachBitmap(picture.get());
  proc.SetAutoUndo(undo != kNoUndo);
  proc.SetUndoLocation(undo == kUndoTempFile ? pxTempFile : pxInMemory);
  double peakSum = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool peakKnown = ResetPeak();
    const int64_t before = StatusKiB("VmRSS:");
    const int32_t w = picture->Width();
    state.ResumeTiming();
    switch (op) {
      case kNegative: proc.Negative(); break;
      case kGray: proc.ConvertToGray(); break;
      case kBlur: proc.Blur(2.0); break;
      case kRotate90: proc.Rotate(90, false, 0, clWhite); break;
    }
    state.PauseTiming();
    if (proc.Aborting() || (op == kRotate90 && picture->Width() == w)) {
      state.SkipWithError("the operation did not run");
      break;
    }
    if (peakKnown && before > 0) {
      peakSum += static_cast<double>(StatusKiB("VmHWM:") - before) / 1024.0;
      ++runs;
    }
    state.ResumeTiming();
  }
  if (runs > 0) state.counters["peak_MiB"] = peakSum / static_cast<double>(runs);
  PXSettings().ThreadCount = 0;
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"op", "threads", "undo"});
  for (int op : {kNegative, kGray, kBlur, kRotate90})
    for (int threads : {1, 8})
      for (int undo : {kNoUndo, kUndoInMemory, kUndoTempFile}) b->Args({op, threads, undo});
  b->Unit(benchmark::kMillisecond)->Iterations(4);
}

BENCHMARK(BM_Operation)->Apply(Args);

// A tall, narrow picture kept in a temporary file (4 x 1,000,000, 12-byte
// rows): every row written through Scanline, then every row read back.
void BM_TallNarrowTempFile(benchmark::State& state) {
  constexpr int32_t kRows = 1000000;
  TPXBitmap b;
  b.MemoryThreshold = 0;
  if (!b.Allocate(4, kRows, pxBGR24) || b.Location() != pxTempFile) {
    state.SkipWithError("no temporary file");
    return;
  }
  for (auto _ : state) {
    {
      TPXAccessScope writeOnly(b, pxaWrite);
      for (int32_t y = 0; y < kRows; ++y) std::memset(b.Scanline(y), y & 0xFF, 12);
      b.UnmapAllRows();
    }
    int64_t wrong = 0;
    {
      TPXAccessScope readOnly(b, pxaRead);
      for (int32_t y = 0; y < kRows; ++y) wrong += b.Scanline(y)[11] != (y & 0xFF);
    }
    if (wrong != 0) {
      state.SkipWithError("rows read back wrong");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kRows} * 2);
}
BENCHMARK(BM_TallNarrowTempFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
