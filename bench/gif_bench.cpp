// GIF decoding and encoding of a 4000 x 3000, 256-colour image through the
// I/O component (LoadFromBuffer / SaveToStream on memory, a new component
// each run), and decoding of the same bytes by giflib (DGifSlurp, then the
// indexes through the colour table into a new 24-bit blue-green-red buffer,
// as ours delivers them) in the same run. The decoders' results are checked
// against each other. The pair shares names (Pixoran/..., Giflib/...) so
// their times can be set side by side.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "core/kopxutils_bitmap.h"
#include "io/pixoranio.h"
#include "platform/streams.h"

namespace {

using namespace pixoran;

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// The photograph-like image in a 3-3-2 palette: 256 colours with the
// photograph's noise, as a dithered GIF of a photo has.
std::unique_ptr<TPXBitmap> MakePaletted() {
  auto photo = bench::MakePhotoLike(kWidth, kHeight);
  auto pal = std::make_unique<TPXBitmap>();
  pal->MemoryThreshold = photo->MemoryThreshold;
  pal->Allocate(kWidth, kHeight, pxPal8);
  for (int32_t i = 0; i < 256; ++i)
    pal->Palette()[i] = TBGR{static_cast<uint8_t>((i & 3) * 85), static_cast<uint8_t>(((i >> 2) & 7) * 36),
                             static_cast<uint8_t>((i >> 5) * 36)};
  for (int32_t y = 0; y < kHeight; ++y) {
    const uint8_t* s = photo->Scanline(y);
    uint8_t* d = pal->Scanline(y);
    for (int32_t x = 0; x < kWidth; ++x, s += 3)
      d[x] = static_cast<uint8_t>((s[2] >> 5 << 5) | (s[1] >> 5 << 2) | (s[0] >> 6));
  }
  return pal;
}

const std::vector<uint8_t>& GifBytes() {
  static const std::vector<uint8_t> bytes = [] {
    auto pal = MakePaletted();
    TPixoranIO io;
    io.SetAttachedPXBitmap(pal.get());
    io.Params().BitsPerSample = 8;
    TMemoryStream out;
    io.SaveToStream(out, ioGIF);
    io.SetAttachedPXBitmap(nullptr);
    return out.Bytes();
  }();
  return bytes;
}

// ---------------------------------------------------------------- giflib

struct TGifSource {
  const uint8_t* data;
  size_t size, pos;
};

int GifRead(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<TGifSource*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(length), src->size - src->pos);
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

// giflib's whole-file read (DGifSlurp) of the first frame, then its indexes
// through the frame's colour table into a new 24-bit blue-green-red buffer,
// as ours delivers it. False when giflib fails.
bool GiflibDecode(const std::vector<uint8_t>& bytes, std::unique_ptr<uint8_t[]>& pixels) {
  TGifSource src{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, GifRead, &error);
  if (!gif) return false;
  bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
  if (ok) {
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    const int32_t w = frame.ImageDesc.Width, h = frame.ImageDesc.Height;
    ok = map != nullptr && w == kWidth && h == kHeight;
    if (ok) {
      uint8_t bgr[256][3] = {};
      for (int i = 0; i < map->ColorCount && i < 256; ++i)
        bgr[i][0] = map->Colors[i].Blue, bgr[i][1] = map->Colors[i].Green, bgr[i][2] = map->Colors[i].Red;
      const size_t count = static_cast<size_t>(w) * h;
      pixels.reset(new uint8_t[count * 3]);
      const GifByteType* in = frame.RasterBits;
      uint8_t* out = pixels.get();
      for (size_t i = 0; i < count; ++i, out += 3) std::memcpy(out, bgr[in[i]], 3);
    }
  }
  DGifCloseFile(gif, &error);
  return ok;
}

// The picture as giflib reads it: what both sides' results are checked
// against.
const std::unique_ptr<uint8_t[]>& Expected() {
  static const std::unique_ptr<uint8_t[]> pixels = [] {
    std::unique_ptr<uint8_t[]> p;
    if (!GiflibDecode(GifBytes(), p)) p.reset();
    return p;
  }();
  return pixels;
}

bool SameAsGiflib(benchmark::State& state, const std::function<const uint8_t*(int32_t)>& row) {
  if (!Expected()) {
    state.SkipWithError("giflib could not read the file");
    return false;
  }
  return bench::SamePixels(state, row, Expected().get(), kHeight, size_t{kWidth} * 3);
}

// ---------------------------------------------------------------- decoding

// A new component each run, as a program loading a file gets.
void BM_Pixoran_Decode(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = GifBytes();
  const auto io = bench::TimeFreshLoads<TPixoranIO>(state, [&](TPixoranIO& c) {
    c.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), ioGIF);
    return c.PXBitmap()->Width() == kWidth;
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
  if (!io) return;
  TPXBitmap& b = *io->PXBitmap();
  if (b.PixelFormat() != pxBGR24 || b.Height() != kHeight) {
    state.SkipWithError("not a 24-bit picture of the frame's size");
    return;
  }
  SameAsGiflib(state, [&](int32_t y) { return b.Scanline(y); });
}
BENCHMARK(BM_Pixoran_Decode)->Name("Pixoran/Decode")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Giflib_Decode(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = GifBytes();
  const auto pixels =
      bench::TimeBareDecodes(state, [&](std::unique_ptr<uint8_t[]>& out) { return GiflibDecode(bytes, out); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
  if (pixels) SameAsGiflib(state, [&](int32_t y) { return pixels.get() + size_t{kWidth} * 3 * y; });
}
BENCHMARK(BM_Giflib_Decode)->Name("Giflib/Decode")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- encoding

void BM_Pixoran_Encode(benchmark::State& state) {
  auto pal = MakePaletted();
  TPixoranIO io;
  io.SetAttachedPXBitmap(pal.get());
  io.Params().BitsPerSample = 8;
  for (auto _ : state) {
    TMemoryStream out;
    io.SaveToStream(out, ioGIF);
    if (io.Aborting()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.Memory());
  }
  io.SetAttachedPXBitmap(nullptr);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_Pixoran_Encode)->Name("Pixoran/Encode")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
