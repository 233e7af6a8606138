// Colour management: ICC profiles as shared objects, transforms between two
// profiles made through one replaceable factory hook, the built-in profiles,
// the display's profile, and the fast conversion of single colours from sRGB
// into any profile through a 32 × 32 × 32 colour cube.
//
// Colour management never fails loudly: no hook, no display profile,
// identical profiles or unreadable profile bytes let colours and pictures
// pass unchanged. Profiles compare by identity (sRGBProfile and
// YUVsRGBProfile hold the same bytes and are still two profiles).
//
// Colour cube layout: a 32 × 1024 "R8G8B8" bitmap whose pixel (r, b × 32 + g)
// holds what the grid colour (level(r), level(g), level(b)) becomes in the
// profile, level(v) = 8v + v div 4 (0, 8, 16, 24, 33 … 247, 255).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/SysBitmap.h"

class TStream;

class TColorProfile : public TRefObject {
  KV_CLASS(TColorProfile)
  // "sRGB", "YUVsRGB", "AdobeRGB", "FunkyRGB" for the built-in profiles, else
  // the name its creator gave (a file name).
  String Name;
  // The ICC profile as stored in a profile file; shared with whoever made
  // the profile through CreateColorProfile.
  TByteString Data;
  // Set once the cube has been attempted, whether one resulted or not; set
  // after Lut (release), so a thread that reads it True sees the cube.
  std::atomic<bool> LutReady{false};
  // The colour cube, or nil. Owned.
  TSysBitmap* Lut = nullptr;

  // A new profile with its own copy of the bytes.
  static Ref<TColorProfile> Create(std::span<const uint8_t> Data, const String& Name);

 protected:
  void Dispose() override;
};

class TColorTransform : public TRefObject {
  KV_CLASS(TColorTransform)
  // Takes a reference to each profile that is given.
  TColorTransform(TColorProfile* Source, TColorProfile* Dest);

  TColorProfile* Source = nullptr;
  TColorProfile* Dest = nullptr;

  // Converts Bitmap's pixels in place from Source to Dest.
  virtual void Transform(TSysBitmap* Bitmap) = 0;

 protected:
  void Dispose() override;
};

// A conversion that changes nothing.
class TEmptyColorTransform : public TColorTransform {
  KV_CLASS(TEmptyColorTransform)
  TEmptyColorTransform() : TColorTransform(nullptr, nullptr) {}
  void Transform(TSysBitmap*) override {}
};

// The built-in profiles (the module holds one reference to each).
extern TColorProfile* sRGBProfile;
extern TColorProfile* YUVsRGBProfile;
extern TColorProfile* AdobeRGBProfile;
extern TColorProfile* FunkyRGBProfile;
// The display's profile; nil means sRGB.
extern TColorProfile* DisplayProfile;
// Part of this module's names for the playback side; nothing here reads it.
extern bool ColorManagementOff;

// Makes the transform between two profiles (both given); nil when it makes
// none. The result carries one reference for the caller.
using TColorTransformHook = Ref<TColorTransform> (*)(TColorProfile* Source, TColorProfile* Dest);
extern TColorTransformHook ColorTransformHook;

// A reader of the profile embedded in a kind of file.
using TProfileLoader = Ref<TColorProfile> (*)(TStream* Stream, const String& Name);
struct TProfileLoaderRec {
  TProfileLoader Loader = nullptr;
  std::vector<String> Extensions;
};

// Nil for empty Data. Bytes holding "sRGB IEC61966-2.1" with its last byte
// within the first 512 answer sRGBProfile (a new reference); otherwise a new
// profile named Name that shares Data.
Ref<TColorProfile> CreateColorProfile(const TByteString& Data, const String& Name);
// DisplayProfile, or sRGBProfile when none is set; no new reference.
TColorProfile* GetDisplayProfile();
// Stores Profile (nil allowed) as the display profile, releasing the
// previous one; takes a new reference unless Adopt passes the caller's.
void SetDisplayProfile(TColorProfile* Profile, bool Adopt);
// The shared identity transform (a new one when it is gone).
Ref<TColorTransform> GetEmptyColorTransform();
// Nil Source: sRGB; nil Dest: the display's profile, else sRGB. False when
// either is still nil; else True exactly when they are different objects.
bool ResolveProfiles(TColorProfile*& Source, TColorProfile*& Dest);
// Nil without a hook or when ResolveProfiles says False; otherwise the
// hook's answer for the resolved profiles, where an identity transform
// counts as none.
Ref<TColorTransform> CreateColorTransform(TColorProfile* Source, TColorProfile* Dest);
// One colour from sRGB into Profile (nil: the display's profile; with none
// set, Dst := Src) through the profile's cube, made on first use.
void TransformColor(TColorProfile* Profile, TFColor& Dst, TFColor Src);
// Writes the untransformed grid into a 32 × 1024 three-byte bitmap.
void FillIdentityColorCube(TSysBitmap* Bitmap);

// The trilinear cube lookup in 16.16 fixed point: per channel t = c · 7967,
// index t shr 16, fraction (t and 0xFFFF) + index. A fraction of 0 reads the
// lower cell only, one of 65535 the upper only. Along red within a row,
// then between the green rows, then between the blue planes (32 rows apart).
TFColor CubeLookupRow(const TFColor* Row, int32_t Index, int32_t Fraction);
TFColor CubeLookupPlane(TSysBitmap* Lut, int32_t RowIndex, int32_t RedIndex, int32_t RedFraction,
                        int32_t GreenFraction);
TFColor CubeLookup(TColorProfile* Profile, TFColor Src);

// The first position p < min(Limit, size) − length(Text) + 1 at which Text's
// characters, each a byte, stand in Bytes; −1 when none. Case-sensitive.
int64_t FindAsciiInBytes(std::span<const uint8_t> Bytes, std::string_view Text, int64_t Limit);

// Appends a profile reader with the extensions of the files it reads. The
// list offers no lookup: loaders call their readers themselves.
void RegisterProfileLoader(TProfileLoader Loader, const std::vector<String>& Extensions);
const std::vector<TProfileLoaderRec>& ProfileLoaders();

// Module start-up: the loader list, the cube lock, the built-in profiles and
// the shared identity transform.
void InitColorProfile();
