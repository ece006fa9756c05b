// The vector layer's object model: the object array and drawing order, the
// selection list, the shared-bitmap table, the template, hit testing,
// copies between viewers and the change notifications.
#include "view/pxvect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_helpers.h"
#include "core/pxdib.h"

namespace pixoran {

namespace {
// Full turn in radians, used to step around an ellipse.
constexpr double kTwoPi = 6.283185307179586;
}

const char* MeasureUnitAbbreviation(TPXUnits unit) {
  static const char* const kNames[] = {"pixels", "inches", "km", "mt", "cm", "mm", "microns", "nanometers"};
  // Values of 8 or more give an empty string, so the index never runs past the eight names.
  return unit < 8 ? kNames[unit] : "";
}

int32_t Utf8Length(const std::string& utf8) {
  // Counts every byte that is not a continuation byte (10xxxxxx): "aé" is three bytes (0x61 0xC3
  // 0xA9) and gives 2, and a malformed sequence counts once per lead byte.
  int32_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::vector<std::string> Utf8Chars(const std::string& utf8) {
  std::vector<std::string> out;
  // Each piece is a lead byte plus the continuation bytes after it, capped at four bytes, so a run
  // of extra continuation bytes starts a new piece instead of growing one piece without limit;
  // "aé" splits into "a" and the two-byte "é".
  for (size_t i = 0; i < utf8.size();) {
    size_t j = i + 1;
    while (j < utf8.size() && (static_cast<unsigned char>(utf8[j]) & 0xC0) == 0x80 && j - i < 4) ++j;
    out.push_back(utf8.substr(i, j - i));
    i = j;
  }
  return out;
}

// ------------------------------------------------------------ life

TPixoranVect::TPixoranVect(TComponent* owner, TWinControl* parent) : TPixoranView(owner, parent) {
  // The template's pen starts in the canvas font colour, and its picture starts as the 64 by 64
  // icon.
  template_.PenColor = Canvas().Font.Color;
  SetObjBitmapIcon(kPXVTemplate, 0, 64, 64);
  TFont f = Canvas().Font;
  f.Name = "Arial";
  SetObjFont(kPXVTemplate, f);
  // Units per pixel are computed once here so measuring works before any setter recomputes them.
  ComputeUnitPerPixel(unitX_, unitY_, mUnit_);
}

TPixoranVect::~TPixoranVect() {
  destroying_ = true;
  // Text editing ends before any object data is freed, and the template, which is outside
  // objects_, is freed on its own last.
  EndTextEdit();
  RemoveAllObjects();
  FreeObjData(template_);
}

// ------------------------------------------------------------ objects

int32_t TPixoranVect::Resolve(int32_t handle) const {
  // kPXVLast becomes the last index, which is -1 when there are no objects; every other handle
  // passes through unchanged.
  return handle == kPXVLast ? static_cast<int32_t>(objects_.size()) - 1 : handle;
}

TPXVObject* TPixoranVect::GetObject(int32_t handle) {
  if (handle == kPXVTemplate) return &template_;
  handle = Resolve(handle);
  // The returned pointer points into objects_ and is invalidated when that vector reallocates.
  if (handle < 0 || handle >= static_cast<int32_t>(objects_.size())) return nullptr;
  return &objects_[static_cast<size_t>(handle)];
}

int32_t TPixoranVect::AddObject(const TPXVObject& source) {
  // A copy first: the source may be an element of the array about to grow.
  TPXVObject o = source;
  const int32_t sourceBitmap = source.BitmapIdx;
  // Grow in steps, so adding one by one does not reallocate each time.
  if (order_.size() % 512 == 0) order_.reserve(order_.size() + 522);
  if (objects_.size() % 512 == 0) objects_.reserve(objects_.size() + 522);
  const int32_t handle = static_cast<int32_t>(objects_.size());
  // The copy holds no bitmap reference and no drawn points of its own until they are set for it.
  o.BitmapIdx = -1;
  o.DrawnPoints.clear();
  switch (o.Kind) {
    case pxokText:
    case pxokLineLabel: break;  // text, font and path travel with the copy
    case pxokMemo:
      o.Path.clear();
      // The formats travel with the indexes; indexes beyond the text's
      // length are not the memo's.
      if (o.CharFormats.empty()) o.FormatList.reset();
      else o.CharFormats.resize(static_cast<size_t>(Utf8Length(o.Text)), 0);
      break;
    case pxokRuler:
      o.Text.clear();
      o.Path.clear();
      o.CharFormats.clear();
      o.FormatList.reset();
      break;
    default:
      o.Text.clear();
      o.Font.reset();
      o.Path.clear();
      o.CharFormats.clear();
      o.FormatList.reset();
      break;
  }
  if (o.Kind != pxokMemo) {
    o.CharFormats.clear();
    o.FormatList.reset();
  }
  // Area kinds get ordered corners (X1 <= X2, Y1 <= Y2). Line-like kinds keep their direction,
  // because their two points are the ends.
  if (o.Kind != pxokLine && o.Kind != pxokRuler && o.Kind != pxokPolyline && o.Kind != pxokLineLabel) {
    if (o.X1 > o.X2) std::swap(o.X1, o.X2);
    if (o.Y1 > o.Y2) std::swap(o.Y1, o.Y2);
  }
  // Only polylines keep their points and point bounds.
  if (o.Kind != pxokPolyline) {
    o.Points.clear();
    o.PointBounds = TRect{};
    o.Closed = false;
  }
  const bool bitmap = o.Kind == pxokBitmap;
  objects_.push_back(std::move(o));
  order_.push_back(handle);
  // With shareBitmaps_ this adds a reference to the source's entry in this viewer's table; without
  // it, it adds a fresh copy.
  if (bitmap) SetObjBitmapIdx(handle, sourceBitmap);
  return handle;
}

void TPixoranVect::FreeObjData(TPXVObject& o) {
  // An index of -1 or one out of range is ignored by ReleaseBitmapEntry, so freeing an object
  // without a bitmap is harmless.
  ReleaseBitmapEntry(o.BitmapIdx);
  o.BitmapIdx = -1;
  o.Name.clear();
  o.Font.reset();
  o.Text.clear();
  o.CharFormats.clear();
  o.FormatList.reset();
  o.Path.clear();
  o.Points.clear();
  o.PointBounds = TRect{};
  o.Closed = false;
  o.DrawnPoints.clear();
}

void TPixoranVect::RemoveAllObjects() {
  // Only handles listed in order_ are freed. objects_ keeps its elements, which Clear empties
  // afterwards.
  for (int32_t h : order_)
    if (h >= 0 && h < static_cast<int32_t>(objects_.size())) FreeObjData(objects_[static_cast<size_t>(h)]);
  order_.clear();
  order_.shrink_to_fit();
}

void TPixoranVect::Clear() {
  CancelInteraction();
  // The undo snapshot is taken before anything is removed.
  if (objAutoUndo_) SaveObjUndo();
  RemoveAllObjects();
  selection_.clear();
  objects_.clear();
  objects_.shrink_to_fit();
  // The template's picture survives: taken out of the table before the table
  // goes, then given back through a new entry.
  std::unique_ptr<TPXBitmap> keep;
  const int32_t idx = template_.BitmapIdx;
  // The unique_ptr is moved out, so clearing the table does not destroy the template's bitmap.
  if (idx >= 0 && idx < static_cast<int32_t>(bitmaps_.size()))
    keep = std::move(bitmaps_[static_cast<size_t>(idx)].Bitmap);
  bitmaps_.clear();
  // Set to -1 first so SetObjBitmap has no old entry to release in the empty table. It then finds
  // no match and copies the picture into entry 0 with a count of 1, and keep frees the old bitmap
  // at the end of the scope.
  template_.BitmapIdx = -1;
  if (keep) SetObjBitmap(kPXVTemplate, keep.get());
  DoVectorialChanged();
  Update();
}

// ------------------------------------------------------------ selection

void TPixoranVect::SelectObjectRaw(int32_t handle) {
  handle = Resolve(handle);
  TPXVObject* o = GetObject(handle);
  // Only non-negative handles of objects with kPXVSelectable are appended. There is no duplicate
  // test here, so SelectObjectsInRect checks IsSelObject before calling.
  if (o && handle >= 0 && (o->Flags & kPXVSelectable)) selection_.push_back(handle);
}

void TPixoranVect::SelectObject(int32_t handle) {
  SelectObjectRaw(handle);
  // Unlike SelectObjectRaw, this fires OnSelectObject. It does not repaint.
  if (OnSelectObject) OnSelectObject(this);
}

bool TPixoranVect::IsSelObject(int32_t handle) {
  handle = Resolve(handle);
  return std::find(selection_.begin(), selection_.end(), handle) != selection_.end();
}

void TPixoranVect::UnselectObject(int32_t handle) {
  handle = Resolve(handle);
  auto it = std::find(selection_.begin(), selection_.end(), handle);
  // Only the first matching entry is erased. The event fires even when the handle was not
  // selected.
  if (it != selection_.end()) selection_.erase(it);
  if (OnSelectObject) OnSelectObject(this);
}

void TPixoranVect::ClearSelection() {
  selection_.clear();
  if (OnSelectObject) OnSelectObject(this);
}

void TPixoranVect::UnselectAllObjects() {
  // Fires OnSelectObject through ClearSelection, then repaints.
  ClearSelection();
  Update();
}

void TPixoranVect::SelectObjectsInRect(int32_t handle, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  auto consider = [&](int32_t h) {
    const TPXVObject* o = GetObject(h);
    if (!o) return;
    const int32_t l = std::min(o->X1, o->X2), r = std::max(o->X1, o->X2);
    const int32_t t = std::min(o->Y1, o->Y2), b = std::max(o->Y1, o->Y2);
    // The object must lie wholly inside, edges included. With the rectangle 0,0 to 10,10, a box
    // from 2,2 to 10,5 is taken and one from 2,2 to 11,5 is not. No event fires and nothing
    // repaints.
    if (l >= x1 && r <= x2 && t >= y1 && b <= y2 && !IsSelObject(h)) SelectObjectRaw(h);
  };
  if (handle == kPXVAll) {
    // kPXVAll walks the objects in drawing order. Any other handle tests only that one object.
    for (int32_t h : order_) consider(h);
  } else {
    consider(Resolve(handle));
  }
}

// ------------------------------------------------------------ settings

void TPixoranVect::SetObjFont(int32_t handle, const TPXLogFont& font, TColor color) {
  TPXVObject* o = GetObject(handle);
  if (!o) return;
  o->Font = font;
  // The font colour becomes the object's pen colour. A change to the template does not repaint.
  o->PenColor = color;
  if (handle != kPXVTemplate) Update();
}

void TPixoranVect::SetObjFont(int32_t handle, const TFont& font) {
  SetObjFont(handle, LogFontFromFont(font), font.Color);
}

void TPixoranVect::SetObjMemoBorderStyle(int32_t handle, TPenStyle style) {
  if (TPXVObject* o = GetObject(handle)) o->BorderStyle = style;
  // Repaints even when the handle names no object.
  if (handle != kPXVTemplate) Update();
}

void TPixoranVect::SetObjMemoPlainText(int32_t handle, bool value) {
  if (TPXVObject* o = GetObject(handle)) o->PlainText = value;
  if (handle != kPXVTemplate) Update();
}

int32_t TPixoranVect::GetObjFontStyle(int32_t handle) {
  const TPXVObject* o = GetObject(handle);
  // Returns 0 for a missing object or an object without a font.
  if (!o || !o->Font) return 0;
  TLogFont lf;
  lf.Height = o->Font->Height;
  lf.Weight = o->Font->Weight;
  lf.Italic = o->Font->Italic != 0;
  lf.Underline = o->Font->Underline != 0;
  lf.StrikeOut = o->Font->StrikeOut != 0;
  // The stored font is turned into a TLogFont so LogFontToStyleFlags can derive the style bits.
  lf.FaceName = LogFontFaceName(*o->Font);
  return LogFontToStyleFlags(&lf);
}

void TPixoranVect::AddPolylinePoint(int32_t handle, int32_t x, int32_t y) {
  TPXVObject* o = GetObject(handle);
  if (!o) return;
  // A point equal to the last one is dropped, so repeated mouse positions add nothing.
  if (!o->Points.empty() && o->Points.back().X == x && o->Points.back().Y == y) return;
  o->Points.push_back(TPXPoint{x, y});
  // The box grows from the object's existing corners, not from the points alone. PointBounds is
  // set to the same box, so the scale in PolylineScale stays 1 while points are being added.
  TRect r = Rect(o->X1, o->Y1, o->X2, o->Y2);
  ExtendRect(r, x, y);
  o->X1 = r.Left, o->Y1 = r.Top, o->X2 = r.Right, o->Y2 = r.Bottom;
  o->PointBounds = r;
}

void PolylineScale(const TPXVObject& o, double& sx, double& sy) {
  const TRect& pb = o.PointBounds;
  // The object's box is divided by the points' own bounds. Points spanning 0 to 100 in a box from
  // X1 = 10 to X2 = 60 give sx = 0.5. A zero-width span gives 1 instead of dividing by zero.
  sx = pb.Right != pb.Left ? static_cast<double>(o.X2 - o.X1) / (pb.Right - pb.Left) : 1.0;
  sy = pb.Bottom != pb.Top ? static_cast<double>(o.Y2 - o.Y1) / (pb.Bottom - pb.Top) : 1.0;
}

void TPixoranVect::RefitPolyline(TPXVObject& o) {
  if (o.Points.empty()) return;
  const TRect& pb = o.PointBounds;
  double sx, sy;
  PolylineScale(o, sx, sy);
  // kPXVBig starts each rectangle inverted, so the first ExtendRect sets it.
  TRect mapped{kPXVBig, kPXVBig, -kPXVBig, -kPXVBig}, own{kPXVBig, kPXVBig, -kPXVBig, -kPXVBig};
  for (const TPXPoint& p : o.Points) {
    // Each point is mapped into the current box: with sx = 0.5, X1 = 10 and pb.Left = 0, the point
    // x = 40 lands at 30.
    ExtendRect(mapped, o.X1 + RoundToInt32((p.X - pb.Left) * sx), o.Y1 + RoundToInt32((p.Y - pb.Top) * sy));
    ExtendRect(own, p.X, p.Y);
  }
  // The box shrinks to the mapped points, and PointBounds to the raw points, so later scales start
  // from the fitted shape.
  o.X1 = mapped.Left, o.Y1 = mapped.Top, o.X2 = mapped.Right, o.Y2 = mapped.Bottom;
  o.PointBounds = own;
}

// ------------------------------------------------------------ shared bitmaps

int32_t TPixoranVect::AllocBitmapEntry() {
  for (size_t i = 0; i < bitmaps_.size(); ++i)
    if (!bitmaps_[i].Bitmap) return static_cast<int32_t>(i);
  bitmaps_.emplace_back();
  return static_cast<int32_t>(bitmaps_.size()) - 1;
}

void TPixoranVect::ReleaseBitmapEntry(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(bitmaps_.size())) return;
  TBitmapEntry& e = bitmaps_[static_cast<size_t>(index)];
  // The last reference frees the bitmap and leaves the slot empty for reuse, which keeps the
  // indexes of the other entries stable.
  if (e.RefCount <= 1) {
    e.Bitmap.reset();
    e.RefCount = 0;
  } else {
    --e.RefCount;
  }
}

int32_t TPixoranVect::NewBitmapEntry(TPXBitmap& bitmap) {
  auto copy = std::make_unique<TPXBitmap>();
  // The table always stores its own copy, never the caller's bitmap.
  copy->Assign(&bitmap);
  const int32_t i = AllocBitmapEntry();
  bitmaps_[static_cast<size_t>(i)].Bitmap = std::move(copy);
  bitmaps_[static_cast<size_t>(i)].RefCount = 1;
  return i;
}

int32_t TPixoranVect::BitmapRefCount(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(bitmaps_.size())) return 0;
  return bitmaps_[static_cast<size_t>(index)].RefCount;
}

TPXBitmap* TPixoranVect::GetObjBitmap(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(bitmaps_.size())) return nullptr;
  return bitmaps_[static_cast<size_t>(index)].Bitmap.get();
}

void TPixoranVect::SetObjBitmapIdx(int32_t handle, int32_t index) {
  TPXVObject* o = GetObject(handle);
  if (!o) return;
  const int32_t old = o->BitmapIdx;
  TPXBitmap* b = GetObjBitmap(index);
  // An index with no bitmap detaches the object and drops its old reference.
  if (!b) {
    ReleaseBitmapEntry(old);
    o->BitmapIdx = -1;
    return;
  }
  // The new reference is taken before the old one goes, so setting the
  // entry an object already holds never frees it.
  int32_t taken;
  if (shareBitmaps_) {
    taken = index;
    ++bitmaps_[static_cast<size_t>(index)].RefCount;
  } else {
    // b points at the bitmap itself, not at the table slot, so it stays valid while NewBitmapEntry
    // grows bitmaps_.
    taken = NewBitmapEntry(*b);
  }
  o = GetObject(handle);
  o->BitmapIdx = taken;
  // Example: an object holding entry 2 with a count of 1, set again to 2 while sharing, goes up to
  // 2 and back down to 1.
  ReleaseBitmapEntry(old);
}

void TPixoranVect::SetObjBitmap(int32_t handle, TPXBitmap* bitmap) {
  TPXVObject* o = GetObject(handle);
  if (!o) return;
  const int32_t old = o->BitmapIdx;
  int32_t taken = -1;
  if (bitmap) {
    // Only while sharing is an equal bitmap already in the table reused. Otherwise every call adds
    // a copy.
    const int32_t found = shareBitmaps_ ? FindBitmapInTable(bitmap) : -1;
    if (found >= 0) {
      taken = found;
      ++bitmaps_[static_cast<size_t>(found)].RefCount;
    } else {
      taken = NewBitmapEntry(*bitmap);
    }
  }
  o->BitmapIdx = taken;
  ReleaseBitmapEntry(old);
}

void TPixoranVect::SetObjBitmapIcon(int32_t handle, int32_t icon, int32_t width, int32_t height) {
  // A stop sign: a red disc with a white bar, on black.
  TPXBitmap b;
  if (b.Allocate(std::max(width, 1), std::max(height, 1), pxBGR24)) {
    // For 64 by 64 the centre is 31.5, 31.5 and the radius is 31. The bar covers |dy| < 5.58 and
    // |dx| < 18.6 inside the disc.
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0, r = std::min(width, height) / 2.0 - 1;
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = b.Scanline(y);
      for (int32_t x = 0; x < width; ++x) {
        const double dx = x - cx, dy = y - cy;
        if (dx * dx + dy * dy > r * r) continue;
        const bool bar = std::abs(dy) < r * 0.18 && std::abs(dx) < r * 0.6;
        // The format is BGR24, so bytes go blue, green, red. Disc pixels get 0,0,255 and bar
        // pixels 255,255,255. Pixels outside the disc are not written.
        row[3 * x] = bar ? 255 : 0;
        row[3 * x + 1] = bar ? 255 : 0;
        row[3 * x + 2] = 255;
      }
    }
  }
  SetObjBitmap(handle, &b);
  if (handle != kPXVTemplate) Update();
}

int32_t TPixoranVect::FindBitmapInTable(TPXBitmap* bitmap) {
  if (!bitmap) return -1;
  // Searches from the newest entry down. It matches the same object, or a bitmap with equal
  // content according to BitmapsEqual.
  for (int32_t i = static_cast<int32_t>(bitmaps_.size()) - 1; i >= 0; --i) {
    TPXBitmap* b = bitmaps_[static_cast<size_t>(i)].Bitmap.get();
    if (b && (b == bitmap || BitmapsEqual(*b, *bitmap))) return i;
  }
  return -1;
}

void TPixoranVect::CompactBitmapTable() {
  // map takes old indexes to new ones. For entries [A, empty, B] the table becomes [A, B], index 2
  // becomes 1, and an index pointing at an empty slot becomes -1.
  std::vector<int32_t> map(bitmaps_.size(), -1);
  std::vector<TBitmapEntry> kept;
  for (size_t i = 0; i < bitmaps_.size(); ++i) {
    if (!bitmaps_[i].Bitmap) continue;
    map[i] = static_cast<int32_t>(kept.size());
    kept.push_back(std::move(bitmaps_[i]));
  }
  bitmaps_ = std::move(kept);
  // The template and every element of objects_ are remapped, so no object keeps an index into the
  // old table layout.
  auto remap = [&](TPXVObject& o) {
    if (o.BitmapIdx >= 0 && o.BitmapIdx < static_cast<int32_t>(map.size()))
      o.BitmapIdx = map[static_cast<size_t>(o.BitmapIdx)];
  };
  remap(template_);
  for (TPXVObject& o : objects_) remap(o);
}

// ------------------------------------------------------------ hit testing

int32_t TPixoranVect::FindObjectAt(int32_t x, int32_t y, bool selectableOnly, double& distance) {
  // The image area from the origin to the end of the displayed picture.
  TRect visible;
  Mapping().ShownColumns(Mapping().X, visible.Left, visible.Right);
  Mapping().ShownColumns(Mapping().Y, visible.Top, visible.Bottom);
  double best = 2147483647.0;
  // kPXVAll is returned when nothing qualifies, with distance left at 2147483647.
  int32_t found = kPXVAll;
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    const TPXVObject* o = GetObject(*it);
    if (!o || (selectableOnly && !(o->Flags & kPXVSelectable))) continue;
    // Objects whose box lies outside the shown columns and rows are skipped.
    if (!SegmentBoxOverlapsRect(Rect(o->X1, o->Y1, o->X2, o->Y2), visible)) continue;
    const double d = ObjectDistance(*o, x, y);
    // Kinds without a distance are never found.
    if (d < 0) continue;
    if (d < best) {
      best = d;
      found = *it;
    }
  }
  distance = best;
  return found;
}

int32_t TPixoranVect::FindObjectAtClient(int32_t x, int32_t y, double& distance) {
  // Client coordinates are turned into bitmap coordinates, and unselectable objects count too.
  return FindObjectAt(Mapping().ScreenToBitmapX(x), Mapping().ScreenToBitmapY(y), false, distance);
}

double TPixoranVect::EllipseDistance(const TPXVObject& o, int32_t x, int32_t y, bool filled) {
  // Half-sizes come from unsigned division, so the corners are expected to be ordered (AddObject
  // orders them).
  const int64_t a = static_cast<int64_t>(static_cast<uint32_t>(o.X2 - o.X1) / 2u);
  const int64_t b = static_cast<int64_t>(static_cast<uint32_t>(o.Y2 - o.Y1) / 2u);
  // The step count is about the smaller half-size times 2π. For a = 40 and b = 20 it is 125 when
  // filled, and 15 for an outline after the shift by 3.
  int64_t n = static_cast<int64_t>(static_cast<double>(std::min(a, b)) * kTwoPi);
  if (!filled) n >>= 3;
  // Bounded: a huge ellipse is walked in at most this many steps.
  n = std::clamp<int64_t>(n, 2, 1 << 16);
  // The click is moved into the ellipse's own frame, with the centre at 0,0.
  const TPXPoint p{static_cast<int32_t>(x - (o.X1 + a)), static_cast<int32_t>(y - (o.Y1 + b))};
  double best = std::numeric_limits<double>::max();
  TPXPoint prev{static_cast<int32_t>(a), 0};
  const TPXPoint first = prev, centre{0, 0};
  for (int64_t k = 1; k < n; ++k) {
    const double t = kTwoPi * static_cast<double>(k) / static_cast<double>(n);
    const TPXPoint q{TruncToInt32(a * std::cos(t)), TruncToInt32(b * std::sin(t))};
    // Filled: the distance to the nearest spoke from the centre to a rim point, truncated, so a
    // point inside comes out near zero. Outline: the distance to the polygon of chords between rim
    // points.
    if (filled) best = std::min(best, std::trunc(PointSegmentDistance(p, centre, q)));
    else best = std::min(best, PointSegmentDistance(p, prev, q));
    prev = q;
  }
  // The outline closes back to where it began.
  if (!filled) best = std::min(best, PointSegmentDistance(p, prev, first));
  else best = std::min(best, std::trunc(PointSegmentDistance(p, centre, first)));
  return best;
}

double TPixoranVect::ObjectDistance(const TPXVObject& o, int32_t x, int32_t y) {
  const TPXPoint p{x, y};
  switch (o.Kind) {
    case pxokLine:
    case pxokRuler:
    case pxokLineLabel: return PointSegmentDistance(p, TPXPoint{o.X1, o.Y1}, TPXPoint{o.X2, o.Y2});
    // Any brush other than bsClear makes the ellipse count as filled.
    case pxokEllipse: return EllipseDistance(o, x, y, o.BrushStyle != bsClear);
    // Arcs are tested against the whole outline.
    case pxokArc: return EllipseDistance(o, x, y, false);
    case pxokPolyline: {
      // A polyline with no points returns a large distance instead of being skipped.
      if (o.Points.empty()) return 1e6;
      const TRect& pb = o.PointBounds;
      double sx, sy;
      PolylineScale(o, sx, sy);
      // The points are mapped through the same scale and offsets RefitPolyline uses, so the
      // distance matches the drawn shape.
      return PointPolylineDistance(p, o.Points.data(), static_cast<int32_t>(o.Points.size()), sx, sy, o.X1, o.Y1,
                                   pb.Left, pb.Top);
    }
    case pxokAngle: {
      TPXPoint pts[3];
      int32_t n = 0;
      // Takes up to three points, stopping at the first unset one.
      while (n < 3 && o.AnglePoints[n].X != kPXVUnset) {
        pts[n] = o.AnglePoints[n];
        ++n;
      }
      return PointPolylineDistance(p, pts, n, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0);
    }
    case pxokBox:
    case pxokBitmap:
    case pxokText:
    case pxokMemo: {
      const TRect box = Rect(std::min(o.X1, o.X2), std::min(o.Y1, o.Y2), std::max(o.X1, o.X2), std::max(o.Y1, o.Y2));
      // Bitmaps, text and memos are solid, so any point inside returns 0. A box with a clear brush
      // counts only near its four edges.
      const bool solid = o.Kind != pxokBox || o.BrushStyle != bsClear;
      if (solid && PointInRect(x, y, box)) return 0.0;
      const TPXPoint tl{box.Left, box.Top}, tr{box.Right, box.Top}, bl{box.Left, box.Bottom}, br{box.Right, box.Bottom};
      return std::min({PointSegmentDistance(p, tl, tr), PointSegmentDistance(p, tr, br),
                       PointSegmentDistance(p, br, bl), PointSegmentDistance(p, bl, tl)});
    }
    // Other kinds return -1, which FindObjectAt skips.
    default: return -1.0;
  }
}

// ------------------------------------------------------------ copies

void TPixoranVect::CopyObjectTo(TPixoranVect& dest, int32_t handle) {
  TPXVObject* o = GetObject(handle);
  // Copying into itself is refused. o stays valid because only dest's arrays grow.
  if (!o || &dest == this) return;
  TPXVObject copy = *o;
  copy.BitmapIdx = -1;
  // The bitmap goes into the destination's own table: this viewer's index
  // means nothing there.
  TPXBitmap* b = o->Kind == pxokBitmap ? GetObjBitmap(o->BitmapIdx) : nullptr;
  // AddObject receives the copy with BitmapIdx -1, so it takes no reference in dest.
  const int32_t h = dest.AddObject(copy);
  if (b) {
    // The destination always gets a fresh entry with a count of 1, whatever its sharing setting.
    const int32_t idx = dest.NewBitmapEntry(*b);
    dest.GetObject(h)->BitmapIdx = idx;
  }
}

void TPixoranVect::CopyObjectsTo(TPixoranVect& dest) {
  if (&dest == this) return;
  // Copies are added in drawing order, so dest keeps the same stacking, and it repaints once at
  // the end.
  for (int32_t h : order_) CopyObjectTo(dest, h);
  dest.Update();
}

void TPixoranVect::Assign(TPixoranVect* source) {
  CancelInteraction();
  // The viewer is cleared even when source is null or is this viewer.
  Clear();
  if (!source || source == this) return;
  source->CopyObjectsTo(*this);
  // Only the measure scale comes from the source. Unit and DPI stay this viewer's.
  SetMeasureScale(source->MeasureScale());
  DoVectorialChanged();
  Update();
}

// ------------------------------------------------------------ measuring

void TPixoranVect::ComputeUnitPerPixel(double& ux, double& uy, TPXUnits unit) {
  // Pixels, and any value past nanometers, give 1 unit per pixel before scaling.
  if (unit == pxuPIXELS || unit > pxuNANOMETERS) {
    ux = uy = 1.0;
  } else {
    static const double kPerInch[] = {1.0,  1.0,       2.54 / 100000, 2.54 / 100,
                                      2.54, 2.54 * 10, 2.54 * 10000,  2.54 * 10000000};
    // Units per inch divided by DPI, with DPI kept at least 1. Centimetres at 254 DPI give 2.54 /
    // 254 = 0.01 cm per pixel.
    ux = kPerInch[unit] / std::max(DpiX(), 1);
    uy = kPerInch[unit] / std::max(DpiY(), 1);
  }
  // The measure scale multiplies both axes in every case.
  ux *= measureScale_;
  uy *= measureScale_;
}

void TPixoranVect::SetMeasureScale(double value) {
  measureScale_ = value;
  ComputeUnitPerPixel(unitX_, unitY_, mUnit_);
  RefreshMeasureHint();
  Update();
}

void TPixoranVect::SetMUnit(TPXUnits value) {
  mUnit_ = value;
  // The template's ruler follows the unit. Unlike SetMeasureScale, this does not repaint.
  template_.RulerUnit = value;
  ComputeUnitPerPixel(unitX_, unitY_, mUnit_);
  RefreshMeasureHint();
}

void TPixoranVect::SetFloatDigits(int32_t value) {
  floatDigits_ = value;
  RefreshMeasureHint();
}

void TPixoranVect::SetFloatPrecision(int32_t value) {
  floatPrecision_ = value;
  RefreshMeasureHint();
}

std::string TPixoranVect::FormatMeasure(double value) const {
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  char buf[64];
  // Decimals are kept to 0 through 18, so the text fits the 64-byte buffer.
  const int digits = std::clamp(floatDigits_, 0, 18);
  // Beyond the precision's integer digits the number goes in exponent form.
  if (std::abs(value) >= std::pow(10.0, std::clamp(floatPrecision_, 1, 18)))
    std::snprintf(buf, sizeof buf, "%.*E", std::max(std::clamp(floatPrecision_, 1, 18) - 1, 0), value);
  else std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

void TPixoranVect::SetDpiX(int32_t dpi) {
  TPixoranView::SetDpiX(dpi);
  // Units per pixel depend on DPI, so they are recomputed after the base class stores it.
  ComputeUnitPerPixel(unitX_, unitY_, mUnit_);
  RefreshMeasureHint();
  Update();
}

void TPixoranVect::SetDpiY(int32_t dpi) {
  TPixoranView::SetDpiY(dpi);
  ComputeUnitPerPixel(unitX_, unitY_, mUnit_);
  RefreshMeasureHint();
  Update();
}

// ------------------------------------------------------------ properties

void TPixoranVect::SetZoomObjectsWidth(bool value) {
  zoomObjectsWidth_ = value;
  Update();
}

void TPixoranVect::SetBitmapResampleFilter(TResampleFilter value) {
  bitmapFilter_ = value;
  Update();
}

void TPixoranVect::SetObjAntialias(bool value) {
  // Setting the same value does not repaint.
  if (value == objAntialias_) return;
  objAntialias_ = value;
  Update();
}

void TPixoranVect::SetObjAlphaDrawing(bool value) {
  alphaDrawing_ = value;
  Update();
}

void TPixoranVect::SetObjectsHidden(bool value) {
  objectsHidden_ = value;
  Update();
}

// ------------------------------------------------------------ notifications

void TPixoranVect::DoVectorialChanged() {
  // Clears the pending flag, so the next DoBeforeVectorialChanged fires again.
  changePending_ = false;
  if (OnVectorialChanged) OnVectorialChanged(this);
}

void TPixoranVect::DoBeforeVectorialChanged() {
  // The undo snapshot is saved on every call, but the event fires only on the first call of a run.
  // Two calls before one DoVectorialChanged fire the event twice in all.
  if (objAutoUndo_) SaveObjUndo();
  if (!changePending_ && OnVectorialChanged) OnVectorialChanged(this);
  changePending_ = true;
}

void TPixoranVect::FireObjectClick(int32_t handle) {
  if (OnObjectClick) OnObjectClick(this, handle);
}

void TPixoranVect::FireObjectDblClick(int32_t handle) {
  if (OnObjectDblClick) OnObjectDblClick(this, handle);
}

void TPixoranVect::CancelInteraction() {
  // Creation and grip dragging are reset, and any open text edit ends.
  creationKind_ = 0;
  grip_ = 0;
  EndTextEdit();
  // Repaints only when an object was being edited.
  if (edited_ >= 0) {
    edited_ = -1;
    Update();
  }
}

void TPixoranVect::Update() {
  TPixoranView::Update();
  // After each repaint the text editor is moved to match the view.
  PositionTextEditor();
}

void TPixoranVect::DoViewChange(int32_t change) {
  TPixoranView::DoViewChange(change);
  // An open edit follows the view: closed and opened again at the new place.
  if (edited_ >= 0) {
    const int32_t h = edited_;
    EndTextEdit();
    StartTextEdit(h);
  }
}

}  // namespace pixoran
