// Creating and freeing small reference-counted objects (which link into and
// out of the live-object list under its lock) against plain new/delete of a
// class of the same shape.
#include <benchmark/benchmark.h>

#include "foundation/runtime/SysObj.h"

namespace {

class TSmallObj : public TRefObject {
  KV_CLASS(TSmallObj)
  int Value = 0;
};

void BM_RefObjectCreateFree(benchmark::State& state) {
  for (auto _ : state) {
    Ref<TSmallObj> obj = New<TSmallObj>();
    benchmark::DoNotOptimize(obj.Get());
  }
}
BENCHMARK(BM_RefObjectCreateFree)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

struct TPlainObj {
  virtual ~TPlainObj() = default;
  int Value = 0;
};

void BM_PlainNewDelete(benchmark::State& state) {
  for (auto _ : state) {
    TPlainObj* obj = new TPlainObj;
    benchmark::DoNotOptimize(obj);
    delete obj;
  }
}
BENCHMARK(BM_PlainNewDelete)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

}  // namespace
