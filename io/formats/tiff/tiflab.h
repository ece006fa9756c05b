#pragma once
// CIE L*a*b* rows between TIFF's coding (L* x 255 / 100, a* and b* signed
// bytes, relative to the page's white point) and blue-green-red sRGB, or
// the library's own L*a*b* bytes (those of the colour-row hook's code 4).
// The conversion is the CIE one: L*a*b* to XYZ relative to the page's
// white, adapted to sRGB's D65 white (Bradford), the sRGB primaries and
// the sRGB curve; and the same steps back.
#include <cstdint>

#include "platform/pxexport.h"

namespace pixoran {

// A page's white point, with the matrices between XYZ relative to it (white
// Y = 1) and linear sRGB, the white's adaptation to D65 included.
struct PIXORAN_IO_EXPORT TTIFFLabWhite {
  double X = 0.96422, Y = 1.0, Z = 0.82521;  // D50
  double ToRGB[3][3] = {};
  double FromRGB[3][3] = {};
};

// The white of chromaticity (x, y); D50 (TIFF's white without the
// WhitePoint tag) for a y of 0 or a value outside 0..1.
PIXORAN_IO_EXPORT TTIFFLabWhite LabWhiteOfChromaticity(double x, double y);

// The white a written page's WhitePoint tag names: D65, the sRGB white.
inline constexpr double kTIFFLabWriteWhite[2] = {0.3127, 0.3290};

// count pixels of TIFF L*a*b* into blue-green-red, and back.
PIXORAN_IO_EXPORT void TIFFLabRowToBGR(const uint8_t* src, uint8_t* dst, int32_t count, const TTIFFLabWhite& white);
PIXORAN_IO_EXPORT void BGRRowToTIFFLab(const uint8_t* src, uint8_t* dst, int32_t count, const TTIFFLabWhite& white);

// The library's L*a*b* bytes hold no more than a* and b* of +-100 and lose
// up to a few dozen levels of saturated colours: these two go through them
// only for a colour-row hook of the application's own, which takes them.
// count pixels of TIFF L*a*b* into the library's L*a*b* bytes.
PIXORAN_IO_EXPORT void TIFFLabRowToLibrary(const uint8_t* src, uint8_t* dst, int32_t count, const TTIFFLabWhite& white);

// count pixels of the library's L*a*b* bytes into TIFF L*a*b*.
PIXORAN_IO_EXPORT void LibraryLabRowToTIFF(const uint8_t* src, uint8_t* dst, int32_t count, const TTIFFLabWhite& white);

}  // namespace pixoran
