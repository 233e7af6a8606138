/*
 * Maps a project's file names to real files by way of a linked chain of store folders.
 * ResolveVirtualPath normalises separators, expands a leading macro and passes the name to the
 * first folder, which answers with its own file, with the target of a link file, or by asking the
 * next folder. TFileLinker does the link work: it follows the chain to its end and gathers the
 * names listed beside the target. The chain hangs on the global StoreFolders, so SetStorePaths
 * must run before names can resolve into the store; until then only separators change.
 */
#include "showdata/loader/kvVirtFileResSys.h"

#include "foundation/files/kxFileUtils.h"
#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/streams/kxFileStream.h"
#include "foundation/strings/kxStringUtils.h"
#include "showdata/loader/kvShowText.h"

// Holds one counted reference as a plain pointer: SetStorePaths detaches it into here and
// ClearStorePaths frees it. The later folders are kept alive through Next.
TVirtFileSystem* StoreFolders = nullptr;

namespace {

// Folder prefixes need the final slash: without it "/store" would also match "/store2/a.png". An
// empty path becomes "/".
String WithTrailingSlash(const String& Path) {
  String r;
  SlashesToBackslashes(r, Path);
  if (r.empty() || r.back() != u'/') r += u'/';
  return r;
}

bool StartsWithFolded(const String& S, const String& Prefix) {
  if (S.size() < Prefix.size()) return false;
  String a, b;
  WideUpperCase(a, S.substr(0, Prefix.size()));
  WideUpperCase(b, Prefix);
  return a == b;
}

bool IsFile(const String& Name) { return !Name.empty() && FileExists(Name); }

// The "item" + n values of a link file, in order, up to the first missing
// key; the file is held open for reading in Stream.
std::vector<String> ReadLinkItems(const String& LinkFile, Ref<TStream>* Stream) {
  std::vector<String> items;
  Ref<TFileStream> file = OpenFileStreamRead(LinkFile);
  if (!file) return items;
  // Within the show texts' ceilings: a link file past them is refused (the
  // log says why) and names nothing.
  if (Ref<TIniFile> ini = LoadShowText(file.Get(), kLinkFileText, LinkFile)) {
    for (int32_t i = 1;; ++i) {
      TIniItem* item = FindItem(ini.Get(), u"item" + IntToStr(i));
      if (!item) break;
      items.push_back(GetString(item));
    }
  }
  // The stream is handed over even when the text was refused or lists no items, so the link file
  // stays open as long as the caller keeps it.
  if (Stream) *Stream = file;
  return items;
}

}  // namespace

bool IsAbsoluteResName(const String& Name) {
  return FileDrivePrefixLength(Name) > 0 || (!Name.empty() && (Name[0] == u'/'));
}

void SlashesToBackslashes(String& Result, const String& Path) {
  Result = Path;
  for (char16_t& c : Result)
    if (c == u'\\') c = u'/';
}

void ExtractResFileName(String& Result, const String& Path) {
  if (Path.empty()) {
    Result.clear();
    return;
  }
  size_t end = Path.size();
  // One trailing separator is ignored, so "a/b/" gives "b".
  if (Path[end - 1] == u'\\' || Path[end - 1] == u'/') --end;
  size_t i = end;
  while (i > 0 && Path[i - 1] != u'\\' && Path[i - 1] != u'/') --i;
  Result = Path.substr(i, end - i);
}

void ExtractResFilePath(String& Result, const String& Path, bool WithSeparator) {
  if (Path.empty()) {
    Result.clear();
    return;
  }
  // The last separator before the final character.
  size_t i = Path.size() - 1;
  while (i > 0 && Path[i - 1] != u'\\' && Path[i - 1] != u'/') --i;
  // No separator before the last character means there is no folder part. Otherwise i is the index
  // just after the separator: "a/b/c" has i = 4 and gives "a/b/" or "a/b", while "a/b/" gives "a/"
  // or "a".
  if (i == 0) {
    Result.clear();
    return;
  }
  Result = Path.substr(0, WithSeparator ? i : i - 1);
}

void FollowLinkChain(String& Result, const String& Root, const String& Name, int32_t& Hops) {
  std::vector<String> seen;
  String name = Name;
  for (;;) {
    if (IsFile(name)) break;
    // Counts each name that is not itself a file, including a last one that has no link file
    // either. Hops is added to, not reset, so the caller sets it to 0.
    ++Hops;
    if (!IsFile(name + kLinkFileExt)) break;
    std::vector<String> items = ReadLinkItems(name + kLinkFileExt, nullptr);
    if (items.empty() || items[0].empty()) break;
    seen.push_back(name);
    String next;
    SlashesToBackslashes(next, items[0]);
    // Link items are relative to the store root, not to the folder of the link file.
    next = Root + next;
    // A name is recorded before its successor is checked, so A to B to A stops with A and B seen.
    // Reaching kMaxLinkHops recorded names is treated like a loop, and both fall back to the
    // starting name.
    bool loop = int32_t(seen.size()) >= kMaxLinkHops;
    for (const String& s : seen) loop = loop || SameFileName(s, next);
    if (loop) {
      name = Name;
      break;
    }
    name = next;
  }
  Result = name;
}

// The linker -----------------------------------------------------------------------

Ref<TFileLinker> TFileLinker::Create(const String& Root, const String& FileName, bool ReadOnly) {
  Ref<TFileLinker> l = New<TFileLinker>();
  l->Root = WithTrailingSlash(Root);
  l->ReadOnly = ReadOnly;
  l->Items = New<TStringList>();
  String name;
  SlashesToBackslashes(name, FileName);
  if (IsAbsoluteResName(name)) {
    // Relative names are placed under Root below; an absolute one must already lie there, because
    // Load cuts Root off by its length.
    if (!StartsWithFolded(name, l->Root)) KvAssertFail("TFileLinker.Create: AFileName Error");
  } else {
    name = l->Root + name;
  }
  l->FileName = name;
  // A real file is its own target. Otherwise Target stays empty, which tells Load to follow the
  // links.
  if (IsFile(name)) l->Target = name;
  l->Load();
  return l;
}

void TFileLinker::Load() {
  // 1.
  LinkStream = nullptr;
  // 2.
  if (Target.empty()) {
    int32_t hops = 0;
    String end;
    FollowLinkChain(end, Root, FileName, hops);
    SlashesToBackslashes(Target, end);
    // With a single hop the name links straight to the target. After more hops the starting name
    // is added to Items itself, relative to Root: "/store/a/b.png" under "/store/" becomes
    // "a/b.png".
    if (hops > 1) {
      String rel = FileName;
      if (StartsWithFolded(rel, Root)) rel = rel.substr(Root.size());
      Items->Add(rel);
    }
  }
  // 3. The target's back-references; a target without a link file gets
  // none (its link file is not made: link files are the user's).
  if (IsFile(Target + kLinkFileExt)) {
    for (const String& item : ReadLinkItems(Target + kLinkFileExt, &LinkStream)) {
      String s;
      SlashesToBackslashes(s, item);
      if (Items->IndexOf(s) < 0) Items->Add(s);
    }
  }
  // 5.
  Loaded = true;
}

void TFileLinker::Dispose() {
  Items = nullptr;
  LinkStream = nullptr;
  TRefObject::Dispose();
}

// The chain ------------------------------------------------------------------------

bool TVirtFileSystem::Contains(const String& Name) {
  // A relative name could be in any folder, so each one accepts it; an absolute name belongs only
  // where the folder is its prefix, compared without regard to case. Names must already use '/'.
  if (!IsAbsoluteResName(Name)) return true;
  return StartsWithFolded(Name, Folder);
}

void TVirtFileSystem::Resolve(String& Result, const String& Name) {
  // 1.
  if (!Contains(Name)) {
    if (Next) {
      Next->Resolve(Result, Name);
    } else {
      Result = Name;
    }
    return;
  }
  // 2.
  const bool absolute = IsAbsoluteResName(Name);
  const String full = absolute ? Name : Folder + Name;
  if (IsFile(full)) {
    Result = full;
    return;
  }
  // 3.
  if (IsFile(full + kLinkFileExt)) {
    Ref<TFileLinker> linker = TFileLinker::Create(Folder, full, ReadOnly);
    Result = linker->GetTarget();
    return;
  }
  // 4.
  if (!absolute && Next) {
    // A read-only folder passes on any relative name it lacks. A writable one does so only if a
    // later folder has the name, so an unknown name resolves into the writable folder: with "/u/"
    // writable before "/s/", a missing "a.png" becomes "/u/a.png".
    if (ReadOnly || Next->Exists(Name, true)) {
      Next->Resolve(Result, Name);
      return;
    }
  }
  Result = full;
}

// Deep decides whether the rest of the chain is asked when this folder has neither the file nor a
// link file.
bool TVirtFileSystem::Exists(const String& Name, bool Deep) {
  // 1.
  if (!Contains(Name)) return Deep && Next ? Next->Exists(Name, Deep) : false;
  // 2.
  const bool absolute = IsAbsoluteResName(Name);
  // The cut relies on the Contains check above, which showed that an absolute name begins with
  // Folder.
  const String r = absolute ? Name.substr(Folder.size()) : Name;
  if (IsFile(Folder + r)) return true;
  // 3.
  if (IsFile(Folder + r + kLinkFileExt)) {
    Ref<TFileLinker> linker = TFileLinker::Create(Folder, r, ReadOnly);
    if (linker->Items->GetCount() == 0) return IsFile(linker->Target);
    return true;
  }
  // 4.
  if (Deep && !absolute && Next) return Next->Exists(r, Deep);
  return false;
}

// Module functions -----------------------------------------------------------------

void ClearStorePaths() {
  TVirtFileSystem* old = StoreFolders;
  // Cleared before the release, so that the global does not point at a chain being destroyed.
  StoreFolders = nullptr;
  Free(old);
}

void SetStorePaths(const std::vector<String>& Paths, int32_t WritableIndex) {
  ClearStorePaths();
  Ref<TVirtFileSystem> next;
  // Built from the last folder to the first, because each needs its successor ready as Next. A
  // WritableIndex outside the list, such as -1, leaves every folder read-only, and an empty list
  // leaves no chain.
  for (int32_t i = int32_t(Paths.size()) - 1; i >= 0; --i) {
    Ref<TVirtFileSystem> fs = New<TVirtFileSystem>();
    fs->Folder = WithTrailingSlash(Paths[size_t(i)]);
    fs->Next = next;
    fs->ReadOnly = i != WritableIndex;
    next = fs;
  }
  StoreFolders = next.Detach();
}

void ExpandStoreMacro(String& Result, const String& Name) {
  // Name split at '%': the macro is the second part, the text the third.
  const size_t a = Name.find(u'%');
  const size_t b = a == String::npos ? String::npos : Name.find(u'%', a + 1);
  if (b == String::npos) {
    Result = Name;
    return;
  }
  String macro;
  // The macro is compared in lower case with both '%' signs included. "%Styles%/a.sty" splits into
  // "%styles%" and "/a.sty", loses the leading slash and becomes "Slide Styles/a.sty". For a known
  // macro, text before the first '%' or from a third one on is dropped.
  WideLowerCase(macro, Name.substr(a, b - a + 1));
  const size_t c = Name.find(u'%', b + 1);
  String text = Name.substr(b + 1, c == String::npos ? String::npos : c - b - 1);
  if (!text.empty() && (text[0] == u'/' || text[0] == u'\\')) text.erase(0, 1);
  if (macro == u"%store%") {
    Result = text;
  } else if (macro == u"%styles%") {
    Result = u"Slide Styles/" + text;
  } else if (macro == u"%effects%") {
    Result = u"Transitions/" + text;
  } else {
    // An unknown macro leaves the name whole, since '%' may be an ordinary character of a file
    // name.
    Result = Name;
  }
}

void ResolveVirtualPath(String& Result, const String& Name) {
  SlashesToBackslashes(Result, Name);
  if (StoreFolders) {
    // A separate string is needed because Resolve takes its input by reference and writes Result.
    String expanded;
    ExpandStoreMacro(expanded, Result);
    StoreFolders->Resolve(Result, expanded);
  }
}
