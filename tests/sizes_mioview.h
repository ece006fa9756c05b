#pragma once
// Stand-ins for the thumbnail view under the multi-image component that keep
// one record of each image stored in them (its size, or its content). They
// have no control, so the component numbers the images itself; they need no
// GUI, and so serve the load probe's child processes too.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/kopxutils_bitmap.h"
#include "io/pxmioview.h"

namespace pixoran::testing {

// Keeps Record(image) for every image stored, in the view's order.
template <class T, T (*Record)(TPXBitmap&)>
class TRecordingView : public TPXMIOView {
 public:
  std::vector<T> Items;
  TPXViewLink* Control() override { return nullptr; }
  int32_t LastChange() override { return pxmcNone; }
  int32_t LastChangeIndex() override { return 0; }
  int32_t ImageCount() override { return static_cast<int32_t>(Items.size()); }
  int32_t SelectedImage() override { return -1; }
  void SetSelectedImage(int32_t) override {}
  void InsertImageNoSelect(int32_t index) override {
    Items.insert(Items.begin() + std::clamp(index, 0, ImageCount()), T{});
  }
  void DeleteImage(int32_t index) override { Items.erase(Items.begin() + index); }
  bool SetImageBitmap(int32_t index, TPXBitmap& b) override {
    Items[static_cast<size_t>(index)] = Record(b);
    return true;
  }
  void SetImageDelayTime(int32_t, int32_t) override {}
  void SetImageBackground(int32_t, TColor) override {}
  void ReserveCacheSpace(int32_t, int32_t, int32_t, int32_t) override {}
  bool LoadImageFromFile(int32_t, const std::string&) override { return false; }
  bool CopyImage(int32_t, TPXBitmap&) override { return false; }
  void Refresh() override {}
};

inline std::pair<int32_t, int32_t> SizeOf(TPXBitmap& b) { return {b.Width(), b.Height()}; }

// Keeps the width and height of each image.
class TSizesView : public TRecordingView<std::pair<int32_t, int32_t>, SizeOf> {
 public:
  std::vector<std::pair<int32_t, int32_t>>& Sizes = Items;
};

}  // namespace pixoran::testing
