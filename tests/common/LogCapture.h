// Records the lines written to the process log while a LogCapture lives.
#pragma once

#include <vector>

#include "foundation/kvLog.h"

namespace testlog {

// The lines of the current capture.
inline std::vector<String> gLogged;

class TRecordLog : public TLog {
  KV_CLASS(TRecordLog)
  void WriteRaw(const String& Line) override { gLogged.push_back(Line); }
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
    gLogged.clear();
    SetLog(New<TRecordLog>().Detach());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { SetLog(nullptr); }
};

}  // namespace testlog
