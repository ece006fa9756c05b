/*
 * Reads and writes Windows icon (type 1) and cursor (type 2) data: a 6-byte directory header,
 * 16-byte entries, and for each image either an embedded PNG, handed to the PNG filter, or a
 * bottom-up DIB of colour (XOR) rows followed by a 1-bit AND mask. TIconReader parses the
 * directory at the stream's position, keeps that position as the base of every entry offset, and
 * chooses the image's reader by its first eight bytes. Writing first puts out a placeholder
 * directory. It then resamples a working copy, with any separate alpha joined to it, to each
 * requested size and writes each image through WriteIconImage. Last, it goes back and fills in the
 * directory's sizes and offsets. The FormatRead and FormatWrite entries adapt these to the I/O
 * component, turning the transparency mask into an alpha bitmap.
 */
#include "io/formats/ico/icofilt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/kopxutils_helpers.h"
#include "core/kopxutils_settings.h"
#include "core/neurquant.h"
#include "core/pxresample.h"
#include "io/formats/bmp/bmpfilt.h"
#include "io/pxfiltutil.h"
#include "io/formats/png/pngfilt.h"
#include "io/pxstreamguard_internal.h"
#include "io/formats/writerrows_internal.h"

namespace pixoran {

namespace {

// Sizes of the directory header, of each entry, and of the one DIB header layout
// (BITMAPINFOHEADER) the reader accepts.
constexpr int kDirHeaderSize = 6;
constexpr int kEntrySize = 16;
constexpr int kInfoHeaderSize = 40;
// Above this a bitmap header's own size is not believed.
constexpr int32_t kMaxHeaderSide = 2048;
// The eight-byte PNG signature: an image whose data begin with it is read as PNG, any other as a
// DIB.
constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// One directory entry as parsed. For a cursor the bit count used comes from the DIB header or the
// colour count, never from bitCount.
struct TIconEntry {
  int32_t width = 0, height = 0;  // 1..256
  int32_t colors = 0;
  uint8_t reserved = 0;
  int32_t planes = 0, bitCount = 0;  // a cursor's hot spot x and y
  uint32_t size = 0, offset = 0;
};

TIconEntry ParseEntry(const uint8_t* b) {
  TIconEntry e;
  e.width = b[0] ? b[0] : 256;  // a 0 byte stands for 256
  e.height = b[1] ? b[1] : 256;
  e.colors = b[2];
  e.reserved = b[3];
  e.planes = GetLE16(b + 4);
  e.bitCount = GetLE16(b + 6);
  e.size = GetLE32(b + 8);
  e.offset = GetLE32(b + 12);
  return e;
}

// Reads the directory header; the count, or -1 when it is not of the type.
int32_t ReadDirHeader(TStream& stream, int type) {
  uint8_t h[kDirHeaderSize];
  // The reserved word must be 0 and the type the one asked for (1 icon, 2 cursor); a short read
  // also gives -1. A count of 0 is returned as is and handled by the callers.
  if (!stream.ReadExact(h, kDirHeaderSize) || GetLE16(h) != 0 || GetLE16(h + 2) != type) return -1;
  return GetLE16(h + 4);
}

// Tells, with the guard putting the stream back, whether the data look like the given type: a
// non-zero count, and every entry with reserved byte 0, a non-zero size and an offset past the
// entries up to its own. A stream error counts as no.
bool ProbeIcon(TStream& stream, int type) {
  TPositionGuard back(stream);
  bool ok = false;
  try {
    // 23 bytes: the header, one entry and at least one byte of image data.
    const int32_t count = StreamBytesLeft(stream) >= 23 ? ReadDirHeader(stream, type) : -1;
    ok = count > 0;
    uint8_t b[kEntrySize];
    for (int32_t i = 0; ok && i < count; ++i) {
      if (!stream.ReadExact(b, kEntrySize)) {
        ok = false;
        break;
      }
      const TIconEntry e = ParseEntry(b);
      // Entry i's offset must lie at or past the end of entry i; the first one needs at least 22.
      ok = e.reserved == 0 && e.size != 0 && e.offset >= static_cast<uint32_t>(kDirHeaderSize + kEntrySize * (i + 1));
    }
  } catch (const EStreamError&) {
    ok = false;
  }
  return ok;
}

// Reads one image of an icon or cursor. The cursor flag chooses the directory type, the hot-spot
// handling and which background colour masked pixels get.
class TIconReader {
 public:
  TIconReader(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, bool cursor)
      : s_(stream), bmp_(bitmap), params_(params), progress_(progress), cursor_(cursor) {}
  // Reads image index (its transparency into mask unless that is null);
  // false (Aborting set) on failure.
  bool Read(int32_t index, bool paramsOnly, std::unique_ptr<TPXMask>* mask, TIconEntry& entry);

 private:
  const char* Name() const { return cursor_ ? "CUR" : "ICO"; }
  // Prefixes the reason with ICO or CUR and returns false, so each failure ends in one return.
  bool AbortWith(TPXIOResult kind, const std::string& why) {
    progress_.AbortWith(kind, std::string(Name()) + ": " + why);
    return false;
  }
  bool ReadPNG(const TIconEntry& e, bool paramsOnly, std::unique_ptr<TPXMask>* mask);
  bool ReadDIB(const TIconEntry& e, bool paramsOnly, std::unique_ptr<TPXMask>* mask);

  TStream& s_;
  TPXBitmap& bmp_;
  TIOParamsVals& params_;
  TPXProgressRec& progress_;
  bool cursor_;
  // Where the directory header starts; entry offsets and the PNG's end are measured from it.
  int64_t start_ = 0;
};

bool TIconReader::Read(int32_t index, bool paramsOnly, std::unique_ptr<TPXMask>* mask, TIconEntry& entry) {
  // Offsets count from here, not from the stream's start, so the icon may sit inside larger data.
  start_ = s_.Position();
  const int32_t count = ReadDirHeader(s_, cursor_ ? 2 : 1);
  if (count < 0) return AbortWith(iorCorrupt, "no icon directory at the start of the data");
  if (count == 0) return AbortWith(iorCorrupt, "the directory lists no image");
  if (index < 0 || index >= count)
    return AbortWith(iorFailed, "no image " + std::to_string(index) + " among " + std::to_string(count));
  uint8_t b[kEntrySize];
  if (!cursor_) {
    // Only icons fill these lists, with the first 16 entries; they are cleared first so no values
    // from an earlier read remain.
    for (auto& size : params_.ICOSizes) size = {0, 0};
    params_.ICOBitCounts.fill(0);
    for (int32_t i = 0; i < std::min(count, 16); ++i) {
      if (!s_.ReadExact(b, kEntrySize)) return AbortWith(iorCorrupt, "the directory ends early");
      const TIconEntry e = ParseEntry(b);
      params_.ICOSizes[i] = {e.width, e.height};
      // Bit count when the entry gives none: derived from a non-zero colour count, else taken as
      // 24.
      const int32_t fromColors = e.colors ? BitsForCount(e.colors) : 24;
      params_.ICOBitCounts[i] = e.bitCount ? e.bitCount : fromColors;
    }
  }
  // The loop above read past the wanted entry, so that entry is sought again directly.
  s_.SetPosition(start_ + kDirHeaderSize + int64_t{kEntrySize} * index);
  if (!s_.ReadExact(b, kEntrySize)) return AbortWith(iorCorrupt, "the directory ends early");
  entry = ParseEntry(b);
  const int64_t at = start_ + entry.offset;
  // Only the image's start is checked here. Its end is bounded by the PNG reader's limit or by the
  // DIB reader's room checks.
  if (at >= s_.Size())
    return AbortWith(iorCorrupt, "image " + std::to_string(index) + " lies past the end of the file");
  s_.SetPosition(at);
  uint8_t sig[8] = {};
  // A short read gives no match, so such data go to the DIB reader, which reports its own failure;
  // both readers start at the image's first byte.
  const bool png = s_.Read(sig, 8) == 8 && std::memcmp(sig, kPNGSignature, 8) == 0;
  s_.SetPosition(at);
  return png ? ReadPNG(entry, paramsOnly, mask) : ReadDIB(entry, paramsOnly, mask);
}

// Images stored as PNG go through the PNG filter, their transparency into
// the mask (all 255 and Full for an opaque image).
// The PNG is held to its entry's bytes: the other images and whatever
// follows them are no data of its.
bool TIconReader::ReadPNG(const TIconEntry& e, bool paramsOnly, std::unique_ptr<TPXMask>* mask) {
  std::unique_ptr<TPXMask> unused;
  // An entry size of 0 passes -1, leaving the PNG without an end bound.
  const int64_t end = e.size > 0 ? start_ + int64_t{e.offset} + e.size : -1;
  // Without a caller's mask the transparency goes into a holder that is thrown away.
  ReadPNGStream(s_, bmp_, params_, false, mask ? *mask : unused, paramsOnly, progress_, end);
  return !progress_.Aborted();
}

bool TIconReader::ReadDIB(const TIconEntry& e, bool paramsOnly, std::unique_ptr<TPXMask>* mask) {
  uint8_t ih[kInfoHeaderSize];
  // The entry must claim at least the header's 40 bytes.
  if (e.size < kInfoHeaderSize || !s_.ReadExact(ih, kInfoHeaderSize))
    return AbortWith(iorCorrupt, "the image header ends early");
  // Any other header size is refused.
  if (GetLE32(ih) != kInfoHeaderSize)
    return AbortWith(iorCorrupt, "an image header of " + std::to_string(GetLE32(ih)) + " bytes");
  const int32_t hdrW = static_cast<int32_t>(GetLE32(ih + 4));
  const int32_t hdrH = static_cast<int32_t>(GetLE32(ih + 8));
  const int32_t hdrBits = GetLE16(ih + 14);
  // Resolution from pixels per metre: ppm / 100 * 2.54, so 3780 gives 96. A result under 1 falls
  // back to that axis's default setting.
  for (int axis = 0; axis < 2; ++axis) {
    const int32_t ppm = static_cast<int32_t>(GetLE32(ih + 24 + 4 * axis));
    const int32_t dpi = RoundToInt32(ppm / 100.0 * 2.54);
    const int32_t value = dpi < 1 ? (axis ? PXSettings().DefaultDpiY : PXSettings().DefaultDpiX) : dpi;
    axis ? params_.SetDpiY(value) : params_.SetDpiX(value);
  }
  const int32_t fromColors = e.colors ? BitsForCount(e.colors) : 0;
  // Precedence: the DIB header's bit count, then the entry's (never for a cursor, whose field
  // holds the hot spot), then the colour count.
  int32_t bits = cursor_ ? 0 : e.bitCount;
  if (hdrBits) bits = hdrBits;
  if (!bits) bits = fromColors;
  if (bits == 0) return AbortWith(iorCorrupt, "no bit count in the entry or the image header");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return AbortWith(iorUnsupported, std::to_string(bits) + " bits per pixel are not read");
  // Deeper images are reported as 8-bit samples, three or four per pixel; palette ones as one
  // sample of their depth.
  if (bits > 8) {
    params_.BitsPerSample = 8;
    params_.SamplesPerPixel = bits == 32 ? 4 : 3;
  } else {
    params_.BitsPerSample = bits;
    params_.SamplesPerPixel = 1;
  }
  // A cursor is always reported as one sample per pixel, whatever its depth.
  if (cursor_) params_.SamplesPerPixel = 1;

  int64_t w = e.width, h = e.height;
  // The header's width wins when it differs from the entry's and both header sides are in range.
  // Its height covers XOR and AND rows, so it is halved: entry 0 (256) with header 300 x 600 reads
  // as 300 x 300.
  if (hdrW != 0 && hdrW != w && hdrW > 0 && hdrW < kMaxHeaderSide && hdrH > 1 && hdrH < kMaxHeaderSide) {
    w = hdrW;
    h = hdrH / 2;
  }
  // The palette: 2^bits entries, of which a cursor stores as many as its
  // colour count says (255 meaning 256); the rest stay black.
  const int32_t entries = bits <= 8 ? 1 << bits : 0;
  int32_t stored = entries;
  if (cursor_ && bits <= 8 && e.colors) stored = std::min(entries, e.colors == 255 ? 256 : e.colors);
  std::vector<uint8_t> palBytes(static_cast<size_t>(stored) * 4);
  std::vector<TBGR> palette(static_cast<size_t>(entries));
  // Lengths of one colour row and one AND row as stored.
  const int64_t xorRow = CalcRowLen(w, bits), andRow = CalcRowLen(w, 1);
  // Every depth but 32 bits (whose fourth byte is the transparency) is
  // followed by its AND mask.
  const bool readAnd = bits != 32;
  const int64_t xorBytes = xorRow * h, andBytes = readAnd ? andRow * h : 0;
  // The colours must fit the entry's size and the stream; rows are stored
  // uncompressed, so the data must hold them all. The AND mask may end
  // early (some writers leave it out for small images): what is missing
  // reads as opaque.
  const int64_t before = kInfoHeaderSize + int64_t{stored} * 4;
  // The stream stands right after the 40-byte header here, so this is what remains after the
  // palette.
  const int64_t streamLeft = StreamBytesLeft(s_) - int64_t{stored} * 4;
  const int64_t colourRoom = std::min(int64_t{e.size} - before, streamLeft);
  // The declared size is checked against the room before the pixel buffer below is allocated.
  if (!CheckDeclaredImage(Name(), w, h, bits, colourRoom, 1.0, progress_)) return false;
  if (xorBytes > colourRoom)
    return AbortWith(iorCorrupt, "the colour data ends early: " + std::to_string(std::max<int64_t>(colourRoom, 0)) +
                                     " of " + std::to_string(xorBytes) + " bytes");
  // With room 600, XOR 512 and AND 128, 88 AND bytes are read and the last 40 stay zero.
  const int64_t andPresent = std::clamp<int64_t>(colourRoom - xorBytes, 0, andBytes);
  if (!s_.ReadExact(palBytes.data(), static_cast<int64_t>(palBytes.size())))
    return AbortWith(iorCorrupt, "the palette ends early");
  // Palette entries are stored blue, green, red and a fourth byte, which is dropped.
  for (int32_t i = 0; i < stored; ++i) palette[i] = TBGR{palBytes[4 * i], palBytes[4 * i + 1], palBytes[4 * i + 2]};
  params_.FreePalette();
  if (entries) params_.SetPalette(palette.data(), entries);
  params_.Width = static_cast<int32_t>(w);
  params_.Height = static_cast<int32_t>(h);
  // With paramsOnly the stream is left right after the palette.
  if (paramsOnly) return true;

  // Masked pixels are painted with the record's background colour for this kind of file.
  const TBGR bg = cursor_ ? params_.CURBackground : params_.ICOBackground;
  // Two colours keep their own: black and white only when they are, else
  // the palette with the background as a third entry for the transparent
  // pixels, or colours.
  const TPXPixelFormat format =
      bits == 1 ? TwoColourFormat(palette[0], palette[1], params_.KeepNativeFormat != 0) : pxBGR24;
  // Zero-filled: an AND mask that is not there is all opaque.
  std::vector<uint8_t> pixels(static_cast<size_t>(xorBytes + andBytes), 0);
  if (!s_.ReadExact(pixels.data(), xorBytes + andPresent)) return AbortWith(iorCorrupt, "the colour data ends early");
  if (!bmp_.Allocate(params_.Width, params_.Height, format))
    return AbortWith(iorNoMemory, "no storage for a " + std::to_string(w) + " x " + std::to_string(h) + " image");
  // Index 2 holds the background, so masked pixels show it even where the mask is not used.
  if (format == pxPal8) {
    bmp_.SetPaletteEntry(0, palette[0]);
    bmp_.SetPaletteEntry(1, palette[1]);
    bmp_.SetPaletteEntry(2, bg);
    bmp_.MaxColors = 3;
  }
  TPXMask* alpha = nullptr;
  // OpaqueMask gives a mask of the image's size that starts opaque; AND bits and 32-bit alpha then
  // lower it.
  if (mask && !(alpha = OpaqueMask(*mask, params_.Width, params_.Height)))
    return AbortWith(iorNoMemory, "no storage for the transparency");
  // With a white background the masked bits of a black-and-white image are inverted; with any
  // other they stay as stored.
  const bool whiteBg = bg == TBGR{255, 255, 255};
  progress_.Start(h);
  // DIB rows run bottom-up: stored row k is image row h-1-k, and its AND row lies after all the
  // colour rows.
  for (int64_t k = 0; k < h; ++k) {
    if (!BeginFilterRow(progress_, k)) return false;
    const int32_t y = static_cast<int32_t>(h - 1 - k);
    const uint8_t* x0 = pixels.data() + k * xorRow;
    const uint8_t* a0 = pixels.data() + h * xorRow + k * andRow;
    uint8_t* row = bmp_.Scanline(y);
    if (!row) return AbortWith(iorNoMemory, "cannot reach row " + std::to_string(y) + " of the image");
    // AND bits run from each byte's most significant bit. Images of 32 bits have no AND mask, so
    // nothing is masked there.
    auto masked = [&](int64_t x) { return readAnd && ((a0[x >> 3] >> (7 - (x & 7))) & 1); };
    auto put = [&](uint8_t* p, const TBGR& c) { p[0] = c.b, p[1] = c.g, p[2] = c.r; };
    switch (bits) {
      case 1:
        if (format == pxBW1) {
          std::memcpy(row, x0, static_cast<size_t>((w + 7) / 8));
          if (whiteBg)
            for (int64_t x = 0; x < w; ++x)
              if (masked(x)) row[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
        } else {
          for (int64_t x = 0; x < w; ++x) {
            const int bit = (x0[x >> 3] >> (7 - (x & 7))) & 1;
            if (format == pxPal8) row[x] = masked(x) ? 2 : static_cast<uint8_t>(bit);
            else put(row + 3 * x, masked(x) ? bg : palette[bit]);
          }
        }
        break;
      case 4:
      case 8:
        for (int64_t x = 0; x < w; ++x, row += 3) {
          // For 4 bits the high nibble is the even pixel: byte 0x3A gives index 3 at x=0 and 10 at
          // x=1.
          const int idx = bits == 8 ? x0[x] : ((x & 1) ? (x0[x >> 1] & 0x0F) : (x0[x >> 1] >> 4));
          put(row, masked(x) ? bg : palette[idx]);
        }
        break;
      case 24:
        std::memcpy(row, x0, static_cast<size_t>(w * 3));
        for (int64_t x = 0; x < w; ++x)
          if (masked(x)) put(row + 3 * x, bg);
        break;
      default:
        // 32 bits are BGRA; the fourth byte goes only to the mask below.
        for (int64_t x = 0; x < w; ++x, row += 3) row[0] = x0[4 * x], row[1] = x0[4 * x + 1], row[2] = x0[4 * x + 2];
        break;
    }
    if (alpha) {
      uint8_t* ar = alpha->GetRowPointer(y);
      if (!ar) return AbortWith(iorNoMemory, "cannot reach the transparency");
      // Alpha comes from the fourth byte for 32 bits; at any other depth each AND-masked pixel
      // becomes fully transparent.
      if (bits == 32) {
        for (int64_t x = 0; x < w; ++x) ar[x] = x0[4 * x + 3];
      } else {
        for (int64_t x = 0; x < w; ++x)
          if (masked(x)) ar[x] = 0;
      }
    }
  }
  progress_.RowsDone = static_cast<int32_t>(h);
  if (alpha) alpha->SyncFull();
  return true;
}

// ---------------------------------------------------------------- writing

int32_t EntryBits(int32_t requested, const TIOParamsVals& params) {
  // Requested depths 1, 4, 8 and 32 are kept and any other non-zero one becomes 24, so 16 gives
  // 24. A request of 0 takes the depth from the record's sample layout, or 8 when none matches.
  if (requested == 1 || requested == 4 || requested == 8 || requested == 32) return requested;
  if (requested != 0) return 24;
  const int32_t b = params.BitsPerSample, s = params.SamplesPerPixel;
  if (b == 1 && s == 1) return 1;
  if (b == 4 && s == 1) return 4;
  if (b == 8 && s == 3) return 24;
  if (b == 8 && s == 4) return 32;
  return 8;
}

// One image of the icon: header, palette, XOR rows and AND rows.
bool WriteIconImage(TPXFilterOut& out, TPXBitmap& image, TPXBitmap* alpha, int32_t bits, TIOParamsVals& params,
                    TPXProgressRec& progress) {
  const int64_t w = image.Width(), h = image.Height();
  // The rows in the entry's own format: black and white, or colours.
  std::unique_ptr<TPXBitmap> work;
  TPXBitmap* rows = &image;
  const TPXPixelFormat want = bits == 1 ? pxBW1 : pxBGR24;
  // A conversion works on a copy, leaving the caller's image as it was.
  if (image.PixelFormat() != want) {
    work = ConvertedCopy(image, want);
    rows = work.get();
  }
  const int64_t xorRow = CalcRowLen(w, bits), andRow = CalcRowLen(w, 1);
  uint8_t ih[kInfoHeaderSize] = {};
  PutLE32(ih, kInfoHeaderSize);
  PutLE32(ih + 4, static_cast<uint32_t>(w));
  // The header height is doubled, covering the colour rows and the AND rows after them.
  PutLE32(ih + 8, static_cast<uint32_t>(2 * h));
  PutLE16(ih + 12, 1);
  PutLE16(ih + 14, static_cast<uint32_t>(bits));
  // The image-size field is filled only for palette depths; for 24 and 32 bits it stays 0.
  PutLE32(ih + 20, bits <= 8 ? static_cast<uint32_t>(h * xorRow + w * h / 8) : 0);
  // Dpi to pixels per metre: dpi / 2.54 * 100, so 96 gives 3780.
  PutLE32(ih + 24, static_cast<uint32_t>(RoundToInt32(params.DpiX / 2.54 * 100)));
  PutLE32(ih + 28, static_cast<uint32_t>(RoundToInt32(params.DpiY / 2.54 * 100)));
  if (!out.Put(ih, kInfoHeaderSize)) return false;

  TPXQuantizer quant;
  if (bits <= 8) {
    std::vector<TBGR> palette(size_t{1} << bits);
    // One bit means black and white, matching the pxBW1 rows that are copied as they are.
    if (bits == 1) {
      palette[1] = TBGR{255, 255, 255};
    } else {
      // Entry 0 is kept black for the transparent pixels.
      const int32_t n = (1 << bits) - 1;
      // The quantizer puts up to n colours of the rows into entries 1..n (15 for 4 bits), and the
      // record receives the whole palette.
      quant.Init(*rows, std::span<TBGR>(palette).subspan(1), n);
      params.SetPalette(palette.data(), static_cast<int32_t>(palette.size()));
    }
    std::vector<uint8_t> p(palette.size() * 4, 0);
    for (size_t i = 0; i < palette.size(); ++i)
      p[4 * i] = palette[i].b, p[4 * i + 1] = palette[i].g, p[4 * i + 2] = palette[i].r;
    if (!out.Put(p.data(), static_cast<int64_t>(p.size()))) return false;
  }
  std::vector<uint8_t> buf(static_cast<size_t>(std::max(xorRow, andRow)), 0), index(static_cast<size_t>(w));
  for (int64_t k = 0; k < h; ++k) {
    const int32_t y = static_cast<int32_t>(h - 1 - k);
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    // Without alpha every pixel counts as fully opaque.
    const std::vector<uint8_t> alphaRow = a ? std::vector<uint8_t>(a, a + w) : std::vector<uint8_t>(w, 255);
    const uint8_t* src = SaveRow(*rows, y, progress, "ICO");
    if (!src) return false;
    std::fill(buf.begin(), buf.end(), 0);
    switch (bits) {
      case 1:
        std::memcpy(buf.data(), src, static_cast<size_t>((w + 7) / 8));
        // Bits past the width in the last byte are cleared: width 10 keeps the top two bits of
        // byte 1 (0xC0).
        if (w & 7) buf[(w + 7) / 8 - 1] &= static_cast<uint8_t>(0xFF00 >> (w & 7));
        break;
      case 4:
      case 8:
        quant.MapRow(src, index.data(), static_cast<int32_t>(w));
        for (int64_t x = 0; x < w; ++x) {
          // Only fully opaque pixels keep a colour, shifted up by one past the black entry; any
          // other alpha writes entry 0.
          const uint8_t v = alphaRow[x] == 255 ? static_cast<uint8_t>(index[x] + 1) : 0;
          if (bits == 8) buf[x] = v;
          else buf[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
        }
        break;
      case 24: std::memcpy(buf.data(), src, static_cast<size_t>(w * 3)); break;
      default:
        // 32 bits: the row's blue, green and red, then the alpha as the fourth byte.
        for (int64_t x = 0; x < w; ++x)
          buf[4 * x] = src[3 * x], buf[4 * x + 1] = src[3 * x + 1], buf[4 * x + 2] = src[3 * x + 2],
                  buf[4 * x + 3] = alphaRow[x];
        break;
    }
    if (!out.Put(buf.data(), xorRow)) return false;
  }
  // AND rows, bottom-up as well: a bit is set for each pixel whose alpha is below 255. Images of
  // 24 bits write an all-clear mask, so their alpha is lost.
  for (int64_t k = 0; k < h; ++k) {
    std::fill(buf.begin(), buf.end(), 0);
    const uint8_t* a = alpha && bits != 24 ? alpha->Scanline(static_cast<int32_t>(h - 1 - k)) : nullptr;
    if (a)
      for (int64_t x = 0; x < w; ++x)
        if (a[x] != 255) buf[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    if (!out.Put(buf.data(), andRow)) return false;
  }
  return true;
}

void WriteICO(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, std::span<const int32_t> bitCounts,
              std::span<const std::array<int32_t, 2>> sizes, TPXProgressRec& progress, TPXBitmap* alpha) {
  const size_t n = sizes.size();
  const bool sizesOk = std::all_of(sizes.begin(), sizes.end(), [](const std::array<int32_t, 2>& s) {
    return s[0] >= 1 && s[0] <= 256 && s[1] >= 1 && s[1] <= 256;
  });
  // Refuses an empty size list, more entries than the 16-bit count holds, fewer bit counts than
  // sizes, sides outside 1..256, or an empty bitmap.
  if (n == 0 || n > 0xFFFF || bitCounts.size() < n || !sizesOk || bitmap.Width() <= 0 || bitmap.Height() <= 0 ||
      bitmap.PixelFormat() == pxNone) {
    progress.AbortWith(iorFailed, "ICO: no image, or sizes outside 1 to 256, to write");
    return;
  }
  const int64_t start = stream.Position();
  TPXFilterOut out(stream, progress);
  // The directory goes out first with only its type and count set. Its entries are filled in as
  // each image is written, and it is written again at the end.
  std::vector<uint8_t> dir(kDirHeaderSize + kEntrySize * n, 0);
  PutLE16(dir.data() + 2, 1);
  PutLE16(dir.data() + 4, static_cast<uint32_t>(n));
  if (!out.Put(dir.data(), static_cast<int64_t>(dir.size()))) return;
  params.FreePalette();
  // As a result, an entry asking for 0 bits is written with 1 bit for any bitmap that is not
  // pxBGR24.
  if (bitmap.PixelFormat() != pxBGR24) params.BitsPerSample = params.SamplesPerPixel = 1;

  // A working copy with the transparency, resampled to each size.
  TPXBitmap source;
  source.Assign(&bitmap);
  // A separate alpha is joined only when it matches the bitmap's size, is pxGray8 and the copy has
  // no alpha of its own; otherwise it is ignored.
  if (alpha && !source.HasAlphaChannel() && alpha->Width() == source.Width() && alpha->Height() == source.Height() &&
      alpha->PixelFormat() == pxGray8) {
    TPXBitmap* a = source.GetAlphaChannel();
    for (int32_t y = 0; a && y < source.Height(); ++y) {
      const uint8_t* s = alpha->Scanline(y);
      uint8_t* d = a->Scanline(y);
      if (s && d) std::memcpy(d, s, static_cast<size_t>(source.Width()));
    }
    if (a) a->SyncFull();
  }
  progress.Start(static_cast<int64_t>(n));
  for (size_t i = 0; i < n; ++i) {
    // Progress here counts images, not rows.
    if (!BeginFilterRow(progress, static_cast<int64_t>(i))) return;
    const int32_t bits = EntryBits(bitCounts[i], params);
    TPXBitmap image;
    // Black-and-white sources stay 1-bit and are resampled with rfNone; all others become pxBGR24,
    // resampled with rfFastLinear.
    if (!image.Allocate(sizes[i][0], sizes[i][1], source.PixelFormat() == pxBW1 ? pxBW1 : pxBGR24)) {
      progress.AbortWith(iorNoMemory, "ICO: no storage for an image of the icon");
      return;
    }
    // Without the handler: the resampler only tells why it failed (a
    // temporary file not written is no lack of memory).
    TPXProgressRec why;
    why.Result = progress.Result;
    if (!ResampleBitmap(source, image, source.PixelFormat() == pxBW1 ? rfNone : rfFastLinear, why)) {
      progress.AbortWith(iorNoMemory, "ICO: no storage for a " + std::to_string(sizes[i][0]) + " x " +
                                          std::to_string(sizes[i][1]) + " icon image");
      return;
    }
    TPXBitmap* imageAlpha = image.HasAlphaChannel() ? image.GetAlphaChannel() : nullptr;
    const int64_t at = stream.Position();
    // A failed write or row fetch has told its reason already.
    if (!WriteIconImage(out, image, imageAlpha, bits, params, progress)) return;
    uint8_t* e = dir.data() + kDirHeaderSize + kEntrySize * i;
    e[0] = static_cast<uint8_t>(sizes[i][0] & 0xFF);  // 256 is stored as 0
    e[1] = static_cast<uint8_t>(sizes[i][1] & 0xFF);
    if (bits > 8) {
      PutLE16(e + 4, 1);
      PutLE16(e + 6, static_cast<uint32_t>(bits));
    } else {
      // Palette depths record only a colour count (2, 16, or 255 for 8 bits). Deeper ones record
      // planes 1 and the bit count instead.
      e[2] = static_cast<uint8_t>(std::min(1 << bits, 255));
    }
    // The size is the bytes just written; the offset counts from the directory's start, as the
    // reader measures it.
    PutLE32(e + 8, static_cast<uint32_t>(stream.Position() - at));
    PutLE32(e + 12, static_cast<uint32_t>(at - start));
  }
  progress.RowsDone = static_cast<int32_t>(n);
  const int64_t end = stream.Position();
  stream.SetPosition(start);
  // Only a successful rewrite moves the stream back past the last image.
  if (out.Put(dir.data(), static_cast<int64_t>(dir.size()))) stream.SetPosition(end);
}

}  // namespace

// ---------------------------------------------------------------------------

bool IsICOStream(TStream& stream) { return ProbeIcon(stream, 1); }
bool IsCURStream(TStream& stream) { return ProbeIcon(stream, 2); }

// Counts the entries of either kind. Anything else, or a stream error, gives 0, and the stream's
// position is put back.
int32_t ICOImageCount(TStream& stream) {
  TPositionGuard back(stream);
  uint8_t h[kDirHeaderSize];
  int32_t n = 0;
  try {
    if (stream.ReadExact(h, kDirHeaderSize) && GetLE16(h) == 0 && (GetLE16(h + 2) == 1 || GetLE16(h + 2) == 2))
      n = GetLE16(h + 4);
  } catch (const EStreamError&) {
    n = 0;
  }
  return n;
}

void ReadICOStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPXProgressRec& progress,
                   std::unique_ptr<TPXMask>& mask, bool noMask) {
  RunFilter(
      progress,
      [&] {
        const int64_t start = stream.Position();
        uint8_t bm[2] = {};
        // Data starting with 'BM' are a plain bitmap file and go to the BMP reader, with the rest
        // of the stream as their length; no mask is filled then.
        if (stream.Read(bm, 2) == 2 && bm[0] == 'B' && bm[1] == 'M') {
          stream.SetPosition(start);
          ReadBMPStream(stream, bitmap, stream.Size() - start, params, progress, paramsOnly, false);
          return;
        }
        stream.SetPosition(start);
        TIconEntry entry;
        TIconReader(stream, bitmap, params, progress, false)
            .Read(params.ICOImageIndex, paramsOnly, noMask ? nullptr : &mask, entry);
      },
      "ICO");
}

void ReadCURStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPXProgressRec& progress,
                   std::unique_ptr<TPXMask>& mask, bool noMask) {
  RunFilter(
      progress,
      [&] {
        TIconEntry entry;
        if (TIconReader(stream, bitmap, params, progress, true)
                .Read(params.CURImageIndex, paramsOnly, noMask ? nullptr : &mask, entry)) {
          // The hot spot is set only after a successful read; on failure the record keeps its
          // earlier values.
          params.CURHotSpotX = entry.planes;
          params.CURHotSpotY = entry.bitCount;
        }
      },
      "CUR");
}

void WriteICOStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, std::span<const int32_t> bitCounts,
                    std::span<const std::array<int32_t, 2>> sizes, TPXProgressRec& progress, TPXBitmap* alpha) {
  RunFilter(
      progress, [&] { WriteICO(stream, bitmap, params, bitCounts, sizes, progress, alpha); }, "ICO");
}

namespace {
// The I/O component takes the transparency as an alpha bitmap.
void ReadIconIntoAlpha(decltype(ReadICOStream)* read, TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params,
                       TPXProgressRec& progress, bool paramsOnly, TPXBitmap& alpha) {
  std::unique_ptr<TPXMask> mask;
  read(stream, bitmap, params, paramsOnly, progress, mask, false);
  // There is nothing to convert after a failure, for paramsOnly, or when no mask was filled, as on
  // the BMP path.
  if (progress.Aborted() || paramsOnly || !mask || mask->Width() <= 0) return;
  // The transparency's storage may fail (no memory or disk): told, not raised.
  RunFilter(
      progress,
      [&] {
        if (!MaskToAlphaBitmap(*mask, alpha)) progress.AbortWith(iorNoMemory, "ICO: no storage for the transparency");
      },
      "ICO");
}
}  // namespace

// dataLength is not used: images are bounded by the stream's size and by their entries.
void ICOFormatRead(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, bool paramsOnly,
                   int64_t /*dataLength*/, TPXBitmap& alpha) {
  ReadIconIntoAlpha(ReadICOStream, stream, bitmap, params, progress, paramsOnly, alpha);
}

void ICOFormatWrite(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress,
                    TPXBitmap* alpha) {
  // Sizes are taken up to the first one with zero width; the bit counts pair with them by
  // position.
  size_t n = 0;
  while (n < params.ICOSizes.size() && params.ICOSizes[n][0] > 0) ++n;
  // Copies: the writer may change the record.
  const auto sizes = params.ICOSizes;
  const auto bits = params.ICOBitCounts;
  WriteICOStream(stream, bitmap, params, std::span<const int32_t>(bits.data(), n),
                 std::span<const std::array<int32_t, 2>>(sizes.data(), n), progress, alpha);
}

// Cursors reach the I/O component the same way, their image chosen by CURImageIndex.
void CURFormatRead(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, bool paramsOnly,
                   int64_t /*dataLength*/, TPXBitmap& alpha) {
  ReadIconIntoAlpha(ReadCURStream, stream, bitmap, params, progress, paramsOnly, alpha);
}

}  // namespace pixoran
