// The test seam of a platform call: a process-wide handler that takes the
// call's place while installed, and a guard that installs one while it lives.
#pragma once

#include <mutex>
#include <utility>

namespace os::test {

// The installed handler (empty: the real call), read and replaced under a
// lock so that any thread may make the call.
template <class Handler>
class HandlerSlot {
 public:
  // A copy of the handler installed now.
  Handler Get() {
    std::lock_guard<std::mutex> lock(FLock);
    return FHandler;
  }
  // Installs handler; answers the one installed before.
  Handler Exchange(Handler handler) {
    std::lock_guard<std::mutex> lock(FLock);
    std::swap(FHandler, handler);
    return handler;
  }

 private:
  std::mutex FLock;
  Handler FHandler;
};

// Installs a handler through Set while it lives, then puts back the one that
// was installed before.
template <class Handler, Handler (*Set)(Handler)>
class ScopedHandler {
 public:
  explicit ScopedHandler(Handler handler) : FPrevious(Set(std::move(handler))) {}
  ~ScopedHandler() { Set(std::move(FPrevious)); }
  ScopedHandler(const ScopedHandler&) = delete;
  ScopedHandler& operator=(const ScopedHandler&) = delete;

 private:
  Handler FPrevious;
};

}  // namespace os::test
