// Input records: shortcut texts, the key-name table, the Shift bytes of
// mouse and key messages over the key-state seam, and wheel claims.
#include <gtest/gtest.h>

#include "platform/input/osInput.h"
#include "ui/forms/kvInputTypes.h"

namespace {

// Narrows each character to one byte, which is enough for the ASCII names here; the result is only
// used in trace messages.
std::string U8(const String& s) {
  std::string r;
  for (char16_t c : s) r.push_back(char(c));
  return r;
}

TEST(InputTypes, ParseShortCutText) {
  struct Case {
    const char16_t* Text;
    bool Ok;
    uint16_t Key;
    uint8_t Shift;
  };
  // Modifier names are case-sensitive and key names are not: "ctrl+Q" fails while "Ctrl+q" gives
  // 81. Shift adds up the modifiers, so Cmd (1) and Ctrl (8) make 9. A key may also be written in
  // hex: "#1B" is 27.
  const Case cases[] = {
      {u"Ctrl+Q", true, 81, 8},        {u"ctrl+Q", false, 0, 0},     {u"Ctrl+q", true, 81, 8},
      {u"Ctrl+pgup", true, 33, 8},     {u"Ctrl+PageUp", true, 33, 8}, {u"Ctrl+", false, 0, 0},
      {u"+", false, 0, 0},             {u"Q", true, 81, 0},          {u"Shift+Alt+Del", true, 46, 6},
      {u"", false, 0, 0},              {u"Cmd+Ctrl+F24", true, 135, 9}, {u"Ctrl+Nothing", false, 0, 8},
      {u"Ctrl+#1B", true, 27, 8},      {u"Ctrl+Kana", true, 21, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    // Starts from ones so that a field the parser leaves untouched would show.
    TShortCut sc{1, 1, 1};
    EXPECT_EQ(ParseShortCutText(c.Text, sc), c.Ok);
    EXPECT_EQ(sc.Mask, 15);
    // A failed parse is checked further only where the case lists a Shift: "Ctrl+Nothing" keeps
    // the Ctrl it had read, with key 0.
    if (c.Ok || c.Shift) {
      EXPECT_EQ(sc.Key, c.Key);
      EXPECT_EQ(sc.Shift, c.Shift);
    }
  }
}

TEST(InputTypes, ShortCutToText) {
  // Modifiers are written in a fixed order, Cmd, Shift, Alt, Ctrl, however the flags were
  // combined.
  EXPECT_EQ(ShortCutToText(TShortCut{83, ssCtrl | ssShift, 15}), u"Shift+Ctrl+S");
  EXPECT_EQ(ShortCutToText(TShortCut{46, ssCtrl, 15}), u"Ctrl+Del");
  // Without a key there is no text, even when modifiers are set.
  EXPECT_EQ(ShortCutToText(TShortCut{0, ssCtrl | ssAlt, 15}), u"");
  EXPECT_EQ(ShortCutToText(TShortCut{65, ssModifiers, 15}), u"Cmd+Shift+Alt+Ctrl+A");
  TShortCut back;
  ASSERT_TRUE(ParseShortCutText(ShortCutToText(TShortCut{33, ssAlt, 15}), back));
  EXPECT_EQ(back, (TShortCut{33, ssAlt, 15}));
}

TEST(InputTypes, KeyToText) {
  struct Case {
    uint16_t Key;
    bool Short;
    const char16_t* Text;
  };
  // Codes without a name are written in hex, with two digits up to 255 and four for 0x1234. The
  // flag picks the short name, as in "BkSpc" against "BackSpace".
  const Case cases[] = {
      {21, false, u"Hangul"},    {25, false, u"Kanji"},   {0, false, u"#00"},      {255, true, u"#FF"},
      {8, true, u"BkSpc"},       {8, false, u"BackSpace"}, {91, false, u"LWin"},   {135, false, u"F24"},
      {33, false, u"PageUp"},    {29, false, u"Nonconvert"}, {191, false, u"QuestionMark"},
      {191, true, u"Question"},  {48, true, u"0"},        {112, false, u"F1"},     {0x1234, false, u"#1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    EXPECT_EQ(KeyToText(c.Key, c.Short), c.Text);
  }
  EXPECT_EQ(KeyNameToCode(u"#FF"), 255);
  // Zero is also the answer for an unknown name, so the result alone does not tell "#00" from a
  // failure.
  EXPECT_EQ(KeyNameToCode(u"#00"), 0);
  // Only the low 16 bits remain of a longer number: 0x12345 becomes 0x2345.
  EXPECT_EQ(KeyNameToCode(u"#12345"), 0x2345);
  EXPECT_EQ(KeyNameToCode(u"#1G"), 0);
  EXPECT_EQ(KeyNameToCode(u""), 0);
}

TEST(InputTypes, EveryNameReadsBackToItsCode) {
  // Starts at 1 because code 0 cannot carry a name.
  for (int code = 1; code < 256; ++code) {
    const TKeyInfo& k = KeyInfoOf(uint8_t(code));
    if (!k.Name.empty()) {
      SCOPED_TRACE(U8(k.Name));
      EXPECT_EQ(KeyNameToCode(k.Name), code);
    }
    if (!k.ShortName.empty()) {
      SCOPED_TRACE(U8(k.ShortName));
      // "Num" is both Num Lock's short name and no display name.
      EXPECT_EQ(KeyNameToCode(k.ShortName), code);
    }
  }
  EXPECT_EQ(KeyNameToCode(u"del"), 46);
  EXPECT_EQ(KeyNameToCode(u"DELETE"), 46);
  // The names of the keys entered twice: both parse, the second is shown.
  EXPECT_EQ(KeyNameToCode(u"Kana"), 21);
  EXPECT_EQ(KeyNameToCode(u"HANGUL"), 21);
  EXPECT_EQ(KeyNameToCode(u"Hanja"), 25);
  EXPECT_EQ(KeyNameToCode(u"kanji"), 25);
  EXPECT_EQ(KeyNameToCode(u"NoSuchKey"), 0);
}

TEST(InputTypes, EveryBucketChainEndsAndHoldsOnlyItsOwnNames) {
  int named = 0;
  for (int b = 0; b < kKeyBucketCount; ++b) {
    int steps = 0;
    // Chains are linked by key code, with 0 as the end mark.
    for (uint8_t c = KeyNameBucketHead(b); c != 0; c = KeyInfoOf(c).NameNext) {
      // There are only 255 nonzero codes, so a chain that reaches 256 steps must contain a cycle;
      // the assertion stops the walk there.
      ASSERT_LT(++steps, 256);
      EXPECT_EQ(KeyBucketOf(KeyInfoOf(c).Name), b);
      ++named;
    }
  }
  int expected = 0;
  for (int code = 1; code < 256; ++code) expected += KeyInfoOf(uint8_t(code)).Name.empty() ? 0 : 1;
  // The chains together hold as many entries as the table has names, so no named key has become
  // unreachable.
  EXPECT_EQ(named, expected);
}

TEST(InputTypes, KeyDisplayNameAndTableAssertions) {
  // Underscores are dropped and each word keeps only its first capital.
  EXPECT_EQ(KeyDisplayName(u"PAGE_UP"), u"PageUp");
  EXPECT_EQ(KeyDisplayName(u"L_WIN"), u"LWin");
  EXPECT_EQ(KeyDisplayName(u"NONCONVERT"), u"Nonconvert");
  EXPECT_ANY_THROW(AddKeyName(0, u"ZERO"));
  EXPECT_ANY_THROW(AddKeyName(256, u"BIG"));
  EXPECT_ANY_THROW(AddKeyName(200, u""));
  // Starts nonzero to show that the bare "#" below really writes 0; it parses successfully even
  // without digits.
  uint32_t code = 7;
  EXPECT_TRUE(ParseKeyCode(u"#", 2, code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(ParseKeyCode(u"#aF", 2, code));
  EXPECT_EQ(code, 0xAFu);
  EXPECT_FALSE(ParseKeyCode(u"#a-", 2, code));
}

// Replaces the keyboard with a fixed key state, so results do not depend on keys held during the
// run. The source must be cleared in TearDown because Keys dies with the fixture.
class KeyStateTest : public ::testing::Test {
 protected:
  void SetUp() override { os::test::SetKeyStateSource(&Keys); }
  void TearDown() override { os::test::SetKeyStateSource(nullptr); }
  os::test::FixedKeyState Keys;
};

TEST_F(KeyStateTest, MouseShiftOf) {
  EXPECT_EQ(MouseShiftOf(os::MK_CONTROL | os::MK_LBUTTON), ssCtrl | ssLeft);
  EXPECT_EQ(MouseShiftOf(os::MK_SHIFT | os::MK_RBUTTON | os::MK_MBUTTON), ssShift | ssRight | ssMiddle);
  // The message flags carry only Ctrl, Shift and the buttons. Cmd and Alt come from the key state,
  // so the same flags now yield two more bits.
  Keys.Press(os::VK_RWIN);
  Keys.Press(os::VK_LMENU);
  EXPECT_EQ(MouseShiftOf(os::MK_CONTROL | os::MK_LBUTTON), ssCtrl | ssLeft | ssCmd | ssAlt);
}

TEST_F(KeyStateTest, KeyShiftOf) {
  // Bit 29 is the context bit of a key message, and Alt is taken from it alone; the other
  // modifiers are read from the key state.
  EXPECT_EQ(KeyShiftOf(1u << 29), ssAlt);
  EXPECT_EQ(KeyShiftOf(0), 0);
  // Alt held but no context bit: a key message without Alt.
  Keys.Press(os::VK_MENU);
  Keys.Press(os::VK_RSHIFT);
  Keys.Press(os::VK_LCONTROL);
  Keys.Press(os::VK_LWIN);
  EXPECT_EQ(KeyShiftOf(0), ssShift | ssCtrl | ssCmd);
}

class TAsker : public TRefObject {
  KV_CLASS(TAsker)
};

TEST(InputTypes, WheelClaims) {
  Ref<TAsker> first = New<TAsker>();
  Ref<TAsker> other = New<TAsker>();
  TWheelDelta w = MakeWheelDelta(3, 0, nullptr);
  EXPECT_EQ(w.Amount, 3.0f);
  EXPECT_EQ(WheelDeltaOf(w), 3);
  // A null asker succeeds without leaving a claim, so the wheel stays free for the next one.
  EXPECT_TRUE(ClaimWheel(w, nullptr));
  EXPECT_EQ(w.Claimer, nullptr);
  EXPECT_TRUE(ClaimWheel(w, first.Get()));
  EXPECT_TRUE(ClaimWheel(w, first.Get()));
  TObject* second = other.Get();
  float x = 1, y = 1;
  // The wheel belongs to the first asker, so the second gets zero amounts; x and y start at 1 to
  // show they are overwritten.
  WheelAmounts(w, second, x, y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  EXPECT_FALSE(ClaimWheel(w, second));
  // A null asker still succeeds on a claimed wheel and does not take it away: the first asker
  // reads the full amount afterwards.
  EXPECT_TRUE(ClaimWheel(w, nullptr));
  EXPECT_EQ(WheelAmount(w, first.Get()), 3.0f);
}

}  // namespace
