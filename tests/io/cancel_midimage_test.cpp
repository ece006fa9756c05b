// A cancel during one large frame or tile: every reader stops within a
// bounded amount of further work (bytes taken from the stream after the
// flag was set, progress reports after it), not only between frames or
// tiles, and the load ends cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "external_tools.h"
#include "formats_built.h"
#include "io/pixoranio.h"
#include "io/pxformats.h"
#include "platform/streams.h"
#include "testsupport.h"

namespace pixoran {
namespace {

using Bytes = std::vector<uint8_t>;

// Hands on a memory stream's bytes, counting them; once `flipAt` bytes
// were read it sets the component's Aborting flag, as a cancel arriving
// then would. The cancel comes as byte flipAt comes in: what the same read
// takes past it counts as taken after the cancel, as a reader asking for a
// whole block at once would take it after a cancel arriving meanwhile.
class TCountingStream : public TStream {
 public:
  TCountingStream(const Bytes& bytes, TPixoranIO& io, int64_t flipAt)
      : s_(bytes.data(), static_cast<int64_t>(bytes.size())), io_(io), flipAt_(flipAt) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = s_.Read(buffer, count);
    read_ += std::max<int64_t>(n, 0);
    if (flipAt_ > 0 && atFlag_ < 0 && read_ >= flipAt_) {
      Flag();
      atFlag_ = flipAt_;
    }
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return s_.Seek(offset, origin); }
  int64_t Size() override { return s_.Size(); }
  bool SetSize(int64_t) override { return false; }

  void Flag() {
    atFlag_ = read_;
    io_.SetAborting(true);
  }
  bool Flagged() const { return atFlag_ >= 0; }
  int64_t ReadBeforeFlag() const { return atFlag_; }
  int64_t ReadAfterFlag() const { return read_ - atFlag_; }

 private:
  TReadOnlyMemoryStream s_;
  TPixoranIO& io_;
  int64_t flipAt_;
  int64_t read_ = 0;
  int64_t atFlag_ = -1;
};

// A bitmap of w x h whose pixels come from a fixed seed: noise, so the
// coded data grow with the pixels and bytes measure work.
void Noise(TPXBitmap& b, int32_t w, int32_t h, TPXPixelFormat format) {
  b.Allocate(w, h, format);
  std::mt19937 rng(17);
  const int32_t bytes = format == pxBGR24 ? w * 3 : w;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < bytes; ++x) row[x] = static_cast<uint8_t>(rng());
  }
}

Bytes Save(TPXBitmap& b, int32_t fileType, const std::function<void(TIOParamsVals&)>& set = {}) {
  TPixoranIO io;
  io.SetAttachedPXBitmap(&b);
  if (set) set(io.Params());
  TMemoryStream out;
  io.SaveToStream(out, fileType);
  EXPECT_FALSE(io.Aborting()) << fileType;
  return out.Bytes();
}

// A one-tile JPEG 2000 picture of grey noise made by OpenJPEG's own tool.
Bytes OpjNoise(int32_t w, int32_t h, const std::string& ext) {
  if (!testing::HaveTool("opj_compress")) return {};
  const std::string dir = testing::MakeTempDir("cancelmid");
  testing::TPnm pnm{w, h, 1, 255, {}};
  pnm.Samples.resize(static_cast<size_t>(w) * h);
  std::mt19937 rng(5);
  for (auto& s : pnm.Samples) s = static_cast<uint16_t>(rng() & 0xFF);
  const std::string in = dir + "/noise.pgm", out = dir + "/noise." + ext;
  if (!testing::WritePnm(in, pnm) || !testing::RunTool("opj_compress -i " + in + " -o " + out)) return {};
  return testing::ReadFileBytes(out);
}

// A page of RGB noise in one strip of all its rows, made by libtiff's tools
// (compression: tiffcp's -c value).
Bytes ToolTiffOneStrip(int32_t w, int32_t h, const std::string& compression) {
  if (!testing::HaveTool("ppm2tiff") || !testing::HaveTool("tiffcp")) return {};
  const std::string dir = testing::MakeTempDir("cancelmid-tiff");
  testing::TPnm pnm{w, h, 3, 255, {}};
  pnm.Samples.resize(static_cast<size_t>(w) * h * 3);
  std::mt19937 rng(9);
  for (auto& s : pnm.Samples) s = static_cast<uint16_t>(rng() & 0xFF);
  const std::string in = dir + "/noise.ppm", plain = dir + "/noise.tif", out = dir + "/" + compression + ".tif";
  if (!testing::WritePnm(in, pnm) || !testing::RunTool("ppm2tiff " + in + " " + plain) ||
      !testing::RunTool("tiffcp -c " + compression + " -r " + std::to_string(h) + " " + plain + " " + out))
    return {};
  return testing::ReadFileBytes(out);
}

struct TCase {
  const char* name;
  int32_t fileType;
  std::function<Bytes()> make;
  // The cancel: after this share of the file was read (0: none), or at the
  // first progress report in minPercent..maxPercent (minPercent < 0: none).
  // minPercent 0 is the very first report: it must come within the bound
  // of work from the load's start too, as a cancel arriving then is seen no
  // sooner.
  double flipAtShare;
  int minPercent, maxPercent;
};

TEST(CancelInsideOneImage, EveryReaderStopsWithinBoundedWork) {
  // A frame of 40 million pixels of one colour: a few kilobytes of LZW data.
  auto flatGif = [] {
    TPXBitmap b;
    b.Allocate(10000, 4000, pxGray8);
    for (int32_t y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), 3, static_cast<size_t>(b.Width()));
    return Save(b, ioGIF, [](TIOParamsVals& p) { p.BitsPerSample = 8; });
  };
  auto noise = [](int32_t fileType, TPXPixelFormat format, std::function<void(TIOParamsVals&)> set = {}) {
    return [=] {
      TPXBitmap b;
      Noise(b, 2048, 2048, format);
      return Save(b, fileType, set);
    };
  };
  const TCase cases[] = {
      {"GIF, noise frame", ioGIF, noise(ioGIF, pxGray8, [](TIOParamsVals& p) { p.BitsPerSample = 8; }), 0.25, -1, 0},
      {"GIF, flat frame", ioGIF, flatGif, 0, 31, 69},
      {"JPEG", ioJPEG, noise(ioJPEG, pxBGR24, [](TIOParamsVals& p) { p.JPEGQuality = 95; }), 0.25, -1, 0},
      {"progressive JPEG", ioJPEG,
       noise(ioJPEG, pxBGR24,
             [](TIOParamsVals& p) {
               p.JPEGQuality = 95;
               p.JPEGProgressive = true;
             }),
       0.25, -1, 0},
      {"PNG", ioPNG, noise(ioPNG, pxBGR24), 0.25, -1, 0},
      {"BMP", ioBMP, noise(ioBMP, pxBGR24), 0.25, -1, 0},
      {"TIFF, uncompressed", ioTIFF, noise(ioTIFF, pxBGR24), 0.25, -1, 0},
      {"TIFF, Deflate", ioTIFF, noise(ioTIFF, pxBGR24, [](TIOParamsVals& p) { p.TIFFCompression = 8; }), 0.25, -1, 0},
      {"TIFF, one Deflate strip (libtiff)", ioTIFF, [] { return ToolTiffOneStrip(1500, 1000, "zip"); }, 0.25, -1, 0},
      {"TIFF, one Deflate strip (libtiff), cancel at the first report", ioTIFF,
       [] { return ToolTiffOneStrip(1500, 1000, "zip"); }, 0, 0, 99},
      {"TIFF, one PackBits strip (libtiff)", ioTIFF, [] { return ToolTiffOneStrip(1500, 1000, "packbits"); }, 0.25, -1,
       0},
      {"TIFF, one PackBits strip (libtiff), cancel at the first report", ioTIFF,
       [] { return ToolTiffOneStrip(1500, 1000, "packbits"); }, 0, 0, 99},
      {"TIFF, one LZW strip (libtiff)", ioTIFF, [] { return ToolTiffOneStrip(1500, 1000, "lzw"); }, 0.25, -1, 0},
      {"TIFF, one LZW strip (libtiff), cancel at the first report", ioTIFF,
       [] { return ToolTiffOneStrip(1500, 1000, "lzw"); }, 0, 0, 99},
      {"JPEG 2000 (JP2), one tile", ioJP2, [] { return OpjNoise(3000, 3000, "jp2"); }, 0.25, -1, 0},
      {"JPEG 2000 (JP2), one tile, cancel at a report", ioJP2, [] { return OpjNoise(3000, 3000, "jp2"); }, 0, 1, 99},
  };
  // What a reader may take from the stream after the cancel: its buffer's
  // worth and a few rows, far below the files' megabytes.
  constexpr int64_t kMaxBytesAfter = int64_t{256} << 10;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A build without the optional codec reads no JPEG 2000.
    if (!testing::FormatBuilt(c.fileType)) continue;
    const Bytes file = c.make();
    if (file.empty() && c.fileType == ioJP2) {
      ADD_FAILURE() << "opj_compress is needed";
      continue;
    }
    if (file.empty() && c.fileType == ioTIFF) {
      ADD_FAILURE() << "ppm2tiff and tiffcp are needed";
      continue;
    }
    if (file.size() < size_t{16} << 10) {
      ADD_FAILURE() << "the file was not made";
      continue;
    }
    TPixoranIO io;
    TPXBitmap picture;
    picture.Allocate(3, 2, pxBGR24);
    std::memset(picture.Scanline(0), 0x5A, 9);
    std::memset(picture.Scanline(1), 0xA5, 9);
    io.SetAttachedPXBitmap(&picture);
    TCountingStream stream(
        file, io, c.flipAtShare > 0 ? static_cast<int64_t>(static_cast<double>(file.size()) * c.flipAtShare) : 0);
    int reportsAfter = 0;
    std::string after;
    io.OnProgress = [&](TObject*, int percent) {
      // The closing report of a stopped load is no work on the image.
      if (stream.Flagged() && percent < 100) ++reportsAfter, after += " " + std::to_string(percent);
      else if (c.minPercent >= 0 && percent >= c.minPercent && percent <= c.maxPercent) stream.Flag();
    };
    io.LoadFromStreamFormat(stream, c.fileType);
    if (!stream.Flagged()) {
      ADD_FAILURE() << "no report inside the image to cancel at";
      continue;
    }
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.LastResult(), iorCancelled) << io.LastResultText();
    EXPECT_LE(stream.ReadAfterFlag(), kMaxBytesAfter) << "of " << file.size();
    EXPECT_LE(reportsAfter, 1) << after;
    if (c.minPercent == 0) {
      EXPECT_LE(stream.ReadBeforeFlag(), kMaxBytesAfter) << "of " << file.size();
    }
  }
}

}  // namespace
}  // namespace pixoran
