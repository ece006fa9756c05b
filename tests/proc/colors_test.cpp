// Colour operations of the processing component.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/kopxutils_settings.h"
#include "proc/pixoranproc.h"
#include "proc_support.h"
#include "core/pxfault_internal.h"

namespace pixoran {
namespace {

using testing::FillRandom;
using testing::MakeBitmap;
using testing::Snapshot;

// Pixel x of a 24-bit row starts at byte 3 * x, and its bytes go blue, green, red, in the order of
// TBGR's fields.
void SetPixel(TPXBitmap& b, int32_t x, int32_t y, TBGR c) {
  uint8_t* p = b.Scanline(y) + 3 * x;
  p[0] = c.b, p[1] = c.g, p[2] = c.r;
}

// Reads back the layout SetPixel writes, so the two helpers agree on channel order.
TBGR Pixel(TPXBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.Scanline(y) + 3 * x;
  return TBGR{p[0], p[1], p[2]};
}

// Each pixel's colour is packed by BGRToInt into a set key, so the set's size is the number of
// distinct colours. The tests use it to bound what quantisation leaves behind.
std::set<int32_t> Colours(TPXBitmap& b) {
  std::set<int32_t> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) out.insert(BGRToInt(Pixel(b, x, y)));
  return out;
}

// Six refused formats times four operations gives 24 cases. Each must leave the pixels unchanged
// and add no undo entry.
TEST(ProcColors, RefusedFormatsLeaveImageAndListsAlone) {
  // The ConvertToPalette lambda captures this zero-filled 8-entry palette by reference.
  std::array<TBGR, 8> palette{};
  const std::vector<std::pair<const char*, std::function<void(TPixoranProc&)>>> ops = {
      {"RemoveRedEyes", [](TPixoranProc& p) { p.RemoveRedEyes(); }},
      {"ConvertTo 2", [](TPixoranProc& p) { p.ConvertTo(2, true); }},
      {"ConvertTo 16", [](TPixoranProc& p) { p.ConvertTo(16, false); }},
      {"ConvertToPalette", [&](TPixoranProc& p) { p.ConvertToPalette(8, palette, false); }},
  };
  for (TPXPixelFormat f : {pxBW1, pxPal8, pxGray8, pxGray16, px32f, pxCMYK}) {
    for (const auto& [name, op] : ops) {
      // The trace names both the operation and the format, so a failure points at one of the 24
      // pairs.
      SCOPED_TRACE(::testing::Message() << name << " format " << int(f));
      auto img = MakeBitmap(6, 5, f);
      // A fixed seed gives random content, so an unchanged snapshot means more than an unchanged
      // blank image.
      FillRandom(*img, 11);
      const auto before = Snapshot(*img);
      TPixoranProc proc;
      proc.AttachBitmap(img.get());
      op(proc);
      EXPECT_EQ(Snapshot(*img), before);
      // A count of 0 shows the refusal happens before the operation saves its undo entry.
      EXPECT_EQ(proc.UndoCount(), 0);
      EXPECT_TRUE(proc.UndoCaptions().empty());
    }
  }
  // Formats the workers do not change still take the undo entry.
  for (TPXPixelFormat f : {pxPal8, pxGray8, pxCMYK}) {
    auto img = MakeBitmap(6, 5, f);
    FillRandom(*img, 12);
    const auto before = Snapshot(*img);
    TPixoranProc proc;
    proc.AttachBitmap(img.get());
    proc.ConvertToGray();
    // A limit of 2 is just enough to keep both entries, ConvertToGray and Negative.
    proc.SetUndoLimit(2);
    proc.Negative();
    // The pixels match even though both operations ran and were recorded.
    EXPECT_EQ(Snapshot(*img), before) << int(f);
    EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"ConvertToGray", "Negative"})) << int(f);
  }
}

// Sets the process-wide luminance weights for one scope.
class WeightsScope {
 public:
  // Copies the process-wide weights on construction so the destructor can put them back. Because
  // ASSERT failures return from the test function and destructors still run, later tests never see
  // a changed weighting.
  WeightsScope() : r_(PXSettings().LumRed), g_(PXSettings().LumGreen), b_(PXSettings().LumBlue) {}
  ~WeightsScope() { Set(r_, g_, b_); }
  static void Set(int32_t r, int32_t g, int32_t b) {
    PXSettings().LumRed = r, PXSettings().LumGreen = g, PXSettings().LumBlue = b;
  }

 private:
  // The weights as they were when the scope began.
  int32_t r_, g_, b_;
};

// Grey is made 16 pixels at a time with a scalar tail: widths around the
// block edges, bright pixels (the largest sums) at both ends of each row.
TEST(ProcColors, GrayIsExactAtEveryWidth) {
  // This is declared before any Set call, so it captures the weights in force before the test.
  WeightsScope weightsScope;
  TPixoranProc proc;
  // The second weighting uses green alone. That gives a grey of exactly 255 * 100 / 100 = 255 for
  // white.
  for (const auto& w : {std::array<int32_t, 3>{30, 59, 11}, std::array<int32_t, 3>{0, 100, 0}}) {
    WeightsScope::Set(w[0], w[1], w[2]);
    // The widths sit around multiples of 16. For example, 17 is one block plus a one-pixel tail,
    // and 35 is two blocks plus three.
    for (int32_t width : {1, 2, 16, 17, 18, 19, 33, 34, 35, 66}) {
      auto img = MakeBitmap(width, 2, pxBGR24);
      FillRandom(*img, static_cast<uint32_t>(width));
      // White gives the largest weighted sum, 255 * 100, at the first pixel of row 0 and, on the
      // next line, at the last pixel of row 1.
      SetPixel(*img, 0, 0, TBGR{255, 255, 255});
      SetPixel(*img, width - 1, 1, TBGR{255, 255, 255});
      auto orig = MakeBitmap(width, 2, pxBGR24);
      // The copy is taken before the conversion, so expected values come from the original
      // colours.
      orig->Assign(img.get());
      proc.AttachBitmap(img.get());
      proc.ConvertToGray();
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < width; ++x) {
          const TBGR o = Pixel(*orig, x, y);
          // Integer division truncates. For example, pure green under 30, 59, 11 gives 15045 / 100
          // = 150.
          const auto l = static_cast<uint8_t>((o.r * w[0] + o.g * w[1] + o.b * w[2]) / 100);
          ASSERT_EQ(Pixel(*img, x, y), (TBGR{l, l, l})) << width << ": " << x << "," << y;
        }
    }
  }
}

TEST(ProcColors, GrayAndNegativeOfEveryChangedFormat) {
  WeightsScope weightsScope;
  WeightsScope::Set(30, 59, 11);
  auto img = MakeBitmap(3, 2, pxBGR24);
  SetPixel(*img, 0, 0, TBGR{10, 20, 200});  // (200*30 + 20*59 + 10*11) div 100 = 72
  SetPixel(*img, 1, 0, TBGR{255, 255, 255});
  SetPixel(*img, 2, 0, TBGR{0, 255, 0});  // 150.45 -> 150
  TPixoranProc proc;
  proc.AttachBitmap(img.get());
  proc.ConvertToGray();
  EXPECT_EQ(Pixel(*img, 0, 0), (TBGR{72, 72, 72}));
  EXPECT_EQ(Pixel(*img, 1, 0), (TBGR{255, 255, 255}));
  EXPECT_EQ(Pixel(*img, 2, 0), (TBGR{150, 150, 150}));
  proc.Negative();
  // The negative maps 72 to 255 - 72 = 183.
  EXPECT_EQ(Pixel(*img, 0, 0), (TBGR{183, 183, 183}));

  // Wide rows under several weightings, summing to 100 or not, against the
  // plain formula pixel by pixel.
  const int32_t weights[][3] = {{21, 71, 8}, {30, 59, 11}, {0, 0, 100},  {100, 0, 0},
                                {1, 1, 1},   {60, 50, 40}, {-20, 90, 30}};
  // The clamp covers weights whose sums leave the byte range. White under {60, 50, 40} gives 38250
  // / 100 = 382, kept to 255. Pure red under {-20, 90, 30} gives -5100 / 100 = -51, kept to 0.
  // White under {1, 1, 1} gives 7.
  for (const auto& w : weights) {
    WeightsScope::Set(w[0], w[1], w[2]);
    auto wide = MakeBitmap(53, 4, pxBGR24);
    FillRandom(*wide, 40);
    // Four white pixels start row 0, forcing the largest sums at the row's start.
    for (int32_t x = 0; x < 4; ++x) SetPixel(*wide, x, 0, TBGR{255, 255, 255});
    auto orig = MakeBitmap(53, 4, pxBGR24);
    orig->Assign(wide.get());
    proc.AttachBitmap(wide.get());
    proc.ConvertToGray();
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 53; ++x) {
        const TBGR o = Pixel(*orig, x, y);
        const auto l = static_cast<uint8_t>(std::clamp((o.r * w[0] + o.g * w[1] + o.b * w[2]) / 100, 0, 255));
        ASSERT_EQ(Pixel(*wide, x, y), (TBGR{l, l, l}))
            << x << "," << y << " weights " << w[0] << "," << w[1] << "," << w[2];
      }
  }

  // 1-bit rows of odd widths: every pixel flips, twice gives the image back.
  for (int32_t w : {1, 7, 8, 13, 70}) {
    auto bw = MakeBitmap(w, 3, pxBW1);
    FillRandom(*bw, static_cast<uint32_t>(w));
    auto copy = MakeBitmap(w, 3, pxBW1);
    copy->Assign(bw.get());
    proc.AttachBitmap(bw.get());
    proc.Negative();
    // Bit x is in byte x >> 3 with mask 0x80 >> (x & 7), so the leftmost pixel is the high bit.
    // For example, x = 13 is byte 1, mask 0x04.
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < w; ++x)
        EXPECT_NE(bool(bw->Scanline(y)[x >> 3] & (0x80 >> (x & 7))),
                  bool(copy->Scanline(y)[x >> 3] & (0x80 >> (x & 7))));
    // Flipping every bit a second time must give the original bytes back.
    proc.Negative();
    EXPECT_EQ(Snapshot(*bw), Snapshot(*copy)) << w;
  }
}

TEST(ProcColors, TransparentColorsOfBothFormats) {
  auto img = MakeBitmap(4, 1, pxBGR24);
  SetPixel(*img, 0, 0, TBGR{10, 20, 30});
  SetPixel(*img, 1, 0, TBGR{10, 20, 31});  // red past the maximum
  SetPixel(*img, 2, 0, TBGR{5, 20, 30});   // blue at the minimum
  SetPixel(*img, 3, 0, TBGR{4, 20, 30});   // blue below it
  TPixoranProc proc;
  proc.AttachBitmap(img.get());
  // A pixel is transparent when every channel lies within the per-channel minimum and maximum of
  // the two colours, bounds included. Pixel 1 fails on red 31 > 30, pixel 2 passes with blue 5 at
  // the minimum, and pixel 3 fails with blue 4.
  proc.SetTransparentColors(TBGR{5, 20, 30}, TBGR{10, 20, 30}, 0);
  EXPECT_EQ(img->GetAlpha(0, 0), 0);
  EXPECT_EQ(img->GetAlpha(1, 0), 255);
  EXPECT_EQ(img->GetAlpha(2, 0), 0);
  EXPECT_EQ(img->GetAlpha(3, 0), 255);

  // For 1-bit images only the first colour's red byte matters: 0 makes clear bits transparent,
  // non-zero makes set bits transparent. The transparent alpha here is 9.
  for (uint8_t red : {0, 1}) {
    auto bw = MakeBitmap(10, 1, pxBW1);
    // This writes only the first byte. Pixel 9 lies in the second byte and is expected, at the end
    // of the loop, to act as a clear bit.
    bw->Scanline(0)[0] = 0xA5;  // 1010 0101
    proc.AttachBitmap(bw.get());
    proc.SetTransparentColors(TBGR{0, 0, red}, TBGR{}, 9);
    for (int32_t x = 0; x < 8; ++x) {
      const bool set = (0xA5 >> (7 - x)) & 1;
      // For example, x = 0 is a set bit: with red 1 its alpha is 9, with red 0 it is 255.
      EXPECT_EQ(bw->GetAlpha(x, 0), set == (red != 0) ? 9 : 255) << x;
    }
    EXPECT_EQ(bw->GetAlpha(9, 0), red ? 255 : 9);
  }
}

TEST(ProcColors, RedEyeValuesRoundHalfToEven) {
  struct Case {
    TBGR in, out;
  };
  const Case cases[] = {
      {{255, 255, 255}, {255, 255, 255}},  // q = 0.5: unchanged
      {{0, 0, 255}, {0, 0, 0}},            // k = 0.5, q = 127.5, m = 0: black
      {{1, 0, 255}, {0, 0, 0}},            // blue 0.5 -> 0
      {{3, 0, 255}, {2, 0, 0}},            // blue 1.5 -> 2
      {{1, 6, 255}, {0, 4, 0}},            // green 4.5 -> 4
      {{30, 50, 100}, {25, 45, 64}},       // o = 0.638...
      {{60, 120, 200}, {56, 116, 175}},   {{40, 40, 90}, {29, 35, 42}},
      {{40, 100, 160}, {39, 99, 155}},    {{40, 100, 100}, {40, 100, 100}},  // q below 0.7
  };
  // The cases go on row 1, so row 0 is left as MakeBitmap created it.
  auto img = MakeBitmap(static_cast<int32_t>(std::size(cases)), 2, pxBGR24);
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); ++i) SetPixel(*img, i, 1, cases[i].in);
  TPixoranProc proc;
  proc.AttachBitmap(img.get());
  proc.RemoveRedEyes();
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); ++i) {
    const TBGR got = Pixel(*img, i, 1);
    EXPECT_EQ(got, cases[i].out) << i << ": " << int(got.b) << "," << int(got.g) << "," << int(got.r);
  }
  // A single call records a single undo entry.
  EXPECT_EQ(proc.UndoCaptions(), std::vector<std::string>{"RemoveRedEyes"});
}

// Counts below 3, even negative, give a 1-bit image. Counts 3 to 1024 keep 24-bit with at most
// that many colours. At 1025 the pixels and progress stay untouched, yet the undo entry is still
// recorded.
TEST(ProcColors, ConvertToAtItsBoundaries) {
  struct Case {
    int32_t colors;
    bool threshold;
    TPXPixelFormat format;  // afterwards
    size_t maxColours;
  };
  const Case cases[] = {{-5, true, pxBW1, 2},      {2, false, pxBW1, 2},         {3, false, pxBGR24, 3},
                        {200, true, pxBGR24, 200}, {1024, false, pxBGR24, 1024}, {1025, false, pxBGR24, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colors);
    // Only the 200-colour case passes true for the fourth argument, which the filter tests name
    // tempFile.
    auto img = MakeBitmap(40, 30, pxBGR24, c.colors == 200);
    FillRandom(*img, 21);
    const auto before = Snapshot(*img);
    TPixoranProc proc;
    proc.AttachBitmap(img.get());
    std::vector<int> seen;
    proc.OnProgress = [&](TObject*, int p) { seen.push_back(p); };
    proc.ConvertTo(c.colors, c.threshold);
    // The caption is checked before the unchanged-image branch, so even the refused 1025 case must
    // have recorded its entry.
    EXPECT_EQ(proc.UndoCaptions(), std::vector<std::string>{"ConvertTo " + std::to_string(c.colors)});
    EXPECT_EQ(img->PixelFormat(), c.format);
    if (c.maxColours == 0) {
      EXPECT_EQ(Snapshot(*img), before);
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 98);  // Trunc(100 / 30.5 * 30)
    if (c.format == pxBGR24) {
      // Only 24-bit results are counted, since Pixel reads three bytes per pixel.
      EXPECT_LE(Colours(*img).size(), c.maxColours);
    }
    // Undo must restore the original bytes, including after a change of pixel format.
    proc.Undo();
    EXPECT_EQ(Snapshot(*img), before);
  }

  // Threshold at the mean: one dark pixel among bright ones turns black alone.
  auto img = MakeBitmap(5, 4, pxBGR24);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) SetPixel(*img, x, y, TBGR{200, 200, 200});
  // The mean is (19 * 200 + 0) / 20 = 190, so only the black pixel falls below it. Width 5 fits in
  // byte 0, with pixel x at mask 0x80 >> x and a set bit for the bright side.
  SetPixel(*img, 2, 1, TBGR{0, 0, 0});
  TPixoranProc proc;
  proc.AttachBitmap(img.get());
  proc.ConvertTo(2, true);
  ASSERT_EQ(img->PixelFormat(), pxBW1);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x)
      EXPECT_EQ(bool(img->Scanline(y)[0] & (0x80 >> x)), !(x == 2 && y == 1)) << x << "," << y;
}

// Between 256 and 1024 colours: an image of at most that many colours keeps
// them exactly, and a richer one gets more than a byte's worth of them.
TEST(ProcColors, ConvertToKeepsUpTo1024Colours) {
  auto img = MakeBitmap(40, 30, pxBGR24);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      // Each of the 600 indices is spread over blue (low byte) and green (high bits). The 1200
      // pixels use each colour twice.
      const int32_t i = (y * 40 + x) % 600;  // 600 colours, each coded by its number
      SetPixel(*img, x, y, TBGR{static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>(i >> 8), 77});
    }
  const auto before = Snapshot(*img);
  TPixoranProc proc;
  proc.AttachBitmap(img.get());
  proc.ConvertTo(1000, false);
  // The 1000-colour conversion must not have set the abort flag.
  EXPECT_FALSE(proc.Aborting());
  EXPECT_TRUE(Snapshot(*img) == before) << "600 colours are within 1000";
  EXPECT_EQ(Colours(*img).size(), 600u);

  auto rich = MakeBitmap(64, 64, pxBGR24);
  FillRandom(*rich, 9);
  std::vector<TBGR> palette(1024);
  // This calls QuantizeBitmap directly, asking for 700 colours with a palette that could hold
  // 1024. The 4096 random pixels need far more.
  QuantizeBitmap(*rich, 700, palette);
  const size_t kept = Colours(*rich).size();
  EXPECT_LE(kept, 700u);
  EXPECT_GT(kept, 256u);
}

TEST(ProcColors, ConvertToPaletteIsClampedToThePalettesSizeAndStartsWithAFreshFlag) {
  auto img = MakeBitmap(30, 20, pxBGR24);
  FillRandom(*img, 31);
  TPixoranProc proc;
  proc.AttachBitmap(img.get());

  // Zero colours: nothing at all, not even the undo entry; a failure of an
  // earlier operation does not show through.
  auto failEarlier = [&] {
    // Arming the fault makes the next Negative fail and set Aborting. It is disarmed straight
    // after, so only that call is hit.
    PXArmAllocationFault(1);
    proc.Negative();
    PXArmAllocationFault(0);
    ASSERT_TRUE(proc.Aborting());
  };
  std::vector<TBGR> none;
  failEarlier();
  proc.ConvertToPalette(5, none, false);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_FALSE(proc.Aborting());
  std::vector<TBGR> some(4);
  failEarlier();
  proc.ConvertToPalette(0, some, false);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_FALSE(proc.Aborting());

  // More colours asked than the palette holds: the palette's size wins.
  std::vector<TBGR> four(4, TBGR{1, 2, 3});
  // 300 is cut to the palette's 4 entries. All four hold {1, 2, 3}, so every pixel must become
  // that one colour.
  proc.ConvertToPalette(300, four, false);
  EXPECT_EQ(proc.UndoCaptions(), std::vector<std::string>{"ConvertToPalette"});
  const auto colours = Colours(*img);
  EXPECT_LE(colours.size(), 4u);
  std::set<int32_t> entries;
  for (TBGR c : four) entries.insert(BGRToInt(c));
  for (int32_t c : colours) EXPECT_TRUE(entries.count(c)) << c;
}

TEST(ProcColors, ConvertToPaletteBelowThreeColoursFillsBothEntries) {
  // Any count below 3 (negative too) makes the image 1-bit: black and
  // white in the palette, as far as it goes; past it nothing is written.
  struct Case {
    int32_t numColors;
    // The span passed to ConvertToPalette ends before the sentinel, so any write beyond the
    // palette's size would change it.
    size_t size;  // of the palette; one sentinel entry follows it
    // Black is written to entry 0 and white to entry 1, up to this many.
    int32_t set;  // entries written
  };
  const TBGR untouched{9, 9, 9};
  for (const Case& c :
       {Case{2, 2, 2}, Case{1, 2, 2}, Case{1, 4, 2}, Case{-3, 2, 2}, Case{1, 1, 1}, Case{2, 1, 1}, Case{-1, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.numColors << " colours, palette of " << c.size);
    auto img = MakeBitmap(30, 20, pxBGR24);
    FillRandom(*img, 32);
    TPixoranProc proc;
    proc.AttachBitmap(img.get());
    // Every entry starts as {9, 9, 9}. For example, Case{1, 1, 1} expects storage[0] black and
    // storage[1] still {9, 9, 9}.
    std::vector<TBGR> storage(c.size + 1, untouched);
    proc.ConvertToPalette(c.numColors, std::span<TBGR>(storage).first(c.size), true);
    EXPECT_EQ(img->PixelFormat(), pxBW1);
    const TBGR want[] = {TBGR{0, 0, 0}, TBGR{255, 255, 255}};
    for (size_t i = 0; i < storage.size(); ++i)
      EXPECT_EQ(storage[i], static_cast<int32_t>(i) < c.set ? want[i] : untouched) << i;
  }
}

TEST(ProcColors, QuantizeBitmapKeepsAFewColoursExactly) {
  // Five colours and a palette of five: the image comes back unchanged.
  auto img = MakeBitmap(25, 9, pxBGR24, true);
  const TBGR five[] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {9, 9, 9}, {200, 100, 50}};
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 25; ++x) SetPixel(*img, x, y, five[(x + y) % 5]);
  const auto before = Snapshot(*img);
  std::vector<TBGR> palette(5);
  // Five distinct colours fit a five-entry palette, so each pixel maps to itself.
  QuantizeBitmap(*img, 5, palette);
  EXPECT_EQ(Snapshot(*img), before);
  std::set<int32_t> got, want;
  for (TBGR c : palette) got.insert(BGRToInt(c));
  for (TBGR c : five) want.insert(BGRToInt(c));
  // The comparison goes through sets, so the palette's order is not checked.
  EXPECT_EQ(got, want);
  // Other formats are left alone.
  auto grey = MakeBitmap(4, 4, pxGray8);
  FillRandom(*grey, 2);
  const auto g = Snapshot(*grey);
  // A grey image with an empty palette comes back unchanged.
  QuantizeBitmap(*grey, 3, {});
  EXPECT_EQ(Snapshot(*grey), g);
}

}  // namespace
}  // namespace pixoran
