// Self-drawn form services on the fake window back end: window settings by
// kind, closing by freeing or hiding, popups closed on a button-down, keys
// going to the popup, the minimum size, options, the input client's
// brackets, desktop changes and the shadow bitmap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/FakeWindowApp.h"
#include "tests/ui/KindDrawer.h"
#include "ui/forms/kvTextInputClient.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/styles/kvFrameControlStyles.h"

namespace {

// Controls and close queries append to this one log, so comparing it checks the order of calls
// across objects as well as their number.
std::vector<std::string> gLog;

// A control logging keys and paints under its name.
class TNamedControl : public TFrameControl {
  KV_CLASS(TNamedControl)
  std::string Name;
  int32_t Paints = 0;
  void Paint(TDrawSurface*) override { ++Paints; }
  // Setting Handled tells the form that the key is used up, and KeyEvent then hands the key back
  // as 0.
  void DoKeyEvent(TKeyboardData* K) override {
    gLog.push_back(Name + ":key");
    K->Handled = 1;
  }
};

// A client with no text at all: the composition test needs only its identity and the notifications
// sent in its name.
class TNullClient : public TTextInputClient {
  KV_CLASS(TNullClient)
  void ReplaceText(const String&, int32_t, int32_t) override {}
  void GetText(String& T, int32_t, int32_t) override { T.clear(); }
  int32_t GetTextLength() override { return 0; }
};

// A close query with a settable answer: false keeps the form open, true lets the close go on. It
// logs before answering, so a refused close leaves an entry too.
struct TCloseLog {
  std::string Name;
  bool Answer = true;
  bool Query(TFormServices*) {
    gLog.push_back(Name + ":close");
    return Answer;
  }
};

class DrawFormServicesTest : public ::testing::Test {
 protected:
  // The globals are saved before they are replaced, and the hook and drawer kind are in place
  // before the fake application starts, so each form made later gets its surface through KindLink.
  void SetUp() override {
    gLog.clear();
    Saved = SaveFormUnitState();
    SavedHook = CreateDrawSurfaceHook;
    CreateDrawSurfaceHook = &KindLink;
    SavedKind = DefaultDrawerKind;
    DefaultDrawerKind = 0;
    App.Start();
  }
  // The services are released while the fake application still runs, because their windows live on
  // it. The globals are put back only after it has stopped.
  void TearDown() override {
    Services.clear();
    App.Stop();
    DefaultDrawerKind = SavedKind;
    CreateDrawSurfaceHook = SavedHook;
    RestoreFormUnitState(Saved);
  }
  // The pointer returned is borrowed: Services holds the reference until TearDown. The bounds make
  // a 300 by 200 form at (100, 100), the figures the shadow test builds on. With Show false a test
  // can look at the form, or open it as a popup, before it is visible.
  TDrawFormServices* Make(uint8_t Kind, bool Show = true) {
    Ref<TFormServices> S = AllocDrawFormServices(Kind, nullptr);
    Services.push_back(S);
    auto* D = static_cast<TDrawFormServices*>(S.Get());
    D->SetBounds(TRect{100, 100, 400, 300});
    if (Show) D->Show();
    return D;
  }
  // A focused named child of the services' root control.
  TNamedControl* AddControl(TDrawFormServices* S, const std::string& Name) {
    Ref<TNamedControl> C = New<TNamedControl>();
    C->Init(S->RootControl->CreateChildFrame());
    C->Name = Name;
    C->SetBounds(TRect{0, 0, 50, 50});
    // The focus is what brings keys here: a form passes them to the focused control of its root.
    S->RootControl->SetFocusedChild(C.Get());
    return C.Detach();  // the tree keeps it
  }

  TFormUnitState Saved;
  TCreateDrawSurfaceHook SavedHook = nullptr;
  uint8_t SavedKind = 1;
  TFakeWindowApp App;
  std::vector<Ref<TFormServices>> Services;
};

}  // namespace

TEST(ShadowBitmap, RampsAndOpaqueFill) {
  // Two ramps of 8 do not fit into 10 columns, so they meet in the middle: five values rise to 127
  // and the same five fall again. The 20 rows have room for both ramps, so row 10 shows this
  // profile unscaled, while row 0 has the factor 0 and wipes it out.
  Ref<TDirectBitmap> B = CreateShadowBitmap(10, 20, 8, TFColor{0, 0, 0});
  std::vector<int> Middle, Top;
  for (int x = 0; x < 10; ++x) {
    Middle.push_back(B->Pixels32[10][size_t(x)].A);
    Top.push_back(B->Pixels32[0][size_t(x)].A);
  }
  EXPECT_EQ((std::vector<int>{0, 8, 32, 71, 127, 127, 71, 32, 8, 0}), Middle);
  EXPECT_EQ(std::vector<int>(10, 0), Top);
  // Row 4 scales the profile by 128 / 256.
  EXPECT_EQ(127 * 128 / 256, B->Pixels32[4][4].A);
  // With 40 columns each ramp has its full 8, ending in 247 at column 7. Alpha is the product of
  // both directions over 256: at row 7, column 20 the row gives 247 and the column 255, so 255 *
  // 247 / 256 = 246.
  Ref<TDirectBitmap> Wide = CreateShadowBitmap(40, 40, 8, TFColor{1, 2, 3});
  EXPECT_EQ(247, Wide->Pixels32[20][7].A);
  EXPECT_EQ(0, Wide->Pixels32[20][8].A);  // inner pixels stay clear
  EXPECT_EQ(0, Wide->Pixels32[20][20].A);
  EXPECT_EQ(255 * 247 / 256, Wide->Pixels32[7][20].A);
  // A ramp width of 0 leaves neither a ramp nor a clear inside: all 3 by 2 pixels are opaque and
  // carry the given colour.
  Ref<TDirectBitmap> Flat = CreateShadowBitmap(3, 2, 0, TFColor{1, 2, 3});
  for (const auto& Row : Flat->Pixels32)
    for (const TFColorA& P : Row) EXPECT_EQ(255, P.A);
  EXPECT_EQ(3, Flat->Pixels32[1][2].R);
}

TEST_F(DrawFormServicesTest, WindowSettingsFollowTheKind) {
  struct TCase {
    uint8_t Kind, Style, Icons;
    bool Taskbar;
  };
  // Each row holds a kind and the border style, border icons and taskbar flag expected for it.
  // Kinds 1 and 4 differ only in the taskbar flag, so that flag cannot be derived from style and
  // icons.
  for (const TCase& C : {TCase{0, 1, 7, true}, TCase{1, 1, 5, true}, TCase{3, 6, 1, false}, TCase{4, 1, 5, false},
                         TCase{5, 4, 7, false}}) {
    // The form is not shown, so the settings must already be in place once the services are
    // allocated.
    TDrawFormServices* S = Make(C.Kind, false);
    EXPECT_EQ(C.Style, S->Form->BorderStyle) << int(C.Kind);
    EXPECT_EQ(C.Icons, S->Form->BorderIcons) << int(C.Kind);
    EXPECT_EQ(C.Taskbar, S->Form->InTaskbar) << int(C.Kind);
    EXPECT_EQ(S, S->Form->Services);
    EXPECT_EQ(S->RootControl, S->Form->RootControl);
    EXPECT_EQ(S, ServicesOf(S->RootControl));
    TControlStyles* Styles = S->RootControl->GetControlStyles();
    // Styles is dereferenced next, so a null has to end the test here. A density of 96 gives the
    // scale 1, and 144 would give 1.5.
    ASSERT_NE(nullptr, Styles);
    // The styles' scale is the device's density over 96.
    EXPECT_DOUBLE_EQ(S->Form->Device->PixelsPerInchX / 96.0, Styles->ScaleX);
  }
}

TEST_F(DrawFormServicesTest, TheFirstFormIsFreedOnCloseLaterOnesHide) {
  // Only the first living services get FreeOnClose. One left over from an earlier test would take
  // that role and turn both flags below to 0.
  ASSERT_EQ(0, LiveFormServicesCount());
  // Make is not used here: its list would keep a reference and release it again in TearDown, after
  // the close had already freed the object.
  TFormServices* First = AllocDrawFormServices(0, nullptr).Detach();  // the close frees it
  TDrawFormServices* Second = Make(0);
  EXPECT_EQ(1, First->FreeOnClose);
  EXPECT_EQ(0, Second->FreeOnClose);
  TCloseLog Refuse{"second", false};
  Second->OnCloseQuery = TCloseQueryHandler::Of<&TCloseLog::Query>(&Refuse);
  // Close asks OnCloseQuery first, and a refusal leaves the form visible. The same call with a
  // true answer hides it and stores the 3 as ModalResult; the object lives on and can be shown
  // again.
  Second->Close(3);
  EXPECT_TRUE(Second->GetVisible());
  Refuse.Answer = true;
  Second->Close(3);
  EXPECT_FALSE(Second->GetVisible());
  EXPECT_EQ(3, Second->ModalResult);
  Second->Show();
  EXPECT_TRUE(Second->GetVisible());
  First->Show();
  First->Close(0);
  // The count is read only once the messages have been processed, and First must not be touched
  // after its close. The one left is Second.
  Application->ProcessMessages();
  EXPECT_EQ(1, LiveFormServicesCount());
}

// Under a compositing manager a popup casts its shadow: a click-through
// layered window 8 pixels wider on every side, shown with the shadow's
// alpha, that goes when the popup closes.
TEST_F(DrawFormServicesTest, PopupsCastAShadowUnderACompositor) {
  // This has to be set before the popup is shown, as ShowPopup decides then whether to make a
  // shadow form.
  App.Fake.Compositor = true;
  TDrawFormServices* Owner = Make(0);
  TDrawFormServices* P = Make(5, false);
  ASSERT_TRUE(P->ShowPopup(Owner));
  ASSERT_NE(nullptr, P->Form->ShadowForm);
  auto* Shadow = dynamic_cast<TWinFormController*>(P->Form->ShadowForm->Controller);
  ASSERT_NE(nullptr, Shadow);
  os::HWND Wnd = Shadow->Handle;
  EXPECT_TRUE(os::IsWindowVisible(Wnd));
  os::RECT R;
  ASSERT_TRUE(os::GetWindowRect(Wnd, &R));
  // The popup spans 100 to 400 across and 100 to 300 down, so 8 more on each side gives a left
  // edge of 100 - 8 = 92 and a bottom of 300 + 8 = 308.
  EXPECT_EQ(92, R.left);
  EXPECT_EQ(308, R.bottom);
  auto* W = App.Fake.Of(Wnd);
  ASSERT_NE(nullptr, W);
  EXPECT_TRUE(W->alpha);
  EXPECT_TRUE(W->clickThrough);
  // The width is 300 + 2 * 8 = 316. The surface is stored row by row, so pixel (x, y) is at y *
  // 316 + x below, and a wrong width would make those indexes meaningless.
  ASSERT_EQ(316, W->surfaceW);
  // Clear at the corner and under the popup, faint along the edge.
  EXPECT_EQ(0u, W->surface[0]);
  EXPECT_EQ(0u, W->surface[size_t(100) * 316 + 150]);
  // Column 7 is the last one outside the popup, and the shift leaves its alpha byte. A ramp of 8
  // has 247 there at full strength, so a value under 64 shows that the shadow's own alpha was
  // applied as well.
  const uint32_t Edge = W->surface[size_t(100) * 316 + 7] >> 24;
  EXPECT_GT(Edge, 0u);
  EXPECT_LT(Edge, 64u);
  P->Close(0);
  // The window may be destroyed or just hidden; either one passes.
  EXPECT_FALSE(os::IsWindow(Wnd) && os::IsWindowVisible(Wnd));
}

TEST_F(DrawFormServicesTest, AButtonDownClosesThePopupsMostRecentFirst) {
  TDrawFormServices* Owner = Make(0);
  TDrawFormServices* P1 = Make(5, false);
  TDrawFormServices* P2 = Make(5, false);
  TCloseLog L1{"p1"}, L2{"p2"};
  P1->OnCloseQuery = TCloseQueryHandler::Of<&TCloseLog::Query>(&L1);
  P2->OnCloseQuery = TCloseQueryHandler::Of<&TCloseLog::Query>(&L2);
  EXPECT_TRUE(P1->ShowPopup(Owner));
  EXPECT_TRUE(P2->ShowPopup(Owner));
  EXPECT_FALSE(P2->ShowPopup(Owner));  // visible already
  ASSERT_NE(nullptr, Owner->PopupChildren);
  EXPECT_EQ(2, Owner->PopupChildren->Count());
  // No compositing manager here: the popups have no shadow.
  EXPECT_EQ(nullptr, P1->Form->ShadowForm);
  EXPECT_EQ(Owner, P2->PopupOwner);
  // Keys go to the most recent popup's focused control.
  AddControl(Owner, "owner");
  AddControl(P2, "popup");
  uint16_t Key = 65;
  // The key is sent to the owner's form, yet P2's control gets it, because P2 was shown last. Key
  // is passed by reference and comes back as 0 once handled.
  Owner->Form->KeyEvent(0, Key, 1);
  EXPECT_EQ((std::vector<std::string>{"popup:key"}), gLog);
  EXPECT_EQ(0, Key);
  gLog.clear();
  // One button-down on the owner closes both popups, each through its own close query, in the
  // reverse of the order they were shown. The list itself stays allocated and is merely empty
  // afterwards.
  Owner->Form->MouseEvent(16, 5, 5, 1, 1);
  EXPECT_EQ((std::vector<std::string>{"p2:close", "p1:close"}), gLog);
  EXPECT_FALSE(P1->GetVisible());
  EXPECT_FALSE(P2->GetVisible());
  EXPECT_EQ(0, Owner->PopupChildren->Count());
  EXPECT_EQ(nullptr, P1->PopupOwner);
  gLog.clear();
  // Key was zeroed by the earlier call, so it is set again. With no popup open the owner's own
  // control receives it.
  Owner->Form->KeyEvent(0, Key = 65, 1);
  EXPECT_EQ((std::vector<std::string>{"owner:key"}), gLog);
  // A popup hidden by itself leaves its owner's list.
  EXPECT_TRUE(P1->ShowPopup(Owner));
  // This goes round Close, so the unlinking must also happen when the form is merely hidden;
  // otherwise the owner would keep a hidden popup in its list.
  P1->Form->SetVisible(false);
  EXPECT_EQ(0, Owner->PopupChildren->Count());
}

TEST_F(DrawFormServicesTest, TheMinimumSizeHoldsTheEdgeNotDragged) {
  TDrawFormServices* S = Make(0, false);
  S->SetMinSize(TPoint{300, 150});
  // These current bounds matter: each rectangle below differs from them in exactly one edge, which
  // is the one being dragged.
  S->SetBounds(TRect{100, 100, 500, 400});
  TRect Left{300, 100, 500, 400};
  // AdjustBounds corrects the proposed rectangle in place. The width of 200 is under 300, so the
  // right edge stays at 500 and the left goes back to 500 - 300 = 200.
  S->Form->AdjustBounds(Left);
  EXPECT_EQ((TRect{200, 100, 500, 400}), Left);
  TRect Right{100, 100, 300, 400};
  // Here the left edge is held, and the right becomes 100 + 300 = 400.
  S->Form->AdjustBounds(Right);
  EXPECT_EQ((TRect{100, 100, 400, 400}), Right);
  TRect Up{100, 300, 500, 400};
  // The height of 100 is under 150; the bottom stays at 400, so the top becomes 400 - 150 = 250.
  S->Form->AdjustBounds(Up);
  EXPECT_EQ((TRect{100, 250, 500, 400}), Up);
}

TEST_F(DrawFormServicesTest, OptionsEnabledAndCursorReachTheForm) {
  TDrawFormServices* S = Make(0);
  EXPECT_FALSE(S->GetOption(foDrawerKind));
  S->SetOption(foDrawerKind, true);
  EXPECT_TRUE(S->GetOption(foDrawerKind));
  S->SetOption(foDrawerKind, false);
  EXPECT_FALSE(S->GetOption(foDrawerKind));
  S->SetOption(foFullScreen, true);
  // The size is read after the switch to full screen: the root control has to fill the new client
  // area, not the old one.
  const TPoint Client = S->Form->GetClientSize();
  EXPECT_EQ(Client.X, S->RootControl->Width);
  EXPECT_EQ(Client.Y, S->RootControl->Height);
  S->SetOption(foFullScreen, false);
  S->SetEnabled(false);
  EXPECT_EQ(1, S->Form->MouseDisabled);
  S->SetEnabled(true);
  EXPECT_EQ(0, S->Form->MouseDisabled);
  S->SetCursor(7);
  EXPECT_EQ(7, S->Form->DefaultCursor);
  S->SetCaption(u"Title");
  EXPECT_EQ(String(u"Title"), S->GetCaption());
  S->SetClientSize(320, 200);
  EXPECT_EQ(320, S->RootControl->Width);
  EXPECT_EQ(200, S->RootControl->Height);
  TRect N;
  // The form is neither maximised nor full screen here, so its normal bounds are its present ones.
  S->GetNormalBounds(N);
  EXPECT_EQ(S->Form->GetBounds(), N);
}

TEST_F(DrawFormServicesTest, TheInputClientsCompositionBracketsTheForm) {
  TDrawFormServices* S = Make(0);
  Ref<TNullClient> C = New<TNullClient>();
  S->SetInputClient(C.Get());
  EXPECT_EQ(C.Get(), S->GetInputClient());
  // Event 1 opens a bracket on the form and event 2 closes one. They nest, so two starts and one
  // end leave 1.
  NotifyInputClient(C.Get(), 1);
  NotifyInputClient(C.Get(), 1);
  EXPECT_EQ(2, S->Form->DispatchNesting);
  NotifyInputClient(C.Get(), 2);
  EXPECT_EQ(1, S->Form->DispatchNesting);
  // Removing the client in the middle of a composition has to close the bracket still open, as no
  // end will reach the form any more. Left open, it would hold back layout and painting for good.
  // A late start from the detached client therefore has no effect either.
  S->SetInputClient(nullptr);
  EXPECT_EQ(0, S->Form->DispatchNesting);
  EXPECT_EQ(0, FrameDispatchNesting());
  EXPECT_EQ(nullptr, S->GetInputClient());
  NotifyInputClient(C.Get(), 1);
  EXPECT_EQ(0, S->Form->DispatchNesting);
}

TEST_F(DrawFormServicesTest, ADesktopChangeRepaintsAtOnce) {
  TDrawFormServices* S = Make(0);
  TNamedControl* C = AddControl(S, "c");
  // Painting still pending from the setup is done first, so the count taken next is a firm
  // baseline.
  S->UpdateNow();
  const int32_t Paints = C->Paints;
  // No messages are processed before the check, so the one repaint must happen within the call.
  S->DesktopChanged(nullptr);
  EXPECT_EQ(Paints + 1, C->Paints);
}
