// Path macros and path resolution: "%NAME%" macros replaced by folders of
// the program and of the system, relative paths resolved against the
// program's folder (or the current folder), leading "../" groups climbing
// one folder each. ExpandAppPath is the one call that resolves every
// configured path.
//
// Macro lookup order: the built-in names, then the registered macros, then
// the environment. Names compare under simple case folding.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/files/kxFileUtils.h"

struct TPathMacro {
  String Name;  // with its percent signs: "%LIBPATH%"
  String Value;
};

// The registered macros; written only by start-ups, read from any thread.
extern std::vector<TPathMacro> PathMacros;
// The "Main" folder of the development tree below %KVROOT%, with a trailing
// separator; empty when KVROOT is not set.
extern String DevMainFolder;

String GetPathMacroValue(const String& Name, bool WithBackslash);
bool ExpandPathMacros(String& Path, bool OnlyAtStart);
bool NextPathMacro(const String& S, int32_t& Pos, String& Macro, bool Fold, bool Search);
bool SetPathMacro(const String& Name, const String& Value, bool MustExist);
bool GetPathMacro(const String& Name, String& Value);
// Rel resolved against Base. Separators of either kind are kept as given, so
// Delimiter no longer changes the result.
String CombinePath(const String& Base, const String& Rel, char16_t Delimiter = u'\\');
String ExpandFromExeFolder(const String& Path, char16_t Delimiter = u'\\');
String ExpandRelativePath(const String& Path, bool FromExeFolder, char16_t Delimiter = u'\\');
String ExpandAppPath(const String& Path);
char16_t GetPathDelimiter(const String& Path);
void SetTrailingDelimiter(String& Path, bool WithBackslash);
bool IsRootPath(const String& Path);
bool ReplaceCharIn(String& Out, const String& S, char16_t NewChar, char16_t OldChar);

void InitPathMacrosModule();
