// Loads of both I/O components where they used to go wrong: GIF frames
// found in one walk, composed in one pass, cancelled between frames, shown
// past the last index and kept before damage; the canvas bounded by the
// frames' data, not comments; the multi-image component through the format
// records (a replaced record, a missing file, any other file), its images
// together held to the budget, storage failures told rather than raised;
// AutoAdjustDPI, acquisition, metafile headers, orientation and a
// write-protected or hard-linked target.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <type_traits>
#include <string>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_settings.h"
#include "core/pxmask.h"
#include "core/pxprogress.h"
#include "io/formats/gif/giffilter.h"
#include "io/formats/gif/giflzw.h"
#include "io/pixoranio.h"
#include "io/pixoranio_codecs.h"
#include "io/pxformats.h"
#include "io/pxmio.h"
#include "platform/graphics.h"
#include "platform/streams.h"
#include "avi_builder.h"
#include "external_tools.h"
#include "sizes_mioview.h"
#include "testsupport.h"
#include "core/pxfault_internal.h"

namespace pixoran {
namespace {

using namespace pixoran::testing;

const std::string& Dir() {
  static const std::string dir = MakeTempDir("ioloadfaults");
  return dir;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------- GIF files

// The four colours of the global table; a frame's colour k is entry k.
const uint8_t kRGB[4][3] = {{0, 0, 0}, {200, 10, 10}, {10, 200, 10}, {10, 10, 200}};

void Put16(std::vector<uint8_t>& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

struct TGif {
  std::vector<uint8_t> b;
  TGif(int w, int h) {
    const char* sig = "GIF89a";
    b.assign(sig, sig + 6);
    Put16(b, w);
    Put16(b, h);
    b.push_back(0x81);  // a global table of 4 entries
    b.push_back(0);
    b.push_back(0);
    for (const auto& c : kRGB) b.insert(b.end(), c, c + 3);
  }
  void Comment(size_t bytes) {
    b.insert(b.end(), {0x21, 0xFE});
    for (size_t at = 0; at < bytes; at += 255) {
      const size_t n = std::min<size_t>(255, bytes - at);
      b.push_back(static_cast<uint8_t>(n));
      b.insert(b.end(), n, 'c');
    }
    b.push_back(0);
  }
  // A frame of the given indices (w x h), coded by the library's encoder.
  // Returns the offset of its minimum-code-size byte.
  size_t Frame(int x, int y, int w, int h, const std::vector<uint8_t>& indices, int disposal = 1) {
    b.insert(b.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(disposal << 2), 0, 0, 0, 0});
    b.push_back(0x2C);
    Put16(b, x);
    Put16(b, y);
    Put16(b, w);
    Put16(b, h);
    b.push_back(0);
    TMemoryStream data;
    GIFLZWCompress(data, h, w, false, indices.data(), 2);
    const size_t at = b.size();
    const auto* p = static_cast<const uint8_t*>(data.Memory());
    b.insert(b.end(), p, p + data.Size());
    return at;
  }
  std::vector<uint8_t> Done() {
    b.push_back(0x3B);
    return b;
  }
};

// frames 1 x 1 frames, frame k at column k % width of a width x 1 screen in colour 1 + k % 3.
std::vector<uint8_t> Strip(int width, int frames, std::vector<size_t>* data = nullptr) {
  TGif g(width, 1);
  for (int k = 0; k < frames; ++k) {
    const size_t at = g.Frame(k % width, 0, 1, 1, {static_cast<uint8_t>(1 + k % 3)});
    if (data) data->push_back(at);
  }
  return g.Done();
}

// A stream that counts the bytes read through it.
class TCountingStream : public TStream {
 public:
  explicit TCountingStream(const std::vector<uint8_t>& bytes) : s_(bytes.data(), static_cast<int64_t>(bytes.size())) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = s_.Read(buffer, count);
    read_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return s_.Seek(offset, origin); }
  int64_t Size() override { return s_.Size(); }
  bool SetSize(int64_t) override { return false; }
  int64_t BytesRead() const { return read_; }

 private:
  TReadOnlyMemoryStream s_;
  int64_t read_ = 0;
};

struct TRun {
  std::atomic<bool> aborting{false};
  TPXIOResultRec result;
  TPXProgressRec progress;
  TRun() {
    progress.Aborting = &aborting;
    progress.Result = &result;
  }
};

std::atomic<int> gDecoded{0};
void CountingDecoder(TStream& stream, int32_t height, int32_t width, uint8_t* buffer, bool interlaced) {
  ++gDecoded;
  GIFLZWDecompress(stream, height, width, buffer, interlaced);
}

// 3000 frames: reading the last one, or all of them, reads the file a few
// times over, not once per frame.
TEST(GifOnePass, TheLastFrameAndEveryFrameCostOneWalk) {
  const int frames = 3000;
  const std::vector<uint8_t> file = Strip(50, frames);
  const auto size = static_cast<int64_t>(file.size());
  {
    TCountingStream s(file);
    TPXBitmap b, alpha;
    TIOParamsVals p;
    p.GIFImageIndex = frames - 1;
    TRun run;
    ASSERT_EQ(ReadGIFAnimationFrame(s, b, alpha, p, run.progress), frames);
    ASSERT_FALSE(run.aborting);
    // The last frame, k = 2999, drew column 49 in colour 1 + 2999 % 3.
    const uint8_t* c = kRGB[1 + (frames - 1) % 3];
    EXPECT_EQ(b.GetPixel24(49, 0), (TBGR{c[2], c[1], c[0]}));
    EXPECT_LE(s.BytesRead(), 4 * size);
  }
  {
    TCountingStream s(file);
    TIOParamsVals p;
    TRun run;
    int32_t put = 0;
    EXPECT_EQ(ReadGIFFrames(s, p, run.progress,
                            [&](TPXBitmap& image, TIOParamsVals& rec) {
                              EXPECT_EQ(rec.GIFImageIndex, put);
                              EXPECT_EQ(image.Width(), 50);
                              ++put;
                              return true;
                            }),
              frames);
    EXPECT_EQ(put, frames);
    EXPECT_FALSE(run.aborting);
    EXPECT_LE(s.BytesRead(), 4 * size);
  }
}

// A cancel set from the progress handler after the first frame stops the
// walk before the next frame is decoded: counted in decoder calls.
TEST(GifOnePass, CancelFromProgressStopsBeforeTheNextFrame) {
  const std::vector<uint8_t> file = Strip(10, 40);
  struct TCase {
    const char* name;
    bool everyFrame;
  };
  for (const TCase& c : {TCase{"animation frame", false}, TCase{"every frame", true}}) {
    TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
    TIOParamsVals p;
    p.GIFImageIndex = 39;
    p.GIFLZWDecompressor = CountingDecoder;
    TRun run;
    int decodedAtCancel = -1;
    run.progress.OnProgress = [&](TObject*, int percent) {
      if (percent > 0 && decodedAtCancel < 0) {
        decodedAtCancel = gDecoded;
        run.aborting = true;
      }
    };
    gDecoded = 0;
    TPXBitmap b, alpha;
    if (c.everyFrame) ReadGIFFrames(s, p, run.progress, [](TPXBitmap&, TIOParamsVals&) { return true; });
    else ReadGIFAnimationFrame(s, b, alpha, p, run.progress);
    EXPECT_TRUE(run.aborting) << c.name;
    EXPECT_EQ(decodedAtCancel, 1) << c.name;
    EXPECT_EQ(gDecoded, 1) << c.name << ": frames decoded after the cancel";
    if (!c.everyFrame) {
      EXPECT_EQ(b.Width(), 0) << c.name << ": no half-composed animation is left";
    }
  }
}

// An index past the last frame shows the last; damaged data after frame 0
// keep the frames before them (noted iorCorrupt); damage in frame 0 fails.
TEST(GifOnePass, PastTheLastShowsTheLastAndDamageKeepsTheFramesBefore) {
  struct TCase {
    int32_t target;
    int damaged;  // frame whose LZW data are damaged, -1: none
    bool aborting;
    int shown;  // frames composed into the picture
    TPXIOResult kind;
  };
  const TCase cases[] = {
      {5, -1, false, 3, iorOk},     {2, -1, false, 3, iorOk},    {2, 2, false, 2, iorCorrupt}, {1, 2, false, 2, iorOk},
      {7, 1, false, 1, iorCorrupt}, {0, 0, true, 0, iorCorrupt}, {-3, -1, false, 1, iorOk},
  };
  for (const TCase& c : cases) {
    std::vector<size_t> data;
    std::vector<uint8_t> file = Strip(3, 3, &data);
    if (c.damaged >= 0) file[data[static_cast<size_t>(c.damaged)]] = 12;  // no minimum code size beyond 9
    TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
    TPXBitmap b, alpha;
    TIOParamsVals p;
    p.GIFImageIndex = c.target;
    TRun run;
    EXPECT_EQ(ReadGIFAnimationFrame(s, b, alpha, p, run.progress), 3) << c.target;
    EXPECT_EQ(run.aborting.load(), c.aborting) << c.target << " " << c.damaged;
    EXPECT_EQ(run.result.Kind, c.kind) << c.target << " " << c.damaged << ": " << run.result.Text;
    EXPECT_EQ(p.GIFImageIndex, c.target);
    if (c.aborting) {
      EXPECT_EQ(b.Width(), 0);
      continue;
    }
    ASSERT_EQ(b.Width(), 3);
    for (int x = 0; x < 3; ++x) {
      const bool drawn = x < c.shown;
      const uint8_t* rgb = kRGB[drawn ? 1 + x : 0];
      EXPECT_EQ(b.GetPixel24(x, 0), (TBGR{rgb[2], rgb[1], rgb[0]})) << c.target << " column " << x;
      EXPECT_EQ(alpha.Scanline(0)[x], drawn ? 255 : 0) << c.target << " column " << x;
    }
  }
}

// A single-frame read of a frame the file lacks says so by its own kind.
TEST(GifOnePass, AFrameTheFileLacksIsNotFoundWithItsReason) {
  const std::vector<uint8_t> file = Strip(3, 3);
  TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
  TPXBitmap b;
  TIOParamsVals p;
  p.GIFImageIndex = 5;
  TRun run;
  std::unique_ptr<TPXMask> mask;
  int32_t count = 0;
  ReadGIFStream(s, b, count, p, run.progress, false, mask, true);
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(run.aborting);
  EXPECT_EQ(run.result.Kind, iorNotFound);
  EXPECT_NE(run.result.Text.find("GIF: no frame 5"), std::string::npos) << run.result.Text;
}

// The canvas is paid for by the frames' LZW data (at most 8 / 3 codes a
// byte, 4096 pixels a code): comment bytes buy none of it.
TEST(GifOnePass, CommentBytesBuyNoCanvas) {
  const double pixelsPerByte = 8.0 / 3 * 4096;
  std::mt19937 rng(5);
  struct TCase {
    int frameSide;   // two frames of this side, random indices
    size_t comment;  // comment bytes
    bool refused;
  };
  const int screen = 1000;
  for (const TCase& c : {TCase{1, 0, true}, TCase{1, 400, true}, TCase{1, 100000, true}, TCase{24, 0, false}}) {
    TGif g(screen, screen);
    g.Comment(c.comment);
    int64_t lzw = 0;
    for (int k = 0; k < 2; ++k) {
      std::vector<uint8_t> idx(static_cast<size_t>(c.frameSide * c.frameSide));
      for (uint8_t& v : idx) v = static_cast<uint8_t>(rng() % 4);
      const size_t at = g.Frame(0, 0, c.frameSide, c.frameSide, idx);
      for (size_t i = at + 1; g.b[i] != 0; i += g.b[i] + 1) lzw += g.b[i];
    }
    const std::vector<uint8_t> file = g.Done();
    // The rule, written out: refused exactly when the screen exceeds what the data can draw.
    ASSERT_EQ(c.refused, double{screen} * screen > std::max(65536.0, lzw * pixelsPerByte)) << c.frameSide;
    TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
    TPXBitmap b, alpha;
    TIOParamsVals p;
    TRun run;
    ReadGIFAnimationFrame(s, b, alpha, p, run.progress);
    EXPECT_EQ(run.aborting.load(), c.refused) << c.comment << " comment bytes";
    if (c.refused) {
      EXPECT_EQ(run.result.Kind, iorTooLarge) << run.result.Text;
    } else {
      EXPECT_EQ(b.Width(), screen);
    }
  }
}

// ---------------------------------------------------------------- the multi-image component

struct TMio {
  TPixoranMIO mio;
  TSizesView* view = nullptr;
  int finished = 0;
  TMio() {
    auto v = std::make_unique<TSizesView>();
    view = v.get();
    mio.SetAttachedMView(std::move(v));
    mio.OnFinishWork = [this](TObject*) { ++finished; };
  }
};

// A reader that always gives one 5 x 4 picture of colour (1, 2, 3),
// whatever the file holds.
void ReplacedRead(TStream&, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec&, bool paramsOnly, int64_t,
                  TPXBitmap&) {
  params.Width = 5, params.Height = 4;
  params.GIFImageCount = params.AVIFrameCount = 1;
  if (paramsOnly) return;
  bitmap.Allocate(5, 4, pxBGR24);
  bitmap.Fill(RGBColor(1, 2, 3));
}

// Files of the multi-image formats, each a 7 x 6 picture (or frames of
// another size) that the built-in records read: GIF and AVI coded here,
// TIFF, icon and a DCX of one PCX page written by netpbm.
std::vector<std::pair<int32_t, std::string>> MultiImageFiles() {
  const std::string ppm = Dir() + "/seven.ppm";
  std::string head = "P6\n7 6\n255\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) bytes.insert(bytes.end(), {uint8_t(30 * x), uint8_t(40 * y), 99});
  WriteBytes(ppm, bytes);
  std::vector<std::pair<int32_t, std::string>> files;
  WriteBytes(Dir() + "/multi.gif", Strip(3, 3));
  files.emplace_back(ioGIF, Dir() + "/multi.gif");
  if (RunTool("pamtotiff " + ppm + " > " + Dir() + "/multi.tif")) files.emplace_back(ioTIFF, Dir() + "/multi.tif");
  if (RunTool("ppmtowinicon " + ppm + " > " + Dir() + "/multi.ico")) files.emplace_back(ioICO, Dir() + "/multi.ico");
  if (RunTool("ppmtopcx " + ppm + " > " + Dir() + "/page.pcx")) {
    const std::vector<uint8_t> pcx = ReadBytes(Dir() + "/page.pcx");
    std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0};  // one page, at 12
    dcx.insert(dcx.end(), pcx.begin(), pcx.end());
    WriteBytes(Dir() + "/multi.dcx", dcx);
    files.emplace_back(ioDCX, Dir() + "/multi.dcx");
  }
  const std::string avi = MakeAVI(2, 2, 24, 0, "", {{std::string(16, '\x40'), true}, {std::string(16, 'a'), true}});
  WriteBytes(Dir() + "/multi.avi", std::vector<uint8_t>(avi.begin(), avi.end()));
  files.emplace_back(ioAVI, Dir() + "/multi.avi");
  return files;
}

// A record replaced through SetFormatCodec serves the loads by extension
// of both components, for every multi-image format. The built-in record
// reads each file as another picture first, so the replaced one is seen.
TEST(MIOThroughRecords, AReplacedRecordServesBothComponents) {
  const auto files = MultiImageFiles();
  ASSERT_EQ(files.size(), 5u) << "netpbm's pamtotiff, ppmtowinicon and ppmtopcx are needed";
  for (const auto& [type, path] : files) {
    SCOPED_TRACE(path);
    {
      TPixoranIO io;
      io.LoadFromFile(path);
      ASSERT_FALSE(io.Aborting()) << io.LastResultText();
      ASSERT_NE(io.PXBitmap()->Width(), 5);
      TMio m;
      m.mio.LoadFromFile(path);
      ASSERT_FALSE(m.mio.Aborting()) << m.mio.LastResultText();
      ASSERT_FALSE(m.view->Sizes.empty());
      ASSERT_NE(m.view->Sizes[0].first, 5);
    }
    TPXFormatCodec replacement = *FindFormatCodec(type);
    replacement.Read = ReplacedRead;
    replacement.ReadEach = nullptr;
    replacement.Count = nullptr;
    const TPXFormatCodec original = SetFormatCodec(replacement);
    struct TRestore {
      const TPXFormatCodec& Codec;
      ~TRestore() { SetFormatCodec(Codec); }
    } restore{original};

    TPixoranIO io;
    io.LoadFromFile(path);
    EXPECT_FALSE(io.Aborting()) << io.LastResultText();
    TPXBitmap& b = *io.PXBitmap();
    ASSERT_EQ(b.Width(), 5);
    ASSERT_EQ(b.Height(), 4);
    const uint8_t* p = b.Scanline(3) + 3 * 4;
    EXPECT_EQ((std::array<int, 3>{p[2], p[1], p[0]}), (std::array<int, 3>{1, 2, 3}));
    TMio m;
    m.mio.LoadFromFile(path);
    EXPECT_FALSE(m.mio.Aborting()) << m.mio.LastResultText();
    ASSERT_EQ(m.view->Sizes.size(), 1u);
    EXPECT_EQ(m.view->Sizes[0], (std::pair<int32_t, int32_t>{5, 4}));
    EXPECT_EQ(m.finished, 1);
  }
}

// Any other file goes through the I/O component's load: the same kinds,
// EFOpenError for a missing file after OnFinishWork, no placeholder left.
TEST(MIOThroughRecords, OtherFilesLoadAsTheIOComponentLoadsThem) {
  TMio m;
  EXPECT_THROW(m.mio.LoadFromFile(Dir() + "/missing.bmp"), EFOpenError);
  EXPECT_EQ(m.finished, 1);
  EXPECT_TRUE(m.mio.Aborting());
  EXPECT_EQ(m.mio.LastResult(), iorNotFound);
  EXPECT_TRUE(m.view->Sizes.empty());

  // A JPEG cut in its data, and a file of no known format.
  TPixoranIO writer;
  writer.PXBitmap()->Allocate(64, 48, pxBGR24);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      uint8_t* px = writer.PXBitmap()->Scanline(y) + 3 * x;
      px[0] = static_cast<uint8_t>(x * 4), px[1] = static_cast<uint8_t>(y * 5), px[2] = 7;
    }
  const std::string whole = Dir() + "/whole.jpg";
  writer.SaveToFile(whole);
  ASSERT_FALSE(writer.Aborting());
  std::vector<uint8_t> bytes = ReadBytes(whole);
  bytes.resize(bytes.size() * 2 / 3);
  WriteBytes(Dir() + "/cut.jpg", bytes);
  WriteBytes(Dir() + "/noise.jpg", std::vector<uint8_t>(300, 0x5A));
  for (const char* name : {"/whole.jpg", "/cut.jpg", "/noise.jpg"}) {
    TPixoranIO io;
    io.LoadFromFile(Dir() + name);
    TMio mio;
    mio.mio.LoadFromFile(Dir() + name);
    EXPECT_EQ(mio.mio.LastResult(), io.LastResult()) << name << ": " << mio.mio.LastResultText();
    EXPECT_EQ(mio.mio.Aborting(), io.Aborting()) << name;
    EXPECT_EQ(mio.finished, 1) << name;
    EXPECT_EQ(mio.view->Sizes.size(), io.Aborting() ? 0u : 1u) << name;
    if (!io.Aborting()) {
      EXPECT_EQ(mio.view->Sizes[0].first, io.PXBitmap()->Width()) << name;
    }
  }
}

// The images of one load together are held to the budget as one image:
// a 2048 x 2048 screen composed 40 times would take 640 MB. The frames hold
// noise enough that their data would pay for every canvas.
TEST(MIOThroughRecords, ImagesTogetherHeldToTheBudget) {
  ThresholdScope budget(int64_t{256} << 20);
  const int side = 2048, frames = 40;
  TGif g(side, side);
  std::mt19937 rng(3);
  for (int k = 0; k < frames; ++k) {
    std::vector<uint8_t> idx(128 * 128);
    for (uint8_t& v : idx) v = static_cast<uint8_t>(rng() % 4);
    g.Frame(16 * k, 0, 128, 128, idx);
  }
  const std::vector<uint8_t> file = g.Done();
  // Each composed image: 24-bit rows (a multiple of 4 bytes) and an 8-bit alpha channel.
  const int64_t each = int64_t{(side * 3 + 3) / 4 * 4} * side + int64_t{side} * side;
  const int64_t fit = CodecMemoryLimit() / each;
  ASSERT_LT(fit, frames);
  TMio m;
  TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
  EXPECT_NO_THROW(m.mio.LoadGIFFrames(s));
  EXPECT_TRUE(m.mio.Aborting());
  EXPECT_EQ(m.mio.LastResult(), iorTooLarge) << m.mio.LastResultText();
  EXPECT_EQ(static_cast<int64_t>(m.view->Sizes.size()), fit);
  EXPECT_EQ(m.finished, 1);
}

// A view whose store raises for storage: told as iorNoMemory, nothing
// raised, the images put before kept and no empty one left.
class TRefusingView : public TSizesView {
 public:
  int32_t takes = 1;  // images taken before the store raises
  bool SetImageBitmap(int32_t index, TPXBitmap& b) override {
    if (takes-- <= 0) throw EPXBitmapError("no storage");
    return TSizesView::SetImageBitmap(index, b);
  }
};

TEST(MIOThroughRecords, StorageFailuresAreToldNotRaised) {
  const std::vector<uint8_t> file = Strip(3, 3);
  TPixoranMIO mio;
  auto v = std::make_unique<TRefusingView>();
  TRefusingView* view = v.get();
  mio.SetAttachedMView(std::move(v));
  int finished = 0;
  mio.OnFinishWork = [&](TObject*) { ++finished; };
  TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
  EXPECT_NO_THROW(mio.LoadGIFFrames(s));
  EXPECT_TRUE(mio.Aborting());
  EXPECT_EQ(mio.LastResult(), iorNoMemory) << mio.LastResultText();
  ASSERT_EQ(view->Sizes.size(), 1u);
  EXPECT_EQ(view->Sizes[0].first, 3);
  EXPECT_EQ(mio.ParamsCount(), 1);
  EXPECT_EQ(finished, 1);

  // Every allocation of a GIF load, failing in turn: never raised, and
  // every image in the view is whole.
  for (int64_t n = 1; n < 200; ++n) {
    TMio m;
    TReadOnlyMemoryStream again(file.data(), static_cast<int64_t>(file.size()));
    PXArmAllocationFault(n);
    EXPECT_NO_THROW(m.mio.LoadGIFFrames(again)) << n;
    const bool fired = PXAllocationFaultFired();
    PXArmAllocationFault(0);
    for (const auto& size : m.view->Sizes) EXPECT_EQ(size.first, 3) << n;
    if (!fired) break;
    EXPECT_TRUE(m.mio.Aborting()) << n;
    EXPECT_TRUE(m.mio.LastResult() == iorNoMemory || m.mio.LastResult() == iorTooLarge) << n;
  }
}

// ---------------------------------------------------------------- the I/O component

// A 30 x 20 BMP of 100 x 200 dots per inch.
std::string UnevenBMP() {
  const std::string path = Dir() + "/uneven.bmp";
  TPixoranIO io;
  io.PXBitmap()->Allocate(30, 20, pxBGR24);
  io.PXBitmap()->Fill(RGBColor(9, 8, 7));
  io.Params().SetDpiX(100);
  io.Params().SetDpiY(200);
  io.SaveToFile(path);
  return path;
}

// A 30 x 20 24-bit BMP of 100 x 200 dots per inch (3937 and 7874 pixels a
// metre), coded here: pixel (x, y) is red x, green y, blue x + y.
std::vector<uint8_t> UnevenBMPBytes() {
  const int w = 30, h = 20, row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> b{'B', 'M'};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(54 + row * h), put32(0), put32(54);
  put32(40), put32(w), put32(h), put32(1 | (24 << 16)), put32(0), put32(row * h), put32(3937), put32(7874);
  put32(0), put32(0);
  for (int y = h - 1; y >= 0; --y) {  // bottom-up
    for (int x = 0; x < w; ++x) b.insert(b.end(), {uint8_t(x + y), uint8_t(y), uint8_t(x)});
    b.resize(b.size() + static_cast<size_t>(row - w * 3));
  }
  return b;
}

// A 5 x 4 binary PPM coded here: pixel (x, y) is 10x + 1, 20y + 2, x + y + 3.
std::vector<uint8_t> CodedPPM() {
  const std::string head = "P6\n5 4\n255\n";
  std::vector<uint8_t> b(head.begin(), head.end());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) b.insert(b.end(), {uint8_t(10 * x + 1), uint8_t(20 * y + 2), uint8_t(x + y + 3)});
  return b;
}

template <class T>
std::string FieldText(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    std::ostringstream o;
    o.precision(17);
    o << +v;
    return o.str();
  } else if constexpr (std::is_same_v<T, TBGR>) {
    return FieldText(v.b) + "," + FieldText(v.g) + "," + FieldText(v.r);
  } else if constexpr (requires { v.begin(); }) {
    std::string s;
    for (const auto& e : v) s += FieldText(e) + ";";
    return s;
  } else {
    return v ? "set" : "none";  // owned objects and procedures
  }
}

// Every field of the record, by name, as text.
std::vector<std::string> RecordText(const TIOParamsVals& p) {
  std::vector<std::string> out;
#define PX_PARAM(name, init, marks, ...) out.push_back(std::string(#name) + "=" + FieldText(p.name));
#include "io/pixoranio_params_fields.h"
#undef PX_PARAM
  for (int32_t i = 0; p.Palette && i < p.PaletteCount; ++i) out.push_back("palette=" + FieldText(p.Palette[i]));
  return out;
}

// Each allocation of an AutoAdjustDPI load failing in turn, into the
// component's own bitmap, a caller's bitmap and a caller's platform bitmap:
// nothing raised, iorNoMemory, and where the resample (or the copy kept for
// it) is refused, the picture's bytes and the record are those before the
// load. A load that succeeds resamples to equal resolutions: wider than
// high, the height becomes Trunc(20 / 200 x 100) = 10 at 100 dpi.
TEST(IOLoadFaults, AutoAdjustDPIStorageFailureLeavesPictureAndRecordAsBefore) {
  const std::string path = Dir() + "/uneven_coded.bmp", before = Dir() + "/before.ppm";
  WriteBytes(path, UnevenBMPBytes());
  WriteBytes(before, CodedPPM());
  enum TTarget { Own, CallersPXBitmap, CallersTBitmap };
  for (const TTarget target : {Own, CallersPXBitmap, CallersTBitmap}) {
    SCOPED_TRACE(target);
    int stepFailures = 0;
    for (int64_t n = 0; n < 400; ++n) {
      TPXBitmap callers;
      TBitmap platform;
      TPixoranIO io;
      if (target == CallersPXBitmap) io.SetAttachedPXBitmap(&callers);
      if (target == CallersTBitmap) io.SetAttachedBitmap(&platform);
      io.LoadFromFile(before);
      ASSERT_FALSE(io.Aborting()) << io.LastResultText();
      ASSERT_EQ(io.PXBitmap()->Width(), 5);
      const std::vector<uint8_t> pixels = BitmapContent(*io.PXBitmap());
      const std::vector<std::string> record = RecordText(io.Params());
      io.SetAutoAdjustDPI(true);
      PXArmAllocationFault(n);
      EXPECT_NO_THROW(io.LoadFromFile(path)) << n;
      const bool fired = PXAllocationFaultFired();
      PXArmAllocationFault(0);
      TPXBitmap& b = *io.PXBitmap();
      if (n == 0 || !fired) {
        ASSERT_FALSE(io.Aborting()) << n << " " << io.LastResultText();
        ASSERT_EQ(b.Width(), 30);
        ASSERT_EQ(b.Height(), 10);
        EXPECT_EQ(io.Params().Height, 10);
        EXPECT_EQ(io.Params().DpiY, 100);
        for (int32_t y = 0; y < 10; ++y)
          for (int32_t x = 0; x < 30; ++x) {
            const uint8_t* p = b.Scanline(y) + 3 * x;
            EXPECT_EQ(p[2], x);
            EXPECT_EQ(p[0], x + p[1]);
          }
        if (n == 0) continue;
        break;
      }
      EXPECT_TRUE(io.Aborting()) << n;
      EXPECT_EQ(io.LastResult(), iorNoMemory) << n << " " << io.LastResultText();
      if (io.LastResultText().find("equal resolutions") == std::string::npos) continue;  // the reader's own
      ++stepFailures;
      EXPECT_NE(io.LastResultText().find(path), std::string::npos) << io.LastResultText();
      EXPECT_EQ(BitmapContent(b), pixels) << n;
      EXPECT_EQ(RecordText(io.Params()), record) << n;
    }
    EXPECT_GE(stepFailures, 1);
  }
}

// Acquisition resamples the acquired image, not to the last image's size.
TEST(IOLoadFaults, AcquireBitmapWithAutoAdjustDPIKeepsTheAcquiredImage) {
  const std::string path = UnevenBMP();
  TPixoranIO io;
  io.SetAutoAdjustDPI(true);
  io.LoadFromFile(path);
  ASSERT_EQ(io.PXBitmap()->Height(), 10);
  TPXBitmap scan;
  scan.Allocate(7, 5, pxBGR24);
  scan.Fill(RGBColor(1, 2, 3));
  TIOParamsVals* rec = nullptr;
  io.AcquireBitmap(&scan, rec);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(io.PXBitmap()->Width(), 7);
  EXPECT_EQ(io.PXBitmap()->Height(), 5);
  EXPECT_EQ(rec->Width, 7);
  EXPECT_EQ(rec->Height, 5);
}

// A camera's orientation describes its photo only (a mend: the record kept
// it into the next file, and a TIFF saved from that was written turned).
TEST(IOLoadFaults, MendOrientationOfAPhotoDoesNotReachTheNextFile) {
  TPixoranIO io;
  io.PXBitmap()->Allocate(16, 8, pxBGR24);
  io.PXBitmap()->Fill(RGBColor(50, 60, 70));
  io.Params().HasEXIFData = 1;
  io.Params().SetTIFFOrientation(6);
  const std::string photo = Dir() + "/turned.jpg";
  io.SaveToFile(photo);
  ASSERT_FALSE(io.Aborting());
  const std::string png = Dir() + "/plain.png";
  io.Params().SetTIFFOrientation(1);
  io.Params().HasEXIFData = 0;
  io.SaveToFile(png);

  TPixoranIO reader;
  reader.LoadFromFile(photo);
  ASSERT_EQ(reader.Params().TIFFOrientation, 6);
  reader.LoadFromFile(png);
  EXPECT_EQ(reader.Params().TIFFOrientation, 1);
  const std::string tif = Dir() + "/fromplain.tif";
  reader.SaveToFile(tif);
  ASSERT_FALSE(reader.Aborting());
  // libtiff's own reading of the tag (absent reads as 1, top-left).
  const std::string out = Dir() + "/tiffinfo.txt";
  if (std::system(("tiffinfo '" + tif + "' > '" + out + "' 2>/dev/null").c_str()) == 0) {
    const std::vector<uint8_t> text = ReadBytes(out);
    const std::string s(text.begin(), text.end());
    const size_t at = s.find("Orientation:");
    if (at != std::string::npos) {
      EXPECT_NE(s.find("row 0 top, col 0 lhs", at), std::string::npos) << s;
    }
  }
}

// An EMF whose header record claims less than its fixed part or more than
// the file: iorCorrupt, and the picture as it was.
TEST(IOLoadFaults, DamagedEmfHeaderLeavesThePictureUntouched) {
  std::vector<uint8_t> emf(120, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) emf[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 1);            // EMR_HEADER
  put32(40, 0x464D4520);  // " EMF"
  put32(32, 2540);        // frame right and bottom: 1 inch
  put32(36, 2540);
  for (uint32_t size : {4u, 87u, 5000u}) {
    put32(4, size);
    const std::string path = Dir() + "/bad" + std::to_string(size) + ".emf";
    WriteBytes(path, emf);
    TPixoranIO io;
    io.PXBitmap()->Allocate(6, 5, pxBGR24);
    io.PXBitmap()->Fill(RGBColor(11, 22, 33));
    io.ImportMetafile(path, -1, -1, true);
    EXPECT_TRUE(io.Aborting()) << size;
    EXPECT_EQ(io.LastResult(), iorCorrupt) << size << ": " << io.LastResultText();
    ASSERT_EQ(io.PXBitmap()->Width(), 6) << size;
    EXPECT_EQ(io.PXBitmap()->GetPixel24(5, 4), (TBGR{33, 22, 11})) << size;
  }
}

// A target the user could not open for writing is refused as the shell
// refuses it; a file of several hard links is written with its links kept.
// Root opens any file: the refusal is checked in a child as user nobody.
TEST(IOLoadFaults, WriteProtectedTargetRefusedHardLinksKept) {
  const std::string dir = Dir() + "/protected";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0777);
  const std::string target = dir + "/locked.bmp";
  WriteBytes(target, {'o', 'l', 'd'});
  ::chmod(target.c_str(), 0444);
  auto save = [&]() -> int {
    TPixoranIO io;
    io.PXBitmap()->Allocate(4, 4, pxBGR24);
    try {
      io.SaveToFile(target);
    } catch (const EFCreateError&) {
      return io.LastResult() == iorWriteFailed && io.Aborting() ? 1 : 2;
    }
    return 0;
  };
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(save());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "1: refused with EFCreateError and iorWriteFailed";
  } else {
    EXPECT_EQ(save(), 1);
  }
  EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string(), "locked.bmp") << "a temporary file was left";

  // Hard links: both names show the new picture, still one file.
  const std::string a = dir + "/a.bmp", b = dir + "/b.bmp";
  WriteBytes(a, {'o', 'l', 'd'});
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  struct stat before {};
  ::stat(a.c_str(), &before);
  TPixoranIO io;
  io.PXBitmap()->Allocate(4, 3, pxBGR24);
  io.PXBitmap()->Fill(RGBColor(5, 6, 7));
  io.SaveToFile(a);
  ASSERT_FALSE(io.Aborting()) << io.LastResultText();
  struct stat after {};
  ::stat(a.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadBytes(a), ReadBytes(b));
  TPixoranIO back;
  back.LoadFromFile(b);
  EXPECT_EQ(back.PXBitmap()->GetPixel24(3, 2), (TBGR{7, 6, 5}));
}

// A stop asked of an idle component sets Aborting, as the flag is shared;
// its reason is the caller's stop, not a success.
TEST(IOLoadFaults, WaitThreadsStoppingAnIdleComponentIsACancel) {
  TPixoranIO io;
  io.WaitThreads(true);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.LastResult(), iorCancelled);
  io.WaitThreads(false);
  EXPECT_EQ(io.LastResult(), iorCancelled);
}

// A PNG whose image data are whole but whose IEND chunk is missing keeps
// its picture, the damage noted, as other partial images do (a mend).
TEST(IOLoadFaults, MendPngWithoutIendKeepsItsPictureNoted) {
  const std::string whole = Dir() + "/whole.png";
  TPixoranIO writer;
  writer.PXBitmap()->Allocate(21, 13, pxBGR24);
  for (int32_t y = 0; y < 13; ++y)
    for (int32_t x = 0; x < 21; ++x) {
      uint8_t* px = writer.PXBitmap()->Scanline(y) + 3 * x;
      px[0] = static_cast<uint8_t>(x * 11), px[1] = static_cast<uint8_t>(y * 17), px[2] = 99;
    }
  writer.SaveToFile(whole);
  ASSERT_FALSE(writer.Aborting());
  std::vector<uint8_t> bytes = ReadBytes(whole);
  ASSERT_EQ(std::string(bytes.end() - 8, bytes.end() - 4), "IEND");
  bytes.resize(bytes.size() - 12);
  const std::string cut = Dir() + "/noiend.png";
  WriteBytes(cut, bytes);
  TPixoranIO io;
  io.LoadFromFile(cut);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.LastResult(), iorCorrupt) << io.LastResultText();
  ASSERT_EQ(io.PXBitmap()->Width(), 21);
  for (int32_t y = 0; y < 13; ++y)
    for (int32_t x = 0; x < 21; ++x)
      ASSERT_EQ(io.PXBitmap()->GetPixel24(x, y), (TBGR{uint8_t(x * 11), uint8_t(y * 17), 99})) << x << "," << y;
}

// ---------------------------------------------------------------- stated deviations

// Mend: a frame that cannot be shown (nothing open, past the last) is a
// failure with its reason, not a success with the picture unchanged.
TEST(IODeviations, MendLoadFromAVIWithNothingOpenOrPastTheEndSetsAborting) {
  std::vector<TAviFrame> frames(2, TAviFrame{std::string(16, '\x40'), true});
  const std::string path = Dir() + "/two.avi";
  const std::string movie = MakeAVI(2, 2, 24, 0, "", frames, 1, 25);
  WriteBytes(path, std::vector<uint8_t>(movie.begin(), movie.end()));
  TPixoranIO io;
  io.PXBitmap()->Allocate(3, 3, pxBGR24);
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  io.LoadFromAVI(0);  // nothing open
  EXPECT_TRUE(io.Aborting());
  EXPECT_NE(io.LastResult(), iorOk);
  ASSERT_EQ(io.OpenAVIFile(path), 2);
  io.LoadFromAVI(2);  // past the last
  EXPECT_TRUE(io.Aborting());
  EXPECT_NE(io.LastResult(), iorOk);
  EXPECT_EQ(io.PXBitmap()->Width(), 3);  // the picture as it was
  EXPECT_EQ(finished, 2);
  io.LoadFromAVI(1);
  EXPECT_FALSE(io.Aborting());
  // The resolution went through the setters: the EXIF copy follows it.
  EXPECT_EQ(io.Params().EXIFXResolution, io.Params().DpiX);
}

// Mend: a record that is given the fields of an image without a thumbnail
// drops its own, or a save would carry another image's thumbnail.
TEST(IODeviations, MendAssignDropsAThumbnailTheSourceLacks) {
  TIOParamsVals withThumb, without;
  withThumb.EXIFThumbnail = std::make_unique<TPXBitmap>();
  withThumb.EXIFThumbnail->Allocate(4, 4, pxBGR24);
  withThumb.Assign(without);
  EXPECT_EQ(withThumb.EXIFThumbnail, nullptr);
}

// Mend: detection measures the bytes after the stream's position, the data
// the load reads; bytes before it belong to something else.
TEST(IODeviations, MendDetectionCountsTheBytesAfterThePosition) {
  std::string junk(200, '\x11');
  junk += std::string("GIF89a") + std::string(4, '\0');  // 10 bytes from the signature: no GIF header fits
  std::vector<uint8_t> bytes(junk.begin(), junk.end());
  TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(200);
  EXPECT_NE(FindStreamFormat(s), ioGIF);
  EXPECT_EQ(s.Position(), 200);
  junk += std::string(10, '\0');
  bytes.assign(junk.begin(), junk.end());
  TReadOnlyMemoryStream longer(bytes.data(), static_cast<int64_t>(bytes.size()));
  longer.SetPosition(200);
  EXPECT_EQ(FindStreamFormat(longer), ioGIF);
}

// Mend: the source-text identifier comes from the file's own name: a path's
// folders would put "/" (and their dots) into a name no compiler accepts.
TEST(IODeviations, MendSourceTextIdentifierFromTheBaseName) {
  const std::string dir = Dir() + "/in.folder";
  std::filesystem::create_directories(dir);
  TPixoranIO io;
  io.PXBitmap()->Allocate(2, 2, pxBGR24);
  io.SaveToSourceText(dir + "/pic.bmp", ioBMP, 0);
  ASSERT_FALSE(io.Aborting()) << io.LastResultText();
  const std::vector<uint8_t> text = ReadBytes(dir + "/pic.bmp");
  const std::string s(text.begin(), text.end());
  EXPECT_NE(s.find("  pic_bmp_Size = "), std::string::npos) << s.substr(0, 80);
  EXPECT_EQ(s.find("folder"), std::string::npos);
}

// The JPEG codec's failure texts keep their numbers: a file of 12 (or 13)
// bits of precision says so, where every number used to read "?".
TEST(IODeviations, JpegFailureTextsKeepTheirNumbers) {
  TPixoranIO writer;
  writer.PXBitmap()->Allocate(16, 16, pxBGR24);
  writer.PXBitmap()->Fill(RGBColor(40, 80, 120));
  const std::string good = Dir() + "/eight.jpg";
  writer.SaveToFile(good);
  ASSERT_FALSE(writer.Aborting());
  const std::vector<uint8_t> bytes = ReadBytes(good);
  size_t sof = 0;
  for (size_t i = 2; i + 4 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_GT(sof, 0u);
  ASSERT_EQ(bytes[sof + 4], 8);
  for (uint8_t precision : {uint8_t{12}, uint8_t{13}}) {
    std::vector<uint8_t> changed = bytes;
    changed[sof + 4] = precision;
    const std::string path = Dir() + "/precision" + std::to_string(precision) + ".jpg";
    WriteBytes(path, changed);
    TPixoranIO io;
    io.LoadFromFile(path);
    EXPECT_TRUE(io.Aborting());
    const std::string& text = io.LastResultText();
    EXPECT_NE(text.find(std::to_string(precision)), std::string::npos) << text;
    EXPECT_EQ(text.find('?'), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace pixoran
