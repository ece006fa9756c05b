// Format registry, content detection, descriptions and the extension routes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/formats/formats.h"
#include "io/iohooks.h"
#include "io/pixoranio_codecs.h"
#include "external_tools.h"
#include "formats_built.h"
#include "io/pixoranio.h"
#include "io/pxformats.h"
#include "platform/streams.h"
#include "testsupport.h"

namespace pixoran {
namespace {

// Every test starts and ends with the built-in registry only.
class Formats : public ::testing::Test {
 protected:
  // The registry is rebuilt before each test, and the count of 18 checked below holds after every
  // SetUp, so this call leaves exactly the built-in records rather than adding to whatever an
  // earlier test registered.
  void SetUp() override { RegisterBuiltinFileFormats(); }
  void TearDown() override {
    // The hooks go back to a default-constructed set first, which undoes the GIF test's cleared
    // LZW hooks, and then the registry is rebuilt, which drops records a test added and brings
    // back everything UnregisterFileFormats removed.
    PXIOHooks() = TPXIOHooks{};
    RegisterBuiltinFileFormats();
  }
};

// Makes a buffer of exactly `total` bytes filled with 0x55, with `head` copied over its start and
// cut short if it is longer than `total`. For example, Bytes("BM", 15) gives 'B', 'M' and then
// thirteen 0x55 bytes.
std::vector<uint8_t> Bytes(const std::string& head, size_t total) {
  std::vector<uint8_t> v(total, 0x55);
  std::copy_n(head.begin(), std::min(head.size(), total), v.begin());
  return v;
}

// Runs detection on a memory stream rewound to 0 and also checks that detection leaves the
// position where it found it. With empty data nothing is written, so detection sees a stream of
// zero size.
int32_t Detect(const std::vector<uint8_t>& data) {
  TMemoryStream ms;
  if (!data.empty()) ms.Write(data.data(), static_cast<int64_t>(data.size()));
  ms.SetPosition(0);
  const int32_t t = FindStreamFormat(ms);
  EXPECT_EQ(ms.Position(), 0);
  return t;
}

// Writes the whole buffer to a new file, for the tests that detect by file name.
void WriteFile(const std::string& name, const std::vector<uint8_t>& data) {
  TFileStream fs(name, fmCreate);
  fs.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

// ---------------------------------------------------------------- registry contents

TEST_F(Formats, BuiltinRecordsInRegistryOrder) {
  // These are the built-in FileType values in registry order. 16 sits between 12 and 13, so the
  // registry order is not numeric order.
  const int32_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 13, 14, 17, 18, 19};
  ASSERT_EQ(FileFormatCount(), 18);
  for (int32_t i = 0; i < 18; ++i) EXPECT_EQ(FileFormatAt(i)->FileType, types[i]) << i;
  // Both an index one past the end and a negative index give nullptr rather than a record.
  EXPECT_EQ(FileFormatAt(18), nullptr);
  EXPECT_EQ(FileFormatAt(-1), nullptr);
  // AVI still has an extension route (see ExtensionRoutes), but it has no registry record.
  EXPECT_EQ(FindFileFormatInfo(ioAVI), nullptr);  // AVI is never registered

  // These DialogPage values appear again in ModulesAssembleTheTables, which checks them against
  // the codec table and SavePageFlagOfFileType.
  const TPXFileFormatInfo* tga = FindFileFormatInfo(ioTGA);
  ASSERT_NE(tga, nullptr);
  EXPECT_EQ(tga->FullName, "Targa Bitmap");
  EXPECT_EQ(tga->Extensions, "TGA;TARGA;VDA;ICB;VST;PIX");
  EXPECT_EQ(tga->DialogPage, 256);
  EXPECT_EQ(FindFileFormatInfo(ioPXM)->FullName, "Portable Pixmap, GrayMap, BitMap");
  EXPECT_EQ(FindFileFormatInfo(ioJ2K)->DialogPage, 512);
  EXPECT_EQ(FindFileFormatInfo(ioICO)->DialogPage, 0);
}

TEST_F(Formats, ExtensionItemsAndCounts) {
  // Extensions are items in a semicolon-separated list. TIFF has five items (indexes 0 to 4), so
  // index 5 and index -1 both give "".
  EXPECT_EQ(FileFormatExtension(ioTIFF, 0), "TIF");
  EXPECT_EQ(FileFormatExtension(ioTIFF, 4), "G3F");
  EXPECT_EQ(FileFormatExtension(ioTIFF, 5), "");
  EXPECT_EQ(FileFormatExtension(ioTIFF, -1), "");
  // "TGA;TARGA;VDA;ICB;VST;PIX" counts 6 items. A type with no record, whether AVI or the made-up
  // 4711, counts 0.
  EXPECT_EQ(FileFormatExtensionCount(ioTGA), 6);
  EXPECT_EQ(FileFormatExtensionCount(ioGIF), 1);
  EXPECT_EQ(FileFormatExtensionCount(ioAVI), 0);
  EXPECT_EQ(FileFormatExtensionCount(4711), 0);
}

TEST_F(Formats, LookupByExtensionIgnoresCase) {
  // Extensions are matched against whole list items without regard to case. So "Tiff" finds TIFF,
  // while "TI", which is only a prefix of an item, finds nothing.
  ASSERT_NE(FindFileFormatInfoByExtension("Tiff"), nullptr);
  EXPECT_EQ(FindFileFormatInfoByExtension("Tiff")->FileType, ioTIFF);
  EXPECT_EQ(FindFileFormatInfoByExtension("pix")->FileType, ioTGA);
  EXPECT_EQ(FindFileFormatInfoByExtension("j2c")->FileType, ioJ2K);
  EXPECT_EQ(FindFileFormatInfoByExtension("avi"), nullptr);
  EXPECT_EQ(FindFileFormatInfoByExtension("win"), nullptr);  // only the I/O component routes .win
  EXPECT_EQ(FindFileFormatInfoByExtension(""), nullptr);
  EXPECT_EQ(FindFileFormatInfoByExtension("TI"), nullptr);  // whole items only
}

TEST_F(Formats, ReadableAndWritableMarks) {
  // What a format can never do stays unmarked whatever filters exist.
  EXPECT_EQ(FindFileFormatInfo(ioCUR)->WriteFunction, nullptr);
  EXPECT_EQ(FindFileFormatInfo(ioWMF)->WriteFunction, nullptr);
  EXPECT_EQ(FindFileFormatInfo(ioEMF)->WriteFunction, nullptr);
  // The metafiles can be read but never written. The readable checks also cover an upper-case
  // extension and a path with folders.
  EXPECT_TRUE(IsReadableFileName("/frames/0/border.wmf"));
  EXPECT_TRUE(IsReadableFileName("c1.EMF"));
  EXPECT_EQ(FindFileFormatInfo(ioPS)->ReadFunction, nullptr);
  EXPECT_EQ(FindFileFormatInfo(ioPDF)->ReadFunction, nullptr);
  // PostScript has no read function, so an .EPS name is not readable.
  EXPECT_FALSE(IsReadableFileName("/some/where/picture.EPS"));
  // BMP has its filter.
  EXPECT_TRUE(IsBuiltinReadPlaceholder(FindFileFormatInfo(ioBMP)->ReadFunction));
  EXPECT_TRUE(IsBuiltinWritePlaceholder(FindFileFormatInfo(ioBMP)->WriteFunction));
  EXPECT_TRUE(IsReadableFileName("a.bmp"));
  EXPECT_TRUE(IsReadableFileName("b.DiB"));
  // A dot in a folder name plays no part, because only the last path component supplies the
  // extension.
  EXPECT_TRUE(IsReadableFileName("/x.y/c.rle"));
  // A folder whose name ends in .bmp does not lend its extension to a file inside it that has
  // none.
  EXPECT_FALSE(IsReadableFileName("/pictures.bmp/noextension"));
  EXPECT_FALSE(IsReadableFileName("noextension"));
  EXPECT_FALSE(IsReadableFileName("movie.avi"));
  // A built-in format is offered exactly when its filter is in the library.
  for (int32_t i = 0; i < FileFormatCount(); ++i) {
    // For each record, a read or write mark requires that the codec table actually holds a filter
    // for that direction.
    const TPXFileFormatInfo* info = FileFormatAt(i);
    const TPXFormatCodec* codec = FindFormatCodec(info->FileType);
    ASSERT_NE(codec, nullptr);
    // Metafiles are imported from their files, without a stream filter.
    const bool imported = info->FileType == ioWMF || info->FileType == ioEMF;
    if (info->ReadFunction && !imported) {
      EXPECT_NE(codec->Read, nullptr) << info->FullName;
    }
    if (info->WriteFunction) {
      EXPECT_NE(codec->Write, nullptr) << info->FullName;
    }
  }
  // Cursor readability is not fixed here. The file name is readable exactly when the CUR record
  // carries a read function.
  EXPECT_EQ(IsReadableFileName("x.cur"), FindFileFormatInfo(ioCUR)->ReadFunction != nullptr);
}

TEST_F(Formats, GIFMarksFollowTheLZWHooks) {
  PXIOHooks().GIFLZWDecompressHook = nullptr;
  PXIOHooks().GIFLZWCompressHook = nullptr;
  // The GIF marks are recomputed from the LZW hooks. With both hooks cleared, GIF can be neither
  // read nor written.
  UpdateGIFFormatAvailability();
  EXPECT_EQ(FindFileFormatInfo(ioGIF)->ReadFunction, nullptr);
  EXPECT_EQ(FindFileFormatInfo(ioGIF)->WriteFunction, nullptr);

  // A no-op decompressor hook is enough to set the read mark, but only when a GIF read filter is
  // built into the library.
  PXIOHooks().GIFLZWDecompressHook = [](TStream&, int32_t, int32_t, uint8_t*, bool) {};
  UpdateGIFFormatAvailability();
  const bool filter = FindFormatCodec(ioGIF)->Read != nullptr;
  EXPECT_EQ(FindFileFormatInfo(ioGIF)->ReadFunction != nullptr, filter);
  EXPECT_EQ(FindFileFormatInfo(ioGIF)->WriteFunction, nullptr);  // no compressor hook
}

TEST_F(Formats, RegistrationKeepsACopyAndAppends) {
  TPXFileFormatInfo info;
  info.FileType = 1001;
  info.FullName = std::string(100, 'N');
  info.Extensions = "ABC;BMP";
  // A new record is appended after the 18 built-ins. Changing `info` afterwards and registering it
  // again makes a second record at index 19, and the first stored record keeps its own copy.
  const int32_t index = RegisterFileFormat(info);
  EXPECT_EQ(index, 18);
  info.FullName = "changed";
  info.FileType = 1002;
  EXPECT_EQ(RegisterFileFormat(info), 19);

  const TPXFileFormatInfo* stored = FindFileFormatInfo(1001);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->FullName, std::string(80, 'N'));  // cut to the record's width
  // The registered "ABC" item is found case-insensitively. Its "BMP" item does not take over BMP,
  // as the next check shows.
  EXPECT_EQ(FindFileFormatInfoByExtension("abc")->FileType, 1001);
  // The built-in record that lists BMP first is the one found.
  EXPECT_EQ(FindFileFormatInfoByExtension("bmp")->FileType, ioBMP);

  // Unregistering empties the registry, built-ins included, so even a.bmp stops being readable
  // until TearDown rebuilds it.
  UnregisterFileFormats();
  EXPECT_EQ(FileFormatCount(), 0);
  EXPECT_EQ(FindFileFormatInfo(ioBMP), nullptr);
  EXPECT_FALSE(IsReadableFileName("a.bmp"));
}

TEST_F(Formats, NamesCutAtCharacterBoundary) {
  TPXFileFormatInfo info;
  info.FileType = 1003;
  // Cutting this name at 80 bytes would split the final two-byte character. The stored name
  // therefore stops at 79 bytes.
  info.FullName = std::string(79, 'a') + "\xC3\xA9";  // 81 bytes, the last character two of them
  RegisterFileFormat(info);
  EXPECT_EQ(FindFileFormatInfo(1003)->FullName, std::string(79, 'a'));
}

// ---------------------------------------------------------------- descriptions

TEST_F(Formats, Descriptions) {
  // A description is the full name and the first extension in parentheses, sometimes followed by a
  // word chosen from the format's parameter. Values such as JPEGColorSpace 0, TIFFCompression 9
  // and 200, and PCXCompression 1 add no word.
  TIOParamsVals p;
  p.FileType = ioJPEG;
  p.JPEGColorSpace = 2;
  EXPECT_EQ(FileFormatDescription(p), "JPEG Bitmap (JPG) YCbCr");
  p.JPEGColorSpace = 0;
  EXPECT_EQ(FileFormatDescription(p), "JPEG Bitmap (JPG)");
  p.FileType = ioTIFF;
  p.TIFFCompression = 5;
  EXPECT_EQ(FileFormatDescription(p), "TIFF Bitmap (TIF) LZW");
  p.TIFFCompression = 9;
  EXPECT_EQ(FileFormatDescription(p), "TIFF Bitmap (TIF)");
  p.TIFFCompression = 200;
  EXPECT_EQ(FileFormatDescription(p), "TIFF Bitmap (TIF)");
  p.FileType = ioBMP;
  p.BMPHeaderKind = 2;
  EXPECT_EQ(FileFormatDescription(p), "Windows Bitmap (BMP) OS/2 v.1");
  p.FileType = ioTGA;
  p.TGACompressed = 0;
  EXPECT_EQ(FileFormatDescription(p), "Targa Bitmap (TGA) Uncompressed");
  p.FileType = ioPCX;
  p.PCXCompression = 1;
  EXPECT_EQ(FileFormatDescription(p), "PaintBrush (PCX)");
  p.FileType = ioJ2K;
  p.J2000ColorSpace = 0;
  EXPECT_EQ(FileFormatDescription(p), "JPEG2000 Code Stream (J2K) Gray level");
  p.FileType = ioGIF;
  p.GIFInterlaced = 1;
  EXPECT_EQ(FileFormatDescription(p), "CompuServe Bitmap (GIF) Interlaced");
  p.FileType = ioAVI;  // not registered, nothing to add
  EXPECT_EQ(FileFormatDescription(p), "");
  p.FileType = ioUnknown;
  EXPECT_EQ(FileFormatDescription(p), "");
}

// ---------------------------------------------------------------- content detection

TEST_F(Formats, SignaturesAndTheirMinimumSizes) {
  struct Case {
    std::string head;
    size_t size;
    int32_t expected;
  };
  // Each size is the total length of the stream. It must exceed the step's MoreThan, traced from
  // DetectionStepsInTheirOrder: JFIF needs more than 12 bytes (13 passes, 12 fails), "PCX\0" needs
  // more than 4 (5 passes, 4 fails), BM needs more than 14 (15 passes, 10 fails), and 0x0A 0x05
  // needs more than 128 (129 passes, 100 fails).
  const Case cases[] = {
      {std::string("JFIF\0", 5), 13, ioJPEG},
      {std::string("JFIF\0", 5), 12, ioUnknown},
      {"GIF89a", 14, ioGIF},
      {"GIF89a", 13, ioUnknown},
      {std::string("PCX2\0", 5), 13, ioPCX},
      {std::string("PCX\0", 4), 5, ioPCX},
      {std::string("PCX\0", 4), 4, ioUnknown},
      {"BM", 15, ioBMP},
      {"BM", 10, ioUnknown},
      {"\x0A\x05", 129, ioPCX},
      {"\x0A\x05", 100, ioUnknown},
      {"\x0A\x06", 129, ioUnknown},
      {std::string("TIFF\0", 5), 13, ioTIFF},
      {"II*", 9, ioTIFF},
      {"MM", 9, ioTIFF},
      {"II", 8, ioUnknown},
      // "II" wins before any later test, whatever follows.
      {"II\x89PNG", 200, ioTIFF},
      {std::string("RIFF\x10\0\0\0AVI ", 12), 12, ioAVI},
      {std::string("RIFF\x10\0\0\0WAVE", 12), 12, ioUnknown},
      {"nothing known here", 200, ioUnknown},
      {"", 0, ioUnknown},
  };
  // Every case also passes through Detect's own check that the position comes back to 0.
  for (const auto& c : cases) EXPECT_EQ(Detect(Bytes(c.head, c.size)), c.expected) << c.head << " / " << c.size;
}

TEST_F(Formats, DetectionLooksAfterThePosition) {
  // 100 bytes of something else, then a BMP signature.
  std::vector<uint8_t> data(100, 0x0A);
  const auto bmp = Bytes("BM", 20);
  data.insert(data.end(), bmp.begin(), bmp.end());
  TMemoryStream ms;
  ms.Write(data.data(), static_cast<int64_t>(data.size()));
  // From position 100 there are 20 bytes left, which is more than the 14 that BM needs, so the
  // signature at the position is found. The 0x0A bytes before the position are not looked at.
  ms.SetPosition(100);
  EXPECT_EQ(FindStreamFormat(ms), ioBMP);
  EXPECT_EQ(ms.Position(), 100);

  // The whole stream is big enough, what follows the position is not.
  TMemoryStream shortTail;
  std::vector<uint8_t> tail(200, 0);
  std::memcpy(tail.data() + 190, "BM", 2);
  shortTail.Write(tail.data(), 200);
  // The stream holds 200 bytes, but only 10 follow position 190. That is too few for BM, so the
  // result is ioUnknown even though the signature sits at the position.
  shortTail.SetPosition(190);
  EXPECT_EQ(FindStreamFormat(shortTail), ioUnknown);
  EXPECT_EQ(shortTail.Position(), 190);

  // Bytes before the position never take part.
  TMemoryStream before;
  const auto gif = Bytes("GIF89a", 30);
  before.Write(gif.data(), 30);
  // Starting at 3 skips "GIF", and the remaining bytes match no signature.
  before.SetPosition(3);
  EXPECT_EQ(FindStreamFormat(before), ioUnknown);
  EXPECT_EQ(before.Position(), 3);
}

// This probe reads two bytes before it throws, so detection must both catch the throw and seek
// back.
bool ProbeThrows(TStream& s) {
  uint8_t b[2];
  s.Read(b, 2);
  throw std::runtime_error("probe failed");
}
// This probe moves the position to the end and still says no.
bool ProbeWandersAndSaysNo(TStream& s) {
  s.Seek(0, TSeekOrigin::soEnd);
  return false;
}
// This probe reads three bytes, seeks back over them, and claims any stream that starts with
// "GIF".
bool ProbeClaimsGIF(TStream& s) {
  char b[3] = {};
  const bool yes = s.Read(b, 3) == 3 && std::memcmp(b, "GIF", 3) == 0;
  s.Seek(-3, TSeekOrigin::soCurrent);
  return yes;
}

TEST_F(Formats, RegisteredProbesComeFirst) {
  TPXFileFormatInfo info;
  info.FileType = 1010;
  info.Extensions = "XYZ";
  // If detection did not restore the position after this probe, every later test would start at
  // the end of the stream, and the BM check below would fail.
  info.TryFunction = ProbeWandersAndSaysNo;
  RegisterFileFormat(info);
  info.FileType = 1011;
  info.TryFunction = ProbeClaimsGIF;
  RegisterFileFormat(info);

  // A probe that says no and leaves the stream elsewhere does not hide the signatures.
  EXPECT_EQ(Detect(Bytes("BM", 40)), ioBMP);
  // A registered probe beats the built-in signature test.
  EXPECT_EQ(Detect(Bytes("GIF89a", 40)), 1011);
}

TEST_F(Formats, ThrowingProbeEndsDetectionAndRestoresPosition) {
  TPXFileFormatInfo info;
  info.FileType = 1012;
  info.TryFunction = ProbeThrows;
  RegisterFileFormat(info);
  TMemoryStream ms;
  const auto bmp = Bytes("BM", 40);
  ms.Write(bmp.data(), 40);
  ms.SetPosition(5);
  // The exception does not escape detection. The result is ioUnknown, and the position returns to
  // 5 even though the probe had moved it.
  EXPECT_NO_THROW(EXPECT_EQ(FindStreamFormat(ms), ioUnknown));
  EXPECT_EQ(ms.Position(), 5);
}

// A stream whose every read fails with an exception.
class TBrokenStream : public TMemoryStream {
 public:
  // Writing still works, because only Read is replaced. That lets the test fill the stream and
  // then have every read fail.
  int64_t Read(void*, int64_t) override { throw EReadError("device gone"); }
};

TEST_F(Formats, ReadErrorsNeverEscapeDetection) {
  TBrokenStream s;
  const auto bmp = Bytes("BM", 40);
  s.Write(bmp.data(), 40);
  s.SetPosition(2);
  // Both detection and IsAVIStream turn the read error into "not found", and the position stays at
  // 2.
  EXPECT_NO_THROW(EXPECT_EQ(FindStreamFormat(s), ioUnknown));
  EXPECT_EQ(s.Position(), 2);
  EXPECT_FALSE(IsAVIStream(s));
}

bool ProbeClaimsIcon(TStream& s) {
  char b[4] = {};
  const bool yes = s.Read(b, 4) == 4 && std::memcmp(b, "ICON", 4) == 0;
  s.Seek(-4, TSeekOrigin::soCurrent);
  return yes;
}

TEST_F(Formats, FindFileFormatVerifiesTheExtension) {
  const std::string dir = testing::MakeTempDir("formats");
  const auto bmp = Bytes("BM", 64);
  WriteFile(dir + "/a.bmp", bmp);
  WriteFile(dir + "/a.jpg", bmp);
  WriteFile(dir + "/a.unknownext", bmp);
  // With the second argument true, content detection must also agree with the extension. So a.jpg
  // holding BMP bytes is ioBMP without the check and ioUnknown with it. An unknown extension fails
  // the check, and a missing file or a folder gives ioUnknown either way.
  EXPECT_EQ(FindFileFormat(dir + "/a.bmp", true), ioBMP);
  EXPECT_EQ(FindFileFormat(dir + "/a.jpg", false), ioBMP);
  EXPECT_EQ(FindFileFormat(dir + "/a.jpg", true), ioUnknown);
  EXPECT_EQ(FindFileFormat(dir + "/a.unknownext", true), ioUnknown);
  EXPECT_EQ(FindFileFormat(dir + "/missing.bmp", false), ioUnknown);
  EXPECT_EQ(FindFileFormat(dir, false), ioUnknown);  // a folder

  // Icon content: believed for either icon extension, for no other.
  TPXFileFormatInfo info;
  // This registers a probe under the icon type. Icon content passes the extension check for .ico
  // and .cur, where .cur gives the cursor type, and fails it for .bmp and .png.
  info.FileType = ioICO;
  info.TryFunction = ProbeClaimsIcon;
  RegisterFileFormat(info);
  const auto icon = Bytes("ICON", 64);
  for (const char* name : {"/i.ico", "/i.cur", "/i.bmp", "/i.png"}) WriteFile(dir + name, icon);
  EXPECT_EQ(FindFileFormat(dir + "/i.ico", true), ioICO);
  EXPECT_EQ(FindFileFormat(dir + "/i.cur", true), ioCUR);
  EXPECT_EQ(FindFileFormat(dir + "/i.bmp", true), ioUnknown);
  EXPECT_EQ(FindFileFormat(dir + "/i.png", true), ioUnknown);
}

// ---------------------------------------------------------------- routes and names

TEST_F(Formats, ExtensionRoutes) {
  struct Case {
    const char* ext;
    int32_t load, save;
  };
  // A 0 means the route has no type for that direction. For example, .ps and .eps can only be
  // saved, while .cur, the metafiles and .avi can only be loaded.
  const Case cases[] = {
      {".jpe", ioJPEG, ioJPEG}, {".jpc", ioJ2K, ioJ2K},    {".g3n", ioTIFF, ioTIFF}, {".win", ioTGA, ioTGA},
      {".rle", ioBMP, ioBMP},   {".cur", ioCUR, 0},        {".wmf", ioWMF, 0},       {".emf", ioEMF, 0},
      {".avi", ioAVI, 0},       {".ps", 0, ioPS},          {".eps", 0, ioPS},        {".pdf", 0, ioPDF},
      {".pbm", ioPXM, ioPXM},   {".wbmp", ioWBMP, ioWBMP}, {".dcx", ioDCX, ioDCX},
  };
  for (const auto& c : cases) {
    const TPXExtensionRoute* r = FindExtensionRoute(c.ext);
    ASSERT_NE(r, nullptr) << c.ext;
    EXPECT_EQ(r->LoadType, c.load) << c.ext;
    EXPECT_EQ(r->SaveType, c.save) << c.ext;
  }
  // ".pix" is an item in the TGA registry record but has no route of its own, so routes and the
  // registry are separate tables.
  EXPECT_EQ(FindExtensionRoute(".pix"), nullptr);  // registry only
  EXPECT_EQ(FindExtensionRoute(".JPG"), nullptr);  // callers lower-case first
  EXPECT_EQ(FindExtensionRoute(""), nullptr);
}

TEST_F(Formats, FileNameParts) {
  // The extension keeps its dot and its case and is taken from the last dot of the file name only.
  // A name ending in a dot gives ".", and a dot in a folder name gives nothing.
  EXPECT_EQ(ExtractFileExt("/a/b/photo.JPG"), ".JPG");
  EXPECT_EQ(ExtractFileExt("archive.tar.gz"), ".gz");
  EXPECT_EQ(ExtractFileExt("/a.b/noext"), "");
  EXPECT_EQ(ExtractFileExt("trailing."), ".");
  EXPECT_EQ(ExtractFileName("/a.b/c.d"), "c.d");
  EXPECT_EQ(ExtractFileName("plain"), "plain");
  EXPECT_EQ(LowerCaseASCII("AbC.JPG"), "abc.jpg");
  EXPECT_EQ(UpperCaseASCII("tif;tiff"), "TIF;TIFF");
}

// The detection order the format modules assemble: format, the size that
// must follow the position, and the signature (its shortest matching head)
// or, without one, the format's probe. The ranks only have to rise in this
// order; how far apart they are is the modules' own affair.
TEST_F(Formats, DetectionStepsInTheirOrder) {
  struct Row {
    int32_t fileType;
    int64_t moreThan;
    const char* head;  // nullptr: the probe
    size_t headLength;
  };
  const Row rows[] = {
      {ioJPEG, 12, "JFIF\0", 5}, {ioGIF, 13, "GIF", 3},          {ioPCX, 12, "PCX2\0", 5},  {ioPCX, 4, "PCX\0", 4},
      {ioBMP, 14, "BM", 2},      {ioPCX, 128, "\x0A\x05", 2},    {ioTIFF, 12, "TIFF\0", 5}, {ioTIFF, 8, "MM", 2},
      {ioPNG, 8, nullptr, 0},    {ioICO, -1, nullptr, 0},        {ioCUR, -1, nullptr, 0},   {ioTGA, -1, nullptr, 0},
      {ioPXM, -1, nullptr, 0},   {ioJPEG, 2, "\xFF\xD8\xFF", 3}, {ioJP2, -1, nullptr, 0},   {ioJ2K, -1, nullptr, 0},
      {ioAVI, -1, nullptr, 0},   {ioDCX, -1, nullptr, 0},        {ioJPEG, -1, nullptr, 0},
  };
  // Each step is checked against its row for position, rank, type, size and signature. Steps
  // without a signature must have a probe in their codec.
  const std::span<const TPXDetectStep> steps = BuiltinDetectSteps();
  ASSERT_EQ(steps.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const TPXDetectStep& step = steps[i];
    SCOPED_TRACE(i);
    // DetectStepAt must return the very element of the built-in span, not a copy.
    EXPECT_EQ(DetectStepAt(static_cast<int32_t>(i)), &step);  // what detection walks
    if (i > 0) {
      // Ranks must rise strictly. Equal ranks would fail this check just as falling ones would.
      EXPECT_LT(steps[i - 1].Rank, step.Rank);
    }
    EXPECT_EQ(step.FileType, row.fileType);
    EXPECT_EQ(step.MoreThan, row.moreThan);
    if (!row.head) {
      EXPECT_EQ(step.Signature, nullptr);
      const TPXFormatCodec* codec = FindFormatCodec(row.fileType);
      ASSERT_NE(codec, nullptr);
      EXPECT_NE(codec->Probe, nullptr);
      continue;
    }
    ASSERT_NE(step.Signature, nullptr);
    // The buffer is 129 zeroed bytes, more than the largest MoreThan in the table (128), with the
    // row's head copied to its start.
    uint8_t head[129] = {};
    std::memcpy(head, row.head, row.headLength);
    EXPECT_TRUE(step.Signature(head));
    // Flipping bit 0x40 of the last head byte must break the match, which shows the signature
    // tests its whole head. For example, "BM" becomes 'B' followed by 0x0D.
    head[row.headLength - 1] ^= 0x40;  // its last byte changed
    EXPECT_FALSE(step.Signature(head));
  }
  EXPECT_EQ(DetectStepAt(static_cast<int32_t>(steps.size())), nullptr);
}

// Every module's records sit once in the registry order, every page once at
// its index, and a record's dialog page is the flag of the page that edits it.
TEST_F(Formats, ModulesAssembleTheTables) {
  size_t records = 0, pages = 0, steps = 0;
  for (const TPXFormatModule* m : BuiltinFormatModules()) {
    // Each module's codec must appear exactly once among all built-in codecs, compared by
    // FileType.
    for (const TPXFormatCodec& own : m->Codecs) {
      SCOPED_TRACE(own.FileType);
      const std::span<const TPXFormatCodec> all = BuiltinFormatCodecs();
      EXPECT_EQ(
          std::count_if(all.begin(), all.end(), [&](const TPXFormatCodec& c) { return c.FileType == own.FileType; }),
          1);
    }
    records += m->Codecs.size();
    pages += m->Pages.size();
    steps += m->Steps.size();
  }
  // The module tables added together must equal the assembled tables: codecs, detection steps, and
  // one page for each of the ppgCount save pages.
  EXPECT_EQ(records, BuiltinFormatCodecs().size());
  EXPECT_EQ(steps, BuiltinDetectSteps().size());
  EXPECT_EQ(pages, static_cast<size_t>(ppgCount));
  // Every save page sits at the index equal to its own Page value.
  for (int32_t i = 0; i < ppgCount; ++i) EXPECT_EQ(SavePages()[static_cast<size_t>(i)].Page, i);

  const std::pair<int32_t, uint16_t> dialogPages[] = {
      {ioTIFF, 8}, {ioGIF, 16},  {ioJPEG, 4},  {ioPCX, 64}, {ioBMP, 32},  {ioICO, 0},
      {ioCUR, 0},  {ioPNG, 128}, {ioWMF, 0},   {ioEMF, 0},  {ioTGA, 256}, {ioPXM, 0},
      {ioWBMP, 0}, {ioJP2, 512}, {ioJ2K, 512}, {ioPS, 0},   {ioPDF, 0},   {ioDCX, 0},
  };
  // For every type, three places must agree: the registry record, the codec, and the save page
  // flag.
  for (const auto& [type, page] : dialogPages) {
    SCOPED_TRACE(type);
    ASSERT_NE(FindFileFormatInfo(type), nullptr);
    EXPECT_EQ(FindFileFormatInfo(type)->DialogPage, page);
    EXPECT_EQ(FindFormatCodec(type)->DialogPage, page);
    EXPECT_EQ(SavePageFlagOfFileType(type), page);
  }
}

// ---------------------------------------------------------------- other programs' files

// One file of each kind written by netpbm, libtiff's tools and OpenJPEG's
// tools, named with no extension and with another format's: detection
// finds its format, and both loads (by the detected type from the file, by
// content from a stream) give the picture the tools were handed.
TEST_F(Formats, OtherProgramsFilesFoundByContentWithoutTheirExtension) {
  // The test is skipped if any one of the three tool families is missing.
  for (const char* tool : {"pnmtopng", "tiffcp", "opj_compress"})
    if (!testing::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  const std::string d = testing::MakeTempDir("detect-tools");
  // Four flat colours in blocks of 8: a palette holds them, JPEG keeps them.
  constexpr int kW = 24, kH = 16;
  testing::TPnm ref{kW, kH, 3, 255, {}};
  const uint8_t colours[4][3] = {{200, 30, 40}, {20, 180, 60}, {30, 50, 220}, {240, 240, 240}};
  // Colour index (x/8 + y/8) % 4 lays out 8-pixel blocks. For example, pixel (9, 10) gives 1 + 1 =
  // 2, the blue colour.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) ref.Samples.push_back(colours[(x / 8 + y / 8) % 4][c]);
  ASSERT_TRUE(testing::WritePnm(d + "/ref.ppm", ref));
  testing::TPnm grey = ref;
  grey.Channels = 1, grey.Samples.clear();
  // The grey reference thresholds each pixel's first sample. The first colour, at 200, becomes
  // 255, and the second, at 20, becomes 0.
  for (size_t i = 0; i < ref.Samples.size(); i += 3) grey.Samples.push_back(ref.Samples[i] < 128 ? 0 : 255);
  ASSERT_TRUE(testing::WritePnm(d + "/ref.pgm", grey));
  // The .pbm, the palette TIFF and the true-colour TIFF are the inputs of the later commands. The
  // JPEG-compressed TIFF needs the true-colour one.
  ASSERT_TRUE(testing::RunTool("cd " + d +
                               " && pgmtopbm -threshold ref.pgm > ref.pbm && pnmtotiff ref.ppm > ref.tif"
                               " && pnmtotiff -truecolor ref.ppm > rgb.tif"));

  struct Case {
    const char* command;  // writes out in the folder
    int32_t type;
    bool blackAndWhite;
    double tolerance;  // mean difference per channel; lossless files must match exactly
  } cases[] = {
      {"ppmtobmp ref.ppm > out", ioBMP, false, 0},
      {"pnmtopng ref.ppm > out", ioPNG, false, 0},
      {"pamtogif ref.ppm > out", ioGIF, false, 0},
      // Left out: ppmtopcx's own choice for four colours, 2 planes of 1 bit, which our reader refuses.
      {"ppmtopcx -8bit ref.ppm > out", ioPCX, false, 0},
      {"ppmtopcx -24bit ref.ppm > out", ioPCX, false, 0},
      {"pamtotga ref.ppm > out", ioTGA, false, 0},
      {"pnmtojpeg -quality=100 ref.ppm > out", ioJPEG, false, 8},  // chroma halved at the colour edges
      {"pnmtotiff ref.ppm > out", ioTIFF, false, 0},
      {"ppmtowinicon ref.ppm > out", ioICO, false, 0},
      {"pnmtopnm ref.ppm > out", ioPXM, false, 0},
      {"pnmtoplainpnm ref.ppm > out", ioPXM, false, 0},
      {"pnmtoplainpnm ref.pbm > out", ioPXM, true, 0},
      {"tiffcp -c lzw ref.tif out", ioTIFF, false, 0},
      {"tiffcp -c zip -B ref.tif out", ioTIFF, false, 0},  // big-endian
      {"tiffcp -c jpeg:100 rgb.tif out", ioTIFF, false, 8},
      {"pnmtotiff ref.pbm > b.tif && tiffcp -c g4 b.tif out", ioTIFF, true, 0},
      {"ppm2tiff -c packbits ref.ppm out", ioTIFF, false, 0},
      {"opj_compress -n 3 -i ref.ppm -o out.jp2 >/dev/null && mv out.jp2 out", ioJP2, false, 0},
      {"opj_compress -n 3 -i ref.ppm -o out.j2k >/dev/null && mv out.j2k out", ioJ2K, false, 0},
  };
  const char* const otherExtension[] = {".png", ".bmp", ".jpg", ".gif", ".tif", ".tga"};
  int n = 0;
  for (const Case& c : cases) {
    if (!testing::FormatBuilt(c.type)) continue;
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(testing::RunTool("cd " + d + " && rm -f out && " + c.command));
    const std::string bare = d + "/file" + std::to_string(n);
    // The wrong extension is picked in turn by the case counter. If it names the case's own
    // format, the next one is used instead. The last three characters suffice because every entry
    // has a three-letter extension.
    std::string wrong = bare + otherExtension[n % 6];
    if (FindFileFormatInfoByExtension(wrong.substr(wrong.size() - 3))->FileType == c.type)
      wrong = bare + otherExtension[(n + 1) % 6];
    // n counts only the cases that were built and run, so the file names and extensions stay
    // consecutive when a format is skipped.
    ++n;
    ASSERT_EQ(std::rename((d + "/out").c_str(), bare.c_str()), 0);
    ASSERT_TRUE(testing::RunTool("cp " + bare + " " + wrong));
    EXPECT_EQ(FindFileFormat(bare, false), c.type);
    EXPECT_EQ(FindFileFormat(wrong, false), c.type);
    EXPECT_EQ(FindFileFormat(wrong, true), ioUnknown);  // the extension names another format

    TPixoranIO byType;
    // The first load passes the type detected from the bare file. The second reads a stream opened
    // on the wrongly named copy, so only its content can decide the format.
    byType.LoadFromFileFormat(bare, FindFileFormat(bare, false));
    TPixoranIO byContent;
    {
      TFileStream fs(wrong, fmOpenRead);
      byContent.LoadFromStream(fs);
    }
    for (TPixoranIO* io : {&byType, &byContent}) {
      ASSERT_FALSE(io->Aborting()) << io->LastResultText();
      EXPECT_EQ(io->Params().FileType, c.type);
      TPXBitmap& b = *io->PXBitmap();
      ASSERT_EQ(b.Width(), kW);
      ASSERT_EQ(b.Height(), kH);
      TPXBitmap rgb;
      // Each loaded bitmap is converted to BGR24 in a copy, so palette, grey, 1-bit and
      // true-colour results are all compared the same way.
      rgb.CopyPixelsFrom(b);
      rgb.SetPixelFormat(pxBGR24);
      double sum = 0;
      int worst = 0;
      for (int y = 0; y < kH; ++y) {
        const uint8_t* row = rgb.Scanline(y);
        for (int x = 0; x < kW; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            // Rows are BGR, so reference channel ch (red first) sits at byte x*3 + 2 - ch.
            // Black-and-white cases compare all three channels against the single grey plane.
            const int d1 = std::abs(row[x * 3 + 2 - ch] - (c.blackAndWhite ? grey.At(x, y, 0) : ref.At(x, y, ch)));
            sum += d1;
            worst = std::max(worst, d1);
          }
      }
      // Lossy cases bound the mean difference per channel over all 24 x 16 x 3 samples. Lossless
      // cases must have no sample differ at all.
      if (c.tolerance > 0) EXPECT_LE(sum / (kW * kH * 3), c.tolerance);
      else EXPECT_EQ(worst, 0);
    }
  }
}

}  // namespace
}  // namespace pixoran
