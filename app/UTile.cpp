/*
 * A tile effect dialog with one slider from 0 to 10 for the tile count; its preview reads the main
 * picture as 24 bits into one bitmap, tiles it into a second and shows that one.
 */
#include "app/UTile.h"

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

TfrmTile::TfrmTile(TPixoranView* mainView, QWidget* parent)
    : TEffectForm(mainView, QStringLiteral("瓦片效果"), 346, 370, true, psGray | psAutoShrink, parent) {
  TrackBar1 = AddTrackBar(QStringLiteral("瓦片数量："), 0, 10, 0);
  AddButtons(true);
}

void TfrmTile::Button1Click() {
  TBitmap a;
  CopyPictureTo24(*MainView(), a);
  TBitmap b;
  BitmapTile(a, b, TrackBar1->value(), PreviewProgress());
  ShowBitmapIn(*PixoranView1(), b);
}

}  // namespace tolvaren
