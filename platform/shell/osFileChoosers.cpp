/*
 * Shows the open, save and folder dialogs of the Windows-style calls by running zenity or kdialog
 * as a child process. A call builds the arguments, RunChooser disables the owner window and starts
 * the child, and WaitDispatching collects its output while the calling thread goes on handling
 * messages. ChosenText then tells a choice from a cancel, and the text is written to the caller's
 * buffer or put into a new ITEMIDLIST. The file dialogs leave their error per thread for
 * CommDlgExtendedError; a cancel leaves it at 0. Lists handed out are freed through the allocator
 * of SHGetMalloc.
 */
#include "platform/shell/osFileChoosers.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/text/osText.h"
#include "platform/shell/osSpawn.h"

namespace os {

struct ITEMIDLIST {
  std::u16string path;
};

namespace {

test::HandlerSlot<test::ChooserHandler> gHandler;
thread_local DWORD gDialogError = 0;

// Messages dispatched per pass before the next wait, so that a window that
// keeps asking for paints cannot hold the loop.
constexpr int kMessagesPerPass = 64;
// Longest sleep between passes, in milliseconds. Window messages do not wake the poll, so this is
// also how long one may wait.
constexpr int kWaitMs = 10;

std::string Utf8(LPCWSTR s) { return s ? Utf16ToUtf8(s) : std::string(); }

bool EndsWithSep(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }
bool HasSep(const std::string& s) { return s.find_first_of("/\\") != std::string::npos; }

// The chooser to run: zenity, else kdialog; empty when neither is on PATH.
struct Chooser {
  std::string program;
  bool kde = false;
};

Chooser FindChooser() {
  Chooser c{detail::FindOnPath("zenity"), false};
  if (c.program.empty()) c = {detail::FindOnPath("kdialog"), true};
  return c;
}

// A start path read by kdialog as its own argument must not look like an
// option.
std::string KdePath(const std::string& path) {
  // An empty path becomes "." so that the filter argument that may follow is not taken for the
  // start path; "-a.txt" becomes "./-a.txt".
  if (path.empty()) return ".";
  return path[0] == '-' ? "./" + path : path;
}

// The start path: the initial folder joined with the proposed name; a name
// holding a separator stands alone.
std::string StartPath(const std::string& folder, const std::string& name) {
  if (HasSep(name) || folder.empty()) return name;
  return EndsWithSep(folder) ? folder + name : folder + "/" + name;
}

struct FilterPair {
  std::string name;
  std::vector<std::string> patterns;
};

// The pairs of an OPENFILENAME filter, the one of index (1-based) first.
std::vector<FilterPair> FilterPairs(LPCWSTR filter, DWORD index) {
  // "Text\0*.txt; *.md\0All\0*.*\0\0" gives Text with "*.txt" and "*.md", then All with "*"; index
  // 2 puts All first.
  std::vector<FilterPair> pairs;
  if (!filter) return pairs;
  const char16_t* p = filter;
  while (*p) {
    FilterPair pair;
    pair.name = Utf16ToUtf8(p);
    p += std::char_traits<char16_t>::length(p) + 1;
    std::string list = Utf16ToUtf8(p);
    p += std::char_traits<char16_t>::length(p);
    // With an empty list p already stands on the closing null; moving on would read past the end
    // of the filter.
    if (*p || !list.empty()) ++p;
    size_t pos = 0;
    while (pos <= list.size()) {
      size_t end = list.find(';', pos);
      if (end == std::string::npos) end = list.size();
      std::string pattern = list.substr(pos, end - pos);
      pos = end + 1;
      size_t a = pattern.find_first_not_of(' '), b = pattern.find_last_not_of(' ');
      if (a == std::string::npos) continue;
      pattern = pattern.substr(a, b - a + 1);
      pair.patterns.push_back(pattern == "*.*" ? "*" : pattern);
    }
    pairs.push_back(std::move(pair));
  }
  if (index > 1 && index <= pairs.size()) {
    FilterPair chosen = std::move(pairs[index - 1]);
    pairs.erase(pairs.begin() + (index - 1));
    pairs.insert(pairs.begin(), std::move(chosen));
  }
  return pairs;
}

std::string Joined(const std::vector<std::string>& items, const char* sep) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? sep : "") + items[i];
  return s;
}

std::vector<std::string> FileChooserArgs(const Chooser& c, const OPENFILENAME& ofn, bool save) {
  const std::string title = Utf8(ofn.lpstrTitle);
  const std::string start = StartPath(Utf8(ofn.lpstrInitialDir), Utf8(ofn.lpstrFile));
  const bool multi = !save && (ofn.Flags & OFN_ALLOWMULTISELECT);
  std::vector<FilterPair> pairs = FilterPairs(ofn.lpstrFilter, ofn.nFilterIndex);
  std::vector<std::string> args;
  if (c.kde) {
    if (!title.empty()) args.insert(args.end(), {"--title", title});
    if (multi) args.insert(args.end(), {"--multiple", "--separate-output"});
    args.push_back(save ? "--getsavefilename" : "--getopenfilename");
    args.push_back(KdePath(start));
    // kdialog takes all filters as one argument, a line each: "Text (*.txt *.md)" above "All (*)".
    std::vector<std::string> lines;
    for (const FilterPair& p : pairs)
      if (!p.patterns.empty()) lines.push_back(p.name + " (" + Joined(p.patterns, " ") + ")");
    if (!lines.empty()) args.push_back(Joined(lines, "\n"));
    return args;
  }
  args.push_back("--file-selection");
  if (!title.empty()) args.push_back("--title=" + title);
  if (!start.empty()) args.push_back("--filename=" + start);
  for (const FilterPair& p : pairs)
    if (!p.patterns.empty()) args.push_back("--file-filter=" + p.name + " | " + Joined(p.patterns, " "));
  // The newline matches kdialog's --separate-output, so ResultBuffer splits the answers of both
  // programs the same way.
  if (multi) args.insert(args.end(), {"--multiple", "--separator=\n"});
  if (save) {
    args.push_back("--save");
    if (ofn.Flags & OFN_OVERWRITEPROMPT) args.push_back("--confirm-overwrite");
  }
  return args;
}

// Reads what waits on fd; closes it and sets it to -1 at the end of data.
void Drain(int& fd, std::string& out) {
  char buf[4096];
  while (fd >= 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // No data for now leaves fd open for the next pass; the end of data or a real error closes
      // it. fd is the caller's own variable, so the -1 keeps Cleanup from closing it again.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        ::close(fd);
        fd = -1;
      }
      return;
    }
  }
}

// Runs the started child to its end while the thread's messages are
// dispatched. False when a WM_QUIT ended the wait (posted again).
bool WaitDispatching(detail::ChildProcess& child, int& fd, test::ChooserAnswer& answer) {
  // Runs on every way out, also when a message handler throws: a child still alive is ended and
  // the pipe closed.
  struct Cleanup {
    detail::ChildProcess& child;
    int& fd;
    ~Cleanup() {
      if (!child.Exited()) child.Terminate();
      if (fd >= 0) ::close(fd);
    }
  } cleanup{child, fd};
  for (;;) {
    // Emptied on each pass, since a child blocked on a full pipe would never exit.
    Drain(fd, answer.output);
    if (child.Exited(&answer.exitCode)) {
      // Takes what the child wrote between the read above and its exit.
      Drain(fd, answer.output);
      return true;
    }
    MSG msg;
    for (int i = 0; i < kMessagesPerPass && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      if (msg.message == WM_QUIT) {
        child.Terminate();
        // The quit belongs to the thread's outer loop, so it is posted again with its exit code;
        // otherwise that loop would never see it.
        PostQuitMessage(int(intptr_t(msg.wParam)));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    // Once fd is -1 the count is 0 and poll only sleeps, which keeps the loop from spinning until
    // the child exits.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, fd >= 0 ? 1 : 0, kWaitMs);
  }
}

// Runs program with args, the owner disabled meanwhile. False when nothing
// could run or a quit ended it.
bool RunChooser(HWND owner, const std::string& program, const std::vector<std::string>& args, DWORD flags,
                test::ChooserAnswer& answer) {
  test::ChooserHandler handler = gHandler.Get();
  if (owner && !IsWindow(owner)) owner = nullptr;
  struct OwnerGuard {
    HWND owner;
    bool wasDisabled;
    // Messages are dispatched meanwhile, so the owner may be gone by now. EnableWindow told
    // whether it was disabled before the dialog; if so, it is left disabled.
    ~OwnerGuard() {
      if (!owner || !IsWindow(owner)) return;
      if (!wasDisabled) EnableWindow(owner, TRUE);
      SetActiveWindow(owner);
    }
  } guard{owner, owner ? EnableWindow(owner, FALSE) != FALSE : false};

  if (handler) {
    answer = handler(test::ChooserCall{program, args, flags});
    return true;
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  int fd = -1;
  std::shared_ptr<detail::ChildProcess> child;
  if (detail::Spawn(program, argv, {}, &fd, &child) != SE_STARTED) return false;
  return WaitDispatching(*child, fd, answer);
}

// The chosen text: the output less exactly one trailing newline; empty for
// a cancel.
bool ChosenText(bool ran, const test::ChooserAnswer& answer, std::string& text) {
  if (!ran || answer.exitCode != 0) return false;
  text = answer.output;
  // One newline only: a file name may itself end in one, so "a\n\n" gives "a\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return !text.empty();
}

std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The buffer's content for the chosen text: one path, or with several lines
// "folder\0name\0name\0\0".
std::u16string ResultBuffer(const std::string& text, bool multi) {
  std::vector<std::string> lines;
  if (multi) {
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      if (end > pos) lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  if (lines.size() < 2) return Utf8ToUtf16(multi && lines.size() == 1 ? lines[0] : text) + u'\0';
  // "/d/a" and "/d/b" become "/d\0a\0b\0\0", 8 units. The folder is taken from the first line
  // alone, so the files must share it.
  std::u16string out = Utf8ToUtf16(Folder(lines[0])) + u'\0';
  for (const std::string& line : lines) out += Utf8ToUtf16(Name(line)) + u'\0';
  return out + u'\0';
}

BOOL RunFileChooser(OPENFILENAME* ofn, bool save) {
  gDialogError = 0;
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    gDialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
  Chooser chooser = FindChooser();
  if (chooser.program.empty()) {
    gDialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
  test::ChooserAnswer answer;
  bool ran = RunChooser(ofn->hwndOwner, chooser.program, FileChooserArgs(chooser, *ofn, save), ofn->Flags, answer);
  std::string text;
  if (!ChosenText(ran, answer, text)) return FALSE;
  std::u16string result = ResultBuffer(text, !save && (ofn->Flags & OFN_ALLOWMULTISELECT));
  // result counts its closing nulls, so an exact fit passes. A path of 300 units for a buffer of
  // 260 leaves 301, the size needed, in the first unit; nMaxFile is at least 1 here, and a size
  // beyond 16 bits is capped.
  if (result.size() > ofn->nMaxFile) {
    ofn->lpstrFile[0] = char16_t(result.size() > 0xFFFF ? 0xFFFF : result.size());
    gDialogError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, result.data(), result.size() * sizeof(char16_t));
  size_t first = std::char_traits<char16_t>::length(ofn->lpstrFile);
  size_t slash = std::u16string_view(ofn->lpstrFile, first).find_last_of(u'/');
  ofn->nFileOffset = WORD(slash == std::u16string_view::npos ? 0 : slash + 1);
  ofn->nFileExtension = 0;
  return TRUE;
}

class ShellMalloc final : public IMalloc {
 public:
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // block must be an ITEMIDLIST made by new, as the functions below make them; null does nothing.
  void Free(void* block) override { delete static_cast<ITEMIDLIST*>(block); }
};

ShellMalloc gMalloc;

}  // namespace

BOOL GetOpenFileName(OPENFILENAME* ofn) { return RunFileChooser(ofn, false); }
BOOL GetSaveFileName(OPENFILENAME* ofn) { return RunFileChooser(ofn, true); }
DWORD CommDlgExtendedError() { return gDialogError; }

HRESULT SHGetMalloc(IMalloc** malloc) {
  if (!malloc) return E_INVALIDARG;
  *malloc = &gMalloc;
  return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND, int folder, PIDLIST_ABSOLUTE* list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  if (folder != 0) return E_INVALIDARG;
  *list = new ITEMIDLIST{};
  return S_OK;
}

PIDLIST_ABSOLUTE SHBrowseForFolder(BROWSEINFO* info) {
  if (!info) return nullptr;
  // The callback's chance to name the starting folder.
  std::string start;
  if (info->lpfn) {
    HWND stand = CreateWindowEx(0, u"STATIC", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    info->lpfn(stand, BFFM_INITIALIZED, 0, info->lParam);
    MSG msg;
    // Each queued selection is read and the last one with a value wins. A non-zero wParam marks a
    // string, zero an ITEMIDLIST; either must still be alive after the callback has returned.
    while (stand && PeekMessage(&msg, stand, BFFM_SETSELECTION, BFFM_SETSELECTION, PM_REMOVE)) {
      if (!msg.lParam) continue;
      start = msg.wParam ? Utf8(reinterpret_cast<LPCWSTR>(msg.lParam))
                         : Utf16ToUtf8(reinterpret_cast<const ITEMIDLIST*>(msg.lParam)->path);
    }
    if (stand) DestroyWindow(stand);
  }
  Chooser chooser = FindChooser();
  if (chooser.program.empty()) return nullptr;
  std::vector<std::string> args;
  if (chooser.kde) {
    args.push_back("--getexistingdirectory");
    if (!start.empty()) args.push_back(KdePath(start));
  } else {
    args = {"--file-selection", "--directory"};
    // The closing slash makes zenity open the folder itself: "/home/x" is passed as "/home/x/".
    if (!start.empty()) args.push_back("--filename=" + (EndsWithSep(start) ? start : start + "/"));
  }
  test::ChooserAnswer answer;
  bool ran = RunChooser(info->hwndOwner, chooser.program, args, 0, answer);
  std::string text;
  if (!ChosenText(ran, answer, text)) return nullptr;
  return new ITEMIDLIST{Utf8ToUtf16(text)};
}

BOOL SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE list, LPWSTR path, DWORD size, int) {
  // size counts units with the closing null: a path of 10 needs 11. On FALSE nothing is written.
  if (!list || !path || list->path.empty() || list->path.size() + 1 > size) return FALSE;
  std::memcpy(path, list->path.c_str(), (list->path.size() + 1) * sizeof(char16_t));
  return TRUE;
}

namespace test {

ChooserHandler SetChooserHandler(ChooserHandler handler) { return gHandler.Exchange(std::move(handler)); }

// The installed handler keeps this object's address, so the object must stay in place while
// installed. The call is recorded before Answer is returned.
RecordingChooser::RecordingChooser()
    : FInstalled([this](const ChooserCall& call) {
        Calls.push_back(call);
        return Answer;
      }) {}

}  // namespace test

}  // namespace os
