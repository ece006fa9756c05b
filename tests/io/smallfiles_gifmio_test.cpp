// Small GIF files along every axis a GIF has (padding before, between and
// after the frames; repeated frames; the frame asked for placed last), loaded
// by the I/O component and by the multi-image component in a process of
// their own (load_probe) under a data-size and a processor-time limit, at the
// probe's fixed memory budget and at the library's default one: each is
// refused for its size or loads its real picture, within bounded memory.
// Processor times are printed, not judged.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filtertools.h"
#include "io/formats/gif/giflzw.h"
#include "platform/streams.h"
#include "load_costs.h"
#include "probe_runner.h"
#include "tests/sanitized.h"
#include "testsupport.h"

namespace pixoran {
namespace {

using namespace pixoran::testing;

constexpr int kDataLimitMB = 256;
constexpr int kCpuLimitS = 3;

struct TGifShape {
  Bytes b;
  int64_t lzwBytes = 0, frames = 0;  // the frames' LZW data (with its sub-block framing)
  TGifShape(int w, int h) {
    const char* sig = "GIF89a";
    b.assign(sig, sig + 6);
    U16(w), U16(h);
    b.push_back(0x81);  // a global table of 4 entries
    b.push_back(0), b.push_back(0);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(60 * i)), b.push_back(0), b.push_back(0);
  }
  void U16(int v) { b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8)); }
  // An extension of bytes in sub-blocks: a comment (0xFE) or an unknown one.
  void Extension(uint8_t label, size_t bytes) {
    b.push_back(0x21), b.push_back(label);
    for (size_t at = 0; at < bytes; at += 255) {
      const size_t n = std::min<size_t>(255, bytes - at);
      b.push_back(static_cast<uint8_t>(n));
      b.insert(b.end(), n, 'x');
    }
    b.push_back(0);
  }
  void Frame(int x, int y, int w, int h, uint8_t index) {
    b.push_back(0x2C);
    U16(x), U16(y), U16(w), U16(h);
    b.push_back(0);
    const std::vector<uint8_t> indices(static_cast<size_t>(w) * h, index);
    TMemoryStream data;
    GIFLZWCompress(data, h, w, false, indices.data(), 2);
    const auto* p = static_cast<const uint8_t*>(data.Memory());
    b.insert(b.end(), p, p + data.Size());
    lzwBytes += data.Size(), ++frames;
  }
  Bytes Done(size_t trailing = 0) {
    b.push_back(0x3B);
    b.insert(b.end(), trailing, 0x5A);
    return b;
  }
};

struct TShape {
  const char* name;
  Bytes file;
  const char* index;  // "" (frame 0), a frame index, or "0 mio" for the multi-image component
  bool refused;       // iorTooLarge; else it loads its picture at width x height
  int32_t width, height;
  double cost = 0;  // one that loads: the memory the GIF constants allow its LZW data (load_costs.h)
};

TEST(SmallFileClaims, GifAndMultiImageShapes) {
  std::vector<TShape> shapes;
  {
    // Padding before: a 100 KB comment bought a 32768 x 32768 canvas when the whole file was counted.
    TGifShape g(32768, 32768);
    g.Extension(0xFE, 100 * 1024);
    g.Frame(0, 0, 1, 1, 1);
    g.Frame(1, 0, 1, 1, 2);
    const Bytes f = g.Done();
    shapes.push_back({"GIF comment before, huge screen", f, "", true, 0, 0});
    shapes.push_back({"GIF comment before, huge screen, MIO", f, "0 mio", true, 0, 0});
  }
  {
    // Padding between (unknown extensions) and after (bytes past the trailer).
    TGifShape g(64, 2);
    for (int k = 0; k < 64; ++k) {
      g.Extension(0xFF, 4000);
      g.Frame(k, k % 2, 1, 1, static_cast<uint8_t>(1 + k % 3));
    }
    const Bytes f = g.Done(200 * 1024);
    const double cost = cost::Gif(g.lzwBytes, g.frames);
    shapes.push_back({"GIF padding between and after, last", f, "63", false, 64, 2, cost});
    shapes.push_back({"GIF padding between and after, MIO", f, "0 mio", false, 64, 2, cost});
  }
  {
    // Repetition with late placement: 30,000 frames, the last asked for.
    TGifShape g(100, 1);
    for (int k = 0; k < 30000; ++k) g.Frame(k % 100, 0, 1, 1, static_cast<uint8_t>(1 + k % 3));
    const Bytes f = g.Done();
    const double cost = cost::Gif(g.lzwBytes, g.frames);
    shapes.push_back({"GIF 30000 frames, last", f, "29999", false, 100, 1, cost});
    shapes.push_back({"GIF 30000 frames, past the last", f, "40000", false, 100, 1, cost});
  }
  {
    // Repetition for the multi-image component: every frame an image.
    TGifShape g(40, 1);
    for (int k = 0; k < 5000; ++k) g.Frame(k % 40, 0, 1, 1, static_cast<uint8_t>(1 + k % 3));
    const Bytes f = g.Done();
    shapes.push_back({"GIF 5000 frames, MIO", f, "0 mio", false, 40, 1, cost::Gif(g.lzwBytes, g.frames)});
  }

  const std::string d = MakeTempDir("smallclaims-gif");
  std::printf("%-40s %7s %7s %9s %s\n", "shape", "bytes", "cpu ms", "peak KB", "result");
  for (size_t i = 0; i < shapes.size(); ++i) {
    const TShape& s = shapes[i];
    SCOPED_TRACE(s.name);
    ASSERT_LE(s.file.size(), size_t{1} << 20) << "the table's files are up to 1 MB";
    const std::string path = d + "/" + std::to_string(i) + ".gif";
    WriteFileBytes(path, s.file);
    // At the probe's fixed budget, then at the library's default one.
    for (const bool defaultBudget : {false, true}) {
      SCOPED_TRACE(defaultBudget ? "default budget" : "fixed budget");
      const TProbeRun run = RunLoadProbe(std::to_string(kDataLimitMB) + " " + std::to_string(kCpuLimitS) + " " +
                                             ShellQuote(path) + (*s.index ? std::string(" ") + s.index : ""),
                                         defaultBudget);
      std::printf("%-40s %-7s %7zu %7ld %9ld aborting=%ld %ldx%ld result=%ld\n", s.name,
                  defaultBudget ? "default" : "fixed", s.file.size(), run.Value("cpu_ms"), run.Value("peak_kb"),
                  run.Value("aborting"), run.Value("width"), run.Value("height"), run.Value("result"));
      ASSERT_TRUE(run.Exited && run.Status == 0) << "ended by " << run.Status << "\n" << run.Output;
      EXPECT_EQ(run.Value("allocfail"), 0) << run.Output;
      // A sanitized probe also holds up to 256 MB of freed blocks in quarantine,
      // which a walk over thousands of frames fills.
      EXPECT_LT(run.Value("peak_kb"), long{kDataLimitMB} * 1024 * (kSanitized ? 8 : 3) / 4) << run.Output;
      if (s.refused) {
        EXPECT_EQ(run.Value("aborting"), 1) << run.Output;
        EXPECT_EQ(run.Value("result"), iorTooLarge) << run.Output;
        EXPECT_EQ(run.Value("width"), 0) << run.Output;
      } else {
        EXPECT_EQ(run.Value("aborting"), 0) << run.Output;
        EXPECT_EQ(run.Value("width"), s.width) << run.Output;
        EXPECT_EQ(run.Value("height"), s.height) << run.Output;
        // Within the GIF constants for the LZW data it holds.
        if (!kSanitized) {
          EXPECT_LT(run.Value("peak_kb"), cost::kProbeBaseKB + static_cast<long>(s.cost / 1024)) << run.Output;
        }
      }
    }
  }
}

// A little-endian TIFF of pages directories, each w x h 8-bit grey in one
// Deflate strip of zero bytes: one strip every page points at (shared), or
// a copy of it for every page. stripBytes, when given, is set to the
// strip's size.
Bytes DeflatePagesTiff(int pages, uint32_t w, uint32_t h, bool shared, uint32_t* stripBytes = nullptr) {
  const std::vector<uint8_t> rows(size_t{w} * h, 0);
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  Bytes strip(packedSize);
  EXPECT_EQ(compress2(strip.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9), Z_OK);
  strip.resize(packedSize);
  const uint32_t n = static_cast<uint32_t>(strip.size());
  if (stripBytes) *stripBytes = n;
  constexpr uint32_t kEntries = 9, kIFD = 2 + kEntries * 12 + 4;
  const uint32_t strips = shared ? 1 : static_cast<uint32_t>(pages);
  const uint32_t firstIFD = 8 + strips * n;
  TLEBytes b;
  b.Str("II"), b.U16(42), b.U32(firstIFD);
  for (uint32_t k = 0; k < strips; ++k) b.Raw(strip);
  for (int p = 0; p < pages; ++p) {
    const uint32_t at = firstIFD + static_cast<uint32_t>(p) * kIFD;
    const uint32_t offset = 8 + (shared ? 0 : static_cast<uint32_t>(p) * n);
    b.U16(kEntries);
    const uint32_t e[kEntries][3] = {{256, 4, w},      {257, 4, h}, {258, 3, 8}, {259, 3, 8}, {262, 3, 1},
                                     {273, 4, offset}, {277, 3, 1}, {278, 4, h}, {279, 4, n}};
    for (const auto& x : e) {
      b.U16(static_cast<uint16_t>(x[0])), b.U16(static_cast<uint16_t>(x[1])), b.U32(1);
      if (x[1] == 3) b.U16(static_cast<uint16_t>(x[2])), b.U16(0);
      else b.U32(x[2]);
    }
    b.U32(p + 1 < pages ? at + kIFD : 0);
  }
  return b.b;
}

// Pages of one load through the multi-image component: data a page shares
// with the pages before it pays for none of its pixels, so 200 directories
// of 4096 x 4096 over one Deflate strip stop at the second page (too large,
// the first kept), while pages that each hold their own strip all load.
TEST(SmallFileClaims, TIFFPagesSharingOneStripThroughTheMultiImageComponent) {
  struct TRow {
    const char* name;
    Bytes file;
    int images;  // pages put in the view
    bool refused;
    // One that loads: the memory the TIFF constants allow its Deflate data
    // (1,100 bytes of rows a byte, the data shared by pages counted once;
    // load_costs.h).
    double cost = 0;
  };
  uint32_t ownStrip = 0, sharedStrip = 0;
  const Bytes own = DeflatePagesTiff(8, 1024, 1024, false, &ownStrip);
  const Bytes shared = DeflatePagesTiff(8, 64, 64, true, &sharedStrip);
  const TRow rows[] = {
      {"TIFF 200 pages 4096 one strip, MIO", DeflatePagesTiff(200, 4096, 4096, true), 1, true},
      {"TIFF 8 pages 1024 own strips, MIO", own, 8, false, cost::Tiff(8 * int64_t{ownStrip}, ownStrip, 1100, 8, true)},
      {"TIFF 8 pages 64 one strip, MIO", shared, 8, false, cost::Tiff(sharedStrip, sharedStrip, 1100, 8, true)},
  };
  const std::string d = MakeTempDir("smallclaims-tiffpages");
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TRow& r = rows[i];
    SCOPED_TRACE(r.name);
    ASSERT_LE(r.file.size(), size_t{1} << 20);
    const std::string path = d + "/" + std::to_string(i) + ".tif";
    WriteFileBytes(path, r.file);
    // At the probe's fixed budget, then at the library's default one.
    for (const bool defaultBudget : {false, true}) {
      SCOPED_TRACE(defaultBudget ? "default budget" : "fixed budget");
      const TProbeRun run = RunLoadProbe(
          std::to_string(kDataLimitMB) + " " + std::to_string(kCpuLimitS) + " " + ShellQuote(path) + " 0 mio",
          defaultBudget);
      std::printf("%-40s %-7s %7zu %7ld %9ld aborting=%ld images=%ld result=%ld\n", r.name,
                  defaultBudget ? "default" : "fixed", r.file.size(), run.Value("cpu_ms"), run.Value("peak_kb"),
                  run.Value("aborting"), run.Value("images"), run.Value("result"));
      ASSERT_TRUE(run.Exited && run.Status == 0) << "ended by " << run.Status << "\n" << run.Output;
      EXPECT_EQ(run.Value("allocfail"), 0) << run.Output;
      EXPECT_EQ(run.Value("images"), r.images) << run.Output;
      EXPECT_EQ(run.Value("aborting"), r.refused ? 1 : 0) << run.Output;
      EXPECT_EQ(run.Value("result"), r.refused ? iorTooLarge : iorOk) << run.Output;
      if (r.cost > 0 && !kSanitized) {
        EXPECT_LT(run.Value("peak_kb"), cost::kProbeBaseKB + static_cast<long>(r.cost / 1024)) << run.Output;
      }
    }
  }
}

// Every frame the multi-image component takes is a whole canvas: a frame
// as tall as 65535 rows grows the screen, and a thousand 1 x 1 frames of a
// few bytes each would then hand out a thousand canvases of 2 M pixels.
// The canvases handed out are held to what the LZW data can describe, so
// the load stops (too large) with the frames before kept.
TEST(SmallFileClaims, GifFramesOverATallScreenThroughTheMultiImageComponent) {
  TGifShape g(32, 1);
  g.Frame(0, 0, 1, 65535, 1);
  for (int k = 0; k < 1000; ++k) g.Frame(k % 32, 0, 1, 1, static_cast<uint8_t>(1 + k % 3));
  const Bytes file = g.Done();
  ASSERT_LE(file.size(), size_t{1} << 20);
  const std::string path = MakeTempDir("smallclaims-giftall") + "/tall.gif";
  WriteFileBytes(path, file);
  // The canvases the data pay for: 8 / 3 x 4096 pixels a byte of the file
  // (its LZW data are fewer bytes still), at least 2^24 pixels.
  const double canvas = 32.0 * 65535;
  const double paid = std::max(double(int64_t{1} << 24), 8.0 / 3 * 4096 * static_cast<double>(file.size()));
  // At the probe's fixed budget, then at the library's default one.
  for (const bool defaultBudget : {false, true}) {
    SCOPED_TRACE(defaultBudget ? "default budget" : "fixed budget");
    const TProbeRun run = RunLoadProbe(
        std::to_string(kDataLimitMB) + " " + std::to_string(kCpuLimitS) + " " + ShellQuote(path) + " 0 mio",
        defaultBudget);
    std::printf("%-40s %-7s %7zu %7ld %9ld aborting=%ld images=%ld result=%ld\n",
                "GIF 1001 frames over 32 x 65535, MIO", defaultBudget ? "default" : "fixed", file.size(),
                run.Value("cpu_ms"), run.Value("peak_kb"), run.Value("aborting"), run.Value("images"),
                run.Value("result"));
    ASSERT_TRUE(run.Exited && run.Status == 0) << "ended by " << run.Status << "\n" << run.Output;
    EXPECT_EQ(run.Value("allocfail"), 0) << run.Output;
    EXPECT_EQ(run.Value("aborting"), 1) << run.Output;
    EXPECT_EQ(run.Value("result"), iorTooLarge) << run.Output;
    EXPECT_GE(run.Value("images"), 1) << run.Output;
    EXPECT_LE(run.Value("images"), static_cast<long>(paid / canvas)) << run.Output;
  }
}

}  // namespace
}  // namespace pixoran
