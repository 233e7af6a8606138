// Interleavings of picture providers made certain without sleeps: a
// provider that waits at a gate until the test opens it, and a closing that
// runs on a thread of its own while a call is held at the gate.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "showdata/loader/kvGlmFileAccessor2.h"

namespace showtest {

class TProviderGate {
 public:
  // A provider that waits at the gate and answers nothing.
  Ref<TBitmapStore> Answer(TFileSource*, const String&) {
    std::unique_lock<std::mutex> guard(Lock);
    Arrived = true;
    Signal.notify_all();
    Signal.wait(guard, [this] { return IsOpen; });
    return nullptr;
  }
  TImageProviderProc Proc() { return TImageProviderProc::Of<&TProviderGate::Answer>(this); }

  void WaitArrived() {
    std::unique_lock<std::mutex> guard(Lock);
    Signal.wait(guard, [this] { return Arrived; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(Lock);
    IsOpen = true;
    Signal.notify_all();
  }

  // With a call held at the gate: runs Close on its own thread and opens
  // the gate once Close has ended or a provider's release waits for a call
  // to end (then Close ends after the held call).
  void CloseWhileHeld(const std::function<void()>& Close) {
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      Close();
      closed = true;
    });
    while (!closed && ProviderReleasesWaiting == 0) std::this_thread::yield();
    Open();
    closer.join();
  }

 private:
  std::mutex Lock;
  std::condition_variable Signal;
  bool Arrived = false;
  bool IsOpen = false;
};

}  // namespace showtest
