// The viewer's painting: the back buffer is recomposed only while dirty
// (background, layers through the renderer, selection overlays, pixel
// grid), then goes to the window, where the selection outline, OnPaint and
// the version caption are drawn over it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_helpers.h"
#include "core/pxresample.h"
#include "proc/pxfilters.h"
#include "view/pixoranview.h"

namespace pixoran {

std::string TPixoranView::VersionCaption() { return "Pixoran Version 2.1.7 - 9/11/2004"; }

void TPixoranView::SetBackgroundStyle(TPXBackgroundStyle style) {
  backgroundStyle_ = style;
  Invalidate();
  Update();
}

void TPixoranView::SetChessboardStyle(int32_t size, TBrushStyle brushStyle) {
  squareSize_ = size;
  squareBrush_ = brushStyle;
}

void TPixoranView::SetGradientEndColor(TColor c) {
  gradientColour_ = c;
  dirty_ = true;
  Invalidate();
}

void TPixoranView::SetPixelGrid(bool value) {
  pixelGrid_ = value;
  Update();
}

void TPixoranView::SetDrawVersion(bool value) {
  drawVersion_ = value;
  Update();
}

void TPixoranView::InvalidateViewRect(const TRect& r) {
  dirty_ = true;
  InvalidateRect(r);
}

// ------------------------------------------------------------ to the window

void TPixoranView::Paint() {
  if (!HasParentWindow() || ClientWidth() == 0 || ClientHeight() == 0) return;
  if (transition_ && transition_->PaintFrame(BackBuffer())) {
    // The frame covers the buffer: the picture is composed again afterwards.
    dirty_ = true;
    return;
  }
  if (updateLock_ == 0) {
    TBitmap& buffer = BackBuffer();
    if (buffer.Width() != bufW_ || buffer.Height() != bufH_) {
      bufW_ = buffer.Width();
      bufH_ = buffer.Height();
      dirty_ = true;
    }
    if (dirty_) {
      // The whole buffer: composing only the exposed part would leave the
      // rest stale once the flag is cleared.
      DrawLayersToBackBuffer(buffer, Rect(0, 0, bufW_, bufH_));
      if (OnDrawBackBuffer) OnDrawBackBuffer(this);
      dirty_ = false;
    }
  }
  // Each repaint counts the delayed filter down, so a burst of scrolling is
  // drawn unfiltered and the filtered picture follows when it stops.
  CountDownDelay();
}

void TPixoranView::PaintWindowOverlay() {
  TCanvas& window = WindowCanvas();
  if (updateLock_ == 0) DrawRubberBand(window);
  DrawSelectionOutline(window);
  if (OnPaint) OnPaint(this);
  if (drawVersion_) {
    const TFont savedFont = window.Font;
    const TBrush savedBrush = window.Brush;
    window.Font = TFont{};
    window.Font.Name = "Arial";
    window.Font.Height = 13;
    window.Font.Color = clBlack;
    window.Brush.Color = clWhite;
    window.Brush.Style = bsSolid;
    const std::string text = VersionCaption();
    window.TextOut(ClientWidth() - window.TextWidth(text), ClientHeight() - window.TextHeight(text), text);
    window.Font = savedFont;
    window.Brush = savedBrush;
  }
}

// ------------------------------------------------------------ composing

TResampleFilter TPixoranView::FilterFor(bool ownDisplaySize) {
  if (delay1_ > 0) return rfNone;
  return map_.Zoom() != 100.0 || ownDisplaySize ? zoomFilter_ : rfNone;
}

// An opaque picture covering the whole buffer hides the background.
bool TPixoranView::BackgroundHidden() {
  const bool alphaShown = enableAlpha_ && image_->HasAlphaChannel() && !image_->GetAlphaChannel()->Full;
  const TPXLayer& first = *layers_[0];
  // Placed by position, the first layer covers the picture only from the
  // origin over the whole extent.
  const bool covers = layersSameSize_ || (first.Visible && first.PosX <= 0 && first.PosY <= 0 &&
                                          int64_t{first.PosX} + first.GetWidth() >= map_.X.Extent &&
                                          int64_t{first.PosY} + first.GetHeight() >= map_.Y.Extent);
  return covers && map_.X.Offset < 1 && map_.Y.Offset < 1 && bufW_ <= map_.X.ClientSize && bufH_ <= map_.Y.ClientSize &&
         !alphaShown && first.Opacity > 254;
}

void TPixoranView::PaintBackground(TBitmap& buffer, const TRect* rect, bool coveredByLayer) {
  if (BackgroundHidden()) return;
  TCanvas& c = buffer.Canvas();
  const int32_t w = buffer.Width(), h = buffer.Height();
  const TRect image = Rect(map_.X.Offset, map_.Y.Offset, map_.X.VisibleEnd(), map_.Y.VisibleEnd());
  TRect limit = Rect(0, 0, w, h);
  if (rect) limit = Rect(rect->Left, rect->Top, rect->Right + 1, rect->Bottom + 1);
  auto paint = [&](TRect r) {
    r = Rect(std::max(r.Left, limit.Left), std::max(r.Top, limit.Top), std::min(r.Right, limit.Right),
             std::min(r.Bottom, limit.Bottom));
    if (r.Width() <= 0 || r.Height() <= 0) return;
    c.SetClipRect(&r);
    PaintBackgroundStyle(false, c, backgroundStyle_, Background(), 0, 0, w, h, image, squareSize_, squareBrush_,
                         gradientColour_);
  };
  if (coveredByLayer) {
    // The first layer will cover the picture's rectangle whole: only the
    // strips around it need the background (the pixels come out the same).
    paint(Rect(0, 0, w, image.Top));
    paint(Rect(0, image.Bottom, w, h));
    paint(Rect(0, image.Top, image.Left, image.Bottom));
    paint(Rect(image.Right, image.Top, w, image.Bottom));
  } else {
    paint(Rect(0, 0, w, h));
  }
  c.SetClipRect(nullptr);
}

void TPixoranView::DrawLayersToBackBuffer(TBitmap& buffer, const TRect& rect) {
  bufW_ = buffer.Width();
  bufH_ = buffer.Height();
  SyncLayers();
  ComputeVisibleRect();
  RebuildCoordTables();
  TPXBitmap* alpha = image_->HasAlphaChannel() ? image_->GetAlphaChannel() : nullptr;
  if (image_->Width() == 0 || image_->Height() == 0 ||
      (alpha && (alpha->Width() != image_->Width() || alpha->Height() != image_->Height()))) {
    // Nothing to show yet: the background at least, not what the buffer held.
    PaintBackground(buffer, &rect);
    return;
  }
  PlaceMask();
  bool drawn = false;
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TPXLayer& layer = *layers_[static_cast<size_t>(i)];
    TPXBitmap* b = layer.Bitmap();
    if (!layer.Visible || map_.X.ClientSize <= 0 || map_.Y.ClientSize <= 0 || !b ||
        (b->Width() <= 1 && b->Height() <= 1))
      continue;
    const bool alphaShown = enableAlpha_ && b->HasAlphaChannel() && !b->GetAlphaChannel()->Full;
    const bool fill = !drawn && backgroundStyle_ == pxbsSolid;
    if (!drawn)
      PaintBackground(buffer, &rect,
                      layersSameSize_ && (fill || (layer.Opacity >= 255 && layer.BlendMode == 0 && !alphaShown)));
    TPXRenderOptions o;
    o.BlendMode = layer.BlendMode;
    o.Opacity = static_cast<uint8_t>(std::clamp(layer.Opacity, 0, 255));
    o.UseAlpha = enableAlpha_;
    o.FillTransparent = fill;
    o.Background = Background();
    o.RowCopy = true;
    o.FreeTables = false;
    if (layersSameSize_) {
      o.Filter = FilterFor(false);
      layer.ClientRect = Rect(map_.X.Offset, map_.Y.Offset, map_.X.VisibleEnd(), map_.Y.VisibleEnd());
      RenderLayer(*b, buffer, 0, 0, b->Width(), b->Height(), true, o);
    } else {
      // Placed by its own position and display size.
      const int32_t x1 = map_.BitmapToScreenX(layer.PosX), y1 = map_.BitmapToScreenY(layer.PosY);
      const int32_t x2 = map_.BitmapToScreenX(layer.PosX + layer.GetWidth());
      const int32_t y2 = map_.BitmapToScreenY(layer.PosY + layer.GetHeight());
      layer.ClientRect = Rect(x1, y1, x2, y2);
      o.Filter = FilterFor(layer.Width != 0 || layer.Height != 0);
      if (i > 0 && layer.SoftShadow && layer.ShadowRadius >= 1.0) DrawLayerShadow(buffer, layer, x1, y1, x2, y2, o);
      RenderLayer(*b, buffer, layer.PosX, layer.PosY, layer.GetWidth(), layer.GetHeight(), layer.Clip, o);
      DrawLayerFrame(buffer, layer, i == currentLayer_);
    }
    drawn = true;
  }
  if (!drawn) PaintBackground(buffer, &rect);
  if (HasFinishedSelection()) {
    // Placed by the coordinate tables, like the picture. The outline of a
    // selection its polygon does not describe is drawn on the window, so
    // its dashes march.
    const TRect all = Rect(0, 0, bufW_, bufH_);
    if (SelectionOptions & pxsoFilled) mask_->DrawXorPlaced(buffer, maskPlace_, all);
    if (SelectionOptions & pxsoMarkOuter) mask_->ShadePlaced(buffer, maskPlace_, all);
  }
  DrawPixelGrid(buffer);
}

namespace {

// Steps of one axis of a layer: the client positions [lo, hi) that show it
// and the layer column (row) at each, from the column (row) of the image
// each shows. False when none does.
template <class ColumnAt>
bool LayerAxisSteps(std::vector<int32_t>& steps, int32_t size, int32_t from, int32_t to, ColumnAt columnAt, int32_t& lo,
                    int32_t& hi) {
  steps.assign(static_cast<size_t>(std::max(size, 0)), 0);
  lo = hi = 0;
  for (int32_t x = std::max(from, 0); x < std::min(to, size); ++x) {
    const int64_t u = columnAt(x);
    if (u < 0) continue;
    if (u == std::numeric_limits<int64_t>::max()) break;  // past the layer: the rest is too
    if (hi == 0) lo = x;
    hi = x + 1;
    steps[static_cast<size_t>(x)] = static_cast<int32_t>(u);
  }
  return hi > lo;
}

}  // namespace

void TPixoranView::RenderLayer(TPXBitmap& b, TBitmap& buffer, int32_t posX, int32_t posY, int32_t width, int32_t height,
                               bool clip, const TPXRenderOptions& o) {
  const int32_t bw = b.Width(), bh = b.Height();
  if (bw <= 0 || bh <= 0 || width <= 0 || height <= 0) return;
  // Only what lands on the client, each client pixel taking the column and
  // row the coordinate tables give it: at any zoom the picture is where the
  // conversions say, and nothing is cut away in proportion to a
  // destination far larger than the client.
  // The layer covers its Round zoomed size from the first zoomed pixel of
  // its first column, and no more: past the picture the tables still name
  // its last column.
  const TPXViewMapping& m = map_;
  const int64_t startX = m.FirstZoomedPixel(posX), startY = m.FirstZoomedPixel(posY);
  const int64_t endX = startX + RoundHalfEven(width * m.Factor()), endY = startY + RoundHalfEven(height * m.Factor());
  auto axis = [&](bool vertical) {
    return [&m, vertical, bw, bh, posX, posY, width, height, clip, startX, startY, endX, endY](int32_t x) -> int64_t {
      const TPXViewAxis& a = vertical ? m.Y : m.X;
      const int64_t zoomed = a.ZoomedAtClient(x);
      if (zoomed < (vertical ? startY : startX)) return -1;
      if (zoomed >= (vertical ? endY : endX)) return std::numeric_limits<int64_t>::max();
      const int64_t image = m.ColumnAtClient(a, x);
      const int32_t pos = vertical ? posY : posX;
      const int32_t size = vertical ? height : width, bsize = vertical ? bh : bw;
      if (clip && (image < 0 || image >= a.Extent)) return image < 0 ? -1 : std::numeric_limits<int64_t>::max();
      int64_t u = image - pos;
      if (size != bsize) {
        // A layer of its own display size: its pixel under the client
        // pixel's position in the image.
        const double at = (static_cast<double>(zoomed) * m.Inverse() - pos) * bsize / size;
        u = at < 0 ? -1 : static_cast<int64_t>(std::min(at, 9.0e18));
      }
      if (u >= bsize) return std::numeric_limits<int64_t>::max();
      return u;
    };
  };
  // Layers drawn as the image keep to the picture's visible part.
  const int32_t fromX = clip ? m.X.Offset : 0, fromY = clip ? m.Y.Offset : 0;
  const int32_t toX = clip ? m.X.Offset + m.X.ShownPixels(bufW_) : bufW_;
  const int32_t toY = clip ? m.Y.Offset + m.Y.ShownPixels(bufH_) : bufH_;
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  if (!LayerAxisSteps(renderTables_.XSteps, bufW_, fromX, toX, axis(false), x1, x2) ||
      !LayerAxisSteps(renderTables_.YSteps, bufH_, fromY, toY, axis(true), y1, y2))
    return;
  const int32_t sx = renderTables_.XSteps[static_cast<size_t>(x1)], sy = renderTables_.YSteps[static_cast<size_t>(y1)];
  const int32_t sw = renderTables_.XSteps[static_cast<size_t>(x2) - 1] - sx + 1;
  const int32_t sh = renderTables_.YSteps[static_cast<size_t>(y2) - 1] - sy + 1;
  if (sw <= 0 || sh <= 0) return;
  if (o.Filter != rfNone) {
    // The whole columns and rows shown, resampled to their whole zoomed
    // size (the first and last partly off the client), so each lies where
    // the unfiltered rules put it; only the shown part is drawn.
    auto ownStart = [&m](bool vertical, int64_t c, int32_t pos, int32_t size, int32_t bsize, int64_t layerStart,
                         int64_t layerEnd) {
      // Shown at a size of its own, column c begins at the first zoomed
      // pixel whose place in the image, pos + c x size / bsize, is past it:
      // the pixels the unfiltered rule gives it.
      auto reached = [&m, c, pos, size, bsize](int64_t j) {
        return (static_cast<double>(j) * m.Inverse() - pos) * bsize / size >= static_cast<double>(c);
      };
      const double guess = std::ceil((pos + static_cast<double>(c) * size / bsize) * m.Factor());
      int64_t j =
          static_cast<int64_t>(std::clamp(guess, static_cast<double>(layerStart), static_cast<double>(layerEnd)));
      for (int k = 0; k < 8 && j > layerStart && reached(j - 1); ++k) --j;
      for (int k = 0; k < 8 && j < layerEnd && !reached(j); ++k) ++j;
      return (vertical ? m.Y : m.X).ClientOfZoomed(j);
    };
    auto start = [&](bool vertical, int64_t c) {
      const int32_t pos = vertical ? posY : posX, size = vertical ? height : width, bsize = vertical ? bh : bw;
      if (size != bsize)
        return ownStart(vertical, c, pos, size, bsize, vertical ? startY : startX, vertical ? endY : endX);
      return (vertical ? m.Y : m.X).ClientOfZoomed(m.FirstZoomedPixel(c + pos));
    };
    // Shown at a size of its own, the last column ends where the next would
    // start (its bitmap may end before the layer's rounded zoomed size). At
    // its bitmap's size, at 100 % and below a pixel shows the smallest
    // column landing on it, so the last column ends with the pixel it
    // starts on.
    auto end = [&](bool vertical, int64_t c, int32_t bsize, int64_t layerEnd) {
      if ((vertical ? height : width) != bsize) return start(vertical, c);
      if (c >= bsize) return (vertical ? m.Y : m.X).ClientOfZoomed(layerEnd);
      return m.Zoom() > 100.0 ? start(vertical, c) : start(vertical, c - 1) + 1;
    };
    const int64_t fx1 = std::min<int64_t>(start(false, sx), x1), fy1 = std::min<int64_t>(start(true, sy), y1);
    const int64_t fx2 = std::max<int64_t>(end(false, sx + sw, bw, endX), x2);
    const int64_t fy2 = std::max<int64_t>(end(true, sy + sh, bh, endY), y2);
    const TRect shown = Rect(x1, y1, x2, y2);
    if (RenderLayerFiltered(b, buffer, TPXRenderRect{sx, sy, sw, sh, 0, 0, 0, 0}, fx1, fy1, fx2 - fx1, fy2 - fy1, shown,
                            o))
      return;
    TPXRenderOptions plain = o;
    plain.Filter = rfNone;
    RenderToTBitmap(b, buffer, TPXRenderRect{sx, sy, sw, sh, x1, y1, x2 - x1, y2 - y1}, plain, &renderTables_);
    return;
  }
  RenderToTBitmap(b, buffer, TPXRenderRect{sx, sy, sw, sh, x1, y1, x2 - x1, y2 - y1}, o, &renderTables_);
}

bool TPixoranView::RenderLayerFiltered(TPXBitmap& b, TBitmap& buffer, const TPXRenderRect& source, int64_t fx,
                                       int64_t fy, int64_t fw, int64_t fh, const TRect& shown,
                                       const TPXRenderOptions& o) {
  // A column wider than the client (or a picture far taller) would make a
  // resampled copy many times the client: drawn unfiltered then.
  if (fw <= 0 || fh <= 0 || fw > 3 * int64_t{std::max(bufW_, 1)} + 2 * source.SrcWidth ||
      fh > 3 * int64_t{std::max(bufH_, 1)} + 2 * source.SrcHeight || fx < -fw || fy < -fh)
    return false;
  TPXBitmap scaled;
  if (!scaled.Allocate(static_cast<int32_t>(fw), static_cast<int32_t>(fh), pxBGR24)) return false;
  TPXRenderOptions once;
  once.Filter = o.Filter;
  once.FreeTables = true;
  RenderToBitmap(b, scaled,
                 TPXRenderRect{source.SrcX, source.SrcY, source.SrcWidth, source.SrcHeight, 0, 0,
                               static_cast<int32_t>(fw), static_cast<int32_t>(fh)},
                 once);
  TPXBitmap* alpha = b.HasAlphaChannel() ? b.GetAlphaChannel() : nullptr;
  if (o.UseAlpha && alpha && !alpha->Full && alpha->Width() == b.Width() && alpha->Height() == b.Height()) {
    TPXBitmap part;
    if (!part.Allocate(source.SrcWidth, source.SrcHeight, pxGray8)) return false;
    alpha->CopyRectTo(part, source.SrcX, source.SrcY, 0, 0, source.SrcWidth, source.SrcHeight);
    TPXBitmap* sa = scaled.GetAlphaChannel();
    if (!sa || sa->Width() != scaled.Width() || sa->Height() != scaled.Height()) return false;
    ResampleGray8Filtered(part, *sa, o.Filter);
    sa->Full = false;
  }
  TPXRenderOptions placed = o;
  placed.Filter = rfNone;
  placed.FreeTables = true;
  placed.Clip = &shown;
  RenderToTBitmap(scaled, buffer,
                  TPXRenderRect{0, 0, static_cast<int32_t>(fw), static_cast<int32_t>(fh), static_cast<int32_t>(fx),
                                static_cast<int32_t>(fy), static_cast<int32_t>(fw), static_cast<int32_t>(fh)},
                  placed);
  return true;
}

void TPixoranView::PlaceMask() {
  // Client column x shows mask column Cols[x + 1]; the entries beside the
  // client look past its edge, where the picture may go on.
  map_.ColumnsOnClient(map_.X, bufW_, maskPlace_.Cols);
  map_.ColumnsOnClient(map_.Y, bufH_, maskPlace_.Rows);
  // The zoomed pixel at the client's first column and row.
  maskPlace_.ZoomX = map_.X.ZoomedAtClient(0);
  maskPlace_.ZoomY = map_.Y.ZoomedAtClient(0);
}

void TPixoranView::DrawLayerShadow(TBitmap& buffer, const TPXLayer& layer, int32_t x1, int32_t y1, int32_t x2,
                                   int32_t y2, const TPXRenderOptions& layerOptions) {
  const int64_t w = int64_t{x2} - x1, h = int64_t{y2} - y1;
  if (w <= 0 || h <= 0) return;
  // A black shape of the layer's client rectangle whose alpha is the whole
  // rectangle (kind 0) or a rectangle inset by the radius (kind 1); the soft
  // shadow grows it by its margin and the result is drawn below the layer,
  // moved by half that margin. Only the part of the shape that can reach
  // the buffer is made: the buffer grown by twice the margin, which the blur
  // and the move never cross, so the edges come out as from the whole shape.
  const int64_t margin = std::max<int64_t>(TruncToInt32(layer.ShadowRadius * 5), 1);
  const int64_t guard = 2 * margin + 2;
  const int64_t sx1 = std::max<int64_t>(x1, -guard), sy1 = std::max<int64_t>(y1, -guard);
  const int64_t sx2 = std::min<int64_t>(x2, int64_t{buffer.Width()} + guard);
  const int64_t sy2 = std::min<int64_t>(y2, int64_t{buffer.Height()} + guard);
  if (sx1 >= sx2 || sy1 >= sy2) return;
  TPXBitmap shadow;
  if (!shadow.Allocate(static_cast<int32_t>(sx2 - sx1), static_cast<int32_t>(sy2 - sy1), pxBGR24)) return;
  TPXBitmap* alpha = shadow.GetAlphaChannel();
  if (!alpha) return;
  if (layer.ShadowKind == 1) {
    const int64_t inset = std::min<int64_t>({static_cast<int64_t>(layer.ShadowRadius), (w - 1) / 2, (h - 1) / 2});
    auto part = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -1, INT32_MAX)); };
    alpha->Fill(0);
    alpha->FillRect(part(x1 + inset - sx1), part(y1 + inset - sy1), part(x2 - 1 - inset - sx1),
                    part(y2 - 1 - inset - sy1), 255);
  } else {
    alpha->Fill(255);
  }
  alpha->SyncFull();
  try {
    AddSoftShadowToBitmap(shadow, 0, 0, {}, TBGR{0, 0, 0}, true, layer.ShadowRadius);
  } catch (const std::exception&) {
    return;
  }
  TPXRenderOptions o = layerOptions;
  o.UseAlpha = true;
  o.FillTransparent = false;
  o.RowCopy = false;
  o.Filter = rfNone;
  RenderToTBitmap(shadow, buffer,
                  TPXRenderRect{0, 0, shadow.Width(), shadow.Height(), static_cast<int32_t>(sx1),
                                static_cast<int32_t>(sy1), shadow.Width(), shadow.Height()},
                  o);
}

void TPixoranView::DrawLayerFrame(TBitmap& buffer, TPXLayer& layer, bool current) {
  if (!layer.Frame) return;
  const bool layerModes = (mouseInteract_ & (miMoveLayers | miResizeLayers)) != 0;
  if (!(current ? layerModes : showAllFrames_)) return;
  TCanvas& c = buffer.Canvas();
  const TPen savedPen = c.Pen;
  const TBrush savedBrush = c.Brush;
  const TRect& r = layer.ClientRect;
  c.Pen = TPen{};
  c.Pen.Mode = pmNot;
  c.Pen.Style = psDot;
  c.Brush.Style = bsClear;
  c.Rectangle(r);
  if (current && (mouseInteract_ & miResizeLayers) && !layer.Locked) {
    c.Pen = TPen{};
    c.Pen.Color = clBlack;
    c.Brush.Style = bsSolid;
    c.Brush.Color = clWhite;
    const int32_t mx = (r.Left + r.Right) / 2, my = (r.Top + r.Bottom) / 2;
    const int32_t xs[8] = {r.Left, r.Right, r.Right, r.Left, r.Left, r.Right, mx, mx};
    const int32_t ys[8] = {r.Top, r.Top, r.Bottom, r.Bottom, my, my, r.Top, r.Bottom};
    for (int k = 0; k < 8; ++k) c.Rectangle(Rect(xs[k] - 4, ys[k] - 4, xs[k] + 5, ys[k] + 5));
  }
  c.Pen = savedPen;
  c.Brush = savedBrush;
}

void TPixoranView::DrawPixelGrid(TBitmap& buffer) {
  if (!pixelGrid_ || map_.Zoom() < 400.0 || (map_.X.Extent <= 1 && map_.Y.Extent <= 1)) return;
  TCanvas& c = buffer.Canvas();
  const TPen saved = c.Pen;
  c.Pen = TPen{};
  c.Pen.Mode = pmNot;
  const TPXViewAxis &ax = map_.X, &ay = map_.Y;
  const int32_t x1 = map_.BitmapToScreenX(ax.First), x2 = map_.BitmapToScreenX(ax.First + ax.ImageSize);
  const int32_t y1 = map_.BitmapToScreenY(ay.First), y2 = map_.BitmapToScreenY(ay.First + ay.ImageSize);
  for (int32_t r = ay.First + 1; r < ay.First + ay.ImageSize; ++r) {
    const int32_t y = map_.BitmapToScreenY(r);
    c.MoveTo(x1, y);
    c.LineTo(x2, y);
  }
  for (int32_t col = ax.First + 1; col < ax.First + ax.ImageSize; ++col) {
    const int32_t x = map_.BitmapToScreenX(col);
    c.MoveTo(x, y1);
    c.LineTo(x, y2);
  }
  c.Pen = saved;
}

}  // namespace pixoran
