// The slide compositor drawing a 1920 × 1080 picture (its texture filled
// before timing) in an outermost frame that is not presented, beside plain
// OpenGL 3.3 on the same context drawing the same picture as one textured
// quad into a framebuffer object of that size. Both end with glFinish, and
// both take wall-clock time: the software rasteriser draws on threads of its
// own. The two read-backs are compared once (±2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchGL.h"
#include "bench/BenchInputs.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"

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
struct TProjectSide : bench::TCompositorSide {
  Ref<TImage> Picture;
  Ref<TPictureItem> Item;
  std::vector<uint8_t> Pixels;  // B, G, R, A rows, top first

  void Frame() { TCompositorSide::Frame(Item.Get()); }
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
//
// It samples as the compositor's picture tiles do at one texel a pixel:
// level 0, filtered linearly (the tiles' mip chain and anisotropy only come
// into play where a picture is drawn smaller). The tiles are cut from the
// picture with a one-pixel border, so the reference's texture is the
// picture with its edges repeated once around it, sampled one texel in.
struct TReferenceSide : bench::TGLQuadTarget {
  GLuint Texture = 0;

  void Make(const std::vector<uint8_t>& Pixels) {
    const os::GLFunctions& gl = os::GL();
    const bench::TGLState saved = bench::TGLState::Save();
    constexpr int w = kWidth + 2, h = kHeight + 2;
    std::vector<uint8_t> bordered(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int sx = std::clamp(x - 1, 0, kWidth - 1), sy = std::clamp(y - 1, 0, kHeight - 1);
        std::memcpy(&bordered[(size_t(y) * w + x) * 4], &Pixels[(size_t(sy) * kWidth + sx) * 4], 4);
      }
    gl.GenTextures(1, &Texture);
    bench::TGLState::Bind(0, GL_TEXTURE_2D, Texture);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, bordered.data());
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    TGLQuadTarget::Make(kPair, kWidth, kHeight,
                        "#version 330 core\nuniform sampler2D pic;\nin vec2 uv;\nout vec4 color;\n"
                        "const vec2 size = vec2(1920.0, 1080.0);\n"
                        "void main() { color = texture(pic, (uv * size + 1.0) / (size + 2.0)); }\n");
    gl.Uniform1i(gl.GetUniformLocation(Program, "pic"), 0);
    saved.Restore();
  }

  void Frame() {
    const bench::TGLState saved = bench::TGLState::Save();
    Begin();
    bench::TGLState::Bind(0, GL_TEXTURE_2D, Texture);
    Draw();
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

[[maybe_unused]] const bool kRegistered = [] {
  bench::RegisterFramePair(kPair, kWidth, kHeight, &Project, &Reference);
  return true;
}();

}  // namespace
