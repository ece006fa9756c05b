/*
 * A small floating prompt that waits while the user makes a selection in the main viewer, then
 * ends the selection task through one of two buttons. TSelectionPrompt builds the tool window and
 * handles cancelling and closing, and TfrmCrop adds the confirm step that crops the main picture's
 * selection through the processing component. Either button reports its outcome through OnEnd,
 * when that is set, and then closes the prompt, which Qt deletes once the close is accepted.
 */
#include "app/UCropInfo.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/UEffectForm.h"
#include "proc/pixoranproc.h"
#include "proc/pxselection.h"
#include "view/pixoranview.h"

namespace tolvaren {

using namespace pixoran;

TSelectionPrompt::TSelectionPrompt(TPixoranView* mainView, const QString& caption, const QString& line1,
                                   QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), mainView_(mainView) {
  // Qt deletes the prompt once a close is accepted, so no one may use the pointer after Finish.
  setAttribute(Qt::WA_DeleteOnClose);
  // Non-modal, so the main viewer still takes the mouse while the prompt stays on top.
  setModal(false);
  setWindowTitle(caption);
  setFixedSize(185, 84);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(0xF0, 0xFA, 0xFF));
  setPalette(colours);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* info = new QLabel(line1 + QStringLiteral("\n完成以后按[确定]。"), this);
  // The info background is the platform's tooltip colour.
  info->setAutoFillBackground(true);
  info->setBackgroundRole(QPalette::ToolTipBase);
  info->setForegroundRole(QPalette::ToolTipText);
  layout->addWidget(info);
  auto* row = new QHBoxLayout;
  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  row->addWidget(Button1);
  row->addWidget(Button2);
  layout->addLayout(row);
  // Each click runs inside RunGuarded, so an exception from a click handler becomes the program's
  // message instead of leaving the Qt slot.
  connect(Button1, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { Button2Click(); }); });
}

bool TSelectionPrompt::MainHasSelection() const {
  // False when the main view is null or is not a selection source, since dynamic_cast yields null
  // in both cases.
  auto* sel = dynamic_cast<TPXSelectionSource*>(mainView_);
  return sel && sel->HasSelection();
}

void TSelectionPrompt::Button2Click() {
  if (Deselect) Deselect();
  if (mainView_) {
    // Cancelling returns the main view to miResizeLayers and repaints it before OnEnd(false) is
    // reported.
    mainView_->SetMouseInteract(miResizeLayers);
    mainView_->Invalidate();
  }
  if (OnEnd) OnEnd(false);
  Finish();
}

void TSelectionPrompt::Finish() {
  hide();
  // This close is not spontaneous, so closeEvent accepts it and the prompt is deleted.
  close();
}

void TSelectionPrompt::closeEvent(QCloseEvent* event) {
  // Only the user's close box is refused: a close the program asks for
  // (the buttons, quitting) is never vetoed.
  if (event->spontaneous() && !QCoreApplication::closingDown()) event->ignore();
  else event->accept();
}

TfrmCrop::TfrmCrop(TPixoranView* mainView, TPixoranProc* proc, QWidget* parent)
    : TSelectionPrompt(mainView, QStringLiteral("剪切提示"), QStringLiteral("请选择区域进行剪切，"), parent),
      proc_(proc) {}

void TfrmCrop::Button1Click() {
  // Without a selection the prompt only warns and stays open: nothing is cropped and OnEnd is not
  // called.
  if (!MainHasSelection()) {
    ShowMessage(this, QStringLiteral("您好，如果您要修剪图像\n请选选择一个修剪区域"));
    return;
  }
  if (proc_) {
    proc_->CropSel();
    // No memory or disk for the result: the picture and the selection stay,
    // and the prompt stays for another try or "取消".
    if (proc_->Aborting()) {
      ShowMessage(this, OperationFailedMessage(QStringLiteral("修剪"), proc_->LastResult()));
      return;
    }
  }
  // Also reached when proc_ is null; then nothing is cropped, yet the task still ends as
  // confirmed.
  if (mainView_) mainView_->SetMouseInteract(miResizeLayers);
  if (OnEnd) OnEnd(true);
  Finish();
}

}  // namespace tolvaren
