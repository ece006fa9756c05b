// The program as a user meets it with real files: opening what cannot be
// read, reading each picture once, saving what the window shows (upright,
// in colour), long effects that tell their progress, the add-text window's
// Escape and the window's place after a move.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/UEffectForm.h"
#include "app/ULens.h"
#include "app/UMain.h"
#include "app/URotate.h"
#include "app/utext.h"
#include "app_messages.h"
#include "app_pictures.h"
#include "core/kopxutils_bitmap.h"
#include "io/pixoranio.h"
#include "platform/streams.h"
#include "program_test.h"
#include "testsupport.h"
#include "thread_support.h"
#include "view/pixoranview.h"
#include "view/pxmview.h"
#include "view/pxvect.h"

using namespace tolvaren;
using namespace tolvaren::testing;
using namespace pixoran;

namespace {

class FilesTest : public ProgramTest<TfrmMain> {
 protected:
  void SetUp() override {
    MakeFolder("files");
    OpenPicture(40, 30);
    ASSERT_EQ(View().GetPXBitmap()->Width(), 40);
    messages_.clear();
  }
};

// A PNM file another program (netpbm) made of a picture file: its kind
// ("P5" grey, "P6" colour), size and pixels (one byte per sample).
struct TPnm {
  std::string Kind;
  int Width = 0, Height = 0;
  std::vector<uint8_t> Samples;
  int Channels() const { return Kind == "P6" ? 3 : 1; }
  // Red, green, blue of pixel (x, y) (grey: the level three times).
  std::vector<int> Rgb(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * Width + x) * Channels();
    if (Channels() == 1) return {Samples[at], Samples[at], Samples[at]};
    return {Samples[at], Samples[at + 1], Samples[at + 2]};
  }
};

TPnm ReadWithNetpbm(const char* tool, const std::string& file) {
  QProcess p;
  p.start(QString::fromLatin1(tool), {QString::fromStdString(file)});
  p.waitForFinished(-1);  // however long the other program takes
  const QByteArray out = p.readAllStandardOutput();
  TPnm pnm;
  // "Pn w h max\n" then the samples (max 255 here).
  QList<QByteArray> fields;
  int at = 0;
  while (fields.size() < 4 && at < out.size()) {
    while (at < out.size() && QChar(out[at]).isSpace()) ++at;
    const int start = at;
    while (at < out.size() && !QChar(out[at]).isSpace()) ++at;
    fields.push_back(out.mid(start, at - start));
  }
  if (fields.size() < 4) return pnm;
  ++at;  // the one blank after the maximum
  pnm.Kind = fields[0].toStdString();
  pnm.Width = fields[1].toInt();
  pnm.Height = fields[2].toInt();
  pnm.Samples.assign(out.begin() + at, out.end());
  if (pnm.Samples.size() < static_cast<size_t>(pnm.Width) * pnm.Height * pnm.Channels()) pnm.Kind.clear();
  return pnm;
}

// The orientation tag (0x0112) of a JPEG file's EXIF block, read here from
// the bytes: 0 without one.
int JpegExifOrientation(const std::string& file) {
  QFile f(QString::fromStdString(file));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray b = f.readAll();
  auto u16 = [&](qsizetype i, bool le) {
    const auto lo = static_cast<uint8_t>(b[le ? i : i + 1]), hi = static_cast<uint8_t>(b[le ? i + 1 : i]);
    return static_cast<int>(lo | hi << 8);
  };
  qsizetype i = 2;
  while (i + 4 < b.size() && static_cast<uint8_t>(b[i]) == 0xFF) {
    const int marker = static_cast<uint8_t>(b[i + 1]);
    const int length = u16(i + 2, false);
    if (marker == 0xE1 && b.mid(i + 4, 6) == QByteArray("Exif\0\0", 6)) {
      const qsizetype tiff = i + 10;
      const bool le = b[tiff] == 'I';
      const qsizetype ifd = tiff + (u16(tiff + 4, le) | u16(tiff + 6, le) << 16);
      const int count = u16(ifd, le);
      for (int e = 0; e < count; ++e) {
        const qsizetype entry = ifd + 2 + 12 * e;
        if (entry + 12 > b.size()) break;
        if (u16(entry, le) == 0x0112) return u16(entry + 8, le);
      }
      return 0;
    }
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return 0;
}

}  // namespace

// A pipe named like a photo (which would block a plain open for good), a
// folder and a missing file: the message says which file and why, and the
// picture, its layers and its name stay.
TEST_F(FilesTest, OpeningWhatCannotBeReadKeepsThePictureAndSaysWhy) {
  const std::vector<int> before = Pixels(View());
  ASSERT_EQ(mkfifo((dir_ + "photo.jpg").c_str(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir_ + "folder.png")));
  struct TCase {
    const char* File;
    const char* Cause;
  } cases[] = {{"photo.jpg", "不是普通文件（管道、设备或套接字）"},
               {"folder.png", "这是一个文件夹，不是图片文件"},
               {"missing.png", "文件不存在"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    messages_.clear();
    nextOpen_ = dir_ + c.File;
    form_->acOpenFile->trigger();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], FileMessageText(QStringLiteral("无法打开图片："), nextOpen_, QString::fromUtf8(c.Cause)));
    EXPECT_EQ(Pixels(View()), before);
    EXPECT_EQ(View().GetLayersCount(), 1);
    EXPECT_EQ(form_->CurrentPictureName(), dir_ + "picture.png");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir_ + ".workfile-new.png")));
  }
  // The picture is still the one "保存" writes.
  form_->acSaveAs->trigger();
  EXPECT_EQ(FilePixels(form_->WorkingFileName()), before);
}

// Opening decodes the picture once: the status bar's progress reaches 100%
// once (a first read to test the file, then a second of the working copy,
// reached it twice).
TEST_F(FilesTest, OpeningReadsThePictureOnce) {
  WriteImage(dir_ + "large.png", 300, 200, Picture);
  form_->show();
  std::vector<QString> full;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const QString t = form_->ProgressLabel()->isVisible() ? form_->ProgressLabel()->text() : QString();
    if (t.endsWith(QStringLiteral(" 100%")) && (full.empty() || full.back() != t)) full.push_back(t);
    if (!t.endsWith(QStringLiteral(" 100%")) && !full.empty() && !full.back().isEmpty()) full.push_back(QString());
  });
  poll.start(0);
  nextOpen_ = dir_ + "large.png";
  form_->acOpenFile->trigger();
  poll.stop();
  int reads = 0;
  for (const QString& t : full) reads += !t.isEmpty();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(Pixels(View()), FilePixels(dir_ + "large.png"));
  EXPECT_TRUE(messages_.empty());
}

// A camera photo stored sideways with "rotate 90" (orientation 6) shows as
// stored; turned upright by the user and saved, the JPEG and the TIFF say
// "as stored" (1), so other programs show it as this one does.
TEST_F(FilesTest, SavedCameraPhotoIsShownByOthersAsTheProgramShowsIt) {
  {
    TPXBitmap photo;
    ASSERT_TRUE(photo.Allocate(30, 20, pxBGR24));
    photo.Fill(0x3080C0);
    TPixoranIO io;
    io.SetAttachedPXBitmap(&photo);
    io.Params().HasEXIFData = 1;
    io.Params().SetEXIFOrientation(6);
    ASSERT_TRUE(TrySaveFile(io, dir_ + "camera.jpg"));
  }
  ASSERT_EQ(JpegExifOrientation(dir_ + "camera.jpg"), 6);
  nextOpen_ = dir_ + "camera.jpg";
  form_->acOpenFile->trigger();
  ASSERT_EQ(View().GetPXBitmap()->Width(), 30);
  ModalHook() = [](QDialog& d) {
    dynamic_cast<TfrmRotate&>(d).TrackBar1->setValue(-90);
    return mrOk;
  };
  form_->acRotate->trigger();
  ASSERT_EQ(View().GetPXBitmap()->Width(), 20);
  nextSave_ = dir_ + "upright.jpg";
  form_->acSaveFile->trigger();
  nextSave_ = dir_ + "upright.tif";
  form_->acSaveFile->trigger();
  form_->acSaveAs->trigger();
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(JpegExifOrientation(dir_ + "upright.jpg"), 1);
  QProcess info;
  info.start(QStringLiteral("tiffinfo"), {QString::fromStdString(dir_ + "upright.tif")});
  info.waitForFinished(-1);
  const QString tiff = QString::fromLocal8Bit(info.readAllStandardOutput());
  ASSERT_TRUE(tiff.contains(QStringLiteral("Image Width: 20 Image Length: 30"))) << tiff.toStdString();
  // Orientation 1 is written as such, or left out (its default).
  if (tiff.contains(QStringLiteral("Orientation"))) {
    EXPECT_TRUE(tiff.contains(QStringLiteral("Orientation: row 0 top, col 0 lhs"))) << tiff.toStdString();
  }
}

// A colour frame over a grey JPEG and over a black-and-white PNG: "保存"
// keeps the frame's colour (netpbm reads a colour file with the orange
// border), and the grey picture inside stays grey.
TEST_F(FilesTest, ColourFrameOverGreyOrOneBitPictureSavesInColour) {
  QImage frame(40, 30, QImage::Format_RGB888);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) frame.setPixel(x, y, x < 6 || y < 6 || x >= 34 || y >= 24 ? qRgb(255, 120, 0) : 0);
  ASSERT_TRUE(frame.save(QString::fromStdString(dir_ + "frames/0/frame1.png")));
  QImage grey(40, 30, QImage::Format_Grayscale8);
  grey.fill(128);
  ASSERT_TRUE(grey.save(QString::fromStdString(dir_ + "grey.jpg")));
  QImage bw(40, 30, QImage::Format_Mono);
  bw.fill(1);
  ASSERT_TRUE(bw.save(QString::fromStdString(dir_ + "bw.png")));
  struct TCase {
    const char* File;
    const char* Reader;
    int Tolerance;
  } cases[] = {{"grey.jpg", "jpegtopnm", 24}, {"bw.png", "pngtopnm", 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    nextOpen_ = dir_ + c.File;
    form_->acOpenFile->trigger();
    form_->LoadFrameFolder(dir_ + "frames/0");
    form_->PixoranMViewMain->SetSelectedImage(0);
    form_->acApply->trigger();
    ASSERT_EQ(View().GetLayersCount(), 2);
    form_->acSaveAs->trigger();
    ASSERT_TRUE(messages_.empty()) << messages_[0].toStdString();
    const TPnm saved = ReadWithNetpbm(c.Reader, form_->WorkingFileName());
    ASSERT_EQ(saved.Kind, "P6") << "saved without colour";
    const std::vector<int> border = saved.Rgb(2, 2), inside = saved.Rgb(20, 15);
    EXPECT_NEAR(border[0], 255, c.Tolerance);
    EXPECT_NEAR(border[1], 120, c.Tolerance);
    EXPECT_NEAR(border[2], 0, c.Tolerance);
    EXPECT_NEAR(inside[0], inside[1], 2);
    EXPECT_NEAR(inside[1], inside[2], 2);
  }
}

// "保存为..." with nothing loaded (going back without a snapshot empties
// the viewer) writes no file, as "保存" writes none, and says so.
TEST_F(FilesTest, SaveAsWithoutAPictureWritesNothing) {
  QFile::remove(QString::fromStdString(form_->SnapshotFileName()));
  form_->acGoBack->trigger();
  nextSave_ = dir_ + "empty.png";
  form_->acSaveFile->trigger();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(nextSave_)));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("请先选择图片"));
}

// The program's own effects report their percent in the status bar while
// the window paints, like every other command: the events are counted.
TEST_F(FilesTest, OwnEffectsShowProgress) {
  const pixoran::testing::ThreadScope serial(1);  // every row told: the count does not depend on the machine
  nextOpen_ = dir_ + "large.png";
  WriteImage(nextOpen_, 200, 150, Picture);
  form_->acOpenFile->trigger();
  form_->show();
  std::vector<QString> texts;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (form_->ProgressLabel()->isVisible()) texts.push_back(form_->ProgressLabel()->text());
  });
  ModalHook() = [](QDialog&) { return mrOk; };
  struct TCase {
    const char* Caption;
    QAction* TfrmMain::*Action;
  } cases[] = {{"旋纽效果", &TfrmMain::acTwist},
               {"瓦片效果", &TfrmMain::acTile},
               {"马赛克效果", &TfrmMain::acMosac},
               {"明暗调节", &TfrmMain::acLightDarkness}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    texts.clear();
    poll.start(0);
    ((*form_).*(c.Action))->trigger();
    poll.stop();
    std::vector<QString> percents;
    for (const QString& t : texts)
      if (t.startsWith(QString::fromUtf8(c.Caption)) && t.endsWith(QStringLiteral("%")) &&
          (percents.empty() || percents.back() != t))
        percents.push_back(t);
    EXPECT_GE(percents.size(), 10u);
    if (!percents.empty()) {
      EXPECT_EQ(percents.back(), QString::fromUtf8(c.Caption) + QStringLiteral(" 100%"));
    }
  }
  EXPECT_TRUE(messages_.empty());
}

// Escape on the add-text window (and its close box) ends text insertion
// like "取消输入": the window goes, a click places no text, and with no
// text placed the undo step is the one before the command.
TEST_F(FilesTest, EscapeOnTheAddTextWindowEndsInsertion) {
  form_->show();
  form_->acGray->trigger();  // an earlier edit: its snapshot is the undo step
  const std::vector<int> undoStep = FilePixels(form_->SnapshotFileName());
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Escape");
    form_->acAddText->trigger();
    TfrmAddText* window = nullptr;
    for (TfrmAddText* w : form_->findChildren<TfrmAddText*>())
      if (w->isVisible()) window = w;
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(form_->PixoranView_Main->MouseInteractVect(), kPXVTMemo);
    if (const char* shots = std::getenv("PIXORAN_SHOT_DIR"))  // to look at the window
      window->grab().save(QString::fromStdString(std::string(shots) + "/add-text.png"));
    if (closeBox) window->close();
    else QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(form_->PixoranView_Main->MouseInteractVect(), kPXVTSelect);
    QTest::mouseClick(View().Widget(), Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_EQ(form_->PixoranView_Main->ObjectsCount(), 0);
    EXPECT_EQ(FilePixels(form_->SnapshotFileName()), undoStep);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(form_->KeptSnapshotFileName())));
  }
  EXPECT_TRUE(messages_.empty());
}

// Failures are told in Chinese, never in a component's English: a lens
// position that is not a number, what the components raise (each named by
// what failed: memory, the disk, a file, a pixel format, a number; only an
// exception of no known kind is a bare failure), a typed text size that is
// not a number.
TEST_F(FilesTest, FailuresAreToldInChinese) {
  const std::vector<int> before = Pixels(View());
  ModalHook() = [](QDialog& d) {
    dynamic_cast<TfrmLens&>(d).Edit1->setText(QStringLiteral("a"));
    return mrOk;
  };
  form_->acLens->trigger();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("“a”不是有效的整数。"));
  EXPECT_EQ(Pixels(View()), before);
  ModalHook() = nullptr;
  const struct {
    std::function<void()> raise;
    const char* told;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "操作未完成：内存不足。"},
      {[] { throw EPXBitmapError("Not enough storage for the image"); }, "操作未完成：内存不足。"},
      {[] { throw EPXStorageError(iorNoMemory, "cannot map the rows"); }, "操作未完成：内存不足。"},
      {[] { throw EPXStorageError(iorWriteFailed, "temporary file write failed"); }, "操作未完成：磁盘空间不足。"},
      {[] { throw EPXBitmapError("pxCMYK pixel format not allowed when Location=pxTBitmap"); },
       "操作未完成：图片的像素格式不支持这一操作。"},
      {[] { throw EWriteError("write failed"); }, "操作未完成：无法写入文件（磁盘已满或没有权限）。"},
      {[] { throw EFCreateError("cannot create"); }, "操作未完成：无法写入文件（磁盘已满或没有权限）。"},
      {[] { throw EFOpenError("cannot open"); }, "操作未完成：无法打开文件。"},
      {[] { throw EReadError("short read"); }, "操作未完成：无法读取文件。"},
      {[] { throw EConvertError("not a number"); }, "操作未完成：输入的不是有效的数值。"},
      {[] { throw std::runtime_error("text failed"); }, "操作失败。"},
      {[] { throw 42; }, "操作失败。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    messages_.clear();
    EXPECT_FALSE(RunGuarded(nullptr, c.raise));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], QString::fromUtf8(c.told));
    EXPECT_TRUE(AllChinese(messages_[0])) << messages_[0].toStdString();
    EXPECT_EQ(Pixels(View()), before);
  }
  messages_.clear();
  TfrmAddText window(form_->PixoranView_Main.get());
  window.FontSize->setText(QStringLiteral("abc"));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("“abc”不是有效的整数。"));
}

// Moved by the window manager, the window goes back to the rectangle
// start-up gave it, its status bar on the screen.
TEST_F(FilesTest, WindowKeepsItsPlaceAfterAMove) {
  form_->show();
  QCoreApplication::processEvents();
  const QRect placed = form_->frameGeometry();
  form_->move(0, 35);
  QCoreApplication::processEvents();
  EXPECT_EQ(form_->frameGeometry(), placed);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(placed.topLeft(), QPoint(0, 0));
  EXPECT_EQ(placed.height(), screen.height() - 40);
  const QRect bar(form_->StatusBar_Main->mapToGlobal(QPoint(0, 0)), form_->StatusBar_Main->size());
  EXPECT_TRUE(screen.contains(bar)) << bar.y() << " " << bar.height();
}
