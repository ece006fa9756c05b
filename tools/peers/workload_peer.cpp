// A program's whole run on one photograph, ours against libvips in one
// program: a JPEG (the benchmarks' picture at quality 90) loaded, a fortieth
// of its height cropped off every side, reduced to 1500 x 1000 with Lanczos3
// and saved at quality 75. Ours is bench/workload.h (what workload_bench
// times); libvips is its C API as a program would call it: the file opened
// for sequential access, vips_crop, vips_reduce with its Lanczos3 kernel,
// vips_jpegsave at Q 75, its operation cache off.
//
// Every run of either side is a forked child of a parent that holds no
// picture and has not started libvips, so each side's peak memory is its
// own: the child's maximum resident set from wait4, nothing subtracted (the
// same figure for a child that does nothing but start is printed beside
// it). Time is the wall clock inside the child from opening the input to
// the saved file, median of the runs; memory is the median of the runs'
// peaks. Each side runs at one thread and at its own default thread count;
// ratios are ours / libvips. Both results are decoded (by libvips, the same
// decoder for both) and compared: same size, and close (different
// resamplers after different decoders: a loose bound only).
//
// 6000 x 4000 (24 MP) first; then 24000 x 16000 (384 MP) for memory, when
// the machine has the memory for it. The machine's load is printed at the
// start and at the end: others may share it.
//
// Usage: workload_peer [runs at 24 MP, default 5] [runs at 384 MP, default 3; 0 skips]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "core/kopxutils_settings.h"
#include "core/pxpool.h"

using namespace pixoran;

namespace {

// What a child sends back through its pipe.
struct Report {
  bool ok = false;
  double seconds = 0;
  int threads = 0;
  // The comparison's figures.
  int width = 0, height = 0;
  int largest = 0;
  double mean = 0;
};

struct ChildRun {
  Report report;
  long peakKb = 0;  // the child's maximum resident set
};

// Runs body in a forked child; its report, and ok false when the child
// failed or died.
ChildRun InChild(const std::function<Report()>& body) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    const Report r = body();
    std::fflush(stdout);
    const bool sent = write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  Report r;
  size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.peakKb = usage.ru_maxrss;
  if (got == sizeof r && WIFEXITED(status) && WEXITSTATUS(status) == 0) run.report = r;
  return run;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool StartVips() {
  if (VIPS_INIT("workload_peer") != 0) return false;
  vips_cache_set_max(0);
  return true;
}

// threads 0: the library's default.
Report Ours(const std::string& in, const std::string& out, int threads) {
  PXSettings().ThreadCount = threads;
  Report r;
  r.threads = PXThreadCount();
  const auto t0 = std::chrono::steady_clock::now();
  r.ok = bench::RunWorkload(in, out);
  r.seconds = Seconds(t0);
  return r;
}

// threads 0: libvips's default.
Report Theirs(const std::string& in, const std::string& out, int threads) {
  Report r;
  if (!StartVips()) return r;
  if (threads > 0) vips_concurrency_set(threads);
  r.threads = vips_concurrency_get();
  const auto t0 = std::chrono::steady_clock::now();
  VipsImage* picture = vips_image_new_from_file(in.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  VipsImage *crop = nullptr, *reduced = nullptr;
  if (picture) {
    const int m = bench::WorkloadMargin(vips_image_get_height(picture));
    const int w = vips_image_get_width(picture) - 2 * m, h = vips_image_get_height(picture) - 2 * m;
    if (vips_crop(picture, &crop, m, m, w, h, nullptr) == 0 &&
        vips_reduce(crop, &reduced, double(w) / bench::kWorkloadOutWidth, double(h) / bench::kWorkloadOutHeight,
                    "kernel", VIPS_KERNEL_LANCZOS3, nullptr) == 0)
      r.ok = vips_jpegsave(reduced, out.c_str(), "Q", 75, nullptr) == 0;
  }
  for (VipsImage* im : {reduced, crop, picture})
    if (im) g_object_unref(im);
  r.seconds = Seconds(t0);
  if (!r.ok) std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
  vips_shutdown();
  return r;
}

// Both results decoded by libvips and compared.
Report Compare(const std::string& ours, const std::string& theirs) {
  Report r;
  if (!StartVips()) return r;
  VipsImage* a = vips_image_new_from_file(ours.c_str(), nullptr);
  VipsImage* b = vips_image_new_from_file(theirs.c_str(), nullptr);
  size_t na = 0, nb = 0;
  void* pa = a ? vips_image_write_to_memory(a, &na) : nullptr;
  void* pb = b ? vips_image_write_to_memory(b, &nb) : nullptr;
  if (pa && pb) {
    r.width = vips_image_get_width(a);
    r.height = vips_image_get_height(a);
    r.ok = na == nb && r.width == vips_image_get_width(b) && r.height == vips_image_get_height(b) &&
           vips_image_get_bands(a) == vips_image_get_bands(b);
    if (r.ok) {
      const auto* x = static_cast<const uint8_t*>(pa);
      const auto* y = static_cast<const uint8_t*>(pb);
      double sum = 0;
      for (size_t i = 0; i < na; ++i) {
        const int d = std::abs(int(x[i]) - int(y[i]));
        r.largest = std::max(r.largest, d);
        sum += d;
      }
      r.mean = na ? sum / double(na) : 0;
    } else {
      r.width = -1;
    }
  }
  g_free(pa);
  g_free(pb);
  for (VipsImage* im : {a, b})
    if (im) g_object_unref(im);
  vips_shutdown();
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Side {
  bool ok = true;
  double ms = 0, mb = 0;
  int threads = 0;
};

Side Measure(int runs, const std::function<Report()>& body) {
  Side s;
  std::vector<double> ms, mb;
  for (int i = 0; i < runs; ++i) {
    const ChildRun c = InChild(body);
    if (!c.report.ok) {
      s.ok = false;
      return s;
    }
    ms.push_back(c.report.seconds * 1000);
    mb.push_back(double(c.peakKb) / 1024);
    s.threads = c.report.threads;
  }
  s.ms = Median(ms);
  s.mb = Median(mb);
  return s;
}

std::string LoadLine() {
  std::ifstream f("/proc/loadavg");
  std::string s;
  std::getline(f, s);
  return s + " (" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " processors)";
}

// MemAvailable in bytes (0 when unknown).
int64_t MemAvailable() {
  std::ifstream f("/proc/meminfo");
  std::string key;
  int64_t kb = 0;
  std::string unit;
  while (f >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return 0;
}

// Times and measures both sides on a width x height input; false when a
// side failed or the results differ.
bool Table(const std::string& dir, int32_t width, int32_t height, int runs) {
  const std::string in = dir + "/in.jpg", ours = dir + "/ours.jpg", theirs = dir + "/libvips.jpg";
  const ChildRun made = InChild([&] {
    Report r;
    r.ok = bench::MakeWorkloadJpeg(in, width, height);
    return r;
  });
  if (!made.report.ok) {
    std::printf("cannot write the %d x %d input\n", width, height);
    return false;
  }
  const int32_t m = bench::WorkloadMargin(height);
  std::printf("\n%d x %d JPEG (q90, %.1f MB) -> crop %d x %d -> Lanczos3 %d x %d -> JPEG q75, median of %d\n", width,
              height, double(std::filesystem::file_size(in)) / 1e6, width - 2 * m, height - 2 * m,
              bench::kWorkloadOutWidth, bench::kWorkloadOutHeight, runs);
  std::printf("%-9s %9s %11s %7s %9s %11s %7s\n", "threads", "ours ms", "libvips ms", "ratio", "ours MB", "libvips MB",
              "ratio");
  bool good = true;
  for (const int threads : {1, 0}) {
    const Side o = Measure(runs, [&] { return Ours(in, ours, threads); });
    const Side v = Measure(runs, [&] { return Theirs(in, theirs, threads); });
    if (!o.ok || !v.ok) {
      std::printf("%d/%d       %s\n", o.threads, v.threads, !o.ok ? "OURS FAILED" : "LIBVIPS FAILED");
      good = false;
      continue;
    }
    char t[32];
    std::snprintf(t, sizeof t, "%d/%d", o.threads, v.threads);
    std::printf("%-9s %9.0f %11.0f %7.2f %9.0f %11.0f %7.2f\n", t, o.ms, v.ms, o.ms / v.ms, o.mb, v.mb, o.mb / v.mb);
    std::fflush(stdout);
  }
  const Report c = InChild([&] { return Compare(ours, theirs); }).report;
  if (!c.ok) {
    std::printf("check: RESULTS DIFFER IN SIZE or could not be read\n");
    return false;
  }
  // Different decoders and resamplers, then JPEG at q75 each: close, not
  // equal.
  const bool close = c.mean <= 4.0 && c.largest <= 96;
  std::printf("check: both %d x %d; largest difference %d, mean %.2f%s\n", c.width, c.height, c.largest, c.mean,
              close ? "" : "  TOO FAR APART");
  return good && close;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int bigRuns = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
  std::string base = std::filesystem::temp_directory_path();
  if (access("/dev/shm", W_OK) == 0) base = "/dev/shm";
  std::string templ = base + "/pxworkload.XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::printf("no working folder in %s\n", base.c_str());
    return 1;
  }
  const std::string dir = templ;

  std::printf("load average at the start: %s\n", LoadLine().c_str());
  std::printf(
      "threads: ours/libvips (1, then each one's default); peak memory: the child's maximum resident set, "
      "nothing subtracted\n");
  const ChildRun emptyOurs = InChild([] { return Report{true}; });
  const ChildRun emptyTheirs = InChild([] {
    Report r;
    r.ok = StartVips();
    vips_shutdown();
    return r;
  });
  std::printf("a child that only starts: ours %.1f MB, libvips %.1f MB\n", double(emptyOurs.peakKb) / 1024,
              double(emptyTheirs.peakKb) / 1024);

  bool good = Table(dir, 6000, 4000, runs);
  if (bigRuns > 0) {
    // The input is made from a picture in memory, and ours holds the decoded
    // picture and its crop at once: four pictures' worth is asked for.
    const int64_t need = int64_t{4} * 24000 * 16000 * 3;
    const int64_t avail = MemAvailable();
    if (avail < need)
      std::printf("\n24000 x 16000 skipped: %.1f GB available, %.1f GB needed\n", double(avail) / 1e9,
                  double(need) / 1e9);
    else good = Table(dir, 24000, 16000, bigRuns) && good;
  }
  std::printf("\nload average at the end: %s\n", LoadLine().c_str());
  std::filesystem::remove_all(dir);
  return good ? 0 : 1;
}
