// Fuzz target of the JPEG reader: every input is read for its parameters,
// then decoded with options taken from its last byte (after the end-of-image
// marker, where the codec never looks), and used as the tables stream of a
// fixed abbreviated image. An image that decodes cleanly is written back with
// the writer and must read back.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_settings.h"
#include "fuzz/fuzz_support.h"
#include "tests/io/hostile_shapes.h"
#include "io/formats/jpeg/jpegfilt.h"
#include "io/pixoranio_params.h"
#include "core/pxprogress.h"
#include "platform/streams.h"

using namespace pixoran;

namespace {

// Larger images are read for their header only: decoding cost grows with the
// stored size whatever the scale, and the fuzzer's time goes to variety.
// Pictures up to 2^25 pixels, of any shape, are decoded at either budget.
// The 64 MB budget holds a picture of that size: its rows go to a
// temporary file, and a progressive or multi-scan file whose coefficients
// (128 bytes a block) would pass the budget, about 22 megapixels of 4:2:0
// colour, is refused before anything is allocated. Under the sanitizers
// the largest decode, 32 megapixels at full scale, takes about a second.
constexpr int64_t kMaxDecodedPixels = int64_t{1} << 25;
constexpr int64_t kMaxRoundTripPixels = int64_t{1} << 16;

// A 16 x 16 image without tables, as TIFF files carry it.
const std::vector<uint8_t>& AbbreviatedImage() {
  static const std::vector<uint8_t> image = [] {
    uint8_t row[16 * 3];
    for (int i = 0; i < 48; ++i) row[i] = static_cast<uint8_t>(i * 5);
    return hostile::LibjpegCompress(
        16, 16, 3, JCS_RGB, {}, [&](int) { return row; }, {}, false);
  }();
  return image;
}

struct TRun {
  TPXBitmap bitmap;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  TRun() { progress.Aborting = &aborting; }
};

void RoundTrip(TPXBitmap& image, uint8_t choice) {
  TIOParamsVals params;
  params.JPEGColorSpace = choice % 5;
  params.JPEGProgressive = (choice >> 3) & 1;
  params.JPEGOptimalHuffman = (choice >> 4) & 1;
  params.JPEGQuality = 10 + (choice >> 5) * 12;
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  TMemoryStream out;
  WriteJPEGStream(out, image, params, progress);  // an exception here is a bug
  if (aborting) std::abort();                     // every decoded image must be writable
  out.SetPosition(0);
  TRun back;
  ReadJPEGStream(out, nullptr, back.bitmap, back.params, back.progress, false);
  if (back.aborting || back.bitmap.Width() != image.Width() || back.bitmap.Height() != image.Height()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pixoran::fuzzing::UseTempFilesForLargeImages();
  const uint8_t choice = size ? data[size - 1] : 0;
  const bool rgbComponents = (choice >> 4) & 1;

  TReadOnlyMemoryStream stream(data, static_cast<int64_t>(size));
  TRun header;
  ReadJPEGStream(stream, nullptr, header.bitmap, header.params, header.progress, true, rgbComponents);
  if (!header.aborting &&
      int64_t{header.params.JPEGOriginalWidth} * header.params.JPEGOriginalHeight <= kMaxDecodedPixels) {
    stream.SetPosition(0);
    TRun full;
    full.params.JPEGScale = choice % 5;
    full.params.Width = 24;  // the requested size of the automatic scale
    full.params.Height = 16;
    full.params.KeepNativeFormat = (choice >> 3) & 1;
    full.params.JPEGDCTMethod = (choice >> 5) % 3;
    ReadJPEGStream(stream, nullptr, full.bitmap, full.params, full.progress, false, rgbComponents);
    if (!full.aborting && int64_t{full.bitmap.Width()} * full.bitmap.Height() <= kMaxRoundTripPixels)
      RoundTrip(full.bitmap, choice);
  }

  // The input as the tables stream of an image that has none.
  const std::vector<uint8_t>& image = AbbreviatedImage();
  TReadOnlyMemoryStream imageStream(image.data(), static_cast<int64_t>(image.size()));
  TReadOnlyMemoryStream tables(data, static_cast<int64_t>(size));
  TRun abbreviated;
  ReadJPEGStream(imageStream, &tables, abbreviated.bitmap, abbreviated.params, abbreviated.progress, false);
  return 0;
}
