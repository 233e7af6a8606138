#include "foundation/threads/kxThreads2.h"

#include <cstdio>
#include <exception>

#include "foundation/log/kvLog.h"
#include "foundation/threads/SysLock.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/osProcess.h"
#include "platform/kernel/text/osText.h"

uint32_t MainThreadId = 0;
std::atomic<TThreadHook> ThreadHook{nullptr};

bool IsMainThread() { return os::GetCurrentThreadId() == MainThreadId; }

namespace {

// One line on the error output and in the process log.
void ReportLine(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  WriteLogLine(os::Utf8ToUtf16(text));
}

// Reports the exception being handled in one line.
void ReportThreadException(const String& threadName) {
  if (TObject* obj = ExceptObject()) {
    ShowException(obj, ExceptAddr());
    return;
  }
  std::string text = "Exception in thread \"" + os::Utf16ToUtf8(threadName) + "\"";
  try {
    throw;
  } catch (const std::exception& e) {
    text += std::string(": ") + e.what();
  } catch (...) {
  }
  ReportLine(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// TCriticalSection

TCriticalSection::TCriticalSection(TLockRank Rank) : FRank(Rank) { os::InitializeCriticalSection(&FSection); }

void TCriticalSection::Dispose() {
  os::DeleteCriticalSection(&FSection);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TSafeCriticalSection

TSafeCriticalSection::TSafeCriticalSection(TLockRank Rank)
    : FHandle(os::CreateMutex(nullptr, os::FALSE, nullptr)), FRank(Rank) {}

void TSafeCriticalSection::Enter() {
  LockOrderEnter(this, FRank);
  os::DWORD result = os::WaitForSingleObject(FHandle, os::INFINITE);
  if (result == os::WAIT_ABANDONED)
    FAbandoned.store(true);
  else if (result != os::WAIT_OBJECT_0) {
    LockOrderLeave(this, FRank);
    KvAssertFail("Error: TSafeCriticalSection.Enter");
  }
}

void TSafeCriticalSection::Leave() {
  os::ReleaseMutex(FHandle);
  LockOrderLeave(this, FRank);
}

void TSafeCriticalSection::Dispose() {
  if (FHandle) os::CloseHandle(FHandle);
  FHandle = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TMutex

TMutex::TMutex() : FHandle(os::CreateMutex(nullptr, os::FALSE, nullptr)) {}

bool TMutex::TryLock(uint32_t TimeoutMs, bool& Abandoned) {
  // 1. Abandoned once: no wait at all.
  if (FAbandoned.load()) {
    Abandoned = true;
    return false;
  }
  // 2. Wait.
  bool result = false;
  bool taken = false;
  switch (os::WaitForSingleObject(FHandle, TimeoutMs)) {
    case os::WAIT_OBJECT_0:
      result = true;
      taken = true;
      break;
    case os::WAIT_ABANDONED:
      FAbandoned.store(true);
      taken = true;
      break;
    default:
      break;
  }
  // 3. An abandoned mutex is given back and never counts as taken.
  if (FAbandoned.load()) {
    if (taken) os::ReleaseMutex(FHandle);
    result = false;
  }
  // 4.
  Abandoned = FAbandoned.load();
  return result;
}

bool TMutex::Lock() {
  bool abandoned;
  return TryLock(os::INFINITE, abandoned);
}

bool TMutex::Unlock() { return os::ReleaseMutex(FHandle) != os::FALSE; }

void TMutex::Dispose() {
  if (FHandle) os::CloseHandle(FHandle);
  FHandle = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TEvent

TEvent::TEvent() : FHandle(os::CreateEvent(nullptr, os::TRUE, os::FALSE, nullptr)) {}

bool TEvent::SetEvent() { return os::SetEvent(FHandle) != os::FALSE; }

bool TEvent::ResetEvent() { return os::ResetEvent(FHandle) != os::FALSE; }

bool TEvent::WaitFor(uint32_t TimeoutMs) { return os::WaitForSingleObject(FHandle, TimeoutMs) == os::WAIT_OBJECT_0; }

void TEvent::Dispose() {
  if (FHandle) os::CloseHandle(FHandle);
  FHandle = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TThread

TThread::TThread(const String& Name) : FName(Name) {}

os::DWORD ThreadProc(void* Param) {
  auto* thread = static_cast<TThread*>(Param);
  // 1. Refused during shut-down: the thread ends at once, but takes RunMutex
  // and sets Started first, so that IsRunning and WaitFor see it ended
  // rather than starting for ever.
  if (!SysThreadEnter()) {
    thread->FRunMutex->Lock();
    thread->FStarted->SetEvent();
    return 0;
  }
  // The name and id are taken up front: after Execute the object may be gone
  // (a monitor's job thread can release the last reference to its own
  // object).
  os::DWORD id = os::GetCurrentThreadId();
  String name = thread->FName.empty() ? u"Obj: " + os::Utf8ToUtf16(thread->ClassName()) : thread->FName;
  // 2.
  if (TThreadHook hook = ThreadHook.load()) hook(true, name, id);
  // 3. to 5. An exception never leaves the thread: it is reported, and the
  // stop notification and SysThreadLeave still run.
  try {
    if (!thread->FRunMutex->Lock()) throw EMutexTakeOwnershipError();
    thread->FStarted->SetEvent();
    thread->Execute();
  } catch (...) {
    ReportThreadException(name);
  }
  // 6.
  if (TThreadHook hook = ThreadHook.load()) hook(false, name, id);
  // 7.
  SysThreadLeave();
  return 0;
}

bool TThread::Start() {
  // 1.
  if (IsRunning()) return false;
  // 2.
  TMutex* oldMutex = FRunMutex;
  FRunMutex = New<TMutex>().Detach();
  Free(oldMutex);
  if (FHandle) os::CloseHandle(FHandle);
  FHandle = nullptr;
  FTerminated.store(false);
  FreeAndNil(FStarted);
  FStarted = New<TEvent>().Detach();
  // 3.
  os::DWORD id;
  FHandle = os::CreateThread(nullptr, 0, ThreadProc, this, 0, &id);
  if (FHandle) return true;
  // No thread: back to "never started", or IsRunning would call it starting
  // for ever and Dispose would wait for a thread that does not exist.
  FreeAndNil(FRunMutex);
  FreeAndNil(FStarted);
  return false;
}

void TThread::Terminate() { FTerminated.store(true); }

bool TThread::WaitFor(uint32_t TimeoutMs) {
  // 1.
  if (FStarted && !FStarted->WaitFor(TimeoutMs)) return false;
  // 2.
  if (!FRunMutex) return true;
  // 3. Taken, or found abandoned: the thread has ended.
  bool abandoned;
  bool taken = FRunMutex->TryLock(TimeoutMs, abandoned);
  return taken || abandoned;
}

bool TThread::IsRunning() {
  // 1. Never started.
  if (!FRunMutex) return false;
  // 2. Free: the thread has not taken it yet (starting).
  bool abandoned;
  if (FRunMutex->TryLock(0, abandoned)) return FRunMutex->Unlock();
  // 3. Abandoned: ended; held: running.
  return !abandoned;
}

void TThread::Kill() {
  if (!IsRunning()) return;
  if (os::TerminateThread(FHandle, 0)) {
    os::MessageBeep(0);
    WaitForEnd();
    return;
  }
  // Ending a thread by force would leave its locks held and its data
  // half-written: it runs on, detached, and keeps what it uses.
  ReportLine("Thread \"" + os::Utf16ToUtf8(FName.empty() ? os::Utf8ToUtf16(ClassName()) : FName) +
             "\" did not stop; left running detached");
  FLeftRunning = true;
}

int TThread::GetPriority() { return os::GetThreadPriority(FHandle); }

bool TThread::SetPriority(int Priority) { return os::SetThreadPriority(FHandle, Priority) != os::FALSE; }

void TThread::Dispose() {
  Terminate();
  if (!WaitFor(kThreadStopTimeoutMs)) Kill();
  if (FHandle) os::CloseHandle(FHandle);  // detaches a thread left running
  FHandle = nullptr;
  if (!FLeftRunning) {
    FreeAndNil(FRunMutex);
    FreeAndNil(FStarted);
  }
  TRefObject::Dispose();
}

void TThread::FreeInstance() {
  if (FLeftRunning) return;
  TRefObject::FreeInstance();
}

void InitThreads2() { MainThreadId = os::GetCurrentThreadId(); }
