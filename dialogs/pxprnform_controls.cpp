/*
 * Builds the print options' controls and runs printing with them. Create must run first: every
 * other method uses the widgets it makes, which are seven numeric edits with step buttons, a 3x3
 * group of position buttons and a size combo. Read turns the controls into TPrintLayoutArgs scaled
 * to a unit. RunPrintPreview either prints or draws a preview. To print, it asks for a PDF name
 * when one is needed, opens a document, draws the page in row bands and closes the document. For a
 * preview, it draws into the view's bitmap. ExecutePrinterSetup shows the print dialog for the
 * same shared Printer().
 */
#include "dialogs/pxprnform_controls.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QDir>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>

#include "core/kopxutils_helpers.h"
#include "core/kopxutils_settings.h"
#include "core/kopxutils_words.h"
#include "io/pixoranio.h"
#include "platform/printer.h"
#include "view/pixoranview.h"

namespace pixoran {

void TPrnControls::Create(QWidget* parent, const std::function<void()>& change) {
  // Slot 0 is unused so the table lines up with Edit[1..7]. As Read uses them, edits 1-4 are
  // margins, 5-6 the specified width and height, and 7 gamma.
  static const char* const kDefaults[8] = {"", "1", "1", "1", "1", "6", "4", "1"};
  for (int i = 1; i <= 7; ++i) {
    Edit[i] = new QLineEdit(QString::fromLatin1(kDefaults[i]), parent);
    Edit[i]->setObjectName(QStringLiteral("Edit%1").arg(i));
    Edit[i]->setMaximumWidth(70);
    Up[i] = new QToolButton(parent);
    Up[i]->setObjectName(QStringLiteral("UpDown%1Up").arg(i));
    Up[i]->setArrowType(Qt::UpArrow);
    Down[i] = new QToolButton(parent);
    Down[i]->setObjectName(QStringLiteral("UpDown%1Down").arg(i));
    Down[i]->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {Up[i], Down[i]}) b->setFixedSize(16, 11);
    const double step = i == 7 ? 0.1 : 0.01;  // gamma steps by tenths
    QLineEdit* e = Edit[i];
    QObject::connect(Up[i], &QToolButton::clicked, parent, [e, step] { StepEdit(e, step); });
    QObject::connect(Down[i], &QToolButton::clicked, parent, [e, step] { StepEdit(e, -step); });
    // Typed and stepped changes alike reach change.
    QObject::connect(e, &QLineEdit::textChanged, parent, [change] { change(); });
  }
  Positions = new QButtonGroup(parent);
  Positions->setExclusive(true);
  // Slot 0 is unused so button ids 1..9 run row by row from the top-left, matching the grid Read
  // decodes.
  static const char* const kArrows[10] = {"", "↖", "↑", "↗", "←", "•", "→", "↙", "↓", "↘"};
  for (int i = 1; i <= 9; ++i) {
    SpeedButton[i] = new QToolButton(parent);
    SpeedButton[i]->setObjectName(QStringLiteral("SpeedButton%1").arg(i));
    SpeedButton[i]->setText(QString::fromUtf8(kArrows[i]));
    SpeedButton[i]->setCheckable(true);
    SpeedButton[i]->setFixedSize(24, 24);
    Positions->addButton(SpeedButton[i], i);
  }
  SpeedButton[5]->setChecked(true);
  QObject::connect(Positions, &QButtonGroup::idClicked, parent, [change](int) { change(); });
  ComboBox1 = new QComboBox(parent);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  SetSizeItems("Normal", "Fit to page", "Stretch to page", "Specified size");
  // Nothing is selected at first, and Read treats that as fit to page. The signal is connected
  // only afterwards, so this call does not trigger change.
  ComboBox1->setCurrentIndex(-1);
  QObject::connect(ComboBox1, &QComboBox::currentIndexChanged, parent, [this, change](int) {
    UpdateSizeEdits();
    change();
  });
  // The index is not 3 yet, so the width and height edits start disabled.
  UpdateSizeEdits();
}

QWidget* TPrnControls::EditWithSteps(int index, QWidget* parent) const {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  row->addWidget(Edit[index]);
  auto* steps = new QVBoxLayout;
  steps->setSpacing(0);
  steps->addWidget(Up[index]);
  steps->addWidget(Down[index]);
  row->addLayout(steps);
  return box;
}

void TPrnControls::SetSizeItems(const std::string& normal, const std::string& fit, const std::string& stretch,
                                const std::string& specified) {
  // The selection survives relabelling, and an index of -1 stays -1. The blocker keeps clear and
  // addItem from firing currentIndexChanged and so calling change.
  const int index = ComboBox1->currentIndex();
  const QSignalBlocker quiet(ComboBox1);
  ComboBox1->clear();
  for (const std::string* s : {&normal, &fit, &stretch, &specified}) ComboBox1->addItem(QString::fromStdString(*s));
  ComboBox1->setCurrentIndex(index);
}

void TPrnControls::UpdateSizeEdits() {
  // Index 3 is the fourth item, the specified size; only then can the width and height be edited.
  const bool specified = ComboBox1->currentIndex() == 3;
  for (int i : {5, 6}) {
    Edit[i]->setEnabled(specified);
    Up[i]->setEnabled(specified);
    Down[i]->setEnabled(specified);
  }
}

TPrintLayoutArgs TPrnControls::Read(uint8_t unit) const {
  TPrintLayoutArgs a;
  // With no button checked, checkedId is -1, which becomes 1 (top-left). For example, id 6 gives
  // col 2 and row 1, that is right and middle.
  const int pos = std::max(1, Positions->checkedId());
  const int col = (pos - 1) % 3, row = (pos - 1) / 3;
  a.HorizontalPosition = static_cast<uint8_t>(col == 0 ? 0 : col == 2 ? 2 : 1);
  a.VerticalPosition = static_cast<uint8_t>(row == 0 ? 0 : row == 2 ? 2 : 1);
  const int size = ComboBox1->currentIndex();
  // An index of -1 means fit to page; any other combo index is stored as it is.
  a.Size = static_cast<uint8_t>(size < 0 ? pxpsFitToPage : size);
  const double div = UnitDivisor(unit);
  // Text that cannot be parsed gives the default: 0 for margins, 1 for the sizes and gamma. Note
  // that edit 1 is the top margin and edit 2 the left one. Gamma is not divided by the unit
  // divisor.
  auto num = [&](int i, double def) { return StrToFloatAnySeparator(Edit[i]->text().toStdString(), def); };
  a.MarginLeft = num(2, 0) / div;
  a.MarginTop = num(1, 0) / div;
  a.MarginRight = num(3, 0) / div;
  a.MarginBottom = num(4, 0) / div;
  a.SpecWidth = num(5, 1) / div;
  a.SpecHeight = num(6, 1) / div;
  a.Gamma = num(7, 1);
  return a;
}

void TPrnControls::StepEdit(QLineEdit* edit, double delta) {
  // The value never goes below 0. A leftover under 1e-9, such as 0.01 stepped down by 0.01, is
  // shown as 0.
  const double v = std::max(0.0, StrToFloatAnySeparator(edit->text().toStdString(), 0) + delta);
  edit->setText(QString::fromStdString(FloatToStr(v < 1e-9 ? 0 : v)));
}

namespace {
// A PDF file in the user's documents folder (home when there is none),
// named after the job.
QString SuggestedPdfName(const std::string& title) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  // An empty title gives "print.pdf".
  const QString base = title.empty() ? QStringLiteral("print") : QString::fromStdString(title);
  return QDir(folder).filePath(base + QStringLiteral(".pdf"));
}
}  // namespace

// The page in bands of rows, each drawn through the canvas's clip, so the
// resampled and gamma-corrected pixels made at once stay a band's worth
// whatever the printer's resolution (a page at 1200 dpi is about 400 MB).
void PrintPageInBands(TPixoranIO& io, const TPrintLayoutArgs& args) {
  TPrinter& printer = Printer();
  TCanvas& canvas = printer.Canvas();
  // At least 1, so a zero-sized page still passes through the loop once.
  const int64_t width = std::max(printer.PageWidth(), 1), height = std::max(printer.PageHeight(), 1);
  // The band budget is an eighth of the codec memory limit, capped at 32 MB. At 3 bytes a pixel
  // and a width of 10000, 33554432 / 30000 gives 1118 rows a band.
  const int64_t bandBytes = std::min<int64_t>(CodecMemoryLimit() / 8, int64_t{32} << 20);
  // At least one row, even when a single row exceeds the budget; at most the whole page.
  const int64_t rows = std::clamp<int64_t>(bandBytes / (3 * width), 1, height);
  for (int64_t top = 0; top < height; top += rows) {
    const TRect band = Rect(0, static_cast<int32_t>(top), static_cast<int32_t>(width),
                            static_cast<int32_t>(std::min(top + rows, height)));
    canvas.SetClipRect(&band);
    io.PrintImage(&canvas, args);
  }
  // The clip is cleared so later drawing on the canvas is not limited to the last band.
  canvas.SetClipRect(nullptr);
}

bool AskPdfFileName(QWidget* parent, const std::string& title) {
  TPrinter& printer = Printer();
  if (!printer.NeedsOutputFileName()) return true;
  // Asked for every print: the file of an earlier print is offered, and
  // writing over it is confirmed by the dialog, never done silently.
  const std::string last = printer.OutputFileName();
  QFileDialog dialog(parent, QStringLiteral("打印到PDF文件"),
                     last.empty() ? SuggestedPdfName(title) : QString::fromStdString(last),
                     QStringLiteral("PDF (*.pdf)"));
  dialog.setObjectName(QStringLiteral("PdfFileDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("pdf"));
  // A cancel or an empty selection returns false, and nothing is printed.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  printer.SetOutputFileName(QDir::cleanPath(dialog.selectedFiles().first()).toStdString());
  // True only if the printer accepted the name and so no longer needs one.
  return !printer.NeedsOutputFileName();
}

bool RunPrintPreview(TPixoranIO& io, TPixoranView& view, const TPrintLayoutArgs& args, bool print,
                     const std::string& title, bool* failed) {
  // A cancelled file dialog returns false with failed left false, so callers can tell a cancel
  // from a failure.
  if (failed) *failed = false;
  if (print) {
    if (!AskPdfFileName(view.Widget()->window(), title)) return false;
    TPrinter& printer = Printer();
    if (!printer.BeginDoc(title)) {
      // Nothing was printed: never reported as printed.
      if (failed) *failed = true;
      io.SetLastResult(iorWriteFailed, "cannot open the printer or the PDF file for \"" + title + "\"");
      return false;
    }
    PrintPageInBands(io, args);
    if (!printer.EndDoc()) {
      // The pages did not reach the file whole (a full disk): no print.
      if (failed) *failed = true;
      io.SetLastResult(iorWriteFailed, "the printed pages of \"" + title + "\" could not be written");
      return false;
    }
    return true;
  }
  TBitmap* page = view.GetTBitmap();
  // The preview has no bitmap to draw into; this is not treated as an error.
  if (!page) return true;
  io.PreviewPrintImage(*page, view.ClientWidth(), view.ClientHeight(), nullptr, args);
  // The view is marked changed and repainted so the preview drawn at its client size shows.
  view.ImageChange();
  view.Update();
  return true;
}

bool ExecutePrinterSetup(QWidget* parent) {
  // The print dialog: the printer (or a PDF file), copies and the page.
  TPrinter& printer = Printer();
  // A PDF output not named yet shows a name to keep or change, not a folder.
  const bool unnamed = printer.OutputsToPdf() && printer.OutputFileName().empty();
  // The suggestion is set on the Qt printer so the dialog offers it.
  if (unnamed) printer.QtPrinter().setOutputFileName(SuggestedPdfName(""));
  QPrintDialog dialog(&printer.QtPrinter(), parent);
  dialog.setObjectName(QStringLiteral("PrinterSetupDialog"));
  if (dialog.exec() == QDialog::Accepted) return true;
  // After a cancel the suggested name is dropped, so the PDF output stays unnamed as before.
  if (unnamed) printer.SetOutputFileName("");
  return false;
}

}  // namespace pixoran
