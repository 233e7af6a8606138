// Per-window method thunks, through which a window procedure reaches the
// object of each window (THookStore), and the clipboard-format listener
// calls.
//
// All thunks form one process-wide chain, newest first; like the windows they
// serve, they are main-thread only.
#pragma once

#include "foundation/app/winWndAPI.h"
#include "foundation/runtime/SysObj.h"

// A thunk's method: the message record in, a pointer-wide result out.
using TStoreMethod = TMethod<os::LRESULT(TWndMessage&)>;

class THookStore : public TRefObject {
  KV_CLASS(THookStore)
  os::HWND Wnd = nullptr;
  TStoreMethod Method;
  THookStore* Next = nullptr;
};

// Records (Wnd, Method) at the head of the chain and answers StoreWndProc,
// which the caller installs as the window's procedure.
os::WNDPROC MakeWndProcThunk(os::HWND Wnd, TStoreMethod Method);
// Method's result for the window's thunk; 0 for a window without one.
os::LRESULT StoreWndProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam);
// Unlinks and frees the thunk of Wnd; False when it has none.
bool RemoveWndProcThunk(os::HWND Wnd);

// The window gets WM_CLIPBOARDUPDATE on every clipboard change; False when
// the call is not available.
bool AddClipboardFormatListener(os::HWND Wnd);
bool RemoveClipboardFormatListener(os::HWND Wnd);
