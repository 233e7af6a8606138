/*
 * Turns SDL key, text, mouse and wheel events into window messages, using tables for scan codes
 * and virtual keys. The two translators append to the caller's list and post nothing themselves;
 * key and character messages carry no window, mouse messages carry the one passed in.
 * KeyTranslator keeps state between events: the scan code of the last key-down labels the
 * characters that follow, and keypad digits pressed under Alt build up a code whose character
 * appears when Alt is released. MouseTranslator remembers the held buttons for the message flags.
 * Events must therefore be fed in the order they happened.
 */
#include "platform/input/osInputTranslate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/input/osInput.h"
#include "platform/kernel/text/osCodePage.h"

namespace os {

namespace {

// In a key message, scan goes into lParam from bit 16 and extended into bit 24. Both are needed to
// tell keys apart: Home and keypad 7 share 0x47 and differ only in extended.
struct ScanEntry {
  SDL_Scancode sdl;
  uint8_t scan;
  bool extended;
};

// Set-1 scan codes of the keys that have one.
constexpr ScanEntry kScanCodes[] = {
    {SDL_SCANCODE_A, 0x1E, false}, {SDL_SCANCODE_B, 0x30, false}, {SDL_SCANCODE_C, 0x2E, false},
    {SDL_SCANCODE_D, 0x20, false}, {SDL_SCANCODE_E, 0x12, false}, {SDL_SCANCODE_F, 0x21, false},
    {SDL_SCANCODE_G, 0x22, false}, {SDL_SCANCODE_H, 0x23, false}, {SDL_SCANCODE_I, 0x17, false},
    {SDL_SCANCODE_J, 0x24, false}, {SDL_SCANCODE_K, 0x25, false}, {SDL_SCANCODE_L, 0x26, false},
    {SDL_SCANCODE_M, 0x32, false}, {SDL_SCANCODE_N, 0x31, false}, {SDL_SCANCODE_O, 0x18, false},
    {SDL_SCANCODE_P, 0x19, false}, {SDL_SCANCODE_Q, 0x10, false}, {SDL_SCANCODE_R, 0x13, false},
    {SDL_SCANCODE_S, 0x1F, false}, {SDL_SCANCODE_T, 0x14, false}, {SDL_SCANCODE_U, 0x16, false},
    {SDL_SCANCODE_V, 0x2F, false}, {SDL_SCANCODE_W, 0x11, false}, {SDL_SCANCODE_X, 0x2D, false},
    {SDL_SCANCODE_Y, 0x15, false}, {SDL_SCANCODE_Z, 0x2C, false},
    {SDL_SCANCODE_1, 0x02, false}, {SDL_SCANCODE_2, 0x03, false}, {SDL_SCANCODE_3, 0x04, false},
    {SDL_SCANCODE_4, 0x05, false}, {SDL_SCANCODE_5, 0x06, false}, {SDL_SCANCODE_6, 0x07, false},
    {SDL_SCANCODE_7, 0x08, false}, {SDL_SCANCODE_8, 0x09, false}, {SDL_SCANCODE_9, 0x0A, false},
    {SDL_SCANCODE_0, 0x0B, false},
    {SDL_SCANCODE_RETURN, 0x1C, false}, {SDL_SCANCODE_ESCAPE, 0x01, false},
    {SDL_SCANCODE_BACKSPACE, 0x0E, false}, {SDL_SCANCODE_TAB, 0x0F, false},
    {SDL_SCANCODE_SPACE, 0x39, false}, {SDL_SCANCODE_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, 0x0D, false}, {SDL_SCANCODE_LEFTBRACKET, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, false}, {SDL_SCANCODE_BACKSLASH, 0x2B, false},
    {SDL_SCANCODE_NONUSHASH, 0x2B, false}, {SDL_SCANCODE_SEMICOLON, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, 0x28, false}, {SDL_SCANCODE_GRAVE, 0x29, false},
    {SDL_SCANCODE_COMMA, 0x33, false}, {SDL_SCANCODE_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, 0x35, false}, {SDL_SCANCODE_CAPSLOCK, 0x3A, false},
    {SDL_SCANCODE_F1, 0x3B, false}, {SDL_SCANCODE_F2, 0x3C, false}, {SDL_SCANCODE_F3, 0x3D, false},
    {SDL_SCANCODE_F4, 0x3E, false}, {SDL_SCANCODE_F5, 0x3F, false}, {SDL_SCANCODE_F6, 0x40, false},
    {SDL_SCANCODE_F7, 0x41, false}, {SDL_SCANCODE_F8, 0x42, false}, {SDL_SCANCODE_F9, 0x43, false},
    {SDL_SCANCODE_F10, 0x44, false}, {SDL_SCANCODE_F11, 0x57, false}, {SDL_SCANCODE_F12, 0x58, false},
    {SDL_SCANCODE_PRINTSCREEN, 0x37, true}, {SDL_SCANCODE_SCROLLLOCK, 0x46, false},
    {SDL_SCANCODE_PAUSE, 0x45, false}, {SDL_SCANCODE_INSERT, 0x52, true},
    {SDL_SCANCODE_HOME, 0x47, true}, {SDL_SCANCODE_PAGEUP, 0x49, true},
    {SDL_SCANCODE_DELETE, 0x53, true}, {SDL_SCANCODE_END, 0x4F, true},
    {SDL_SCANCODE_PAGEDOWN, 0x51, true}, {SDL_SCANCODE_RIGHT, 0x4D, true},
    {SDL_SCANCODE_LEFT, 0x4B, true}, {SDL_SCANCODE_DOWN, 0x50, true}, {SDL_SCANCODE_UP, 0x48, true},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, true}, {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, false}, {SDL_SCANCODE_KP_MINUS, 0x4A, false},
    {SDL_SCANCODE_KP_PLUS, 0x4E, false}, {SDL_SCANCODE_KP_ENTER, 0x1C, true},
    {SDL_SCANCODE_KP_1, 0x4F, false}, {SDL_SCANCODE_KP_2, 0x50, false},
    {SDL_SCANCODE_KP_3, 0x51, false}, {SDL_SCANCODE_KP_4, 0x4B, false},
    {SDL_SCANCODE_KP_5, 0x4C, false}, {SDL_SCANCODE_KP_6, 0x4D, false},
    {SDL_SCANCODE_KP_7, 0x47, false}, {SDL_SCANCODE_KP_8, 0x48, false},
    {SDL_SCANCODE_KP_9, 0x49, false}, {SDL_SCANCODE_KP_0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, 0x53, false}, {SDL_SCANCODE_NONUSBACKSLASH, 0x56, false},
    {SDL_SCANCODE_APPLICATION, 0x5D, true},
    {SDL_SCANCODE_F13, 0x64, false}, {SDL_SCANCODE_F14, 0x65, false}, {SDL_SCANCODE_F15, 0x66, false},
    {SDL_SCANCODE_F16, 0x67, false}, {SDL_SCANCODE_F17, 0x68, false}, {SDL_SCANCODE_F18, 0x69, false},
    {SDL_SCANCODE_F19, 0x6A, false}, {SDL_SCANCODE_F20, 0x6B, false}, {SDL_SCANCODE_F21, 0x6C, false},
    {SDL_SCANCODE_F22, 0x6D, false}, {SDL_SCANCODE_F23, 0x6E, false}, {SDL_SCANCODE_F24, 0x76, false},
    {SDL_SCANCODE_MUTE, 0x20, true}, {SDL_SCANCODE_VOLUMEUP, 0x30, true},
    {SDL_SCANCODE_VOLUMEDOWN, 0x2E, true},
    {SDL_SCANCODE_LCTRL, 0x1D, false}, {SDL_SCANCODE_LSHIFT, 0x2A, false},
    {SDL_SCANCODE_LALT, 0x38, false}, {SDL_SCANCODE_LGUI, 0x5B, true},
    {SDL_SCANCODE_RCTRL, 0x1D, true}, {SDL_SCANCODE_RSHIFT, 0x36, false},
    {SDL_SCANCODE_RALT, 0x38, true}, {SDL_SCANCODE_RGUI, 0x5C, true},
    {SDL_SCANCODE_AUDIONEXT, 0x19, true}, {SDL_SCANCODE_AUDIOPREV, 0x10, true},
    {SDL_SCANCODE_AUDIOSTOP, 0x24, true}, {SDL_SCANCODE_AUDIOPLAY, 0x22, true},
    {SDL_SCANCODE_AUDIOMUTE, 0x20, true}, {SDL_SCANCODE_AC_BACK, 0x6A, true},
    {SDL_SCANCODE_AC_FORWARD, 0x69, true},
};

// A key missing from the table gives null, which ScanCodeOf reports as 0 and IsExtendedKey as
// false.
const ScanEntry* FindScan(SDL_Scancode sc) {
  for (const ScanEntry& e : kScanCodes)
    if (e.sdl == sc) return &e;
  return nullptr;
}

// Virtual keys by key position.
struct PositionEntry {
  SDL_Scancode sdl;
  uint8_t vk;
};
// VirtualKeyOf searches this last, after letters, digits, the keypad and the function keys. Both
// sides of a modifier share one generic code (16, 17 or 18), so the sided codes have to be read
// elsewhere, as SdlKeyState does by scancode.
constexpr PositionEntry kPositionKeys[] = {
    {SDL_SCANCODE_BACKSPACE, 8}, {SDL_SCANCODE_TAB, 9}, {SDL_SCANCODE_RETURN, 13},
    {SDL_SCANCODE_KP_ENTER, 13}, {SDL_SCANCODE_LSHIFT, 16}, {SDL_SCANCODE_RSHIFT, 16},
    {SDL_SCANCODE_LCTRL, 17}, {SDL_SCANCODE_RCTRL, 17}, {SDL_SCANCODE_LALT, 18},
    {SDL_SCANCODE_RALT, 18}, {SDL_SCANCODE_PAUSE, 19}, {SDL_SCANCODE_CAPSLOCK, 20},
    {SDL_SCANCODE_ESCAPE, 27}, {SDL_SCANCODE_SPACE, 32}, {SDL_SCANCODE_PAGEUP, 33},
    {SDL_SCANCODE_PAGEDOWN, 34}, {SDL_SCANCODE_END, 35}, {SDL_SCANCODE_HOME, 36},
    {SDL_SCANCODE_LEFT, 37}, {SDL_SCANCODE_UP, 38}, {SDL_SCANCODE_RIGHT, 39},
    {SDL_SCANCODE_DOWN, 40}, {SDL_SCANCODE_PRINTSCREEN, 44}, {SDL_SCANCODE_INSERT, 45},
    {SDL_SCANCODE_DELETE, 46}, {SDL_SCANCODE_LGUI, 91}, {SDL_SCANCODE_RGUI, 92},
    {SDL_SCANCODE_APPLICATION, 93}, {SDL_SCANCODE_KP_MULTIPLY, 106}, {SDL_SCANCODE_KP_PLUS, 107},
    {SDL_SCANCODE_KP_MINUS, 109}, {SDL_SCANCODE_KP_DIVIDE, 111}, {SDL_SCANCODE_NUMLOCKCLEAR, 144},
    {SDL_SCANCODE_SCROLLLOCK, 145}, {SDL_SCANCODE_SEMICOLON, 186}, {SDL_SCANCODE_EQUALS, 187},
    {SDL_SCANCODE_COMMA, 188}, {SDL_SCANCODE_MINUS, 189}, {SDL_SCANCODE_PERIOD, 190},
    {SDL_SCANCODE_SLASH, 191}, {SDL_SCANCODE_GRAVE, 192}, {SDL_SCANCODE_LEFTBRACKET, 219},
    {SDL_SCANCODE_BACKSLASH, 220}, {SDL_SCANCODE_NONUSHASH, 220}, {SDL_SCANCODE_RIGHTBRACKET, 221},
    {SDL_SCANCODE_APOSTROPHE, 222}, {SDL_SCANCODE_NONUSBACKSLASH, 226},
    {SDL_SCANCODE_AC_BACK, 166}, {SDL_SCANCODE_AC_FORWARD, 167},
    {SDL_SCANCODE_MUTE, 173}, {SDL_SCANCODE_AUDIOMUTE, 173}, {SDL_SCANCODE_VOLUMEDOWN, 174},
    {SDL_SCANCODE_VOLUMEUP, 175}, {SDL_SCANCODE_AUDIONEXT, 176}, {SDL_SCANCODE_AUDIOPREV, 177},
    {SDL_SCANCODE_AUDIOSTOP, 178}, {SDL_SCANCODE_AUDIOPLAY, 179},
};

// The keypad digit of a key, -1 for other keys.
int KeypadDigit(SDL_Scancode sc) {
  // SDL numbers keypad 0 after keypad 9, so it cannot be part of the range below.
  if (sc == SDL_SCANCODE_KP_0) return 0;
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return int(sc - SDL_SCANCODE_KP_1) + 1;
  return -1;
}

bool IsAlt(SDL_Scancode sc) { return sc == SDL_SCANCODE_LALT || sc == SDL_SCANCODE_RALT; }

// Going through int32_t extends the sign of bit 31: where LPARAM has 64 bits, a key-up's
// 0xC0000001 becomes 0xFFFFFFFFC0000001, a negative value as in 32 bits.
LPARAM Bits(DWORD v) { return LPARAM(int32_t(v)); }

constexpr DWORD kAltBit = 1u << 29;
constexpr DWORD kPreviousBit = 1u << 30;
constexpr DWORD kReleaseBit = 1u << 31;
// 56 is 0x38, the scan code of Alt in kScanCodes.
constexpr int kAltScan = 56;

// Page-437 glyphs of codes 1-31.
constexpr char16_t kGlyphs[32] = {0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                  0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                  0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                  0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

}  // namespace

// The order of the tests matters: what the layout types comes first, the position second. On a
// French layout the key at the US Q position types a and gives 'A'; on a Cyrillic layout the same
// key types no Latin letter and falls back to 'Q'. The result 0 means no virtual key, and Key then
// makes no key message.
int VirtualKeyOf(SDL_Scancode sc, SDL_Keycode key, bool numLock) {
  // Letters and digits follow the layout.
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + int(key - SDLK_a);
  // Keypad keys are kept out because their code depends on Num Lock. The range runs from KP_1 to
  // KP_0, as SDL puts the 0 last.
  if (key >= SDLK_0 && key <= SDLK_9 && !(sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_0))
    return '0' + int(key - SDLK_0);
  // A letter or digit position whose layout gives something else.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + int(sc - SDL_SCANCODE_A);
  // The 0 key follows 9 in SDL's numbering, hence its own test.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + int(sc - SDL_SCANCODE_1);
  if (sc == SDL_SCANCODE_0) return '0';
  int digit = KeypadDigit(sc);
  if (digit >= 0) {
    // Indexed by digit, these are the codes without Num Lock: keypad 7 gives 36, the same as Home,
    // and 96 + 7 = 103 with Num Lock on.
    static constexpr uint8_t kNavigation[10] = {45, 35, 40, 34, 37, 12, 39, 36, 38, 33};
    return numLock ? 96 + digit : kNavigation[digit];
  }
  if (sc == SDL_SCANCODE_KP_PERIOD) return numLock ? 110 : 46;
  // SDL's scancodes for F13 and up do not follow F12 directly, so two ranges are needed. The
  // virtual keys do join: F12 gives 123 and F13 gives 124.
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return 112 + int(sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return 124 + int(sc - SDL_SCANCODE_F13);
  for (const PositionEntry& e : kPositionKeys)
    if (e.sdl == sc) return e.vk;
  return 0;
}

int ScanCodeOf(SDL_Scancode sc) {
  const ScanEntry* e = FindScan(sc);
  return e ? e->scan : 0;
}

bool IsExtendedKey(SDL_Scancode sc) {
  const ScanEntry* e = FindScan(sc);
  return e && e->extended;
}

// Returns 0 for a key that makes no control character; TranslateMessage then posts nothing.
// Printable characters come from text events or KeyChar.
WCHAR ControlCharOf(int vk, bool ctrl, bool shift) {
  (void)shift;  // Tab gives 9 with or without Shift
  switch (vk) {
    case 8: return ctrl ? 127 : 8;
    case 9: return 9;
    case 13: return ctrl ? 10 : 13;
    case 27: return 27;
    default: break;
  }
  if (!ctrl) return 0;
  // Ctrl+C gives 67 - 65 + 1 = 3.
  if (vk >= 'A' && vk <= 'Z') return WCHAR(vk - 'A' + 1);
  if (vk == 219) return 27;
  if (vk == 220) return 28;
  if (vk == 221) return 29;
  return 0;
}

WCHAR AltNumpadChar(int code, bool leadingZero) {
  // Codes past 255 are refused, not wrapped: Alt+300 types nothing.
  if (code <= 0 || code > 255) return 0;
  // The glyphs apply with or without a leading zero: Alt+3 and Alt+03 both give U+2665.
  if (code < 32) return kGlyphs[code];
  if (code == 32) return u' ';
  char byte = char(code);
  WCHAR ch = 0;
  // The leading zero selects the system's ANSI page, its absence page 437. Alt+130 is é from page
  // 437, while Alt+0130 under page 1252 is a low quotation mark.
  UINT page = leadingZero ? GetACP() : 437;
  if (MultiByteToWideChar(page, leadingZero ? 0 : MB_USEGLYPHCHARS, &byte, 1, &ch, 1) != 1) return 0;
  return ch;
}

void KeyTranslator::Key(const SDL_KeyboardEvent& e, std::vector<InputMessage>& out) {
  const SDL_Scancode sc = e.keysym.scancode;
  const Uint16 mod = e.keysym.mod;
  const bool down = e.type == SDL_KEYDOWN;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;

  // Alt+numpad: keypad digits while Alt is held without Ctrl.
  if (down && alt && !ctrl && KeypadDigit(sc) >= 0) {
    // Only the first digit decides about the leading zero, so it is read before the count goes up.
    if (FAltDigits == 0) FAltLeadingZero = KeypadDigit(sc) == 0;
    if (!e.repeat) {
      // Alt with 1, 3, 0 runs through 1, 13 and 130. Past 1000 further digits are ignored, which
      // keeps a long run from overflowing; such codes have no character anyway. Auto-repeats of a
      // held digit are not counted.
      FAltCode = FAltCode > 1000 ? FAltCode : FAltCode * 10 + KeypadDigit(sc);
      ++FAltDigits;
    }
  } else if (down && !IsAlt(sc)) {
    // A key-down outside the sequence abandons the code. Alt's own key-down does not, so its
    // auto-repeat leaves the digits alone.
    FAltCode = 0;
    FAltDigits = 0;
  }

  const int vk = VirtualKeyOf(sc, e.keysym.sym, (mod & KMOD_NUM) != 0);
  const int scan = ScanCodeOf(sc);
  if (vk != 0) {
    // Alt together with Ctrl, which is how AltGr can arrive, keeps the plain messages. F10 is a
    // system key even alone. Alt's own release is tested separately, since the modifier state of
    // that event may no longer include Alt.
    bool sys = (alt && !ctrl) || sc == SDL_SCANCODE_F10 || (!down && IsAlt(sc) && !ctrl);
    UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // The low word is a repeat count of 1. Pressing Home gives 0x01470001; its release adds the
    // top two bits and gives 0xC1470001.
    DWORD lp = 1 | (DWORD(scan) << 16);
    if (IsExtendedKey(sc)) lp |= 1u << 24;
    if (sys && alt) lp |= kAltBit;
    if (!down) lp |= kPreviousBit | kReleaseBit;
    else if (e.repeat) lp |= kPreviousBit;
    out.push_back(InputMessage{nullptr, msg, WPARAM(vk), Bits(lp)});
    // Recorded on key-downs only, as a character belongs to the press: Text and the pump's
    // HandleKey put this value into their character messages.
    if (down) FLastScan = scan;
  }

  // The character follows Alt's key-up message in the list. The digits are forgotten even if the
  // code gave no character, so the next Alt sequence starts afresh.
  if (!down && IsAlt(sc)) {
    if (FAltDigits > 0) {
      WCHAR ch = AltNumpadChar(FAltCode, FAltLeadingZero);
      if (ch) out.push_back(InputMessage{nullptr, WM_CHAR, WPARAM(ch), Bits(1u | (DWORD(kAltScan) << 16) | kReleaseBit)});
    }
    FAltCode = 0;
    FAltDigits = 0;
  }
}

void KeyTranslator::Text(const SDL_TextInputEvent& e, Uint16 mod, std::vector<InputMessage>& out) {
  // The digits of an Alt+numpad code type nothing.
  if (FAltDigits > 0) return;
  const bool sys = (mod & KMOD_ALT) && !(mod & KMOD_CTRL);
  const UINT msg = sys ? WM_SYSCHAR : WM_CHAR;
  const LPARAM lp = Bits(1 | (DWORD(FLastScan) << 16) | (sys ? kAltBit : 0));
  const auto* s = reinterpret_cast<const unsigned char*>(e.text);
  size_t n = strnlen(e.text, sizeof e.text);
  // Decodes UTF-8 into UTF-16 messages. For é, the bytes C3 A9: 0xC3 & 0x1F is 3, and 3 << 6 |
  // 0x29 is 0xE9. Malformed bytes are passed over one at a time, so good text after them still
  // arrives.
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    char32_t cp;
    int len;
    if (b < 0x80) { cp = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
    else { ++i; continue; }  // not a lead byte
    // A sequence cut short by the end of the text is dropped; this also keeps the loop below
    // inside the n bytes.
    if (i + size_t(len) > n) break;
    bool valid = true;
    for (int k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) { valid = false; break; }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Only the lead byte is skipped, because the byte that broke the sequence may itself start a
    // character.
    if (!valid) { ++i; continue; }
    i += size_t(len);
    // The index is already past the sequence, so this drops one character: a value beyond Unicode
    // or a lone surrogate.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
      // 0xDE00. The high half must be added first.
      cp -= 0x10000;
      out.push_back(InputMessage{nullptr, msg, WPARAM(0xD800 + (cp >> 10)), lp});
      out.push_back(InputMessage{nullptr, msg, WPARAM(0xDC00 + (cp & 0x3FF)), lp});
    } else {
      out.push_back(InputMessage{nullptr, msg, WPARAM(cp), lp});
    }
  }
}

WCHAR KeyTranslator::KeyChar(const SDL_KeyboardEvent& e) {
  if (e.type != SDL_KEYDOWN) return 0;
  const SDL_Keycode key = e.keysym.sym;
  const Uint16 mod = e.keysym.mod;
  // Ctrl combinations get their characters from TranslateMessage, so nothing is made here.
  if (mod & (KMOD_CTRL | KMOD_ALT)) return 0;
  if (key < 32 || key > 126) return 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  if (key >= 'a' && key <= 'z') {
    // Shift and Caps Lock cancel out: with both on, the letter is lower case.
    bool upper = shift != ((mod & KMOD_CAPS) != 0);
    return WCHAR(upper ? key - 'a' + 'A' : key);
  }
  if (!shift) return WCHAR(key);
  // The US shifted forms of the other printable keys.
  static constexpr char kFrom[] = "1234567890-=[]\\;',./`";
  // Paired with kFrom by index, so '2' at index 1 gives '@'. Both strings must keep the same
  // length and order.
  static constexpr char kTo[] = "!@#$%^&*()_+{}|:\"<>?~";
  for (size_t i = 0; kFrom[i]; ++i)
    if (kFrom[i] == char(key)) return WCHAR(kTo[i]);
  // Space, for example, has no shifted form and stays as it is.
  return WCHAR(key);
}

WPARAM MouseTranslator::Flags(Uint16 mod) const {
  WPARAM f = 0;
  // SDL's button bits and the MK_ values are laid out differently (right is 4 in SDL, 2 in
  // MK_RBUTTON), so each bit is mapped by itself.
  if (FButtons & SDL_BUTTON_LMASK) f |= MK_LBUTTON;
  if (FButtons & SDL_BUTTON_RMASK) f |= MK_RBUTTON;
  if (FButtons & SDL_BUTTON_MMASK) f |= MK_MBUTTON;
  if (mod & KMOD_SHIFT) f |= MK_SHIFT;
  if (mod & KMOD_CTRL) f |= MK_CONTROL;
  return f;
}

void MouseTranslator::Mouse(const SDL_Event& e, const MouseTarget& target, Uint16 mod,
                            std::vector<InputMessage>& out) {
  if (e.type == SDL_MOUSEMOTION) {
    // A motion event carries the whole button state, so it also corrects the record after a missed
    // press or release. This happens before the target check, so it works without a window too.
    FButtons = e.motion.state & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK | SDL_BUTTON_MMASK);
    if (!target.hwnd) return;
    out.push_back(InputMessage{target.hwnd, WM_MOUSEMOVE, Flags(mod),
                               PackPoint(e.motion.x + target.offset.x, e.motion.y + target.offset.y)});
    return;
  }
  if (e.type != SDL_MOUSEBUTTONDOWN && e.type != SDL_MOUSEBUTTONUP) return;
  const SDL_MouseButtonEvent& b = e.button;
  UINT base;
  // Each button's codes run down, up, double-click, so base + 1 and base + 2 serve all three
  // buttons.
  switch (b.button) {
    case SDL_BUTTON_LEFT: base = WM_LBUTTONDOWN; break;
    case SDL_BUTTON_RIGHT: base = 0x0204; break;
    case SDL_BUTTON_MIDDLE: base = 0x0207; break;
    default: return;  // X buttons
  }
  const bool down = e.type == SDL_MOUSEBUTTONDOWN;
  // Changed before Flags is called: a press carries its own button's flag and a release no longer
  // does.
  if (down) FButtons |= SDL_BUTTON(b.button);
  else FButtons &= ~Uint32(SDL_BUTTON(b.button));
  if (!target.hwnd) return;
  UINT msg = base;
  // SDL counts the clicks of a quick run, and the even ones become double-clicks: four clicks give
  // down, double, down, double. Without doubleClicks each press is a plain down.
  if (!down) msg = base + 1;
  else if (target.doubleClicks && b.clicks >= 2 && b.clicks % 2 == 0) msg = base + 2;
  out.push_back(InputMessage{target.hwnd, msg, Flags(mod), PackPoint(b.x + target.offset.x, b.y + target.offset.y)});
}

void MouseTranslator::Wheel(const SDL_MouseWheelEvent& e, HWND target, POINT windowOrigin, Uint16 mod,
                            std::vector<InputMessage>& out) {
  if (!target) return;
  float y = e.preciseY;
  // A flipped event reports its amounts with the opposite sign, which is undone here.
  if (e.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
  // One notch is 120 units. The fractional preciseY lets smooth devices send less: 0.25 gives 30.
  long delta = lroundf(y * 120.0f);
  if (delta == 0) return;  // a horizontal scroll
  delta = std::clamp(delta, -32768L, 32767L);
  // The delta takes the high word as a signed 16-bit value, which the clamp above makes it fit:
  // -120 becomes 0xFF88. The WORD cast keeps its sign from spreading further.
  WPARAM wp = WPARAM(DWORD(WORD(Flags(mod))) | (DWORD(WORD(int16_t(delta))) << 16));
  // Wheel messages carry screen coordinates, unlike the client coordinates of the other mouse
  // messages, so the window's origin is added.
  out.push_back(InputMessage{target, WM_MOUSEWHEEL, wp,
                             PackPoint(windowOrigin.x + e.mouseX, windowOrigin.y + e.mouseY)});
}

}  // namespace os
