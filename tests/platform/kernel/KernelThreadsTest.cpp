/*
 * Checks mutexes, events, handles, threads, critical sections, the tick clock and the end of a
 * process, using real threads and one forked child. Ownership belongs to a thread, so a test that
 * asks whether something is held asks from a second thread, where the owner's own recursive wait
 * cannot hide the answer. Waits that should fail use a zero or short time-out; most that should
 * succeed use kLongWaitMs, so that a hang becomes a failure. Workers reach the test's locals by
 * address, so tests wait for them before those locals go. The tick source and the subreaper
 * setting belong to the whole process and are put back after use.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/osHandles.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/osProcess.h"
#include "platform/kernel/osThreads.h"
#include "platform/kernel/time/osTime.h"
#include "tests/common/WaitHelpers.h"

namespace {

using namespace testwait;

// Runs fn on a thread made by CreateThread and waits for it to end.
template <class Fn>
void RunOnKernelThread(Fn fn) {
  // A lambda without captures converts to the plain function pointer CreateThread takes, so fn
  // itself travels through the void pointer. It is passed by address and must live until the
  // thread ends, which is what the wait below is for.
  os::HANDLE h = os::CreateThread(
      nullptr, 0, [](void* p) -> os::DWORD { (*static_cast<Fn*>(p))(); return 0; }, &fn, 0, nullptr);
  // A failed ASSERT leaves only this helper, not the test that called it; the test is marked as
  // failed but runs on.
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(os::WaitForSingleObject(h, kLongWaitMs), os::WAIT_OBJECT_0);
  os::CloseHandle(h);
}

TEST(KernelMutex, IsRecursiveForItsOwnerAndKeepsOthersOut) {
  os::HANDLE m = os::CreateMutex(nullptr, os::FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(os::WaitForSingleObject(m, 0), os::WAIT_OBJECT_0);
  // The owner's second wait returns at once even with INFINITE and raises the depth to 2, so two
  // releases are due.
  EXPECT_EQ(os::WaitForSingleObject(m, os::INFINITE), os::WAIT_OBJECT_0);

  // A wait of no time for a mutex another thread holds answers without
  // waiting (one that waited would never return: the owner keeps it).
  RunOnKernelThread([&] {
    EXPECT_EQ(os::WaitForSingleObject(m, 0), os::WAIT_TIMEOUT);
    // A release by a thread that is not the owner is refused and does not lower the owner's depth,
    // as the two releases below show.
    EXPECT_EQ(os::ReleaseMutex(m), os::FALSE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_OWNER);
  });

  // One release per wait: after the first the mutex is still held.
  EXPECT_TRUE(os::ReleaseMutex(m));
  RunOnKernelThread([&] { EXPECT_EQ(os::WaitForSingleObject(m, 0), os::WAIT_TIMEOUT); });
  EXPECT_TRUE(os::ReleaseMutex(m));
  // The depth is back at 0, so this thread is no longer the owner and a third release fails.
  EXPECT_FALSE(os::ReleaseMutex(m));
  RunOnKernelThread([&] {
    EXPECT_EQ(os::WaitForSingleObject(m, 0), os::WAIT_OBJECT_0);
    // Without this release the thread would end as the owner and leave the mutex abandoned.
    EXPECT_TRUE(os::ReleaseMutex(m));
  });
  EXPECT_TRUE(os::CloseHandle(m));
}

TEST(KernelMutex, CreatedOwnedBelongsToTheCaller) {
  // Creating it owned counts as one wait, so the single release below frees it.
  os::HANDLE m = os::CreateMutex(nullptr, os::TRUE, nullptr);
  RunOnKernelThread([&] { EXPECT_EQ(os::WaitForSingleObject(m, 0), os::WAIT_TIMEOUT); });
  EXPECT_TRUE(os::ReleaseMutex(m));
  os::CloseHandle(m);
}

TEST(KernelMutex, OwnerThatEndsHoldingItAbandonsItOnce) {
  // However the owner ends: a kernel thread returning, a kernel thread whose
  // procedure throws, a thread of the standard library.
  struct Way {
    const char* name;
    // Each function returns only after its thread has ended, leaving the mutex held by a thread
    // that no longer exists.
    void (*hold)(os::HANDLE m);
  } ways[] = {
      {"kernel thread returns",
       [](os::HANDLE m) { RunOnKernelThread([&] { EXPECT_EQ(os::WaitForSingleObject(m, 0), os::WAIT_OBJECT_0); }); }},
      {"kernel thread throws",
       [](os::HANDLE m) {
         RunOnKernelThread([&] {
           os::WaitForSingleObject(m, 0);
           os::WaitForSingleObject(m, 0);  // held twice
           throw std::runtime_error("escaped");
         });
       }},
      {"std::thread", [](os::HANDLE m) { std::thread([&] { os::WaitForSingleObject(m, 0); }).join(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    os::HANDLE m = os::CreateMutex(nullptr, os::FALSE, nullptr);
    // Capture surrounds every way, though only the throwing one is expected to print, to keep its
    // report out of the test output.
    testing::internal::CaptureStderr();
    way.hold(m);
    testing::internal::GetCapturedStderr();  // the thrower's report line
    // WAIT_ABANDONED is a successful wait: it hands over ownership along with the news that the
    // last owner died.
    EXPECT_EQ(os::WaitForSingleObject(m, 0), os::WAIT_ABANDONED);
    // The waiter owns it now (once, whatever depth the dead owner had).
    RunOnKernelThread([&] { EXPECT_EQ(os::WaitForSingleObject(m, 0), os::WAIT_TIMEOUT); });
    EXPECT_TRUE(os::ReleaseMutex(m));
    // The depth started again at 1 for the new owner. In the throwing case the dead thread had
    // held it twice, yet one release was enough.
    EXPECT_FALSE(os::ReleaseMutex(m));
    // The abandonment has been reported, so this wait and the next give the ordinary result.
    EXPECT_EQ(os::WaitForSingleObject(m, 0), os::WAIT_OBJECT_0);
    EXPECT_TRUE(os::ReleaseMutex(m));
    EXPECT_EQ(os::WaitForSingleObject(m, 0), os::WAIT_OBJECT_0);
    EXPECT_TRUE(os::ReleaseMutex(m));
    os::CloseHandle(m);
  }
}

TEST(KernelMutex, EscapingExceptionIsReportedInOneLine) {
  testing::internal::CaptureStderr();
  // An exception that leaves a thread's start function normally ends the whole program. Here the
  // thread must still end in an orderly way, or the wait in RunOnKernelThread would not succeed.
  RunOnKernelThread([] { throw std::runtime_error("worker failed"); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("worker failed"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(KernelMutex, TimedWaitLastsAtLeastItsTimeOut) {
  os::HANDLE m = os::CreateMutex(nullptr, os::TRUE, nullptr);
  RunOnKernelThread([&] {
    auto start = Clock::now();
    EXPECT_EQ(os::WaitForSingleObject(m, 100), os::WAIT_TIMEOUT);
    // Only the lower bound is checked, since a busy machine may wake the thread later.
    EXPECT_GE(MsSince(start), 100);
  });
  os::ReleaseMutex(m);
  os::CloseHandle(m);
}

TEST(KernelMutex, WaiterIsWokenWhenTheOwnerReleases) {
  os::HANDLE m = os::CreateMutex(nullptr, os::TRUE, nullptr);
  os::HANDLE waiting = os::CreateEvent(nullptr, os::TRUE, os::FALSE, nullptr);
  std::thread waiter([&] {
    // Signals that the waiter is running and about to wait, not that it is already blocked. The
    // wait succeeds whether the release comes before or after it begins.
    os::SetEvent(waiting);
    EXPECT_EQ(os::WaitForSingleObject(m, kLongWaitMs), os::WAIT_OBJECT_0);
    os::ReleaseMutex(m);
  });
  os::WaitForSingleObject(waiting, kLongWaitMs);
  os::ReleaseMutex(m);
  waiter.join();
  os::CloseHandle(waiting);
  os::CloseHandle(m);
}

TEST(KernelEvent, ManualResetReleasesEveryWaiterUntilReset) {
  // The second argument makes it manual-reset, the third leaves it unsignalled at first.
  os::HANDLE e = os::CreateEvent(nullptr, os::TRUE, os::FALSE, nullptr);
  EXPECT_EQ(os::WaitForSingleObject(e, 0), os::WAIT_TIMEOUT);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (os::WaitForSingleObject(e, kLongWaitMs) == os::WAIT_OBJECT_0) ++woken;
    });
  // The threads need not be waiting yet: the event stays signalled, so one that arrives late
  // passes as well.
  EXPECT_TRUE(os::SetEvent(e));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  // The three waits have not used up the signal; only ResetEvent clears it.
  EXPECT_EQ(os::WaitForSingleObject(e, 0), os::WAIT_OBJECT_0);
  EXPECT_TRUE(os::ResetEvent(e));
  auto start = Clock::now();
  EXPECT_EQ(os::WaitForSingleObject(e, 50), os::WAIT_TIMEOUT);
  EXPECT_GE(MsSince(start), 50);
  os::CloseHandle(e);
}

TEST(KernelEvent, AutoResetReleasesOneWaiter) {
  // Auto-reset and signalled from the start: the first wait succeeds and clears the signal, so the
  // second one times out.
  os::HANDLE e = os::CreateEvent(nullptr, os::FALSE, os::TRUE, nullptr);
  EXPECT_EQ(os::WaitForSingleObject(e, 0), os::WAIT_OBJECT_0);
  EXPECT_EQ(os::WaitForSingleObject(e, 0), os::WAIT_TIMEOUT);
  os::SetEvent(e);
  EXPECT_EQ(os::WaitForSingleObject(e, 0), os::WAIT_OBJECT_0);
  os::CloseHandle(e);
}

TEST(KernelHandles, ClosedHandleIsStaleAndNeverMatchesANewObject) {
  os::HANDLE e = os::CreateEvent(nullptr, os::TRUE, os::FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e, os::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(os::CloseHandle(e));
  // Made right after the close, when a freed slot is most likely to be used again. The value must
  // still differ, or an old copy of the handle would reach the new object.
  os::HANDLE again = os::CreateEvent(nullptr, os::TRUE, os::TRUE, nullptr);
  EXPECT_NE(again, e);

  // A closed handle, null, the invalid value and a number not obtained from any create call must
  // all be refused alike.
  os::HANDLE bad[] = {e, nullptr, os::INVALID_HANDLE_VALUE, reinterpret_cast<os::HANDLE>(uintptr_t(0x12345))};
  for (os::HANDLE h : bad) {
    // Cleared before each call, so that an error left by an earlier one cannot pass for this
    // call's.
    os::SetLastError(0);
    EXPECT_EQ(os::WaitForSingleObject(h, 0), os::WAIT_FAILED);
    EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
    os::SetLastError(0);
    EXPECT_FALSE(os::CloseHandle(h));
    EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(os::SetEvent(h));
  }
  // A handle of the wrong kind.
  EXPECT_FALSE(os::ReleaseMutex(again));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
  os::CloseHandle(again);
}

TEST(KernelThreads, HandleIsSignalledWhenTheThreadEnds) {
  struct Shared {
    // Holds the thread back until the checks on a running thread are done.
    os::HANDLE go;
    os::DWORD seenId = 0;
  } shared{os::CreateEvent(nullptr, os::TRUE, os::FALSE, nullptr)};
  os::DWORD id = 0;
  os::HANDLE h = os::CreateThread(
      nullptr, 64 * 1024,
      [](void* p) -> os::DWORD {
        auto* s = static_cast<Shared*>(p);
        // Written without a lock: the test reads it only after the wait for the thread's end.
        s->seenId = os::GetCurrentThreadId();
        os::WaitForSingleObject(s->go, os::INFINITE);
        return 42;
      },
      &shared, 0, &id);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, os::GetCurrentThreadId());
  EXPECT_EQ(os::WaitForSingleObject(h, 0), os::WAIT_TIMEOUT);
  os::DWORD code = 0;
  EXPECT_TRUE(os::GetExitCodeThread(h, &code));
  // While the thread runs the call succeeds and gives STILL_ACTIVE in place of an exit code.
  EXPECT_EQ(code, os::STILL_ACTIVE);
  os::SetEvent(shared.go);
  EXPECT_EQ(os::WaitForSingleObject(h, kLongWaitMs), os::WAIT_OBJECT_0);
  EXPECT_EQ(shared.seenId, id);
  EXPECT_TRUE(os::GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 42u);
  // Refused as not supported rather than as a bad handle: the handle is still open, although its
  // thread has ended.
  EXPECT_FALSE(os::TerminateThread(h, 0));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_SUPPORTED);
  os::CloseHandle(h);
  os::CloseHandle(shared.go);
}

TEST(KernelThreads, ClosingTheHandleOfARunningThreadDetachesIt) {
  struct Shared {
    os::HANDLE go, done;
  } shared{os::CreateEvent(nullptr, os::TRUE, os::FALSE, nullptr),
           os::CreateEvent(nullptr, os::TRUE, os::FALSE, nullptr)};
  os::HANDLE h = os::CreateThread(
      nullptr, 0,
      [](void* p) -> os::DWORD {
        auto* s = static_cast<Shared*>(p);
        os::WaitForSingleObject(s->go, os::INFINITE);
        os::SetEvent(s->done);
        return 0;
      },
      &shared, 0, nullptr);
  // The thread cannot have finished, because go is not set yet. With its handle gone, the done
  // event is the only sign of its progress.
  EXPECT_TRUE(os::CloseHandle(h));
  os::SetEvent(shared.go);
  // Also keeps shared alive for as long as the thread uses it.
  EXPECT_EQ(os::WaitForSingleObject(shared.done, kLongWaitMs), os::WAIT_OBJECT_0);
  os::CloseHandle(shared.go);
  os::CloseHandle(shared.done);
}

TEST(KernelThreads, BelowNormalPriorityReadsBackOrIsRefusedCleanly) {
  os::HANDLE go = os::CreateEvent(nullptr, os::TRUE, os::FALSE, nullptr);
  os::HANDLE h = os::CreateThread(
      nullptr, 0, [](void* p) -> os::DWORD { return os::WaitForSingleObject(p, os::INFINITE); }, go, 0,
      nullptr);
  EXPECT_EQ(os::GetThreadPriority(h), os::THREAD_PRIORITY_NORMAL);
  // Whether priorities may be changed depends on the rights of the process, so either answer
  // passes. A refusal must say access denied and leave the priority at normal.
  if (os::SetThreadPriority(h, os::THREAD_PRIORITY_BELOW_NORMAL)) {
    EXPECT_EQ(os::GetThreadPriority(h), os::THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_TRUE(os::SetThreadPriority(h, os::THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(os::GetThreadPriority(h), os::THREAD_PRIORITY_LOWEST);
    // Going back to normal is what the undo rule guarantees.
    EXPECT_TRUE(os::SetThreadPriority(h, os::THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(os::GetThreadPriority(h), os::THREAD_PRIORITY_NORMAL);
  } else {
    EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
    EXPECT_EQ(os::GetThreadPriority(h), os::THREAD_PRIORITY_NORMAL);
  }
  // 3 is not one of the accepted levels, which is reported as a bad parameter whatever rights the
  // process has.
  EXPECT_FALSE(os::SetThreadPriority(h, 3));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  os::SetEvent(go);
  os::WaitForSingleObject(h, kLongWaitMs);
  // An ended thread has no priority.
  EXPECT_EQ(os::GetThreadPriority(h), os::THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_FALSE(os::SetThreadPriority(h, os::THREAD_PRIORITY_NORMAL));
  os::CloseHandle(h);
  os::CloseHandle(go);
}

TEST(KernelCriticalSection, IsRecursiveForItsOwner) {
  os::CRITICAL_SECTION cs;
  os::InitializeCriticalSection(&cs);
  os::EnterCriticalSection(&cs);
  EXPECT_TRUE(os::TryEnterCriticalSection(&cs));
  // Asked from another thread, since the owner's own try would succeed and only deepen the
  // recursion.
  std::thread([&] { EXPECT_FALSE(os::TryEnterCriticalSection(&cs)); }).join();
  os::LeaveCriticalSection(&cs);
  // One of two entries has been left, so the section is still closed to others.
  std::thread([&] { EXPECT_FALSE(os::TryEnterCriticalSection(&cs)); }).join();
  os::LeaveCriticalSection(&cs);
  std::thread([&] {
    EXPECT_TRUE(os::TryEnterCriticalSection(&cs));
    os::LeaveCriticalSection(&cs);
  }).join();
  os::DeleteCriticalSection(&cs);
}

// A fake millisecond source for the tick functions.
std::atomic<os::ULONGLONG> gFakeTicks{0};
// A plain function, as SetTickSource is given a function and no data; the value therefore sits in
// a global.
os::ULONGLONG FakeTicks() { return gFakeTicks.load(); }

TEST(KernelTime, TickSourceCanBeReplacedAndThe32BitTicksWrap) {
  // 16 below the 32-bit limit. Adding 0x20 gives 0x100000010, which the 64-bit count shows whole
  // while the 32-bit ones keep only the low part, 0x10.
  gFakeTicks = 0xFFFFFFF0ull;
  os::test::SetTickSource(FakeTicks);
  os::DWORD before = os::timeGetTime();
  EXPECT_EQ(before, 0xFFFFFFF0u);
  gFakeTicks += 0x20;
  EXPECT_EQ(os::timeGetTime(), 0x10u);
  EXPECT_EQ(os::GetTickCount(), 0x10u);
  EXPECT_EQ(os::GetTickCount64(), 0x100000010ull);
  // Unsigned subtraction survives the wrap: 0x10 - 0xFFFFFFF0 is 0x20 modulo 2^32, the time that
  // really passed.
  EXPECT_EQ(os::DWORD(os::timeGetTime() - before), 0x20u);
  // Null brings the real clock back; left out, later tests would see time standing still.
  os::test::SetTickSource(nullptr);
  EXPECT_NE(os::GetTickCount64(), 0x100000010ull);
}

TEST(KernelTime, SleepLastsAtLeastItsTime) {
  // The sleep is timed with two clocks, so the tick count is checked against the standard
  // library's as well.
  os::ULONGLONG start = os::GetTickCount64();
  auto clockStart = Clock::now();
  os::Sleep(50);
  EXPECT_GE(os::GetTickCount64() - start, 50u);
  EXPECT_GE(MsSince(clockStart), 50);
  os::Sleep(0);  // only yields
  EXPECT_EQ(os::timeBeginPeriod(1), os::TIMERR_NOERROR);
  EXPECT_EQ(os::timeEndPeriod(1), os::TIMERR_NOERROR);
}

TEST(KernelProcess, SystemQueries) {
  os::SYSTEM_INFO info;
  os::GetSystemInfo(&info);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_NE(os::GetCurrentProcessId(), 0u);
  EXPECT_EQ(os::CoInitialize(nullptr), os::S_OK);
  // Starts out non-null, so the null check further down proves that the failed call cleared it.
  void* object = &info;
  EXPECT_EQ(os::CoCreateInstance(os::GUID{}, nullptr, os::CLSCTX_INPROC_SERVER, os::GUID{}, &object),
            os::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  os::CoUninitialize();
  EXPECT_TRUE(os::MessageBeep(0));
  EXPECT_FALSE(os::IsDebuggerPresent());
}

// An ending process hands its memory to a holder process, which holds no
// file of it, blocks every signal, runs at the ending thread's nice value
// and keeps the memory until the whole process has ended (a thread still
// running after the ending one frees nothing), then ends itself.
TEST(KernelProcess, HandOverMemoryAtEndHoldsTheMemoryUntilTheProcessEnded) {
  // The holder comes to this process once its parent has ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // The report pipe brings the holder's process id out of the child; the release pipe tells the
  // child's last thread when to end.
  int report[2], release[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  // 64 MiB, large enough to stand out in the holder's resident size, which is compared with 65536
  // kB below.
  constexpr size_t kBytes = size_t(64) << 20;
  constexpr int kNice = 7;
  const pid_t ending = ::fork();
  ASSERT_GE(ending, 0);
  if (ending == 0) {
    // Memory of its own, a thread that outlives the ending one until
    // released, and the hand-over from a thread at a nice value of its own.
    char* memory = static_cast<char*>(std::malloc(kBytes));
    // Allocated pages become resident only when touched, so without this the memory would not show
    // in VmRSS.
    std::memset(memory, 1, kBytes);
    // On Linux a nice value belongs to a thread. This one takes 19 and the ending thread 7, so the
    // holder's value tells which of them it followed.
    std::thread([fd = release[0]] {
      ::setpriority(PRIO_PROCESS, 0, 19);
      char c = 0;
      // Blocks until the test writes its byte; the exit after it then ends the whole child with
      // status 0.
      [[maybe_unused]] const ssize_t got = ::read(fd, &c, 1);
      ::_exit(0);
    }).detach();
    ::setpriority(PRIO_PROCESS, 0, kNice);
    const int holder = os::HandOverMemoryAtEnd();
    [[maybe_unused]] const ssize_t put = ::write(report[1], &holder, sizeof holder);
    ::syscall(SYS_exit, 0);  // this thread alone
  }
  ::close(report[1]);
  ::close(release[0]);
  int holder = 0;
  // The write end on this side is closed, so a child that dies before reporting gives end of file
  // and a failed check instead of a read that hangs.
  ASSERT_EQ(::read(report[0], &holder, sizeof holder), ssize_t(sizeof holder));
  ::close(report[0]);
  EXPECT_GT(holder, 0) << "no holder was started";
  if (holder > 0) {
    const std::string proc = "/proc/" + std::to_string(holder);
    auto fds = [&] {
      size_t n = 0;
      std::error_code ec;
      // If the directory cannot be opened the count stays 0, which does not match the one file
      // expected.
      for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec); !ec && it != decltype(it)(); ++it) ++n;
      return n;
    };
    // Its files: the pidfd of the ending process alone.
    EXPECT_TRUE(testwait::Eventually([&] { return fds() == 1; })) << fds() << " files open";
    std::ifstream statusFile(proc + "/status");
    std::string line;
    long rssKb = 0;
    unsigned long long blocked = 0;
    while (std::getline(statusFile, line)) {
      if (line.rfind("VmRSS:", 0) == 0) rssKb = std::stol(line.substr(6));
      // The mask is printed in hexadecimal, hence base 16.
      if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
    }
    EXPECT_GE(rssKb, long(kBytes >> 10)) << "it does not share the ending process's memory";
    // Signal s is bit s - 1 of the mask, so SIGTERM, 15, is bit 14.
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGSEGV}) EXPECT_TRUE(blocked >> (s - 1) & 1) << s;
    std::ifstream statFile(proc + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or parentheses, so
    // splitting starts after the last one. That makes field[0] the third field of the line, the
    // state; field[1] is the parent and field[16] the nice value.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    ASSERT_GE(field.size(), 17u);
    EXPECT_NE(field[0], "Z") << "it ended before the process it came from";
    EXPECT_EQ(std::stoi(field[1]), ending);
    EXPECT_EQ(std::stoi(field[16]), kNice);
  }
  // Until this byte arrives the lingering thread keeps the child alive, so all the checks above
  // saw the holder while its parent was still running.
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  ::close(release[1]);
  int status = -1;
  ASSERT_EQ(::waitpid(ending, &status, 0), ending);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (holder > 0) {
    // Now the memory's last user, it ends.
    status = -1;
    // The child's end makes this process the holder's parent, as a subreaper, and only then can it
    // be waited for. Earlier tries fail and are repeated.
    EXPECT_TRUE(testwait::Eventually([&] { return ::waitpid(holder, &status, WNOHANG) == holder; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
