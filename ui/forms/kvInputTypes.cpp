/*
 * Builds the records and flag bytes that describe wheel, key and mouse input, and converts key
 * codes and shortcuts to and from text. The text side rests on one global table of 256 keys,
 * filled on first use. It is searched through two sets of hash buckets whose chains are linked by
 * key code, one for display names and one for short names. Writing a shortcut joins modifier words
 * to a key's short name; parsing splits the text at each plus sign and looks the last part up in
 * the same table. The shift bytes combine flags from a message with the current keyboard state.
 */
#include "ui/forms/kvInputTypes.h"

#include <array>
#include <utility>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvByteStringUtils.h"
#include "foundation/strings/kvCaseFolding.h"
#include "platform/input/osInput.h"

TWheelDelta MakeWheelDelta(int32_t Delta, int32_t DeltaX, TObject* Claimer) {
  TWheelDelta w;
  w.Delta = Delta;
  w.DeltaX = DeltaX;
  w.Reserved = 0;
  w.AmountX = float(DeltaX);
  w.Amount = float(Delta);
  w.Claimer = Claimer;
  return w;
}

// Asking is what claims: with no claimer yet, asker A becomes the claimer and gets True, and a
// later asker B gets False. A nil asker gets True without changing who holds the wheel.
bool ClaimWheel(TWheelDelta& Wheel, TObject* Asker) {
  if (Wheel.Claimer == nullptr) Wheel.Claimer = Asker;
  return Asker == nullptr || Asker == Wheel.Claimer;
}

// Goes through ClaimWheel, so reading the amounts also claims an unclaimed wheel. Both outputs are
// written on either path.
void WheelAmounts(TWheelDelta& Wheel, TObject* Asker, float& AmountX, float& Amount) {
  if (ClaimWheel(Wheel, Asker)) {
    AmountX = Wheel.AmountX;
    Amount = Wheel.Amount;
  } else {
    AmountX = 0;
    Amount = 0;
  }
}

float WheelAmount(TWheelDelta& Wheel, TObject* Asker) {
  float x = 0, y = 0;
  WheelAmounts(Wheel, Asker, x, y);
  return y;
}

// ---------------------------------------------------------------------------
// Key table

namespace {

struct TKeyTable {
  bool Built = false;
  // Indexed by key code. Entry 0 stays unnamed because 0 marks the end of a chain.
  std::array<TKeyInfo, 256> Keys;
  // Each head is the code of the first key in the bucket, 0 for an empty one; the chain goes on in
  // the key entries themselves.
  std::array<uint8_t, kKeyBucketCount> NameHeads{};
  std::array<uint8_t, kKeyBucketCount> ShortHeads{};
  // Names a key had before it was entered again ("KANA", "HANJA").
  std::vector<std::pair<String, uint8_t>> FormerNames;
};

TKeyTable gKeys;

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Takes Code out of the chain that starts at Head and goes on through the
// keys' Next links.
void Unlink(uint8_t& Head, uint8_t TKeyInfo::*Next, uint8_t Code) {
  // Points at the byte that names the current key, be it the head or a Next field, so the first
  // key of a chain is taken out the same way as a later one. A Code that is not in the chain
  // changes nothing.
  uint8_t* link = &Head;
  while (*link != 0) {
    if (*link == Code) {
      *link = gKeys.Keys[Code].*Next;
      gKeys.Keys[Code].*Next = 0;
      return;
    }
    link = &(gKeys.Keys[*link].*Next);
  }
}

// Takes Code out of the name chain, or the short name chain, of Bucket.
void UnlinkName(int32_t Bucket, uint8_t Code) { Unlink(gKeys.NameHeads[size_t(Bucket)], &TKeyInfo::NameNext, Code); }
void UnlinkShortName(int32_t Bucket, uint8_t Code) {
  Unlink(gKeys.ShortHeads[size_t(Bucket)], &TKeyInfo::ShortNext, Code);
}

// The order of entry matters for codes listed twice, since the later name is the one shown: 21
// reads "Hangul" and 25 reads "Kanji", while "Kana" and "Hanja" move to FormerNames.
void BuildKeyTable() {
  struct Entry {
    int32_t Code;
    const char16_t* Name;
    const char16_t* Short;
  };
  static const Entry kNamed[] = {
      {3, u"BREAK", nullptr},         {8, u"BACK_SPACE", u"BkSpc"}, {9, u"TAB", nullptr},
      {12, u"CLEAR", nullptr},        {13, u"ENTER", nullptr},      {16, u"SHIFT", nullptr},
      {17, u"CONTROL", u"Ctrl"},      {18, u"MENU", u"Alt"},        {19, u"PAUSE", nullptr},
      {20, u"CAPS_LOCK", u"Caps"},    {21, u"KANA", nullptr},       {21, u"HANGUL", nullptr},
      {23, u"JUNJA", nullptr},        {24, u"FINAL", nullptr},      {25, u"HANJA", nullptr},
      {25, u"KANJI", nullptr},        {28, u"CONVERT", nullptr},    {29, u"NONCONVERT", nullptr},
      {30, u"ACCEPT", nullptr},       {31, u"MODECHANGE", nullptr}, {27, u"ESCAPE", u"Esc"},
      {32, u"SPACE", nullptr},        {33, u"PAGE_UP", u"PgUp"},    {34, u"PAGE_DOWN", u"PgDn"},
      {35, u"END", nullptr},          {36, u"HOME", nullptr},       {37, u"LEFT", nullptr},
      {38, u"UP", nullptr},           {39, u"RIGHT", nullptr},      {40, u"DOWN", nullptr},
      {41, u"SELECT", nullptr},       {42, u"PRINT", nullptr},      {43, u"EXECUTE", nullptr},
      {44, u"SNAPSHOT", u"PrnScr"},   {45, u"INSERT", u"Ins"},      {46, u"DELETE", u"Del"},
      {47, u"HELP", nullptr},
  };
  for (const Entry& e : kNamed) AddKeyName(e.Code, e.Name, e.Short ? String(e.Short) : String());
  // For i = 3 this enters code 99 as "Numpad3" with the short name "Num3".
  for (int32_t i = 0; i <= 9; ++i)
    AddKeyName(96 + i, u"NUMPAD" + String(1, char16_t(u'0' + i)), u"Num" + String(1, char16_t(u'0' + i)));
  static const Entry kMore[] = {
      {106, u"MULTIPLY", u"Mul"},
      {107, u"ADD", nullptr},
      {108, u"SEPARATOR", nullptr},
      {109, u"SUBTRACT", u"Sub"},
      {110, u"DECIMAL", nullptr},
      {111, u"DIVIDE", u"Div"},
      {144, u"NUM_LOCK", u"Num"},
      {145, u"SCROLL_LOCK", u"Scroll"},
      {91, u"L_WIN", nullptr},
      {92, u"R_WIN", nullptr},
      {93, u"APPS", u"Mnu"},
      {186, u"SEMICOLON", nullptr},
      {187, u"PLUS", nullptr},
      {188, u"COMMA", nullptr},
      {189, u"MINUS", nullptr},
      {190, u"PERIOD", nullptr},
      {191, u"QUESTION_MARK", u"Question"},
      {192, u"TILDE", nullptr},
      {219, u"LEFT_BRACKET", nullptr},
      {220, u"BACK_SLASH", nullptr},
      {221, u"RIGHT_BRACKET", nullptr},
      {222, u"QUOTES", nullptr},
  };
  for (const Entry& e : kMore) AddKeyName(e.Code, e.Name, e.Short ? String(e.Short) : String());
  // Codes 48 to 57 and 65 to 90 equal the characters 0 to 9 and A to Z, so the code itself serves
  // as the name.
  for (int32_t c = 48; c <= 57; ++c) AddKeyName(c, String(1, char16_t(c)));
  for (int32_t c = 65; c <= 90; ++c) AddKeyName(c, String(1, char16_t(c)));
  // Code 112 gives "F1" and code 135 gives "F24".
  for (int32_t c = 112; c <= 135; ++c) AddKeyName(c, u"F" + IntToStr(c - 111));
}

}  // namespace

void EnsureKeyTable() {
  if (gKeys.Built) return;
  // Set before the build, so a call arriving while the table is being filled returns at once
  // instead of starting over.
  gKeys.Built = true;
  BuildKeyTable();
}

// Texts that SameTextFolded takes as equal must hash alike here, or a lookup would search the
// wrong chain. The unsigned modulo keeps the result within 0 to 126.
int32_t KeyBucketOf(const String& Text) {
  return int32_t(HashWideText(Text, 1, int32_t(Text.size())) % uint32_t(kKeyBucketCount));
}

// Walks the name once: the first letter and the one after the first underscore become upper case,
// the rest lower case. Only the first underscore is dropped, which is enough for the built-in
// names, as none has more than one.
String KeyDisplayName(const String& UpperName) {
  String r;
  r.reserve(UpperName.size());
  bool upperNext = true;
  bool underscoreSeen = false;
  for (char16_t c : UpperName) {
    if (c == u'_' && !underscoreSeen) {
      underscoreSeen = true;
      upperNext = true;
      continue;
    }
    r.push_back(upperNext ? UpperAscii(c) : LowerAscii(c));
    upperNext = false;
  }
  return r;
}

void AddKeyName(int32_t Code, const String& UpperName, const String& ShortName) {
  // 0 would read as the end of a chain, and a code above 255 does not fit the byte-sized links.
  KvAssert(Code >= 1 && Code <= 255);
  KvAssert(!UpperName.empty());
  const uint8_t code = uint8_t(Code);
  TKeyInfo& key = gKeys.Keys[code];
  if (!ShortName.empty()) {
    // A second short name takes the place of the first in its chain.
    if (!key.ShortName.empty()) UnlinkShortName(KeyBucketOf(key.ShortName), code);
    key.ShortName = ShortName;
    const int32_t b = KeyBucketOf(ShortName);
    // The key goes in front of its bucket: it takes over the old head as its successor and then
    // becomes the head.
    key.ShortNext = gKeys.ShortHeads[size_t(b)];
    gKeys.ShortHeads[size_t(b)] = code;
  }
  // A key entered again keeps its former name findable, and is taken out of
  // that name's chain first so the keys behind it there stay reachable.
  if (!key.Name.empty()) {
    UnlinkName(KeyBucketOf(key.Name), code);
    gKeys.FormerNames.emplace_back(key.Name, code);
  }
  key.Name = KeyDisplayName(UpperName);
  // The bucket comes from the display form, the text that lookups compare. Hashing "PAGE_UP" would
  // file the key where a search for "PageUp" does not look.
  const int32_t b = KeyBucketOf(key.Name);
  key.NameNext = gKeys.NameHeads[size_t(b)];
  gKeys.NameHeads[size_t(b)] = code;
}

const TKeyInfo& KeyInfoOf(uint8_t Code) {
  EnsureKeyTable();
  return gKeys.Keys[Code];
}

// Bucket must lie within 0 to 126. The other keys of the bucket follow through NameNext, read with
// KeyInfoOf, until 0.
uint8_t KeyNameBucketHead(int32_t Bucket) {
  EnsureKeyTable();
  return gKeys.NameHeads[size_t(Bucket)];
}

uint8_t KeyShortBucketHead(int32_t Bucket) {
  EnsureKeyTable();
  return gKeys.ShortHeads[size_t(Bucket)];
}

// Key 33 gives "PgUp" when the short name is preferred and "PageUp" otherwise. A key without a
// name falls through to the hex form, such as "#07" for 7, which KeyNameToCode can read back.
String KeyToText(uint16_t Key, bool PreferShort) {
  EnsureKeyTable();
  if (Key != 0 && Key < 256) {
    const TKeyInfo& k = gKeys.Keys[Key];
    if (PreferShort && !k.ShortName.empty()) return k.ShortName;
    if (!k.Name.empty()) return k.Name;
  }
  return u"#" + IntToHexStr(Key, 2);
}

bool ParseKeyCode(const String& Text, int32_t From, uint32_t& Code) {
  Code = 0;
  // Position 1 and anything below it start at the first character; 2 skips a leading "#". For
  // "#1F" the code grows from 1 to 31. On a bad character Code is left with the digits read so
  // far.
  for (size_t i = size_t(From > 1 ? From - 1 : 0); i < Text.size(); ++i) {
    const char16_t c = Text[i];
    uint32_t digit;
    if (c >= u'0' && c <= u'9')
      digit = uint32_t(c - u'0');
    else if (c >= u'A' && c <= u'F')
      digit = uint32_t(c - u'A' + 10);
    else if (c >= u'a' && c <= u'f')
      digit = uint32_t(c - u'a' + 10);
    else
      return false;
    Code = (Code << 4) | digit;
  }
  return true;
}

uint16_t KeyNameToCode(const String& Text) {
  if (Text.empty()) return 0;
  if (Text[0] == u'#') {
    uint32_t code = 0;
    if (!ParseKeyCode(Text, 2, code)) return 0;
    // Key codes are 16 bits wide, so "#12345" gives 0x2345.
    return uint16_t(code & 0xFFFF);
  }
  EnsureKeyTable();
  const int32_t b = KeyBucketOf(Text);
  // Full names are tried first, then short names, then former names, so a name in current use wins
  // over one a key used to have. One bucket number serves both chain sets because both are hashed
  // from the text as given.
  for (uint8_t c = gKeys.NameHeads[size_t(b)]; c != 0; c = gKeys.Keys[c].NameNext)
    if (SameTextFolded(gKeys.Keys[c].Name, Text)) return c;
  for (uint8_t c = gKeys.ShortHeads[size_t(b)]; c != 0; c = gKeys.Keys[c].ShortNext)
    if (SameTextFolded(gKeys.Keys[c].ShortName, Text)) return c;
  for (const auto& [name, code] : gKeys.FormerNames)
    if (SameTextFolded(name, Text)) return code;
  return 0;
}

uint8_t ModifierOfWord(const String& Word) {
  if (Word == u"Ctrl") return ssCtrl;
  if (Word == u"Alt") return ssAlt;
  if (Word == u"Shift") return ssShift;
  if (Word == u"Cmd") return ssCmd;
  return 0;
}

String ShortCutToText(const TShortCut& ShortCut) {
  if (ShortCut.Key == 0) return String();
  String r;
  // The order here fixes the order in the text: Q with Ctrl and Shift is written "Shift+Ctrl+Q".
  // Parsing takes the words in any order.
  static const std::pair<uint8_t, const char16_t*> kWords[] = {
      {ssCmd, u"Cmd"}, {ssShift, u"Shift"}, {ssAlt, u"Alt"}, {ssCtrl, u"Ctrl"}};
  for (const auto& [bit, word] : kWords)
    if (ShortCut.Shift & bit) {
      r += word;
      r += u'+';
    }
  r += KeyToText(ShortCut.Key, true);
  return r;
}

bool ParseShortCutText(const String& Text, TShortCut& ShortCut) {
  // The mask is set even when parsing fails. As shortcuts are compared as a whole, one built by
  // hand with Mask 0 does not equal a parsed one.
  ShortCut = TShortCut{0, 0, ssModifiers};
  if (Text.empty()) return false;
  size_t start = 0;
  // Stops before the last character, so a plus sign at the very end belongs to the key name.
  // "Ctrl+Shift+Q" splits at 4 and 10, collects 8 and 2, and looks up "Q", giving Key 81 and Shift
  // 10. An unknown word before a plus sign fails the whole text.
  for (size_t i = 0; i + 1 < Text.size(); ++i) {
    if (Text[i] != u'+') continue;
    const uint8_t bit = ModifierOfWord(Text.substr(start, i - start));
    if (bit == 0) return false;
    ShortCut.Shift |= bit;
    start = i + 1;
  }
  ShortCut.Key = KeyNameToCode(Text.substr(start));
  return ShortCut.Key != 0;
}

// ---------------------------------------------------------------------------
// Shift bytes of messages

namespace {
// The top bit of the 16-bit state means the key is down, which makes the value negative.
bool KeyDown(int vk) { return os::GetKeyState(vk) < 0; }
bool WinKeyDown() { return KeyDown(os::VK_LWIN) || KeyDown(os::VK_RWIN); }
}  // namespace

uint8_t MouseShiftOf(uint32_t KeyStateWord) {
  uint8_t s = 0;
  if (WinKeyDown()) s |= ssCmd;
  if (KeyStateWord & os::MK_SHIFT) s |= ssShift;
  if (KeyStateWord & os::MK_CONTROL) s |= ssCtrl;
  if (KeyStateWord & os::MK_LBUTTON) s |= ssLeft;
  if (KeyStateWord & os::MK_RBUTTON) s |= ssRight;
  if (KeyStateWord & os::MK_MBUTTON) s |= ssMiddle;
  // The MK_ flags have no bit for Alt or the Windows keys, hence the question to the keyboard for
  // these two.
  if (KeyDown(os::VK_MENU)) s |= ssAlt;
  return s;
}

uint8_t KeyShiftOf(uint32_t KeyFlags) {
  uint8_t s = 0;
  if (WinKeyDown()) s |= ssCmd;
  if (KeyDown(os::VK_SHIFT)) s |= ssShift;
  if (KeyDown(os::VK_CONTROL)) s |= ssCtrl;
  if (KeyFlags & (1u << 29)) s |= ssAlt;
  return s;
}
