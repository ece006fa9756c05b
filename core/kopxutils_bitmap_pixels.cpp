// The bitmap container: copies, size changes, pixels and palette.
#include "core/kopxutils_bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/kopxutils_bitmap_internal.h"
#include "core/kopxutils_colors.h"
#include "core/kopxutils_helpers.h"
#include "core/pxdib.h"
#include "core/pxmask.h"
#include "core/pxpool.h"

namespace pixoran {

namespace {

// Copies the first `bits` bits of a row; the rest of dst is left alone.
void CopyRowBits(const uint8_t* s, uint8_t* d, int64_t bits) {
  // Copies whole bytes first, then merges the leftover bits of the last byte through a mask that
  // keeps dst's low bits; pixels sit most significant bit first. Example: bits = 13 gives whole =
  // 1 and rem = 5, so mask = 0xF8 and only the top five bits of d[1] come from s.
  const int64_t whole = bits >> 3;
  if (whole > 0) std::memcpy(d, s, static_cast<size_t>(whole));
  const int rem = static_cast<int>(bits & 7);
  if (rem) {
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rem));
    d[whole] = static_cast<uint8_t>((d[whole] & ~mask) | (s[whole] & mask));
  }
}

// Zeroes a row from bit `bits` to its end.
void ClearRowTail(uint8_t* row, int64_t bits, int64_t rowBytes) {
  // A partial byte keeps its first `rem` bits and loses the rest, then every later byte is zeroed.
  // Example: bits = 13 keeps the top five bits of byte 1 and clears bytes 2 through rowBytes - 1;
  // when bits is a multiple of 8, the memset starts at byte bits / 8.
  int64_t start = bits >> 3;
  const int rem = static_cast<int>(bits & 7);
  if (rem && start < rowBytes) {
    row[start] &= static_cast<uint8_t>(0xFF << (8 - rem));
    ++start;
  }
  if (start < rowBytes) std::memset(row + start, 0, static_cast<size_t>(rowBytes - start));
}

// Sets (or clears) bits [x1, x2] of a 1-bit row.
void SetBitRange(uint8_t* row, int64_t x1, int64_t x2, bool on) {
  // Bits run most significant first, so headMask covers bit x1 to the end of its byte and tailMask
  // covers the start of x2's byte through x2. Example: x1 = 3 and x2 = 10 give headMask 0x1F on
  // byte 0 and tailMask 0xE0 on byte 1, with no whole bytes between them.
  int64_t first = x1 >> 3, last = x2 >> 3;
  const uint8_t headMask = static_cast<uint8_t>(0xFF >> (x1 & 7));
  const uint8_t tailMask = static_cast<uint8_t>(0xFF << (7 - (x2 & 7)));
  auto apply = [&](int64_t i, uint8_t mask) {
    row[i] = on ? static_cast<uint8_t>(row[i] | mask) : static_cast<uint8_t>(row[i] & ~mask);
  };
  // When both ends share one byte, only the bits in both masks change. Example: x1 = 2 and x2 = 4
  // give 0x3F & 0xF8 = 0x38.
  if (first == last) {
    apply(first, static_cast<uint8_t>(headMask & tailMask));
    return;
  }
  apply(first, headMask);
  if (last - first > 1) std::memset(row + first + 1, on ? 0xFF : 0, static_cast<size_t>(last - first - 1));
  apply(last, tailMask);
}

// One pixel of a format, as Fill and FillRect write it.
struct PixelPattern {
  // The pixel's bytes in memory order; only the first `size` bytes are used.
  uint8_t bytes[4] = {0, 0, 0, 0};
  int32_t size = 0;  // bytes per pixel; 0 for pxBW1 and pxNone
  // True when the value sets a pixel to its maximum (all bits, 255, 65535, white or 1.0); Fill
  // copies it into Full.
  bool full = false;
};

// Every integer format reads the value truncated by TruncToInt32; px32f keeps the double. pxBW1
// treats any nonzero value as set. pxGray16 stores the low byte first, so 513 (0x0201) becomes
// bytes 01 02. Formats not listed leave size 0 and full false.
PixelPattern PatternFor(TPXPixelFormat format, double value) {
  PixelPattern p;
  const int32_t n = TruncToInt32(value);
  switch (format) {
    case pxBW1: p.full = n != 0; break;
    case pxPal8:
    case pxGray8:
      p.size = 1;
      p.bytes[0] = static_cast<uint8_t>(n);
      p.full = n == 255;
      break;
    case pxGray16:
      p.size = 2;
      p.bytes[0] = static_cast<uint8_t>(n);
      p.bytes[1] = static_cast<uint8_t>(n >> 8);
      p.full = n == 65535;
      break;
    case pxBGR24: {
      const TBGR c = ColorToBGR(n);
      p.size = 3;
      p.bytes[0] = c.b, p.bytes[1] = c.g, p.bytes[2] = c.r;
      p.full = c.b == 255 && c.g == 255 && c.r == 255;
      break;
    }
    case px32f: {
      const float f = static_cast<float>(value);  // the value itself, also in FillRect
      p.size = 4;
      std::memcpy(p.bytes, &f, 4);
      p.full = value == 1.0;
      break;
    }
    // CMYK gets its bytes from the RGB color, and full is judged on that RGB color being white,
    // not on the CMYK bytes.
    case pxCMYK: {
      const TBGR c = ColorToBGR(n);
      const TCMYK k = RGBToCMYK(c);
      p.size = 4;
      p.bytes[0] = k.c, p.bytes[1] = k.m, p.bytes[2] = k.y, p.bytes[3] = k.k;
      p.full = c.b == 255 && c.g == 255 && c.r == 255;
      break;
    }
    default: break;
  }
  return p;
}

// A run of count pixels of the pattern.
std::vector<uint8_t> PatternRun(const PixelPattern& p, int64_t count) {
  // The run is count * size bytes, so a zero-size pattern yields an empty vector.
  std::vector<uint8_t> run(static_cast<size_t>(count * p.size));
  for (int64_t i = 0; i < count; ++i) std::memcpy(run.data() + i * p.size, p.bytes, static_cast<size_t>(p.size));
  return run;
}

// The rectangle CopyRectTo and CopyAlphaRectTo copy, after clipping.
struct ClipResult {
  int32_t sx = 0, sy = 0, dx = 0, dy = 0, w = 0, h = 0;
  bool empty = true;
};

// Both starts move together so that each pixel keeps its offset. Example: sx = 5, dx = -3, w = 10
// becomes sx = 8, dx = 0, w = 7. The width is then capped by what is left in both images. Any
// start past an edge, or a width or height that ends up zero or less, gives an empty result.
ClipResult ClipCopy(int64_t srcW, int64_t srcH, int64_t dstW, int64_t dstH, int64_t sx, int64_t sy, int64_t dx,
                    int64_t dy, int64_t w, int64_t h) {
  ClipResult r;
  // A start left of or above either image moves both starts and shrinks the
  // run, so the pixels keep their places relative to each other.
  if (dx < 0) sx -= dx, w += dx, dx = 0;
  if (dy < 0) sy -= dy, h += dy, dy = 0;
  if (sx < 0) dx -= sx, w += sx, sx = 0;
  if (sy < 0) dy -= sy, h += sy, sy = 0;
  if (sx >= srcW || sy >= srcH || dx >= dstW || dy >= dstH) return r;
  w = std::min({w, srcW - sx, dstW - dx});
  h = std::min({h, srcH - sy, dstH - dy});
  if (w <= 0 || h <= 0) return r;
  r.sx = static_cast<int32_t>(sx), r.sy = static_cast<int32_t>(sy);
  r.dx = static_cast<int32_t>(dx), r.dy = static_cast<int32_t>(dy);
  r.w = static_cast<int32_t>(w), r.h = static_cast<int32_t>(h);
  r.empty = false;
  return r;
}

}  // namespace

// ------------------------------------------------------------------- copies

void TPXBitmap::Assign(TPXBaseBitmap* source) {
  // Only a TPXBitmap source is taken; other types and self-assignment do nothing. The full assign
  // also copies the alpha channel, BWConversion and Full.
  auto* src = dynamic_cast<TPXBitmap*>(source);
  if (!src || src == this) return;
  CopyImageFrom(*src, true);
}

void TPXBitmap::Assign(TBitmap* source) {
  if (source) CopyFromTBitmap(*source);
}

// A pixel copy: this bitmap keeps its own alpha channel, resized to the new image size.
void TPXBitmap::CopyPixelsFrom(TPXBitmap& source) {
  if (&source == this) return;
  CopyImageFrom(source, false);
}

// Takes the source's format, size, row alignment and rows, and its palette as far as both palettes
// reach. A full assign also takes the source's alpha channel, BWConversion and Full. A pixel copy
// keeps this bitmap's own alpha and clears Full.
void TPXBitmap::CopyImageFrom(TPXBitmap& src, bool fullAssign) {
  // Brings the source's fields up to date with its platform bitmap before its format and size are
  // read.
  src.ResyncFromTBitmap();
  const TPXPixelFormat format = src.format_;
  if (location_ == pxTBitmap) RefuseForTBitmap(format);  // before anything changes
  const bool srcFull = src.Full;
  // A platform bitmap both hold is the source's rows: never reuse it here.
  if (tbitmap_ && tbitmap_ == src.tbitmap_) {
    // This side forgets the shared bitmap and its row table before the release below, so the
    // release does not reach the rows the source still reads.
    if (ownedTBitmap_) {  // the one still using it owns it from now on
      src.ownedTBitmap_ = std::move(ownedTBitmap_);
      src.tbitmapNotOwned_ = false;
    }
    tbitmap_ = nullptr;
    tbitmapNotOwned_ = false;
    FreeRowTable();
  }
  // The source may be this bitmap's own alpha channel: keep it alive.
  std::unique_ptr<TPXBitmap> keepSource;
  // If the source was this alpha channel, alpha_ is already empty at the next line, so a pixel
  // copy from it leaves this bitmap without an alpha channel.
  if (&src == alpha_.get()) keepSource = std::move(alpha_);
  std::unique_ptr<TPXBitmap> ownAlpha;
  if (!fullAssign) ownAlpha = std::move(alpha_);

  ReleaseForRealloc(true);
  RowAlign = src.RowAlign;
  width_ = src.width_;
  height_ = src.height_;
  format_ = format;
  // Allocation sizes storage from width_, height_ and format_, so they are set first; failure
  // throws kNoStorage.
  if (!AllocateStorage()) throw EPXBitmapError(kNoStorage);
  CopyRowsFrom(src);
  // Only the shorter palette's count of entries is copied; the rest keep what allocation gave
  // them.
  if (palette_ && src.palette_) {
    const int32_t n = std::min(paletteCount_, src.paletteCount_);
    std::memcpy(palette_.get(), src.palette_.get(), static_cast<size_t>(n) * sizeof(TBGR));
  }
  UpdateTBitmapPalette();

  if (fullAssign) {
    // An alpha bitmap never gets an alpha channel of its own. The copy is built as an alpha bitmap
    // held in memory when this bitmap lives in a platform bitmap, and is filled by the same full
    // assign.
    if (!isAlpha_ && src.alpha_) {
      alpha_ = NewWorkBitmap();
      alpha_->isAlpha_ = true;
      alpha_->location_ = location_ == pxTBitmap ? pxInMemory : location_;
      alpha_->CopyImageFrom(*src.alpha_, true);
    }
    BWConversion = src.BWConversion;
    Full = srcFull;
  } else {
    alpha_ = std::move(ownAlpha);
    // An alpha channel always has the image's size.
    if (alpha_ && (alpha_->width_ != width_ || alpha_->height_ != height_)) alpha_->ChangeSize(width_, height_);
    Full = false;
  }
}

// Copies min(height) rows. A 16-bit source into an 8-bit target keeps each pixel's high byte.
// Otherwise min(rowLen_) bytes are copied, so a wider target's extra bytes keep what they held.
void TPXBitmap::CopyRowsFrom(TPXBitmap& src) {
  TPXAccessScope readOnly(src, pxaRead);
  TPXAccessScope writeOnly(*this, pxaWrite);
  // Example: the 16-bit value 0x1234, stored as 34 12, becomes 0x12.
  const bool toHighByte = src.bitCount_ == 16 && bitCount_ == 8;
  const int32_t rows = std::min(height_, src.height_);
  if (rows <= 0 || !HasStorage() || !src.HasStorage()) return;
  // Two temp files with equal row lengths are copied file to file, rowLen_ * rows bytes from
  // offset 0; both sides unmap their rows before that.
  if (!toHighByte && location_ == pxTempFile && src.location_ == pxTempFile && rowLen_ == src.rowLen_) {
    src.UnmapAllRows();
    UnmapAllRows();
    if (!src.fileBuffer_->CopyTo(*fileBuffer_, static_cast<int64_t>(rowLen_) * rows, 0))
      throw EPXStorageError(iorWriteFailed, "Cannot copy the temporary file of a bitmap");
    return;
  }
  const int32_t n = std::min(rowLen_, src.rowLen_);
  const int32_t w = std::min(width_, src.width_);
  auto copyRow = [&](const uint8_t* s, uint8_t* d) {
    if (toHighByte) {
      for (int64_t x = 0; x < w; ++x) d[x] = s[2 * x + 1];  // little-endian words
    } else {
      std::memcpy(d, s, static_cast<size_t>(n));
    }
  };
  // When both bitmaps expose plain row pointers, row bands are copied in parallel; otherwise each
  // row is fetched in turn.
  if (PXRowsShareable({this, &src})) {
    // Bands copy (and fault in the new pages) on every core.
    const std::vector<uint8_t*> from = PXRowPointers(src), to = PXRowPointers(*this);
    PXParallelRows(rows, w, [&](int32_t first, int32_t last) {
      for (int32_t y = first; y < last; ++y) copyRow(from[static_cast<size_t>(y)], to[static_cast<size_t>(y)]);
    });
    return;
  }
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src.Row(y);
    uint8_t* d = Row(y);
    if (!s || !d) throw EPXStorageError(iorNoMemory, "Cannot copy the rows of a bitmap");  // never a partial copy
    copyRow(s, d);
  }
}

// Copies only between equal formats other than pxNone, from pxBW1 to pxBW1, or from pxBW1 to
// pxBGR24; any other pair does nothing. The rectangle is clipped to both images by ClipCopy.
void TPXBitmap::CopyRectTo(TPXBitmap& dest, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  ResyncFromTBitmap();
  dest.ResyncFromTBitmap();
  const TPXPixelFormat sf = format_, df = dest.format_;
  const bool bits = sf == pxBW1 && df == pxBW1;
  const bool bitsTo24 = sf == pxBW1 && df == pxBGR24;
  const bool same = sf == df && sf != pxNone && sf != pxBW1;
  if (!bits && !bitsTo24 && !same) return;
  const ClipResult c = ClipCopy(width_, height_, dest.width_, dest.height_, sx, sy, dx, dy, w, h);
  if (c.empty) return;
  // Used only when the formats match, so the source's byte count per pixel fits the destination
  // too.
  const int64_t bpp = bitCount_ / 8;
  auto copyRow = [&](const uint8_t* s, uint8_t* d) {
    if (bits) {
      CopyBitRun(s, c.sx, d, c.dx, c.w);
    } else if (bitsTo24) {
      uint8_t* p = d + 3 * static_cast<int64_t>(c.dx);
      for (int32_t i = 0; i < c.w; ++i, p += 3) {
        const int64_t x = static_cast<int64_t>(c.sx) + i;
        // Reads bit x most significant first: x = 10 is bit 5 of byte 1. A set bit becomes white
        // (255, 255, 255), a clear one black.
        const uint8_t v = (s[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        p[0] = p[1] = p[2] = v;
      }
    } else {
      std::memmove(d + c.dx * bpp, s + c.sx * bpp, static_cast<size_t>(c.w * bpp));
    }
  };
  if (&dest == this) {
    // Rows of one bitmap (and of one temp-file mapping) overlap: go through
    // a copy of the source row, in the order that reads each row before it
    // is overwritten.
    TPXAccessScope rw(*this, pxaRead | pxaWrite);
    std::vector<uint8_t> buf(static_cast<size_t>(rowLen_));
    for (int32_t k = 0; k < c.h; ++k) {
      // When moving down, rows go bottom up. Example: sy = 0, dy = 2, h = 4 copies 3→5, 2→4, 1→3,
      // 0→2, so each source row is read before it is overwritten. The row buffer also keeps
      // horizontal overlap within one row out of the copy.
      const int32_t i = c.dy > c.sy ? c.h - 1 - k : k;
      const uint8_t* s = Row(c.sy + i);
      if (!s) return;
      std::memcpy(buf.data(), s, buf.size());
      uint8_t* d = Row(c.dy + i);
      if (!d) return;
      copyRow(buf.data(), d);
    }
    return;
  }
  TPXAccessScope readOnly(*this, pxaRead);
  // Only part of each destination row is written, so its rows are opened for reading as well and
  // the rest of the row survives.
  TPXAccessScope readWrite(dest, pxaRead | pxaWrite);
  if (PXRowsShareable({this, &dest})) {
    const std::vector<uint8_t*> from = PXRowPointers(*this), to = PXRowPointers(dest);
    PXParallelRows(c.h, c.w, [&](int32_t first, int32_t last) {
      for (int32_t i = first; i < last; ++i)
        copyRow(from[static_cast<size_t>(c.sy + i)], to[static_cast<size_t>(c.dy + i)]);
    });
    return;
  }
  for (int32_t i = 0; i < c.h; ++i) {
    const uint8_t* s = Row(c.sy + i);
    uint8_t* d = dest.Row(c.dy + i);
    // A row that cannot be had ends the copy, and the rows already copied stay.
    if (!s || !d) return;
    copyRow(s, d);
  }
}

// Merges the source's alpha into the destination's by keeping the larger value per pixel, and only
// when both alpha channels are pxGray8. Example: source 200 over destination 120 gives 200; source
// 50 leaves 120.
void TPXBitmap::CopyAlphaRectTo(TPXBitmap& dest, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  TPXBitmap* sa = GetAlphaChannel();
  TPXBitmap* da = dest.GetAlphaChannel();
  if (!sa || !da || sa->format_ != pxGray8 || da->format_ != pxGray8) return;
  const ClipResult c = ClipCopy(sa->width_, sa->height_, da->width_, da->height_, sx, sy, dx, dy, w, h);
  if (c.empty) return;
  std::vector<uint8_t> buf(static_cast<size_t>(c.w));
  TPXAccessScope rw(*da, pxaRead | pxaWrite);
  for (int32_t k = 0; k < c.h; ++k) {
    const int32_t i = (sa == da && c.dy > c.sy) ? c.h - 1 - k : k;
    {
      // The source row goes into buf under its own scope, which closes before the destination row
      // is fetched; when both are the same bitmap that scope must also allow writing.
      TPXAccessScope readOnly(*sa, sa == da ? pxaRead | pxaWrite : pxaRead);
      const uint8_t* s = sa->Row(c.sy + i);
      if (!s) return;
      std::memcpy(buf.data(), s + c.sx, buf.size());
    }
    uint8_t* d = da->Row(c.dy + i);
    if (!d) return;
    d += c.dx;
    for (int32_t x = 0; x < c.w; ++x)
      if (buf[static_cast<size_t>(x)] > d[x]) d[x] = buf[static_cast<size_t>(x)];
  }
}

void TPXBitmap::CopyFromMask(TPXMask* mask) { CopyMaskToBitmap(mask, *this); }

void TPXBitmap::CopyToMask(TPXMask& mask) { CopyBitmapToMask(*this, mask); }

void TPXBitmap::CopyFromDibbitmap(TPXDibbitmap& dib) {
  // Only 1-, 8- and 24-bit DIBs are read, as pxBW1, pxGray8 and pxBGR24; other bit counts leave
  // the bitmap unchanged.
  const int32_t bits = dib.BitCount();
  const TPXPixelFormat format = bits == 1 ? pxBW1 : bits == 8 ? pxGray8 : bits == 24 ? pxBGR24 : pxNone;
  if (format == pxNone) return;
  if (!Allocate(dib.Width(), dib.Height(), format)) throw EPXBitmapError(kNoStorage);
  const size_t n = static_cast<size_t>(std::min(RowLen(), dib.RowLen()));
  // Every row is overwritten whole: nothing needs reading from a temporary file.
  TPXAccessScope writeOnly(*this, pxaWrite);
  for (int32_t y = 0; y < height_; ++y) std::memcpy(Scanline(y), dib.Scanline(y), n);
}

void TPXBitmap::CopyFromTBitmap(TBitmap& bitmap) {
  // A bitmap held in a platform bitmap takes the source into that platform bitmap, creating an
  // owned one when it has none. It then clears format and palette so that ResyncFromTBitmap reads
  // them back from it.
  if (location_ == pxTBitmap) {
    if (&bitmap != tbitmap_) {
      if (!tbitmap_) {
        ownedTBitmap_ = std::make_unique<TBitmap>();
        tbitmap_ = ownedTBitmap_.get();
        tbitmapNotOwned_ = false;
      }
      tbitmap_->Assign(bitmap);
    }
    format_ = pxNone;  // format and palette are read anew
    palette_.reset();
    paletteCount_ = 0;
    ResyncFromTBitmap();
    BuildRowTable();
    Full = false;
    return;
  }
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const TPixelFormat pf = bitmap.PixelFormat();
  TPXPixelFormat format;
  switch (pf) {
    // A 1-bit image that is not monochrome becomes pxPal8 with two palette entries and one index
    // byte, 0 or 1, per pixel.
    case pf1bit: format = bitmap.Monochrome() ? pxBW1 : pxPal8; break;
    case pf8bit: format = pxPal8; break;
    case pf15bit:
    case pf16bit:
    case pf24bit:
    case pf32bit: format = pxBGR24; break;
    // Every other pixel format returns before anything is allocated, so the bitmap is unchanged.
    default: return;  // device-dependent or custom: nothing to read
  }
  if (!Allocate(w, h, format)) throw EPXBitmapError(kNoStorage);
  if (format == pxPal8) {
    const int n = pf == pf1bit ? 2 : 256;
    for (int i = 0; i < n; ++i) {
      const TPaletteEntry e = bitmap.GetPaletteEntry(i);
      palette_[i] = TBGR{e.Blue, e.Green, e.Red};
    }
  }
  TPXAccessScope writeOnly(*this, pxaWrite);
  const TBitmap& src = bitmap;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src.ScanLine(y);
    uint8_t* d = Row(y);
    // A missing row stops the copy; later rows keep what allocation gave them.
    if (!s || !d) break;
    switch (pf) {
      case pf1bit:
        if (format == pxBW1) {
          std::memcpy(d, s, static_cast<size_t>(std::min(rowLen_, bitmap.BytesPerLine())));
        } else {
          for (int64_t x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
        }
        break;
      case pf8bit: std::memcpy(d, s, static_cast<size_t>(w)); break;
      case pf15bit:
      case pf16bit:
        for (int64_t x = 0; x < w; ++x) {
          // Words are read little-endian. 15-bit is 5-5-5 and 16-bit is 5-6-5, each field shifted
          // up to 8 bits with zeros below. Example: 0xFFFF as 16-bit gives r = 248, g = 252, b =
          // 248.
          const unsigned p = s[2 * x] | (s[2 * x + 1] << 8);
          uint8_t* q = d + 3 * x;
          if (pf == pf15bit) {
            q[2] = static_cast<uint8_t>(((p >> 10) & 31) << 3);
            q[1] = static_cast<uint8_t>(((p >> 5) & 31) << 3);
          } else {
            q[2] = static_cast<uint8_t>((p >> 11) << 3);
            q[1] = static_cast<uint8_t>(((p >> 5) & 63) << 2);
          }
          q[0] = static_cast<uint8_t>((p & 31) << 3);
        }
        break;
      case pf24bit: std::memcpy(d, s, static_cast<size_t>(3 * static_cast<int64_t>(w))); break;
      case pf32bit:
        // Takes the first three bytes of each four-byte pixel and drops the fourth.
        for (int64_t x = 0; x < w; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
        break;
      default: break;
    }
  }
  Full = false;
}

// --------------------------------------------------------------------- size

void TPXBitmap::SetWidth(int32_t w) {
  ResyncFromTBitmap();
  ChangeSize(w, height_);
}

void TPXBitmap::SetHeight(int32_t h) {
  ResyncFromTBitmap();
  ChangeSize(width_, h);
}

// Negative sizes count as zero. The overlap of old and new pixels is kept and gained pixels are
// zero. When the storage or the copy fails, the old image, alpha included, is put back before the
// error is rethrown.
void TPXBitmap::ChangeSize(int32_t w, int32_t h) {
  ResyncFromTBitmap();
  w = std::max(w, 0);
  h = std::max(h, 0);
  if (w == width_ && h == height_) return;
  const int32_t oldW = width_, oldH = height_;
  // The alpha channel is resized first; every failure path below calls giveBack, which shrinks or
  // grows the alpha back to oldW x oldH.
  if (alpha_) alpha_->ChangeSize(w, h);

  // With no format there is no storage, so only the size is recorded.
  if (format_ == pxNone) {
    width_ = w;
    height_ = h;
    return;
  }
  if (location_ == pxTBitmap) {
    if (!tbitmap_) {
      ownedTBitmap_ = std::make_unique<TBitmap>();
      tbitmap_ = ownedTBitmap_.get();
      tbitmapNotOwned_ = false;
      if (format_ != pxNone) SetTBitmapFormatFor(format_);
    }
    // The platform bitmap keeps each row's bytes: clear what lies past the
    // old width (a whole-row fill sets it) so the gained columns are zeros.
    if (w > oldW && tbitmap_->BytesPerLine() > 0) {
      // Example: oldW = 10 at 1 bit per pixel keeps 10 bits, the top two of byte 1, and clears
      // everything after them in each old row.
      const int64_t used = static_cast<int64_t>(oldW) * bitCount_;
      for (int32_t y = 0; y < oldH && static_cast<size_t>(y) < rowTable_.size(); ++y)
        ClearRowTail(rowTable_[static_cast<size_t>(y)], used, tbitmap_->BytesPerLine());
    }
    tbitmap_->SetSize(w, h);
    width_ = w;
    height_ = h;
    // rowLen_ follows the new width; a negative result from CalcRowLen is stored as 0.
    const int64_t rl = CalcRowLen(w, bitCount_, RowAlign);
    rowLen_ = rl >= 0 ? static_cast<int32_t>(rl) : 0;
    BuildRowTable();
    ResyncFromTBitmap();
    UpdateTBitmapPalette();  // a platform bitmap made anew has the default palette
    Full = false;
    return;
  }

  // The old image moves into `old` and this bitmap is rebuilt at the new size from its settings,
  // so the old image stays whole until the copy is done.
  auto old = TakeImage();
  location_ = old->location_ == pxTBitmap ? pxInMemory : old->location_;
  isAlpha_ = old->isAlpha_;
  RowAlign = old->RowAlign;
  width_ = w;
  height_ = h;
  format_ = old->format_;
  // The old image back, with its alpha channel at the old size again (or
  // none, when even that cannot be had).
  const auto giveBack = [&] {
    FreeImage(true);
    old->TransferTo(*this);
    if (alpha_) {
      try {
        alpha_->ChangeSize(oldW, oldH);
      } catch (...) {
        alpha_.reset();
      }
    }
  };
  bool ok;
  try {
    // A throw from allocation is handled exactly like a false result.
    ok = AllocateStorage();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    giveBack();
    throw EPXBitmapError(kNoStorage);
  }
  if (palette_ && old->palette_)
    std::memcpy(palette_.get(), old->palette_.get(),
                static_cast<size_t>(std::min(paletteCount_, old->paletteCount_)) * sizeof(TBGR));
  // The alpha channel was already resized above, so it simply moves over.
  alpha_ = std::move(old->alpha_);
  BWConversion = old->BWConversion;
  Full = false;
  // Only the old pixels are copied: what is gained stays zero, and no
  // padding of the old rows turns into pixels. A copy that fails gives the
  // old image back.
  try {
    TPXAccessScope readOnly(*old, pxaRead);
    TPXAccessScope writeOnly(*this, pxaWrite);
    const int32_t rows = std::min(h, oldH);
    if (rows > 0 && HasStorage() && old->HasStorage()) {
      // The file-to-file copy needs the same width as well, because only then do the new rows
      // match the old rows byte for byte.
      if (w == oldW && location_ == pxTempFile && old->location_ == pxTempFile && rowLen_ == old->rowLen_) {
        old->UnmapAllRows();
        if (!old->fileBuffer_->CopyTo(*fileBuffer_, static_cast<int64_t>(rowLen_) * rows, 0))
          throw EPXStorageError(iorWriteFailed, "Cannot copy the temporary file of a bitmap");
      } else {
        // Example: pxBGR24 shrinking from 100 to 60 pixels copies 60 * 24 = 1440 bits, that is 180
        // bytes per row.
        const int64_t bits = static_cast<int64_t>(std::min(w, oldW)) * bitCount_;
        for (int32_t y = 0; y < rows; ++y) {
          const uint8_t* s = old->Row(y);
          uint8_t* d = Row(y);
          if (!s || !d) throw EPXStorageError(iorNoMemory, "Cannot copy the rows of a bitmap");
          CopyRowBits(s, d, bits);
        }
      }
    }
    UnmapAllRows();
  } catch (...) {
    // The alpha goes back to the old image first so that giveBack restores it with the rest.
    old->alpha_ = std::move(alpha_);
    giveBack();
    throw;
  }
}

// Alignment 1 centres and 2 aligns right or bottom; any other value keeps the left or top. Content
// is shifted before a shrink so that the kept part survives the crop. After a grow, the new area
// is filled and the old content is moved into place. The alpha channel follows the same steps with
// alphaFill.
void TPXBitmap::Resize(int32_t newWidth, int32_t newHeight, int32_t fill, int32_t alphaFill, int hAlign, int vAlign) {
  ResyncFromTBitmap();
  newWidth = std::max(newWidth, 0);
  newHeight = std::max(newHeight, 0);
  const int32_t oldW = width_, oldH = height_;
  AlignBeforeShrink(newWidth, newHeight, fill, hAlign, vAlign);
  if (alpha_) alpha_->AlignBeforeShrink(newWidth, newHeight, alphaFill, hAlign, vAlign);
  SetWidth(newWidth);
  SetHeight(newHeight);
  AlignAfterGrow(oldW, oldH, fill, hAlign, vAlign);
  if (alpha_) alpha_->AlignAfterGrow(oldW, oldH, alphaFill, hAlign, vAlign);
}

void TPXBitmap::AlignBeforeShrink(int32_t newWidth, int32_t newHeight, int32_t fill, int hAlign, int vAlign) {
  ResyncFromTBitmap();
  if (newWidth >= 0 && newWidth < width_ && (hAlign == 1 || hAlign == 2)) {
    // Example: 100 → 60 centred gives start = 20, so columns 20..99 move to column 0 and the crop
    // keeps the old columns 20..79.
    const int32_t start = hAlign == 1 ? (width_ - newWidth) / 2 : width_ - newWidth;
    if (start > 0) MoveRegion(start, 0, width_ - 1, height_ - 1, 0, 0, fill);
  }
  if (newHeight >= 0 && newHeight < height_ && (vAlign == 1 || vAlign == 2)) {
    const int32_t start = vAlign == 1 ? (height_ - newHeight) / 2 : height_ - newHeight;
    if (start > 0) MoveRegion(0, start, width_ - 1, height_ - 1, 0, 0, fill);
  }
}

void TPXBitmap::AlignAfterGrow(int32_t oldWidth, int32_t oldHeight, int32_t fill, int hAlign, int vAlign) {
  ResyncFromTBitmap();
  if (oldWidth >= 0 && oldWidth < width_) {
    FillRect(oldWidth, 0, width_ - 1, height_ - 1, fill);
    // Example: 60 → 100 centred fills columns 60..99, then moves columns 0..59 to 20. MoveRegion
    // fills the 0..19 it leaves behind.
    const int32_t to = hAlign == 1 ? (width_ - oldWidth) / 2 : hAlign == 2 ? width_ - oldWidth : 0;
    const int32_t rows = std::min(oldHeight, height_);
    if (to > 0 && oldWidth > 0 && rows > 0) MoveRegion(0, 0, oldWidth - 1, rows - 1, to, 0, fill);
  }
  if (oldHeight >= 0 && oldHeight < height_) {
    FillRect(0, oldHeight, width_ - 1, height_ - 1, fill);
    const int32_t to = vAlign == 1 ? (height_ - oldHeight) / 2 : vAlign == 2 ? height_ - oldHeight : 0;
    if (to > 0 && oldHeight > 0 && width_ > 0) MoveRegion(0, 0, width_ - 1, oldHeight - 1, 0, to, fill);
  }
}

// Copies the clipped rectangle into a work bitmap, fills the rectangle with `fill`, then copies it
// back at the shifted place. CopyRectTo drops whatever lands off the image.
void TPXBitmap::MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t dx, int32_t dy, int32_t fill) {
  ResyncFromTBitmap();
  if (format_ == pxNone || width_ <= 0 || height_ <= 0) return;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  // Clip the rectangle to the image; the destination shifts with the part cut away.
  int64_t ax1 = x1, ay1 = y1, adx = dx, ady = dy;
  // Example: x1 = -5 with dx = 10 becomes ax1 = 0 and adx = 15, the same pixels landing in the
  // same place.
  if (ax1 < 0) adx -= ax1, ax1 = 0;
  if (ay1 < 0) ady -= ay1, ay1 = 0;
  const int64_t ax2 = std::min<int64_t>(x2, width_ - 1), ay2 = std::min<int64_t>(y2, height_ - 1);
  if (ax1 > ax2 || ay1 > ay2) return;
  const int32_t w = static_cast<int32_t>(ax2 - ax1 + 1), h = static_cast<int32_t>(ay2 - ay1 + 1);
  // A shift beyond the int32 range lands wholly past the right or bottom edge, so only the fill is
  // left to do.
  if (adx > std::numeric_limits<int32_t>::max() || ady > std::numeric_limits<int32_t>::max()) {
    FillRect(static_cast<int32_t>(ax1), static_cast<int32_t>(ay1), static_cast<int32_t>(ax2), static_cast<int32_t>(ay2),
             fill);
    return;
  }
  auto tmp = NewWorkBitmap();
  tmp->RowAlign = RowAlign;
  if (!tmp->Allocate(w, h, format_)) throw EPXBitmapError(kNoStorage);
  CopyRectTo(*tmp, static_cast<int32_t>(ax1), static_cast<int32_t>(ay1), 0, 0, w, h);
  FillRect(static_cast<int32_t>(ax1), static_cast<int32_t>(ay1), static_cast<int32_t>(ax2), static_cast<int32_t>(ay2),
           fill);
  tmp->CopyRectTo(*this, 0, 0, static_cast<int32_t>(adx), static_cast<int32_t>(ady), w, h);
}

// ------------------------------------------------------------------- pixels

void TPXBitmap::Fill(double value) {
  // Full is set from the value even when nothing can be written.
  ResyncFromTBitmap();
  if (format_ == pxNone || format_ >= kPXPixelFormatCount) return;
  const PixelPattern p = PatternFor(format_, value);
  Full = p.full;
  if (width_ <= 0 || height_ <= 0 || !HasStorage()) return;
  // Byte formats write whole rows; the others Width pixels.
  std::vector<uint8_t> row;
  // pxBW1 and one-byte formats fill the whole row, padding included. Wider formats write only
  // Width pixels, so the padding keeps its bytes. For pxBW1 any nonzero value sets every bit.
  if (format_ == pxBW1) {
    row.assign(static_cast<size_t>(rowLen_), p.full ? 0xFF : 0);
  } else if (p.size == 1) {
    row.assign(static_cast<size_t>(rowLen_), p.bytes[0]);
  } else {
    row = PatternRun(p, width_);
  }
  TPXAccessScope writeOnly(*this, pxaWrite);
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* d = Row(y);
    if (!d) return;
    std::memcpy(d, row.data(), row.size());
  }
}

// The rectangle is clipped to the image. pxBW1 sets or clears the bit range by whether the
// truncated value is nonzero; other formats copy a run of the pixel pattern starting at x1. Full
// is left as it is.
void TPXBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value) {
  ResyncFromTBitmap();
  if (format_ == pxNone || format_ >= kPXPixelFormatCount) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  if (x1 > x2 || y1 > y2) return;
  const PixelPattern p = PatternFor(format_, value);
  const bool on = TruncToInt32(value) != 0;
  const int32_t count = x2 - x1 + 1;
  std::vector<uint8_t> run;
  if (format_ != pxBW1) run = PatternRun(p, count);
  // Only part of each row may be written, so rows are opened for reading too and the rest of the
  // row survives.
  TPXAccessScope readWrite(*this, pxaRead | pxaWrite);
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* d = Row(y);
    if (!d) return;
    if (format_ == pxBW1) SetBitRange(d, x1, x2, on);
    else std::memcpy(d + static_cast<int64_t>(x1) * p.size, run.data(), run.size());
  }
}

// Returns a zeroed TBGR for an x outside the image, for any format other than pxBGR24, or when Row
// gives no row.
TBGR TPXBitmap::GetPixel24(int32_t x, int32_t y) {
  if (x < 0 || x >= width_ || format_ != pxBGR24) return TBGR{};
  const uint8_t* row = Row(y);
  if (!row) return TBGR{};
  const uint8_t* p = row + 3 * static_cast<int64_t>(x);
  return TBGR{p[0], p[1], p[2]};
}

// Converts one pixel of any format to RGB. pxGray16 uses the high byte and pxPal8 looks up the
// palette. Out-of-range x, a null row or an unknown format give a zeroed TBGR.
TBGR TPXBitmap::GetPixelAsRGB(int32_t x, int32_t y) {
  if (x < 0 || x >= width_) return TBGR{};
  const uint8_t* row = Row(y);
  if (!row) return TBGR{};
  switch (format_) {
    case pxBW1: {
      const uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
      return TBGR{v, v, v};
    }
    case pxPal8: return GetPaletteEntry(row[x]);
    case pxGray8: return TBGR{row[x], row[x], row[x]};
    case pxGray16: {
      const uint8_t v = row[2 * static_cast<int64_t>(x) + 1];
      return TBGR{v, v, v};
    }
    case pxBGR24: {
      const uint8_t* p = row + 3 * static_cast<int64_t>(x);
      return TBGR{p[0], p[1], p[2]};
    }
    case px32f: {
      float f;
      std::memcpy(&f, row + 4 * static_cast<int64_t>(x), 4);
      // Trunc(value * 255), with values outside 0..1 (and NaN) clamped.
      const uint8_t v = !(f > 0.0f) ? 0 : f >= 1.0f ? 255 : static_cast<uint8_t>(f * 255.0f);
      return TBGR{v, v, v};
    }
    case pxCMYK: {
      const uint8_t* p = row + 4 * static_cast<int64_t>(x);
      return CMYKToRGB(TCMYK{p[0], p[1], p[2], p[3]});
    }
    default: return TBGR{};
  }
}

// pxPal8 checks only the palette, not the pixels, and an empty palette counts as gray. Only
// pxBGR24 scans pixels; every other format returns true without reading them.
bool TPXBitmap::IsGrayscale() {
  ResyncFromTBitmap();
  if (format_ == pxPal8) {
    for (int32_t i = 0; i < paletteCount_; ++i) {
      const TBGR c = palette_[i];
      if (c.b != c.g || c.g != c.r) return false;
    }
    return true;
  }
  if (format_ != pxBGR24) return true;
  TPXAccessScope readOnly(*this, pxaRead);
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* p = Row(y);
    // A row that cannot be had ends the scan with a true result.
    if (!p) break;
    for (int32_t x = 0; x < width_; ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

// ------------------------------------------------------------------ palette

TBGR TPXBitmap::GetPaletteEntry(int32_t index) const {
  // Out-of-range indices and a missing palette give a zeroed TBGR.
  if (index < 0 || index >= paletteCount_ || !palette_) return TBGR{};
  return palette_[index];
}

void TPXBitmap::SetPaletteEntry(int32_t index, TBGR color) {
  // Out-of-range writes are ignored. A change is pushed at once to the platform bitmap, which is
  // sent the whole palette.
  if (index < 0 || index >= paletteCount_ || !palette_) return;
  palette_[index] = color;
  UpdateTBitmapPalette();
}

void TPXBitmap::UpdateTBitmapPalette() {
  // Only a bitmap held in a platform bitmap, with a palette, sends its entries, as red, green,
  // blue and flags 0 starting at index 0.
  if (location_ != pxTBitmap || !tbitmap_ || !palette_ || paletteCount_ <= 0) return;
  std::vector<TPaletteEntry> entries(static_cast<size_t>(paletteCount_));
  for (int32_t i = 0; i < paletteCount_; ++i)
    entries[static_cast<size_t>(i)] = TPaletteEntry{palette_[i].r, palette_[i].g, palette_[i].b, 0};
  tbitmap_->SetPaletteEntries(0, entries);
}

}  // namespace pixoran
