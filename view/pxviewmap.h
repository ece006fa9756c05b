#pragma once
// The viewer's two coordinate systems and the mapping between them: client
// pixels (the control's, where the mouse, the back buffer and the window
// overlay live) and image pixels (columns and rows of the layers' extent).
// Between them lie the zoomed pixels: the picture at the zoom, of which the
// view origin picks the part the client shows, placed at the centring
// offset.
//
// The zoom with its two stored factors, the origin, the offset, the visible
// area and the per-pixel coordinate tables are one value: the viewer lays it
// out, and its painting, mouse handling, selections and the vector layer
// read it. Both axes follow the same rules, so each is a TPXViewAxis under
// the one zoom.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/pxexport.h"

namespace pixoran {

// Coordinate tables of one axis. The whole tables would map every zoomed
// pixel 0..Pixels to its image column and every column 0..AllColumns to its
// first zoomed pixel; only the stretch the client shows is kept (PixToCol
// from PixStart, the snapped origin where the client's first pixel lies,
// one entry a client pixel; ColToPix from ColBase, the columns those pixels
// show), and any other entry is worked out on demand, so memory and time
// follow the client, not the zoom. The buffers are kept from one zoom to
// the next.
struct PIXORAN_VIEW_EXPORT TPXAxisTables {
  std::vector<int32_t> PixToCol, ColToPix;
  int32_t PixStart = 0, ColBase = 0;
  int32_t Columns = 0;                   // columns the visible client shows
  int64_t Pixels = -1, AllColumns = -1;  // last entries of the whole tables; -1: no tables
  int32_t Last = 0;                      // last image column
  double ZoomF = 1.0, ZoomInv = 1.0;
  bool Up = false;  // zoom above 100 %: several pixels a column
  bool Exist() const { return Pixels >= 0; }
  // No tables; the buffers keep their room.
  void Reset();
  // Entries of the whole tables (0 <= j <= Pixels, 0 <= c <= AllColumns).
  int32_t PixToColAt(int64_t j) const;
  int32_t ColToPixAt(int64_t c) const;
  void Define(double zoom, int32_t zoomed, int32_t client, int32_t extent, double zoomF, double zoomInv);
  // Keeps the stretch of pixels from start and the columns they show.
  void Window(int32_t start, int32_t pixels, int32_t first);
  // Entries of the whole tables, from the kept stretches where they hold them.
  int32_t Column(int64_t j) const;
  int32_t Pixel(int64_t c) const;
  // The first zoomed pixel of the column showing zoomed pixel o.
  int32_t Snap(int32_t o, int32_t zoomed) const;
  // The column zoomed pixel j shows, also beside the picture (not cut to it).
  int64_t ColumnOfPixel(int64_t j, int32_t zoomed, double zoomInv) const;
};

// One axis of the mapping. Sizes and positions in client pixels unless said.
struct PIXORAN_VIEW_EXPORT TPXViewAxis {
  int32_t Extent = 0;      // image columns shown (the layers' extent)
  int32_t Origin = 0;      // view origin, in zoomed pixels
  int32_t Zoomed = 0;      // the extent at the zoom: Round(Extent x zoom / 100)
  int32_t Offset = 0;      // where the zoomed picture starts in the client (centring)
  int32_t Displayed = 0;   // the zoomed size cut to the client
  int32_t First = 0;       // first visible image column
  int32_t ImageSize = 0;   // visible image columns
  int32_t ClientSize = 0;  // client pixels showing them (past the client at a high zoom)
  TPXAxisTables Tables;

  // The first zoomed pixel of the column that covers zoomed pixel o.
  int32_t Snap(int32_t o) const { return Tables.Snap(o, Zoomed); }
  int32_t SnappedOrigin() const { return Snap(Origin); }
  // The client position cut to the displayed picture, both ends included.
  int32_t ClampToPicture(int32_t x) const { return std::clamp(x, Offset, Offset + Displayed); }
  bool OnPicture(int32_t x) const { return x >= Offset && x < Offset + Displayed; }
  // How far a client position lies before (negative) or past (positive) the
  // displayed picture; 0 on it, ends included.
  int32_t Outside(int32_t x) const {
    return x < Offset ? x - Offset : x > Offset + Displayed ? x - (Offset + Displayed) : 0;
  }
  // The zoomed pixel at client position x, and back: the client pixel at
  // the offset shows the snapped origin (zoomed pixel 0 without tables).
  int64_t ZoomedAtClient(int64_t x) const { return x - Offset + Tables.PixStart; }
  int64_t ClientOfZoomed(int64_t j) const { return j - Tables.PixStart + Offset; }
  // Where the visible picture ends on the client (past it at a high zoom).
  int32_t VisibleEnd() const { return Offset + ClientSize; }
  // Of the visible client pixels, those a client of the given size holds
  // past the offset.
  int32_t ShownPixels(int32_t client) const {
    return std::clamp(std::min(ClientSize, client - Offset), 0, std::max(ClientSize, 0));
  }
};

class PIXORAN_VIEW_EXPORT TPXViewMapping {
 public:
  TPXViewAxis X, Y;
  // Image pixels added to the extent when scrolling is needed.
  double Margin = 0.5;

  // ------------------------------------------------------------ zoom
  // Percent, with zoom / 100 and 100 / zoom stored beside it.
  double Zoom() const { return zoom_; }
  double Factor() const { return factor_; }
  double Inverse() const { return inverse_; }
  void SetZoom(double z);
  // v x zoom / 100 and v x 100 / zoom, multiplied before dividing: not the
  // same last bit as a product with a stored factor.
  double ScaleUp(double v) const { return v * zoom_ / 100.0; }
  double ScaleDown(double v) const { return v * 100.0 / zoom_; }
  // Whether zoom z keeps the zoomed picture with its margin, plus the
  // client, within int32 (the origin and the tables reach that far).
  bool Fits(double z, int32_t clientW, int32_t clientH) const;

  // ------------------------------------------------------------ layout
  // The largest origin per axis for a client of clientW x clientH inside a
  // control of controlW x controlH.
  void MaxOrigin(int32_t clientW, int32_t clientH, int32_t controlW, int32_t controlH, int32_t& mx, int32_t& my) const;
  // Zooms to z keeping the image point under the client's centre there,
  // each origin clamped to the new zoom's maximum.
  void ZoomKeepingCentre(double z, int32_t clientW, int32_t clientH, int32_t controlW, int32_t controlH);
  // The zoomed size, the displayed size and the centring offset.
  void ComputeExtent(int32_t clientW, int32_t clientH, bool center);
  // The visible area from the origin, snapped by the present tables.
  void ComputeVisibleRect();
  // The tables again when the zoom, the visible client size or the extent
  // changed (none for an empty image or nothing visible), then the
  // stretches a client of clientW x clientH shows from the origin.
  void RebuildTables(bool imageEmpty, int32_t clientW, int32_t clientH);

  // ------------------------------------------------------------ coordinates
  // Client to image: through the tables on the visible client, else by the
  // formula Trunc(d x 100 / zoom + first column).
  int32_t ScreenToBitmap(const TPXViewAxis& a, int32_t x) const;
  // Image to client: the column's first pixel on the visible columns, else
  // Round((c + Round(-snapped origin x 100 / zoom)) x zoom / 100 + offset).
  int32_t BitmapToScreen(const TPXViewAxis& a, int32_t c) const;
  // The image column client position x shows, also beside the picture,
  // where it is not cut to the image.
  int64_t ColumnAtClient(const TPXViewAxis& a, int32_t x) const;
  // The first zoomed pixel of column c by the formula, for any c.
  int64_t FirstZoomedPixel(int64_t c) const;
  // The image columns from the unsnapped origin to the end of the displayed
  // picture: Trunc(origin x 100 / zoom) and Trunc((origin + displayed) x
  // 100 / zoom).
  void ShownColumns(const TPXViewAxis& a, int32_t& from, int32_t& to) const;
  // The image column each client position from -1 to size shows, at
  // out[x + 1]; -1 off the picture (and beside the visible client).
  void ColumnsOnClient(const TPXViewAxis& a, int32_t size, std::vector<int32_t>& out) const;

  int32_t ScreenToBitmapX(int32_t x) const { return ScreenToBitmap(X, x); }
  int32_t ScreenToBitmapY(int32_t y) const { return ScreenToBitmap(Y, y); }
  int32_t BitmapToScreenX(int32_t x) const { return BitmapToScreen(X, x); }
  int32_t BitmapToScreenY(int32_t y) const { return BitmapToScreen(Y, y); }

 private:
  void ComputeVisibleAxis(TPXViewAxis& a) const;
  double zoom_ = 100.0, factor_ = 1.0, inverse_ = 1.0;
  // What the tables were built for.
  double keyZoom_ = -1.0;
  int32_t keyCliW_ = -1, keyCliH_ = -1, keyExtW_ = -1, keyExtH_ = -1;
};

}  // namespace pixoran
