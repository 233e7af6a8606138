// Helpers of the tiled-picture, texture-cache and feathered-quad tests: the
// generated pictures, a recording renderer that makes a screen ready without
// a device (its vertex lists keep what they are given), a picture store that
// records the formats asked of it, and the offscreen GL fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/app/kvApplication.h"
#include "foundation/app/winApplication.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "platform/d3d/osD3D9.h"
#include "render3d/d3d9/DXDev3D.h"
#include "render3d/screen/Dev3DApp2.h"
#include "tests/common/DisplayCheck.h"
#include "tests/render3d/OffscreenGLFixture.h"

namespace tiling_test {

// One colour per pixel of a picture up to 1024 × 1024: r = x mod 256,
// g = y mod 256, b = x div 256 + 4 × (y div 256); opaque.
inline uint32_t PatternPixel(int X, int Y) {
  return 0xFF000000u | uint32_t(X % 256) << 16 | uint32_t(Y % 256) << 8 | uint32_t(X / 256 + 4 * (Y / 256));
}

inline Ref<TSysBitmap> PatternBitmap(int W, int H) {
  Ref<TSysBitmap> b = CreateSysBitmap(W, H, pfA8R8G8B8);
  for (int y = 0; y < H; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(b->Rows[size_t(y)]);
    for (int x = 0; x < W; ++x) row[x] = PatternPixel(x, y);
  }
  return b;
}

inline Ref<TSysBitmap> SolidBitmap(int W, int H, TPixelFormat* Format, TFColorA Colour) {
  Ref<TSysBitmap> b = CreateSysBitmap(W, H, Format);
  b->FillRect(TRect{0, 0, W, H}, Colour);
  return b;
}

inline uint32_t PixelAt(TSysBitmap* B, int X, int Y) {
  return reinterpret_cast<const uint32_t*>(B->Rows[size_t(Y)])[X];
}

// A vertex list that keeps the vertices it is given.
class TRecordingList : public T3DVertexList {
  KV_CLASS(TRecordingList)
  std::vector<TVertexParams>* Out = nullptr;
  bool SetDrawRange(int32_t, int32_t, uint8_t) override { return true; }
  bool Upload(int32_t, const TVertexParams* Vertices, int32_t First, int32_t Count) override {
    if (Out) Out->insert(Out->end(), Vertices + First, Vertices + First + Count);
    return true;
  }
};

// A ready renderer without a device: makes no textures, records every
// drawn vertex into Drawn.
class TRecordingRenderer : public T3DRenderer {
  KV_CLASS(TRecordingRenderer)
  TRecordingRenderer() : T3DRenderer(nullptr) {}
  std::vector<TVertexParams> Drawn;
  int Draws = 0;

  void SetBounds() override {}
  bool BeginScene() override { return true; }
  bool EndScene() override { return true; }
  bool Present(const TRect*, intptr_t, const TRect*, intptr_t, uint32_t) override { return true; }
  bool Clear(const TRect*, int32_t, uint32_t, float, uint32_t) override { return true; }
  bool ResetStates() override { return true; }
  bool SetRenderTarget(T3DSurface*) override { return true; }
  T3DSurface* GetRenderTarget() override { return nullptr; }
  bool GetBackBuffer(Ref<T3DSurface>&) override { return false; }
  bool SetViewport(const TRect&, float, float) override { return true; }
  bool Draw(T3DTexture* const*, int32_t, T3DVertexList*, TDrawOperator*) override {
    ++Draws;
    return true;
  }
  bool SetTexture(int32_t, T3DTexture*) override { return true; }
  Ref<T3DTexture> CreateTexture(uint8_t, const TTextureSize&, const TTextureSize&, bool) override { return nullptr; }
  Ref<T3DTexture> CreateVolumeTexture(int32_t, int32_t, int32_t) override { return nullptr; }
  Ref<T3DVertexList> CreateVertexList(int32_t, uint32_t, int32_t) override {
    Ref<TRecordingList> l = New<TRecordingList>();
    l->Out = &Drawn;
    return l;
  }
  bool StretchRect(T3DSurface*, T3DSurface*, const TRect*, const TRect*, int32_t) override { return true; }
  bool SetTransform(int32_t, const float*) override { return true; }
  bool SetNoCulling(bool) override { return true; }
  TFloatPoint GetTexelOffset() override { return TFloatPoint{}; }
  Ref<TDrawOperator> CreatePixelShader(const TByteString& Code, uint8_t Kind) override {
    return TDrawOperator::Create(Kind, Code);
  }
  bool SetPixelShader(TDrawOperator*) override { return true; }
  bool SetShaderConstants(int32_t, const float*, int32_t, bool) override { return true; }
};

// A screen made ready by a recording renderer.
inline Ref<T3DScreen> RecordingScreen(TRecordingRenderer** Renderer = nullptr) {
  Ref<T3DScreen> s = New<T3DScreen>();
  Ref<TRecordingRenderer> r = New<TRecordingRenderer>();
  if (Renderer) *Renderer = r.Get();
  s->Renderer = r;
  return s;
}

// A picture store of W × H in its own format that makes every level as a
// solid bitmap in the format asked for (its own when none) and records the
// requests.
class TFakeStore : public TBitmapStore {
  KV_CLASS(TFakeStore)
  TFakeStore(int W, int H, TPixelFormat* Own) {
    Params.Name = u"fake";
    Params.Size = TPoint{W, H};
    Params.PixelFormat = Own;
  }
  struct TRequest {
    int32_t Level;
    TPixelFormat* Format;
  };
  std::vector<TRequest> Requests;

  void GetMipLevel(TLevelRec& Entry, int32_t Level, TPixelFormat* PixelFormat, TBitmapClass) override {
    Requests.push_back({Level, PixelFormat});
    TPixelFormat* f = PixelFormat ? PixelFormat : Params.PixelFormat;
    const int w = std::max(Params.Size.X >> Level, 1), h = std::max(Params.Size.Y >> Level, 1);
    Entry.Bitmap = SolidBitmap(w, h, f, TFColorA{40, 80, 120, 128}).Detach();
    Entry.Owned = true;
    Entry.Level = Level;
  }
};

inline Ref<TImage> FakePicture(int W, int H, TPixelFormat* Own, TFakeStore** Store = nullptr) {
  Ref<TFakeStore> store = New<TFakeStore>(W, H, Own);
  if (Store) *Store = store.Get();
  return TImage::Create(store.Get());
}

// Screens on offscreen devices: without DISPLAY the cases skip, with one
// they fail when no OpenGL 3.3 core context can be made.
class OffscreenGL : public OffscreenGLFixture {
 protected:
  os::d3d::test::CallRecording Recording;  // Calls reads them
  std::vector<std::string> Calls(T3DScreen* s) {
    return os::d3d::test::DeviceCalls(static_cast<T3DRenderer9*>(s->Renderer.Get())->Store->Device);
  }

};

}  // namespace tiling_test
