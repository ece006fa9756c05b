// Resampling engine: dispatch, nearest neighbour, the fixed-point linear
// resamplers and the 1-bit area reducer. The kernel and area resamplers live
// in pxresample_kernel.cpp and pxresample_area.cpp, the row readers they all
// share in pxresample_rows.cpp.
#include "core/pxresample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_colors.h"
#include "core/pxpool.h"
#include "core/pxresample_internal.h"

namespace pixoran {

using namespace resample_detail;

namespace {

// Both sides must be positive; the routines below return before touching the destination when
// either bitmap fails this.
bool HasSize(TPXBitmap& b) { return b.Width() > 0 && b.Height() > 0; }

// Copies rows through a reader into a dest of the reader's layout and size.
void CopyRows(TRowReader& reader, TPXBitmap& dest) {
  TAccessScope ds(&dest, pxaWrite);
  TDestRows destRows(dest);
  const int64_t rowLen = dest.RowLen();
  // Only the shorter of the reader's row and the destination's row is copied, so a reader row
  // wider than the destination row cannot overrun it; the rest of each destination row goes to
  // ClearRowPadding.
  const int64_t n = std::min(reader.RowBytes(), rowLen);
  PXParallelRows(
      reader.Height(), reader.Width(),
      [&](int32_t first, int32_t last) {
        // A shareable reader hands each band its own reader from Band(), so parallel bands do not
        // read through one shared reader; otherwise the band uses the single reader.
        std::unique_ptr<TRowReader> own = reader.Shareable() ? reader.Band() : nullptr;
        TRowReader& rd = own ? *own : reader;
        for (int32_t y = first; y < last; ++y) {
          const uint8_t* s = rd.Row(y);
          uint8_t* d = destRows.Row(y);
          // A null destination row ends this band, and its later rows are not written.
          if (!d) return;
          std::memcpy(d, s, static_cast<size_t>(n));
          ClearRowPadding(d, n, rowLen);
        }
      },
      !(reader.Shareable() && destRows.Shareable()));
}

// ------------------------------------------------------------ nearest

template <size_t B>
void GatherPixels(const uint8_t* src, uint8_t* dst, const int32_t* cols, int32_t n) {
  // Pixel i of dst is the B bytes of source pixel cols[i]: with B = 3 and cols {0, 0, 1}, dst gets
  // source bytes 0–2, 0–2, then 3–5.
  for (int32_t i = 0; i < n; ++i)
    std::memcpy(dst + B * static_cast<size_t>(i), src + B * static_cast<size_t>(cols[i]), B);
}

// as24: every format read as 24-bit into a pxBGR24 dest.
void NearestImpl(TPXBitmap& source, TPXBitmap& dest, bool fill, const TPXProgressRec& progress, bool as24 = false) {
  // A call with the same object on both sides is refused, since destination rows would be written
  // while source rows are still being read.
  if (&source == &dest || !HasSize(source) || !HasSize(dest)) return;
  const TPXPixelFormat fmt = source.PixelFormat();
  if (fmt == pxNone) return;
  const int32_t sw = source.Width(), sh = source.Height();
  const int32_t dw = dest.Width(), dh = dest.Height();

  // A platform bitmap holds neither floats nor CMYK and keeps 16-bit grey in
  // 8 bits: those go through 24-bit or 8-bit rows there.
  TRowKind kind = TRowKind::Raw;
  TPXPixelFormat outFmt = fmt;
  // as24 forces 24-bit rows whatever the source holds. Otherwise only a non-alpha platform-bitmap
  // destination changes format: px32f and CMYK become BGR24, 16-bit grey becomes 8-bit grey, and
  // every other format is copied raw.
  if (as24) {
    kind = TRowKind::BGR24, outFmt = pxBGR24;
  } else if (dest.Location() == pxTBitmap && !dest.IsAlpha()) {
    if (fmt == px32f || fmt == pxCMYK) kind = TRowKind::BGR24, outFmt = pxBGR24;
    else if (fmt == pxGray16) kind = TRowKind::Gray8, outFmt = pxGray8;
  }
  // The destination is made dw x dh in outFmt; if that fails, nothing is written.
  if (!PrepareDest(dest, dw, dh, outFmt)) return;
  // Palette entries are copied up to the smaller of the two palette counts, then pushed to the
  // platform bitmap.
  if (outFmt == pxPal8 && source.Palette() && dest.Palette()) {
    const int32_t n = std::min(source.PaletteCount(), dest.PaletteCount());
    std::copy(source.Palette(), source.Palette() + n, dest.Palette());
    dest.UpdateTBitmapPalette();
  }

  TRowReader reader(source, kind, fill);
  TAccessScope ds(&dest, pxaWrite);
  TDestRows destRows(dest);
  // Raw rows keep the format's bit width; converted rows are 8 or 24 bits, and this width picks
  // the gather case below.
  const int32_t bits = kind == TRowKind::Raw ? BitsOfFormat(fmt) : (kind == TRowKind::Gray8 ? 8 : 24);
  const int64_t rowLen = dest.RowLen();
  // These are the bytes that hold the dw pixels: 10 pixels at 1 bit give (10 + 7) / 8 = 2 bytes.
  const int64_t pixelBytes = (static_cast<int64_t>(dw) * bits + 7) / 8;

  std::vector<int32_t> cols(static_cast<size_t>(dw));
  const double fx = static_cast<double>(sw) / dw;
  // The source column for destination column i is trunc(i * sw / dw): sw = 3, dw = 4 gives fx =
  // 0.75 and columns 0, 0, 1, 2.
  for (int32_t i = 0; i < dw; ++i) cols[static_cast<size_t>(i)] = std::clamp(TruncToInt32(fx * i), 0, sw - 1);
  const double fy = static_cast<double>(sh) / dh;
  // The extra half row in the divisor keeps every value below 100: dh = 4 gives 0, 22, 44, 66.
  const double pscale = 100.0 / (dh + 0.5);
  const std::vector<int32_t> told = ProgressValues(
      progress, static_cast<size_t>(dh), [&](size_t j) { return TruncToInt32(pscale * static_cast<double>(j)); });

  // Each band's state holds its own reader when the reader is shareable, the gathered destination
  // row, and which source row that gathered row came from.
  struct TState {
    std::unique_ptr<TRowReader> Own;
    std::vector<uint8_t> Line;
    int32_t Prev = -1;  // the source row in Line
  };
  TBandStates<TState> states;
  auto makeState = [&] {
    auto st = std::make_unique<TState>();
    if (reader.Shareable()) st->Own = reader.Band();
    // Line is a full rowLen of zeros, so padding bytes past pixelBytes are zero when the whole row
    // is copied out.
    st->Line.assign(static_cast<size_t>(rowLen), 0);
    return st;
  };
  auto band = [&](int32_t first, int32_t last) {
    auto st = states.Take(first, makeState);
    TRowReader& rd = st->Own ? *st->Own : reader;
    std::vector<uint8_t>& line = st->Line;
    int32_t& prev = st->Prev;
    for (int32_t j = first; j < last; ++j) {
      const int32_t sy = std::clamp(TruncToInt32(fy * j), 0, sh - 1);
      // Consecutive destination rows that map to the same source row reuse the gathered line, so
      // an enlargement reads and gathers each source row once per run.
      if (sy != prev) {
        const uint8_t* s = rd.Row(sy);
        uint8_t* d = line.data();
        switch (bits) {
          case 1:
            // The 1-bit case clears the bytes first and only ORs in set bits, most significant bit
            // first, so pixels past dw in the last byte stay 0.
            std::memset(d, 0, static_cast<size_t>(pixelBytes));
            for (int32_t i = 0; i < dw; ++i)
              if (GetBit(s, cols[static_cast<size_t>(i)])) d[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
            break;
          case 8: GatherPixels<1>(s, d, cols.data(), dw); break;
          case 16: GatherPixels<2>(s, d, cols.data(), dw); break;
          case 24: GatherPixels<3>(s, d, cols.data(), dw); break;
          // Any other bit width is gathered as 4 bytes per pixel.
          default: GatherPixels<4>(s, d, cols.data(), dw); break;
        }
        prev = sy;
      }
      uint8_t* d = destRows.Row(j);
      if (!d) return;
      // The whole rowLen is copied, padding included, from the zero-filled line.
      std::memcpy(d, line.data(), static_cast<size_t>(rowLen));
    }
    st.Ends(last);
  };
  // The dh rows are costed at dw each. The flag tells ResampleRows whether both the reader and the
  // destination rows are shareable.
  ResampleRows(dh, dw, reader.Shareable() && destRows.Shareable(), band, progress, told);
}

// ---------------------------------------------------------- fixed-point linear

constexpr int32_t kFrac17 = 131072;

// Per destination column (or row) of the fixed-point linear resampler.
struct TLinearAxis {
  std::vector<int32_t> First;   // left column, or first row
  std::vector<int32_t> Last;    // last column of the average; next row or column when interpolating
  std::vector<int32_t> Weight;  // 17-bit fraction (interpolation)
  // MaxSpan is the largest window, Last - First + 1, over all destination indices. It sizes the
  // second pass's row cache and is at most 2 when interpolating.
  int32_t MaxSpan = 1;
};

// Columns of ResampleFastLinear24 (and, with withEpsilon false, its rows):
// interpolating uses First/Weight and the next index; averaging First..Last.
TLinearAxis LinearAxis(int32_t srcN, int32_t dstN, bool interpolate, bool withEpsilon) {
  TLinearAxis a;
  // Destination index i sits at source position q = i * srcN / dstN.
  const double s = static_cast<double>(dstN) / srcN;
  a.First.resize(static_cast<size_t>(dstN));
  a.Last.resize(static_cast<size_t>(dstN));
  a.Weight.resize(static_cast<size_t>(dstN));
  for (int32_t i = 0; i < dstN; ++i) {
    const double q = i / s;
    const int32_t first = std::clamp(TruncToInt32(q), 0, srcN - 1);
    int32_t last;
    if (interpolate) {
      // Interpolation blends First with the next index, clamped so that the last source index
      // pairs with itself.
      last = std::min(first + 1, srcN - 1);
    } else {
      // Averaging runs from First to the truncated position of the next destination index, so
      // neighbouring windows share their border index. For example, srcN = 6, dstN = 3 gives 0–2,
      // 2–4 and, since i + 1 is capped at dstN - 1, 4–4. The tiny epsilon lets a quotient that
      // rounding put just below a whole number truncate to that number.
      const double e = std::min(i + 1, dstN - 1) / s + (withEpsilon ? 0.0000000001 : 0.0);
      last = std::clamp(TruncToInt32(e), first, srcN - 1);
    }
    a.First[static_cast<size_t>(i)] = first;
    a.Last[static_cast<size_t>(i)] = last;
    // Weight is the fractional part of q in units of 1/131072: srcN = 2, dstN = 4 at i = 1 gives q
    // = 0.5, First 0, Last 1, Weight 65536. It is filled when averaging too, but read only when
    // interpolating.
    a.Weight[static_cast<size_t>(i)] = TruncToInt32((q - std::trunc(q)) * kFrac17);
    a.MaxSpan = std::max(a.MaxSpan, last - first + 1);
  }
  return a;
}

// Rows of a first pass kept for the second: row r lives in slot r mod
// capacity; a slot remembers which row it holds.
class TRowCache {
 public:
  // The cache has at least one slot; data_ holds cap_ rows of rowBytes each, and every tag starts
  // at -1, which matches no row.
  TRowCache(int32_t capacity, int64_t rowBytes)
      : cap_(std::max(capacity, 1)),
        rowBytes_(rowBytes),
        data_(static_cast<size_t>(cap_) * static_cast<size_t>(rowBytes)),
        tag_(static_cast<size_t>(cap_), -1) {}
  // The row's storage and whether it still has to be computed.
  uint8_t* Slot(int32_t row, bool& missing) {
    // Row r always lands in slot r % cap_. The tag is set before the caller fills the slot, so a
    // caller told the row is missing must compute it at once; a later row with the same slot
    // evicts it.
    const size_t s = static_cast<size_t>(row % cap_);
    missing = tag_[s] != row;
    tag_[s] = row;
    return data_.data() + s * static_cast<size_t>(rowBytes_);
  }
  const uint8_t* Get(int32_t row) const {
    // Get checks no tag, so the row must have gone through Slot and not been evicted since.
    return data_.data() + static_cast<size_t>(row % cap_) * static_cast<size_t>(rowBytes_);
  }

 private:
  int32_t cap_;
  int64_t rowBytes_;
  std::vector<uint8_t> data_;
  std::vector<int32_t> tag_;
};

// One source row through the columns of the fixed-point linear resampler.
template <int C>
void FastLinearRow(const uint8_t* s, const TLinearAxis& ax, bool interpolate, const std::vector<TDivMagic>& colDiv,
                   int32_t dw, uint8_t* out) {
  // The integer blend a + (b - a) * w / 131072 truncates toward zero: a = 10, b = 20, w = 65536
  // gives 15.
  if (interpolate) {
    for (int32_t i = 0; i < dw; ++i) {
      const size_t ii = static_cast<size_t>(i);
      const uint8_t* a = s + static_cast<size_t>(ax.First[ii]) * C;
      const uint8_t* b = s + static_cast<size_t>(ax.Last[ii]) * C;
      const int32_t w = ax.Weight[ii];
      for (int c = 0; c < C; ++c) out[ii * C + c] = static_cast<uint8_t>(a[c] + (b[c] - a[c]) * w / kFrac17);
    }
    return;
  }
  for (int32_t i = 0; i < dw; ++i) {
    const size_t ii = static_cast<size_t>(i);
    // Each channel sums the window's bytes, each at most 255, and colDiv then divides by the
    // window length.
    uint32_t sum[C] = {};
    for (int32_t k = ax.First[ii]; k <= ax.Last[ii]; ++k)
      for (int c = 0; c < C; ++c) sum[c] += s[static_cast<size_t>(k) * C + c];
    for (int c = 0; c < C; ++c) out[ii * C + c] = static_cast<uint8_t>(colDiv[ii].Div(sum[c]));
  }
}

// C is 3 for BGR24 rows or 1 for 8-bit grey; the source is read through the matching row kind,
// whatever its own format.
void FastLinearImpl(TPXBitmap& source, TPXBitmap& dest, int channels, bool fill, const TPXProgressRec& progress) {
  if (&source == &dest || !HasSize(source) || !HasSize(dest) || source.PixelFormat() == pxNone) return;
  const int32_t sw = source.Width(), sh = source.Height();
  const int32_t dw = dest.Width(), dh = dest.Height();
  const int C = channels;
  if (!PrepareDest(dest, dw, dh, C == 3 ? pxBGR24 : pxGray8)) return;
  TRowReader reader(source, C == 3 ? TRowKind::BGR24 : TRowKind::Gray8, fill);
  const double sx = static_cast<double>(dw) / sw, sy = static_cast<double>(dh) / sh;
  // A 1:1 size becomes a plain row copy through the reader.
  if (sx == 1.0 && sy == 1.0) {
    CopyRows(reader, dest);
    return;
  }
  // Each axis interpolates when it grows and averages otherwise; the column axis uses the epsilon
  // and the row axis does not.
  const bool hInterp = sx > 1.0, vInterp = sy > 1.0;
  const TLinearAxis ax = LinearAxis(sw, dw, hInterp, true);
  const TLinearAxis ay = LinearAxis(sh, dh, vInterp, false);
  const int64_t outBytes = static_cast<int64_t>(dw) * C;

  // Divisions of the column averages, exact by multiply and shift.
  std::vector<TDivMagic> colDiv;
  if (!hInterp) {
    colDiv.resize(static_cast<size_t>(dw));
    for (int32_t i = 0; i < dw; ++i) {
      const uint32_t n = static_cast<uint32_t>(ax.Last[static_cast<size_t>(i)] - ax.First[static_cast<size_t>(i)] + 1);
      // n is the window width, and 255 * n is the largest sum that n bytes can add up to.
      colDiv[static_cast<size_t>(i)] = TDivMagic(n, 255u * n);
    }
  }
  // The cache holds a whole row window, so the rows r0..r1 fetched for one destination row sit in
  // distinct slots and none is evicted before the vertical step reads them.
  const int32_t cacheRows = std::min(ay.MaxSpan, sh);
  // Progress counts a step per source row of the first pass (Trunc(scale *
  // r)) and one per destination row (Trunc(scale * (srcH + j))); the first
  // pass fetches rows one at a time into its cache.
  const double pscale = 100.0 / (sh + dh + 0.5);
  const std::vector<int32_t> told =
      ProgressValues(progress, static_cast<size_t>(sh) + static_cast<size_t>(dh),
                     [&](size_t k) { return TruncToInt32(pscale * static_cast<double>(k)); });
  const std::vector<size_t> ends = RingProgressEnds(
      progress, dh, sh, cacheRows, 1,
      [&](int32_t j) {
        return std::pair{ay.First[static_cast<size_t>(j)], ay.Last[static_cast<size_t>(j)] + 1};
      },
      [](int32_t j) { return int64_t{j} + 1; });

  TAccessScope ds(&dest, pxaWrite);
  TDestRows destRows(dest);
  const int64_t rowLen = dest.RowLen();
  // Each band's state holds its own reader when shareable, the horizontally resampled rows, and a
  // wide accumulator for vertical averages.
  struct TState {
    std::unique_ptr<TRowReader> Own;
    TRowCache Cache;
    std::vector<uint32_t> Acc;
  };
  TBandStates<TState> states;
  auto makeState = [&] {
    return std::make_unique<TState>(TState{reader.Shareable() ? reader.Band() : nullptr, TRowCache(cacheRows, outBytes),
                                           std::vector<uint32_t>(static_cast<size_t>(outBytes))});
  };
  auto band = [&](int32_t bandFirst, int32_t bandLast) {
    auto st = states.Take(bandFirst, makeState);
    TRowReader& rd = st->Own ? *st->Own : reader;
    TRowCache& cache = st->Cache;
    std::vector<uint32_t>& acc = st->Acc;
    // A source row goes through the column pass only if its slot does not already hold it, so rows
    // shared by neighbouring windows are read once.
    auto horizontal = [&](int32_t y) {
      bool missing;
      uint8_t* out = cache.Slot(y, missing);
      if (!missing) return;
      const uint8_t* s = rd.Row(y);
      if (C == 3) FastLinearRow<3>(s, ax, hInterp, colDiv, dw, out);
      else FastLinearRow<1>(s, ax, hInterp, colDiv, dw, out);
    };
    for (int32_t j = bandFirst; j < bandLast; ++j) {
      const size_t jj = static_cast<size_t>(j);
      const int32_t r0 = ay.First[jj], r1 = ay.Last[jj];
      // Every row of the window is fetched before any is read, which the cache capacity above
      // makes safe from eviction.
      for (int32_t r = r0; r <= r1; ++r) horizontal(r);
      uint8_t* d = destRows.Row(j);
      if (!d) return;
      if (vInterp) {
        const uint8_t* a = cache.Get(r0);
        const uint8_t* b = cache.Get(r1);
        const int32_t w = ay.Weight[jj];
        // The vertical blend uses the row weight, byte by byte, with the same truncating formula
        // as the column pass.
        for (int64_t x = 0; x < outBytes; ++x) d[x] = static_cast<uint8_t>(a[x] + (b[x] - a[x]) * w / kFrac17);
      } else if (r0 == r1) {
        std::memcpy(d, cache.Get(r0), static_cast<size_t>(outBytes));
      } else {
        // For a vertical average, rows are summed in uint32 and then divided exactly, as the
        // columns were.
        std::fill(acc.begin(), acc.end(), 0u);
        for (int32_t r = r0; r <= r1; ++r) {
          const uint8_t* a = cache.Get(r);
          for (int64_t x = 0; x < outBytes; ++x) acc[static_cast<size_t>(x)] += a[x];
        }
        const uint32_t n = static_cast<uint32_t>(r1 - r0 + 1);
        const TDivMagic div(n, 255u * n);
        for (int64_t x = 0; x < outBytes; ++x) d[x] = static_cast<uint8_t>(div.Div(acc[static_cast<size_t>(x)]));
      }
      // After the outBytes pixel bytes, the rest of rowLen goes to ClearRowPadding.
      ClearRowPadding(d, outBytes, rowLen);
    }
    st.Ends(bandLast);
  };
  // The cost per destination row is dw output pixels plus the source pixels behind it: sw = sh =
  // 1000 shrunk to dh = 100 adds 10000.
  const int64_t work = static_cast<int64_t>(dw) + static_cast<int64_t>(sw) * sh / dh;
  ResampleRows(dh, work, reader.Shareable() && destRows.Shareable(), band, progress, told, 0, ends);
}

void Bw1Copy(TPXBitmap& source, TPXBitmap& dest) {
  // The destination takes the source's size as 1-bit, and the raw rows are copied unchanged.
  if (!PrepareDest(dest, source.Width(), source.Height(), pxBW1)) return;
  TRowReader reader(source, TRowKind::Raw, false);
  CopyRows(reader, dest);
}

// This relies on the kernel filters sitting between rfTriangle and rfLinear in the enumeration.
bool IsKernelFilter(TResampleFilter f) { return f >= rfTriangle && f <= rfLinear; }

void Resample24Impl(TPXBitmap& source, TPXBitmap& dest, TResampleFilter filter, bool fill,
                    const TPXProgressRec& progress) {
  // Kernel filters, fast linear and the two area filters have their own paths; rfNone and any
  // other value fall to nearest, with every format read as 24-bit.
  if (IsKernelFilter(filter)) KernelResample(source, dest, filter, 3, false, fill, progress);
  else if (filter == rfFastLinear) FastLinearImpl(source, dest, 3, fill, progress);
  else if (filter == rfBilinear || filter == rfBicubic)
    AreaResample(source, dest, filter == rfBicubic, 3, fill, progress);
  else NearestImpl(source, dest, fill, progress, true);
}

// An 8-bit grey image keeps its format: the one-channel paths give exactly
// what the 24-bit ones give on its grey triples.
void GrayImageImpl(TPXBitmap& source, TPXBitmap& dest, TResampleFilter filter, bool fill,
                   const TPXProgressRec& progress) {
  // Filters that are neither kernel nor fast linear go to the area resampler, with bicubic only
  // for rfBicubic.
  if (IsKernelFilter(filter)) KernelResample(source, dest, filter, 1, false, fill, progress);
  else if (filter == rfFastLinear) FastLinearImpl(source, dest, 1, fill, progress);
  else AreaResample(source, dest, filter == rfBicubic, 1, fill, progress);
}

void Gray8FilteredImpl(TPXBitmap& source, TPXBitmap& dest, TResampleFilter filter) {
  // Only an 8-bit grey source is handled. Filters past rfBicubic count as none, and any non-kernel
  // filter up to rfBicubic, bilinear and bicubic included, goes through the fixed-point linear
  // path.
  if (source.PixelFormat() != pxGray8) return;
  if (filter == rfNone || filter > rfBicubic) NearestImpl(source, dest, false, {});
  else if (IsKernelFilter(filter)) KernelResample(source, dest, filter, 1, false, false, {});
  else FastLinearImpl(source, dest, 1, false, {});
}

}  // namespace

// ------------------------------------------------------------ public routines

void ResampleNearest(TPXBitmap& source, TPXBitmap& dest, const TPXProgressRec& progress) {
  NearestImpl(source, dest, false, progress);
}

void ResampleFastLinear24(TPXBitmap& source, TPXBitmap& dest, const TPXProgressRec& progress) {
  if (source.PixelFormat() == pxBW1) return;
  FastLinearImpl(source, dest, 3, false, progress);
}

void ResampleFastLinear8(TPXBitmap& source, TPXBitmap& dest) {
  if (source.PixelFormat() != pxGray8) return;
  FastLinearImpl(source, dest, 1, false, {});
}

void ResampleFilteredTwoPass(TPXBitmap& source, TPXBitmap& dest, bool bicubic, const TPXProgressRec& progress) {
  // The area resampler always runs on three channels here, with bicubic chosen by the flag.
  AreaResample(source, dest, bicubic, 3, false, progress);
}

void Resample24Filtered(TPXBitmap& source, TPXBitmap& dest, TResampleFilter filter, const TPXProgressRec& progress) {
  if (source.PixelFormat() == pxNone || &source == &dest) return;
  Resample24Impl(source, dest, filter, false, progress);
}

void ResampleGray8Filtered(TPXBitmap& source, TPXBitmap& dest, TResampleFilter filter) {
  if (&source == &dest) return;
  Gray8FilteredImpl(source, dest, filter);
}

void ResampleFastLinearBW1(TPXBitmap& source, TPXBitmap& dest) {
  if (&source == &dest || !HasSize(source) || !HasSize(dest) || source.PixelFormat() != pxBW1) return;
  const int32_t sw = source.Width(), sh = source.Height();
  const int32_t dw = dest.Width(), dh = dest.Height();
  // An unchanged size keeps the 1-bit format.
  if (sw == dw && sh == dh) {
    Bw1Copy(source, dest);
    return;
  }
  const double sx = static_cast<double>(dw) / sw, sy = static_cast<double>(dh) / sh;
  // When neither axis grows, the whole image is area-averaged into 24-bit grey at the
  // destination's size.
  if (!(sx > 1.0 || sy > 1.0)) {
    ShrinkBW1ToGray24(source, 0, 0, sw - 1, sh - 1, dest);
    return;
  }
  // Either axis grows: both interpolate, the shrinking one too.
  if (!PrepareDest(dest, dw, dh, pxBGR24)) return;
  // Both axes interpolate here even if one shrinks; rows are read as 8-bit grey.
  const TLinearAxis ax = LinearAxis(sw, dw, true, true);
  const TLinearAxis ay = LinearAxis(sh, dh, true, false);
  TRowReader reader(source, TRowKind::Gray8, false);
  TAccessScope ds(&dest, pxaWrite);
  TDestRows destRows(dest);
  const int64_t rowLen = dest.RowLen();
  auto band = [&](int32_t first, int32_t last) {
    std::unique_ptr<TRowReader> own = reader.Shareable() ? reader.Band() : nullptr;
    TRowReader& rd = own ? *own : reader;
    // Two slots suffice because r0 and r1 are consecutive or equal, so they never evict each
    // other.
    TRowCache cache(2, dw);
    auto horizontal = [&](int32_t y) {
      bool missing;
      uint8_t* out = cache.Slot(y, missing);
      if (!missing) return;
      const uint8_t* s = rd.Row(y);
      for (int32_t i = 0; i < dw; ++i) {
        const size_t ii = static_cast<size_t>(i);
        const int32_t a = s[ax.First[ii]], b = s[ax.Last[ii]];
        // The blend uses an arithmetic shift, which rounds down rather than toward zero: a = 255,
        // b = 0, weight 65536 gives 255 + (-16711680 >> 17) = 255 - 128 = 127.
        out[ii] = static_cast<uint8_t>(a + ((ax.Weight[ii] * (b - a)) >> 17));
      }
    };
    std::vector<uint8_t> grey(static_cast<size_t>(dw));
    for (int32_t j = first; j < last; ++j) {
      const size_t jj = static_cast<size_t>(j);
      const int32_t r0 = ay.First[jj], r1 = ay.Last[jj];
      horizontal(r0);
      horizontal(r1);
      const uint8_t* a = cache.Get(r0);
      const uint8_t* b = cache.Get(r1);
      const int32_t w = ay.Weight[jj];
      for (int32_t x = 0; x < dw; ++x)
        grey[static_cast<size_t>(x)] = static_cast<uint8_t>(a[x] + ((w * (b[x] - a[x])) >> 17));
      uint8_t* d = destRows.Row(j);
      if (!d) return;
      // Each grey value is written to blue, green and red.
      for (int32_t x = 0; x < dw; ++x) std::memset(d + 3 * static_cast<size_t>(x), grey[static_cast<size_t>(x)], 3);
      ClearRowPadding(d, 3 * static_cast<int64_t>(dw), rowLen);
    }
  };
  PXParallelRows(dh, dw, band, !(reader.Shareable() && destRows.Shareable()));
}

void ShrinkBW1ToGray24(TPXBitmap& source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TPXBitmap& dest) {
  if (&source == &dest || !HasSize(source) || !HasSize(dest) || source.PixelFormat() != pxBW1) return;
  if (x2 < x1 || y2 < y1) return;
  const int32_t sw = source.Width(), sh = source.Height();
  const int32_t dw = dest.Width(), dh = dest.Height();
  if (!PrepareDest(dest, dw, dh, pxBGR24)) return;
  // fx and fy are the source pixels per destination pixel over the inclusive rectangle x1..x2,
  // y1..y2.
  const double fx = (static_cast<double>(x2) - x1 + 1) / dw;
  const double fy = (static_cast<double>(y2) - y1 + 1) / dh;

  // Column windows, clamped to the image.
  std::vector<int32_t> c0(static_cast<size_t>(dw)), c1(static_cast<size_t>(dw));
  for (int32_t j = 0; j < dw; ++j) {
    // Each column window is centred on fx * j: a rectangle 8 wide shrunk to dw = 2 gives fx = 4
    // and windows 0–2 (from -2, clamped) and 2–6.
    c0[static_cast<size_t>(j)] = std::clamp(x1 + TruncToInt32(fx * j - fx / 2), 0, sw - 1);
    c1[static_cast<size_t>(j)] = std::clamp(x1 + TruncToInt32(fx / 2 + fx * j), 0, sw - 1);
  }
  TRowReader reader(source, TRowKind::Raw, false);
  TAccessScope ds(&dest, pxaWrite);
  TDestRows destRows(dest);
  const int64_t rowLen = dest.RowLen();
  // Rows use half the whole part of fy for their lower end, while columns use fx / 2: fy = 2.5
  // gives halfRows 1, so row i = 1 spans trunc(1.25) = 1 to trunc(3.5) = 3.
  const double halfRows = TruncToInt32(fy) / 2.0;
  auto band = [&](int32_t first, int32_t last) {
    std::unique_ptr<TRowReader> own = reader.Shareable() ? reader.Band() : nullptr;
    TRowReader& rd = own ? *own : reader;
    // Set bits per source column over the row window, then running totals so
    // a column window is one subtraction.
    std::vector<uint32_t> count(static_cast<size_t>(sw));
    // prefix[0] stays zero from construction, and prefix[x + 1] is the set count of columns 0..x.
    std::vector<uint64_t> prefix(static_cast<size_t>(sw) + 1);
    for (int32_t i = first; i < last; ++i) {
      const int32_t r0 = std::clamp(y1 + TruncToInt32(fy * i - fy / 2), 0, sh - 1);
      const int32_t r1 = std::clamp(y1 + TruncToInt32(halfRows + fy * i), 0, sh - 1);
      std::fill(count.begin(), count.end(), 0u);
      for (int32_t r = r0; r <= r1; ++r) {
        const uint8_t* s = rd.Row(r);
        // Bit x of a row is bit 7 - (x & 7) of byte x / 8, most significant bit first.
        for (int32_t x = 0; x < sw; ++x) count[static_cast<size_t>(x)] += (s[x >> 3] >> (7 - (x & 7))) & 1u;
      }
      for (int32_t x = 0; x < sw; ++x)
        prefix[static_cast<size_t>(x) + 1] = prefix[static_cast<size_t>(x)] + count[static_cast<size_t>(x)];
      const int64_t rows = std::max(r1 - r0 + 1, 0);
      uint8_t* d = destRows.Row(i);
      if (!d) return;
      for (int32_t j = 0; j < dw; ++j) {
        const size_t jj = static_cast<size_t>(j);
        const int64_t pixels = rows * std::max(c1[jj] - c0[jj] + 1, 0);
        // This is the count of set pixels in columns c0..c1 over the row window, found by one
        // subtraction of running totals.
        const uint64_t set = prefix[static_cast<size_t>(c1[jj]) + 1] - prefix[static_cast<size_t>(c0[jj])];
        // The share of set pixels is scaled to 0..255 and truncated: 12 set out of 15 gives 204,
        // and an empty window gives 0.
        const uint8_t v = pixels > 0 ? static_cast<uint8_t>(255 * set / static_cast<uint64_t>(pixels)) : 0;
        std::memset(d + 3 * jj, v, 3);
      }
      ClearRowPadding(d, 3 * static_cast<int64_t>(dw), rowLen);
    }
  };
  const int64_t work = static_cast<int64_t>(dw) + static_cast<int64_t>(sw) * sh / dh;
  PXParallelRows(dh, work, band, !(reader.Shareable() && destRows.Shareable()));
}

void ResampleBW1Filtered(TPXBitmap& source, TPXBitmap& dest, TResampleFilter filter) {
  if (&source == &dest || !HasSize(source) || !HasSize(dest) || source.PixelFormat() != pxBW1) return;
  // With no filter, or an unknown one past rfBicubic, nearest keeps the 1-bit format.
  if (filter == rfNone || filter > rfBicubic) {
    NearestImpl(source, dest, false, {});
    return;
  }
  // An unchanged size needs no grey: the 1-bit image is copied as it is.
  if (source.Width() == dest.Width() && source.Height() == dest.Height()) {
    Bw1Copy(source, dest);
    return;
  }
  // Kernel filters run on one channel; fast linear, bilinear and bicubic all go through
  // ResampleFastLinearBW1.
  if (IsKernelFilter(filter)) KernelResample(source, dest, filter, 1, true, false, {});
  else ResampleFastLinearBW1(source, dest);
}

bool ResampleBitmap(TPXBitmap& source, TPXBitmap& dest, TResampleFilter filter, const TPXProgressRec& progress) {
  // Having nothing to do counts as success: the result is true and the destination is untouched.
  if (&source == &dest || !HasSize(source) || !HasSize(dest)) return true;
  const TPXPixelFormat fmt = source.PixelFormat();
  if (fmt == pxNone) return true;
  if (filter > rfBicubic) filter = rfNone;
  // The result is made aside and takes the destination's place only when
  // it is whole: storage that fails halfway leaves the destination as the
  // caller prepared it.
  auto out = std::make_unique<TPXBitmap>();
  // The result copies the destination's memory threshold and row alignment, so it is stored as the
  // destination would be.
  out->MemoryThreshold = dest.MemoryThreshold;
  out->RowAlign = dest.RowAlign;
  try {
    const int32_t dw = dest.Width(), dh = dest.Height();
    const TPXPixelFormat destFormat = dest.PixelFormat();
    // The destination's own format is kept when it has one; otherwise the source's is used.
    if (!out->Allocate(dw, dh, destFormat == pxNone ? fmt : destFormat)) return false;
    // A palette the destination already holds is carried over when both bitmaps are 8-bit
    // paletted.
    if (out->PixelFormat() == pxPal8 && dest.PixelFormat() == pxPal8)
      for (int32_t i = 0; i < dest.PaletteCount(); ++i) out->SetPaletteEntry(i, dest.GetPaletteEntry(i));
    TPXBitmap* srcAlpha = source.HasAlphaChannel() ? source.GetAlphaChannel() : nullptr;
    // Transparent 24-bit pixels are read as grey so their colour does not
    // bleed into the visible neighbours; the caller's source is left as it
    // is. Other formats keep their values under transparency.
    const bool fill = srcAlpha != nullptr && fmt == pxBGR24;
    // No filter means nearest. Otherwise the path follows the format: 1-bit, an 8-bit grey alpha
    // plane (no fill, no progress), an 8-bit grey image, and everything else as 24-bit.
    if (filter == rfNone) NearestImpl(source, *out, fill, progress);
    else if (fmt == pxBW1) ResampleBW1Filtered(source, *out, filter);
    else if (fmt == pxGray8 && source.IsAlpha()) Gray8FilteredImpl(source, *out, filter);
    else if (fmt == pxGray8) GrayImageImpl(source, *out, filter, fill, progress);
    else Resample24Impl(source, *out, filter, fill, progress);
    // A path that left another size fails here, before the destination is touched.
    if (out->Width() != dw || out->Height() != dh) return false;

    // An 8-bit source alpha is resampled with the same filter into the result's own channel, and
    // its Full flag is carried over.
    if (srcAlpha && srcAlpha->PixelFormat() == pxGray8) {
      TPXBitmap* dstAlpha = out->GetAlphaChannel();
      if (!dstAlpha || !PrepareDest(*dstAlpha, dw, dh, pxGray8)) return false;
      if (filter == rfNone) NearestImpl(*srcAlpha, *dstAlpha, false, {});
      else Gray8FilteredImpl(*srcAlpha, *dstAlpha, filter);
      if (dstAlpha->Width() != dw || dstAlpha->Height() != dh) return false;
      dstAlpha->Full = srcAlpha->Full;
    } else if (dest.HasAlphaChannel()) {
      // A channel the destination had stays with it.
      out->GetAlphaChannel()->Assign(dest.GetAlphaChannel());
    }
    out->FlushRows();
    // A platform bitmap or an alpha plane receives a copy through Assign; any other destination
    // takes over the result's storage through MoveInto.
    if (dest.Location() == pxTBitmap || dest.IsAlpha()) {
      dest.Assign(out.get());
      dest.FlushRows();
    } else {
      out->MoveInto(dest);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported through the progress record and returns false.
    progress.Note(iorNoMemory, "out of memory");
    return false;
  } catch (const EPXBitmapError&) {
    // No storage, or a temporary file that could not be written: the
    // caller learns which from the progress record.
    std::string text;
    // IOResultOfException gives the kind of failure and its text for the progress record.
    const TPXIOResult kind = IOResultOfException(std::current_exception(), text);
    progress.Note(kind, std::move(text));
    return false;
  }
  return true;
}

}  // namespace pixoran
