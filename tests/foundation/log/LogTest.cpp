// The process log: line format, typed writers, the banner, the log file and
// its fallback to memory, the process-wide getter and setter, and whole
// lines from many threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "foundation/log/kvLog.h"
#include "foundation/log/kxLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "foundation/streams/kxFileStream.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/text/osText.h"
#include "platform/kernel/time/osTime.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The log takes and gives UTF-16, while paths and expected lines here are UTF-8, so these two
// convert at the border.
String U(const std::string& s) { return os::Utf8ToUtf16(s); }
std::string A(const String& s) { return os::Utf16ToUtf8(s); }

using testfs::TempFolder;

// Binary mode keeps the bytes as they are, so the checks can see the mark and each CR LF. A file
// that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A log that keeps its finished lines.
class TRecordLog : public TLog {
  KV_CLASS(TRecordLog)
  std::vector<std::string> Lines;
  // Receives the line complete with its prefixes but without a line break, which is why the
  // expected texts below have none.
  void WriteRaw(const String& Line) override { Lines.push_back(A(Line)); }
};

struct RawCounter {
  int Calls = 0;
  void On(const String&) { ++Calls; }
};

TEST(Log, DumpLogFormatsNothing) {
  Ref<TDumpLog> log = New<TDumpLog>();
  RawCounter counter;
  // The hook is bound only to prove that it stays silent: a dump log drops lines before they get
  // this far.
  log->OnWriteRaw = TLogWriteRaw::Of<&RawCounter::On>(&counter);
  log->WriteLine(u"x");
  log->WriteInt(u"n = ", 5);
  EXPECT_EQ(counter.Calls, 0);
}

// A fixed id makes the prefix predictable: 0x1A4 is printed as four hex digits, #01A4.
uint32_t FixedThreadId() { return 0x1A4; }
std::atomic<uint64_t> gTicks{0};
// The tick source is a plain function and can carry no state, so the clock's value is a global
// that the tests move by hand.
uint64_t FakeTicks() { return gTicks.load(); }

TEST(Log, PrefixesHaveTheirExactForm) {
  Ref<TRecordLog> log = New<TRecordLog>();
  const TThreadIdFunc savedFunc = ThreadIdFunc;
  const uint32_t savedTick = LogStartTick;
  gTicks = 5000;
  os::test::SetTickSource(&FakeTicks);
  // InitTiming follows each change of the tick source, here and at the restore; keep the two calls
  // together and in this order.
  InitTiming();
  ThreadIdFunc = &FixedThreadId;
  // Has to be read from the fake clock, before it moves on. The time shown is the distance from
  // this tick, so the step of 1234 gives [1234] whatever the starting value.
  LogStartTick = uint32_t(GetTickMs());
  gTicks += 1234;
  // The parts of a line come in a fixed order: Prefix, thread id, time, text. The three lines
  // switch them on and off to show that each is independent of the others.
  log->ShowThreadId = true;
  log->ShowTime = true;
  log->WriteLine(u"x");
  log->ShowTime = false;
  log->Prefix = u"P:";
  log->WriteLine(u"y");
  ThreadIdFunc = nullptr;  // no id function: no id
  log->ShowTime = true;
  log->WriteLine(u"z");
  ThreadIdFunc = savedFunc;
  LogStartTick = savedTick;
  os::test::SetTickSource(nullptr);
  InitTiming();
  EXPECT_EQ(log->Lines, (std::vector<std::string>{"#01A4 [1234] x", "P:#01A4 y", "P:[1234] z"}));
}

TEST(Log, TypedWritersBuildOneLineEach) {
  Ref<TRecordLog> log = New<TRecordLog>();
  const double floats[] = {0.25, -3.0};
  // The third value needs more than 32 bits; only its low 32 bits are written, so it appears as 5.
  const intptr_t ints[] = {1, -2, intptr_t(0x1'0000'0005)};
  log->WriteFloat(u"f=", 0.5, u";");
  // The closing text may be left out, and a whole number is written without a decimal part: 2, not
  // 2.0.
  log->WriteFloat(u"f=", 2.0);
  log->WriteBool(u"b=", false, u".");
  log->WriteBool(u"b=", true);
  log->WriteInt(u"i=", -7, u" ms");
  // An empty array still gives one line, made of the opening and closing texts alone.
  log->WriteInts(u"[", {}, u"]");
  log->WriteInts(u"v=", ints);
  log->WriteFloats(u"F=", floats, u"!");
  log->WriteFloats(u"F=", {}, u"!");
  log->WritePoint(u"p=", os::POINT{3, -4});
  log->WriteRect(u"r=", os::RECT{1, 2, 30, 40});
  EXPECT_EQ(log->Lines, (std::vector<std::string>{"f=0.5;", "f=2", "b=False.", "b=True", "i=-7 ms", "[]",
                                                  "v=1, -2, 5", "F=0.25, -3!", "F=!", "p=3, -4", "r=1, 2, 30, 40"}));
}

TEST(Log, ElapsedTimeUsesTheLowTickBits) {
  Ref<TRecordLog> log = New<TRecordLog>();
  gTicks = 0xFFFFFF00u;
  os::test::SetTickSource(&FakeTicks);
  InitTiming();
  // Starts at 1 so that the 0 below proves MarkTime has written to it. Time counts from
  // InitTiming, hence 0, and marking adds no line to the log.
  uint32_t mark = 1;
  log->MarkTime(mark);
  EXPECT_EQ(mark, 0u);
  EXPECT_TRUE(log->Lines.empty());
  gTicks += 0x150;  // across the 32-bit wrap of the timer
  // 0xFFFFFF00 + 0x150 no longer fits in 32 bits, yet the difference to the mark must still be
  // 0x150, which is 336 ms.
  log->WriteElapsed(u"took ", mark, u" ms");
  os::test::SetTickSource(nullptr);
  InitTiming();
  EXPECT_EQ(log->Lines, std::vector<std::string>{"took 336 ms"});
}

TEST(Log, BannerFramesProgramAndStartTime) {
  Ref<TRecordLog> log = New<TRecordLog>();
  // Both are switched on to show that the banner leaves them out of its lines and then sets them
  // back; the Prefix does stay on each line.
  log->ShowThreadId = true;
  log->ShowTime = true;
  log->Prefix = u">";
  const os::SYSTEMTIME saved = LogStartTime;
  // The third field of SYSTEMTIME is the weekday and the fourth the day, so the 0 is skipped and
  // the 7 gives 07.03.2024.
  LogStartTime = os::SYSTEMTIME{2024, 3, 0, 7, 9, 5, 4, 12};
  log->WriteStartBanner();
  LogStartTime = saved;
  const std::string rule = ">" + std::string(64, '=');
  EXPECT_EQ(log->Lines, (std::vector<std::string>{">", rule, ">Program : " + A(ExeFileName),
                                                  ">started : 07.03.2024 09:05:04.012", rule}));
  EXPECT_TRUE(log->ShowThreadId);
  EXPECT_TRUE(log->ShowTime);
}

TEST(LogFile, NewFileHasOneMarkAndCrLfLines) {
  TempFolder dir;
  const std::string path = dir / "a.log";
  {
    // The log lives in this block only: leaving it drops the last reference, and the file is read
    // after that.
    Ref<TFileLog> log = TFileLog::Create(U(path), false);
    // Creation also succeeds when the file cannot be opened, with the lines going to memory, so
    // the type of the stream is what proves that a file is in use.
    ASSERT_NE(dynamic_cast<TFileStream*>(log->Stream()), nullptr);
    log->WriteLine(u"first");
    log->WriteLine(u"");
    log->WriteLine(u"\u00e9");
  }
  // The mark is the UTF-8 byte order mark. The literal is split after it because "f" is a hex
  // digit and would otherwise be read as part of the escape \xBF.
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF" "first\r\n\r\n\xC3\xA9\r\n");
  // Appending adds lines without a second mark; without Append the file
  // starts anew.
  {
    Ref<TFileLog> log = TFileLog::Create(U(path), true);
    log->WriteLine(u"more");
  }
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF" "first\r\n\r\n\xC3\xA9\r\nmore\r\n");
  {
    Ref<TFileLog> log = TFileLog::Create(U(path), false);
    log->WriteLine(u"new");
  }
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFnew\r\n");
  // The exact mode is 0600: the owner may read and write, group and others have no access.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LogFile, AnUnusableNameLogsToMemory) {
  TempFolder dir;
  std::ofstream(dir / "plain") << "x";
  const std::string target = dir / "target.txt";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir / "link.log");
  // A path through a regular file, and a symbolic link at the log's name:
  // the reason is the system's own words, as every other message gives it.
  const struct {
    std::string name;
    const char16_t* why;
  } cases[] = {
      {dir / "plain/sub.log", u"Not a directory"},
      {dir / "link.log", u"Permission denied"},
  };
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    String Why;
    // Opening reports failure by a null result and the reason in Why, whereas TFileLog::Create
    // with the same name still gives a working log.
    EXPECT_EQ(OpenLogFile(U(name), false, &Why).Get(), nullptr);
    EXPECT_EQ(Why, why);
    Ref<TFileLog> log = TFileLog::Create(U(name), false);
    EXPECT_NE(dynamic_cast<TMemoryStream*>(log->Stream()), nullptr);
    log->WriteLine(u"kept in memory");
    // 3 bytes for the mark, 14 for the text and 2 for CR LF, so 19 in all.
    EXPECT_EQ(log->Stream()->GetSize(), 3 + 14 + 2);
  }
  // The file behind the link was neither emptied nor written to.
  EXPECT_EQ(ReadAll(target), "keep");
}

TEST(LogFile, OpenLogFileLeavesTheFileAsItWas) {
  TempFolder dir;
  const std::string path = dir / "b.log";
  std::ofstream(path, std::ios::binary) << "abc";
  // Opened for appending: the position is at the end, 3, and opening alone adds nothing, not even
  // a mark.
  Ref<TFileStream> s = OpenLogFile(U(path), true);
  ASSERT_NE(s.Get(), nullptr);
  EXPECT_EQ(s->GetPosition(), 3);
  EXPECT_EQ(s->GetSize(), 3);
  // Gives up the stream before the file is read back.
  s = nullptr;
  EXPECT_EQ(ReadAll(path), "abc");
  EXPECT_EQ(A(DefaultLogFileName()), A(ChangeFileExt(ExeFileName, u".log")));
  EXPECT_EQ(DefaultLogFileName().substr(DefaultLogFileName().size() - 4), u".log");
}

// A file log whose disposal is seen.
class TWatchedLog : public TStreamLog {
  KV_CLASS(TWatchedLog)
  static inline int Disposed = 0;

 protected:
  void Dispose() override {
    // Counts first, then lets the base class finish, so the log still goes the way a TStreamLog
    // does.
    ++Disposed;
    TStreamLog::Dispose();
  }
};

TEST(ProcessLog, SetLogReplacesAndFrees) {
  TLog* saved = GetLog();
  ASSERT_NE(saved, nullptr);
  AddRef(saved);  // keeps the start-up log for the other tests
  TWatchedLog::Disposed = 0;
  TempFolder dir;
  Ref<TWatchedLog> log = New<TWatchedLog>();
  // The log takes over the detached stream, and `true` makes it the owner, so the file is closed
  // when the log goes.
  TFileStream* file = OpenLogFile(U(dir / "c.log"), false).Detach();
  log->SetStream(file, true);
  // Detach passes on the only reference. From here the process log owns the object, and replacing
  // it is what disposes it.
  SetLog(log.Detach());
  // The current log again: nothing freed.
  SetLog(GetLog());
  EXPECT_EQ(TWatchedLog::Disposed, 0);
  GetLog()->WriteLine(u"line");
  // Nil: the file log goes (its file closed) and a TDumpLog comes.
  SetLog(nullptr);
  EXPECT_EQ(TWatchedLog::Disposed, 1);
  EXPECT_NE(dynamic_cast<TDumpLog*>(GetLog()), nullptr);
  EXPECT_EQ(ReadAll(dir / "c.log"), "\xEF\xBB\xBFline\r\n");
  // Gives SetLog the reference taken at the start, which leaves the start-up log current with its
  // count unchanged.
  SetLog(saved);
}

TEST(ProcessLog, LinesOfManyThreadsNeverInterleave) {
  TempFolder dir;
  const std::string path = dir / "t.log";
  {
    Ref<TFileLog> log = TFileLog::Create(U(path), false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // The number is captured by value because the loop changes it while threads run. The log is
      // captured by reference, which is sound as the threads are joined inside the same block.
      threads.emplace_back([&log, t] {
        // Each thread repeats its own letter 200 times, so a piece of another thread's line shows
        // up as a mismatch.
        const String text = U("thread " + std::to_string(t) + " ") + String(200, char16_t(u'a' + t));
        for (int i = 0; i < 200; ++i) log->WriteLine(text);
      });
    }
    for (std::thread& th : threads) th.join();
  }
  std::string all = ReadAll(path);
  ASSERT_EQ(all.substr(0, 3), "\xEF\xBB\xBF");
  std::istringstream in(all.substr(3));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    // The digit follows the seven characters of "thread ". It is a single one, so this reading
    // holds for at most ten threads.
    const int t = line[7] - '0';
    ASSERT_EQ(line, "thread " + std::to_string(t) + " " + std::string(200, char('a' + t)) + "\r");
    ++count;
  }
  // 8 threads with 200 lines each: none lost, none split.
  EXPECT_EQ(count, 1600);
}

TEST(ProcessLog, ReportedExceptionsReachTheLog) {
  TLog* saved = GetLog();
  AddRef(saved);
  Ref<TRecordLog> log = New<TRecordLog>();
  // A copy of the Ref is detached, so the process log gets a reference of its own and the test can
  // still read the lines.
  SetLog(Ref<TRecordLog>(log).Detach());
  TCommonException e(u"it broke");
  testing::internal::CaptureStderr();
  ShowException(&e, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(log->Lines.size(), 1u);
  // The same report goes to both places; stderr differs by the closing newline alone.
  EXPECT_EQ(log->Lines[0] + "\n", err);
  EXPECT_NE(log->Lines[0].find("it broke"), std::string::npos);
  SetLog(saved);
}

TEST(DebugOutput, GoesToStderrWithOrWithoutANumber) {
  testing::internal::CaptureStderr();
  OutputDebugText(u"plain");
  OutputDebugText(u"n=", 42);
  Ref<TStdLog> log = New<TStdLog>();
  log->WriteLine(u"std");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("plain"), std::string::npos);
  EXPECT_NE(err.find("n=42"), std::string::npos);
  EXPECT_NE(err.find("std"), std::string::npos);
  // Called without a number, the text must stand alone, with no 2147483648 (0x80000000) written
  // after it.
  EXPECT_EQ(err.find("plain2147483648"), std::string::npos);
}

}  // namespace
