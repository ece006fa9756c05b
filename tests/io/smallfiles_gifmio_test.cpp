// Small GIF files along every axis a GIF has (padding before, between and
// after the frames; repeated frames; the frame asked for placed last), loaded
// by the I/O component and by the multi-image component in a process of
// their own (load_probe) under a data-size and a processor-time limit: each
// is refused for its size or loads its real picture, within bounded memory.
// Processor times are printed, not judged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filtertools.h"
#include "io/formats/gif/giflzw.h"
#include "platform/streams.h"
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
    shapes.push_back({"GIF padding between and after, last", f, "63", false, 64, 2});
    shapes.push_back({"GIF padding between and after, MIO", f, "0 mio", false, 64, 2});
  }
  {
    // Repetition with late placement: 30,000 frames, the last asked for.
    TGifShape g(100, 1);
    for (int k = 0; k < 30000; ++k) g.Frame(k % 100, 0, 1, 1, static_cast<uint8_t>(1 + k % 3));
    const Bytes f = g.Done();
    shapes.push_back({"GIF 30000 frames, last", f, "29999", false, 100, 1});
    shapes.push_back({"GIF 30000 frames, past the last", f, "40000", false, 100, 1});
  }
  {
    // Repetition for the multi-image component: every frame an image.
    TGifShape g(40, 1);
    for (int k = 0; k < 5000; ++k) g.Frame(k % 40, 0, 1, 1, static_cast<uint8_t>(1 + k % 3));
    shapes.push_back({"GIF 5000 frames, MIO", g.Done(), "0 mio", false, 40, 1});
  }

  const std::string d = MakeTempDir("smallclaims-gif");
  std::printf("%-40s %7s %7s %9s %s\n", "shape", "bytes", "cpu ms", "peak KB", "result");
  for (size_t i = 0; i < shapes.size(); ++i) {
    const TShape& s = shapes[i];
    SCOPED_TRACE(s.name);
    ASSERT_LE(s.file.size(), size_t{1} << 20) << "the table's files are up to 1 MB";
    const std::string path = d + "/" + std::to_string(i) + ".gif";
    WriteFileBytes(path, s.file);
    const TProbeRun run = RunLoadProbe(std::to_string(kDataLimitMB) + " " + std::to_string(kCpuLimitS) + " " +
                                       ShellQuote(path) + (*s.index ? std::string(" ") + s.index : ""));
    std::printf("%-40s %7zu %7ld %9ld aborting=%ld %ldx%ld result=%ld\n", s.name, s.file.size(), run.Value("cpu_ms"),
                run.Value("peak_kb"), run.Value("aborting"), run.Value("width"), run.Value("height"),
                run.Value("result"));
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
    }
  }
}

}  // namespace
}  // namespace pixoran
