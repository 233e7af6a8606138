// The abstract 3D core (draw devices and renderers, the hooks), result
// classification, the process engine access and the 3D screen's geometry
// routines: everything that needs no OpenGL context.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "foundation/app/kxScreen.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/scaling/kvBilinearScale.h"
#include "platform/kernel/osHandles.h"
#include "platform/kernel/osThreads.h"
#include "platform/window/osMonitors.h"
#include "render3d/core/Dev3DCore.h"
#include "render3d/d3d9/DXDev3D.h"
#include "render3d/screen/Dev3DApp2.h"
#include "tests/common/LogCapture.h"

namespace {

// A renderer that counts SetBounds calls and does nothing else.
class TCountingRenderer : public T3DRenderer {
  KV_CLASS(TCountingRenderer)
  using T3DRenderer::T3DRenderer;
  // Counts up from 0 and is not reset, so tests compare it with a running total. The first case of
  // the SetBounds test expects 0, so it also shows that construction makes no SetBounds call.
  int BoundsCalls = 0;
  void SetBounds() override { ++BoundsCalls; }
  // This and the overrides below answer false, null or an empty value and change nothing, which
  // leaves BoundsCalls as the only state the class adds.
  bool BeginScene() override { return false; }
  bool EndScene() override { return false; }
  bool Present(const TRect*, intptr_t, const TRect*, intptr_t, uint32_t) override { return false; }
  bool Clear(const TRect*, int32_t, uint32_t, float, uint32_t) override { return false; }
  bool ResetStates() override { return false; }
  bool SetRenderTarget(T3DSurface*) override { return false; }
  T3DSurface* GetRenderTarget() override { return nullptr; }
  bool GetBackBuffer(Ref<T3DSurface>&) override { return false; }
  bool SetViewport(const TRect&, float, float) override { return false; }
  bool Draw(T3DTexture* const*, int32_t, T3DVertexList*, TDrawOperator*) override { return false; }
  bool SetTexture(int32_t, T3DTexture*) override { return false; }
  Ref<T3DTexture> CreateTexture(uint8_t, const TTextureSize&, const TTextureSize&, bool) override { return nullptr; }
  Ref<T3DTexture> CreateVolumeTexture(int32_t, int32_t, int32_t) override { return nullptr; }
  Ref<T3DVertexList> CreateVertexList(int32_t, uint32_t, int32_t) override { return nullptr; }
  bool StretchRect(T3DSurface*, T3DSurface*, const TRect*, const TRect*, int32_t) override { return false; }
  bool SetTransform(int32_t, const float*) override { return false; }
  bool SetNoCulling(bool) override { return false; }
  TFloatPoint GetTexelOffset() override { return {}; }
  Ref<TDrawOperator> CreatePixelShader(const TByteString&, uint8_t) override { return nullptr; }
  bool SetPixelShader(TDrawOperator*) override { return false; }
  bool SetShaderConstants(int32_t, const float*, int32_t, bool) override { return false; }
};

// Reports its own disposal through a counter that the test owns. The pointer is borrowed, so the
// int must outlive every attachment that was given its address.
class TAttachmentA : public TRefObject {
  KV_CLASS(TAttachmentA)
  explicit TAttachmentA(int* freed) : Freed(freed) {}
  int* Freed;

 protected:
  void Dispose() override {
    // The count goes up before the base class's Dispose runs, so Freed is read while this object
    // is still whole.
    ++*Freed;
    TRefObject::Dispose();
  }
};
// Derives from TAttachmentA so that a base and a derived attachment can sit on one device: the
// pair is accepted, while a second TAttachmentB is refused.
class TAttachmentB : public TAttachmentA {
  KV_CLASS(TAttachmentB)
  using TAttachmentA::TAttachmentA;
};

// Each renderer hears of a SetBounds call only if the rectangle, the origin or Exclusive differs
// from the call before. All empty rectangles count as equal, whatever their coordinates.
TEST(DrawDevice, SetBoundsTellsRenderersOnlyOfChanges) {
  Ref<TDrawDevice> device = New<TDrawDevice>(reinterpret_cast<os::HWND>(0x1234));
  // Passing the device to the constructor is enough to register the renderer; the size check below
  // relies on there being no separate add step.
  Ref<TCountingRenderer> a = New<TCountingRenderer>(device.Get());
  Ref<TCountingRenderer> b = New<TCountingRenderer>(device.Get());
  ASSERT_EQ(device->Renderers.size(), 2u);
  struct Case {
    TRect Rect;
    TPoint Origin;
    bool Exclusive;
    int WantCalls;  // the calls each renderer gets
  } cases[] = {
      {{5, 5, 5, 9}, {0, 0}, false, 0},        // empty over the empty start
      {{0, 0, 10, 10}, {0, 0}, false, 1},      // a real rectangle
      {{0, 0, 10, 10}, {0, 0}, false, 0},      // the same
      {{0, 0, 10, 10}, {0, 0}, true, 1},       // only Exclusive changed
      {{0, 0, 10, 10}, {1, 0}, true, 1},       // only the origin
      {{3, 3, 1, 1}, {1, 0}, true, 1},         // empty over a real one
      {{7, 7, 7, 2}, {1, 0}, true, 0},         // another empty one
  };
  // Running total over the cases. It goes 0, 1, 1, 2, 3, 4, 4, so a missed or an extra call shows
  // at the step where it happens.
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rect.Left);
    device->SetBounds(c.Rect, c.Origin, c.Exclusive);
    calls += c.WantCalls;
    EXPECT_EQ(a->BoundsCalls, calls);
    EXPECT_EQ(b->BoundsCalls, calls);
  }
  EXPECT_TRUE(device->Exclusive);
  // The device has a window handle but its last rectangle was empty, so readiness must not depend
  // on a non-empty rectangle.
  EXPECT_TRUE(device->IsReady());
}

TEST(DrawDevice, OutputRectAttachmentsAndDisposal) {
  Ref<TDrawDevice> device = New<TDrawDevice>(nullptr);
  device->SetBounds({10, 20, 110, 70}, {5, 5}, false);
  // The output rectangle keeps the size and moves to the origin: 110 - 10 = 100 wide and 70 - 20 =
  // 50 high, placed at 5,5, gives 5,5,105,55.
  EXPECT_EQ(device->GetOutputRect(), (TRect{5, 5, 105, 55}));

  int freed = 0;
  // Detach gives up the Ref's hold, so from here the device has to free the attachment. The counts
  // below follow that ownership through refusal, removal and disposal.
  device->AddAttachment(New<TAttachmentA>(&freed).Detach());
  device->AddAttachment(New<TAttachmentB>(&freed).Detach());
  // AddAttachment owns its argument even when it throws: the refused object is freed inside the
  // call, as the test keeps no pointer with which to free it.
  EXPECT_THROW(device->AddAttachment(New<TAttachmentB>(&freed).Detach()), EAssertionFailed);
  EXPECT_EQ(freed, 1);  // the refused one
  ASSERT_NE(device->FindAttachment<TAttachmentB>(), nullptr);
  EXPECT_EQ(device->FindAttachment<TAttachmentA>()->ClassName(), std::string("TAttachmentA"));
  EXPECT_EQ(device->FindAttachment<TCountingRenderer>(), nullptr);

  // A removed attachment is its user's to free.
  TAttachmentB* removed = device->FindAttachment<TAttachmentB>();
  device->RemoveAttachment(removed);
  EXPECT_EQ(device->AttachmentCount(), 1);

  Ref<TCountingRenderer> a = New<TCountingRenderer>(device.Get());
  Ref<TCountingRenderer> b = New<TCountingRenderer>(device.Get());
  // Drops the only Ref to the device while both renderers live on, so a renderer must not keep its
  // device alive. Disposal frees the remaining attachment and sets DrawDevice to null in each
  // renderer, which would otherwise dangle.
  device = nullptr;
  EXPECT_EQ(freed, 2);  // the attachment still on the list
  EXPECT_EQ(a->DrawDevice, nullptr);
  EXPECT_EQ(b->DrawDevice, nullptr);
  a = nullptr;  // touches no list
  EXPECT_EQ(b->DrawDevice, nullptr);
  Free(removed);
  EXPECT_EQ(freed, 3);
  // TCountingRenderer does not override this method, so the check covers the inherited answer,
  // here on a renderer whose device is gone.
  EXPECT_TRUE(b->IsBackBufferVolatile());
}

TEST(DrawDevice, DisposedRendererLeavesItsDevice) {
  Ref<TDrawDevice> device = New<TDrawDevice>(nullptr);
  Ref<TCountingRenderer> a = New<TCountingRenderer>(device.Get());
  Ref<TCountingRenderer> b = New<TCountingRenderer>(device.Get());
  // The device's list must not hold a counted reference: if it did, this would not dispose the
  // renderer and the size below would stay at 2.
  a = nullptr;
  ASSERT_EQ(device->Renderers.size(), 1u);
  EXPECT_EQ(device->Renderers[0], b.Get());
  // An operator created directly, with no renderer involved, keeps the kind it was given and is
  // not marked as DeviceMade.
  Ref<TDrawOperator> op = TDrawOperator::Create(2, TByteString());
  EXPECT_EQ(op->Kind, 2);
  EXPECT_FALSE(op->DeviceMade);
}

TEST(Hooks, StubUntilTheDirect3DModuleStarts) {
  EXPECT_FALSE(HardwareCheckStub());
  // InitDev3DCore puts the stub back into this hook, so the value set at start-up is kept here and
  // restored before it is checked. Without the restore, later tests in the process would see the
  // stub.
  const TCheck3DHardwareProc saved = Check3DHardwareHook;
  InitDev3DCore();
  EXPECT_EQ(Check3DHardwareHook, &HardwareCheckStub);
  EXPECT_FALSE(Check3DHardwareHook());
  Check3DHardwareHook = saved;
  // The start-up list ran the Direct3D module after the core.
  EXPECT_EQ(Check3DHardwareHook, &HasHardwareAcceleration);
  // Nothing restores this hook after InitDev3DCore, so the check also requires that a repeated
  // call leaves it alone.
  EXPECT_EQ(Create3DEngineHook, &CreateEngine9);
  EXPECT_EQ(PresentIntervalMode, 1);
  // The expected value is 1/√3; the tolerance leaves room for a few units of rounding in the last
  // place of a double.
  EXPECT_NEAR(CameraScale, 0.5773502691896257, 1e-15);
  EXPECT_TRUE(AllowExclusiveFullScreen);
  EXPECT_FALSE(UseAdditionalSwapChains);
}

// ---------------------------------------------------------------------------
// Result classification

using TRecordLog = testlog::TLinesLog;

TEST(DxResult, ClassLostMarkAndLogLine) {
  // After Detach this is a plain pointer. It is used only while the log is installed, that is,
  // before SetLog(nullptr) at the end.
  auto* log = New<TRecordLog>().Detach();
  SetLog(log);
  // Zero is not the only success and the sign does not decide: 0x08760878 is drOk, yet 1 is
  // drFailed. A line shows the result as a signed 32-bit decimal, then in hex sign-extended to 64
  // bits, so 0x88760868 gives -2005530520 and $FFFFFFFF88760868, while 1 keeps eight digits.
  struct Case {
    uint32_t Result;
    TDxResult Class;
    uint8_t LostMark;
    const char16_t* Line;  // nil: no line
  } cases[] = {
      {0x00000000u, drOk, 0, nullptr},
      {0x08760878u, drOk, 0, nullptr},
      {0x08760877u, drOk, 0, nullptr},
      {0x00000001u, drFailed, 0, u"Dx Error = 1  $00000001"},
      {0x88760868u, drFailed, 2, u"Dx Error = -2005530520  $FFFFFFFF88760868"},
      {0x8876086Cu, drNotSupported, 0, u"Dx Error = -2005530516  $FFFFFFFF8876086C"},
      {0x8876017Cu, drOutOfVideoMemory, 0, u"Dx Error = -2005532292  $FFFFFFFF8876017C"},
      {0x88760874u, drFailed, 2, u"Dx Error = -2005530508  $FFFFFFFF88760874"},
      {0x80004001u, drNotSupported, 0, u"Dx Error = -2147467263  $FFFFFFFF80004001"},
      {0x88760869u, drFailed, 0, u"Dx Error = -2005530519  $FFFFFFFF88760869"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Result);
    // One log serves every case, so it is emptied first; otherwise the count of one line would
    // hold only for the first failing result.
    log->Lines.clear();
    // No case expects 7, so a mark that CheckDxResult left unwritten would fail the comparison,
    // also for the results that set it to 0.
    uint8_t mark = 7;
    EXPECT_EQ(CheckDxResult(os::HRESULT(c.Result), mark), c.Class);
    EXPECT_EQ(mark, c.LostMark);
    if (c.Line) {
      ASSERT_EQ(log->Lines.size(), 1u);
      EXPECT_EQ(log->Lines[0], String(c.Line));
    } else {
      EXPECT_TRUE(log->Lines.empty());
    }
  }
  SetLog(nullptr);
}

TEST(DxHelpers, ShaderVersionsRowPointersAndComposition) {
  // The major version goes in bits 8 to 15 and the minor in the low byte, under a fixed upper half
  // of 0xFFFF: 1 and 4 give 0xFFFF0104.
  EXPECT_EQ(MakePixelShaderVersion(2, 0), 0xFFFF0200u);
  EXPECT_EQ(MakePixelShaderVersion(1, 4), 0xFFFF0104u);
  EXPECT_EQ(MakePixelShaderVersion(3, 0), 0xFFFF0300u);
  EXPECT_TRUE(IsDesktopCompositionEnabled());
  uint8_t bits[64];
  TScanLines rows;
  // Rows are stepped by the pitch, not by the width: with a pitch of 20, row 2 starts at 2 · 20 =
  // 40.
  BuildRowPointers({4, 3}, os::D3DLOCKED_RECT{20, bits}, rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], bits + 40);
  // A negative pitch walks backwards from the given address, so row 1 is at 48 - 16 = 32. The same
  // rows object is reused to show that it shrinks from 3 entries to 2.
  BuildRowPointers({4, 2}, os::D3DLOCKED_RECT{-16, bits + 48}, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], bits + 32);
}

// ---------------------------------------------------------------------------
// Engine access

// An engine that answers a fixed vendor.
class TFakeEngine : public T3DEngine {
  KV_CLASS(TFakeEngine)
  explicit TFakeEngine(uint32_t vendor) : Vendor(vendor) {}
  uint32_t Vendor;
  Ref<TRendererDevice> AllocOffscreenDevice(int32_t, int32_t) override { return nullptr; }
  uint32_t GetAdapterForRect(const TRect&) override { return 0; }
  // Only the name "Vendor" gets the stored value; a query for another capability yields 0.
  uint32_t GetCaps(const String& Name, uint32_t) override { return Name == u"Vendor" ? Vendor : 0; }
  String GetCapsString(const String&, uint32_t) override { return {}; }
  bool GetDisplayMode(TAdapterMode&, uint32_t) override { return false; }
  Ref<T3DRenderer> CreateRenderer(TDrawDevice*, const TRendererRequest&) override { return nullptr; }
  int32_t GetShaderSupportLevel(uint32_t) override { return 0; }
  bool SupportsLuminanceTextures(uint32_t) override { return false; }
};

// Atomic because the hooks also run on the threads that the two-thread test starts.
std::atomic<int> gHookCalls{0};
// FakeHook reads this when it builds an engine, so a later change does not reach an engine that
// already exists.
std::atomic<uint32_t> gHookVendor{0};
os::HANDLE gHookEntered = nullptr;  // set when the first hook call is inside
os::HANDLE gHookGo = nullptr;  // lets that call finish

Ref<T3DEngine> NilHook() {
  ++gHookCalls;
  return nullptr;
}
Ref<T3DEngine> FakeHook() {
  ++gHookCalls;
  return New<TFakeEngine>(gHookVendor.load());
}
// Stays inside the hook until gHookGo is set, which holds the first caller in the middle of
// creating the engine. Both events must exist before this hook can be called.
Ref<T3DEngine> GatedHook() {
  ++gHookCalls;
  os::SetEvent(gHookEntered);
  os::WaitForSingleObject(gHookGo, os::INFINITE);
  return New<TFakeEngine>(0u);
}

// Gives each test an empty engine slot and a hook it may replace, then undoes both. Engine3D is a
// process-wide plain pointer, so an engine left in it would reach the next test.
class EngineAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the assertion: if that fails, the test body is skipped but TearDown still runs
    // and needs a real value to put back.
    SavedHook = Create3DEngineHook;
    gHookCalls = 0;
    ASSERT_EQ(Engine3D, nullptr);
  }
  void TearDown() override {
    Free(Engine3D);
    // Free does not clear the pointer passed to it here as a plain value to the next test's eyes,
    // so the slot is emptied explicitly; SetUp asserts that it is null.
    Engine3D = nullptr;
    Create3DEngineHook = SavedHook;
  }
  TCreate3DEngineProc SavedHook = nullptr;
};

TEST_F(EngineAccess, NilIsNotRemembered) {
  Create3DEngineHook = &NilHook;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Get3DEngine(), nullptr);
    // The count rises with every request, which shows that a null result is not stored and the
    // hook is asked again.
    EXPECT_EQ(gHookCalls, i);
  }
  EXPECT_EQ(GetGpuVendorKind(), 3);  // kind 3 without an engine
}

TEST_F(EngineAccess, TwoThreadsOnAFreshSlotGetOneEngine) {
  Create3DEngineHook = &GatedHook;
  // Manual-reset events, initially unset. Once set they stay set, so it does not matter whether
  // the wait or the set comes first, and a wrong second hook call would show up as a count of 2
  // instead of a hang.
  gHookEntered = os::CreateEvent(nullptr, os::TRUE, os::FALSE, nullptr);
  gHookGo = os::CreateEvent(nullptr, os::TRUE, os::FALSE, nullptr);
  T3DEngine* first = nullptr;
  T3DEngine* second = nullptr;
  std::thread a([&] { first = Get3DEngine(); });
  os::WaitForSingleObject(gHookEntered, os::INFINITE);  // a holds the lock inside the hook
  std::thread b([&] { second = Get3DEngine(); });
  // Thread b may be waiting for the engine by now or may not have started its call. Either way it
  // must receive the engine that a is creating.
  os::SetEvent(gHookGo);
  // Both joins come before first and second are read and before the handles are closed, as the
  // threads write those variables and use the events.
  a.join();
  b.join();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(gHookCalls, 1);
  os::CloseHandle(gHookEntered);
  os::CloseHandle(gHookGo);
}

TEST_F(EngineAccess, VendorKinds) {
  Create3DEngineHook = &FakeHook;
  struct Case {
    uint32_t Vendor;
    uint8_t Kind;
  } cases[] = {{0x8086, 0}, {0x10DE, 1}, {0x1002, 2}, {0, 3}, {0xFFFFFFFF, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Vendor);
    // Set before the query, because GetGpuVendorKind creates the engine on demand and the engine
    // takes its vendor at that moment.
    gHookVendor = c.Vendor;
    EXPECT_EQ(GetGpuVendorKind(), c.Kind);
    // Empties the slot so that the next case builds a new engine; otherwise the first one, with
    // vendor 0x8086, would answer for all.
    Free(Engine3D);
    Engine3D = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Screen utilities

TEST(ScreenUtils, TextureSizes) {
  // Sizes go up to the next power of two, with 32 as the least: 33 becomes 64. Zero stays zero and
  // its inverse is 0, not a division by zero.
  struct Case {
    int32_t Size;
    int32_t Want;
    double Inv;
  } cases[] = {{1, 32, 1.0 / 32}, {32, 32, 1.0 / 32}, {33, 64, 1.0 / 64}, {512, 512, 1.0 / 512}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    double inv = -1;
    EXPECT_EQ(TextureSizeFor(c.Size, inv), c.Want);
    // Exact comparison is sound here, since the reciprocal of a power of two has an exact double
    // value.
    EXPECT_EQ(inv, c.Inv);
  }
  float m[16];
  // Filled with 7 first, so an element that SetIdentityMatrix skipped would be noticed. The
  // diagonal of a 4 by 4 matrix lies at 0, 5, 10 and 15, hence i % 5 below.
  for (float& v : m) v = 7;
  SetIdentityMatrix(m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
}

// Fills every byte with a pattern that differs between neighbouring rows and columns, wrapping at
// 256. It writes 4 · w bytes per row, so the format must have four bytes per pixel.
Ref<TSysBitmap> Filled(int32_t w, int32_t h, TPixelFormat* f, uint8_t base) {
  Ref<TSysBitmap> b = CreateSysBitmap(w, h, f);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < 4 * w; ++x) b->Rows[size_t(y)][x] = uint8_t(base + 37 * y + 11 * x);
  return b;
}

TEST(ScreenUtils, HalveBitmapAveragesOrResamples) {
  // Exactly half: each channel the truncated mean of four bytes.
  Ref<TSysBitmap> src = Filled(2, 2, pfA8R8G8B8, 0);
  const uint8_t blue[4] = {1, 2, 3, 3};
  // Overwrites byte 0 of each of the four pixels and leaves the pattern in the other three
  // channels.
  for (int i = 0; i < 4; ++i) src->Rows[size_t(i / 2)][4 * (i % 2)] = blue[i];
  Ref<TSysBitmap> half = CreateSysBitmap(1, 1, pfA8R8G8B8);
  HalveBitmap(src.Get(), half.Get());
  EXPECT_EQ(half->Rows[0][0], 2);  // 9 shr 2
  const uint8_t* r0 = src->Rows[0];
  const uint8_t* r1 = src->Rows[1];
  // Byte 3 of the four pixels holds 33, 77, 70 and 114. The sum 294 shifted right by 2 gives 73,
  // where rounding 73.5 up would give 74.
  EXPECT_EQ(half->Rows[0][3], uint8_t((r0[3] + r0[7] + r1[3] + r1[7]) >> 2));

  // Any other size: the bilinear rescale.
  Ref<TSysBitmap> five = Filled(5, 5, pfA8r8g8b8, 9);
  Ref<TSysBitmap> got = CreateSysBitmap(2, 2, pfA8r8g8b8);
  Ref<TSysBitmap> want = CreateSysBitmap(2, 2, pfA8r8g8b8);
  // Twice 2 is 4, not 5, so the averaging path does not apply. The expected bitmap is made by
  // calling BilinearScale32 directly on the same source.
  HalveBitmap(five.Get(), got.Get());
  TBitmapParams d, s;
  GetBitmapParams(d, want.Get());
  GetBitmapParams(s, five.Get());
  BilinearScale32(d, s);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(got->Rows[size_t(y)][x], want->Rows[size_t(y)][x]) << x << "," << y;

  // The size is exactly half of src, so the differing pixel format alone must cause the refusal.
  Ref<TSysBitmap> other = CreateSysBitmap(1, 1, pfA8r8g8b8);
  EXPECT_THROW(HalveBitmap(src.Get(), other.Get()), EAssertionFailed);
  EXPECT_THROW(HalveBitmap(src.Get(), nullptr), EAssertionFailed);
  Ref<TSysBitmap> rgb = CreateSysBitmap(2, 2, pfR8G8B8);
  Ref<TSysBitmap> rgbHalf = CreateSysBitmap(1, 1, pfR8G8B8);
  // Both bitmaps share one format and the sizes fit, so here the format itself is what gets
  // refused.
  EXPECT_THROW(HalveBitmap(rgb.Get(), rgbHalf.Get()), EAssertionFailed);
}

TEST(ScreenUtils, PerspectiveRoutines) {
  const T3DPlane screen{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const T3DPoint camera{0, 0, -10};
  const TFloatPoint points[] = {{0, 0}, {3.5f, -2}, {-100, 250}};
  for (const TFloatPoint& s : points) {
    T3DPoint r{9, 9, 9};
    // The camera sits at z = -10 and this plane is the screen plane z = 0, so each screen point
    // must map to itself, negative and large coordinates included.
    ScreenPointToPlane(r, s, screen, camera, 1);
    EXPECT_FLOAT_EQ(r.X, s.X);
    EXPECT_FLOAT_EQ(r.Y, s.Y);
    EXPECT_FLOAT_EQ(r.Z, 0);
  }
  // A tilted plane: the point found lies on the line and on the plane.
  const T3DPlane tilted{{0, 0, 5}, {1, 0, 1}, {0, 1, 0}};
  T3DPoint r;
  // The line from 0,0,-10 through 2,1,0 meets z = 5 + x where -10 + 10t = 5 + 2t, so t = 1.875 and
  // the point is 3.75, 1.875, 8.75. The two checks follow: 8.75 - 5 = 3.75 and 3.75 / 18.75 = 0.2.
  ScreenPointToPlane(r, {2, 1}, tilted, camera, 1);
  EXPECT_NEAR(r.Z - 5, r.X, 1e-4);  // the plane z = 5 + x
  EXPECT_NEAR(r.X / (r.Z + 10), 2.0 / 10, 1e-5);  // the line through the camera
  // A camera with Z = 0 lies in the screen plane and must raise an assertion. The try block is
  // used because the message text is checked as well as the type.
  try {
    ScreenPointToPlane(r, {0, 0}, screen, T3DPoint{0, 0, 0}, 1);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("  Camera.Z = 0  "), std::string::npos) << e.what();
  }

  // The projection back to the screen plane, and the guard at e = 0.
  const TFloatPoint p = ProjectPointToScreenPlane({4, 2, 10}, camera, 1);
  EXPECT_FLOAT_EQ(p.X, 2);  // halfway from the camera
  EXPECT_FLOAT_EQ(p.Y, 1);
  // The scaled depth equals the camera's Z, so the divisor is zero. The guard uses a factor of 1e6
  // in place of the reciprocal, which gives the large but finite value 1e7.
  const TFloatPoint g = ProjectPointToScreenPlane({1, 1, -5}, camera, 2);  // 2·(−5) = −10
  EXPECT_FLOAT_EQ(g.X, float(0 + (0 - 1) * -10 * 1e6));
  EXPECT_FLOAT_EQ(g.Y, float(0 + (0 - 1) * -10 * 1e6));

  // Behind a frame: its third coordinate below 0 after the depth scaling.
  TPlaneTransform3 frame;
  // The frame has its origin at zero and the unit axes, so the third coordinate is simply z. The
  // last check below shows that x and y play no part and that a tiny positive z is not behind.
  ASSERT_TRUE(InitPlaneTransform3(frame, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  EXPECT_TRUE(IsPointBehindCamera(frame, {0, 0, -1}));
  EXPECT_FALSE(IsPointBehindCamera(frame, {0, 0, 1}));
  EXPECT_FALSE(IsPointBehindCamera(frame, {5, -5, 0.001f}));
}

TEST(ScreenUtils, BestMonitorWalksTheScreenList) {
  os::test::SetFakeMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 60, 32},
                             {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 60, 32}});
  // Called after the monitors change, here and again at the end, so that neither this test nor a
  // later one works from a screen list built for other monitors.
  DoneScreen();
  // The monitor with the largest overlap wins, and its full rectangle is returned, 1080 high and
  // not the 1040 of the second one listed. From 1800 to 2100, 120 columns lie on the first monitor
  // and 180 on the second; from 1820 to 2020 there are 100 on each, and the earlier entry is kept.
  struct Case {
    os::RECT Rect;
    os::RECT Want;
  } cases[] = {
      {{2000, 100, 2100, 200}, {1920, 0, 3200, 1024}},   // on the second
      {{5000, 5000, 5100, 5100}, {0, 0, 1920, 1080}},    // on none: the first
      {{1800, 0, 2100, 100}, {1920, 0, 3200, 1024}},     // mostly the second
      {{1820, 0, 2020, 100}, {0, 0, 1920, 1080}},        // a tie: the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rect.left);
    os::RECT r{};
    GetBestMonitorRect(r, c.Rect);
    EXPECT_EQ(r.left, c.Want.left);
    EXPECT_EQ(r.top, c.Want.top);
    EXPECT_EQ(r.right, c.Want.right);
    EXPECT_EQ(r.bottom, c.Want.bottom);
  }
  os::test::ClearFakeMonitors();
  DoneScreen();
}

}  // namespace
