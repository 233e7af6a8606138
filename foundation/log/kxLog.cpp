/*
 * Connects the process log to the platform by supplying the thread id and a log that writes to the
 * debugger output.
 */
#include "foundation/log/kxLog.h"

#include "foundation/runtime/kxTypes.h"
#include "platform/kernel/osProcess.h"
#include "platform/kernel/osThreads.h"

namespace {

uint32_t CurrentThreadId() { return os::GetCurrentThreadId(); }

}  // namespace

void TStdLog::WriteRaw(const String& Line) { OutputDebugText(Line); }

void OutputDebugText(const String& Text, uint32_t Number) {
  if (Number == kNoLogNumber) {
    os::OutputDebugString(Text.c_str());
    return;
  }
  // Number is shown signed, so 0xFFFFFFFF appears as -1.
  const String line = Text + IntToStr(int32_t(Number));
  os::OutputDebugString(line.c_str());
}

void InitKxLog() {
  SetLog(CreateDefaultLog().Detach());
  ThreadIdFunc = &CurrentThreadId;
}
