// Ours against libvips in one process: the same 6000 x 4000 picture in
// memory for both, each result written whole into a new memory image
// (libvips's lazy pipelines are forced with vips_image_write into a memory
// image), libvips's operation cache off, both sides on the same number of
// threads. Median of five runs each, at one thread and at the library's
// default; the ratio is ours / libvips. Where the operation is the same the
// two results are compared byte for byte; otherwise the largest difference
// is printed. The machine's load is printed first: others may share it.
//
// Usage: vips_peer [runs]
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/kopxutils.h"
#include "core/kopxutils_settings.h"
#include "core/pxpool.h"
#include "core/pxresample.h"
#include "core/pxtransform.h"
#include "proc/pixoranproc.h"
#include "proc/pxfilters.h"

using namespace pixoran;

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// Smooth gradients with noise and edges, as a photograph has: the same
// picture every run.
std::unique_ptr<TPXBitmap> PhotoLike() {
  auto b = std::make_unique<TPXBitmap>();
  b->MemoryThreshold = std::numeric_limits<int64_t>::max();
  b->Allocate(kWidth, kHeight, pxBGR24);
  uint32_t s = 12345;
  for (int32_t y = 0; y < kHeight; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int32_t x = 0; x < kWidth; ++x) {
      s = s * 1664525u + 1013904223u;
      const int n = static_cast<int>(s >> 28) - 8;
      const int edge = ((x / 500 + y / 400) & 1) * 60;
      r[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / kWidth + n + edge / 2, 0, 255));
      r[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / kHeight + n, 0, 255));
      r[3 * x + 2] = static_cast<uint8_t>(std::clamp((x + y) * 255 / (kWidth + kHeight) + n + edge, 0, 255));
    }
  }
  return b;
}

// Rows top-down in one block, as libvips's memory images hold them.
std::vector<uint8_t> Packed(TPXBitmap& b) {
  const size_t row = static_cast<size_t>(b.Width()) * (b.BitCount() / 8);
  std::vector<uint8_t> out(row * static_cast<size_t>(b.Height()));
  for (int32_t y = 0; y < b.Height(); ++y) std::memcpy(out.data() + row * static_cast<size_t>(y), b.Scanline(y), row);
  return out;
}

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The operation's output written into a new memory image; nullptr when
// libvips failed.
VipsImage* ToMemory(VipsImage* out) {
  if (!out) return nullptr;
  VipsImage* mem = vips_image_new_memory();
  const int rc = vips_image_write(out, mem);
  g_object_unref(out);
  if (rc != 0) {
    g_object_unref(mem);
    return nullptr;
  }
  return mem;
}

// Largest difference between our result and libvips's (-1: sizes differ).
int MaxDiff(TPXBitmap& ours, VipsImage* theirs) {
  if (!theirs || ours.Width() != vips_image_get_width(theirs) || ours.Height() != vips_image_get_height(theirs) ||
      static_cast<int>(ours.BitCount() / 8) != vips_image_get_bands(theirs))
    return -1;
  const auto* t = static_cast<const uint8_t*>(vips_image_get_data(theirs));
  const size_t row = static_cast<size_t>(ours.Width()) * (ours.BitCount() / 8);
  int worst = 0;
  for (int32_t y = 0; y < ours.Height(); ++y) {
    const uint8_t* o = ours.Scanline(y);
    const uint8_t* v = t + row * static_cast<size_t>(y);
    for (size_t i = 0; i < row; ++i) worst = std::max(worst, std::abs(int(o[i]) - int(v[i])));
  }
  return worst;
}

struct Case {
  const char* name;
  bool same;  // the same operation: bytes must be equal
  // Each makes its result from the source; ours fills *result.
  std::function<void(TPXBitmap& src, TPXBitmap& result)> ours;
  std::function<VipsImage*(VipsImage* in)> theirs;
};

std::string LoadLine() {
  std::ifstream f("/proc/loadavg");
  std::string s;
  std::getline(f, s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit("libvips did not start");
  vips_cache_set_max(0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  std::unique_ptr<TPXBitmap> photo = PhotoLike();
  std::vector<uint8_t> packed = Packed(*photo);
  VipsImage* in = vips_image_new_from_memory(packed.data(), packed.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
  if (!in) vips_error_exit("no input image");

  // Our blur kernel given to libvips as it is (equal taps), beside
  // libvips's own Gaussian at the same sigma.
  auto convsep = [](double radius) {
    return [radius](VipsImage* im) -> VipsImage* {
      const TPXGaussianKernel k = BuildGaussianKernel(radius);
      const int n = 2 * k.HalfWidth + 1;
      VipsImage* m = vips_image_new_matrix(n, 1);
      for (int i = 0; i < n; ++i) *VIPS_MATRIX(m, i, 0) = k.IntWeights[static_cast<size_t>(i - k.HalfWidth + 100)];
      vips_image_set_double(m, "scale", 65536);
      VipsImage* out = nullptr;
      vips_convsep(im, &out, m, "precision", VIPS_PRECISION_INTEGER, nullptr);
      g_object_unref(m);
      return out;
    };
  };
  auto gauss = [](double radius) {
    return [radius](VipsImage* im) -> VipsImage* {
      VipsImage* out = nullptr;
      vips_gaussblur(im, &out, radius, "precision", VIPS_PRECISION_INTEGER, nullptr);
      return out;
    };
  };
  auto blur = [](double radius) {
    return [radius](TPXBitmap& src, TPXBitmap& r) {
      r.Assign(&src);
      GaussianBlur(r, radius);
    };
  };

  const std::vector<Case> cases = {
      {"copy", true, [](TPXBitmap& src, TPXBitmap& r) { r.Assign(&src); },
       [](VipsImage* im) -> VipsImage* {
         VipsImage* out = nullptr;
         vips_copy(im, &out, nullptr);
         return out;
       }},
      {"rotate 90", true, [](TPXBitmap& src, TPXBitmap& r) { RotateRight90(src, r); },
       [](VipsImage* im) -> VipsImage* {
         VipsImage* out = nullptr;
         vips_rot(im, &out, VIPS_ANGLE_D90, nullptr);
         return out;
       }},
      {"grey", false,
       [](TPXBitmap& src, TPXBitmap& r) {
         r.Assign(&src);
         r.SetPixelFormat(pxGray8);
       },
       [](VipsImage* im) -> VipsImage* {
         // Blue, green, red bands: the library's weights in that order.
         VipsImage* m = vips_image_new_matrixv(3, 1, PXSettings().LumBlue / 100.0, PXSettings().LumGreen / 100.0,
                                               PXSettings().LumRed / 100.0);
         VipsImage *f = nullptr, *out = nullptr;
         vips_recomb(im, &f, m, nullptr);
         g_object_unref(m);
         if (!f) return nullptr;
         vips_cast_uchar(f, &out, nullptr);
         g_object_unref(f);
         return out;
       }},
      {"Lanczos3 to 1500 x 1000", false,
       [](TPXBitmap& src, TPXBitmap& r) {
         r.MemoryThreshold = std::numeric_limits<int64_t>::max();
         r.Allocate(1500, 1000, pxBGR24);
         ResampleBitmap(src, r, rfLanczos3);
       },
       [](VipsImage* im) -> VipsImage* {
         VipsImage* out = nullptr;
         vips_reduce(im, &out, 4.0, 4.0, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
         return out;
       }},
      {"rotate 30 bilinear", false,
       [](TPXBitmap& src, TPXBitmap& r) {
         r.Assign(&src);
         TPixoranProc proc;
         proc.SetAutoUndo(false);
         proc.AttachBitmap(&r);
         proc.Rotate(30, true, 1, 0);
         proc.AttachBitmap(nullptr);
       },
       [](VipsImage* im) -> VipsImage* {
         VipsImage* out = nullptr;
         vips_rotate(im, &out, -30.0, "interpolate", vips_interpolate_bilinear_static(), nullptr);
         return out;
       }},
      {"blur r2 (libvips's Gaussian)", false, blur(2), gauss(2)},
      {"blur r2 (our kernel to convsep)", false, blur(2), convsep(2)},
      {"blur r10 (libvips's Gaussian)", false, blur(10), gauss(10)},
      {"blur r10 (our kernel to convsep)", false, blur(10), convsep(10)},
  };

  std::printf("load average: %s\n", LoadLine().c_str());
  std::printf("%-34s %8s %10s %10s %7s  %s\n", "operation", "threads", "ours ms", "libvips ms", "ratio", "check");
  int failures = 0;
  for (const int32_t threads : {1, 0}) {
    PXSettings().ThreadCount = threads;
    const int32_t n = PXThreadCount();
    vips_concurrency_set(n);
    for (const Case& c : cases) {
      std::vector<double> ours, theirs;
      TPXBitmap result;
      VipsImage* last = nullptr;
      for (int i = 0; i < runs; ++i) {
        TPXBitmap r;
        r.MemoryThreshold = std::numeric_limits<int64_t>::max();
        ours.push_back(Seconds([&] { c.ours(*photo, r); }));
        if (i == runs - 1) result.Assign(&r);
        VipsImage* v = nullptr;
        theirs.push_back(Seconds([&] { v = ToMemory(c.theirs(in)); }));
        if (last) g_object_unref(last);
        last = v;
      }
      const int diff = MaxDiff(result, last);
      // A result missing on either side, or different where the operation is
      // the same, makes the figures worthless. Rotations by other angles
      // may frame their result differently: only told.
      const bool bad = !last || result.Width() == 0 || (c.same && diff != 0);
      failures += bad;
      char check[96];
      if (!last || result.Width() == 0) std::snprintf(check, sizeof check, "NO RESULT");
      else if (diff < 0)
        std::snprintf(check, sizeof check, "sizes differ: ours %dx%d, libvips %dx%d", result.Width(), result.Height(),
                      vips_image_get_width(last), vips_image_get_height(last));
      else if (c.same) std::snprintf(check, sizeof check, diff == 0 ? "same bytes" : "BYTES DIFFER (%d)", diff);
      else std::snprintf(check, sizeof check, "largest difference %d", diff);
      const double o = Median(ours) * 1000, t = Median(theirs) * 1000;
      std::printf("%-34s %8d %10.1f %10.1f %7.2f  %s\n", c.name, n, o, t, o / t, check);
      std::fflush(stdout);
      if (last) g_object_unref(last);
    }
  }
  g_object_unref(in);
  vips_shutdown();
  return failures == 0 ? 0 : 1;
}
