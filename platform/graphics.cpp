// Framework colours and the platform bitmap; the canvas is in
// graphics_canvas.cpp, graphics_shapes.cpp and graphics_fonts.cpp.
#include "platform/graphics.h"

#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <cstring>

#include "platform/graphics_fault_internal.h"

namespace pixoran {

namespace {
// The allocation hook: left until the armed allocation, -1 when disarmed.
std::atomic<int64_t> gFaultCountdown{-1};
// Counts the guarded allocations seen while armed; each PXArmBitmapFault resets it.
std::atomic<int64_t> gAllocations{0};
std::atomic<bool> gFaultFired{false};
}  // namespace

// Arms the hook so the nth guarded allocation after this call fails; an n of 0 or less disarms it.
// Also clears the fired flag and the count.
void PXArmBitmapFault(int64_t n) {
  gFaultFired = false;
  gAllocations = 0;
  gFaultCountdown = n > 0 ? n : -1;
}

bool PXBitmapFaultFired() { return gFaultFired; }

int64_t PXBitmapAllocationCount() { return gAllocations; }

// Called before each guarded allocation. With n=2, the first call takes the countdown from 2 to 1
// and succeeds, and the second takes it from 1 to 0 and fails. The third call takes it to -1, and
// after that the early return skips both counting and failing.
bool PXBitmapAllocationFails() {
  if (gFaultCountdown.load(std::memory_order_relaxed) < 0) return false;
  ++gAllocations;
  if (gFaultCountdown.fetch_sub(1) != 1) return false;
  gFaultFired = true;
  return true;
}

TColor ColorToRGB(TColor color) {
  // Colours without the clSystemColor bit are plain RGB, masked to their low 24 bits. System
  // colours index the table below by their low byte, and an index past its end gives 0.
  if ((color & clSystemColor) == 0) return color & 0xFFFFFF;
  // Classic desktop scheme.
  static const TColor kSystem[] = {0xC8D0D4, 0x984E00, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
                                   0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
                                   0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
                                   0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF8000, 0xC8D0D4};
  const unsigned idx = static_cast<unsigned>(color) & 0xFF;
  return idx < sizeof(kSystem) / sizeof(kSystem[0]) ? kSystem[idx] : 0;
}

QImage::Format QtFormatOf(TPixelFormat pf) {
  switch (pf) {
    case pf1bit: return QImage::Format_Mono;
    case pf4bit:
    case pf8bit: return QImage::Format_Indexed8;
    case pf15bit: return QImage::Format_RGB555;
    case pf16bit: return QImage::Format_RGB16;
    case pf32bit: return QImage::Format_RGB32;
    // Every other format, pf24bit included, is held as 3-byte BGR888.
    default: return QImage::Format_BGR888;
  }
}

// Maps a requested format onto one the image can hold: 4-bit is stored as 8-bit indexed, and
// device and custom formats as 24-bit.
static TPixelFormat HeldFormat(TPixelFormat pf) {
  if (pf == pf4bit) return pf8bit;
  if (pf == pfDevice || pf == pfCustom) return pf24bit;
  return pf;
}

// New indexed images get a black and white pair or a 256-step grey ramp; other formats have no
// colour table.
static void SetDefaultColorTable(QImage& img, TPixelFormat pf) {
  if (pf == pf1bit) {
    img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  } else if (pf == pf8bit) {
    QList<QRgb> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = qRgb(i, i, i);
    img.setColorTable(ramp);
  }
}

// A refused allocation gives a null image, whatever the bitmap held: the
// caller sees an empty bitmap, as Qt leaves it without memory.
static QImage MakeImage(int w, int h, TPixelFormat pf) {
  // A zero or negative size short-circuits before the fault hook, so empty sizes are never counted
  // as allocations.
  if (w <= 0 || h <= 0 || PXBitmapAllocationFails()) return QImage();
  QImage img(w, h, QtFormatOf(pf));
  if (img.isNull()) return img;
  // Clears the pixels, because a newly constructed QImage's memory is uninitialised.
  std::memset(img.bits(), 0, static_cast<size_t>(img.sizeInBytes()));
  SetDefaultColorTable(img, pf);
  return img;
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int w, int h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  // The same size on a non-null image is a no-op; a null image is rebuilt even at the same size.
  if (w == Width() && h == Height() && !image_.isNull()) return;
  QImage img = MakeImage(w, h, format_);
  if (!image_.isNull() && !img.isNull()) {
    // Keeps the old palette so copied indexed pixels keep their colours.
    if (image_.colorCount() > 0) img.setColorTable(image_.colorTable());
    const int rows = std::min(h, image_.height());
    // Copies the shorter of the two row strides for each row both images have, so growing leaves
    // the new area zero.
    const qsizetype n = std::min(img.bytesPerLine(), image_.bytesPerLine());
    const QImage& src = image_;
    for (int y = 0; y < rows; ++y) std::memcpy(img.scanLine(y), src.constScanLine(y), static_cast<size_t>(n));
    if (w < image_.width()) {
      // Clear what lies beyond the new width in each copied row.
      const int bits = img.depth();
      const int64_t usedBits = static_cast<int64_t>(w) * bits;
      for (int y = 0; y < rows; ++y) {
        uint8_t* row = img.scanLine(y);
        // With w=5 at 1 bit, usedBits is 5: byte 0 keeps its top 5 bits (mask 0xF8) and later
        // bytes are zeroed. At 24 bits, w=3 gives 72 bits, which is nine full bytes, so zeroing
        // starts at byte 9.
        const int64_t fullBytes = usedBits / 8;
        const int rem = static_cast<int>(usedBits % 8);
        int64_t start = fullBytes;
        if (rem) {
          row[fullBytes] &= static_cast<uint8_t>(0xFF << (8 - rem));
          start = fullBytes + 1;
        }
        if (start < img.bytesPerLine()) std::memset(row + start, 0, static_cast<size_t>(img.bytesPerLine() - start));
      }
    }
  }
  // A refused or empty allocation leaves image_ null here, discarding the old pixels.
  image_ = std::move(img);
}

// The image in another held format, in storage of its own.
static QImage Converted(const QImage& image, TPixelFormat pf) {
  QImage conv;
  if (pf == pf1bit) {
    conv = image.convertToFormat(QImage::Format_Mono, {qRgb(0, 0, 0), qRgb(255, 255, 255)}, Qt::ThresholdDither);
  } else if (pf == pf8bit && image.format() != QImage::Format_Indexed8) {
    QList<QRgb> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = qRgb(i, i, i);
    conv = image.convertToFormat(QImage::Format_Indexed8, ramp, Qt::ThresholdDither);
  } else {
    conv = image.convertToFormat(QtFormatOf(pf));
  }
  return conv.copy();  // own, unshared storage
}

void TBitmap::SetPixelFormat(TPixelFormat pf) {
  pf = HeldFormat(pf);
  if (pf == format_) return;
  // Only a non-null image consults the fault hook. A refused conversion empties the bitmap, but
  // format_ still changes.
  if (!image_.isNull()) image_ = PXBitmapAllocationFails() ? QImage() : Converted(image_, pf);
  format_ = pf;
}

uint8_t* TBitmap::ScanLine(int y) {
  // Returns null for an empty bitmap or a row out of range.
  if (image_.isNull() || y < 0 || y >= image_.height()) return nullptr;
  return image_.scanLine(y);
}

const uint8_t* TBitmap::ScanLine(int y) const {
  if (image_.isNull() || y < 0 || y >= image_.height()) return nullptr;
  return image_.constScanLine(y);
}

TPaletteEntry TBitmap::GetPaletteEntry(int i) const {
  TPaletteEntry e;
  // An out-of-range index, or an image with no palette, gives a default-constructed entry.
  if (i >= 0 && i < image_.colorCount()) {
    const QRgb c = image_.color(i);
    e.Red = static_cast<uint8_t>(qRed(c));
    e.Green = static_cast<uint8_t>(qGreen(c));
    e.Blue = static_cast<uint8_t>(qBlue(c));
  }
  return e;
}

void TBitmap::SetPaletteEntries(int start, const std::vector<TPaletteEntry>& entries) {
  if (image_.isNull() || image_.colorCount() == 0 || start < 0) return;
  for (size_t k = 0; k < entries.size(); ++k) {
    const int i = start + static_cast<int>(k);
    // Entries running past the palette are dropped; a start beyond it writes nothing.
    if (i >= image_.colorCount()) break;
    image_.setColor(i, qRgb(entries[k].Red, entries[k].Green, entries[k].Blue));
  }
}

bool TBitmap::Monochrome() const {
  if (format_ != pf1bit) return false;
  if (image_.isNull()) return true;
  // An empty 1-bit bitmap counts as monochrome; otherwise its palette must be exactly black then
  // white, ignoring alpha.
  return image_.colorCount() == 2 && (image_.color(0) & 0xFFFFFF) == 0 && (image_.color(1) & 0xFFFFFF) == 0xFFFFFF;
}

TCanvas& TBitmap::Canvas() {
  // Created on first use from *this and owned by the bitmap.
  if (!canvas_) canvas_ = std::make_unique<TCanvas>(*this);
  return *canvas_;
}

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  format_ = source.format_;
  // Deep-copies the source pixels; a null source copies as null without consulting the fault hook.
  image_ = !source.image_.isNull() && PXBitmapAllocationFails() ? QImage() : source.image_.copy();
}

void TBitmap::FreeImage() { image_ = QImage(); }

void TBitmap::FromQImage(const QImage& img) {
  // The hook is consulted once for any non-null input. The switch still runs, so a refused image
  // keeps the matching format_ with a null image.
  const bool refused = !img.isNull() && PXBitmapAllocationFails();
  switch (img.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      format_ = pf1bit;
      // MonoLSB input is converted to Mono's bit order.
      image_ = refused ? QImage() : img.convertToFormat(QImage::Format_Mono).copy();
      break;
    case QImage::Format_Indexed8:
      format_ = pf8bit;
      image_ = refused ? QImage() : img.copy();
      break;
    default:
      format_ = pf24bit;
      // Every other format, RGB or with alpha, becomes 24-bit BGR, so alpha is dropped.
      image_ = refused ? QImage() : img.convertToFormat(QImage::Format_BGR888).copy();
      break;
  }
}

// ------------------------------------------------------------ screen

static QScreen* PrimaryScreen() { return QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr; }

int ScreenWidth() {
  QScreen* s = PrimaryScreen();
  return s ? s->geometry().width() : 0;
}

int ScreenHeight() {
  QScreen* s = PrimaryScreen();
  return s ? s->geometry().height() : 0;
}

int ScreenColorDepth() {
  QScreen* s = PrimaryScreen();
  // Without an application or a screen, the depth falls back to 24 bits and the DPI functions fall
  // back to 96.
  return s ? s->depth() : 24;
}

int ScreenDpiX() {
  QScreen* s = PrimaryScreen();
  // The cast truncates a fractional logical DPI toward zero.
  return s ? static_cast<int>(s->logicalDotsPerInchX()) : 96;
}

int ScreenDpiY() {
  QScreen* s = PrimaryScreen();
  return s ? static_cast<int>(s->logicalDotsPerInchY()) : 96;
}

}  // namespace pixoran
