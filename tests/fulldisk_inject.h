#pragma once
// A full disk for the tests: while armed, every positioned write and kernel
// file copy of this process fails with ENOSPC, as a disk with no room left
// answers once a sparse file's size is set. A countdown fails only the N-th
// write instead (TFailNthWrite), for running an operation once per write it
// makes. Include in one source file of a test executable only: it defines
// the C library's pwrite and copy_file_range for the whole executable,
// passing through when disarmed.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>

namespace pixoran::testing {

inline std::atomic<bool>& DiskFull() {
  static std::atomic<bool> full{false};
  return full;
}

// Writes left until the one that fails (-1: none armed), writes seen since
// arming, and whether the armed one has failed.
inline std::atomic<long>& WriteCountdown() {
  static std::atomic<long> left{-1};
  return left;
}
inline std::atomic<long>& WritesSeen() {
  static std::atomic<long> seen{0};
  return seen;
}
inline std::atomic<bool>& WriteFailed() {
  static std::atomic<bool> failed{false};
  return failed;
}

// True when this write is to fail: the disk is full, or it is the N-th.
inline bool FailThisWrite() {
  if (DiskFull()) return true;
  if (WriteCountdown().load() < 0) return false;
  ++WritesSeen();
  if (WriteCountdown().fetch_sub(1) != 1) return false;
  WriteFailed() = true;
  return true;
}

// Fails the n-th write (and only that one) from here to the end of the scope.
class TFailNthWrite {
 public:
  explicit TFailNthWrite(long n) {
    WritesSeen() = 0;
    WriteFailed() = false;
    WriteCountdown() = n > 0 ? n : -1;
  }
  ~TFailNthWrite() { WriteCountdown() = -1; }
  TFailNthWrite(const TFailNthWrite&) = delete;
  TFailNthWrite& operator=(const TFailNthWrite&) = delete;
  bool Failed() const { return WriteFailed(); }
  long Seen() const { return WritesSeen(); }
};

// Fills the disk for one scope.
class TFullDiskScope {
 public:
  TFullDiskScope() { DiskFull() = true; }
  ~TFullDiskScope() { DiskFull() = false; }
  TFullDiskScope(const TFullDiskScope&) = delete;
  TFullDiskScope& operator=(const TFullDiskScope&) = delete;
};

}  // namespace pixoran::testing

extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  using TPwrite = ssize_t (*)(int, const void*, size_t, off_t);
  static const auto real = reinterpret_cast<TPwrite>(dlsym(RTLD_NEXT, "pwrite"));
  if (count > 0 && pixoran::testing::FailThisWrite()) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, count, offset);
}

extern "C" ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t len,
                                   unsigned int flags) {
  using TCopy = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int);
  static const auto real = reinterpret_cast<TCopy>(dlsym(RTLD_NEXT, "copy_file_range"));
  if (len > 0 && pixoran::testing::FailThisWrite()) {
    errno = ENOSPC;
    return -1;
  }
  return real(in, inOffset, out, outOffset, len, flags);
}

#ifdef PIXORAN_FAULT_PLAIN_WRITES
#include <sys/stat.h>
// Opted in by the executable that includes this: plain writes to regular
// files fail too (the files Qt writes, such as a printed PDF). Other
// descriptors (the test's own output, pipes) are never touched.
extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  using TWrite = ssize_t (*)(int, const void*, size_t);
  static const auto real = reinterpret_cast<TWrite>(dlsym(RTLD_NEXT, "write"));
  if (count > 0 && fd > 2 && (pixoran::testing::DiskFull() || pixoran::testing::WriteCountdown().load() >= 0)) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pixoran::testing::FailThisWrite()) {
      errno = ENOSPC;
      return -1;
    }
  }
  return real(fd, buf, count);
}
#endif
