#pragma once
// What EXIF blocks need of the TIFF format. An EXIF block is a TIFF
// structure, read and written by the TIFF format's directory reader and
// writer; the metadata sits below the formats, so it declares here what it
// needs and the TIFF format gives it (io/formats/tiff/tiff_format.cpp), as
// the format modules give the registry its records.
#include <cstdint>

#include "platform/pxexport.h"

namespace pixoran {

class TIOParamsVals;
class TPXBitmap;
class TStream;
struct TPXProgressRec;

struct TPXTIFFStructureCodec {
  // Reads directory params->TIFFImageIndex of the TIFF structure: bitmap,
  // stream, pageCount, allowNoSize, noAlpha, startsHere, alpha, paramsOnly,
  // progress, params, dataLength, maxPixels, as the TIFF reader takes them.
  void (*Read)(TPXBitmap* bitmap, TStream& stream, int32_t& pageCount, bool allowNoSize, bool noAlpha, bool startsHere,
               TPXBitmap* alpha, bool paramsOnly, TPXProgressRec& progress, TIOParamsVals* params, int64_t dataLength,
               int64_t maxPixels) = nullptr;
  // Writes a TIFF structure: stream, append, bitmap (nullptr: the record's
  // fields only), progress, params; returns the page count.
  int32_t (*Write)(TStream& stream, bool append, TPXBitmap* bitmap, TPXProgressRec& progress,
                   TIOParamsVals& params) = nullptr;
};

// The TIFF format's reader and writer of TIFF structures (defined by the
// TIFF format).
PIXORAN_IO_EXPORT const TPXTIFFStructureCodec& TIFFStructureCodec();

}  // namespace pixoran
