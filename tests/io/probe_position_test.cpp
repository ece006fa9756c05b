// Every format's content probe leaves the stream where it found it: on a
// valid file, a truncated one, and a stream that fails or throws part way
// through the probe's reading.
#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avi_builder.h"
#include "external_tools.h"
#include "formats_built.h"
#include "io/pixoranio.h"
#include "io/pixoranio_codecs.h"
#include "io/pxformats.h"
#include "platform/streams.h"
#include "testsupport.h"

namespace pixoran {
namespace {

// Bytes after a lead of junk, read through a stream that stops giving data
// after a number of bytes: it throws (as a failing disk does) or it reads
// short (as a stream at its end does). Seeking always works.
class TFailingStream : public TStream {
 public:
  enum TMode { kNone, kThrow, kShort, kThrowOther };
  TFailingStream(std::vector<uint8_t> data, TMode mode, int64_t readLimit)
      : data_(std::move(data)), mode_(mode), left_(readLimit) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    if (mode_ != kNone && left_ < count) {
      if (mode_ == kThrow) throw EReadError("the test stream fails here");
      if (mode_ == kThrowOther) throw std::runtime_error("the test stream's other failure");
      count = left_;
    }
    const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(data_.size()) - pos_, 0, count);
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    left_ -= n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? pos_
                                                            : static_cast<int64_t>(data_.size());
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
  }
  bool SetSize(int64_t) override { return false; }

 private:
  std::vector<uint8_t> data_;
  TMode mode_;
  int64_t left_;
  int64_t pos_ = 0;
};

// A small picture with detail in every row, saved by the format's writer
// to a file (no stream header).
std::vector<uint8_t> Written(const std::string& dir, const char* ext) {
  TPixoranIO io;
  TPXBitmap& b = *io.PXBitmap();
  b.Allocate(21, 13, pxBGR24);
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < b.RowLen(); ++x) row[x] = static_cast<uint8_t>(x * 11 + y * 29);
  }
  const std::string path = dir + "/probe." + ext;
  io.SaveToFile(path);
  EXPECT_FALSE(io.Aborting()) << ext << ": " << io.LastResultText();
  return testing::ReadFileBytes(path);
}

struct TProbeRow {
  const char* name;
  int32_t type;
  std::vector<uint8_t> valid;
};

std::vector<TProbeRow> ProbeRows() {
  const std::string dir = testing::MakeTempDir("probepos");
  std::vector<uint8_t> ico = Written(dir, "ico"), cur = ico;
  if (cur.size() > 2) cur[2] = 2;  // the directory's type: a cursor
  const std::string avi = testing::MakeAVI(4, 2, 24, 0, "", {{std::string(24, '\x40')}});
  return {
      {"TIFF", ioTIFF, Written(dir, "tif")},
      {"PNG", ioPNG, Written(dir, "png")},
      {"JPEG", ioJPEG, Written(dir, "jpg")},
      {"PNM", ioPXM, Written(dir, "ppm")},
      {"TGA", ioTGA, Written(dir, "tga")},
      {"ICO", ioICO, ico},
      {"CUR", ioCUR, cur},
      {"DCX", ioDCX, Written(dir, "dcx")},
      // A build without the optional codec has no writer to make them.
      {"JPEG 2000", ioJP2, testing::FormatBuilt(ioJP2) ? Written(dir, "jp2") : std::vector<uint8_t>{}},
      {"JPEG 2000 code stream", ioJ2K, testing::FormatBuilt(ioJ2K) ? Written(dir, "j2k") : std::vector<uint8_t>{}},
      {"AVI", ioAVI, std::vector<uint8_t>(avi.begin(), avi.end())},
  };
}

TEST(FormatProbes, LeaveTheStreamWhereTheyFoundIt) {
  const std::vector<TProbeRow> rows = ProbeRows();
  // Every format with a probe has a row.
  for (int32_t i = 0; const TPXFormatCodec* c = FormatCodecAt(i); ++i)
    if (c->Probe) {
      EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const TProbeRow& r) { return r.type == c->FileType; }))
          << "no row for the probe of file type " << c->FileType;
    }

  const std::vector<uint8_t> lead = {'j', 'u', 'n', 'k', 0, 0xFF, 0xD8, 0x0A, 'I', 'I', '*', 0, 'M'};
  for (const TProbeRow& row : rows) {
    if (!testing::FormatBuilt(row.type)) continue;
    const TPXFormatCodec* codec = FindFormatCodec(row.type);
    ASSERT_TRUE(codec && codec->Probe) << row.name;
    ASSERT_GT(row.valid.size(), 16u) << row.name;
    for (const int64_t offset : {int64_t{0}, static_cast<int64_t>(lead.size())}) {
      std::vector<uint8_t> whole(lead.begin(), lead.begin() + offset);
      whole.insert(whole.end(), row.valid.begin(), row.valid.end());
      // Valid, then cut to half and to a few bytes past the offset.
      std::map<std::string, std::vector<uint8_t>> files = {
          {"valid", whole},
          {"truncated to half", {whole.begin(), whole.begin() + offset + static_cast<int64_t>(row.valid.size() / 2)}},
          {"truncated to 3 bytes", {whole.begin(), whole.begin() + offset + 3}},
      };
      for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(std::string(row.name) + ", " + what + ", at offset " + std::to_string(offset));
        {
          TFailingStream s(bytes, TFailingStream::kNone, 0);
          s.SetPosition(offset);
          bool yes = false;
          EXPECT_NO_THROW(yes = codec->Probe(s));
          EXPECT_EQ(s.Position(), offset);
          // The DCX page table is read from the stream's start.
          if (what == "valid" && (offset == 0 || row.type != ioDCX)) {
            EXPECT_TRUE(yes);
          }
        }
        // The stream fails after each count of bytes the probe could have
        // read so far; whatever the probe answers or throws, the position
        // is the one it started from.
        for (const auto mode : {TFailingStream::kThrow, TFailingStream::kShort, TFailingStream::kThrowOther})
          for (const int64_t limit : {0, 1, 3, 4, 7, 8, 12, 13, 20, 30, 64, 100, 129, 600}) {
            SCOPED_TRACE(::testing::Message() << "failing mode " << mode << " after " << limit << " bytes");
            TFailingStream s(bytes, mode, limit);
            s.SetPosition(offset);
            try {
              codec->Probe(s);
            } catch (...) {
              // A probe may let a stream's failure through; it still puts the position back.
            }
            EXPECT_EQ(s.Position(), offset);
          }
      }
    }
  }
}

}  // namespace
}  // namespace pixoran
