// Kernel handles: small opaque values that stand for objects of the layer
// (threads, events, mutexes, and whatever later areas register). A handle
// carries its slot's generation count, so a closed (stale) handle answers
// "invalid" instead of reaching an object made later in the same slot.
//
// Every handle holds one reference to its object; a wait in progress holds
// another, so closing a handle while another thread waits on it is safe.
#pragma once

#include <memory>

#include "platform/osTypes.h"

namespace os {

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// An object a kernel handle stands for. Areas that add handle types derive
// from it and register their objects with NewHandle.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  virtual ~KernelObject() = default;
  // WaitForSingleObject on this object. Objects that cannot be waited on
  // answer WAIT_FAILED with ERROR_INVALID_HANDLE.
  virtual DWORD Wait(DWORD timeoutMs);
};

// Registers an object and answers its new handle (never 0, never
// INVALID_HANDLE_VALUE); NULL with ERROR_NOT_ENOUGH_MEMORY when the table is
// full.
HANDLE NewHandle(std::shared_ptr<KernelObject> obj);

// The object of a handle; nullptr with ERROR_INVALID_HANDLE for 0, a stale or
// unknown handle.
std::shared_ptr<KernelObject> HandleObject(HANDLE h);
// Sets ERROR_INVALID_HANDLE as the last error.
void SetLastErrorInvalidHandle();

// The object of a handle when it has the given type; nullptr with
// ERROR_INVALID_HANDLE otherwise.
template <class T>
std::shared_ptr<T> HandleObjectAs(HANDLE h) {
  std::shared_ptr<T> obj = std::dynamic_pointer_cast<T>(HandleObject(h));
  if (!obj) SetLastErrorInvalidHandle();
  return obj;
}

// Drops the handle's reference to its object; the handle becomes stale.
// FALSE with ERROR_INVALID_HANDLE for a handle that is not open.
BOOL CloseHandle(HANDLE h);

// WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose owner ended holding it; the
// caller now owns it), WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
// A time-out of 0 never blocks; INFINITE waits without limit. Time-outs are
// measured on the monotonic clock.
DWORD WaitForSingleObject(HANDLE h, DWORD timeoutMs);

}  // namespace os
