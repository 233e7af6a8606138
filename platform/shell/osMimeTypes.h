// What a document is and what opens it, as the desktop decides: through GIO,
// the desktop's own library for its content types and applications.
//
// A file's type is GIO's guess from its name and its first bytes by the
// shared MIME database's rules, made once: a name matching one pattern
// decides; the bytes decide between several patterns or without one; bytes
// matching nothing are "text/plain" when they look like text, else
// "application/octet-stream".
//
// A type is data when it belongs to one of the data families, whose
// applications show the content: pictures, sound, video, PDF, office
// documents, and plain text as the type itself (not its sub-classes,
// which are every script's and source's type). A document is inert data
// when its type is data by its name and, where the two disagree, by its
// content too (the application reads the content, not the name), and when
// a web browser opening it would not run it as a page. Whether a document
// opens unasked is decided from that and from its application by the
// command runner (foundation/system/winShellUtils.h).
//
// The application that opens a type is the desktop's default for it:
// GIO reads the mime-apps lists (the desktop's own ones first, by
// XDG_CURRENT_DESKTOP), their removed associations, the desktop entries'
// MimeType= and TryExec=, and falls back to the types the type is a
// sub-class of. It starts as the desktop starts it (its Exec= line, never a
// command interpreter), its program words by the paths found for them when
// it was chosen, in a terminal chosen then too when its entry says
// Terminal=true; every such look-up searches only the absolute folders of
// PATH (an empty or relative entry names the folder a search is made from,
// which may be a show's), and the application gets PATH so too. It runs in a
// session of its own, with descriptors 0, 1 and 2 only; a small thread of
// its own reaps it. An application the session
// bus starts (DBusActivatable=true) is handed the file over the bus
// instead, and its program is its service file's (osDBusActivation.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/osShell.h"

namespace os {

// Bytes of a file's start its type is read from.
inline constexpr size_t kMimeHeadLimit = 64u << 10;

// The type of folders.
inline constexpr char kFolderMimeType[] = "inode/directory";

// The type of a file named name (a path or a name) whose content starts
// with head.
std::string DocumentMimeType(const std::string& name, std::string_view head);
// Why a "file:" address names no file on this machine: no path from the
// root (nothing after "file://", or a relative one), a host that is another
// machine's, a query ("?..."), a fragment ("#..."), or an escape that is
// broken ("%2", "%zz") or stands for a byte no file name holds ("%2F",
// "%00").
enum class FileUriFault { None, NoPath, OtherHost, Query, Fragment, BrokenEscape, ByteNoNameHolds };
// A "file:" address as read: the local path with its escapes decoded, or
// the fault and the part of the address that shows it (the host as given,
// the query or the fragment with its mark, the escape).
struct FileUriReading {
  std::string path;
  FileUriFault fault = FileUriFault::None;
  std::string part;
};
// Reads uri, which begins with "file:" in any letter case: the host may be
// empty, "localhost" or this machine's own name (gethostname), in any
// letter case. The first fault found is answered, looked for in this
// order: no path, a broken escape in the host or another host, a query or
// a fragment, an escape in the path.
FileUriReading ReadFileUri(const std::string& uri);
// Whether type is one of a data family's.
bool IsDataType(const std::string& type);
// Whether a document (a ShellTarget of kind Document with an application)
// is data that cannot run in its application: the type of its name is data;
// so is the type of its content where the two disagree (the name's type is
// no sub-class of the content's: the application reads the content); and,
// where its application is a web browser, neither is a type whose documents
// carry scripts (one below XML or HTML, which a browser runs as a page).
bool IsInertDocument(const ShellTarget& target);
// Bytes of a file's start IsPointerFile is given.
inline constexpr size_t kPointerHeadLimit = 4096;
// Whether a file named name (a path or a name) whose content starts with
// head only names another target, which an application given it may open
// instead: its type by its name or by its bytes is a desktop entry's
// ("*.desktop", "*.kdelnk", "[Desktop Entry]") or an Internet shortcut's
// ("*.url", "[InternetShortcut]"), or a sub-class of one.
bool IsPointerFile(const std::string& name, std::string_view head);

namespace detail {

// A word of a command line taken for a program (at its index): its path
// as found in an absolute folder of PATH (the word itself when absolute;
// empty when not found).
struct TLookedUpWord {
  size_t at;
  std::string word, path;
};

}  // namespace detail

class DesktopApplication;

// The application of a desktop entry's GDesktopAppInfo, whose one reference
// it takes over (osInstalledApplications.h reads every entry so).
std::shared_ptr<const DesktopApplication> HeldDesktopApplication(void* info);

// An application of the desktop, held from the moment it is chosen to its
// start, so that the one named is the one that starts.
class DesktopApplication {
 public:
  DesktopApplication(const DesktopApplication&) = delete;
  DesktopApplication& operator=(const DesktopApplication&) = delete;
  ~DesktopApplication();

  // Its desktop entry id ("name.desktop") and its Name= (the id without
  // one).
  const std::string& Id() const { return FId; }
  const std::string& Name() const { return FName; }
  // The program that runs when it starts: its Exec= line split as GIO
  // splits it (field codes, quotes, escapes), the first word as found in an
  // absolute folder of PATH or as written when it is not found (then it
  // does not start), and that program's
  // real path (links followed; empty when it is not found). A wrapper is
  // seen through: env to the program it starts after its options and
  // settings, "flatpak run" to its "--command" (a name inside the sandbox,
  // without a real path). Both are empty when the program cannot be told:
  // no Exec= line, a field code in its place, a name relative to the start
  // folder, env with an option not known here or a new PATH, a flatpak
  // without "--command", a snap. For an application the session bus
  // starts (ActivationName), the program of its service file instead, which
  // is what runs.
  const std::string& Program() const { return FProgram; }
  const std::string& RealProgram() const { return FRealProgram; }
  // The bus name it is started by over the session bus (its entry says
  // DBusActivatable=true, osDBusActivation.h); empty when its Exec= line
  // starts it.
  const std::string& ActivationName() const { return FActivationName; }
  // Whether it is a web browser: its entry's Categories= say WebBrowser,
  // or it opens web addresses (x-scheme-handler/http or https in its
  // MimeType=, or the desktop's default for them).
  bool Browser() const { return FBrowser; }

  // Starts it with the file or folder at path (absolute) in folder (empty:
  // the neutral folder of osSpawn.h; a Path= of its entry goes first), with
  // the cleaned environment, or hands the file to it over the session bus
  // and waits for its answer. SE_STARTED, or the
  // shell's error for the failure: a child that could not enter folder
  // (SE_ERR_PNF), a program word that was not found (SE_ERR_FNF), an
  // application needing a terminal where none was found
  // (SE_ERR_ASSOCINCOMPLETE), one the bus could not start or that refused
  // the file (SE_ERR_DDEFAIL, SE_ERR_DDETIMEOUT).
  INT_PTR Open(const std::string& path, const std::string& folder) const;

 private:
  friend std::shared_ptr<const DesktopApplication> DefaultApplication(const std::string& type);
  friend std::shared_ptr<const DesktopApplication> HeldDesktopApplication(void* info);
  DesktopApplication() = default;
  // The argument vector that opens the file at path (its address uri):
  // the terminal first for one that runs in it, every program word by the
  // path its look-up found; empty when a program word was not found.
  std::vector<std::string> Command(const std::string& path, const std::string& uri) const;

  void* FInfo = nullptr;  // the GDesktopAppInfo, one reference held
  std::string FId, FName, FProgram, FRealProgram, FActivationName;
  std::string FExec;                         // its Exec= line
  std::vector<detail::TLookedUpWord> FLookedUp;  // the program words of FExec
  bool FInTerminal = false;                  // Terminal=true
  bool FBrowser = false;
  std::vector<std::string> FTerminal;        // the terminal and its option
};

// The desktop's application for files of type; null when there is none.
std::shared_ptr<const DesktopApplication> DefaultApplication(const std::string& type);

}  // namespace os
