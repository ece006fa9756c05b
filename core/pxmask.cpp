/*
 * Implements TPXMask, a selection mask of 1 bit (top bit of each byte first) or 8 bits per pixel.
 * It is kept in one zeroed block whose rows run bottom-up, together with a bounding box X1..Y2 and
 * a Full flag that the pixel writers update. Polygons are filled by an even-odd scanline pass over
 * exact integer edges, and Translate moves the content. The copy methods carry bitmap pixels and
 * alpha through the mask, with 8-bit values blending as weights. The drawing methods paint the
 * mask onto 24-bit (or, for the placed forms, 32-bit) platform bitmaps as inversion, a two-colour
 * outline or a grey half-tone, sampling it either with 14-bit fixed-point steps into a zoom cache
 * or through target-to-mask placement tables. The box can be left larger than the content after
 * pixels are cleared; SyncBox recomputes it and SyncFull recomputes Full.
 */
#include "core/pxmask.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_colors.h"
#include "core/kopxutils_helpers.h"
#include "core/pxpool.h"

namespace pixoran {

namespace {

// Grey level written into the unselected pixels of the half-tone shading (DrawToTBitmap and
// ShadePlaced), in all three colour bytes.
constexpr uint8_t kShadeGray = 97;

inline bool TestBit(const uint8_t* row, int64_t x) { return GetBit(row, x); }
inline void PutBit(uint8_t* row, int64_t x, bool on) { SetBit(row, x, on); }

// Sets or clears bits x1..x2 (inclusive, x1 <= x2) of a 1-bit row.
void WriteBitRun(uint8_t* row, int64_t x1, int64_t x2, bool on) {
  // b1 and b2 are the bytes holding the two ends; m1 keeps the bits from x1 to the end of its
  // byte, m2 the bits up to x2. Example x1 = 3, x2 = 12: b1 = 0, b2 = 1, m1 = 0x1F (pixels 3..7),
  // m2 = 0xF8 after the cast to a byte (pixels 8..12).
  const int64_t b1 = x1 >> 3, b2 = x2 >> 3;
  const uint8_t m1 = static_cast<uint8_t>(0xFFu >> (x1 & 7));
  const uint8_t m2 = static_cast<uint8_t>(0xFFu << (7 - (x2 & 7)));
  auto apply = [on](uint8_t& b, uint8_t m) { b = on ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m); };
  // Both ends in one byte: only the bits common to both masks change. Example x1 = 2, x2 = 5: 0x3F
  // & 0xFC = 0x3C, bits for pixels 2..5.
  if (b1 == b2) {
    apply(row[b1], static_cast<uint8_t>(m1 & m2));
    return;
  }
  apply(row[b1], m1);
  // The whole bytes strictly between the two end bytes are set or cleared at once.
  if (b2 > b1 + 1) std::memset(row + b1 + 1, on ? 0xFF : 0, static_cast<size_t>(b2 - b1 - 1));
  apply(row[b2], m2);
}

// Clears everything of a row from pixel x on (to the end of the row's bytes).
void ClearRowFrom(uint8_t* row, int32_t rowLen, int32_t bits, int32_t x) {
  // 8-bit rows hold one byte per pixel, so pixel x is byte x; x at or past the row length leaves
  // the row as it is.
  if (bits == 8) {
    if (x < rowLen) std::memset(row + x, 0, static_cast<size_t>(rowLen - x));
    return;
  }
  // For 1-bit rows a start past the row's bytes changes nothing.
  int64_t byte = x >> 3;
  if (byte >= rowLen) return;
  // A start inside a byte keeps only the bits before x. Example x = 10: byte 1 is masked with
  // 0xC0, keeping pixels 8 and 9, and clearing continues from byte 2.
  if (x & 7) {
    row[byte] &= static_cast<uint8_t>(0xFFu << (8 - (x & 7)));
    ++byte;
  }
  if (byte < rowLen) std::memset(row + byte, 0, static_cast<size_t>(rowLen - byte));
}

// Integer division truncates toward zero, so a negative inexact quotient is lowered by one to give
// the floor. Example -7 / 2: q = -3, remainder -1, result -4. Only valid for b > 0, as StartAt
// passes it.
inline __int128 FloorDiv128(__int128 a, __int128 b) {  // b > 0
  const __int128 q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Span ends of edges far outside the mask can run past the int32 range; they are clamped before
// FillSpan clips them to the row.
inline int32_t ClampTo32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// One polygon edge while it is scanned. x steps by q per row and the error
// term (twice the distance to the true line, in units of 1/dy) decides the
// extra step, so x stays on the nearest pixel, halves toward the upper end.
struct TScanEdge {
  int64_t x = 0;     // x on the current row
  int64_t yLow = 0;  // row of the lower end (not covered)
  int64_t yUp = 0;   // row of the upper end
  int64_t x0 = 0;    // x at the upper end
  int64_t dx = 0, dy = 0;
  // Truncating division gives r the sign of dx (or 0) with |r| < dy, since dy is always positive
  // for a stored edge.
  int64_t q = 0, r = 0;  // dx = q * dy + r, truncated
  // Starts at 0 on the upper end; Step keeps it within -dy..dy.
  int64_t err = 0;

  // Each call moves the edge one row down. Example dx = 3, dy = 4 (q = 0, r = 3): err goes 6 -> -2
  // with x = 1, then 4 (not above dy, so x stays 1), then 10 -> 2 with x = 2, then 8 -> 0 with x =
  // 3. These match the true positions 0.75, 1.5, 2.25 and 3, with 1.5 kept at 1, toward x0.
  void Step() {
    x += q;
    err += 2 * r;
    if (err > dy) {
      ++x;
      err -= 2 * dy;
    } else if (err < -dy) {
      --x;
      err += 2 * dy;
    }
  }
  // The state after k steps from the upper end, as k calls of Step give it.
  void StartAt(int64_t k) {
    // Closed form of k Steps, so edges starting far above the first scanned row are placed without
    // stepping every row. The products use 128 bits because 2 * k * r can exceed 64 bits with
    // int32 coordinates. Example dx = 3, dy = 4, k = 2: t = 12, c = floor(15 / 8) = 1, x = x0 + 1,
    // err = 12 - 8 = 4, the same as two Steps.
    const __int128 t = static_cast<__int128>(2) * k * r;
    // c is the number of extra unit steps taken after k steps; the two roundings reproduce Step's
    // ties, where err equal to dy or -dy does not step.
    const __int128 c = r >= 0 ? FloorDiv128(t + dy - 1, 2 * static_cast<__int128>(dy))
                              : FloorDiv128(t + dy, 2 * static_cast<__int128>(dy));
    x = static_cast<int64_t>(x0 + static_cast<__int128>(k) * q + c);
    err = static_cast<int64_t>(t - c * 2 * dy);
  }
};

// Ordered by x, then by slope so that edges leaving one point keep their
// order on the next rows.
inline bool EdgeBefore(const TScanEdge& a, const TScanEdge& b) {
  // Equal x: the edge with the smaller dx / dy is placed first, compared by cross-multiplying in
  // 128 bits (both dy positive) to avoid division and overflow. Edges leaving a shared vertex thus
  // stay left-to-right as they spread.
  if (a.x != b.x) return a.x < b.x;
  return static_cast<__int128>(a.dx) * b.dy < static_cast<__int128>(b.dx) * a.dy;
}

// Zoomed positions z in [0, zoomSize) whose sample (z * step) >> 14 lies in
// [lo, hi]; the sample grows with z, so the ends are found by bisection.
// Returns false when none.
bool ZoomedRange(int64_t step, int32_t zoomSize, int32_t lo, int32_t hi, int32_t& first, int32_t& last) {
  // sample(z) is floor(z * step / 16384). Example source width 10 zoomed to 40: step = 4096, so
  // sample(z) = z / 4; for lo = 2 and hi = 3 the searches give a = 8 and c = 16, so first = 8 and
  // last = 15.
  auto sample = [step](int64_t z) { return (z * step) >> 14; };
  int64_t a = 0, b = zoomSize;  // first z with sample >= lo
  while (a < b) {
    const int64_t m = (a + b) / 2;
    if (sample(m) >= lo) b = m;
    else a = m + 1;
  }
  int64_t c = 0, d = zoomSize;  // first z with sample > hi
  while (c < d) {
    const int64_t m = (c + d) / 2;
    if (sample(m) > hi) d = m;
    else c = m + 1;
  }
  // No zoomed position samples a source index in lo..hi.
  if (a >= c) return false;
  first = static_cast<int32_t>(a);
  last = static_cast<int32_t>(c - 1);
  return true;
}

inline bool Is24BitTarget(TBitmap& t) { return !t.Empty() && t.PixelFormat() == pf24bit; }

// The part of a zoomW x zoomH image drawn at (offsetX, offsetY) that falls
// inside the target, in zoomed coordinates.
TRect VisibleZoomedPart(TBitmap& target, int32_t zoomW, int32_t zoomH, int32_t offsetX, int32_t offsetY) {
  // Left and Top are where the target's own edge cuts off a negative offset; Right and Bottom
  // where the target ends. 64-bit arithmetic avoids overflow for extreme offsets. Example offsetX
  // = -5, zoomW = 100, target width 50: columns 5..54 of the zoomed image are visible.
  return TRect{static_cast<int>(std::max<int64_t>(0, -int64_t{offsetX})),
               static_cast<int>(std::max<int64_t>(0, -int64_t{offsetY})),
               static_cast<int>(std::min<int64_t>(zoomW, int64_t{target.Width()} - offsetX)),
               static_cast<int>(std::min<int64_t>(zoomH, int64_t{target.Height()} - offsetY))};
}

}  // namespace

// ------------------------------------------------------------------ storage

bool TPXMask::Allocate(int32_t width, int32_t height, int32_t bits) {
  // The old data and the box go first, so any refusal below leaves an empty mask with an empty box
  // and Full false.
  FreeData();
  SetEmptyBox();
  Full = false;
  if ((bits != 1 && bits != 8) || width <= 0 || height <= 0) return false;
  const int64_t len = CalcRowLen(width, bits, 32);
  if (len <= 0) return false;
  const int64_t size = len * height;
  // The value-initialising () zeroes the block, so a freshly allocated mask selects nothing.
  data_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
  if (!data_) return false;
  width_ = width;
  height_ = height;
  bits_ = bits;
  rowLen_ = static_cast<int32_t>(len);
  return true;
}

// Also drops the zoom cache, so no zoom row pointer outlives the buffer it points into and the
// next BuildZoomCache reallocates.
void TPXMask::FreeData() {
  data_.reset();
  zoomBuf_.clear();
  zoomBuf_.shrink_to_fit();
  zoomRows_.clear();
  zoomRowLen_ = 0;
  zoomRect_ = TRect{};
  width_ = height_ = bits_ = rowLen_ = 0;
}

// Keeps the bit depth and anchors the content at the top-left corner; a width or height of 0 or
// less frees the mask. When the new block cannot be had the mask stays as it was.
void TPXMask::Resize(int32_t width, int32_t height) {
  if (!data_) return;
  if (width <= 0 || height <= 0) {
    FreeData();
    SetEmptyBox();
    Full = false;
    return;
  }
  const int64_t len = CalcRowLen(width, bits_, 32);
  if (len <= 0) return;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(len * height)]());
  if (!block) return;
  // Rows are copied by their top-down index, so row y lands at the new block's row height - y - 1
  // even though both blocks store rows bottom-up.
  const int32_t rows = std::min(height_, height);
  const int64_t n = std::min<int64_t>(rowLen_, len);
  // Only the old width's pixels come along: the old row's padding (which
  // Fill writes too) must not show up as selected columns.
  const int32_t keep = std::min(width_, width);
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* dst = block.get() + (static_cast<int64_t>(height) - y - 1) * len;
    std::memcpy(dst, GetRowPointer(y), static_cast<size_t>(n));
    ClearRowFrom(dst, static_cast<int32_t>(len), bits_, keep);
  }
  // Only growing clears Full: shrinking keeps the flag as it was.
  const bool grew = width > width_ || height > height_;
  data_ = std::move(block);
  width_ = width;
  height_ = height;
  rowLen_ = static_cast<int32_t>(len);
  if (grew) Full = false;  // what was gained is clear
  if (!IsEmpty()) {
    // The box lies wholly in the part that was cut away; otherwise only its far edges are pulled
    // in.
    if (X1 >= width || Y1 >= height) {
      SetEmptyBox();  // the whole selection was cut away
    } else {
      X2 = std::min(X2, width - 1);
      Y2 = std::min(Y2, height - 1);
    }
  }
}

// Rows are stored bottom-up: row 0 (top) is the last in the block. Example height 5: row 0 starts
// at 4 * rowLen, row 4 at 0.
uint8_t* TPXMask::GetRowPointer(int32_t y) {
  if (!data_ || y < 0 || y >= height_) return nullptr;
  return data_.get() + (static_cast<int64_t>(height_) - y - 1) * rowLen_;
}

// Shares the non-const lookup; the pointer is only read through.
const uint8_t* TPXMask::GetRowPointer(int32_t y) const { return const_cast<TPXMask*>(this)->GetRowPointer(y); }

// Pulls each corner of a non-empty box into 0..width - 1 and 0..height - 1; an empty box is left
// as it is.
void TPXMask::ClampBox() {
  if (IsEmpty() || width_ <= 0 || height_ <= 0) return;
  X1 = std::clamp(X1, 0, width_ - 1);
  Y1 = std::clamp(Y1, 0, height_ - 1);
  X2 = std::clamp(X2, 0, width_ - 1);
  Y2 = std::clamp(Y2, 0, height_ - 1);
}

// ------------------------------------------------------------------ pixels

void TPXMask::IncludeBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Only grows the box to cover the rectangle; it never shrinks it.
  X1 = std::min(X1, x1);
  Y1 = std::min(Y1, y1);
  X2 = std::max(X2, x2);
  Y2 = std::max(Y2, y2);
}

// A non-zero value grows the box to the pixel, but clearing never shrinks it, so the box may
// exceed the content until SyncBox. A 1-bit mask stores only whether the value is non-zero.
void TPXMask::SetPixel(int32_t x, int32_t y, uint8_t value) {
  if (!data_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  if (value != 0) {
    IncludeBox(x, y, x, y);
    ClampBox();
  }
  // Full can only be lost here: it stays true only for a fully selected value (255 on 8 bits, any
  // non-zero on 1 bit).
  if (Full) Full = bits_ == 8 ? value == 255 : value != 0;
  uint8_t* row = GetRowPointer(y);
  if (bits_ == 1) {
    PutBit(row, x, value != 0);
  } else {
    row[x] = value;
  }
}

// 1-bit pixels read as 0 or 255, so callers see both depths on one scale; outside the mask, or
// without data, reads are 0.
uint8_t TPXMask::GetPixel(int32_t x, int32_t y) const {
  if (!data_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* row = GetRowPointer(y);
  if (bits_ == 1) return TestBit(row, x) ? 255 : 0;
  return row[x];
}

// Writes one clipped run of row y and returns the pixels written. The box is not touched:
// FillPolygon grows it from the vertices before scanning.
int32_t TPXMask::FillSpan(uint8_t value, int32_t x1, int32_t y, int32_t x2) {
  if (!data_ || y < 0 || y >= height_) return 0;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, width_ - 1);
  if (x2 < x1) return 0;
  if (Full) Full = bits_ == 8 ? value == 255 : value != 0;
  uint8_t* row = GetRowPointer(y);
  if (bits_ == 1) {
    WriteBitRun(row, x1, x2, value != 0);
  } else {
    std::memset(row + x1, value, static_cast<size_t>(x2 - x1 + 1));
  }
  return x2 - x1 + 1;
}

// Sets every byte of the block, row padding included. Only 255 makes the mask Full; on 1 bit any
// other value leaves some bits clear. The box is not changed here.
void TPXMask::Fill(uint8_t value) {
  if (!data_) {
    Full = false;
    return;
  }
  std::memset(data_.get(), value, static_cast<size_t>(static_cast<int64_t>(rowLen_) * height_));
  Full = value == 255;
}

void TPXMask::Clear() {
  Fill(0);
  SetEmptyBox();
}

// Recomputes the tightest box around the non-zero pixels, scanning every row top-down. It is left
// empty when nothing is set.
void TPXMask::SyncBox() {
  SetEmptyBox();
  if (!data_) return;
  int32_t bx1 = kEmptyBox, by1 = kEmptyBox, bx2 = -1, by2 = -1;
  const int32_t fullBytes = width_ / 8;
  const int32_t rem = width_ % 8;
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* row = GetRowPointer(y);
    int32_t first = -1, last = -1;
    if (bits_ == 8) {
      for (int32_t x = 0; x < width_; ++x) {
        if (row[x]) {
          first = x;
          break;
        }
      }
      if (first < 0) continue;
      for (int32_t x = width_ - 1; x >= first; --x) {
        if (row[x]) {
          last = x;
          break;
        }
      }
    } else {
      // The last partial byte of a 1-bit row is masked to its used bits, so padding bits cannot
      // widen the box.
      const int32_t nbytes = fullBytes + (rem ? 1 : 0);
      auto byteAt = [&](int32_t i) -> uint8_t {
        return (i == fullBytes && rem) ? static_cast<uint8_t>(row[i] & (0xFFu << (8 - rem))) : row[i];
      };
      for (int32_t i = 0; i < nbytes; ++i) {
        if (const uint8_t b = byteAt(i)) {
          // Pixels run from the top bit, so the leading zero count is the offset of the first set
          // pixel. Example: byte 2 = 0x10 gives 16 + 3 = 19.
          first = i * 8 + std::countl_zero(b);
          break;
        }
      }
      if (first < 0) continue;
      for (int32_t i = nbytes - 1; i >= 0; --i) {
        if (const uint8_t b = byteAt(i)) {
          // The trailing zero count locates the last set pixel. Example: byte 2 = 0x10 gives 16 +
          // 7 - 4 = 19.
          last = i * 8 + 7 - std::countr_zero(b);
          break;
        }
      }
    }
    bx1 = std::min(bx1, first);
    bx2 = std::max(bx2, last);
    by1 = std::min(by1, y);
    by2 = y;
  }
  // No row held a set pixel: the box stays empty.
  if (by2 < 0) return;
  X1 = bx1, Y1 = by1, X2 = bx2, Y2 = by2;
}

// Full becomes true only when every pixel is fully set (255 on 8 bits, a set bit on 1 bit);
// padding is not looked at.
void TPXMask::SyncFull() {
  Full = false;
  if (!data_) return;
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* row = GetRowPointer(y);
    if (bits_ == 8) {
      for (int32_t x = 0; x < width_; ++x)
        if (row[x] != 255) return;
    } else {
      // Whole bytes are compared at once; the pixels of a last partial byte are tested one by one,
      // so its padding bits do not matter.
      const int32_t fullBytes = width_ / 8;
      for (int32_t i = 0; i < fullBytes; ++i)
        if (row[i] != 255) return;
      for (int32_t x = fullBytes * 8; x < width_; ++x)
        if (!TestBit(row, x)) return;
    }
  }
  Full = true;
}

// ----------------------------------------------------------------- polygons

void TPXMask::FillPolygons(uint8_t value, const TPXPoint* points, int32_t count) {
  // Points separated by an X of kPXPolygonSeparator form separate polygons, each scanned on its
  // own. Overlapping polygons therefore both fill instead of cancelling, and empty runs between
  // separators are skipped.
  if (points && count > 0) {
    int32_t start = 0;
    for (int32_t i = 0; i <= count; ++i) {
      if (i == count || points[i].X == kPXPolygonSeparator) {
        if (i > start) FillPolygon(value, points + start, i - start);
        start = i + 1;
      }
    }
  }
  // Full is recomputed once after all polygons, since FillSpan can only clear it.
  SyncFull();
}

int64_t TPXMask::FillPolygon(uint8_t value, const TPXPoint* points, int32_t count) {
  // The box before the fill, restored if the polygon writes nothing.
  const int32_t ox1 = X1, oy1 = Y1, ox2 = X2, oy2 = Y2;
  if (!points || count <= 0) return 0;
  // Clearing (value 0) never changes the box; setting grows it to the vertices' extent.
  if (value != 0) {
    for (int32_t i = 0; i < count; ++i) {
      X1 = std::min(X1, points[i].X);
      Y1 = std::min(Y1, points[i].Y);
      // The spans stop one short of the right-most crossing and the last row
      // is not covered, hence the minus one.
      if (int64_t{points[i].X} - 1 > X2) X2 = points[i].X - 1;
      if (int64_t{points[i].Y} - 1 > Y2) Y2 = points[i].Y - 1;
    }
    // Vertices may lie outside the mask; the grown box is pulled back inside it.
    ClampBox();
  }
  const int64_t written = ScanPolygon(value, points, count);
  if (written == 0) {
    // Nothing selected: the box stays what it was (empty on a fresh mask).
    X1 = ox1, Y1 = oy1, X2 = ox2, Y2 = oy2;
  }
  return written;
}

// Even-odd fill: on each row the sorted edge crossings pair up, and each pair fills from the left
// crossing to one before the right one. Each edge covers its rows from the upper end to the row
// before the lower end, so a vertex shared by two edges is counted once. The last point joins back
// to the first.
int64_t TPXMask::ScanPolygon(uint8_t value, const TPXPoint* points, int32_t count) {
  if (!data_ || count < 2) return 0;
  std::vector<TScanEdge> edges;
  edges.reserve(static_cast<size_t>(count));
  int64_t minY = std::numeric_limits<int64_t>::max(), maxY = std::numeric_limits<int64_t>::min();
  for (int32_t i = 0; i < count; ++i) {
    const TPXPoint& a = points[i];
    const TPXPoint& b = points[(i + 1) % count];
    // minY and maxY include the ends of horizontal edges, which add no crossing themselves.
    minY = std::min<int64_t>(minY, a.Y);
    maxY = std::max<int64_t>(maxY, a.Y);
    if (a.Y == b.Y) continue;  // horizontal edges cross no row
    const TPXPoint& up = a.Y < b.Y ? a : b;
    const TPXPoint& low = a.Y < b.Y ? b : a;
    TScanEdge e;
    e.x0 = e.x = up.X;
    e.yUp = up.Y;
    e.yLow = low.Y;
    e.dx = static_cast<int64_t>(low.X) - up.X;
    e.dy = static_cast<int64_t>(low.Y) - up.Y;
    e.q = e.dx / e.dy;
    e.r = e.dx - e.q * e.dy;
    edges.push_back(e);
  }
  if (edges.empty()) return 0;
  // Edges ordered by upper end become due one after another as the scan goes down; stable_sort
  // keeps equal ones in point order.
  std::stable_sort(edges.begin(), edges.end(), [](const TScanEdge& a, const TScanEdge& b) { return a.yUp < b.yUp; });

  // The bottom row is never covered; rows outside the mask write nothing, so
  // the scan starts at the first row inside, with the edges already crossing
  // it placed directly.
  const int64_t yFirst = std::max<int64_t>(minY, 0);
  // The last row scanned is the one before the lowest vertex, and no later than the mask's last
  // row.
  const int64_t yLast = std::min<int64_t>(maxY - 1, height_ - 1);
  std::vector<TScanEdge> active;
  size_t next = 0;
  int64_t written = 0;
  for (int64_t y = yFirst; y <= yLast; ++y) {
    // Edges whose lower end is at or above this row are dropped; the rest step from the previous
    // row. This happens before new edges join, so the new edges, placed directly on this row, are
    // not stepped twice.
    std::erase_if(active, [y](const TScanEdge& e) { return e.yLow <= y; });
    for (TScanEdge& e : active) e.Step();
    // Crossing edges swap places; keep the list ordered (insertion sort:
    // it is nearly sorted from the row before).
    for (size_t i = 1; i < active.size(); ++i) {
      for (size_t j = i; j > 0 && EdgeBefore(active[j], active[j - 1]); --j) std::swap(active[j], active[j - 1]);
    }
    // Edges due by this row are placed at it with StartAt. An edge that ends at or above it, such
    // as one wholly above the mask, is dropped. Example yUp = -1000 at y = 0: k = 1000, with no
    // row-by-row stepping above the mask.
    while (next < edges.size() && edges[next].yUp <= y) {
      TScanEdge e = edges[next++];
      if (e.yLow <= y) continue;
      e.StartAt(y - e.yUp);
      // upper_bound puts a new edge after equal-ordered ones already in the list.
      const auto at = std::upper_bound(active.begin(), active.end(), e, EdgeBefore);
      active.insert(at, e);
    }
    for (size_t i = 0; i + 1 < active.size(); i += 2) {
      const int64_t xa = active[i].x;
      // Example crossings at 2 and 7 fill pixels 2..6. Spans wholly left of the mask or starting
      // right of it are skipped; FillSpan clips the rest.
      const int64_t xb = active[i + 1].x - 1;
      if (xb >= xa && xb >= 0 && xa < width_)
        written += FillSpan(value, ClampTo32(xa), static_cast<int32_t>(y), ClampTo32(xb));
    }
  }
  return written;
}

// ---------------------------------------------------------------- translate

void TPXMask::Translate(int32_t dx, int32_t dy, bool cut) {
  // Moves the content by dx, dy. With cut, pixels whose new place falls outside the mask are
  // dropped; without it the move is shortened so the whole box stays inside.
  if (!data_ || IsEmpty()) return;
  ClampBox();
  const int32_t oy1 = Y1, oy2 = Y2;  // all content lies in the box's rows
  int64_t ddx = dx, ddy = dy;
  int64_t bx1 = X1, by1 = Y1, bx2 = X2, by2 = Y2;
  // Example width 100, box columns 10..90, dx = 20: cut keeps columns 10..79 (their new places are
  // 30..99) and drops 80..90.
  if (cut) {
    // Keep only the part whose new place is inside the mask.
    bx1 = std::max<int64_t>(bx1, -ddx);
    bx2 = std::min<int64_t>(bx2, width_ - 1 - ddx);
    by1 = std::max<int64_t>(by1, -ddy);
    by2 = std::min<int64_t>(by2, height_ - 1 - ddy);
  } else {
    // Shorten the move so the box stays inside.
    ddx = ddx > 0 ? std::min<int64_t>(ddx, width_ - 1 - bx2) : std::max<int64_t>(ddx, -bx1);
    ddy = ddy > 0 ? std::min<int64_t>(ddy, height_ - 1 - by2) : std::max<int64_t>(ddy, -by1);
  }
  // Nothing moves: mask, box and Full stay as they were.
  if (ddx == 0 && ddy == 0) return;
  const bool anyLeft = bx1 <= bx2 && by1 <= by2;
  const int64_t n = anyLeft ? bx2 - bx1 + 1 : 0;
  const int64_t rows = anyLeft ? by2 - by1 + 1 : 0;

  // The kept part is set aside before clearing because the old and new areas may overlap. 1-bit
  // rows clear whole rows over the old box's rows; 8-bit masks clear the whole block.
  if (bits_ == 1) {
    const int64_t rowBytes = (n + 7) / 8;
    std::vector<uint8_t> aside(static_cast<size_t>(rowBytes * rows));
    for (int64_t i = 0; i < rows; ++i)
      CopyBitRun(GetRowPointer(static_cast<int32_t>(by1 + i)), bx1, aside.data() + i * rowBytes, 0, n);
    for (int32_t y = oy1; y <= oy2; ++y) std::memset(GetRowPointer(y), 0, static_cast<size_t>(rowLen_));
    for (int64_t i = 0; i < rows; ++i)
      CopyBitRun(aside.data() + i * rowBytes, 0, GetRowPointer(static_cast<int32_t>(by1 + i + ddy)), bx1 + ddx, n);
  } else {
    std::vector<uint8_t> aside(static_cast<size_t>(n * rows));
    for (int64_t i = 0; i < rows; ++i)
      std::memcpy(aside.data() + i * n, GetRowPointer(static_cast<int32_t>(by1 + i)) + bx1, static_cast<size_t>(n));
    std::memset(data_.get(), 0, static_cast<size_t>(static_cast<int64_t>(rowLen_) * height_));
    for (int64_t i = 0; i < rows; ++i)
      std::memcpy(GetRowPointer(static_cast<int32_t>(by1 + i + ddy)) + bx1 + ddx, aside.data() + i * n,
                  static_cast<size_t>(n));
  }
  // Full is dropped after any actual move.
  Full = false;
  // cut removed every pixel: the mask is now clear and the box empty.
  if (!anyLeft) {
    SetEmptyBox();
    return;
  }
  // The box moves by exactly the applied distance, so it stays tight around the moved content if
  // it was tight before.
  X1 = static_cast<int32_t>(bx1 + ddx);
  X2 = static_cast<int32_t>(bx2 + ddx);
  Y1 = static_cast<int32_t>(by1 + ddy);
  Y2 = static_cast<int32_t>(by2 + ddy);
  ClampBox();
}

// ----------------------------------------------------- copies through the mask

namespace {

// Rows of a bitmap, or of a snapshot of them when the bitmap is also the
// destination (its rows change under the copy, and a temporary-file bitmap
// keeps only one row mapped).
class TSourceRows {
 public:
  // Without a snapshot Row reads the bitmap directly. With one, rows first..last are copied now;
  // rows the bitmap cannot give stay zero, and Row must then only be asked for rows in that range.
  TSourceRows(TPXBitmap& bitmap, bool snapshot, int32_t first, int32_t last) : bitmap_(bitmap) {
    if (!snapshot || first > last) return;
    first_ = first;
    len_ = bitmap.RowLen();
    copy_.resize(static_cast<size_t>(static_cast<int64_t>(last - first + 1) * len_));
    for (int32_t y = first; y <= last; ++y) {
      const uint8_t* row = bitmap.Scanline(y);
      if (row) std::memcpy(copy_.data() + static_cast<int64_t>(y - first) * len_, row, static_cast<size_t>(len_));
    }
    snap_ = true;
  }
  const uint8_t* Row(int32_t y) {
    if (snap_) return copy_.data() + static_cast<int64_t>(y - first_) * len_;
    return bitmap_.Scanline(y);
  }

 private:
  TPXBitmap& bitmap_;
  std::vector<uint8_t> copy_;
  int32_t first_ = 0;
  int64_t len_ = 0;
  bool snap_ = false;
};

// The part of a mask's box whose pixels lie inside both bitmaps: mask pixel
// (x, y) reads the source at (x - sox, y - soy) and the destination at
// (x - dox, y - doy).
struct TClip {
  int32_t x1, y1, x2, y2;
  bool Empty() const { return x1 > x2 || y1 > y2; }
};
// The box is cut to the mask and to both bitmaps' extents after their offsets. Example: box
// columns 5..50 with sox = 5 and a source 20 wide gives x2 = min(50, ..., 24) = 24.
TClip ClipBox(const TPXMask& m, int32_t sox, int32_t soy, int32_t sw, int32_t sh, int32_t dox, int32_t doy, int32_t dw,
              int32_t dh) {
  TClip c;
  c.x1 = std::max({m.X1, 0, sox, dox});
  c.y1 = std::max({m.Y1, 0, soy, doy});
  c.x2 = static_cast<int32_t>(std::min<int64_t>({m.X2, m.Width() - 1, int64_t{sox} + sw - 1, int64_t{dox} + dw - 1}));
  c.y2 = static_cast<int32_t>(std::min<int64_t>({m.Y2, m.Height() - 1, int64_t{soy} + sh - 1, int64_t{doy} + dh - 1}));
  return c;
}

}  // namespace

// Pixels are copied only when both bitmaps have the same format, one of the four listed. With
// sourceRelative (destRelative) the box's top-left reads (writes) the bitmap's pixel 0, 0;
// otherwise mask and bitmap share coordinates. Alpha is handled afterwards either way.
void TPXMask::CopyBitmapThroughMask(TPXBitmap& dest, TPXBitmap& source, bool withAlpha, bool sourceRelative,
                                    bool destRelative) {
  if (!data_ || IsEmpty()) return;
  const TPXPixelFormat fmt = source.PixelFormat();
  const bool known = fmt == pxBGR24 || fmt == pxGray8 || fmt == pxPal8 || fmt == pxBW1;
  if (known && dest.PixelFormat() == fmt) {
    const int32_t sox = sourceRelative ? X1 : 0, soy = sourceRelative ? Y1 : 0;
    const int32_t dox = destRelative ? X1 : 0, doy = destRelative ? Y1 : 0;
    const TClip c = ClipBox(*this, sox, soy, source.Width(), source.Height(), dox, doy, dest.Width(), dest.Height());
    if (!c.Empty()) {
      // When source and dest are the same bitmap, its rows are snapshotted so that pixels already
      // written are not read back.
      TSourceRows srcRows(source, &source == &dest, c.y1 - soy, c.y2 - soy);
      for (int32_t y = c.y1; y <= c.y2; ++y) {
        const uint8_t* m = GetRowPointer(y);
        const uint8_t* s = srcRows.Row(y - soy);
        uint8_t* d = dest.Scanline(y - doy);
        // A row either bitmap cannot give is skipped.
        if (!s || !d) continue;
        const int64_t so = -int64_t{sox}, dof = -int64_t{dox};  // mask x to bitmap x
        // A 1-bit mask copies each selected pixel whole.
        if (bits_ == 1) {
          for (int32_t x = c.x1; x <= c.x2; ++x) {
            if (!TestBit(m, x)) continue;
            const int64_t sx = x + so, dx = x + dof;
            switch (fmt) {
              case pxBGR24: d[dx * 3] = s[sx * 3], d[dx * 3 + 1] = s[sx * 3 + 1], d[dx * 3 + 2] = s[sx * 3 + 2]; break;
              case pxBW1: PutBit(d, dx, TestBit(s, sx)); break;
              default: d[dx] = s[sx]; break;
            }
          }
        } else {
          for (int32_t x = c.x1; x <= c.x2; ++x) {
            const int32_t mv = m[x];
            if (mv == 0) continue;
            const int64_t sx = x + so, dx = x + dof;
            switch (fmt) {
              case pxBGR24:
                for (int k = 0; k < 3; ++k) {
                  const int32_t dv = d[dx * 3 + k];
                  // An 8-bit mask value weighs source against destination: d + (s - d) * mv / 256,
                  // floored (the shift of a negative product rounds down). Example d = 100, s =
                  // 200, mv = 128 gives 150; mv = 255 with d = 0, s = 200 gives 199, so 255 comes
                  // within one of the source.
                  d[dx * 3 + k] = static_cast<uint8_t>(dv + (((s[sx * 3 + k] - dv) * (mv << 10)) >> 18));
                }
                break;
              // Bits cannot be blended: any non-zero mask value copies the bit.
              case pxBW1: PutBit(d, dx, TestBit(s, sx)); break;
              default: {
                const int32_t dv = d[dx];
                d[dx] = static_cast<uint8_t>(dv + (((s[sx] - dv) * mv) >> 8));
                break;
              }
            }
          }
        }
      }
    }
  }
  // Alpha is copied even when the pixel formats did not match.
  if (withAlpha) CopyAlphaThroughMask(dest, source, sourceRelative, destRelative);
}

namespace {

// The first run of set bits of a 1-bit mask row in [x, end): [first, last),
// first == end when there is none. Whole clear or set bytes are stepped over
// at once.
void NextSetRun(const uint8_t* m, int64_t x, int64_t end, int64_t& first, int64_t& last) {
  // Skips clear bits, with whole zero bytes stepped over eight at a time when aligned and inside
  // the range, then walks the set run the same way. Example bytes 00 0F FF 80 from x = 0: the run
  // is [12, 25).
  while (x < end) {
    if ((x & 7) == 0 && x + 8 <= end && m[x >> 3] == 0) {
      x += 8;
      continue;
    }
    if (TestBit(m, x)) break;
    ++x;
  }
  first = x;
  while (x < end) {
    if ((x & 7) == 0 && x + 8 <= end && m[x >> 3] == 0xFF) {
      x += 8;
      continue;
    }
    if (!TestBit(m, x)) break;
    ++x;
  }
  last = x;
}

}  // namespace

// Writes the box's rectangle of source into dest from 0, 0. Each row starts as a copy of
// background, a ready-made row in dest's format of at least the row's bytes, and selected pixels
// are then taken from the source. Nothing is done for a box starting left of or above the mask.
void TPXMask::CopyBoxThroughMask(TPXBitmap& dest, TPXBitmap& source, const uint8_t* background) {
  if (!data_ || IsEmpty() || !background || X1 < 0 || Y1 < 0) return;
  const TPXPixelFormat fmt = source.PixelFormat();
  const bool known = fmt == pxBGR24 || fmt == pxGray8 || fmt == pxPal8 || fmt == pxBW1;
  if (!known || dest.PixelFormat() != fmt) return;
  // The copy is limited by dest's size, the box and what the source holds right and below the
  // box's corner.
  const int64_t w = std::min<int64_t>({dest.Width(), int64_t{X2} - X1 + 1, int64_t{source.Width()} - X1});
  const int64_t h = std::min<int64_t>({dest.Height(), int64_t{Y2} - Y1 + 1, int64_t{source.Height()} - Y1});
  if (w <= 0 || h <= 0) return;
  // Mask columns and rows past its own size count as clear.
  const int64_t mw = std::clamp<int64_t>(int64_t{width_} - X1, 0, w);
  const bool bitRows = fmt == pxBW1;
  const int64_t bpp = fmt == pxBGR24 ? 3 : 1;
  const auto rowBytes = static_cast<size_t>(bitRows ? (w + 7) / 8 : w * bpp);
  const int64_t x1 = X1;
  const int32_t y1 = Y1, bits = bits_;

  // One dest row d from source row s and mask row m (nullptr: all clear).
  const auto cropRow = [&](const uint8_t* m, const uint8_t* s, uint8_t* d) {
    if (bits == 1) {
      int64_t first = mw, last = mw;
      if (m) {
        NextSetRun(m, x1, x1 + mw, first, last);
        first -= x1, last -= x1;
      }
      // The first set run spans the whole row: a straight copy without the background pass.
      if (first == 0 && last == w) {
        // Set across the row: a straight copy.
        if (bitRows) CopyBitRun(s, x1, d, 0, w);
        else std::memcpy(d, s + x1 * bpp, rowBytes);
        return;
      }
      // Background first, then each set run copied over it, run by run along the mask row.
      std::memcpy(d, background, rowBytes);
      while (first < last) {
        if (bitRows) CopyBitRun(s, x1 + first, d, first, last - first);
        else std::memcpy(d + first * bpp, s + (x1 + first) * bpp, static_cast<size_t>((last - first) * bpp));
        NextSetRun(m, x1 + last, x1 + mw, first, last);
        first -= x1, last -= x1;
      }
      return;
    }
    // 8-bit masks blend each pixel over the background with the same weighting as
    // CopyBitmapThroughMask.
    std::memcpy(d, background, rowBytes);
    if (!m) return;
    for (int64_t x = 0; x < mw; ++x) {
      const int32_t mv = m[x1 + x];
      if (mv == 0) continue;
      const int64_t sx = x1 + x;
      switch (fmt) {
        case pxBGR24:
          for (int k = 0; k < 3; ++k) {
            const int32_t dv = d[x * 3 + k];
            d[x * 3 + k] = static_cast<uint8_t>(dv + (((s[sx * 3 + k] - dv) * (mv << 10)) >> 18));
          }
          break;
        case pxBW1: PutBit(d, x, TestBit(s, sx)); break;
        default: {
          const int32_t dv = d[x];
          d[x] = static_cast<uint8_t>(dv + (((s[sx] - dv) * mv) >> 8));
          break;
        }
      }
    }
  };
  // Rows below the mask give no mask row, so they stay all background.
  const auto maskRow = [&](int64_t y) -> const uint8_t* {
    return y < height_ ? GetRowPointer(static_cast<int32_t>(y)) : nullptr;
  };

  // Opened before any row pointer is fetched: the source for reading, dest for reading and
  // writing.
  TPXAccessScope readOnly(source, pxaRead);
  TPXAccessScope readWrite(dest, pxaRead | pxaWrite);
  // When both bitmaps can give all their row pointers at once, the rows are split into ranges for
  // PXParallelRows. Each dest row depends only on its own source and mask row.
  if (PXRowsShareable({&dest, &source})) {
    const std::vector<uint8_t*> from = PXRowPointers(source), to = PXRowPointers(dest);
    PXParallelRows(static_cast<int32_t>(h), w, [&](int32_t first, int32_t last) {
      for (int32_t y = first; y < last; ++y)
        cropRow(maskRow(int64_t{y1} + y), from[static_cast<size_t>(y1 + y)], to[static_cast<size_t>(y)]);
    });
    return;
  }
  // A temporary file's rows one at a time: two bitmaps, so s stays valid
  // while d is fetched.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = source.Scanline(y1 + y);
    uint8_t* d = dest.Scanline(y);
    // Unlike the other copies, a row that cannot be fetched here throws rather than being skipped.
    if (!s || !d) throw EPXStorageError(iorNoMemory, "Cannot crop the rows of a bitmap");
    cropRow(maskRow(int64_t{y1} + y), s, d);
  }
}

// Within the clipped box, dest's alpha becomes 0 where the mask is clear and otherwise the smaller
// of the source alpha (255 when the source has none) and the mask value, with 1-bit as 0 or 255.
// Example alpha 200 under mask 128 gives 128. Alpha outside the clip is kept.
void TPXMask::CopyAlphaThroughMask(TPXBitmap& dest, TPXBitmap& source, bool sourceRelative, bool destRelative) {
  if (!data_ || IsEmpty()) return;
  TPXBitmap* da = dest.GetAlphaChannel();
  if (!da) return;
  TPXBitmap* sa = source.HasAlphaChannel() ? source.GetAlphaChannel() : nullptr;
  const int32_t sox = sourceRelative ? X1 : 0, soy = sourceRelative ? Y1 : 0;
  const int32_t dox = destRelative ? X1 : 0, doy = destRelative ? Y1 : 0;
  // With a source alpha channel the clip follows its size rather than the source image's.
  const TClip c = ClipBox(*this, sox, soy, sa ? sa->Width() : source.Width(), sa ? sa->Height() : source.Height(), dox,
                          doy, da->Width(), da->Height());
  // Cleared before the empty-clip return, so even a call that writes nothing leaves Full false on
  // dest's alpha.
  da->Full = false;
  if (c.Empty()) return;
  std::unique_ptr<TSourceRows> srcRows;
  // Snapshotted when the source and dest alpha are one bitmap, as in CopyBitmapThroughMask.
  if (sa) srcRows = std::make_unique<TSourceRows>(*sa, sa == da, c.y1 - soy, c.y2 - soy);
  for (int32_t y = c.y1; y <= c.y2; ++y) {
    const uint8_t* m = GetRowPointer(y);
    const uint8_t* s = srcRows ? srcRows->Row(y - soy) : nullptr;
    uint8_t* d = da->Scanline(y - doy);
    if (!d || (srcRows && !s)) continue;
    for (int32_t x = c.x1; x <= c.x2; ++x) {
      const int32_t mv = bits_ == 1 ? (TestBit(m, x) ? 255 : 0) : m[x];
      const int32_t av = s ? s[x - sox] : 255;
      d[x - dox] = static_cast<uint8_t>(mv == 0 ? 0 : std::min(av, mv));
    }
  }
}

// ----------------------------------------------------------------- drawing

void ZoomMaskRows(int32_t bits, uint8_t* const* destRows, int32_t destRowLen, int32_t zoomW, int32_t zoomH,
                  int32_t boxX1, int32_t boxY1, int32_t boxX2, int32_t boxY2, const uint8_t* srcData, int32_t srcRowLen,
                  int32_t srcW, int32_t srcH, const TRect& part) {
  // Nearest-neighbour sampling of the mask into the rows of the zoomed part: zoomed pixel z reads
  // source index (z * step) >> 14, with step = (source size << 14) / zoomed size. Example source
  // width 3 zoomed to 7: step = 7021, so z = 2 reads 0, z = 3 reads 1 and z = 6 reads 2.
  const int32_t rows = std::max(part.Height(), 0);
  // All rows are cleared first, so every early return below leaves the part clear.
  for (int32_t i = 0; i < rows; ++i) std::memset(destRows[i], 0, static_cast<size_t>(destRowLen));
  if (!srcData || zoomW <= 0 || zoomH <= 0 || srcW <= 0 || srcH <= 0 || part.Width() <= 0 || rows <= 0) return;
  // The part must lie inside the zoomed image.
  if (part.Left < 0 || part.Top < 0 || part.Right > zoomW || part.Bottom > zoomH) return;
  boxX1 = std::max(boxX1, 0), boxY1 = std::max(boxY1, 0);
  boxX2 = std::min(boxX2, srcW - 1), boxY2 = std::min(boxY2, srcH - 1);
  if (boxX1 > boxX2 || boxY1 > boxY2) return;
  const int64_t stepX = (int64_t{srcW} << 14) / zoomW;
  const int64_t stepY = (int64_t{srcH} << 14) / zoomH;
  int32_t zx1, zx2, zy1, zy2;
  // Only zoomed columns and rows whose samples land in the box are filled; everything else stays
  // clear.
  if (!ZoomedRange(stepX, zoomW, boxX1, boxX2, zx1, zx2) || !ZoomedRange(stepY, zoomH, boxY1, boxY2, zy1, zy2)) return;
  zx1 = std::max(zx1, part.Left), zx2 = std::min(zx2, part.Right - 1);
  zy1 = std::max(zy1, part.Top), zy2 = std::min(zy2, part.Bottom - 1);
  if (zx1 > zx2 || zy1 > zy2) return;
  // Source column of each visited zoomed column, computed once.
  std::vector<int32_t> sx(static_cast<size_t>(zx2 - zx1 + 1));
  for (int32_t zx = zx1; zx <= zx2; ++zx) sx[static_cast<size_t>(zx - zx1)] = static_cast<int32_t>((zx * stepX) >> 14);
  for (int32_t zy = zy1; zy <= zy2; ++zy) {
    const int64_t sy = (zy * stepY) >> 14;
    // Source rows are stored bottom-up, as in the mask.
    const uint8_t* src = srcData + (srcH - sy - 1) * int64_t{srcRowLen};
    uint8_t* dst = destRows[zy - part.Top];
    const int32_t base = zx1 - part.Left;
    if (bits == 1) {
      // The row was cleared, so 1-bit pixels only need their set bits written.
      for (size_t i = 0; i < sx.size(); ++i)
        if (TestBit(src, sx[i])) PutBit(dst, base + static_cast<int64_t>(i), true);
    } else {
      for (size_t i = 0; i < sx.size(); ++i) dst[base + i] = src[sx[i]];
    }
  }
}

// The buffer and row pointers are reallocated only when the part's row length or row count
// changes; the sampling itself runs on every call, so the cache never shows stale content.
void TPXMask::BuildZoomCache(int32_t zoomW, int32_t zoomH, const TRect& part) {
  const int32_t pw = part.Width(), ph = part.Height();
  const int64_t len = CalcRowLen(pw, bits_, 32);
  if (len != zoomRowLen_ || ph != static_cast<int32_t>(zoomRows_.size())) {
    zoomBuf_.assign(static_cast<size_t>(len * ph), 0);
    zoomBuf_.shrink_to_fit();
    zoomRows_.resize(static_cast<size_t>(ph));
    // Row pointers run bottom-up over the buffer, the same layout as the mask's own rows.
    for (int32_t i = 0; i < ph; ++i) zoomRows_[static_cast<size_t>(i)] = zoomBuf_.data() + (int64_t{ph} - i - 1) * len;
    zoomRowLen_ = static_cast<int32_t>(len);
  }
  zoomRect_ = part;
  ZoomMaskRows(bits_, zoomRows_.data(), zoomRowLen_, zoomW, zoomH, X1, Y1, X2, Y2, data_.get(), rowLen_, width_,
               height_, part);
}

// Inverts the target's pixels over set pixels of a 1-bit mask, stretched from sourceRect to
// destRect with 14-bit fixed-point steps; drawing twice restores the target. Example sourceRect 10
// wide into destRect 40 wide: step 4096, so dest column Left + 5 reads source column Left + 1.
void TPXMask::DrawXor(TBitmap& target, const TRect& destRect, const TRect& sourceRect) {
  if (bits_ != 1 || !data_ || IsEmpty() || !Is24BitTarget(target)) return;
  const int32_t dw = destRect.Width(), dh = destRect.Height();
  const int32_t sw = sourceRect.Width(), sh = sourceRect.Height();
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const int64_t stepX = (int64_t{sw} << 14) / dw;
  const int64_t stepY = (int64_t{sh} << 14) / dh;
  // Destination columns inside the target whose source column is in the box.
  const int32_t cx0 = std::max(destRect.Left, 0), cx1 = std::min(destRect.Right, target.Width());
  const int32_t cy0 = std::max(destRect.Top, 0), cy1 = std::min(destRect.Bottom, target.Height());
  const int32_t bx1 = std::max(X1, 0), bx2 = std::min(X2, width_ - 1);
  const int32_t by1 = std::max(Y1, 0), by2 = std::min(Y2, height_ - 1);
  std::vector<int32_t> cols, srcCol;
  // The columns inside the target whose source column is in the box are found once and reused for
  // every row.
  for (int32_t c = cx0; c < cx1; ++c) {
    const int64_t sx = sourceRect.Left + ((int64_t{c} - destRect.Left) * stepX >> 14);
    if (sx >= bx1 && sx <= bx2) cols.push_back(c), srcCol.push_back(static_cast<int32_t>(sx));
  }
  if (cols.empty()) return;
  for (int32_t r = cy0; r < cy1; ++r) {
    const int64_t sy = sourceRect.Top + ((int64_t{r} - destRect.Top) * stepY >> 14);
    if (sy < by1 || sy > by2) continue;
    const uint8_t* m = GetRowPointer(static_cast<int32_t>(sy));
    uint8_t* t = target.ScanLine(r);
    if (!m || !t) continue;
    for (size_t i = 0; i < cols.size(); ++i) {
      if (!TestBit(m, srcCol[i])) continue;
      uint8_t* p = t + int64_t{cols[i]} * 3;
      p[0] ^= 0xFF, p[1] ^= 0xFF, p[2] ^= 0xFF;
    }
  }
}

void TPXMask::DrawOutline(TBitmap& target, TColor color1, TColor color2, int32_t zoomW, int32_t zoomH, int32_t offsetX,
                          int32_t offsetY, int32_t phaseX, int32_t phaseY) {
  if (zoomW <= 0 || zoomH <= 0 || !data_ || IsEmpty() || !Is24BitTarget(target)) return;
  // Visible part of the zoomed mask, in zoomed coordinates.
  const TRect vis = VisibleZoomedPart(target, zoomW, zoomH, offsetX, offsetY);
  if (vis.Width() <= 0 || vis.Height() <= 0) return;
  // One more zoomed pixel around the visible part, so the pixels at its edge
  // see their true neighbours; beyond the zoomed image everything is clear.
  const TRect part{std::max(vis.Left - 1, 0), std::max(vis.Top - 1, 0), std::min(vis.Right + 1, zoomW),
                   std::min(vis.Bottom + 1, zoomH)};
  // The cache covers one zoomed pixel beyond the visible part, so pixels at its edge are judged by
  // their real neighbours.
  BuildZoomCache(zoomW, zoomH, part);
  const int64_t stepX = (int64_t{width_} << 14) / zoomW;
  const int64_t stepY = (int64_t{height_} << 14) / zoomH;
  int32_t zx1, zx2, zy1, zy2;
  // Only zoomed pixels showing the box can be set, so the scan is cut to them as well as to the
  // visible part.
  if (!ZoomedRange(stepX, zoomW, X1, X2, zx1, zx2) || !ZoomedRange(stepY, zoomH, Y1, Y2, zy1, zy2)) return;
  zx1 = std::max(zx1, vis.Left), zx2 = std::min(zx2, vis.Right - 1);
  zy1 = std::max(zy1, vis.Top), zy2 = std::min(zy2, vis.Bottom - 1);
  const TBGR c1 = ColorToBGR(color1), c2 = ColorToBGR(color2);
  const bool oneBit = bits_ == 1;
  auto cached = [&](int32_t zy) -> const uint8_t* {
    return (zy < part.Top || zy >= part.Bottom) ? nullptr : zoomRows_[static_cast<size_t>(zy - part.Top)];
  };
  // Anything outside the cached part counts as clear, so set pixels on the zoomed image's border
  // always get an outline.
  auto isSet = [&](const uint8_t* row, int32_t zx) -> bool {
    if (!row || zx < part.Left || zx >= part.Right) return false;
    const int32_t i = zx - part.Left;
    return oneBit ? TestBit(row, i) : row[i] != 0;
  };
  for (int32_t zy = zy1; zy <= zy2; ++zy) {
    const uint8_t* above = cached(zy - 1);
    const uint8_t* here = cached(zy);
    const uint8_t* below = cached(zy + 1);
    uint8_t* t = target.ScanLine(zy + offsetY);
    if (!t) continue;
    for (int32_t zx = zx1; zx <= zx2; ++zx) {
      if (!isSet(here, zx)) continue;
      const bool inner = isSet(above, zx - 1) && isSet(above, zx) && isSet(above, zx + 1) && isSet(here, zx - 1) &&
                         isSet(here, zx + 1) && isSet(below, zx - 1) && isSet(below, zx) && isSet(below, zx + 1);
      if (inner) continue;
      const TBGR& c = ((int64_t{zx} + zy + phaseX + phaseY) & 4) == 0 ? c1 : c2;
      uint8_t* p = t + (int64_t{zx} + offsetX) * 3;
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  }
}

// Half-tone shading: unselected zoomed pixels on a checkerboard are painted grey and selected ones
// are left alone, so the selection shows through unshaded.
void TPXMask::DrawToTBitmap(TBitmap& target, int32_t offsetX, int32_t offsetY, int32_t zoomW, int32_t zoomH) {
  if (zoomW <= 0 || zoomH <= 0 || !data_ || IsEmpty() || !Is24BitTarget(target)) return;
  const TRect vis = VisibleZoomedPart(target, zoomW, zoomH, offsetX, offsetY);
  if (vis.Width() <= 0 || vis.Height() <= 0) return;
  BuildZoomCache(zoomW, zoomH, vis);
  const bool oneBit = bits_ == 1;
  for (int32_t zy = vis.Top; zy < vis.Bottom; ++zy) {
    const uint8_t* z = zoomRows_[static_cast<size_t>(zy - vis.Top)];
    uint8_t* t = target.ScanLine(zy + offsetY);
    if (!t) continue;
    // Half-tone: only where column and row are both even or both odd.
    for (int32_t zx = vis.Left + ((vis.Left ^ zy) & 1); zx < vis.Right; zx += 2) {
      const int32_t i = zx - vis.Left;
      if (oneBit ? TestBit(z, i) : z[i] != 0) continue;
      uint8_t* p = t + (int64_t{zx} + offsetX) * 3;
      p[0] = p[1] = p[2] = kShadeGray;
    }
  }
}

// ------------------------------------------------- drawing placed by tables

namespace {

// Bytes a pixel of a target the placed drawings take, 0 for other formats.
int32_t PlacedPixelBytes(const TBitmap& t) {
  // Only the first three bytes of a pixel are written; a fourth byte of 32-bit targets is left as
  // it is.
  if (t.Empty()) return 0;
  return t.PixelFormat() == pf24bit ? 3 : t.PixelFormat() == pf32bit ? 4 : 0;
}

// The target columns (rows) a placed drawing may touch: inside the target,
// the placement and the clip. False when none.
bool PlacedRange(const std::vector<int32_t>& table, int32_t size, int32_t clipLo, int32_t clipHi, int32_t& lo,
                 int32_t& hi) {
  // The range is half-open. Table entry x + 1 belongs to target column x, and the hi limit keeps
  // the entries x and x + 2 of its neighbours inside the table.
  lo = std::max(clipLo, 0);
  hi = std::min({clipHi, size, static_cast<int32_t>(table.size()) - 2});
  return lo < hi;
}

}  // namespace

// out[i] is 1 when column cols[i] is inside the mask and selected, else 0. Rows or columns outside
// the mask, such as -1 entries beside the picture, read as clear.
void TPXMask::GatherRow(int32_t row, const int32_t* cols, int32_t count, uint8_t* out) const {
  if (row < 0 || row >= height_ || !data_) {
    std::memset(out, 0, static_cast<size_t>(std::max(count, 0)));
    return;
  }
  const uint8_t* m = data_.get() + (int64_t{height_} - row - 1) * rowLen_;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t c = cols[i];
    out[i] = c >= 0 && c < width_ && (bits_ == 1 ? TestBit(m, c) : m[c] != 0);
  }
}

void TPXMask::GatherPlacedRows(TBitmap& target, const TPXMaskPlacement& place, int32_t x1, int32_t x2, int32_t y1,
                               int32_t y2, int32_t rowLo, int32_t rowHi,
                               const std::function<void(int32_t y, uint8_t* row, const uint8_t* set)>& body) const {
  // Flags for target columns x1..x2 - 1, gathered through table entries x1 + 1 onward.
  std::vector<uint8_t> set(static_cast<size_t>(x2 - x1));
  // -2 matches no table entry (-1 is a real one), so the first row is always gathered.
  int32_t gathered = -2;
  for (int32_t y = y1; y < y2; ++y) {
    const int32_t r = place.Rows[static_cast<size_t>(y) + 1];
    // Target rows whose mask row is outside rowLo..rowHi are left untouched.
    if (r < rowLo || r > rowHi) continue;
    // At high zooms many target rows show one mask row: gather it once.
    if (r != gathered) GatherRow(r, place.Cols.data() + x1 + 1, x2 - x1, set.data());
    gathered = r;
    if (uint8_t* t = target.ScanLine(y)) body(y, t, set.data());
  }
}

void TPXMask::DrawXorPlaced(TBitmap& target, const TPXMaskPlacement& place, const TRect& clip) {
  const int32_t bpp = PlacedPixelBytes(target);
  int32_t x1, x2, y1, y2;
  if (bits_ != 1 || !data_ || IsEmpty() || bpp == 0 ||
      !PlacedRange(place.Cols, target.Width(), clip.Left, clip.Right, x1, x2) ||
      !PlacedRange(place.Rows, target.Height(), clip.Top, clip.Bottom, y1, y2))
    return;
  // Only rows showing the box's rows can hold set pixels.
  GatherPlacedRows(target, place, x1, x2, y1, y2, Y1, Y2, [&](int32_t, uint8_t* t, const uint8_t* set) {
    for (int32_t x = x1; x < x2; ++x) {
      if (!set[x - x1]) continue;
      uint8_t* p = t + int64_t{x} * bpp;
      p[0] ^= 0xFF, p[1] ^= 0xFF, p[2] ^= 0xFF;
    }
  });
}

// The placed form of DrawOutline: a set pixel is drawn unless its whole 3 x 3 neighbourhood, as
// the tables map it, is set.
void TPXMask::DrawOutlinePlaced(TBitmap& target, const TPXMaskPlacement& place, TColor color1, TColor color2,
                                int32_t phase, const TRect& clip) {
  const int32_t bpp = PlacedPixelBytes(target);
  int32_t x1, x2, y1, y2;
  if (!data_ || IsEmpty() || bpp == 0 || !PlacedRange(place.Cols, target.Width(), clip.Left, clip.Right, x1, x2) ||
      !PlacedRange(place.Rows, target.Height(), clip.Top, clip.Bottom, y1, y2))
    return;
  // Only the columns and rows showing the box can hold an edge.
  auto inBox = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  while (x1 < x2 && !inBox(place.Cols[static_cast<size_t>(x1) + 1], X1, X2)) ++x1;
  while (x2 > x1 && !inBox(place.Cols[static_cast<size_t>(x2)], X1, X2)) --x2;
  while (y1 < y2 && !inBox(place.Rows[static_cast<size_t>(y1) + 1], Y1, Y2)) ++y1;
  while (y2 > y1 && !inBox(place.Rows[static_cast<size_t>(y2)], Y1, Y2)) --y2;
  // The trimmed range no longer shows any box column or row: nothing can be drawn.
  if (x1 >= x2 || y1 >= y2) return;
  // Each row of set flags spans x1 - 1 .. x2 (the neighbours included); a
  // row and its horizontal "all three set" flags are kept per mask row, so
  // the rows of one mask row (high zooms) are gathered once.
  const int32_t n = x2 - x1 + 2;
  struct TRowFlags {
    int32_t Row = -2;
    std::vector<uint8_t> Set, Three;
  };
  TRowFlags rowCache[3];
  int32_t needed[3] = {-2, -2, -2};  // the mask rows the target row being drawn looks at
  // Returns the flags of the mask row shown by target row y, from the cache or gathered now. A
  // slot is reused only if no row needed for this target row holds it. The row asked for is needed
  // and missing, so at most two slots hold needed rows and one is always free; earlier references
  // of this step stay valid.
  auto flags = [&](int32_t y) -> const TRowFlags& {
    const int32_t r = place.Rows[static_cast<size_t>(y) + 1];
    for (const TRowFlags& s : rowCache)
      if (s.Row == r) return s;
    // A slot no row of this step needs (three rows at most: one is free).
    int k = 0;
    while (k < 2 && (rowCache[k].Row == needed[0] || rowCache[k].Row == needed[1] || rowCache[k].Row == needed[2])) ++k;
    TRowFlags& s = rowCache[k];
    s.Row = r;
    s.Set.resize(static_cast<size_t>(n));
    s.Three.resize(static_cast<size_t>(n));
    GatherRow(r, place.Cols.data() + x1, n, s.Set.data());
    // Three[i] is set when pixels i - 1, i and i + 1 are all set; the two end entries are cleared
    // because their outer neighbour was not gathered.
    s.Three[0] = s.Three[static_cast<size_t>(n) - 1] = 0;
    for (int32_t i = 1; i + 1 < n; ++i) s.Three[static_cast<size_t>(i)] = s.Set[i - 1] & s.Set[i] & s.Set[i + 1];
    return s;
  };
  const TBGR c1 = ColorToBGR(color1), c2 = ColorToBGR(color2);
  for (int32_t y = y1; y < y2; ++y) {
    // Table entries y, y + 1 and y + 2 are the mask rows of target rows y - 1, y and y + 1.
    for (int k = 0; k < 3; ++k) needed[k] = place.Rows[static_cast<size_t>(y) + static_cast<size_t>(k)];
    const TRowFlags& above = flags(y - 1);
    const TRowFlags& below = flags(y + 1);
    const TRowFlags& here = flags(y);
    uint8_t* t = target.ScanLine(y);
    if (!t) continue;
    const int64_t zy = place.ZoomY + y;
    // Entries 1..n - 2 are target columns x1..x2 - 1; a pixel is inner when the three rows' Three
    // flags are all set there.
    for (int32_t i = 1; i + 1 < n; ++i) {
      if (!here.Set[static_cast<size_t>(i)] ||
          (above.Three[static_cast<size_t>(i)] & here.Three[static_cast<size_t>(i)] &
           below.Three[static_cast<size_t>(i)]))
        continue;
      const int32_t x = x1 + i - 1;
      // The dash pattern uses zoomed coordinates (ZoomX + x, ZoomY + y), so it lines up across
      // separately drawn clips.
      const TBGR& c = ((place.ZoomX + x + zy + phase) & 4) == 0 ? c1 : c2;
      uint8_t* p = t + int64_t{x} * bpp;
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  }
}

// The placed form of the half-tone shading: grey goes on unselected pixels where the zoomed column
// and row have equal parity.
void TPXMask::ShadePlaced(TBitmap& target, const TPXMaskPlacement& place, const TRect& clip) {
  const int32_t bpp = PlacedPixelBytes(target);
  int32_t x1, x2, y1, y2;
  if (!data_ || IsEmpty() || bpp == 0 || !PlacedRange(place.Cols, target.Width(), clip.Left, clip.Right, x1, x2) ||
      !PlacedRange(place.Rows, target.Height(), clip.Top, clip.Bottom, y1, y2))
    return;
  // Rows beside the picture (-1) are not shaded.
  GatherPlacedRows(target, place, x1, x2, y1, y2, 0, INT32_MAX, [&](int32_t y, uint8_t* t, const uint8_t* set) {
    // Half-tone: where the zoomed column and row are both even or both odd.
    const int64_t zy = place.ZoomY + y;
    // The first column is moved one on when its zoomed parity differs from the row's.
    for (int32_t x = x1 + static_cast<int32_t>((place.ZoomX + x1 + zy) & 1); x < x2; x += 2) {
      // Columns beside the picture (table entry below 0) are not shaded, like rows.
      if (place.Cols[static_cast<size_t>(x) + 1] < 0 || set[x - x1]) continue;
      uint8_t* p = t + int64_t{x} * bpp;
      p[0] = p[1] = p[2] = kShadeGray;
    }
  });
}

// ------------------------------------------------- bitmap <-> mask copies

void CopyMaskToBitmap(const TPXMask* mask, TPXBitmap& bitmap) {
  // No mask means everything is selected: the bitmap is filled with 255 at its current size and
  // format.
  if (!mask) {
    bitmap.Fill(255);
    return;
  }
  const int32_t bits = mask->BitsPerPixel();
  if (bits != 1 && bits != 8) return;
  // The bitmap takes the mask's size and depth (pxBW1 or pxGray8). When it cannot be allocated
  // nothing is copied.
  if (!bitmap.Allocate(mask->Width(), mask->Height(), bits == 1 ? pxBW1 : pxGray8)) return;
  // Only as many bytes per row as both layouts hold are copied; both are read through top-down row
  // pointers, so the rows' storage order does not matter.
  const int64_t n = std::min<int64_t>(bitmap.RowLen(), mask->RowLen());
  for (int32_t y = 0; y < mask->Height(); ++y) {
    uint8_t* row = bitmap.Scanline(y);
    if (!row) return;
    std::memcpy(row, mask->GetRowPointer(y), static_cast<size_t>(n));
  }
  // Full is taken over as it stands, not recomputed.
  bitmap.Full = mask->Full;
}

void CopyBitmapToMask(TPXBitmap& bitmap, TPXMask& mask) {
  const TPXPixelFormat fmt = bitmap.PixelFormat();
  if (fmt != pxBW1 && fmt != pxGray8) return;
  // Only pxBW1 and pxGray8 bitmaps are taken. Allocate zeroes the mask, so rows the bitmap cannot
  // give stay clear.
  if (!mask.Allocate(bitmap.Width(), bitmap.Height(), fmt == pxBW1 ? 1 : 8)) return;
  const int64_t n = std::min<int64_t>(bitmap.RowLen(), mask.RowLen());
  for (int32_t y = 0; y < mask.Height(); ++y) {
    const uint8_t* row = bitmap.Scanline(y);
    if (!row) break;
    std::memcpy(mask.GetRowPointer(y), row, static_cast<size_t>(n));
  }
  // Full is taken from the bitmap's flag; the box is recomputed from the copied pixels, since the
  // row copy does not maintain it.
  mask.Full = bitmap.Full;
  mask.SyncBox();
}

}  // namespace pixoran
