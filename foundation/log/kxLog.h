// The debugger-output log and the process log's start-up. "Debugger output"
// is stderr here: one UTF-8 line each.
#pragma once

#include <cstdint>

#include "foundation/log/kvLog.h"

// Sends each line to the debugger output.
class TStdLog : public TLog {
  KV_CLASS(TStdLog)
  void WriteRaw(const String& Line) override;
};

// The Number that means "no number".
inline constexpr uint32_t kNoLogNumber = 0x80000000u;
// Text to the debugger output, followed by the decimal Number unless Number
// is kNoLogNumber.
void OutputDebugText(const String& Text, uint32_t Number = kNoLogNumber);

// A TDumpLog as the process log, and ThreadIdFunc.
void InitKxLog();
