// Form services: the platform-neutral handle of one top-level window of the
// self-drawn framework, and the form components that fill such a form.
//
// TFormServices owns a root control and exposes the window's caption,
// options, bounds, modality and closing, with the positioning rules
// (default bounds, centring, fitting onto the monitors). Callers ask
// AllocFormServices for a form of a kind; the module installed at start-up
// makes it. TRootTag links a root control back to its services;
// TFormComponent is a control that fills (or follows the size of) a form's
// root control. UI thread only.
#pragma once

#include <cstdint>

#include "graphics/colour/kvColorTypes.h"
#include "ui/frames/kvFrameControls.h"

class TFormServices;
class TMenuDesc;
class TMenuServices;
class TTextInputClient;
class TImage;

// Form options of GetOption / SetOption.
inline constexpr uint8_t foVisible = 0;
inline constexpr uint8_t foMinimized = 1;
inline constexpr uint8_t foMaximized = 2;
inline constexpr uint8_t foFullScreen = 3;
inline constexpr uint8_t foDrawerKind = 4;

// Links a root control (through its tags) to its services.
class TRootTag : public TRefObject {
  KV_CLASS(TRootTag)
  explicit TRootTag(TFormServices* AServices) : Services(AServices) {}
  TFormServices* Services = nullptr;  // not counted

 protected:
  void Dispose() override;
};

using TCloseQueryHandler = TMethod<bool(TFormServices*)>;

class TFormServices : public TRefObject {
  KV_CLASS(TFormServices)
  explicit TFormServices(uint8_t AKind);

  TFrameControl* RootControl = nullptr;  // not counted
  // Held by the root control's tags while attached; its disposal clears
  // this field.
  TRootTag* RootTag = nullptr;
  uint8_t Kind = 0;
  TFormServices* ModalOwner = nullptr;
  int32_t ModalCount = 0;
  int32_t MinWidth = 0;
  int32_t MinHeight = 0;
  int32_t Cursor = 0;
  Ref<TEvents> Events;
  uint8_t Enabled = 1;
  String Name;
  uint8_t FreeOnClose = 0;
  TCloseQueryHandler OnCloseQuery;

  virtual void SetRootControl(TFrameControl* Control);
  virtual void SetEnabled(bool Value) { Enabled = Value ? 1 : 0; }
  virtual String GetCaption() = 0;
  virtual void SetCaption(const String& Text) = 0;
  virtual bool GetOption(uint8_t Option) = 0;
  virtual void SetOption(uint8_t Option, bool Value) = 0;
  // Screen coordinates of the whole window.
  virtual void GetBounds(TRect& R) = 0;
  virtual void SetBounds(const TRect& R) = 0;
  virtual bool IsActive() = 0;
  virtual TMenuServices* GetMenuServices() { return nullptr; }
  virtual void SetCursor(int32_t ACursor) { Cursor = ACursor; }
  virtual void SetMinSize(TPoint P) {
    MinWidth = P.X;
    MinHeight = P.Y;
  }
  // Shows the form modally over Owner; answers the modal result.
  virtual uint8_t RunModal(TFormServices* Owner) = 0;
  virtual void SetInputClient(TTextInputClient* Client) { (void)Client; }
  virtual TTextInputClient* GetInputClient() { return nullptr; }
  // Pending layout, repaint and deferred control updates now.
  virtual void UpdateNow() = 0;
  // False when the form is visible already.
  virtual bool ShowPopup(TFormServices* Owner) = 0;
  virtual void Close(uint8_t Result) = 0;
  virtual void GetNormalBounds(TRect& R) = 0;
  virtual void SetDefaultBounds();
  virtual void SetPosition(int32_t X, int32_t Y);
  virtual void SetSize(int32_t W, int32_t H);
  // Resizes the form so that the root control gets W × H.
  virtual void SetClientSize(int32_t W, int32_t H);
  // An empty R centres on the screen.
  virtual void CenterInRect(const TRect& R);
  virtual void CenterOnScreen();
  virtual void FitToMonitors(bool Center);
  virtual bool IsKeyDown(uint16_t Key) = 0;
  // A per-pixel-alpha image; nothing here.
  virtual bool SetLayeredImage(TImage* Image, float Alpha, bool TakeOwnership);
  virtual void SetTaskbarProgress(uint8_t Value) { (void)Value; }

  static void GetBoundsOf(TFormServices* Services, TRect& R);
  bool GetVisible() { return GetOption(foVisible); }
  void Show() { SetOption(foVisible, true); }
  bool GetFullScreen() { return GetOption(foFullScreen); }
  void SetFullScreen(bool Value);
  // Centres the form over Owner when Owner is visible, else on the screen.
  void CenterOver(TFormServices* Owner);
  uint8_t ExecuteModal(TFormServices* Owner);
  bool IsInputBlocked();
  // Shows Menu through the services' menu services; false without them
  // (Menu is then freed when TakeOwnership).
  static bool PopupMenu(TFormServices* Services, TMenuDesc* Menu, int32_t X, int32_t Y, bool TakeOwnership);

 protected:
  void Dispose() override;
};

// (Kind, Color): new services; installed by the self-drawn module.
using TAllocFormFunc = Ref<TFormServices> (*)(uint8_t Kind, const TFColor* Color);
extern TAllocFormFunc AllocFormFunc;
// The palette of new forms: 0 the light store, 1 the dark.
extern uint8_t DefaultPaletteId;
// Services of Kind with the default palette's background; placed at the
// default bounds when DefaultBounds. Assertions without a hook or when it
// makes nothing.
Ref<TFormServices> AllocFormServices(uint8_t Kind, bool DefaultBounds);
// How many services live.
int32_t LiveFormServicesCount();
// The services of the form showing Control; nil when its root has none.
TFormServices* ServicesOf(TFrameControl* Control);

struct TMargins {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

class TFormComponent : public TFrameControl {
  KV_CLASS(TFormComponent)
  // A T on a new child frame of Parent.
  template <class T = TFormComponent>
  static Ref<T> Create(TFrameControl* Parent, bool AFollowParent, bool CreateNow, bool Focus) {
    Ref<T> C = New<T>();
    C->Setup(Parent, AFollowParent, CreateNow, Focus);
    return C;
  }

  TFrameControl* ParentControl = nullptr;  // not counted
  TFormServices* Services = nullptr;  // not counted
  TMargins Margins;
  uint8_t FollowParent = 0;

  void SetFollowParent(bool Value);
  // Event 8 of ParentControl re-applies the bounds.
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  // Subclasses build their child controls here.
  virtual void CreateControls() {}

 protected:
  void Setup(TFrameControl* Parent, bool AFollowParent, bool CreateNow, bool Focus);

 private:
  void FollowBounds();
};
