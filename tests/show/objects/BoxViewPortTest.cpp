// Buttons with their captions, boxes, frames and splitters; viewports with
// their mask stencil and content; the object kinds the object model and the
// viewport link make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "graphics/pictures/SysImage.h"
#include "graphics/colour/kvColorProfile.h"
#include "show/images/ShadowGenerator2.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "show/objects/GlmViewPort.h"
#include "show/objects/kvGlmObjects4.h"
#include "tests/render3d/OffscreenGLFixture.h"
#include "show/images/ButtonGenerator2.h"
#include "show/objects/kvGlmActionStrings.h"
#include "showdata/container/kvGlmUnpack.h"
#include "tests/common/LogCapture.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/show/ButtonStyleUtils.h"
#include "tests/show/ShowObjectsTestUtils.h"

using showtest::TDrawCall;
using showtest::TRecordingDrawer;
using showtest::U;
using showtest::W;
using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

constexpr TFloatPoint kSlide{800, 600};

TPoint SlideSize() { return TPoint{800, 600}; }
TIniSection* NoSection(const String&) { return nullptr; }

// The object model's and the viewport's links while it lives.
struct KindLinks {
  TCreateGlmObjectHook SavedCreate = CreateGlmObjectHook;
  TFindMainImageHook SavedFind = FindMainImageHook;
  TImageFromBitmapHook SavedImage = ImageFromBitmapHook;
  bool SavedColorOff = ColorManagementOff;
  KindLinks() {
    InitGlmObjects4();
    InitGlmViewPort();
    ImageFromBitmapHook = ImageFromBitmap;
    ColorManagementOff = true;
  }
  ~KindLinks() {
    CreateGlmObjectHook = SavedCreate;
    FindMainImageHook = SavedFind;
    ImageFromBitmapHook = SavedImage;
    ColorManagementOff = SavedColorOff;
  }
  KindLinks(const KindLinks&) = delete;
  KindLinks& operator=(const KindLinks&) = delete;
};

// Slide 1 of B on a host with design size 1920 x 1080, at time 0.
struct KindSlide {
  KindLinks Links;
  Ref<showtest::TMemoryFileSource> Source = New<showtest::TMemoryFileSource>();
  Ref<TIniFile> Project;
  Ref<TGlmSlideHost> Host;
  Ref<TGlmSlide> Slide;

  explicit KindSlide(const ShowBuilder& B, TFloatPoint Size = kSlide,
                     std::map<std::string, showwriter::Bytes> Files = {}) {
    Source->Files = std::move(Files);
    Host = TGlmSlideHost::Create(TFileAccessor::Create(Source.Get()).Detach(), true, u"/Buttons/",
                                 TSlideSizeCallBack::Of<&SlideSize>(), TFindSectionCallBack::Of<&NoSection>());
    Host->DesignSize = TPoint{1920, 1080};
    Project = showtest::ParseProject(B);
    Slide = TGlmSlide::Create(Host.Get(), 0, nullptr);
    Slide->NextEffectBegin = 5000;
    Slide->SetSize(Size);
    Slide->Props->Load(showtest::SlideRoot(Project.Get()), showtest::TimeBase(5000));
    Slide->CreateChildren();
    Slide->SetTime(0, true);
  }
  ~KindSlide() {
    Slide = nullptr;
    Host = nullptr;
  }
  TGlmObject* Child(int I) const { return Slide->GetChild(I); }
  Ref<TRecordingDrawer> Draw() const {
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
    Slide->Draw(d.Get());
    return d;
  }
};

IniNode& Root(ShowBuilder& B) {
  if (B.slides().empty()) B.AddSlide(5000);
  return *B.slides().front().root;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kinds

TEST(ObjectKinds, FactoryMakesBoxesAndViewPorts) {
  ShowBuilder b;
  IniNode& root = Root(b);
  const char* types[] = {"Frame", "Box", "Splitter", "Viewport", "MaskStencil", "MaskContent", "Button"};
  for (const char* t : types) b.AddObject(root, t, t);
  KindSlide s(b);
  ASSERT_EQ(s.Slide->GetChildCount(), 7);
  const char* classes[] = {"TGlmBox",         "TGlmBox",         "TGlmBox",   "TGlmViewPort",
                           "TGlmMaskStencil", "TGlmMaskContent", "TGlmButton"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(s.Child(i)->ClassName(), classes[i]) << types[i];
  EXPECT_EQ(s.Child(2)->IsSplitter, 1);
  EXPECT_EQ(s.Child(1)->IsSplitter, 0);
  // Kinds 0 and 12 make nothing.
  EXPECT_EQ(CreateGlmObjectHook(0, s.Slide.Get(), s.Child(0)->Props), nullptr);
  EXPECT_EQ(CreateGlmObjectHook(12, s.Slide.Get(), s.Child(0)->Props), nullptr);
}

// ---------------------------------------------------------------------------
// Box

TEST(Box, SizeAndFillRecord) {
  struct Case {
    const char* Mode;
    uint8_t Kind;
  };
  const Case cases[] = {{"Solid", 8}, {"hgradient", 6}, {"VGradient", 5}, {"TLBRGradient", 0},
                        {"TRBLGradient", 1}, {"Other", 8}};
  for (const Case& c : cases) {
    ShowBuilder b;
    b.AddBox(Root(b), "box", 200, 100, "#FF0000")
        .Set("FillMode", c.Mode)
        .Add("Color2", "#0000FF")
        .Add("Alpha1", 200)
        .Add("Alpha2", 100)
        .Add("Antialiased", 1);
    KindSlide s(b);
    auto* box = dynamic_cast<TGlmBox*>(s.Child(0));
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->GetSize().X, 200);
    TFillParams f;
    box->GetFillParams(f);
    EXPECT_EQ(f.Gradient, c.Kind) << c.Mode;
    EXPECT_TRUE(f.SmoothLeft && f.SmoothTop && f.SmoothRight && f.SmoothBottom);
    EXPECT_EQ(f.Colour1.R, 255);
    EXPECT_EQ(f.Colour1.A, 200);
    if (c.Kind == 8) {
      // Solid: the first colour twice.
      EXPECT_EQ(f.Colour2.R, 255);
      EXPECT_EQ(f.Colour2.B, 0);
      EXPECT_EQ(f.Colour2.A, 200);
    } else {
      EXPECT_EQ(f.Colour2.B, 255);
      EXPECT_EQ(f.Colour2.A, 100);
    }
    EXPECT_FLOAT_EQ(f.Opacity, 100);
  }
  // Design size: the slide's size; anything else as read.
  ShowBuilder b;
  b.AddBox(Root(b), "full", 1920, 1080, "#FFFFFF");
  b.AddBox(Root(b), "part", 1920, 1000, "#FFFFFF");
  KindSlide s(b);
  EXPECT_FLOAT_EQ(s.Child(0)->Size.X, 800);
  EXPECT_FLOAT_EQ(s.Child(0)->Size.Y, 600);
  EXPECT_FLOAT_EQ(static_cast<TGlmBox*>(s.Child(0))->BoxSize.X, 1920);
  EXPECT_FLOAT_EQ(s.Child(1)->Size.Y, 1000);
}

TEST(Box, TransparencyAndDrawing) {
  struct Case {
    const char* What;
    const char* Mode;
    int Alpha1, Alpha2;
    double Opacity;
    bool Drawn;
  };
  const Case cases[] = {
      {"solid", "Solid", 255, 255, 100, true},
      {"solid, Alpha1 0", "Solid", 0, 255, 100, false},
      {"gradient, Alpha1 0, Alpha2 128", "HGradient", 0, 128, 100, true},
      {"gradient, both alphas 0", "VGradient", 0, 0, 100, false},
      {"opacity 0.00196", "Solid", 255, 255, 0.00196, false},
      {"opacity 0.003", "Solid", 255, 255, 0.003, true},
  };
  for (const Case& c : cases) {
    ShowBuilder b;
    IniNode& box = b.AddBox(Root(b), "box", 200, 100, "#FF0000")
                       .Set("FillMode", c.Mode)
                       .Add("Alpha1", c.Alpha1)
                       .Add("Alpha2", c.Alpha2)
                       .Add("ShadowEnable", 1);
    b.AddKeyPoint(box, "K", 0).Add("Opacity", std::to_string(c.Opacity));
    KindSlide s(b);
    auto* bx = static_cast<TGlmBox*>(s.Child(0));
    EXPECT_EQ(bx->IsTransparent(), !c.Drawn) << c.What;
    Ref<TRecordingDrawer> d = s.Draw();
    EXPECT_EQ(d->Of("DrawQuadAntialiased").size(), c.Drawn ? 1u : 0u) << c.What;
    // The shadow goes with the box: drawn before it, or not at all.
    EXPECT_EQ(!d->Of("DrawImage").empty(), c.Drawn) << c.What;
  }
}

TEST(Box, QuadSpansTheCornersAndShadowFollowsTheFill) {
  ShowBuilder b;
  IniNode& box = b.AddBox(Root(b), "box", 200, 100, "#00FF00")
                     .Set("FillMode", "TLBRGradient")
                     .Add("Alpha1", 255)
                     .Add("Alpha2", 40)
                     .Add("ShadowEnable", 1);
  b.AddKeyPoint(box, "K", 0).Add("Position", "50,50").Add("Scale", "25,25");
  KindSlide s(b);
  auto* bx = static_cast<TGlmBox*>(s.Child(0));
  Ref<TRecordingDrawer> d = s.Draw();
  auto quads = d->Of("DrawQuadAntialiased");
  ASSERT_EQ(quads.size(), 1u);
  T3DPoint c[4];
  bx->GetCorners(c, 0);
  EXPECT_NEAR(quads[0]->Origin.X, c[0].X, 1e-3);
  EXPECT_NEAR(quads[0]->Origin.Y, c[0].Y, 1e-3);
  EXPECT_NEAR(quads[0]->AxisX.X, c[1].X - c[0].X, 1e-3);
  EXPECT_NEAR(quads[0]->AxisY.Y, c[3].Y - c[0].Y, 1e-3);
  EXPECT_EQ(quads[0]->Fill.Gradient, 0);
  ASSERT_NE(bx->Shadow, nullptr);
  EXPECT_EQ(bx->ShadowParams.GradientMode, 0);
  EXPECT_EQ(bx->ShadowParams.GradientAlpha1, 255);
  EXPECT_EQ(bx->ShadowParams.GradientAlpha2, 40);
  EXPECT_TRUE(bx->Shadow->Reduced);
  const TFloatRect& r = bx->Shadow->Params.Rect;
  EXPECT_FLOAT_EQ(bx->Shadow->DistanceScale, std::sqrt((r.Right - r.Left) * (r.Bottom - r.Top)));
  // Same parameters: the shadow is kept.
  TShadow* first = bx->Shadow;
  bx->UpdateShadow();
  EXPECT_EQ(bx->Shadow, first);
}

TEST(Box, SplitterDrawsOnlyItsChildrenAndFrameDrawsLikeABox) {
  ShowBuilder b;
  IniNode& split = b.AddObject(Root(b), "split", "Splitter");
  split.Add("Size", "300,200").Add("Color1", "#FF0000");
  b.AddBox(split, "inner", 100, 100, "#00FF00");
  b.AddObject(Root(b), "frame", "Frame").Add("Size", "300,200").Add("Color1", "#0000FF");
  KindSlide s(b);
  Ref<TRecordingDrawer> d = s.Draw();
  auto quads = d->Of("DrawQuadAntialiased");
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_EQ(quads[0]->Fill.Colour1.G, 255);  // the splitter's child
  EXPECT_EQ(quads[1]->Fill.Colour1.B, 255);  // the frame
}

TEST(Box, ColourManagementConvertsOnlyWhatIsShown) {
  ShowBuilder b;
  b.AddBox(Root(b), "g", 10, 10, "#204060").Set("FillMode", "HGradient").Add("Color2", "#A0B0C0");
  b.AddBox(Root(b), "same", 10, 10, "#204060").Set("FillMode", "HGradient").Add("Color2", "#204060").Add("Alpha2", 9);
  b.AddBox(Root(b), "none", 10, 10, "#204060").Add("Alpha1", 0).Add("Alpha2", 0);
  KindSlide s(b);
  ColorManagementOff = false;
  TFColor c1, c2;
  TransformColor(nullptr, c1, TFColor{0x60, 0x40, 0x20});
  TransformColor(nullptr, c2, TFColor{0xC0, 0xB0, 0xA0});
  auto* g = static_cast<TGlmBox*>(s.Child(0));
  auto* same = static_cast<TGlmBox*>(s.Child(1));
  auto* none = static_cast<TGlmBox*>(s.Child(2));
  for (TGlmBox* x : {g, same, none}) x->UpdateDisplayColors();
  EXPECT_EQ(g->DrawColor1.R, c1.R);
  EXPECT_EQ(g->DrawColor2.G, c2.G);
  EXPECT_EQ(same->DrawColor2.R, c1.R);
  EXPECT_EQ(same->DrawColor2.A, 9);
  EXPECT_EQ(none->DrawColor1.R, 0x20);  // alpha 0: as read
  EXPECT_EQ(none->DrawColor2.R, 0x00);
}

// ---------------------------------------------------------------------------
// Viewport

namespace {

// A viewport holding the named parts, in order.
ShowBuilder ViewPortShow(std::initializer_list<const char*> Parts, const char* Size = "400,300") {
  ShowBuilder b;
  IniNode& vp = b.AddObject(Root(b), "vp", "Viewport");
  vp.Add("Size", Size);
  int i = 0;
  for (const char* p : Parts) b.AddObject(vp, p + std::to_string(i++), p);
  return b;
}

}  // namespace

TEST(ViewPort, DrawsOnlyWithStencilAndContent) {
  struct Case {
    std::initializer_list<const char*> Parts;
    bool Drawn;
  };
  const Case cases[] = {{{"MaskStencil"}, false},
                        {{"MaskContent"}, false},
                        {{}, false},
                        {{"MaskContent", "MaskStencil"}, true}};
  for (const Case& c : cases) {
    KindSlide s(ViewPortShow(c.Parts));
    Ref<TRecordingDrawer> d = s.Draw();
    EXPECT_EQ(d->Of("DrawViewPortLayers").size(), c.Drawn ? 1u : 0u) << c.Parts.size();
  }
}

TEST(ViewPort, LaterStencilWinsAndPartsTakeTheSize) {
  ShowBuilder b = ViewPortShow({"MaskStencil", "MaskContent", "MaskStencil"}, "1920,1080");
  IniNode& vp = *Root(b).FindObject("vp");
  b.AddKeyPoint(vp, "K", 0).Add("Opacity", "40");
  vp.FindObject("MaskStencil2")->Add("TranspForClick", 0);
  KindSlide s(b);
  auto* v = dynamic_cast<TGlmViewPort*>(s.Child(0));
  ASSERT_NE(v, nullptr);
  EXPECT_FLOAT_EQ(v->Size.X, 800);  // the design size: the slide's
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
  v->Draw(d.Get());
  auto layers = d->Of("DrawViewPortLayers");
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0]->Item, v->GetChild(2));
  EXPECT_EQ(layers[0]->Item2, v->GetChild(1));
  EXPECT_EQ(layers[0]->Image, nullptr);
  EXPECT_DOUBLE_EQ(layers[0]->Value, 40);
  // Nothing else is drawn: the parts appear only through the layers.
  EXPECT_TRUE(d->DrawnItems().empty());
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(v->GetChild(i)->Size.X, 800);
    EXPECT_FLOAT_EQ(v->GetChild(i)->Size.Y, 600);
  }
  EXPECT_EQ(v->GetChild(0)->TranspForClick, 1);
  EXPECT_EQ(v->GetChild(1)->TranspForClick, 1);
  EXPECT_EQ(v->GetChild(2)->TranspForClick, 0);
}

TEST(ViewPort, HiddenViewPortOnlyUpdatesParameters) {
  ShowBuilder b = ViewPortShow({"MaskStencil", "MaskContent"});
  KindSlide s(b);
  auto* v = static_cast<TGlmViewPort*>(s.Child(0));
  v->Hidden = 1;
  v->ContentChanged() = true;
  v->GetChild(0)->ContentChanged() = true;
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
  v->Draw(d.Get());
  EXPECT_TRUE(d->Calls.empty());
  EXPECT_FALSE(v->ContentChanged());
  EXPECT_FALSE(v->GetChild(0)->ContentChanged());  // with the children
  // Visible: the children's parameters are left to the composition.
  v->Hidden = 0;
  v->GetChild(0)->ContentChanged() = true;
  v->Draw(d.Get());
  EXPECT_TRUE(v->GetChild(0)->ContentChanged());
}

// ---------------------------------------------------------------------------
// On a GL screen

namespace {

class TBoxScene : public TDrawItem {
  KV_CLASS(TBoxScene)
  TGlmSlide* Slide = nullptr;
  void Draw(T3DDrawer* D) override {
    D->SetViewOffset(TFloatPoint{0, 0});
    D->Screen->Clear(0xFF000000u, false);
    D->DrawItem(Slide);
  }
};

// Slides drawn on a 640 x 360 screen, one slide unit a pixel.
class ObjectGL : public OffscreenGLFixture {
 protected:
  Ref<TImage> Render(const KindSlide& S) {
    T3DScreen* screen = MakeScreen(640, 360);
    Ref<T3DDrawer> d = New<T3DDrawer>(screen);
    d->CreateShaders();
    screen->BeginDraw();
    screen->EndDraw(false);
    S.Slide->SetTime(0, true);
    S.Slide->CreateDeviceResources(d.Get());
    Ref<TBoxScene> scene = New<TBoxScene>();
    scene->Slide = S.Slide.Get();
    d->NoPresent = true;
    d->RenderItem(scene.Get());
    return d->GrabScreen();
  }
};

}  // namespace

TEST_F(ObjectGL, DiagonalGradientBoxCorners) {
  ShowBuilder b;
  b.AddBox(Root(b), "box", 1920, 1080, "#FF0000").Set("FillMode", "TLBRGradient").Add("Color2", "#0000FF");
  KindSlide s(b, TFloatPoint{640, 360});
  Ref<TImage> grabbed = Render(s);
  ASSERT_NE(grabbed, nullptr);
  auto at = [&](int X, int Y) {
    TFColor c[1];
    grabbed->GetBitmap()->GetPixels24(c, 0, X, Y, 1);
    return c[0];
  };
  // Kind 0 runs from the first colour at the top-left corner to the second
  // at the bottom-right; the other two corners lie halfway.
  const TFColor tl = at(2, 2), br = at(637, 357), tr = at(637, 2), bl = at(2, 357);
  EXPECT_GT(tl.R, 230);
  EXPECT_LT(tl.B, 25);
  EXPECT_GT(br.B, 230);
  EXPECT_LT(br.R, 25);
  EXPECT_NEAR(tr.R, 128, 30);
  EXPECT_NEAR(tr.B, 128, 30);
  EXPECT_NEAR(bl.R, 128, 30);
}

// ---------------------------------------------------------------------------
// Button

namespace {

// Styles below "/Buttons/": the coded test style under each name.
std::map<std::string, showwriter::Bytes> Styles(std::initializer_list<const char*> Names,
                                                const std::map<std::string, std::string>& Text = {}) {
  std::map<std::string, showwriter::Bytes> files;
  for (const char* n : Names) showtest::AddButtonStyle(files, std::string("/Buttons/") + n, Text);
  return files;
}

// A button of Theme with an optional caption; Keys go to the button.
ShowBuilder OneButton(const char* Theme, const char* Caption = nullptr,
                      std::vector<std::pair<std::string, std::string>> Keys = {}) {
  ShowBuilder b;
  IniNode& button = b.AddObject(Root(b), "btn", "Button").Add("Theme", Theme);
  for (const auto& [k, v] : Keys) button.Add(k, v);
  b.AddKeyPoint(button, "K0", 0).Add("ScaleX", 10).Add("ScaleY", 10);
  if (Caption) {
    // Keys as a caption is stored: it lets clicks through to the button.
    IniNode& t = b.AddText(button, "caption", Caption, "DejaVu Sans", "255,255,255").Add("TranspForClick", 1);
    b.AddKeyPoint(t, "K0", 0).Add("ScaleX", 100).Add("ScaleY", 100);
  }
  return b;
}

TGlmButton* ButtonOf(const KindSlide& S) { return dynamic_cast<TGlmButton*>(S.Child(0)); }

int Count(const std::vector<std::string>& Names, const std::string& Name) {
  return int(std::count(Names.begin(), Names.end(), Name));
}

}  // namespace

TEST(Button, ThemeLoadingAndFallback) {
  // The theme's values; the lower-case name of the current theme does not
  // load again.
  KindSlide s(OneButton("Aqua"), kSlide, Styles({"Aqua"}, {{"Filtering", "Nearest"}, {"BtnMinWidth", "150"}}));
  TGlmButton* b = ButtonOf(s);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width, 100);
  EXPECT_EQ(b->ThemeHeight, 40);
  EXPECT_FLOAT_EQ(b->BtnMinWidth, 150);
  EXPECT_FLOAT_EQ(b->MipLodBias, 0);
  const int opened = Count(s.Source->Asked, "/Buttons/Aqua/btn.ini");
  EXPECT_EQ(opened, 1);
  b->SetTheme(u"aqua");
  EXPECT_EQ(U(b->Theme), "Aqua");
  EXPECT_EQ(Count(s.Source->Asked, "/Buttons/Aqua/btn.ini"), opened);
  // A missing theme falls back to "Aqua".
  KindSlide fallback(OneButton("Nope"), kSlide, Styles({"Aqua"}));
  EXPECT_EQ(U(ButtonOf(fallback)->Theme), "Aqua");
  EXPECT_EQ(ButtonOf(fallback)->Width, 100);
  // With neither the button keeps its values and draws nothing.
  KindSlide none(OneButton("Nope"), kSlide, Styles({"Other"}));
  TGlmButton* n = ButtonOf(none);
  EXPECT_EQ(U(n->Theme), "Aqua");
  EXPECT_EQ(n->Width, 0);
  EXPECT_EQ(n->ThemeHeight, 0);
  Ref<TRecordingDrawer> d = none.Draw();
  EXPECT_TRUE(d->Of("DrawImage").empty());
}

TEST(Button, StyleTextsPastTheCeilingsAreRefusedWithTheirReason) {
  // A style file past the show texts' ceilings is refused whole: the button
  // keeps what it had (no fallback: the file is there), one log line says
  // why. The line ceiling is lowered to 20000 here (a million lines take
  // long to build in the sanitised test build).
  const int32_t lines = SetMaxShowTextLines(20000);
  const std::string style = showtest::ButtonStyleIni({});
  std::string many = style, large = style;
  for (int i = 0; i < 20000; ++i) many += "a=1\r\n";
  large += "[Padding]\r\nx=" + std::string(size_t(33) << 20, 'x') + "\r\n";
  struct Case {
    const char* what;
    std::string text;
    const char* reason;  // nil: the style loads
  };
  const Case cases[] = {
      {"lines", many, "the button style has more than 20000 lines"},
      {"size", large, "the button style is past the 32 MB a show may hold"},
      {"within both", style + "a=1\r\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, showwriter::Bytes> files = Styles({"Big", "Aqua"});
    files["/Buttons/Big/btn.ini"] = showwriter::Bytes(c.text.begin(), c.text.end());
    testlog::LogCapture log;
    KindSlide s(OneButton("Big"), kSlide, std::move(files));
    TGlmButton* b = ButtonOf(s);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(U(b->Theme), "Big");
    const std::vector<String> logged = testlog::LoggedLines();
    if (!c.reason) {
      EXPECT_EQ(b->Width, 100);
      EXPECT_TRUE(logged.empty());
      continue;
    }
    EXPECT_EQ(b->Width, 0);
    EXPECT_EQ(b->ThemeHeight, 0);
    EXPECT_FALSE(s.Host->GetButtonProducer(u"Big")->Loaded);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(U(logged[0]).find(std::string("Button style refused: /Buttons/Big/btn.ini: ") + c.reason),
              std::string::npos)
        << U(logged[0]);
  }
  SetMaxShowTextLines(lines);
}

TEST(Button, PictureStatesAndDeviceResources) {
  KindSlide s(OneButton("Aqua", nullptr, {{"Hue", "0"}}), kSlide, Styles({"Aqua"}));
  TGlmButton* b = ButtonOf(s);
  ASSERT_TRUE(b->Image);
  EXPECT_EQ(U(b->Image->Params.Name), "Button: Aqua:0:100:0:0:0");
  EXPECT_FLOAT_EQ(b->Size.X, 100);
  EXPECT_FLOAT_EQ(b->Size.Y, 40);
  b->Width = 300;
  b->SetState(1);
  EXPECT_EQ(U(b->Image->Params.Name), "Button: Aqua:1:300:0:0:0");
  EXPECT_FLOAT_EQ(b->Size.X, 300);
  // Device resources make the hover and click pictures once; later state
  // changes only swap.
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
  b->CreateDeviceResources(d.Get());
  ASSERT_TRUE(b->NormalImage && b->HoverImage && b->ClickImage);
  EXPECT_EQ(b->State, 0);
  EXPECT_EQ(b->Image.Get(), b->NormalImage.Get());
  EXPECT_EQ(U(b->ClickImage->Params.Name), "Button: Aqua:2:300:0:0:0");
  EXPECT_GE(d->Of("UpdateCachedTexture").size(), 3u);
  TImage* hover = b->HoverImage.Get();
  b->CreateDeviceResources(d.Get());
  EXPECT_EQ(b->HoverImage.Get(), hover);
  b->SetState(1);
  EXPECT_EQ(b->Image.Get(), hover);
  b->SetState(2);
  EXPECT_EQ(b->Image.Get(), b->ClickImage.Get());
  // A colour change looks the picture up again.
  b->SetHue(90);
  EXPECT_TRUE(b->NeedRebuild);
}

TEST(Button, GeometryAndOpacity) {
  ShowBuilder bld = OneButton("Aqua", nullptr, {{"BtnOpacity", "50"}, {"TxtOpacity", "30"}});
  IniNode& button = *Root(bld).FindObject("btn");
  button.FindObject("K0")->Add("Opacity", 80);
  KindSlide s(bld, kSlide, Styles({"Aqua"}));
  TGlmButton* b = ButtonOf(s);
  // ScaleX and ScaleY (10 %) times parent height / height.
  EXPECT_NEAR(b->ScaleFactorX, 10 * 600.0 / 40 * 0.01, 1e-5);
  EXPECT_NEAR(b->ScaleFactorY, 10 * 600.0 / 40 * 0.01, 1e-5);
  EXPECT_EQ(b->FitMode, 2);  // 100 / 40 is wider than 800 / 600
  EXPECT_FLOAT_EQ(b->GetContentOpacity(), 40);
  EXPECT_FLOAT_EQ(b->TxtOpacity, 30);
  // The level follows the drawn size, not an uploaded one.
  b->UploadedLevel = 3;
  b->UpdateGeometry(false);
  EXPECT_EQ(b->MipLevel, 0);
  Ref<TRecordingDrawer> d = s.Draw();
  auto images = d->Of("DrawImage");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_FLOAT_EQ(images[0]->ImageParams.Opacity, 40);
}

TEST(Button, CaptionWidthAndInset) {
  // No caption: the theme's width.
  KindSlide plain(OneButton("Aqua"), kSlide, Styles({"Aqua"}));
  EXPECT_EQ(ButtonOf(plain)->Width, 100);
  EXPECT_EQ(ButtonOf(plain)->Caption, nullptr);
  // A wide caption widens the button.
  KindSlide wide(OneButton("Aqua", "A caption much wider than the style"), kSlide, Styles({"Aqua"}));
  TGlmButton* w = ButtonOf(wide);
  ASSERT_NE(w->Caption, nullptr);
  EXPECT_GT(w->Width, 100);
  EXPECT_EQ(w->Image->Params.Size.X, w->Width);
  // BtnMinWidth 300 % of height 40: at least 120.
  KindSlide narrow(OneButton("Aqua", "i", {{"BtnMinWidth", "300"}}), kSlide, Styles({"Aqua"}));
  EXPECT_GE(ButtonOf(narrow)->Width, 120);
  // The inset is the caption's scale below 100, on its one key frame.
  TGlmButton* b = ButtonOf(narrow);
  b->SetCaptionInset(20);
  EXPECT_FLOAT_EQ(b->GetCaptionInset(), 20);
  float x = 0, y = 0;
  b->Caption->Props->KeyFrames[0]->GetValue(ap_ScaleX, x);
  b->Caption->Props->KeyFrames[0]->GetValue(ap_ScaleY, y);
  EXPECT_FLOAT_EQ(x, 80);
  EXPECT_FLOAT_EQ(y, 80);
  // Two key frames: a programming error.
  ShowBuilder two = OneButton("Aqua", "x");
  IniNode& caption = *Root(two).FindObject("btn")->FindObject("caption");
  two.AddKeyPoint(caption, "K1", 1000).Add("ScaleX", 50);
  KindSlide s2(two, kSlide, Styles({"Aqua"}));
  EXPECT_THROW(ButtonOf(s2)->SetCaptionInset(10), EAssertionFailed);
}

TEST(Button, CaptionFollowsTheStyle) {
  ShowBuilder bld = OneButton("Aqua", "First\nSecond\nThird");
  IniNode& button = *Root(bld).FindObject("btn");
  button.FindObject("K0")->Add("Opacity", 50);
  IniNode& caption = *button.FindObject("caption");
  caption.FindObject("K0")->Add("Opacity", 40);
  caption.Set("TranspForClick", "0").Add("ShadowEnable", 1).Add("TextColorHover", "#00FF00");
  std::map<std::string, showwriter::Bytes> files = Styles({"Aqua"});
  showtest::AddButtonStyle(files, "/Buttons/Orange", {{"Color", "#FF8000"}});
  KindSlide s(bld, kSlide, files);
  TGlmButton* b = ButtonOf(s);
  TGlmText* c = b->Caption;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ExpandedLines->GetCount(), 1);
  EXPECT_EQ(U(c->ExpandedLines->GetString(0)), "First");
  EXPECT_FLOAT_EQ(c->GetContentOpacity(), 50 * 40 / 100.0f);
  // A new style gives the caption its text colour in all three states; the
  // caption lets clicks through and has no shadow.
  b->SetTheme(u"Orange");
  EXPECT_EQ(U(b->Theme), "Orange");
  for (const TFColor& col : {c->TextColor, c->TextColorHover, c->TextColorClick}) {
    EXPECT_EQ(col.R, 0xFF);
    EXPECT_EQ(col.G, 0x80);
    EXPECT_EQ(col.B, 0x00);
  }
  EXPECT_EQ(c->TranspForClick, 1);
  EXPECT_EQ(c->ShadowEnable, 0);
}

TEST(Button, MouseStates) {
  TMakeActionInfoHook saved = MakeActionInfoHook;
  MakeActionInfoHook = &MakeActionInfo;
  KindSlide s(OneButton("Aqua", "Go", {{"Action", "nextslide"}}), kSlide, Styles({"Aqua"}));
  TGlmButton* b = ButtonOf(s);
  const TPoint p{int32_t(b->Transform.Origin.X), int32_t(b->Transform.Origin.Y)};
  TGlmActionInfo a;
  auto mouse = [&](uint8_t Event, uint8_t Shift = 0) {
    return s.Slide->HandleMouse(Shift, p.X, p.Y, 1, Event, a, true);
  };
  EXPECT_EQ(mouse(0), b);
  EXPECT_EQ(b->State, 1);
  EXPECT_EQ(b->Caption->TextState, 1);
  EXPECT_EQ(mouse(0, 16), b);
  EXPECT_EQ(b->State, 2);
  mouse(1);
  EXPECT_EQ(b->State, 2);
  EXPECT_EQ(b->Caption->TextState, 2);
  EXPECT_EQ(a.Kind, akNone);
  mouse(2);
  EXPECT_EQ(b->State, 1);
  EXPECT_EQ(a.Kind, akNextSlide);
  s.Slide->ResetHoverStates();
  EXPECT_EQ(b->State, 0);
  EXPECT_EQ(b->Caption->TextState, 0);
  MakeActionInfoHook = saved;
}

// A shadow is as soft as what the eye sees of its object: a text's letters
// (its line height, and at a level above 0 that height rounded to a whole
// number, then halved per level dropping the half), a button's height, a
// picture's area. A text of two lines is wider and taller than its letters
// are high. Line heights between whole numbers tell the rounding and the
// halving apart from a plain scale by the level.
TEST(ObjectShadow, TheBlurFollowsATextsLettersAButtonsHeightAPicturesArea) {
  ShowBuilder b;
  IniNode& root = Root(b);
  IniNode& text =
      b.AddText(root, "text", "Shadowed\nletters", "DejaVu Sans", "255,255,255").Add("ShadowSize", 40);
  b.AddKeyPoint(text, "K0", 0).Add("ScaleX", 20).Add("ScaleY", 20);
  IniNode& button = b.AddObject(root, "btn", "Button").Add("Theme", "Aqua").Add("ShadowEnable", 1);
  b.AddKeyPoint(button, "K0", 0).Add("ScaleX", 10).Add("ScaleY", 10);
  b.AddImage(root, "pic", "pic.png").Add("ShadowEnable", 1);
  std::map<std::string, showwriter::Bytes> files = Styles({"Aqua"});
  files["pic.png"] = showwriter::MakePng(showwriter::Picture::Solid(300, 120, showwriter::Rgba{200, 0, 0}));
  KindSlide s(b, kSlide, std::move(files));
  auto* t = dynamic_cast<TGlmText*>(s.Child(0));
  auto* btn = dynamic_cast<TGlmButton*>(s.Child(1));
  auto* pic = dynamic_cast<TGlmImage*>(s.Child(2));
  ASSERT_TRUE(t && btn && pic);
  ASSERT_TRUE(t->ShadowEnable) << "a text casts its shadow unless it says otherwise";
  ASSERT_GT(t->LineHeight, 0);
  ASSERT_GT(t->Size.Y, 1.5 * t->LineHeight) << "two lines";
  // The size the shadow was made at, read from the name of its resource:
  // the object's shadow size times the blur's scale, to two decimals.
  const auto madeSize = [](TGlmImage* Object) {
    if (!Object->Shadow || !Object->Shadow->Image) return -1.0;
    TShadowParams made;
    ParseShadowName(made, Object->Shadow->Image->Params.Name);
    return double(made.Size);
  };
  const float line = t->LineHeight;
  const struct {
    const char* What;
    TGlmImage* Object;
    int32_t Level;
    float Line;  // a text's line height for the case
    double Scale;
  } cases[] = {
      {"text, level 0", t, 0, line, line / 400.0 * 1.1},
      {"text, level 1", t, 1, 61.4f, 30 / 400.0 * 1.1},  // 61 >> 1, not 30.7 nor 31
      {"text, level 2", t, 2, 63.6f, 16 / 400.0 * 1.1},  // 64 >> 2, not 15.9 nor 15
      {"button, level 0", btn, 0, 0, btn->Size.Y / 400 * 1.1},
      {"button, level 1", btn, 1, 0, btn->Size.Y * 0.5 / 400 * 1.1},
      {"picture, level 0", pic, 0, 0, std::sqrt(pic->Size.X * pic->Size.Y) / 400},
      {"picture, level 1", pic, 1, 0, std::sqrt(0.25 * pic->Size.X * pic->Size.Y) / 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Object == t) t->LineHeight = c.Line;
    c.Object->MipLevel = c.Level;
    c.Object->UpdateShadow();
    EXPECT_NEAR(madeSize(c.Object), c.Object->ShadowParams.Size * c.Scale, 0.006);
  }
}


TEST_F(ObjectGL, WideButtonShowsItsCorners) {
  // 750 % of 40: a 300-pixel button; its height 40 / 360 of the slide's.
  ShowBuilder b;
  IniNode& button =
      b.AddObject(Root(b), "btn", "Button").Add("Theme", "Aqua").Add("BtnMinWidth", "750").Add("Antialiased", 0);
  b.AddKeyPoint(button, "K0", 0).Add("ScaleX", 40 * 100.0 / 360).Add("ScaleY", 40 * 100.0 / 360);
  IniNode& t = b.AddText(button, "caption", "a", "DejaVu Sans", "255,255,255");
  b.AddKeyPoint(t, "K0", 0).Add("ScaleX", 100).Add("ScaleY", 100);
  KindSlide s(b, TFloatPoint{640, 360}, Styles({"Aqua"}));
  TGlmButton* btn = ButtonOf(s);
  ASSERT_EQ(btn->Width, 300);
  Ref<TImage> grabbed = Render(s);
  ASSERT_NE(grabbed, nullptr);
  // The button spans about 300 screen pixels from x = 170 on; row 5 of it
  // (y = 165) lies in the corner pieces, whose pixels code their picture
  // column in red and the normal state's mark in blue.
  const int y = 165;
  TFColor row[640];
  grabbed->GetBitmap()->GetPixels24(row, 0, 0, y, 640);
  int first = -1, last = -1;
  for (int x = 0; x < 640; ++x)
    if (row[x].B == 10) {
      if (first < 0) first = x;
      last = x;
    }
  ASSERT_GE(first, 0);
  EXPECT_NEAR(first, 170, 2);
  EXPECT_NEAR(last - first + 1, 300, 4);
  for (int x = 0; x < 12; ++x) EXPECT_NEAR(row[first + x].R, x, 2) << x;
  for (int x = 0; x < 10; ++x) EXPECT_NEAR(row[last - x].R, 99 - x, 2) << x;
  EXPECT_EQ(row[first + 150].R, 12);
}

// A button the budget cannot hold is refused: nothing is drawn in its
// place, no load error (it is no file), and it is made once memory came
// back.
TEST(ObjectButtons, AButtonTheBudgetRefusedIsMadeAgainNeverShownAsALoadError) {
  // 20000 % of the style's height: a button thousands of pixels wide.
  ShowBuilder b;
  IniNode& button = b.AddObject(Root(b), "btn", "Button").Add("Theme", "Aqua");
  b.AddKeyPoint(button, "K0", 0).Add("ScaleX", 10).Add("ScaleY", 10);
  IniNode& t = b.AddText(button, "caption", "a", "DejaVu Sans", "255,255,255");
  b.AddKeyPoint(t, "K0", 0).Add("ScaleX", 100).Add("ScaleY", 100);
  const int64_t base = PictureBudgetInUse();
  // Room for a load-error box, not for the button.
  TPictureBudgetScope scope(base + (int64_t(512) << 10), TPoint{});
  KindSlide s(b, kSlide, Styles({"Aqua"}, {{"BtnMinWidth", "20000"}}));
  TGlmButton* btn = ButtonOf(s);
  ASSERT_NE(btn, nullptr);
  ASSERT_GE(btn->Width, 4000);
  ASSERT_NE(btn->Image, nullptr);
  EXPECT_TRUE(ShowsLoadError(btn->Image.Get())) << U(btn->Image->Params.Name);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
  btn->DrawContent(d.Get());
  EXPECT_TRUE(d->Of("DrawImage").empty()) << "a load error drawn for the button";
  SetPictureBudgetLimit(base + (int64_t(64) << 20));  // memory comes back
  EXPECT_TRUE(btn->IsModified());
  s.Slide->SetTime(0, true);
  ASSERT_NE(btn->Image, nullptr);
  EXPECT_FALSE(ShowsLoadError(btn->Image.Get())) << U(btn->Image->Params.Name);
  d = New<TRecordingDrawer>(kSlide);
  btn->DrawContent(d.Get());
  EXPECT_EQ(d->Of("DrawImage").size(), 1u);
}
