#include "platform/shell/osShell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/files/osFiles.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osMimeTypes.h"
#include "platform/shell/osProgramFile.h"
#include "platform/shell/osSpawn.h"

namespace os {

using detail::FindOnPath;
using detail::ResultFromErrno;
using detail::Spawn;
using detail::SpawnHeld;

namespace {

test::HandlerSlot<test::ShellExecuteHandler> gHandler;

std::u16string_view View(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool IsSep(char16_t c) { return c == u'/' || c == u'\\'; }

// The scheme of an address ("https" of "https://..."): two or more letters
// followed by ":" before any separator; empty when the text is no address
// (a drive "C:" has one letter).
std::u16string_view AddressScheme(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && ((s[i] >= u'a' && s[i] <= u'z') || (s[i] >= u'A' && s[i] <= u'Z'))) ++i;
  if (i >= 2 && i < s.size() && s[i] == u':') return s.substr(0, i);
  return {};
}

bool IsOpenedScheme(std::u16string_view scheme) {
  return EqualsIgnoringCase(scheme, u"http") || EqualsIgnoringCase(scheme, u"https") ||
         EqualsIgnoringCase(scheme, u"mailto");
}

// The absolute native path of name, relative to base when it is relative
// (base itself relative to the working folder, or the working folder when
// empty). Empty with the last error set when a foreign path cannot be had.
std::string AbsolutePath(std::u16string_view name, std::u16string_view base) {
  std::u16string full(name);
  if (!IsSep(name.empty() ? u'\0' : name[0]) && !IsForeignPath(name)) {
    std::u16string dir(base);
    if (dir.empty() || (!IsSep(dir[0]) && !IsForeignPath(dir))) {
      char* cwd = ::getcwd(nullptr, 0);
      std::u16string work = cwd ? Utf8ToUtf16(cwd) : u"/";
      std::free(cwd);
      dir = dir.empty() ? work : work + u"/" + dir;
    }
    full = dir + u"/" + full;
  }
  return NativePath(full);
}

// The native path of an existing target, or the shell's error for it.
INT_PTR ExistingTarget(std::u16string_view name, std::u16string_view base, std::string& path, struct stat& st) {
  if (name.empty()) return SE_ERR_FNF;
  path = AbsolutePath(name, base);
  if (path.empty()) return SE_ERR_PNF;
  if (::stat(path.c_str(), &st) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    std::string parent = path.substr(0, path.find_last_of('/'));
    struct stat pst;
    if (!parent.empty() && (::stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode))) return SE_ERR_PNF;
  }
  return ResultFromErrno(err);
}

// Hands one target to a helper program found on PATH (xdg-open, lp).
INT_PTR RunHelper(const char* helper, const std::string& target, const std::string& folder) {
  std::string program = FindOnPath(helper);
  if (program.empty()) return SE_ERR_NOASSOC;
  return Spawn(program, {program, target}, folder);
}

bool EndsWithIgnoringCase(const std::string& s, const char* tail) {
  std::string t(tail);
  if (s.size() < t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = s[s.size() - t.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != t[i]) return false;
  }
  return true;
}

// A file name wrapped in double quotes (as command lines quote names with
// blanks) stands for the name inside.
std::u16string Unquoted(const std::u16string& s) {
  if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"') return s.substr(1, s.size() - 2);
  return s;
}

// The call's folder as an absolute native path in native ("" when none is
// given); false when one is given but names no folder.
bool CallFolder(std::u16string_view folder, std::string& native) {
  native.clear();
  if (folder.empty()) return true;
  struct stat st;
  native = AbsolutePath(folder, {});
  return !native.empty() && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The real path of an existing path; empty when it cannot be had.
std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string found = real;
  std::free(real);
  return found;
}

// A relative name (not empty) given without a folder, which is never looked
// up in the working folder.
bool IsRelativeWithoutFolder(std::u16string_view name, std::u16string_view folderName) {
  return folderName.empty() && !IsSep(name[0]) && !IsForeignPath(name);
}

// The absolute native path of the existing file or folder name gives in
// the call's folder, and its stat; false when there is none.
bool FoundInFolder(std::u16string_view name, std::u16string_view folderName, std::string& path, struct stat& st) {
  std::string folder;
  return CallFolder(folderName, folder) &&
         ExistingTarget(name, folder.empty() ? std::u16string() : Utf8ToUtf16(folder), path, st) == 0;
}

// Still a folder at path, not a link.
bool StillAFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The target at an existing absolute path (st its stat): a folder, or a
// regular file held from here on, so that what is looked at is what starts.
ShellTarget LookAt(const std::string& name, const struct stat& st) {
  ShellTarget target;
  // The file itself: links followed, "." and ".." gone, so that the name
  // shown, checked and started is the one that runs.
  const std::string path = RealPath(name);
  if (path.empty()) return target;
  target.kind = ShellTargetKind::Document;
  target.path = Utf8ToUtf16(path);
  if (S_ISDIR(st.st_mode)) {
    target.type = kFolderMimeType;
    target.application = DefaultApplication(target.type);
    return target;
  }
  // Pipes, devices and sockets have nothing to open them.
  if (!S_ISREG(st.st_mode)) return target;
  target.file = HeldFile::Open(path);
  const HeldFile* held = target.file.get();
  if (!held || held->Executable() || (st.st_mode & 0111) != 0 || held->Script() ||
      EndsWithIgnoringCase(path, ".desktop")) {
    // A file that could not be held (it changed under its name while it
    // was looked at) counts as a program, which never starts.
    target.kind = ShellTargetKind::Program;
    return target;
  }
  // One decision of its type, from the held file's name and bytes, and of
  // the application that opens it; the start uses both as they are now.
  const std::string head = held->Head(kMimeHeadLimit);
  target.type = DocumentMimeType(path, head);
  target.contentType = DocumentMimeType(std::string(), head);
  target.application = DefaultApplication(target.type);
  return target;
}

// A target ClassifyShellTarget found: a program from its held file, a
// document or folder with the application chosen for it, while its name
// still gives the file or folder that was looked at.
INT_PTR StartTarget(const ShellTarget& target, const std::u16string& params, const std::u16string& folderName) {
  std::string folder;
  if (!CallFolder(folderName, folder)) return SE_ERR_PNF;
  const std::string path = Utf16ToUtf8(target.path);
  if (EndsWithIgnoringCase(path, ".desktop")) return SE_ERR_ACCESSDENIED;
  const HeldFile* held = target.file.get();
  if (target.kind == ShellTargetKind::Program) {
    // A file the user may not run does not start (nothing opens it in its
    // place: the question was about running it).
    if (!held || !held->Executable()) return SE_ERR_ACCESSDENIED;
    std::vector<std::string> args{held->Path()};
    for (const std::u16string& a : SplitCommandLine(params)) args.push_back(Utf16ToUtf8(a));
    return SpawnHeld(held->Descriptor(), held->Interpreted(), args, folder);
  }
  if (target.kind != ShellTargetKind::Document) return SE_ERR_ACCESSDENIED;
  if (!target.application) return SE_ERR_NOASSOC;
  // The application reads the file by its name: only while that still gives
  // the file that was looked at.
  if (held ? !held->StillAt(held->Path()) : !StillAFolder(path)) return SE_ERR_SHARE;
  return target.application->Open(held ? held->Path() : path, folder);
}

INT_PTR RealShellExecute(const test::ShellCall& call) {
  if (call.target) return StartTarget(*call.target, call.params, call.folder);
  const std::u16string file = Unquoted(call.file);
  bool print = EqualsIgnoringCase(call.verb, u"print");
  if (!print && !call.verb.empty() && !EqualsIgnoringCase(call.verb, u"open")) return SE_ERR_NOASSOC;

  std::u16string_view scheme = AddressScheme(file);
  if (!print && !scheme.empty()) {
    if (!IsOpenedScheme(scheme)) return SE_ERR_NOASSOC;
    return RunHelper("xdg-open", Utf16ToUtf8(file), {});
  }

  std::string folder;
  if (!CallFolder(call.folder, folder)) return SE_ERR_PNF;
  std::string path;
  struct stat st;
  if (INT_PTR r = ExistingTarget(file, folder.empty() ? std::u16string() : Utf8ToUtf16(folder), path, st))
    return r;
  if (print) return S_ISREG(st.st_mode) ? RunHelper("lp", path, folder) : SE_ERR_NOASSOC;
  // Nothing decided about a file or folder named here (it may have come
  // under that name since a look found nothing): it starts only as a
  // target looked at.
  return SE_ERR_ACCESSDENIED;
}

}  // namespace

INT_PTR ShellExecute(HWND wnd, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR folder, int show) {
  test::ShellCall call{wnd, std::u16string(View(verb)), std::u16string(View(file)), std::u16string(View(params)),
                       std::u16string(View(folder)), show, nullptr};
  test::ShellExecuteHandler handler = gHandler.Get();
  return handler ? handler(call) : RealShellExecute(call);
}

INT_PTR ShellExecuteTarget(HWND wnd, const ShellTarget& target, LPCWSTR params, LPCWSTR folder, int show) {
  test::ShellCall call{wnd, std::u16string(), target.path, std::u16string(View(params)), std::u16string(View(folder)),
                       show, std::make_shared<const ShellTarget>(target)};
  test::ShellExecuteHandler handler = gHandler.Get();
  return handler ? handler(call) : RealShellExecute(call);
}

ShellTarget ClassifyShellTarget(std::u16string_view name, std::u16string_view folderName) {
  const std::u16string file = Unquoted(std::u16string(name));
  std::u16string_view scheme = AddressScheme(file);
  ShellTarget target;
  if (!scheme.empty()) {
    target.kind = IsOpenedScheme(scheme) ? ShellTargetKind::Address : ShellTargetKind::Refused;
    return target;
  }
  if (file.empty()) return target;
  if (IsRelativeWithoutFolder(file, folderName)) {
    target.kind = ShellTargetKind::Relative;
    return target;
  }
  std::string path;
  struct stat st;
  if (!FoundInFolder(file, folderName, path, st)) return {};
  return LookAt(path, st);
}

std::u16string ExistingRealPath(std::u16string_view name, std::u16string_view folderName) {
  std::string path;
  struct stat st;
  if (name.empty() || IsRelativeWithoutFolder(name, folderName) || !FoundInFolder(name, folderName, path, st))
    return {};
  return Utf8ToUtf16(RealPath(path));
}

OperandKind OperandKindOf(const std::u16string& realPath) {
  const std::string path = Utf16ToUtf8(realPath);
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return OperandKind::Missing;
  if (S_ISDIR(st.st_mode)) return OperandKind::Folder;
  if (!S_ISREG(st.st_mode)) return OperandKind::Special;
  // Its bytes read through the file held (never a pipe come under its name).
  const std::shared_ptr<const HeldFile> held = HeldFile::Open(path);
  if (!held) return OperandKind::Missing;
  return IsPointerFile(path, held->Head(kPointerHeadLimit)) ? OperandKind::Pointer : OperandKind::File;
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view text) {
  std::vector<std::u16string> args;
  std::u16string arg;
  bool inArg = false, quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (!quoted && (c == u' ' || c == u'\t')) {
      if (inArg) args.push_back(std::move(arg));
      arg.clear();
      inArg = false;
      ++i;
      continue;
    }
    inArg = true;
    if (c == u'\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == u'\\') ++n, ++i;
      if (i < text.size() && text[i] == u'"') {
        arg.append(n / 2, u'\\');
        if (n % 2 == 1) {
          arg += u'"';
          ++i;
        }
      } else {
        arg.append(n, u'\\');
      }
      continue;
    }
    if (c == u'"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
        arg += u'"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    arg += c;
    ++i;
  }
  if (inArg) args.push_back(std::move(arg));
  return args;
}

namespace test {

ShellExecuteHandler SetShellExecuteHandler(ShellExecuteHandler handler) {
  return gHandler.Exchange(std::move(handler));
}

RecordingShell::RecordingShell()
    : FInstalled([this](const ShellCall& call) {
        Calls.push_back(call);
        return Answer ? Answer(call) : SE_STARTED;
      }) {}

}  // namespace test

}  // namespace os
