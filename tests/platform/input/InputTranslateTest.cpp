// The input translators fed with made-up SDL events: virtual keys and their
// lParam, the SYS rules, characters, control characters, Alt+numpad, mouse
// buttons and the wheel. No display needed.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "platform/input/osInput.h"
#include "platform/input/osInputTranslate.h"
#include "platform/kernel/text/osCodePage.h"

namespace {

using os::InputMessage;

// Checks the key and mouse translators on their own: small builders make SDL events, a translator
// appends messages to a vector, and the tests compare the message, wParam and the bit fields of
// lParam. A key translator keeps state between calls: text takes the scan code of the key-down
// before it, and keypad digits gather until Alt goes up. The order of the calls therefore matters,
// and table cases start with a new translator so that nothing carries over.
SDL_KeyboardEvent KeyEvent(bool down, SDL_Scancode sc, SDL_Keycode key, Uint16 mod, bool repeat = false) {
  SDL_KeyboardEvent e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.repeat = repeat;
  e.keysym.scancode = sc;
  e.keysym.sym = key;
  e.keysym.mod = mod;
  return e;
}

// SDL's text field has a fixed size; a longer string would be cut and still end in a zero.
SDL_TextInputEvent TextEvent(const char* utf8) {
  SDL_TextInputEvent e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text, utf8, sizeof e.text);
  return e;
}

// Keeps the low 32 bits as unsigned, so that bit 31, set on key releases, does not turn the
// comparisons negative.
uint32_t Lp(const InputMessage& m) { return uint32_t(m.lParam); }

// Letters take their virtual key from the layout's key code, while the digit row goes by position:
// the "1" key that types "&" is still 49. Keypad keys depend on Num Lock, so KP_0 is 45 (Insert)
// without it and 96 with it.
TEST(InputKeys, VirtualKeysScanCodesAndExtendedBit) {
  struct Case {
    SDL_Scancode sc;
    SDL_Keycode key;
    bool numLock;
    int vk, scan;
    // Bit 24 of lParam. It is what tells the right Ctrl from the left, as both give virtual key 17
    // and scan code 0x1D.
    bool extended;
  } cases[] = {
      {SDL_SCANCODE_RIGHT, SDLK_RIGHT, false, 39, 0x4D, true},
      {SDL_SCANCODE_KP_0, SDLK_KP_0, false, 45, 0x52, false},
      {SDL_SCANCODE_KP_0, SDLK_KP_0, true, 96, 0x52, false},
      {SDL_SCANCODE_KP_1, SDLK_KP_1, false, 35, 0x4F, false},
      {SDL_SCANCODE_KP_5, SDLK_KP_5, false, 12, 0x4C, false},
      {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, true, 110, 0x53, false},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, true, 13, 0x1C, true},
      {SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, true, 111, 0x35, true},
      {SDL_SCANCODE_RCTRL, SDLK_RCTRL, false, 17, 0x1D, true},
      {SDL_SCANCODE_LCTRL, SDLK_LCTRL, false, 17, 0x1D, false},
      {SDL_SCANCODE_LALT, SDLK_LALT, false, 18, 56, false},
      {SDL_SCANCODE_A, SDLK_a, false, 65, 0x1E, false},
      {SDL_SCANCODE_A, SDLK_q, false, 81, 0x1E, false},  // a layout giving "q" there
      {SDL_SCANCODE_1, SDLK_AMPERSAND, false, 49, 0x02, false},
      {SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, false, 186, 0x27, false},
      {SDL_SCANCODE_SEMICOLON, SDLK_m, false, 77, 0x27, false},  // a letter there follows the layout
      {SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, false, 219, 0x1A, false},
      {SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, false, 226, 0x56, false},
      {SDL_SCANCODE_F1, SDLK_F1, false, 112, 0x3B, false},
      {SDL_SCANCODE_F24, SDLK_F24, false, 135, 0x76, false},
      {SDL_SCANCODE_AUDIOPLAY, SDLK_AUDIOPLAY, false, 179, 0x22, true},
      {SDL_SCANCODE_AC_BACK, SDLK_AC_BACK, false, 166, 0x6A, true},
      {SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, false, 93, 0x5D, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scancode " << int(c.sc) << " keycode " << c.key);
    os::KeyTranslator t;
    std::vector<InputMessage> out;
    t.Key(KeyEvent(true, c.sc, c.key, c.numLock ? KMOD_NUM : KMOD_NONE), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, os::WM_KEYDOWN);
    EXPECT_EQ(int(out[0].wParam), c.vk);
    // Repeat count, scan code and extended bit together; the right arrow gives 1 + 0x4D0000 +
    // 0x1000000 = 0x014D0001.
    EXPECT_EQ(Lp(out[0]), 1u | (uint32_t(c.scan) << 16) | (c.extended ? 1u << 24 : 0u));
  }
  // An unknown key makes no message.
  os::KeyTranslator t;
  std::vector<InputMessage> out;
  t.Key(KeyEvent(true, SDL_SCANCODE_KBDILLUMUP, SDLK_KBDILLUMUP, 0), out);
  EXPECT_TRUE(out.empty());
}

// Alt makes a key a SYS key, but Ctrl with Alt makes it an ordinary one again with bit 29 clear.
// F10 is a SYS key even without Alt, and then bit 29 is clear too. In the flags, bit 30 means the
// key was down before and bit 31 that it is going up, so a release has both.
TEST(InputKeys, SysRulesAndContextBits) {
  struct Case {
    const char* name;
    bool down;
    SDL_Scancode sc;
    SDL_Keycode key;
    Uint16 mod;
    bool repeat;
    os::UINT msg;
    uint32_t bits;  // bits 24-31
  } cases[] = {
      {"Alt+F", true, SDL_SCANCODE_F, SDLK_f, KMOD_LALT, false, os::WM_SYSKEYDOWN, 1u << 29},
      {"Ctrl+Alt+F", true, SDL_SCANCODE_F, SDLK_f, KMOD_LALT | KMOD_LCTRL, false, os::WM_KEYDOWN, 0},
      {"F10", true, SDL_SCANCODE_F10, SDLK_F10, 0, false, os::WM_SYSKEYDOWN, 0},
      {"F10 up", false, SDL_SCANCODE_F10, SDLK_F10, 0, false, os::WM_SYSKEYUP, 3u << 30},
      {"repeat", true, SDL_SCANCODE_F, SDLK_f, 0, true, os::WM_KEYDOWN, 1u << 30},
      {"release", false, SDL_SCANCODE_F, SDLK_f, 0, false, os::WM_KEYUP, 3u << 30},
      {"Alt down", true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, false, os::WM_SYSKEYDOWN, 1u << 29},
      {"Alt up", false, SDL_SCANCODE_LALT, SDLK_LALT, 0, false, os::WM_SYSKEYUP, 3u << 30},
      {"right Alt up", false, SDL_SCANCODE_RALT, SDLK_RALT, 0, false, os::WM_SYSKEYUP, 3u << 30 | 1u << 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::KeyTranslator t;
    std::vector<InputMessage> out;
    t.Key(KeyEvent(c.down, c.sc, c.key, c.mod, c.repeat), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, c.msg);
    // The three masks take lParam apart into flags, repeat count and scan code, so a failure shows
    // which field is wrong.
    EXPECT_EQ(Lp(out[0]) & 0xFF000000u, c.bits);
    EXPECT_EQ(Lp(out[0]) & 0xFFFFu, 1u);
    EXPECT_EQ((Lp(out[0]) >> 16) & 0xFF, uint32_t(os::ScanCodeOf(c.sc)));
  }
}

TEST(InputKeys, TextGivesOneCharacterPerUtf16Unit) {
  os::KeyTranslator t;
  std::vector<InputMessage> out;
  t.Key(KeyEvent(true, SDL_SCANCODE_E, SDLK_e, 0), out);
  t.Text(TextEvent("\xC3\xA9"), 0, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].message, os::WM_KEYDOWN);
  EXPECT_EQ(out[1].message, os::WM_CHAR);
  EXPECT_EQ(out[1].wParam, 0xE9u);
  EXPECT_EQ((Lp(out[1]) >> 16) & 0xFF, 0x12u);  // the key-down's scan code

  out.clear();
  // U+1F600 lies beyond 16 bits and needs a surrogate pair. Less 0x10000 it is 0xF600; the upper
  // ten bits, 0x3D, give 0xD83D and the lower ten, 0x200, give 0xDE00.
  t.Text(TextEvent("\xF0\x9F\x98\x80"), 0, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].wParam, 0xD83Du);
  EXPECT_EQ(out[1].wParam, 0xDE00u);

  out.clear();
  t.Key(KeyEvent(true, SDL_SCANCODE_F, SDLK_f, KMOD_LALT), out);
  t.Text(TextEvent("f"), KMOD_LALT, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].message, os::WM_SYSCHAR);
  EXPECT_EQ(out[1].wParam, os::WPARAM('f'));
  EXPECT_NE(Lp(out[1]) & (1u << 29), 0u);

  // Broken UTF-8 is skipped, not read past.
  out.clear();
  // 0xC3 opens a two-byte sequence, but the string ends there, so just the "a" may come out.
  t.Text(TextEvent("a\xC3"), 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].wParam, os::WPARAM('a'));
}

// Ctrl with a letter keeps the low five bits of its code: "Z" is 90, less 64 is 26. Keys 219 to
// 221 follow the same rule as "[", "\" and "]". Backspace and Enter have Ctrl values of their own,
// and 0 means that the key makes no control character.
TEST(InputKeys, ControlCharactersOfKeyDowns) {
  struct Case {
    int vk;
    bool ctrl, shift;
    os::WCHAR ch;
  } cases[] = {
      {8, false, false, 8}, {8, true, false, 127}, {9, false, false, 9}, {9, false, true, 9},
      {9, true, false, 9},  {13, false, false, 13}, {13, true, false, 10}, {27, false, false, 27},
      {'A', true, false, 1}, {'Z', true, false, 26}, {219, true, false, 27}, {220, true, false, 28},
      {221, true, false, 29}, {'A', false, false, 0}, {112, false, false, 0}, {112, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vk " << c.vk << " ctrl " << c.ctrl << " shift " << c.shift);
    EXPECT_EQ(os::ControlCharOf(c.vk, c.ctrl, c.shift), c.ch);
  }
}

// Alt down, keypad digits (with their text), Alt up: what comes out last.
std::vector<InputMessage> AltNumpad(std::vector<SDL_Scancode> keys, Uint16 lock = KMOD_NUM) {
  os::KeyTranslator t;
  std::vector<InputMessage> out;
  t.Key(KeyEvent(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT | lock), out);
  for (SDL_Scancode sc : keys) {
    t.Key(KeyEvent(true, sc, SDL_GetKeyFromScancode(sc), KMOD_LALT | lock), out);
    t.Text(TextEvent("0"), KMOD_LALT | lock, out);  // dropped
    t.Key(KeyEvent(false, sc, SDL_GetKeyFromScancode(sc), KMOD_LALT | lock), out);
  }
  // The messages of the digits are not of interest; what remains is what the release of Alt
  // brings.
  out.clear();
  // The modifiers no longer hold Alt here, so the translator has to know from the key itself that
  // Alt went up.
  t.Key(KeyEvent(false, SDL_SCANCODE_LALT, SDLK_LALT, lock), out);
  return out;
}

// A leading zero picks the ANSI code page and a number without one the OEM page, so 0233 and 130
// can both mean U+00E9. A number over 255 gives no character. The digits count by key position, so
// KP_1 works as 1 even when Num Lock is off and the key means End.
TEST(InputKeys, AltNumpadComposesACharacter) {
  struct Case {
    const char* name;
    std::vector<SDL_Scancode> keys;
    Uint16 lock;
    os::WCHAR ch;  // 0: none
  } cases[] = {
      {"0233", {SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_3}, KMOD_NUM, 0},
      {"1", {SDL_SCANCODE_KP_1}, KMOD_NUM, 0x263A},
      {"31", {SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_1}, KMOD_NUM, 0x25BC},
      {"32", {SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_2}, KMOD_NUM, 0x20},
      {"130", {SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_0}, KMOD_NUM, 0xE9},
      {"256", {SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6}, KMOD_NUM, 0},
      {"End as 1", {SDL_SCANCODE_KP_1}, 0, 0x263A},
  };
  // 0233 goes through the ANSI page of the locale.
  os::WCHAR ansi233 = 0;
  char byte = char(233);
  // The expected character is worked out from the running locale, since byte 233 stands for
  // different letters in different ANSI pages. The length of 1 is given because the byte has no
  // terminator.
  ASSERT_EQ(os::MultiByteToWideChar(os::GetACP(), 0, &byte, 1, &ansi233, 1), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<InputMessage> out = AltNumpad(c.keys, c.lock);
    os::WCHAR expected = std::string(c.name) == "0233" ? ansi233 : c.ch;
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0].message, os::WM_SYSKEYUP);
    EXPECT_EQ(out[0].wParam, 18u);
    if (!expected) {
      EXPECT_EQ(out.size(), 1u);
      continue;
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].message, os::WM_CHAR);
    EXPECT_EQ(out[1].wParam, os::WPARAM(expected));
    // The character carries the data of the Alt release: scan code 56 and bit 31, which makes
    // 0x80380001. Bit 29 is clear, in line with a WM_CHAR rather than a WM_SYSCHAR.
    EXPECT_EQ(Lp(out[1]), 1u | (56u << 16) | (1u << 31));
  }
  // Alt alone gives no character; the digits' text never arrives.
  EXPECT_EQ(AltNumpad({}).size(), 1u);
  os::KeyTranslator t;
  std::vector<InputMessage> out;
  t.Key(KeyEvent(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT | KMOD_NUM), out);
  t.Key(KeyEvent(true, SDL_SCANCODE_KP_2, SDLK_KP_2, KMOD_LALT | KMOD_NUM), out);
  out.clear();
  t.Text(TextEvent("2"), KMOD_LALT | KMOD_NUM, out);
  EXPECT_TRUE(out.empty());
}

TEST(InputKeys, AltNumpadOfTheAnsiPageUses1252InAWesternLocale) {
  // The values below hold for page 1252 alone, so other locales skip the test.
  if (os::GetACP() != 1252) GTEST_SKIP() << "the locale's ANSI page is " << os::GetACP();
  EXPECT_EQ(os::AltNumpadChar(233, true), 0xE9);
  // The same number differs by page: 128 is the euro sign in 1252 and U+00C7 in the OEM page.
  EXPECT_EQ(os::AltNumpadChar(128, true), 0x20AC);
  EXPECT_EQ(os::AltNumpadChar(128, false), 0xC7);
}

// No window id is set, because the tests hand the target window to the translator themselves.
SDL_Event Button(bool down, Uint8 button, int x, int y, Uint8 clicks = 1) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  e.button.clicks = clicks;
  return e;
}

TEST(InputMouse, ButtonsDoubleClicksFlagsAndPosition) {
  // A made-up handle with no window behind it; it works as long as the translator just passes it
  // on.
  os::HWND wnd = reinterpret_cast<os::HWND>(intptr_t(0x1234));
  struct Case {
    const char* name;
    Uint8 clicks;
    bool dblClks;
    os::UINT msg;
  } cases[] = {
      {"double on CS_DBLCLKS", 2, true, 0x203},
      {"double without the style", 2, false, os::WM_LBUTTONDOWN},
      {"triple", 3, true, os::WM_LBUTTONDOWN},
      {"quadruple", 4, true, 0x203},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::MouseTranslator t;
    std::vector<InputMessage> out;
    t.Mouse(Button(true, SDL_BUTTON_LEFT, 3, 4, c.clicks), {wnd, {0, 0}, c.dblClks}, 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, c.msg);
  }
  os::MouseTranslator t;
  std::vector<InputMessage> out;
  t.Mouse(Button(true, SDL_BUTTON_LEFT, -5, 7), {wnd, {0, 0}, false}, KMOD_LSHIFT, out);
  t.Mouse(Button(false, SDL_BUTTON_LEFT, -5, 7), {wnd, {0, 0}, false}, 0, out);
  t.Mouse(Button(true, SDL_BUTTON_RIGHT, 10, 20), {wnd, {100, 50}, false}, 0, out);
  t.Mouse(Button(true, SDL_BUTTON_X1, 1, 1), {wnd, {0, 0}, false}, 0, out);
  // Four events but three messages, as the X1 button gives none.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].hwnd, wnd);
  EXPECT_EQ(out[0].wParam, os::WPARAM(os::MK_LBUTTON | os::MK_SHIFT));
  // Coordinates are signed 16-bit words: -5 is 0xFFFB in the low word, below 7 in the high word.
  // Negative values do occur, for instance when the mouse is captured.
  EXPECT_EQ(uint32_t(out[0].lParam), 0x0007FFFBu);
  EXPECT_EQ(out[1].message, os::WM_LBUTTONUP);
  // The flags tell the state after the event, so a released left button is no longer among them.
  EXPECT_EQ(out[1].wParam, 0u);
  EXPECT_EQ(out[2].message, 0x204u);
  EXPECT_EQ(out[2].wParam, os::WPARAM(os::MK_RBUTTON));
  // The target's offset is added to the event's position: 100 + 10 and 50 + 20.
  EXPECT_EQ(out[2].lParam, os::PackPoint(110, 70));

  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  // The buttons of a move come from this mask. The right button pressed above was never released,
  // yet it must not show up in the flags.
  move.motion.state = SDL_BUTTON_MMASK;
  move.motion.x = 8;
  move.motion.y = 9;
  out.clear();
  t.Mouse(move, {wnd, {0, 0}, false}, KMOD_LCTRL, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].message, os::WM_MOUSEMOVE);
  EXPECT_EQ(out[0].wParam, os::WPARAM(os::MK_MBUTTON | os::MK_CONTROL));
}

TEST(InputMouse, WheelDeltaAndScreenPosition) {
  os::HWND wnd = reinterpret_cast<os::HWND>(intptr_t(0x1234));
  struct Case {
    float y;
    Uint32 direction;
    int delta;
  } cases[] = {{1.0f, SDL_MOUSEWHEEL_NORMAL, 120},
               {0.5f, SDL_MOUSEWHEEL_NORMAL, 60},
               {-2.0f, SDL_MOUSEWHEEL_NORMAL, -240},
               {1.0f, SDL_MOUSEWHEEL_FLIPPED, -120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    SDL_MouseWheelEvent e{};
    e.type = SDL_MOUSEWHEEL;
    e.preciseY = c.y;
    // Cuts 0.5 down to 0, so the case that expects 60 passes only if the translator reads
    // preciseY.
    e.y = int(c.y);
    e.direction = c.direction;
    e.mouseX = 5;
    e.mouseY = 6;
    os::MouseTranslator t;
    std::vector<InputMessage> out;
    t.Wheel(e, wnd, {100, 200}, 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, os::WM_MOUSEWHEEL);
    // The delta is the high word, 120 for one notch. It must be read as signed, or -240 would
    // appear as 65296.
    EXPECT_EQ(int16_t(out[0].wParam >> 16), c.delta);
    // The offset (100, 200) plus the pointer at (5, 6).
    EXPECT_EQ(out[0].lParam, os::PackPoint(105, 206));
  }
  // A horizontal scroll gives nothing.
  SDL_MouseWheelEvent h{};
  h.type = SDL_MOUSEWHEEL;
  h.preciseX = 1.0f;
  os::MouseTranslator t;
  std::vector<InputMessage> out;
  t.Wheel(h, wnd, {0, 0}, 0, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
