// The device store over the OpenGL stand-in: texture creation by kind,
// surfaces, staging copies and their free lists, read-back, volume boxes,
// vertex lists, the store's disposal and the work of other threads. The
// stores need the context: without DISPLAY these tests skip, with one they
// fail when no OpenGL 3.3 core context can be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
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
#include "graphics/pictures/kvPictureBudget.h"
#include "platform/d3d/osD3D9.h"
#include "platform/d3d/osGL.h"
#include "platform/kernel/osPictureBlocks.h"
#include "platform/window/osWindow.h"
#include "render3d/d3d9/DXDev3D.h"
#include "tests/common/DisplayCheck.h"
#include "tests/common/PictureBudgetScope.h"

namespace {

class TStoreLog : public TLog {
  KV_CLASS(TStoreLog)
  std::vector<String> Lines;
  void WriteRaw(const String& Line) override { Lines.push_back(Line); }
  bool Has(const String& text) const {
    return std::any_of(Lines.begin(), Lines.end(), [&](const String& l) { return l.find(text) != String::npos; });
  }
};

struct Notice {
  std::vector<std::string>* Order;
  std::string Name;
  void Fire() { Order->push_back(Name); }
};

// A renderer that only counts its loss notification.
class TRendererDouble : public T3DRenderer9 {
  KV_CLASS(TRendererDouble)
  using T3DRenderer9::T3DRenderer9;
  void SetBounds() override {}
  bool BeginScene() override { return true; }
  bool EndScene() override { return true; }
  bool Present(const TRect*, intptr_t, const TRect*, intptr_t, uint32_t) override { return true; }
  bool Clear(const TRect*, int32_t, uint32_t, float, uint32_t) override { return true; }
  bool ResetStates() override { return true; }
  bool SetRenderTarget(T3DSurface*) override { return true; }
  T3DSurface* GetRenderTarget() override { return nullptr; }
  bool GetBackBuffer(Ref<T3DSurface>&) override { return false; }
  bool SetViewport(const TRect&, float, float) override { return true; }
  bool Draw(T3DTexture* const*, int32_t, T3DVertexList*, TDrawOperator*) override { return true; }
  bool SetTexture(int32_t, T3DTexture*) override { return true; }
  Ref<T3DTexture> CreateTexture(uint8_t, const TTextureSize&, const TTextureSize&, bool) override { return nullptr; }
  Ref<T3DTexture> CreateVolumeTexture(int32_t, int32_t, int32_t) override { return nullptr; }
  Ref<T3DVertexList> CreateVertexList(int32_t, uint32_t, int32_t) override { return nullptr; }
  bool StretchRect(T3DSurface*, T3DSurface*, const TRect*, const TRect*, int32_t) override { return false; }
  bool SetTransform(int32_t, const float*) override { return true; }
  bool SetNoCulling(bool) override { return true; }
  TFloatPoint GetTexelOffset() override { return TFloatPoint{}; }
  Ref<TDrawOperator> CreatePixelShader(const TByteString&, uint8_t) override { return nullptr; }
  bool SetPixelShader(TDrawOperator*) override { return true; }
  bool SetShaderConstants(int32_t, const float*, int32_t, bool) override { return true; }
};

// The application, an engine and a store holding a logical device.
class DevStore : public ::testing::Test {
 protected:
  os::d3d::test::CallRecording Recording;  // the cases count device calls
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY: the OpenGL context needs one";
    ApplicationFactory();
    ASSERT_EQ(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION, &D3d), os::S_OK)
        << "no OpenGL 3.3 core context (with a 2048 x 2048 texture) on DISPLAY=" << std::getenv("DISPLAY");
    Engine = T3DEngine9::Create(D3d);
    ASSERT_NE(ProbeWindow, nullptr);
    Store = MakeStore();
    ASSERT_NE(Store->Device, nullptr);
  }
  void TearDown() override {
    SetLog(nullptr);
    if (Log) Free(Log);
    if (Store) Free(Store);
    os::d3d::test::ClearOverrides();
    Engine = nullptr;
    if (D3d) D3d->Release();
    if (Application) {
      auto* app = dynamic_cast<TWinApplication*>(Application);
      if (app && !app->Finalized()) app->Finalize();
      Free(Application);
    }
  }
  TDevStore* MakeStore() {
    TDevStore* store = TDevStore::Create(Engine.Get(), nullptr);
    os::D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = 16;
    p.BackBufferHeight = 16;
    p.Windowed = os::TRUE;
    p.SwapEffect = os::D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = ProbeWindow->Handle;
    EXPECT_EQ(D3d->CreateDeviceEx(0, os::D3DDEVTYPE_HAL, ProbeWindow->Handle, 0x26, &p, nullptr, &store->Device),
              os::S_OK);
    return store;
  }
  TStoreLog* RecordLog() {
    Log = New<TStoreLog>().Detach();
    AddRef(Log);
    SetLog(Log);
    return Log;
  }
  // Writes a colour into a rectangle of a level through a staged lock.
  static void Fill(T3DTexture9* t, const TRect& r, uint32_t argb) {
    T3DSurface* s = t->GetSurface(0);
    ASSERT_NE(s, nullptr);
    Ref<TBitmap> b = s->Lock(&r, false);
    ASSERT_NE(b, nullptr);
    auto* sys = dynamic_cast<TSysBitmap*>(b.Get());
    for (int32_t y = 0; y < r.Bottom - r.Top; ++y)
      for (int32_t x = 0; x < r.Right - r.Left; ++x) std::memcpy(sys->Rows[size_t(y)] + 4 * x, &argb, 4);
    EXPECT_TRUE(s->Unlock(b));
    EXPECT_EQ(b, nullptr);
  }
  // The device's reference count: every live texture, surface and buffer
  // holds one.
  os::ULONG DeviceRefs() {
    Store->Device->AddRef();
    return Store->Device->Release();
  }
  static uint32_t Pixel(const std::vector<uint8_t>& bytes, int32_t width, int32_t x, int32_t y) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + (size_t(y) * width + x) * 4, 4);
    return v;
  }

  os::IDirect3D9Ex* D3d = nullptr;
  Ref<T3DEngine9> Engine;
  TDevStore* Store = nullptr;
  TStoreLog* Log = nullptr;
};

TEST_F(DevStore, CreationByKind) {
  struct Case {
    uint8_t Kind;
    bool Mips;
    bool Full;
    int32_t Levels;
    bool RT;
  };
  const Case cases[] = {{0, true, true, 10, false}, {0, true, false, 1, false}, {1, true, true, 1, true},
                        {2, false, true, 1, true},  {3, false, true, 1, true},  {6, false, true, 1, true},
                        {4, true, true, 10, false}, {5, false, true, 1, false}};
  for (const Case& c : cases) {
    Store->FullMipChains = c.Full;
    Ref<T3DTexture9> t = Store->CreateTexture(c.Kind, 512, 256, c.Mips, false);
    ASSERT_NE(t, nullptr) << int(c.Kind);
    EXPECT_EQ(t->GetLevelCount(), c.Levels) << int(c.Kind);
    EXPECT_EQ(t->Kind, c.Kind);
    EXPECT_EQ(t->Store, Store);
    T3DSurface* s = t->GetSurface(0);
    EXPECT_EQ(dynamic_cast<T3DSurfaceRT*>(s) != nullptr, c.RT) << int(c.Kind);
  }
  EXPECT_TRUE(Store->Textures.empty());  // each removed itself
  Engine->Tex16Supported = false;
  Ref<T3DTexture9> t6 = Store->CreateTexture(6, 8, 8, false, false);
  EXPECT_EQ(t6->GetSurface(0)->GetPixelFormat(), pfA8R8G8B8);
  Engine->Tex16Supported = true;
  t6 = Store->CreateTexture(6, 8, 8, false, false);
  EXPECT_EQ(t6->GetSurface(0)->GetPixelFormat(), pfA16R16G16B16);
  Ref<T3DTexture9> v = Store->CreateVolumeTexture(4, 4, 4, false);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Kind, 7);
  EXPECT_NE(dynamic_cast<TVolumeSurface9*>(v->GetSurface(0)), nullptr);
  EXPECT_THROW(Store->CreateTexture(8, 8, 8, false, false), EAssertionFailed);
  EXPECT_EQ(Store->Textures.size(), 2u);
}

TEST_F(DevStore, RefusedCreationLogsAndLeavesNothing) {
  TStoreLog* log = RecordLog();
  os::d3d::test::InjectResult("CreateTexture", os::D3DERR_OUTOFVIDEOMEMORY, 1);
  EXPECT_EQ(Store->CreateTexture(0, 64, 64, false, false), nullptr);
  EXPECT_TRUE(log->Has(u"Dx Error = -2005532292  $FFFFFFFF8876017C"));
  EXPECT_TRUE(log->Has(u"create tex fail"));
  os::d3d::test::InjectResult("CreateVolumeTexture", os::D3DERR_OUTOFVIDEOMEMORY, 1);
  EXPECT_EQ(Store->CreateVolumeTexture(4, 4, 4, false), nullptr);
  EXPECT_TRUE(log->Has(u"create volume tex fail"));
  EXPECT_TRUE(Store->Textures.empty());
}

TEST_F(DevStore, SurfacesCachedPerLevelInAnyOrder) {
  Store->FullMipChains = 1;
  Ref<T3DTexture9> t = Store->CreateTexture(0, 16, 16, true, false);
  T3DSurface* s2 = t->GetSurface(2);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(t->GetSurface(2), s2);
  EXPECT_EQ(s2->GetSize().Width, 4);
  EXPECT_NE(t->GetSurface(0), s2);
  EXPECT_EQ(t->GetSurface(2), s2);
  os::d3d::test::InjectResult("GetSurfaceLevel", os::D3DERR_INVALIDCALL, 1);
  EXPECT_EQ(t->GetSurface(1), nullptr);
  EXPECT_EQ(t->LastResult, drNotSupported);
  EXPECT_NE(t->GetSurface(1), nullptr);
}

TEST_F(DevStore, StagingCopiesAreSharedAndRecycled) {
  Ref<T3DTexture9> t = Store->CreateTexture(0, 32, 32, false, false);
  Fill(t.Get(), TRect{0, 0, 8, 8}, 0xFFFF0000u);
  T3DTexture9* staging = t->Staging;
  ASSERT_NE(staging, nullptr);
  EXPECT_EQ(t->Dirty, 1);
  Fill(t.Get(), TRect{8, 8, 16, 16}, 0xFF00FF00u);
  EXPECT_EQ(t->Staging, staging);
  t->Update();
  EXPECT_EQ(t->Dirty, 0);
  EXPECT_EQ(t->Staging, nullptr);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(t->Texture, 0, bytes));
  EXPECT_EQ(Pixel(bytes, 32, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(bytes, 32, 9, 9), 0xFF00FF00u);
  Fill(t.Get(), TRect{0, 0, 1, 1}, 0xFF0000FFu);
  EXPECT_EQ(t->Staging, staging);  // from the free list
  // A clean default-pool texture makes no layer call; a system one PreLoad only.
  t->Update();
  const size_t calls = os::d3d::test::DeviceCalls(Store->Device).size();
  t->Update();
  EXPECT_EQ(os::d3d::test::DeviceCalls(Store->Device).size(), calls);
  Ref<T3DTexture9> sys = Store->CreateTexture(0, 8, 8, false, true);
  sys->Update();
  const auto after = os::d3d::test::DeviceCalls(Store->Device);
  ASSERT_EQ(after.size(), calls + 2);
  EXPECT_EQ(after.back(), "PreLoad");
}

TEST_F(DevStore, AcquireStagingLastReleasedFirstAndFreeListGrowth) {
  Ref<T3DTexture9> a = Store->AcquireStaging(0, 40, 24, false);
  Ref<T3DTexture9> b = Store->AcquireStaging(0, 40, 24, false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_EQ(a->Pool, uint32_t(os::D3DPOOL_SYSTEMMEM));
  T3DTexture9* pa = a.Detach();
  T3DTexture9* pb = b.Detach();
  Store->ReleaseStaging(pa);
  EXPECT_EQ(pa, nullptr);
  T3DTexture9* keepA = Store->FreeLists[size_t(TTexPool::IndexOf(0, 40, 24, false))];
  Store->ReleaseStaging(pb);
  Ref<T3DTexture9> first = Store->AcquireStaging(0, 40, 24, false);
  Ref<T3DTexture9> second = Store->AcquireStaging(0, 40, 24, false);
  EXPECT_EQ(second.Get(), keepA);
  EXPECT_NE(first.Get(), keepA);
  // A new store's free lists grow to the key table's capacity.
  TDevStore* other = TDevStore::Create(Engine.Get(), nullptr);
  other->Device = Store->Device;
  other->Device->AddRef();
  const int32_t index = TTexPool::IndexOf(0, 40, 24, false);
  Ref<T3DTexture9> c = other->AcquireStaging(0, 40, 24, false);
  EXPECT_GT(int32_t(other->FreeLists.size()), index);
  EXPECT_EQ(int32_t(other->FreeLists.size()), TTexPool::Capacity());
  c = nullptr;
  Free(other);
  // Keys beyond the capacity double it; a store seeing such a key first
  // lengthens its lists to the new capacity, not to the index + 1.
  const int32_t capacity = TTexPool::Capacity();
  EXPECT_EQ(capacity % 32, 0) << capacity;
  int32_t last = 0;
  for (int32_t w = 1; TexPool.Count <= capacity; ++w) last = TTexPool::IndexOf(0, 3000 + w, 9, false);
  EXPECT_EQ(last, capacity);
  EXPECT_EQ(TTexPool::Capacity(), 2 * capacity);
  other = TDevStore::Create(Engine.Get(), nullptr);
  other->Device = Store->Device;
  other->Device->AddRef();
  c = other->AcquireStaging(0, 40, 24, false);
  EXPECT_EQ(int32_t(other->FreeLists.size()), 2 * capacity);
  c = nullptr;
  Free(other);
}

TEST_F(DevStore, RecycledStagingCopyLeavesNoStaleTexels) {
  Ref<T3DTexture9> a = Store->CreateTexture(0, 16, 16, false, false);
  Fill(a.Get(), TRect{0, 0, 16, 16}, 0xFFFF0000u);
  a->Update();
  Ref<T3DTexture9> b = Store->CreateTexture(0, 16, 16, false, false);
  Fill(b.Get(), TRect{0, 0, 8, 8}, 0xFF0000FFu);
  b->Update();
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(b->Texture, 0, bytes));
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      ASSERT_EQ(Pixel(bytes, 16, x, y), x < 8 && y < 8 ? 0xFF0000FFu : 0u) << x << "," << y;
}

TEST_F(DevStore, PixelFormatsAndReadBack) {
  struct Case {
    uint8_t Kind;
    TPixelFormat* Format;
  };
  Engine->Tex16Supported = true;
  for (const Case& c : {Case{0, pfA8R8G8B8}, Case{1, pfA8R8G8B8}, Case{5, pfR5G6B5}, Case{4, pfA8},
                        Case{6, pfA16R16G16B16}}) {
    Ref<T3DTexture9> t = Store->CreateTexture(c.Kind, 8, 8, false, false);
    EXPECT_EQ(t->GetSurface(0)->GetPixelFormat(), c.Format) << int(c.Kind);
  }
  // A kind-2 target cleared through the layer reads back through CopyTo.
  Ref<T3DTexture9> rt = Store->CreateTexture(2, 64, 64, false, false);
  auto* surface = dynamic_cast<T3DSurface9*>(rt->GetSurface(0));
  ASSERT_EQ(Store->Device->SetRenderTarget(0, surface->Surface), os::S_OK);
  ASSERT_EQ(Store->Device->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0xFF336699u, 0, 0), os::S_OK);
  Ref<TSysBitmap> bmp = CreateSysBitmap(64, 64, pfA8R8G8B8);
  const int32_t before = int32_t(os::d3d::test::DeviceCalls(Store->Device).size());
  const os::ULONG refs = DeviceRefs();
  ASSERT_TRUE(surface->CopyTo(bmp.Get()));
  EXPECT_EQ(DeviceRefs(), refs);  // the system-memory copy is gone
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint8_t* p = bmp->Rows[size_t(y)] + 4 * x;
      ASSERT_TRUE(p[0] == 0x99 && p[1] == 0x66 && p[2] == 0x33 && p[3] == 0xFF) << x << "," << y;
    }
  const auto calls = os::d3d::test::DeviceCalls(Store->Device);
  EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
            (std::vector<std::string>{"CreateOffscreenPlainSurface", "GetRenderTargetData"}));
  // A failed read-back releases its partial copy too.
  os::d3d::test::InjectResult("GetRenderTargetData", os::D3DERR_DEVICELOST, 1);
  EXPECT_FALSE(surface->CopyTo(bmp.Get()));
  EXPECT_EQ(DeviceRefs(), refs);
  // A kind-6 target cleared red.
  Ref<T3DTexture9> t6 = Store->CreateTexture(6, 8, 8, false, false);
  auto* s6 = dynamic_cast<T3DSurface9*>(t6->GetSurface(0));
  ASSERT_EQ(Store->Device->SetRenderTarget(0, s6->Surface), os::S_OK);
  ASSERT_EQ(Store->Device->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0xFFFF0000u, 0, 0), os::S_OK);
  Ref<TSysBitmap> red = CreateSysBitmap(8, 8, pfA8R8G8B8);
  ASSERT_TRUE(s6->CopyTo(red.Get()));
  const uint8_t* p = red->Rows[3] + 12;
  EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0xFF && p[3] == 0xFF);
  // A kind-0 surface copies through its staging lock.
  Ref<T3DTexture9> t0 = Store->CreateTexture(0, 8, 8, false, false);
  Fill(t0.Get(), TRect{0, 0, 8, 8}, 0xFF123456u);
  Ref<TSysBitmap> copy = CreateSysBitmap(8, 8, pfA8R8G8B8);
  ASSERT_TRUE(t0->GetSurface(0)->CopyTo(copy.Get()));
  uint32_t v;
  std::memcpy(&v, copy->Rows[7] + 28, 4);
  EXPECT_EQ(v, 0xFF123456u);
}

TEST_F(DevStore, VolumeBoxSlicesLieOneBelowTheOther) {
  Ref<T3DTexture9> v = Store->CreateVolumeTexture(4, 4, 4, false);
  auto* s = dynamic_cast<TVolumeSurface9*>(v->GetSurface(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetSize().Width, 0);
  EXPECT_FALSE(s->CopyTo(nullptr));
  EXPECT_EQ(s->GetPixelFormat(), pfA8R8G8B8);
  Ref<TBitmap> b = s->LockBox(0, 0, 0, 0, 4, 4, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width, 4);
  EXPECT_EQ(b->Height, 16);
  auto* sys = dynamic_cast<TSysBitmap*>(b.Get());
  const uint32_t marker = 0xFFABCDEFu;
  std::memcpy(sys->Rows[5] + 8, &marker, 4);
  T3DTexture9* staging = v->Staging;
  ASSERT_NE(staging, nullptr);
  os::D3DLOCKED_BOX box{};
  auto* vol = dynamic_cast<os::IDirect3DVolumeTexture9*>(staging->Texture);
  EXPECT_TRUE(s->UnlockBox(0, b.Get()));
  b = nullptr;
  ASSERT_EQ(vol->LockBox(0, &box, nullptr, os::D3DLOCK_READONLY), os::S_OK);
  uint32_t got;
  std::memcpy(&got, static_cast<uint8_t*>(box.pBits) + box.SlicePitch + box.RowPitch + 8, 4);
  vol->UnlockBox(0);
  EXPECT_EQ(got, marker);
  v->Update();
  EXPECT_EQ(v->Staging, staging);
  EXPECT_EQ(v->Dirty, 0);
  for (T3DTexture9* head : Store->FreeLists) EXPECT_EQ(head, nullptr);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(v->Texture, 0, bytes));
  std::memcpy(&got, bytes.data() + 64 + 16 + 8, 4);
  EXPECT_EQ(got, marker);
}

TEST_F(DevStore, VertexListLayoutsAndUpload) {
  struct Case {
    uint32_t Flags;
    int32_t Sets;
    uint32_t FVF;
    int32_t Stride;
  };
  for (const Case& c : {Case{1, 2, 0x242, 32}, Case{0, 0, 0x002, 12}, Case{1, 1, 0x142, 24}, Case{7, 2, 0x2D2, 48}}) {
    Ref<T3DVertexList9> l = Store->CreateVertexList(8, c.Flags, c.Sets);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->FVF, c.FVF) << c.Flags << "/" << c.Sets;
    EXPECT_EQ(l->Stride, c.Stride) << c.Flags << "/" << c.Sets;
    EXPECT_EQ(l->DiffuseOffset, 12);
  }
  Ref<T3DVertexList9> l = Store->CreateVertexList(8, 1, 2);
  EXPECT_EQ(l->TexCoordOffset, 16);
  EXPECT_TRUE(l->SetDrawRange(1, 2, 4));
  TVertexParams v[2]{};
  v[0].Position = T3DPoint{1, 2, 3};
  v[0].Diffuse = 0x11223344u;
  v[0].TexCoords[1] = TFloatPoint{5, 6};
  v[1].Position = T3DPoint{7, 8, 9};
  ASSERT_TRUE(l->Upload(4, v, 0, 2));
  const std::vector<uint8_t> bytes = os::d3d::test::VertexBufferBytes(l->Buffer);
  ASSERT_EQ(bytes.size(), 8u * 32);
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], i < 4 * 32 || i >= 6 * 32 ? 0 : bytes[i]) << i;
  float f[3];
  std::memcpy(f, bytes.data() + 4 * 32, 12);
  EXPECT_EQ(f[2], 3.0f);
  uint32_t diffuse;
  std::memcpy(&diffuse, bytes.data() + 4 * 32 + 12, 4);
  EXPECT_EQ(diffuse, 0x11223344u);
  std::memcpy(f, bytes.data() + 4 * 32 + 24, 8);
  EXPECT_EQ(f[1], 6.0f);
  os::d3d::test::InjectResult("Lock", os::D3DERR_INVALIDCALL, 1);
  EXPECT_FALSE(l->Upload(0, v, 0, 1));
  EXPECT_EQ(l->LastResult, drNotSupported);
}

TEST_F(DevStore, DisposeNotifiesLastToFirstAndReleasesFreeLists) {
  std::vector<std::string> order;
  std::vector<std::unique_ptr<Notice>> notices;
  auto notify = [&](const std::string& name) {
    notices.push_back(std::make_unique<Notice>(Notice{&order, name}));
    return TSimple3DNotify::Of<&Notice::Fire>(notices.back().get());
  };
  Ref<TRendererDouble> r1 = New<TRendererDouble>(nullptr);
  Ref<TRendererDouble> r2 = New<TRendererDouble>(nullptr);
  for (auto* r : {r1.Get(), r2.Get()}) {
    r->Store = Store;
    Store->Renderers.push_back(r);
  }
  r1->OnLost = notify("r1");
  r2->OnLost = notify("r2");
  Ref<T3DTexture9> t[3];
  for (int i = 0; i < 3; ++i) {
    t[i] = Store->CreateTexture(0, 8, 8, false, false);
    t[i]->OnRelease = notify("t" + std::to_string(i));
  }
  Fill(t[1].Get(), TRect{0, 0, 8, 8}, 0xFFFFFFFFu);  // t1 keeps a staging copy
  Ref<T3DVertexList9> l[2];
  for (int i = 0; i < 2; ++i) {
    l[i] = Store->CreateVertexList(4, 0, 0);
    l[i]->OnRelease = notify("l" + std::to_string(i));
  }
  Ref<T3DTexture9> pooled = Store->AcquireStaging(0, 24, 24, false);
  T3DTexture9* raw = pooled.Get();
  AddRef(raw);  // the free list's reference
  Store->ReleaseStaging(raw);
  os::IDirect3DDevice9Ex* device = Store->Device;
  device->AddRef();
  Free(Store);
  Store = nullptr;
  EXPECT_EQ(pooled->RefCount(), 1);  // the free list let it go
  EXPECT_EQ(pooled->Store, nullptr);
  pooled = nullptr;
  EXPECT_EQ(order, (std::vector<std::string>{"r2", "r1", "t2", "t1", "t0", "l1", "l0"}));
  const size_t calls = os::d3d::test::DeviceCalls(device).size();
  for (auto& x : t) {
    EXPECT_EQ(x->Store, nullptr);
    EXPECT_EQ(x->Staging, nullptr);
    x->Dirty = 1;
    EXPECT_TRUE(x->Update());
  }
  EXPECT_EQ(os::d3d::test::DeviceCalls(device).size(), calls);  // Update does nothing
  EXPECT_EQ(r1->Store, nullptr);
  EXPECT_EQ(l[0]->Store, nullptr);
  EXPECT_NE(l[0]->Buffer, nullptr);
  t[0] = nullptr;  // touches no list
  l[1] = nullptr;
  for (auto& x : t) x = nullptr;
  for (auto& x : l) x = nullptr;
  EXPECT_EQ(device->Release(), 0u);  // nothing else holds the device
}

TEST_F(DevStore, WorkerThreadsDeferGLWork) {
  Ref<T3DTexture9> t;
  std::thread worker([&] {
    t = Store->CreateTexture(0, 8, 8, false, false);
    Fill(t.Get(), TRect{0, 0, 8, 8}, 0xFF00FF00u);
    t->Update();
  });
  worker.join();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(os::d3d::test::TextureName(t->Texture), 0u);  // a descriptor so far
  os::d3d::test::RunPendingWork();
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(t->Texture, 0, bytes));
  EXPECT_EQ(Pixel(bytes, 8, 7, 7), 0xFF00FF00u);
  // Another upload from a worker reaches the device at the next UI-thread
  // device call at the latest; waiting, it holds no reference.
  std::thread again([&] {
    Fill(t.Get(), TRect{0, 0, 2, 2}, 0xFFFF0000u);
    t->Update();
  });
  again.join();
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(t->Texture, 0, bytes));
  EXPECT_EQ(Pixel(bytes, 8, 1, 1), 0xFF00FF00u);
  auto refs = [](os::IUnknownLike* o) {
    o->AddRef();
    return o->Release();
  };
  const os::ULONG held = refs(t->Texture);
  Store->CreateVertexList(1, 0, 0);  // a device call; the list goes at once
  EXPECT_EQ(refs(t->Texture), held);
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(t->Texture, 0, bytes));
  EXPECT_EQ(Pixel(bytes, 8, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(bytes, 8, 7, 7), 0xFF00FF00u);
  // Released on a worker: deleted at the next UI-thread device call.
  const GLuint name = os::d3d::test::TextureName(t->Texture);
  ASSERT_NE(name, 0u);
  std::thread releaser([&] { t = nullptr; });
  releaser.join();
  EXPECT_TRUE(os::GL().IsTexture(name));
  Ref<T3DTexture9> next = Store->CreateTexture(0, 4, 4, false, false);
  EXPECT_FALSE(os::GL().IsTexture(name));
  // Draw-class calls assert off the UI thread.
  Ref<T3DTexture9> rt = Store->CreateTexture(2, 4, 4, false, false);
  auto* s = dynamic_cast<T3DSurface9*>(rt->GetSurface(0));
  bool raised = false;
  std::thread drawer([&] {
    try {
      Store->Device->SetRenderTarget(0, s->Surface);
    } catch (...) {
      raised = true;
    }
  });
  drawer.join();
  EXPECT_TRUE(raised);
}

TEST_F(DevStore, TextureCopiesAreChargedWhileTheyLive) {
  // A staging copy's bytes are charged while it is held and while its free
  // list keeps it, texels filled off the UI thread while they wait for it
  // (a whole fill's are the copy's own bytes, handed over: charged once);
  // each charge goes back with what it was for.
  constexpr int64_t kCopy = 64 * 32 * 4;
  const int64_t base = PictureBudgetInUse();
  Ref<T3DTexture9> t = Store->CreateTexture(0, 64, 32, false, false);
  EXPECT_EQ(PictureBudgetInUse(), base) << "a default-pool texture holds no system memory";
  std::thread worker([&] {
    Fill(t.Get(), TRect{0, 0, 64, 32}, 0xFF00FF00u);
    EXPECT_EQ(PictureBudgetInUse(), base + kCopy);  // the staging copy
    t->Update();
  });
  worker.join();
  EXPECT_EQ(PictureBudgetInUse(), base + kCopy) << "the texels waiting, the copy on its free list without them";
  os::d3d::test::RunPendingWork();
  EXPECT_EQ(PictureBudgetInUse(), base) << "the texels sent";
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(t->Texture, 0, bytes));
  EXPECT_EQ(Pixel(bytes, 64, 63, 31), 0xFF00FF00u);
  EXPECT_EQ(Store->TrimStaging(0), 0) << "the copy kept no bytes";
  // A copy filled on the UI thread keeps its bytes on its free list until
  // trimmed.
  Fill(t.Get(), TRect{0, 0, 64, 32}, 0xFF00FF00u);
  t->Update();
  EXPECT_EQ(PictureBudgetInUse(), base + kCopy);
  EXPECT_EQ(Store->TrimStaging(0), kCopy);
  EXPECT_EQ(PictureBudgetInUse(), base);
  EXPECT_EQ(Store->TrimStaging(0), 0);
  // The trimmed copy is taken again and makes its bytes as it is locked.
  Fill(t.Get(), TRect{0, 0, 2, 2}, 0xFFFF0000u);
  EXPECT_EQ(PictureBudgetInUse(), base + kCopy);
  t->Update();
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(t->Texture, 0, bytes));
  EXPECT_EQ(Pixel(bytes, 64, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(bytes, 64, 63, 31), 0xFF00FF00u);
  t = nullptr;
  Ref<T3DTexture9> volume = Store->CreateVolumeTexture(4, 4, 2, true);
  EXPECT_EQ(PictureBudgetInUse(), base + kCopy + 4 * 4 * 2 * 4);
  volume = nullptr;
  Free(Store);  // its free lists go
  Store = nullptr;
  EXPECT_EQ(PictureBudgetInUse(), base);
}

TEST_F(DevStore, AWorkerWaitingForRoomHasTheIdleUIThreadSendTheTexelsWaiting) {
  // Texels filled on a worker wait for the UI thread, which has nothing to
  // draw and waits for messages: a worker waiting for the room they hold
  // wakes it, it sends them, and their copy goes back to the budget.
  constexpr int64_t kCopy = 64 * 32 * 4;
  const int64_t base = PictureBudgetInUse();
  Ref<T3DTexture9> t = Store->CreateTexture(0, 64, 32, false, false);
  std::thread([&] {
    Fill(t.Get(), TRect{0, 0, 64, 32}, 0xFF00FF00u);
    t->Update();
    Store->TrimStaging(0);
  }).join();
  ASSERT_EQ(os::PictureBlocksWaiting(), kCopy);
  ASSERT_EQ(PictureBudgetInUse(), base + kCopy);
  TPictureBudgetScope scope(base + kCopy + kCopy / 2, TPoint{});
  std::atomic<bool> done{false};
  bool room = false;
  std::thread worker([&] {
    room = WaitForPictureRoom(kCopy);
    done = true;
  });
  while (!done.load()) os::WaitMessageTimeout(50);
  worker.join();
  EXPECT_TRUE(room);
  EXPECT_EQ(os::PictureBlocksWaiting(), 0);
  EXPECT_EQ(PictureBudgetInUse(), base);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(t->Texture, 0, bytes));
  EXPECT_EQ(Pixel(bytes, 64, 63, 31), 0xFF00FF00u);
}

TEST_F(DevStore, AChargeTheBudgetRefusesTrimsTheFreeListsFirst) {
  // Copies kept only for reuse give their bytes back before the budget
  // refuses a picture; what still does not fit is refused, copies locked
  // again included, until memory comes back.
  constexpr int64_t kCopy = 32 * 32 * 4;
  const int64_t base = PictureBudgetInUse();
  T3DTexture9* a = Store->AcquireStaging(0, 32, 32, false).Detach();
  T3DTexture9* b = Store->AcquireStaging(0, 32, 32, false).Detach();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  T3DTexture9* first = a;
  Store->ReleaseStaging(a);
  Store->ReleaseStaging(b);
  ASSERT_EQ(PictureBudgetInUse(), base + 2 * kCopy);
  TPictureBudgetScope scope(base + 2 * kCopy, TPoint{});
  const int64_t refused = PictureChargesRefusedHere();
  TPictureCharge picture;
  ASSERT_TRUE(picture.Take(kCopy + 1)) << "the free lists' bytes given back";
  EXPECT_EQ(PictureBudgetInUse(), base + kCopy + 1);
  EXPECT_EQ(PictureChargesRefusedHere(), refused);
  EXPECT_FALSE(picture.Take(kCopy)) << "nothing left to give back";
  EXPECT_EQ(PictureChargesRefusedHere(), refused + 1);
  EXPECT_EQ(PictureBudgetInUse(), base + kCopy + 1);
  // Copies given back are taken last, and make their bytes as they are
  // locked: refused in a strict scope while the budget cannot hold them.
  Ref<T3DTexture9> again = Store->AcquireStaging(0, 32, 32, false);
  EXPECT_NE(again.Get(), first) << "the copy released last is taken first";
  const TRect all{0, 0, 32, 32};
  {
    TStrictPictureCharges strict;
    Ref<TBitmap> locked = again->GetSurface(0)->Lock(&all, false);
    EXPECT_EQ(locked, nullptr);
    EXPECT_EQ(PictureBudgetInUse(), base + kCopy + 1);
    picture.Release();
    locked = again->GetSurface(0)->Lock(&all, false);
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(PictureBudgetInUse(), base + kCopy);
    auto* sys = dynamic_cast<TSysBitmap*>(locked.Get());
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->Rows[31][127], 0) << "made anew, zeroed";
    EXPECT_TRUE(again->GetSurface(0)->Unlock(locked));
  }
  again = nullptr;  // held, not pooled: it goes with its bytes
  EXPECT_EQ(PictureBudgetInUse(), base);
}

TEST_F(DevStore, IdleFreeListsGiveTheirBytesBackAtAPresent) {
  // A present gives back the copies no one took for kStagingIdleMs; those
  // released since stay ready.
  constexpr int64_t kCopy = 16 * 16 * 4;
  const int64_t base = PictureBudgetInUse();
  T3DTexture9* old = Store->AcquireStaging(0, 16, 16, false).Detach();
  T3DTexture9* recent = Store->AcquireStaging(0, 16, 16, false).Detach();
  Store->ReleaseStaging(old);
  Store->ReleaseStaging(recent);
  T3DTexture9* head = Store->FreeLists[size_t(TTexPool::IndexOf(0, 16, 16, false))];
  ASSERT_NE(head, nullptr);
  ASSERT_NE(head->NextFree, nullptr);
  head->NextFree->PooledAt -= TDevStore::kStagingIdleMs;
  Ref<T3DRenderer9> renderer = New<T3DRenderer9>(nullptr);
  renderer->Store = Store;
  renderer->Present(nullptr, 0, nullptr, 0, 0);
  EXPECT_EQ(PictureBudgetInUse(), base + kCopy);
  EXPECT_EQ(Store->TrimStaging(TDevStore::kStagingIdleMs), 0);
  head->PooledAt -= TDevStore::kStagingIdleMs;
  renderer->Present(nullptr, 0, nullptr, 0, 0);
  EXPECT_EQ(PictureBudgetInUse(), base);
  renderer->Store = nullptr;
}

TEST_F(DevStore, TrimsOnOtherThreadsWhileCopiesComeAndGo) {
  // Threads refused by the budget trim the free lists while this one takes
  // copies, fills them and puts them back, and another store comes and
  // goes: every copy is whole when taken, and every charge comes back.
  // The budget holds two copies of this thread's size and of the other
  // store's (one being trimmed, one made anew meanwhile), never the charges
  // of the threads that trim.
  constexpr int64_t kRoom = 2 * (24 * 24 * 4 + 8 * 8 * 4);
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + kRoom, TPoint{});
  std::atomic<bool> done{false};
  std::vector<std::thread> trimmers;
  for (int i = 0; i < 2; ++i)
    trimmers.emplace_back([&] {
      while (!done.load()) {
        TPictureCharge c;
        if (c.Take(kRoom + 1)) ADD_FAILURE() << "past the budget";
      }
    });
  std::thread stores([&] {
    for (int i = 0; i < 50 && !done.load(); ++i) {
      TDevStore* other = TDevStore::Create(Engine.Get(), nullptr);
      other->Device = Store->Device;
      other->Device->AddRef();
      T3DTexture9* t = other->AcquireStaging(0, 8, 8, false).Detach();
      other->ReleaseStaging(t);
      Free(other);
    }
  });
  for (int i = 0; i < 300; ++i) {
    Ref<T3DTexture9> t = Store->CreateTexture(0, 24, 24, false, false);
    Fill(t.Get(), TRect{0, 0, 24, 24}, 0xFF000000u | uint32_t(i));
    t->Update();
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(os::d3d::test::ReadTextureLevel(t->Texture, 0, bytes));
    if (bytes.size() != 24 * 24 * 4 || Pixel(bytes, 24, 23, 23) != (0xFF000000u | uint32_t(i))) {
      ADD_FAILURE() << "copy " << i << " not whole";
      break;
    }
  }
  stores.join();
  done = true;
  for (auto& t : trimmers) t.join();
  Store->TrimStaging(0);
  EXPECT_EQ(PictureBudgetInUse(), base);
}

TEST(TexPool, OneIndexPerKeyAcrossThreads) {
  // Each thread asks the same 64 new keys, starting at a different one.
  std::vector<std::vector<int32_t>> seen(8, std::vector<int32_t>(64));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] {
      for (int n = 0; n < 64; ++n) {
        const int k = (n + 8 * i) % 64;
        seen[size_t(i)][size_t(k)] = TTexPool::IndexOf(3, 5000 + k, 7, k % 2 == 1);
      }
    });
  for (auto& t : threads) t.join();
  std::set<int32_t> all;
  for (int k = 0; k < 64; ++k) {
    const int32_t index = TTexPool::IndexOf(3, 5000 + k, 7, k % 2 == 1);
    all.insert(index);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[size_t(i)][size_t(k)], index) << k;
  }
  EXPECT_EQ(all.size(), 64u);
  EXPECT_GE(TTexPool::Capacity(), int32_t(all.size()));
}

}  // namespace
