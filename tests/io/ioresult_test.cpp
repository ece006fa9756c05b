// The reason beside Aborting: every public load and save entry point of the
// I/O component ends with a result kind that says why, and the exceptions
// the component raises still reach the caller. A failed load of either
// component, damaged files among them, leaves the picture (or the view's
// images) as it was, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "core/pxprogress.h"
#include "avi_builder.h"
#include "filtertools.h"
#include "formats_built.h"
#include "io/pixoranio.h"
#include "io/pxmio.h"
#include "io/pxmioview.h"
#include "io/pxformats.h"
#include "sizes_mioview.h"
#include "testsupport.h"

namespace pixoran {
namespace {

using namespace pixoran::testing;

void FillPicture(TPXBitmap& b, int32_t w, int32_t h) {
  ASSERT_TRUE(b.Allocate(w, h, pxBGR24));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < 3 * w; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
}

// A folder with one good file of each kind the rows need.
struct TFiles {
  std::string dir = MakeTempDir("ioresult");
  std::string png = dir + "/good.png";
  std::string missing = dir + "/missing.png";
  std::string unknownExt = dir + "/picture.xyz";
  std::string garbage = dir + "/garbage.png";
  std::string badEmf = dir + "/bad.emf";
  TFiles() {
    TPixoranIO io;
    FillPicture(*io.PXBitmap(), 40, 30);
    io.SaveToFile(png);
    EXPECT_FALSE(io.Aborting());
    std::filesystem::copy_file(png, unknownExt);
    WriteFileBytes(garbage, Bytes(300, 0x5A));
    // An EMF header record claiming 4 bytes, less than its own fixed part.
    Bytes emf(120, 0);
    emf[0] = 1, emf[4] = 4;
    emf[40] = 0x20, emf[41] = 0x45, emf[42] = 0x4D, emf[43] = 0x46;
    emf[33] = emf[37] = 10;
    WriteFileBytes(badEmf, emf);
  }
};

const TFiles& Files() {
  static const TFiles files;
  return files;
}

enum TRaise { kNone, kOpenError, kCreateError };

struct TRow {
  std::string name;
  std::function<void(TPixoranIO&)> call;
  TPXIOResult want;
  TRaise raises;
};

// Runs row's call on a component holding a picture: it fails as the row
// wants, raising what it says (nothing else), with a reason, readable from
// OnFinishWork where the call finishes work, and the picture keeps every
// pixel.
void ExpectFailureKeepsThePicture(const TRow& row, bool finishes = true) {
  SCOPED_TRACE(row.name);
  TPixoranIO io;
  FillPicture(*io.PXBitmap(), 5, 4);
  const std::vector<uint8_t> before = BitmapContent(*io.PXBitmap());
  TPXIOResult seenAtFinish = iorOk;
  io.OnFinishWork = [&](TObject*) { seenAtFinish = io.LastResult(); };
  TRaise raised = kNone;
  try {
    row.call(io);
  } catch (const EFOpenError&) {
    raised = kOpenError;
  } catch (const EFCreateError&) {
    raised = kCreateError;
  }
  EXPECT_EQ(raised, row.raises);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.LastResult(), row.want) << io.LastResultText();
  EXPECT_FALSE(io.LastResultText().empty());
  if (finishes) {
    EXPECT_EQ(seenAtFinish, row.want) << "not readable from OnFinishWork";
  }
  EXPECT_EQ(BitmapContent(*io.PXBitmap()), before);
}

TEST(IOResult, EveryLoadAndSaveEntryPointTellsWhy) {
  const TFiles& f = Files();
  const std::string out = f.dir + "/out";
  std::vector<TRow> rows = {
      {"LoadFromFile missing", [&](TPixoranIO& io) { io.LoadFromFile(f.missing); }, iorNotFound, kOpenError},
      {"LoadFromFile empty name", [&](TPixoranIO& io) { io.LoadFromFile(""); }, iorNotFound, kNone},
      {"LoadFromFile unknown extension", [&](TPixoranIO& io) { io.LoadFromFile(f.unknownExt); }, iorUnknownFormat,
       kNone},
      {"LoadFromFileFormat missing", [&](TPixoranIO& io) { io.LoadFromFileFormat(f.missing, ioPNG); }, iorNotFound,
       kOpenError},
      {"LoadFromFileFormat unknown type", [&](TPixoranIO& io) { io.LoadFromFileFormat(f.png, 999); }, iorUnknownFormat,
       kNone},
      {"LoadFromStream garbage",
       [&](TPixoranIO& io) {
         TMemoryStream s;
         s.LoadFromFile(f.garbage);
         io.LoadFromStream(s);
       },
       iorUnknownFormat, kNone},
      {"LoadFromStreamFormat unknown type",
       [&](TPixoranIO& io) {
         TMemoryStream s;
         s.LoadFromFile(f.png);
         io.LoadFromStreamFormat(s, 999);
       },
       iorUnknownFormat, kNone},
      {"LoadFromBuffer garbage",
       [&](TPixoranIO& io) {
         const Bytes b(64, 0x11);
         io.LoadFromBuffer(b.data(), static_cast<int64_t>(b.size()), ioUnknown);
       },
       iorUnknownFormat, kNone},
      {"ParamsFromFile missing", [&](TPixoranIO& io) { io.ParamsFromFile(f.missing); }, iorNotFound, kNone},
      {"ParamsFromFileFormat missing", [&](TPixoranIO& io) { io.ParamsFromFileFormat(f.missing, ioPNG); }, iorNotFound,
       kNone},
      {"ParamsFromStream garbage",
       [&](TPixoranIO& io) {
         TMemoryStream s;
         s.LoadFromFile(f.garbage);
         io.ParamsFromStream(s);
       },
       iorUnknownFormat, kNone},
      {"ParamsFromStreamFormat unknown type",
       [&](TPixoranIO& io) {
         TMemoryStream s;
         s.LoadFromFile(f.png);
         io.ParamsFromStreamFormat(s, 999);
       },
       iorUnknownFormat, kNone},
      {"SaveToFile unknown extension", [&](TPixoranIO& io) { io.SaveToFile(out + ".xyz"); }, iorUnknownFormat, kNone},
      {"SaveToFile empty name", [&](TPixoranIO& io) { io.SaveToFile(""); }, iorNotFound, kNone},
      {"SaveToFile missing folder", [&](TPixoranIO& io) { io.SaveToFile(f.dir + "/no/such/x.png"); }, iorWriteFailed,
       kCreateError},
      {"SaveToStream unknown type",
       [&](TPixoranIO& io) {
         TMemoryStream s;
         io.SaveToStream(s, 999);
       },
       iorUnknownFormat, kNone},
      {"SaveToStream reader-only type",
       [&](TPixoranIO& io) {
         TMemoryStream s;
         io.SaveToStream(s, ioCUR);
       },
       iorUnknownFormat, kNone},
      {"SaveToSourceText missing folder", [&](TPixoranIO& io) { io.SaveToSourceText(f.dir + "/no/x.txt", ioPNG, 1); },
       iorWriteFailed, kCreateError},
      {"SaveToSourceText unknown text format", [&](TPixoranIO& io) { io.SaveToSourceText(out + ".txt", ioPNG, 9); },
       iorUnsupported, kNone},
      {"SaveToSourceText empty name", [&](TPixoranIO& io) { io.SaveToSourceText("", ioPNG, 0); }, iorNotFound, kNone},
      {"LoadFromURL not a web address", [&](TPixoranIO& io) { io.LoadFromURL("gopher://127.0.0.1/x"); }, iorNotFound,
       kNone},
      {"LoadFromFile damaged with AutoAdjustDPI",
       [&](TPixoranIO& io) {
         io.SetAutoAdjustDPI(true);
         io.LoadFromFile(f.garbage);
       },
       iorCorrupt, kNone},
      {"ImportMetafile damaged header", [&](TPixoranIO& io) { io.ImportMetafile(f.badEmf, -1, -1, true); }, iorCorrupt,
       kNone},
      {"ImportMetafile missing", [&](TPixoranIO& io) { io.ImportMetafile(f.dir + "/none.emf", -1, -1, false); },
       iorNotFound, kNone},
      {"LoadAVIFileFirstFrame damaged", [&](TPixoranIO& io) { io.LoadAVIFileFirstFrame(f.garbage); }, iorCorrupt,
       kNone},
  };
  // Each built-in type's own load entry point, on a missing file.
  for (int32_t i = 0; const TPXFormatCodec* codec = FormatCodecAt(i); ++i) {
    if (!codec->Read || !(codec->Flags & cfLoadFile) || codec->WholeFile != wfNone) continue;
    const int32_t type = codec->FileType;
    rows.push_back({codec->FullName ? codec->FullName : "type",
                    [&f, type](TPixoranIO& io) { io.LoadFromFileFormat(f.missing, type); }, iorNotFound, kOpenError});
  }
  for (const TRow& row : rows) ExpectFailureKeepsThePicture(row);
  EXPECT_FALSE(std::filesystem::exists(out + ".xyz"));
}

// Damaged files: each written by another program (netpbm, OpenJPEG) or
// coded here, then cut inside its header (after 8 bytes; 5 of a PNM's and
// 3 of a WBMP's, whose headers are shorter); and a whole PNG of netpbm's
// whose header says the image is 0 pixels wide.
struct TDamagedFiles {
  std::string dir = MakeTempDir("iodamaged");
  std::vector<std::pair<int32_t, std::string>> cut;  // type, file
  std::string avi, aviBadFrame, emf;
  std::string zeroWidthPng;
  std::string Cut(const std::string& ext) const { return dir + "/cut." + ext; }
  TDamagedFiles() {
    const std::string ppm = dir + "/seven.ppm", pbm = dir + "/seven.pbm";
    std::string text = "P6\n7 6\n255\n";
    Bytes bytes(text.begin(), text.end());
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 7; ++x) bytes.insert(bytes.end(), {uint8_t(30 * x), uint8_t(40 * y), 99});
    WriteFileBytes(ppm, bytes);
    text = "P4\n7 6\n";
    Bytes bits(text.begin(), text.end());
    for (int y = 0; y < 6; ++y) bits.push_back(static_cast<uint8_t>(0xAA >> (y & 1)));
    WriteFileBytes(pbm, bits);
    const struct {
      int32_t type;
      const char* ext;
      std::string command;
      size_t keep = 8;
    } writers[] = {
        {ioPNG, "png", "pnmtopng " + ppm},
        {ioGIF, "gif", "ppmtogif " + ppm},
        {ioTIFF, "tif", "pamtotiff " + ppm},
        {ioBMP, "bmp", "ppmtobmp " + ppm},
        {ioPCX, "pcx", "ppmtopcx " + ppm},
        {ioICO, "ico", "ppmtowinicon " + ppm},
        {ioTGA, "tga", "pamtotga " + ppm},
        {ioJPEG, "jpg", "pnmtojpeg " + ppm},
        {ioWBMP, "wbmp", "pbmtowbmp " + pbm, 3},
        {ioPXM, "ppm", "cat " + ppm, 5},
        {ioJP2, "jp2", "opj_compress -n 1 -i " + ppm + " -o " + dir + "/whole.jp2 && cat " + dir + "/whole.jp2"},
        {ioJ2K, "j2k", "opj_compress -n 1 -i " + ppm + " -o " + dir + "/whole.j2k && cat " + dir + "/whole.j2k"},
    };
    for (const auto& w : writers) {
      const std::string whole = dir + "/whole." + w.ext;
      if (!RunTool(w.command + " > " + whole + ".out") || !RunTool("mv " + whole + ".out " + whole)) continue;
      const Bytes b = ReadFileBytes(whole);
      if (b.size() <= w.keep) continue;
      WriteFileBytes(Cut(w.ext), Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(w.keep)));
      cut.emplace_back(w.type, Cut(w.ext));
      if (w.type == ioPNG) {
        Bytes zero = b;
        std::fill(zero.begin() + 16, zero.begin() + 20, 0);  // IHDR width
        zeroWidthPng = dir + "/zerowidth.png";
        WriteFileBytes(zeroWidthPng, zero);
      }
      if (w.type == ioPCX) {
        // A DCX of this page, cut the same way: its magic and the offset of
        // the page (after the list's end mark, at 12).
        WriteFileBytes(Cut("dcx"), Bytes{0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0});
        cut.emplace_back(ioDCX, Cut("dcx"));
      }
    }
    const std::string movie = MakeAVI(2, 2, 24, 0, "", {{std::string(16, '\x40'), true}});
    WriteFileBytes(Cut("avi"), Bytes(movie.begin(), movie.begin() + 8));
    cut.emplace_back(ioAVI, Cut("avi"));
    avi = Cut("avi");
    // A movie whose only frame holds 4 of the 16 bytes a 2 x 2 frame needs.
    const std::string shortFrame = MakeAVI(2, 2, 24, 0, "", {{std::string(4, '\x40'), true}});
    aviBadFrame = dir + "/shortframe.avi";
    WriteFileBytes(aviBadFrame, Bytes(shortFrame.begin(), shortFrame.end()));
    // An EMF header record claiming 4 bytes, less than its own fixed part.
    Bytes e(120, 0);
    e[0] = 1, e[4] = 4;
    e[40] = 0x20, e[41] = 0x45, e[42] = 0x4D, e[43] = 0x46;
    e[33] = e[37] = 10;
    emf = dir + "/damaged.emf";
    WriteFileBytes(emf, e);
  }
};

const TDamagedFiles& Damaged() {
  static const TDamagedFiles files;
  return files;
}

// Every load entry point of the I/O component on a damaged file: a failure
// with its reason, seen from OnFinishWork, nothing raised, and the picture
// before the load kept pixel for pixel.
TEST(IOResult, EveryLoadEntryPointOnADamagedFileKeepsThePicture) {
  const TDamagedFiles& d = Damaged();
  ASSERT_EQ(d.cut.size(), 14u) << "netpbm and OpenJPEG's opj_compress write the damaged files";
  const std::string png = d.zeroWidthPng;
  std::vector<TRow> rows = {
      {"LoadFromFile", [&](TPixoranIO& io) { io.LoadFromFile(png); }, iorCorrupt, kNone},
      {"LoadFromFileFormat", [&](TPixoranIO& io) { io.LoadFromFileFormat(png, ioPNG); }, iorCorrupt, kNone},
      {"LoadFromStream",
       [&](TPixoranIO& io) {
         TMemoryStream s;
         s.LoadFromFile(png);
         io.LoadFromStream(s);
       },
       iorCorrupt, kNone},
      {"LoadFromStreamFormat",
       [&](TPixoranIO& io) {
         TMemoryStream s;
         s.LoadFromFile(png);
         io.LoadFromStreamFormat(s, ioPNG);
       },
       iorCorrupt, kNone},
      {"LoadFromBuffer",
       [&](TPixoranIO& io) {
         const Bytes b = ReadFileBytes(png);
         io.LoadFromBuffer(b.data(), static_cast<int64_t>(b.size()), ioPNG);
       },
       iorCorrupt, kNone},
      {"LoadFromFile with AutoAdjustDPI",
       [&](TPixoranIO& io) {
         io.SetAutoAdjustDPI(true);
         io.LoadFromFile(png);
       },
       iorCorrupt, kNone},
      {"LoadFromFile metafile", [&](TPixoranIO& io) { io.LoadFromFile(d.emf); }, iorCorrupt, kNone},
      {"ImportMetafile", [&](TPixoranIO& io) { io.ImportMetafile(d.emf, -1, -1, true); }, iorCorrupt, kNone},
      {"LoadFromFile movie", [&](TPixoranIO& io) { io.LoadFromFile(d.avi); }, iorCorrupt, kNone},
      {"LoadAVIFileFirstFrame", [&](TPixoranIO& io) { io.LoadAVIFileFirstFrame(d.avi); }, iorCorrupt, kNone},
      {"LoadAVIFileFirstFrame undecodable frame", [&](TPixoranIO& io) { io.LoadAVIFileFirstFrame(d.aviBadFrame); },
       iorCorrupt, kNone},
      {"LoadFromAVI undecodable frame",
       [&](TPixoranIO& io) {
         ASSERT_EQ(io.OpenAVIFile(d.aviBadFrame), 1);
         io.LoadFromAVI(0);
       },
       iorCorrupt, kNone},
  };
  // Each format's own loads, by type and by extension (where this build reads it).
  for (const auto& [type, path] : d.cut) {
    if (!FormatBuilt(type)) continue;
    const std::string name = path.substr(path.rfind('.'));
    rows.push_back({"LoadFromFile " + name, [p = path](TPixoranIO& io) { io.LoadFromFile(p); }, iorCorrupt, kNone});
    const TPXFormatCodec* codec = FindFormatCodec(type);
    if (codec && codec->Read && (codec->Flags & cfLoadFile) && codec->WholeFile == wfNone)
      rows.push_back({"LoadFromFileFormat " + name,
                      [p = path, t = type](TPixoranIO& io) { io.LoadFromFileFormat(p, t); }, iorCorrupt, kNone});
  }
  // A frame of an open movie ends with no finishing event of its own.
  for (const TRow& row : rows) ExpectFailureKeepsThePicture(row, row.name != "LoadFromAVI undecodable frame");
}

// A view under the multi-image component that keeps the content of every
// image stored in it.
using TContentView = TRecordingView<std::vector<uint8_t>, BitmapContent>;

// Every load of the multi-image component on a damaged file, with and
// without AutoAdjustDPI: a failure with its reason, one finishing event,
// nothing raised, and the caller's image in the view kept as it was.
TEST(IOResult, EveryMultiImageLoadOnADamagedFileKeepsTheImages) {
  const TDamagedFiles& d = Damaged();
  auto cut = [&](int32_t type) {
    for (const auto& [t, path] : d.cut)
      if (t == type) return path;
    ADD_FAILURE() << "no damaged file of type " << type;
    return std::string();
  };
  struct TMioRow {
    std::string name;
    std::function<void(TPixoranMIO&)> call;
  };
  auto stream = [](const std::string& path, void (TPixoranMIO::*load)(TStream&)) {
    return [path, load](TPixoranMIO& mio) {
      TMemoryStream s;
      s.LoadFromFile(path);
      (mio.*load)(s);
    };
  };
  using TFileLoad = void (TPixoranMIO::*)(const std::string&);
  auto file = [](const std::string& path, TFileLoad load) {
    return [path, load](TPixoranMIO& mio) { (mio.*load)(path); };
  };
  std::vector<TMioRow> rows = {
      {"LoadFromFile .gif", file(cut(ioGIF), &TPixoranMIO::LoadFromFile)},
      {"LoadFromFile .tif", file(cut(ioTIFF), &TPixoranMIO::LoadFromFile)},
      {"LoadFromFile .ico", file(cut(ioICO), &TPixoranMIO::LoadFromFile)},
      {"LoadFromFile .dcx", file(cut(ioDCX), &TPixoranMIO::LoadFromFile)},
      {"LoadFromFile .avi", file(cut(ioAVI), &TPixoranMIO::LoadFromFile)},
      {"LoadFromFile .png", file(d.zeroWidthPng, &TPixoranMIO::LoadFromFile)},
      {"LoadFromFile .bmp", file(cut(ioBMP), &TPixoranMIO::LoadFromFile)},
      {"LoadGIFFrames", file(cut(ioGIF), static_cast<TFileLoad>(&TPixoranMIO::LoadGIFFrames))},
      {"LoadTIFFPages", file(cut(ioTIFF), static_cast<TFileLoad>(&TPixoranMIO::LoadTIFFPages))},
      {"LoadICOImages", file(cut(ioICO), static_cast<TFileLoad>(&TPixoranMIO::LoadICOImages))},
      {"LoadDCXPages", file(cut(ioDCX), static_cast<TFileLoad>(&TPixoranMIO::LoadDCXPages))},
      {"LoadAVIFrames", file(cut(ioAVI), &TPixoranMIO::LoadAVIFrames)},
      {"LoadAVIFrames undecodable frame", file(d.aviBadFrame, &TPixoranMIO::LoadAVIFrames)},
      {"LoadGIFFrames stream", stream(cut(ioGIF), &TPixoranMIO::LoadGIFFrames)},
      {"LoadTIFFPages stream", stream(cut(ioTIFF), &TPixoranMIO::LoadTIFFPages)},
      {"LoadICOImages stream", stream(cut(ioICO), &TPixoranMIO::LoadICOImages)},
      {"LoadDCXPages stream", stream(cut(ioDCX), &TPixoranMIO::LoadDCXPages)},
  };
  TPXBitmap picture;
  FillPicture(picture, 5, 4);
  const std::vector<uint8_t> before = BitmapContent(picture);
  for (const bool adjust : {false, true})
    for (const TMioRow& row : rows) {
      SCOPED_TRACE(row.name + (adjust ? " with AutoAdjustDPI" : ""));
      TPixoranMIO mio;
      auto v = std::make_unique<TContentView>();
      TContentView* view = v.get();
      view->Items.push_back(before);
      mio.SetAttachedMView(std::move(v));
      mio.SetAutoAdjustDPI(adjust);
      int finished = 0;
      TPXIOResult seenAtFinish = iorOk;
      mio.OnFinishWork = [&](TObject*) {
        ++finished;
        seenAtFinish = mio.LastResult();
      };
      EXPECT_NO_THROW(row.call(mio));
      EXPECT_TRUE(mio.Aborting());
      EXPECT_EQ(mio.LastResult(), iorCorrupt) << mio.LastResultText();
      EXPECT_FALSE(mio.LastResultText().empty());
      EXPECT_EQ(seenAtFinish, iorCorrupt);
      EXPECT_EQ(finished, 1);
      ASSERT_EQ(view->Items.size(), 1u);
      EXPECT_EQ(view->Items[0], before);
    }
}

TEST(IOResult, SuccessResetsAndACancelIsNotAFailure) {
  const TFiles& f = Files();
  TPixoranIO io;
  io.LoadFromFile(f.unknownExt);
  ASSERT_EQ(io.LastResult(), iorUnknownFormat);
  io.LoadFromFile(f.png);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.LastResult(), iorOk);
  EXPECT_TRUE(io.LastResultText().empty());

  // The caller cancels from the progress event: cancelled, not corrupt.
  FillPicture(*io.PXBitmap(), 7, 3);
  io.OnProgress = [&](TObject*, int percent) {
    if (percent < 100) io.SetAborting(true);
  };
  io.LoadFromFile(f.png);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.LastResult(), iorCancelled) << io.LastResultText();
}

// An application's filter reports through the same record.
void FailingRead(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRec& progress, bool) {
  progress.AbortWith(iorUnsupported, "XYZ: version 9 is not read");
}
void SilentRead(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRec& progress, bool) { progress.Abort(); }
void ThrowingRead(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRec&, bool) { throw std::bad_alloc(); }

TEST(IOResult, RegisteredFiltersTellWhyThroughTheProgressRecord) {
  const TFiles& f = Files();
  struct {
    TPXReadFunction read;
    const char* ext;
    TPXIOResult want;
    const char* text;
  } rows[] = {
      {FailingRead, "XYA", iorUnsupported, "XYZ: version 9"},
      {SilentRead, "XYB", iorFailed, ""},
      {ThrowingRead, "XYC", iorNoMemory, ""},
  };
  int32_t type = 900;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ext);
    TPXFileFormatInfo info;
    info.FileType = ++type;
    info.FullName = "Test format";
    info.Extensions = row.ext;
    info.ReadFunction = row.read;
    RegisterFileFormat(info);
    const std::string path = f.dir + "/app." + LowerCaseASCII(row.ext);
    WriteFileBytes(path, Bytes(20, 1));
    TPixoranIO io;
    io.LoadFromFile(path);  // by file name a registered reader never raises
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.LastResult(), row.want) << io.LastResultText();
    EXPECT_NE(io.LastResultText().find(row.text), std::string::npos) << io.LastResultText();
    // By stream, its exception passes to the caller, its reason recorded first.
    TMemoryStream s;
    s.LoadFromFile(path);
    bool raised = false;
    try {
      io.LoadFromStreamFormat(s, type);
    } catch (const std::bad_alloc&) {
      raised = true;
    }
    EXPECT_EQ(raised, row.read == ThrowingRead);
    EXPECT_EQ(io.LastResult(), row.want) << io.LastResultText();
  }
  RegisterBuiltinFileFormats();
}

}  // namespace
}  // namespace pixoran
