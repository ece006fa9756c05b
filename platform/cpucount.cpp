/*
 * Works out how many CPUs the process can use. It counts the CPUs in the affinity mask, falls back
 * to hardware_concurrency, and caps the result by the smallest CPU quota found in any control
 * group listed in /proc/self/cgroup. For each listed path, QuotaOnPath walks up to the root
 * reading cpu.max (v2) or the v1 quota and period files. CPUsFromQuota turns each text into a
 * whole CPU count. The quota is read once and kept in a function-local static.
 */
#include "platform/cpucount.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace pixoran {

int32_t CPUsFromQuota(const std::string& quotaAndPeriod) {
  std::istringstream in(quotaAndPeriod);
  std::string quotaText;
  long long period = 0;
  // Two whitespace-separated tokens are required; a missing or non-positive period, or the word
  // max, means no limit and gives 0.
  if (!(in >> quotaText >> period) || period <= 0 || quotaText == "max") return 0;
  char* end = nullptr;
  const long long quota = std::strtoll(quotaText.c_str(), &end, 10);
  if (end == quotaText.c_str() || *end != '\0' || quota <= 0) return 0;
  // Rounds up so a partial CPU counts as one: quota 150000 with period 100000 gives (150000 +
  // 99999) / 100000 = 2.
  const long long cpus = (quota + period - 1) / period;
  // Capped at 1 << 20 so a huge quota cannot overflow the cast to int32_t.
  return static_cast<int32_t>(std::min<long long>(cpus, 1 << 20));
}

namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  // Reads up to the first NUL, so the whole file including newlines; a missing file yields an
  // empty string, which CPUsFromQuota treats as no limit.
  if (f) std::getline(f, s, '\0');
  return s;
}

// The least quota on the path from the process's group up to the root:
// a parent's quota holds for every group below it.
int32_t QuotaOnPath(const std::string& mount, std::string group, bool v2) {
  int32_t least = 0;
  for (;;) {
    // The root group "/" maps to the mount directory itself rather than mount plus a trailing
    // slash.
    const std::string dir = mount + (group == "/" ? "" : group);
    const int32_t n =
        v2 ? CPUsFromQuota(ReadSmallFile(dir + "/cpu.max"))
           : CPUsFromQuota(ReadSmallFile(dir + "/cpu.cfs_quota_us") + " " + ReadSmallFile(dir + "/cpu.cfs_period_us"));
    if (n > 0 && (least == 0 || n < least)) least = n;
    if (group.empty() || group == "/") break;
    const size_t slash = group.find_last_of('/');
    // Drops the last path component: "/a/b" becomes "/a", then "/a" becomes "/", and the pass
    // reading the root then stops.
    group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
  }
  return least;
}

// Read once: a group's quota is set when a container starts.
int32_t CGroupQuotaCPUs() {
  std::ifstream f("/proc/self/cgroup");
  std::string line;
  int32_t least = 0;
  while (std::getline(f, line)) {
    // "<id>:<controllers>:<path>"; cgroup v2 has id 0 and no controllers.
    const size_t a = line.find(':');
    // b stays npos when either colon is missing, and such a line is skipped.
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    int32_t n = 0;
    if (controllers.empty()) {
      n = QuotaOnPath("/sys/fs/cgroup", path, true);
    } else {
      std::stringstream names(controllers);
      std::string name;
      bool cpu = false;
      while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
      if (!cpu) continue;
      // The comma list of controllers names the mount directory; if no quota is found there, the
      // plain cpu directory is tried.
      n = QuotaOnPath("/sys/fs/cgroup/" + controllers, path, false);
      if (n == 0) n = QuotaOnPath("/sys/fs/cgroup/cpu", path, false);
    }
    if (n > 0 && (least == 0 || n < least)) least = n;
  }
  return least;
}

}  // namespace

int32_t PlatformUsableCPUCount() {
  // Computed on the first call only and shared by later calls; function-local static
  // initialisation is thread-safe.
  static const int32_t quota = CGroupQuotaCPUs();
  int32_t n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  // A failed affinity call or empty set falls back to hardware_concurrency, which may itself be 0;
  // the final max keeps the result at least 1.
  if (n <= 0) n = static_cast<int32_t>(std::thread::hardware_concurrency());
  if (quota > 0) n = std::min(n, quota);
  return std::max(n, 1);
}

}  // namespace pixoran
