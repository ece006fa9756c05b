/*
 * A twist effect dialog with one slider from 0 to 100 for the strength; its preview keeps a wait
 * cursor up, twists a 24-bit copy of the main picture into a second bitmap and shows it.
 */
#include "app/UTwist.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "app/ProEffectImage.h"
#include "proc/pixoranproc.h"
#include "view/pixoranview.h"

namespace tolvaren {

using namespace pixoran;

TfrmTwist::TfrmTwist(TPixoranView* mainView, QWidget* parent)
    : TEffectForm(mainView, QStringLiteral("旋纽效果"), 337, 340, false, psGray | psAutoShrink, parent) {
  TrackBar1 = AddTrackBar(QStringLiteral("旋纽强度："), 0, 100, 0);
  AddButtons(true);
}

void TfrmTwist::Button1Click() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The default cursor comes back however the preview ends.
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restore;
  TBitmap a;
  CopyPictureTo24(*MainView(), a);
  TBitmap b;
  // The target starts as the source's own pixels and size, so the twist has a full-size picture to
  // write into.
  b.Assign(a);
  RequireBitmapSize(b, a.Width(), a.Height());
  // The slider is turned around: 0 gives 201, 50 gives 101 and 100 gives 1.
  BitmapTwist(a, b, 201 - 2 * TrackBar1->value(), PreviewProgress());
  ShowBitmapIn(*PixoranView1(), b);
}

}  // namespace tolvaren
