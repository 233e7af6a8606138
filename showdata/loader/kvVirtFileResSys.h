// Store folders and link files. The names of a project on disk that start
// with "%store%", "%styles%" or "%effects%" point into the store: a chain of
// folders searched in order, each holding files or link files (a name plus
// ".glmlnk", structured text whose "item1" names the file of the store the
// name stands for).
//
// Separators are normalised to '/', so native absolute store folders stay
// absolute; the text cutters keep the separators they are given. A name is
// absolute when it has a drive or UNC prefix or begins with '/'.
//
// Link files belong to the user: they are opened for reading only, and
// nothing here creates, locks for writing or deletes one. Link chains are
// followed at most kMaxLinkHops steps and stop at a name already on the way
// (the name itself is then the answer).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"

inline constexpr int32_t kMaxLinkHops = 16;
inline constexpr char16_t kLinkFileExt[] = u".glmlnk";

class TVirtFileSystem : public TRefObject {
  KV_CLASS(TVirtFileSystem)
  String Folder;  // with '/' separators, ending in '/'
  Ref<TVirtFileSystem> Next;
  bool ReadOnly = true;

  bool Contains(const String& Name);
  void Resolve(String& Result, const String& Name);
  bool Exists(const String& Name, bool Deep);
};

class TFileLinker : public TRefObject {
  KV_CLASS(TFileLinker)
  // An absolute FileName outside Root is an assertion failure
  // "TFileLinker.Create: AFileName Error".
  static Ref<TFileLinker> Create(const String& Root, const String& FileName, bool ReadOnly);

  String FileName;
  String Target;
  String Root;
  Ref<TStringList> Items;
  Ref<TStream> LinkStream;  // the target's link file, open for reading
  bool ReadOnly = true;
  bool Loaded = false;

  void Load();
  const String& GetTarget() { return Target; }

 protected:
  void Dispose() override;
};

// The first folder of the chain, nil when there is none.
extern TVirtFileSystem* StoreFolders;

// Builds the chain in list order; every folder but the one at WritableIndex
// is read-only.
void SetStorePaths(const std::vector<String>& Paths, int32_t WritableIndex);
void ClearStorePaths();
void ResolveVirtualPath(String& Result, const String& Name);
void ExpandStoreMacro(String& Result, const String& Name);
// Turns '\' into '/'.
void SlashesToBackslashes(String& Result, const String& Path);
void ExtractResFileName(String& Result, const String& Path);
void ExtractResFilePath(String& Result, const String& Path, bool WithSeparator);
// The end of a link chain from Name (a full name); Hops counts the steps.
void FollowLinkChain(String& Result, const String& Root, const String& Name, int32_t& Hops);
// Absolute in the sense above.
bool IsAbsoluteResName(const String& Name);
