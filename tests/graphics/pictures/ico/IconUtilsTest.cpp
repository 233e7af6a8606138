/*
 * Checks the path from an icon name to a picture of a given size. An icon service maps kinds,
 * files and folders to names and loads an image by name, from desktop themes or from the program's
 * icon pack; LoadIconImage and GetDialogIcon sit on top, fill in missing sizes and scale if asked.
 * The service is one global object shared by the tests here, so a test that replaces it or shuts
 * it down has to restore it before it ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "foundation/app/kxScreen.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/ico/kvIconUtils.h"
#include "tests/common/DesktopTestData.h"
#include "tests/common/TempFolder.h"
#include "tests/graphics/IconTestSupport.h"
#include "tools/iconpack/ipIcons.h"

using namespace icontest;

namespace {

// A service that answers one fixed picture for every name, counting calls.
class TFixedIconUtils : public TIconUtils {
  KV_CLASS(TFixedIconUtils)
  int32_t Calls = 0;
  // The size that arrives at the service, after LoadIconImage has replaced zero or negative sizes.
  int32_t LastWidth = 0, LastHeight = 0;
  // Every answer has this size whatever was asked, so a picture of another size proves that the
  // caller scaled it.
  int32_t Size = 48;

  Ref<TImage> LoadIcon(const String& /*Name*/, int32_t Width, int32_t Height) override {
    ++Calls;
    LastWidth = Width;
    LastHeight = Height;
    Ref<TDirectBitmap> bitmap = TDirectBitmap::Create(Size, Size, pfA8R8G8B8);
    bitmap->FillRect(TRect{0, 0, Size, Size}, TFColorA{10, 20, 30, 255});
    return ImageFromBitmapHook(bitmap.Detach(), true, u"fixed");
  }
};

// Puts a service in place for one test; the default comes back afterwards.
class ServiceScope {
 public:
  // The global slot takes over the service, so callers pass a detached pointer and must not use it
  // once the scope has ended.
  explicit ServiceScope(TIconUtils* service) { SetIconUtils(service); }
  ~ServiceScope() { SetIconUtils(nullptr); }
};

}  // namespace

TEST(IconUtils, StockNamesByKind) {
  Ref<TDefIconUtils> def = New<TDefIconUtils>();
  // Indexed by kind, so the order must follow the ik constants. 7 is the first value past the end
  // and raises an assertion.
  const char16_t* names[] = {u"", u"dlg_error", u"dlg_warning", u"dlg_question", u"dlg_information", u"file", u"folder"};
  for (uint8_t kind = 0; kind <= ikFolder; ++kind) EXPECT_EQ(def->GetStockIconName(kind), names[kind]);
  EXPECT_THROW(def->GetStockIconName(7), EAssertionFailed);
  EXPECT_THROW(def->GetStockIconName(255), EAssertionFailed);
}

TEST(IconUtils, DefaultNamesForFilesAndFolders) {
  // Has to live for the whole test: while it stands, the answers are the pack's plain names and
  // not paths into a theme.
  desktoptest::DesktopScope noDesktop(nullptr, true);
  testfs::TempFolder tmp;
  testfs::WriteFile(tmp / "a.txt", "x");
  Ref<TDefIconUtils> def = New<TDefIconUtils>();
  EXPECT_EQ(def->GetFileIconName(W(tmp.Path())), u"folder");
  EXPECT_EQ(def->GetFileIconName(W(tmp / "a.txt")), u"file");
  // A path that does not exist counts as a file, not as a folder.
  EXPECT_EQ(def->GetFileIconName(W(tmp / "missing")), u"file");
  EXPECT_EQ(def->GetExtIconName(u".jpg"), u"file");
  // Both strings start filled, to show that the icon is overwritten while the display name is left
  // alone.
  String icon = u"x", display = u"kept";
  EXPECT_TRUE(def->GetFolderIconName(u"", icon));
  EXPECT_EQ(icon, u"folder");
  EXPECT_TRUE(def->GetFolderIconAndName(W(tmp / "a.txt"), icon, display));
  EXPECT_EQ(icon, u"file");
  EXPECT_EQ(display, u"kept");

  // The base answers.
  Ref<TIconUtils> base = New<TIconUtils>();
  EXPECT_EQ(base->GetStockIconName(ikError), u"");
  EXPECT_EQ(base->GetFileIconName(W(tmp.Path())), u"");
  EXPECT_FALSE(base->GetFolderIconAndName(W(tmp.Path()), icon, display));
  // The icon still held "file" from the calls above, so the base class clears it even when it
  // returns false.
  EXPECT_EQ(icon, u"");
  EXPECT_FALSE(base->GetFolderIconName(W(tmp.Path()), icon));
  EXPECT_FALSE(base->LoadIcon(u"dlg_error", 32, 32));
  EXPECT_FALSE(LoadShellIcon(u"x.ico,1", 32, 32));
}

TEST(IconUtils, DesktopIconsForTypesAndFolders) {
  // Each icon file a PNG square of its size.
  desktoptest::DesktopScope desk([](int size) {
    const iconpack::Bytes png = iconpack::EncodePng(Solid(size, 0xFF204060));
    return std::string(png.begin(), png.end());
  });
  Ref<TDefIconUtils> def = New<TDefIconUtils>();
  // A theme icon's name is the full path of one of its files. The .mp3 case also shows an answer
  // from the Base folder with a generic type name, where .jpg has a specific one in Test.
  const String jpeg = W(desk.Icon("Test/48x48/mimetypes/image-jpeg.png"));
  const String audio = W(desk.Icon("Base/32x32/mimetypes/audio-x-generic.png"));
  const String music = W(desk.Icon("Base/32x32/places/folder-music.png"));
  EXPECT_EQ(def->GetExtIconName(u".jpg"), jpeg);
  EXPECT_EQ(def->GetExtIconName(u".mp3"), audio);
  EXPECT_EQ(def->GetFileIconName(W(desk / "music/song.mp3")), audio);
  // Unknown types, files without an extension and plain folders keep the
  // pack's names.
  EXPECT_EQ(def->GetExtIconName(u".qqz"), u"file");
  EXPECT_EQ(def->GetFileIconName(W(desk / "music/none.qqz")), u"file");
  EXPECT_EQ(def->GetFileIconName(W(desk / "music/noext")), u"file");
  EXPECT_EQ(def->GetFileIconName(W(desk / "data")), u"folder");

  // A folder's ".directory" names its icon; the display name is kept.
  String icon, display = u"kept";
  EXPECT_TRUE(def->GetFolderIconAndName(W(desk / "music"), icon, display));
  EXPECT_EQ(icon, music);
  EXPECT_EQ(display, u"kept");
  EXPECT_EQ(def->GetFileIconName(W(desk / "music")), music);
  // An icon name that no theme can supply falls back to the plain folder icon, and the call still
  // returns true.
  desk.Write("other/.directory", "[Desktop Entry]\nIcon=no-such-icon\n");
  EXPECT_TRUE(def->GetFolderIconName(W(desk / "other"), icon));
  EXPECT_EQ(icon, u"folder");

  // Loaded at the theme size nearest the one asked.
  const struct {
    // The path only identifies the icon: jpeg names the 48 x 48 file, yet asking for 16 loads the
    // 16 one. For 40, 48 is 8 away and wins; audio and music come back as 32 whether 16 or 64 is
    // asked.
    String name;
    int32_t asked, got;
  } cases[] = {{jpeg, 16, 16}, {jpeg, 20, 16}, {jpeg, 40, 48}, {jpeg, 48, 48}, {audio, 16, 32}, {music, 64, 32}};
  for (const auto& c : cases) {
    Ref<TImage> image = def->LoadIcon(c.name, c.asked, c.asked);
    ASSERT_TRUE(image) << c.asked;
    EXPECT_EQ(image->Params.Size.X, c.got) << c.asked;
    EXPECT_EQ(image->Params.Size.Y, c.got) << c.asked;
  }
  EXPECT_FALSE(def->LoadIcon(W(desk / "missing.png"), 16, 16));
  {
    // LoadIconImage goes through the global service, so a fresh one is installed. The local def
    // cannot be used, because its Ref already owns it.
    ServiceScope scope(New<TDefIconUtils>().Detach());
    Ref<TImage> exact = LoadIconImage(jpeg, true, 24, 24);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->Params.Size.X, 24);
  }
}

TEST(IconUtils, ProgramPackHoldsEveryIcon) {
  // The pack make-icons wrote beside the test program's folder.
  TIconUtils* service = GetIconUtils();
  // Relies on earlier tests having put the default service back.
  ASSERT_NE(dynamic_cast<TDefIconUtils*>(service), nullptr);
  Ref<TImage> error = service->LoadIcon(u"dlg_error", 32, 32);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Params.Size.X, 32);
  EXPECT_EQ(error->Params.Size.Y, 32);
  // The size must match without scaling, so the pack needs a separate image for each pair of name
  // and size.
  for (const std::string& name : iconpack::ProgramIconNames())
    for (int32_t size : iconpack::ProgramIconSizes()) {
      Ref<TImage> image = service->LoadIcon(W(name), size, size);
      ASSERT_TRUE(image) << name << " " << size;
      EXPECT_EQ(image->Params.Size.X, size) << name;
      // Drawn, not blank: the centre is opaque, a corner transparent.
      TBitmap* bitmap = image->Store->GetLevelBitmap(0, pfA8R8G8B8, nullptr);
      TFColorA px[1];
      // For size 48 this reads (24, 32), somewhat below the middle, and the corner read below is
      // (0, 47).
      bitmap->GetPixels32(px, 0, size / 2, size * 2 / 3, 1);
      EXPECT_EQ(px[0].A, 255) << name << " " << size;
      bitmap->GetPixels32(px, 0, 0, size - 1, 1);
      EXPECT_EQ(px[0].A, 0) << name << " " << size;
    }
  EXPECT_FALSE(service->LoadIcon(u"no_such_icon", 32, 32));
  EXPECT_FALSE(service->LoadIcon(u"", 32, 32));
}

TEST(IconUtils, PackOpenedOnceItExists) {
  testfs::TempFolder tmp;
  ::mkdir((tmp / "bin").c_str(), 0755);
  // The pack is looked up relative to the program's path: for bin/player it is
  // Common/Resources/icons.kvres beside bin.
  ScopedExe exe(W(tmp / "bin/player"));
  Ref<TDefIconUtils> def = New<TDefIconUtils>();
  EXPECT_FALSE(def->LoadIcon(u"folder", 16, 16));
  // Pack exists even though nothing could be opened. Its empty Stream is what lets a later call
  // try again.
  EXPECT_FALSE(def->Pack->Stream);
  // Written now: the next call opens it.
  ::mkdir((tmp / "Common").c_str(), 0755);
  ::mkdir((tmp / "Common/Resources").c_str(), 0755);
  iconpack::PackWriter writer;
  writer.AddIconGroup("folder", {Solid(16, 0xFFFFFF00), Solid(32, 0xFFFFFF00)});
  ASSERT_TRUE(writer.Write(tmp / "Common/Resources/icons.kvres"));
  Ref<TImage> image = def->LoadIcon(u"folder", 16, 16);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Size.X, 16);
  EXPECT_TRUE(def->Pack->Stream);
}

TEST(IconUtils, LoadIconImageSizes) {
  {
    // Size 0 on a 144-dpi screen: 32 × 144 div 96 = 48.
    DpiScope dpi("144");
    Ref<TImage> image = LoadIconImage(u"dlg_warning", false, 0, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Params.Size.X, 48);
  }
  {
    DpiScope dpi("120");  // 32 × 120 div 96 = 40, the next image up is 48
    // The raw pointer is kept to inspect the recorded sizes, and is valid only while the scope
    // below lives.
    TFixedIconUtils* fixed = New<TFixedIconUtils>().Detach();
    ServiceScope scope(fixed);
    // A negative size is treated like 0, so both sides become the default of 40.
    EXPECT_TRUE(LoadIconImage(u"any", false, 0, -3));
    EXPECT_EQ(fixed->LastWidth, 40);
    EXPECT_EQ(fixed->LastHeight, 40);
    // With only the width given, the height follows it and becomes 20, not the default 40.
    EXPECT_TRUE(LoadIconImage(u"any", false, 20, 0));
    EXPECT_EQ(fixed->LastHeight, 20);
  }
  // Without Exact the chosen image's size; with it exactly the asked size.
  Ref<TImage> chosen = LoadIconImage(u"dlg_error", false, 40, 40);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->Params.Size.X, 48);
  // Exact scales each side separately, so a square icon is stretched to 40 x 30.
  Ref<TImage> exact = LoadIconImage(u"dlg_error", true, 40, 30);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Params.Size.X, 40);
  EXPECT_EQ(exact->Params.Size.Y, 30);
  TBitmap* bitmap = exact->GetBitmap();
  EXPECT_EQ(bitmap->PixelFormat, pfA8R8G8B8);
  TFColorA px[1];
  bitmap->GetPixels32(px, 0, 20, 15, 1);
  EXPECT_EQ(px[0].A, 255);
  EXPECT_GT(px[0].R, 200);  // the white cross of the red badge
  // Already of the asked size: the image itself.
  EXPECT_EQ(LoadIconImage(u"dlg_error", true, 32, 32)->Params.Size.X, 32);

  EXPECT_FALSE(LoadIconImage(u"", false, 32, 32));
  EXPECT_FALSE(LoadIconImage(u"no_such_icon", true, 32, 32));
  // Sizes beyond the picture limit are refused before any bitmap is made.
  EXPECT_FALSE(LoadIconImage(u"dlg_error", true, 1 << 20, 1 << 20));
}

TEST(IconUtils, DialogIconRecord) {
  TIconRecord record;
  GetDialogIcon(record, u"dlg_question", 0, 0);
  ASSERT_TRUE(record.Image);
  EXPECT_EQ(record.Width, 32);
  EXPECT_EQ(record.Height, 32);
  // An asked size is kept even when the picture chosen has another.
  GetDialogIcon(record, u"dlg_question", 40, 0);
  ASSERT_TRUE(record.Image);
  // The asked width stays. The height was not asked for, so it is taken from the picture, which is
  // the 48 one chosen for 40.
  EXPECT_EQ(record.Width, 40);
  EXPECT_EQ(record.Height, 48);
  // The record is reused on purpose: a failed lookup must clear the image and sizes left by the
  // previous call.
  GetDialogIcon(record, u"no_such_icon", 0, 0);
  EXPECT_FALSE(record.Image);
  EXPECT_EQ(record.Width, 0);
  EXPECT_EQ(record.Height, 0);
}

TEST(IconUtils, ServiceReplacedAndShutDown) {
  TFixedIconUtils* fixed = New<TFixedIconUtils>().Detach();
  {
    ServiceScope scope(fixed);
    EXPECT_EQ(GetIconUtils(), fixed);
    Ref<TImage> image = LoadIconImage(u"x", true, 24, 24);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Params.Size.X, 24);
    // One load is enough for an exact size, since the 48 picture is scaled afterwards.
    EXPECT_EQ(fixed->Calls, 1);
  }
  // Freed with the scope; the default comes back on request.
  EXPECT_NE(dynamic_cast<TDefIconUtils*>(GetIconUtils()), nullptr);
  // Unlike SetIconUtils(nullptr), after which the default is made on request, this leaves no
  // service at all and loading returns null.
  DoneIconUtils();
  EXPECT_EQ(GetIconUtils(), nullptr);
  EXPECT_FALSE(LoadIconImage(u"dlg_error", false, 32, 32));
  // Must come last, or later tests would run without a service.
  InitIconUtils();
  EXPECT_NE(GetIconUtils(), nullptr);
}
