// Helpers shared by the bitmap tests: a progress recorder usable as a load
// call-back, and the count of live objects of a class.
#pragma once

#include <cstring>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/kvBitmap.h"

struct TProgressLog {
  std::vector<float> Calls;
  int StopAt = -1;  // the call (0-based) that answers False; −1 never

  bool OnProgress(float Progress) {
    Calls.push_back(Progress);
    return int(Calls.size()) - 1 != StopAt;
  }
  TLoadCallBack Callback() { return TLoadCallBack::Of<&TProgressLog::OnProgress>(this); }
};

inline int CountLive(const char* ClassName) {
  int n = 0;
  for (TRefObject* o = TRefObject::First(); o; o = o->Next())
    if (std::strcmp(o->ClassName(), ClassName) == 0) ++n;
  return n;
}
