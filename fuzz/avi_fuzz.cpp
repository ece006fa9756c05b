// Fuzz target of the AVI frame reader: every input is opened as an AVI and
// each of its first frames decoded.
//
// The library writes no AVI, so no frame can make a round trip through a
// writer and back to compare its pixels. What a second path can check is
// the run-length frames: read in order, each goes on from the one before;
// read alone, it is decoded again from the last key frame. Both must give
// the same picture.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/kopxutils_bitmap.h"
#include "fuzz/fuzz_roundtrip.h"
#include "fuzz/fuzz_support.h"
#include "io/formats/avi/pxavi.h"
#include "core/pxprogress.h"
#include "platform/streams.h"

using namespace pixoran;

namespace {

std::unique_ptr<TStream> StreamOf(const uint8_t* data, size_t size) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(data, static_cast<int64_t>(size));
  return stream;
}

struct TFrameRead {
  TPXBitmap bitmap;
  int32_t bits = 0;
  bool failed = false;
};

void Read(TAVIReader& reader, int32_t frame, TFrameRead& read) {
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  read.bits = reader.ReadFrame(frame, read.bitmap, progress);
  read.failed = read.bits == 0 || aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pixoran::fuzzing::UseTempFilesForLargeImages();
  TAVIReader reader;
  if (!reader.Open(StreamOf(data, size))) return 0;
  reader.FrameDelay();
  const int32_t n = reader.FrameCount() < 4 ? reader.FrameCount() : 4;
  std::unique_ptr<TFrameRead> last;
  for (int32_t i = 0; i < n; ++i) {
    auto read = std::make_unique<TFrameRead>();
    Read(reader, i, *read);
    last = std::move(read);
  }
  // Run-length frames come as 4 or 8 bits: the last one read in order is
  // decoded again alone, from its key frame.
  if (n < 2 || (last->bits != 4 && last->bits != 8)) return 0;
  TFrameRead& inOrder = *last;
  TAVIReader fresh;
  if (!fresh.Open(StreamOf(data, size))) std::abort();  // it opened once
  TFrameRead alone;
  Read(fresh, n - 1, alone);
  if (alone.failed != inOrder.failed || alone.bits != inOrder.bits) std::abort();
  if (!inOrder.failed && !pixoran::fuzzing::SamePixels(inOrder.bitmap, alone.bitmap)) std::abort();
  return 0;
}
