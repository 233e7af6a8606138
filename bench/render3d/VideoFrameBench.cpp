// One 1920 × 1080 planar video frame through the slide compositor: the three
// planes written from memory through the image's plane locks, then drawn by
// DrawVideoFrame with two 32³ colour lookups in an outermost frame that is
// not presented. Beside it, plain OpenGL 3.3 on the same context uploads the
// same planes with glTexSubImage2D into R8 textures and draws them through a
// small program doing the same volume lookups into a framebuffer object of
// that size. Both end with glFinish and take wall-clock time (the software
// rasteriser draws on threads of its own); the read-backs are compared once
// (±2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/BenchGL.h"
#include "bench/BenchInputs.h"
#include "render3d/compositor/YUVImage.h"
#include "show/objects/ColorGradeGenerator.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kChromaWidth = kWidth / 2;
constexpr int kChromaHeight = kHeight / 2;
constexpr const char* kPair = "VideoFrame/DrawVideoFrame-1080p";

// The frame in memory: studio-range 4:2:0 planes of the photo-like picture,
// and the video colour cube both sides look up (32 × 1024, B, G, R, A).
struct TFrameData {
  bench::Bytes Planes[3];
  Ref<TSysBitmap> Cube;

  TFrameData() {
    const bench::Bytes rgb = bench::PhotoPixels(kWidth, kHeight, 3);
    Planes[0].resize(size_t(kWidth) * kHeight);
    Planes[1].resize(size_t(kChromaWidth) * kChromaHeight);
    Planes[2].resize(size_t(kChromaWidth) * kChromaHeight);
    auto byte = [](double V) { return uint8_t(std::clamp(std::lround(V), 0L, 255L)); };
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
        Planes[0][size_t(y) * kWidth + x] = byte(16 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255);
      }
    for (int y = 0; y < kChromaHeight; ++y)
      for (int x = 0; x < kChromaWidth; ++x) {
        double r = 0, g = 0, b = 0;
        for (int k = 0; k < 4; ++k) {
          const uint8_t* p = &rgb[(size_t(2 * y + k / 2) * kWidth + 2 * x + k % 2) * 3];
          r += p[0] / 4.0, g += p[1] / 4.0, b += p[2] / 4.0;
        }
        Planes[1][size_t(y) * kChromaWidth + x] = byte(128 + (-37.797 * r - 74.203 * g + 112 * b) / 255);
        Planes[2][size_t(y) * kChromaWidth + x] = byte(128 + (112 * r - 93.786 * g - 18.214 * b) / 255);
      }
    Cube = CreateSysBitmap(32, 1024, pfA8R8G8B8);
    FillYuvToRgbCube(Cube.Get());
  }
  static int PlaneWidth(int P) { return P == 0 ? kWidth : kChromaWidth; }
  static int PlaneHeight(int P) { return P == 0 ? kHeight : kChromaHeight; }
};

const TFrameData& FrameData() {
  static const TFrameData* data = new TFrameData;
  return *data;
}

class TVideoItem : public TDrawItem {
  KV_CLASS(TVideoItem)
  T3DYUV* Image = nullptr;
  TVideoDrawParams Params;
  void Draw(T3DDrawer* Drawer) override {
    Drawer->SetViewOffset(TFloatPoint{0, 0});
    Drawer->DrawVideoFrame(Image, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                           Params);
  }
};

// The compositor's side, made on first use and kept for the program's life.
struct TProjectSide : bench::TCompositorSide {
  T3DYUV* Image = nullptr;  // kept
  Ref<TCustomColorGradeTexture> Lut1, Lut2;
  Ref<TVideoItem> Item;

  void Write() {
    const TFrameData& f = FrameData();
    for (int p = 0; p < 3; ++p) {
      auto* b = dynamic_cast<TSysBitmap*>(Image->LockPlane(p));
      if (!b) bench::FailPair(kPair, "a plane cannot be locked");
      const int w = TFrameData::PlaneWidth(p);
      for (int y = 0; y < TFrameData::PlaneHeight(p); ++y)
        std::memcpy(b->Rows[size_t(y)], &f.Planes[p][size_t(y) * w], size_t(w));
      Image->UnlockPlane(p, b);
    }
    Image->EndUpdate();
  }
  void Frame() {
    Write();
    TCompositorSide::Frame(Item.Get());
  }
};

TProjectSide& Project() {
  static TProjectSide* side = [] {
    auto* s = new TProjectSide;
    s->Make(kPair, kWidth, kHeight);
    s->Image = s->Drawer->CreateYUVImage(kWidth, kHeight, false);
    if (!s->Image || !s->Image->YPlane) bench::FailPair(kPair, "no planar YUV image");
    for (Ref<TCustomColorGradeTexture>* lut : {&s->Lut1, &s->Lut2}) {
      *lut = New<TCustomColorGradeTexture>(s->Screen.Get(), true);
      (*lut)->SetSource(FrameData().Cube.Get(), false);
    }
    s->Item = New<TVideoItem>();
    s->Item->Image = s->Image;
    s->Item->Params.SourceRect = TFloatRect{0, 0, float(kWidth), float(kHeight)};
    s->Item->Params.GradeLut1 = s->Lut1.Get();
    s->Item->Params.GradeLut2 = s->Lut2.Get();
    s->Frame();  // textures and programs are made here
    return s;
  }();
  return *side;
}

// The plain GL side: three R8 plane textures filled every frame, two volume
// textures of the cube uploaded once, one quad into an FBO.
struct TReferenceSide : bench::TGLQuadTarget {
  GLuint Planes[3] = {}, Luts[2] = {};

  void Make() {
    const os::GLFunctions& gl = os::GL();
    const bench::TGLState saved = bench::TGLState::Save();
    const TFrameData& f = FrameData();
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.GenTextures(3, Planes);
    for (int p = 0; p < 3; ++p) {
      bench::TGLState::Bind(p, GL_TEXTURE_2D, Planes[p]);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, TFrameData::PlaneWidth(p), TFrameData::PlaneHeight(p), 0, GL_RED,
                    GL_UNSIGNED_BYTE, nullptr);
    }
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.GenTextures(2, Luts);
    for (int i = 0; i < 2; ++i) {
      bench::TGLState::Bind(3 + i, GL_TEXTURE_3D, Luts[i]);
      gl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
      gl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      gl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
      // Rows of slice z follow each other: the cube's row z × 32 + y.
      gl.TexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 32, 32, 32, 0, GL_BGRA, GL_UNSIGNED_BYTE, f.Cube->Rows[0]);
    }
    // (V, U, Y) addresses the cube at its texel centres; t mixes the two.
    TGLQuadTarget::Make(kPair, kWidth, kHeight,
                        "#version 330 core\n"
                        "uniform sampler2D Y;\nuniform sampler2D U;\nuniform sampler2D V;\n"
                        "uniform sampler3D s1;\nuniform sampler3D s2;\nuniform vec4 t;\n"
                        "in vec2 uv;\nout vec4 color;\n"
                        "void main() {\n"
                        "  vec3 p = vec3(texture(V, uv).r, texture(U, uv).r, texture(Y, uv).r) * 0.96875 + 0.015625;\n"
                        "  color = vec4(t.x * texture(s2, p).rgb + (1.0 - t.x) * texture(s1, p).rgb, 1.0);\n"
                        "}\n");
    const char* names[5] = {"Y", "U", "V", "s1", "s2"};
    for (int i = 0; i < 5; ++i) gl.Uniform1i(gl.GetUniformLocation(Program, names[i]), i);
    const float t[4] = {0, 0, 0, 0};
    gl.Uniform4fv(gl.GetUniformLocation(Program, "t"), 1, t);
    saved.Restore();
  }

  void Frame() {
    const os::GLFunctions& gl = os::GL();
    const bench::TGLState saved = bench::TGLState::Save();
    const TFrameData& f = FrameData();
    Begin();
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int p = 0; p < 3; ++p) {
      bench::TGLState::Bind(p, GL_TEXTURE_2D, Planes[p]);
      gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, TFrameData::PlaneWidth(p), TFrameData::PlaneHeight(p), GL_RED,
                       GL_UNSIGNED_BYTE, f.Planes[p].data());
    }
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (int i = 0; i < 2; ++i) bench::TGLState::Bind(3 + i, GL_TEXTURE_3D, Luts[i]);
    Draw();
    saved.Restore();
  }
};

TReferenceSide& Reference() {
  static TReferenceSide* side = [] {
    Project();  // the context
    auto* s = new TReferenceSide;
    s->Make();
    return s;
  }();
  return *side;
}

[[maybe_unused]] const bool kRegistered = [] {
  bench::RegisterFramePair(kPair, kWidth, kHeight, &Project, &Reference);
  return true;
}();

}  // namespace
