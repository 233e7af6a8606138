// Cursor ids of forms and self-drawn controls, the hooks that turn cursor
// names and pictures into ids, and the text input client: the bridge between
// a self-drawn text control and its form's controller.
//
// The controller installs itself as the client's Handler while the control
// has the focus; the client tells it of selection changes (kind 0), the
// controller brackets each key event (kinds 1 and 2) and offers text keys
// (kind 3). UI thread only.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"

class TBitmapStore;

// Cursor ids; ids not listed show the arrow.
inline constexpr int32_t crArrow = 0;
inline constexpr int32_t crSizeWE = 1;
inline constexpr int32_t crSizeNS = 2;
inline constexpr int32_t crIBeam = 3;
inline constexpr int32_t crHand = 4;
inline constexpr int32_t crCross = 5;
inline constexpr int32_t crSizeNESW = 6;
inline constexpr int32_t crSizeNWSE = 7;
inline constexpr int32_t crSizeAll = 8;
inline constexpr int32_t crWait = 9;
inline constexpr int32_t crNone = -1;
// Custom cursors: entry n of the cursor module's table is 1000 + n.
inline constexpr int32_t crCustomFirst = 1000;

struct TCursorHotSpot {
  int32_t X = 0;
  int32_t Y = 0;
};

// The cursor id of a cursor loaded by name or made from a picture; 0 when
// that fails. The defaults answer 0; the window system's cursor module
// installs its own.
using TCursorFromNameHook = int32_t (*)(const String& Name);
using TCursorFromBitmapHook = int32_t (*)(TBitmapStore* Image, TCursorHotSpot HotSpot);
extern TCursorFromNameHook CursorFromNameHook;
extern TCursorFromBitmapHook CursorFromBitmapHook;

// Notification kinds of a text input client.
inline constexpr int32_t ickSelectionChanged = 0;
inline constexpr int32_t ickKeyBegin = 1;
inline constexpr int32_t ickKeyEnd = 2;
inline constexpr int32_t ickTextKey = 3;

// A text range; the ends may come in either order.
struct TTextRange {
  int32_t Start = 0;
  int32_t End = 0;
};

inline TTextRange MakeTextRange(int32_t Start, int32_t Length) { return TTextRange{Start, Start + Length}; }
inline int32_t RangeStart(const TTextRange& R) { return R.Start < R.End ? R.Start : R.End; }
inline int32_t RangeEnd(const TTextRange& R) { return R.Start < R.End ? R.End : R.Start; }
inline int32_t RangeLength(const TTextRange& R) { return RangeEnd(R) - RangeStart(R); }
inline bool SameRange(const TTextRange& A, const TTextRange& B) { return A.Start == B.Start && A.End == B.End; }

// (Sender, Kind, Data).
using TInputClientHandler = TMethod<void(TObject*, int32_t, void*)>;

class TTextInputClient : public TRefObject {
  KV_CLASS(TTextInputClient)
  TTextRange Selection;
  TInputClientHandler Handler;
  // The key of the last HandleTextKey offer, its modifiers, and the answer
  // of whoever took it (not 0: taken).
  int32_t Key = 0;
  uint8_t Shift = 0;
  int32_t Result = 0;

  // True when Range already is the selection; otherwise stores it and
  // answers whether the change reached a handler.
  virtual bool SetSelection(const TTextRange& Range);
  virtual void ReplaceText(const String& Text, int32_t Start, int32_t Length) = 0;
  virtual void GetText(String& Text, int32_t Start, int32_t Length) = 0;
  virtual int32_t GetTextLength() = 0;
};

// Calls the client's handler with (Client, Kind, nil); False without client
// or handler.
bool NotifyInputClient(TTextInputClient* Client, int32_t Kind);
// Puts NewHandler in place and answers the former handler in Previous
// (none without a client).
void ExchangeInputHandler(TInputClientHandler& Previous, TTextInputClient* Client, TInputClientHandler NewHandler);
// Replaces the selection by Text and leaves an empty selection after it.
void InsertClientText(TTextInputClient* Client, const String& Text);
// Offers a text key to the handler; False for control and navigation keys.
bool HandleTextKey(TTextInputClient* Client, int32_t Key, uint8_t Shift);

// The navigation command of a key: 1 left, 2 right, 3 up, 4 down, 5 line
// start, 6 line end, 7 text start, 8 text end, 9 page up, 10 page down,
// 11 word left, 12 word right; 0 for any other key.
int32_t NavigationKindOf(int32_t Key, uint8_t Shift);
