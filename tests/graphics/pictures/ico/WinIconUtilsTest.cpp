#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/ico/winIconUtils.h"
#include "platform/shell/osDesktopIcons.h"
#include "tests/common/DesktopTestData.h"
#include "tests/common/PeTestWriter.h"
#include "tests/common/TempFolder.h"
#include "tests/graphics/IconTestSupport.h"
#include "tools/iconpack/ipIcons.h"

using namespace icontest;

namespace {

// Colours that tell where a picture came from.
constexpr uint32_t kThemeColour = 0xFF102030;
constexpr uint32_t kModuleColour = 0xFF00C000;
constexpr uint32_t kIcoColour = 0xFF0000C0;

// The colour of a picture's centre as 0xAARRGGBB.
uint32_t CentreColour(TImage* image) {
  TBitmap* bitmap = image->Store->GetLevelBitmap(0, pfA8R8G8B8, nullptr);
  TFColorA px[1];
  bitmap->GetPixels32(px, 0, bitmap->Width / 2, bitmap->Height / 2, 1);
  return uint32_t(px[0].A) << 24 | uint32_t(px[0].R) << 16 | uint32_t(px[0].G) << 8 | px[0].B;
}

// A TWinIconUtils as the service for one test; the default comes back
// afterwards.
class WinServiceScope {
 public:
  WinServiceScope() : service_(New<TWinIconUtils>().Detach()) { SetIconUtils(service_); }
  ~WinServiceScope() { SetIconUtils(nullptr); }
  TWinIconUtils* operator->() const { return service_; }

 private:
  TWinIconUtils* service_;
};

// The kernel's files read from a folder of the test's: a mount table
// listing the given lines.
class MountTableScope {
 public:
  explicit MountTableScope(const std::string& table) : previous_(os::test::SetSystemFilesRoot(tmp_.Path())) {
    std::filesystem::create_directories(tmp_ / "proc/self");
    testfs::WriteFile(tmp_ / "proc/self/mountinfo", table);
  }
  ~MountTableScope() { os::test::SetSystemFilesRoot(previous_); }

 private:
  testfs::TempFolder tmp_;
  std::string previous_;
};

// A desktop whose theme "Test" holds the message icons at 16 and 48 pixels.
class IconDesktop : public desktoptest::DesktopScope {
 public:
  IconDesktop() {
    for (const char* name : {"dialog-error", "dialog-warning", "text-x-generic", "folder"})
      for (int size : {16, 48}) {
        const iconpack::Bytes png = iconpack::EncodePng(Solid(size, kThemeColour));
        Write("data/icons/Test/" + std::to_string(size) + "x" + std::to_string(size) + "/mimetypes/" + name + ".png",
              std::string(png.begin(), png.end()));
      }
  }
};

// A module with the icon groups "MAIN" (16 pixels), 101 (20), 102 (24) and
// 103 (28), listed in that order.
std::string WriteIconModule(const testfs::TempFolder& tmp) {
  std::vector<petest::Resource> resources = {
      {14, u"MAIN", ModuleIconGroup({{16, 1}})}, {14, 101, ModuleIconGroup({{20, 2}})},
      {14, 102, ModuleIconGroup({{24, 3}})},     {14, 103, ModuleIconGroup({{28, 4}})},
  };
  for (uint16_t id = 1; id <= 4; ++id)
    resources.push_back({3, id, iconpack::EncodeDib(Solid(12 + 4 * id, kModuleColour))});
  const petest::Bytes bytes = petest::WritePe(resources, false).File;
  testfs::WriteFile(tmp / "icons.dll", std::string(bytes.begin(), bytes.end()));
  return tmp / "icons.dll";
}

}  // namespace

TEST(WinIconUtils, StandardNames) {
  WinServiceScope service;
  const char16_t* names[] = {u"",
                             u"dialog-error",
                             u"dialog-warning",
                             u"dialog-question",
                             u"dialog-information",
                             u"text-x-generic",
                             u"folder"};
  for (uint8_t kind = 0; kind <= ikFolder; ++kind) EXPECT_EQ(service->GetStockIconName(kind), names[kind]);
  EXPECT_THROW(service->GetStockIconName(7), EAssertionFailed);
  EXPECT_EQ(service->GetExtIconName(u".EXE"), u"application-x-executable");
  EXPECT_EQ(service->GetExtIconName(u".scr"), u"application-x-executable");
}

TEST(WinIconUtils, EdgeCases) {
  IconDesktop desk;
  WinServiceScope service;
  testfs::TempFolder tmp;
  const std::string module = WriteIconModule(tmp);
  const iconpack::Bytes ico = IcoFileBytes({{16, 16, iconpack::EncodeDib(Solid(16, kIcoColour))},
                                            {32, 32, iconpack::EncodeDib(Solid(32, kIcoColour))}});
  testfs::WriteFile(tmp / "own.ico", std::string(ico.begin(), ico.end()));
  testfs::WriteFile(tmp / "tool.exe", "not a module");
  testfs::WriteFile(tmp / "notes.qqz", "");
  ::mkdir((tmp / "share").c_str(), 0755);
  const std::string share = std::filesystem::canonical(tmp / "share").string();
  MountTableScope mounts("36 1 0:50 / " + share + " rw - nfs4 server:/export rw\n");

  // The message box's error icon at 0 × 0 on a 144-dpi screen: the theme's
  // 48-pixel picture.
  {
    DpiScope dpi("144");
    TIconRecord record;
    GetDialogIcon(record, service->GetStockIconName(ikError), 0, 0);
    ASSERT_TRUE(record.Image);
    EXPECT_EQ(record.Width, 48);
    EXPECT_EQ(CentreColour(record.Image.Get()), kThemeColour);
  }

  // Icon names of files.
  const struct {
    std::string path;
    String name;
  } names[] = {
      {tmp / "own.ico", W(tmp / "own.ico")},  // an existing icon file names itself
      {tmp / "tool.exe", W(tmp / "tool.exe")},
      {tmp / "gone.exe", u"application-x-executable"},
      {tmp / "gone.ico", u"text-x-generic"},
      {tmp / "notes.qqz", u"text-x-generic"},  // an unregistered type
      {tmp.Path(), u"folder"},
      {share, u"folder-remote"},  // a drive root
  };
  for (const auto& n : names) EXPECT_EQ(service->GetFileIconName(W(n.path)), n.name) << n.path;

  // Locations and the size and colour of what they load.
  const struct {
    std::string spec;
    int32_t size;
    int32_t width;  // 0: nothing
    uint32_t colour;
  } loads[] = {
      {module + ",-101", 32, 20, kModuleColour},  // the group numbered 101
      {module + ",3", 32, 28, kModuleColour},     // the fourth group
      {module + ",0", 32, 16, kModuleColour},
      {module + ",-104", 32, 0, 0},
      {module + ",4", 32, 0, 0},
      {tmp / "own.ico", 32, 32, kIcoColour},
      {tmp / "own.ico,5", 16, 16, kIcoColour},
      // An icon file that cannot be opened falls through to the themes.
      {"dialog-warning.ico", 48, 48, kThemeColour},
      {tmp / "gone.ico", 48, 0, 0},
      {"dialog-error", 20, 16, kThemeColour},  // the nearest theme size
      {desk.Icon("Test/16x16/mimetypes/folder.png"), 40, 48, kThemeColour},
      {"", 32, 0, 0},
  };
  for (const auto& l : loads) {
    Ref<TImage> image = service->LoadIcon(W(l.spec), l.size, l.size);
    if (l.width == 0) {
      EXPECT_FALSE(image) << l.spec;
      continue;
    }
    ASSERT_TRUE(image) << l.spec;
    EXPECT_EQ(image->Params.Size.X, l.width) << l.spec;
    EXPECT_EQ(CentreColour(image.Get()), l.colour) << l.spec;
  }

  // The shell's lookup refuses sizes of 65536 and more, and names that
  // leave the theme folders.
  EXPECT_TRUE(LoadShellIcon(u"dialog-error", 65535, 1));
  EXPECT_FALSE(LoadShellIcon(u"dialog-error", 1, 65536));
  EXPECT_FALSE(LoadShellIcon(u"../Test/48x48/mimetypes/dialog-error", 48, 48));
  EXPECT_FALSE(LoadShellIcon(u"dialog..error", 48, 48));
}

TEST(WinIconUtils, FoldersAndTheirNames) {
  desktoptest::DesktopScope desk;
  WinServiceScope service;
  testfs::TempFolder tmp;
  const petest::Bytes names = petest::WritePe({{6, 2, petest::StringTableBlock({u"", u"Holidays"})}}, false).File;
  testfs::WriteFile(tmp / "names.dll", std::string(names.begin(), names.end()));
  ::mkdir((tmp / "marked").c_str(), 0755);
  testfs::WriteFile(tmp / "marked/desktop.ini", "[.ShellClassInfo]\r\nIconResource=" + (tmp / "icons.dll") +
                                                    ",-101\r\nLocalizedResourceName=@" + (tmp / "names.dll") +
                                                    ",-17\r\n");
  ::chmod((tmp / "marked").c_str(), 0555);

  String icon, display = u"stale";
  EXPECT_TRUE(service->GetFolderIconAndName(W(tmp / "marked"), icon, display));
  EXPECT_EQ(icon, W(tmp / "icons.dll,-101"));
  EXPECT_EQ(display, u"Holidays");
  // A ".directory" icon without "desktop.ini"; a plain folder.
  EXPECT_TRUE(service->GetFolderIconAndName(W(desk / "music"), icon, display));
  EXPECT_EQ(icon, W(desk.Icon("Base/32x32/places/folder-music.png")));
  EXPECT_EQ(display, u"");
  EXPECT_TRUE(service->GetFolderIconName(W(desk / "data"), icon));
  EXPECT_EQ(icon, u"folder");
  EXPECT_TRUE(service->GetFolderIconName(u"", icon));
  EXPECT_EQ(icon, u"folder");
  ::chmod((tmp / "marked").c_str(), 0755);
}

TEST(WinIconUtils, PackAnswersWhatNoThemeHolds) {
  desktoptest::DesktopScope noThemes(nullptr, true);
  WinServiceScope service;
  // The standard names and the pack's own names.
  for (const char16_t* name : {u"dialog-error", u"text-x-generic", u"drive-harddisk", u"dlg_warning"}) {
    Ref<TImage> image = service->LoadIcon(name, 32, 32);
    ASSERT_TRUE(image) << A(name);
    EXPECT_EQ(image->Params.Size.X, 32);
  }
  // The pack's groups by position for an empty path.
  EXPECT_TRUE(service->LoadIcon(u",0", 32, 32));
  EXPECT_FALSE(service->LoadIcon(u",999", 32, 32));
  EXPECT_FALSE(service->LoadIcon(u"no-such-icon", 32, 32));
}
