// Cropping 5 % off every side of a photograph-like picture through the
// processing component (CropSel, no undo entry), with a rectangular
// selection and with an ellipse, at 24 MP (6000 x 4000) and 384 MP
// (24000 x 16000), at ThreadCount 1 and at the default. The picture is put
// back before each run (not timed); the banded copy of the same rectangle
// into a new bitmap (CopyRectTo) is the floor the crop is held to.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "bench/bench_qt.h"
#include "bench/bench_selection.h"
#include "bench/bench_support.h"
#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_settings.h"
#include "core/pxmask.h"
#include "proc/pixoranproc.h"

namespace {

using namespace pixoran;

// The 24 MP photograph, or 4 x 4 copies of it side by side.
TPXBitmap& Picture(int64_t size) {
  TPXBitmap& photo = bench::SharedPhotoLike<6000, 4000>();
  if (size == 0) return photo;
  static std::unique_ptr<TPXBitmap> big = [&] {
    auto b = std::make_unique<TPXBitmap>();
    b->MemoryThreshold = std::numeric_limits<int64_t>::max();
    b->Allocate(24000, 16000, pxBGR24);
    for (int32_t ty = 0; ty < 4; ++ty)
      for (int32_t tx = 0; tx < 4; ++tx) photo.CopyRectTo(*b, 0, 0, tx * 6000, ty * 4000, 6000, 4000);
    return b;
  }();
  return *big;
}

// The box 5 % in from every side: as a rectangle, or the ellipse inside it.
void Select(TPXMask& mask, int32_t w, int32_t h, bool ellipse) {
  mask.Allocate(w, h, 1);
  const int32_t x1 = w / 20, y1 = h / 20, x2 = w - w / 20 - 1, y2 = h - h / 20 - 1;
  const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0, rx = (x2 - x1) / 2.0, ry = (y2 - y1) / 2.0;
  for (int32_t y = y1; y <= y2; ++y) {
    if (!ellipse) {
      mask.FillSpan(1, x1, y, x2);
      continue;
    }
    const double t = (y - cy) / ry, half = rx * std::sqrt(std::max(0.0, 1 - t * t));
    mask.FillSpan(1, static_cast<int32_t>(cx - half), y, static_cast<int32_t>(cx + half));
  }
  mask.SyncBox();
}

// range(0): 0 for 24 MP, 1 for 384 MP; range(1): 0 rectangle, 1 ellipse;
// range(2): the thread count (0: the default).
void BM_CropSel(benchmark::State& state) {
  bench::QtApp();
  TPXBitmap& src = Picture(state.range(0));
  const bool ellipse = state.range(1) != 0;
  const int32_t saved = PXSettings().ThreadCount.load();
  PXSettings().ThreadCount = static_cast<int32_t>(state.range(2));
  const int32_t w = src.Width(), h = src.Height();
  bench::TSelectionView view;
  view.bitmap.MemoryThreshold = std::numeric_limits<int64_t>::max();
  Select(view.mask, w, h, ellipse);
  const int32_t cw = view.mask.X2 - view.mask.X1 + 1, ch = view.mask.Y2 - view.mask.Y1 + 1;
  TPixoranProc proc;
  proc.SetAutoUndo(false);
  proc.SetAttachedPixoran(&view);
  for (auto _ : state) {
    state.PauseTiming();
    view.bitmap.Assign(&src);
    state.ResumeTiming();
    proc.CropSel();
    state.PauseTiming();
    // The centre pixel of the crop is the source's centre pixel.
    if (proc.Aborting() || view.bitmap.Width() != cw || view.bitmap.Height() != ch ||
        !(view.bitmap.GetPixel24(cw / 2, ch / 2) == src.GetPixel24(view.mask.X1 + cw / 2, view.mask.Y1 + ch / 2))) {
      state.SkipWithError("the crop was not made");
      break;
    }
    state.ResumeTiming();
  }
  PXSettings().ThreadCount = saved;
  state.counters["Mpx/s"] =
      benchmark::Counter(double(cw) * ch * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The floor: the same rectangle copied into a new bitmap in bands.
void BM_CopyRectToNew(benchmark::State& state) {
  TPXBitmap& src = Picture(state.range(0));
  const int32_t saved = PXSettings().ThreadCount.load();
  PXSettings().ThreadCount = static_cast<int32_t>(state.range(2));
  const int32_t w = src.Width(), h = src.Height();
  const int32_t x1 = w / 20, y1 = h / 20, cw = w - 2 * (w / 20), ch = h - 2 * (h / 20);
  for (auto _ : state) {
    TPXBitmap out;
    out.MemoryThreshold = std::numeric_limits<int64_t>::max();
    out.Allocate(cw, ch, pxBGR24);
    src.CopyRectTo(out, x1, y1, 0, 0, cw, ch);
    benchmark::DoNotOptimize(out.Scanline(ch / 2));
  }
  PXSettings().ThreadCount = saved;
}

void Args(benchmark::internal::Benchmark* b, bool shapes) {
  b->ArgNames({"size", "ellipse", "threads"});
  for (int size : {0, 1})
    for (int ellipse = 0; ellipse <= (shapes ? 1 : 0); ++ellipse)
      for (int threads : {1, 0}) b->Args({size, ellipse, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}

BENCHMARK(BM_CropSel)->Apply([](benchmark::internal::Benchmark* b) { Args(b, true); });
BENCHMARK(BM_CopyRectToNew)->Apply([](benchmark::internal::Benchmark* b) { Args(b, false); });

}  // namespace

BENCHMARK_MAIN();
