/*
 * Keeps the process-wide colour profiles and turns single sRGB colours into another profile's
 * through a table lookup. TransformColor drives the lookup: on a profile's first use it fills a
 * grid with untransformed colours, lets a transform obtained from ColorTransformHook rewrite the
 * grid in place, and stores it on the profile; after that CubeLookup blends neighbouring grid
 * cells. InitColorProfile has to run before this, since it sets up the lock that guards cube
 * building and the sRGB profile the transforms start from. When no transform results, colours pass
 * through as they came.
 */
#include "graphics/colour/kvColorProfile.h"

#include <algorithm>
#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/colour/kvColorProfileData.inc"

TColorProfile* sRGBProfile = nullptr;
TColorProfile* YUVsRGBProfile = nullptr;
TColorProfile* AdobeRGBProfile = nullptr;
TColorProfile* FunkyRGBProfile = nullptr;
TColorProfile* DisplayProfile = nullptr;
bool ColorManagementOff = false;
TColorTransformHook ColorTransformHook = nullptr;

namespace {

// The description every standard sRGB profile carries, and how far into the
// bytes it is looked for.
constexpr std::string_view SRGBDescription = "sRGB IEC61966-2.1";
constexpr int64_t SRGBDescriptionLimit = 512;

// The colour cube's size.
constexpr int32_t CubeSide = 32;

TColorTransform* gEmptyTransform = nullptr;
std::vector<TProfileLoaderRec> gProfileLoaders;
// One lock for the cubes of all profiles.
TSysLock gCubeLock;

// The V / 4 term stretches the scale to full range: level 31 is 248 + 7 = 255.
int32_t CubeLevel(int32_t V) { return 8 * V + V / 4; }

// a + ((b − a) · f + 32767) div 65536 per byte, the division truncating
// toward zero.
TFColor LerpCube(TFColor A, TFColor B, int32_t F) {
  // The order of the ends matters, because truncation goes toward zero: at F = 32768, 0 to 10
  // gives 5, but 10 to 0 gives 6. The largest product, about 255 × 65535, fits 32 bits.
  auto lerp = [F](int32_t a, int32_t b) { return uint8_t(a + ((b - a) * F + 32767) / 65536); };
  return TFColor{lerp(A.B, B.B), lerp(A.G, B.G), lerp(A.R, B.R)};
}

// Index and fraction of one channel value.
void CubeIndex(uint8_t C, int32_t& Index, int32_t& Fraction) {
  // The factor keeps Index at 30 or below, so Index + 1 stays inside the 32 cells. For C = 255, t
  // = 2031585 gives index 30 and remainder 65505; adding the index makes exactly 65535, which the
  // lookups read as cell 31 alone.
  const int32_t t = int32_t(C) * 7967;
  Index = t >> 16;
  Fraction = (t & 0xFFFF) + Index;
}

}  // namespace

// ---------------------------------------------------------------------------
// Profiles and transforms

Ref<TColorProfile> TColorProfile::Create(std::span<const uint8_t> Data, const String& Name) {
  Ref<TColorProfile> p = New<TColorProfile>();
  p->Name = Name;
  p->Data = TByteString(Data);
  return p;
}

void TColorProfile::Dispose() {
  FreeAndNil(Lut);
  TRefObject::Dispose();
}

TColorTransform::TColorTransform(TColorProfile* Source, TColorProfile* Dest) : Source(Source), Dest(Dest) {
  ::AddRef(Source);
  ::AddRef(Dest);
}

void TColorTransform::Dispose() {
  FreeAndNil(Source);
  FreeAndNil(Dest);
  TRefObject::Dispose();
}

int64_t FindAsciiInBytes(std::span<const uint8_t> Bytes, std::string_view Text, int64_t Limit) {
  const int64_t n = std::min<int64_t>(Limit, int64_t(Bytes.size()));
  const int64_t len = int64_t(Text.size());
  // The whole match must fit the window: 17 characters with a limit of 512 can start at 495 at the
  // latest. Text longer than the window makes the bound negative, so the loop is skipped.
  for (int64_t p = 0; p <= n - len; ++p)
    if (std::memcmp(Bytes.data() + p, Text.data(), size_t(len)) == 0) return p;
  return -1;
}

Ref<TColorProfile> CreateColorProfile(const TByteString& Data, const String& Name) {
  if (Data.IsEmpty()) return nullptr;
  if (sRGBProfile && FindAsciiInBytes(Data.Bytes(), SRGBDescription, SRGBDescriptionLimit) >= 0)
    return Ref<TColorProfile>(sRGBProfile);
  Ref<TColorProfile> p = New<TColorProfile>();
  p->Name = Name;
  p->Data = Data;
  return p;
}

TColorProfile* GetDisplayProfile() { return DisplayProfile ? DisplayProfile : sRGBProfile; }

void SetDisplayProfile(TColorProfile* Profile, bool Adopt) {
  // The new reference is taken before the old one is released, so setting the current profile
  // again cannot destroy it in between.
  if (!Adopt) AddRef(Profile);
  TColorProfile* old = DisplayProfile;
  DisplayProfile = Profile;
  Free(old);
}

Ref<TColorTransform> GetEmptyColorTransform() {
  if (gEmptyTransform) return Ref<TColorTransform>(gEmptyTransform);
  return New<TEmptyColorTransform>();
}

bool ResolveProfiles(TColorProfile*& Source, TColorProfile*& Dest) {
  if (!Source) Source = sRGBProfile;
  if (!Dest) Dest = DisplayProfile ? DisplayProfile : sRGBProfile;
  if (!Source || !Dest) return false;
  return Source != Dest;
}

Ref<TColorTransform> CreateColorTransform(TColorProfile* Source, TColorProfile* Dest) {
  // ResolveProfiles writes the defaults back into these by-value parameters, so the hook below
  // gets the resolved profiles and the caller's pointers stay as they were.
  if (!ColorTransformHook || !ResolveProfiles(Source, Dest)) return nullptr;
  Ref<TColorTransform> t = ColorTransformHook(Source, Dest);
  if (dynamic_cast<TEmptyColorTransform*>(t.Get())) return nullptr;
  return t;
}

// ---------------------------------------------------------------------------
// The colour cube

void FillIdentityColorCube(TSysBitmap* Bitmap) {
  KvAssert(Bitmap->GetBytesPerPixel() == 3 && Bitmap->Width >= CubeSide && Bitmap->Height >= CubeSide * CubeSide);
  for (int32_t b = 0; b < CubeSide; ++b) {
    for (int32_t g = 0; g < CubeSide; ++g) {
      // Green steps one row and blue 32 rows, so b = 2, g = 3 is row 67. TFColor lists blue first,
      // hence the order of the initialiser.
      TFColor* row = Bitmap->Rows24[size_t(b * CubeSide + g)];
      for (int32_t r = 0; r < CubeSide; ++r)
        row[r] = TFColor{uint8_t(CubeLevel(b)), uint8_t(CubeLevel(g)), uint8_t(CubeLevel(r))};
    }
  }
}

TFColor CubeLookupRow(const TFColor* Row, int32_t Index, int32_t Fraction) {
  if (Fraction == 0) return Row[Index];
  if (Fraction >= 65535) return Row[Index + 1];
  return LerpCube(Row[Index], Row[Index + 1], Fraction);
}

// Blends two neighbouring green rows of one blue plane, each already blended along red. The early
// returns also keep the unneeded row from being read.
TFColor CubeLookupPlane(TSysBitmap* Lut, int32_t RowIndex, int32_t RedIndex, int32_t RedFraction,
                        int32_t GreenFraction) {
  auto row = [&](int32_t i) { return CubeLookupRow(Lut->Rows24[size_t(i)], RedIndex, RedFraction); };
  if (GreenFraction == 0) return row(RowIndex);
  if (GreenFraction >= 65535) return row(RowIndex + 1);
  return LerpCube(row(RowIndex), row(RowIndex + 1), GreenFraction);
}

// Needs a profile whose Lut is set, which TransformColor checks first. White gives index 30 and
// fraction 65535 on each channel: row 30 × 32 + 30 = 990, plus 32 for blue and 1 for green, is
// 1023, the last row, read at column 31.
TFColor CubeLookup(TColorProfile* Profile, TFColor Src) {
  int32_t ir, fr, ig, fg, ib, fb;
  CubeIndex(Src.R, ir, fr);
  CubeIndex(Src.G, ig, fg);
  CubeIndex(Src.B, ib, fb);
  TSysBitmap* lut = Profile->Lut;
  const int32_t row = ib * CubeSide + ig;
  auto plane = [&](int32_t r) { return CubeLookupPlane(lut, r, ir, fr, fg); };
  if (fb == 0) return plane(row);
  if (fb >= 65535) return plane(row + CubeSide);
  return LerpCube(plane(row), plane(row + CubeSide), fb);
}

void TransformColor(TColorProfile* Profile, TFColor& Dst, TFColor Src) {
  // 1. No profile: the display's, or no conversion.
  if (!Profile) {
    // Recurses at most once, as the profile passed on is not nil.
    if (DisplayProfile)
      TransformColor(DisplayProfile, Dst, Src);
    else
      Dst = Src;
    return;
  }
  // 2. The cube, made once under the cube lock (checked again inside).
  if (!Profile->LutReady.load(std::memory_order_acquire)) {
    TScopedLock lock(gCubeLock);
    if (!Profile->LutReady.load(std::memory_order_relaxed)) {
      // For sRGBProfile itself source and destination are the same object, so no transform comes
      // back and Lut stays nil.
      Ref<TColorTransform> t = CreateColorTransform(sRGBProfile, Profile);
      if (t) {
        Ref<TSysBitmap> lut = CreateSysBitmap(CubeSide, CubeSide * CubeSide, pfR8G8B8);
        FillIdentityColorCube(lut.Get());
        // Rewriting the identity grid in place turns each cell into the answer for the colour it
        // held.
        t->Transform(lut.Get());
        Profile->Lut = lut.Detach();
      }
      // Set even when no cube was made, so the attempt is not repeated: a ColorTransformHook
      // installed after a profile's first use here does not reach that profile.
      Profile->LutReady.store(true, std::memory_order_release);
    }
  }
  // 3. Through the cube when there is one.
  Dst = Profile->Lut ? CubeLookup(Profile, Src) : Src;
}

// ---------------------------------------------------------------------------
// Profile loaders and start-up

void RegisterProfileLoader(TProfileLoader Loader, const std::vector<String>& Extensions) {
  // Room for 8 entries at first, then twice as many each time.
  if (gProfileLoaders.size() == gProfileLoaders.capacity())
    gProfileLoaders.reserve(std::max<size_t>(8, gProfileLoaders.capacity() * 2));
  gProfileLoaders.push_back(TProfileLoaderRec{Loader, Extensions});
}

// This is the live list, so iterators into it do not survive a registration that reallocates it.
const std::vector<TProfileLoaderRec>& ProfileLoaders() { return gProfileLoaders; }

void InitColorProfile() {
  SysLockInit(gCubeLock);
  sRGBProfile = TColorProfile::Create(sRGBProfileData, u"sRGB").Detach();
  // Create does not search the bytes for the sRGB description as CreateColorProfile does, so this
  // stays an object of its own.
  YUVsRGBProfile = TColorProfile::Create(sRGBProfileData, u"YUVsRGB").Detach();
  AdobeRGBProfile = TColorProfile::Create(AdobeRGBProfileData, u"AdobeRGB").Detach();
  FunkyRGBProfile = TColorProfile::Create(FunkyRGBProfileData, u"FunkyRGB").Detach();
  gEmptyTransform = New<TEmptyColorTransform>().Detach();
}
