#pragma once
// The JPEG 2000 reader's band size, open to the tests: a cancel waits for
// at most one band's decoding.
#include <cstdint>

namespace pixoran {

// Rows decoded at a time in a one-tile picture of width x height with comps
// decoded components and dataBytes of coded data: at least 64, a multiple
// of 64.
int64_t J2000BandRows(int64_t width, int64_t height, int32_t comps, int64_t dataBytes);

}  // namespace pixoran
