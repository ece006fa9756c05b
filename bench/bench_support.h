#pragma once
// Photograph-like test images for the benchmarks (smooth gradients, hard
// edges, fine texture and noise, the same on every run) and the timing loops
// the encoder benchmarks share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bench/photo_like.h"
#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_settings.h"
#include "platform/streams.h"

namespace pixoran::bench {

// PIXORAN_THREADS=n in the environment runs every case of a benchmark binary
// at ThreadCount n (0: the hardware threads, the library's default), so the
// peer scripts time one thread and every thread with the same binary. Cases
// that set the count themselves (per case argument) still do.
inline const bool kThreadCountFromEnvironment = [] {
  if (const char* v = std::getenv("PIXORAN_THREADS"); v && *v) PXSettings().ThreadCount = std::atoi(v);
  return true;
}();

// Times io's saves of its image into memory streams; gives the last file's
// size (the benchmark stops with an error when a save fails).
template <class TIO, class TFileType>
int64_t TimeSavesToMemory(benchmark::State& state, TIO& io, TFileType fileType) {
  int64_t bytes = 0;
  for (auto _ : state) {
    TMemoryStream ms;
    io.SaveToStream(ms, fileType);
    if (io.Aborting()) {
      state.SkipWithError("save failed");
      break;
    }
    bytes = ms.Size();
    benchmark::DoNotOptimize(ms.Memory());
  }
  return bytes;
}

// The timing loops below give each side what a program gets: a new
// component, or a new buffer, each run, the previous run's freed within the
// next run on both sides alike (the last one is kept for the check after
// the loop).

// Times load(io) (false when it fails) on a new component each run; gives
// the last run's component (nullptr when a load failed).
template <class TIO, class TLoad>
std::unique_ptr<TIO> TimeFreshLoads(benchmark::State& state, const TLoad& load) {
  std::unique_ptr<TIO> last;
  for (auto _ : state) {
    auto io = std::make_unique<TIO>();
    if (!load(*io) || io->Aborting()) {
      state.SkipWithError("load failed");
      last.reset();
      break;
    }
    benchmark::DoNotOptimize(io->PXBitmap());
    last = std::move(io);
  }
  return last;
}

// Times saves into memory streams by a new component each run, set up by
// setup(io) (which attaches the picture and sets the parameters); gives the
// last file (empty when a save failed).
template <class TIO, class TMemory, class TSetup, class TFileType>
std::vector<uint8_t> TimeFreshSaves(benchmark::State& state, const TSetup& setup, TFileType fileType) {
  std::vector<uint8_t> last;
  for (auto _ : state) {
    TIO io;
    setup(io);
    TMemory ms;
    io.SaveToStream(ms, fileType);
    if (io.Aborting() || ms.Size() == 0) {
      state.SkipWithError("save failed");
      last.clear();
      break;
    }
    benchmark::DoNotOptimize(ms.Memory());
    last = std::move(ms.Bytes());
  }
  return last;
}

// Times a bare codec's encode() (the file, empty when it fails); gives the
// last file.
template <class TEncode>
std::vector<uint8_t> TimeBareEncodes(benchmark::State& state, const TEncode& encode) {
  std::vector<uint8_t> last;
  for (auto _ : state) {
    std::vector<uint8_t> file = encode();
    if (file.empty()) {
      state.SkipWithError("encode failed");
      last.clear();
      break;
    }
    benchmark::DoNotOptimize(file.data());
    last = std::move(file);
  }
  return last;
}

// Times a bare codec's decode(pixels) (false when it fails), which makes a
// new pixel buffer each run; gives the last run's buffer (nullptr when a
// decode failed).
template <class TDecode>
std::unique_ptr<uint8_t[]> TimeBareDecodes(benchmark::State& state, const TDecode& decode) {
  std::unique_ptr<uint8_t[]> last;
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> pixels;
    if (!decode(pixels)) {
      state.SkipWithError("decode failed");
      last.reset();
      break;
    }
    benchmark::DoNotOptimize(pixels.get());
    last = std::move(pixels);
  }
  return last;
}

// Stops the benchmark with an error unless the two sides' pixels agree:
// rows of rowBytes bytes, ours through row(y), theirs packed.
template <class TRow>
bool SamePixels(benchmark::State& state, const TRow& row, const uint8_t* theirs, int32_t height, size_t rowBytes) {
  for (int32_t y = 0; y < height; ++y)
    if (std::memcmp(row(y), theirs + rowBytes * static_cast<size_t>(y), rowBytes) != 0) {
      state.SkipWithError("the two sides' pixels differ");
      return false;
    }
  return true;
}

}  // namespace pixoran::bench
