/*
 * Gives a writer row y of the bitmap being saved; when that row's storage cannot be reached, it
 * fails the save through progress.AbortWith and returns nullptr.
 */
#include "io/formats/writerrows_internal.h"

#include <string>

namespace pixoran {

const uint8_t* SaveRow(TPXBitmap& rows, int64_t y, TPXProgressRec& progress, const char* format) {
  const uint8_t* row = rows.Scanline(static_cast<int32_t>(y));
  if (row == nullptr)
    progress.AbortWith(iorNoMemory,
                       std::string(format) + ": the image's storage cannot be reached at row " + std::to_string(y));
  return row;
}

}  // namespace pixoran
