/*
 * Tests the PNG filter: ReadPNGStream and WritePNGStream on memory streams, PNGFormatWrite with an
 * alpha bitmap, and IsPNGStream. Test files come from Qt, from netpbm's pamtopng and pnmtopng run
 * through the shell, or from the writer itself. Some are then edited chunk by chunk with
 * FindChunk, InsertChunk and FixCrc. Every read is compared pixel by pixel through TRead::At,
 * which turns any read format plus mask into RGBA. Each read and write runs with an aborting flag,
 * the only failure signal the tests check. Later groups cover header chunks, the reader's blending
 * and native-format rules, and truncated, bit-flipped and oversized input.
 */
#include "io/formats/png/pngfilt.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <atomic>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_colors.h"
#include "core/pxmask.h"
#include "io/pixoranio_params.h"
#include "core/pxprogress.h"
#include "platform/streams.h"
#include "testsupport.h"
#include "pngbytes.h"

namespace pixoran {
namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------------ helpers

struct TRgba {
  // Alpha defaults to opaque, so colours built without it compare as opaque pixels.
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const TRgba&) const = default;
};

// A deterministic pattern with many distinct values in every channel.
TRgba Pattern(int x, int y, bool alpha) {
  // Separate multipliers for each channel make neighbouring pixels differ in every channel, and
  // without alpha the pixel is opaque. With alpha, pixels where x + y is a multiple of 5 are
  // forced to 255 by the OR, e.g. (0,0) and (2,3), while (1,0) gets 29. Both opaque and partly
  // transparent values therefore appear.
  TRgba p;
  p.r = static_cast<uint8_t>(x * 37 + y * 11);
  p.g = static_cast<uint8_t>(x * 5 + y * 71 + 3);
  p.b = static_cast<uint8_t>((x ^ y) * 13 + 101);
  p.a = alpha ? static_cast<uint8_t>((x * 29 + y * 17) | ((x + y) % 5 == 0 ? 0xFF : 0)) : 255;
  return p;
}

// One read's outcome: the bitmap, the parameters the reader filled in, the mask it produced (null
// when none), and whether the aborting flag ended up set.
struct TRead {
  TPXBitmap bitmap;
  TIOParamsVals params;
  std::unique_ptr<TPXMask> mask;
  bool aborted = false;

  // Converts the whole of row y to BGR24 using the bitmap's palette, so BW1, grey, palette and
  // colour reads all compare alike, then reorders to RGBA. Alpha comes from the mask when there is
  // one; otherwise it stays 255.
  TRgba At(int x, int y) {
    const int w = bitmap.Width();
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
    RowToBGR24(bitmap.PixelFormat(), bitmap.Scanline(y), bgr.data(), w, bitmap.Palette(), bitmap.PaletteCount());
    TRgba p{bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x], 255};
    if (mask) p.a = mask->GetPixel(x, y);
    return p;
  }
};

// Reads data as a complete PNG into a fresh TRead. native asks to keep the file's form, blend asks
// the reader to composite alpha, and background is the record colour the reader may use or
// replace. The false argument asks for full pixel data; ParametersOnlyAndProbe passes true there.
// Failure shows only through the aborting flag, which is copied into aborted.
std::unique_ptr<TRead> ReadBytes(const Bytes& data, bool native = false, bool blend = false, TBGR background = TBGR{}) {
  auto r = std::make_unique<TRead>();
  r->params.KeepNativeFormat = native;
  r->params.PNGBackground = background;
  TMemoryStream s;
  s.Bytes() = data;
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  ReadPNGStream(s, r->bitmap, r->params, blend, r->mask, false, progress);
  r->aborted = aborting;
  return r;
}

// Writes the bitmap with params and an optional mask, and returns the bytes written. When aborted
// is given, it receives the writer's final aborting flag.
Bytes WriteBytes(TPXBitmap& bitmap, TIOParamsVals& params, TPXMask* mask = nullptr, bool* aborted = nullptr) {
  TMemoryStream s;
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  WritePNGStream(s, bitmap, params, mask, progress);
  if (aborted) *aborted = aborting;
  return s.Bytes();
}

// Encodes through Qt's PNG writer. A failed save is reported by EXPECT, and whatever bytes were
// written are still returned.
Bytes FromQt(const QImage& image) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buf, "PNG"));
  return Bytes(out.begin(), out.end());
}

// Decodes with Qt; the result is a null QImage when Qt cannot read the bytes.
QImage ToQt(const Bytes& data) {
  return QImage::fromData(reinterpret_cast<const uchar*>(data.data()), static_cast<int>(data.size()), "PNG");
}

// Bytes 24 and 25 are IHDR's bit depth and colour type: they follow the 8 signature bytes and the
// four-byte length, type, width and height. Inputs too short give -1.
int DepthOf(const Bytes& png) { return png.size() > 25 ? png[24] : -1; }
int ColorTypeOf(const Bytes& png) { return png.size() > 25 ? png[25] : -1; }

uint32_t BE32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
void PutBE32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Offset of the first chunk of that type (its length field), or 0.
size_t FindChunk(const Bytes& png, const char* type) {
  // Walks the chunks from just after the 8-byte signature; each chunk takes 12 bytes of length,
  // type and CRC plus its data. Returning 0 can mean not found, because no chunk starts inside the
  // signature. The walk stops once fewer than 8 bytes remain for a length and type.
  for (size_t at = 8; at + 8 <= png.size();) {
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    at += 12 + BE32(png, at);
  }
  return 0;
}

// The CRC covers the four type bytes and the data, len + 4 bytes starting at chunk + 4. It is
// stored right after the data, at chunk + 8 + len.
void FixCrc(Bytes& png, size_t chunk) {
  const uint32_t len = BE32(png, chunk);
  PutBE32(png, chunk + 8 + len, static_cast<uint32_t>(crc32(0, &png[chunk + 4], len + 4)));
}

// Inserts a chunk before IDAT.
void InsertChunk(Bytes& png, const char* type, const Bytes& data) {
  // Builds the whole chunk with its length and CRC, then inserts it at the offset of the first
  // IDAT, so the file must already have one.
  Bytes c(12 + data.size());
  PutBE32(c, 0, static_cast<uint32_t>(data.size()));
  std::memcpy(&c[4], type, 4);
  std::copy(data.begin(), data.end(), c.begin() + 8);
  PutBE32(c, 8 + data.size(), static_cast<uint32_t>(crc32(0, &c[4], static_cast<uInt>(data.size() + 4))));
  const size_t at = FindChunk(png, "IDAT");
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), c.begin(), c.end());
}

// Runs a netpbm tool on a PAM file and returns the PNG it wrote.
Bytes Netpbm(const std::string& tool, const std::string& pam) {
  // Writes the PAM text into a fresh temporary directory, runs the tool through the shell with
  // stderr discarded, and reads back what it wrote. A nonzero exit, such as a tool missing from
  // the path, gives empty bytes, which callers assert against.
  const std::string dir = testing::MakeTempDir("png");
  const std::string in = dir + "/in.pam", out = dir + "/out.png";
  std::ofstream(in, std::ios::binary).write(pam.data(), static_cast<std::streamsize>(pam.size()));
  const std::string cmd = tool + " " + in + " > " + out + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Emits the PAM header, then the samples in the order given. With maxval above 255 each sample
// takes two bytes, high byte first; otherwise one byte.
std::string Pam(int w, int h, int depth, int maxval, const char* tupleType, const std::vector<int>& samples) {
  std::string s = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                  std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + tupleType +
                  "\nENDHDR\n";
  for (int v : samples) {
    if (maxval > 255) s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
  }
  return s;
}

// Makes a w x h bitmap of the given format, filled from Pattern. px32f and pxCMYK are filled as
// BGR24 and converted at the end, so they carry the same colours. Palette images get 256 entries
// and use indices p.r % 200, and BW1 sets every third diagonal. Gray16 puts green in the first
// byte of each sample and red in the second. With alpha, the bitmap's alpha channel gets Pattern's
// alpha values.
std::unique_ptr<TPXBitmap> MakeBitmap(TPXPixelFormat format, int w, int h, bool alpha = false) {
  auto b = std::make_unique<TPXBitmap>();
  const bool converted = format == px32f || format == pxCMYK;
  b->Allocate(w, h, converted ? pxBGR24 : format);
  if (format == pxPal8)
    for (int i = 0; i < 256; ++i) b->SetPaletteEntry(i, TBGR{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)});
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int x = 0; x < w; ++x) {
      const TRgba p = Pattern(x, y, alpha);
      switch (format) {
        case pxBW1: SetBit(row, x, ((x + y) % 3) == 0); break;
        case pxGray8: row[x] = p.r; break;
        case pxGray16: row[2 * x] = p.g, row[2 * x + 1] = p.r; break;
        case pxPal8: row[x] = static_cast<uint8_t>(p.r % 200); break;
        default: row[3 * x] = p.b, row[3 * x + 1] = p.g, row[3 * x + 2] = p.r; break;
      }
    }
  }
  if (converted) b->ConvertPixelFormat(format);
  if (alpha) {
    TPXBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->SetAlpha(x, y, Pattern(x, y, true).a);
    a->Full = false;
  }
  return b;
}

// Copies the bitmap's alpha into an 8-bit mask of the same size, for the writer's mask path.
std::unique_ptr<TPXMask> MaskOf(TPXBitmap& b) {
  auto m = std::make_unique<TPXMask>();
  m->Allocate(b.Width(), b.Height(), 8);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) m->SetPixel(x, y, b.GetAlpha(x, y));
  m->Full = false;
  return m;
}

// ------------------------------------------------------------------ files of other programs

TEST(PngRead, FilesWrittenByQtReadPixelExact) {
  // Each case names the Qt format, whether to keep the native form, the pixel format expected
  // after reading, and the IHDR depth and colour type Qt must have chosen.
  struct Case {
    QImage::Format format;
    bool native;
    TPXPixelFormat expect;
    int depth, colorType;
  };
  // Grey and palette files read as BGR24 unless native is set. A Qt Mono image becomes a 1-bit
  // palette file and still reads as BW1 without native.
  const Case cases[] = {
      {QImage::Format_RGB888, false, pxBGR24, 8, 2},       {QImage::Format_ARGB32, false, pxBGR24, 8, 6},
      {QImage::Format_Grayscale8, false, pxBGR24, 8, 0},   {QImage::Format_Grayscale8, true, pxGray8, 8, 0},
      {QImage::Format_Indexed8, false, pxBGR24, 8, 3},     {QImage::Format_Indexed8, true, pxPal8, 8, 3},
      {QImage::Format_Grayscale16, false, pxBGR24, 16, 0}, {QImage::Format_RGBA64, false, pxBGR24, 16, 6},
      {QImage::Format_RGBX64, false, pxBGR24, 16, 2},      {QImage::Format_Mono, false, pxBW1, 1, 3},
  };
  const int w = 29, h = 13;
  for (const Case& c : cases) {
    QImage src(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Source alpha varies only for the formats that keep it, so the other formats compare
        // against opaque pixels.
        const TRgba p = Pattern(x, y, c.format == QImage::Format_ARGB32 || c.format == QImage::Format_RGBA64);
        src.setPixel(x, y, qRgba(p.r, p.g, p.b, p.a));
      }
    QImage img;
    if (c.format == QImage::Format_Indexed8) {
      QList<QRgb> table;
      // A 40-entry palette, with each pixel using index (3x + 7y) % 40.
      for (int i = 0; i < 40; ++i) table.push_back(qRgb(i * 6, 250 - i * 3, i * i % 256));
      img = QImage(w, h, QImage::Format_Indexed8);
      img.setColorTable(table);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, (x * 3 + y * 7) % 40);
    } else if (c.format == QImage::Format_Mono) {
      img = QImage(w, h, QImage::Format_Mono);
      img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, (x + 2 * y) % 3 == 0);
    } else {
      img = src.convertToFormat(c.format);
    }
    const Bytes png = FromQt(img);
    // These ASSERTs confirm that Qt wrote the form the case is about before the reader is judged
    // on it.
    ASSERT_EQ(DepthOf(png), c.depth) << c.format;
    ASSERT_EQ(ColorTypeOf(png), c.colorType) << c.format;
    auto r = ReadBytes(png, c.native);
    ASSERT_FALSE(r->aborted) << c.format;
    EXPECT_EQ(r->bitmap.PixelFormat(), c.expect) << c.format;
    EXPECT_EQ(r->params.BitsPerSample, c.depth);
    // Three samples for colour, four for colour with alpha, and one for grey and palette files.
    EXPECT_EQ(r->params.SamplesPerPixel, c.colorType == 2 ? 3 : c.colorType == 6 ? 4 : 1);
    bool same = true;
    for (int y = 0; y < h && same; ++y)
      for (int x = 0; x < w && same; ++x) {
        const QColor q = img.pixelColor(x, y);
        // Qt reduces 16-bit samples by rounding, the filter keeps the high byte.
        auto eight = [&](int v16) { return static_cast<uint8_t>(v16 >> 8); };
        const bool deep = c.depth == 16;
        const TRgba want{
            deep ? eight(q.rgba64().red()) : uint8_t(q.red()), deep ? eight(q.rgba64().green()) : uint8_t(q.green()),
            deep ? eight(q.rgba64().blue()) : uint8_t(q.blue()), deep ? eight(q.rgba64().alpha()) : uint8_t(q.alpha())};
        const TRgba got = r->At(x, y);
        same = got == want;
        EXPECT_EQ(got, want) << c.format << " at " << x << "," << y;
      }
    // The mask is Full exactly when the file has no alpha channel; among these cases only colour
    // type 6 has one.
    EXPECT_EQ(r->mask->Full, ColorTypeOf(png) != 6) << c.format;
  }
}

TEST(PngRead, FilesWrittenByNetpbmReadPixelExact) {
  const int w = 11, h = 9;
  struct Case {
    const char* tool;
    int depth, maxval;
    const char* tupleType;
    int pngDepth, pngColorType;
  };
  // Each case names the netpbm command, the PAM's channel count, maxval and tuple type, and the
  // IHDR depth and colour type pamtopng must produce. Maxval 3 gives 2-bit grey and maxval 15
  // gives 4-bit grey.
  const Case cases[] = {
      {"pamtopng -interlace", 4, 255, "RGB_ALPHA", 8, 6},
      {"pamtopng -interlace", 3, 255, "RGB", 8, 2},
      {"pamtopng", 2, 255, "GRAYSCALE_ALPHA", 8, 4},
      {"pamtopng -interlace", 2, 255, "GRAYSCALE_ALPHA", 8, 4},
      {"pamtopng", 2, 65535, "GRAYSCALE_ALPHA", 16, 4},
      {"pamtopng -interlace", 1, 3, "GRAYSCALE", 2, 0},
      {"pamtopng", 1, 15, "GRAYSCALE", 4, 0},
      {"pamtopng -interlace", 4, 65535, "RGB_ALPHA", 16, 6},
  };
  for (const Case& c : cases) {
    std::vector<int> samples;
    std::vector<TRgba> want;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRgba p = Pattern(x, y, true);
        // s scales an 8-bit value to the maxval, and back gives the 8-bit value the reader should
        // return. 16-bit samples keep their high byte; small depths scale up with truncation. With
        // maxval 3, for example, 200 becomes 200*3/255 = 2, which reads back as 2*255/3 = 170.
        auto s = [&](uint8_t v) { return c.maxval == 255 ? v : c.maxval == 65535 ? v * 257 : v * c.maxval / 255; };
        auto back = [&](int v) { return static_cast<uint8_t>(c.maxval == 65535 ? v >> 8 : v * 255 / c.maxval); };
        TRgba e;
        // Cases with three or four channels use red, green and blue; grey cases use the green
        // value as the level.
        if (c.depth >= 3) {
          samples.insert(samples.end(), {s(p.r), s(p.g), s(p.b)});
          e = {back(s(p.r)), back(s(p.g)), back(s(p.b)), 255};
        } else {
          samples.push_back(s(p.g));
          e = {back(s(p.g)), back(s(p.g)), back(s(p.g)), 255};
        }
        if (c.depth == 2 || c.depth == 4) {
          samples.push_back(s(p.a));
          e.a = back(s(p.a));
        }
        want.push_back(e);
      }
    const Bytes png = Netpbm(c.tool, Pam(w, h, c.depth, c.maxval, c.tupleType, samples));
    ASSERT_FALSE(png.empty()) << c.tool << " " << c.tupleType;
    ASSERT_EQ(DepthOf(png), c.pngDepth) << c.tupleType;
    ASSERT_EQ(ColorTypeOf(png), c.pngColorType) << c.tupleType;
    auto r = ReadBytes(png);
    ASSERT_FALSE(r->aborted) << c.tool << " " << c.tupleType;
    // The reader must report interlacing exactly when the tool was asked for it.
    EXPECT_EQ(r->params.PNGInterlaced, std::string(c.tool).find("interlace") != std::string::npos);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(r->At(x, y), want[static_cast<size_t>(y * w + x)])
            << c.tool << " " << c.tupleType << " " << x << "," << y;
  }
}

// Every width a PNG can state is the file's: a row wider than libpng's
// default limit of a million pixels (which netpbm's writers keep to) reads.
// A netpbm file of two rows gets wider rows and their data by hand.
TEST(PngRead, RowsWiderThanAMillionPixels) {
  // Starts from a 4x2 grey file made by pamtopng, patches the IHDR width (bytes 16 to 19) to
  // 1,100,000 and fixes the IHDR CRC at offset 8. Its pixel data is then replaced by rows built
  // here: each row is a filter byte 0 followed by the samples i*7 % 251, all compressed with zlib
  // into one new IDAT.
  const int w = 1100000, h = 2;
  std::vector<int> samples(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int>(i * 7 % 251);
  Bytes png = Netpbm("pamtopng", Pam(4, h, 1, 255, "GRAYSCALE", std::vector<int>(4 * h, 0)));
  ASSERT_FALSE(png.empty());
  PutBE32(png, 16, w);
  FixCrc(png, 8);
  Bytes rows;
  for (int y = 0; y < h; ++y) {
    rows.push_back(0);
    for (int x = 0; x < w; ++x) rows.push_back(static_cast<uint8_t>(samples[static_cast<size_t>(y) * w + x]));
  }
  uLongf packed = compressBound(static_cast<uLong>(rows.size()));
  Bytes idat(packed);
  ASSERT_EQ(compress(idat.data(), &packed, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
  idat.resize(packed);
  // After the insertion the new IDAT comes first. The old one starts right after it, 12 bytes plus
  // the new data size further on, and erasing it leaves only the new rows.
  InsertChunk(png, "IDAT", idat);  // before the old one, which goes
  const size_t old = FindChunk(png, "IDAT") + 12 + idat.size();
  png.erase(png.begin() + static_cast<std::ptrdiff_t>(old),
            png.begin() + static_cast<std::ptrdiff_t>(old + 12 + BE32(png, old)));
  auto r = ReadBytes(png);
  ASSERT_FALSE(r->aborted);
  ASSERT_EQ(r->bitmap.Width(), w);
  ASSERT_EQ(r->bitmap.Height(), h);
  // Columns on both sides of the million-pixel mark, and at both ends, must hold their samples in
  // both rows.
  for (const int x : {0, 1, 999999, 1000000, w - 1})
    for (int y = 0; y < h; ++y) {
      const auto v = static_cast<uint8_t>(samples[static_cast<size_t>(y) * w + x]);
      ASSERT_EQ(r->At(x, y), (TRgba{v, v, v, 255})) << x << "," << y;
    }
}

// ------------------------------------------------------------------ writer

TEST(PngWrite, EveryFormReadsBackExactlyHereAndInQt) {
  // Each case gives the source format, the SamplesPerPixel and BitsPerSample asked for, whether a
  // mask is passed, whether interlacing is on, and the IHDR depth and colour type the writer must
  // choose. Per the table, 3 bits are written as a 4-bit palette, and 16 bits become 8 for colour
  // and palette. Colour with a mask gives colour type 6, a palette with a mask gives an 8-bit
  // palette, and px32f and pxCMYK are written as 8-bit colour.
  struct Case {
    TPXPixelFormat format;
    int spp, bits;
    bool mask, interlace;
    int depth, colorType;
    bool exact;  // every pixel survives (else: the palette reduction is checked for its size only)
  };
  const Case cases[] = {
      {pxBGR24, 3, 8, false, false, 8, 2, true},  {pxBGR24, 3, 8, true, false, 8, 6, true},
      {pxBGR24, 3, 8, true, true, 8, 6, true},    {pxBGR24, 3, 16, false, true, 8, 2, true},
      {pxGray8, 1, 8, false, false, 8, 0, true},  {pxGray8, 1, 8, false, true, 8, 0, true},
      {pxGray8, 3, 8, false, false, 8, 2, true},  {pxGray16, 1, 16, false, false, 16, 0, true},
      {pxPal8, 1, 8, false, false, 8, 3, true},   {pxPal8, 1, 8, false, true, 8, 3, true},
      {pxBW1, 1, 1, false, false, 1, 0, true},    {pxBW1, 1, 1, false, true, 1, 0, true},
      {pxBW1, 3, 8, false, false, 8, 2, true},    {pxBGR24, 1, 8, false, false, 8, 3, false},
      {pxBGR24, 1, 4, false, false, 4, 3, false}, {pxBGR24, 1, 2, false, true, 2, 3, false},
      {pxBGR24, 1, 3, false, false, 4, 3, false}, {pxBGR24, 1, 16, false, false, 8, 3, false},
      {pxBGR24, 1, 8, true, false, 8, 3, false},  {px32f, 3, 8, false, false, 8, 2, true},
      {pxCMYK, 3, 8, false, false, 8, 2, true},
  };
  const int w = 23, h = 17;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << int(c.format) << " spp " << c.spp << " bits " << c.bits
                                      << " mask " << c.mask << " interlace " << c.interlace);
    auto src = MakeBitmap(c.format, w, h, c.mask);
    std::unique_ptr<TPXMask> mask = c.mask ? MaskOf(*src) : nullptr;
    TIOParamsVals params;
    params.SamplesPerPixel = c.spp;
    params.BitsPerSample = c.bits;
    params.PNGInterlaced = c.interlace;
    // TBGR lists blue, green, red, so this background is red 3, green 2, blue 1. Transparent
    // pixels of a palette file read back as exactly this colour.
    params.PNGBackground = TBGR{1, 2, 3};
    // Starts true, so the check proves WriteBytes cleared it.
    bool aborted = true;
    const Bytes png = WriteBytes(*src, params, mask.get(), &aborted);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(DepthOf(png), c.depth);
    EXPECT_EQ(ColorTypeOf(png), c.colorType);
    auto r = ReadBytes(png);
    ASSERT_FALSE(r->aborted);
    const QImage q = ToQt(png);
    ASSERT_FALSE(q.isNull());
    // The source converted to BGR24 supplies the expected colours for every format.
    TPXBitmap ref;
    ref.Assign(src.get());
    ref.ConvertPixelFormat(pxBGR24);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TBGR s = ref.GetPixel24(x, y);
        TRgba want{s.r, s.g, s.b, c.mask ? src->GetAlpha(x, y) : uint8_t(255)};
        // Palette entry 0 is the background, fully transparent.
        if (c.colorType == 3 && c.mask && want.a != 255) want = TRgba{3, 2, 1, 0};
        const TRgba got = r->At(x, y);
        // Qt's 16-bit view of the pixel: the file's own samples.
        const QRgba64 qp = q.pixelColor(x, y).rgba64();
        // For Gray16, hi is the source's 16-bit sample, with the first byte low and the second
        // high, and Qt must report it unchanged. For other formats hi is -1, and Qt's 16-bit value
        // must be the 8-bit one times 257, e.g. 200 gives 51400.
        const int hi = c.format == pxGray16 ? src->Scanline(y)[2 * x] | (src->Scanline(y)[2 * x + 1] << 8) : -1;
        auto q16 = [&](uint8_t v) { return hi >= 0 ? hi : v * 257; };
        // Inexact cases skip the comparison with the source colour but still check alpha and
        // agreement with Qt.
        if (c.exact) {
          ASSERT_EQ(got, want) << x << "," << y;
        }
        ASSERT_EQ(got.a, want.a) << x << "," << y;
        // Colour is compared with Qt only where the pixel is not fully transparent; alpha is
        // always compared.
        if (got.a != 0) {
          ASSERT_EQ(qp.red(), q16(got.r)) << x << "," << y;
          ASSERT_EQ(qp.green(), q16(got.g)) << x << "," << y;
          ASSERT_EQ(qp.blue(), q16(got.b)) << x << "," << y;
        }
        ASSERT_EQ(qp.alpha(), got.a * 257) << x << "," << y;
      }
    if (!c.exact) {
      // A reduced palette still has the colours the depth allows.
      const int entries = static_cast<int>(BE32(png, FindChunk(png, "PLTE")) / 3);
      // With a mask the palette may have up to 256 entries and must have at least 2. Without one
      // it must hold between half of 2^depth and all of it, e.g. 8 to 16 entries at depth 4.
      EXPECT_LE(entries, c.mask ? 256 : 1 << c.depth);
      EXPECT_GE(entries, c.mask ? 2 : (1 << c.depth) / 2);
    }
  }
}

// Colour with alpha is joined in blocks of pixels: widths around the block
// edges, through the alpha bitmap and through a mask, read back by Qt.
TEST(PngWrite, ColourWithAlphaIsExactAtEveryWidth) {
  for (const int w : {1, 2, 15, 16, 17, 18, 19, 33, 34, 35, 64, 67}) {
    for (const bool viaMask : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "width " << w << " mask " << viaMask);
      const int h = 3;
      auto src = MakeBitmap(pxBGR24, w, h, true);
      TIOParamsVals params;
      TMemoryStream s;
      std::atomic<bool> aborting{false};
      TPXProgressRec progress;
      progress.Aborting = &aborting;
      std::unique_ptr<TPXMask> mask = viaMask ? MaskOf(*src) : nullptr;
      // The mask goes through WritePNGStream, while the other branch hands the alpha channel
      // straight to PNGFormatWrite, so both routes to colour type 6 are covered.
      if (viaMask) WritePNGStream(s, *src, params, mask.get(), progress);
      else PNGFormatWrite(s, *src, params, progress, src->GetAlphaChannel());
      ASSERT_FALSE(aborting);
      ASSERT_EQ(ColorTypeOf(s.Bytes()), 6);
      const QImage q = ToQt(s.Bytes());
      ASSERT_EQ(q.width(), w);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TRgba want = Pattern(x, y, true);
          const QColor got = q.pixelColor(x, y);
          // Qt's 8-bit colours must equal the pattern exactly, alpha included.
          ASSERT_EQ((TRgba{uint8_t(got.red()), uint8_t(got.green()), uint8_t(got.blue()), uint8_t(got.alpha())}), want)
              << x << "," << y;
        }
    }
  }
}

// Colour with alpha is split in blocks of pixels on reading: widths around
// the block edges, written by Qt, read pixel for pixel.
TEST(PngRead, ColourWithAlphaIsExactAtEveryWidth) {
  for (const int w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 18, 19, 33, 34, 35, 64, 67}) {
    SCOPED_TRACE(::testing::Message() << "width " << w);
    const int h = 3;
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRgba p = Pattern(x, y, true);
        img.setPixel(x, y, qRgba(p.r, p.g, p.b, p.a));
      }
    const Bytes png = FromQt(img);
    ASSERT_EQ(ColorTypeOf(png), 6);
    // The reader must give back Pattern exactly at each width, with alpha taken from the mask.
    auto r = ReadBytes(png);
    ASSERT_FALSE(r->aborted);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(r->At(x, y), Pattern(x, y, true)) << x << "," << y;
  }
}

TEST(PngWrite, HeaderChunksFollowTheRecord) {
  // Each case lists the source and the requested form, plus the exact bKGD data expected.
  struct Case {
    TPXPixelFormat format;
    int spp, bits;
    bool mask;
    Bytes bkgd;  // the chunk's data
  };
  // Background blue 10, green 20, red 200: grey level 57 by the default weights.
  const Case cases[] = {
      {pxBGR24, 3, 8, false, {0, 200, 0, 20, 0, 10}},
      {pxGray8, 1, 8, false, {0, 57}},
      {pxGray8, 1, 4, false, {0, 57 >> 4}},
      {pxGray16, 1, 16, false, {57, 57}},
      {pxBW1, 1, 1, false, {0, 0}},
      {pxBGR24, 1, 8, true, {0}},
  };
  // Colour bKGD holds 16-bit red, green and blue. 4-bit grey keeps 57 >> 4 = 3. 16-bit grey is 57
  // * 257 = 0x3939, i.e. bytes 57, 57. At 1 bit the level is 0. With a mask the file is a palette,
  // and bKGD holds index 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    auto src = MakeBitmap(c.format, 8, 8, c.mask);
    auto mask = c.mask ? MaskOf(*src) : nullptr;
    TIOParamsVals params;
    params.SamplesPerPixel = c.spp;
    params.BitsPerSample = c.bits;
    params.PNGBackground = TBGR{10, 20, 200};
    // 300 dpi is 300 / 0.0254 = 11811.02 pixels a metre, written as 11811. 72 dpi is 2834.6,
    // written as 2835, so the writer rounds. The unit byte 1 means metres.
    params.SetDpiX(300);
    params.SetDpiY(72);
    const Bytes png = WriteBytes(*src, params, mask.get());
    const size_t bkgd = FindChunk(png, "bKGD");
    ASSERT_NE(bkgd, 0u);
    EXPECT_EQ(Bytes(png.begin() + bkgd + 8, png.begin() + bkgd + 8 + BE32(png, bkgd)), c.bkgd);
    const size_t phys = FindChunk(png, "pHYs");
    ASSERT_NE(phys, 0u);
    EXPECT_EQ(BE32(png, phys + 8), 11811u);
    EXPECT_EQ(BE32(png, phys + 12), 2835u);
    EXPECT_EQ(png[phys + 16], 1);
    if (c.mask) {
      const size_t plte = FindChunk(png, "PLTE"), trns = FindChunk(png, "tRNS");
      ASSERT_NE(trns, 0u);
      // With a mask, the first palette entry is the background (red 200, green 20, blue 10), and
      // tRNS holds a single byte: alpha 0 for that entry.
      EXPECT_EQ(Bytes(png.begin() + plte + 8, png.begin() + plte + 11), (Bytes{200, 20, 10}));
      EXPECT_EQ(BE32(png, trns), 1u);
      EXPECT_EQ(png[trns + 8], 0);
    }
    auto r = ReadBytes(png);
    ASSERT_FALSE(r->aborted);
    // Reading converts the pixels-a-metre values back to the same whole dots per inch.
    EXPECT_EQ(r->params.DpiX, 300);
    EXPECT_EQ(r->params.DpiY, 72);
  }
}

// A file whose pHYs says 2^32 - 1 pixels a metre (kept in
// fuzz/regressions/png) reads as about 109 million dots per inch; written
// back, that resolution in pixels a metre is beyond what a PNG field holds
// and is written as the largest it can (2^31 - 1), in both directions.
TEST(PngWrite, HugeResolutionIsClampedNotOverflowed) {
  // A 1x1 8-bit grey image whose pHYs gives the largest 32-bit count in both directions, in
  // metres.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  testing::PngChunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
  testing::PngChunk(png, "pHYs", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1});
  testing::PngChunk(png, "IDAT", testing::ZlibBytes({0, 0x80}));
  testing::PngChunk(png, "IEND", {});
  auto r = ReadBytes(png);
  ASSERT_FALSE(r->aborted);
  // 4294967295 pixels a metre at 0.0254 metres an inch.
  EXPECT_NEAR(r->params.DpiX, 4294967295.0 * 0.0254, 1.0);
  // The expected field is dpi * 100 / 2.54, rounded in double arithmetic and capped at 2^31 - 1.
  // Both the read value and INT32_MAX exceed the cap. 21474837 gives about 845 million, which is
  // within range and written as computed.
  for (int32_t dpi : {r->params.DpiX, int32_t{21474837}, INT32_MAX}) {
    SCOPED_TRACE(dpi);
    r->params.SetDpiX(dpi);
    r->params.SetDpiY(dpi);
    const Bytes out = WriteBytes(r->bitmap, r->params);
    const size_t phys = FindChunk(out, "pHYs");
    ASSERT_NE(phys, 0u);
    const double metre = std::min(std::round(static_cast<double>(dpi) * 100 / 2.54), 2147483647.0);
    EXPECT_EQ(BE32(out, phys + 8), static_cast<uint32_t>(metre));
    EXPECT_EQ(BE32(out, phys + 12), static_cast<uint32_t>(metre));
  }
}

TEST(PngWrite, GreyPaletteIsWrittenAsItsLevels) {
  // A grey palette that is not the ramp: index i shows level 255 - i.
  auto src = std::make_unique<TPXBitmap>();
  src->Allocate(16, 4, pxPal8);
  for (int i = 0; i < 256; ++i) src->SetPaletteEntry(i, TBGR{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) src->Scanline(y)[x] = static_cast<uint8_t>(x * 16 + y);
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 8;
  const Bytes png = WriteBytes(*src, params);
  // The writer must emit plain grey, colour type 0, where each pixel carries its index's level
  // rather than the index.
  EXPECT_EQ(ColorTypeOf(png), 0);
  auto r = ReadBytes(png);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      // Index x*16 + y shows level 255 minus that index; e.g. (1,2) has index 18 and level 237.
      const uint8_t v = static_cast<uint8_t>(255 - (x * 16 + y));
      EXPECT_EQ(r->At(x, y), (TRgba{v, v, v, 255}));
    }
}

TEST(PngWrite, TwoColourImagesKeepTheirColoursAtOneBit) {
  // Black with white fits 1-bit grey and reads back as BW1. Black with red 200 (TBGR lists blue
  // first) needs a 1-bit palette and reads back as BGR24.
  for (TBGR c2 : {TBGR{255, 255, 255}, TBGR{0, 0, 200}}) {
    auto src = std::make_unique<TPXBitmap>();
    src->Allocate(10, 5, pxBGR24);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 10; ++x) {
        uint8_t* p = src->Scanline(y) + 3 * x;
        const TBGR c = (x + y) % 2 ? c2 : TBGR{0, 0, 0};
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
      }
    TIOParamsVals params;
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 1;
    const Bytes png = WriteBytes(*src, params);
    EXPECT_EQ(DepthOf(png), 1);
    EXPECT_EQ(ColorTypeOf(png), c2.r == 255 ? 0 : 3);
    auto r = ReadBytes(png);
    EXPECT_EQ(r->bitmap.PixelFormat(), c2.r == 255 ? pxBW1 : pxBGR24);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 10; ++x) {
        const TBGR c = (x + y) % 2 ? c2 : TBGR{0, 0, 0};
        EXPECT_EQ(r->At(x, y), (TRgba{c.r, c.g, c.b, 255}));
      }
  }
}

TEST(PngWrite, ShortWritesAndCancellationAbort) {
  auto src = MakeBitmap(pxBGR24, 64, 64);
  TIOParamsVals params;
  const Bytes full = WriteBytes(*src, params);
  // The limits range from nothing written to one byte short of the full file; every truncated
  // output must set the aborting flag.
  for (size_t limit : {size_t{0}, size_t{8}, size_t{40}, full.size() / 2, full.size() - 1}) {
    class TLimited : public TMemoryStream {
     public:
      explicit TLimited(int64_t n) : n_(n) {}
      // Accepts only what fits below n_ bytes in total and reports the short count, as a full
      // device would.
      int64_t Write(const void* b, int64_t count) override {
        return TMemoryStream::Write(b, std::min(count, std::max<int64_t>(0, n_ - Position())));
      }

     private:
      int64_t n_;
    } out(static_cast<int64_t>(limit));
    std::atomic<bool> aborting{false};
    TPXProgressRec progress;
    progress.Aborting = &aborting;
    WritePNGStream(out, *src, params, nullptr, progress);
    EXPECT_TRUE(aborting) << limit;
  }
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  int calls = 0;
  // Sets the flag on the tenth progress report. The writer must then stop reporting, and its
  // output must not be a full-size file that Qt can read.
  progress.OnProgress = [&](TObject*, int) {
    if (++calls == 10) aborting = true;
  };
  TMemoryStream out;
  WritePNGStream(out, *src, params, nullptr, progress);
  EXPECT_EQ(calls, 10);
  EXPECT_FALSE(ToQt(out.Bytes()).isNull() && out.Size() == static_cast<int64_t>(full.size()));
}

// ------------------------------------------------------------------ reader rulings

TEST(PngRead, OneBitPalettesAndNativeForms) {
  struct Case {
    QRgb c0, c1;
    TPXPixelFormat expect;
  };
  // Two-entry palettes of black and white, in either order, read natively as BW1 with their
  // colours right; any other pair reads as BGR24.
  const Case cases[] = {
      {qRgb(0, 0, 0), qRgb(255, 255, 255), pxBW1},
      {qRgb(255, 255, 255), qRgb(0, 0, 0), pxBW1},
      {qRgb(200, 10, 10), qRgb(0, 0, 90), pxBGR24},
  };
  for (const Case& c : cases) {
    QImage img(13, 3, QImage::Format_Mono);
    img.setColorTable({c.c0, c.c1});
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 13; ++x) img.setPixel(x, y, (x * y + x) % 2);
    const Bytes png = FromQt(img);
    ASSERT_EQ(ColorTypeOf(png), 3);
    auto r = ReadBytes(png, true);
    EXPECT_EQ(r->bitmap.PixelFormat(), c.expect);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 13; ++x) {
        const QRgb q = img.pixel(x, y);
        EXPECT_EQ(r->At(x, y), (TRgba{uint8_t(qRed(q)), uint8_t(qGreen(q)), uint8_t(qBlue(q)), 255}));
      }
  }
  // Grey with alpha is never native: two bytes a pixel do not fit a grey row.
  const Bytes ga =
      Netpbm("pamtopng", Pam(3, 2, 2, 255, "GRAYSCALE_ALPHA", {10, 255, 20, 128, 30, 0, 40, 1, 50, 2, 60, 3}));
  auto r = ReadBytes(ga, true);
  ASSERT_FALSE(r->aborted);
  EXPECT_EQ(r->bitmap.PixelFormat(), pxBGR24);
  // Pixel (1,0) is the PAM pair 20, 128 and pixel (2,1) is the pair 60, 3.
  EXPECT_EQ(r->At(1, 0), (TRgba{20, 20, 20, 128}));
  EXPECT_EQ(r->At(2, 1), (TRgba{60, 60, 60, 3}));
  EXPECT_FALSE(r->mask->Full);
}

TEST(PngRead, BlendingOverTheFileOrTheRecordBackground) {
  // The same colour-with-alpha image at 8 and 16 bits, with and without a bKGD chunk, read with
  // blending over a record colour of red 200, green 100, blue 0. Blending leaves no mask. Where
  // the file has bKGD, its colour replaces the record's and is reported in PNGBackground.
  const int w = 6, h = 5;
  std::vector<int> samples;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRgba p = Pattern(x, y, true);
      samples.insert(samples.end(), {p.r, p.g, p.b, p.a});
    }
  const Bytes plain = Netpbm("pamtopng", Pam(w, h, 4, 255, "RGB_ALPHA", samples));
  std::vector<int> deep(samples);
  for (int& v : deep) v *= 257;
  const Bytes plain16 = Netpbm("pamtopng", Pam(w, h, 4, 65535, "RGB_ALPHA", deep));
  Bytes withBkgd = plain;
  InsertChunk(withBkgd, "bKGD", {0, 40, 0, 50, 0, 60});
  Bytes withBkgd16 = plain16;
  // The 16-bit samples 0x2828, 0x3232 and 0x3C3C reduce to 40, 50 and 60, matching the 8-bit
  // chunk.
  InsertChunk(withBkgd16, "bKGD", {40, 40, 50, 50, 60, 60});
  struct Case {
    const Bytes* png;
    TRgba over;
    bool fromFile;
  };
  const Case cases[] = {{&plain, {200, 100, 0, 255}, false},
                        {&plain16, {200, 100, 0, 255}, false},
                        {&withBkgd, {40, 50, 60, 255}, true},
                        {&withBkgd16, {40, 50, 60, 255}, true}};
  for (const Case& c : cases) {
    auto r = ReadBytes(*c.png, false, true, TBGR{0, 100, 200});
    ASSERT_FALSE(r->aborted);
    EXPECT_FALSE(r->mask);
    if (c.fromFile) {
      EXPECT_EQ(r->params.PNGBackground, (TBGR{60, 50, 40}));
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRgba p = Pattern(x, y, true);
        // The expected composite, rounded to nearest; e.g. red 200 at alpha 128 over 0 gives
        // (25600 + 127) / 255 = 100. A difference of one level is allowed.
        auto mix = [&](int f, int b) { return (f * p.a + b * (255 - p.a) + 127) / 255; };
        const TRgba got = r->At(x, y);
        EXPECT_NEAR(got.r, mix(p.r, c.over.r), 1) << x << "," << y;
        EXPECT_NEAR(got.g, mix(p.g, c.over.g), 1) << x << "," << y;
        EXPECT_NEAR(got.b, mix(p.b, c.over.b), 1) << x << "," << y;
      }
  }
}

// Without bKGD every colour type composites over the record's colour (not a
// palette entry, not its red as a grey level), at 8 and 16 bits.
TEST(PngRead, BlendingWithoutBkgdUsesTheRecordColourForEveryColourType) {
  const TBGR record{30, 100, 200};  // red 200, green 100, blue 30: not a grey
  // Four pixels: transparent, opaque, half transparent (alpha types only), opaque.
  struct Case {
    const char* what;
    int colorType, depth;
    Bytes png;
    std::vector<TRgba> pixels;  // 8-bit values; a = 0 where the file's tRNS matches
  };
  auto grey = [](int v, int a = 255) {
    return TRgba{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(a)};
  };
  std::vector<Case> cases;
  for (int maxval : {255, 65535}) {
    // k turns an 8-bit level into the file's sample, and be16 gives that sample's two bytes for a
    // tRNS entry. Level 10 becomes {0, 10} at 8 bits, and 2570, i.e. {10, 10}, at 16 bits.
    const int k = maxval == 255 ? 1 : 257;
    auto be16 = [&](int v) { return Bytes{static_cast<uint8_t>(v * k >> 8), static_cast<uint8_t>(v * k)}; };
    const int depth = maxval == 255 ? 8 : 16;
    // Grey with a transparent level.
    Bytes g = Netpbm("pamtopng", Pam(4, 1, 1, maxval, "GRAYSCALE", {10 * k, 90 * k, 160 * k, 250 * k}));
    InsertChunk(g, "tRNS", be16(10));
    cases.push_back({"grey tRNS", 0, depth, g, {grey(10, 0), grey(90), grey(160), grey(250)}});
    // Grey with alpha.
    cases.push_back({"grey alpha",
                     4,
                     depth,
                     Netpbm("pamtopng", Pam(4, 1, 2, maxval, "GRAYSCALE_ALPHA",
                                            {10 * k, 0, 90 * k, 255 * k, 160 * k, 128 * k, 250 * k, 255 * k})),
                     {grey(10, 0), grey(90), grey(160, 128), grey(250)}});
    // Colour with a transparent colour.
    Bytes c = Netpbm("pamtopng", Pam(4, 1, 3, maxval, "RGB",
                                     {10 * k, 20 * k, 30 * k, 90 * k, 0, 0, 0, 160 * k, 0, 250 * k, 250 * k, 5 * k}));
    // Colour tRNS holds a red, green, blue triple; 10, 20, 30 matches only the first pixel.
    Bytes trns = be16(10);
    for (int v : {20, 30})
      for (uint8_t b : be16(v)) trns.push_back(b);
    InsertChunk(c, "tRNS", trns);
    cases.push_back(
        {"colour tRNS", 2, depth, c, {{10, 20, 30, 0}, {90, 0, 0, 255}, {0, 160, 0, 255}, {250, 250, 5, 255}}});
    // Colour with alpha.
    cases.push_back({"colour alpha",
                     6,
                     depth,
                     Netpbm("pamtopng", Pam(4, 1, 4, maxval, "RGB_ALPHA",
                                            {10 * k, 20 * k, 30 * k, 0, 90 * k, 0, 0, 255 * k, 0, 160 * k, 0, 128 * k,
                                             250 * k, 250 * k, 5 * k, 255 * k})),
                     {{10, 20, 30, 0}, {90, 0, 0, 255}, {0, 160, 0, 128}, {250, 250, 5, 255}}});
  }
  // Grey of 4 bits with a transparent level (levels 17 apart at 8 bits).
  Bytes g4 = Netpbm("pamtopng", Pam(4, 1, 1, 15, "GRAYSCALE", {1, 5, 9, 15}));
  InsertChunk(g4, "tRNS", {0, 1});
  // Levels 1, 5, 9 and 15 times 17 give 17, 85, 153 and 255 at 8 bits.
  cases.push_back({"grey 4-bit tRNS", 0, 4, g4, {grey(17, 0), grey(85), grey(153), grey(255)}});
  // A palette, its first entry transparent and its third half so.
  std::string ppm = "P6\n4 1\n255\n";
  for (int v : {10, 20, 30, 90, 0, 0, 0, 160, 0, 250, 250, 5}) ppm += static_cast<char>(v);
  Bytes pal = Netpbm("pnmtopng", ppm);
  ASSERT_FALSE(pal.empty());
  {
    // pnmtopng chooses its own entry order, so the alphas are assigned by finding entries by
    // colour; every other entry stays opaque.
    const size_t plte = FindChunk(pal, "PLTE");
    ASSERT_NE(plte, 0u);
    Bytes alphas(BE32(pal, plte) / 3, 255);
    for (size_t i = 0; i < alphas.size(); ++i) {
      const uint8_t* e = &pal[plte + 8 + 3 * i];
      if (e[0] == 10 && e[1] == 20) alphas[i] = 0;
      if (e[0] == 0 && e[1] == 160) alphas[i] = 128;
    }
    InsertChunk(pal, "tRNS", alphas);
  }
  cases.push_back(
      {"palette tRNS", 3, 2, pal, {{10, 20, 30, 0}, {90, 0, 0, 255}, {0, 160, 0, 128}, {250, 250, 5, 255}}});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.depth) + " bits");
    ASSERT_FALSE(c.png.empty());
    // The palette case expects pnmtopng to have written four colours at 2 bits.
    ASSERT_EQ(ColorTypeOf(c.png), c.colorType);
    ASSERT_EQ(DepthOf(c.png), c.depth);
    auto r = ReadBytes(c.png, false, true, record);
    ASSERT_FALSE(r->aborted);
    // Without bKGD, the record colour must come back unchanged as PNGBackground.
    EXPECT_EQ(r->params.PNGBackground, record);
    for (int x = 0; x < 4; ++x) {
      const TRgba p = c.pixels[static_cast<size_t>(x)];
      // The same rounded composite, here over the record colour, with one level of tolerance.
      auto mix = [&](int f, int b) { return (f * p.a + b * (255 - p.a) + 127) / 255; };
      const TRgba got = r->At(x, 0);
      EXPECT_NEAR(got.r, mix(p.r, record.r), 1) << x;
      EXPECT_NEAR(got.g, mix(p.g, record.g), 1) << x;
      EXPECT_NEAR(got.b, mix(p.b, record.b), 1) << x;
    }
  }
}

TEST(PngRead, SmallGreyBackgroundsScaleToFullRange) {
  // For depths 1, 2 and 4, a bKGD level of maxval - 1 (1 at depth 1) must scale to level * 255 /
  // maxval, giving 255, 170 and 238. tRNS level 0 makes the black pixel transparent, so blending
  // shows the background there.
  for (int depth : {1, 2, 4}) {
    const int maxval = (1 << depth) - 1;
    Bytes png = Netpbm("pamtopng", Pam(2, 1, 1, maxval, "GRAYSCALE", {0, maxval}));
    ASSERT_EQ(DepthOf(png), depth);
    InsertChunk(png, "bKGD", {0, static_cast<uint8_t>(maxval - 1 > 0 ? maxval - 1 : 1)});
    InsertChunk(png, "tRNS", {0, 0});
    auto r = ReadBytes(png, false, true);
    ASSERT_FALSE(r->aborted) << depth;
    const int v = maxval - 1 > 0 ? maxval - 1 : 1;
    const uint8_t want = static_cast<uint8_t>(v * 255 / maxval);
    EXPECT_EQ(r->params.PNGBackground, (TBGR{want, want, want})) << depth;
    // The transparent black pixel shows the background, the other stays white.
    EXPECT_EQ(r->At(0, 0), (TRgba{want, want, want, 255})) << depth;
    EXPECT_EQ(r->At(1, 0), (TRgba{255, 255, 255, 255})) << depth;
    // Without bKGD the record's colour shows through.
    Bytes noBkgd = Netpbm("pamtopng", Pam(2, 1, 1, maxval, "GRAYSCALE", {0, maxval}));
    InsertChunk(noBkgd, "tRNS", {0, 0});
    auto o = ReadBytes(noBkgd, false, true, TBGR{30, 20, 10});
    // The record TBGR{30, 20, 10} is red 10, green 20, blue 30, which is what the transparent
    // pixel becomes.
    EXPECT_EQ(o->At(0, 0), (TRgba{10, 20, 30, 255})) << depth;
    EXPECT_EQ(o->At(1, 0), (TRgba{255, 255, 255, 255})) << depth;
    // Unblended, the transparency goes to the mask.
    auto m = ReadBytes(png);
    // Unblended, the black pixel keeps its colour and gets alpha 0 through the mask.
    EXPECT_EQ(m->At(0, 0), (TRgba{0, 0, 0, 0})) << depth;
    EXPECT_EQ(m->At(1, 0), (TRgba{255, 255, 255, 255})) << depth;
  }
}

TEST(PngRead, ParametersOnlyAndProbe) {
  auto src = MakeBitmap(pxBGR24, 31, 7);
  TIOParamsVals wp;
  // Interlacing and 300 dpi give the parameters-only read something to report besides the size.
  wp.PNGInterlaced = 1;
  wp.SetDpiX(300);
  wp.SetDpiY(300);
  const Bytes png = WriteBytes(*src, wp);
  TMemoryStream s;
  // Five zero bytes before the PNG check that the probe starts from the current position, not from
  // the start of the stream.
  s.Bytes() = Bytes(5, 0);
  s.Bytes().insert(s.Bytes().end(), png.begin(), png.end());
  s.SetPosition(5);
  EXPECT_TRUE(IsPNGStream(s));
  EXPECT_EQ(s.Position(), 5);
  TPXBitmap untouched;
  TIOParamsVals params;
  std::unique_ptr<TPXMask> mask;
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  // true asks for parameters only: params are filled, while the bitmap stays empty and no mask is
  // made.
  ReadPNGStream(s, untouched, params, false, mask, true, progress);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(untouched.Width(), 0);
  EXPECT_FALSE(mask);
  EXPECT_EQ(params.Width, 31);
  EXPECT_EQ(params.Height, 7);
  EXPECT_EQ(params.BitsPerSample, 8);
  EXPECT_EQ(params.SamplesPerPixel, 3);
  EXPECT_EQ(params.PNGInterlaced, 1);
  EXPECT_EQ(params.DpiX, 300);
  // An empty stream, a cut-off signature and a BMP header must all be rejected, each with the
  // position restored.
  for (const Bytes& other : {Bytes{}, Bytes{0x89, 'P'}, Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0}}) {
    TMemoryStream t;
    t.Bytes() = Bytes(3, 0);
    t.Bytes().insert(t.Bytes().end(), other.begin(), other.end());
    t.SetPosition(3);
    EXPECT_FALSE(IsPNGStream(t));
    EXPECT_EQ(t.Position(), 3);
  }
}

// ------------------------------------------------------------------ bad input

Bytes SampleFile(bool interlace, bool alpha) {
  // A 37x23 colour image at compression level 9, with a mask when alpha is set, used as the base
  // for the damage tests.
  auto src = MakeBitmap(pxBGR24, 37, 23, alpha);
  auto mask = alpha ? MaskOf(*src) : nullptr;
  TIOParamsVals params;
  params.PNGInterlaced = interlace;
  params.PNGCompression = 9;
  return WriteBytes(*src, params, mask.get());
}

TEST(PngCorrupt, TruncatedFilesAbort) {
  for (bool interlace : {false, true}) {
    const Bytes png = SampleFile(interlace, true);
    // The step grows as n / 16, so short prefixes are tested densely and long ones more sparsely;
    // each prefix must abort.
    for (size_t n = 0; n < png.size(); n += 1 + n / 16) {
      auto r = ReadBytes(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(n)));
      EXPECT_TRUE(r->aborted) << n;
    }
  }
}

TEST(PngCorrupt, BitFlipsNeverCrash) {
  // The fixed seed makes every run flip the same bits.
  std::mt19937 rng(7);
  for (bool interlace : {false, true}) {
    const Bytes png = SampleFile(interlace, true);
    for (int i = 0; i < 400; ++i) {
      Bytes bad = png;
      // Flips one to three single bits per trial.
      for (int k = 0; k < 1 + i % 3; ++k) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      // Half the time the checksums are made right, so the damage reaches the decoder.
      if (i % 2)
        for (size_t at = 8; at + 12 <= bad.size() && BE32(bad, at) < bad.size(); at += 12 + BE32(bad, at))
          if (at + 12 + BE32(bad, at) <= bad.size()) FixCrc(bad, at);
      // Native and blending reads vary across trials; the reader only has to return.
      ReadBytes(bad, i % 4 == 0, i % 3 == 0);
    }
  }
}

TEST(PngCorrupt, SizeBombsAbortWithoutHugeAllocations) {
  const Bytes png = SampleFile(false, false);
  // Chunk lengths past the data, and up to the largest a PNG allows.
  for (uint32_t length : {0x7FFFFFFFu, 0x10000000u, 0x00FFFFFFu}) {
    Bytes bad = png;
    PutBE32(bad, FindChunk(bad, "IDAT"), length);
    EXPECT_TRUE(ReadBytes(bad)->aborted) << length;
  }
  // A header that names a huge image over a few bytes of data.
  for (auto [w, h] : {std::pair{100000u, 100000u}, std::pair{0x7FFFFFFFu, 1u}, std::pair{1u, 0x7FFFFFFFu},
                      std::pair{1000000u, 1000000u}, std::pair{0u, 5u}}) {
    Bytes bad = png;
    PutBE32(bad, 16, w);
    PutBE32(bad, 20, h);
    FixCrc(bad, 8);
    auto r = ReadBytes(bad);
    EXPECT_TRUE(r->aborted) << w << "x" << h;
    // After aborting, the bitmap may cover at most four times the real image's area, 37*23*4
    // pixels. The test therefore requires that a header naming a huge size does not get that size
    // allocated.
    EXPECT_LE(int64_t{r->bitmap.Width()} * r->bitmap.Height(), 37 * 23 * 4) << w << "x" << h;
  }
}

}  // namespace
}  // namespace pixoran
