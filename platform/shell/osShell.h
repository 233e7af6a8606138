// Starting programs, documents and addresses, and printing files: the
// stand-in for the shell's ShellExecute. Nothing ever goes through a command
// interpreter.
//
// The target is taken in this order:
// 1. verb "print": `lp` with the absolute path as its one argument, when `lp`
//    is on PATH (else 31). Verbs other than none, "open" and "print": 31.
// 2. An address: a scheme of two or more letters and ":" before any
//    separator. "http:", "https:" and "mailto:" (any letter case) go to
//    `xdg-open` as one argument, unchanged; other schemes answer 31.
// 3. Otherwise a path (a name wrapped in double quotes stands for the name
//    inside), relative to `folder` when given, else to the working
//    folder, resolved like every file name (separators, letter case).
//    Missing: 2, or 3 when a folder on the way is missing.
// 4. An existing file or folder: 5. Nothing was decided about it (it may
//    have come under its name since a look found nothing there); files and
//    folders start only through ShellExecuteTarget.
// 5. Starting fails with 31 when the helper is not on PATH, and with 8 when
//    an argument is longer than the system takes.
//
// ShellExecuteTarget starts a target ClassifyShellTarget found: a program
// from the descriptor held since then (execveat, so the file that starts is
// the one that was looked at, even when its name now gives another; one the
// user may not run: 5), a document or folder with the application chosen
// for its type then (osMimeTypes.h: never xdg-open, which would decide the
// type again), given its absolute path, and only while that path still
// gives the file held (else 26). A document without an application: 31.
// ".desktop" files are refused (5): opening one would run the command it
// names.
//
// Children start in `folder` when one is given, else in the user's home
// folder ("/" when there is none), never in the program's working folder,
// in a session of their own, with the program's environment (PATH holding
// only its absolute folders, for a helper, an application and a program
// started from its held file alike) and no descriptor besides 0, 1 and 2
// (a script started from its held descriptor keeps it as 3, for its
// interpreter to read it by); `show` is ignored. Each child is reaped by a small thread of
// its own, so nobody waits for it. `xdg-open` (addresses) and `lp` are
// looked up in the absolute folders of PATH at each call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/osTypes.h"
#include "platform/shell/osTestSeam.h"

namespace os {

class DesktopApplication;
class HeldFile;

using INT_PTR = intptr_t;

// Results: above 32 when something was started.
inline constexpr INT_PTR SE_ERR_FNF = 2;
inline constexpr INT_PTR SE_ERR_PNF = 3;
inline constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
inline constexpr INT_PTR SE_ERR_OOM = 8;
// The file changed under its name after it was looked at (it was renamed
// over, or replaced by a link), so the application would read another one.
inline constexpr INT_PTR SE_ERR_SHARE = 26;
// The application needs what is missing to start (a terminal).
inline constexpr INT_PTR SE_ERR_ASSOCINCOMPLETE = 27;
// An application started over the session bus did not answer in time, or
// could not be started or refused the file (osDBusActivation.h).
inline constexpr INT_PTR SE_ERR_DDETIMEOUT = 28;
inline constexpr INT_PTR SE_ERR_DDEFAIL = 29;
inline constexpr INT_PTR SE_ERR_NOASSOC = 31;
// The answer for a started program, document, address or print job.
inline constexpr INT_PTR SE_STARTED = 42;

// Missing texts (nullptr) count as empty.
INT_PTR ShellExecute(HWND wnd, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR folder, int show);

// What ShellExecute with the default verb makes of a target, found by the
// same look-up without starting anything.
enum class ShellTargetKind {
  Missing,   // no such file, or a folder on the way is missing
  Relative,  // a relative name without a folder: not looked up at all
  Address,   // an http, https or mailto address, opened with xdg-open
  Refused,   // an address of another scheme
  Document,  // a file or folder opened with the application of its type
  Program,   // a file that runs: one with an execute bit, a ".desktop"
             // file, or a script (its first bytes "#!")
};

struct ShellTarget {
  ShellTargetKind kind = ShellTargetKind::Missing;
  // The real path of a file or folder (Document, Program):
  // absolute, links followed, without "." and "..".
  std::u16string path;
  // A regular file's held descriptor (Program, and a Document that is a
  // regular file); null when it could not be opened without following a
  // link, in which case the file counts as a Program, which never starts.
  std::shared_ptr<const HeldFile> file;
  // Document: the type of the file ("inode/directory" for
  // a folder; empty for a pipe, device or socket), and the application
  // that opens it, null when there is none.
  std::string type;
  std::shared_ptr<const DesktopApplication> application;
  // Document (a regular file): the type its bytes alone give, without its
  // name (the shared MIME database's magic; unknown bytes are plain text or
  // "application/octet-stream").
  std::string contentType;
};

// What file stands for, taken relative to folder when one is given. Unlike
// ShellExecute, it never looks for a relative name in the working folder.
ShellTarget ClassifyShellTarget(std::u16string_view file, std::u16string_view folder);

// Starts a Program or opens a Document that ClassifyShellTarget found (its
// held file, or a folder), with params (a program's) and in folder as
// ShellExecute does. Any other target: 5. Whether it may start is the
// caller's to decide (foundation/system/winShellUtils.h).
INT_PTR ShellExecuteTarget(HWND wnd, const ShellTarget& target, LPCWSTR params, LPCWSTR folder, int show);

// The real path (absolute, links followed, without "." and "..") of the
// file or folder that exists under name, taken relative to folder when one
// is given (a relative name without a folder is never looked up in the
// working folder), resolved as ClassifyShellTarget resolves a name; empty
// when there is none.
std::u16string ExistingRealPath(std::u16string_view name, std::u16string_view folder);

// The folders that hold the files of the show that plays (the show file's
// folder, and the one its commands start from): a child started without a
// folder of its own never starts in one of them. Empty: none plays.
void SetShowFolders(const std::vector<std::u16string>& folders);

// Drops the empty and relative entries of this process's own PATH and
// LD_LIBRARY_PATH (unsetting one that is left empty), so that a helper a
// library starts by name for the player (SDL's message box runs zenity) is
// never looked up in the player's working folder. For the start of main,
// before any thread runs: the environment is not safe to change later.
void KeepOnlyAbsoluteSearchFolders();

// What a real path (absolute, no link, no "..") names, as a word an
// application would be given: a regular file, a folder, something else that
// exists (a pipe, a device, a socket, which block or never end when read),
// or a file that only names another target, which an application may open
// in its place (a desktop entry, an Internet shortcut: by its name or its
// first bytes, see IsPointerFile). Missing when nothing regular is there
// now (a link came there, or it could not be opened without following one).
enum class OperandKind { Missing, File, Folder, Special, Pointer };
OperandKind OperandKindOf(const std::u16string& realPath);

// Splits a parameter text by the Windows command-line rules: blanks and tabs
// outside double quotes separate; quotes are removed; 2n backslashes before a
// quote give n and the quote counts, 2n+1 give n and a literal quote; a
// doubled quote inside quotes is a literal quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view text);

namespace test {

// One ShellExecute call, texts as given (empty for nullptr). A
// ShellExecuteTarget call has the target's path as file and the target.
struct ShellCall {
  HWND wnd;
  std::u16string verb, file, params, folder;
  int show;
  std::shared_ptr<const ShellTarget> target;
};

using ShellExecuteHandler = std::function<INT_PTR(const ShellCall&)>;
// Replaces ShellExecute by handler (empty: the real one); answers the
// handler that was installed before.
ShellExecuteHandler SetShellExecuteHandler(ShellExecuteHandler handler);

// A shell that records each call instead of starting anything, installed
// while it lives. Answer decides each result (SE_STARTED when empty).
class RecordingShell {
 public:
  RecordingShell();
  RecordingShell(const RecordingShell&) = delete;
  RecordingShell& operator=(const RecordingShell&) = delete;

  std::vector<ShellCall> Calls;
  std::function<INT_PTR(const ShellCall&)> Answer;

 private:
  ScopedHandler<ShellExecuteHandler, &SetShellExecuteHandler> FInstalled;
};

}  // namespace test

}  // namespace os
