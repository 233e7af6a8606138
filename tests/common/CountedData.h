// A data object that counts how often it was freed, for tests of who frees
// posted data and when.
#pragma once

#include "foundation/runtime/SysObj.h"

class TCountedData : public TRefObject {
  KV_CLASS(TCountedData)
  explicit TCountedData(int* freed) : Freed(freed) {}
  int* Freed;

 protected:
  void Dispose() override {
    ++*Freed;
    TRefObject::Dispose();
  }
};
