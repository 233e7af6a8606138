/*
 * Converts a rectangle of pixels from one ICC profile to another through Little CMS.
 * LcmsTransformBitmap drives the work: it fetches the shared table of library functions, clips the
 * area, opens both profiles from their bytes, builds one transform and runs it over the rows. The
 * table is created once and afterwards read without locking. InitLcms2 prepares the lock which
 * that creation takes, so it must run before the first conversion.
 */
#include "graphics/colour/kvLcms2.h"

#include <atomic>
#include <climits>

#include "foundation/threads/SysLock.h"
#include "foundation/threads/kxThreads2.h"

namespace {

// Pixel layouts of Little CMS: blue, green, red; and the same with one extra
// byte that the transform leaves alone.
constexpr cmsUInt32Number LcmsTypeBGR8 = 0x40419;
// The 0x80 bit declares the extra channel and 0x4000 places it after the colours instead of before
// them.
constexpr cmsUInt32Number LcmsTypeBGRA8 = 0x44499;

TSysLock gLcmsLock;
std::atomic<TLcmsDll*> gLcms{nullptr};

// Closes the profiles it holds when it goes.
struct TProfilePair {
  TLcmsDll* Lcms;
  cmsHPROFILE Source = nullptr;
  cmsHPROFILE Dest = nullptr;
  // Runs on every return once the pair exists, so a source that opened is closed even when the
  // destination failed. Copying a pair would close its handles twice.
  ~TProfilePair() {
    if (Source) Lcms->cmsCloseProfile(Source);
    if (Dest) Lcms->cmsCloseProfile(Dest);
  }
};

}  // namespace

// The leading :: picks the library's function; the bare name would be this class's own member.
TLcmsDll::TLcmsDll()
    : cmsGetColorSpace(&::cmsGetColorSpace),
      cmsGetDeviceClass(&::cmsGetDeviceClass),
      cmsGetProfileInfo(&::cmsGetProfileInfo),
      cmsCloseProfile(&::cmsCloseProfile),
      cmsOpenProfileFromMem(&::cmsOpenProfileFromMem),
      cmsSetAdaptationState(&::cmsSetAdaptationState),
      cmsCreateTransform(&::cmsCreateTransform),
      cmsDoTransform(&::cmsDoTransform),
      cmsDeleteTransform(&::cmsDeleteTransform) {}

TLcmsDll* GetLcmsDll() {
  // Pairs with the release store below: a thread that sees the pointer also sees the filled table.
  if (TLcmsDll* lcms = gLcms.load(std::memory_order_acquire)) return lcms;
  TScopedLock lock(gLcmsLock);
  // Another thread may have created the table while this one waited for the lock.
  TLcmsDll* lcms = gLcms.load(std::memory_order_acquire);
  if (!lcms) {
    lcms = New<TLcmsDll>().Detach();
    gLcms.store(lcms, std::memory_order_release);
  }
  return lcms;
}

cmsHPROFILE LcmsOpenProfileFromBytes(TLcmsDll* Lcms, std::span<const uint8_t> Bytes, int64_t Offset, int64_t Count) {
  if (!Lcms || !Lcms->cmsOpenProfileFromMem) return nullptr;
  const int64_t o = std::max<int64_t>(Offset, 0);
  // With 100 bytes, Offset 40 and a huge Count this gives 60; Offset 120 gives -20 and so no
  // profile. The 32-bit cap keeps the cast below from wrapping.
  const int64_t n = std::min<int64_t>({int64_t(Bytes.size()) - o, Count, int64_t(UINT32_MAX)});
  if (n < 1) return nullptr;
  return Lcms->cmsOpenProfileFromMem(Bytes.data() + o, cmsUInt32Number(n));
}

// True, 2, False gives 0x2000 + 0x400 = 0x2400; a Quality outside 1 to 3 adds nothing.
uint32_t LcmsTransformFlags(bool BlackPointCompensation, int32_t Quality, bool NullTransform) {
  uint32_t flags = 0;
  if (BlackPointCompensation) flags += 0x2000;
  if (NullTransform) flags += 0x200;
  switch (Quality) {
    case 1: flags += 0x100; break;
    case 2: flags += 0x400; break;
    case 3: flags += 0x800; break;
    default: break;
  }
  return flags;
}

bool LcmsTransformBitmap(TSysBitmap* DestBitmap, TSysBitmap* SourceBitmap, const TRect& DestRect,
                         const TPoint& SourcePos, const TByteString& DestProfileData,
                         const TByteString& SourceProfileData, int32_t Quality) {
  // 1. The library.
  TLcmsDll* lcms = GetLcmsDll();
  if (!lcms || !lcms->IsLoaded()) return false;
  // 2. One format of 24 or 32 bits a pixel on both sides.
  if (DestBitmap->PixelFormat != SourceBitmap->PixelFormat) return false;
  const int32_t bpp = DestBitmap->GetBytesPerPixel();
  if (DestBitmap->PixelFormat->BitsPerPixel != 24 && DestBitmap->PixelFormat->BitsPerPixel != 32) return false;
  // 3. The area.
  int32_t dx = DestRect.Left, dy = DestRect.Top, w = RectWidth32(DestRect), h = RectHeight32(DestRect);
  int32_t sx = SourcePos.X, sy = SourcePos.Y;
  // The row loop does no bounds checks of its own and relies on the clipped values.
  if (!ClipCopyRects(dx, dy, w, h, sx, sy, DestBitmap->Size(), SourceBitmap->Size())) return false;
  // 4. The adaptation state is the library's, process-wide: set it each time.
  lcms->cmsSetAdaptationState(0.0);
  // 5. The profiles, source first, and the transform.
  if (SourceProfileData.IsEmpty() || DestProfileData.IsEmpty()) return false;
  TProfilePair profiles{lcms};
  profiles.Source = LcmsOpenProfileFromBytes(lcms, SourceProfileData.Bytes(), 0, INT32_MAX);
  profiles.Dest = LcmsOpenProfileFromBytes(lcms, DestProfileData.Bytes(), 0, INT32_MAX);
  if (!profiles.Source || !profiles.Dest) return false;
  const cmsUInt32Number layout = bpp == 3 ? LcmsTypeBGR8 : LcmsTypeBGRA8;
  cmsHTRANSFORM transform = lcms->cmsCreateTransform(profiles.Source, layout, profiles.Dest, layout,
                                                     INTENT_PERCEPTUAL, LcmsTransformFlags(false, Quality, false));
  if (!transform) return false;
  // 6. Row by row.
  for (int32_t i = 0; i < h; ++i)
    lcms->cmsDoTransform(transform, SourceBitmap->Rows[size_t(sy + i)] + size_t(sx) * size_t(bpp),
                         DestBitmap->Rows[size_t(dy + i)] + size_t(dx) * size_t(bpp), cmsUInt32Number(w));
  lcms->cmsDeleteTransform(transform);
  // 7. The profiles close with `profiles`.
  return true;
}

void InitLcms2() { SysLockInit(gLcmsLock); }
