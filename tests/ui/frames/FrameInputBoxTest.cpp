// The input box on the fake window back end, its modal runs driven by calls
// posted before it opens: Enter and Escape, the password mask, the selected
// first value, the drop-down of items, placement, the button texts with and
// without a translator, the client size, and the modal answerer that
// answers without showing anything. The fake font gives 7 pixels a
// character and line height 16.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "foundation/lists/kvStrings.h"
#include "foundation/locale/kvLocal.h"
#include "platform/window/osWindow.h"
#include "tests/ui/ModalBoxFixture.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/controls/kvFrameComboBox.h"
#include "ui/controls/kvFrameEdit.h"
#include "ui/controls/kvFrameOptionsList.h"
#include "ui/controls/kvFrameOptionsProps.h"
#include "ui/forms/kvImageTextElement.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/frames/kvFrameInputBox.h"
#include "ui/styles/kvFrameCaption.h"

using namespace styledtest;

namespace {

// Walks all children of the newest form's root, so the box need not be the first. Null means no
// form, no root or no input box, which each script checks before using the result.
TInputBoxFrame* OpenBox() {
  auto* Form = dynamic_cast<TServiceForm*>(FirstForm());
  if (!Form || !Form->RootControl) return nullptr;
  for (TFrameControl* C = Form->RootControl->FirstChild(); C; C = C->NextSibling())
    if (auto* Box = dynamic_cast<TInputBoxFrame*>(C)) return Box;
  return nullptr;
}

// Hands the key straight to the root control, past the window. The default kind serves Enter (13)
// and Escape (27), while Type passes 2 for characters.
void SendKey(TInputBoxFrame* Box, uint16_t Code, uint8_t Kind = 1) {
  Ref<TKeyboardData> K = New<TKeyboardData>();
  K->Key = Code;
  K->Kind = Kind;
  Box->Services->RootControl->HandleKey(K.Get());
}

void Type(TInputBoxFrame* Box, const String& Text) {
  for (char16_t C : Text) SendKey(Box, C, 2);
}

// Null when the value row holds something other than an edit, as the casts in the tests expect to
// find out.
TFrameEdit* EditOf(TInputBoxFrame* Box) { return dynamic_cast<TFrameEdit*>(TOptionsProp::GetControl(Box->ValueRow)); }

class TFakeTranslator : public TRefObject {
  KV_CLASS(TFakeTranslator)
  void Translate(String& Result, const String& Section, const String& Key, const String& Default) {
    // Only the "Common" section is translated, into the key in angle brackets, so "BtnOk" becomes
    // "<BtnOk>". Other sections get their default back.
    Result = Section == u"Common" ? u"<" + Key + u">" : Default;
  }
};

// Works in both directions: a test fills Button and Entry before the call, and Answer records the
// question and counts the calls. It is a global because the answerer is installed as a plain
// function and has no other way to reach the test.
struct TAnswerLog {
  int Calls = 0;
  os::ModalQuestion Question;
  int Button = 0;
  String Entry;
};
TAnswerLog gAnswer;

bool Answer(const os::ModalQuestion& Q, os::ModalAnswer& A) {
  ++gAnswer.Calls;
  gAnswer.Question = Q;
  A.button = gAnswer.Button;
  A.entry = gAnswer.Entry;
  // True tells the caller that the question is answered, so no box opens.
  return true;
}

class InputBoxTest : public uitest::TModalBoxFixture {
 protected:
  void SetUp() override {
    SavedTranslator = Translator;
    // An empty translator makes the default button texts independent of whatever was installed
    // before. It is cleared before the base fixture starts and put back after that has finished.
    Translator = TTranslator{};
    TModalBoxFixture::SetUp();
    // With a main form alive, the box is not the last form when its services are freed. That is
    // also why one set of services remains after a run.
    MakeMain();
  }
  void TearDown() override {
    TModalBoxFixture::TearDown();
    Translator = SavedTranslator;
  }
  bool Ask(String& Value, const String& Items = u"", bool Password = false, TFormServices* Owner = nullptr,
           const String& Ok = u"", const String& Cancel = u"") {
    // The post must come first: InputBox does not return until its modal run ends, so the script
    // has to be waiting already. As each Ask posts again, one assignment to Steps can serve
    // several runs.
    Script.Post();
    return InputBox(Owner, Value, Items, u"Prompt", u"Caption", Ok, Cancel, Password);
  }

  TTranslator SavedTranslator;
};

}  // namespace

TEST_F(InputBoxTest, EnterConfirmsTheTypedTextAndEscapeKeepsTheValue) {
  Script.Steps = {[&] {
    TInputBoxFrame* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    EXPECT_EQ(u"Caption", Box->Services->GetCaption());
    EXPECT_EQ(3, Box->Services->Kind);
    TFrameEdit* Edit = EditOf(Box);
    ASSERT_NE(nullptr, Edit);
    EXPECT_TRUE(Edit->Editor->Active);
    EXPECT_TRUE(Box->OkButton->IsDefault());
    // The first value is selected whole: typing replaces it.
    EXPECT_EQ(0, std::min(Edit->Editor->Anchor, Edit->Editor->Caret));
    // The smaller and the larger of anchor and caret are compared, so the test holds whichever end
    // of "abc" the caret is at.
    EXPECT_EQ(3, std::max(Edit->Editor->Anchor, Edit->Editor->Caret));
    Type(Box, u"xy");
    SendKey(Box, 13);
  }};
  String Value = u"abc";
  EXPECT_TRUE(Ask(Value));
  EXPECT_EQ(u"xy", Value);
  // The one left belongs to the main form.
  EXPECT_EQ(1, LiveFormServicesCount());  // the box's services are gone

  Script.Steps = {[&] {
    TInputBoxFrame* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    // Value goes in as "xy" from the first run; the typed text must not reach it when the run is
    // cancelled.
    Type(Box, u"zz");
    SendKey(Box, 27);
  }};
  EXPECT_FALSE(Ask(Value));
  EXPECT_EQ(u"xy", Value);

  // The window's close command cancels too.
  Script.Steps = {[&] {
    TInputBoxFrame* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    Type(Box, u"q");
    FormOf(Box->Services)->Close();
  }};
  EXPECT_FALSE(Ask(Value));
  EXPECT_EQ(u"xy", Value);
}

TEST_F(InputBoxTest, ThePasswordShowsMaskCharacters) {
  String Shown;
  Script.Steps = {[&] {
    TInputBoxFrame* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    TFrameEdit* Edit = EditOf(Box);
    ASSERT_NE(nullptr, Edit);
    Type(Box, u"pw1");
    // The element holds the text as drawn, while Value receives the typed characters. If the cast
    // fails, Shown stays empty and the last check reports it.
    auto* E = dynamic_cast<TImageTextElement*>(Edit->Editor->Store->GetElement());
    if (E) Shown = E->Text;
    Box->OkButton->PerformClick();
  }};
  String Value;
  EXPECT_TRUE(Ask(Value, u"", true));
  EXPECT_EQ(u"pw1", Value);
  EXPECT_EQ(String(3, u'\u25CF'), Shown);
}

TEST_F(InputBoxTest, ItemsGiveANarrowerBoxReturningTheShownChoice) {
  int32_t Width = 0;
  Script.Steps = {[&] {
    TInputBoxFrame* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    Width = Box->Services->RootControl->Width;
    auto* Combo = dynamic_cast<TComboProp*>(Box->ValueRow);
    ASSERT_NE(nullptr, Combo);
    EXPECT_EQ(u"b", Combo->Caption->Text);  // the first value is shown
    String S;
    Combo->GetText(S);
    EXPECT_EQ(u"a|b|c", S);
    ASSERT_NE(nullptr, Combo->ComboHelper);
    EXPECT_EQ(3, Combo->ComboHelper->Items->GetCount());
    // The value text is the item's index counted from 0, so "2" picks "c". InputBox returns the
    // item's text, not the index.
    Combo->SetValueText(u"2");
    SendKey(Box, 13);
  }};
  String Value = u"b";
  EXPECT_TRUE(Ask(Value, u"a|b|c"));
  EXPECT_EQ(u"c", Value);
  EXPECT_EQ(300, Width);
}

TEST_F(InputBoxTest, TheClientSizeIsTheContentAndTheButtonRow) {
  Script.Steps = {[&] {
    TInputBoxFrame* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    TFrameControl* Root = Box->Services->RootControl;
    // Margins 15; the prompt's line 16 + 8, the edit's 24 + 8.
    EXPECT_EQ(15 + 24 + 32 + 15, Box->OptionsList->Relayout(0));
    EXPECT_EQ(350, Root->Width);
    ASSERT_GT(Box->ButtonsPanel->GetHeight(), 0);
    // The content's 86 pixels and the button row together make the client height.
    EXPECT_EQ(15 + 24 + 32 + 15 + Box->ButtonsPanel->GetHeight(), Root->Height);
    // The list covers the box; the prompt sits inside the margins.
    TRect R;
    Box->OptionsList->GetBounds(R);
    // The list takes the whole client area, the button row's strip included, although its content
    // needs only the 86 pixels above it.
    EXPECT_EQ((TRect{0, 0, Root->Width, Root->Height}), R);
    TOptionsProp* Prompt = Box->OptionsList->Lines[0]->Props[0];
    EXPECT_EQ(u"Prompt", Prompt->Caption->Text);
    // Horizontally the position includes the margin, 15 + 3 = 18. The 4 is half of the line's 8
    // extra pixels, and the top margin is not part of it.
    EXPECT_EQ((TPoint{15 + 3, 4}), Prompt->GetPosition());
    // Both margins and 3 pixels at either side come off: 350 - 30 - 6 = 314.
    EXPECT_EQ(350 - 30 - 6, Prompt->Width);
    EXPECT_FALSE(Box->OptionsList->HasScrollBar());
    SendKey(Box, 27);
  }};
  String Value;
  Ask(Value);
}

TEST_F(InputBoxTest, PlacedOverAVisibleOwnerElseOnTheWorkArea) {
  TRect Seen{};
  Script.Steps = {[&] {
    TInputBoxFrame* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    Box->Services->GetBounds(Seen);
    SendKey(Box, 27);
  }};
  String Value;
  Ask(Value);  // no owner
  // Left + Right is twice the centre, so the check needs no box size: 1920 means a centre at 960.
  // The tolerance of 1 covers an odd size that cannot be centred exactly.
  EXPECT_NEAR(1920, Seen.Left + Seen.Right, 1);
  EXPECT_NEAR(1040, Seen.Top + Seen.Bottom, 1);
  Ask(Value, u"", false, Main);  // a hidden owner
  EXPECT_NEAR(1920, Seen.Left + Seen.Right, 1);
  EXPECT_NEAR(1040, Seen.Top + Seen.Bottom, 1);
  Main->Show();
  Ask(Value, u"", false, Main);
  // Now the centre is the owner's, at 500 and 400. The owner is the same as in the run before;
  // only its visibility has changed.
  EXPECT_NEAR(1000, Seen.Left + Seen.Right, 1);
  EXPECT_NEAR(800, Seen.Top + Seen.Bottom, 1);
}

TEST_F(InputBoxTest, ButtonTextsFallBackToTheCatalogue) {
  std::vector<String> Texts;
  Script.Steps = {[&] {
    TInputBoxFrame* Box = OpenBox();
    ASSERT_NE(nullptr, Box);
    Texts.push_back(Box->OkButton->GetCaption()->Text);
    Texts.push_back(Box->CancelButton->GetCaption()->Text);
    SendKey(Box, 27);
  }};
  String Value;
  Ask(Value);
  EXPECT_EQ((std::vector<String>{u"Ok", u"Cancel"}), Texts);

  Ref<TFakeTranslator> Fake = New<TFakeTranslator>();
  Translator = TTranslator::Of<&TFakeTranslator::Translate>(Fake.Get());
  // The script appends to Texts on each run, so it is emptied between runs.
  Texts.clear();
  Ask(Value);
  EXPECT_EQ((std::vector<String>{u"<BtnOk>", u"<BtnCancel>"}), Texts);
  Texts.clear();
  // Texts given by the caller win over the translator, which is still installed here.
  Ask(Value, u"", false, nullptr, u"Yes", u"No");
  EXPECT_EQ((std::vector<String>{u"Yes", u"No"}), Texts);
}

TEST_F(InputBoxTest, AnAnswererAnswersWithoutABox) {
  os::SetModalAnswerer(&Answer);
  gAnswer = TAnswerLog{};
  gAnswer.Button = 0;
  gAnswer.Entry = u"pw";
  // An unchanged count afterwards shows that no form services were left by the call.
  const int32_t Before = LiveFormServicesCount();
  String Value = u"old";
  // Called directly and not through Ask, since without a modal run there is nothing for a script
  // to drive. Button 0 confirms, so the answer's entry replaces "old".
  EXPECT_TRUE(InputBox(nullptr, Value, u"", u"Prompt", u"Caption", u"", u"", true));
  EXPECT_EQ(u"pw", Value);
  EXPECT_EQ(Before, LiveFormServicesCount());
  ASSERT_EQ(1, gAnswer.Calls);
  const os::ModalQuestion& Q = gAnswer.Question;
  EXPECT_EQ(os::ModalKind::InputBox, Q.kind);
  EXPECT_EQ(u"Caption", Q.caption);
  EXPECT_EQ(u"Prompt", Q.text);
  EXPECT_EQ((std::vector<std::u16string>{u"Ok", u"Cancel"}), Q.buttons);
  EXPECT_EQ(0, Q.defaultIndex);
  EXPECT_EQ(1, Q.cancelIndex);
  EXPECT_TRUE(Q.masked);
  // The question carries the value as it was before the answer.
  EXPECT_EQ(u"old", Q.entry);

  // Button 1 is the cancel index, so the result is false and "other" is dropped: Value keeps "pw".
  gAnswer.Button = 1;
  gAnswer.Entry = u"other";
  EXPECT_FALSE(InputBox(nullptr, Value, u"", u"Prompt", u"Caption", u"", u"", false));
  EXPECT_EQ(u"pw", Value);
  EXPECT_FALSE(gAnswer.Question.masked);
  EXPECT_EQ(Before, LiveFormServicesCount());
}

namespace {

// Adds nothing to the fixture; GoogleTest takes the suite's name from the class, so these tests
// are listed under their own.
class DialogFormRunTest : public InputBoxTest {};

}  // namespace

// The two button ids close every dialog form, with 1 and 0; any other
// button only notifies its subscribers.
TEST_F(DialogFormRunTest, ConfirmAndCancelIdsCloseWithOneAndZero) {
  TFormServices* S = AllocFormServices(3, true).Detach();
  // Detach leaves the services to this test, and the guard frees them at the end of the scope. F
  // is declared later and so is released first, while the root it was created on still exists.
  struct TFree {
    TFormServices* S;
    ~TFree() { ::Free(S); }
  } Free{S};
  // Closing then only hides the form, so the script can still ask S whether it is visible, and the
  // second case can run the same form again.
  S->FreeOnClose = 0;
  Ref<TFrameDialogForm> F = TFormComponent::Create<TFrameDialogForm>(S->RootControl, true, true, true);
  TButtonsPanel* P = F->GetButtonsPanel();
  Ref<TIdLog> Log = New<TIdLog>();
  TFrameButton* Other = P->AddButton(u"Other", u"other", Log.Get());
  TFrameButton* Confirm = P->AddButton(u"Ok", kConfirmButtonId, nullptr);
  TFrameButton* Cancel = P->AddButton(u"Cancel", kCancelButtonId, nullptr);
  // The form hears its buttons' clicks.
  for (TFrameButton* B : {Other, Confirm, Cancel}) B->GetEvents()->AddHandler(fcClick, F.Get());

  struct TCase {
    TFrameButton* Button;
    uint8_t Result;
  };
  for (const TCase& C : {TCase{Confirm, 1}, TCase{Cancel, 0}}) {
    bool ClosedByClick = false, OpenAfterOther = false;
    Log->Ids.clear();
    Script.Steps = {[&] {
      // Other goes first, while the form is open, so that its click can be seen to leave the form
      // open.
      Other->PerformClick();
      OpenAfterOther = S->GetVisible();
      C.Button->PerformClick();
      ClosedByClick = !S->GetVisible();
      // Ends the modal run if the click failed to, so the test reports a failure through
      // ClosedByClick instead of waiting forever.
      if (!ClosedByClick) FormOf(S)->Close();
    }};
    Script.Post();
    EXPECT_EQ(C.Result, S->ExecuteModal(nullptr));
    EXPECT_TRUE(ClosedByClick);
    EXPECT_TRUE(OpenAfterOther);
    // The log was attached to Other alone, so exactly one click is expected; Confirm and Cancel
    // were added without a handler. Clearing it for each case keeps the first run's click out of
    // the second.
    EXPECT_EQ(std::vector<int32_t>{fcClick}, Log->Ids);
  }
}
