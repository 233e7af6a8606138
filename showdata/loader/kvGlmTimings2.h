// The show clock: the current show time, written by the engine on the UI
// thread and read by the slide loader's worker and the slides it produced.
#pragma once

#include <atomic>

#include "foundation/runtime/SysObj.h"

class ITiming : public IInterface {
 public:
  virtual double GetTime() = 0;

 protected:
  ~ITiming() = default;
};

class TTiming : public TRefObject, public ITiming {
  KV_CLASS(TTiming)
  // Written by one thread and read by another: relaxed order keeps it
  // lock-free and defined.
  std::atomic<double> Time{0};

  explicit TTiming(double Start = 0) : Time(Start) {}
  static Ref<TTiming> Create(double Start) { return New<TTiming>(Start); }

  double GetTime() override { return Time.load(std::memory_order_relaxed); }
  void SetTime(double Value) { Time.store(Value, std::memory_order_relaxed); }
  // IInterface, on the object's own count.
  os::HRESULT QueryInterface(const TGUID& iid, void** out) override { return TRefObject::QueryInterface(iid, out); }
  int32_t AddRef() override { return TRefObject::AddRef(); }
  int32_t Release() override { return TRefObject::Release(); }
};
