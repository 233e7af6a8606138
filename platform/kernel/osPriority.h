// The priority class of the current process: the program raises it while a
// show plays so that decoding on worker threads does not starve the frame
// loop.
//
// Raising the priority needs a privilege a user normally lacks
// (CAP_SYS_NICE or a raised RLIMIT_NICE). Without it the desktop's
// RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus) is asked to
// raise each thread, no further than its MinNiceLevel, within 1 s in all.
// With neither the call answers FALSE with ERROR_ACCESS_DENIED and nothing
// changes; going back to normal always works.
#pragma once

#include "platform/osTypes.h"

namespace os {

inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x80;

// The pseudo handle of the calling process (−1); it needs no closing.
HANDLE GetCurrentProcess();

// HIGH_PRIORITY_CLASS: nice value 5 below the process's start value on every
// thread of the process (threads made later inherit it from their creator);
// NORMAL_PRIORITY_CLASS: back to the start value. Other classes: FALSE with
// ERROR_INVALID_PARAMETER; another process: FALSE with ERROR_INVALID_HANDLE.
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);

// Gives every other thread of the process the calling thread's nice value
// where it may (a library's thread that lowered its own priority is raised
// back only with the privilege above; one refused keeps its value). A
// process about to end calls it: its last thread to go frees all its memory
// in the kernel at that thread's priority, and a thread at the lowest one
// on busy cores takes seconds where the others take a fraction of one.
void EvenThreadPriorities();

// How the last raise to HIGH_PRIORITY_CLASS was had.
enum class PriorityRaise { None, Nice, RealtimeKit };
PriorityRaise LastPriorityRaise();

namespace test {
// Replaces setpriority for the threads' nice values (an answer other than 0
// is a refusal); nullptr restores the real one.
using ThreadNiceHook = int (*)(long tid, int nice);
void SetThreadNiceHook(ThreadNiceHook hook);
// Replaces what SetPriorityClass does for the current process once its
// arguments are checked (a recording fake answers TRUE or FALSE as it
// likes); nullptr restores the real one.
using PriorityClassHook = BOOL (*)(DWORD priorityClass);
void SetPriorityClassHook(PriorityClassHook hook);
}  // namespace test

}  // namespace os
