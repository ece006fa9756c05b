#pragma once
// The TIFF fuzz targets' round trip through our writer and reader.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "core/pxprogress.h"
#include "fuzz/fuzz_roundtrip.h"
#include "io/formats/tiff/tiffilt.h"
#include "io/formats/tiff/tiflzw.h"
#include "io/pixoranio_params.h"
#include "platform/streams.h"

namespace pixoran::fuzzing {

// Writes bitmap as one TIFF page with params (LZW through our compressor)
// and reads it back: the writer must succeed and the page read back at the
// bitmap's size, and where exact(params) holds, params then saying what was
// written, its colours must come back within one level (16-bit grey keeps
// its top byte). Anything else ends the process.
template <class TExact>
void CheckTIFFRoundTrip(TPXBitmap& bitmap, TIOParamsVals& params, const TExact& exact) {
  params.TIFFLZWCompressor = TIFFLZWCompress;
  const std::vector<uint8_t> want = BGRRows(bitmap);
  CheckRoundTrip(
      bitmap,
      [&](TMemoryStream& out, TPXProgressRec& progress) {
        if (WriteTIFFStream(out, false, &bitmap, progress, params) != 1) std::abort();
      },
      [](TMemoryStream& in, TPXBitmap& back, TIOParamsVals& read, TPXProgressRec& progress) {
        read.TIFFLZWDecompressor = TIFFLZWDecompress;
        int32_t pages = 0;
        ReadTIFFStream(&back, in, pages, false, true, true, nullptr, false, progress, &read);
        if (pages != 1) std::abort();
      },
      [&](TPXBitmap& a, TPXBitmap& back) {
        if (back.Width() != a.Width() || back.Height() != a.Height()) return false;
        if (!exact(static_cast<const TIOParamsVals&>(params))) return true;
        const std::vector<uint8_t> got = BGRRows(back);
        for (size_t i = 0; i < got.size(); ++i)
          if (std::abs(got[i] - want[i]) > 1) return false;
        return true;
      });
}

}  // namespace pixoran::fuzzing
