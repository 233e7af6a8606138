#include "platform/d3d/osD3D9.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/d3d/osGL.h"
#include "platform/kernel/osThreads.h"
#include "platform/window/osWindow.h"

namespace os {

namespace {

// The side of the texture the hardware check allocates.
constexpr GLsizei kCheckTextureSize = 2048;
// GL_MAX_TEXTURE_MAX_ANISOTROPY (the EXT and ARB extensions share it).
constexpr GLenum kMaxAnisotropy = 0x84FF;
// GLX_MESA_query_renderer's attributes.
constexpr int kGlxRendererVendorId = 0x8183;
constexpr int kGlxRendererDeviceId = 0x8184;
// Bounds of what a resource may ask for, so that bad sizes fail instead of
// exhausting memory.
constexpr UINT kMaxSide = 16384;
constexpr UINT kMaxVolumeSide = 1024;
constexpr UINT kMaxBufferBytes = 256u << 20;

// What the context says, read once when it is made.
struct ContextInfo {
  DWORD MaxTextureSize = 0;
  DWORD MaxAnisotropy = 1;
  bool Software = false;
  DWORD VendorId = 0;
  DWORD DeviceId = 0;
  std::string Renderer;
};

std::mutex gMutex;  // the context's making, the overrides, the injections
std::atomic<bool> gHasContext{false};
SDL_Window* gWindow = nullptr;
SDL_GLContext gContext = nullptr;
GLFunctions gGL;
ContextInfo gInfo;

std::optional<bool> gRefuseSoftware;  // the switch, read when first needed
std::vector<d3d::test::Adapter> gAdapters;
std::optional<D3DCAPS9> gCaps;
std::optional<D3DADAPTER_IDENTIFIER9> gIdentifier;
std::map<std::string, std::pair<HRESULT, int>> gInjected;

bool OnUIThread() {
  const DWORD ui = GetUIThread();
  return ui != 0 && ui == GetCurrentThreadId();
}

// True (with hr set) when the operation's next call is injected.
bool Injected(const char* operation, HRESULT& hr) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gInjected.find(operation);
  if (it == gInjected.end() || it->second.second <= 0) return false;
  hr = it->second.first;
  if (--it->second.second == 0) gInjected.erase(it);
  return true;
}

bool RefuseSoftware() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gRefuseSoftware) {
    const char* v = std::getenv("VESPERINE_GL_REFUSE_SOFTWARE");
    gRefuseSoftware = v && std::strcmp(v, "1") == 0;
  }
  return *gRefuseSoftware;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

DWORD KnownVendor(DWORD id) { return id == 0x8086 || id == 0x10DE || id == 0x1002 ? id : 0; }

// The vendor from the GL_VENDOR text, when the renderer query is missing.
DWORD VendorFromText(const std::string& vendor) {
  const std::string v = Lower(vendor);
  if (v.find("intel") != std::string::npos) return 0x8086;
  if (v.find("nvidia") != std::string::npos) return 0x10DE;
  if (v.find("amd") != std::string::npos || v.find("ati ") != std::string::npos) return 0x1002;
  return 0;
}

// GLX_MESA_query_renderer of the current context, when SDL runs on X11
// with GLX and the extension is there.
bool QueryRenderer(DWORD& vendor, DWORD& device) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return false;
  using GetDisplayFn = void* (*)();
  using QueryExtensionsFn = const char* (*)(void*, int);
  using QueryIntegerFn = int (*)(int, unsigned int*);
  auto getDisplay = reinterpret_cast<GetDisplayFn>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
  auto extensions = reinterpret_cast<QueryExtensionsFn>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
  auto query = reinterpret_cast<QueryIntegerFn>(SDL_GL_GetProcAddress("glXQueryCurrentRendererIntegerMESA"));
  if (!getDisplay || !extensions || !query) return false;
  void* display = getDisplay();
  if (!display) return false;
  const char* list = extensions(display, 0);
  if (!list || !std::strstr(list, "GLX_MESA_query_renderer")) return false;
  unsigned int v = 0, d = 0;
  if (!query(kGlxRendererVendorId, &v)) return false;
  query(kGlxRendererDeviceId, &d);
  vendor = v;
  device = d;
  return true;
}

bool LoadFunctions() {
  bool ok = true;
#define OS_GL_LOAD(name, type)                                                  \
  gGL.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));         \
  ok = ok && gGL.name != nullptr;
  OS_GL_FUNCTIONS(OS_GL_LOAD)
#undef OS_GL_LOAD
  return ok;
}

// A 3.3 core context can be used and a 2048 x 2048 RGBA8 texture allocated.
bool CheckContext() {
  GLint major = 0, minor = 0;
  gGL.GetIntegerv(GL_MAJOR_VERSION, &major);
  gGL.GetIntegerv(GL_MINOR_VERSION, &minor);
  if (major < 3 || (major == 3 && minor < 3)) return false;
  while (gGL.GetError() != GL_NO_ERROR) {
  }
  GLuint tex = 0;
  gGL.GenTextures(1, &tex);
  gGL.BindTexture(GL_TEXTURE_2D, tex);
  gGL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kCheckTextureSize, kCheckTextureSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
  const GLenum err = gGL.GetError();
  gGL.BindTexture(GL_TEXTURE_2D, 0);
  gGL.DeleteTextures(1, &tex);
  return err == GL_NO_ERROR;
}

void ReadInfo() {
  GLint maxTex = 0;
  gGL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  gInfo.MaxTextureSize = DWORD(std::max(maxTex, 0));
  gInfo.MaxAnisotropy = 1;
  GLint count = 0;
  gGL.GetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* e = reinterpret_cast<const char*>(gGL.GetStringi(GL_EXTENSIONS, GLuint(i)));
    if (e && (std::strcmp(e, "GL_EXT_texture_filter_anisotropic") == 0 ||
              std::strcmp(e, "GL_ARB_texture_filter_anisotropic") == 0)) {
      GLfloat a = 1;
      gGL.GetFloatv(kMaxAnisotropy, &a);
      gInfo.MaxAnisotropy = DWORD(std::max(a, 1.0f));
    }
  }
  while (gGL.GetError() != GL_NO_ERROR) {
  }
  const char* renderer = reinterpret_cast<const char*>(gGL.GetString(GL_RENDERER));
  const char* vendor = reinterpret_cast<const char*>(gGL.GetString(GL_VENDOR));
  gInfo.Renderer = renderer ? renderer : "";
  const std::string r = Lower(gInfo.Renderer);
  gInfo.Software = r.find("llvmpipe") != std::string::npos || r.find("softpipe") != std::string::npos ||
                   r.find("swrast") != std::string::npos;
  DWORD v = 0, d = 0;
  if (QueryRenderer(v, d)) {
    gInfo.VendorId = KnownVendor(v);  // llvmpipe answers 0xFFFFFFFF
    gInfo.DeviceId = d == 0xFFFFFFFFu ? 0 : d;
  } else {
    gInfo.VendorId = VendorFromText(vendor ? vendor : "");
    gInfo.DeviceId = 0;
  }
}

void DropContext() {
  if (gContext) SDL_GL_DeleteContext(gContext);
  if (gWindow) SDL_DestroyWindow(gWindow);
  gContext = nullptr;
  gWindow = nullptr;
  gGL = GLFunctions{};
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// On the UI thread, under gMutex: SDL video (counted, as the event source
// starts it), the hidden window and the context, the entry points and the
// hardware check. The context stays for the rest of the process.
bool MakeContext() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);  // windows are opaque
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
  gWindow = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (gWindow) gContext = SDL_GL_CreateContext(gWindow);
  if (!gContext || SDL_GL_MakeCurrent(gWindow, gContext) != 0 || !LoadFunctions() || !CheckContext()) {
    DropContext();
    return false;
  }
  ReadInfo();
  gHasContext.store(true, std::memory_order_release);
  return true;
}

std::vector<d3d::test::Adapter> Adapters() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gAdapters.empty()) return gAdapters;
  }
  std::vector<d3d::test::Adapter> result;
  const std::vector<MonitorMode> modes = GetMonitorModes();
  for (size_t i = 0; i < modes.size(); ++i) {
    const MonitorMode& m = modes[i];
    D3DDISPLAYMODE mode{UINT(m.bounds.right - m.bounds.left), UINT(m.bounds.bottom - m.bounds.top),
                        UINT(std::max(m.refreshRate, 0)), m.bitsPerPixel >= 24 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5};
    result.push_back({mode, reinterpret_cast<HMONITOR>(uintptr_t(i + 1))});
  }
  return result;
}

bool ValidAdapter(UINT adapter) { return adapter < Adapters().size(); }

// ---------------------------------------------------------------------------
// Resources

class Device;

void RecordCall(Device* device, const char* name);
void AddDeviceRef(Device* device);
void ReleaseDevice(Device* device);

// GL names of objects released off the UI thread, deleted at the next
// device call on it; textures whose uploads wait for the UI thread.
std::mutex gPendingMutex;
std::vector<GLuint> gDeadTextures;
std::vector<GLuint> gDeadFramebuffers;
std::vector<GLuint> gDeadBuffers;

struct GLFormat {
  GLenum Internal;
  GLenum Format;
  GLenum Type;
  int32_t Bytes;
  bool AlphaOne;
  bool Luminance;
};

bool FormatOf(D3DFORMAT format, GLFormat& f) {
  switch (format) {
    case D3DFMT_A8R8G8B8: f = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false}; return true;
    case D3DFMT_X8R8G8B8: f = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, true, false}; return true;
    case D3DFMT_R5G6B5: f = {GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false, false}; return true;
    case D3DFMT_A16B16G16R16: f = {GL_RGBA16, GL_BGRA, GL_UNSIGNED_SHORT, 8, false, false}; return true;
    case D3DFMT_L8: f = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, true}; return true;
    default: return false;
  }
}

// Deletes the names queued by other threads (UI thread, context made).
void DrainDeletions() {
  if (!OnUIThread() || !gHasContext.load(std::memory_order_acquire)) return;
  std::vector<GLuint> tex, fbo, buf;
  {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    tex.swap(gDeadTextures);
    fbo.swap(gDeadFramebuffers);
    buf.swap(gDeadBuffers);
  }
  const GLFunctions& gl = GL();
  if (!fbo.empty()) gl.DeleteFramebuffers(GLsizei(fbo.size()), fbo.data());
  if (!tex.empty()) gl.DeleteTextures(GLsizei(tex.size()), tex.data());
  if (!buf.empty()) gl.DeleteBuffers(GLsizei(buf.size()), buf.data());
}

// Deletes a GL name now on the UI thread, else queues it.
void DropName(std::vector<GLuint>& queue, GLuint name, void (*del)(GLsizei, const GLuint*)) {
  if (!name) return;
  if (OnUIThread() && gHasContext.load(std::memory_order_acquire)) {
    del(1, &name);
    return;
  }
  std::lock_guard<std::mutex> lock(gPendingMutex);
  queue.push_back(name);
}

// One level: its size and, in system memory, its bytes with the boxes
// dirtied since the last upload.
struct Level {
  UINT Width = 0, Height = 0, Depth = 1;
  int32_t Pitch = 0, SlicePitch = 0;
  std::vector<uint8_t> Bytes;
  std::vector<D3DBOX> Dirty;
};

// A box of texels waiting to reach a GL texture, packed rows.
struct Patch {
  UINT Level;
  D3DBOX Box;
  std::vector<uint8_t> Bytes;
};

class TextureBase;
std::vector<TextureBase*> gPendingUploads;  // each holds a reference

// What 2D and volume textures share.
class TextureBase {
 public:
  TextureBase(Device* device, D3DFORMAT format, DWORD usage, D3DPOOL pool, bool volume)
      : FDevice(device), Format(format), Usage(usage), Pool(pool), Volume(volume) {
    AddDeviceRef(device);
    FormatOf(format, Gl);
  }
  virtual ~TextureBase() {
    DropName(gDeadFramebuffers, Framebuffer, [](GLsizei n, const GLuint* p) { GL().DeleteFramebuffers(n, p); });
    DropName(gDeadTextures, Name, [](GLsizei n, const GLuint* p) { GL().DeleteTextures(n, p); });
    ReleaseDevice(FDevice);
  }
  virtual IUnknownLike* Self() = 0;

  GLenum Target() const { return Volume ? GL_TEXTURE_3D : GL_TEXTURE_2D; }

  void MakeLevels(UINT w, UINT h, UINT d, UINT count) {
    for (UINT i = 0; i < count; ++i) {
      Level l;
      l.Width = std::max(w >> i, 1u);
      l.Height = std::max(h >> i, 1u);
      l.Depth = Volume ? std::max(d >> i, 1u) : 1;
      l.Pitch = int32_t(l.Width) * Gl.Bytes;
      l.SlicePitch = l.Pitch * int32_t(l.Height);
      Levels.push_back(std::move(l));
    }
  }

  // The system-memory arrays, zero-filled; false when too big.
  bool AllocateBytes() {
    try {
      for (Level& l : Levels) l.Bytes.assign(size_t(l.SlicePitch) * l.Depth, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // The GL object, zero-filled, on the UI thread: S_OK or the GL error's result.
  HRESULT EnsureGL() {
    if (Pool != D3DPOOL_DEFAULT || Name) return S_OK;
    const GLFunctions& gl = GL();
    while (gl.GetError() != GL_NO_ERROR) {
    }
    gl.GenTextures(1, &Name);
    gl.BindTexture(Target(), Name);
    gl.TexParameteri(Target(), GL_TEXTURE_BASE_LEVEL, 0);
    gl.TexParameteri(Target(), GL_TEXTURE_MAX_LEVEL, GLint(Levels.size()) - 1);
    if (Gl.AlphaOne) gl.TexParameteri(Target(), GL_TEXTURE_SWIZZLE_A, GL_ONE);
    if (Gl.Luminance) {
      const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
      gl.TexParameteriv(Target(), GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    std::vector<uint8_t> zero;
    for (size_t i = 0; i < Levels.size(); ++i) {
      const Level& l = Levels[i];
      zero.assign(size_t(l.SlicePitch) * l.Depth, 0);
      if (Volume)
        gl.TexImage3D(GL_TEXTURE_3D, GLint(i), GLint(Gl.Internal), GLsizei(l.Width), GLsizei(l.Height),
                      GLsizei(l.Depth), 0, Gl.Format, Gl.Type, zero.data());
      else
        gl.TexImage2D(GL_TEXTURE_2D, GLint(i), GLint(Gl.Internal), GLsizei(l.Width), GLsizei(l.Height), 0,
                      Gl.Format, Gl.Type, zero.data());
    }
    gl.BindTexture(Target(), 0);
    const GLenum err = gl.GetError();
    return ResultOfGLError(err);
  }

  // The framebuffer object of a render target, made on first use.
  GLuint EnsureFramebuffer() {
    if (EnsureGL() != S_OK) return 0;
    if (!Framebuffer) {
      const GLFunctions& gl = GL();
      gl.GenFramebuffers(1, &Framebuffer);
      gl.BindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Name, 0);
      gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return Framebuffer;
  }

  // Sends the pending patches (UI thread).
  HRESULT Flush() {
    std::vector<Patch> patches;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      patches.swap(FPending);
    }
    HRESULT hr = EnsureGL();
    if (hr != S_OK || patches.empty()) return hr;
    const GLFunctions& gl = GL();
    gl.BindTexture(Target(), Name);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (const Patch& p : patches) {
      const D3DBOX& b = p.Box;
      if (Volume)
        gl.TexSubImage3D(GL_TEXTURE_3D, GLint(p.Level), GLint(b.Left), GLint(b.Top), GLint(b.Front),
                         GLsizei(b.Right - b.Left), GLsizei(b.Bottom - b.Top), GLsizei(b.Back - b.Front), Gl.Format,
                         Gl.Type, p.Bytes.data());
      else
        gl.TexSubImage2D(GL_TEXTURE_2D, GLint(p.Level), GLint(b.Left), GLint(b.Top), GLsizei(b.Right - b.Left),
                         GLsizei(b.Bottom - b.Top), Gl.Format, Gl.Type, p.Bytes.data());
    }
    gl.BindTexture(Target(), 0);
    return ResultOfGLError(gl.GetError());
  }

  void AddPatches(std::vector<Patch>&& patches) {
    std::lock_guard<std::mutex> lock(FMutex);
    for (Patch& p : patches) FPending.push_back(std::move(p));
  }
  bool HasPending() {
    std::lock_guard<std::mutex> lock(FMutex);
    return !FPending.empty();
  }

  // Takes the dirty boxes of this system copy as patches and clears them.
  std::vector<Patch> TakeDirty(size_t levelCount) {
    std::vector<Patch> result;
    std::lock_guard<std::mutex> lock(FMutex);
    for (size_t i = 0; i < Levels.size() && i < levelCount; ++i) {
      Level& l = Levels[i];
      for (const D3DBOX& b : l.Dirty) {
        Patch p{UINT(i), b, {}};
        const size_t row = size_t(b.Right - b.Left) * size_t(Gl.Bytes);
        p.Bytes.resize(row * (b.Bottom - b.Top) * (b.Back - b.Front));
        uint8_t* out = p.Bytes.data();
        for (UINT z = b.Front; z < b.Back; ++z)
          for (UINT y = b.Top; y < b.Bottom; ++y, out += row)
            std::memcpy(out, l.Bytes.data() + size_t(z) * l.SlicePitch + size_t(y) * l.Pitch + size_t(b.Left) * Gl.Bytes,
                        row);
        result.push_back(std::move(p));
      }
      l.Dirty.clear();
    }
    return result;
  }

  void AddDirty(UINT level, const D3DBOX& box) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (box.Right > box.Left && box.Bottom > box.Top && box.Back > box.Front) Levels[level].Dirty.push_back(box);
  }

  Device* FDevice;
  D3DFORMAT Format;
  DWORD Usage;
  D3DPOOL Pool;
  bool Volume;
  GLFormat Gl{};
  std::vector<Level> Levels;
  GLuint Name = 0;
  GLuint Framebuffer = 0;

 private:
  std::mutex FMutex;  // the dirty lists and the pending patches
  std::vector<Patch> FPending;
};

TextureBase* AsTexture(IUnknownLike* object) { return dynamic_cast<TextureBase*>(object); }

class Surface final : public IDirect3DSurface9 {
 public:
  Surface(TextureBase* owner, UINT level) : FOwner(owner), FLevel(level) { owner->Self()->AddRef(); }

  HRESULT QueryInterface(const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    const ULONG n = --FRefs;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetDesc(D3DSURFACE_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    const Level& l = FOwner->Levels[FLevel];
    *desc = D3DSURFACE_DESC{FOwner->Format, D3DRTYPE_SURFACE, FOwner->Usage, FOwner->Pool, 0, 0, l.Width, l.Height};
    return S_OK;
  }

  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    HRESULT hr;
    if (Injected("LockRect", hr)) return hr;
    if (!locked || FOwner->Pool != D3DPOOL_SYSTEMMEM || FLocked) return D3DERR_INVALIDCALL;
    Level& l = FOwner->Levels[FLevel];
    D3DBOX box{0, 0, l.Width, l.Height, 0, 1};
    if (rect) {
      if (rect->left < 0 || rect->top < 0 || rect->right < rect->left || rect->bottom < rect->top ||
          UINT(rect->right) > l.Width || UINT(rect->bottom) > l.Height)
        return D3DERR_INVALIDCALL;
      box = D3DBOX{UINT(rect->left), UINT(rect->top), UINT(rect->right), UINT(rect->bottom), 0, 1};
    }
    locked->Pitch = l.Pitch;
    locked->pBits = l.Bytes.data() + size_t(box.Top) * l.Pitch + size_t(box.Left) * FOwner->Gl.Bytes;
    if (!(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) FOwner->AddDirty(FLevel, box);
    FLocked = true;
    return S_OK;
  }

  HRESULT UnlockRect() override {
    HRESULT hr;
    if (Injected("UnlockRect", hr)) return hr;
    if (!FLocked) return D3DERR_INVALIDCALL;
    FLocked = false;
    return S_OK;
  }

  TextureBase* Owner() const { return FOwner; }
  UINT LevelIndex() const { return FLevel; }

 private:
  ~Surface() override { FOwner->Self()->Release(); }
  std::atomic<ULONG> FRefs{1};
  TextureBase* FOwner;
  UINT FLevel;
  bool FLocked = false;
};

Surface* AsSurface(IDirect3DSurface9* s) { return dynamic_cast<Surface*>(s); }

class Texture2D final : public IDirect3DTexture9, public TextureBase {
 public:
  using TextureBase::TextureBase;
  IUnknownLike* Self() override { return this; }

  HRESULT QueryInterface(const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    const ULONG n = --FRefs;
    if (n == 0) delete this;
    return n;
  }
  DWORD GetLevelCount() override { return DWORD(Levels.size()); }
  void PreLoad() override { RecordCall(FDevice, "PreLoad"); }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }

  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    HRESULT hr;
    if (Injected("GetSurfaceLevel", hr)) return hr;
    if (level >= Levels.size()) return D3DERR_INVALIDCALL;
    *surface = new Surface(this, level);
    return S_OK;
  }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
    if (!desc || level >= Levels.size()) return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{Format, D3DRTYPE_SURFACE, Usage, Pool, 0, 0, Levels[level].Width, Levels[level].Height};
    return S_OK;
  }

 private:
  ~Texture2D() override = default;
  std::atomic<ULONG> FRefs{1};
};

class VolumeTexture final : public IDirect3DVolumeTexture9, public TextureBase {
 public:
  VolumeTexture(Device* device, D3DPOOL pool) : TextureBase(device, D3DFMT_A8R8G8B8, 0, pool, true) {}
  IUnknownLike* Self() override { return this; }

  HRESULT QueryInterface(const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    const ULONG n = --FRefs;
    if (n == 0) delete this;
    return n;
  }
  DWORD GetLevelCount() override { return DWORD(Levels.size()); }
  void PreLoad() override { RecordCall(FDevice, "PreLoad"); }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }

  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override {
    HRESULT hr;
    if (Injected("LockBox", hr)) return hr;
    if (!locked || Pool != D3DPOOL_SYSTEMMEM || level >= Levels.size() || FLocked) return D3DERR_INVALIDCALL;
    Level& l = Levels[level];
    D3DBOX b{0, 0, l.Width, l.Height, 0, l.Depth};
    if (box) {
      if (box->Right < box->Left || box->Bottom < box->Top || box->Back < box->Front || box->Right > l.Width ||
          box->Bottom > l.Height || box->Back > l.Depth)
        return D3DERR_INVALIDCALL;
      b = *box;
    }
    locked->RowPitch = l.Pitch;
    locked->SlicePitch = l.SlicePitch;
    locked->pBits = l.Bytes.data() + size_t(b.Front) * l.SlicePitch + size_t(b.Top) * l.Pitch + size_t(b.Left) * 4;
    if (!(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) AddDirty(level, b);
    FLocked = true;
    return S_OK;
  }
  HRESULT UnlockBox(UINT) override {
    HRESULT hr;
    if (Injected("UnlockBox", hr)) return hr;
    if (!FLocked) return D3DERR_INVALIDCALL;
    FLocked = false;
    return S_OK;
  }

 private:
  ~VolumeTexture() override = default;
  std::atomic<ULONG> FRefs{1};
  bool FLocked = false;
};

class VertexBuffer final : public IDirect3DVertexBuffer9 {
 public:
  VertexBuffer(Device* device, UINT length) : FDevice(device), Bytes(length, 0) { AddDeviceRef(device); }

  HRESULT QueryInterface(const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    const ULONG n = --FRefs;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Lock(UINT offset, UINT size, void** data, DWORD) override {
    if (data) *data = nullptr;
    HRESULT hr;
    if (Injected("Lock", hr)) return hr;
    if (!data || offset > Bytes.size()) return D3DERR_INVALIDCALL;
    if (size == 0) size = UINT(Bytes.size()) - offset;
    if (size > Bytes.size() - offset) return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> lock(FMutex);
    FDirtyFrom = std::min(FDirtyFrom, offset);
    FDirtyTo = std::max(FDirtyTo, offset + size);
    *data = Bytes.data() + offset;
    return S_OK;
  }
  HRESULT Unlock() override {
    HRESULT hr;
    if (Injected("Unlock", hr)) return hr;
    return S_OK;
  }

  // Sends the locked range to the GL buffer (UI thread, before a draw).
  void Flush() {
    const GLFunctions& gl = GL();
    std::lock_guard<std::mutex> lock(FMutex);
    if (!FName) {
      gl.GenBuffers(1, &FName);
      gl.BindBuffer(GL_ARRAY_BUFFER, FName);
      gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(Bytes.size()), Bytes.data(), GL_DYNAMIC_DRAW);
    } else if (FDirtyTo > FDirtyFrom) {
      gl.BindBuffer(GL_ARRAY_BUFFER, FName);
      gl.BufferSubData(GL_ARRAY_BUFFER, GLintptr(FDirtyFrom), GLsizeiptr(FDirtyTo - FDirtyFrom),
                       Bytes.data() + FDirtyFrom);
    }
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    FDirtyFrom = UINT(-1);
    FDirtyTo = 0;
  }

  Device* FDevice;
  std::vector<uint8_t> Bytes;

 private:
  ~VertexBuffer() override {
    DropName(gDeadBuffers, FName, [](GLsizei n, const GLuint* p) { GL().DeleteBuffers(n, p); });
    ReleaseDevice(FDevice);
  }
  std::atomic<ULONG> FRefs{1};
  std::mutex FMutex;
  GLuint FName = 0;
  UINT FDirtyFrom = UINT(-1);
  UINT FDirtyTo = 0;
};

// Sends the uploads that waited for the UI thread.
void RunPendingUploads() {
  std::vector<TextureBase*> list;
  {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    list.swap(gPendingUploads);
  }
  for (TextureBase* t : list) {
    t->Flush();
    t->Self()->Release();
  }
}

void AssertUIThread(const char* what) {
  if (!OnUIThread()) RaiseLayerAssertion(what, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Devices

class Device final : public IDirect3DDevice9Ex {
 public:
  enum class Loss { None, Lost, NotReset };

  Device(UINT adapter, DWORD flags, const D3DPRESENT_PARAMETERS& params)
      : FAdapter(adapter), FFlags(flags), FParams(params) {}

  HRESULT QueryInterface(const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    const ULONG n = --FRefs;
    if (n == 0) delete this;
    return n;
  }

  HRESULT CheckDeviceState(HWND) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FCalls.push_back("CheckDeviceState");
    HRESULT hr;
    if (Injected("CheckDeviceState", hr)) return hr;
    switch (FLoss) {
      case Loss::Lost: return D3DERR_DEVICELOST;
      case Loss::NotReset: return D3DERR_DEVICENOTRESET;
      default: return S_OK;
    }
  }
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, void*) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Begin("CreateTexture");
    if (texture) *texture = nullptr;
    HRESULT hr;
    if (Injected("CreateTexture", hr)) return hr;
    GLFormat f;
    if (!texture || width == 0 || height == 0 || !FormatOf(format, f) ||
        (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM) || (usage & ~D3DUSAGE_RENDERTARGET) ||
        ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) || width > kMaxSide || height > kMaxSide)
      return D3DERR_INVALIDCALL;
    UINT full = 1;
    for (UINT m = std::max(width, height); m > 1; m >>= 1) ++full;
    if (levels == 0 || levels > full) levels = full;
    auto* t = new Texture2D(this, format, usage, pool, false);
    t->MakeLevels(width, height, 1, levels);
    hr = Make(t);
    if (hr != S_OK) {
      t->Release();
      return hr;
    }
    *texture = t;
    return S_OK;
  }

  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DVolumeTexture9** texture, void*) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Begin("CreateVolumeTexture");
    if (texture) *texture = nullptr;
    HRESULT hr;
    if (Injected("CreateVolumeTexture", hr)) return hr;
    if (!texture || width == 0 || height == 0 || depth == 0 || levels > 1 || usage != 0 ||
        format != D3DFMT_A8R8G8B8 || (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM) ||
        width > kMaxVolumeSide || height > kMaxVolumeSide || depth > kMaxVolumeSide)
      return D3DERR_INVALIDCALL;
    auto* t = new VolumeTexture(this, pool);
    t->MakeLevels(width, height, depth, 1);
    hr = Make(t);
    if (hr != S_OK) {
      t->Release();
      return hr;
    }
    *texture = t;
    return S_OK;
  }

  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Begin("UpdateTexture");
    HRESULT hr;
    if (Injected("UpdateTexture", hr)) return hr;
    TextureBase* src = AsTexture(source);
    TextureBase* dst = AsTexture(dest);
    if (!src || !dst || src->Pool != D3DPOOL_SYSTEMMEM || dst->Pool != D3DPOOL_DEFAULT ||
        src->Volume != dst->Volume || src->Format != dst->Format || src->Levels.size() < dst->Levels.size() ||
        src->Levels[0].Width != dst->Levels[0].Width || src->Levels[0].Height != dst->Levels[0].Height ||
        src->Levels[0].Depth != dst->Levels[0].Depth)
      return D3DERR_INVALIDCALL;
    dst->AddPatches(src->TakeDirty(dst->Levels.size()));
    if (OnUIThread() && gHasContext.load(std::memory_order_acquire)) return dst->Flush();
    if (dst->HasPending()) {
      dst->Self()->AddRef();
      std::lock_guard<std::mutex> lock(gPendingMutex);
      gPendingUploads.push_back(dst);
    }
    return S_OK;
  }

  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, void*) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Begin("CreateOffscreenPlainSurface");
    if (surface) *surface = nullptr;
    HRESULT hr;
    if (Injected("CreateOffscreenPlainSurface", hr)) return hr;
    GLFormat f;
    if (!surface || width == 0 || height == 0 || !FormatOf(format, f) || pool != D3DPOOL_SYSTEMMEM ||
        width > kMaxSide || height > kMaxSide)
      return D3DERR_INVALIDCALL;
    auto* t = new Texture2D(this, format, 0, pool, false);
    t->MakeLevels(width, height, 1, 1);
    if (!t->AllocateBytes()) {
      t->Release();
      return D3DERR_OUTOFVIDEOMEMORY;
    }
    *surface = new Surface(t, 0);
    t->Release();  // the surface holds it
    return S_OK;
  }

  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override {
    AssertUIThread("GetRenderTargetData outside the UI thread");
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Begin("GetRenderTargetData");
    HRESULT hr;
    if (Injected("GetRenderTargetData", hr)) return hr;
    Surface* rt = AsSurface(renderTarget);
    Surface* copy = AsSurface(dest);
    if (!rt || !copy) return D3DERR_INVALIDCALL;
    TextureBase* from = rt->Owner();
    TextureBase* to = copy->Owner();
    const Level& a = from->Levels[rt->LevelIndex()];
    Level& b = to->Levels[copy->LevelIndex()];
    if (!(from->Usage & D3DUSAGE_RENDERTARGET) || to->Pool != D3DPOOL_SYSTEMMEM || from->Format != to->Format ||
        a.Width != b.Width || a.Height != b.Height)
      return D3DERR_INVALIDCALL;
    const GLuint fbo = from->EnsureFramebuffer();
    if (!fbo) return D3DERR_OUTOFVIDEOMEMORY;
    const GLFunctions& gl = GL();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, b.Pitch / to->Gl.Bytes);
    gl.ReadPixels(0, 0, GLsizei(a.Width), GLsizei(a.Height), to->Gl.Format, to->Gl.Type, b.Bytes.data());
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (from->Gl.AlphaOne)
      for (UINT y = 0; y < b.Height; ++y)
        for (UINT x = 0; x < b.Width; ++x) b.Bytes[size_t(y) * b.Pitch + x * 4 + 3] = 0xFF;
    return ResultOfGLError(gl.GetError());
  }

  HRESULT CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             void*) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Begin("CreateVertexBuffer");
    if (buffer) *buffer = nullptr;
    HRESULT hr;
    if (Injected("CreateVertexBuffer", hr)) return hr;
    if (!buffer || length == 0 || length > kMaxBufferBytes || pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    *buffer = new VertexBuffer(this, length);
    return S_OK;
  }

  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override {
    AssertUIThread("SetRenderTarget outside the UI thread");
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Begin("SetRenderTarget");
    HRESULT hr;
    if (Injected("SetRenderTarget", hr)) return hr;
    Surface* s = AsSurface(surface);
    if (index != 0 || !s || !(s->Owner()->Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    if (!s->Owner()->EnsureFramebuffer()) return D3DERR_OUTOFVIDEOMEMORY;
    s->AddRef();
    if (FTarget) FTarget->Release();
    FTarget = s;
    return S_OK;
  }

  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, DWORD color, float, DWORD) override {
    AssertUIThread("Clear outside the UI thread");
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Begin("Clear");
    HRESULT hr;
    if (Injected("Clear", hr)) return hr;
    if (!FTarget || (count && !rects)) return D3DERR_INVALIDCALL;
    if (!(flags & D3DCLEAR_TARGET)) return S_OK;
    const Level& l = FTarget->Owner()->Levels[FTarget->LevelIndex()];
    const GLFunctions& gl = GL();
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, FTarget->Owner()->EnsureFramebuffer());
    gl.Viewport(0, 0, GLsizei(l.Width), GLsizei(l.Height));
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.ClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                  float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
    std::vector<D3DRECT> list;
    if (count == 0)
      list.push_back(D3DRECT{0, 0, LONG(l.Width), LONG(l.Height)});
    else
      list.assign(rects, rects + count);
    gl.Enable(GL_SCISSOR_TEST);
    for (const D3DRECT& r : list) {
      const LONG x1 = std::max<LONG>(r.x1, 0), y1 = std::max<LONG>(r.y1, 0);
      const LONG x2 = std::min<LONG>(r.x2, LONG(l.Width)), y2 = std::min<LONG>(r.y2, LONG(l.Height));
      if (x2 <= x1 || y2 <= y1) continue;
      gl.Scissor(x1, y1, x2 - x1, y2 - y1);  // D3D row r is GL row r
      gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return ResultOfGLError(gl.GetError());
  }

  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override { return DoReset("Reset", params); }
  HRESULT ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX*) override { return DoReset("ResetEx", params); }

  void SetLoss(Loss loss) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FLoss = loss;
  }
  Loss GetLoss() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FLoss;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FCalls;
  }
  void Record(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FCalls.push_back(name);
  }

 private:
  ~Device() override {
    if (FTarget) FTarget->Release();
  }

  // Every resource method, under FLock: records the call and, on the UI
  // thread, deletes the names queued by other threads.
  void Begin(const char* name) {
    FCalls.push_back(name);
    DrainDeletions();
  }

  // The GL object of a default-pool resource made on the UI thread (a
  // descriptor elsewhere), or the arrays of a system-memory one.
  HRESULT Make(TextureBase* t) {
    if (t->Pool == D3DPOOL_SYSTEMMEM) return t->AllocateBytes() ? S_OK : D3DERR_OUTOFVIDEOMEMORY;
    if (OnUIThread() && gHasContext.load(std::memory_order_acquire)) return t->EnsureGL();
    return S_OK;
  }

  Surface* FTarget = nullptr;

  HRESULT DoReset(const char* name, D3DPRESENT_PARAMETERS* params) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FCalls.push_back(name);
    HRESULT hr;
    if (Injected(name, hr)) return hr;
    if (!params) return D3DERR_INVALIDCALL;
    if (FLoss == Loss::Lost) return D3DERR_DEVICELOST;
    FParams = *params;
    FLoss = Loss::None;
    return S_OK;
  }

  std::atomic<ULONG> FRefs{1};
  std::recursive_mutex FLock;  // serialises the methods
  [[maybe_unused]] UINT FAdapter;  // for the presentation of later slices
  [[maybe_unused]] DWORD FFlags;
  D3DPRESENT_PARAMETERS FParams;
  Loss FLoss = Loss::None;
  std::vector<std::string> FCalls;
};

// ---------------------------------------------------------------------------
// The factory object

class Direct3D final : public IDirect3D9Ex {
 public:
  HRESULT QueryInterface(const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    const ULONG n = --FRefs;
    if (n == 0) delete this;
    return n;
  }

  UINT GetAdapterCount() override { return UINT(Adapters().size()); }

  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    HRESULT hr;
    if (Injected("GetAdapterDisplayMode", hr)) return hr;
    const auto list = Adapters();
    if (!mode || adapter >= list.size()) return D3DERR_INVALIDCALL;
    *mode = list[adapter].Mode;
    return S_OK;
  }

  HMONITOR GetAdapterMonitor(UINT adapter) override {
    const auto list = Adapters();
    return adapter < list.size() ? list[adapter].Monitor : nullptr;
  }

  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    HRESULT hr;
    if (Injected("GetDeviceCaps", hr)) return hr;
    if (!caps || type != D3DDEVTYPE_HAL || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      if (gCaps) {
        *caps = *gCaps;
        caps->AdapterOrdinal = adapter;
        return S_OK;
      }
    }
    const bool refuse = RefuseSoftware();
    *caps = D3DCAPS9{};
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->AdapterOrdinal = adapter;
    if (!(refuse && gInfo.Software)) caps->DevCaps = D3DDEVCAPS_HWRASTERIZATION;
    caps->RasterCaps = D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_MIPMAPLODBIAS;
    caps->MaxTextureWidth = gInfo.MaxTextureSize;
    caps->MaxTextureHeight = gInfo.MaxTextureSize;
    caps->MaxAnisotropy = gInfo.MaxAnisotropy;
    caps->VertexShaderVersion = 0xFFFE0300u;
    caps->PixelShaderVersion = 0xFFFF0300u;
    return S_OK;
  }

  HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    HRESULT hr;
    if (Injected("GetAdapterIdentifier", hr)) return hr;
    if (!id || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      if (gIdentifier) {
        *id = *gIdentifier;
        return S_OK;
      }
    }
    *id = D3DADAPTER_IDENTIFIER9{};
    std::strncpy(id->Driver, "OpenGL", sizeof(id->Driver) - 1);
    std::strncpy(id->Description, gInfo.Renderer.c_str(), sizeof(id->Description) - 1);
    std::snprintf(id->DeviceName, sizeof(id->DeviceName), "\\\\.\\DISPLAY%u", adapter + 1);
    id->VendorId = gInfo.VendorId;
    id->DeviceId = gInfo.DeviceId;
    return S_OK;
  }

  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE resourceType,
                            D3DFORMAT format) override {
    HRESULT hr;
    if (Injected("CheckDeviceFormat", hr)) return hr;
    if (type != D3DDEVTYPE_HAL || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
    const bool texture = resourceType == D3DRTYPE_TEXTURE && (format == D3DFMT_L8 || format == D3DFMT_A16B16G16R16);
    const bool depth = (usage & D3DUSAGE_DEPTHSTENCIL) && (format == D3DFMT_D24X8 || format == D3DFMT_D16);
    return texture || depth ? S_OK : D3DERR_NOTAVAILABLE;
  }

  HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags, D3DPRESENT_PARAMETERS* params,
                         D3DDISPLAYMODEEX*, IDirect3DDevice9Ex** device) override {
    if (device) *device = nullptr;
    HRESULT hr;
    if (Injected("CreateDeviceEx", hr)) return hr;
    if (!device || !params || type != D3DDEVTYPE_HAL || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
    HWND window = params->hDeviceWindow ? params->hDeviceWindow : focusWindow;
    if (!window || !IsWindow(window)) return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS p = *params;
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
      RECT r{};
      GetClientRect(window, &r);
      if (p.BackBufferWidth == 0) p.BackBufferWidth = UINT(std::max(r.right - r.left, 0));
      if (p.BackBufferHeight == 0) p.BackBufferHeight = UINT(std::max(r.bottom - r.top, 0));
    }
    if (p.BackBufferCount == 0) p.BackBufferCount = 1;
    *params = p;
    *device = new Device(adapter, flags, p);
    return S_OK;
  }

 private:
  ~Direct3D() override = default;
  std::atomic<ULONG> FRefs{1};
};

Device* AsDevice(IDirect3DDevice9Ex* device) { return dynamic_cast<Device*>(device); }

void RecordCall(Device* device, const char* name) { device->Record(name); }
void AddDeviceRef(Device* device) { device->AddRef(); }
void ReleaseDevice(Device* device) { device->Release(); }

}  // namespace

const GLFunctions& GL() {
  if (!OnUIThread()) RaiseLayerAssertion("OpenGL call outside the UI thread", __FILE__, __LINE__);
  if (!gHasContext.load(std::memory_order_acquire))
    RaiseLayerAssertion("OpenGL call without a context", __FILE__, __LINE__);
  return gGL;
}

bool HasGLContext() { return gHasContext.load(std::memory_order_acquire); }

HRESULT Direct3DCreate9Ex(UINT sdk, IDirect3D9Ex** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = nullptr;
  if (sdk != D3D_SDK_VERSION && sdk != D3D_SDK_VERSION_DEBUG) return D3DERR_NOTAVAILABLE;
  if (!gHasContext.load(std::memory_order_acquire)) {
    if (!OnUIThread()) return D3DERR_NOTAVAILABLE;
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gHasContext.load() && !MakeContext()) return D3DERR_NOTAVAILABLE;
  }
  *d3d = new Direct3D();
  return S_OK;
}

HRESULT ResultOfGLError(unsigned int glError) {
  if (glError == GL_NO_ERROR) return S_OK;
  return glError == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_INVALIDCALL;
}

namespace d3d::test {

void SetAdapters(const std::vector<Adapter>& adapters) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAdapters = adapters;
}

void SetCaps(const D3DCAPS9& caps) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCaps = caps;
}

void SetIdentifier(const D3DADAPTER_IDENTIFIER9& id) {
  std::lock_guard<std::mutex> lock(gMutex);
  gIdentifier = id;
}

void ClearOverrides() {
  std::lock_guard<std::mutex> lock(gMutex);
  gAdapters.clear();
  gCaps.reset();
  gIdentifier.reset();
  gInjected.clear();
  gRefuseSoftware.reset();
}

void InjectResult(const std::string& operation, HRESULT hr, int n) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (n <= 0)
    gInjected.erase(operation);
  else
    gInjected[operation] = {hr, n};
}

void LoseDevice(IDirect3DDevice9Ex* device) {
  if (Device* d = AsDevice(device)) d->SetLoss(Device::Loss::Lost);
}

void RestoreDevice(IDirect3DDevice9Ex* device) {
  Device* d = AsDevice(device);
  if (d && d->GetLoss() == Device::Loss::Lost) d->SetLoss(Device::Loss::NotReset);
}

void SetRefuseSoftware(bool refuse) {
  std::lock_guard<std::mutex> lock(gMutex);
  gRefuseSoftware = refuse;
}

std::vector<std::string> DeviceCalls(IDirect3DDevice9Ex* device) {
  Device* d = AsDevice(device);
  return d ? d->Calls() : std::vector<std::string>();
}

bool ReadTextureLevel(IDirect3DBaseTexture9* texture, UINT level, std::vector<uint8_t>& bytes) {
  TextureBase* t = AsTexture(texture);
  bytes.clear();
  if (!t || t->Pool != D3DPOOL_DEFAULT || level >= t->Levels.size()) return false;
  DrainDeletions();
  if (t->EnsureGL() != S_OK) return false;
  const Level& l = t->Levels[level];
  bytes.assign(size_t(l.SlicePitch) * l.Depth, 0);
  const GLFunctions& gl = GL();
  gl.BindTexture(t->Target(), t->Name);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
  gl.GetTexImage(t->Target(), GLint(level), t->Gl.Format, t->Gl.Type, bytes.data());
  gl.BindTexture(t->Target(), 0);
  return gl.GetError() == GL_NO_ERROR;
}

std::vector<uint8_t> VertexBufferBytes(IDirect3DVertexBuffer9* buffer) {
  auto* b = dynamic_cast<VertexBuffer*>(buffer);
  return b ? b->Bytes : std::vector<uint8_t>();
}

void RunPendingWork() {
  if (!OnUIThread() || !gHasContext.load(std::memory_order_acquire)) return;
  DrainDeletions();
  RunPendingUploads();
}

unsigned int TextureName(IDirect3DBaseTexture9* texture) {
  TextureBase* t = AsTexture(texture);
  return t ? t->Name : 0;
}

}  // namespace d3d::test

}  // namespace os
