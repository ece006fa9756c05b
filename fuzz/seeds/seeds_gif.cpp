// Seeds of the GIF fuzz target: one-frame files from our writer at every
// depth, interlaced, transparent and with comments, and files built by hand
// for what the writer does not make (87a, several frames with local tables
// and disposal methods, a frame without any colour table).
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds_common.h"
#include "core/kopxutils_bitmap.h"
#include "io/formats/gif/giffilter.h"
#include "io/formats/gif/giflzw.h"
#include "io/pixoranio_params.h"
#include "core/pxprogress.h"
#include "platform/streams.h"

namespace {

using namespace pixoran;
using namespace pixoran::fuzzseeds;

std::vector<uint8_t> Written(TPXBitmap& bitmap, int32_t bits, bool interlaced, std::vector<std::string> comments) {
  TIOParamsVals params;
  params.BitsPerSample = bits;
  params.GIFInterlaced = interlaced;
  params.GIFComments = std::move(comments);
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  TMemoryStream out;
  WriteGIFStream(out, bitmap, params, progress);
  return aborting ? std::vector<uint8_t>{} : out.Bytes();
}

// Header, optional global table of 4 entries, then blocks.
struct TBytes {
  std::vector<uint8_t> b;
  void U8(int v) { b.push_back(static_cast<uint8_t>(v)); }
  void U16(int v) { U8(v), U8(v >> 8); }
  void Header(const char* version, int w, int h, bool global) {
    b.insert(b.end(), version, version + 6);
    U16(w), U16(h), U8(global ? 0x81 : 0x01), U8(1), U8(0);
    if (global)
      for (int v : {0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255}) U8(v);
  }
  void Control(int disposal, bool transparent, int index) {
    for (int v : {0x21, 0xF9, 4, (disposal << 2) | (transparent ? 1 : 0), 5, 0, index, 0}) U8(v);
  }
  void Frame(int x, int y, int w, int h, bool local, bool interlaced) {
    U8(0x2C), U16(x), U16(y), U16(w), U16(h), U8((local ? 0x81 : 0) | (interlaced ? 0x40 : 0));
    if (local)
      for (int v : {10, 20, 30, 200, 100, 50, 0, 0, 0, 255, 255, 255}) U8(v);
    std::vector<uint8_t> idx(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>((i / 3 + i % 7) & 3);
    TMemoryStream s;
    GIFLZWCompress(s, h, w, interlaced, idx.data(), 2);
    b.insert(b.end(), s.Bytes().begin(), s.Bytes().end());
  }
};

bool WriteGifSeeds(const std::string& folder) {
  bool ok = true;
  auto save = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    ok = !bytes.empty() && SaveSeed(folder + "/" + name, bytes) && ok;
  };
  TPXBitmap rgb;
  if (!rgb.Allocate(19, 11, pxBGR24)) return false;
  for (int32_t y = 0; y < 11; ++y) {
    uint8_t* row = rgb.Scanline(y);
    for (int32_t x = 0; x < 19 * 3; ++x) row[x] = static_cast<uint8_t>((x * 37 + y * 11) & 0xF0);
  }
  for (int32_t bits : {1, 2, 4, 8})
    save("rgb_" + std::to_string(bits) + "bit.gif", Written(rgb, bits, bits == 4, {"seed", std::string(300, 'x')}));
  TPXBitmap* alpha = rgb.GetAlphaChannel();
  for (int32_t y = 0; y < 11; ++y) alpha->Scanline(y)[y] = 0;
  save("rgb_transparent.gif", Written(rgb, 5, false, {}));
  save("rgb_transparent_1bit.gif", Written(rgb, 1, true, {}));

  TBytes anim;
  anim.Header("GIF89a", 12, 8, true);
  anim.Control(1, false, 0);
  anim.Frame(0, 0, 12, 8, false, false);
  anim.Control(2, true, 3);
  anim.Frame(3, 2, 5, 4, true, true);
  anim.Control(3, false, 0);
  anim.Frame(8, 5, 4, 3, false, false);
  anim.U8(0x3B);
  save("animation.gif", anim.b);

  // Hostile shapes: a comment before frames on a screen only the comment
  // could pay for; unknown blocks between frames and bytes after the
  // trailer; many frames, the last one the one asked for; a frame whose
  // data are damaged after frames that decode.
  TBytes padded;
  padded.Header("GIF89a", 4000, 4000, true);
  for (int v : {0x21, 0xFE}) padded.U8(v);
  for (int k = 0; k < 40; ++k) {
    padded.U8(250);
    padded.b.insert(padded.b.end(), 250, 'c');
  }
  padded.U8(0);
  padded.Frame(0, 0, 2, 2, false, false);
  padded.Frame(2, 2, 2, 2, false, false);
  padded.U8(0x3B);
  save("comment_buys_no_screen.gif", padded.b);

  TBytes between;
  between.Header("GIF89a", 16, 4, true);
  for (int k = 0; k < 8; ++k) {
    for (int v : {0x21, 0xFF, 11}) between.U8(v);
    between.b.insert(between.b.end(), 11, 'A');
    for (int v : {3, 1, 0, 0, 0}) between.U8(v);
    between.Control(k % 4, k % 2 == 1, k % 4);
    between.Frame(2 * k, k % 2, 2, 2, k % 3 == 0, false);
  }
  between.U8(0x3B);
  between.b.insert(between.b.end(), 64, 0x5A);
  save("blocks_between_and_after.gif", between.b);

  TBytes many;
  many.Header("GIF89a", 32, 1, true);
  for (int k = 0; k < 600; ++k) many.Frame(k % 32, 0, 1, 1, false, false);
  many.U8(0x3B);
  save("six_hundred_frames.gif", many.b);

  TBytes damaged;
  damaged.Header("GIF89a", 6, 2, true);
  damaged.Frame(0, 0, 3, 2, false, false);
  damaged.Frame(3, 0, 3, 2, false, false);
  damaged.U8(0x2C), damaged.U16(0), damaged.U16(0), damaged.U16(2), damaged.U16(2), damaged.U8(0);
  damaged.U8(12);  // no minimum code size beyond 9
  damaged.U8(0x3B);
  save("damaged_after_frames.gif", damaged.b);

  TBytes old;
  old.Header("GIF87a", 6, 3, false);
  old.Frame(0, 0, 6, 3, false, false);
  old.U8(0x3B);
  save("gif87a_no_table.gif", old.b);
  return ok;
}

const bool registered = RegisterSeedWriter("gif", &WriteGifSeeds);

}  // namespace
