#include "foundation/kvRuntime.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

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
