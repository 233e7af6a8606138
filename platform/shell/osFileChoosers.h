// File and folder choosers: the stand-ins for the system's open and save
// dialogs and its folder browser.
//
// There is no system dialog here: each chooser runs `zenity`, else
// `kdialog`, found on PATH, as a child with an argument vector (never a
// shell) and reads the chosen paths from its standard output. While it runs,
// the owner window is disabled and the calling (UI) thread keeps dispatching
// its messages, as a modal dialog does; afterwards the owner is enabled and
// activated again. A WM_QUIT taken meanwhile ends the chooser (SIGTERM to its
// process group), is posted again, and the call answers cancelled. With
// neither program present every chooser answers cancelled without showing
// anything.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/osTypes.h"
#include "platform/shell/osTestSeam.h"
#include "platform/window/osWindow.h"

namespace os {

// Flags of OPENFILENAME that the choosers read (the others are kept).
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_ENABLEHOOK = 0x20;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x200;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;
inline constexpr DWORD OFN_NOREADONLYRETURN = 0x8000;
inline constexpr DWORD OFN_EXPLORER = 0x80000;

// CommDlgExtendedError values.
inline constexpr DWORD CDERR_INITIALIZATION = 2;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAME {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  // Pairs "name\0patterns\0" (patterns separated by ";"), then "\0".
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  // 1-based.
  DWORD nFilterIndex;
  // In: the proposed name (or path). Out: the path, or with several files
  // "folder\0name\0name\0\0".
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
static_assert(sizeof(OPENFILENAME) == 152);

// TRUE with the choice in lpstrFile. FALSE with CommDlgExtendedError 0 on a
// cancel, CDERR_INITIALIZATION without a chooser, FNERR_BUFFERTOOSMALL when
// the choice does not fit into nMaxFile characters (the first two then hold
// the length needed).
BOOL GetOpenFileName(OPENFILENAME* ofn);
BOOL GetSaveFileName(OPENFILENAME* ofn);
// The calling thread's result of its last chooser.
DWORD CommDlgExtendedError();

// Item lists of the folder chooser: the layer's own blocks holding a path;
// only the calls below read them.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

// The shell's allocator: Free releases the layer's item lists.
class IMalloc {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual void Free(void* block) = 0;

 protected:
  virtual ~IMalloc() = default;
};

// S_OK with the allocator (one process-wide object; Release does nothing).
HRESULT SHGetMalloc(IMalloc** malloc);
// Folder 0 (the desktop) answers the root, an empty list; other folders
// E_INVALIDARG.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, PIDLIST_ABSOLUTE* list);

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x1;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x40;
inline constexpr UINT BFFM_INITIALIZED = 1;
// wParam TRUE, lParam a zero-terminated path.
inline constexpr UINT BFFM_SETSELECTION = 1126;

using BFFCALLBACK = int (*)(HWND wnd, UINT msg, LPARAM lParam, LPARAM data);

struct BROWSEINFO {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};

// Calls lpfn with BFFM_INITIALIZED and a hidden stand-in window; a
// BFFM_SETSELECTION posted to that window names the starting folder. The
// chosen folder as a new item list (freed through SHGetMalloc), NULL on a
// cancel or without a chooser.
PIDLIST_ABSOLUTE SHBrowseForFolder(BROWSEINFO* info);
// Copies the list's path (zero-terminated) into path; FALSE when size
// characters are too few.
BOOL SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE list, LPWSTR path, DWORD size, int options);

namespace test {

// One chooser run: the program found on PATH, its argument vector (argv[0]
// excluded) and the Flags of the file chooser's record (0 for folders).
struct ChooserCall {
  std::string program;
  std::vector<std::string> args;
  DWORD flags = 0;
};

// What a chooser answered: its standard output and exit code.
struct ChooserAnswer {
  std::string output;
  int exitCode = 0;
};

using ChooserHandler = std::function<ChooserAnswer(const ChooserCall&)>;
// Replaces the starting of choosers by handler (empty: the real one);
// answers the handler installed before. The program is still looked up on
// PATH, and the owner is still disabled around the call.
ChooserHandler SetChooserHandler(ChooserHandler handler);

// Records each chooser run instead of starting anything, installed while it
// lives; every run answers Answer.
class RecordingChooser {
 public:
  RecordingChooser();
  RecordingChooser(const RecordingChooser&) = delete;
  RecordingChooser& operator=(const RecordingChooser&) = delete;

  std::vector<ChooserCall> Calls;
  ChooserAnswer Answer{"", 1};

 private:
  ScopedHandler<ChooserHandler, &SetChooserHandler> FInstalled;
};

}  // namespace test

}  // namespace os
