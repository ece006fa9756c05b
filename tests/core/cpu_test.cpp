// The kernels chosen by the processor's features give the same bytes as
// the portable ones: each run with every feature and with none withheld,
// against the pixel each result must hold, coded from its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_colors.h"
#include "core/pxtransform.h"
#include "platform/pxcpu_internal.h"

namespace pixoran {
namespace {

uint8_t Coded(int32_t x, int32_t y, int32_t c) { return static_cast<uint8_t>(x * 7 + y * 31 + c * 85); }

class CpuFeatures : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { PXAllowCpuFeatures(GetParam()); }
  void TearDown() override { PXAllowCpuFeatures(~0u); }
};

TEST_P(CpuFeatures, SwapRedBlueRowSwapsEveryWidth) {
  for (int32_t width = 0; width <= 70; ++width) {
    std::vector<uint8_t> row(3 * static_cast<size_t>(width) + 1, 0xEE), out(row.size(), 0xEE);
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < 3; ++c) row[3 * x + c] = Coded(x, 0, c);
    SwapRedBlueRow(row.data(), out.data(), width);
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < 3; ++c) ASSERT_EQ(out[3 * x + c], Coded(x, 0, 2 - c)) << width << " at " << x;
    ASSERT_EQ(out.back(), 0xEE) << width;           // nothing past the row
    SwapRedBlueRow(row.data(), row.data(), width);  // in place
    ASSERT_EQ(row, out) << width;
  }
}

TEST_P(CpuFeatures, LeftRightFlipMirrorsEveryWidth) {
  for (int32_t width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 65, 100, 129}) {
    TPXBitmap b;
    b.Allocate(width, 3, pxBGR24);
    for (int32_t y = 0; y < 3; ++y) {
      uint8_t* row = b.Scanline(y);
      for (int32_t x = 0; x < width; ++x)
        for (int32_t c = 0; c < 3; ++c) row[3 * x + c] = Coded(x, y, c);
    }
    FlipBitmap(b, 0);
    for (int32_t y = 0; y < 3; ++y) {
      const uint8_t* row = b.Scanline(y);
      for (int32_t x = 0; x < width; ++x)
        for (int32_t c = 0; c < 3; ++c) ASSERT_EQ(row[3 * x + c], Coded(width - 1 - x, y, c)) << width << " at " << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithout, CpuFeatures, ::testing::Values(~0u, 0u));

}  // namespace
}  // namespace pixoran
