// Session notifications: a registered window hears when the user's desktop
// is locked and unlocked, as WM_WTSSESSION_CHANGE posted to it (wParam
// WTS_SESSION_LOCK or WTS_SESSION_UNLOCK). Only the latest state matters:
// at most one such message waits for a window, and a change while it waits
// changes its wParam, however fast the bus tells changes.
//
// The state comes from D-Bus, followed on a thread of the layer's own:
// logind's LockedHint of this process's session on the system bus (whose
// Active, the session being its seat's foreground one, also serves the
// desktop-switch hook of osWindow.h), and
// where logind does not answer, the session bus's screen saver (GetActive,
// ActiveChanged). The buses are those of DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS (read when the thread starts), else the system's
// socket and $XDG_RUNTIME_DIR/bus. Without a bus or service the desktop
// counts as unlocked and no message comes. Any thread.
#pragma once

#include "platform/osTypes.h"

namespace os {

inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr WPARAM WTS_SESSION_LOCK = 7;
inline constexpr WPARAM WTS_SESSION_UNLOCK = 8;
inline constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;

// TRUE, and the window hears the changes from now on (a window registered
// while the desktop is known to be locked is told so at once); FALSE with
// ERROR_INVALID_WINDOW_HANDLE for a dead window. Never waits for a bus.
BOOL WTSRegisterSessionNotification(HWND wnd, DWORD flags);
// TRUE when the window was registered. The watcher thread ends by itself
// once no window is left.
BOOL WTSUnRegisterSessionNotification(HWND wnd);

}  // namespace os
