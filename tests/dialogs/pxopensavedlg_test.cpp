/*
 * Tests for the open and save file dialogs and their helpers: panel texts, filter strings built
 * from the file format registry, previews of files made on the spot by netpbm and libtiff tools,
 * the save dialog following the chosen filter, undoing advanced settings on cancel, the I/O hooks,
 * translated titles, and the refusal to preview anything but regular files. A dialog is usually
 * set up, then Prepare builds its Qt dialog, which the test shows and drives through widgets and
 * signals, and Finish reports whether it was accepted.
 */
#include "dialogs/pxopensavedlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <algorithm>
#include <memory>
#include <cstdlib>
#include <set>
#include <string>

#include "dialogs/pxiodlghooks.h"
#include "io/pixoranio.h"
#include "io/pxformats.h"
#include "io/pxmio.h"
#include "io/pxprint.h"
#include "platform/system.h"
#include "testsupport.h"
#include "view/pixoranview.h"
#include "view/pxmview.h"

using namespace pixoran;
using namespace pixoran::testing;

namespace {

// Runs a shell command line, so pipelines and redirections work; true only when the shell exits
// with status 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A 2048 x 1536 JPEG written by netpbm, with a resolution of 72 dpi.
std::string CameraJPEG(const std::string& dir) {
  const std::string f = dir + "/photo.jpg";
  // A left-to-right grey ramp encoded as JPEG; the test that reads it expects 2048 x 1536 pixels,
  // 256 colours and 72 x 72 dpi on the panel.
  Shell("pgmramp -lr 2048 1536 | pnmtojpeg --density=72x72dpi > " + f);
  return f;
}

}  // namespace

TEST(FileDialogs, PanelTexts) {
  // bits, samples, colours
  const struct {
    int bits, samples;
    const char* text;
  } colours[] = {{1, 1, "2"},     {8, 1, "256"},    {8, 3, "16777216"}, {8, 4, "16777216"},
                 {16, 3, "2^48"}, {16, 1, "65536"}, {16, 4, "2^64"},    {32, 4, "2^128"}};
  // Colours are 2 raised to bits times samples: 8 x 3 gives 2^24 = 16777216, and 8 x 4 is expected
  // to give the same, so a fourth sample adds no colours; from 48 bits the text switches to a
  // power form.
  for (const auto& c : colours) EXPECT_EQ(ColourCountText(c.bits, c.samples), c.text) << c.bits << "x" << c.samples;
  EXPECT_EQ(ByteSizeText(1023), "1023 bytes");
  EXPECT_EQ(ByteSizeText(1024), "1 Kb");
  // 5 << 40 bytes divided by 1024 is 5 x 2^30 = 5368709120, so no unit larger than Kb is used.
  EXPECT_EQ(ByteSizeText(5LL << 40), "5368709120 Kb");
  // Well past 32 bits: 100000 x 100000 x 3 bytes.
  EXPECT_EQ(PreviewMemorySize(1, 100000, 100000, 8, 3), 30000000000LL);
  // 33 one-bit pixels padded to two 32-bit words make 8 bytes a row; 10 rows times the leading
  // factor 2 gives 160.
  EXPECT_EQ(PreviewMemorySize(2, 33, 10, 1, 1), 2 * 10 * 8);  // 1-bit rows padded to 32 bits
  // The product overflows 64 bits and is expected to saturate at INT64_MAX.
  EXPECT_EQ(PreviewMemorySize(1000000, 2000000000, 2000000000, 8, 3), INT64_MAX);
  // Each description|pattern pair becomes "description (patterns)", with semicolons turned into
  // spaces.
  EXPECT_EQ(QtNameFilters("All|*.a;*.b|B (B)|*.b"), (QStringList{"All (*.a *.b)", "B (B) (*.b)"}));
}

TEST(FileDialogs, InitialDirDropsOneTrailingDelimiter) {
  // Only one trailing delimiter is dropped, and never from a root: "C:\" and "/" stay, "/pics//"
  // keeps one slash, and the empty string stays empty.
  const std::pair<const char*, const char*> cases[] = {{"C:\\", "C:\\"},    {"C:\\pics\\", "C:\\pics"}, {"/", "/"},
                                                       {"/pics/", "/pics"}, {"/pics//", "/pics/"},      {"", ""}};
  TOpenPixoranDialog d;
  for (const auto& [in, out] : cases) {
    d.SetInitialDir(in);
    EXPECT_EQ(d.InitialDir(), out) << in;
  }
}

TEST(FileDialogs, FiltersListEveryFormat) {
  TOpenPixoranDialog open;
  open.ExtraFilter = "Mine (MIN)|*.min";
  const std::string f = open.BuildFilter();
  const QStringList entries = QtNameFilters(f);
  ASSERT_GT(entries.size(), 3);
  const QString all = entries.front();
  TSavePixoranDialog save;
  const QStringList saveEntries = QtNameFilters(save.BuildFilter());
  int readable = 0, writable = 0;
  for (int32_t i = 0; i < FileFormatCount(); ++i) {
    const TPXFileFormatInfo* info = FileFormatAt(i);
    if (!info || info->Extensions.empty()) continue;
    // The format's first extension, lowercased, as a wildcard pattern that the combined first
    // entry must contain.
    const QString first =
        QStringLiteral("*.") + QString::fromStdString(FileFormatExtension(info->FileType, 0)).toLower();
    const QString name = QString::fromStdString(info->FullName);
    auto listed = [&](const QStringList& list) {
      // An entry belongs to a format when it starts with the format's full name followed by " (".
      return std::any_of(list.begin(), list.end(), [&](const QString& e) { return e.startsWith(name + " ("); });
    };
    if (info->ReadFunction) {
      ++readable;
      EXPECT_TRUE(all.contains(first)) << first.toStdString();
      EXPECT_TRUE(listed(entries)) << info->FullName;
    }
    if (info->WriteFunction) ++writable;
    // The save filter lists a format exactly when it has a write function.
    EXPECT_EQ(listed(saveEntries), info->WriteFunction != nullptr) << info->FullName;
  }
  EXPECT_GT(readable, 10);
  EXPECT_GT(writable, 8);
  EXPECT_TRUE(all.contains("*.avi"));
  EXPECT_TRUE(all.contains("*.min"));
  // ExtraFilter is appended after every built-in entry.
  EXPECT_TRUE(entries.back() == "Mine (MIN) (*.min)");
  EXPECT_FALSE(save.BuildFilter().starts_with("|"));
  EXPECT_EQ(QtNameFilters(TSavePixoranDialog::DefaultFilter()).size(), 15);
}

TEST(FileDialogs, OpenPreviewOfKnownFiles) {
  const std::string dir = MakeTempDir("opendlg");
  const std::string jpeg = CameraJPEG(dir);
  ASSERT_TRUE(Shell("ppmmake red 30 20 | ppmtogif > " + dir + "/one.gif 2>/dev/null"));
  // Two one-page TIFFs joined by tiffcp into a two-page file for the thumbnail view.
  ASSERT_TRUE(Shell("ppmmake red 30 20 | pnmtotiff > " + dir +
                    "/a.tif 2>/dev/null && ppmmake blue 30 20 | pnmtotiff > " + dir + "/b.tif 2>/dev/null && tiffcp " +
                    dir + "/a.tif " + dir + "/b.tif " + dir + "/two.tif"));
  TOpenPixoranDialog d;
  d.MsgLanguage = msEnglish;
  // The trailing slash is dropped by SetInitialDir, so the dialog's directory matches dir exactly.
  d.SetInitialDir(dir + "/");
  d.SetFilterIndex(0);
  d.SetFileName(jpeg);
  ASSERT_TRUE(d.Prepare());
  d.Dialog()->show();
  RunPendingEvents();
  EXPECT_EQ(d.Dialog()->directory().absolutePath().toStdString(), dir);
  d.ShowPreview(jpeg);
  EXPECT_EQ(d.PicLabel1->text(), "2048 x 1536 pixel");
  EXPECT_EQ(d.PicLabel2->text(), "256 (Colors 8 bit)");
  EXPECT_EQ(d.PicLabel3->text(), "72 x 72 dpi");
  const int64_t size = FileSizeByName(jpeg);
  // Same rule as ByteSizeText: whole kilobytes from 1024 bytes up, otherwise bytes.
  const QString file = size >= 1024 ? QString::number(size / 1024) + " Kb" : QString::number(size) + " bytes";
  // Memory is 2048 x 1536 x 3 = 9437184 bytes, that is 9216 Kb.
  EXPECT_EQ(d.InfoLabel2->text(), "File: " + file + "   Mem: 9216 Kb");
  EXPECT_TRUE(d.InfoLabel1->text().startsWith("JPEG")) << d.InfoLabel1->text().toStdString();
  // Decoded reduced: a smaller scale still covers the small viewer.
  EXPECT_LT(d.PixoranView()->GetPXBitmap()->Width(), 2048);
  EXPECT_TRUE(d.PreviewButton->isEnabled());
  if (const char* shots = std::getenv("PIXORAN_SHOT_DIR"))
    d.Dialog()->grab().save(QString::fromStdString(std::string(shots) + "/opendlg.png"));

  d.ShowPreview(dir + "/one.gif");  // one frame: the single viewer
  // A single-frame file uses the single viewer, so the thumbnail widget stays hidden.
  EXPECT_FALSE(d.PixoranMView()->Widget()->isVisible());
  EXPECT_EQ(d.PicLabel1->text(), "30 x 20 pixel");
  d.ShowPreview(dir + "/two.tif");  // two pages: thumbnails
  EXPECT_TRUE(d.PixoranMView()->Widget()->isVisible());
  EXPECT_EQ(d.FrameCount(), 2);
  EXPECT_EQ(d.PicLabel1->text(), "30 x 20 pixel , 2 frames");
  {
    // Around the thumbnails: the chessboard, two tones in squares.
    RunPendingEvents();
    const QImage strip = d.PixoranMView()->Widget()->grab().toImage();
    if (const char* shots = std::getenv("PIXORAN_SHOT_DIR"))
      strip.save(QString::fromStdString(std::string(shots) + "/openthumbs.png"));
    std::set<QRgb> tones;
    for (int y = strip.height() - 40; y < strip.height() - 4; ++y)
      for (int x = strip.width() - 40; x < strip.width() - 4; ++x) tones.insert(strip.pixel(x, y));
    // The bottom-right corner region, beyond the thumbnails, must hold exactly two colours.
    EXPECT_EQ(tones.size(), 2u);
  }
  d.PixoranMView()->SetSelectedImage(1);
  EXPECT_EQ(d.SelectedFrame(), 1);
  d.PlayButton->click();
  // While playing, zoom is disabled; the second click stops playback and enables it again.
  EXPECT_FALSE(d.ZoomCombo->isEnabled());
  d.PlayButton->click();
  EXPECT_TRUE(d.ZoomCombo->isEnabled());
  bool shown = false;
  // The preview button opens a form; the callback, run once it is shown, checks its width and
  // closes it with Escape so the click can return.
  WhenShown([](QWidget* w) { return w->objectName() == "PreviewForm"; },
            [&](QWidget* w) {
              shown = true;
              EXPECT_EQ(w->width(), 100);  // a 30-pixel frame gets the smallest window
              QTest::keyClick(w, Qt::Key_Escape);
            });
  d.PreviewButton->click();
  EXPECT_TRUE(shown);

  d.PreviewCheck->setChecked(false);  // parameters only
  d.ShowPreview(jpeg);
  EXPECT_EQ(d.PicLabel1->text(), "2048 x 1536 pixel");
  // With the preview box unchecked only the parameters are read, and the view keeps a width of 1
  // rather than decoding the picture.
  EXPECT_EQ(d.PixoranView()->GetPXBitmap()->Width(), 1);

  d.ShowPreview(dir + "/missing.jpg");  // nothing happens
  // The first 300 bytes of the JPEG give a truncated file to preview.
  Shell("head -c 300 " + jpeg + " > " + dir + "/cut.jpg");
  d.PreviewCheck->setChecked(true);
  d.ShowPreview(dir + "/cut.jpg");  // a damaged file leaves the panel empty or partial, never crashes
  d.Dialog()->reject();
  // After reject, Finish reports no file chosen.
  EXPECT_FALSE(d.Finish(false));
}

TEST(FileDialogs, SaveAddsTheFilterExtensionAndFollowsTheType) {
  const std::string dir = MakeTempDir("savedlg");
  TPixoranIO io;
  io.PXBitmap()->Allocate(20, 10, pxBGR24);
  io.Params().JPEGQuality = 80;
  TSavePixoranDialog d;
  d.SetAttachedPixoranIO(&io);
  d.SetInitialDir(dir);
  ASSERT_TRUE(d.Prepare());
  d.Dialog()->show();
  RunPendingEvents();
  const QStringList filters = d.Dialog()->nameFilters();
  // Finds the filter whose pattern list is exactly "(*.ext)" or starts with "(*.ext ", returning
  // -1 when none matches.
  auto index = [&](const char* ext) {
    for (int i = 0; i < filters.size(); ++i)
      if (filters[i].endsWith(QStringLiteral("(*.") + ext + ")") ||
          filters[i].contains(QStringLiteral("(*.") + ext + " "))
        return i;
    return -1;
  };
  const int png = index("png"), jpg = index("jpg"), ppm = index("ppm");
  ASSERT_GE(png, 0);
  ASSERT_GE(jpg, 0);
  auto* edit = d.Dialog()->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  d.Dialog()->selectNameFilter(filters[jpg]);
  // The signal is emitted by hand so the dialog's handler runs as it would for a filter chosen in
  // the dialog.
  emit d.Dialog()->filterSelected(filters[jpg]);
  EXPECT_EQ(io.Params().FileType, ioJPEG);
  EXPECT_TRUE(d.AdvancedButton->isEnabled());
  edit->setText("photo.jpg");
  d.Dialog()->selectNameFilter(filters[png]);
  emit d.Dialog()->filterSelected(filters[png]);
  // Changing the filter rewrites the typed extension to the filter's one.
  EXPECT_EQ(edit->text(), "photo.png");
  EXPECT_EQ(io.Params().FileType, ioPNG);
  // FilterIndex counts from 1, so it is one more than the position in nameFilters.
  EXPECT_EQ(d.FilterIndex(), png + 1);
  if (ppm >= 0) {
    d.Dialog()->selectNameFilter(filters[ppm]);
    emit d.Dialog()->filterSelected(filters[ppm]);
    EXPECT_FALSE(d.AdvancedButton->isEnabled());  // no page for it
    d.Dialog()->selectNameFilter(filters[png]);
    emit d.Dialog()->filterSelected(filters[png]);
  }
  if (const char* shots = std::getenv("PIXORAN_SHOT_DIR"))
    d.Dialog()->grab().save(QString::fromStdString(std::string(shots) + "/savedlg.png"));
  int asked = 0;
  // Refuses the first close request and allows the second, so Return must be pressed twice.
  d.OnCanClose = [&](TObject*, bool& can) { can = ++asked > 1; };
  edit->setText("photo");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(d.Dialog()->isVisible());  // refused the first time
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(d.Dialog()->result(), QDialog::Accepted);
  ASSERT_TRUE(d.Finish(true));
  // The name typed without extension gets ".png" from the filter in use.
  EXPECT_EQ(d.FileName(), dir + "/photo.png");
}

TEST(FileDialogs, CancelledSaveRestoresWhatAdvancedChanged) {
  // The global hooks are copied here and restored after the block so later tests see the
  // originals.
  TPXDialogHooks saved = PXDialogHooks();
  // Replaces the advanced page: it checks it is asked for the JPEG page and lowers the quality to
  // 10.
  PXDialogHooks().Previews = [](TPixoranIO& io, uint32_t pages) {
    EXPECT_EQ(pages, ppJPEG);
    io.Params().JPEGQuality = 10;
    return true;
  };
  TPixoranIO io;
  io.PXBitmap()->Allocate(20, 10, pxBGR24);
  io.Params().JPEGQuality = 80;
  io.Params().FileType = ioJPEG;
  {
    TSavePixoranDialog d;
    d.SetAttachedPixoranIO(&io);
    // A null component is ignored and the attached one kept.
    d.SetAttachedPixoranIO(nullptr);  // ignored
    EXPECT_EQ(d.AttachedPixoranIO(), &io);
    d.DefaultExt = "jpg";
    ASSERT_TRUE(d.Prepare());
    d.Dialog()->show();
    QTest::mouseClick(d.AdvancedButton, Qt::LeftButton);
    EXPECT_EQ(io.Params().JPEGQuality, 10);
    d.Dialog()->reject();
    EXPECT_FALSE(d.Finish(false));
    // Cancelling restores the quality the advanced page changed.
    EXPECT_EQ(io.Params().JPEGQuality, 80);
  }
  PXDialogHooks() = saved;

  // A multi-image component without frames: nothing to save.
  TPixoranMIO mio;
  TSavePixoranDialog d;
  d.SetAttachedPixoranIO(&mio);
  // A multi-image component with no frames has nothing to save, so Execute returns false without
  // showing anything.
  EXPECT_FALSE(d.Execute());
  {
    auto gone = std::make_unique<TPixoranIO>();
    d.SetAttachedPixoranIO(gone.get());
  }
  // Destroying the attached component clears the dialog's pointer to it.
  EXPECT_EQ(d.AttachedPixoranIO(), nullptr);  // cleared when freed
}

TEST(FileDialogs, HookOpensAndCancels) {
  // Installs the dialog hooks so ExecuteOpenDialog shows a QFileDialog, which the callback rejects
  // as soon as it appears.
  InstallIODialogs();
  TPixoranIO io;
  io.Params().TIFFImageIndex = 3;
  WhenShown([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
            [](QWidget* w) { static_cast<QFileDialog*>(w)->reject(); });
  std::string name = "x";
  io.ExecuteOpenDialog("/", "", "", name, 1, false);
  EXPECT_EQ(name, "");
  // Cancelling clears the name but leaves the TIFF page index unchanged.
  EXPECT_EQ(io.Params().TIFFImageIndex, 3);
}

// Without a title of their own both dialogs keep Qt's, which the
// Chinese translation gives in Chinese.
TEST(FileDialogs, UntitledDialogsTakeQtsTranslatedTitles) {
  QTranslator chinese;
  // Without Qt's Chinese translation the expected titles cannot be checked, so the test is
  // skipped.
  if (!chinese.load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    GTEST_SKIP() << "Qt's translations are not installed";
  QCoreApplication::installTranslator(&chinese);
  TOpenPixoranDialog open;
  ASSERT_TRUE(open.Prepare());
  EXPECT_EQ(open.Dialog()->windowTitle(), QFileDialog::tr("Open"));
  EXPECT_EQ(open.Dialog()->windowTitle(), QStringLiteral("打开"));
  TSavePixoranDialog save;
  ASSERT_TRUE(save.Prepare());
  EXPECT_EQ(save.Dialog()->windowTitle(), QStringLiteral("另存为"));
  save.Title = "Export";
  // An explicit Title replaces Qt's translated one when the dialog is prepared again.
  ASSERT_TRUE(save.Prepare());
  EXPECT_EQ(save.Dialog()->windowTitle(), QStringLiteral("Export"));
  QCoreApplication::removeTranslator(&chinese);
}

// The preview reads only regular files with bytes on a real file system:
// a pseudo file of the kernel (a read of /proc/kmsg blocks for good), a
// device, a pipe or a folder is never opened.
TEST(FileDialogs, PreviewOnlyOfRegularFiles) {
  const std::string dir = MakeTempDir("previewable");
  // A real PNG, an empty file with the same extension, and a named pipe, which blocks on open
  // until a writer appears.
  ASSERT_TRUE(Shell("ppmmake red 30 20 | pnmtopng > " + dir + "/red.png && : > " + dir + "/empty.png && mkfifo " + dir +
                    "/pipe.png"));
  const struct {
    std::string Name;
    bool Previewable;
  } files[] = {
      {dir + "/red.png", true},      {dir + "/empty.png", false},
      {dir + "/pipe.png", false},    {dir, false},
      {"/proc/kmsg", false},         {"/proc/self/status", false},
      {"/dev/zero", false},          {"/sys/kernel/uevent_seqnum", false},
      {dir + "/missing.png", false},
  };
  for (const auto& f : files) EXPECT_EQ(PreviewableFile(f.Name), f.Previewable) << f.Name;

  TOpenPixoranDialog d;
  ASSERT_TRUE(d.Prepare());
  d.ShowPreview(dir + "/red.png");
  EXPECT_EQ(d.PreviewFileName(), dir + "/red.png");
  EXPECT_TRUE(d.PreviewButton->isEnabled());
  // A rejected file clears the preview name and disables the preview button instead of reading the
  // file.
  d.ShowPreview("/proc/self/status");
  EXPECT_EQ(d.PreviewFileName(), "");
  EXPECT_FALSE(d.PreviewButton->isEnabled());
  d.ShowPreview(dir + "/pipe.png");  // would wait for a writer if opened
  EXPECT_EQ(d.PreviewFileName(), "");
}
