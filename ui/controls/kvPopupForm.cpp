/*
 * Runs a form component in its own popup window, places it beside an anchor control and tears down
 * the link to the owner form when it closes. ShowPopupAt installs the close query and listens to
 * the owner's root control; Escape or a move or resize of the owner calls ClosePopup, and
 * PopupClosed then reports the close and removes the listeners. OwnerServices marks the popup as
 * shown, so it must be cleared before the popup can be shown again. The menu adds a list whose
 * clicked item is kept until the close is reported.
 */
#include "ui/controls/kvPopupForm.h"

#include <algorithm>

#include "foundation/app/kxScreen.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/styles/kvCommFrameControls.h"

namespace {
// The popup window's kind: a bordered popup without a taskbar button.
constexpr uint8_t kPopupKind = 5;
constexpr uint16_t kEscape = 27;
}  // namespace

void TPopupForm::InitPopup(uint8_t Palette) {
  const uint8_t SavedPalette = DefaultPaletteId;
  const uint8_t SavedDrawer = DefaultDrawerKind;
  // The palette and drawer defaults are globals that other forms use too; the destructor puts them
  // back even when creating the window throws.
  struct TRestore {
    uint8_t Palette, Drawer;
    ~TRestore() {
      DefaultPaletteId = Palette;
      DefaultDrawerKind = Drawer;
    }
  } Restore{SavedPalette, SavedDrawer};
  // Palette 2 selects id 1, any other value id 0.
  DefaultPaletteId = Palette == 2 ? 1 : 0;
  DefaultDrawerKind = 0;
  FormRef = AllocFormServices(kPopupKind, true);
  Setup(FormRef->RootControl, true, true, true);
  FormRef->FreeOnClose = 0;
  SetFocus();
}

void TPopupForm::Dispose() {
  // Own keeps the window's services alive until the base has disposed of the component, which
  // still lives in that window.
  Ref<TFormServices> Own = std::move(FormRef);
  if (TFormServices* Owner = std::exchange(OwnerServices, nullptr))
    if (TFrameControl* Root = Owner->RootControl) Root->GetEvents()->RemoveHandlerAll(this);
  TFormComponent::Dispose();
  // Cleared only while it still points here, so a handler that someone else installed stays.
  if (Own && Own->OnCloseQuery.Object() == this) Own->OnCloseQuery = {};
}

void TPopupForm::DoClose() {
  if (OnClose) OnClose(this);
}

void TPopupForm::SizeChanged() {
  // The component's size drives the window, so setting the size of the popup resizes its client
  // area.
  if (Services) Services->SetClientSize(Width, Height);
  TFormComponent::SizeChanged();
}

void TPopupForm::DoShortCut(TKeyboardData* Key) {
  if (Key->Kind == 1 && Key->Key == kEscape) {
    Key->Handled = 1;
    ClosePopup();
    return;
  }
  TFormComponent::DoShortCut(Key);
}

void TPopupForm::ClosePopup() {
  if (Services) Services->Close(1);
}

void TPopupForm::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  // OwnerServices is null while hidden, so stray events from a former owner do nothing.
  if ((Tag == fcSizeChanged || Tag == fcPositionChanged) && OwnerServices && Sender == OwnerServices->RootControl)
    ClosePopup();
  TFormComponent::HandleEvent(Sender, Tag, Data);
}

bool TPopupForm::PopupAt(TFrameControl* Anchor, bool Above, bool AlignRight) {
  TFormServices* AnchorServices = ServicesOf(Anchor);
  if (!AnchorServices) return false;
  // The starting point is the anchor's corner: right edge for AlignRight, top edge for Above. The
  // popup's outer size, border included, is then subtracted on those axes.
  TPoint P = Anchor->LocalToScreen(AlignRight ? Anchor->Width : 0, Above ? 0 : Anchor->Height);
  TRect B;
  TFormServices::GetBoundsOf(Services, B);
  const int32_t W = B.Right - B.Left;
  const int32_t H = B.Bottom - B.Top;
  if (AlignRight) P.X -= W;
  if (Above) P.Y -= H;
  if (TScreenMonitor* M = GetScreen()->MonitorFromRect(os::RECT{P.X, P.Y, P.X + W, P.Y + H})) {
    os::RECT MR;
    M->GetBoundsRect(MR);
    // One edge is held per axis: right or left by AlignRight, top or bottom by Above. With the
    // monitor's bottom at 1080 and H 300, a P.Y of 900 becomes 780.
    if (AlignRight)
      P.X = std::min(P.X, MR.right - W);
    else
      P.X = std::max(P.X, MR.left);
    if (Above)
      P.Y = std::max(P.Y, MR.top);
    else
      P.Y = std::min(P.Y, MR.bottom - H);
  }
  return ShowPopupAt(AnchorServices, P);
}

bool TPopupForm::ShowPopupAt(TFormServices* AServices, TPoint Pos) {
  if (!AServices || OwnerServices || !Services || Services->GetVisible()) return false;
  Services->SetPosition(Pos.X, Pos.Y);
  // Installed anew for each showing, since PopupClosed removes it.
  Services->OnCloseQuery = TCloseQueryHandler::Of<&TPopupForm::PopupClosed>(this);
  Services->ShowPopup(AServices);
  OwnerServices = AServices;
  if (TFrameControl* Root = AServices->RootControl) {
    Root->GetEvents()->AddHandler(fcPositionChanged, this);
    Root->GetEvents()->AddHandler(fcSizeChanged, this);
  }
  return true;
}

bool TPopupForm::PopupClosed(TFormServices*) {
  if (Services) Services->OnCloseQuery = {};
  // Runs while OwnerServices is still set, so an OnClose handler can read the owner; a ShowPopupAt
  // from inside it returns false.
  DoClose();
  if (TFormServices* Owner = std::exchange(OwnerServices, nullptr))
    if (TFrameControl* Root = Owner->RootControl) Root->GetEvents()->RemoveHandlerAll(this);
  return true;
}

Ref<TPopupMenu> TPopupMenu::Create() {
  Ref<TPopupMenu> M = TPopupForm::Create<TPopupMenu>(0);
  os::RECT R;
  GetScreen()->GetWorkArea(R);
  // The 2 pixels are the margin that FitToList adds around the list box, so the whole client area
  // fits the work area.
  M->MaxHeight = R.bottom - R.top - 2;
  return M;
}

void TPopupMenu::CreateControls() {
  ListBox = TFrameListBox::Create(CreateChildFrame()).Detach();  // the tree keeps it
  ListBox->SetText(u"MenuListBox");
  ListBox->Options |= lboWheelByLineStep;
  // Leaves one pixel free at the left and top; FitToList adds 2 to the size for all four sides.
  ListBox->SetPosition(1, 1);
  ListBox->Viewport->SetColor(TFColorA{});
  ListBox->FillContent = true;
  TFrameList* L = ListBox->List;
  L->SetText(u"MenuList");
  L->SetFocus();
  L->HotTrack = true;
  L->SetColor(TFColorA{});
  L->SetFocus();
}

TFrameListItem* TPopupMenu::AddMenuItem(const String& Text) {
  TFrameListItem* Item = GetMenuList()->AddTextItem(Text);
  Item->GetEvents()->AddHandler(fcClick, this);
  return Item;
}

void TPopupMenu::AddMenuSeparator() { GetMenuList()->InsertDivider(GetMenuList()->ItemCount(), -1); }

int32_t TPopupMenu::FocusedMenuIndex() const {
  auto* Item = dynamic_cast<TFrameListItem*>(GetMenuList()->FocusedChild);
  if (!Item || dynamic_cast<TDivItem*>(Item)) return -1;
  return Item->ItemIndex;
}

void TPopupMenu::FitToList(int32_t MinWidth) {
  TRect B;
  TFormServices::GetBoundsOf(Services, B);
  // Border is the window's width beyond its client area. MinWidth 200 with a border of 2 asks for
  // a list of at least 200 - 2 - 2 = 196.
  const int32_t Border = (B.Right - B.Left) - Width;
  TFrameList* L = GetMenuList();
  L->SetWidth(std::max(ListBox->GetWidth(), MinWidth - Border - 2));
  TPoint Size{L->Width, L->GetHeight()};
  if (Size.Y > MaxHeight) {
    Size.Y = MaxHeight;
    // Sized once at the capped height so that the scroll bar appears and narrows the viewport. The
    // difference is then added to the width: a list 150 wide with a 17-pixel bar needs 167.
    ListBox->SetSizePt(Size);
    Size.X += ListBox->Width - ListBox->Viewport->Width;
  }
  ListBox->SetSizePt(Size);
  SetSize(Size.X + 2, Size.Y + 2);
}

void TPopupMenu::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TPopupForm::HandleEvent(Sender, Tag, Data);
  // The item may be freed while it is remembered, so its disposal clears the pointer.
  if (Tag == fcDisposing && ChosenItem && Sender == ChosenItem) {
    ChosenItem = nullptr;
  } else if (Tag == fcClick && dynamic_cast<TFrameListItem*>(Sender)) {
    // Only the current choice is watched; the handler on the former one goes first.
    if (ChosenItem) ChosenItem->GetEvents()->RemoveHandler(fcDisposing, this);
    ChosenItem = dynamic_cast<TFrameListItem*>(GetMenuList()->FocusedChild);
    if (ChosenItem) ChosenItem->GetEvents()->AddHandler(fcDisposing, this);
    ClosePopup();
  }
}

void TPopupMenu::DoClose() {
  GetMenuList()->SetFocusedChild(ChosenItem);
  // Set before the base raises OnClose, so that its handler can read Cancelled and the focused
  // item.
  Cancelled = ChosenItem == nullptr;
  TPopupForm::DoClose();
}

void TPopupMenu::Dispose() { TPopupForm::Dispose(); }
