/*
 * Shared helpers of the effect and edit dialogs, plus the TEffectForm base dialog. Messages go
 * through a replaceable hook and fall back to a Qt message box; ExceptionMessage turns a caught
 * exception into the program's Chinese text, and RunGuarded applies it to any operation run from a
 * slot. TEffectForm builds an optional preview viewer with its own processing component and lays
 * the controls out between the viewer and the buttons. Its Preview sets the shown picture aside,
 * calls the subclass's RunPreview, and restores the picture with a message when that fails.
 */
#include "app/UEffectForm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <new>

#include "app/ProEffectImage.h"
#include "core/kopxutils_bitmap.h"
#include "platform/streams.h"
#include "proc/pixoranproc.h"
#include "view/pixoranview.h"

namespace tolvaren {

using namespace pixoran;

int StrToInt(const QString& text) {
  bool ok = false;
  // trimmed() lets blanks around the number pass; an empty entry, a non-numeric entry or one
  // beyond int range leaves ok false.
  const int v = text.trimmed().toInt(&ok);
  if (!ok) throw EConvertError(QStringLiteral("“%1”不是有效的整数。").arg(text).toStdString());
  return v;
}

TMessageHook& MessageHook() {
  // A function-local static, so the hook exists at first use from any file and stays empty until a
  // test sets it.
  static TMessageHook hook;
  return hook;
}

void ShowMessage(QWidget* parent, const QString& text) {
  // When a hook is installed, the message goes only to it and no box is shown.
  if (MessageHook()) {
    MessageHook()(parent, text);
    return;
  }
  QMessageBox::information(parent, QStringLiteral("提示"), text);
}

void ShowPlainMessage(QWidget* parent, const QString& text) {
  if (MessageHook()) {
    MessageHook()(parent, text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok, parent);
  box.exec();
}

TPreviewProgressHook& PreviewProgressHook() {
  static TPreviewProgressHook hook;
  return hook;
}

namespace {
// The program's own messages are written in Chinese; a component's fixed
// English text is told by what it means.
bool WrittenInChinese(const QString& text) {
  // One character in the range 0x4E00 to 0x9FFF is enough: "内存不足" returns true at its first
  // character, while an all-ASCII text returns false.
  for (const QChar c : text)
    if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
  return false;
}
}  // namespace

QString FailureCauseText(TPXIOResult cause) {
  // iorFailed and every other cause fall into the default, which names both memory and disk.
  switch (cause) {
    case iorNoMemory: return QStringLiteral("内存不足");
    case iorWriteFailed: return QStringLiteral("磁盘空间不足");
    default: return QStringLiteral("内存或磁盘空间不足");
  }
}

TPXIOResult FailureCause(const std::exception_ptr& error) {
  // The text IOResultOfException fills is dropped; only the cause is returned.
  std::string text;
  return IOResultOfException(error, text);
}

QString ExceptionMessage(const std::exception_ptr& error) {
  // A null pointer cannot be rethrown, so it gets the bare failure text at once.
  if (!error) return QStringLiteral("操作失败。");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    // Chinese text is the program's own message and is shown as it is, whatever the exception's
    // kind.
    if (WrittenInChinese(text)) return text;
    if (dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const EPXBitmapError*>(&e)) {
      const TPXIOResult cause = FailureCause(error);
      // A bitmap that refused a pixel format had room enough.
      if (cause == iorFailed) return QStringLiteral("操作未完成：图片的像素格式不支持这一操作。");
      return QStringLiteral("操作未完成：%1。").arg(FailureCauseText(cause));
    }
    // The kinds are tried in turn, and the first that matches decides the message.
    if (dynamic_cast<const EFCreateError*>(&e) || dynamic_cast<const EWriteError*>(&e))
      return QStringLiteral("操作未完成：无法写入文件（磁盘已满或没有权限）。");
    if (dynamic_cast<const EFOpenError*>(&e)) return QStringLiteral("操作未完成：无法打开文件。");
    if (dynamic_cast<const EStreamError*>(&e)) return QStringLiteral("操作未完成：无法读取文件。");
    if (dynamic_cast<const EConvertError*>(&e)) return QStringLiteral("操作未完成：输入的不是有效的数值。");
  } catch (...) {
    // Of no kind the program knows: the bare failure below.
  }
  return QStringLiteral("操作失败。");
}

namespace {
// What the preview button says, and how a failed preview is named.
constexpr const char* kPreviewCaption = "预览";
}  // namespace

bool RunGuarded(QWidget* parent, const std::function<void()>& operation) {
  try {
    // True only when the operation returns normally; a throw of any type is caught and shown.
    operation();
    return true;
  } catch (...) {
    ShowMessage(parent, ExceptionMessage(std::current_exception()));
  }
  return false;
}

QString OperationFailedMessage(const QString& caption, TPXIOResult cause) {
  // For the caption "预览" and iorNoMemory, this reads 无法完成“预览”：内存不足，图片保持原样。
  return QStringLiteral("无法完成“%1”：%2，图片保持原样。").arg(caption, FailureCauseText(cause));
}

void CopyPictureTo24(TPixoranView& view, TBitmap& out) {
  TPXBitmap copy;
  TBitmap* source = view.GetTBitmap();
  // A viewer without a platform bitmap gives null here. Its picture is then copied into the local
  // TPXBitmap, whose platform bitmap serves as the source until the function returns.
  if (!source) {
    copy.Assign(view.GetPXBitmap());
    source = copy.VclBitmap();
  }
  // The size is taken first, so each RequireBitmapSize can tell an empty result of Assign or of
  // the format change from a good one.
  const int32_t w = source->Width(), h = source->Height();
  out.Assign(*source);
  RequireBitmapSize(out, w, h);
  out.SetPixelFormat(pf24bit);
  RequireBitmapSize(out, w, h);
}

void ShowBitmapIn(TPixoranView& view, const TBitmap& bitmap) {
  TPXBitmap& picture = *view.GetPXBitmap();
  picture.Assign(const_cast<TBitmap*>(&bitmap));
  // The viewer is refreshed before the size check, so it repaints even when the copy came out
  // empty and std::bad_alloc follows.
  view.Update();
  view.ImageChange();
  view.Invalidate();
  // A picture held in a platform bitmap takes a copy there, which may
  // come out empty.
  if (picture.Width() != bitmap.Width() || picture.Height() != bitmap.Height()) throw std::bad_alloc();
}

TEffectForm::TEffectForm(TPixoranView* mainView, const QString& caption, int clientWidth, int clientHeight,
                         bool sizeable, unsigned previewSettings, QWidget* parent)
    : QDialog(parent), mainView_(mainView) {
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  // Only forms with preview settings get a viewer, whose component keeps no undo. Otherwise a
  // plain component is made, so proc_ is set in both branches.
  if (previewSettings != 0) {
    preview_ = std::make_unique<TPixoranView>();
    if (previewSettings & psGray) preview_->SetBackground(clGray);
    if (previewSettings & psLinearZoom) preview_->SetZoomFilter(rfLinear);
    if (previewSettings & psSelect) preview_->SetMouseInteract(miSelect);
    if (previewSettings & psAlpha) preview_->SetEnableAlphaChannel(true);
    if (previewSettings & psAutoShrink) preview_->SetAutoShrink(true);
    // The viewer's widget joins the layout with stretch 1, so it takes the room the controls
    // leave.
    QWidget* w = preview_->Widget();
    w->setParent(this);
    w->setMinimumSize(120, 100);
    layout->addWidget(w, 1);
    proc_ = NewPreviewProc();
  } else {
    proc_ = std::make_unique<TPixoranProc>();
  }
  controls_ = new QVBoxLayout;
  layout->addLayout(controls_);
  if (sizeable) {
    // A sizeable form only starts at this size; any other form is fixed to it.
    resize(clientWidth, clientHeight);
  } else {
    setFixedSize(clientWidth, clientHeight);
  }
}

std::unique_ptr<TPixoranProc> TEffectForm::NewPreviewProc() {
  auto proc = std::make_unique<TPixoranProc>();
  proc->SetAutoUndo(false);
  proc->SetAttachedPixoran(preview_.get());
  // Each percent goes through PreviewProgress, which drops it when no hook is set.
  proc->OnProgress = [this](pixoran::TObject*, int percent) { PreviewProgress()(percent); };
  return proc;
}

void TEffectForm::Preview() {
  // Without a viewer there is no picture to set aside, so the preview only runs guarded.
  if (!preview_) {
    RunGuarded(this, [this] { RunPreview(); });
    return;
  }
  TPXBitmap& picture = *preview_->GetPXBitmap();
  std::unique_ptr<TPXBitmap> shown;
  QString failure;
  try {
    // The component keeps its Aborting until its next operation starts, and
    // a preview may run none (a flip back to the plain copy): one whose last
    // operation failed is replaced, so no earlier failure is read as this one's.
    if (proc_->Aborting()) proc_ = NewPreviewProc();
    // What the preview shows is set aside whole, without a copy, to come
    // back should the preview fail; the new picture's rows are had where
    // the shown one's were.
    shown = std::make_unique<TPXBitmap>();
    // After the exchange, shown holds the picture that was on screen.
    shown->ExchangeImage(picture);
    picture.SetLocation(shown->Location());
    RunPreview();
    if (proc_->Aborting()) failure = OperationFailedMessage(QString::fromUtf8(kPreviewCaption), proc_->LastResult());
  } catch (const std::bad_alloc&) {
    failure = OperationFailedMessage(QString::fromUtf8(kPreviewCaption), iorNoMemory);
  } catch (const EPXBitmapError&) {
    failure = OperationFailedMessage(QString::fromUtf8(kPreviewCaption), FailureCause(std::current_exception()));
  } catch (...) {
    failure = ExceptionMessage(std::current_exception());
  }
  // An empty failure means success: the new picture stays, and the old one goes with shown.
  if (failure.isEmpty()) return;
  // shown is null only when the failure came before it was made, so there is nothing to restore.
  if (shown) {
    picture.ExchangeImage(*shown);
    preview_->Update();
    preview_->ImageChange();
    preview_->Invalidate();
  }
  ShowMessage(this, failure);
}

std::function<void(int)> TEffectForm::PreviewProgress() {
  return [this](int percent) {
    // LockUpdate around the hook keeps the viewer from reading its bitmap while the listener runs
    // events; UnlockUpdateNoPaint then releases it without a repaint.
    if (!PreviewProgressHook() || !preview_) return;
    preview_->LockUpdate();
    PreviewProgressHook()(percent);
    preview_->UnlockUpdateNoPaint();
  };
}

TEffectForm::~TEffectForm() {
  // The component lets go of the viewer before the viewer goes.
  proc_.reset();
  preview_.reset();
}

void TEffectForm::CopyPicture(bool fillBackgroundFirst) {
  if (!preview_ || !mainView_) return;
  if (fillBackgroundFirst) preview_->FillWithBackground();
  preview_->GetPXBitmap()->Assign(mainView_->GetPXBitmap());
  preview_->Update();
  preview_->ImageChange();
  preview_->Invalidate();
}

QSlider* TEffectForm::AddTrackBar(const QString& label, int minimum, int maximum, int position, QLabel** valueLabel) {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(label, this));
  auto* bar = new QSlider(Qt::Horizontal, this);
  // Qt's own default range is 0 to 99: every bar states its range.
  bar->setRange(minimum, maximum);
  // The value is set after the range, since QSlider clamps a value to whatever range is in force.
  bar->setValue(position);
  bar->setTickPosition(QSlider::TicksBelow);
  row->addWidget(bar, 1);
  if (valueLabel) {
    *valueLabel = new QLabel(QString::number(position), this);
    (*valueLabel)->setMinimumWidth(30);
    row->addWidget(*valueLabel);
  }
  controls_->addLayout(row);
  return bar;
}

QLineEdit* TEffectForm::AddEdit(const QString& label, const QString& text) {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(label, this));
  auto* edit = new QLineEdit(text, this);
  row->addWidget(edit, 1);
  controls_->addLayout(row);
  return edit;
}

QLabel* TEffectForm::AddLabel(const QString& text) {
  auto* l = new QLabel(text, this);
  controls_->addWidget(l);
  return l;
}

void TEffectForm::AddButtons(bool withPreview) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  ok_ = new QPushButton(QStringLiteral("确定"), this);
  // 确定 is the default button, so Enter accepts. The other buttons turn autoDefault off, so focus
  // on them does not take Enter.
  ok_->setDefault(true);
  row->addWidget(ok_);
  // done(mrOk) makes exec() return 1, distinct from mrCancel's 2 and from the 0 that Escape's
  // reject gives.
  connect(ok_, &QPushButton::clicked, this, [this] { done(mrOk); });
  if (withPreview) {
    previewButton_ = new QPushButton(QString::fromUtf8(kPreviewCaption), this);
    previewButton_->setAutoDefault(false);
    row->addWidget(previewButton_);
    connect(previewButton_, &QPushButton::clicked, this, [this] { Preview(); });
  }
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setAutoDefault(false);
  row->addWidget(cancel_);
  connect(cancel_, &QPushButton::clicked, this, [this] { done(mrCancel); });
  controls_->addLayout(row);
}

}  // namespace tolvaren
