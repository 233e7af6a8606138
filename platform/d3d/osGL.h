// The OpenGL 3.3 core entry points of the one context, loaded through SDL
// when the context is made (no loader library), typed by GL/glcorearb.h.
//
// Every call goes through GL(), which checks that the caller is the UI
// thread and that the context exists, and raises the layer's assertion
// otherwise. The 3D layer and the benchmarks' plain-GL references call the
// same table.
#pragma once

#include <GL/glcorearb.h>

namespace os {

// The entry points, one line each: name without the "gl" prefix, then the
// glcorearb.h pointer type.
#define OS_GL_FUNCTIONS(X)                                         \
  X(GetError, PFNGLGETERRORPROC)                                   \
  X(GetIntegerv, PFNGLGETINTEGERVPROC)                             \
  X(GetFloatv, PFNGLGETFLOATVPROC)                                 \
  X(GetString, PFNGLGETSTRINGPROC)                                 \
  X(GetStringi, PFNGLGETSTRINGIPROC)                               \
  X(Enable, PFNGLENABLEPROC)                                       \
  X(Disable, PFNGLDISABLEPROC)                                     \
  X(Finish, PFNGLFINISHPROC)                                       \
  X(Flush, PFNGLFLUSHPROC)                                         \
  X(Viewport, PFNGLVIEWPORTPROC)                                   \
  X(Scissor, PFNGLSCISSORPROC)                                     \
  X(DepthRange, PFNGLDEPTHRANGEPROC)                               \
  X(ClearColor, PFNGLCLEARCOLORPROC)                               \
  X(Clear, PFNGLCLEARPROC)                                         \
  X(ColorMask, PFNGLCOLORMASKPROC)                                 \
  X(CullFace, PFNGLCULLFACEPROC)                                   \
  X(FrontFace, PFNGLFRONTFACEPROC)                                 \
  X(PolygonMode, PFNGLPOLYGONMODEPROC)                             \
  X(PixelStorei, PFNGLPIXELSTOREIPROC)                             \
  X(ReadPixels, PFNGLREADPIXELSPROC)                               \
  X(BlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC)                 \
  X(BlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC)         \
  X(GenTextures, PFNGLGENTEXTURESPROC)                             \
  X(DeleteTextures, PFNGLDELETETEXTURESPROC)                       \
  X(BindTexture, PFNGLBINDTEXTUREPROC)                             \
  X(ActiveTexture, PFNGLACTIVETEXTUREPROC)                         \
  X(TexImage2D, PFNGLTEXIMAGE2DPROC)                               \
  X(TexImage3D, PFNGLTEXIMAGE3DPROC)                               \
  X(TexSubImage2D, PFNGLTEXSUBIMAGE2DPROC)                         \
  X(TexSubImage3D, PFNGLTEXSUBIMAGE3DPROC)                         \
  X(TexParameteri, PFNGLTEXPARAMETERIPROC)                         \
  X(TexParameterf, PFNGLTEXPARAMETERFPROC)                         \
  X(TexParameteriv, PFNGLTEXPARAMETERIVPROC)                       \
  X(GetTexImage, PFNGLGETTEXIMAGEPROC)                             \
  X(GetTexParameteriv, PFNGLGETTEXPARAMETERIVPROC)                 \
  X(GetTexLevelParameteriv, PFNGLGETTEXLEVELPARAMETERIVPROC)       \
  X(IsTexture, PFNGLISTEXTUREPROC)                                 \
  X(GenerateMipmap, PFNGLGENERATEMIPMAPPROC)                       \
  X(GenSamplers, PFNGLGENSAMPLERSPROC)                             \
  X(DeleteSamplers, PFNGLDELETESAMPLERSPROC)                       \
  X(BindSampler, PFNGLBINDSAMPLERPROC)                             \
  X(SamplerParameteri, PFNGLSAMPLERPARAMETERIPROC)                 \
  X(SamplerParameterf, PFNGLSAMPLERPARAMETERFPROC)                 \
  X(SamplerParameterfv, PFNGLSAMPLERPARAMETERFVPROC)               \
  X(GenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                     \
  X(DeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)               \
  X(BindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                     \
  X(FramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)           \
  X(CheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)       \
  X(BlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)                     \
  X(DrawBuffers, PFNGLDRAWBUFFERSPROC)                             \
  X(ReadBuffer, PFNGLREADBUFFERPROC)                               \
  X(GenBuffers, PFNGLGENBUFFERSPROC)                               \
  X(DeleteBuffers, PFNGLDELETEBUFFERSPROC)                         \
  X(BindBuffer, PFNGLBINDBUFFERPROC)                               \
  X(BufferData, PFNGLBUFFERDATAPROC)                               \
  X(BufferSubData, PFNGLBUFFERSUBDATAPROC)                         \
  X(GenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                     \
  X(DeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)               \
  X(BindVertexArray, PFNGLBINDVERTEXARRAYPROC)                     \
  X(EnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)     \
  X(DisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC)   \
  X(VertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)             \
  X(VertexAttrib4f, PFNGLVERTEXATTRIB4FPROC)                       \
  X(DrawArrays, PFNGLDRAWARRAYSPROC)                               \
  X(CreateShader, PFNGLCREATESHADERPROC)                           \
  X(DeleteShader, PFNGLDELETESHADERPROC)                           \
  X(ShaderSource, PFNGLSHADERSOURCEPROC)                           \
  X(CompileShader, PFNGLCOMPILESHADERPROC)                         \
  X(GetShaderiv, PFNGLGETSHADERIVPROC)                             \
  X(GetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                   \
  X(CreateProgram, PFNGLCREATEPROGRAMPROC)                         \
  X(DeleteProgram, PFNGLDELETEPROGRAMPROC)                         \
  X(AttachShader, PFNGLATTACHSHADERPROC)                           \
  X(BindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC)               \
  X(BindFragDataLocation, PFNGLBINDFRAGDATALOCATIONPROC)           \
  X(LinkProgram, PFNGLLINKPROGRAMPROC)                             \
  X(GetProgramiv, PFNGLGETPROGRAMIVPROC)                           \
  X(GetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                 \
  X(UseProgram, PFNGLUSEPROGRAMPROC)                               \
  X(GetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)               \
  X(Uniform1i, PFNGLUNIFORM1IPROC)                                 \
  X(Uniform4fv, PFNGLUNIFORM4FVPROC)                               \
  X(UniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)

// One pointer member for each entry of OS_GL_FUNCTIONS, in the order of that list, so an entry
// point is added or dropped by editing the list and not this struct. The members are plain
// function pointers, so a call through the table reads like an ordinary one:
// GL().BindTexture(target, name) calls what the BindTexture member points to. GL() hands the table
// out as a const reference, so its callers can use the pointers but cannot assign them through it.
// Renaming an entry renames the member, and every use of the old name then stops compiling.
struct GLFunctions {
// Turns one list entry into one member declaration: X(Finish, PFNGLFINISHPROC) becomes
// PFNGLFINISHPROC Finish = nullptr; with the two arguments swapped, since the list gives the name
// first. The semicolon belongs here because the entries of the list have no separator between
// them. The initializer makes a default-constructed table hold null in each member instead of an
// indeterminate value, so an entry point not loaded yet can be told by comparing it with nullptr.
// Calling through a member that is still null is undefined behaviour, so the pointers must be
// filled in before the first call.
#define OS_GL_FIELD(name, type) type name = nullptr;
  // The list is expanded here, so OS_GL_FIELD has to be defined before this line and is not needed
  // after it; removing it again keeps the helper out of the files that include this header.
  // OS_GL_FUNCTIONS itself stays defined, so other code can pass its own two-argument macro and
  // walk the same entries, for example to build the text "glFinish" from Finish with the #
  // operator, without keeping a second list in step. The whole expansion counts as one source
  // line: a misspelt pointer type in the list may be reported here as well as at its entry.
  OS_GL_FUNCTIONS(OS_GL_FIELD)
#undef OS_GL_FIELD
};

// The table of the current context. Raises the layer's assertion off the UI
// thread or before the context exists.
const GLFunctions& GL();

// True once the one context exists (any thread may ask).
bool HasGLContext();

}  // namespace os
