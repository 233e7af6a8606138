// Main of the benchmark program: the start-up list, then every benchmark.
#include <benchmark/benchmark.h>

#include "foundation/runtime/SysObj.h"
#include "startup/kvStartup.h"

int main(int argc, char** argv) {
  InitAllModules();
  SkipLeakReport = true;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
