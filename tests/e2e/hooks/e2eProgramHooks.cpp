// Linked only into the end-to-end program: what a scenario asks of the
// program through its environment, installed before the program's entry
// runs. Each line is one write to a file opened for appending, so a program
// ended by a signal leaves whole lines.
//
//   VESPERINE_E2E_TRACE=<file>  the engine's trace lines ("...SetActive
//                               (True)...", "PreloadEx Time: ..."), one a
//                               line after the monotonic clock in ns
//   VESPERINE_E2E_JOBS=<file>   a line for each picture job queued: its kind
//                               ("level", "texture fill", "opening", "text
//                               layout", "-"), "slide" or
//                               "other" (its owner), then "ui" or "worker"
//                               (the thread that queued it)
//   VESPERINE_E2E_LOADER_FIRST=1
//                               the show starts playing (the UI thread's
//                               "SetPauseEvent Direct: False", before its
//                               first frame) only once the slide loader has
//                               begun opening a slide's pictures: it came to
//                               the first slide before the screen was ready,
//                               so that it only opens that slide's pictures
//                               and the UI thread makes the rest; and the
//                               engine becomes active only once the levels
//                               its slides asked for are made (a slide drawn
//                               before it becomes active has them then);
//                               read from the trace: with
//                               VESPERINE_E2E_TRACE only
//   VESPERINE_E2E_JOBS_HELD=1   every picture job queued is held unrun while
//                               the program runs: the work handed off stays
//                               under way, however fast the machine
//   VESPERINE_E2E_JOBS_HELD=<kind>
//                               so are the jobs of that kind ("text
//                               layout", "texture fill"), the
//                               others run
//   VESPERINE_E2E_SLIDE_FILLS=hold
//                               picture jobs never end (those the slide loader
//                               queues for the pictures it makes ahead too):
//                               each writes "held" to the jobs file (when one
//                               is named) as it starts on its worker and then
//                               waits there for good, as a decode of a giant
//                               picture on a busy core would
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/log/kvLog.h"
#include "foundation/strings/kvUTF8.h"
#include "playerbase/kvEngineLogs.h"
#include "playerbase/kvPictureJobs.h"

namespace {

int OpenFor(const char* Variable) {
  const char* name = std::getenv(Variable);
  return name && *name ? ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
}

void WriteLine(int Fd, std::string Line) {
  Line += '\n';
  (void)!::write(Fd, Line.data(), Line.size());
}

int gTraceFd = -1;
int gJobsFd = -1;
bool gLoaderFirst = false;
bool gHoldJobs = false;
// The kind of the jobs held; empty: every job.
std::string gHeldKind;

// The jobs held: never released (the program ends with its workers).
std::mutex gHeldLock;
std::condition_variable gHeldRelease;
bool gHoldSlideWork = false;

// The slides' levels asked for, and those made (or dropped unrun); whether
// the slide loader has begun opening pictures.
std::mutex gLevelsLock;
std::condition_variable gLevelsSettled;
int gLevelsAsked = 0, gLevelsDone = 0;
bool gLoaderOpening = false;
// Waits (up to a minute: a program that never gets there fails its
// scenario, it does not hang) until Ready holds, under gLevelsLock.
template <class TReady>
void WaitUntilSettled(TReady Ready) {
  std::unique_lock<std::mutex> guard(gLevelsLock);
  gLevelsSettled.wait_for(guard, std::chrono::seconds(60), Ready);
}

struct TLevelSettles {
  ~TLevelSettles() {
    std::lock_guard<std::mutex> guard(gLevelsLock);
    ++gLevelsDone;
    gLevelsSettled.notify_all();
  }
};

struct TTraceFile {
  void Write(const String& Line) {
    std::string text;
    WideToUtf8(text, Line);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    WriteLine(gTraceFd, std::to_string(int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec) + " " + text);
    if (!gLoaderFirst) return;
    if (text.find("SetPauseEvent Direct: False") != std::string::npos) WaitUntilSettled([] { return gLoaderOpening; });
    if (text.find("SetActive(True)") != std::string::npos)
      WaitUntilSettled([] { return gLevelsDone == gLevelsAsked; });
  }
} gTraceFile;

TPictureJobs::TJob JobQueued(TPictureJobs::TJob Job, const void* Owner, const char* Kind) {
  const std::string kind = Kind ? Kind : "-";
  const bool ui = ::syscall(SYS_gettid) == ::getpid();
  if (gJobsFd >= 0) WriteLine(gJobsFd, kind + (Owner ? " slide" : " other") + (ui ? " ui" : " worker"));
  if (gLoaderFirst && !ui && kind == "opening") {
    std::lock_guard<std::mutex> guard(gLevelsLock);
    gLoaderOpening = true;
    gLevelsSettled.notify_all();
  }
  if (gHoldJobs && (gHeldKind.empty() || kind == gHeldKind)) {
    return [Job = std::move(Job)] {
      std::unique_lock<std::mutex> guard(gHeldLock);
      gHeldRelease.wait(guard, [] { return false; });
      Job();
    };
  }
  if (gHoldSlideWork)
    return [] {
      if (gJobsFd >= 0) WriteLine(gJobsFd, "held");
      for (;;) ::pause();
    };
  if (!gLoaderFirst || !Owner) return Job;
  if (kind == "level") {
    {
      std::lock_guard<std::mutex> guard(gLevelsLock);
      ++gLevelsAsked;
    }
    auto settles = std::make_shared<TLevelSettles>();
    return [Job = std::move(Job), settles] { Job(); };
  }
  return Job;
}

const bool gInstalled = [] {
  gJobsFd = OpenFor("VESPERINE_E2E_JOBS");
  const char* fills = std::getenv("VESPERINE_E2E_SLIDE_FILLS");
  const char* loaderFirst = std::getenv("VESPERINE_E2E_LOADER_FIRST");
  gLoaderFirst = loaderFirst && *loaderFirst;
  const char* held = std::getenv("VESPERINE_E2E_JOBS_HELD");
  gHoldJobs = held && *held;
  if (gHoldJobs && std::strcmp(held, "1") != 0) gHeldKind = held;
  gHoldSlideWork = fills && std::strcmp(fills, "hold") == 0;
  gTraceFd = OpenFor("VESPERINE_E2E_TRACE");
  if (gTraceFd >= 0) {
    InitEngineLogs();
    GetEngineTraceLog()->OnWriteRaw = TLogWriteRaw::Of<&TTraceFile::Write>(&gTraceFile);
  }
  if (gJobsFd >= 0 || gLoaderFirst || gHoldJobs || gHoldSlideWork) TPictureJobs::JobHook = &JobQueued;
  return true;
}();

}  // namespace
