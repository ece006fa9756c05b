#include "platform/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace pixoran {

TPrinter::TPrinter() { ChooseDevice(); }

TPrinter::~TPrinter() { EndDoc(); }

void TPrinter::ChooseDevice() {
  EndDoc();
  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (QPrinterInfo::availablePrinters().isEmpty()) {
    // Only PDF: to a file the user names, never to a fixed one.
    printer_->setOutputFormat(QPrinter::PdfFormat);
  } else {
    printer_->setOutputFormat(QPrinter::NativeFormat);
    printer_->setPrinterName(QPrinterInfo::defaultPrinter().printerName());
  }
}

namespace {

// True when the PDF file is whole: it ends with "startxref", an offset and
// "%%EOF", and the cross-reference table is at that offset. A write lost
// on the way (a full disk) cuts the end off or moves the table.
bool PdfFileComplete(const std::string& fileName) {
  QFile f(QString::fromStdString(fileName));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const qint64 size = f.size();
  if (size < 64 || !f.seek(std::max<qint64>(0, size - 64))) return false;
  const QByteArray tail = f.read(64);
  const qint64 mark = tail.lastIndexOf("startxref");
  if (mark < 0 || !tail.trimmed().endsWith("%%EOF")) return false;
  bool ok = false;
  const qint64 xref = tail.mid(mark + 9).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
  if (!ok || xref <= 0 || xref >= size || !f.seek(xref)) return false;
  return f.read(4) == "xref";
}

// Makes the file reach the disk (a delayed write can still fail there).
bool SyncFile(const std::string& fileName) {
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace

bool TPrinter::BeginDoc(const std::string& title) {
  EndDoc();
  if (NeedsOutputFileName()) return false;
  printer_->setDocName(QString::fromStdString(title));
  if (OutputsToPdf()) {
    // A new file beside the one named, made here so its folder is known to
    // take files; Qt writes the pages into it.
    pdfTarget_ = OutputFileName();
    std::string part = pdfTarget_ + ".part-XXXXXX";
    const int fd = mkstemp(part.data());
    if (fd < 0) {
      pdfTarget_.clear();
      return false;
    }
    close(fd);
    pdfPart_ = part;
    printer_->setOutputFileName(QString::fromStdString(pdfPart_));
  }
  auto painter = std::make_unique<QPainter>();
  if (!painter->begin(printer_.get())) {
    if (!pdfPart_.empty()) {
      unlink(pdfPart_.c_str());
      printer_->setOutputFileName(QString::fromStdString(pdfTarget_));
      pdfPart_.clear();
      pdfTarget_.clear();
    }
    return false;
  }
  painter_ = std::move(painter);
  canvas_.SetExternalPainter(painter_.get());
  return true;
}

bool TPrinter::EndDoc() {
  if (!painter_) return false;
  canvas_.SetExternalPainter(nullptr);
  bool ok = painter_->end();
  painter_.reset();
  if (pdfPart_.empty()) return ok;
  const std::string part = std::move(pdfPart_), target = std::move(pdfTarget_);
  pdfPart_.clear();
  pdfTarget_.clear();
  printer_->setOutputFileName(QString::fromStdString(target));
  ok = ok && PdfFileComplete(part) && SyncFile(part) && std::rename(part.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(part.c_str());
    return false;
  }
  printedPdf_ = target;
  return true;
}

int TPrinter::PixelsPerInchX() const { return printer_->logicalDpiX(); }
int TPrinter::PixelsPerInchY() const { return printer_->logicalDpiY(); }
int TPrinter::PageWidth() const { return printer_->width(); }
int TPrinter::PageHeight() const { return printer_->height(); }

void TPrinter::SetOutputFileName(const std::string& fileName) {
  if (fileName.empty()) {
    ChooseDevice();
    return;
  }
  EndDoc();
  printer_->setOutputFormat(QPrinter::PdfFormat);
  printer_->setOutputFileName(QString::fromStdString(fileName));
  // Named on purpose: this print may write it.
  printedPdf_.clear();
}

std::string TPrinter::OutputFileName() const {
  // While a document is open Qt writes to the new file beside it.
  return pdfTarget_.empty() ? printer_->outputFileName().toStdString() : pdfTarget_;
}

bool TPrinter::OutputsToPdf() const { return printer_->outputFormat() == QPrinter::PdfFormat; }

bool TPrinter::NeedsOutputFileName() const {
  if (!OutputsToPdf()) return false;
  const std::string name = OutputFileName();
  return name.empty() || name == printedPdf_;
}

void TPrinter::SetPageSizeMM(double width, double height) {
  printer_->setPageSize(QPageSize(QSizeF(width, height), QPageSize::Millimeter));
}

void TPrinter::SetResolution(int dpi) { printer_->setResolution(dpi); }

void TPrinter::SetFullPage(bool value) { printer_->setFullPage(value); }

void TPrinter::Reset() {
  EndDoc();
  // The device chosen stays chosen; only its settings start afresh.
  const bool pdf = OutputsToPdf();
  const QString name = printer_->printerName();
  const QString file = printer_->outputFileName();
  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (pdf) {
    printer_->setOutputFormat(QPrinter::PdfFormat);
    if (!file.isEmpty()) printer_->setOutputFileName(file);
  } else {
    printer_->setOutputFormat(QPrinter::NativeFormat);
    printer_->setPrinterName(name);
  }
}

TPrinter& Printer() {
  static TPrinter printer;
  return printer;
}

}  // namespace pixoran
