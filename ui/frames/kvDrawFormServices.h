// The self-drawn form services every form of the program uses.
//
// TDrawFormServices implements TFormServices over a frame-drawn service
// form (TServiceForm) with its root control (TRootControl), a
// TFormPosHelper, a desktop-change hook, lazily created menu services and
// the bookkeeping for modal runs and popups. The services and the form free
// each other: freeing either frees the other once. The program's first
// services close by freeing themselves (which ends the application with
// the last form); later ones only hide. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/lists/kvLists.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "ui/frames/kvDrawFrameForm.h"
#include "ui/frames/kvFormServices.h"
#include "ui/frames/kvFormsUtils.h"
#include "ui/frames/winDesktops.h"
#include "ui/platform/kvMenuServices.h"

class TDrawFormServices;
class TServiceForm;

// The drawer kind of new service forms (0 software, 1 Direct3D).
extern uint8_t DefaultDrawerKind;

class TRootControl : public TFrameControl {
  KV_CLASS(TRootControl)
  uint8_t Palette = 0;
  Ref<TControlStyles> Styles;

  // The root paints no area of its own.
  void GetPaintBounds(TRect& R) override { (void)R; }
  void SizeChanged() override { TFrameControl::SizeChanged(); }
  // The shared styles of Palette, made on first use with the densities of
  // the frame's device.
  TControlStyles* GetControlStyles() override;
};

// The shared styles of a palette (0 light, 1 dark); nil until made.
TControlStyles* SharedControlStyles(uint8_t Palette);

class TServiceForm : public TDrawFrameForm {
  KV_CLASS(TServiceForm)
  TRootControl* RootControl = nullptr;  // owned
  TDrawFormServices* Services = nullptr;  // not counted
  Ref<TKvForm> ShadowForm;

  // Closes the popups shown over this form, most recent first.
  void ClosePopups();

  void DoChanged(uint8_t Kind) override;
  // Keeps the minimum size, holding the edge the user does not drag.
  void AdjustBounds(TRect& R) override;
  void CloseQuery(int32_t& Action) override;
  void MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) override;
  bool MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelDelta& Wheel) override;

 protected:
  void Dispose() override;
};

using TFrameKeyHandler = TMethod<void(TKeyboardData*)>;
// Answers whether a mouse event of the action (maMove ... maWheel) at Pos
// (client coordinates) goes on.
using TFrameMouseFilter = TMethod<bool(uint8_t Action, TPoint Pos)>;

class TDrawFormServices : public TFormServices {
  KV_CLASS(TDrawFormServices)
  static Ref<TDrawFormServices> Create(uint8_t AKind);
  explicit TDrawFormServices(uint8_t AKind) : TFormServices(AKind) {}

  TServiceForm* Form = nullptr;  // owned
  Ref<TFormPosHelper> PosHelper;
  uint8_t ModalResult = 0;
  // The popups shown over this form (not counted), most recent last.
  Ref<TList> PopupChildren;
  TDrawFormServices* PopupOwner = nullptr;
  Ref<TMenuServices> MenuServices;
  Ref<TDesktopChangeHook> DesktopHook;
  TFrameKeyHandler KeyHandler;
  // When set, sees every mouse event of the form first, the wheel's too; one
  // it answers False for is dropped.
  TFrameMouseFilter MouseFilter;
  TInputClientHandler SavedClientCallback;
  int32_t ImeNesting = 0;

  // The form's key event: to the root control, or to the most recent popup.
  void FormKey(TObject* Sender, TKeyboardData* Key);
  // Every top-level control repaints at once.
  void DesktopChanged(TDesktopChangeHook* Hook);
  void MenuChanged(TMenuServices* Menu);
  // The input client's notification: composition brackets the form.
  void ClientNotify(TObject* Sender, int32_t Kind, void* Data);
  // Leaves the owner's popup list.
  void LeavePopupOwner();

  void SetEnabled(bool Value) override;
  String GetCaption() override;
  void SetCaption(const String& Text) override;
  bool GetOption(uint8_t Option) override;
  void SetOption(uint8_t Option, bool Value) override;
  void GetBounds(TRect& R) override;
  void SetBounds(const TRect& R) override;
  bool IsActive() override;
  TMenuServices* GetMenuServices() override;
  void SetCursor(int32_t ACursor) override;
  uint8_t RunModal(TFormServices* Owner) override;
  void SetInputClient(TTextInputClient* Client) override;
  TTextInputClient* GetInputClient() override;
  void UpdateNow() override;
  bool ShowPopup(TFormServices* Owner) override;
  void Close(uint8_t Result) override;
  void GetNormalBounds(TRect& R) override;
  bool IsKeyDown(uint16_t Key) override;
  bool SetLayeredImage(TImage* Image, float Alpha, bool TakeOwnership) override;
  void SetTaskbarProgress(uint8_t Value) override;

 protected:
  void Dispose() override;

 private:
  void RootResize(TObject* Sender, int32_t W, int32_t H);
  void RootMoved(TObject* Sender);
  void FitRootToClient();
};

// The hook installed as AllocFormFunc: sets the default form colour.
Ref<TFormServices> AllocDrawFormServices(uint8_t Kind, const TFColor* Color);
// The services' form; nil for other services.
TServiceForm* FormOf(TFormServices* Services);
// A soft-shadow window for a popup at Bounds; nil when the platform cannot
// show a layered image.
Ref<TKvForm> CreateShadowForm(const TRect& Bounds);
// W × H "A8R8G8B8" pixels of Color with ramps of radius R at the edges.
Ref<TDirectBitmap> CreateShadowBitmap(int32_t W, int32_t H, int32_t R, TFColor Color);
// Installs AllocDrawFormServices.
void InitDrawFormServices();
