/*
 * Checks the renderer that draws TPXBitmap containers onto 24-bit TPXBitmaps, platform bitmaps and
 * canvases. Each result pixel is compared with a value the test derives on its own from the
 * source's pixel readers, the zoom mapping in MapTo and the opacity step in Toward. NewBitmap
 * places a bitmap's rows in memory or in a temporary file through MemoryThreshold, and Noise and
 * Paint fill bitmaps from fixed seeds, so every case repeats exactly. The groups cover plain and
 * zoomed copies, clipping and extreme geometry, opacity and alpha, grey ranges, contrast and blend
 * modes, and step tables and row copying. Further groups cover the filtered resampler paths,
 * RenderToBitmapFiltered and the print path, including packed DIBs and bands.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_colors.h"
#include "core/kopxutils_helpers.h"
#include "core/pxblend.h"
#include "core/pxdib.h"
#include "core/pxrender.h"
#include "core/pxresample.h"

namespace pixoran {
namespace {

// Where a test bitmap keeps its rows. Temporary-file rows are separate heap
// blocks of exactly one row, so the sanitizer sees any read past a row.
enum class Where { Memory, File };

// Returns a caller-owned bitmap whose row location is checked against the requested one. The
// checks are EXPECTs rather than ASSERTs, so a wrong location is reported and the test still goes
// on with the bitmap it got.
std::unique_ptr<TPXBitmap> NewBitmap(int32_t w, int32_t h, TPXPixelFormat f, Where where = Where::Memory) {
  auto b = std::make_unique<TPXBitmap>();
  // A threshold of 0 sends the rows to a temporary file. 2^40 bytes is far above any test bitmap,
  // so those rows stay in memory; the EXPECT two lines down confirms which one took effect.
  b->MemoryThreshold = where == Where::File ? 0 : (int64_t{1} << 40);
  EXPECT_TRUE(b->Allocate(w, h, f));
  EXPECT_EQ(b->Location(), where == Where::File ? pxTempFile : pxInMemory);
  return b;
}

// Fills every row with seeded noise (floats in 0..1 for px32f).
void Noise(TPXBitmap& b, uint32_t seed) {
  // A fixed seed gives the same bytes on every run, so two bitmaps of the same size and format
  // noised with the same seed are identical; RowCopyMatchesComputedRows relies on this.
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    if (b.PixelFormat() == px32f) {
      for (int32_t x = 0; x < b.Width(); ++x) {
        // Values are multiples of 0.001 from 0 to 1 inclusive; for example, 500 gives 0.5. memcpy
        // writes the float into the byte row without needing an aligned float pointer.
        const float v = static_cast<float>(rng() % 1001) / 1000.0f;
        std::memcpy(row + 4 * x, &v, 4);
      }
    } else {
      // Every byte up to RowLen gets a random value, so packed and multi-byte formats such as
      // 1-bit, 16-bit grey and CMYK get noise in all their bits.
      for (int32_t i = 0; i < b.RowLen(); ++i) row[i] = static_cast<uint8_t>(rng());
    }
  }
  // Indexed bitmaps also get 256 distinct palette entries, so index noise turns into varied
  // colours. The uint8_t casts wrap, so i = 100 gives a blue of 700 mod 256 = 188.
  if (b.PixelFormat() == pxPal8) {
    for (int i = 0; i < 256; ++i)
      b.SetPaletteEntry(i,
                        TBGR{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3)});
  }
}

// Writes three bytes per pixel in TBGR's memory order, so it is only meaningful on 24-bit bitmaps;
// every caller passes pxBGR24.
void Paint(TPXBitmap& b, TBGR c) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) std::memcpy(row + 3 * x, &c, 3);
  }
}

// Row-major list of GetPixel24 values, so two whole pictures can be compared with a single ==.
std::vector<TBGR> Pixels(TPXBitmap& b) {
  std::vector<TBGR> v;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) v.push_back(b.GetPixel24(x, y));
  return v;
}

// Stores the 16-bit grey value low byte first; for example, 0xABCD becomes the bytes CD, AB.
void SetGray16(TPXBitmap& b, int32_t x, int32_t y, uint16_t v) {
  uint8_t* row = b.Scanline(y);
  row[2 * x] = static_cast<uint8_t>(v);
  row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
}
void SetFloat(TPXBitmap& b, int32_t x, int32_t y, float v) { std::memcpy(b.Scanline(y) + 4 * x, &v, 4); }

// The zoom mapping of a destination position onto the source.
int32_t MapTo(int32_t k, int32_t d, int32_t s, int32_t dn, int32_t s0) {
  // Destination offset k - d is scaled by s/dn and shifted to s0, using a 64-bit product so large
  // spans cannot overflow. For non-negative offsets the division rounds down; for example, a
  // 37-to-13 reduction maps offset 12 to 12*37/13 = 34.
  return static_cast<int32_t>(static_cast<int64_t>(k - d) * s / dn + s0);
}

// Moves d toward c by a/256 and drops the fraction. With d=0, c=255, a=128, 32640 >> 8 = 127. With
// d=200, c=100, a=128, -12800 >> 8 = -50, giving 150.
uint8_t Toward(uint8_t d, uint8_t c, int a) { return static_cast<uint8_t>(d + ((a * (c - d)) >> 8)); }
// Applies the same step to each channel separately, keeping TBGR's blue, green, red order.
TBGR Toward(TBGR d, TBGR c, int a) { return TBGR{Toward(d.b, c.b, a), Toward(d.g, c.g, a), Toward(d.r, c.r, a)}; }

// ------------------------------------------------------------------ copies

// A 1:1 opaque copy moves bytes unchanged, wherever source and destination
// keep their rows, and touches nothing outside the destination rectangle.
TEST(RenderCopy, OneToOneIsExactInEveryLocation) {
  // All four pairings of memory and file rows for source and destination are tried.
  for (Where sw : {Where::Memory, Where::File})
    for (Where dw : {Where::Memory, Where::File}) {
      auto src = NewBitmap(100, 100, pxBGR24, sw);
      Noise(*src, 1);
      auto dst = NewBitmap(123, 117, pxBGR24, dw);
      Paint(*dst, TBGR{1, 2, 3});
      // Rectangle fields run source x, y, width, height, then destination x, y, width, height.
      // Here a 100×100 source is placed unscaled at (7,5) inside a 123×117 destination.
      RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 100, 100, 7, 5, 100, 100});
      for (int32_t y = 0; y < 117; ++y)
        for (int32_t x = 0; x < 123; ++x) {
          // The drawn area is columns 7..106 and rows 5..104; everything else must keep the
          // painted colour.
          const bool inside = x >= 7 && x < 107 && y >= 5 && y < 105;
          const TBGR want = inside ? src->GetPixel24(x - 7, y - 5) : TBGR{1, 2, 3};
          ASSERT_EQ(dst->GetPixel24(x, y), want) << x << "," << y;
        }
      // After the call the source's access mode is read plus write, so drawing from it does not
      // leave it locked to reading.
      EXPECT_EQ(src->AccessMode, pxaRead | pxaWrite);
    }
}

TEST(RenderCopy, PlatformBitmapTarget) {
  auto src = NewBitmap(40, 30, pxBGR24);
  Noise(*src, 2);
  TBitmap tb;
  tb.SetPixelFormat(pf24bit);
  tb.SetSize(50, 40);
  RenderToTBitmap(*src, tb, TPXRenderRect{0, 0, 40, 30, 10, 10, 40, 30});
  // The destination starts at row y+10 and byte 30 (3 bytes × 10 columns); each source row is 40 ×
  // 3 = 120 bytes, compared byte for byte.
  for (int32_t y = 0; y < 30; ++y) ASSERT_EQ(std::memcmp(tb.ScanLine(y + 10) + 30, src->Scanline(y), 120), 0) << y;

  // Only 24-bit platform bitmaps are targets; an 8-bit one stays as it was.
  TBitmap gray;
  gray.SetPixelFormat(pf8bit);
  gray.SetSize(50, 40);
  // The test expects a fresh 8-bit platform bitmap to read zero everywhere, and the format and all
  // 50×40 bytes must still be that way after the call.
  RenderToTBitmap(*src, gray, TPXRenderRect{0, 0, 40, 30, 0, 0, 40, 30});
  EXPECT_EQ(gray.PixelFormat(), pf8bit);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 50; ++x) ASSERT_EQ(gray.ScanLine(y)[x], 0);
}

// Every source format, at 1:1, enlarged and reduced, draws the colour the
// container itself reports for the source pixel each destination pixel
// maps to.
TEST(RenderCopy, EveryFormatDrawsItsOwnColours) {
  // Covers packed 1-bit, palette, 8- and 16-bit grey, 24-bit, float and CMYK sources.
  const TPXPixelFormat formats[] = {pxBW1, pxPal8, pxGray8, pxGray16, pxBGR24, px32f, pxCMYK};
  struct Zoom {
    int32_t sw, sh, dw, dh;
  };
  // The zooms are identity, an exact 3× enlargement, a reduction to 13×9, and a mixed case that
  // widens to 50 while shrinking the height to 20.
  const Zoom zooms[] = {{37, 23, 37, 23}, {37, 23, 111, 69}, {37, 23, 13, 9}, {37, 23, 50, 20}};
  for (Where where : {Where::Memory, Where::File})
    for (TPXPixelFormat f : formats)
      for (const Zoom& z : zooms) {
        auto src = NewBitmap(37, 23, f, where);
        // Adding the format value to the seed gives each format different noise.
        Noise(*src, 3 + f);
        // Opacity 254 takes the translucent path while staying close to opaque. Against background
        // 9 and colour 255 it gives 9 + (254*246 >> 8) = 253, so it is still distinguishable from
        // 255.
        for (uint8_t opacity : {uint8_t{255}, uint8_t{254}}) {
          auto dst = NewBitmap(120, 80, pxBGR24);
          Paint(*dst, TBGR{9, 9, 9});
          TPXRenderOptions o;
          o.Opacity = opacity;
          RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, z.sw, z.sh, 2, 3, z.dw, z.dh}, o);
          for (int32_t y = 0; y < z.dh; ++y)
            for (int32_t x = 0; x < z.dw; ++x) {
              // The source pixel comes from the container's own RGB reader at the mapped place;
              // the destination offset (2,3) is both added and used as the mapping origin.
              const TBGR c = src->GetPixelAsRGB(MapTo(x + 2, 2, z.sw, z.dw, 0), MapTo(y + 3, 3, z.sh, z.dh, 0));
              const TBGR want = opacity == 255 ? c : Toward(TBGR{9, 9, 9}, c, opacity);
              ASSERT_EQ(dst->GetPixel24(x + 2, y + 3), want)
                  << "format " << int(f) << " zoom " << z.dw << "x" << z.dh << " at " << x << "," << y;
            }
        }
      }
}

// ------------------------------------------------------------------ clipping

// Every destination pixel after one drawing: the source pixel its place
// gives inside the drawn area, the background outside it. Zoomed 2:1 from a
// negative place (5 source columns and 3 rows skipped), reaching past the
// destination's edge, and limited by a clip rectangle.
TEST(RenderClip, DrawnAreaIsCutToTheDestinationAndTheClip) {
  using TWant = std::function<TBGR(TPXBitmap&, int32_t, int32_t)>;
  // Draws once onto a 7,7,7 background and compares every destination pixel, drawn or not, with
  // the supplied expectation.
  auto check = [](const char* name, int32_t srcWidth, int32_t srcHeight, TPXPixelFormat f, uint32_t seed,
                  int32_t dstSize, TPXRenderRect r, std::optional<TRect> clip, const TWant& want) {
    SCOPED_TRACE(name);
    auto src = NewBitmap(srcWidth, srcHeight, f);
    Noise(*src, seed);
    auto dst = NewBitmap(dstSize, dstSize, pxBGR24);
    Paint(*dst, TBGR{7, 7, 7});
    TPXRenderOptions o;
    // The clip pointer refers to the optional's contents, which live for the whole lambda call,
    // through RenderToBitmap.
    if (clip) o.Clip = &*clip;
    RenderToBitmap(*src, *dst, r, o);
    for (int32_t y = 0; y < dstSize; ++y)
      for (int32_t x = 0; x < dstSize; ++x) ASSERT_EQ(dst->GetPixel24(x, y), want(*src, x, y)) << x << "," << y;
  };
  // A 50×40 source drawn at 100×80 is 2:1, and the place (-10,-6) skips 10/2 = 5 source columns
  // and 6/2 = 3 rows. For example, destination (7,9) shows source (8,7).
  check("negative place", 50, 40, pxBGR24, 4, 60, TPXRenderRect{0, 0, 50, 40, -10, -6, 100, 80}, std::nullopt,
        [](TPXBitmap& src, int32_t x, int32_t y) { return src.GetPixel24(5 + x / 2, 3 + y / 2); });
  // The 200×200 drawing starts at (150,160) in a 200×200 destination, so only 50×40 destination
  // pixels are visible, showing source columns 0..24 and rows 0..19.
  check("past the edge", 100, 100, pxGray8, 5, 200, TPXRenderRect{0, 0, 100, 100, 150, 160, 200, 200}, std::nullopt,
        [](TPXBitmap& src, int32_t x, int32_t y) {
          return x >= 150 && y >= 160 ? src.GetPixelAsRGB((x - 150) / 2, (y - 160) / 2) : TBGR{7, 7, 7};
        });
  // The clip keeps columns 10..19 and rows 12..14 of a drawing placed at (5,5), so inside it
  // destination (x,y) shows source (x-5,y-5).
  check("clip rectangle", 30, 30, pxBGR24, 7, 40, TPXRenderRect{0, 0, 30, 30, 5, 5, 30, 30}, TRect{10, 12, 20, 15},
        [](TPXBitmap& src, int32_t x, int32_t y) {
          return x >= 10 && x < 20 && y >= 12 && y < 15 ? src.GetPixel24(x - 5, y - 5) : TBGR{7, 7, 7};
        });
}

// Source rectangles reaching past the source, huge or negative numbers,
// clip rectangles outside the target: every row read stays inside its row
// (the sanitizer watches the one-row file blocks) and nothing outside the
// destination rectangle changes.
TEST(RenderClip, WildGeometryReadsOnlyInsideTheRows) {
  // A fixed seed makes all 600 random cases repeat exactly.
  std::mt19937 rng(6);
  const int32_t big = std::numeric_limits<int32_t>::max();
  // Includes the int32 extremes, so position plus size can overflow 32 bits in either direction.
  const int32_t edge[] = {0, 1, -1, 2, 7, -7, 33, -33, 64, 1000, -1000, big, -big - 1, big / 2};
  auto pick = [&](int32_t lo, int32_t hi) {
    // Uniform pick in lo..hi inclusive via modulo of the span size.
    return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
  };
  // One time in three an edge value is used; otherwise a value from -40..80 that can straddle the
  // small bitmaps.
  auto any = [&] { return rng() % 3 == 0 ? edge[rng() % std::size(edge)] : pick(-40, 80); };
  const TPXPixelFormat formats[] = {pxBW1, pxGray16, pxBGR24, pxCMYK};
  for (int iter = 0; iter < 600; ++iter) {
    const TPXPixelFormat f = formats[iter % 4];
    // Both bitmaps use file rows, so each row is its own heap block and any read or write past a
    // row is seen.
    auto src = NewBitmap(pick(1, 21), pick(1, 17), f, Where::File);
    Noise(*src, static_cast<uint32_t>(iter));
    // Every fifth source gets random alpha, so the alpha path really blends; on the other
    // iterations no alpha is set, even though UseAlpha is always true.
    if (iter % 5 == 0) {
      for (int32_t y = 0; y < src->Height(); ++y)
        for (int32_t x = 0; x < src->Width(); ++x) src->SetAlpha(x, y, static_cast<uint8_t>(rng()));
    }
    auto dst = NewBitmap(pick(1, 25), pick(1, 19), pxBGR24, Where::File);
    Paint(*dst, TBGR{5, 6, 7});
    TPXRenderRect r{any(), any(), any(), any(), any(), any(), any(), any()};
    TPXRenderOptions o;
    // The iteration number varies the options so their combinations recur: translucent 100 on even
    // iterations, row copy on every third, blend mode 3 on every seventh, and a random clip when
    // iter % 4 == 1.
    o.Opacity = iter % 2 ? 255 : 100;
    o.UseAlpha = true;
    o.RowCopy = iter % 3 == 0;
    o.BlendMode = static_cast<uint8_t>(iter % 7 == 0 ? 3 : 0);
    TRect clip{any(), any(), any(), any()};
    if (iter % 4 == 1) o.Clip = &clip;
    RenderToBitmap(*src, *dst, r, o);
    // Untouched outside the requested rectangle (in 64 bits: it may not fit).
    for (int32_t y = 0; y < dst->Height(); ++y)
      for (int32_t x = 0; x < dst->Width(); ++x) {
        // A zero or negative width or height counts as nothing requested, so the whole destination
        // must stay painted. The far edges are summed in 64 bits because, for example, DstX =
        // DstWidth = INT32_MAX would overflow int32.
        const bool inside = r.DstWidth > 0 && r.DstHeight > 0 && x >= r.DstX && y >= r.DstY &&
                            x < int64_t{r.DstX} + r.DstWidth && y < int64_t{r.DstY} + r.DstHeight;
        if (!inside) {
          ASSERT_EQ(dst->GetPixel24(x, y), (TBGR{5, 6, 7})) << "iteration " << iter;
        }
      }
  }
}

// Each call must leave the destination unchanged: zero source width, zero destination height, a
// place just right of, below, or left of the 10×10 destination, and drawing a bitmap onto itself.
TEST(RenderClip, NothingForEmptySizesOrOddTargets) {
  auto src = NewBitmap(10, 10, pxBGR24);
  Noise(*src, 8);
  auto dst = NewBitmap(10, 10, pxBGR24);
  Paint(*dst, TBGR{4, 4, 4});
  const auto before = Pixels(*dst);
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 0, 10, 0, 0, 10, 10});
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 10, 10, 0, 0, 10, 0});
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 10, 10, 10, 0, 10, 10});
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 10, 10, 0, 10, 10, 10});
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 10, 10, -10, 0, 10, 10});
  RenderToBitmap(*dst, *dst, TPXRenderRect{0, 0, 10, 10, 1, 1, 10, 10});
  EXPECT_EQ(Pixels(*dst), before);
  // The test expects a fresh pxGray8 target to read zero, and drawing onto it must leave its first
  // byte at 0.
  auto gray = NewBitmap(10, 10, pxGray8);
  RenderToBitmap(*src, *gray, TPXRenderRect{0, 0, 10, 10, 0, 0, 10, 10});
  EXPECT_EQ(gray->Scanline(0)[0], 0);
}

// ------------------------------------------------------------------ opacity and alpha

TEST(RenderOpacity, MovesEachChannelTowardTheSource) {
  // 256 columns give every byte value in blue and its complement in green, with red fixed at 9.
  auto src = NewBitmap(256, 1, pxBGR24);
  auto dst = NewBitmap(256, 1, pxBGR24);
  // Opacity 0 keeps the destination; the other values must match Toward exactly, truncation
  // included, over dark, middle and light backgrounds.
  for (int op : {0, 1, 64, 128, 254}) {
    for (int dv : {0, 77, 255}) {
      for (int32_t x = 0; x < 256; ++x) {
        const TBGR c{static_cast<uint8_t>(x), static_cast<uint8_t>(255 - x), 9};
        std::memcpy(src->Scanline(0) + 3 * x, &c, 3);
      }
      Paint(*dst, TBGR{static_cast<uint8_t>(dv), static_cast<uint8_t>(dv), static_cast<uint8_t>(dv)});
      TPXRenderOptions o;
      o.Opacity = static_cast<uint8_t>(op);
      RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 256, 1, 0, 0, 256, 1}, o);
      for (int32_t x = 0; x < 256; ++x) {
        const TBGR d{static_cast<uint8_t>(dv), static_cast<uint8_t>(dv), static_cast<uint8_t>(dv)};
        // The colour drawn is the source's own, because the source is 256×1 drawn 1:1.
        const TBGR want = op == 0 ? d : Toward(d, src->GetPixel24(x, 0), op);
        ASSERT_EQ(dst->GetPixel24(x, 0), want) << "opacity " << op << " x " << x;
      }
    }
  }
  // Half opacity from black to white lands half way.
  EXPECT_EQ(Toward(0, 255, 128), 127);
}

// Alpha and opacity combine by taking their minimum. For example, alpha 200 with opacity 150 moves
// the destination by 150/256, and alpha 40 by 40/256.
TEST(RenderAlpha, SmallerOfOpacityAndAlphaDecides) {
  for (Where where : {Where::Memory, Where::File}) {
    auto src = NewBitmap(64, 8, pxGray8, where);
    Noise(*src, 9);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 64; ++x) src->SetAlpha(x, y, static_cast<uint8_t>(x * 4 + y));
    auto dst = NewBitmap(128, 16, pxBGR24, where);
    Paint(*dst, TBGR{200, 100, 50});
    TPXRenderOptions o;
    o.UseAlpha = true;
    o.Opacity = 150;
    // The 2:1 enlargement means destination (x,y) takes both colour and alpha from source
    // (x/2,y/2).
    RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 64, 8, 0, 0, 128, 16}, o);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 128; ++x) {
        const int a = std::min(150, int{src->GetAlpha(x / 2, y / 2)});
        ASSERT_EQ(dst->GetPixel24(x, y), Toward(TBGR{200, 100, 50}, src->GetPixelAsRGB(x / 2, y / 2), a))
            << x << "," << y;
      }
  }
}

// Every alpha value is 3, so if alpha were applied the copy would barely change the destination;
// an exact copy shows it was ignored.
TEST(RenderAlpha, OpaqueOrUnwantedAlphaIsIgnored) {
  auto src = NewBitmap(20, 20, pxBGR24);
  Noise(*src, 10);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) src->SetAlpha(x, y, 3);
  auto dst = NewBitmap(20, 20, pxBGR24);
  TPXRenderOptions o;
  o.UseAlpha = false;
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 20, 20, 0, 0, 20, 20}, o);
  EXPECT_EQ(Pixels(*dst), Pixels(*src));
  // A channel flagged fully opaque is not read at all.
  Paint(*dst, TBGR{});
  src->GetAlphaChannel()->Full = true;
  o.UseAlpha = true;
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 20, 20, 0, 0, 20, 20}, o);
  EXPECT_EQ(Pixels(*dst), Pixels(*src));
}

// With the fill switch the drawn pixels are composed over the background,
// whatever the destination held before.
TEST(RenderAlpha, FillComposesOverTheBackground) {
  // A palette source whose alpha rises 0, 17, ... 255 across its 16 columns, drawn 2:1 over a
  // noised destination.
  auto src = NewBitmap(16, 4, pxPal8);
  Noise(*src, 11);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 16; ++x) src->SetAlpha(x, y, static_cast<uint8_t>(x * 17));
  auto dst = NewBitmap(32, 8, pxBGR24);
  Noise(*dst, 12);
  TPXRenderOptions o;
  o.UseAlpha = true;
  o.FillTransparent = true;
  o.Background = RGBColor(10, 20, 30);
  o.RowCopy = true;
  // With FillTransparent, drawn pixels start from the background colour instead of the noise.
  // Destination x uses alpha (x/2)*17, so x=31 gives 255 (pure source) and x=0 gives the
  // background.
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 16, 4, 0, 0, 32, 8}, o);
  // RGBColor takes red, green, blue, so RGBColor(10,20,30) is the TBGR with blue 30, green 20, red
  // 10.
  const TBGR bg{30, 20, 10};
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 32; ++x)
      ASSERT_EQ(dst->GetPixel24(x, y), Toward(bg, src->GetPixelAsRGB(x / 2, y / 2), x / 2 * 17)) << x << "," << y;
}

// ------------------------------------------------------------------ grey range, contrast, blend

TEST(RenderGrayRange, MapsTheRangeOntoBlackToWhite) {
  auto g16 = NewBitmap(5, 1, pxGray16);
  const uint16_t v16[] = {500, 1000, 1500, 2000, 0xABCD};
  for (int32_t x = 0; x < 5; ++x) SetGray16(*g16, x, 0, v16[x]);
  auto dst = NewBitmap(5, 1, pxBGR24);
  auto grays = [&] {
    std::vector<int> g;
    for (int32_t x = 0; x < 5; ++x) g.push_back(dst->GetPixel24(x, 0).g);
    return g;
  };
  // No range: the high byte.
  RenderToBitmap(*g16, *dst, TPXRenderRect{0, 0, 5, 1, 0, 0, 5, 1});
  // Without a range, each 16-bit value shows its high byte: 500 >> 8 = 1, 1000 >> 8 = 3, 1500 >> 8
  // = 5, 2000 >> 8 = 7.
  EXPECT_EQ(grays(), (std::vector<int>{1, 3, 5, 7, 0xAB}));
  g16->GrayMin = 1000;
  g16->GrayMax = 2000;
  RenderToBitmap(*g16, *dst, TPXRenderRect{0, 0, 5, 1, 0, 0, 5, 1});
  // Values at or below 1000 go to 0 and values at or above 2000 go to 255; the midpoint 1500 gives
  // 127, rounding down.
  EXPECT_EQ(grays(), (std::vector<int>{0, 0, 127, 255, 255}));
  // Reversed, the ramp runs the other way; a bound that is not a number is no range.
  g16->GrayMin = 2000;
  g16->GrayMax = 1000;
  RenderToBitmap(*g16, *dst, TPXRenderRect{0, 0, 5, 1, 0, 0, 5, 1});
  // With the bounds swapped, 500 and 1000 become white and 2000 and above black; the midpoint is
  // still 127.
  EXPECT_EQ(grays(), (std::vector<int>{255, 255, 127, 0, 0}));
  g16->GrayMin = std::numeric_limits<double>::quiet_NaN();
  RenderToBitmap(*g16, *dst, TPXRenderRect{0, 0, 5, 1, 0, 0, 5, 1});
  EXPECT_EQ(grays(), (std::vector<int>{1, 3, 5, 7, 0xAB}));

  auto g8 = NewBitmap(5, 1, pxGray8);
  const uint8_t v8[] = {10, 50, 100, 150, 250};
  std::memcpy(g8->Scanline(0), v8, 5);
  g8->GrayMin = 50;
  g8->GrayMax = 150;
  RenderToBitmap(*g8, *dst, TPXRenderRect{0, 0, 5, 1, 0, 0, 5, 1});
  // The same range mapping holds for 8-bit grey: 50 → 0, 100 → 127, 150 → 255, with values outside
  // clamped.
  EXPECT_EQ(grays(), (std::vector<int>{0, 0, 127, 255, 255}));

  auto f = NewBitmap(5, 1, px32f);
  const float vf[] = {-1.0f, 0.25f, 0.5f, 0.75f, std::numeric_limits<float>::quiet_NaN()};
  for (int32_t x = 0; x < 5; ++x) SetFloat(*f, x, 0, vf[x]);
  RenderToBitmap(*f, *dst, TPXRenderRect{0, 0, 5, 1, 0, 0, 5, 1});
  // A float image without a range treats 0..1 as black to white: 0.25 → 63, 0.5 → 127, 0.75 → 191.
  // -1 clamps to 0, and NaN also draws 0.
  EXPECT_EQ(grays(), (std::vector<int>{0, 63, 127, 191, 0}));
  f->GrayMin = 0.25;
  f->GrayMax = 0.75;
  RenderToBitmap(*f, *dst, TPXRenderRect{0, 0, 5, 1, 0, 0, 5, 1});
  // With the range 0.25..0.75, 0.5 is the midpoint and gives 127, 0.75 reaches 255, and NaN still
  // draws 0.
  EXPECT_EQ(grays(), (std::vector<int>{0, 0, 127, 255, 0}));
  // Every pixel is grey.
  for (int32_t x = 0; x < 5; ++x) {
    const TBGR p = dst->GetPixel24(x, 0);
    EXPECT_TRUE(p.b == p.g && p.g == p.r);
  }
}

TEST(RenderContrast, ScalesTheDistanceFrom128) {
  // A grey ramp: column v holds v in all three channels, so one row covers every input value.
  auto src = NewBitmap(256, 1, pxBGR24);
  for (int32_t x = 0; x < 256; ++x) {
    const uint8_t v = static_cast<uint8_t>(x);
    const TBGR c{v, v, v};
    std::memcpy(src->Scanline(0) + 3 * x, &c, 3);
  }
  auto dst = NewBitmap(256, 1, pxBGR24);
  auto render = [&] { RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 256, 1, 0, 0, 256, 1}); };

  src->Contrast = 10;  // k = 2.0
  render();
  // Doubling the distance from 128 saturates early: v=64 gives 0, and v=192 gives 256, clamped to
  // 255.
  for (int32_t v = 0; v < 256; ++v) ASSERT_EQ(dst->GetPixel24(v, 0).r, std::clamp(2 * (v - 128) + 128, 0, 255)) << v;

  // Translucent drawing mixes in the adjusted colour.
  TPXRenderOptions half;
  half.Opacity = 128;
  Paint(*dst, TBGR{50, 50, 50});
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 256, 1, 0, 0, 256, 1}, half);
  for (int32_t v = 0; v < 256; ++v)
    ASSERT_EQ(dst->GetPixel24(v, 0).r, Toward(50, static_cast<uint8_t>(std::clamp(2 * (v - 128) + 128, 0, 255)), 128));

  src->Contrast = -25;  // k = 1 - 5 / 10 = 0.5; div truncates toward zero
  render();
  // Halving uses truncation toward zero on both sides: v=1 gives -127/2 = -63, so 65; v=255 gives
  // 127/2 = 63, so 191.
  for (int32_t v = 0; v < 256; ++v) ASSERT_EQ(dst->GetPixel24(v, 0).r, (v - 128) / 2 + 128) << v;

  // Contrast 0 leaves values as they are, so the offsets act alone: red +20 saturates at 255,
  // green -300 clamps to 0, blue passes through.
  src->Contrast = 0;
  src->ColorAdjust = true;
  src->RedOffset = 20;
  src->GreenOffset = -300;
  src->BlueOffset = 0;
  render();
  for (int32_t v = 0; v < 256; ++v) {
    const TBGR p = dst->GetPixel24(v, 0);
    ASSERT_EQ(p.r, std::min(v + 20, 255));
    ASSERT_EQ(p.g, 0);
    ASSERT_EQ(p.b, v);
  }

  // Extreme settings neither overflow nor leave the byte range.
  src->Contrast = std::numeric_limits<int32_t>::max();
  src->RedOffset = std::numeric_limits<int32_t>::max();
  src->GreenOffset = std::numeric_limits<int32_t>::min();
  render();
  for (int32_t v = 0; v < 256; ++v) {
    const TBGR p = dst->GetPixel24(v, 0);
    ASSERT_EQ(p.r, 255);
    ASSERT_EQ(p.g, 0);
    ASSERT_EQ(p.b, v < 128 ? 0 : v == 128 ? 128 : 255);
  }
  // The most negative contrast mirrors each value about 128 and saturates, so the ends swap and
  // 128 stays.
  src->Contrast = std::numeric_limits<int32_t>::min();  // k far below zero: inverted and saturated
  src->RedOffset = src->GreenOffset = 0;
  render();
  EXPECT_EQ(dst->GetPixel24(0, 0).r, 255);
  EXPECT_EQ(dst->GetPixel24(128, 0).r, 128);
  EXPECT_EQ(dst->GetPixel24(255, 0).r, 0);
}

// Blend modes act through the renderer: opaque, the blended pixel replaces
// the destination; translucent, the destination moves toward it.
TEST(RenderBlend, ModesApplyPerPixel) {
  // A 2:1 enlargement over noise, checked against BlendPixel on the untouched base copy, which
  // changes its second argument in place from the source pixel.
  auto src = NewBitmap(24, 6, pxBGR24);
  Noise(*src, 13);
  auto base = NewBitmap(48, 12, pxBGR24);
  Noise(*base, 14);
  // Seven blend-mode numbers, each tried fully opaque and at opacity 90.
  for (uint8_t mode : {uint8_t{1}, uint8_t{4}, uint8_t{11}, uint8_t{29}, uint8_t{32}, uint8_t{35}, uint8_t{37}}) {
    for (uint8_t opacity : {uint8_t{255}, uint8_t{90}}) {
      auto dst = NewBitmap(48, 12, pxBGR24);
      // 144 bytes is one 48-pixel 24-bit row, so every destination starts as an exact copy of the
      // base.
      for (int32_t y = 0; y < 12; ++y) std::memcpy(dst->Scanline(y), base->Scanline(y), 144);
      TPXRenderOptions o;
      o.BlendMode = mode;
      o.Opacity = opacity;
      o.RowCopy = true;  // must not copy rows that depend on the destination
      RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 24, 6, 0, 0, 48, 12}, o);
      for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 48; ++x) {
          const TBGR d = base->GetPixel24(x, y);
          TBGR b = d;
          BlendPixel(src->GetPixel24(x / 2, y / 2), b, mode);
          // Opaque drawing takes the blended pixel as is; translucent drawing moves the original
          // destination toward it, not toward the source colour.
          const TBGR want = opacity == 255 ? b : Toward(d, b, opacity);
          ASSERT_EQ(dst->GetPixel24(x, y), want) << "mode " << int(mode) << " at " << x << "," << y;
        }
    }
  }
}

// ------------------------------------------------------------------ tables and row copy

TEST(RenderTables, KeptTablesAreHandedBackAndReused) {
  auto src = NewBitmap(30, 20, pxGray8);
  Noise(*src, 15);
  auto a = NewBitmap(70, 50, pxBGR24);
  auto b = NewBitmap(70, 50, pxBGR24);
  // Source rectangle (3,2) 20×15 drawn at (5,4) as 60×45 into a 70×50 destination, so the tables
  // cover both drawn and undrawn destination positions.
  const TPXRenderRect r{3, 2, 20, 15, 5, 4, 60, 45};
  RenderToBitmap(*src, *a, r);

  TPXRenderTables t;
  TPXRenderOptions keep;
  keep.FreeTables = false;
  // Same call as above, but with tables kept and handed back in t.
  RenderToBitmap(*src, *b, r, keep, &t);
  // The tables hand back one entry per destination row (YSteps, Rows) and per destination column
  // (XSteps).
  ASSERT_EQ(t.YSteps.size(), 50u);
  ASSERT_EQ(t.XSteps.size(), 70u);
  ASSERT_EQ(t.Rows.size(), 50u);
  // XSteps holds, for each destination column, its source column: column 5 starts the drawing at
  // source 3, and column 64 gives 3 + 59*20/60 = 22, the last source column.
  EXPECT_EQ(t.XSteps[5], 3);
  EXPECT_EQ(t.XSteps[64], 3 + 59 * 20 / 60);
  EXPECT_EQ(Pixels(*a), Pixels(*b));

  // Reused, the same picture again.
  Paint(*b, TBGR{});
  const auto rowsBefore = t.Rows;
  // Passing the kept tables again must redraw the same picture and leave the Rows entries as they
  // were.
  RenderToBitmap(*src, *b, r, keep, &t);
  EXPECT_EQ(Pixels(*a), Pixels(*b));
  EXPECT_EQ(t.Rows, rowsBefore);

  // Without the keep flag nothing is handed back.
  TPXRenderTables none;
  // With default options the tables passed in come back empty, so nothing is kept unless
  // FreeTables is turned off.
  RenderToBitmap(*src, *b, r, {}, &none);
  EXPECT_TRUE(none.XSteps.empty() && none.YSteps.empty() && none.Rows.empty());
}

// A caller's table that is too short or points outside the source is not
// trusted: the call draws from its own tables (the sanitizer would see any
// read through the bad entries).
TEST(RenderTables, BadCallerTablesAreRebuilt) {
  // The reference picture comes from a call without tables; the source uses file rows so any read
  // through a bad entry is caught.
  auto src = NewBitmap(30, 20, pxBGR24, Where::File);
  Noise(*src, 16);
  auto want = NewBitmap(70, 50, pxBGR24);
  const TPXRenderRect r{0, 0, 30, 20, 0, 0, 60, 40};
  RenderToBitmap(*src, *want, r);
  const auto expected = Pixels(*want);

  TPXRenderTables bad;
  // XSteps has the full 70 entries but one points to column 1000 of a 30-wide source, YSteps has
  // 10 of the 40 drawn rows, and all Rows entries are null.
  bad.XSteps.assign(70, 0);
  bad.XSteps[10] = 1000;     // inside the drawn range
  bad.YSteps.assign(10, 0);  // too short
  bad.Rows.assign(50, nullptr);
  auto got = NewBitmap(70, 50, pxBGR24);
  RenderToBitmap(*src, *got, r, {}, &bad);
  EXPECT_EQ(Pixels(*got), expected);
  // Every column entry negative and no row entries at all: the call must still draw the reference
  // picture.
  bad.XSteps.assign(70, -1);
  bad.YSteps.clear();
  RenderToBitmap(*src, *got, r, {}, &bad);
  EXPECT_EQ(Pixels(*got), expected);
}

// Trailing entries that reach the source's size end the drawn range there.
TEST(RenderTables, TrailingOutOfRangeEntriesAreDropped) {
  // The caller's tables are used as given when valid, even when they mirror the picture. Here
  // XSteps is 0..6 then 17,18,19, and YSteps is 9 down to 2 then 10,10.
  auto src = NewBitmap(10, 10, pxGray8);
  Noise(*src, 17);
  auto dst = NewBitmap(10, 10, pxBGR24);
  Paint(*dst, TBGR{1, 1, 1});
  TPXRenderTables t;
  for (int32_t i = 0; i < 10; ++i) {
    t.XSteps.push_back(i < 7 ? i : 10 + i);
    t.YSteps.push_back(i < 8 ? 9 - i : 10);
  }
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 10, 10, 0, 0, 10, 10}, {}, &t);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      // Drawing stops at the first entry that reaches the source size, leaving 7 columns × 8 rows,
      // flipped vertically so that row y shows source row 9-y.
      const TBGR want = x < 7 && y < 8 ? src->GetPixelAsRGB(x, 9 - y) : TBGR{1, 1, 1};
      ASSERT_EQ(dst->GetPixel24(x, y), want) << x << "," << y;
    }
}

// Row copying gives the computed picture, copies only the drawn columns, and
// works when destination rows cannot be held at once (temporary file).
TEST(RenderTables, RowCopyMatchesComputedRows) {
  // Checked for 24-bit, CMYK and 1-bit sources, with the destination held in memory and in a file.
  for (Where where : {Where::Memory, Where::File})
    for (TPXPixelFormat f : {pxBGR24, pxCMYK, pxBW1}) {
      auto src = NewBitmap(9, 7, f);
      Noise(*src, 18);
      auto a = NewBitmap(60, 40, pxBGR24, where);
      auto b = NewBitmap(60, 40, pxBGR24, where);
      // Both destinations get identical noise from seed 19, so the comparison also proves that row
      // copying leaves undrawn columns and rows alone.
      Noise(*a, 19);
      Noise(*b, 19);
      // 9×7 into 36×35 repeats each source column 4 times and each row 5 times, so many
      // destination rows are copies of an earlier one.
      const TPXRenderRect r{0, 0, 9, 7, 4, 3, 36, 35};
      RenderToBitmap(*src, *a, r);
      TPXRenderOptions o;
      o.RowCopy = true;
      RenderToBitmap(*src, *b, r, o);
      EXPECT_EQ(Pixels(*a), Pixels(*b)) << "format " << int(f);
    }
}

// ------------------------------------------------------------------ filtered paths

// What the resampler makes of a rectangle of a bitmap.
std::unique_ptr<TPXBitmap> Resampled(TPXBitmap& src, int32_t x, int32_t y, int32_t w, int32_t h, int32_t dw, int32_t dh,
                                     TResampleFilter f) {
  // Builds the reference: the rectangle is copied into a bitmap of the source's format, then run
  // through the 1-bit or 24-bit filtered resampler into a dw×dh 24-bit result.
  auto part = NewBitmap(w, h, src.PixelFormat());
  src.CopyRectTo(*part, x, y, 0, 0, w, h);
  auto out = NewBitmap(dw, dh, pxBGR24);
  if (src.PixelFormat() == pxBW1) ResampleBW1Filtered(*part, *out, f);
  else Resample24Filtered(*part, *out, f);
  return out;
}

TEST(RenderFiltered, ResizedOneAnd24BitSourcesGoThroughTheResampler) {
  for (TPXPixelFormat f : {pxBGR24, pxBW1}) {
    auto src = NewBitmap(31, 17, f, Where::File);
    Noise(*src, 20);
    auto dst = NewBitmap(90, 60, pxBGR24);
    Paint(*dst, TBGR{3, 3, 3});
    TPXRenderOptions o;
    o.Filter = rfTriangle;
    // Enlarged: the source rectangle resampled, then laid down 1:1.
    RenderToBitmap(*src, *dst, TPXRenderRect{2, 1, 20, 12, 5, 6, 61, 37}, o);
    // The source rectangle (2,1) 20×12 is resampled to 61×37 and must appear unchanged at (5,6),
    // covering columns 5..65 and rows 6..42.
    auto want = Resampled(*src, 2, 1, 20, 12, 61, 37, rfTriangle);
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 90; ++x) {
        const bool inside = x >= 5 && x < 66 && y >= 6 && y < 43;
        ASSERT_EQ(dst->GetPixel24(x, y), (inside ? want->GetPixel24(x - 5, y - 6) : TBGR{3, 3, 3}))
            << "format " << int(f) << " at " << x << "," << y;
      }
  }
  // A 1-bit source being reduced is shrunk to grey levels.
  auto bw = NewBitmap(64, 40, pxBW1);
  Noise(*bw, 21);
  auto dst = NewBitmap(16, 10, pxBGR24);
  TPXRenderOptions o;
  o.Filter = rfLanczos3;
  // A 64×40 1-bit image reduced to 16×10 with Lanczos3 must equal ShrinkBW1ToGray24 over the
  // inclusive corners (0,0)-(63,39), so the reduction does not use the filter.
  RenderToBitmap(*bw, *dst, TPXRenderRect{0, 0, 64, 40, 0, 0, 16, 10}, o);
  auto want = NewBitmap(16, 10, pxBGR24);
  ShrinkBW1ToGray24(*bw, 0, 0, 63, 39, *want);
  EXPECT_EQ(Pixels(*dst), Pixels(*want));
}

TEST(RenderFiltered, FilterIsSkippedWhereItCannotApply) {
  // Same size, and formats the filtered path does not take: drawn directly.
  for (TPXPixelFormat f : {pxBGR24, pxGray16, pxPal8}) {
    auto src = NewBitmap(20, 20, f);
    Noise(*src, 22);
    auto a = NewBitmap(50, 50, pxBGR24);
    auto b = NewBitmap(50, 50, pxBGR24);
    // The 24-bit source keeps its 20×20 size; Gray16 and Pal8 are enlarged to 45×41. Either way,
    // the bicubic filter must not change the picture.
    const TPXRenderRect r{0, 0, 20, 20, 0, 0, f == pxBGR24 ? 20 : 45, f == pxBGR24 ? 20 : 41};
    RenderToBitmap(*src, *a, r);
    TPXRenderOptions o;
    o.Filter = rfBicubic;
    RenderToBitmap(*src, *b, r, o);
    EXPECT_EQ(Pixels(*a), Pixels(*b)) << "format " << int(f);
  }
}

TEST(RenderFiltered, AlphaIsResampledAlongside) {
  auto src = NewBitmap(10, 10, pxBGR24);
  Noise(*src, 23);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) src->SetAlpha(x, y, static_cast<uint8_t>(x * 25));
  auto dst = NewBitmap(30, 30, pxBGR24);
  Paint(*dst, TBGR{0, 0, 0});
  TPXRenderOptions o;
  o.Filter = rfBilinear;
  o.UseAlpha = true;
  // A 3× bilinear enlargement with alpha over black.
  RenderToBitmap(*src, *dst, TPXRenderRect{0, 0, 10, 10, 0, 0, 30, 30}, o);
  auto colours = Resampled(*src, 0, 0, 10, 10, 30, 30, rfBilinear);
  auto alpha = NewBitmap(30, 30, pxGray8);
  // The alpha channel is resampled by its own 8-bit filter, and each colour is then mixed over
  // black by the resampled alpha at the same place.
  ResampleGray8Filtered(*src->GetAlphaChannel(), *alpha, rfBilinear);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x)
      ASSERT_EQ(dst->GetPixel24(x, y), Toward(TBGR{}, colours->GetPixel24(x, y), alpha->GetByte(x, y)))
          << x << "," << y;
}

// ------------------------------------------------------------------ RenderToBitmapFiltered

TEST(RenderToFiltered, CopiesPixelsAndSetsTheAlphaRectangle) {
  auto src = NewBitmap(20, 12, pxBGR24, Where::File);
  Noise(*src, 24);
  auto dst = NewBitmap(40, 30, pxBGR24);
  Paint(*dst, TBGR{8, 8, 8});
  // The arguments here are a destination place (5,7), an alpha value of 200, no filter, a source
  // rectangle (2,3) 10×6 and a destination size of 10×6. Destination (x,y) therefore shows source
  // (x-3,y-4).
  RenderToBitmapFiltered(*src, *dst, 5, 7, 200, rfNone, 2, 3, 10, 6, 10, 6);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const bool inside = x >= 5 && x < 15 && y >= 7 && y < 13;
      ASSERT_EQ(dst->GetPixel24(x, y), (inside ? src->GetPixel24(x - 3, y - 4) : TBGR{8, 8, 8}));
      // Alpha inside the drawn rectangle is the passed value 200, and outside it reads 255.
      ASSERT_EQ(dst->GetAlpha(x, y), inside ? 200 : 255);
    }
  // After an alpha rectangle below 255 is written, the channel is no longer flagged fully opaque.
  EXPECT_FALSE(dst->GetAlphaChannel()->Full);

  // A translucent source alpha is kept below the value; 2:1 steps through
  // the 14-bit tables; a negative position only cuts.
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 20; ++x) src->SetAlpha(x, y, static_cast<uint8_t>(10 * x));
  auto zoomed = NewBitmap(40, 30, pxBGR24);
  // 20×12 doubled to 40×24 at x = -4, so destination columns 0..35 show source column (x+4)/2. For
  // example, x=0 shows column 2 with alpha min(120, 20) = 20, and x=35 shows column 19, whose
  // alpha 190 is capped at 120.
  RenderToBitmapFiltered(*src, *zoomed, -4, 0, 120, rfNone, 0, 0, 20, 12, 40, 24);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 36; ++x) {
      const int32_t sx = (x + 4) / 2, sy = y / 2;
      ASSERT_EQ(zoomed->GetPixel24(x, y), src->GetPixel24(sx, sy)) << x << "," << y;
      ASSERT_EQ(zoomed->GetAlpha(x, y), std::min(120, 10 * sx)) << x << "," << y;
    }
}

TEST(RenderToFiltered, OtherFormatsAndFiltersAndBadRectangles) {
  // A grey source with a range draws its mapped greys (through a 24-bit copy).
  auto g = NewBitmap(4, 1, pxGray16);
  const uint16_t v[] = {0, 1000, 1500, 4000};
  for (int32_t x = 0; x < 4; ++x) SetGray16(*g, x, 0, v[x]);
  g->GrayMin = 1000;
  g->GrayMax = 2000;
  auto dst = NewBitmap(4, 1, pxBGR24);
  // Values at or below 1000 draw black, 1500 draws 127, and 4000, past the 2000 bound, draws
  // white, in all three channels.
  RenderToBitmapFiltered(*g, *dst, 0, 0, 255, rfNone, 0, 0, 4, 1, 4, 1);
  EXPECT_EQ(dst->GetPixel24(0, 0), (TBGR{0, 0, 0}));
  EXPECT_EQ(dst->GetPixel24(2, 0), (TBGR{127, 127, 127}));
  EXPECT_EQ(dst->GetPixel24(3, 0), (TBGR{255, 255, 255}));

  // With a filter and a new size: the resampler's picture.
  auto src = NewBitmap(16, 16, pxBGR24);
  Noise(*src, 25);
  auto big = NewBitmap(40, 40, pxBGR24);
  // With a filter and a new size (16 to 40), the output must equal the Mitchell resampler's
  // picture byte for byte.
  RenderToBitmapFiltered(*src, *big, 0, 0, 255, rfMitchell, 0, 0, 16, 16, 40, 40);
  EXPECT_EQ(Pixels(*big), Pixels(*Resampled(*src, 0, 0, 16, 16, 40, 40, rfMitchell)));

  // A source rectangle past the source reads only inside it.
  auto file = NewBitmap(8, 8, pxBGR24, Where::File);
  Noise(*file, 26);
  auto out = NewBitmap(30, 30, pxBGR24);
  // The source rectangle starts at (5,6) and reaches 100 past an 8×8 file-backed source; it must
  // only read inside the rows.
  RenderToBitmapFiltered(*file, *out, 0, 0, 255, rfNone, 5, 6, 100, 100, 30, 30);
  // Negative source and destination positions with a size that differs per axis.
  RenderToBitmapFiltered(*file, *out, -5, -5, 255, rfNone, -3, -3, 8, 8, 7, 9);
  // A source width of INT32_MAX must not overflow when source x is added to it.
  RenderToBitmapFiltered(*file, *out, 0, 0, 255, rfNone, 0, 0, std::numeric_limits<int32_t>::max(), 8, 30, 30);
}

// ------------------------------------------------------------------ print path

TEST(RenderPrint, StretchDrawWithoutFilterOrGammaDrawsTheImage) {
  auto src = NewBitmap(12, 9, pxBGR24);
  Noise(*src, 27);
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(40, 40);
  // The arguments are a place (3,4), a size 24×18, gamma 1.0 and no filter. This is a plain 2×
  // enlargement, so page pixel (x,y) shows source (x/2,y/2).
  StretchDrawToCanvas(*src, page.Canvas(), 3, 4, 24, 18, 1.0, rfNone);
  for (int32_t y = 0; y < 18; ++y)
    for (int32_t x = 0; x < 24; ++x) {
      const uint8_t* p = page.ScanLine(y + 4) + 3 * (x + 3);
      ASSERT_EQ((TBGR{p[0], p[1], p[2]}), src->GetPixel24(x / 2, y / 2)) << x << "," << y;
    }
}

TEST(RenderPrint, GammaAndBandsGiveTheSamePictureAtAnyThreshold) {
  auto src = NewBitmap(16, 11, pxBGR24);
  Noise(*src, 28);
  std::vector<std::vector<uint8_t>> pages;
  // 3*48 bytes is three 16-pixel 24-bit rows, and threshold 0 forces single-row bands; all three
  // thresholds must produce identical pages.
  for (int64_t threshold : {int64_t{1} << 40, int64_t{3 * 48}, int64_t{0}}) {
    src->MemoryThreshold = threshold;  // one band, bands of 3 rows, bands of 1 row
    TBitmap page;
    page.SetPixelFormat(pf24bit);
    page.SetSize(20, 20);
    StretchDrawToCanvas(*src, page.Canvas(), 2, 2, 16, 11, 2.2, rfNone);
    std::vector<uint8_t> bytes;
    // 60 bytes is one 20-pixel row of the page.
    for (int32_t y = 0; y < 20; ++y) bytes.insert(bytes.end(), page.ScanLine(y), page.ScanLine(y) + 60);
    pages.push_back(bytes);
    for (int32_t y = 0; y < 11; ++y)
      for (int32_t x = 0; x < 16; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint8_t in = src->Scanline(y)[3 * x + c];
          // Each channel goes through 255*(in/255)^(1/2.2), rounded; for example, 128 gives 186.4,
          // so 186.
          const int want = static_cast<int>(std::nearbyint(std::pow(in / 255.0, 1 / 2.2) * 255.0));
          ASSERT_EQ(page.ScanLine(y + 2)[3 * (x + 2) + c], want) << x << "," << y;
        }
  }
  // The unbanded page is the reference for both banded pages.
  EXPECT_EQ(pages[0], pages[1]);
  EXPECT_EQ(pages[0], pages[2]);
}

TEST(RenderPrint, OtherFormatsPrintAsShown) {
  auto g = NewBitmap(3, 1, pxGray16);
  const uint16_t v[] = {1000, 1500, 2000};
  for (int32_t x = 0; x < 3; ++x) SetGray16(*g, x, 0, v[x]);
  g->GrayMin = 1000;
  g->GrayMax = 2000;
  // The grey range is honoured on the print path with and without a filter, since the drawing
  // stays at the image's own 3×1 size.
  for (TResampleFilter f : {rfNone, rfTriangle}) {
    TBitmap page;
    page.SetPixelFormat(pf24bit);
    page.SetSize(3, 1);
    StretchDrawToCanvas(*g, page.Canvas(), 0, 0, 3, 1, 1.0, f);
    // Offsets 0, 3 and 6 are the blue bytes of the three pixels: 1000 → 0, 1500 → 127, 2000 → 255.
    EXPECT_EQ(page.ScanLine(0)[0], 0);
    EXPECT_EQ(page.ScanLine(0)[3], 127);
    EXPECT_EQ(page.ScanLine(0)[6], 255);
  }
  // 1-bit images print black and white, banded through 1-bit rows.
  auto bw = NewBitmap(9, 5, pxBW1);
  Noise(*bw, 29);
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(9, 5);
  // Gamma 0.5 leaves pure black and white as they are (0 and 1 are fixed points of a power curve),
  // so each blue byte must equal the source's own colour.
  StretchDrawToCanvas(*bw, page.Canvas(), 0, 0, 9, 5, 0.5, rfNone);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(page.ScanLine(y)[3 * x], bw->GetPixelAsRGB(x, y).b) << x << "," << y;
}

// A packed DIB built here byte by byte: header, palette, bottom-up rows.
std::vector<uint8_t> MakeDIB(int32_t w, int32_t h, int bits, const std::vector<std::vector<uint8_t>>& topDownRows,
                             int paletteEntries) {
  // A 40-byte header followed by 4 bytes per palette entry. Every field not written below,
  // compression at offset 16 included, stays zero.
  std::vector<uint8_t> d(40 + 4 * paletteEntries);
  // Stores a 32-bit value low byte first.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(w));
  // The positive height marks rows as stored bottom-up.
  put32(8, static_cast<uint32_t>(h));
  // Planes = 1 in the 16-bit field at 12; the bit count goes in the field at 14.
  d[12] = 1;
  d[14] = static_cast<uint8_t>(bits);
  for (int i = 0; i < paletteEntries; ++i) {
    d[40 + 4 * i] = static_cast<uint8_t>(i * 10);       // blue
    d[40 + 4 * i + 1] = static_cast<uint8_t>(100 + i);  // green
    d[40 + 4 * i + 2] = static_cast<uint8_t>(200 - i);  // red
  }
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits give (72+31)/32*4 = 12, and at 4
  // bits give (12+31)/32*4 = 4.
  const size_t stride = static_cast<size_t>((w * bits + 31) / 32 * 4);
  for (int32_t y = h - 1; y >= 0; --y) {
    // The row is copied so it can be padded with zeros without touching the caller's data; the
    // last row is appended first.
    std::vector<uint8_t> row = topDownRows[static_cast<size_t>(y)];
    row.resize(stride, 0);
    d.insert(d.end(), row.begin(), row.end());
  }
  return d;
}

// Reads the blue, green, red bytes of one pixel from a 24-bit platform bitmap.
TBGR PageAt(TBitmap& page, int x, int y) {
  const uint8_t* p = page.ScanLine(y) + 3 * x;
  return TBGR{p[0], p[1], p[2]};
}

TEST(RenderPrint, PackedDIBsOfEveryDepthDraw) {
  const TBGR white{255, 255, 255};
  struct Case {
    int bits, entries;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<TBGR> want;  // top-down, 3 x 2
  };
  auto pal = [](int i) {
    return TBGR{static_cast<uint8_t>(i * 10), static_cast<uint8_t>(100 + i), static_cast<uint8_t>(200 - i)};
  };
  // 4-bit rows take the high nibble first: {0x12,0x30} gives 1,2,3. 1-bit rows take the top bit
  // first: 0xA0 gives 1,0,1. 32-bit pixels ignore their fourth byte.
  const std::vector<Case> cases = {
      {8, 256, {{0, 1, 2}, {3, 4, 255}}, {pal(0), pal(1), pal(2), pal(3), pal(4), pal(255)}},
      {4, 16, {{0x12, 0x30}, {0xF5, 0x60}}, {pal(1), pal(2), pal(3), pal(15), pal(5), pal(6)}},
      {1, 2, {{0xA0}, {0x40}}, {pal(1), pal(0), pal(1), pal(0), pal(1), pal(0)}},
      {24,
       0,
       {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {9, 8, 7}, {6, 5, 4}, {3, 2, 1}}},
      {32,
       0,
       {{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}, {9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0}},
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {9, 8, 7}, {6, 5, 4}, {3, 2, 1}}},
  };
  for (const Case& c : cases) {
    const auto dib = MakeDIB(3, 2, c.bits, c.rows, c.entries);
    TBitmap page;
    page.SetPixelFormat(pf24bit);
    page.SetSize(10, 10);
    page.Canvas().Brush.Color = clWhite;
    page.Canvas().FillRect(Rect(0, 0, 10, 10));
    // Source columns 1..2, both rows, doubled into (4, 4).
    DrawPackedDIB(page.Canvas(), dib.data(), static_cast<int64_t>(dib.size()), Rect(4, 4, 8, 8), Rect(1, 0, 3, 2));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool inside = x >= 4 && x < 8 && y >= 4 && y < 8;
        // Index 3*row + 1 + column picks from the top-down expectation. Source rows count from the
        // top even though the DIB stores them bottom-up.
        const TBGR want = inside ? c.want[static_cast<size_t>(3 * ((y - 4) / 2) + 1 + (x - 4) / 2)] : white;
        ASSERT_EQ(PageAt(page, x, y), (want)) << c.bits << " bits at " << x << "," << y;
      }
    // Cut short, or claiming a compression: nothing is drawn.
    TBitmap blank;
    blank.SetPixelFormat(pf24bit);
    blank.SetSize(4, 4);
    // One byte short of the full row data must draw nothing onto the black page.
    DrawPackedDIB(blank.Canvas(), dib.data(), static_cast<int64_t>(dib.size()) - 1, Rect(0, 0, 4, 4), Rect(0, 0, 3, 2));
    auto rle = dib;
    // Offset 16 is the compression field; any nonzero value must also draw nothing.
    rle[16] = 1;
    DrawPackedDIB(blank.Canvas(), rle.data(), static_cast<int64_t>(rle.size()), Rect(0, 0, 4, 4), Rect(0, 0, 3, 2));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(PageAt(blank, x, y), (TBGR{}));
  }
}

TEST(RenderPrint, BandsLandAtTheirRows) {
  auto src = NewBitmap(5, 6, pxBGR24, Where::File);
  Noise(*src, 30);
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(8, 8);
  // Source rows 4 and 5 land at page rows 3 and 4, in columns 2..6.
  DrawBitmapBand(page.Canvas(), 2, 3, 2, 5, 4, *src);  // rows 4 and 5
  // The second call starts at page row 0, and source row 5 appears there in columns 2..6.
  DrawBitmapBand(page.Canvas(), 2, 0, 9, 5, 5, *src);  // only row 5 is left
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      TBGR want{};
      // Page row 4 receives row 5 from the first band and page row 0 from the second band; every
      // other page pixel must keep its initial zero.
      if (x >= 2 && x < 7 && (y == 0 || y == 4)) want = src->GetPixel24(x - 2, 5);
      if (x >= 2 && x < 7 && y == 3) want = src->GetPixel24(x - 2, 4);
      ASSERT_EQ(PageAt(page, x, y), want) << x << "," << y;
    }
}

}  // namespace
}  // namespace pixoran
