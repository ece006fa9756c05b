// Fuzz target of the TIFF reader and its codecs: every input is read as a
// TIFF page (the page, native formats and orientation chosen by its last
// byte), counted, read for its parameters only, and fed raw to the LZW and
// CCITT decoders (LZW also a few bytes at a time, which must give the same
// rows). The annotations a page holds must write and read back to
// the same block once written by us, a small page with annotations or a
// profile must carry both through the TIFF writer, and a small page written
// back uncompressed or with a lossless compression (the last byte picks)
// must read back with the same pixels.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_colors.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_tiff.h"
#include "io/pixoranio_params.h"
#include "io/pxmetadata.h"
#include "core/pxprogress.h"
#include "io/formats/tiff/tifccitt.h"
#include "io/formats/tiff/tiffilt.h"
#include "io/formats/tiff/tiflzw.h"
#include "io/formats/tiff/tiflzw_internal.h"
#include "platform/streams.h"

using namespace pixoran;

namespace {

std::vector<uint8_t> SavedAnnotations(const TPXImagingAnnot& a) {
  std::vector<uint8_t> out;
  a.SaveToStandardBuffer(out);
  return out;
}

std::vector<uint8_t> Reparsed(const std::vector<uint8_t>& block) {
  TPXImagingAnnot a;
  a.LoadFromStandardBuffer(block.data(), static_cast<int64_t>(block.size()));
  return SavedAnnotations(a);
}

// Our own block reads back to itself (after one pass, which brings font
// heights beyond what the scale can hold into range).
void CheckAnnotations(const TPXImagingAnnot& read) {
  const std::vector<uint8_t> once = Reparsed(SavedAnnotations(read));
  if (Reparsed(once) != once) std::abort();
}

// The page written with its annotations and profile reads back with them.
void CheckMetadataThroughTheWriter(TPXBitmap& bitmap, TIOParamsVals& params) {
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  TMemoryStream out;
  params.TIFFImageIndex = 0;
  WriteTIFFStream(out, false, &bitmap, progress, params);
  if (aborting) std::abort();
  out.SetPosition(0);
  TIOParamsVals back;
  int32_t pages = 0;
  ReadTIFFStream(nullptr, out, pages, false, true, true, nullptr, true, progress, &back);
  if (aborting || pages != 1) std::abort();
  if (SavedAnnotations(*back.ImagingAnnot) != SavedAnnotations(*params.ImagingAnnot)) std::abort();
  const TPXICC& a = *params.InputICC;
  const TPXICC& b = *back.InputICC;
  if (a.RawSize() != b.RawSize() || (a.RawSize() > 0 && std::memcmp(a.Raw(), b.Raw(), a.RawSize()) != 0)) std::abort();
}

// The page written as RGB, grey or bilevel, as its pixel format holds it
// exactly, reads back with the same colours (16-bit grey within one level
// of its top byte). CMYK and float pages have no such record.
void CheckPixelsThroughTheWriter(TPXBitmap& bitmap, uint8_t choice) {
  TIOParamsVals params;
  switch (bitmap.PixelFormat()) {
    case pxBGR24:
    case pxPal8: params.TIFFPhotometric = 2, params.SamplesPerPixel = 3, params.BitsPerSample = 8; break;
    case pxGray8: params.TIFFPhotometric = 1, params.SamplesPerPixel = 1, params.BitsPerSample = 8; break;
    case pxGray16: params.TIFFPhotometric = 1, params.SamplesPerPixel = 1, params.BitsPerSample = 16; break;
    case pxBW1: params.TIFFPhotometric = 1, params.SamplesPerPixel = 1, params.BitsPerSample = 1; break;
    default: return;
  }
  // Every compression but JPEG's (7) keeps the pixels.
  static constexpr int32_t kLossless[] = {0, 1, 2, 3, 4, 5, 6, 8, 9};
  params.TIFFCompression = kLossless[choice % 9];
  fuzzing::CheckTIFFRoundTrip(bitmap, params, [](const TIOParamsVals&) { return true; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::UseTempFilesForLargeImages();
  const uint8_t choice = size ? data[size - 1] : 0;
  const auto length = static_cast<int64_t>(size);
  {
    TReadOnlyMemoryStream stream(data, length);
    TPXBitmap bitmap, alpha;
    TIOParamsVals params;
    params.TIFFImageIndex = choice & 3;
    params.KeepNativeFormat = (choice >> 2) & 1;
    params.TIFFApplyOrientation = (choice >> 3) & 1;
    std::atomic<bool> aborting{false};
    TPXProgressRec progress;
    progress.Aborting = &aborting;
    int32_t pages = 0;
    ReadTIFFStream(&bitmap, stream, pages, (choice >> 4) & 1, (choice >> 5) & 1, true, &alpha, false, progress,
                   &params);
    if (params.ImagingAnnot->Count() > 0) CheckAnnotations(*params.ImagingAnnot);
    if (!aborting && bitmap.Width() > 0 && int64_t{bitmap.Width()} * bitmap.Height() <= 65536 &&
        (params.ImagingAnnot->Count() > 0 || !params.InputICC->IsEmpty())) {
      // What the writer makes of the annotations is compared, so they are
      // brought to our own form first.
      const std::vector<uint8_t> ours = SavedAnnotations(*params.ImagingAnnot);
      params.ImagingAnnot->Clear();
      params.ImagingAnnot->LoadFromStandardBuffer(ours.data(), static_cast<int64_t>(ours.size()));
      CheckMetadataThroughTheWriter(bitmap, params);
    }
    if (!aborting && bitmap.Width() > 0 && int64_t{bitmap.Width()} * bitmap.Height() <= 65536)
      CheckPixelsThroughTheWriter(bitmap, static_cast<uint8_t>(choice >> 4));
    stream.SetPosition(0);
    TIFFPageCount(stream);
    stream.SetPosition(0);
    TIOParamsVals only;
    aborting = false;
    ReadTIFFStream(nullptr, stream, pages, false, false, true, nullptr, true, progress, &only);
  }
  // The codecs on their own, on a row width from the first bytes.
  const int32_t width = size >= 2 ? 1 + ((data[0] << 8 | data[1]) % 4000) : 1;
  std::vector<uint8_t> row((width + 7) / 8), ref(row.size(), 0xFF);
  int64_t bit = 0;
  for (int y = 0; y < 64 && bit < length * 8; ++y) {
    const int64_t next =
        (choice & 64) ? DecodeCCITTRow2D(row.data(), data, length, true, 1 + (choice >> 7), bit, ref.data(), width)
                      : DecodeCCITTRow1D(row.data(), data, length, 1 + (choice >> 7), bit, width);
    if (next <= bit) break;
    bit = next;
  }
  // The LZW decoder fed the data a few bytes at a time gives the rows the
  // whole data gives, and fails at the same row.
  const int64_t chunk = 1 + (choice & 31);
  int64_t fed = 0;
  TTIFFLZWState* state = nullptr;
  TTIFFLZWState* pieces = TIFFLZWBeginFed(width, chunk, [&](uint8_t* buffer, int64_t capacity) {
    const int64_t n = std::min(capacity, length - fed);
    if (n > 0) std::memcpy(buffer, data + fed, static_cast<size_t>(n));
    fed += n;
    return n;
  });
  if (!pieces) std::abort();
  for (int y = 0; y < 64; ++y) {
    const uint8_t* whole = TIFFLZWDecompress(data, length, width, state);
    const uint8_t* piecewise = TIFFLZWNextFedRow(pieces);
    if (!whole != !piecewise || (whole && std::memcmp(whole, piecewise, static_cast<size_t>(width)) != 0)) std::abort();
    if (!whole) break;
  }
  TIFFLZWDecompress(nullptr, 0, 0, state);
  TIFFLZWDecompress(nullptr, 0, 0, pieces);
  return 0;
}
