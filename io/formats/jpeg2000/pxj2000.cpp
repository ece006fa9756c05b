#include "io/formats/jpeg2000/pxj2000.h"
#include "io/formats/jpeg2000/pxj2000_internal.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if PIXORAN_HAVE_OPENJPEG
extern "C" {
#include <openjpeg.h>
}
#endif

#include "core/kopxutils_colors.h"
#include "core/kopxutils_helpers.h"
#include "core/kopxutils_settings.h"
#include "io/pxfiltutil.h"
#include "io/pxstreamguard_internal.h"
#include "io/formats/writerrows_internal.h"
#include "platform/system.h"
#include "platform/pxcpu_internal.h"

namespace pixoran {

namespace {

constexpr uint8_t kJP2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
// The smallest rate handed to the codec: a thousandth of the raw size.
constexpr double kMinJ2000Rate = 0.001;

}  // namespace

// Rows decoded at a time in a one-tile picture, so that a cancel is seen
// between bands. The codec's work follows the coded data more than the
// samples: a band holds at most 16 million samples and about 2 MB of the
// picture's coded data, each near a quarter of a second's decoding (a dense
// lossless picture codes a byte a sample, a photograph far less). A band
// costs the codec its coarse levels and fresh buffers again, so smaller
// ones slow it: on a 12-megapixel picture bands of 8 million samples take
// about 8 % more processor time, of 4 million over 20 %. A multiple of 64,
// so that every band starts on a row of every component sampled at 1, 2, 4
// ... 64.
int64_t J2000BandRows(int64_t width, int64_t height, int32_t comps, int64_t dataBytes) {
  constexpr double kBandSamples = 16 << 20, kBandBytes = 2 << 20;
  const double rowSamples = static_cast<double>(std::max<int64_t>(width, 1)) * std::max<int32_t>(comps, 1);
  const double rowBytes = static_cast<double>(std::max<int64_t>(dataBytes, 0)) / std::max<int64_t>(height, 1);
  double rows = kBandSamples / rowSamples;
  if (rowBytes > 0) rows = std::min(rows, kBandBytes / rowBytes);
  return std::max<int64_t>(64, static_cast<int64_t>(std::min(rows, 1e12)) / 64 * 64);
}

// A build without OpenJPEG keeps the probes, so such files are still told
// apart from unknown ones, and refuses to decode or encode them.
#if PIXORAN_HAVE_OPENJPEG
namespace {

// ---------------------------------------------------------------- stream binding

// A library stream seen by the codec. Positions the codec asks for count
// from where the binding started.
struct TStreamBinding {
  TStream* Stream = nullptr;
  int64_t Base = 0;
  bool WriteFailed = false;
  // Reading, the caller's cancel: the codec reads each tile's data before
  // it decodes the tile, so a read refused ends the decode there.
  const TPXProgressRec* Progress = nullptr;

  explicit TStreamBinding(TStream& stream) : Stream(&stream), Base(stream.Position()) {}
};

// Reading, 64 KB at a time: the codec asks for the data as it decodes,
// and a cancel refuses what is left.
constexpr int64_t kReadChunk = 64 << 10;

// The codec asks for a whole tile-part in one read when it is larger than
// its buffer: it is taken kReadChunk bytes at a time, and a cancel arriving
// meanwhile refuses the rest (and the read: the decode ends).
OPJ_SIZE_T BindingRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* b = static_cast<TStreamBinding*>(user);
  auto* out = static_cast<uint8_t*>(buffer);
  const auto want = static_cast<int64_t>(std::min<OPJ_SIZE_T>(count, std::numeric_limits<int64_t>::max()));
  int64_t total = 0;
  while (total < want) {
    if (b->Progress && b->Progress->Aborted()) return static_cast<OPJ_SIZE_T>(-1);
    const int64_t got = b->Stream->Read(out + total, std::min(kReadChunk, want - total));
    if (got <= 0) break;
    total += got;
  }
  return total > 0 ? static_cast<OPJ_SIZE_T>(total) : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_SIZE_T BindingWrite(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* b = static_cast<TStreamBinding*>(user);
  bool failed = false;
  SafeStreamWrite(*b->Stream, failed, buffer, static_cast<int64_t>(count));
  if (failed) {
    b->WriteFailed = true;
    return static_cast<OPJ_SIZE_T>(-1);
  }
  return count;
}

// Reading never goes past the end; writing may (the JP2 writer skips a box
// header it fills in later).
OPJ_OFF_T BindingSkipRead(OPJ_OFF_T count, void* user) {
  auto* b = static_cast<TStreamBinding*>(user);
  const int64_t pos = b->Stream->Position();
  const int64_t size = b->Stream->Size();
  if (count < 0 || pos > size || count > size - pos) return -1;
  b->Stream->Seek(pos + count, TSeekOrigin::soBeginning);
  return count;
}

OPJ_OFF_T BindingSkipWrite(OPJ_OFF_T count, void* user) {
  auto* b = static_cast<TStreamBinding*>(user);
  const int64_t pos = b->Stream->Position();
  if (count < 0 && pos + count < b->Base) return -1;
  return b->Stream->Seek(pos + count, TSeekOrigin::soBeginning) == pos + count ? count : -1;
}

OPJ_BOOL BindingSeekRead(OPJ_OFF_T offset, void* user) {
  auto* b = static_cast<TStreamBinding*>(user);
  if (offset < 0 || offset > b->Stream->Size() - b->Base) return OPJ_FALSE;
  return b->Stream->Seek(b->Base + offset, TSeekOrigin::soBeginning) == b->Base + offset;
}

OPJ_BOOL BindingSeekWrite(OPJ_OFF_T offset, void* user) {
  auto* b = static_cast<TStreamBinding*>(user);
  if (offset < 0) return OPJ_FALSE;
  return b->Stream->Seek(b->Base + offset, TSeekOrigin::soBeginning) == b->Base + offset;
}

struct TOpjStreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct TOpjCodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct TOpjImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using TOpjStream = std::unique_ptr<opj_stream_t, TOpjStreamDeleter>;
using TOpjCodec = std::unique_ptr<opj_codec_t, TOpjCodecDeleter>;
using TOpjImage = std::unique_ptr<opj_image_t, TOpjImageDeleter>;

TOpjStream OpenCodecStream(TStreamBinding& binding, bool input) {
  const int64_t left = input ? std::max<int64_t>(binding.Stream->Size() - binding.Base, 0) : 0;
  const int64_t buffer = input ? std::clamp<int64_t>(left, 4096, kReadChunk) : OPJ_J2K_STREAM_CHUNK_SIZE;
  TOpjStream s(opj_stream_create(static_cast<OPJ_SIZE_T>(buffer), input ? OPJ_TRUE : OPJ_FALSE));
  if (!s) return s;
  opj_stream_set_user_data(s.get(), &binding, nullptr);
  if (input) {
    opj_stream_set_read_function(s.get(), BindingRead);
    opj_stream_set_skip_function(s.get(), BindingSkipRead);
    opj_stream_set_seek_function(s.get(), BindingSeekRead);
    opj_stream_set_user_data_length(s.get(), static_cast<OPJ_UINT64>(left));
  } else {
    opj_stream_set_write_function(s.get(), BindingWrite);
    opj_stream_set_skip_function(s.get(), BindingSkipWrite);
    opj_stream_set_seek_function(s.get(), BindingSeekWrite);
  }
  return s;
}

void QuietMessage(const char*, void*) {}

void Silence(opj_codec_t* codec) {
  opj_set_info_handler(codec, QuietMessage, nullptr);
  opj_set_warning_handler(codec, QuietMessage, nullptr);
  opj_set_error_handler(codec, QuietMessage, nullptr);
}

// The codec tells an allocation that failed only in its error text.
struct TCodecErrors {
  bool NoMemory = false;
};

void NoteError(const char* text, void* user) {
  if (text == nullptr) return;
  const std::string t(text);
  if (t.find("memory") != std::string::npos || t.find("alloc") != std::string::npos ||
      t.find("system limits") != std::string::npos)
    static_cast<TCodecErrors*>(user)->NoMemory = true;
}

// ---------------------------------------------------------------- reading

enum class TColorModel { Grey, RGB, YCbCr };

struct TLayout {
  TColorModel Model = TColorModel::Grey;
  int32_t Count = 1;  // components used: 1 or 3
  int32_t Bits = 8;   // precision of the first one
};

bool Subsampled(const opj_image_comp_t& c) { return c.dx > 1 || c.dy > 1; }

// The colour model comes from the colour space and the component count; a
// space the codec does not name (every raw code stream, and JP2 files with
// an ICC profile) is told by the components: 1-2 grey, 3 with subsampled
// chroma YCbCr, otherwise RGB.
bool ChooseLayout(const opj_image_t& image, TLayout& layout) {
  const uint32_t n = image.numcomps;
  if (n == 0 || image.comps == nullptr) return false;
  switch (image.color_space) {
    case OPJ_CLRSPC_GRAY: layout.Model = TColorModel::Grey; break;
    case OPJ_CLRSPC_SRGB: layout.Model = TColorModel::RGB; break;
    case OPJ_CLRSPC_SYCC: layout.Model = TColorModel::YCbCr; break;
    case OPJ_CLRSPC_UNSPECIFIED:
    case OPJ_CLRSPC_UNKNOWN:
      if (n <= 2) layout.Model = TColorModel::Grey;
      else if (n == 3 && (Subsampled(image.comps[1]) || Subsampled(image.comps[2]))) layout.Model = TColorModel::YCbCr;
      else layout.Model = TColorModel::RGB;
      break;
    default: return false;
  }
  layout.Count = layout.Model == TColorModel::Grey ? 1 : 3;
  if (n < static_cast<uint32_t>(layout.Count)) return false;
  for (int32_t i = 0; i < layout.Count; ++i) {
    const opj_image_comp_t& c = image.comps[i];
    if (c.prec < 1 || c.prec > 16 || c.dx == 0 || c.dy == 0) return false;
  }
  layout.Bits = static_cast<int32_t>(image.comps[0].prec);
  return true;
}

// One component as 8-bit rows: each sample offset into the unsigned range,
// then scaled (below 8 bits) or reduced to its top 8 bits, through a table.
class TComponentReader {
 public:
  // originX, originY: the picture's origin on the grid (the decoded area's
  // may lie below it, when the picture is decoded in bands).
  bool Init(const opj_image_comp_t& c, int32_t width, uint32_t originX, uint32_t originY) {
    comp_ = &c;
    if (c.data == nullptr || c.w == 0 || c.h == 0) return false;
    const int32_t prec = static_cast<int32_t>(c.prec);
    const int32_t maxval = (1 << prec) - 1;
    offset_ = c.sgnd ? (1 << (prec - 1)) : 0;
    maxIndex_ = maxval;
    lut_.resize(static_cast<size_t>(maxval) + 1);
    for (int32_t v = 0; v <= maxval; ++v) lut_[v] = static_cast<uint8_t>(prec < 8 ? v * 255 / maxval : v >> (prec - 8));
    direct_ = c.dx == 1 && c.x0 == originX && c.w >= static_cast<uint32_t>(width);
    if (!direct_) {
      columns_.resize(static_cast<size_t>(width));
      for (int32_t x = 0; x < width; ++x) {
        const int64_t col = (int64_t{originX} + x) / c.dx - int64_t{c.x0};
        columns_[x] = static_cast<uint32_t>(std::clamp<int64_t>(col, 0, int64_t{c.w} - 1));
      }
    }
    imageY0_ = originY;
    return true;
  }

  // Eight-bit unsigned samples, one per pixel: the table is the identity,
  // so a sample is its byte once clamped.
  bool Plain8() const { return direct_ && comp_->prec == 8 && comp_->sgnd == 0; }

  // The codec's samples for row y.
  const OPJ_INT32* Source(int32_t y) const {
    const opj_image_comp_t& c = *comp_;
    const int64_t r = std::clamp<int64_t>((int64_t{imageY0_} + y) / c.dy - int64_t{c.y0}, 0, int64_t{c.h} - 1);
    return c.data + r * int64_t{c.w};
  }

  // The samples of row y as decoded, one per pixel.
  void Samples(int32_t y, int32_t width, OPJ_INT32* out) const {
    const OPJ_INT32* src = Source(y);
    if (direct_) {
      std::memcpy(out, src, static_cast<size_t>(width) * sizeof(OPJ_INT32));
      return;
    }
    const uint32_t* cols = columns_.data();
    for (int32_t x = 0; x < width; ++x) out[x] = src[cols[x]];
  }

  void Row(int32_t y, int32_t width, uint8_t* out) const {
    const OPJ_INT32* src = Source(y);
    const uint8_t* lut = lut_.data();
    const int32_t offset = offset_, top = maxIndex_;
    if (direct_) {
      for (int32_t x = 0; x < width; ++x) out[x] = lut[std::clamp(src[x] + offset, 0, top)];
    } else {
      const uint32_t* cols = columns_.data();
      for (int32_t x = 0; x < width; ++x) out[x] = lut[std::clamp(src[cols[x]] + offset, 0, top)];
    }
  }

 private:
  const opj_image_comp_t* comp_ = nullptr;
  std::vector<uint8_t> lut_;
  std::vector<uint32_t> columns_;
  int32_t offset_ = 0, maxIndex_ = 0;
  uint32_t imageY0_ = 0;
  bool direct_ = true;
};

uint8_t ClampByte(OPJ_INT32 v) { return static_cast<uint8_t>(std::clamp<OPJ_INT32>(v, 0, 255)); }

void JoinRGB8Plain(const OPJ_INT32* r, const OPJ_INT32* g, const OPJ_INT32* b, uint8_t* row, int32_t x, int32_t width) {
  for (; x < width; ++x) {
    row[3 * x] = ClampByte(b[x]);
    row[3 * x + 1] = ClampByte(g[x]);
    row[3 * x + 2] = ClampByte(r[x]);
  }
}

#if defined(__x86_64__)
// Where each of 48 output bytes (16 blue-green-red pixels) comes from in
// the 16-byte vector of its channel.
struct TJoinMasks {
  alignas(16) uint8_t Of[3][3][16];  // [output vector][channel: blue, green, red][byte]
};
constexpr TJoinMasks MakeJoinMasks() {
  TJoinMasks m{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) {
        const int at = 16 * k + i;
        m.Of[k][c][i] = at % 3 == c ? static_cast<uint8_t>(at / 3) : 0x80;
      }
  return m;
}
constexpr TJoinMasks kJoin = MakeJoinMasks();

// 16 samples clamped to bytes: the two saturating packs clamp to 0..255.
__attribute__((target("ssse3"))) inline __m128i PackSamples(const OPJ_INT32* p) {
  const auto* q = reinterpret_cast<const __m128i*>(p);
  const __m128i lo = _mm_packs_epi32(_mm_loadu_si128(q), _mm_loadu_si128(q + 1));
  const __m128i hi = _mm_packs_epi32(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3));
  return _mm_packus_epi16(lo, hi);
}

__attribute__((target("ssse3"))) void JoinRGB8Ssse3(const OPJ_INT32* r, const OPJ_INT32* g, const OPJ_INT32* b,
                                                    uint8_t* row, int32_t width) {
  const auto* m = reinterpret_cast<const __m128i*>(&kJoin.Of[0][0][0]);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i vb = PackSamples(b + x), vg = PackSamples(g + x), vr = PackSamples(r + x);
    auto* d = reinterpret_cast<__m128i*>(row + 3 * static_cast<int64_t>(x));
    for (int k = 0; k < 3; ++k) {
      const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(vb, _mm_load_si128(m + 3 * k)),
                                                  _mm_shuffle_epi8(vg, _mm_load_si128(m + 3 * k + 1))),
                                     _mm_shuffle_epi8(vr, _mm_load_si128(m + 3 * k + 2)));
      _mm_storeu_si128(d + k, v);
    }
  }
  JoinRGB8Plain(r, g, b, row, x, width);
}
#endif

// Red, green and blue planes of 8-bit samples into a blue-green-red row, in
// one pass (the general path's tables and plane rows are the identity here).
void JoinRGB8(const OPJ_INT32* r, const OPJ_INT32* g, const OPJ_INT32* b, uint8_t* row, int32_t width) {
#if defined(__x86_64__)
  if (PXCpuHas(cpuSSSE3)) {
    JoinRGB8Ssse3(r, g, b, row, width);
    return;
  }
#endif
  JoinRGB8Plain(r, g, b, row, 0, width);
}

// Rows yFirst to yEnd - 1 of the picture (counted from its origin) from the
// decoded image, which holds at least those rows. False when it failed or
// Aborting was set.
bool ConvertImage(const opj_image_t& image, const TLayout& layout, TPXBitmap& bitmap, int32_t width, int32_t yFirst,
                  int32_t yEnd, uint32_t originX, uint32_t originY, TPXProgressRec& progress) {
  TComponentReader readers[3];
  for (int32_t i = 0; i < layout.Count; ++i)
    if (!readers[i].Init(image.comps[i], width, originX, originY)) {
      progress.AbortWith(iorCorrupt, "JPEG 2000: component " + std::to_string(i) + " holds no samples");
      return false;
    }
  const bool bw = bitmap.PixelFormat() == pxBW1;
  std::vector<uint8_t> planes(static_cast<size_t>(width) * layout.Count);
  uint8_t* p0 = planes.data();
  uint8_t* p1 = p0 + width;
  uint8_t* p2 = p1 + width;
  // YCbCr as OpenJPEG's own decoder shows sYCC, which other decoders
  // agree with: at the luma's precision, the luma as decoded (a signed
  // component keeps its sign), the chroma less half that precision's range
  // whatever its own sign, the products truncated and the result held to
  // the range, then brought to 8 bits.
  const bool ycc = layout.Model == TColorModel::YCbCr;
  const int32_t prec = layout.Bits, upb = (1 << prec) - 1, half = 1 << (prec - 1);
  std::vector<OPJ_INT32> samples(ycc ? static_cast<size_t>(width) * 3 : 0);
  std::vector<uint8_t> to8(ycc ? static_cast<size_t>(upb) + 1 : 0);
  for (int32_t v = 0; ycc && v <= upb; ++v) to8[v] = static_cast<uint8_t>(prec < 8 ? v * 255 / upb : v >> (prec - 8));
  const bool plainRGB =
      !bw && layout.Model == TColorModel::RGB && readers[0].Plain8() && readers[1].Plain8() && readers[2].Plain8();
  for (int32_t y = yFirst; y < yEnd; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    if (row == nullptr) {
      progress.AbortWith(iorNoMemory, "JPEG 2000: the image's storage cannot be reached");
      return false;
    }
    if (plainRGB) {
      JoinRGB8(readers[0].Source(y), readers[1].Source(y), readers[2].Source(y), row, width);
      progress.Advance(1);
      if (progress.Aborted()) return false;
      continue;
    }
    if (ycc) {
      OPJ_INT32* sy = samples.data();
      OPJ_INT32* scb = sy + width;
      OPJ_INT32* scr = scb + width;
      for (int32_t i = 0; i < 3; ++i) readers[i].Samples(y, width, sy + static_cast<size_t>(i) * width);
      auto out = [&](double v) { return to8[static_cast<size_t>(std::clamp<double>(v, 0, upb))]; };
      for (int32_t x = 0; x < width; ++x) {
        const double yy = sy[x], cb = scb[x] - half, cr = scr[x] - half;
        row[3 * x] = out(yy + std::trunc(1.772 * cb));
        row[3 * x + 1] = out(yy - std::trunc(0.344 * cb + 0.714 * cr));
        row[3 * x + 2] = out(yy + std::trunc(1.402 * cr));
      }
      progress.Advance(1);
      if (progress.Aborted()) return false;
      continue;
    }
    for (int32_t i = 0; i < layout.Count; ++i) readers[i].Row(y, width, p0 + static_cast<size_t>(i) * width);
    if (bw) {
      std::memset(row, 0, static_cast<size_t>((width + 7) / 8));
      for (int32_t x = 0; x < width; ++x)
        if (p0[x] >= 128) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (layout.Model == TColorModel::Grey) {
      for (int32_t x = 0; x < width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = p0[x];
    } else if (layout.Model == TColorModel::RGB) {
      for (int32_t x = 0; x < width; ++x) {
        row[3 * x] = p2[x];
        row[3 * x + 1] = p1[x];
        row[3 * x + 2] = p0[x];
      }
    }
    progress.Advance(1);
    if (progress.Aborted()) return false;
  }
  return true;
}

// ---------------------------------------------------------------- writing

// Fills the codec's components from the bitmap's rows. False when Aborting
// was set on the way.
bool FillComponents(TPXBitmap& bitmap, opj_image_t& image, int32_t bits, TPXProgressRec& progress) {
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  const TPXPixelFormat format = bitmap.PixelFormat();
  const bool grey = image.numcomps == 1;
  const int32_t maxval = (1 << bits) - 1;
  // Trunc(v / 255 * maxval), exactly.
  int32_t scale[256];
  for (int32_t v = 0; v < 256; ++v) scale[v] = static_cast<int32_t>(int64_t{v} * maxval / 255);
  const TPXSettings& s = PXSettings();
  std::vector<uint8_t> bgr(format == pxBGR24 || format == pxBW1 ? 0 : static_cast<size_t>(width) * 3);
  const TBGR* palette = bitmap.Palette();
  const int32_t paletteCount = bitmap.PaletteCount();
  progress.Start(height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = SaveRow(bitmap, y, progress, "JPEG 2000");
    if (row == nullptr) return false;
    const size_t at = static_cast<size_t>(y) * width;
    if (format == pxBW1) {
      OPJ_INT32* g = image.comps[0].data + at;
      for (int32_t x = 0; x < width; ++x) g[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    } else {
      if (!bgr.empty()) {
        RowToBGR24(format, row, bgr.data(), width, palette, paletteCount);
        row = bgr.data();
      }
      if (grey) {
        OPJ_INT32* g = image.comps[0].data + at;
        for (int32_t x = 0; x < width; ++x) {
          const int32_t lum = (row[3 * x + 2] * s.LumRed + row[3 * x + 1] * s.LumGreen + row[3 * x] * s.LumBlue) / 100;
          g[x] = scale[std::clamp(lum, 0, 255)];
        }
      } else {
        OPJ_INT32* r = image.comps[0].data + at;
        OPJ_INT32* g = image.comps[1].data + at;
        OPJ_INT32* b = image.comps[2].data + at;
        for (int32_t x = 0; x < width; ++x) {
          b[x] = scale[row[3 * x]];
          g[x] = scale[row[3 * x + 1]];
          r[x] = scale[row[3 * x + 2]];
        }
      }
    }
    progress.Advance(1);
    if (progress.Aborted()) return false;
  }
  return true;
}

// Resolution levels the image can take: the codec needs every level at
// least one sample wide; 6 (its default) for images of 32 pixels and more.
int ResolutionsFor(int32_t width, int32_t height) {
  int levels = 1;
  for (int32_t side = std::min(width, height); levels < 6 && (side >> levels) > 0;) ++levels;
  return levels;
}

// Guard bits that keep the reversible coding exact. The codec codes each
// coefficient of a subband in G + p + g - 1 bit planes (p the precision it
// is given, g 0, 1, 2 for the LL, HL/LH and HH bands) and drops what lies
// above them. The 5/3 wavelet's coefficients reach the samples' largest
// magnitude A times the L1 norm of the band's equivalent filter, at most
// 2.94, 4.87 and 8.08 for any number of levels, plus the lifting steps'
// rounding, under 121 summed over five levels. A is 2^(p-1) for a sample
// as given, but 2^p - 1 for the chroma of the colour transform, which the
// codec still declares at p bits: with its default 2 guard bits the chroma
// of an 8-bit picture may need 749 in a low band where 511 is the most
// (hence the lost pixels), and a 1-bit picture's rounding needs more room
// still. The smallest G of 2..7 whose planes hold every bound is taken; the
// extra planes are empty and cost a few header bits per code block.
int GuardBitsFor(int32_t bits, bool colourTransform) {
  const double a = colourTransform ? std::ldexp(1.0, bits) - 1 : std::ldexp(1.0, bits - 1);
  constexpr double kNorm[3] = {2.94, 4.87, 8.08};
  constexpr double kRounding = 121;
  for (int g = 2; g < 7; ++g) {
    bool fits = true;
    for (int band = 0; band < 3; ++band)
      fits = fits && a * kNorm[band] + kRounding <= std::ldexp(1.0, g + bits + band - 1) - 1;
    if (fits) return g;
  }
  return 7;
}

}  // namespace
#endif  // PIXORAN_HAVE_OPENJPEG

// ---------------------------------------------------------------- temporary stream

namespace {
std::unique_ptr<TFileStream> NewTempFile() {
  std::string folder = PXSettings().TempFolder;
  if (folder.empty()) {
    folder = SystemTempPath();
    if (folder.size() > 250) folder.resize(250);
    if (!PathIsDirectory(folder)) MakeDirectoryPath(folder);
  }
  auto file = CreateTempFileStream(folder, "pixoran");
  if (!file) throw EFCreateError("Cannot create a temporary file in " + folder);
  return file;
}
}  // namespace

TPXTmpStream::TPXTmpStream() : TPXTmpStream(NewTempFile()) {}

// The base takes its own descriptor; the one made with the file closes with it.
TPXTmpStream::TPXTmpStream(std::unique_ptr<TFileStream> file) : TFileStream(::dup(file->Handle()), file->FileName()) {
  if (Handle() < 0) throw EFCreateError("Cannot create a temporary file");
}

// ---------------------------------------------------------------- probes

bool IsJP2Stream(TStream& stream) {
  TPositionGuard back(stream);
  uint8_t head[12];
  return stream.ReadExact(head, sizeof head) && std::memcmp(head, kJP2Signature, sizeof head) == 0;
}

bool IsJ2KStream(TStream& stream) {
  TPositionGuard back(stream);
  uint8_t head[4];
  return stream.ReadExact(head, sizeof head) && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF &&
         head[3] == 0x51;
}

// ---------------------------------------------------------------- reader

namespace {

constexpr char kName[] = "JPEG 2000";

void AbortWith(TPXProgressRec& progress, TPXIOResult kind, const std::string& text) {
  progress.AbortWith(kind, std::string(kName) + ": " + text);
}

}  // namespace

#if PIXORAN_HAVE_OPENJPEG
namespace {

uint32_t BE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t BE16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// ---------------------------------------------------------------- survey

// What the reader learns of a file before the codec sees it: where the code
// stream lies, how many of its bytes are entropy-coded data, and, of every
// coding-style marker in the main and tile-part headers, the settings that
// cost the codec most (the smallest code blocks and precincts, the most
// levels), so that its work is not underestimated by a tile that changes
// them.
struct TSurvey {
  int64_t Start = 0, End = 0;  // the code stream, absolute positions
  int64_t DataBytes = 0;       // tile-part data after SOD, and packed packet headers
  // SIZ
  int64_t Width = 0, Height = 0, X0 = 0, Y0 = 0, TileW = 0, TileH = 0, TileX0 = 0, TileY0 = 0;
  std::vector<uint8_t> Dx, Dy;  // per component
  // COD and COC
  int32_t MaxLevels = 0;
  int32_t MinBlockW = 10, MinBlockH = 10;  // exponents
  int32_t MinPrecinctW = 15, MinPrecinctH = 15;
  bool ColourTransform = false;  // a COD asks for the multiple component transform
  bool ChannelBoxes = false;     // a JP2 palette, component mapping or channel definition
  bool HaveSiz = false, HaveCod = false;
};

bool ReadAt(TStream& stream, int64_t pos, uint8_t* buffer, int64_t count) {
  try {
    return stream.Seek(pos, TSeekOrigin::soBeginning) == pos && stream.ReadExact(buffer, count);
  } catch (...) {
    return false;
  }
}

// The coding style of a COD (component field 0 bytes) or COC segment.
void NoteCodingStyle(const uint8_t* seg, int64_t length, int32_t componentBytes, bool cod, TSurvey& s) {
  const int64_t at = componentBytes + 1 + (cod ? 4 : 0);  // Ccoc, Scod/Scoc, SGcod
  if (length < at + 5) return;
  const bool precincts = (seg[componentBytes] & 1) != 0;
  if (cod) {
    s.HaveCod = true;
    if (seg[4] != 0) s.ColourTransform = true;
  }
  const int32_t levels = seg[at];
  s.MaxLevels = std::max(s.MaxLevels, std::min(levels, 32));
  s.MinBlockW = std::min(s.MinBlockW, (seg[at + 1] & 0x0F) + 2);
  s.MinBlockH = std::min(s.MinBlockH, (seg[at + 2] & 0x0F) + 2);
  if (precincts)
    for (int64_t i = at + 5; i < length && i <= at + 5 + levels; ++i) {
      s.MinPrecinctW = std::min(s.MinPrecinctW, seg[i] & 0x0F);
      s.MinPrecinctH = std::min(s.MinPrecinctH, seg[i] >> 4);
    }
}

// Marker segments from pos until SOT (main header) or SOD (tile-part
// header); returns the position of that marker, or -1.
int64_t WalkHeader(TStream& stream, int64_t pos, int64_t end, uint32_t stopAt, TSurvey& s) {
  std::vector<uint8_t> seg;
  while (pos + 4 <= end) {
    uint8_t m[4];
    if (!ReadAt(stream, pos, m, 4) || m[0] != 0xFF) return -1;
    const uint32_t marker = BE16(m);
    if (marker == stopAt) return pos;
    const int64_t length = BE16(m + 2);
    if (length < 2 || pos + 2 + length > end) return -1;
    const int64_t body = length - 2;
    if (marker == 0xFF51 || marker == 0xFF52 || marker == 0xFF53) {
      seg.resize(static_cast<size_t>(body));
      if (!ReadAt(stream, pos + 4, seg.data(), body)) return -1;
    }
    const int32_t componentBytes = s.Dx.size() < 257 ? 1 : 2;
    if (marker == 0xFF51 && body >= 36 && !s.HaveSiz) {  // SIZ
      const uint8_t* z = seg.data();
      s.Width = BE32(z + 2);
      s.Height = BE32(z + 6);
      s.X0 = BE32(z + 10);
      s.Y0 = BE32(z + 14);
      s.TileW = BE32(z + 18);
      s.TileH = BE32(z + 22);
      s.TileX0 = BE32(z + 26);
      s.TileY0 = BE32(z + 30);
      const int64_t comps = BE16(z + 34);
      if (body < 36 + 3 * comps) return -1;
      for (int64_t i = 0; i < comps; ++i) {
        s.Dx.push_back(z[36 + 3 * i + 1]);
        s.Dy.push_back(z[36 + 3 * i + 2]);
      }
      s.HaveSiz = true;
    } else if (marker == 0xFF52) {
      NoteCodingStyle(seg.data(), body, 0, true, s);
    } else if (marker == 0xFF53) {
      NoteCodingStyle(seg.data(), body, componentBytes, false, s);
    } else if (marker == 0xFF60 || marker == 0xFF61) {  // PPM, PPT: packet headers
      s.DataBytes += body;
    }
    pos += 2 + length;
  }
  return -1;
}

// The code stream: at the start, or in a JP2 file the first 'jp2c' box.
// Every box is walked (its header only), so boxes of any size before it
// are passed.
bool FindCodeStream(TStream& stream, int64_t base, int64_t size, bool jp2, TSurvey& s) {
  if (!jp2) {
    s.Start = base;
    s.End = size;
    return true;
  }
  std::function<bool(int64_t, int64_t, bool)> walk = [&](int64_t pos, int64_t end, bool top) {
    while (pos + 8 <= end) {
      uint8_t h[16];
      if (!ReadAt(stream, pos, h, 8)) return false;
      int64_t length = BE32(h);
      const uint32_t type = BE32(h + 4);
      int64_t header = 8;
      if (length == 1) {
        if (pos + 16 > end || !ReadAt(stream, pos + 8, h + 8, 8)) return false;
        const uint64_t xl = (uint64_t{BE32(h + 8)} << 32) | BE32(h + 12);
        if (xl > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        length = static_cast<int64_t>(xl);
        header = 16;
      } else if (length == 0) {
        length = end - pos;
      }
      if (top && type == 0x6A703263 && length >= header) {  // 'jp2c': a file cut short keeps what it has
        s.Start = pos + header;
        s.End = pos + std::min(length, end - pos);
        return true;
      }
      if (length < header || length > end - pos) return false;
      if (top && type == 0x6A703268) walk(pos + header, pos + length, false);  // 'jp2h'
      if (!top && (type == 0x70636C72 || type == 0x636D6170 || type == 0x63646566)) s.ChannelBoxes = true;
      pos += length;
    }
    return false;
  };
  return walk(base, size, true);
}

// Surveys the stream from its position, which it leaves as it found it.
// False when no code stream with a size marker is found (the codec then
// meets the same stream and reports it).
bool Survey(TStream& stream, bool jp2, TSurvey& s) {
  int64_t base = 0, size = 0;
  try {
    base = stream.Position();
    size = stream.Size();
  } catch (...) {
    return false;
  }
  bool ok = FindCodeStream(stream, base, size, jp2, s);
  uint8_t soc[2];
  ok = ok && ReadAt(stream, s.Start, soc, 2) && soc[0] == 0xFF && soc[1] == 0x4F;
  int64_t pos = ok ? WalkHeader(stream, s.Start + 2, s.End, 0xFF90, s) : -1;
  ok = ok && s.HaveSiz;
  // Tile-parts: SOT (its length field tells where the next one starts),
  // header markers, SOD, data.
  while (ok && pos >= 0 && pos + 12 <= s.End) {
    uint8_t sot[12];
    if (!ReadAt(stream, pos, sot, 12) || BE16(sot) != 0xFF90 || BE16(sot + 2) != 10) break;
    const int64_t psot = BE32(sot + 6);
    const int64_t partEnd = psot == 0 ? s.End : pos + psot;
    if (psot != 0 && (psot < 14 || partEnd > s.End)) break;
    const int64_t sod = WalkHeader(stream, pos + 12, partEnd, 0xFF93, s);
    if (sod < 0) break;
    s.DataBytes += partEnd - (sod + 2);
    if (psot == 0) break;
    pos = partEnd;
  }
  try {
    stream.SetPosition(base);
  } catch (...) {
    return false;
  }
  return ok;
}

// ---------------------------------------------------------------- the codec's work

// Every tile has at least one tile-part: a 12-byte SOT and a 2-byte SOD
// marker. A grid of more tiles than the data could hold is no code stream.
constexpr int64_t kMinBytesPerTile = 14;

// Reading the header, the codec sets up a record per tile and per tile
// component before any data is read: from a few hundred bytes claiming tiny
// tiles over a large picture, hundreds of megabytes and minutes. A grid the
// code stream could not hold, or whose records could not fit the memory
// budget, is refused. The cost per record is an upper estimate of the
// codec's own (measured: 9 KB for a 64 x 64 tile with its code blocks).
constexpr int64_t kBytesPerRecord = 8192;

bool TileGridFits(const TSurvey& s, TPXProgressRec& progress) {
  const int64_t xs = s.Width, ys = s.Height, xt = s.TileW, yt = s.TileH;
  if (xt == 0 || yt == 0 || xs <= s.TileX0 || ys <= s.TileY0 || xs <= s.X0 || ys <= s.Y0)
    return true;  // the codec refuses these
  // The codec divides some of these fields as signed 32-bit numbers: a
  // tile height of 2^32 - 1 is -1 to it, and gives as many tiles as rows.
  auto tilesAlong = [](int64_t size, int64_t origin, int64_t tile) {
    const int64_t plain = (size - origin + tile - 1) / tile;
    const int64_t a = static_cast<int32_t>(static_cast<uint32_t>(size - origin));
    const int64_t b = static_cast<int32_t>(static_cast<uint32_t>(tile));
    return std::max(plain, (a + b - 1) / b);
  };
  const int64_t across = tilesAlong(xs, s.TileX0, xt), down = tilesAlong(ys, s.TileY0, yt);
  const int64_t comps = static_cast<int64_t>(s.Dx.size());
  const int64_t limit = CodecMemoryLimit() / kBytesPerRecord;
  const std::string grid = std::to_string(across) + " x " + std::to_string(down) + " tiles";
  const int64_t bytes = s.End - s.Start;
  if (across > bytes / kMinBytesPerTile || down > bytes / kMinBytesPerTile ||
      across * down > bytes / kMinBytesPerTile) {
    progress.AbortWith(iorTooLarge, std::string(kName) + ": " + grid + " claimed by a code stream of " +
                                        std::to_string(bytes) + " bytes");
    return false;
  }
  if (across > limit || down > limit || across * down > limit / (comps + 1)) {
    progress.AbortWith(iorTooLarge, std::string(kName) + ": " + grid + " exceed the memory budget");
    return false;
  }
  return true;
}

// What decoding costs the codec, in bytes, as it allocates (measured with
// OpenJPEG 2.5 on pictures up to 8192 x 8192, flat and coded, one tile and
// many, code blocks of 4 x 4 to 64 x 64):
// - 4 bytes a decoded sample of the picture: the codec keeps 32 bits;
//   with one tile, the tile's buffer becomes the picture's;
// - with more tiles, one tile's samples again (a tile is decoded into its
//   own buffer and copied out);
// - a record per tile component (kBytesPerRecord), decoded or not;
// - 512 bytes a code block (210 to 430 measured: the block, its segments
//   and its pass records), at the smallest block and precinct sizes and the
//   most levels any header asks for, with a partial block at each band edge;
// - twice the data (the codec copies each block's bytes).
// Time follows the same terms: about 4 ns a byte of work.
constexpr double kBytesPerSample = 4;
constexpr double kBytesPerBlock = 512;

double BlocksOf(double w, double h, const TSurvey& s) {
  double blocks = 0;
  const int32_t levels = s.MaxLevels;
  for (int32_t r = 0; r <= levels; ++r) {
    const double scale = std::ldexp(1.0, levels - r);
    double bw = std::ceil(w / scale), bh = std::ceil(h / scale);
    double bands = 1;
    if (r > 0) {
      bw = std::ceil(bw / 2);
      bh = std::ceil(bh / 2);
      bands = 3;
    }
    const int32_t ew = std::max(0, std::min(s.MinBlockW, s.MinPrecinctW - (r > 0 ? 1 : 0)));
    const int32_t eh = std::max(0, std::min(s.MinBlockH, s.MinPrecinctH - (r > 0 ? 1 : 0)));
    blocks += bands * (std::ceil(bw / std::ldexp(1.0, ew)) + 1) * (std::ceil(bh / std::ldexp(1.0, eh)) + 1);
  }
  return blocks;
}

// Bytes of work for decoding the components given (their indexes).
double DecodeWork(const TSurvey& s, const std::vector<uint32_t>& comps) {
  const double w = static_cast<double>(s.Width - s.X0), h = static_cast<double>(s.Height - s.Y0);
  const double tw = static_cast<double>(std::min(s.TileW, s.Width - s.X0));
  const double th = static_cast<double>(std::min(s.TileH, s.Height - s.Y0));
  const double across = std::ceil(static_cast<double>(s.Width - s.TileX0) / static_cast<double>(s.TileW));
  const double down = std::ceil(static_cast<double>(s.Height - s.TileY0) / static_cast<double>(s.TileH));
  const double tiles = across * down;
  // The codec sets up every component's records, decoded or not.
  double work = 2.0 * static_cast<double>(s.DataBytes) +
                tiles * kBytesPerRecord * static_cast<double>(s.Dx.size() - comps.size());
  for (uint32_t c : comps) {
    const double dx = std::max<uint8_t>(s.Dx[c], 1), dy = std::max<uint8_t>(s.Dy[c], 1);
    const double cw = std::ceil(tw / dx) + 1, ch = std::ceil(th / dy) + 1;
    work += kBytesPerSample * std::ceil(w / dx) * std::ceil(h / dy);
    if (tiles > 1) work += kBytesPerSample * cw * ch;
    work += tiles * (kBytesPerRecord + kBytesPerBlock * BlocksOf(cw, ch, s));
  }
  return work;
}

// The most work a byte of entropy-coded data is taken to pay for. OpenJPEG
// codes a flat 8192 x 8192 grey picture in about 450 bytes of data: 620 KB
// of decoding work a byte, the densest a real encoder was seen to be (a flat
// picture costs it less, a byte, the larger it is). A file claiming more
// work than 1 MB a byte of its data describes a picture its data do not
// hold, and is refused. A picture of one mid grey has no data at all, at any
// size: 192 MB of work (under a second) is allowed whatever the data.
constexpr double kWorkPerDataByte = 1 << 20;
constexpr double kFreeWork = 192 << 20;

bool WorkFits(double work, const TSurvey& s, TPXProgressRec& progress) {
  if (work > kWorkPerDataByte * static_cast<double>(s.DataBytes) + kFreeWork) {
    progress.AbortWith(iorTooLarge, std::string(kName) + ": decoding would take " + std::to_string(work / 1e6) +
                                        " MB of work from " + std::to_string(s.DataBytes) + " bytes of coded data");
    return false;
  }
  const double limit = static_cast<double>(std::numeric_limits<int64_t>::max() / 2);
  return CheckWorkBuffer(kName, static_cast<int64_t>(std::min(work, limit)), progress);
}

void ReadBody(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPXProgressRec& progress) {
  OPJ_CODEC_FORMAT codecFormat;
  if (IsJP2Stream(stream)) codecFormat = OPJ_CODEC_JP2;
  else if (IsJ2KStream(stream)) codecFormat = OPJ_CODEC_J2K;
  else return AbortWith(progress, iorCorrupt, "neither a JP2 file nor a code stream");
  TSurvey survey;
  const bool surveyed = Survey(stream, codecFormat == OPJ_CODEC_JP2, survey);
  if (surveyed && !TileGridFits(survey, progress)) return;
  TStreamBinding binding(stream);
  binding.Progress = &progress;
  TOpjStream cs = OpenCodecStream(binding, true);
  TOpjCodec codec(opj_create_decompress(codecFormat));
  if (!cs || !codec) return AbortWith(progress, iorNoMemory, "the decoder cannot be set up");
  Silence(codec.get());
  TCodecErrors errors;
  opj_set_error_handler(codec.get(), NoteError, &errors);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  opj_image_t* raw = nullptr;
  // Strict: a truncated code stream is an error, not a partial image.
  const bool headerOk = opj_setup_decoder(codec.get(), &dp) && opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE) &&
                        opj_read_header(cs.get(), codec.get(), &raw);
  TOpjImage image(raw);
  // The codec does not always say that an allocation failed: when a decode
  // fails and the largest buffer it needs (one component's samples) cannot
  // be had either, memory is what failed.
  double largest = 0;
  auto noMemory = [&] {
    if (errors.NoMemory || largest > static_cast<double>(std::numeric_limits<size_t>::max() / 2)) return true;
    void* p = largest > 0 ? std::malloc(static_cast<size_t>(largest)) : nullptr;
    std::free(p);
    return largest > 0 && p == nullptr;
  };
  auto failDecode = [&](const std::string& what) {
    if (noMemory()) AbortWith(progress, iorNoMemory, "no memory to decode " + what);
    else AbortWith(progress, iorCorrupt, "the code stream cannot be decoded (" + what + ": truncated or damaged)");
  };
  TLayout layout;
  if (!headerOk || !image) return failDecode("the header");
  if (!ChooseLayout(*image, layout))
    return AbortWith(progress, iorUnsupported,
                     "colour space " + std::to_string(image->color_space) + " with " + std::to_string(image->numcomps) +
                         " components is not read");
  // The codec's header must be the one surveyed.
  if (!surveyed || survey.Dx.size() != image->numcomps || survey.Width != image->x1 || survey.Height != image->y1)
    return AbortWith(progress, iorCorrupt, "the code stream's headers cannot be read");
  const auto width = static_cast<int32_t>(image->x1 - image->x0);
  const auto height = static_cast<int32_t>(image->y1 - image->y0);
  if (!CheckDeclaredImage(kName, width, height, 24, 0, 0, progress)) return;
  params.Width = width;
  params.Height = height;
  params.BitsPerSample = layout.Bits;
  params.SamplesPerPixel = layout.Count;
  params.SetDpiX(PXSettings().DefaultDpiX);
  params.SetDpiY(PXSettings().DefaultDpiY);
  params.FreePalette();
  if (paramsOnly) {
    // A JP2 palette or channel definition changes the components only when
    // pixels are decoded: one pixel is, to report the image's own layout.
    if (codecFormat == OPJ_CODEC_JP2 && image->x0 < static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) &&
        image->y0 < static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
      const auto x0 = static_cast<OPJ_INT32>(image->x0), y0 = static_cast<OPJ_INT32>(image->y0);
      if (opj_set_decode_area(codec.get(), image.get(), x0, y0, x0 + 1, y0 + 1) &&
          opj_decode(codec.get(), cs.get(), image.get()) && ChooseLayout(*image, layout)) {
        params.BitsPerSample = layout.Bits;
        params.SamplesPerPixel = layout.Count;
      }
    }
    return;
  }

  // Only the components shown are decoded, unless a colour transform (the
  // code stream's or a JP2 file's channel boxes, which the codec applies
  // only to all components) needs them all.
  std::vector<uint32_t> comps;
  const bool allComponents = survey.ColourTransform || (codecFormat == OPJ_CODEC_JP2 && survey.ChannelBoxes) ||
                             image->numcomps <= static_cast<uint32_t>(layout.Count);
  for (uint32_t c = 0; c < (allComponents ? image->numcomps : static_cast<uint32_t>(layout.Count)); ++c)
    comps.push_back(c);
  // Those not shown may cost as much as those shown (an alpha channel, a
  // few more), not more: thousands of them would be work that shows nothing.
  double shown = 0, hidden = 0;
  for (uint32_t c : comps)
    (c < static_cast<uint32_t>(layout.Count) ? shown : hidden) +=
        std::ceil(static_cast<double>(width) / image->comps[c].dx) *
        std::ceil(static_cast<double>(height) / image->comps[c].dy);
  if (hidden > shown)
    return AbortWith(progress, iorTooLarge,
                     std::to_string(comps.size() - static_cast<size_t>(layout.Count)) +
                         " components not shown would be decoded for " + std::to_string(layout.Count) + " shown (" +
                         std::to_string(survey.DataBytes) + " bytes of coded data)");
  if (!WorkFits(DecodeWork(survey, comps), survey, progress)) return;
  for (uint32_t c : comps)
    largest = std::max(largest, kBytesPerSample * std::ceil(static_cast<double>(width) / image->comps[c].dx) *
                                    std::ceil(static_cast<double>(height) / image->comps[c].dy));
  if (!allComponents &&
      !opj_set_decoded_components(codec.get(), static_cast<OPJ_UINT32>(comps.size()), comps.data(), OPJ_FALSE))
    return failDecode("the components");

  // A one-tile picture is decoded in bands, a cancel seen between them; the
  // codec decodes a picture of many tiles a tile at a time, and a cancel
  // refuses its next tile's data. Bands need every component's rows to
  // start with the band's, and no JP2 channel boxes (the codec applies
  // them to the whole picture at once).
  bool bands = survey.TileW >= survey.Width - survey.TileX0 && survey.TileH >= survey.Height - survey.TileY0 &&
               !(codecFormat == OPJ_CODEC_JP2 && survey.ChannelBoxes) && image->x1 <= 0x7FFFFFFFu &&
               image->y1 <= 0x7FFFFFFFu;
  for (uint32_t c : comps) bands = bands && image->comps[c].dy != 0 && 64 % image->comps[c].dy == 0;
  // Deciding an area sets the image's extent to it: the picture's is kept.
  const uint32_t originX = image->x0, originY = image->y0, endX = image->x1, endY = image->y1;
  const int64_t step =
      bands ? J2000BandRows(width, height, static_cast<int32_t>(comps.size()), survey.DataBytes) : height;
  progress.Start(height);
  bool allocated = false;
  for (int64_t top = originY; top < endY;) {
    const int64_t bottom = bands ? std::min<int64_t>(endY, (top / step + 1) * step) : endY;
    if (progress.Aborted()) return;
    if (bands &&
        !opj_set_decode_area(codec.get(), image.get(), static_cast<OPJ_INT32>(originX), static_cast<OPJ_INT32>(top),
                             static_cast<OPJ_INT32>(endX), static_cast<OPJ_INT32>(bottom)))
      return failDecode("a band");
    if (!opj_decode(codec.get(), cs.get(), image.get())) return failDecode("the picture");
    if (progress.Aborted()) return;
    // A JP2 palette or channel definition changes the components: look
    // again, and report what was decoded.
    TLayout decoded;
    if (!ChooseLayout(*image, decoded))
      return AbortWith(progress, iorUnsupported, "the decoded components are not read");
    if (!allocated) {
      layout = decoded;
      params.BitsPerSample = layout.Bits;
      params.SamplesPerPixel = layout.Count;
      const TPXPixelFormat format = layout.Model == TColorModel::Grey && layout.Bits == 1 ? pxBW1 : pxBGR24;
      if (!bitmap.Allocate(width, height, format))
        return AbortWith(progress, iorNoMemory,
                         "no storage for a " + std::to_string(width) + " x " + std::to_string(height) + " image");
      allocated = true;
    } else if (decoded.Model != layout.Model || decoded.Count != layout.Count || decoded.Bits != layout.Bits) {
      return AbortWith(progress, iorCorrupt, "the picture's bands differ");
    }
    if (!ConvertImage(*image, layout, bitmap, width, static_cast<int32_t>(top - originY),
                      static_cast<int32_t>(bottom - originY), originX, originY, progress))
      return;
    top = bottom;
  }
  if (!opj_end_decompress(codec.get(), cs.get())) return failDecode("the end of the code stream");
}

}  // namespace

void ReadJ2000Stream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                     TPXProgressRec& progress) {
  RunFilter(
      progress, [&] { ReadBody(stream, bitmap, params, paramsOnly, progress); }, kName);
}
#else
void ReadJ2000Stream(TStream&, TPXBitmap&, TIOParamsVals&, bool, TPXProgressRec& progress) {
  AbortWith(progress, iorUnsupported, "this build of the library has no JPEG 2000 codec (OpenJPEG)");
}
#endif

// ---------------------------------------------------------------- writer

float J2000RateToRatio(double rate) {
  if (rate >= 1.0) return 0.0f;
  if (!(rate > kMinJ2000Rate)) rate = kMinJ2000Rate;  // NaN too
  return static_cast<float>(1.0 / rate);
}

#if PIXORAN_HAVE_OPENJPEG
void WriteJ2000Stream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, int32_t format,
                      TPXProgressRec& progress) {
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  const TPXPixelFormat pixelFormat = bitmap.PixelFormat();
  if (width <= 0 || height <= 0 || (format != 0 && format != 1) || pixelFormat == pxNone) {
    AbortWith(progress, iorFailed, "there is no image to write");
    return;
  }
  const bool bw = pixelFormat == pxBW1;
  int32_t bits = params.BitsPerSample >= 1 && params.BitsPerSample <= 16 ? params.BitsPerSample : 8;
  const bool grey = bw || params.J2000ColorSpace == 0;
  if (bw) bits = 1;
  const uint32_t numComps = grey ? 1 : 3;
  if (!CheckWorkBuffer(kName, int64_t{width} * height * numComps * 4, progress)) return;

  opj_image_cmptparm_t comps[3];
  std::memset(comps, 0, sizeof comps);
  for (auto& c : comps) {
    c.dx = c.dy = 1;
    c.w = static_cast<OPJ_UINT32>(width);
    c.h = static_cast<OPJ_UINT32>(height);
    c.prec = static_cast<OPJ_UINT32>(bits);
    c.sgnd = 0;
  }
  TOpjImage image(opj_image_create(numComps, comps, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!image) {
    AbortWith(progress, iorNoMemory, "no memory for the encoder's components");
    return;
  }
  image->x0 = image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(width);
  image->y1 = static_cast<OPJ_UINT32>(height);
  if (!FillComponents(bitmap, *image, bits, progress)) return;

  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  cp.tcp_rates[0] = J2000RateToRatio(params.J2000Rate);
  cp.cp_disto_alloc = 1;
  cp.irreversible = 0;
  cp.prog_order = params.J2000ProgressionOrder == 1 ? OPJ_RLCP : OPJ_LRCP;
  // The codec sizes its output at 1.4 times the samples' bits and 500
  // bytes, and fails the tile beyond that. The wavelet and the colour
  // transform give each sample more bits than its precision, which a
  // sample of few bits (noise above all) then needs: below 8 bits the
  // samples are coded as they are, in one resolution, where a sample costs
  // about its own bits.
  const bool plain = bits < 8;
  cp.tcp_mct = numComps == 3 && !plain ? 1 : 0;
  cp.numresolution = plain ? 1 : ResolutionsFor(width, height);

  TStreamBinding binding(stream);
  TOpjStream cs = OpenCodecStream(binding, false);
  TOpjCodec codec(opj_create_compress(format == 0 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!cs || !codec) {
    AbortWith(progress, iorNoMemory, "the encoder cannot be set up");
    return;
  }
  Silence(codec.get());
  const std::string guard = "GUARD_BITS=" + std::to_string(GuardBitsFor(bits, cp.tcp_mct != 0));
  const char* const extra[] = {guard.c_str(), nullptr};
  const bool encoded = opj_setup_encoder(codec.get(), &cp, image.get()) &&
                       opj_encoder_set_extra_options(codec.get(), extra) &&
                       opj_start_compress(codec.get(), image.get(), cs.get()) && opj_encode(codec.get(), cs.get()) &&
                       opj_end_compress(codec.get(), cs.get());
  if (binding.WriteFailed) AbortWith(progress, iorWriteFailed, WriteFailureText(stream));
  else if (!encoded) AbortWith(progress, iorFailed, "the encoder failed");
}
#else
void WriteJ2000Stream(TStream&, TPXBitmap&, TIOParamsVals&, int32_t, TPXProgressRec& progress) {
  AbortWith(progress, iorUnsupported, "this build of the library has no JPEG 2000 codec (OpenJPEG)");
}
#endif

bool J2000Ready(bool /*write*/) { return PIXORAN_HAVE_OPENJPEG != 0; }

std::string BuildJ2000Options(const TIOParamsVals& params) {
  char number[64];
  const auto res = std::to_chars(number, number + sizeof number, params.J2000Rate);
  std::string text = "rate=" + std::string(number, res.ptr);
  if (params.J2000ProgressionOrder == 0) text += " prg=lrcp";
  else if (params.J2000ProgressionOrder == 1) text += " prg=rlcp";
  return text;
}

// ---------------------------------------------------------------- descriptors

void J2000FormatRead(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress,
                     bool paramsOnly, int64_t /*dataLength*/, TPXBitmap& /*alpha*/) {
  ReadJ2000Stream(stream, bitmap, params, paramsOnly, progress);
}

void JP2FormatWrite(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress,
                    TPXBitmap* /*alpha*/) {
  WriteJ2000Stream(stream, bitmap, params, 0, progress);
}

void J2KFormatWrite(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRec& progress,
                    TPXBitmap* /*alpha*/) {
  WriteJ2000Stream(stream, bitmap, params, 1, progress);
}

}  // namespace pixoran
