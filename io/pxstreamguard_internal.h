#pragma once
// Puts a stream back where it was on the way out of a scope, on every path:
// a format probe looks at what follows the position and leaves it there
// whether it answers, returns early or throws.
#include <cstdint>

#include "platform/streams.h"

namespace pixoran {

class TPositionGuard {
 public:
  TPositionGuard(TStream& s, int64_t pos) : s_(s), pos_(pos) {}
  // The stream's position now.
  explicit TPositionGuard(TStream& s) : TPositionGuard(s, s.Position()) {}
  ~TPositionGuard() {
    // A stream that cannot seek back has failed already; a destructor must not throw.
    try {
      s_.SetPosition(pos_);
    } catch (...) {}
  }
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;
  int64_t Start() const { return pos_; }

 private:
  TStream& s_;
  int64_t pos_;
};

}  // namespace pixoran
