// What a document is and what opens it, as the desktop decides: through GIO,
// the desktop's own library for its content types and applications.
//
// A file's type is GIO's guess from its name and its first bytes by the
// shared MIME database's rules, made once: a name matching one pattern
// decides; the bytes decide between several patterns or without one; bytes
// matching nothing are "text/plain" when they look like text, else
// "application/octet-stream".
//
// A type runs code when it is one of CodeMimeTypes() (executables of any
// system, scripts of any language, desktop entries, installers and
// packages) or a sub-class of one, unless it is a data format the database
// files under a script's type (JSON is a sub-class of JavaScript there,
// and so of the executables); "application/octet-stream" (nothing known)
// runs code too.
//
// The application that opens a type is the desktop's default for it:
// GIO reads the mime-apps lists (the desktop's own ones first, by
// XDG_CURRENT_DESKTOP), their removed associations, the desktop entries'
// MimeType= and TryExec=, and falls back to the types the type is a
// sub-class of; a document whose application came so from a type that runs
// code runs code too (OpensAsCode). It starts as the desktop starts it (its Exec= line, never a
// command interpreter), in a session of its own, with descriptors 0, 1 and
// 2 only; a small thread of its own reaps it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell/osShell.h"

namespace os {

// Bytes of a file's start its type is read from.
inline constexpr size_t kMimeHeadLimit = 64u << 10;

// The type of folders.
inline constexpr char kFolderMimeType[] = "inode/directory";

// The types whose files run code when opened.
std::span<const char* const> CodeMimeTypes();

// The type of a file named name (a path or a name) whose content starts
// with head.
std::string DocumentMimeType(const std::string& name, std::string_view head);
// The local path a "file:" address stands for, its escapes decoded (GIO's
// reading); empty when the address names no local file.
std::string FilePathOfUri(const std::string& uri);
// Whether opening a file of type would run code.
bool MimeTypeRunsCode(const std::string& type);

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
  // The program its Exec= line starts: as found on PATH (absolute), or as
  // written when it is not found; and that program's real path (links
  // followed), empty when it is not found.
  const std::string& Program() const { return FProgram; }
  const std::string& RealProgram() const { return FRealProgram; }

  // Starts it with the file or folder at path (absolute) in folder (empty:
  // the working folder; a Path= of its entry goes first). SE_STARTED, or the
  // shell's error for the failure.
  INT_PTR Open(const std::string& path, const std::string& folder) const;

 private:
  friend std::shared_ptr<const DesktopApplication> DefaultApplication(const std::string& type);
  DesktopApplication() = default;
  void* FInfo = nullptr;  // the GDesktopAppInfo, one reference held
  std::string FId, FName, FProgram, FRealProgram;
};

// The desktop's application for files of type; null when there is none.
std::shared_ptr<const DesktopApplication> DefaultApplication(const std::string& type);
// Whether app is the desktop's application for a type that runs code and
// that type is a sub-class of: a data format filed under a script's type
// that has no application of its own gets that script's one, which runs
// what it is given.
bool OpensAsCode(const std::string& type, const DesktopApplication& app);

}  // namespace os
