// Geometric transforms of the processing component.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/kopxutils_helpers.h"
#include "core/pxtransform.h"
#include "proc/pixoranproc.h"
#include "proc_support.h"
#include "../thread_support.h"
#include "core/pxfault_internal.h"

namespace pixoran {
namespace {

using testing::FakeSelectionView;
using testing::FillRandom;
using testing::MakeBitmap;
using testing::Snapshot;

// The bytes of pixel (x, y) as one number, or its bit for pxBW1.
uint32_t Pixel(TPXBitmap& b, int32_t x, int32_t y) {
  // Row pointer for y; nothing here checks bounds, so x and y must lie inside the bitmap.
  const uint8_t* r = b.Scanline(y);
  const int32_t bits = b.BitCount();
  // One-bit rows are packed most significant bit first. For x = 10 the code reads byte 1 and
  // shifts right by 7 - 2 = 5.
  if (bits == 1) return (r[x >> 3] >> (7 - (x & 7))) & 1;
  uint32_t v = 0;
  // Wider pixels join their bytes in memory order, first byte highest. A 24-bit pixel stored blue,
  // green, red therefore reads as 0xBBGGRR.
  for (int i = 0; i < bits / 8; ++i) v = (v << 8) | r[x * (bits / 8) + i];
  return v;
}

// Source pixel of destination (x, y) for a source of w x h.
using Map = std::function<void(int32_t w, int32_t h, int32_t x, int32_t y, int32_t& sx, int32_t& sy)>;

// Visits every destination pixel, asks the map which source pixel it should hold, and compares the
// two values. ASSERT_EQ inside this void helper returns from the helper at the first mismatch and
// reports the coordinates; the calling test carries on with its next step.
void ExpectMapped(TPXBitmap& src, TPXBitmap& dst, const Map& map) {
  for (int32_t y = 0; y < dst.Height(); ++y)
    for (int32_t x = 0; x < dst.Width(); ++x) {
      int32_t sx, sy;
      map(src.Width(), src.Height(), x, y, sx, sy);
      ASSERT_EQ(Pixel(dst, x, y), Pixel(src, sx, sy)) << x << "," << y;
    }
}

// Builds a test image that shows any wrong mapping. The default 13 x 7 is not square, so a quarter
// turn that forgets to swap sides changes the size. The seed 7 + f gives each format different
// content.
std::unique_ptr<TPXBitmap> Asymmetric(TPXPixelFormat f, bool tempFile, int32_t w = 13, int32_t h = 7) {
  auto b = MakeBitmap(w, h, f, tempFile);
  FillRandom(*b, 7 + f);
  // Palette entries get three unrelated ramps, so a lost or reordered palette shows. The loop runs
  // PaletteCount times and sets nothing where that count is zero.
  for (int32_t i = 0; i < b->PaletteCount(); ++i)
    b->SetPaletteEntry(i, TBGR{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
  // The alpha channel gets its own seed, 99, so its pattern differs from the colour data. Full is
  // cleared after the fill.
  FillRandom(*b->GetAlphaChannel(), 99);
  b->GetAlphaChannel()->Full = false;
  return b;
}

// Each op runs on every format, in memory and in temporary files. The result is then checked pixel
// by pixel, alpha and palette included, and finally undone.
TEST(ProcTransforms, QuarterTurnsAndFlipsAreExactWithAlphaInEveryFormat) {
  struct Op {
    const char* caption;
    std::function<void(TPixoranProc&)> run;
    bool swaps;    // width and height change places
    bool allTurn;  // every format changes (flips), else 16-bit grey, float and CMYK stay
    // Gives the source pixel of each destination pixel, in the form ExpectMapped takes.
    Map map;
  };
  // Worked case for Rotate 90 on the 13 x 7 image: the result is 7 x 13 and destination (0, 0)
  // reads source (12, 0). The top-right corner moves to the top left, a counter-clockwise turn.
  // The 270 and -90 ops share one map, as do 450 and 90, and both flips are captioned Flip.
  const Op ops[] = {
      {"Rotate 90", [](TPixoranProc& p) { p.Rotate(90, false, 0, -1); }, true, false,
       [](int32_t w, int32_t, int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = w - 1 - y, sy = x; }},
      {"Rotate -90", [](TPixoranProc& p) { p.Rotate(-90, true, 1, -1); }, true, false,
       [](int32_t, int32_t h, int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = y, sy = h - 1 - x; }},
      {"Rotate 270", [](TPixoranProc& p) { p.Rotate(270, true, 2, -1); }, true, false,
       [](int32_t, int32_t h, int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = y, sy = h - 1 - x; }},
      {"Rotate -180", [](TPixoranProc& p) { p.Rotate(-180, true, 0, -1); }, false, false,
       [](int32_t w, int32_t h, int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = w - 1 - x, sy = h - 1 - y; }},
      {"Rotate 450", [](TPixoranProc& p) { p.Rotate(450, false, 0, -1); }, true, false,
       [](int32_t w, int32_t, int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = w - 1 - y, sy = x; }},
      {"Flip", [](TPixoranProc& p) { p.Flip(0); }, false, true,
       [](int32_t w, int32_t, int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = w - 1 - x, sy = y; }},
      {"Flip", [](TPixoranProc& p) { p.Flip(1); }, false, true,
       [](int32_t, int32_t h, int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = x, sy = h - 1 - y; }},
  };
  // Every combination of storage mode, format and op starts from a fresh image and a fresh
  // processor.
  for (bool tempFile : {false, true})
    for (TPXPixelFormat f : {pxBW1, pxPal8, pxGray8, pxGray16, pxBGR24, px32f, pxCMYK})
      for (const Op& op : ops) {
        SCOPED_TRACE(::testing::Message() << op.caption << " format " << int(f) << " file " << tempFile);
        auto img = Asymmetric(f, tempFile);
        // src starts as a 1 x 1 placeholder and Assign turns it into a copy of img. The checks
        // below compare against that copy as the unchanged reference, alpha and palette included.
        auto src = MakeBitmap(1, 1, pxGray8);
        src->Assign(img.get());
        TPixoranProc proc;
        proc.AttachBitmap(img.get());
        op.run(proc);
        // The rotations leave 16-bit grey, float and CMYK images as they were and record no undo
        // entry. The flips work on all seven formats.
        if (!op.allTurn && (f == pxGray16 || f == px32f || f == pxCMYK)) {
          EXPECT_EQ(Snapshot(*img), Snapshot(*src));
          EXPECT_EQ(proc.UndoCount(), 0);
          continue;
        }
        // The single call must leave exactly one undo entry, named by the op's caption.
        ASSERT_EQ(proc.UndoCaptions(), std::vector<std::string>{op.caption});
        ASSERT_EQ(img->PixelFormat(), f);
        ASSERT_EQ(img->Width(), op.swaps ? 7 : 13);
        ASSERT_EQ(img->Height(), op.swaps ? 13 : 7);
        ExpectMapped(*src, *img, op.map);
        ASSERT_TRUE(img->HasAlphaChannel());
        ExpectMapped(*src->GetAlphaChannel(), *img->GetAlphaChannel(), op.map);
        // A turn or flip moves pixels only, so the palette must come out unchanged.
        for (int32_t i = 0; i < src->PaletteCount(); ++i) EXPECT_EQ(img->GetPaletteEntry(i), src->GetPaletteEntry(i));
        // Undo must restore the image as far as Snapshot captures it, including its size.
        proc.Undo();
        EXPECT_EQ(Snapshot(*img), Snapshot(*src));
      }
}

// Mirrors rows directly through FlipBitmap, with no processor and no undo. It covers widths on and
// around multiples of 32, plus the one- and two-pixel cases.
TEST(ProcTransforms, MirroredRowsOfEveryLengthAreExact) {
  // Long rows go by blocks from both ends, the middle by single pixels.
  for (TPXPixelFormat f : {pxBGR24, pxGray8, pxBW1, pxGray16, pxCMYK})
    for (int32_t w : {1, 2, 31, 32, 33, 47, 64, 65, 95, 96, 131}) {
      SCOPED_TRACE(::testing::Message() << "format " << int(f) << " width " << w);
      // Three rows are enough here; only the width varies.
      auto img = Asymmetric(f, false, w, 3);
      auto src = MakeBitmap(1, 1, pxGray8);
      src->Assign(img.get());
      FlipBitmap(*img, 0);
      ExpectMapped(*src, *img, [](int32_t width, int32_t, int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
        sx = width - 1 - x, sy = y;
      });
    }
}

// The 150 x 131 image is not square and is larger than the earlier cases. It is tested in both
// storage modes, but only the 24-bit and 1-bit paths run here.
TEST(ProcTransforms, QuarterTurnsOfImagesTallerThanABand) {
  for (TPXPixelFormat f : {pxBGR24, pxBW1})
    for (bool tempFile : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "format " << int(f) << " file " << tempFile);
      auto img = Asymmetric(f, tempFile, 150, 131);
      auto src = MakeBitmap(1, 1, pxGray8);
      src->Assign(img.get());
      TPixoranProc proc;
      proc.AttachBitmap(img.get());
      // -90 turns clockwise: destination (0, 0) reads source (0, 130), the bottom-left corner, and
      // the result is 131 x 150.
      proc.Rotate(-90, false, 0, -1);
      ExpectMapped(*src, *img,
                   [](int32_t, int32_t h, int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = y, sy = h - 1 - x; });
      // The alpha channel must follow the same map as the pixels.
      ExpectMapped(*src->GetAlphaChannel(), *img->GetAlphaChannel(),
                   [](int32_t, int32_t h, int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = y, sy = h - 1 - x; });
    }
}

// Out-of-range flip directions, a zero angle and NaN must all be ignored without leaving an undo
// entry.
TEST(ProcTransforms, NothingTurnsWithoutAnAngleOrADirection) {
  auto img = Asymmetric(pxBGR24, false);
  const auto before = Snapshot(*img);
  TPixoranProc proc;
  proc.AttachBitmap(img.get());
  proc.Flip(2);
  proc.Flip(-1);
  proc.Rotate(0, true, 1, -1);
  proc.Rotate(std::numeric_limits<double>::quiet_NaN(), true, 1, -1);
  EXPECT_EQ(proc.UndoCount(), 0);
  // Thousandths of a degree count: a whole turn and a little less is none.
  proc.Rotate(360.0004, true, 1, -1);
  // -720.0009 leaves -0.0009 degrees. The test expects this call to be recorded, although the
  // pixels stay the same.
  proc.Rotate(-720.0009, false, 0, -1);
  EXPECT_EQ(Snapshot(*img), before);
  // The caption keeps the angle exactly as the caller passed it, not the reduced angle.
  EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"Rotate -720.0009"}));
  proc.Rotate(12.5, false, 0, -1);
  EXPECT_EQ(proc.UndoCaptions().back(), "Rotate 12.5");
}

// Weighted centre of the pixels brighter than the background, relative to
// the image's centre.
void BrightCentre(TPXBitmap& b, double& cx, double& cy) {
  // A pixel counts only when its green exceeds 128. The white block passes, while the dark grey
  // interior (green 20) and the red background (green 0) weigh nothing. The result is the
  // green-weighted mean position minus the centre (W - 1) / 2, (H - 1) / 2.
  double sum = 0, sx = 0, sy = 0;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TBGR c = b.GetPixelAsRGB(x, y);
      const double v = c.g > 128 ? c.g : 0;
      sum += v, sx += v * x, sy += v * y;
    }
  // With no bright pixel the division below would be by zero. This ASSERT returns from the helper
  // before that can happen.
  ASSERT_GT(sum, 0);
  cx = sx / sum - (b.Width() - 1) / 2.0;
  cy = sy / sum - (b.Height() - 1) / 2.0;
}

// std::nearbyint follows the current rounding mode, which by default is to nearest with ties to
// even. So 77.5 gives 78 and 72.5 gives 72.
double Round(double v) { return std::nearbyint(v); }

// For each storage mode, case and angle, the test checks the turned size against one of three
// formulas. It then checks the corner background and alpha, the alpha in the middle, and where the
// bright block ends up.
TEST(ProcTransforms, AnyAngleTurnsCounterClockwiseForPositiveAnglesWithTheBackgroundInTheCorners) {
  struct Case {
    TPXPixelFormat format;
    bool antiAlias;
    uint8_t mode;
    const char* size;  // "shear", "sampled" or "bits"
  };
  // Non-anti-aliased turns, and anti-aliased grey or palette turns, use the shear size.
  // Anti-aliased 24-bit turns in modes 1, 2 and 7 use the sampled size. The 1-bit turn uses the
  // truncated size.
  const Case cases[] = {
      {pxBGR24, false, 0, "shear"},  {pxBGR24, true, 0, "shear"},   {pxBGR24, true, 1, "sampled"},
      {pxBGR24, true, 2, "sampled"}, {pxBGR24, true, 7, "sampled"}, {pxGray8, true, 1, "shear"},
      {pxPal8, true, 1, "shear"},    {pxBW1, true, 1, "bits"},
  };
  const int32_t W = 61, H = 40;
  for (bool tempFile : {false, true})
    for (const Case& c : cases)
      for (double angle : {30.0, -30.0, 120.0}) {
        SCOPED_TRACE(::testing::Message() << "format " << int(c.format) << " aa " << c.antiAlias << " mode "
                                          << int(c.mode) << " angle " << angle << " file " << tempFile);
        // Dark grey image with a white block right of the centre; palette
        // entries 0 black, 1 white, 2 the dark grey, 3 red.
        auto img = MakeBitmap(W, H, c.format, tempFile);
        if (c.format == pxPal8) {
          img->SetPaletteEntry(0, TBGR{0, 0, 0});
          img->SetPaletteEntry(1, TBGR{255, 255, 255});
          img->SetPaletteEntry(2, TBGR{20, 20, 20});
          img->SetPaletteEntry(3, TBGR{0, 0, 255});
        }
        // Interior and block values are given in each format's own terms. That means palette index
        // 2 or 1, bit 0 or 1, grey 20 or 255, or a 24-bit value with 20 or 255 in every channel.
        const double inside = c.format == pxPal8 ? 2 : c.format == pxBW1 ? 0 : c.format == pxGray8 ? 20 : 0x141414;
        const double white = c.format == pxPal8 ? 1 : c.format == pxBW1 ? 1 : c.format == pxGray8 ? 255 : 0xFFFFFF;
        img->Fill(inside);
        // The block starts at x = 48 and the centre of the 61 x 40 image is (30, 19.5). The
        // block's middle is therefore about 21 pixels right of the centre, on the horizontal axis.
        img->FillRect(48, 17, 54, 22, white);
        TPixoranProc proc;
        proc.AttachBitmap(img.get());
        // The background is set on the processor while Rotate gets -1. The corner checks then show
        // that -1 uses the processor's background.
        proc.SetBackground(clRed);
        // Alpha is filled after attaching, so the turn must carry 200 into the middle and give 0
        // to the new corners.
        img->GetAlphaChannel()->Fill(200);
        proc.Rotate(angle, c.antiAlias, c.mode, -1);

        // The size.
        const double th = angle * M_PI / 180, rth = std::remainder(angle, 90.0) * M_PI / 180;
        int32_t w = 0, h = 0;
        const bool swapped = std::fabs(angle) > 45 && std::fabs(angle) < 135;
        const int32_t W0 = swapped ? H : W, H0 = swapped ? W : H;
        // Worked shear size for 30 degrees on 61 x 40: t = tan 15 = 0.268 and s = 0.5. Then W1 =
        // Round(72.72) = 73, H2 = Round(77.5) = 78, d = 6 and t2 = Round(8.57) = 9. This gives h =
        // 66 and w = Round(73.69) = 74.
        if (std::string(c.size) == "shear") {
          const double t = std::fabs(std::tan(rth / 2)), s = std::fabs(std::sin(rth));
          const double W1 = Round(H0 * t + W0 + 1), H2 = Round(s * W1 + H0 + 1), d = Round((W1 - W0) * s);
          const double t2 = Round(t * (H2 - H0 - d));
          h = static_cast<int32_t>(Round(H2 - 2 * d));
          w = static_cast<int32_t>(Round(t * h + W1 + 1 - 2 * t2));
        } else if (std::string(c.size) == "sampled") {
          // The sampled size measures the image framed by 3 pixels per side, over spans of H + 5
          // and W + 5, then subtracts the 6 frame pixels. At 30 degrees this gives Round(79.66) -
          // 6 = 74 by Round(71.97) - 6 = 66.
          const double s = std::sin(th), co = std::cos(th);
          w = static_cast<int32_t>(Round(std::fabs(s * (H + 5)) + std::fabs(co * (W + 5)))) - 6;
          h = static_cast<int32_t>(Round(std::fabs(co * (H + 5)) + std::fabs(s * (W + 5)))) - 6;
        } else {
          // For the 1-bit size, cosine and sine are cut to four decimals and the extent is
          // truncated. At 30 degrees on 61 x 40, 52.83 + 20 truncates to 72 and 30.5 + 34.64
          // truncates to 65.
          const double co = std::trunc(std::cos(-th) * 10000) / 10000, s = std::trunc(std::sin(-th) * 10000) / 10000;
          w = static_cast<int32_t>(std::fabs(W * co) + std::fabs(H * s));
          h = static_cast<int32_t>(std::fabs(W * s) + std::fabs(H * co));
        }
        ASSERT_EQ(img->Width(), w);
        ASSERT_EQ(img->Height(), h);
        ASSERT_EQ(img->PixelFormat(), c.format);
        ASSERT_TRUE(img->HasAlphaChannel());
        ASSERT_EQ(img->GetAlphaChannel()->Width(), w);
        ASSERT_EQ(img->GetAlphaChannel()->Height(), h);

        // The corners show the background (red; for grey its luminance, for
        // a palette the nearest entry, for 1 bit black) and are transparent.
        const int32_t corners[4][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
        for (const auto& k : corners) {
          const uint32_t p = Pixel(*img, k[0], k[1]);
          switch (c.format) {
            case pxBGR24: EXPECT_EQ(p, 0x0000FFu); break;  // bytes blue, green, red
            // A grey image takes red's luminance as BGRLuminance computes it.
            case pxGray8: EXPECT_EQ(p, uint32_t(BGRLuminance(TBGR{0, 0, 255}))); break;
            case pxPal8: EXPECT_EQ(p, 3u); break;
            // The only format left is 1-bit, whose background bit is 0.
            default: EXPECT_EQ(p, 0u); break;
          }
          EXPECT_EQ(img->GetAlphaChannel()->GetByte(k[0], k[1]), 0);
        }
        // The middle stays inside the picture, so its alpha keeps 200.
        EXPECT_EQ(img->GetAlphaChannel()->GetByte(w / 2, h / 2), 200);

        // The block (21 right of the centre) turns about the centre,
        // counter-clockwise for positive angles (y grows downwards).
        double bx, by;
        BrightCentre(*img, bx, by);
        // y grows downwards, so a 30 degree counter-clockwise turn moves the block to about (18.2,
        // -10.5). Two pixels of slack allow for resampling and rounding.
        EXPECT_NEAR(bx, 21 * std::cos(th), 2.0);
        EXPECT_NEAR(by, -21 * std::sin(th), 2.0);
      }
}

// The sampled turn written out as stated: the image framed by 3 pixels of
// background, the destination of the framed size, each destination pixel
// sampled at its inverse rotation (bilinear over 2 x 2, or cubic
// convolution with a = -1 over 4 x 4; background outside; each channel
// truncated), and the frame cut off again.
std::vector<uint8_t> SampledTurnAsStated(TPXBitmap& b, double angle, int mode, TBGR bg, int32_t& outW, int32_t& outH) {
  const int32_t W = b.Width() + 6, H = b.Height() + 6;
  auto px = [&](int32_t x, int32_t y, int ch) -> double {
    // Frame pixels read the background channel (0 blue, 1 green, 2 red), and so does any
    // coordinate outside the image, negative ones included.
    if (x < 3 || y < 3 || x >= W - 3 || y >= H - 3) return ch == 0 ? bg.b : ch == 1 ? bg.g : bg.r;
    return b.Scanline(y - 3)[3 * (x - 3) + ch];
  };
  const double a = angle * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  // The destination size comes from the framed extents W - 1 and H - 1, with ties to even. This
  // matches the earlier sampled-size formula, whose H + 5 is this framed H - 1.
  const auto dw = static_cast<int32_t>(RoundHalfEven(std::fabs(s * (H - 1)) + std::fabs(c * (W - 1))));
  const auto dh = static_cast<int32_t>(RoundHalfEven(std::fabs(c * (H - 1)) + std::fabs(s * (W - 1))));
  // Centres of the framed source and of the destination, the points the inverse rotation turns
  // about.
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, cxd = (dw - 1) / 2.0, cyd = (dh - 1) / 2.0;
  auto cubic = [](double t) {
    t = std::fabs(t);
    // Cubic convolution with a = -1: the weight is 1 at t = 0, 0 at every other integer and 0 from
    // 2 on. For t = 0.5 it is 0.125 - 0.5 + 1 = 0.625.
    return t <= 1 ? t * t * t - 2 * t * t + 1 : t < 2 ? -t * t * t + 5 * t * t - 8 * t + 4 : 0.0;
  };
  // Only destination pixels 3 .. dh - 4 and 3 .. dw - 4 are produced, which cuts the 3-pixel frame
  // from each side.
  outW = dw - 6, outH = dh - 6;
  std::vector<uint8_t> out;
  for (int32_t j = 3; j < dh - 3; ++j)
    for (int32_t i = 3; i < dw - 3; ++i) {
      // Inverse rotation: each destination offset from the destination centre is turned back by
      // the angle and moved onto the source centre.
      const double x = (i - cxd) * c - (j - cyd) * s + cx, y = (i - cxd) * s + (j - cyd) * c + cy;
      // floor rather than a cast, so positions left of or above the image still pick the lower
      // neighbour.
      const auto x0 = static_cast<int32_t>(std::floor(x)), y0 = static_cast<int32_t>(std::floor(y));
      const double fx = x - x0, fy = y - y0;
      for (int ch = 0; ch < 3; ++ch) {
        double v = 0;
        if (mode == 1) {
          v = px(x0, y0, ch) * (1 - fx) * (1 - fy) + px(x0 + 1, y0, ch) * fx * (1 - fy) +
              px(x0, y0 + 1, ch) * (1 - fx) * fy + px(x0 + 1, y0 + 1, ch) * fx * fy;
        } else {
          for (int m = -1; m <= 2; ++m)
            for (int n = -1; n <= 2; ++n) v += px(x0 + n, y0 + m, ch) * cubic(fx - n) * cubic(fy - m);
        }
        // Cubic weights can overshoot 0..255, so the sum is clamped. Truncation comes first, so
        // -0.7 becomes 0 and 255.9 becomes 255.
        out.push_back(static_cast<uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0)));
      }
    }
  return out;
}

// The sampled turn weighs its neighbours in fixed point (1/2048 per axis
// bilinear, 1/1024 cubic) for speed: kept as a deviation, each channel within
// one of the exact sample and most of them equal.
TEST(ProcTransforms, SampledTurnIsWithinOneOfTheExactSampleByItsFixedPointWeights) {
  // Compares the processor's anti-aliased turn with the reference model on a random 41 x 29 image.
  // It covers bilinear mode 1 and cubic mode 2 at three angles.
  for (const int mode : {1, 2})
    for (const double angle : {30.0, -17.5, 123.0}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << angle << " degrees");
      auto img = MakeBitmap(41, 29, pxBGR24);
      FillRandom(*img, 8);
      const TBGR bg{10, 200, 90};
      int32_t w = 0, h = 0;
      const std::vector<uint8_t> expected = SampledTurnAsStated(*img, angle, mode, bg, w, h);
      TPixoranProc proc;
      // Undo is off here, so the processor makes no undo copy.
      proc.SetAutoUndo(false);
      proc.AttachBitmap(img.get());
      // RGBColor takes red, green, blue, the reverse of the TBGR field order.
      proc.Rotate(angle, true, static_cast<uint8_t>(mode), RGBColor(bg.r, bg.g, bg.b));
      ASSERT_EQ(img->Width(), w);
      ASSERT_EQ(img->Height(), h);
      // off counts channels that differ at all; worst keeps the largest difference.
      int64_t off = 0, worst = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < 3 * w; ++i) {
          // The expected bytes lie row after row, 3 * w per row. The bitmap is read through
          // Scanline because its rows may be laid out differently.
          const int d = std::abs(img->Scanline(y)[i] - expected[static_cast<size_t>(y) * 3 * w + i]);
          off += d != 0;
          worst = std::max<int64_t>(worst, d);
        }
      EXPECT_LE(worst, 1);
      // The inequality means fewer than w * h of the 3 * w * h channels differ. In other words,
      // more than two thirds of them are exact.
      EXPECT_LT(off * 3, int64_t{3} * w * h) << "most channels are exact";
    }
}

TEST(ProcTransforms, OddWidthBitImageKeepsItsBitsAndBackground) {
  // 1-bit, 21 wide: the set bits keep their number within the turned
  // image, the background bit fills the corners, and an exact quarter turn
  // is a bit copy.
  auto img = MakeBitmap(21, 9, pxBW1);
  FillRandom(*img, 5);
  // Counts set bits through Pixel, which gives 0 or 1 for a 1-bit image.
  auto count = [](TPXBitmap& b) {
    int32_t n = 0;
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) n += Pixel(b, x, y);
    return n;
  };
  // The turn is tried with background bit 0 and with background bit 1.
  for (bool bit : {false, true}) {
    auto turned = MakeBitmap(1, 1, pxBW1);
    turned->Assign(img.get());
    // Worked size by the 1-bit formula: 21 x 0.866 + 9 x 0.5 = 22.69 truncates to 22. Likewise 21
    // x 0.5 + 9 x 0.866 = 18.29 truncates to 18.
    ASSERT_TRUE(RotateBW(*turned, bit, 30));
    EXPECT_EQ(turned->Width(), 22);
    EXPECT_EQ(turned->Height(), 18);
    EXPECT_EQ(Pixel(*turned, 0, 0), bit ? 1u : 0u);
    EXPECT_EQ(Pixel(*turned, 21, 17), bit ? 1u : 0u);
    // With background 1 the corners add set bits. The count is therefore compared only for
    // background 0, within a tenth of the source count.
    if (!bit) {
      EXPECT_NEAR(count(*turned), count(*img), count(*img) / 10);
    }
  }
  auto q = MakeBitmap(1, 1, pxBW1);
  q->Assign(img.get());
  // -270 degrees uses the same map as Rotate 90 above and must copy the bits exactly.
  ASSERT_TRUE(RotateBW(*q, false, -270));
  ExpectMapped(*img, *q,
               [](int32_t w, int32_t, int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = w - 1 - y, sy = x; });
  // A zero angle is refused with false.
  EXPECT_FALSE(RotateBW(*q, false, 0));
  // RotateBitmap refuses a CMYK bitmap and returns false; the progress record and background are
  // left empty.
  EXPECT_FALSE(RotateBitmap(*MakeBitmap(4, 4, pxCMYK), true, {}, TBGR{}, 30));
}

// On the shear path, the reported progress must never go down and must end at 100.
TEST(ProcTransforms, ShearRotationReportsProgressUpToAHundred) {
  auto img = MakeBitmap(50, 30, pxBGR24);
  FillRandom(*img, 3);
  TPixoranProc proc;
  proc.AttachBitmap(img.get());
  std::vector<int> seen;
  proc.OnProgress = [&](TObject*, int p) { seen.push_back(p); };
  proc.Rotate(20, false, 0, clWhite);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
}

// The sampled rotation tells a step per row of the destination of the image
// enlarged by 6, the rows cut off again included: Trunc(row * 100 / height)
// for row 0 .. height - 1, the height being Round(|cos (H - 1)| + |sin (W -
// 1)|) of the enlarged W x H.
TEST(ProcTransforms, SampledRotationTellsAStepPerDestinationRow) {
  // Each case turns with RotateAntialiased and compares the reported steps with the per-row
  // formula above. The cases cover very different sizes, both modes and angles beyond a quarter
  // turn.
  struct Case {
    int32_t w, h;
    double angle;
    uint8_t mode;
  };
  const Case cases[] = {
      {50, 30, 20, 1}, {50, 30, 20, 2}, {613, 419, 30, 1}, {17, 61, -47, 2},
      {40, 9, 130, 1}, {3, 2, 7.5, 2},  {1, 1, 45, 1},
  };
  for (const Case& c : cases) {
    auto img = MakeBitmap(c.w, c.h, pxBGR24);
    FillRandom(*img, 5);
    std::vector<int> seen;
    // The progress record is built from a lambda that collects each reported value.
    const TPXProgressRec rec{[&](TObject*, int p) { seen.push_back(p); }};
    ASSERT_TRUE(RotateAntialiased(*img, c.mode, rec, TBGR{1, 2, 3}, c.angle));
    const double a = c.angle * std::numbers::pi / 180;
    const double we = c.w + 6.0, he = c.h + 6.0;
    // std::lround rounds halves away from zero. For 1 x 1 at 45 degrees, he = we = 7, so the
    // height is lround(2 x 0.7071 x 6) = lround(8.49) = 8. The expected steps are then 0, 12, 25,
    // 37, 50, 62, 75 and 87.
    const int64_t height = std::lround(std::fabs(std::cos(a) * (he - 1)) + std::fabs(std::sin(a) * (we - 1)));
    std::vector<int> expected;
    // Integer division does the truncation. Since row stays below height, 100 is never among the
    // expected steps.
    for (int64_t row = 0; row < height; ++row) expected.push_back(int(row * 100 / height));
    EXPECT_EQ(seen, expected) << c.w << "x" << c.h << " at " << c.angle << " mode " << int(c.mode);
  }
}

// Each case resamples a fresh 800 x 400 image with the triangle filter. -1 on one side derives
// that side from the other and the aspect ratio: 600 high gives 600 x 800 / 400 = 1200 wide.
TEST(ProcTransforms, ResampleKeepsTheAspectFromTheResolvedSide) {
  struct Case {
    int32_t w, h;
    int32_t ew, eh;  // expected size; 0: unchanged image
  };
  // The other rows are the edge cases the test expects. 0 keeps a side, and -7 gives 7 while
  // keeping the height. 1 wide gives 1 high although 400 / 800 is 0.5. A derived side from -9 or
  // the int32 minimum leaves the image as it was.
  const Case cases[] = {
      {-1, 600, 1200, 600}, {0, 0, 800, 400},
      {300, -1, 300, 150},  {-1, 0, 800, 400},
      {-7, 0, 7, 400},      {0, -1, 800, 400},
      {-1, -9, 0, 0},       {-1, 1, 2, 1},
      {1, -1, 1, 1},        {-1, std::numeric_limits<int32_t>::min(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "," << c.h);
    auto img = MakeBitmap(800, 400, pxBGR24);
    FillRandom(*img, 1);
    TPixoranProc proc;
    proc.AttachBitmap(img.get());
    proc.Resample(c.w, c.h, rfTriangle);
    // Every call records an undo entry captioned with the request as given, even when the size
    // stays the same.
    EXPECT_EQ(proc.UndoCaptions(),
              std::vector<std::string>{"Resample " + std::to_string(c.w) + "," + std::to_string(c.h)});
    EXPECT_EQ(img->Width(), c.ew ? c.ew : 800);
    EXPECT_EQ(img->Height(), c.eh ? c.eh : 400);
  }
  // A size that cannot be had leaves the image alone.
  auto img = MakeBitmap(80, 40, pxBGR24);
  TPixoranProc proc;
  proc.AttachBitmap(img.get());
  // The requested height would make the derived width 4,000,000,000, beyond the int32 range, so
  // the image must keep its width of 80.
  proc.Resample(-1, 2000000000, rfTriangle);
  EXPECT_EQ(img->Width(), 80);
}

// Each case resamples a 20 x 10 image to 30 x 15 and checks the format that comes out. Grey stays
// grey, the other formats with a real filter become 24-bit, and rfNone keeps palette and 1-bit
// images as they are.
TEST(ProcTransforms, ResampleGivesWhatTheResamplerGivesForEveryFormat) {
  struct Case {
    TPXPixelFormat from;
    TResampleFilter filter;
    TPXPixelFormat to;
  };
  const Case cases[] = {{pxGray8, rfLanczos3, pxGray8},  {pxPal8, rfTriangle, pxBGR24},   {px32f, rfBicubic, pxBGR24},
                        {pxCMYK, rfFastLinear, pxBGR24}, {pxGray16, rfMitchell, pxBGR24}, {pxPal8, rfNone, pxPal8},
                        {pxBW1, rfNone, pxBW1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.from) << " filter " << int(c.filter));
    auto img = MakeBitmap(20, 10, c.from);
    FillRandom(*img, 2);
    // Alpha is filled with 7 so the far corner of the resized alpha can be checked for the same
    // value.
    img->GetAlphaChannel()->Fill(7);
    TPixoranProc proc;
    proc.AttachBitmap(img.get());
    proc.Resample(-1, 15, c.filter);
    EXPECT_EQ(img->PixelFormat(), c.to);
    EXPECT_EQ(img->Width(), 30);
    EXPECT_EQ(img->Height(), 15);
    ASSERT_TRUE(img->HasAlphaChannel());
    EXPECT_EQ(img->GetAlphaChannel()->Width(), 30);
    EXPECT_EQ(img->GetAlphaChannel()->GetByte(29, 14), 7);
  }
  // Into the image itself, as into another bitmap.
  auto img = MakeBitmap(20, 10, pxBGR24);
  img->Fill(0x336699);
  TPixoranProc proc;
  proc.AttachBitmap(img.get());
  // Source and destination are the same bitmap. A uniform colour must come through the Lanczos
  // filter unchanged at the new size.
  proc.ResampleTo(*img, 10, 5, rfLanczos3);
  EXPECT_EQ(img->Width(), 10);
  EXPECT_EQ(img->GetPixel24(4, 4), ColorToBGR(0x336699));
}

// Runs CropSel on a selection view in every format and storage mode, first with nothing selected
// and then with a rectangle.
TEST(ProcTransforms, CropSelKeepsThePixelsAndAlphaUnderTheMask) {
  for (TPXPixelFormat f : {pxBW1, pxPal8, pxGray8, pxBGR24, pxGray16, px32f, pxCMYK})
    for (bool tempFile : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "format " << int(f) << " file " << tempFile);
      FakeSelectionView view;
      view.bitmap = Asymmetric(f, tempFile, 31, 17);
      auto src = MakeBitmap(1, 1, pxGray8);
      src->Assign(view.bitmap.get());
      TPixoranProc proc;
      // The processor works on the view's bitmap and selection rather than on a bitmap attached
      // directly.
      proc.SetAttachedPixoran(&view);
      proc.SetBackground(clWhite);

      // No selection: only the undo entry.
      proc.CropSel();
      EXPECT_EQ(Snapshot(*view.bitmap), Snapshot(*src));
      EXPECT_EQ(proc.UndoCaptions(), std::vector<std::string>{"CropSel"});

      // A rectangle: exactly its pixels and alpha.
      view.Select(1, [](int32_t x, int32_t y) { return x >= 4 && x <= 20 && y >= 3 && y <= 11 ? 1 : 0; });
      proc.CropSel();
      ASSERT_EQ(view.bitmap->Width(), 17);
      ASSERT_EQ(view.bitmap->Height(), 9);
      ASSERT_EQ(view.bitmap->PixelFormat(), f);
      const Map shifted = [](int32_t, int32_t, int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
        sx = x + 4, sy = y + 3;
      };
      ExpectMapped(*src, *view.bitmap, shifted);
      ASSERT_TRUE(view.bitmap->HasAlphaChannel());
      ExpectMapped(*src->GetAlphaChannel(), *view.bitmap->GetAlphaChannel(), shifted);
    }

  // A disc: outside it the background, opaque; an opaque result drops its alpha.
  FakeSelectionView view;
  view.bitmap = MakeBitmap(30, 20, pxBGR24);
  // 0x0000FF is red as a colour value; it reads back as TBGR{0, 0, 255}.
  view.bitmap->Fill(0x0000FF);
  view.bitmap->GetAlphaChannel()->Fill(255);
  auto disc = [](int32_t x, int32_t y) { return (x - 15) * (x - 15) + (y - 10) * (y - 10) <= 36 ? 1 : 0; };
  view.Select(1, disc);
  TPixoranProc proc;
  proc.SetAttachedPixoran(&view);
  proc.SetBackground(clLime);
  proc.CropSel();
  ASSERT_EQ(view.bitmap->Width(), 13);
  ASSERT_EQ(view.bitmap->Height(), 13);
  // The corner of the box lies outside the disc and shows lime. The middle, box (6, 6) or source
  // (15, 10), keeps its red.
  EXPECT_EQ(view.bitmap->GetPixel24(0, 0), (TBGR{0, 255, 0}));
  EXPECT_EQ(view.bitmap->GetPixel24(6, 6), (TBGR{0, 0, 255}));
  // All alpha was 255 and the area outside the disc is opaque as well, so the result carries no
  // alpha channel.
  EXPECT_FALSE(view.bitmap->HasAlphaChannel());
}

// The crop reads the picture itself: without an undo entry the only new
// storage is the cropped result's, not a working copy of the whole image.
TEST(ProcTransforms, CropSelMakesOnlyTheCroppedBitmap) {
  FakeSelectionView view;
  view.bitmap = MakeBitmap(400, 300, pxBGR24);
  view.bitmap->Fill(0x102030);
  view.Select(1, [](int32_t x, int32_t y) { return x >= 10 && x < 110 && y >= 20 && y < 70 ? 1 : 0; });
  TPixoranProc proc;
  proc.SetAttachedPixoran(&view);
  // Without auto undo no copy of the picture is kept for undoing, so the counted allocations come
  // from the crop alone.
  proc.SetAutoUndo(false);
  PXArmAllocationFault(1000000);  // counts without failing
  proc.CropSel();
  // The count is read before the fault hook is called with 0, so only the crop itself is counted.
  const int64_t allocations = PXAllocationCount();
  PXArmAllocationFault(0);
  EXPECT_FALSE(proc.Aborting());
  ASSERT_EQ(view.bitmap->Width(), 100);
  ASSERT_EQ(view.bitmap->Height(), 50);
  EXPECT_EQ(view.bitmap->GetPixel24(99, 49), ColorToBGR(0x102030));
  // Exactly one allocation is expected: the 100 x 50 result.
  EXPECT_EQ(allocations, 1);
}

// Byte k of pixel (x, y), coded with its coordinates.
uint8_t Coded(int32_t x, int32_t y, int32_t k) { return static_cast<uint8_t>(x * 7 + y * 13 + k * 101 + (x * y >> 3)); }

// Every byte of every pixel coded (a 1-bit pixel set when (x + 2y) % 3 == 0),
// the alpha too; a grey palette.
void FillCoded(TPXBitmap& b) {
  // bytes is 0 for 1-bit images, which take the bit branch instead. Each bit is set or cleared
  // explicitly, so earlier row contents do not matter.
  const int32_t bytes = b.BitCount() / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (b.BitCount() == 1) {
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
        // The bit order is most significant first, as in Pixel: x = 9 is bit 0x40 of byte 1. The
        // bit is set when (x + 2y) % 3 == 0, for example at (1, 1).
        r[x >> 3] = (x + 2 * y) % 3 == 0 ? r[x >> 3] | bit : r[x >> 3] & ~bit;
      } else {
        // Worked values: Coded(2, 3, 1) = 14 + 39 + 101 + 0 = 154. Coded(10, 10, 2) = 70 + 130 +
        // 202 + 12 = 414, which the byte cast wraps to 158.
        for (int32_t k = 0; k < bytes; ++k) r[x * bytes + k] = Coded(x, y, k);
      }
    }
  }
  // With a grey palette, index i shows as grey i, so the crop test can blend palette indices as if
  // they were grey values.
  for (int32_t i = 0; i < b.PaletteCount(); ++i) b.SetPaletteEntry(i, TBGR{uint8_t(i), uint8_t(i), uint8_t(i)});
  TPXBitmap& a = *b.GetAlphaChannel();
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) a.Scanline(y)[x] = Coded(x, y, 5);
  a.Full = false;
}

// A crop holds, at every thread count and in memory or in temporary files,
// to the source pixels written out from their coordinates: inside a
// rectangle the source; with a shaped 1-bit mask the source where it is set
// and the background elsewhere (alpha opaque there); with an 8-bit mask
// background + ((source - background) * value >> 8) per byte (a 1-bit pixel
// from the source where the value is not 0). Formats the mask does not
// take copy the whole box. A box wholly off the picture crops nothing.
TEST(ProcTransforms, CropSelGivesTheCodedPixelsOfTheBoxAtEveryThreadCount) {
  // Every byte is coded from its coordinates, so each result pixel can be predicted from its
  // source position. This holds across seven formats, nine masks, one and eight threads, and both
  // storage modes.
  constexpr int32_t W = 70, H = 50;
  using Value = std::function<int32_t(int32_t x, int32_t y)>;  // mask value, 0..255
  // rect builds an inclusive rectangle mask with value 255 inside.
  auto rect = [](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return Value([=](int32_t x, int32_t y) { return x >= x1 && x <= x2 && y >= y1 && y <= y2 ? 255 : 0; });
  };
  const auto ellipse = [](int32_t x, int32_t y) {
    // An ellipse with half-axes 30 and 20 about (35, 25). Its box is 5..65 by 5..45, the expected
    // 61 x 41.
    return (x - 35) * (x - 35) * 4 + (y - 25) * (y - 25) * 9 <= 3600 ? 255 : 0;
  };
  struct Case {
    const char* name;
    int32_t bits;
    Value value;
    int32_t x1, y1, w, h;  // the crop expected; w 0: nothing cropped
    // The mask may be a different size from the picture, and the crop is cut to the picture. In
    // the 80 x 60 mask case, the rectangle 60..75 by 40..55 becomes 60..69 by 40..49, which is 10
    // x 10.
    int32_t maskW = W, maskH = H;
  } cases[] = {
      {"rectangle at the top-left corner", 1, rect(0, 0, 9, 4), 0, 0, 10, 5},
      {"rectangle at the bottom-right corner", 1, rect(25, 20, 69, 49), 25, 20, 45, 30},
      {"one pixel", 1, rect(17, 11, 17, 11), 17, 11, 1, 1},
      {"the whole picture", 1, rect(0, 0, W - 1, H - 1), 0, 0, W, H},
      {"a mask larger than the picture, cut to it", 1, rect(60, 40, 75, 55), 60, 40, 10, 10, W + 10, H + 10},
      {"a box wholly off the picture", 1, rect(W + 2, 3, W + 8, 9), 0, 0, 0, 0, W + 10, H},
      {"ellipse", 1, ellipse, 5, 5, 61, 41},
      {"stripes in a rectangle", 1,
       [](int32_t x, int32_t y) {
         // Columns with x % 11 == 4, and the run 34..50, are cut out. The box edges (columns 3 and
         // 66, rows 2 and 40) stay set, so the box is still 64 x 39.
         return x >= 3 && x <= 66 && y >= 2 && y <= 40 && x % 11 != 4 && x / 17 != 2 ? 255 : 0;
       },
       3, 2, 64, 39},
      {"8-bit ellipse", 8,
       [&](int32_t x, int32_t y) { return ellipse(x, y) ? std::min(255, 40 + ((x * 5 + y * 3) & 255)) : 0; }, 5, 5, 61,
       41},
  };
  for (TPXPixelFormat f : {pxBW1, pxPal8, pxGray8, pxGray16, pxBGR24, px32f, pxCMYK})
    for (const Case& c : cases)
      for (int32_t threads : {1, 8})
        for (bool tempFile : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "format " << int(f) << ", " << c.name << ", " << threads << " thread(s)"
                                            << (tempFile ? ", temporary files" : ""));
          // Holds the thread count and the storage mode for this iteration.
          const testing::ThreadScope scope(threads, tempFile);
          FakeSelectionView view;
          view.bitmap = MakeBitmap(W, H, f, tempFile);
          FillCoded(*view.bitmap);
          auto src = MakeBitmap(1, 1, pxGray8);
          src->Assign(view.bitmap.get());
          view.mask.Allocate(c.maskW, c.maskH, c.bits);
          for (int32_t y = 0; y < c.maskH; ++y)
            for (int32_t x = 0; x < c.maskW; ++x) view.mask.SetPixel(x, y, static_cast<uint8_t>(c.value(x, y)));
          // The mask pixels are written first; SyncBox is then called and selected is set, all
          // before the crop runs.
          view.mask.SyncBox();
          view.selected = true;
          TPixoranProc proc;
          proc.SetAttachedPixoran(&view);
          // The 24-bit case gets a background with three different channels, so channel order
          // shows; the other formats use white.
          proc.SetBackground(f == pxBGR24 ? TColor(0x2050A0) : clWhite);
          proc.CropSel();
          EXPECT_FALSE(proc.Aborting());
          // A box off the picture changes nothing, yet one undo entry is still recorded.
          if (c.w == 0) {
            EXPECT_EQ(Snapshot(*view.bitmap), Snapshot(*src)) << "nothing to crop: the picture stays";
            EXPECT_EQ(proc.UndoCount(), 1);
            continue;
          }
          ASSERT_EQ(view.bitmap->Width(), c.w);
          ASSERT_EQ(view.bitmap->Height(), c.h);
          ASSERT_EQ(view.bitmap->PixelFormat(), f);
          // Only these four formats follow the mask's shape; in the other formats every box pixel
          // counts as fully selected.
          const bool shaped = f == pxBW1 || f == pxPal8 || f == pxGray8 || f == pxBGR24;
          const int32_t bytes = f == pxBW1 ? 0 : view.bitmap->BitCount() / 8;
          // The background in the format: blue 0x20, green 0x50, red 0xA0; white's grey
          // (the palette is grey) or its bit.
          const uint8_t bg[3] = {uint8_t(f == pxBGR24 ? 0x20 : 255), uint8_t(f == pxBGR24 ? 0x50 : 255),
                                 uint8_t(f == pxBGR24 ? 0xA0 : 255)};
          bool alphaOpaque = true;
          for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
              const int32_t sx = c.x1 + x, sy = c.y1 + y;
              const int32_t mv = shaped ? c.value(sx, sy) : 255;
              uint32_t want = 0;
              if (f == pxBW1) {
                // For 1-bit, the source bit is kept wherever the mask is non-zero; elsewhere the
                // pixel is 1, white's bit.
                want = mv != 0 ? ((sx + 2 * sy) % 3 == 0 ? 1 : 0) : 1;
              } else {
                for (int32_t k = 0; k < bytes; ++k) {
                  // k % 3 picks blue, green, red in 24-bit images; in every other format all three
                  // background bytes are 255.
                  const int32_t b = bg[k % 3], v = Coded(sx, sy, k);
                  // A 1-bit mask value of 255 copies the byte, but an 8-bit mask blends even at
                  // 255. Since C++20, shifting a negative product rounds down. For b = 255, v =
                  // 154, mv = 128: 255 + (-12928 >> 8) = 255 - 51 = 204.
                  want = (want << 8) | static_cast<uint8_t>(mv == 255 && c.bits == 1 ? v
                                                            : mv == 0                ? b
                                                                                     : b + (((v - b) * mv) >> 8));
                }
              }
              ASSERT_EQ(Pixel(*view.bitmap, x, y), want) << x << "," << y;
              const int32_t sa = Coded(sx, sy, 5);
              // Alpha blends towards 255 the same way, so unselected pixels become opaque.
              const int32_t wantAlpha = mv == 255 && c.bits == 1 ? sa : mv == 0 ? 255 : 255 + (((sa - 255) * mv) >> 8);
              alphaOpaque = alphaOpaque && wantAlpha == 255;
              if (view.bitmap->HasAlphaChannel()) {
                ASSERT_EQ(view.bitmap->GetAlphaChannel()->Scanline(y)[x], wantAlpha) << x << "," << y;
              }
            }
          // The result keeps an alpha channel only if some expected alpha value is below 255.
          EXPECT_EQ(view.bitmap->HasAlphaChannel(), !alphaOpaque);
          // The undo entry gives the picture back.
          proc.Undo();
          EXPECT_EQ(Snapshot(*view.bitmap), Snapshot(*src));
        }
}

// A TImage's picture is attached. Every step must change that same TBitmap object, and undo must
// work on it as well.
TEST(ProcTransforms, AnImageControlsPictureChangesItsSizeInPlace) {
  TImage image;
  TBitmap& picture = image.Picture();
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(40, 30);
  TPixoranProc proc;
  proc.SetAttachedTImage(&image);
  // Room for five undo entries, enough for the four steps below.
  proc.SetUndoLimit(5);
  proc.Rotate(90, false, 0, -1);
  EXPECT_EQ(picture.Width(), 30);
  EXPECT_EQ(picture.Height(), 40);
  proc.Rotate(30, true, 1, clWhite);
  EXPECT_GT(picture.Width(), 40);
  // Byte 0 of row 0 is the first channel of the top-left corner, 255 for the white background.
  EXPECT_EQ(picture.ScanLine(0)[0], 255);  // a corner shows the background
  proc.Resample(20, -1, rfTriangle);
  EXPECT_EQ(picture.Width(), 20);
  proc.Flip(0);
  // The processor still wraps the picture object itself, not a replacement.
  EXPECT_EQ(proc.WrappedTBitmap(), &picture);
  EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"Rotate 90", "Rotate 30", "Resample 20,-1", "Flip"}));
  // The test expects width 40, the picture's width before the first Rotate 90.
  proc.UndoAt(3);
  EXPECT_EQ(picture.Width(), 40);
}

// Uses one-pixel-high images, one and two pixels wide. Each is turned just off zero, at 45, just
// short of -90 and just short of 180. The bilinear, cubic and shear paths run in turn, each on the
// previous result.
TEST(ProcTransforms, FloatAndTinyImagesSurviveEveryPath) {
  for (TPXPixelFormat f : {pxBW1, pxPal8, pxGray8, pxBGR24})
    for (int32_t w : {1, 2})
      for (double angle : {0.001, 45.0, -89.999, 179.5}) {
        SCOPED_TRACE(::testing::Message() << int(f) << " " << w << " " << angle);
        auto img = MakeBitmap(w, 1, f);
        img->GetAlphaChannel()->Fill(1);
        TPixoranProc proc;
        proc.AttachBitmap(img.get());
        proc.Rotate(angle, true, 1, -1);
        proc.Rotate(angle, true, 2, -1);
        proc.Rotate(angle, false, 0, -1);
        // Only survival is checked: a non-empty result with an alpha channel the same size as the
        // image.
        EXPECT_GE(img->Width(), 1);
        EXPECT_GE(img->Height(), 1);
        EXPECT_EQ(img->GetAlphaChannel()->Width(), img->Width());
        EXPECT_EQ(img->GetAlphaChannel()->Height(), img->Height());
      }
}

}  // namespace
}  // namespace pixoran
