// Pieces of the pairs that set the slide compositor beside plain OpenGL 3.3
// on the layer's own context: the compositor on an offscreen device of the
// picture's size (frames not presented), and for the reference a program
// over one quad covering a framebuffer object of that size, GL row r
// showing picture row r so that both read-backs come top row first. The
// layer keeps its own GL bindings: the reference saves and restores them
// around each use.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "bench/BenchBackBuffer.h"
#include "bench/BenchInputs.h"
#include "foundation/app/kvApplication.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "platform/d3d/osGL.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/screen/Dev3DApp2.h"

namespace bench {

// The compositor on an offscreen device of Width × Height, its programs
// made, frames not presented.
struct TCompositorSide {
  Ref<TRendererDevice> Device;
  Ref<T3DScreen> Screen;
  Ref<T3DDrawer> Drawer;

  void Make(const char* Pair, int Width, int Height) {
    if (!Application) ApplicationFactory();
    T3DEngine* engine = Get3DEngine();
    if (!engine) FailPair(Pair, "no 3D engine (no OpenGL 3.3 core context)");
    Device = engine->AllocOffscreenDevice(Width, Height);
    Screen = New<T3DScreen>();
    Screen->SetDrawDevice(Device.Get());
    Drawer = New<T3DDrawer>(Screen.Get());
    Drawer->CreateShaders();
    Drawer->NoPresent = true;
  }

  // One outermost frame of Item, waited for.
  void Frame(TDrawItem* Item) {
    Drawer->RenderItem(Item);
    os::GL().Finish();
  }

  // The back buffer, top row first, alpha set to 255 (the buffer is opaque).
  Ref<TSysBitmap> Read(const char* Pair, int Width, int Height) {
    Ref<T3DSurface> back;
    if (!Screen->Renderer || !Screen->Renderer->GetBackBuffer(back)) FailPair(Pair, "no back buffer");
    Ref<TSysBitmap> drawn = CreateSysBitmap(Width, Height, pfA8R8G8B8);
    if (!back->CopyTo(drawn.Get())) FailPair(Pair, "back buffer not read");
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) drawn->Rows[size_t(y)][4 * x + 3] = 255;
    return drawn;
  }
};

// The compositor side as the transition pairs name it.
using TOffscreenCompositor = TCompositorSide;

// The GL state the references change: bindings of the framebuffers, the
// program, the vertex array and buffer, and of the first five texture
// units (2D and 3D textures and sampler objects), the viewport and three
// switches.
struct TGLState {
  static constexpr int kUnits = 5;
  GLint Fbo, ReadFbo, Program, Vao, Buffer, Active, Viewport[4];
  GLint Texture2D[kUnits], Texture3D[kUnits], Sampler[kUnits];
  GLboolean Blend, Scissor, Cull;

  static TGLState Save() {
    const os::GLFunctions& gl = os::GL();
    TGLState s{};
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.Fbo);
    gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.ReadFbo);
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &s.Program);
    gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.Vao);
    gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.Buffer);
    gl.GetIntegerv(GL_ACTIVE_TEXTURE, &s.Active);
    for (int i = 0; i < kUnits; ++i) {
      gl.ActiveTexture(GLenum(GL_TEXTURE0 + i));
      gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.Texture2D[i]);
      gl.GetIntegerv(GL_TEXTURE_BINDING_3D, &s.Texture3D[i]);
      gl.GetIntegerv(GL_SAMPLER_BINDING, &s.Sampler[i]);
    }
    gl.ActiveTexture(GLenum(s.Active));
    gl.GetIntegerv(GL_VIEWPORT, s.Viewport);
    GLint v = 0;
    gl.GetIntegerv(GL_BLEND, &v), s.Blend = GLboolean(v);
    gl.GetIntegerv(GL_SCISSOR_TEST, &v), s.Scissor = GLboolean(v);
    gl.GetIntegerv(GL_CULL_FACE, &v), s.Cull = GLboolean(v);
    return s;
  }
  void Restore() const {
    const os::GLFunctions& gl = os::GL();
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(Fbo));
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(ReadFbo));
    gl.UseProgram(GLuint(Program));
    gl.BindVertexArray(GLuint(Vao));
    gl.BindBuffer(GL_ARRAY_BUFFER, GLuint(Buffer));
    for (int i = 0; i < kUnits; ++i) {
      gl.ActiveTexture(GLenum(GL_TEXTURE0 + i));
      gl.BindTexture(GL_TEXTURE_2D, GLuint(Texture2D[i]));
      gl.BindTexture(GL_TEXTURE_3D, GLuint(Texture3D[i]));
      gl.BindSampler(GLuint(i), GLuint(Sampler[i]));
    }
    gl.ActiveTexture(GLenum(Active));
    gl.Viewport(Viewport[0], Viewport[1], Viewport[2], Viewport[3]);
    (Blend ? gl.Enable : gl.Disable)(GL_BLEND);
    (Scissor ? gl.Enable : gl.Disable)(GL_SCISSOR_TEST);
    (Cull ? gl.Enable : gl.Disable)(GL_CULL_FACE);
  }

  // Binds Texture of Target on unit Unit with no sampler object, so that
  // the texture's own parameters hold.
  static void Bind(int Unit, GLenum Target, GLuint Texture) {
    const os::GLFunctions& gl = os::GL();
    gl.ActiveTexture(GLenum(GL_TEXTURE0 + Unit));
    gl.BindTexture(Target, Texture);
    gl.BindSampler(GLuint(Unit), 0);
  }
};

inline GLuint CompileGLShader(const char* Pair, GLenum Kind, const char* Source) {
  const os::GLFunctions& gl = os::GL();
  GLuint sh = gl.CreateShader(Kind);
  gl.ShaderSource(sh, 1, &Source, nullptr);
  gl.CompileShader(sh);
  GLint ok = 0;
  gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) FailPair(Pair, "reference shader does not compile");
  return sh;
}

// A program whose vertex input 0 is "p" and whose output is "color".
inline GLuint LinkGLProgram(const char* Pair, const char* Vertex, const char* Fragment) {
  const os::GLFunctions& gl = os::GL();
  const GLuint vs = CompileGLShader(Pair, GL_VERTEX_SHADER, Vertex);
  const GLuint fs = CompileGLShader(Pair, GL_FRAGMENT_SHADER, Fragment);
  const GLuint program = gl.CreateProgram();
  gl.AttachShader(program, vs);
  gl.AttachShader(program, fs);
  gl.BindAttribLocation(program, 0, "p");
  gl.BindFragDataLocation(program, 0, "color");
  gl.LinkProgram(program);
  gl.DeleteShader(vs);
  gl.DeleteShader(fs);
  GLint ok = 0;
  gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) FailPair(Pair, "reference program does not link");
  return program;
}

// The vertex program of a quad over the whole target: input "p" in 0..1,
// output "uv" = p, so that GL row r shows picture row r and a read-back
// comes top row first.
inline constexpr const char* kGLQuadVertex =
    "#version 330 core\nin vec2 p;\nout vec2 uv;\n"
    "void main() { uv = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n";

// A linear-filtered RGBA8 texture of W x H B, G, R, A pixels (rows packed,
// top first), or of undefined pixels for nil; left bound.
inline GLuint MakeGLTexture(const uint8_t* Pixels, int W, int H) {
  const os::GLFunctions& gl = os::GL();
  GLuint t = 0;
  gl.GenTextures(1, &t);
  gl.BindTexture(GL_TEXTURE_2D, t);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, Pixels);
  return t;
}

// A framebuffer object drawing into Texture; left bound.
inline GLuint MakeGLFramebuffer(const char* Pair, GLuint Texture) {
  const os::GLFunctions& gl = os::GL();
  GLuint f = 0;
  gl.GenFramebuffers(1, &f);
  gl.BindFramebuffer(GL_FRAMEBUFFER, f);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Texture, 0);
  if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    FailPair(Pair, "reference framebuffer incomplete");
  return f;
}

// A vertex array of two triangles covering 0..1 in input 0; left bound.
inline GLuint MakeGLUnitQuad() {
  const os::GLFunctions& gl = os::GL();
  const float quad[12] = {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1};
  GLuint vao = 0, vbo = 0;
  gl.GenVertexArrays(1, &vao);
  gl.BindVertexArray(vao);
  gl.GenBuffers(1, &vbo);
  gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
  gl.EnableVertexAttribArray(0);
  gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  return vao;
}

// W x H B, G, R, A pixels of a framebuffer object, top row first.
inline std::vector<uint8_t> ReadGLFramebuffer(GLuint Fbo, int W, int H) {
  const os::GLFunctions& gl = os::GL();
  const TGLState saved = TGLState::Save();
  std::vector<uint8_t> px(size_t(W) * size_t(H) * 4);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, Fbo);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.ReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
  saved.Restore();
  return px;
}

// A quad covering a Width × Height framebuffer object, drawn by a program
// whose fragment shader reads `in vec2 uv` (0..1, picture row order) and
// writes `out vec4 color`.
struct TGLQuadTarget {
  GLuint Target = 0, Fbo = 0, Program = 0, Vao = 0, Vbo = 0;
  int Width = 0, Height = 0;

  // Call between TGLState::Save and Restore.
  void Make(const char* Pair, int AWidth, int AHeight, const char* Fragment) {
    const os::GLFunctions& gl = os::GL();
    Width = AWidth, Height = AHeight;
    gl.GenTextures(1, &Target);
    gl.BindTexture(GL_TEXTURE_2D, Target);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Width, Height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    gl.GenFramebuffers(1, &Fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, Fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Target, 0);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      FailPair(Pair, "reference framebuffer incomplete");
    Program = LinkGLProgram(Pair,
                            "#version 330 core\nin vec2 p;\nout vec2 uv;\n"
                            "void main() { uv = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n",
                            Fragment);
    gl.UseProgram(Program);
    const float quad[12] = {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1};
    gl.GenVertexArrays(1, &Vao);
    gl.BindVertexArray(Vao);
    gl.GenBuffers(1, &Vbo);
    gl.BindBuffer(GL_ARRAY_BUFFER, Vbo);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  }

  // Binds the target and the program; the caller binds its textures, then
  // calls Draw. Call between TGLState::Save and Restore.
  void Begin() const {
    const os::GLFunctions& gl = os::GL();
    gl.BindFramebuffer(GL_FRAMEBUFFER, Fbo);
    gl.Viewport(0, 0, Width, Height);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.UseProgram(Program);
    gl.BindVertexArray(Vao);
  }
  void Draw() const {
    const os::GLFunctions& gl = os::GL();
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
    gl.Finish();
  }

  // B, G, R, A rows, top first, alpha set to 255.
  std::vector<uint8_t> Read() const {
    const os::GLFunctions& gl = os::GL();
    const TGLState saved = TGLState::Save();
    std::vector<uint8_t> px(size_t(Width) * Height * 4);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, Fbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(0, 0, Width, Height, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    saved.Restore();
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
  }
};

// Registers Pair: the kept sides' Frame() timed by the wall clock, after
// one frame of each read back and compared (±2). Checking, when given, is
// called with True before and False after the compared frames.
template <class TProject, class TReference>
void RegisterFramePair(const char* Pair, int Width, int Height, TProject& (*Project)(), TReference& (*Reference)(),
                       std::function<void(bool)> Checking = nullptr) {
  RegisterPair(
      Pair,
      [=] {
        TProject& p = Project();
        TReference& r = Reference();
        if (Checking) Checking(true);
        p.Frame();
        r.Frame();
        if (Checking) Checking(false);
        Ref<TSysBitmap> drawn = p.Read(Pair, Width, Height);
        const std::vector<uint8_t> ref = r.Read();
        RequireSamePixels(Pair, drawn.Get(), ref.data(), Width, Height, 4, 2);
      },
      [=](benchmark::State& State) {
        TProject& p = Project();
        for (auto _ : State) p.Frame();
      },
      [=](benchmark::State& State) {
        TReference& r = Reference();
        for (auto _ : State) r.Frame();
      },
      true);
}

}  // namespace bench
