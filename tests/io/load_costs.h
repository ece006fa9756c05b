#pragma once
// The memory a reader may take for a picture it loads, in bytes, as its
// module states it: the pixels a byte of image data can pay for, times what
// a pixel costs, plus the terms stated beside them. A table's row that loads
// holds its peak to this and the process's own base.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace pixoran::testing::cost {

// Claims of at most this many pixels pass whatever the data (every reader's
// floor).
constexpr double kFreePixels = 65536;

// What a load probe holds beside a picture's cost, in KB: its own memory
// before it loads anything (about 20 MB) and the allocator's slack.
constexpr long kProbeBaseKB = 32 * 1024;

// The entropy-coded bytes of a JPEG: what follows each scan header up to
// the next marker other than a restart. Other segments hold no pixel.
inline int64_t JpegCodedBytes(const std::vector<uint8_t>& j) {
  int64_t coded = 0;
  size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    const uint8_t m = j[i + 1];
    if (m == 0xD9) break;
    const size_t header = i + 2 + ((size_t{j[i + 2]} << 8) | j[i + 3]);
    size_t end = header;
    if (m == 0xDA) {
      while (end + 1 < j.size() && !(j[end] == 0xFF && j[end + 1] != 0 && (j[end + 1] < 0xD0 || j[end + 1] > 0xD7)))
        ++end;
      coded += static_cast<int64_t>(end - header);
    }
    i = end;
  }
  return coded;
}

// JPEG: at most 1,024 pixels a coded byte (arithmetic coding: any picture
// of up to 2^24 pixels); the bitmap's 3 bytes a pixel (outBytes) and, for a
// progressive or multi-scan file, 128 bytes a block of each component, the
// blocks of a w x h picture padded by up to two at each edge.
inline double Jpeg(int64_t codedBytes, bool arithmetic, int components, bool multiScan, int64_t w, int64_t h,
                   int outBytes = 3) {
  const double pixels =
      std::max({kFreePixels, arithmetic ? double(int64_t{1} << 24) : 0.0, 1024.0 * static_cast<double>(codedBytes)});
  const double blocks = pixels / 64 + static_cast<double>(w + h) / 4 + 4;
  return pixels * outBytes + (multiScan ? components * blocks * 128 : 0.0);
}

// PNG: at most three times the inflate ratio (1,100) of allocated bytes a
// byte of IDAT data; a picture within the free pixels takes its bitmap and
// transparency (4 bytes a pixel).
inline double Png(int64_t idatBytes) { return std::max(kFreePixels * 4, 3 * 1100.0 * static_cast<double>(idatBytes)); }

// GIF: n bytes of LZW data describe at most n x 8 / 3 x 4096 pixels (the
// canvas held to all the frames' data), each costing a frame's index, bitmap
// and mask bytes (5) and the canvas's 4; under 100 bytes a frame found.
inline double Gif(int64_t lzwBytes, int64_t frames) {
  const double pixels = std::max(kFreePixels, 8.0 / 3 * 4096 * static_cast<double>(lzwBytes));
  return pixels * (5 + 4) + 100.0 * static_cast<double>(frames);
}

// BMP run-length data of n bytes over rows of width pixels: a row at most
// per two-byte code and 255 pixels per two-byte run, 1,024 pixels a byte
// besides, 3 bytes a pixel; the data's own copy.
inline double BmpRle(int64_t rleBytes, int64_t width) {
  const double n = static_cast<double>(rleBytes);
  const double pixels = std::max(kFreePixels, n / 2 * static_cast<double>(std::max<int64_t>(width, 255)) + 1024 * n);
  return pixels * 3 + n;
}

// TIFF (pages of one load together): rows of at most maxExpansion bytes a
// byte of the data the pages' blocks list (a byte shared by several pages
// counted once), a megabyte of rows for each page's blocks cut short; the
// largest block besides and, for PackBits and Deflate, its rows decoded
// whole (at most the page's rows).
inline double Tiff(int64_t dataBytes, int64_t largestBlock, double maxExpansion, int pages, bool blockRowsWhole) {
  const double rows = maxExpansion * static_cast<double>(dataBytes) + pages * double(int64_t{1} << 20);
  return rows * (blockRowsWhole ? 2 : 1) + static_cast<double>(largestBlock);
}

// The coded bytes of a JPEG 2000 code stream (found in a JP2 file by its
// first markers): each tile-part's bytes after its start-of-data marker.
inline int64_t Jpeg2000CodedBytes(const std::vector<uint8_t>& f) {
  auto be16 = [&](size_t at) { return (size_t{f[at]} << 8) | f[at + 1]; };
  size_t i = 0;
  while (i + 4 <= f.size() && !(be16(i) == 0xFF4F && be16(i + 2) == 0xFF51)) ++i;
  if (i + 4 > f.size()) return 0;
  i += 2;
  int64_t coded = 0;
  while (i + 4 <= f.size() && be16(i) != 0xFFD9) {
    if (be16(i) != 0xFF90) {
      i += 2 + be16(i + 2);
      continue;
    }
    if (i + 12 > f.size()) break;
    const size_t length = (be16(i + 6) << 16) | be16(i + 8);
    const size_t end = length ? std::min(f.size(), i + length) : f.size();
    size_t sod = i + 2 + be16(i + 2);
    while (sod + 2 <= end && be16(sod) != 0xFF93) sod += 2 + be16(sod + 2);
    if (sod + 2 <= end) coded += static_cast<int64_t>(end - sod - 2);
    i = end;
  }
  return coded;
}

// JPEG 2000: the codec's work, counted as it allocates, is at most 1 MB a
// coded byte and 192 MB whatever the data.
inline double Jpeg2000(int64_t codedBytes) {
  return double(int64_t{192} << 20) + double(int64_t{1} << 20) * static_cast<double>(codedBytes);
}

}  // namespace pixoran::testing::cost
