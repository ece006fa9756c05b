// In-place editing of text and memo objects in the vector layer, and memo
// drawing through the memo layout.
#include <cmath>

#include "view/pxtextc.h"
#include "view/pxvect.h"

namespace pixoran {

void TPXMemo::TakeObjectSettings(const TPXVObject& o) {
  TFont f;
  // Without a stored font the memo keeps a default TFont; either way the text colour is taken from
  // the object's pen colour.
  if (o.Font) FontFromLogFont(*o.Font, f);
  f.Color = o.PenColor;
  Font = f;
  // Background and frame share the object's brush colour and style here; PositionTextEditor
  // overrides the frame with a solid brush for the live editor.
  BackgroundBrush = TBrush{o.BrushColor, o.BrushStyle};
  FrameBrush = TBrush{o.BrushColor, o.BrushStyle};
  Alignment = o.Alignment;
  SetPlainText(o.PlainText);
  AutoSize = o.AutoSize;
  LineSpacing = o.LineSpacing;
  // The border is always one pixel wide, drawn in copy mode with the object's border colour and
  // style.
  BorderPen = TPen{o.BorderColor, 1, pmCopy, o.BorderStyle};
  FixedLineHeight = o.FixedLineHeight;
}

// A fresh memo is built on every call, so nothing is kept between draws; the object's own text and
// formats are lent to it by pointer and handed back after drawing.
void DrawMemoObject(TPXVObject& o, TBitmap& target, int32_t x, int32_t y, double zoom, bool alphaPass) {
  TPXMemo memo;
  memo.TakeObjectSettings(o);
  memo.KeepCanvasColours = alphaPass;
  // The alpha pass frames in the pass's colour, like every other outline.
  if (alphaPass) memo.BorderPen.Color = o.PenColor;
  memo.Zoom = zoom;
  // Noted before attaching: a format list is only written back if the object had one or the layout
  // produced formats, so an object without a list keeps none when drawing yields nothing.
  const bool hadList = o.FormatList.has_value();
  memo.AttachToObject(&o.Text, &o.CharFormats, hadList ? &*o.FormatList : nullptr);
  // Both corners count: X1 = 10, X2 = 19 gives a width of 10. The 64-bit sum cannot overflow, and
  // the clamp to 0..1048576 turns reversed corners into 0 and keeps huge boxes inside an int.
  const int64_t w = int64_t{o.X2} - o.X1 + 1, h = int64_t{o.Y2} - o.Y1 + 1;
  memo.LayoutAndDraw(target, x, y, static_cast<int>(std::clamp<int64_t>(w, 0, 1 << 20)),
                     static_cast<int>(std::clamp<int64_t>(h, 0, 1 << 20)));
  TPXMemoFormatList formats;
  // The memo writes the text and character formats it was lent back into the object, with the
  // format list into a local that is only stored under the rule above.
  memo.TakeBack(o.Text, o.CharFormats, formats, false);
  if (hadList || !formats.empty()) o.FormatList = std::move(formats);
}

// Only text and memo objects can be edited; text gets a single-line edit, memo a rich text
// control, each laid over the object's box on screen.
void TPixoranVect::StartTextEdit(int32_t handle) {
  TPXVObject* o = GetObject(handle);
  if (!o || (o->Kind != pxokText && o->Kind != pxokMemo)) return;
  // Set before the editor is placed: PositionTextEditor, TextEditChanged and EndTextEdit all find
  // the object through it.
  edited_ = handle;
  if (o->Kind == pxokText) {
    // Created on first use and reused for every later edit; the shared pointer owns it, while the
    // raw pointer is what the rest of the view uses.
    if (!textEdit_) {
      textEditOwned_ = std::make_shared<TPXEdit>(this, this);
      textEdit_ = textEditOwned_.get();
    }
    TPXEdit& ed = *textEdit_;
    ed.SetParent(this);
    ed.SetBorderStyle(bsNone);
    ed.SetCtl3D(false);
    PositionTextEditor();
    ed.SetFocus();
    ed.OnKeyDown = [this](TObject*, int& key, TShiftState shift) { TextEditKeyDown(key, shift); };
    ed.OnChange = nullptr;  // setting the text is not an edit
    ed.SetText(o->Text);
    // Hooked only once the text is in, so TextEditChanged runs for typing alone.
    ed.OnChange = [this](TObject*) { TextEditChanged(); };
    ed.Show();
    ed.SetFocus();
  } else {
    if (!memoEdit_) {
      memoEditOwned_ = std::make_shared<TPXTextControl>(this, this);
      memoEdit_ = memoEditOwned_.get();
    }
    TPXTextControl& m = *memoEdit_;
    m.SetParent(this);
    PositionTextEditor();
    m.OnKeyDown = [this](TObject*, int& key, TShiftState shift) { MemoEditKeyDown(key, shift); };
    // The control edits the object's own text and formats through these pointers; EndTextEdit
    // takes them back.
    m.AttachToObject(&o->Text, &o->CharFormats, o->FormatList ? &*o->FormatList : nullptr);
    m.Show();
    m.SetFocus();
  }
}

// Maps the edited object's image corners to screen and sizes the open editor to match, carrying
// the font and colours over at the view's zoom.
void TPixoranVect::PositionTextEditor() {
  TPXVObject* o = edited_ >= 0 ? GetObject(edited_) : nullptr;
  if (!o) return;
  // Client coordinates; the editors are placed inside the view's frame.
  const int32_t frame = FrameWidth();
  const int32_t X1 = Mapping().BitmapToScreenX(o->X1) + frame, Y1 = Mapping().BitmapToScreenY(o->Y1) + frame;
  const int32_t X2 = Mapping().BitmapToScreenX(o->X2) + frame, Y2 = Mapping().BitmapToScreenY(o->Y2) + frame;
  const double z = Mapping().Factor();
  if (o->Kind == pxokText && textEdit_) {
    textEdit_->SetBounds(X1, Y1, X2 - X1, Y2 - Y1);
    TPXLogFont lf = o->Font.value_or(TPXLogFont{});
    // The edit shows the text at the view's zoom; without a height, the box's.
    lf.Height = lf.Height != 0 ? static_cast<int32_t>(std::trunc(std::clamp(lf.Height * z, -1e4, 1e4))) : Y2 - Y1;
    TFont f;
    FontFromLogFont(lf, f);
    f.Color = o->PenColor;
    textEdit_->SetFont(f);
    // A non-solid brush would show what lies under the object, so the edit takes the view's
    // background colour instead.
    textEdit_->SetEditColor(o->BrushStyle != bsSolid ? Background() : o->BrushColor);
  } else if (o->Kind == pxokMemo && memoEdit_) {
    // One pixel is added each way so the control covers both corner pixels of the box.
    memoEdit_->SetBounds(X1, Y1, X2 - X1 + 1, Y2 - Y1 + 1);
    TPXMemo& m = memoEdit_->Memo();
    m.TakeObjectSettings(*o);
    // Settings are copied afresh on each call, then the frame is forced to a solid brush of the
    // object's colour, whatever the object's brush style.
    m.FrameBrush = TBrush{o->BrushColor, bsSolid};
    m.Zoom = z;
    memoEdit_->Invalidate();
  }
}

// Commits and hides whichever editor is visible; with no edited object or no visible editor it
// does nothing. edited_ is left as it is, so callers reset it.
void TPixoranVect::EndTextEdit() {
  TPXVObject* o = edited_ >= 0 ? GetObject(edited_) : nullptr;
  if (!o) return;
  const double z = Mapping().Factor();
  bool ended = false;
  if (o->Kind == pxokText && textEdit_ && textEdit_->Visible()) {
    o->Text = textEdit_->Text();
    if (o->AutoSize && !destroying_)
      o->X2 = o->X1 + static_cast<int32_t>(std::trunc(textEdit_->TextWidth(o->Text) / z));
    // The change handler is dropped before hiding; StartTextEdit sets it again.
    textEdit_->OnChange = nullptr;
    textEdit_->Hide();
    ended = true;
  } else if (o->Kind == pxokMemo && memoEdit_ && memoEdit_->Visible()) {
    // Height follows the control's client height: 90 pixels at zoom 1.5 gives Y2 = Y1 + 60.
    if (o->AutoSize && !destroying_) o->Y2 = o->Y1 + static_cast<int32_t>(std::trunc(memoEdit_->ClientHeight() / z));
    TPXMemoFormatList formats;
    memoEdit_->TakeBack(o->Text, o->CharFormats, formats);
    // The list is stored even when empty, so an edited memo always ends with one.
    o->FormatList = std::move(formats);
    memoEdit_->Hide();
    ended = true;
  }
  // While the view is being destroyed it neither takes focus nor reports a change.
  if (ended && !destroying_) {
    SetFocus();
    DoVectorialChanged();
  }
}

// Runs on each typed change of the single-line edit, and only for auto-sized objects: the edit is
// widened to the text and the object follows.
void TPixoranVect::TextEditChanged() {
  TPXVObject* o = edited_ >= 0 ? GetObject(edited_) : nullptr;
  if (!o || !o->AutoSize || !textEdit_) return;
  const double z = Mapping().Factor();
  const std::string text = textEdit_->Text();
  const int w = textEdit_->TextWidth(text);
  textEdit_->SetBounds(textEdit_->Left(), textEdit_->Top(), w, textEdit_->Height());
  // One 'M' width of slack is added to the object: text 100 wide, M 10 wide, zoom 2 gives X2 = X1
  // + 55.
  o->X2 = o->X1 + static_cast<int32_t>(std::trunc((w + textEdit_->TextWidth("M")) / z));
  Update();
}

void TPixoranVect::TextEditKeyDown(int& key, TShiftState shift) {
  // The outside handler sees the key first and may change it or set it to 0 before it is tested.
  if (OnTextKeyDown) OnTextKeyDown(this, key, shift);
  if (key == vkReturn) {
    // Zeroing the key keeps it from reaching the edit.
    key = 0;
    CancelInteraction();
    DoVectorialChanged();
  } else if (key == vkEscape) {
    key = 0;
    // The object keeps the text it had when editing began: the editor takes
    // it back whole, however many changes were typed.
    if (TPXVObject* o = edited_ >= 0 ? GetObject(edited_) : nullptr; o && textEdit_) {
      // The change handler is set aside while the text is restored, so the restore does not run
      // TextEditChanged and resize the object, then it is put back.
      auto changed = std::move(textEdit_->OnChange);
      textEdit_->OnChange = nullptr;
      textEdit_->SetText(o->Text);
      textEdit_->OnChange = std::move(changed);
    }
    CancelInteraction();
  }
}

// Return is left to the memo for its own line breaks; only Escape is taken, and the memo's text is
// not restored.
void TPixoranVect::MemoEditKeyDown(int& key, TShiftState shift) {
  if (OnTextKeyDown) OnTextKeyDown(this, key, shift);
  if (key == vkEscape) {
    key = 0;
    CancelInteraction();
  }
}

}  // namespace pixoran
