// The slide compositor drawing a 1920 × 1080 picture (its texture filled
// before timing) in an outermost frame that is not presented, beside plain
// OpenGL 3.3 on the same context drawing the same picture as one textured
// quad into a framebuffer object of that size. Both end with glFinish, and
// both take wall-clock time: the software rasteriser draws on threads of its
// own. The two read-backs are compared once (±2).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchGL.h"
#include "bench/BenchInputs.h"
#include "foundation/kvApplication.h"
#include "graphics/SysBitmap.h"
#include "graphics/SysImage.h"
#include "graphics/kvImage.h"
#include "graphics/kvPixelFormat.h"
#include "platform/d3d/osGL.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/screen/Dev3DApp2.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kPair = "Compositor/DrawImage-1080p";

class TPictureItem : public TDrawItem {
  KV_CLASS(TPictureItem)
  TImage* Picture = nullptr;
  void Draw(T3DDrawer* Drawer) override {
    Drawer->SetViewOffset(TFloatPoint{0, 0});
    Drawer->DrawImage(Picture, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                      DefaultDrawImageParams);
  }
};

// The compositor's side, made on first use and kept for the program's life.
struct TProjectSide : bench::TOffscreenCompositor {
  Ref<TImage> Picture;
  Ref<TPictureItem> Item;
  std::vector<uint8_t> Pixels;  // B, G, R, A rows, top first

  void Frame() {
    Drawer->RenderItem(Item.Get());
    os::GL().Finish();
  }
};

TProjectSide& Project() {
  static TProjectSide* side = [] {
    auto* s = new TProjectSide;
    s->Make(kPair, kWidth, kHeight);
    const bench::Bytes rgb = bench::PhotoPixels(kWidth, kHeight, 3);
    Ref<TSysBitmap> b = CreateSysBitmap(kWidth, kHeight, pfA8R8G8B8);
    s->Pixels.resize(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
        uint8_t* q = &s->Pixels[(size_t(y) * kWidth + x) * 4];
        q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
        std::memcpy(b->Rows[size_t(y)] + 4 * x, q, 4);
      }
    s->Picture = ImageFromBitmap(b.Detach(), true, String());
    s->Item = New<TPictureItem>();
    s->Item->Picture = s->Picture.Get();
    s->Frame();  // the texture is made and filled here
    return s;
  }();
  return *side;
}

// The plain GL side: the picture uploaded once, one quad into an FBO.
struct TReferenceSide {
  GLuint Texture = 0, Target = 0, Fbo = 0, Program = 0, Vao = 0;

  void Make(const std::vector<uint8_t>& Pixels) {
    const os::GLFunctions& gl = os::GL();
    const bench::TGLState saved = bench::TGLState::Save();
    Texture = bench::MakeGLTexture(Pixels.data(), kWidth, kHeight);
    Target = bench::MakeGLTexture(nullptr, kWidth, kHeight);
    Fbo = bench::MakeGLFramebuffer(kPair, Target);
    Program = bench::LinkGLProgram(kPair, bench::kGLQuadVertex,
                                   "#version 330 core\nuniform sampler2D pic;\nin vec2 uv;\nout vec4 color;\n"
                                   "void main() { color = texture(pic, uv); }\n");
    gl.UseProgram(Program);
    gl.Uniform1i(gl.GetUniformLocation(Program, "pic"), 0);
    Vao = bench::MakeGLUnitQuad();
    saved.Restore();
  }

  void Frame() {
    const os::GLFunctions& gl = os::GL();
    const bench::TGLState saved = bench::TGLState::Save();
    gl.BindFramebuffer(GL_FRAMEBUFFER, Fbo);
    gl.Viewport(0, 0, kWidth, kHeight);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.UseProgram(Program);
    gl.BindVertexArray(Vao);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, Texture);
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
    gl.Finish();
    saved.Restore();
  }
};

TReferenceSide& Reference() {
  static TReferenceSide* side = [] {
    auto* s = new TReferenceSide;
    s->Make(Project().Pixels);
    return s;
  }();
  return *side;
}

void Check() {
  TProjectSide& p = Project();
  TReferenceSide& r = Reference();
  p.Frame();
  r.Frame();
  bench::RequireBackBufferLike(kPair, p.Screen.Get(), bench::ReadGLFramebuffer(r.Fbo, kWidth, kHeight), kWidth, kHeight);
}

[[maybe_unused]] const bool kRegistered = [] {
  bench::RegisterPair(
      kPair, Check,
      [](benchmark::State& State) {
        TProjectSide& p = Project();
        for (auto _ : State) p.Frame();
      },
      [](benchmark::State& State) {
        TReferenceSide& r = Reference();
        for (auto _ : State) r.Frame();
      },
      true);
  return true;
}();

}  // namespace
