#pragma once
// Small files shaped to cost more than their image data pays for: padding
// before, between and after the image data (comments, unknown chunks,
// other icon entries, trailing bytes), repetition (scans, chunks, entries,
// run-length codes) and late placement (the image asked for is the last).
// Each says what a reader must make of it: refuse it, for its size, before
// the memory is taken, or load a real picture of the size it gives at a
// cost within the format's stated constants. Shared by the small-file table
// (tests/io) and the fuzz targets' seed writer, which uses less padding.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "load_costs.h"

extern "C" {
#include <jpeglib.h>
}

namespace pixoran::hostile {

using Bytes = std::vector<uint8_t>;

struct TShape {
  std::string format;  // fuzz target and file extension: jpeg, png, bmp, ico, tga
  std::string axis;    // padding before / between / after, repetition, late placement, expansion
  std::string name;
  Bytes file;
  int index = -1;  // the image asked for (late placement), -1 for the default
  // 0 x 0: refused for its size (iorTooLarge) with no image; else the size
  // of the picture it loads.
  int32_t loadW = 0, loadH = 0;
  bool corrupt = false;  // ends as a damaged file (iorCorrupt) instead
  int peakMB = 0;        // a tighter bound on the load's peak, 0 for none
  // A picture that loads: the memory its format's stated constants allow
  // for the image data it holds (load_costs.h), in bytes.
  double costBytes = 0;
};

inline void PutBE16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8), b[at + 1] = static_cast<uint8_t>(v);
}
inline void AppendBE32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void AppendLE16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendLE32(Bytes& b, uint32_t v) { AppendLE16(b, v), AppendLE16(b, v >> 16); }

// ---------------------------------------------------------------- JPEG

// libjpeg's own compression into memory: its defaults for the input colour
// space, then tweak (colour space, sampling, coding process); afterStart may
// write markers; rowAt(y) gives row y (a flat grey 128 without it).
inline Bytes LibjpegCompress(int w, int h, int components, J_COLOR_SPACE in,
                             const std::function<void(jpeg_compress_struct&)>& tweak = {},
                             const std::function<const uint8_t*(int y)>& rowAt = {},
                             const std::function<void(jpeg_compress_struct&)>& afterStart = {},
                             bool writeAllTables = true) {
  jpeg_compress_struct ci;
  jpeg_error_mgr err;
  ci.err = jpeg_std_error(&err);
  jpeg_create_compress(&ci);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&ci, &mem, &size);
  ci.image_width = static_cast<JDIMENSION>(w);
  ci.image_height = static_cast<JDIMENSION>(h);
  ci.input_components = components;
  ci.in_color_space = in;
  jpeg_set_defaults(&ci);
  if (tweak) tweak(ci);
  jpeg_start_compress(&ci, writeAllTables ? TRUE : FALSE);
  if (afterStart) afterStart(ci);
  const std::vector<uint8_t> flat(static_cast<size_t>(w) * components, 128);
  while (ci.next_scanline < ci.image_height) {
    JSAMPROW r = const_cast<uint8_t*>(rowAt ? rowAt(static_cast<int>(ci.next_scanline)) : flat.data());
    jpeg_write_scanlines(&ci, &r, 1);
  }
  jpeg_finish_compress(&ci);
  Bytes file(mem, mem + size);
  jpeg_destroy_compress(&ci);
  std::free(mem);
  return file;
}

// A flat w x h JPEG from libjpeg: grey or three components, progressive
// and arithmetic as asked.
inline Bytes FlatJpeg(int w, int h, bool grey, bool progressive, bool arithmetic) {
  return LibjpegCompress(w, h, grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB, [&](jpeg_compress_struct& ci) {
    ci.arith_code = arithmetic ? TRUE : FALSE;
    if (progressive) jpeg_simple_progression(&ci);
  });
}

// Where each marker segment starts: {offset of 0xFF, marker}; a scan's
// entry spans its header and coded data up to the next marker.
struct TSegment {
  size_t start, end;
  uint8_t marker;
};
inline std::vector<TSegment> JpegSegments(const Bytes& j) {
  std::vector<TSegment> out;
  size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    const uint8_t m = j[i + 1];
    if (m == 0xD9) break;
    size_t end = i + 2 + ((size_t{j[i + 2]} << 8) | j[i + 3]);
    if (m == 0xDA)
      while (end + 1 < j.size() && !(j[end] == 0xFF && j[end + 1] != 0 && (j[end + 1] < 0xD0 || j[end + 1] > 0xD7)))
        ++end;
    out.push_back({i, end, m});
    i = end;
  }
  return out;
}

inline Bytes ClaimJpegSize(Bytes j, uint32_t w, uint32_t h) {
  for (const TSegment& s : JpegSegments(j))
    if (s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 && s.marker != 0xCC) {
      PutBE16(j, s.start + 5, h), PutBE16(j, s.start + 7, w);
      break;
    }
  return j;
}

// Comment segments of bytes in total.
inline Bytes Comments(size_t bytes) {
  Bytes c;
  while (bytes > 4) {
    const size_t n = std::min<size_t>(bytes - 4, 65533);
    c.push_back(0xFF), c.push_back(0xFE), c.push_back(static_cast<uint8_t>((n + 2) >> 8)),
        c.push_back(static_cast<uint8_t>(n + 2));
    c.insert(c.end(), n, 'c');
    bytes -= n + 4;
  }
  return c;
}

// The file with its nth scan repeated copies more times right after it.
inline Bytes RepeatScan(const Bytes& j, int nth, int copies) {
  int k = 0;
  for (const TSegment& s : JpegSegments(j)) {
    if (s.marker != 0xDA || k++ != nth) continue;
    Bytes out(j.begin(), j.begin() + static_cast<std::ptrdiff_t>(s.end));
    for (int c = 0; c < copies; ++c) out.insert(out.end(), j.begin() + s.start, j.begin() + s.end);
    out.insert(out.end(), j.begin() + s.end, j.end());
    return out;
  }
  return j;
}

inline Bytes InsertBeforeScan(const Bytes& j, int nth, const Bytes& what) {
  int k = 0;
  for (const TSegment& s : JpegSegments(j)) {
    if (s.marker != 0xDA || k++ != nth) continue;
    Bytes out = j;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(s.start), what.begin(), what.end());
    return out;
  }
  return j;
}

// ---------------------------------------------------------------- PNG

inline void Chunk(Bytes& png, const char* type, const Bytes& data) {
  AppendBE32(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  AppendBE32(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

inline Bytes Deflated(const Bytes& raw) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  Bytes z(n);
  compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9);
  z.resize(n);
  return z;
}

// A PNG of w x h (bit depth, colour type) whose IDAT is idat; before and
// after are put around the IDAT chunk (whole chunks), trailing after IEND.
inline Bytes Png(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, const Bytes& idat, const Bytes& before = {},
                 const Bytes& after = {}, size_t trailing = 0, size_t idatPieces = 1) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  AppendBE32(ihdr, w), AppendBE32(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  if (type == 3) Chunk(png, "PLTE", {255, 0, 0, 0, 0, 255});
  png.insert(png.end(), before.begin(), before.end());
  const size_t piece = (idat.size() + idatPieces - 1) / idatPieces;
  for (size_t at = 0; at < idat.size(); at += piece)
    Chunk(png, "IDAT",
          Bytes(idat.begin() + static_cast<std::ptrdiff_t>(at),
                idat.begin() + static_cast<std::ptrdiff_t>(std::min(idat.size(), at + piece))));
  png.insert(png.end(), after.begin(), after.end());
  Chunk(png, "IEND", {});
  png.insert(png.end(), trailing, 0x5A);
  return png;
}

// Private ancillary chunks of about bytes in total, each of size bytes.
inline Bytes Unknown(size_t bytes, size_t each = 65536) {
  Bytes c;
  while (c.size() + 12 <= bytes) Chunk(c, "prVt", Bytes(std::min(each, bytes - c.size() - 12), 'p'));
  return c;
}

// ---------------------------------------------------------------- BMP, TGA, ICO

// An 8-bit BMP (40-byte header, grey palette) of w x h; gap bytes between
// the palette and the pixels; imageSize 0 when sized is false.
inline Bytes Bmp(int32_t w, int32_t h, uint32_t compression, const Bytes& data, size_t gap = 0, size_t trailing = 0,
                 bool sized = true) {
  Bytes b = {'B', 'M'};
  const uint32_t offset = static_cast<uint32_t>(14 + 40 + 1024 + gap);
  AppendLE32(b, 0), AppendLE32(b, 0), AppendLE32(b, offset);
  AppendLE32(b, 40), AppendLE32(b, static_cast<uint32_t>(w)), AppendLE32(b, static_cast<uint32_t>(h));
  AppendLE16(b, 1), AppendLE16(b, 8), AppendLE32(b, compression);
  AppendLE32(b, sized ? static_cast<uint32_t>(data.size()) : 0);
  AppendLE32(b, 2835), AppendLE32(b, 2835), AppendLE32(b, 256), AppendLE32(b, 0);
  for (uint32_t i = 0; i < 256; ++i) AppendLE32(b, i * 0x010101u);
  b.insert(b.end(), gap, 0);
  b.insert(b.end(), data.begin(), data.end());
  b.insert(b.end(), trailing, 0x5A);
  const uint32_t size = static_cast<uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>(size >> (8 * i));
  return b;
}

inline Bytes Tga(uint16_t w, uint16_t h, uint8_t type, uint8_t depth, const Bytes& data, uint8_t idLength = 0,
                 uint16_t mapEntries = 0) {
  Bytes b = {idLength, static_cast<uint8_t>(mapEntries ? 1 : 0), type};
  AppendLE16(b, 0), AppendLE16(b, mapEntries), b.push_back(mapEntries ? 32 : 0);
  AppendLE16(b, 0), AppendLE16(b, 0), AppendLE16(b, w), AppendLE16(b, h);
  b.push_back(depth), b.push_back(depth == 32 ? 0x28 : 0x20);
  b.insert(b.end(), idLength, 'i');
  b.insert(b.end(), size_t{mapEntries} * 4, 0x40);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// An icon of the given images (each stored as it is) in directory order;
// each directory entry says 256 x 256, 32 bits.
inline Bytes Ico(const std::vector<Bytes>& images) {
  Bytes b;
  AppendLE16(b, 0), AppendLE16(b, 1), AppendLE16(b, static_cast<uint32_t>(images.size()));
  uint32_t at = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const Bytes& image : images) {
    b.insert(b.end(), {0, 0, 0, 0});
    AppendLE16(b, 1), AppendLE16(b, 32);
    AppendLE32(b, static_cast<uint32_t>(image.size())), AppendLE32(b, at);
    at += static_cast<uint32_t>(image.size());
  }
  for (const Bytes& image : images) b.insert(b.end(), image.begin(), image.end());
  return b;
}

// ---------------------------------------------------------------- the shapes

// pad: bytes of padding (the table uses most of a megabyte; seeds less).
inline std::vector<TShape> Shapes(size_t pad) {
  std::vector<TShape> s;
  auto add = [&](const char* format, const char* axis, const char* name, Bytes file, int32_t w = 0, int32_t h = 0) {
    s.push_back({format, axis, name, std::move(file), -1, w, h, false, 0});
  };

  // JPEG: a 16 x 16 flat file claiming 16384 x 16384, its few coded bytes
  // padded with comments before the scan, between scans or bytes after
  // its end; floods of repeated scans over a real 4096 x 4096 picture.
  const Bytes base = ClaimJpegSize(FlatJpeg(16, 16, false, false, false), 16384, 16384);
  const Bytes prog = ClaimJpegSize(FlatJpeg(16, 16, false, true, false), 16384, 16384);
  add("jpeg", "padding before", "JPEG comments before the scan", InsertBeforeScan(base, 0, Comments(pad)));
  {
    Bytes app = Comments(pad);
    for (size_t i = 0; i + 1 < app.size(); ++i)
      if (app[i] == 0xFF && app[i + 1] == 0xFE) app[i + 1] = 0xEF;  // APP15
    add("jpeg", "padding before", "JPEG application segments", InsertBeforeScan(base, 0, app));
  }
  add("jpeg", "padding between", "JPEG comments between scans", InsertBeforeScan(prog, 1, Comments(pad)));
  {
    Bytes trail = base;
    trail.insert(trail.end(), pad, 0x5A);
    add("jpeg", "padding after", "JPEG bytes after the end", trail);
  }
  const int jpegSide = pad >= 65536 ? 4096 : 1024;
  const Bytes arith = FlatJpeg(jpegSide, jpegSide, false, true, true);
  add("jpeg", "repetition", "JPEG arithmetic DC scan x490", RepeatScan(arith, 0, 480));
  add("jpeg", "repetition", "JPEG arithmetic DC scan x4", RepeatScan(arith, 0, 3), jpegSide, jpegSide);
  s.back().costBytes =
      testing::cost::Jpeg(testing::cost::JpegCodedBytes(s.back().file), true, 3, true, jpegSide, jpegSide);
  const Bytes grey = FlatJpeg(4096, 4096, true, true, false);
  add("jpeg", "repetition", "JPEG Huffman AC scan x490", RepeatScan(grey, 1, 485));

  // PNG: IDAT of 60000 zero bytes claiming 30000 x 30000 grey (what a
  // megabyte of any bytes would have paid for), padded with unknown chunks
  // before or after the image data or bytes after IEND; tens of thousands
  // of tiny chunks; a 1-bit colour image whose bits fit the data but whose
  // 24-bit bitmap does not.
  const Bytes zeros = Deflated(Bytes(60000, 0));
  add("png", "padding before", "PNG chunks before IDAT", Png(30000, 30000, 8, 0, zeros, Unknown(pad)));
  add("png", "padding after", "PNG chunks after IDAT", Png(30000, 30000, 8, 0, zeros, {}, Unknown(pad)));
  add("png", "padding after", "PNG bytes after IEND", Png(30000, 30000, 8, 0, zeros, {}, {}, pad));
  add("png", "repetition", "PNG many small chunks", Png(30000, 30000, 8, 0, zeros, Unknown(pad, 4)));
  {
    // 64 x 64 grey, a row of its own a byte each: every IDAT piece is one byte.
    Bytes raw;
    for (int y = 0; y < 64; ++y) raw.push_back(0), raw.insert(raw.end(), 64, static_cast<uint8_t>(y * 4));
    const Bytes z = Deflated(raw);
    add("png", "repetition", "PNG one-byte IDAT chunks", Png(64, 64, 8, 0, z, {}, {}, 0, z.size()), 64, 64);
    s.back().costBytes = testing::cost::Png(static_cast<int64_t>(z.size()));
  }
  {
    const uint32_t side = static_cast<uint32_t>(std::min<size_t>(16384, pad / 24));
    Bytes raw;
    const Bytes row(1 + (side + 7) / 8, 0);
    for (uint32_t y = 0; y < side; ++y) raw.insert(raw.end(), row.begin(), row.end());
    add("png", "expansion", "PNG 1-bit colour to 24 bits", Png(side, side, 1, 3, Deflated(raw)));
  }

  // BMP run lengths: a claim of 65535 x 65535 ended at once (end of
  // bitmap) after a gap or followed by bytes; row ends and deltas
  // repeated; a legal picture of 16384 x 2048 made of row ends.
  const Bytes endOnly = {0xFF, 0x10, 0x00, 0x01};
  add("bmp", "padding before", "BMP RLE8 after a gap", Bmp(65535, 65535, 1, endOnly, pad));
  add("bmp", "padding after", "BMP RLE8 bytes after its end", Bmp(65535, pad / 64, 1, endOnly, 0, pad, false));
  {
    Bytes deltas;
    for (size_t i = 0; i + 4 <= pad / 64; i += 4) deltas.insert(deltas.end(), {0, 2, 0, 255});
    deltas.insert(deltas.end(), {0, 1});
    add("bmp", "repetition", "BMP RLE8 deltas", Bmp(65535, 65535, 1, deltas));
  }
  // Pictures that load are smaller with less padding: the fuzz targets load
  // them again and again.
  const bool large = pad >= 65536;
  {
    const int32_t w = large ? 16384 : 2048, h = large ? 2048 : 256;
    Bytes rows;
    for (int32_t y = 0; y < h; ++y) rows.insert(rows.end(), {0x10, static_cast<uint8_t>(y), 0, 0});
    rows.insert(rows.end(), {0, 1});
    add("bmp", "repetition", "BMP RLE8 row ends, legal", Bmp(w, h, 1, rows), w, h);
    s.back().costBytes = testing::cost::BmpRle(static_cast<int64_t>(rows.size()), w);
  }

  // TGA: raw pixels claiming more than the file holds (with alpha too),
  // after an ID field and a colour map; run-length packets of pad bytes
  // claiming more than they can repeat.
  add("tga", "padding before", "TGA raw after ID and colour map",
      Tga(4096, 4096, 2, 24, Bytes(pad / 2, 0x40), 255, 32768));
  add("tga", "padding after", "TGA raw 32-bit, data short", Tga(4096, 4096, 2, 32, Bytes(pad, 0x40)));
  {
    Bytes runs;
    while (runs.size() + 2 <= pad) runs.insert(runs.end(), {0xFF, 0x33});
    add("tga", "repetition", "TGA RLE packets", Tga(10000, 10000, 11, 8, runs));
  }

  // ICO: a PNG entry claiming 30000 x 30000 from a small IDAT, followed by
  // another entry of pad bytes; the same PNG as the last of many entries,
  // asked for by index; a PNG entry whose data ends after a few rows.
  const Bytes claim = Png(30000, 30000, 8, 0, zeros);
  add("ico", "padding after", "ICO PNG entry then another", Ico({claim, Bytes(pad, 0x5A)}));
  add("ico", "padding before", "ICO another entry then PNG", Ico({Bytes(pad, 0x5A), claim}));
  s.back().index = 1;
  {
    std::vector<Bytes> many(2000, Bytes(40, 0));
    many.push_back(claim);
    add("ico", "late placement", "ICO PNG last of 2001", Ico(many));
    s.back().index = 2000;
  }
  {
    // 8192 x 4096 RGBA whose deflate stream gives 16 rows and then breaks.
    const uint32_t w = large ? 8192 : 1024, h = large ? 4096 : 512;
    z_stream z{};
    deflateInit(&z, 9);
    Bytes raw(16 * (1 + size_t{w} * 4), 0), out(raw.size() + 1024);
    z.next_in = raw.data(), z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data(), z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    out.insert(out.end(), pad, 0xFF);  // broken data, paid for by its bytes
    add("ico", "expansion", "ICO PNG entry ending early", Ico({Png(w, h, 8, 6, out)}));
    // Its transparency (32 MB) is had only with rows decoded.
    s.back().corrupt = true, s.back().peakMB = 44;
  }
  return s;
}

}  // namespace pixoran::hostile
