// The multi-image component: the record list that follows the view, the
// per-format loaders, the preview dialog and acquired bitmaps.
#include "io/pxmio.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/kopxutils_helpers.h"
#include "core/kopxutils_settings.h"
#include "core/pxmask.h"
#include "core/pxviewlink.h"
#include "io/formats/gif/giffilter.h"
#include "io/formats/ico/icofilt.h"
#include "io/formats/pcx/pcxfilter.h"
#include "io/pixoranio.h"
#include "io/pixoranio_codecs.h"
#include "io/pxfiltutil.h"
#include "io/pxformats.h"
#include "io/pxprint.h"
#include "io/pxwia.h"
#include "io/formats/tiff/tiffilt.h"

namespace pixoran {

namespace {

// AVI frames' records say 0: AVI is no format a record reads.
constexpr int32_t kAVIType = 0;
constexpr int32_t kDefaultDelay = 100;  // milliseconds

void FixDefaultDpi(TIOParamsVals& rec) {
  if (rec.DpiX < 2) rec.SetDpiX(PXSettings().DefaultDpiX);
  if (rec.DpiY < 2) rec.SetDpiY(PXSettings().DefaultDpiY);
}

bool HasImage(TPXBitmap& bitmap) { return bitmap.Width() > 0 && bitmap.Height() > 0; }

std::string LowerExtension(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = fileName.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

TPixoranMIO::TPixoranMIO(TComponent* owner)
    : TComponent(owner), twainParams_(std::make_unique<TPXTWainParams>(this, true)) {}

TPixoranMIO::~TPixoranMIO() { DetachView(); }

// ---------------------------------------------------------------- the view and its records

void TPixoranMIO::DetachView() {
  if (view_) {
    if (TPXViewLink* c = view_->Control()) {
      if (viewHandle_ >= 0) c->RemoveBitmapChangeEvent(viewHandle_);
      viewComponent_->RemoveFreeNotification(this);
    }
  }
  view_.reset();
  viewComponent_ = nullptr;
  viewHandle_ = -1;
}

void TPixoranMIO::SetAttachedMView(std::unique_ptr<TPXMIOView> view) {
  DetachView();
  view_ = std::move(view);
  if (!view_) return;
  if (TPXViewLink* c = view_->Control()) {
    viewComponent_ = c->ViewComponent();
    viewComponent_->FreeNotification(this);
    viewHandle_ = c->RegisterBitmapChangeEvent(&TPixoranMIO::ViewCallback, this);
  }
  // Records left from another view would otherwise describe the wrong images.
  const int32_t n = std::max(view_->ImageCount(), 0);
  if (ParamsCount() > n) params_.resize(static_cast<size_t>(n));
  while (ParamsCount() < n) InsertParams(ParamsCount());
  Renumber();
}

void TPixoranMIO::ComponentRemoved(TComponent* component) {
  if (view_ && component && component == viewComponent_) {
    // Its destructor runs: it is only forgotten, never called.
    view_.reset();
    viewComponent_ = nullptr;
    viewHandle_ = -1;
  }
}

void TPixoranMIO::ViewCallback(void* userData, TPXViewLink* view, bool destroying) {
  auto* self = static_cast<TPixoranMIO*>(userData);
  if (!self || !self->view_ || view != self->view_->Control()) return;
  if (destroying) {
    // The view drops our entry itself.
    self->viewComponent_->RemoveFreeNotification(self);
    self->view_.reset();
    self->viewComponent_ = nullptr;
    self->viewHandle_ = -1;
    return;
  }
  self->ViewChanged(self->view_->LastChange(), self->view_->LastChangeIndex());
}

void TPixoranMIO::ViewChanged(int32_t kind, int32_t index) {
  switch (kind) {
    case pxmcInserted: {
      InsertParams(index);
      const int32_t at = std::clamp(index, 0, ParamsCount() - 1);
      inserted_ = params_[static_cast<size_t>(at)];
      break;
    }
    case pxmcDeleted: DeleteParams(index); break;
    case pxmcCleared: params_.clear(); break;
    default: break;
  }
}

TIOParamsVals* TPixoranMIO::GetParams(int32_t index) const {
  if (index < 0 || index >= ParamsCount()) return nullptr;
  return params_[static_cast<size_t>(index)].get();
}

void TPixoranMIO::InsertParams(int32_t index) {
  auto rec = std::make_shared<TIOParamsVals>();
  const int32_t count = ParamsCount();
  index = std::clamp(index, 0, count);
  if (count > 0) rec->Assign(*params_[static_cast<size_t>(index < count ? index : count - 1)]);
  params_.insert(params_.begin() + index, std::move(rec));
  Renumber();
}

void TPixoranMIO::DeleteParams(int32_t index) {
  if (index < 0 || index >= ParamsCount()) return;
  params_.erase(params_.begin() + index);
  Renumber();
}

void TPixoranMIO::CopyFirstParams() {
  for (size_t i = 1; i < params_.size(); ++i) params_[i]->CopySaveOptions(*params_[0]);
}

void TPixoranMIO::Renumber() {
  for (int32_t i = 0; i < ParamsCount(); ++i) {
    TIOParamsVals& p = *params_[static_cast<size_t>(i)];
    p.TIFFImageIndex = p.GIFImageIndex = p.DCXImageIndex = p.ICOImageIndex = i;
  }
}

int32_t TPixoranMIO::PositionOf(const TIOParamsVals* rec) const {
  for (int32_t i = 0; i < ParamsCount(); ++i)
    if (params_[static_cast<size_t>(i)].get() == rec) return i;
  return -1;
}

// ---------------------------------------------------------------- helpers

TPixoranIO& TPixoranMIO::Helper() {
  if (!helper_) helper_ = std::make_unique<TPixoranIO>(this);  // the dialogs tell the two components apart
  return *helper_;
}

bool TPixoranMIO::AdjustDPI(TPXBitmap& bitmap, TIOParamsVals& rec) {
  if (!HasImage(bitmap)) return true;
  TPixoranIO& io = Helper();
  io.SetAttachedPXBitmap(&bitmap);
  io.SetFilteredAdjustDPI(filteredAdjustDPI_);
  TIOParamsVals& p = io.Params();
  const bool sizeOfImage = rec.Width == bitmap.Width() && rec.Height == bitmap.Height();
  p.DpiX = rec.DpiX;
  p.DpiY = rec.DpiY;
  p.Width = bitmap.Width();
  p.Height = bitmap.Height();
  const bool done = io.AdjustBitmapDPI();
  io.SetAttachedPXBitmap(nullptr);
  if (!done) return false;
  rec.DpiX = p.DpiX;
  rec.DpiY = p.DpiY;
  // A composed GIF frame keeps its own rectangle in the record.
  if (sizeOfImage) {
    rec.Width = bitmap.Width();
    rec.Height = bitmap.Height();
  }
  return true;
}

class TPixoranMIO::TLoadScope {
 public:
  explicit TLoadScope(TPixoranMIO& mio) : mio_(mio) {
    if (mio_.loadDepth_++ == 0) {
      mio_.result_.Reset();
      mio_.cancelRequested_ = false;
    }
  }
  ~TLoadScope() {
    if (--mio_.loadDepth_ == 0) mio_.SettleResult();
  }
  TLoadScope(const TLoadScope&) = delete;
  TLoadScope& operator=(const TLoadScope&) = delete;

 private:
  TPixoranMIO& mio_;
};

TPXProgressRec TPixoranMIO::LoadProgress() {
  TPXProgressRec progress;
  progress.Aborting = &aborting_;
  progress.Result = &result_;
  return progress;
}

void TPixoranMIO::AbortOperation(TPXIOResult kind, std::string text) {
  FailOperation(result_, aborting_, cancelRequested_, kind, std::move(text));
}

void TPixoranMIO::FailFromException(std::exception_ptr error) {
  FailOperation(result_, aborting_, cancelRequested_, error);
}

void TPixoranMIO::SettleResult() { SettleOperation(result_, aborting_, cancelRequested_); }

void TPixoranMIO::Progress(int32_t percent) {
  if (OnProgress) OnProgress(this, percent);
}

void TPixoranMIO::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

TPXWia* TPixoranMIO::GetWia() {
  if (!wia_) {
    wia_ = std::make_unique<TPXWia>(this);
    wia_->OnProgress = [this](int32_t percent) {
      Progress(percent);
      return !aborting_.load();
    };
  }
  return wia_.get();
}

// ---------------------------------------------------------------- loading

struct TPixoranMIO::TPutState {
  int32_t Index = 0;  // where the next image goes in the view
  int32_t Put = 0;    // images put so far
  int64_t Bytes = 0;  // their storage together
  int32_t LastDelay = kDefaultDelay;
  int32_t FileType = 0;    // what the records say
  std::string FileName;    // for the failure texts
  std::string RecordName;  // what the records say (AVI frames keep it)
  // The record of the image put last: the next goes after it, wherever
  // the view's changes meanwhile (from a progress handler) moved it.
  std::shared_ptr<TIOParamsVals> Last;
  std::string Format;  // the format's name in the failure texts
  // "<format> <file>: ", what every failure text starts with.
  std::string Where() const;
};

TPixoranMIO::TPutState TPixoranMIO::StartPut(int32_t fileType, const std::string& fileName) {
  TPutState st;
  st.Index = view_ ? std::max(view_->SelectedImage(), 0) : 0;
  st.FileType = fileType;
  st.FileName = fileName;
  const TPXFormatCodec* codec = FindFormatCodec(fileType);
  st.Format = codec && codec->FullName ? codec->FullName : "file";
  return st;
}

std::string TPixoranMIO::TPutState::Where() const {
  return Format + (FileName.empty() ? std::string() : " " + FileName) + ": ";
}

void TPixoranMIO::RecordTemplate(TIOParamsVals& rec) const {
  // What an insertion would copy: the options of the record at the
  // insertion point (or the last one), never its description of an image.
  const int32_t at = view_ ? std::max(view_->SelectedImage(), 0) : 0;
  if (ParamsCount() > 0) rec.Assign(*params_[static_cast<size_t>(std::min(at, ParamsCount() - 1))]);
  rec.ResetInfo();
}

bool TPixoranMIO::PutImage(TPutState& st, TPXBitmap& image, const TIOParamsVals& params, int32_t delay,
                           const TColor* background) {
  if (!view_) return false;
  if (image.Width() <= 0 || image.Height() <= 0) return true;  // nothing to show: left out
  // The images of one load are held to the budget as one image would be:
  // a file of many small pages cannot claim far more than one page may.
  TPXBitmap* alpha = image.HasAlphaChannel() ? image.GetAlphaChannel() : nullptr;
  const int64_t bytes =
      int64_t{image.RowLen()} * image.Height() + (alpha ? int64_t{alpha->Width()} * alpha->Height() : 0);
  if (st.Bytes + bytes > CodecMemoryLimit()) {
    AbortOperation(iorTooLarge, st.Where() + "its images together exceed the memory budget (" + std::to_string(st.Put) +
                                    " images loaded)");
    return false;
  }
  TIOParamsVals rec;
  rec.Assign(params);
  TPXBitmap adjusted;
  TPXBitmap* shown = &image;
  if (autoAdjustDPI_) {
    try {
      adjusted.Assign(&image);
      if (!AdjustDPI(adjusted, rec)) {
        AbortOperation(iorNoMemory, st.Where() + "no storage to resample image " + std::to_string(st.Put));
        return false;
      }
    } catch (const EPXBitmapError&) {
      AbortOperation(iorNoMemory, st.Where() + "no storage to resample image " + std::to_string(st.Put));
      return false;
    }
    shown = &adjusted;
  }
  if (st.Last)
    if (const int32_t last = PositionOf(st.Last.get()); last >= 0) st.Index = last + 1;
  const int32_t index = std::clamp(st.Index, 0, view_->ImageCount());
  inserted_.reset();
  view_->InsertImageNoSelect(index);
  if (!view_) return false;
  // The load holds its record, not an index: what the view inserts or
  // deletes meanwhile moves it.
  std::shared_ptr<TIOParamsVals> held = std::move(inserted_);
  inserted_.reset();
  if (!held) {
    // A view that did not announce the insertion.
    if (ParamsCount() < view_->ImageCount()) InsertParams(index);
    held = index < ParamsCount() ? params_[static_cast<size_t>(index)] : nullptr;
    if (!held) {
      AbortOperation(iorFailed, st.Where() + "the view did not take image " + std::to_string(st.Put));
      return false;
    }
  }
  held->Assign(rec);
  held->FileType = st.FileType;
  held->FileName = st.RecordName;
  const int32_t pos = PositionOf(held.get());
  if (pos < 0) return true;  // deleted meanwhile
  bool stored = false;
  try {
    if (background) view_->SetImageBackground(pos, *background);
    stored = view_->SetImageBitmap(pos, *shown);
  } catch (const EPXBitmapError&) {
    stored = false;
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  if (!view_) return false;
  if (!stored) {
    // The store could not take it: a load that lost an image failed, and
    // the view keeps what it had.
    const int32_t now = PositionOf(held.get());
    if (now >= 0) {
      view_->DeleteImage(now);
      // A view without change callbacks leaves its record to us.
      if (view_ && ParamsCount() > view_->ImageCount()) DeleteParams(now);
    }
    AbortOperation(iorNoMemory, st.Where() + "the view's image store could not take image " + std::to_string(st.Put));
    return false;
  }
  view_->SetImageDelayTime(pos, delay);
  st.Bytes += bytes;
  ++st.Put;
  const int32_t now = PositionOf(held.get());
  st.Index = now >= 0 ? now + 1 : pos;
  st.Last = std::move(held);
  return !aborting_;
}

void TPixoranMIO::FinishLoad() {
  Renumber();
  if (view_) view_->Refresh();
  SettleResult();
  DoFinishWork();
}

void TPixoranMIO::RunLoad(const std::function<void()>& body) {
  aborting_ = false;
  try {
    body();
  } catch (const EPXBitmapError&) {
    // Storage is told, never raised: the view keeps what was put.
    AbortOperation(iorNoMemory, "no storage for an image of the file");
  } catch (const std::bad_alloc&) {
    AbortOperation(iorNoMemory, "no storage for an image of the file");
  } catch (...) {
    FailFromException(std::current_exception());
    FinishLoad();
    throw;
  }
  FinishLoad();
}

void TPixoranMIO::LoadThroughRecord(TStream& stream, int32_t fileType, const std::string& fileName) {
  if (!view_) return;
  TLoadScope scope(*this);
  RunLoad([&] {
    TPutState st = StartPut(fileType, fileName);
    const bool movie = fileType == ioAVI;
    if (movie) {
      // Movie frames keep the file's name and no file type in their records.
      st.FileType = kAVIType;
      st.Format = "AVI";
      st.RecordName = fileName;
    }
    const TPXFormatCodec* codec = FindFormatCodec(fileType);
    if (!codec || (!codec->Read && !codec->ReadEach)) {
      AbortOperation(iorUnknownFormat, st.Where() + "no reader");
      return;
    }
    TPXProgressRec progress = LoadProgress();
    const TColor* none = nullptr;
    TIOParamsVals work;
    RecordTemplate(work);
    // An animation's frames show over its background colour.
    int32_t known = 0;   // the image count, when the record counts before reading
    int32_t handed = 0;  // images the reader handed over
    const auto put = [&](TPXBitmap& image, TIOParamsVals& params) {
      const int32_t i = handed++;
      FixDefaultDpi(params);
      if (movie && params.AVIFrameDelay >= 1) st.LastDelay = params.AVIFrameDelay;  // milliseconds
      else if (params.GIFDelayTime >= 1)
        st.LastDelay = static_cast<int32_t>(std::min<int64_t>(int64_t{params.GIFDelayTime} * 10, INT32_MAX));
      if (movie && i == 0 && view_)
        view_->ReserveCacheSpace(params.AVIFrameCount, image.Width(), image.Height(),
                                 params.BitsPerSample * params.SamplesPerPixel);
      const TBGR b = params.GIFBackground;
      const TColor background = RGBColor(b.r, b.g, b.b);
      const bool animation = fileType == ioGIF && params.GIFImageCount > 1;
      const bool ok = PutImage(st, image, params, st.LastDelay, animation ? &background : none);
      const int32_t count = known > 0 ? known : codec->ImageCount ? params.*(codec->ImageCount) : 0;
      if (ok && count > 0) Progress(static_cast<int32_t>(int64_t{i} * 100 / count));
      return ok;
    };
    if (codec->ReadEach) {
      // A record that leaves no image count: the count first, for progress.
      if (!codec->ImageCount && codec->Count) {
        const int64_t start = stream.Position();
        known = codec->Count(stream);
        stream.SetPosition(start);
      }
      codec->ReadEach(stream, work, progress, put);
    } else {
      // Image after image through the reader, each from the start.
      const int64_t start = stream.Position();
      int32_t count = codec->Count && codec->ImageIndex ? codec->Count(stream) : 1;
      stream.SetPosition(start);
      TPXBitmap image, alpha;
      for (int32_t i = 0; i < count && !aborting_; ++i) {
        TIOParamsVals rec;
        rec.Assign(work);
        if (codec->ImageIndex) rec.*(codec->ImageIndex) = i;
        image.FreeImage(true);
        alpha.FreeImage(true);
        stream.SetPosition(start);
        codec->Read(stream, image, rec, progress, false, 0, alpha);
        if (aborting_) break;
        if (codec->ImageCount && rec.*(codec->ImageCount) > 0) count = rec.*(codec->ImageCount);
        known = count;
        AlphaIntoBitmap(image, alpha);
        if (!put(image, rec)) break;
      }
    }
    if (!aborting_ && st.Put == 0) AbortOperation(iorCorrupt, st.Where() + "the file holds no image");
  });
}

void TPixoranMIO::LoadFile(const std::string& fileName, int32_t fileType) {
  if (!view_) return;
  TLoadScope scope(*this);
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead);
  } catch (...) {
    FailFromException(std::current_exception());
    SettleResult();
    DoFinishWork();
    throw;
  }
  LoadThroughRecord(*file, fileType, fileName);
}

void TPixoranMIO::LoadGIFFrames(const std::string& fileName) { LoadFile(fileName, ioGIF); }
void TPixoranMIO::LoadTIFFPages(const std::string& fileName) { LoadFile(fileName, ioTIFF); }
void TPixoranMIO::LoadICOImages(const std::string& fileName) { LoadFile(fileName, ioICO); }
void TPixoranMIO::LoadDCXPages(const std::string& fileName) { LoadFile(fileName, ioDCX); }
void TPixoranMIO::LoadGIFFrames(TStream& stream) { LoadThroughRecord(stream, ioGIF, {}); }
void TPixoranMIO::LoadTIFFPages(TStream& stream) { LoadThroughRecord(stream, ioTIFF, {}); }
void TPixoranMIO::LoadICOImages(TStream& stream) { LoadThroughRecord(stream, ioICO, {}); }
void TPixoranMIO::LoadDCXPages(TStream& stream) { LoadThroughRecord(stream, ioDCX, {}); }

void TPixoranMIO::LoadAVIFrames(const std::string& fileName) {
  if (!view_) return;
  TLoadScope scope(*this);
  std::unique_ptr<TFileStream> file;
  std::exception_ptr error;
  try {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead);
  } catch (...) {
    error = std::current_exception();
  }
  // A movie that cannot be opened is told, not raised, and ends like a load.
  if (error) RunLoad([&] { FailFromException(error); });
  else LoadThroughRecord(*file, ioAVI, fileName);
}

void TPixoranMIO::LoadOneImage(const std::string& fileName) {
  if (!view_) return;
  TLoadScope scope(*this);
  RunLoad([&] {
    // Through the I/O component's whole load: its reader, its kinds and
    // texts, its AutoAdjustDPI step; a file that cannot be opened raises.
    TPixoranIO& io = Helper();
    TPXBitmap image;
    io.SetAttachedPXBitmap(&image);
    io.SetAutoAdjustDPI(false);  // done once, when the image is put
    RecordTemplate(io.Params());
    struct TDetach {
      TPixoranIO& Io;
      ~TDetach() { Io.SetAttachedPXBitmap(nullptr); }
    } detach{io};
    io.LoadFromFile(fileName);
    if (io.Aborting()) {
      AbortOperation(io.LastResult() == iorOk ? iorFailed : io.LastResult(), io.LastResultText());
      return;
    }
    TPutState st = StartPut(io.Params().FileType, fileName);
    st.RecordName = fileName;
    // A partial image keeps its note.
    if (io.LastResult() != iorOk) result_.Set(io.LastResult(), io.LastResultText());
    PutImage(st, image, io.Params(), kDefaultDelay, nullptr);
  });
}

void TPixoranMIO::LoadFromFile(const std::string& fileName) {
  TLoadScope scope(*this);
  if (fileName.find_first_not_of(" \t\r\n") == std::string::npos) {
    AbortOperation(iorNotFound, "no file name given");
    return;
  }
  // The formats of several images, by the records' own extensions.
  const TPXExtensionRoute* route = FindExtensionRoute(LowerExtension(fileName));
  const int32_t type = route ? route->LoadType : ioUnknown;
  if (type == ioGIF || type == ioTIFF || type == ioICO || type == ioDCX) LoadFile(fileName, type);
  else if (type == ioAVI) LoadAVIFrames(fileName);
  else LoadOneImage(fileName);
}

// ---------------------------------------------------------------- dialog and acquisition

bool TPixoranMIO::DoPreviews(int32_t index, uint32_t pages) {
  if (!view_) return false;
  if (view_->ImageCount() > 0 && view_->SelectedImage() < 0) view_->SetSelectedImage(0);
  const int32_t selected = view_->SelectedImage();
  TPXBitmap current;
  if (selected < 0 || !view_->CopyImage(selected, current)) return false;
  TIOParamsVals* rec = GetParams(index < 0 ? 0 : index);
  if (!rec) return false;
  bool ok = false;
  if (auto& hook = PXDialogHooks().Previews) {
    TPixoranIO& io = Helper();
    io.SetAttachedPXBitmap(&current);
    io.Params().Assign(*rec);
    io.SetPreviewsParams(previewsParams_);
    io.SetBWConversion(options_[0]);
    io.SetSimplifiedParamsDialogs(simplifiedParamsDialogs_);
    io.SetMsgLanguage(msgLanguage_);
    io.SetPreviewFont(previewFont_);
    io.SetDialogsMeasureUnit(dialogsMeasureUnit_);
    try {
      ok = hook(io, pages);
    } catch (...) {
      io.SetAttachedPXBitmap(nullptr);
      throw;
    }
    io.SetAttachedPXBitmap(nullptr);
    // The record may have gone while the dialog ran.
    if ((rec = GetParams(index < 0 ? 0 : index))) rec->Assign(io.Params());
  }
  if (index < 0) CopyFirstParams();
  Renumber();
  if (view_) view_->Refresh();
  return ok;
}

void TPixoranMIO::AcquireBitmap(TPXBitmap& bitmap, TIOParamsVals*& params) {
  params = nullptr;
  bool handled = false;
  if (OnAcquireBitmap) OnAcquireBitmap(this, bitmap, handled);
  if (handled || !view_) return;
  acquirePos_ = std::clamp(acquirePos_, 0, view_->ImageCount());
  inserted_.reset();
  view_->InsertImageNoSelect(acquirePos_);
  std::shared_ptr<TIOParamsVals> rec = std::move(inserted_);
  inserted_.reset();
  if (!view_ || !rec) return;
  // Made from its neighbour's record: it keeps the options, not the metadata.
  rec->ResetInfo();
  // It describes the acquired image, which AutoAdjustDPI resamples.
  rec->Width = bitmap.Width();
  rec->Height = bitmap.Height();
  FixDefaultDpi(*rec);
  params = rec.get();
  TPXBitmap adjusted;
  TPXBitmap* image = &bitmap;
  bool adjustedOk = true;
  if (autoAdjustDPI_) {
    try {
      adjusted.Assign(&bitmap);
      adjustedOk = AdjustDPI(adjusted, *rec);
    } catch (const EPXBitmapError&) {
      adjustedOk = false;
    }
    image = &adjusted;
  }
  const int32_t pos = PositionOf(rec.get());
  if (pos < 0) return;
  if (!adjustedOk) {
    // Storage is told, not raised; the view loses the image it made for it.
    view_->DeleteImage(pos);
    params = nullptr;
    result_.Reset();
    result_.Set(iorNoMemory, "acquired image: no storage to resample it");
    return;
  }
  view_->SetImageBitmap(pos, *image);
  view_->SetImageDelayTime(pos, kDefaultDelay);
  acquirePos_ = pos + 1;
}

}  // namespace pixoran
