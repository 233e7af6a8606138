/*
 * Checks resources read from Windows modules: modules are generated as PE files in a temporary
 * folder, opened by extension or attached by handle, and queried through the same source interface
 * that packs use. The 32-bit and 64-bit kinds must behave alike. Icon groups are loaded on top of
 * the source, and module handles are probed afterwards to see whether ownership was honoured.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvResUtils.h"
#include "graphics/pictures/winResUtils.h"
#include "platform/dynlib/osDynLib.h"
#include "platform/resources/osPeResources.h"
#include "tests/common/PeTestWriter.h"
#include "tests/common/TempFolder.h"
#include "tests/graphics/IconTestSupport.h"

namespace {

petest::Bytes ModuleBytes(const std::string& s) { return petest::Bytes(s.begin(), s.end()); }

// A module with two icon groups ("MAIN", then number 101 over icons 1-3),
// numbered data 7 and named data "Hello" of type 10.
std::vector<petest::Resource> IconModuleResources() {
  // Types 14, 3 and 10 are the Windows numbers for icon groups, icons and raw data. Each pair in a
  // group is a size and an icon number, with 0 standing for 256, so {0, 3} refers to the PNG
  // stored as icon 3.
  return {
      {14, 101, icontest::ModuleIconGroup({{0, 3}, {32, 2}, {16, 1}})},
      {14, u"MAIN", icontest::ModuleIconGroup({{32, 2}})},
      {3, 1, iconpack::EncodeDib(icontest::Solid(16, 0xFF00FF00))},
      {3, 2, iconpack::EncodeDib(icontest::Solid(32, 0xFFFF0000))},
      {3, 3, iconpack::EncodePng(icontest::Solid(256, 0xFF0000FF))},
      {10, 7, ModuleBytes("seven")},
      {10, u"Hello", ModuleBytes("named")},
  };
}

std::string WriteModuleFile(const testfs::TempFolder& tmp, const std::string& name, const petest::Bytes& bytes) {
  const std::string path = tmp / name;
  testfs::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

// Yields an empty string when nothing is found, since the result of GetData is not looked at.
std::string ModuleData(TResSource* source, const TResType& type, const String& name) {
  TByteDynArray data;
  source->GetData(data, type, name);
  return std::string(data.begin(), data.end());
}

}  // namespace

TEST(ModuleResourceSource, IconGroupsAndDataFromBothKinds) {
  testfs::TempFolder tmp;
  const TResType groups{rtIconGroup, String()};
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const std::string path =
        WriteModuleFile(tmp, plus ? "icons64.DLL" : "icons.exe", petest::WritePe(IconModuleResources(), plus).File);
    Ref<TResSource> source = OpenResourceFile(icontest::W(path));
    ASSERT_TRUE(source);
    // This raw pointer holds no reference, so it is valid only while the source lives.
    auto* module = dynamic_cast<TWinResSource*>(source.Get());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->FileName, icontest::W(path));
    EXPECT_TRUE(module->OwnsModule);
    // Groups in the module's order: the named one first.
    EXPECT_EQ(source->GetName(groups, 0), u"MAIN");
    EXPECT_EQ(source->GetName(groups, 1), u"101");
    EXPECT_EQ(source->GetName(groups, 2), u"");
    Ref<TResList> one = source->ListNames(groups, 1);
    ASSERT_TRUE(one);
    // The maximum is applied here, unlike in a pack, which lists its whole section.
    EXPECT_EQ(one->Count, 1);
    EXPECT_FALSE(source->ListNames(groups, 0));
    // A type the module lacks gives nil, where a pack gives an empty list. The text "RCDATA" is
    // taken as a type's own name and does not stand for number 10.
    EXPECT_FALSE(source->ListNames(TResType{rtNamed, u"6"}, 5));
    EXPECT_FALSE(source->ListNames(TResType{rtNamed, u"RCDATA"}, 5));
    // Numbered and named data of a type given by number.
    EXPECT_EQ(ModuleData(source.Get(), TResType{rtNamed, u"10"}, u"7"), "seven");
    // The name is stored as "Hello", so the lookup ignores case.
    EXPECT_EQ(ModuleData(source.Get(), TResType{rtNamed, u"10"}, u"hello"), "named");
    EXPECT_EQ(ModuleData(source.Get(), TResType{rtNamed, u"10"}, u"8"), "");
    EXPECT_EQ(ModuleData(source.Get(), TResType{rtNamed, u"x10"}, u"7"), "");
    EXPECT_EQ(ModuleData(source.Get(), TResType{7, String()}, u"7"), "");
    // The group picks its image by size, DIB and PNG images alike.
    source->AddRef();
    Ref<TResIconGroup> group = TResIconGroup::Create(source.Get(), true);
    ASSERT_TRUE(group->Load(u"101"));
    EXPECT_EQ(group->Count, 3);
    // 48 is larger than the 32 image and moves up to 256; 300 exceeds every image and takes the
    // largest.
    struct Case {
      int32_t asked, size;
    } cases[] = {{32, 32}, {16, 16}, {48, 256}, {300, 256}};
    for (const Case& c : cases) {
      Ref<TImage> image = group->BestImage(c.asked, c.asked);
      ASSERT_TRUE(image) << c.asked;
      EXPECT_EQ(image->Params.Size.X, c.size) << c.asked;
    }
    Ref<TImage> red = group->LoadImage(1);
    ASSERT_TRUE(red);
    TFColorA px[1];
    red->GetBitmap()->GetPixels32(px, 0, 5, 5, 1);
    EXPECT_EQ(px[0].R, 255);
    EXPECT_EQ(px[0].G, 0);
    ASSERT_TRUE(group->Load(u"main"));
    // Loading "MAIN" replaces the three entries of group 101 with its single one.
    EXPECT_EQ(group->Count, 1);
    EXPECT_FALSE(group->Load(u"102"));
    // Releasing the source frees its module.
    const os::HMODULE handle = module->Module;
    group = nullptr;
    source = nullptr;
    EXPECT_FALSE(os::IsDataModule(handle));
  }
}

TEST(ModuleResourceSource, FilesThatAreNoModuleGoOnAlongTheChain) {
  testfs::TempFolder tmp;
  petest::Bytes broken = petest::WritePe(IconModuleResources(), false).File;
  broken.resize(broken.size() / 2);
  petest::Bytes looping = petest::WritePe(IconModuleResources(), true).File;
  // The root resource directory has a 16-byte header, and its first entry holds its target at byte
  // 20. The high bit marks a subdirectory and the remaining offset 0 is the root itself, so a walk
  // that followed it would never end.
  petest::Patch32(looping, petest::WritePe(IconModuleResources(), true).RsrcOffset + 20, 0x80000000);
  for (const auto& [name, bytes] : {std::pair{"cut.dll", broken}, {"loop.exe", looping}, {"text.dll", ModuleBytes("MZ")}})
    EXPECT_FALSE(OpenResourceFile(icontest::W(WriteModuleFile(tmp, name, bytes)))) << name;
  EXPECT_FALSE(OpenResourceFile(icontest::W(tmp / "missing.dll")));
  // A module file under another extension is not a module's resources.
  WriteModuleFile(tmp, "icons.bin", petest::WritePe(IconModuleResources(), false).File);
  EXPECT_FALSE(OpenResourceFile(icontest::W(tmp / "icons.bin")));
}

TEST(ModuleResourceSource, AttachAndDetach) {
  testfs::TempFolder tmp;
  const std::u16string path = icontest::W(WriteModuleFile(tmp, "a.dll", petest::WritePe(IconModuleResources(), false).File));
  // Loads the module for its resources only, which is the state IsDataModule checks for below.
  constexpr os::DWORD kAsData = os::LOAD_LIBRARY_AS_DATAFILE | os::LOAD_LIBRARY_AS_IMAGE_RESOURCE;
  os::HMODULE module = os::LoadLibraryEx(path.c_str(), nullptr, kAsData);
  ASSERT_NE(module, nullptr);
  Ref<TWinResSource> source = New<TWinResSource>();
  // Without a module nothing is kept.
  EXPECT_FALSE(source->Attach(u"x.dll", nullptr, true));
  EXPECT_EQ(source->FileName, u"");
  EXPECT_FALSE(source->OwnsModule);
  // A source without a module lists nil, even for a type that modules usually have.
  EXPECT_FALSE(source->ListNames(TResType{rtIconGroup, String()}, 5));
  // Not owned: detaching leaves the module loaded.
  EXPECT_TRUE(source->Attach(u"a.dll", module, false));
  EXPECT_EQ(source->FileName, u"a.dll");
  EXPECT_EQ(ModuleData(source.Get(), TResType{rtNamed, u"10"}, u"7"), "seven");
  source->Detach();
  EXPECT_EQ(source->Module, nullptr);
  // The handle is still loaded and usable, so the same one can be attached again below.
  EXPECT_TRUE(os::IsDataModule(module));
  // Owned: attaching anew frees it.
  EXPECT_TRUE(source->Attach(u"a.dll", module, true));
  // Attaching nil still releases the module held before, so the handle must not be used after this
  // call.
  source->Attach(u"", nullptr, false);
  EXPECT_FALSE(os::IsDataModule(module));
}
