#pragma once
// The default TIFF LZW decoder fed its data as it goes: the TIFF reader
// reads a large block a chunk at a time as its rows are asked for, instead
// of the whole block before its first row. Rows and their bytes are those
// TIFFLZWDecompress gives for the whole block.
#include <cstdint>
#include <functional>

#include "io/iohooks.h"

namespace pixoran {

// Gives the block's next bytes into buffer (at most capacity): their count,
// 0 at the block's end, -1 when the source fails.
using TTIFFLZWFeed = std::function<int64_t(uint8_t* buffer, int64_t capacity)>;

// The bytes of the input buffer a fed state takes for chunks of chunk bytes
// (besides TIFFLZWWorkBytes).
int64_t TIFFLZWFedInputBytes(int64_t chunk);

// A state decoding rows of rowLength bytes from data that feed gives, chunk
// bytes at a time; nullptr for a row length or chunk of 0 or less. Freed
// with TIFFLZWDecompress(nullptr, 0, 0, state).
TTIFFLZWState* TIFFLZWBeginFed(int32_t rowLength, int64_t chunk, TTIFFLZWFeed feed);

// The next row, as TIFFLZWDecompress gives it; nullptr on corrupt data or
// when the feed failed, for that row and every later one.
uint8_t* TIFFLZWNextFedRow(TTIFFLZWState* state);

}  // namespace pixoran
