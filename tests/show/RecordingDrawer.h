// A compositor made without a screen for the show-object tests and the
// frame benchmark: it draws nothing and records the operations show objects
// call, with their arguments. Kept free of the test framework so that the
// benchmarks can use it too.
#pragma once

#include <string_view>
#include <vector>

#include "render3d/compositor/DrawManager3D3.h"

namespace showtest {

// ---------------------------------------------------------------------------
// The recording compositor

// One call the objects made, with its arguments (fields an operation does not
// have stay at their defaults).
struct TDrawCall {
  explicit TDrawCall(std::string_view AOp = {}) : Op(AOp) {}
  std::string_view Op;  // the operation's name (a literal)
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
  TGlmFilter* Transition = nullptr;  // DrawTransition
};

// A compositor made without a screen: it draws nothing, answers IsReady
// True, records the operations show objects call and lets DrawItem call the
// item's Draw. View holds the view parameters of a slide of SlideSize.
class TRecordingDrawer : public T3DDrawer {
  KV_CLASS(TRecordingDrawer)
  std::vector<TDrawCall> Calls;
  int32_t ShaderLevel = 0;  // answered by GetShaderSupportLevel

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
  // Answered by PresentAgain, which records the call when it answers True.
  bool PresentsAgain = false;
  bool PresentAgain() override {
    if (PresentsAgain) Calls.push_back(TDrawCall{"PresentAgain"});
    return PresentsAgain;
  }
  int32_t GetShaderSupportLevel() override { return ShaderLevel; }
  void FillOutsideSlide(TFColor Colour) override {
    TDrawCall c{"FillOutsideSlide"};
    c.Colour = TFColorA{Colour.B, Colour.G, Colour.R, 255};
    Calls.push_back(c);
  }
  void BeginSharpenPass() override { Calls.push_back(TDrawCall{"BeginSharpenPass"}); }
  void EndSharpenPass(float Amount) override {
    TDrawCall c{"EndSharpenPass"};
    c.Opacity = Amount;
    Calls.push_back(c);
  }
  // Records the call; draws neither slide.
  void DrawTransition(TDrawItem* Outgoing, TDrawItem* Incoming, TGlmFilter* Transition, const TViewParams& AView,
                      const TFloatPoint& SlideSize) override {
    TDrawCall c{"DrawTransition"};
    c.Item = Outgoing;
    c.Item2 = Incoming;
    c.Transition = Transition;
    c.View = AView;
    c.Size = SlideSize;
    Calls.push_back(c);
  }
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

}  // namespace showtest
