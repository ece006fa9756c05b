/*
 * Shared helpers for the format filters: size and memory checks that refuse a declared image
 * through progress.AbortWith before anything is allocated, a failure text for writes, and
 * conversions between masks, alpha bitmaps and pixel formats. TPXByteSource keeps a window of the
 * stream in buf_, with base_ the stream position of its first byte, pos_ the next unread byte and
 * fill_ the bytes loaded. Every read is cut at limit_, so a reader never takes bytes past its
 * image's data. TPXFilterOut and RunFilter turn write failures and exceptions into the same abort
 * flag the size checks set.
 */
#include "io/pxfiltutil.h"

#include <algorithm>
#include <cstring>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_colors.h"
#include "core/kopxutils_helpers.h"
#include "core/kopxutils_settings.h"
#include "core/pxfault_internal.h"

namespace pixoran {

namespace {
// A destination row may take at most 64 MiB (2^26 bytes), and a whole image at most 2^40 bytes.
constexpr int64_t kMaxDestRowBytes = int64_t{64} << 20;
constexpr int64_t kMaxDestImageBytes = int64_t{1} << 40;
}  // namespace

// A position past the stream's end gives 0, not a negative count.
int64_t StreamBytesLeft(TStream& stream) {
  const int64_t left = stream.Size() - stream.Position();
  return left > 0 ? left : 0;
}

// RowsDone is set even without a callback; Report gets k times Per, truncated: with Per 0.5, row 7
// reports 3.
bool BeginFilterRow(TPXProgressRec& progress, int64_t k) {
  progress.RowsDone = static_cast<int32_t>(k);
  if (progress.OnProgress) progress.Report(TruncToInt32(static_cast<double>(k) * progress.Per));
  return !progress.Aborted();
}

bool FilterImageSizeOk(int64_t width, int64_t height, int32_t bitsPerPixel) {
  // Width and height are capped at INT32_MAX before CalcRowLen sees them.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  const int64_t row = CalcRowLen(width, bitsPerPixel);
  // row * height cannot overflow: row is at most 2^26 and height below 2^31, so the product stays
  // under 2^57.
  return row > 0 && row <= kMaxDestRowBytes && row * height <= kMaxDestImageBytes;
}

bool CheckDeclaredImage(const char* format, int64_t width, int64_t height, int32_t bitsPerPixel, int64_t bytesLeft,
                        double maxExpansion, TPXProgressRec& progress) {
  const std::string name = format ? std::string(format) + ": " : std::string();
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width <= 0 || height <= 0) {
    progress.AbortWith(iorCorrupt, name + "impossible image size " + size);
    return false;
  }
  if (!FilterImageSizeOk(width, height, bitsPerPixel)) {
    progress.AbortWith(iorTooLarge, name + "image size " + size + " is beyond what can be held");
    return false;
  }
  // Both sides are already at most INT32_MAX, so their product fits in int64. Example: 40,000,000
  // decoded bytes against 100,000 bytes left at an expansion of 100 exceed the 10,000,000 allowed,
  // so the image is refused.
  if (maxExpansion > 0 && width * height > 65536) {
    const double decoded = static_cast<double>(CalcRowLen(width, bitsPerPixel)) * static_cast<double>(height);
    if (decoded > static_cast<double>(std::max<int64_t>(bytesLeft, 0)) * maxExpansion) {
      progress.AbortWith(iorTooLarge, name + "image size " + size + " claimed by only " + std::to_string(bytesLeft) +
                                          " bytes of data");
      return false;
    }
  }
  return true;
}

bool CheckWorkBuffer(const char* format, int64_t bytes, TPXProgressRec& progress) {
  // One of the library's allocation points: the buffer follows this check.
  // Within the budget's floor no limit need be worked out: the limit reads
  // the machine's free memory, which costs far more than a strip's decoding
  // when a reader checks a buffer per strip.
  const bool refused = PXAllocationFails();
  // A negative byte count never passes and falls through to the budget message.
  if (!refused && bytes >= 0 && (bytes <= PXSettings().CodecMemoryFloor || bytes <= CodecMemoryLimit())) return true;
  const std::string name = format ? std::string(format) + ": " : std::string();
  if (refused) {
    progress.AbortWith(iorNoMemory, name + "no memory for a work buffer of " + std::to_string(bytes) + " bytes");
    return false;
  }
  // The data may well hold what it claims; it is the memory budget that
  // cannot take it, as memory that cannot be had.
  progress.AbortWith(iorNoMemory,
                     name + "a work buffer of " + std::to_string(bytes) + " bytes exceeds the memory budget");
  return false;
}

std::string WriteFailureText(TStream& stream) {
  if (auto* file = dynamic_cast<TFileStream*>(&stream)) {
    // An error of 0 means the stream wrote short without a system error.
    const int error = file->LastWriteError();
    return "cannot write " + file->FileName() + ": " + (error != 0 ? std::strerror(error) : "short write");
  }
  return "cannot write to the output stream";
}

void FailFromException(TPXProgressRec& progress, std::exception_ptr error, const char* format) {
  std::string text;
  // IOResultOfException gives the result kind and fills text with its message.
  const TPXIOResult kind = IOResultOfException(error, text);
  if (format) text = std::string(format) + ": " + text;
  progress.AbortWith(kind, std::move(text));
}

TPXByteSource::TPXByteSource(TStream& stream, int64_t limit, int64_t bufferSize)
    : stream_(stream), base_(stream.Position()) {
  const int64_t end = stream.Size();
  // Example: with limit -1, a stream of 1000 bytes and a position of 200, limit_ is 1000 and the
  // buffer is 800 bytes. At the limit the buffer is clamped to 1 byte, so it is never empty.
  limit_ = (limit < 0 || limit > end) ? end : limit;
  if (limit_ < base_) limit_ = base_;
  buf_.resize(static_cast<size_t>(std::clamp<int64_t>(std::min(bufferSize, limit_ - base_), 1, bufferSize)));
}

bool TPXByteSource::Refill() {
  // base_ moves past the bytes already loaded, so the new window follows the old one in the
  // stream.
  base_ += static_cast<int64_t>(fill_);
  pos_ = fill_ = 0;
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf_.size()), limit_ - base_);
  if (want <= 0) return false;
  stream_.SetPosition(base_);
  const int64_t got = stream_.Read(buf_.data(), want);
  if (got <= 0) return false;
  fill_ = static_cast<size_t>(got);
  return true;
}

const uint8_t* TPXByteSource::TakeSlow(int64_t count) {
  // A count the limit cannot supply returns nullptr before the buffer is touched.
  if (count <= 0 || count > limit_ - Position()) return nullptr;
  // Keep the unread bytes, at the front of a buffer large enough for count.
  const size_t kept = fill_ - pos_;
  std::memmove(buf_.data(), buf_.data() + pos_, kept);
  // base_ takes pos_ and pos_ becomes 0, so Position() is unchanged; a failed read below leaves
  // the source where it was, with the kept bytes still buffered.
  base_ += static_cast<int64_t>(pos_);
  pos_ = 0;
  fill_ = kept;
  // The buffer keeps its grown size for later reads.
  if (buf_.size() < static_cast<size_t>(count)) buf_.resize(static_cast<size_t>(count));
  while (static_cast<int64_t>(fill_) < count) {
    const int64_t at = base_ + static_cast<int64_t>(fill_);
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf_.size() - fill_), limit_ - at);
    stream_.SetPosition(at);
    const int64_t got = want > 0 ? stream_.Read(buf_.data() + fill_, want) : 0;
    if (got <= 0) return nullptr;
    fill_ += static_cast<size_t>(got);
  }
  pos_ = static_cast<size_t>(count);
  return buf_.data();
}

void TPXByteSource::Reload() {
  base_ = stream_.Position();
  pos_ = fill_ = 0;
  if (limit_ < base_) limit_ = base_;
}

void TPXByteSource::SetPosition(int64_t position) {
  // Inside the loaded window only pos_ moves. Elsewhere the buffer is dropped and the next Refill
  // reads from the new position, since fill_ is 0.
  if (position >= base_ && position <= base_ + static_cast<int64_t>(fill_)) {
    pos_ = static_cast<size_t>(position - base_);
    return;
  }
  base_ = position;
  pos_ = fill_ = 0;
}

int64_t TPXByteSource::ReadUpTo(uint8_t* dest, int64_t count) {
  int64_t done = 0;
  while (count > 0) {
    // An empty window is refilled; a failed refill ends the copy with what was read so far.
    if (pos_ == fill_ && !Refill()) break;
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(fill_ - pos_));
    std::memcpy(dest, buf_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    dest += n;
    count -= n;
    done += n;
  }
  return done;
}

bool TPXByteSource::Skip(int64_t count) {
  if (count <= 0) return true;
  // Bytes already in the buffer are skipped without touching the stream.
  if (count <= static_cast<int64_t>(fill_ - pos_)) {
    pos_ += static_cast<size_t>(count);
    return true;
  }
  // Past the buffer: moved over without reading.
  const int64_t to = Position() + count;
  // A skip past limit_ stops at limit_ and reports false.
  SetPosition(std::min(to, limit_));
  return to <= limit_;
}

bool TPXFilterOut::Put(const void* data, int64_t count) {
  // After the first failure later calls write nothing, so the abort is reported only once.
  if (error_) return false;
  SafeStreamWrite(stream_, error_, data, count);
  if (error_)
    progress_.AbortWith(iorWriteFailed, (format_ ? std::string(format_) + ": " : "") + WriteFailureText(stream_));
  return !error_;
}

bool MakeOpaqueMask(TPXMask& mask, int32_t width, int32_t height) {
  if (!mask.Allocate(width, height, 8)) return false;
  mask.Fill(255);
  // The bounds cover the whole image, which marks the mask as not empty.
  mask.X1 = 0, mask.Y1 = 0, mask.X2 = width - 1, mask.Y2 = height - 1;
  return true;
}

TPXMask* OpaqueMask(std::unique_ptr<TPXMask>& mask, int32_t width, int32_t height) {
  if (!mask) mask = std::make_unique<TPXMask>();
  return MakeOpaqueMask(*mask, width, height) ? mask.get() : nullptr;
}

bool MaskToAlphaBitmap(TPXMask& mask, TPXBitmap& alpha) {
  const int32_t w = mask.Width(), h = mask.Height();
  if (mask.BitsPerPixel() != 8 || w <= 0 || h <= 0 || !alpha.Allocate(w, h, pxGray8)) return false;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = alpha.Scanline(y);
    if (!d) return false;
    std::memcpy(d, mask.GetRowPointer(y), static_cast<size_t>(w));
  }
  alpha.SyncFull();
  return true;
}

bool AlphaBitmapToMask(TPXBitmap& alpha, TPXMask& mask) {
  const int32_t w = alpha.Width(), h = alpha.Height();
  if (alpha.PixelFormat() != pxGray8 || !MakeOpaqueMask(mask, w, h)) return false;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = alpha.Scanline(y);
    if (!a) return false;
    std::memcpy(mask.GetRowPointer(y), a, static_cast<size_t>(w));
  }
  mask.SyncFull();
  return true;
}

std::unique_ptr<TPXBitmap> ConvertedCopy(TPXBitmap& source, TPXPixelFormat format) {
  auto copy = std::make_unique<TPXBitmap>();
  copy->CopyPixelsFrom(source);
  copy->BWConversion = source.BWConversion;
  if (copy->PixelFormat() != format) copy->SetPixelFormat(format);
  // A format that is still different after SetPixelFormat is raised as EPXBitmapError.
  if (copy->PixelFormat() != format) throw EPXBitmapError("Cannot convert the image");
  return copy;
}

TPXBitmap& OneBitRows(TPXBitmap& source, std::unique_ptr<TPXBitmap>& work, TBGR& color0, TBGR& color1) {
  color0 = TBGR{0, 0, 0};
  color1 = TBGR{255, 255, 255};
  if (source.PixelFormat() == pxBW1) return source;
  std::unique_ptr<TPXBitmap> rgb;
  TPXBitmap* colours = &source;
  if (source.PixelFormat() != pxBGR24) {
    rgb = ConvertedCopy(source, pxBGR24);
    colours = rgb.get();
  }
  TBGR c0{}, c1{};
  // A source with exactly two colours is stored as a mask of those two, which replace the black
  // and white defaults.
  if ((work = ExtractTwoColorMask(*colours, c0, c1))) {
    color0 = c0;
    color1 = c1;
    return *work;
  }
  // The BGR24 copy is reused when one was made; otherwise a new copy is taken, so the caller's
  // source is never reduced in place.
  work = rgb ? std::move(rgb) : ConvertedCopy(source, pxBGR24);
  work->SetPixelFormat(pxBW1);
  return *work;
}

void AlphaIntoBitmap(TPXBitmap& bitmap, TPXBitmap& alpha) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // An alpha bitmap of another format or size is ignored.
  if (alpha.PixelFormat() != pxGray8 || alpha.Width() != w || alpha.Height() != h || w <= 0) return;
  TPXBitmap* a = bitmap.GetAlphaChannel();
  if (!a) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = alpha.Scanline(y);
    uint8_t* d = a->Scanline(y);
    // A row that cannot be had ends the copy, but SyncFull still runs on the rows copied.
    if (!s || !d) break;
    std::memcpy(d, s, static_cast<size_t>(w));
  }
  a->SyncFull();
}

}  // namespace pixoran
