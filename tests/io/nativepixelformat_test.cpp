// The component's NativePixelFormat: a file whose pixels a bitmap format can
// hold as they are loads in it when set, and as blue-green-red otherwise.
#include <gtest/gtest.h>

#include <QImage>

#include "core/kopxutils_bitmap.h"
#include "io/pixoranio.h"
#include "testsupport.h"

namespace pixoran {
namespace {

TEST(PixoranIO, NativePixelFormatKeepsTheFilesPixels) {
  // Written by Qt, each pixel's value coded from its own place.
  const std::string dir = testing::MakeTempDir("native");
  constexpr int kW = 9, kH = 5;
  const auto value = [](int x, int y) { return static_cast<uint8_t>(20 * x + 7 * y); };
  QImage gray(kW, kH, QImage::Format_Grayscale8);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) gray.scanLine(y)[x] = value(x, y);
  const std::string file = dir + "/gray.png";
  ASSERT_TRUE(gray.save(QString::fromStdString(file), "PNG"));

  const struct {
    bool native;
    TPXPixelFormat want;
  } cases[] = {{true, pxGray8}, {false, pxBGR24}};
  for (const auto& c : cases) {
    TPixoranIO io;
    io.SetNativePixelFormat(c.native);
    EXPECT_EQ(io.NativePixelFormat(), c.native);
    EXPECT_EQ(io.Params().KeepNativeFormat != 0, c.native);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.Aborting());
    TPXBitmap& b = *io.PXBitmap();
    ASSERT_EQ(b.PixelFormat(), c.want) << "native " << c.native;
    ASSERT_EQ(b.Width(), kW);
    ASSERT_EQ(b.Height(), kH);
    for (int y = 0; y < kH; ++y) {
      const uint8_t* row = b.Scanline(y);
      for (int x = 0; x < kW; ++x) {
        const int bytes = c.want == pxGray8 ? 1 : 3;
        for (int k = 0; k < bytes; ++k) ASSERT_EQ(row[bytes * x + k], value(x, y)) << x << "," << y;
      }
    }
    // The setting outlives the load, which resets the rest of the record.
    EXPECT_EQ(io.NativePixelFormat(), c.native);
  }
}

}  // namespace
}  // namespace pixoran
