// What the processing component's own frame costs around an operation: Blur
// radius 2 and grey on a 6000 x 4000 24-bit picture in memory, each timed in
// one run three ways, turn about: the kernel alone on the picture
// (GaussianBlur, GrayBitmap24), through TPixoranProc with the undo entry
// off, and through it with the default undo (one entry, in a temporary
// file). The counters give each mean and the two ratios to the kernel; at
// ThreadCount 1 and at the default.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "bench/bench_support.h"
#include "core/kopxutils_settings.h"
#include "proc/pixoranproc.h"
#include "proc/pxfilters.h"

namespace {

using namespace pixoran;

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

enum Op { kBlur = 0, kGray = 1 };

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// range(0): the operation; range(1): the thread count (0: the default).
void BM_KernelAndComponent(benchmark::State& state) {
  const auto op = static_cast<Op>(state.range(0));
  const int32_t saved = PXSettings().ThreadCount.load();
  PXSettings().ThreadCount = static_cast<int32_t>(state.range(1));
  std::unique_ptr<TPXBitmap> picture = bench::MakePhotoLike(kWidth, kHeight);
  TPixoranProc off, undo;
  off.AttachBitmap(picture.get());
  off.SetAutoUndo(false);
  undo.AttachBitmap(picture.get());  // the defaults: one entry, in a temporary file
  const auto kernel = [&] {
    if (op == kBlur) GaussianBlur(*picture, 2.0);
    else GrayBitmap24(*picture);
  };
  const auto through = [&](TPixoranProc& proc) {
    if (op == kBlur) proc.Blur(2.0);
    else proc.ConvertToGray();
  };
  double tKernel = 0, tOff = 0, tUndo = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    kernel();
    tKernel += Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    through(off);
    tOff += Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    through(undo);
    tUndo += Seconds(t0);
    const TBGR mid = picture->GetPixel24(kWidth / 2, kHeight / 2);
    if (off.Aborting() || undo.Aborting() || undo.UndoCount() != 1 || picture->Width() != kWidth ||
        (op == kGray && (mid.b != mid.g || mid.g != mid.r))) {
      state.SkipWithError("an operation did not run");
      break;
    }
  }
  PXSettings().ThreadCount = saved;
  const auto n = static_cast<double>(state.iterations());
  state.counters["kernel_ms"] = 1e3 * tKernel / n;
  state.counters["undo_off_ms"] = 1e3 * tOff / n;
  state.counters["undo_file_ms"] = 1e3 * tUndo / n;
  state.counters["off/kernel"] = tOff / tKernel;
  state.counters["file/kernel"] = tUndo / tKernel;
  state.SetLabel(op == kBlur ? "blur r2" : "grey");
}
BENCHMARK(BM_KernelAndComponent)
    ->ArgNames({"op", "threads"})
    ->Args({kBlur, 1})
    ->Args({kBlur, 0})
    ->Args({kGray, 1})
    ->Args({kGray, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
