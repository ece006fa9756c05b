// The AVI module: a record the registry never lists. A file named .avi
// loads its first frame (the I/O component) or all its frames (the
// multi-image component) through this record's readers; AVI is detected
// from a stream but takes no stream load, and LoadFromFileFormat does not
// take it (no cfLoadFile), so loads of it by type or from a stream fail.
#include <memory>
#include <string>

#include "core/kopxutils_settings.h"
#include "io/formats/avi/pxavi.h"
#include "io/formats/formats.h"
#include "io/pixoranio_params.h"
#include "io/pxformats.h"

namespace pixoran {

namespace {

// The load's stream, lent to the frame reader (which otherwise owns what
// it reads).
class TLentStream : public TStream {
 public:
  explicit TLentStream(TStream& source) : s_(source) {}
  int64_t Read(void* buffer, int64_t count) override { return s_.Read(buffer, count); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return s_.Seek(offset, origin); }
  int64_t Size() override { return s_.Size(); }
  bool SetSize(int64_t) override { return false; }

 private:
  TStream& s_;
};

bool OpenMovie(TStream& stream, TAVIReader& reader, TPXProgressRec& progress) {
  if (!reader.Open(std::make_unique<TLentStream>(stream))) {
    progress.AbortWith(reader.FailureKind(), reader.FailureText());
    return false;
  }
  if (reader.FrameCount() <= 0) {
    progress.AbortWith(iorCorrupt, "AVI: the file holds no frame");
    return false;
  }
  return true;
}

// Decodes frame i aside; false (the reason told) when it cannot be shown.
bool ReadMovieFrame(TAVIReader& reader, int32_t i, TPXBitmap& frame, int32_t& bits, TPXProgressRec& progress) {
  frame.FreeImage(true);
  bits = reader.ReadFrame(i, frame, progress);
  if (progress.Aborted()) return false;
  if (bits == 0 || frame.Width() <= 0 || frame.Height() <= 0) {
    progress.AbortWith(iorCorrupt, "AVI: frame " + std::to_string(i) + " cannot be decoded");
    return false;
  }
  return true;
}

// What a frame says of itself; a movie names no resolution.
void DescribeFrame(TIOParamsVals& params, TPXBitmap& frame, int32_t bits, const TAVIReader& reader) {
  params.AVIFrameCount = reader.FrameCount();
  params.AVIFrameDelay = reader.FrameDelay();
  params.BitsPerSample = bits <= 8 ? bits : bits == 15 ? 5 : 8;
  params.SamplesPerPixel = bits <= 8 ? 1 : 3;
  params.Width = frame.Width();
  params.Height = frame.Height();
  params.SetDpiX(PXSettings().DefaultDpiX);
  params.SetDpiY(PXSettings().DefaultDpiY);
  params.FreePalette();
}

// The first frame, read aside: a frame that fails leaves the picture as it was.
void AVIFormatRead(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, bool paramsOnly,
                   int64_t, TPXBitmap&) {
  TAVIReader reader;
  if (!OpenMovie(stream, reader, progress)) return;
  TPXBitmap frame;
  int32_t bits = 0;
  if (!ReadMovieFrame(reader, 0, frame, bits, progress)) return;
  DescribeFrame(params, frame, bits, reader);
  if (paramsOnly) return;
  try {
    if (bitmap.Location() == pxTBitmap) bitmap.Assign(&frame);
    else frame.TransferTo(bitmap);
  } catch (const EPXBitmapError&) {
    progress.AbortWith(iorNoMemory, "AVI: no storage for frame 0");
  }
}

// Every frame in order (a run-length frame builds on the one before).
void AVIFormatReadEach(TStream& stream, TIOParamsVals& params, TPXProgressRec& progress, const TPXImageSink& put) {
  TAVIReader reader;
  if (!OpenMovie(stream, reader, progress)) return;
  TPXBitmap frame;
  for (int32_t i = 0; i < reader.FrameCount() && !progress.Aborted(); ++i) {
    int32_t bits = 0;
    if (!ReadMovieFrame(reader, i, frame, bits, progress)) return;
    TIOParamsVals rec;
    rec.Assign(params);
    DescribeFrame(rec, frame, bits, reader);
    // The multi-image record keeps hundredths of a second, as GIF delays are kept.
    rec.GIFDelayTime = reader.FrameDelay() / 10;
    if (!put(frame, rec)) return;
  }
}

int32_t AVIFrameCountOf(TStream& stream) {
  TAVIReader reader;
  return reader.Open(std::make_unique<TLentStream>(stream)) ? reader.FrameCount() : 0;
}

constexpr TPXFormatCodec kCodecs[] = {{
    .FileType = ioAVI,
    .LoadRoutes = "avi",
    .Read = AVIFormatRead,
    .Probe = IsAVIStream,
    .Count = AVIFrameCountOf,
    .ImageCount = &TIOParamsVals::AVIFrameCount,
    .ReadEach = AVIFormatReadEach,
    .Flags = cfNoAutoAdjustDPI,
    .WholeFile = wfFirstFrame,
}};

constexpr TPXDetectStep kSteps[] = {
    {.Rank = drAVI, .FileType = ioAVI},
};

}  // namespace

const TPXFormatModule& AVIFormatModule() {
  static const TPXFormatModule module{kCodecs, kSteps, {}};
  return module;
}

}  // namespace pixoran
