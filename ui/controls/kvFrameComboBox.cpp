/*
 * Attaches drop-down lists to existing controls and routes their events. TPopupHelper keeps one
 * TComboData per attached control and a single popup shared by them; its HandleEvent sends clicks,
 * keys and wheel turns to virtual methods that TComboHelper fills in. DropDown sets Current, fills
 * the popup and listens to the edit and the list; the popup's OnClose leads to ListClosed, which
 * undoes this and writes the chosen or the saved text back. Current is therefore non-null just
 * while a list is open or being opened.
 */
#include "ui/controls/kvFrameComboBox.h"

#include <algorithm>
#include <cmath>

#include "foundation/app/kxScreen.h"
#include "foundation/lists/kvStrings.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/kvImage.h"
#include "ui/forms/kvInputTypes.h"
#include "ui/styles/kvCommFrameControls.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvFrameControlStyles.h"
#include "ui/styles/kvStdFrameControls.h"

// Both are zero until InitFrameComboBox runs; IsDropKey reads them at each key event, so a new
// value takes effect at once.
uint16_t DropKey = 0;
uint8_t DropShift = 0;

namespace {

constexpr uint16_t kEscape = 27;
constexpr uint16_t kPageUp = 33, kPageDown = 34, kEnd = 35, kHome = 36, kUp = 38, kDown = 40;
// The press that closed the list must not open it again.
constexpr uint32_t kReopenDelayMs = 199;
constexpr int32_t kPageDelta = 4;
// The drop icon: a 7 × 4 triangle 8 pixels from the right edge, at scale 1.
constexpr double kIconWidth = 7, kIconHeight = 4, kIconMargin = 8;

// The styles' horizontal scale of C; 1 without styles.
double StylesScaleOf(TFrameControl* C) {
  TControlStyles* S = C ? C->GetControlStyles() : nullptr;
  return S ? S->ScaleX : 1.0;
}

// The length test comes first, so a string shorter than Prefix never matches.
bool BeginsWithFolded(const String& S, const String& Prefix) {
  const auto N = int32_t(Prefix.size());
  return int32_t(S.size()) >= N && CompareTextFolded(S, Prefix, 1, 1, N, N) == 0;
}

// The modifiers must be equal, not merely included: with Alt as DropShift, a further modifier
// makes it another key.
bool IsDropKey(const TKeyboardData* Key) {
  return Key->Kind == kkKeyDown && Key->Key == DropKey && KeyModifiersOf(Key->Shift) == DropShift;
}

void Unsubscribe(TFrameControl* C, int32_t Id, TEventHandler* H) {
  if (C && C->Events) C->Events->RemoveHandler(Id, H);
}

}  // namespace

// ---- TPopupHelper

void TPopupHelper::InitHelper(TFrameControl* AOwnerControl) {
  OwnerControl = AOwnerControl;
  Datas = New<TList>();
  PreferAbove = false;
  PreferRight = false;
}

// Handlers come off the controls while the entries that point to them still exist; only then are
// the entries freed.
void TPopupHelper::Dispose() {
  if (Datas) {
    for (int32_t i = 0; i < Datas->Count(); ++i) {
      TComboData* D = DataAt(i);
      if (D->Control && D->Control->Events) D->Control->Events->RemoveHandlerAll(this);
      if (D->Edit && D->Edit->Events) D->Edit->Events->RemoveHandlerAll(this);
    }
    Datas->FreeItems();
    Datas = nullptr;
  }
  Current = nullptr;
  if (Popup) {
    // Unhooked before the popup is released, so that its closing cannot call ListClosed on a
    // helper whose entries are already gone.
    Popup->OnClose = {};
    Popup = nullptr;  // the component, then its window
  }
  TEventHandler::Dispose();
}

void TPopupHelper::EditChanged(TComboData*) {}
void TPopupHelper::EditKey(TKeyboardData*) {}
void TPopupHelper::StepSelection(TFrameControl*, int32_t) {}
void TPopupHelper::ListClosed(TPopupForm*) {}

void TPopupHelper::ControlShortCut(TFrameControl* Control, TKeyboardData* Key) {
  if (Key->Handled || !IsDropKey(Key)) return;
  if (TComboData* D = DataOf(Control)) {
    DropDown(D);
    Key->Handled = 1;
  }
}

TComboData* TPopupHelper::Attach(TFrameControl* Control, TFrameControl* Edit, TComboGetText GetText,
                                 TComboSetText SetText, TComboDropState DropState) {
  int32_t i;
  if (!Control || FindData(Control, i)) return nullptr;
  auto* D = new TComboData();
  D->Control = Control;
  D->Edit = Edit;
  D->GetText = GetText;
  D->SetText = SetText;
  D->DropState = DropState;
  Datas->Add(D);
  // When the edit is the control itself, the list below already covers fcMouse; a second
  // subscription is avoided.
  if (Edit && Edit != Control) Edit->GetEvents()->AddHandler(fcMouse, this);
  static constexpr int32_t kControlIds[] = {fcClick, fcShortCut, fcDisposing, fcMouse};
  Control->GetEvents()->AddHandlers(kControlIds, this);
  return D;
}

// Leaves the position in Index on success and -1 on failure, also when Datas is already released.
bool TPopupHelper::FindData(TFrameControl* Control, int32_t& Index) const {
  for (Index = Datas ? Datas->Count() - 1 : -1; Index >= 0; --Index)
    if (DataAt(Index)->Control == Control) return true;
  return false;
}

TComboData* TPopupHelper::DataOf(TFrameControl* Control) const {
  int32_t i;
  return Control && FindData(Control, i) ? DataAt(i) : nullptr;
}

// Removes the entry and the subscriptions on both control and edit. Current is not touched, so a
// caller that detaches the open control must clear it first, as HandleEvent does on fcDisposing.
void TPopupHelper::Detach(TFrameControl* Control) {
  int32_t i;
  if (!FindData(Control, i)) return;
  TComboData* D = DataAt(i);
  Datas->Delete(i);
  if (Control->Events) Control->Events->RemoveHandlerAll(this);
  if (D->Edit && D->Edit->Events) D->Edit->Events->RemoveHandlerAll(this);
  Free(D);
}

TPopupMenu* TPopupHelper::GetPopup() {
  if (!Popup) {
    Popup = TPopupMenu::Create();
    Popup->OnClose = TPopupCloseEvent::Of<&TPopupHelper::ListClosed>(this);
    Popup->MaxHeight = Popup->MaxHeight / 3 * 2;
  }
  return Popup.Get();
}

// Only asks the popup to close; the state of the open list is cleaned up in ListClosed, which the
// popup calls through OnClose. Without a popup nothing happens.
void TPopupHelper::CloseList() {
  if (Popup && Popup->Services) Popup->Services->Close(1);
}

void TPopupHelper::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TEventHandler::HandleEvent(Sender, Tag, Data);
  auto* C = dynamic_cast<TFrameControl*>(Sender);
  if (!C) return;
  TComboData* Open = DataOf(Current);
  switch (Tag) {
    case fcDisposing:
      if (C == Current) {
        // Cleared before closing, so ListClosed finds no entry and does not write text into a
        // control that is being disposed. Detach then removes the handlers that DropDown left on
        // the edit.
        Current = nullptr;
        CloseList();
      }
      Detach(C);
      break;
    case fcChanged:
      if (Open && C == Open->Edit) EditChanged(Open);
      break;
    case fcMouse: {
      auto* M = static_cast<TFrameMouseData*>(Data);
      // One wheel event moves one entry however large its delta is; only the sign counts.
      if (M && M->Kind == 4 && M->Wheel.Delta != 0) StepSelection(C, M->Wheel.Delta >= 1 ? 1 : -1);
      break;
    }
    case fcClick:
      if (TComboData* D = DataOf(C)) DropDown(D);
      break;
    case fcKey:
      if (Open && C == Open->Edit && Data) EditKey(static_cast<TKeyboardData*>(Data));
      break;
    case fcShortCut:
      if (Data) ControlShortCut(C, static_cast<TKeyboardData*>(Data));
      break;
    default:
      break;
  }
}

// ---- TComboHelper

Ref<TComboHelper> TComboHelper::Create(TFrameControl* AOwnerControl) {
  Ref<TComboHelper> H = New<TComboHelper>();
  H->InitHelper(AOwnerControl);
  H->Items = New<TStringList>();
  H->Items->SetCaseInsensitive(true);
  H->SelText.clear();
  return H;
}

void TComboHelper::Dispose() {
  if (Items) {
    Items->Clear(false);
    Items = nullptr;
  }
  TPopupHelper::Dispose();
}

// Keeps the low 32 bits of the tick count; DropDown measures the time since the close from it.
void TComboHelper::Closed(bool, const String&) { LastCloseTick = uint32_t(GetTickMs()); }

void TComboHelper::GetItemText(String& S, int32_t Index) { S = Items->GetString(Index); }

String TComboHelper::ShownText(TComboData* Data) {
  String S;
  if (Data->GetText) Data->GetText(S, Data->Edit);
  return S;
}

void TComboHelper::ShowText(TComboData* Data, const String& S) {
  if (!Data->SetText) return;
  // RemoveHandler tells whether the handler was there, so listening resumes only if it was on
  // before. The guard's destructor restores it even when SetText throws. It still reads Data at
  // that point, so SetText must not detach the control.
  const bool Listening = Data->Edit && Data->Edit->Events && Data->Edit->Events->RemoveHandler(fcChanged, this);
  struct TListenAgain {
    TComboData* D;
    TEventHandler* H;
    bool On;
    ~TListenAgain() {
      if (On) D->Edit->GetEvents()->AddHandler(fcChanged, H);
    }
  } Again{Data, this, Listening};
  Data->SetText(Data->Control, Data->Edit, S, true);
}

void TComboHelper::StepSelection(TFrameControl* Control, int32_t Delta) {
  if (!Control || !Control->Active) return;
  TComboData* D = DataOf(Control);
  const int32_t Count = Items->GetCount();
  if (!D || Count == 0) return;
  // Unmatched text gives -1, so a step of 1 reaches the first item. The clamp stops at the ends:
  // with five items, index 3 and Page Down give 3 + 4 = 7, cut to 4.
  const int32_t I = std::clamp(FindPrefix(Items.Get(), ShownText(D), 0) + Delta, 0, Count - 1);
  ShowText(D, Items->GetString(I));
}

// The base goes first and takes the drop key; what is left are plain keys without modifiers. End
// and Home pass the whole count as the step: with five items, End from -1 gives 4, the last one,
// and Home from 3 gives -2, cut to 0.
void TComboHelper::ControlShortCut(TFrameControl* Control, TKeyboardData* Key) {
  TPopupHelper::ControlShortCut(Control, Key);
  if (Key->Handled || Key->Kind != kkKeyDown || KeyModifiersOf(Key->Shift) != 0 || !DataOf(Control)) return;
  const int32_t Count = Items->GetCount();
  int32_t Delta;
  switch (Key->Key) {
    case kPageUp: Delta = -kPageDelta; break;
    case kPageDown: Delta = kPageDelta; break;
    case kEnd: Delta = Count; break;
    case kHome: Delta = -Count; break;
    case kUp: Delta = -1; break;
    case kDown: Delta = 1; break;
    default: return;
  }
  // The key is consumed even if StepSelection then changes nothing, for example at the end of the
  // list.
  Key->Handled = 1;
  StepSelection(Control, Delta);
}

TPopupMenu* TComboHelper::BuildList(bool Rebuild) {
  TPopupMenu* P = GetPopup();
  if (!Rebuild) return P;
  TFrameList* L = P->GetMenuList();
  L->ClearItems();
  L->InUpdate([&] {
    // Each item adds one entry, separators included, because DropDown and ListClosed use an index
    // into Items as a position in the menu and back.
    for (int32_t i = 0; i < Items->GetCount(); ++i) {
      const String S = Items->GetString(i);
      if (S == u"-")
        P->AddMenuSeparator();
      else
        P->AddMenuItem(S);
    }
  });
  return P;
}

void TComboHelper::DropDown(TComboData* Data) {
  // Unsigned subtraction survives the wrap of the 32-bit tick: a close at 0xFFFFFFF0 and a press
  // at 0x10 give 32 ms, so the press is ignored.
  if (!Data || uint32_t(uint32_t(GetTickMs()) - LastCloseTick) <= kReopenDelayMs) return;
  if (Current) {
    CloseList();  // a second press only closes
    return;
  }
  TFrameControl* Control = Data->Control;
  Current = Control;
  TPopupMenu* P = BuildList(true);
  TFrameList* L = P->GetMenuList();
  // ListClosed takes only fcChanged off the list, so the rest of an earlier opening goes here.
  // Both handlers return after the popup is shown, which keeps the initial focus change below
  // unheard.
  L->GetEvents()->RemoveHandlerAll(this);
  P->FitToList(Control->Width);
  // Saved before anything can change it; ListClosed puts it back after a cancel.
  Data->Text = ShownText(Data);
  if (const int32_t I = FindPrefix(Items.Get(), Data->Text, 0); I >= 0) L->SetFocusedChild(L->GetItem(I));
  if (Data->Edit) {
    Data->Edit->GetEvents()->AddHandler(fcKey, this);
    Data->Edit->GetEvents()->AddHandler(fcChanged, this);
  }
  if (Data->DropState) Data->DropState(Control, true);
  // Reset at each opening, or an earlier Escape would turn the next choice into a cancel.
  P->Cancelled = false;

  // The side: the preferred one unless the list does not fit there on the
  // monitor the list would mostly cover.
  bool Above = PreferAbove, Right = PreferRight;
  TRect B;
  TFormServices::GetBoundsOf(P->Services, B);
  const int32_t W = B.Right - B.Left, H = B.Bottom - B.Top;
  const TPoint Corner = Control->LocalToScreen(0, Control->Height);
  const os::RECT R{Corner.X, Corner.Y, Corner.X + W, Corner.Y + H};
  if (TScreenMonitor* M = GetScreen()->MonitorFromRect(R)) {
    os::RECT MR;
    M->GetBoundsRect(MR);
    if (!Right && R.right > MR.right) Right = true;
    // The list moves above only if it fits there. With the monitor from 0 to 1080, a control at
    // 1000 of height 24 and a list of 300, the bottom would be 1324; 300 fits into the 1000 above,
    // so it flips. With less room above than the list needs, it stays below.
    if (!Above && R.bottom > MR.bottom) Above = H <= Control->LocalToScreen(0, 0).Y - MR.top;
  }
  if (!P->PopupAt(Control, Above, Right)) {
    // Not shown (the control is on no form): the list is closed again.
    Current = nullptr;
    if (Data->DropState) Data->DropState(Control, false);
    Unsubscribe(Data->Edit, fcKey, this);
    Unsubscribe(Data->Edit, fcChanged, this);
    return;
  }
  L->GetEvents()->AddHandler(fcChanged, this);
  L->GetEvents()->AddHandler(fcFocusedChildChanged, this);
  L->SetFocus();
  if (L->ItemCount() > 0) {
    const int32_t Line = L->GetItem(0)->Height;
    // A page is the visible height less one line, but at least two lines: with lines of 20, a
    // height of 200 gives 180 and a height of 50 gives 40.
    const int32_t Page = std::max(P->ListBox->Height - Line, 2 * Line);
    P->ListBox->SetVertSteps(TPoint{Line, Page});
  }
}

void TComboHelper::ListClosed(TPopupForm*) {
  TPopupMenu* P = Popup.Get();
  if (!P) return;
  Unsubscribe(P->GetMenuList(), fcChanged, this);
  TComboData* D = DataOf(Current);
  // Cleared before the callbacks run, so code they trigger sees the list as closed. The edit's
  // handlers go before SetText too, so the new text is not taken for typing.
  Current = nullptr;
  if (!D) return;
  if (D->DropState) D->DropState(D->Control, false);
  Unsubscribe(D->Edit, fcKey, this);
  Unsubscribe(D->Edit, fcChanged, this);
  if (P->Cancelled) {
    SelText = D->Text;
    if (D->SetText) D->SetText(D->Control, D->Edit, D->Text, true);
    Closed(true, SelText);
    return;
  }
  // Any close without Cancelled applies the focused item; with no item focused the text stays as
  // it is.
  const int32_t I = P->FocusedMenuIndex();
  if (I < 0 || I >= Items->GetCount()) return;
  SelText = Items->GetString(I);
  if (D->SetText) D->SetText(D->Control, D->Edit, SelText, true);
  Closed(false, SelText);
}

void TComboHelper::EditChanged(TComboData* Data) {
  if (!Data->GetText || !Popup) return;
  const String S = ShownText(Data);
  const int32_t Focused = Popup->FocusedMenuIndex();
  // A focused item that still fits the typed text keeps the focus: with Blue before Black and
  // Black focused, typing "Bl" does not jump back to Blue. Text that matches no item leaves the
  // focus alone too.
  if (Focused >= 0 && Focused < Items->GetCount() && BeginsWithFolded(Items->GetString(Focused), S)) return;
  if (const int32_t I = FindPrefix(Items.Get(), S, 0); I >= 0) {
    TFrameList* L = Popup->GetMenuList();
    L->SetFocusedChild(L->GetItem(I));
  }
}

// Cancelled must be set before CloseList, since ListClosed reads it. Other Escape events are
// consumed without closing again. The drop key closes without cancelling, so the focused item is
// applied.
void TComboHelper::EditKey(TKeyboardData* Key) {
  if (Key->Key == kEscape) {
    if (Key->Kind == kkKeyDown) {
      if (Popup) Popup->Cancelled = true;
      CloseList();
    }
    Key->Handled = 1;
  } else if (IsDropKey(Key)) {
    CloseList();
    Key->Handled = 1;
  }
}

void TComboHelper::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TPopupHelper::HandleEvent(Sender, Tag, Data);
  if ((Tag != fcChanged && Tag != fcFocusedChildChanged) || !Current || !Popup || Sender != Popup->GetMenuList())
    return;
  // The focused item's text is applied only when the list closes.
  if (TComboData* D = DataOf(Current); D && D->Edit && D->Edit->Events &&
                                       D->Edit->Events->RemoveHandler(fcChanged, this))
    D->Edit->Events->AddHandler(fcChanged, this);
}

// ---- TIconAnchorHelper

Ref<TIconAnchorHelper> TIconAnchorHelper::Create(TFrameControl* AControl, TFrameControl* AIcon) {
  Ref<TIconAnchorHelper> H = New<TIconAnchorHelper>();
  H->Control = AControl;
  H->Icon = AIcon;
  AControl->GetEvents()->AddHandler(fcSizeChanged, H.Get());
  // Sent at once so that HandleEvent places the icon without waiting for a first resize; the
  // handler must already be added.
  AControl->Notify(fcSizeChanged, nullptr);
  return H;
}

void TIconAnchorHelper::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TEventHandler::HandleEvent(Sender, Tag, Data);
  if (Tag != fcSizeChanged || Sender != Control || !Icon) return;
  const auto Margin = int32_t(std::trunc(kIconMargin * StylesScaleOf(Control)));
  // At scale 1.5 the margin is 12; a control 100 wide and 24 high puts a 10 × 6 icon at 78, 9.
  Icon->SetPosition(Control->Width - Icon->Width - Margin, (Control->Height - Icon->Height) / 2);
}

// ---- free functions

TComboHelper* GetComboHelper(TFrameControl* Owner, TFrameControl* Control, bool AddIcon) {
  if (!Control) return nullptr;
  // An existing helper is returned unchanged; Owner and AddIcon then have no effect.
  if (TComboHelper* H = Control->FindTag<TComboHelper>()) return H;
  if (AddIcon) AddDropIcon(Control);
  Ref<TComboHelper> H = TComboHelper::Create(Owner ? Owner : Control->GetRoot());
  auto* Button = dynamic_cast<TFrameButton*>(Control);
  // For a control that is not a TFrameButton the edit is null: CaptionGetText then yields an empty
  // string and CaptionSetText does nothing.
  H->Attach(Control, Button ? Button->GetCaption() : nullptr, &CaptionGetText, &CaptionSetText, &ButtonDropState);
  TComboHelper* Kept = H.Get();
  Control->GetTags()->Add(H.Detach());  // freed with the control
  return Kept;
}

void CaptionGetText(String& S, TFrameControl* Edit) {
  auto* C = dynamic_cast<TFrameCaption*>(Edit);
  S = C ? C->Text : String();
}

void CaptionSetText(TFrameControl*, TFrameControl* Edit, const String& S, bool) {
  if (auto* C = dynamic_cast<TFrameCaption*>(Edit)) C->SetText(S);
}

void ButtonDropState(TFrameControl* Control, bool Dropped) {
  if (auto* B = dynamic_cast<TFrameButton*>(Control))
    B->SetForcedDown(Dropped);
  else if (auto* S = dynamic_cast<TFrameSpeedButton*>(Control))
    S->SetDown(Dropped);
}

TFrameImage* AddDropIcon(TFrameControl* Control) {
  const double Scale = StylesScaleOf(Control);
  // At least one pixel each way, so a very small scale still gives a bitmap that is not empty.
  const int32_t W = std::max(1, int32_t(std::trunc(kIconWidth * Scale)));
  const int32_t H = std::max(1, int32_t(std::trunc(kIconHeight * Scale)));
  TControlStyles* Styles = Control->GetControlStyles();
  const TFColorA Color = Styles ? Styles->TxtFrame : TFColorA{0, 0, 0, 255};
  Ref<TDirectBitmap> B = TDirectBitmap::Create(W, H, pfA8R8G8B8, true);
  for (int32_t y = 0; y < H; ++y) {
    auto& Row = B->Pixels32[size_t(y)];
    // Each row loses one pixel at both ends: at 7 × 4, row 0 fills columns 0 to 6 and row 3 only
    // column 3.
    for (int32_t x = y; x <= W - 1 - y; ++x) Row[size_t(x)] = Color;
  }
  TFrameImage* Icon = TFrameImage::Create(Control->CreateChildFrame()).Detach();  // the tree keeps it
  Icon->SetImage(ImageFromBitmapHook(B.Detach(), true, String()).Detach(), true, 0);
  // Comes after SetImage because Create positions the icon immediately from its current width and
  // height.
  Icon->GetTags()->Add(TIconAnchorHelper::Create(Control, Icon).Detach());
  return Icon;
}

// A plain forward search in which the first match wins; a negative Start counts as 0, and a null
// list or a Start past the end gives -1.
int32_t FindPrefix(TStringList* List, const String& Prefix, int32_t Start) {
  if (!List) return -1;
  for (int32_t i = std::max(Start, 0); i < List->GetCount(); ++i)
    if (BeginsWithFolded(List->GetString(i), Prefix)) return i;
  return -1;
}

void InitFrameComboBox() {
  DropKey = kDown;
  DropShift = ssAlt;
}
