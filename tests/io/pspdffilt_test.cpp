// PostScript and PDF writers: pages rendered back by Ghostscript and
// poppler match the source image at 1, 8 and 24 bits with every
// compression, qpdf accepts every PDF, and the document structure.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_colors.h"
#include "external_tools.h"
#include "io/pixoranio.h"
#include "io/formats/pspdf/pspdffilt.h"
#include "io/pxformats.h"
#include "std_regex.h"
#include "testsupport.h"

namespace pixoran {
namespace {

using testing::HaveTool;
using testing::ReadPnm;
using testing::RunTool;
using testing::TPnm;

// Copies the written bytes into a string so the tests can search them with find, compare and
// regex.
std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A stream that takes only its first limit bytes.
class TShortStream : public TMemoryStream {
 public:
  // limit counts bytes from the stream's start, not from the first write.
  explicit TShortStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // Room is what is left before limit, floored at zero. With limit 20, position 15 and count 10
    // it stores 5 bytes and returns 5; once at or past 20 every write returns 0, a short write the
    // writers must notice.
    const int64_t room = std::max<int64_t>(0, limit_ - Position());
    return TMemoryStream::Write(buffer, std::min(room, count));
  }

 private:
  int64_t limit_;
};

// Reverses the run-length form; stops at the end mark.
std::vector<uint8_t> DecodeRunLength(const std::vector<uint8_t>& in) {
  // Each count byte n is read first: below 128 it is followed by n + 1 literal bytes, above 128 by
  // one byte repeated 257 - n times, and 128 ends the data.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < in.size();) {
    const uint8_t n = in[i++];
    if (n == 128) break;
    if (n < 128) {
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                 in.begin() + static_cast<std::ptrdiff_t>(i + n + 1));
      i += n + 1;
    } else {
      out.insert(out.end(), 257 - n, in[i++]);
    }
  }
  return out;
}

// The PostScript writer encodes each row plane into one buffer: the buffer's
// storage is moved a number of times that grows with the log of the rows,
// not with the rows (each move copies all written so far).
TEST(PSPDF, EncoderBufferGrowsGeometrically) {
  // Each call appends the 3000 bytes as 750 five-character groups plus line breaks and the end
  // mark, so out keeps growing across all 2000 calls.
  std::vector<uint8_t> out;
  const std::vector<uint8_t> row(3000, 0x5A);
  int moves = 0;
  for (int y = 0; y < 2000; ++y) {
    const uint8_t* before = out.data();
    EncodeASCII85(row.data(), static_cast<int64_t>(row.size()), out);
    // A move shows as a changed data() pointer. Doubling from about 3.75 KB to 7.5 MB takes only
    // about eleven moves, so 40 still allows a less steep growth factor.
    moves += out.data() != before;
  }
  EXPECT_LE(moves, 40);
  EXPECT_GE(out.size(), size_t{2000} * 3750);
}

TEST(PSPDF, EncodersAndFitting) {
  std::vector<uint8_t> a;
  const uint8_t zeros[4] = {};
  // Four zero bytes take the single-character z form, then the end mark and CRLF. The returned 5
  // is the count of characters appended.
  EXPECT_EQ(EncodeASCII85(zeros, 4, a), 5);
  EXPECT_EQ(Text(a), "z~>\r\n");
  a.clear();
  // A partial group of three bytes gives four characters before the end mark.
  EncodeASCII85(reinterpret_cast<const uint8_t*>("abc"), 3, a);
  EXPECT_EQ(Text(a), "@:E^~>\r\n");
  // Long data: no line longer than 79 characters.
  std::vector<uint8_t> many(1000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i * 7 + 1);
  a.clear();
  EncodeASCII85(many.data(), 1000, a);
  size_t longest = 0, run = 0;
  // run resets only at '\n', so it includes the '\r'. A 79-character line counts as 80, and the
  // lower bound shows lines are filled close to the limit before wrapping.
  for (uint8_t c : a) run = c == '\n' ? 0 : run + 1, longest = std::max(longest, run);
  EXPECT_LE(longest, 80u);
  EXPECT_GT(longest, 74u);

  std::vector<uint8_t> r;
  const std::vector<uint8_t> same(300, 9);
  EncodeRunLength(same.data(), 300, r);
  // 300 equal bytes split into runs of at most 128: 129 repeats 128 times, twice, and 213 repeats
  // the remaining 44.
  EXPECT_EQ(r, (std::vector<uint8_t>{129, 9, 129, 9, 213, 9, 128}));
  // The head mixes literals with runs of three and two, and the rest is varied. The check is a
  // decode round trip rather than fixed bytes.
  std::vector<uint8_t> mixed(many.begin(), many.begin() + 309);
  const uint8_t head[9] = {1, 2, 3, 3, 3, 4, 5, 5, 6};
  std::copy(head, head + 9, mixed.begin());
  r.clear();
  EncodeRunLength(mixed.data(), static_cast<int64_t>(mixed.size()), r);
  EXPECT_EQ(DecodeRunLength(r), mixed);

  // Sizes are truncated after scaling. 1000 x 500 is width-bound, 500 * 595 / 1000 = 297.5 gives
  // 297; 10 x 5000 is height-bound, 10 * 842 / 5000 = 1.68 gives 1.
  EXPECT_EQ(FitImageToPaper(1000, 500, 595, 842), std::make_pair(595, 297));
  EXPECT_EQ(FitImageToPaper(10, 5000, 595, 842), std::make_pair(1, 842));
}

// ---------------------------------------------------------------- rendering back

enum TSource { kBits1, kBits8, kBits24 };

// Hard edges for the lossless codings; smooth for JPEG.
std::unique_ptr<TPXBitmap> MakeSource(TSource kind, int32_t w, int32_t h, bool smooth = false) {
  auto b = std::make_unique<TPXBitmap>();
  // The pixel format follows kind: 1-bit bilevel, 8-bit grey or 24-bit BGR.
  b->Allocate(w, h, kind == kBits1 ? pxBW1 : kind == kBits8 ? pxGray8 : pxBGR24);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      if (kind == kBits1) {
        // Bits are set in diagonal bands three pixels wide and two rows tall, plus the whole first
        // column.
        if (((x / 3) + (y / 2)) % 3 == 0 || x == 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else if (kind == kBits8) {
        // A grey ramp from 0 at the left edge to 255 at x = w - 1.
        row[x] = static_cast<uint8_t>(x * 255 / (w - 1));
      } else {
        row[3 * x] = static_cast<uint8_t>(x * 4);
        row[3 * x + 1] = static_cast<uint8_t>(y * 6);
        // Byte 0 is x * 4 and byte 1 is y * 6; byte 2 is a smooth ramp for JPEG or an 8 x 8
        // checker of 230 and 20. At 61 x 37 the largest value is 240, so no byte wraps.
        row[3 * x + 2] = static_cast<uint8_t>(smooth ? (x + y) * 2 : (x / 8 + y / 8) % 2 ? 230 : 20);
      }
    }
  }
  return b;
}

// Mean and largest difference of a rendered page against the source; the
// page is rendered at scale times the image's size and sampled at the
// centre of each image pixel.
void Compare(TPXBitmap& src, const TPnm& page, int32_t scale, double& mean, int& largest) {
  double sum = 0;
  largest = 0;
  std::vector<uint8_t> bgr(static_cast<size_t>(src.Width()) * 3);
  for (int32_t y = 0; y < src.Height(); ++y) {
    // Every source format is widened to BGR rows, so one comparison serves 1, 8 and 24 bits.
    RowToBGR24(src.PixelFormat(), src.Scanline(y), bgr.data(), src.Width());
    for (int32_t x = 0; x < src.Width(); ++x)
      for (int c = 0; c < 3; ++c) {
        // Page channel c is RGB order while the row is BGR, hence 2 - c. A grey page's one channel
        // is compared with all three. scale / 2 picks offset 2 inside each 4 x 4 block at scale 4,
        // and offset 0 at scale 1.
        const int d = std::abs(page.At(x * scale + scale / 2, y * scale + scale / 2, page.Channels == 3 ? c : 0) -
                               bgr[3 * x + 2 - c]);
        sum += d;
        largest = std::max(largest, d);
      }
  }
  // The mean is over three channels of every source pixel, even for grey pages.
  mean = sum / (3.0 * src.Width() * src.Height());
}

class PSPDFRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("gs") || !HaveTool("pdftoppm") || !HaveTool("qpdf")) GTEST_SKIP() << "gs, poppler or qpdf missing";
    dir_ = testing::MakeTempDir("pspdf");
  }
  std::string dir_;
};

struct TRenderCase {
  TSource source;
  uint8_t psCompression, pdfCompression;
  uint8_t jpegColorSpace;
  bool lossy;
};

TEST_F(PSPDFRender, PagesRenderBackToTheSource) {
  // Each case gives the source, the PostScript and PDF compression codes, the JPEG colour space
  // and whether the coding is lossy. Lossy cases use the smooth source and a looser bound.
  const TRenderCase cases[] = {
      {kBits1, 0, 0, 2, false},  {kBits1, 1, 1, 2, false},  {kBits1, 2, 2, 2, false},  {kBits1, 3, 3, 2, false},
      {kBits1, 9, 4, 2, false},  {kBits1, 0, 9, 2, false},  {kBits8, 0, 0, 2, false},  {kBits8, 3, 4, 1, true},
      {kBits24, 0, 0, 2, false}, {kBits24, 1, 1, 2, false}, {kBits24, 2, 2, 2, false}, {kBits24, 9, 9, 2, false},
      {kBits24, 3, 4, 2, true},  {kBits24, 3, 4, 0, true},  {kBits24, 3, 4, 3, true},
  };
  const int32_t w = 61, h = 37;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("source " + std::to_string(c.source) + " ps " + std::to_string(c.psCompression) + " pdf " +
                 std::to_string(c.pdfCompression) + " jpeg space " + std::to_string(c.jpegColorSpace));
    auto src = MakeSource(c.source, w, h, c.lossy);
    TIOParamsVals params;
    // Stale layout fields: the bitmap decides.
    params.BitsPerSample = c.source == kBits1 ? 8 : 1;
    params.SamplesPerPixel = c.source == kBits1 ? 3 : 2;
    // Paper the size of the image in points makes 72 dpi rendering give one device pixel per image
    // pixel, matching the -g size given to Ghostscript.
    params.PSPaperWidth = params.PDFPaperWidth = w;
    params.PSPaperHeight = params.PDFPaperHeight = h;
    params.PSCompression = c.psCompression;
    params.PDFCompression = c.pdfCompression;
    params.JPEGColorSpace = c.jpegColorSpace;
    params.JPEGQuality = 95;
    std::atomic<bool> aborting{false};
    TPXProgressRec progress;
    // The writers report failure by setting this flag. It is checked once, after both writes.
    progress.Aborting = &aborting;
    TMemoryStream ps, pdf;
    WritePSStream(ps, *src, params, progress);
    WritePDFStream(pdf, *src, params, progress);
    ASSERT_FALSE(aborting);
    // Bilevel pages are fax coded when asked, run-length coded otherwise.
    if (c.source == kBits1) {
      // Per these strings, PostScript code 1 and PDF code 2 give /K -1 and PostScript 2 and PDF 3
      // give /K 1. PDF code 0 writes the 1-bit samples directly, and any other code falls back to
      // run-length.
      const char* psK = c.psCompression == 1 ? "/K -1 " : c.psCompression == 2 ? "/K 1 " : "/RunLengthDecode";
      const char* pdfK = c.pdfCompression == 2   ? "/K -1\n"
                         : c.pdfCompression == 3 ? "/K 1\n"
                         : c.pdfCompression == 0 ? "/BitsPerComponent 1"
                                                 : "/RunLengthDecode";
      EXPECT_NE(Text(ps.Bytes()).find(psK), std::string::npos);
      EXPECT_NE(Text(pdf.Bytes()).find(pdfK), std::string::npos);
    }
    const std::string base = dir_ + "/p" + std::to_string(n++);
    ps.SaveToFile(base + ".ps");
    pdf.SaveToFile(base + ".pdf");
    EXPECT_TRUE(RunTool("qpdf --check " + base + ".pdf"));
    ASSERT_TRUE(RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g" + std::to_string(w) + "x" +
                        std::to_string(h) + " -sOutputFile=" + base + "_gs.ppm " + base + ".ps"));
    // Poppler widens images by a device pixel to close seams: it renders at
    // four times the size and is sampled at pixel centres.
    ASSERT_TRUE(RunTool("pdftoppm -r 288 -singlefile " + base + ".pdf " + base + "_pop"));
    for (const std::string& out : {base + "_gs.ppm", base + "_pop.ppm"}) {
      SCOPED_TRACE(out);
      const int32_t scale = out.ends_with("_pop.ppm") ? 4 : 1;
      TPnm page;
      ASSERT_TRUE(ReadPnm(out, page));
      ASSERT_EQ(page.Width, w * scale);
      ASSERT_EQ(page.Height, h * scale);
      double mean = 0;
      int largest = 0;
      Compare(*src, page, scale, mean, largest);
      // Lossy output only needs a mean under two levels; lossless output also may not miss any
      // channel by more than 2.
      if (c.lossy) {
        EXPECT_LT(mean, 2.0);
      } else {
        EXPECT_LT(mean, 0.5);
        EXPECT_LE(largest, 2);
      }
    }
  }
}

// Three pages: the count line says 3 in its field, the trailer follows the
// last page, and Ghostscript renders three pages.
TEST_F(PSPDFRender, MultiPagePostScript) {
  TMemoryStream ps;
  TIOParamsVals params;
  // The expected title shows each of '\r' and '\n' becoming a space, which keeps the comment on
  // one line.
  params.PSTitle = "Three\r\npages";
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  // The state from the header is used by each page and moved into the trailer, so the calls go
  // header, pages, trailer.
  auto state = WritePSHeader(ps, params);
  for (TSource s : {kBits1, kBits24, kBits8}) {
    auto b = MakeSource(s, 20, 10);
    WritePSPage(*state, ps, *b, progress, params);
  }
  EXPECT_TRUE(WritePSTrailer(std::move(state), ps));
  ASSERT_FALSE(aborting);
  const std::string text = Text(ps.Bytes());
  // The spaces after 3 are the rest of the count's field.
  EXPECT_NE(text.find("\r\n%%Pages: 3     \r\n"), std::string::npos);
  EXPECT_NE(text.find("%%Title: Three  pages\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("showpage\r\n%%Trailer\r\nend\r\n%%EOF\r\n"));
  EXPECT_NE(text.find("%%Page: 3 3\r\n"), std::string::npos);
  // The date depends on when the test runs, so only its form is checked.
  EXPECT_TRUE(std::regex_search(text, std::regex("%%CreationDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                 "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d\\d "
                                                 "\\d\\d:\\d\\d:\\d\\d \\d{4}\r\n")));
  ps.SaveToFile(dir_ + "/three.ps");
  // %d numbers Ghostscript's output files from 1. A page3 file with no page4 file shows exactly
  // three pages were drawn.
  ASSERT_TRUE(RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r10 -sOutputFile=" + dir_ + "/page%d.pgm " +
                      dir_ + "/three.ps"));
  TPnm page;
  EXPECT_TRUE(ReadPnm(dir_ + "/page3.pgm", page));
  EXPECT_FALSE(ReadPnm(dir_ + "/page4.pgm", page));
}

// One page: catalogue, resources, image, content, page, pages and
// information in that order; the cross-reference offsets point at them;
// texts outside ASCII survive as UTF-16.
TEST_F(PSPDFRender, PdfStructure) {
  // No paper size is set here; the expected media box below is 595 x 842.
  auto b = MakeSource(kBits24, 1000, 500);
  TIOParamsVals params;
  params.PDFCompression = 0;
  params.PDFTitle = "标题 (draft)";
  params.PDFAuthor = "Ann";
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  TMemoryStream pdf;
  WritePDFStream(pdf, *b, params, progress);
  ASSERT_FALSE(aborting);
  const std::string text = Text(pdf.Bytes());
  // 15 bytes are the version line and the comment line of four high bytes.
  EXPECT_EQ(text.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  // expected[i - 1] is how object i's dictionary begins, in the order the writer numbers them.
  const char* expected[] = {"<< /Type /Catalog",
                            "<< /ProcSet [/PDF /ImageB ]",
                            "<< /Type /XObject\n/Subtype /Image",
                            "<< /Length 32",
                            "<< /Type /Page\n",
                            "<< /Type /Pages",
                            "<< /Title ("};
  std::smatch m;
  const std::regex xrefEntry("(\\d{10}) 00000 n \n");
  // Eight entries: the free object 0, then the seven objects.
  size_t xref = text.find("xref\n0 8\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  // Only in-use entries end in "n", so the free entry is skipped and matches come in object order
  // 1 to 7.
  auto it = std::sregex_iterator(text.begin() + static_cast<std::ptrdiff_t>(xref), text.end(), xrefEntry);
  for (int i = 1; i <= 7; ++i, ++it) {
    ASSERT_NE(it, std::sregex_iterator()) << i;
    const size_t offset = std::stoul((*it)[1].str());
    const std::string head = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(text.compare(offset, head.size(), head), 0) << i;
    EXPECT_EQ(text.compare(offset + head.size(), std::strlen(expected[i - 1]), expected[i - 1]), 0) << i;
  }
  // 1000 x 500 on A4 is 595 x 297 at the top.
  EXPECT_NE(text.find("q\n595 0 0 297 0 545 cm\n/lm1 Do\nQ"), std::string::npos);
  // On the A4 media box, an image 297 points tall placed at the top starts at 842 - 297 = 545, the
  // y in the cm above.
  EXPECT_NE(text.find("/MediaBox [0 0 595 842 ]"), std::string::npos);
  const std::string file = dir_ + "/s.pdf";
  pdf.SaveToFile(file);
  EXPECT_TRUE(RunTool("qpdf --check " + file));
  // pdfinfo decodes the UTF-16 title, so finding the same text shows it survived the writer.
  ASSERT_TRUE(RunTool("pdfinfo " + file + " > " + dir_ + "/info.txt"));
  const std::vector<uint8_t> info = testing::ReadFileBytes(dir_ + "/info.txt");
  EXPECT_NE(Text(info).find("标题 (draft)"), std::string::npos);
  EXPECT_NE(Text(info).find("Author:          Ann"), std::string::npos);

  // Names escape spaces and delimiters.
  TMemoryStream ms;
  {
    TPXPDFWriter out(ms);
    TPXPDFNameObject("a b/c").Write(out);
    out.Put(" ");
    TPXPDFNumericObject(0.25).Write(out);
    out.Put(" ");
    TPXPDFStringObject("x(\\)\n").Write(out);
  }
  // Space and '/' in a name become #20 and #2F. In a string, parentheses and the backslash are
  // escaped and the newline becomes \n.
  EXPECT_EQ(Text(ms.Bytes()), "/a#20b#2Fc 0.25 (x\\(\\\\\\)\\n)");
}

// Pages of a document share the resources; each page has its own image.
TEST_F(PSPDFRender, MultiPagePdf) {
  TIOParamsVals params;
  params.PDFCompression = 2;
  std::atomic<bool> aborting{false};
  TPXProgressRec progress;
  progress.Aborting = &aborting;
  // The document collects pages one call at a time, and saving consumes it by move.
  auto doc = CreatePDFDocument();
  for (TSource s : {kBits1, kBits24, kBits8}) {
    auto b = MakeSource(s, 30, 20);
    AddPDFPage(*doc, *b, params, progress);
  }
  TMemoryStream pdf;
  EXPECT_TRUE(SavePDFDocument(std::move(doc), pdf, params));
  ASSERT_FALSE(aborting);
  const std::string text = Text(pdf.Bytes());
  // Images are objects 3, 6 and 9 and pages 5, 8 and 11, three objects apart per page, all named
  // in one shared resource dictionary.
  EXPECT_NE(text.find("<< /lm1 3 0 R\n/lm2 6 0 R\n/lm3 9 0 R\n>>"), std::string::npos);
  EXPECT_NE(text.find("/Kids [5 0 R 8 0 R 11 0 R ]\n/Count 3"), std::string::npos);
  const std::string file = dir_ + "/three.pdf";
  pdf.SaveToFile(file);
  EXPECT_TRUE(RunTool("qpdf --check " + file));
  ASSERT_TRUE(RunTool("pdftoppm -r 72 " + file + " " + dir_ + "/pg"));
  TPnm page;
  EXPECT_TRUE(ReadPnm(dir_ + "/pg-3.ppm", page));
}

TEST(PSPDF, ShortWritesAbort) {
  auto b = MakeSource(kBits24, 40, 30);
  TIOParamsVals params;
  // Each limit falls short of the full output, from the very first write onward. The test expects
  // both writers to set the abort flag in every case.
  for (int64_t limit : {int64_t{0}, int64_t{20}, int64_t{300}, int64_t{3000}}) {
    for (bool pdf : {false, true}) {
      TShortStream s(limit);
      std::atomic<bool> aborting{false};
      TPXProgressRec progress;
      progress.Aborting = &aborting;
      if (pdf) WritePDFStream(s, *b, params, progress);
      else WritePSStream(s, *b, params, progress);
      EXPECT_TRUE(aborting) << limit << " " << pdf;
    }
  }
}

// Through the I/O component: other pixel formats reach the writers as 24-bit
// copies, and the caller's bitmap stays as it was.
TEST(PSPDF, ComponentSaves) {
  TPixoranIO io;
  // A palette image whose first pixel takes palette entry 1 makes the writers convert. The format
  // check afterwards shows the conversion used a copy.
  ASSERT_TRUE(io.PXBitmap()->Allocate(8, 4, pxPal8));
  io.PXBitmap()->SetPaletteEntry(1, TBGR{10, 20, 30});
  io.PXBitmap()->Scanline(0)[0] = 1;
  TMemoryStream ps, pdf;
  io.SaveToStream(ps, ioPS);
  EXPECT_FALSE(io.Aborting());
  io.SaveToStream(pdf, ioPDF);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.PXBitmap()->PixelFormat(), pxPal8);
  // The PostScript writer ends lines with CRLF while the PDF writer uses LF.
  EXPECT_TRUE(Text(ps.Bytes()).starts_with("%!PS-Adobe-3.0\r\n"));
  EXPECT_TRUE(Text(pdf.Bytes()).ends_with("%%EOF\n"));
}

}  // namespace
}  // namespace pixoran
