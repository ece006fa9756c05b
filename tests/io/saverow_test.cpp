// A row a writer cannot reach stops the save: every writer reports it as a
// storage failure naming the row, and the file that was there stays.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.h"
#include "formats_built.h"
#include "io/pixoranio.h"
#include "io/pxformats.h"
#include "testsupport.h"

namespace pixoran {
namespace {

// A bitmap whose one row cannot be had, as a bitmap whose storage went away
// answers.
class TLostRowBitmap : public TPXBitmap {
 public:
  explicit TLostRowBitmap(int32_t lost) : lost_(lost) {}
  // Scanline answers null only for the lost row and defers to the base bitmap for every other one,
  // so a writer meets the loss partway through: with kLost 5 of 12 rows, rows 0 to 4 are reachable
  // before it.
  uint8_t* Scanline(int32_t row) override { return row == lost_ ? nullptr : TPXBitmap::Scanline(row); }

 private:
  int32_t lost_;
};

// One writer case: the pixel format and the Params bits and samples it is saved with, and the
// prefix its failure text must begin with.
struct TLostRowCase {
  const char* name;
  const char* ext;
  TPXPixelFormat format;
  int bits, samples;
  const char* text;  // the failure text's start
};

TEST(WriterRows, AnUnreachableRowStopsTheSaveAndKeepsTheFile) {
  constexpr int32_t kLost = 5;
  // Appended directly to each case's prefix, so BMP expects "BMP:" followed by " the image's
  // storage cannot be reached at row 5".
  const std::string row = " the image's storage cannot be reached at row " + std::to_string(kLost);
  const std::vector<TLostRowCase> cases = {
      {"BMP 24-bit", "bmp", pxBGR24, 8, 3, "BMP:"},
      {"BMP 1-bit", "bmp", pxBW1, 1, 1, "BMP:"},
      {"JPEG", "jpg", pxBGR24, 8, 3, "JPEG:"},
      {"JPEG 2000", "jp2", pxBGR24, 8, 3, "JPEG 2000:"},
      {"PNG", "png", pxBGR24, 8, 3, "PNG:"},
      {"TGA", "tga", pxBGR24, 8, 3, "TGA:"},
      {"PCX", "pcx", pxBGR24, 8, 3, "PCX:"},
      {"GIF 1-bit", "gif", pxBW1, 1, 1, "GIF:"},
      {"GIF 8-bit from a palette", "gif", pxPal8, 8, 1, "GIF:"},
      {"TIFF", "tif", pxBGR24, 8, 3, "TIFF:"},
      {"PostScript", "ps", pxBGR24, 8, 3, "PostScript:"},
      {"PDF", "pdf", pxBGR24, 8, 3, "PDF:"},
      {"PostScript bilevel", "ps", pxBW1, 1, 1, "PostScript:"},
      {"PPM", "ppm", pxBGR24, 8, 3, "PNM:"},
      {"PBM", "pbm", pxBW1, 1, 1, "PNM:"},
      {"WBMP", "wbmp", pxBW1, 1, 1, "WBMP:"},
  };
  // Known bytes put in place before the save and read back after it, to show a failed save leaves
  // the existing file as it was.
  const std::vector<uint8_t> older = {'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};
  for (const TLostRowCase& c : cases) {
    // Formats left out of the build are skipped, not failed.
    if (!testing::FormatBuilt(c.ext)) continue;
    SCOPED_TRACE(c.name);
    TLostRowBitmap bitmap(kLost);
    ASSERT_TRUE(bitmap.Allocate(24, 12, c.format));
    // The lost row is skipped because its Scanline is null.
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      if (y != kLost)
        for (int32_t x = 0; x < bitmap.RowLen(); ++x) bitmap.Scanline(y)[x] = static_cast<uint8_t>(x * 7 + y * 13);
    // Only the palette case fills entries, each one derived from its index.
    if (c.format == pxPal8)
      for (int i = 0; i < 256; ++i)
        bitmap.SetPaletteEntry(i,
                               TBGR{static_cast<uint8_t>(i), static_cast<uint8_t>(i / 2), static_cast<uint8_t>(i / 3)});
    const std::string dir = testing::MakeTempDir("lostrow");
    const std::string path = dir + "/picture." + c.ext;
    ASSERT_TRUE(testing::WriteFileBytes(path, older.data(), older.size()));
    TPixoranIO io;
    io.SetAttachedPXBitmap(&bitmap);
    // These must agree with the bitmap's format: 8 and 3 for pxBGR24, 1 and 1 for pxBW1.
    io.Params().BitsPerSample = c.bits;
    io.Params().SamplesPerPixel = c.samples;
    io.SaveToFile(path);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.LastResult(), iorNoMemory) << io.LastResultText();
    EXPECT_EQ(io.LastResultText(), c.text + row);
    EXPECT_EQ(testing::ReadFileBytes(path), older) << "the failed save changed the file";
    EXPECT_EQ(testing::FolderEntries(dir).size(), 1u) << "a file was left beside the target";
    // Detaches the bitmap so io holds no pointer to it when the iteration ends.
    io.SetAttachedPXBitmap(nullptr);
  }
}

}  // namespace
}  // namespace pixoran
