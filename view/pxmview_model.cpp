// The thumbnail view's model: records, stores, insert, delete and fill.
#include <algorithm>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_diblist.h"
#include "core/pxresample.h"
#include "view/pxmview.h"

namespace pixoran {

// A function-local static, so every view shares this one mutex. It is recursive because methods
// that hold it call others that lock it again, for instance DeleteImageNoUpdate calling
// FreeRecordStore and Clear calling RecreateStores.
std::recursive_mutex& MViewLoaderLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Scales w by h to fit the box with the aspect ratio kept, and the bound side takes the box's full
// length. Example: 400 by 200 into 100 by 100 gives 100*200 <= 100*400, so outW = 100 and outH =
// 200*100/400 = 50. Sizes below 1 give 1 by 1. Each result is raised to at least 1, so 1000 by 1
// into the same box gives 100 by 1 instead of 100 by 0.
void FitThumbSize(int32_t w, int32_t h, int32_t boxW, int32_t boxH, int32_t& outW, int32_t& outH) {
  if (w < 1 || h < 1) {
    outW = outH = 1;
    return;
  }
  boxW = std::max(boxW, 1);
  boxH = std::max(boxH, 1);
  // Compare boxW / w with boxH / h in 64 bits to pick the bound side.
  if (static_cast<int64_t>(boxW) * h <= static_cast<int64_t>(boxH) * w) {
    outW = boxW;
    outH = static_cast<int32_t>(static_cast<int64_t>(h) * boxW / w);
  } else {
    outH = boxH;
    outW = static_cast<int32_t>(static_cast<int64_t>(w) * boxH / h);
  }
  outW = std::max(outW, 1);
  outH = std::max(outH, 1);
}

// Replaces both stores, so every stored image and thumbnail goes with the old ones. Only the main
// store gets a mapped limit, taken from imageCacheSize_ so that a size set earlier still holds.
void TPixoranMView::RecreateStores() {
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  store_ = std::make_unique<TPXVirtualDIBList>();
  store_->SetMaxMapped(imageCacheSize_);
  thumbStore_ = std::make_unique<TPXVirtualDIBList>();
}

// Both handles are nulled after their entries are deleted, so a second call on the same record
// finds nothing to delete.
void TPixoranMView::FreeRecordStore(TPXMViewImage& rec) {
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  if (rec.Cache) store_->DeleteImage(rec.Cache);
  if (rec.Thumb) thumbStore_->DeleteImage(rec.Thumb);
  rec.Cache = nullptr;
  rec.Thumb = nullptr;
}

// Deletes only the thumbnails. The Cache entries stay, so a change of thumbnail size keeps the
// loaded images.
void TPixoranMView::DropThumbs() {
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  for (auto& r : images_)
    if (r->Thumb) {
      thumbStore_->DeleteImage(r->Thumb);
      r->Thumb = nullptr;
    }
}

// lastChange_ and lastChangeIndex_ mean something to subscribers only during this call. The reset
// to 0 afterwards means a later event that is not an insert, delete or clear carries no change
// code.
void TPixoranMView::CallBitmapChangeEvents() {
  TPXView::CallBitmapChangeEvents();
  lastChange_ = 0;
}

// The record and its three captions are built before the lock is taken, so the lock covers only
// the vector change and the index shifts. An index below 0 becomes 0, and one at or past the count
// appends. Example: with five images and selected_ 3, an insert at 2 goes before the old image 2
// and selected_ becomes 4.
void TPixoranMView::InsertImageNoSelect(int32_t index) {
  StopPlayback();
  auto rec = std::make_unique<TPXMViewImage>();
  rec->Owner = this;
  rec->Background = Background();
  rec->TopText = std::make_unique<TPXMText>(this, 0, Background(), CaptionFont);
  rec->BottomText = std::make_unique<TPXMText>(this, 1, Background(), CaptionFont);
  rec->InfoText = std::make_unique<TPXMText>(this, 2, Background(), CaptionFont);
  {
    std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
    if (index < 0) index = 0;
    if (index >= GetImageCount()) {
      images_.push_back(std::move(rec));
    } else {
      images_.insert(images_.begin() + index, std::move(rec));
      // The selection and multi-selection keep naming the same images.
      if (selected_ >= index) ++selected_;
      if (pressIndex_ >= index) ++pressIndex_;
      for (auto& m : multiSel_)
        if (m >= index) ++m;
    }
  }
  // Code 1 marks an insert; a delete uses 2 and Clear uses 3.
  lastChange_ = 1;
  lastChangeIndex_ = index;
  CallBitmapChangeEvents();
  Update();
}

void TPixoranMView::InsertImage(int32_t index) {
  InsertImageNoSelect(index);
  // The index is clamped because InsertImageNoSelect appends for any index past the end. With
  // three images, InsertImage(7) appends at 3 and selects 3.
  SetSelectedImage(std::min(std::max(index, 0), GetImageCount() - 1));
}

int32_t TPixoranMView::AppendImage() {
  // The count before the insert is where the new record lands, so it is the new image's index.
  const int32_t index = GetImageCount();
  InsertImageNoSelect(index);
  return index;
}

// Returns false and changes nothing for an index out of range. Under the lock, the index leaves
// the multi-selection and higher entries shift down. Loads are detached, and a selected bitmap
// built from this record is dropped, before the record's store entries are freed and the record is
// erased.
bool TPixoranMView::DeleteImageNoUpdate(int32_t index) {
  StopPlayback();
  if (index < 0 || index >= GetImageCount()) return false;
  {
    std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
    multiSel_.erase(std::remove(multiSel_.begin(), multiSel_.end(), index), multiSel_.end());
    for (auto& m : multiSel_)
      if (m > index) --m;
    DetachLoads(images_[index].get());
    if (selBitmapRec_ == images_[index].get()) DropSelectedBitmap();
    FreeRecordStore(*images_[index]);
    images_.erase(images_.begin() + index);
  }
  // A drag in progress forgets a pressed image that went.
  if (pressIndex_ == index) pressIndex_ = -1;
  else if (pressIndex_ > index) --pressIndex_;
  const int32_t count = GetImageCount();
  // Deleting the selected last image moves the selection to the new last one, or to -1 when none
  // are left: with three images and 2 selected, deleting 2 leaves selected_ at 1. A selected image
  // in the middle keeps its index, which now names the next image.
  if (selected_ == index && selected_ >= count) selected_ = count - 1;
  else if (index < selected_) --selected_;
  lastChange_ = 2;
  lastChangeIndex_ = index;
  CallBitmapChangeEvents();
  return true;
}

bool TPixoranMView::DeleteImage(int32_t index) {
  // The NoUpdate form lets a caller delete several images and call Update once.
  if (!DeleteImageNoUpdate(index)) return false;
  Update();
  return true;
}

void TPixoranMView::Clear() {
  StopPlayback();
  Deselect();
  pressIndex_ = -1;
  {
    std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
    // Pending loads are detached from every record before the records go. The stores are rebuilt
    // instead of being freed entry by entry.
    for (auto& r : images_) DetachLoads(r.get());
    images_.clear();
    RecreateStores();
  }
  viewX_ = viewY_ = 0;
  // Subscribers that keep something per image (the multi-image component)
  // drop it all.
  lastChange_ = 3;
  lastChangeIndex_ = 0;
  CallBitmapChangeEvents();
  Update();
}

void TPixoranMView::SetImageFileName(int32_t index, const std::string& name) {
  if (index < 0 || index >= GetImageCount()) return;
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  TPXMViewImage& rec = *images_[index];
  // A load of the old file still waiting or running would store the old
  // picture under the new name, and the new file would never be loaded.
  if (rec.FileName != name) DetachLoads(&rec);
  rec.FileName = name;
  // The ID goes back to -1, the same value GetImageID gives for an index out of range.
  rec.ImageID = -1;
}

std::string TPixoranMView::GetImageFileName(int32_t index) const {
  if (index < 0 || index >= GetImageCount()) return {};
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  return images_[index]->FileName;
}

void TPixoranMView::SetImageBackground(int32_t index, TColor colour) {
  if (index < 0 || index >= GetImageCount()) return;
  {
    // A finishing load writes the file's colour under the lock.
    std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
    images_[index]->Background = colour;
  }
  Update();
}

TColor TPixoranMView::GetImageBackground(int32_t index) const {
  if (index < 0 || index >= GetImageCount()) return Background();
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  return images_[index]->Background;
}

void TPixoranMView::SetImageDelayTime(int32_t index, int32_t ms) {
  // Delay and ImageID are written and read without the loader lock.
  if (index >= 0 && index < GetImageCount()) images_[index]->Delay = ms;
}

int32_t TPixoranMView::GetImageDelayTime(int32_t index) const {
  return index < 0 || index >= GetImageCount() ? 0 : images_[index]->Delay;
}

void TPixoranMView::SetImageID(int32_t index, int32_t id) {
  if (index >= 0 && index < GetImageCount()) images_[index]->ImageID = id;
}

int32_t TPixoranMView::GetImageID(int32_t index) const {
  return index < 0 || index >= GetImageCount() ? -1 : images_[index]->ImageID;
}

TPXMText* TPixoranMView::GetImageTopText(int32_t index) {
  return index < 0 || index >= GetImageCount() ? nullptr : images_[index]->TopText.get();
}
TPXMText* TPixoranMView::GetImageBottomText(int32_t index) {
  return index < 0 || index >= GetImageCount() ? nullptr : images_[index]->BottomText.get();
}
TPXMText* TPixoranMView::GetImageInfoText(int32_t index) {
  return index < 0 || index >= GetImageCount() ? nullptr : images_[index]->InfoText.get();
}

int32_t TPixoranMView::GetImageOriginalWidth(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  // Zero means either a bad index or an image that is not loaded yet.
  if (index < 0 || index >= GetImageCount() || !images_[index]->Cache) return 0;
  return images_[index]->Cache->OriginalWidth;
}

int32_t TPixoranMView::GetImageOriginalHeight(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  if (index < 0 || index >= GetImageCount() || !images_[index]->Cache) return 0;
  return images_[index]->Cache->OriginalHeight;
}

bool TPixoranMView::IsImageLoaded(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  return index >= 0 && index < GetImageCount() && images_[index]->Cache != nullptr;
}

bool TPixoranMView::CopyStoredImage(int32_t index, TPXBitmap& bitmap) {
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  if (index < 0 || index >= GetImageCount() || !images_[index]->Cache) return false;
  // False when nothing is stored; otherwise the store's own result.
  return store_->ImageToBitmap(images_[index]->Cache, bitmap);
}

bool TPixoranMView::SetImageBitmap(int32_t index, TPXBitmap& bitmap) {
  if (index < 0 || index >= GetImageCount()) return false;
  // The full size is read before any reduction, so in thumbnail mode the stored entry still
  // records the original width and height.
  const int32_t fullW = bitmap.Width(), fullH = bitmap.Height();
  std::unique_ptr<TPXBitmap> reduced = storeType_ == pxtThumb ? ReduceToBox(bitmap) : nullptr;
  bool stored = false;
  {
    std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
    // Checked again under the lock, because the count can change between the first check and
    // taking the lock.
    if (index >= GetImageCount()) return false;
    stored = StoreBitmap(*images_[index], reduced ? *reduced : bitmap, fullW, fullH, false);
  }
  // The view's selected bitmap was built from the old picture, so it is dropped and the view is
  // invalidated.
  if (index == selected_) {
    DropSelectedBitmap();
    Invalidate();
  }
  return stored;
}

void TPixoranMView::ReserveCacheSpace(int32_t count, int32_t width, int32_t height, int32_t bits) {
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  // Only the main store reserves space; the thumbnail store is not touched.
  store_->ReserveSpace(width, height, count, bits);
}

void TPixoranMView::SetImageCacheSize(int32_t v) {
  // Kept for RecreateStores, so the limit carries over when Clear builds a new store.
  imageCacheSize_ = v;
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  store_->SetMaxMapped(v);
}

void TPixoranMView::SetStoreType(TPXStoreType v) {
  std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
  storeType_ = v;
}

// Negative sizes become 0, and the stored value is the one passed on.
void TPixoranMView::SetThreadPoolSize(int32_t v) { SetLoaderPoolSize(threadPoolSize_ = v < 0 ? 0 : v); }

void TPixoranMView::SetThumbWidth(int32_t v) {
  // Raised to at least 1. An unchanged width returns early, so the thumbnails are not thrown away
  // for nothing.
  v = std::max(v, 1);
  if (v == thumbWidth_) return;
  {
    std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
    thumbWidth_ = v;
  }
  DropThumbs();
  Update();
}

void TPixoranMView::SetThumbHeight(int32_t v) {
  // The same as the width: at least 1, and only a real change drops the thumbnails.
  v = std::max(v, 1);
  if (v == thumbHeight_) return;
  {
    std::lock_guard<std::recursive_mutex> guard(MViewLoaderLock());
    thumbHeight_ = v;
  }
  DropThumbs();
  Update();
}

}  // namespace pixoran
