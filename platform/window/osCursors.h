// The pointer's cursors and the program's icons. System cursors are shared
// and made once per id; colour cursors and icons come from 32-bit DIBs.
// SDL's cursor is process-wide: callers set theirs on WM_SETCURSOR. UI
// thread only (LoadIcon and LoadImage excepted, which only read resources).
#pragma once

#include "platform/gdi/osGdi.h"
#include "platform/window/osWindow.h"

namespace os {

inline LPCWSTR IdcName(uintptr_t id) { return reinterpret_cast<LPCWSTR>(id); }
inline const LPCWSTR IDC_ARROW = IdcName(32512);
inline const LPCWSTR IDC_IBEAM = IdcName(32513);
inline const LPCWSTR IDC_WAIT = IdcName(32514);
inline const LPCWSTR IDC_CROSS = IdcName(32515);
inline const LPCWSTR IDC_SIZENWSE = IdcName(32642);
inline const LPCWSTR IDC_SIZENESW = IdcName(32643);
inline const LPCWSTR IDC_SIZEWE = IdcName(32644);
inline const LPCWSTR IDC_SIZENS = IdcName(32645);
inline const LPCWSTR IDC_SIZEALL = IdcName(32646);
inline const LPCWSTR IDC_NO = IdcName(32648);
inline const LPCWSTR IDC_HAND = IdcName(32649);

struct ICONINFO {
  BOOL fIcon;  // FALSE: a cursor with the hot spot below
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;  // a 32-bit DIB section with alpha
};

// instance NULL and one of the IDC_ ids: the shared system cursor; NULL
// (ERROR_RESOURCE_NAME_NOT_FOUND) for other names.
HCURSOR LoadCursor(HINSTANCE instance, LPCWSTR name);
// Answers the previous cursor; NULL hides the pointer, a cursor shows it.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// A colour cursor (fIcon FALSE) or icon from a 32-bit colour DIB; NULL with
// ERROR_INVALID_PARAMETER for another bitmap.
HICON CreateIconIndirect(const ICONINFO* info);
// System cursors are never freed (TRUE, nothing done).
BOOL DestroyCursor(HCURSOR cursor);
BOOL DestroyIcon(HICON icon);

inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;
inline constexpr UINT LR_SHARED = 0x8000;
inline constexpr UINT LR_LOADFROMFILE = 0x10;
// The program's group-icon resource of that name (its uncompressed 32-bit
// entries), the entry closest to 32 pixels; shared, like the system's. Other
// modules and the system's own icons: NULL.
HICON LoadIcon(HINSTANCE instance, LPCWSTR name);
// IMAGE_ICON: the program's icon resource, the entry closest to w × h (0:
// 32). IMAGE_CURSOR with LR_LOADFROMFILE: a ".cur" file (its uncompressed
// 32-bit entries, with the file's hot spot); a missing or malformed file
// gives NULL with ERROR_FILE_NOT_FOUND. The caller destroys the answer
// (LR_SHARED is not kept apart).
HANDLE LoadImage(HINSTANCE instance, LPCWSTR name, UINT type, int w, int h, UINT flags);

}  // namespace os
