// The image viewer's repaint: a 1920 x 1080 client showing a 6000 x 4000
// photograph-like picture at fit zoom and at 100 %, offscreen. A repaint
// composes the back buffer (background rule, layer through the renderer,
// coordinate tables) and then copies it to the screen; the two are timed
// apart. The peer is the renderer alone doing the same drawing into a
// platform bitmap with its tables kept, as render_bench measures it.
//
// Zoom and scroll steps, with a selection present (a rectangle, or a
// rectangle with a wand's region added, whose outline is the mask's own
// edge): wheel notches (8 % each, at the client centre) from the fit zoom up
// to the largest zoom the view takes, and scrolling across the picture a
// wheel step at a time at several zooms. Each step is the view's own work
// (zoom or origin change, layout, tables) plus the whole repaint of the
// shown window (composing, the copy to the screen, the marching ants), and
// is checked against a pixel oracle: the picture names its own column and
// row in each pixel, and every pixel of the composed client must show the
// one the viewer's geometry rules (zoomed size, centring, snapped origin,
// column of each zoomed pixel) name there, or the background. Reported: the slowest step,
// the median, the step at 1600 %, and resident memory at the start, at
// 1600 %, at the peak and at the end (flat: nothing grows with the zoom).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_qt.h"
#include "bench/bench_support.h"
#include "platform/controls.h"
#include "tests/view/pixel_oracle.h"
#include "view/pixoranview.h"

namespace {

using namespace pixoran;

constexpr int32_t kW = 1920, kH = 1080;

struct BenchView : TPixoranView {
  using TPixoranView::AntsTick;
  using TPixoranView::DrawLayersToBackBuffer;
  BenchView() {
    OnPaint = [this](TObject*) { ++Paints; };
  }
  int Paints = 0;
};

QApplication& App() { return bench::QtApp(); }

constexpr int32_t kPicW = 6000, kPicH = 4000;

std::unique_ptr<TPXBitmap>& Picture() {
  static std::unique_ptr<TPXBitmap> p = bench::MakePhotoLike(kPicW, kPicH);
  return p;
}

// The same size, each pixel naming its column and row.
std::unique_ptr<TPXBitmap>& CodedPicture() {
  static std::unique_ptr<TPXBitmap> p = [] {
    auto b = std::make_unique<TPXBitmap>();
    b->MemoryThreshold = int64_t{1} << 40;
    b->SetLocation(pxInMemory);
    oracle::FillCoordinates(*b, kPicW, kPicH);
    return b;
  }();
  return p;
}

// A view whose client is exactly 1920 x 1080 (no frame, no bars).
std::unique_ptr<BenchView> MakeView(bool fit, bool coded = false) {
  App();
  auto v = std::make_unique<BenchView>();
  v->SetBorderStyle(bsNone);
  v->SetScrollBars(ssNone);
  v->SetBounds(0, 0, kW, kH);
  v->GetPXBitmap()->MemoryThreshold = int64_t{1} << 40;
  v->GetPXBitmap()->SetLocation(pxInMemory);
  v->GetPXBitmap()->Assign(coded ? CodedPicture().get() : Picture().get());
  v->Update();
  if (fit) v->ZoomToFit();
  else v->SetViewXY(2000, 1500);
  v->BackBuffer().SetPixelFormat(pf24bit);
  v->BackBuffer().SetSize(v->ClientWidth(), v->ClientHeight());
  return v;
}

// A shown view with a selection: a rectangle over most of the picture, and
// with mixed a wand's region added at the centre (outlined by the mask).
// The coded picture for the steps the oracle checks.
std::unique_ptr<BenchView> MakeSelectedView(bool mixed, bool coded = false) {
  auto v = MakeView(true, coded);
  v->SelectionBase = pxsbBitmap;
  v->Select(100, 100, 5899, 3899);
  if (mixed) {
    v->MagicWandMode = 1;
    v->MagicWandTolerance = 40;
    v->MagicWandSelect(3000, 2000, 1);
  }
  v->Show();
  QApplication::processEvents();
  v->Widget()->repaint();
  return v;
}

// Every pixel of the composed back buffer against the oracle (the outline
// is drawn on the window, not in the buffer); the first wrong ones are
// printed with VIEW_BENCH_DEBUG set.
bool StepDrawn(BenchView& v) {
  TBitmap& buffer = v.BackBuffer();
  if (buffer.Width() != v.ClientWidth() || buffer.Height() != v.ClientHeight()) return false;
  const oracle::TAxis ax(v.Zoom(), kPicW, v.ClientWidth(), v.ViewX());
  const oracle::TAxis ay(v.Zoom(), kPicH, v.ClientHeight(), v.ViewY());
  const TColor bg = ColorToRGB(v.Background());
  const uint8_t background[3] = {static_cast<uint8_t>(bg >> 16), static_cast<uint8_t>(bg >> 8),
                                 static_cast<uint8_t>(bg)};
  std::string report;
  const int64_t wrong = oracle::Compare(
      ax, ay, v.LayersSameSize(), {{0, 0, kPicW, kPicH, 0}}, background, buffer.Width(), buffer.Height(),
      [&buffer](int32_t y) { return buffer.ScanLine(y); }, 3, 0, report);
  if (wrong && std::getenv("VIEW_BENCH_DEBUG")) std::fprintf(stderr, "%s", report.c_str());
  return wrong == 0;
}

void Compose(benchmark::State& state, bool fit) {
  auto v = MakeView(fit);
  const TRect all = Rect(0, 0, v->ClientWidth(), v->ClientHeight());
  for (auto _ : state) {
    v->DrawLayersToBackBuffer(v->BackBuffer(), all);
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel("zoom " + std::to_string(v->Zoom()));
}

// The renderer alone: same rectangles, same options, tables kept.
void Renderer(benchmark::State& state, bool fit) {
  auto v = MakeView(fit);
  TBitmap dest;
  dest.SetPixelFormat(pf24bit);
  dest.SetSize(v->ClientWidth(), v->ClientHeight());
  const TPXRenderRect r{v->VisibleColumn(), v->VisibleRow(), v->VisibleImageWidth(),  v->VisibleImageHeight(),
                        v->OffsetX(),       v->OffsetY(),    v->VisibleClientWidth(), v->VisibleClientHeight()};
  TPXRenderOptions o;
  o.RowCopy = true;
  o.FreeTables = false;
  o.FillTransparent = true;
  TPXRenderTables tables;
  for (auto _ : state) {
    RenderToTBitmap(*v->GetPXBitmap(), dest, r, o, &tables);
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Resident memory now, in megabytes.
double ResidentMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4096.0 / (1 << 20);
}

struct TStepTimes {
  double MaxMs = 0, MaxMB = 0;
  std::vector<double> All;
  int Steps = 0, Undrawn = 0;
  double CheckedPixels = 0;  // client pixels the oracle passed
  // The median step: load on the machine shows in the slowest one.
  double MedianMs() {
    if (All.empty()) return 0;
    std::nth_element(All.begin(), All.begin() + All.size() / 2, All.end());
    return All[All.size() / 2];
  }
  // One step and the repaint of the window after it, checked.
  template <class F>
  double Run(BenchView& v, F step) {
    const int paints = v.Paints;
    const auto t0 = std::chrono::steady_clock::now();
    step();
    v.Widget()->repaint();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (v.Paints != paints + 1 || !StepDrawn(v)) ++Undrawn;
    else CheckedPixels += static_cast<double>(v.ClientWidth()) * v.ClientHeight();
    MaxMs = std::max(MaxMs, ms);
    All.push_back(ms);
    MaxMB = std::max(MaxMB, ResidentMB());
    ++Steps;
    return ms;
  }
};

void BM_ViewWheelZoomFitToMax(benchmark::State& state) {
  auto v = MakeSelectedView(state.range(0) != 0, true);
  TStepTimes t;
  double at1600 = 0, startMB = 0, maxZoom = 0, mbAt1600 = 0;
  for (auto _ : state) {
    state.PauseTiming();
    v->ZoomToFit();
    v->Widget()->repaint();
    startMB = ResidentMB();
    t = TStepTimes{};
    state.ResumeTiming();
    for (;;) {
      const double before = v->Zoom();
      const double ms = t.Run(*v, [&] { v->ApplyMouseWheel(-120, kW / 2, kH / 2, false); });
      if (v->Zoom() == before) break;  // the largest zoom the view takes
      if (before < 1600.0 && v->Zoom() >= 1600.0) {
        at1600 = ms;
        mbAt1600 = ResidentMB();
      }
      maxZoom = v->Zoom();
    }
  }
  state.counters["notches"] = t.Steps - 1;
  state.counters["undrawn"] = t.Undrawn;
  state.counters["checked_Mpx"] = t.CheckedPixels / 1e6;
  state.counters["max_step_ms"] = t.MaxMs;
  state.counters["median_step_ms"] = t.MedianMs();
  state.counters["step_1600_ms"] = at1600;
  state.counters["max_zoom"] = maxZoom;
  state.counters["start_MB"] = startMB;
  state.counters["at1600_MB"] = mbAt1600;
  state.counters["peak_MB"] = t.MaxMB;
  state.counters["end_MB"] = ResidentMB();
  if (t.Undrawn > 0) state.SkipWithError("a step did not draw the picture");
}

void BM_ViewScrollAcross(benchmark::State& state) {
  const double zoom = static_cast<double>(state.range(0));
  auto v = MakeSelectedView(state.range(1) != 0, true);
  v->SetZoom(zoom);
  v->MouseWheelParams().Action = mwaScroll;  // percent of the client, 8 % a notch
  TStepTimes t;
  int32_t mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  const double startMB = ResidentMB();
  for (auto _ : state) {
    // Top-left to the bottom, then across to the right on a diagonal of
    // wheel steps, then back with the bars' page steps.
    v->SetViewXY(0, 0);
    for (int i = 0; i < 40; ++i) t.Run(*v, [&] { v->ApplyMouseWheel(-120, 0, 0, false); });
    for (int i = 0; i < 40; ++i) t.Run(*v, [&] { v->ApplyMouseWheel(-120, 0, 0, true); });
    const int32_t step = std::max(mx / 40, 1);
    for (int32_t x = mx; x > 0; x -= step)
      t.Run(*v, [&] { v->SetViewXY(x, my - x / std::max(mx / std::max(my, 1), 1)); });
  }
  state.counters["max_step_ms"] = t.MaxMs;
  state.counters["median_step_ms"] = t.MedianMs();
  state.counters["steps"] = t.Steps;
  state.counters["undrawn"] = t.Undrawn;
  state.counters["checked_Mpx"] = t.CheckedPixels / 1e6;
  state.counters["peak_add_MB"] = t.MaxMB - startMB;
  if (t.Undrawn > 0) state.SkipWithError("a step did not draw the picture");
}

// One tick of the marching ants and the repaint it asks for, at the fit
// zoom and at 1 000 000 %: the rectangle's edges, or a wand's region
// matched by colour over the whole picture (its mask's own edge).
void BM_ViewAntsTick(benchmark::State& state) {
  auto v = MakeSelectedView(false);
  if (state.range(0) != 0) {
    v->MagicWandMode = 2;
    v->MagicWandTolerance = 60;
    v->MagicWandSelect(3000, 2000, 0);
  }
  v->SetZoom(static_cast<double>(state.range(1)));
  v->Widget()->repaint();
  for (auto _ : state) {
    v->AntsTick();
    v->Widget()->repaint();
  }
}

// The program's mode with a zoom filter: the coded picture as layer 0 and a
// coded 1500 x 1000 layer shown at 2400 x 1700 from (1300, 900), at the
// fit zoom and at 400 % over the layer's corner. Checked once against the
// oracle, each pixel within the filter's reach of the one the rules name.
void ComposeFilteredOwnSize(benchmark::State& state, bool fit) {
  auto v = MakeView(true, true);
  v->SetLayersSameSize(false);
  v->SetZoomFilter(rfBilinear);
  const oracle::TLayerPlace place{1300, 900, 2400, 1700, 2048, 1500, 1000};
  TPXLayer& layer = *v->GetLayer(v->AddLayer());
  oracle::FillCoordinates(*layer.Bitmap(), place.BW, place.BH, place.Base);
  layer.PosX = place.PosX;
  layer.PosY = place.PosY;
  layer.Width = place.W;
  layer.Height = place.H;
  v->Update();
  if (!fit) {
    v->SetZoom(400.0);
    v->SetViewXY(4 * place.PosX - 200, 4 * place.PosY - 150);
  }
  const TRect all = Rect(0, 0, v->ClientWidth(), v->ClientHeight());
  v->DrawLayersToBackBuffer(v->BackBuffer(), all);
  TBitmap& buffer = v->BackBuffer();
  const oracle::TAxis ax(v->Zoom(), kPicW, v->ClientWidth(), v->ViewX());
  const oracle::TAxis ay(v->Zoom(), kPicH, v->ClientHeight(), v->ViewY());
  const std::vector<oracle::TLayerPlace> layers = {{0, 0, kPicW, kPicH, 0}, place};
  const oracle::TLayout layout(ax, ay, false, layers, buffer.Width(), buffer.Height());
  const TColor bg = ColorToRGB(v->Background());
  // The coded bytes wrap every 256 columns, where a filter mixes unrelated
  // codes: pixels that near a wrap are not checked.
  const double reach =
      std::max(oracle::FilterReach(100.0 / v->Zoom()), oracle::FilterReach(1500.0 / (2400.0 * v->Zoom() / 100.0))) +
      1.0;
  auto nearWrap = [reach](int32_t c) { return std::abs(std::remainder(c, 256.0)) <= reach; };
  int64_t wrong = 0, checked = 0;
  for (int32_t y = 0; y < buffer.Height(); ++y) {
    const uint8_t* row = buffer.ScanLine(y);
    for (int32_t x = 0; x < buffer.Width(); ++x) {
      const uint8_t* p = row + 3 * x;
      const oracle::TExpect e = layout.At(x, y);
      if (e.Layer < 0) {
        wrong += p[0] != static_cast<uint8_t>(bg >> 16) || p[1] != static_cast<uint8_t>(bg >> 8) ||
                 p[2] != static_cast<uint8_t>(bg);
        continue;
      }
      const int32_t base = layers[static_cast<size_t>(e.Layer)].Base;
      if (nearWrap(e.X + base) || nearWrap(e.Y + base)) continue;
      int32_t gx = 0, gy = 0;
      oracle::Decode(p, gx, gy);
      wrong += std::abs(gx - (e.X + base) % 4096) > reach || std::abs(gy - (e.Y + base) % 4096) > reach;
      ++checked;
    }
  }
  if (wrong != 0 || checked == 0) {
    state.SkipWithError(("pixels not where the rules put them: " + std::to_string(wrong)).c_str());
    return;
  }
  for (auto _ : state) {
    v->DrawLayersToBackBuffer(v->BackBuffer(), all);
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel("zoom " + std::to_string(v->Zoom()));
}

void BM_ViewComposeFit(benchmark::State& s) { Compose(s, true); }
void BM_ViewComposeFilteredOwnSize(benchmark::State& s) { ComposeFilteredOwnSize(s, s.range(0) != 0); }
void BM_ViewCompose100(benchmark::State& s) { Compose(s, false); }
void BM_RendererFit(benchmark::State& s) { Renderer(s, true); }
void BM_Renderer100(benchmark::State& s) { Renderer(s, false); }

// The copy to the screen: the 24-bit back buffer drawn as it is, against
// the control's path (rows to 32 bits, then drawn), onto a 32-bit surface
// like the offscreen window's.
void BM_ScreenCopy24Direct(benchmark::State& state) {
  App();
  TBitmap back;
  back.SetPixelFormat(pf24bit);
  back.SetSize(kW, kH);
  QImage surface(kW, kH, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&surface);
    p.drawImage(QPoint(0, 0), back.Image());
  }
}

void BM_ScreenCopyVia32(benchmark::State& state) {
  App();
  TBitmap back, screen;
  back.SetPixelFormat(pf24bit);
  back.SetSize(kW, kH);
  screen.SetPixelFormat(pf32bit);
  screen.SetSize(kW, kH);
  QImage surface(kW, kH, QImage::Format_RGB32);
  for (auto _ : state) {
    CopyRect24To32(back, screen, Rect(0, 0, kW, kH));
    QPainter p(&surface);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(0, 0), screen.Image());
  }
}

void BM_RowsTo32Only(benchmark::State& state) {
  App();
  TBitmap back, screen;
  back.SetPixelFormat(pf24bit);
  back.SetSize(kW, kH);
  screen.SetPixelFormat(pf32bit);
  screen.SetSize(kW, kH);
  for (auto _ : state) {
    CopyRect24To32(back, screen, Rect(0, 0, kW, kH));
    benchmark::ClobberMemory();
  }
}

// Argument: 0 a rectangle selection, 1 a rectangle with a wand's region added.
BENCHMARK(BM_ViewWheelZoomFitToMax)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
// Arguments: the zoom, and the selection as above.
BENCHMARK(BM_ViewScrollAcross)
    ->ArgsProduct({{50, 100, 1600, 100000, 3000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Arguments: 0 the rectangle, 1 a wand's region; the zoom (27 is the fit).
BENCHMARK(BM_ViewAntsTick)->ArgsProduct({{0, 1}, {27, 1000000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewComposeFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewComposeFilteredOwnSize)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RendererFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewCompose100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Renderer100)->Unit(benchmark::kMillisecond);
// Qt converts the 24-bit image on several threads: the CPU column counts them all.
BENCHMARK(BM_ScreenCopy24Direct)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenCopyVia32)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsTo32Only)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
