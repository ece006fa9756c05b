// TIFF pages as other programs make and read them: ImageMagick's and
// libvips's CIE L*a*b*, libtiff's and netpbm's tools in every layout the
// reader takes, pages whose blocks are missing or cut short, sample formats
// we refuse, and the costs a page's claims may buy, each checked against the
// other program's pixels or complaints.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "io/external_tools.h"
#include "io/formats/tiff/tiffilt.h"
#include "io/formats/tiff/tiffilt_internal.h"
#include "io/pixoranio.h"
#include "io/load_costs.h"
#include "io/probe_runner.h"
#include "platform/streams.h"
#include "tests/sanitized.h"
#include "testsupport.h"

namespace pixoran {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ReadFileBytes;
using testing::ReadPnm;
using testing::RunTool;
using testing::TPnm;

// ImageMagick's convert, when the set-up script installed it (a stand-in
// of the same name that is not ImageMagick does not count).
std::string ImageMagick() {
  for (const char* c : {"convert-im6.q16", "/usr/bin/convert", "convert"})
    if (std::system((std::string(c) + " -version 2>/dev/null | grep -q '^Version: ImageMagick'").c_str()) == 0)
      return c;
  return "";
}

// What libtiff decodes from a page's strips (tiffinfo -d), as bytes.
Bytes LibtiffStripBytes(const std::string& file);

struct TLoaded {
  TPXBitmap bitmap, alpha;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TPXIOResultRec result;
};

void Load(const Bytes& file, TLoaded& l, bool native = false, TPXProgressRec* progressIn = nullptr) {
  TReadOnlyMemoryStream ms(file.data(), static_cast<int64_t>(file.size()));
  TPXProgressRec own;
  TPXProgressRec& pr = progressIn ? *progressIn : own;
  pr.Aborting = &l.aborting;
  pr.Result = &l.result;
  l.params.KeepNativeFormat = native ? 1 : 0;
  int32_t pages = 0;
  ReadTIFFStream(&l.bitmap, ms, pages, false, false, true, &l.alpha, false, pr, &l.params);
}

// Largest channel difference of a bitmap (shown as 24-bit) and a PNM of its
// size (16-bit PNM samples taken at 8 bits, rounded).
int WorstAgainst(TPXBitmap& b, const TPnm& p, int32_t y0 = 0, int32_t y1 = -1) {
  if (b.Width() != p.Width || b.Height() != p.Height) return 1000;
  if (y1 < 0) y1 = p.Height;
  TPXBitmap c;
  c.CopyPixelsFrom(b);
  c.SetPixelFormat(pxBGR24);
  int worst = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* r = c.Scanline(y);
    for (int32_t x = 0; x < p.Width; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const int v = (p.At(x, y, p.Channels == 1 ? 0 : ch) * 255 + p.MaxVal / 2) / p.MaxVal;
        worst = std::max(worst, std::abs(r[x * 3 + 2 - ch] - v));
      }
  }
  return worst;
}

// A little-endian TIFF built entry by entry; the data follows the header.
struct TBuild {
  struct E {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;
  };
  std::vector<E> e;
  Bytes data;
  static void P16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
  static void P32(Bytes& b, uint32_t v) { P16(b, v & 0xFFFF), P16(b, v >> 16); }
  void Short(uint16_t tag, std::vector<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) P16(b, x);
    e.push_back({tag, 3, uint32_t(v.size()), b});
  }
  void Long(uint16_t tag, std::vector<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) P32(b, x);
    e.push_back({tag, 4, uint32_t(v.size()), b});
  }
  Bytes Build() const {
    Bytes f = {'I', 'I', 42, 0};
    const uint32_t ifd = uint32_t(8 + data.size() + (data.size() & 1));
    P32(f, ifd);
    f.insert(f.end(), data.begin(), data.end());
    if (data.size() & 1) f.push_back(0);
    uint32_t extra = ifd + 2 + uint32_t(e.size()) * 12 + 4;
    Bytes tail;
    P16(f, uint32_t(e.size()));
    for (const E& x : e) {
      P16(f, x.tag), P16(f, x.type), P32(f, x.count);
      if (x.value.size() <= 4) {
        Bytes v = x.value;
        v.resize(4, 0);
        f.insert(f.end(), v.begin(), v.end());
      } else {
        P32(f, extra + uint32_t(tail.size()));
        tail.insert(tail.end(), x.value.begin(), x.value.end());
      }
    }
    P32(f, 0);
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
  }
};

// A bilevel page of w x h in Group 4 (compression 4) whose strips are
// stripBytes each, offsets given for `held` of them.
Bytes FaxClaim(uint32_t w, uint32_t h, uint32_t rowsPerStrip, uint32_t stripBytes, uint32_t held) {
  TBuild t;
  t.data = Bytes(static_cast<size_t>(stripBytes) * held, 0x00);
  t.Long(256, {w});
  t.Long(257, {h});
  t.Short(258, {1});
  t.Short(259, {4});
  t.Short(262, {0});
  std::vector<uint32_t> offsets, counts;
  for (uint32_t i = 0; i < held; ++i) offsets.push_back(8 + i * stripBytes), counts.push_back(stripBytes);
  t.Long(273, offsets);
  t.Long(278, {rowsPerStrip});
  t.Long(279, counts);
  return t.Build();
}

class TiffOthers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveTool("tiffcp") || !testing::HaveTool("tifftopnm")) GTEST_SKIP() << "libtiff-tools, netpbm";
    dir_ = testing::MakeTempDir("tiffothers");
  }
  std::string P(const std::string& n) const { return dir_ + "/" + n; }
  std::string dir_;
};

// A picture of every grey (row 0) and a colour chart (a 4 x 4 x 4 cube and
// random colours, every channel 64 to 223: 8-bit L*a*b* steps of one unit
// move a colour near a channel of 0 by dozens of levels, whoever codes it),
// written as PPM.
void WriteChart(const std::string& path, int32_t& w, int32_t& h, std::vector<uint8_t>& rgb) {
  w = 256, h = 2;
  rgb.clear();
  for (int g = 0; g < 256; ++g) rgb.insert(rgb.end(), {uint8_t(g), uint8_t(g), uint8_t(g)});
  std::mt19937 rng(7);
  for (int i = 0; i < 256; ++i) {
    if (i < 64)
      rgb.insert(rgb.end(), {uint8_t(64 + i / 16 * 48), uint8_t(64 + i / 4 % 4 * 48), uint8_t(64 + i % 4 * 48)});
    else rgb.insert(rgb.end(), {uint8_t(64 + rng() % 160), uint8_t(64 + rng() % 160), uint8_t(64 + rng() % 160)});
  }
  std::string head = "P6\n256 2\n255\n";
  Bytes f(head.begin(), head.end());
  f.insert(f.end(), rgb.begin(), rgb.end());
  testing::WriteFileBytes(path, f.data(), f.size());
}

// The picture of RGB bytes saved through the I/O component as an 8-bit
// L*a*b* page; `source` gets the picture saved.
bool SaveLabPage(const std::vector<uint8_t>& rgb, int32_t w, int32_t h, const std::string& path, TPXBitmap& source) {
  TPixoranIO io;
  if (!io.PXBitmap()->Allocate(w, h, pxBGR24)) return false;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* s = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      uint8_t* d = io.PXBitmap()->Scanline(y) + x * 3;
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  io.Params().TIFFPhotometric = 7;
  io.Params().SamplesPerPixel = 3;
  io.Params().BitsPerSample = 8;
  io.Params().TIFFCompression = 0;
  io.SaveToFile(path);
  if (io.Aborting()) return false;
  source.CopyPixelsFrom(*io.PXBitmap());
  return true;
}

// CIE L*a*b* both ways against ImageMagick: its pages read as it shows them,
// ours show in it as the picture saved, and our own round trip keeps every
// grey within 1.
TEST_F(TiffOthers, CIELabAgreesWithImageMagickBothWays) {
  const std::string im = ImageMagick();
  if (im.empty()) GTEST_SKIP() << "ImageMagick (tools/setup.sh)";
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  WriteChart(P("chart.ppm"), w, h, rgb);

  // ImageMagick's page, read by us and by ImageMagick.
  ASSERT_TRUE(RunTool(im + " " + P("chart.ppm") + " -colorspace Lab -compress none " + P("im.tif")));
  ASSERT_TRUE(RunTool(im + " " + P("im.tif") + " -colorspace sRGB -depth 8 " + P("im.ppm")));
  TPnm theirs;
  ASSERT_TRUE(ReadPnm(P("im.ppm"), theirs));
  TLoaded ours;
  Load(ReadFileBytes(P("im.tif")), ours);
  ASSERT_FALSE(ours.aborting) << ours.result.Text;
  // ImageMagick codes a neutral grey's b* as -1 and reads every a* and b*
  // code half a unit higher than TIFF defines it; the code -1 read as TIFF
  // defines it is up to 3 levels of blue.
  const int greyIn = WorstAgainst(ours.bitmap, theirs, 0, 1), chartIn = WorstAgainst(ours.bitmap, theirs, 1, 2);
  EXPECT_LE(greyIn, 3);
  // The chart is not within 2: ImageMagick codes a* and b* about a unit
  // below CIE's values (64,224,224: 208,-41,-13 where CIE gives 208.4,
  // -39.7, -11.9), which moves a colour with a channel near 64 by up to a
  // dozen levels, and 8-bit codes alone move such colours by up to 4.
  EXPECT_LE(chartIn, 12);

  // Our page (written through the I/O component), read by ImageMagick.
  TPXBitmap source;
  ASSERT_TRUE(SaveLabPage(rgb, w, h, P("ours.tif"), source));
  ASSERT_TRUE(RunTool(im + " " + P("ours.tif") + " -colorspace sRGB -depth 8 " + P("ours.ppm")));
  TPnm shown;
  ASSERT_TRUE(ReadPnm(P("ours.ppm"), shown));
  const int greyOut = WorstAgainst(source, shown, 0, 1), chartOut = WorstAgainst(source, shown, 1, 2);
  EXPECT_LE(greyOut, 2);
  EXPECT_LE(chartOut, 12);
  std::printf(
      "L*a*b* against ImageMagick: its page read by us, greys %d chart %d; ours read by it, greys %d chart %d\n",
      greyIn, chartIn, greyOut, chartOut);

  // Our own round trip: every grey within 1.
  TLoaded back;
  Load(ReadFileBytes(P("ours.tif")), back);
  ASSERT_FALSE(back.aborting);
  for (int g = 0; g < 256; ++g)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.bitmap.Scanline(0)[g * 3 + c], g, 1) << "grey " << g;
}

// CIE L*a*b* written out: TIFF's codes (L* x 255 / 100, signed a* and b*)
// relative to a white of chromaticity (x, y), adapted to D65 by Bradford's
// cone responses, the sRGB primaries and curve; and back.
struct TCIE {
  double white[3];
  static void Mul(const double m[3][3], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  }
  explicit TCIE(double x, double y) : white{x / y, 1.0, (1 - x - y) / y} {}
  // XYZ under `from` as XYZ under `to`.
  static void Adapt(const double from[3], const double to[3], const double in[3], double out[3]) {
    static const double b[3][3] = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    static const double bi[3][3] = {
        {0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912}, {-0.0085287, 0.0400428, 0.9684867}};
    double cf[3], ct[3], c[3];
    Mul(b, from, cf), Mul(b, to, ct), Mul(b, in, c);
    for (int i = 0; i < 3; ++i) c[i] *= ct[i] / cf[i];
    Mul(bi, c, out);
  }
  static constexpr double kD65[3] = {0.95047, 1.0, 1.08883};
  void ToRGB(int lByte, int a, int b, int rgb[3]) const {
    const double l = lByte * 100.0 / 255.0, fy = (l + 16) / 116, k = 24389.0 / 27, e = 216.0 / 24389;
    auto inv = [&](double f) { return f * f * f > e ? f * f * f : (116 * f - 16) / k; };
    const double xyz[3] = {white[0] * inv(fy + a / 500.0), l > k * e ? fy * fy * fy : l / k,
                           white[2] * inv(fy - b / 200.0)};
    double d65[3], lin[3];
    Adapt(white, kD65, xyz, d65);
    static const double m[3][3] = {
        {3.2404542, -1.5371385, -0.4985314}, {-0.9692660, 1.8760108, 0.0415560}, {0.0556434, -0.2040259, 1.0572252}};
    Mul(m, d65, lin);
    for (int i = 0; i < 3; ++i) {
      const double c = std::max(0.0, lin[i]);
      const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
      rgb[i] = static_cast<int>(std::clamp(std::lround(v * 255), 0L, 255L));
    }
  }
  void ToLab(const int rgb[3], int lab[3]) const {
    double lin[3], d65[3], xyz[3];
    for (int i = 0; i < 3; ++i) {
      const double v = rgb[i] / 255.0;
      lin[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    static const double m[3][3] = {
        {0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}};
    Mul(m, lin, d65);
    Adapt(kD65, white, d65, xyz);
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    const double fx = f(xyz[0] / white[0]), fy = f(xyz[1] / white[1]), fz = f(xyz[2] / white[2]);
    lab[0] = static_cast<int>(std::lround((116 * fy - 16) * 2.55));
    lab[1] = static_cast<int>(std::lround(500 * (fx - fy)));
    lab[2] = static_cast<int>(std::lround(200 * (fy - fz)));
  }
};

// Our reading of L*a*b* codes, with the D65 white the tag names and with
// D50 (no tag), is CIE's (within a level for rounding); our writing gives
// CIE's codes (within one), as libtiff decodes our page's bytes.
TEST_F(TiffOthers, CIELabIsCIEsBothWays) {
  Bytes codes;
  for (int l = 0; l <= 255; l += 15)
    for (int a = -120; a <= 120; a += 20)
      for (int b = -120; b <= 120; b += 20)
        codes.insert(codes.end(), {uint8_t(l), uint8_t(int8_t(a)), uint8_t(int8_t(b))});
  const uint32_t w = 13 * 13, h = static_cast<uint32_t>(codes.size() / 3 / w);
  for (bool tagged : {true, false}) {
    SCOPED_TRACE(tagged ? "WhitePoint D65" : "no WhitePoint: D50");
    TBuild t;
    t.data = codes;
    t.Long(256, {w});
    t.Long(257, {h});
    t.Short(258, {8, 8, 8});
    t.Short(262, {8});
    t.Long(273, {8});
    t.Short(277, {3});
    t.Long(279, {uint32_t(codes.size())});
    if (tagged) {
      Bytes v;
      for (uint32_t x : {3127u, 10000u, 3290u, 10000u}) TBuild::P32(v, x);
      t.e.push_back({318, 5, 2, v});
    }
    TLoaded l;
    Load(t.Build(), l);
    ASSERT_FALSE(l.aborting) << l.result.Text;
    const TCIE cie = tagged ? TCIE(0.3127, 0.3290) : TCIE(0.3457, 0.3585);
    int worst = 0;
    for (uint32_t i = 0; i < w * h; ++i) {
      int rgb[3];
      cie.ToRGB(codes[i * 3], int8_t(codes[i * 3 + 1]), int8_t(codes[i * 3 + 2]), rgb);
      const uint8_t* p = l.bitmap.Scanline(int32_t(i / w)) + (i % w) * 3;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[2 - c] - rgb[c]));
    }
    EXPECT_LE(worst, 1);
  }
  // Writing: every grey and a chart, the codes libtiff reads from our page.
  TPixoranIO io;
  ASSERT_TRUE(io.PXBitmap()->Allocate(256, 2, pxBGR24));
  std::mt19937 rng(11);
  std::vector<std::array<int, 3>> colours;
  for (int x = 0; x < 256; ++x) colours.push_back({x, x, x});
  for (int x = 0; x < 256; ++x) colours.push_back({int(rng() % 256), int(rng() % 256), int(rng() % 256)});
  for (int i = 0; i < 512; ++i) {
    uint8_t* d = io.PXBitmap()->Scanline(i / 256) + (i % 256) * 3;
    d[0] = uint8_t(colours[i][2]), d[1] = uint8_t(colours[i][1]), d[2] = uint8_t(colours[i][0]);
  }
  io.Params().TIFFPhotometric = 7;
  io.Params().SamplesPerPixel = 3;
  io.Params().BitsPerSample = 8;
  io.Params().TIFFCompression = 0;
  io.SaveToFile(P("cie.tif"));
  ASSERT_FALSE(io.Aborting()) << io.LastResultText();
  const Bytes got = LibtiffStripBytes(P("cie.tif"));
  ASSERT_EQ(got.size(), 512u * 3);
  const TCIE d65(0.3127, 0.3290);
  int worst = 0;
  for (int i = 0; i < 512; ++i) {
    int lab[3];
    d65.ToLab(colours[i].data(), lab);
    worst = std::max({worst, std::abs(got[i * 3] - lab[0]), std::abs(int8_t(got[i * 3 + 1]) - lab[1]),
                      std::abs(int8_t(got[i * 3 + 2]) - lab[2])});
  }
  EXPECT_LE(worst, 1);
}

// libvips's command line, when the set-up script installed it.
bool HaveVips() { return std::system("vips --version 2>/dev/null | grep -q '^vips-'") == 0; }

// CIE L*a*b* both ways against libvips. libvips codes L*a*b* relative to
// D65, writes no WhitePoint and reads every page as D65; a page without
// the tag is D50's, so its page is compared once D65 is named in its tag.
// Its page reads in both as the same colours, and ours shows in it as our
// reading of it (both decode the same codes), within 2.
TEST_F(TiffOthers, CIELabAgreesWithLibvipsBothWays) {
  if (!HaveVips()) GTEST_SKIP() << "libvips's command line vips (libvips-tools, installed by tools/setup.sh)";
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  WriteChart(P("chart.ppm"), w, h, rgb);
  const TCIE d65(0.3127, 0.3290);
  // vips shows a page through its float L*a*b*: straight from the 8-bit
  // codes it goes through a coarse table that shows white as 251.
  auto shownByVips = [&](const std::string& tif, TPnm& shown) {
    return RunTool("vips LabQ2Lab " + tif + " " + tif + ".v && vips colourspace " + tif + ".v " + tif + ".ppm srgb") &&
           ReadPnm(tif + ".ppm", shown);
  };

  // libvips's page: it writes 8-bit L*a*b* from its coded form (float
  // L*a*b* would be written as floats).
  ASSERT_TRUE(RunTool("vips colourspace " + P("chart.ppm") + " " + P("vips.v") + " labq && vips tiffsave " +
                      P("vips.v") + " " + P("vips.tif")));
  ASSERT_TRUE(RunTool("tiffinfo " + P("vips.tif") + " > " + P("vips.info") + " 2>/dev/null"));
  const Bytes info = ReadFileBytes(P("vips.info"));
  const std::string infoText(info.begin(), info.end());
  ASSERT_NE(infoText.find("Photometric Interpretation: CIE L*a*b*"), std::string::npos) << infoText;
  ASSERT_NE(infoText.find("Bits/Sample: 8"), std::string::npos) << infoText;
  ASSERT_EQ(infoText.find("White Point"), std::string::npos) << infoText;
  // Its codes are CIE's relative to D65 (a* and b* cut to whole units).
  const Bytes codes = LibtiffStripBytes(P("vips.tif"));
  ASSERT_EQ(codes.size(), 512u * 3);
  int codeWorst = 0;
  for (int i = 0; i < 512; ++i) {
    const int src[3] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
    int lab[3];
    d65.ToLab(src, lab);
    codeWorst = std::max({codeWorst, std::abs(codes[i * 3] - lab[0]), std::abs(int8_t(codes[i * 3 + 1]) - lab[1]),
                          std::abs(int8_t(codes[i * 3 + 2]) - lab[2])});
  }
  EXPECT_LE(codeWorst, 1);
  ASSERT_TRUE(
      RunTool("cp " + P("vips.tif") + " " + P("vips65.tif") + " && tiffset -s 318 0.3127 0.3290 " + P("vips65.tif")));
  TPnm theirs;
  ASSERT_TRUE(shownByVips(P("vips65.tif"), theirs));
  TLoaded ours, untagged;
  Load(ReadFileBytes(P("vips65.tif")), ours);
  ASSERT_FALSE(ours.aborting) << ours.result.Text;
  Load(ReadFileBytes(P("vips.tif")), untagged);
  ASSERT_FALSE(untagged.aborting) << untagged.result.Text;
  const int greyIn = WorstAgainst(ours.bitmap, theirs, 0, 1), chartIn = WorstAgainst(ours.bitmap, theirs, 1, 2);
  EXPECT_LE(greyIn, 2);
  EXPECT_LE(chartIn, 2);

  // Our page, read by libvips: as we read it, and as the CIE formulas read
  // its codes. Against the picture saved the chart is off by what 8-bit
  // codes lose, which the formulas show as well.
  TPXBitmap source;
  ASSERT_TRUE(SaveLabPage(rgb, w, h, P("ours.tif"), source));
  TPnm shown;
  ASSERT_TRUE(shownByVips(P("ours.tif"), shown));
  TLoaded back;
  Load(ReadFileBytes(P("ours.tif")), back);
  ASSERT_FALSE(back.aborting) << back.result.Text;
  const int greyOut = WorstAgainst(back.bitmap, shown, 0, 1), chartOut = WorstAgainst(back.bitmap, shown, 1, 2);
  EXPECT_LE(greyOut, 2);
  EXPECT_LE(chartOut, 2);
  const Bytes ourCodes = LibtiffStripBytes(P("ours.tif"));
  ASSERT_EQ(ourCodes.size(), 512u * 3);
  int formulaOut = 0, codesLose = 0;
  for (int i = 0; i < 512; ++i) {
    int r[3];
    d65.ToRGB(ourCodes[i * 3], int8_t(ourCodes[i * 3 + 1]), int8_t(ourCodes[i * 3 + 2]), r);
    for (int c = 0; c < 3; ++c) {
      formulaOut = std::max(formulaOut, std::abs(r[c] - shown.At(i % 256, i / 256, c) * 255 / shown.MaxVal));
      codesLose = std::max(codesLose, std::abs(r[c] - rgb[i * 3 + c]));
    }
  }
  EXPECT_LE(formulaOut, 2);
  const int greySaved = WorstAgainst(source, shown, 0, 1), chartSaved = WorstAgainst(source, shown, 1, 2);
  EXPECT_LE(greySaved, 2);
  EXPECT_LE(chartSaved, codesLose + 1);
  std::printf(
      "L*a*b* against libvips: its page (D65 named) read by us, greys %d chart %d (untagged, as D50: chart %d); its "
      "codes from CIE's %d; ours read by it against our reading, greys %d chart %d, against the formulas %d, against "
      "the picture greys %d chart %d (the formulas: %d)\n",
      greyIn, chartIn, WorstAgainst(untagged.bitmap, theirs, 1, 2), codeWorst, greyOut, chartOut, formulaOut, greySaved,
      chartSaved, codesLose);
}

// Pages other programs make, in every layout the reader takes, each shown as
// libtiff shows it (tifftopnm, or tiff2rgba for what tifftopnm does not
// decode), pixel by pixel.
TEST_F(TiffOthers, OtherProgramsPagesShowAsLibtiffShowsThem) {
  // A larger picture so that strips and tiles are several.
  {
    std::string head = "P6\n83 61\n255\n";
    Bytes f(head.begin(), head.end());
    std::mt19937 rng(3);
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 83; ++x) {
        const int n = int(rng() % 9);
        f.insert(f.end(), {uint8_t(x * 3 + n), uint8_t(y * 4), uint8_t((x / 9 + y / 7) % 2 ? 200 : 30 + n)});
      }
    testing::WriteFileBytes(P("src.ppm"), f.data(), f.size());
  }
  ASSERT_TRUE(RunTool("ppmtopgm " + P("src.ppm") + " > " + P("src.pgm")));
  ASSERT_TRUE(RunTool("pgmtopbm -threshold " + P("src.pgm") + " > " + P("src.pbm")));
  ASSERT_TRUE(RunTool("pnmtotiff -none " + P("src.ppm") + " > " + P("rgb.tif")));
  ASSERT_TRUE(RunTool("pnmtotiff -none " + P("src.pgm") + " > " + P("grey.tif")));
  ASSERT_TRUE(RunTool("pnmtotiff -none " + P("src.pbm") + " > " + P("bw.tif")));
  const std::string im = ImageMagick();
  struct TRow {
    const char* name;
    std::string make;  // shell command writing $OUT
    bool viaRGBA;      // libtiff's RGBA reader is the reference
    int tolerance;
    bool needsIM;
  };
  auto cp = [&](const std::string& opts, const char* from) { return "tiffcp " + opts + " " + P(from) + " $OUT"; };
  const std::vector<TRow> rows = {
      {"tiffcp none strips of 7", cp("-c none -r 7", "rgb.tif"), false, 0, false},
      {"tiffcp LZW", cp("-c lzw", "rgb.tif"), false, 0, false},
      {"tiffcp LZW predictor", cp("-c lzw:2 -r 5", "rgb.tif"), false, 0, false},
      {"tiffcp Deflate predictor", cp("-c zip:2", "rgb.tif"), false, 0, false},
      {"tiffcp PackBits", cp("-c packbits -r 3", "rgb.tif"), false, 0, false},
      {"tiffcp tiles LZW", cp("-c lzw -t -w 32 -l 16", "rgb.tif"), false, 0, false},
      {"tiffcp tiles PackBits", cp("-c packbits -t -w 16 -l 32", "rgb.tif"), false, 0, false},
      {"tiffcp separate planes", cp("-c none -p separate", "rgb.tif"), false, 0, false},
      {"tiffcp separate planes LZW", cp("-c lzw -p separate -r 8", "rgb.tif"), false, 0, false},
      {"tiffcp separate tiles", cp("-c none -p separate -t -w 16 -l 16", "rgb.tif"), false, 0, false},
      {"tiffcp JPEG YCbCr", cp("-c jpeg -r 16", "rgb.tif"), true, 3, false},
      {"tiffcp JPEG RGB", cp("-c jpeg:r -r 16", "rgb.tif"), true, 3, false},
      {"tiffcp JPEG tiles", cp("-c jpeg -t -w 32 -l 32", "rgb.tif"), true, 3, false},
      {"tiffcp grey LZW", cp("-c lzw", "grey.tif"), false, 0, false},
      {"tiffcp grey tiles Deflate", cp("-c zip -t -w 16 -l 16", "grey.tif"), false, 0, false},
      {"tiffcp grey JPEG", cp("-c jpeg -r 8", "grey.tif"), true, 3, false},
      {"tiffcp bilevel Group 3", cp("-c g3", "bw.tif"), false, 0, false},
      {"tiffcp bilevel Group 3 2-D", cp("-c g3:2d", "bw.tif"), false, 0, false},
      {"tiffcp bilevel Group 4", cp("-c g4 -r 20", "bw.tif"), false, 0, false},
      {"tiffcp bilevel Group 4 tiles", cp("-c g4 -t -w 32 -l 32", "bw.tif"), false, 0, false},
      {"tiffcp bilevel PackBits", cp("-c packbits", "bw.tif"), false, 0, false},
      {"tiff2bw", "tiff2bw " + P("rgb.tif") + " $OUT", false, 0, false},
      {"tiff2bw LZW", "tiff2bw -c lzw " + P("rgb.tif") + " $OUT", false, 0, false},
      {"ppm2tiff", "ppm2tiff " + P("src.ppm") + " $OUT", false, 0, false},
      {"ppm2tiff LZW", "ppm2tiff -c lzw " + P("src.ppm") + " $OUT", false, 0, false},
      {"ppm2tiff PackBits grey", "ppm2tiff -c packbits " + P("src.pgm") + " $OUT", false, 0, false},
      {"ppm2tiff bilevel Group 4", "ppm2tiff -c g4 " + P("src.pbm") + " $OUT", false, 0, false},
      {"ImageMagick RGB big-endian", im + " " + P("src.ppm") + " -endian MSB -compress none $OUT", false, 0, true},
      {"ImageMagick RGB 16-bit", im + " " + P("src.ppm") + " -depth 16 -compress zip $OUT", false, 1, true},
      {"ImageMagick palette", im + " " + P("src.ppm") + " -colors 40 -type palette -compress lzw $OUT", false, 0, true},
      {"ImageMagick 4-bit palette", im + " " + P("src.ppm") + " -colors 16 -type palette -depth 4 $OUT", false, 0,
       true},
      {"ImageMagick RGBA", im + " " + P("src.ppm") + " -alpha set -compress none $OUT", false, 0, true},
      {"ImageMagick grey MSB", im + " " + P("src.pgm") + " -endian MSB -compress rle $OUT", false, 0, true},
      {"ImageMagick Group 4", im + " " + P("src.pbm") + " -compress group4 $OUT", false, 0, true},
      {"ImageMagick fax", im + " " + P("src.pbm") + " -compress fax $OUT", false, 0, true},
      {"ImageMagick JPEG", im + " " + P("src.ppm") + " -compress jpeg $OUT", true, 3, true},
      {"ImageMagick CMYK", im + " " + P("src.ppm") + " -colorspace CMYK -compress lzw $OUT", true, 1, true},
      {"ImageMagick CMYK tiles", im + " " + P("src.ppm") + " -colorspace CMYK -define tiff:tile-geometry=16x16 $OUT",
       true, 1, true},
      {"tiffcp CMYK separate tiles",
       im + " " + P("src.ppm") + " -colorspace CMYK " + P("cmyk.tif") + " && tiffcp -p separate -t -w 16 -l 16 " +
           P("cmyk.tif") + " $OUT",
       true, 1, true},
  };
  int compared = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow& r = rows[i];
    SCOPED_TRACE(r.name);
    if (r.needsIM && im.empty()) continue;
    const std::string out = P("o" + std::to_string(i) + ".tif");
    ASSERT_TRUE(RunTool("OUT=" + out + "; " + r.make)) << r.make;
    const std::string ref = P("o" + std::to_string(i) + ".pnm");
    if (r.viaRGBA)
      ASSERT_TRUE(
          RunTool("tiff2rgba -c none " + out + " " + out + ".rgba && tifftopnm -quiet " + out + ".rgba > " + ref));
    else ASSERT_TRUE(RunTool("tifftopnm -quiet " + out + " > " + ref));
    TPnm theirs;
    ASSERT_TRUE(ReadPnm(ref, theirs));
    TLoaded ours;
    Load(ReadFileBytes(out), ours);
    ASSERT_FALSE(ours.aborting) << ours.result.Text;
    EXPECT_EQ(ours.result.Kind, iorOk) << ours.result.Text;
    EXPECT_LE(WorstAgainst(ours.bitmap, theirs), r.tolerance);
    ++compared;
  }
  std::printf("other programs' pages compared: %d\n", compared);
}

// The value array of a directory entry (SHORT or LONG) of a little-endian
// file with one directory, for editing what libtiff's tools wrote.
struct TEntryArray {
  size_t entry = 0, at = 0;
  uint32_t count = 0, width = 0;
  uint32_t Get(const Bytes& f, uint32_t i) const {
    uint32_t v = 0;
    for (uint32_t k = 0; k < width; ++k) v |= uint32_t(f[at + i * width + k]) << (8 * k);
    return v;
  }
  void Set(Bytes& f, uint32_t i, uint32_t v) const {
    for (uint32_t k = 0; k < width; ++k) f[at + i * width + k] = uint8_t(v >> (8 * k));
  }
};
bool FindEntry(const Bytes& f, uint16_t tag, TEntryArray& a) {
  auto u16 = [&](size_t o) { return uint32_t(f[o] | f[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  if (f.size() < 8 || f[0] != 'I') return false;
  const size_t ifd = u32(4);
  if (ifd + 2 > f.size()) return false;
  for (uint32_t i = 0; i < u16(ifd) && ifd + 14 + i * 12 <= f.size(); ++i) {
    const size_t e = ifd + 2 + i * 12;
    if (u16(e) != tag) continue;
    a.entry = e;
    a.width = u16(e + 2) == 3 ? 2 : 4;
    a.count = u32(e + 4);
    a.at = a.count * a.width <= 4 ? e + 8 : u32(e + 8);
    return a.at + size_t{a.count} * a.width <= f.size();
  }
  return false;
}

// Pages whose blocks are missing or cut short: libtiff's tools' pages
// edited (blocks' offsets and counts zeroed, fewer blocks listed, the last
// block's data moved to the end of the file and cut in half), and a page
// declaring 9 strips and holding 1. We load what there is, say the file is
// damaged and show every block the file holds whole as libtiff shows it;
// the pages as the tools wrote them are clean.
TEST_F(TiffOthers, MissingOrCutBlocksAreNotedAsDamage) {
  // 40 x 36, each pixel coded with its coordinates.
  {
    std::string head = "P6\n40 36\n255\n";
    Bytes f(head.begin(), head.end());
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 40; ++x) f.insert(f.end(), {uint8_t(x * 6), uint8_t(y * 7), uint8_t(x * y)});
    testing::WriteFileBytes(P("src.ppm"), f.data(), f.size());
  }
  ASSERT_TRUE(RunTool("ppm2tiff " + P("src.ppm") + " " + P("src.tif")));
  ASSERT_TRUE(RunTool("tiffcp -c none -r 8 " + P("src.tif") + " " + P("strips.tif")));
  ASSERT_TRUE(RunTool("tiffcp -c none -t -w 16 -l 16 " + P("src.tif") + " " + P("tiles.tif")));
  // 8 x 9 grey in strips of a row, `held` of them in the file.
  auto page = [](uint32_t held) {
    TBuild t;
    t.data = Bytes(8 * held, 0x80);
    t.Long(256, {8});
    t.Long(257, {9});
    t.Short(258, {8});
    t.Short(259, {1});
    t.Short(262, {1});
    std::vector<uint32_t> offsets, counts;
    for (uint32_t i = 0; i < held; ++i) offsets.push_back(8 + 8 * i), counts.push_back(8);
    t.Long(273, offsets);
    t.Long(278, {1});
    t.Long(279, counts);
    return t.Build();
  };
  const bool tiles = true, strips = false;
  // Blocks' offsets and counts zeroed.
  auto zero = [](bool tiled, std::vector<uint32_t> blocks) {
    return [=](Bytes& f) {
      TEntryArray o, n;
      if (!FindEntry(f, tiled ? 324 : 273, o) || !FindEntry(f, tiled ? 325 : 279, n)) return false;
      for (uint32_t b : blocks) o.Set(f, b, 0), n.Set(f, b, 0);
      return true;
    };
  };
  // Only the first `listed` blocks listed.
  auto fewer = [](bool tiled, uint32_t listed) {
    return [=](Bytes& f) {
      TEntryArray o, n;
      if (!FindEntry(f, tiled ? 324 : 273, o) || !FindEntry(f, tiled ? 325 : 279, n)) return false;
      for (const TEntryArray* a : {&o, &n})
        for (int k = 0; k < 4; ++k) f[a->entry + 4 + k] = uint8_t(listed >> (8 * k));
      return true;
    };
  };
  // The last block's data moved to the end of the file and cut in half;
  // its count still names the whole.
  auto cut = [](bool tiled) {
    return [=](Bytes& f) {
      TEntryArray o, n;
      if (!FindEntry(f, tiled ? 324 : 273, o) || !FindEntry(f, tiled ? 325 : 279, n)) return false;
      const uint32_t last = o.count - 1, at = o.Get(f, last), bytes = n.Get(f, last);
      if (at + bytes > f.size()) return false;
      const Bytes half(f.begin() + at, f.begin() + at + bytes / 2);
      o.Set(f, last, uint32_t(f.size()));
      f.insert(f.end(), half.begin(), half.end());
      return true;
    };
  };
  struct TRow {
    const char* name;
    Bytes file;  // as written whole
    std::function<bool(Bytes&)> edit;
    int32_t blockWidth, blockHeight;
    std::vector<int32_t> damaged;  // blocks, across then down
    bool libtiffComplains;
    int32_t heldRows = 0;  // rows of a block cut short its data holds
  };
  const Bytes strip = ReadFileBytes(P("strips.tif")), tile = ReadFileBytes(P("tiles.tif"));
  const std::vector<TRow> rows = {
      {"9 strips declared, 1 held",
       page(9),
       [&](Bytes& f) { return f = page(1), true; },
       8,
       1,
       {1, 2, 3, 4, 5, 6, 7, 8},
       true},
      {"tiffcp strips, strip 2 missing", strip, zero(strips, {2}), 40, 8, {2}, true},
      {"tiffcp strips, the last cut short", strip, cut(strips), 40, 8, {4}, true, 2},
      {"tiffcp tiles, tiles 4 and 7 missing", tile, zero(tiles, {4, 7}), 16, 16, {4, 7}, true},
      {"tiffcp tiles, 6 of 9 listed", tile, fewer(tiles, 6), 16, 16, {6, 7, 8}, true},
      // libtiff reads past the file's end here without a word.
      {"tiffcp tiles, the last cut short", tile, cut(tiles), 16, 16, {8}, false, 8},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow& r = rows[i];
    SCOPED_TRACE(r.name);
    // The page unedited is clean, for libtiff and for us.
    const std::string whole = P("whole" + std::to_string(i) + ".tif"), damaged = P("d" + std::to_string(i) + ".tif");
    Bytes file = r.file;
    testing::WriteFileBytes(whole, file.data(), file.size());
    EXPECT_FALSE(RunTool("tiff2rgba " + whole + " " + whole + ".rgba 2>&1 | grep -q ."));
    TLoaded clean;
    Load(file, clean);
    EXPECT_FALSE(clean.aborting);
    EXPECT_EQ(clean.result.Kind, iorOk) << clean.result.Text;
    ASSERT_TRUE(r.edit(file));
    testing::WriteFileBytes(damaged, file.data(), file.size());
    if (r.libtiffComplains) {
      EXPECT_TRUE(RunTool("tiff2rgba -c none " + damaged + " " + damaged + ".rgba 2>&1 | grep -q ."));
    }
    ASSERT_TRUE(RunTool("tiff2rgba -c none " + damaged + " " + damaged + ".rgba 2>/dev/null && tifftopnm -quiet " +
                        damaged + ".rgba > " + damaged + ".pnm"));
    TPnm theirs;
    ASSERT_TRUE(ReadPnm(damaged + ".pnm", theirs));
    TLoaded l;
    Load(file, l);
    EXPECT_FALSE(l.aborting);
    EXPECT_EQ(l.result.Kind, iorCorrupt) << l.result.Text;
    ASSERT_EQ(l.bitmap.Width(), theirs.Width);
    ASSERT_EQ(l.bitmap.Height(), theirs.Height);
    // Every block held whole as libtiff shows it, pixel by pixel; the rows
    // a block cut short holds as the picture's coordinates code them.
    TPXBitmap shown;
    shown.CopyPixelsFrom(l.bitmap);
    shown.SetPixelFormat(pxBGR24);
    const int32_t across = (theirs.Width + r.blockWidth - 1) / r.blockWidth;
    int compared = 0, worst = 0, held = 0, heldWorst = 0;
    for (int32_t y = 0; y < theirs.Height; ++y) {
      const uint8_t* row = shown.Scanline(y);
      for (int32_t x = 0; x < theirs.Width; ++x) {
        const int32_t block = y / r.blockHeight * across + x / r.blockWidth;
        if (std::find(r.damaged.begin(), r.damaged.end(), block) != r.damaged.end()) {
          if (y % r.blockHeight >= r.heldRows) continue;
          ++held;
          const int coded[3] = {uint8_t(x * 6), uint8_t(y * 7), uint8_t(x * y)};
          for (int c = 0; c < 3; ++c) heldWorst = std::max(heldWorst, std::abs(row[x * 3 + 2 - c] - coded[c]));
          continue;
        }
        ++compared;
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(row[x * 3 + 2 - c] -
                                           theirs.At(x, y, theirs.Channels == 1 ? 0 : c) * 255 / theirs.MaxVal));
      }
    }
    EXPECT_GT(compared, 0);
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(held > 0, r.heldRows > 0);
    EXPECT_EQ(heldWorst, 0);
    std::printf("%s: %s; %d pixels compared, %d of a block cut short\n", r.name, l.result.Text.c_str(), compared, held);
  }
}

// Floating-point samples (ImageMagick's 16-bit floats) and signed ones are
// refused with a reason; the bitmap stays as it was.
TEST_F(TiffOthers, FloatAndSignedSamplesAreRefused) {
  ASSERT_TRUE(RunTool("pgmmake 0.5 2 2 > " + P("g.pgm") + " && pnmtotiff -none " + P("g.pgm") + " > " + P("g.tif")));
  std::vector<std::string> files;
  const std::string im = ImageMagick();
  if (!im.empty()) {
    // ImageMagick complains of a tag it sets for floats but writes the page.
    RunTool(im + " " + P("g.pgm") + " -depth 16 -define quantum:format=floating-point -compress none " + P("f16.tif"));
    ASSERT_TRUE(RunTool("tiffinfo " + P("f16.tif") + " 2>/dev/null | grep -q 'Sample Format: IEEE floating point'"));
    files.push_back(P("f16.tif"));
  }
  // Signed 8-bit grey, as libtiff reads it (tiffinfo names the format).
  TBuild t;
  t.data = Bytes(4, 0x90);
  t.Long(256, {2});
  t.Long(257, {2});
  t.Short(258, {8});
  t.Short(262, {1});
  t.Long(273, {8});
  t.Long(279, {4});
  t.Short(339, {2});
  const Bytes signedPage = t.Build();
  testing::WriteFileBytes(P("s8.tif"), signedPage.data(), signedPage.size());
  EXPECT_TRUE(RunTool("tiffinfo " + P("s8.tif") + " 2>/dev/null | grep -q 'Sample Format: signed integer'"));
  files.push_back(P("s8.tif"));
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    TLoaded l;
    ASSERT_TRUE(l.bitmap.Allocate(3, 3, pxBGR24));
    for (int32_t y = 0; y < 3; ++y) std::memset(l.bitmap.Scanline(y), 77, 9);
    Load(ReadFileBytes(f), l);
    EXPECT_TRUE(l.aborting);
    EXPECT_EQ(l.result.Kind, iorUnsupported) << l.result.Text;
    EXPECT_NE(l.result.Text.find("samples are not read"), std::string::npos) << l.result.Text;
    EXPECT_EQ(l.bitmap.Width(), 3);
    EXPECT_EQ(l.bitmap.Scanline(0)[0], 77);
  }
}

// A page of one JPEG strip reports progress and stops at a cancel through
// the caller's record.
TEST_F(TiffOthers, OneStripJPEGPageUsesTheCallersProgress) {
  ASSERT_TRUE(RunTool("ppmmake rgb:80/40/20 120 90 > " + P("c.ppm") + " && ppm2tiff " + P("c.ppm") + " " + P("c.tif") +
                      " && tiffcp -c jpeg -r 90 " + P("c.tif") + " " + P("j.tif")));
  const Bytes file = ReadFileBytes(P("j.tif"));
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "whole");
    TLoaded l;
    int calls = 0, last = -1, hundreds = 0;
    TPXProgressRec pr;
    pr.OnProgress = [&](TObject*, int percent) {
      ++calls, last = percent, hundreds += percent == 100;
      if (cancel) l.aborting = true;
    };
    Load(file, l, false, &pr);
    EXPECT_GT(calls, cancel ? 0 : 5);
    if (cancel) {
      // The TIFF reader's start and the JPEG reader's first row; then it stops.
      EXPECT_LE(calls, 2);
      EXPECT_TRUE(l.aborting);
      // The JPEG reader stopped: nothing of the strip reached the page.
      if (l.bitmap.Height() == 90) {
        EXPECT_EQ(l.bitmap.Scanline(89)[0], 0);
      }
    } else {
      EXPECT_FALSE(l.aborting);
      EXPECT_GE(last, 90);
      EXPECT_LE(hundreds, 1);
      ASSERT_EQ(l.bitmap.Height(), 90);
      EXPECT_NEAR(l.bitmap.Scanline(89)[2], 0x80, 2);
    }
  }
}

// The fax claim: a Group 4 page of 100 x 16.4 M pixels from 14 KB of data
// (kept in fuzz/regressions/tiff) is refused before its bitmap is had; one
// whose rows a little data cannot hold loads blank, noted as damaged.
TEST(TiffClaims, FaxRowsBoundedByTheData) {
  const Bytes big = FaxClaim(100, 16382457, 16382457, 14000, 1);
  TLoaded l;
  Load(big, l);
  EXPECT_TRUE(l.aborting);
  EXPECT_EQ(l.result.Kind, iorTooLarge) << l.result.Text;
  EXPECT_EQ(l.bitmap.Width(), 0);
  // No data at all for 600 rows of 100: loaded, noted.
  TLoaded s;
  Load(FaxClaim(100, 600, 600, 0, 0), s);
  EXPECT_FALSE(s.aborting) << s.result.Text;
  EXPECT_EQ(s.result.Kind, iorCorrupt);
  EXPECT_EQ(s.bitmap.Height(), 600);
  // Rows the data can hold: 1,000 rows from 200 bytes, clean.
  TLoaded ok;
  Load(FaxClaim(100, 1000, 1000, 200, 1), ok);
  EXPECT_FALSE(ok.aborting) << ok.result.Text;
  EXPECT_NE(ok.result.Text.find("fax page"), 0u);
}

// 51 tags of a megabyte each, all pointing at the same megabyte.
Bytes ManyLargeTags() {
  TBuild t;
  t.data = Bytes(1000000, 0x41);
  t.Long(256, {16});
  t.Long(257, {16});
  t.Short(258, {8});
  t.Short(262, {1});
  for (uint16_t tag : {269, 270, 271, 272, 285, 305, 306, 33432}) t.e.push_back({tag, 2, 1000000, {}});
  for (uint16_t tag : {273, 279, 324, 325, 320, 301, 33723, 32932, 34675, 347, 336, 338})
    t.e.push_back({tag, 4, 250000, {}});
  Bytes f = t.Build();
  // Every long value at offset 8 (the data).
  const size_t ifd = 8 + t.data.size();
  const size_t n = f[ifd] | f[ifd + 1] << 8;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = &f[ifd + 2 + i * 12];
    const uint32_t count = p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24;
    if (count > 4) p[8] = 8, p[9] = p[10] = p[11] = 0;
  }
  return f;
}

// The values a directory's entries point at are copied up to the file's
// size, however many entries point at the same bytes.
TEST(TiffClaims, DirectoryValuesBoundedByTheFile) {
  const Bytes f = ManyLargeTags();
  TReadOnlyMemoryStream ms(f.data(), static_cast<int64_t>(f.size()));
  tiff_detail::TSource src(ms, 0, static_cast<int64_t>(f.size()));
  tiff_detail::TDirectory dir;
  ASSERT_TRUE(tiff_detail::LoadDirectory(src, 8 + 1000000, tiff_detail::IsPageTag, INT64_MAX, dir));
  EXPECT_LE(dir.values.size(), f.size() + (size_t{1} << 20));
  EXPECT_GE(dir.entries.size(), 4u);
}

// The shapes of hostile TIFF files, each run in the probe at its fixed
// memory budget and at the library's default one. A row is refused for its
// size (iorTooLarge: the data cannot pay for the page) within 256 MB, or
// loads its page at a peak within the module's constants (load_costs.h):
// rows of at most MaxExpansion bytes a byte of the data its blocks list
// (none 64, PackBits 128, LZW 1,500, fax 20,000) and a megabyte, the largest
// block besides, and the table's 128 MB base (the probe's own 20 MB among
// it). A row whose picture is beyond 256 MB is run with a data limit that
// admits that bound. Processor times are printed only.
TEST(SmallFileClaims, TiffShapes) {
  const std::string d = testing::MakeTempDir("tiffshapes");
  // A tiled Group 4 page of side x side in tiles of tile x tile whose first
  // tiles (all, when one tile covers the page) list the same data bytes of
  // zeros: an all-white Group 4 row is a bit, so every row it codes is
  // one a single byte can pay for.
  auto tiled = [](uint32_t side, uint32_t tile, uint32_t data) {
    TBuild t;
    t.data = Bytes(data, 0);
    const uint32_t listed = tile >= side ? 1 : 4;
    t.Long(256, {side});
    t.Long(257, {side});
    t.Short(258, {1});
    t.Short(259, {4});
    t.Short(262, {0});
    t.Long(322, {tile});
    t.Long(323, {tile});
    t.Long(324, std::vector<uint32_t>(listed, 8));
    t.Long(325, std::vector<uint32_t>(listed, data));
    return t.Build();
  };

  // A grey page of side x side in tiles of tile x tile, every tile's data
  // the same short stream (LZW: clear, 0, end; PackBits: a run of 128).
  auto shared = [](uint32_t side, uint32_t tile, uint16_t compression) {
    TBuild t;
    t.data = compression == 5 ? Bytes{0x80, 0x00, 0x20, 0x10} : Bytes{0x81, 0x00};
    const uint32_t tiles = (side / tile) * (side / tile);
    t.Long(256, {side});
    t.Long(257, {side});
    t.Short(258, {8});
    t.Short(259, {compression});
    t.Short(262, {1});
    t.Long(322, {tile});
    t.Long(323, {tile});
    t.Long(324, std::vector<uint32_t>(tiles, 8));
    t.Long(325, std::vector<uint32_t>(tiles, uint32_t(t.data.size())));
    return t.Build();
  };
  constexpr long kBaseKB = 128 * 1024;
  constexpr int kFixedOnly = 1;
  struct TShape {
    const char* name;
    Bytes file;
    TPXIOResult kind;  // iorOk: loads width x height
    int32_t width = 0, height = 0;
    // A loading row: the bytes of data its blocks list (each shared block
    // as often as it is listed, as the reader counts them), its largest
    // block and the module's MaxExpansion for its compression.
    long dataBytes = 0, largestBlock = 0, constant = 0;
    bool blockRowsWhole = false;  // PackBits and Deflate decode a block's rows whole
    int budgets = 0;              // kFixedOnly: at the probe's fixed budget only
    // A picture beyond the table's 256 MB: run with a data limit of its
    // constant's bound instead.
    bool beyondTable = false;
    int dataLimitMB = 256;
  } shapes[] = {
      {"LZW 4x4 tiles sharing data", shared(1024, 4, 5), iorOk, 1024, 1024, 65536 * 4, 4, 1500},
      {"PackBits 4x4 tiles sharing", shared(1024, 4, 32773), iorOk, 1024, 1024, 65536 * 2, 2, 128, true},
      {"LZW 16x16 tiles sharing", shared(4096, 16, 5), iorOk, 4096, 4096, 65536 * 4, 4, 1500},
      {"G4 65535^2 tiles 16", tiled(65535, 16, 28000), iorTooLarge},
      // One tile of 65535 x 65535 from 28,000 bytes: the data pays for its
      // rows (8 rows a byte; 512 MB of 1-bit rows within 20,000 bytes a
      // byte) and both budgets take the bitmap, so it loads, given the
      // memory its constant allows.
      {"G4 65535^2 one tile, 28 KB: data pays, loads", tiled(65535, 65536, 28000), iorOk, 65535, 65535, 28000, 28000,
       20000, false, 0, true},
      // The same page in a process of 256 MB: the data pays and the fixed
      // budget (64 GB) keeps the bitmap in memory, which the process cannot
      // have, so it is out of memory, not too large. (At the default budget
      // a machine of little free memory would put it in a temporary file.)
      {"G4 65535^2 one tile, 28 KB in 256 MB: no memory", tiled(65535, 65536, 28000), iorNoMemory, 0, 0, 0, 0, 0, false,
       kFixedOnly},
      // From 2,000 bytes: 16,000 rows at most, so the data cannot pay.
      {"G4 65535^2 one tile, 2 KB: data short, too large", tiled(65535, 65536, 2000), iorTooLarge},
      {"G4 100 x 16.4M", FaxClaim(100, 16382457, 16382457, 14000, 1), iorTooLarge},
      {"G4 65535 strips of 1", FaxClaim(1000, 65535, 1, 10, 1), iorTooLarge},
      // The values copied are bounded by the file; the 16 x 16 page's strip
      // offsets, read from the tags' bytes, lie past the file's end, so it
      // loads blank, noted as damaged.
      {"51 tags of 1 MB", ManyLargeTags(), iorCorrupt, 16, 16},
  };
  auto cost = [](const TShape& s) {
    return testing::cost::Tiff(s.dataBytes, s.largestBlock, static_cast<double>(s.constant), 1, s.blockRowsWhole);
  };
  for (TShape& s : shapes) {
    if (s.beyondTable) s.dataLimitMB = std::max<int>(s.dataLimitMB, static_cast<int>(cost(s) / (1 << 20)) + 128);
  }
  for (const TShape& s : shapes) {
    if (s.kind == iorNoMemory && kSanitized) continue;  // a sanitized probe sets no data limit
    const std::string path = d + "/" + std::to_string(&s - shapes) + ".tif";
    testing::WriteFileBytes(path, s.file.data(), s.file.size());
    for (const bool defaultBudget : {false, true}) {
      if (defaultBudget && s.budgets == kFixedOnly) continue;
      const std::string name = std::string(s.name) + (defaultBudget ? " (default budget)" : "");
      SCOPED_TRACE(name);
      // The processor limit only ends a load that hangs; a picture beyond the
      // table's memory takes its page faults besides.
      const std::string cpuLimit = s.beyondTable ? " 10 " : " 3 ";
      const testing::TProbeRun run =
          testing::RunLoadProbe(std::to_string(s.dataLimitMB) + cpuLimit + testing::ShellQuote(path), defaultBudget);
      std::printf("%-60s %8zu bytes %6ld ms %8ld KB aborting=%ld result=%ld %ldx%ld\n", name.c_str(), s.file.size(),
                  run.Value("cpu_ms"), run.Value("peak_kb"), run.Value("aborting"), run.Value("result"),
                  run.Value("width"), run.Value("height"));
      ASSERT_TRUE(run.Exited && run.Status == 0) << run.Output;
      EXPECT_EQ(run.Value("result"), s.kind) << run.Output;
      const bool loads = s.kind == iorOk || s.kind == iorCorrupt;
      EXPECT_EQ(run.Value("aborting"), loads ? 0 : 1) << run.Output;
      EXPECT_EQ(run.Value("width"), s.width) << run.Output;
      EXPECT_EQ(run.Value("height"), s.height) << run.Output;
      if (run.Value("sanitized") == 1) continue;  // the sanitizers' own memory counts
      if (!s.beyondTable) {
        EXPECT_LT(run.Value("peak_kb"), 256 * 1024L) << run.Output;
      }
      if (s.constant > 0) {
        EXPECT_LT(run.Value("peak_kb"), kBaseKB + static_cast<long>(cost(s) / 1024)) << run.Output;
      }
    }
  }
}

}  // namespace
}  // namespace pixoran

namespace pixoran {
namespace {

Bytes LibtiffStripBytes(const std::string& file) {
  const std::string out = file + ".dump";
  if (!RunTool("tiffinfo -d " + file + " > " + out)) return {};
  std::ifstream in(out);
  Bytes b;
  std::string line;
  bool inStrip = false;
  while (std::getline(in, line)) {
    if (line.rfind("Strip ", 0) == 0) {
      inStrip = true;
      continue;
    }
    if (!inStrip) continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) b.push_back(static_cast<uint8_t>(std::stoi(w, nullptr, 16)));
  }
  return b;
}

// A CMYK picture kept native and saved through the I/O component keeps its
// ink on every compression (libtiff's decoding of the page's bytes); a
// 1-sample record asking for JPEG writes an uncompressed page.
TEST_F(TiffOthers, WriterRecordsKeepInkAndOneSampleSkipsJPEG) {
  TPixoranIO io;
  const int32_t w = 16, h = 4;
  ASSERT_TRUE(io.PXBitmap()->Allocate(w, h, pxCMYK));
  // Ink as TIFF holds it (0 = none); pxCMYK holds its complement.
  std::vector<uint8_t> ink;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t px[4] = {uint8_t(x < 8 ? 0 : x * 9), uint8_t(y * 40), uint8_t(x < 8 ? 0 : 100), uint8_t(200)};
      for (int c = 0; c < 4; ++c) io.PXBitmap()->Scanline(y)[x * 4 + c] = uint8_t(255 - px[c]), ink.push_back(px[c]);
    }
  for (int comp : {0, 5, 8}) {
    SCOPED_TRACE(comp);
    io.Params().TIFFPhotometric = 5;
    io.Params().SamplesPerPixel = 4;
    io.Params().BitsPerSample = 8;
    io.Params().TIFFCompression = static_cast<uint8_t>(comp);
    const std::string f = P("ink" + std::to_string(comp) + ".tif");
    io.SaveToFile(f);
    ASSERT_FALSE(io.Aborting()) << io.LastResultText();
    const Bytes got = LibtiffStripBytes(f);
    ASSERT_EQ(got.size(), ink.size());
    EXPECT_EQ(got, ink);
  }
  // JPEG: libtiff's RGBA of the page against its ink (libtiff's rule:
  // red = (255 - K) x (255 - C) / 255), within JPEG's loss.
  io.Params().TIFFCompression = 7;
  io.Params().TIFFJPEGColorSpace = 3;
  io.Params().TIFFJPEGQuality = 100;
  io.SaveToFile(P("ink7.tif"));
  ASSERT_FALSE(io.Aborting()) << io.LastResultText();
  ASSERT_TRUE(RunTool("tiff2rgba -c none " + P("ink7.tif") + " " + P("ink7.rgba") + " && tifftopnm -quiet " +
                      P("ink7.rgba") + " > " + P("ink7.ppm")));
  TPnm shown;
  ASSERT_TRUE(ReadPnm(P("ink7.ppm"), shown));
  int worst = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint8_t* k = &ink[(static_cast<size_t>(y) * w + x) * 4];
        worst = std::max(worst, std::abs(shown.At(x, y, c) - (255 - k[3]) * (255 - k[c]) / 255));
      }
  EXPECT_LE(worst, 6);

  // One sample with JPEG asked for: none.
  TPixoranIO grey;
  ASSERT_TRUE(grey.PXBitmap()->Allocate(w, h, pxGray8));
  grey.PXBitmap()->Fill(90);
  grey.Params().SamplesPerPixel = 1;
  grey.Params().BitsPerSample = 8;
  grey.Params().TIFFCompression = 7;
  grey.SaveToFile(P("grey.tif"));
  ASSERT_FALSE(grey.Aborting());
  EXPECT_TRUE(RunTool("tiffinfo " + P("grey.tif") + " | grep -q 'Compression Scheme: None'"));
  EXPECT_TRUE(RunTool("tiffinfo " + P("grey.tif") + " | grep -q 'Samples/Pixel: 1'"));
}

}  // namespace
}  // namespace pixoran
