#include "proc/pixoranproc.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/kopxutils_helpers.h"
#include "core/pxpool.h"
#include "platform/imagelink.h"

namespace pixoran {

TPixoranProc::TPixoranProc(TComponent* owner) : TComponent(owner), previewFont_(std::make_unique<TFont>()) {
  ResetToOwned();
}

TPixoranProc::~TPixoranProc() {
  attachment_.Detach();
  ClearUndo();
  ClearRedo();
}

// ------------------------------------------------------------ attachment

void TPixoranProc::ResetToOwned() {
  owned_ = std::make_unique<TPXBitmap>();
  bitmap_ = owned_.get();
  wrapped_ = nullptr;
}

void TPixoranProc::WrapTBitmap(TBitmap* bitmap) {
  // A wrapper of our own: re-pointing a borrowed bitmap would change its owner's.
  ResetToOwned();
  if (bitmap) {
    bitmap_->AttachTBitmap(bitmap, true);
    wrapped_ = bitmap;
  }
}

void TPixoranProc::ViewCallback(void* userData, TPXViewLink* view, bool destroying) {
  auto* self = static_cast<TPixoranProc*>(userData);
  if (self && view == self->attachment_.Viewer()) self->ViewBitmapChanged(destroying);
}

void TPixoranProc::TakeViewBitmap() {
  if (TPXBitmap* px = attachment_.Viewer()->GetPXBitmap()) {
    owned_.reset();
    bitmap_ = px;
    wrapped_ = nullptr;
    return;
  }
  WrapTBitmap(attachment_.Viewer()->GetTBitmap());
}

void TPixoranProc::SetAttachedPixoran(TPXViewLink* view) {
  if (!view) {
    // The picture of an attached control goes too: no later operation may
    // mark it modified while it works on a bitmap of its own.
    attachment_.Detach();
    ResetToOwned();
    return;
  }
  attachment_.AttachViewer(view, &TPixoranProc::ViewCallback, this);
  TakeViewBitmap();
}

void TPixoranProc::SetAttachedTImage(TImage* image) {
  if (!image) {
    // Only an attached control is let go of; a viewer's bitmap is never
    // freed from here.
    if (attachment_.Image()) {
      attachment_.DetachImage();
      ResetToOwned();
    }
    return;
  }
  if (!attachment_.AttachImage(image)) ResetToOwned();
  else WrapTBitmap(ImageControlPicture(image));
}

void TPixoranProc::AttachBitmap(TPXBitmap* bitmap) {
  if (!bitmap && (attachment_.Viewer() || attachment_.Image())) return;
  attachment_.Detach();
  if (!bitmap) {
    ResetToOwned();
    return;
  }
  owned_.reset();
  bitmap_ = bitmap;
  wrapped_ = nullptr;
}

void TPixoranProc::ViewBitmapChanged(bool destroying) {
  if (!attachment_.Viewer()) return;
  if (destroying) {
    // The viewer has already dropped our entry: it is not removed a second
    // time from a viewer on its way out.
    attachment_.ViewerDestroying();
    ResetToOwned();
    return;
  }
  TakeViewBitmap();
}

void TPixoranProc::ComponentRemoved(TComponent* component) {
  // Its destructor is running: forget it without calling into it. The
  // picture goes with a control: never keep or re-wrap it.
  if (attachment_.Forget(component)) ResetToOwned();
}

TPXSelectionSource* TPixoranProc::SelectionSource() const {
  return dynamic_cast<TPXSelectionSource*>(attachment_.Viewer());
}

TColor TPixoranProc::Background() const {
  return attachment_.Viewer() ? attachment_.Viewer()->Background() : background_;
}

void TPixoranProc::SetBackground(TColor color) {
  if (attachment_.Viewer()) attachment_.Viewer()->SetBackground(color);
  else background_ = color;
}

// ------------------------------------------------------------ undo and redo

namespace {

bool SameShape(TPXBitmap& a, TPXBitmap& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.PixelFormat() == b.PixelFormat() &&
         a.RowLen() == b.RowLen() && a.PaletteCount() == b.PaletteCount();
}

void CopyRows(TPXBitmap& dest, TPXBitmap& src) {
  const auto n = static_cast<size_t>(src.RowLen());
  const int32_t h = src.Height();
  if (PXRowsShareable({&dest, &src})) {
    // Bands copy on every core.
    const std::vector<uint8_t*> from = PXRowPointers(src), to = PXRowPointers(dest);
    if (from.size() < static_cast<size_t>(h) || to.size() < static_cast<size_t>(h))
      throw EPXStorageError(iorNoMemory, "Cannot copy the rows of a bitmap");
    const auto copy = [&](int32_t first, int32_t last) {
      for (int32_t y = first; y < last; ++y) std::memcpy(to[static_cast<size_t>(y)], from[static_cast<size_t>(y)], n);
    };
    PXParallelRows(h, src.Width(), std::cref(copy));
    return;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src.Scanline(y);
    uint8_t* d = dest.Scanline(y);  // another bitmap: s stays valid
    if (!s || !d) throw EPXStorageError(iorNoMemory, "Cannot copy the rows of a bitmap");
    std::memcpy(d, s, n);
  }
}

// Whether dest can take a copy of src row by row: the same size, format,
// row length, palette size and alpha channel.
bool CanCopyRows(TPXBitmap& dest, TPXBitmap& src) {
  if (!SameShape(dest, src) || dest.HasAlphaChannel() != src.HasAlphaChannel()) return false;
  return !src.HasAlphaChannel() || SameShape(*dest.GetAlphaChannel(), *src.GetAlphaChannel());
}

// Copies the image into a bitmap for which CanCopyRows holds.
void CopyIntoSameShape(TPXBitmap& dest, TPXBitmap& src) {
  CopyRows(dest, src);
  for (int32_t i = 0; i < src.PaletteCount(); ++i) dest.SetPaletteEntry(i, src.GetPaletteEntry(i));
  if (src.HasAlphaChannel()) {
    CopyRows(*dest.GetAlphaChannel(), *src.GetAlphaChannel());
    dest.GetAlphaChannel()->Full = src.GetAlphaChannel()->Full;
  }
  dest.BWConversion = src.BWConversion;
  dest.Full = src.Full;
}

}  // namespace

std::unique_ptr<TPXBitmap> TPixoranProc::CopyForUndo() {
  // Always a new copy: taking the storage of the entry about to go would
  // lose that entry too when the copy fails.
  std::unique_ptr<TPXBitmap> copy;
  try {
    copy = std::make_unique<TPXBitmap>();
    // The threshold decides where a temporary-file or in-memory copy really
    // lands: pin it so the copy goes where it was asked to.
    copy->MemoryThreshold = undoLocation_ == pxInMemory ? std::numeric_limits<int64_t>::max() : 0;
    copy->SetLocation(undoLocation_);
    copy->Assign(bitmap_);
    copy->FlushRows();
  } catch (const EPXBitmapError&) {
    Note(std::current_exception());  // refused or no storage (disk full)
    return nullptr;
  } catch (const std::bad_alloc&) {
    Note(std::current_exception());
    return nullptr;
  }
  if (copy->Width() != bitmap_->Width() || copy->Height() != bitmap_->Height()) {
    NoteNoStorage();
    return nullptr;
  }
  return copy;
}

bool TPixoranProc::PushEntry(TEntryList& list, std::vector<std::string>& captions, int32_t source) {
  // An operation's automatic entry keeps what it pushes out until the
  // operation is done.
  const bool collect = collectEvicted_ && &list == &undo_;
  TUndoEntry entry;
  try {
    if (source == pxusImage) {
      if (!CheckBitmap(kPXAnyFormat) || bitmap_->Width() < 2 || bitmap_->Height() < 2) return false;
      entry.Image = CopyForUndo();
      if (!entry.Image) return false;
    } else if (source == pxusSelection) {
      TPXSelectionSource* sel = SelectionSource();
      if (!sel) return false;
      entry.Selection = std::make_unique<TMemoryStream>();
      sel->SaveSelectionToStream(*entry.Selection);
    } else {
      return false;
    }
    // Room for one more in both lists first: what follows cannot fail, so
    // an entry never stands without its caption.
    list.reserve(list.size() + 1);
    captions.reserve(captions.size() + 1);
    if (collect) {
      undoEvicted_.reserve(list.size());
      undoEvictedCaptions_.reserve(list.size());
    }
  } catch (const std::bad_alloc&) {
    Note(std::current_exception());
    return false;
  }
  while (!list.empty() && static_cast<int32_t>(list.size()) >= undoLimit_) {
    if (collect) {
      undoEvicted_.push_back(std::move(list.front()));
      undoEvictedCaptions_.push_back(std::move(captions.front()));
    }
    list.erase(list.begin());
    captions.erase(captions.begin());
  }
  list.push_back(std::move(entry));
  captions.emplace_back();
  return true;
}

void TPixoranProc::RestoreEntry(TEntryList& list, int32_t n) {
  StartOperation();
  if (!bitmap_ || n < 0 || n >= static_cast<int32_t>(list.size())) return;
  TUndoEntry& entry = list[list.size() - 1 - static_cast<size_t>(n)];
  if (entry.Image) {
    if (wrapped_) bitmap_->AttachTBitmap(wrapped_, true);
    // Restored into a copy first: the picture stays whole when the copy fails.
    std::unique_ptr<TPXBitmap> result;
    try {
      result = std::make_unique<TPXBitmap>();
      result->MemoryThreshold = bitmap_->MemoryThreshold;
      result->Assign(entry.Image.get());
    } catch (const EPXBitmapError&) {
      AbortOperation(std::current_exception());
      return;
    } catch (const std::bad_alloc&) {
      AbortOperation(std::current_exception());
      return;
    }
    if (result->Width() != entry.Image->Width() || result->Height() != entry.Image->Height()) {
      NoteNoStorage();
      AbortOperation();
      return;
    }
    CommitResult(std::move(result), std::string(), false);
  } else if (entry.Selection) {
    TPXSelectionSource* sel = SelectionSource();
    if (!sel) return;  // nothing to restore a selection into
    entry.Selection->SetPosition(0);
    sel->LoadSelectionFromStream(*entry.Selection);
  }
}

bool TPixoranProc::SaveUndo(int32_t source) { return PushEntry(undo_, undoCaptions_, source); }

bool TPixoranProc::SaveRedo(int32_t source) { return PushEntry(redo_, redoCaptions_, source); }

bool TPixoranProc::SaveCaptioned(bool undo, const std::string& caption, int32_t source) {
  if (!bitmap_ || bitmap_->Width() < 2 || bitmap_->Height() < 2) return false;
  std::string text;
  try {
    text = caption;  // had before the entry, so the entry never goes without it
  } catch (const std::bad_alloc&) {
    Note(std::current_exception());
    return false;
  }
  if (!(undo ? SaveUndo(source) : SaveRedo(source))) return false;
  (undo ? undoCaptions_ : redoCaptions_).back().swap(text);
  return true;
}

bool TPixoranProc::SaveUndoCaptioned(const std::string& caption, int32_t source) {
  return SaveCaptioned(true, caption, source);
}

bool TPixoranProc::TakeAutoUndo(const std::string& caption) {
  if (!autoUndo_ || !bitmap_ || bitmap_->Width() < 2 || bitmap_->Height() < 2) return true;
  ClearEvicted();
  collectEvicted_ = true;
  const bool pushed = SaveUndoCaptioned(caption, pxusImage);
  collectEvicted_ = false;
  if (pushed) {
    autoUndoTaken_ = true;
    return true;
  }
  AbortOperation();
  return false;
}

void TPixoranProc::GiveBackAutoUndo() noexcept {
  if (autoUndoTaken_ && !undo_.empty()) {
    undo_.pop_back();
    undoCaptions_.pop_back();
    // Room enough: the list held them all a moment ago.
    undo_.insert(undo_.begin(), std::make_move_iterator(undoEvicted_.begin()),
                 std::make_move_iterator(undoEvicted_.end()));
    undoCaptions_.insert(undoCaptions_.begin(), std::make_move_iterator(undoEvictedCaptions_.begin()),
                         std::make_move_iterator(undoEvictedCaptions_.end()));
  }
  autoUndoTaken_ = false;
  ClearEvicted();
}

void TPixoranProc::ClearEvicted() noexcept {
  undoEvicted_.clear();
  undoEvictedCaptions_.clear();
}

bool TPixoranProc::SaveRedoCaptioned(const std::string& caption, int32_t source) {
  return SaveCaptioned(false, caption, source);
}

void TPixoranProc::Undo() { UndoAt(0); }
void TPixoranProc::UndoAt(int32_t n) {
  Guarded([&] { RestoreEntry(undo_, n); });
}
void TPixoranProc::Redo() { RedoAt(0); }
void TPixoranProc::RedoAt(int32_t n) {
  Guarded([&] { RestoreEntry(redo_, n); });
}

void TPixoranProc::ClearLastRedo() {
  if (redo_.empty()) return;
  redo_.pop_back();
  redoCaptions_.pop_back();
}

void TPixoranProc::ClearUndo() {
  undo_.clear();
  undoCaptions_.clear();
}

void TPixoranProc::ClearRedo() {
  redo_.clear();
  redoCaptions_.clear();
}

// ------------------------------------------------------------ the operation frame

bool TPixoranProc::CheckBitmap(TPXPixelFormats allowed) {
  if (!bitmap_) return false;
  if (wrapped_) bitmap_->AttachTBitmap(wrapped_, true);
  return allowed == kPXAnyFormat || (allowed & PXFormatSet(bitmap_->PixelFormat())) != 0;
}

bool TPixoranProc::GetSelection(TPXSelectionInfo& selection) {
  selection = TPXSelectionInfo{};
  if (bitmap_) {
    selection.X2 = bitmap_->Width();
    selection.Y2 = bitmap_->Height();
  }
  TPXSelectionSource* sel = SelectionSource();
  if (!sel) return false;
  selection.Mask = sel->GetSelectionMask();
  if (!sel->HasSelection() || !selection.Mask || selection.Mask->IsEmpty()) return false;
  const TPXMask& m = *selection.Mask;
  selection.X1 = m.X1;
  selection.Y1 = m.Y1;
  selection.X2 = m.X2 + 1;
  selection.Y2 = m.Y2 + 1;
  selection.Points = sel->GetSelectionPoints();
  selection.PointCount = sel->GetSelectionPointCount();
  return true;
}

bool TPixoranProc::BeginImageProcessing(TPXPixelFormats allowed, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                                        const std::string& caption, TPXBitmap*& workBitmap, TPXMask*& mask) {
  workBitmap = nullptr;
  mask = nullptr;
  StartOperation();
  if (!CheckBitmap(allowed)) return false;
  TPXSelectionInfo sel;
  GetSelection(sel);
  std::unique_ptr<TPXBitmap> work;
  if (!sel.Mask || sel.Mask->IsEmpty()) {
    // The whole image is worked on in a copy: a failure halfway (a full
    // disk under a temporary-file image) must not leave it half changed.
    work = CopyOfImage();
  } else {
    work = CopySelectionBox(*sel.Mask);
    mask = sel.Mask;
  }
  if (!work) {
    AbortOperation();
    mask = nullptr;
    return false;
  }
  pendingCaption_ = caption;
  x1 = 0;
  y1 = 0;
  x2 = work->Width();
  y2 = work->Height();
  workBitmap = work.release();
  return true;
}

std::unique_ptr<TPXBitmap> TPixoranProc::CopySelectionBox(const TPXMask& mask) {
  const int32_t w = mask.X2 - mask.X1 + 1, h = mask.Y2 - mask.Y1 + 1;
  std::unique_ptr<TPXBitmap> work;
  try {
    work = std::make_unique<TPXBitmap>();
    work->MemoryThreshold = bitmap_->MemoryThreshold;
    if (!work->Allocate(w, h, bitmap_->PixelFormat())) {
      NoteNoStorage();
      return nullptr;
    }
    if (bitmap_->PixelFormat() == pxPal8 && bitmap_->Palette())
      for (int32_t i = 0; i < bitmap_->PaletteCount(); ++i) work->SetPaletteEntry(i, bitmap_->GetPaletteEntry(i));
    bitmap_->CopyRectTo(*work, mask.X1, mask.Y1, 0, 0, w, h);
    // CopyRectTo leaves alpha behind: a plain copy of the source's keeps the
    // transparent pixels transparent when the result is merged back.
    if (bitmap_->HasAlphaChannel()) {
      TPXBitmap& sa = *bitmap_->GetAlphaChannel();
      TPXBitmap* wa = work->GetAlphaChannel();
      const int32_t sx = mask.X1, cw = std::min(w, sa.Width() - sx);
      for (int32_t y = 0; y < h && cw > 0; ++y) {
        if (mask.Y1 + y >= sa.Height()) break;
        const uint8_t* s = sa.Scanline(mask.Y1 + y);
        uint8_t* d = wa->Scanline(y);  // another bitmap: s stays valid
        if (!s || !d) {
          NoteNoStorage();
          return nullptr;
        }
        std::memcpy(d, s + sx, static_cast<size_t>(cw));
      }
      wa->Full = sa.Full;
    }
  } catch (const EPXBitmapError&) {
    Note(std::current_exception());  // no storage for it (a full disk)
    return nullptr;
  } catch (const std::bad_alloc&) {
    Note(std::current_exception());
    return nullptr;
  }
  return work;
}

bool TPixoranProc::EndImageProcessing(TPXBitmap* workBitmap, TPXMask* mask) {
  std::unique_ptr<TPXBitmap> work(workBitmap != bitmap_ ? workBitmap : nullptr);
  if (!work) return false;
  std::unique_ptr<TPXBitmap> result;
  if (mask && !mask->IsEmpty()) {
    // Merged into a copy of the image, which then takes its place whole.
    result = CopyOfImage();
    if (!result) {
      AbortOperation();
      return false;
    }
    try {
      mask->CopyBitmapThroughMask(*result, *work, false, true, false);
      if (work->HasAlphaChannel() && !work->GetAlphaChannel()->Full) {
        TPXBitmap& da = *result->GetAlphaChannel();
        mask->CopyBitmapThroughMask(da, *work->GetAlphaChannel(), false, true, false);
        da.Full = false;
      }
    } catch (const EPXBitmapError&) {
      AbortOperation(std::current_exception());
      return false;
    } catch (const std::bad_alloc&) {
      AbortOperation(std::current_exception());
      return false;
    }
  } else {
    result = std::move(work);
  }
  return CommitResult(std::move(result), pendingCaption_, true);
}

void TPixoranProc::RunInSelection(TPXPixelFormats allowed, const std::string& caption, const TRectWorker& worker) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TPXBitmap* work = nullptr;
  TPXMask* mask = nullptr;
  if (!BeginImageProcessing(allowed, x1, y1, x2, y2, caption, work, mask)) return;
  std::unique_ptr<TPXBitmap> owned(work);
  try {
    worker(*work, x1, y1, x2, y2);
  } catch (const EPXBitmapError&) {
    AbortOperation(std::current_exception());  // its copy goes; the image was not touched
    return;
  } catch (const std::bad_alloc&) {
    AbortOperation(std::current_exception());
    return;
  }
  EndImageProcessing(owned.release(), mask);
}

void TPixoranProc::RunInPlace(TPXPixelFormats allowed, const std::string& caption, const TRectWorker& worker) {
  aborting_ = false;
  if (!CheckBitmap(allowed)) return;
  TPXSelectionInfo sel;
  GetSelection(sel);
  // Rows in memory cannot fail halfway, and the worker needs no storage
  // once it has begun: the picture is changed whole or not at all.
  if ((sel.Mask && !sel.Mask->IsEmpty()) || bitmap_->Location() != pxInMemory) {
    RunInSelection(allowed, caption, worker);
    return;
  }
  if (!TakeAutoUndo(caption)) return;
  worker(*bitmap_, 0, 0, bitmap_->Width(), bitmap_->Height());
  FinishChange();
}

std::unique_ptr<TPXBitmap> TPixoranProc::CopyOfImage() {
  std::unique_ptr<TPXBitmap> copy;
  try {
    copy = std::make_unique<TPXBitmap>();
    copy->MemoryThreshold = bitmap_->MemoryThreshold;
    copy->Assign(bitmap_);
    copy->FlushRows();
  } catch (const EPXBitmapError&) {
    Note(std::current_exception());
    return nullptr;
  } catch (const std::bad_alloc&) {
    Note(std::current_exception());
    return nullptr;
  }
  if (copy->Width() != bitmap_->Width() || copy->Height() != bitmap_->Height() ||
      copy->HasAlphaChannel() != bitmap_->HasAlphaChannel()) {
    NoteNoStorage();
    return nullptr;
  }
  return copy;
}

bool TPixoranProc::CommitResult(std::unique_ptr<TPXBitmap> result, const std::string& caption, bool withUndo) {
  try {
    result->FlushRows();
    if (bitmap_->Location() != pxTBitmap && !bitmap_->MemoryAttached()) {
      // The result takes the picture's place and the old picture becomes
      // the undo entry (or goes): never a third picture.
      return SwapInResult(*result, caption, withUndo);
    }
    if (withUndo && !TakeAutoUndo(caption)) return false;
    if (bitmap_->Location() == pxTBitmap) {
      // A platform bitmap keeps its own storage: it takes a copy.
      bitmap_->Assign(result.get());
      if (!result->HasAlphaChannel()) bitmap_->RemoveAlphaChannel();
    } else if (CanCopyRows(*bitmap_, *result)) {
      // Memory attached by the caller stays: it takes the rows.
      CopyIntoSameShape(*bitmap_, *result);
    } else {
      result->MoveInto(*bitmap_);
    }
  } catch (const EPXBitmapError&) {
    GiveBackAutoUndo();
    AbortOperation(std::current_exception());
    return false;
  } catch (const std::bad_alloc&) {
    GiveBackAutoUndo();
    AbortOperation(std::current_exception());
    return false;
  }
  autoUndoTaken_ = false;
  ClearEvicted();
  FinishChange();
  return true;
}

bool TPixoranProc::SwapInResult(TPXBitmap& result, const std::string& caption, bool withUndo) {
  const bool takeUndo = withUndo && autoUndo_ && bitmap_->Width() >= 2 && bitmap_->Height() >= 2;
  std::string text;
  std::unique_ptr<TPXBitmap> entry;
  if (takeUndo) {
    // Everything the entry needs is had before the picture changes hands.
    text = caption;
    undo_.reserve(undo_.size() + 1);
    undoCaptions_.reserve(undoCaptions_.size() + 1);
    entry = std::make_unique<TPXBitmap>();
    // Pinned, so the entry lands where it is asked to whatever its size.
    entry->MemoryThreshold = undoLocation_ == pxInMemory ? std::numeric_limits<int64_t>::max() : 0;
  }
  bitmap_->ExchangeImage(result);
  if (entry) {
    // The old picture becomes the entry, moved where undo copies are kept
    // (a picture already there is not copied at all).
    result.ExchangeImage(*entry);
    try {
      entry->SetLocation(undoLocation_);
      entry->FlushRows();
    } catch (...) {
      entry->ExchangeImage(result);
      bitmap_->ExchangeImage(result);
      throw;
    }
    while (!undo_.empty() && static_cast<int32_t>(undo_.size()) >= undoLimit_) {
      undo_.erase(undo_.begin());
      undoCaptions_.erase(undoCaptions_.begin());
    }
    TUndoEntry e;
    e.Image = std::move(entry);
    undo_.push_back(std::move(e));
    undoCaptions_.push_back(std::move(text));
  }
  FinishChange();
  return true;
}

bool TPixoranProc::ChangeImage(const std::string& caption, const std::function<bool(TPXBitmap& copy)>& change) {
  return MakeAndCommit(CopyOfImage(), caption, change);
}

bool TPixoranProc::MakeAndCommit(std::unique_ptr<TPXBitmap> result, const std::string& caption,
                                 const std::function<bool(TPXBitmap& result)>& make) {
  bool done = false;
  try {
    done = result && make(*result);
  } catch (const EPXBitmapError&) {
    Note(std::current_exception());
  } catch (const std::bad_alloc&) {
    Note(std::current_exception());
  }
  if (!done) {
    // A false without an exception is storage that could not be had.
    NoteNoStorage();
    AbortOperation();
    return false;
  }
  return CommitResult(std::move(result), caption, true);
}

void TPixoranProc::FinishChange() {
  if (wrapped_ && bitmap_) bitmap_->RemoveAlphaChannel();
  if (attachment_.Viewer()) {
    attachment_.Viewer()->Update();
    attachment_.Viewer()->ImageChange();
  } else if (TBitmap* picture = ImageControlPicture(attachment_.Image())) {
    picture->Modified();
  }
}

void TPixoranProc::ReportRow(int32_t done, int32_t rows) {
  if (OnProgress) OnProgress(this, TruncToInt32(done * 100.0 / (rows - 0.5)));
}

TPXProgressRec TPixoranProc::ProgressRec() {
  TPXProgressRec rec;
  rec.OnProgress = OnProgress;
  rec.Sender = this;
  // A routine that meets a failure it does not raise tells its cause here.
  rec.Result = &result_;
  return rec;
}

// ------------------------------------------------------------ the result

void TPixoranProc::StartOperation() noexcept {
  aborting_ = false;
  result_.Reset();
}

void TPixoranProc::Note(TPXIOResult kind, const char* text) noexcept {
  if (result_.Kind != iorOk || kind == iorOk) return;
  result_.Kind = kind;
  try {
    result_.Text = text;
  } catch (...) {
    result_.Text.clear();  // the kind stands without its text
  }
}

void TPixoranProc::Note(std::exception_ptr error) noexcept {
  std::string text;
  const TPXIOResult kind = IOResultOfException(error, text);
  if (result_.Kind != iorOk || kind == iorOk) return;
  result_.Kind = kind;
  result_.Text.swap(text);
}

void TPixoranProc::AbortOperation() noexcept {
  aborting_ = true;
  Note(iorFailed, "the operation failed without a reason given");
}

const std::string& TPixoranProc::LastResultText() const {
  static const std::string kNone;
  return aborting_ ? result_.Text : kNone;
}

}  // namespace pixoran
