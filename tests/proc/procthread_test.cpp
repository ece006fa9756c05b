// The processing operations on the row-band pool: every thread count gives
// the bytes and the progress values of one thread.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/kopxutils_settings.h"
#include "proc/pixoranproc.h"
#include "proc/pxedges.h"
#include "proc/pxfilters.h"
#include "proc_support.h"

#include "thread_support.h"

namespace pixoran {
namespace {

using testing::FakeSelectionView;
using testing::FillRandom;
using testing::MakeBitmap;
using testing::Snapshot;

using testing::ThreadScope;

// What one run of an operation leaves behind; the one-thread run and every many-thread run are
// compared field by field.
struct Outcome {
  std::vector<uint8_t> bytes;  // the image and its alpha channel
  std::vector<int> progress;
  bool offThread = false;  // a progress value came from another thread
  // The processor's undo count after the operation, so extra threads must not add or drop undo
  // steps.
  int32_t undo = 0;
};

// The picture: noise with a dark red blob (for the red-eye and colour-range
// operations) and an alpha channel with transparent pixels (for shadows and
// the merge through the selection).
std::unique_ptr<FakeSelectionView> MakePicture(int32_t w, int32_t h, TPXPixelFormat f, bool tempFile, bool select) {
  auto view = std::make_unique<FakeSelectionView>();
  view->bitmap = MakeBitmap(w, h, f, tempFile);
  TPXBitmap& b = *view->bitmap;
  // The seed depends only on the size (3x2 gives 3*31+2 = 95), so every run at one size starts
  // from the same noise whatever the thread count.
  FillRandom(b, static_cast<uint32_t>(w * 31 + h));
  if (f == pxBGR24)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w / 3; ++x) {
        uint8_t* p = b.Scanline(y) + 3 * x;
        // Only the left third of each row becomes dark red: blue and green are quartered and red
        // is set to 200.
        p[0] = static_cast<uint8_t>(p[0] / 4), p[1] = static_cast<uint8_t>(p[1] / 4), p[2] = 200;
      }
  TPXBitmap& alpha = *b.GetAlphaChannel();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* a = alpha.Scanline(y);
    // The alpha cycles through 0, 85, 170 and 255; for example x=1, y=0 gives 7 % 4 = 3, so 255,
    // while x=0, y=0 gives 0, a transparent pixel.
    for (int32_t x = 0; x < w; ++x) a[x] = static_cast<uint8_t>((x * 7 + y * 3) % 4 * 85);
  }
  b.Full = false;
  if (select)  // a ring with partial values, so pixels in its box lie outside it
    view->Select(8, [w, h](int32_t x, int32_t y) -> uint8_t {
      // The distance from the centre is measured in doubled coordinates and scaled by the other
      // side squared, so the ellipse inscribed in the image has d equal to r on its edge.
      const int64_t dx = 2 * x - w, dy = 2 * y - h, d = dx * dx * h * h + dy * dy * w * w;
      const int64_t r = int64_t{w} * w * h * h;
      // The ring keeps pixels inside the inscribed ellipse and outside the one a third its size; |
      // 1 keeps every kept value nonzero. With w=h=10, pixel (8, 5) gives d=3600 and r=10000, so
      // 3600*255/10000 = 91, and 91 | 1 = 91; the centre gives d=0 and is 0.
      return d < r && d * 9 > r ? static_cast<uint8_t>(d * 255 / r | 1) : 0;
    });
  return view;
}

using TOp = std::function<void(TPixoranProc& proc, TPXBitmap& image, bool select)>;

struct OpCase {
  const char* name;
  std::vector<TPXPixelFormat> formats;
  TOp run;
};

// Each call builds a fresh picture and processor, so no run sees what an earlier run left.
Outcome RunOp(const OpCase& op, TPXPixelFormat f, int32_t w, int32_t h, bool select, bool tempFile, int32_t threads) {
  // The scope is held for the whole run, around picture creation, the operation and the snapshot.
  ThreadScope scope(threads, tempFile);
  auto view = MakePicture(w, h, f, tempFile, select);
  TPixoranProc proc;
  proc.SetAttachedPixoran(view.get());
  Outcome out;
  const auto caller = std::this_thread::get_id();
  // Records every percent in order and notes whether any callback ran on a thread other than the
  // one that started the run.
  proc.OnProgress = [&](TObject*, int percent) {
    out.progress.push_back(percent);
    out.offThread = out.offThread || std::this_thread::get_id() != caller;
  };
  // The select flag doubles as the direct routines' choice between the whole picture and a part of
  // it.
  op.run(proc, *view->bitmap, select);
  out.bytes = Snapshot(*view->bitmap);
  out.undo = proc.UndoCount();
  return out;
}

TEST(ProcThread, EveryOperationSameBytesAtEveryThreadCount) {
  // Captured by reference, so every ConvertToPalette run uses this one array.
  std::array<TBGR, 256> palette{};
  const std::vector<OpCase> ops = {
      {"Blur 2", {pxGray8, pxBGR24}, [](TPixoranProc& p, TPXBitmap&, bool) { p.Blur(2); }},
      {"Blur 10", {pxGray8, pxBGR24}, [](TPixoranProc& p, TPXBitmap&, bool) { p.Blur(10); }},
      {"ConvertToGray", {pxBGR24}, [](TPixoranProc& p, TPXBitmap&, bool) { p.ConvertToGray(); }},
      {"Negative", {pxBGR24, pxBW1}, [](TPixoranProc& p, TPXBitmap&, bool) { p.Negative(); }},
      {"SetTransparentColors",
       {pxBGR24, pxBW1},
       [](TPixoranProc& p, TPXBitmap&, bool) {
         p.SetTransparentColors({0, 0, 150}, {120, 200, 255}, 17);
       }},
      {"RemoveRedEyes", {pxBGR24}, [](TPixoranProc& p, TPXBitmap&, bool) { p.RemoveRedEyes(); }},
      {"ConvertTo 2 threshold", {pxBGR24}, [](TPixoranProc& p, TPXBitmap&, bool) { p.ConvertTo(2, true); }},
      {"ConvertTo 2 dither", {pxBGR24}, [](TPixoranProc& p, TPXBitmap&, bool) { p.ConvertTo(2, false); }},
      {"ConvertTo 16", {pxBGR24}, [](TPixoranProc& p, TPXBitmap&, bool) { p.ConvertTo(16, false); }},
      {"ConvertToPalette 200",
       {pxBGR24},
       [&palette](TPixoranProc& p, TPXBitmap&, bool) { p.ConvertToPalette(200, palette, false); }},
      {"AddSoftShadow",
       {pxBGR24, pxGray8, pxBW1},
       [](TPixoranProc& p, TPXBitmap&, bool) { p.AddSoftShadow(3, 4, -2, false, 0x336699); }},
      {"AddSoftShadow enlarged",
       {pxBGR24},
       [](TPixoranProc& p, TPXBitmap&, bool) { p.AddSoftShadow(1.5, -3, 5, true, 0x000000); }},
      {"EdgeDetect", {pxBGR24}, [](TPixoranProc& p, TPXBitmap&, bool) { p.EdgeDetect(7, 0, 0.99, 0.9, true); }},
      {"EdgeDetect thinned", {pxBGR24}, [](TPixoranProc& p, TPXBitmap&, bool) { p.EdgeDetect(5, 2, 0.9, 0.7, false); }},
      // The routines the viewers call directly, on the whole picture or an
      // object's rectangle inside it.
      {"DrawSoftShadowRect 3x3",
       {pxBGR24, pxBW1},
       [](TPixoranProc&, TPXBitmap& b, bool part) {
         // For a 1001x37 picture the part is {250, 9, 500, 18}.
         const TRect r = part ? TRect{b.Width() / 4, b.Height() / 4, b.Width() / 2, b.Height() / 2}
                              : TRect{0, 0, b.Width(), b.Height()};
         DrawSoftShadowRect(b, 2, 3, r, 0);
       }},
      {"DrawSoftShadowRect Gaussian",
       {pxBGR24},
       [](TPixoranProc&, TPXBitmap& b, bool part) {
         // For the 3x2 picture the part is {1, 1, 1, 1}.
         const TRect r =
             part ? TRect{b.Width() / 3, 1, b.Width() - 2, b.Height() - 1} : TRect{0, 0, b.Width(), b.Height()};
         DrawSoftShadowRect(b, -4, 1, r, 2.5);
       }},
      {"ApplyFilter3x3",
       {pxGray8},
       [](TPixoranProc&, TPXBitmap& b, bool part) {
         // The three kernels run one after another, each on the previous one's result; the part
         // skips the first and last columns and the top third of the rows, so for 3x2 the call is
         // (1, 0, 2, 2).
         for (const TPXFilterKernel& k : {kFilterEdges, kFilterEmboss, kFilterLowPass2})
           if (part) ApplyFilter3x3(b, k, 1, b.Height() / 3, b.Width() - 1, b.Height());
           else ApplyFilter3x3(b, k, 0, 0, b.Width(), b.Height());
       }},
  };
  struct Size {
    int32_t w, h;
    bool tempFileToo;
  };
  // Odd sizes both ways; the large one has bands for all eight threads.
  // The tiny one stays tiny in every build.
  using testing::SweepLen;
  const Size sizes[] = {{SweepLen(1001), SweepLen(37), true},
                        {SweepLen(37), SweepLen(1001), true},
                        {3, 2, true},
                        {SweepLen(613), SweepLen(419), false}};
  // Static, so the count passed to the sweep share outlives one test body.
  static int runs = 0;
  testing::TSweepShare share(runs);
  for (const OpCase& op : ops)
    for (TPXPixelFormat f : op.formats)
      for (const Size& size : sizes)
        for (bool select : {false, true})
          for (bool tempFile : {false, true}) {
            // Only sizes flagged tempFileToo are also run on file-backed bitmaps.
            if (tempFile && !size.tempFileToo) continue;
            if (!share.Takes()) continue;
            SCOPED_TRACE(::testing::Message() << op.name << " format " << int(f) << " " << size.w << "x" << size.h
                                              << (select ? " selection" : " whole") << (tempFile ? " file" : ""));
            // The one-thread run is the reference that every other thread count must match.
            const Outcome one = RunOp(op, f, size.w, size.h, select, tempFile, 1);
            // The routines the viewers call tell no progress; every operation does.
            const std::string name = op.name;
            // Progress is empty exactly for the routines called directly, and present for every
            // processor operation.
            EXPECT_EQ(one.progress.empty(), name.starts_with("DrawSoftShadowRect") || name == "ApplyFilter3x3");
            EXPECT_FALSE(one.offThread);
            for (int32_t threads : testing::kManyThreadCounts) {
              const Outcome many = RunOp(op, f, size.w, size.h, select, tempFile, threads);
              // The snapshots are compared with ==, so a mismatch reports the thread count rather
              // than printing both byte vectors.
              EXPECT_TRUE(many.bytes == one.bytes) << threads << " threads";
              // The progress values must match in count and order, not only in their final value.
              EXPECT_EQ(many.progress, one.progress) << threads << " threads";
              EXPECT_FALSE(many.offThread) << threads << " threads";
              EXPECT_EQ(many.undo, one.undo);
            }
          }
}

}  // namespace
}  // namespace pixoran
