/*
 * Shows a menu description as a popup form and waits for the answer in a nested message loop.
 * ShowPopupMenu fills the popup, fits and places it, pumps messages until the popup loses its
 * OwnerServices, then passes the focused index back to the description.
 */
#include "ui/platform/winMenuServices.h"

#include <algorithm>

#include "foundation/app/kvApplication.h"
#include "foundation/app/kxScreen.h"
#include "foundation/app/winApplication.h"
#include "foundation/threads/kvTiming.h"
#include "ui/controls/kvPopupForm.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/styles/styled/kvStyledControls.h"

namespace {

class TSilentMenuItem : public TMainMenuItem {
  KV_CLASS(TSilentMenuItem)
  void Update() override {}
  void UpdateSubMenu() override {}
};

}  // namespace

Ref<TMainMenuItem> TWinMenuServices::AddMainMenuItem(int32_t, const String& Caption) {
  Ref<TMainMenuItem> Item = New<TSilentMenuItem>();
  Item->Caption = Caption;
  return Item;
}

void TWinMenuServices::ShowPopupMenu(int32_t X, int32_t Y, TMenuDesc* Menu) {
  if (!Menu || !FormServices) return;
  Ref<TPopupMenu> Popup = TPopupMenu::Create();
  TFrameList* List = Popup->GetMenuList();
  List->InUpdate([&] {
    // One popup entry is added per description entry, separators included, because the focused
    // index later goes to Menu->SelectItem unchanged.
    for (int32_t i = 0; i < Menu->Count; ++i) {
      const TMenuItemDesc& D = Menu->Items[size_t(i)];
      if (D.Caption == u"-") {
        Popup->AddMenuSeparator();
        continue;
      }
      String Text = D.Caption;
      if (CaptionTextFilter) CaptionTextFilter(Text, D.Caption);
      TFrameListItem* Item = Popup->AddMenuItem(Text);
      if (D.Disabled) Item->SetEnabled(false);
    }
  });
  Popup->FitToList(0);
  TRect B;
  TFormServices::GetBoundsOf(Popup->Services, B);
  const int32_t W = B.Right - B.Left, H = B.Bottom - B.Top;
  if (TScreenMonitor* M = GetScreen()->MonitorFromRect(os::RECT{X, Y, X + W, Y + H})) {
    os::RECT MR;
    M->GetBoundsRect(MR);
    // A menu 200 high asked for at Y 1000, on a monitor ending at 1080, moves up to 880.
    X = std::max(X, int32_t(MR.left));
    Y = std::min(Y, int32_t(MR.bottom) - H);
  }
  if (!Popup->ShowPopupAt(FormServices, TPoint{X, Y})) return;
  ++ModalLoopDepth;
  // Lowers the depth on every way out, also when a message handler throws. It goes at the end of
  // the method, so SelectItem still runs with the depth raised.
  struct TLeave {
    ~TLeave() { --ModalLoopDepth; }
  } Leave;
  while (Popup->OwnerServices && Application && !Application->Terminated()) {
    Application->ProcessMessages();
    if (Popup->OwnerServices) SleepMs(1);
  }
  // Still open here means that the application is ending.
  if (Popup->OwnerServices) Popup->ClosePopup();
  if (!Popup->Cancelled) {
    const int32_t Index = Popup->FocusedMenuIndex();
    if (Index >= 0 && Index < Menu->Count) Menu->SelectItem(Index);
  }
}

Ref<TMenuServices> AllocWinMenuServices(void* WindowHandle, TControlStyles*) {
  auto* Form = dynamic_cast<TServiceForm*>(FindFormByHandle(static_cast<os::HWND>(WindowHandle)));
  // Other kinds of form, and forms without services, get no menu services.
  if (!Form || !Form->Services) return nullptr;
  return New<TWinMenuServices>(Form->Services);
}
