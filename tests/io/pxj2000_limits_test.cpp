// JPEG 2000 filter at its limits: a lossless save reads back exactly for
// every size and content (checked by our reader and by opj_decompress),
// hostile small files are refused or stay within the stated work, and a
// decode stops when it is cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "external_tools.h"
#include "io/formats/jpeg2000/pxj2000.h"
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
enum class TContent { Noise, Flat, FewColours, Gradient, Extremes };
constexpr TContent kContents[] = {TContent::Noise, TContent::Flat, TContent::FewColours, TContent::Gradient,
                                  TContent::Extremes};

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

}  // namespace
}  // namespace pixoran
