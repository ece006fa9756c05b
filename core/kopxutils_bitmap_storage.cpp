// Temporary-file store of large bitmaps, and the bit-run copy of 1-bit rows.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_helpers.h"
#include "core/kopxutils_settings.h"
#include "platform/system.h"
#include "core/pxfault_internal.h"

namespace pixoran {

// ------------------------------------------------------------------ bit runs

void CopyBitRun(const uint8_t* src, int64_t srcBit, uint8_t* dst, int64_t dstBit, int64_t count) {
  if (count <= 0 || !src || !dst) return;
  src += srcBit >> 3;
  dst += dstBit >> 3;
  int s = static_cast<int>(srcBit & 7);
  int d = static_cast<int>(dstBit & 7);
  if (s == d) {
    // Same phase: masked head and tail bytes around a plain byte copy.
    if (d != 0) {
      const int n = static_cast<int>(std::min<int64_t>(count, 8 - d));
      const uint8_t mask = static_cast<uint8_t>((0xFF >> d) & (0xFF << (8 - d - n)));
      *dst = static_cast<uint8_t>((*dst & ~mask) | (*src & mask));
      ++src, ++dst;
      count -= n;
    }
    const int64_t whole = count >> 3;
    if (whole > 0) std::memmove(dst, src, static_cast<size_t>(whole));
    src += whole, dst += whole;
    const int rem = static_cast<int>(count & 7);
    if (rem) {
      const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rem));
      *dst = static_cast<uint8_t>((*dst & ~mask) | (*src & mask));
    }
    return;
  }
  // Different phase: fill the destination one (partial) byte at a time from
  // a 16-bit window of the source; the second source byte is read only when
  // the run reaches into it.
  while (count > 0) {
    const int n = static_cast<int>(std::min<int64_t>(count, 8 - d));
    const unsigned window = (static_cast<unsigned>(src[0]) << 8) | (s + n > 8 ? src[1] : 0u);
    const unsigned bits = (window >> (16 - s - n)) & ((1u << n) - 1);
    const int shift = 8 - d - n;
    const unsigned mask = ((1u << n) - 1) << shift;
    *dst = static_cast<uint8_t>((*dst & ~mask) | (bits << shift));
    s += n;
    src += s >> 3;
    s &= 7;
    d += n;
    if (d == 8) ++dst, d = 0;
    count -= n;
  }
}

// --------------------------------------------------------------- file buffer

TPXFileBuffer::~TPXFileBuffer() { Close(); }

bool TPXFileBuffer::Open(const std::string& fileName, int64_t size) {
  Close();
  if (size < 0) return false;
  std::unique_ptr<TFileStream> stream;
  std::string name;
  bool unlinked = false;
  if (fileName.empty()) {
    const std::string folder = PXSettings().TempFolder;
    if (!folder.empty()) {
      try {
        MakeDirectoryPath(folder);
      } catch (...) {
        return false;
      }
    }
    stream = CreateTempFileStream(folder, "pixoran", &name);
    unlinked = true;
  } else {
    try {
      stream = std::make_unique<TFileStream>(fileName, fmCreate);
    } catch (...) {
      return false;
    }
    name = fileName;
  }
  if (!stream) return false;
  // ftruncate: the file is sparse and reads as zeros, nothing is written.
  if (!stream->SetSize(size)) {
    stream.reset();
    if (!unlinked) DeleteFileByName(name);
    return false;
  }
  stream_ = std::move(stream);
  fileName_ = name;
  unlinked_ = unlinked;
  return true;
}

void TPXFileBuffer::Close() {
  // The file goes away with its content, so mapped blocks are dropped
  // without being written back.
  blocks_.clear();
  window_.reset();
  windowCapacity_ = 0;
  windowCount_ = 0;
  windowDirty_.clear();
  if (!stream_) return;
  stream_.reset();
  if (!unlinked_ && !fileName_.empty()) DeleteFileByName(fileName_);
  fileName_.clear();
  unlinked_ = false;
}

bool TPXFileBuffer::SetSize(int64_t size) { return stream_ && stream_->SetSize(size); }

int64_t TPXFileBuffer::FileSize() const { return stream_ ? stream_->Size() : 0; }

int TPXFileBuffer::IndexOfBlock(const void* memory) const {
  // Search from the end: the block asked for is almost always the latest.
  for (int i = static_cast<int>(blocks_.size()) - 1; i >= 0; --i)
    if (blocks_[static_cast<size_t>(i)].Memory.get() == memory) return i;
  return -1;
}

uint8_t* TPXFileBuffer::MapBlock(TPXAccessMode access, int32_t size, int32_t userValue, int64_t offset) {
  if (!stream_ || size <= 0 || offset < 0) return nullptr;
  std::unique_ptr<uint8_t[]> mem(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (!mem) return nullptr;
  if (access & pxaRead) {
    // The bytes may sit in the row window, newer than the file's.
    FlushWindow();
    if (!ReadAt(mem.get(), size, offset))
      throw EPXStorageError(iorWriteFailed, "Cannot read the temporary file of a bitmap");
  } else {
    // Not read: start from zeros, never from stale heap bytes.
    std::memset(mem.get(), 0, static_cast<size_t>(size));
  }
  TPXMappedBlock block;
  block.Offset = offset;
  block.Size = size;
  block.UserValue = userValue;
  block.Access = access;
  block.Memory = std::move(mem);
  uint8_t* p = block.Memory.get();
  blocks_.push_back(std::move(block));
  return p;
}

void TPXFileBuffer::UnmapBlock(const void* memory) {
  const int i = IndexOfBlock(memory);
  if (i < 0) return;
  // Take the record out first, so a failed write leaves no dangling entry.
  TPXMappedBlock block = std::move(blocks_[static_cast<size_t>(i)]);
  blocks_.erase(blocks_.begin() + i);
  if ((block.Access & pxaWrite) && stream_) {
    if (!WriteAt(block.Memory.get(), block.Size, block.Offset))
      throw EPXStorageError(iorWriteFailed, "Cannot write the temporary file of a bitmap");
    // A row window holding the same bytes would write its older copy over
    // them later: it takes the new ones too.
    if (windowCount_ > 0) {
      const int64_t w0 = static_cast<int64_t>(windowFirst_) * windowRowLen_;
      const int64_t w1 = w0 + static_cast<int64_t>(windowCount_) * windowRowLen_;
      const int64_t a = std::max(w0, block.Offset), b = std::min(w1, block.Offset + block.Size);
      if (a < b)
        std::memcpy(window_.get() + (a - w0), block.Memory.get() + (a - block.Offset), static_cast<size_t>(b - a));
    }
  }
}

bool TPXFileBuffer::ReadAt(uint8_t* p, int64_t size, int64_t offset) {
  if (!stream_) return false;
  stream_->SetPosition(offset);
  return stream_->ReadExact(p, size);
}

bool TPXFileBuffer::WriteAt(const uint8_t* p, int64_t size, int64_t offset) {
  if (!stream_) return false;
  stream_->SetPosition(offset);
  return stream_->Write(p, size) == size;
}

void TPXFileBuffer::FlushWindow() {
  if (windowCount_ <= 0) return;
  // Each run of rows handed out for writing goes back in one write.
  for (int32_t i = 0; i < windowCount_;) {
    if (!windowDirty_[static_cast<size_t>(i)]) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j < windowCount_ && windowDirty_[static_cast<size_t>(j)]) ++j;
    const int64_t at = static_cast<int64_t>(i) * windowRowLen_;
    if (!WriteAt(window_.get() + at, static_cast<int64_t>(j - i) * windowRowLen_,
                 static_cast<int64_t>(windowFirst_) * windowRowLen_ + at))
      throw EPXStorageError(iorWriteFailed, "Cannot write the temporary file of a bitmap");
    std::fill(windowDirty_.begin() + i, windowDirty_.begin() + j, 0);
    i = j;
  }
}

void TPXFileBuffer::UnmapWindow() {
  if (windowCount_ <= 0) return;
  struct TDrop {
    TPXFileBuffer& b;
    ~TDrop() {
      b.windowCount_ = 0;
      b.windowRead_ = false;
    }
  } drop{*this};
  FlushWindow();
}

uint8_t* TPXFileBuffer::MapRow(TPXAccessMode access, int32_t rowLen, int32_t rows, int32_t r) {
  if (!stream_ || rowLen <= 0 || r < 0 || r >= rows) return nullptr;
  const bool inWindow =
      windowCount_ > 0 && windowRowLen_ == rowLen && r >= windowFirst_ && r - windowFirst_ < windowCount_;
  if (!inWindow) {
    FlushWindow();  // a failed write-back keeps the window and its rows
    windowCount_ = 0;
    windowRead_ = false;
    const int32_t per = static_cast<int32_t>(std::clamp<int64_t>(kWindowBytes / rowLen, 1, rows));
    const int32_t first = r / per * per;
    const int32_t count = std::min(per, rows - first);
    const int64_t bytes = static_cast<int64_t>(count) * rowLen;
    if (bytes > windowCapacity_ || !window_) {
      window_.reset();
      windowCapacity_ = 0;
      uint8_t* p = PXAllocationFails() ? nullptr : new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
      if (!p) throw EPXStorageError(iorNoMemory, "Not enough memory for the rows of a bitmap");
      window_.reset(p);
      windowCapacity_ = bytes;
    }
    try {
      windowDirty_.assign(static_cast<size_t>(count), 0);
    } catch (const std::bad_alloc&) {
      throw EPXStorageError(iorNoMemory, "Not enough memory for the rows of a bitmap");
    }
    windowRowLen_ = rowLen;
    windowFirst_ = first;
    if (access & pxaRead) {
      if (!ReadAt(window_.get(), bytes, static_cast<int64_t>(first) * rowLen))
        throw EPXStorageError(iorWriteFailed, "Cannot read the temporary file of a bitmap");
      windowRead_ = true;
    } else {
      // Not read: start from zeros, never from an earlier window's bytes.
      std::memset(window_.get(), 0, static_cast<size_t>(bytes));
    }
    windowCount_ = count;
  } else if ((access & pxaRead) && !windowRead_) {
    // Made for writing only: what was written goes to the file first, then
    // the whole window comes back from it.
    FlushWindow();
    if (!ReadAt(window_.get(), static_cast<int64_t>(windowCount_) * rowLen,
                static_cast<int64_t>(windowFirst_) * rowLen)) {
      windowCount_ = 0;
      throw EPXStorageError(iorWriteFailed, "Cannot read the temporary file of a bitmap");
    }
    windowRead_ = true;
  }
  const size_t i = static_cast<size_t>(r - windowFirst_);
  uint8_t* row = window_.get() + static_cast<int64_t>(i) * rowLen;
  if (access & pxaWrite) {
    // A row to be written whole starts from zeros, as a fresh block does.
    if (!(access & pxaRead)) std::memset(row, 0, static_cast<size_t>(rowLen));
    windowDirty_[i] = 1;
  } else if (windowDirty_[i]) {
    // Handed out for reading only: what is written to it from now on is
    // not to reach the file, so what was written before goes now.
    FlushWindow();
  }
  return row;
}

void TPXFileBuffer::UnmapAll() {
  // Every block is unmapped even when one write-back fails; the first
  // failure is reported afterwards.
  bool failed = false;
  try {
    UnmapWindow();
  } catch (const EPXStorageError&) {
    failed = true;
  }
  while (!blocks_.empty()) {
    try {
      UnmapBlock(blocks_.back().Memory.get());
    } catch (const EPXStorageError&) {
      failed = true;
    }
  }
  if (failed) throw EPXStorageError(iorWriteFailed, "Cannot write the temporary file of a bitmap");
}

bool TPXFileBuffer::CopyTo(TPXFileBuffer& dest, int64_t size, int64_t offset) {
  if (!IsOpen() || !dest.IsOpen() || &dest == this || size < 0 || offset < 0) return false;
  UnmapAll();
  dest.UnmapAll();
  if (offset == 0 && size == FileSize()) {
    const int64_t destSize = dest.FileSize();
    if (!dest.stream_->CopyWholeFileFrom(*stream_))
      throw EPXStorageError(iorWriteFailed, "Cannot copy the temporary file of a bitmap");
    // Rows past the copy (a taller destination) stay, reading as zeros.
    return destSize <= size || dest.stream_->SetSize(destSize);
  }
  constexpr int64_t kChunk = 1 << 20;
  std::vector<uint8_t> buf;
  try {
    buf.resize(static_cast<size_t>(std::min(kChunk, std::max<int64_t>(size, 1))));
  } catch (const std::bad_alloc&) {
    throw EPXStorageError(iorNoMemory, "Not enough memory to copy the temporary file of a bitmap");
  }
  stream_->SetPosition(offset);
  dest.stream_->SetPosition(offset);
  int64_t done = 0;
  while (done < size) {
    const int64_t n = std::min(kChunk, size - done);
    if (!stream_->ReadExact(buf.data(), n) || dest.stream_->Write(buf.data(), n) != n)
      throw EPXStorageError(iorWriteFailed, "Cannot copy the temporary file of a bitmap");
    done += n;
  }
  return true;
}

}  // namespace pixoran
