// JPEG 2000 filter at its limits: a lossless save reads back exactly for
// every size and content (checked by our reader and by opj_decompress),
// hostile small files are refused or stay within the stated work, and a
// decode stops when it is cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "external_tools.h"
#include "load_costs.h"
#include "probe_runner.h"
#include "sanitized.h"
#include "io/formats/jpeg2000/pxj2000.h"
#include "io/formats/jpeg2000/pxj2000_internal.h"
#include "io/pixoranio_params.h"
#include "testsupport.h"

namespace pixoran {
namespace {

using testing::HaveTool;
using testing::ReadPnm;
using testing::RunTool;
using testing::TPnm;
using testing::WriteFileBytes;

struct TLoad {
  TPXBitmap Bitmap;
  TIOParamsVals Params;
  TPXIOResultRec Result;
  bool Aborted = false;
};

void Load(const std::vector<uint8_t>& bytes, TLoad& r) {
  TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  progress.Result = &r.Result;
  ReadJ2000Stream(s, r.Bitmap, r.Params, false, progress);
  r.Aborted = aborting;
}

std::vector<uint8_t> Save(TPXBitmap& b, bool grey, int32_t format, int32_t progression) {
  TIOParamsVals params;
  params.BitsPerSample = 8;
  params.J2000ColorSpace = grey ? 0 : 1;
  params.J2000Rate = 1.0;
  params.J2000ProgressionOrder = static_cast<uint8_t>(progression);
  TMemoryStream out;
  std::atomic<bool> aborting{false};
  TPXIOResultRec result;
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  progress.Result = &result;
  WriteJ2000Stream(out, b, params, format, progress);
  EXPECT_FALSE(aborting) << result.Text;
  return out.Bytes();
}

// The pixel at (x, y) of a picture of the given content, as red, green,
// blue; a grey picture repeats one value.
enum class TContent { Noise, Flat, FewColours, Gradient, Extremes, Adversarial, AdversarialHalf };
constexpr TContent kContents[] = {TContent::Noise,          TContent::Flat,     TContent::FewColours,
                                  TContent::Gradient,       TContent::Extremes, TContent::Adversarial,
                                  TContent::AdversarialHalf};

// Whether the 5/3 wavelet's low-pass filter, iterated over the levels, is
// positive at each offset of one period (2^levels) from a coefficient's
// centre: the picture whose chroma follows these signs drives the low
// band's coefficients to their largest.
std::vector<bool> LowPassSigns(int levels) {
  const double lo[5] = {-1 / 8.0, 1 / 4.0, 3 / 4.0, 1 / 4.0, -1 / 8.0};
  std::vector<double> f = {1};
  for (int k = 0; k < levels; ++k) {
    std::vector<double> g(f.size() + (size_t{4} << k), 0);
    for (size_t i = 0; i < f.size(); ++i)
      for (size_t j = 0; j < 5; ++j) g[i + (j << k)] += f[i] * lo[j];
    f = std::move(g);
  }
  std::vector<bool> signs(size_t{1} << levels);
  for (size_t d = 0; d < signs.size(); ++d) signs[d] = f[f.size() / 2 + d] > 0;
  return signs;
}

void Pixel(TContent content, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t seed, bool grey, uint8_t rgb[3]) {
  uint32_t s = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^ (seed * 83492791u);
  s = s * 1664525u + 1013904223u;
  s ^= s >> 13;
  s *= 0x5bd1e995u;
  s ^= s >> 15;
  switch (content) {
    case TContent::Noise:
      rgb[0] = static_cast<uint8_t>(s);
      rgb[1] = static_cast<uint8_t>(s >> 8);
      rgb[2] = static_cast<uint8_t>(s >> 16);
      break;
    case TContent::Flat:
      rgb[0] = static_cast<uint8_t>(seed * 37);
      rgb[1] = static_cast<uint8_t>(seed * 91);
      rgb[2] = static_cast<uint8_t>(seed * 53);
      break;
    case TContent::FewColours: {
      // Blocks of five colours, as in the picture that first showed the
      // loss: hard edges between far-apart colours.
      static constexpr uint8_t kFive[5][3] = {{255, 0, 255}, {0, 255, 0}, {0, 0, 0}, {255, 255, 255}, {0, 64, 255}};
      const int32_t bw = 1 + static_cast<int32_t>(seed % 7), bh = 1 + static_cast<int32_t>((seed / 7) % 5);
      uint32_t t = static_cast<uint32_t>(x / bw) * 2654435761u ^ static_cast<uint32_t>(y / bh) * 40503u ^ seed;
      t ^= t >> 11;
      std::memcpy(rgb, kFive[(t * 2246822519u >> 16) % 5], 3);
      break;
    }
    case TContent::Gradient:
      rgb[0] = static_cast<uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
      rgb[1] = static_cast<uint8_t>(h > 1 ? y * 255 / (h - 1) : 0);
      rgb[2] = static_cast<uint8_t>((x + y) * 3);
      break;
    case TContent::Extremes: {
      // Magenta against green: the largest chroma swings, on a grid of the
      // wavelet's own period.
      const bool on = (((x >> (seed % 3)) ^ (y >> (seed % 2))) & 1) != 0;
      rgb[0] = rgb[2] = on ? 255 : 0;
      rgb[1] = on ? 0 : 255;
      break;
    }
    case TContent::Adversarial:
    case TContent::AdversarialHalf: {
      // As many levels as the writer takes for the picture; the pattern
      // aligned with the coefficients, or half a period off.
      int levels = 0;
      while (levels < 5 && (std::min(w, h) >> (levels + 1)) > 0) ++levels;
      static const std::vector<bool> kSigns[6] = {LowPassSigns(0), LowPassSigns(1), LowPassSigns(2),
                                                  LowPassSigns(3), LowPassSigns(4), LowPassSigns(5)};
      const std::vector<bool>& signs = kSigns[levels];
      const int32_t period = 1 << levels, shift = content == TContent::AdversarialHalf ? period / 2 : 0;
      const bool on = signs[(x + shift) % period] == signs[(y + shift) % period];
      rgb[0] = rgb[2] = on ? 255 : 0;
      rgb[1] = on ? 0 : 255;
      break;
    }
  }
  if (grey) rgb[1] = rgb[2] = rgb[0];
}

void MakePicture(TPXBitmap& b, TContent content, int32_t w, int32_t h, uint32_t seed, bool grey) {
  ASSERT_TRUE(b.Allocate(w, h, pxBGR24));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      uint8_t rgb[3];
      Pixel(content, x, y, w, h, seed, grey, rgb);
      row[3 * x] = rgb[2];
      row[3 * x + 1] = rgb[1];
      row[3 * x + 2] = rgb[0];
    }
  }
}

// How many of the picture's samples opj_decompress reads otherwise from
// the file; -1 when it cannot read it.
int64_t DifferencesByOpj(const std::vector<uint8_t>& file, int32_t format, TPXBitmap& b, bool grey,
                         const std::string& dir, int n) {
  const std::string in = dir + "/s" + std::to_string(n) + (format == 0 ? ".jp2" : ".j2k");
  const std::string out = dir + "/s" + std::to_string(n) + (grey ? ".pgm" : ".ppm");
  if (!WriteFileBytes(in, file.data(), file.size()) || !RunTool("opj_decompress -i " + in + " -o " + out)) return -1;
  TPnm p;
  if (!ReadPnm(out, p) || p.Width != b.Width() || p.Height != b.Height()) return -1;
  int64_t diff = 0;
  const bool bw = b.PixelFormat() == pxBW1;
  for (int32_t y = 0; y < p.Height; ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < p.Width; ++x) {
      if (bw) {
        diff += (p.At(x, y, 0) != 0) != (((row[x >> 3] >> (7 - (x & 7))) & 1) != 0);
        continue;
      }
      for (int32_t c = 0; c < p.Channels; ++c) diff += p.At(x, y, c) != row[3 * x + 2 - c];
    }
  }
  return diff;
}

// ---------------------------------------------------------------- lossless

// The code stream the fuzzer found: an 11 x 43 picture of five colours whose
// lossless save, with four resolutions and the codec's default guard bits,
// read back with 943 of its 1,419 bytes changed.
constexpr uint8_t kFiveColours[] = {
    0xff, 0x4f, 0xff, 0x51, 0x00, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xb8, 0x0c, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x03, 0x01, 0x07, 0x01, 0x07, 0x02, 0x02, 0x07, 0x02, 0x02, 0xff, 0x52, 0x00, 0x0c, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x01, 0x04, 0x04, 0x00, 0x01, 0xff, 0x5c, 0x00, 0x07, 0x40, 0x40, 0x48, 0x48, 0x50, 0xff, 0x64,
    0x00, 0x25, 0x00, 0x01, 0xb8, 0x8d, 0x65, 0x61, 0x74, 0x65, 0x64, 0x20, 0x62, 0x79, 0x20, 0x4f, 0x70, 0x65, 0x6e,
    0x4a, 0x50, 0x45, 0x47, 0x20, 0x76, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x20, 0x32, 0x2e, 0x35, 0x2e, 0x30, 0xff,
    0x90, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x96, 0x00, 0x01, 0xff, 0x93, 0xdf, 0x80, 0xd8, 0x02, 0xc7, 0x2f,
    0x1d, 0xfa, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x07, 0x01, 0x01, 0x07, 0x02,
    0xfe, 0xf8, 0xfd, 0xfd, 0x00, 0xff, 0xf4, 0x09, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x03, 0x07, 0x01, 0x01, 0x07, 0x02, 0x02, 0x07, 0x02, 0x02, 0xff, 0x52, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x04, 0x04, 0x00, 0x01, 0xff, 0x5c, 0x00, 0x07, 0x40, 0x40, 0x48, 0x48, 0x50, 0xff, 0x07, 0x64, 0x8a,
    0x01, 0xc7, 0xda, 0x0f, 0x3f, 0x00, 0x78, 0xfc, 0x01, 0x00, 0x0d, 0x9d, 0x31, 0xea, 0x1a, 0xd4, 0xdf, 0x03, 0x9b,
    0x79, 0xf9, 0xa5, 0x67, 0x7f, 0x0b, 0xac, 0xbe, 0x53, 0xc7, 0xda, 0x0d, 0xc1, 0xff, 0x86, 0x05, 0x82, 0x00, 0xee,
    0x63, 0xc1, 0x79, 0x04, 0xef, 0x05, 0x0d, 0x41, 0xdc, 0x0f, 0x4d, 0x60, 0x0f, 0x95, 0xc7, 0x65, 0xff, 0xd9};

TEST(J2000Lossless, FoundFiveColourPictureSavesExactly) {
  TLoad src;
  Load({std::begin(kFiveColours), std::end(kFiveColours)}, src);
  ASSERT_FALSE(src.Aborted) << src.Result.Text;
  ASSERT_EQ(src.Bitmap.Width(), 11);
  ASSERT_EQ(src.Bitmap.Height(), 43);
  const bool opj = HaveTool("opj_decompress");
  const std::string dir = testing::MakeTempDir("j2klossless");
  for (int32_t format : {0, 1})
    for (int32_t progression : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "format " << format << " progression " << progression);
      const std::vector<uint8_t> file = Save(src.Bitmap, false, format, progression);
      TLoad back;
      Load(file, back);
      ASSERT_FALSE(back.Aborted) << back.Result.Text;
      EXPECT_EQ(testing::BitmapContent(back.Bitmap), testing::BitmapContent(src.Bitmap));
      if (opj) {
        EXPECT_EQ(DifferencesByOpj(file, format, src.Bitmap, false, dir, format * 2 + progression), 0);
      }
    }
}

// Every size from 1 to a few hundred a side, odd and even, square, narrow
// and wide, each content in grey and colour, as JP2 and as a code stream:
// the save at rate 1 reads back byte for byte. opj_decompress reads every
// seventh file too, so a fault shared by our reader and writer would show.
TEST(J2000Lossless, SweepOfSizesAndContentsReadsBackExactly) {
  constexpr int32_t kSides[] = {1,  2,  3,  4,  5,  7,  8,   9,   11,  13,  16,  17, 31,
                                32, 33, 43, 63, 64, 65, 100, 127, 129, 200, 257, 301};
  constexpr int32_t kCount = static_cast<int32_t>(std::size(kSides));
  const bool opj = HaveTool("opj_decompress");
  const std::string dir = testing::MakeTempDir("j2ksweep");
  int n = 0, checkedByOpj = 0;
  for (int32_t i = 0; i < kCount; ++i)
    for (int32_t step : {0, 3, 11}) {
      const int32_t w = kSides[i], h = kSides[(i + step) % kCount];
      if (int64_t{w} * h > 40000 && step != 0) continue;  // the big ones square only: time goes to variety
      for (TContent content : kContents)
        for (bool grey : {false, true}) {
          const int32_t format = n & 1;
          const uint32_t seed = static_cast<uint32_t>(n);
          ++n;
          SCOPED_TRACE(::testing::Message() << w << " x " << h << " content " << static_cast<int>(content)
                                            << (grey ? " grey" : " colour") << " format " << format);
          TPXBitmap b;
          MakePicture(b, content, w, h, seed, grey);
          const std::vector<uint8_t> file = Save(b, grey, format, (n >> 1) & 1);
          TLoad back;
          Load(file, back);
          ASSERT_FALSE(back.Aborted) << back.Result.Text;
          ASSERT_EQ(testing::BitmapContent(back.Bitmap), testing::BitmapContent(b));
          if (opj && n % 7 == 0) {
            ASSERT_EQ(DifferencesByOpj(file, format, b, grey, dir, n), 0);
            ++checkedByOpj;
          }
        }
    }
  EXPECT_GT(n, 600);
  if (opj) {
    EXPECT_GT(checkedByOpj, 80);
  }
}

// 1-bit pictures (their coefficients carry the lifting's rounding at one
// bit of precision) read back exactly too.
TEST(J2000Lossless, BilevelSweepReadsBackExactly) {
  int n = 0;
  for (int32_t w : {1, 2, 3, 7, 8, 9, 15, 16, 17, 33, 64, 100, 129})
    for (int32_t h : {1, 2, 5, 8, 13, 32, 47, 130}) {
      SCOPED_TRACE(::testing::Message() << w << " x " << h);
      TPXBitmap b;
      ASSERT_TRUE(b.Allocate(w, h, pxBW1));
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.Scanline(y);
        for (int32_t x = 0; x < w; ++x) {
          uint8_t rgb[3];
          Pixel(n % 2 ? TContent::Noise : TContent::Extremes, x, y, w, h, static_cast<uint32_t>(n), true, rgb);
          if (rgb[0] & 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        }
      }
      const std::vector<uint8_t> file = Save(b, true, n & 1, 0);
      ++n;
      TLoad back;
      Load(file, back);
      ASSERT_FALSE(back.Aborted) << back.Result.Text;
      ASSERT_EQ(back.Bitmap.PixelFormat(), pxBW1);
      for (int32_t y = 0; y < h; ++y) {
        const std::vector<uint8_t> want(b.Scanline(y), b.Scanline(y) + (w + 7) / 8);
        const uint8_t* got = back.Bitmap.Scanline(y);
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ((got[x >> 3] >> (7 - (x & 7))) & 1, (want[x >> 3] >> (7 - (x & 7))) & 1) << x << "," << y;
      }
    }
}

// Pictures saved at fewer bits a sample (noise: the most a sample can cost)
// are written, and read back as the writer's Trunc(v / 255 x maxval)
// brought to 8 bits again.
TEST(J2000Lossless, FewerBitsASampleNoiseIsWritten) {
  for (int32_t bits = 1; bits <= 7; ++bits)
    for (bool grey : {false, true}) {
      SCOPED_TRACE(::testing::Message() << bits << " bits" << (grey ? " grey" : " colour"));
      TPXBitmap b;
      MakePicture(b, TContent::Noise, 157, 93, static_cast<uint32_t>(bits), grey);
      TIOParamsVals params;
      params.BitsPerSample = bits;
      params.J2000ColorSpace = grey ? 0 : 1;
      TMemoryStream out;
      std::atomic<bool> aborting{false};
      TPXIOResultRec result;
      TPXProgressRec progress;
      progress.Aborting = &aborting;
      progress.Result = &result;
      WriteJ2000Stream(out, b, params, bits & 1, progress);
      ASSERT_FALSE(aborting) << result.Text;
      TLoad back;
      Load(out.Bytes(), back);
      ASSERT_FALSE(back.Aborted) << back.Result.Text;
      const int32_t maxval = (1 << bits) - 1;
      for (int32_t y = 0; y < b.Height(); ++y) {
        const std::vector<uint8_t> want(b.Scanline(y), b.Scanline(y) + 3 * b.Width());
        const uint8_t* got = back.Bitmap.Scanline(y);
        for (int32_t x = 0; x < b.Width(); ++x) {
          if (bits == 1 && grey) {
            ASSERT_EQ((got[x >> 3] >> (7 - (x & 7))) & 1, want[3 * x] * maxval / 255) << x << "," << y;
            continue;
          }
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(got[3 * x + c], want[3 * x + c] * maxval / 255 * 255 / maxval) << x << "," << y << "," << c;
        }
      }
    }
}

// ---------------------------------------------------------------- hostile shapes

// A code stream of one flat mid grey picture, written out by its markers:
// every coefficient is 0, so every packet is empty (one byte) and the
// picture's size costs no data. The shapes below vary what the codec
// sets up for it.
struct TShape {
  uint32_t Width = 64, Height = 64, TileW = 0, TileH = 0;  // tile 0: the picture
  uint16_t Components = 1;
  uint8_t Levels = 5;
  uint8_t BlockExp = 6;       // code blocks 2^BlockExp square
  uint8_t PrecinctExp = 0;    // 0: the codec's largest
  uint32_t CommentBytes = 0;  // COM segments in the main header
  uint32_t WrittenTiles = 0;  // tile-parts present: 0, all
  bool ColourTransform = false;
};

struct TBytes {
  std::vector<uint8_t> b;
  void U8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) { U8(v >> 8), U8(v); }
  void U32(uint32_t v) { U16(v >> 16), U16(v); }
  void Add(const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); }
};

std::vector<uint8_t> CodeStream(const TShape& s) {
  const uint32_t tw = s.TileW ? s.TileW : s.Width, th = s.TileH ? s.TileH : s.Height;
  TBytes o;
  o.U16(0xFF4F);
  o.U16(0xFF51);  // SIZ
  o.U16(38 + 3 * s.Components);
  o.U16(0);
  o.U32(s.Width), o.U32(s.Height), o.U32(0), o.U32(0), o.U32(tw), o.U32(th), o.U32(0), o.U32(0);
  o.U16(s.Components);
  for (int c = 0; c < s.Components; ++c) o.U8(7), o.U8(1), o.U8(1);
  o.U16(0xFF52);  // COD
  o.U16(12 + (s.PrecinctExp ? s.Levels + 1 : 0));
  o.U8(s.PrecinctExp ? 1 : 0);
  o.U8(0), o.U16(1), o.U8(s.ColourTransform ? 1 : 0);
  o.U8(s.Levels), o.U8(s.BlockExp - 2u), o.U8(s.BlockExp - 2u), o.U8(0), o.U8(1);
  for (int r = 0; s.PrecinctExp && r <= s.Levels; ++r) o.U8(s.PrecinctExp * 0x11u);
  o.U16(0xFF5C);  // QCD: reversible, 2 guard bits
  o.U16(3 + 3 * s.Levels + 1);
  o.U8(0x40);
  o.U8(8 << 3);
  for (int l = 0; l < s.Levels; ++l) o.U8(9 << 3), o.U8(9 << 3), o.U8(10 << 3);
  for (uint32_t left = s.CommentBytes; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, 65000);
    o.U16(0xFF64), o.U16(n + 4), o.U16(1);
    for (uint32_t i = 0; i < n; ++i) o.U8('c');
    left -= n;
  }
  // Empty packets: one per resolution, precinct and component. With
  // precincts of 2^p, resolution r of a tile has ceil(side_r / 2^p)
  // across and down.
  const uint32_t across = (s.Width + tw - 1) / tw, down = (s.Height + th - 1) / th;
  const uint32_t written = s.WrittenTiles ? std::min(s.WrittenTiles, across * down) : across * down;
  for (uint32_t t = 0; t < written; ++t) {
    const uint32_t x0 = (t % across) * tw, y0 = (t / across) * th;
    const uint32_t x1 = std::min(s.Width, x0 + tw), y1 = std::min(s.Height, y0 + th);
    uint64_t packets = 0;
    for (int r = 0; r <= s.Levels; ++r) {
      const int shift = s.Levels - r;
      auto side = [&](uint32_t a0, uint32_t a1) {
        const uint64_t lo = (uint64_t{a0} + (uint64_t{1} << shift) - 1) >> shift;
        const uint64_t hi = (uint64_t{a1} + (uint64_t{1} << shift) - 1) >> shift;
        if (!s.PrecinctExp || hi == lo) return uint64_t{hi > lo ? 1u : 0u};
        const int p = s.PrecinctExp;
        return ((hi + (uint64_t{1} << p) - 1) >> p) - (lo >> p);
      };
      packets += side(x0, x1) * side(y0, y1);
    }
    packets *= s.Components;
    o.U16(0xFF90), o.U16(10), o.U16(t), o.U32(static_cast<uint32_t>(14 + packets)), o.U8(0), o.U8(1);
    o.U16(0xFF93);
    o.b.insert(o.b.end(), packets, 0);
  }
  o.U16(0xFFD9);
  return o.b;
}

std::vector<uint8_t> Box(const char* type, const std::vector<uint8_t>& content) {
  TBytes o;
  o.U32(static_cast<uint32_t>(content.size() + 8));
  for (int i = 0; i < 4; ++i) o.U8(static_cast<uint8_t>(type[i]));
  o.Add(content);
  return o.b;
}

// A JP2 file around a code stream (one component, grey), with boxes before
// the header, between the header and the code stream, and after it.
std::vector<uint8_t> Jp2(const std::vector<uint8_t>& codeStream, uint32_t w, uint32_t h, uint32_t before,
                         uint32_t between, uint32_t after, uint32_t smallBoxes = 0) {
  TBytes o;
  o.Add({0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A});
  o.Add(Box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}));
  if (before) o.Add(Box("xml ", std::vector<uint8_t>(before, ' ')));
  for (uint32_t i = 0; i < smallBoxes; ++i) o.Add(Box("free", {}));
  TBytes ihdr;
  ihdr.U32(h), ihdr.U32(w), ihdr.U16(1), ihdr.U8(7), ihdr.U8(7), ihdr.U8(0), ihdr.U8(0);
  TBytes colr;
  colr.U8(1), colr.U8(0), colr.U8(0), colr.U32(17);  // greyscale
  o.Add(Box("jp2h", [&] {
    TBytes h2;
    h2.Add(Box("ihdr", ihdr.b));
    h2.Add(Box("colr", colr.b));
    return h2.b;
  }()));
  if (between) o.Add(Box("free", std::vector<uint8_t>(between, 0)));
  o.Add(Box("jp2c", codeStream));
  if (after) o.Add(Box("free", std::vector<uint8_t>(after, 0)));
  return o.b;
}

// Found by the fuzzer: a tile height of 2^32 - 1, which the codec divides
// as -1, giving 31,491 tiles (180 MB of records) for 132 bytes.
constexpr uint8_t kTileHeightMinusOne[] = {
    0xff, 0x4f, 0xff, 0x51, 0x00, 0x2f, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x84, 0xff, 0xff, 0x40, 0x40,
    0x48, 0x48, 0x50, 0xff, 0x76, 0x65, 0x72, 0x73, 0x7e, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x02, 0x01, 0x07, 0x0a, 0x07, 0x07, 0x02, 0xff, 0x52, 0x00, 0x0c, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x01, 0x04, 0x04, 0x00, 0x01, 0xff, 0x5c, 0x00, 0x07, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x40, 0x40, 0x48, 0x48, 0x50, 0xff, 0x76, 0x65, 0x72, 0x73, 0x7e, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0x30, 0xff, 0x90, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x96, 0x00, 0x01};

// Every shape, a file of at most 1 MB, is refused before the codec sets it up
// (too large for its data), or loads a real picture. In the load probe (a
// process of its own held to 256 MB of data, at the probe's fixed budget)
// nothing asks for memory past that limit; in this process, at the
// library's default budget, the outcome is the same. Processor times are
// printed, not judged: the bound they follow is the work the module counts.
TEST(SmallFileClaims, Jpeg2000Shapes) {
  struct TRow {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    TPXIOResult kind;       // iorOk: loads
    int32_t width, height;  // what loads
    // A real picture within the constant whose decoding needs more than the
    // probe's 256 MB: run there only, where the failed allocation is told.
    bool probeOnly = false;
  };
  auto cs = [](TShape s) { return [s] { return CodeStream(s); }; };
  auto jp2 = [](TShape s, uint32_t before, uint32_t between, uint32_t after, uint32_t small = 0) {
    return [=] { return Jp2(CodeStream(s), s.Width, s.Height, before, between, after, small); };
  };
  TShape big;  // the claim: 32768 x 32768, one component, no data
  big.Width = big.Height = 32768;
  TShape tall;  // 203 x 2,097,304 in 13,799 tiles of 203 x 152
  tall.Width = 203, tall.Height = 2097304, tall.TileW = 203, tall.TileH = 152, tall.Levels = 2, tall.WrittenTiles = 8;
  TShape many = big;  // repeated tiles: 1024 of 1024 x 1024, 64 of them there
  many.TileW = many.TileH = 1024, many.WrittenTiles = 64;
  TShape allTiles = many;  // all 1024 there: 4 GB of samples for 6 KB of packets
  allTiles.WrittenTiles = 0;
  TShape comps;  // 16,384 components of 256 x 128
  comps.Width = 256, comps.Height = 128, comps.Components = 16384, comps.Levels = 0;
  TShape compsMct = comps;
  compsMct.ColourTransform = true;
  TShape tiny;  // 4 x 4 code blocks over 4096 x 4096
  tiny.Width = tiny.Height = 4096, tiny.BlockExp = 2;
  TShape precincts;  // precincts of 2 x 2: code blocks of 1 sample, each packet paid for
  precincts.Width = precincts.Height = 512, precincts.PrecinctExp = 1, precincts.Levels = 3;
  TShape levels;  // 32 levels over 8192 x 8192
  levels.Width = levels.Height = 8192, levels.Levels = 32;
  TShape comments = big;  // 900 KB of comments paying for nothing
  comments.CommentBytes = 900000;
  TShape small;  // a real picture the same files carry
  small.Width = 300, small.Height = 200;
  TShape wide;  // 8192 x 8, 16 x 4096: flat and narrow, loaded
  wide.Width = 8192, wide.Height = 8, wide.Levels = 3;
  TShape narrow;
  narrow.Width = 16, narrow.Height = 4096, narrow.Levels = 4;
  TShape grey4k;  // a flat 4096 x 4096 picture, within the work any file may take
  grey4k.Width = grey4k.Height = 4096;
  const TRow rows[] = {
      {"one component 32768^2", cs(big), iorTooLarge, 0, 0},
      {"xml box first, 13,799 tiles", jp2(tall, 5000, 0, 0), iorTooLarge, 0, 0},
      {"900 KB box before", jp2(big, 900000, 0, 0), iorTooLarge, 0, 0},
      {"900 KB box between", jp2(big, 0, 900000, 0), iorTooLarge, 0, 0},
      {"900 KB box after", jp2(big, 0, 0, 900000), iorTooLarge, 0, 0},
      {"900 KB of comments", cs(comments), iorTooLarge, 0, 0},
      {"1024 tiles, 64 there", cs(many), iorTooLarge, 0, 0},
      {"tile height 2^32 - 1",
       [] { return std::vector<uint8_t>(std::begin(kTileHeightMinusOne), std::end(kTileHeightMinusOne)); }, iorTooLarge,
       0, 0},
      {"1024 tiles, all there", cs(allTiles), iorNoMemory, 0, 0, true},
      {"4x4 code blocks", cs(tiny), iorTooLarge, 0, 0},
      {"2x2 precincts", cs(precincts), iorOk, 512, 512},
      {"32 levels", cs(levels), iorTooLarge, 0, 0},
      {"16384 components", cs(comps), iorOk, 256, 128},
      {"16384 components, transform", cs(compsMct), iorTooLarge, 0, 0},
      {"late: 900 KB box before", jp2(small, 900000, 0, 0), iorOk, 300, 200},
      {"late: 100,000 boxes before", jp2(small, 0, 0, 0, 100000), iorOk, 300, 200},
      {"trailing 900 KB", jp2(small, 0, 0, 900000), iorOk, 300, 200},
      {"wide and short", cs(wide), iorOk, 8192, 8},
      {"narrow and tall", cs(narrow), iorOk, 16, 4096},
      {"flat 4096^2", cs(grey4k), iorOk, 4096, 4096},
  };
  const std::string dir = testing::MakeTempDir("j2kshapes");
  int n = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A sanitized probe sets no data limit: the codec would take its 4 GB.
    if (row.probeOnly && kSanitized) continue;
    const std::vector<uint8_t> file = row.make();
    ASSERT_LE(file.size(), size_t{1} << 20);
    // In this process, at the default budget.
    if (!row.probeOnly) {
      TLoad here;
      Load(file, here);
      EXPECT_EQ(here.Result.Kind, row.kind) << here.Result.Text;
      EXPECT_EQ(here.Aborted, row.kind != iorOk);
      EXPECT_EQ(here.Bitmap.Width(), row.width);
      EXPECT_EQ(here.Bitmap.Height(), row.height);
      if (row.kind == iorTooLarge) {
        EXPECT_NE(here.Result.Text.find(" bytes"), std::string::npos) << here.Result.Text;
      }
    }
    // In the probe: within 256 MB of data (a generous processor limit only
    // ends a run that hangs).
    const std::string path = dir + "/shape" + std::to_string(n++) + (file[0] == 0 ? ".jp2" : ".j2k");
    ASSERT_TRUE(WriteFileBytes(path, file.data(), file.size()));
    const testing::TProbeRun run = testing::RunLoadProbe("256 60 " + testing::ShellQuote(path));
    const int64_t coded = testing::cost::Jpeg2000CodedBytes(file);
    std::printf("%-32s %7zu bytes %6lld coded %6ld ms %8ld KB  result=%ld %ldx%ld\n", row.name, file.size(),
                static_cast<long long>(coded), run.Value("cpu_ms"), run.Value("peak_kb"), run.Value("result"),
                run.Value("width"), run.Value("height"));
    ASSERT_TRUE(run.Exited && run.Status == 0) << run.Output;
    EXPECT_EQ(run.Value("allocfail") > 0, row.probeOnly) << run.Output;
    EXPECT_EQ(run.Value("result"), row.kind) << run.Output;
    EXPECT_EQ(run.Value("width"), row.width) << run.Output;
    EXPECT_EQ(run.Value("height"), row.height) << run.Output;
    if (run.Value("sanitized") != 1 && !row.probeOnly) {
      EXPECT_LT(run.Value("peak_kb"), 256 * 1024) << run.Output;
      // A picture that loads: within the work its coded bytes pay for.
      if (row.kind == iorOk) {
        const double cost = testing::cost::Jpeg2000(coded);
        EXPECT_LT(run.Value("peak_kb"), testing::cost::kProbeBaseKB + static_cast<long>(cost / 1024)) << run.Output;
      }
    }
  }
}

// ---------------------------------------------------------------- cancel

// A stream that sets the caller's Aborting once one of the codec's reads
// (1 KB or more; the reader's own look at the headers asks less) reaches a
// position, and remembers whether anything was read after that.
class TCancellingStream : public TReadOnlyMemoryStream {
 public:
  TCancellingStream(const std::vector<uint8_t>& bytes, int64_t at, std::atomic<bool>& aborting)
      : TReadOnlyMemoryStream(bytes.data(), static_cast<int64_t>(bytes.size())), at_(at), aborting_(aborting) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t start = Position();
    if (aborting_) readAfter_ = true;
    const int64_t got = TReadOnlyMemoryStream::Read(buffer, count);
    if (count >= 1024 && start + got > at_) aborting_ = true;
    return got;
  }
  bool ReadAfterCancel() const { return readAfter_; }

 private:
  int64_t at_;
  std::atomic<bool>& aborting_;
  bool readAfter_ = false;
};

// A cancel that comes while the codec reads ends the decode: a picture of
// many tiles (each 16 KB of packets) reads no data after it, and neither
// shape converts a row or touches the bitmap.
TEST(J2000Cancel, CancelDuringTheDecodeStopsIt) {
  TShape tiled;
  tiled.Width = 1024, tiled.Height = 1024, tiled.TileW = tiled.TileH = 256, tiled.Levels = 1, tiled.PrecinctExp = 2;
  TShape whole;
  whole.Width = 1024, whole.Height = 1024;
  for (const TShape& shape : {tiled, whole}) {
    SCOPED_TRACE(shape.TileW ? "tiles" : "one tile");
    const std::vector<uint8_t> file = CodeStream(shape);
    // The cancel comes once the first tile-part's data is read.
    int64_t firstData = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
      if (file[i] == 0xFF && file[i + 1] == 0x93) {
        firstData = static_cast<int64_t>(i) + 2;
        break;
      }
    ASSERT_GT(firstData, 0);
    std::atomic<bool> aborting{false};
    TCancellingStream stream(file, firstData, aborting);
    TPXBitmap bitmap;
    TIOParamsVals params;
    TPXIOResultRec result;
    int calls = 0;
    TPXProgressRec progress;
    progress.Aborting = &aborting;
    progress.Result = &result;
    progress.OnProgress = [&](TObject*, int) { ++calls; };
    ReadJ2000Stream(stream, bitmap, params, false, progress);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.PixelFormat(), pxNone);
    if (shape.TileW) {
      EXPECT_FALSE(stream.ReadAfterCancel());
    }
    // The same file without a cancel loads whole.
    TLoad control;
    Load(file, control);
    EXPECT_FALSE(control.Aborted) << control.Result.Text;
    EXPECT_EQ(control.Bitmap.Height(), static_cast<int32_t>(shape.Height));
  }
}

// A cancel from the progress handler (the first row) stops the load there:
// no later row is reported.
TEST(J2000Cancel, CancelFromTheProgressHandlerStopsAtOnce) {
  TShape shape;
  shape.Width = 4096, shape.Height = 8192;  // bands of 4096 rows
  const std::vector<uint8_t> file = CodeStream(shape);
  TReadOnlyMemoryStream stream(file.data(), static_cast<int64_t>(file.size()));
  std::atomic<bool> aborting{false};
  TPXBitmap bitmap;
  TIOParamsVals params;
  TPXIOResultRec result;
  int calls = 0;
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  progress.Result = &result;
  progress.OnProgress = [&](TObject*, int) {
    ++calls;
    aborting = true;
  };
  ReadJ2000Stream(stream, bitmap, params, false, progress);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(calls, 1);
}

// A cancel waits for the band being decoded: a band holds at most 16 Mi
// samples and, at the picture's density of coded data, at most 2 MiB of
// it, so a dense lossless picture (about a byte a sample) is decoded in many
// bands where a photograph takes few. Bands are whole multiples of 64 rows,
// the largest within both bounds (64 where even that passes them).
TEST(J2000Cancel, BandsHoldBoundedSamplesAndCodedData) {
  struct TCase {
    const char* name;
    int64_t width, height;
    int32_t comps;
    int64_t dataBytes;
  };
  const TCase cases[] = {
      {"4096 x 4096 grey noise, lossless (opj_compress: 18.2 MB)", 4096, 4096, 1, 18231511},
      {"4000 x 3000 colour clouds, lossless (1.76 MB)", 4000, 3000, 3, 1756845},
      {"6000 x 4000 colour photograph at rate 20", 6000, 4000, 3, 3600000},
      {"20000 x 20000 colour, dense", 20000, 20000, 3, int64_t{1200} << 20},
      {"100000 x 300 grey, dense: one band of 64 rows passes both bounds", 100000, 300, 1, 30000000},
      {"100 x 100 grey", 100, 100, 1, 5000},
      {"no coded data", 5000, 5000, 1, 0},
  };
  constexpr double kMaxSamples = 16.0 * 1024 * 1024, kMaxBytes = 2.0 * 1024 * 1024;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t rows = J2000BandRows(c.width, c.height, c.comps, c.dataBytes);
    EXPECT_GE(rows, 64);
    EXPECT_EQ(rows % 64, 0);
    const double rowSamples = static_cast<double>(c.width) * c.comps;
    const double rowBytes = static_cast<double>(c.dataBytes) / static_cast<double>(c.height);
    auto fits = [&](int64_t n) { return n * rowSamples <= kMaxSamples && n * rowBytes <= kMaxBytes; };
    if (rows > 64) {
      EXPECT_TRUE(fits(rows));
    }
    EXPECT_FALSE(fits(rows + 64));
  }
  // The dense 4096-square picture: about ten bands, where it was one.
  const int64_t dense = J2000BandRows(4096, 4096, 1, 18231511);
  EXPECT_GE((4096 + dense - 1) / dense, 9);
}

}  // namespace
}  // namespace pixoran
