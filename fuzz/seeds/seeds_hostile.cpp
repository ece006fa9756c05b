// Seeds of the hostile shapes the small-file table loads (padding before,
// between and after the image data, repetition, late placement), with less
// padding, for the JPEG, PNG, BMP, ICO and TGA targets.
#include <string>

#include "fuzz/seeds/seeds_common.h"
#include "tests/io/hostile_shapes.h"

namespace pixoran::fuzzseeds {
namespace {

bool WriteShapes(const std::string& folder, const std::string& format) {
  bool ok = true;
  int n = 0;
  for (const hostile::TShape& s : hostile::Shapes(16 * 1024))
    if (s.format == format) ok = SaveSeed(folder + "/hostile-" + std::to_string(n++), s.file) && ok;
  return ok && n > 0;
}

const bool kJpeg = RegisterSeedWriter("jpeg", [](const std::string& f) { return WriteShapes(f, "jpeg"); });
const bool kPng = RegisterSeedWriter("png", [](const std::string& f) { return WriteShapes(f, "png"); });
const bool kBmp = RegisterSeedWriter("bmp", [](const std::string& f) { return WriteShapes(f, "bmp"); });
const bool kIco = RegisterSeedWriter("ico", [](const std::string& f) { return WriteShapes(f, "ico"); });
const bool kTga = RegisterSeedWriter("tga", [](const std::string& f) { return WriteShapes(f, "tga"); });

}  // namespace
}  // namespace pixoran::fuzzseeds
