// Small objects the container and stream tests hand around: a counted object
// that notes its Dispose (and may run a hook there), a plain object that notes
// its deletion, and a progress callback that counts its calls.
#pragma once

#include <functional>
#include <utility>

#include "foundation/runtime/SysObj.h"

class TDisposeCounter : public TRefObject {
  KV_CLASS(TDisposeCounter)
  explicit TDisposeCounter(int* disposes, std::function<void()> hook = nullptr)
      : FDisposes(disposes), FHook(std::move(hook)) {}

 protected:
  void Dispose() override {
    ++*FDisposes;
    if (FHook) FHook();
    TRefObject::Dispose();
  }

 private:
  int* FDisposes;
  std::function<void()> FHook;
};

class TDeleteCounter : public TObject {
  KV_CLASS(TDeleteCounter)
  explicit TDeleteCounter(int* deleted) : FDeleted(deleted) {}
  ~TDeleteCounter() override { ++*FDeleted; }

 private:
  int* FDeleted;
};

struct TProgressCounter {
  int Calls = 0;
  void Count(TObject*) { ++Calls; }
  TMethod<void(TObject*)> Event() { return TMethod<void(TObject*)>::Of<&TProgressCounter::Count>(this); }
};
