#include "platform/d3d/osD3D9.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/d3d/osGL.h"
#include "platform/kernel/osPictureBlocks.h"
#include "platform/kernel/osProcess.h"
#include "platform/kernel/osThreads.h"
#include "platform/window/osWindow.h"
#include "platform/window/osWindowBackend.h"
#include "platform/window/osX11WindowManager.h"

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
// Whether devices record their calls: only while a test asked for it.
std::atomic<bool> gRecordCalls{false};
std::atomic<unsigned> gZeroFills{0};  // textures zeroed before their first read
std::atomic<unsigned> gTexturesMade{0};  // default-pool textures whose GL storage was made
// Texel bytes other threads copied out of system copies for the UI thread.
std::atomic<unsigned long long> gTexelsCopiedForUIThread{0};
std::atomic<unsigned> gDrawableSwitches{0};  // presents that moved the context to their window
// The texels the draws sampled since the renderer last finished its work
// (UI thread): each texture counted once, with its levels, in a round
// numbered gDrawRound.
constexpr uint64_t kMaxDrawnBetweenWaits = uint64_t(48) << 20;
uint64_t gDrawnBytes = 0;
std::atomic<uint32_t> gDrawRound{1};  // moved on by the UI thread alone
std::atomic<unsigned> gDrawWaits{0};  // the waits that bound made
// The textures deleted in the round that sampled them: the renderer still
// holds their storage, so their bytes stay counted on the picture blocks'
// account until it finished its work; once that takes the account past its
// limit, the next draw finishes it first.
std::mutex gKeptMutex;
int64_t gKeptBytes = 0;    // under gKeptMutex
int64_t gKeptCounted = 0;  // of them, those the account counted
std::atomic<bool> gFinishDue{false};

void KeepSampledTexture(int64_t bytes) {
  if (bytes <= 0) return;
  std::lock_guard<std::mutex> lock(gKeptMutex);
  gKeptBytes += bytes;
  bool over = false;
  gKeptCounted += CountHeldPictureBytes(bytes, over);
  if (over) gFinishDue.store(true);
}

// The renderer finished its work: the textures deleted since hold nothing.
void ReleaseKeptTextures() {
  std::lock_guard<std::mutex> lock(gKeptMutex);
  gKeptBytes = 0;
  UncountHeldPictureBytes(std::exchange(gKeptCounted, 0));
  gFinishDue.store(false);
}

// Has the renderer finish its queued work (UI thread): a new round of
// sampled texels begins, and what it kept of deleted textures is given back.
void FinishRendererWork(const GLFunctions& gl) {
  gl.Finish();
  gDrawRound.store(gDrawRound.load() + 1);
  gDrawnBytes = 0;
  ReleaseKeptTextures();
}
// Whether draws take the shortcuts that give the same pixels with less
// work: level 0 directly for a mipmapped or anisotropic sampler at no more
// than one texel a pixel, no blending for fragments known to be opaque (off
// only in tests comparing paths).
std::atomic<bool> gDrawShortcuts{true};
// Draws that sampled an anisotropically filtered texture with the isotropic
// filter for some or all of their triangles, which show it scaled alike
// along both screen axes.
std::atomic<unsigned> gIsotropicDraws{0};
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
// The proxy target answers whether the texture can be made without making
// it: a real one would have the driver reserve and clear 16 MiB at every
// start only to free them again.
bool CheckContext() {
  GLint major = 0, minor = 0;
  gGL.GetIntegerv(GL_MAJOR_VERSION, &major);
  gGL.GetIntegerv(GL_MINOR_VERSION, &minor);
  if (major < 3 || (major == 3 && minor < 3)) return false;
  while (gGL.GetError() != GL_NO_ERROR) {
  }
  gGL.TexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA8, kCheckTextureSize, kCheckTextureSize, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
  GLint width = 0, height = 0;
  gGL.GetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  gGL.GetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  const GLenum err = gGL.GetError();
  return err == GL_NO_ERROR && width == kCheckTextureSize && height == kCheckTextureSize;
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
void RunAskedDeviceWork();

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
  // Never shown, but listed among the program's windows: it carries the
  // desktop entry's class like the others, not SDL's, the program's file name.
  if (gWindow) osX11SetWindowClass(gWindow, kDesktopName);
  if (gWindow) gContext = SDL_GL_CreateContext(gWindow);
  if (!gContext || SDL_GL_MakeCurrent(gWindow, gContext) != 0 || !LoadFunctions() || !CheckContext()) {
    DropContext();
    return false;
  }
  ReadInfo();
  gHasContext.store(true, std::memory_order_release);
  SetUIThreadWork(&RunAskedDeviceWork);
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
// Devices hold their bound textures and stream weakly (each resource holds
// its device); a resource going away is unbound from every device.
void ForgetBound(const void* object);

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
  {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    queue.push_back(name);
  }
  // Deleted soon, not at the UI thread's next device call: a slide gone
  // while the UI thread has nothing to draw gives its memory back.
  AskUIThreadWork();
}

// A level's part of its texture's system-memory block.
class LevelBytes {
 public:
  void Set(uint8_t* data, size_t size) {
    FData = data;
    FSize = size;
  }
  uint8_t* data() { return FData; }
  const uint8_t* data() const { return FData; }
  size_t size() const { return FSize; }
  bool empty() const { return FData == nullptr; }
  uint8_t& operator[](size_t i) { return FData[i]; }

 private:
  uint8_t* FData = nullptr;
  size_t FSize = 0;
};

// One level: its size and, in system memory, its bytes with the boxes
// dirtied since the last upload.
struct Level {
  UINT Width = 0, Height = 0, Depth = 1;
  int32_t Pitch = 0, SlicePitch = 0;
  LevelBytes Bytes;
  std::vector<D3DBOX> Dirty;
};

// A box of texels waiting to reach a GL texture: packed rows of its own
// (charged to the picture budget while they wait, as every picture block
// is), or rows of Pitch bytes at At in a system copy's block that the
// patches of its levels share (handed over whole, see LendWholeLevels).
struct Patch {
  UINT Level;
  D3DBOX Box;
  os::TPictureBytes Bytes;
  std::shared_ptr<os::TPictureBytes> Shared;
  const uint8_t* At = nullptr;
  int32_t Pitch = 0;
};

// The bytes the patches hold copies of (not those reading a shared block).
unsigned long long CopiedBytes(const std::vector<Patch>& patches) {
  unsigned long long bytes = 0;
  for (const Patch& p : patches) bytes += p.Bytes.size();
  return bytes;
}

// Whether box A holds all of box B.
bool Covers(const D3DBOX& a, const D3DBOX& b) {
  return a.Left <= b.Left && a.Top <= b.Top && a.Front <= b.Front && a.Right >= b.Right && a.Bottom >= b.Bottom &&
         a.Back >= b.Back;
}

// The reference counting every object of this layer shares: one count, no
// other interfaces, freed when the count reaches 0.
template <class I>
class RefCounted : public I {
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

 protected:
  std::atomic<ULONG> FRefs{1};
};

// A reference on an object counted by Refs, unless its count already reached
// 0 (the object is on its way out): for lists that hold objects uncounted.
bool HoldUnlessGoing(std::atomic<ULONG>& Refs) {
  ULONG n = Refs.load();
  while (n != 0)
    if (Refs.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

class TextureBase;
// A texture whose upload waits for the UI thread, with its count. The list
// holds no reference: a texture that nothing holds any more is never drawn,
// so its upload is moot, and it takes its entry out as it goes. (A counted
// entry kept a texture filled on a worker and released before the UI
// thread's next device call, and its device with it, until that call; with
// the window closed, none came.)
struct PendingUpload {
  TextureBase* Texture;
  std::atomic<ULONG>* Refs;
};
std::vector<PendingUpload> gPendingUploads;  // under gPendingMutex

// What 2D and volume textures share.
class TextureBase {
 public:
  TextureBase(Device* device, D3DFORMAT format, DWORD usage, D3DPOOL pool, bool volume)
      : FDevice(device), Format(format), Usage(usage), Pool(pool), Volume(volume) {
    AddDeviceRef(device);
    FormatOf(format, Gl);
    Opaque = AlphaIsOne();
  }
  virtual ~TextureBase() {
    {
      std::lock_guard<std::mutex> lock(gPendingMutex);
      if (Queued)
        std::erase_if(gPendingUploads, [this](const PendingUpload& p) { return p.Texture == this; });
    }
    ForgetBound(this);
    // Sampled by work the software renderer may not have done yet: its
    // storage outlives the name until the renderer finishes.
    if (Name && gInfo.Software && DrawRound == gDrawRound.load()) KeepSampledTexture(int64_t(StorageBytes()));
    DropName(gDeadFramebuffers, Framebuffer, [](GLsizei n, const GLuint* p) { GL().DeleteFramebuffers(n, p); });
    DropName(gDeadTextures, Name, [](GLsizei n, const GLuint* p) { GL().DeleteTextures(n, p); });
    ReleaseDevice(FDevice);
  }
  virtual IUnknownLike* Self() = 0;
  // The count Self's references share.
  virtual std::atomic<ULONG>& RefCount() = 0;

  // Puts the texture on the pending uploads unless it is there (a caller
  // holding it, off the UI thread).
  void QueueUpload() {
    std::atomic<ULONG>& refs = RefCount();
    std::lock_guard<std::mutex> lock(gPendingMutex);
    if (Queued) return;
    Queued = true;
    gPendingUploads.push_back(PendingUpload{this, &refs});
  }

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

  // The system-memory arrays, zero-filled, in one block of the picture
  // blocks' allocator (charged to the picture budget while it lives, all
  // levels at once: a copy the budget refuses takes nothing); false when
  // it cannot be had. The allocator takes the block from calloc, so a large
  // one comes from fresh pages the kernel has already cleared and no pass
  // writes the zeros a second time.
  bool AllocateBytes() {
    const size_t total = size_t(StorageBytes());
    if (!FSystem.Allocate(std::max<size_t>(total, 1), true)) return false;
    uint8_t* at = FSystem.data();
    for (Level& l : Levels) {
      const size_t n = size_t(l.SlicePitch) * l.Depth;
      l.Bytes.Set(at, n);
      at += n;
    }
    return true;
  }
  // The arrays given back by FreeBytes, made again zero-filled; false
  // when they cannot be had.
  bool EnsureBytes() { return !FSystem.empty() || AllocateBytes(); }
  // Frees the system-memory arrays and forgets their dirty boxes; answers
  // the bytes freed. The next lock makes the arrays again.
  size_t FreeBytes() {
    std::lock_guard<std::mutex> lock(FMutex);
    const size_t freed = FSystem.size();
    for (Level& l : Levels) {
      l.Bytes.Set(nullptr, 0);
      l.Dirty.clear();
    }
    FSystem.Allocate(0, false);
    return freed;
  }

  // The GL object on the UI thread: S_OK or the GL error's result. A 2D
  // texture's storage is allocated without contents (Undefined) and zeroed
  // only when something could read it before it is written whole (Define).
  HRESULT EnsureGL() {
    if (Pool != D3DPOOL_DEFAULT || Name) return S_OK;
    const GLFunctions& gl = GL();
    while (gl.GetError() != GL_NO_ERROR) {
    }
    gl.GenTextures(1, &Name);
    gTexturesMade.fetch_add(1, std::memory_order_relaxed);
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
      if (Volume) {
        zero.assign(size_t(l.SlicePitch) * l.Depth, 0);
        gl.TexImage3D(GL_TEXTURE_3D, GLint(i), GLint(Gl.Internal), GLsizei(l.Width), GLsizei(l.Height),
                      GLsizei(l.Depth), 0, Gl.Format, Gl.Type, zero.data());
      } else {
        gl.TexImage2D(GL_TEXTURE_2D, GLint(i), GLint(Gl.Internal), GLsizei(l.Width), GLsizei(l.Height), 0,
                      Gl.Format, Gl.Type, nullptr);
      }
    }
    Undefined = !Volume;
    gl.BindTexture(Target(), 0);
    const GLenum err = gl.GetError();
    return ResultOfGLError(err);
  }

  // Zeroes the storage of a texture nothing has written yet, before
  // something reads it (UI thread, GL object made).
  void Define() {
    if (!Undefined || !Name) return;
    Undefined = false;
    Opaque = AlphaIsOne();
    gZeroFills.fetch_add(1, std::memory_order_relaxed);
    const GLFunctions& gl = GL();
    if ((Usage & D3DUSAGE_RENDERTARGET) && !Volume && Levels.size() == 1) {
      ClearToZero();
      return;
    }
    gl.BindTexture(Target(), Name);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    std::vector<uint8_t> zero;
    for (size_t i = 0; i < Levels.size(); ++i) {
      const Level& l = Levels[i];
      zero.assign(size_t(l.SlicePitch), 0);
      gl.TexSubImage2D(GL_TEXTURE_2D, GLint(i), 0, 0, GLsizei(l.Width), GLsizei(l.Height), Gl.Format, Gl.Type,
                       zero.data());
    }
    gl.BindTexture(Target(), 0);
  }

  // A one-level render target is zeroed by clearing its framebuffer, with
  // no buffer of zeros in memory; the GL state the clear uses is restored.
  void ClearToZero() {
    const GLFunctions& gl = GL();
    GLint bound = 0, scissor = 0, mask[4] = {1, 1, 1, 1};
    GLfloat colour[4] = {0, 0, 0, 0};
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    const GLuint fbo = MakeFramebuffer();
    gl.GetIntegerv(GL_SCISSOR_TEST, &scissor);
    gl.GetIntegerv(GL_COLOR_WRITEMASK, mask);
    gl.GetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.ClearColor(colour[0], colour[1], colour[2], colour[3]);
    gl.ColorMask(GLboolean(mask[0] != 0), GLboolean(mask[1] != 0), GLboolean(mask[2] != 0), GLboolean(mask[3] != 0));
    if (scissor) gl.Enable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(bound));
  }

  // The framebuffer object with the texture's first level attached, made
  // once (GL object made).
  GLuint MakeFramebuffer() {
    if (!Framebuffer) {
      const GLFunctions& gl = GL();
      gl.GenFramebuffers(1, &Framebuffer);
      gl.BindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Name, 0);
      gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return Framebuffer;
  }

  // Whether the boxes write every texel of every level, each level by one box.
  bool CoversAll(const std::vector<Patch>& patches) const {
    for (size_t i = 0; i < Levels.size(); ++i) {
      const Level& l = Levels[i];
      const bool whole = std::any_of(patches.begin(), patches.end(), [&](const Patch& p) {
        return p.Level == i && p.Box.Left == 0 && p.Box.Top == 0 && p.Box.Right >= l.Width && p.Box.Bottom >= l.Height;
      });
      if (!whole) return false;
    }
    return true;
  }

  // The framebuffer object of a render target, made on first use; with
  // define, the target's storage is zeroed if nothing wrote it yet (the
  // caller reads it or draws on part of it).
  GLuint EnsureFramebuffer(bool define = true) {
    if (EnsureGL() != S_OK) return 0;
    if (define) Define();
    return MakeFramebuffer();
  }

  // Sends the pending patches (UI thread).
  HRESULT Flush() { return SendPatches(TakePending(), nullptr); }

  // Whether every texel the format holds reads with alpha 1.
  bool AlphaIsOne() const { return Gl.AlphaOne || Format == D3DFMT_R5G6B5 || Format == D3DFMT_L8; }

  // Whether the patches' texels all have alpha 255 (A8R8G8B8 2D textures
  // drawn from only; other formats with alpha count as not opaque). A
  // patch without bytes reads its box from Source's level.
  bool PatchesOpaque(const std::vector<Patch>& patches, const TextureBase* Source = nullptr) const {
    if (Format != D3DFMT_A8R8G8B8 || Volume || (Usage & D3DUSAGE_RENDERTARGET)) return false;
    uint8_t all = 0xFF;
    for (const Patch& p : patches) {
      if (p.Shared) {
        for (UINT y = 0; y < p.Box.Bottom - p.Box.Top; ++y) {
          const uint8_t* row = p.At + size_t(y) * p.Pitch;
          for (size_t i = 3; i < size_t(p.Box.Right - p.Box.Left) * 4; i += 4) all &= row[i];
        }
      } else if (p.Bytes.empty() && Source) {
        const Level& l = Source->Levels[p.Level];
        for (UINT y = p.Box.Top; y < p.Box.Bottom; ++y) {
          const uint8_t* row = l.Bytes.data() + size_t(y) * l.Pitch;
          for (size_t i = size_t(p.Box.Left) * 4 + 3; i < size_t(p.Box.Right) * 4; i += 4) all &= row[i];
        }
      } else {
        for (size_t i = 3; i < p.Bytes.size(); i += 4) all &= p.Bytes[i];
      }
      if (all != 0xFF) return false;
    }
    return true;
  }

  // The dirty boxes of a 2D system copy sent straight from its bytes, with
  // no packed copy in between (UI thread, context made); uploads other
  // threads left pending go first, as Flush sends them.
  HRESULT UploadDirtyOf(TextureBase& src) {
    std::vector<Patch> patches = TakePending();
    HRESULT hr = EnsureGL();
    if (hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(src.FMutex);
    // Boxes of the system copy are patches without bytes.
    for (size_t i = 0; i < Levels.size() && i < src.Levels.size(); ++i)
      for (const D3DBOX& b : src.Levels[i].Dirty) patches.push_back(Patch{UINT(i), b, {}, nullptr, nullptr, 0});
    hr = SendPatches(std::move(patches), &src);
    for (size_t i = 0; i < Levels.size() && i < src.Levels.size(); ++i) src.Levels[i].Dirty.clear();
    return hr;
  }

  std::vector<Patch> TakePending() {
    std::vector<Patch> patches;
    std::lock_guard<std::mutex> lock(FMutex);
    patches.swap(FPending);
    return patches;
  }

  // Sends the patches (UI thread). A patch without bytes reads its box from
  // Source's level of the same number, row by row as it lies there.
  HRESULT SendPatches(std::vector<Patch> patches, const TextureBase* Source) {
    HRESULT hr = EnsureGL();
    if (hr != S_OK) return hr;
    // Sampled next, or written in part: what nothing wrote reads as zero.
    const bool whole = CoversAll(patches);
    if (Undefined && !whole) Define();
    Undefined = false;
    if (patches.empty()) return hr;
    if (!AlphaIsOne()) Opaque = (whole || Opaque) && PatchesOpaque(patches, Source);
    const GLFunctions& gl = GL();
    gl.BindTexture(Target(), Name);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const Patch& p : patches) {
      const D3DBOX& b = p.Box;
      const uint8_t* bytes = p.Bytes.data();
      GLint rowLength = 0;
      if (p.Shared) {
        bytes = p.At;
        rowLength = p.Pitch / Gl.Bytes;
      } else if (p.Bytes.empty() && Source) {
        const Level& l = Source->Levels[p.Level];
        bytes = l.Bytes.data() + size_t(b.Top) * l.Pitch + size_t(b.Left) * Gl.Bytes;
        rowLength = l.Pitch / Gl.Bytes;
      }
      gl.PixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
      if (Volume)
        gl.TexSubImage3D(GL_TEXTURE_3D, GLint(p.Level), GLint(b.Left), GLint(b.Top), GLint(b.Front),
                         GLsizei(b.Right - b.Left), GLsizei(b.Bottom - b.Top), GLsizei(b.Back - b.Front), Gl.Format,
                         Gl.Type, bytes);
      else
        gl.TexSubImage2D(GL_TEXTURE_2D, GLint(p.Level), GLint(b.Left), GLint(b.Top), GLsizei(b.Right - b.Left),
                         GLsizei(b.Bottom - b.Top), Gl.Format, Gl.Type, bytes);
    }
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.BindTexture(Target(), 0);
    return ResultOfGLError(gl.GetError());
  }

  // Queues patches after those waiting; a waiting patch that a new one
  // covers whole goes, as the new one would overwrite all it sends (a
  // texture filled again before the UI thread sent the first fill keeps one
  // copy of its texels, not two).
  void AddPatches(std::vector<Patch>&& patches) {
    std::lock_guard<std::mutex> lock(FMutex);
    for (Patch& p : patches) {
      std::erase_if(FPending, [&p](const Patch& q) { return q.Level == p.Level && Covers(p.Box, q.Box); });
      FPending.push_back(std::move(p));
    }
  }
  size_t PendingBytes() {
    std::lock_guard<std::mutex> lock(FMutex);
    size_t bytes = 0;
    for (const Patch& p : FPending)
      bytes += p.Shared ? size_t(p.Box.Right - p.Box.Left) * Gl.Bytes * (p.Box.Bottom - p.Box.Top) : p.Bytes.size();
    return bytes;
  }
  bool HasPending() {
    std::lock_guard<std::mutex> lock(FMutex);
    return !FPending.empty();
  }

  // Takes the dirty boxes of this system copy as patches and clears them;
  // false, with no patch, when a patch's bytes cannot be had (the picture
  // budget refused them): the boxes are cleared all the same, as the
  // upload failed (the copy is filled again whole before it is sent).
  bool TakeDirty(size_t levelCount, std::vector<Patch>& result) {
    result.clear();
    std::lock_guard<std::mutex> lock(FMutex);
    bool made = true;
    for (size_t i = 0; made && i < Levels.size() && i < levelCount; ++i) {
      Level& l = Levels[i];
      for (const D3DBOX& b : l.Dirty) {
        Patch p{UINT(i), b, {}, nullptr, nullptr, 0};
        const size_t row = size_t(b.Right - b.Left) * size_t(Gl.Bytes);
        if (!p.Bytes.Allocate(row * (b.Bottom - b.Top) * (b.Back - b.Front), false)) {
          result.clear();
          made = false;
          break;
        }
        p.Bytes.MarkWaiting();  // the UI thread sends and frees it
        uint8_t* out = p.Bytes.data();
        for (UINT z = b.Front; z < b.Back; ++z)
          for (UINT y = b.Top; y < b.Bottom; ++y, out += row)
            std::memcpy(out, l.Bytes.data() + size_t(z) * l.SlicePitch + size_t(y) * l.Pitch + size_t(b.Left) * Gl.Bytes,
                        row);
        result.push_back(std::move(p));
      }
    }
    for (size_t i = 0; i < Levels.size() && i < levelCount; ++i) Levels[i].Dirty.clear();
    return made;
  }

  // When the dirty boxes cover each of the first levelCount levels whole (a
  // fill of the whole texture), hands this 2D system copy's block to
  // patches of those levels and answers true: they read the texels where
  // the fill wrote them, with no copy, and this copy has no bytes until its
  // next lock makes them again, zero-filled. Else false, nothing taken.
  bool LendWholeLevels(size_t levelCount, std::vector<Patch>& result) {
    result.clear();
    std::lock_guard<std::mutex> lock(FMutex);
    if (Volume || FSystem.empty() || levelCount == 0 || levelCount > Levels.size()) return false;
    for (size_t i = 0; i < levelCount; ++i) {
      const Level& l = Levels[i];
      const D3DBOX all{0, 0, l.Width, l.Height, 0, 1};
      if (std::none_of(l.Dirty.begin(), l.Dirty.end(), [&](const D3DBOX& b) { return Covers(b, all); })) return false;
    }
    auto block = std::make_shared<os::TPictureBytes>(std::move(FSystem));
    block->MarkWaiting();  // the UI thread sends the patches, and the block goes with the last
    for (size_t i = 0; i < levelCount; ++i) {
      const Level& l = Levels[i];
      result.push_back(Patch{UINT(i), D3DBOX{0, 0, l.Width, l.Height, 0, 1}, {}, block, l.Bytes.data(), l.Pitch});
    }
    for (Level& l : Levels) {
      l.Bytes.Set(nullptr, 0);
      l.Dirty.clear();
    }
    return true;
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
  bool Undefined = false;  // the GL storage holds no contents yet
  // Every texel is known to read with alpha 1: a format without alpha, or
  // uploads that wrote the whole texture and every later one with alpha
  // 255. Render targets with alpha never count as opaque.
  bool Opaque = false;
  bool Queued = false;  // on gPendingUploads (under gPendingMutex)
  uint32_t DrawRound = 0;  // the gDrawRound it was last counted in

  // The bytes of every level, in system memory as in the GL storage.
  uint64_t StorageBytes() const {
    uint64_t total = 0;
    for (const Level& l : Levels) total += uint64_t(l.SlicePitch) * l.Depth;
    return total;
  }

 private:
  std::mutex FMutex;  // the dirty lists and the pending patches
  std::vector<Patch> FPending;
  os::TPictureBytes FSystem;  // the levels' arrays in system memory
};

TextureBase* AsTexture(IUnknownLike* object) { return dynamic_cast<TextureBase*>(object); }

class Surface final : public RefCounted<IDirect3DSurface9> {
 public:
  Surface(TextureBase* owner, UINT level) : FOwner(owner), FLevel(level) { owner->Self()->AddRef(); }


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
    if (!FOwner->EnsureBytes()) return D3DERR_OUTOFVIDEOMEMORY;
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
  TextureBase* FOwner;
  UINT FLevel;
  bool FLocked = false;
};

Surface* AsSurface(IDirect3DSurface9* s) { return dynamic_cast<Surface*>(s); }

class Texture2D final : public RefCounted<IDirect3DTexture9>, public TextureBase {
 public:
  using TextureBase::TextureBase;
  IUnknownLike* Self() override { return this; }
  std::atomic<ULONG>& RefCount() override { return FRefs; }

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
};

class VolumeTexture final : public RefCounted<IDirect3DVolumeTexture9>, public TextureBase {
 public:
  VolumeTexture(Device* device, D3DPOOL pool) : TextureBase(device, D3DFMT_A8R8G8B8, 0, pool, true) {}
  IUnknownLike* Self() override { return this; }
  std::atomic<ULONG>& RefCount() override { return FRefs; }

  DWORD GetLevelCount() override { return DWORD(Levels.size()); }
  void PreLoad() override { RecordCall(FDevice, "PreLoad"); }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }

  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override {
    HRESULT hr;
    if (Injected("LockBox", hr)) return hr;
    if (!locked || Pool != D3DPOOL_SYSTEMMEM || level >= Levels.size() || FLocked) return D3DERR_INVALIDCALL;
    if (!EnsureBytes()) return D3DERR_OUTOFVIDEOMEMORY;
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
  bool FLocked = false;
};

class VertexBuffer final : public RefCounted<IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(Device* device, UINT length) : FDevice(device), Bytes(length, 0) { AddDeviceRef(device); }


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
  GLuint Name() const { return FName; }

 private:
  ~VertexBuffer() override {
    ForgetBound(this);
    DropName(gDeadBuffers, FName, [](GLsizei n, const GLuint* p) { GL().DeleteBuffers(n, p); });
    ReleaseDevice(FDevice);
  }
  std::mutex FMutex;
  GLuint FName = 0;
  UINT FDirtyFrom = UINT(-1);
  UINT FDirtyTo = 0;
};

// The uploads other threads left waiting that the device's calls send
// between two presents, in a frame, and outside frames in any 40 ms, take at
// most this and kWaitingUploadsPerFrame textures (the first one always): a
// slide whose pictures another thread filled does not hold the UI thread for
// the time of all their texels. The others wait for a later frame, or for
// their texture's bind, which sends its own. A frame's share is not renewed
// by the clock: a slow frame (a software renderer making and clearing each
// texture's storage on a busy machine) would otherwise send one more
// texture every 40 ms, and become slower still, for as many textures as
// wait.
constexpr std::chrono::microseconds kWaitingUploadsShare{8000};
constexpr std::chrono::milliseconds kWaitingUploadsWindow{40};
std::chrono::microseconds gWaitingUploadsShare = kWaitingUploadsShare;  // a test may change it
// UI thread only.
std::chrono::microseconds gWaitingUploadsSpent{0};
int gWaitingUploadsSent = 0;  // textures sent in this share
std::chrono::steady_clock::time_point gWaitingUploadsSince{};
int gUploadsFrames = 0;  // frames under way (nested)

void NewWaitingUploadsShare() {
  gWaitingUploadsSpent = std::chrono::microseconds{0};
  gWaitingUploadsSent = 0;
  gWaitingUploadsSince = std::chrono::steady_clock::now();
}

// Sends the uploads that waited for the UI thread, within this frame's
// share unless All, holding each texture while it is sent; a texture
// already on its way out is passed over.
void RunPendingUploads(bool All = false) {
  if (gUploadsFrames == 0 && std::chrono::steady_clock::now() - gWaitingUploadsSince >= kWaitingUploadsWindow)
    NewWaitingUploadsShare();
  while (All || (gWaitingUploadsSpent < gWaitingUploadsShare && gWaitingUploadsSent < kWaitingUploadsPerFrame)) {
    TextureBase* t = nullptr;
    {
      std::lock_guard<std::mutex> lock(gPendingMutex);
      while (!t && !gPendingUploads.empty()) {
        const PendingUpload p = gPendingUploads.front();
        gPendingUploads.erase(gPendingUploads.begin());
        p.Texture->Queued = false;
        if (HoldUnlessGoing(*p.Refs)) t = p.Texture;
      }
    }
    if (!t) return;
    const auto start = std::chrono::steady_clock::now();
    t->Flush();
    t->Self()->Release();
    ++gWaitingUploadsSent;
    gWaitingUploadsSpent +=
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }
}

// The UI thread's work other threads ask for while it may draw nothing:
// the names released elsewhere deleted, the texels waiting for it sent
// (their copies given back to the picture budget).
void RunAskedDeviceWork() {
  if (!OnUIThread() || !gHasContext.load(std::memory_order_acquire)) return;
  DrainDeletions();
  RunPendingUploads();
}

void AssertUIThread(const char* what) {
  if (!OnUIThread()) RaiseLayerAssertion(what, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Swap chains, front textures and programs

// GL names of programs and samplers released off the UI thread.
std::vector<GLuint> gDeadPrograms;
std::vector<GLuint> gDeadSamplers;

void DrainProgramDeletions() {
  if (!OnUIThread() || !gHasContext.load(std::memory_order_acquire)) return;
  std::vector<GLuint> programs, samplers;
  {
    std::lock_guard<std::mutex> lock(gPendingMutex);
    programs.swap(gDeadPrograms);
    samplers.swap(gDeadSamplers);
  }
  const GLFunctions& gl = GL();
  for (GLuint p : programs) gl.DeleteProgram(p);
  if (!samplers.empty()) gl.DeleteSamplers(GLsizei(samplers.size()), samplers.data());
}

void DropProgram(GLuint name) {
  if (!name) return;
  if (OnUIThread() && gHasContext.load(std::memory_order_acquire)) {
    GL().DeleteProgram(name);
    return;
  }
  std::lock_guard<std::mutex> lock(gPendingMutex);
  gDeadPrograms.push_back(name);
}

// The top-level window of a window (itself for a top-level one).
HWND TopLevelOf(HWND wnd) {
  HWND w = wnd;
  while (w && (DWORD(GetWindowLongPtr(w, GWL_STYLE)) & WS_CHILD)) {
    HWND p = GetParent(w);
    if (!p) break;
    w = p;
  }
  return w;
}

// What a top-level GL window shows: a texture of its client size with its
// framebuffer object, button-face grey until the first present.
struct FrontTexture {
  GLuint Texture = 0;
  GLuint Framebuffer = 0;
  int Width = 0;
  int Height = 0;
  int SwapInterval = -1;  // last set on the window's drawable; -1 unknown
};
std::map<HWND, FrontTexture> gFronts;  // UI thread only

void DropFront(FrontTexture& f) {
  const GLFunctions& gl = GL();
  if (f.Framebuffer) gl.DeleteFramebuffers(1, &f.Framebuffer);
  if (f.Texture) gl.DeleteTextures(1, &f.Texture);
  f = FrontTexture{};
}

// The front texture of a top-level window, made (grey) or re-made at its
// client size.
FrontTexture* FrontOf(HWND top) {
  for (auto it = gFronts.begin(); it != gFronts.end();) {
    if (!IsWindow(it->first)) {
      DropFront(it->second);
      it = gFronts.erase(it);
    } else {
      ++it;
    }
  }
  RECT r{};
  GetClientRect(top, &r);
  const int w = std::max<int>(r.right - r.left, 1), h = std::max<int>(r.bottom - r.top, 1);
  FrontTexture& f = gFronts[top];
  if (f.Texture && f.Width == w && f.Height == h) return &f;
  if (f.Texture) DropFront(f);
  const GLFunctions& gl = GL();
  gl.GenTextures(1, &f.Texture);
  gl.BindTexture(GL_TEXTURE_2D, f.Texture);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  gl.GenFramebuffers(1, &f.Framebuffer);
  gl.BindFramebuffer(GL_FRAMEBUFFER, f.Framebuffer);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, f.Texture, 0);
  gl.Disable(GL_SCISSOR_TEST);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.ClearColor(240.0f / 255.0f, 240.0f / 255.0f, 240.0f / 255.0f, 1.0f);
  gl.Clear(GL_COLOR_BUFFER_BIT);
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  f.Width = w;
  f.Height = h;
  return &f;
}

// Draws the whole front texture to the window, flipped, and swaps. The
// context stays on the window afterwards: every other drawing goes to
// framebuffer objects, and moving the context from window to window makes
// the software rasteriser rebuild the window's buffers on each present.
void ShowFront(SDL_Window* sdl, FrontTexture& f, UINT interval) {
  if (SDL_GL_GetCurrentWindow() != sdl || SDL_GL_GetCurrentContext() != gContext) {
    if (SDL_GL_MakeCurrent(sdl, gContext) != 0) return;
    gDrawableSwitches.fetch_add(1, std::memory_order_relaxed);
    f.SwapInterval = -1;  // the interval belongs to the drawable
  }
  const GLFunctions& gl = GL();
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(sdl, &dw, &dh);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, f.Framebuffer);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl.Disable(GL_SCISSOR_TEST);
  gl.BlitFramebuffer(0, 0, f.Width, f.Height, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT,
                     dw == f.Width && dh == f.Height ? GL_NEAREST : GL_LINEAR);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  const int swapInterval = interval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1;
  if (f.SwapInterval != swapInterval) {
    SDL_GL_SetSwapInterval(swapInterval);
    f.SwapInterval = swapInterval;
  }
  SDL_GL_SwapWindow(sdl);
}

class Device;
std::mutex gDevicesMutex;  // the live devices
std::vector<Device*> gDevices;
HRESULT DevicePresentState(Device* device);
void RecordPresent(Device* device, const char* name);

class SwapChain final : public IDirect3DSwapChain9 {
 public:
  // The device's own chain (Implicit) shares the device's count; an
  // additional one holds a reference to the device.
  SwapChain(Device* device, bool implicit, const D3DPRESENT_PARAMETERS& params, HWND window)
      : FDevice(device), FImplicit(implicit), FWindow(window) {
    if (!implicit) AddDeviceRef(device);
    MakeBackBuffer(params);
    FAttached = FWindow && OnUIThread() && IsWindow(FWindow);
    if (FAttached) WindowDeviceAttached(FWindow);
  }
  // The implicit chain ends with its device.
  void Destroy() { delete this; }

  HRESULT QueryInterface(const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override;
  ULONG Release() override;

  // New sizes; the contents are lost.
  void MakeBackBuffer(const D3DPRESENT_PARAMETERS& params) {
    if (FBack) FBack->Release();
    const D3DFORMAT format = params.BackBufferFormat == D3DFMT_X8R8G8B8 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
    FBack = new Texture2D(nullptr, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, false);
    FBack->MakeLevels(std::clamp<UINT>(params.BackBufferWidth, 1, kMaxSide),
                      std::clamp<UINT>(params.BackBufferHeight, 1, kMaxSide), 1, 1);
    if (OnUIThread() && gHasContext.load(std::memory_order_acquire)) FBack->EnsureGL();
    FInterval = params.PresentationInterval;
  }

  HRESULT GetBackBuffer(UINT index, DWORD, IDirect3DSurface9** surface) override {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (index != 0) return D3DERR_INVALIDCALL;
    return FBack->GetSurfaceLevel(0, surface);
  }

  HRESULT Present(const RECT* source, const RECT* dest, HWND, const void*, DWORD) override {
    RecordPresent(FDevice, "Present");
    if (OnUIThread()) NewWaitingUploadsShare();
    HRESULT hr;
    if (Injected("Present", hr)) return hr;
    hr = DevicePresentState(FDevice);
    if (hr != S_OK) return hr;
    return PresentTo(source, dest);
  }

  // Copies source of the back buffer to dest of this chain's area of the
  // window's front texture, then shows the front texture.
  HRESULT PresentTo(const RECT* source, const RECT* dest) {
    if (!FWindow || !IsWindow(FWindow)) return S_OK;
    SDL_Window* sdl = GetSdlWindow(FWindow);
    if (!sdl) return S_OK;
    AssertUIThread("Present outside the UI thread");
    const HWND top = TopLevelOf(FWindow);
    FrontTexture* front = FrontOf(top);
    POINT a{0, 0}, b{0, 0};
    ClientToScreen(FWindow, &a);
    ClientToScreen(top, &b);
    RECT client{};
    GetClientRect(FWindow, &client);
    const Level& l = FBack->Levels[0];
    const RECT src = source ? *source : RECT{0, 0, LONG(l.Width), LONG(l.Height)};
    const RECT dst = dest ? *dest : RECT{0, 0, client.right - client.left, client.bottom - client.top};
    const LONG ox = a.x - b.x, oy = a.y - b.y;
    const GLuint fbo = FBack->EnsureFramebuffer();
    if (!fbo) return D3DERR_OUTOFVIDEOMEMORY;
    const GLFunctions& gl = GL();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, front->Framebuffer);
    gl.Enable(GL_SCISSOR_TEST);  // the chain's area only
    gl.Scissor(ox, oy, client.right - client.left, client.bottom - client.top);
    const bool same = src.right - src.left == dst.right - dst.left && src.bottom - src.top == dst.bottom - dst.top;
    gl.BlitFramebuffer(src.left, src.top, src.right, src.bottom, ox + dst.left, oy + dst.top, ox + dst.right,
                       oy + dst.bottom, GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    ShowFront(sdl, *front, FInterval);
    return ResultOfGLError(gl.GetError());
  }

  HWND Window() const { return FWindow; }
  Texture2D* Back() const { return FBack; }

 private:
  friend class Device;
  ~SwapChain() override {
    if (FAttached && OnUIThread()) WindowDeviceDetached(FWindow);
    if (FBack) FBack->Release();
    if (!FImplicit) ReleaseDevice(FDevice);
  }
  Device* FDevice;
  bool FImplicit;
  HWND FWindow;
  bool FAttached = false;
  Texture2D* FBack = nullptr;
  UINT FInterval = 0;
  std::atomic<ULONG> FRefs{1};
};

// The one vertex program, shared by every program.
constexpr const char* kVertexSource = R"(#version 330 core
uniform mat4 uM;
uniform int uLighting;
in vec3 aPos;
in vec4 aDiffuse;
in vec2 aT0; in vec2 aT1; in vec2 aT2; in vec2 aT3; in vec2 aT4; in vec2 aT5; in vec2 aT6; in vec2 aT7;
out vec2 t0; out vec2 t1; out vec2 t2; out vec2 t3; out vec2 t4; out vec2 t5; out vec2 t6; out vec2 t7;
out vec4 v;
void main() {
  vec4 p = uM * vec4(aPos, 1.0);
  gl_Position = vec4(p.x, -p.y, 2.0 * p.z - p.w, p.w);
  v = uLighting != 0 ? vec4(0.0, 0.0, 0.0, aDiffuse.a) : aDiffuse;
  t0 = aT0; t1 = aT1; t2 = aT2; t3 = aT3; t4 = aT4; t5 = aT5; t6 = aT6; t7 = aT7;
}
)";

// Attribute slots: position, normal, diffuse, specular, eight sets.
constexpr GLuint kAttrPos = 0, kAttrNormal = 1, kAttrDiffuse = 2, kAttrSpecular = 3, kAttrTex0 = 4;

GLuint gVertexShader = 0;
GLuint gVertexArray = 0;

void LogToDebugger(const std::string& text) {
  std::u16string w(text.begin(), text.end());
  OutputDebugString(w.c_str());
}

// The GL log of a shader or program (through its get and log entry points).
template <typename GetIv, typename GetLog>
std::string InfoLog(GLuint object, GetIv getIv, GetLog getLog) {
  GLint n = 0;
  getIv(object, GL_INFO_LOG_LENGTH, &n);
  std::string l(size_t(std::max(n, 1)), '\0');
  getLog(object, GLsizei(l.size()), nullptr, l.data());
  return l.c_str();
}

GLuint CompileShader(GLenum type, const std::string& source, std::string& log) {
  const GLFunctions& gl = GL();
  const GLuint s = gl.CreateShader(type);
  const char* text = source.c_str();
  const GLint length = GLint(source.size());
  gl.ShaderSource(s, 1, &text, &length);
  gl.CompileShader(s);
  GLint ok = 0;
  gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    log = InfoLog(s, gl.GetShaderiv, gl.GetShaderInfoLog);
    gl.DeleteShader(s);
    return 0;
  }
  return s;
}

// A linked program: the vertex program and a fragment source; 0 with the
// GL log on failure.
struct Program {
  GLuint Name = 0;
  GLint LocM = -1;
  GLint LocLighting = -1;
  struct SamplerBinding {
    GLint Loc;
    int Unit;
  };
  struct ConstBinding {
    GLint Loc;
    int Register;
    int Count;
  };
  std::vector<SamplerBinding> Samplers;
  // The stage whose texture's alpha, times the vertex alpha, is the output
  // alpha ("opaque <unit>" in the header); -1 when not declared.
  int OpaqueUnit = -1;
  std::vector<ConstBinding> Consts;
};

bool LinkProgram(const std::string& fragment, Program& p, std::string& log) {
  const GLFunctions& gl = GL();
  if (!gVertexShader) {
    gVertexShader = CompileShader(GL_VERTEX_SHADER, kVertexSource, log);
    if (!gVertexShader) return false;
  }
  const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragment, log);
  if (!fs) return false;
  const GLuint prog = gl.CreateProgram();
  gl.AttachShader(prog, gVertexShader);
  gl.AttachShader(prog, fs);
  gl.BindAttribLocation(prog, kAttrPos, "aPos");
  gl.BindAttribLocation(prog, kAttrDiffuse, "aDiffuse");
  for (GLuint i = 0; i < 8; ++i) {
    const std::string name = "aT" + std::to_string(i);
    gl.BindAttribLocation(prog, kAttrTex0 + i, name.c_str());
  }
  gl.LinkProgram(prog);
  gl.DeleteShader(fs);
  GLint ok = 0;
  gl.GetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    log = InfoLog(prog, gl.GetProgramiv, gl.GetProgramInfoLog);
    gl.DeleteProgram(prog);
    return false;
  }
  p.Name = prog;
  p.LocM = gl.GetUniformLocation(prog, "uM");
  p.LocLighting = gl.GetUniformLocation(prog, "uLighting");
  return true;
}

// The fragment program of stage 0's operations when no pixel program is
// set; Textured tells whether stage 0 has a texture (without one the
// texture argument reads the current colour).
std::map<uint32_t, Program> gFixedPrograms;

std::string StageArg(DWORD arg, bool textured) {
  if ((arg & 0xF) == 2) return textured ? "T" : "v";
  return "v";  // DIFFUSE 0, CURRENT 1 (stage 0's current colour is the diffuse one)
}

std::string StageOp(DWORD op, DWORD arg1, DWORD arg2, bool textured) {
  const std::string a = StageArg(arg1, textured), b = StageArg(arg2, textured);
  switch (op) {
    case 1: return "v";  // DISABLE
    case 2: return a;
    case 3: return b;
    default: return a + " * " + b;  // MODULATE and the rest
  }
}

const Program* FixedProgram(const DWORD* tss, bool textured) {
  const uint32_t key = (tss[D3DTSS_COLOROP] & 0xF) | (tss[D3DTSS_COLORARG1] & 0xF) << 4 |
                       (tss[D3DTSS_COLORARG2] & 0xF) << 8 | (tss[D3DTSS_ALPHAOP] & 0xF) << 12 |
                       (tss[D3DTSS_ALPHAARG1] & 0xF) << 16 | (tss[D3DTSS_ALPHAARG2] & 0xF) << 20 |
                       (textured ? 1u : 0u) << 24;
  auto it = gFixedPrograms.find(key);
  if (it != gFixedPrograms.end()) return &it->second;
  std::string source = "#version 330 core\nuniform sampler2D s0;\nin vec2 t0;\nin vec4 v;\nout vec4 color;\n"
                       "void main() {\n  vec4 T = texture(s0, t0);\n";
  source += "  vec4 c = " + StageOp(tss[D3DTSS_COLOROP], tss[D3DTSS_COLORARG1], tss[D3DTSS_COLORARG2], textured) +
            ";\n";
  source += "  vec4 a = " + StageOp(tss[D3DTSS_ALPHAOP], tss[D3DTSS_ALPHAARG1], tss[D3DTSS_ALPHAARG2], textured) +
            ";\n  color = vec4(c.rgb, a.a);\n}\n";
  Program p;
  std::string log;
  if (!LinkProgram(source, p, log)) {
    LogToDebugger("fixed fragment program: " + log);
    return nullptr;
  }
  p.Samplers.push_back({GL().GetUniformLocation(p.Name, "s0"), 0});
  return &(gFixedPrograms[key] = p);
}

class PixelShader final : public RefCounted<IDirect3DPixelShader9> {
 public:
  explicit PixelShader(const Program& p) : Prog(p) {}
  Program Prog;

 private:
  ~PixelShader() override { DropProgram(Prog.Name); }
};

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

bool ParseInt(const std::string& s, int lo, int hi, int& out) {
  if (s.empty() || s.size() > 4) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// The container's header and source; false for a malformed header.
struct ShaderHeader {
  struct Sampler {
    std::string Name;
    int Unit;
  };
  struct Const {
    std::string Name;
    int Register;
    int Count;
  };
  std::vector<Sampler> Samplers;
  std::vector<Const> Consts;
  int OpaqueUnit = -1;
  std::string Source;
};

constexpr int kConstRegisters = 224;

bool ParseShader(const std::string& text, ShaderHeader& h, std::string& error) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    const std::vector<std::string> w = SplitWords(line);
    if (w.empty()) continue;
    if (w[0] == "glsl" && w.size() == 1) {
      h.Source = pos < text.size() ? text.substr(pos) : std::string();
      return true;
    }
    if (w[0] == "sampler" && (w.size() == 3 || (w.size() == 4 && w[3] == "volume"))) {
      int unit = 0;
      if (!ParseInt(w[2], 0, 7, unit)) break;
      h.Samplers.push_back({w[1], unit});
      continue;
    }
    if (w[0] == "opaque" && w.size() == 2) {
      if (!ParseInt(w[1], 0, 7, h.OpaqueUnit)) break;
      continue;
    }
    if (w[0] == "const" && (w.size() == 3 || w.size() == 4)) {
      int reg = 0, count = 1;
      if (!ParseInt(w[2], 0, kConstRegisters - 1, reg)) break;
      if (w.size() == 4 && !ParseInt(w[3], 1, kConstRegisters, count)) break;
      if (reg + count > kConstRegisters) break;
      h.Consts.push_back({w[1], reg, count});
      continue;
    }
    error = "bad program header line: " + line;
    return false;
  }
  if (error.empty()) error = "program without a glsl line";
  return false;
}

// The GL value of a blend factor.
GLenum BlendFactor(DWORD f) {
  switch (f) {
    case 1: return GL_ZERO;
    case 2: return GL_ONE;
    case 3: return GL_SRC_COLOR;
    case 4: return GL_ONE_MINUS_SRC_COLOR;
    case 5: return GL_SRC_ALPHA;
    case 6: return GL_ONE_MINUS_SRC_ALPHA;
    case 7: return GL_DST_ALPHA;
    case 8: return GL_ONE_MINUS_DST_ALPHA;
    case 9: return GL_DST_COLOR;
    case 10: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendOp(DWORD op) {
  switch (op) {
    case 2: return GL_FUNC_SUBTRACT;
    case 3: return GL_FUNC_REVERSE_SUBTRACT;
    case 4: return GL_MIN;
    case 5: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLint AddressMode(DWORD m) {
  switch (m) {
    case 2: return GL_MIRRORED_REPEAT;
    case 3: return GL_CLAMP_TO_EDGE;
    case 4: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

// The product of three row-major matrices.
void Multiply(const float* a, const float* b, float* out) {
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
      r[i * 4 + j] = s;
    }
  std::memcpy(out, r, sizeof(r));
}

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A back buffer size of 0 takes the window's client size; a count of 0
// means one buffer.
void FillSize(D3DPRESENT_PARAMETERS& p, HWND window) {
  if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
    RECT r{};
    GetClientRect(window, &r);
    if (p.BackBufferWidth == 0) p.BackBufferWidth = UINT(std::max(r.right - r.left, 0));
    if (p.BackBufferHeight == 0) p.BackBufferHeight = UINT(std::max(r.bottom - r.top, 0));
  }
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
}

// ---------------------------------------------------------------------------
// Devices

class Device final : public RefCounted<IDirect3DDevice9Ex> {
 public:
  enum class Loss { None, Lost, NotReset };

  Device(UINT adapter, DWORD flags, const D3DPRESENT_PARAMETERS& params, HWND window)
      : FAdapter(adapter), FFlags(flags), FParams(params), FWindow(window) {
    InitState();
    {
      std::lock_guard<std::mutex> lock(gDevicesMutex);
      gDevices.push_back(this);
    }
    FChain = new SwapChain(this, true, params, window);
    TargetBackBuffer();
    FExclusive = !params.Windowed;
    if (FExclusive) SetFullScreen(true);
  }


  HRESULT CheckDeviceState(HWND) override {
    const Opening call(*this, "CheckDeviceState");
    if (call.Failed) return call.Result;
    switch (FLoss) {
      case Loss::Lost: return D3DERR_DEVICELOST;
      case Loss::NotReset: return D3DERR_DEVICENOTRESET;
      default: return S_OK;
    }
  }
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, void*) override {
    const Opening call(*this, "CreateTexture", Opens::Begin, texture);
    if (call.Failed) return call.Result;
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
    const HRESULT hr = Make(t);
    if (hr != S_OK) {
      t->Release();
      return hr;
    }
    *texture = t;
    return S_OK;
  }

  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DVolumeTexture9** texture, void*) override {
    const Opening call(*this, "CreateVolumeTexture", Opens::Begin, texture);
    if (call.Failed) return call.Result;
    if (!texture || width == 0 || height == 0 || depth == 0 || levels > 1 || usage != 0 ||
        format != D3DFMT_A8R8G8B8 || (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM) ||
        width > kMaxVolumeSide || height > kMaxVolumeSide || depth > kMaxVolumeSide)
      return D3DERR_INVALIDCALL;
    auto* t = new VolumeTexture(this, pool);
    t->MakeLevels(width, height, depth, 1);
    const HRESULT hr = Make(t);
    if (hr != S_OK) {
      t->Release();
      return hr;
    }
    *texture = t;
    return S_OK;
  }

  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override {
    TextureBase* src = AsTexture(source);
    TextureBase* dst = AsTexture(dest);
    {
      const Opening call(*this, "UpdateTexture", Opens::Begin);
      if (call.Failed) return call.Result;
      if (!src || !dst || src->Pool != D3DPOOL_SYSTEMMEM || dst->Pool != D3DPOOL_DEFAULT ||
          src->Volume != dst->Volume || src->Format != dst->Format || src->Levels.size() < dst->Levels.size() ||
          src->Levels[0].Width != dst->Levels[0].Width || src->Levels[0].Height != dst->Levels[0].Height ||
          src->Levels[0].Depth != dst->Levels[0].Depth)
        return D3DERR_INVALIDCALL;
      if (OnUIThread() && gHasContext.load(std::memory_order_acquire)) return UpdateHere(src, dst);
    }
    // Another thread copies the texels for the UI thread outside the
    // device's lock (the copy and its memory are the textures' own, each
    // under its own lock, and the caller holds both): workers filling
    // pictures side by side do not wait for each other's copies, nor does
    // the UI thread's drawing.
    // A fill of the whole texture hands its block over as it is; a part is
    // copied.
    std::vector<Patch> patches;
    if (!src->LendWholeLevels(dst->Levels.size(), patches) && !src->TakeDirty(dst->Levels.size(), patches))
      return D3DERR_OUTOFVIDEOMEMORY;
    gTexelsCopiedForUIThread.fetch_add(CopiedBytes(patches), std::memory_order_relaxed);
    dst->AddPatches(std::move(patches));
    if (dst->HasPending()) dst->QueueUpload();
    return S_OK;
  }

  // UpdateTexture on the UI thread, context made, under the device's lock.
  static HRESULT UpdateHere(TextureBase* src, TextureBase* dst) {
    if (!dst->Volume) return dst->UploadDirtyOf(*src);
    std::vector<Patch> patches;
    if (!src->TakeDirty(dst->Levels.size(), patches)) return D3DERR_OUTOFVIDEOMEMORY;
    dst->AddPatches(std::move(patches));
    return dst->Flush();
  }

  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, void*) override {
    const Opening call(*this, "CreateOffscreenPlainSurface", Opens::Begin, surface);
    if (call.Failed) return call.Result;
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
    const Opening call(*this, "GetRenderTargetData", Opens::Begin);
    if (call.Failed) return call.Result;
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
    if (!to->EnsureBytes()) return D3DERR_OUTOFVIDEOMEMORY;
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
    const Opening call(*this, "CreateVertexBuffer", Opens::Begin, buffer);
    if (call.Failed) return call.Result;
    if (!buffer || length == 0 || length > kMaxBufferBytes || pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    *buffer = new VertexBuffer(this, length);
    return S_OK;
  }

  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override {
    AssertUIThread("SetRenderTarget outside the UI thread");
    const Opening call(*this, "SetRenderTarget", Opens::Begin);
    if (call.Failed) return call.Result;
    Surface* s = AsSurface(surface);
    if (index != 0 || !s || !(s->Owner()->Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    if (!s->Owner()->EnsureFramebuffer(false)) return D3DERR_OUTOFVIDEOMEMORY;
    FTarget = s->Owner();
    FTargetLevel = s->LevelIndex();
    const Level& l = FTarget->Levels[FTargetLevel];
    FViewport = D3DVIEWPORT9{0, 0, l.Width, l.Height, 0.0f, 1.0f};
    return S_OK;
  }

  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, DWORD color, float, DWORD) override {
    AssertUIThread("Clear outside the UI thread");
    const Opening call(*this, "Clear", Opens::Begin);
    if (call.Failed) return call.Result;
    if (!FTarget || (count && !rects)) return D3DERR_INVALIDCALL;
    if (!(flags & D3DCLEAR_TARGET)) return S_OK;
    const Level& l = FTarget->Levels[FTargetLevel];
    std::vector<D3DRECT> list;
    if (count == 0)
      list.push_back(D3DRECT{LONG(FViewport.X), LONG(FViewport.Y), LONG(FViewport.X + FViewport.Width),
                             LONG(FViewport.Y + FViewport.Height)});
    else
      list.assign(rects, rects + count);
    bool whole = false;
    for (D3DRECT& r : list) {
      // Each rectangle is clipped to the viewport (which lies in the target).
      const LONG vx = LONG(FViewport.X), vy = LONG(FViewport.Y);
      r = D3DRECT{std::max<LONG>(r.x1, vx), std::max<LONG>(r.y1, vy),
                  std::min<LONG>(r.x2, std::min<LONG>(vx + LONG(FViewport.Width), LONG(l.Width))),
                  std::min<LONG>(r.y2, std::min<LONG>(vy + LONG(FViewport.Height), LONG(l.Height)))};
      whole = whole || (r.x1 == 0 && r.y1 == 0 && r.x2 == LONG(l.Width) && r.y2 == LONG(l.Height));
    }
    const GLuint fbo = FTarget->EnsureFramebuffer(false);
    if (!fbo) return D3DERR_OUTOFVIDEOMEMORY;
    // A clear of the whole of a one-level target writes all it holds.
    if (whole && FTarget->Levels.size() == 1)
      FTarget->Undefined = false;
    else
      FTarget->Define();
    const GLFunctions& gl = GL();
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    gl.Viewport(0, 0, GLsizei(l.Width), GLsizei(l.Height));
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.ClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                  float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
    gl.Enable(GL_SCISSOR_TEST);
    for (const D3DRECT& r : list) {
      if (r.x2 <= r.x1 || r.y2 <= r.y1) continue;
      gl.Scissor(r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);  // D3D row r is GL row r
      gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return ResultOfGLError(gl.GetError());
  }

  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override { return DoReset("Reset", params); }
  HRESULT ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX*) override { return DoReset("ResetEx", params); }

  // --- Swap chains and presentation

  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** swapChain) override {
    const Opening call(*this, "CreateAdditionalSwapChain", Opens::Begin, swapChain);
    if (call.Failed) return call.Result;
    if (!swapChain || !params || !params->hDeviceWindow || !IsWindow(params->hDeviceWindow))
      return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS p = *params;
    FillSize(p, p.hDeviceWindow);
    *params = p;
    *swapChain = new SwapChain(this, false, p, p.hDeviceWindow);
    return S_OK;
  }

  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override {
    if (!swapChain) return D3DERR_INVALIDCALL;
    *swapChain = nullptr;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Note("GetSwapChain");
    if (index != 0 || !FChain) return D3DERR_INVALIDCALL;
    FChain->AddRef();
    *swapChain = FChain;
    return S_OK;
  }

  HRESULT GetBackBuffer(UINT swapChain, UINT index, DWORD type, IDirect3DSurface9** surface) override {
    const Opening call(*this, "GetBackBuffer", Opens::Note, surface);
    if (call.Failed) return call.Result;
    if (swapChain != 0 || !FChain) return D3DERR_INVALIDCALL;
    return FChain->GetBackBuffer(index, type, surface);
  }

  HRESULT PresentEx(const RECT* source, const RECT* dest, HWND, const void*, DWORD) override {
    {
      std::lock_guard<std::recursive_mutex> lock(FLock);
      Note("PresentEx");
    }
    if (OnUIThread()) NewWaitingUploadsShare();
    HRESULT hr;
    if (Injected("PresentEx", hr)) return hr;
    hr = PresentState();
    if (hr != S_OK) return hr;
    // The chain is made, reset and presented on the UI thread only, and the
    // copy and swap touch nothing of the device that other threads use. So
    // the device lock is not held while the swap waits for the frame to be
    // finished: the slide loader's texture calls go on meanwhile.
    SwapChain* chain = nullptr;
    bool exclusive = false;
    {
      std::lock_guard<std::recursive_mutex> lock(FLock);
      chain = FChain;
      exclusive = FExclusive;
    }
    return chain ? chain->PresentTo(exclusive ? nullptr : source, exclusive ? nullptr : dest) : S_OK;
  }

  // D3DERR_DEVICELOST while lost, DEVICENOTRESET until a reset, else S_OK.
  HRESULT PresentState() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    switch (FLoss) {
      case Loss::Lost: return D3DERR_DEVICELOST;
      case Loss::NotReset: return D3DERR_DEVICENOTRESET;
      default: return S_OK;
    }
  }

  // --- Pipeline

  HRESULT BeginScene() override {
    const Opening call(*this, "BeginScene");
    if (call.Failed) return call.Result;
    if (FInScene) return D3DERR_INVALIDCALL;
    FInScene = true;
    return S_OK;
  }

  HRESULT EndScene() override {
    const Opening call(*this, "EndScene");
    if (call.Failed) return call.Result;
    if (!FInScene) return D3DERR_INVALIDCALL;
    FInScene = false;
    return S_OK;
  }

  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override {
    const Opening call(*this, "SetViewport");
    if (call.Failed) return call.Result;
    if (!viewport || !FTarget) return D3DERR_INVALIDCALL;
    const Level& l = FTarget->Levels[FTargetLevel];
    if (uint64_t(viewport->X) + viewport->Width > l.Width || uint64_t(viewport->Y) + viewport->Height > l.Height)
      return D3DERR_INVALIDCALL;
    FViewport = *viewport;
    return S_OK;
  }

  HRESULT GetViewport(D3DVIEWPORT9* viewport) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = FViewport;
    return S_OK;
  }

  HRESULT SetTransform(DWORD state, const D3DMATRIX* matrix) override {
    const Opening call(*this, "SetTransform");
    if (call.Failed) return call.Result;
    float* m = TransformOf(state);
    if (!m || !matrix) return D3DERR_INVALIDCALL;
    std::memcpy(m, matrix->m, sizeof(float) * 16);
    return S_OK;
  }

  HRESULT GetTransform(DWORD state, D3DMATRIX* matrix) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    float* m = TransformOf(state);
    if (!m || !matrix) return D3DERR_INVALIDCALL;
    std::memcpy(matrix->m, m, sizeof(float) * 16);
    return S_OK;
  }

  HRESULT SetRenderState(DWORD state, DWORD value) override {
    const Opening call(*this, "SetRenderState");
    if (call.Failed) return call.Result;
    if (state >= kRenderStates) return D3DERR_INVALIDCALL;
    FRender[state] = value;
    return S_OK;
  }

  HRESULT GetRenderState(DWORD state, DWORD* value) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (state >= kRenderStates || !value) return D3DERR_INVALIDCALL;
    *value = FRender[state];
    return S_OK;
  }

  HRESULT SetSamplerState(DWORD sampler, DWORD type, DWORD value) override {
    const Opening call(*this, "SetSamplerState");
    if (call.Failed) return call.Result;
    if (sampler >= kStages || type >= kSamplerStates) return D3DERR_INVALIDCALL;
    if (FSampler[sampler][type] != value) {
      FSampler[sampler][type] = value;
      for (bool* dirty : FSamplerDirty) dirty[sampler] = true;
    }
    return S_OK;
  }

  HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) override {
    const Opening call(*this, "SetTextureStageState");
    if (call.Failed) return call.Result;
    if (stage >= kStages || type >= kStageStates) return D3DERR_INVALIDCALL;
    FStage[stage][type] = value;
    return S_OK;
  }

  HRESULT SetFVF(DWORD fvf) override {
    const Opening call(*this, "SetFVF");
    if (call.Failed) return call.Result;
    if (!(fvf & D3DFVF_XYZ) || ((fvf >> 8) & 0xF) > 8) return D3DERR_INVALIDCALL;
    FFVF = fvf;
    return S_OK;
  }

  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override {
    const Opening call(*this, "SetStreamSource");
    if (call.Failed) return call.Result;
    auto* vb = dynamic_cast<VertexBuffer*>(buffer);
    if (stream != 0 || (buffer && !vb)) return D3DERR_INVALIDCALL;
    FStream = vb;
    FStreamOffset = offset;
    FStride = stride;
    return S_OK;
  }

  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
    const Opening call(*this, "SetTexture", Opens::Begin);
    if (call.Failed) return call.Result;
    TextureBase* t = AsTexture(texture);
    if (stage >= kStages || (texture && (!t || t->Pool != D3DPOOL_DEFAULT))) return D3DERR_INVALIDCALL;
    FTextures[stage] = t;
    if (t && OnUIThread() && gHasContext.load(std::memory_order_acquire)) return t->Flush();
    return S_OK;
  }

  HRESULT DrawPrimitive(DWORD type, UINT start, UINT count) override {
    AssertUIThread("DrawPrimitive outside the UI thread");
    const Opening call(*this, "DrawPrimitive", Opens::Draw);
    if (call.Failed) return call.Result;
    GLenum mode;
    uint64_t vertices;
    switch (type) {
      case D3DPT_POINTLIST: mode = GL_POINTS, vertices = count; break;
      case D3DPT_LINELIST: mode = GL_LINES, vertices = uint64_t(count) * 2; break;
      case D3DPT_LINESTRIP: mode = GL_LINE_STRIP, vertices = uint64_t(count) + 1; break;
      case D3DPT_TRIANGLELIST: mode = GL_TRIANGLES, vertices = uint64_t(count) * 3; break;
      case D3DPT_TRIANGLESTRIP: mode = GL_TRIANGLE_STRIP, vertices = uint64_t(count) + 2; break;
      case D3DPT_TRIANGLEFAN: mode = GL_TRIANGLE_FAN, vertices = uint64_t(count) + 2; break;
      default: return D3DERR_INVALIDCALL;
    }
    if (!FTarget || !FStream || FStride == 0 || count == 0) return D3DERR_INVALIDCALL;
    const uint64_t end = uint64_t(FStreamOffset) + (uint64_t(start) + vertices) * FStride;
    if (end > FStream->Bytes.size()) return D3DERR_INVALIDCALL;
    const GLFunctions& gl = GL();
    while (gl.GetError() != GL_NO_ERROR) {
    }
    RunPendingUploads();
    FStream->Flush();
    for (TextureBase* t : FTextures)
      if (t) t->Flush();
    const Program* program = FShader ? &FShader->Prog : FixedProgram(FStage[0], FTextures[0] != nullptr);
    if (!program) return D3DERR_INVALIDCALL;
    const GLuint fbo = FTarget->EnsureFramebuffer();
    if (!fbo) return D3DERR_OUTOFVIDEOMEMORY;
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    gl.Viewport(GLint(FViewport.X), GLint(FViewport.Y), GLsizei(FViewport.Width), GLsizei(FViewport.Height));
    gl.DepthRange(FViewport.MinZ, FViewport.MaxZ);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_DITHER);
    gl.Disable(GL_FRAMEBUFFER_SRGB);
    gl.Disable(GL_MULTISAMPLE);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    ApplyBlend(gl);
    ApplyRaster(gl);
    gl.UseProgram(program->Name);
    float m[16];
    Multiply(FWorld, FView, m);
    Multiply(m, FProjection, m);
    gl.UniformMatrix4fv(program->LocM, 1, GL_FALSE, m);
    gl.Uniform1i(program->LocLighting, FRender[D3DRS_LIGHTING] ? 1 : 0);
    for (const Program::SamplerBinding& s : program->Samplers) gl.Uniform1i(s.Loc, s.Unit);
    for (const Program::ConstBinding& c : program->Consts)
      gl.Uniform4fv(c.Loc, c.Count, &FPixelConsts[size_t(c.Register) * 4]);
    Footprint footprint[kStages] = {};
    const bool shortcuts = gDrawShortcuts.load(std::memory_order_relaxed);
    if (shortcuts)
      for (DWORD i = 0; i < kStages; ++i) footprint[i] = FootprintOf(i, m, type, start, count);
    // A list whose one anisotropic stage is shown isotropically by some of
    // its triangles only (a picture's quads beside the edge strips that
    // stretch its border texels) samples it isotropically in those.
    DWORD mixed = kStages;
    std::vector<uint8_t> isotropic;
    if (shortcuts && type == D3DPT_TRIANGLELIST)
      for (DWORD i = 0; i < kStages; ++i)
        if (footprint[i] == Footprint::Any && Anisotropic(i)) {
          if (mixed != kStages) {
            mixed = kStages;
            break;
          }
          mixed = i;
        }
    if (mixed != kStages) {
      isotropic.resize(count);
      bool some = false;
      for (UINT k = 0; k < count; ++k) some |= (isotropic[k] = IsotropicTriangle(mixed, m, start, k)) != 0;
      if (!some) mixed = kStages;
    }
    if (mixed != kStages || std::find(footprint, footprint + kStages, Footprint::Isotropic) != footprint + kStages)
      gIsotropicDraws.fetch_add(1, std::memory_order_relaxed);
    const bool opaqueSource =
        shortcuts && FRender[D3DRS_ALPHABLENDENABLE] && BlendKeepsOpaqueSource() && OpaqueSource(*program);
    BindTextures(gl, footprint);
    BoundDrawnTexels(gl);
    if (!gVertexArray) gl.GenVertexArrays(1, &gVertexArray);
    gl.BindVertexArray(gVertexArray);
    gl.BindBuffer(GL_ARRAY_BUFFER, FStream->Name());
    SetAttributes(gl);
    if (mixed != kStages) {
      for (UINT first = 0, k = 1; k <= count; ++k) {
        if (k < count && isotropic[k] == isotropic[first]) continue;
        BindSampler(gl, mixed, isotropic[first] ? Footprint::Isotropic : Footprint::Any);
        if (opaqueSource)
          DrawTrianglesByOpacity(gl, start + 3 * first, k - first);
        else
          gl.DrawArrays(GL_TRIANGLES, GLint(start + 3 * first), GLsizei(3 * (k - first)));
        first = k;
      }
    } else if (opaqueSource && mode == GL_TRIANGLES) {
      DrawTrianglesByOpacity(gl, start, count);
    } else {
      if (opaqueSource && VerticesOpaque(start, vertices)) gl.Disable(GL_BLEND);
      gl.DrawArrays(mode, GLint(start), GLsizei(vertices));
    }
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    for (GLuint i = 0; i < kStages; ++i) gl.BindSampler(i, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return ResultOfGLError(gl.GetError());
  }

  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                      const RECT* destRect, DWORD) override {
    AssertUIThread("StretchRect outside the UI thread");
    const Opening call(*this, "StretchRect", Opens::Begin);
    if (call.Failed) return call.Result;
    Surface* a = AsSurface(source);
    Surface* b = AsSurface(dest);
    if (!a || !b || a->Owner() == b->Owner() || !(a->Owner()->Usage & D3DUSAGE_RENDERTARGET) ||
        !(b->Owner()->Usage & D3DUSAGE_RENDERTARGET) || a->LevelIndex() != 0 || b->LevelIndex() != 0)
      return D3DERR_INVALIDCALL;
    const Level& la = a->Owner()->Levels[0];
    const Level& lb = b->Owner()->Levels[0];
    const RECT ra = sourceRect ? *sourceRect : RECT{0, 0, LONG(la.Width), LONG(la.Height)};
    const RECT rb = destRect ? *destRect : RECT{0, 0, LONG(lb.Width), LONG(lb.Height)};
    auto inside = [](const RECT& r, const Level& l) {
      return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top && UINT(r.right) <= l.Width &&
             UINT(r.bottom) <= l.Height;
    };
    if (!inside(ra, la) || !inside(rb, lb) || ra.right - ra.left != rb.right - rb.left ||
        ra.bottom - ra.top != rb.bottom - rb.top)
      return D3DERR_INVALIDCALL;
    const GLuint fa = a->Owner()->EnsureFramebuffer(), fb = b->Owner()->EnsureFramebuffer();
    if (!fa || !fb) return D3DERR_OUTOFVIDEOMEMORY;
    const GLFunctions& gl = GL();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fa);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fb);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BlitFramebuffer(ra.left, ra.top, ra.right, ra.bottom, rb.left, rb.top, rb.right, rb.bottom,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return ResultOfGLError(gl.GetError());
  }

  HRESULT CreatePixelShader(const void* bytes, UINT length, IDirect3DPixelShader9** shader) override {
    AssertUIThread("CreatePixelShader outside the UI thread");
    const Opening call(*this, "CreatePixelShader", Opens::Begin, shader);
    if (call.Failed) return call.Result;
    if (!shader || (!bytes && length) || length > (1u << 20)) return D3DERR_INVALIDCALL;
    const std::string text(static_cast<const char*>(bytes), length);
    ShaderHeader header;
    std::string log;
    Program p;
    if (!ParseShader(text, header, log) || !LinkProgram(header.Source, p, log)) {
      LogToDebugger("pixel program: " + log);
      return D3DERR_INVALIDCALL;
    }
    const GLFunctions& gl = GL();
    for (const ShaderHeader::Sampler& s : header.Samplers)
      p.Samplers.push_back({gl.GetUniformLocation(p.Name, s.Name.c_str()), s.Unit});
    for (const ShaderHeader::Const& c : header.Consts)
      p.Consts.push_back({gl.GetUniformLocation(p.Name, c.Name.c_str()), c.Register, c.Count});
    p.OpaqueUnit = header.OpaqueUnit;
    *shader = new PixelShader(p);
    return S_OK;
  }

  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override {
    const Opening call(*this, "SetPixelShader");
    if (call.Failed) return call.Result;
    auto* ps = dynamic_cast<PixelShader*>(shader);
    if (shader && !ps) return D3DERR_INVALIDCALL;
    if (ps) ps->AddRef();
    if (FShader) FShader->Release();
    FShader = ps;
    return S_OK;
  }

  HRESULT SetPixelShaderConstantF(UINT start, const float* values, UINT count) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Note("SetPixelShaderConstantF");
    return StoreConstants(FPixelConsts, start, values, count);
  }

  HRESULT SetVertexShaderConstantF(UINT start, const float* values, UINT count) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Note("SetVertexShaderConstantF");
    return StoreConstants(FVertexConsts, start, values, count);
  }

  std::vector<float> VertexConstants(UINT count) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    count = std::min<UINT>(count, kConstRegisters);
    return std::vector<float>(FVertexConsts, FVertexConsts + size_t(count) * 4);
  }
  bool Exclusive() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FExclusive;
  }
  void Unbind(const void* object) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (TextureBase*& t : FTextures)
      if (t == object) t = nullptr;
    if (FStream == object) FStream = nullptr;
    if (FTarget == object) FTarget = nullptr;
  }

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
    return std::vector<std::string>(FCalls.begin(), FCalls.end());
  }
  void Record(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Note(name);
  }

 private:
  ~Device() override {
    {
      std::lock_guard<std::mutex> lock(gDevicesMutex);
      gDevices.erase(std::remove(gDevices.begin(), gDevices.end(), this), gDevices.end());
    }
    if (FShader) FShader->Release();
    for (const GLuint* set : FSamplers)
      for (DWORD i = 0; i < kStages; ++i)
        if (set[i]) {
          std::lock_guard<std::mutex> lock(gPendingMutex);
          gDeadSamplers.push_back(set[i]);
        }
    if (FExclusive) SetFullScreen(false);
    FChain->Destroy();
  }

  // Every resource method, under FLock: records the call and, on the UI
  // thread, deletes the names queued by other threads and sends the uploads
  // that waited for it (of the textures still held).
  void Begin(const char* name) {
    Note(name);
    DrainDeletions();
    if (OnUIThread() && gHasContext.load(std::memory_order_acquire)) RunPendingUploads();
  }

  // How a method's opening records its call: Note alone, Begin for the
  // resource methods, Begin and then the queued program deletions for draws.
  enum class Opens { Note, Begin, Draw };

  // The opening the recorded methods share, in this order: FLock, held until
  // the method returns; the call recorded as `opens` says; the out-pointer,
  // if one is given, cleared; then the failure a test injected for the call
  // (Failed, with Result the code to answer).
  class Opening {
   public:
    template <class T = void>
    Opening(Device& device, const char* name, Opens opens = Opens::Note, T** out = nullptr) : FGuard(device.FLock) {
      if (opens == Opens::Note)
        device.Note(name);
      else
        device.Begin(name);
      if (opens == Opens::Draw) DrainProgramDeletions();
      if (out) *out = nullptr;
      Failed = Injected(name, Result);
    }

    bool Failed = false;
    HRESULT Result = S_OK;

   private:
    std::lock_guard<std::recursive_mutex> FGuard;
  };

  // The GL object of a default-pool resource made on the UI thread (a
  // descriptor elsewhere), or the arrays of a system-memory one.
  HRESULT Make(TextureBase* t) {
    if (t->Pool == D3DPOOL_SYSTEMMEM) return t->AllocateBytes() ? S_OK : D3DERR_OUTOFVIDEOMEMORY;
    if (OnUIThread() && gHasContext.load(std::memory_order_acquire)) return t->EnsureGL();
    return S_OK;
  }

  // The current target, not held: its texture holds the device, so holding
  // it back would keep both alive for ever. A released target leaves the
  // device without one.
  TextureBase* FTarget = nullptr;
  UINT FTargetLevel = 0;

  HRESULT DoReset(const char* name, D3DPRESENT_PARAMETERS* params) {
    const Opening call(*this, name);
    if (call.Failed) return call.Result;
    if (!params) return D3DERR_INVALIDCALL;
    if (FLoss == Loss::Lost) return D3DERR_DEVICELOST;
    D3DPRESENT_PARAMETERS p = *params;
    FillSize(p, p.hDeviceWindow ? p.hDeviceWindow : FWindow);
    *params = p;
    const bool wasExclusive = FExclusive;
    FParams = p;
    FLoss = Loss::None;
    FChain->MakeBackBuffer(p);
    TargetBackBuffer();
    FExclusive = !p.Windowed;
    if (FExclusive != wasExclusive) SetFullScreen(FExclusive);
    return S_OK;
  }

  std::recursive_mutex FLock;  // serialises the methods
  [[maybe_unused]] UINT FAdapter;  // for the presentation of later slices
  [[maybe_unused]] DWORD FFlags;
  D3DPRESENT_PARAMETERS FParams;
  Loss FLoss = Loss::None;
  // The calls' names (string literals), recorded only while a test asked
  // for it and then at most the newest kMaxDeviceCalls of them.
  std::vector<const char*> FCalls;

  // Under FLock.
  void Note(const char* name) {
    if (!gRecordCalls.load(std::memory_order_relaxed)) return;
    if (FCalls.size() >= d3d::test::kMaxDeviceCalls)
      FCalls.erase(FCalls.begin(), FCalls.begin() + ptrdiff_t(d3d::test::kMaxDeviceCalls / 2));
    FCalls.push_back(name);
  }

  // --- Pipeline state

  static constexpr DWORD kRenderStates = 256;
  static constexpr DWORD kStages = 8;
  // How a draw shows a stage's texture, as far as its sampling goes (see
  // FootprintOf): each has sampler objects of its own.
  enum class Footprint : uint8_t { Any, NotMinified, Isotropic };
  static constexpr size_t kFootprints = 3;
  static constexpr DWORD kSamplerStates = 14;
  static constexpr DWORD kStageStates = 7;

  // Render target 0 is the back buffer of a new or reset device.
  void TargetBackBuffer() {
    FTarget = FChain->Back();
    FTargetLevel = 0;
    const Level& l = FTarget->Levels[0];
    FViewport = D3DVIEWPORT9{0, 0, l.Width, l.Height, 0.0f, 1.0f};
  }

  float* TransformOf(DWORD state) {
    switch (state) {
      case D3DTS_WORLD: return FWorld;
      case D3DTS_VIEW: return FView;
      case D3DTS_PROJECTION: return FProjection;
      default: return nullptr;
    }
  }

  HRESULT StoreConstants(float* table, UINT start, const float* values, UINT count) {
    if ((!values && count) || start > UINT(kConstRegisters) || count > UINT(kConstRegisters) - start)
      return D3DERR_INVALIDCALL;
    if (count) std::memcpy(table + size_t(start) * 4, values, sizeof(float) * 4 * count);
    return S_OK;
  }

  // The D3D defaults of a new device.
  void InitState() {
    std::memcpy(FWorld, kIdentity, sizeof(FWorld));
    std::memcpy(FView, kIdentity, sizeof(FView));
    std::memcpy(FProjection, kIdentity, sizeof(FProjection));
    FRender[D3DRS_FILLMODE] = 3;
    FRender[D3DRS_SHADEMODE] = 2;
    FRender[D3DRS_SRCBLEND] = 2;
    FRender[D3DRS_DESTBLEND] = 1;
    FRender[D3DRS_CULLMODE] = 3;
    FRender[D3DRS_LIGHTING] = 1;
    FRender[D3DRS_BLENDOP] = 1;
    FRender[D3DRS_SRCBLENDALPHA] = 2;
    FRender[D3DRS_DESTBLENDALPHA] = 1;
    FRender[D3DRS_BLENDOPALPHA] = 1;
    for (DWORD i = 0; i < kStages; ++i) {
      FSampler[i][D3DSAMP_ADDRESSU] = FSampler[i][D3DSAMP_ADDRESSV] = FSampler[i][D3DSAMP_ADDRESSW] = 1;
      FSampler[i][D3DSAMP_MAGFILTER] = FSampler[i][D3DSAMP_MINFILTER] = 1;
      FSampler[i][D3DSAMP_MAXANISOTROPY] = 1;
      for (bool* dirty : FSamplerDirty) dirty[i] = true;
      FStage[i][D3DTSS_COLOROP] = i == 0 ? 4 : 1;
      FStage[i][D3DTSS_COLORARG1] = 2;
      FStage[i][D3DTSS_COLORARG2] = 1;
      FStage[i][D3DTSS_ALPHAOP] = i == 0 ? 2 : 1;
      FStage[i][D3DTSS_ALPHAARG1] = 2;
      FStage[i][D3DTSS_ALPHAARG2] = 1;
    }
  }

  void ApplyBlend(const GLFunctions& gl) {
    if (!FRender[D3DRS_ALPHABLENDENABLE]) {
      gl.Disable(GL_BLEND);
      return;
    }
    gl.Enable(GL_BLEND);
    const GLenum src = BlendFactor(FRender[D3DRS_SRCBLEND]), dst = BlendFactor(FRender[D3DRS_DESTBLEND]);
    const GLenum op = BlendOp(FRender[D3DRS_BLENDOP]);
    if (FRender[D3DRS_SEPARATEALPHABLENDENABLE]) {
      gl.BlendFuncSeparate(src, dst, BlendFactor(FRender[D3DRS_SRCBLENDALPHA]),
                           BlendFactor(FRender[D3DRS_DESTBLENDALPHA]));
      gl.BlendEquationSeparate(op, BlendOp(FRender[D3DRS_BLENDOPALPHA]));
    } else {
      gl.BlendFuncSeparate(src, dst, src, dst);
      gl.BlendEquationSeparate(op, op);
    }
  }

  // Culling mirrored: D3D's clockwise (rows growing downwards) is GL's
  // counter-clockwise on the same numbers.
  void ApplyRaster(const GLFunctions& gl) {
    switch (FRender[D3DRS_CULLMODE]) {
      case 2:
        gl.Enable(GL_CULL_FACE);
        gl.FrontFace(GL_CCW);
        gl.CullFace(GL_FRONT);
        break;
      case 3:
        gl.Enable(GL_CULL_FACE);
        gl.FrontFace(GL_CCW);
        gl.CullFace(GL_BACK);
        break;
      default: gl.Disable(GL_CULL_FACE); break;
    }
    const DWORD fill = FRender[D3DRS_FILLMODE];
    gl.PolygonMode(GL_FRONT_AND_BACK, fill == 1 ? GL_POINT : fill == 2 ? GL_LINE : GL_FILL);
  }

  // A software renderer keeps a texture sampled by work it queued until it
  // reuses the queue entry that did; work queued faster than it is done
  // fills many entries, and those that later frames never reuse keep their
  // textures for good, deleted or not (a heavy slide's pictures, long gone).
  // So once the draws since the last wait sampled about a queue entry's
  // share of texels, the renderer finishes its work before the next draw:
  // it then reuses its first entry every time and holds no more than that
  // share of textures nobody holds any more. Those deleted meanwhile stay
  // charged until it finished (KeepSampledTexture); when they took the
  // picture budget past its limit, the next draw finishes it at once.
  void BoundDrawnTexels(const GLFunctions& gl) {
    if (!gInfo.Software) return;
    const uint32_t round = gDrawRound.load();
    uint64_t adding = 0;
    for (TextureBase* t : FTextures)
      if (t && t->Name && t->DrawRound != round) adding += t->StorageBytes();
    if (gDrawnBytes > 0 && (gFinishDue.load() || gDrawnBytes + adding > kMaxDrawnBetweenWaits)) {
      FinishRendererWork(gl);
      gDrawWaits.fetch_add(1, std::memory_order_relaxed);
    }
    if (adding == 0) return;
    for (TextureBase* t : FTextures)
      if (t && t->Name && t->DrawRound != gDrawRound.load()) {
        t->DrawRound = gDrawRound.load();
        gDrawnBytes += t->StorageBytes();
      }
  }

  // Binds the stages' textures and their sampler objects for the draw's
  // footprints (see BindSampler).
  void BindTextures(const GLFunctions& gl, const Footprint* Kind) {
    for (GLuint i = 0; i < kStages; ++i) {
      gl.ActiveTexture(GL_TEXTURE0 + i);
      TextureBase* t = FTextures[i];
      gl.BindTexture(GL_TEXTURE_2D, t && !t->Volume ? t->Name : 0);
      gl.BindTexture(GL_TEXTURE_3D, t && t->Volume ? t->Name : 0);
      BindSampler(gl, i, Kind[i]);
    }
  }

  // Binds stage Stage's sampler object for footprint Kind (one per stage and
  // footprint, parameters sent only when they changed). A draw that does
  // not minify samples level 0 with the magnification filter and no
  // anisotropy: what the GPU samples there. Triangles showing the texture
  // scaled alike along both screen axes sample it without anisotropy: there
  // the anisotropic filter takes a single probe at the isotropic filter's
  // level of detail, which is the isotropic filter (the software renderer's
  // anisotropic path costs it about twice as much for the same texels).
  void BindSampler(const GLFunctions& gl, DWORD Stage, Footprint Kind) {
    GLuint& sm = FSamplers[size_t(Kind)][Stage];
    bool& dirty = FSamplerDirty[size_t(Kind)][Stage];
    if (!sm) {
      gl.GenSamplers(1, &sm);
      dirty = true;
    }
    if (dirty) {
      SendSampler(gl, sm, FSampler[Stage], Kind);
      dirty = false;
    }
    gl.BindSampler(Stage, sm);
  }

  // The GL parameters of D3D sampler states S.
  static void SendSampler(const GLFunctions& gl, GLuint Sampler, const DWORD* S, Footprint Kind) {
    const bool LevelZero = Kind == Footprint::NotMinified;
    gl.SamplerParameteri(Sampler, GL_TEXTURE_WRAP_S, AddressMode(S[D3DSAMP_ADDRESSU]));
    gl.SamplerParameteri(Sampler, GL_TEXTURE_WRAP_T, AddressMode(S[D3DSAMP_ADDRESSV]));
    gl.SamplerParameteri(Sampler, GL_TEXTURE_WRAP_R, AddressMode(S[D3DSAMP_ADDRESSW]));
    const DWORD c = S[D3DSAMP_BORDERCOLOR];
    const float border[4] = {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                             float(c & 0xFF) / 255.0f, float(c >> 24) / 255.0f};
    gl.SamplerParameterfv(Sampler, GL_TEXTURE_BORDER_COLOR, border);
    const bool magLinear = S[D3DSAMP_MAGFILTER] >= 2, minLinear = S[D3DSAMP_MINFILTER] >= 2;
    gl.SamplerParameteri(Sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (S[D3DSAMP_MIPFILTER] == 1) minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (S[D3DSAMP_MIPFILTER] == 2) minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    if (LevelZero) minFilter = magLinear ? GL_LINEAR : GL_NEAREST;
    gl.SamplerParameteri(Sampler, GL_TEXTURE_MIN_FILTER, minFilter);
    gl.SamplerParameterf(Sampler, GL_TEXTURE_LOD_BIAS, LodBias(S));
    if (gInfo.MaxAnisotropy > 1) {
      const DWORD a = S[D3DSAMP_MINFILTER] == 3 && Kind == Footprint::Any
                          ? std::clamp<DWORD>(S[D3DSAMP_MAXANISOTROPY], 1, gInfo.MaxAnisotropy)
                          : 1;
      gl.SamplerParameterf(Sampler, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */, float(a));
    }
  }

  static float LodBias(const DWORD* S) {
    float bias;
    std::memcpy(&bias, &S[D3DSAMP_MIPMAPLODBIAS], sizeof(bias));
    return std::isfinite(bias) ? bias : 0.0f;
  }

  // Whether the blend states leave the target as the source wherever the
  // source alpha is 1: colour and alpha added, the source taken by its
  // alpha or by one, the target by one minus the source alpha.
  bool BlendKeepsOpaqueSource() const {
    auto keeps = [](DWORD Src, DWORD Dst, DWORD Op) { return (Src == 5 || Src == 2) && Dst == 6 && Op == 1; };
    if (!keeps(FRender[D3DRS_SRCBLEND], FRender[D3DRS_DESTBLEND], FRender[D3DRS_BLENDOP])) return false;
    return !FRender[D3DRS_SEPARATEALPHABLENDENABLE] ||
           keeps(FRender[D3DRS_SRCBLENDALPHA], FRender[D3DRS_DESTBLENDALPHA], FRender[D3DRS_BLENDOPALPHA]);
  }

  // Whether program P's output alpha is 1 wherever the vertex alpha is: it
  // declares its alpha as its opaque stage's texture alpha times the vertex
  // alpha, and that texture is opaque and sampled without a border.
  bool OpaqueSource(const Program& P) const {
    if (P.OpaqueUnit < 0) return false;
    const TextureBase* t = FTextures[P.OpaqueUnit];
    const DWORD* s = FSampler[P.OpaqueUnit];
    return t && !t->Volume && t->Opaque && s[D3DSAMP_ADDRESSU] != 4 && s[D3DSAMP_ADDRESSV] != 4;
  }

  // Whether the Count vertices from Start all have diffuse alpha 255 (or no
  // diffuse colour, which reads as opaque white).
  bool VerticesOpaque(UINT Start, uint64_t Count) const {
    if (!(FFVF & D3DFVF_DIFFUSE)) return true;
    const size_t alpha = 12 + ((FFVF & D3DFVF_NORMAL) ? 12 : 0) + 3;  // of B, G, R, A
    const uint8_t* v = FStream->Bytes.data() + FStreamOffset + size_t(Start) * FStride + alpha;
    for (uint64_t k = 0; k < Count; ++k, v += FStride)
      if (*v != 0xFF) return false;
    return true;
  }

  // Draws Count triangles of a list from vertex Start in order, in runs:
  // runs of triangles whose vertices are all opaque without blending
  // (their fragments have alpha 1, where blending leaves them as they are),
  // the others blended.
  void DrawTrianglesByOpacity(const GLFunctions& gl, UINT Start, UINT Count) {
    UINT first = 0;
    bool opaque = VerticesOpaque(Start, 3);
    for (UINT i = 1; i <= Count; ++i) {
      const bool next = i < Count && VerticesOpaque(Start + 3 * i, 3);
      if (i < Count && next == opaque) continue;
      (opaque ? gl.Disable : gl.Enable)(GL_BLEND);
      gl.DrawArrays(GL_TRIANGLES, GLint(Start + 3 * first), GLsizei(3 * (i - first)));
      first = i;
      opaque = next;
    }
  }

  // Whether stage Stage's sampler filters anisotropically.
  bool Anisotropic(DWORD Stage) const {
    const TextureBase* t = FTextures[Stage];
    const DWORD* s = FSampler[Stage];
    return t && !t->Volume && s[D3DSAMP_MINFILTER] == 3 && s[D3DSAMP_MAXANISOTROPY] > 1 && gInfo.MaxAnisotropy > 1;
  }

  // How the draw of Count primitives of Type from vertex Start, under the
  // transform M, shows stage Stage's 2D texture once the sampler's bias is
  // added. NotMinified: at no more than one texel a pixel along either
  // screen axis; its level of detail is then at most 0 everywhere, where a
  // GPU samples level 0 with the magnification filter whatever the
  // minification, mip and anisotropy settings. Isotropic: an anisotropic
  // sampler's texture shown by every triangle scaled alike along both
  // screen axes (IsotropicTriangle). Only stages whose sampler would
  // otherwise reach other levels or filter anisotropically are looked at.
  // Any when it cannot tell: points and lines, a triangle whose vertices
  // have different w (perspective), a vertex behind the eye, or no texture
  // coordinates.
  Footprint FootprintOf(DWORD Stage, const float* M, DWORD Type, UINT Start, UINT Count) const {
    const TextureBase* t = FTextures[Stage];
    const DWORD* s = FSampler[Stage];
    if (!t || t->Volume || !(s[D3DSAMP_MINFILTER] == 3 || (s[D3DSAMP_MIPFILTER] != 0 && t->Levels.size() > 1)))
      return Footprint::Any;
    if (Type != D3DPT_TRIANGLELIST && Type != D3DPT_TRIANGLESTRIP && Type != D3DPT_TRIANGLEFAN) return Footprint::Any;
    const double limit = (1.0 + 1.0 / 1024) / std::exp2(double(LodBias(s)));
    bool notMinified = true, isotropic = Anisotropic(Stage);
    for (UINT i = 0; i < Count; ++i) {
      double px, py;
      if (!TexelsPerPixel(Stage, M, Type, Start, i, px, py)) return Footprint::Any;
      notMinified = notMinified && std::max(px, py) <= limit;
      isotropic = isotropic && Alike(px, py);
      if (!notMinified && !isotropic) return Footprint::Any;
    }
    return notMinified ? Footprint::NotMinified : isotropic ? Footprint::Isotropic : Footprint::Any;
  }

  // Whether triangle I of a list drawn from vertex Start under M shows stage
  // Stage's texture scaled alike along both screen axes: as many texels a
  // pixel along x as along y (within 1/1024, the rounding of the GPU's own
  // sums). The anisotropic filter takes a single probe there, at the
  // isotropic filter's level of detail.
  bool IsotropicTriangle(DWORD Stage, const float* M, UINT Start, UINT I) const {
    double px, py;
    return TexelsPerPixel(Stage, M, D3DPT_TRIANGLELIST, Start, I, px, py) && Alike(px, py);
  }
  static bool Alike(double Px, double Py) { return std::max(Px, Py) <= std::min(Px, Py) * (1.0 + 1.0 / 1024); }

  // The texels a pixel that triangle I of the draw (of Type from vertex
  // Start, under M) covers in stage Stage's 2D texture along the screen's x
  // and y axes (Px, Py; both 0 when it covers no pixel). False when it
  // cannot tell: a triangle whose vertices have different w (perspective),
  // a vertex behind the eye, or no texture coordinates. The texture
  // coordinates are those of the set of the stage's number, or of set 0
  // when the format has fewer.
  bool TexelsPerPixel(DWORD Stage, const float* M, DWORD Type, UINT Start, UINT I, double& Px, double& Py) const {
    const TextureBase* t = FTextures[Stage];
    const DWORD sets = (FFVF >> 8) & 0xF;
    if (!t || sets == 0) return false;
    size_t coords = 12 + ((FFVF & D3DFVF_NORMAL) ? 12 : 0) + ((FFVF & D3DFVF_DIFFUSE) ? 4 : 0) +
                    ((FFVF & D3DFVF_SPECULAR) ? 4 : 0);
    coords += 8 * size_t(Stage < sets ? Stage : 0);
    const double texW = t->Levels[0].Width, texH = t->Levels[0].Height;
    const double halfW = FViewport.Width * 0.5, halfH = FViewport.Height * 0.5;
    struct TPoint2 {
      double X, Y, U, V;
    };
    // Vertex k of the draw on the screen (pixels) and in the texture
    // (texels); false behind the eye. W is the clip w.
    auto vertex = [&](UINT k, TPoint2& P, double& W) {
      const uint8_t* v = FStream->Bytes.data() + FStreamOffset + size_t(Start + k) * FStride;
      float pos[3], uv[2];
      std::memcpy(pos, v, sizeof(pos));
      std::memcpy(uv, v + coords, sizeof(uv));
      double clip[4];
      for (int j = 0; j < 4; ++j)
        clip[j] = double(pos[0]) * M[j] + double(pos[1]) * M[4 + j] + double(pos[2]) * M[8 + j] + M[12 + j];
      W = clip[3];
      if (!(W > 0)) return false;
      P = TPoint2{clip[0] / W * halfW, clip[1] / W * halfH, double(uv[0]) * texW, double(uv[1]) * texH};
      return true;
    };
    const UINT k0 = Type == D3DPT_TRIANGLELIST ? 3 * I : Type == D3DPT_TRIANGLESTRIP ? I : 0;
    const UINT k1 = Type == D3DPT_TRIANGLELIST ? 3 * I + 1 : I + 1;
    const UINT k2 = Type == D3DPT_TRIANGLELIST ? 3 * I + 2 : I + 2;
    TPoint2 a, b, c;
    double wa, wb, wc;
    if (!vertex(k0, a, wa) || !vertex(k1, b, wb) || !vertex(k2, c, wc)) return false;
    const double tolerance = 1e-6 * std::max({wa, wb, wc});
    if (std::abs(wa - wb) > tolerance || std::abs(wa - wc) > tolerance) return false;
    // Screen to texture across the triangle: J = F E^-1, with E and F its
    // edges on the screen and in the texture.
    const double ex1 = b.X - a.X, ey1 = b.Y - a.Y, ex2 = c.X - a.X, ey2 = c.Y - a.Y;
    const double det = ex1 * ey2 - ex2 * ey1;
    Px = Py = 0;
    if (det == 0) return true;  // covers no pixel
    const double fu1 = b.U - a.U, fv1 = b.V - a.V, fu2 = c.U - a.U, fv2 = c.V - a.V;
    const double dudx = (fu1 * ey2 - fu2 * ey1) / det, dvdx = (fv1 * ey2 - fv2 * ey1) / det;
    const double dudy = (fu2 * ex1 - fu1 * ex2) / det, dvdy = (fv2 * ex1 - fv1 * ex2) / det;
    Px = std::hypot(dudx, dvdx);
    Py = std::hypot(dudy, dvdy);
    return true;
  }

  // The attributes of the flexible vertex format, in its order: position,
  // normal, diffuse, specular, coordinate sets.
  void SetAttributes(const GLFunctions& gl) {
    const GLsizei stride = GLsizei(FStride);
    uintptr_t offset = FStreamOffset;
    auto at = [](uintptr_t o) { return reinterpret_cast<const void*>(o); };
    gl.EnableVertexAttribArray(kAttrPos);
    gl.VertexAttribPointer(kAttrPos, 3, GL_FLOAT, GL_FALSE, stride, at(offset));
    offset += 12;
    gl.DisableVertexAttribArray(kAttrNormal);
    if (FFVF & D3DFVF_NORMAL) offset += 12;
    if (FFVF & D3DFVF_DIFFUSE) {
      gl.EnableVertexAttribArray(kAttrDiffuse);
      gl.VertexAttribPointer(kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(offset));
      offset += 4;
    } else {
      gl.DisableVertexAttribArray(kAttrDiffuse);
      gl.VertexAttrib4f(kAttrDiffuse, 1, 1, 1, 1);
    }
    gl.DisableVertexAttribArray(kAttrSpecular);
    if (FFVF & D3DFVF_SPECULAR) offset += 4;
    const DWORD sets = (FFVF >> 8) & 0xF;
    for (DWORD i = 0; i < 8; ++i) {
      if (i < sets) {
        gl.EnableVertexAttribArray(kAttrTex0 + i);
        gl.VertexAttribPointer(kAttrTex0 + i, 2, GL_FLOAT, GL_FALSE, stride, at(offset));
        offset += 8;
      } else {
        gl.DisableVertexAttribArray(kAttrTex0 + i);
        gl.VertexAttrib4f(kAttrTex0 + i, 0, 0, 0, 1);
      }
    }
  }

  // Exclusive mode through SDL full screen on the window's display.
  void SetFullScreen(bool on) {
    if (!FWindow || !OnUIThread() || !IsWindow(FWindow)) return;
    SDL_Window* sdl = GetSdlWindow(FWindow);
    if (!sdl) return;
    if (on) {
      SDL_DisplayMode want{SDL_PIXELFORMAT_UNKNOWN, int(FParams.BackBufferWidth), int(FParams.BackBufferHeight),
                           int(FParams.FullScreen_RefreshRateInHz), nullptr};
      SDL_DisplayMode got{};
      const int display = std::max(SDL_GetWindowDisplayIndex(sdl), 0);
      const char* driver = SDL_GetCurrentVideoDriver();
      const bool modes = driver && std::strcmp(driver, "wayland") != 0 &&
                         SDL_GetClosestDisplayMode(display, &want, &got) != nullptr;
      if (modes) SDL_SetWindowDisplayMode(sdl, &got);
      SDL_SetWindowFullscreen(sdl, modes ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
      SDL_SetWindowFullscreen(sdl, 0);
    }
  }

  HWND FWindow = nullptr;
  SwapChain* FChain = nullptr;
  bool FExclusive = false;
  bool FInScene = false;
  D3DVIEWPORT9 FViewport{0, 0, 0, 0, 0.0f, 1.0f};
  float FWorld[16] = {};
  float FView[16] = {};
  float FProjection[16] = {};
  DWORD FRender[kRenderStates] = {};
  DWORD FSampler[kStages][kSamplerStates] = {};
  // The sampler objects of the states, one set for each footprint (see
  // BindSampler), and whether their parameters are to be sent again.
  bool FSamplerDirty[kFootprints][kStages] = {};
  GLuint FSamplers[kFootprints][kStages] = {};
  DWORD FStage[kStages][kStageStates] = {};
  DWORD FFVF = 0;
  VertexBuffer* FStream = nullptr;
  UINT FStreamOffset = 0;
  UINT FStride = 0;
  TextureBase* FTextures[kStages] = {};
  PixelShader* FShader = nullptr;
  float FPixelConsts[kConstRegisters * 4] = {};
  float FVertexConsts[kConstRegisters * 4] = {};
};

// ---------------------------------------------------------------------------
// The factory object

class Direct3D final : public RefCounted<IDirect3D9Ex> {
 public:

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
    FillSize(p, window);
    *params = p;
    *device = new Device(adapter, flags, p, window);
    return S_OK;
  }

 private:
  ~Direct3D() override = default;
};

Device* AsDevice(IDirect3DDevice9Ex* device) { return dynamic_cast<Device*>(device); }

void RecordCall(Device* device, const char* name) {
  if (device) device->Record(name);
}
void AddDeviceRef(Device* device) {
  if (device) device->AddRef();
}
void ReleaseDevice(Device* device) {
  if (device) device->Release();
}

ULONG SwapChain::AddRef() {
  if (FImplicit) return FDevice->AddRef();
  return ++FRefs;
}
ULONG SwapChain::Release() {
  if (FImplicit) return FDevice->Release();
  const ULONG n = --FRefs;
  if (n == 0) delete this;
  return n;
}
HRESULT DevicePresentState(Device* device) { return device->PresentState(); }
void ForgetBound(const void* object) {
  std::lock_guard<std::mutex> lock(gDevicesMutex);
  for (Device* d : gDevices) d->Unbind(object);
}
void RecordPresent(Device* device, const char* name) { device->Record(name); }

}  // namespace

const GLFunctions& GL() {
  if (!OnUIThread()) RaiseLayerAssertion("OpenGL call outside the UI thread", __FILE__, __LINE__);
  if (!gHasContext.load(std::memory_order_acquire))
    RaiseLayerAssertion("OpenGL call without a context", __FILE__, __LINE__);
  // Destroying the window the context was left on (after a present) leaves
  // no context current: back to the hidden window.
  if (SDL_GL_GetCurrentContext() != gContext) SDL_GL_MakeCurrent(gWindow, gContext);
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

void BeginUploadsFrame() {
  if (!OnUIThread()) return;
  if (gUploadsFrames++ == 0) NewWaitingUploadsShare();
}

void EndUploadsFrame() {
  if (!OnUIThread() || gUploadsFrames == 0) return;
  // The clock's next share counts from the frame's end.
  if (--gUploadsFrames == 0) gWaitingUploadsSince = std::chrono::steady_clock::now();
}

bool UploadsWaiting(IDirect3DBaseTexture9* texture) {
  TextureBase* t = AsTexture(texture);
  return t && t->Pool == D3DPOOL_DEFAULT && t->HasPending();
}

bool SendWaitingUploads(IDirect3DBaseTexture9* texture) {
  TextureBase* t = AsTexture(texture);
  if (!t || t->Pool != D3DPOOL_DEFAULT || !OnUIThread() || !gHasContext.load(std::memory_order_acquire) ||
      !t->HasPending())
    return false;
  return t->Flush() == S_OK;
}

size_t FreeSystemMemory(IDirect3DBaseTexture9* texture) {
  TextureBase* t = AsTexture(texture);
  return t && t->Pool == D3DPOOL_SYSTEMMEM ? t->FreeBytes() : 0;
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

void RecordDeviceCalls(bool on) { gRecordCalls.store(on, std::memory_order_relaxed); }

bool RecordsDeviceCalls() { return gRecordCalls.load(std::memory_order_relaxed); }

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
  t->Define();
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

void SetWaitingUploadsShare(long long Microseconds) {
  gWaitingUploadsShare = Microseconds < 0 ? kWaitingUploadsShare : std::chrono::microseconds{Microseconds};
  NewWaitingUploadsShare();
}

void RunPendingWork() {
  if (!OnUIThread() || !gHasContext.load(std::memory_order_acquire)) return;
  DrainDeletions();
  RunPendingUploads(true);
}

unsigned int TextureName(IDirect3DBaseTexture9* texture) {
  TextureBase* t = AsTexture(texture);
  if (t && OnUIThread() && gHasContext.load(std::memory_order_acquire)) t->Define();  // the caller reads it
  return t ? t->Name : 0;
}

size_t PendingUploadBytes(IDirect3DBaseTexture9* texture) {
  TextureBase* t = AsTexture(texture);
  return t ? t->PendingBytes() : 0;
}

unsigned ZeroFills() { return gZeroFills.load(std::memory_order_relaxed); }
unsigned long long TexelBytesCopiedForUIThread() { return gTexelsCopiedForUIThread.load(std::memory_order_relaxed); }
unsigned TexturesMade() { return gTexturesMade.load(std::memory_order_relaxed); }
unsigned DrawWaits() { return gDrawWaits.load(std::memory_order_relaxed); }
unsigned IsotropicDraws() { return gIsotropicDraws.load(std::memory_order_relaxed); }
unsigned long long DrawnSinceWait() { return gDrawnBytes; }
long long KeptSampledBytes() {
  std::lock_guard<std::mutex> lock(gKeptMutex);
  return gKeptBytes;
}
void FinishSoftwareRenderer() {
  if (gInfo.Software) FinishRendererWork(GL());
}
unsigned DrawableSwitches() { return gDrawableSwitches.load(std::memory_order_relaxed); }

void SetDrawShortcuts(bool on) { gDrawShortcuts.store(on, std::memory_order_relaxed); }

bool ReadWindowFront(HWND window, std::vector<uint32_t>& argb, int& width, int& height) {
  argb.clear();
  width = height = 0;
  if (!OnUIThread() || !gHasContext.load(std::memory_order_acquire)) return false;
  auto it = gFronts.find(TopLevelOf(window));
  if (it == gFronts.end() || !it->second.Texture) return false;
  const FrontTexture& f = it->second;
  argb.assign(size_t(f.Width) * size_t(f.Height), 0);
  const GLFunctions& gl = GL();
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, f.Framebuffer);
  gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
  gl.ReadPixels(0, 0, f.Width, f.Height, GL_BGRA, GL_UNSIGNED_BYTE, argb.data());
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  width = f.Width;
  height = f.Height;
  return gl.GetError() == GL_NO_ERROR;
}

std::vector<float> VertexConstants(IDirect3DDevice9Ex* device, UINT count) {
  Device* d = AsDevice(device);
  return d ? d->VertexConstants(count) : std::vector<float>();
}

bool IsExclusiveDevice(IDirect3DDevice9Ex* device) {
  Device* d = AsDevice(device);
  return d && d->Exclusive();
}

}  // namespace d3d::test

}  // namespace os
