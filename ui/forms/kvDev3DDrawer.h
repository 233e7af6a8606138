// The 3D drawer: a drawing form drawn through the 3D layer. The form's
// window gets a draw device (TDrawDevice2) and its own 3D screen; fills
// become device clears or coloured quads, pictures become device textures
// drawn through the screen's texture manager, and presenting is the
// screen's present. The drawer reaches its screen through a TDev3DScreenPort
// (the real one forwards to T3DScreen), so its decisions can be watched
// without a device. UI thread only, like all device work.
#pragma once

#include <cstdint>

#include "render3d/core/Dev3DCore.h"
#include "render3d/screen/Dev3DApp2.h"
#include "render3d/screen/Dev3DExt2.h"
#include "ui/forms/kvDevDrawer.h"
#include "ui/forms/kvDrawForm.h"

// The draw device of a form's window.
class TDrawDevice2 : public TDrawDevice {
  KV_CLASS(TDrawDevice2)
  // The window of Form's controller (made when needed).
  explicit TDrawDevice2(TKvForm* AForm);
  static Ref<TDrawDevice2> Create(TKvForm* Form) { return New<TDrawDevice2>(Form); }

  TKvForm* Form = nullptr;  // not owned
};

// What the drawer asks of its screen. Colours are 0xAARRGGBB.
class TDev3DScreenPort : public TRefObject {
  KV_CLASS(TDev3DScreenPort)
  explicit TDev3DScreenPort(T3DScreen* Screen) : Screen(Screen) {}

  T3DScreen* Screen = nullptr;  // not owned

  virtual void BeginDraw();
  virtual void EndDraw();
  // Whether the screen has a renderer that keeps its back buffer.
  virtual bool IsRetained();
  // A device clear of R.
  virtual void Clear(uint32_t Colour, const TRect& R);
  // A one-colour quadrilateral at depth 0.
  virtual void DrawQuad(const T3DPoint& P0, const T3DPoint& P1, const T3DPoint& P2, const T3DPoint& P3,
                        uint32_t Colour);
  virtual void SetViewParams(const TViewParams& P);
  virtual void DrawAffine(TMultiTexture6* Texture, const TFloatPoint& Origin, const TFloatPoint& Anchor,
                          const T3DPoint& Camera, const TFloatPoint& AxisX, const TFloatPoint& AxisY);
  virtual bool Present(const TRect& R);
};

class TDev3DDrawer : public TDevDrawer {
  KV_CLASS(TDev3DDrawer)
  // A drawer on Device (which must be given): a new screen bound to it.
  static Ref<TDev3DDrawer> Create(Ref<TDrawDevice2> ADevice);

  Ref<TDrawDevice2> Device;
  Ref<T3DScreen> Screen;
  Ref<TTextureManager6> TextureManager;  // made on first use
  TRect ViewRect;                        // what the screen's view covers
  bool Retained = false;                 // read at each BeginFrame
  TRect PendingUpdate;                   // updated again in the next frame
  int32_t PendingFrames = 0;             // frames PendingUpdate remains for
  Ref<TDev3DScreenPort> Port;

  uint8_t Kind() override;
  // The device follows the window and the client rectangle R (its origin
  // in screen coordinates); all of R is updated in the next two frames.
  void BeginDraw(os::HWND ATarget, const TRect& R) override;
  // While retained, R is also updated again in the next frame.
  void AddUpdateRect(const TRect& R) override;
  void BeginFrame() override;
  // Nothing for alpha 0; a device clear for an opaque fill of the whole
  // area, a quad otherwise.
  void FillRect(const TRect& R, TFColorA Color) override;
  void DrawImage(TImage* Image, const TRect& Clip, TImageDrawParams& Params) override;
  // Ends the scene without presenting; while retained, the pending
  // rectangle joins the next frame's update.
  void EndFrame(TRect& R) override;
  bool Present(TRefreshParams* Params) override;

  TTextureManager6* GetTextureManager();
  // The screen's view covers R within the drawer's area; nothing when it
  // already does.
  void SetView(const TRect& R);
  void SetFullView();

 protected:
  void Dispose() override;
};

// The 3D link of CreateDrawSurfaceHook: a kind-1 form gets a surface on a
// new TDev3DDrawer when the hardware check passes; then the next link runs;
// a kind-0 form nobody served is tried again as kind 1.
bool CreateDev3DDrawSurface(TDrawForm* Form, uint8_t Kind);
// The link that was installed before the 3D link.
extern TCreateDrawSurfaceHook PrevDev3DDrawSurfaceHook;

// Module start-up: installs the 3D link in front of the chain.
void InitDev3DDrawer();
