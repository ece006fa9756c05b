/*
 * A floating tool window that sets the font, size, colour and style for text objects placed on the
 * main vector view. ShowAddTextWindow creates and shows it, and switches the main view to placing
 * memo objects with a borderless, non-plain template. ApplyTextFont reads every control into font_
 * and pushes the resulting logical font to that template object. EndInsertion runs at most once:
 * it hides the window, reports to OnEnd whether the input was finished, and returns the main view
 * to resizing layers and selecting objects. Handlers are wrapped in RunGuarded, so an error they
 * raise never escapes a Qt slot.
 */
#include "app/utext.h"

#include <algorithm>

#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/UEffectForm.h"
#include "view/pxvect.h"

namespace tolvaren {

using namespace pixoran;

namespace {

// TColor holds red in its low byte, then green, then blue: 0x00FF8040 gives red 0x40, green 0x80
// and blue 0xFF.
QColor ToQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The face name as the logical font's 32-byte field keeps it.
QString FaceField(const QString& face) {
  TPXLogFont lf;
  // The list then holds exactly the text that ApplyTextFont later writes into the same field.
  SetLogFontFaceName(lf, face.toStdString());
  return QString::fromStdString(LogFontFaceName(lf));
}

QToolButton* StyleButton(QWidget* parent, const QString& text, const QString& hint) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(hint);
  // A checkable button keeps its state, and ApplyTextFont reads it when it builds the font.
  b->setCheckable(true);
  b->setAutoRaise(true);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- swatch

TShapeSwatch::TShapeSwatch(QWidget* parent) : QFrame(parent) { setFixedSize(24, 22); }

void TShapeSwatch::SetBrushColor(TColor c) {
  color_ = c;
  update();
}

void TShapeSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::black);
  p.setBrush(ToQColor(color_));
  // The half-pixel inset puts the 1-pixel antialiased outline on pixel centres, so it stays sharp
  // and inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void TShapeSwatch::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  // OnMouseUp may be unset; the base handler runs either way.
  if (OnMouseUp) OnMouseUp();
}

// ---------------------------------------------------------------- form

TfrmAddText::TfrmAddText(TPixoranVect* mainView, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), mainView_(mainView) {
  // Modeless, so the main view still takes the clicks that place the texts.
  setModal(false);
  setWindowTitle(QStringLiteral("添加文字"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  Label1 = new QLabel(QStringLiteral("请选择文字字体、大小河颜色，然后点击图片输入文字。然后点击完成按钮。"), this);
  Label1->setWordWrap(true);
  layout->addWidget(Label1);

  StandardToolBar = new QToolBar(this);
  StandardToolBar->setMovable(false);
  FontName = new QComboBox(StandardToolBar);
  FontName->setMaxVisibleItems(10);
  FontName->setToolTip(QStringLiteral("Font Name"));  // the short part of "Font Name|Select font name"
  FontName->setStatusTip(QStringLiteral("Select font name"));
  FontName->setMinimumContentsLength(12);
  StandardToolBar->addWidget(FontName);
  FontSize = new QLineEdit(QStringLiteral("13"), StandardToolBar);
  FontSize->setToolTip(QStringLiteral("Font Size"));
  FontSize->setStatusTip(QStringLiteral("Select font size"));
  FontSize->setFixedWidth(36);
  StandardToolBar->addWidget(FontSize);
  UpDown1Up = new QToolButton(StandardToolBar);
  UpDown1Up->setArrowType(Qt::UpArrow);
  UpDown1Down = new QToolButton(StandardToolBar);
  UpDown1Down->setArrowType(Qt::DownArrow);
  StandardToolBar->addWidget(UpDown1Up);
  StandardToolBar->addWidget(UpDown1Down);
  Shape1 = new TShapeSwatch(StandardToolBar);
  StandardToolBar->addWidget(Shape1);
  BoldButton = StyleButton(StandardToolBar, QStringLiteral("B"), QStringLiteral("Bold"));
  ItalicButton = StyleButton(StandardToolBar, QStringLiteral("I"), QStringLiteral("Italic"));
  UnderlineButton = StyleButton(StandardToolBar, QStringLiteral("U"), QStringLiteral("Underline"));
  StandardToolBar->addWidget(BoldButton);
  StandardToolBar->addWidget(ItalicButton);
  StandardToolBar->addWidget(UnderlineButton);
  layout->addWidget(StandardToolBar);

  auto* row = new QHBoxLayout;
  Button1 = new QPushButton(QStringLiteral("输入完成"), this);
  Button2 = new QPushButton(QStringLiteral("取消输入"), this);
  row->addWidget(Button1);
  row->addWidget(Button2);
  layout->addLayout(row);

  ColorDialog1 = [this](TColor& c) {
    const QColor chosen = QColorDialog::getColor(ToQColor(c), this);
    // A cancelled dialog answers false and leaves c as it was.
    if (!chosen.isValid()) return false;
    c = RGBColor(chosen.red(), chosen.green(), chosen.blue());
    return true;
  };

  // FormCreate: the list first, so filling it pushes nothing.
  FillFontList();
  // font_ is reset only after the list is filled.
  font_ = TFont{};

  // Every handler runs guarded: nothing it raises leaves a Qt slot.
  auto guarded = [this](void (TfrmAddText::*handler)()) {
    // The member pointer is bound into the slot, so each control gets its own guarded call.
    return [this, handler] { RunGuarded(this, [this, handler] { (this->*handler)(); }); };
  };
  connect(FontName, &QComboBox::currentTextChanged, this, guarded(&TfrmAddText::FontNameChange));
  connect(FontSize, &QLineEdit::textChanged, this, guarded(&TfrmAddText::FontSizeChange));
  // All three style buttons share one handler.
  for (QToolButton* b : {BoldButton, ItalicButton, UnderlineButton})
    connect(b, &QToolButton::clicked, this, guarded(&TfrmAddText::BoldButtonMouseUp));
  // The arrows are not guarded themselves; the text they set emits textChanged, and that handler
  // is guarded.
  connect(UpDown1Up, &QToolButton::clicked, this, [this] { UpDownClick(1); });
  connect(UpDown1Down, &QToolButton::clicked, this, [this] { UpDownClick(-1); });
  Shape1->OnMouseUp = guarded(&TfrmAddText::Shape1MouseUp);
  connect(Button1, &QPushButton::clicked, this, guarded(&TfrmAddText::Button1Click));
  connect(Button2, &QPushButton::clicked, this, guarded(&TfrmAddText::Button2Click));
}

TfrmAddText::~TfrmAddText() = default;

void TfrmAddText::FillFontList() {
  QStringList faces;
  for (const QString& f : QFontDatabase::families()) faces << FaceField(f);
  std::sort(faces.begin(), faces.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  // Blocking signals keeps clear() and addItems() from raising currentTextChanged, and the earlier
  // blocked state is put back afterwards.
  const bool blocked = FontName->blockSignals(true);
  FontName->clear();
  FontName->addItems(faces);
  // The last name in sorted order is chosen; on an empty list count() - 1 is -1, which leaves
  // nothing selected.
  FontName->setCurrentIndex(FontName->count() - 1);
  FontName->blockSignals(blocked);
}

void TfrmAddText::UpDownClick(int step) {
  // Clamped to 0..100: at 100 another step up stays at 100.
  upDown_ = std::clamp(upDown_ + step, 0, 100);
  FontSize->setText(QString::number(upDown_));
}

bool TfrmAddText::ApplyTextFont() {
  // A size being typed (the edit emptied first) is no size yet: nothing is
  // pushed and nothing said. Any other text that is not a number raises the
  // conversion error, which the guard of every control shows; the template
  // keeps its font.
  if (FontSize->text().trimmed().isEmpty()) return false;
  const int size = StrToInt(FontSize->text());
  // A size outside 0..100 still reaches the font but does not move the arrows' position.
  if (size >= 0 && size <= 100) upDown_ = size;
  font_.Size = size;
  font_.Height = 0;
  font_.CellHeight = 0;
  font_.Color = Shape1->BrushColor();
  font_.Name = FontName->currentText().toStdString();
  font_.Bold = BoldButton->isChecked();
  font_.Italic = ItalicButton->isChecked();
  font_.Underline = UnderlineButton->isChecked();
  TPXLogFont lf = LogFontFromFont(font_);  // points to height by the layer's one rule
  lf.CharSet = 134;                        // GB2312
  SetLogFontFaceName(lf, font_.Name);
  // Without a main view the settings are kept only in font_.
  if (mainView_) mainView_->SetObjFont(kPXVTemplate, lf, font_.Color);
  return true;
}

void TfrmAddText::Shape1MouseUp() {
  TColor c = Shape1->BrushColor();
  if (ColorDialog1 && ColorDialog1(c)) Shape1->SetBrushColor(c);
  // This also runs when the colour dialog is cancelled, pushing the current settings again.
  ApplyTextFont();
}

void TfrmAddText::reject() {
  // Escape and the close box end insertion as "取消输入" does; the window
  // otherwise would only hide, leaving clicks to place texts unseen.
  if (!ended_) EndInsertion(false);
  // EndInsertion has already hidden the window; the base reject still sets the dialog's result.
  QDialog::reject();
}

void TfrmAddText::EndInsertion(bool done) {
  if (ended_) return;
  // Set before anything else, so a second call, such as from reject after the buttons, does
  // nothing.
  ended_ = true;
  hide();
  // OnEnd hears the result before the main view's modes are reset.
  if (OnEnd) OnEnd(done);
  if (!mainView_) return;
  mainView_->SetMouseInteract(miResizeLayers);
  mainView_->SetMouseInteractVect(kPXVTSelect);
}

TfrmAddText* ShowAddTextWindow(TPixoranVect& mainView, QWidget* owner) {
  // A new form each call, with the owner as its Qt parent.
  auto* form = new TfrmAddText(&mainView, owner);
  // The owner frees it: closing only hides it.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, a width of 1024 is assumed; the window sits 450 pixels from that
  // right edge and 100 pixels down.
  const int screenWidth = screen ? screen->geometry().width() : 1024;
  form->move(screenWidth - 450, 100);
  form->show();
  mainView.SetMouseInteractVect(kPXVTMemo);
  // New texts take the template's settings: not plain text and no border.
  mainView.SetObjMemoPlainText(kPXVTemplate, false);
  mainView.SetObjMemoBorderStyle(kPXVTemplate, psClear);
  return form;
}

}  // namespace tolvaren
