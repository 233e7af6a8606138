// Menu services of a form on this platform. There are no native menus and
// no menu bar: a menu description is shown in the program's own popup menu
// (captions and separators; shortcut texts, marks and submenus are not
// shown), in a nested message loop that returns when the popup closes.
// UI thread only.
#pragma once

#include "ui/frames/kvFormServices.h"
#include "ui/platform/kvMenuServices.h"

class TWinMenuServices : public TMenuServices {
  KV_CLASS(TWinMenuServices)
  explicit TWinMenuServices(TFormServices* AServices) : FormServices(AServices) {}

  TFormServices* FormServices = nullptr;  // not counted; they own us

  // An entry that shows nowhere.
  Ref<TMainMenuItem> AddMainMenuItem(int32_t Position, const String& Caption) override;
  void ShowPopupMenu(int32_t X, int32_t Y, TMenuDesc* Menu) override;
  void MainMenuChanged() override {}
};

// The factory installed as AllocMenuServices: services for the form owning
// WindowHandle; nil when no form owns it.
Ref<TMenuServices> AllocWinMenuServices(void* WindowHandle, TControlStyles* Styles);
