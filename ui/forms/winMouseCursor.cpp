/*
 * Turns cursor ids into window-system handles and puts them on the pointer. Ids from crCustomFirst
 * up index a table that file and bitmap loading append to, and a name map leads a repeated file
 * name back to its first entry. The table, its count and the map describe the same entries and
 * have no lock, so they must change together and on one thread. FreeCursors empties all three at
 * once.
 */
#include "ui/forms/winMouseCursor.h"

#include <vector>

#include "foundation/lists/kvHashUtils.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/FastDIB.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "platform/window/osCursors.h"
#include "platform/kernel/osThreads.h"
#include "platform/window/osMonitors.h"

namespace {

std::vector<TCursorEntry> gCursors;  // capacity: 0, 16, then doubled
// Entries in use. gCursors.size() is the room made so far, so the slots from this count up are
// blank.
int32_t gCursorCount = 0;
TIntHashList gCursorNames;

// The system cursor ids of cursor ids 0 to 9.
const os::LPCWSTR kSystemCursors[10] = {os::IDC_ARROW,    os::IDC_SIZEWE,   os::IDC_SIZENS,   os::IDC_IBEAM,
                                         os::IDC_HAND,     os::IDC_CROSS,    os::IDC_SIZENESW, os::IDC_SIZENWSE,
                                         os::IDC_SIZEALL,  os::IDC_WAIT};

os::HCURSOR SystemCursor(os::LPCWSTR Idc) { return os::LoadCursor(nullptr, Idc); }

// The index of a new entry, the table grown when full.
int32_t NewCursorSlot() {
  // With 16 of 16 slots used the table grows to 32 and the new entry gets index 16.
  if (gCursorCount >= int32_t(gCursors.size()))
    gCursors.resize(gCursors.empty() ? 16 : gCursors.size() * 2);
  KvAssert(gCursorCount < int32_t(gCursors.size()));
  return gCursorCount++;
}

int32_t AddCursor(os::HCURSOR Handle, bool Owned) {
  const int32_t n = NewCursorSlot();
  gCursors[size_t(n)] = TCursorEntry{Handle, Owned};
  // Entries are not removed singly, so an id keeps its meaning until FreeCursors.
  return crCustomFirst + n;
}

}  // namespace

os::HCURSOR CursorHandleOf(int32_t Id) {
  if (Id == crNone) return nullptr;
  if (Id >= crCustomFirst && Id - crCustomFirst < gCursorCount) return gCursors[size_t(Id - crCustomFirst)].Handle;
  if (Id >= 0 && Id < 10) return SystemCursor(kSystemCursors[Id]);
  return SystemCursor(os::IDC_ARROW);
}

bool ApplyCursor(int32_t Id) {
  os::HCURSOR cursor = CursorHandleOf(Id);
  // Both handles are null when the pointer is already hidden and Id is crNone, which counts as
  // shown.
  if (os::GetCursor() == cursor) return true;
  if (cursor == nullptr && Id != crNone) return false;
  return os::SetCursor(cursor) != nullptr;
}

void RefreshCursor() {
  os::POINT p{};
  if (!os::GetCursorPos(&p)) return;
  os::HWND wnd = os::WindowFromPoint(p);
  if (wnd == nullptr || os::GetWindowThreadProcessId(wnd, nullptr) != os::GetCurrentThreadId()) return;
  // The 16-bit casts keep a negative coordinate, as on a monitor left of the primary one, out of
  // the other half: x = -5, y = 10 packs to 0x000AFFFB.
  const os::LRESULT hit = os::SendMessage(wnd, os::WM_NCHITTEST, 0, os::LPARAM(os::LONG(uint32_t(uint16_t(p.x)) | (uint32_t(uint16_t(p.y)) << 16))));
  // The low word carries the hit code and the high word the mouse message, so the window chooses
  // its cursor as it would after a real move.
  os::SendMessage(wnd, os::WM_SETCURSOR, os::WPARAM(wnd), os::LPARAM(uint32_t(uint16_t(hit)) | (uint32_t(os::WM_MOUSEMOVE) << 16)));
}

int32_t CursorFromName(const String& Name) {
  std::string utf8;
  WideToUtf8(utf8, Name);
  const TByteString key(utf8);
  // 0 can mean "not found" because custom ids start at crCustomFirst.
  const int32_t known = gCursorNames.GetValue(key, 0);
  if (known != 0) return known;
  if (Name.size() > 1 && Name[0] == u'@') return 0;  // the program carries no cursor resources
  os::HANDLE h = os::LoadImage(nullptr, Name.c_str(), os::IMAGE_CURSOR, 0, 0, os::LR_LOADFROMFILE | os::LR_SHARED);
  // A failure is not put in the map, so the next call with this name tries the file again.
  if (h == nullptr) return 0;
  // Not owned: a handle loaded with LR_SHARED belongs to the system and must not be destroyed
  // here.
  const int32_t id = AddCursor(h, false);
  gCursorNames.SetValue(key, id);
  return id;
}

int32_t CursorFromBitmap(TBitmapStore* Image, TCursorHotSpot HotSpot) {
  if (Image == nullptr) return 0;
  auto* dib = dynamic_cast<TDibBitmap*>(Image->GetLevelBitmap(0, pfA8R8G8B8, TDibBitmap::Class()));
  if (dib == nullptr || dib->DIB == nullptr || dib->DIB->Handle == nullptr) return 0;
  os::ICONINFO info{};
  // FALSE asks for a cursor, not an icon; only then does the hot spot count.
  info.fIcon = os::FALSE;
  info.xHotspot = os::DWORD(HotSpot.X);
  info.yHotspot = os::DWORD(HotSpot.Y);
  info.hbmMask = dib->DIB->Handle;
  info.hbmColor = dib->DIB->Handle;
  // CreateIconIndirect copies the bitmaps, so the picture keeps its DIB and the new handle is ours
  // to destroy.
  os::HICON cursor = os::CreateIconIndirect(&info);
  if (cursor == nullptr) return 0;
  return AddCursor(cursor, true);
}

void FreeCursors() {
  for (int32_t i = 0; i < gCursorCount; ++i)
    if (gCursors[size_t(i)].Owned) os::DestroyCursor(gCursors[size_t(i)].Handle);
  gCursorNames.Clear();
  gCursors.clear();
  // With the count at 0, ids given out earlier resolve to the arrow until new entries take their
  // numbers.
  gCursorCount = 0;
}

int32_t CustomCursorCount() { return gCursorCount; }

const TCursorEntry& CustomCursor(int32_t Index) {
  KvAssert(Index >= 0 && Index < gCursorCount);
  return gCursors[size_t(Index)];
}

void InitWinMouseCursor() {
  FreeCursors();
  CursorFromNameHook = &CursorFromName;
  CursorFromBitmapHook = &CursorFromBitmap;
}
