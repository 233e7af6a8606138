// The platform-neutral vocabulary of keyboard and mouse input: the Shift
// byte, key kinds, mouse actions and buttons, the wheel record with its
// claim protocol, the key and mouse records, the table of key names and
// shortcuts with their text form ("Ctrl+Q"). Key codes are virtual-key
// codes.
//
// UI thread only: the key table is built on first use without a lock.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/geometry/kvRectUtils.h"

// The Shift byte: modifier and button flags.
inline constexpr uint8_t ssCmd = 1;  // a Windows key, either side
inline constexpr uint8_t ssShift = 2;
inline constexpr uint8_t ssAlt = 4;
inline constexpr uint8_t ssCtrl = 8;
inline constexpr uint8_t ssLeft = 16;
inline constexpr uint8_t ssRight = 32;
inline constexpr uint8_t ssMiddle = 64;
inline constexpr uint8_t ssModifiers = ssCmd | ssShift | ssAlt | ssCtrl;

// The four keyboard bits of a Shift byte.
inline constexpr uint8_t KeyModifiersOf(uint8_t Shift) { return Shift & ssModifiers; }

// Key kinds.
inline constexpr uint8_t kkKeyUp = 0;
inline constexpr uint8_t kkKeyDown = 1;
inline constexpr uint8_t kkChar = 2;

// Mouse actions.
inline constexpr uint8_t maMove = 0;
inline constexpr uint8_t maDown = 1;
inline constexpr uint8_t maUp = 2;
inline constexpr uint8_t maDoubleClick = 3;
// A wheel step: the frame tree's wheel records and the form services' mouse
// filter.
inline constexpr uint8_t maWheel = 4;

// Mouse buttons.
inline constexpr int32_t mbNone = 0;
inline constexpr int32_t mbLeft = 1;
inline constexpr int32_t mbRight = 4;
inline constexpr int32_t mbMiddle = 5;

// The wheel record. Delta counts wheel steps (120 platform units each),
// positive away from the user; DeltaX is 0 for every wheel event the system
// makes.
struct TWheelDelta {
  TObject* Claimer = nullptr;
  int32_t Delta = 0;
  int32_t DeltaX = 0;
  uint8_t Reserved = 0;
  float AmountX = 0;
  float Amount = 0;
};

TWheelDelta MakeWheelDelta(int32_t Delta, int32_t DeltaX, TObject* Claimer);
inline int32_t WheelDeltaOf(const TWheelDelta& Wheel) { return Wheel.Delta; }
// The first non-nil asker takes the wheel; True when Asker is the claimer
// or nil.
bool ClaimWheel(TWheelDelta& Wheel, TObject* Asker);
// (AmountX, Amount) when ClaimWheel answers True, else (0, 0).
void WheelAmounts(TWheelDelta& Wheel, TObject* Asker, float& AmountX, float& Amount);
float WheelAmount(TWheelDelta& Wheel, TObject* Asker);

// The input records handed to handlers, the same for a form's events and the
// frame tree's controls. Their maker reuses one record for every event of
// its kind: handlers must not hold on to them.

// A key record.
class TKeybordData : public TRefObject {
  KV_CLASS(TKeybordData)
  // The Shift byte (a form's key events) or its keyboard bits (1, 2, 4, 8:
  // the frame tree's).
  uint8_t Shift = 0;
  // A virtual-key code (kinds 0 and 1) or a UTF-16 unit (kind 2); a form's
  // handler may change it, 0 consumes the key.
  uint16_t Key = 0;
  // 0 key up, 1 key down, 2 character.
  uint8_t Kind = 0;
  // Set by the control that consumed the key (the frame tree).
  uint8_t Handled = 0;
};

// A mouse record. A form's mouse event fills the action, buttons and client
// position; the frame tree's dispatch fills the rest.
class TMouseData : public TRefObject {
  KV_CLASS(TMouseData)
  // 0 move, 1 button down, 2 button up, 3 double click, 4 wheel.
  uint8_t Kind = 0;
  // The Shift byte: 1 Windows key, 2 Shift, 4 Alt, 8 Ctrl, 16/32/64 left,
  // right, middle button held.
  uint8_t ShiftButtons = 0;
  // 1 left, 4 right, 5 middle; 0 for moves and wheel records.
  int32_t Button = 0;
  TWheelDelta Wheel;
  // A form's client position, or a position in the coordinates of the
  // receiving frame.
  TPoint Pos;
  TPoint ScreenPos;
  int32_t HitCode = 0;
  uint8_t Captured = 0;
  int32_t CaptureButton = 0;
  int32_t CaptureHit = 0;
  // The cursor the handlers ask for; 0 the default arrow.
  int32_t Cursor = 0;
};

// A shortcut: key, modifier bits (1, 2, 4, 8) and a mask byte that text
// parsing sets to 15. Compared as a whole.
struct TShortCut {
  uint16_t Key = 0;
  uint8_t Shift = 0;
  uint8_t Mask = 0;
  friend bool operator==(const TShortCut&, const TShortCut&) = default;
};
static_assert(sizeof(TShortCut) == 4);

// One entry of the key-name table: display name, optional short name and
// the links of the two hash chains (0 ends a chain).
struct TKeyInfo {
  String Name;
  String ShortName;
  uint8_t NameNext = 0;
  uint8_t ShortNext = 0;
};

inline constexpr int32_t kKeyBucketCount = 127;

// Builds the table once.
void EnsureKeyTable();
// Enters Code (1..255) under the display form of UpperName and, when given,
// ShortName. A key entered again takes the new name; its former name stays
// readable through KeyNameToCode.
void AddKeyName(int32_t Code, const String& UpperName, const String& ShortName = String());
// "PAGE_UP" → "PageUp", "L_WIN" → "LWin", "NONCONVERT" → "Nonconvert".
String KeyDisplayName(const String& UpperName);
// The table entry of Code (0..255), for inspection.
const TKeyInfo& KeyInfoOf(uint8_t Code);
// Head key codes of the name and short-name buckets.
uint8_t KeyNameBucketHead(int32_t Bucket);
uint8_t KeyShortBucketHead(int32_t Bucket);
// The bucket of a text: its case-insensitive hash modulo 127.
int32_t KeyBucketOf(const String& Text);

// The key's (short) name, or "#" and at least two upper-case hex digits.
String KeyToText(uint16_t Key, bool PreferShort);
// 0 when Text names no key; "#hex" gives the code.
uint16_t KeyNameToCode(const String& Text);
// Text from the 1-based position From on must be hex digits; none give 0.
bool ParseKeyCode(const String& Text, int32_t From, uint32_t& Code);
// "Ctrl" 8, "Alt" 4, "Shift" 2, "Cmd" 1 (case-sensitive), else 0.
uint8_t ModifierOfWord(const String& Word);
// "Cmd+Shift+Alt+Ctrl+<short key name>"; empty for Key 0.
String ShortCutToText(const TShortCut& ShortCut);
bool ParseShortCutText(const String& Text, TShortCut& ShortCut);

// The Shift byte of a mouse message's key-state word (MK_ flags), with the
// Windows key and Alt read from the current key state.
uint8_t MouseShiftOf(uint32_t KeyStateWord);
// The Shift byte of a key message: Windows key, Shift and Ctrl from the
// current key state, Alt from bit 29 of the message's key flags.
uint8_t KeyShiftOf(uint32_t KeyFlags);
