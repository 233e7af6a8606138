// Process and system queries of the kernel interface, and the per-thread COM
// start-up and the system beep, which have nothing to do here.
#pragma once

#include <vector>

#include "platform/osTypes.h"

namespace os {

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  UINT_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

// dwNumberOfProcessors is the number of processors online, at least 1.
void GetSystemInfo(SYSTEM_INFO* info);

DWORD GetCurrentProcessId();

// Ends the process at once: no module shut-down, worker threads are not
// stopped, nothing is freed.
[[noreturn]] void ExitProcess(UINT exitCode);

// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP): once
// caught, each is handed to the handler on a thread of its own (never in the
// signal's context), so that the program can end as it ends by itself. A
// second such signal ends the process at once (EndBySignal).
using EndSignalHandler = void (*)(int signal);
// True when the signals are caught from now on; one handler per process.
bool CatchEndSignals(EndSignalHandler handler);
// Ends the process as the signal's default action does (the parent sees it
// killed by the signal).
[[noreturn]] void EndBySignal(int signal);
// Called by a process about to end: a process of its own that shares this
// process's memory (and nothing else: no open file, no signal handler) takes
// it over, so that this process ends as soon as its threads have stopped,
// and the memory is freed once it has, by that process, at the calling
// thread's priority. Without it the memory goes with the last thread to
// end, at that thread's priority (a library thread at the lowest one takes
// seconds on busy cores). Answers the holder's process id, or 0 where none
// could be started (the memory then goes as before). Once per process.
int HandOverMemoryAtEnd();
// The process ids of the processes whose parent is pid (from /proc).
std::vector<int> ChildProcessesOf(int pid);
// Ends the children of this process that share its process group: message
// boxes shown by a forked child; the programs it started run in sessions of
// their own and stay.
void EndForkedChildren();

// One line for a debugger: written in UTF-8 to the error output.
void OutputDebugString(LPCWSTR text);
BOOL IsDebuggerPresent();

// The system sound: nothing to play here; answers TRUE.
BOOL MessageBeep(UINT type);

// COM start-up of a thread: nothing to set up here; answers S_OK.
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
HRESULT OleInitialize(void* reserved);
void CoUninitialize();

// The one COM class here is the taskbar list (platform/shell/osTaskbar.h);
// every other class (dialogs, shell folders) answers REGDB_E_CLASSNOTREG
// with *object nullptr.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD context, const GUID& iid, void** object);

}  // namespace os
