// Boxes, frames and splitters; viewports with their mask stencil and
// content; the object kinds the object model and the viewport link make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "graphics/SysImage.h"
#include "graphics/kvColorProfile.h"
#include "show/images/ShadowGenerator2.h"
#include "show/loader/kvGlmFileAccessor2.h"
#include "show/objects/GlmViewPort.h"
#include "show/objects/kvGlmObjects4.h"
#include "tests/render3d/OffscreenGLFixture.h"
#include "tests/show/ShowObjectsTestUtils.h"

using showtest::TDrawCall;
using showtest::TRecordingDrawer;
using showtest::U;
using showtest::W;
using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

constexpr TFloatPoint kSlide{800, 600};

// Stand in for the host's callbacks: a fixed slide size, and no section whatever name is looked
// up.
TPoint SlideSize() { return TPoint{800, 600}; }
TIniSection* NoSection(const String&) { return nullptr; }

// The object model's and the viewport's links while it lives.
struct KindLinks {
  // These initializers run before the constructor body, so the earlier links are stored before the
  // Init calls and the assignments replace them.
  TCreateGlmObjectHook SavedCreate = CreateGlmObjectHook;
  TFindMainImageHook SavedFind = FindMainImageHook;
  TImageFromBitmapHook SavedImage = ImageFromBitmapHook;
  bool SavedColorOff = ColorManagementOff;
  KindLinks() {
    InitGlmObjects4();
    InitGlmViewPort();
    ImageFromBitmapHook = ImageFromBitmap;
    // With colour management off, tests can compare colours as they were read from the project.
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
  // Declared first, so it is constructed before and destroyed after the other members; the links
  // are in place for the whole life of the slide and its objects.
  KindLinks Links;
  Ref<showtest::TMemoryFileSource> Source = New<showtest::TMemoryFileSource>();
  Ref<TIniFile> Project;
  Ref<TGlmSlideHost> Host;
  Ref<TGlmSlide> Slide;

  // The slide is 800 x 600 unless a test asks for another size, while the design size stays 1920 x
  // 1080. Keeping them different lets a test tell an object resized to the slide from one that
  // kept the size it was given.
  explicit KindSlide(const ShowBuilder& B, TFloatPoint Size = kSlide) {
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
    // The slide was created with a plain pointer to the host, so it is released first. The
    // project, the source and the links go after both.
    Slide = nullptr;
    Host = nullptr;
  }
  TGlmObject* Child(int I) const { return Slide->GetChild(I); }
  // Each call draws into a new recorder, so counts cover exactly one pass over the slide.
  Ref<TRecordingDrawer> Draw() const {
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
    Slide->Draw(d.Get());
    return d;
  }
};

IniNode& Root(ShowBuilder& B) {
  // Adds the slide on first use; later calls on the same builder return the same root, so tests
  // can call this for each object they add.
  if (B.slides().empty()) B.AddSlide(5000);
  return *B.slides().front().root;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kinds

TEST(ObjectKinds, FactoryMakesBoxesAndViewPorts) {
  ShowBuilder b;
  IniNode& root = Root(b);
  // The first three names all produce the box class. Only the splitter flag, checked below,
  // separates a splitter from a plain box.
  const char* types[] = {"Frame", "Box", "Splitter", "Viewport", "MaskStencil", "MaskContent"};
  for (const char* t : types) b.AddObject(root, t, t);
  KindSlide s(b);
  ASSERT_EQ(s.Slide->GetChildCount(), 6);
  const char* classes[] = {"TGlmBox", "TGlmBox", "TGlmBox", "TGlmViewPort", "TGlmMaskStencil", "TGlmMaskContent"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(s.Child(i)->ClassName(), classes[i]) << types[i];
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
  // Mode names are matched without regard to case, as "hgradient" shows, and an unknown name falls
  // back to the solid kind 8.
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
  // Both sides must equal the design size for the box to take the slide's size: 1920 x 1080
  // becomes 800 x 600, while 1920 x 1000 keeps its height of 1000. BoxSize still holds the value
  // as read.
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
  // A solid box depends on Alpha1 alone, so an Alpha2 of 255 cannot save it. A gradient is drawn
  // while either alpha is above zero. The opacity pair brackets the cut-off: 0.00196 counts as
  // invisible and 0.003 does not.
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
    // std::to_string writes six decimals, enough to keep the two small opacities apart: 0.00196 is
    // stored as 0.001960.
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
  // Corners run around the box: c[1] is the neighbour of c[0] along its X axis and c[3] the one
  // along its Y axis.
  bx->GetCorners(c, 0);
  EXPECT_NEAR(quads[0]->Origin.X, c[0].X, 1e-3);
  EXPECT_NEAR(quads[0]->Origin.Y, c[0].Y, 1e-3);
  // The quad is recorded as an origin and two edge vectors, so the axes are compared with
  // differences of corners, not with the corners themselves.
  EXPECT_NEAR(quads[0]->AxisX.X, c[1].X - c[0].X, 1e-3);
  EXPECT_NEAR(quads[0]->AxisY.Y, c[3].Y - c[0].Y, 1e-3);
  EXPECT_EQ(quads[0]->Fill.Gradient, 0);
  ASSERT_NE(bx->Shadow, nullptr);
  // The shadow takes over the gradient kind and both alphas, so it fades across the box just as
  // the fill does.
  EXPECT_EQ(bx->ShadowParams.GradientMode, 0);
  EXPECT_EQ(bx->ShadowParams.GradientAlpha1, 255);
  EXPECT_EQ(bx->ShadowParams.GradientAlpha2, 40);
  EXPECT_TRUE(bx->Shadow->Reduced);
  const TFloatRect& r = bx->Shadow->Params.Rect;
  // The scale is the square root of the rectangle's area, the side of a square equally large: a
  // 200 x 50 rectangle would give 100.
  EXPECT_FLOAT_EQ(bx->Shadow->DistanceScale, std::sqrt((r.Right - r.Left) * (r.Bottom - r.Top)));
  // Same parameters: the shadow is kept.
  TShadow* first = bx->Shadow;
  bx->UpdateShadow();
  EXPECT_EQ(bx->Shadow, first);
}

TEST(Box, SplitterDrawsOnlyItsChildrenAndFrameDrawsLikeABox) {
  ShowBuilder b;
  IniNode& split = b.AddObject(Root(b), "split", "Splitter");
  // Size and colour are set so that the splitter has something it could fill; its missing quad is
  // then due to its kind, not to empty parameters.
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
  // Switched on only after the slide is built, because KindLinks turns it off; the KindLinks
  // destructor restores the value found at the start.
  ColorManagementOff = false;
  TFColor c1, c2;
  // TFColor is filled in the order blue, green, red, so this is the "#204060" of the boxes above.
  TransformColor(nullptr, c1, TFColor{0x60, 0x40, 0x20});
  TransformColor(nullptr, c2, TFColor{0xC0, 0xB0, 0xA0});
  auto* g = static_cast<TGlmBox*>(s.Child(0));
  auto* same = static_cast<TGlmBox*>(s.Child(1));
  auto* none = static_cast<TGlmBox*>(s.Child(2));
  // Called directly, since the boxes were created while colour management was still off.
  for (TGlmBox* x : {g, same, none}) x->UpdateDisplayColors();
  EXPECT_EQ(g->DrawColor1.R, c1.R);
  EXPECT_EQ(g->DrawColor2.G, c2.G);
  // Both colours of this box have the same RGB, so the second must show the converted first
  // colour, yet keep its own alpha of 9.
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
  // The position is appended to the type to keep names unique: a stencil in third place is called
  // "MaskStencil2".
  for (const char* p : Parts) b.AddObject(vp, p + std::to_string(i++), p);
  return b;
}

}  // namespace

TEST(ViewPort, DrawsOnlyWithStencilAndContent) {
  struct Case {
    std::initializer_list<const char*> Parts;
    bool Drawn;
  };
  // One part alone is not enough, and the order of the two does not matter: the last case puts the
  // content before the stencil.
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
  // The opacity sits on the viewport itself; it has to arrive below as the value of the layer
  // call.
  b.AddKeyPoint(vp, "K", 0).Add("Opacity", "40");
  // Set on a single part, so the test can tell a value read from the project from the default of 1
  // that the other two parts keep.
  vp.FindObject("MaskStencil2")->Add("TranspForClick", 0);
  KindSlide s(b);
  auto* v = dynamic_cast<TGlmViewPort*>(s.Child(0));
  ASSERT_NE(v, nullptr);
  EXPECT_FLOAT_EQ(v->Size.X, 800);  // the design size: the slide's
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(kSlide);
  // Draws the viewport directly instead of the slide, so the recorded calls come from it and its
  // parts alone.
  v->Draw(d.Get());
  auto layers = d->Of("DrawViewPortLayers");
  ASSERT_EQ(layers.size(), 1u);
  // Item is the stencil and Item2 the content. Of the stencils at positions 0 and 2 the later one
  // is used.
  EXPECT_EQ(layers[0]->Item, v->GetChild(2));
  EXPECT_EQ(layers[0]->Item2, v->GetChild(1));
  EXPECT_EQ(layers[0]->Image, nullptr);
  EXPECT_DOUBLE_EQ(layers[0]->Value, 40);
  // Nothing else is drawn: the parts appear only through the layers.
  EXPECT_TRUE(d->DrawnItems().empty());
  for (int i = 0; i < 3; ++i) {
    // The stencil that lost is resized too; the size goes to each part, not just to the two that
    // are composed.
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
  // The flags are raised by hand, so finding them lowered after Draw proves that the parameter
  // update ran although nothing was drawn.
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

// Draws one slide as the root item of a frame. The slide is held by a plain pointer, so the
// KindSlide that owns it must outlive the render.
class TBoxScene : public TDrawItem {
  KV_CLASS(TBoxScene)
  TGlmSlide* Slide = nullptr;
  void Draw(T3DDrawer* D) override {
    D->SetViewOffset(TFloatPoint{0, 0});
    D->Screen->Clear(0xFF000000u, false);
    D->DrawItem(Slide);
  }
};

class BoxGL : public OffscreenGLFixture {};

}  // namespace

TEST_F(BoxGL, DiagonalGradientCorners) {
  T3DScreen* screen = MakeScreen(640, 360);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  screen->BeginDraw();
  screen->EndDraw(false);
  ShowBuilder b;
  // The box has the design size and therefore fills the 640 x 360 slide, so the corners of the
  // grabbed picture are the corners of the gradient.
  b.AddBox(Root(b), "box", 1920, 1080, "#FF0000").Set("FillMode", "TLBRGradient").Add("Color2", "#0000FF");
  KindSlide s(b, TFloatPoint{640, 360});
  s.Slide->SetTime(0, true);
  s.Slide->CreateDeviceResources(d.Get());
  Ref<TBoxScene> scene = New<TBoxScene>();
  scene->Slide = s.Slide.Get();
  d->NoPresent = true;
  d->RenderItem(scene.Get());
  Ref<TImage> grabbed = d->GrabScreen();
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
