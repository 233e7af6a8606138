// Helpers of the show-object tests: project texts made with the show writer
// read into a tree, the slide roots found in it, property records loaded
// from them, slides built over a host, object kinds of the tests' own, and a
// compositor without a screen that records what the objects ask it to draw.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/kvIni.h"
#include "foundation/kvStream.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "show/loader/kvGlmUtils.h"
#include "show/objects/kvGlmObjectProps.h"
#include "show/objects/kvGlmObjects4.h"
#include "tests/show/ShowTestUtils.h"

namespace showtest {

inline Ref<TIniFile> ParseProject(const std::string& text) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size()), int32_t(text.size()));
  m->SetPosition(0);
  Ref<TIniFile> ini = TIniFile::Create();
  EXPECT_TRUE(ini->LoadFromStream(m.Get()));
  return ini;
}

inline Ref<TIniFile> ParseProject(const showwriter::ShowBuilder& b) { return ParseProject(b.Project().ToText(false)); }

// The "Root" container of slide N (from 1).
inline TIniList* SlideRoot(TIniFile* Project, int N = 1) {
  return FindRootContainer(Project->FindSection(W("Slide" + std::to_string(N))));
}

inline TKeyFrameTimeBase TimeBase(int32_t Length, int32_t In = 0, int32_t Out = 0) {
  TKeyFrameTimeBase t;
  t.SlideLength = Length;
  t.InEffectDuration = In;
  t.OutEffectDuration = Out;
  return t;
}

// The record of a slide's root, loaded with a time base.
inline Ref<TGlmObjectProps> LoadRoot(TIniFile* Project, const TKeyFrameTimeBase& Base, int N = 1) {
  Ref<TGlmObjectProps> p = New<TGlmObjectProps>();
  p->Load(SlideRoot(Project, N), Base);
  return p;
}

// ---------------------------------------------------------------------------
// The recording compositor

// One call the objects made, with its arguments (fields an operation does not
// have stay at their defaults).
struct TDrawCall {
  std::string Op;
  TDrawItem* Item = nullptr;  // DrawItem, PushViewParams, DrawViewPortLayers (the mask)
  TDrawItem* Item2 = nullptr;  // DrawViewPortLayers: the content
  TImage* Image = nullptr;
  T3DPoint Origin;
  TFloatPoint Anchor;
  T3DPoint AxisX;
  T3DPoint AxisY;
  T3DPoint Plane[3];
  TImageDrawParams ImageParams;
  TVideoDrawParams VideoParams;
  TFillParams Fill;
  TFloatPoint Points[3];
  TFloatPoint Width;
  TFloatPoint Size;
  TFColorA Colour{0, 0, 0, 0};
  float Opacity = 0;
  double Value = 0;  // DrawViewPortLayers' opacity
  bool Smooth = false;
  uint8_t Alpha = 0;
  TPoint Position{0, 0};
  TViewParams View;
  int32_t Width2 = 0, Height2 = 0;  // CreateYUVImage
  TYUVImage* Frame = nullptr;
};

// A compositor made without a screen: it draws nothing, answers IsReady
// True, records the operations show objects call and lets DrawItem call the
// item's Draw. View holds the view parameters of a slide of SlideSize.
class TRecordingDrawer : public T3DDrawer {
  KV_CLASS(TRecordingDrawer)
  std::vector<TDrawCall> Calls;

  explicit TRecordingDrawer(TFloatPoint SlideSize = TFloatPoint{800, 600}) : T3DDrawer(nullptr) {
    View.Viewport = TRect{0, 0, int32_t(SlideSize.X), int32_t(SlideSize.Y)};
    View.ViewSize = SlideSize;
    View.ViewRect = TFloatRect{0, 0, SlideSize.X, SlideSize.Y};
  }

  // The calls of one operation, in order.
  std::vector<const TDrawCall*> Of(std::string_view Op) const {
    std::vector<const TDrawCall*> r;
    for (const TDrawCall& c : Calls)
      if (c.Op == Op) r.push_back(&c);
    return r;
  }
  // The items given to DrawItem, in order.
  std::vector<TDrawItem*> DrawnItems() const {
    std::vector<TDrawItem*> r;
    for (const TDrawCall& c : Calls)
      if (c.Op == "DrawItem") r.push_back(c.Item);
    return r;
  }

  bool IsReady() override { return true; }
  bool PushViewParams(TDrawItem* Item, const TViewParams& Params) override {
    TDrawCall c{"PushViewParams"};
    c.Item = Item;
    c.View = Params;
    Calls.push_back(c);
    const TViewParams saved = View;
    View = Params;
    const bool r = DrawItem(Item);
    View = saved;
    return r;
  }
  bool DrawItem(TDrawItem* Item) override {
    TDrawCall c{"DrawItem"};
    c.Item = Item;
    Calls.push_back(c);
    Item->Draw(this);
    return true;
  }
  void DrawImage(TImage* Image, const T3DPoint& Origin, const TFloatPoint& Anchor, const T3DPoint& AxisX,
                 const T3DPoint& AxisY, const TImageDrawParams& P) override {
    TDrawCall c{"DrawImage"};
    c.Image = Image;
    c.Origin = Origin;
    c.Anchor = Anchor;
    c.AxisX = AxisX;
    c.AxisY = AxisY;
    c.ImageParams = P;
    Calls.push_back(c);
  }
  void UpdateCachedTexture(TImage* Image, const TImageDrawParams& P) override {
    TDrawCall c{"UpdateCachedTexture"};
    c.Image = Image;
    c.ImageParams = P;
    Calls.push_back(c);
  }
  T3DYUV* CreateYUVImage(int32_t Width, int32_t Height, bool /*RGBA*/) override {
    TDrawCall c{"CreateYUVImage"};
    c.Width2 = Width;
    c.Height2 = Height;
    Calls.push_back(c);
    return nullptr;
  }
  TRenderTargetTexture* BeginLayer() override {
    Calls.push_back(TDrawCall{"BeginLayer"});
    return nullptr;
  }
  void EndLayer() override { Calls.push_back(TDrawCall{"EndLayer"}); }
  void DrawLayer(TRenderTargetTexture* /*Layer*/, uint8_t Alpha, const TPoint& Position) override {
    TDrawCall c{"DrawLayer"};
    c.Alpha = Alpha;
    c.Position = Position;
    Calls.push_back(c);
  }
  void DrawViewPortLayers(TDrawItem* Mask, TDrawItem* Content, TImage* Tile, double Opacity) override {
    TDrawCall c{"DrawViewPortLayers"};
    c.Item = Mask;
    c.Item2 = Content;
    c.Image = Tile;
    c.Value = Opacity;
    Calls.push_back(c);
  }
  void DrawVideoFrame(TYUVImage* Frame, const T3DPoint& Origin, const TFloatPoint& Anchor, const T3DPoint& AxisX,
                      const T3DPoint& AxisY, const TVideoDrawParams& P) override {
    TDrawCall c{"DrawVideoFrame"};
    c.Frame = Frame;
    c.Origin = Origin;
    c.Anchor = Anchor;
    c.AxisX = AxisX;
    c.AxisY = AxisY;
    c.VideoParams = P;
    Calls.push_back(c);
  }
  void DrawQuadAntialiased(const T3DPoint& Origin, const TFloatPoint& Anchor, const T3DPoint& AxisX,
                           const T3DPoint& AxisY, const TFillParams& P) override {
    TDrawCall c{"DrawQuadAntialiased"};
    c.Origin = Origin;
    c.Anchor = Anchor;
    c.AxisX = AxisX;
    c.AxisY = AxisY;
    c.Fill = P;
    Calls.push_back(c);
  }
  void FillParallelogram(const TFloatPoint& A, const TFloatPoint& B, const TFloatPoint& C, TFColorA Colour) override {
    TDrawCall c{"FillParallelogram"};
    c.Points[0] = A;
    c.Points[1] = B;
    c.Points[2] = C;
    c.Colour = Colour;
    Calls.push_back(c);
  }
  void DrawBorder(const T3DPoint (&Plane)[3], const TFloatPoint& Anchor, const TFloatPoint& Width,
                  const TFloatPoint& Size, TFColorA Colour, float Opacity, bool Smooth) override {
    TDrawCall c{"DrawBorder"};
    for (int i = 0; i < 3; ++i) c.Plane[i] = Plane[i];
    c.Anchor = Anchor;
    c.Width = Width;
    c.Size = Size;
    c.Colour = Colour;
    c.Opacity = Opacity;
    c.Smooth = Smooth;
    Calls.push_back(c);
  }
};

// ---------------------------------------------------------------------------
// Slides and test kinds

inline TPoint TestSlideSize() { return TPoint{800, 600}; }
inline TIniSection* NoSection(const String&) { return nullptr; }

// A host without an accessor, answering an 800 x 600 slide.
inline Ref<TGlmSlideHost> MakeTestHost() {
  return TGlmSlideHost::Create(nullptr, false, String(), TSlideSizeCallBack::Of<&TestSlideSize>(),
                               TFindSectionCallBack::Of<&NoSection>());
}

// A slide of Size built from slide N of a project: timing set directly
// (Start, NextEffectBegin, effect lengths), props loaded, children made.
struct TestSlide {
  Ref<TIniFile> Project;
  Ref<TGlmSlideHost> Host;
  Ref<TGlmSlide> Slide;

  TestSlide(const showwriter::ShowBuilder& B, TFloatPoint Size, double Start, double NextEffectBegin,
            double In = 0, double Out = 0, int N = 1) {
    Project = ParseProject(B);
    Host = MakeTestHost();
    Slide = TGlmSlide::Create(Host.Get(), N - 1, nullptr);
    Slide->Start = Start;
    Slide->NextEffectBegin = NextEffectBegin;
    Slide->InEffectDuration = In;
    Slide->OutEffectDuration = Out;
    Slide->SetSize(Size);
    TKeyFrameTimeBase tb;
    tb.SlideLength = int32_t(std::nearbyint(NextEffectBegin - Start) + std::nearbyint(Out));
    tb.InEffectDuration = int32_t(std::nearbyint(In));
    tb.OutEffectDuration = int32_t(std::nearbyint(Out));
    Slide->Props->Load(SlideRoot(Project.Get(), N), tb);
    Slide->CreateChildren();
  }
  TGlmObject* Child(int I) const { return Slide->GetChild(I); }
};

// An object kind of the tests: records DrawContent into its drawer's calls,
// counts evaluations and can throw while drawing.
class TTestObject : public TGlmObject {
  KV_CLASS(TTestObject)
  int32_t Evaluations = 0;
  bool ThrowInDraw = false;

  void DrawContent(T3DDrawer* Drawer) override {
    if (auto* r = dynamic_cast<TRecordingDrawer*>(Drawer)) {
      TDrawCall c{"DrawContent"};
      c.Item = this;
      r->Calls.push_back(c);
    }
    if (ThrowInDraw) throw std::runtime_error("drawing failed");
  }
  void Evaluate(double T, bool WithChildren) override {
    ++Evaluations;
    TGlmObject::Evaluate(T, WithChildren);
  }
  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override {
    TGlmObject::ReadProperties(AProps, Reload);
    const TByteString size = GetBytes(FindItem(AProps->Node, u"Size"));
    TCommaList l;
    l.Init(size, ',');
    if (l.Count() == 2) SetSize(TFloatPoint{float(l.GetFloat(0, 0)), float(l.GetFloat(1, 0))});
  }
};

// Makes test objects for every kind but 0 while it lives.
struct TestKinds {
  TCreateGlmObjectHook Previous;
  TestKinds() : Previous(CreateGlmObjectHook) { CreateGlmObjectHook = &Make; }
  ~TestKinds() { CreateGlmObjectHook = Previous; }
  TestKinds(const TestKinds&) = delete;
  TestKinds& operator=(const TestKinds&) = delete;
  static TGlmObject* Make(uint8_t Kind, TGlmObject* Parent, TGlmObjectProps* Props) {
    if (Kind == pot_Unknown) return nullptr;
    return TGlmObject::Create<TTestObject>(Parent, Props);
  }
};

}  // namespace showtest
