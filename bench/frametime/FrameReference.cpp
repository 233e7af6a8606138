// frame-reference: the plain SDL2 + OpenGL 3.3 program bench/frame-time sets
// beside the player. It shows a full-screen window and plays slides of the
// pictures given, one after another, each entering over the whole slide
// with the next transition of the list in turn, the first from black:
//
//   frame-reference SLIDE_MS TRANSITIONS PICTURE...
//
// TRANSITIONS is a comma-separated list of dissolve (one pass mixing both
// pictures), push (both pictures side by side, moving to the left) and
// circle (the old picture, then the new one inside a circle growing from the
// middle). The pictures (JPEG) are read and uploaded once at the start, each
// as a texture with its mip chain, filtered trilinearly with anisotropy 4
// where the driver offers it, as the player's picture tiles are. Frames are
// drawn straight into the window and swapped (swap interval 1) as fast as
// they come, until the window is closed, Escape is pressed or the process
// gets SIGTERM.
#include <SDL2/SDL.h>
#include <jpeglib.h>

#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// GL_MAX_TEXTURE_MAX_ANISOTROPY and GL_TEXTURE_MAX_ANISOTROPY (the EXT and
// ARB extensions share the numbers).
constexpr GLenum kMaxAnisotropy = 0x84FF;
constexpr GLenum kTextureMaxAnisotropy = 0x84FE;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "frame-reference: %s\n", why.c_str());
  std::exit(1);
}

// The GL 3.3 core entry points the program calls.
struct GLCalls {
  PFNGLACTIVETEXTUREPROC ActiveTexture;
  PFNGLATTACHSHADERPROC AttachShader;
  PFNGLBINDFRAGDATALOCATIONPROC BindFragDataLocation;
  PFNGLBINDTEXTUREPROC BindTexture;
  PFNGLBINDVERTEXARRAYPROC BindVertexArray;
  PFNGLCLEARPROC Clear;
  PFNGLCLEARCOLORPROC ClearColor;
  PFNGLCOMPILESHADERPROC CompileShader;
  PFNGLCREATEPROGRAMPROC CreateProgram;
  PFNGLCREATESHADERPROC CreateShader;
  PFNGLDRAWARRAYSPROC DrawArrays;
  PFNGLGENERATEMIPMAPPROC GenerateMipmap;
  PFNGLGENTEXTURESPROC GenTextures;
  PFNGLGENVERTEXARRAYSPROC GenVertexArrays;
  PFNGLGETFLOATVPROC GetFloatv;
  PFNGLGETPROGRAMIVPROC GetProgramiv;
  PFNGLGETSHADERIVPROC GetShaderiv;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
  PFNGLLINKPROGRAMPROC LinkProgram;
  PFNGLPIXELSTOREIPROC PixelStorei;
  PFNGLSHADERSOURCEPROC ShaderSource;
  PFNGLTEXIMAGE2DPROC TexImage2D;
  PFNGLTEXPARAMETERFPROC TexParameterf;
  PFNGLTEXPARAMETERIPROC TexParameteri;
  PFNGLUNIFORM1FPROC Uniform1f;
  PFNGLUNIFORM1IPROC Uniform1i;
  PFNGLUNIFORM2FPROC Uniform2f;
  PFNGLUSEPROGRAMPROC UseProgram;
  PFNGLVIEWPORTPROC Viewport;

  void Load() {
    auto get = [](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(SDL_GL_GetProcAddress(name));
      if (!fn) Fail(std::string("no ") + name);
    };
    get(ActiveTexture, "glActiveTexture");
    get(AttachShader, "glAttachShader");
    get(BindFragDataLocation, "glBindFragDataLocation");
    get(BindTexture, "glBindTexture");
    get(BindVertexArray, "glBindVertexArray");
    get(Clear, "glClear");
    get(ClearColor, "glClearColor");
    get(CompileShader, "glCompileShader");
    get(CreateProgram, "glCreateProgram");
    get(CreateShader, "glCreateShader");
    get(DrawArrays, "glDrawArrays");
    get(GenerateMipmap, "glGenerateMipmap");
    get(GenTextures, "glGenTextures");
    get(GenVertexArrays, "glGenVertexArrays");
    get(GetFloatv, "glGetFloatv");
    get(GetProgramiv, "glGetProgramiv");
    get(GetShaderiv, "glGetShaderiv");
    get(GetUniformLocation, "glGetUniformLocation");
    get(LinkProgram, "glLinkProgram");
    get(PixelStorei, "glPixelStorei");
    get(ShaderSource, "glShaderSource");
    get(TexImage2D, "glTexImage2D");
    get(TexParameterf, "glTexParameterf");
    get(TexParameteri, "glTexParameteri");
    get(Uniform1f, "glUniform1f");
    get(Uniform1i, "glUniform1i");
    get(Uniform2f, "glUniform2f");
    get(UseProgram, "glUseProgram");
    get(Viewport, "glViewport");
  }
};

GLCalls gl;

// A picture as R, G, B, A rows, top first.
struct Pixels {
  int Width = 0, Height = 0;
  std::vector<unsigned char> Data;
};

Pixels ReadJpeg(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Fail("cannot read " + path);
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  errors.error_exit = [](j_common_ptr) { Fail("not a JPEG picture it can read"); };
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  Pixels p;
  p.Width = int(info.output_width);
  p.Height = int(info.output_height);
  p.Data.resize(size_t(p.Width) * size_t(p.Height) * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &p.Data[size_t(info.output_scanline) * size_t(p.Width) * 4];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(f);
  return p;
}

// A texture of the picture with its mip chain, trilinear, anisotropy up to 4.
GLuint MakeTexture(const Pixels& p, GLfloat anisotropy) {
  GLuint t = 0;
  gl.GenTextures(1, &t);
  gl.BindTexture(GL_TEXTURE_2D, t);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, p.Width, p.Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.Data.data());
  gl.GenerateMipmap(GL_TEXTURE_2D);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (anisotropy > 1) gl.TexParameterf(GL_TEXTURE_2D, kTextureMaxAnisotropy, anisotropy);
  return t;
}

GLuint Compile(GLenum kind, const char* source) {
  const GLuint sh = gl.CreateShader(kind);
  gl.ShaderSource(sh, 1, &source, nullptr);
  gl.CompileShader(sh);
  GLint ok = 0;
  gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) Fail("a shader does not compile");
  return sh;
}

// One program for every draw: a strip of four vertices over the unit square
// moved by "shift" (in screen widths and heights), drawing "mode" 0:
// picture a; 1: a and b mixed by "amount"; 2: a inside a circle of radius
// "radius" pixels around the middle, nothing outside.
constexpr const char* kVertex =
    "#version 330 core\n"
    "uniform vec2 shift;\nout vec2 uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
    "  uv = vec2(p.x, 1.0 - p.y);\n"
    "  gl_Position = vec4((p + shift) * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";
constexpr const char* kFragment =
    "#version 330 core\n"
    "uniform sampler2D a;\nuniform sampler2D b;\nuniform int mode;\nuniform float amount;\n"
    "uniform float radius;\nuniform vec2 size;\nin vec2 uv;\nout vec4 color;\n"
    "void main() {\n"
    "  if (mode == 2 && length(gl_FragCoord.xy - 0.5 * size) > radius) discard;\n"
    "  vec4 c = texture(a, uv);\n"
    "  if (mode == 1) c = mix(c, texture(b, uv), amount);\n"
    "  color = c;\n"
    "}\n";

struct Program {
  GLuint Id = 0;
  GLint Shift = -1, Mode = -1, Amount = -1, Radius = -1, Size = -1;

  void Make() {
    Id = gl.CreateProgram();
    gl.AttachShader(Id, Compile(GL_VERTEX_SHADER, kVertex));
    gl.AttachShader(Id, Compile(GL_FRAGMENT_SHADER, kFragment));
    gl.BindFragDataLocation(Id, 0, "color");
    gl.LinkProgram(Id);
    GLint ok = 0;
    gl.GetProgramiv(Id, GL_LINK_STATUS, &ok);
    if (!ok) Fail("the program does not link");
    gl.UseProgram(Id);
    gl.Uniform1i(gl.GetUniformLocation(Id, "a"), 0);
    gl.Uniform1i(gl.GetUniformLocation(Id, "b"), 1);
    Shift = gl.GetUniformLocation(Id, "shift");
    Mode = gl.GetUniformLocation(Id, "mode");
    Amount = gl.GetUniformLocation(Id, "amount");
    Radius = gl.GetUniformLocation(Id, "radius");
    Size = gl.GetUniformLocation(Id, "size");
  }

  void Draw(GLuint a, GLuint b, int mode, float amount, float shiftX, float radius) const {
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, a);
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, b);
    gl.Uniform1i(Mode, mode);
    gl.Uniform1f(Amount, amount);
    gl.Uniform2f(Shift, shiftX, 0.0f);
    gl.Uniform1f(Radius, radius);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
};

enum class Kind { Dissolve, Push, Circle };

std::vector<Kind> ReadKinds(const std::string& list) {
  std::vector<Kind> kinds;
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    const std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (name == "dissolve") kinds.push_back(Kind::Dissolve);
    else if (name == "push") kinds.push_back(Kind::Push);
    else if (name == "circle") kinds.push_back(Kind::Circle);
    else Fail("unknown transition \"" + name + "\"");
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return kinds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: frame-reference SLIDE_MS TRANSITIONS PICTURE...\n", stderr);
    return 2;
  }
  const double slideMs = std::atof(argv[1]);
  if (!(slideMs > 0)) Fail("SLIDE_MS needs a number above 0");
  const std::vector<Kind> kinds = ReadKinds(argv[2]);

  if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail(std::string("no video: ") + SDL_GetError());
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("frame-reference", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1920,
                                        1080, SDL_WINDOW_OPENGL | SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (!window) Fail(std::string("no window: ") + SDL_GetError());
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) Fail(std::string("no OpenGL 3.3 core context: ") + SDL_GetError());
  SDL_GL_SetSwapInterval(1);
  gl.Load();

  GLfloat anisotropy = 1;
  if (SDL_GL_ExtensionSupported("GL_EXT_texture_filter_anisotropic") ||
      SDL_GL_ExtensionSupported("GL_ARB_texture_filter_anisotropic"))
    gl.GetFloatv(kMaxAnisotropy, &anisotropy);
  anisotropy = std::min(anisotropy, 4.0f);
  // Each file once; slide n shows the n-th picture, the list repeating.
  std::map<std::string, GLuint> textures;
  std::vector<GLuint> slides;
  for (int i = 3; i < argc; ++i) {
    auto [at, added] = textures.try_emplace(argv[i], 0);
    if (added) at->second = MakeTexture(ReadJpeg(argv[i]), anisotropy);
    slides.push_back(at->second);
  }
  const GLuint black = MakeTexture(Pixels{1, 1, {0, 0, 0, 255}}, anisotropy);

  Program program;
  program.Make();
  // The quad's corners come from the vertex numbers: an empty vertex
  // array is all the core profile asks for.
  GLuint vao = 0;
  gl.GenVertexArrays(1, &vao);
  gl.BindVertexArray(vao);
  gl.ClearColor(0, 0, 0, 1);

  const auto start = std::chrono::steady_clock::now();
  for (bool running = true; running;) {
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)) running = false;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    gl.Viewport(0, 0, w, h);
    gl.Uniform2f(program.Size, float(w), float(h));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto n = static_cast<size_t>(ms / slideMs);
    const float p = float(ms / slideMs - double(n));
    const GLuint from = n == 0 ? black : slides[(n - 1) % slides.size()];
    const GLuint to = slides[n % slides.size()];
    switch (kinds[n % kinds.size()]) {
      case Kind::Dissolve:
        program.Draw(from, to, 1, p, 0, 0);
        break;
      case Kind::Push:
        gl.Clear(GL_COLOR_BUFFER_BIT);
        program.Draw(from, from, 0, 0, -p, 0);
        program.Draw(to, to, 0, 0, 1.0f - p, 0);
        break;
      case Kind::Circle:
        program.Draw(from, from, 0, 0, 0, 0);
        program.Draw(to, to, 2, 0, 0, p * 0.5f * std::sqrt(float(w) * float(w) + float(h) * float(h)));
        break;
    }
    SDL_GL_SwapWindow(window);
  }
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
