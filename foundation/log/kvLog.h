// The process log: one process-wide TLog that every subsystem writes trace
// lines to, and the small class family behind it.
//
// By default the process log is a TDumpLog, which discards every line
// without formatting it. The program's entry installs a TFileLog ("filelog":
// a UTF-8 file next to the program, byte-order mark and CR LF line ends) or a
// TStdLog ("log": the debugger output, stderr here) before anything is
// traced. There are no levels.
//
// A line is Prefix, then (when switched on) "#" with the thread id in
// upper-case hexadecimal of at least four digits and a blank, then "[" the
// milliseconds since start-up "] ", then the text. Nothing in the program
// switches the two prefixes on.
//
// Any thread may write. TExclLog and its descendants serialise whole lines
// on their lock, so lines of different threads never interleave; SetLog is
// for start-up, before any worker runs.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"
#include "platform/kernel/time/osSystemTime.h"
#include "platform/window/osWindow.h"

class TStream;
class TFileStream;
class TCriticalSection;

using TLogWriteRaw = TMethod<void(const String&)>;

class TLog : public TRefObject {
  KV_CLASS(TLog)
  // Separator of the values of the array writers.
  static constexpr const char16_t* kValueSeparator = u", ";
  static constexpr int32_t kFloatDecimals = 16;
  static constexpr int32_t kBannerWidth = 64;

  TLog();

  // Receives each finished line; the object's own WriteRaw unless replaced.
  TLogWriteRaw OnWriteRaw;
  String Prefix;
  bool ShowThreadId = false;
  bool ShowTime = false;

  // Takes one finished line; empty here, so a plain TLog formats and
  // discards.
  virtual void WriteRaw(const String& Line);
  // Formats one line and hands it to OnWriteRaw.
  virtual void WriteLine(const String& Text);

  // Typed writers: one WriteLine each, Text + the value(s) + Suffix.
  void WriteInt(const String& Text, int32_t Value, const String& Suffix = String());
  void WriteFloat(const String& Text, double Value, const String& Suffix = String());
  void WriteFloats(const String& Text, std::span<const double> Values, const String& Suffix = String());
  void WriteBool(const String& Text, bool Value, const String& Suffix = String());
  // The low 32 bits of each value, signed.
  void WriteInts(const String& Text, std::span<const intptr_t> Values, const String& Suffix = String());
  void WritePoint(const String& Text, const os::POINT& Point, const String& Suffix = String());
  void WriteRect(const String& Text, const os::RECT& Rect, const String& Suffix = String());
  // Writes nothing: stores the low 32 bits of GetTickMs in Tick.
  void MarkTime(uint32_t& Tick);
  // Text + the milliseconds since StartTick (low 32 bits of GetTickMs) + Suffix.
  void WriteElapsed(const String& Text, uint32_t StartTick, const String& Suffix = String());
  // An empty line, 64 "=", "Program : " + ExeFileName, "started : " + the
  // start time, 64 "="; the two prefix switches are off for these lines.
  void WriteStartBanner();
};

// Discards everything, formatting included: the default process log.
class TDumpLog : public TLog {
  KV_CLASS(TDumpLog)
  void WriteLine(const String& Text) override;
};

// Writes whole lines under its lock.
class TExclLog : public TLog {
  KV_CLASS(TExclLog)
  TExclLog();
  void WriteLine(const String& Text) override;

 protected:
  void Dispose() override;

 private:
  TCriticalSection* FLock = nullptr;
};

// Writes UTF-8 lines ended by CR LF to a stream; a stream that is still
// empty gets the byte-order mark first. Without a stream lines are dropped.
// Write errors reach the caller of WriteLine.
class TStreamLog : public TExclLog {
  KV_CLASS(TStreamLog)
  TStream* Stream() const { return FStream; }
  bool OwnsStream() const { return FOwnsStream; }

  void WriteRaw(const String& Line) override;
  // Closes the current stream when Stream differs from it and keeps Stream;
  // the log owns it when Owns is set.
  void SetStream(TStream* Stream, bool Owns);
  // Frees the stream when the log owns it; the log forgets it either way.
  virtual void CloseStream();

 protected:
  void Dispose() override;

 private:
  TStream* FStream = nullptr;
  bool FOwnsStream = false;
};

// The log file: FileName (DefaultLogFileName when empty), emptied unless
// Append; a file that cannot be opened and written leaves the log in
// memory, with the file's name and the system's reason kept for the caller
// to report.
class TFileLog : public TStreamLog {
  KV_CLASS(TFileLog)
  static Ref<TFileLog> Create(const String& FileName, bool Append);

  // The file the log was meant for.
  const String& FileName() const { return FFileName; }
  // Why that file could not be had; empty when the log writes to it.
  const String& Failure() const { return FFailure; }

 private:
  String FFileName;
  String FFailure;
};

// The process log, without taking a reference; nil only before start-up.
TLog* GetLog();
// Installs Log (a new TDumpLog for nil) and frees the previous log; the
// current log again changes nothing. The process log takes over the
// caller's reference.
void SetLog(TLog* Log);
// A new TDumpLog.
Ref<TLog> CreateDefaultLog();
// One line to the process log, for reports made while an error is being
// handled: nothing before start-up, and a failing write is swallowed.
void WriteLogLine(const String& Text);

// The current thread's id for the "#" prefix; nil until kxLog starts.
using TThreadIdFunc = uint32_t (*)();
extern TThreadIdFunc ThreadIdFunc;
// The local time and the low 32 bits of GetTickMs when the log module
// started.
extern os::SYSTEMTIME LogStartTime;
extern uint32_t LogStartTick;
// Low 32 bits of GetTickMs minus LogStartTick, signed.
int32_t LogElapsedMs();

// The log file opened for reading and writing (others may only read), at
// its end with Append, emptied without; proven writable. Nil when any of
// it fails, Why (when given) := the system's reason. A link at the name is
// never followed and a new file is the user's alone.
Ref<TFileStream> OpenLogFile(const String& FileName, bool Append, String* Why = nullptr);
// ExeFileName with the extension ".log".
String DefaultLogFileName();
// "DD.MM.YYYY hh:mm:ss.zzz".
String FormatLogDateTime(const os::SYSTEMTIME& Stamp);

// LogStartTime and LogStartTick.
void InitLog();
