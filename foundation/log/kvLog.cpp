/*
 * Formats trace lines and passes them to a replaceable sink, with one log object shared by the
 * process. The typed writers turn their values into text and end in the virtual WriteLine, which
 * adds the optional prefixes and calls OnWriteRaw; by default that leads to the object's WriteRaw,
 * where a stream log encodes and writes the line. TExclLog holds its lock around this whole path.
 * InitLog must run before elapsed times and the banner's start time mean anything.
 */
#include "foundation/log/kvLog.h"

#include "foundation/files/kxFileUtils.h"
#include "foundation/locale/kvDateUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/streams/kvStream.h"
#include "foundation/streams/kxFileStream.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/threads/kvTiming.h"
#include "foundation/threads/kxThreads2.h"
#include "platform/kernel/osKernel.h"

TThreadIdFunc ThreadIdFunc = nullptr;
os::SYSTEMTIME LogStartTime{};
uint32_t LogStartTick = 0;

namespace {

TLog* gProcessLog = nullptr;

constexpr int32_t kThreadIdDigits = 4;

// Wraps to 0 after 2^32 ms, about 49.7 days; unsigned differences stay right across one wrap.
uint32_t LowTick() { return uint32_t(GetTickMs()); }

template <class T, class F>
String JoinValues(std::span<const T> Values, F Format) {
  String result;
  for (size_t i = 0; i < Values.size(); ++i) {
    if (i > 0) result += TLog::kValueSeparator;
    result += Format(Values[i]);
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// TLog

TLog::TLog() { OnWriteRaw = TLogWriteRaw::Of<&TLog::WriteRaw>(this); }

void TLog::WriteRaw(const String&) {}

void TLog::WriteLine(const String& Text) {
  // 1. Without the switches: Prefix + Text.
  if (!ShowThreadId && !ShowTime) {
    if (OnWriteRaw) OnWriteRaw(Prefix + Text);
    return;
  }
  // 2. The thread id and the elapsed time in front.
  String line = Prefix;
  // Thread id 0x1A3 at 1532 ms gives "#01A3 [1532] " before the text. With no ThreadIdFunc set the
  // "#" part is left out.
  if (ShowThreadId && ThreadIdFunc) line += u"#" + IntToHexStr(ThreadIdFunc(), kThreadIdDigits) + u" ";
  if (ShowTime) line += u"[" + IntToStr(LogElapsedMs()) + u"] ";
  line += Text;
  // 3.
  if (OnWriteRaw) OnWriteRaw(line);
}

void TLog::WriteInt(const String& Text, int32_t Value, const String& Suffix) {
  WriteLine(Text + IntToStr(Value) + Suffix);
}

void TLog::WriteFloat(const String& Text, double Value, const String& Suffix) {
  WriteLine(Text + FloatToStrTrim(Value, kFloatDecimals) + Suffix);
}

void TLog::WriteFloats(const String& Text, std::span<const double> Values, const String& Suffix) {
  WriteLine(Text + JoinValues(Values, [](double v) { return FloatToStrTrim(v, kFloatDecimals); }) + Suffix);
}

void TLog::WriteBool(const String& Text, bool Value, const String& Suffix) {
  WriteLine(Text + (Value ? u"True" : u"False") + Suffix);
}

// With 64-bit values, 0x100000005 is written as 5 and 0xFFFFFFFF as -1.
void TLog::WriteInts(const String& Text, std::span<const intptr_t> Values, const String& Suffix) {
  WriteLine(Text + JoinValues(Values, [](intptr_t v) { return IntToStr(int32_t(uint32_t(uintptr_t(v)))); }) +
            Suffix);
}

void TLog::WritePoint(const String& Text, const os::POINT& Point, const String& Suffix) {
  const intptr_t values[] = {Point.x, Point.y};
  WriteInts(Text, values, Suffix);
}

void TLog::WriteRect(const String& Text, const os::RECT& Rect, const String& Suffix) {
  const intptr_t values[] = {Rect.left, Rect.top, Rect.right, Rect.bottom};
  WriteInts(Text, values, Suffix);
}

void TLog::MarkTime(uint32_t& Tick) { Tick = LowTick(); }

// From start 0xFFFFFFF0 to tick 0x10 the unsigned difference is 0x20, so 32 ms are written even
// though the counter wrapped.
void TLog::WriteElapsed(const String& Text, uint32_t StartTick, const String& Suffix) {
  WriteLine(Text + IntToStr(int32_t(LowTick() - StartTick)) + Suffix);
}

// The switches are members that WriteLine reads, so they are saved, cleared and put back on both
// ways out; a failing write would otherwise leave the prefixes off for good.
void TLog::WriteStartBanner() {
  const bool showThreadId = ShowThreadId;
  const bool showTime = ShowTime;
  ShowThreadId = false;
  ShowTime = false;
  const String rule(size_t(kBannerWidth), u'=');
  try {
    WriteLine(String());
    WriteLine(rule);
    WriteLine(u"Program : " + ExeFileName);
    WriteLine(u"started : " + FormatLogDateTime(LogStartTime));
    WriteLine(rule);
  } catch (...) {
    ShowThreadId = showThreadId;
    ShowTime = showTime;
    throw;
  }
  ShowThreadId = showThreadId;
  ShowTime = showTime;
}

// ---------------------------------------------------------------------------
// TDumpLog, TExclLog, TStreamLog, TFileLog

void TDumpLog::WriteLine(const String&) {}

TExclLog::TExclLog() : FLock(New<TCriticalSection>().Detach()) {}

// The elapsed time is read inside the lock too, so the times in the output follow the order of the
// lines.
void TExclLog::WriteLine(const String& Text) {
  TScopedLock lock(FLock);
  TLog::WriteLine(Text);
}

void TExclLog::Dispose() {
  FreeAndNil(FLock);
  TLog::Dispose();
}

void TStreamLog::WriteRaw(const String& Line) {
  if (!FStream) return;
  // One write per line: the mark (for an empty stream), the text, CR LF.
  std::string bytes;
  // The size decides, not the position, so a file opened for appending with text in it gets no
  // second mark.
  if (FStream->GetSize() == 0) bytes = "\xEF\xBB\xBF";
  std::string text;
  WideToUtf8(text, Line);
  bytes += text;
  bytes += "\r\n";
  FStream->WriteAnsiString(bytes);
}

void TStreamLog::SetStream(TStream* Stream, bool Owns) {
  // Passing the current stream again only changes who owns it; closing it first could free the
  // very object that is to be kept.
  if (Stream != FStream) {
    CloseStream();
    FStream = Stream;
  }
  FOwnsStream = Owns;
}

void TStreamLog::CloseStream() {
  if (FOwnsStream) Free(FStream);
  FStream = nullptr;
}

void TStreamLog::Dispose() {
  CloseStream();
  TExclLog::Dispose();
}

Ref<TFileLog> TFileLog::Create(const String& FileName, bool Append) {
  // 1. The lock exists from here on.
  Ref<TFileLog> log = New<TFileLog>();
  // 2.
  const String name = FileName.empty() ? DefaultLogFileName() : FileName;
  log->FFileName = name;
  // 3. A file that cannot be had leaves the lines in memory, and why.
  TStream* stream = OpenLogFile(name, Append, &log->FFailure).Detach();
  if (!stream) stream = New<TMemoryStream>().Detach();
  // 4.
  log->SetStream(stream, true);
  return log;
}

// ---------------------------------------------------------------------------
// The process log and helpers

TLog* GetLog() { return gProcessLog; }

void SetLog(TLog* Log) {
  if (Log && Log == gProcessLog) return;
  TLog* old = gProcessLog;
  // The new log is in place before the old one is freed, so code run by the old log's Dispose
  // already finds the new one through GetLog.
  gProcessLog = Log ? Log : CreateDefaultLog().Detach();
  Free(old);
}

Ref<TLog> CreateDefaultLog() { return New<TDumpLog>(); }

void WriteLogLine(const String& Text) {
  TLog* log = gProcessLog;
  if (!log) return;
  try {
    log->WriteLine(Text);
  } catch (...) {
  }
}

// Turns negative about 24.8 days after the start, when the difference passes 2^31 - 1.
int32_t LogElapsedMs() { return int32_t(LowTick() - LogStartTick); }

Ref<TFileStream> OpenLogFile(const String& FileName, bool Append, String* Why) {
  Ref<TFileStream> stream = TFileStream::CreateEmpty();
  try {
    // 1. Read and write, others read only; the program's own file: no link
    // followed, a new file for the user alone.
    stream->Open(FileName, os::GENERIC_READ | os::GENERIC_WRITE, uint8_t(os::FILE_SHARE_READ),
                 uint8_t(Append ? os::OPEN_ALWAYS : os::CREATE_ALWAYS), os::FILE_FLAG_OWN_FILE);
    if (Append) stream->SetPosition(stream->GetSize());
    // 2. Prove it writable: one blank, then position and size back.
    const int64_t pos = stream->GetPosition();
    // With a 120-byte file opened for appending, the blank makes it 121 and the next two steps
    // bring position and size back to 120. A new file returns to size 0, which TStreamLog needs to
    // write its mark.
    stream->WriteByte(0x20);
    stream->SetPosition(pos);
    stream->SetSize(pos);
  } catch (...) {
    // 3. Nothing is reported; the system's reason goes to the caller.
    if (Why) *Why = os::LastErrorReason();
    return Ref<TFileStream>();
  }
  return stream;
}

String DefaultLogFileName() { return ChangeFileExt(ExeFileName, u".log"); }

String FormatLogDateTime(const os::SYSTEMTIME& Stamp) {
  return FormatDateMask(Stamp, String()) + u" " +
         FormatTimeFlags(Stamp, tfHour | tfMinute | tfSecond | tfMilliseconds);
}

// Both clocks are read together so that the zero point of the elapsed time matches the start time
// in the banner.
void InitLog() {
  GetLocalSystemTime(LogStartTime);
  LogStartTick = LowTick();
}
