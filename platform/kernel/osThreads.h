// Threads and synchronisation of the kernel interface: threads, mutexes
// (recursive, surviving an owner that ends while holding them), events,
// critical sections and thread priorities. Handles are closed with
// CloseHandle and waited on with WaitForSingleObject (osHandles.h).
// Interlocked operations are not part of the layer: callers use std::atomic.
#pragma once

#include <mutex>

#include "platform/kernel/osHandles.h"
#include "platform/osTypes.h"

namespace os {

// Stand-in for the security-attributes record; always passed as nullptr.
struct SECURITY_ATTRIBUTES;

// ---------------------------------------------------------------------------
// Threads

using LPTHREAD_START_ROUTINE = DWORD (*)(void* param);

// Starts proc(param) on a new thread at once and answers its handle, which is
// signalled when the thread ends; *threadId (when given) receives its id.
// stackSize 0 takes the default; a size below the system minimum is raised to
// it. Only creation flags 0 are supported (otherwise NULL with
// ERROR_INVALID_PARAMETER); NULL with ERROR_NOT_ENOUGH_MEMORY when no thread
// can be made. An exception escaping proc is reported in one line on the
// error output and ends that thread only. Closing the handle of a running
// thread detaches it: the thread runs on.
HANDLE CreateThread(SECURITY_ATTRIBUTES* sa, size_t stackSize, LPTHREAD_START_ROUTINE proc,
                    void* param, DWORD creationFlags, DWORD* threadId);

// The calling thread's id (the kernel's thread id): 32 bits, stable for the
// thread's life.
DWORD GetCurrentThreadId();

// A thread cannot be ended by force safely here: always FALSE with
// ERROR_NOT_SUPPORTED. Callers leave such a thread running, detached.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

// The exit code of an ended thread, or STILL_ACTIVE while it runs.
inline constexpr DWORD STILL_ACTIVE = 259;
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// Priorities, mapped to the thread's nice value relative to its value at
// start: -15 → +19, -2 → +10, -1 → +5, 0 → 0, 1 → -5, 2 → -10, 15 → -20.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// The priority value nearest to the thread's nice offset;
// THREAD_PRIORITY_ERROR_RETURN with ERROR_INVALID_HANDLE for a bad handle or
// an ended thread.
int GetThreadPriority(HANDLE thread);
// Changes the thread's nice value. A change is made only when it can be
// undone later (the thread may go back to its start value); otherwise, and
// when the system refuses, FALSE with ERROR_ACCESS_DENIED and nothing
// changes. FALSE with ERROR_INVALID_PARAMETER for a value not in the list.
BOOL SetThreadPriority(HANDLE thread, int priority);

// ---------------------------------------------------------------------------
// Mutexes (unnamed)

// A recursive mutex. With initialOwner the calling thread owns it at once.
// When its owning thread ends without releasing it, the next wait answers
// WAIT_ABANDONED (once) and the waiter owns it. A name makes a named mutex
// shared between processes (osNamedMutex.h).
HANDLE CreateMutex(SECURITY_ATTRIBUTES* sa, BOOL initialOwner, LPCWSTR name);
// Releases one level of ownership; FALSE with ERROR_NOT_OWNER when the
// caller does not own it.
BOOL ReleaseMutex(HANDLE mutex);

// ---------------------------------------------------------------------------
// Events (unnamed)

// A manual-reset event stays signalled until reset and releases every
// waiter; an auto-reset event releases one waiter and resets itself.
HANDLE CreateEvent(SECURITY_ATTRIBUTES* sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---------------------------------------------------------------------------
// Critical sections: recursive for the owner, inside the process. The lock
// lives in the record itself; Initialize and Delete mark its life.

struct CRITICAL_SECTION {
  std::recursive_mutex Lock;
};

inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->Lock.lock(); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return cs->Lock.try_lock() ? TRUE : FALSE; }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->Lock.unlock(); }
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}

namespace test {
// The next Count calls of CreateThread fail as when the system has no thread
// to give (ERROR_NOT_ENOUGH_MEMORY); 0 ends that.
void FailNextCreateThreads(int Count);
}  // namespace test

}  // namespace os
