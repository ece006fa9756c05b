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
//        vips_peer --one NAME --side ours|libvips --threads N [--warm W]
//                  [--copy-first 1] [--ctl-fd FD]
// The second form runs one side of one operation (the first whose name
// starts with NAME) W times unmeasured (default 1), then once measured,
// and prints what that run cost in counts the machine's load moves little:
// CPU time (user, system), minor page faults (pages touched for the first
// time) and the threads that did work. --copy-first 1 makes our copy of
// the source before the measured run, for the operations ours does in
// place. Under valgrind --tool=callgrind --instr-atstart=no only the
// measured run is counted, on every thread. --ctl-fd takes perf's control
// descriptor (perf record -D -1 --control fd:FD): events on around the
// measured run only.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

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

// Run time (ns) of each of this process's threads, by thread id.
std::vector<std::pair<int, uint64_t>> ThreadTimes() {
  std::vector<std::pair<int, uint64_t>> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/schedstat");
    uint64_t ns = 0;
    f >> ns;
    out.emplace_back(std::atoi(e->d_name), ns);
  }
  closedir(d);
  return out;
}

// perf's control descriptor: events on around the measured run only.
struct PerfControl {
  int ctl = -1;
  void Send(const char* cmd) const {
    if (ctl < 0 || write(ctl, cmd, std::strlen(cmd)) < 0) return;
    usleep(100000);  // perf reads the command in its own time; sleeping costs no samples
  }
};

double Ms(const timeval& a, const timeval& b) {
  return (static_cast<double>(b.tv_sec - a.tv_sec) * 1e6 + static_cast<double>(b.tv_usec - a.tv_usec)) / 1000;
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
  // The operations that work on the picture in place: ours takes a copy
  // of the source first (libvips keeps its source too). --copy-first
  // makes that copy before the measured run, to tell the two apart.
  const std::function<void(TPXBitmap&)> toGrey = [](TPXBitmap& r) { r.SetPixelFormat(pxGray8); };
  const std::function<void(TPXBitmap&)> rotate30 = [](TPXBitmap& r) {
    TPixoranProc proc;
    proc.SetAutoUndo(false);
    proc.AttachBitmap(&r);
    proc.Rotate(30, true, 1, 0);
    proc.AttachBitmap(nullptr);
  };
  auto blurInPlace = [](double radius) -> std::function<void(TPXBitmap&)> {
    return [radius](TPXBitmap& r) { GaussianBlur(r, radius); };
  };
  auto onCopy = [](std::function<void(TPXBitmap&)> f) {
    return [f](TPXBitmap& src, TPXBitmap& r) {
      r.Assign(&src);
      f(r);
    };
  };
  auto blur = [&](double radius) { return onCopy(blurInPlace(radius)); };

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
      {"grey", false, onCopy(toGrey),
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
      {"rotate 30 bilinear", false, onCopy(rotate30),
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

  // One side of one operation, measured alone.
  if (argc > 1 && std::strcmp(argv[1], "--one") == 0) {
    std::string name, side = "ours";
    int32_t threads = 0;
    int warm = 1;
    bool copyFirst = false;
    PerfControl perf;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string k = argv[i];
      if (k == "--one") name = argv[i + 1];
      else if (k == "--side") side = argv[i + 1];
      else if (k == "--threads") threads = std::atoi(argv[i + 1]);
      else if (k == "--warm") warm = std::atoi(argv[i + 1]);
      else if (k == "--copy-first") copyFirst = std::atoi(argv[i + 1]) != 0;
      else if (k == "--ctl-fd") perf.ctl = std::atoi(argv[i + 1]);
    }
    const auto c = std::find_if(cases.begin(), cases.end(),
                                [&](const Case& x) { return std::string(x.name).rfind(name, 0) == 0; });
    if (c == cases.end()) {
      std::fprintf(stderr, "no operation named %s\n", name.c_str());
      return 2;
    }
    PXSettings().ThreadCount = threads;
    const int32_t n = PXThreadCount();
    vips_concurrency_set(n);
    const bool ours = side == "ours";
    const std::vector<std::pair<std::string, std::function<void(TPXBitmap&)>>> inPlace = {
        {"grey", toGrey},
        {"rotate 30 bilinear", rotate30},
        {"blur r2 (libvips's Gaussian)", blurInPlace(2)},
        {"blur r2 (our kernel to convsep)", blurInPlace(2)},
        {"blur r10 (libvips's Gaussian)", blurInPlace(10)},
        {"blur r10 (our kernel to convsep)", blurInPlace(10)}};
    const auto inPlaceOp =
        std::find_if(inPlace.begin(), inPlace.end(), [&](const auto& p) { return p.first == c->name; });
    if (copyFirst && (!ours || inPlaceOp == inPlace.end())) {
      std::fprintf(stderr, "--copy-first: only our side of an operation done in place\n");
      return 2;
    }
    std::vector<std::unique_ptr<TPXBitmap>> keep;  // results stay alive, as in the timed table
    std::vector<VipsImage*> keepv;
    auto once = [&] {
      if (ours) {
        keep.push_back(std::make_unique<TPXBitmap>());
        keep.back()->MemoryThreshold = std::numeric_limits<int64_t>::max();
        c->ours(*photo, *keep.back());
      } else {
        keepv.push_back(ToMemory(c->theirs(in)));
      }
    };
    for (int i = 0; i < warm; ++i) once();
    // Only the last result is alive while measuring, as in the table's loop.
    keep.clear();
    for (VipsImage* v : keepv)
      if (v) g_object_unref(v);
    keepv.clear();
    if (copyFirst) {
      keep.push_back(std::make_unique<TPXBitmap>());
      keep.back()->MemoryThreshold = std::numeric_limits<int64_t>::max();
      keep.back()->Assign(photo.get());
    }
    const std::function<void()> measured =
        copyFirst ? std::function<void()>([&] { inPlaceOp->second(*keep.back()); }) : std::function<void()>(once);
    const auto before = ThreadTimes();
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    perf.Send("enable\n");
    CALLGRIND_START_INSTRUMENTATION;  // callgrind --instr-atstart=no counts this run only, on every thread
    const double s = Seconds(measured);
    CALLGRIND_STOP_INSTRUMENTATION;
    perf.Send("disable\n");
    getrusage(RUSAGE_SELF, &r1);
    const auto after = ThreadTimes();
    int worked = 0, created = 0;
    uint64_t busiest = 0, total = 0;
    for (const auto& [tid, ns] : after) {
      const auto b = std::find_if(before.begin(), before.end(), [&](const auto& p) { return p.first == tid; });
      const uint64_t d = ns - (b == before.end() ? 0 : b->second);
      created += b == before.end();
      if (d > 200000) ++worked;  // more than 0.2 ms of work in the run
      busiest = std::max(busiest, d);
      total += d;
    }
    size_t bytes = 0;
    int32_t w = 0, h = 0;
    if (ours && !keep.empty()) {
      w = keep.back()->Width();
      h = keep.back()->Height();
      bytes = static_cast<size_t>(w) * h * (keep.back()->BitCount() / 8);
    } else if (!ours && !keepv.empty() && keepv.back()) {
      w = vips_image_get_width(keepv.back());
      h = vips_image_get_height(keepv.back());
      bytes = VIPS_IMAGE_SIZEOF_IMAGE(keepv.back());
    }
    std::printf(
        "%s | %s | threads set %d | wall %.1f ms | user %.1f ms sys %.1f ms | minor faults %ld (%.1f MB first "
        "touched) | result %dx%d %.1f MB | threads that worked %d (new %d, alive %zu) busiest %.1f ms of %.1f ms\n",
        c->name, side.c_str(), n, s * 1000, Ms(r0.ru_utime, r1.ru_utime), Ms(r0.ru_stime, r1.ru_stime),
        r1.ru_minflt - r0.ru_minflt, (r1.ru_minflt - r0.ru_minflt) * 4096.0 / 1e6, w, h, bytes / 1e6, worked, created,
        after.size(), busiest / 1e6, total / 1e6);
    for (VipsImage* v : keepv)
      if (v) g_object_unref(v);
    g_object_unref(in);
    vips_shutdown();
    return 0;
  }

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
