/*
 * Implements the out-of-line helpers declared in the header. It covers an arc cosine that never
 * returns NaN, integer and real powers, colour unpacking, luminance from the process-wide weights,
 * bit-mask and row-length arithmetic, locale-tolerant float parsing and fixed or exponent float
 * formatting, streams written with an error flag, and thin wrappers over platform file, memory,
 * session and CPU queries. The functions share no state: the luminance functions read PXSettings
 * on every call. The only call chains are Base64EncodeStreamToText through Base64EncodeTriplet and
 * SafeStreamWrite, StrToFloatAnySeparator through ConvertFloat, and BitFieldWidth through
 * BitFieldShift.
 */
#include "core/kopxutils_helpers.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "core/kopxutils_settings.h"
#include "platform/system.h"
#include "platform/pxcpu_internal.h"

namespace pixoran {

// ------------------------------------------------------------ angles and powers

double SafeArcCos(double x) {
  // NaN is handled as the 1 end, giving 0. Once both ends are caught, 1 - x * x below is positive,
  // so sqrt and atan2 return an angle strictly between 0 and pi; for example x = 0 gives atan2(1,
  // 0) = pi/2.
  if (std::isnan(x) || x >= 1.0) return 0.0;
  if (x <= -1.0) return std::numbers::pi;
  return ArcTan2(std::sqrt(1.0 - x * x), x);
}

double RaiseToInt(double x, int32_t n) {
  // Widen first: negating INT32_MIN would overflow.
  uint64_t e = n < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(n)) : static_cast<uint64_t>(n);
  double result = 1.0, base = x;
  // Each set bit of e multiplies in the current square. For example n = 5 (binary 101) gives
  // result = x * x^4.
  while (e) {
    if (e & 1u) result *= base;
    base *= base;
    e >>= 1;
  }
  return n < 0 ? 1.0 / result : result;
}

double RaiseToPower(double base, double exponent) {
  // Checked first, so a zero, NaN or infinite base with exponent 0 still gives 1.
  if (exponent == 0.0) return 1.0;
  if (base == 0.0 && exponent > 0.0) return 0.0;
  // Integral exponents within the int32 magnitude take the exact squaring path, which also handles
  // negative bases: (-2)^3 = -8.
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0)
    return RaiseToInt(base, static_cast<int32_t>(exponent));
  // A negative base makes log2 NaN here, so a non-integral exponent then yields NaN.
  return std::exp2(exponent * std::log2(base));
}

// ------------------------------------------------------------ colours

TBGR ColorToBGR(TColor color) {
  const TColor c = ColorToRGB(color);
  // Bits 16-23 go to the first TBGR field, 8-15 to the second and 0-7 to the third, which is the
  // b, g, r order MakeBGR uses.
  return TBGR{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
}

int32_t RGBLuminance(int32_t color) {
  const TPXSettings& s = PXSettings();
  const int32_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  // The weights act as percentages, and the integer division truncates. If they sum to 100, white
  // gives (255 * 100) / 100 = 255.
  return (r * s.LumRed + g * s.LumGreen + b * s.LumBlue) / 100;
}

int32_t BGRLuminance(TBGR c) {
  const TPXSettings& s = PXSettings();
  return (c.r * s.LumRed + c.g * s.LumGreen + c.b * s.LumBlue) / 100;
}

// ------------------------------------------------------------ bits and sizes

int64_t ColorCount(int32_t bitsPerSample, int32_t samplesPerPixel) {
  if (bitsPerSample < 0 || samplesPerPixel < 0) return 0;
  const int64_t totalBits = static_cast<int64_t>(bitsPerSample) * samplesPerPixel;
  // 1 << 63 would overflow int64, so 63 or more total bits saturate. For example 8 bits times 3
  // samples gives 24 bits and 16777216, and zero bits gives 1.
  if (totalBits >= 63) return std::numeric_limits<int64_t>::max();
  return int64_t{1} << totalBits;
}

int32_t BitFieldShift(uint32_t mask) {
  // Without this guard the zero-skipping loop below would never end.
  if (mask == 0) return 0;
  int32_t s = 0;
  while ((mask & 1u) == 0) mask >>= 1, ++s;
  return s;
}

int32_t BitFieldWidth(uint32_t mask) {
  if (mask == 0) return 0;
  // Shifting away the trailing zeros puts the run at bit 0. For example 0x07E0 has shift 5,
  // becomes 0x3F and has width 6; set bits above the first run are ignored.
  mask >>= BitFieldShift(mask);
  int32_t w = 0;
  while (mask & 1u) mask >>= 1, ++w;
  return w;
}

int32_t BitsForCount(int64_t n) {
  if (n <= 0) return -1;
  const uint64_t u = static_cast<uint64_t>(n);
  int32_t high = 63;
  while (!(u >> high)) --high;
  // u & (u - 1) is zero only for powers of two. So 256 gives 8, 257 gives 9 and 1 gives 0.
  return (u & (u - 1)) == 0 ? high : high + 1;
}

int64_t CalcRowLen(int64_t width, int64_t bits, int32_t alignment) {
  if (width < 0 || bits < 0) return -1;
  if (alignment != 8 && alignment != 16 && alignment != 32) return -1;
  // The margin of 32 also keeps the later addition of alignment - 1 (at most 31) from overflowing.
  if (bits > 0 && width > (std::numeric_limits<int64_t>::max() - 32) / bits) return -1;  // product would overflow
  const int64_t totalBits = width * bits;
  // Rounds the bits up to whole alignment units, then converts units to bytes. For example width
  // 10, 24 bits and alignment 32 give 240 bits, (240 + 31) / 32 = 8 units and 32 bytes; width 0
  // gives 0.
  const int64_t len = (totalBits + alignment - 1) / alignment * (alignment / 8);
  return len > std::numeric_limits<int32_t>::max() ? -1 : len;
}

int32_t TBitmapFormatBits(TPixelFormat pf) {
  switch (pf) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
  }
}

// ------------------------------------------------------------ text

// Converts the whole text (blanks around it allowed) with sep as the only
// decimal separator. Infinities and NaN are not numbers here.
static bool ConvertFloat(const std::string& text, char sep, double& out) {
  // Spaces and tabs are trimmed from both ends before any character is checked.
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  if (a == b) return false;
  std::string t;
  for (size_t i = a; i < b; ++i) {
    const char c = text[i];
    if (c == sep) {
      // std::from_chars only accepts ".", so the separator is mapped to it.
      t.push_back('.');
    } else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E') {
      t.push_back(c);
    } else {
      return false;  // includes the other separator
    }
  }
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // from_chars rejects a leading "+", so one is skipped here; a second one, as in "++5", fails on
  // the next line.
  if (*first == '+') ++first;
  if (first == last || *first == '+') return false;
  double v = 0;
  const auto r = std::from_chars(first, last, v, std::chars_format::general);
  // The whole text must be consumed, so "1.2.3" fails. An out-of-range value sets r.ec and fails
  // too.
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return false;
  out = v;
  return true;
}

static char CurrentDecimalSeparator() {
  const std::lconv* lc = std::localeconv();
  // Falls back to "." when the locale reports no decimal point.
  return lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
}

double StrToFloatAnySeparator(const std::string& text, double defaultValue) {
  const char sep = CurrentDecimalSeparator();
  double v = 0;
  if (ConvertFloat(text, sep, v)) return v;
  std::string t = text;
  // Only the first separator is swapped, so "1,234.5" becomes "1.234.5", which fails and yields
  // the default. "3,5" under a "." locale becomes "3.5".
  if (const auto comma = t.find(','); comma != std::string::npos) {
    t[comma] = '.';
  } else if (const auto point = t.find('.'); point != std::string::npos) {
    t[point] = ',';
  }
  return ConvertFloat(t, sep, v) ? v : defaultValue;
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Negative zero compares equal to 0 as well and also gives "0".
  if (value == 0) return "0";
  // 15 significant digits, rounded once, as d.dddddddddddddde[+-]x; to_chars
  // ignores the C locale, so the separator is always ".".
  char buf[40];
  // 14 fractional digits give 15 significant digits. For example 1234.5 becomes
  // "1.23450000000000e+03".
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
  const std::string text(buf, r.ptr);
  const size_t e = text.find('e');
  // Drops the point, leaving "123450000000000", which is trimmed to "12345" below. The exponent is
  // read from the already rounded text, so a carry such as 999.9999999999999 to
  // 1.00000000000000e+03 is already reflected.
  std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  const int exponent = std::atoi(text.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int point = exponent + 1;  // digits before the decimal point
  const auto n = static_cast<int>(digits.size());
  std::string out = value < 0 ? "-" : "";
  // 1.5e-7 has point -6 and takes this branch, giving "1.5E-7". 0.0001 has point -3 and goes to
  // the next branch, giving "0.0001".
  if (point > 15 || point < -3) {
    out.append(digits, 0, 1);
    if (n > 1) out.append(".").append(digits, 1);
    out.append(exponent < 0 ? "E-" : "E").append(std::to_string(exponent < 0 ? -exponent : exponent));
  } else if (point <= 0) {
    out.append("0.").append(static_cast<size_t>(-point), '0').append(digits);
  } else if (point >= n) {
    // Pads with zeros: 1e14 has digits "1" and point 15, giving "1" followed by 14 zeros.
    out.append(digits).append(static_cast<size_t>(point - n), '0');
  } else {
    // 1234.5 has point 4 and n = 5, giving "1234" "." "5".
    out.append(digits, 0, static_cast<size_t>(point)).append(".").append(digits, static_cast<size_t>(point));
  }
  return out;
}

// ------------------------------------------------------------ streams

void SafeStreamWrite(TStream& stream, bool& errorFlag, const void* buffer, int64_t count) {
  // Writing nothing leaves the flag untouched.
  if (count <= 0) return;
  int64_t written = 0;
  try {
    written = stream.Write(buffer, count);
  } catch (...) {
    written = 0;
  }
  if (written < count) errorFlag = true;
}

static constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void Base64EncodeTriplet(const uint8_t in[3], int32_t count, char out[4]) {
  out[0] = kBase64Alphabet[in[0] >> 2];
  // in[1] and in[2] are read even when count is smaller, so unused bytes must be zero, as the
  // encoder below provides. For example 0x4D alone gives "TQ==".
  out[1] = kBase64Alphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
  out[2] = count < 2 ? '=' : kBase64Alphabet[((in[1] & 0x0F) << 2) | (in[2] >> 6)];
  out[3] = count < 3 ? '=' : kBase64Alphabet[in[2] & 0x3F];
}

bool Base64EncodeStreamToText(TStream& source, TStream& text, int32_t lineLength) {
  bool error = false;
  // A lineLength below 4 makes this 0, so every group ends its own line.
  const int32_t groupsPerLine = lineLength / 4;
  std::string line;
  int32_t groups = 0;
  for (;;) {
    // Zeroed on each pass so a short last group encodes with zero padding bits.
    uint8_t in[3] = {0, 0, 0};
    int64_t n = 0;
    while (n < 3) {  // a stream may hand out fewer bytes than asked before its end
      const int64_t got = source.Read(in + n, 3 - n);
      if (got <= 0) break;
      n += got;
    }
    // Nothing left in the source means no group is written. Read failures are treated as the end
    // and are not reported.
    if (n == 0) break;
    char out[4];
    Base64EncodeTriplet(in, static_cast<int32_t>(n), out);
    line.append(out, 4);
    if (++groups >= groupsPerLine) {
      line.push_back('\n');
      SafeStreamWrite(text, error, line.data(), static_cast<int64_t>(line.size()));
      line.clear();
      groups = 0;
    }
    // A short group can only come from the end of the source, so encoding stops here.
    if (n < 3) break;
  }
  // Flushes a partial last line, giving it its own "\n".
  if (!line.empty()) {
    line.push_back('\n');
    SafeStreamWrite(text, error, line.data(), static_cast<int64_t>(line.size()));
  }
  return !error;
}

// ------------------------------------------------------------ files and system

bool IsExistingDirectory(const std::string& path) { return !path.empty() && PathIsDirectory(path); }

void MakeDirectoryPath(const std::string& path) {
  if (path.empty()) throw std::runtime_error("Cannot Create Directory");
  std::string p = path;
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  // Paths of two characters or fewer, such as "/" or "C:", are treated as roots and not created.
  // An existing directory ends the recursion.
  if (p.size() <= 2 || PathIsDirectory(p)) return;
  const auto slash = p.rfind('/');
  // Parents are created before the child. A slash at index 0, as in "/usr", has no parent left to
  // create.
  if (slash != std::string::npos && slash > 0) MakeDirectoryPath(p.substr(0, slash));
  CreateOneDirectory(p);
}

int64_t GetFileSizeByName(const std::string& name) { return FileSizeByName(name); }

int64_t GetAvailablePhysicalMemory() { return PlatformAvailablePhysicalMemory(); }

bool IsWin2000OrMeOrLater() { return true; }

static bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool IsRemoteSession() {
  // EnvSet counts a variable only when it is present and non-empty.
  if (EnvSet("XRDP_SESSION")) return true;
  // Any platform value beginning with "vnc" counts as remote.
  if (const char* qpa = std::getenv("QT_QPA_PLATFORM"); qpa && std::strncmp(qpa, "vnc", 3) == 0) return true;
  // An X display reached through an SSH connection is forwarded.
  return EnvSet("SSH_CONNECTION") && EnvSet("DISPLAY");
}

bool HasMMX() { return PXCpuHas(cpuMMX); }

void ResetPrinter() {}

int32_t LogFontToStyleFlags(const TLogFont* logFont) {
  if (!logFont) return 0;
  int32_t flags = 0;
  // The flags are independent bits and combine; for example bold italic gives 3.
  if (logFont->Weight >= 700) flags |= 1;
  if (logFont->Italic) flags |= 2;
  if (logFont->Underline) flags |= 4;
  if (logFont->StrikeOut) flags |= 8;
  return flags;
}

}  // namespace pixoran
