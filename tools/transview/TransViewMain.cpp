// transview TYPE PROGRESS OUT.bmp [WIDTH HEIGHT]: draws two generated slides
// (outgoing: red and yellow squares; incoming: a blue grid) through the
// transition of type TYPE (1 dissolve, 2 hourhand, 3 shapes, 4 gates, 5 page,
// 6 mosaic, 7 push, 8 slide, 9 curling, 10 flip, 11 swap; each in one
// variant) at PROGRESS (0..1) on an offscreen device of WIDTH × HEIGHT
// (default 640 × 360) and writes the frame as a BMP file, for looking at
// transitions by eye. Needs an OpenGL 3.3 core context (a DISPLAY).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "foundation/app/kvApplication.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/strings/kvUTF8.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/kvPrintUtils.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/screen/Dev3DApp2.h"
#include "render3d/transitions/kvGlmTypes2.h"
#include "startup/kvStartup.h"

namespace {

class TPictureSlide : public TDrawItem {
  KV_CLASS(TPictureSlide)
  Ref<TImage> Picture;
  void Draw(T3DDrawer* Drawer) override {
    Drawer->DrawImage(Picture.Get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                      DefaultDrawImageParams);
  }
};

class TScene : public TDrawItem {
  KV_CLASS(TScene)
  TDrawItem* Outgoing = nullptr;
  TDrawItem* Incoming = nullptr;
  TGlmFilter* Transition = nullptr;
  TFloatPoint Size;
  void Draw(T3DDrawer* Drawer) override {
    Drawer->SetViewOffset(TFloatPoint{0, 0});
    Drawer->Screen->Clear(0xFF000000u, false);
    Drawer->DrawTransition(Outgoing, Incoming, Transition, Drawer->View, Size);
  }
};

// W × H pixels (0xAARRGGBB) of one of the two slides.
Ref<TImage> SlidePicture(int W, int H, bool Incoming) {
  Ref<TSysBitmap> b = CreateSysBitmap(W, H, pfA8R8G8B8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t c;
      if (Incoming)
        c = (x % 40 < 3 || y % 40 < 3) ? 0xFFFFFFFFu : 0xFF000000u | uint32_t(40 + 120 * y / H) << 8 | 200u;
      else
        c = ((x / 48 + y / 48) % 2) ? 0xFFE02020u : 0xFFF0D000u;
      std::memcpy(b->Rows[size_t(y)] + 4 * x, &c, 4);
    }
  return ImageFromBitmap(b.Detach(), true, String());
}

Ref<TGlmEffect> EffectOfType(int32_t Type) {
  struct TVariant {
    std::vector<int> Flags;
    std::vector<int32_t> Ints;
    std::vector<float> Floats;
  };
  static const TVariant variants[12] = {
      {{}, {}, {}},
      {{}, {}, {}},                              // 1 dissolve
      {{6, 2, 3}, {}, {}},                       // 2 hourhand
      {{4}, {50, 50, 0, 0}, {}},                 // 3 shapes
      {{0}, {}, {}},                             // 4 gates
      {{0}, {}, {}},                             // 5 page
      {{}, {7, 5, 40, 1234}, {}},                // 6 mosaic
      {{2}, {}, {}},                             // 7 push
      {{0}, {}, {}},                             // 8 slide
      {{2, 3}, {}, {}},                          // 9 curling
      {{1}, {}, {}},                             // 10 flip
      {{3}, {}, {0.3f, 0.4f, 45}},               // 11 swap
  };
  const TVariant& v = variants[Type];
  Ref<TGlmEffect> e = TGlmEffect::Create(Type);
  e->Flags.assign(12, 0);
  for (const int f : v.Flags) e->Flags[size_t(f)] = 1;
  e->IntParams = v.Ints.empty() ? std::vector<int32_t>(4, 0) : v.Ints;
  e->FloatParams = v.Floats.empty() ? std::vector<float>(3, 0) : v.Floats;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: transview TYPE PROGRESS OUT.bmp [WIDTH HEIGHT]\n");
    return 2;
  }
  const int type = std::atoi(argv[1]);
  const double progress = std::atof(argv[2]);
  const int w = argc == 6 ? std::atoi(argv[4]) : 640, h = argc == 6 ? std::atoi(argv[5]) : 360;
  if (type < 1 || type > 11 || !(progress >= 0 && progress <= 1) || w < 1 || h < 1 || w > 4096 || h > 4096) {
    std::fprintf(stderr, "transview: TYPE 1..11, PROGRESS 0..1, WIDTH and HEIGHT 1..4096\n");
    return 2;
  }
  try {
    InitAllModules();
    SkipLeakReport = true;
    if (!Application) ApplicationFactory();
    T3DEngine* engine = Get3DEngine();
    if (!engine) {
      std::fprintf(stderr, "transview: no OpenGL 3.3 core context\n");
      return 1;
    }
    Ref<TRendererDevice> device = engine->AllocOffscreenDevice(w, h);
    Ref<T3DScreen> screen = New<T3DScreen>();
    screen->SetDrawDevice(device.Get());
    Ref<T3DDrawer> drawer = New<T3DDrawer>(screen.Get());
    drawer->CreateShaders();
    drawer->NoPresent = true;
    // The effecter clips to the slide rectangle of the view applied last.
    drawer->SetViewOffset(TFloatPoint{0, 0});
    Ref<TPictureSlide> slides[2];
    for (int i = 0; i < 2; ++i) {
      slides[i] = New<TPictureSlide>();
      slides[i]->Picture = SlidePicture(w, h, i == 1);
    }
    const double duration = 1000;
    Ref<TGlmFilter> transition = TGlmFilter::Create();
    transition->Effect = EffectOfType(type).Detach();
    transition->Duration = duration;
    // Progress 1 is the end: the incoming slide alone.
    transition->Time = progress * duration;
    Ref<TScene> scene = New<TScene>();
    scene->Outgoing = slides[0].Get();
    scene->Incoming = slides[1].Get();
    scene->Transition = transition.Get();
    scene->Size = TFloatPoint{float(w), float(h)};
    drawer->RenderItem(scene.Get());
    Ref<TSysBitmap> frame = CreateSysBitmap(w, h, pfR8G8B8);
    String name;
    Utf8ToWide(name, argv[3]);
    if (!drawer->CopyBackBufferTo(frame.Get()) || !SaveBitmapToBmpFile(frame.Get(), name)) {
      std::fprintf(stderr, "transview: the frame was not written to %s\n", argv[3]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transview: %s\n", e.what());
    return 1;
  }
  return 0;
}
