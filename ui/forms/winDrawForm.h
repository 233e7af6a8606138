// GDI drawing of forms: the drawer keeps a 24-bit DIB as the back buffer and
// presents by BitBlt into the window's DC; the surface of every drawing form
// with a window controller ties presenting to WM_PAINT: a frame invalidates
// its update rectangle, widened by PresentMargin, and the synchronous paint
// copies that area from the buffer. UI thread only.
#pragma once

#include <cstdint>

#include "ui/forms/SysDevDrawer.h"
#include "ui/forms/kvDrawForm.h"
#include "ui/forms/winForms.h"

class TDibBitmap;

// Pixels around each update that are presented with it.
inline constexpr int32_t PresentMargin = 32;

// Refresh parameters of a paint: the paint's DC, or none.
class TWinRefreshParams : public TRefreshParams {
  KV_CLASS(TWinRefreshParams)
  os::HDC DC = nullptr;
};

class TWinDevDrawer : public TSysDevDrawer {
  KV_CLASS(TWinDevDrawer)
  TDibBitmap* Dib = nullptr;  // the back buffer as a DIB (Bitmap holds it)

  // A 24-bit DIB (R8G8B8).
  Ref<TSysBitmap> CreateBitmap(int32_t Width, int32_t Height) override;
  // Blits Params' rectangle from the buffer into the paint's DC, or the
  // window's; false for another window, without a DIB, or when the window
  // takes no blit.
  bool Present(TRefreshParams* Params) override;
};

class TWinDrawSurface : public TDevDrawSurface {
  KV_CLASS(TWinDrawSurface)
  static Ref<TWinDrawSurface> Create(Ref<TDevDrawer> Drawer);

  Ref<TWinRefreshParams> RefreshParams;
  int32_t PaintDepth = 0;
  // The controller whose WM_PAINT handler this surface is, not owned.
  TWinFormController* Controller = nullptr;

  // Invalidates the widened update rectangle and updates the window, so
  // that its WM_PAINT presents it at once.
  void Present(const TRect& UpdateRect) override;
  // The controller's WM_PAINT handler: presents the painted part from the
  // buffer, or refreshes it once when the drawer cannot; a paint that put
  // pixels on the display counts as a frame shown.
  void PaintHandler(TWinFormController* Sender, os::HWND Window, TMessage& Message, bool& Handled);
  // Installs PaintHandler in C.
  void Attach(TWinFormController* C);

 protected:
  void Dispose() override;
};

// The GDI link of CreateDrawSurfaceHook: every form with a window controller
// gets a TWinDrawSurface, on the drawer of the surface it had (which stays)
// or on a new TWinDevDrawer.
bool CreateWinDrawSurface(TDrawForm* Form, uint8_t Kind);
// The link that was installed before the GDI link.
extern TCreateDrawSurfaceHook PrevCreateDrawSurfaceHook;

// Module start-up: installs the GDI link in front of the chain.
void InitWinDrawForm();
