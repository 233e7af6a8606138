// Popup form and popup menu on the fake window back end over two monitors:
// placement against the monitor's edges, the popup's life (showing twice,
// Escape, a chosen item, the owner moving, showing again), the palette and
// drawer kind of its creation, and its size around the list.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/ui/PopupTestUtils.h"
#include "ui/controls/kvPopupForm.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/platform/winMenuServices.h"
#include "ui/styles/kvCommFrameControls.h"
#include "ui/styles/styled/kvStyledScrollBar.h"

namespace {

using popuptest::gLinkKind;

// The close event is bound to this object's address, so a counter has to stay alive for as long as
// its menu can still close.
struct TCloseCount {
  int32_t Count = 0;
  void Closed(TPopupForm*) { ++Count; }
};

class PopupFormTest : public popuptest::TPopupOwnerFixture {
 protected:
  // The base fixture has to run first because the anchor hangs in the root control of its Owner.
  // The anchor is 100 wide and 20 high, and its lower left corner lies at (10, 30) in its parent.
  void SetUp() override {
    TPopupOwnerFixture::SetUp();
    Anchor = New<TFrameControl>().Detach();
    Anchor->Init(Owner->RootControl->CreateChildFrame());
    Anchor->SetBounds(TRect{10, 10, 110, 30});
  }
  // The menu goes before the base fixture takes its own state down. Left to the member's
  // destructor, it would be released only after that.
  void TearDown() override {
    Menu = nullptr;
    TPopupOwnerFixture::TearDown();
  }
  // Items are added before FitToList, which takes the popup's size from the list. The result is
  // borrowed: Menu keeps the reference, and a second call replaces it.
  TPopupMenu* MakeMenu(int32_t Items) {
    Menu = TPopupMenu::Create();
    for (int32_t i = 0; i < Items; ++i) Menu->AddMenuItem(u"item");
    Menu->FitToList(0);
    return Menu.Get();
  }
  TRect PopupBounds() {
    TRect R;
    Menu->Services->GetBounds(R);
    return R;
  }
  // Focuses the item and notifies it directly, without going through mouse dispatch. Index counts
  // separators too.
  void Click(int32_t Index) {
    TFrameListItem* Item = Menu->GetMenuList()->GetItem(Index);
    Menu->GetMenuList()->SetFocusedChild(Item);
    Item->Notify(fcClick, nullptr);
  }

  TFrameControl* Anchor = nullptr;
  Ref<TPopupMenu> Menu;
};

}  // namespace

// Each case moves the owner, takes the anchor's corner on the screen and works out where a popup
// of the measured size belongs. Below the anchor, the popup is pushed up to end at the monitor's
// bottom: 100 high at an anchor edge of 1030, it would start at 980. Above the anchor, its top
// stops at 0.
TEST_F(PopupFormTest, PlacementKeepsToTheMonitor) {
  MakeMenu(3);
  const TRect Size = PopupBounds();
  const int32_t W = Size.Right - Size.Left, H = Size.Bottom - Size.Top;
  // A popup without a real height would meet the edge expectations without ever being pushed back.
  ASSERT_GT(H, 20);
  struct TCase {
    TRect Owner;
    bool Above, Right;
  };
  for (const TCase& C : {TCase{{100, 100, 500, 400}, false, false}, TCase{{100, 1000, 500, 1300}, false, false},
                         TCase{{100, 100, 500, 400}, false, true}, TCase{{100, 30, 500, 300}, true, false},
                         TCase{{2000, 300, 2400, 600}, true, true}}) {
    Owner->SetBounds(C.Owner);
    // Read after the owner has moved, since the screen position depends on it. Above picks the
    // anchor's top edge instead of its bottom, Right its right edge instead of its left.
    const TPoint A = Anchor->LocalToScreen(C.Right ? Anchor->Width : 0, C.Above ? 0 : Anchor->Height);
    ASSERT_TRUE(Menu->PopupAt(Anchor, C.Above, C.Right)) << C.Owner.Top;
    const TRect R = PopupBounds();
    const int32_t MonitorLeft = C.Owner.Left >= 1920 ? 1920 : 0;
    // Aligned right, the popup ends at the anchor's right edge, so its width is subtracted.
    // Aligned left, it starts at the anchor but not before the monitor's left edge.
    EXPECT_EQ(C.Right ? A.X - W : std::max(A.X, MonitorLeft), R.Left) << C.Owner.Top;
    if (C.Above)
      EXPECT_EQ(std::max(A.Y - H, 0), R.Top) << C.Owner.Top;
    else
      EXPECT_EQ(std::min(A.Y, 1080 - H), R.Top) << C.Owner.Top;
    // A shown menu refuses another PopupAt, so the next case needs this one closed.
    Menu->ClosePopup();
    EXPECT_EQ(nullptr, Menu->OwnerServices);
  }
}

// One menu object is shown four times and closed by Escape, by a click and by two changes of the
// owner's bounds. The counter shows that each of these closes is reported exactly once.
TEST_F(PopupFormTest, LifeOfAShownMenu) {
  MakeMenu(2);
  Menu->AddMenuSeparator();
  Menu->AddMenuItem(u"last");
  TCloseCount Closes;
  Menu->OnClose = TPopupCloseEvent::Of<&TCloseCount::Closed>(&Closes);
  ASSERT_TRUE(Menu->PopupAt(Anchor, false, false));
  EXPECT_TRUE(Menu->Services->GetVisible());
  EXPECT_EQ(Owner.Get(), Menu->OwnerServices);
  EXPECT_FALSE(Menu->PopupAt(Anchor, false, false));
  // Item 2 is the separator. It can be the list's focused child, yet it counts as no menu choice
  // and gives -1.
  Menu->GetMenuList()->SetFocusedChild(Menu->GetMenuList()->GetItem(2));
  EXPECT_EQ(-1, Menu->FocusedMenuIndex());
  Menu->GetMenuList()->SetFocusedChild(Menu->GetMenuList()->GetItem(1));
  EXPECT_EQ(1, Menu->FocusedMenuIndex());
  Key(27);
  EXPECT_FALSE(Menu->Services->GetVisible());
  EXPECT_TRUE(Menu->Cancelled);
  // Escape also clears the list's focus, so no item looks chosen afterwards.
  EXPECT_EQ(nullptr, Menu->GetMenuList()->FocusedChild);
  EXPECT_EQ(1, Closes.Count);

  ASSERT_TRUE(Menu->PopupAt(Anchor, false, false));
  Click(3);
  EXPECT_FALSE(Menu->Services->GetVisible());
  EXPECT_FALSE(Menu->Cancelled);
  // A click keeps the focus after the popup has closed, so the choice can still be read. Index 3
  // is the fourth entry, with the separator counted as 2.
  EXPECT_EQ(3, Menu->FocusedMenuIndex());
  EXPECT_EQ(Menu->GetMenuList()->GetItem(3), Menu->ChosenItem);
  EXPECT_EQ(2, Closes.Count);

  for (bool Move : {true, false}) {
    ASSERT_TRUE(Menu->PopupAt(Anchor, false, false));
    const TRect B{100, 100, Move ? 500 : 600, 400};
    Owner->SetBounds(Move ? TRect{150, 120, 550, 420} : B);
    EXPECT_FALSE(Menu->Services->GetVisible()) << Move;
    EXPECT_EQ(nullptr, Menu->OwnerServices);
  }
  EXPECT_EQ(4, Closes.Count);
  // Moves after the close reach the popup no more.
  Owner->SetBounds(TRect{0, 0, 300, 300});
  EXPECT_EQ(4, Closes.Count);
}

// Has the signature of the form allocator and fails before any window services exist.
Ref<TFormServices> ThrowingAlloc(uint8_t, const TFColor*) { throw std::runtime_error("no window"); }

// Each popup is asked for the palette opposite to the current default, so a match can come only
// from the argument: 2 gives palette 1 under default 0, and 0 gives palette 0 under default 1.
TEST_F(PopupFormTest, CreationTakesThePaletteAndRestoresTheDefaults) {
  DefaultPaletteId = 0;
  DefaultDrawerKind = 1;
  // No drawer kind is -1, so the 0 found later proves that the link ran for this popup, and with
  // kind 0 although the default is 1.
  gLinkKind = -1;
  Ref<TPopupForm> Dark = TPopupForm::Create(2);
  EXPECT_EQ(1, static_cast<TRootControl*>(Dark->Services->RootControl)->Palette);
  EXPECT_EQ(0, gLinkKind);
  EXPECT_EQ(0, DefaultPaletteId);
  EXPECT_EQ(1, DefaultDrawerKind);
  // Closing must not free the window services, because the same popup can be shown again.
  EXPECT_EQ(0, Dark->Services->FreeOnClose);
  DefaultPaletteId = 1;
  Ref<TPopupForm> Light = TPopupForm::Create(0);
  EXPECT_EQ(0, static_cast<TRootControl*>(Light->Services->RootControl)->Palette);
  EXPECT_EQ(1, DefaultPaletteId);
  AllocFormFunc = &ThrowingAlloc;
  // The exception leaves creation halfway, and the defaults changed for it must come back on that
  // path as well.
  EXPECT_THROW(TPopupForm::Create(2), std::runtime_error);
  EXPECT_EQ(1, DefaultPaletteId);
  EXPECT_EQ(1, DefaultDrawerKind);
}

TEST_F(PopupFormTest, SizeFollowsTheListWithinMaxHeight) {
  MakeMenu(3);
  // Makes sure that the later limit of 30 really cuts the list and brings a scroll bar.
  ASSERT_GT(Menu->GetMenuList()->GetHeight(), 30);
  EXPECT_EQ(1038, Menu->MaxHeight);
  EXPECT_EQ(nullptr, Menu->ListBox->VertScrollBar);
  EXPECT_EQ(Menu->ListBox->Width + 2, Menu->Width);
  EXPECT_EQ(Menu->ListBox->Height + 2, Menu->Height);
  EXPECT_EQ(Menu->GetMenuList()->GetHeight(), Menu->ListBox->Height);
  EXPECT_EQ((TPoint{1, 1}), Menu->ListBox->GetPosition());
  const int32_t NarrowWidth = Menu->ListBox->Width;
  TRect R = PopupBounds();
  EXPECT_EQ(Menu->Width, R.Right - R.Left);

  // The limit applies to the list box and not to the window: 30 for the box and 1 pixel on either
  // side make 32.
  Menu->MaxHeight = 30;
  Menu->FitToList(0);
  ASSERT_NE(nullptr, Menu->ListBox->VertScrollBar);
  EXPECT_EQ(30, Menu->ListBox->Height);
  // The bar's width is added to the box, so the items keep the width they had without it.
  EXPECT_EQ(NarrowWidth + Menu->ListBox->VertScrollBar->Width, Menu->ListBox->Width);
  EXPECT_EQ(32, Menu->Height);
  // MinWidth counts the window's border and the margin; the scroll bar's
  // room comes on top.
  Menu->FitToList(400);
  EXPECT_EQ(400 + Menu->ListBox->VertScrollBar->Width, PopupBounds().Right - PopupBounds().Left);
}

namespace {

// Hears a description: the command chosen during event 13, and its going.
class TMenuWatch : public TEventHandler {
  KV_CLASS(TMenuWatch)
  TMenuDesc* Desc = nullptr;
  std::vector<int32_t> Commands;
  int32_t Disposed = 0;
  // The command is read while the event is being handled. The disposing branch only counts and
  // leaves Desc alone, as the description is then on its way out.
  void HandleEvent(TObject*, int32_t Tag, void*) override {
    if (Tag == mdItemChosen) Commands.push_back(Desc->GetCurrentCommand());
    if (Tag == mdDisposing) ++Disposed;
  }
};

// Runs inside the popup's loop: checks what is shown, then acts on it.
struct TInsideLoop {
  PopupFormTest* Test = nullptr;
  TFormServices* Owner = nullptr;
  bool Escape = false;
  // Stays -1 until Run is called, which sets it apart from depth 0 outside any loop.
  int32_t Depth = -1;
  bool Pending = false;
  std::vector<std::string> Items{};
  // Finds the popup through the owner: its single popup child, that child's root control, and the
  // first control in it. The results are kept in fields for the test to compare once the loop has
  // ended.
  void Run(intptr_t, int32_t, TObject*) {
    Depth = ModalLoopDepth;
    Pending = Owner->GetMenuServices()->IsPopupPending();
    auto* D = static_cast<TDrawFormServices*>(Owner);
    ASSERT_TRUE(D->PopupChildren && D->PopupChildren->Count() == 1);
    auto* PopupServices = static_cast<TFormServices*>(D->PopupChildren->Last());
    auto* Popup = dynamic_cast<TPopupMenu*>(PopupServices->RootControl->FirstChild());
    ASSERT_NE(nullptr, Popup);
    TFrameList* L = Popup->GetMenuList();
    for (int32_t i = 0; i < L->ItemCount(); ++i) {
      TFrameListItem* It = L->GetItem(i);
      Items.push_back(dynamic_cast<TDivItem*>(It) ? "-" : std::string(It->IsEnabled() ? "on" : "off"));
    }
    if (Escape) {
      Ref<TKeyboardData> K = New<TKeyboardData>();
      K->Key = 27;
      K->Kind = 1;
      // The key goes to the owner's form, not to the popup's, and still has to close the popup.
      D->FormKey(nullptr, K.Get());
    } else {
      L->SetFocusedChild(L->GetItem(0));
      L->GetItem(0)->Notify(fcClick, nullptr);
    }
  }
};

}  // namespace

TEST_F(PopupFormTest, MenuServicesShowADescriptionInTheirOwnLoop) {
  TAllocMenuServices SavedMenus = std::exchange(AllocMenuServices, &AllocWinMenuServices);
  // The destructor puts the allocator back even when a failed assertion leaves the test early.
  struct TRestore {
    TAllocMenuServices Saved;
    ~TRestore() { AllocMenuServices = Saved; }
  } Restore{SavedMenus};
  EXPECT_EQ(nullptr, AllocWinMenuServices(nullptr, nullptr));
  EXPECT_EQ(nullptr, ShellMenuDescFunc(u"/tmp", {u"a"}, 1));
  for (bool Escape : {false, true}) {
    Ref<TMenuDesc> Desc = TMenuDesc::Create(u"edit");
    Desc->AddCommand(u"Undo", 1, true)->AddSeparator()->AddCommand(u"Paste", 5, false);
    Ref<TMenuWatch> Watch = New<TMenuWatch>();
    Desc->AddItemHandler(Watch.Get(), false, mdItemChosen);
    Desc->AddHandler(mdDisposing, Watch.Get());
    // Has to come before Detach below, after which Desc holds nothing. The watcher's pointer does
    // not keep the description alive.
    Watch->Desc = Desc.Get();
    TInsideLoop Inside{this, Owner.Get(), Escape};
    ASSERT_TRUE(TFormServices::PopupMenu(Owner.Get(), Desc.Detach(), 50, 60, true));
    EXPECT_EQ(-1, Inside.Depth);  // not shown inside the call
    // PopupMenu has returned without showing anything, so this call is queued behind it.
    // ProcessMessages then enters the popup's loop, and that loop runs the call at depth 1.
    Application->PostCall(TCallMethod::Of<&TInsideLoop::Run>(&Inside), 0, 0, nullptr);
    Application->ProcessMessages();
    EXPECT_EQ(1, Inside.Depth) << Escape;
    EXPECT_TRUE(Inside.Pending);
    EXPECT_EQ((std::vector<std::string>{"on", "-", "off"}), Inside.Items);
    EXPECT_EQ(0, ModalLoopDepth);
    // Escape reports no command. The click on the first item reports 1, the command given to Undo.
    EXPECT_EQ(Escape ? std::vector<int32_t>{} : std::vector<int32_t>{1}, Watch->Commands);
    EXPECT_FALSE(Owner->GetMenuServices()->IsPopupPending());
    // The description may be released only in a further round of messages, so the count is checked
    // after one more.
    Application->ProcessMessages();
    EXPECT_EQ(1, Watch->Disposed);
  }
}
