/*
 * Makes colour lookup tables as bitmaps and keeps them ready for drawing. The fill functions write
 * an identity or video cube, or a ramp, into memory the caller supplies. The grading texture locks
 * its device surface, fills it from a source bitmap or the identity, runs the filter chain over
 * it, and keeps the result until it is released. Cubes for video frames live in two process-wide
 * slots instead, each tagged with the name of its target profile and guarded by one lock, which
 * InitColorGradeGenerator creates before threads need it.
 */
#include "show/objects/ColorGradeGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/colour/kvColorProfile.h"
#include "show/objects/kvGlmObjectFilters.h"

namespace {

constexpr int32_t kSide = 32;
constexpr int32_t kCubeRows = kSide * kSide;
constexpr int32_t kRampWidth = 256;
constexpr int32_t kRampHeight = 16;

// level(v) of the grid, read from the identity cube's first row (red).
struct TLevels {
  uint8_t V[kSide];
  TLevels() {
    Ref<TSysBitmap> cube = CreateSysBitmap(kSide, kCubeRows, pfR8G8B8);
    FillIdentityColorCube(cube.Get());
    for (int32_t k = 0; k < kSide; ++k) V[k] = cube->Rows24[0][k].R;
  }
};

const TLevels& Levels() {
  static const TLevels levels;
  return levels;
}

void RequireCube32(TSysBitmap* Bitmap) {
  KvAssert(Bitmap && Bitmap->GetBytesPerPixel() == 4 && Bitmap->Width >= kSide && Bitmap->Height >= kCubeRows);
}

// The video lookup cache: slot 0 the identity cube, slot 1 the video cube.
struct TLutSlot {
  TSysBitmap* Bitmap = nullptr;  // owned
  String ProfileName;
};
TCriticalSection* gLutLock = nullptr;
TLutSlot gLutSlots[2];

// Creating the lock is itself unguarded, so the first call belongs to start-up. The detached
// object then stays for the life of the process.
TCriticalSection* LutLock() {
  if (!gLutLock) gLutLock = New<TCriticalSection>().Detach();
  return gLutLock;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fills

void FillIdentityLut24(TSysBitmap* Bitmap) {
  FillIdentityColorCube(Bitmap);
}

void FillIdentityLut32(TSysBitmap* Bitmap) {
  RequireCube32(Bitmap);
  Ref<TSysBitmap> cube = CreateSysBitmap(kSide, kCubeRows, pfR8G8B8);
  FillIdentityColorCube(cube.Get());
  // The identity is built with three bytes a pixel and widened here to blue, green, red, alpha in
  // memory order.
  for (int32_t y = 0; y < kCubeRows; ++y) {
    const TFColor* src = cube->Rows24[size_t(y)];
    uint8_t* dst = Bitmap->Rows[size_t(y)];
    for (int32_t x = 0; x < kSide; ++x) {
      dst[4 * x] = src[x].B;
      dst[4 * x + 1] = src[x].G;
      dst[4 * x + 2] = src[x].R;
      dst[4 * x + 3] = 255;
    }
  }
}

void FillYuvToRgbCube(TSysBitmap* Bitmap) {
  RequireCube32(Bitmap);
  const TLevels& level = Levels();
  // Rounded to a single, truncated toward zero, limited to 0..255.
  auto byte = [](double V) {
    const float f = float(V);
    // The negated test also sends a NaN to 0. The upper limit is applied before the cast, because
    // a larger value would not fit the byte.
    if (!(f > 0)) return uint8_t(0);
    return uint8_t(std::min(std::trunc(f), 255.0f));
  };
  for (int32_t i = 0; i < kSide; ++i) {
    // Example: i = 2 is level 16, so yt is 0. With j = k = 16 (level 132), u and v are both 4, and
    // row 80, column 16 gets blue 8.07 cut to 8, green below zero so 0, and red 6.38 cut to 6.
    const double yt = (double(level.V[i]) - 16) * 1.1643835616438356;
    for (int32_t j = 0; j < kSide; ++j) {
      const double u = double(level.V[j]) - 128;
      uint8_t* row = Bitmap->Rows[size_t(i * kSide + j)];
      for (int32_t k = 0; k < kSide; ++k) {
        const double v = double(level.V[k]) - 128;
        row[4 * k] = byte(yt + u * 2.018);
        row[4 * k + 1] = byte(yt - v * 0.813 - u * 0.391);
        row[4 * k + 2] = byte(yt + v * 1.596);
        row[4 * k + 3] = 255;
      }
    }
  }
}

void FillIdentityRamp(TSysBitmap* Bitmap) {
  KvAssert(Bitmap && Bitmap->GetBytesPerPixel() == 4 && Bitmap->Width >= kRampWidth);
  if (Bitmap->Height <= 0) return;
  uint8_t* first = Bitmap->Rows[0];
  for (int32_t x = 0; x < kRampWidth; ++x) {
    const uint8_t c = uint8_t(x);
    first[4 * x] = first[4 * x + 1] = first[4 * x + 2] = c;
    first[4 * x + 3] = 255;
  }
  for (int32_t y = 1; y < Bitmap->Height; ++y) std::memcpy(Bitmap->Rows[size_t(y)], first, size_t(kRampWidth) * 4);
}

// ---------------------------------------------------------------------------
// Video lookups

TSysBitmap* GetVideoColorLut(bool Identity, TColorProfile* Profile) {
  // Held through the whole build, so a second thread asking for the same cube waits and then finds
  // it in the slot. A later call for the same kind with another profile frees the bitmap returned
  // here.
  TScopedLock lock(LutLock());
  TColorProfile* target = ColorManagementOff ? nullptr : (Profile ? Profile : GetDisplayProfile());
  const String name = target ? target->Name : String();
  TLutSlot& slot = gLutSlots[Identity ? 0 : 1];
  if (slot.Bitmap && slot.ProfileName == name) return slot.Bitmap;
  // Emptied before the build: if creating or transforming the cube throws, the slot holds no
  // bitmap and the next call starts over.
  FreeAndNil(slot.Bitmap);
  Ref<TSysBitmap> cube = CreateSysBitmap(kSide, kCubeRows, pfA8R8G8B8);
  if (Identity) FillIdentityLut32(cube.Get());
  else FillYuvToRgbCube(cube.Get());
  if (target) {
    // Nil when the two profiles are one.
    Ref<TColorTransform> t = CreateColorTransform(Identity ? sRGBProfile : YUVsRGBProfile, target);
    if (t) t->Transform(cube.Get());
  }
  slot.Bitmap = cube.Detach();
  slot.ProfileName = name;
  return slot.Bitmap;
}

void FreeVideoColorLuts() {
  TScopedLock lock(LutLock());
  for (TLutSlot& s : gLutSlots) {
    FreeAndNil(s.Bitmap);
    s.ProfileName = String();
  }
}

void InitColorGradeGenerator() {
  LutLock();
}

// ---------------------------------------------------------------------------
// Grading textures

TCustomColorGradeTexture::TCustomColorGradeTexture(T3DScreen* AScreen, bool AVolume)
    : TCustomColoringTexture(AScreen), Volume(AVolume) {}

// Passing the same bitmap again changes only who owns it. The device texture is not rebuilt here,
// so a new source has to be set before SetFilters, which fills the texture from it.
void TCustomColorGradeTexture::SetSource(TBitmap* Bitmap, bool Owns) {
  if (OwnsSource && Source && Source != Bitmap) ::Release(Source);
  Source = Bitmap;
  OwnsSource = Owns;
}

void TCustomColorGradeTexture::SetFilters(TObjectFilter* Chain) {
  Filters = Chain;
  ReleaseTexture();
  GetTexture();
}

// The starting values are a copy of Source if there is one, otherwise the identity. The filters
// then change them in place, so their order in the chain matters.
void TCustomColorGradeTexture::Fill(TSysBitmap* Bitmap) {
  const int32_t w = Volume ? kSide : kRampWidth, h = Volume ? kCubeRows : kRampHeight;
  if (Source) Bitmap->CopyRect(TRect{0, 0, w, h}, Source, TPoint{0, 0}, 0);
  else if (Volume) FillIdentityLut32(Bitmap);
  else FillIdentityRamp(Bitmap);
  // A ramp's per-channel filters work on row 0 and copy it into the others.
  if (Filters) ApplyChain(Filters, Bitmap, w, Volume ? h : 1);
}

T3DTexture* TCustomColorGradeTexture::GetTexture() {
  // Made by the slide loader too: the renderer stays while it is used.
  TRendererGuard guard;
  // A lookup whose texels the budget refused to send is drawn as it is
  // until memory came back, then made and filled again whole.
  if (Texture && !Texture->CopyRefusal.Over()) return Texture.Get();
  ReleaseTexture();
  if (!Screen || !Screen->IsReady()) return Texture.Get();
  T3DRenderer* r = Screen->Renderer.Get();
  Ref<T3DTexture> tex = Volume ? r->CreateVolumeTexture(kSide, kSide, kSide)
                               : r->CreateTexture(0, TTextureSize{kRampWidth, kRampHeight},
                                                  TTextureSize{kRampWidth, kRampHeight}, false);
  if (!tex) return nullptr;
  T3DSurface* surface = tex->GetSurface(0);
  if (!surface) return nullptr;
  if (Volume) {
    auto* box = dynamic_cast<TVolumeSurface*>(surface);
    if (!box) return nullptr;
    // The locked box is treated as one bitmap of 32 × 1024, its 32 slices lying below one another,
    // which is the cube layout the fills write.
    Ref<TBitmap> locked = box->LockBox(0, false);
    auto* bitmap = dynamic_cast<TSysBitmap*>(locked.Get());
    if (!bitmap) return nullptr;
    Fill(bitmap);
    box->UnlockBox(locked);
  } else {
    const TRect all{0, 0, kRampWidth, kRampHeight};
    Ref<TBitmap> locked = surface->Lock(&all, false);
    auto* bitmap = dynamic_cast<TSysBitmap*>(locked.Get());
    if (!bitmap) return nullptr;
    Fill(bitmap);
    surface->Unlock(locked);
  }
  // Stored only after the fill and unlock. A step that fails earlier leaves Texture unset, and the
  // next call tries again.
  Texture = tex;
  Texture->OnRelease = TSimple3DNotify::Of<&TCustomColoringTexture::ReleaseTexture>(static_cast<TCustomColoringTexture*>(this));
  return Texture.Get();
}

void TCustomColorGradeTexture::Dispose() {
  // The source is dropped before the base class disposes of the rest, and only if SetSource passed
  // ownership.
  if (OwnsSource && Source) ::Release(Source);
  Source = nullptr;
  OwnsSource = 0;
  TCustomColoringTexture::Dispose();
}
