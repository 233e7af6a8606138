/*
 * Stacks item controls under one another and keeps focus, selection and tab stops in step. A
 * change in an item goes up through its Changed to the list's, which arranges the items and raises
 * one event, or only sets a flag while UpdateCount is above 0 and leaves the work to EndUpdate.
 * Keys reach the list through the items, and the mouse moves the focus through FocusItemAtMouse;
 * both end in SetFocusedChild, whose callbacks set the selection. Each item's Owner and ItemIndex
 * must match its place in Items, which InsertItem and RemoveItem see to.
 */
#include "ui/controls/kvFrameList.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvFrameControlStyles.h"

namespace {

// Right and bottom edges are outside, so a point on the border of two stacked items belongs to the
// lower one only.
bool InRect(const TRect& R, TPoint P) { return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom; }

// Key codes.
constexpr uint16_t kKeySpace = 32;
constexpr uint16_t kKeyEnd = 35;
constexpr uint16_t kKeyHome = 36;
constexpr uint16_t kKeyLeft = 37;
constexpr uint16_t kKeyUp = 38;
constexpr uint16_t kKeyRight = 39;
constexpr uint16_t kKeyDown = 40;
// Compared with character events, while the codes above are compared with key-down events.
constexpr uint16_t kCharEnter = 13;

}  // namespace

// ---- TFrameList

Ref<TFrameList> TFrameList::Create(TDrawFrame* AFrame) {
  Ref<TFrameList> L = New<TFrameList>();
  L->InitList(AFrame);
  return L;
}

void TFrameList::InitList(TDrawFrame* AFrame) {
  Init(AFrame);
  TControlStyles* S = GetControlStyles();
  Theme = Ref<TListTheme>(GetListTheme(S));
  Items = New<TList>();
  if (S) Color = S->TxtFone;
  SetTabStop(true);
  // When ListTabStop is already true, as it is by default, SetTabStop(true) returns early, and
  // this call is what passes the value to the base control.
  UpdateListTabStop();
}

void TFrameList::Dispose() {
  // A list on its way out reports no more changes.
  ++UpdateCount;
  // The callbacks of this call still find the items. Their batch ends at a count of 1, so no event
  // is raised.
  SetFocusedChild(nullptr);
  if (Items) {
    // The items outlive the array while the children are freed.
    for (int32_t i = 0; i < Items->Count(); ++i) {
      auto* It = static_cast<TFrameListItem*>(Items->Get(i));
      // With Owner cleared, an item freed later does not call RemoveItem on this list, whose array
      // is gone by then.
      It->Owner = nullptr;
      It->ItemIndex = -1;
    }
    Items = nullptr;
  }
  AnchorItem = nullptr;
  Theme = nullptr;
  TFrameControl::Dispose();
}

void TFrameList::EndUpdate() {
  KvAssert(UpdateCount > 0);
  if (--UpdateCount > 0) return;
  if (ChangePending) {
    // Both flags are cleared first, because Changed arranges the items anyway and its event may
    // lead to a new batch.
    ChangePending = false;
    RelayoutPending = false;
    Changed(nullptr);
  } else if (RelayoutPending) {
    RelayoutPending = false;
    const int32_t Before = TotalHeight;
    ArrangeItems();
    // A resize is reported only if it changed the stack's height: 60 before and 60 after raises no
    // event.
    if (TotalHeight != Before) Changed(nullptr);
  }
}

void TFrameList::Changed(void* Data) {
  (void)Data;
  if (UpdateCount > 0) {
    ChangePending = true;
    return;
  }
  ArrangeItems();
  TFrameControl::Changed(nullptr);
}

TFrameListItem* TFrameList::GetItem(int32_t AIndex) const {
  // Neighbour lookups rely on the null for an index outside the array, such as -1 above the first
  // item.
  if (!Items || AIndex < 0 || AIndex >= Items->Count()) return nullptr;
  return static_cast<TFrameListItem*>(Items->Get(AIndex));
}

// Null also when the focused child is not a list item.
TFrameListItem* TFrameList::FocusedItem() const { return dynamic_cast<TFrameListItem*>(FocusedChild); }

TFrameListItem* TFrameList::InsertTextItem(int32_t AIndex, const String& Text) {
  // An index equal to the count appends; beyond that nothing is created.
  if (AIndex < 0 || AIndex > ItemCount()) return nullptr;
  TFrameListItem* It = nullptr;
  // Inserting the item and setting its caption are reported as one change.
  InUpdate([&] {
    It = TFrameListItem::Create(this, AIndex).Detach();
    if (TFrameCaption* C = It->GetCaption(true)) C->SetText(Text);
  });
  return It;
}

TFrameListItem* TFrameList::InsertDivider(int32_t AIndex, int32_t AHeight) {
  if (AIndex < 0 || AIndex > ItemCount()) return nullptr;
  TFrameListItem* It = nullptr;
  InUpdate([&] { It = TDivItem::Create(this, AIndex, AHeight).Detach(); });
  return It;
}

void TFrameList::ClearItems() {
  // Items that leave through RemoveItem each call Changed, so the batch keeps this to one layout
  // and one event.
  InUpdate([&] { FreeChildren(); });
}

TDrawFrame* TFrameList::NewItemFrame(int32_t AIndex) {
  if (!Frame) return nullptr;
  // Called before the new item enters Items, so the item found at AIndex is the one about to be
  // pushed down. Frame order thus follows display order.
  if (TFrameListItem* At = GetItem(AIndex); At && At->Frame) return Frame->InsertBefore(At->Frame);
  return Frame->InsertAfter(nullptr);
}

bool TFrameList::InsertItem(TFrameListItem* Item, int32_t AIndex) {
  KvAssert(Item && Item->Parent == this);
  if (Item->Owner == this) {
    const int32_t Old = Item->ItemIndex;
    KvAssert(Old >= 0 && Old < Items->Count() && Items->Get(Old) == Item);
    // An item already in this list is moved, and AIndex is its place after the move. Its present
    // place needs no work and raises no event.
    if (AIndex == Old) return true;
    if (AIndex < 0 || AIndex >= Items->Count()) return false;
    if (AIndex > Old) {
      // In A B C D, moving A to 2 inserts it at 3 (A B C A D) and then deletes place 0, giving B C
      // A D. Inserting first means that a failed insert leaves the array as it was.
      if (!Items->Insert(AIndex + 1, Item)) return false;
      Items->Delete(Old);
    } else {
      if (!Items->Insert(AIndex, Item)) return false;
      // The insert pushed the old entry down by one. Moving D from 3 to 1 gives A D B C D, and
      // place 4 is deleted.
      Items->Delete(Old + 1);
    }
    // Items outside the two places keep their index.
    for (int32_t i = std::min(Old, AIndex); i <= std::max(Old, AIndex); ++i)
      static_cast<TFrameListItem*>(Items->Get(i))->ItemIndex = i;
  } else {
    KvAssert(!Item->Owner);
    if (!Items->Insert(AIndex, Item)) return false;
    // Set only after the insert succeeded, so a refused item stays without an owner.
    Item->Owner = this;
    for (int32_t i = AIndex; i < Items->Count(); ++i) static_cast<TFrameListItem*>(Items->Get(i))->ItemIndex = i;
  }
  Changed(nullptr);
  return true;
}

void TFrameList::RemoveItem(TFrameListItem* Item) {
  KvAssert(Item && Item->Owner == this && Items && Items->Get(Item->ItemIndex) == Item);
  if (Item == AnchorItem) AnchorItem = nullptr;
  if (Item == FocusedChild) {
    // The focus moves on while Item is still in the array, since the search starts from its index.
    // The item below is preferred, then the one above; with neither, the focus is not moved here.
    TFrameListItem* Next = NextItem(Item, true);
    if (!Next) Next = PrevItem(Item, true);
    if (Next) SetFocusedChild(Next);
  }
  // From here on a change in the item no longer reaches the list.
  Item->Owner = nullptr;
  const int32_t At = Item->ItemIndex;
  Items->Delete(At);
  // The items below move up: after removing 2 of 0..4, the old 3 and 4 become 2 and 3.
  for (int32_t i = At; i < Items->Count(); ++i) static_cast<TFrameListItem*>(Items->Get(i))->ItemIndex = i;
  Item->ItemIndex = -1;
  Changed(nullptr);
}

TFrameListItem* TFrameList::NextItem(TFrameListItem* After, bool RequireSelectable) const {
  // An item that is not in this list counts as null and starts the search at the top. The search
  // does not wrap, so the last item has no next one.
  const int32_t From = After && After->Owner == this ? After->ItemIndex + 1 : 0;
  for (int32_t i = From; i < ItemCount(); ++i) {
    TFrameListItem* It = GetItem(i);
    if (It->IsEnabled() && (!RequireSelectable || It->GetSelectable())) return It;
  }
  return nullptr;
}

TFrameListItem* TFrameList::PrevItem(TFrameListItem* Before, bool RequireSelectable) const {
  const int32_t From = Before && Before->Owner == this ? Before->ItemIndex - 1 : ItemCount() - 1;
  for (int32_t i = From; i >= 0; --i) {
    TFrameListItem* It = GetItem(i);
    if (It->IsEnabled() && (!RequireSelectable || It->GetSelectable())) return It;
  }
  return nullptr;
}

void TFrameList::GetItemMargins(TRect& R) {
  const TRect M = Theme ? Theme->Margins : TRect{};
  TControlStyles* S = GetControlStyles();
  const double K = S ? S->ScaleX : 1.0;
  // In the default rounding mode halves go to the even number: at scale 1.5 a margin of 3 (4.5)
  // becomes 4 and one of 5 (7.5) becomes 8.
  auto Scaled = [K](int32_t V) { return int32_t(std::nearbyint(V * K)); };
  R = TRect{Scaled(M.Left), Scaled(M.Top), Scaled(M.Right), Scaled(M.Bottom)};
}

void TFrameList::SetColor(TFColorA Value) {
  if (SameFColorA(Value, Color, true)) return;
  Color = Value;
  Invalidate();
}

void TFrameList::SelectAll() {
  // This can leave several items selected with the focus unmoved. The next change of focus reduces
  // the selection to the focused item.
  InUpdate([&] {
    for (int32_t i = 0; i < ItemCount(); ++i)
      if (GetItem(i)->GetSelectable()) GetItem(i)->SetSelected(true);
  });
}

void TFrameList::DeselectAll() {
  InUpdate([&] {
    for (int32_t i = 0; i < ItemCount(); ++i)
      if (GetItem(i)->GetSelectable()) GetItem(i)->SetSelected(false);
  });
}

void TFrameList::SetTabStop(bool Value) {
  if (Value == ListTabStop) return;
  ListTabStop = Value;
  // The focused item carries the tab stop for the list, so a new value has to reach it too.
  if (TFrameListItem* F = FocusedItem()) F->TFrameControl::SetTabStop(Value);
  UpdateListTabStop();
}

void TFrameList::UpdateListTabStop() { TFrameControl::SetTabStop(ListTabStop && !FocusedItem()); }

void TFrameList::ArrangeItems() {
  int32_t Y = 0;
  for (int32_t i = 0; i < ItemCount(); ++i) {
    TFrameListItem* It = GetItem(i);
    if (!It->GetFrameVisible()) continue;
    It->SetPosition(0, Y);
    It->SetSize(Width, It->GetHeightAt(Width));
    // Adds the height the item really took, which leaves no gap or overlap if its size was
    // constrained. Visible items of 20 and 24 with a hidden one between them lie at 0 and 20,
    // total 44.
    Y += It->Height;
  }
  TotalHeight = Y;
}

int32_t TFrameList::GetHeightAt(int32_t W) {
  int32_t H = 0;
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (GetItem(i)->GetFrameVisible()) H += GetItem(i)->GetHeightAt(W);
  return H;
}

int32_t TFrameList::GetWidth() {
  int32_t W = 0;
  for (int32_t i = 0; i < ItemCount(); ++i) W = std::max(W, GetItem(i)->GetWidth());
  return W;
}

void TFrameList::SizeChanged() {
  if (UpdateCount > 0)
    RelayoutPending = true;
  else
    ArrangeItems();
  TFrameControl::SizeChanged();
}

void TFrameList::FocusedChildChanging() {
  InUpdate([&] {
    TFrameControl::FocusedChildChanging();
    // Runs while FocusedChild is still the old one, the last chance to take the tab stop from it.
    if (TFrameListItem* Old = FocusedItem()) Old->TFrameControl::SetTabStop(false);
  });
}

void TFrameList::FocusedChildChanged() {
  InUpdate([&] {
    UpdateListTabStop();
    TFrameListItem* F = FocusedItem();
    if (F) F->TFrameControl::SetTabStop(ListTabStop);
    // Selects the focused item and deselects the rest. Without a focused item all are deselected.
    for (int32_t i = 0; i < ItemCount(); ++i) GetItem(i)->SetSelected(GetItem(i) == F);
    AnchorItem = F;
    TFrameControl::FocusedChildChanged();
  });
}

void TFrameList::FocusItem(TFrameListItem* Item) {
  // A search that found nothing gives null, and the focus then stays where it is.
  if (Item) SetFocusedChild(Item);
}

void TFrameList::DoKeyEvent(TKeyboardData* Key) {
  // Focus, selection and click effects of one key come out as a single change.
  InUpdate([&] {
    TFrameControl::DoKeyEvent(Key);
    if (Key->Kind == kkKeyDown) {
      TFrameListItem* F = FocusedItem();
      switch (Key->Key) {
        case kKeySpace:
          // Ctrl+Space toggles the focused item without moving the focus, so it can add to or
          // empty the selection.
          if (Key->Shift == ssCtrl && F && F->GetSelectable()) {
            F->SetSelected(!F->Selected);
            AnchorItem = F;
          }
          break;
        case kKeyHome:
          if (ItemCount() > 0) FocusItem(NextItem(nullptr, true));
          Key->Handled = 1;
          break;
        case kKeyEnd:
          if (ItemCount() > 0) FocusItem(PrevItem(nullptr, true));
          Key->Handled = 1;
          break;
        case kKeyUp:
          // With no focused item, Up starts from the last item and Down from the first.
          FocusItem(PrevItem(F, true));
          Key->Handled = 1;
          break;
        case kKeyDown:
          FocusItem(NextItem(F, true));
          Key->Handled = 1;
          break;
        case kKeyLeft:
        case kKeyRight: Key->Handled = 1; break;
        default: break;
      }
    } else if (Key->Kind == kkChar && Key->Key == kCharEnter) {
      if (TFrameListItem* F = FocusedItem()) F->Click();
      Key->Handled = 1;
    }
  });
}

void TFrameList::ActiveChanged() {
  // The items take their look from the list's Active, so they need drawing again.
  Invalidate();
  TFrameControl::ActiveChanged();
}

void TFrameList::Paint(TDrawSurface* Surface) {
  if (Color.A > 0) Surface->FillRect(TRect{0, 0, Width, Height}, Color);
}

// ---- TFrameListItem

Ref<TFrameListItem> TFrameListItem::Create(TFrameList* List, int32_t AIndex) {
  Ref<TFrameListItem> It = New<TFrameListItem>();
  It->InitItem(List, AIndex);
  return It;
}

void TFrameListItem::InitItem(TFrameList* List, int32_t AIndex) {
  KvAssert(List != nullptr);
  // Init comes first, because InsertItem requires the list to be the item's parent already.
  Init(List->NewItemFrame(AIndex));
  if (AIndex < 0)
    ItemIndex = -1;
  else
    List->InsertItem(this, AIndex);
  // Virtual: a divider's version is empty, so its Selectable keeps the default false.
  SetSelectable(true);
}

void TFrameListItem::Dispose() {
  // Still a full item at this point, which RemoveItem needs to pass on the focus. Owner is null
  // when the list itself is being disposed of.
  if (Owner) Owner->RemoveItem(this);
  TFrameControl::Dispose();
}

TFrameCaption* TFrameListItem::GetCaption(bool Make) {
  for (int32_t i = 0; i < ChildCount; ++i)
    if (auto* C = dynamic_cast<TFrameCaption*>(Children[size_t(i)])) return C;
  if (!Make || !Parent) return nullptr;
  TFrameCaption* C = TFrameCaption::Create(CreateChildFrame(), u"").Detach();
  WidthValid = false;
  Invalidate();
  LayoutCaption();
  return C;
}

void TFrameListItem::SetSelectable(bool Value) { Selectable = Value; }
bool TFrameListItem::GetSelectable() { return Selectable; }

void TFrameListItem::SetSelected(bool Value) {
  if (Value == Selected) return;
  Selected = Value;
  // The theme picks the font by the state bits, and Selected is one of them.
  NotifyFontChanged();
  Invalidate();
  Changed(nullptr);
}

void TFrameListItem::Changed(void* Data) {
  // The item's own listeners hear of the change before the list arranges.
  TFrameControl::Changed(Data);
  if (Owner) Owner->Changed(nullptr);
}

void TFrameListItem::GetMargins(TRect& R) {
  if (Owner)
    Owner->GetItemMargins(R);
  else
    R = TRect{};
}

void TFrameListItem::GetContentBounds(TRect& R) {
  R = TRect{};
  TFrameCaption* C = GetCaption(false);
  for (int32_t i = 0; i < ChildCount; ++i) {
    TFrameControl* Ch = Children[size_t(i)];
    // The caption is left out; only the other children widen the bounds.
    if (Ch == C) continue;
    TRect B;
    Ch->GetBounds(B);
    UnionRectVar(R, B);
  }
}

int32_t TFrameListItem::GetWidth() {
  if (!Owner) return Width;
  // Valid until a child is added, removed or changed. Margins of 4 and 4 around a caption 60 wide
  // give 68; a hidden or missing caption leaves 8.
  if (WidthValid) return CachedWidth;
  TRect M;
  GetMargins(M);
  int32_t W = M.Left + M.Right;
  if (TFrameCaption* C = GetCaption(false); C && C->GetFrameVisible()) W += C->GetWidth();
  CachedWidth = W;
  WidthValid = true;
  return W;
}

int32_t TFrameListItem::GetHeightAt(int32_t W) {
  if (!Owner) return Height;
  // WidthValid guards both caches: while it is false the stored heights are dropped, and only
  // GetWidth sets it again.
  if (!WidthValid) HeightCount = 0;
  for (int32_t i = 0; i < HeightCount; ++i)
    if (Heights[i].W == W) return Heights[i].H;
  // Without a visible caption the item keeps its present height.
  int32_t H = Height;
  if (TFrameCaption* C = GetCaption(false); C && C->GetFrameVisible()) {
    TRect M;
    GetMargins(M);
    H = C->GetHeight() + M.Top + M.Bottom;
  }
  // The new pair replaces the older one.
  if (HeightCount == 2) Heights[0] = Heights[1];
  // The two latest widths are kept: after 100, 200 and 300 the pairs for 200 and 300 remain.
  Heights[HeightCount == 2 ? 1 : HeightCount] = THeightPair{W, H};
  if (HeightCount < 2) ++HeightCount;
  return H;
}

void TFrameListItem::LayoutCaption() {
  TFrameCaption* C = GetCaption(false);
  if (!C || !Owner) return;
  TRect M;
  GetMargins(M);
  C->SetPosition(M.Left, M.Top);
  // An item smaller than its margins gives the caption size 0, not a negative one.
  C->SetSize(std::max(Width - M.Left - M.Right, 0), std::max(Height - M.Top - M.Bottom, 0));
}

int32_t TFrameListItem::StateBits() const {
  int32_t S = 0;
  if (Owner && Owner->FocusedChild == this) S |= isFocused;
  if (Selected) S |= isSelected;
  return S;
}

void TFrameListItem::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TFrameControl::HandleEvent(Sender, Tag, Data);
  auto* C = dynamic_cast<TFrameControl*>(Sender);
  // Reacts to direct children only, which ChildAdded subscribed to. The cached sizes must be
  // dropped before Changed, as the list asks for the height during its layout.
  if (Tag == fcChanged && C && C->Parent == this) {
    WidthValid = false;
    Changed(nullptr);
  }
}

void TFrameListItem::ChildAdded(TFrameControl* Child) {
  Child->GetEvents()->AddHandler(fcChanged, this);
  WidthValid = false;
  TFrameControl::ChildAdded(Child);
}

void TFrameListItem::ChildRemoved(TFrameControl* Child) {
  WidthValid = false;
  TFrameControl::ChildRemoved(Child);
}

void TFrameListItem::SizeChanged() {
  LayoutCaption();
  TFrameControl::SizeChanged();
}

void TFrameListItem::FrameFlagChanged() {
  // Hidden items take no room in the stack, so a changed frame flag may move the items below.
  if (Owner) Owner->Changed(nullptr);
  TFrameControl::FrameFlagChanged();
}

void TFrameListItem::EnabledChanged() {
  TFrameControl::EnabledChanged();
  NotifyFontChanged();
  Invalidate();
}

void TFrameListItem::ActiveChanged() {
  TFrameControl::ActiveChanged();
  NotifyFontChanged();
  Invalidate();
}

void TFrameListItem::GetFont(TFontParams& Font) {
  if (!Owner) {
    TFrameControl::GetFont(Font);
    return;
  }
  // The default font is the base that the theme then adjusts for the list's activity and the
  // item's state.
  if (TControlStyles* S = GetControlStyles()) Font = S->DefFont;
  if (Owner->Theme) Owner->Theme->GetItemFont(Owner->Active != 0, IsEnabled(), StateBits(), Font);
}

void TFrameListItem::DoKeyEvent(TKeyboardData* Key) {
  TFrameControl::DoKeyEvent(Key);
  // The list does the navigation, whichever item received the key.
  if (Owner) Owner->DoKeyEvent(Key);
}

void TFrameListItem::FocusItemAtMouse(TFrameMouseData* Mouse) {
  if (!Owner) return;
  TFrameListItem* Target = nullptr;
  if (InRect(TRect{0, 0, Width, Height}, Mouse->Pos)) {
    Target = this;
  } else {
    // The pointer can be outside this item, so the others are tried in screen coordinates. If none
    // is hit, Target stays null and the focus is cleared.
    for (int32_t i = 0; i < Owner->ItemCount() && !Target; ++i) {
      TFrameListItem* It = Owner->GetItem(i);
      const TPoint O = It->LocalToScreen(0, 0);
      if (InRect(TRect{O.X, O.Y, O.X + It->Width, O.Y + It->Height}, Mouse->ScreenPos)) Target = It;
    }
  }
  TFrameList* L = Owner;
  int32_t SelectedCount = 0;
  for (int32_t i = 0; i < L->ItemCount(); ++i) SelectedCount += L->GetItem(i)->Selected ? 1 : 0;
  if (Target && Target == L->FocusedChild && SelectedCount > 1) {
    // Target has the focus already; going through null makes it a real change, so the callbacks
    // run and leave Target alone selected.
    L->SetFocusedChild(nullptr);
    L->SetFocusedChild(Target);
  } else {
    L->SetFocusedChild(Target);
  }
}

void TFrameListItem::MouseEvent(TFrameMouseData* Mouse) {
  if (Mouse->Kind == 4) {
    // Kind 4 is the list's business, even over a divider or a disabled item.
    if (Owner) Owner->MouseEvent(Mouse);
    return;
  }
  if (!Owner || !GetSelectable() || !IsEnabled()) return;
  const bool Press = Mouse->Kind == 1 && Mouse->Button == 1 && !Mouse->Captured;
  if (Press) {
    Owner->SetFocus();
    // A press on a selected item that is not active, judged after the list took the focus, keeps
    // the selection for now. The event of kind 2 then moves the focus. A press on an unselected
    // item moves it at once.
    PendingFocus = Selected && !Active;
  }
  if ((Press && !PendingFocus) || (Mouse->Kind == 0 && Owner->HotTrack)) {
    FocusItemAtMouse(Mouse);
  } else if (Mouse->Kind == 2 && Mouse->Button == 1 && PendingFocus) {
    FocusItemAtMouse(Mouse);
    PendingFocus = false;
  }
  TFrameControl::MouseEvent(Mouse);
  if (Mouse->Kind == 2 && Mouse->Button == 1 && Mouse->Captured && Mouse->CaptureButton == 1) Click();
  // Owner is tested again, since the calls above may have taken the item out of its list.
  if (Mouse->Kind == 3 && Mouse->Button == 1 && !(Mouse->Captured && Mouse->CaptureButton != 1) && Owner)
    Owner->Click();
}

void TFrameListItem::MouseLeave() {
  // If the focus has already gone to another item, it is left there.
  if (Owner && Owner->HotTrack && Owner->FocusedChild == this) Owner->SetFocusedChild(nullptr);
  TFrameControl::MouseLeave();
}

void TFrameListItem::Paint(TDrawSurface* Surface) {
  if (!Owner || !Owner->Theme) return;
  // The theme also gets the state of the item above; the first item has none and passes 0.
  TFrameListItem* Prev = Owner->GetItem(ItemIndex - 1);
  Owner->Theme->DrawItem(Owner->Active != 0, IsEnabled(), StateBits(), Prev ? Prev->StateBits() : 0, Surface,
                         TRect{0, 0, Width, Height});
}

// ---- TDivItem

Ref<TDivItem> TDivItem::Create(TFrameList* List, int32_t AIndex, int32_t AHeight) {
  Ref<TDivItem> D = New<TDivItem>();
  // Set before InitItem, because inserting into a list outside a batch lays it out at once and
  // asks for this height.
  D->DivHeight = AHeight;
  D->InitItem(List, AIndex);
  D->SetSelectable(false);
  return D;
}

int32_t TDivItem::GetHeightAt(int32_t W) {
  (void)W;
  // A height of 0 is valid and takes no room. A negative one asks for the line: margins of 2 and 2
  // give 6.
  if (DivHeight >= 0) return DivHeight;
  if (!Owner) return 2;
  TRect M;
  GetMargins(M);
  return M.Top + 2 + M.Bottom;
}

void TDivItem::Paint(TDrawSurface* Surface) {
  // A divider with a fixed height is an empty gap.
  if (DivHeight >= 0 || !Owner) return;
  TControlStyles* S = GetControlStyles();
  if (!S || !S->Store) return;
  TRect M;
  GetMargins(M);
  const bool Dark = S->Store->IsDark;
  const TFColorA C1 = S->Store->ColorByFactor(Dark ? -0.2f : 0.4f);
  const TFColorA C2 = S->Store->ColorByFactor(Dark ? 0.5f : -0.1f);
  // The two rows touch: with a top margin of 3 they fill rows 3 and 4.
  Surface->FillRect(TRect{M.Left, M.Top, Width - M.Right, M.Top + 1}, C1);
  Surface->FillRect(TRect{M.Left, M.Top + 1, Width - M.Right, M.Top + 2}, C2);
}
