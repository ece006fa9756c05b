/*
 * Converts rows of CIE L*a*b* pixels in TIFF's coding to and from blue-green-red sRGB bytes and
 * the library's own L*a*b* bytes. LabWhiteOfChromaticity builds one TTIFFLabWhite per page,
 * folding the Bradford adaptation between the page's white and D65 into the sRGB matrices, and
 * every row function takes that white. Decoding goes from Lab to XYZ relative to the white, then
 * to linear sRGB, then through the sRGB curve; encoding reverses this using a cached linearisation
 * table. The library route first decodes to sRGB, then refines the library's own code for that
 * colour by a neighbour search.
 */
#include "io/formats/tiff/tiflab.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/kopxutils_colors.h"
#include "core/kopxutils_helpers.h"

namespace pixoran {

namespace {

using TMatrix3 = std::array<std::array<double, 3>, 3>;

// XYZ (D65 white, Y = 1) to linear sRGB, and back.
constexpr TMatrix3 kXYZToRGB = {
    {{3.2404542, -1.5371385, -0.4985314}, {-0.9692660, 1.8760108, 0.0415560}, {0.0556434, -0.2040259, 1.0572252}}};
constexpr TMatrix3 kRGBToXYZ = {
    {{0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}}};
constexpr double kD65[3] = {0.95047, 1.0, 1.08883};

// Bradford's cone responses, for the adaptation from one white to another.
constexpr TMatrix3 kBradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
constexpr TMatrix3 kBradfordInverse = {
    {{0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912}, {-0.0085287, 0.0400428, 0.9684867}}};

// r starts zeroed because the inner loop accumulates into it.
TMatrix3 Multiply(const TMatrix3& a, const TMatrix3& b) {
  TMatrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// XYZ under white from to XYZ under white to (Bradford).
TMatrix3 Adaptation(const double from[3], const double to[3]) {
  TMatrix3 scale{};
  for (int i = 0; i < 3; ++i) {
    const double f = kBradford[i][0] * from[0] + kBradford[i][1] * from[1] + kBradford[i][2] * from[2];
    const double t = kBradford[i][0] * to[0] + kBradford[i][1] * to[1] + kBradford[i][2] * to[2];
    // When from equals to, every ratio is 1 and the result is kBradfordInverse times kBradford,
    // which is the identity up to the rounding of the constants.
    scale[i][i] = t / f;
  }
  return Multiply(kBradfordInverse, Multiply(scale, kBradford));
}

// CIE's constants: epsilon = (6/29)^3 and kappa = (29/3)^3.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

// The two branches meet at t = epsilon, where both give 6/29; kappa times epsilon is 8, and (8 +
// 16) / 116 is 24/116.
double LabF(double t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0; }
double LabFInverse(double f) {
  const double cube = f * f * f;
  return cube > kEpsilon ? cube : (116.0 * f - 16.0) / kKappa;
}

// The sRGB curve, both ways.
uint8_t Encoded(double linear) {
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  // The sign test comes first, so negative out-of-gamut values take the linear branch rather than
  // pow, and the clamp sends them to 0.
  return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
}
// The table is built once, on the first call, as a function-local static; it maps each 8-bit sRGB
// level to linear light.
const std::array<double, 256>& LinearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double v = i / 255.0;
      t[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

// The colour of a TIFF L*a*b* pixel.
TBGR ShownColour(int32_t lByte, int32_t a, int32_t b, const TTIFFLabWhite& w) {
  // Undoes TIFF's L* scaling: byte 255 gives 100, and byte 128 gives about 50.2.
  const double l = lByte * 100.0 / 255.0;
  const double fy = (l + 16.0) / 116.0;
  // The Y test on L* > 8 matches fy > 6/29, so it agrees with LabFInverse(fy).
  const double xyz[3] = {w.X * LabFInverse(fy + a / 500.0), w.Y * (l > kKappa * kEpsilon ? fy * fy * fy : l / kKappa),
                         w.Z * LabFInverse(fy - b / 200.0)};
  double rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = w.ToRGB[i][0] * xyz[0] + w.ToRGB[i][1] * xyz[1] + w.ToRGB[i][2] * xyz[2];
  return MakeBGR(Encoded(rgb[0]), Encoded(rgb[1]), Encoded(rgb[2]));
}

// The TIFF code of an sRGB colour.
void TIFFLabOf(TBGR c, const TTIFFLabWhite& w, uint8_t* dst) {
  const auto& lin = LinearTable();
  const double rgb[3] = {lin[c.r], lin[c.g], lin[c.b]};
  double xyz[3];
  for (int i = 0; i < 3; ++i) xyz[i] = w.FromRGB[i][0] * rgb[0] + w.FromRGB[i][1] * rgb[1] + w.FromRGB[i][2] * rgb[2];
  const double fx = LabF(xyz[0] / w.X), fy = LabF(xyz[1] / w.Y), fz = LabF(xyz[2] / w.Z);
  // The factor 2.55 is 255 / 100, the inverse of the scaling in ShownColour. a and b are clamped
  // to the signed-byte range and then stored as two's-complement bytes.
  dst[0] = static_cast<uint8_t>(std::clamp(std::lround((116.0 * fy - 16.0) * 2.55), 0L, 255L));
  dst[1] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(std::lround(500.0 * (fx - fy)), -128L, 127L)));
  dst[2] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(std::lround(200.0 * (fy - fz)), -128L, 127L)));
}

// The largest channel difference dominates, and the sum of differences only breaks ties, because
// that sum is at most 765, which is less than 1024. Differences (3,0,0) give 3075 and (2,2,2) give
// 2054, so the second is nearer.
int32_t Distance(TBGR p, TBGR q) {
  return std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)}) * 1024 + std::abs(p.r - q.r) +
         std::abs(p.g - q.g) + std::abs(p.b - q.b);
}

// The library's a and b bytes hold -127..128, -128 standing for 128.
int32_t LibraryValue(uint8_t byte) {
  const auto v = static_cast<int8_t>(byte);
  return v == -128 ? 128 : v;
}
uint8_t LibraryByte(int32_t v) { return static_cast<uint8_t>(v == 128 ? -128 : v); }

// Of the library's codes within one step of (l, a, b) in each value, the
// one whose colour is nearest the target; the first when it is exact.
void NearestLibraryCode(int32_t& l, int32_t& a, int32_t& b, TBGR target) {
  auto shown = [](int32_t cl, int32_t ca, int32_t cb) {
    return CIELabToRGB(static_cast<uint8_t>(cl), static_cast<int8_t>(LibraryByte(ca)),
                       static_cast<int8_t>(LibraryByte(cb)));
  };
  int32_t best = Distance(shown(l, a, b), target);
  if (best == 0) return;
  const int32_t l0 = l, a0 = a, b0 = b;
  for (int32_t dl = -1; dl <= 1; ++dl)
    for (int32_t da = -1; da <= 1; ++da)
      for (int32_t db = -1; db <= 1; ++db) {
        const int32_t cl = l0 + dl, ca = a0 + da, cb = b0 + db;
        // Skips candidates outside L 0..255 and a, b -127..128, the range LibraryValue yields.
        if (cl < 0 || cl > 255 || ca < -127 || ca > 128 || cb < -127 || cb > 128) continue;
        const int32_t d = Distance(shown(cl, ca, cb), target);
        // The comparison is strict, so on ties the first candidate visited wins, and the centre
        // code never replaces the start.
        if (d < best) best = d, l = cl, a = ca, b = cb;
      }
}

}  // namespace

TTIFFLabWhite LabWhiteOfChromaticity(double x, double y) {
  TTIFFLabWhite w;
  // Invalid chromaticities keep the D50 defaults. For D65 (0.3127, 0.3290) this gives X ≈ 0.9505
  // and Z ≈ 1.0891.
  if (y > 0 && y <= 1 && x >= 0 && x <= 1 && x + y <= 1) w = TTIFFLabWhite{x / y, 1.0, (1.0 - x - y) / y, {}, {}};
  const double white[3] = {w.X, w.Y, w.Z};
  // ToRGB adapts from the page white to D65 before the primaries, and FromRGB applies the
  // primaries first and then adapts back.
  const TMatrix3 to = Multiply(kXYZToRGB, Adaptation(white, kD65));
  const TMatrix3 from = Multiply(Adaptation(kD65, white), kRGBToXYZ);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) w.ToRGB[i][j] = to[i][j], w.FromRGB[i][j] = from[i][j];
  return w;
}

void TIFFLabRowToBGR(const uint8_t* src, uint8_t* dst, int32_t count, const TTIFFLabWhite& white) {
  for (int32_t i = 0; i < count; ++i, src += 3, dst += 3) {
    // The a and b bytes are reinterpreted as signed values, and output is written blue first.
    const TBGR c = ShownColour(src[0], static_cast<int8_t>(src[1]), static_cast<int8_t>(src[2]), white);
    dst[0] = c.b, dst[1] = c.g, dst[2] = c.r;
  }
}

void BGRRowToTIFFLab(const uint8_t* src, uint8_t* dst, int32_t count, const TTIFFLabWhite& white) {
  for (int32_t i = 0; i < count; ++i, src += 3, dst += 3) TIFFLabOf(TBGR{src[0], src[1], src[2]}, white, dst);
}

void TIFFLabRowToLibrary(const uint8_t* src, uint8_t* dst, int32_t count, const TTIFFLabWhite& white) {
  for (int32_t i = 0; i < count; ++i, src += 3, dst += 3) {
    const TBGR target = ShownColour(src[0], static_cast<int8_t>(src[1]), static_cast<int8_t>(src[2]), white);
    // The library's own code for the decoded colour is used as the starting point of the neighbour
    // search.
    const TCIELab lab = RGBToCIELab(BGRToInt(target));
    int32_t l = lab.L, a = LibraryValue(static_cast<uint8_t>(lab.a)), b = LibraryValue(static_cast<uint8_t>(lab.b));
    NearestLibraryCode(l, a, b, target);
    dst[0] = static_cast<uint8_t>(l), dst[1] = LibraryByte(a), dst[2] = LibraryByte(b);
  }
}

void LibraryLabRowToTIFF(const uint8_t* src, uint8_t* dst, int32_t count, const TTIFFLabWhite& white) {
  // Library bytes become sRGB through CIELabToRGB and are then coded against the page's white.
  for (int32_t i = 0; i < count; ++i, src += 3, dst += 3)
    TIFFLabOf(CIELabToRGB(src[0], static_cast<int8_t>(src[1]), static_cast<int8_t>(src[2])), white, dst);
}

}  // namespace pixoran
