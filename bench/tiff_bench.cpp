// TIFF decoding through the I/O component (LoadFromFile, a new component each
// run) against libtiff reading the same files in the same binary
// (TIFFReadEncodedStrip into a new buffer each run), each checked against
// the other's pixels: a 24-megapixel photograph-like RGB image uncompressed, LZW with
// horizontal differencing and Deflate (strips of libtiff's default size, and
// uncompressed, LZW and Deflate in one strip of all rows), and an A4 300-dpi
// Group 4 page. The
// files are written by libtiff. Pairs share names (Pixoran/..., Libtiff/...).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/kopxutils_bitmap.h"
#include "io/pixoranio.h"

namespace {

using namespace pixoran;

constexpr int32_t kWidth = 6000, kHeight = 4000;
constexpr int32_t kPageWidth = 2480, kPageHeight = 3508;  // A4 at 300 dpi

std::string Folder() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path().string() + "/pixoran-tiff-bench";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// The RGB test image as libtiff writes it (red, green, blue bytes); rows
// per strip 0: libtiff's default.
std::string WriteRGB(const char* name, uint16_t compression, uint16_t predictor, uint32_t rowsPerStrip = 0) {
  const std::string path = Folder() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  auto photo = bench::MakePhotoLike(kWidth, kHeight);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip > 0 ? rowsPerStrip : TIFFDefaultStripSize(t, 0));
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
  for (int32_t y = 0; y < kHeight; ++y) {
    const uint8_t* s = photo->Scanline(y);
    for (int32_t x = 0; x < kWidth; ++x)
      row[x * 3] = s[x * 3 + 2], row[x * 3 + 1] = s[x * 3 + 1], row[x * 3 + 2] = s[x * 3];
    TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
  }
  TIFFClose(t);
  return path;
}

// A text-like page: lines of "words" of small black blocks.
std::string WriteG4() {
  const std::string path = Folder() + "/page_g4.tif";
  if (std::filesystem::exists(path)) return path;
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kPageWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kPageHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kPageHeight);
  std::vector<uint8_t> row((kPageWidth + 7) / 8);
  uint32_t s = 777;
  std::vector<uint32_t> glyphs(4096);
  for (auto& g : glyphs) g = (s = s * 1664525u + 1013904223u) >> 8;
  for (int32_t y = 0; y < kPageHeight; ++y) {
    std::fill(row.begin(), row.end(), 0);
    const int32_t line = y / 50, inLine = y % 50;
    if (y > 200 && y < kPageHeight - 200 && inLine < 30)
      for (int32_t x = 200; x < kPageWidth - 200; ++x) {
        const int32_t cell = x / 22;
        const uint32_t g = glyphs[(cell * 31 + line * 7) & 4095];
        if ((g & 7) == 0) continue;  // a space
        const int32_t gx = (x % 22) * 4 / 22, gy = inLine * 6 / 30;
        if ((g >> (gx + gy * 4)) & 1 && x % 22 < 18) row[x >> 3] |= 0x80 >> (x & 7);  // minimum-is-white: 1 is black
      }
    TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
  }
  TIFFClose(t);
  return path;
}

// libtiff's reading of a file: its strips one after another in a new
// buffer (not cleared: the strips fill it), as a load makes a new image.
struct TLibtiffImage {
  int32_t Width = 0, Height = 0, Samples = 0, Bits = 0;
  std::unique_ptr<uint8_t[]> Pixels;
};

bool LibtiffRead(const std::string& path, TLibtiffImage& out) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  uint32_t w = 0, h = 0;
  uint16_t samples = 1, bits = 1;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  const tmsize_t strip = TIFFStripSize(t);
  const uint32_t strips = TIFFNumberOfStrips(t);
  out.Width = static_cast<int32_t>(w), out.Height = static_cast<int32_t>(h);
  out.Samples = samples, out.Bits = bits;
  out.Pixels.reset(new uint8_t[static_cast<size_t>(strip) * strips]);
  bool ok = true;
  for (uint32_t i = 0; i < strips && ok; ++i)
    ok = TIFFReadEncodedStrip(t, i, out.Pixels.get() + static_cast<size_t>(strip) * i, strip) >= 0;
  TIFFClose(t);
  return ok;
}

// Both sides' pixels agree: ours blue-green-red where the file (and
// libtiff) gives red-green-blue; bilevel rows of 1 = white where the
// minimum-is-white file's (and libtiff's) are 1 = black.
bool SameAsLibtiff(benchmark::State& state, TPXBitmap& ours, const TLibtiffImage& theirs) {
  const bool rgb = theirs.Samples == 3 && theirs.Bits == 8 && ours.PixelFormat() == pxBGR24;
  const bool bilevel = theirs.Samples == 1 && theirs.Bits == 1 && ours.PixelFormat() == pxBW1;
  if (ours.Width() != theirs.Width || ours.Height() != theirs.Height || (!rgb && !bilevel)) {
    state.SkipWithError("not libtiff's size or format");
    return false;
  }
  const size_t rowBytes = rgb ? size_t{3} * theirs.Width : (theirs.Width + 7) / 8;
  for (int32_t y = 0; y < theirs.Height; ++y) {
    const uint8_t* a = ours.Scanline(y);
    const uint8_t* b = theirs.Pixels.get() + rowBytes * y;
    bool same = true;
    if (rgb)
      for (size_t i = 0; i < rowBytes && same; i += 3)
        same = a[i] == b[i + 2] && a[i + 1] == b[i + 1] && a[i + 2] == b[i];
    else
      for (size_t i = 0; i < rowBytes && same; ++i) same = a[i] == static_cast<uint8_t>(~b[i]);
    if (!same) {
      state.SkipWithError("the two sides' pixels differ");
      return false;
    }
  }
  return true;
}

const TLibtiffImage& Expected(const std::string& path) {
  static std::vector<std::pair<std::string, std::unique_ptr<TLibtiffImage>>> done;
  for (auto& [p, img] : done)
    if (p == path) return *img;
  auto img = std::make_unique<TLibtiffImage>();
  if (!LibtiffRead(path, *img)) img->Pixels.reset();
  done.emplace_back(path, std::move(img));
  return *done.back().second;
}

// A new component each run, as a program loading a file gets; the last
// run's pixels are checked against libtiff's.
void PixoranDecode(benchmark::State& state, const std::string& path) {
  const auto io = bench::TimeFreshLoads<TPixoranIO>(state, [&](TPixoranIO& c) {
    c.LoadFromFile(path);
    return true;
  });
  if (io) SameAsLibtiff(state, *io->PXBitmap(), Expected(path));
}

void LibtiffDecode(benchmark::State& state, const std::string& path) {
  TLibtiffImage last;
  for (auto _ : state) {
    TLibtiffImage image;
    if (!LibtiffRead(path, image)) {
      state.SkipWithError("libtiff could not read the file");
      break;
    }
    benchmark::DoNotOptimize(image.Pixels.get());
    last = std::move(image);
  }
  // The last run gave the pixels of a reading made apart from the timing.
  if (!last.Pixels) return;
  const TLibtiffImage& want = Expected(path);
  const size_t bytes = want.Samples == 3 ? size_t{3} * want.Width * want.Height
                                         : static_cast<size_t>((want.Width + 7) / 8) * want.Height;
  if (std::memcmp(last.Pixels.get(), want.Pixels.get(), bytes) != 0) state.SkipWithError("libtiff's pixels differ");
}

#define PAIR(label, file)                                                                            \
  void Pixoran_##label(benchmark::State& s) { PixoranDecode(s, file); }                              \
  void Libtiff_##label(benchmark::State& s) { LibtiffDecode(s, file); }                              \
  BENCHMARK(Pixoran_##label)->Name("Pixoran/" #label)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK(Libtiff_##label)->Name("Libtiff/" #label)->Unit(benchmark::kMillisecond)->UseRealTime();

PAIR(RGB24MP_None, WriteRGB("rgb_none.tif", COMPRESSION_NONE, 0))
PAIR(RGB24MP_LZW_Pred2, WriteRGB("rgb_lzw2.tif", COMPRESSION_LZW, PREDICTOR_HORIZONTAL))
PAIR(RGB24MP_Deflate, WriteRGB("rgb_zip.tif", COMPRESSION_ADOBE_DEFLATE, 0))
PAIR(RGB24MP_None_OneStrip, WriteRGB("rgb_none_1strip.tif", COMPRESSION_NONE, 0, kHeight))
PAIR(RGB24MP_LZW_Pred2_OneStrip, WriteRGB("rgb_lzw2_1strip.tif", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, kHeight))
PAIR(RGB24MP_Deflate_OneStrip, WriteRGB("rgb_zip_1strip.tif", COMPRESSION_ADOBE_DEFLATE, 0, kHeight))
PAIR(A4_300dpi_G4, WriteG4())

}  // namespace

BENCHMARK_MAIN();
