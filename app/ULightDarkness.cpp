/*
 * A light and dark dialog: each slider move, from -200 to 200, re-runs the preview, which copies
 * the main picture at 24 bits, darkens or lightens it and shows it in the dialog's viewer.
 */
#include "app/ULightDarkness.h"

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

TfrmLightDarkness::TfrmLightDarkness(TPixoranView* mainView, QWidget* parent)
    : TEffectForm(mainView, QStringLiteral("明暗调节"), 340, 335, false, psGray | psAutoShrink, parent) {
  TrackBar1 = AddTrackBar(QStringLiteral("明暗强度："), -200, 200, 0);
  AddButtons(false);
  connect(TrackBar1, &QSlider::valueChanged, this, [this] { Preview(); });
}

void TfrmLightDarkness::TrackBar1Change() {
  TBitmap a;
  CopyPictureTo24(*MainView(), a);
  const int p = TrackBar1->value();
  // Position 0 goes to BitmapDarken with amount 0; -200 gives 400.
  if (p < 1) BitmapDarken(a, -2 * p, PreviewProgress());
  else BitmapLighten(a, 2 * p, PreviewProgress());
  ShowBitmapIn(*PixoranView1(), a);
}

}  // namespace tolvaren
