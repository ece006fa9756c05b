// The effect and edit dialogs, offscreen: their captions, sizes, ranges and
// defaults, previews that start from a fresh copy each time, and the main
// picture left alone by everything but the commands.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/UBlur.h"
#include "app/UCropInfo.h"
#include "app/UFlip.h"
#include "app/ULens.h"
#include "app/ULightDarkness.h"
#include "app/UMosaic.h"
#include "app/UPrintInfo.h"
#include "app/URotate.h"
#include "app/URoundConer.h"
#include "app/UShadow.h"
#include "app/UTile.h"
#include "app/UTwist.h"
#include "app/UWave.h"
#include "app/Uresize.h"
#include "core/kopxutils_bitmap.h"
#include "core/kopxutils_settings.h"
#include "core/pxfault_internal.h"
#include "core/pxmask.h"
#include "platform/graphics_fault_internal.h"
#include "proc/pixoranproc.h"
#include "proc/pxselection.h"
#include "testsupport.h"
#include "view/pixoranview.h"

using namespace tolvaren;
using namespace pixoran;

namespace {

// A main viewer with a selection the test decides.
class MainView : public TPixoranView {
 public:
  // The selection queries answer from the two public fields below, so a test makes a selection by
  // filling mask and then setting selected; the view offers no point list and loads or saves no
  // selection.
  TPXMask* GetSelectionMask() override { return &mask; }
  bool HasSelection() override { return selected; }
  TPXPoint* GetSelectionPoints() override { return nullptr; }
  int32_t GetSelectionPointCount() override { return 0; }
  void SaveSelectionToStream(TStream&) override {}
  bool LoadSelectionFromStream(TStream&) override { return false; }
  // Empty until a test allocates and fills it, as the trim test does before it sets selected.
  TPXMask mask;
  bool selected = false;
};

// Fills a BGR24 picture with a gradient that differs at nearly every pixel, so any effect changes
// the bytes Pixels compares. For example, pixel (5, 3) gets blue 30, green 24 and red 15. With a
// 40 by 30 picture, blue stays at or below 234 and green at or below 232, while red is x*y masked
// to one byte.
void SetPicture(TPixoranView& v, int w, int h) {
  TPXBitmap* b = v.GetPXBitmap();
  b->Allocate(w, h, pxBGR24);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int x = 0; x < w; ++x) {
      r[3 * x] = static_cast<uint8_t>(x * 6);
      r[3 * x + 1] = static_cast<uint8_t>(y * 8);
      r[3 * x + 2] = static_cast<uint8_t>((x * y) & 0xFF);
    }
  }
  // Called after the rows are written, so the view is updated from the refilled bitmap.
  v.Update();
}

// Builds a byte fingerprint of what a view holds: the format, the width and height (each cut to
// one byte, which fits the sizes Pixels is used with here), every row, and any alpha rows. Two
// pictures compare equal only if all of these match.
std::vector<uint8_t> Pixels(TPixoranView& v) {
  TPXBitmap* b = v.GetPXBitmap();
  std::vector<uint8_t> out{static_cast<uint8_t>(b->PixelFormat())};
  out.push_back(static_cast<uint8_t>(b->Width()));
  out.push_back(static_cast<uint8_t>(b->Height()));
  for (int y = 0; y < b->Height(); ++y) {
    const uint8_t* r = b->Scanline(y);
    // Only the bytes a row uses are taken, so row padding never affects a comparison. For 40
    // pixels at 24 bits this is (960 + 7) / 8 = 120 bytes. The 64-bit product keeps width times
    // bit count from overflowing.
    out.insert(out.end(), r, r + (int64_t{b->Width()} * b->BitCount() + 7) / 8);
  }
  if (b->HasAlphaChannel()) {
    TPXBitmap& a = *b->GetAlphaChannel();
    // Alpha rows are taken at one byte per pixel.
    for (int y = 0; y < a.Height(); ++y) out.insert(out.end(), a.Scanline(y), a.Scanline(y) + a.Width());
  }
  return out;
}

// While one of these lives, every message the program shows is recorded in texts instead. Tests
// declare it first, so it is destroyed last and its destructor clears the hook before texts goes
// away.
struct Messages {
  Messages() {
    MessageHook() = [this](QWidget*, const QString& t) { texts.push_back(t); };
  }
  ~Messages() { MessageHook() = nullptr; }
  std::vector<QString> texts;
};

// The expected minimum, maximum and starting value of one slider.
struct Bar {
  int min, max, value;
};
// One effect dialog and what the tests expect of it. Cases builds the whole list afresh on each
// call.
struct FormCase {
  const char* name;
  // Returns a new dialog on the given main view. The caller owns it, and every test holds it in a
  // unique_ptr.
  std::function<TEffectForm*(TPixoranView*)> make;
  QString caption;
  int width, height;
  // When false, the minimum and maximum sizes must both equal the expected size, so the dialog
  // cannot be resized.
  bool sizeable;
  // Sliders in the order findChildren returns them.
  std::vector<Bar> bars;
  // Sets the controls as the command would, then previews once.
  std::function<void(TEffectForm&)> preview;
  // The same preview as the user asks for it: the preview button, or the
  // control whose change previews.
  std::function<void(TEffectForm&)> byUser;
  // What the user does first for that control to change again (none for a
  // button).
  std::function<void(TEffectForm&)> reset = {};
  // The program's own effect on platform bitmaps, not the component's.
  bool platformBitmaps = false;
};

// The byUser step for dialogs whose only input is their preview button.
void ClickPreview(TEffectForm& f) { QTest::mouseClick(f.PreviewButton(), Qt::LeftButton); }

// An unchecked cast. Each lambda casts to the same type its case's make creates.
template <typename F>
F& As(TEffectForm& f) {
  return static_cast<F&>(f);
}

std::vector<FormCase> Cases() {
  return {
      {"rotate",
       [](TPixoranView* m) { return new TfrmRotate(m); },
       "旋转图片",
       360,
       301,
       false,
       {{-360, 360, 0}},
       [](TEffectForm& f) {
         // Setting the bar alone does not rotate the preview, as the rotate test shows, so the
         // handler is run directly.
         As<TfrmRotate>(f).TrackBar1->setValue(90);
         As<TfrmRotate>(f).Button2Click();
       },
       [](TEffectForm& f) {
         As<TfrmRotate>(f).TrackBar1->setValue(90);
         ClickPreview(f);
       }},
      {"flip",
       [](TPixoranView* m) { return new TfrmFlip(m); },
       "图像翻转",
       345,
       275,
       false,
       {},
       [](TEffectForm& f) {
         // This change already runs the flip, and the handler then runs it once more. The picture
         // must still be a single flip, because each run starts from a fresh copy.
         As<TfrmFlip>(f).ComboBox1->setCurrentIndex(1);
         // The flip case's reset sets index 0 again, because a later setCurrentIndex(1) must be a
         // real change for the combo to run the flip.
         As<TfrmFlip>(f).ComboBox1Change();
       },
       [](TEffectForm& f) { As<TfrmFlip>(f).ComboBox1->setCurrentIndex(1); },
       [](TEffectForm& f) { As<TfrmFlip>(f).ComboBox1->setCurrentIndex(0); }},
      {"wave",
       [](TPixoranView* m) { return new TfrmWave(m); },
       "波纹效果",
       344,
       420,
       true,
       {{0, 20, 5}, {0, 20, 5}, {0, 360, 10}},
       [](TEffectForm& f) { As<TfrmWave>(f).Button3Click(); },
       ClickPreview},
      {"shadow",
       [](TPixoranView* m) { return new TfrmShadow(m); },
       "投影效果",
       342,
       417,
       false,
       {{0, 20, 5}, {-20, 20, 4}, {-20, 20, 4}},
       [](TEffectForm& f) { As<TfrmShadow>(f).Button1Click(); },
       ClickPreview},
      {"blur",
       [](TPixoranView* m) { return new TfrmBlur(m); },
       "模糊效果",
       338,
       352,
       false,
       {{0, 10, 1}},
       [](TEffectForm& f) { As<TfrmBlur>(f).Button1Click(); },
       ClickPreview},
      {"lens",
       [](TPixoranView* m) { return new TfrmLens(m); },
       "球面效果",
       339,
       399,
       false,
       {{0, 10, 2}},
       [](TEffectForm& f) {
         auto& l = As<TfrmLens>(f);
         // All four edits get fixed numbers before the preview.
         l.Edit1->setText("0"), l.Edit2->setText("0"), l.Edit3->setText("80"), l.Edit4->setText("60");
         l.Button1Click();
       },
       [](TEffectForm& f) {
         auto& l = As<TfrmLens>(f);
         l.Edit1->setText("0"), l.Edit2->setText("0"), l.Edit3->setText("80"), l.Edit4->setText("60");
         ClickPreview(f);
       }},
      {"round corners",
       [](TPixoranView* m) { return new TfrmRoundConer(m); },
       "圆角效果",
       336,
       344,
       false,
       {},
       [](TEffectForm& f) {
         // Both edits get 20 before the handler reads them.
         As<TfrmRoundConer>(f).Edit1->setText("20"), As<TfrmRoundConer>(f).Edit2->setText("20");
         As<TfrmRoundConer>(f).Button1Click();
       },
       [](TEffectForm& f) {
         As<TfrmRoundConer>(f).Edit1->setText("20"), As<TfrmRoundConer>(f).Edit2->setText("20");
         ClickPreview(f);
       }},
      {"mosaic",
       [](TPixoranView* m) { return new TfrmMosaic(m); },
       " 马赛克效果",
       335,
       328,
       false,
       {{0, 20, 0}},
       [](TEffectForm& f) {
         // With the bar's default of 0 the preview would not be expected to differ, so 5 is set
         // first.
         As<TfrmMosaic>(f).TrackBar1->setValue(5);
         As<TfrmMosaic>(f).Button1Click();
       },
       [](TEffectForm& f) {
         As<TfrmMosaic>(f).TrackBar1->setValue(5);
         ClickPreview(f);
       },
       {},
       true},
      {"tile",
       [](TPixoranView* m) { return new TfrmTile(m); },
       "瓦片效果",
       346,
       370,
       true,
       {{0, 10, 0}},
       [](TEffectForm& f) {
         // The bar is moved from its default of 0 before previewing.
         As<TfrmTile>(f).TrackBar1->setValue(2);
         As<TfrmTile>(f).Button1Click();
       },
       [](TEffectForm& f) {
         As<TfrmTile>(f).TrackBar1->setValue(2);
         ClickPreview(f);
       },
       {},
       true},
      {"twist",
       [](TPixoranView* m) { return new TfrmTwist(m); },
       "旋纽效果",
       337,
       340,
       false,
       {{0, 100, 0}},
       [](TEffectForm& f) {
         // The bar is moved from its default of 0 before previewing.
         As<TfrmTwist>(f).TrackBar1->setValue(20);
         As<TfrmTwist>(f).Button1Click();
       },
       [](TEffectForm& f) {
         As<TfrmTwist>(f).TrackBar1->setValue(20);
         ClickPreview(f);
       },
       {},
       true},
      {"light and dark",
       [](TPixoranView* m) { return new TfrmLightDarkness(m); },
       "明暗调节",
       340,
       335,
       false,
       {{-200, 200, 0}},
       [](TEffectForm& f) {
         // Setting the bar runs the preview; a second change and back again
         // must land on the same picture.
         As<TfrmLightDarkness>(f).TrackBar1->setValue(40);
         // Ending on 5 instead of 40 makes the second call's setValue(40) a real change, so both
         // calls run the preview twice. The case's reset sets 0 so that byUser's setValue(40)
         // changes the bar again.
         As<TfrmLightDarkness>(f).TrackBar1->setValue(5);
       },
       [](TEffectForm& f) { As<TfrmLightDarkness>(f).TrackBar1->setValue(40); },
       [](TEffectForm& f) { As<TfrmLightDarkness>(f).TrackBar1->setValue(0); },
       true},
  };
}

}  // namespace

TEST(EffectDialogs, CaptionsSizesRangesAndDefaults) {
  MainView main;
  SetPicture(main, 40, 30);
  // Each dialog is destroyed at the end of its iteration, before the next one is made on the same
  // main view.
  for (const FormCase& c : Cases()) {
    std::unique_ptr<TEffectForm> f(c.make(&main));
    EXPECT_EQ(f->windowTitle(), c.caption) << c.name;
    if (!c.sizeable) {
      EXPECT_EQ(f->minimumSize(), QSize(c.width, c.height)) << c.name;
      EXPECT_EQ(f->maximumSize(), QSize(c.width, c.height)) << c.name;
    }
    EXPECT_EQ(f->size(), QSize(c.width, c.height)) << c.name;
    const auto bars = f->findChildren<QSlider*>();
    // If the count is wrong, indexing the sliders below would go out of range, so the test stops
    // here.
    ASSERT_EQ(bars.size(), static_cast<qsizetype>(c.bars.size())) << c.name;
    for (size_t i = 0; i < c.bars.size(); ++i) {
      EXPECT_EQ(bars[i]->minimum(), c.bars[i].min) << c.name << " bar " << i;
      EXPECT_EQ(bars[i]->maximum(), c.bars[i].max) << c.name << " bar " << i;
      EXPECT_EQ(bars[i]->value(), c.bars[i].value) << c.name << " bar " << i;
    }
    ASSERT_NE(f->PixoranView1(), nullptr) << c.name;
    EXPECT_EQ(f->PixoranView1()->Background(), clGray) << c.name;
    EXPECT_EQ(f->OkButton()->text(), "确定");
    EXPECT_EQ(f->CancelButton()->text(), "取消");
    // The light and dark dialog previews as the bar moves: no button.
    EXPECT_EQ(f->PreviewButton() != nullptr, c.caption != "明暗调节" && c.caption != "图像翻转") << c.name;
  }
  // The flip dialog has three choices and starts on the first.
  TfrmFlip flip(&main);
  EXPECT_EQ(flip.ComboBox1->count(), 3);
  EXPECT_EQ(flip.ComboBox1->currentIndex(), 0);
  EXPECT_EQ(flip.ComboBox1->itemText(2), "左右翻转");
  TfrmRotate rotate(&main);
  EXPECT_EQ(rotate.PixoranView1()->ZoomFilter(), rfLinear);
  EXPECT_EQ(rotate.PixoranView1()->MouseInteract(), miSelect);
  EXPECT_TRUE(rotate.PixoranView1()->EnableAlphaChannel());
}

// Previewing twice must give the same picture, which shows that each preview starts from a fresh
// copy of the main picture. Cancel must then close with mrCancel and leave the main picture's
// bytes as they were.
TEST(EffectDialogs, PreviewTwiceShowsNoAccumulationAndCancelKeepsThePicture) {
  MainView main;
  SetPicture(main, 40, 30);
  const auto original = Pixels(main);
  for (const FormCase& c : Cases()) {
    std::unique_ptr<TEffectForm> f(c.make(&main));
    // Shown before previewing, as the user would see it.
    f->show();
    c.preview(*f);
    const auto first = Pixels(*f->PixoranView1());
    // Rules out a preview that does nothing, which would pass the equality check below trivially.
    EXPECT_NE(first, original) << c.name << ": the preview shows the effect";
    c.preview(*f);
    EXPECT_EQ(Pixels(*f->PixoranView1()), first) << c.name;
    QTest::mouseClick(f->CancelButton(), Qt::LeftButton);
    EXPECT_EQ(f->result(), mrCancel) << c.name;
    EXPECT_EQ(Pixels(main), original) << c.name;
  }
}

// A mosaic keeps the picture's size: the preview is still 40 pixels wide, and only its bytes
// differ from the main picture.
TEST(EffectDialogs, PreviewButtonRunsThePreview) {
  MainView main;
  SetPicture(main, 40, 30);
  TfrmMosaic f(&main);
  f.TrackBar1->setValue(5);
  f.show();
  QTest::mouseClick(f.PreviewButton(), Qt::LeftButton);
  EXPECT_EQ(f.PixoranView1()->GetPXBitmap()->Width(), 40);
  EXPECT_NE(Pixels(*f.PixoranView1()), Pixels(main));
  QTest::mouseClick(f.OkButton(), Qt::LeftButton);
  EXPECT_EQ(f.result(), mrOk);
}

TEST(EffectDialogs, RotateBarMovesOnlyTheLabelAndFlipBackShowsTheCopy) {
  MainView main;
  SetPicture(main, 40, 30);
  TfrmRotate r(&main);
  // The copy is made explicitly, so the fingerprint below is the unrotated copy.
  r.CopyPicture();
  const auto before = Pixels(*r.PixoranView1());
  r.TrackBar1->setValue(45);
  EXPECT_EQ(r.LabelValue->text(), "45");
  EXPECT_EQ(Pixels(*r.PixoranView1()), before);

  // No CopyPicture is called here; choosing index 0 after index 1 must bring back a preview equal
  // to the main picture.
  TfrmFlip f(&main);
  f.ComboBox1->setCurrentIndex(1);  // the combo's change runs the flip
  EXPECT_NE(Pixels(*f.PixoranView1()), Pixels(main));
  f.ComboBox1->setCurrentIndex(0);
  EXPECT_EQ(Pixels(*f.PixoranView1()), Pixels(main));
}

// A non-number in an edit gives exactly one message naming the bad text, and the preview keeps the
// copy it had.
TEST(EffectDialogs, BadEditEndsInTheMessageAndLeavesThePreview) {
  Messages messages;
  MainView main;
  SetPicture(main, 40, 30);
  TfrmLens f(&main);
  f.show();
  f.CopyPicture();
  const auto before = Pixels(*f.PixoranView1());
  f.Edit1->setText("abc");
  QTest::mouseClick(f.PreviewButton(), Qt::LeftButton);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_TRUE(messages.texts[0].contains("abc"));
  EXPECT_EQ(Pixels(*f.PixoranView1()), before);
}

// Every preview as the user asks for it, with each storage allocation it
// makes failing in turn (pictures in memory, then in temporary files), and
// each pixel allocation of a platform bitmap (the program's own effects;
// the preview shown from memory, then from a platform bitmap): the preview
// keeps the picture it showed, the main picture is untouched, and the
// program's message for an operation that could not be done names the
// cause: every fault here is a refused allocation, so memory, never the
// disk. With storage again the same dialog previews the effect.
TEST(EffectDialogs, PreviewWithoutStorageKeepsThePreviewAndSaysWhy) {
  Messages messages;
  // The exact text expected for every fault below: an operation that could not be done, with
  // memory as the cause.
  const QString told = QStringLiteral("无法完成“预览”：内存不足，图片保持原样。");
  // Selects the allocations to fail. arm(n) makes the nth allocation fail, and arm(0) ends it.
  // fired reports whether a failure happened. inFiles sends storage to temporary files, and
  // shownAt says where the preview's starting picture lives.
  struct Fault {
    const char* name;
    void (*arm)(int64_t);
    bool (*fired)();
    bool platform;
    bool inFiles;
    TPXLocation shownAt;
  } faults[] = {
      {"storage", PXArmAllocationFault, PXAllocationFaultFired, false, false, pxInMemory},
      {"storage in temporary files", PXArmAllocationFault, PXAllocationFaultFired, false, true, pxInMemory},
      {"platform bitmaps", PXArmBitmapFault, PXBitmapFaultFired, true, false, pxInMemory},
      {"platform bitmaps, shown from one", PXArmBitmapFault, PXBitmapFaultFired, true, false, pxTBitmap},
  };
  // Four faults times eleven dialogs. Each pair gets a fresh main view and fresh dialogs.
  for (const Fault& fault : faults)
    for (const FormCase& c : Cases()) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << fault.name);
      // A threshold of 0 when inFiles is set; otherwise the override already in the settings
      // stays.
      const pixoran::testing::ThresholdScope files(fault.inFiles ? 0 : PXSettings().MemoryThresholdOverride);
      MainView main;
      SetPicture(main, 40, 30);
      // Where the program keeps an opened picture: in memory, or in a
      // temporary file past the threshold.
      main.GetPXBitmap()->SetLocation(pxInMemory);
      const auto original = Pixels(main);
      // The picture a successful, unfaulted preview shows, made in its own scope so that dialog is
      // gone before the fault loop starts.
      std::vector<uint8_t> reference;
      {
        std::unique_ptr<TEffectForm> f(c.make(&main));
        f->show();
        c.byUser(*f);
        reference = Pixels(*f->PixoranView1());
        // The streamed texts[0] is evaluated only when the assertion fails, which means texts is
        // non-empty.
        ASSERT_TRUE(messages.texts.empty()) << messages.texts[0].toStdString();
        ASSERT_NE(reference, original);
      }
      // n picks which allocation of the preview fails: 1 fails the first, 2 the second, and so on.
      // The loop ends at the first n beyond the number of allocations the preview makes, where
      // nothing fires.
      for (int64_t n = 1;; ++n) {
        // A cap on n, so a preview that never stops allocating ends the test.
        ASSERT_LT(n, 500);
        std::unique_ptr<TEffectForm> f(c.make(&main));
        f->show();
        // What the preview showed before: an earlier preview, here a picture
        // of another size, where the component leaves its results.
        SetPicture(*f->PixoranView1(), 24, 16);
        f->PixoranView1()->GetPXBitmap()->SetLocation(fault.shownAt);
        const auto shown = Pixels(*f->PixoranView1());
        messages.texts.clear();
        fault.arm(n);
        c.byUser(*f);
        // Read straight after the faulted run, before disarming and before the retry below
        // allocates again.
        const bool fired = fault.fired();
        fault.arm(0);
        if (!fired) {
          // The component's previews make no platform bitmap unless the
          // preview is shown from one.
          if (fault.shownAt != pxTBitmap)
            EXPECT_EQ(n > 1, !fault.platform || c.platformBitmaps) << "what this preview allocates";
          else EXPECT_GT(n, 1) << "no platform bitmap of this preview was failed";
          EXPECT_TRUE(messages.texts.empty());
          // The run that made every allocation succeed must show exactly the reference.
          EXPECT_EQ(Pixels(*f->PixoranView1()), reference);
          break;
        }
        ASSERT_EQ(messages.texts.size(), 1u) << "at " << n << ": the failure went untold";
        EXPECT_EQ(messages.texts[0], told) << "at " << n << ": " << messages.texts[0].toStdString();
        // A failed preview keeps the 24 by 16 picture it had before.
        EXPECT_EQ(Pixels(*f->PixoranView1()), shown) << "at " << n << ": the preview changed";
        EXPECT_EQ(Pixels(main), original) << "at " << n;
        messages.texts.clear();
        // Only combo and bar cases have a reset, which moves the control away so byUser's change
        // happens again. Button cases retry directly.
        if (c.reset) c.reset(*f);
        // With the fault disarmed, the same dialog must now preview normally and must not repeat
        // the earlier message.
        c.byUser(*f);
        EXPECT_TRUE(messages.texts.empty()) << "at " << n << ": an earlier failure was told again";
        EXPECT_EQ(Pixels(*f->PixoranView1()), reference) << "at " << n;
        // Stops the whole test at the first failing n, before another hundred repeats of the same
        // failure.
        if (HasFailure()) return;
      }
      // After all n, the main picture is still the original.
      EXPECT_EQ(Pixels(main), original);
    }
}

TEST(ResizeDialog, AspectFollowsTheTypedSide) {
  Messages messages;
  MainView main;
  SetPicture(main, 80, 60);
  // Reallocated after filling, so the labels and the ratio come from 800 by 600.
  main.GetPXBitmap()->Allocate(800, 600, pxBGR24);
  TfrmResize f(&main);
  EXPECT_EQ(f.windowTitle(), "改变大小");
  EXPECT_EQ(f.size(), QSize(371, 160));
  EXPECT_EQ(f.LabelW->text(), "800");
  EXPECT_EQ(f.LabelH->text(), "600");
  f.show();
  // Each key updates the height in proportion. "4" gives 4 × 600 / 800 = 3, "40" gives 30, and
  // "400" gives 300.
  QTest::keyClicks(f.Edit1, "400");
  EXPECT_EQ(f.Edit2->text(), "300");
  f.Edit1->clear();
  QTest::keyClicks(f.Edit1, "0");
  EXPECT_EQ(f.Edit2->text(), "0");
  QTest::keyClick(f.Edit1, Qt::Key_Backspace);  // cleared: the height stays
  EXPECT_EQ(f.Edit2->text(), "0");
  f.Edit2->clear();
  // The other direction: a height of 300 gives 300 × 800 / 600 = 400.
  QTest::keyClicks(f.Edit2, "300");
  EXPECT_EQ(f.Edit1->text(), "400");
  // The edit now holds "300x".
  QTest::keyClicks(f.Edit2, "x");  // not a number: the message, nothing else
  EXPECT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(f.Edit1->text(), "400");
  // Keys that change nothing (closing that message among them) do not
  // raise it again: no keyboard trap.
  for (Qt::Key key : {Qt::Key_Shift, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    // Shown and focused again on each pass, so every key reaches the edit.
    f.show();
    f.Edit2->setFocus();
    QTest::keyClick(f.Edit2, key);
  }
  EXPECT_EQ(messages.texts.size(), 1u);
}

// Huge values: a number beyond int is the conversion error once; a large
// one is followed in proportion, without overflow.
TEST(ResizeDialog, HugeValues) {
  Messages messages;
  MainView main;
  main.GetPXBitmap()->Allocate(800, 600, pxBGR24);
  TfrmResize f(&main);
  f.show();
  // 70000 × 600 / 800 = 52500.
  QTest::keyClicks(f.Edit1, "70000");
  EXPECT_EQ(f.Edit2->text(), "52500");
  // 99999999999 is larger than 2147483647, the largest int.
  f.Edit1->setText("99999999999");  // pasted
  QTest::keyClick(f.Edit1, Qt::Key_End);
  // After the key in the edit, the conversion error is shown exactly once and names the pasted
  // text.
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_TRUE(messages.texts[0].contains("99999999999"));
  // Escape changes nothing in the text, so no second message appears.
  QTest::keyClick(f.Edit1, Qt::Key_Escape);
  EXPECT_EQ(messages.texts.size(), 1u);
}

TEST(SelectionPrompts, TrimAsksForASelectionThenCropsAndEnds) {
  Messages messages;
  MainView main;
  SetPicture(main, 40, 30);
  TPixoranProc proc;
  proc.SetAttachedPixoran(&main);
  main.SetMouseInteract(miSelect);
  // The prompt deletes itself once its work is done, which is why it is held by a QPointer and
  // checked for null later.
  QPointer<TfrmCrop> crop = new TfrmCrop(&main, &proc);
  EXPECT_EQ(crop->windowTitle(), "剪切提示");
  EXPECT_EQ(crop->size(), QSize(185, 84));
  EXPECT_TRUE(crop->windowFlags() & Qt::WindowStaysOnTopHint);
  crop->show();
  // With no selection, the click only shows the request for one: the prompt stays open and the
  // mouse mode is kept.
  QTest::mouseClick(crop->Button1, Qt::LeftButton);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "您好，如果您要修剪图像\n请选选择一个修剪区域");
  EXPECT_TRUE(crop->isVisible());
  EXPECT_EQ(main.MouseInteract(), miSelect);

  main.mask.Allocate(40, 30, 1);
  // A 20 by 10 rectangle (x from 10 to 29, y from 5 to 14), matching the cropped size checked
  // below.
  for (int y = 5; y < 15; ++y)
    for (int x = 10; x < 30; ++x) main.mask.SetPixel(x, y, 255);
  // Called once the pixels are set, before the crop reads the mask.
  main.mask.SyncBox();
  main.selected = true;
  // No memory for the cropped picture: the prompt says so and stays, the
  // picture as it was.
  const auto before = Pixels(main);
  messages.texts.clear();
  // Only the first allocation fails, which is the one for the cropped picture.
  PXArmAllocationFault(1);
  QTest::mouseClick(crop->Button1, Qt::LeftButton);
  EXPECT_TRUE(PXAllocationFaultFired());
  PXArmAllocationFault(0);
  EXPECT_EQ(messages.texts, std::vector<QString>{"无法完成“修剪”：内存不足，图片保持原样。"});
  EXPECT_EQ(Pixels(main), before);
  EXPECT_TRUE(crop->isVisible());
  // Disarmed, the same click crops to the selection and leaves the select mode for miResizeLayers.
  QTest::mouseClick(crop->Button1, Qt::LeftButton);
  EXPECT_EQ(main.GetPXBitmap()->Width(), 20);
  EXPECT_EQ(main.GetPXBitmap()->Height(), 10);
  EXPECT_EQ(main.MouseInteract(), miResizeLayers);
  // The deletion is deferred, so posted deletes are run before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(crop.isNull());
}

TEST(SelectionPrompts, PrintAreaStaysOpenAndCancelDeselects) {
  Messages messages;
  MainView main;
  SetPicture(main, 40, 30);
  QPointer<TfrmPrintInfo> p = new TfrmPrintInfo(&main);
  EXPECT_EQ(p->windowTitle(), "打印提示");
  int printed = 0, deselected = 0;
  // Counts prints and checks that the main view is the one passed in.
  p->PrintSelection = [&](TPixoranView& v) {
    EXPECT_EQ(&v, &main);
    ++printed;
  };
  p->Deselect = [&] { ++deselected; };
  p->show();
  // Without a selection, the click only shows the request and prints nothing.
  QTest::mouseClick(p->Button1, Qt::LeftButton);
  EXPECT_EQ(messages.texts, std::vector<QString>{"请先选择要打印的区域"});
  main.selected = true;
  QTest::mouseClick(p->Button1, Qt::LeftButton);
  QTest::mouseClick(p->Button1, Qt::LeftButton);
  EXPECT_EQ(printed, 2);
  EXPECT_TRUE(p->isVisible());
  // The second button deselects once, changes the mouse mode, and deletes the prompt.
  QTest::mouseClick(p->Button2, Qt::LeftButton);
  EXPECT_EQ(deselected, 1);
  EXPECT_EQ(main.MouseInteract(), miResizeLayers);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(p.isNull());
}

TEST(SelectionPrompts, AClosingProgramIsNeverRefused) {
  MainView main;
  // No processor is attached: a close during quitting must not need one.
  QPointer<TfrmCrop> crop = new TfrmCrop(&main, nullptr);
  crop->show();
  // What quitting does to every window: a close the program asks for.
  QApplication::closeAllWindows();
  // Passes whether the prompt is already gone or only hidden.
  EXPECT_FALSE(crop && crop->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(crop.isNull());
}

// Writes screenshots of two dialogs when PIXORAN_SHOTS names a folder.
TEST(EffectDialogs, Screenshots) {
  const char* dir = std::getenv("PIXORAN_SHOTS");
  // Skipped when no folder is named.
  if (!dir) GTEST_SKIP() << "PIXORAN_SHOTS not set";
  MainView main;
  // A larger picture than in the other tests, so the grabs show the effect clearly.
  SetPicture(main, 240, 180);
  TfrmMosaic m(&main);
  m.TrackBar1->setValue(5);
  m.show();
  m.Button1Click();
  // Pending events are handled before each grab.
  QCoreApplication::processEvents();
  // Each grab is saved as a PNG in that folder, and the save must succeed.
  EXPECT_TRUE(m.grab().save(QString(dir) + "/mosaic.png"));
  TfrmShadow s(&main);
  s.show();
  s.Button1Click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(s.grab().save(QString(dir) + "/shadow.png"));
  TfrmResize r(&main);
  r.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(r.grab().save(QString(dir) + "/resize.png"));
  TfrmCrop c(&main, nullptr);
  c.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(c.grab().save(QString(dir) + "/crop.png"));
}
