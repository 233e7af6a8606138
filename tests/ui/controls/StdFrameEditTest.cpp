// The text editor: its undo history, word boundaries, the key table, mouse
// selection, scrolling, the caret's blink on a fake clock, the context
// menu and the password field. The fake font service gives 10 pixels a
// character and a line 16 high; the clipboard is the layer's in-process one.
#include <gtest/gtest.h>

#include "tests/ui/EditTestUtils.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/controls/kvStdFrameEdit.h"
#include "ui/forms/kvImageTextElement.h"
#include "ui/platform/kvMenuServices.h"

using namespace styledtest;
using namespace edittest;

namespace {

// A text 30 wide whose caret x lies left of the pen start (ink that
// overhangs to the left).
class TOverhangElement : public TTextElement {
  KV_CLASS(TOverhangElement)
  TOverhangElement() : TTextElement(TFontParams{}, 0) {}
  void GetFontMetrics(TFontMetrics& M) override { M = {}; }
  TCaretPos GetCaretPos(int32_t) override { return {-5, -5}; }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 0; }
  int32_t GetUnderlinePosition() override { return 0; }
  int32_t MeasureRange(int32_t, int32_t) override { return 0; }
  void GetExtent(TTextExtent& E) override { E = TTextExtent{0, 30, 0, 30}; }
  Ref<TTextElement> CopyRange(int32_t, int32_t) override { return nullptr; }
};

class StdFrameEditTest : public TStyledFixture<10> {
 protected:
  TFrameEditText* Editor(const String& Text = u"", int32_t W = 100) {
    TFrameEditText* E = CreateEditText(Root->CreateChildFrame(), u"e");
    E->SetSize(W, 16);
    if (!Text.empty()) E->SetEditText(Text);
    return E;
  }
  // A focused editor holding Text with the caret at Pos.
  TFrameEditText* Focused(const String& Text, int32_t Pos) {
    TFrameEditText* E = Editor(Text);
    E->SetFocus();
    E->SetSelection(Pos, Pos);
    return E;
  }
  static bool Key(TFrameEditText* E, uint8_t Kind, uint16_t Code, uint8_t Shift = 0) {
    Ref<TKeyboardData> K = New<TKeyboardData>();
    K->Key = Code;
    K->Kind = Kind;
    K->Shift = Shift;
    E->DoKeyEvent(K.Get());
    return K->Handled != 0;
  }
  static bool Down(TFrameEditText* E, uint16_t Code, uint8_t Shift = 0) { return Key(E, kkKeyDown, Code, Shift); }
  static void Type(TFrameEditText* E, const String& Text) {
    for (char16_t C : Text) Key(E, kkChar, C);
  }
  static TStdUndo* History(TFrameEditText* E) { return static_cast<TStdUndo*>(E->History.Get()); }
  static String ClipText() {
    String T;
    Clipboard->GetText(T);
    return T;
  }
  // A mouse record through the device, at (X, 5) of the root.
  void Mouse(uint8_t Kind, int32_t X, uint8_t Buttons, int32_t Button = mbLeft) {
    Device->Layout(Root->Frame, TPoint{}, TRect{0, 0, 200, 200});
    Device->Dispatch(Root->Frame, TPoint{X, 5}, TPoint{X, 5}, Buttons, Kind, Button, true);
  }

  TClockScope Clock;
};

}  // namespace

// ---------------------------------------------------------------------------
// Undo history

TEST_F(StdFrameEditTest, TypingIsOneRecordAndUndoPutsTheCaretWhereTypingBegan) {
  TFrameEditText* E = Focused(u"xy", 1);
  const int32_t Before = History(E)->Count;
  Type(E, u"abc");
  EXPECT_EQ(E->Text(), u"xabcy");
  EXPECT_EQ(History(E)->Count, Before + 1);
  EXPECT_TRUE(E->Undo(false));
  EXPECT_EQ(E->Text(), u"xy");
  EXPECT_EQ(E->Caret, 1);
  EXPECT_EQ(E->Anchor, 1);
}

TEST_F(StdFrameEditTest, ACaretMoveBetweenTypingRunsGivesTwoRecords) {
  TFrameEditText* E = Focused(u"xy", 2);
  const int32_t Before = History(E)->Count;
  Type(E, u"a");
  Down(E, 37);  // Left
  Down(E, 39);  // Right, back to the same place
  Type(E, u"b");
  EXPECT_EQ(E->Text(), u"xyab");
  EXPECT_EQ(History(E)->Count, Before + 2);
}

TEST_F(StdFrameEditTest, BackspacesMergeInTextOrderAndUndoSelectsThem) {
  TFrameEditText* E = Focused(u"abcdef", 6);
  const int32_t Before = History(E)->Count;
  for (int I = 0; I < 3; ++I) EXPECT_TRUE(Down(E, 8));
  EXPECT_EQ(E->Text(), u"abc");
  ASSERT_EQ(History(E)->Count, Before + 1);
  EXPECT_EQ(History(E)->Records[size_t(Before)].Text, u"def");
  E->Undo(false);
  EXPECT_EQ(E->Text(), u"abcdef");
  EXPECT_EQ(E->Anchor, 3);
  EXPECT_EQ(E->Caret, 6);  // the caret at their right end
}

TEST_F(StdFrameEditTest, DeletesNeverMergeButTypingAfterADeleteDoes) {
  TFrameEditText* E = Focused(u"abcd", 1);
  const int32_t Before = History(E)->Count;
  Down(E, 46);
  Down(E, 46);
  EXPECT_EQ(E->Text(), u"ad");
  EXPECT_EQ(History(E)->Count, Before + 2);
  Type(E, u"x");
  EXPECT_EQ(E->Text(), u"axd");
  EXPECT_EQ(History(E)->Count, Before + 2);
  E->Undo(false);
  EXPECT_EQ(E->Text(), u"acd");
}

TEST_F(StdFrameEditTest, RedoAfterUndoAndTheDroppedRedo) {
  TFrameEditText* E = Focused(u"", 0);
  Type(E, u"ab");
  E->Undo(false);
  EXPECT_EQ(E->Text(), u"");
  EXPECT_TRUE(History(E)->CanUndo(true));
  E->Undo(true);
  EXPECT_EQ(E->Text(), u"ab");
  E->Undo(false);  // the redone change undoes again
  EXPECT_EQ(E->Text(), u"");
  // A caret move drops what could be redone.
  E->SetEditText(u"zz");
  E->Undo(false);
  EXPECT_EQ(E->Text(), u"");
  Down(E, 36);  // Home, nothing to move but the history hears it
  E->SetSelection(0, 0);
  E->Undo(true);
  EXPECT_EQ(E->Text(), u"zz") << "redo still available";
  E->Undo(false);
  E->SetSel(0, 0);
  Type(E, u"");  // nothing
  EXPECT_EQ(E->Text(), u"");
}

TEST_F(StdFrameEditTest, UndoThenACaretMoveLeavesNothingToRedo) {
  TFrameEditText* E = Focused(u"abc", 3);
  Type(E, u"d");
  E->Undo(false);
  ASSERT_EQ(E->Text(), u"abc");
  Down(E, 37);  // Left
  EXPECT_FALSE(History(E)->CanUndo(true));
  E->Undo(true);
  EXPECT_EQ(E->Text(), u"abc");
}

TEST_F(StdFrameEditTest, UndoOfAReplaceRestoresTheSelectionDirection) {
  struct Row {
    int32_t Caret, Anchor;
  } Rows[] = {{1, 3}, {3, 1}};  // made right to left, left to right
  for (const Row& R : Rows) {
    TFrameEditText* E = Focused(u"abcd", 0);
    E->SetSelection(R.Caret, R.Anchor);
    Type(E, u"x");
    ASSERT_EQ(E->Text(), u"axd");
    E->Undo(false);
    EXPECT_EQ(E->Text(), u"abcd");
    EXPECT_EQ(E->Caret, R.Caret);
    EXPECT_EQ(E->Anchor, R.Anchor);
  }
}

TEST_F(StdFrameEditTest, TheHistoryGrowsByDoublingAndKeepsEveryRecord) {
  TFrameEditText* E = Focused(u"abcdefghijklmnopqrst", 0);
  History(E)->Count = 0;  // start from an empty history
  History(E)->Records.clear();
  std::vector<size_t> Sizes;
  for (int I = 0; I < 17; ++I) {
    Down(E, 46);
    Sizes.push_back(History(E)->Records.size());
  }
  EXPECT_EQ(Sizes[0], 4u);
  EXPECT_EQ(Sizes[4], 8u);
  EXPECT_EQ(Sizes[8], 16u);
  EXPECT_EQ(Sizes[16], 32u);
  EXPECT_EQ(History(E)->Count, 17);
  for (int I = 0; I < 17; ++I) E->Undo(false);
  EXPECT_EQ(E->Text(), u"abcdefghijklmnopqrst");
}

// ---------------------------------------------------------------------------
// Word boundaries

TEST(WordBoundaries, Table) {
  struct Row {
    const char16_t* S;
    int32_t I, Next, Prev;
  } Rows[] = {
      {u"ab cd", 1, 4, 0},      {u"ab cd", 3, 6, 0},  {u"ab cd", 5, 6, 3},  {u"ab cd", 6, 6, 3},
      {u"foo_bar", 1, 5, 0},    {u"foo_bar", 7, 8, 4}, {u"\u00e9a b", 1, 4, 0}, {u"\u00e9a b", 2, 4, 0},
      {u"  x", 1, 4, 0},        {u"", 1, 1, 0},
  };
  for (const Row& R : Rows) {
    EXPECT_EQ(NextWordStart(R.S, R.I), R.Next) << "next " << R.I;
    EXPECT_EQ(PrevWordStart(R.S, R.I), R.Prev) << "prev " << R.I;
  }
}

// ---------------------------------------------------------------------------
// Keys

TEST_F(StdFrameEditTest, ShiftBackspaceAndShiftDeleteDeleteBeforeTheCaret) {
  for (uint16_t Code : {uint16_t(8), uint16_t(46)}) {
    TFrameEditText* E = Focused(u"abc", 2);
    EXPECT_TRUE(Down(E, Code, ssShift));
    EXPECT_EQ(E->Text(), u"ac") << Code;
  }
}

TEST_F(StdFrameEditTest, DeleteOfASelectionCutsAndCtrlDeleteOnlyDeletes) {
  Clipboard->SetText(u"old");
  TFrameEditText* E = Focused(u"abcd", 1);
  E->SetSelection(3, 1);
  Down(E, 46);
  EXPECT_EQ(E->Text(), u"ad");
  EXPECT_EQ(ClipText(), u"bc");
  E->SetSelection(2, 0);
  Down(E, 46, ssCtrl);
  EXPECT_EQ(E->Text(), u"");
  EXPECT_EQ(ClipText(), u"bc");
}

TEST_F(StdFrameEditTest, CtrlBackspaceDeletesTheWordBeforeAndNothingAtTheStart) {
  TFrameEditText* E = Focused(u"ab cd", 5);
  Down(E, 8, ssCtrl);
  EXPECT_EQ(E->Text(), u"ab ");
  E->SetSelection(0, 0);
  EXPECT_TRUE(Down(E, 8, ssCtrl));
  EXPECT_EQ(E->Text(), u"ab ");
  // As a character Ctrl+Backspace deletes one character before the caret,
  // none at the start.
  EXPECT_TRUE(Key(E, kkChar, 8, ssCtrl));
  EXPECT_EQ(E->Text(), u"ab ");
  E->SetSelection(2, 2);
  EXPECT_TRUE(Key(E, kkChar, 8, ssCtrl));
  EXPECT_EQ(E->Text(), u"a ");
  E->SetSelection(0, 0);
  Down(E, 46, ssCtrl);  // Ctrl+Delete: up to the next word
  EXPECT_EQ(E->Text(), u"");
}

TEST_F(StdFrameEditTest, UndoKeysAreHandledOnlyOnceTheHistoryExists) {
  TFrameEditText* E = Editor();
  E->SetFocus();
  ASSERT_FALSE(E->History);
  EXPECT_FALSE(Down(E, 90, ssCtrl));
  EXPECT_FALSE(Down(E, 90, ssCtrl | ssShift));
  EXPECT_FALSE(Down(E, 89, ssCtrl));
  Type(E, u"ab");
  EXPECT_TRUE(Down(E, 90, ssCtrl));
  EXPECT_EQ(E->Text(), u"");
  EXPECT_TRUE(Down(E, 90, ssCtrl | ssShift));
  EXPECT_EQ(E->Text(), u"ab");
  EXPECT_TRUE(Down(E, 90, ssCtrl));
  EXPECT_TRUE(Down(E, 89, ssCtrl));
  EXPECT_EQ(E->Text(), u"ab");
  // Alt+Backspace arrives as a character and undoes too.
  EXPECT_TRUE(Key(E, kkChar, 8, ssAlt));
  EXPECT_EQ(E->Text(), u"");
  EXPECT_TRUE(Key(E, kkKeyUp, 8, ssAlt));
}

TEST_F(StdFrameEditTest, SelectAllCopyAndPasteKeys) {
  TFrameEditText* E = Focused(u"abc", 1);
  EXPECT_TRUE(Down(E, 65, ssCtrl));
  EXPECT_EQ(E->Caret, 3);
  EXPECT_EQ(E->Anchor, 0);
  for (uint16_t Code : {uint16_t(45), uint16_t(67)}) {
    Clipboard->SetText(u"");
    EXPECT_TRUE(Down(E, Code, ssCtrl));
    EXPECT_EQ(ClipText(), u"abc");
  }
  E->SetSelection(3, 3);
  EXPECT_TRUE(Down(E, 86, ssCtrl));
  EXPECT_TRUE(Down(E, 45, ssShift));
  EXPECT_EQ(E->Text(), u"abcabcabc");
  E->SetReadOnly(true);
  EXPECT_FALSE(Down(E, 86, ssCtrl));
  EXPECT_FALSE(Down(E, 45, ssShift));
  EXPECT_FALSE(Key(E, kkChar, u'x'));
  EXPECT_FALSE(Down(E, 8));
  EXPECT_EQ(E->Text(), u"abcabcabc");
}

TEST_F(StdFrameEditTest, NavigationKeysAndTheOnesLeftToOthers) {
  TFrameEditText* E = Focused(u"ab cd", 2);
  struct Row {
    uint16_t Code;
    uint8_t Shift;
    int32_t Caret, Anchor;
  } Rows[] = {
      {37, 0, 1, 1}, {39, 0, 2, 2}, {39, ssShift, 3, 2}, {36, 0, 0, 0}, {35, 0, 5, 5},
      {37, ssCtrl, 3, 3}, {37, ssCtrl, 0, 0}, {39, ssCtrl, 3, 3}, {36, ssCtrl | ssShift, 0, 3},
  };
  for (const Row& R : Rows) {
    EXPECT_TRUE(Down(E, R.Code, R.Shift));
    EXPECT_EQ(E->Caret, R.Caret) << R.Code;
    EXPECT_EQ(E->Anchor, R.Anchor) << R.Code;
  }
  for (uint16_t Code : {uint16_t(38), uint16_t(40), uint16_t(33), uint16_t(34)}) EXPECT_FALSE(Down(E, Code)) << Code;
}

TEST_F(StdFrameEditTest, CharactersReplaceTheSelectionButNotWithCtrl) {
  TFrameEditText* E = Focused(u"abc", 0);
  E->SetSelection(2, 1);
  EXPECT_TRUE(Key(E, kkChar, u'X'));
  EXPECT_EQ(E->Text(), u"aXc");
  EXPECT_FALSE(Key(E, kkChar, u'y', ssCtrl));
  EXPECT_FALSE(Key(E, kkChar, 127, ssCtrl));
  EXPECT_FALSE(Key(E, kkChar, 9));
  EXPECT_EQ(E->Text(), u"aXc");
}

// ---------------------------------------------------------------------------
// Mouse and view

TEST_F(StdFrameEditTest, AClickIntoAnInactiveEditorSelectsAllAndDoesNotDrag) {
  TFrameEditText* E = Editor(u"abcdef");
  Mouse(maDown, 20, ssLeft);
  EXPECT_TRUE(E->Active);
  EXPECT_EQ(E->Caret, 6);
  EXPECT_EQ(E->Anchor, 0);
  Mouse(maMove, 40, ssLeft);  // the same press
  EXPECT_EQ(E->Caret, 6);
  EXPECT_EQ(E->Anchor, 0);
  Mouse(maUp, 40, 0);
  Mouse(maDown, 10, ssLeft);
  Mouse(maMove, 40, ssLeft);
  EXPECT_EQ(E->Anchor, 1);
  EXPECT_EQ(E->Caret, 4);
  EXPECT_EQ(Device->Mouse->Cursor, crIBeam);
  Mouse(maUp, 40, 0);
}

TEST_F(StdFrameEditTest, ADoubleClickSelectsTheWordAndTheSpaceAfter) {
  TFrameEditText* E = Editor(u"ab cd");
  E->SetFocus();
  Mouse(maDown, 12, ssLeft);
  Mouse(maUp, 12, 0);
  Mouse(maDoubleClick, 12, ssLeft);
  EXPECT_EQ(E->Anchor, 0);
  EXPECT_EQ(E->Caret, 3);
  Mouse(maUp, 12, 0);
}

TEST_F(StdFrameEditTest, TheViewScrollsIn64PixelStepsAndHomeScrollsBack) {
  TFrameEditText* E = Focused(String(30, u'a'), 0);
  EXPECT_EQ(E->ScrollX, 0);
  E->SetSelection(17, 17);  // x 170 in a field 100 wide
  EXPECT_EQ(E->ScrollX, 128);
  EXPECT_EQ(E->CaretPx, 42);
  EXPECT_TRUE(Down(E, 35));  // End
  EXPECT_EQ(E->ScrollX, 300 - 99);
  EXPECT_EQ(E->CaretPx, 99);
  // Typing on at the end keeps the caret inside.
  Type(E, u"bb");
  EXPECT_EQ(E->CaretPx, 99);
  EXPECT_TRUE(Down(E, 36));  // Home
  EXPECT_EQ(E->ScrollX, 0);
  EXPECT_EQ(E->CaretPx, 0);
  // Typing inside the text: the character that passes the right edge
  // scrolls one step.
  E->SetSelection(5, 5);
  Type(E, u"bbbb");
  EXPECT_EQ(E->ScrollX, 0);
  Type(E, u"b");
  EXPECT_EQ(E->ScrollX, 64);
  EXPECT_EQ(E->CaretPx, 36);
}

TEST_F(StdFrameEditTest, ACaretLeftOfThePenStartScrollsBackToZeroAndStops) {
  TFrameEditText* E = Editor(u"abc", 4);
  E->SetFocus();  // caret at the end, x 30: scrolled by 27
  ASSERT_GT(E->ScrollX, 0);
  E->Store->Element = New<TOverhangElement>();
  E->SetSelection(0, 0);
  EXPECT_EQ(E->ScrollX, 0);
  EXPECT_EQ(E->CaretPx, 0);  // a negative x counts as 0
}

TEST_F(StdFrameEditTest, PosFromXWidthAndHeight) {
  TFrameEditText* E = Editor(u"abc");
  struct Row {
    int32_t X, Pos;
  } Rows[] = {{4, 0}, {5, 0}, {6, 1}, {15, 1}, {16, 2}, {29, 3}, {90, 4}};
  for (const Row& R : Rows) EXPECT_EQ(E->PosFromX(R.X), R.Pos) << R.X;
  E->SetSize(3, 16);
  EXPECT_EQ(E->Width, 4);
  EXPECT_EQ(E->GetWidth(), 30);
  EXPECT_EQ(E->GetHeight(), 16);
  EXPECT_EQ(E->Baseline, 12);
}

TEST_F(StdFrameEditTest, TheCaretShowsSolidAfterAChangeAndBlinks) {
  TFrameEditText* E = Focused(u"ab", 1);
  EXPECT_EQ(E->CaretUsers, 1);
  EXPECT_EQ(E->PendingIndex != 0, true);  // the blink asks for updates
  struct Step {
    int32_t Advance;
    bool Visible;
  } Steps[] = {{499, true}, {1, false}, {499, false}, {1, true}};
  for (const Step& S : Steps) {
    TClockScope::Advance(uint64_t(S.Advance));
    Device->ProcessUpdates();
    EXPECT_EQ(E->CaretVisible, S.Visible);
    EXPECT_NE(E->PendingIndex, 0);
  }
  TClockScope::Advance(600);
  Device->ProcessUpdates();
  EXPECT_FALSE(E->CaretVisible);
  Type(E, u"x");
  EXPECT_TRUE(E->CaretVisible);
  TClockScope::Advance(499);
  Device->ProcessUpdates();
  EXPECT_TRUE(E->CaretVisible);
  // Leaving stops the blink and hides the caret.
  Root->SetActive(false);
  EXPECT_EQ(E->CaretUsers, 0);
  EXPECT_FALSE(E->CaretVisible);
}

TEST_F(StdFrameEditTest, PaintsTextSelectionAndInvertedCaret) {
  TFrameEditText* E = Focused(u"abc", 0);
  E->SetSelection(2, 1);
  std::vector<TCall> Calls = Painted(E);
  // Text, the selection over x 10..20, the caret's fill and its text.
  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(Calls[0].Kind, "text");
  EXPECT_EQ(Calls[1].Kind, "text");
  EXPECT_EQ(Calls[1].R, (TRect{10, 0, 20, 16}));
  EXPECT_EQ(Calls[2].Kind, "fill");
  EXPECT_EQ(Calls[2].R, (TRect{20, 0, 21, 16}));
  const TFColorA Inverse = InvertColor(E->BackgroundColor);
  EXPECT_EQ(Calls[2].Color.R, Inverse.R);
  EXPECT_EQ(Calls[2].Color.A, 255);
  EXPECT_EQ(Calls[3].R, Calls[2].R);
  EXPECT_EQ(InvertColor(TFColorA{1, 2, 3, 4}).B, 254);
  EXPECT_EQ(InvertColor(TFColorA{1, 2, 3, 4}).R, 252);
}

// ---------------------------------------------------------------------------
// Context menu

TEST_F(StdFrameEditTest, TheContextMenuCopyCarriesTheCommandStates) {
  ASSERT_TRUE(EditContextMenu);
  ASSERT_EQ(EditContextMenu->Count, 9);
  const char16_t* Captions[] = {u"Undo", u"Redo", u"-", u"Cut", u"Copy", u"Paste", u"Delete", u"-", u"Select All"};
  const int32_t Commands[] = {1, 2, 0, 3, 4, 5, 6, 0, 7};
  for (int32_t I = 0; I < 9; ++I) {
    EXPECT_EQ(EditContextMenu->Items[size_t(I)].Caption, Captions[I]);
    EXPECT_EQ(EditContextMenu->Items[size_t(I)].Command, Commands[I]);
  }
  TFrameEditText* E = Editor();
  E->SetFocus();
  Ref<TMenuDesc> M = E->MakeContextMenu();
  auto Disabled = [&](int32_t I) { return M->Items[size_t(I)].Disabled; };
  EXPECT_TRUE(Disabled(0));  // Undo before the first change
  EXPECT_TRUE(Disabled(1));
  EXPECT_TRUE(Disabled(5));  // Paste: no text on the clipboard
  Type(E, u"abc");
  E->SelectAll();
  Clipboard->SetText(u"p");
  M = E->MakeContextMenu();
  EXPECT_FALSE(Disabled(0));
  EXPECT_TRUE(Disabled(1));
  EXPECT_FALSE(Disabled(4));
  EXPECT_FALSE(Disabled(5));
  EXPECT_TRUE(Disabled(8));  // everything is selected
  // Choosing Copy through the description copies.
  M->SelectItem(4);
  EXPECT_EQ(ClipText(), u"abc");
  M->SelectItem(6);  // Delete
  EXPECT_EQ(E->Text(), u"");
  M->SelectItem(0);  // Undo
  EXPECT_EQ(E->Text(), u"abc");
}

// ---------------------------------------------------------------------------
// Password field

TEST_F(StdFrameEditTest, APasswordShowsMasksAndNeverTouchesTheClipboard) {
  TFrameEditText* E = Focused(u"secret", 0);
  E->SetPasswordChar(u'*');
  auto* Element = dynamic_cast<TImageTextElement*>(E->Store->GetElement());
  ASSERT_TRUE(Element);
  EXPECT_EQ(Element->Text, u"******");
  EXPECT_EQ(E->Text(), u"secret");
  Clipboard->SetText(u"keep");
  E->SelectAll();
  EXPECT_TRUE(Down(E, 67, ssCtrl));
  EXPECT_TRUE(Down(E, 45, ssCtrl));
  Ref<TMenuDesc> M = E->MakeContextMenu();
  M->SelectItem(4);  // Copy
  EXPECT_EQ(ClipText(), u"keep");
  E->SetSelection(6, 3);
  M->SelectItem(3);  // Cut still deletes
  EXPECT_EQ(E->Text(), u"sec");
  E->SetSelection(3, 1);
  Down(E, 46);  // Delete of a selection still deletes
  EXPECT_EQ(E->Text(), u"s");
  E->SelectAll();
  Down(E, 8);  // and so does Backspace
  EXPECT_EQ(E->Text(), u"");
  EXPECT_EQ(ClipText(), u"keep");
  E->SetPasswordChar(u'\x1f');  // below 32: none
  EXPECT_EQ(E->PasswordChar, 0);
}

// Typed one by one and then pasted over, 10,000 masked characters cost the
// font a bounded number of measured characters each (laying out the whole
// text for every key would measure about 10^8), and the view still shows
// the caret's masks.
TEST_F(StdFrameEditTest, TenThousandPasswordCharactersTakeLinearWork) {
  constexpr int32_t N = 10000;
  TFrameEditText* E = Focused(u"", 0);
  E->SetPasswordChar(u'*');
  Font->MeasuredChars = 0;
  for (int32_t i = 0; i < N; ++i) {
    Key(E, kkChar, char16_t(u'a' + i % 26));
    if (i % 100 == 0) Painted(E);
  }
  EXPECT_EQ(E->Length(), N);
  EXPECT_EQ(E->Store->TextWidth(), 10 * N);
  EXPECT_GE(E->CaretPx, 0);  // the caret in view at the end
  EXPECT_LT(E->CaretPx, E->Width);
  Clipboard->SetText(String(N, u'b'));
  E->SelectAll();
  EXPECT_TRUE(Down(E, 86, ssCtrl));
  EXPECT_EQ(E->Text(), String(N, u'b'));
  // What is drawn: the masks in view, not the whole text.
  size_t Drawn = 0;
  for (const TCall& C : Painted(E))
    if (C.Kind == "text") Drawn = std::max(Drawn, C.Text.size());
  EXPECT_GT(Drawn, 0u);
  EXPECT_LE(Drawn, size_t(E->Width / 10 + 4));
  EXPECT_LT(Font->MeasuredChars, int64_t(20) * N);
}

// A field holds at most MaxLength characters (32767 unless set): typing
// and pasting are cut to the room left, never inside a surrogate pair.
TEST_F(StdFrameEditTest, AFieldHoldsAtMostItsMaximumLength) {
  TFrameEditText* E = Focused(u"", 0);
  E->SetEditText(String(TFrameEditText::kDefaultMaxLength + 10, u'a'));
  EXPECT_EQ(E->Length(), TFrameEditText::kDefaultMaxLength);
  E->MaxLength = 5;
  struct TCase {
    String Start;
    int32_t Caret, Anchor;
    String Given, Result;
  };
  const TCase Cases[] = {
      {u"abc", 3, 3, u"defgh", u"abcde"},
      {u"abcde", 5, 5, u"x", u"abcde"},
      {u"abcde", 1, 3, u"wxyz", u"awxde"},
      {u"abc", 3, 3, u"d\U0001F600", u"abcd"},
      {u"abc", 3, 3, u"\U0001F600", u"abc\U0001F600"},
  };
  for (const TCase& C : Cases) {
    E->SetEditText(C.Start);
    E->SetSelection(C.Caret, C.Anchor);
    E->ReplaceSelection(C.Given);
    EXPECT_EQ(E->Text(), C.Result) << int(C.Given.size());
  }
}

// ---------------------------------------------------------------------------
// Input client

TEST_F(StdFrameEditTest, TheInputClientSeesTheTextAndClampsPositions) {
  TFrameEditText* E = Focused(u"abcd", 0);
  TTextInputClient* C = E->InputClient.Get();
  EXPECT_EQ(C->GetTextLength(), 4);
  String T;
  C->GetText(T, 2, 2);
  EXPECT_EQ(T, u"bc");
  C->GetText(T, 3, 99);
  EXPECT_EQ(T, u"cd");
  C->SetSelection(TTextRange{1, 99});
  EXPECT_EQ(E->Anchor, 1);
  EXPECT_EQ(E->Caret, 4);
  C->ReplaceText(u"XY", -5, 2);
  EXPECT_EQ(E->Text(), u"XYabcd");
  E->SetSelection(2, 1);
  EXPECT_EQ(C->Selection.Start, 1);
  EXPECT_EQ(C->Selection.End, 2);
}
