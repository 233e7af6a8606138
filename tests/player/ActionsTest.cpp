/*
 * Exercises action sets, single actions and the registry that finds an action by its Uid, through
 * to menu clicks and the main menu's own set. Sets come from TActionsSet::Create, except where a
 * test needs one without its unknown action, and AddAction files each action under its index. A
 * menu item carries an action's Uid, so a click travels from the menu to the set's event handling,
 * then to the action and the attached handlers. The registry is shared by all sets, so the tests
 * measure its length and count instead of assuming them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "player/kvActions.h"
#include "tests/ui/AssertionText.h"
#include "ui/platform/kvMenuServices.h"

namespace {

// Records the handlers' calls.
struct THandlers {
  // Executed and SubIndices grow together: entry i of both comes from the same call.
  std::vector<int32_t> Executed;
  std::vector<int32_t> SubIndices;
  // Update copies this into the action's Disabled each time it runs, so changing it affects an
  // action only at its next update.
  bool DisableAll = false;
  void Execute(TActionsSet*, TAction* A) {
    Executed.push_back(A->Index);
    SubIndices.push_back(A->SubIndex);
  }
  void Update(TActionsSet*, TAction* A) { A->Disabled = DisableAll; }
  // The set keeps callbacks bound to this object, so the tests declare THandlers before the set,
  // which makes it outlive the set.
  void Attach(TActionsSet* S) {
    S->SetEvents(TActionNotify::Of<&THandlers::Execute>(this), TActionNotify::Of<&THandlers::Update>(this));
  }
};

TEST(Actions, ASetGrowsByDoublingFrom32PastTheIndex) {
  Ref<TActionsSet> S = TActionsSet::Create(nullptr, u"Set");
  EXPECT_EQ(S->Actions.size(), 32u);  // the unknown action at 0
  ASSERT_NE(S->UnknownAction, nullptr);
  EXPECT_EQ(S->UnknownAction->Index, 0);
  EXPECT_EQ(S->UnknownAction->Id, TByteString(std::string_view("Unknown")));
  S->AddAction(40, u"Forty", String());
  EXPECT_EQ(S->Actions.size(), 64u);
  // Index 64 is one past the last slot of a set of 64, so this boundary case must double it to
  // 128.
  S->AddAction(64, u"SixtyFour", String());
  EXPECT_EQ(S->Actions.size(), 128u);
  S->AddAction(kMaxActionIndex, u"Last", String());
  EXPECT_EQ(S->Actions.size(), size_t(kMaxActionIndex) + 1);
  EXPECT_EQ(S->Actions[40]->Id, TByteString(std::string_view("Forty")));
}

TEST(Actions, AnEmptySetGrowsTo64ForIndex40) {
  // A set made without its unknown action: the capacity starts at 0.
  Ref<TActionsSet> S = New<TActionsSet>();
  S->AddAction(40, u"A", String());
  EXPECT_EQ(S->Actions.size(), 64u);
}

TEST(Actions, AddActionAssertions) {
  Ref<TActionsSet> S = TActionsSet::Create(nullptr, u"Set");
  S->AddAction(5, u"Five", u"MNU:Five");
  // 2097152 and -1 lie just outside the two ends of the index range.
  EXPECT_EQ(AssertionMessage([&] { S->AddAction(2097152, u"Big", String()); }), u"Action Index is Out of Range");
  EXPECT_EQ(AssertionMessage([&] { S->AddAction(-1, u"Neg", String()); }), u"Action Index is Out of Range");
  EXPECT_EQ(AssertionMessage([&] { S->AddAction(5, u"Other", String()); }), u"Duplicate Action Index");
  EXPECT_EQ(AssertionMessage([&] { S->AddAction(6, u"Five", String()); }), u"Duplicate Action ID");
  // Empty Ids may repeat.
  S->AddAction(7, String(), String());
  S->AddAction(8, String(), String());
  // The rejected second use of index 5 passed an empty caption, so the old text shows that the
  // refusal left the first action in place.
  EXPECT_EQ(S->Actions[5]->Caption, u"MNU:Five");
}

TEST(Actions, TheRegistryGrowsByDoubling) {
  Ref<TActionsSet> S = TActionsSet::Create(nullptr, u"Set");
  ASSERT_GE(ActionRegistryLength(), 64);
  const int32_t Length = ActionRegistryLength();
  // Holding the references keeps the new actions alive, which the lookup of the last one below
  // depends on.
  std::vector<Ref<TAction>> Made;
  while (ActionRegistryLength() == Length) Made.push_back(TAction::Create());
  EXPECT_EQ(ActionRegistryLength(), Length * 2);
  // Growth happens only when the array is full: with a length of 64, Uids 0 to 63 fit, and the
  // action given Uid 64 makes it 128.
  EXPECT_EQ(ActionRegistryCount(), Length + 1);
  EXPECT_EQ(Made.back()->Uid, Length);
  EXPECT_EQ(GetActionByUid(Length), Made.back().Get());
}

TEST(Actions, GetActionByUidAnswersNilOutsideAndForFreedActions) {
  Ref<TAction> A = TAction::Create();
  const int32_t Uid = A->Uid;
  EXPECT_EQ(GetActionByUid(Uid), A.Get());
  // Uids count up from 0, so the count itself is the first one not yet given out.
  EXPECT_EQ(GetActionByUid(ActionRegistryCount()), nullptr);
  EXPECT_EQ(GetActionByUid(-1), nullptr);
  // The lowest int32_t, written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(GetActionByUid(-2147483647 - 1), nullptr);
  A = nullptr;
  EXPECT_EQ(GetActionByUid(Uid), nullptr);
  // A freed set's actions are gone from the registry too.
  Ref<TActionsSet> S = TActionsSet::Create(nullptr, u"Set");
  // Only the Uid is kept, since a pointer to the action would dangle once the set is gone.
  const int32_t SetUid = S->AddAction(3, u"Three", String())->Uid;
  EXPECT_NE(GetActionByUid(SetUid), nullptr);
  S = nullptr;
  EXPECT_EQ(GetActionByUid(SetUid), nullptr);
}

TEST(Actions, ShortCutsKeepWhatParsesAndTellTheSetOfChanges) {
  Ref<TActionsSet> S = TActionsSet::Create(nullptr, u"Set");
  TAction* A = S->AddAction(1, u"One", String());
  // Set by hand before each step, so that a False afterwards can only come from SetShortCuts.
  S->Valid = true;
  A->SetShortCuts(u"Ctrl+Q,Bogus+", u',');
  ASSERT_EQ(A->ShortCuts.size(), 1u);
  TShortCut Expected;
  ASSERT_TRUE(ParseShortCutText(u"Ctrl+Q", Expected));
  EXPECT_EQ(A->ShortCuts[0], Expected);
  EXPECT_FALSE(S->Valid);
  // The same shortcuts again: no change.
  S->Valid = true;
  // The text differs from the first call's, but both parse to the single Ctrl+Q; the parsed lists
  // are what count as equal.
  A->SetShortCuts(u"Ctrl+Q", u',');
  EXPECT_TRUE(S->Valid);
  // The same count, another key.
  A->SetShortCuts(u"Ctrl+W", u',');
  EXPECT_FALSE(S->Valid);
  // Two, with another separator; then none.
  S->Valid = true;
  A->SetShortCuts(u"Ctrl+W;Alt+F4", u';');
  EXPECT_EQ(A->ShortCuts.size(), 2u);
  EXPECT_FALSE(S->Valid);
  S->Valid = true;
  A->SetShortCuts(String(), u',');
  EXPECT_TRUE(A->ShortCuts.empty());
  EXPECT_FALSE(S->Valid);
}

TEST(Actions, ExecuteCallsTheHandlerUnlessDisabledAndTogglesFlip) {
  THandlers H;
  Ref<TActionsSet> S = TActionsSet::Create(nullptr, u"Set");
  TAction* Plain = S->AddAction(10, u"Plain", String());
  TAction* Toggle = S->AddAction(11, u"Toggle", String());
  Toggle->Toggle = true;
  // Without handlers a plain action does nothing and answers False.
  EXPECT_FALSE(Plain->Execute());
  EXPECT_TRUE(Toggle->Execute());
  EXPECT_TRUE(Toggle->IsChecked);
  H.Attach(S.Get());
  EXPECT_TRUE(Plain->Execute());
  EXPECT_TRUE(Toggle->Execute());
  EXPECT_FALSE(Toggle->IsChecked);
  EXPECT_EQ(H.Executed, std::vector<int32_t>{10});  // a toggle never calls the handler
  H.DisableAll = true;
  EXPECT_FALSE(Plain->Update());
  EXPECT_FALSE(Plain->Execute());
  // Nothing updated Toggle after DisableAll was set, so Execute must itself ask the Update handler
  // before it acts.
  EXPECT_FALSE(Toggle->Execute());
  EXPECT_FALSE(Toggle->IsChecked);
  EXPECT_EQ(H.Executed, std::vector<int32_t>{10});
}

TEST(Actions, AMenuClickExecutesTheActionOfItsUid) {
  THandlers H;
  Ref<TActionsSet> S = TActionsSet::Create(nullptr, u"Set");
  H.Attach(S.Get());
  TAction* Single = S->AddAction(20, u"Single", String());
  TAction* Group = S->AddAction(21, u"Group", String());
  // With a group size, the SubIndex is the clicked item's place in its run of items with the same
  // Uid: item 3 follows items 1 and 2, giving 2, and item 1 gives 0.
  Group->GroupSize = 3;
  Ref<TMenuDesc> Menu = TMenuDesc::Create(u"Menu");
  Menu->AddCommand(u"Single", Single->Uid, true);       // 0
  Menu->AddCommand(u"G0", Group->Uid, true);            // 1
  Menu->AddCommand(u"G1", Group->Uid, true);            // 2
  Menu->AddCommand(u"G2", Group->Uid, true);            // 3
  Menu->AddCommand(u"Nothing", -1, true);               // 4
  Menu->AddCommand(u"Single again", Single->Uid, true); // 5
  Menu->AddItemHandler(S.Get(), false, mdItemChosen);
  Menu->SelectItem(0);
  Menu->SelectItem(3);
  Menu->SelectItem(1);
  Menu->SelectItem(4);
  Menu->SelectItem(5);
  // Four entries for five clicks: item 4 carries Uid -1, which matches no action.
  EXPECT_EQ(H.Executed, (std::vector<int32_t>{20, 21, 21, 20}));
  // Without GroupSize the index is 0 even after a run of the same command.
  EXPECT_EQ(H.SubIndices, (std::vector<int32_t>{0, 2, 0, 0}));
  // Another event id from the menu does nothing.
  S->HandleEvent(Menu.Get(), 7, Menu.Get());
  EXPECT_EQ(H.Executed.size(), 4u);
}

TEST(Actions, MainMenuActions) {
  Ref<TActionsSet> S = CreateMainMenuActions();
  EXPECT_EQ(S->Name, u"Actions");
  struct TRow {
    int32_t Index;
    const char* Id;
    const char16_t* Caption;
    size_t ShortCuts;
  };
  const TRow Rows[] = {
      {1000, "constMainMenuApp", u"MNU:GlmAVPlayer", 0},
      {1001, "constMainMenuAbout", u"MNU:About", 0},
      {1002, "constMainMenuQuit", u"MNU:Quit", 1},
  };
  for (const TRow& R : Rows) {
    TAction* A = S->Actions[size_t(R.Index)];
    ASSERT_NE(A, nullptr) << R.Index;
    EXPECT_EQ(A->Id, TByteString(std::string_view(R.Id)));
    EXPECT_EQ(A->Caption, R.Caption);
    EXPECT_EQ(A->ShortCuts.size(), R.ShortCuts);
    const int32_t Entry = S->IdIndex.IndexOf(A->Id, false);
    // Stops the test here, because a negative entry cast to size_t would index far outside Items.
    ASSERT_GT(Entry, 0) << R.Index;
    EXPECT_EQ(S->IdIndex.Items[size_t(Entry)].Value, A);
  }
  TShortCut CtrlQ;
  ASSERT_TRUE(ParseShortCutText(u"Ctrl+Q", CtrlQ));
  EXPECT_EQ(S->Actions[1002]->ShortCuts[0], CtrlQ);
  // Newest first: Quit heads the chain, the unknown action ends it.
  EXPECT_EQ(S->First->Index, 1002);
  EXPECT_EQ(S->First->Next->Index, 1001);
  EXPECT_EQ(BuildMainMenu(S.Get(), nullptr), nullptr);
}

TEST(Actions, ASubSetJoinsItsParent) {
  Ref<TActionsSet> Parent = TActionsSet::Create(nullptr, u"Parent");
  // Passing the parent to Create is enough to join it; no separate call adds the child.
  Ref<TActionsSet> Child = TActionsSet::Create(Parent.Get(), u"Child");
  ASSERT_EQ(Parent->SubSets.size(), 1u);
  EXPECT_EQ(Parent->SubSets[0].Get(), Child.Get());
}

}  // namespace
