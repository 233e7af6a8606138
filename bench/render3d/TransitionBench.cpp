// One 1920 × 1080 frame of the compositor's transition drawing between two
// picture slides (their textures filled before timing), not presented:
// the cross-fade at p = 0.5 beside plain OpenGL 3.3 on the same context
// doing the same work (the outgoing picture drawn, the incoming one drawn
// into a framebuffer object, that target drawn over it at alpha 127). Both
// end with glFinish and take wall-clock time; the two read-backs are
// compared once (±2). The other transition types at p = 0.5 are timed
// against the same reference and goal (bench/table.py maps them to it).
#include <benchmark/benchmark.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench/BenchGL.h"
#include "bench/BenchInputs.h"
#include "foundation/app/kvApplication.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/screen/Dev3DApp2.h"
#include "render3d/transitions/kvGlmTypes2.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kDuration = 1000;
constexpr const char* kPair = "Transition/CrossFade-1080p";

class TPictureItem : public TDrawItem {
  KV_CLASS(TPictureItem)
  TImage* Picture = nullptr;
  void Draw(T3DDrawer* Drawer) override {
    Drawer->DrawImage(Picture, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                      DefaultDrawImageParams);
  }
};

// The scene root of a transition frame: both slides under the whole view.
class TTransitionScene : public TDrawItem {
  KV_CLASS(TTransitionScene)
  TDrawItem* Outgoing = nullptr;
  TDrawItem* Incoming = nullptr;
  TGlmFilter* Transition = nullptr;
  void Draw(T3DDrawer* Drawer) override {
    Drawer->SetViewOffset(TFloatPoint{0, 0});
    Drawer->DrawTransition(Outgoing, Incoming, Transition, Drawer->View, TFloatPoint{float(kWidth), float(kHeight)});
  }
};

// B, G, R, A rows, top first: a generated photo, or its negative.
std::vector<uint8_t> PictureBytes(bool Negative) {
  const bench::Bytes rgb = bench::PhotoPixels(kWidth, kHeight, 3);
  std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
    for (int c = 0; c < 3; ++c) {
      const uint8_t v = rgb[i * 3 + size_t(2 - c)];
      px[i * 4 + size_t(c)] = Negative ? uint8_t(255 - v) : v;
    }
    px[i * 4 + 3] = 255;
  }
  return px;
}

Ref<TImage> ImageOf(const std::vector<uint8_t>& Pixels) {
  Ref<TSysBitmap> b = CreateSysBitmap(kWidth, kHeight, pfA8R8G8B8);
  for (int y = 0; y < kHeight; ++y) std::memcpy(b->Rows[size_t(y)], &Pixels[size_t(y) * kWidth * 4], size_t(kWidth) * 4);
  return ImageFromBitmap(b.Detach(), true, String());
}

Ref<TGlmEffect> Effect(int32_t Type, std::initializer_list<int> SetFlags, std::vector<int32_t> Ints = {0, 0, 0, 0},
                       std::vector<float> Floats = {0, 0, 0}) {
  Ref<TGlmEffect> e = TGlmEffect::Create(Type);
  e->Flags.assign(12, 0);
  for (const int f : SetFlags) e->Flags[size_t(f)] = 1;
  e->IntParams = std::move(Ints);
  e->FloatParams = std::move(Floats);
  return e;
}

// The compositor's side, made on first use and kept for the program's life.
struct TProjectSide : bench::TOffscreenCompositor {
  Ref<TImage> Pictures[2];
  Ref<TPictureItem> Slides[2];
  Ref<TTransitionScene> Scene;
  std::vector<uint8_t> Pixels[2];  // outgoing, incoming

  // One frame of Transition at its time.
  void Frame(TGlmFilter* Transition) {
    Scene->Transition = Transition;
    Drawer->RenderItem(Scene.Get());
    os::GL().Finish();
  }
};

TProjectSide& Project() {
  static TProjectSide* side = [] {
    auto* s = new TProjectSide;
    s->Make(kPair, kWidth, kHeight);
    s->Scene = New<TTransitionScene>();
    for (int i = 0; i < 2; ++i) {
      s->Pixels[i] = PictureBytes(i == 1);
      s->Pictures[i] = ImageOf(s->Pixels[i]);
      s->Slides[i] = New<TPictureItem>();
      s->Slides[i]->Picture = s->Pictures[i].Get();
    }
    s->Scene->Outgoing = s->Slides[0].Get();
    s->Scene->Incoming = s->Slides[1].Get();
    return s;
  }();
  return *side;
}

// A transition record half-way through Effect, its filter made and the
// picture textures filled by one frame.
Ref<TGlmFilter> HalfWay(Ref<TGlmEffect> E) {
  Ref<TGlmFilter> t = TGlmFilter::Create();
  t->Effect = E.Detach();
  t->Duration = kDuration;
  t->Time = kDuration * 0.5;
  Project().Frame(t.Get());
  if (!t->Filter) bench::FailPair(kPair, "no filter for a transition type");
  return t;
}

TGlmFilter* CrossFade() {
  static TGlmFilter* t = HalfWay(Effect(1, {})).Detach();
  return t;
}

// The plain GL side: both pictures uploaded once; the screen and the layer
// are framebuffer objects.
struct TReferenceSide {
  GLuint Pictures[2] = {}, ScreenTex = 0, LayerTex = 0, ScreenFbo = 0, LayerFbo = 0, Program = 0, Vao = 0;
  GLint Alpha = -1;

  void Make(const TProjectSide& P) {
    const os::GLFunctions& gl = os::GL();
    const bench::TGLState saved = bench::TGLState::Save();
    for (int i = 0; i < 2; ++i) Pictures[i] = bench::MakeGLTexture(P.Pixels[i].data(), kWidth, kHeight);
    ScreenTex = bench::MakeGLTexture(nullptr, kWidth, kHeight);
    LayerTex = bench::MakeGLTexture(nullptr, kWidth, kHeight);
    ScreenFbo = bench::MakeGLFramebuffer(kPair, ScreenTex);
    LayerFbo = bench::MakeGLFramebuffer(kPair, LayerTex);
    Program = bench::LinkGLProgram(kPair, bench::kGLQuadVertex,
                                   "#version 330 core\nuniform sampler2D pic;\nuniform vec4 alpha;\nin vec2 uv;\n"
                                   "out vec4 color;\n"
                                   "void main() { color = vec4(texture(pic, uv).rgb, alpha.x); }\n");
    gl.UseProgram(Program);
    gl.Uniform1i(gl.GetUniformLocation(Program, "pic"), 0);
    Alpha = gl.GetUniformLocation(Program, "alpha");
    Vao = bench::MakeGLUnitQuad();
    saved.Restore();
  }

  static void Draw(GLuint Fbo, GLuint Texture) {
    const os::GLFunctions& gl = os::GL();
    gl.BindFramebuffer(GL_FRAMEBUFFER, Fbo);
    gl.BindTexture(GL_TEXTURE_2D, Texture);
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
  }

  void Frame() {
    const os::GLFunctions& gl = os::GL();
    const bench::TGLState saved = bench::TGLState::Save();
    gl.Viewport(0, 0, kWidth, kHeight);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.UseProgram(Program);
    gl.BindVertexArray(Vao);
    gl.ActiveTexture(GL_TEXTURE0);
    const float opaque[4] = {1, 0, 0, 0}, half[4] = {127.0f / 255.0f, 0, 0, 0};
    gl.Uniform4fv(Alpha, 1, opaque);
    Draw(ScreenFbo, Pictures[0]);
    Draw(LayerFbo, Pictures[1]);
    gl.Enable(GL_BLEND);
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.Uniform4fv(Alpha, 1, half);
    Draw(ScreenFbo, LayerTex);
    gl.Finish();
    saved.Restore();
  }
};

TReferenceSide& Reference() {
  static TReferenceSide* side = [] {
    auto* s = new TReferenceSide;
    s->Make(Project());
    return s;
  }();
  return *side;
}

void Check() {
  TProjectSide& p = Project();
  TReferenceSide& r = Reference();
  p.Frame(CrossFade());
  r.Frame();
  bench::RequireBackBufferLike(kPair, p.Screen.Get(), bench::ReadGLFramebuffer(r.ScreenFbo, kWidth, kHeight), kWidth,
                               kHeight);
}

[[maybe_unused]] const bool kRegistered = [] {
  bench::RegisterPair(
      kPair, Check,
      [](benchmark::State& State) {
        TProjectSide& p = Project();
        TGlmFilter* t = CrossFade();
        for (auto _ : State) p.Frame(t);
      },
      [](benchmark::State& State) {
        TReferenceSide& r = Reference();
        for (auto _ : State) r.Frame();
      },
      true);
  // Types 2-11, each in one variant, timed against the cross-fade's
  // reference without a goal of their own.
  struct TType {
    const char* Name;
    Ref<TGlmEffect> (*Make)();
  };
  static const TType types[] = {
      {"Transition/Type2-hourhand-1080p", [] { return Effect(2, {6, 2, 3}); }},
      {"Transition/Type3-shapes-1080p", [] { return Effect(3, {4}, {50, 50, 0, 0}); }},
      {"Transition/Type4-gates-1080p", [] { return Effect(4, {0}); }},
      {"Transition/Type5-page-1080p", [] { return Effect(5, {0}); }},
      {"Transition/Type6-mosaic-1080p", [] { return Effect(6, {}, {7, 5, 40, 1234}); }},
      {"Transition/Type7-push-1080p", [] { return Effect(7, {2}); }},
      {"Transition/Type8-slide-1080p", [] { return Effect(8, {0}); }},
      {"Transition/Type9-curling-1080p", [] { return Effect(9, {2, 3}); }},
      {"Transition/Type10-flip-1080p", [] { return Effect(10, {1}); }},
      {"Transition/Type11-swap-1080p", [] { return Effect(11, {3}, {0, 0, 0, 0}, {0.3f, 0.4f, 45}); }},
  };
  for (const TType& type : types)
    benchmark::RegisterBenchmark(type.Name,
                                 [&type](benchmark::State& State) {
                                   static std::vector<std::pair<const TType*, TGlmFilter*>> made;
                                   TGlmFilter* t = nullptr;
                                   for (auto& m : made)
                                     if (m.first == &type) t = m.second;
                                   if (!t) made.emplace_back(&type, t = HalfWay(type.Make()).Detach());
                                   TProjectSide& p = Project();
                                   for (auto _ : State) p.Frame(t);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return true;
}();

}  // namespace
