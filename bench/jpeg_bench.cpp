// JPEG decoding and encoding of a 24-megapixel photograph-like image through
// the I/O component (LoadFromStream / SaveToStream on memory streams, a new
// component each run, as a program loading a file gets), against a bare
// libjpeg-turbo loop doing the same work into a new plain blue-green-red
// buffer each run, or from one. Each case checks its last run's pixels
// against the bare decoder's. Decoding at full size and at 1/8 scale;
// encoding of the full image and of a 1/8-size one. The pairs share names
// (Pixoran/..., Bare/...) so their times can be set side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "bench/bench_support.h"
#include "core/kopxutils_bitmap.h"
#include "io/pixoranio.h"
#include "platform/streams.h"

namespace {

using namespace pixoran;

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int kQuality = 80;  // the parameter record's default

// A blue-green-red image of smooth gradients, soft edges and sensor-like
// noise: the same on every run.
struct TImage {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;  // top-down rows of Width * 3 bytes
};

TImage MakePhoto(int32_t w, int32_t h) {
  TImage img;
  img.Width = w;
  img.Height = h;
  img.Pixels.resize(static_cast<size_t>(w) * h * 3);
  uint32_t s = 24601;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = img.Pixels.data() + static_cast<size_t>(y) * w * 3;
    for (int32_t x = 0; x < w; ++x, p += 3) {
      auto noise = [&] {
        s = s * 1664525u + 1013904223u;
        return static_cast<int32_t>((s >> 24) % 21) - 10;
      };
      // A sky-to-ground gradient, a band of "buildings" and a vignette.
      const int32_t horizon = h * 11 / 20 + ((x / 97) % 5) * h / 60;
      const bool sky = y < horizon;
      const int64_t dx = x - w / 2, dy = y - h / 2;
      const int32_t vignette =
          static_cast<int32_t>((dx * dx + dy * dy) * 40 / (int64_t{w} * w / 4 + int64_t{h} * h / 4));
      int32_t r, g, b;
      if (sky) {
        r = 90 + y * 80 / h, g = 140 + y * 60 / h, b = 230 - y * 40 / h;
      } else {
        // Fine detail: windows, bricks and foliage at a few pixels' scale.
        const int32_t tex = ((x * 7 + y * 3) / 5) % 17 + ((x / 3 + y / 2) % 7) * 4;
        r = 110 + tex * 3 - (y - horizon) * 30 / h;
        g = 95 + ((x / 4) % 3) * 12 + tex;
        b = 70 + tex * 2;
      }
      p[0] = static_cast<uint8_t>(std::clamp(b - vignette + noise(), 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g - vignette + noise(), 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(r - vignette + noise(), 0, 255));
    }
  }
  return img;
}

// ---------------------------------------------------------------- the bare codec

struct TBareError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void BareErrorExit(j_common_ptr ci) { std::longjmp(reinterpret_cast<TBareError*>(ci->err)->jump, 1); }

// A destination that appends 64 KiB blocks to a growing vector, the way
// any program writing to a memory stream would.
struct TVectorDest {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
  uint8_t buffer[65536];
};

void DestInit(j_compress_ptr ci) {
  auto* d = reinterpret_cast<TVectorDest*>(ci->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
}

boolean DestEmpty(j_compress_ptr ci) {
  auto* d = reinterpret_cast<TVectorDest*>(ci->dest);
  d->out->insert(d->out->end(), d->buffer, d->buffer + sizeof d->buffer);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
  return TRUE;
}

void DestTerm(j_compress_ptr ci) {
  auto* d = reinterpret_cast<TVectorDest*>(ci->dest);
  d->out->insert(d->out->end(), d->buffer, d->buffer + (sizeof d->buffer - d->pub.free_in_buffer));
}

std::vector<uint8_t> BareEncode(const uint8_t* pixels, int32_t w, int32_t h) {
  jpeg_compress_struct ci;
  TBareError err;
  ci.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = BareErrorExit;
  std::vector<uint8_t> file;
  auto dest = std::make_unique<TVectorDest>();
  dest->pub.init_destination = DestInit;
  dest->pub.empty_output_buffer = DestEmpty;
  dest->pub.term_destination = DestTerm;
  dest->out = &file;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&ci);
    return {};
  }
  jpeg_create_compress(&ci);
  ci.dest = &dest->pub;
  ci.image_width = static_cast<JDIMENSION>(w);
  ci.image_height = static_cast<JDIMENSION>(h);
  ci.input_components = 3;
  ci.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&ci);
  ci.density_unit = 1;
  ci.X_density = ci.Y_density = 300;
  ci.dct_method = JDCT_ISLOW;
  jpeg_set_quality(&ci, kQuality, TRUE);
  jpeg_start_compress(&ci, TRUE);
  const size_t stride = static_cast<size_t>(w) * 3;
  while (ci.next_scanline < ci.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(pixels + ci.next_scanline * stride);
    jpeg_write_scanlines(&ci, &row, 1);
  }
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  return file;
}

// Decodes into a new plain buffer, as a load makes a new image; returns its
// size (0 when decoding fails) and the decoded width and height.
size_t BareDecode(const std::vector<uint8_t>& file, int denom, std::unique_ptr<uint8_t[]>& pixels,
                  int32_t* width = nullptr, int32_t* height = nullptr) {
  jpeg_decompress_struct ci;
  TBareError err;
  ci.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = BareErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&ci);
    return 0;
  }
  jpeg_create_decompress(&ci);
  jpeg_mem_src(&ci, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&ci, TRUE);
  ci.out_color_space = JCS_EXT_BGR;
  ci.dct_method = JDCT_ISLOW;
  ci.scale_num = 1;
  ci.scale_denom = static_cast<unsigned>(denom);
  jpeg_start_decompress(&ci);
  const size_t stride = static_cast<size_t>(ci.output_width) * 3;
  const size_t size = stride * ci.output_height;
  pixels.reset(new uint8_t[size]);
  while (ci.output_scanline < ci.output_height) {
    JSAMPROW row = pixels.get() + ci.output_scanline * stride;
    jpeg_read_scanlines(&ci, &row, 1);
  }
  if (width) *width = static_cast<int32_t>(ci.output_width);
  if (height) *height = static_cast<int32_t>(ci.output_height);
  jpeg_finish_decompress(&ci);
  jpeg_destroy_decompress(&ci);
  return size;
}

// ---------------------------------------------------------------- inputs, built once

const TImage& Photo() {
  static const TImage img = MakePhoto(kWidth, kHeight);
  return img;
}

const TImage& SmallPhoto() {
  static const TImage img = MakePhoto(kWidth / 8, kHeight / 8);
  return img;
}

const std::vector<uint8_t>& PhotoJpeg() {
  static const std::vector<uint8_t> file = BareEncode(Photo().Pixels.data(), kWidth, kHeight);
  return file;
}

// A file's pixels as the bare decoder gives them: what both sides' results
// are checked against.
struct TDecoded {
  int32_t Width = 0, Height = 0;
  std::unique_ptr<uint8_t[]> Pixels;
};

TDecoded Decoded(const std::vector<uint8_t>& file, int denom) {
  TDecoded d;
  if (BareDecode(file, denom, d.Pixels, &d.Width, &d.Height) == 0) d.Pixels.reset();
  return d;
}

const TDecoded& Expected(int denom) {
  static const TDecoded full = Decoded(PhotoJpeg(), 1);
  static const TDecoded eighth = Decoded(PhotoJpeg(), 8);
  return denom == 1 ? full : eighth;
}

// The image as the component's working bitmap holds it, in memory.
std::unique_ptr<TPXBitmap> MakeBitmap(const TImage& img) {
  auto b = std::make_unique<TPXBitmap>();
  b->MemoryThreshold = std::numeric_limits<int64_t>::max();
  b->Allocate(img.Width, img.Height, pxBGR24);
  const size_t stride = static_cast<size_t>(img.Width) * 3;
  for (int32_t y = 0; y < img.Height; ++y) std::memcpy(b->Scanline(y), img.Pixels.data() + y * stride, stride);
  return b;
}

// ---------------------------------------------------------------- decoding

// Decoding checks the last run's pixels against the bare decoder's.
void PixoranDecode(benchmark::State& state, uint8_t jpegScale, int denom) {
  const std::vector<uint8_t>& file = PhotoJpeg();
  const TDecoded& want = Expected(denom);
  const auto io = bench::TimeFreshLoads<TPixoranIO>(state, [&](TPixoranIO& c) {
    TReadOnlyMemoryStream ms(file.data(), static_cast<int64_t>(file.size()));
    c.Params().JPEGScale = jpegScale;
    c.LoadFromStream(ms);
    return true;
  });
  if (!io) return;
  TPXBitmap& b = *io->PXBitmap();
  if (b.Width() != want.Width || b.Height() != want.Height || b.PixelFormat() != pxBGR24) {
    state.SkipWithError("not the bare decoder's size or format");
    return;
  }
  bench::SamePixels(
      state, [&](int32_t y) { return b.Scanline(y); }, want.Pixels.get(), want.Height,
      static_cast<size_t>(want.Width) * 3);
  state.counters["width"] = b.Width();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

void BareDecodeBench(benchmark::State& state, int denom) {
  const std::vector<uint8_t>& file = PhotoJpeg();
  const TDecoded& want = Expected(denom);
  const auto pixels =
      bench::TimeBareDecodes(state, [&](std::unique_ptr<uint8_t[]>& out) { return BareDecode(file, denom, out) != 0; });
  if (!pixels) return;
  bench::SamePixels(
      state, [&](int32_t y) { return pixels.get() + static_cast<size_t>(want.Width) * 3 * static_cast<size_t>(y); },
      want.Pixels.get(), want.Height, static_cast<size_t>(want.Width) * 3);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

void BM_Pixoran_DecodeFull(benchmark::State& state) { PixoranDecode(state, 1, 1); }
void BM_Bare_DecodeFull(benchmark::State& state) { BareDecodeBench(state, 1); }
void BM_Pixoran_DecodeEighth(benchmark::State& state) { PixoranDecode(state, 4, 8); }
void BM_Bare_DecodeEighth(benchmark::State& state) { BareDecodeBench(state, 8); }

// ---------------------------------------------------------------- encoding

// Encoding checks the last run's file: decoded, it gives the pixels of the
// bare encoder's file (the same tables, sampling and DCT).
void CheckEncoded(benchmark::State& state, const std::vector<uint8_t>& file, const TImage& img) {
  if (file.empty()) return;
  static const TDecoded full = Decoded(BareEncode(Photo().Pixels.data(), kWidth, kHeight), 1);
  static const TDecoded small =
      Decoded(BareEncode(SmallPhoto().Pixels.data(), SmallPhoto().Width, SmallPhoto().Height), 1);
  const TDecoded& want = &img == &Photo() ? full : small;
  const TDecoded got = Decoded(file, 1);
  if (!got.Pixels || got.Width != want.Width || got.Height != want.Height) {
    state.SkipWithError("the file does not decode to the picture's size");
    return;
  }
  const size_t stride = static_cast<size_t>(want.Width) * 3;
  bench::SamePixels(
      state, [&](int32_t y) { return got.Pixels.get() + stride * static_cast<size_t>(y); }, want.Pixels.get(),
      want.Height, stride);
  state.counters["bytes"] = static_cast<double>(file.size());
}

void PixoranEncode(benchmark::State& state, const TImage& img) {
  static const std::unique_ptr<TPXBitmap> full = MakeBitmap(Photo());
  static const std::unique_ptr<TPXBitmap> small = MakeBitmap(SmallPhoto());
  TPXBitmap* bitmap = &img == &Photo() ? full.get() : small.get();
  const std::vector<uint8_t> file = bench::TimeFreshSaves<TPixoranIO, TMemoryStream>(
      state,
      [&](TPixoranIO& io) {
        io.SetAttachedPXBitmap(bitmap);
        io.Params().JPEGQuality = kQuality;
        io.Params().SetDpiX(300);
        io.Params().SetDpiY(300);
      },
      ioJPEG);
  CheckEncoded(state, file, img);
}

void BareEncodeBench(benchmark::State& state, const TImage& img) {
  const std::vector<uint8_t> file =
      bench::TimeBareEncodes(state, [&] { return BareEncode(img.Pixels.data(), img.Width, img.Height); });
  CheckEncoded(state, file, img);
}

void BM_Pixoran_EncodeFull(benchmark::State& state) { PixoranEncode(state, Photo()); }
void BM_Bare_EncodeFull(benchmark::State& state) { BareEncodeBench(state, Photo()); }
void BM_Pixoran_EncodeEighth(benchmark::State& state) { PixoranEncode(state, SmallPhoto()); }
void BM_Bare_EncodeEighth(benchmark::State& state) { BareEncodeBench(state, SmallPhoto()); }

// Pairs run back to back so both see the same machine state; on a shared
// machine run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true, which interleaves the pairs'
// repetitions.
BENCHMARK(BM_Bare_DecodeFull)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Pixoran_DecodeFull)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Bare_DecodeEighth)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Pixoran_DecodeEighth)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Bare_EncodeFull)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Pixoran_EncodeFull)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Bare_EncodeEighth)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Pixoran_EncodeEighth)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
