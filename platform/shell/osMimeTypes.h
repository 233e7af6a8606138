// What a document is and what opens it, from the shared MIME database and
// the desktop's application lists: whether opening a file in the desktop's
// default application would run code, and which application that is.
//
// A file's types are the types of its name's patterns of the highest weight
// ("mime/globs2", see osDesktopIcons.h) together with the type its first
// bytes match ("mime/magic": the matching section of the highest priority).
// Without either, text-looking bytes are "text/plain", any others
// "application/octet-stream". Types are taken by their canonical names
// ("mime/aliases") with every type they are a sub-class of ("mime/
// subclasses", followed to kMimeAncestorLimit types).
//
// A type runs code when it or a type it is a sub-class of is one of
// kCodeMimeTypes (executables of any system, scripts of any language,
// desktop entries, installers and packages); "application/octet-stream"
// (nothing known) counts as running code, and so does a "text/" file whose
// first bytes are "#!".
//
// The application that opens a type: the first installed entry the
// "[Default Applications]" of the mime-apps lists name (mimeapps.list in
// XDG_CONFIG_HOME, each of XDG_CONFIG_DIRS, then "applications/" of each data
// folder, also as defaults.list), then their "[Added Associations]", then
// the first desktop entry in "applications/" of a data folder whose
// MimeType= holds the type; the type itself first, then the types it is a
// sub-class of. Every file read is bounded (kMimeFileLimit, kDesktopLineLimit)
// and at most kDesktopEntryLimit desktop entries are looked at per folder.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace os {

inline constexpr size_t kMimeAncestorLimit = 64;
inline constexpr size_t kDesktopEntryLimit = 4000;
// Bytes of a file's start its type is read from.
inline constexpr size_t kMimeHeadLimit = 64u << 10;

// The types whose files run code when opened.
std::span<const char* const> CodeMimeTypes();

// The type the bytes match in the magic of the data folders; empty when
// none does.
std::string MimeTypeOfContent(std::string_view head);
// The canonical name of a type (itself when it is no alias).
std::string CanonicalMimeType(const std::string& type);
// The type (canonical) followed by the types it is a sub-class of, nearest
// first.
std::vector<std::string> MimeTypeWithParents(const std::string& type);
// The types of a file named name whose content starts with head.
std::vector<std::string> FileMimeTypes(const std::string& name, std::string_view head);
// The first of the file's types that runs code (for a script without such
// a type, "application/x-shellscript"); empty when opening it runs none.
std::string CodeMimeTypeOfFile(const std::string& name, std::string_view head);

// A desktop entry: its id ("name.desktop") and its Name=.
struct DesktopApplication {
  std::string id, name;
};
// The application that opens files of type; an empty id when none is found.
DesktopApplication DefaultApplication(const std::string& type);

}  // namespace os
