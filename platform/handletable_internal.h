#pragma once
// Handles that name objects across threads, for messages that carry a
// number instead of a pointer. A worker looks a handle up (and acts on the
// object) under the table's lock; an object leaves the table under the same
// lock before it goes, so a late message finds nothing rather than a dead
// object. Handles count up from 1 and are never given twice; 0 names nothing.
#include <mutex>
#include <unordered_map>

namespace pixoran {

template <class THandle, class T>
class TPXHandleTable {
 public:
  // A new handle that names nothing until Set: for an object that must know
  // its handle while it is made.
  THandle Reserve() {
    std::lock_guard<std::mutex> guard(lock_);
    return next_++;
  }
  // A new handle naming object.
  THandle Add(T* object) {
    std::lock_guard<std::mutex> guard(lock_);
    const THandle handle = next_++;
    objects_[handle] = object;
    return handle;
  }
  void Set(THandle handle, T* object) {
    std::lock_guard<std::mutex> guard(lock_);
    objects_[handle] = object;
  }
  void Remove(THandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    objects_.erase(handle);
  }
  // The object handle names, or nullptr.
  T* Find(THandle handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }
  // Calls use(object) under the lock, so the object cannot leave meanwhile;
  // false, without the call, when handle names nothing.
  template <class F>
  bool WithObject(THandle handle, F&& use) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = objects_.find(handle);
    if (it == objects_.end()) return false;
    use(it->second);
    return true;
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<THandle, T*> objects_;
  THandle next_ = 1;
};

}  // namespace pixoran
