#pragma once
// A program's whole run on one photograph, shared by workload_bench and the
// in-process peer program (tools/peers/workload_peer.cpp): a JPEG loaded
// through the I/O component, a fortieth of its height cropped off every side
// (100 pixels of a 6000 x 4000 picture; a copy of the rectangle into a new
// bitmap, the decoded picture freed then), reduced to 1500 x 1000 by the
// processing component (Lanczos3, no undo) and saved as a JPEG at quality
// 75. Library defaults throughout (thread count, memory threshold) unless
// the caller set them.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/photo_like.h"
#include "io/pixoranio.h"
#include "proc/pixoranproc.h"

namespace pixoran::bench {

constexpr int32_t kWorkloadOutWidth = 1500;
constexpr int32_t kWorkloadOutHeight = 1000;

// Pixels cropped off every side of a picture this high.
constexpr int32_t WorkloadMargin(int32_t height) { return height / 40; }

// The input: the benchmarks' photograph-like picture of that size, saved at
// quality 90.
inline bool MakeWorkloadJpeg(const std::string& path, int32_t width, int32_t height) {
  std::unique_ptr<TPXBitmap> pic = MakePhotoLike(width, height);
  TPixoranIO io;
  io.SetAttachedPXBitmap(pic.get());
  io.Params().JPEGQuality = 90;
  io.SaveToFileJPEG(path);
  io.SetAttachedPXBitmap(nullptr);
  return io.LastResult() == iorOk;
}

// Load, crop, reduce, save; false (with the reason on stderr) when a step
// fails.
inline bool RunWorkload(const std::string& in, const std::string& out) {
  TPixoranIO io;
  auto picture = std::make_unique<TPXBitmap>();
  io.SetAttachedPXBitmap(picture.get());
  io.LoadFromFileJPEG(in);
  const int32_t margin = WorkloadMargin(picture->Height());
  if (io.LastResult() != iorOk || picture->Width() <= 2 * margin || picture->Height() <= 2 * margin) {
    std::fprintf(stderr, "load failed: %s\n", io.LastResultText().c_str());
    return false;
  }
  const int32_t w = picture->Width() - 2 * margin, h = picture->Height() - 2 * margin;
  TPXBitmap crop;
  if (!crop.Allocate(w, h, picture->PixelFormat())) return false;
  picture->CopyRectTo(crop, margin, margin, 0, 0, w, h);
  io.SetAttachedPXBitmap(nullptr);
  picture.reset();

  TPixoranProc proc;
  proc.SetAutoUndo(false);
  proc.AttachBitmap(&crop);
  proc.Resample(kWorkloadOutWidth, kWorkloadOutHeight, rfLanczos3);
  proc.AttachBitmap(nullptr);
  if (proc.Aborting()) {
    std::fprintf(stderr, "reduction failed\n");
    return false;
  }

  io.SetAttachedPXBitmap(&crop);
  io.Params().JPEGQuality = 75;
  io.SaveToFileJPEG(out);
  io.SetAttachedPXBitmap(nullptr);
  if (io.LastResult() != iorOk) {
    std::fprintf(stderr, "save failed: %s\n", io.LastResultText().c_str());
    return false;
  }
  return true;
}

}  // namespace pixoran::bench
