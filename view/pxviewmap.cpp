// The mapping between the viewer's client and image coordinates.
#include "view/pxviewmap.h"

#include <cmath>

#include "core/kopxutils_helpers.h"

namespace pixoran {

namespace {
// Largest zoomed size (and coordinate-table length) the geometry takes on.
constexpr double kMaxZoomed = 1.0e9;

// The smallest v in [0, hi] with reached(v), hi + 1 when none; reached
// must be monotone (false, then true).
template <class F>
int64_t FirstReached(int64_t hi, F reached) {
  int64_t lo = 0, end = hi + 1;
  while (lo < end) {
    const int64_t mid = lo + (end - lo) / 2;
    if (reached(mid)) end = mid;
    else lo = mid + 1;
  }
  return lo;
}
}  // namespace

// ------------------------------------------------------------ tables

// Above 100 % pixel j shows column Trunc(j / factor) (cut to the last
// column), and a column starts at its smallest pixel; at 100 % or below
// column k starts at pixel Trunc(k x factor), and a pixel shows the
// smallest column starting there. Entries no column or pixel reaches are 0.
// The products are those the whole tables were filled with, so every entry
// is the same number.
int32_t TPXAxisTables::PixToColAt(int64_t j) const {
  if (Up) return std::min({TruncToInt32(j * ZoomInv), static_cast<int32_t>(AllColumns), Last});
  const int64_t k = FirstReached(AllColumns, [this, j](int64_t c) { return TruncToInt32(c * ZoomF) >= j; });
  if (k > AllColumns || TruncToInt32(k * ZoomF) != j) return 0;
  return std::min(static_cast<int32_t>(k), Last);
}

int32_t TPXAxisTables::ColToPixAt(int64_t c) const {
  if (!Up) return TruncToInt32(c * ZoomF);
  const int64_t j = FirstReached(Pixels, [this, c](int64_t p) { return TruncToInt32(p * ZoomInv) >= c; });
  if (j > Pixels || std::min(TruncToInt32(j * ZoomInv), static_cast<int32_t>(AllColumns)) != c) return 0;
  return static_cast<int32_t>(j);
}

void TPXAxisTables::Define(double zoom, int32_t zoomed, int32_t client, int32_t extent, double zoomF, double zoomInv) {
  Reset();
  ZoomF = zoomF;
  ZoomInv = zoomInv;
  Up = zoom > 100.0;
  Columns = TruncToInt32(client * zoomInv);
  Pixels = static_cast<int64_t>(zoomed) + client;
  AllColumns = TruncToInt32((Pixels + 1) * zoomInv);
  Last = std::max(extent - 1, 0);
}

void TPXAxisTables::Reset() {
  // The buffers keep their room for the next zoom.
  PixToCol.clear();
  ColToPix.clear();
  PixStart = ColBase = Columns = Last = 0;
  Pixels = AllColumns = -1;
  ZoomF = ZoomInv = 1.0;
  Up = false;
}

void TPXAxisTables::Window(int32_t start, int32_t pixels, int32_t first) {
  if (!Exist()) return;
  PixStart = static_cast<int32_t>(std::clamp<int64_t>(start, 0, Pixels));
  const int64_t n = std::clamp<int64_t>(pixels, 0, Pixels + 1 - PixStart);
  PixToCol.resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) PixToCol[static_cast<size_t>(i)] = PixToColAt(PixStart + i);
  // The columns those pixels show.
  ColBase = std::max(first, 0);
  const int64_t last = n > 0 ? std::max<int64_t>(PixToCol.back(), ColBase - 1) : ColBase - 1;
  const int64_t columns = std::clamp<int64_t>(last + 1 - ColBase, 0, std::max<int64_t>(AllColumns + 1 - ColBase, 0));
  ColToPix.resize(static_cast<size_t>(columns));
  for (int64_t i = 0; i < columns; ++i) ColToPix[static_cast<size_t>(i)] = ColToPixAt(ColBase + i);
}

int32_t TPXAxisTables::Column(int64_t j) const {
  const int64_t i = j - PixStart;
  return i >= 0 && i < static_cast<int64_t>(PixToCol.size()) ? PixToCol[static_cast<size_t>(i)] : PixToColAt(j);
}

int32_t TPXAxisTables::Pixel(int64_t c) const {
  const int64_t i = c - ColBase;
  return i >= 0 && i < static_cast<int64_t>(ColToPix.size()) ? ColToPix[static_cast<size_t>(i)] : ColToPixAt(c);
}

int32_t TPXAxisTables::Snap(int32_t o, int32_t zoomed) const {
  if (o < 0) return 0;
  if (o < zoomed && o <= Pixels) {
    const int32_t c = Column(o);
    if (c >= 0 && c <= AllColumns) return Pixel(c);
  }
  return o;
}

int64_t TPXAxisTables::ColumnOfPixel(int64_t j, int32_t zoomed, double zoomInv) const {
  if (Exist() && j >= 0 && j < zoomed && j <= Pixels) return Column(j);
  // Beside the picture, where layers placed by position may reach.
  return static_cast<int64_t>(std::floor(static_cast<double>(j) * zoomInv));
}

// ------------------------------------------------------------ zoom

void TPXViewMapping::SetZoom(double z) {
  zoom_ = z;
  factor_ = z / 100.0;
  inverse_ = 100.0 / z;
}

bool TPXViewMapping::Fits(double z, int32_t clientW, int32_t clientH) const {
  if (!(z > 0.0) || !std::isfinite(z)) return false;
  const double f = z / 100.0;
  const double room = std::max(clientW, clientH) + 2.0;
  const double w = (X.Extent + Margin) * f + room, h = (Y.Extent + Margin) * f + room;
  return w < kMaxZoomed && h < kMaxZoomed;
}

// ------------------------------------------------------------ layout

void TPXViewMapping::MaxOrigin(int32_t clientW, int32_t clientH, int32_t controlW, int32_t controlH, int32_t& mx,
                               int32_t& my) const {
  int32_t a = TruncToInt32(X.Extent * factor_), b = TruncToInt32(Y.Extent * factor_);
  if (static_cast<int64_t>(clientW) + 10 < a || static_cast<int64_t>(clientH) + 10 < b) {
    a = TruncToInt32((X.Extent + Margin) * factor_);
    b = TruncToInt32((Y.Extent + Margin) * factor_);
  }
  mx = my = 0;
  if (a <= 0 || b <= 0) return;
  if (controlW >= a && controlH >= b) return;
  // An origin that shows no further image column or row is none.
  mx = std::max(a - clientW, 0);
  my = std::max(b - clientH, 0);
  if (TruncToInt32(mx * inverse_) == 0) mx = 0;
  if (TruncToInt32(my * inverse_) == 0) my = 0;
}

void TPXViewMapping::ZoomKeepingCentre(double z, int32_t clientW, int32_t clientH, int32_t controlW, int32_t controlH) {
  const int32_t cx = clientW / 2, cy = clientH / 2;
  const int32_t c = RoundToInt32((static_cast<double>(cx) + X.Origin - X.Offset) * inverse_);
  const int32_t r = RoundToInt32((static_cast<double>(cy) + Y.Origin - Y.Offset) * inverse_);
  SetZoom(z);
  // The new zoom's maximum: the old one would let the origin run past the
  // picture after zooming out, or stop short after zooming in.
  int32_t mx = 0, my = 0;
  MaxOrigin(clientW, clientH, controlW, controlH, mx, my);
  X.Origin = std::clamp(TruncToInt32(ScaleUp(c) - cx), 0, std::max(mx, 0));
  Y.Origin = std::clamp(TruncToInt32(ScaleUp(r) - cy), 0, std::max(my, 0));
}

void TPXViewMapping::ComputeExtent(int32_t clientW, int32_t clientH, bool center) {
  auto axis = [this, center](TPXViewAxis& a, int32_t client) {
    a.Zoomed = RoundToInt32(a.Extent * factor_);
    a.Offset = 0;
    a.Displayed = std::min(client, a.Zoomed);
    if (center && a.Displayed < client) a.Offset = (client - a.Displayed) / 2;
  };
  axis(X, clientW);
  axis(Y, clientH);
}

void TPXViewMapping::ComputeVisibleAxis(TPXViewAxis& a) const {
  const int32_t snapped = a.SnappedOrigin();
  if (a.Zoomed != 0) {
    const double ratio = static_cast<double>(a.Extent) / a.Zoomed;
    a.First = RoundToInt32(snapped * ratio);
    a.ImageSize = RoundToInt32(ratio * a.Displayed);
    if (static_cast<int64_t>(a.First) + a.ImageSize > a.Extent) --a.ImageSize;
  }
  if (zoom_ <= 100.0) {
    a.ClientSize = a.Displayed;
  } else {
    a.ClientSize = TruncToInt32(a.ImageSize * factor_);
    if (a.ClientSize < a.Displayed && static_cast<int64_t>(a.First) + a.ImageSize + 1 <= a.Extent) {
      ++a.ImageSize;
      a.ClientSize = TruncToInt32(a.ImageSize * factor_);
    }
  }
}

void TPXViewMapping::ComputeVisibleRect() {
  ComputeVisibleAxis(X);
  ComputeVisibleAxis(Y);
}

void TPXViewMapping::RebuildTables(bool imageEmpty, int32_t clientW, int32_t clientH) {
  if (zoom_ != keyZoom_ || X.ClientSize != keyCliW_ || Y.ClientSize != keyCliH_ || X.Extent != keyExtW_ ||
      Y.Extent != keyExtH_) {
    X.Tables.Reset();
    Y.Tables.Reset();
    keyZoom_ = -1.0;
    if (X.ClientSize <= 0 || Y.ClientSize <= 0 || imageEmpty) return;
    X.Tables.Define(zoom_, X.Zoomed, X.ClientSize, X.Extent, factor_, inverse_);
    Y.Tables.Define(zoom_, Y.Zoomed, Y.ClientSize, Y.Extent, factor_, inverse_);
    keyZoom_ = zoom_;
    keyCliW_ = X.ClientSize;
    keyCliH_ = Y.ClientSize;
    keyExtW_ = X.Extent;
    keyExtH_ = Y.Extent;
  }
  // The stretches the client shows, which follow the origin: at a high zoom
  // the visible client size runs far past the client.
  X.Tables.Window(X.SnappedOrigin(), X.ShownPixels(clientW), X.First);
  Y.Tables.Window(Y.SnappedOrigin(), Y.ShownPixels(clientH), Y.First);
}

// ------------------------------------------------------------ coordinates

int32_t TPXViewMapping::ScreenToBitmap(const TPXViewAxis& a, int32_t x) const {
  const int32_t d = x - a.Offset;
  const TPXAxisTables& t = a.Tables;
  if (d >= 0 && d < a.ClientSize && t.Exist() && int64_t{t.PixStart} + d <= t.Pixels)
    return t.Column(int64_t{t.PixStart} + d);
  return TruncToInt32(d * inverse_ + a.First);
}

int32_t TPXViewMapping::BitmapToScreen(const TPXViewAxis& a, int32_t c) const {
  const int32_t d = c - a.First;
  const TPXAxisTables& t = a.Tables;
  // The column's first zoomed pixel, less the snapped origin's.
  if (d >= 0 && c >= 0 && d < t.Columns && t.Exist() && c <= t.AllColumns) return t.Pixel(c) - t.PixStart + a.Offset;
  return RoundToInt32((c + static_cast<double>(RoundToInt32(-a.SnappedOrigin() * inverse_))) * factor_ + a.Offset);
}

int64_t TPXViewMapping::ColumnAtClient(const TPXViewAxis& a, int32_t x) const {
  return a.Tables.ColumnOfPixel(a.ZoomedAtClient(x), a.Zoomed, inverse_);
}

int64_t TPXViewMapping::FirstZoomedPixel(int64_t c) const {
  const double z = static_cast<double>(c) * factor_;
  if (zoom_ <= 100.0) return static_cast<int64_t>(std::floor(z));
  auto column = [this](int64_t j) { return static_cast<int64_t>(std::floor(static_cast<double>(j) * inverse_)); };
  auto j = static_cast<int64_t>(std::floor(z)) - 2;
  while (column(j) < c) ++j;
  while (column(j - 1) >= c) --j;
  return j;
}

void TPXViewMapping::ShownColumns(const TPXViewAxis& a, int32_t& from, int32_t& to) const {
  from = TruncToInt32(a.Origin * inverse_);
  to = TruncToInt32((a.Origin + a.Displayed) * inverse_);
}

void TPXViewMapping::ColumnsOnClient(const TPXViewAxis& a, int32_t size, std::vector<int32_t>& out) const {
  const TPXAxisTables& t = a.Tables;
  out.resize(static_cast<size_t>(std::max(size, 0)) + 2);
  for (int32_t x = -1; x <= size; ++x) {
    const int64_t d = int64_t{x} - a.Offset, j = t.PixStart + d;
    out[static_cast<size_t>(x + 1)] = t.Exist() && d < a.ClientSize && j >= 0 && j < a.Zoomed ? t.Column(j) : -1;
  }
}

}  // namespace pixoran
