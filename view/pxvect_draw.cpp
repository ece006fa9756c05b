// Drawing of the vector objects onto the back buffer (screen coordinates,
// zoomed) and into the image (image coordinates), with the optional
// pipeline through a work bitmap with alpha: opacity, soft shadow,
// highlight and 2x supersampling.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_helpers.h"
#include "core/pxrender.h"
#include "proc/pxfilters.h"
#include "view/pxtextc.h"
#include "view/pxvect.h"

namespace pixoran {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Sentinel for empty bounds and the limit every extended coordinate is clamped to, so later sums
// and differences of bounds stay inside int32.
constexpr int32_t kNoBound = 2000000000;

// Left and Top start above Right and Bottom, so NoArea holds until something is added and Unite
// treats the result as empty.
TRect EmptyBounds() { return TRect{kNoBound, kNoBound, -kNoBound, -kNoBound}; }

// The 64-bit arguments are clamped to plus or minus kNoBound before narrowing, so callers can pass
// sums such as cx - cell without int32 overflow.
void Extend(TRect& r, int64_t x, int64_t y) {
  ExtendRect(r, static_cast<int32_t>(std::clamp<int64_t>(x, -kNoBound, kNoBound)),
             static_cast<int32_t>(std::clamp<int64_t>(y, -kNoBound, kNoBound)));
}

// Corner-inclusive rectangle operations.
TRect Unite(const TRect& a, const TRect& b) {
  // A rectangle whose Right is left of its Left counts as empty, so uniting with the EmptyBounds
  // sentinel or an empty dirty area returns the other rectangle unchanged.
  if (a.Right < a.Left) return b;
  if (b.Right < b.Left) return a;
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}
// The result may have no area (for example, disjoint rectangles), and callers test it with NoArea
// before use.
TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
}
bool NoArea(const TRect& r) { return r.Right < r.Left || r.Bottom < r.Top; }
// An empty rectangle is returned as is, so growing the sentinel never turns it into an apparently
// valid area.
TRect Grow(const TRect& r, int32_t g) {
  if (NoArea(r)) return r;
  return TRect{r.Left - g, r.Top - g, r.Right + g, r.Bottom + g};
}
// The canvas form: right and bottom exclusive.
TRect Exclusive(const TRect& r) { return TRect{r.Left, r.Top, r.Right + 1, r.Bottom + 1}; }

// The canvas font from the object's logical font, antialiased, its height
// scaled by d (or the given height when the logical one is 0); false when
// the scaled height comes out as 0 and the text would ask for no size.
bool SetObjFontOn(const TPXVObject& o, TCanvas& c, double d, int32_t heightWhenZero) {
  // A copy is edited, so the object's stored font keeps its unscaled height.
  TPXLogFont lf = o.Font ? *o.Font : TPXLogFont{};
  lf.Quality = 4;
  // The fallback height is used unscaled: DrawTextObject passes the box height already in target
  // pixels.
  if (lf.Height == 0 && heightWhenZero > 0) {
    lf.Height = heightWhenZero;
  } else if (lf.Height != 0) {
    // The sign is kept (negative means character height). For example, Height -12 at d = 0.05
    // gives trunc(-0.6) = 0, so the canvas font is emptied and the caller draws no text.
    const int32_t h = TruncToInt32(d * lf.Height);
    if (h == 0) {
      c.Font.Empty = true;
      return false;
    }
    lf.Height = h;
  }
  if (!o.Font) SetLogFontFaceName(lf, "Arial");
  FontFromLogFont(lf, c.Font);
  // The text colour is the pen colour, so the grey that DrawPipeline swaps into PenColor for the
  // alpha pass also reaches the text.
  c.Font.Color = o.PenColor;
  return true;
}

// Sets a font of a size in points, in the pen colour, unrotated.
void SetPointFont(TCanvas& c, const std::string& face, int32_t size, TColor colour) {
  // The font is reset to a default TFont first, so no escapement or style from an earlier object
  // carries over.
  c.Font = TFont{};
  c.Font.Name = face;
  c.Font.Size = size;
  c.Font.Color = colour;
}

}  // namespace

// ------------------------------------------------------------ coordinates

int32_t TPixoranVect::ObjToTargetX(int32_t x, bool screen, int32_t factor) {
  // Screen mode goes through the view's bitmap-to-screen mapping, and the result is then
  // multiplied by the supersampling factor. The clamp to half of kNoBound leaves room for the +1
  // and pen-width offsets that callers add.
  const int64_t v = screen ? Mapping().BitmapToScreenX(x) : x;
  return static_cast<int32_t>(std::clamp<int64_t>(v * factor, -kNoBound / 2, kNoBound / 2));
}

int32_t TPixoranVect::ObjToTargetY(int32_t y, bool screen, int32_t factor) {
  const int64_t v = screen ? Mapping().BitmapToScreenY(y) : y;
  return static_cast<int32_t>(std::clamp<int64_t>(v * factor, -kNoBound / 2, kNoBound / 2));
}

// With zoomed widths off, the stored width is used at every zoom. Otherwise the width is width
// times d rounded up and at least 1: PenWidth 3 at d = 0.5 gives ceil(1.5) = 2, and PenWidth 1 at
// d = 0.25 gives 1.
int32_t TPixoranVect::ObjPenWidth(TPXVObject& o, double d) {
  if (!zoomObjectsWidth_) return o.PenWidth;
  // Bounded: a pen wider than any target draws nothing more.
  return std::min(CeilToInt(std::max(o.PenWidth * d, 1.0)), 100000);
}

// The four corners are mapped independently, so lines and rulers keep their direction and X1 may
// end up greater than X2.
void TPixoranVect::TargetCorners(TPXVObject& o, bool screen, int32_t factor, double d, int32_t& X1, int32_t& Y1,
                                 int32_t& X2, int32_t& Y2) {
  X1 = ObjToTargetX(o.X1, screen, factor);
  Y1 = ObjToTargetY(o.Y1, screen, factor);
  X2 = ObjToTargetX(o.X2, screen, factor);
  Y2 = ObjToTargetY(o.Y2, screen, factor);
  const int32_t w = ObjPenWidth(o, d);
  switch (o.Kind) {
    case pxokLine:
    case pxokBox:
    case pxokEllipse:
    case pxokArc:
    // Every corner moves right and down by half the pen width, rounded down. For example, w = 5
    // shifts all four coordinates by 2.
    case pxokLineLabel: X1 += w / 2, Y1 += w / 2, X2 += w / 2, Y2 += w / 2; break;
    case pxokBitmap:
      // Away from zoom 1, the far corner is the target pixel just before where image pixel X2 + 1
      // begins, so the last image row and column are covered in full rather than by their first
      // target pixel only.
      if (d != 1.0) {
        X2 = ObjToTargetX(o.X2 + 1, screen, factor) - 1;
        Y2 = ObjToTargetY(o.Y2 + 1, screen, factor) - 1;
      }
      break;
    default: break;
  }
}

// The law of cosines gives the inner angle, with a and b as the arms and c as the side opposite
// the vertex. A zero-length side is taken as 1 to avoid dividing by zero.
double TPixoranVect::ObjAngleDegrees(const TPXVObject& o) {
  for (const TPXPoint& p : o.AnglePoints)
    if (p.X == kPXVUnset) return 0.0;
  const TPXPoint& p1 = o.AnglePoints[0];
  const TPXPoint& v = o.AnglePoints[1];
  const TPXPoint& p2 = o.AnglePoints[2];
  auto len = [](const TPXPoint& a, const TPXPoint& b) {
    const double l = std::hypot(static_cast<double>(a.X) - b.X, static_cast<double>(a.Y) - b.Y);
    return l == 0.0 ? 1.0 : l;
  };
  const double a = len(p1, v), b = len(p2, v), c = len(p1, p2);
  // Rounding can carry the cosine just past +-1.
  double angle = std::acos(std::clamp((a * a + b * b - c * c) / (2 * a * b), -1.0, 1.0));
  const double ux = static_cast<double>(v.X) - p1.X, uy = static_cast<double>(v.Y) - p1.Y;
  const double vx = static_cast<double>(p2.X) - p1.X, vy = static_cast<double>(p2.Y) - p1.Y;
  // The sign of the cross product of (vertex - first) and (second - first) picks the reflex side.
  // For first (0,0), vertex (50,0), second (50,50), the cosine is 0 and the result is 90. With
  // second at (50,-50), uy*vx = 0 exceeds ux*vy = -2500, so the result is 270.
  if (uy * vx > ux * vy || (uy * vx == ux * vy && (ux * vx < 0 || uy * vy < 0))) angle = 2 * kPi - angle;
  return angle * 180.0 / kPi;
}

// ------------------------------------------------------------ passes

void TPixoranVect::DrawLayersToBackBuffer(TBitmap& buffer, const TRect& rect) {
  // The composed picture is drawn first and the objects over it, so they always cover the layers.
  TPixoranView::DrawLayersToBackBuffer(buffer, rect);
  if (!objectsHidden_) DrawObjectsOnBackBuffer(buffer);
}

void TPixoranVect::DrawObjectsOnBackBuffer(TBitmap& buffer) {
  // The count is restarted for each repaint, and each DrawObject call that draws something adds
  // one.
  drawnCount_ = 0;
  // Objects are drawn only when the view holds an image. The grips and point handles below are
  // drawn in any case, over the objects.
  if (TPXBitmap* image = GetPXBitmap()) DrawObjectsToBitmap(*image, pxdmScreen, objAntialias_, buffer);
  DrawGrips(buffer.Canvas());
  if (vtools_ & kPXVTEditPolyline) DrawPointHandles(buffer.Canvas());
}

void TPixoranVect::DrawPointHandles(TCanvas& c) {
  // The pen is saved and restored, so the handles leave the canvas state as the paint had it.
  const TPen savedPen = c.Pen;
  c.Pen = TPen{clBlack, 1, pmCopy, psSolid};
  const int32_t g = GripSize;
  for (int32_t h : selection_) {
    TPXVObject* o = GetObject(h);
    if (!o || o->Kind != pxokPolyline) continue;
    // Diamonds around the points where presses find them (none for a
    // polyline hidden or off the client).
    for (const TPXPoint& p : ShownPolylinePoints(*o)) {
      // This is a diamond of half-size GripSize around the point, closed by repeating its first
      // vertex as the fifth.
      TPoint d[5] = {{p.X, p.Y - g}, {p.X + g, p.Y}, {p.X, p.Y + g}, {p.X - g, p.Y}, {p.X, p.Y - g}};
      c.Polyline(d, 5);
    }
  }
  c.Pen = savedPen;
}

void TPixoranVect::DrawGrips(TCanvas& c) {
  if (selection_.empty()) return;
  const TPen savedPen = c.Pen;
  const TBrush savedBrush = c.Brush;
  c.Pen = TPen{clBlack, 1, pmCopy, psSolid};
  c.Brush = TBrush{clBlack, bsSolid};
  const int32_t g = GripSize;
  // Each grip is a filled square reaching GripSize on every side of its centre.
  auto grip = [&](int32_t x, int32_t y) { c.Rectangle(Rect(x - g, y - g, x + g, y + g)); };
  // Grips use the view's current zoom with factor 1, matching how a repaint places the objects on
  // the client.
  const double d = Mapping().Factor();
  const TRect client = Rect(0, 0, ClientWidth(), ClientHeight());
  for (int32_t h : selection_) {
    TPXVObject* o = GetObject(h);
    if (!o || !(o->Flags & kPXVVisible)) continue;  // grips only on what is shown
    // Angles get a grip on each placed point rather than on the corners of a box.
    if (o->Kind == pxokAngle) {
      for (const TPXPoint& p : o->AnglePoints)
        if (p.X != kPXVUnset) grip(ObjToTargetX(p.X, true, 1), ObjToTargetY(p.Y, true, 1));
      continue;
    }
    int32_t X1, Y1, X2, Y2;
    // The corners are taken as drawn (pen-width shifted), so the grips sit on the drawn shape.
    TargetCorners(*o, true, 1, d, X1, Y1, X2, Y2);
    // Objects whose corner box does not meet the client area get no grips.
    if (!SegmentBoxOverlapsRect(Rect(X1, Y1, X2, Y2),
                                Rect(client.Left, client.Top, client.Right - 1, client.Bottom - 1)))
      continue;
    grip(X1, Y1);
    grip(X2, Y2);
    // Two-point kinds get grips only at their two ends. Every other kind gets eight: the corners
    // and the edge midpoints.
    if (o->Kind == pxokLine || o->Kind == pxokRuler || o->Kind == pxokLineLabel) continue;
    // The midpoint is formed as X1 plus half the difference, and it works the same when X1 is
    // greater than X2.
    const int32_t mx = X1 + (X2 - X1) / 2, my = Y1 + (Y2 - Y1) / 2;
    grip(X2, Y1);
    grip(X1, Y2);
    grip(X1, my);
    grip(X2, my);
    grip(mx, Y1);
    grip(mx, Y2);
  }
  c.Pen = savedPen;
  c.Brush = savedBrush;
}

void TPixoranVect::DrawObjectsToBitmap(TPXBitmap& image, TPXVDrawMode mode, bool supersample, TBitmap& target) {
  // A hidden layer or an empty target draws nothing at all.
  if (objectsHidden_ || target.Empty()) return;
  const int32_t factor = supersample ? 2 : 1;
  const bool screen = mode == pxdmScreen;
  // This is the direct path, used when alpha drawing is off or there are no objects. Each object
  // is painted straight onto the target with factor 1.
  if (!alphaDrawing_ || order_.empty()) {
    // Supersampling acts only through the pipeline.
    passTarget_ = std::make_unique<TPXBitmap>();
    passTarget_->AttachTBitmap(&target, false);
    passTargetT_ = &target;
    passTables_.Clear();
    for (int32_t h : order_)
      if (TPXVObject* o = GetObject(h)) DrawObject(*o, target, 0, 1, nullptr, screen, screen);
    // The pass pointers are cleared, so a later DrawBitmapObject call never matches a target from
    // a finished pass.
    passTargetT_ = nullptr;
    passTarget_.reset();
    passTables_.Clear();
    return;
  }
  DrawPipeline(image, screen, factor, target);
}

void TPixoranVect::DrawPipeline(TPXBitmap& image, bool screen, int32_t factor, TBitmap& target) {
  // The work bitmap is the target's size times the factor, which is twice each side when
  // supersampling.
  const int32_t W = target.Width() * factor, H = target.Height() * factor;
  // The work bitmap and its grey twin are reallocated only when the size changes. If allocation
  // fails, the pass draws nothing.
  if (!work_ || work_->Width() != W || work_->Height() != H) {
    work_ = std::make_unique<TPXBitmap>();
    work_->SetLocation(pxTBitmap);
    if (!work_->Allocate(W, H, pxBGR24)) {
      work_.reset();
      return;
    }
    work_->GetAlphaChannel()->Fill(0);
    workAlpha_ = std::make_unique<TBitmap>();
    workAlpha_->SetPixelFormat(pf8bit);
    workAlpha_->SetSize(W, H);
    // The whole work area is marked dirty, so the first object clears whatever the new allocation
    // holds.
    workDirty_ = TRect{0, 0, W - 1, H - 1};
  }
  // wb is the platform bitmap behind the work bitmap. The colour pass paints on it, and walpha is
  // its alpha channel.
  TBitmap& wb = *work_->VclBitmap();
  TPXBitmap& walpha = *work_->GetAlphaChannel();
  // The target, attached once for the whole pass, its row table kept.
  TPXBitmap dest;
  // The target is attached once and used for every factor-1 composite. destTables keeps its row
  // table across objects.
  dest.AttachTBitmap(&target, false);
  TPXRenderTables destTables;
  const TRect all{0, 0, W - 1, H - 1};
  for (int32_t handle : order_) {
    TPXVObject* op = GetObject(handle);
    if (!op || !(op->Flags & kPXVVisible)) continue;
    TPXVObject& o = *op;
    // Everything this object draws stays inside its extent: only that (and
    // what the previous objects left) is cleared, and the passes are cut to it.
    const TRect extent = Intersect(ObjectExtent(o, wb.Canvas(), screen, factor), all);
    if (NoArea(extent)) continue;
    // What the previous object left goes to transparent, and this object's
    // extent is prepared: its pen colour under no alpha.
    const TColor pc = ColorToRGB(o.PenColor);
    // This zeroes both the grey bitmap and the work alpha over r. When colour is true, it also
    // fills the BGR pixels with the pen colour.
    auto prepare = [&](const TRect& r, bool colour) {
      if (NoArea(r)) return;
      // ColorToRGB yields red in the low byte, so red goes to row[2] and blue to row[0] of each
      // three-byte BGR pixel.
      const uint8_t cr = pc & 0xFF, cg = (pc >> 8) & 0xFF, cb = (pc >> 16) & 0xFF;
      const size_t n = static_cast<size_t>(r.Right - r.Left + 1);
      for (int32_t y = r.Top; y <= r.Bottom; ++y) {
        if (colour) {
          uint8_t* row = wb.ScanLine(y) + 3 * static_cast<size_t>(r.Left);
          for (size_t x = 0; x < n; ++x, row += 3) row[0] = cb, row[1] = cg, row[2] = cr;
        }
        std::memset(workAlpha_->ScanLine(y) + r.Left, 0, n);
        std::memset(walpha.Scanline(y) + r.Left, 0, n);
      }
    };
    // Only the alpha of what the previous object left is cleared. Colour under zero alpha never
    // reaches the target.
    prepare(Intersect(workDirty_, all), false);
    // The object's own extent takes its pen colour, so any pixel that the grey pass covers but the
    // colour pass leaves untouched shows the pen colour.
    prepare(extent, true);
    // After both clears, the only area that can differ from a cleared work bitmap is this extent.
    workDirty_ = extent;
    // For a highlight box, the image section under the box is rendered into the work bitmap first,
    // so the box's per-pixel AND in DrawObject tints the picture itself.
    if (o.Highlight) {
      const int32_t tx1 = ObjToTargetX(o.X1, screen, factor), ty1 = ObjToTargetY(o.Y1, screen, factor);
      // X2 + 1 and Y2 + 1 mark where the next image pixel starts, so the rendered section covers
      // every target pixel of the box's last column and row.
      const int32_t tx2 = ObjToTargetX(o.X2 + 1, screen, factor), ty2 = ObjToTargetY(o.Y2 + 1, screen, factor);
      TPXRenderOptions ro;
      ro.Filter = ZoomFilter();
      const TRect clip = Exclusive(extent);
      ro.Clip = &clip;
      RenderToBitmap(
          image, *work_,
          TPXRenderRect{o.X1, o.Y1, o.X2 - o.X1 + 1, o.Y2 - o.Y1 + 1, tx1, ty1, tx2 - tx1 + 1, ty2 - ty1 + 1}, ro);
    }
    const TRect clipEx = Exclusive(extent);
    wb.Canvas().SetClipRect(&clipEx);
    // This is the colour pass, clipped to the extent. It is the only call for this object that
    // counts it as drawn.
    const bool drawn = DrawObject(o, wb, 0, factor, work_.get(), screen, screen);
    wb.Canvas().SetClipRect(nullptr);
    // Objects that are invisible, outside the client area or of unknown kind leave nothing to
    // composite.
    if (!drawn) continue;
    // Bitmap objects skip the grey pass: DrawBitmapObject renders them straight into the work
    // bitmap with their opacity.
    if (o.Kind != pxokBitmap) {
      const TColor pen = o.PenColor, brush = o.BrushColor, label = o.LabelBrushColor;
      // All three colours become a grey whose level is the opacity. For example, opacity 128 puts
      // 0x80 in each channel, so the 8-bit bitmap receives the opacity wherever the object paints.
      const int32_t op8 = std::clamp(o.Opacity, 0, 255);
      const TColor grey = 0x02000000 | op8 | (op8 << 8) | (op8 << 16);
      o.PenColor = o.BrushColor = o.LabelBrushColor = grey;
      workAlpha_->Canvas().SetClipRect(&clipEx);
      // The grey pass overwrites the drawn bounds, the pen width and the count. These are restored
      // so the colour pass's values stand and the object counts once.
      const TRect bounds = o.DrawnBounds;
      const int32_t pw = o.DrawnPenWidth, count = drawnCount_;
      // This is pass 1 with no work bitmap and no client test: the clip rectangle set just before
      // already cuts it to the extent.
      DrawObject(o, *workAlpha_, 1, factor, nullptr, screen, false);
      o.DrawnBounds = bounds;
      o.DrawnPenWidth = pw;
      drawnCount_ = count;  // the same object, once
      workAlpha_->Canvas().SetClipRect(nullptr);
      o.PenColor = pen, o.BrushColor = brush, o.LabelBrushColor = label;
      // The grey coverage of the extent becomes the work bitmap's alpha, row by row.
      for (int32_t y = extent.Top; y <= extent.Bottom; ++y)
        std::memcpy(walpha.Scanline(y) + extent.Left, workAlpha_->ScanLine(y) + extent.Left,
                    static_cast<size_t>(extent.Right - extent.Left + 1));
    }
    // Compositing is limited to the drawn bounds grown by the pen width and cut to the extent.
    TRect area = Intersect(Grow(o.DrawnBounds, o.DrawnPenWidth), extent);
    if (NoArea(area)) continue;
    if (o.Shadow.Enabled) {
      // The returned margin grows the area. The dirty area grows with it, so the next object also
      // clears the shadow's pixels.
      const int32_t m = DrawSoftShadowRect(*work_, o.Shadow.OffsetX * factor, o.Shadow.OffsetY * factor,
                                           Exclusive(area), o.Shadow.Radius * factor);
      area = Intersect(Grow(area, std::max(m, 0)), all);
      workDirty_ = Unite(workDirty_, area);
    }
    walpha.Full = false;
    TPXRenderOptions ro;
    ro.UseAlpha = true;
    // The renderer is told not to free the tables, so destTables' row table survives for the next
    // object. Only the per-object steps are cleared.
    ro.FreeTables = false;
    destTables.XSteps.clear();
    destTables.YSteps.clear();
    const int32_t aw = area.Right - area.Left + 1, ah = area.Bottom - area.Top + 1;
    // Without supersampling, the area is laid 1:1 from the work bitmap onto the target using its
    // alpha.
    if (factor == 1) {
      RenderToBitmap(*work_, dest, TPXRenderRect{area.Left, area.Top, aw, ah, area.Left, area.Top, aw, ah}, ro,
                     &destTables);
    } else {
      // Down to the target by averaging each 2 x 2 block, colours weighted
      // by their alpha, then laid over the target with the block's alpha.
      const int32_t l = area.Left / 2, t = area.Top / 2;
      const int32_t r = std::min(area.Right / 2, target.Width() - 1),
                    b = std::min(area.Bottom / 2, target.Height() - 1);
      for (int32_t y = t; y <= b; ++y) {
        const uint8_t* c0 = wb.ScanLine(2 * y);
        const uint8_t* c1 = wb.ScanLine(2 * y + 1);
        const uint8_t* a0 = walpha.Scanline(2 * y);
        const uint8_t* a1 = walpha.Scanline(2 * y + 1);
        uint8_t* out = target.ScanLine(y);
        // Rows without a scan line are skipped rather than read.
        if (!c0 || !c1 || !a0 || !a1 || !out) continue;
        for (int32_t x = l; x <= r; ++x) {
          const int32_t i = 2 * x;
          const uint32_t w0 = a0[i], w1 = a0[i + 1], w2 = a1[i], w3 = a1[i + 1];
          const uint32_t sum = w0 + w1 + w2 + w3;
          // A block with no coverage leaves the target pixel untouched.
          if (sum == 0) continue;
          uint8_t* px = out + 3 * static_cast<size_t>(x);
          for (int ch = 0; ch < 3; ++ch) {
            const uint32_t premul = c0[3 * i + ch] * w0 + c0[3 * i + 3 + ch] * w1 + c1[3 * i + ch] * w2 +
                                    c1[3 * i + 3 + ch] * w3;  // colour x alpha, four times over
            // 1020 is four times 255, and adding 510 rounds. For example, four samples of colour
            // 200 at alpha 255 give (204000 + 510) / 1020 = 200. Two samples of 0 at 255 and two
            // uncovered samples over a target of 100 give (0 + 100 * 510 + 510) / 1020 = 50.
            px[ch] = static_cast<uint8_t>((premul + px[ch] * (1020 - sum) + 510) / 1020);
          }
        }
      }
    }
  }
}

TRect TPixoranVect::ObjectExtent(TPXVObject& o, TCanvas& c, bool screen, int32_t factor) {
  // The scale is the one DrawObject uses: the view zoom in screen mode, multiplied by the
  // supersampling factor.
  double d = screen ? Mapping().Factor() : 1.0;
  if (factor > 1) d *= factor;
  TRect e = EmptyBounds();
  const int32_t w = ObjPenWidth(o, d);
  // For angles, only the placed points count, in order up to the first unset one. With all three
  // placed, the arc's box about the vertex is added.
  if (o.Kind == pxokAngle) {
    TPoint pts[3];
    int n = 0;
    while (n < 3 && o.AnglePoints[n].X != kPXVUnset) {
      pts[n] =
          TPoint{ObjToTargetX(o.AnglePoints[n].X, screen, factor), ObjToTargetY(o.AnglePoints[n].Y, screen, factor)};
      Extend(e, pts[n].X, pts[n].Y);
      ++n;
    }
    if (n == 3) {
      // The arc about the vertex reaches as far as the shorter arm.
      const double r = std::min(std::hypot(pts[0].X - pts[1].X, pts[0].Y - pts[1].Y),
                                std::hypot(pts[2].X - pts[1].X, pts[2].Y - pts[1].Y));
      Extend(e, pts[1].X - static_cast<int64_t>(r) - 1, pts[1].Y - static_cast<int64_t>(r) - 1);
      Extend(e, pts[1].X + static_cast<int64_t>(r) + 1, pts[1].Y + static_cast<int64_t>(r) + 1);
    }
  } else {
    // Both corners and their next-pixel positions are added, so zoomed far pixels are covered. For
    // reversed lines, the same applies at the start.
    Extend(e, ObjToTargetX(o.X1, screen, factor), ObjToTargetY(o.Y1, screen, factor));
    Extend(e, ObjToTargetX(o.X2 + 1, screen, factor), ObjToTargetY(o.Y2 + 1, screen, factor));
    Extend(e, ObjToTargetX(o.X2, screen, factor), ObjToTargetY(o.Y2, screen, factor));
    Extend(e, ObjToTargetX(o.X1 + (o.X1 > o.X2 ? 1 : 0), screen, factor),
           ObjToTargetY(o.Y1 + (o.Y1 > o.Y2 ? 1 : 0), screen, factor));
  }
  // An angle with no placed points yields the empty sentinel, and the pipeline skips it.
  if (NoArea(e)) return e;
  // The base margin is 2 plus twice the drawn pen width. For example, w = 3 gives 8.
  int64_t g = 2 + 2 * static_cast<int64_t>(w);
  const TFont saved = c.Font;
  // The margin for a text is two text heights plus its width plus 40, enough for the text turned
  // any way beside its anchor.
  auto textMargin = [&](const std::string& text) {
    const int32_t th = c.TextHeight("Ag"), tw = c.TextWidth(text);
    return 2 * static_cast<int64_t>(th) + tw + 40;
  };
  switch (o.Kind) {
    case pxokLine:
    case pxokLineLabel:
      // Line-end shapes reach as far as their larger scaled dimension beyond the end points.
      g += TruncToInt32(d * std::max(std::abs(o.ShapeWidth), std::abs(o.ShapeLength)));
      // The label adds a margin only when it has text and its scaled font has a size, which is the
      // same test DrawLabel applies.
      if (o.Kind == pxokLineLabel && !o.Text.empty() && SetObjFontOn(o, c, d, 0)) g += textMargin(o.Text);
      break;
    case pxokText:
      // Path text adds three line heights and the width of two wide characters, with the font
      // sized from the box height as DrawTextObject sizes it.
      if (!o.Path.empty() && SetObjFontOn(o, c, d, std::max(0, TruncToInt32(d * (o.Y2 - o.Y1)))))
        g += 3 * static_cast<int64_t>(c.TextHeight("Ag")) + c.TextWidth("WW");
      break;
    case pxokRuler: {
      TPXLogFont lf = o.Font ? *o.Font : TPXLogFont{};
      // This is the same font DrawRuler sets, so the measured text matches the drawn one.
      SetPointFont(c, LogFontFaceName(lf), std::max(3, TruncToInt32(std::abs(static_cast<double>(lf.Height)) * d)),
                   o.PenColor);
      // The longest text it may write: the length, or the largest number.
      double ux, uy;
      ComputeUnitPerPixel(ux, uy, o.RulerUnit);
      // This is the measured length in the ruler's unit, counting inclusive pixels. The graduated
      // number is capped at 1e15 so its conversion to int64 stays in range.
      const double len = std::hypot((std::abs(static_cast<double>(o.X2) - o.X1) + 1) * ux,
                                    (std::abs(static_cast<double>(o.Y2) - o.Y1) + 1) * uy);
      const std::string text = o.RulerStyle == 0
                                   ? std::to_string(static_cast<int64_t>(std::min(len * 10, 1e15)))
                                   : " " + FormatMeasure(len) + " " + MeasureUnitAbbreviation(o.RulerUnit);
      // This adds the long tick's length, the text margin and 20 for the downward offset of
      // DrawRuler's numbers.
      g += TruncToInt32(12 * d) + textMargin(text) + 20;
      break;
    }
    case pxokAngle:
      SetPointFont(c, "Arial", std::max(3, TruncToInt32(10 * d)), o.PenColor);
      g += textMargin(FormatMeasure(ObjAngleDegrees(o)) + "°");
      break;
    default: break;
  }
  // The canvas font is restored, because the canvas belongs to the work bitmap that the colour
  // pass then draws on.
  c.Font = saved;
  // The margin is capped at a quarter of kNoBound, so growing the rectangle cannot overflow int32.
  return Grow(e, static_cast<int32_t>(std::min<int64_t>(g, kNoBound / 4)));
}

// ------------------------------------------------------------ one object

void TPixoranVect::PolylineTargetPoints(const TPXVObject& o, bool screen, int32_t factor, std::vector<TPoint>& pts) {
  const TRect& pb = o.PointBounds;
  double sx, sy;
  PolylineScale(o, sx, sy);
  pts.resize(o.Points.size());
  for (size_t i = 0; i < o.Points.size(); ++i) {
    const TPXPoint& p = o.Points[i];
    // Each point is offset from the frame's top-left corner, scaled onto the rectangle, rounded,
    // and then mapped to the target. With sx = 2, a point 3 right of PointBounds.Left lands at
    // image X1 + 6 before mapping.
    pts[i].X = ObjToTargetX(o.X1 + RoundToInt32((p.X - pb.Left) * sx), screen, factor);
    pts[i].Y = ObjToTargetY(o.Y1 + RoundToInt32((p.Y - pb.Top) * sy), screen, factor);
  }
}

const std::vector<TPXPoint>& TPixoranVect::ShownPolylinePoints(TPXVObject& o) {
  // Worked out now, as a paint would place them: the view may have scrolled
  // or zoomed, or the object been hidden, since the last paint.
  o.DrawnPoints.clear();
  const TRect& pb = o.PointBounds;
  // A polyline whose frame is a single point yields no points, as in DrawObject, which draws
  // nothing for it.
  if (o.Kind != pxokPolyline || !(o.Flags & kPXVVisible) || objectsHidden_ || o.Points.empty() ||
      (pb.Left == pb.Right && pb.Top == pb.Bottom))
    return o.DrawnPoints;
  int32_t X1, Y1, X2, Y2;
  // The points are placed with the current zoom and factor 1, the way a repaint places them on the
  // client.
  TargetCorners(o, true, 1, Mapping().Factor(), X1, Y1, X2, Y2);
  if (!SegmentBoxOverlapsRect(Rect(X1, Y1, X2, Y2), Rect(0, 0, ClientWidth() - 1, ClientHeight() - 1)))
    return o.DrawnPoints;
  std::vector<TPoint> pts;
  PolylineTargetPoints(o, true, 1, pts);
  o.DrawnPoints.resize(pts.size());
  // The cache holds client coordinates. The returned reference is the object's own vector, which
  // the next drawing or call clears.
  for (size_t i = 0; i < pts.size(); ++i) o.DrawnPoints[i] = TPXPoint{pts[i].X, pts[i].Y};
  return o.DrawnPoints;
}

bool TPixoranVect::DrawObject(TPXVObject& o, TBitmap& target, int32_t pass, int32_t factor, TPXBitmap* work,
                              bool screen, bool clip) {
  // A supersampled pass scales every size by the factor as well as by the zoom.
  double d = screen ? Mapping().Factor() : 1.0;
  if (factor > 1) d *= factor;
  // A highlight box has its stored pen width set to 1 on the record itself, not only for this
  // drawing.
  if (o.Highlight) o.PenWidth = 1;
  int32_t X1, Y1, X2, Y2;
  TargetCorners(o, screen, factor, d, X1, Y1, X2, Y2);
  const int32_t w = ObjPenWidth(o, d);
  TCanvas& c = target.Canvas();
  c.Pen = TPen{o.PenColor, w, pmCopy, o.PenStyle};
  c.BackColor = clNone;
  c.TextAlign = taLeft | taTop;
  TRect bounds = EmptyBounds();
  // The drawn bounds, pen width and points are reset before the visibility test, so a hidden or
  // skipped object leaves empty bounds and no points to edit.
  o.DrawnBounds = bounds;
  o.DrawnPenWidth = w;
  // Not drawn: no points to edit either.
  o.DrawnPoints.clear();
  if (!(o.Flags & kPXVVisible)) return false;
  if (clip) {
    // The visible area is the client scaled by the factor, matching the supersampled work bitmap.
    const TRect vis{0, 0, ClientWidth() * factor - 1, ClientHeight() * factor - 1};
    TRect box = Rect(X1, Y1, X2, Y2);
    // An angle is tested by the box of its placed points. With none placed, it is not drawn.
    if (o.Kind == pxokAngle) {
      box = EmptyBounds();
      for (const TPXPoint& p : o.AnglePoints)
        if (p.X != kPXVUnset) Extend(box, ObjToTargetX(p.X, screen, factor), ObjToTargetY(p.Y, screen, factor));
      if (NoArea(box)) return false;
    }
    if (!SegmentBoxOverlapsRect(box, vis)) return false;
  }
  const TBrush brush{o.BrushColor, o.BrushStyle};
  switch (o.Kind) {
    case pxokLine:
    case pxokLineLabel: {
      c.Brush = brush;
      const TPoint pts[2] = {{X1, Y1}, {X2, Y2}};
      // A line is drawn as a two-point polygon with the pen, and its bounds start as its two end
      // points.
      c.Polygon(pts, 2);
      Extend(bounds, X1, Y1);
      Extend(bounds, X2, Y2);
      // Shape sizes are scaled by d and truncated, so they shrink and grow with the zoom.
      const int32_t sw = TruncToInt32(d * o.ShapeWidth), sl = TruncToInt32(d * o.ShapeLength);
      DrawLineShape(c, o.BeginShape, X1, Y1, X2, Y2, sw, sl, bounds);
      // The begin shape sits at the start point facing the end, and the end shape sits at the end
      // point facing the start.
      DrawLineShape(c, o.EndShape, X2, Y2, X1, Y1, sw, sl, bounds);
      if (o.Kind == pxokLineLabel) DrawLabel(o, c, d, X1, Y1, X2, Y2, bounds);
      break;
    }
    case pxokBox:
      c.Brush = brush;
      if (!o.Highlight) {
        // Canvas rectangles exclude their right and bottom edges, hence the +1 to include the last
        // pixel.
        c.Rectangle(Rect(X1, Y1, X2 + 1, Y2 + 1));
      } else {
        const TRect cl = c.ClipRect();
        // The tinted rows are limited to the box, the target and the canvas clip rectangle, whose
        // right and bottom edges are exclusive.
        const int32_t l = std::max({X1, 0, cl.Left}), r = std::min({X2, target.Width() - 1, cl.Right - 1});
        const int32_t t = std::max({Y1, 0, cl.Top}), b = std::min({Y2, target.Height() - 1, cl.Bottom - 1});
        const TColor bc = ColorToRGB(o.BrushColor);
        const uint8_t cr = bc & 0xFF, cg = (bc >> 8) & 0xFF, cb = (bc >> 16) & 0xFF;
        const bool eight = target.PixelFormat() == pf8bit;
        const bool bgr = target.PixelFormat() == pf24bit;
        // Only 8-bit and 24-bit targets are tinted. Any other format gets nothing for the box.
        for (int32_t y = t; y <= b && (eight || bgr); ++y) {
          uint8_t* row = target.ScanLine(y);
          for (int32_t x = l; x <= r; ++x) {
            if (eight) {
              // In the 8-bit grey pass, the brush colour is the opacity grey, so its red byte
              // writes the opacity as coverage.
              row[x] = cr;
            } else {
              uint8_t* p = row + 3 * static_cast<size_t>(x);
              // Each channel is ANDed with the brush colour. For example, a yellow brush (red FF,
              // green FF, blue 00) keeps a pixel's red and green and zeroes its blue.
              p[0] &= cb, p[1] &= cg, p[2] &= cr;
            }
          }
        }
      }
      Extend(bounds, X1, Y1);
      Extend(bounds, X2, Y2);
      break;
    case pxokEllipse:
      c.Brush = brush;
      c.Ellipse(Rect(X1, Y1, X2 + 1, Y2 + 1));
      Extend(bounds, X1, Y1);
      Extend(bounds, X2, Y2);
      break;
    case pxokArc: {
      c.Brush = brush;
      const double hw = (X2 - X1) / 2.0, hh = (Y2 - Y1) / 2.0;
      // The arc's end points lie on the ellipse at the given angles, with y growing downwards. For
      // example, ArcStart 0 gives X2 and the middle row.
      const int32_t xs = X1 + TruncToInt32(hw + std::cos(o.ArcStart) * hw);
      const int32_t ys = Y1 + TruncToInt32(hh + std::sin(o.ArcStart) * hh);
      const int32_t xe = X1 + TruncToInt32(hw + std::cos(o.ArcEnd) * hw);
      const int32_t ye = Y1 + TruncToInt32(hh + std::sin(o.ArcEnd) * hh);
      c.Arc(Rect(X1, Y1, X2 + 1, Y2 + 1), xs, ys, xe, ye);
      Extend(bounds, X1, Y1);
      Extend(bounds, X2, Y2);
      break;
    }
    case pxokBitmap:
      c.Brush = brush;
      DrawBitmapObject(o, target, work, X1, Y1, X2, Y2, bounds);
      break;
    case pxokText:
      c.Brush = brush;
      DrawTextObject(o, target, d, X1, Y1, X2, Y2, bounds);
      break;
    case pxokMemo:
      c.Brush = brush;
      // Pass 1 is the grey pass, and DrawMemo is told so that it keeps the grey colours.
      DrawMemo(o, target, X1, Y1, X2, Y2, d, pass == 1);
      Extend(bounds, X1, Y1);
      Extend(bounds, X2, Y2);
      break;
    case pxokRuler:
      c.Brush = brush;
      DrawRuler(o, c, d, X1, Y1, X2, Y2, bounds);
      break;
    case pxokPolyline: {
      c.Brush = brush;
      const TRect& pb = o.PointBounds;
      // A polyline with no points, or with a single-point frame, paints nothing but still counts
      // as drawn.
      if (o.Points.empty() || (pb.Left == pb.Right && pb.Top == pb.Bottom)) break;
      std::vector<TPoint> pts;
      PolylineTargetPoints(o, screen, factor, pts);
      o.DrawnPoints.resize(o.Points.size());
      for (size_t i = 0; i < pts.size(); ++i) {
        Extend(bounds, pts[i].X, pts[i].Y);
        // The stored points are divided by the factor, so a supersampled pass records target
        // coordinates at normal size.
        o.DrawnPoints[i] = TPXPoint{pts[i].X / factor, pts[i].Y / factor};
      }
      if (o.Closed) c.Polygon(pts.data(), static_cast<int>(pts.size()));
      else c.Polyline(pts.data(), static_cast<int>(pts.size()));
      break;
    }
    case pxokAngle: DrawAngle(o, c, d, screen, factor, bounds); break;
    default:
      // Unknown kinds draw nothing and are not counted.
      return false;
  }
  o.DrawnBounds = bounds;
  ++drawnCount_;
  return true;
}

// ------------------------------------------------------------ parts

void TPixoranVect::DrawLineShape(TCanvas& c, uint8_t shape, int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t width,
                                 int32_t length, TRect& bounds) {
  // Only shapes 1 and 2 draw. Any other value, including 0, draws nothing.
  if (shape != 1 && shape != 2) return;
  if (x == ox && y == oy) return;  // no direction to lay the shape along
  // Along the line towards the other end, and across it.
  const double phi = std::atan2(static_cast<double>(oy) - y, static_cast<double>(ox) - x);
  const double ux = std::cos(phi), uy = std::sin(phi), nx = -uy, ny = ux;
  const double half = width / 2.0;
  // Shape 1 has its base across the end point and its apex length pixels towards the other end.
  // For example, with end (0,0), other end (100,0), width 10 and length 20, shape 2 has its base
  // at x = 20, y = plus or minus 5, and its tip at (0,0).
  double bx = x, by = y, ax = x + ux * length, ay = y + uy * length;
  if (shape == 2) {
    bx = ax, by = ay;
    ax = x, ay = y;
  }
  const TPoint tri[3] = {{TruncToInt32(bx + nx * half), TruncToInt32(by + ny * half)},
                         {TruncToInt32(bx - nx * half), TruncToInt32(by - ny * half)},
                         {TruncToInt32(ax), TruncToInt32(ay)}};
  c.Polygon(tri, 3);
  for (const TPoint& p : tri) Extend(bounds, p.X, p.Y);
}

namespace {

// The label and box-text placement shared by labelled lines and texts:
// the text's offset inside its box by alignment and escapement.
void TextOffsets(int32_t boxW, int32_t boxH, int32_t tw, int32_t th, int32_t escapement, uint8_t align, int32_t& x,
                 int32_t& y) {
  // Escapement is in tenths of degrees. At 0, y = (boxH - th) / 2, and x is 0, boxW - tw or (boxW
  // - tw) / 2 for left, right and centred alignment.
  const double q = escapement / 10.0 * kPi / 180.0;
  y = TruncToInt32(boxH - std::cos(q) * th + std::sin(q) * tw) / 2;
  switch (align) {
    case 0: x = std::abs(TruncToInt32(std::sin(q) * th)); break;
    case 1: x = TruncToInt32(boxW - std::cos(q) * tw); break;
    default: x = TruncToInt32(boxW - std::cos(q) * tw - std::sin(q) * th) / 2; break;
  }
}

}  // namespace

void TPixoranVect::DrawLabel(TPXVObject& o, TCanvas& c, double d, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                             TRect& bounds) {
  if (o.Text.empty()) return;
  if (!SetObjFontOn(o, c, d, 0)) return;
  // The label hangs at the end chosen by LabelPosition, and the other end gives the side it keeps
  // clear of.
  const int32_t ax = o.LabelPosition == 1 ? X2 : X1, ay = o.LabelPosition == 1 ? Y2 : Y1;
  const int32_t ox = o.LabelPosition == 1 ? X1 : X2, oy = o.LabelPosition == 1 ? Y1 : Y2;
  const int32_t tw = c.TextWidth(o.Text), th = c.TextHeight(o.Text);
  // The box is placed on the far side from the line. For example, with the anchor at (100,50) and
  // the other end at (0,0), the box starts at (100,50) and extends right and down.
  const int32_t left = ax < ox ? ax - tw : ax, top = ay < oy ? ay - th : ay;
  int32_t x, y;
  // The box is exactly the text's size, so unrotated offsets are about zero and alignment matters
  // only when the text is turned.
  TextOffsets(tw, th, tw, th, c.Font.Escapement, o.Alignment, x, y);
  c.Brush = TBrush{o.LabelBrushColor, o.LabelBrushStyle};
  // The background is drawn with the label brush and the line's pen as its frame, and the text
  // follows over a clear brush.
  c.Rectangle(Rect(left, top, left + tw + 1, top + th + 1));
  c.Brush.Style = bsClear;
  c.TextRect(Rect(left, top, left + tw + 1, top + th + 1), left + x, top + y, o.Text);
  Extend(bounds, left, top);
  Extend(bounds, left + tw, top + th);
}

void TPixoranVect::DrawTextObject(TPXVObject& o, TBitmap& target, double d, int32_t X1, int32_t Y1, int32_t X2,
                                  int32_t Y2, TRect& bounds) {
  TCanvas& c = target.Canvas();
  // An empty text leaves empty bounds, yet DrawObject still counts the object as drawn.
  if (o.Text.empty()) return;
  const TPXVObject* edited = edited_ >= 0 ? GetObject(edited_) : nullptr;
  // The edited object shows only a frame one pixel outside its box, with no text under the editor.
  if (edited == &o) {
    // The editor covers it: only its frame.
    c.Brush.Style = bsClear;
    c.Rectangle(Rect(X1 - 1, Y1 - 1, X2 + 1, Y2 + 1));
    Extend(bounds, X1 - 1, Y1 - 1);
    Extend(bounds, X2 + 1, Y2 + 1);
    return;
  }
  // A logical height of 0 takes the box height in target pixels as the text height.
  if (!SetObjFontOn(o, c, d, Y2 - Y1)) return;
  if (o.Path.empty()) {
    const int32_t tw = c.TextWidth(o.Text), th = c.TextHeight(o.Text);
    int32_t x, y;
    TextOffsets(X2 - X1, Y2 - Y1, tw, th, c.Font.Escapement, o.Alignment, x, y);
    // The background and frame are drawn with the object's brush and pen, and then the text is
    // drawn over a clear brush, clipped to the box.
    c.Rectangle(Rect(X1, Y1, X2 + 1, Y2 + 1));
    c.Brush.Style = bsClear;
    c.TextRect(Rect(X1, Y1, X2 + 1, Y2 + 1), X1 + x, Y1 + y, o.Text);
    Extend(bounds, X1, Y1);
    Extend(bounds, X2, Y2);
    return;
  }
  // Along the path: characters evenly spaced by the path's length.
  c.TextAlign = taBaseline | taCenter;
  c.Brush.Style = bsClear;
  const std::vector<std::string> chars = Utf8Chars(o.Text);
  // Path points are fractions of the box, so they are scaled by the box's width and height in
  // target pixels.
  const double W = std::abs(static_cast<double>(X2) - X1), H = std::abs(static_cast<double>(Y2) - Y1);
  double length = 0;
  for (size_t i = 1; i < o.Path.size(); ++i)
    length += std::hypot((o.Path[i].X - o.Path[i - 1].X) * W, (o.Path[i].Y - o.Path[i - 1].Y) * H);
  if (!std::isfinite(length) || chars.empty()) return;
  // The spacing is the path length divided by the character count and truncated. For example,
  // length 100 with 4 characters gives s = 25.
  const double s = std::trunc(length / static_cast<double>(chars.size()));
  const int32_t cell = c.TextHeight("Ag");
  size_t next = 0;
  double px = o.Path[0].X * W, py = o.Path[0].Y * H, running = 0;
  for (size_t i = 1; i < o.Path.size() && next < chars.size(); ++i) {
    const double ax = o.Path[i - 1].X * W, ay = o.Path[i - 1].Y * H;
    const double bx = o.Path[i].X * W, by = o.Path[i].Y * H;
    const double seg = std::hypot(bx - ax, by - ay);
    // A segment of no length gives no direction and no room.
    if (!(seg > 0) || !std::isfinite(seg)) continue;
    running += seg;
    // On a single 100-pixel segment with s = 25, the fractions 25/100, 25/75, 25/50 and 25/25
    // place the characters at 25, 50, 75 and 100. The first character stands one spacing in, not
    // at the path's start.
    while (running >= s && next < chars.size()) {
      const double f = running > 0 ? s / running : 0.0;
      px += (bx - px) * f;
      py += (by - py) * f;
      running -= s;
      int32_t esc = o.CharAngle;
      // An angle of -10 follows the segment. The y component is negated for a downward y axis, and
      // the result is converted to tenths of degrees. For example, a segment going 10 right and 10
      // up gives 450.
      if (esc == -10) esc = RoundToInt32(std::atan2(-(by - ay), bx - ax) * 1800.0 / kPi);
      c.Font.Escapement = esc;
      const int32_t cx = X1 + TruncToInt32(px), cy = Y1 + TruncToInt32(py);
      c.TextOut(cx, cy, chars[next++]);
      // The bounds grow by one text cell around each character's point.
      Extend(bounds, static_cast<int64_t>(cx) - cell, static_cast<int64_t>(cy) - cell);
      Extend(bounds, static_cast<int64_t>(cx) + cell, static_cast<int64_t>(cy) + cell);
      if (s <= 0) {
        // Every remaining character stands at this same point.
        while (next < chars.size()) c.TextOut(cx, cy, chars[next++]);
      }
    }
  }
  // The alignment is set back, so the next object's text starts from the left-top alignment
  // DrawObject sets.
  c.TextAlign = taLeft | taTop;
}

void TPixoranVect::DrawMemo(TPXVObject& o, TBitmap& target, int32_t x1, int32_t y1, int32_t, int32_t, double d,
                            bool alphaPass) {
  // Laid out and drawn by the memo editor's layout.
  // The memo keeps the canvas colours in the alpha pass: they must be the
  // pass's grey, or the text gets no coverage and the burn shows nothing.
  if (alphaPass) {
    target.Canvas().Font.Color = o.PenColor;
    target.Canvas().Brush.Color = o.BrushColor;
  }
  // The memo is placed from its top-left target corner and scaled by d.
  DrawMemoObject(o, target, x1, y1, d, alphaPass);
}

void TPixoranVect::DrawBitmapObject(TPXVObject& o, TBitmap& target, TPXBitmap* work, int32_t X1, int32_t Y1, int32_t X2,
                                    int32_t Y2, TRect& bounds) {
  TCanvas& c = target.Canvas();
  TPXBitmap* b = GetObjBitmap(o.BitmapIdx);
  // The corners count as drawn even for the placeholder below.
  Extend(bounds, X1, Y1);
  Extend(bounds, X2, Y2);
  // A missing or empty bitmap draws a crossed box in the pen instead.
  if (!b || b->Width() <= 0 || b->Height() <= 0) {
    c.MoveTo(X1, Y1);
    c.LineTo(X2, Y2);
    c.MoveTo(X2, Y1);
    c.LineTo(X1, Y2);
    c.Rectangle(Rect(X1, Y1, X2 + 1, Y2 + 1));
    return;
  }
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  const int64_t bw = static_cast<int64_t>(X2) - X1 + 1, bh = static_cast<int64_t>(Y2) - Y1 + 1;
  // Sizes over 1 << 20 target pixels on either side are not drawn.
  if (bw > 1 << 20 || bh > 1 << 20) return;
  // While the user drags, the stretch is unfiltered.
  const TResampleFilter filter = interacting_ ? rfNone : bitmapFilter_;
  const uint8_t opacity = static_cast<uint8_t>(std::clamp(o.Opacity, 0, 255));
  if (work) {
    // Cut to the work bitmap first: the stretch copies only what lands inside.
    RenderToBitmapFiltered(*b, *work, X1, Y1, opacity, filter, 0, 0, b->Width(), b->Height(), static_cast<int32_t>(bw),
                           static_cast<int32_t>(bh));
    return;
  }
  TPXRenderOptions ro;
  ro.Opacity = opacity;
  // Outside the pipeline, the bitmap's own alpha channel, when it has one, is used along with the
  // opacity.
  ro.UseAlpha = b->HasAlphaChannel();
  ro.Filter = filter;
  const TRect clip = c.ClipRect();
  ro.Clip = &clip;
  const TPXRenderRect rr{0, 0, b->Width(), b->Height(), X1, Y1, static_cast<int32_t>(bw), static_cast<int32_t>(bh)};
  // On the direct pass's own 24-bit target, rendering goes through the pass wrapper. Its row table
  // is kept, and only this object's steps are cleared.
  if (passTargetT_ == &target && target.PixelFormat() == pf24bit) {
    // The target's row table is kept for the pass; the steps are this object's.
    ro.FreeTables = false;
    passTables_.XSteps.clear();
    passTables_.YSteps.clear();
    RenderToBitmap(*b, *passTarget_, rr, ro, &passTables_);
  } else {
    RenderToTBitmap(*b, target, rr, ro);
  }
}

void TPixoranVect::DrawRuler(TPXVObject& o, TCanvas& c, double d, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                             TRect& bounds) {
  // A zero-length ruler draws nothing, which also keeps L nonzero for the divisions below.
  if (X1 == X2 && Y1 == Y2) return;
  // The ruler's pen is its stored width, at least 1, unzoomed and always solid.
  c.Pen = TPen{o.PenColor, std::max(o.PenWidth, 1), pmCopy, psSolid};
  const TPXLogFont lf = o.Font ? *o.Font : TPXLogFont{};
  SetPointFont(c, LogFontFaceName(lf), std::max(3, TruncToInt32(std::abs(static_cast<double>(lf.Height)) * d)),
               o.PenColor);
  c.Brush.Style = bsClear;
  c.MoveTo(X1, Y1);
  c.LineTo(X2, Y2);
  Extend(bounds, X1, Y1);
  Extend(bounds, X2, Y2);
  const double dx = static_cast<double>(X2) - X1, dy = static_cast<double>(Y2) - Y1;
  const double L = std::hypot(dx, dy);
  // This gives a unit vector along the ruler and its normal across it.
  const double ux = dx / L, uy = dy / L, nx = -uy, ny = ux;
  double unitX, unitY;
  ComputeUnitPerPixel(unitX, unitY, o.RulerUnit);
  if (o.RulerStyle == 0) {
    // These are the tick half-lengths for ordinary, fifth and tenth ticks, scaled with the zoom.
    const int32_t t1 = TruncToInt32(6 * d), t2 = TruncToInt32(8 * d), t3 = TruncToInt32(12 * d);
    // Ticks per target pixel: tenths of the unit, except in pixels, where a
    // tick is one pixel and every tenth is numbered in tens.
    const double per = o.RulerUnit == pxuPIXELS ? 1.0 : 10.0;
    // With non-pixel units, tx is ten times the units per target pixel, so sx is target pixels per
    // tenth of a unit. For example, 0.01 cm per image pixel at d = 1 gives 10 pixels per tick,
    // which is one millimetre.
    const double tx = unitX * per / d, ty = unitY * per / d;
    if (!(tx > 0) || !(ty > 0) || !std::isfinite(tx) || !std::isfinite(ty)) return;
    // One tick's step along the line, in target pixels.
    const double sx = ux / tx, sy = uy / ty;
    const double spacing = std::hypot(sx, sy);
    if (!(spacing > 0) || !std::isfinite(spacing)) return;
    // Ticks closer than 2 pixels are left out: the step grows through 5, 10,
    // 50, 100 ... ticks until they stand apart.
    int64_t every = 1;
    // The step goes 1, 5, 10, 50, 100 and so on until ticks stand at least 2 pixels apart. For
    // example, a spacing of 0.3 stops at every = 10, with ticks 3 pixels apart.
    for (bool five = true; every * spacing < 2.0 && every < (int64_t{1} << 40); five = !five) every *= five ? 5 : 2;
    // Only the ticks on the target can show: the walk starts and ends there.
    const TRect cl = c.ClipRect();
    const int32_t th = c.TextHeight("0");
    const double margin = t3 + 4.0 * th + 100;
    double lo = 0, hi = L;
    // The line is clipped, as a parameter along it, to the clip rectangle grown by a margin for
    // ticks and numbers. A horizontal or vertical line outside it gets no ticks.
    for (int axis = 0; axis < 2; ++axis) {
      const double p0 = axis == 0 ? X1 : Y1, u = axis == 0 ? ux : uy;
      const double mn = (axis == 0 ? cl.Left : cl.Top) - margin, mx = (axis == 0 ? cl.Right : cl.Bottom) + margin;
      if (u == 0) {
        if (p0 < mn || p0 > mx) return;
        continue;
      }
      double a = (mn - p0) / u, b = (mx - p0) / u;
      if (a > b) std::swap(a, b);
      lo = std::max(lo, a);
      hi = std::min(hi, b);
    }
    if (lo > hi) return;
    // The first tick drawn is the first multiple of every at or past the clipped start, so
    // numbering stays tied to the ruler's start point.
    const int64_t kFirst = static_cast<int64_t>(std::ceil(lo / spacing / every)) * every;
    const TRect box = Rect(std::min(X1, X2), std::min(Y1, Y2), std::max(X1, X2), std::max(Y1, Y2));
    for (int64_t k = std::max<int64_t>(kFirst, 0); k * spacing < hi && k * spacing < L; k += every) {
      const double bx = X1 + k * sx, by = Y1 + k * sy;
      const int32_t ix = TruncToInt32(bx), iy = TruncToInt32(by);
      // A tick whose base falls outside the line's own box through rounding is skipped.
      if (!PointInRect(ix, iy, box)) continue;
      // Every tenth tick is long, and every fifth is medium. When every is 10 or more, all drawn
      // ticks are long.
      const int32_t half = k % 10 == 0 ? t3 : k % 5 == 0 ? t2 : t1;
      c.MoveTo(TruncToInt32(bx - nx * half), TruncToInt32(by - ny * half));
      c.LineTo(TruncToInt32(bx + nx * half), TruncToInt32(by + ny * half));
      Extend(bounds, TruncToInt32(bx - nx * half), TruncToInt32(by - ny * half));
      Extend(bounds, TruncToInt32(bx + nx * half), TruncToInt32(by + ny * half));
      // Every tenth tick after the first is numbered with its index divided by 10.
      if (k % 10 == 0 && k > 0) {
        const std::string num = std::to_string(k / 10);
        const int32_t tw = c.TextWidth(num);
        // Beside the tick on the line's left (above a line drawn rightwards).
        const int32_t x = TruncToInt32(bx - nx * 2 * th - ux * tw / 2.0);
        const int32_t y = TruncToInt32(by - ny * 2 * th - uy * tw / 2.0) + 20;
        c.TextOut(x, y, num);
        Extend(bounds, x, y);
        Extend(bounds, x + tw, y + th);
      }
    }
    return;
  }
  // Styles 1 to 3 draw a bar across each end, 9 pixels each way at zoom 1.
  const int32_t bar = TruncToInt32(9 * d);
  for (const auto& e : {std::pair<int32_t, int32_t>{X1, Y1}, std::pair<int32_t, int32_t>{X2, Y2}}) {
    c.MoveTo(TruncToInt32(e.first - nx * bar), TruncToInt32(e.second - ny * bar));
    c.LineTo(TruncToInt32(e.first + nx * bar), TruncToInt32(e.second + ny * bar));
    Extend(bounds, TruncToInt32(e.first - nx * bar), TruncToInt32(e.second - ny * bar));
    Extend(bounds, TruncToInt32(e.first + nx * bar), TruncToInt32(e.second + ny * bar));
  }
  // Each axis counts inclusive pixels, and the zoom is divided back out because dx and dy are
  // target pixels.
  const double m = std::hypot((std::abs(dx) + 1) * unitX / d, (std::abs(dy) + 1) * unitY / d);
  std::string text = FormatMeasure(m) + " " + MeasureUnitAbbreviation(o.RulerUnit);
  // The text turns with the line. The angle is negated because y grows downwards.
  c.Font.Escapement = -RoundToInt32(std::atan2(dy, dx) * 1800.0 / kPi);
  int32_t px = X1, py = Y1;
  c.TextAlign = taLeft | taBottom;
  // Style 1 is left-aligned at the start and style 3 is right-aligned at the end. Any other style
  // is centred at the middle. All are bottom-aligned, so the text sits on the line's left side.
  if (o.RulerStyle == 1) {
    text = " " + text;
  } else if (o.RulerStyle == 3) {
    text += " ";
    px = X2, py = Y2;
    c.TextAlign = taRight | taBottom;
  } else {
    px = X1 + TruncToInt32(dx / 2), py = Y1 + TruncToInt32(dy / 2);
    c.TextAlign = taCenter | taBottom;
  }
  c.TextOut(px, py, text);
  const int32_t tw = c.TextWidth(text), th = c.TextHeight(text);
  // The turned text's corners, with room around them.
  const double ex = std::max(tw, th) + 15.0;
  Extend(bounds, TruncToInt32(px - ex), TruncToInt32(py - ex));
  Extend(bounds, TruncToInt32(px + ex), TruncToInt32(py + ex));
  c.TextAlign = taLeft | taTop;
}

void TPixoranVect::DrawAngle(TPXVObject& o, TCanvas& c, double d, bool screen, int32_t factor, TRect& bounds) {
  c.Pen = TPen{o.PenColor, std::max(o.PenWidth, 1), pmCopy, psSolid};
  SetPointFont(c, "Arial", std::max(3, TruncToInt32(10 * d)), o.PenColor);
  c.Brush.Style = bsClear;
  TPoint pts[3];
  int n = 0;
  // Points are taken in order up to the first unset one, so a partly placed angle shows its placed
  // arms.
  while (n < 3 && o.AnglePoints[n].X != kPXVUnset) {
    pts[n] = TPoint{ObjToTargetX(o.AnglePoints[n].X, screen, factor), ObjToTargetY(o.AnglePoints[n].Y, screen, factor)};
    Extend(bounds, pts[n].X, pts[n].Y);
    ++n;
  }
  // The arms are drawn as soon as two points are placed. The angle text and arc wait for the
  // third.
  if (n >= 2) c.Polyline(pts, n);
  if (n < 3) return;
  const std::string text = FormatMeasure(ObjAngleDegrees(o)) + "°";
  c.TextOut(pts[1].X, pts[1].Y, text);
  Extend(bounds, pts[1].X + c.TextWidth(text), pts[1].Y + c.TextHeight(text));
  const double r1 = std::hypot(pts[0].X - pts[1].X, pts[0].Y - pts[1].Y);
  const double r2 = std::hypot(pts[2].X - pts[1].X, pts[2].Y - pts[1].Y);
  // The arc's radius is the shorter arm, and it runs from the first arm end to the second about
  // the vertex.
  const int32_t r = TruncToInt32(std::min(r1, r2));
  if (r <= 0) return;
  Extend(bounds, static_cast<int64_t>(pts[1].X) - r, static_cast<int64_t>(pts[1].Y) - r);
  Extend(bounds, static_cast<int64_t>(pts[1].X) + r, static_cast<int64_t>(pts[1].Y) + r);
  c.Arc(Rect(pts[1].X - r, pts[1].Y - r, pts[1].X + r + 1, pts[1].Y + r + 1), pts[0].X, pts[0].Y, pts[2].X, pts[2].Y);
}

// ------------------------------------------------------------ burning in

void TPixoranVect::DrawObjectsToPXBitmap(TPXBitmap& bitmap, bool antialias) {
  const bool saved = alphaDrawing_;
  // Antialiasing forces the alpha pipeline with 2x supersampling for this burn only. The caller's
  // setting is restored afterwards.
  if (antialias) alphaDrawing_ = true;
  bitmap.SetLocation(pxTBitmap);
  // The bitmap is placed over a platform bitmap in 24-bit BGR, the only layout the pipeline's
  // three-byte pixel writes and highlight tinting handle.
  if (bitmap.PixelFormat() != pxBGR24) bitmap.ConvertPixelFormat(pxBGR24);
  // Image mode places the objects at their image coordinates. The bitmap is also the source that
  // highlight boxes tint.
  if (TBitmap* t = bitmap.VclBitmap()) DrawObjectsToBitmap(bitmap, pxdmImage, antialias, *t);
  alphaDrawing_ = saved;
  // The view is then updated and notified that its image changed.
  Update();
  ImageChange();
}

void TPixoranVect::CopyObjectsToBack(bool antialias) {
  // The objects are burnt into the view's own image, and only when it has one.
  if (TPXBitmap* b = GetPXBitmap()) DrawObjectsToPXBitmap(*b, antialias);
}

}  // namespace pixoran
