// The taskbar button's progress: docks and task managers show an
// application's progress from the com.canonical.Unity.LauncherEntry
// "Update" signal on the session bus (application "vesperine.desktop").
// CoCreateInstance (platform/kernel/osProcess.h) makes the taskbar list of
// CLSID_TaskbarList once the session bus connection is made.
//
// The "TaskbarButtonCreated" registered message is posted to a top-level
// window when both the session bus connection is made (asked on a thread of
// the layer's own the first time a window is mapped, at most 1 s) and the
// window is mapped; a window mapped before the connection hears it once the
// connection is there. Without a session bus no message comes and no list
// is made, as without a taskbar.
#pragma once

#include <cstdint>

#include "platform/osTypes.h"

namespace os {

inline constexpr GUID CLSID_TaskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
inline constexpr GUID IID_ITaskbarList3 = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

// Progress states (flags of SetProgressState).
inline constexpr uint32_t TBPF_NOPROGRESS = 0;
inline constexpr uint32_t TBPF_INDETERMINATE = 1;
inline constexpr uint32_t TBPF_NORMAL = 2;
inline constexpr uint32_t TBPF_ERROR = 4;
inline constexpr uint32_t TBPF_PAUSED = 8;

// The taskbar-button object. The application's one entry shows the window
// that last set a state with progress: "progress" is its value over the
// total (0 to 1), "progress-visible" true for normal, error and paused,
// "urgent" true for error. A window setting no progress clears the entry
// only when it is the one shown. E_FAIL once the bus is gone.
class ITaskbarList3 {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual HRESULT HrInit() = 0;
  virtual HRESULT SetProgressState(HWND wnd, uint32_t flags) = 0;
  virtual HRESULT SetProgressValue(HWND wnd, uint64_t completed, uint64_t total) = 0;

 protected:
  ~ITaskbarList3() = default;
};

// CoCreateInstance of CLSID_TaskbarList: S_OK with a new list (one
// reference) while the session bus is connected, REGDB_E_CLASSNOTREG
// without, E_NOINTERFACE for another interface.
HRESULT CreateTaskbarList(const GUID& iid, void** object);

// The window table tells of a top-level window that was mapped.
void TaskbarWindowMapped(HWND wnd);

namespace test {
// Drops the session bus connection and what was kept, so that the next
// mapped window connects anew (to the bus of the environment then).
void ResetTaskbar();
}  // namespace test

}  // namespace os
