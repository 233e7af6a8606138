#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "foundation/files/winFileUtils.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/system/winRegistry2.h"
#include "tests/common/DesktopTestData.h"
#include "tests/common/PeTestWriter.h"
#include "tests/common/TempFolder.h"

namespace {

String W(const std::string& s) {
  String r;
  Utf8ToWide(r, s);
  return r;
}

TByteString B(const std::string& s) { return TByteString(s); }

// Registry keys by root and path, each with its default value.
std::map<std::pair<os::HKEY, String>, String> gKeys;
std::vector<String> gOpened;

class TKeyRegistry : public TRegistry {
  KV_CLASS(TKeyRegistry)
  String Current;

  bool OpenKeyRaw(os::HKEY Root, const String& SubKey, uint32_t, os::HKEY& Result) override {
    gOpened.push_back(SubKey);
    auto it = gKeys.find({Root, SubKey});
    if (it == gKeys.end()) return false;
    Current = it->second;
    Result = reinterpret_cast<os::HKEY>(uintptr_t(0x4321));
    return true;
  }
  bool CloseKeyRaw(os::HKEY) override { return true; }
  bool QueryValueRaw(os::HKEY, const String& Name, uint32_t& Type, void* Data, uint32_t& DataSize) override {
    if (!Name.empty()) return false;
    // Stored with the terminating zero.
    const String value = Current + u'\0';
    const uint32_t bytes = uint32_t(value.size() * 2);
    Type = os::REG_SZ;
    if (Data) {
      if (DataSize < bytes) return false;
      std::memcpy(Data, value.data(), bytes);
    }
    DataSize = bytes;
    return true;
  }
};

// Puts the fake registry in place for one test.
class FakeRegistryScope {
 public:
  FakeRegistryScope() : saved_(RegistryFactory) {
    gKeys.clear();
    gOpened.clear();
    RegistryFactory = [] { return Ref<TRegistry>(New<TKeyRegistry>()); };
  }
  ~FakeRegistryScope() { RegistryFactory = saved_; }

 private:
  TRegistryFactory saved_;
};

}  // namespace

TEST(WinFileUtils, WindowsDriveLetterIsC) { EXPECT_EQ(GetWindowsDriveLetter(), u'C'); }

TEST(WinFileUtils, EmptyRegistryGivesNoLocationAndCachesNothing) {
  desktoptest::DesktopScope noDesktop(nullptr, true);
  const int32_t before = IconLocationCount();
  EXPECT_EQ(GetFileTypeIconLocation(u".txt"), u"");
  EXPECT_EQ(GetFileTypeIconLocation(u".txt"), u"");
  EXPECT_EQ(IconLocationCount(), before);
  EXPECT_EQ(GetClsidDefaultIcon(u"{0}"), u"");
}

TEST(WinFileUtils, MakeIconPathAbsolute) {
  struct Case {
    const char16_t* s;
    int32_t start, count;
    const char16_t* expected;
  } cases[] = {
      {u"\"C:\\Program Files\\App\\app.exe\"", 1, 31, u"C:\\Program Files\\App\\app.exe"},
      {u"imageres.dll", 1, 12, u"%SystemRoot%\\system32\\imageres.dll"},
      {u"\"", 1, 1, u"%SystemRoot%\\system32\\\""},
      // The backslash lies after the part: the part gets the system folder.
      {u"a.dll\\x", 1, 5, u"%SystemRoot%\\system32\\a.dll"},
      // Ranges are clamped to the text.
      {u"C:\\x.ico", 1, 100, u"C:\\x.ico"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeIconPathAbsolute(c.s, c.start, c.count), c.expected) << c.start;
}

TEST(WinFileUtils, FileTypeLocationFromClassEntries) {
  FakeRegistryScope scope;
  gKeys[{os::HKEY_CLASSES_ROOT, u"\\.txt"}] = u"txtfile";
  gKeys[{os::HKEY_CLASSES_ROOT, u"\\txtfile\\DefaultIcon"}] = u"\"C:\\Tools\\Edit Pad\\pad.exe\",-102";
  // Only below the machine's classes, reached through the second root.
  gKeys[{os::HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Classes\\.qqz"}] = u"";
  gKeys[{os::HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Classes\\.qqz\\DefaultIcon"}] = u"imageres.dll,-67";

  EXPECT_EQ(GetFileTypeIconLocation(u".TXT"), u"C:\\Tools\\Edit Pad\\pad.exe,-102");
  // The extension is asked under its folded name.
  EXPECT_EQ(gOpened.front(), u"\\.txt");
  EXPECT_EQ(GetFileTypeIconLocation(u".qqz"), u"%SystemRoot%\\system32\\imageres.dll,-67");

  // Cached now: the registry is not asked again, in any letter case.
  gKeys.clear();
  gOpened.clear();
  EXPECT_EQ(GetFileTypeIconLocation(u".txt"), u"C:\\Tools\\Edit Pad\\pad.exe,-102");
  EXPECT_EQ(GetFileTypeIconLocation(u".QQZ"), u"%SystemRoot%\\system32\\imageres.dll,-67");
  EXPECT_TRUE(gOpened.empty());
}

TEST(WinFileUtils, CacheIgnoresCaseAndSurvivesGrowth) {
  AddIconLocation(B(".jpg"), u"viewer.exe,1");
  String value;
  ASSERT_TRUE(LookupIconLocation(B(".JPG"), value));
  EXPECT_EQ(value, u"viewer.exe,1");
  // Well past the first 64 entries (the array grows twice).
  for (int i = 0; i < 200; ++i) AddIconLocation(B(".grow" + std::to_string(i)), W("g" + std::to_string(i)));
  for (int i = 0; i < 200; i += 37) {
    ASSERT_TRUE(LookupIconLocation(B(".GROW" + std::to_string(i)), value));
    EXPECT_EQ(value, W("g" + std::to_string(i)));
  }
  ASSERT_TRUE(LookupIconLocation(B(".jpg"), value));
  EXPECT_EQ(value, u"viewer.exe,1");
  EXPECT_FALSE(LookupIconLocation(B(".grow"), value));
  // The newest entry of a key is found first.
  AddIconLocation(B(".jpg"), u"other.exe,2");
  ASSERT_TRUE(LookupIconLocation(B(".jpg"), value));
  EXPECT_EQ(value, u"other.exe,2");
}

namespace {

// A folder holding a "desktop.ini" with these ".ShellClassInfo" lines.
struct IniFolder {
  testfs::TempFolder tmp{"vsp_deskini"};
  std::string dir = tmp / "folder";

  explicit IniFolder(const std::string& lines, bool readOnly = true) {
    ::mkdir(dir.c_str(), 0755);
    testfs::WriteFile(dir + "/desktop.ini", "[.ShellClassInfo]\r\n" + lines);
    if (readOnly) ::chmod(dir.c_str(), 0555);
  }
  Ref<TIniFile> Load() { return GetFolderDesktopIni(W(dir)); }
};

}  // namespace

TEST(WinFileUtils, FolderIconLocations) {
  struct Case {
    const char* lines;
    const char16_t* expected;
  } cases[] = {
      {"IconResource=C:\\icons\\set.dll,-12\r\nIconFile=ignored.ico\r\n", u"C:\\icons\\set.dll,-12"},
      {"IconFile=folder.ico\r\nIconIndex=3\r\n", u"folder.ico,3"},
      {"IconFile=folder.ico\r\nIconIndex=\r\n", u"folder.ico"},
      // A class whose default icon the (empty) registry does not hold.
      {"CLSID={645FF040-5081-101B-9F08-00AA002F954E}\r\n", u""},
      {"InfoTip=nothing about icons\r\n", u""},
  };
  for (const Case& c : cases) {
    IniFolder folder(c.lines);
    Ref<TIniFile> ini = folder.Load();
    ASSERT_TRUE(ini) << c.lines;
    EXPECT_EQ(GetFolderIconLocation(ini.Get()), c.expected) << c.lines;
  }
  EXPECT_EQ(GetFolderIconLocation(nullptr), u"");
}

TEST(WinFileUtils, ClsidIconFromRegistry) {
  FakeRegistryScope scope;
  gKeys[{os::HKEY_CLASSES_ROOT, u"\\CLSID\\{1}\\DefaultIcon"}] = u"bin.dll,5";
  IniFolder folder("CLSID={1}\r\n");
  Ref<TIniFile> ini = folder.Load();
  ASSERT_TRUE(ini);
  EXPECT_EQ(GetFolderIconLocation(ini.Get()), u"bin.dll,5");
}

TEST(WinFileUtils, DesktopIniOnlyInMarkedFolders) {
  IniFolder writable("IconResource=x.ico\r\n", false);
  EXPECT_FALSE(writable.Load());
  IniFolder marked("IconResource=x.ico\r\n");
  EXPECT_TRUE(marked.Load());
  // A file, a missing path, and a marked folder without the file.
  EXPECT_FALSE(GetFolderDesktopIni(W(marked.dir + "/desktop.ini")));
  EXPECT_FALSE(GetFolderDesktopIni(W(marked.tmp / "missing")));
  testfs::TempFolder tmp;
  const std::string bare = tmp / "bare";
  ::mkdir(bare.c_str(), 0555);
  EXPECT_FALSE(GetFolderDesktopIni(W(bare)));
}

TEST(WinFileUtils, LocalizedNames) {
  // A module whose string table holds text 21 ("Pictures") and 5.
  testfs::TempFolder tmp;
  const petest::Bytes module =
      petest::WritePe({{6, 1, petest::StringTableBlock({u"", u"", u"", u"", u"", u"Five"})},
                       {6, 2, petest::StringTableBlock({u"", u"", u"", u"", u"", u"Pictures"})}},
                      false)
          .File;
  testfs::WriteFile(tmp / "names.dll", std::string(module.begin(), module.end()));
  const std::string at = "@" + (tmp / "names.dll");
  struct Case {
    std::string value;
    const char16_t* expected;
  } cases[] = {
      {"My Pictures", u"My Pictures"},
      {"", u""},
      {at + ",-21", u"Pictures"},
      {"@" + tmp.Path() + "/./names.dll,-5", u"Five"},
      {at + ",21", u""},  // a positive number names no text
      {at + ",-22", u""},  // empty
      {at + ",-999", u""},  // no such block
      // Past the 16 bits of a string id: no text, neither a block read as
      // an address nor the one the low bits name ("Pictures").
      {at + ",-1048560", u""},
      {at + ",-1048597", u""},
      {at + ",-2147483647", u""},
      {at + ",-5,extra", u""},
      {at, u""},
      {"@" + (tmp / "missing.dll") + ",-21", u""},
      {"@%SystemRoot%\\system32\\shell32.dll,-21779", u""},
      {"@/usr/lib/x86_64-linux-gnu/libz.so.1,-3", u""},  // not a module of resources
  };
  for (const Case& c : cases) {
    IniFolder folder(std::string("LocalizedResourceName=") + c.value + "\r\n");
    Ref<TIniFile> ini = folder.Load();
    ASSERT_TRUE(ini);
    EXPECT_EQ(GetFolderLocalizedName(ini.Get()), c.expected) << c.value;
  }
}

TEST(WinFileUtils, DesktopIconsWithoutClassEntries) {
  desktoptest::DesktopScope desk;
  const int32_t before = IconLocationCount();
  // The picture file of the type at the default size (48 is as near as 16
  // and larger), kept as it stands and cached.
  const String jpeg = W(desk.Icon("Test/48x48/mimetypes/image-jpeg.png"));
  EXPECT_EQ(GetFileTypeIconLocation(u".JPEG"), jpeg);
  EXPECT_EQ(GetFileTypeIconLocation(u"holiday.jpeg"), jpeg);
  // A type without an icon of its own takes its generic icon.
  EXPECT_EQ(GetFileTypeIconLocation(u".mp3"), W(desk.Icon("Base/32x32/mimetypes/audio-x-generic.png")));
  EXPECT_EQ(IconLocationCount(), before + 3);
  // Unknown types stay empty and uncached.
  EXPECT_EQ(GetFileTypeIconLocation(u".zzq"), u"");
  EXPECT_EQ(DesktopFileTypeIcon(u".c"), u"");
  EXPECT_EQ(IconLocationCount(), before + 3);

  EXPECT_EQ(GetFolderDirectoryIcon(W(desk / "music")), W(desk.Icon("Base/32x32/places/folder-music.png")));
  EXPECT_EQ(GetFolderDirectoryIcon(W(desk / "data")), u"");
}
