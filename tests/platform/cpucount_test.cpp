// The CPUs the process may use: a quota's text read as the kernel writes
// it, and an affinity mask of one CPU giving one.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/cpucount.h"

using namespace pixoran;

TEST(CPUCount, QuotaTextsGiveTheCPUsTheyGrant) {
  struct Row {
    const char* text;
    int32_t cpus;
  };
  const Row rows[] = {
      {"max 100000", 0},
      {"200000 100000", 2},
      {"150000 100000", 2},
      {"50000 100000", 1},
      {"-1 100000", 0},
      {"100000 0", 0},
      {"", 0},
      {"abc 100000", 0},
      {"400000 100000\n", 4},
      {"12x 100000", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(CPUsFromQuota(r.text), r.cpus) << '"' << r.text << '"';
}

TEST(CPUCountThread, AnAffinityOfOneCPUGivesOne) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  int32_t inThread = 0;
  // The mask is the calling thread's: pin a thread of our own, not the test's.
  std::thread t([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof(one), &one) == 0) inThread = PlatformUsableCPUCount();
  });
  t.join();
  EXPECT_EQ(inThread, 1);
  EXPECT_LE(PlatformUsableCPUCount(), CPU_COUNT(&allowed));
  EXPECT_GE(PlatformUsableCPUCount(), 1);
}
