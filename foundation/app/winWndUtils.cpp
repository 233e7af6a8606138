/*
 * Lets one window procedure, StoreWndProc, serve many windows by keeping a chain of records that
 * tie a handle to an object's method. MakeWndProcThunk adds a record, StoreWndProc finds it by
 * handle for each message, and RemoveWndProcThunk takes it out.
 */
#include "foundation/app/winWndUtils.h"

namespace {

THookStore* Thunks = nullptr;

THookStore* FindThunk(os::HWND Wnd) {
  for (THookStore* thunk = Thunks; thunk; thunk = thunk->Next)
    if (thunk->Wnd == Wnd) return thunk;
  return nullptr;
}

}  // namespace

os::WNDPROC MakeWndProcThunk(os::HWND Wnd, TStoreMethod Method) {
  THookStore* thunk = New<THookStore>().Detach();
  thunk->Wnd = Wnd;
  thunk->Method = Method;
  // A second record for the same Wnd hides the older one, as a search stops at the first match;
  // removing it brings the older one back.
  thunk->Next = Thunks;
  Thunks = thunk;
  return &StoreWndProc;
}

os::LRESULT StoreWndProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam) {
  THookStore* thunk = FindThunk(Wnd);
  if (!thunk || !thunk->Method) return 0;
  Ref<THookStore> held(thunk);  // the method may remove its own thunk
  TWndMessage message{Wnd, Msg, WParam, LParam};
  return thunk->Method(message);
}

bool RemoveWndProcThunk(os::HWND Wnd) {
  for (THookStore** link = &Thunks; *link; link = &(*link)->Next) {
    THookStore* thunk = *link;
    if (thunk->Wnd == Wnd) {
      *link = thunk->Next;
      thunk->Next = nullptr;
      Free(thunk);
      return true;
    }
  }
  return false;
}

// The listener calls are part of the window layer here, always present.
bool AddClipboardFormatListener(os::HWND Wnd) { return os::AddClipboardFormatListener(Wnd); }

bool RemoveClipboardFormatListener(os::HWND Wnd) { return os::RemoveClipboardFormatListener(Wnd); }
