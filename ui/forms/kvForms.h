// The platform-neutral form and its platform controller.
//
// TKvForm holds the state of one top-level window (bounds, caption, cursor,
// visibility, window state, border style and icons, stay-on-top, taskbar
// button, activity) and publishes every change through its TEvents sender.
// A setter first offers the change to the form's TFormController; when the
// controller takes it (a real window), the window reports the change back
// later; otherwise the form records it at once. Either way fields change
// only through DoUpdate, which applies a batch of TFormUpdate records and
// then notifies subscribers in the batch's order.
//
// Controllers are made by the factory the window system registers at
// start-up, or by one passed to Create (tests pass a windowless one).
// UI thread only.
#pragma once

#include <cstdint>

#include "foundation/app/winHooks.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/system/winShellUtils.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "ui/forms/kvEvents.h"
#include "ui/forms/kvInputTypes.h"
#include "ui/forms/kvTextInputClient.h"

class TKvForm;
class TFormController;
class TList;

// Event data objects of a form besides the key and mouse records
// (kvInputTypes.h). A form makes each on first use and reuses it for every
// later event of its kind: handlers must not hold on to them.
class TMouseWheelData : public TRefObject {
  KV_CLASS(TMouseWheelData)
  uint8_t Shift = 0;
  int32_t X = 0;
  int32_t Y = 0;
  TWheelDelta Wheel;
};

class TAdjustBoundsData : public TRefObject {
  KV_CLASS(TAdjustBoundsData)
  TRect Rect;
};

// Update kinds; kind + 1 is the form event each one notifies.
inline constexpr uint8_t fuActivated = 0;
inline constexpr uint8_t fuDeactivated = 1;
inline constexpr uint8_t fuCaption = 2;
inline constexpr uint8_t fuCaptureChanged = 3;  // notified only
inline constexpr uint8_t fuCursor = 4;
inline constexpr uint8_t fuVisible = 5;
inline constexpr uint8_t fuPosition = 6;
inline constexpr uint8_t fuSize = 7;
inline constexpr uint8_t fuTaskbar = 8;
inline constexpr uint8_t fuStayOnTop = 9;
inline constexpr uint8_t fuWindowState = 10;
inline constexpr uint8_t fuBorderStyle = 11;
inline constexpr uint8_t fuBorderIcons = 12;
inline constexpr uint8_t fuFrameMouseDown = 13;  // notified only

// Form event ids besides kind + 1.
inline constexpr int32_t feDisposing = 0;
inline constexpr int32_t feKey = 20;
inline constexpr int32_t feMouse = 21;
inline constexpr int32_t feWheel = 22;
inline constexpr int32_t feAdjustBounds = 23;
// A drawing form's first frame since it was last shown reached the display.
inline constexpr int32_t feShown = 24;

// Window state bits.
inline constexpr uint8_t wsMinimized = 1;
inline constexpr uint8_t wsMaximized = 2;

// Border icon bits.
inline constexpr uint8_t biSystemMenu = 1;
inline constexpr uint8_t biMinimize = 2;
inline constexpr uint8_t biMaximize = 4;
inline constexpr uint8_t biHelp = 8;

// Close actions.
inline constexpr int32_t caNone = 0;
inline constexpr int32_t caHide = 1;
inline constexpr int32_t caFree = 2;
inline constexpr int32_t caMinimize = 3;

// One recorded change.
struct TFormUpdate {
  uint8_t Kind = 0;
  int32_t Left = 0;  // kind 6
  int32_t Top = 0;
  int32_t Width = 0;  // kind 7
  int32_t Height = 0;
  String Caption;  // kind 2
  int32_t Cursor = 0;  // kind 4
  uint8_t Visible = 0;  // kind 5
  uint8_t InTaskbar = 0;  // kind 8
  uint8_t StayOnTop = 0;  // kind 9
  uint8_t WindowState = 0;  // kind 10
  uint8_t BorderStyle = 0;  // kind 11
  uint8_t BorderIcons = 0;  // kind 12
};

// Where a text control wants the input method's composition window: the
// caret in client coordinates and the control's font, while Active.
struct TImeCompositionInfo {
  bool Active = false;
  TPoint Caret;
  TFontParams Font;
};

// Makes the controller of Form; the controller's creation sets
// Form->Controller (see TFormController::Setup).
using TFormControllerFactory = void (*)(TKvForm* Form);

// The default form colour; white and False until one was set.
bool GetDefaultFormColor(TFColor& Color);
void SetDefaultFormColor(TFColor Color);
// Only one factory may be registered (assertion).
void RegisterFormControllerFactory(TFormControllerFactory Factory);
TFormControllerFactory RegisteredFormControllerFactory();

// The live forms, the most recently created first.
TKvForm* FirstForm();
TKvForm* NextForm(TKvForm* Form);
int32_t FormCount();
// The first live form whose controller's window is Handle.
TKvForm* FindFormByHandle(os::HWND Handle);

// For tests: the unit's registered factory and default colour, saved and put
// back around a test.
struct TFormUnitState {
  TFormControllerFactory Factory = nullptr;
  TFColor DefaultColor;
  bool DefaultColorSet = false;
};
TFormUnitState SaveFormUnitState();
void RestoreFormUnitState(const TFormUnitState& State);

class TKvForm : public TRefObject, public IFormControllerWindow {
  KV_CLASS(TKvForm)
  // Made with the registered factory when Factory is nil.
  static Ref<TKvForm> Create(TFormControllerFactory Factory = nullptr);

  TKvForm* Next = nullptr;
  TFormController* Controller = nullptr;  // owned
  TList* Attached = nullptr;  // owned, items released at disposal
  TEvents* Events = nullptr;  // owned
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  String Caption;
  int32_t Cursor = 0;
  bool Visible = false;
  bool StayOnTop = false;
  uint8_t WindowState = 0;
  uint8_t BorderStyle = 1;
  bool Active = false;
  bool InTaskbar = false;
  TKeybordData* KeyData = nullptr;
  TMouseData* MouseData = nullptr;
  TMouseWheelData* WheelData = nullptr;
  TAdjustBoundsData* AdjustData = nullptr;
  uint8_t BorderIcons = 7;
  TFColorA BackgroundColor;
  bool ShownNoActivate = false;

  // Setters: offered to the controller, recorded when it declines.
  void SetCaption(const String& Text);
  void SetCursor(int32_t ACursor);
  void SetVisible(bool Flag);
  void SetTaskbarFlag(bool Flag);
  void SetStayOnTop(bool Flag);
  void SetWindowState(uint8_t State);
  void SetBorderStyle(uint8_t Style);
  void SetBorderIcons(uint8_t Icons);
  void SetBounds(const TRect& R);
  void Hide() { SetVisible(false); }

  // Forwarded to the controller.
  bool GetFullScreen();
  void SetFullScreen(bool Flag);
  bool IsActive();
  bool HasMouseCapture();
  void GetClientRect(TRect& R);
  TPoint GetClientSize();
  void Activate();
  void ClientToScreen(TPoint& P);
  void ScreenToClient(TPoint& P);
  bool ContainsScreenPoint(int32_t X, int32_t Y);
  // Not while a modal child is open.
  void Close();

  int32_t GetWidth() const { return Right - Left; }
  int32_t GetHeight() const { return Bottom - Top; }
  TRect GetBounds() const { return TRect{Left, Top, Right, Bottom}; }

  // Applies the batch (the last record first), then notifies the records
  // that changed a field, in array order.
  void DoUpdate(const TFormUpdate* Updates, int32_t Count);
  // Turns a wheel step count into a wheel record for MouseWheel.
  bool DoMouseWheel(uint8_t Shift, int32_t X, int32_t Y, int32_t Steps);

  // IFormControllerWindow: no window at this level.
  os::HWND ControllerWindow() override;

  virtual void Paint(const TRect& R);
  virtual void DoChanged(uint8_t Kind);
  virtual void AdjustBounds(TRect& R);
  virtual void CloseQuery(int32_t& Action);
  virtual void Resized();
  virtual uint16_t KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind);
  virtual void MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action);
  virtual bool MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelDelta& Wheel);
  virtual void ShowModal(TKvForm* Owner);
  virtual void ShowNoActivate(TKvForm* Owner);

 protected:
  // The creation work: list, sender, controller, defaults, live-form list.
  void Setup(TFormControllerFactory Factory);
  void Dispose() override;

 private:
  void RecordOne(TFormUpdate& U);
  bool Apply(const TFormUpdate& U);
  bool FLinked = false;
};

class TFormController : public TRefObject {
  KV_CLASS(TFormController)
  explicit TFormController(TKvForm* AForm) : Form(AForm) {}

  TTextInputClient* InputClient = nullptr;
  TInputClientHandler PreviousInputHandler;
  TKvForm* Form = nullptr;
  TFormController* ModalChild = nullptr;

  // Makes a T for Form and hands it to the form (which owns it).
  template <class T, class... A>
  static T* CreateFor(TKvForm* Form, A&&... Args) {
    Ref<T> c = New<T>(Form, std::forward<A>(Args)...);
    static_cast<TFormController*>(c.Get())->Setup();
    return c.Get();
  }

  virtual double GetScaleX() { return 1.0; }
  virtual double GetScaleY() { return 1.0; }
  virtual void GetDefaultBounds(TRect& R) = 0;
  virtual bool HasMouseCapture() = 0;
  virtual void ClientToScreen(TPoint& P) = 0;
  virtual void ScreenToClient(TPoint& P) = 0;
  virtual bool ContainsScreenPoint(TPoint P);
  virtual bool SetBounds(const TRect& R) = 0;
  virtual bool SetCaption(const String& Text) = 0;
  virtual bool SetCursor(int32_t Cursor) = 0;
  virtual bool SetVisible(bool Flag) = 0;
  virtual bool SetTaskbarFlag(bool Flag) = 0;
  virtual bool SetStayOnTop(bool Flag) = 0;
  virtual bool SetWindowState(uint8_t State) = 0;
  virtual bool SetBorderStyle(uint8_t Style) = 0;
  virtual bool SetBorderIcons(uint8_t Icons) = 0;
  virtual void SetFullScreen(bool Flag) = 0;
  virtual void FlashTaskbar() {}
  virtual void Activate() = 0;
  virtual void Close() = 0;
  virtual void SetMouseCapture() = 0;
  virtual void ReleaseMouseCapture() = 0;
  virtual void InvalidateAll() = 0;
  virtual void InvalidateRect(const TRect& R) = 0;
  virtual void GetClientRect(TRect& R) = 0;
  virtual TPoint GetClientOffset() = 0;
  virtual os::HWND GetHandle() = 0;
  virtual bool IsActive();
  virtual bool GetFullScreen() = 0;
  virtual TFColorA GetBackgroundColor();
  // A slot kept free; nothing here and nothing in the window controller.
  virtual void ReservedOperation() {}
  virtual void ShowModal(TFormController* Owner);
  virtual void ShowNoActivate(TFormController* Owner);
  virtual void FormEvent(TObject* Sender, int32_t Kind, void* Data);
  virtual void DoFormEvent(TObject* /*Sender*/, int32_t /*Kind*/, void* /*Data*/) {}
  virtual void SetInputClient(TTextInputClient* Client);
  virtual void UpdateImeComposition(const TImeCompositionInfo& /*Info*/) {}
  virtual bool IsKeyDown(int32_t /*Key*/) { return false; }
  virtual bool SetTaskbarProgress(int32_t /*State*/, float /*Progress*/) { return false; }
  // Shows the bitmap (a TBitmap) as the window's per-pixel-alpha image at
  // Opacity (0 to 255).
  virtual bool UpdateLayeredImage(TObject* /*Bitmap*/, int32_t /*Opacity*/) { return false; }

  void NotifyForm(uint8_t Kind);
  void PaintForm(const TRect& R);
  void UpdateForm(const TFormUpdate* Updates, int32_t Count);
  // 0 while a modal child is open, else the form's CloseQuery answer.
  int32_t GetCloseAction();
  // The method installed as the input client's handler.
  TInputClientHandler FormEventMethod() { return TInputClientHandler::Of<&TFormController::FormEvent>(this); }

 protected:
  // The creation work: asserts the form, becomes its controller (the form
  // holds the reference) and gives it the default bounds.
  virtual void Setup();
};

// ---------------------------------------------------------------------------
// Windows message translation: mouse, wheel and key messages of a form's
// window turned into the form's input records.

// The Alt+numpad composition and key consumption of one window: Code typed
// so far; Mode 0 none, 1 Alt pressed, 2 composing a code that began with 0,
// 3 one that began with another digit; the kind of the last key delivered
// and whether its handler consumed it.
struct TFormKeyState {
  int32_t Code = 0;
  int32_t Mode = 0;
  uint8_t LastKind = 0;
  bool Consumed = false;
};

// (Shift, X, Y, Button, Action).
using TMouseMessageHandler = TMethod<void(uint8_t, int32_t, int32_t, int32_t, uint8_t)>;
// (Shift, X, Y, Steps).
using TWheelMessageHandler = TMethod<bool(uint8_t, int32_t, int32_t, int32_t)>;
// (Shift, var Key, Kind).
using TKeyMessageHandler = TMethod<void(uint8_t, uint16_t&, uint8_t)>;

// The id of "MSWHEEL_ROLLMSG"; 0 until RegisterWheelRollMessage.
extern uint32_t WheelRollMsg;
void RegisterWheelRollMessage();
// The wheel units not yet turned into steps, shared by every window; tests
// reset it.
int32_t WheelRemainder();
void ResetWheelRemainder();

// Each answers whether the message was one of its kind.
bool TranslateMouseMessage(os::HWND Window, const TMessage& Message, TMouseMessageHandler Handler);
bool TranslateWheelMessage(os::HWND Window, const TMessage& Message, TWheelMessageHandler Handler);
bool TranslateKeyMessage(os::HWND Window, const TMessage& Message, TKeyMessageHandler Handler,
                         TFormKeyState& KeyState, bool UnicodeWindow);

// The digit of a numeric-keypad key (with Num Lock off, the navigation keys
// of the keypad too); -1 for other keys.
int32_t NumpadDigitOf(uint16_t Key);
// A character message made by releasing Alt (scan code 56, bit 31).
bool IsAltReleaseChar(os::LPARAM LParam);
// The character of an Alt+numpad code typed in Mode 2 (ANSI) or 3 (OEM);
// 0 when the code gives none.
char16_t AltCodeToChar(int32_t Code, int32_t Mode);
// The ANSI code page of a locale (the system's when the locale names none),
// and of the current keyboard layout (cached per layout).
uint32_t CodePageOfLocale(uint32_t Locale);
uint32_t KeyboardCodePage();
// A byte of the keyboard's code page as UTF-16.
char16_t AnsiCharToWide(uint8_t Ch);
