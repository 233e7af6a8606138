/*
 * Checks the file layer from plain path text up to real folders. The path tests run tables of
 * inputs in both separator styles through splitting, joining and macro expansion. The folder tests
 * build trees below a TempFolder with std::filesystem and then compare what the file functions
 * report or leave behind. Much of the state is shared by the process: the program name, the macro
 * list, the environment and the FileAPI object. Tests that replace the program name or FileAPI put
 * the old value back, since later tests read the same state.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/files/kvFileUtils.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/files/kxFileUtilsEx.h"
#include "foundation/strings/kxStringUtils.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osCodePage.h"
#include "platform/kernel/text/osText.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The standard library side works with UTF-8 and the tested functions with UTF-16. These two
// convert at the border, and A also makes the failure messages printable.
String U(const std::string& s) { return os::Utf8ToUtf16(s); }
std::string A(const String& s) { return os::Utf16ToUtf8(s); }

using testfs::ScopedEnv;
using testfs::TempFolder;

void WriteText(const std::string& path, const std::string& text) {
  // An output stream does not create folders, so the parents are made first. Binary mode keeps the
  // byte count equal to the text length, which the size checks rely on.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The program seen at a known place for one scope.
class ScopedExe {
 public:
  // The old name is copied before the new one is set, as the member initialiser runs ahead of the
  // body.
  explicit ScopedExe(const String& name) : old_(ExeFileName) { SetExeFileName(name); }
  ~ScopedExe() { SetExeFileName(old_); }

 private:
  String old_;
};

TEST(PathFunctions, SplitPaths) {
  struct Case {
    const char16_t* in;
    bool keep;
    const char16_t* out;
  } paths[] = {
      {u"C:\\dir\\file.txt", true, u"C:\\dir\\"}, {u"C:\\dir\\file.txt", false, u"C:\\dir"},
      {u"C:\\dir\\", true, u"C:\\"},             {u"/home/u/a.jpg", true, u"/home/u/"},
      {u"file.txt", true, u""},                  {u"/a", false, u"/"},
      {u"C:\\a", false, u"C:"},                  {u"a/b\\c", false, u"a/b"},
  };
  for (const Case& c : paths) EXPECT_EQ(ExtractFilePath(c.in, c.keep), c.out) << A(c.in);

  struct Pair {
    const char16_t* in;
    const char16_t* out;
  };
  for (const Pair& c : {Pair{u"C:\\dir\\", u"dir"}, {u"/a/b.txt", u"b.txt"}, {u"x", u"x"}, {u"a\\b/c", u"c"}})
    EXPECT_EQ(ExtractFileName(c.in), c.out) << A(c.in);
  // The last dot of the last component counts, so dots in folder names are ignored. A dot with
  // nothing after it is no extension.
  for (const Pair& c : {Pair{u"archive.tar.gz", u".gz"}, {u"C:\\a.b\\file", u""}, {u"/a.b/file", u""},
                        {u"name.", u""}, {u"x.JPG", u".JPG"}})
    EXPECT_EQ(ExtractFileExt(c.in), c.out) << A(c.in);
  // Positions count from 1. The text has 9 characters and no extension, so the answer is 10, one
  // past the end.
  EXPECT_EQ(FileExtPos(u"/a.b/file"), 10);
  EXPECT_EQ(ChangeFileExt(u"a.txt", u"png"), u"a.png");
  EXPECT_EQ(ChangeFileExt(u"a.txt", u".png"), u"a.png");
  EXPECT_EQ(ChangeFileExt(u"a.txt", u""), u"a");
  // The dot in dir.d belongs to the folder, so the new extension is appended with a dot of its
  // own.
  EXPECT_EQ(ChangeFileExt(u"dir.d/a", u"x"), u"dir.d/a.x");
}

// The prefix of a share covers server and share: 8 characters for the server part and 6 for \share
// make 14. A server without a share, or with an empty one, has no prefix, and neither has a digit
// before the colon.
TEST(PathFunctions, PrefixesAndSeparators) {
  struct Case {
    const char16_t* in;
    int32_t len;
  } cases[] = {{u"\\\\server\\share\\dir", 14}, {u"\\\\server", 0}, {u"1:\\x", 0}, {u"/x", 1},
               {u"c:x", 2},                     {u"\\\\s\\", 0},   {u"rel", 0},  {u"//srv/sh", 8}};
  for (const Case& c : cases) EXPECT_EQ(FileDrivePrefixLength(c.in), c.len) << A(c.in);
  EXPECT_EQ(ExtractFileDrive(u"\\\\server\\share\\dir"), u"\\\\server\\share");

  EXPECT_EQ(IncludeTrailingBackslash(u"/a"), u"/a/");
  EXPECT_EQ(IncludeTrailingBackslash(u"C:\\a\\"), u"C:\\a\\");
  // The root keeps its separator, since removing it would leave an empty path.
  EXPECT_EQ(ExcludeTrailingBackslash(u"/"), u"/");
  EXPECT_EQ(ExcludeTrailingBackslash(u"/a/"), u"/a");
  EXPECT_EQ(ExcludeTrailingBackslash(u"C:\\a\\"), u"C:\\a");

  // One separator ends up between the parts, whether none, one or both bring it. With an empty
  // folder the name is returned as it is, with its leading separator.
  EXPECT_EQ(ConcatPath(u"C:\\dir\\", u"\\name"), u"C:\\dir\\name");
  EXPECT_EQ(ConcatPath(u"", u"name"), u"name");
  EXPECT_EQ(ConcatPath(u"/d", u"n"), u"/d/n");
  EXPECT_EQ(ConcatPath(u"/d/", u"n"), u"/d/n");
  EXPECT_EQ(ConcatPath(u"/d", u"/n"), u"/d/n");
  EXPECT_EQ(ConcatPath(u"", u"/n"), u"/n");
}

// Folders are compared without regard to case. Each step up is written as ../ even for backslash
// paths, while the rest keeps its own separators, hence ../other\b.png. Without a common root, or
// with a relative base, the file comes back whole; the base folder itself gives an empty string.
TEST(PathFunctions, RelativePaths) {
  struct Case {
    const char16_t* base;
    const char16_t* file;
    const char16_t* out;
  } cases[] = {
      {u"C:\\Shows", u"C:\\Shows\\Media\\a.jpg", u"Media\\a.jpg"},
      {u"C:\\Shows\\Sub", u"c:\\shows\\other\\b.png", u"../other\\b.png"},
      {u"D:\\Shows", u"C:\\Shows\\a.jpg", u"C:\\Shows\\a.jpg"},
      {u"/s/sub", u"/s/other/b.png", u"../other/b.png"},
      {u"/s", u"/s/a.png", u"a.png"},
      {u"/a", u"/b/x", u"../b/x"},
      {u"rel", u"rel/x", u"rel/x"},
      {u"C:\\Shows\\", u"C:\\Shows", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractRelativePath(c.base, c.file), c.out) << A(c.base) << " " << A(c.file);
  EXPECT_TRUE(SameFileName(u"Media/PIC.jpg", u"media/pic.JPG"));
  EXPECT_FALSE(SameFileName(u"a", u"b"));
}

TEST(PathMacros, CombinePathClimbsAndKeepsAbsolutePaths) {
  struct Case {
    const char16_t* base;
    const char16_t* rel;
    const char16_t* out;
  } cases[] = {
      {u"C:\\A\\B\\", u"..\\x.png", u"C:\\A\\x.png"}, {u"C:\\A\\B\\", u"x.png", u"C:\\A\\B\\x.png"},
      {u"C:\\A\\B\\", u"..\\..\\", u"C:"},           {u"C:\\A\\B", u"D:\\x", u"D:\\x"},
      {u"C:\\A\\B\\", u"\\x", u"C:\\A\\B\\x"},        {u"/a/b/", u"../x", u"/a/x"},
      {u"/a/b/", u"/etc/x", u"/etc/x"},               {u"/a/b/", u"../../", u"/"},
      {u"C:/A/B", u"../c", u"C:/A/c"},                {u"/a/", u"../../../x", u"x"},
      {u"/a/b", u"", u"/a/b"},                        {u"/a/b/", u"..\\x", u"/a/x"},
  };
  // The separator passed in does not rewrite the base: C:/A/B keeps its slashes although a
  // backslash is given.
  for (const Case& c : cases) EXPECT_EQ(CombinePath(c.base, c.rel, u'\\'), c.out) << A(c.base) << " " << A(c.rel);
  EXPECT_EQ(CombinePath(u"C:/A/B", u"../c", u'/'), u"C:/A/c");
}

TEST(PathMacros, RootPathsAndSmallHelpers) {
  for (const char16_t* p : {u"C:", u"C:\\", u"\\\\srv\\share", u"\\\\srv\\share\\", u"/"})
    EXPECT_TRUE(IsRootPath(p)) << A(p);
  for (const char16_t* p : {u"C:\\A", u"", u"/home", u"\\\\srv"}) EXPECT_FALSE(IsRootPath(p)) << A(p);
  EXPECT_EQ(GetPathDelimiter(u"/x"), u'/');
  // The first character decides; a slash further in does not make it a slash path.
  EXPECT_EQ(GetPathDelimiter(u"x/y"), u'\\');
  String s = u"";
  SetTrailingDelimiter(s, true);
  // Empty text stays empty, as a lone separator would turn it into the root.
  EXPECT_EQ(s, u"");
  s = u"/a";
  SetTrailingDelimiter(s, true);
  EXPECT_EQ(s, u"/a/");
  String out = u"keep";
  // The new character comes before the old one in the arguments. The result tells whether
  // something was replaced, and when nothing was, the output is left untouched.
  EXPECT_FALSE(ReplaceCharIn(out, u"abc", u'x', u'z'));
  EXPECT_EQ(out, u"keep");
  EXPECT_TRUE(ReplaceCharIn(out, u"a\\b\\c", u'/', u'\\'));
  EXPECT_EQ(out, u"a/b/c");
}

TEST(PathMacros, BuiltInMacrosAndAppPaths) {
  ScopedExe exe(u"/opt/P/app.exe");
  struct Case {
    const char16_t* name;
    const char16_t* value;
  } cases[] = {{u"%APPNAME%", u"app"},          {u"%appPath%", u"/opt/P"},     {u"%EXENAME%", u"/opt/P/app.exe"},
               {u"%TARGETOS%", u"Win64"},       {u"APPPATH", u"/opt/P"},       {u"%", u""},
               {u"", u""}};
  // Names match without regard to case and also without percent signs. A lone percent sign and an
  // empty name give an empty value.
  for (const Case& c : cases) EXPECT_EQ(GetPathMacroValue(c.name, false), c.value) << A(c.name);
  EXPECT_EQ(GetPathMacroValue(u"%APPPATH%", true), u"/opt/P/");
  EXPECT_EQ(ExpandAppPath(u"Media/pic.png"), u"/opt/P/Media/pic.png");
  // An unknown macro stays as plain text. The path then counts as relative and lands below the
  // program's folder.
  EXPECT_EQ(ExpandAppPath(u"%NO_SUCH%\\x"), u"/opt/P/%NO_SUCH%\\x");
  EXPECT_EQ(ExpandAppPath(u"%APPPATH%/Styles"), u"/opt/P/Styles");
  EXPECT_EQ(ExpandAppPath(u"/abs/file"), u"/abs/file");
  EXPECT_EQ(ExpandFromExeFolder(u"..\\x", u'\\'), u"/opt/x");

  String p = u"x\\%TEMP%";
  EXPECT_FALSE(ExpandPathMacros(p, true));
  EXPECT_EQ(p, u"x\\%TEMP%");
  p = u"%APPNAME%/%APPNAME%";
  EXPECT_TRUE(ExpandPathMacros(p, true));
  EXPECT_EQ(p, u"app/%APPNAME%");
  p = u"%APPNAME%/%APPNAME%";
  EXPECT_TRUE(ExpandPathMacros(p, false));
  EXPECT_EQ(p, u"app/app");
}

TEST(PathMacros, RegisteredMacrosBetweenBuiltInsAndEnvironment) {
  TempFolder t;
  size_t before = PathMacros.size();
  EXPECT_FALSE(SetPathMacro(u"", u"x", false));
  // With true, the value has to be an existing folder. Refused entries must not grow the list, and
  // an empty name is refused as well.
  EXPECT_FALSE(SetPathMacro(u"VSPMISSING", U(t / "missing"), true));
  EXPECT_EQ(PathMacros.size(), before);

  ScopedEnv env("VSPMACRO", "/from/env");
  // The name is not registered yet, so the environment answers. Once it is registered below, the
  // stored value wins and has lost its trailing slash.
  EXPECT_EQ(GetPathMacroValue(u"%vspmacro%", false), u"/from/env");
  EXPECT_TRUE(SetPathMacro(u"VSPMACRO", U(t.Path() + "/"), true));
  String v;
  EXPECT_TRUE(GetPathMacro(u"%VspMacro%", v));
  EXPECT_EQ(A(v), t.Path());
  EXPECT_EQ(A(GetPathMacroValue(u"%VSPMACRO%", false)), t.Path());
  // A built-in name wins over a registered one.
  EXPECT_TRUE(SetPathMacro(u"%TARGETOS%", u"Linux", false));
  EXPECT_EQ(GetPathMacroValue(u"%TARGETOS%", false), u"Win64");
  // A value is not scanned again.
  EXPECT_TRUE(SetPathMacro(u"%VSPLOOP%", u"%VSPLOOP%x", false));
  String p = u"%VSPLOOP%";
  // The new text contains the macro's own name. Scanning it again would never end, so expansion
  // goes on behind it.
  EXPECT_TRUE(ExpandPathMacros(p, false));
  EXPECT_EQ(p, u"%VSPLOOP%x");
  EXPECT_FALSE(GetPathMacro(u"%NOT_REGISTERED%", v));

  String macro;
  int32_t pos = 0;
  EXPECT_TRUE(NextPathMacro(u"a%Bc%d", pos, macro, true, true));
  EXPECT_EQ(macro, u"%bc%");
  // Counted from 1 the macro fills positions 2 to 5, so the search stops at 6, just behind it. The
  // name comes back in lower case.
  EXPECT_EQ(pos, 6);
  EXPECT_FALSE(NextPathMacro(u"a%Bc%d", pos, macro, true, true));
  pos = 1;
  // With both flags off the macro further on is not taken, and the position stays where it was.
  EXPECT_FALSE(NextPathMacro(u"a%Bc%d", pos, macro, false, false));
  EXPECT_EQ(pos, 1);
}

TEST(Environment, VariableValues) {
  ScopedEnv temp("TEMP", "/vsp/temp/value");
  EXPECT_EQ(GetEnvVarValue(u"TEMP"), u"/vsp/temp/value");
  EXPECT_EQ(GetEnvVarValue(u"%TEMP%"), u"/vsp/temp/value");
  EXPECT_EQ(GetEnvVarValue(u"%NO_SUCH_VARIABLE%"), u"");
  // A name needs both percent signs or none; one alone gives an empty value.
  EXPECT_EQ(GetEnvVarValue(u"%TEMP"), u"");
  EXPECT_EQ(GetEnvVarValue(u"%"), u"");
  EXPECT_EQ(ExpandEnvVars(u"[%TEMP%]"), u"[/vsp/temp/value]");
  EXPECT_FALSE(EnvReencode);
  // The re-encoding, were it switched on, reads the ANSI bytes as UTF-8.
  if (os::GetACP() == 1252) {
    // These two characters are the bytes C3 A9 in page 1252, and those bytes read as UTF-8 are the
    // single character U+00E9. On another code page the bytes would differ, hence the condition
    // above.
    String text = u"\u00C3\u00A9";
    ReencodeEnvText(text);
    EXPECT_EQ(text, u"\u00C3\u00A9");
    // The switch is global, so it goes off again right after the call. While it is off, the call
    // above leaves the text unchanged.
    EnvReencode = true;
    ReencodeEnvText(text);
    EnvReencode = false;
    EXPECT_EQ(text, u"\u00E9");
  }
}

TEST(Environment, ProgramNameAndFolder) {
  EXPECT_FALSE(ExeFileName.empty());
  EXPECT_EQ(A(ExeFileName), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(ExeFolder, ExtractFilePath(ExeFileName, true));
  EXPECT_EQ(ExeFolder.back(), u'/');
}

TEST(Folders, ForceAndDeleteDirectories) {
  TempFolder t;
  EXPECT_FALSE(ForceDirectories(u""));
  EXPECT_TRUE(ForceDirectories(U(t / "a/b/c/")));
  EXPECT_TRUE(DirectoryExists(U(t / "a/b/c")));
  // An existing folder counts as success, so callers need not test for it first. A file in the way
  // does not.
  EXPECT_TRUE(ForceDirectories(U(t / "a/b/c")));
  WriteText(t / "file", "x");
  EXPECT_FALSE(ForceDirectories(U(t / "file/sub")));

  // A tree with a read-only file, a read-only folder and links out of it.
  std::string tree = t / "tree";
  WriteText(tree + "/ro.txt", "r");
  WriteText(tree + "/sub/inner.txt", "i");
  WriteText(t / "outside/keep.txt", "k");
  fs::permissions(tree + "/ro.txt", fs::perms::owner_read);
  // Comes after the inner file is written, because the folder then takes no more changes. For an
  // ordinary user the deletion has to restore the write right before it can empty the folder.
  fs::permissions(tree + "/sub", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directory_symlink(t / "outside", tree + "/linkdir");
  fs::create_symlink(t / "outside/keep.txt", tree + "/linkfile");
  fs::create_symlink(t / "nowhere", tree + "/dangling");
  // The links have to be removed as links: followed, linkdir would lead the deletion into the
  // outside folder and its file. The dangling one must not stop it either.
  EXPECT_TRUE(DeleteDirectory(U(tree + "/")));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(t / "outside/keep.txt"));
  EXPECT_FALSE(DeleteDirectory(u""));
  EXPECT_FALSE(DeleteDirectory(U(t / "missing")));
}

TEST(Folders, DeleteFileForced) {
  TempFolder t;
  WriteText(t / "ro", "x");
  fs::permissions(t / "ro", fs::perms::owner_read);
  EXPECT_NO_THROW(DeleteFileForced(U(t / "ro")));
  EXPECT_FALSE(fs::exists(t / "ro"));
  // A missing file is no error: the wanted state is already there.
  EXPECT_NO_THROW(DeleteFileForced(U(t / "missing")));
  fs::create_directory(t / "dir");
  EXPECT_NO_THROW(DeleteFileForced(U(t / "dir")));  // not a file: nothing to do
  EXPECT_TRUE(fs::exists(t / "dir"));
}

// Passed to the callback as its context, so the count of calls survives from one entry to the
// next.
struct TStopAt {
  int32_t Calls = 0;
  int32_t StopAt = 3;
};

TEST(Folders, EnumerateFolder) {
  TempFolder t;
  fs::create_directory(t / "empty");
  // Without a callback the function just counts. An empty folder gives 0 while a missing one
  // throws, so callers can tell the two apart.
  EXPECT_EQ(EnumerateFolder(nullptr, U(t / "empty"), u"*.*", nullptr), 0);
  EXPECT_THROW(EnumerateFolder(nullptr, U(t / "missing"), u"*.*", nullptr), EFolderNotFound);
  try {
    EnumerateFolder(nullptr, U(t / "missing"), u"*.*", nullptr);
  } catch (const EFolderNotFound& e) {
    EXPECT_EQ(e.ErrorCode, os::ERROR_PATH_NOT_FOUND);
  }
  EXPECT_THROW(EnumerateFolder(nullptr, u"C:\\Windows", u"*.*", nullptr), EFolderNotFound);

  for (const char* n : {"a.jpg", "b.png", "README", "c.txt", "d.txt"}) WriteText(t / ("full/" + std::string(n)), "1234");
  // The pattern *.* also takes README, which has no dot. Extensions match without regard to case,
  // so *.JPG finds a.jpg.
  EXPECT_EQ(EnumerateFolder(nullptr, U(t / "full"), u"*.*", nullptr), 5);
  EXPECT_EQ(EnumerateFolder(nullptr, U(t / "full"), u"*.JPG", nullptr), 1);
  EXPECT_EQ(EnumerateFolder(nullptr, U(t / "full"), u"*.gif", nullptr), 0);
  struct TSeen {
    bool SawReadme = false;
  } seen;
  EnumerateFolder(&seen, U(t / "full"), u"*.*", [](void* ctx, int32_t, const TFileParams& p, bool&) {
    if (p.Name == u"README") static_cast<TSeen*>(ctx)->SawReadme = true;
    return true;
  });
  EXPECT_TRUE(seen.SawReadme);

  TStopAt stop;
  int32_t count = EnumerateFolder(&stop, U(t / "full"), u"*.*", [](void* ctx, int32_t, const TFileParams&, bool& Stop) {
    auto* s = static_cast<TStopAt*>(ctx);
    if (++s->Calls == s->StopAt) Stop = true;
    return true;
  });
  // The upper bound leaves open whether the entry that asks for the stop is counted. The number of
  // calls is fixed: none follow the third, although five files are there.
  EXPECT_LE(count, 3);
  EXPECT_EQ(stop.Calls, 3);
}

TEST(Folders, PathInfoAndAttributes) {
  TempFolder t;
  WriteText(t / "Dir/photo.Big.jpg", "123456");
  TFileParams p;
  // The path is found in spite of its different case, and the name comes back as it is spelled on
  // disk. The extension starts at 10, counted from 1: photo.Big has 9 characters.
  ASSERT_TRUE(GetPathInfo(U(t / "dir/PHOTO.big.JPG"), p));
  EXPECT_EQ(p.Name, u"photo.Big.jpg");
  EXPECT_EQ(p.ExtPos, 10);
  EXPECT_EQ(p.ShortName, p.Name);
  EXPECT_FALSE(p.IsDirectory);
  EXPECT_EQ(p.Size, 6);
  EXPECT_EQ(p.DiskSize, 6);
  EXPECT_GE(p.Modified.wYear, 2020);
  EXPECT_FALSE(GetPathInfo(u"C:\\", p));
  EXPECT_FALSE(GetPathInfo(U(t / "none"), p));

  uint32_t attr = 0;
  EXPECT_TRUE(GetPathAttributes(U(t / "Dir"), attr));
  EXPECT_EQ(attr, os::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(GetPathAttributes(U(t / "none"), attr));
  String target;
  // Starts as true to show that the call writes false even when it fails.
  bool mount = true;
  EXPECT_FALSE(ReadReparseTarget(U(t / "Dir"), target, mount));
  EXPECT_FALSE(mount);
  EXPECT_FALSE(IsReparsePoint(U(t / "Dir")));
}

TEST(Folders, SpecialFolders) {
  TempFolder t;
  fs::create_directory(t / "tmpdir");
  {
    // TEMP names a folder that does not exist, so it is passed over and TMP is used. The %TEMP%
    // macro follows the same rule instead of returning the raw variable.
    ScopedEnv temp("TEMP", (t / "missing").c_str());
    ScopedEnv tmp("TMP", (t / "tmpdir").c_str());
    EXPECT_EQ(A(GetTempFolder(false)), t / "tmpdir");
    EXPECT_EQ(A(GetTempFolder(true)), t / "tmpdir/");
    EXPECT_EQ(A(GetPathMacroValue(u"%TEMP%", false)), t / "tmpdir");
  }
  {
    ScopedEnv temp("TEMP", nullptr);
    ScopedEnv tmp("TMP", nullptr);
    // TMPDIR is tried when neither TEMP nor TMP is set.
    ScopedEnv tmpdir("TMPDIR", (t / "tmpdir").c_str());
    EXPECT_EQ(A(GetTempFolder(false)), t / "tmpdir");
  }
  {
    ScopedEnv cfg("XDG_CONFIG_HOME", "/vsp/config");
    EXPECT_EQ(GetAppDataFolder(2, true), u"/vsp/config/");
    EXPECT_EQ(GetAppDataFolder(2, false), u"/vsp/config");
    ScopedEnv appdata("APPDATA", "/vsp/appdata");
    EXPECT_EQ(GetAppDataFolder(5, false), u"/vsp/appdata");
  }
  {
    ScopedEnv root("SYSTEMROOT", nullptr);
    // The fallback value has backslashes, yet the added separator is a slash. The folder lookup by
    // number below has no such fallback and stays empty.
    EXPECT_EQ(GetWindowsFolder(true), u"C:\\Windows/");
    EXPECT_EQ(GetWindowsFolder(false), u"C:\\Windows");
    EXPECT_EQ(GetSpecialFolder(CSIDL_WINDOWS), u"");
  }
}

}  // namespace

namespace {

// A file system that knows one folder and refuses every file.
class TFakeFileAPI : public TFileAPI {
  KV_CLASS(TFakeFileAPI)
  uint32_t GetFileAttributes(const String& Path) override {
    if (Path == u"/fake/folder") return os::FILE_ATTRIBUTE_DIRECTORY;
    // The error has to be set along with the failing result, since callers read the reason from
    // the last error.
    os::SetLastError(os::ERROR_FILE_NOT_FOUND);
    return os::INVALID_FILE_ATTRIBUTES;
  }
  int64_t CreateFile(const String&, uint32_t, uint8_t, uint8_t, os::SECURITY_ATTRIBUTES*, uint32_t, int64_t) override {
    os::SetLastError(os::ERROR_SHARING_VIOLATION);
    return kInvalidHandle;
  }
};

TEST(FileAPI, ReplaceableForEveryCaller) {
  // FileAPI is a raw pointer, so the reference in fake has to outlive its use. The real object is
  // put back before that reference ends.
  TFileAPI* real = FileAPI;
  Ref<TFakeFileAPI> fake = New<TFakeFileAPI>();
  FileAPI = fake.Get();
  EXPECT_TRUE(DirectoryExists(u"/fake/folder"));
  EXPECT_FALSE(FileExists(u"/fake/folder"));
  EXPECT_THROW(FileOpenChecked(u"/any", os::GENERIC_READ, 1, os::OPEN_EXISTING), EFileOpenError);
  // The system error is still readable after the exception was thrown and caught.
  EXPECT_EQ(os::GetLastError(), os::ERROR_SHARING_VIOLATION);
  FileAPI = real;
  EXPECT_FALSE(DirectoryExists(u"/fake/folder"));
}

TEST(FileAPI, ErrorsAndFailureValues) {
  // The wrapper type tells an error number from a message text. A number also brings the system's
  // text for it, a text alone leaves the code at 0, and no argument takes the last error, which is
  // therefore set right before.
  EFileError fromCode(EFileError::TCode{os::ERROR_ACCESS_DENIED});
  EXPECT_EQ(fromCode.ErrorCode, os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(fromCode.Message(), os::SystemErrorText(os::ERROR_ACCESS_DENIED));
  os::SetLastError(os::ERROR_DISK_FULL);
  EFileWriteError fromLast;
  EXPECT_EQ(fromLast.ErrorCode, os::ERROR_DISK_FULL);
  EXPECT_EQ(EFileError(u"text").ErrorCode, 0u);

  EXPECT_EQ(FileAPI->GetFileVersion(ExeFileName), 0xFFFFFFFFu);
  std::string shortName;
  // The call reports failure but still fills the output, with the long path converted to ANSI.
  EXPECT_FALSE(FileAPI->GetShortPathName(u"/tmp/\u00e9t\u00e9", shortName));
  std::string ansi;
  StringToAnsiZ(ansi, u"/tmp/\u00e9t\u00e9");
  EXPECT_EQ(shortName, ansi);
  EXPECT_EQ(FileAPI->GetFileSize(kInvalidHandle), -1);
  EXPECT_EQ(TFileAPI::Seek(kInvalidHandle, 0, 0), -1);
  // The plain calls report a bad handle with -1; the checked ones turn the same failure into an
  // exception.
  EXPECT_THROW(FileSizeChecked(kInvalidHandle), EFileError);
  EXPECT_THROW(FileCloseChecked(kInvalidHandle), EFileAccessError);
  EXPECT_FALSE(GetCurrentDir(false).empty());
  EXPECT_EQ(GetCurrentDir(true).back(), u'/');
  EXPECT_FALSE(FileAPI->GetCommandLine().empty());
}

}  // namespace

namespace {

TEST(PathMacros, LibPathFromTheDevelopmentTree) {
  TempFolder t;
  fs::create_directories(t / "Vesperine/Common");
  fs::create_directories(t / "Vesperine/Main");
  // Initialising the module changes both globals, so they are kept for the end of the test.
  std::vector<TPathMacro> saved = PathMacros;
  String savedMain = DevMainFolder;
  {
    ScopedEnv root("KVROOT", t.Path().c_str());
    // The root is read from KVROOT during this call, so the variable has to be set first. The
    // library path comes from its Common folder and the main folder from Main.
    InitPathMacrosModule();
    String v;
    ASSERT_TRUE(GetPathMacro(u"%LIBPATH%", v));
    EXPECT_EQ(A(v), t / "Vesperine/Common");
    EXPECT_EQ(A(ExpandAppPath(u"%LIBPATH%/x.dll")), t / "Vesperine/Common/x.dll");
    EXPECT_EQ(A(DevMainFolder), t / "Vesperine/Main/");
  }
  // Without this reset the entry from the first half would still be found below, and the run
  // without a root would prove nothing.
  PathMacros = saved;
  {
    ScopedEnv root("KVROOT", nullptr);
    InitPathMacrosModule();
    String v;
    EXPECT_FALSE(GetPathMacro(u"%LIBPATH%", v));
    // The folder was not reset by hand, so the second initialisation must have emptied it.
    EXPECT_TRUE(DevMainFolder.empty());
  }
  PathMacros = saved;
  DevMainFolder = savedMain;
}

TEST(Folders, DeleteDirectoryNeverFollowsALinkAtTheTop) {
  TempFolder t;
  WriteText(t / "real/keep.txt", "k");
  fs::create_directory_symlink(t / "real", t / "link");
  // A link given as the path itself is refused, whereas links inside a tree are removed with it.
  EXPECT_FALSE(DeleteDirectory(U(t / "link")));
  EXPECT_TRUE(fs::exists(t / "real/keep.txt"));
}

}  // namespace
