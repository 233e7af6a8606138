// The window system's cursors: cursor ids (kvTextInputClient.h) mapped to
// the system's shared cursors and to a table of custom cursors loaded from
// files or made from pictures, and applied to the pointer.
//
// The table grows to 16 entries first and doubles after that; a name map
// gives the id of each cursor loaded by name. InitWinMouseCursor makes the
// table and installs CursorFromName and CursorFromBitmap as the hooks of
// kvTextInputClient. UI thread only.
#pragma once

#include <cstdint>

#include "ui/forms/kvTextInputClient.h"
#include "platform/window/osWindow.h"

class TBitmapStore;

// One custom cursor; Owned when the program made it and must destroy it.
struct TCursorEntry {
  os::HCURSOR Handle = nullptr;
  bool Owned = false;
};

// The cursor of an id: the system cursors of ids 0 to 9 (the arrow for any
// other id below 1000), the entry's cursor for 1000 + n inside the table (the
// arrow beyond it), none for -1.
os::HCURSOR CursorHandleOf(int32_t Id);
// True when the pointer already shows the id's cursor; false when the id
// gives no cursor and is not -1; otherwise sets it (hides the pointer for
// -1) and answers whether a cursor was shown before.
bool ApplyCursor(int32_t Id);
// Sends the window under the pointer, when it is one of this thread's, a
// WM_SETCURSOR with the hit-test code its WM_NCHITTEST gives there.
void RefreshCursor();
// The id of a cursor file (or "@name", a cursor resource of the program,
// which has none), loaded once per name; 0 when loading fails.
int32_t CursorFromName(const String& Name);
// A cursor made from the picture's level 0 with that hot spot; 0 when that
// fails.
int32_t CursorFromBitmap(TBitmapStore* Image, TCursorHotSpot HotSpot);
// Destroys the owned cursors and empties the table and the name map.
void FreeCursors();

// For tests: the table's entries and their number.
int32_t CustomCursorCount();
const TCursorEntry& CustomCursor(int32_t Index);

// Start-up: the table and the two hooks.
void InitWinMouseCursor();
