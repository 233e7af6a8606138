// The window and message core of the platform layer: window classes, a table
// of windows with generation-counted handles, window procedures, one message
// queue per thread, post and send, capture, hit-testing over our own windows,
// message boxes and the clipboard listener list.
//
// Windows here live in the layer alone (hidden, message-only and child
// windows, and top-level windows until an SDL back end shows them), so the
// whole core runs without a display. Messages keep their usual numbers and
// parameter layouts, and what a call reports through messages (creation,
// destruction, position, show state, style, capture) is sent inside the call.
//
// Threads: the UI thread (set with SetUIThread) creates, changes and destroys
// windows; doing so on another thread raises the assertion installed with
// SetAssertionHandler. Posting, IsWindow and the read-only queries are safe
// from any thread. SendMessage to a window of another thread is not provided
// (an assertion as well): workers post.
//
// A waiting GetMessage on the UI thread pumps and waits through the installed
// event source (the SDL source when one is registered); without a source,
// and on every other thread, it waits on a condition variable.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/osTypes.h"

namespace os {

// The program's name on the desktop: its desktop entry is "vesperine.desktop"
// (share/applications) and every window shown carries the name as its X
// class and instance (WM_CLASS), whatever the program's file is called, so
// that docks and task bars match the windows and the taskbar's progress to
// the entry (its StartupWMClass).
inline constexpr char kDesktopName[] = "vesperine";

using HINSTANCE = HMODULE;
using HMENU = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HDC = HANDLE;
using ATOM = WORD;

using WNDPROC = LRESULT (*)(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

struct POINT {
  LONG x;
  LONG y;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// Right and bottom are exclusive: a rectangle is empty when right ≤ left or
// bottom ≤ top.
inline bool IsRectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

struct WNDCLASSEX {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCT {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);

struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};

struct STYLESTRUCT {
  DWORD styleOld;
  DWORD styleNew;
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;  // TRUE when the background still has to be erased
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

struct FLASHWINFO {
  UINT cbSize;
  HWND hwnd;
  DWORD dwFlags;
  UINT uCount;
  DWORD dwTimeout;
};

// A class name given as an atom (MAKEINTATOM).
inline LPCWSTR MAKEINTATOM(ATOM atom) { return reinterpret_cast<LPCWSTR>(uintptr_t(atom)); }

// ---------------------------------------------------------------------------
// Messages

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr UINT WM_NCXBUTTONDOWN = 0x00AB;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_MENUCHAR = 0x0120;
inline constexpr UINT WM_CHANGEUISTATE = 0x0127;
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSELAST = 0x020D;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_CLIPBOARDUPDATE = 0x031D;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;
inline constexpr LRESULT MA_ACTIVATE = 1;
inline constexpr LRESULT MA_NOACTIVATE = 3;
inline constexpr LRESULT MNC_CLOSE = 1;
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_RESTORE = 0xF120;
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr WPARAM WA_CLICKACTIVE = 2;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// ---------------------------------------------------------------------------
// Styles

inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;

inline constexpr int CW_USEDEFAULT = int(0x80000000);
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(intptr_t(-3));
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(intptr_t(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(intptr_t(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(intptr_t(-2));

// ---------------------------------------------------------------------------
// Window classes

// An atom (from 0xC000), or 0 with ERROR_CLASS_ALREADY_EXISTS when the name
// (compared case-insensitively) is taken. Style, procedure, icon, cursor and
// brush are kept.
ATOM RegisterClass(const WNDCLASS* wc);
ATOM RegisterClassEx(const WNDCLASSEX* wc);
// FALSE with ERROR_CLASS_HAS_WINDOWS while windows of the class exist, with
// ERROR_CLASS_DOES_NOT_EXIST for an unknown (or predefined) class.
BOOL UnregisterClass(LPCWSTR className, HINSTANCE instance);
// Copies a class. The predefined classes "STATIC" and "BUTTON" exist: their
// procedure keeps the font of WM_SETFONT and answers WM_GETFONT with it (0
// before); everything else goes to DefWindowProc.
BOOL GetClassInfo(HINSTANCE instance, LPCWSTR className, WNDCLASS* wc);
BOOL GetClassInfoEx(HINSTANCE instance, LPCWSTR className, WNDCLASSEX* wc);

// ---------------------------------------------------------------------------
// Windows

// Sends, before it returns: WM_GETMINMAXINFO (top-level windows), WM_NCCREATE
// (FALSE fails the creation), WM_NCCALCSIZE, WM_CREATE (-1 fails it: the
// window then gets WM_DESTROY and WM_NCDESTROY), WM_SIZE, WM_MOVE; with
// WS_VISIBLE it goes on as ShowWindow(SW_SHOW). WS_CHILD makes a child of
// parent (coordinates in its client area), HWND_MESSAGE a message-only
// window, another parent the owner of a top-level window.
HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                    int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    void* param);
// Owned windows first; releases the capture (WM_CAPTURECHANGED); WM_DESTROY
// to the window, then its children (parent first); WM_NCDESTROY to the
// children first, the window last. Afterwards the handle stays dead and the
// window's posted messages are dropped.
BOOL DestroyWindow(HWND wnd);
// False for 0, a destroyed window and any value that never was a window.
BOOL IsWindow(HWND wnd);

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;

LONG_PTR GetWindowLongPtr(HWND wnd, int index);
// Answers the previous value. Style changes send WM_STYLECHANGING (the
// procedure may edit styleNew) and WM_STYLECHANGED.
LONG_PTR SetWindowLongPtr(HWND wnd, int index, LONG_PTR value);

LRESULT CallWindowProc(WNDPROC proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Same thread: through WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH.
BOOL SetWindowText(HWND wnd, LPCWSTR text);
int GetWindowText(HWND wnd, LPWSTR buffer, int maxCount);
int GetWindowTextLength(HWND wnd);

// Outer rectangle in screen coordinates; the client rectangle (0, 0, w, h).
BOOL GetWindowRect(HWND wnd, RECT* rect);
BOOL GetClientRect(HWND wnd, RECT* rect);
BOOL ClientToScreen(HWND wnd, POINT* pt);
BOOL ScreenToClient(HWND wnd, POINT* pt);

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;
// Answers the previous visibility; sends WM_SHOWWINDOW when it changes, then
// WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED.
BOOL ShowWindow(HWND wnd, int cmd);
BOOL IsWindowVisible(HWND wnd);
BOOL IsIconic(HWND wnd);
BOOL IsZoomed(HWND wnd);

inline constexpr UINT WPF_RESTORETOMAXIMIZED = 2;
// rcNormalPosition: the restored rectangle, in screen coordinates for a
// top-level window and in the parent's client coordinates for a child.
BOOL GetWindowPlacement(HWND wnd, WINDOWPLACEMENT* wp);
// Applies the rectangle; the show command is applied to a visible window and
// only recorded (minimised, maximised or normal) for a hidden one.
BOOL SetWindowPlacement(HWND wnd, const WINDOWPLACEMENT* wp);

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
// Sends WM_WINDOWPOSCHANGING (the procedure may edit the WINDOWPOS) and
// WM_WINDOWPOSCHANGED (whose DefWindowProc sends WM_MOVE and WM_SIZE for what
// changed); HWND_TOPMOST / HWND_NOTOPMOST set or clear WS_EX_TOPMOST first.
BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND wnd, int x, int y, int width, int height, BOOL repaint);

inline constexpr UINT GW_OWNER = 4;
HWND GetParent(HWND wnd);
HWND GetWindow(HWND wnd, UINT cmd);
// Re-parents keeping the position relative to the new parent; answers the
// old parent. A null parent makes a top-level window.
HWND SetParent(HWND wnd, HWND newParent);
BOOL IsChild(HWND parent, HWND wnd);

// The creating thread's id; *processId (when given) the process id.
DWORD GetWindowThreadProcessId(HWND wnd, DWORD* processId);

// Our own visible windows only: topmost windows first, then the most recently
// raised; the deepest visible child containing the point. NULL elsewhere.
HWND WindowFromPoint(POINT pt);

// The process-wide capture. SetCapture answers the previous holder; the
// previous holder gets WM_CAPTURECHANGED (lParam the new holder, or 0).
HWND GetCapture();
HWND SetCapture(HWND wnd);
BOOL ReleaseCapture();

// ---------------------------------------------------------------------------
// Activation, focus and input state
//
// The active window is a top-level window of ours; GetForegroundWindow
// answers it while this program is in front and NULL while another program
// is. Activation sends WM_NCACTIVATE and WM_ACTIVATE to the window losing it
// (WA_INACTIVE) and then to the window gaining it, then WM_KILLFOCUS and
// WM_SETFOCUS; the back-end window is raised. The display server's own focus
// changes arrive as the same messages; losing it releases the capture.

HWND GetActiveWindow();
// Answers the previous active window; NULL for a child or hidden window.
HWND SetActiveWindow(HWND wnd);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND wnd);
HWND GetFocus();
// Activates the top-level window of wnd when needed; answers the previous
// focus. NULL takes the focus away (WM_KILLFOCUS only).
HWND SetFocus(HWND wnd);

// Sends WM_ENABLE when the state changes; answers TRUE when the window was
// disabled before. A disabled window gets no mouse or key input.
BOOL EnableWindow(HWND wnd, BOOL enable);
BOOL IsWindowEnabled(HWND wnd);

inline constexpr DWORD FLASHW_STOP = 0;
inline constexpr DWORD FLASHW_CAPTION = 1;
inline constexpr DWORD FLASHW_TRAY = 2;
inline constexpr DWORD FLASHW_ALL = 3;
// Asks the desktop to draw attention to the window (FLASHW_STOP ends it);
// answers whether it was flashing.
BOOL FlashWindowEx(const FLASHWINFO* info);

// Per-pixel alpha windows (WS_EX_LAYERED top-level windows): the picture of
// src (size: two 32-bit values, the window's client size when NULL) becomes
// the window's content, placed at dstPt; with ULW_ALPHA 2 the blend
// {op, flags, constant alpha, AC_SRC_ALPHA 1} applies the source's
// premultiplied alpha. Needs a compositing manager on the display: FALSE
// with ERROR_CALL_NOT_IMPLEMENTED without one (or without a display), with
// ERROR_INVALID_PARAMETER for a window that is not layered. Click-through
// with WS_EX_TRANSPARENT. Whole-window alpha is not available:
// SetLayeredWindowAttributes answers FALSE with ERROR_CALL_NOT_IMPLEMENTED.
BOOL UpdateLayeredWindow(HWND wnd, HDC dst, POINT* dstPt, void* size, HDC src, POINT* srcPt,
                         DWORD key, void* blend, DWORD flags);
BOOL SetLayeredWindowAttributes(HWND wnd, DWORD key, BYTE alpha, DWORD flags);

// ---------------------------------------------------------------------------
// Painting
//
// Each window has one update rectangle (client coordinates) and an erase
// flag. GetMessage and PeekMessage make WM_PAINT for a visible window whose
// rectangle is not empty once no posted message and no quit waits; the
// message stays until the window validates. Exposure and size changes of a
// shown window invalidate its whole client area and its visible children's,
// with erase.

// rect nullptr: the whole client area.
BOOL InvalidateRect(HWND wnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND wnd, const RECT* rect);
// TRUE when the update rectangle is not empty; copies it when rect is given.
BOOL GetUpdateRect(HWND wnd, RECT* rect, BOOL erase);
// Sends WM_PAINT inside the call when the update rectangle is not empty.
BOOL UpdateWindow(HWND wnd);
// The window DC with rcPaint the update rectangle; sends WM_ERASEBKGND first
// when an erase is pending, then validates.
HDC BeginPaint(HWND wnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND wnd, const PAINTSTRUCT* ps);
// How many drawings into wnd's top-level window (blits into its DC or its
// children's) reached the display: the count grows only when its shown
// back-end window took the pixels, never while the window is hidden, before
// its back-end window is shown, or without a display. 0 for a bad handle.
ULONGLONG DrawsShown(HWND wnd);

// ---------------------------------------------------------------------------
// Message queues

inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

// Any thread. Into the queue of the window's thread (NULL: the calling
// thread); FALSE with ERROR_INVALID_WINDOW_HANDLE for a dead window.
BOOL PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue (a thread
// gets one when it calls a message function or creates a window).
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// GetMessage answers WM_QUIT (wParam = code) once no matching message waits.
void PostQuitMessage(int exitCode);
// Waits. > 0 for a message, 0 for WM_QUIT, -1 for an invalid window. A NULL
// wnd takes every message of the thread; min = max = 0 every message number.
// WM_QUIT from PostQuitMessage is answered whatever the filter.
BOOL GetMessage(MSG* msg, HWND wnd, UINT msgMin, UINT msgMax);
// Waits up to timeoutMs for a message of the thread (posted, sent, input or
// quit); TRUE when one waits, FALSE on time-out. Takes none.
BOOL WaitMessageTimeout(DWORD timeoutMs);
// Never waits.
BOOL PeekMessage(MSG* msg, HWND wnd, UINT msgMin, UINT msgMax, UINT removeMsg);
// Same thread: calls the procedure. Another thread: an assertion.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Same thread as SendMessage (TRUE); another thread's window: posted.
BOOL SendNotifyMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Control characters of key-downs, posted ahead of the queue (see osInputPump.h).
BOOL TranslateMessage(const MSG* msg);
// Calls the current procedure of msg->hwnd; exceptions pass through.
LRESULT DispatchMessage(const MSG* msg);
// 0xC000..0xFFFF; the same name (case-insensitive) always the same id; 0 when
// the range is used up or the name is empty.
UINT RegisterWindowMessage(LPCWSTR name);

// ---------------------------------------------------------------------------
// Message boxes

inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_YESNOCANCEL = 0x03;
inline constexpr UINT MB_YESNO = 0x04;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
// This layer's own: the caller has written the text to the error output, so
// a box that cannot show writes nothing more.
inline constexpr UINT MB_TEXT_WRITTEN = 0x00100000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// SDL's simple message box when a display is reachable, else the caption and
// the text on stderr, answering the first button. A lone "\r" is a line
// break. Goes through the installed handler when there is one.
int MessageBox(HWND wnd, LPCWSTR text, LPCWSTR caption, UINT type);
using MessageBoxHandler = int (*)(HWND wnd, const std::u16string& text,
                                  const std::u16string& caption, UINT type);
// Replaces the message box (tests record boxes); nullptr restores it.
void SetMessageBoxHandler(MessageBoxHandler handler);

// ---------------------------------------------------------------------------
// Modal answers: every modal box of the program first asks the installed
// answerer (tests and CI install one; the shipped program never does). An
// answerer that answers shows nothing: the caller returns the answer as if
// the user had given it.

enum class ModalKind { SystemMessageBox, FrameMessageBox, InputBox };

struct ModalQuestion {
  ModalKind kind = ModalKind::SystemMessageBox;
  std::u16string caption;
  std::u16string text;
  std::vector<std::u16string> buttons;
  int defaultIndex = -1;  // -1 when none
  int cancelIndex = -1;
  std::u16string checkText;  // empty without a check box
  bool checked = false;
  bool masked = false;  // the entry hides what is typed
  std::u16string entry;  // the entry's first value
};

struct ModalAnswer {
  int button = -1;  // the index of the button chosen
  bool checked = false;
  std::u16string entry;
};

// True when it answered (Answer filled in); false lets the box show.
using ModalAnswerer = bool (*)(const ModalQuestion& question, ModalAnswer& answer);
// Installs the one answerer; nullptr removes it.
void SetModalAnswerer(ModalAnswerer answerer);
// The installed answerer's answer; false when none is installed or it
// declines. Answer starts with the question's check state and entry.
bool AskModalAnswerer(const ModalQuestion& question, ModalAnswer& answer);

// ---------------------------------------------------------------------------
// Clipboard listeners

// TRUE; listening windows get WM_CLIPBOARDUPDATE posted on every change.
BOOL AddClipboardFormatListener(HWND wnd);
BOOL RemoveClipboardFormatListener(HWND wnd);
// Posts WM_CLIPBOARDUPDATE to every listener; the event source calls it when
// the system clipboard changed.
void ClipboardChanged();

// ---------------------------------------------------------------------------
// Desktop composition: always on here.

// S_OK with TRUE.
HRESULT DwmIsCompositionEnabled(BOOL* enabled);
namespace test {
// DwmIsCompositionEnabled answers Result and, when it succeeds, Enabled;
// ClearCompositionFake restores the real answer.
void SetCompositionFake(HRESULT result, BOOL enabled);
void ClearCompositionFake();
}  // namespace test
// The dark title bar, attribute 20 (19 on older builds) with a 32-bit 1 or
// 0: asks the desktop for it through the top-level window's X properties
// (_GTK_THEME_VARIANT "dark", and _KDE_NET_WM_COLOR_SCHEME naming a dark
// colour scheme when one is installed), now or when the window is next
// shown. S_OK when the window's display carries the wish; E_FAIL without
// one (no display, another video driver); E_INVALIDARG for a bad window or
// value. Other attributes: S_OK, doing nothing.
HRESULT DwmSetWindowAttribute(HWND wnd, DWORD attribute, const void* data, DWORD size);

// ---------------------------------------------------------------------------
// Event hooks of the system (desktop switches and the like)

using HWINEVENTHOOK = void*;
using WINEVENTPROC = void (*)(HWINEVENTHOOK hook, DWORD event, HWND wnd, LONG idObject, LONG idChild,
                              DWORD eventThread, DWORD eventTime);
inline constexpr DWORD EVENT_SYSTEM_DESKTOPSWITCH = 0x0020;
inline constexpr DWORD WINEVENT_OUTOFCONTEXT = 0x0000;

// The one system event of this layer is the desktop switch: the desktop
// came back after it was locked (unlocked), or the session became the
// active one of its seat again (a switch back from another virtual
// terminal or user), as the session watcher of osSession.h hears it from
// logind. A range holding EVENT_SYSTEM_DESKTOPSWITCH with a procedure makes
// a hook whose procedure runs on the calling thread when its message loop
// dispatches (wnd NULL, idObject and idChild 0); other ranges and a missing
// procedure answer NULL. Without a bus or logind no event comes.
HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module, WINEVENTPROC proc, DWORD processId,
                              DWORD threadId, DWORD flags);
// TRUE when the hook was installed: no event reaches it any more, even one
// already posted.
BOOL UnhookWinEvent(HWINEVENTHOOK hook);

// ---------------------------------------------------------------------------
// Layer set-up

// The thread on which windows are made and the event source runs.
void SetUIThread(DWORD threadId);
DWORD GetUIThread();

// Work other threads ask of the UI thread while it may have nothing to draw
// (the device's texels waiting for it, the GL names released elsewhere):
// once asked (any thread; it wakes the UI thread), Work runs on the UI
// thread at its next wait for messages (GetMessage, WaitMessageTimeout),
// never inside a peek. One work; nil: none.
void SetUIThreadWork(void (*Work)());
void AskUIThreadWork();

// What the layer raises for a broken rule (a window call on another thread,
// a cross-thread SendMessage). The foundation installs the project's
// assertion; the default throws std::logic_error.
using AssertionHandler = void (*)(const char* message, const char* file, int line);
void SetAssertionHandler(AssertionHandler handler);
// Raises that assertion (for the layer's other areas).
[[noreturn]] void RaiseLayerAssertion(const char* message, const char* file, int line);

// A source of outside events for the UI thread's queue. Pump turns pending
// events into posted messages; Wait blocks until an event arrives or the
// time-out passes; Wake (any thread) ends a Wait.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual void Pump() = 0;
  virtual void Wait(DWORD timeoutMs) = 0;
  virtual void Wake() = 0;
};
// Installs the source the UI thread pumps and waits through (nullptr: none).
// The caller keeps the source alive while it is installed.
void SetEventSource(EventSource* source);

}  // namespace os
