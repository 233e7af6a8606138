/*
 * Fills the record of the older open and save choosers, runs the chooser and turns the buffer it
 * wrote into a list of paths. Both entry points go through RunOldDialog, which keeps a dialog
 * object in PendingXPDialog for the length of the call; XPDialogHook takes it from there at
 * WM_INITDIALOG and hooks the window to its WndProc. BrowseForFolder is a separate path over the
 * shell's folder browser, where BrowseCallback preselects the starting folder.
 */
#include "ui/platform/winXPFileDialogs.h"

#include <algorithm>
#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "platform/files/osFiles.h"

TXPFileDialog* PendingXPDialog = nullptr;

namespace {

constexpr os::UINT WM_INITDIALOG = 272;
constexpr os::UINT WM_NOTIFY = 78;
constexpr os::UINT CDM_GETFILEPATH = 1125;
constexpr int32_t CDN_INITDONE = -601;
constexpr int32_t CDN_SELCHANGE = -602;
constexpr int32_t CDN_FOLDERCHANGE = -603;
constexpr os::DWORD OFN_ENABLETEMPLATE = 0x40;

// Option bit 6: several files.
constexpr uint32_t kMultiSelectBit = 1u << 6;
constexpr size_t kSingleFileChars = 260;
constexpr size_t kMultiFileChars = 65519;

// Read straight from a message's LParam, so the fields must keep the order and sizes of the
// system's own record.
struct NMHDR {
  os::HWND hwndFrom;
  os::UINT_PTR idFrom;
  os::UINT code;
};

// The flag of each option bit, bit 0 first.
constexpr uint32_t kOldFlags[21] = {0x1,     0x2,     0x4,      0x8,      0x10,     0x100,     0x200,
                                    0x400,   0x800,   0x1000,   0x2000,   0x4000,   0x8000,    0x10000,
                                    0x20000, 0x40000, 0x100000, 0x400000, 0x800000, 0x2000000, 0x10000000};

bool IsSep(char16_t C) { return C == u'/' || C == u'\\'; }

String NamePart(const String& Path) {
  size_t i = Path.size();
  while (i > 0 && !IsSep(Path[i - 1])) --i;
  return Path.substr(i);
}

// The folder is cut off first, so its dots do not count: "a.b/name" gives nothing, "x/a.tar.gz"
// gives ".gz".
String ExtensionPart(const String& Path) {
  String name = NamePart(Path);
  size_t dot = name.rfind(u'.');
  return dot == String::npos ? String() : name.substr(dot);
}

// Releases the dialog object and empties the pending variable whatever the
// call did.
struct TPendingDialog {
  explicit TPendingDialog(os::HWND Owner) : Dialog(New<TXPFileDialog>(Owner)) { PendingXPDialog = Dialog.Get(); }
  // The global holds no reference of its own. This body runs before the member Dialog is released,
  // so the pointer is cleared while the object still exists.
  ~TPendingDialog() { PendingXPDialog = nullptr; }
  Ref<TXPFileDialog> Dialog;
};

bool RunOldDialog(bool Save, os::HWND OwnerWindow, uint32_t Options, const String& Filter, int32_t FilterIndex,
                  const String& DefaultExt, const String& InitialDir, TStringList* Files, String& FileName,
                  bool ShowPreview) {
  (void)ShowPreview;  // no picture preview here
  String filter = Filter;
  // The system wants zero-ended parts and an empty part at the end: "Text|*.txt" becomes "Text", a
  // zero, "*.txt" and closing zeros.
  std::replace(filter.begin(), filter.end(), u'|', u'\0');
  filter.append(2, u'\0');
  const bool multi = Options & kMultiSelectBit;
  // Room for the whole proposed name, however long.
  std::vector<char16_t> buffer(std::max(kMultiFileChars, FileName.size() + 1) + 2, u'\0');
  std::copy(FileName.begin(), FileName.end(), buffer.begin());
  // Without a default extension, the one of the proposed name is used.
  String defExt = DefaultExt.empty() ? ExtensionPart(FileName) : DefaultExt;
  defExt.append(2, u'\0');

  os::OPENFILENAME ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = OwnerWindow;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = os::DWORD(FilterIndex);
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = os::DWORD(buffer.size());
  ofn.lpstrInitialDir = InitialDir.c_str();
  ofn.lpstrDefExt = defExt.c_str();
  ofn.Flags = OldDialogFlags(Options) | os::OFN_EXPLORER | os::OFN_NOREADONLYRETURN | os::OFN_ENABLEHOOK;
  ofn.lpfnHook = &XPDialogHook;
  ofn.FlagsEx = 0;

  TPendingDialog pending(OwnerWindow);
  os::BOOL ok = Save ? os::GetSaveFileName(&ofn) : os::GetOpenFileName(&ofn);
  // Files and FileName are replaced after a success; on a cancel the caller keeps what it had.
  if (!ok) return false;
  Files->Clear();
  ParseFileBuffer(buffer.data(), multi, Files);
  FileName = Files->GetCount() > 0 ? Files->GetString(0) : String();
  return true;
}

// Selects the starting folder once the browser is ready, if that folder exists. The message is
// posted with a bare pointer and handled later, so the text must live as long as the dialog; the
// start buffer of BrowseForFolder does.
int BrowseCallback(os::HWND Wnd, os::UINT Msg, os::LPARAM, os::LPARAM Data) {
  if (Msg != os::BFFM_INITIALIZED) return 0;
  // The changed error mode covers the directory check and is put back afterwards.
  os::UINT mode = os::SetErrorMode(1);
  const auto* path = reinterpret_cast<const char16_t*>(Data);
  if (path && *path && DirectoryExists(path)) os::PostMessage(Wnd, os::BFFM_SETSELECTION, 1, Data);
  os::SetErrorMode(mode);
  return 0;
}

}  // namespace

uint32_t OldDialogFlags(uint32_t Options) {
  uint32_t flags = 0;
  // Options 0x40004 has bits 2 and 18 set and gives 0x4 | 0x800000 = 0x800004. Bits from 21 up are
  // ignored.
  for (int bit = 0; bit < 21; ++bit)
    if (Options & (1u << bit)) flags |= kOldFlags[bit];
  return flags;
}

bool RunOpenDialogOld(os::HWND OwnerWindow, uint32_t Options, const String& Filter, int32_t FilterIndex,
                      const String& DefaultExt, const String& InitialDir, TStringList* Files, String& FileName,
                      bool ShowPreview) {
  return RunOldDialog(false, OwnerWindow, Options, Filter, FilterIndex, DefaultExt, InitialDir, Files, FileName,
                      ShowPreview);
}

bool RunSaveDialogOld(os::HWND OwnerWindow, uint32_t Options, const String& Filter, int32_t FilterIndex,
                      const String& DefaultExt, const String& InitialDir, TStringList* Files, String& FileName) {
  return RunOldDialog(true, OwnerWindow, Options, Filter, FilterIndex, DefaultExt, InitialDir, Files, FileName,
                      false);
}

// The buffer must end in two zeros when Multi is set, because the character after the first text
// is read to see whether more follows. "C:/dir", "a.txt", "b.txt" gives C:/dir/a.txt and
// C:/dir/b.txt; a single text is a whole path even with Multi. An empty buffer adds nothing.
void ParseFileBuffer(const char16_t* Buffer, bool Multi, TStringList* Files) {
  String first(Buffer);
  const char16_t* p = Buffer + first.size() + 1;
  if (!Multi || *p == 0) {
    if (!first.empty()) Files->Add(first);
    return;
  }
  // A root such as "C:/" already ends in a separator and must not get a second one.
  const bool joined = !first.empty() && IsSep(first.back());
  while (*p) {
    String name(p);
    p += name.size() + 1;
    Files->Add(first + (joined ? u"" : u"/") + NamePart(name));
  }
}

int32_t TXPFileDialog::WndProc(TWndMessage& Message) {
  switch (Message.Msg) {
    case os::WM_DESTROY:
      Destroying();
      break;
    case WM_NOTIFY:
      if (const auto* hdr = reinterpret_cast<const NMHDR*>(Message.LParam)) {
        // The notification codes are negative but arrive in an unsigned field, so the cast is
        // needed for the cases to match.
        switch (int32_t(hdr->code)) {
          case CDN_SELCHANGE: SelectionChanged(); break;
          case CDN_FOLDERCHANGE: FolderChanged(); break;
          case CDN_INITDONE: InitDone(); break;
          default: break;
        }
      }
      break;
    case WM_INITDIALOG:
      // Answered here without going on to the previous procedure.
      return 0;
    default:
      break;
  }
  return int32_t(os::CallWindowProc(Hook, Message.Wnd, Message.Msg, Message.WParam, Message.LParam));
}

void TXPFileDialog::GetSelectedPath(String& Path) {
  Path.clear();
  if (!Window) return;
  char16_t buffer[261] = {};
  // With the Explorer style the hook gets a child window; the dialog that answers this message is
  // its parent.
  os::SendMessage(os::GetParent(Window), CDM_GETFILEPATH, 261, reinterpret_cast<os::LPARAM>(buffer));
  Path = buffer;
}

void TXPFileDialog::Dispose() {
  // Puts the window's procedure back before the object goes, since the hooked method points at
  // this object.
  if (Window && Hook) UnhookWindow(Window, Method(), Hook);
  Hook = nullptr;
  TRefObject::Dispose();
}

os::UINT_PTR XPDialogHook(os::HWND Wnd, os::UINT Msg, os::WPARAM WParam, os::LPARAM LParam) {
  if (Msg == WM_INITDIALOG && PendingXPDialog) {
    TXPFileDialog* dialog = PendingXPDialog;
    dialog->Window = Wnd;
    dialog->Hook = HookWindow(Wnd, dialog->Method());
    TWndMessage first{Wnd, Msg, WParam, LParam};
    dialog->WndProc(first);
    // Emptied at once, so that a later WM_INITDIALOG cannot tie the same object to a second
    // window.
    PendingXPDialog = nullptr;
  }
  return 0;
}

bool BrowseForFolder(os::HWND OwnerWindow, const String& InitialDir, String& Folder) {
  Folder.clear();
  os::IMalloc* malloc = nullptr;
  if (os::SHGetMalloc(&malloc) != os::S_OK || !malloc) return false;
  os::PIDLIST_ABSOLUTE root = nullptr;
  os::SHGetSpecialFolderLocation(OwnerWindow, 0, &root);
  std::vector<char16_t> start(kSingleFileChars, u'\0');
  // Copies at most 259 characters, so the last one stays zero and ends the text.
  std::copy_n(InitialDir.begin(), std::min(InitialDir.size(), kSingleFileChars - 1), start.begin());

  os::BROWSEINFO info{};
  info.hwndOwner = OwnerWindow;
  info.pidlRoot = root;
  info.pszDisplayName = start.data();
  info.lpszTitle = start.data();
  info.ulFlags = os::BIF_RETURNONLYFSDIRS | os::BIF_NEWDIALOGSTYLE;
  info.lpfn = &BrowseCallback;
  info.lParam = reinterpret_cast<os::LPARAM>(start.data());
  os::PIDLIST_ABSOLUTE list = os::SHBrowseForFolder(&info);
  if (root) malloc->Free(root);
  if (!list) return false;
  // The buffer grows until the whole path fits.
  for (size_t size = kSingleFileChars; size <= (1u << 20); size *= 2) {
    std::vector<char16_t> path(size, u'\0');
    // The sizes tried are 260, 520, 1040 and so on up to 532480, the last doubling within the
    // limit.
    if (os::SHGetPathFromIDListEx(list, path.data(), os::DWORD(size), 0)) {
      Folder = path.data();
      break;
    }
  }
  malloc->Free(list);
  // True says that a folder was picked; Folder is still empty if no try gave a path.
  return true;
}
