#pragma once
// Failing allocations for the tests: while armed, the n-th call of the
// global operator new (any form, on any thread) from then on raises
// std::bad_alloc, or gives nullptr for the nothrow forms, as a process out
// of memory does; every other call goes through. Include in one source file
// of a test executable only: it replaces the global operator new and delete
// for the whole executable.
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace pixoran::testing {

// Allocations left until the one that fails (-1: none armed), allocations
// seen since arming, and whether the armed one has failed.
inline std::atomic<long>& NewCountdown() {
  static std::atomic<long> left{-1};
  return left;
}
inline std::atomic<long>& NewsSeen() {
  static std::atomic<long> seen{0};
  return seen;
}
inline std::atomic<bool>& NewFailed() {
  static std::atomic<bool> failed{false};
  return failed;
}
// The thread that armed the countdown, and whether the failed call came from
// another one (a pool thread working a band, say).
inline std::atomic<std::thread::id>& NewArmingThread() {
  static std::atomic<std::thread::id> id{};
  return id;
}
inline std::atomic<bool>& NewFailedElsewhere() {
  static std::atomic<bool> elsewhere{false};
  return elsewhere;
}

inline bool FailThisNew() {
  if (NewCountdown().load(std::memory_order_relaxed) < 0) return false;
  NewsSeen().fetch_add(1, std::memory_order_relaxed);
  if (NewCountdown().fetch_sub(1) != 1) return false;
  NewFailedElsewhere() = std::this_thread::get_id() != NewArmingThread().load();
  NewFailed() = true;
  return true;
}

// Fails the n-th operator new (and only that one) until the end of the scope.
class TFailNthNew {
 public:
  explicit TFailNthNew(long n) {
    NewsSeen() = 0;
    NewFailed() = false;
    NewFailedElsewhere() = false;
    NewArmingThread() = std::this_thread::get_id();
    NewCountdown() = n > 0 ? n : -1;
  }
  ~TFailNthNew() { NewCountdown() = -1; }
  TFailNthNew(const TFailNthNew&) = delete;
  TFailNthNew& operator=(const TFailNthNew&) = delete;
  bool Failed() const { return NewFailed(); }
  // The failed call came from a thread other than the one that armed it.
  bool FailedElsewhere() const { return NewFailed() && NewFailedElsewhere(); }
  long Seen() const { return NewsSeen(); }
};

inline void* AllocateOrNull(std::size_t n, std::size_t align) {
  if (FailThisNew()) return nullptr;
  if (n == 0) n = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(n);
  void* p = nullptr;
  return posix_memalign(&p, align, n) == 0 ? p : nullptr;
}

}  // namespace pixoran::testing

void* operator new(std::size_t n) {
  if (void* p = pixoran::testing::AllocateOrNull(n, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return pixoran::testing::AllocateOrNull(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return pixoran::testing::AllocateOrNull(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = pixoran::testing::AllocateOrNull(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return pixoran::testing::AllocateOrNull(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return pixoran::testing::AllocateOrNull(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
