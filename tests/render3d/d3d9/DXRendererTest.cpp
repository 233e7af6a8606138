// The Direct3D 9Ex renderer on the OpenGL stand-in: window devices and
// their creation rules, the frame bracket, clearing, the draw operation,
// blending, culling, pixel programs, device loss, exclusive mode, the host
// panel and presentation into a window. Most cases draw on offscreen
// devices and read the back buffer back. The renderer needs the context:
// without DISPLAY these tests skip, with one they fail when no OpenGL 3.3
// core context can be made. The panel's own cases need no display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/app/kvApplication.h"
#include "foundation/app/winApplication.h"
#include "foundation/app/winDumbWindow.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "platform/d3d/osD3D9.h"
#include "platform/gdi/osGdi.h"
#include "platform/window/osSdlEvents.h"
#include "platform/window/osWindow.h"
#include "platform/window/osWindowBackend.h"
#include "render3d/d3d9/DXDev3D.h"
#include "tests/common/DisplayCheck.h"
#include "tests/common/LogCapture.h"

namespace {

using TRecordLog = testlog::TLinesLog;

// Copies the bytes one for one, with no decoding, so the log lines searched for through this
// helper have to be plain ASCII.
String U(const char* s) { return String(s, s + std::strlen(s)); }

// The recorder keeps one entry per device call, so the result is how often that call was made.
// Cases take a count, or a start position in the list, before a step and compare afterwards.
int CountOf(const std::vector<std::string>& calls, const std::string& name) {
  return int(std::count(calls.begin(), calls.end(), name));
}

// A program in the layer's container: a 32-bit little-endian count, then
// header lines, "glsl" and the fragment source.
TByteString Container(const std::string& text) {
  // The four extra bytes hold the length, so the vector is sized once and both parts are written
  // into place below.
  std::vector<uint8_t> bytes(4 + text.size());
  const uint32_t n = uint32_t(text.size());
  // Lowest byte first, whatever the host's byte order: a text of 300 bytes (0x12C) starts with 2C
  // 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[size_t(i)] = uint8_t(n >> (8 * i));
  std::memcpy(bytes.data() + 4, text.data(), text.size());
  return TByteString(std::move(bytes));
}

// Multiplies the texel by the vertex colour. The cases that compare colours draw with white
// vertices, so what reaches the blend stage is the texel itself.
const char* kTextureTimesColour =
    "sampler s0 0\n"
    "glsl\n"
    "#version 330 core\n"
    "uniform sampler2D s0;\nin vec2 t0;\nin vec4 v;\nout vec4 color;\n"
    "void main() { color = texture(s0, t0) * v; }\n";

// Needs neither a sampler nor texture coordinates, so it can be drawn with a nil texture list and
// a vertex list that has no coordinate sets.
const char* kVertexColour =
    "glsl\n"
    "#version 330 core\n"
    "in vec4 v;\nout vec4 color;\n"
    "void main() { color = v; }\n";

// Row-major pixel-to-clip projection for a W x H target (row vectors).
std::vector<float> PixelProjection(int w, int h) {
  // With row vectors the translation sits in the last row: x' = 2x/w - 1 and y' = 1 - 2y/h. For 64
  // x 48 the corner (0,0) goes to (-1,1), (32,24) to (0,0) and (64,48) to (1,-1), so y runs
  // downwards as in window coordinates.
  return {2.0f / float(w), 0, 0, 0, 0, -2.0f / float(h), 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
}

// The braces zero the fields not named here. Depth stays 0, and only the first coordinate set gets
// values, so a list with more sets would upload zeros for the others.
TVertexParams Vertex(float x, float y, uint32_t color, float u = 0, float v = 0) {
  TVertexParams p{};
  p.Position = T3DPoint{x, y, 0};
  p.Diffuse = color;
  p.TexCoords[0] = TFloatPoint{u, v};
  return p;
}

// Holds the one Direct3D object, an engine on it, a request for adapter 0's mode and a recording
// log. The renderers and devices made by Offscreen stay referenced here, so a case may use the
// plain pointers it gets until TearDown.
class DXRenderer : public ::testing::Test {
 protected:
  os::d3d::test::CallRecording Recording;  // the cases read device calls
  void SetUp() override {
    // Leaves SetUp early, but the framework still runs TearDown. For that reason TearDown tests
    // D3d and Application before using them.
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY: the OpenGL context needs one";
    ApplicationFactory();
    ASSERT_EQ(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION, &D3d), os::S_OK)
        << "no OpenGL 3.3 core context (with a 2048 x 2048 texture) on DISPLAY=" << std::getenv("DISPLAY");
    Engine = T3DEngine9::Create(D3d);
    // The request starts as the real mode of adapter 0. Cases that need a known monitor size
    // replace only its MonitorRect afterwards.
    ASSERT_TRUE(Engine->GetDisplayMode(Request.Mode, 0));
    Log = New<TRecordLog>().Detach();
    SetLog(Log);
    // Both switches are globals that outlive the case, so their values are kept here and written
    // back in TearDown. Otherwise a case that changes one would alter the cases run after it.
    SavedExclusive = AllowExclusiveFullScreen;
    SavedSwapChains = UseAdditionalSwapChains;
  }
  // The order matters: renderers go before the devices they draw for, then the engine, then the
  // Direct3D object, and the application last, because earlier steps may still post work to the
  // main thread.
  void TearDown() override {
    AllowExclusiveFullScreen = SavedExclusive;
    UseAdditionalSwapChains = SavedSwapChains;
    Renderers.clear();
    Devices.clear();
    os::d3d::test::ClearOverrides();
    // Runs whatever was still posted to the main thread while Engine and D3d exist. Left in the
    // queue, such work would find them gone.
    if (Application) Application->ProcessMessages();
    Engine = nullptr;
    if (D3d) D3d->Release();
    D3d = nullptr;
    // The log is taken away only after the engine is gone, so lines written while it shuts down
    // still have somewhere to go. Log is cleared too, since Logged and LogIndex read through it.
    SetLog(nullptr);
    Log = nullptr;
    if (Application) {
      // An application that a case has already finalized must not be finalized twice, hence the
      // test before Free.
      auto* app = dynamic_cast<TWinApplication*>(Application);
      if (app && !app->Finalized()) app->Finalize();
      Free(Application);
    }
  }

  bool Logged(const char* line) const {
    return std::find(Log->Lines.begin(), Log->Lines.end(), U(line)) != Log->Lines.end();
  }
  // Gives the position of the first matching line, or -1 when there is none. Lines are compared
  // whole, so a prefix does not match.
  int LogIndex(const char* line) const {
    auto it = std::find(Log->Lines.begin(), Log->Lines.end(), U(line));
    return it == Log->Lines.end() ? -1 : int(it - Log->Lines.begin());
  }

  // An offscreen device and its renderer, kept until the test ends.
  T3DRenderer9* Offscreen(int w = 64, int h = 48) {
    // The device is stored before the renderer is looked at, so it stays alive even when creation
    // fails and nullptr is returned. Callers check for that with ASSERT_NE.
    Ref<TRendererDevice> device = Engine->AllocOffscreenDevice(w, h);
    Ref<T3DRenderer> r = Engine->CreateRenderer(device.Get(), Request);
    Devices.push_back(device);
    if (!r) return nullptr;
    auto* r9 = dynamic_cast<T3DRenderer9*>(r.Get());
    Renderers.push_back(r);
    return r9;
  }

  // The back buffer as 0xAARRGGBB pixels.
  std::vector<uint32_t> ReadBack(T3DRenderer9* r, int w, int h) {
    // The surface is copied into a system bitmap of the same size first, so w and h have to be the
    // size the device was made with.
    Ref<T3DSurface> back;
    EXPECT_TRUE(r->GetBackBuffer(back));
    Ref<TSysBitmap> bmp = CreateSysBitmap(w, h, pfA8R8G8B8);
    EXPECT_TRUE(back->CopyTo(bmp.Get()));
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    // Copied row by row through the row pointers, which makes no assumption about padding or about
    // the order of the rows in the bitmap's memory.
    for (int y = 0; y < h; ++y) std::memcpy(&px[size_t(y) * w], bmp->Rows[size_t(y)], size_t(w) * 4);
    return px;
  }

  // Two triangles that share the diagonal from the top right to the bottom left. Both wind the
  // same way on screen, so culling keeps or drops them together and never leaves half a quad. The
  // texture runs from (0,0) at the top left to (1,1) at the bottom right.
  Ref<T3DVertexList9> Quad(T3DRenderer9* r, float x0, float y0, float x1, float y1, uint32_t color) {
    Ref<T3DVertexList> list = r->CreateVertexList(6, 1, 1);
    EXPECT_TRUE(list);
    const TVertexParams v[6] = {Vertex(x0, y0, color, 0, 0), Vertex(x1, y0, color, 1, 0),
                                Vertex(x0, y1, color, 0, 1), Vertex(x1, y0, color, 1, 0),
                                Vertex(x1, y1, color, 1, 1), Vertex(x0, y1, color, 0, 1)};
    EXPECT_TRUE(list->Upload(0, v, 0, 6));
    // The range covers the six uploaded vertices as two triangles. It is set once here, and Draw
    // takes it from the list.
    EXPECT_TRUE(list->SetDrawRange(0, 2, 3));
    return Ref<T3DVertexList9>(dynamic_cast<T3DVertexList9*>(list.Get()));
  }

  // A texture of kind 0 filled through its staging copy.
  Ref<T3DTexture9> Texture(T3DRenderer9* r, int w, int h, const std::vector<uint32_t>& argb) {
    Ref<T3DTexture> t = r->CreateTexture(0, TTextureSize{w, h}, TTextureSize{w, h}, false);
    EXPECT_TRUE(t);
    if (!t) return nullptr;
    const TRect whole{0, 0, w, h};
    // Lock hands out a bitmap over the whole surface, and the texels count only once Unlock has
    // been given that same bitmap back. Each row is written as w 32-bit pixels, so argb must hold
    // at least w * h entries.
    Ref<TBitmap> bits = t->GetSurface(0)->Lock(&whole, false);
    auto* sys = dynamic_cast<TSysBitmap*>(bits.Get());
    EXPECT_NE(sys, nullptr);
    // The test of sys in the loop condition keeps a bitmap of an unexpected type from being
    // written through a null pointer. The expectation above has already failed the case by then,
    // and Unlock still runs.
    for (int y = 0; y < h && sys; ++y) std::memcpy(sys->Rows[size_t(y)], &argb[size_t(y) * w], size_t(w) * 4);
    EXPECT_TRUE(t->GetSurface(0)->Unlock(bits));
    return Ref<T3DTexture9>(dynamic_cast<T3DTexture9*>(t.Get()));
  }

  // The flags are not part of the container: they are set on the operator after creation, and a
  // case may change them between draws. On failure the program text is printed and nil is
  // returned.
  Ref<TDrawOperator> Program(T3DRenderer9* r, const char* text, uint8_t kind, uint8_t flags) {
    Ref<TDrawOperator> op = r->CreatePixelShader(Container(text), kind);
    EXPECT_TRUE(op) << text;
    if (op) op->DrawFlags = flags;
    return op;
  }

  // Reads through r->Store, so it works only while the renderer has its store. After a device loss
  // Store is nil, and a case must hold the device pointer itself.
  std::vector<std::string> Calls(T3DRenderer9* r) { return os::d3d::test::DeviceCalls(r->Store->Device); }

  os::IDirect3D9Ex* D3d = nullptr;
  Ref<T3DEngine9> Engine;
  TRendererRequest Request;
  TRecordLog* Log = nullptr;
  std::vector<Ref<T3DRenderer>> Renderers;
  std::vector<Ref<TRendererDevice>> Devices;
  // These initial values matter when SetUp stops early: TearDown then writes them to the globals
  // although nothing was saved.
  bool SavedExclusive = true;
  bool SavedSwapChains = false;
};

TEST_F(DXRenderer, OffscreenDeviceClearsReadsBackAndPresents) {
  T3DRenderer9* r = Offscreen(64, 48);
  ASSERT_NE(r, nullptr);
  // Positions are compared, not mere presence, so a line logged between two of the four allocation
  // steps, or a step out of order, fails the case.
  const int l0 = LogIndex("T3DEngine9.AllocOffscreenDevice0"), l3 = LogIndex("T3DEngine9.AllocOffscreenDevice3");
  EXPECT_EQ(LogIndex("T3DEngine9.AllocOffscreenDevice1"), l0 + 1);
  EXPECT_EQ(LogIndex("T3DEngine9.AllocOffscreenDevice2"), l0 + 2);
  EXPECT_EQ(l3, l0 + 3);
  EXPECT_EQ(r->State, rsReady);
  EXPECT_TRUE(r->UseSwapChain);  // offscreen devices draw through a swap chain
  EXPECT_FALSE(r->IsBackBufferVolatile());
  EXPECT_EQ(r->GetTexelOffset().X, 0.0f);
  EXPECT_EQ(r->GetTexelOffset().Y, 0.0f);
  ASSERT_TRUE(r->BeginScene());
  ASSERT_TRUE(r->Clear(nullptr, 0, 0xFF102030u, 1.0f, 1));
  ASSERT_TRUE(r->EndScene());
  // The mask drops the alpha byte, so only the colour of the back buffer is checked.
  for (uint32_t p : ReadBack(r, 64, 48)) ASSERT_EQ(p & 0xFFFFFF, 0x102030u);
  EXPECT_TRUE(r->Present(nullptr, 0, nullptr, 0, 0));

  // A rectangle beyond the target clears it all; flags 2 alone clears nothing.
  ASSERT_TRUE(r->BeginScene());
  // One pixel past each edge of the 64 x 48 target. The new colour differs from the first clear,
  // so a clear that was skipped or fell short would leave 0x102030 behind.
  const TRect beyond{-1, -1, 65, 49};
  ASSERT_TRUE(r->Clear(&beyond, 1, 0xFF405060u, 1.0f, 1));
  // White is used so that any pixel touched by this call would show in the comparison below.
  ASSERT_TRUE(r->Clear(nullptr, 0, 0xFFFFFFFFu, 1.0f, 2));
  ASSERT_TRUE(r->EndScene());
  for (uint32_t p : ReadBack(r, 64, 48)) ASSERT_EQ(p & 0xFFFFFF, 0x405060u);
}

TEST_F(DXRenderer, CheckerDrawnOneToOneKeepsItsQuadrants) {
  T3DRenderer9* r = Offscreen(64, 48);
  ASSERT_NE(r, nullptr);
  // Red and green in the top row, blue and white in the bottom row. Stretched over 64 x 48, each
  // texel covers a block of 32 x 24 pixels.
  const std::vector<uint32_t> texels = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  Ref<T3DTexture9> t = Texture(r, 2, 2, texels);
  // The comparison below is exact right up to the block borders, so neighbouring texels must not
  // be mixed there.
  t->SetFilter(0);
  t->SetAddressMode(1, 1);
  Ref<TDrawOperator> op = Program(r, kTextureTimesColour, 0, 1 | 2 | 4);
  Ref<T3DVertexList9> quad = Quad(r, 0, 0, 64, 48, 0xFFFFFFFFu);
  ASSERT_TRUE(r->BeginScene());
  ASSERT_TRUE(r->Clear(nullptr, 0, 0xFF000000u, 1, 1));
  // Kind 2 is the projection, which lets the quad be given in pixels. The identity would push most
  // of it outside the clip range.
  ASSERT_TRUE(r->SetTransform(2, PixelProjection(64, 48).data()));
  T3DTexture* list[1] = {t.Get()};
  ASSERT_TRUE(r->Draw(list, 1, quad.Get(), op.Get()));
  ASSERT_TRUE(r->EndScene());
  const std::vector<uint32_t> px = ReadBack(r, 64, 48);
  // The two comparisons pick the texel: pixel (40,30) has y >= 24 and x >= 32, so the index is 2 +
  // 1 = 3, which is white. Pixel (31,23) is the last one of texel 0.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(px[size_t(y) * 64 + x] & 0xFFFFFF, texels[size_t((y >= 24) * 2 + (x >= 32))] & 0xFFFFFF)
          << x << "," << y;
  EXPECT_EQ(r->CurrentShader, nullptr);  // the operator's program was bound for the draw only
}

// Draws a single texel of alpha 0x80, about one half, and compares the pixel at the centre. The
// colour should come out as 0x80 in red each time; what differs is how the alpha of the target is
// formed.
TEST_F(DXRenderer, BlendingByKindPremultipliedAndTarget) {
  T3DRenderer9* r = Offscreen(16, 16);
  ASSERT_NE(r, nullptr);
  // One white quad serves all the cases, as only the texture, the program's kind and the target
  // change from one to the next.
  Ref<T3DVertexList9> quad = Quad(r, 0, 0, 16, 16, 0xFFFFFFFFu);
  struct Case {
    const char* Name;
    uint32_t Texel;
    bool Premultiplied;
    uint8_t ProgramKind;
    uint8_t TargetKind;  // 0: the back buffer
    bool TargetPremultiplied;
    uint32_t Clear;
    uint32_t Want;  // 0xAARRGGBB; alpha compared only for texture targets
  } cases[] = {
      {"straight over black", 0x80FF0000u, false, 0, 0, false, 0xFF000000u, 0x00800000u},
      {"premultiplied over black", 0x80800000u, true, 0, 0, false, 0xFF000000u, 0x00800000u},
      {"straight into premultiplied, alpha 0", 0x80FF0000u, false, 0, 2, true, 0x00000000u, 0x80800000u},
      {"straight into premultiplied, alpha 128", 0x80FF0000u, false, 0, 2, true, 0x80000000u, 0xC0800000u},
      {"kind 2 into a straight target", 0x80FF0000u, false, 2, 2, false, 0x80000000u, 0xC0800000u},
  };
  // Straight texels are scaled when drawn: 255 * 128/255 = 128 = 0x80 red. Alpha adds up as source
  // + target * (1 - source): over alpha 0 it stays 0x80, and over 0x80 it is 128 + 128 * 127/255 =
  // 191.75, so 0xC0. Scaling the source alpha like the colours would give about 0x40 over alpha 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<T3DTexture9> t = Texture(r, 1, 1, {c.Texel});
    // Says whether the texel's colour already contains its alpha. 0x80800000 and the straight
    // 0x80FF0000 therefore have to end in the same pixel over black.
    t->Premultiplied = c.Premultiplied;
    Ref<TDrawOperator> op = Program(r, kTextureTimesColour, c.ProgramKind, 1 | 2 | 4);
    Ref<T3DTexture> target;
    ASSERT_TRUE(r->BeginScene());
    if (c.TargetKind) {
      target = r->CreateTexture(c.TargetKind, TTextureSize{16, 16}, TTextureSize{16, 16}, false);
      ASSERT_TRUE(target);
      target->Premultiplied = c.TargetPremultiplied;
      // The target is set before the transform and the clear, so the clear colour with its chosen
      // alpha lands in the texture and not in the back buffer.
      ASSERT_TRUE(r->SetRenderTarget(target->GetSurface(0)));
    }
    ASSERT_TRUE(r->SetTransform(2, PixelProjection(16, 16).data()));
    ASSERT_TRUE(r->Clear(nullptr, 0, c.Clear, 1, 1));
    T3DTexture* list[1] = {t.Get()};
    ASSERT_TRUE(r->Draw(list, 1, quad.Get(), op.Get()));
    ASSERT_TRUE(r->EndScene());
    uint32_t got = 0;
    if (c.TargetKind) {
      Ref<TSysBitmap> bmp = CreateSysBitmap(16, 16, pfA8R8G8B8);
      ASSERT_TRUE(target->GetSurface(0)->CopyTo(bmp.Get()));
      // Row 8 and byte 32, which is column 8 at four bytes a pixel: the same centre pixel that the
      // other branch reads.
      std::memcpy(&got, bmp->Rows[8] + 32, 4);
      // The texture goes out of scope at the end of this pass, so the renderer is pointed back at
      // its own back buffer before that.
      r->SetRenderTarget(r->BackBuffer);
    } else {
      // With alpha masked off the top byte is 0, and Want has 00 there for these cases, so the
      // loop below can compare all four bytes without a special case.
      got = ReadBack(r, 16, 16)[8 * 16 + 8] & 0xFFFFFF;
    }
    // Each channel may differ by 1, because results such as 191.75 may be rounded either way.
    for (int shift = 0; shift < 32; shift += 8) {
      const int a = int((got >> shift) & 0xFF), b = int((c.Want >> shift) & 0xFF);
      EXPECT_LE(std::abs(a - b), 1) << std::hex << got << " want " << c.Want;
    }
  }
}

TEST_F(DXRenderer, CullingDrawsOneOfTwoMirrorTriangles) {
  T3DRenderer9* r = Offscreen(32, 16);
  ASSERT_NE(r, nullptr);
  Ref<TDrawOperator> op = Program(r, kVertexColour, 0, 0);
  // No coordinate sets are asked for, because the program reads the vertex colour only.
  Ref<T3DVertexList> list = r->CreateVertexList(6, 1, 0);
  ASSERT_TRUE(list);
  // The left triangle winds one way on screen, its mirror image the other.
  const TVertexParams v[6] = {Vertex(0, 0, 0xFFFFFFFFu),  Vertex(16, 0, 0xFFFFFFFFu), Vertex(0, 16, 0xFFFFFFFFu),
                              Vertex(32, 0, 0xFFFFFFFFu), Vertex(16, 0, 0xFFFFFFFFu), Vertex(32, 16, 0xFFFFFFFFu)};
  ASSERT_TRUE(list->Upload(0, v, 0, 6));
  ASSERT_TRUE(list->SetDrawRange(0, 2, 3));
  // Culling is tested first with its normal setting and then switched off. Each pass clears to
  // black, so nothing drawn in the first can be taken for a result of the second.
  for (bool noCulling : {false, true}) {
    SCOPED_TRACE(noCulling);
    ASSERT_TRUE(r->BeginScene());
    ASSERT_TRUE(r->SetTransform(2, PixelProjection(32, 16).data()));
    ASSERT_TRUE(r->Clear(nullptr, 0, 0xFF000000u, 1, 1));
    ASSERT_TRUE(r->SetNoCulling(noCulling));
    ASSERT_TRUE(r->Draw(nullptr, 0, list.Get(), op.Get()));
    ASSERT_TRUE(r->EndScene());
    const std::vector<uint32_t> px = ReadBack(r, 32, 16);
    // Columns 2 and 29 mirror each other in a row of 32 pixels, and in row 2 both lie well inside
    // their triangles.
    const bool left = (px[2 * 32 + 2] & 0xFFFFFF) != 0, right = (px[2 * 32 + 29] & 0xFFFFFF) != 0;
    if (noCulling) {
      EXPECT_TRUE(left && right);
    } else {
      // Exactly one triangle has to be missing. Which one is left open, so the case does not pin
      // down the winding that counts as front.
      EXPECT_NE(left, right);
    }
  }
}

TEST_F(DXRenderer, DrawBindsOnlyWhatItsFlagsAskAndKeepsABoundShader) {
  T3DRenderer9* r = Offscreen(16, 16);
  ASSERT_NE(r, nullptr);
  Ref<T3DTexture9> t = Texture(r, 1, 1, {0xFFFF0000u});
  Ref<T3DVertexList9> quad = Quad(r, 0, 0, 16, 16, 0xFFFFFFFFu);
  Ref<TDrawOperator> op = Program(r, kTextureTimesColour, 0, 1 | 2 | 4);
  ASSERT_TRUE(r->BeginScene());
  ASSERT_TRUE(r->SetTransform(2, PixelProjection(16, 16).data()));
  // Gives the names recorded after position from. The list is copied first, so both iterators
  // belong to the same vector even though Calls returns a new one each time.
  auto since = [&](size_t from) {
    auto c = Calls(r);
    return std::vector<std::string>(c.begin() + std::ptrdiff_t(from), c.end());
  };
  // A nil entry sets nothing for its stage; stage 1 is bound and unbound.
  size_t before = Calls(r).size();
  // Stage 0 has no texture here although the program samples it. The case looks at the calls made
  // and not at the pixels.
  T3DTexture* two[2] = {nullptr, t.Get()};
  ASSERT_TRUE(r->Draw(two, 2, quad.Get(), op.Get()));
  EXPECT_EQ(CountOf(since(before), "SetTexture"), 1 + 2);  // bind stage 1, unbind stages 0 and 1
  // Without flag 1 nothing is bound or unbound.
  op->DrawFlags = 2 | 4;
  before = Calls(r).size();
  T3DTexture* one[1] = {t.Get()};
  ASSERT_TRUE(r->Draw(one, 1, quad.Get(), op.Get()));
  EXPECT_EQ(CountOf(since(before), "SetTexture"), 0);
  EXPECT_EQ(CountOf(since(before), "SetSamplerState"), 0);
  // A shader bound through SetPixelShader stays bound; its Kind drives the blend.
  Ref<TDrawOperator> bound = Program(r, kVertexColour, 2, 0);
  // From here on the renderer has a current shader, so the operator passed to Draw must neither
  // replace it nor be unbound afterwards.
  ASSERT_TRUE(r->SetPixelShader(bound.Get()));
  before = Calls(r).size();
  ASSERT_TRUE(r->Draw(one, 1, quad.Get(), op.Get()));
  EXPECT_EQ(r->CurrentShader, bound.Get());
  EXPECT_EQ(CountOf(since(before), "SetPixelShader"), 0);
  // The bound shader has kind 2 and the operator passed to Draw kind 0. Separate alpha blending
  // being on therefore shows that the bound one decided the blend.
  os::DWORD separate = 0;
  r->Store->Device->GetRenderState(os::D3DRS_SEPARATEALPHABLENDENABLE, &separate);
  EXPECT_EQ(separate, 1u);
  // The shader is unbound before the next check. A draw without an operator is refused only when
  // it has no program to use, so a bound one would blur the result.
  ASSERT_TRUE(r->SetPixelShader(nullptr));
  // No operator: False; a list of the wrong length: assertion.
  EXPECT_FALSE(r->Draw(one, 1, quad.Get(), nullptr));
  // This overload takes the list as a vector and checks its length against the count: one entry
  // against a count of 2.
  const std::vector<T3DTexture*> wrong = {t.Get()};
  EXPECT_THROW(r->Draw(wrong, 2, quad.Get(), op.Get()), EAssertionFailed);
  ASSERT_TRUE(r->EndScene());
}

TEST_F(DXRenderer, VertexListsConstantsAndPrograms) {
  T3DRenderer9* r = Offscreen(16, 16);
  ASSERT_NE(r, nullptr);
  // The FVF values combine Direct3D's own bits, and the stride follows from them. 0x142 is
  // position 12 + diffuse 4 + one set 8 = 24. 0x2D2 adds a normal 12, specular 4 and a second set:
  // 12 + 12 + 4 + 4 + 16 = 48. 0x802 is position with eight sets: 12 + 64 = 76.
  struct Case {
    uint32_t Flags;
    int32_t Sets;
    uint32_t FVF;
    int32_t Stride;
  } cases[] = {{1, 1, 0x142, 24}, {7, 2, 0x2D2, 48}, {1, 0, 0x42, 16}, {0, 8, 0x802, 76}};
  for (const Case& c : cases) {
    Ref<T3DVertexList> list = r->CreateVertexList(6, c.Flags, c.Sets);
    ASSERT_TRUE(list);
    auto* l9 = dynamic_cast<T3DVertexList9*>(list.Get());
    EXPECT_EQ(l9->FVF, c.FVF);
    EXPECT_EQ(l9->Stride, c.Stride);
  }
  // More than eight coordinate sets (or fewer than none) are refused.
  EXPECT_FALSE(r->CreateVertexList(6, 1, 9));
  // A negative count has to be caught as well as one that is too large, as the number goes into
  // both the FVF bits and the stride.
  EXPECT_FALSE(r->CreateVertexList(6, 1, -1));

  const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The count is in registers of four floats, so 2 means all eight values. The last argument
  // chooses the vertex constants when true and the pixel constants when false, as the recorded
  // calls show.
  ASSERT_TRUE(r->SetShaderConstants(0, values, 2, true));
  EXPECT_EQ(CountOf(Calls(r), "SetVertexShaderConstantF"), 1);
  EXPECT_EQ(os::d3d::test::VertexConstants(r->Store->Device, 2), std::vector<float>(values, values + 8));
  ASSERT_TRUE(r->SetShaderConstants(0, values, 2, false));
  EXPECT_EQ(CountOf(Calls(r), "SetPixelShaderConstantF"), 1);

  // Programs that fail to compile, and malformed containers, give nil.
  EXPECT_FALSE(r->CreatePixelShader(Container("glsl\n#version 330 core\nvoid main() { nonsense; }\n"), 0));
  EXPECT_FALSE(r->CreatePixelShader(Container("sampler s0 9\nglsl\n"), 0));
  EXPECT_FALSE(r->CreatePixelShader(Container("#version 330 core\n"), 0));
  // The prefix announces 16 bytes and only two follow. The length 6 is given explicitly because
  // the zero bytes would otherwise end the text after the first character.
  EXPECT_FALSE(r->CreatePixelShader(TByteString(std::string_view("\x10\0\0\0ab", 6)), 0));
  Ref<TDrawOperator> good = r->CreatePixelShader(Container(kVertexColour), 3);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->DeviceMade);
  EXPECT_EQ(good->Kind, 3);
}

TEST_F(DXRenderer, ViewportRenderTargetsStretchAndTransforms) {
  T3DRenderer9* r = Offscreen(32, 32);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(r->BeginScene());
  // One pixel wider than the 32 x 32 target, so it is refused and the viewport stays usable for
  // the next call.
  EXPECT_FALSE(r->SetViewport(TRect{0, 0, 33, 32}, 0, 1));
  EXPECT_EQ(r->LastResult, drNotSupported);
  ASSERT_TRUE(r->SetViewport(TRect{8, 8, 16, 16}, 0, 1));
  ASSERT_TRUE(r->Clear(nullptr, 0, 0xFFFF0000u, 1, 1));  // the viewport only
  os::D3DVIEWPORT9 vp{};
  r->Store->Device->GetViewport(&vp);
  EXPECT_EQ(vp.X, 8u);
  EXPECT_EQ(vp.Width, 8u);
  // A new target resets the viewport to the whole of it.
  Ref<T3DTexture> a = r->CreateTexture(2, TTextureSize{32, 32}, TTextureSize{32, 32}, false);
  Ref<T3DTexture> b = r->CreateTexture(2, TTextureSize{32, 32}, TTextureSize{32, 32}, false);
  // Moves drawing from the back buffer to a texture while the small viewport is still set, so the
  // reset can be seen: X goes from 8 to 0 and Width from 8 to 32.
  ASSERT_TRUE(r->SetRenderTarget(a->GetSurface(0)));
  EXPECT_EQ(r->GetRenderTarget(), a->GetSurface(0));
  r->Store->Device->GetViewport(&vp);
  EXPECT_EQ(vp.X, 0u);
  EXPECT_EQ(vp.Width, 32u);
  ASSERT_TRUE(r->Clear(nullptr, 0, 0xFF00FF00u, 1, 1));
  ASSERT_TRUE(r->SetRenderTarget(b->GetSurface(0)));
  ASSERT_TRUE(r->Clear(nullptr, 0, 0xFF0000FFu, 1, 1));
  // Both rectangles are 4 x 4, so this is a plain copy. The larger rectangle tried afterwards
  // would need scaling between the two textures and is refused.
  const TRect src{0, 0, 4, 4}, dst{10, 10, 14, 14};
  ASSERT_TRUE(r->StretchRect(a->GetSurface(0), b->GetSurface(0), &src, &dst, 1));
  const TRect big{0, 0, 8, 8};
  EXPECT_FALSE(r->StretchRect(a->GetSurface(0), b->GetSurface(0), &src, &big, 1));
  Ref<TSysBitmap> bmp = CreateSysBitmap(32, 32, pfA8R8G8B8);
  ASSERT_TRUE(b->GetSurface(0)->CopyTo(bmp.Get()));
  uint32_t inside = 0, outside = 0;
  // The destination covers 10 to 13 in both directions. Pixel (11,11) is inside and must be a's
  // green, while (9,9) is just outside and must still be b's blue.
  std::memcpy(&inside, bmp->Rows[11] + 4 * 11, 4);
  std::memcpy(&outside, bmp->Rows[9] + 4 * 9, 4);
  EXPECT_EQ(inside, 0xFF00FF00u);
  EXPECT_EQ(outside, 0xFF0000FFu);
  ASSERT_TRUE(r->SetRenderTarget(r->BackBuffer));
  // The back buffer kept the clipped clear.
  const std::vector<uint32_t> px = ReadBack(r, 32, 32);
  // Pixel (10,10) lies in the viewport 8 to 15 and took the red clear; (2,2) lies outside it.
  EXPECT_EQ(px[10 * 32 + 10] & 0xFFFFFF, 0xFF0000u);
  EXPECT_NE(px[2 * 32 + 2] & 0xFFFFFF, 0xFF0000u);
  // Kind 1 is the view matrix; kind 3 asserts.
  std::vector<float> m = PixelProjection(7, 9);
  ASSERT_TRUE(r->SetTransform(1, m.data()));
  os::D3DMATRIX view{};
  r->Store->Device->GetTransform(os::D3DTS_VIEW, &view);
  EXPECT_EQ(std::memcmp(view.m, m.data(), sizeof(view.m)), 0);
  EXPECT_THROW(r->SetTransform(3, m.data()), EAssertionFailed);
  ASSERT_TRUE(r->EndScene());
}

TEST_F(DXRenderer, DeviceLossThroughTheSeam) {
  T3DRenderer9* r = Offscreen(16, 16);
  ASSERT_NE(r, nullptr);
  int lost = 0;
  struct TCounter {
    int* Count;
    void Lost() { ++*Count; }
  } counter{&lost};
  r->OnLost = TSimple3DNotify::Of<&TCounter::Lost>(&counter);
  os::IDirect3DDevice9Ex* device = r->Store->Device;
  // The renderer drops its store when the loss is noticed, and the store's hold on the device may
  // go with it. This extra reference keeps the pointer valid for the call count and for
  // RestoreDevice; it is given back below.
  device->AddRef();
  // A plain pointer is enough, because Devices holds the draw device until TearDown. It is needed
  // later, when the lost renderer can no longer serve.
  TDrawDevice* dd = r->DrawDevice;
  ASSERT_TRUE(r->BeginScene());
  ASSERT_TRUE(r->EndScene());
  os::d3d::test::LoseDevice(device);
  // Present is where the loss is noticed. It logs the error, calls OnLost once, and takes the
  // store off both the renderer and the draw device.
  EXPECT_FALSE(r->Present(nullptr, 0, nullptr, 0, 0));
  // Both numbers are Direct3D's device-lost code 0x88760868: as a signed 32-bit value it is
  // -2005530520, and the hexadecimal form shows it sign-extended to 64 bits.
  EXPECT_TRUE(Logged("Dx Error = -2005530520  $FFFFFFFF88760868"));
  EXPECT_TRUE(Logged("T3DRenderer9: DEVICE LOST!"));
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(r->Store, nullptr);
  EXPECT_EQ(dd->FindAttachment<TDevStore>(), nullptr);
  // A lost renderer has to refuse a scene without touching the device, so the number of recorded
  // calls must not move. The handler is not called a second time either.
  const size_t calls = os::d3d::test::DeviceCalls(device).size();
  EXPECT_FALSE(r->BeginScene());
  EXPECT_EQ(r->State, rsLost);
  EXPECT_EQ(os::d3d::test::DeviceCalls(device).size(), calls);
  EXPECT_EQ(lost, 1);
  os::d3d::test::RestoreDevice(device);
  device->Release();
  // A new renderer for the same device draws again.
  Ref<T3DRenderer> again = Engine->CreateRenderer(dd, Request);
  ASSERT_TRUE(again);
  auto* r2 = dynamic_cast<T3DRenderer9*>(again.Get());
  ASSERT_TRUE(r2->BeginScene());
  ASSERT_TRUE(r2->Clear(nullptr, 0, 0xFF112233u, 1, 1));
  ASSERT_TRUE(r2->EndScene());
  EXPECT_EQ(ReadBack(r2, 16, 16)[0] & 0xFFFFFF, 0x112233u);
  EXPECT_TRUE(r2->Present(nullptr, 0, nullptr, 0, 0));

  // A failed creation without an OnLost handler leaves no renderer behind.
  Ref<TRendererDevice> other = Engine->AllocOffscreenDevice(8, 8);
  // Makes just the next device creation fail. Without the injected result the same request would
  // succeed, as it did above.
  os::d3d::test::InjectResult("CreateDeviceEx", os::D3DERR_NOTAVAILABLE, 1);
  EXPECT_FALSE(Engine->CreateRenderer(other.Get(), Request));
  EXPECT_TRUE(Logged("T3DEngine9.InternalCreateRenderer: create device res= 3"));
  EXPECT_EQ(Engine->LastResult, drFailed);
  EXPECT_TRUE(other->Renderers.empty());
}

// A draw device on a hidden window of the test's own, drawing without a
// swap chain unless asked.
class TTestDevice : public TDrawDevice {
  KV_CLASS(TTestDevice)
  using TDrawDevice::TDrawDevice;
  // Counts the OnPaint calls. The handler is connected only in the cases that assign OnPaint.
  int Paints = 0;
  void Paint(TObject*) { ++Paints; }
};

TEST_F(DXRenderer, SecondCreationResetsOrAddsASwapChain) {
  Ref<TDumbWindow> window = New<TDumbWindow>();
  window->SetBounds(os::RECT{0, 0, 100, 80});
  Ref<TTestDevice> dd = New<TTestDevice>(window->Handle);
  dd->OnPaint = TDevice3DNotify::Of<&TTestDevice::Paint>(dd.Get());
  dd->SetBounds(TRect{0, 0, 100, 80}, TPoint{0, 0}, false);
  Ref<T3DRenderer> a = Engine->CreateRenderer(dd.Get(), Request);
  ASSERT_TRUE(a);
  EXPECT_EQ(dd->Paints, 1);
  EXPECT_FALSE(Logged("before reseteX"));
  // Kept as a bare address to show that the second renderer works on the same device, reset once
  // and not created anew.
  os::IDirect3DDevice9Ex* first = dynamic_cast<T3DRenderer9*>(a.Get())->Store->Device;
  Ref<T3DRenderer> b = Engine->CreateRenderer(dd.Get(), Request);
  ASSERT_TRUE(b);
  EXPECT_TRUE(Logged("before reseteX"));
  EXPECT_EQ(dynamic_cast<T3DRenderer9*>(b.Get())->Store->Device, first);
  EXPECT_EQ(CountOf(os::d3d::test::DeviceCalls(first), "ResetEx"), 1);
  // The renderers are released before the draw device, and the window outlives all three, as the
  // panel inside it belongs to the draw device.
  a = nullptr;
  b = nullptr;
  dd = nullptr;

  // With additional swap chains: one device, a swap chain each.
  UseAdditionalSwapChains = true;
  Ref<TTestDevice> dd2 = New<TTestDevice>(window->Handle);
  dd2->SetBounds(TRect{0, 0, 100, 80}, TPoint{0, 0}, false);
  Ref<T3DRenderer> c = Engine->CreateRenderer(dd2.Get(), Request);
  Ref<T3DRenderer> d = Engine->CreateRenderer(dd2.Get(), Request);
  ASSERT_TRUE(c && d);
  auto* c9 = dynamic_cast<T3DRenderer9*>(c.Get());
  auto* d9 = dynamic_cast<T3DRenderer9*>(d.Get());
  // The store belongs to the draw device and is shared, so both renderers are listed in it. What
  // separates them is the swap chain, and the first renderer gets an additional one too, hence two
  // recorded calls.
  EXPECT_EQ(c9->Store, d9->Store);
  EXPECT_EQ(c9->Store->Renderers.size(), 2u);
  ASSERT_NE(c9->SwapChain, nullptr);
  ASSERT_NE(d9->SwapChain, nullptr);
  EXPECT_NE(c9->SwapChain, d9->SwapChain);
  EXPECT_EQ(CountOf(os::d3d::test::DeviceCalls(c9->Store->Device), "CreateAdditionalSwapChain"), 2);
  ASSERT_TRUE(c9->BeginScene());
  ASSERT_TRUE(c9->Clear(nullptr, 0, 0xFF010203u, 1, 1));
  ASSERT_TRUE(c9->EndScene());
  EXPECT_TRUE(c9->Present(nullptr, 0, nullptr, 0, 0));
  c = nullptr;
  d = nullptr;
}

TEST_F(DXRenderer, ExclusiveRulesAndPlacement) {
  Ref<TDumbWindow> window = New<TDumbWindow>();
  window->SetBounds(os::RECT{10, 10, 110, 90});
  // A made-up monitor of 320 x 200 against bounds of 100 x 80. The sizes checked below therefore
  // tell which of the two the engine used.
  Request.Mode.MonitorRect = TRect{0, 0, 320, 200};
  // Not allowed: the window covers the monitor and gets a windowed device
  // of its size.
  AllowExclusiveFullScreen = false;
  Ref<TTestDevice> dd = New<TTestDevice>(window->Handle);
  dd->SetBounds(TRect{0, 0, 100, 80}, TPoint{0, 0}, true);
  Ref<T3DRenderer> a = Engine->CreateRenderer(dd.Get(), Request);
  ASSERT_TRUE(a);
  auto* a9 = dynamic_cast<T3DRenderer9*>(a.Get());
  EXPECT_FALSE(a9->IsExclusive);
  EXPECT_FALSE(os::d3d::test::IsExclusiveDevice(a9->Store->Device));
  os::WINDOWPLACEMENT wp{};
  // GetWindowPlacement requires the caller to fill in the structure's length first; Windows
  // refuses the call otherwise.
  wp.length = sizeof(wp);
  ASSERT_TRUE(os::GetWindowPlacement(window->Handle, &wp));
  EXPECT_EQ(wp.rcNormalPosition.right - wp.rcNormalPosition.left, 320);
  EXPECT_EQ(wp.rcNormalPosition.bottom - wp.rcNormalPosition.top, 200);
  Ref<T3DSurface> back;
  ASSERT_TRUE(a9->GetBackBuffer(back));
  EXPECT_EQ(back->GetSize().Width, 320);
  EXPECT_EQ(back->GetSize().Height, 200);
  a = nullptr;
  dd = nullptr;

  // Allowed: an exclusive device; Present passes no rectangles.
  AllowExclusiveFullScreen = true;
  Ref<TTestDevice> ex = New<TTestDevice>(window->Handle);
  ex->SetBounds(TRect{0, 0, 100, 80}, TPoint{0, 0}, true);
  Ref<T3DRenderer> e = Engine->CreateRenderer(ex.Get(), Request);
  ASSERT_TRUE(e);
  auto* e9 = dynamic_cast<T3DRenderer9*>(e.Get());
  EXPECT_TRUE(Logged("T3DEngine9.InternalCreateRenderer - exclusive"));
  EXPECT_TRUE(e9->IsExclusive);
  EXPECT_TRUE(os::d3d::test::IsExclusiveDevice(e9->Store->Device));
  ASSERT_TRUE(e9->BeginScene());
  ASSERT_TRUE(e9->EndScene());
  // Rectangles are passed on purpose: a present on an exclusive device has to succeed although the
  // caller asked for a part.
  const TRect part{0, 0, 5, 5};
  EXPECT_TRUE(e9->Present(&part, 0, &part, 0, 0));
  // Losing it while the devices are usable makes the next device windowed
  // once; that renderer's first scene frees the store.
  os::d3d::test::LoseDevice(e9->Store->Device);
  EXPECT_FALSE(e9->Present(nullptr, 0, nullptr, 0, 0));
  // The mark sits on an attachment of the draw device, not on the renderer, so it is still there
  // after e is released and the next renderer is created.
  ASSERT_NE(ex->FindAttachment<TRectangleWrapper>(), nullptr);
  EXPECT_TRUE(ex->FindAttachment<TRectangleWrapper>()->WindowedOnce);
  e = nullptr;
  Ref<T3DRenderer> once = Engine->CreateRenderer(ex.Get(), Request);
  ASSERT_TRUE(once);
  auto* o9 = dynamic_cast<T3DRenderer9*>(once.Get());
  EXPECT_FALSE(o9->IsExclusive);
  // The windowed device serves only as a step in between: its first scene is refused and the store
  // is freed, which clears the way for an exclusive device in the next creation.
  EXPECT_FALSE(o9->BeginScene());
  EXPECT_EQ(ex->FindAttachment<TDevStore>(), nullptr);
  once = nullptr;
  // The next one is exclusive again; disposing it on the main thread puts
  // the window back at once.
  Ref<T3DRenderer> again = Engine->CreateRenderer(ex.Get(), Request);
  ASSERT_TRUE(again);
  EXPECT_TRUE(dynamic_cast<T3DRenderer9*>(again.Get())->IsExclusive);
  again = nullptr;
  EXPECT_TRUE(Logged("Dispose FullScreen, R= 0, 0, 320, 200"));
  ex = nullptr;
}

TEST_F(DXRenderer, ExclusiveDisposalOnAWorkerWaitsForTheMainThread) {
  Ref<TDumbWindow> window = New<TDumbWindow>();
  window->SetBounds(os::RECT{10, 10, 110, 90});
  Request.Mode.MonitorRect = TRect{0, 0, 320, 200};
  AllowExclusiveFullScreen = true;
  Ref<TTestDevice> ex = New<TTestDevice>(window->Handle);
  ex->SetBounds(TRect{0, 0, 100, 80}, TPoint{0, 0}, true);
  Ref<T3DRenderer> e = Engine->CreateRenderer(ex.Get(), Request);
  ASSERT_TRUE(e);
  // Moves the window away from the monitor's rectangle, so putting it back later shows as a width
  // going from 10 to 320.
  os::SetWindowPos(window->Handle, nullptr, 50, 50, 10, 10, os::SWP_NOZORDER | os::SWP_NOACTIVATE);
  // Drops the last reference off the main thread, which makes the disposal itself run there. The
  // join below has to come before the checks, as the worker uses e by reference.
  std::thread worker([&] { e = nullptr; });
  worker.join();
  EXPECT_TRUE(Logged("T3DRenderer9.Dispose: exclusive mode, not main thread"));
  os::RECT wr{};
  os::GetWindowRect(window->Handle, &wr);
  // The window has not been touched yet: the worker only left the work for the main thread, and
  // ProcessMessages then does it.
  EXPECT_EQ(wr.right - wr.left, 10);
  Application->ProcessMessages();
  os::GetWindowRect(window->Handle, &wr);
  EXPECT_EQ(wr.right - wr.left, 320);

  // The store's own branch, when the draw device goes on a worker.
  Ref<T3DRenderer> f = Engine->CreateRenderer(ex.Get(), Request);
  ASSERT_TRUE(f);
  os::SetWindowPos(window->Handle, nullptr, 50, 50, 10, 10, os::SWP_NOZORDER | os::SWP_NOACTIVATE);
  Ref<TDevStore> keep;
  std::thread worker2([&] {
    TDevStore* store = ex->FindAttachment<TDevStore>();
    // The store is taken off the draw device before it is freed, so ex keeps no pointer to it
    // while it is being disposed of. The renderer f is still alive at this point.
    ex->RemoveAttachment(store);
    Free(store);
  });
  worker2.join();
  EXPECT_TRUE(Logged("TDevStore.Dispose, not main thread"));
  Application->ProcessMessages();
  os::GetWindowRect(window->Handle, &wr);
  EXPECT_EQ(wr.right - wr.left, 320);
  f = nullptr;
}

TEST_F(DXRenderer, CreationOnAWorkerWaitsForTheMainThread) {
  Ref<TRendererDevice> device = Engine->AllocOffscreenDevice(16, 16);
  Ref<T3DRenderer> pending, dropped, orphan;
  Ref<TRendererDevice> orphanDevice = Engine->AllocOffscreenDevice(8, 8);
  std::thread worker([&] {
    // Off the main thread a renderer is returned at once in the pending state and without a store.
    // The device is made when the main thread processes its messages.
    pending = Engine->CreateRenderer(device.Get(), Request);
    dropped = Engine->CreateRenderer(device.Get(), Request);
    orphan = Engine->CreateRenderer(orphanDevice.Get(), Request);
  });
  worker.join();
  ASSERT_TRUE(pending && dropped && orphan);
  EXPECT_EQ(pending->State, rsPending);
  EXPECT_EQ(dynamic_cast<T3DRenderer9*>(pending.Get())->Store, nullptr);
  dropped = nullptr;  // its request does nothing
  // The owner lets the device go first: the request keeps it.
  int lost = 0;
  struct TCounter {
    int* Count;
    void Lost() { ++*Count; }
  } counter{&lost};
  orphan->OnLost = TSimple3DNotify::Of<&TCounter::Lost>(&counter);
  orphanDevice = nullptr;
  const int before = int(TRefObject::First() != nullptr);
  (void)before;
  Application->ProcessMessages();
  EXPECT_EQ(pending->State, rsReady);
  // Two requests were made for this device, but the store lists one renderer: a request whose
  // renderer is gone by the time it runs is passed over.
  auto* p9 = dynamic_cast<T3DRenderer9*>(pending.Get());
  ASSERT_NE(p9->Store, nullptr);
  EXPECT_EQ(p9->Store->Renderers.size(), 1u);  // the dropped one made nothing
  ASSERT_TRUE(p9->BeginScene());
  ASSERT_TRUE(p9->EndScene());
  // The orphan's device went with its request, which cut the renderer loose.
  EXPECT_EQ(orphan->DrawDevice, nullptr);
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(orphan->BeginScene());
  pending = nullptr;
  orphan = nullptr;
}

TEST_F(DXRenderer, NewWindowHandleGetsANewPanelAndEmptyBoundsHideIt) {
  Ref<TDumbWindow> w1 = New<TDumbWindow>();
  w1->SetBounds(os::RECT{0, 0, 100, 80});
  Ref<TDumbWindow> w2 = New<TDumbWindow>();
  w2->SetBounds(os::RECT{0, 0, 100, 80});
  Ref<TTestDevice> dd = New<TTestDevice>(w1->Handle);
  // Empty bounds still give a renderer and a panel, but the panel's window is left hidden.
  dd->SetBounds(TRect{0, 0, 0, 0}, TPoint{0, 0}, false);
  Ref<T3DRenderer> a = Engine->CreateRenderer(dd.Get(), Request);
  ASSERT_TRUE(a);
  TWinPanel* first = dd->FindAttachment<TWinPanel>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(os::GetWindowLongPtr(first->Handle(), os::GWL_STYLE) & os::WS_VISIBLE, 0);
  // The handle is saved as a value because the panel object itself is replaced further down, and
  // first must not be read after that.
  const os::HWND firstHandle = first->Handle();
  a = nullptr;
  // The panel was made as a child of the old window. The next creation notices the changed handle,
  // destroys that panel and makes one under w2.
  dd->Handle = w2->Handle;
  dd->SetBounds(TRect{5, 5, 50, 40}, TPoint{0, 0}, false);
  Ref<T3DRenderer> b = Engine->CreateRenderer(dd.Get(), Request);
  ASSERT_TRUE(b);
  TWinPanel* second = dd->FindAttachment<TWinPanel>();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ParentWindow, w2->Handle);
  EXPECT_FALSE(os::IsWindow(firstHandle));
  EXPECT_EQ(os::GetParent(second->Handle()), w2->Handle);
  EXPECT_NE(os::GetWindowLongPtr(second->Handle(), os::GWL_STYLE) & os::WS_VISIBLE, 0);
  // New bounds move the panel; the back buffer keeps its size.
  dd->SetBounds(TRect{7, 6, 30, 20}, TPoint{0, 0}, false);
  EXPECT_TRUE(Logged("Set DxPanel bounds: 7, 6, 30, 20"));
  os::RECT pr{};
  second->GetBounds(pr);
  EXPECT_EQ(pr.left, 7);
  EXPECT_EQ(pr.right, 30);
  Ref<T3DSurface> back;
  ASSERT_TRUE(dynamic_cast<T3DRenderer9*>(b.Get())->GetBackBuffer(back));
  // 45 is the width at creation, 50 - 5. The panel is 23 wide by now, since moving it does not
  // resize the back buffer.
  EXPECT_EQ(back->GetSize().Width, 45);
  b = nullptr;
}

// Works on an ordinary popup window without an engine, so it uses no fixture and runs without a
// display.
TEST(DXPlacement, PlaceWindowAndTopmost) {
  os::WNDCLASS wc{};
  wc.lpfnWndProc = &os::DefWindowProc;
  wc.lpszClassName = u"DXPlacementWindow";
  ASSERT_NE(os::RegisterClass(&wc), 0);
  const os::HWND w = os::CreateWindowEx(0, u"DXPlacementWindow", u"", os::WS_POPUP, 0, 0, 50, 40, nullptr, nullptr,
                                        nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // The rectangle is given by its edges and not by its size, so the window becomes 100 x 200 and
  // its bottom edge is 220.
  ASSERT_TRUE(PlaceWindow(w, TRect{10, 20, 110, 220}, false));
  os::WINDOWPLACEMENT wp{};
  wp.length = sizeof(wp);
  ASSERT_TRUE(os::GetWindowPlacement(w, &wp));
  EXPECT_EQ(wp.rcNormalPosition.left, 10);
  EXPECT_EQ(wp.rcNormalPosition.bottom, 220);
  ASSERT_TRUE(SetWindowTopmost(w, true));
  EXPECT_NE(os::GetWindowLongPtr(w, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST, 0);
  ASSERT_TRUE(SetWindowTopmost(w, false));
  EXPECT_EQ(os::GetWindowLongPtr(w, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST, 0);
  // The window goes first, since Windows will not unregister a class that still has windows.
  os::DestroyWindow(w);
  os::UnregisterClass(u"DXPlacementWindow", nullptr);
}

// The host panel's messages need no display.
struct TPanelHost {
  std::vector<std::pair<os::UINT, os::LPARAM>> Seen;
};
// The window procedure is a plain function, so it reaches the recording list through this global.
// It is set only while the case below runs; when nil, messages just take their default way.
TPanelHost* gHost = nullptr;

os::LRESULT HostProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  // Records the cursor message 0x0020 and the mouse range from 0x0200 to 0x020D, which are the
  // ones a panel passes on. Everything else the host receives would spoil the counts.
  if (gHost && (msg == 0x0020 || (msg >= 0x0200 && msg <= 0x020D))) gHost->Seen.push_back({msg, lp});
  return os::DefWindowProc(wnd, msg, wp, lp);
}

TEST(DXPanel, EraseOncePaintAndForwardedMouse) {
  os::WNDCLASS wc{};
  wc.lpfnWndProc = &HostProc;
  wc.lpszClassName = u"DXPanelHost";
  ASSERT_NE(os::RegisterClass(&wc), 0);
  const os::HWND host = os::CreateWindowEx(0, u"DXPanelHost", u"", os::WS_POPUP, 0, 0, 300, 200, nullptr, nullptr,
                                           nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  TPanelHost seen;
  gHost = &seen;
  {
    Ref<TTestDevice> dd = New<TTestDevice>(host);
    dd->OnPaint = TDevice3DNotify::Of<&TTestDevice::Paint>(dd.Get());
    TWinPanel* panel = TWinPanel::Create(dd.Get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->HostDevice, dd.Get());
    EXPECT_EQ(panel->ParentWindow, host);
    EXPECT_EQ(panel->ErasePending, 1);
    EXPECT_EQ(dd->FindAttachment<TWinPanel>(), panel);
    // 8 is the CS_DBLCLKS class style, without which Windows sends no double-click messages to the
    // panel.
    EXPECT_EQ(os::ClassStyleOf(panel->Handle()), 8u);
    // The x origin of 100 is the shift expected in the mouse messages below, and 40 x 30 matches
    // the bitmap used for the erase test.
    panel->SetBounds(os::RECT{100, 0, 140, 30});

    // A 32-bit DIB under a memory DC.
    os::BITMAPINFO info{};
    // The negative height makes the bitmap top-down, so row y starts at y * 40 in pixel below.
    info.bmiHeader = {sizeof(os::BITMAPINFOHEADER), 40, -30, 1, 32, os::BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    os::HBITMAP bmp = os::CreateDIBSection(nullptr, &info, os::DIB_RGB_COLORS, &bits, nullptr, 0);
    os::HDC dc = os::CreateCompatibleDC(nullptr);
    os::SelectObject(dc, bmp);
    auto pixel = [&](int x, int y) { return static_cast<uint32_t*>(bits)[y * 40 + x] & 0xFFFFFF; };
    EXPECT_EQ(os::SendMessage(panel->Handle(), 0x0014, os::WPARAM(dc), 0), 1);
    EXPECT_EQ(pixel(0, 0), 0xF0F0F0u);
    EXPECT_EQ(pixel(39, 29), 0xF0F0F0u);
    // Blackens the bitmap, so a second erase that painted again would show as grey.
    std::memset(bits, 0, 40 * 30 * 4);
    // The paint message calls OnPaint and ends the erasing. After it the erase message still
    // answers 1, which keeps the system from erasing, but leaves the pixels alone, so frames
    // already drawn are not wiped.
    os::SendMessage(panel->Handle(), 0x000F, 0, 0);
    EXPECT_EQ(dd->Paints, 1);
    EXPECT_EQ(panel->ErasePending, 0);
    EXPECT_EQ(os::SendMessage(panel->Handle(), 0x0014, os::WPARAM(dc), 0), 1);
    EXPECT_EQ(pixel(0, 0), 0u);
    // The bitmap is still selected into the DC, and GDI does not delete a selected bitmap, so the
    // DC has to go first.
    os::DeleteDC(dc);
    os::DeleteObject(bmp);

    // Mouse messages reach the window shifted by the panel's origin.
    os::SendMessage(panel->Handle(), 0x0201, 1, os::LPARAM(10 | (20 << 16)));
    ASSERT_EQ(seen.Seen.size(), 1u);
    EXPECT_EQ(seen.Seen[0].first, 0x0201u);
    EXPECT_EQ(seen.Seen[0].second, os::LPARAM(110 | (20 << 16)));
    // A pointer left of the panel has a negative x, here -3 stored as 0xFFFD, and must arrive as
    // 97. Adding 100 to the packed value would carry into the high word and turn y from 7 into 8,
    // so both halves are checked.
    const os::LPARAM left = os::LPARAM(uint32_t(uint16_t(int16_t(-3))) | (7u << 16));
    os::SendMessage(panel->Handle(), 0x0200, 0, left);
    ASSERT_EQ(seen.Seen.size(), 2u);
    EXPECT_EQ(int16_t(seen.Seen[1].second & 0xFFFF), 97);
    EXPECT_EQ((seen.Seen[1].second >> 16) & 0xFFFF, 7);
    os::SendMessage(panel->Handle(), 0x0020, os::WPARAM(panel->Handle()), 1);
    EXPECT_EQ(seen.Seen.size(), 3u);
    dd = nullptr;  // frees the panel
  }
  // Cleared before the window is destroyed, because destroying it still sends messages through
  // HostProc.
  gHost = nullptr;
  os::DestroyWindow(host);
  os::UnregisterClass(u"DXPanelHost", nullptr);
}

// Presentation into a shown window over the SDL back end.
class DXPresent : public DXRenderer {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY: the OpenGL context needs one";
    // The SDL source has to be in place before the base SetUp makes the context, so that windows
    // and context belong to the same back end. Installed is set only after success and decides
    // whether TearDown removes the source.
    ASSERT_TRUE(os::InstallSdlEventSource()) << "SDL video cannot use DISPLAY " << std::getenv("DISPLAY");
    Installed = true;
    DXRenderer::SetUp();
  }
  void TearDown() override {
    // The renderers, the engine and the context's users go while the window and the SDL source
    // still exist; only then are those taken down.
    DXRenderer::TearDown();
    if (Window && os::IsWindow(Window)) os::DestroyWindow(Window);
    // The cases of this fixture register the same class name, so it has to be free again before
    // the next one starts.
    os::UnregisterClass(u"DXPresentWindow", nullptr);
    if (Installed) os::RemoveSdlEventSource();
  }
  os::HWND Window = nullptr;
  bool Installed = false;
};

TEST_F(DXPresent, FrontTextureHoldsThePanelAreaAndGreyElsewhere) {
  os::WNDCLASS wc{};
  wc.lpfnWndProc = &os::DefWindowProc;
  wc.lpszClassName = u"DXPresentWindow";
  ASSERT_NE(os::RegisterClass(&wc), 0);
  Window = os::CreateWindowEx(0, u"DXPresentWindow", u"", os::WS_POPUP | os::WS_VISIBLE, 0, 0, 320, 240, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(Window, nullptr);
  ASSERT_NE(os::GetSdlWindow(Window), nullptr);
  Ref<TTestDevice> dd = New<TTestDevice>(Window);
  // The panel covers x from 20 to 219 and y from 10 to 109 of the window. The probes below sit on
  // its first and last pixel and one step outside its edges.
  dd->SetBounds(TRect{20, 10, 220, 110}, TPoint{0, 0}, false);
  Ref<T3DRenderer> r = Engine->CreateRenderer(dd.Get(), Request);
  ASSERT_TRUE(r);
  auto* r9 = dynamic_cast<T3DRenderer9*>(r.Get());
  EXPECT_TRUE(os::IsGLWindow(Window));
  ASSERT_TRUE(r9->BeginScene());
  ASSERT_TRUE(r9->Clear(nullptr, 0, 0xFF204060u, 1, 1));
  ASSERT_TRUE(r9->EndScene());
  ASSERT_TRUE(r9->Present(nullptr, 0, nullptr, 0, 0));
  std::vector<uint32_t> front;
  int w = 0, h = 0;
  ASSERT_TRUE(os::d3d::test::ReadWindowFront(Window, front, w, h));
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  // Reads front through a reference, so the same helper serves the second read-back further down.
  auto at = [&](int x, int y) { return front[size_t(y) * w + x] & 0xFFFFFF; };
  EXPECT_EQ(at(20, 10), 0x204060u);
  EXPECT_EQ(at(219, 109), 0x204060u);
  EXPECT_EQ(at(19, 10), 0xF0F0F0u);
  EXPECT_EQ(at(220, 50), 0xF0F0F0u);
  EXPECT_EQ(at(100, 110), 0xF0F0F0u);
  // A partial present leaves the rest unchanged.
  ASSERT_TRUE(r9->BeginScene());
  ASSERT_TRUE(r9->Clear(nullptr, 0, 0xFFA0B0C0u, 1, 1));
  ASSERT_TRUE(r9->EndScene());
  // The rectangle is in the panel's own coordinates. With the panel at (20,10) it reaches the
  // window as x 20 to 69 and y 10 to 59, so (69,59) is the last new pixel and (70,60) still has
  // the old colour.
  const TRect part{0, 0, 50, 50};
  ASSERT_TRUE(r9->Present(&part, 0, &part, 0, 0));
  ASSERT_TRUE(os::d3d::test::ReadWindowFront(Window, front, w, h));
  EXPECT_EQ(at(20, 10), 0xA0B0C0u);
  EXPECT_EQ(at(69, 59), 0xA0B0C0u);
  EXPECT_EQ(at(70, 60), 0x204060u);
  EXPECT_EQ(at(219, 109), 0x204060u);
  EXPECT_EQ(at(5, 5), 0xF0F0F0u);
  r = nullptr;
  dd = nullptr;
}

TEST_F(DXPresent, RepeatedPresentsKeepTheContextOnTheWindowAndSurviveItsEnd) {
  os::WNDCLASS wc{};
  wc.lpfnWndProc = &os::DefWindowProc;
  wc.lpszClassName = u"DXPresentWindow";
  ASSERT_NE(os::RegisterClass(&wc), 0);
  // Answers False instead of asserting, because the fatal assertions need a function that returns
  // nothing. The renderer and the draw device are released on return, so the window is left with
  // no user of its own.
  auto present = [&](os::HWND window, uint32_t colour) {
    Ref<TTestDevice> dd = New<TTestDevice>(window);
    dd->SetBounds(TRect{0, 0, 64, 48}, TPoint{0, 0}, false);
    Ref<T3DRenderer> r = Engine->CreateRenderer(dd.Get(), Request);
    if (!r) return false;
    auto* r9 = dynamic_cast<T3DRenderer9*>(r.Get());
    for (int i = 0; i < 5; ++i) {
      if (!r9->BeginScene() || !r9->Clear(nullptr, 0, colour, 1, 1) || !r9->EndScene() ||
          !r9->Present(nullptr, 0, nullptr, 0, 0))
        return false;
    }
    std::vector<uint32_t> front;
    int w = 0, h = 0;
    // Beyond the size only the first pixel is compared, which is enough as the whole panel was
    // cleared to one colour. Alpha is masked off on both sides.
    return os::d3d::test::ReadWindowFront(window, front, w, h) && w == 64 && (front[0] & 0xFFFFFF) == (colour & 0xFFFFFF);
  };
  auto makeWindow = [] {
    return os::CreateWindowEx(0, u"DXPresentWindow", u"", os::WS_POPUP | os::WS_VISIBLE, 0, 0, 64, 48, nullptr,
                              nullptr, nullptr, nullptr);
  };
  Window = makeWindow();
  ASSERT_NE(Window, nullptr);
  // The counter runs on across windows and cases, so only the difference is compared.
  const unsigned before = os::d3d::test::DrawableSwitches();
  ASSERT_TRUE(present(Window, 0xFF204060u));
  // Five presents to one window move the context once.
  EXPECT_EQ(os::d3d::test::DrawableSwitches() - before, 1u);
  // The window the context stays on goes away; drawing goes on, for a new
  // window too.
  os::DestroyWindow(Window);
  Window = makeWindow();
  ASSERT_NE(Window, nullptr);
  // A second colour is used, so a picture left over from the first window cannot pass for the new
  // one.
  EXPECT_TRUE(present(Window, 0xFF608040u));
}

}  // namespace
