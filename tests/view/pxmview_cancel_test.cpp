// The thumbnail view gone, cleared or cancelled while its jobs decode real
// large pictures (one GIF frame of 40 million pixels, a one-tile JPEG 2000
// picture made by OpenJPEG's tool): the view's destruction returns, and the
// sanitizers watch that no job outlives it. The verdict asks nothing of
// how far the decodes came.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "io/external_tools.h"
#include "io/pixoranio.h"
#include "testsupport.h"
#include "view/pxmview.h"

using namespace pixoran;

namespace {

// The large pictures, written once into dir; empty when one cannot be made.
std::vector<std::string> LargeFiles(const std::string& dir) {
  std::vector<std::string> files;
  {
    TPixoranIO io;
    TPXBitmap& b = *io.PXBitmap();
    b.Allocate(10000, 4000, pxGray8);
    for (int32_t y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), y / 500, static_cast<size_t>(b.Width()));
    io.Params().BitsPerSample = 8;
    files.push_back(dir + "/flat.gif");
    io.SaveToFile(files.back());
    if (io.Aborting()) return {};
  }
  pixoran::testing::TPnm pnm{4096, 4096, 1, 255, {}};
  pnm.Samples.resize(static_cast<size_t>(pnm.Width) * pnm.Height);
  for (int32_t y = 0; y < pnm.Height; ++y)
    for (int32_t x = 0; x < pnm.Width; ++x)
      pnm.Samples[static_cast<size_t>(y) * pnm.Width + x] = static_cast<uint16_t>((x * 7 + y * 3) & 0xFF);
  const std::string pgm = dir + "/ramp.pgm";
  files.push_back(dir + "/ramp.jp2");
  if (!pixoran::testing::WritePnm(pgm, pnm) ||
      !pixoran::testing::RunTool("opj_compress -i " + pgm + " -o " + files.back()))
    return {};
  return files;
}

// Until the loader has handed every queued load to a job; no time limit.
void UntilAllStarted(TPixoranMView& v) {
  while (v.PendingCount() > 0) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

TEST(MViewRealDecodes, TheViewGoesWhileLargePicturesDecode) {
  const std::string dir = pixoran::testing::MakeTempDir("mview-large");
  const std::vector<std::string> files = LargeFiles(dir);
  ASSERT_EQ(files.size(), 2u) << "opj_compress is needed";
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto v = std::make_unique<TPixoranMView>();
    v->SetBounds(0, 0, 500, 400);
    v->SetThreadPoolSize(4);
    for (int32_t i = 0; i < 4; ++i) v->SetImageFileName(v->AppendImage(), files[static_cast<size_t>(i) % 2]);
    for (int32_t i = 0; i < v->GetImageCount(); ++i) EXPECT_TRUE(v->QueueLoad(i));
    UntilAllStarted(*v);
    if (round % 3 == 1) v->Clear();  // the records go first, then the view
    if (round % 3 == 2) v->CancelLoads();
    v.reset();  // returns once every job's decoder has
  }
}
