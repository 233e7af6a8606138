// The binding to Little CMS 2 (module lcms2): the table of library entry
// points the colour transforms use, one shared instance per process, and the
// bitmap conversion between two ICC profiles given as bytes.
//
// The library is linked in, so the table is always filled; the binding
// keeps the table's shape so that callers ask whether it is loaded.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/SysBitmap.h"

// Little CMS defines TRUE and FALSE as macros, which would replace the
// platform layer's constants of those names: they go again at once.
#include <lcms2.h>
#undef TRUE
#undef FALSE

class TLcmsDll : public TRefObject {
  KV_CLASS(TLcmsDll)
  TLcmsDll();

  decltype(&::cmsGetColorSpace) cmsGetColorSpace = nullptr;
  decltype(&::cmsGetDeviceClass) cmsGetDeviceClass = nullptr;
  decltype(&::cmsGetProfileInfo) cmsGetProfileInfo = nullptr;
  decltype(&::cmsCloseProfile) cmsCloseProfile = nullptr;
  decltype(&::cmsOpenProfileFromMem) cmsOpenProfileFromMem = nullptr;
  decltype(&::cmsSetAdaptationState) cmsSetAdaptationState = nullptr;
  decltype(&::cmsCreateTransform) cmsCreateTransform = nullptr;
  decltype(&::cmsDoTransform) cmsDoTransform = nullptr;
  decltype(&::cmsDeleteTransform) cmsDeleteTransform = nullptr;

  bool IsLoaded() const { return cmsGetColorSpace != nullptr; }
};

// The shared instance, made on first use under the binding's lock.
TLcmsDll* GetLcmsDll();

// The profile in Count bytes of Bytes from Offset (clamped to the data);
// nil when the binding is missing, nothing is left or the library refuses
// the bytes.
cmsHPROFILE LcmsOpenProfileFromBytes(TLcmsDll* Lcms, std::span<const uint8_t> Bytes, int64_t Offset, int64_t Count);

// The transform flags: black-point compensation 0x2000, null transform
// 0x200, and by Quality 0 nothing, 1 no optimisation (0x100), 2 high
// resolution (0x400), 3 low resolution (0x800).
uint32_t LcmsTransformFlags(bool BlackPointCompensation, int32_t Quality, bool NullTransform);

// Converts SourceBitmap's pixels at SourcePos into DestBitmap within
// DestRect, from the source profile to the destination profile, row by row.
// False, writing nothing, when the binding is missing, the bitmaps differ in
// format or are not 24 or 32 bits a pixel, clipping leaves nothing, or no
// transform can be made from the profile bytes. The fourth byte of 32-bit
// pixels is not written.
bool LcmsTransformBitmap(TSysBitmap* DestBitmap, TSysBitmap* SourceBitmap, const TRect& DestRect,
                         const TPoint& SourcePos, const TByteString& DestProfileData,
                         const TByteString& SourceProfileData, int32_t Quality);

// Module start-up: the binding's lock.
void InitLcms2();
