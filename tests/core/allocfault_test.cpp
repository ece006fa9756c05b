// The bitmap container when an allocation fails: every form of operator
// new, on any thread, failed in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "alloc_inject.h"
#include "core/kopxutils.h"
#include "core/pxfault_internal.h"

namespace pixoran {
namespace {

using testing::TFailNthNew;

std::unique_ptr<TPXBitmap> Coded(TPXLocation loc, int32_t w, int32_t h) {
  auto b = std::make_unique<TPXBitmap>();
  b->MemoryThreshold = loc == pxTempFile ? 0 : std::numeric_limits<int64_t>::max();
  b->Allocate(w, h, pxBGR24);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t i = 0; i < 3 * w; ++i) row[i] = static_cast<uint8_t>(y * 13 + i);
  }
  b->FlushRows();
  return b;
}

bool IsCoded(TPXBitmap& b, int32_t w, int32_t h) {
  if (b.Width() != w || b.Height() != h || b.PixelFormat() != pxBGR24) return false;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int32_t i = 0; i < 3 * w; ++i)
      if (row[i] != static_cast<uint8_t>(y * 13 + i)) return false;
  }
  return true;
}

// Handing an image over either completes or leaves both bitmaps as they
// were; both can be used and freed afterwards.
TEST(BitmapAllocationFault, TransferToCompletesOrChangesNothing) {
  for (const TPXLocation loc : {pxTempFile, pxInMemory}) {
    long n = 1;
    for (;; ++n) {
      SCOPED_TRACE(::testing::Message() << (loc == pxTempFile ? "temporary file" : "memory") << ", allocation " << n);
      auto src = Coded(loc, 9, 7);
      auto dst = std::make_unique<TPXBitmap>();
      bool failed = false, raised = false;
      {
        TFailNthNew fault(n);
        try {
          src->TransferTo(*dst);
        } catch (const std::bad_alloc&) {
          raised = true;
        }
        failed = fault.Failed();
      }
      if (raised) {
        EXPECT_TRUE(IsCoded(*src, 9, 7)) << "a refused transfer lost the image";
      } else {
        EXPECT_TRUE(IsCoded(*dst, 9, 7));
        EXPECT_EQ(src->PixelFormat(), pxNone);
        src->Allocate(3, 3, pxGray8);  // the emptied bitmap is usable
        EXPECT_NE(src->Scanline(2), nullptr);
      }
      src.reset();
      dst.reset();
      if (!failed || HasFailure()) break;
    }
    EXPECT_GT(n, 1);
  }
}

// A temporary-file row that cannot be brought into memory is an error the
// caller sees, never a copy that quietly stops short.
TEST(BitmapAllocationFault, UnmappableRowFailsTheCopy) {
  struct TCase {
    TPXLocation From, To;
  };
  long points = 0;
  for (const TCase c : {TCase{pxTempFile, pxInMemory}, TCase{pxInMemory, pxTempFile}}) {
    for (const bool library : {false, true}) {
      long n = 1;
      for (;; ++n) {
        SCOPED_TRACE(::testing::Message()
                     << (c.From == pxTempFile ? "from a temporary file, " : "into a temporary file, ")
                     << (library ? "storage allocation " : "allocation ") << n);
        auto src = Coded(c.From, 40, 30);
        auto dst = std::make_unique<TPXBitmap>();
        dst->MemoryThreshold = c.To == pxTempFile ? 0 : std::numeric_limits<int64_t>::max();
        bool failed = false, raised = false;
        {
          // The library's own countdown reaches the row mapping too.
          std::unique_ptr<TFailNthNew> fault;
          if (library) PXArmAllocationFault(n);
          else fault = std::make_unique<TFailNthNew>(n);
          try {
            dst->Assign(src.get());
            dst->FlushRows();
          } catch (const std::bad_alloc&) {
            raised = true;
          } catch (const EPXBitmapError&) {
            raised = true;
          }
          failed = library ? PXAllocationFaultFired() : fault->Failed();
          if (library) PXArmAllocationFault(0);
        }
        if (!raised) {
          EXPECT_TRUE(IsCoded(*dst, 40, 30)) << "a copy reported as done is incomplete";
        }
        EXPECT_TRUE(IsCoded(*src, 40, 30));
        if (!failed || HasFailure()) break;
        ++points;
      }
    }
  }
  EXPECT_GT(points, 2);
}

}  // namespace
}  // namespace pixoran
