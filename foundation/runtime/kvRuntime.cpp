#include "foundation/runtime/kvRuntime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <random>

#include "foundation/runtime/kxExceptions.h"

TExceptProc ExceptProc = nullptr;
int ExitCode = 0;

void IgnoreUnhandledException(TObject*, void*) {}

namespace {
// Hands the exception being handled to ExceptProc (or the default report).
void ReportUnhandled() {
  TObject* obj = ExceptObject();
  if (ExceptProc) {
    ExceptProc(obj, ExceptAddr());
    return;
  }
  if (obj) {
    ShowException(obj, ExceptAddr());
    return;
  }
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unhandled exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception\n");
  }
}
}  // namespace

[[noreturn]] void TerminateOnUnhandledException() {
  if (std::current_exception()) {
    try {
      ReportUnhandled();
    } catch (...) {
    }
  }
  std::fflush(stderr);
  std::_Exit(kUnhandledExceptionExitCode);
}

int RunMain(const std::function<int()>& body) {
  std::set_terminate(TerminateOnUnhandledException);
  try {
    ExitCode = body();
    return ExitCode;
  } catch (...) {
    try {
      ReportUnhandled();
    } catch (...) {
    }
  }
  ExitCode = kUnhandledExceptionExitCode;
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kUnhandledExceptionExitCode);
}

// ---------------------------------------------------------------------------
// The run-time generator

namespace {
std::mutex RandLock;
uint32_t RandState = 0;
bool RandStateSet = false;

// 64 bits from std::random_device (the kernel's getrandom) mixed with the
// wall clock's nanoseconds. The tick count cannot serve, since it counts
// from the process's start and so repeats its few values at every start.
uint32_t ClockAndDeviceBits() {
  uint64_t v = uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
  try {
    std::random_device device;
    v ^= (uint64_t(device()) << 32) | device();
  } catch (...) {
    // Without random_device the clock alone makes the value.
  }
  // splitmix64's finaliser spreads the clock's low bits over the word.
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  v ^= v >> 31;
  return uint32_t(v ^ (v >> 32));
}

uint32_t (*StateSource)() = &ClockAndDeviceBits;
}  // namespace

int32_t Random(int32_t N) {
  if (N < 1) return 0;
  std::lock_guard<std::mutex> lock(RandLock);
  if (!RandStateSet) {
    RandState = StateSource();
    RandStateSet = true;
  }
  RandState = RandState * 134775813u + 1u;
  return int32_t((uint64_t(RandState) * uint64_t(N)) >> 32);
}

void Randomize() {
  std::lock_guard<std::mutex> lock(RandLock);
  RandState = StateSource();
  RandStateSet = true;
}

namespace rtl::test {
void SetRandSeed(uint32_t Value) {
  std::lock_guard<std::mutex> lock(RandLock);
  RandState = Value;
  RandStateSet = true;
}

void SetSeedSource(uint32_t (*Source)()) {
  std::lock_guard<std::mutex> lock(RandLock);
  StateSource = Source ? Source : &ClockAndDeviceBits;
}
}  // namespace rtl::test
