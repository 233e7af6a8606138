/*
 * Runs the program's body and turns an exception that escapes it, or a call of the terminate
 * handler, into one report and an immediate exit with a fixed code. It also keeps the random
 * generator, a 32-bit state behind a mutex that is seeded from the clock at the first draw unless
 * a seed was set before.
 */
#include "foundation/kvRuntime.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "foundation/kvTiming.h"
#include "foundation/kxExceptions.h"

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
    // Rethrown only to learn its type, which works because both callers run while the exception is
    // still being handled.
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
      // A report that itself throws is swallowed, so the exit below is still reached.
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
uint32_t RandSeed = 0;
bool RandSeeded = false;
}  // namespace

int32_t Random(int32_t N) {
  if (N < 1) return 0;
  std::lock_guard<std::mutex> lock(RandLock);
  if (!RandSeeded) {
    RandSeed = uint32_t(GetTickMs());
    RandSeeded = true;
  }
  RandSeed = RandSeed * 134775813u + 1u;
  // The high half of the 64-bit product lies in 0..N-1: state 0x80000000 with N = 10 gives 5.
  return int32_t((uint64_t(RandSeed) * uint64_t(N)) >> 32);
}

void Randomize() {
  std::lock_guard<std::mutex> lock(RandLock);
  RandSeed = uint32_t(GetTickMs());
  RandSeeded = true;
}

namespace rtl::test {
void SetRandSeed(uint32_t Value) {
  std::lock_guard<std::mutex> lock(RandLock);
  RandSeed = Value;
  RandSeeded = true;
}
}  // namespace rtl::test
