/*
 * Puts a list inside a scroll box and turns events from the list into movement of the content
 * panel or of the focus. InitListBox builds the scroll box, then the list, and subscribes to the
 * list's events, which HandleEvent passes to the sizing, wheel, paging and focus code. Scrolling
 * is held as the content's position: its Y goes negative as the view moves down, so the view's top
 * in content coordinates is minus that Y.
 */
#include "ui/controls/kvFrameListBox.h"

#include <cmath>

#include "ui/styles/kvCommFrameControls.h"
#include "ui/styles/kvFrameControlStyles.h"

namespace {

constexpr uint16_t kKeyPageUp = 33;
constexpr uint16_t kKeyPageDown = 34;

}  // namespace

Ref<TFrameListBox> TFrameListBox::Create(TDrawFrame* AFrame) {
  Ref<TFrameListBox> B = New<TFrameListBox>();
  B->InitListBox(AFrame);
  return B;
}

void TFrameListBox::InitListBox(TDrawFrame* AFrame) {
  InitScrollBox(AFrame);
  if (TControlStyles* S = GetControlStyles()) Viewport->SetColor(S->TxtFone);
  List = CreateList(CreateChildFrame());
  List->SetText(u"list");
  FillContent = false;
  List->SetColor(TFColorA{});
  static constexpr int32_t kListEvents[] = {fcChanged, fcMouse, fcShortCut, fcFocusedChildChanged};
  List->GetEvents()->AddHandlers(kListEvents, this);
}

TFrameList* TFrameListBox::CreateList(TDrawFrame* AFrame) { return TFrameList::Create(AFrame).Detach(); }

// The list's preferred width decides its height, and the content is then widened to the viewport
// if it is narrower. Content smaller than the viewport goes back to 0 on that axis, so a list that
// shrank does not stay scrolled off. The first test covers a resize that arrives before the list
// exists.
void TFrameListBox::UpdateListSize() {
  if (!List || !Content || !Viewport) return;
  const int32_t PW = List->GetWidth();
  const int32_t PH = List->GetHeightAt(PW);
  Content->SetSize(PW, PH);
  if (Content->Width < Viewport->Width) {
    Content->SetSize(Viewport->Width, PH);
    Content->SetPosition(0, Content->GetPosition().Y);
  }
  if (Content->Height <= Viewport->Height) Content->SetPosition(Content->GetPosition().X, 0);
  if (FillContent)
    List->SetSize(Content->Width, Content->Height);
  else
    List->SetSize(PW, PH);
  // 20 items in 600 pixels of content give a line step of 30; the count test keeps the division
  // off zero.
  if ((Options & lboAverageLineStep) && List->ItemCount() > 0)
    SetVertSteps(MakePoint(Content->Height / List->ItemCount(), Viewport->Height));
}

void TFrameListBox::ScrollIntoView(const TRect& R) {
  if (!Content || !Viewport) return;
  const TPoint P = Content->GetPosition();
  // The top is tested first, so an item taller than the viewport that sticks out at both ends is
  // aligned by its top. With a viewport of 100 and the content at -40, an item at 150..170 ends at
  // 130, so Y becomes -70.
  if (R.Top + P.Y < 0)
    Content->SetPosition(P.X, -R.Top);
  else if (R.Bottom + P.Y >= Viewport->Height)
    Content->SetPosition(P.X, Viewport->Height - R.Bottom);
}

void TFrameListBox::ScrollControlIntoView(TFrameControl* Control) {
  if (!Control) return;
  TRect R;
  Control->GetBounds(R);
  ScrollIntoView(R);
}

void TFrameListBox::ScrollFocusedIntoView() {
  if (List) ScrollControlIntoView(List->FocusedItem());
}

// Walks forward from the focused item while bottoms stay within Top .. Top + H and keeps the
// lowest one. Answers nil if the focused item itself lies outside that range. Coming back to the
// start ends the walk.
TFrameListItem* TFrameListBox::PageDownTarget(int32_t Top, int32_t H) {
  TFrameListItem* F = List ? List->FocusedItem() : nullptr;
  TFrameListItem* Result = nullptr;
  int32_t Best = Top;
  for (TFrameListItem* It = F; It;) {
    TRect B;
    It->GetBounds(B);
    if (B.Bottom < Top || B.Bottom > Top + H) break;
    if (B.Bottom > Best) {
      Best = B.Bottom;
      Result = It;
    }
    It = List->NextItem(It, true);
    if (It == F) break;
  }
  return Result;
}

TFrameListItem* TFrameListBox::PageUpTarget(int32_t Top, int32_t H) {
  TFrameListItem* F = List ? List->FocusedItem() : nullptr;
  TFrameListItem* Result = nullptr;
  int32_t Best = Top + H;
  for (TFrameListItem* It = F; It;) {
    TRect B;
    It->GetBounds(B);
    if (B.Top < Top || B.Top > Top + H) break;
    if (B.Top < Best) {
      Best = B.Top;
      Result = It;
    }
    It = List->PrevItem(It, true);
    if (It == F) break;
  }
  return Result;
}

void TFrameListBox::WheelScroll(TFrameMouseData* Mouse) {
  if (Content->Height <= Viewport->Height) return;
  int32_t Delta;
  if (Mouse->Wheel.Reserved) {
    TControlStyles* S = GetControlStyles();
    Delta = int32_t(std::nearbyint(double(WheelAmount(Mouse->Wheel, this)) * (S ? S->ScaleY : 1.0)));
  } else if (Options & lboWheelByLineStep) {
    Delta = WheelDeltaOf(Mouse->Wheel) * VertSteps.X;
  } else {
    Delta = WheelDeltaOf(Mouse->Wheel) * ItemHeight(List->Theme.Get(), Frame);
  }
  const TPoint P = Content->GetPosition();
  Content->SetPosition(P.X, P.Y + Delta);
}

void TFrameListBox::PageKey(TKeyboardData* Key) {
  const bool Down = Key->Key == kKeyPageDown;
  TFrameListItem* F = List->FocusedItem();
  if (!F) {
    if (TFrameListItem* First = List->NextItem(nullptr, true)) List->SetFocusedChild(First);
  } else {
    // The target search starts at the focused item and stops at once if that is out of view, so it
    // is scrolled in before Top is read.
    ScrollFocusedIntoView();
    const int32_t Top = -Content->GetPosition().Y;
    const int32_t H = Viewport->Height;
    TFrameListItem* T = Down ? PageDownTarget(Top, H) : PageUpTarget(Top, H);
    // The focus is already on the last item of this page, so the search is repeated one page
    // further on. With H = 100 and the focus at 80..100, the range becomes 80..180 and an item
    // ending at 180 can be reached.
    if (T == F) {
      TRect B;
      F->GetBounds(B);
      T = Down ? PageDownTarget(B.Top, H) : PageUpTarget(B.Bottom - H, H);
    }
    if (T) List->SetFocusedChild(T);
  }
  Key->Handled = 1;
}

void TFrameListBox::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TFrameScrollBox::HandleEvent(Sender, Tag, Data);
  if (!List || Sender != List) return;
  switch (Tag) {
    case fcChanged: UpdateListSize(); break;
    case fcMouse:
      if (auto* M = static_cast<TFrameMouseData*>(Data); M && M->Kind == 4) WheelScroll(M);
      break;
    case fcShortCut:
      if (auto* K = static_cast<TKeyboardData*>(Data);
          K && K->Kind == kkKeyDown && !(K->Shift & ssCtrl) && (K->Key == kKeyPageUp || K->Key == kKeyPageDown))
        PageKey(K);
      break;
    case fcFocusedChildChanged: ScrollFocusedIntoView(); break;
    default: break;
  }
}

void TFrameListBox::SizeChanged() {
  TFrameScrollBox::SizeChanged();
  UpdateListSize();
}

bool TFrameListBox::HitTest(int32_t X, int32_t Y) {
  return FocusOnClick && X >= 0 && X < Width && Y >= 0 && Y < Height;
}

void TFrameListBox::MouseEvent(TFrameMouseData* Mouse) {
  TFrameScrollBox::MouseEvent(Mouse);
  if (FocusOnClick && Mouse->Kind == 1 && !Mouse->Captured && List && List->ListTabStop) List->SetFocus();
}

// The list's width plus whatever the box uses around its viewport: a list of 180 in a box of 220
// with a viewport of 200 gives 200.
int32_t TFrameListBox::GetWidth() {
  return (List ? List->GetWidth() : 0) + Width - (Viewport ? Viewport->Width : 0);
}
