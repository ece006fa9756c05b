/*
 * Tests the previews form for image output parameters. Each format's page must write only its own
 * fields on OK and nothing on Cancel, and typed or picked values must be stored exactly. Other
 * tests cover the TIFF compression list with and without the LZW hook, which pages the flags show,
 * how the JPEG quality and colour reduction change the preview, and hit testing in the palette
 * dialog. Most tests build a form, point it at a parameter record with SetParams, give it a source
 * bitmap, call SetPreviewPages, show it, edit its controls and then close it. The hook tests reach
 * the form through TPixoranIO::DoPreviews and act on it in WhenShown callbacks. The height test
 * reruns this same test binary as child processes on offscreen screens and parses a line printed
 * by a disabled test.
 */
#include "dialogs/iopreviews.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "dialogs/pxiodlghooks.h"
#include "io/iohooks.h"
#include "io/pixoranio.h"
#include "io/pxmio.h"
#include "io/pxprint.h"
#include "platform/controls.h"
#include "view/pixoranview.h"
#include "view/pxmview.h"
#include "view/pxmview_mio.h"
#include "testsupport.h"

using namespace pixoran;
using pixoran::testing::WhenShown;

namespace {

// A colourful picture, so that compression and reduction show.
void Paint(TPXBitmap& b, int32_t w, int32_t h) {
  // ASSERT_TRUE in a void helper only returns from the helper, so the calling test carries on
  // after a failed allocation.
  ASSERT_TRUE(b.Allocate(w, h, pxBGR24));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      // Each channel follows a different ramp, so the picture has many distinct colours. For w =
      // 48, x = 47 gives 47 * 255 / 48 = 249 in the first byte, and the third byte is the low byte
      // of x * y.
      row[3 * x] = static_cast<uint8_t>(x * 255 / w);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / h);
      row[3 * x + 2] = static_cast<uint8_t>((x * y) & 0xFF);
    }
  }
}

// Every field some page writes, as text, so a test can see which changed.
std::map<std::string, std::string> Snapshot(const TIOParamsVals& p) {
  // Colours are compared through their integer form, so that every field is a string.
  auto c = [](TBGR v) { return std::to_string(BGRToInt(v)); };
  // Both snapshots come from this function, so they always hold the same keys, which Changed
  // relies on.
  return {{"FileType", std::to_string(p.FileType)},
          {"BitsPerSample", std::to_string(p.BitsPerSample)},
          {"SamplesPerPixel", std::to_string(p.SamplesPerPixel)},
          {"JPEGQuality", std::to_string(p.JPEGQuality)},
          {"JPEGColorSpace", std::to_string(p.JPEGColorSpace)},
          {"JPEGDCTMethod", std::to_string(p.JPEGDCTMethod)},
          {"JPEGOptimalHuffman", std::to_string(p.JPEGOptimalHuffman)},
          {"JPEGSmooth", std::to_string(p.JPEGSmooth)},
          {"JPEGProgressive", std::to_string(p.JPEGProgressive)},
          {"TIFFCompression", std::to_string(p.TIFFCompression)},
          {"TIFFImageIndex", std::to_string(p.TIFFImageIndex)},
          {"TIFFPhotometric", std::to_string(p.TIFFPhotometric)},
          {"TIFFXPos", std::to_string(p.TIFFXPos)},
          {"TIFFYPos", std::to_string(p.TIFFYPos)},
          {"TIFFDocumentName", p.TIFFDocumentName},
          {"TIFFImageDescription", p.TIFFImageDescription},
          {"TIFFPageName", p.TIFFPageName},
          {"TIFFPageNumber", std::to_string(p.TIFFPageNumber)},
          {"TIFFPageCount", std::to_string(p.TIFFPageCount)},
          {"GIFImageIndex", std::to_string(p.GIFImageIndex)},
          {"GIFTransparent", std::to_string(p.GIFTransparent)},
          {"GIFTranspColor", c(p.GIFTranspColor)},
          {"GIFInterlaced", std::to_string(p.GIFInterlaced)},
          {"GIFBackground", c(p.GIFBackground)},
          {"GIFXPos", std::to_string(p.GIFXPos)},
          {"GIFYPos", std::to_string(p.GIFYPos)},
          {"GIFDelayTime", std::to_string(p.GIFDelayTime)},
          {"BMPCompression", std::to_string(p.BMPCompression)},
          {"PCXCompression", std::to_string(p.PCXCompression)},
          {"PNGBackground", c(p.PNGBackground)},
          {"PNGInterlaced", std::to_string(p.PNGInterlaced)},
          {"PNGFilter", std::to_string(p.PNGFilter)},
          {"PNGCompression", std::to_string(p.PNGCompression)},
          {"TGABackground", c(p.TGABackground)},
          {"TGACompressed", std::to_string(p.TGACompressed)},
          {"TGAImageName", p.TGAImageName},
          {"TGADescriptor", p.TGADescriptor},
          {"J2000Rate", std::to_string(p.J2000Rate)},
          {"J2000ColorSpace", std::to_string(p.J2000ColorSpace)}};
}

std::set<std::string> Changed(const std::map<std::string, std::string>& a,
                              const std::map<std::string, std::string>& b) {
  std::set<std::string> out;
  // b.at throws if a key of a is missing from b; a key whose value differs is reported once.
  for (const auto& [k, v] : a)
    if (b.at(k) != v) out.insert(k);
  return out;
}

// setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice. Emitting
// it by hand runs whatever the form connects to that signal.
void Pick(QComboBox* box, int index) {
  box->setCurrentIndex(index);
  emit box->activated(index);
}
// setText does not emit textEdited, which Qt keeps for user edits, so the signal is emitted here
// just as a typed change would emit it.
void Type(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  emit edit->textEdited(text);
}

// One page under test: the page flags to show, whether the simplified layout is used, the edits to
// make, and the record fields expected to differ after OK.
struct PageCase {
  const char* name;
  uint16_t flags;
  bool simplified;
  std::function<void(TfIOPreviews&)> edit;
  std::set<std::string> written;
};

// Lets WhenShown pick the previews form out of the widgets that appear.
bool IsPreviewsForm(QWidget* w) { return qobject_cast<TfIOPreviews*>(w) != nullptr; }

}  // namespace

TEST(IOPreviews, EachPageWritesItsParametersOnOkAndNoneOnCancel) {
  // Each expected set includes BitsPerSample or SamplesPerPixel wherever the page's colour choice
  // is expected to store them as well as its own fields.
  const PageCase cases[] = {
      {"jpeg",
       ppJPEG,
       false,
       [](TfIOPreviews& f) {
         f.TrackBar13->setValue(33);
         Pick(f.ComboBox1, 2);
         f.Edit2->setValue(7);
         f.CheckBox1->click();
         f.CheckBox4->click();
         Pick(f.ComboBox12, 1);
       },
       {"FileType", "JPEGQuality", "JPEGDCTMethod", "JPEGSmooth", "JPEGOptimalHuffman", "JPEGProgressive",
        "JPEGColorSpace"}},
      {"jpeg simplified", ppJPEG, true, [](TfIOPreviews& f) { Type(f.Edit16, "12"); }, {"FileType", "JPEGQuality"}},
      {"tiff",
       ppTIFF,
       false,
       [](TfIOPreviews& f) {
         Pick(f.ComboBox2, 7);  // PACKBITS, with the LZW item
         f.Edit3->setValue(3);
         Pick(f.ComboBox3, 1);  // black-is-zero: at most 256 colours
         Pick(f.ComboBox4, 0);
         Type(f.Edit4, "1.5");
         Type(f.Edit5, "0.5");
         Type(f.Edit6, "doc");
         Type(f.Edit7, "desc");
         Type(f.Edit8, "page");
         f.Edit9->setValue(2);
         f.Edit10->setValue(5);
       },
       {"FileType", "TIFFCompression", "TIFFImageIndex", "TIFFPhotometric", "TIFFXPos", "TIFFYPos", "TIFFDocumentName",
        "TIFFImageDescription", "TIFFPageName", "TIFFPageNumber", "TIFFPageCount", "BitsPerSample", "SamplesPerPixel"}},
      {"tiff simplified",
       ppTIFF,
       true,
       [](TfIOPreviews& f) { Pick(f.ComboBox16, 4); },  // G4 forces 2 colours
       {"FileType", "TIFFCompression", "TIFFPhotometric", "BitsPerSample", "SamplesPerPixel"}},
      {"gif",
       ppGIF,
       false,
       [](TfIOPreviews& f) {
         f.Edit11->setValue(4);
         Pick(f.ComboBox5, 0);
         f.CheckBox2->click();
         f.CheckBox3->click();
         f.Edit12->setValue(25);
         f.Edit13->setValue(3);
         f.Edit14->setValue(9);
       },
       {"FileType", "GIFImageIndex", "BitsPerSample", "GIFTransparent", "GIFInterlaced", "GIFDelayTime", "GIFXPos",
        "GIFYPos"}},
      {"gif simplified", ppGIF, true, [](TfIOPreviews& f) { Pick(f.ComboBox18, 3); }, {"FileType", "BitsPerSample"}},
      {"bmp",
       ppBMP,
       false,
       [](TfIOPreviews& f) {
         Pick(f.ComboBox6, 1);
         Pick(f.ComboBox7, 1);
       },
       {"FileType", "BMPCompression", "BitsPerSample", "SamplesPerPixel"}},
      {"pcx",
       ppPCX,
       false,
       [](TfIOPreviews& f) {
         Pick(f.ComboBox8, 0);
         Pick(f.ComboBox9, 0);
       },
       {"FileType", "PCXCompression", "BitsPerSample", "SamplesPerPixel"}},
      {"png",
       ppPNG,
       false,
       [](TfIOPreviews& f) {
         Pick(f.ComboBox10, 0);
         Pick(f.ComboBox11, 2);
         Pick(f.ComboBox13, 9);
         f.CheckBox5->click();
       },
       {"FileType", "BitsPerSample", "SamplesPerPixel", "PNGFilter", "PNGCompression", "PNGInterlaced"}},
      {"tga",
       ppTGA,
       false,
       [](TfIOPreviews& f) {
         Pick(f.ComboBox14, 0);
         f.CheckBox6->click();
         Type(f.Edit17, "name");
         Type(f.Edit18, "text");
       },
       {"FileType", "BitsPerSample", "SamplesPerPixel", "TGACompressed", "TGAImageName", "TGADescriptor"}},
      {"jpeg 2000",
       ppJ2000,
       false,
       [](TfIOPreviews& f) {
         Type(f.Edit15, "250");
         Pick(f.ComboBox15, 0);
       },
       {"FileType", "J2000Rate", "J2000ColorSpace", "SamplesPerPixel"}},
  };
  TPXBitmap image;
  Paint(image, 48, 32);
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs twice on a fresh record and form, so an OK run cannot leave values behind for
    // the Cancel run.
    for (bool ok : {true, false}) {
      TIOParamsVals rec;
      // The record starts as ioPXM, a format with no page here, so storing the page's format on OK
      // shows up as a FileType change.
      rec.FileType = ioPXM;
      rec.DpiX = rec.DpiY = 100;
      const auto before = Snapshot(rec);
      TfIOPreviews form;
      form.SetParams(&rec);
      form.SetSimplified(c.simplified);
      // The preview needs a source image; Update follows the assignment so that the view takes up
      // the new bitmap.
      form.Pixoran1()->GetPXBitmap()->Assign(&image);
      form.Pixoran1()->Update();
      ASSERT_TRUE(form.SetPreviewPages(c.flags));
      form.show();
      c.edit(form);
      // A real mouse click runs the button's full handling; OK must give result 1 and Cancel
      // result 2.
      QTest::mouseClick(ok ? form.Button1 : form.Button2, Qt::LeftButton);
      EXPECT_EQ(form.result(), ok ? 1 : 2);
      // Only fields whose text differs from the first snapshot count as written.
      const auto written = Changed(before, Snapshot(rec));
      EXPECT_EQ(written, ok ? c.written : std::set<std::string>{});
    }
  }
}

TEST(IOPreviews, ExactValuesStored) {
  TPXBitmap image;
  Paint(image, 16, 16);
  struct Case {
    const char* name;
    uint16_t flags;
    std::function<void(TfIOPreviews&)> edit;
    std::function<void(const TIOParamsVals&)> check;
  };
  // The expected numbers depend on the record's 100 dpi, which is set in the loop below.
  const Case cases[] = {
      {"gif b/w is one bit", ppGIF, [](TfIOPreviews& f) { Pick(f.ComboBox5, 0); },
       [](const TIOParamsVals& r) {
         EXPECT_EQ(r.BitsPerSample, 1);
         EXPECT_EQ(r.FileType, ioGIF);
       }},
      {"tiff inches to pixels, gray caps colours", ppTIFF,
       [](TfIOPreviews& f) {
         Pick(f.ComboBox4, 4);
         Pick(f.ComboBox3, 0);
         // With DpiX at 100 the case expects TIFFXPos 150, so "1,5" must be read as 1.5 in the
         // unit picked on ComboBox4 and turned into pixels.
         Type(f.Edit4, "1,5");
       },
       [](const TIOParamsVals& r) {
         EXPECT_EQ(r.TIFFXPos, 150);
         EXPECT_EQ(r.BitsPerSample, 8);
         EXPECT_EQ(r.SamplesPerPixel, 1);
         EXPECT_EQ(r.TIFFPhotometric, 0);
       }},
      {"bmp 16M 32bit", ppBMP, [](TfIOPreviews& f) { Pick(f.ComboBox7, 5); },
       [](const TIOParamsVals& r) {
         EXPECT_EQ(r.BitsPerSample, 8);
         EXPECT_EQ(r.SamplesPerPixel, 3);
       }},
      {"jpeg quality typed moves the bar; junk reads 50", ppJPEG,
       [](TfIOPreviews& f) {
         Type(f.Edit22, "77");
         EXPECT_EQ(f.TrackBar13->value(), 77);
         // After a good value, junk must store 50, not the last good value of 77.
         Type(f.Edit22, "abc");
       },
       [](const TIOParamsVals& r) { EXPECT_EQ(r.JPEGQuality, 50); }},
      {"rate junk reads 1000, ycbcr has 3 samples", ppJ2000,
       [](TfIOPreviews& f) {
         Type(f.Edit15, "x");
         Pick(f.ComboBox15, 2);
       },
       [](const TIOParamsVals& r) {
         EXPECT_DOUBLE_EQ(r.J2000Rate, 1.0);
         EXPECT_EQ(r.J2000ColorSpace, 2);
         EXPECT_EQ(r.SamplesPerPixel, 3);
         EXPECT_EQ(r.FileType, ioJ2K);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals rec;
    rec.DpiX = rec.DpiY = 100;
    // A rate of 0.5 differs from the 1.0 that junk must store, so the J2000 case shows a real
    // write.
    rec.J2000Rate = 0.5;
    TfIOPreviews form;
    form.SetParams(&rec);
    form.Pixoran1()->GetPXBitmap()->Assign(&image);
    form.SetPreviewPages(c.flags);
    form.show();
    c.edit(form);
    // Calling the OK handler directly stores the values without running a dialog loop.
    form.Button1Click();
    c.check(rec);
  }
}

TEST(IOPreviews, TIFFCompressionListFollowsTheLZWHook) {
  // code, index with LZW, index without
  const int table[][3] = {{0, 0, 0}, {1, 1, 1}, {4, 4, 4}, {5, 5, 6}, {6, 0, 0}, {7, 6, 5}, {8, 7, 6}, {9, 0, 0}};
  // With the hook the list has an LZW item, so from code 5 on the indices shift. For example, code
  // 7 gives index 6 with the hook and 5 without, and codes 6 and 9 fall back to index 0.
  for (const auto& row : table) {
    EXPECT_EQ(TIFFCompressionToIndex(row[0], true), row[1]) << row[0];
    EXPECT_EQ(TIFFCompressionToIndex(row[0], false), row[2]) << row[0];
  }
  // The reverse mapping: index 5 gives code 5 with the hook but 7 without, and index 7 gives 8
  // with the hook but 0 without.
  const int back[][3] = {{0, 0, 0}, {3, 3, 3}, {5, 5, 7}, {6, 7, 8}, {7, 8, 0}};
  for (const auto& row : back) {
    EXPECT_EQ(TIFFIndexToCompression(row[0], true), row[1]) << row[0];
    EXPECT_EQ(TIFFIndexToCompression(row[0], false), row[2]) << row[0];
  }

  // Without the hook an LZW record shows PACKBITS and OK stores PackBits.
  const auto saved = PXIOHooks().TIFFLZWCompressHook.load();
  PXIOHooks().TIFFLZWCompressHook = nullptr;
  TIOParamsVals rec;
  rec.FileType = ioTIFF;
  // Code 5 has no item without the hook. TIFFCompressionToIndex(5, false) gives 6, and
  // TIFFIndexToCompression(6, false) gives 8, which is the value expected after OK.
  rec.TIFFCompression = 5;
  TPXBitmap image;
  Paint(image, 8, 8);
  {
    TfIOPreviews form;
    form.SetParams(&rec);
    form.Pixoran1()->GetPXBitmap()->Assign(&image);
    ASSERT_TRUE(form.SetPreviewPages(2));
    form.show();
    // Without the LZW item the list has seven entries.
    EXPECT_EQ(form.ComboBox2->count(), 7);
    EXPECT_EQ(form.ComboBox2->currentText(), "PACKBITS");
    EXPECT_EQ(form.PageControl1->currentIndex(), ppgTIFF1);
    form.Button1Click();
  }
  PXIOHooks().TIFFLZWCompressHook = saved;
  EXPECT_EQ(rec.TIFFCompression, 8);
}

TEST(IOPreviews, PagesShownByFlags) {
  TIOParamsVals rec;
  rec.FileType = ioWBMP;
  TfIOPreviews form;
  form.SetParams(&rec);
  // Page flags alone cannot give a form; the call reports false when nothing would be shown.
  EXPECT_FALSE(form.SetPreviewPages(2));  // the record's format has no page
  EXPECT_TRUE(form.SetPreviewPages(2 | ppPNG));
  rec.FileType = ioJP2;
  // Changing the record's format after the first call changes which page the next call adds.
  EXPECT_TRUE(form.SetPreviewPages(2 | ppBMP));
  form.show();
  // Only the BMP page from the flags and the JPEG 2000 page of the record's format are visible,
  // and the record's own page is the one opened.
  for (int p = 0; p < ppgCount; ++p) EXPECT_EQ(form.PageControl1->isTabVisible(p), p == ppgBMP1 || p == ppgJ20001) << p;
  EXPECT_EQ(form.PageControl1->currentIndex(), ppgJ20001);
}

TEST(IOPreviews, JPEGQualityChangesTheResult) {
  TIOParamsVals rec;
  rec.FileType = ioJPEG;
  TfIOPreviews form;
  form.SetParams(&rec);
  // The default lock keeps the preview updating on each change, so moving the slider alone gives a
  // new result.
  form.SetDefaultLockPreview(true);
  Paint(*form.Pixoran1()->GetPXBitmap(), 96, 64);
  form.SetPreviewPages(2);
  form.show();
  // Each preview sets the quality, then copies the result bitmap before the next setting replaces
  // it, and pairs it with the size label.
  auto preview = [&](int quality) {
    form.TrackBar13->setValue(quality);
    auto copy = std::make_unique<TPXBitmap>();
    copy->Assign(form.Pixoran2()->GetPXBitmap());
    return std::make_pair(form.CompressedSize->text(), std::move(copy));
  };
  auto low = preview(5);
  auto high = preview(95);
  ASSERT_TRUE(low.first.endsWith(" bytes")) << low.first.toStdString();
  EXPECT_NE(low.first, high.first);
  // The second-to-last space-separated word of the label is the byte count, e.g. "1234" in a label
  // ending "1234 bytes".
  const int sizeLow = low.first.section(' ', -2, -2).toInt(), sizeHigh = high.first.section(' ', -2, -2).toInt();
  EXPECT_GT(sizeHigh, sizeLow);
  EXPECT_GT(sizeLow, 100);
  ASSERT_EQ(low.second->Width(), 96);
  ASSERT_EQ(high.second->Height(), 64);
  int differ = 0;
  // Counts rows, out of 64, whose 96 * 3 BGR24 bytes differ between the two qualities.
  for (int y = 0; y < 64; ++y) differ += memcmp(low.second->Scanline(y), high.second->Scanline(y), 96 * 3) != 0;
  EXPECT_GT(differ, 10);
}

TEST(IOPreviews, ReductionFillsTheResultPalette) {
  TIOParamsVals rec;
  rec.FileType = ioGIF;
  TfIOPreviews form;
  form.SetParams(&rec);
  form.SetDefaultLockPreview(true);
  Paint(*form.Pixoran1()->GetPXBitmap(), 40, 40);
  form.SetPreviewPages(2);
  form.show();
  // The reduction fills the result's palette; the image may use fewer colours than that, but more
  // than two.
  Pick(form.ComboBox5, 2);  // 8 colours
  const TIOParamsVals& r = form.Pixoran2()->GetIO()->Params();
  ASSERT_EQ(r.PaletteCount, 8);
  std::set<int32_t> colours;
  TPXBitmap& b = *form.Pixoran2()->GetPXBitmap();
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) colours.insert(BGRToInt(b.GetPixel24(x, y)));
  EXPECT_LE(colours.size(), 8u);
  EXPECT_GT(colours.size(), 2u);
  // The third palette entry is the colour expected to be picked at x 40 in the dialog below.
  const TBGR third = r.Palette[2];
  // The background panel offers the result's palette.
  WhenShown([](QWidget* w) { return qobject_cast<TPixoranPaletteDialog*>(w) != nullptr; },
            [](QWidget* p) {
              // Straight to the dialog: the form under it may sit at the same place.
              const QPoint at(40, 8), global = p->mapToGlobal(at);
              // In the hover test below, point (40, 8) hovers entry 2; the press then picks the
              // hovered entry.
              QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
              QApplication::sendEvent(p, &move);
              QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
              QApplication::sendEvent(p, &press);
              // Rejecting a dialog that is still open lets the panel's click return even if the
              // press did not close it.
              if (p->isVisible()) static_cast<QDialog*>(p)->reject();
            });
  form.Panel4->click();
  // Switching to black and white after the pick must keep the background chosen from the 8-colour
  // palette.
  Pick(form.ComboBox5, 0);  // black and white
  EXPECT_EQ(form.Pixoran2()->GetPXBitmap()->PixelFormat(), pxBW1);
  form.Button1Click();
  EXPECT_EQ(rec.GIFBackground, third);
}

TEST(IOPreviews, PaletteDialogHoverAndChoice) {
  TBGR palette[16];
  // Entries differ in the first and third bytes, so Color can tell which one was picked.
  for (int i = 0; i < 16; ++i) palette[i] = TBGR{static_cast<uint8_t>(i), 0, static_cast<uint8_t>(200 - i)};
  TPixoranPaletteDialog dialog;
  dialog.SetPalette(palette, 16);
  EXPECT_EQ(dialog.Hovered(), -1);
  // x, y, entry
  const int table[][3] = {{1, 1, 0},    {0, 0, 0},   {16, 16, 0},  {17, 1, 1},   {241, 1, 15},
                          {257, 1, -1}, {1, 17, -1}, {513, 1, -1}, {519, 1, -1}, {-20, 1, -1}};
  // Read from the table: x 1 to 16 and even 0 give entry 0, x 17 gives 1 and x 241 gives 15. Any
  // point past the 16 entries, such as x 257, the second row at y 17, or a negative x, gives -1.
  for (const auto& row : table) EXPECT_EQ(dialog.EntryAt(row[0], row[1]), row[2]) << row[0] << "," << row[1];
  TBGR full[256];
  dialog.SetPalette(full, 256);
  // Rows hold 32 entries: x 513 lies past the end of the row rather than wrapping into it, while
  // (497, 17) gives 32 + 31 = 63.
  EXPECT_EQ(dialog.EntryAt(513, 1), -1);  // not entry 32 of the next row
  EXPECT_EQ(dialog.EntryAt(497, 17), 63);
  dialog.SetPalette(palette, 16);

  dialog.show();
  QTest::mouseMove(&dialog, QPoint(40, 8));
  EXPECT_EQ(dialog.Hovered(), 2);
  // A move over no entry keeps the last hovered entry.
  QTest::mouseMove(&dialog, QPoint(300, 8));  // past entry 15: unchanged
  EXPECT_EQ(dialog.Hovered(), 2);
  // The click takes the hovered entry 2, not the point clicked, and accepts the dialog.
  QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(300, 8));
  EXPECT_EQ(dialog.result(), 1);
  EXPECT_EQ(dialog.Color(), palette[2]);

  TPixoranPaletteDialog none;
  none.SetPalette(palette, 16);
  none.show();
  // With nothing hovered, a click picks nothing and leaves the dialog open.
  QTest::mouseClick(&none, Qt::LeftButton, {}, QPoint(8, 8));  // nothing hovered yet
  EXPECT_TRUE(none.isVisible());
}

TEST(IOPreviews, HookShowsTheDialogOnACopy) {
  // Installs the dialog hooks that DoPreviews calls.
  InstallIODialogs();
  TPixoranIO io;
  Paint(*io.PXBitmap(), 64, 48);
  io.Params().FileType = ioPNG;
  io.SetPreviewsParams(ioppDefaultLockPreview | ioppApplyButton);
  io.SetSimplifiedParamsDialogs(false);
  io.SetMsgLanguage(msGerman);
  WhenShown(IsPreviewsForm, [](QWidget* w) {
    auto* form = static_cast<TfIOPreviews*>(w);
    // The apply button is shown, and enabled only once a setting has changed.
    EXPECT_TRUE(form->Button4->isVisible());
    EXPECT_TRUE(form->chkLockPreview->isChecked());
    EXPECT_FALSE(form->Button3->isEnabled());
    EXPECT_EQ(form->PageControl1->currentIndex(), ppgPNG1);
    Pick(form->ComboBox10, 1);
    EXPECT_TRUE(form->Button4->isEnabled());
    // Screenshots are saved only when this environment variable names a folder.
    if (const char* shots = std::getenv("PIXORAN_SHOT_DIR"))
      form->grab().save(QString::fromStdString(std::string(shots) + "/iopreviews.png"));
    form->Button1Click();
  });
  EXPECT_TRUE(io.DoPreviews(1));
  // ComboBox10 at index 1 is expected to store 8 bits and 1 sample on OK.
  EXPECT_EQ(io.Params().BitsPerSample, 8);
  EXPECT_EQ(io.Params().SamplesPerPixel, 1);
  EXPECT_EQ(io.PXBitmap()->PixelFormat(), pxBGR24);  // the caller's image is untouched
  io.Params().FileType = ioWBMP;
  // A format with no page makes DoPreviews report false.
  EXPECT_FALSE(io.DoPreviews(2));
}

// The first events the dialog runs are those of its activation, before its
// own loop: a change made then is taken, and OK or Escape then still ends
// the dialog instead of leaving exec waiting on a hidden window.
TEST(IOPreviews, ChangesAndClosingWhileItActivates) {
  InstallIODialogs();
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Escape");
    TPixoranIO io;
    Paint(*io.PXBitmap(), 64, 48);
    io.Params().FileType = ioPNG;
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 3;
    io.SetPreviewsParams(ioppApplyButton);
    // QPointer is cleared if the form is deleted, so it never points at a freed form.
    QPointer<TfIOPreviews> shown;
    bool activating = false;
    WhenShown(IsPreviewsForm, [&](QWidget* w) {
      shown = static_cast<TfIOPreviews*>(w);
      // The size label still ends in "---" here, which shows that the callback ran before any
      // preview was made.
      activating = shown->CompressedSize->text().endsWith("---");  // no preview yet
      Pick(shown->ComboBox10, 1);
      EXPECT_TRUE(shown->Button4->isEnabled());
      if (ok) shown->Button1->click();
      else QTest::keyClick(shown, Qt::Key_Escape);
    });
    EXPECT_EQ(io.DoPreviews(1), ok);
    EXPECT_TRUE(activating);
    // Escape must leave the record as it was, at 3 samples.
    EXPECT_EQ(io.Params().SamplesPerPixel, ok ? 1 : 3);
  }
}

// Simplified dialogs as shown on this screen: the heights of the page
// control and of the form for the I/O component and for the multi-image
// one, with the least height each one's controls need, printed for the
// test below.
TEST(IOPreviews, DISABLED_ShowSimplifiedDialogHeights) {
  // Each height is -1 until the callback measures it.
  struct Shown {
    int Page = -1, PageMin = -1, Form = -1, FormMin = -1;
  };
  auto measure = [](Shown& out) {
    WhenShown(IsPreviewsForm, [&out](QWidget* w) {
      auto* form = static_cast<TfIOPreviews*>(w);
      out.Page = form->PageControl1->height();
      out.PageMin = form->PageControl1->minimumSizeHint().height();
      out.Form = form->height();
      out.FormMin = form->minimumSizeHint().height();
      if (const char* shots = std::getenv("PIXORAN_SHOT_DIR"))
        form->grab().save(QString::fromStdString(std::string(shots) + "/iopreviews-simplified-" +
                                                 std::to_string(ScreenDpiY()) + ".png"));
      // Cancel ends DoPreviews once the sizes have been taken.
      form->Button2->click();
    });
  };
  InstallIODialogs();
  Shown single, multi;
  TPixoranIO io;
  Paint(*io.PXBitmap(), 64, 48);
  io.Params().FileType = ioJPEG;
  io.SetSimplifiedParamsDialogs(true);
  measure(single);
  io.DoPreviews(1);
  TPixoranMView view;
  TPixoranMIO mio;
  // The multi-image I/O reads its images from the attached view, so a frame is appended before
  // DoPreviews.
  AttachMView(mio, &view);
  TPXBitmap frame;
  Paint(frame, 64, 48);
  view.SetImageBitmap(view.AppendImage(), frame);
  mio.GetParams(0)->FileType = ioJPEG;
  mio.SetSimplifiedParamsDialogs(true);
  measure(multi);
  mio.DoPreviews(0, 1);
  // Eight numbers after "HEIGHTS ", which the next test parses in this order; multi.PageMin is not
  // printed.
  std::printf("HEIGHTS %d %d %d %d %d %d %d %d\n", ScreenDpiY(), single.Page, single.PageMin, single.Form,
              single.FormMin, multi.Page, multi.Form, multi.FormMin);
}

// The simplified dialogs shown on screens of 96 and 192 pixels per inch (a
// program of its own each, the screen set up by Qt's offscreen platform):
// the page control Trunc(ppi x 1.2708333...) pixels high, the form Trunc(ppi
// x 3.75) for the I/O component and Trunc(ppi x 3.4375) for the multi-image
// one; where the controls need more, their least height wins, and the test
// says so.
TEST(IOPreviews, SimplifiedDialogHeightsInInches) {
  // Each screen setting runs in its own child process, because the offscreen platform reads its
  // screen description when the program starts.
  const std::string dir = pixoran::testing::MakeTempDir("heights");
  for (int ppi : {96, 192}) {
    SCOPED_TRACE(ppi);
    const QString config = QString::fromStdString(dir + "/screen-" + std::to_string(ppi) + ".json");
    {
      QFile f(config);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // One large offscreen screen whose logical dpi is the ppi under test, with a device pixel
      // ratio of 1.
      f.write(QStringLiteral("{\"screens\": [{\"name\": \"s\", \"x\": 0, \"y\": 0, \"width\": 3840, \"height\": 2160,"
                             " \"logicalDpi\": %1, \"logicalBaseDpi\": %1, \"dpr\": 1}]}")
                  .arg(ppi)
                  .toUtf8());
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    child.setProcessEnvironment(env);
    // Reruns this same binary for the disabled measuring test only.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=IOPreviews.DISABLED_ShowSimplifiedDialogHeights")});
    // A timeout of -1 waits for as long as the child takes.
    ASSERT_TRUE(child.waitForFinished(-1));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const qsizetype at = out.indexOf(QStringLiteral("HEIGHTS "));
    ASSERT_GE(at, 0) << out.toStdString();
    // at + 8 skips the eight characters of "HEIGHTS ", and only the rest of that line is split
    // into fields.
    const QStringList f = out.mid(at + 8).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
    ASSERT_EQ(f.size(), 8);
    const int screen = f[0].toInt(), page = f[1].toInt(), pageMin = f[2].toInt(), form = f[3].toInt(),
              formMin = f[4].toInt(), multiPage = f[5].toInt(), multiForm = f[6].toInt(), multiMin = f[7].toInt();
    ASSERT_EQ(screen, ppi);
    // The Parts' inches, in pixels of this screen.
    const int pageInches = static_cast<int>(ppi * 1.2708333333333333334);
    // For example, 96 ppi gives 96 × 3.75 = 360 and 96 × 3.4375 = 330; 192 ppi gives 720 and 660.
    const int formInches = static_cast<int>(ppi * 3.75), multiInches = static_cast<int>(ppi * 3.4375);
    // Where the controls need more height than the inches give, their least height is expected
    // instead.
    EXPECT_EQ(page, std::max(pageInches, pageMin));
    // Both components are expected to use the same page control height.
    EXPECT_EQ(multiPage, page);
    EXPECT_EQ(form, std::max(formInches, formMin));
    EXPECT_EQ(multiForm, std::max(multiInches, multiMin));
    std::printf(
        "%d ppi: page control %d px (%d px = 1.27 in%s), form %d px (3.75 in = %d%s), multi-image form %d px "
        "(3.4375 in = %d%s)\n",
        ppi, page, pageInches, pageMin > pageInches ? "; its controls need more" : "", form, formInches,
        formMin > formInches ? "; its controls need more" : "", multiForm, multiInches,
        multiMin > multiInches ? "; its controls need more" : "");
  }
}
