/*
 * Gives each form a native window and keeps the two in step. Calls from the form change the
 * window, while messages from the window are turned into update records that go back to the form.
 * A window is created with a shared class procedure that ties it to the controller waiting in a
 * global, after which its messages run through a thunk into HandleMessage. There hooks come first,
 * then the controller's own handling, then the system default and the work that must follow it.
 * Creation is guarded by a lock; disposal and re-creation set flags that cut the form off from the
 * dying window's messages.
 */
#include "ui/forms/winForms.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/app/kxScreen.h"
#include "foundation/system/kxSysInfo.h"
#include "foundation/threads/kxThreads2.h"
#include "foundation/app/winApplication.h"
#include "foundation/app/winWndUtils.h"
#include "graphics/bitmaps/FastDIB.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/text/winFontUtils.h"
#include "platform/gdi/osFont.h"
#include "platform/gdi/osGdi.h"
#include "platform/input/osInput.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/osProcess.h"
#include "platform/resources/osResources.h"
#include "platform/kernel/osThreads.h"
#include "platform/window/osCursors.h"
#include "platform/window/osMonitors.h"
#include "ui/forms/kvDrawForm.h"
#include "ui/forms/winMouseCursor.h"

namespace {

os::ATOM gClassAtom = 0;
bool gBackgroundSet = false;
TFColor gBackgroundColor;
os::HBRUSH gBackgroundBrush = nullptr;
TCriticalSection* gCreationLock = nullptr;
// The controller whose window is being made. CreateHandle sets it under the creation lock and
// FormCreationWndProc takes it with the window's first message.
TWinFormController* gCreating = nullptr;
bool gDarkAttribute20 = false;  // a build of 19041 or later was seen

using os::CLSID_TaskbarList;
using os::IID_ITaskbarList3;

constexpr os::DWORD kUiStateInitialize = 0x30003;  // UIS_INITIALIZE for UISF_HIDEFOCUS | UISF_HIDEACCEL
constexpr os::LRESULT kMenuCharClose = os::MNC_CLOSE << 16;
// The system uses the low four bits of a WM_SYSCOMMAND code itself, so they are masked off before
// comparing.
constexpr os::WPARAM kSysCommandMask = 0xFFF0;

inline uint16_t LowWord(uint64_t V) { return uint16_t(V & 0xFFFF); }

os::RECT ToRECT(const TRect& R) { return os::RECT{R.Left, R.Top, R.Right, R.Bottom}; }
TRect ToTRect(const os::RECT& R) { return TRect{R.left, R.top, R.right, R.bottom}; }

// The progress value of the taskbar: Progress of 2^31, rounded.
uint64_t ProgressValue(float Progress) {
  // A progress of 0.5 gives 1073741824. A full 1.0 gives 2147483648 and is capped to 2147483647,
  // the total that is passed along with it.
  const double v = std::nearbyint(double(Progress) * 2147483648.0);
  // Written as a negated comparison so that a NaN also gives 0.
  if (!(v > 0)) return 0;
  if (v > 2147483647.0) return 2147483647;
  return uint64_t(v);
}

}  // namespace

uint32_t TaskbarButtonCreatedMsg = 0;
uint32_t FreeFormMsg = 0;

TCriticalSection* CreationLock() {
  // Detach gives up the counted reference, so the lock stays for good. The first call makes it
  // without any guard of its own, which is why InitWinForms calls here at start-up.
  if (gCreationLock == nullptr) gCreationLock = New<TCriticalSection>().Detach();
  return gCreationLock;
}

TWinFormController* ControllerBeingCreated() { return gCreating; }

// ---------------------------------------------------------------------------
// Styles and states

uint8_t EffectiveBorderIcons(uint8_t BorderStyle, uint8_t Icons) {
  // Styles 0 and 4 have no caption to carry icons. Style 5 loses maximize, and style 6 loses
  // minimize as well.
  switch (BorderStyle) {
    case 0:
    case 4: return 0;
    case 5: return Icons & ~biMaximize;
    case 6: return Icons & ~(biMinimize | biMaximize);
    default: return Icons;
  }
}

uint32_t WindowStateStyleOf(uint8_t WindowState) {
  uint32_t style = 0;
  if (WindowState & wsMinimized) style |= os::WS_MINIMIZE;
  if (WindowState & wsMaximized) style |= os::WS_MAXIMIZE;
  return style;
}

TWindowStyles WindowStylesOf(uint8_t WindowState, uint8_t BorderStyle, uint8_t Icons, bool Visible, bool StayOnTop) {
  KvAssertMsg(BorderStyle <= 6, u"Invalid border style");
  constexpr uint32_t kSizeable = os::WS_CLIPSIBLINGS | os::WS_CLIPCHILDREN | os::WS_CAPTION | os::WS_THICKFRAME;
  TWindowStyles s;
  switch (BorderStyle) {
    case 0: s.Style = os::WS_POPUP; break;
    case 1: s.Style = kSizeable, s.ExStyle = os::WS_EX_WINDOWEDGE; break;
    case 2:
    // Style 3 gets the same bits as style 2, sizing frame included; its resizing is suppressed
    // later, in the WM_SYSCOMMAND case and in AfterDefault.
    case 3: s.Style = kSizeable, s.ExStyle = os::WS_EX_WINDOWEDGE | os::WS_EX_TOOLWINDOW; break;
    case 4: s.Style = os::WS_POPUP | os::WS_BORDER, s.ExStyle = os::WS_EX_WINDOWEDGE; break;
    default: s.Style = os::WS_CAPTION, s.ExStyle = os::WS_EX_WINDOWEDGE; break;
  }
  s.ExStyle |= os::WS_EX_CONTROLPARENT;
  if (StayOnTop) s.ExStyle |= os::WS_EX_TOPMOST;
  if (Visible) s.Style |= os::WS_VISIBLE;
  s.Style |= WindowStateStyleOf(WindowState);
  // The minimize and maximize boxes need WS_SYSMENU on the window, so they are left out without
  // the system menu icon.
  if (Icons & biSystemMenu) {
    s.Style |= os::WS_SYSMENU;
    if (Icons & biMinimize) s.Style |= os::WS_MINIMIZEBOX;
    if (Icons & biMaximize) s.Style |= os::WS_MAXIMIZEBOX;
  }
  if (Icons & biHelp) s.ExStyle |= os::WS_EX_CONTEXTHELP;
  return s;
}

uint8_t WindowStateOfPlacement(const os::WINDOWPLACEMENT& Placement) {
  switch (int(Placement.showCmd)) {
    case os::SW_SHOWMAXIMIZED: return wsMaximized;
    case os::SW_SHOWMINIMIZED:
    case os::SW_MINIMIZE:
      // Both flags together describe a minimized window that returns to maximized when restored.
      return (Placement.flags & os::WPF_RESTORETOMAXIMIZED) ? wsMinimized | wsMaximized : wsMinimized;
    default: return 0;
  }
}

uint8_t WindowStateOfWindow(os::HWND Window) {
  os::WINDOWPLACEMENT wp{};
  // The system requires the length to be filled in before the call.
  wp.length = sizeof(wp);
  if (!os::GetWindowPlacement(Window, &wp)) return 0;
  return WindowStateOfPlacement(wp);
}

int32_t WindowStateToShowCmd(uint8_t WindowState) {
  // Minimized wins when both flags are set; ShowForState handles that pair separately because one
  // show command cannot express it.
  if (WindowState & wsMinimized) return os::SW_SHOWMINIMIZED;
  if (WindowState & wsMaximized) return os::SW_SHOWMAXIMIZED;
  return os::SW_SHOWNORMAL;
}

bool SetDarkTitleBar(os::HWND Window, bool Dark) {
  // Builds below 17763 are refused. From 19041 on the attribute number is 20, before that 19.
  if (Win32Platform != 2 || Win32MajorVersion < 10 || Win32BuildNumber < 17763) return false;
  if (Win32BuildNumber >= 19041) gDarkAttribute20 = true;
  const uint32_t value = Dark ? 1 : 0;
  return ::DwmSetWindowAttribute(Window, gDarkAttribute20 ? 20u : 19u, &value, 4u) == os::S_OK;
}

bool UpdateLayeredWindowImage(os::HWND Window, TBitmap* Bitmap, int32_t Opacity, bool ClickThrough) {
  const os::LONG_PTR ex = os::LONG_PTR(os::WS_EX_LAYERED | (ClickThrough ? os::WS_EX_TRANSPARENT : 0));
  // The whole extended style is replaced, not merged. The call answers the former style and 0 is
  // taken as failure, so the window must have had some extended style before.
  if (WndAPI->SetWindowLongPtr(Window, os::GWL_EXSTYLE, ex) == 0) return false;
  if (Bitmap == nullptr || Bitmap->Width <= 0 || Bitmap->Height <= 0) return false;
  const int32_t w = Bitmap->Width, h = Bitmap->Height;
  const uint32_t opacity = uint32_t(std::clamp(Opacity, 0, 255));
  Ref<TDibBitmap> dib = CreateDibBitmap(w, h, 32);
  std::vector<TFColorA> row(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    Bitmap->GetPixels32(row, 0, 0, y, w);
    TFColorA* out = dib->DIB->Rows32[size_t(y)];
    for (int32_t x = 0; x < w; ++x) {
      TFColorA c = row[size_t(x)];
      // The layered window expects colours already multiplied by alpha. A pixel with alpha 255 and
      // colour value 200 at opacity 128 gets alpha 127 and colour 99.
      const uint32_t a = (uint32_t(c.A) * opacity) / 256;
      if (a < 255) {
        c.B = uint8_t((uint32_t(c.B) * a) / 256);
        c.G = uint8_t((uint32_t(c.G) * a) / 256);
        c.R = uint8_t((uint32_t(c.R) * a) / 256);
      }
      c.A = uint8_t(a);
      out[x] = c;
    }
  }
  os::RECT r{};
  if (!os::GetWindowRect(Window, &r)) RaiseLastOSError();
  // The window's present corner is passed as the target, so the new picture does not move it; the
  // size comes from the bitmap.
  os::POINT position{r.left, r.top};
  os::POINT source{0, 0};
  struct {
    int32_t cx, cy;
  } size{w, h};
  // AC_SRC_OVER, no flags, constant alpha 255, AC_SRC_ALPHA.
  uint8_t blend[4] = {0, 0, 255, 1};
  constexpr os::DWORD kUlwAlpha = 2;
  if (!os::UpdateLayeredWindow(Window, nullptr, &position, &size, dib->DIB->DC, &source, 0, blend, kUlwAlpha)) {
    if (os::GetLastError() == os::ERROR_CALL_NOT_IMPLEMENTED) return false;  // no layered windows here
    RaiseLastOSError();
  }
  return true;
}

// ---------------------------------------------------------------------------
// The form window class

TFColor GetFormBackgroundColor() {
  TFColor c;
  if (!GetDefaultFormColor(c)) {
    const os::COLORREF face = os::GetSysColor(os::COLOR_BTNFACE);
    // A COLORREF holds red in its low byte and blue in its third, while TFColor is filled blue
    // first.
    c = TFColor{uint8_t((face >> 16) & 0xFF), uint8_t((face >> 8) & 0xFF), uint8_t(face & 0xFF)};
    // Stored as the default, so later calls get this colour without asking the system again.
    SetDefaultFormColor(c);
  }
  return c;
}

os::HBRUSH GetFormBackgroundBrush() {
  const TFColor c = GetFormBackgroundColor();
  // The brush is kept until the colour differs from the one it was made for. It belongs to this
  // module and callers must not delete it.
  if (gBackgroundBrush == nullptr || !gBackgroundSet || c.R != gBackgroundColor.R || c.G != gBackgroundColor.G ||
      c.B != gBackgroundColor.B) {
    if (gBackgroundBrush) os::DeleteObject(gBackgroundBrush);
    gBackgroundBrush = os::CreateSolidBrush(os::RGB(c.R, c.G, c.B));
    gBackgroundColor = c;
    gBackgroundSet = true;
  }
  return gBackgroundBrush;
}

void RegisterFormWindowClass() {
  if (gClassAtom != 0) return;
  os::WNDCLASS wc{};
  wc.style = kFormClassStyle;
  // Serves just until a window's first message; FormCreationWndProc then puts the controller's
  // thunk in its place.
  wc.lpfnWndProc = &FormCreationWndProc;
  wc.hInstance = HInstance;
  wc.hIcon = os::LoadIcon(os::ProgramModule(), u"MAINICON");
  wc.hCursor = os::LoadCursor(nullptr, os::IDC_ARROW);
  wc.hbrBackground = GetFormBackgroundBrush();
  wc.lpszClassName = kFormClassName;
  const os::ATOM atom = WndAPI->RegisterClass(wc);
  if (atom == 0) RaiseLastOSError();
  gClassAtom = atom;
}

void UnregisterFormWindowClass() {
  // The atom is kept when the class could not be unregistered, for example while a window of it
  // still exists, so registration is not tried again.
  if (gClassAtom != 0 && WndAPI->UnregisterClass(kFormClassName, HInstance)) gClassAtom = 0;
  if (gBackgroundBrush) {
    os::DeleteObject(gBackgroundBrush);
    gBackgroundBrush = nullptr;
    gBackgroundSet = false;
  }
}

os::ATOM FormWindowClassAtom() { return gClassAtom; }

os::LRESULT FormCreationWndProc(os::HWND Wnd, uint32_t Msg, os::WPARAM WParam, os::LPARAM LParam) {
  TWinFormController* c = gCreating;
  // Taken at once, so a window created from within the handling of this message does not pick up
  // the same controller.
  gCreating = nullptr;
  if (c == nullptr || c->WndProcThunk != nullptr) return 0;
  // Set here rather than after CreateWindow returns, because the messages sent during creation
  // already need the handle.
  c->Handle = Wnd;
  c->ThunkWindow = Wnd;
  c->WndProcThunk =
      MakeWndProcThunk(Wnd, TStoreMethod::Of<&TWinFormController::HandleMessage>(c));
  WndAPI->SetWindowLongPtr(Wnd, os::GWLP_WNDPROC, os::LONG_PTR(reinterpret_cast<intptr_t>(c->WndProcThunk)));
  // The new procedure applies from the next message on, so this first one is passed to the thunk
  // by hand.
  return WndAPI->CallWindowProc(c->WndProcThunk, Wnd, Msg, WParam, LParam);
}

void RegisterWinFormController() { RegisterFormControllerFactory(&TWinFormController::Factory); }

// ---------------------------------------------------------------------------
// TWinFormController

TWinFormController::TWinFormController(TKvForm* AForm) : TCustomWinFormController(AForm) {
  TaskbarState = 0;
  AutoCapture = true;
}

void TWinFormController::Dispose() {
  // Must come before DestroyWindow: the messages it sends then go straight to the default
  // procedure in HandleMessage instead of reaching the form.
  FDisposing = true;
  if (Handle && FormCaptureWnd == Handle) FormCaptureWnd = nullptr;
  if (Handle) WndAPI->DestroyWindow(Handle);
  Handle = nullptr;
  // The thunk carries the window's messages, so it is removed after the window is gone.
  if (ThunkWindow) RemoveWndProcThunk(ThunkWindow);
  ThunkWindow = nullptr;
  WndProcThunk = nullptr;
  if (TaskbarList) {
    TaskbarList->Release();
    TaskbarList = nullptr;
  }
  TCustomWinFormController::Dispose();
}

os::HWND TWinFormController::GetOwnerWindow() {
  // An owned window gets no taskbar button of its own, so a form that wants one has no owner.
  // Style 4 is owned whatever its flag says.
  if (Form->InTaskbar && Form->BorderStyle != 4) return nullptr;
  if (OwnerController && OwnerController->Handle) return OwnerController->Handle;
  auto* app = dynamic_cast<TCustomWinApplication*>(Application);
  return app ? app->GetHandle() : nullptr;
}

void TWinFormController::CreateHandle() {
  // Makes repeated calls harmless, which is why the methods that need a window simply call this
  // first.
  if (Handle) return;
  RegisterFormWindowClass();
  const TWindowStyles styles =
      WindowStylesOf(Form->WindowState, Form->BorderStyle, EffectiveBorderIcons(Form->BorderStyle, Form->BorderIcons),
                     Form->Visible, Form->StayOnTop);
  TWndCreateParams p;
  p.ClassName = kFormClassName;
  p.WindowName = Form->Caption;
  p.Style = styles.Style;
  p.ExStyle = styles.ExStyle;
  p.X = Form->Left;
  p.Y = Form->Top;
  p.Width = Form->GetWidth();
  p.Height = Form->GetHeight();
  p.Parent = GetOwnerWindow();
  os::HWND made = nullptr;
  {
    // gCreating is shared by all controllers, so setting it and creating the window must not
    // overlap with another creation.
    TScopedLock lock(CreationLock());
    gCreating = this;
    // Clears what an earlier window left behind; FormCreationWndProc turns away a controller that
    // still has a thunk.
    if (ThunkWindow) RemoveWndProcThunk(ThunkWindow);
    ThunkWindow = nullptr;
    WndProcThunk = nullptr;
    try {
      made = WndAPI->CreateWindow(p, nullptr);
    } catch (...) {
      // Without this the next form window to appear would be tied to this controller.
      gCreating = nullptr;
      throw;
    }
    gCreating = nullptr;
  }
  if (made == nullptr) {
    // A window refused during creation leaves neither handle nor thunk.
    const os::DWORD error = os::GetLastError();
    if (ThunkWindow) RemoveWndProcThunk(ThunkWindow);
    ThunkWindow = nullptr;
    WndProcThunk = nullptr;
    Handle = nullptr;
    RaiseLastOSError(error);
  }
  const TFColorA bg = Form->BackgroundColor;
  if (IsDarkColor(TFColor{bg.B, bg.G, bg.R}))
    DarkTitleBar = SetDarkTitleBar(Handle, true);
  else
    DarkTitleBar = false;
  os::RECT r{};
  os::GetWindowRect(Handle, &r);
  // Position and size stay the same; SWP_FRAMECHANGED makes the system work out the frame anew.
  os::SetWindowPos(Handle, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   os::SWP_NOZORDER | os::SWP_NOACTIVATE | os::SWP_FRAMECHANGED);
  // Starts the window with focus rectangles and accelerator underlines hidden, as is usual until
  // the keyboard is used.
  if (Handle && Win32MajorVersion > 4) WndAPI->SendMessage(Handle, os::WM_CHANGEUISTATE, kUiStateInitialize, 0);
}

void TWinFormController::DestroyHandle() {
  // Handle is not reset here; the WM_DESTROY message does that in HandleMessage or WindowProc.
  if (Handle) WndAPI->DestroyWindow(Handle);
}

void TWinFormController::RecreateHandle() {
  // The old window's last messages (its hiding and deactivation) are not
  // the form's: the new window takes over the form's state as it stands.
  os::HWND old = Handle;
  FRecreating = true;
  try {
    DestroyHandle();
  } catch (...) {
    FRecreating = false;
    throw;
  }
  FRecreating = false;
  // CreateHandle returns early while a handle is set, so it has to be empty here even if
  // WM_DESTROY did not clear it.
  Handle = nullptr;
  if (old && FormCaptureWnd == old) FormCaptureWnd = nullptr;
  CreateHandle();
  // The new window has shown nothing yet, so its background may be erased until the first paint.
  Painted = false;
}

void TWinFormController::PostFree() {
  // Posted rather than freed on the spot, so the method that asks for it can finish before
  // HandleMessage frees the form.
  if (Handle) WndAPI->PostMessage(Handle, FreeFormMsg, 0, 0);
}

os::HWND TWinFormController::GetHandle() {
  CreateHandle();
  return Handle;
}

void TWinFormController::GetClientRect(TRect& R) {
  CreateHandle();
  os::RECT r{};
  os::GetClientRect(Handle, &r);
  R = ToTRect(r);
}

void TWinFormController::GetDefaultBounds(TRect& R) {
  os::RECT work{};
  os::SystemParametersInfo(os::SPI_GETWORKAREA, 0, &work, 0);
  const int64_t ww = int64_t(work.right) - work.left, wh = int64_t(work.bottom) - work.top;
  // Three quarters of the work area, centred. With a work area of 1920 by 1040, a frame of 4 and a
  // caption of 23, the width is 1437, the height 794, the left edge 241 and the top 123.
  const int64_t w = (ww - os::GetSystemMetrics(os::SM_CXFRAME)) * 3 / 4;
  const int64_t h = (wh - os::GetSystemMetrics(os::SM_CYFRAME) + os::GetSystemMetrics(os::SM_CYCAPTION)) * 3 / 4;
  const int64_t left = work.left + (ww - w) / 2, top = work.top + (wh - h) / 2;
  R = TRect{int32_t(left), int32_t(top), int32_t(left + w), int32_t(top + h)};
}

bool TWinFormController::HasMouseCapture() { return Handle != nullptr && os::GetCapture() == Handle; }

void TWinFormController::ClientToScreen(TPoint& P) {
  CreateHandle();
  os::POINT p{P.X, P.Y};
  os::ClientToScreen(Handle, &p);
  P = TPoint{p.x, p.y};
}

void TWinFormController::ScreenToClient(TPoint& P) {
  CreateHandle();
  os::POINT p{P.X, P.Y};
  os::ScreenToClient(Handle, &p);
  P = TPoint{p.x, p.y};
}

TPoint TWinFormController::GetClientOffset() {
  TPoint p{0, 0};
  ClientToScreen(p);
  // With the form at Left 100 and its client area starting at screen column 108, X is 8.
  return TPoint{p.X - Form->Left, p.Y - Form->Top};
}

bool TWinFormController::ContainsScreenPoint(TPoint P) {
  // The plain bounds test comes first; the system is asked only for points that pass it.
  if (Handle == nullptr || !TCustomWinFormController::ContainsScreenPoint(P)) return false;
  os::HWND w = os::WindowFromPoint(os::POINT{P.X, P.Y});
  // The point may be covered by another window. One of another thread does not count as the form,
  // whereas a child window of this one does.
  if (w == nullptr || os::GetWindowThreadProcessId(w, nullptr) != os::GetCurrentThreadId()) return false;
  return w == Handle || os::IsChild(Handle, w);
}

bool TWinFormController::SetBounds(const TRect& R) {
  if (Handle == nullptr) return false;
  // The form learns the new bounds from the WM_WINDOWPOSCHANGED message that follows, as it does
  // when the user moves the window.
  os::SetWindowPos(Handle, nullptr, R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top,
                   os::SWP_NOZORDER | os::SWP_NOACTIVATE | os::SWP_FRAMECHANGED);
  return true;
}

bool TWinFormController::SetCaption(const String& Text) {
  if (Handle == nullptr) return false;
  // The window's WM_SETTEXT brings the text back to the form in AfterDefault.
  WndAPI->SetWindowText(Handle, Text);
  return true;
}

bool TWinFormController::SetCursor(int32_t Cursor) {
  TFormUpdate u;
  u.Kind = fuCursor;
  u.Cursor = Cursor;
  // Recorded even without a window, so the WM_SETCURSOR case finds the value later. The rest
  // changes the picture at once if the pointer is already here, without waiting for a mouse move.
  RecordOne(u);
  if (Handle) {
    os::POINT p{};
    if (os::GetCursorPos(&p)) {
      os::HWND under = os::WindowFromPoint(p);
      if (under == Handle) {
        // Packs x into the low word and y into the high one. The 16-bit casts keep a negative
        // coordinate, as on a monitor left of the main one, from spilling into the other half.
        const os::LPARAM at = os::LPARAM(os::LONG(uint32_t(uint16_t(p.x)) | (uint32_t(uint16_t(p.y)) << 16)));
        // Over the caption or the frame the system's own cursor stays.
        if (WndAPI->SendMessage(Handle, os::WM_NCHITTEST, 0, at) == os::HTCLIENT) ApplyCursor(Cursor);
      } else if (under) {
        RefreshCursor();
      }
    }
  }
  return true;
}

void TWinFormController::ShowForState(uint8_t State) {
  // ShowWindow has no command for minimized and later maximized, so the placement carries the
  // second part as a flag.
  if (State == (wsMinimized | wsMaximized)) {
    os::WINDOWPLACEMENT wp{};
    wp.length = sizeof(wp);
    os::GetWindowPlacement(Handle, &wp);
    wp.showCmd = os::SW_MINIMIZE;
    wp.flags |= os::WPF_RESTORETOMAXIMIZED;
    os::SetWindowPlacement(Handle, &wp);
    // The layer only records the command of a hidden window's placement.
    if (!os::IsWindowVisible(Handle)) os::ShowWindow(Handle, os::SW_MINIMIZE);
  } else {
    os::ShowWindow(Handle, WindowStateToShowCmd(State));
  }
}

bool TWinFormController::SetVisible(bool Flag) {
  if (Flag == Form->Visible) return false;
  if (Flag) {
    CreateHandle();
    // The state is applied at showing time because SetWindowState refuses a hidden window.
    ShowForState(Form->WindowState);
    return true;
  }
  if (Handle == nullptr) return false;
  if (OwnerController && OwnerController->Handle) {
    // Enabled before the form is hidden: a disabled owner cannot take the activation, and the
    // system would hand it to some other window.
    os::EnableWindow(OwnerController->Handle, os::TRUE);
    os::SetActiveWindow(OwnerController->Handle);
  }
  os::ShowWindow(Handle, os::SW_HIDE);
  return true;
}

bool TWinFormController::SetTaskbarFlag(bool Flag) {
  if (Handle == nullptr) return false;
  TFormUpdate u;
  u.Kind = fuTaskbar;
  u.InTaskbar = Flag;
  RecordOne(u);
  // The flag decides in GetOwnerWindow whether the window has an owner, which is settled at
  // creation. It is recorded first so that the new window is made with it.
  RecreateHandle();
  return true;
}

bool TWinFormController::SetStayOnTop(bool Flag) {
  if (Handle == nullptr) return false;
  TFormUpdate u;
  u.Kind = fuStayOnTop;
  u.StayOnTop = Flag;
  RecordOne(u);
  os::SetWindowPos(Handle, Flag ? os::HWND_TOPMOST : os::HWND_NOTOPMOST, 0, 0, 0, 0,
                   os::SWP_NOSIZE | os::SWP_NOMOVE | os::SWP_NOACTIVATE | os::SWP_FRAMECHANGED);
  return true;
}

bool TWinFormController::SetWindowState(uint8_t State) {
  // Answers False for a hidden window, since ShowForState would make it appear.
  if (Handle == nullptr || !os::IsWindowVisible(Handle)) return false;
  TFormUpdate u;
  u.Kind = fuWindowState;
  u.WindowState = State;
  RecordOne(u);
  ShowForState(State);
  return true;
}

void TWinFormController::Restyle() {
  // Tells the WM_STYLECHANGING case to let the two style changes below pass as they are.
  Restyling = 1;
  const TWindowStyles s =
      WindowStylesOf(Form->WindowState, Form->BorderStyle, EffectiveBorderIcons(Form->BorderStyle, Form->BorderIcons),
                     Form->Visible, Form->StayOnTop);
  WndAPI->SetWindowLongPtr(Handle, os::GWL_STYLE, os::LONG_PTR(s.Style));
  WndAPI->SetWindowLongPtr(Handle, os::GWL_EXSTYLE, os::LONG_PTR(s.ExStyle));
  // The system keeps the old frame until SWP_FRAMECHANGED makes it measure the window again.
  os::SetWindowPos(Handle, nullptr, 0, 0, 0, 0,
                   os::SWP_NOMOVE | os::SWP_NOSIZE | os::SWP_NOZORDER | os::SWP_NOACTIVATE | os::SWP_FRAMECHANGED);
  Restyling = 0;
}

bool TWinFormController::SetBorderStyle(uint8_t Style) {
  if (Handle == nullptr) return false;
  TFormUpdate u;
  u.Kind = fuBorderStyle;
  u.BorderStyle = Style;
  // Recorded before Restyle, which works out the styles from the form's fields and not from an
  // argument.
  RecordOne(u);
  Restyle();
  NotifyForm(fuBorderStyle);
  return true;
}

bool TWinFormController::SetBorderIcons(uint8_t Icons) {
  if (Handle == nullptr) return false;
  TFormUpdate u;
  u.Kind = fuBorderIcons;
  u.BorderIcons = Icons;
  RecordOne(u);
  Restyle();
  NotifyForm(fuBorderIcons);
  return true;
}

void TWinFormController::SetFullScreen(bool Flag) {
  if (Flag == FullScreen) return;
  if (Flag) {
    FullScreen = true;
    // Bounds, border style and maximized state are kept before anything changes, because the calls
    // below alter all three on the form.
    SavedBounds = Form->GetBounds();
    TScreenMonitor* monitor = GetScreen()->MonitorFromRect(ToRECT(SavedBounds));
    if (monitor == nullptr) return;
    SavedBorderStyle = Form->BorderStyle;
    SavedMaximized = (Form->WindowState & wsMaximized) != 0;
    os::RECT r{};
    monitor->GetBoundsRect(r);
    Form->SetBorderStyle(0);
    Form->SetWindowState(Form->WindowState | wsMaximized);
    // Comes last so that the bounds set by maximizing are replaced by the full monitor, taskbar
    // area included.
    Form->SetBounds(ToTRect(r));
  } else {
    FullScreen = false;
    // Undone in the order it was set up, state before border; the saved bounds go last, so the
    // earlier steps cannot overwrite them.
    if (!SavedMaximized) Form->SetWindowState(Form->WindowState & ~wsMaximized);
    Form->SetBorderStyle(SavedBorderStyle);
    Form->SetBounds(SavedBounds);
  }
}

void TWinFormController::FlashTaskbar() {
  if (Handle == nullptr) return;
  // Ten flashes, 50 milliseconds apart, of both caption and taskbar button.
  os::FLASHWINFO info{sizeof(os::FLASHWINFO), Handle, os::FLASHW_ALL, 10, 50};
  os::FlashWindowEx(&info);
}

void TWinFormController::Activate() {
  KvAssertMsg(Handle != nullptr, u"Activate without a window");
  os::SetActiveWindow(Handle);
}

void TWinFormController::Close() {
  const int32_t action = GetCloseAction();
  switch (action) {
    case caNone: break;
    case caHide: Form->SetVisible(false); break;
    case caFree:
      Form->SetVisible(false);
      // Close may run inside a message of this very window, hence the delayed freeing.
      PostFree();
      break;
    case caMinimize: Form->SetWindowState(wsMinimized); break;
    default: KvAssertFail(u"Invalid close action");
  }
}

void TWinFormController::SetMouseCapture() {
  KvAssertMsg(Handle != nullptr, u"SetMouseCapture without a window");
  os::SetCapture(Handle);
  // Checked afterwards, so FormCaptureWnd names this window only if the capture was really
  // obtained.
  if (os::GetCapture() == Handle) {
    FormCaptureWnd = Handle;
    NotifyForm(fuCaptureChanged);
  }
}

void TWinFormController::ReleaseMouseCapture() {
  KvAssertMsg(Handle != nullptr, u"ReleaseMouseCapture without a window");
  // The WM_CAPTURECHANGED message that follows clears FormCaptureWnd and notifies the form, so
  // neither is done here.
  if (os::GetCapture() == Handle) os::ReleaseCapture();
}

void TWinFormController::InvalidateAll() {
  KvAssertMsg(Handle != nullptr, u"InvalidateAll without a window");
  os::InvalidateRect(Handle, nullptr, os::FALSE);
}

void TWinFormController::InvalidateRect(const TRect& R) {
  KvAssertMsg(Handle != nullptr, u"InvalidateRect without a window");
  const os::RECT r = ToRECT(R);
  os::InvalidateRect(Handle, &r, os::FALSE);
}

bool TWinFormController::IsActive() { return Handle != nullptr && os::GetForegroundWindow() == Handle; }

bool TWinFormController::IsKeyDown(int32_t Key) { return (os::GetKeyState(Key) & 0x8000) != 0; }

TFColorA TWinFormController::GetBackgroundColor() {
  const TFColor c = GetFormBackgroundColor();
  return TFColorA{c.B, c.G, c.R, 255};
}

void TWinFormController::ShowModal(TFormController* Owner) {
  // Ends a drag or a similar mode in the window holding the mouse, which would otherwise keep the
  // input from the modal form.
  if (os::HWND capture = os::GetCapture()) WndAPI->SendMessage(capture, os::WM_CANCELMODE, 0, 0);
  auto* owner = dynamic_cast<TWinFormController*>(Owner);
  if (owner == nullptr) {
    TCustomWinFormController::ShowModal(Owner);
    return;
  }
  TWinFormController* previous = OwnerController;
  OwnerController = owner;
  // As a destructor it also runs when the modal loop throws, so the owner does not stay disabled
  // and the former OwnerController comes back.
  struct Restore {
    TWinFormController* Self;
    TWinFormController* Owner;
    TWinFormController* Previous;
    ~Restore() {
      if (Owner->Handle) os::EnableWindow(Owner->Handle, os::TRUE);
      Self->OwnerController = Previous;
    }
  } restore{this, owner, previous};
  // The owner needs a window first: RecreateHandle then makes this form's window anew, owned by it
  // unless the form has its own taskbar button.
  owner->CreateHandle();
  RecreateHandle();
  // Disabled after the re-creation and enabled again by Restore, or earlier by SetVisible when the
  // form is hidden.
  os::EnableWindow(owner->Handle, os::FALSE);
  TCustomWinFormController::ShowModal(Owner);
}

void TWinFormController::ShowNoActivate(TFormController*) {
  CreateHandle();
  os::ShowWindow(Handle, os::SW_SHOWNOACTIVATE);
  if (Form->BorderStyle == 4)
    os::SetWindowPos(Handle, os::HWND_TOPMOST, 0, 0, 0, 0,
                     os::SWP_NOSIZE | os::SWP_NOMOVE | os::SWP_NOACTIVATE | os::SWP_FRAMECHANGED);
}

void TWinFormController::FormEvent(TObject* Sender, int32_t Kind, void* Data) {
  // A text key was offered to the client, so the characters that follow go straight into it;
  // KeyHandler reads this flag.
  if (Kind == ickTextKey) CharsToClient = true;
  TCustomWinFormController::FormEvent(Sender, Kind, Data);
}

void TWinFormController::ApplyTaskbarProgress() {
  TaskbarList->SetProgressState(Handle, TaskbarState);
  // The remaining state, no progress, has no value to show.
  if (TaskbarState == TBPF_NORMAL || TaskbarState == TBPF_ERROR || TaskbarState == TBPF_PAUSED)
    TaskbarList->SetProgressValue(Handle, ProgressValue(TaskbarProgress), 2147483647);
}

bool TWinFormController::SetTaskbarProgress(int32_t State, float Progress) {
  static constexpr uint8_t kStates[4] = {TBPF_NOPROGRESS, TBPF_NORMAL, TBPF_ERROR, TBPF_PAUSED};
  if (State < 0 || State > 3) return false;
  // Both values are kept even when no taskbar button exists yet; ApplyTaskbarProgress sends them
  // once it is created.
  TaskbarState = kStates[State];
  TaskbarProgress = Progress;
  if (TaskbarList == nullptr) return false;
  TaskbarList->SetProgressState(Handle, TaskbarState);
  // Answers False here although the state was sent, because no value follows.
  if (TaskbarState == TBPF_NOPROGRESS) return false;
  return TaskbarList->SetProgressValue(Handle, ProgressValue(Progress), 2147483647) == os::S_OK;
}

bool TWinFormController::UpdateLayeredImage(TObject* Bitmap, int32_t Opacity) {
  CreateHandle();
  return UpdateLayeredWindowImage(Handle, dynamic_cast<TBitmap*>(Bitmap), Opacity, true);
}

void TWinFormController::UpdateImeComposition(const TImeCompositionInfo& Info) {
  bool setPosition = false, setFont = false;
  if (Info.Active) {
    // The system is told only of what differs from the last caret and font sent.
    if (!(Info.Caret == ImePoint)) {
      ImePoint = Info.Caret;
      setPosition = true;
    }
    if (!SameFontFace(Info.Font, ImeFont)) {
      ImeFont = Info.Font;
      setFont = true;
    }
  } else {
    // A point no real caret has, so the next active composition counts as moved and its position
    // is sent again.
    ImePoint = TPoint{-2147483647, -2147483647};
    setPosition = true;
  }
  if (setPosition || setFont) UpdateIme(setPosition, setFont);
}

void TWinFormController::UpdateIme(bool SetPosition, bool SetFont) {
  if (Handle == nullptr) return;
  os::HIMC context = os::ImmGetContext(Handle);
  if (context == nullptr) return;
  if (SetPosition) {
    os::COMPOSITIONFORM form{};
    form.dwStyle = os::CFS_POINT;
    form.ptCurrentPos = os::POINT{ImePoint.X, ImePoint.Y};
    os::ImmSetCompositionWindow(context, &form);
  }
  if (SetFont) {
    os::LOGFONT lf{};
    // The point size of the font is turned into pixels with the vertical resolution of the screen.
    const os::POINT dpi = GetScreen()->GetPixelsPerInch();
    if (FontParamsToLogFont(lf, dpi.y, ImeFont.Face, ImeFont.Size, ImeFont.Style))
      os::ImmSetCompositionFont(context, &lf);
  }
  // Each context obtained from the window has to be given back, also when the font could not be
  // converted.
  os::ImmReleaseContext(Handle, context);
}

// ---------------------------------------------------------------------------
// Messages

os::LRESULT TWinFormController::HandleMessage(TWndMessage& Message) {
  // The second test matters before InitWinForms has run: FreeFormMsg is then 0, which is also the
  // number of WM_NULL.
  if (Message.Msg == FreeFormMsg && FreeFormMsg != 0) {
    // The creator's reference goes: the form, this controller and the window
    // go with it.
    Free(Form);
    return 0;
  }
  TMessage m{Message.Msg, Message.WParam, Message.LParam, 0};
  // The window is on its way out. Its messages get the default treatment without hooks or form,
  // apart from noting that the handle is gone.
  if (FDisposing || FRecreating) {
    if (m.Msg == os::WM_DESTROY) Handle = nullptr;
    return WndAPI->DefWindowProc(Message.Wnd, m.Msg, m.WParam, m.LParam);
  }
  // The form and this controller live to the end of the message, whatever
  // its handlers do (unless their last reference is already going).
  struct Keep {
    TRefObject* Obj;
    explicit Keep(TRefObject* O) : Obj(O && O->TryAddRef() ? O : nullptr) {}
    ~Keep() {
      if (Obj) Free(Obj);
    }
  } keepForm(Form), keepSelf(this);
  bool handled = false;
  // A hook that sets handled skips both WindowProc and the system default. DispatchAfter still
  // runs and can change the result that is returned.
  HookManager->DispatchBefore(this, Message.Wnd, m, handled);
  if (!handled) WindowProc(Message.Wnd, m, handled);
  if (!handled) {
    m.Result = WndAPI->DefWindowProc(Message.Wnd, m.Msg, m.WParam, m.LParam);
    AfterDefault(Message.Wnd, m);
  }
  HookManager->DispatchAfter(this, Message.Wnd, m);
  return m.Result;
}

void TWinFormController::WindowProc(os::HWND Window, TMessage& Message, bool& Handled) {
  // Handled stays False on this path, so the system default also sees the mouse message.
  if (TranslateMouseMessage(Window, Message, TMouseMessageHandler::Of<&TWinFormController::MouseHandler>(this)))
    return;
  if (TranslateWheelMessage(Window, Message, TWheelMessageHandler::Of<&TKvForm::DoMouseWheel>(Form))) return;
  if (TranslateKeyMessage(Window, Message, TKeyMessageHandler::Of<&TWinFormController::KeyHandler>(this), KeyState,
                          true)) {
    // The key path reports whether the key was consumed; one that was not goes on to the system
    // default.
    Handled = KeyState.Consumed;
    return;
  }
  // The shell sends this once the button exists, and again after it restarts, so the old interface
  // is released and the stored progress applied to the new one.
  if (TaskbarButtonCreatedMsg != 0 && Message.Msg == TaskbarButtonCreatedMsg) {
    if (TaskbarList) {
      TaskbarList->Release();
      TaskbarList = nullptr;
    }
    void* list = nullptr;
    if (os::CoCreateInstance(CLSID_TaskbarList, nullptr, os::CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &list) ==
            os::S_OK &&
        list) {
      TaskbarList = static_cast<ITaskbarList3*>(list);
      TaskbarList->HrInit();
      ApplyTaskbarProgress();
    }
  }
  switch (Message.Msg) {
    case os::WM_DESTROY: Handle = nullptr; break;
    case os::WM_ACTIVATE: {
      TFormUpdate u[2];
      // Visibility and state are read from the window and reported before the default runs; the
      // activation itself follows in AfterDefault.
      u[0].Kind = fuVisible;
      u[0].Visible = os::IsWindowVisible(Window) ? 1 : 0;
      u[1].Kind = fuWindowState;
      u[1].WindowState = WindowStateOfWindow(Window);
      UpdateForm(u, 2);
      break;
    }
    case os::WM_PAINT:
      if (PaintHandler) {
        PaintHandler(this, Window, Message, Handled);
      } else {
        os::PAINTSTRUCT ps{};
        os::BeginPaint(Window, &ps);
        PaintForm(ToTRect(ps.rcPaint));
        os::EndPaint(Window, &ps);
      }
      Painted = true;
      break;
    case os::WM_CLOSE:
      // Handled before Close runs, because the system default would destroy the window whatever
      // the close action says.
      Handled = true;
      Close();
      break;
    case os::WM_ERASEBKGND:
      // After the first paint the form's own drawing covers the area, and erasing in between would
      // flicker. Until then the class brush fills it.
      if (Painted) {
        Message.Result = 1;
        Handled = true;
      }
      break;
    case os::WM_SETCURSOR:
      // The low word is the hit code. Borders and caption are left to the system so that their
      // sizing cursors appear.
      if (LowWord(uint64_t(Message.LParam)) == os::HTCLIENT) {
        ApplyCursor(Form->Cursor);
        Message.Result = 1;
        Handled = true;
      }
      break;
    case os::WM_MOUSEACTIVATE:
      if (Form->ShownNoActivate) {
        Message.Result = os::MA_NOACTIVATE;
        Handled = true;
      }
      break;
    case os::WM_WINDOWPOSCHANGED: {
      // Read from the window and not from the message, so the form gets what really holds now.
      // Handled stays False because the default procedure derives WM_SIZE and WM_MOVE from this
      // message.
      os::RECT r{};
      os::GetWindowRect(Window, &r);
      TFormUpdate u[4];
      u[0].Kind = fuPosition;
      u[0].Left = r.left;
      u[0].Top = r.top;
      u[1].Kind = fuSize;
      u[1].Width = r.right - r.left;
      u[1].Height = r.bottom - r.top;
      u[2].Kind = fuStayOnTop;
      u[2].StayOnTop = (WndAPI->GetWindowLongPtr(Window, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST) ? 1 : 0;
      u[3].Kind = fuWindowState;
      u[3].WindowState = WindowStateOfWindow(Window);
      UpdateForm(u, 4);
      break;
    }
    case os::WM_STYLECHANGING:
      // Changes made from elsewhere may touch unmanaged bits only; the managed ones are put back
      // to what the form's fields call for.
      if (!Restyling && Message.LParam != 0) {
        auto* ss = reinterpret_cast<os::STYLESTRUCT*>(Message.LParam);
        const TWindowStyles s = WindowStylesOf(Form->WindowState, Form->BorderStyle,
                                               EffectiveBorderIcons(Form->BorderStyle, Form->BorderIcons),
                                               Form->Visible, Form->StayOnTop);
        // The index is negative (GWL_STYLE is -16) and arrives widened to 64 bits, so it is cut to
        // 32 bits before the comparison.
        const int32_t which = int32_t(uint32_t(uint64_t(Message.WParam)));
        if (which == os::GWL_STYLE)
          ss->styleNew = (ss->styleNew & ~kManagedStyles) | (s.Style & kManagedStyles);
        else if (which == os::GWL_EXSTYLE)
          ss->styleNew = (ss->styleNew & ~kManagedExStyles) | (s.ExStyle & kManagedExStyles);
      }
      break;
    case os::WM_NCLBUTTONDOWN:
    case os::WM_NCRBUTTONDOWN:
    case os::WM_NCMBUTTONDOWN:
    // Presses on the frame are only announced here; the default still carries out the move, resize
    // or menu.
    case os::WM_NCXBUTTONDOWN: NotifyForm(fuFrameMouseDown); break;
    case os::WM_IME_STARTCOMPOSITION: UpdateIme(true, true); break;
    case os::WM_SYSCOMMAND:
      // The low bits name the dragged edge: 0xF001 becomes 0xF000, which is SC_SIZE. Style 3 has a
      // sizing frame but must not be resized.
      if ((uint64_t(Message.WParam) & kSysCommandMask) == os::SC_SIZE && Form->BorderStyle == 3) {
        Handled = true;
        Message.Result = 0;
      }
      break;
    case os::WM_MENUCHAR:
      // Tells the system to close the menu, which avoids the beep for a character that matches no
      // item.
      Message.Result = kMenuCharClose;
      Handled = true;
      break;
    case os::WM_SIZING:
      if (Message.LParam != 0) {
        auto* r = reinterpret_cast<os::RECT*>(Message.LParam);
        TRect t = ToTRect(*r);
        // The rectangle is the one being dragged; writing the adjusted one back is what limits the
        // resize.
        Form->AdjustBounds(t);
        *r = ToRECT(t);
      }
      break;
    case os::WM_GETMINMAXINFO:
      // No live sizing message reaches the window here: the smallest size
      // the form's subscribers allow goes to the desktop as the minimum.
      if (Message.LParam != 0) {
        auto* info = reinterpret_cast<os::MINMAXINFO*>(Message.LParam);
        // Starts with no size at the form's corner, so whatever extent AdjustBounds gives it is
        // the minimum. Subscribers that insist on 300 by 200 lead to exactly that track size.
        TRect t{Form->Left, Form->Top, Form->Left, Form->Top};
        Form->AdjustBounds(t);
        info->ptMinTrackSize = os::POINT{t.Right - t.Left, t.Bottom - t.Top};
      }
      break;
    case os::WM_CAPTURECHANGED:
      // Cleared only when the capture went nowhere; it may have passed to another window.
      if (os::GetCapture() == nullptr) FormCaptureWnd = nullptr;
      NotifyForm(fuCaptureChanged);
      break;
    default: break;
  }
}

// Reached only when nobody handled the message, so these steps see the window after the system has
// applied its part.
void TWinFormController::AfterDefault(os::HWND Window, TMessage& Message) {
  TFormUpdate u;
  switch (Message.Msg) {
    case os::WM_ACTIVATE:
      // The low word is the activation state, 0 for a window losing it; the high word merely tells
      // whether the window is minimized.
      u.Kind = LowWord(uint64_t(Message.WParam)) != 0 ? fuActivated : fuDeactivated;
      RecordOne(u);
      break;
    case os::WM_SETTEXT:
      u.Kind = fuCaption;
      // Read back from the window, as the default procedure has just stored the text.
      WndAPI->GetWindowText(u.Caption, Window);
      RecordOne(u);
      break;
    case os::WM_SHOWWINDOW:
      u.Kind = fuVisible;
      u.Visible = Message.WParam != 0;
      RecordOne(u);
      break;
    case os::WM_CANCELMODE:
      u.Kind = os::GetActiveWindow() == Window ? fuActivated : fuDeactivated;
      RecordOne(u);
      break;
    case os::WM_NCHITTEST:
      // The codes from HTLEFT to HTBOTTOMRIGHT are the sizing edges and corners. Reporting them as
      // client area keeps a style 3 form from being resized by its frame.
      if (Form->BorderStyle == 3 && Message.Result >= os::HTLEFT && Message.Result <= os::HTBOTTOMRIGHT)
        Message.Result = os::HTCLIENT;
      break;
    // WM_NCPAINT and WM_NCACTIVATE: the desktop draws the frame; the line
    // above the client area would lie outside every surface of ours.
    default: break;
  }
}

void TWinFormController::MouseHandler(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) {
  bool release = false;
  if (AutoCapture && Handle) {
    if (Action == maDown) {
      if (os::GetCapture() != Handle) SetMouseCapture();
    } else if (Action == maUp && (Shift & (ssLeft | ssRight | ssMiddle)) == 0) {
      release = true;
    }
  }
  os::POINT p{};
  // The pointer's present position replaces the one in the message, which may be out of date when
  // the queue is behind. The message's position stays if there is no window or the query fails.
  if (Handle && os::GetCursorPos(&p)) {
    os::ScreenToClient(Handle, &p);
    X = p.x;
    Y = p.y;
  }
  Form->MouseEvent(Shift, X, Y, Button, Action);
  // Asked again after the event, because its handlers may have destroyed the window or passed the
  // capture on.
  if (release && Handle && os::GetCapture() == Handle) os::ReleaseCapture();
}

void TWinFormController::KeyHandler(uint8_t Shift, uint16_t& Key, uint8_t Kind) {
  if (InputClient == nullptr) {
    Form->KeyEvent(Shift, Key, Kind);
    return;
  }
  // Held for the whole key, since the handlers may move the focus to another control; the end
  // notification then still goes to the client that got the beginning.
  Ref<TTextInputClient> client(InputClient);
  NotifyInputClient(client.Get(), ickKeyBegin);
  // A key press comes first and clears CharsToClient below; if the form then offers it as a text
  // key, FormEvent sets the flag and the character lands here. Codes under 32, such as Tab and
  // Enter, go to the form instead.
  if (Kind == kkChar && CharsToClient && Key >= 32) {
    InsertClientText(client.Get(), String(1, char16_t(Key)));
  } else {
    CharsToClient = false;
    Form->KeyEvent(Shift, Key, Kind);
  }
  NotifyInputClient(client.Get(), ickKeyEnd);
}

// ---------------------------------------------------------------------------

void InitWinForms() {
  // Made now, so that threads creating forms later find the lock in place.
  CreationLock();
  // The system gives the same number to every program that registers this name, which is how the
  // shell's broadcast is recognised.
  TaskbarButtonCreatedMsg = WndAPI->RegisterWindowMessage(u"TaskbarButtonCreated");
  FreeFormMsg = uint32_t(HookManager->AllocMessageId());
  // A factory registered earlier is left in charge.
  if (RegisteredFormControllerFactory() == nullptr) RegisterWinFormController();
}
