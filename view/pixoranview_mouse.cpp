// The viewer's mouse and keyboard: the interaction modes and how they
// exclude each other, click zoom, drag scrolling, moving and resizing
// layers by their grips, auto-scroll, cursors, keys and the navigator link.
#include <algorithm>
#include <array>
#include <utility>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_helpers.h"
#include "view/pixoranview.h"

namespace pixoran {

namespace {
// Shown while the pointer is over an unlocked layer in move mode, and for as long as a layer is
// being dragged.
constexpr TCursor kMoveCursor = 1790;
constexpr TCursor kScrollCursor = 1781;  // the closed hand
// KeyDown swaps the default view cursor for kAddCursor and kPlainSelectCursor for kAddSelectCursor
// while Shift is held and ShiftAdd is set.
constexpr TCursor kAddCursor = 1791, kPlainSelectCursor = 1793, kAddSelectCursor = 1794;
constexpr TPXMouseInteractItems kLayerModes = miMoveLayers | miResizeLayers;
// Any of these bits sends a left press down the selection path, ahead of the layer modes.
constexpr TPXMouseInteractItems kSelectModes =
    miSelect | miSelectPolygon | miSelectCircle | miSelectZoom | miSelectMagicWand | miSelectLasso;
// The top six bits of the set belong to no mode here and are always kept.
constexpr TPXMouseInteractItems kKeptBits = 0xFC00;
// Half the side of a layer grip's box, as painted.
constexpr int32_t kGripLow = 4, kGripHigh = 5;

// Click-zoom percentages below 100; at 100 and above, a click moves by whole hundreds.
constexpr std::array<double, 8> kZoomSteps = {2, 5, 10, 25, 33, 50, 75, 100};
}  // namespace

// Takes the first step above the zoom, or adds 100 from 100 up: 30 gives 33, 0.5 gives 2, 100
// gives 200, 150 gives 250.
double ClickZoomIn(double zoom) {
  if (zoom >= 100.0) return zoom + 100.0;
  for (double s : kZoomSteps)
    if (s > zoom) return s;
  return zoom + 100.0;
}

// From 200 up, subtracts 100: 250 gives 150. Below that it takes the largest step below the zoom:
// 150 gives 100, 33 gives 25, and 2 or 1 give 2.
double ClickZoomOut(double zoom) {
  if (zoom >= 200.0) return zoom - 100.0;
  // The largest step below the zoom, 2 when there is none.
  for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it)
    if (*it < zoom) return *it;
  return 2.0;
}

// ------------------------------------------------------------ modes and cursors

void TPixoranView::SetMouseInteract(TPXMouseInteractItems value) {
  const TPXMouseInteractItems old = mouseInteract_;
  if (value == old) return;
  // Any change away from a polygon mode closes an unfinished polygon first, so no half-drawn
  // outline outlives its mode.
  if ((old & miSelectPolygon) && PolygonInProgress()) {
    ClosePolygon(0);
    Invalidate();
  }
  // The first newly added mode decides what stays beside it.
  static constexpr std::pair<TPXMouseInteractItems, TPXMouseInteractItems> kRules[] = {
      {miScroll, miZoom | miScroll},
      {miSelect, miZoom | miSelect},
      {miSelectPolygon, miSelectPolygon},
      {miSelectCircle, miZoom | miSelectCircle},
      {miSelectLasso, miZoom | miSelectLasso},
      {miSelectZoom, miZoom | miSelectZoom},
      {miZoom, miZoom | miScroll | miSelect | miSelectCircle | miSelectZoom | miSelectLasso},
      {miSelectMagicWand, miSelectMagicWand},
  };
  // Only newly set bits pick a rule. A value that only clears bits keeps what it asks for, unless
  // it holds layer modes.
  const TPXMouseInteractItems added = value & ~old;
  bool decided = false;
  // The table order decides, not the bit order. Adding miScroll and miSelect at once matches
  // miScroll first, which keeps miZoom|miScroll and drops miSelect.
  for (const auto& [mode, keep] : kRules) {
    if (added & mode) {
      value &= keep | kKeptBits;
      decided = true;
      break;
    }
  }
  // Layer modes, added or kept, exclude everything else. From miZoom, asking for
  // miZoom|miMoveLayers leaves only miMoveLayers.
  if (!decided && (value & kLayerModes)) value &= kLayerModes | kKeptBits;
  mouseInteract_ = value;
  dirty_ = true;
  Invalidate();
}

void TPixoranView::SetCursor(TCursor c) {
  // The default is the hover cursor MouseMove falls back to; cursorShown_ tracks what is on
  // screen, so a cursor is set only when it changes.
  defaultCursor_ = c;
  SetTempCursor(c);
}

void TPixoranView::SetTempCursor(TCursor c) {
  cursorShown_ = c;
  TWinControl::SetCursor(c);
}

// Grips are numbered as LayerGripAt finds them: four corners clockwise from the top-left (1 to 4),
// then the left, right, top and bottom midpoints (5 to 8). Opposite grips share a cursor; 0, no
// grip, gives 0.
TCursor TPixoranView::GripCursor(int32_t grip) {
  switch (grip) {
    case 1:
    case 3: return 1786;
    case 2:
    case 4: return 1788;
    case 5:
    case 6: return 1789;
    case 7:
    case 8: return 1787;
    default: return 0;
  }
}

// No current layer, or a locked one, has no grips. Each grip's box runs from 4 before to 4 after
// its point, so with Left at 10, x from 6 to 14 hits. Where boxes overlap, as on a tiny layer, the
// lower-numbered grip wins.
int32_t TPixoranView::LayerGripAt(int32_t x, int32_t y) {
  TPXLayer* l = GetLayer(currentLayer_);
  if (!l || l->Locked) return 0;
  const TRect& r = l->ClientRect;
  const int32_t mx = (r.Left + r.Right) / 2, my = (r.Top + r.Bottom) / 2;
  const int32_t xs[8] = {r.Left, r.Right, r.Right, r.Left, r.Left, r.Right, mx, mx};
  const int32_t ys[8] = {r.Top, r.Top, r.Bottom, r.Bottom, my, my, r.Top, r.Bottom};
  for (int k = 0; k < 8; ++k)
    if (x >= xs[k] - kGripLow && x < xs[k] + kGripHigh && y >= ys[k] - kGripLow && y < ys[k] + kGripHigh) return k + 1;
  return 0;
}

// ------------------------------------------------------------ mouse

void TPixoranView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (Visible()) SetFocus();
  // A right press while the left button is held is ignored. Other non-left presses count only in
  // zoom mode, for the right-click zoom out.
  if (button == mbRight && (shift & ssLeft)) return;
  if (button != mbLeft && !(mouseInteract_ & miZoom)) return;
  if (drag_.Down) return;  // one drag at a time
  const TPXMouseInteractItems mi = mouseInteract_;
  pressFilter_ = zoomFilter_;
  // Unless scrolling, a set DelayZoomFilter turns the resampling filter off for the drag; MouseUp
  // restores the saved filter.
  if (!(mi & miScroll) && DelayZoomFilter) zoomFilter_ = rfNone;
  const TPXSelectionBase savedBase = SelectionBase;
  // The selection press works in client coordinates; the caller's base returns after the press is
  // handled.
  SelectionBase = pxsbClientArea;
  x = map_.X.ClampToPicture(x);
  y = map_.Y.ClampToPicture(y);
  // A fresh drag state, so flags from the last drag cannot leak into this one.
  drag_ = TDragState{};
  drag_.Down = true;
  drag_.Button = button;
  drag_.PressX = drag_.LastX = x;
  drag_.PressY = drag_.LastY = y;
  drag_.OriginX = map_.X.Origin;
  drag_.OriginY = map_.Y.Origin;
  if (button == mbLeft) {
    if (mi & kSelectModes) {
      // Priority: polygon, lasso, rectangle, zoom box, circle, and the magic wand when none of
      // those is set.
      TPXMouseInteractItems mode = miSelectMagicWand;
      if (mi & (miSelectPolygon | miSelectLasso)) mode = mi & miSelectPolygon ? miSelectPolygon : miSelectLasso;
      else if (mi & miSelect) mode = miSelect;
      else if (mi & miSelectZoom) mode = miSelectZoom;
      else if (mi & miSelectCircle) mode = miSelectCircle;
      if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
      // The present selection is saved so MouseUp can restore it after zooming to the box drawn.
      if (mode == miSelectZoom) PushSelection();
      // The line-snap flag stands for Alt, which window managers often take.
      const TShiftState s = LineSnap ? (shift | ssAlt) : shift;
      // Only a press the selection accepted makes MouseMove route the drag to SelectionDrag.
      drag_.Selecting = SelectionPress(mode, s, x, y);
      if (drag_.Selecting && OnSelectionChanging) OnSelectionChanging(this);
    } else if (mi & kLayerModes) {
      // A grip takes precedence over moving the layer under the press.
      const int32_t grip = (mi & miResizeLayers) ? LayerGripAt(x, y) : 0;
      if (grip != 0) {
        const TPXLayer& l = *layers_[static_cast<size_t>(currentLayer_)];
        drag_.LayerGrip = grip;
        // The start geometry is kept so ResizeLayerByGrip works from it and the press point, not
        // step by step.
        drag_.LayerPosX = l.PosX;
        drag_.LayerPosY = l.PosY;
        drag_.LayerW = l.GetWidth();
        drag_.LayerH = l.GetHeight();
      } else if (mi & miMoveLayers) {
        const int32_t hit = LayerAt(x, y);
        if (hit >= 0) {
          // A locked layer still becomes current; it just does not move.
          SetCurrentLayer(hit);
          if (!layers_[static_cast<size_t>(hit)]->Locked) {
            drag_.MovingLayer = hit;
            SetTempCursor(kMoveCursor);
          }
        }
      }
    }
    if (mi & miScroll) {
      int32_t mx = 0, my = 0;
      GetMaxViewXY(mx, my);
      // Drag scrolling starts only when the view has somewhere to scroll.
      if (mx > 0 || my > 0) {
        drag_.Scrolling = true;
        SetTempCursor(kScrollCursor);
      }
    }
  }
  SelectionBase = savedBase;
  // A double click closes a polygon in progress.
  if (shift & ssDouble) ClosePolygon(shift);
}

void TPixoranView::MouseMove(TShiftState shift, int x, int y) {
  const TPXMouseInteractItems mi = mouseInteract_;
  if (!drag_.Down) {
    TCursor c = defaultCursor_;
    if (mi & kSelectModes) {
      const int32_t grip = SelectionGripAt(x, y);
      if (OnMouseInResizingGrip) OnMouseInResizingGrip(this, grip);
      if (grip != 0) c = GripCursor(grip);
      SelectionHover(x, y);
    } else if (mi & kLayerModes) {
      const int32_t grip = (mi & miResizeLayers) ? LayerGripAt(x, y) : 0;
      const int32_t hit = (mi & miMoveLayers) ? LayerAt(x, y) : -1;
      if (grip != 0) c = GripCursor(grip);
      else if (hit >= 0 && !layers_[static_cast<size_t>(hit)]->Locked) c = kMoveCursor;
    }
    if (c != cursorShown_) SetTempCursor(c);
  } else if (drag_.Button == mbLeft) {
    if (drag_.Scrolling) {
      // The origin moves against the mouse: dragging 20 pixels left moves the origin 20 to the
      // right of where it was at the press.
      SetViewXY(drag_.OriginX + drag_.PressX - x, drag_.OriginY + drag_.PressY - y);
    } else if (drag_.Selecting) {
      drag_.Shift = shift;
      // Outside the picture the view keeps scrolling on a timer until the
      // origin stops or the mouse comes back.
      if (AutoScroll(x, y)) SetTimer(kAutoScrollTimer, kAutoScrollMs);
      SelectionDrag(shift, x, y);
    } else if (drag_.MovingLayer >= 0 && drag_.MovingLayer < GetLayersCount()) {
      // Differences of converted positions add up to the whole movement.
      TPXLayer& l = *layers_[static_cast<size_t>(drag_.MovingLayer)];
      // The delta comes from the previous position, which is updated at the end of each move; sums
      // are clamped to the int32 range before BoundLayer.
      l.PosX = static_cast<int32_t>(std::clamp<int64_t>(
          int64_t{l.PosX} + map_.ScreenToBitmapX(x) - map_.ScreenToBitmapX(drag_.LastX), INT32_MIN, INT32_MAX));
      l.PosY = static_cast<int32_t>(std::clamp<int64_t>(
          int64_t{l.PosY} + map_.ScreenToBitmapY(y) - map_.ScreenToBitmapY(drag_.LastY), INT32_MIN, INT32_MAX));
      BoundLayer(l);
      drag_.Moved = true;
      Update();
      // Event 1 marks a move (MouseUp sends it again), 2 a resize and 0 a newly bound layer.
      DoLayerNotify(drag_.MovingLayer, 1);
    } else if (drag_.LayerGrip != 0) {
      ResizeLayerByGrip(x, y, (shift & ssShift) != 0);
      if (TPXLayer* l = GetLayer(currentLayer_)) BoundLayer(*l);
      Update();
      DoLayerNotify(currentLayer_, 2);
    }
  }
  if (OnMouseInSel && PointInSelection(x, y)) OnMouseInSel(this);
  // Both the layer move and AutoScrollTick read this last position.
  drag_.LastX = x;
  drag_.LastY = y;
}

void TPixoranView::ResizeLayerByGrip(int32_t x, int32_t y, bool keepAspect) {
  TPXLayer* l = GetLayer(currentLayer_);
  if (!l) return;
  const int32_t mx = map_.ScreenToBitmapX(x), my = map_.ScreenToBitmapY(y);
  const int32_t dx = mx - map_.ScreenToBitmapX(drag_.PressX), dy = my - map_.ScreenToBitmapY(drag_.PressY);
  const int32_t x0 = drag_.LayerPosX, y0 = drag_.LayerPosY, w0 = drag_.LayerW, h0 = drag_.LayerH;
  int32_t grip = drag_.LayerGrip;
  // With the aspect kept, grips 6 and 8 behave like the bottom-right corner: both sides follow the
  // mouse, and the height then comes from the bitmap.
  if (keepAspect && (grip == 3 || grip == 6 || grip == 8)) grip = 3;
  int32_t w = w0, h = h0, px = x0, py = y0;
  // Sizes from 1 to the reach; a side that shrinks from the left or top keeps
  // its far edge, and stops moving once it is one pixel.
  const int64_t reachW = int64_t{kPXLayerReach} * std::max(map_.X.Extent, 1);
  const int64_t reachH = int64_t{kPXLayerReach} * std::max(map_.Y.Extent, 1);
  auto sizeW = [reachW](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 1, reachW)); };
  auto sizeH = [reachH](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 1, reachH)); };
  // Start 50, width 100: dx 30 gives width 70 at 80; dx 150 gives width 1 at 149, so the right
  // edge at 150 stays.
  auto fromLeft = [&] {
    w = sizeW(int64_t{w0} - dx);
    px = x0 + (w0 - w);
  };
  auto fromTop = [&] {
    h = sizeH(int64_t{h0} - dy);
    py = y0 + (h0 - h);
  };
  switch (grip) {
    case 1:
      fromLeft();
      fromTop();
      break;
    case 2:
      w = sizeW(int64_t{w0} + dx);
      fromTop();
      break;
    case 3:
      // The corner follows the mouse's bitmap position: start 50, mouse at 200, width 150.
      w = sizeW(int64_t{mx} - x0);
      h = sizeH(int64_t{my} - y0);
      break;
    case 4:
      fromLeft();
      h = sizeH(int64_t{h0} + dy);
      break;
    case 5: fromLeft(); break;
    case 6: w = sizeW(int64_t{w0} + dx); break;
    case 7: fromTop(); break;
    case 8: h = sizeH(int64_t{h0} + dy); break;
    default: return;
  }
  if (keepAspect && grip == 3) {
    TPXBitmap* b = l->Bitmap();
    // The aspect is that of the bitmap's pixels, not the layer's display size: a 400 by 200 bitmap
    // at width 150 gets height 75.
    if (b->Width() > 0) h = sizeH(static_cast<int64_t>(w) * b->Height() / b->Width());
  }
  l->Width = w;
  l->Height = h;
  l->PosX = px;
  l->PosY = py;
}

// A zero Width or Height is left as it is; other sizes are held to 1 through the reach, and
// positions to within plus or minus the reach.
void TPixoranView::BoundLayer(TPXLayer& layer) {
  const int64_t reachX = int64_t{kPXLayerReach} * std::max(map_.X.Extent, 1);
  const int64_t reachY = int64_t{kPXLayerReach} * std::max(map_.Y.Extent, 1);
  if (layer.Width != 0) layer.Width = static_cast<int32_t>(std::clamp<int64_t>(layer.Width, 1, reachX));
  if (layer.Height != 0) layer.Height = static_cast<int32_t>(std::clamp<int64_t>(layer.Height, 1, reachY));
  layer.PosX = static_cast<int32_t>(std::clamp<int64_t>(layer.PosX, -reachX, reachX));
  layer.PosY = static_cast<int32_t>(std::clamp<int64_t>(layer.PosY, -reachY, reachY));
}

void TPixoranView::AutoScrollTick() {
  // The last position the mouse reported: it moves the view one step a tick.
  if (!drag_.Down || !drag_.Selecting || !AutoScroll(drag_.LastX, drag_.LastY)) {
    KillTimer(kAutoScrollTimer);
    return;
  }
  SelectionDrag(drag_.Shift, drag_.LastX, drag_.LastY);
}

bool TPixoranView::AutoScroll(int32_t x, int32_t y) {
  // The origin moves by the Outside amounts; false when both are zero or SetViewXY left the origin
  // unchanged.
  const int32_t dx = map_.X.Outside(x), dy = map_.Y.Outside(y);
  if (dx == 0 && dy == 0) return false;
  const int32_t ox = map_.X.Origin, oy = map_.Y.Origin;
  SetViewXY(map_.X.Origin + dx, map_.Y.Origin + dy);
  if (map_.X.Origin == ox && map_.Y.Origin == oy) return false;
  // The selection shifts by the origin's actual change, negated, which can differ from dx, dy when
  // SetViewXY limits the origin.
  ShiftSelection(ox - map_.X.Origin, oy - map_.Y.Origin);
  return true;
}

void TPixoranView::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // Only the release of the button that started the drag ends it. The state is cleared before the
  // handlers, which work from the copy d.
  if (!drag_.Down || button != drag_.Button) return;
  const TPXMouseInteractItems mi = mouseInteract_;
  const TDragState d = drag_;
  drag_ = TDragState{};
  KillTimer(kAutoScrollTimer);
  // A wand click beside the picture, on any side, selects nothing.
  const bool onPicture = map_.X.OnPicture(x) && map_.Y.OnPicture(y);
  x = map_.X.ClampToPicture(x);
  y = map_.Y.ClampToPicture(y);
  bool made = false;
  // A click, not a drag: the release lands on the press point after clamping, and the picture is
  // not empty.
  if ((mi & miZoom) && x == d.PressX && y == d.PressY && !IsEmpty()) {
    double z = map_.Zoom();
    if (button == mbLeft) {
      z = ClickZoomIn(map_.Zoom());
      if (OnZoomIn) OnZoomIn(this, z);
    } else if (button == mbRight) {
      z = ClickZoomOut(map_.Zoom());
      if (OnZoomOut) OnZoomOut(this, z);
    }
    if (z != map_.Zoom()) ZoomAt(d.PressX, d.PressY, z);
    if (mi & miScroll) RestoreCursor();
  }
  if (button == mbLeft) {
    if (d.Scrolling) {
      SetViewXY(d.OriginX + d.PressX - x, d.OriginY + d.PressY - y);
      RestoreCursor();
    }
    if (mi & kSelectModes) {
      // The wand acts on a release when no selection drag began.
      if ((mi & miSelectMagicWand) && !d.Selecting) {
        if (!onPicture) return;
        SetOverrideCursor(crHourGlass);
        MagicWandAt(x, y, (shift & ssShift) && ShiftAdd);
        RestoreOverrideCursor();
        RestoreCursor();
        made = true;
      } else {
        made = SelectionRelease(mi, shift, x, y);
        // The view zooms to the box just drawn, then the selection saved at the press comes back.
        if (mi & miSelectZoom) {
          ZoomToSelection();
          PopSelection();
        }
      }
    }
    if (d.MovingLayer >= 0) {
      RestoreCursor();
      DoLayerNotify(d.MovingLayer, 1);
    }
    if (d.LayerGrip != 0) DoLayerNotify(currentLayer_, 2);
  }
  if (made && OnSelectionChange) OnSelectionChange(this);
  // The filter suspended at the press returns, and the view repaints with it.
  if (zoomFilter_ != pressFilter_) {
    zoomFilter_ = pressFilter_;
    dirty_ = true;
    Invalidate();
  }
}

// ------------------------------------------------------------ keys

void TPixoranView::KeyDown(int& key, TShiftState shift) {
  // Only with Shift held and ShiftAdd set, and only from the default view cursor or the plain
  // select cursor.
  if (!(shift & ssShift) || !ShiftAdd) return;
  if (cursorShown_ == kPXDefaultViewCursor) SetTempCursor(kAddCursor);
  else if (cursorShown_ == kPlainSelectCursor) SetTempCursor(kAddSelectCursor);
}

void TPixoranView::KeyUp(int& key, TShiftState shift) {
  // The cursor goes back once Shift is no longer among the keys held.
  if (!(shift & ssShift)) RestoreCursor();
}

// ------------------------------------------------------------ navigator link

void TPixoranView::SetLinkedView(TPixoranView* view) {
  // The old navigator loses the handler and the free notification. The new one is set up to fit,
  // select rectangles in bitmap coordinates, show a copy of this picture and drive this view's
  // scrolling.
  if (view == linked_ || view == this) return;
  if (linked_) {
    linked_->OnSelectionChanging = nullptr;
    linked_->RemoveFreeNotification(this);
  }
  linked_ = view;
  if (!view) return;
  view->FreeNotification(this);
  view->SetAutoFit(true);
  view->SetMouseInteract(miSelect);
  view->SelectionBase = pxsbBitmap;
  view->Assign(this);
  // The handler captures this view; ComponentRemoved clears linked_ when the navigator is freed.
  view->OnSelectionChanging = [this](TObject*) { LinkedSelectionChanging(); };
  AfterLayout();
}

void TPixoranView::LinkedSelectionChanging() {
  TRect box;
  if (!linked_ || !linked_->SelectionBox(box)) return;
  // The box is in the navigator's bitmap coordinates; scaling by this view's map gives the origin
  // that shows that spot.
  SetViewXY(RoundToInt32(map_.ScaleUp(box.Left)), RoundToInt32(map_.ScaleUp(box.Top)));
}

void TPixoranView::AfterLayout() {
  // The flag keeps a call arriving while the navigator is updated from starting a second update.
  if (!linked_ || inLinkUpdate_) return;
  inLinkUpdate_ = true;
  Invalidate();
  // The navigator's fixed box shows the visible part of this view.
  linked_->FixedSelectionWidth = map_.X.ImageSize;
  linked_->FixedSelectionHeight = map_.Y.ImageSize;
  inLinkUpdate_ = false;
}

void TPixoranView::ComponentRemoved(TComponent* component) {
  // The free notification arrives here, so linked_ is never left pointing to a freed navigator.
  if (component == linked_) linked_ = nullptr;
  TPXView::ComponentRemoved(component);
}

}  // namespace pixoran
