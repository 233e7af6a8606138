// Colour-grading lookups: the cube and ramp fills, the video lookup cache,
// the grading textures of filter chains and the grading an object hands to
// the compositor. The texture cases draw nothing but need a device: they run
// on offscreen GL screens (skipped without DISPLAY).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "show/objects/ColorGradeGenerator.h"
#include "show/objects/kvGlmColorGrade.h"
#include "show/objects/kvGlmObjects4.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/render3d/CompositorTestDoubles.h"
#include "tests/render3d/OffscreenGLFixture.h"
#include "tests/show/ShowObjectsTestUtils.h"

using showtest::TestSlide;
using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

struct TBgr {
  int B, G, R;
};

// Entry (i, j, k) of a cube of 3 or 4 bytes a pixel.
TBgr Entry(TSysBitmap* Cube, int I, int J, int K) {
  const int bpp = Cube->GetBytesPerPixel();
  const uint8_t* p = Cube->Rows[size_t(I * 32 + J)] + bpp * K;
  return TBgr{p[0], p[1], p[2]};
}

void ExpectEntry(TSysBitmap* Cube, int I, int J, int K, TBgr Want, const char* What) {
  const TBgr e = Entry(Cube, I, J, K);
  EXPECT_EQ(e.B, Want.B) << What << " (" << I << ", " << J << ", " << K << ") blue";
  EXPECT_EQ(e.G, Want.G) << What << " (" << I << ", " << J << ", " << K << ") green";
  EXPECT_EQ(e.R, Want.R) << What << " (" << I << ", " << J << ", " << K << ") red";
}

bool RowsEqual(TBitmap* B, int Width) {
  auto* s = dynamic_cast<TSysBitmap*>(B);
  if (!s) return false;
  for (int y = 1; y < s->Height; ++y)
    if (std::memcmp(s->Rows[0], s->Rows[size_t(y)], size_t(Width) * 4) != 0) return false;
  return true;
}

}  // namespace

TEST(ColorGradeCubes, IdentityVideoAndRamp) {
  Ref<TSysBitmap> c32 = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  Ref<TSysBitmap> c24 = CreateSysBitmap(32, 1024, pfR8G8B8);
  FillIdentityLut32(c32.Get());
  FillIdentityLut24(c24.Get());
  for (TSysBitmap* c : {c32.Get(), c24.Get()}) {
    const char* what = c == c32.Get() ? "32-bit identity" : "24-bit identity";
    ExpectEntry(c, 31, 31, 31, TBgr{255, 255, 255}, what);
    ExpectEntry(c, 0, 0, 0, TBgr{0, 0, 0}, what);
    ExpectEntry(c, 1, 2, 3, TBgr{8, 16, 24}, what);
    ExpectEntry(c, 4, 30, 5, TBgr{33, 247, 41}, what);
  }
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(c32->Rows[size_t(y)][4 * x + 3], 255) << x << ", " << y;

  Ref<TSysBitmap> video = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  FillYuvToRgbCube(video.Get());
  ExpectEntry(video.Get(), 0, 16, 16, TBgr{0, 0, 0}, "video");
  ExpectEntry(video.Get(), 31, 16, 16, TBgr{255, 255, 255}, "video");
  ExpectEntry(video.Get(), 2, 16, 16, TBgr{8, 0, 6}, "video");
  EXPECT_EQ(video->Rows[0][3], 255);

  Ref<TSysBitmap> ramp = CreateSysBitmap(256, 16, pfA8R8G8B8);
  FillIdentityRamp(ramp.Get());
  for (int x : {0, 1, 128, 255}) {
    const uint8_t* p = ramp->Rows[0] + 4 * x;
    EXPECT_EQ(p[0], x);
    EXPECT_EQ(p[1], x);
    EXPECT_EQ(p[2], x);
    EXPECT_EQ(p[3], 255);
  }
  EXPECT_TRUE(RowsEqual(ramp.Get(), 256));
}

TEST(ColorGradeCubes, VideoLookupCacheFollowsTheProfile) {
  ASSERT_FALSE(ColorManagementOff);
  TColorProfile* savedDisplay = DisplayProfile;
  if (savedDisplay) AddRef(savedDisplay);
  // A cube is kept alive here so that a new one cannot reuse its address.
  Ref<TSysBitmap> video(GetVideoColorLut(false, sRGBProfile));
  ASSERT_TRUE(video);
  EXPECT_EQ(GetVideoColorLut(false, sRGBProfile), video.Get()) << "same profile: the cached cube";
  Ref<TSysBitmap> identity(GetVideoColorLut(true, nullptr));
  EXPECT_NE(identity.Get(), video.Get()) << "one slot per kind";
  EXPECT_EQ(GetVideoColorLut(true, nullptr), identity.Get());
  ExpectEntry(identity.Get(), 1, 2, 3, TBgr{8, 16, 24}, "identity slot");
  // Another display profile: the slot that follows the display is rebuilt.
  SetDisplayProfile(AdobeRGBProfile, false);
  TSysBitmap* rebuilt = GetVideoColorLut(true, nullptr);
  EXPECT_NE(rebuilt, identity.Get());
  EXPECT_EQ(GetVideoColorLut(true, nullptr), rebuilt);
  EXPECT_EQ(GetVideoColorLut(false, sRGBProfile), video.Get()) << "the other slot keeps its cube";
  SetDisplayProfile(savedDisplay, true);
  FreeVideoColorLuts();
}

// ---------------------------------------------------------------------------

namespace {

// An object whose kind carries a colour lookup bitmap of its own.
class TLutObject : public showtest::TTestObject {
  KV_CLASS(TLutObject)
  TBitmap* Lut = nullptr;
  TBitmap* GetColorLut() override { return Lut; }
};

struct LutKinds {
  TCreateGlmObjectHook Previous;
  LutKinds() : Previous(CreateGlmObjectHook) { CreateGlmObjectHook = &Make; }
  ~LutKinds() { CreateGlmObjectHook = Previous; }
  LutKinds(const LutKinds&) = delete;
  LutKinds& operator=(const LutKinds&) = delete;
  static TGlmObject* Make(uint8_t Kind, TGlmObject* Parent, TGlmObjectProps* Props) {
    if (Kind == pot_Unknown) return nullptr;
    return TGlmObject::Create<TLutObject>(Parent, Props);
  }
};

class ColorGradeGL : public OffscreenGLFixture {
 protected:
  void SetUp() override {
    OffscreenGLFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Screen = MakeScreen(16, 16);
    Drawer = New<T3DDrawer>(Screen);
  }
  void TearDown() override {
    Drawer = nullptr;
    OffscreenGLFixture::TearDown();
  }

  // An object of a slide with key frames at 0 and 1000 ms; Filter names the
  // chain of key frame 0 and of key frame 1 ("" for none).
  static TestSlide MakeSlide(const char* Filter0, const char* Filter1) {
    ShowBuilder b;
    ShowBuilder::Slide& s = b.AddSlide(5000);
    IniNode& o = b.AddObject(*s.root, "O", "Image").Add("Size", "100,100").Add("FitMode", "None");
    IniNode& k0 = b.AddKeyPoint(o, "A", 0);
    IniNode& k1 = b.AddKeyPoint(o, "B", 1000);
    if (*Filter0) k0.Object(Filter0, "Filter").Add("Min", 10);
    if (*Filter1) k1.Object(Filter1, "Filter").Add("Min", 10);
    return TestSlide(b, TFloatPoint{800, 600}, 0, 5000);
  }

  // The object's grading with its colour cursor placed; the record is
  // spoiled first, so that every field must be set.
  TColorGradeInfo Grade(TGlmObject* Obj, int Cur, int Next, double T, int Last) {
    TKeyFrameCursor& c = Obj->Props->Cursors[kColorGroup];
    c.Cur = Cur, c.Next = Next, c.T = T, c.Last = Last;
    TColorGradeInfo info;
    info.Kind = 9;
    info.Weight = -1;
    Obj->GetColorGrade(info, Drawer.Get());
    return info;
  }

  static TColorGradeWrapper* Wrapper(TGlmObject* Obj, size_t I) {
    if (!Obj->ColorGrades || Obj->ColorGrades->size() <= I) return nullptr;
    return static_cast<TColorGradeWrapper*>((*Obj->ColorGrades)[I].Get());
  }

  // A ramp texture's 16 rows read back (empty when none).
  static std::vector<std::vector<uint8_t>> Pixels(TCustomColorGradeTexture* T) {
    std::vector<std::vector<uint8_t>> rows;
    T3DTexture* d = T ? T->GetTexture() : nullptr;
    T3DSurface* s = d ? d->GetSurface(0) : nullptr;
    if (!s) return rows;
    const TRect all{0, 0, 256, 16};
    Ref<TBitmap> b = s->Lock(&all, true);
    auto* sys = dynamic_cast<TSysBitmap*>(b.Get());
    if (!sys) return rows;
    EXPECT_EQ(sys->Width, 256);
    for (int y = 0; y < sys->Height; ++y) rows.emplace_back(sys->Rows[size_t(y)], sys->Rows[size_t(y)] + 1024);
    s->Unlock(b);
    return rows;
  }

  T3DScreen* Screen = nullptr;
  Ref<T3DDrawer> Drawer;
};

}  // namespace

TEST_F(ColorGradeGL, KindsWrappersAndWeights) {
  showtest::TestKinds kinds;
  {
    // No filters and no lookup: nothing to grade, no wrapper.
    TestSlide t = MakeSlide("", "");
    TGlmObject* obj = t.Child(0);
    TColorGradeInfo info = Grade(obj, 0, 1, 0.5, 1);
    EXPECT_EQ(info.Kind, 0);
    EXPECT_EQ(info.Weight, 0);
    EXPECT_EQ(info.Texture1, nullptr);
    EXPECT_EQ(Wrapper(obj, 0), nullptr);
    EXPECT_EQ(Wrapper(obj, 1), nullptr);
  }
  {
    // Only the first key frame is graded (per channel): the second wrapper
    // has no chain, and the weight blends between the two.
    TestSlide t = MakeSlide("Levels", "");
    TGlmObject* obj = t.Child(0);
    TColorGradeInfo info = Grade(obj, 0, 1, 0.25, 1);
    EXPECT_EQ(info.Kind, 2);
    EXPECT_FLOAT_EQ(info.Weight, 0.25f);
    ASSERT_NE(Wrapper(obj, 0), nullptr);
    ASSERT_NE(Wrapper(obj, 1), nullptr);
    EXPECT_NE(Wrapper(obj, 0)->Filters, nullptr);
    EXPECT_EQ(Wrapper(obj, 1)->Filters, nullptr);
    ASSERT_NE(info.Texture1, nullptr);
    ASSERT_NE(info.Texture2, nullptr);
    EXPECT_EQ(info.Texture1, Wrapper(obj, 0)->Texture);
    EXPECT_FALSE(info.Texture1->Volume);
    // 256 × 16, every row alike; the graded ramp differs from the identity.
    const auto graded = Pixels(info.Texture1), plain = Pixels(info.Texture2);
    ASSERT_EQ(graded.size(), 16u);
    ASSERT_EQ(plain.size(), 16u);
    for (const auto& row : graded) EXPECT_EQ(row, graded[0]);
    EXPECT_EQ(plain[0][4 * 100], 100) << "identity ramp";
    EXPECT_NE(plain[0], graded[0]) << "the levels filter changed the ramp";
  }
  {
    // A channel-mixing chain asks for a volume.
    TestSlide t = MakeSlide("", "Colorization");
    TGlmObject* obj = t.Child(0);
    TColorGradeInfo info = Grade(obj, 0, 1, 0.5, 1);
    EXPECT_EQ(info.Kind, 1);
    ASSERT_NE(info.Texture2, nullptr);
    EXPECT_TRUE(info.Texture2->Volume);
    EXPECT_NE(info.Texture2->GetTexture(), nullptr);
  }
}

TEST_F(ColorGradeGL, OwnLookupWithoutColourKeyFrames) {
  LutKinds kinds;
  TestSlide t = MakeSlide("", "");
  auto* obj = dynamic_cast<TLutObject*>(t.Child(0));
  ASSERT_NE(obj, nullptr);
  Ref<TSysBitmap> lut = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  FillIdentityLut32(lut.Get());
  obj->Lut = lut.Get();
  // No colour key frames: the cursor points at key frame 0 twice.
  TColorGradeInfo info = Grade(obj, 0, 0, 0, -1);
  EXPECT_EQ(info.Kind, 1);
  ASSERT_NE(info.Texture1, nullptr);
  EXPECT_EQ(info.Texture1, info.Texture2);
  EXPECT_TRUE(info.Texture1->Volume);
  EXPECT_EQ(info.Texture1->Source, lut.Get());
  EXPECT_EQ(info.Texture1->Filters, nullptr);
  EXPECT_NE(info.Texture1->GetTexture(), nullptr);
  // The lookup is only lent.
  obj->Lut = nullptr;
  t.Slide = nullptr;
  EXPECT_EQ(lut->RefCount(), 1);
}

TEST_F(ColorGradeGL, RebuildsOnlyWhenTheChainChangesAndAfterDeviceLoss) {
  showtest::TestKinds kinds;
  TestSlide t = MakeSlide("Levels", "");
  TGlmObject* obj = t.Child(0);
  TColorGradeInfo info = Grade(obj, 0, 1, 0.5, 1);
  ASSERT_NE(info.Texture1, nullptr);
  Ref<T3DTexture> first(info.Texture1->GetTexture());
  ASSERT_TRUE(first);
  const auto before = Pixels(info.Texture1);
  ASSERT_EQ(before.size(), 16u);

  // The same chain again: the same texture.
  obj->GetColorGrade(info, Drawer.Get());
  EXPECT_EQ(info.Texture1->GetTexture(), first.Get());
  // The filter's revision moves: rebuilt at the next request.
  obj->Props->KeyFrames[0]->Filters->BumpRevision();
  obj->GetColorGrade(info, Drawer.Get());
  Ref<T3DTexture> second(info.Texture1->GetTexture());
  EXPECT_NE(second.Get(), first.Get());

  // Device loss drops the texture; the next request builds the same ramp.
  Screen->ReleaseResources();
  EXPECT_EQ(info.Texture1->Texture, nullptr);
  const auto after = Pixels(info.Texture1);
  EXPECT_NE(info.Texture1->GetTexture(), second.Get());
  EXPECT_EQ(after, before) << "the same source and filters";
}

// A 32-cubed lookup whose texels the budget refused to send as the object
// was first drawn (the budget full) draws its grading once memory came
// back: made and filled again, not left empty (black) for the slide's life.
TEST_F(ColorGradeGL, ALookupWhoseCopyWasRefusedGradesOnceMemoryCameBack) {
  // Every entry blue: the graded picture reads blue.
  Ref<TSysBitmap> blue = CreateSysBitmap(32, 1024, pfA8R8G8B8);
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint32_t v = 0xFF0000FFu;
      std::memcpy(blue->Rows[size_t(y)] + 4 * x, &v, 4);
    }
  Ref<TCustomColorGradeTexture> lut = New<TCustomColorGradeTexture>(Screen, true);
  lut->SetSource(blue.Get(), false);
  ASSERT_NE(lut->GetTexture(), nullptr);
  Ref<TImage> grey = compositor_test::Picture(16, 16, [](int, int) { return 0xFF808080u; });
  Drawer->CreateShaders();
  const auto draw = [&](bool Graded) {
    TImageDrawParams p = DefaultDrawImageParams;
    if (Graded) {
      p.GradeMode = 1;
      p.GradeBlend = 0;
      p.GradeLut1 = p.GradeLut2 = lut.Get();
    }
    Ref<compositor_test::TFuncItem> item = New<compositor_test::TFuncItem>();
    item->OnDraw = [&](T3DDrawer* d) {
      d->SetViewOffset(TFloatPoint{0, 0});
      d->Screen->Clear(0xFF000000u, false);
      d->DrawImage(grey.Get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, p);
    };
    Drawer->NoPresent = true;
    Drawer->RenderItem(item.Get());
    Ref<TImage> grabbed = Drawer->GrabScreen();
    TFColor c[1] = {};
    if (grabbed) grabbed->GetBitmap()->GetPixels24(c, 0, 8, 8, 1);
    return c[0];
  };
  // The picture's own texture is made first, with room.
  EXPECT_GT(draw(false).R, 120);
  {
    TPictureBudgetScope full(std::max<int64_t>(PictureBudgetInUse(), 1), TPoint{});
    draw(true);
  }
  ASSERT_TRUE(lut->Texture && lut->Texture->CopyRefusal.Noted()) << "the copy was refused";
  draw(true);
  const TFColor graded = draw(true);
  EXPECT_LT(graded.R, 10);
  EXPECT_LT(graded.G, 10);
  EXPECT_GT(graded.B, 245) << "the lookup's blue";
}
