#pragma once
// The row fetch of every writer: a row of the bitmap being saved, or the
// save's stop when that row's storage cannot be reached.
#include <cstdint>

#include "platform/pxexport.h"
#include "core/kopxutils_bitmap.h"
#include "core/pxprogress.h"

namespace pixoran {

// Row y of rows, or nullptr when its storage cannot be reached: the save is
// then failed through progress.AbortWith (iorNoMemory, the text starting with
// format), and the caller returns.
PIXORAN_IO_EXPORT const uint8_t* SaveRow(TPXBitmap& rows, int64_t y, TPXProgressRec& progress, const char* format);

}  // namespace pixoran
