/*
 * Reads and writes PCX images and DCX files, which hold several PCX pages. On reading, ParseHeader
 * checks the 128-byte header and TPCXReader::Read fills the parameters, checks the declared size
 * against the data, then decodes each row's plane lines through one TPCXLineDecoder and turns them
 * into bitmap rows. WritePCX picks a depth, converts or quantizes the image, writes the header and
 * encodes each plane line with EncodePCXRow, adding the 256-colour palette after 8-bit data. A DCX
 * file is a magic number followed by a zero-ended table of absolute page offsets. ReadDCX reads
 * one page with TPCXReader, while WriteDCX builds a whole new file in memory with the new page
 * inserted and only then replaces the stream.
 */
#include "io/formats/pcx/pcxfilter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>

#include "core/kopxutils_helpers.h"
#include "core/kopxutils_settings.h"
#include "core/neurquant.h"
#include "io/formats/bmp/bmpfilt.h"
#include "io/pxfiltutil.h"
#include "io/pxstreamguard_internal.h"
#include "io/formats/writerrows_internal.h"

namespace pixoran {

namespace {

constexpr int kHeaderSize = 128;
// 256 entries of three bytes, stored red, green, blue in the file.
constexpr int kPaletteBytes = 768;

// Values decoded from the header; the sides are 64-bit so that xmax - xmin + 1 can reach 65536
// without overflow.
struct TPCXHeader {
  uint8_t version = 0, encoding = 0, bits = 0, planes = 0;
  int64_t width = 0, height = 0;
  int32_t dpiX = 0, dpiY = 0;
  int64_t bytesPerLine = 0;
  std::array<TBGR, 16> palette{};
};

// Parses and checks a header; false, with why, for anything this reader
// cannot decode.
bool ParseHeader(const uint8_t* b, TPCXHeader& h, TPXIOResult& kind, std::string& why) {
  // Every refusal counts as corrupt data except an unknown layout, which switches kind to
  // unsupported below.
  kind = iorCorrupt;
  if (b[0] != 10) {
    why = "the manufacturer byte is " + std::to_string(b[0]) + ", not 10";
    return false;
  }
  // b[3] is bits per pixel in each plane and b[2] the encoding; only 0 (raw) and 1 (run-length)
  // are accepted.
  if (b[3] > 8 || b[2] > 1) {
    why = "impossible depth " + std::to_string(b[3]) + " or encoding " + std::to_string(b[2]);
    return false;
  }
  h.version = b[1];
  h.encoding = b[2];
  h.bits = b[3];
  const int64_t xmin = GetLE16(b + 4), ymin = GetLE16(b + 6), xmax = GetLE16(b + 8), ymax = GetLE16(b + 10);
  if (xmax < xmin || ymax < ymin) {
    why = "impossible window " + std::to_string(xmin) + "," + std::to_string(ymin) + " to " + std::to_string(xmax) +
          "," + std::to_string(ymax);
    return false;
  }
  // The window is inclusive, so xmin 0 and xmax 639 give a width of 640.
  h.width = xmax - xmin + 1;
  h.height = ymax - ymin + 1;
  h.dpiX = GetLE16(b + 12);
  h.dpiY = GetLE16(b + 14);
  // The file stores each entry as red, green, blue, and TBGR takes them in the reverse order.
  for (int i = 0; i < 16; ++i) h.palette[i] = TBGR{b[16 + 3 * i + 2], b[16 + 3 * i + 1], b[16 + 3 * i]};
  h.planes = b[65];
  h.bytesPerLine = GetLE16(b + 66);
  // Only these layouts are decoded; a blank image is never passed off as read.
  // Up to four planes of bits index the header palette, as do packed
  // pixels of 2 or 4 bits in one plane.
  const bool known = (h.planes == 1 && (h.bits == 1 || h.bits == 2 || h.bits == 4 || h.bits == 8)) ||
                     (h.planes == 3 && h.bits == 8) || (h.planes >= 1 && h.planes <= 4 && h.bits == 1);
  if (!known) {
    kind = iorUnsupported;
    why = std::to_string(h.planes) + " planes of " + std::to_string(h.bits) +
          " bits are not a PCX layout this reader knows";
    return false;
  }
  // Each plane line must hold every pixel: a width of 100 at 4 bits needs 400 bits, so at least 50
  // bytes per line.
  if (h.bytesPerLine * 8 < h.width * h.bits) {
    why = std::to_string(h.bytesPerLine) + " bytes per line cannot hold " + std::to_string(h.width) + " pixels";
    return false;
  }
  return true;
}

// Reads one PCX image from the stream's current position, either into params only or into the
// bitmap as well; every failure goes to the progress record, prefixed with name_.
class TPCXReader {
 public:
  // name: the format the failure texts name (a DCX file's pages are PCX images).
  TPCXReader(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, const char* name)
      : s_(stream), bmp_(bitmap), params_(params), progress_(progress), name_(name) {}
  void Read(int64_t dataLength, bool paramsOnly);

 private:
  void AbortWith(TPXIOResult kind, const std::string& why) {
    progress_.AbortWith(kind, std::string(name_) + ": " + why);
  }

  TStream& s_;
  TPXBitmap& bmp_;
  TIOParamsVals& params_;
  TPXProgressRec& progress_;
  const char* name_;
};

void TPCXReader::Read(int64_t dataLength, bool paramsOnly) {
  const int64_t start = s_.Position();
  const int64_t left = StreamBytesLeft(s_);
  // A non-positive length, or one beyond the stream, means the rest of the stream.
  if (dataLength <= 0 || dataLength > left) dataLength = left;
  uint8_t hb[kHeaderSize];
  TPCXHeader h;
  if (dataLength < kHeaderSize || !s_.ReadExact(hb, kHeaderSize)) {
    AbortWith(iorCorrupt, "the header ends early");
    return;
  }
  TPXIOResult kind = iorOk;
  std::string why;
  if (!ParseHeader(hb, h, kind, why)) {
    AbortWith(kind, why);
    return;
  }
  const bool eightBit = h.planes == 1 && h.bits == 8;
  std::array<TBGR, 256> pal256{};
  if (eightBit) {
    // The palette closes the data; it must lie after the header.
    const int64_t at = start + dataLength - kPaletteBytes;
    uint8_t p[kPaletteBytes];
    // The palette is the last 768 bytes of the data, so data shorter than the header plus the
    // palette cannot hold it.
    if (at < start + kHeaderSize) {
      AbortWith(iorCorrupt, "no room for the 256-colour palette");
      return;
    }
    s_.SetPosition(at);
    if (!s_.ReadExact(p, kPaletteBytes)) {
      AbortWith(iorCorrupt, "the 256-colour palette ends early");
      return;
    }
    for (int i = 0; i < 256; ++i) pal256[i] = TBGR{p[3 * i + 2], p[3 * i + 1], p[3 * i]};
    // Back to the first byte after the header, where the pixel lines start.
    s_.SetPosition(start + kHeaderSize);
  }
  // A zero resolution on either axis is replaced on both axes by the settings' defaults.
  if (h.dpiX == 0 || h.dpiY == 0) h.dpiX = PXSettings().DefaultDpiX, h.dpiY = PXSettings().DefaultDpiY;
  params_.SetDpiX(h.dpiX);
  params_.SetDpiY(h.dpiY);
  params_.BitsPerSample = h.bits;
  params_.SamplesPerPixel = h.planes;
  params_.Width = static_cast<int32_t>(h.width);
  params_.Height = static_cast<int32_t>(h.height);
  params_.PCXVersion = h.version;
  params_.PCXCompression = h.encoding;
  params_.FreePalette();
  if (eightBit) {
    params_.SetPalette(pal256.data(), 256);
  } else if (h.bits == 1 && h.planes > 1) {
    params_.SetPalette(h.palette.data(), 1 << h.planes);
    params_.BitsPerSample = h.planes;
    params_.SamplesPerPixel = 1;
  } else if (h.planes == 1) {
    params_.SetPalette(h.palette.data(), 1 << h.bits);
  }
  if (paramsOnly) return;

  // One bit in one plane keeps its two colours: black and white unless
  // the header palette names others (a version 3 file has none, and many
  // files leave it zero or give both entries one colour).
  const bool twoColours = h.planes == 1 && h.bits == 1;
  const bool noPalette = h.version == 3 || h.palette[0] == h.palette[1];
  // Only one-bit, one-plane images keep a special format; every other layout is expanded to 24-bit
  // colour through its palette or planes.
  const TPXPixelFormat format = !twoColours ? pxBGR24
                                : noPalette
                                    ? pxBW1
                                    : TwoColourFormat(h.palette[0], h.palette[1], params_.KeepNativeFormat != 0);
  const bool bw = format == pxBW1;
  const bool oneBitColours = twoColours && !bw;
  const int64_t bpl = h.bytesPerLine;
  const int64_t encoded = dataLength - kHeaderSize;
  // A run of two bytes gives at most 63, so no data expands more than 32
  // times: less data than that could hold is a bomb or a stub, refused
  // before any allocation. Lines are as long as the header says.
  constexpr int64_t kMaxExpansion = 32;
  if (!CheckDeclaredImage(name_, h.width, h.height, h.bits * h.planes, encoded, kMaxExpansion, progress_)) return;
  // With 1000 bytes of data at most 32000 bytes can come out, so three 80-byte plane lines in each
  // of 200 rows (48000 bytes) are refused here.
  if (encoded * kMaxExpansion < bpl * h.planes * h.height) {
    AbortWith(iorTooLarge, std::to_string(h.planes) + " lines of " + std::to_string(bpl) + " bytes in each of " +
                               std::to_string(h.height) + " rows claimed by only " + std::to_string(encoded) +
                               " bytes");
    return;
  }
  if (!bmp_.Allocate(params_.Width, params_.Height, format)) {
    AbortWith(iorNoMemory, "no storage for a " + std::to_string(h.width) + " x " + std::to_string(h.height) + " image");
    return;
  }
  // Pal8 rows hold indices 0 or 1, so the bitmap's palette is set to the header's first two
  // colours.
  if (format == pxPal8) {
    bmp_.SetPaletteEntry(0, h.palette[0]);
    bmp_.SetPaletteEntry(1, h.palette[1]);
    bmp_.MaxColors = 2;
  }
  // The source is limited to the end of this image's data, which for a DCX page is where the page
  // ends.
  TPXByteSource src(s_, start + dataLength);
  // One decoder serves every line: a run that goes past the end of a plane line is carried into
  // the next line or row.
  TPCXLineDecoder decoder(h.encoding == 1);
  // Plane p's line starts at p * bpl in this buffer.
  std::vector<uint8_t> lines(static_cast<size_t>(bpl * h.planes + 8));
  const int64_t w = h.width;
  const TBGR* hp = h.palette.data();
  progress_.Start(h.height);
  for (int64_t y = 0; y < h.height; ++y) {
    if (!BeginFilterRow(progress_, y)) return;
    uint8_t* line = lines.data();
    for (int p = 0; p < h.planes; ++p) {
      if (!decoder.Decode(src, line + p * bpl, bpl)) {
        AbortWith(iorCorrupt, "the data ends early at row " + std::to_string(y) + " of " + std::to_string(h.height));
        return;
      }
    }
    uint8_t* row = bmp_.Scanline(static_cast<int32_t>(y));
    if (!row) {
      AbortWith(iorNoMemory, "cannot reach row " + std::to_string(y) + " of the image");
      return;
    }
    if (bw) {
      // Packed bits are copied as they are: a width of 10 takes 2 bytes.
      std::memcpy(row, line, static_cast<size_t>((w + 7) / 8));
    } else if (oneBitColours) {
      for (int64_t x = 0; x < w; ++x) {
        // The first pixel is the high bit, so x = 9 reads byte 1 with a shift of 6.
        const int bit = (line[x >> 3] >> (7 - (x & 7))) & 1;
        if (format == pxPal8) row[x] = static_cast<uint8_t>(bit);
        else row[3 * x] = hp[bit].b, row[3 * x + 1] = hp[bit].g, row[3 * x + 2] = hp[bit].r;
      }
    } else if (eightBit) {
      for (int64_t x = 0; x < w; ++x, row += 3) {
        const TBGR c = pal256[line[x]];
        row[0] = c.b, row[1] = c.g, row[2] = c.r;
      }
    } else if (h.planes == 1) {  // 2 or 4 bits, the first pixel in the high bits
      const int perByte = 8 / h.bits, mask = (1 << h.bits) - 1;
      for (int64_t x = 0; x < w; ++x, row += 3) {
        // At 4 bits x = 0 shifts by 4 and x = 1 by 0; at 2 bits the shifts run 6, 4, 2, 0.
        const int shift = 8 - h.bits * (1 + static_cast<int>(x % perByte));
        const TBGR c = hp[(line[x / perByte] >> shift) & mask];
        row[0] = c.b, row[1] = c.g, row[2] = c.r;
      }
    } else if (h.bits == 8) {  // three planes
      // The three plane lines are red, green and blue, stored in the bitmap as blue, green, red.
      const uint8_t *r = line, *g = line + bpl, *b = line + 2 * bpl;
      for (int64_t x = 0; x < w; ++x, row += 3) row[0] = b[x], row[1] = g[x], row[2] = r[x];
    } else {  // two to four planes of bits
      for (int64_t x = 0; x < w; ++x, row += 3) {
        const int shift = 7 - static_cast<int>(x & 7);
        int index = 0;
        // Plane p supplies bit p of the index: set bits in planes 0 and 2 give index 5.
        for (int p = 0; p < h.planes; ++p) index |= ((line[p * bpl + (x >> 3)] >> shift) & 1) << p;
        const TBGR c = hp[index];
        row[0] = c.b, row[1] = c.g, row[2] = c.r;
      }
    }
  }
  progress_.RowsDone = static_cast<int32_t>(h.height);
}

// ---------------------------------------------------------------- writing

void WritePCX(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress) {
  const int64_t w = bitmap.Width(), h = bitmap.Height();
  // The header keeps the last column and row in 16 bits.
  if (w <= 0 || h <= 0 || bitmap.PixelFormat() == pxNone) {
    progress.AbortWith(iorFailed, "PCX: there is no image to write");
    return;
  }
  // A side of 65536 is stored as 65535, the largest 16-bit last column or row.
  if (w > 65536 || h > 65536) {
    progress.AbortWith(iorTooLarge, "PCX: a side above 65536 pixels cannot be described");
    return;
  }
  // One bit per sample means 1-bit output whatever the number of samples; otherwise bits times
  // samples, with any total other than 1, 4 or 8 written as 24-bit (2 bits x 1 sample becomes 24).
  int depth = params.BitsPerSample == 1 ? 1 : params.BitsPerSample * params.SamplesPerPixel;
  if (depth != 1 && depth != 4 && depth != 8) depth = 24;

  std::unique_ptr<TPXBitmap> work;
  TPXBitmap* rows = &bitmap;
  std::array<TBGR, 16> headerPal{};
  std::array<TBGR, 256> pal256{};
  TPXQuantizer quant;
  if (depth == 1) {
    // The first two header palette entries are passed in with the rows, for the two colours of the
    // 1-bit image.
    rows = &OneBitRows(bitmap, work, headerPal[0], headerPal[1]);
  } else {
    // Quantization and the 24-bit planes both read three bytes a pixel, so any other format is
    // first copied as BGR24.
    if (bitmap.PixelFormat() != pxBGR24) {
      work = ConvertedCopy(bitmap, pxBGR24);
      rows = work.get();
    }
    // Sixteen colours fit in the header palette; 256 colours go after the pixel data.
    if (depth == 4) quant.Init(*rows, std::span<TBGR>(headerPal), 16);
    if (depth == 8) quant.Init(*rows, std::span<TBGR>(pal256), 256);
  }
  const int planes = depth == 24 ? 3 : 1;
  // A width of 101 gives 13 bytes at 1 bit, 51 at 4 bits and 101 otherwise.
  const int64_t count = depth == 1 ? (w + 7) / 8 : depth == 4 ? (w + 1) / 2 : w;  // bytes of one plane line
  // Lines are padded to an even length, so 13 becomes 14.
  const int64_t bpl = (count + 1) & ~int64_t{1};
  // The header keeps the line length in 16 bits as well.
  if (bpl > 65534) {  // nor can it hold longer lines
    progress.AbortWith(iorTooLarge, "PCX: lines above 65534 bytes cannot be described");
    return;
  }
  const bool rle = params.PCXCompression != 0;

  uint8_t hb[kHeaderSize] = {};
  hb[0] = 10;
  hb[1] = static_cast<uint8_t>(params.PCXVersion);
  hb[2] = rle ? 1 : 0;
  hb[3] = static_cast<uint8_t>(depth == 24 ? 8 : depth);
  // The window's first column and row stay zero, so it ends at w - 1 and h - 1.
  PutLE16(hb + 8, static_cast<uint32_t>(w - 1));
  PutLE16(hb + 10, static_cast<uint32_t>(h - 1));
  PutLE16(hb + 12, static_cast<uint32_t>(std::clamp(params.DpiX, 0, 65535)));
  PutLE16(hb + 14, static_cast<uint32_t>(std::clamp(params.DpiY, 0, 65535)));
  for (int i = 0; i < 16; ++i) {
    hb[16 + 3 * i] = headerPal[i].r;
    hb[17 + 3 * i] = headerPal[i].g;
    hb[18 + 3 * i] = headerPal[i].b;
  }
  hb[65] = static_cast<uint8_t>(planes);
  PutLE16(hb + 66, static_cast<uint32_t>(bpl));
  PutLE16(hb + 68, depth == 24 ? 0 : 1);
  TPXFilterOut out(stream, progress);
  if (!out.Put(hb, kHeaderSize)) return;

  // The buffer starts zeroed, so the padding bytes beyond count are written as zero in raw output.
  std::vector<uint8_t> line(static_cast<size_t>(bpl * planes), 0), index(static_cast<size_t>(w));
  // In the worst case every byte needs a two-byte pair, plus one pad byte, so 2 * bpl + 2 is
  // enough.
  std::vector<uint8_t> packed(static_cast<size_t>(2 * bpl + 2));
  progress.Start(h);
  for (int64_t y = 0; y < h; ++y) {
    if (!BeginFilterRow(progress, y)) return;
    const uint8_t* src = SaveRow(*rows, y, progress, "PCX");
    if (!src) return;
    // One line of count bytes per plane (planes of a 24-bit row are taken
    // from the pixels with a stride of 3, red first).
    const uint8_t* lineSrc = line.data();
    int32_t stride = 1;
    if (depth == 1) {
      std::memcpy(line.data(), src, static_cast<size_t>(count));
      // Unused bits of the last byte are cleared: a width of 10 keeps the top two bits, since
      // 0xFF00 >> 2 truncated to a byte is 0xC0.
      if (w & 7) line[count - 1] &= static_cast<uint8_t>(0xFF00 >> (w & 7));
    } else if (depth == 4 || depth == 8) {
      quant.MapRow(src, index.data(), static_cast<int32_t>(w));
      if (depth == 8) {
        std::memcpy(line.data(), index.data(), static_cast<size_t>(w));
      } else {
        for (int64_t x = 0; x < w; x += 2)
          line[x >> 1] = static_cast<uint8_t>((index[x] << 4) | (x + 1 < w ? (index[x + 1] & 0x0F) : 0));
      }
    } else {
      lineSrc = src;
      stride = 3;
    }
    for (int p = 0; p < planes; ++p) {
      // The pixels are stored blue, green, red, so plane 0 (red) starts at byte 2 and plane 2
      // (blue) at byte 0.
      const int32_t first = depth == 24 ? 2 - p : 0;
      if (rle) {
        const int32_t n = EncodePCXRow(packed.data(), lineSrc, static_cast<int32_t>(count), stride, first);
        if (!out.Put(packed.data(), n)) return;
      } else if (depth == 24) {
        // The plane is gathered into line; the bytes from w up to bpl stay zero.
        for (int64_t x = 0; x < w; ++x) line[x] = src[3 * x + first];
        if (!out.Put(line.data(), bpl)) return;
      } else if (!out.Put(line.data(), bpl)) {
        return;
      }
    }
  }
  progress.RowsDone = static_cast<int32_t>(h);
  // Marker byte 12 followed by the palette in red, green, blue order, written only when every row
  // got through.
  if (depth == 8 && !progress.Aborted()) {
    uint8_t tail[1 + kPaletteBytes];
    tail[0] = 12;
    for (int i = 0; i < 256; ++i) {
      tail[1 + 3 * i] = pal256[i].r;
      tail[2 + 3 * i] = pal256[i].g;
      tail[3 + 3 * i] = pal256[i].b;
    }
    out.Put(tail, sizeof tail);
  }
}

// ---------------------------------------------------------------- DCX

// The page table of a DCX stream, or false when the stream is no DCX.
bool ReadWholeTable(TStream& stream, std::vector<uint32_t>& offsets) {
  const int64_t size = stream.Size();
  uint8_t m[4];
  stream.SetPosition(0);
  if (!stream.ReadExact(m, 4) || GetLE32(m) != kDCXMagic) return false;
  offsets = ReadDCXPageTable(stream);
  // An empty table passes here; callers that need a page check for one themselves.
  return std::all_of(offsets.begin(), offsets.end(), [&](uint32_t o) { return o < size; });
}

void ReadDCX(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, bool paramsOnly) {
  // Page offsets are positions in the whole stream.
  std::vector<uint32_t> offsets;
  if (!ReadWholeTable(stream, offsets)) {
    progress.AbortWith(iorCorrupt, "DCX: no magic number, or a page table pointing past the end of the file");
    return;
  }
  if (offsets.empty()) {
    progress.AbortWith(iorCorrupt, "DCX: the page table lists no page");
    return;
  }
  const int64_t size = stream.Size();
  // An index past the last page picks the last one and a negative index picks the first: 7 with
  // three pages gives 2, which is written back.
  const int32_t index = std::clamp<int32_t>(params.DCXImageIndex, 0, static_cast<int32_t>(offsets.size()) - 1);
  params.DCXImageIndex = index;
  const std::vector<int64_t> sizes = DCXPageSizes(offsets, size);
  stream.SetPosition(offsets[index]);
  TPCXReader(stream, bitmap, params, progress, "DCX").Read(sizes[index], paramsOnly);
}

void WriteDCX(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress) {
  std::vector<uint32_t> old;
  const int64_t oldSize = stream.Size();
  // An empty stream starts a new file; any other content must already be a DCX file.
  if (oldSize > 0 && !ReadWholeTable(stream, old)) {
    progress.AbortWith(iorCorrupt, "DCX: the file to add a page to is no DCX file");
    return;
  }
  const int32_t pages = static_cast<int32_t>(old.size());
  if (pages >= kDCXMaxPages) {
    progress.AbortWith(iorTooLarge, "DCX: a file holds at most " + std::to_string(kDCXMaxPages) + " pages");
    return;
  }
  // The new page goes before old page at, or after the last one when at equals pages.
  const int32_t at = std::clamp<int32_t>(params.DCXImageIndex, 0, pages);
  const std::vector<int64_t> sizes = DCXPageSizes(old, oldSize);

  TMemoryStream mem;
  // Room for the magic number, pages + 1 offsets and the zero that ends the table: 4 * (pages + 2)
  // + 4 bytes.
  std::vector<uint8_t> table(static_cast<size_t>(4 * (pages + 2) + 4), 0);
  PutLE32(table.data(), kDCXMagic);
  if (mem.Write(table.data(), static_cast<int64_t>(table.size())) != static_cast<int64_t>(table.size())) {
    progress.AbortWith(iorNoMemory, "DCX: no memory for the new file");
    return;
  }
  std::vector<uint32_t> offsets;
  // Records the current memory position as the next page's offset; offsets must fit in 32 bits.
  auto note = [&]() {
    const int64_t pos = mem.Position();
    if (pos > UINT32_MAX) return false;
    offsets.push_back(static_cast<uint32_t>(pos));
    return true;
  };
  // With two old pages and at = 1 the order is old page 0, the new page, old page 1.
  for (int32_t p = 0; p <= pages; ++p) {
    if (p == at) {
      if (!note()) break;
      WritePCXStream(mem, bitmap, params, progress);
      if (progress.Aborted()) return;
    }
    if (p == pages) break;
    if (!note()) break;
    stream.SetPosition(old[p]);
    if (mem.CopyFrom(stream, sizes[p]) != sizes[p]) break;
  }
  // Any break above leaves fewer than pages + 1 offsets.
  if (offsets.size() != static_cast<size_t>(pages) + 1) {
    progress.AbortWith(iorCorrupt, "DCX: a page of the old file cannot be copied");
    return;
  }
  // Offsets go after the magic number; the last table slot stays zero and ends the table.
  for (size_t i = 0; i < offsets.size(); ++i) PutLE32(mem.Memory() + 4 + 4 * i, offsets[i]);
  // Only a complete file replaces the caller's.
  stream.SetPosition(0);
  // The caller's stream is cut only after the whole new file exists in memory.
  if (!stream.SetSize(0)) {
    progress.AbortWith(iorWriteFailed, "DCX: " + WriteFailureText(stream));
    return;
  }
  TPXFilterOut out(stream, progress);
  if (!out.Put(mem.Memory(), mem.Size())) return;
  params.DCXImageIndex = at;
}

}  // namespace

// ---------------------------------------------------------------------------

bool TPCXLineDecoder::Decode(TPXByteSource& src, uint8_t* line, int64_t count) {
  // A byte from 0xC0 up is a count in its low six bits followed by the value to repeat, so C5 20
  // gives five 0x20 bytes; any lower byte is a literal.
  if (!rle_) return src.Read(line, count);
  int64_t i = 0;
  while (i < count) {
    if (pending_ > 0) {
      // A run left over from an earlier call (a run of 5 with only 3 bytes left on the line leaves
      // 2) is written first.
      const int64_t n = std::min<int64_t>(pending_, count - i);
      std::memset(line + i, value_, static_cast<size_t>(n));
      i += n;
      pending_ -= static_cast<int32_t>(n);
      continue;
    }
    // Whole pairs and literals straight from the buffer...
    int64_t avail = 0;
    // Buffered bytes are looked at without being consumed; Skip(j) below consumes exactly those
    // used.
    const uint8_t* p = src.Available(avail);
    int64_t j = 0;
    while (i < count && j < avail) {
      const uint8_t c = p[j];
      if (c < 0xC0) {
        line[i++] = c;
        ++j;
        continue;
      }
      // A count whose value byte lies beyond the buffer is left to the byte-at-a-time path below.
      if (j + 1 >= avail) break;
      const int64_t n = std::min<int64_t>(c & 0x3F, count - i);
      std::memset(line + i, p[j + 1], static_cast<size_t>(n));
      pending_ = (c & 0x3F) - static_cast<int32_t>(n);
      value_ = p[j + 1];
      i += n;
      j += 2;
      if (pending_ > 0) break;
    }
    src.Skip(j);
    // The loop starts again when the line is full, a run is pending or the buffer stopped partway;
    // only an empty buffer or a split pair falls through.
    if (i >= count || pending_ > 0 || (j > 0 && j < avail)) continue;
    // ...and a pair split by the buffer's end, or a refill, a byte at a time.
    const int c = src.Get();
    if (c < 0) return false;
    if (c < 0xC0) {
      line[i++] = static_cast<uint8_t>(c);
      continue;
    }
    const int v = src.Get();
    if (v < 0) return false;
    // The run is written by the pending branch at the top of the loop; a count of 0xC0 gives an
    // empty run.
    pending_ = c & 0x3F;
    value_ = static_cast<uint8_t>(v);
  }
  return true;
}

// Encodes count bytes taken every stride bytes from src + first, into runs of at most 63; gives
// the bytes written.
int32_t EncodePCXRow(uint8_t* dest, const uint8_t* src, int32_t count, int32_t stride, int32_t first) {
  uint8_t* o = dest;
  const uint8_t* p = src + first;
  const uint8_t* const end = p + static_cast<int64_t>(count) * stride;
  while (p < end) {
    const uint8_t b = *p;
    const uint8_t* q = p + stride;
    int32_t n = 1;
    while (n < 63 && q < end && *q == b) q += stride, ++n;
    // A single byte from 0xC0 up would be read as a count, so it is written as a run of one: 5 5 5
    // D0 becomes C3 05 C1 D0.
    if (n > 1 || b >= 0xC0) *o++ = static_cast<uint8_t>(0xC0 + n);
    *o++ = b;
    p = q;
  }
  // An odd count adds a zero byte, which is the padding that makes the line's even length.
  if (count & 1) *o++ = 0;
  return static_cast<int32_t>(o - dest);
}

void ReadPCXStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, int64_t dataLength,
                   TPXProgressRec& progress, bool paramsOnly) {
  RunFilter(
      progress, [&] { TPCXReader(stream, bitmap, params, progress, "PCX").Read(dataLength, paramsOnly); }, "PCX");
}

void WritePCXStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress) {
  RunFilter(
      progress, [&] { WritePCX(stream, bitmap, params, progress); }, "PCX");
}

// Reads offsets from the current position until a zero, the end of the stream or kDCXMaxPages
// entries.
std::vector<uint32_t> ReadDCXPageTable(TStream& stream) {
  std::vector<uint32_t> offsets;
  uint8_t b[4];
  while (offsets.size() < static_cast<size_t>(kDCXMaxPages) && stream.ReadExact(b, 4)) {
    const uint32_t o = GetLE32(b);
    if (o == 0) break;
    offsets.push_back(o);
  }
  return offsets;
}

// Each page runs to the smallest offset above its own, or to the stream's end, so the table need
// not be in order: offsets 900 and 100 in a 1500-byte stream give 600 and 800.
std::vector<int64_t> DCXPageSizes(const std::vector<uint32_t>& offsets, int64_t streamSize) {
  std::vector<int64_t> sizes(offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i) {
    int64_t next = streamSize;
    for (uint32_t o : offsets)
      if (o > offsets[i] && o < next) next = o;
    sizes[i] = std::max<int64_t>(0, next - offsets[i]);
  }
  return sizes;
}

// A stream error while reading the table counts as no DCX.
bool IsDCXStream(TStream& stream) {
  TPositionGuard back(stream);
  std::vector<uint32_t> offsets;
  try {
    return ReadWholeTable(stream, offsets);
  } catch (const EStreamError&) {
    return false;
  }
}

// Zero both when the stream is no DCX and when its table lists no page.
int32_t DCXPageCount(TStream& stream) {
  TPositionGuard back(stream);
  std::vector<uint32_t> offsets;
  try {
    if (ReadWholeTable(stream, offsets)) return static_cast<int32_t>(offsets.size());
  } catch (const EStreamError&) {}
  return 0;
}

void ReadDCXStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress,
                   bool paramsOnly) {
  RunFilter(
      progress, [&] { ReadDCX(stream, bitmap, params, progress, paramsOnly); }, "DCX");
}

void WriteDCXStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress) {
  RunFilter(
      progress, [&] { WriteDCX(stream, bitmap, params, progress); }, "DCX");
}

void PCXFormatRead(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, bool paramsOnly,
                   int64_t dataLength, TPXBitmap& /*alpha*/) {
  ReadPCXStream(stream, bitmap, params, dataLength, progress, paramsOnly);
}

void PCXFormatWrite(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress,
                    TPXBitmap* /*alpha*/) {
  WritePCXStream(stream, bitmap, params, progress);
}

// The page offsets are positions in the whole stream, so no data length applies.
void DCXFormatRead(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress, bool paramsOnly,
                   int64_t /*dataLength*/, TPXBitmap& /*alpha*/) {
  ReadDCXStream(stream, bitmap, params, progress, paramsOnly);
}

void DCXFormatWrite(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress,
                    TPXBitmap* /*alpha*/) {
  WriteDCXStream(stream, bitmap, params, progress);
}

}  // namespace pixoran
