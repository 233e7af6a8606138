/*
 * Opens slide shows, from container files built in a temporary folder and from projects on disk,
 * and checks what the opened locator, its file accessor and the module globals hold afterwards.
 * The tests share a fixture that puts those globals back to fixed values before and after each
 * test, because opening a show writes colour settings, path modifiers and store folders into them.
 * Most tests build a show in memory, write it as a container, open it and then read items,
 * pictures or profiles through the accessor. Others call the line parsers and the profile loader
 * directly. Failures are expected as a nil result, with a text for the user where there is one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/ini/kvIni.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "showdata/loader/kvVirtFileResSys.h"
#include "tests/showdata/ShowTestUtils.h"
#include "tools/showwriter/swMedia.h"

using namespace showtest;
using namespace showwriter;

namespace {

// The module globals start every test as the program starts.
class ShowLocator : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // CommandLineProfile is a raw pointer that a test fills with a detached reference, so it has to
  // be freed here, not just set to nil, and the check keeps a nil pointer away from FreeAndNil.
  static void Reset() {
    CurrentShowLocator = nullptr;
    RememberedExeName.clear();
    RememberedProjectFile.clear();
    ExplicitDisplayProfile = false;
    NoColorManagementSwitch = false;
    if (CommandLineProfile) FreeAndNil(CommandLineProfile);
    DisplayProfileName = u"sRGB";
    ColorManagementOff = false;
    SetDisplayProfile(nullptr, false);
    ClearStorePaths();
    SetPathModifiers(TPathModifiersList{});
  }

  // Writes the container under the same name, show.glm, on each call and opens it from there. The
  // text is copied out only when the caller asks for it, so tests of successful opens need no
  // string.
  Ref<TGlmShowLocator> OpenPacked(const ShowBuilder& show, String* error = nullptr) {
    String text;
    Ref<TGlmShowLocator> l = OpenShow(dir.Write("show.glm", show.Container().Build()), text);
    if (error) *error = text;
    return l;
  }

  // gtest constructs a new fixture object for each test, so files written by one test are not
  // found by the next. As a member it also outlives the locators that are local to a test body.
  TempFolder dir;
};

// A nil stream becomes "<nil>", which keeps an item that cannot be opened apart from one that
// opens and is empty.
std::string Opened(TFileAccessor* a, std::string_view name) {
  Ref<TStream> s = a->OpenFile(W(name));
  return s ? ReadAll(s.Get()) : "<nil>";
}

}  // namespace

TEST_F(ShowLocator, OpensTheMinimalShow) {
  Ref<TGlmShowLocator> l = OpenPacked(MinimalShow());
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->IsPacked);
  EXPECT_EQ(l->MinorVersion, 33);
  EXPECT_EQ(U(l->GlmVersion), "fixture-1");
  EXPECT_EQ(U(l->ProjectName), "Project.glm");
  EXPECT_EQ(U(l->Accessor->BasePath), dir.path().string() + "/");
  EXPECT_NE(dynamic_cast<TPackedFileSource*>(l->Accessor->Source.Get()), nullptr);
  // The PNG signature begins with the byte 0x89, so its letters stand at positions 1 to 3. The
  // upper-case name also goes through the accessor's name lookup.
  EXPECT_EQ(Opened(l->Accessor, "GREEN.PNG").substr(1, 3), "PNG");
}

TEST_F(ShowLocator, SourceIsMadeOnceAndOwnsNothing) {
  Ref<TGlmShowLocator> l = OpenPacked(MinimalShow());
  ASSERT_TRUE(l);
  // The source is made by the first GetSource call and kept in the Source field. Later calls
  // return that same object, so pointers taken from it stay comparable.
  EXPECT_FALSE(l->Source);
  TGlmSource* s = l->GetSource();
  ASSERT_TRUE(s);
  EXPECT_EQ(l->GetSource(), s);
  EXPECT_EQ(l->Source.Get(), s);
  EXPECT_EQ(s->Project, l->Project.Get());
  EXPECT_EQ(s->Accessor, l->Accessor);
  // The project and the accessor belong to the locator. The source only points at them, hence both
  // ownership flags are false.
  EXPECT_FALSE(s->OwnsProject);
  EXPECT_FALSE(s->OwnsAccessor);
  EXPECT_EQ(s->SlideCount, 3);
  EXPECT_DOUBLE_EQ(s->ShowLength, 9000);
}

TEST_F(ShowLocator, FailuresGiveNilAndText) {
  String error;
  ShowBuilder show = MinimalShow();
  // "33a" is not a whole number. The show still opens, and MinorVersion becomes -1 instead of 33.
  show.Main().Set("minorversion", "33a");
  Ref<TGlmShowLocator> l = OpenPacked(show);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->MinorVersion, -1);

  ContainerWriter noProject;
  noProject.Add("red.jpg", "not the project", 0);
  EXPECT_FALSE(OpenShow(dir.Write("np.glm", noProject.Build()), error));
  EXPECT_EQ(U(error), "Executable SlideShow Open Error");

  // A project that does not inflate: the item cannot be opened.
  ContainerWriter broken;
  broken.AddStored("Project.glm", B("\xff\xff\xff\xff\xff"), 1);
  EXPECT_FALSE(OpenShow(dir.Write("broken.glm", broken.Build()), error));
  EXPECT_EQ(U(error), "Executable SlideShow Open Error");

  // A corrupt index has a text of its own, unlike a container that can be read but whose project
  // is absent or cannot be opened.
  ContainerWriter damaged = MinimalShow().Container();
  damaged.damage.corruptIndex = true;
  EXPECT_FALSE(OpenShow(dir.Write("damaged.glm", damaged.Build()), error));
  EXPECT_EQ(U(error), "Slide-show File Damaged");

  EXPECT_FALSE(OpenShow(W((dir / "missing.glm").string()), error));
  EXPECT_EQ(U(error), "Slideshow File not Found");
  // A five-byte file gives nil with an empty text, so callers must test the reference and not the
  // text. As the string still held the message of the call before, this also shows that a failing
  // open overwrites it.
  EXPECT_FALSE(OpenShow(dir.Write("five.glm", "12345"), error));
  EXPECT_EQ(U(error), "");
}

TEST_F(ShowLocator, RememberedExeOpensTheProjectOnDisk) {
  MinimalShow().WriteProjectDir(dir / "project");
  // The remembered name and the opened name differ in case only, and the test creates neither
  // file. The match alone leads to the remembered project, which is read from disk, so IsPacked is
  // false.
  RememberedExeName = W((dir / "Player.EXE").string());
  RememberedProjectFile = W((dir / "project" / "Project.glm").string());
  String error;
  Ref<TGlmShowLocator> l = OpenShow(W((dir / "player.exe").string()), error);
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->IsPacked);
  EXPECT_EQ(l->MinorVersion, 33);
}

TEST_F(ShowLocator, ProjectOnDiskSetsBasePathModifiersAndStoreFolders) {
  ShowBuilder show = MinimalShow();
  show.AddPathModifier(true, (dir / "media").string(), "%media%");
  // Store folders are separated by '|' and become a linked list in the same order. Of the two,
  // store1 is read-only and store2, the last, is not. Each folder gets a closing slash.
  show.SetStorePaths((dir / "store1").string() + "|" + (dir / "store2").string());
  show.WriteProjectDir(dir / "one");
  Ref<TGlmShowLocator> l = OpenEmbeddedShow(W((dir / "one" / "Project.glm").string()));
  ASSERT_TRUE(l);
  EXPECT_EQ(U(l->Accessor->BasePath), (dir / "one").string() + "/");
  TPathModifiersList mods = GetPathModifiers();
  ASSERT_EQ(mods.Count, 1);
  EXPECT_EQ(U(mods.Items[0].Macro), "%media%");
  EXPECT_EQ(U(mods.Items[0].Path), (dir / "media").string());
  EXPECT_TRUE(mods.Items[0].IsDefault);
  ASSERT_NE(StoreFolders, nullptr);
  EXPECT_EQ(U(StoreFolders->Folder), (dir / "store1").string() + "/");
  EXPECT_TRUE(StoreFolders->ReadOnly);
  ASSERT_TRUE(StoreFolders->Next);
  EXPECT_FALSE(StoreFolders->Next->ReadOnly);
  // The pictures named in the project open through the accessor.
  Ref<TGlmAccessorImage> red = GetAccessorImage(l->Accessor, W((dir / "one" / "red.jpg").string()));
  ASSERT_TRUE(red);
  EXPECT_EQ(red->Params.Size.X, 64);

  // A later project without "PathModifiers" keeps them but empties the store.
  MinimalShow().WriteProjectDir(dir / "two");
  Ref<TGlmShowLocator> l2 = OpenEmbeddedShow(W((dir / "two" / "Project.glm").string()));
  ASSERT_TRUE(l2);
  EXPECT_EQ(GetPathModifiers().Count, 1);
  EXPECT_EQ(StoreFolders, nullptr);
  EXPECT_FALSE(OpenEmbeddedShow(W((dir / "none" / "Project.glm").string())));
}

TEST_F(ShowLocator, FileMapAndLoaderHints) {
  ShowBuilder show = MinimalShow();
  show.AddFile("media\\photo 2.jpg", B("the mapped photo"), 0);
  show.AddFile("a.gif", B("gif bytes"), 0);
  show.MapFile("photo.jpg", "media\\photo 2.jpg");
  // Chains and cycles end: a maps to b maps to a.
  show.MapFile("loop1", "loop2");
  // The cycle closes through a name in another case, so the search for an end has to compare names
  // without case. Both loop1 and self then open as nil instead of running on.
  show.MapFile("loop2", "LOOP1");
  show.MapFile("self", "self");
  show.Section("FileMap").Raw(";\"skipped=line\"");
  Ref<TGlmShowLocator> l = OpenPacked(show);
  ASSERT_TRUE(l);
  EXPECT_EQ(Opened(l->Accessor, "PHOTO.jpg"), "the mapped photo");
  EXPECT_EQ(Opened(l->Accessor, "loop1"), "<nil>");
  EXPECT_EQ(Opened(l->Accessor, "self"), "<nil>");
  EXPECT_EQ(Opened(l->Accessor, "skipped"), "<nil>");
  auto* source = dynamic_cast<TMappedFileSource*>(l->Accessor->Source.Get());
  EXPECT_EQ(source->FileMap.count(u"\"SKIPPED"), 0u);
  // The four entries are photo.jpg, loop1, loop2 and self. The raw line has its '=' inside the
  // quotes, so it yields no pair and adds nothing.
  EXPECT_EQ(source->FileMap.size(), 4u);
  // In a container the hint is part of the item name.
  EXPECT_EQ(Opened(l->Accessor, "a.gif|x"), "<nil>");
  EXPECT_EQ(Opened(l->Accessor, "a.gif"), "gif bytes");

  // On disk the part before '|' is opened.
  const String gif = dir.Write("disk/a.gif", "disk gif");
  // An accessor over files on disk treats "|x" as a hint and cuts it off before opening, whereas
  // the container looked for an item of that whole name.
  Ref<TFileAccessor> mapped = CreateMappedAccessor();
  EXPECT_EQ(Opened(mapped.Get(), U(gif) + "|x"), "disk gif");
}

TEST_F(ShowLocator, MapLineParsing) {
  const struct {
    const char* line;
    bool ok;
    const char* name;
    const char* target;
  } maps[] = {
      {";\"photo.jpg\"=\"media\\photo 2.jpg\"", true, "photo.jpg", "media\\photo 2.jpg"},
      {";  \"a\"  =  \"b\"  ", true, "a", "b"},
      {";\"a=b\"", false, "", ""},
      {";\"\"=\"b\"", false, "", ""},
      {";\"a\"=", false, "", ""},
  };
  for (const auto& c : maps) {
    SCOPED_TRACE(c.line);
    String name, target;
    EXPECT_EQ(ParseFileMapLine(W(c.line), name, target), c.ok);
    // Name and target are compared for accepted lines only; nothing is expected of them after a
    // refusal.
    if (c.ok) {
      EXPECT_EQ(U(name), c.name);
      EXPECT_EQ(U(target), c.target);
    }
  }
  // Code 0 in this table stands for a refused line. The codes 1, 3, 6 and 8 pass and 5 does not.
  // Unlike a map line, an orientation line may not end in a blank, and it too needs the semicolon,
  // a name that is not empty and the equals sign.
  const struct {
    const char* line;
    int code;
  } turns[] = {{";\"IMG_1.JPG\"=6", 6}, {";\"a\"=1", 1}, {";\"a\"=3", 3}, {";\"a\"=8", 8},
               {";\"a\"=5", 0},         {";\"a\"=6 ", 0}, {";\"a\"=x", 0}, {";\"\"=6", 0},
               {"\"a\"=6", 0},          {";\"a\"6", 0}};
  for (const auto& c : turns) {
    SCOPED_TRACE(c.line);
    String name;
    int32_t code = 0;
    EXPECT_EQ(ParseOrientationLine(W(c.line), name, code), c.code != 0);
    if (c.code) {
      EXPECT_EQ(code, c.code);
    }
  }
}

TEST_F(ShowLocator, OrientationTurnsThePicture) {
  ShowBuilder show = MinimalShow();
  show.AddFile("IMG_1.JPG", MakeJpeg(Picture::Solid(40, 20, Rgba{10, 200, 30})), 0);
  show.AddFile("IMG_2.JPG", MakeJpeg(Picture::Solid(40, 20, Rgba{10, 200, 30})), 0);
  show.SetRotation("IMG_1.JPG", 6);
  show.SetRotation("IMG_2.JPG", 5);
  Ref<TGlmShowLocator> l = OpenPacked(show);
  ASSERT_TRUE(l);
  // Code 6 is a quarter turn, so 40 by 20 becomes 20 by 40. Params must show the turned size
  // before GetBitmap is called, and the bitmap must then agree with it. Code 5 is not accepted, so
  // the second picture stays 40 wide.
  Ref<TGlmAccessorImage> turned = GetAccessorImage(l->Accessor, u"img_1.jpg");
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->Params.Size.X, 20);
  EXPECT_EQ(turned->Params.Size.Y, 40);
  TBitmap* b = turned->GetBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width, 20);
  EXPECT_EQ(b->Height, 40);
  Ref<TGlmAccessorImage> kept = GetAccessorImage(l->Accessor, u"IMG_2.JPG");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Params.Size.X, 40);
}

TEST_F(ShowLocator, ColourManagementChoices) {
  const String profileFile = dir.Write("gamma.icc", MakeGammaRgbProfile(1.8));
  struct Case {
    const char* label;
    std::optional<std::string> value;
    bool noSwitch;
    bool commandLine;
    const char* displayName;  // nil: the built-in one of `profile`
    // Compared as a pointer, since the built-in profiles are single objects. With nullptr and
    // `off` false the check goes to the command-line profile or to the one read from the file.
    TColorProfile* profile;
    bool off;
    bool isExplicit;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false, false, nullptr, nullptr, true, false},
      {"switch", "adobergb", true, false, nullptr, nullptr, true, false},
      {"adobergb", "adobergb", false, false, nullptr, AdobeRGBProfile, false, true},
      {"star", "*", false, false, nullptr, FunkyRGBProfile, false, false},
      {"question", "?", false, false, nullptr, sRGBProfile, false, false},
      {"command line wins", "adobergb", false, true, "command.icc", nullptr, false, true},
      {"missing file", (dir / "nothing.icc").string(), false, false, nullptr, sRGBProfile, false, false},
      {"profile file", U(profileFile), false, false, "", nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp runs once for the whole test, but every case opens a show that writes the colour
    // globals. Without this call a case would start from the choice of the one before it.
    Reset();
    NoColorManagementSwitch = c.noSwitch;
    // Detach hands the reference over to the raw global, and the next Reset or TearDown frees it.
    if (c.commandLine)
      CommandLineProfile = CreateColorProfile(TByteString(MakeGammaRgbProfile(2.2)), u"command.icc").Detach();
    ShowBuilder show = MinimalShow();
    // No value means that the key is not written at all, which leaves colour management off. A
    // file that does not exist behaves differently: management stays on with sRGB, and the choice
    // does not count as explicit.
    if (c.value) show.Main().Set("ColorManagement", *c.value);
    Ref<TGlmShowLocator> l = OpenPacked(show);
    ASSERT_TRUE(l);
    EXPECT_EQ(ColorManagementOff, c.off);
    EXPECT_EQ(ExplicitDisplayProfile, c.isExplicit);
    if (c.off) {
      EXPECT_EQ(DisplayProfile, nullptr);
    } else if (c.profile) {
      EXPECT_EQ(GetDisplayProfile(), c.profile);
    } else if (c.commandLine) {
      EXPECT_EQ(GetDisplayProfile(), CommandLineProfile);
    } else {
      EXPECT_EQ(GetDisplayProfile()->Name, profileFile);
    }
  }
}

TEST_F(ShowLocator, ProfileFilesAreReadWithinLimits) {
  EXPECT_FALSE(LoadProfileFile(W(dir.path().string())));
  EXPECT_FALSE(LoadProfileFile(dir.Write("empty.icc", "")));
  // The accepted size ends at kMaxProfileFileSize, so one byte more is refused. Growing the file
  // on disk avoids building that many bytes in memory.
  std::filesystem::resize_file(dir / "empty.icc", kMaxProfileFileSize + 1);
  EXPECT_FALSE(LoadProfileFile(W((dir / "empty.icc").string())));
  EXPECT_TRUE(LoadProfileFile(dir.Write("g.icc", MakeGammaRgbProfile(1.0))));
}

TEST_F(ShowLocator, StoredColourCubes) {
  Ref<TColorProfile> gamma = CreateColorProfile(TByteString(MakeGammaRgbProfile(1.8)), u"gamma18.icc");
  // The cube has 32 levels per channel in a picture of 32 by 1024: x is red, and the row is blue *
  // 32 + green. Blue 5 with green 17 is row 177.
  Ref<TSysBitmap> identity = CreateSysBitmap(32, 1024, pfR8G8B8);
  FillIdentityColorCube(identity.Get());

  // Without the cube item: the identity transform.
  Ref<TGlmShowLocator> plain = OpenPacked(MinimalShow());
  ASSERT_TRUE(plain);
  // CreateShowColorTransform gets no locator as an argument and takes it from this global. It is a
  // raw pointer, so the local reference must live as long as it is set.
  CurrentShowLocator = plain.Get();
  Ref<TColorTransform> none = CreateShowColorTransform(gamma.Get(), sRGBProfile);
  EXPECT_EQ(none, GetEmptyColorTransform());

  // With a difference cube: the stored cube plus the identity levels.
  Picture diff = Picture::Solid(32, 1024, Rgba{});
  // Red reaches 155 at x = 31. Green is the row number cut to a byte, so it starts again at 0
  // every 256 rows.
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 32; ++x) diff.SetPixel(x, y, Rgba{uint8_t(x * 5), uint8_t(y), 1});
  ShowBuilder show = MinimalShow();
  show.AddFile(ColorCubeItemName("gamma18.icc"), MakeKvgf(diff, ColorCubeItemName("gamma18.icc")), 0);
  ShowBuilder wrong = MinimalShow();
  wrong.AddFile(ColorCubeItemName("gamma18.icc"), MakeKvgf(Picture::Solid(32, 32, Rgba{}), "x.kvgfx"), 0);
  Ref<TGlmShowLocator> withCube = OpenPacked(show);
  ASSERT_TRUE(withCube);
  CurrentShowLocator = withCube.Get();
  Ref<TColorTransform> t = CreateShowColorTransform(gamma.Get(), sRGBProfile);
  ASSERT_TRUE(t);
  ASSERT_NE(dynamic_cast<TEmbededColorTransform*>(t.Get()), nullptr);
  Ref<TSysBitmap> out = CreateSysBitmap(32, 1024, pfR8G8B8);
  FillIdentityColorCube(out.Get());
  t->Transform(out.Get());
  // Spreads 5-bit levels over a byte: level 9 gives 72 + 2 = 74, and level 31 gives 248 + 7 = 255.
  auto id = [](int i) { return 8 * i + i / 4; };
  EXPECT_EQ(id(31), 255);
  for (int b : {0, 5, 31})
    for (int g : {0, 17, 31})
      for (int r : {0, 9, 31}) {
        const TFColor p = out->Rows24[size_t(b * 32 + g)][r];
        const int row = b * 32 + g;
        // The picture's blue, green, red with id(b), id(g), id(r) added.
        EXPECT_EQ(p.B, uint8_t(1 + id(b))) << b << g << r;
        // The sum wraps at 256. For blue 5 and green 17 the row is 177 and id(17) is 140, so 317
        // becomes 61.
        EXPECT_EQ(p.G, uint8_t(row + id(g))) << b << g << r;
        EXPECT_EQ(p.R, uint8_t(r * 5 + id(r))) << b << g << r;
      }

  // A stored picture of another size does not load as a cube.
  Ref<TGlmShowLocator> withWrong = OpenPacked(wrong);
  CurrentShowLocator = withWrong.Get();
  // A cube item that is present but has the wrong size gives nil, whereas a show without the item
  // gives the identity transform.
  EXPECT_FALSE(CreateShowColorTransform(gamma.Get(), sRGBProfile));
  // An explicit display profile leaves the decision to the next link.
  ExplicitDisplayProfile = true;
  CurrentShowLocator = withCube.Get();
  EXPECT_EQ(dynamic_cast<TEmbededColorTransform*>(CreateShowColorTransform(gamma.Get(), sRGBProfile).Get()),
            nullptr);
  // Cleared before the locators of this test go out of scope, as the global would otherwise point
  // at a destroyed object until TearDown.
  CurrentShowLocator = nullptr;
}

TEST_F(ShowLocator, BrokenItemsGivePlaceholders) {
  ContainerWriter w = MinimalShow().Container();
  // The index claims 16777216 bytes for an item of five. OpenFile has to refuse it, while
  // GetAccessorImage still returns an image object, one whose name starts with the 17 characters
  // of " Image not found ".
  w.Add("long.jpg", "short", 0).sizeOverride = 1 << 24;
  w.AddStored("stored.jpg", B("\xff\xfe\xfd does not inflate"), 1);
  String error;
  Ref<TGlmShowLocator> l = OpenShow(dir.Write("w.glm", w.Build()), error);
  ASSERT_TRUE(l);
  for (const char16_t* name : {u"long.jpg", u"stored.jpg"}) {
    EXPECT_FALSE(l->Accessor->OpenFile(name));
    Ref<TGlmAccessorImage> image = GetAccessorImage(l->Accessor, name);
    ASSERT_TRUE(image);
    EXPECT_EQ(U(image->Params.Name).substr(0, 17), " Image not found ");
  }
  // Items of one container read on two threads at once.
  std::string got[2];
  // Each thread writes its own element of got, and the main thread reads them after both joins, so
  // the accessor is the only thing the two share.
  std::thread a([&] { got[0] = ReadAll(l->Accessor->OpenFile(u"red.jpg").Get()); });
  std::thread b([&] { got[1] = ReadAll(l->Accessor->OpenFile(u"tone.wav").Get()); });
  a.join();
  b.join();
  // JPEG data starts with the bytes FF D8 and a wave file with RIFF, so each thread must have
  // received its own item.
  EXPECT_EQ(got[0].substr(0, 2), "\xff\xd8");
  EXPECT_EQ(got[1].substr(0, 4), "RIFF");
}
