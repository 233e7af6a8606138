// Plain OpenGL 3.3 for the references of the compositor's pairs: the
// bindings the project's layer keeps (saved and put back around each use)
// and programs made from GLSL sources.
#pragma once

#include "bench/BenchInputs.h"
#include "platform/d3d/osGL.h"

namespace bench {

// The bindings and switches a reference changes.
struct TGLState {
  GLint Fbo, ReadFbo, Program, Vao, Buffer, Active, Texture, Viewport[4];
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
    gl.ActiveTexture(GL_TEXTURE0);
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.Texture);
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
    gl.BindTexture(GL_TEXTURE_2D, GLuint(Texture));
    gl.ActiveTexture(GLenum(Active));
    gl.Viewport(Viewport[0], Viewport[1], Viewport[2], Viewport[3]);
    (Blend ? gl.Enable : gl.Disable)(GL_BLEND);
    (Scissor ? gl.Enable : gl.Disable)(GL_SCISSOR_TEST);
    (Cull ? gl.Enable : gl.Disable)(GL_CULL_FACE);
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

}  // namespace bench
