#include "io/formats/gif/giflzw.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "core/pxprogress.h"
#include "io/pxfiltutil.h"

namespace pixoran {

// ---------------------------------------------------------------- row order

namespace {
constexpr int32_t kPassStart[4] = {0, 4, 2, 1};
constexpr int32_t kPassStep[4] = {8, 8, 4, 2};
}  // namespace

TGIFRowOrder::TGIFRowOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {
  if (height_ <= 0) row_ = -1;
}

void TGIFRowOrder::SkipEmptyPasses() {
  while (pass_ < 4 && kPassStart[pass_] >= height_) ++pass_;
  row_ = pass_ < 4 ? kPassStart[pass_] : -1;
}

void TGIFRowOrder::Next() {
  if (row_ < 0) return;
  if (!interlaced_) {
    row_ = row_ + 1 < height_ ? row_ + 1 : -1;
    return;
  }
  row_ += kPassStep[pass_];
  if (row_ < height_) return;
  ++pass_;
  SkipEmptyPasses();
}

// ---------------------------------------------------------------- decoder

namespace {

constexpr int32_t kMaxCodes = 4096;
constexpr int32_t kMaxWidth = 12;
constexpr int32_t kPadding = 8;  // zero bytes behind the data, so codes are read 8 bytes at a time

// Reads the stream in pieces that start small and double up to 64 KB: a
// frame of a few bytes reads a few hundred, however many frames a file
// holds, and a large one reads in large pieces.
class TGrowingSource {
 public:
  explicit TGrowingSource(TStream& stream) : stream_(stream), end_(stream.Position()) {}
  int Get() {
    if (at_ == buf_.size() && !Refill()) return -1;
    return buf_[at_++];
  }
  int64_t ReadUpTo(uint8_t* dest, int64_t count) {
    int64_t done = 0;
    while (count > 0) {
      if (at_ == buf_.size() && !Refill()) break;
      const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf_.size() - at_));
      std::memcpy(dest, buf_.data() + at_, static_cast<size_t>(n));
      at_ += static_cast<size_t>(n);
      dest += n;
      count -= n;
      done += n;
    }
    return done;
  }
  int64_t Position() const { return end_ - static_cast<int64_t>(buf_.size() - at_); }
  // Leaves the stream right after the last byte taken.
  void Sync() { stream_.SetPosition(Position()); }

 private:
  bool Refill() {
    buf_.resize(next_);
    next_ = std::min<size_t>(next_ * 2, size_t{1} << 16);
    stream_.SetPosition(end_);
    const int64_t got = stream_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
    at_ = 0;
    buf_.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    end_ += std::max<int64_t>(got, 0);
    return got > 0;
  }
  TStream& stream_;
  int64_t end_;  // stream position after the buffered bytes
  std::vector<uint8_t> buf_;
  size_t at_ = 0;
  size_t next_ = 512;
};

// The codes of the data sub-blocks, taken from the stream as they are
// needed: a cancelled decode has read little beyond what it decoded, and
// the data of a large frame never sit in memory whole.
class TCodeInput {
 public:
  explicit TCodeInput(TGrowingSource& source) : source_(source) {}

  // Reads a code of width bits; false once the data are used up.
  bool Read(int32_t width, int32_t& code) {
    if (bitPos_ + static_cast<uint64_t>(width) > bits_ && !Fill(width)) return false;
    uint64_t v;
    std::memcpy(&v, data_.data() + (bitPos_ >> 3), sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    code = static_cast<int32_t>((v >> (bitPos_ & 7)) & ((1u << width) - 1));
    bitPos_ += static_cast<uint64_t>(width);
    return true;
  }
  // Whether any data byte lies beyond the current code's last one.
  bool BytesLeft() {
    const uint64_t used = (bitPos_ + 7) / 8 * 8;
    if (used < bits_) return true;
    return Fill(static_cast<int32_t>(used - bitPos_ + 8));
  }
  // Takes the rest of the sub-blocks, so the stream ends after the terminator.
  void SkipRest() {
    while (!ended_) {
      const int n = source_.Get();
      if (n <= 0) break;
      std::vector<uint8_t> dump(static_cast<size_t>(n));
      if (source_.ReadUpTo(dump.data(), n) < n) break;
    }
    ended_ = true;
  }

 private:
  // Appends sub-blocks until `need` bits lie ahead, or a piece's worth;
  // false when the data end first.
  bool Fill(int32_t need) {
    constexpr size_t kPiece = 4096;
    // The bytes already taken are dropped.
    const size_t taken = static_cast<size_t>(bitPos_ >> 3);
    const size_t size = static_cast<size_t>(bits_ / 8);
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(std::min(taken, data_.size())));
    size_t have = size - taken;
    bitPos_ &= 7;
    data_.resize(have);
    while (!ended_ && have < kPiece) {
      const int n = source_.Get();
      if (n <= 0) {
        ended_ = true;
        break;
      }
      data_.resize(have + static_cast<size_t>(n));
      const int64_t got = source_.ReadUpTo(data_.data() + have, n);
      have += static_cast<size_t>(got);
      if (got < n) {
        // Cut off by the stream's end: what there is is decoded.
        data_.resize(have);
        ended_ = true;
      }
    }
    bits_ = static_cast<uint64_t>(have) * 8;
    data_.resize(have + kPadding, 0);
    return bitPos_ + static_cast<uint64_t>(need) <= bits_;
  }

  TGrowingSource& source_;
  std::vector<uint8_t> data_ = std::vector<uint8_t>(kPadding, 0);
  uint64_t bits_ = 0;  // bits of data in data_ (the padding not counted)
  uint64_t bitPos_ = 0;
  bool ended_ = false;
};

// Who hears of the decode's rows: a cancel stops it at the next row, and
// progress is reported every few rows.
struct TRowWatch {
  const TPXProgressRec* Progress = nullptr;
  int32_t FromPercent = 0, ToPercent = 0;
};

class TLZWDecoder {
 public:
  enum class TResult { Done, Bad, Cancelled };

  TLZWDecoder(uint8_t* buffer, int32_t width, int32_t height, bool interlaced, const TRowWatch& watch)
      : buffer_(buffer), width_(width), height_(height), rows_(height, interlaced), watch_(watch) {
    if (!buffer_ || width_ <= 0) rows_ = TGIFRowOrder(0, false);
    // About 64 K pixels between reports, and at least one row.
    reportEvery_ = std::max<int32_t>(1, (int32_t{1} << 16) / std::max<int32_t>(width_, 1));
    SetRow();
  }

  TResult Decode(TCodeInput& input, int32_t minCodeSize);

 private:
  void SetRow() {
    const int32_t r = rows_.Row();
    row_ = r < 0 ? nullptr : buffer_ + static_cast<int64_t>(r) * width_;
    col_ = 0;
  }
  void RowDone() {
    ++rowsDone_;
    rows_.Next();
    SetRow();
  }
  // After rows were finished: false when the caller cancelled.
  bool Watch() {
    seenRows_ = rowsDone_;
    const TPXProgressRec* p = watch_.Progress;
    if (!p) return true;
    if (p->OnProgress && watch_.ToPercent > watch_.FromPercent && rowsDone_ - reportedRows_ >= reportEvery_) {
      reportedRows_ = rowsDone_;
      p->Report(watch_.FromPercent +
                static_cast<int>(int64_t{watch_.ToPercent - watch_.FromPercent} * rowsDone_ / std::max(height_, 1)));
    }
    return !p->Aborted();
  }
  void Emit(int32_t code);

  uint16_t prefix_[kMaxCodes];
  uint8_t suffix_[kMaxCodes];
  uint8_t first_[kMaxCodes];
  uint16_t length_[kMaxCodes];
  uint8_t stack_[kMaxCodes];
  uint8_t* buffer_;
  int32_t width_;
  int32_t height_;
  TGIFRowOrder rows_;
  TRowWatch watch_;
  uint8_t* row_ = nullptr;  // nullptr once the image is full: later pixels are dropped
  int32_t col_ = 0;
  int32_t rowsDone_ = 0, seenRows_ = 0, reportedRows_ = 0, reportEvery_ = 1;
};

void TLZWDecoder::Emit(int32_t code) {
  if (!row_) return;
  const int32_t len = length_[code];
  if (len <= width_ - col_) {
    // The string fits the row: written from its end, following the prefixes.
    uint8_t* p = row_ + col_ + len - 1;
    int32_t c = code;
    for (int32_t k = 0; k < len; ++k) {
      *p-- = suffix_[c];
      c = prefix_[c];
    }
    col_ += len;
    if (col_ == width_) RowDone();
    return;
  }
  int32_t c = code;
  for (int32_t k = len - 1; k >= 0; --k) {
    stack_[k] = suffix_[c];
    c = prefix_[c];
  }
  const uint8_t* s = stack_;
  int32_t left = len;
  while (left > 0 && row_) {
    const int32_t n = std::min(left, width_ - col_);
    std::memcpy(row_ + col_, s, static_cast<size_t>(n));
    s += n, left -= n, col_ += n;
    if (col_ == width_) RowDone();
  }
}

TLZWDecoder::TResult TLZWDecoder::Decode(TCodeInput& input, int32_t minCodeSize) {
  const int32_t clear = 1 << minCodeSize, end = clear + 1;
  for (int32_t i = 0; i < clear; ++i) {
    // Roots beyond a byte (minimum code size 9) cannot be stored: the last index stands for them.
    const auto v = static_cast<uint8_t>(std::min(i, 255));
    prefix_[i] = 0, suffix_[i] = v, first_[i] = v, length_[i] = 1;
  }
  int32_t width = 0, next = 0, limit = 0, prev = -1;
  bool full = false;
  auto reset = [&] { width = minCodeSize + 1, next = clear + 2, limit = 1 << width, prev = -1, full = false; };
  auto add = [&](int32_t p, uint8_t c) {
    prefix_[next] = static_cast<uint16_t>(p);
    suffix_[next] = c;
    first_[next] = first_[p];
    length_[next] = static_cast<uint16_t>(length_[p] + 1);
    if (++next == limit) {
      if (width < kMaxWidth) {
        ++width, limit <<= 1;
      } else {
        // A full table is legal: codes go on without new entries until a clear code.
        full = true;
      }
    }
  };

  reset();
  int32_t code = 0;
  uint32_t codes = 0;
  while (input.Read(width, code)) {
    // Also every 64 K codes: data going on past a full image are work too.
    if ((rowsDone_ != seenRows_ || (++codes & 0xFFFF) == 0) && !Watch()) return TResult::Cancelled;
    if (code == end) return TResult::Done;
    if (code == clear) {
      reset();
      do {
        if (!input.Read(width, code)) return TResult::Done;
      } while (code == clear);
      if (code == end) return input.BytesLeft() ? TResult::Bad : TResult::Done;
    }
    if (prev < 0) {
      // The first code after a clear (or of a stream that starts without one).
      if (code >= next) code = 0;
      Emit(code);
      prev = code;
      continue;
    }
    if (code < next) {
      if (!full) add(prev, first_[code]);
      Emit(code);
    } else if (code == next && !full) {
      add(prev, first_[prev]);
      Emit(code);
    } else {
      return TResult::Bad;
    }
    prev = code;
  }
  return TResult::Done;
}

void Decompress(TStream& stream, int32_t height, int32_t width, uint8_t* buffer, bool interlaced,
                const TRowWatch& watch) {
  TGrowingSource source(stream);
  const int64_t start = source.Position();
  auto fail = [&] { stream.SetPosition(start); };
  const int minCodeSize = source.Get();
  if (minCodeSize < 2 || minCodeSize > 9) return fail();
  TCodeInput input(source);
  auto decoder = std::make_unique<TLZWDecoder>(buffer, width, height, interlaced, watch);
  const TLZWDecoder::TResult result = decoder->Decode(input, minCodeSize);
  if (result == TLZWDecoder::TResult::Bad) return fail();
  // A cancel leaves the stream where the decode stopped: nothing more is read.
  if (result == TLZWDecoder::TResult::Done) input.SkipRest();
  source.Sync();
}

}  // namespace

void GIFLZWDecompress(TStream& stream, int32_t height, int32_t width, uint8_t* buffer, bool interlaced) {
  Decompress(stream, height, width, buffer, interlaced, TRowWatch{});
}

void GIFLZWDecompressWatched(TStream& stream, int32_t height, int32_t width, uint8_t* buffer, bool interlaced,
                             const TPXProgressRec& progress, int32_t fromPercent, int32_t toPercent) {
  Decompress(stream, height, width, buffer, interlaced, TRowWatch{&progress, fromPercent, toPercent});
}

// ---------------------------------------------------------------- encoder

namespace {

constexpr int32_t kHashSize = 5003;
constexpr int32_t kPacketSize = 254;
constexpr size_t kWriteBlock = 64 * 1024;

class TLZWEncoder {
 public:
  TLZWEncoder(TStream& stream, int32_t minCodeSize)
      : stream_(stream),
        minCodeSize_(minCodeSize),
        clear_(1 << minCodeSize),
        end_(clear_ + 1),
        free_(clear_ + 2),
        width_(minCodeSize + 1),
        maxCode_((1 << width_) - 1),
        hash_(kHashSize, -1),
        codes_(kHashSize, 0) {
    out_.reserve(kWriteBlock + kPacketSize + 1);
  }

  void Encode(const uint8_t* buffer, int32_t width, int32_t height, bool interlaced);

 private:
  void Output(int32_t code);
  void Put(uint8_t byte) {
    packet_[packetLength_++] = byte;
    if (packetLength_ == kPacketSize) FlushPacket();
  }
  void FlushPacket() {
    if (packetLength_ == 0) return;
    out_.push_back(static_cast<uint8_t>(packetLength_));
    out_.insert(out_.end(), packet_, packet_ + packetLength_);
    packetLength_ = 0;
    if (out_.size() >= kWriteBlock) FlushOut();
  }
  void FlushOut() {
    if (!out_.empty()) stream_.Write(out_.data(), static_cast<int64_t>(out_.size()));
    out_.clear();
  }

  TStream& stream_;
  int32_t minCodeSize_, clear_, end_, free_, width_, maxCode_;
  bool clearFlag_ = false;
  uint32_t bits_ = 0;
  int32_t bitCount_ = 0;
  std::vector<int32_t> hash_;
  std::vector<int32_t> codes_;
  uint8_t packet_[kPacketSize] = {};
  int32_t packetLength_ = 0;
  std::vector<uint8_t> out_;
};

void TLZWEncoder::Output(int32_t code) {
  bits_ |= static_cast<uint32_t>(code) << bitCount_;
  bitCount_ += width_;
  while (bitCount_ >= 8) {
    Put(static_cast<uint8_t>(bits_));
    bits_ >>= 8;
    bitCount_ -= 8;
  }
  if (free_ > maxCode_ || clearFlag_) {
    if (clearFlag_) {
      width_ = minCodeSize_ + 1;
      maxCode_ = (1 << width_) - 1;
      clearFlag_ = false;
    } else {
      ++width_;
      maxCode_ = width_ == kMaxWidth ? kMaxCodes : (1 << width_) - 1;
    }
  }
  if (code == end_) {
    while (bitCount_ > 0) {
      Put(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      bitCount_ -= 8;
    }
    bitCount_ = 0;
    FlushPacket();
  }
}

void TLZWEncoder::Encode(const uint8_t* buffer, int32_t width, int32_t height, bool interlaced) {
  if (buffer && width > 0 && height > 0) {
    TGIFRowOrder rows(height, interlaced);
    const uint8_t* row = buffer + static_cast<int64_t>(rows.Row()) * width;
    int32_t prefix = row[0];
    int32_t x = 1;
    Output(clear_);
    for (;;) {
      if (x == width) {
        rows.Next();
        if (rows.Row() < 0) break;
        row = buffer + static_cast<int64_t>(rows.Row()) * width;
        x = 0;
      }
      const int32_t c = row[x++];
      const int32_t key = (c << 12) + prefix;
      int32_t slot = (c << 4) ^ prefix;
      if (hash_[slot] == key) {
        prefix = codes_[slot];
        continue;
      }
      if (hash_[slot] >= 0) {
        const int32_t step = slot == 0 ? 1 : kHashSize - slot;
        bool found = false;
        do {
          slot -= step;
          if (slot < 0) slot += kHashSize;
          if (hash_[slot] == key) {
            prefix = codes_[slot];
            found = true;
            break;
          }
        } while (hash_[slot] >= 0);
        if (found) continue;
      }
      Output(prefix);
      if (free_ > kMaxCodes - 1) {
        std::fill(hash_.begin(), hash_.end(), -1);
        free_ = clear_ + 2;
        clearFlag_ = true;
        Output(clear_);
      } else {
        codes_[slot] = free_++;
        hash_[slot] = key;
      }
      prefix = c;
    }
    Output(prefix);
  } else {
    Output(clear_);
  }
  Output(end_);
  out_.push_back(0);  // block terminator
  FlushOut();
}

}  // namespace

void GIFLZWCompress(TStream& stream, int32_t height, int32_t width, bool interlaced, const uint8_t* buffer,
                    int32_t bitsPerPixel) {
  const int32_t minCodeSize = std::clamp(bitsPerPixel, 2, 8);
  const auto m = static_cast<uint8_t>(minCodeSize);
  stream.Write(&m, 1);
  auto encoder = std::make_unique<TLZWEncoder>(stream, minCodeSize);
  encoder->Encode(buffer, width, height, interlaced);
}

}  // namespace pixoran
