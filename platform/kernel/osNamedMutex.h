// Named mutexes: one per name and user, shared between processes. A named
// mutex is a lock file "<name>.lock" in the user's runtime folder
// ($XDG_RUNTIME_DIR, else /tmp/vesperine-<uid>, made 0700 and checked to be
// the user's own), held with an exclusive flock by the process that owns it.
// "\" and "/" in names become "_".
//
// The lock file is opened without following a link, mode 0600, close-on-exec:
// no descriptor is ever inherited, so a program started by the owner cannot
// keep the mutex held. When the owning process ends, the system drops its
// lock and the mutex is free again (an abandoned owner holds nothing).
//
// Ownership belongs to the handle (the process), not to a thread. Handles are
// kernel handles: WaitForSingleObject tries to take the mutex and CloseHandle
// drops it. CreateMutex and ReleaseMutex (osThreads.h) come here for named
// mutexes.
#pragma once

#include "platform/osTypes.h"

namespace os {

struct SECURITY_ATTRIBUTES;

inline constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;

// A handle for the name. With initialOwner the mutex is taken when nobody
// holds it (last error 0); when another handle holds it the handle is answered
// with last error 183 and owns nothing. NULL with the last error when the lock
// file cannot be had.
HANDLE CreateNamedMutex(SECURITY_ATTRIBUTES* sa, BOOL initialOwner, LPCWSTR name);
// A handle for a mutex that some handle holds now; NULL with error 2 when
// nobody holds it. inherit is ignored: descriptors are never inherited.
HANDLE OpenMutex(DWORD access, BOOL inherit, LPCWSTR name);

// Deletes the lock files of the named mutexes whose names begin with
// prefix ("\" and "/" made "_" as above) and that no handle holds: what
// owners that ended left behind. A file is deleted only while this call
// holds its lock, and a handle that takes a lock whose file was deleted
// meanwhile opens the name again, so no owner loses its mutex. Answers how
// many were deleted.
int DeleteUnheldMutexFiles(LPCWSTR prefix);

// Whether the handle is a named mutex, and the release of one level of its
// ownership (FALSE with ERROR_NOT_OWNER when it owns nothing).
bool IsNamedMutexHandle(HANDLE h);
BOOL ReleaseNamedMutex(HANDLE h);

}  // namespace os
