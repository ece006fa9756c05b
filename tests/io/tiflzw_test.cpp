#include "io/formats/tiff/tiflzw.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/formats/tiff/tiflzw_internal.h"
#include "platform/streams.h"

namespace pixoran {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compress(const Bytes& in, size_t chunk) {
  TMemoryStream ms;
  TTIFFLZWState* state = nullptr;
  for (size_t at = 0; at < in.size() || state == nullptr; at += chunk) {
    const size_t n = std::min(chunk, in.size() - std::min(at, in.size()));
    TIFFLZWCompress(in.data() + at, static_cast<int32_t>(n), ms, state);
    if (n == 0) break;
  }
  TIFFLZWCompress(nullptr, 0, ms, state);
  EXPECT_EQ(state, nullptr);
  return ms.Bytes();
}

// Rows of rowLength until the data is used up; nullptr rows stop it.
Bytes Decompress(const Bytes& data, int32_t rowLength, int32_t rows, bool* failed = nullptr) {
  Bytes out;
  TTIFFLZWState* state = nullptr;
  // An exact-size copy, so the sanitizer sees any read past the end.
  auto exact = std::make_unique<uint8_t[]>(data.size() + 1);
  if (!data.empty()) std::memcpy(exact.get(), data.data(), data.size());
  if (failed) *failed = false;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = TIFFLZWDecompress(exact.get(), static_cast<int64_t>(data.size()), rowLength, state);
    if (!row) {
      if (failed) *failed = true;
      break;
    }
    out.insert(out.end(), row, row + rowLength);
  }
  TIFFLZWDecompress(nullptr, 0, 0, state);
  EXPECT_EQ(state, nullptr);
  return out;
}

// Rows of the decoder fed data a piece at a time (at most piece bytes a
// call, in chunks of chunk); the feed fails once failAt bytes were given
// (failAt < 0: never). Rows until the first nullptr.
Bytes DecompressFed(const Bytes& data, int32_t rowLength, int32_t rows, int64_t chunk, int64_t piece, bool* failed,
                    int64_t failAt = -1) {
  Bytes out;
  size_t given = 0;
  TTIFFLZWState* state = TIFFLZWBeginFed(rowLength, chunk, [&](uint8_t* buffer, int64_t capacity) -> int64_t {
    EXPECT_GE(capacity, 1);
    EXPECT_LE(capacity, TIFFLZWFedInputBytes(chunk));
    if (failAt >= 0 && given >= static_cast<size_t>(failAt)) return -1;
    const size_t n = std::min({static_cast<size_t>(capacity), static_cast<size_t>(piece), data.size() - given});
    std::memcpy(buffer, data.data() + given, n);
    given += n;
    return static_cast<int64_t>(n);
  });
  EXPECT_NE(state, nullptr);
  *failed = false;
  for (int32_t y = 0; y < rows && state; ++y) {
    const uint8_t* row = TIFFLZWNextFedRow(state);
    if (!row) {
      *failed = true;
      // Every later row fails too.
      EXPECT_EQ(TIFFLZWNextFedRow(state), nullptr);
      break;
    }
    out.insert(out.end(), row, row + rowLength);
  }
  TIFFLZWDecompress(nullptr, 0, 0, state);
  EXPECT_EQ(state, nullptr);
  return out;
}

// Fed a chunk at a time, the decoder gives the rows it gives the whole
// data: the bytes compressed for sound streams, and for a stream cut short,
// one with a bad code and random bytes the rows and the failing row of the
// whole data's decoding. A feed that fails fails the row it was asked for.
TEST(TIFFLZW, FedDecoderGivesTheWholeDatasRows) {
  std::mt19937 rng(23);
  constexpr int32_t kRow = 1000, kRows = 320;
  struct TData {
    const char* name;
    Bytes data;
    Bytes rows;  // the bytes compressed (sound streams), else empty
  };
  std::vector<TData> table;
  for (int kind = 0; kind < 3; ++kind) {
    Bytes in(size_t{kRow} * 300);
    for (auto& b : in) b = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? static_cast<uint8_t>(rng() % 3) : 9;
    table.push_back({kind == 0 ? "noise" : kind == 1 ? "three values" : "one value", Compress(in, 4096), in});
  }
  {
    Bytes cut = table[0].data;
    cut.resize(cut.size() * 2 / 3 + 1);
    table.push_back({"noise cut short", cut, {}});
    Bytes bad = table[1].data;
    // A code past the table's end, in the middle: a damaged stream.
    for (size_t i = bad.size() / 2; i < bad.size() / 2 + 8; ++i) bad[i] = 0xFF;
    table.push_back({"damaged", bad, {}});
    Bytes random(200000);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    table.push_back({"random bytes", random, {}});
  }
  for (const TData& d : table) {
    bool wholeFailed = false;
    const Bytes whole = Decompress(d.data, kRow, kRows, &wholeFailed);
    if (!d.rows.empty()) {
      ASSERT_FALSE(wholeFailed) << d.name;
      ASSERT_EQ(whole.size(), size_t{kRow} * kRows);
      // The rows compressed, then zeros past the end code.
      EXPECT_TRUE(std::equal(d.rows.begin(), d.rows.end(), whole.begin())) << d.name;
      EXPECT_TRUE(std::all_of(whole.begin() + static_cast<std::ptrdiff_t>(d.rows.size()), whole.end(), [](uint8_t v) {
        return v == 0;
      })) << d.name;
    }
    if (std::string(d.name) == "damaged") {
      EXPECT_TRUE(wholeFailed);
      EXPECT_GT(whole.size(), 0u);
    }
    for (int64_t chunk : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{7}, int64_t{4096}, int64_t{65536}})
      for (int64_t piece : {int64_t{1}, chunk + 8}) {
        if (chunk > 7 && piece == 1) continue;  // a byte a call once is enough
        SCOPED_TRACE(testing::Message() << d.name << ", chunks of " << chunk << ", pieces of " << piece);
        bool failed = false;
        const Bytes fed = DecompressFed(d.data, kRow, kRows, chunk, piece, &failed);
        EXPECT_EQ(failed, wholeFailed);
        EXPECT_TRUE(fed == whole) << fed.size() << " bytes fed, " << whole.size() << " whole";
      }
  }
  // The feed failing after a third of a sound stream: the rows before the
  // failure come as compressed, then nullptr.
  const TData& sound = table[1];
  bool failed = false;
  const Bytes part =
      DecompressFed(sound.data, kRow, kRows, 4096, 4096, &failed, static_cast<int64_t>(sound.data.size() / 3));
  EXPECT_TRUE(failed);
  EXPECT_LT(part.size(), sound.rows.size());
  EXPECT_TRUE(std::equal(part.begin(), part.end(), sound.rows.begin()));
  // No rows for a row length or chunk of 0.
  EXPECT_EQ(TIFFLZWBeginFed(0, 4096, [](uint8_t*, int64_t) { return int64_t{0}; }), nullptr);
  EXPECT_EQ(TIFFLZWBeginFed(10, 0, [](uint8_t*, int64_t) { return int64_t{0}; }), nullptr);
}

TEST(TIFFLZW, RoundTripsAcrossWidthChangesAndClears) {
  std::mt19937 rng(11);
  // Random bytes fill the table quickly (clears at width 12); a small
  // alphabet makes long strings; a repeated byte hits the code being defined.
  for (int kind = 0; kind < 3; ++kind)
    for (size_t size : {1u, 7u, 500u, 3000u, 40000u, 300000u}) {
      Bytes in(size);
      for (auto& b : in) b = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? static_cast<uint8_t>(rng() % 3) : 9;
      SCOPED_TRACE(testing::Message() << "kind " << kind << " size " << size);
      const Bytes data = Compress(in, 777);
      const int32_t rowLength = static_cast<int32_t>(std::min<size_t>(size, 1000));
      const int32_t rows = static_cast<int32_t>((size + rowLength - 1) / rowLength);
      Bytes out = Decompress(data, rowLength, rows);
      ASSERT_GE(out.size(), in.size());
      out.resize(in.size());
      EXPECT_EQ(out, in);
    }
}

TEST(TIFFLZW, KnownStreamAndCodeBeingDefined) {
  // Clear, 'a', 258 (being defined: "aa"), 258, end; 9-bit codes.
  auto pack = [](std::initializer_list<int> codes) {
    Bytes b;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
      acc = (acc << 9) | c, bits += 9;
      while (bits >= 8) bits -= 8, b.push_back(static_cast<uint8_t>(acc >> bits));
    }
    if (bits) b.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return b;
  };
  EXPECT_EQ(Decompress(pack({256, 'a', 258, 258, 257}), 5, 1), Bytes(5, 'a'));
  // Seven equal bytes written by the encoder come back.
  EXPECT_EQ(Decompress(Compress(Bytes(7, 'x'), 7), 7, 1), Bytes(7, 'x'));

  bool failed = false;
  // A code above the next free code: nullptr for that row and all later.
  Decompress(pack({256, 'a', 'b', 300, 'c', 257}), 2, 3, &failed);
  EXPECT_TRUE(failed);
  // Right after a clear only a single byte may come, even the next free code.
  Decompress(pack({256, 258, 257}), 1, 1, &failed);
  EXPECT_TRUE(failed);
  // The end of the data is an end code: the row is completed with zeros, and
  // so are the rows after it.
  Bytes cut = pack({256, 'a', 'b', 'c', 'd'});
  EXPECT_EQ(Decompress(cut, 3, 3, &failed), (Bytes{'a', 'b', 'c', 'd', 0, 0, 0, 0, 0}));
  EXPECT_FALSE(failed);
}

TEST(TIFFLZW, RandomDataNeverReadsOutside) {
  std::mt19937 rng(3);
  for (int round = 0; round < 500; ++round) {
    Bytes data(rng() % 200);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const int32_t rowLength = 1 + static_cast<int32_t>(rng() % 300);
    bool failed = false;
    const Bytes out = Decompress(data, rowLength, 20, &failed);
    // Whole rows only, never more than asked for; a shortfall is a failure.
    EXPECT_EQ(out.size() % rowLength, 0u);
    EXPECT_LE(out.size(), size_t(20) * rowLength);
    if (!failed) {
      EXPECT_EQ(out.size(), size_t(20) * rowLength);
    }
    // A sound stream followed by random bytes: its rows, then zeros (the
    // end code ends the data).
    Bytes rows(static_cast<size_t>(rowLength) * 3);
    for (auto& b : rows) b = static_cast<uint8_t>(rng() % 5);
    Bytes sound = Compress(rows, rows.size());
    sound.insert(sound.end(), data.begin(), data.end());
    const Bytes back = Decompress(sound, rowLength, 5, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(back.size(), size_t(5) * rowLength);
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), back.begin()));
    EXPECT_TRUE(std::all_of(back.begin() + rows.size(), back.end(), [](uint8_t v) { return v == 0; }));
  }
}

}  // namespace
}  // namespace pixoran
