// The single-instance mutex: a named mutex whose name is made from the
// program's full file name, so that copies of the same program file in the
// same folder share it and another file name or folder gives another one.
// It serves only to refuse a second screen-saver instance.
//
// The first instance creates and owns the mutex at start-up; a later
// instance opens it without owning it, so its IsAnotherInstanceRunning
// answers True. When the owner ends, its mutex is free again and the next
// test answers False.
#pragma once

#include <string>

#include "foundation/runtime/kvTypes.h"
#include "platform/osTypes.h"

// The handle of the named mutex (nil when none could be had) and its name
// in the system ANSI code page.
extern os::HANDLE InstanceMutex;
extern std::string InstanceMutexName;

// "Instance_ID" followed by the decimal ELF hashes of the full file name, of
// its folder without the final separator and of the file name, then the file
// name; in the system ANSI code page.
std::string InstanceMutexNameOf(const String& FileName);

// Opens the mutex of the program file when another instance holds it, else
// creates and owns it. Run by the module's start-up.
void CreateInstanceMutex();
// The same for another program file name (closing the handle held before):
// the seam through which tests make a mutex of their own.
void CreateInstanceMutexFor(const String& FileName);

// Deletes the lock files of the single-instance mutexes that no running
// program holds: one is left for each program file that ever ran. Run by
// the program's start.
void RemoveEndedInstanceLocks();

// Tries the mutex without waiting: False when this process owns it (or its
// owner ended), True when another process holds it or there is no handle.
bool IsAnotherInstanceRunning();
