// The Windows form controller: every form gets a TWinFormController, which
// makes the form's top-level window (class "TKvForm") on first need, maps
// the form's border style, icons, window state, stay-on-top and taskbar
// settings to window styles and calls, and turns the window's messages back
// into the form's updates, events and input records.
//
// Also here: the form window class with its background brush and the
// creation procedure that hands each new window to the controller that
// creates it, and the process-wide message ids of forms. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/app/winHooks.h"
#include "foundation/app/winWndAPI.h"
#include "platform/shell/osTaskbar.h"
#include "ui/forms/kvForms.h"

class TCriticalSection;

// The class name of every form window.
inline constexpr char16_t kFormClassName[] = u"TKvForm";
// Vertical and horizontal redraw, double clicks.
inline constexpr uint32_t kFormClassStyle = 11;

// The window-style bits the program manages (the rest belongs to the
// system).
inline constexpr uint32_t kManagedStyles = os::WS_POPUP | os::WS_CLIPSIBLINGS | os::WS_CLIPCHILDREN | os::WS_CAPTION |
                                           os::WS_SYSMENU | os::WS_THICKFRAME | os::WS_MINIMIZEBOX |
                                           os::WS_MAXIMIZEBOX;
inline constexpr uint32_t kManagedExStyles = os::WS_EX_CONTROLPARENT | os::WS_EX_TOOLWINDOW | os::WS_EX_WINDOWEDGE;

// Taskbar progress states.
inline constexpr uint8_t TBPF_NOPROGRESS = uint8_t(os::TBPF_NOPROGRESS);
inline constexpr uint8_t TBPF_NORMAL = uint8_t(os::TBPF_NORMAL);
inline constexpr uint8_t TBPF_ERROR = uint8_t(os::TBPF_ERROR);
inline constexpr uint8_t TBPF_PAUSED = uint8_t(os::TBPF_PAUSED);

// The shell's taskbar-button object of a window.
using ITaskbarList3 = os::ITaskbarList3;

struct TWindowStyles {
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
};

// The styles of a window for the form's settings; Icons are the effective
// ones. A border style above 6 is an assertion failure.
TWindowStyles WindowStylesOf(uint8_t WindowState, uint8_t BorderStyle, uint8_t Icons, bool Visible, bool StayOnTop);
// WS_MINIMIZE and WS_MAXIMIZE of a window state.
uint32_t WindowStateStyleOf(uint8_t WindowState);
// The icons a border style shows: none for 0 and 4, all of Icons for 1 to
// 3, without the maximize box for 5, only the system menu and help for 6.
uint8_t EffectiveBorderIcons(uint8_t BorderStyle, uint8_t Icons);
// The window state a placement shows: 2 maximized, 1 minimized, 3
// minimized to be restored maximized, else 0.
uint8_t WindowStateOfPlacement(const os::WINDOWPLACEMENT& Placement);
uint8_t WindowStateOfWindow(os::HWND Window);
// SW_SHOWMINIMIZED for the minimized bit, else SW_SHOWMAXIMIZED for the
// maximized bit, else SW_SHOWNORMAL.
int32_t WindowStateToShowCmd(uint8_t WindowState);

// The form background: the default form colour, or the system's button face
// (which then becomes the default form colour); its brush, remade only when
// the colour changes.
TFColor GetFormBackgroundColor();
os::HBRUSH GetFormBackgroundBrush();
// Registers the form window class once; a failure raises the system error.
void RegisterFormWindowClass();
// Unregisters the class and deletes the brush (program end; tests).
void UnregisterFormWindowClass();
// The registered class atom, 0 when none.
os::ATOM FormWindowClassAtom();
// The class procedure: gives a new window to the controller being created.
os::LRESULT FormCreationWndProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam);
// Installs the factory that makes a TWinFormController for every new form.
void RegisterWinFormController();

// Asks for a dark title bar (Windows 10 build 17763 and later); true when
// the system took the request.
bool SetDarkTitleBar(os::HWND Window, bool Dark);

class TBitmap;
// Makes the window layered (click-through when asked) and shows the bitmap
// with its alpha scaled by Opacity. False when the style cannot be set or
// the system has no layered windows (error 120); other failures raise the
// system error.
bool UpdateLayeredWindowImage(os::HWND Window, TBitmap* Bitmap, int32_t Opacity, bool ClickThrough);

class TCustomWinFormController : public TFormController {
  KV_CLASS(TCustomWinFormController)
  using TFormController::TFormController;

  virtual bool HandleAllocated() = 0;
  // Creates the window when there is none.
  virtual void HandleNeeded() = 0;
  virtual void RecreateHandle() = 0;
};

class TWinFormController;
// Replaces the default WM_PAINT handling: (controller, window, message,
// var Handled).
using TPaintHandler = TMethod<void(TWinFormController*, os::HWND, TMessage&, bool&)>;

class TWinFormController : public TCustomWinFormController {
  KV_CLASS(TWinFormController)
  explicit TWinFormController(TKvForm* AForm);

  // The factory registered for every form.
  static void Factory(TKvForm* Form) { CreateFor<TWinFormController>(Form); }

  os::HWND Handle = nullptr;
  os::WNDPROC WndProcThunk = nullptr;
  os::HWND ThunkWindow = nullptr;
  uint8_t Restyling = 0;
  ITaskbarList3* TaskbarList = nullptr;
  uint8_t TaskbarState = 0;
  float TaskbarProgress = 0;
  TFormKeyState KeyState;
  bool Painted = false;
  TPoint ImePoint{-2147483647, -2147483647};
  TFontParams ImeFont;
  bool DarkTitleBar = false;
  bool CharsToClient = false;
  bool FullScreen = false;
  uint8_t SavedBorderStyle = 0;
  bool SavedMaximized = false;
  TRect SavedBounds;
  TWinFormController* OwnerController = nullptr;
  bool AutoCapture = true;
  TPaintHandler PaintHandler;

  // TCustomWinFormController
  bool HandleAllocated() override { return Handle != nullptr; }
  void HandleNeeded() override { CreateHandle(); }
  void RecreateHandle() override;

  virtual void CreateHandle();
  virtual void DestroyHandle();
  os::HWND GetOwnerWindow();
  // Posts FreeFormMsg to the window: the form is freed from the loop.
  void PostFree();

  // TFormController
  void GetDefaultBounds(TRect& R) override;
  bool HasMouseCapture() override;
  void ClientToScreen(TPoint& P) override;
  void ScreenToClient(TPoint& P) override;
  bool ContainsScreenPoint(TPoint P) override;
  bool SetBounds(const TRect& R) override;
  bool SetCaption(const String& Text) override;
  bool SetCursor(int32_t Cursor) override;
  bool SetVisible(bool Flag) override;
  bool SetTaskbarFlag(bool Flag) override;
  bool SetStayOnTop(bool Flag) override;
  bool SetWindowState(uint8_t State) override;
  bool SetBorderStyle(uint8_t Style) override;
  bool SetBorderIcons(uint8_t Icons) override;
  void SetFullScreen(bool Flag) override;
  bool GetFullScreen() override { return FullScreen; }
  void FlashTaskbar() override;
  void Activate() override;
  void Close() override;
  void SetMouseCapture() override;
  void ReleaseMouseCapture() override;
  void InvalidateAll() override;
  void InvalidateRect(const TRect& R) override;
  void GetClientRect(TRect& R) override;
  TPoint GetClientOffset() override;
  os::HWND GetHandle() override;
  bool IsActive() override;
  TFColorA GetBackgroundColor() override;
  void ShowModal(TFormController* Owner) override;
  void ShowNoActivate(TFormController* Owner) override;
  void FormEvent(TObject* Sender, int32_t Kind, void* Data) override;
  void UpdateImeComposition(const TImeCompositionInfo& Info) override;
  bool IsKeyDown(int32_t Key) override;
  bool SetTaskbarProgress(int32_t State, float Progress) override;
  bool UpdateLayeredImage(TObject* Bitmap, int32_t Opacity) override;

  // Sets the composition window's position and font from ImePoint and
  // ImeFont, as asked.
  virtual void UpdateIme(bool SetPosition, bool SetFont);

  // The message entry of the window's thunk.
  os::LRESULT HandleMessage(TWndMessage& Message);
  virtual void WindowProc(os::HWND Window, TMessage& Message, bool& Handled);
  virtual void AfterDefault(os::HWND Window, TMessage& Message);
  void MouseHandler(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action);
  void KeyHandler(uint8_t Shift, uint16_t& Key, uint8_t Kind);

 protected:
  void Dispose() override;

 private:
  // Shows the window with the command of a window state (state 3 through
  // the placement).
  void ShowForState(uint8_t State);
  void RecordOne(TFormUpdate& U) { UpdateForm(&U, 1); }
  void Restyle();
  void ApplyTaskbarProgress();
  bool FDisposing = false;
  bool FRecreating = false;
};

// The lock around window creation and the controller being created (nil
// outside CreateHandle).
TCriticalSection* CreationLock();
TWinFormController* ControllerBeingCreated();
// "TaskbarButtonCreated" and the private id that frees a closed form.
extern uint32_t TaskbarButtonCreatedMsg;
extern uint32_t FreeFormMsg;

// Start-up of the module: the two message ids and the factory.
void InitWinForms();
