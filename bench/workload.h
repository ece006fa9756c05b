#pragma once
// A program's whole run on one photograph, shared by workload_bench and the
// in-process peer program (tools/peers/workload_peer.cpp): a JPEG loaded
// through the I/O component, a fortieth of its height cropped off every side
// (100 pixels of a 6000 x 4000 picture), reduced to 1500 x 1000 by the
// processing component (Lanczos3, no undo, into a bitmap of its own) and
// saved as a JPEG at quality 75. Library defaults throughout (thread count,
// memory threshold) unless the caller set them.
//
// The crop is made where the decoded picture lies (CropInPlace): a second
// picture-sized bitmap for it cost more time (its pages first touched, then
// filled) and memory (both held at once) than the reduction itself.
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// The w x h rectangle at (x, y) of a 24-bit picture whose rows are one block
// in memory, made in that block: its rows moved, bottom first, to the start
// of the block at the rectangle's own row length (each lands at or below
// where it was read, after every row read before it), and view set to wrap
// them. The picture's pixels are spent and view lives off its block: the
// picture must outlive view. False, with nothing changed, for any other
// picture.
inline bool CropInPlace(TPXBitmap& picture, int32_t x, int32_t y, int32_t w, int32_t h, TPXBitmap& view) {
  const int32_t height = picture.Height();
  if (picture.PixelFormat() != pxBGR24 || picture.Location() != pxInMemory || picture.HasAlphaChannel() || x < 0 ||
      y < 0 || w <= 0 || h <= 0 || x + w > picture.Width() || y + h > height)
    return false;
  const int64_t rowLen = picture.RowLen();
  uint8_t* block = picture.Scanline(height - 1);
  if (!block || picture.Scanline(0) != block + rowLen * (height - 1)) return false;
  view.AttachMemory(block, w, h, pxBGR24, true);
  if (view.Height() != h || view.RowLen() > rowLen) {
    view.FreeImage(true);
    return false;
  }
  for (int32_t r = h - 1; r >= 0; --r)
    std::memmove(view.Scanline(r), picture.Scanline(y + r) + 3 * static_cast<int64_t>(x), 3 * static_cast<size_t>(w));
  return true;
}

// Load, crop, reduce, save; false (with the reason on stderr) when a step
// fails.
inline bool RunWorkload(const std::string& in, const std::string& out) {
  TPixoranIO io;
  TPXBitmap picture;
  io.SetAttachedPXBitmap(&picture);
  io.LoadFromFileJPEG(in);
  io.SetAttachedPXBitmap(nullptr);
  const int32_t margin = WorkloadMargin(picture.Height());
  if (io.LastResult() != iorOk || picture.Width() <= 2 * margin || picture.Height() <= 2 * margin) {
    std::fprintf(stderr, "load failed: %s\n", io.LastResultText().c_str());
    return false;
  }
  const int32_t w = picture.Width() - 2 * margin, h = picture.Height() - 2 * margin;
  TPXBitmap crop;
  if (!CropInPlace(picture, margin, margin, w, h, crop)) {
    if (!crop.Allocate(w, h, picture.PixelFormat())) return false;
    picture.CopyRectTo(crop, margin, margin, 0, 0, w, h);
    picture.FreeImage(true);
  }

  TPXBitmap reduced;
  TPixoranProc proc;
  proc.SetAutoUndo(false);
  proc.AttachBitmap(&crop);
  proc.ResampleTo(reduced, kWorkloadOutWidth, kWorkloadOutHeight, rfLanczos3);
  proc.AttachBitmap(nullptr);
  if (proc.Aborting()) {
    std::fprintf(stderr, "reduction failed\n");
    return false;
  }
  crop.FreeImage(true);
  picture.FreeImage(true);

  io.SetAttachedPXBitmap(&reduced);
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
