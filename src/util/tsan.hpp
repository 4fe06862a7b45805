// Hand-overs of memory between threads that ThreadSanitizer cannot see, made known to it: Fast DDS
// (not built with it) shares a payload pool between the readers and writers of one topic name in a
// process and passes a buffer on through reference counts in its own code. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace vlm::util {

// Holds a buffer for the scope: what the previous holder did to it happens before, what this one
// does happens before the next holder.
class TsanHeld {
 public:
#if defined(__SANITIZE_THREAD__)
  explicit TsanHeld(void* addr) : addr_(addr) { __tsan_acquire(addr_); }
  ~TsanHeld() { __tsan_release(addr_); }

 private:
  void* addr_;
#else
  explicit TsanHeld(void*) {}
#endif
 public:
  TsanHeld(const TsanHeld&) = delete;
  TsanHeld& operator=(const TsanHeld&) = delete;
};

}  // namespace vlm::util
