/*
 * Creates form services, ties them to a root control, and places, centres and runs forms on top of
 * the bounds and modal calls of the concrete form. The link from control to form is a TRootTag in
 * the root control's tag list: SetRootControl attaches it, ServicesOf looks it up, and whichever
 * side goes first clears the other's pointer. The placement methods all end in SetBounds, most of
 * them after reading GetBounds. TFormComponent uses the same link to find its services and can
 * follow its parent's size through events.
 */
#include "ui/frames/kvFormServices.h"

#include <cmath>

#include "foundation/app/kxScreen.h"
#include "foundation/runtime/kxExceptions.h"
#include "ui/platform/kvMenuServices.h"
#include "ui/styles/kvControlStyles.h"

TAllocFormFunc AllocFormFunc = nullptr;
uint8_t DefaultPaletteId = 1;

namespace {

int32_t gLiveServices = 0;

TRect RectOfOs(const os::RECT& R) { return TRect{R.left, R.top, R.right, R.bottom}; }

// In 64 bits: the area of a large form does not fit 32.
int64_t AreaOf(const TRect& R) {
  // Widening before the subtraction and product matters: 50000 by 50000 is 2,500,000,000, past the
  // int32 limit of 2,147,483,647. Empty or inverted rectangles give 0, which FitToMonitors reads
  // as no overlap.
  const int64_t W = int64_t(R.Right) - R.Left;
  const int64_t H = int64_t(R.Bottom) - R.Top;
  return W > 0 && H > 0 ? W * H : 0;
}

// The start of a span of Size within [Lo, Hi): kept when it fits, pushed
// back inside otherwise; centred when it is at least as long.
int32_t FitSpan(int32_t Start, int32_t Size, int32_t Lo, int32_t Hi) {
  // Within 0 to 1920, a size of 2000 starts at -40 and overhangs both ends equally; a size of 400
  // starting at 1700 is pushed back to 1520.
  if (Size >= Hi - Lo) return int32_t((int64_t(Lo) + Hi - Size) / 2);
  if (Start < Lo) return Lo;
  if (int64_t(Start) + Size > Hi) return Hi - Size;
  return Start;
}

}  // namespace

Ref<TFormServices> AllocFormServices(uint8_t Kind, bool DefaultBounds) {
  const TFColorA Fone = GetStylesStore(DefaultPaletteId == 1)->DefFone;
  const TFColor Color{Fone.B, Fone.G, Fone.R};
  if (!AllocFormFunc) KvAssertFail("AllocFormFunc not Assigned");
  // Color is a local, so the pointer is good only during this call.
  Ref<TFormServices> S = AllocFormFunc(Kind, &Color);
  if (!S) KvAssertFail("FormServices not Allocated");
  if (DefaultBounds) S->SetDefaultBounds();
  return S;
}

int32_t LiveFormServicesCount() { return gLiveServices; }

TFormServices* ServicesOf(TFrameControl* Control) {
  if (!Control) return nullptr;
  TFrameControl* Root = Control->GetRoot();
  TRootTag* Tag = Root ? Root->FindTag<TRootTag>() : nullptr;
  return Tag ? Tag->Services : nullptr;
}

// ---------------------------------------------------------------------------
// TRootTag

void TRootTag::Dispose() {
  // The services may already hold another tag or none, so only a pointer to this one is cleared.
  if (Services && Services->RootTag == this) Services->RootTag = nullptr;
  Services = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TFormServices

TFormServices::TFormServices(uint8_t AKind) : Kind(AKind) {
  // Set for services created while no others live; the test must come before the count goes up.
  FreeOnClose = gLiveServices == 0 ? 1 : 0;
  ++gLiveServices;
  Events = New<TEvents>(this, 16);
}

void TFormServices::Dispose() {
  // Listeners are notified while the root control and its tag are still in place.
  if (Events) Events->Notify(0, nullptr);
  Events = nullptr;
  // A root control that outlives the services must not find them.
  if (RootTag) RootTag->Services = nullptr;
  // The tag is not freed here, because its reference belongs to the root's tag list.
  RootTag = nullptr;
  RootControl = nullptr;
  --gLiveServices;
  TRefObject::Dispose();
}

void TFormServices::SetRootControl(TFrameControl* Control) {
  // The tag's one reference: the root's tag list while attached, else ours.
  TRootTag* Tag = RootTag;
  // RootTag is nil once the old root has disposed the tag, and then there is nothing to remove.
  if (Tag && RootControl) RootControl->GetTags()->Remove(Tag);
  RootControl = Control;
  if (Control) {
    if (!Tag) Tag = RootTag = New<TRootTag>(this).Detach();
    Control->GetTags()->Add(Tag);
  } else if (Tag) {
    RootTag = nullptr;
    // Both pointers are cleared before the free, so the tag's Dispose finds no services to update.
    Tag->Services = nullptr;
    ::Free(Tag);
  }
}

bool TFormServices::SetLayeredImage(TImage*, float, bool) { return false; }

void TFormServices::SetDefaultBounds() {
  os::RECT W{};
  GetScreen()->GetWorkArea(W);
  // Leaves 15% free at each side and 10% above and below: a work area of 0,0,1920,1040 gives
  // 288,104,1632,936.
  const int32_t Dx = int32_t(std::nearbyint(0.15 * (double(W.right) - W.left)));
  const int32_t Dy = int32_t(std::nearbyint(0.1 * (double(W.bottom) - W.top)));
  SetBounds(TRect{W.left + Dx, W.top + Dy, W.right - Dx, W.bottom - Dy});
}

void TFormServices::SetPosition(int32_t X, int32_t Y) {
  TRect B;
  GetBounds(B);
  SetBounds(TRect{X, Y, X + (B.Right - B.Left), Y + (B.Bottom - B.Top)});
}

void TFormServices::SetSize(int32_t W, int32_t H) {
  TRect B;
  GetBounds(B);
  SetBounds(TRect{B.Left, B.Top, B.Left + W, B.Top + H});
}

void TFormServices::SetClientSize(int32_t W, int32_t H) {
  if (!RootControl) return;
  TRect B;
  GetBounds(B);
  // Changes the outer bounds by what the root control lacks, so the border width need not be
  // known. Outer width 816 around a root of 800 becomes 1016 for a W of 1000.
  const int32_t Dw = W - RootControl->GetWidth();
  const int32_t Dh = H - RootControl->GetHeight();
  SetBounds(TRect{B.Left, B.Top, B.Right + Dw, B.Bottom + Dh});
}

void TFormServices::CenterInRect(const TRect& R) {
  if (IsRectEmpty(R)) {
    CenterOnScreen();
    return;
  }
  TRect B;
  GetBounds(B);
  const int32_t W = B.Right - B.Left;
  const int32_t H = B.Bottom - B.Top;
  SetPosition(int32_t((int64_t(R.Left) + R.Right - W) / 2), int32_t((int64_t(R.Top) + R.Bottom - H) / 2));
}

void TFormServices::CenterOnScreen() {
  os::RECT W{};
  GetScreen()->GetWorkArea(W);
  // Without a screen there is nothing to centre on.
  if (IsRectEmpty(RectOfOs(W))) return;
  CenterInRect(RectOfOs(W));
}

void TFormServices::CenterOver(TFormServices* Owner) {
  if (!Owner || !Owner->GetVisible()) {
    CenterOnScreen();
    return;
  }
  TRect R;
  Owner->GetBounds(R);
  CenterInRect(R);
}

void TFormServices::FitToMonitors(bool Center) {
  TRect B;
  GetBounds(B);
  const int64_t Area = AreaOf(B);
  TScreen* Screen = GetScreen();
  int64_t Best = 0;
  TRect Work;
  for (int32_t i = 0; i < Screen->GetMonitorCount(); ++i) {
    os::RECT M{};
    Screen->GetMonitor(i)->GetWorkAreaRect(M);
    TRect X = B;
    if (!IntersectRectVar(X, RectOfOs(M))) continue;
    const int64_t A = AreaOf(X);
    // The monitor with the largest overlap wins, the first one on a tie. A form from 1800 to 2200
    // across monitors meeting at 1920 overlaps by 120 and 280, so it goes to the second and,
    // without Center, starts at 1920.
    if (A > Best) {
      Best = A;
      Work = RectOfOs(M);
    }
    if (A == Area) return;  // wholly on this monitor
  }
  if (Best == 0) {
    CenterOnScreen();
    return;
  }
  if (Center) {
    CenterInRect(Work);
    return;
  }
  const int32_t Left = FitSpan(B.Left, B.Right - B.Left, Work.Left, Work.Right);
  const int32_t Top = FitSpan(B.Top, B.Bottom - B.Top, Work.Top, Work.Bottom);
  if (Left != B.Left || Top != B.Top) SetPosition(Left, Top);
}

void TFormServices::GetBoundsOf(TFormServices* Services, TRect& R) {
  if (Services)
    Services->GetBounds(R);
  else
    R = TRect{};
}

void TFormServices::SetFullScreen(bool Value) {
  if (GetOption(foFullScreen) != Value) SetOption(foFullScreen, Value);
}

uint8_t TFormServices::ExecuteModal(TFormServices* Owner) {
  TFormServices* Previous = ModalOwner;
  ModalOwner = Owner;
  // Raised before RunModal so that the owner's IsInputBlocked answers true while the modal form
  // runs.
  if (Owner) ++Owner->ModalCount;
  struct TRestore {
    TFormServices* Self;
    TFormServices* Owner;
    TFormServices* Previous;
    // Runs on a normal return and on an exception alike. Owner must outlive RunModal, since its
    // count is lowered here; Previous makes nested calls unwind in order.
    ~TRestore() {
      if (Owner) --Owner->ModalCount;
      Self->ModalOwner = Previous;
    }
  } Restore{this, Owner, Previous};
  return RunModal(Owner);
}

bool TFormServices::IsInputBlocked() {
  if (ModalCount > 0) return true;
  TMenuServices* Menus = GetMenuServices();
  return Menus && Menus->IsPopupPending();
}

bool TFormServices::PopupMenu(TFormServices* Services, TMenuDesc* Menu, int32_t X, int32_t Y, bool TakeOwnership) {
  TMenuServices* Menus = Services && Menu ? Services->GetMenuServices() : nullptr;
  if (!Menus) {
    // Ownership passes to this call even when no menu can be shown, so the reference is dropped on
    // this path too.
    if (TakeOwnership && Menu) ::Free(Menu);
    return false;
  }
  // An empty description is not taken by the menu services: a handed-over
  // reference is dropped here.
  const bool Empty = Menu->Count <= 0;
  Menus->PopupMenu(X, Y, Menu, TakeOwnership);
  if (Empty && TakeOwnership) ::Free(Menu);
  return true;
}

// ---------------------------------------------------------------------------
// TFormComponent

void TFormComponent::Setup(TFrameControl* Parent, bool AFollowParent, bool CreateNow, bool Focus) {
  KvAssert(Parent != nullptr);
  Init(Parent->CreateChildFrame());
  // Set before SetFollowParent, which subscribes and takes the bounds only when there is a parent.
  // Controls are created after that, and focus comes last.
  ParentControl = Parent;
  Services = ServicesOf(Parent);
  SetFollowParent(AFollowParent);
  if (CreateNow) CreateControls();
  if (Focus) Parent->SetFocusedChild(this);
}

void TFormComponent::SetFollowParent(bool Value) {
  if ((FollowParent != 0) == Value) return;
  FollowParent = Value ? 1 : 0;
  if (!ParentControl) return;
  if (Value) {
    ParentControl->GetEvents()->Subscribe(fcSizeChanged, fcSizeChanged, this);
    // The event reports later changes only, so the present size is applied at once.
    FollowBounds();
  } else {
    ParentControl->GetEvents()->RemoveHandler(fcSizeChanged, this);
  }
}

void TFormComponent::FollowBounds() {
  // Needs ParentControl; both callers test it first. A parent of 300 by 200 with margins of 10
  // gives 10,10,290,190.
  SetBounds(TRect{Margins.Left, Margins.Top, ParentControl->GetWidth() - Margins.Right,
                  ParentControl->GetHeight() - Margins.Bottom});
}

void TFormComponent::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (Tag == fcSizeChanged && ParentControl && Sender == ParentControl) {
    FollowBounds();
    return;
  }
  TFrameControl::HandleEvent(Sender, Tag, Data);
}
