/*
 * Implements the shared test helpers: running the UI thread's pending events, a one-shot watch for
 * a visible top-level window, temporary folders removed at process exit, a byte record of a bitmap
 * for before-and-after comparison, and the Linux peak-memory probe.
 */
#include "testsupport.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace pixoran::testing {

void PumpUntil(const std::function<bool()>& done) {
  while (!done()) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // leaves the cores to the workers
  }
}

void RunPendingEvents() {
  QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
  // processEvents returns true when it handled something, so looping until it returns false also
  // drains the events that earlier events queued.
  while (events->processEvents(QEventLoop::AllEvents)) {}
}

void WhenShown(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer;  // deletes itself once it has answered
  // The timer fires on every event-loop pass; once a window matches, it stops and schedules its
  // own deletion, so action runs only once.
  QObject::connect(timer, &QTimer::timeout, [timer, match = std::move(match), action = std::move(action)] {
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && match(w)) {
        found = w;
        break;
      }
    if (!found) return;
    timer->stop();
    timer->deleteLater();
    action(found);
  });
  timer->start(0);  // every pass, so the first events a window runs already see it
}

namespace {
struct TempDirs {
  std::vector<std::string> dirs;
  ~TempDirs() {
    for (const auto& d : dirs) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  }
};
TempDirs& Dirs() {
  // A function-local static, so its destructor removes every recorded folder at process exit.
  static TempDirs t;
  return t;
}
}  // namespace

std::string MakeTempDir(const std::string& tag) {
  std::string templ = std::filesystem::temp_directory_path().string() + "/pixoran-" + tag + "-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const char* d = mkdtemp(buf.data());
  std::string dir = d ? d : std::string(".");
  Dirs().dirs.push_back(dir);
  return dir;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

std::vector<uint8_t> BitmapContent(TPXBitmap& b) {
  std::vector<uint8_t> out{static_cast<uint8_t>(b.PixelFormat())};
  for (const int32_t v : {b.Width(), b.Height()})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  TPXAccessScope readOnly(b, pxaRead);
  // Bytes the pixels use per row, rounded up and leaving padding out: 389 pixels at 1 bit give 49.
  const int64_t n = (int64_t{b.Width()} * b.BitCount() + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Scanline(y);
    if (p) out.insert(out.end(), p, p + n);
  }
  if (b.HasAlphaChannel()) {
    const std::vector<uint8_t> a = BitmapContent(*b.GetAlphaChannel());
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

// On Linux, writing 5 to clear_refs resets VmHWM to the current resident size.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

int64_t PeakMemory() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

}  // namespace pixoran::testing
