// Menu descriptions (items, growth, deep copies, the chosen-item
// notification) and the menu services' deferred popups and main-menu items.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/ui/AssertionText.h"
#include "tests/ui/FakeWindowApp.h"
#include "ui/platform/kvMenuServices.h"
#include "ui/platform/winMenuServices.h"

namespace {

// Runs a script for each event it hears.
class TScriptHandler : public TEventHandler {
  KV_CLASS(TScriptHandler)
  std::function<void(TObject*, int32_t)> Script;
  void HandleEvent(TObject* Sender, int32_t Tag, void*) override {
    if (Script) Script(Sender, Tag);
  }
};

// Records popups in place of opening them, each as "X,Y:Count", so 1,2:2 is a two-item menu at (1,
// 2).
class TTestMenuServices : public TMenuServices {
  KV_CLASS(TTestMenuServices)
  std::vector<std::string> Shown;
  // Notes whether the services still report a pending popup at the moment one is being shown.
  std::vector<bool> PendingWhileShown;
  Ref<TMainMenuItem> AddMainMenuItem(int32_t, const String& Caption) override;
  void ShowPopupMenu(int32_t X, int32_t Y, TMenuDesc* Menu) override {
    Shown.push_back(std::to_string(X) + "," + std::to_string(Y) + ":" + std::to_string(Menu->Count));
    PendingWhileShown.push_back(IsPopupPending());
  }
};

// Counts updates, so a test can tell a real caption change from a repeated one.
class TTestMainItem : public TMainMenuItem {
  KV_CLASS(TTestMainItem)
  int32_t Updates = 0;
  void Update() override { ++Updates; }
  void UpdateSubMenu() override {}
};

// Registers the entry with the services (they hold one reference).
Ref<TMainMenuItem> TTestMenuServices::AddMainMenuItem(int32_t, const String& Caption) {
  Ref<TTestMainItem> Item = New<TTestMainItem>();
  Item->Caption = Caption;
  Item->Owner = this;
  // Taken before Count grows, so the first item gets 0 and Index matches the item's slot in Items.
  Item->Index = Count;
  Items.push_back(Item.Get());
  ::AddRef(Item.Get());
  ++Count;
  return Item;
}

// Notes when a description goes.
struct TDisposalWatch {
  bool Disposed = false;
  Ref<TScriptHandler> Handler = New<TScriptHandler>();
  // Watching doesn't keep the description alive, which is what lets the tests see it go. The
  // handler holds this object's address, so the watch must not be copied or moved and has to
  // outlive the description's last event.
  explicit TDisposalWatch(TMenuDesc* M) {
    Handler->Script = [this](TObject*, int32_t Tag) { Disposed = Disposed || Tag == mdDisposing; };
    M->Subscribe(mdDisposing, mdDisposing, Handler.Get());
  }
};

// The last argument of AddCommand means enabled, the reverse of the stored Disabled: command 11 is
// enabled, command 12 disabled.
Ref<TMenuDesc> TwoItems(const char16_t* Name = u"m") {
  Ref<TMenuDesc> M = TMenuDesc::Create(Name);
  M->AddCommand(u"One", 11, true)->AddCommand(u"Two", 12, false);
  return M;
}

// The popup tests need a running application because requests travel through its queue; the
// description tests do without one.
class MenuServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { App.Start(); }
  void TearDown() override { App.Stop(); }
  TFakeWindowApp App;
};

}  // namespace

TEST(MenuDesc, ItemsGrowAndStoreTheirState) {
  Ref<TMenuDesc> M = TMenuDesc::Create(u"EditContextMenu");
  EXPECT_EQ(-1, M->GetCurrentCommand());
  EXPECT_EQ(-1, M->DefaultIndex);
  M->AddItem(u"Cut", u"é", false)->AddSeparator();
  EXPECT_TRUE(M->Items[0].Disabled);
  // Data is kept as UTF-8, so the single character é becomes two bytes.
  EXPECT_EQ("\xC3\xA9", std::string(M->Items[0].Data.View()));
  EXPECT_EQ(String(u"-"), M->Items[1].Caption);
  EXPECT_FALSE(M->Items[1].Disabled);
  // Items is storage that grows in blocks, and its size is not the number of items; Count is. Two
  // items already occupy a block of 16.
  EXPECT_EQ(16u, M->Items.size());
  // Adds 15 items to the two present. The seventeenth no longer fits in 16 slots, so the storage
  // doubles to 32 and index 17 is the first unused slot.
  for (int i = 2; i < 17; ++i) M->AddCommand(u"x", i, true);
  EXPECT_EQ(17, M->Count);
  EXPECT_EQ(32u, M->Items.size());
  EXPECT_EQ(0, M->Items[17].Command);  // new slots are zero-filled
  M->Clear();
  EXPECT_EQ(0, M->Count);
}

TEST(MenuDesc, SelectItemReportsTheChosenCommandAndRestoresTheIndex) {
  Ref<TMenuDesc> M = TwoItems();
  // A plain pointer that holds no reference, for use after a handler has let go of M.
  TMenuDesc* Raw = M.Get();
  Ref<TScriptHandler> H = New<TScriptHandler>();
  std::vector<int32_t> Seen;
  bool Raise = false;
  H->Script = [&](TObject*, int32_t Tag) {
    EXPECT_EQ(7, Tag);
    // Read inside the handler because the chosen index is set only while SelectItem runs; before
    // and after, the command is -1.
    Seen.push_back(Raw->GetCurrentCommand());
    if (Raise) throw std::runtime_error("handler");
  };
  M->AddItemHandler(H.Get(), false, 7);
  M->SelectItem(1);
  // Item 1 is disabled and still reports its command 12: SelectItem doesn't check Disabled.
  EXPECT_EQ(std::vector<int32_t>{12}, Seen);
  EXPECT_EQ(-1, M->CurrentIndex);
  Raise = true;
  // The exception must reach the caller, yet the index has to be back at -1 afterwards.
  EXPECT_THROW(M->SelectItem(0), std::runtime_error);
  EXPECT_EQ(-1, M->CurrentIndex);
  EXPECT_EQ(-1, M->GetCurrentCommand());
  // A handler dropping the last outside reference: the description lives
  // until SelectItem returns.
  Raise = false;
  TDisposalWatch Watch(M.Get());
  H->Script = [&](TObject*, int32_t) {
    M = nullptr;
    EXPECT_FALSE(Watch.Disposed);
    Seen.push_back(Raw->GetCurrentCommand());
  };
  // Called through Raw since the handler sets M to null in the middle of the call. Raw itself is
  // no longer valid once this returns.
  Raw->SelectItem(0);
  EXPECT_TRUE(Watch.Disposed);
  EXPECT_EQ(11, Seen.back());
}

TEST(MenuDesc, AssignMakesIndependentDeepCopies) {
  Ref<TMenuDesc> Source = TwoItems(u"src");
  Ref<TMenuDesc> Sub = TwoItems(u"sub");
  // SubMenu is a plain pointer that takes over a reference, so Detach hands it over without a
  // release. The result is three levels: src, sub, deep.
  Sub->Items[0].SubMenu = TwoItems(u"deep").Detach();
  Source->Items[0].SubMenu = Sub.Detach();
  Ref<TMenuDesc> Copy = TMenuDesc::Create(u"copy");
  Copy->Assign(Source.Get());
  EXPECT_EQ(String(u"copy"), Copy->Name);
  ASSERT_EQ(2, Copy->Count);
  TMenuDesc* CopySub = Copy->Items[0].SubMenu;
  ASSERT_NE(nullptr, CopySub);
  EXPECT_NE(Source->Items[0].SubMenu, CopySub);
  EXPECT_EQ(String(u"sub"), CopySub->Name);
  ASSERT_NE(nullptr, CopySub->Items[0].SubMenu);
  EXPECT_EQ(String(u"deep"), CopySub->Items[0].SubMenu->Name);
  // Handlers reach every level.
  Ref<TScriptHandler> H = New<TScriptHandler>();
  int32_t Heard = 0;
  H->Script = [&](TObject*, int32_t) { ++Heard; };
  Copy->AddItemHandler(H.Get(), true, 1);
  // Dropping the source before the copy is used shows that the copy shares no submenu with it.
  Source = nullptr;
  CopySub->Items[0].SubMenu->SelectItem(1);
  // The handler sits on every level but hears the choice once: a selection in the deepest menu
  // isn't repeated by its parents.
  EXPECT_EQ(1, Heard);
  EXPECT_EQ(String(u"Two"), CopySub->Items[1].Caption);
  EXPECT_TRUE(CopySub->Items[1].Disabled);
}

TEST(MenuDesc, TheInstalledFactoriesAreTheOwnPopupAndNoShellMenu) {
  EXPECT_EQ(&AllocWinMenuServices, AllocMenuServices);
  ASSERT_NE(nullptr, ShellMenuDescFunc);
  EXPECT_EQ(nullptr, ShellMenuDescFunc(u"/tmp", {u"a"}, 10));
}

TEST_F(MenuServicesTest, PopupsOpenOnALaterPassAndTheLastReferenceTravels) {
  Ref<TTestMenuServices> S = New<TTestMenuServices>();
  Ref<TMenuDesc> A = TwoItems();
  TDisposalWatch Watch(A.Get());
  S->PopupMenu(1, 2, A.Get(), false);
  TPopupData* First = S->PendingPopup;
  S->PopupMenu(3, 4, A.Detach(), true);  // the request takes the reference
  // The second request replaces PendingPopup, but the first stays queued and is still shown, in
  // the order of the calls.
  EXPECT_NE(First, S->PendingPopup);
  EXPECT_TRUE(S->IsPopupPending());
  EXPECT_TRUE(S->Shown.empty());
  Application->ProcessMessages();
  EXPECT_EQ((std::vector<std::string>{"1,2:2", "3,4:2"}), S->Shown);
  EXPECT_EQ((std::vector<bool>{true, true}), S->PendingWhileShown);
  EXPECT_FALSE(S->IsPopupPending());
  Application->ProcessMessages();
  EXPECT_TRUE(Watch.Disposed);
  // Nil and empty descriptions post nothing.
  Ref<TMenuDesc> Empty = TMenuDesc::Create(u"e");
  S->PopupMenu(0, 0, nullptr, false);
  S->PopupMenu(0, 0, Empty.Get(), false);
  EXPECT_FALSE(S->IsPopupPending());
}

TEST_F(MenuServicesTest, AQueuedRequestOutlivesItsServicesHarmlessly) {
  Ref<TTestMenuServices> S = New<TTestMenuServices>();
  Ref<TMenuDesc> A = TwoItems();
  TDisposalWatch Watch(A.Get());
  S->PopupMenu(1, 2, A.Detach(), true);
  // This was the last reference to the services, so the queued request has to cope with their
  // absence and still release its menu.
  S = nullptr;
  Application->ProcessMessages();
  Application->ProcessMessages();
  // Nothing was shown and the request's reference was dropped.
  EXPECT_TRUE(Watch.Disposed);
}

TEST_F(MenuServicesTest, MainMenuItemsRenumberAndCheckTheirIndex) {
  Ref<TTestMenuServices> S = New<TTestMenuServices>();
  Ref<TMainMenuItem> A = S->AddMainMenuItem(0, u"A");
  Ref<TMainMenuItem> B = S->AddMainMenuItem(0, u"B");
  Ref<TMainMenuItem> C = S->AddMainMenuItem(0, u"C");
  auto* TB = static_cast<TTestMainItem*>(B.Get());
  TB->SetCaption(u"B");
  EXPECT_EQ(0, TB->Updates);
  TB->SetCaption(u"Bee");
  EXPECT_EQ(1, TB->Updates);
  // Removing the first renumbers the others; the caller's reference and
  // the services' one remain.
  S->RemoveItem(0);
  // RemoveItem takes the entry out of the list and renumbers, but leaves the owner and the
  // services' reference alone, so the test clears both by hand.
  A->Owner = nullptr;
  ::Release(A.Get());
  EXPECT_EQ(2, S->Count);
  EXPECT_EQ(0, B->Index);
  EXPECT_EQ(1, C->Index);
  // Slot 0 holds B, so C now claims a place that isn't its own and Unregister must stop with the
  // assertion. The right index is put back before the services go.
  C->Index = 0;
  EXPECT_EQ(u"Invalid TMainMenuItem.Index", AssertionMessage([&] { C->Unregister(); }));
  C->Index = 1;
  S = nullptr;  // releases the registered items
  EXPECT_EQ(nullptr, B->Owner);
  EXPECT_EQ(nullptr, C->Owner);
}
