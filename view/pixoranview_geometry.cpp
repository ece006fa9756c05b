// The viewer's geometry: construction, layers, zoom, origin, coordinate
// tables, fitting, scroll bars and the wheel.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_draw.h"
#include "core/kopxutils_helpers.h"
#include "io/pixoranio.h"
#include "proc/pixoranproc.h"
#include "view/pixoranview.h"

namespace pixoran {

namespace {
// Window timer of the delayed zoom filter and the marching ants.
constexpr uint32_t kDelayTimer = 1;
// Period in milliseconds passed to SetTimer for kDelayTimer. Each tick that reaches CountDownDelay
// takes one off each delay counter, so a reload of N lasts about N periods.
constexpr uint32_t kDelayTimerMs = 210;
// Posted by the background I/O thread when a load has finished.
constexpr uint32_t kLoadFinishedMessage = 0x1F58;

}  // namespace

// ------------------------------------------------------------ unit state

const TPXViewUnitState& ViewUnitState() {
  // The lambda runs once, on the first call, and caches the screen metrics read at that moment.
  // Later changes to colour depth or DPI are not seen by callers.
  static const TPXViewUnitState state = [] {
    TPXViewUnitState s;
    s.ColorDepth = ScreenColorDepth();
    s.ScreenDpiX = ScreenDpiX();
    s.ScreenDpiY = ScreenDpiY();
    s.CXEdge = ViewEdgeX();
    s.CYEdge = ViewEdgeY();
    // One thickness serves both bars: the vertical bar's width and the horizontal bar's height.
    s.CXVScroll = s.CYHScroll = ScrollBarThickness();
    return s;
  }();
  return state;
}

void LoadViewCursors() {
  // The lambda runs once per process, so the cursors are registered by the first view built and
  // later calls do nothing.
  static const bool loaded = [] {
    // 1778.. in order; 1785 (the eighth) is the default.
    static constexpr TCursorShape kShapes[kPXViewCursorCount] = {
        cshCross,      cshPointingHand, cshOpenHand,     cshClosedHand, cshIBeam,    cshUpArrow,    cshWait,
        cshArrow,      cshSizeFDiag,    cshSizeVer,      cshSizeBDiag,  cshSizeHor,  cshSizeAll,    cshDragCopy,
        cshClosedHand, cshCross,        cshDragCopy,     cshDragMove,   cshDragLink, cshForbidden,  cshBusy,
        cshCross,      cshCross,        cshCross,        cshCross,      cshOpenHand, cshClosedHand, cshSizeAll,
        cshWhatsThis,  cshArrow,        cshPointingHand, cshCross,      cshCross};
    // Entry i becomes cursor id kPXFirstViewCursor + i, so the order of kShapes fixes which id
    // shows which shape.
    for (int32_t i = 0; i < kPXViewCursorCount; ++i) SetScreenCursor(kPXFirstViewCursor + i, kShapes[i]);
    return true;
  }();
  (void)loaded;
}

// ------------------------------------------------------------ layer

TPXLayer::TPXLayer(TPXBitmap* bitmap, bool useBitmap) {
  // With useBitmap set, the given bitmap itself becomes the layer's and the layer owns it, so the
  // caller must not delete it afterwards.
  if (useBitmap && bitmap) {
    SetBitmap(bitmap, true);
    return;
  }
  // Otherwise the layer gets a new bitmap with the source's size, pixel format, threshold and
  // TBitmap location, but not its pixels. A null or empty source leaves it unallocated.
  auto own = std::make_unique<TPXBitmap>();
  if (bitmap && bitmap->Width() > 0 && bitmap->Height() > 0) {
    own->MemoryThreshold = bitmap->MemoryThreshold;
    own->Allocate(bitmap->Width(), bitmap->Height(), bitmap->PixelFormat());
    if (bitmap->Location() == pxTBitmap) own->SetLocation(pxTBitmap);
  }
  SetBitmap(own.release(), true);
}

// owned_ deletes the bitmap only when the layer owns it; a borrowed one survives the layer.
TPXLayer::~TPXLayer() = default;

void TPXLayer::SetBitmap(TPXBitmap* bitmap, bool owns) {
  // bitmap_ is always the bitmap in use; owned_ holds it only when the layer must delete it.
  bitmap_ = bitmap;
  // The layer's own bitmap handed back stays its own.
  if (bitmap && bitmap == owned_.get()) return;
  // Resetting deletes any previously owned bitmap. With owns false the new one is borrowed and
  // owned_ ends up empty.
  owned_.reset(owns ? bitmap : nullptr);
}

// A nonzero Width overrides the bitmap's own width. With neither a Width nor a bitmap the result
// is 0.
int32_t TPXLayer::GetWidth() const { return Width != 0 ? Width : (bitmap_ ? bitmap_->Width() : 0); }
int32_t TPXLayer::GetHeight() const { return Height != 0 ? Height : (bitmap_ ? bitmap_->Height() : 0); }

// ------------------------------------------------------------ construction

TPixoranView::TPixoranView(TComponent* owner, TWinControl* parent) : TPXView(owner, parent) {
  // Both are run-once statics. They come first so cursors and screen metrics exist before any
  // layout reads them.
  LoadViewCursors();
  (void)ViewUnitState();
  // EndLayout below releases this lock. Layout returns at once while layoutLock_ is above zero, so
  // the setters in between lay nothing out before the mask and layers exist.
  BeginLayout();
  auto image = std::make_unique<TPXBitmap>();
  // The starting picture is 1x1 in the background colour. IsEmpty counts it as empty.
  image->Allocate(1, 1, pxBGR24);
  image->SetLocation(pxTBitmap);
  image->Fill(BackgroundFill(*image));
  layers_.push_back(std::make_unique<TPXLayer>(image.release(), true));
  layers_[0]->Frame = false;
  layers_[0]->Locked = true;
  // image_ is a raw pointer to layer 0's bitmap, which that layer owns.
  image_ = layers_[0]->Bitmap();
  mask_ = std::make_unique<TPXMask>();
  transition_ = std::make_unique<TPXTransitionEffects>(this);
  // Depth 1 here; Layout reallocates the mask with maskDepth_ whenever the image size changes.
  mask_->Allocate(image_->Width(), image_->Height(), 1);
  SetDpi(300, 300);
  TWinControl::SetCursor(defaultCursor_);
  SetBounds(Left(), Top(), 105, 105);
  EndLayout();
}

TPixoranView::~TPixoranView() {
  // Subscribers let go of the image while it still exists.
  CallDestroyingEvents();
  // The timer stops before any member goes, so no tick reaches a view being torn down.
  KillTimer(kDelayTimer);
  SetLinkedView(nullptr);
  proc_.reset();
  io_.reset();
  // Cleared last: the layers own image_, which the earlier steps may still reach.
  layers_.clear();
}

// ------------------------------------------------------------ image and layers

TBitmap* TPixoranView::GetTBitmap() { return image_->Location() == pxTBitmap ? image_->VclBitmap() : nullptr; }

TPXBitmap* TPixoranView::GetAlphaChannel() {
  TPXBitmap* a = image_->GetAlphaChannel();
  // The view is laid out again with whatever channel image_ now reports.
  Update();
  return a;
}

bool TPixoranView::HasAlphaChannel() { return image_->HasAlphaChannel(); }

void TPixoranView::RemoveAlphaChannel(bool merge) {
  // Without a channel nothing happens, whatever merge says.
  if (!image_->HasAlphaChannel()) return;
  if (merge) {
    // Blend the image over the background by its alpha first.
    TPXBitmap flat;
    flat.MemoryThreshold = image_->MemoryThreshold;
    // If the flat copy cannot be allocated, the blend is skipped and the channel is still dropped
    // below.
    if (flat.Allocate(image_->Width(), image_->Height(), pxBGR24)) {
      flat.Fill(BackgroundFill(flat));
      TPXRenderOptions o;
      o.UseAlpha = true;
      const TPXRenderRect r{0, 0, image_->Width(), image_->Height(), 0, 0, image_->Width(), image_->Height()};
      RenderToBitmap(*image_, flat, r, o);
      // flat is BGR24, so image_ is brought to that format before its pixels are copied from flat.
      if (image_->PixelFormat() != pxBGR24) image_->ConvertPixelFormat(pxBGR24);
      image_->RemoveAlphaChannel();
      image_->CopyPixelsFrom(flat);
    }
  }
  image_->RemoveAlphaChannel();
  Update();
}

void TPixoranView::SetLegacyBitmap(bool value) {
  // An unchanged value returns before the release events, so the rows are not moved for nothing.
  if (value == legacyBitmap_) return;
  legacyBitmap_ = value;
  // The rows move: a worker writing into them finishes first.
  CallBitmapReleaseEvents(image_, false);
  // pxTBitmap keeps the pixels in a TBitmap, which GetTBitmap then returns. pxInMemory makes
  // GetTBitmap return null.
  image_->SetLocation(value ? pxTBitmap : pxInMemory);
  CallBitmapChangeEvents();
  Update();
}

void TPixoranView::SetEnableAlphaChannel(bool value) {
  enableAlpha_ = value;
  Update();
}

// Both sides must be below 2: a 1x1 image is empty, a 1x5 one is not.
bool TPixoranView::IsEmpty() { return image_->Width() < 2 && image_->Height() < 2; }

TPXLayer* TPixoranView::GetLayer(int32_t index) const {
  // An index out of range gives null rather than an error.
  return index >= 0 && index < GetLayersCount() ? layers_[static_cast<size_t>(index)].get() : nullptr;
}

// Only the pointer changes: no layout and no events. The bitmap must outlive its use here.
void TPixoranView::SetImage(TPXBitmap* image) { image_ = image; }

// FillValue receives b itself, so the fill number is worked out for that bitmap. One colour may
// give different values for different bitmaps.
double TPixoranView::BackgroundFill(TPXBitmap& b) { return FillValue(b, ColorToRGB(Background())); }

void TPixoranView::SyncLayers() {
  // The image is the current layer's bitmap itself: nothing to store back.
  TPXLayer& first = *layers_[0];
  // The map's extent starts at the first layer's size, honouring its Width and Height overrides.
  // Unless same-size layers apply, it stays there.
  map_.X.Extent = first.GetWidth();
  map_.Y.Extent = first.GetHeight();
  if (!layersSameSize_ || layers_.size() < 2) return;
  for (const auto& l : layers_) {
    // The extent grows to the largest bitmap over all layers: 640x480 and 800x300 give 800x480.
    map_.X.Extent = std::max(map_.X.Extent, l->Bitmap()->Width());
    map_.Y.Extent = std::max(map_.Y.Extent, l->Bitmap()->Height());
  }
  for (const auto& l : layers_) {
    TPXBitmap* b = l->Bitmap();
    if (b->Width() == map_.X.Extent && b->Height() == map_.Y.Extent) continue;
    try {
      const int32_t w = b->Width(), h = b->Height();
      const double fill = BackgroundFill(*b);
      // The whole-number fill is the truncated background value. Resize cannot carry a fraction,
      // hence the float pass below.
      b->Resize(map_.X.Extent, map_.Y.Extent, TruncToInt32(fill), 0, 0, 0);
      if (b->PixelFormat() == px32f) {
        // Resize takes whole numbers; a float fill goes over the new area.
        b->FillRect(w, 0, map_.X.Extent - 1, map_.Y.Extent - 1, fill);
        b->FillRect(0, h, w - 1, map_.Y.Extent - 1, fill);
      }
    } catch (const EPXBitmapError&) {
      // No room to enlarge it: it is drawn at its own size.
    }
  }
}

void TPixoranView::SetLayersSameSize(bool value) {
  // Only switching the flag off takes effect; switching it on is ignored here.
  if (layersSameSize_ && !value) layersSameSize_ = false;
}

void TPixoranView::SetShowAllLayerFrames(bool value) {
  showAllFrames_ = value;
  Update();
}

void TPixoranView::FillWithBackground() {
  // Every pixel becomes the background and the alpha channel goes too, so nothing shows through.
  image_->Fill(BackgroundFill(*image_));
  image_->RemoveAlphaChannel();
  Update();
}

void TPixoranView::SetBackground(TColor color) {
  TPXView::SetBackground(color);
  // Layout runs before ImageChange, so a linked view copies this view after the new background is
  // in place.
  Update();
  ImageChange();
}

TPixoranIO* TPixoranView::GetIO() {
  // Created on first use with the current progress handler. SetOnProgress keeps it in step
  // afterwards.
  if (!io_) {
    io_ = std::make_unique<TPixoranIO>(this);
    io_->OnProgress = onProgress_;
    io_->SetAttachedPixoran(this);
  }
  return io_.get();
}

void TPixoranView::SetOnProgress(TPXProgressEvent handler) {
  onProgress_ = std::move(handler);
  // Only helpers that already exist are updated; an io_ made later takes onProgress_ in GetIO.
  if (io_) io_->OnProgress = onProgress_;
  if (proc_) proc_->OnProgress = onProgress_;
}

// ------------------------------------------------------------ zoom and origin

void TPixoranView::ReloadDelayCounters() {
  // delay1_ reloads only when a filter would apply: delaying enabled, a zoom filter set and zoom
  // not 100%. delay2_ always reloads.
  if (DelayZoomFilter && zoomFilter_ != rfNone && map_.Zoom() != 100.0) delay1_ = delayReload1_;
  delay2_ = delayReload2_;
  // Only delay1_ starts the timer. delay2_ alone runs down only if the timer is already running.
  if (delay1_ > 0) StartViewTimer();
}

void TPixoranView::StartViewTimer() {
  // timerRunning_ takes SetTimer's result, so a start that failed is tried again on the next call.
  if (!timerRunning_) timerRunning_ = SetTimer(kDelayTimer, kDelayTimerMs);
}

// The one timer serves the marching ants and the delayed filter: it runs
// while either needs it.
void TPixoranView::UpdateAntsTimer() {
  if (AntsAnimated()) {
    StartViewTimer();
  } else if (timerRunning_ && delay1_ == 0 && delay2_ == 0) {
    KillTimer(kDelayTimer);
    timerRunning_ = false;
  }
}

void TPixoranView::CountDownDelay() {
  // Pre-decrement: the repaint comes on the tick that takes delay1_ from 1 to 0, so a reload of 3
  // repaints on the third tick.
  if (delay1_ > 0 && --delay1_ == 0) {
    // Movement has stopped: the filtered picture follows.
    dirty_ = true;
    Invalidate();
  }
  // delay2_ only runs down; while above zero it keeps the timer alive.
  if (delay2_ > 0) --delay2_;
}

void TPixoranView::Timer(uint32_t id) {
  if (id == kAutoScrollTimer) {
    AutoScrollTick();
    return;
  }
  if (id != kDelayTimer) return;
  // The repaint the ants ask for counts the delay down; without one the
  // tick does.
  if (!AntsTick()) CountDownDelay();
  // Same stop rule as UpdateAntsTimer, checked after this tick's countdown.
  if (delay1_ == 0 && delay2_ == 0 && !AntsAnimated()) {
    KillTimer(kDelayTimer);
    timerRunning_ = false;
  }
}

void TPixoranView::SetZoom(double value) {
  // Rejected with no events: non-positive values, the current zoom, or a zoom the map says does
  // not fit the client.
  if (value <= 0.0 || value == map_.Zoom() || !map_.Fits(value, ViewClientWidth(), ViewClientHeight())) return;
  // Counters reload before the zoom changes, so the 100% test uses the old zoom. Going from 100%
  // to 200% with a filter therefore leaves delay1_ as it was.
  ReloadDelayCounters();
  // UnlockUpdateNoPaint below releases this lock without the Update that UnlockUpdate would run;
  // Invalidate then asks for the repaint.
  LockUpdate();
  ZoomKeepCentre(value);
  Update();
  Update();
  ComputeVisibleRect();
  RebuildCoordTables();
  UnlockUpdateNoPaint();
  Invalidate();
  // 1 reports a zoom change to OnViewChange; SetViewXY reports 0 for an origin change.
  DoViewChange(1);
}

void TPixoranView::ZoomKeepCentre(double z) {
  map_.ZoomKeepingCentre(z, ViewClientWidth(), ViewClientHeight(), Width(), Height());
}

void TPixoranView::ZoomAt(int32_t x, int32_t y, double z) {
  LockUpdate();
  // The image point under the cursor is read at the old scale, before zooming.
  const int32_t ix = ScreenToBitmapX(x), iy = ScreenToBitmapY(y);
  SetZoom(z);
  // That point, scaled at the new zoom, is put at the client centre, not kept under the cursor.
  // This also runs when SetZoom rejected the value.
  SetViewXY(TruncToInt32(map_.ScaleUp(ix) - ClientWidth() / 2), TruncToInt32(map_.ScaleUp(iy) - ClientHeight() / 2));
  // UnlockUpdate runs a full Update once the lock count reaches zero.
  UnlockUpdate();
  ComputeVisibleRect();
  RebuildCoordTables();
  DoViewChange(1);
}

void TPixoranView::SetViewXY(int32_t x, int32_t y) {
  // A request equal to the current origin returns before the limits are computed.
  if (x == map_.X.Origin && y == map_.Y.Origin) return;
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  // Origins are clamped to 0..max. A negative maximum, from an image smaller than the client, pins
  // them at 0: mx = -20 gives x = 0.
  x = std::clamp(x, 0, std::max(mx, 0));
  y = std::clamp(y, 0, std::max(my, 0));
  // After clamping the request can match the origin again, for example when scrolling past the
  // end, and then nothing fires.
  if (x == map_.X.Origin && y == map_.Y.Origin) return;
  const bool movedX = x != map_.X.Origin, movedY = y != map_.Y.Origin;
  map_.X.Origin = x;
  map_.Y.Origin = y;
  ReloadDelayCounters();
  dirty_ = true;
  ComputeVisibleRect();
  RebuildCoordTables();
  Invalidate();
  DoViewChange(0);
  // A view not laid out with a parent has no scroll factor yet.
  if (movedX && factorX_ > 0.0 && (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth))
    ScrollBarSetPos(this, sbHorizontal, TruncToInt32(map_.X.Origin / factorX_), true, flatScrollBars_);
  if (movedY && factorY_ > 0.0 && (scrollBars_ == ssVertical || scrollBars_ == ssBoth))
    ScrollBarSetPos(this, sbVertical, TruncToInt32(map_.Y.Origin / factorY_), true, flatScrollBars_);
}

void TPixoranView::GetMaxViewXY(int32_t& mx, int32_t& my) {
  map_.MaxOrigin(ViewClientWidth(), ViewClientHeight(), Width(), Height(), mx, my);
}

void TPixoranView::SetCenter(bool value) {
  if (value == center_) return;
  center_ = value;
  Update();
}

void TPixoranView::SetZoomFilter(TResampleFilter value) {
  // pressFilter_ takes the value even when zoomFilter_ is unchanged and the method returns.
  pressFilter_ = value;
  if (value == zoomFilter_) return;
  zoomFilter_ = value;
  Update();
}

void TPixoranView::EndLayout() {
  // The count never drops below zero, and Update runs whenever it is zero, including for an
  // unmatched call.
  if (layoutLock_ > 0) --layoutLock_;
  if (layoutLock_ == 0) Update();
}

// Without a parent window the client counts as 50x50, so the map still has a size to work with.
int32_t TPixoranView::ViewClientWidth() { return HasParentWindow() ? ClientWidth() : 50; }
int32_t TPixoranView::ViewClientHeight() { return HasParentWindow() ? ClientHeight() : 50; }

// A top-level widget is a window of its own; a child has its parent's.
bool TPixoranView::HasParentWindow() { return Widget() != nullptr; }

void TPixoranView::UnlockUpdate() {
  if (updateLock_ > 0) --updateLock_;
  if (updateLock_ == 0) Update();
}

void TPixoranView::UnlockUpdateNoPaint() {
  if (updateLock_ > 0) --updateLock_;
}

void TPixoranView::ImageChange() {
  // A navigator shows the new image (once, should two views be linked both ways).
  if (linked_ && !inLinkUpdate_) {
    inLinkUpdate_ = true;
    linked_->Assign(this);
    inLinkUpdate_ = false;
  }
  if (OnImageChange) OnImageChange(this);
}

void TPixoranView::DoViewChange(int32_t change) {
  if (OnViewChange) OnViewChange(this, change);
  // A linked view is only repainted on view changes, not laid out again.
  if (linked_) linked_->Invalidate();
}

void TPixoranView::Resize() {
  // Qt repeats the resize of a hidden widget when it is first painted.
  if (Width() == sizeW_ && Height() == sizeH_) return;
  // The new size is recorded so the repeated resize of the same size returns early.
  sizeW_ = Width();
  sizeH_ = Height();
  StopTransition();
  Update();
}

void TPixoranView::HandleMessage(TMessage& message) {
  switch (message.Msg) {
    // A finished load relays out for the new image size.
    case kLoadFinishedMessage: Update(); return;
    case kPXNewFrameMessage:
    case kPXPlayerEventMessage:
      // The object only when its handle is still registered.
      if (TObject* o = MessageObject(message.LParam)) {
        // One handler is picked by message kind, under the same registered-handle check.
        const TPXObjectEvent& e = message.Msg == kPXNewFrameMessage ? OnDShowNewFrame : OnDShowEvent;
        if (e) e(this, o);
      }
      return;
    case cmWantSpecialKey: {
      bool handled = false;
      if (OnSpecialKey) OnSpecialKey(this, static_cast<int32_t>(message.WParam), handled);
      // The paging and arrow keys are the viewer's, not focus navigation's.
      if (!handled && message.WParam >= vkPrior && message.WParam <= vkDown) message.Result = 1;
      return;
    }
    default: break;
  }
  // Every other message goes to the base view.
  TPXView::HandleMessage(message);
}

// ------------------------------------------------------------ layout

void TPixoranView::Update() {
  // Any running transition stops before each layout.
  StopTransition();
  Layout(0);
}

void TPixoranView::StopTransition() {
  if (transition_) transition_->Stop();
}

void TPixoranView::Layout(int32_t pass) {
  if (layoutLock_ > 0) return;
  SyncLayers();
  if ((autoFit_ || autoStretch_ || autoShrink_) && map_.X.Extent != 0 && map_.Y.Extent != 0) {
    int32_t bx = 0, by = 0;
    GetBorderSize(bx, by, false);
    double z = 100.0;
    // Auto zoom needs at least 2 pixels in one direction; a 1x1 image stays at 100%.
    if (map_.X.Extent >= 2 || map_.Y.Extent >= 2)
      z = GetAutoZoom(map_.X.Extent, map_.Y.Extent, ClientWidth() - 2 * bx, ClientHeight() - 2 * by,
                      autoStretch_ || autoFit_, autoShrink_ || autoFit_);
    // Auto zoom never goes below 1%.
    if (z < 1.0) z = 1.0;
    // If the map says z does not fit, the old zoom stays but the extent and tables are still
    // rebuilt.
    if (map_.Fits(z, ViewClientWidth(), ViewClientHeight())) map_.SetZoom(z);
    ComputeExtent();
    ComputeVisibleRect();
    RebuildCoordTables();
    DoViewChange(1);
    // Both counters are cleared, cancelling any pending delayed redraw.
    delay1_ = delay2_ = 0;
  }
  if (image_->Width() != lastImgW_ || image_->Height() != lastImgH_) {
    lastImgW_ = image_->Width();
    lastImgH_ = image_->Height();
    DropSelection();  // a selection of the old size means nothing now
    // The mask follows the image size with the current maskDepth_.
    mask_->Allocate(lastImgW_, lastImgH_, maskDepth_);
    if (image_->HasAlphaChannel()) {
      TPXBitmap* a = image_->GetAlphaChannel();
      // An alpha channel of the wrong size is replaced, not scaled: it becomes a fully opaque
      // gray8 channel of the new size.
      if (a->Width() != lastImgW_ || a->Height() != lastImgH_) {
        a->Allocate(lastImgW_, lastImgH_, pxGray8);
        a->Fill(255);
      }
    }
  }
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  // An origin past the new maximum, after zooming out or a smaller image, is pulled back and
  // reported as an origin change.
  if (map_.X.Origin > mx || map_.Y.Origin > my) {
    map_.X.Origin = std::min(map_.X.Origin, mx);
    map_.Y.Origin = std::min(map_.Y.Origin, my);
    DoViewChange(0);
  }
  if (HasParentWindow()) {
    // Each call updates the bar's scroll factor and its shown flag; views without a parent window
    // leave both alone.
    LayoutBar(sbHorizontal, mx, cw, map_.X.Origin, factorX_, horzShown_);
    LayoutBar(sbVertical, my, ch, map_.Y.Origin, factorY_, vertShown_);
  }
  // A bar that came or went changed the client: lay out again, at most once
  // per bar, so the layout settles and each page fits the final client.
  if ((ClientWidth() != cw || ClientHeight() != ch) && pass < 2) {
    // pass counts up to 2, so one call lays out at most three times.
    Layout(pass + 1);
    return;
  }
  ComputeExtent();
  ComputeVisibleRect();
  RebuildCoordTables();
  // The whole picture is marked for redrawing, not only the area that changed.
  dirty_ = true;
  if (HasParentWindow()) Invalidate();
  AfterLayout();
}

void TPixoranView::LayoutBar(TScrollBarKind bar, int32_t maximum, int32_t client, int32_t origin, double& factor,
                             bool& shown) {
  // A bar is wanted when the style is both or names this bar.
  const bool wanted = scrollBars_ == ssBoth || scrollBars_ == (bar == sbHorizontal ? ssHorizontal : ssVertical);
  // shown is true when LayoutScrollBar reports the bar shown, or when it is wanted and bars are
  // always visible.
  shown = LayoutScrollBar(bar, wanted, maximum, client, origin, 0, barsAlwaysVisible_, flatScrollBars_, factor) ||
          (wanted && barsAlwaysVisible_);
}

void TPixoranView::ComputeExtent() { map_.ComputeExtent(ViewClientWidth(), ViewClientHeight(), center_); }

void TPixoranView::ComputeVisibleRect() { map_.ComputeVisibleRect(); }

void TPixoranView::RebuildCoordTables() {
  // The first argument tells the map the image is empty when either side is 0.
  map_.RebuildTables(image_->Width() == 0 || image_->Height() == 0, ViewClientWidth(), ViewClientHeight());
}

void TPixoranView::CoordTableLengths(int32_t& pixX, int32_t& colX, int32_t& pixY, int32_t& colY) const {
  pixX = static_cast<int32_t>(map_.X.Tables.PixToCol.size());
  colX = static_cast<int32_t>(map_.X.Tables.ColToPix.size());
  pixY = static_cast<int32_t>(map_.Y.Tables.PixToCol.size());
  colY = static_cast<int32_t>(map_.Y.Tables.ColToPix.size());
}

int64_t TPixoranView::ImageColumnAtClient(int32_t x) { return map_.ColumnAtClient(map_.X, x); }
int64_t TPixoranView::ImageRowAtClient(int32_t y) { return map_.ColumnAtClient(map_.Y, y); }

// ------------------------------------------------------------ coordinates

int32_t TPixoranView::SnapViewX(int32_t o) { return map_.X.Snap(o); }
int32_t TPixoranView::SnapViewY(int32_t o) { return map_.Y.Snap(o); }
int32_t TPixoranView::ScreenToBitmapX(int32_t x) { return map_.ScreenToBitmapX(x); }
int32_t TPixoranView::ScreenToBitmapY(int32_t y) { return map_.ScreenToBitmapY(y); }
int32_t TPixoranView::BitmapToScreenX(int32_t x) { return map_.BitmapToScreenX(x); }
int32_t TPixoranView::BitmapToScreenY(int32_t y) { return map_.BitmapToScreenY(y); }

// ------------------------------------------------------------ fitting

void TPixoranView::GetBorderSize(int32_t& bx, int32_t& by, bool fitting) {
  const TPXViewUnitState& u = ViewUnitState();
  // Cropped styles use fixed borders whatever fitting says. Fitting uses the border the window
  // style would draw. Otherwise the border is measured: Width 120 and ClientWidth 100 give 10.
  if (backgroundStyle_ == pxbsCropped) {
    bx = u.CXEdge;
    by = u.CYEdge;
  } else if (backgroundStyle_ == pxbsCropShadow) {
    bx = by = 5;
  } else if (fitting) {
    if (BorderStyle() == bsNone) {
      bx = by = 0;
    } else if (Ctl3D()) {
      bx = u.CXEdge;
      by = u.CYEdge;
    } else {
      bx = u.CXBorder;
      by = u.CYBorder;
    }
  } else {
    bx = (Width() - ClientWidth()) / 2;
    by = (Height() - ClientHeight()) / 2;
  }
}

double TPixoranView::GetFitZoom() {
  int32_t bx = 0, by = 0;
  GetBorderSize(bx, by, true);
  // The whole widget counts, not the client, so room taken by scroll bars is not subtracted.
  const double w = Width() - 2.0 * bx, h = Height() - 2.0 * by;
  // Nothing to fit into, or nothing to fit.
  if (map_.X.Extent <= 0 || map_.Y.Extent <= 0 || w <= 0.0 || h <= 0.0) return 0.0;
  // The result is a percentage and the tighter side wins: an 800x300 image in a 400x300 box gives
  // min(400/8, 300/3) = 50.
  return std::min(w / (map_.X.Extent / 100.0), h / (map_.Y.Extent / 100.0));
}

void TPixoranView::ZoomToFit() {
  const double z = GetFitZoom();
  // A zero fit leaves zoom and bars as they are.
  if (z <= 0.0) return;
  HideHorzScrollBar();
  HideVertScrollBar();
  SetZoom(z);
}

double TPixoranView::GetAutoZoom(int32_t w, int32_t h, int32_t boxW, int32_t boxH, bool stretch, bool shrink) {
  // Any zero size or box gives 100%.
  if (w == 0 || h == 0 || boxW == 0 || boxH == 0) return 100.0;
  auto decide = [&](int32_t size, int32_t box) {
    // The fit zoom comes from GetFitZoom, based on the map's extent and the whole widget, not on
    // the w, h and box given here.
    const double fit = GetFitZoom();
    if (box < size) return shrink && fit > 0.0 ? fit : 100.0;
    return stretch && fit > 0.0 ? fit : 100.0;
  };
  // The tighter ratio picks the side. For 800x300 in 400x300, 2 > 1 so width decides, and with 400
  // < 800 the shrink flag applies.
  if (static_cast<double>(w) / boxW <= static_cast<double>(h) / boxH) return decide(h, boxH);
  return decide(w, boxW);
}

void TPixoranView::ZoomToSelection() {
  TRect box;
  if (!SelectionBox(box)) return;
  const int32_t w = box.Right - box.Left + 1, h = box.Bottom - box.Top + 1;
  // Boxes starting off the image, or narrower or shorter than 2 pixels, are ignored.
  if (box.Left < 0 || box.Top < 0 || w < 2 || h < 2) return;
  Deselect();
  // The box fills the whole widget with no border. A 50x25 box in 200x200 gives min(200/0.25,
  // 200/0.5) = 400%.
  SetZoom(std::min(Height() / (h / 100.0), Width() / (w / 100.0)));
  // The box centred in the client.
  SetViewXY(TruncToInt32(map_.ScaleUp(box.Left)) - (ClientWidth() - TruncToInt32(map_.ScaleUp(w))) / 2,
            TruncToInt32(map_.ScaleUp(box.Top)) - (ClientHeight() - TruncToInt32(map_.ScaleUp(h))) / 2);
}

void TPixoranView::SetAutoFit(bool v) {
  // Each auto flag lays the view out again at once.
  autoFit_ = v;
  Update();
}
void TPixoranView::SetAutoStretch(bool v) {
  autoStretch_ = v;
  Update();
}
void TPixoranView::SetAutoShrink(bool v) {
  autoShrink_ = v;
  Update();
}

// ------------------------------------------------------------ scroll bars and wheel

void TPixoranView::SetScrollBars(TScrollStyle value) {
  scrollBars_ = value;
  // A bar the new style leaves out is hidden now; Update then lays out only the wanted bars.
  if (value != ssVertical && value != ssBoth) HideVertScrollBar();
  if (value != ssHorizontal && value != ssBoth) HideHorzScrollBar();
  Update();
}

void TPixoranView::SetFlatScrollBars(bool value) {
  flatScrollBars_ = value;
  Update();
}

void TPixoranView::SetScrollBarsAlwaysVisible(bool value) {
  barsAlwaysVisible_ = value;
  Update();
}

void TPixoranView::HideHorzScrollBar() {
  // Already hidden: no call to the platform.
  if (!horzShown_) return;
  horzShown_ = false;
  ScrollBarShow(this, sbHorizontal, false, flatScrollBars_);
}

void TPixoranView::HideVertScrollBar() {
  if (!vertShown_) return;
  vertShown_ = false;
  ScrollBarShow(this, sbVertical, false, flatScrollBars_);
}

void TPixoranView::Scroll(TScrollBarKind bar, TScrollCode code, int32_t pos) {
  const TPXScrollBarParams& p = bar == sbHorizontal ? horzParams_ : vertParams_;
  const double factor = bar == sbHorizontal ? factorX_ : factorY_;
  TScrollAction action = saPosition;
  int32_t value = bar == sbHorizontal ? map_.X.Origin : map_.Y.Origin;
  switch (code) {
    case scLineUp: action = saLineBack; break;
    case scLineDown: action = saLineForward; break;
    case scPageUp: action = saPageBack; break;
    case scPageDown: action = saPageForward; break;
    case scTop: action = saStart; break;
    case scBottom: action = saEnd; break;
    case scThumbTrack:
      // Dragging the thumb only moves the view when Tracking is set; otherwise only the final
      // scThumbPosition does.
      if (!p.Tracking) return;
      [[fallthrough]];
    // Bar units times the factor give origin pixels, the reverse of the division in SetViewXY.
    case scThumbPosition: value = TruncToInt32(pos * factor); break;
    default: break;  // end of scroll: stay at the current origin
  }
  if (bar == sbHorizontal) ScrollHorz(action, value);
  else ScrollVert(action, value);
}

namespace {
// Zoom factor truncated, at least 1: 2.7 gives 2 and 0.5 gives 1.
int32_t ZoomStep(double zoomFactor) { return std::max(TruncToInt32(zoomFactor), 1); }
}  // namespace

void TPixoranView::ScrollHorz(TScrollAction action, int32_t value) {
  int32_t mx = 0, my = 0;
  const int64_t step =
      static_cast<int64_t>(ZoomStep(map_.Factor())) * (horzParams_.LineStep == -1 ? 1 : horzParams_.LineStep);
  const int64_t page =
      horzParams_.PageStep == -1 ? ClientWidth() : static_cast<int64_t>(ZoomStep(map_.Factor())) * horzParams_.PageStep;
  // The sums are done in 64 bits and clamped into int32 range, so origin plus page cannot
  // overflow.
  auto clampInt = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  switch (action) {
    case saPosition: SetViewX(value); break;
    case saEnd:
      GetMaxViewXY(mx, my);
      SetViewX(mx);
      break;
    case saStart: SetViewX(0); break;
    case saLineBack: SetViewX(clampInt(map_.X.Origin - step)); break;
    case saLineForward: SetViewX(clampInt(map_.X.Origin + step)); break;
    case saPageBack: SetViewX(clampInt(map_.X.Origin - page)); break;
    case saPageForward: SetViewX(clampInt(map_.X.Origin + page)); break;
  }
}

void TPixoranView::ScrollVert(TScrollAction action, int32_t value) {
  int32_t mx = 0, my = 0;
  const int64_t step =
      static_cast<int64_t>(ZoomStep(map_.Factor())) * (vertParams_.LineStep == -1 ? 1 : vertParams_.LineStep);
  // As for the horizontal bar, with the client height as the default page.
  const int64_t page = vertParams_.PageStep == -1
                           ? ClientHeight()
                           : static_cast<int64_t>(ZoomStep(map_.Factor())) * vertParams_.PageStep;
  auto clampInt = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  switch (action) {
    case saPosition: SetViewY(value); break;
    case saEnd:
      GetMaxViewXY(mx, my);
      SetViewY(my);
      break;
    case saStart: SetViewY(0); break;
    case saLineBack: SetViewY(clampInt(map_.Y.Origin - step)); break;
    case saLineForward: SetViewY(clampInt(map_.Y.Origin + step)); break;
    case saPageBack: SetViewY(clampInt(map_.Y.Origin - page)); break;
    case saPageForward: SetViewY(clampInt(map_.Y.Origin + page)); break;
  }
}

bool TPixoranView::MouseWheel(TShiftState shift, int wheelDelta, int x, int y) {
  // The wheel always counts as handled, even when the action is none.
  ApplyMouseWheel(wheelDelta, x, y, (shift & ssCtrl) != 0);
  return true;
}

void TPixoranView::ApplyMouseWheel(int32_t delta, int32_t x, int32_t y, bool ctrl) {
  const TPXMouseWheelParams& p = wheelParams_;
  // The wheel does nothing while autoFit_ is set.
  if (p.Action == mwaNone || autoFit_) return;
  // Wheel up, a positive delta, moves back or zooms out unless inverted.
  int32_t e = delta > 0 ? -1 : 1;
  if (p.InvertDirection) e = -e;
  if (p.Action == mwaScroll) {
    int32_t mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    // Ctrl, or a picture that only scrolls sideways, turns the wheel horizontal.
    const bool horizontal = ctrl || (mx > 0 && my == 0);
    const int32_t client = horizontal ? ClientWidth() : ClientHeight();
    // Percent: a share of the client, at least 1 pixel, so 10% of 480 gives 48. Otherwise Amount
    // zoom steps.
    const int64_t step = p.AmountKind == mwkPercent
                             ? std::max<int64_t>(RoundHalfEven(client * static_cast<double>(p.Amount) / 100.0), 1)
                             : static_cast<int64_t>(p.Amount) * ZoomStep(map_.Factor());
    const int64_t origin = (horizontal ? map_.X.Origin : map_.Y.Origin) + e * step;
    const auto o = static_cast<int32_t>(std::clamp<int64_t>(origin, INT32_MIN, INT32_MAX));
    if (horizontal) SetViewX(o);
    else SetViewY(o);
    return;
  }
  // Absolute adds Amount percentage points. Otherwise the change is Amount percent of the current
  // zoom, at least 1: Amount 10 at 150% gives 165 or 135.
  double z =
      p.AmountKind == mwkAbsolute
          ? map_.Zoom() + e * static_cast<double>(p.Amount)
          : map_.Zoom() + e * static_cast<double>(std::max<int64_t>(RoundHalfEven(p.Amount * map_.Zoom() / 100.0), 1));
  // The zoom events fire before SetZoom, which may still reject the value.
  if (z > map_.Zoom() && OnZoomIn) OnZoomIn(this, z);
  if (z < map_.Zoom() && OnZoomOut) OnZoomOut(this, z);
  if (p.ZoomAtMousePosition) ZoomAt(x, y, z);
  else SetZoom(z);
}

}  // namespace pixoran
