// The image object: its keys, the framing of its picture, the sprite-sheet
// frame walk, the mip level, drawing into the recording compositor, and the
// object model's kind and main-image links.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "playerbase/kvPictureJobs.h"
#include "render3d/screen/Dev3DTexStore.h"
#include "show/images/ShadowGenerator2.h"
#include "show/objects/kvGlmObjects4.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/render3d/OffscreenGLFixture.h"
#include "tests/show/ShowObjectsTestUtils.h"
#include "tools/showwriter/swMedia.h"

using showtest::TDrawCall;
using showtest::TRecordingDrawer;
using showtest::U;
using showtest::W;
using showwriter::Bytes;
using showwriter::IniNode;
using showwriter::MakeJpeg;
using showwriter::MakePng;
using showwriter::Picture;
using showwriter::Rgba;
using showwriter::ShowBuilder;

namespace {

constexpr TFloatPoint kSlide{800, 600};

using TImageTestSource = showtest::TMemoryFileSource;

// The object model's links installed while it lives.
struct ImageLinks {
  TCreateGlmObjectHook SavedCreate = CreateGlmObjectHook;
  TFindMainImageHook SavedFind = FindMainImageHook;
  TImageFromBitmapHook SavedImage = ImageFromBitmapHook;
  ImageLinks() {
    InitGlmObjects4();
    ImageFromBitmapHook = ImageFromBitmap;
  }
  ~ImageLinks() {
    CreateGlmObjectHook = SavedCreate;
    FindMainImageHook = SavedFind;
    ImageFromBitmapHook = SavedImage;
  }
  ImageLinks(const ImageLinks&) = delete;
  ImageLinks& operator=(const ImageLinks&) = delete;
};

TPoint SlideSize() { return TPoint{800, 600}; }
TIniSection* NoSection(const String&) { return nullptr; }

// Slide 1 of a project over memory files, its objects made by the links.
struct ImageSlide {
  ImageLinks Links;
  Ref<TImageTestSource> Source = New<TImageTestSource>();
  Ref<TIniFile> Project;
  Ref<TGlmSlideHost> Host;
  Ref<TGlmSlide> Slide;

  explicit ImageSlide(const ShowBuilder& B, std::map<std::string, Bytes> Files = {}) {
    Source->Files = std::move(Files);
    Host = TGlmSlideHost::Create(TFileAccessor::Create(Source.Get()).Detach(), true, String(),
                                 TSlideSizeCallBack::Of<&SlideSize>(), TFindSectionCallBack::Of<&NoSection>());
    Host->DesignSize = TPoint{1920, 1080};
    Project = showtest::ParseProject(B);
    Slide = TGlmSlide::Create(Host.Get(), 0, nullptr);
    Slide->Start = 0;
    Slide->NextEffectBegin = 5000;
    Slide->SetSize(kSlide);
    Slide->Props->Load(showtest::SlideRoot(Project.Get()), showtest::TimeBase(5000));
    Slide->CreateChildren();
  }
  ~ImageSlide() {
    Slide = nullptr;
    Host = nullptr;
  }
  TGlmImage* Image(int I = 0) const { return dynamic_cast<TGlmImage*>(Slide->GetChild(I)); }
};

// One image "pic" with Keys on a slide.
ShowBuilder OneImage(const std::vector<std::pair<std::string, std::string>>& Keys, const char* File = "pic.png") {
  ShowBuilder b;
  IniNode& img = b.AddImage(*b.AddSlide(5000).root, "pic", File);
  for (const auto& [k, v] : Keys) img.Add(k, v);
  return b;
}

Bytes Png(int W, int H, Rgba C = Rgba{200, 0, 0}) { return MakePng(Picture::Solid(W, H, C)); }

void ExpectRect(const TFloatRect& R, float L, float T, float Rt, float B, const char* What) {
  EXPECT_NEAR(R.Left, L, 1e-3) << What;
  EXPECT_NEAR(R.Top, T, 1e-3) << What;
  EXPECT_NEAR(R.Right, Rt, 1e-3) << What;
  EXPECT_NEAR(R.Bottom, B, 1e-3) << What;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout

TEST(ImageLayout, ComputeBorderLayoutCases) {
  struct Case {
    const char* What;
    TBorderParams P;
    int W, H;
    TFloatRect Rect;
    float Border;
  };
  auto with = [](auto F) {
    TBorderParams p;
    F(p);
    return p;
  };
  const Case cases[] = {
      {"no aspect: whole picture", with([](TBorderParams&) {}), 200, 100, {0, 0, 200, 100}, 0},
      {"aspect 0: own aspect", with([](TBorderParams& p) { p.EnableAspect = 1; }), 200, 100, {0, 0, 200, 100}, 0},
      {"aspect 2 on a square: centred 100 x 50", with([](TBorderParams& p) {
         p.EnableAspect = 1;
         p.Aspect = 2;
       }),
       100, 100, {0, 25, 100, 75}, 0},
      {"frame size 50 about the centre", with([](TBorderParams& p) {
         p.EnableAspect = 1;
         p.FrameSize = 50;
       }),
       100, 100, {25, 25, 75, 75}, 0},
      {"frame size outside 0.001..100 counts as 100", with([](TBorderParams& p) {
         p.EnableAspect = 1;
         p.FrameSize = 200;
       }),
       100, 100, {0, 0, 100, 100}, 0},
      {"offset 100 moves by half the free room", with([](TBorderParams& p) {
         p.EnableAspect = 1;
         p.FrameSize = 50;
         p.FrameOffset = TFloatPoint{100, -100};
       }),
       100, 100, {50, 0, 100, 50}, 0},
      {"offset clamped to 100", with([](TBorderParams& p) {
         p.EnableAspect = 1;
         p.FrameSize = 50;
         p.FrameOffset = TFloatPoint{500, 0};
       }),
       100, 100, {50, 25, 100, 75}, 0},
      {"border: frame height x width / 100", with([](TBorderParams& p) {
         p.EnableBorder = 1;
         p.BorderWidth = 10;
       }),
       300, 200, {0, 0, 300, 200}, 20},
      {"crop 100 left: a one-pixel column", with([](TBorderParams& p) {
         p.EnableCrop = 1;
         p.CropRect[0] = 100;
       }),
       100, 80, {99, 0, 100, 80}, 0},
      {"crop 25 each side", with([](TBorderParams& p) {
         p.EnableCrop = 1;
         for (float& c : p.CropRect) c = 25;
       }),
       100, 80, {25, 20, 75, 60}, 0},
  };
  for (const Case& c : cases) {
    TFloatRect r;
    float b = -1;
    ComputeBorderLayout(c.P, c.W, c.H, 1, r, b);
    ExpectRect(r, c.Rect.Left, c.Rect.Top, c.Rect.Right, c.Rect.Bottom, c.What);
    EXPECT_NEAR(b, c.Border, 1e-3) << c.What;
  }
}

TEST(ImageLayout, NormaliseSourceRectCases) {
  struct Case {
    const char* What;
    TFloatRect In, Out;
  };
  const Case cases[] = {
      {"zero width with room beyond: far side out", {10, 0, 10, 50}, {10, 0, 11, 50}},
      {"zero width at the edge: near side in", {100, 0, 100, 50}, {99, 0, 100, 50}},
      {"zero height at the edge", {0, 50, 100, 50}, {0, 49, 100, 50}},
      {"clipped to the picture", {-10, -5, 120, 60}, {0, 0, 100, 50}},
      {"inverted: whole picture", {60, 0, 20, 50}, {0, 0, 100, 50}},
      {"nothing left after clipping: whole picture", {150, 0, 160, 50}, {0, 0, 100, 50}},
  };
  for (const Case& c : cases) {
    TFloatRect r = c.In;
    NormaliseSourceRect(r, 100, 50);
    ExpectRect(r, c.Out.Left, c.Out.Top, c.Out.Right, c.Out.Bottom, c.What);
  }
}

TEST(ImageLayout, BorderAddsToOuterSizeAndZoomKeepsSize) {
  ShowBuilder b = OneImage({{"EnableBorder", "1"}, {"BorderWidth", "10"}, {"FitMode", "None"}});
  ImageSlide s(b, {{"pic.png", Png(200, 100)}});
  s.Slide->SetTime(0, true);
  TGlmImage* img = s.Image();
  ASSERT_NE(img, nullptr);
  ExpectRect(img->ContentRect, 0, 0, 200, 100, "content");
  EXPECT_FLOAT_EQ(img->BorderSize.X, 10);
  EXPECT_FLOAT_EQ(img->OuterSize.X, 220);
  EXPECT_FLOAT_EQ(img->OuterSize.Y, 120);
  EXPECT_FLOAT_EQ(img->Size.X, 220);
  // Zoom 200 shows half of the picture in the same rectangle.
  img->Props->Values[ap_Zoom] = 200;
  img->UpdateGeometry(false);
  ExpectRect(img->ContentRect, 50, 25, 150, 75, "zoomed");
  EXPECT_FLOAT_EQ(img->OuterSize.X, 120);
  EXPECT_FLOAT_EQ(img->Size.X, 220);
  EXPECT_FLOAT_EQ(img->Size.Y, 120);
}

// ---------------------------------------------------------------------------
// Keys

TEST(ImageKeys, ReadValues) {
  ImageLinks links;
  {
    ImageSlide s(OneImage({}));
    TGlmImage* img = s.Image();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->MipLodBias, 0.0f) << "missing key reads 0, not the constructor's -0.5";
    EXPECT_EQ(img->Filtering, 2);
    EXPECT_TRUE(img->Antialiased);
    EXPECT_EQ(img->ImageIndex, kNoImageIndex);
    EXPECT_EQ(img->Animation.Count, 0);
    EXPECT_TRUE(img->Animation.Intervals.empty());
  }
  {
    ImageSlide s(OneImage({{"Filtering", "bilinear"},
                           {"CropRect", "1,2,3"},
                           {"AnimColumns", "0"},
                           {"AnimRows", "-3"},
                           {"AnimCount", "3"},
                           {"AnimInterval", "40"},
                           {"ImageIndex", "7"},
                           {"BorderColor", "10,20,30,40"}}));
    TGlmImage* img = s.Image();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->Filtering, 1);
    for (float c : img->BorderParams.CropRect) EXPECT_EQ(c, 0) << "CropRect needs four numbers";
    EXPECT_EQ(img->Animation.Columns, 1);
    EXPECT_EQ(img->Animation.Rows, 1);
    EXPECT_EQ(img->Animation.Intervals, (std::vector<int32_t>{40, 40, 40}));
    EXPECT_EQ(img->ImageIndex, 7);
    EXPECT_TRUE(SameBorderParams(img->BorderParams, img->FrameBorderParams));
  }
  {
    ImageSlide s(OneImage({{"AnimCount", "3"}, {"AnimInterval", ""}}));
    EXPECT_EQ(s.Image()->Animation.Intervals, (std::vector<int32_t>{100, 100, 100}));
  }
  {
    ImageSlide s(OneImage({{"AnimCount", "2000000000"}}));
    EXPECT_EQ(s.Image()->Animation.Count, kMaxAnimationFrames);
    EXPECT_EQ(s.Image()->Animation.Intervals.size(), size_t(kMaxAnimationFrames));
  }
}

TEST(ImageKeys, BorderDisplayColor) {
  const bool saved = ColorManagementOff;
  ColorManagementOff = true;
  {
    ImageSlide s(OneImage({{"EnableBorder", "1"}, {"BorderColor", "#80102030"}}));
    const TFColorA read = s.Image()->BorderParams.BorderColor;
    const TFColorA shown = s.Image()->BorderDisplayColor;
    EXPECT_EQ(std::memcmp(&read, &shown, 4), 0) << "colour management off: as read";
  }
  ColorManagementOff = saved;
}

TEST(ImageKeys, SettersMarkRealChangesOnly) {
  ImageSlide s(OneImage({}, "a.png"));
  TGlmImage* img = s.Image();
  img->ContentChanged() = false;
  img->SetFiltering(img->Filtering);
  img->SetMipLodBias(img->MipLodBias);
  img->SetImageName(u"a.png");
  EXPECT_FALSE(img->ContentChanged());
  img->SetMipLodBias(1);
  EXPECT_TRUE(img->ContentChanged());
}

// ---------------------------------------------------------------------------
// Resolving

TEST(ImageResolve, NamesAskedFor) {
  struct Case {
    const char* What;
    std::vector<std::pair<std::string, std::string>> Keys;
    const char* File;
    bool EffectSource;
    std::string Asked;
  };
  const Case cases[] = {
      {"animated gif: the frames atlas", {{"AnimEnable", "1"}}, "a.gif", false, "a.gif|framesatlas"},
      {"upper-case extension kept", {{"AnimEnable", "1"}}, "a.GIF", false, "a.GIF"},
      {"mask", {{"RestoreAlpha", "1"}}, "m.png", false, "Mask: m.png"},
      {"effect buffer on an effect source", {{"ReplaceWithEffectBuffer", "1"}}, "x.png", true,
       "SlideEffectBuffer:1, 1920, 1080"},
      {"effect buffer elsewhere", {{"ReplaceWithEffectBuffer", "1"}}, "x.png", false,
       "EffectResource:1, 800, 600, 1920, 1080"},
  };
  for (const Case& c : cases) {
    ImageSlide s(OneImage(c.Keys, c.File));
    s.Slide->IsEffectSource = c.EffectSource;
    TGlmImage* img = s.Image();
    ASSERT_NE(img, nullptr) << c.What;
    s.Source->Asked.clear();
    img->ResolveImage();
    // The source sees the file names; names the host makes pictures for
    // (masks, effect buffers) stay on the picture.
    const std::string picture = img->Image ? U(img->Image->Params.Name) : std::string();
    const bool asked = std::find(s.Source->Asked.begin(), s.Source->Asked.end(), c.Asked) != s.Source->Asked.end();
    // The host answers "SlideEffectBuffer:" names with its placeholder.
    const bool placeholder = c.EffectSource && picture.find("slide-effect buffer") != std::string::npos;
    EXPECT_TRUE(asked || picture == c.Asked || placeholder) << c.What << ": picture " << picture;
  }
}

TEST(ImageResolve, PicturesAndEffectBuffersAreMadeOnJobsWhereTheThreadHandsThemOff) {
  const struct {
    const char* What;
    std::vector<std::pair<std::string, std::string>> Keys;
    bool EffectSource;
  } kCases[] = {
      {"picture", {}, false},
      {"effect buffer", {{"ReplaceWithEffectBuffer", "1"}}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    ImageSlide s(OneImage(c.Keys), {{"pic.png", Png(40, 20)}});
    s.Slide->IsEffectSource = c.EffectSource;
    TGlmImage* img = s.Image();
    ASSERT_NE(img, nullptr);
    showtest::THeldPictureJobs jobs;
    s.Slide->SetTime(0, true);
    EXPECT_EQ(img->Image, nullptr) << "made on the asking thread";
    ASSERT_EQ(jobs.Count(), 1u);
    s.Slide->SetTime(0, true);
    EXPECT_EQ(jobs.Count(), 1u) << "asked for again";
    jobs.Run();
    EXPECT_TRUE(img->IsModified());
    s.Slide->SetTime(0, true);
    EXPECT_NE(img->Image, nullptr);
  }
}

// An effect buffer the budget cannot hold (the slide's size) is refused:
// nothing is drawn in its place, no load error (it is no file), and it is
// made once memory came back.
TEST(ImageResolve, AnEffectBufferTheBudgetRefusedIsMadeAgainNeverShownAsALoadError) {
  ImageSlide s(OneImage({{"ReplaceWithEffectBuffer", "1"}}));
  s.Slide->IsEffectSource = true;
  TGlmImage* img = s.Image();
  ASSERT_NE(img, nullptr);
  const int64_t base = PictureBudgetInUse();
  // Room for a load-error box, not for the 800 x 600 buffer.
  TPictureBudgetScope scope(base + (int64_t(512) << 10), TPoint{});
  s.Slide->SetTime(0, true);
  ASSERT_NE(img->Image, nullptr);
  EXPECT_TRUE(ShowsLoadError(img->Image.Get())) << U(img->Image->Params.Name);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
  img->DrawContent(d.Get());
  EXPECT_TRUE(d->Of("DrawImage").empty()) << "a load error drawn for the buffer";
  SetPictureBudgetLimit(base + (int64_t(64) << 20));  // memory comes back
  EXPECT_TRUE(img->IsModified());
  s.Slide->SetTime(0, true);
  ASSERT_NE(img->Image, nullptr);
  EXPECT_FALSE(ShowsLoadError(img->Image.Get())) << U(img->Image->Params.Name);
  d = New<TRecordingDrawer>(kSlide);
  img->DrawContent(d.Get());
  EXPECT_EQ(d->Of("DrawImage").size(), 1u);
}

namespace {

// Three Image objects with "RestoreAlpha", each cutting its own one-colour
// 512 x 384 grey picture (a few kilobytes of file), resolved.
struct MaskedSlide {
  ImageSlide Slide;
  MaskedSlide() : Slide(Builder(), Files()) {
    for (int i = 0; i < 3; ++i) Slide.Image(i)->ResolveImage();
  }
  static ShowBuilder Builder() {
    ShowBuilder b;
    IniNode& slide = *b.AddSlide(5000).root;
    for (int i = 1; i <= 3; ++i)
      b.AddImage(slide, "pic" + std::to_string(i), "big" + std::to_string(i) + ".png").Add("RestoreAlpha", "1");
    return b;
  }
  static std::map<std::string, Bytes> Files() {
    std::map<std::string, Bytes> files;
    for (int i = 1; i <= 3; ++i)
      files["big" + std::to_string(i) + ".png"] = showwriter::MakeSolidPng(512, 384, Rgba{90, 90, 90});
    return files;
  }
  TImage* Mask(int I) const { return Slide.Image(I)->Image.Get(); }
};

}  // namespace

TEST(ImageResolve, MasksAreMadeAtTheLevelTheirPictureIsShownAt) {
  // The mask has its picture's size and is made at the level the decode
  // bound asks for, from the picture's same level: only those two levels
  // (and the file a picture opened below its level 0 keeps for it) are
  // charged, never level 0 of a picture shown smaller.
  const struct {
    TPoint Bound;
    int32_t Level;
    TPoint LevelSize;
  } kCases[] = {{TPoint{}, 0, TPoint{512, 384}},
                {TPoint{150, 100}, 1, TPoint{256, 192}},
                {TPoint{64, 48}, 2, TPoint{128, 96}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Level);
    const int64_t base = PictureBudgetInUse();
    TPictureBudgetScope scope(0, c.Bound);
    {
      MaskedSlide s;
      const int64_t levelBytes = int64_t(c.LevelSize.X) * c.LevelSize.Y;
      const int64_t file = c.Level > 0 ? int64_t(MaskedSlide::Files().begin()->second.size()) : 0;
      const int64_t held = 3 * (levelBytes * 3 + levelBytes * 4 + file);
      EXPECT_EQ(PictureBudgetInUse() - base, held);
      EXPECT_EQ(PictureBudgetPeak() - base, held);
      for (int i = 0; i < 3; ++i) {
        TImage* mask = s.Mask(i);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(U(mask->Params.Name), "Mask: big" + std::to_string(i + 1) + ".png");
        EXPECT_EQ(mask->Params.Size, (TPoint{512, 384}));
        EXPECT_EQ(s.Slide.Image(i)->ImageSize, (TPoint{512, 384}));
        auto* level = dynamic_cast<TSysBitmap*>(mask->Store->GetLevelBitmap(c.Level, pfA8R8G8B8, nullptr));
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->Size(), c.LevelSize);
        EXPECT_EQ(level->Rows32[3][5].A, 90);  // alpha from the brightness
      }
      EXPECT_EQ(PictureBudgetInUse() - base, held) << "no copy made";
    }
    EXPECT_EQ(PictureBudgetInUse(), base);
  }
}

TEST(ImageResolve, MasksPastTheBudgetShowTheLoadError) {
  // With a screen of 64 x 48 a mask needs its picture's level 2 (128 x 96,
  // 3 bytes a pixel, beside the file the picture keeps for the levels
  // below) and its own (4 bytes a pixel). Past the budget the
  // object shows the load error with its picture's name, the show goes on
  // and the budget is never passed: the mask refused with its picture
  // taken, or the picture itself refused.
  const int64_t picture = 128 * 96 * 3 + int64_t(MaskedSlide::Files().begin()->second.size()), mask = 128 * 96 * 4;
  const struct {
    const char* What;
    int64_t Room;
    int Masks;  // the first objects that get their mask
  } kCases[] = {{"no room for a picture", picture - 1, 0},
                {"the picture but not its mask", picture + mask - 1, 0},
                {"one mask", picture + mask, 1},
                {"one mask and a picture", 2 * picture + mask, 1},
                {"two masks", 2 * (picture + mask), 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    const int64_t base = PictureBudgetInUse();
    TPictureBudgetScope scope(base + c.Room, TPoint{64, 48});
    {
      MaskedSlide s;
      for (int i = 0; i < 3; ++i) {
        TImage* image = s.Mask(i);
        ASSERT_NE(image, nullptr) << i;
        const std::string name = "big" + std::to_string(i + 1) + ".png";
        EXPECT_EQ(U(image->Params.Name), i < c.Masks ? "Mask: " + name : " Image load error: \n " + name + " ") << i;
      }
      EXPECT_LE(PictureBudgetPeak() - base, c.Room);
    }
    EXPECT_EQ(PictureBudgetInUse(), base);
  }
}

TEST(ImageResolve, PictureSizeAndPreviousImage) {
  ImageSlide s(OneImage({{"FitMode", "None"}}), {{"pic.png", Png(64, 32)}, {"b.png", Png(10, 20)}});
  TGlmImage* img = s.Image();
  img->ResolveImage();
  ASSERT_NE(img->Image, nullptr);
  EXPECT_EQ(img->ImageSize, (TPoint{64, 32}));
  EXPECT_FLOAT_EQ(img->Size.X, 64);
  EXPECT_EQ(img->GetImageSize(), (TPoint{64, 32}));
  TImage* first = img->Image.Get();
  img->SetImageName(u"b.png");
  EXPECT_EQ(img->Image, nullptr);
  EXPECT_EQ(img->PreviousImage.Get(), first);
  img->ResolveImage();
  EXPECT_EQ(img->PreviousImage, nullptr);
  EXPECT_EQ(img->ImageSize, (TPoint{10, 20}));
  EXPECT_EQ(img->ImageChanged, 1);
}

// ---------------------------------------------------------------------------
// Sprite frames

TEST(ImageFrames, FrameWalk) {
  ImageSlide s(OneImage({}));
  TGlmImage* img = s.Image();
  auto frameAt = [&](double T) {
    img->Props->CurrentTime = T;
    return img->GetFrameIndex();
  };
  TImageAnimationParams a = DefaultImageAnimationParams;
  a.Enabled = true;
  a.Columns = 3;
  a.Count = 3;
  a.Intervals = {100, 100, 100};
  a.RepCount = 2;
  img->Animation = a;
  const std::vector<std::pair<double, int>> walk = {{0, 0},   {100, 0}, {101, 1}, {250, 2}, {300, 2}, {350, 0},
                                                    {450, 1}, {550, 2}, {600, 2}, {700, 2}, {1e9, 2}};
  for (auto [t, f] : walk) EXPECT_EQ(frameAt(t), f) << "t = " << t;
  img->Animation.RepCount = 0;
  EXPECT_EQ(frameAt(3e9 + 150), 1) << "endless: whole cycles skipped";
  // Count above the cells cycles only the cells.
  img->Animation.Columns = 2;
  img->Animation.Count = 3;
  EXPECT_EQ(frameAt(250), 0);
  // Offset delays the start.
  img->Animation = a;
  img->Animation.Offset = 1000;
  EXPECT_EQ(frameAt(1150), 1);
  EXPECT_EQ(frameAt(500), 0);
  // Cycles that take no time show the first frame and end.
  img->Animation.Intervals = {-5, 0, -1};
  img->Animation.RepCount = 0;
  EXPECT_EQ(frameAt(5000), 0);
  img->Animation.Intervals = {-500, 100, 100};
  EXPECT_EQ(frameAt(1000 + 50), 1) << "a negative interval counts as none";
  EXPECT_EQ(frameAt(1000 + 150), 2);
  // Not enabled, or no count: the first frame.
  img->Animation.Enabled = false;
  EXPECT_EQ(frameAt(1150), 0);
}

TEST(ImageFrames, IsModifiedWhenTheFrameChanges) {
  ImageSlide s(OneImage({{"AnimEnable", "1"}, {"AnimColumns", "2"}, {"AnimCount", "2"}, {"AnimInterval", "100"}}));
  TGlmImage* img = s.Image();
  img->Props->CurrentTime = 0;
  img->UpdateParams(false);
  EXPECT_FALSE(img->IsModified());
  img->Props->CurrentTime = 150;
  EXPECT_TRUE(img->IsModified());
}

// ---------------------------------------------------------------------------
// Mip level

TEST(ImageMip, LevelRules) {
  ImageSlide s(OneImage({}));
  TGlmImage* img = s.Image();
  img->ContentRect = TFloatRect{0, 0, 1000, 1000};
  auto level = [&](float Wanted, int32_t Uploaded, bool Animated, int32_t Start = 7) {
    img->MipLevel = Start;
    img->UploadedLevel = Uploaded;
    img->Animation.Enabled = Animated;
    img->DisplaySize = TFloatPoint{Wanted / 1.3333f, Wanted / 1.3333f};
    img->UpdateMipLevel(1.3333f);
    return img->MipLevel;
  };
  EXPECT_EQ(level(400, -1, false), 1);
  EXPECT_EQ(level(500, -1, false), 0);
  EXPECT_EQ(level(400, -1, true), 0);
  EXPECT_EQ(level(400, 2, false), 2) << "an uploaded coarser level wins";
  EXPECT_EQ(level(100, 1, false), 3);
  img->DisplaySize = TFloatPoint{0, 10};
  img->MipLevel = 5;
  img->UpdateMipLevel(1.3333f);
  EXPECT_EQ(img->MipLevel, 5);
}

// ---------------------------------------------------------------------------
// Drawing

TEST(ImageDraw, PictureWithBorder) {
  ImageSlide s(OneImage({{"EnableBorder", "1"}, {"BorderWidth", "10"}, {"FitMode", "None"}}),
               {{"pic.png", Png(200, 100)}});
  s.Slide->SetTime(0, true);
  TGlmImage* img = s.Image();
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
  img->DrawContent(d.Get());
  ASSERT_EQ(d->Calls.size(), 2u);
  const TDrawCall& border = d->Calls[0];
  const TDrawCall& pic = d->Calls[1];
  EXPECT_EQ(border.Op, "DrawBorder");
  EXPECT_EQ(pic.Op, "DrawImage");
  EXPECT_FLOAT_EQ(border.Anchor.X, -img->CornerOffset.X);
  EXPECT_FLOAT_EQ(border.Width.X, 10);
  EXPECT_FLOAT_EQ(border.Size.X, 220);
  EXPECT_TRUE(border.Smooth);
  const float sx = img->Size.X / img->OuterSize.X;
  EXPECT_FLOAT_EQ(pic.Anchor.X, img->ContentRect.Left - (img->CornerOffset.X + 10) / sx);
  EXPECT_FLOAT_EQ(pic.AxisX.X, img->Transform.AxisU.X * sx);
  const TImageDrawParams& p = pic.ImageParams;
  EXPECT_TRUE(p.Tinted);
  EXPECT_EQ(p.TintColour.R, 255);
  EXPECT_EQ(p.Columns, 1);
  EXPECT_EQ(p.Rows, 1);
  EXPECT_FALSE(p.UseAtlas);
  EXPECT_FALSE(p.Premultiplied);
  EXPECT_EQ(p.MipLodBias, 0.0f);
  uint32_t extra;
  std::memcpy(&extra, &img->BorderDisplayColor, 4);
  EXPECT_EQ(p.Extra, extra);
}

TEST(ImageDraw, AnimatedCellAndNothingAtZeroOpacity) {
  ImageSlide s(OneImage({{"AnimEnable", "1"},
                         {"AnimColumns", "2"},
                         {"AnimRows", "2"},
                         {"AnimCount", "4"},
                         {"AnimInterval", "100"},
                         {"EnableBorder", "1"},
                         {"FitMode", "None"}}),
               {{"pic.png", MakePng(Picture::Solid(40, 20, Rgba{1, 2, 3, 128}, 4))}});
  s.Slide->SetTime(150, true);
  TGlmImage* img = s.Image();
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
  img->DrawContent(d.Get());
  ASSERT_EQ(d->Calls.size(), 1u) << "no border when animated";
  const TDrawCall& pic = d->Calls[0];
  ExpectRect(pic.ImageParams.SourceRect, 20 + 3, 0 + 1, 40 + 3, 10 + 1, "cell (1, 0) moved by (3, 1)");
  EXPECT_FLOAT_EQ(pic.Anchor.X, 23 - img->CornerOffset.X);
  EXPECT_FLOAT_EQ(pic.AxisX.X, img->Transform.AxisU.X);
  EXPECT_TRUE(pic.ImageParams.UseAtlas);
  EXPECT_EQ(pic.ImageParams.Columns, 2);
  EXPECT_TRUE(pic.ImageParams.Premultiplied);
  EXPECT_FALSE(pic.ImageParams.SmoothEdges);
  img->Props->Values[ap_Opacity] = 0;
  d->Calls.clear();
  img->DrawContent(d.Get());
  EXPECT_TRUE(d->Calls.empty());
}

TEST(ImageDraw, CreateDeviceResourcesUploads) {
  ImageSlide s(OneImage({{"FitMode", "None"}}), {{"pic.png", Png(16, 16)}});
  TGlmImage* img = s.Image();
  img->MipLevel = 1;
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
  img->CreateDeviceResources(d.Get());
  EXPECT_EQ(img->UploadedLevel, 1);
  const auto up = d->Of("UpdateCachedTexture");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0]->Image, img->Image.Get());
  EXPECT_EQ(up[0]->ImageParams.Level, 1);
}

// ---------------------------------------------------------------------------
// Links

TEST(ImageLinks, KindsAndMainImage) {
  ShowBuilder b;
  IniNode& root = *b.AddSlide(5000).root;
  IniNode& box = b.AddObject(root, "box", "Box");
  b.AddImage(root, "plain", "plain.png");
  b.AddImage(box, "inner", "inner.png").Add("ImageIndex", 9);
  b.AddImage(root, "later", "later.png").Add("ImageIndex", 0);
  ImageSlide s(b, {{"later.png", Png(8, 4)}, {"inner.png", Png(6, 3)}});
  ASSERT_EQ(s.Slide->GetChildCount(), 3);
  EXPECT_EQ(CreateGlmObjectHook(0, s.Slide.Get(), s.Slide->Props), nullptr);
  EXPECT_EQ(CreateGlmObjectHook(12, s.Slide.Get(), s.Slide->Props), nullptr);
  String name = u"x";
  TPoint size{1, 1};
  // Depth first: the box's picture comes before the later one.
  auto* inner = dynamic_cast<TGlmImage*>(s.Slide->GetChild(0)->GetChild(0));
  TGlmObject* found = FindMainImageHook(s.Slide.Get(), name, size);
  ASSERT_EQ(found, inner);
  EXPECT_EQ(U(name), "inner.png");
  EXPECT_EQ(size, (TPoint{1, 1})) << "not loaded yet: size kept";
  inner->ResolveImage();
  FindMainImageHook(s.Slide.Get(), name, size);
  EXPECT_EQ(size, (TPoint{6, 3}));
}

// ---------------------------------------------------------------------------
// Colour lookup and shadow

TEST(ImageResolve, ColorLutOnlyForAForeignProfile) {
  const bool saved = ColorManagementOff;
  ColorManagementOff = false;
  showwriter::JpegOptions o;
  o.icc = showwriter::MakeGammaRgbProfile(1.0);
  ImageSlide s(OneImage({}, "lin.jpg"), {{"lin.jpg", MakeJpeg(Picture::Solid(8, 8, Rgba{90, 90, 90}), o)},
                                         {"plain.png", Png(8, 8)}});
  TGlmImage* img = s.Image();
  img->ResolveImage();
  ASSERT_NE(img->ColorLut, nullptr);
  EXPECT_EQ(img->ColorLut->Width, 32);
  EXPECT_EQ(img->ColorLut->Height, 1024);
  EXPECT_EQ(img->GetColorLut(), img->ColorLut.Get());
  img->SetImageName(u"plain.png");
  img->ResolveImage();
  EXPECT_EQ(img->ColorLut, nullptr) << "sRGB on an sRGB display: none";
  ColorManagementOff = saved;
}

TEST(ImageShadow, ParametersAndReuse) {
  ImageSlide s(OneImage({{"ShadowEnable", "1"}, {"EnableBorder", "1"}, {"BorderWidth", "10"},
                         {"BorderColor", "#80FFFFFF"}, {"FitMode", "None"}}),
               {{"pic.png", Png(200, 100)}});
  TGlmImage* img = s.Image();
  img->ResolveImage();
  img->MipLevel = 1;
  img->UpdateShadow();
  ASSERT_NE(img->Shadow, nullptr);
  const TShadowParams& p = img->ShadowParams;
  ExpectRect(p.Rect, 0, 0, 100, 50, "ShadowRect x 0.5");
  EXPECT_FLOAT_EQ(p.Margin.X, 5) << "BorderSize x 0.5";
  EXPECT_EQ(p.BorderAlpha, img->BorderParams.BorderColor.A);
  EXPECT_EQ(p.GradientMode, 8);
  EXPECT_EQ(p.GradientAlpha1, 255);
  EXPECT_EQ(p.GradientAlpha2, 255);
  EXPECT_EQ(p.Level, 1);
  EXPECT_FALSE(p.RectOnly);
  EXPECT_EQ(img->ImageChanged, 0);
  TShadow* first = img->Shadow;
  img->Shadow3D = 1;
  img->UpdateShadow();
  EXPECT_EQ(img->Shadow, first) << "unchanged: kept";
  EXPECT_EQ(img->Shadow->Params.Shadow3D, 1);
  img->MipLevel = 0;
  img->UpdateShadow();
  EXPECT_NE(img->Shadow, first) << "new parameters: a new shadow";
  // Drawn before the picture.
  s.Slide->SetTime(0, true);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
  img->DrawContent(d.Get());
  ASSERT_GE(d->Calls.size(), 2u);
  EXPECT_EQ(d->Calls.back().Op, "DrawImage");
  EXPECT_FLOAT_EQ(img->Shadow->DistanceScale, std::sqrt(img->Size.X * img->Size.Y));
}

// ---------------------------------------------------------------------------
// Pictures made on picture jobs

namespace {

// A picture provider that fails for the picture, with an error the
// decoders do not turn into the missing picture.
struct TFailingProvider : TObject {
  bool FailPicture = false;
  Ref<TBitmapStore> Answer(TFileSource*, const String& Name) {
    if (FailPicture && Name == u"pic.png") throw std::bad_alloc();
    return nullptr;
  }
};

// The jobs the calling thread hands off, kept unrun.
struct THeldJobs {
  std::vector<TPictureJob> Jobs;
  TPictureHandOff Sink{[this](TPictureJob Job) { Jobs.push_back(std::move(Job)); }};
  // Runs the kept jobs.
  void Run() {
    std::vector<TPictureJob> run;
    run.swap(Jobs);
    for (TPictureJob& j : run) j();
  }
};

}  // namespace

// An opening whose job gave nothing is not asked for again at every frame
// (the load error shows instead of the picture); an opening or a shadow
// dropped unrun (its slide gone) is asked for again when wanted.
TEST(ImageJobs, AFailedOpeningIsNotAskedAgainDroppedWorkIs) {
  ImageSlide s(OneImage({{"ShadowEnable", "1"}, {"FitMode", "None"}}), {{"pic.png", Png(20, 10)}});
  TFailingProvider provider;
  const Ref<TCallbackHandle> handle = RegisterImageProvider(
      s.Source.Get(), TImageProviderProc::Of<&TFailingProvider::Answer>(&provider));
  TGlmImage* img = s.Image();
  THeldJobs held;

  img->ResolveImage();
  ASSERT_EQ(held.Jobs.size(), 1u) << "the opening";
  img->ResolveImage();
  EXPECT_EQ(held.Jobs.size(), 1u) << "being opened";
  held.Jobs.clear();  // dropped unrun
  img->ResolveImage();
  ASSERT_EQ(held.Jobs.size(), 1u) << "asked again once dropped";

  provider.FailPicture = true;
  held.Run();
  for (int frame = 0; frame < 3; ++frame) img->ResolveImage();
  EXPECT_TRUE(held.Jobs.empty()) << "a failed opening is not asked for again";
  ASSERT_NE(img->Image, nullptr);
  EXPECT_TRUE(IsLoadErrorPicture(img->Image.Get(), u"pic.png"));

  // The picture opens now.
  provider.FailPicture = false;
  img->SetImageName(u"pic.png ");  // another name: opened anew
  img->SetImageName(u"pic.png");
  img->ResolveImage();
  held.Run();
  img->ResolveImage();
  ASSERT_NE(img->Image, nullptr);
  ASSERT_FALSE(IsLoadErrorPicture(img->Image.Get(), u"pic.png"));
  img->UpdateShadow();
  ASSERT_EQ(held.Jobs.size(), 1u) << "the shadow";
  held.Jobs.clear();  // dropped unrun
  img->UpdateShadow();
  ASSERT_EQ(held.Jobs.size(), 1u) << "asked again once dropped";
  held.Run();
  img->UpdateShadow();
  EXPECT_NE(img->Shadow, nullptr);
  EXPECT_TRUE(held.Jobs.empty());
}

// ---------------------------------------------------------------------------
// On a GL screen

namespace {

class ImageGL : public OffscreenGLFixture {};

// The bytes of a staging copy of a Width x Height tile with its mipmaps.
constexpr int64_t StagingBytes(int64_t Width, int64_t Height) {
  int64_t bytes = 0;
  for (;; Width = std::max<int64_t>(Width / 2, 1), Height = std::max<int64_t>(Height / 2, 1)) {
    bytes += Width * Height * 4;
    if (Width == 1 && Height == 1) return bytes;
  }
}

// The bytes of a Width x Height tile's texture: its texels with their
// mipmaps, as its staging copy. A picture's texture costs its whole tiles.
constexpr int64_t TileBytes(int64_t Width, int64_t Height) { return StagingBytes(Width, Height); }

// The bytes of the free tiles the drawer's pools keep (charged) for the
// next pictures.
int64_t FreeTileBytes(T3DDrawer* D) {
  TTextureManager6* pools = D->TextureSource->Manager;
  TScopedLock guard(pools->Lock);
  return pools->FreeTileBytes;
}

// What the budget holds once a software renderer finished its work: it
// keeps the textures it still samples charged until then.
int64_t SettledBudgetInUse() {
  os::d3d::test::FinishSoftwareRenderer();
  return PictureBudgetInUse();
}

// What a case held once its slide is gone, once a software renderer
// finished its work (it keeps the textures it still samples charged until
// then): the free tiles the pools keep, then, once they are dropped,
// nothing.
void ExpectOnlyFreeTilesLeft(T3DDrawer* D, int64_t Base) {
  os::d3d::test::FinishSoftwareRenderer();
  EXPECT_EQ(PictureBudgetInUse(), Base + FreeTileBytes(D)) << "the free tiles are charged";
  D->TextureSource->Manager->DropFreeTiles();
  EXPECT_EQ(PictureBudgetInUse(), Base);
}

}  // namespace

TEST_F(ImageGL, MinimalShowPictureFitsTheSlide) {
  T3DScreen* screen = MakeScreen(640, 360);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  screen->BeginDraw();
  screen->EndDraw(false);
  ImageSlide s(showwriter::MinimalShow(), {{"red.jpg", MakeJpeg(Picture::Solid(64, 48, Rgba{255, 0, 0}))}});
  s.Slide->SetSize(TFloatPoint{640, 360});
  s.Slide->SetTime(0, true);
  s.Slide->SetTime(0, true);
  TGlmImage* img = s.Image();
  ASSERT_NE(img, nullptr);
  EXPECT_NEAR(img->ScaleFactorX, 7.5, 1e-6);
  s.Slide->CreateDeviceResources(d.Get());
  Ref<showtest::TSlideScene> scene = New<showtest::TSlideScene>();
  scene->Slide = s.Slide.Get();
  d->NoPresent = true;
  d->RenderItem(scene.Get());
  Ref<TImage> grabbed = d->GrabScreen();
  ASSERT_NE(grabbed, nullptr);
  TFColor c[1];
  grabbed->GetBitmap()->GetPixels24(c, 0, 320, 180, 1);
  EXPECT_GT(c[0].R, 240);
  EXPECT_LT(c[0].G, 20);
  EXPECT_LT(c[0].B, 20);
  grabbed->GetBitmap()->GetPixels24(c, 0, 10, 180, 1);
  EXPECT_LT(c[0].R, 20) << "outside the picture: black";
  grabbed->GetBitmap()->GetPixels24(c, 0, 85, 180, 1);
  EXPECT_GT(c[0].R, 200) << "the picture starts at x = 80";
  grabbed = nullptr;
}

namespace {

// A slide of Count Image objects shown whole, each of its own Side x Side
// one-colour picture (or, with Distinct, object i of picture i % Distinct);
// with Shadow they are interlaced RGBA pictures casting shadows of their
// outline, else RGB ones.
struct ManyPictures {
  int Distinct;
  ImageSlide Slide;
  ManyPictures(int Count, int Side, bool Shadow, int ADistinct = 0)
      : Distinct(ADistinct > 0 ? ADistinct : Count),
        Slide(Show(Count, Shadow, Distinct), Files(Distinct, Side, Shadow)) {}
  static ShowBuilder Show(int Count, bool Shadow, int Distinct) {
    ShowBuilder b;
    IniNode& root = *b.AddSlide(5000).root;
    for (int i = 1; i <= Count; ++i) {
      IniNode& img = b.AddImage(root, "pic" + std::to_string(i), Name((i - 1) % Distinct + 1)).Add("FitMode", "None");
      if (Shadow) img.Add("ShadowEnable", 1);
    }
    return b;
  }
  static std::string Name(int I) { return "p" + std::to_string(I) + ".png"; }
  // Whether every tile of every object's texture holds its part of the
  // picture, none left stale (a fill refused and not done again).
  bool Whole() const {
    for (int i = 0; i < Slide.Slide->GetChildCount(); ++i) {
      TTexStore* store = GetTexStore(Slide.Image(i)->Image.Get(), false);
      if (!store) return false;
      TScopedLock guard(store->Lock);
      for (TTexItem* head : store->Buckets)
        for (TTexItem* item = head; item; item = item->Next) {
          TScopedLock tiles(item->Texture->TileLock);
          if (item->Texture->Tiles.empty()) return false;
          for (TTextureTile* t : item->Texture->Tiles)
            if (t->Stale || !t->Texture) return false;
        }
    }
    return true;
  }
  // Every picture shown whole, made on D as a slide's pictures are made.
  void Make(T3DDrawer* D) {
    Slide.Slide->SetTime(0, true);
    for (int i = 0; i < Slide.Slide->GetChildCount(); ++i) Slide.Image(i)->MipLevel = 0;
    Slide.Slide->CreateDeviceResources(D);
  }
  static std::map<std::string, Bytes> Files(int Count, int Side, bool Alpha) {
    std::map<std::string, Bytes> files;
    for (int i = 1; i <= Count; ++i) files[Name(i)] = showwriter::MakeSolidPng(Side, Side, Rgba{90, 90, 90, 255}, Alpha);
    return files;
  }
  // The objects whose picture shows; every other one shows the load error.
  int Shown() const {
    int shown = 0;
    for (int i = 0; i < Slide.Slide->GetChildCount(); ++i) {
      TImage* image = Slide.Image(i)->Image.Get();
      EXPECT_NE(image, nullptr) << i;
      if (!image) continue;
      const String name = W(Name(i % Distinct + 1));
      if (image->Params.Name == name)
        ++shown;
      else
        EXPECT_TRUE(IsLoadErrorPicture(image, name)) << "object " << i << " shows " << U(image->Params.Name);
    }
    return shown;
  }
};

}  // namespace

TEST_F(ImageGL, ManyPicturesStayWithinTheBudget) {
  // Every picture costs its pixels (3 bytes) and its texture: the one tile
  // its 64 x 64 texels and their border are cut into (256 x 128), with its
  // mipmaps; and its fill the staging copy of that tile while it is
  // filled: the objects past the budget show the load error and the
  // budget's peak never passes it.
  constexpr int kSide = 64, kCount = 8;
  constexpr int64_t kPicture = kSide * kSide * 3 + TileBytes(256, 128);
  constexpr int64_t kFill = StagingBytes(256, 128);
  T3DScreen* screen = MakeScreen(320, 240);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  const struct {
    int64_t Room;
    int Shown;
  } kCases[] = {{kPicture - 1, 0},
                {3 * kPicture + kFill, 3},
                {5 * kPicture + kFill - 1, 4},
                {kCount * kPicture + kFill, kCount}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Room);
    const int64_t base = SettledBudgetInUse();
    TPictureBudgetScope scope(base + c.Room, TPoint{});
    {
      ManyPictures s(kCount, kSide, false);
      s.Make(d.Get());
      EXPECT_EQ(s.Shown(), c.Shown);
      EXPECT_LE(PictureBudgetPeak() - base, c.Room);
    }
    ExpectOnlyFreeTilesLeft(d.Get(), base);
  }
}

TEST_F(ImageGL, PicturesMadeWhileTheUIThreadIsHeldBackStayWithinTheBudget) {
  // A slide of large pictures, three objects on each, is made off the UI
  // thread while the UI thread sends nothing (a slow frame): the texels of
  // every fill wait for it, each object after a picture's first fills its
  // texture again, and the copies pile up. The budget, with room for the
  // pictures' first fills, is never passed: a copy it cannot hold is
  // refused (or waited for while the waiting texels would make room). Once
  // the UI thread draws, every object shows its picture whole.
  constexpr int kSide = 256, kDistinct = 2, kCount = 3 * kDistinct;
  // Each picture's level (3 bytes a pixel), its texture (its one 512 x 512
  // tile with its mipmaps), that tile's texels waiting, and one staging
  // copy for the fills.
  constexpr int64_t kPicture = kSide * kSide * 3 + TileBytes(512, 512) + StagingBytes(512, 512);
  constexpr int64_t kRoom = kDistinct * kPicture + StagingBytes(512, 512);
  T3DScreen* screen = MakeScreen(320, 240);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  const int64_t base = SettledBudgetInUse();
  {
    TPictureBudgetScope scope(base + kRoom, TPoint{});
    ManyPictures s(kCount, kSide, false, kDistinct);
    std::thread([&] { s.Make(d.Get()); }).join();
    EXPECT_LE(PictureBudgetPeak() - base, kRoom);
    EXPECT_EQ(s.Shown(), kCount);
    Ref<showtest::TSlideScene> scene = New<showtest::TSlideScene>();
    scene->Slide = s.Slide.Slide.Get();
    d->NoPresent = true;
    for (int frame = 0; frame < 2; ++frame) {
      s.Slide.Slide->SetTime(0, true);
      d->RenderItem(scene.Get());
    }
    EXPECT_TRUE(s.Whole());
    EXPECT_LE(PictureBudgetPeak() - base, kRoom);
  }
  ExpectOnlyFreeTilesLeft(d.Get(), base);
}

TEST_F(ImageGL, APictureRefusedOnceIsTriedAgainWhenItsSlideComesBack) {
  // The picture stays open (another slide of the show holds it) while the
  // budget that refused it makes room: its slide made again shows it.
  constexpr int kSide = 64;
  constexpr int64_t kPicture = kSide * kSide * 3 + TileBytes(256, 128);
  T3DScreen* screen = MakeScreen(320, 240);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  const int64_t base = SettledBudgetInUse();
  ManyPictures s(1, kSide, false);
  Ref<TImage> held = GetAccessorImage(s.Slide.Host->Accessor, W(ManyPictures::Name(1)));
  {
    TPictureBudgetScope scope(base + kPicture - 1, TPoint{});
    s.Make(d.Get());
    ASSERT_EQ(s.Shown(), 0);
  }
  TPictureBudgetScope scope(base + 2 * kPicture + StagingBytes(256, 128), TPoint{});
  s.Slide.Slide = TGlmSlide::Create(s.Slide.Host.Get(), 0, nullptr);
  s.Slide.Slide->SetSize(kSlide);
  s.Slide.Slide->Props->Load(showtest::SlideRoot(s.Slide.Project.Get()), showtest::TimeBase(5000));
  s.Slide.Slide->CreateChildren();
  s.Make(d.Get());
  EXPECT_EQ(s.Shown(), 1);
}

TEST_F(ImageGL, APictureOrShadowRefusedOnceShowsAgainOnceMemoryComesBack) {
  // The same objects, drawn again after memory was given back (a transition
  // ended, another slide went), show what the budget refused: the picture
  // whose texture or opening it refused, the shadow it refused.
  T3DScreen* screen = MakeScreen(320, 240);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  constexpr int kSmall = 64, kGiant = 512;
  constexpr int64_t kPicture = kSmall * kSmall * 3 + TileBytes(256, 128);
  const struct {
    const char* What;
    int Side;
    bool Shadow;
    int64_t Room;
  } kCases[] = {{"picture", kSmall, false, kPicture - 1},
                {"picture refused at its opening", kSmall, false, 100},
                // The picture, its texture and its fill's staging copy fit,
                // its shadow does not.
                {"shadow", kGiant, true, int64_t(7) << 19}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    // No free tiles kept from the case before (they are charged, and would
    // make room when dropped).
    d->TextureSource->Manager->DropFreeTiles();
    const int64_t base = SettledBudgetInUse();
    const int64_t other = int64_t(16) << 20;
    TPictureBudgetScope scope(base + c.Room + other, TPoint{});
    TPictureCharge held;
    ASSERT_TRUE(held.Take(other));
    ManyPictures s(1, c.Side, c.Shadow);
    TGlmImage* img = s.Slide.Image();
    const auto shadowShown = [&] {
      return img->Shadow && img->Shadow->Image &&
             U(img->Shadow->Image->Params.Name).find("Image load error") == std::string::npos;
    };
    Ref<showtest::TSlideScene> scene = New<showtest::TSlideScene>();
    scene->Slide = s.Slide.Slide.Get();
    d->NoPresent = true;
    const auto drawAgain = [&] {
      s.Slide.Slide->SetTime(0, true);
      d->RenderItem(scene.Get());
    };
    s.Make(d.Get());
    drawAgain();
    ASSERT_EQ(s.Shown(), c.Shadow ? 1 : 0);
    ASSERT_FALSE(c.Shadow && shadowShown());
    drawAgain();
    ASSERT_EQ(s.Shown(), c.Shadow ? 1 : 0) << "tried again with no memory given back";
    held.Release();
    drawAgain();
    drawAgain();
    EXPECT_EQ(s.Shown(), 1);
    if (c.Shadow) {
      EXPECT_TRUE(shadowShown());
    }
  }
}

TEST_F(ImageGL, ShadowedGiantsStayWithinTheBudget) {
  // Pictures shown whole whose shadows are made from their full level: the
  // level, the shadow's canvas and the blur's working copies are charged
  // before they are made, and a shadow the budget cannot hold shows the
  // load error (a picture it cannot hold shows the load error, with its
  // shadow). Each fill takes the staging copy of its largest tile
  // (512 x 512) while it runs. A picture's texture costs its whole tiles:
  // its 514 x 514 texels with their border take a 512 x 512 tile, a
  // 256 x 512 and a 512 x 256 one for the two-pixel strips, and a 64 x 64
  // one for the corner, 2.7 MiB with their mipmaps (twice its pixels'
  // 1.3 MiB), and its shadow's texture is cut the same way: one picture
  // with its level and decoding copy needs 4.7 MiB, its shadow some 3 MiB
  // more, and all three with their shadows 25.5 MiB at most.
  constexpr int kSide = 512, kCount = 3;
  constexpr int64_t kFill = StagingBytes(512, 512);
  T3DScreen* screen = MakeScreen(320, 240);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  const struct {
    int64_t Room;
    int Shown, Shadows;
  } kCases[] = {{(int64_t(2) << 20) + kFill, 0, 0},
                {(int64_t(11) << 19) + kFill, 1, 0},
                {(int64_t(17) << 19) + kFill, 1, 1},
                {(int64_t(24) << 20) + kFill, 3, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Room);
    const int64_t base = SettledBudgetInUse();
    TPictureBudgetScope scope(base + c.Room, TPoint{});
    {
      ManyPictures s(kCount, kSide, true);
      s.Make(d.Get());
      EXPECT_EQ(s.Shown(), c.Shown);
      int shadows = 0;
      for (int i = 0; i < kCount; ++i) {
        TGlmImage* img = s.Slide.Image(i);
        ASSERT_TRUE(img->Shadow && img->Shadow->Image) << i;
        const std::string name = U(img->Shadow->Image->Params.Name);
        if (name.starts_with("Shadow: ") && name.ends_with(":" + ManyPictures::Name(i + 1)))
          ++shadows;
        else
          EXPECT_NE(name.find("Image load error"), std::string::npos) << name;
      }
      EXPECT_EQ(shadows, c.Shadows);
      EXPECT_LE(PictureBudgetPeak() - base, c.Room);
    }
    ExpectOnlyFreeTilesLeft(d.Get(), base);
  }
}

namespace {

// What the decoders of a slide's pictures did: which thread decoded each
// level, how many textures were made when each began, and how many decoded
// at once. A decode waits (for a while) for another to run beside it, so
// that decodes able to run side by side are seen to.
struct TDecodeLog {
  std::mutex Lock;
  std::condition_variable Changed;
  std::thread::id Caller = std::this_thread::get_id();
  int Pictures = 0, Started = 0, Running = 0, MostAtOnce = 0, Together = 1, OnCaller = 0;
  std::vector<std::pair<int, int>> Starts;  // picture, textures made before
  std::atomic<int> Textures{0};
};

TDecodeLog* gDecodes = nullptr;

class TLoggedStore : public TBitmapStore {
  KV_CLASS(TLoggedStore)
  TLoggedStore(int AIndex, int Side) : Index(AIndex) {
    Params.Name = W(ManyPictures::Name(AIndex + 1));
    Params.Size = TPoint{Side, Side};
    Params.PixelFormat = pfR8G8B8;
  }
  void GetMipLevel(TLevelRec& Entry, int32_t Level, TPixelFormat* PixelFormat, TBitmapClass) override {
    TDecodeLog& log = *gDecodes;
    {
      std::unique_lock<std::mutex> lock(log.Lock);
      log.Starts.emplace_back(Index, log.Textures.load());
      ++log.Started;
      log.MostAtOnce = std::max(log.MostAtOnce, ++log.Running);
      if (std::this_thread::get_id() == log.Caller) ++log.OnCaller;
      log.Changed.notify_all();
      log.Changed.wait_for(lock, std::chrono::seconds(10),
                           [&] { return log.MostAtOnce >= log.Together || log.Started == log.Pictures; });
    }
    const int side = std::max(Params.Size.X >> Level, 1);
    Entry.Bitmap = CreateSysBitmap(side, side, PixelFormat ? PixelFormat : Params.PixelFormat).Detach();
    Entry.Owned = true;
    Entry.Level = Level;
    std::lock_guard<std::mutex> lock(log.Lock);
    --log.Running;
  }
  int Index;
};

struct TLoggedPictures : TObject {
  int Side = 64;
  Ref<TBitmapStore> Answer(TFileSource*, const String& Name) {
    for (int i = 0; i < gDecodes->Pictures; ++i)
      if (Name == W(ManyPictures::Name(i + 1))) return New<TLoggedStore>(i, Side);
    return nullptr;
  }
};

}  // namespace

// A thread that makes a slide's pictures itself (the slide loader) has
// their textures made (their levels decoded) side by side on workers of
// its own, a few pictures ahead of the one it has come to; near the
// budget's limit it makes them itself, one at a time.
TEST_F(ImageGL, ASlidesLevelsAreDecodedAheadSideBySideNotFarAhead) {
  constexpr int kCount = 8, kSide = 64;
  T3DScreen* screen = MakeScreen(320, 240);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  const int workers = TPictureJobs::DefaultWorkers();
  const auto counting = TexturePreAddHook;
  TexturePreAddHook = [](TTextureSource*, TImage*, const TTexKey&) { ++gDecodes->Textures; };
  for (const bool nearTheLimit : {false, true}) {
    SCOPED_TRACE(nearTheLimit ? "near the limit" : "room");
    TDecodeLog log;
    log.Pictures = kCount;
    log.Together = nearTheLimit ? 1 : std::min(2, workers);
    gDecodes = &log;
    const int64_t base = SettledBudgetInUse();
    TPictureBudgetScope scope(nearTheLimit ? base + (int64_t(2) << 20) : 0, TPoint{});
    {
      TLoggedPictures provider;
      ManyPictures s(kCount, kSide, false);
      const Ref<TCallbackHandle> handle = RegisterImageProvider(
          s.Slide.Source.Get(), TImageProviderProc::Of<&TLoggedPictures::Answer>(&provider));
      s.Make(d.Get());
      EXPECT_EQ(s.Shown(), kCount);
      TPictureJobs::WaitForAllWorkers();
    }
    std::lock_guard<std::mutex> lock(log.Lock);
    ASSERT_EQ(log.Started, kCount) << "each level made once";
    if (nearTheLimit) {
      EXPECT_EQ(log.OnCaller, kCount) << "nothing decoded ahead";
      EXPECT_EQ(log.MostAtOnce, 1);
    } else {
      // (The maker decodes a level itself when it comes to it before a
      // worker was free to start it.)
      EXPECT_LE(log.OnCaller, kCount / 2) << "levels decoded on workers";
      EXPECT_GE(log.MostAtOnce, log.Together) << "side by side";
      for (const auto& [picture, textures] : log.Starts)
        EXPECT_LE(picture - textures, workers) << "picture " << picture << " decoded too far ahead";
    }
    gDecodes = nullptr;
  }
  TexturePreAddHook = counting;
}

// A slide of many pictures, their levels decoded (as the slide loader
// leaves them), made on a thread that hands picture work off (the UI thread
// as its slide becomes active): that thread cuts and fills no tile itself,
// each picture's fill goes to a job, and once the jobs have filled them on
// another thread each frame sends one tile when its share is spent at once
// (a picture drawn once its tiles are all sent).
TEST_F(ImageGL, ASlideMadeWhereWorkIsHandedOffIsFilledOnJobsAndSentATileAFrame) {
  constexpr int kCount = 3, kSide = 700, kTilesEach = 4;
  T3DScreen* screen = MakeScreen(320, 240);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  ManyPictures s(kCount, kSide, false);
  s.Slide.Slide->SetTime(0, true);
  std::vector<TMultiTexture6*> textures;
  for (int i = 0; i < kCount; ++i) {
    TImage* image = s.Slide.Image(i)->Image.Get();
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->Store->GetLevelBitmap(0, image->Params.PixelFormat, TSysBitmap::Class()), nullptr);
  }
  THeldJobs held;
  s.Make(d.Get());
  for (int i = 0; i < kCount; ++i) {
    TMultiTexture6* tex = d->TextureSource->GetTexture(s.Slide.Image(i)->Image.Get(), TTexKey{});
    ASSERT_NE(tex, nullptr);
    EXPECT_FALSE(tex->HasTiles()) << "picture " << i << " cut and filled on the thread";
    textures.push_back(tex);
  }
  ASSERT_EQ(held.Jobs.size(), size_t(kCount)) << "one fill a picture";
  std::thread([&] { held.Run(); }).join();
  const auto waiting = [&] {
    int n = 0;
    for (TMultiTexture6* tex : textures)
      for (TTextureTile* t : tex->Tiles) n += t->Stale == 0 && t->Texture && t->Texture->TexelsWaiting();
    return n;
  };
  ASSERT_EQ(waiting(), kCount * kTilesEach);
  struct TShare {
    TShare() { os::d3d::test::SetWaitingUploadsShare(0); }
    ~TShare() { os::d3d::test::SetWaitingUploadsShare(-1); }
  } share;
  Ref<showtest::TSlideScene> scene = New<showtest::TSlideScene>();
  scene->Slide = s.Slide.Slide.Get();
  d->NoPresent = true;
  for (int frame = 1; frame <= kCount * kTilesEach; ++frame) {
    TUploadAllowance uploads(0);
    d->RenderItem(scene.Get());
    EXPECT_EQ(waiting(), kCount * kTilesEach - frame) << frame;
    EXPECT_EQ(uploads.Deferred(), frame < kCount * kTilesEach) << frame;
  }
  EXPECT_TRUE(held.Jobs.empty()) << "nothing more handed off";
}
