/*
 * Replaces "%NAME%" macros in path texts and resolves relative paths against a folder.
 * ExpandAppPath joins both steps: ExpandPathMacros steps through the text with NextPathMacro and
 * asks GetPathMacroValue for each name, then CombinePath resolves the outcome against ExeFolder.
 * ExeFolder must be set before relative paths are resolved this way, which includes SetPathMacro
 * with MustExist.
 */
#include "foundation/files/kvFileUtils.h"

#include <algorithm>

#include "foundation/files/kxFileUtilsEx.h"
#include "foundation/strings/kvCaseFolding.h"

std::vector<TPathMacro> PathMacros;
String DevMainFolder;

namespace {

// The folders of the development tree below %KVROOT%.
constexpr const char16_t* kDevCommonFolder = u"%KVROOT%/Vesperine/Common";
constexpr const char16_t* kDevMainFolder = u"%KVROOT%/Vesperine/Main";

// The answer points into the table's own storage, so it holds only until the table next grows.
TPathMacro* FindMacro(const String& Name) {
  for (TPathMacro& m : PathMacros)
    if (SameTextFolded(m.Name, Name)) return &m;
  return nullptr;
}

String WithPercents(const String& Name) {
  String n = Name;
  if (n.empty() || n.front() != u'%') n.insert(n.begin(), u'%');
  // The length test keeps a lone "%" from counting as both signs: it becomes "%%". "X", "%X" and
  // "X%" all become "%X%".
  if (n.size() < 2 || n.back() != u'%') n += u'%';
  return n;
}

// The built-in macros, in the order they are asked.
String BuiltInValue(const String& Name, bool& Found) {
  struct TBuiltIn {
    const char16_t* Name;
    String (*Value)();
  };
  // The entries are functions, so a value is worked out when asked for, and a later SetExeFileName
  // shows in %APPPATH%.
  static const TBuiltIn kBuiltIns[] = {
      {u"%TEMP%", [] { return GetTempFolder(false); }},
      {u"%TARGETOS%", [] { return String(u"Win64"); }},
      {u"%APPNAME%", [] { return ChangeFileExt(ExtractFileName(ExeFileName), String()); }},
      {u"%APPPATH%", [] { return ExtractFilePath(ExeFileName, true); }},
      {u"%EXENAME%", [] { return ExeFileName; }},
      {u"%APPDATA%", [] { return GetAppDataFolder(2, false); }},
      {u"%LOCALAPPDATA%", [] { return GetAppDataFolder(1, false); }},
      {u"%PROGRAMDATA%", [] { return GetAppDataFolder(0, false); }},
      {u"%SYSTEMROOT%", [] { return GetWindowsFolder(false); }},
  };
  for (const TBuiltIn& b : kBuiltIns)
    if (SameTextFolded(Name, b.Name)) {
      Found = true;
      return b.Value();
    }
  Found = false;
  return String();
}

}  // namespace

String GetPathMacroValue(const String& Name, bool WithBackslash) {
  // 1.
  if (Name.empty() || Name == u"%") return String();
  // 2. A bare name is asked with its percent signs.
  if (Name.front() != u'%' && Name.back() != u'%') return GetPathMacroValue(u"%" + Name + u"%", false);
  // 3. Built-in names, registered macros, the environment.
  bool found;
  String value = BuiltInValue(Name, found);
  // The flag decides, not an empty value: a built-in name that answers nothing does not fall
  // through to the table or the environment.
  if (!found) {
    if (const TPathMacro* m = FindMacro(Name))
      value = m->Value;
    else
      value = GetEnvVarValue(Name.size() >= 2 ? Name.substr(1, Name.size() - 2) : String());
  }
  // 4.
  SetTrailingDelimiter(value, WithBackslash);
  return value;
}

// Pos is 1-based going in and coming out. For "a%X%b" and Pos 1 the macro is "%X%" and Pos becomes
// 5, the "b". A search that finds no complete macro leaves Pos one past the end.
bool NextPathMacro(const String& S, int32_t& Pos, String& Macro, bool Fold, bool Search) {
  if (Pos < 2) Pos = 1;
  size_t open;
  if (!Search) {
    // Only a macro at the very start qualifies.
    if (Pos != 1 || S.empty() || S[0] != u'%') return false;
    open = 0;
  } else {
    open = size_t(Pos - 1) < S.size() ? S.find(u'%', size_t(Pos - 1)) : String::npos;
    if (open == String::npos) {
      Pos = int32_t(S.size() + 1);
      return false;
    }
  }
  // Signs pair up from the left, so "%%" is a macro with an empty name; it has no value, and
  // ExpandPathMacros leaves it in the text.
  size_t close = S.find(u'%', open + 1);
  if (close == String::npos) {
    Pos = int32_t(S.size() + 1);
    return false;
  }
  Macro = S.substr(open, close - open + 1);
  if (Fold) {
    String folded;
    CaseFoldRange(folded, Macro, 1, int32_t(Macro.size()));
    Macro = folded;
  }
  Pos = int32_t(close + 2);
  return true;
}

bool ExpandPathMacros(String& Path, bool OnlyAtStart) {
  int32_t pos = 1;
  bool changed = false;
  String macro;
  // With OnlyAtStart the loop ends after one macro, since pos is then above 1 and NextPathMacro
  // refuses it.
  while (NextPathMacro(Path, pos, macro, false, !OnlyAtStart)) {
    String value = GetPathMacroValue(macro, false);
    if (value.empty()) continue;  // the macro stays and the scan goes on after it
    // pos stands just after the macro: in "a%X%b" it is 5, and 5 - 1 - 3 gives the 0-based start
    // 1.
    size_t start = size_t(pos) - 1 - macro.size();
    Path.replace(start, macro.size(), value);
    // The value is not scanned again.
    pos = int32_t(start + value.size() + 1);
    changed = true;
  }
  return changed;
}

bool SetPathMacro(const String& Name, const String& Value, bool MustExist) {
  if (Name.empty()) return false;
  String value = Value;
  // With MustExist the expanded, absolute folder is stored. Otherwise Value is kept as given, and
  // macros inside it stay unexpanded when it is inserted into a path.
  if (MustExist) {
    value = ExcludeTrailingBackslash(ExpandAppPath(Value));
    if (!DirectoryExists(value)) return false;
  }
  String name = WithPercents(Name);
  if (TPathMacro* m = FindMacro(name)) {
    m->Value = value;
    return true;
  }
  // The table grows to max(2 x count, 8) entries when full.
  if (PathMacros.size() == PathMacros.capacity())
    PathMacros.reserve(std::max<size_t>(2 * PathMacros.size(), 8));
  PathMacros.push_back({name, value});
  return true;
}

bool GetPathMacro(const String& Name, String& Value) {
  // Name is compared as given, so it needs its percent signs; built-in names and the environment
  // are not asked.
  const TPathMacro* m = FindMacro(Name);
  if (!m) return false;
  Value = m->Value;
  return true;
}

String CombinePath(const String& Base, const String& Rel, char16_t /*Delimiter*/) {
  // 2. An absolute Rel (drive, share or native root) stands alone.
  if (FileDrivePrefixLength(Rel) > 0) return Rel;
  // 3. Leading "../" groups, then one further separator.
  size_t pos = 0;
  int32_t groups = 0;
  while (pos + 3 <= Rel.size() && Rel[pos] == u'.' && Rel[pos + 1] == u'.' && IsPathDelimiter(Rel[pos + 2])) {
    ++groups;
    pos += 3;
  }
  // A single leading "\" does not make Rel absolute: "\x" is resolved as "x", while "/x" was
  // already answered above.
  if (pos < Rel.size() && IsPathDelimiter(Rel[pos])) ++pos;
  // 4. Each group climbs one folder of Base; its separator stays.
  size_t length = Base.size();
  // Base "C:/a/b/" with two groups: the final separator is skipped, those at 4 and 2 are met, and
  // the length 3 leaves "C:/".
  if (groups > 0) {
    size_t l = length;
    if (l > 0 && IsPathDelimiter(Base[l - 1])) --l;
    int32_t met = 0;
    while (l > 0) {
      --l;
      if (IsPathDelimiter(Base[l]) && ++met == groups) {
        ++l;
        break;
      }
    }
    length = met == groups ? l : 0;
  }
  String base = Base.substr(0, length);
  // 5.
  if (pos < Rel.size()) return ConcatPath(base, Rel.substr(pos));
  // Nothing is left of Rel, so the folder itself is the answer, without a final separator unless
  // it is "/".
  return ExcludeTrailingBackslash(base);
}

String ExpandFromExeFolder(const String& Path, char16_t Delimiter) { return CombinePath(ExeFolder, Path, Delimiter); }

String ExpandRelativePath(const String& Path, bool FromExeFolder, char16_t Delimiter) {
  return CombinePath(FromExeFolder ? ExeFolder : GetCurrentDir(true), Path, Delimiter);
}

String ExpandAppPath(const String& Path) {
  String p = Path;
  // Macros go first, because "%TEMP%/x" shows its drive or root only once expanded; before that
  // CombinePath would take it as relative.
  ExpandPathMacros(p, false);
  return ExpandFromExeFolder(p, u'\\');
}

char16_t GetPathDelimiter(const String& Path) { return !Path.empty() && Path[0] == u'/' ? u'/' : u'\\'; }

void SetTrailingDelimiter(String& Path, bool WithBackslash) {
  // An empty path must stay empty: IncludeTrailingBackslash would turn it into "/", the native
  // root.
  if (Path.empty()) return;
  Path = WithBackslash ? IncludeTrailingBackslash(Path) : ExcludeTrailingBackslash(Path);
}

bool IsRootPath(const String& Path) {
  size_t prefix = size_t(FileDrivePrefixLength(Path));
  if (prefix == 0) return false;
  // Both "C:" and "C:/" are roots, as is a share with or without one final separator.
  return Path.size() == prefix || (Path.size() == prefix + 1 && IsPathDelimiter(Path.back()));
}

bool ReplaceCharIn(String& Out, const String& S, char16_t NewChar, char16_t OldChar) {
  // Out is not touched when there is nothing to replace, so the caller goes on with S.
  if (S.find(OldChar) == String::npos) return false;
  Out = S;
  for (char16_t& c : Out)
    if (c == OldChar) c = NewChar;
  return true;
}

void InitPathMacrosModule() {
  // %KVROOT% is no built-in name: it comes from the environment, normally
  // unset, and then %LIBPATH% stays unregistered.
  SetPathMacro(u"%LIBPATH%", kDevCommonFolder, true);
  DevMainFolder.clear();
  // The variable is tested first, because an unknown macro stays in the text and the path would
  // end up below the program's folder.
  if (!GetEnvVarValue(u"KVROOT").empty()) DevMainFolder = IncludeTrailingBackslash(ExpandAppPath(kDevMainFolder));
}
