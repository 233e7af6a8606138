// Records the lines written to the process log while a LogCapture lives.
#pragma once

#include <mutex>
#include <vector>

#include "foundation/log/kvLog.h"

namespace testlog {

// The lines of the current capture. Read it directly only when no other
// thread can be writing; LoggedLines takes a copy under the lock.
inline std::vector<String> gLogged;
inline std::mutex gLoggedLock;

inline std::vector<String> LoggedLines() {
  std::lock_guard<std::mutex> Hold(gLoggedLock);
  return gLogged;
}

class TRecordLog : public TLog {
  KV_CLASS(TRecordLog)
  void WriteRaw(const String& Line) override {
    std::lock_guard<std::mutex> Hold(gLoggedLock);
    gLogged.push_back(Line);
  }
};

// A log that keeps its own lines, for tests that hold the log object.
class TLinesLog : public TLog {
  KV_CLASS(TLinesLog)
  std::vector<String> Lines;
  void WriteRaw(const String& Line) override { Lines.push_back(Line); }
};

// Clears gLogged and sets a recording log; takes the log away when it goes.
struct LogCapture {
  LogCapture() {
    {
      std::lock_guard<std::mutex> Hold(gLoggedLock);
      gLogged.clear();
    }
    SetLog(New<TRecordLog>().Detach());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { SetLog(nullptr); }
};

}  // namespace testlog
