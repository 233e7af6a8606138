// The slide and its host: loading (timing, background keys, scaled key
// frames), drawing the background, the layers and the children, the
// background pictures, mouse handling, the host's resource names and
// extractor registry, and one slide drawn on an offscreen GL screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "render3d/transitions/Dev3DEffects2.h"
#include "show/objects/kvGlmColorGrade.h"
#include "show/objects/kvGlmObjects4.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/render3d/OffscreenGLFixture.h"
#include "tests/showdata/ProviderGate.h"
#include "tests/show/ShowObjectsTestUtils.h"
#include "tools/showwriter/swMedia.h"

using showtest::TDrawCall;
using showtest::U;
using showtest::W;
using showtest::TestKinds;
using showtest::TestSlide;
using showtest::TRecordingDrawer;
using showwriter::Bytes;
using showwriter::IniNode;
using showwriter::MakeJpeg;
using showwriter::MakePng;
using showwriter::Picture;
using showwriter::Rgba;
using showwriter::ShowBuilder;

namespace {

// Builds small shows and picture files in memory, loads them through the slide and its host, and
// checks the fields, recorded draw calls or pixels that come out. A ShowBuilder is parsed into a
// project whose sections feed LoadSlide, while FileHost puts a memory file source behind the
// accessor that the host and slides open pictures through. Most drawing goes to a
// TRecordingDrawer, which logs calls by name, and the last tests render on an offscreen GL screen.
// Hooks, the display profile and the filter factory are process-wide, so helpers save them,
// install their own and put the old ones back. Those helpers must therefore be destroyed in the
// reverse order of their creation.
constexpr TFloatPoint kSlide{800, 600};

using TMemorySource = showtest::TMemoryFileSource;

// A host over an accessor of memory files, answering a slide of SlideSize.
struct FileHost {
  // Static because GetSize is bound as a plain function with no object behind it. The FileHost
  // made last sets the size for each one still alive, so two that overlap must agree on it, as the
  // two 64 x 48 hosts in EffectResources do.
  static inline TPoint SlideSize{800, 600};
  static TPoint GetSize() { return SlideSize; }
  static TIniSection* NoSection(const String&) { return nullptr; }

  Ref<TMemorySource> Source = New<TMemorySource>();
  Ref<TGlmSlideHost> Host;
  // Member initialisers run before the constructor body, so this holds the hook as it was before
  // the body installs ImageFromBitmap.
  TImageFromBitmapHook SavedHook = ImageFromBitmapHook;

  Ref<TCallbackHandle> FirstProvider;

  // First, when given, is asked before the host for every name.
  explicit FileHost(TPoint Size = TPoint{800, 600},
                    const TEffectResourceProvider& Provider = TEffectResourceProvider(),
                    const TImageProviderProc& First = TImageProviderProc()) {
    SlideSize = Size;
    ImageFromBitmapHook = ImageFromBitmap;
    // Registered before the host is created, and this order is what puts First ahead of the host
    // when a name is asked for.
    if (First) FirstProvider = RegisterImageProvider(Source.Get(), First);
    // Detach gives up the local reference to the new accessor, so it passes to the host and
    // nothing here releases it.
    Host = TGlmSlideHost::Create(TFileAccessor::Create(Source.Get()).Detach(), true, String(),
                                 TSlideSizeCallBack::Of<&GetSize>(), TFindSectionCallBack::Of<&NoSection>(),
                                 Provider);
  }
  ~FileHost() {
    // The host goes first, while the source and the image hook it works with are still in place;
    // only then is the old hook put back.
    Host = nullptr;
    ImageFromBitmapHook = SavedHook;
  }
  FileHost(const FileHost&) = delete;
  FileHost& operator=(const FileHost&) = delete;
};

TSysBitmap* Pixels(TImage* Image) {
  if (!Image) return nullptr;
  // Asks for the top level as 32-bit pixels, which is what makes reading Rows32 valid for callers.
  // The cast gives null for a bitmap of another class, so callers must check.
  return dynamic_cast<TSysBitmap*>(Image->Store->GetLevelBitmap(0, pfA8R8G8B8, TSysBitmap::Class()));
}

TFColorA PixelAt(TImage* Image, int X, int Y) {
  TSysBitmap* b = Pixels(Image);
  // A missing image or bitmap gives a default colour, so a comparison fails instead of the test
  // crashing. X and Y are not checked against the size.
  return b ? b->Rows32[size_t(Y)][X] : TFColorA{};
}

// The arguments come in red, green, blue order in spite of the name; they are turned round because
// TFColor stores blue first. Bgr(255, 0, 0) is red.
TFColor Bgr(uint8_t R, uint8_t G, uint8_t B) { return TFColor{B, G, R}; }

bool Same(TFColor A, TFColor B) { return A.R == B.R && A.G == B.G && A.B == B.B; }

// A box object of the tests' kind, placed without fitting.
IniNode& Plain(ShowBuilder& B, IniNode& Parent, const char* Name, int W, int H) {
  return B.AddObject(Parent, Name, "Box")
      .Add("Size", std::to_string(W) + "," + std::to_string(H))
      .Add("FitMode", "None");
}

// The project of one slide with the keys in Main and the slide section.
struct LoadedSlide {
  // Kept as a member because the sections handed to LoadSlide belong to it, and the timing test
  // looks them up again for a reload.
  Ref<TIniFile> Project;
  Ref<TGlmSlideHost> Host = showtest::MakeTestHost();
  Ref<TGlmSlide> Slide;
  // N counts from one: it picks the section "SlideN" and gives the slide the index N - 1.
  // TimesIndex is separate and picks the entry of the Times section, so one slide can be loaded
  // with the timing of another.
  LoadedSlide(const ShowBuilder& B, int TimesIndex = 0, double Out = 0, bool KeepTimes = false, int N = 1) {
    Project = showtest::ParseProject(B);
    Slide = TGlmSlide::Create(Host.Get(), N - 1, nullptr);
    Slide->SetSize(kSlide);
    Slide->LoadSlide(Project->FindSection(u"Main"), Project->FindSection(W("Slide" + std::to_string(N))),
                     Project->FindSection(u"Times"), false, TimesIndex, 0, Out, KeepTimes);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Loading

TEST(SlideLoad, BackgroundKeys) {
  struct Case {
    const char* What;
    std::vector<std::pair<const char*, std::string>> MainKeys, SlideKeys;
    uint8_t Style;
    TFColor Color1, Color2;
    std::string FileName;
    float Size;
  };
  // Colours are read as 0x00BBGGRR: 1193046 is 0x123456, so red is the low byte 0x56, green 0x34
  // and blue 0x12. The stored Style is not the number in the key: a solid colour is 0, a picture
  // 3, and bcolorstyle 1 and 2 swap to 2 and 1.
  const Case cases[] = {
      {"no bstyle: the show's opt_ keys", {{"opt_bstyle", "1"}, {"opt_bcolor", "255"}}, {}, 0,
       Bgr(255, 0, 0), Bgr(0, 0, 0), "", 100},
      {"bstyle 0 also takes the show's keys", {{"opt_bstyle", "1"}, {"opt_bcolor", "65280"}},
       {{"bstyle", "0"}, {"bcolor", "255"}}, 0, Bgr(0, 255, 0), Bgr(0, 0, 0), "", 100},
      {"bstyle 1: a solid colour, 0x00BBGGRR", {}, {{"bstyle", "1"}, {"bcolor", "1193046"}}, 0,
       Bgr(0x56, 0x34, 0x12), Bgr(0, 0, 0), "", 100},
      {"bstyle 2 with an empty bfn stays solid black", {}, {{"bstyle", "2"}, {"bfn", ""}, {"bcolor", "255"}}, 0,
       Bgr(0, 0, 0), Bgr(0, 0, 0), "", 100},
      {"bstyle 2 with a file", {}, {{"bstyle", "2"}, {"bfn", "back.jpg"}, {"bsize", "50"}}, 3, Bgr(0, 0, 0),
       Bgr(0, 0, 0), "back.jpg", 50},
      {"bcolorstyle 3 reads no colours", {},
       {{"bstyle", "3"}, {"bcolorstyle", "3"}, {"bcolor1", "255"}, {"bcolor2", "255"}}, 0, Bgr(0, 0, 0),
       Bgr(0, 0, 0), "", 100},
      {"bcolorstyle 1 gives style 2", {}, {{"bstyle", "3"}, {"bcolorstyle", "1"}, {"bcolor1", "255"},
                                           {"bcolor2", "16711680"}},
       2, Bgr(255, 0, 0), Bgr(0, 0, 255), "", 100},
      {"bcolorstyle 2 gives style 1", {}, {{"bstyle", "3"}, {"bcolorstyle", "2"}, {"bcolor1", "65280"}}, 1,
       Bgr(0, 255, 0), Bgr(0, 0, 0), "", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case gets a fresh show, so keys set by one case cannot leak into the next.
    ShowBuilder b;
    for (const auto& [k, v] : c.MainKeys) b.Main().Set(k, v);
    ShowBuilder::Slide& s = b.AddSlide(5000);
    for (const auto& [k, v] : c.SlideKeys) s.section->Set(k, v);
    LoadedSlide l(b);
    const TBackgroundParams& bg = l.Slide->Background;
    EXPECT_EQ(bg.Style, c.Style);
    EXPECT_TRUE(Same(bg.Color1, c.Color1));
    EXPECT_TRUE(Same(bg.Color2, c.Color2));
    EXPECT_EQ(U(bg.FileName), c.FileName);
    EXPECT_EQ(bg.Size, c.Size);
    // Without a display profile the display colours are the colours read.
    EXPECT_TRUE(Same(bg.DisplayColor1, bg.Color1));
  }
}

TEST(SlideLoad, TimingFromTheTimesSection) {
  ShowBuilder b;
  b.AddSlide(3000);
  b.AddSlide(7000);
  b.AddSlide(9000);
  struct Case {
    int TimesIndex;
    double Start, NextEffectBegin;
  };
  // The times are end points on the show's clock, not lengths: index 1 starts at the first entry,
  // 3000, and runs to the second, 7000. An index past the last entry starts and ends at 9000, and
  // -1 gives zero for both.
  for (const Case& c : {Case{0, 0, 3000}, Case{1, 3000, 7000}, Case{2, 7000, 9000}, Case{3, 9000, 9000},
                        Case{-1, 0, 0}}) {
    SCOPED_TRACE(c.TimesIndex);
    LoadedSlide l(b, c.TimesIndex, 500);
    EXPECT_EQ(l.Slide->Start, c.Start);
    EXPECT_EQ(l.Slide->NextEffectBegin, c.NextEffectBegin);
    EXPECT_EQ(l.Slide->OutEffectDuration, 500);
    // The slide's end includes the effect that takes it out: for index 0 it is 3000 + 500 = 3500.
    EXPECT_EQ(l.Slide->GetOriginTime(kfo_SlideEnd), c.NextEffectBegin + 500);
    // The name follows the section that was loaded, not TimesIndex, so it stays Slide1 in each
    // case.
    EXPECT_EQ(l.Slide->Name, TByteString(std::string_view("Slide1")));
  }
  // A reload that keeps its times.
  LoadedSlide l(b, 1);
  // These values differ from the 7000 and 9000 that index 2 would give, so a reload that
  // recomputed the times would show.
  l.Slide->Start = 100;
  l.Slide->NextEffectBegin = 200;
  // The last argument keeps Start and NextEffectBegin, yet TimesIndex must still move to 2. The
  // fourth argument is true here and false in LoadedSlide, and the slide is then expected to hold
  // a SlideNodeCopy.
  l.Slide->LoadSlide(l.Project->FindSection(u"Main"), l.Project->FindSection(u"Slide1"),
                     l.Project->FindSection(u"Times"), true, 2, 0, 0, true);
  EXPECT_EQ(l.Slide->Start, 100);
  EXPECT_EQ(l.Slide->NextEffectBegin, 200);
  EXPECT_EQ(l.Slide->TimesIndex, 2);
  EXPECT_NE(l.Slide->SlideNodeCopy, nullptr);
}

TEST(SlideLoad, ScaleModeMovesKeyFrames) {
  TestKinds kinds;
  struct Case {
    const char* What;
    int Mode;
    const char* Times;
    double Out;
    int32_t Expected;  // the key frame made at 1000
  };
  // The slide runs for 10000. Mode 1 gives 10000 / (4000 + 1000) = 2, so the key at 1000 moves to
  // 2000; the middle time, 500, takes no part. In mode 2 the length includes the out effect,
  // 11000, so (11000 - 1000) / 2000 = 5 and the key moves to 5000.
  const Case cases[] = {
      {"mode 1: length / (t0 + t2)", 1, "4000,500,1000", 0, 2000},
      {"mode 2: (length - out) / t0", 2, "2000,0,0", 1000, 5000},
      {"a zero divisor: no scaling", 1, "0,500,0", 0, 1000},
      {"mode 0: no scaling", 0, "4000,500,1000", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ShowBuilder b;
    ShowBuilder::Slide& s = b.AddSlide(10000);
    s.section->Set("ScaleMode", c.Mode).Set("ScaleTimes", c.Times);
    IniNode& o = Plain(b, *s.root, "A", 100, 100);
    b.AddKeyPoint(o, "K0", 0);
    b.AddKeyPoint(o, "K1", 1000);
    LoadedSlide l(b, 0, c.Out);
    std::vector<TGlmKeyFrame*> frames;
    l.Slide->CollectKeyFrames(frames);
    ASSERT_GE(frames.size(), 2u);
    // A key at 0 stays at 0 under any factor, so only the later one shows the scaling. Taking the
    // largest time finds it whatever order the frames are collected in.
    int32_t latest = 0;
    for (TGlmKeyFrame* f : frames) latest = std::max(latest, int32_t(f->Time));
    EXPECT_EQ(latest, c.Expected);
  }
}

TEST(SlideLoad, SettersMarkOnlyChanges) {
  Ref<TGlmSlideHost> host = showtest::MakeTestHost();
  Ref<TGlmSlide> s = TGlmSlide::Create(host.Get(), 0, nullptr);
  // Starting values that the "same" cases below repeat. The size is not set here: the "same size"
  // case relies on a new slide having 100.
  s->SetBackgroundFileName(u"Back.jpg");
  s->SetBackgroundColor2(Bgr(0, 0, 9));
  s->SetBackgroundStyle(1);
  EXPECT_TRUE(Same(s->Background.DisplayColor2, Bgr(0, 0, 9)));
  struct Case {
    const char* What;
    std::function<void(TGlmSlide*)> Set;
    bool Changes;
  };
  // The cases run in order on one slide, and each leaves its value behind for the next, so
  // reordering them can change what counts as a change. File names are compared without regard to
  // case. The second background is stored but does not mark the content as changed.
  const Case cases[] = {
      {"same style", [](TGlmSlide* t) { t->SetBackgroundStyle(1); }, false},
      {"other style", [](TGlmSlide* t) { t->SetBackgroundStyle(2); }, true},
      {"same colour", [](TGlmSlide* t) { t->SetBackgroundColor2(Bgr(0, 0, 9)); }, false},
      {"other colour", [](TGlmSlide* t) { t->SetBackgroundColor1(Bgr(1, 0, 0)); }, true},
      {"file name in another case", [](TGlmSlide* t) { t->SetBackgroundFileName(u"BACK.JPG"); }, false},
      {"other file", [](TGlmSlide* t) { t->SetBackgroundFileName(u"other.jpg"); }, true},
      {"same size", [](TGlmSlide* t) { t->SetBackgroundSize(100); }, false},
      {"other size", [](TGlmSlide* t) { t->SetBackgroundSize(50); }, true},
      {"second background", [](TGlmSlide* t) { t->SetSecondBackground(0.5f, 0, Bgr(1, 1, 1), Bgr(2, 2, 2),
                                                                       u"x", 10); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // ContentChanged returns a reference to the flag, so it is cleared here before each setter;
    // otherwise one change would hide the result of the cases after it.
    s->ContentChanged() = false;
    c.Set(s.Get());
    EXPECT_EQ(s->ContentChanged(), c.Changes);
  }
  // Without a display profile the setter copies its colour to the display colour as well, so the
  // value left by the "other colour" case is visible here.
  EXPECT_TRUE(Same(s->Background.DisplayColor1, Bgr(1, 0, 0)));
  EXPECT_EQ(U(s->Background.FileName), "other.jpg");
  EXPECT_EQ(s->SecondBackgroundMix, 0.5f);
  EXPECT_TRUE(Same(s->SecondBackground.DisplayColor1, Bgr(1, 1, 1)));
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// A slide of two objects and a splitter between them.
struct DrawnSlide {
  TestKinds Kinds;
  ShowBuilder B;
  std::unique_ptr<TestSlide> T;
  // The children are plain boxes; a test that needs a splitter sets IsSplitter on one itself. With
  // 0 objects only the background is left to draw.
  explicit DrawnSlide(int Objects = 3) {
    ShowBuilder::Slide& s = B.AddSlide(5000);
    for (int i = 0; i < Objects; ++i) Plain(B, *s.root, ("O" + std::to_string(i)).c_str(), 100, 100);
    T = std::make_unique<TestSlide>(B, kSlide, 0, 5000);
    T->Slide->SetTime(0, true);
  }
  TGlmSlide* Slide() const { return T->Slide.Get(); }
};

void ExpectNear(TFloatPoint P, float X, float Y, const char* What) {
  EXPECT_NEAR(P.X, X, 1e-3) << What;
  EXPECT_NEAR(P.Y, Y, 1e-3) << What;
}

}  // namespace

TEST(SlideDraw, SolidAndGradientBackgrounds) {
  DrawnSlide d(0);
  TGlmSlide* s = d.Slide();
  // Solid: the colour as read, two units beyond the corners.
  s->Background.Style = 0;
  // Color1 and DisplayColor1 differ on purpose, to show which one a fill uses: the solid fill must
  // carry 10, 20, 30, while the gradients below must start from the display colour 1, 2, 3.
  s->Background.Color1 = Bgr(10, 20, 30);
  s->Background.DisplayColor1 = Bgr(1, 2, 3);
  TRecordingDrawer r(kSlide);
  r.DrawItem(s);
  auto fills = r.Of("FillParallelogram");
  ASSERT_EQ(fills.size(), 1u);  // the second background at alpha 0 draws nothing
  ExpectNear(fills[0]->Points[0], -2, -2, "p0");
  ExpectNear(fills[0]->Points[1], 802, -2, "p1");
  // Three points fix a parallelogram. The third is the bottom left corner, which comes fourth when
  // the corners are listed round the slide, hence its label.
  ExpectNear(fills[0]->Points[2], -2, 602, "p3");
  EXPECT_EQ(fills[0]->Colour.R, 10);
  EXPECT_EQ(fills[0]->Colour.G, 20);
  EXPECT_EQ(fills[0]->Colour.B, 30);
  EXPECT_EQ(fills[0]->Colour.A, 255);

  // Gradients: kinds 6 and 5 with the display colours.
  for (uint8_t style : {1, 2}) {
    SCOPED_TRACE(int(style));
    s->Background.Style = style;
    s->Background.DisplayColor2 = Bgr(4, 5, 6);
    TRecordingDrawer g(kSlide);
    g.DrawItem(s);
    auto quads = g.Of("DrawQuadAntialiased");
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_TRUE(g.Of("FillParallelogram").empty());
    const TFillParams& p = quads[0]->Fill;
    // The gradient kind runs against the style number: style 1 gives kind 6 and style 2 gives kind
    // 5.
    EXPECT_EQ(p.Gradient, style == 1 ? 6 : 5);
    EXPECT_EQ(p.Colour1.R, 1);
    EXPECT_EQ(p.Colour2.B, 6);
    EXPECT_EQ(p.Colour2.A, 255);
    EXPECT_NEAR(quads[0]->Origin.X, -2, 1e-3);
    // The overlap of two units counts on both sides: 800 + 2 + 2 across, and 600 + 2 + 2 down.
    EXPECT_NEAR(quads[0]->AxisX.X, 804, 1e-3);
    EXPECT_NEAR(quads[0]->AxisY.Y, 604, 1e-3);
  }

  // Alpha 0 draws nothing.
  TRecordingDrawer none(kSlide);
  // DrawBackground takes the corners in order round the slide from the top left, so the last is
  // the bottom left.
  TFloatPoint corners[4] = {{0, 0}, {800, 0}, {800, 600}, {0, 600}};
  for (uint8_t style : {0, 1, 3}) {
    s->Background.Style = style;
    s->DrawBackground(&none, corners, s->Background, 0);
  }
  EXPECT_TRUE(none.Calls.empty());
}

TEST(SlideDraw, SecondLayerAndSecondBackground) {
  DrawnSlide a(1);
  DrawnSlide bSlide(3);
  bSlide.Slide()->GetChild(1)->IsSplitter = 1;
  TGlmSlide* s = a.Slide();
  s->Background.Color1 = Bgr(255, 0, 0);
  // A mix of 0.25 leaves 0.75 for the first background: 255 * 0.75 is 191 without its fraction,
  // and 255 - 191 = 64 is the alpha expected for the second one.
  s->SetSecondBackground(0.25f, 0, Bgr(0, 0, 255), Bgr(0, 0, 0), String(), 100);
  // No layer objects: the second background over the first at 255 - a.
  {
    TRecordingDrawer r(kSlide);
    r.DrawItem(s);
    auto fills = r.Of("FillParallelogram");
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0]->Colour.R, 255);
    EXPECT_EQ(fills[1]->Colour.B, 255);
    EXPECT_EQ(fills[1]->Colour.A, 255 - 191);
  }
  // Slide B's objects before its first splitter go to the second layer.
  s->SetLayerObjects(nullptr, bSlide.Slide());
  // Child 1 is the splitter, so only child 0 qualifies; neither the splitter nor child 2 joins the
  // list.
  ASSERT_EQ(s->SecondLayerObjects.size(), 1u);
  EXPECT_EQ(s->SecondLayerObjects[0], bSlide.Slide()->GetChild(0));
  TRecordingDrawer r(kSlide);
  r.DrawItem(s);
  std::vector<std::string_view> ops;
  // The recorder also logs the nested item calls; these are dropped so that the list holds just
  // the order of layers, fills and object views.
  for (const TDrawCall& c : r.Calls)
    if (c.Op != "DrawItem" && c.Op != "DrawContent") ops.push_back(c.Op);
  // The second layer is built first, with the second background and slide B's object in it. Then
  // comes this slide's own background, the finished layer blended over it, and last this slide's
  // children. Drawing the layer any later would cover those children.
  const std::vector<std::string_view> expected = {"BeginLayer",       "FillParallelogram", "PushViewParams",
                                                  "EndLayer",         "FillParallelogram", "DrawLayer",
                                                  "PushViewParams"};
  EXPECT_EQ(ops, expected);
  // The blend now sits on the layer as a whole, with the same 64 that the second background took
  // by itself above.
  EXPECT_EQ(r.Of("DrawLayer")[0]->Alpha, 255 - 191);
  EXPECT_EQ(r.Of("PushViewParams")[0]->Item, bSlide.Slide()->GetChild(0));
  EXPECT_EQ(r.Of("PushViewParams")[1]->Item, s->GetChild(0));
}

TEST(SlideDraw, FirstLayerObjectsAreCentredInTheViewport) {
  DrawnSlide a(0);
  DrawnSlide other(2);
  other.Slide()->SetSize(TFloatPoint{400, 300});
  other.Slide()->GetChild(1)->IsSplitter = 1;
  TGlmSlide* s = a.Slide();
  s->SetLayerObjects(other.Slide(), nullptr);
  ASSERT_EQ(s->FirstLayerObjects.size(), 1u);
  TRecordingDrawer r(kSlide);
  r.View.Viewport = TRect{100, 50, 900, 650};
  r.DrawItem(s);
  auto pushes = r.Of("PushViewParams");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]->Item, other.Slide()->GetChild(0));
  EXPECT_EQ(pushes[0]->View.ViewSize.X, 400);
  // Half of the room left over goes on each side of the smaller slide: 100 + (800 - 400) / 2 = 300
  // across, and 50 + (600 - 300) / 2 = 200 down.
  EXPECT_EQ(pushes[0]->View.ViewOrigin.X, 100 + 200);
  EXPECT_EQ(pushes[0]->View.ViewOrigin.Y, 50 + 150);
  // A nil slide leaves its list unchanged; one without splitter empties it.
  s->SetLayerObjects(nullptr, nullptr);
  EXPECT_EQ(s->FirstLayerObjects.size(), 1u);
  // With no splitter there is no object "before the splitter", so the list must be emptied and not
  // filled with all the children.
  other.Slide()->GetChild(1)->IsSplitter = 0;
  s->SetLayerObjects(other.Slide(), nullptr);
  EXPECT_TRUE(s->FirstLayerObjects.empty());
}

TEST(SlideDraw, DuringASlideEffectOnlyChildrenAfterTheSplitter) {
  DrawnSlide d(3);
  TGlmSlide* s = d.Slide();
  s->GetChild(1)->IsSplitter = 1;
  struct Case {
    bool Rendering;
    uint8_t Mode;
    size_t Pushed;
    bool Background;
  };
  // Two conditions act separately: a non-zero SlideEffectMode alone drops the background, but
  // children are skipped only when the drawer is also rendering effect slides. Then child 2, after
  // the splitter at 1, is the only one pushed. In the other cases the splitter itself is pushed
  // too, which makes three.
  for (const Case& c : {Case{false, 0, 3, true}, Case{true, 0, 3, true}, Case{false, 1, 3, false},
                        Case{true, 1, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.Rendering << " " << int(c.Mode));
    s->SlideEffectMode = c.Mode;
    TRecordingDrawer r(kSlide);
    r.RenderingEffectSlides = c.Rendering;
    r.DrawItem(s);
    auto pushes = r.Of("PushViewParams");
    ASSERT_EQ(pushes.size(), c.Pushed);
    EXPECT_EQ(pushes.back()->Item, s->GetChild(2));
    EXPECT_EQ(r.Of("FillParallelogram").size(), c.Background ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------------
// Background pictures

TEST(SlideBackground, PicturesAreHalvedAndTwoAreKept) {
  FileHost h;
  h.Source->Files["big.jpg"] = MakeJpeg(Picture::Solid(400, 300, Rgba{200, 0, 0}));
  h.Source->Files["mid.png"] = MakePng(Picture::Solid(150, 100, Rgba{0, 200, 0}));
  h.Source->Files["third.png"] = MakePng(Picture::Solid(20, 10, Rgba{0, 0, 200}));
  Ref<TGlmSlide> s = TGlmSlide::Create(h.Host.Get(), 0, nullptr);
  s->SetSize(TFloatPoint{100, 75});
  TBackgroundParams bg;
  bg.Style = 3;
  bg.FileName = u"big.jpg";
  float w = 0, hgt = 0;
  Ref<TImage> big = s->GetBackgroundImage(bg, w, hgt);
  ASSERT_NE(big, nullptr);
  // 400 x 300 is halved twice, to 200 x 150 and then 100 x 75. One more step would no longer cover
  // the slide.
  EXPECT_EQ(big->Params.Size, (TPoint{100, 75}));
  EXPECT_EQ(U(big->Params.Name), "SlideBg: 100:big.jpg");
  EXPECT_EQ(w, 100);
  EXPECT_EQ(hgt, 75);
  // Asked again: the kept picture.
  EXPECT_EQ(s->GetBackgroundImage(bg, w, hgt), big);
  EXPECT_EQ(s->BackgroundImages.size(), 1u);

  // 150 x 100 on a 100 x 75 slide covers it: not reduced.
  bg.FileName = u"mid.png";
  Ref<TImage> mid = s->GetBackgroundImage(bg, w, hgt);
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(mid->Params.Size, (TPoint{150, 100}));
  EXPECT_NEAR(hgt, 75, 1e-4);
  // The size returned is the size on the slide, not that of the picture. To cover 100 x 75 the
  // picture needs the larger of 100 / 150 and 75 / 100, so it is scaled by 0.75 to 112.5 x 75.
  // Half of 150 is only 75, too small, so it stays unreduced.
  EXPECT_NEAR(w, 112.5, 1e-4);
  // Kept under its own name, it is still found: not opened, graded and
  // kept again on every drawing.
  const Ref<TBitmap> lut = s->BackgroundLut;
  EXPECT_EQ(s->GetBackgroundImage(bg, w, hgt), mid);
  ASSERT_EQ(s->BackgroundImages.size(), 2u);
  EXPECT_EQ(s->BackgroundImages[0], big) << "the other kept picture stays";
  EXPECT_EQ(s->BackgroundLut, lut);

  // A third picture drops the oldest.
  bg.FileName = u"third.png";
  Ref<TImage> third = s->GetBackgroundImage(bg, w, hgt);
  ASSERT_NE(third, nullptr);
  ASSERT_EQ(s->BackgroundImages.size(), 2u);
  // Both places are checked, so the test does not depend on where the new picture is put.
  EXPECT_NE(s->BackgroundImages[0], big);
  EXPECT_NE(s->BackgroundImages[1], big);

  // A picture given no size on the slide halves down to one pixel and stops.
  bg.FileName = u"big.jpg";
  // With a size of 0 any picture is large enough, so the cover test alone would never stop the
  // halving. Eight steps take 400 x 300 to 1 x 1 when fractions are dropped, and there it must
  // end.
  bg.Size = 0;
  Ref<TImage> tiny = s->GetBackgroundImage(bg, w, hgt);
  ASSERT_NE(tiny, nullptr);
  EXPECT_EQ(tiny->Params.Size, (TPoint{1, 1}));
}

namespace {

// A 100 x 75 slide over H whose background is big.png, a 400 x 300 picture
// that H holds.
Ref<TGlmSlide> BigBackgroundSlide(FileHost& H) {
  H.Source->Files["big.png"] = MakePng(Picture::Solid(400, 300, Rgba{200, 0, 0}));
  Ref<TGlmSlide> s = TGlmSlide::Create(H.Host.Get(), 0, nullptr);
  s->SetSize(TFloatPoint{100, 75});
  s->Background.Style = 3;
  s->Background.FileName = u"big.png";
  return s;
}

}  // namespace

TEST(SlideBackground, MadeAheadOrOnAJobWhereTheThreadHandsPicturesOff) {
  FileHost h;
  // The slide loader opens a slide's pictures before it is shown.
  Ref<TGlmSlide> ahead = BigBackgroundSlide(h);
  // Must come before the held jobs exist, so that this slide's picture is made at once on this
  // thread.
  ahead->OpenPictures();
  Ref<TGlmSlide> s = BigBackgroundSlide(h);
  // Forgets the files asked for while the first slide was prepared, so that what is recorded from
  // here on belongs to the checks below.
  h.Source->Asked.clear();
  showtest::THeldPictureJobs jobs;
  float w = 0, hgt = 0;
  EXPECT_NE(ahead->GetBackgroundImage(ahead->Background, w, hgt), nullptr) << "not made ahead";
  EXPECT_EQ(s->GetBackgroundImage(s->Background, w, hgt), nullptr);
  EXPECT_TRUE(h.Source->Asked.empty()) << "opened on the asking thread";
  // A second request while the job waits must return nil again and not queue another job; the
  // count of one below proves it.
  EXPECT_EQ(s->GetBackgroundImage(s->Background, w, hgt), nullptr);
  ASSERT_EQ(jobs.Count(), 1u);
  // Only now is the picture made. The next request finds it and also fills in the width that the
  // earlier nil answers could not vouch for.
  jobs.Run();
  Ref<TImage> made = s->GetBackgroundImage(s->Background, w, hgt);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Params.Size, (TPoint{100, 75}));
  EXPECT_EQ(w, 100);
}

TEST(SlideBackground, APictureRefusedOnceIsMadeOnceMemoryComesBack) {
  FileHost h;
  Ref<TGlmSlide> s = BigBackgroundSlide(h);
  const TBackgroundParams bg = s->Background;
  const int64_t base = PictureBudgetInUse();
  const int64_t other = int64_t(4) << 20;
  // The limit leaves 100 bytes beyond what is in use once the 4 MiB charge below is taken, far too
  // little for a 400 x 300 picture. The base is read before the slide has opened its picture.
  TPictureBudgetScope scope(base + other + 100, TPoint{});
  TPictureCharge held;
  ASSERT_TRUE(held.Take(other));
  float w = 0, hgt = 0;
  Ref<TImage> refused = s->GetBackgroundImage(bg, w, hgt);
  // A refusal is not nil: the slide gets a load-error picture, which must be told apart by
  // IsLoadErrorPicture.
  ASSERT_NE(refused, nullptr);
  ASSERT_TRUE(IsLoadErrorPicture(refused.Get(), bg.FileName));
  EXPECT_EQ(s->GetBackgroundImage(bg, w, hgt), refused) << "tried again with no memory given back";
  // The test lets go of the error picture and then gives back the 4 MiB. That release is what
  // permits a new try; the slide itself is not changed in between.
  refused = nullptr;
  held.Release();
  Ref<TImage> made = s->GetBackgroundImage(bg, w, hgt);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(IsLoadErrorPicture(made.Get(), bg.FileName));
  EXPECT_EQ(made->Params.Size, (TPoint{100, 75}));
}

TEST(SlideBackground, PictureTilesAroundTheCentre) {
  FileHost h;
  h.Source->Files["wide.png"] = MakePng(Picture::Solid(100, 50, Rgba{0, 200, 0}));
  TestKinds kinds;
  Ref<TGlmSlide> s = TGlmSlide::Create(h.Host.Get(), 0, nullptr);
  s->SetSize(kSlide);
  s->SetTime(0, true);
  s->Background.Style = 3;
  s->Background.FileName = u"wide.png";
  s->Background.Size = 50;
  // Covering size 1200 x 600 at 50 %: tiles of 600 x 300, one more on each
  // side of the centre.
  TRecordingDrawer r(kSlide);
  r.DrawItem(s.Get());
  auto images = r.Of("DrawImage");
  // The tile scale is 12 * 0.5 = 6, as 600 / 50 = 12 is the larger ratio. Centres lie 600 apart
  // across and 300 apart down from (400, 300), giving the columns -200, 400, 1000 and the rows 0,
  // 300, 600: nine tiles. The count is asserted first because the origins are indexed below.
  ASSERT_EQ(images.size(), 9u);
  std::vector<std::pair<float, float>> origins;
  for (const TDrawCall* c : images) {
    origins.emplace_back(c->Origin.X, c->Origin.Y);
    EXPECT_NEAR(c->AxisX.X, 6, 1e-4);
    EXPECT_NEAR(c->AxisY.Y, 6, 1e-4);
    // The anchor is the middle of the 100 x 50 picture, so each origin is the centre of a tile,
    // not its corner.
    EXPECT_EQ(c->Anchor.X, 50);
    EXPECT_EQ(c->Anchor.Y, 25);
    EXPECT_EQ(c->ImageParams.Opacity, 100);
  }
  // Sorts by X and then Y, so the order of drawing does not matter and the fifth entry is the
  // centre tile.
  std::sort(origins.begin(), origins.end());
  EXPECT_EQ(origins.front(), (std::pair<float, float>{-200, 0}));
  EXPECT_EQ(origins[4], (std::pair<float, float>{400, 300}));
  EXPECT_EQ(origins.back(), (std::pair<float, float>{1000, 600}));

  // A missing file tiles the accessor's placeholder.
  s->Background.FileName = u"gone.png";
  s->Background.Size = 100;
  TRecordingDrawer m(kSlide);
  m.DrawItem(s.Get());
  EXPECT_FALSE(m.Of("DrawImage").empty());
}

TEST(SlideBackground, DeviceResourcesOncePerDrawer) {
  FileHost h;
  h.Source->Files["wide.png"] = MakePng(Picture::Solid(100, 50, Rgba{0, 200, 0}));
  Ref<TGlmSlide> s = TGlmSlide::Create(h.Host.Get(), 0, nullptr);
  s->SetSize(kSlide);
  s->Background.Style = 3;
  s->Background.FileName = u"wide.png";
  Ref<T3DDrawer> notReady = New<T3DDrawer>(nullptr);
  s->CreateDeviceResources(notReady.Get());
  // A drawer without a screen must not be remembered, or the slide would take its resources as
  // made.
  EXPECT_EQ(s->ResourceDrawer, nullptr);
  TRecordingDrawer r(kSlide);
  s->CreateDeviceResources(&r);
  // The repeated call finds the same drawer in ResourceDrawer and uploads nothing; a different
  // drawer needs its own upload, as the last lines check.
  s->CreateDeviceResources(&r);
  auto uploads = r.Of("UpdateCachedTexture");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]->Image->Params.Size, (TPoint{100, 50}));
  EXPECT_EQ(s->ResourceDrawer, &r);
  TRecordingDrawer other(kSlide);
  s->CreateDeviceResources(&other);
  EXPECT_EQ(other.Of("UpdateCachedTexture").size(), 1u);
}

namespace {

// A slide-defined effect recording the steps the slide takes on it; the
// rectangle is noted when the progress arrives, so the order shows.
class TStepSlideFilter : public TSlideEffFilter {
  KV_CLASS(TStepSlideFilter)
  std::vector<std::string> Steps;
  // A copy of DrawRect taken when the progress arrives. Were the rectangle set after the progress,
  // the copy would hold the old one and the test would fail.
  TRect RectAtProgress;
  float Progress = -1;
  T3DDrawer* ResourcesFor = nullptr;

  void Execute(TEffController*) override {}
  void BindTargets(TCustomD3DEffecter*) override {}
  void UnbindTargets() override {}
  void CreateDeviceResources(T3DDrawer* Drawer) override {
    Steps.push_back("resources");
    ResourcesFor = Drawer;
  }
  void SetProgress(float P) override {
    Steps.push_back("progress");
    RectAtProgress = DrawRect;
    Progress = P;
  }
  void SetSlides(TDrawItem*, TDrawItem*) override {}
};

// The factory of slide-defined effects, answering Made; restored on exit.
struct SlideFilterFactory {
  // Static so that the factory lambda, which captures nothing, can reach them. Only one
  // SlideFilterFactory can therefore be in use at a time.
  static inline Ref<TStepSlideFilter> Made;
  static inline TDrawItem* Context = nullptr;
  TCustomFilterFactory Saved = CustomFilterFactory;
  SlideFilterFactory() {
    Made = New<TStepSlideFilter>();
    CustomFilterFactory = [](TDrawItem* C, TRefObject*) -> Ref<TDrawFilter> {
      Context = C;
      return Made;
    };
  }
  ~SlideFilterFactory() {
    CustomFilterFactory = Saved;
    Made = nullptr;
    Context = nullptr;
  }
  SlideFilterFactory(const SlideFilterFactory&) = delete;
  SlideFilterFactory& operator=(const SlideFilterFactory&) = delete;
};

Ref<TGlmFilter> SlideEffect(double Time, double Duration) {
  Ref<TGlmFilter> f = TGlmFilter::Create();
  // Detach hands the effect's reference over to the filter, which holds it from then on.
  f->Effect = TGlmEffect::Create(12).Detach();
  f->Time = Time;
  f->Duration = Duration;
  return f;
}

}  // namespace

TEST(SlideBackground, SlideDefinedEffectGetsRectProgressAndResources) {
  FileHost h;
  SlideFilterFactory factory;
  Ref<TGlmSlide> s = TGlmSlide::Create(h.Host.Get(), 0, nullptr);
  s->SetSize(kSlide);
  s->EffectFilter = SlideEffect(250, 1000);
  TRecordingDrawer r(kSlide);
  // An origin away from zero shows that the filter's rectangle is taken from the drawer's view and
  // not from the slide's size.
  r.View.ViewRect = TFloatRect{10, 20, 810, 620};
  s->CreateDeviceResources(&r);
  // Made through the factory for this slide, then placed and advanced.
  ASSERT_EQ(s->EffectFilter->Filter, SlideFilterFactory::Made.Get());
  EXPECT_EQ(SlideFilterFactory::Context, s.Get());
  TStepSlideFilter* f = SlideFilterFactory::Made.Get();
  EXPECT_EQ(f->Steps, (std::vector<std::string>{"progress", "resources"}));
  EXPECT_EQ(f->RectAtProgress, (TRect{10, 20, 810, 620}));
  // The progress is Time / Duration, 250 / 1000.
  EXPECT_FLOAT_EQ(f->Progress, 0.25f);
  EXPECT_EQ(f->ResourcesFor, &r);

  // A filter already held is not replaced; a zero length gives progress 0;
  // the same drawer again does nothing.
  s->EffectFilter->Duration = 0;
  TRecordingDrawer other(kSlide);
  s->CreateDeviceResources(&other);
  s->CreateDeviceResources(&other);
  EXPECT_EQ(s->EffectFilter->Filter, f);
  // Two steps came from the first drawer and two from this one; the repeated call added none. A
  // zero Duration must be caught before the division.
  EXPECT_EQ(f->Steps.size(), 4u);
  EXPECT_EQ(f->RectAtProgress, (TRect{0, 0, 800, 600}));
  EXPECT_EQ(f->Progress, 0.0f);
  EXPECT_EQ(f->ResourcesFor, &other);

  // Only slide effects are handled so.
  Ref<TGlmSlide> plain = TGlmSlide::Create(h.Host.Get(), 0, nullptr);
  plain->EffectFilter = SlideEffect(250, 1000);
  plain->EffectFilter->Effect->TypeId = 1;
  // A filter is put in place by hand, so the empty step list means that the slide left it alone,
  // not that there was none to call.
  plain->EffectFilter->Filter = New<TStepSlideFilter>().Detach();
  TRecordingDrawer third(kSlide);
  plain->CreateDeviceResources(&third);
  EXPECT_TRUE(static_cast<TStepSlideFilter*>(plain->EffectFilter->Filter)->Steps.empty());
}

namespace {

// Every colour inverted.
class TInvertTransform : public TColorTransform {
  KV_CLASS(TInvertTransform)
  TInvertTransform() : TColorTransform(nullptr, nullptr) {}
  void Transform(TSysBitmap* Bitmap) override {
    // Counts bytes, not pixels, and leaves out any padding at the end of a row. In a 32-bit bitmap
    // the alpha byte would be inverted along with the colours.
    const int32_t n = Bitmap->Width * Bitmap->GetBytesPerPixel();
    for (int32_t y = 0; y < Bitmap->Height; ++y)
      for (int32_t i = 0; i < n; ++i) Bitmap->Rows[size_t(y)][i] = uint8_t(255 - Bitmap->Rows[size_t(y)][i]);
  }
};

// A display profile other than sRGB, reached from any other profile
// through TInvertTransform; both restored on exit.
struct InvertingDisplay {
  TColorTransformHook SavedHook = ColorTransformHook;
  TColorProfile* SavedDisplay = DisplayProfile;
  InvertingDisplay() {
    // The extra reference keeps the old profile alive while another is in use. The destructor
    // passes it back with true, while AdobeRGBProfile, which this struct does not own, goes in
    // with false.
    if (SavedDisplay) AddRef(SavedDisplay);
    ColorTransformHook = [](TColorProfile*, TColorProfile*) -> Ref<TColorTransform> {
      return New<TInvertTransform>();
    };
    SetDisplayProfile(AdobeRGBProfile, false);
  }
  ~InvertingDisplay() {
    SetDisplayProfile(SavedDisplay, true);
    ColorTransformHook = SavedHook;
  }
  InvertingDisplay(const InvertingDisplay&) = delete;
  InvertingDisplay& operator=(const InvertingDisplay&) = delete;
};

// A 100 × 75 slide with a picture background.
Ref<TGlmSlide> PictureSlide(FileHost& H, const char16_t* File) {
  Ref<TGlmSlide> s = TGlmSlide::Create(H.Host.Get(), 0, nullptr);
  s->SetSize(TFloatPoint{100, 75});
  s->Background.Style = 3;
  s->Background.Size = 100;
  s->Background.FileName = File;
  return s;
}

}  // namespace

TEST(SlideBackground, LookupIsTheIdentityCubeThroughTheTransform) {
  FileHost h;
  h.Source->Files["bg.png"] = MakePng(Picture::Solid(40, 30, Rgba{0, 200, 0}));
  float w = 0, hh = 0;
  {
    // The picture and the display share sRGB: no lookup.
    SCOPED_TRACE("same profile");
    Ref<TGlmSlide> s = PictureSlide(h, u"bg.png");
    // The picture must load even here, so that a nil lookup means none was needed and not that
    // nothing was opened.
    ASSERT_NE(s->GetBackgroundImage(s->Background, w, hh), nullptr);
    EXPECT_EQ(s->BackgroundLut, nullptr);
  }
  InvertingDisplay display;
  Ref<TGlmSlide> s = PictureSlide(h, u"bg.png");
  ASSERT_NE(s->GetBackgroundImage(s->Background, w, hh), nullptr);
  auto* lut = dynamic_cast<TSysBitmap*>(s->BackgroundLut.Get());
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(lut->Width, 32);
  // The cube has 32 steps for each colour, laid out as 32 blocks of 32 rows: 32 * 32 = 1024 rows
  // of 32 entries.
  EXPECT_EQ(lut->Height, 1024);
  ASSERT_EQ(lut->GetBytesPerPixel(), 3);
  // Entry (1, 2, 3) of the identity is blue 8, green 16, red 24.
  const TFColor e = lut->Rows24[1 * 32 + 2][3];
  EXPECT_EQ(e.B, 255 - 8);
  EXPECT_EQ(e.G, 255 - 16);
  EXPECT_EQ(e.R, 255 - 24);
  // The last step must reach full strength: 31 * 8 is only 248 and would invert to 7, while 0
  // needs a red of 255.
  EXPECT_EQ(lut->Rows24[1023][31].R, 0);
}

// ---------------------------------------------------------------------------
// Mouse

namespace {

// Turns only "next" and "exit" into kinds. Other text leaves the kind of a fresh TGlmActionInfo
// but is still copied to Text.
TGlmActionInfo TestActions(const String& Text) {
  TGlmActionInfo a;
  if (Text == u"next") a.Kind = akNextSlide;
  if (Text == u"exit") a.Kind = akExit;
  a.Text = Text;
  return a;
}

struct MouseSlide {
  TMakeActionInfoHook Saved = MakeActionInfoHook;
  TestKinds Kinds;
  ShowBuilder B;
  std::unique_ptr<TestSlide> T;
  MouseSlide(bool FrontTransparent = false) {
    // Installed before the slide is loaded, so that its Action texts go through TestActions.
    MakeActionInfoHook = &TestActions;
    ShowBuilder::Slide& s = B.AddSlide(5000);
    // Back is added first and fills the slide, so Front lies over it. Both are under (400, 300),
    // but only Back is under (50, 50), and the tests pick their points accordingly.
    Plain(B, *s.root, "Back", 800, 600).Add("Action", "exit");
    IniNode& front = Plain(B, *s.root, "Front", 200, 100).Add("Action", "next");
    if (FrontTransparent) front.Add("TranspForClick", "1");
    T = std::make_unique<TestSlide>(B, kSlide, 0, 5000);
    T->Slide->SetTime(0, true);
  }
  ~MouseSlide() { MakeActionInfoHook = Saved; }
  TGlmObject* Back() const { return T->Child(0); }
  TGlmObject* Front() const { return T->Child(1); }
  // Event is 0 for a move, 1 for a press and 2 for a release. A is written by each call, so it
  // tells of the last event only.
  TGlmObject* Mouse(uint8_t Shift, int X, int Y, uint8_t Event, TGlmActionInfo& A, bool Enabled = true) {
    return T->Slide->HandleMouse(Shift, X, Y, 1, Event, A, Enabled);
  }
};

}  // namespace

TEST(SlideMouse, ActionOnReleaseOverThePressedObject) {
  MouseSlide m;
  TGlmActionInfo a;
  // Press on the front object, release over the one behind: no action.
  EXPECT_EQ(m.Mouse(0, 400, 300, 1, a), m.Front());
  EXPECT_TRUE(m.Front()->Pressed);
  // The release still reports the object under the pointer; only the action is withheld, because
  // the press was on another object.
  EXPECT_EQ(m.Mouse(0, 50, 50, 2, a), m.Back());
  EXPECT_EQ(a.Kind, akNone);
  // Press and release over the front object: its action.
  m.Mouse(0, 400, 300, 1, a);
  // The pointer may move between press and release: ten units away is still over Front, and that
  // is enough for its action.
  EXPECT_EQ(m.Mouse(0, 410, 310, 2, a), m.Front());
  EXPECT_EQ(a.Kind, akNextSlide);
  EXPECT_EQ(U(a.Text), "next");
  EXPECT_FALSE(m.Front()->Pressed);
  // A move reports the object and no action.
  EXPECT_EQ(m.Mouse(0, 400, 300, 0, a), m.Front());
  EXPECT_EQ(a.Kind, akNone);
}

TEST(SlideMouse, ShiftStatesAndDisabledInput) {
  MouseSlide m;
  TGlmActionInfo a;
  // Starts as a real action, so the first press must clear it and cannot pass by leaving it
  // untouched.
  a.Kind = akExit;
  struct Case {
    uint8_t Shift;
    bool Enabled;
    bool Hit;
  };
  for (const Case& c : {Case{0, true, true}, Case{16, true, true}, Case{1, true, false}, Case{4, true, false},
                        Case{0, false, false}}) {
    SCOPED_TRACE(testing::Message() << int(c.Shift) << " " << c.Enabled);
    TGlmObject* hit = m.Mouse(c.Shift, 400, 300, 1, a, c.Enabled);
    EXPECT_EQ(hit, c.Hit ? m.Front() : nullptr);
    EXPECT_EQ(a.Kind, akNone);
    // Undoes a press that went through, so each case starts with nothing held down.
    m.Front()->SetPressed(false);
  }
}

TEST(SlideMouse, TransparentObjectsLetTheClickThrough) {
  MouseSlide m(true);
  TGlmActionInfo a;
  // The press passes through to Back as well as the release. Since both land on the same object,
  // Back's own action follows.
  EXPECT_EQ(m.Mouse(0, 400, 300, 1, a), m.Back());
  EXPECT_EQ(m.Mouse(0, 400, 300, 2, a), m.Back());
  EXPECT_EQ(a.Kind, akExit);
}

// ---------------------------------------------------------------------------
// Host

TEST(SlideHost, EffectResources) {
  int asked = -1;
  struct Provider {
    int* Asked;
    Ref<TImage> Get(uint8_t Index) {
      *Asked = Index;
      Ref<TSysBitmap> b = CreateSysBitmap(10, 10, pfR8G8B8);
      b->FillRect(TRect{0, 0, 10, 10}, TFColorA{0, 0, 255, 255});
      // One reference goes with the bitmap into the image, and b drops its own when Get returns,
      // so a second one is needed here.
      b->AddRef();
      return ImageFromBitmapHook(b.Get(), true, u"provided");
    }
  } provider{&asked};
  FileHost h(TPoint{64, 48}, TEffectResourceProvider::Of<&Provider::Get>(&provider));
  Ref<TImage> r = h.Host->ResolveResource(u"EffectResource:3");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(r->Params.Size, (TPoint{64, 48}));
  EXPECT_EQ(U(r->Params.Name), "effect resource");
  // The provider's picture is 10 x 10, but the host answers at the slide's size. The last pixel
  // being red shows that it is stretched to the far corner and not just copied to the top left.
  EXPECT_EQ(PixelAt(r.Get(), 63, 47).R, 255);
  // An index that is not a number, or is absent, gives nil, and so does a host that has no
  // provider.
  EXPECT_EQ(h.Host->ResolveResource(u"EffectResource:x"), nullptr);
  EXPECT_EQ(h.Host->ResolveResource(u"EffectResource:"), nullptr);
  FileHost none(TPoint{64, 48});
  EXPECT_EQ(none.Host->ResolveResource(u"EffectResource:3"), nullptr);
}

TEST(SlideHost, PicturesMadeForNamesPastTheBudgetShowTheLoadError) {
  // With a byte of room left in the picture budget, every picture the host
  // makes for a name is refused before its pixels are: each shows the
  // load-error picture and the budget is never passed.
  struct Provider {
    Ref<TImage> Get(uint8_t) {
      Ref<TSysBitmap> b = CreateSysBitmap(10, 10, pfR8G8B8);
      b->AddRef();
      return ImageFromBitmapHook(b.Get(), true, u"provided");
    }
  } provider;
  FileHost h(TPoint{64, 48}, TEffectResourceProvider::Of<&Provider::Get>(&provider));
  h.Source->Files["pic.png"] = MakePng(Picture::Solid(16, 16, Rgba{90, 90, 90}));
  const int64_t base = PictureBudgetInUse();
  // The base is read after the host and file are set up, so the one free byte is measured against
  // what they already use.
  TPictureBudgetScope scope(base + 1, TPoint{});
  const struct {
    const char16_t* Name;
    const char* Line2;
  } kNames[] = {{u"Mask: pic.png", " pic.png "},
                {u"SlideEffectBuffer:", " zaglushka for slide-effect buffer "},
                {u"EffectResource:3", " effect resource "},
                {u"TextWithSize:40:30:Hi", " Sized Text Zaglushka "},
                {u"Shadow: 0:0:30:20:0:0:255:16:0:8:255:255:0:N\\A", nullptr}};
  for (const auto& n : kNames) {
    SCOPED_TRACE(U(n.Name));
    Ref<TImage> image = h.Host->ResolveResource(n.Name);
    ASSERT_NE(image, nullptr);
    const std::string name = U(image->Params.Name);
    // The error picture's name has two lines: the heading, then the failed resource's name between
    // spaces. Without a line break the whole name would be compared here and fail.
    EXPECT_EQ(name.substr(0, name.find('\n')), " Image load error: ");
    if (n.Line2) {
      EXPECT_EQ(name.substr(name.find('\n') + 1), n.Line2);
    }
  }
  // The peak is checked, not the final use, so a picture made past the limit and freed again would
  // still be caught.
  EXPECT_LE(PictureBudgetPeak(), base + 1);
}

TEST(SlideHost, ClosedWhileJobsResolveItsNames) {
  // A picture job resolves a name through an accessor of its own over the
  // show's source and is held, between the providers, while the show
  // closes: the freed host is never called, and the budget comes back to
  // where it was.
  for (const char16_t* name : {u"Mask: opaque.jpg", u"Text: Arial:1:0:0::1:1:0:\"ab\""}) {
    SCOPED_TRACE(U(name));
    const int64_t base = PictureBudgetInUse();
    // Declared before the host so that it outlives it, and given to FileHost as the first
    // provider, which stops the job before the host is asked.
    showtest::TProviderGate gate;
    auto h = std::make_unique<FileHost>(TPoint{32, 24}, TEffectResourceProvider(), gate.Proc());
    h->Source->Files["opaque.jpg"] = MakeJpeg(Picture::Solid(8, 8, Rgba{40, 200, 90}));
    // The job needs an accessor that does not go away with the host, which is closed while the job
    // is still running.
    Ref<TFileAccessor> own = h->Host->Accessor->Clone();
    Ref<TGlmAccessorImage> made;
    std::thread job([&] { made = GetAccessorImage(own.Get(), name); });
    // Without this wait the show could close before the job has started on the name, and the case
    // under test would not occur.
    gate.WaitArrived();
    gate.CloseWhileHeld([&] { h->Host = nullptr; });
    job.join();
    // The job must end with some picture even though the host has gone. Join comes first, because
    // the thread writes to made by reference.
    ASSERT_NE(made, nullptr);
    // Everything that may hold picture memory is let go before the budget is compared, so a
    // difference means that a charge was left behind.
    made = nullptr;
    own = nullptr;
    h = nullptr;
    EXPECT_EQ(PictureBudgetInUse(), base);
  }
}

TEST(SlideHost, SizedTextPlaceholder) {
  FileHost h;
  Ref<TImage> r = h.Host->ResolveResource(u"TextWithSize:400:300:Hi");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Params.Size, (TPoint{400, 300}));
  EXPECT_EQ(U(r->Params.Name), "Sized Text Zaglushka");
  // A 6-pixel frame of 170 around 100.
  EXPECT_EQ(PixelAt(r.Get(), 0, 0).G, 170);
  EXPECT_EQ(PixelAt(r.Get(), 5, 150).G, 170);
  EXPECT_EQ(PixelAt(r.Get(), 6, 6).G, 100);
  // The frame takes columns 394 to 399 and rows 294 to 299, so (394, 294) is its first pixel at
  // that corner and (393, 293) the last one inside.
  EXPECT_EQ(PixelAt(r.Get(), 394, 294).G, 170);
  EXPECT_EQ(PixelAt(r.Get(), 393, 293).G, 100);
  // The text: within 360 x 60, centred.
  TSysBitmap* b = Pixels(r.Get());
  ASSERT_NE(b, nullptr);
  // The bounds start inside out, so the first text pixel sets all four. If none is found, right
  // stays below left and the assertion reports it. The scan stays within the frame, whose 170
  // would otherwise count as text.
  int left = 400, right = -1, top = 300, bottom = -1;
  for (int y = 6; y < 294; ++y)
    for (int x = 6; x < 394; ++x)
      if (b->Rows32[size_t(y)][x].G != 100) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, left) << "no text drawn";
  EXPECT_LE(right - left + 1, 360);
  EXPECT_LE(bottom - top + 1, 60);
  EXPECT_NEAR((left + right) / 2.0, 200, 20);
  EXPECT_NEAR((top + bottom) / 2.0, 150, 20);

  // Sizes that no picture may have answer nil.
  for (const char16_t* name : {u"TextWithSize:0:300:Hi", u"TextWithSize:400:-1:Hi",
                               u"TextWithSize:100000:100000:Hi", u"TextWithSize:"}) {
    SCOPED_TRACE(U(name));
    EXPECT_EQ(h.Host->ResolveResource(name), nullptr);
  }
}

TEST(SlideHost, MasksBuffersAndPrefixes) {
  FileHost h(TPoint{32, 24});
  h.Source->Files["opaque.jpg"] = MakeJpeg(Picture::Solid(8, 8, Rgba{40, 200, 90}));
  Picture half = Picture::Solid(8, 8, Rgba{255, 255, 255, 128}, 4);
  h.Source->Files["half.png"] = MakePng(half);
  // An opaque picture: alpha from the brightest channel.
  Ref<TImage> m = h.Host->ResolveResource(u"Mask: opaque.jpg");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(U(m->Params.Name), "Mask: opaque.jpg");
  // The brightest channel of (40, 200, 90) is 200. The tolerance allows for JPEG, which does not
  // keep colours exactly.
  EXPECT_NEAR(PixelAt(m.Get(), 4, 4).A, 200, 3);
  // Real transparency is kept.
  Ref<TImage> p = h.Host->ResolveResource(u"Mask: half.png");
  ASSERT_NE(p, nullptr);
  // The picture is white, so taking alpha from its brightest channel would give 255; 128 shows
  // that its own alpha won.
  EXPECT_EQ(PixelAt(p.Get(), 4, 4).A, 128);

  Ref<TImage> buffer = h.Host->ResolveResource(u"SlideEffectBuffer:");
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->Params.Size, (TPoint{32, 24}));
  EXPECT_EQ(buffer->Params.PixelFormat, pfR8G8B8);
  EXPECT_EQ(U(buffer->Params.Name), "zaglushka for slide-effect buffer");

  // A box shadow needs no file: the host hands the name to the shadow generator.
  Ref<TImage> shadow = h.Host->ResolveResource(u"Shadow: 0:0:30:20:0:0:255:16:0:8:255:255:0:N\\A");
  ASSERT_NE(shadow, nullptr);
  // The box in the name is 30 wide, and the picture must have room around it for the shadow.
  EXPECT_GT(shadow->Params.Size.X, 30);

  // Prefixes are matched with their case, so "mask:" fails where "Mask:" works. "Shadow: x" has
  // the right prefix but no usable values. A plain file name is nil even though the source holds
  // the file, since the host answers resource names only.
  for (const char16_t* name : {u"shadow: x", u"Shadow: x", u"text: x", u"Button: x", u"PresetedMask:x",
                               u"mask: opaque.jpg", u"opaque.jpg"}) {
    SCOPED_TRACE(U(name));
    EXPECT_EQ(h.Host->ResolveResource(name), nullptr);
  }
  // The accessor asks the host for resource names.
  Ref<TGlmAccessorImage> viaAccessor = GetAccessorImage(h.Host->Accessor, u"SlideEffectBuffer:");
  ASSERT_NE(viaAccessor, nullptr);
  EXPECT_EQ(viaAccessor->Params.Size, (TPoint{32, 24}));
}

TEST(SlideHost, ExtractorsByExactKey) {
  Ref<TGlmSlideHost> host = showtest::MakeTestHost();
  Ref<TAbstractExtractorWrapper> a = New<TAbstractExtractorWrapper>();
  a->Key = u"0:ClipA";
  Ref<TAbstractExtractorWrapper> b = New<TAbstractExtractorWrapper>();
  b->Key = u"0:clipa";
  // The reference is taken from a copy, so the list gets one of its own while a and b keep theirs
  // for the comparisons below.
  host->AddExtractor(Ref<TAbstractExtractorWrapper>(a).Detach());
  host->AddExtractor(Ref<TAbstractExtractorWrapper>(b).Detach());
  EXPECT_EQ(host->FindExtractor(u"0:ClipA"), a);
  EXPECT_EQ(host->FindExtractor(u"0:clipa"), b);
  EXPECT_EQ(host->FindExtractor(u"0:CLIPA"), nullptr);
  host->RemoveExtractor(a.Get());
  EXPECT_EQ(host->FindExtractor(u"0:ClipA"), nullptr);
  a->Release();  // the list's reference, handed back by the removal
  EXPECT_EQ(host->FindExtractor(u"0:clipa"), b);
}

TEST(SlideHost, ButtonFilesUseTheButtonPathSeparator) {
  struct Case {
    const char16_t* Path;
    const char16_t* Name;
    const char* Opened;
  };
  // Each name is written with the other separator than its path. The source holds just the
  // converted spelling, and the 4 x 4 size shows that this very file was opened.
  for (const Case& c : {Case{u"/buttons/", u"style\\a.png", "/buttons/style/a.png"},
                        Case{u"buttons\\", u"style/a.png", "buttons\\style\\a.png"}}) {
    SCOPED_TRACE(c.Opened);
    FileHost h;
    h.Host->ButtonPath = c.Path;
    h.Source->Files[c.Opened] = MakePng(Picture::Solid(4, 4, Rgba{1, 2, 3}));
    Ref<TImage> i = h.Host->OpenButtonFile(c.Name);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->Params.Size, (TPoint{4, 4}));
  }
}

// ---------------------------------------------------------------------------
// On a GL screen

namespace {

class TSlideScene : public TDrawItem {
  KV_CLASS(TSlideScene)
  TGlmSlide* Slide = nullptr;
  void Draw(T3DDrawer* D) override {
    D->SetViewOffset(TFloatPoint{0, 0});
    // Clears to opaque black first, so a part the slide fails to cover cannot pass for its
    // colours.
    D->Screen->Clear(0xFF000000u, false);
    D->DrawItem(Slide);
  }
};

// Renders the first slide of B at 640 × 360 on an offscreen screen and
// grabs the back buffer.
class SlideGL : public OffscreenGLFixture {
 protected:
  Ref<TImage> RenderSlide(const ShowBuilder& B) {
    T3DScreen* screen = MakeScreen(640, 360);
    Ref<T3DDrawer> d = New<T3DDrawer>(screen);
    d->CreateShaders();
    screen->BeginDraw();
    screen->EndDraw(false);
    TImageFromBitmapHook saved = ImageFromBitmapHook;
    // Set before the slide loads. It is put back by hand at the end, so a return added in between
    // would have to restore it too.
    ImageFromBitmapHook = ImageFromBitmap;
    TestKinds kinds;
    LoadedSlide l(B);
    // Replaces the 800 x 600 that LoadedSlide sets, so that one slide unit is one screen pixel and
    // the tests can read pixels at slide positions.
    l.Slide->SetSize(TFloatPoint{640, 360});
    l.Slide->SetTime(0, true);
    Ref<TSlideScene> scene = New<TSlideScene>();
    scene->Slide = l.Slide.Get();
    // Keeps the finished frame in the back buffer, where GrabScreen reads it.
    d->NoPresent = true;
    d->RenderItem(scene.Get());
    Ref<TImage> grabbed = d->GrabScreen();
    ImageFromBitmapHook = saved;
    return grabbed;
  }
  static TFColor At(TImage* Image, int X, int Y) {
    TFColor c[1];
    Image->GetBitmap()->GetPixels24(c, 0, X, Y, 1);
    return c[0];
  }
};

}  // namespace

TEST_F(SlideGL, SolidBackgroundFillsTheScreen) {
  ShowBuilder b;
  // The slide has no bstyle of its own, so it falls back to these keys; 255 is red because red is
  // the low byte.
  b.Main().Set("opt_bstyle", 1).Set("opt_bcolor", 255);
  b.AddSlide(5000);
  Ref<TImage> grabbed = RenderSlide(b);
  ASSERT_NE(grabbed, nullptr);
  TFColor c = At(grabbed.Get(), 320, 180);
  EXPECT_EQ(c.R, 255);
  EXPECT_EQ(c.G, 0);
  EXPECT_EQ(c.B, 0);
  // The corner is read as well as the centre, to show that the fill reaches the edge.
  EXPECT_EQ(At(grabbed.Get(), 0, 0).R, 255);
}

// "bcolor1" red and "bcolor2" blue: colour style 2 runs along the second
// axis with the first colour on the far (bottom) edge, colour style 1 along
// the first axis with the first colour on the far (right) edge.
TEST_F(SlideGL, TwoColourGradientCorners) {
  const TFColor red = Bgr(255, 0, 0), blue = Bgr(0, 0, 255);
  struct Case {
    int ColorStyle;
    TFColor TopLeft, TopRight, BottomRight, BottomLeft;
  } cases[] = {
      {2, blue, blue, red, red},
      {1, blue, red, red, blue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ColorStyle);
    ShowBuilder b;
    // The gradient is given in the show's keys, so these cases also cover the slide taking a
    // two-colour background from Main.
    b.Main()
        .Set("opt_bstyle", 3)
        .Set("opt_bcolorstyle", c.ColorStyle)
        .Set("opt_bcolor1", 255)
        .Set("opt_bcolor2", 255 << 16);
    b.AddSlide(5000);
    Ref<TImage> grabbed = RenderSlide(b);
    ASSERT_NE(grabbed, nullptr);
    // The fill reaches two units past the slide, so a corner pixel lies a
    // little inside the blend.
    auto expectNear = [&](int X, int Y, TFColor Want, const char* Where) {
      const TFColor got = At(grabbed.Get(), X, Y);
      // The centre of a corner pixel lies 2.5 units inside a blend 644 or 364 units long, which
      // shifts a channel by about 1 or 2 of 255. The tolerance of 4 covers that and rounding.
      EXPECT_NEAR(got.R, Want.R, 4) << Where;
      EXPECT_NEAR(got.G, Want.G, 4) << Where;
      EXPECT_NEAR(got.B, Want.B, 4) << Where;
    };
    expectNear(0, 0, c.TopLeft, "top left");
    expectNear(639, 0, c.TopRight, "top right");
    expectNear(639, 359, c.BottomRight, "bottom right");
    expectNear(0, 359, c.BottomLeft, "bottom left");
    // The middle is the mean of the two.
    const TFColor mid = At(grabbed.Get(), 320, 180);
    EXPECT_NEAR(mid.R, 127, 4);
    EXPECT_NEAR(mid.B, 127, 4);
  }
}

// A background picture with a lookup is drawn graded through the volume
// texture of the wrapper kept first in ColorGrades; a new lookup gets a new
// texture. The pictures are reduced, so the slide keeps them.
TEST_F(SlideGL, BackgroundPictureGradedThroughItsLookup) {
  T3DScreen* screen = MakeScreen(64, 64);
  FileHost h;
  // Both are larger than the 100 x 75 slide needs: this one halves to 100 x 75, the next to 150 x
  // 200, as 75 across would not cover.
  h.Source->Files["a.png"] = MakePng(Picture::Solid(400, 300, Rgba{0, 200, 0}));
  h.Source->Files["b.png"] = MakePng(Picture::Solid(300, 400, Rgba{200, 0, 0}));
  const TFloatPoint corners[4] = {{0, 0}, {100, 0}, {100, 75}, {0, 75}};

  // No screen to make a texture on: drawn ungraded.
  {
    // Held in its own block, so the profile and hook are restored before the second
    // InvertingDisplay saves them.
    InvertingDisplay display;
    Ref<TGlmSlide> s = PictureSlide(h, u"a.png");
    TRecordingDrawer plain(TFloatPoint{100, 75});
    s->DrawBackground(&plain, corners, s->Background, 255);
    // The lookup is made even without a screen; only the texture is missing, so the draw falls
    // back to grade mode 0.
    ASSERT_NE(s->BackgroundLut, nullptr);
    auto draws = plain.Of("DrawImage");
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0]->ImageParams.GradeMode, 0);
  }

  InvertingDisplay display;
  Ref<TGlmSlide> s = PictureSlide(h, u"a.png");
  TRecordingDrawer r(TFloatPoint{100, 75});
  r.Screen = screen;
  auto gradeOf = [&](TRecordingDrawer& D) -> TColorGradeWrapper* {
    // Drops the calls of earlier drawings, so the loop below sees only the images of this one.
    D.Calls.clear();
    s->DrawBackground(&D, corners, s->Background, 255);
    auto draws = D.Of("DrawImage");
    EXPECT_FALSE(draws.empty());
    // Nil means that no grade or texture was made; the callers assert on it, and the checks below
    // need both.
    if (!s->ColorGrades || s->ColorGrades->empty()) return nullptr;
    auto* g = dynamic_cast<TColorGradeWrapper*>((*s->ColorGrades)[0].Get());
    if (!g || !g->Texture) return nullptr;
    for (const TDrawCall* d : draws) {
      EXPECT_EQ(d->ImageParams.GradeMode, 1);
      EXPECT_EQ(d->ImageParams.GradeLut1, g->Texture);
      EXPECT_EQ(d->ImageParams.GradeLut2, g->Texture);
      // Both lookups are the same texture and the blend is 0, so the picture is graded through one
      // lookup with nothing mixed in.
      EXPECT_EQ(d->ImageParams.GradeBlend, 0);
    }
    EXPECT_TRUE(g->Texture->Volume);
    EXPECT_EQ(g->Texture->Source, s->BackgroundLut.Get());
    EXPECT_EQ(g->Filters, nullptr);
    return g;
  };
  TColorGradeWrapper* first = gradeOf(r);
  ASSERT_NE(first, nullptr);
  TCustomColorGradeTexture* texture = first->Texture;
  // The same wrapper and texture must serve a second drawing, or each frame would build a volume
  // texture again.
  EXPECT_EQ(gradeOf(r), first) << "kept between drawings";
  EXPECT_EQ(first->Texture, texture);

  // Another picture brings another lookup, read by the new texture.
  s->Background.FileName = u"b.png";
  // The check is inside gradeOf: it compares the texture's Source with the slide's current
  // BackgroundLut, so a texture left over from a.png would fail there.
  ASSERT_NE(gradeOf(r), nullptr);
}
