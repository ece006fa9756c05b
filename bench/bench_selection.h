#pragma once
// A viewer with a selection, as the processing component sees one, for the
// benchmarks that crop or work inside a selection.
#include <cstdint>

#include "core/kopxutils_bitmap.h"
#include "core/pxmask.h"
#include "core/pxview.h"
#include "platform/streams.h"
#include "proc/pxselection.h"

namespace pixoran::bench {

class TSelectionView : public TPXView, public TPXSelectionSource {
 public:
  TPXBitmap* GetPXBitmap() override { return &bitmap; }
  TPXMask* GetSelectionMask() override { return &mask; }
  bool HasSelection() override { return true; }
  TPXPoint* GetSelectionPoints() override { return nullptr; }
  int32_t GetSelectionPointCount() override { return 0; }
  void SaveSelectionToStream(TStream&) override {}
  bool LoadSelectionFromStream(TStream&) override { return false; }

  // Selects the rectangle from (x1, y1) to (x2, y2), both corners inside.
  void SelectRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    mask.Allocate(bitmap.Width(), bitmap.Height(), 1);
    for (int32_t y = y1; y <= y2; ++y) mask.FillSpan(1, x1, y, x2);
    mask.SyncBox();
  }

  TPXBitmap bitmap;
  TPXMask mask;
};

}  // namespace pixoran::bench
