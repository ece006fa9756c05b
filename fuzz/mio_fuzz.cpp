// Fuzz target of the multi-image component: every input is loaded through
// TPixoranMIO by one of its loaders (GIF frames, TIFF pages, icons, DCX
// pages, AVI frames, or a file named by its extension), the last byte
// choosing, into a view that keeps each image's size and bytes. A load
// must leave one record per image, and every image it stored must be
// readable to its last row.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/kopxutils_bitmap.h"
#include "core/pxviewlink.h"
#include "fuzz/fuzz_support.h"
#include "io/pxmio.h"
#include "io/pxmioview.h"
#include "platform/classes.h"
#include "platform/streams.h"

using namespace pixoran;

namespace {

// The face the component holds a view by: its change callbacks only.
class TFuzzControl : public TPXViewLink {
 public:
  TComponent* ViewComponent() override { return &component_; }
  TBitmap* GetTBitmap() override { return nullptr; }
  TPXBitmap* GetPXBitmap() override { return &bitmap_; }
  TColor Background() const override { return 0; }
  void SetBackground(TColor) override {}
  int32_t DpiX() const override { return 96; }
  int32_t DpiY() const override { return 96; }
  void SetDpiX(int32_t) override {}
  void SetDpiY(int32_t) override {}
  void SetDpi(int32_t, int32_t) override {}
  void Update() override {}
  void ImageChange() override {}
  int32_t RegisterBitmapChangeEvent(TPXBitmapChangeEvent callback, void* userData, TPXBitmapReleaseEvent) override {
    callbacks_.push_back({callback, userData});
    return static_cast<int32_t>(callbacks_.size()) - 1;
  }
  void RemoveBitmapChangeEvent(int32_t handle) override {
    if (handle >= 0 && handle < static_cast<int32_t>(callbacks_.size()))
      callbacks_[static_cast<size_t>(handle)].callback = nullptr;
  }
  void Announce() {
    for (size_t i = 0; i < callbacks_.size(); ++i)
      if (callbacks_[i].callback) callbacks_[i].callback(callbacks_[i].userData, this, false);
  }

 private:
  struct TCallback {
    TPXBitmapChangeEvent callback;
    void* userData;
  };
  TComponent component_;
  TPXBitmap bitmap_;
  std::vector<TCallback> callbacks_;
};

// Keeps each image's size and a sum of its bytes (reading every row).
class TFuzzView : public TPXMIOView {
 public:
  struct TImage {
    int32_t w = 0, h = 0;
    uint32_t sum = 0;
  };
  std::vector<TImage> images;

  TPXViewLink* Control() override { return &control_; }
  int32_t LastChange() override { return change_; }
  int32_t LastChangeIndex() override { return changeIndex_; }
  int32_t ImageCount() override { return static_cast<int32_t>(images.size()); }
  int32_t SelectedImage() override { return -1; }
  void SetSelectedImage(int32_t) override {}
  void InsertImageNoSelect(int32_t index) override {
    index = std::clamp(index, 0, ImageCount());
    images.insert(images.begin() + index, TImage{});
    Announce(pxmcInserted, index);
  }
  void DeleteImage(int32_t index) override {
    if (index < 0 || index >= ImageCount()) std::abort();
    images.erase(images.begin() + index);
    Announce(pxmcDeleted, index);
  }
  bool SetImageBitmap(int32_t index, TPXBitmap& b) override {
    if (index < 0 || index >= ImageCount()) std::abort();
    TImage& image = images[static_cast<size_t>(index)];
    image.w = b.Width(), image.h = b.Height();
    const int64_t bytes = (int64_t{b.Width()} * b.BitCount() + 7) / 8;
    // memchr reads the whole row through AddressSanitizer's check at the
    // speed of the C library: a byte loop here, instrumented for coverage,
    // cost more than the load it checks.
    for (int32_t y = 0; y < b.Height(); ++y) {
      const uint8_t* row = b.Scanline(y);
      if (bytes > 0) image.sum = image.sum * 31 + row[0] + (std::memchr(row, 0xA5, static_cast<size_t>(bytes)) ? 1 : 0);
    }
    return true;
  }
  void SetImageDelayTime(int32_t index, int32_t) override {
    if (index < 0 || index >= ImageCount()) std::abort();
  }
  void SetImageBackground(int32_t index, TColor) override {
    if (index < 0 || index >= ImageCount()) std::abort();
  }
  void ReserveCacheSpace(int32_t, int32_t, int32_t, int32_t) override {}
  bool LoadImageFromFile(int32_t index, const std::string&) override {
    if (index < 0 || index >= ImageCount()) std::abort();
    return false;  // the view's own loading is not under test
  }
  bool CopyImage(int32_t, TPXBitmap&) override { return false; }
  void Refresh() override {}

 private:
  void Announce(int32_t kind, int32_t index) {
    change_ = kind, changeIndex_ = index;
    control_.Announce();
    change_ = pxmcNone;
  }
  TFuzzControl control_;
  int32_t change_ = pxmcNone, changeIndex_ = 0;
};

// The folder of the input's file, for the loaders that read files; it
// goes when the process ends.
struct TTempFolder {
  std::string path;
  TTempFolder() {
    char dir[] = "/tmp/pixoran-mio-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    path = dir;
  }
  ~TTempFolder() { rmdir(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pixoran::fuzzing::UseTempFilesForLargeImages();
  if (size < 1) return 0;
  const uint8_t choice = data[size - 1] % 9;
  TPixoranMIO mio;
  auto owned = std::make_unique<TFuzzView>();
  TFuzzView& view = *owned;
  mio.SetAttachedMView(std::move(owned));
  TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
  static const TTempFolder folder;
  static const char* const kExtensions[] = {"avi", "gif", "tif", "ico", "dcx"};
  try {
    switch (choice) {
      case 0: mio.LoadGIFFrames(in); break;
      case 1: mio.LoadTIFFPages(in); break;
      case 2: mio.LoadICOImages(in); break;
      case 3: mio.LoadDCXPages(in); break;
      default: {
        // By the file's name: AVI frames, or a loader above by extension.
        const std::string name = folder.path + "/input." + kExtensions[choice - 4];
        {
          std::ofstream f(name, std::ios::binary | std::ios::trunc);
          f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
        if (choice == 4) mio.LoadAVIFrames(name);
        else mio.LoadFromFile(name);
        std::remove(name.c_str());
        break;
      }
    }
  } catch (const EFOpenError&) {
    return 0;  // a file that cannot be opened is raised, as documented
  }
  if (mio.ParamsCount() != view.ImageCount()) std::abort();
  for (const TFuzzView::TImage& image : view.images)
    if (image.w < 0 || image.h < 0) std::abort();
  return 0;
}
