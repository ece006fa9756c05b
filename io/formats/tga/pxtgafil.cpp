/*
 * Reads and writes Targa images between a stream and a bitmap. TTGAReader resets the TGA params
 * and fills them from an optional extension area found through the 26-byte footer. It then parses
 * the header, identification field and colour map and, unless only parameters are wanted, decodes
 * rows through TTGAUnitReader and ConvertRow into a 1-bit or 24-bit BGR bitmap with an optional
 * alpha mask. WriteTGA picks a depth from the params and mask, quantises or converts rows, and
 * writes the header, ID, map and rows (run-length coded by EncodeTGARow at 8 and 24 bits), then an
 * extension area and a footer pointing to it.
 */
#include "io/formats/tga/pxtgafil.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/kopxutils_helpers.h"
#include "core/kopxutils_settings.h"
#include "core/neurquant.h"
#include "io/iohooks.h"
#include "io/pxfiltutil.h"
#include "io/pxstreamguard_internal.h"
#include "io/formats/writerrows_internal.h"

namespace pixoran {

namespace {

// Byte sizes of the fixed header, of the footer at the very end of the stream, and of the
// extension area the footer points to.
constexpr int kHeaderSize = 18;
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
// The reader compares the 17 characters; the writer copies sizeof bytes, zero included, which
// fills the footer from offset 8 to its end (8 + 18 = 26).
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // then a zero byte
// Days from 1899-12-30 (the day count TGADate uses) to 1970-01-01.
constexpr int32_t kDaysTo1970 = 25569;

// The 16-bit fields are read unsigned into int32_t, so width and height range over 0..65535.
struct TTGAHeader {
  uint8_t idLength = 0, mapType = 0, imageType = 0;
  int32_t mapFirst = 0, mapLength = 0, mapEntryBits = 0;
  int32_t xPos = 0, yPos = 0, width = 0, height = 0;
  int32_t depth = 0;
  uint8_t descriptor = 0;
};

// The caller must supply at least kHeaderSize bytes; 16-bit fields are little-endian at offsets 3
// to 14.
TTGAHeader ParseHeader(const uint8_t* b) {
  TTGAHeader h;
  h.idLength = b[0];
  h.mapType = b[1];
  h.imageType = b[2];
  h.mapFirst = GetLE16(b + 3);
  h.mapLength = GetLE16(b + 5);
  h.mapEntryBits = b[7];
  h.xPos = GetLE16(b + 8);
  h.yPos = GetLE16(b + 10);
  h.width = GetLE16(b + 12);
  h.height = GetLE16(b + 14);
  h.depth = b[16];
  h.descriptor = b[17];
  return h;
}

// Accepts image types 1-3 and 9-11, the listed depths and map type 0 or 1; type and depth are
// checked separately, so any listed depth passes with any listed type.
bool HeaderKnown(const TTGAHeader& h) {
  const uint8_t t = h.imageType;
  const int d = h.depth;
  return ((t >= 1 && t <= 3) || (t >= 9 && t <= 11)) && (d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32) &&
         h.mapType <= 1;
}

// Stops at the first zero byte; without one, all n bytes are taken.
std::string TextField(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Blue in the low 5 bits, then green, then red, each shifted up 3, so 31 becomes 248; bit 15 is
// ignored. For example, 0x7FFF gives 248, 248, 248.
inline TBGR From555(uint32_t v) {
  return TBGR{static_cast<uint8_t>((v & 0x1F) << 3), static_cast<uint8_t>(((v >> 5) & 0x1F) << 3),
              static_cast<uint8_t>(((v >> 10) & 0x1F) << 3)};
}

// Pixels of the file, raw or in run-length packets; a packet may run on
// from the end of one row into the next.
class TTGAUnitReader {
 public:
  // unitBytes is the size of one unit: a pixel for depths of 8 or more, one packed byte otherwise;
  // rle is set for types 9 to 11.
  TTGAUnitReader(TPXByteSource& src, int32_t unitBytes, bool rle) : src_(src), unit_(unitBytes), rle_(rle) {}
  // Fills units * unit_ bytes. The packet state in left_, repeat_ and value_ survives between
  // calls, so a packet begun in one row finishes in the next. In a header byte, the low 7 bits
  // hold the count minus one and the high bit marks a repeat: 0x83 means four copies of the next
  // unit, and 0x02 means three raw units follow. Returns false as soon as the source runs short.
  bool Read(uint8_t* dst, int64_t units) {
    if (!rle_) return src_.Read(dst, units * unit_);
    while (units > 0) {
      if (left_ == 0) {
        const int h = src_.Get();
        if (h < 0) return false;
        left_ = (h & 0x7F) + 1;
        repeat_ = (h & 0x80) != 0;
        // A run packet's value is read once and kept; unit_ is at most 4, so value_ holds it.
        if (repeat_ && !src_.Read(value_, unit_)) return false;
      }
      // Takes only what this call still needs; the rest of the packet stays in left_.
      const int64_t k = std::min<int64_t>(left_, units);
      if (repeat_) {
        for (int64_t i = 0; i < k * unit_; i += unit_)
          for (int32_t b = 0; b < unit_; ++b) dst[i + b] = value_[b];
      } else if (!src_.Read(dst, k * unit_)) {
        return false;
      }
      dst += k * unit_;
      units -= k;
      left_ -= static_cast<int32_t>(k);
    }
    return true;
  }

 private:
  TPXByteSource& src_;
  int32_t unit_;
  bool rle_;
  int32_t left_ = 0;
  bool repeat_ = false;
  uint8_t value_[4] = {};
};

// Holds its collaborators by reference; Read fills h_ and pal_ before any ConvertRow call uses
// them.
class TTGAReader {
 public:
  TTGAReader(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress)
      : s_(stream), bmp_(bitmap), params_(params), progress_(progress) {}
  // mask: where the alpha goes, nullptr when it is not wanted.
  void Read(bool paramsOnly, std::unique_ptr<TPXMask>* mask);

 private:
  void AbortWith(TPXIOResult kind, const std::string& why) { progress_.AbortWith(kind, "TGA: " + why); }
  void Truncated(const char* what) { AbortWith(iorCorrupt, std::string(what) + " ends early"); }
  // Types 3 and 11 at 16 bits: a grey byte, then an alpha byte.
  bool GreyAlpha() const { return h_.depth == 16 && (h_.imageType == 3 || h_.imageType == 11); }
  void ReadExtension(int64_t start);
  void ConvertRow(const uint8_t* file, uint8_t* row, uint8_t* alphaRow) const;

  TStream& s_;
  TPXBitmap& bmp_;
  TIOParamsVals& params_;
  TPXProgressRec& progress_;
  TTGAHeader h_;
  // Indexed by 4-bit and 8-bit pixel values; every such value is below 256.
  std::array<TBGR, 256> pal_{};
};

// start is the image's first byte in the stream. Any shortfall or a missing signature returns
// quietly and leaves the defaults set by Read. The footer's first 4 bytes give the extension
// offset from start; zero means there is none.
void TTGAReader::ReadExtension(int64_t start) {
  const int64_t size = s_.Size();
  if (size - start < kFooterSize) return;
  uint8_t f[kFooterSize];
  s_.SetPosition(size - kFooterSize);
  if (!s_.ReadExact(f, kFooterSize) || std::memcmp(f + 8, kSignature, sizeof kSignature - 1) != 0) return;
  const int64_t ext = GetLE32(f);
  uint8_t e[kExtensionSize];
  // The whole 495-byte area must lie inside the stream.
  if (ext == 0 || start + ext + kExtensionSize > size) return;
  s_.SetPosition(start + ext);
  if (!s_.ReadExact(e, kExtensionSize)) return;
  // Fixed offsets: author at 2, date and time as six 16-bit words from 367, image name at 379,
  // background at 471 to 473 stored red first, aspect at 474 and gamma at 478.
  params_.TGAAuthor = TextField(e + 2, 41);
  const int month = GetLE16(e + 367), day = GetLE16(e + 369), year = GetLE16(e + 371);
  const int hour = GetLE16(e + 373), minute = GetLE16(e + 375), second = GetLE16(e + 377);
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // The date is kept only if every date part is non-zero, the year is below 2500, the time fields
  // are in range and the calendar date exists (30 February fails ymd.ok()). For example,
  // 1970-01-01 12:00:00 gives 25569 + 0.5 = 25569.5.
  if (month && day && year && year < 2500 && hour < 24 && minute < 60 && second < 60 && ymd.ok())
    params_.TGADate = static_cast<double>(sys_days{ymd}.time_since_epoch().count() + kDaysTo1970) +
                      (hour * 3600 + minute * 60 + second) / 86400.0;
  params_.TGAImageName = TextField(e + 379, 41);
  params_.TGABackground = TBGR{e[473], e[472], e[471]};
  const int an = GetLE16(e + 474), ad = GetLE16(e + 476), gn = GetLE16(e + 478), gd = GetLE16(e + 480);
  // A ratio is taken only when both numerator and denominator are non-zero; 22000/10000 gives 2.2.
  if (an && ad) params_.TGAAspectRatio = static_cast<double>(an) / ad;
  if (gn && gd) params_.TGAGamma = static_cast<double>(gn) / gd;
}

// All offsets are relative to the stream position at entry.
void TTGAReader::Read(bool paramsOnly, std::unique_ptr<TPXMask>* mask) {
  const int64_t start = s_.Position();
  if (s_.Size() - start < kHeaderSize) {
    Truncated("the header");
    return;
  }
  // Defaults are reset before the extension is read, so values from an earlier image never survive
  // into this one.
  params_.TGAAuthor.clear();
  params_.TGAImageName.clear();
  params_.TGABackground = TBGR{};
  params_.TGAAspectRatio = 1.0;
  params_.TGAGamma = 2.2;
  {
    // Today, at time 0.
    using namespace std::chrono;
    // The default date is today's day count with no time fraction.
    const auto today = floor<days>(system_clock::now());
    params_.TGADate = static_cast<double>(today.time_since_epoch().count() + kDaysTo1970);
  }
  ReadExtension(start);

  // ReadExtension moved the position, so reading restarts at the image start.
  s_.SetPosition(start);
  TPXByteSource src(s_, -1, 8192);
  uint8_t hb[kHeaderSize];
  if (!src.Read(hb, kHeaderSize)) {
    Truncated("the header");
    return;
  }
  h_ = ParseHeader(hb);
  params_.TGAXPos = h_.xPos;
  params_.TGAYPos = h_.yPos;
  if (!HeaderKnown(h_)) {
    AbortWith(iorCorrupt, "image type " + std::to_string(h_.imageType) + " at " + std::to_string(h_.depth) +
                              " bits with colour map type " + std::to_string(h_.mapType) + " is no Targa image");
    return;
  }
  // The ID field is 0 to 255 bytes long; trailing zero bytes are dropped before it is stored.
  std::vector<uint8_t> id(h_.idLength);
  if (!src.Read(id.data(), h_.idLength)) {
    Truncated("the identification field");
    return;
  }
  while (!id.empty() && id.back() == 0) id.pop_back();
  params_.TGADescriptor.assign(id.begin(), id.end());

  // Builds a default palette at index r*32 + g*4 + b, with r and g in 0..7 and b in 0..3; index
  // 255 gives (252, 252, 252). Entries that the colour map does not cover keep these values.
  for (int r = 0; r < 8; ++r)
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < 4; ++b)
        pal_[r * 32 + g * 4 + b] = TBGR{static_cast<uint8_t>(b * 64 + 60), static_cast<uint8_t>(g * 32 + 28),
                                        static_cast<uint8_t>(r * 32 + 28)};
  params_.FreePalette();
  if (h_.mapType == 1) {
    // Entries past 256 are read over but kept nowhere; entry sizes other
    // than 15, 16, 24 and 32 bits are read over whole.
    const int32_t entryBytes = (h_.mapEntryBits + 7) / 8;
    const bool known = h_.mapEntryBits == 15 || h_.mapEntryBits == 16 || h_.mapEntryBits == 24 || h_.mapEntryBits == 32;
    uint8_t e[4] = {};
    for (int32_t i = 0; i < h_.mapLength; ++i) {
      if (!known) {
        if (!src.Skip(entryBytes)) return Truncated("the colour map");
        continue;
      }
      if (!src.Read(e, entryBytes)) return Truncated("the colour map");
      // mapFirst shifts where entries land; any entry landing at index 256 or above is skipped.
      const int32_t at = h_.mapFirst + i;
      if (at >= 256) continue;
      pal_[at] = entryBytes == 2 ? From555(GetLE16(e)) : TBGR{e[0], e[1], e[2]};
    }
    // The count handed to params is capped at 256 and does not account for mapFirst.
    const int32_t count = std::min(h_.mapLength, 256);
    params_.SetPalette(pal_.data(), count);
    params_.TGAGrayLevel = 0;
  } else if (h_.depth == 8 || GreyAlpha()) {
    for (int i = 0; i < 256; ++i) pal_[i] = TBGR{uint8_t(i), uint8_t(i), uint8_t(i)};
    params_.TGAGrayLevel = 1;
  } else if (h_.depth == 1) {
    pal_[0] = TBGR{0, 0, 0};
    pal_[1] = TBGR{255, 255, 255};
  }
  params_.TGACompressed = h_.imageType >= 9 ? 1 : 0;
  params_.Width = h_.width;
  params_.Height = h_.height;
  params_.SetDpiX(PXSettings().DefaultDpiX);
  params_.SetDpiY(PXSettings().DefaultDpiY);
  // The reported layout: 16-bit colour counts as three 5-bit samples, and grey plus alpha as two
  // 8-bit samples.
  switch (h_.depth) {
    case 1: params_.BitsPerSample = 1, params_.SamplesPerPixel = 1; break;
    case 4: params_.BitsPerSample = 4, params_.SamplesPerPixel = 1; break;
    case 8: params_.BitsPerSample = 8, params_.SamplesPerPixel = 1; break;
    case 16:
      if (GreyAlpha()) params_.BitsPerSample = 8, params_.SamplesPerPixel = 2;
      else params_.BitsPerSample = 5, params_.SamplesPerPixel = 3;
      break;
    case 24: params_.BitsPerSample = 8, params_.SamplesPerPixel = 3; break;
    default: params_.BitsPerSample = 8, params_.SamplesPerPixel = 4; break;
  }
  // With paramsOnly set, nothing is allocated and no pixel is read.
  if (paramsOnly) return;

  const int64_t w = h_.width, h = h_.height;
  const bool bw = h_.depth == 1;
  // Below 8 bits a unit is one packed byte: width 10 gives 5 units at 4 bits and 2 at 1 bit. At 8
  // bits or more, units equal the width.
  const int32_t unit = h_.depth >= 8 ? h_.depth / 8 : 1;
  const int64_t units = h_.depth >= 8 ? w : (w * h_.depth + 7) / 8;
  // Raw rows are stored whole: the data must hold every pixel claimed. A
  // packet of one header byte and one pixel unit repeats it up to 128 times.
  // Claims beyond what the data left could give are refused before any
  // allocation; the bitmap then costs at most 3 bytes (1 bit for a 1-bit
  // image) and the transparency 1 byte per pixel so bounded, and time goes
  // with those pixels.
  const int64_t pixelsPerUnit = h_.depth >= 8 ? 1 : 8 / h_.depth;
  // The most pixels a data byte can yield: with RLE, 128 units per packet of 1 + unit bytes, so
  // 24-bit gives 128 / 4 = 32; raw 24-bit gives 1/3.
  const double pixelsPerByte =
      h_.imageType >= 9 ? 128.0 * pixelsPerUnit / (1 + unit) : static_cast<double>(pixelsPerUnit) / unit;
  if (!CheckDeclaredImage("TGA", w, h, h_.depth, 0, 0, progress_)) return;
  // Checked only above 65536 pixels. Raw 24-bit 1000 x 1000 needs 3,000,000 bytes left, so
  // 2,999,999 bytes are refused.
  if (w * h > 65536 && static_cast<double>(w * h) > static_cast<double>(src.Left()) * pixelsPerByte)
    return AbortWith(iorTooLarge, "image size " + std::to_string(w) + " x " + std::to_string(h) + " claimed by only " +
                                      std::to_string(src.Left()) + " bytes of data");
  if (!bmp_.Allocate(h_.width, h_.height, bw ? pxBW1 : pxBGR24))
    return AbortWith(iorNoMemory, "no storage for a " + std::to_string(w) + " x " + std::to_string(h) + " image");
  // Alpha into the mask only where the descriptor gives 8 alpha bits (a
  // 32-bit image: bit 3 of them).
  const bool withAlpha =
      mask && ((h_.depth == 32 && (h_.descriptor & 0x08)) || (GreyAlpha() && (h_.descriptor & 0x0F) == 8));
  TPXMask* alpha = nullptr;
  if (withAlpha && !(alpha = OpaqueMask(*mask, h_.width, h_.height)))
    return AbortWith(iorNoMemory, "no storage for the transparency");
  // file holds one row of units; alphaRow starts at 255 and only depths that carry alpha overwrite
  // it.
  std::vector<uint8_t> file(static_cast<size_t>(units * unit)), alphaRow(static_cast<size_t>(w), 255);
  TTGAUnitReader reader(src, unit, h_.imageType >= 9);
  // Descriptor bit 5 set means the first stored row is the top; otherwise stored row k goes to y =
  // h - 1 - k. Bit 4 means each row runs right to left.
  const bool topDown = (h_.descriptor & 0x20) != 0;
  const bool mirrored = (h_.descriptor & 0x10) != 0;
  progress_.Start(h);
  for (int64_t k = 0; k < h; ++k) {
    if (!BeginFilterRow(progress_, k)) return;
    const int32_t y = static_cast<int32_t>(topDown ? k : h - 1 - k);
    uint8_t* row = bmp_.Scanline(y);
    if (!row) return AbortWith(iorNoMemory, "cannot reach row " + std::to_string(y) + " of the image");
    const std::string lost = "the pixel data ends early at row " + std::to_string(k) + " of " + std::to_string(h);
    // 24-bit pixels are already the bitmap's: they go straight into the row.
    if (h_.depth == 24) {
      if (!reader.Read(row, units)) return AbortWith(iorCorrupt, lost);
    } else {
      if (!reader.Read(file.data(), units)) return AbortWith(iorCorrupt, lost);
      ConvertRow(file.data(), row, alphaRow.data());
    }
    if (mirrored) {
      if (bw) {
        // A copy is needed because source and target bits share the same bytes; bit x moves to w -
        // 1 - x.
        std::vector<uint8_t> copy(row, row + (w + 7) / 8);
        for (int64_t x = 0; x < w; ++x) {
          const bool bit = (copy[x >> 3] >> (7 - (x & 7))) & 1;
          const int64_t m = w - 1 - x;
          row[m >> 3] = static_cast<uint8_t>(bit ? row[m >> 3] | (0x80 >> (m & 7)) : row[m >> 3] & ~(0x80 >> (m & 7)));
        }
      } else {
        // Swaps 3-byte pixels from both ends inward and alpha with them; width 5 swaps (0,4) and
        // (1,3), and 2 stays.
        for (int64_t a = 0, b = w - 1; a < b; ++a, --b) {
          std::swap_ranges(row + 3 * a, row + 3 * a + 3, row + 3 * b);
          std::swap(alphaRow[a], alphaRow[b]);
        }
      }
    }
    if (withAlpha) {
      uint8_t* ar = alpha->GetRowPointer(y);
      if (!ar) return AbortWith(iorNoMemory, "cannot reach the transparency");
      std::memcpy(ar, alphaRow.data(), static_cast<size_t>(w));
    }
  }
  progress_.RowsDone = static_cast<int32_t>(h);
  if (alpha) alpha->SyncFull();
}

// Writes 3 bytes per pixel, except at 1 bit where the packed bits go over unchanged. At 4 bits the
// high nibble is the left pixel: x = 0 reads f[0] >> 4 and x = 1 reads f[0] & 0x0F.
void TTGAReader::ConvertRow(const uint8_t* f, uint8_t* row, uint8_t* alphaRow) const {
  const int64_t w = h_.width;
  switch (h_.depth) {
    case 1: std::memcpy(row, f, static_cast<size_t>((w + 7) / 8)); break;
    case 4:
      for (int64_t x = 0; x < w; ++x, row += 3) {
        const TBGR c = pal_[(x & 1) ? (f[x >> 1] & 0x0F) : (f[x >> 1] >> 4)];
        row[0] = c.b, row[1] = c.g, row[2] = c.r;
      }
      break;
    case 8:
      for (int64_t x = 0; x < w; ++x, row += 3) {
        const TBGR c = pal_[f[x]];
        row[0] = c.b, row[1] = c.g, row[2] = c.r;
      }
      break;
    case 16:
      if (GreyAlpha()) {
        for (int64_t x = 0; x < w; ++x, row += 3) {
          // The grey byte fills all three channels; the byte after it is alpha.
          row[0] = row[1] = row[2] = f[2 * x];
          alphaRow[x] = f[2 * x + 1];
        }
        break;
      }
      for (int64_t x = 0; x < w; ++x, row += 3) {
        const TBGR c = From555(GetLE16(f + 2 * x));
        row[0] = c.b, row[1] = c.g, row[2] = c.r;
      }
      break;
    default:  // 32 bits (24-bit rows are read in place)
      // Stored as B, G, R, alpha.
      for (int64_t x = 0; x < w; ++x, row += 3, f += 4) {
        row[0] = f[0], row[1] = f[1], row[2] = f[2];
        alphaRow[x] = f[3];
      }
      break;
  }
}

// ---------------------------------------------------------------- writing

// A ratio as 16-bit numerator and denominator: 10000 as denominator while
// the numerator fits, fewer decimals for larger ratios.
void PutRatio(uint8_t* p, double value) {
  // 2.2 gives 22000/10000. For 8.5, 85000 exceeds 65535, so the denominator drops to 1000 and
  // gives 8500/1000. Above 65535 the numerator is capped, and a numerator of 0 writes 0/0, which
  // the reader ignores. Non-finite or non-positive values also write 0/0.
  uint32_t num = 0, den = 0;
  if (std::isfinite(value) && value > 0) {
    den = 10000;
    while (den > 1 && value * den > 65535) den /= 10;
    num = static_cast<uint32_t>(std::min(65535.0, std::trunc(value * den)));
    if (num == 0) den = 0;
  }
  PutLE16(p, num);
  PutLE16(p + 2, den);
}

void PutDate(uint8_t* p, double stamp) {
  using namespace std::chrono;
  // Years 1..9999 only; anything else is written as no date.
  if (!std::isfinite(stamp) || stamp < -693593 || stamp > 2958465) return;
  const double whole = std::floor(stamp);
  // The day count minus 25569 gives the calendar date. The fraction becomes seconds, rounded half
  // to even and clamped so it never reaches 86400; 25569.75 gives 1970-01-01 18:00:00.
  const year_month_day ymd{sys_days{days{static_cast<int64_t>(whole) - kDaysTo1970}}};
  const int32_t secs = std::clamp(static_cast<int32_t>(RoundHalfEven((stamp - whole) * 86400)), 0, 86399);
  PutLE16(p, static_cast<unsigned>(ymd.month()));
  PutLE16(p + 2, static_cast<unsigned>(ymd.day()));
  PutLE16(p + 4, static_cast<uint32_t>(static_cast<int>(ymd.year())));
  PutLE16(p + 6, static_cast<uint32_t>(secs / 3600));
  PutLE16(p + 8, static_cast<uint32_t>(secs / 60 % 60));
  PutLE16(p + 10, static_cast<uint32_t>(secs % 60));
}

// Copies at most 40 bytes into a zeroed 41-byte field, so a terminating zero always remains.
void PutText(uint8_t* p, const std::string& text) { std::memcpy(p, text.data(), std::min<size_t>(text.size(), 40)); }

void WriteTGA(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, TPXMask* mask) {
  const int64_t w = bitmap.Width(), h = bitmap.Height();
  if (w <= 0 || h <= 0 || bitmap.PixelFormat() == pxNone) {
    progress.AbortWith(iorFailed, "TGA: there is no image to write");
    return;
  }
  if (w > 65535 || h > 65535) {
    progress.AbortWith(iorTooLarge, "TGA: a side above 65535 pixels cannot be described");
    return;
  }
  // The mask is used only if it matches the bitmap in size, has 8 bits per pixel and is not Full;
  // that choice makes the depth 32.
  const bool useMask = mask && mask->Width() == w && mask->Height() == h && mask->BitsPerPixel() == 8 && !mask->Full;
  int depth = 24;
  // One sample per pixel gives depth 1, 4 or 8 from BitsPerSample, with any other value giving 8;
  // several samples give 32 with a mask and 24 without.
  if (params.SamplesPerPixel == 1) depth = params.BitsPerSample == 1 ? 1 : params.BitsPerSample == 4 ? 4 : 8;
  else if (useMask) depth = 32;
  const bool grey = depth == 8 && params.TGAGrayLevel != 0;
  // Only 8-bit and 24-bit rows are run-length coded; other depths are written raw even when
  // TGACompressed is set.
  const bool rle = params.TGACompressed != 0 && (depth == 8 || depth == 24);

  std::unique_ptr<TPXBitmap> work;
  TPXBitmap* rows = &bitmap;
  TBGR c0{}, c1{};
  std::vector<TBGR> palette;
  TPXQuantizer quant;
  if (depth == 1) {
    rows = &OneBitRows(bitmap, work, c0, c1);
  } else {
    if (bitmap.PixelFormat() != pxBGR24) {
      work = ConvertedCopy(bitmap, pxBGR24);
      rows = work.get();
    }
    // The quantiser builds a 16- or 256-entry palette from the 24-bit rows; params receives the
    // same palette.
    if ((depth == 4 || depth == 8) && !grey) {
      palette.assign(size_t{1} << depth, TBGR{});
      quant.Init(*rows, std::span<TBGR>(palette), static_cast<int32_t>(palette.size()));
      params.SetPalette(palette.data(), static_cast<int32_t>(palette.size()));
    }
  }
  const bool mapped = !palette.empty();
  // At most 254 characters plus the zero byte written after them keep the length within one header
  // byte.
  const std::string id = params.TGADescriptor.substr(0, 254);

  uint8_t hb[kHeaderSize] = {};
  hb[0] = static_cast<uint8_t>(id.size() + 1);
  hb[1] = mapped ? 1 : 0;
  // Type 3 for 1-bit or grey, 1 for mapped, 2 for true colour, plus 8 with RLE; a run-length coded
  // 24-bit image is type 10.
  hb[2] = static_cast<uint8_t>((depth == 1 || grey ? 3 : mapped ? 1 : 2) + (rle ? 8 : 0));
  if (mapped) {
    PutLE16(hb + 5, static_cast<uint32_t>(palette.size()));
    // Map entries are written as 24-bit B, G, R, starting at index 0.
    hb[7] = 24;
  }
  PutLE16(hb + 8, static_cast<uint32_t>(params.TGAXPos));
  PutLE16(hb + 10, static_cast<uint32_t>(params.TGAYPos));
  PutLE16(hb + 12, static_cast<uint32_t>(w));
  PutLE16(hb + 14, static_cast<uint32_t>(h));
  hb[16] = static_cast<uint8_t>(depth);
  // 0x20 marks rows stored top first, matching y counting up; 32-bit adds 8 alpha bits.
  hb[17] = depth == 32 ? 0x28 : 0x20;
  // The extension offset is measured from here, as ReadExtension expects.
  const int64_t start = stream.Position();
  TPXFilterOut out(stream, progress);
  if (!out.Put(hb, kHeaderSize) || !out.Put(id.c_str(), static_cast<int64_t>(id.size()) + 1)) return;
  if (mapped) {
    std::vector<uint8_t> map(palette.size() * 3);
    for (size_t i = 0; i < palette.size(); ++i)
      map[3 * i] = palette[i].b, map[3 * i + 1] = palette[i].g, map[3 * i + 2] = palette[i].r;
    if (!out.Put(map.data(), static_cast<int64_t>(map.size()))) return;
  }

  const int32_t pixelBytes = depth >= 8 ? depth / 8 : 1;
  // For w = 5: 1 byte at 1 bit, 3 at 4 bits, 5 at 8 bits and 15 at 24 bits.
  const int64_t rowBytes = depth == 1 ? (w + 7) / 8 : depth == 4 ? (w + 1) / 2 : w * pixelBytes;
  std::vector<uint8_t> buf(static_cast<size_t>(rowBytes)), index(static_cast<size_t>(w));
  // w * (pixelBytes + 1) bounds any packet output: at worst one header byte per pixel plus its
  // data.
  std::vector<uint8_t> packed(rle ? static_cast<size_t>(w * (pixelBytes + 1)) : 0);
  progress.Start(h);
  for (int64_t y = 0; y < h; ++y) {
    if (!BeginFilterRow(progress, y)) return;
    const uint8_t* src = SaveRow(*rows, y, progress, "TGA");
    if (!src) return;
    const uint8_t* line = buf.data();
    switch (depth) {
      case 1:
        std::memcpy(buf.data(), src, static_cast<size_t>(rowBytes));
        // Clears the padding bits past w; with w = 10, (0xFF00 >> 2) as a byte is 0xC0, keeping
        // the two used bits.
        if (w & 7) buf[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (w & 7));
        break;
      case 4:
        quant.MapRow(src, index.data(), static_cast<int32_t>(w));
        // High nibble first; an odd last pixel leaves the low nibble zero.
        for (int64_t x = 0; x < w; x += 2)
          buf[x >> 1] = static_cast<uint8_t>((index[x] << 4) | (x + 1 < w ? (index[x + 1] & 0x0F) : 0));
        break;
      case 8:
        if (grey) ConvertColorHook().load()(src, pxcsBGR, buf.data(), &params, static_cast<int32_t>(w), pxcsGray8);
        else quant.MapRow(src, buf.data(), static_cast<int32_t>(w));
        break;
      case 24: line = src; break;
      default: {
        // Depth 32 arises only with useMask, so mask is not null here.
        const uint8_t* a = mask->GetRowPointer(static_cast<int32_t>(y));
        if (!a) return progress.AbortWith(iorNoMemory, "TGA: cannot reach the transparency");
        for (int64_t x = 0; x < w; ++x)
          buf[4 * x] = src[3 * x], buf[4 * x + 1] = src[3 * x + 1], buf[4 * x + 2] = src[3 * x + 2],
                  buf[4 * x + 3] = a[x];
        break;
      }
    }
    if (rle) {
      const int32_t n = EncodeTGARow(line, static_cast<int32_t>(w), pixelBytes, packed.data());
      if (!out.Put(packed.data(), n)) return;
    } else if (!out.Put(line, rowBytes)) {
      return;
    }
  }
  progress.RowsDone = static_cast<int32_t>(h);

  uint8_t e[kExtensionSize] = {};
  PutLE16(e, kExtensionSize);
  PutText(e + 2, params.TGAAuthor);
  PutDate(e + 367, params.TGADate);
  PutText(e + 379, params.TGAImageName);
  e[471] = params.TGABackground.r;
  e[472] = params.TGABackground.g;
  e[473] = params.TGABackground.b;
  PutRatio(e + 474, params.TGAAspectRatio);
  PutRatio(e + 478, params.TGAGamma);
  // Taken after all rows, so the offset points just past the pixel data.
  const int64_t ext = stream.Position() - start;
  uint8_t f[kFooterSize] = {};
  PutLE32(f, static_cast<uint32_t>(ext));
  std::memcpy(f + 8, kSignature, sizeof kSignature);
  // The footer is written only after the extension area has been written.
  if (out.Put(e, kExtensionSize)) out.Put(f, kFooterSize);
}

// Run packets for 2 to 128 equal pixels, raw packets of at most 128 pixels
// each unlike the next.
template <int kBytes>
int32_t EncodePackets(const uint8_t* row, int32_t width, uint8_t* out) {
  // Compares the kBytes bytes of two pixels.
  auto same = [row](int32_t a, int32_t b) {
    for (int i = 0; i < kBytes; ++i)
      if (row[a * kBytes + i] != row[b * kBytes + i]) return false;
    return true;
  };
  uint8_t* o = out;
  for (int32_t i = 0; i < width;) {
    int32_t run = 1;
    while (run < 128 && i + run < width && same(i, i + run)) ++run;
    if (run >= 2) {
      *o++ = static_cast<uint8_t>(0x80 | (run - 1));
      std::memcpy(o, row + i * kBytes, kBytes);
      o += kBytes;
      i += run;
      continue;
    }
    const int32_t from = i;
    while (i < width && i - from < 128 && !(i + 1 < width && same(i, i + 1))) ++i;
    const int32_t n = i - from;
    *o++ = static_cast<uint8_t>(n - 1);
    std::memcpy(o, row + from * kBytes, static_cast<size_t>(n) * kBytes);
    o += n * kBytes;
  }
  return static_cast<int32_t>(o - out);
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t EncodeTGARow(const uint8_t* row, int32_t width, int32_t pixelBytes, uint8_t* out) {
  // Any pixel size other than 1 to 3 is coded as 4 bytes.
  switch (pixelBytes) {
    case 1: return EncodePackets<1>(row, width, out);
    case 2: return EncodePackets<2>(row, width, out);
    case 3: return EncodePackets<3>(row, width, out);
    default: return EncodePackets<4>(row, width, out);
  }
}

bool IsTGAStream(TStream& stream) {
  // The guard restores the stream position however the check ends; a stream error counts as no
  // match.
  TPositionGuard back(stream);
  uint8_t b[kHeaderSize];
  bool ok = false;
  try {
    if (stream.ReadExact(b, kHeaderSize)) {
      // Bytes starting with P2 to P6 followed by a space, '#' or newline are refused before the
      // header test.
      const bool anymap = b[0] == 'P' && b[1] >= '2' && b[1] <= '6' && (b[2] == ' ' || b[2] == '#' || b[2] == '\n');
      ok = !anymap && HeaderKnown(ParseHeader(b));
    }
  } catch (const EStreamError&) {
    ok = false;
  }
  return ok;
}

void ReadTGAStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, bool paramsOnly,
                   std::unique_ptr<TPXMask>& mask, bool noMask) {
  // A null mask pointer tells Read not to collect alpha.
  RunFilter(
      progress, [&] { TTGAReader(stream, bitmap, params, progress).Read(paramsOnly, noMask ? nullptr : &mask); },
      "TGA");
}

void WriteTGAStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress,
                    TPXMask* mask) {
  RunFilter(
      progress, [&] { WriteTGA(stream, bitmap, params, progress, mask); }, "TGA");
}

void TGAFormatRead(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, bool paramsOnly,
                   int64_t /*dataLength*/, TPXBitmap& alpha) {
  // The I/O component takes the transparency as an alpha bitmap.
  std::unique_ptr<TPXMask> mask;
  ReadTGAStream(stream, bitmap, params, progress, paramsOnly, mask, false);
  // Conversion to an alpha bitmap runs only after a successful read that produced a non-empty
  // mask.
  if (!progress.Aborted() && mask && mask->Width() > 0 && !MaskToAlphaBitmap(*mask, alpha))
    progress.AbortWith(iorNoMemory, "TGA: no storage for the transparency");
}

void TGAFormatWrite(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress,
                    TPXBitmap* alpha) {
  // The I/O component hands the transparency over as an alpha bitmap.
  TPXMask mask;
  // The image is written without alpha unless the alpha bitmap is non-empty and converts.
  const bool withMask = alpha && alpha->Width() > 0 && AlphaBitmapToMask(*alpha, mask);
  WriteTGAStream(stream, bitmap, params, progress, withMask ? &mask : nullptr);
}

}  // namespace pixoran
