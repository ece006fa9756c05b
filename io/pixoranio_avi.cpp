// AVI frames of the I/O component.
#include "core/kopxutils_settings.h"
#include "io/pixoranio.h"
#include "io/pixoranio_codecs.h"
#include "io/formats/avi/pxavi.h"

namespace pixoran {

int32_t TPixoranIO::OpenAVIFile(const std::string& fileName) {
  // No finishing event, but a result of its own.
  result_.Reset();
  cancelRequested_ = false;
  // Any earlier reader is dropped first, so a failed open leaves no file open and a later
  // LoadFromAVI reports that none is.
  CloseAVIFile();
  aviFrameCount_ = 0;
  params_->AVIFrameCount = 0;
  params_->FileName = fileName;
  params_->FileType = 0;
  std::unique_ptr<TStream> stream;
  try {
    stream = std::make_unique<TFileStream>(fileName, fmOpenRead);
  } catch (...) {
    std::string text;
    const TPXIOResult kind = IOResultOfException(std::current_exception(), text);
    AbortOperation(kind, "AVI: " + text);
    return 0;
  }
  auto reader = std::make_shared<TAVIReader>();
  // The reader takes ownership of the stream; on failure its own kind and text become the result,
  // and the function returns 0 frames.
  if (!reader->Open(std::move(stream))) {
    AbortOperation(reader->FailureKind(), reader->FailureText());
    return 0;
  }
  avi_ = std::move(reader);
  aviFrameCount_ = params_->AVIFrameCount = avi_->FrameCount();
  // The delay stays 0 until a frame is read; LoadFromAVI then takes it from the reader.
  aviFrameDelay_ = params_->AVIFrameDelay = 0;
  return aviFrameCount_;
}

void TPixoranIO::CloseAVIFile() { avi_.reset(); }

void TPixoranIO::LoadFromAVI(int32_t frame) {
  // When HandOff takes the call, this one returns at once and the lambda repeats it with the same
  // frame.
  if (HandOff([this, frame] { LoadFromAVI(frame); })) return;
  RunOperation([&] {
    aborting_ = false;
    if (!PrepareBitmap()) {
      AbortOperation(iorFailed, "AVI: the attached bitmap cannot take the frame");
      return;
    }
    if (!avi_) {
      AbortOperation(iorFailed, "AVI: no file is open");
      return;
    }
    // Frames are numbered from 0: with 10 frames, frame 10 is refused here.
    if (frame < 0 || frame >= avi_->FrameCount()) {
      AbortOperation(iorFailed,
                     "AVI: frame " + std::to_string(frame) + " is not among the " + std::to_string(avi_->FrameCount()));
      return;
    }
    params_->ResetInfo();
    TPXProgressRec progress = MakeProgress();
    // Read aside: a frame that fails leaves the picture as it was.
    TPXBitmap read;
    // A return of 0 means the frame failed; any other value is its bits per pixel, used below.
    const int32_t bits = avi_->ReadFrame(frame, read, progress);
    if (bits == 0) {
      AbortOperation(iorCorrupt, "AVI: frame " + std::to_string(frame) + " cannot be decoded");
      return;
    }
    try {
      // A platform bitmap receives a copy; any other working bitmap is filled by TransferTo.
      if (working_->Location() == pxTBitmap) working_->Assign(&read);
      else read.TransferTo(*working_);
    } catch (const EPXBitmapError&) {
      AbortOperation(iorNoMemory, "AVI: no storage for frame " + std::to_string(frame));
      return;
    }
    TIOParamsVals& p = *params_;
    aviFrameCount_ = p.AVIFrameCount = avi_->FrameCount();
    aviFrameDelay_ = p.AVIFrameDelay = avi_->FrameDelay();
    // Example: 8 bits gives 8 bits and 1 sample, 15 gives 5 bits and 3 samples, and 24 gives 8
    // bits and 3 samples.
    p.BitsPerSample = bits <= 8 ? bits : bits == 15 ? 5 : 8;
    p.SamplesPerPixel = bits <= 8 ? 1 : 3;
    p.Width = working_->Width();
    p.Height = working_->Height();
    // Each frame gets the settings' default resolution.
    p.SetDpiX(PXSettings().DefaultDpiX);
    p.SetDpiY(PXSettings().DefaultDpiY);
    p.FreePalette();
    UpdateAttached();
  });
}

void TPixoranIO::LoadAVIFileFirstFrame(const std::string& fileName) {
  RunOperation([&] {
    // Through the AVI record, as every load by extension reads its format;
    // a file that cannot be opened is told, not raised.
    aborting_ = false;
    // This load reads through the AVI record and never sets avi_, so LoadFromAVI still needs
    // OpenAVIFile first.
    CloseAVIFile();
    aviFrameCount_ = 0;
    std::unique_ptr<TFileStream> file;
    try {
      file = std::make_unique<TFileStream>(fileName, fmOpenRead);
    } catch (...) {
      std::string text;
      const TPXIOResult kind = IOResultOfException(std::current_exception(), text);
      AbortOperation(kind, "AVI: " + text);
      return;
    }
    LoadThrough(*file, FindFormatCodec(ioAVI), ioAVI, &fileName);
    // On failure the frame count stays 0 from above.
    if (aborting_) return;
    aviFrameCount_ = params_->AVIFrameCount;
    aviFrameDelay_ = params_->AVIFrameDelay;
  });
}

}  // namespace pixoran
