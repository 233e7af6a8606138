#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/colour/kvICCColorProfile.h"
#include "graphics/colour/kvLcms2.h"

namespace {

// A profile made by Little CMS: its own sRGB, described "sRGB built-in".
TByteString LcmsSRGBBytes() {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(h, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(h, bytes.data(), &size);
  cmsCloseProfile(h);
  return TByteString(std::move(bytes));
}

// Bytes of Size zeros with the sRGB description at Offset.
TByteString WithSRGBText(size_t Size, size_t Offset) {
  std::vector<uint8_t> bytes(Size);
  std::memcpy(bytes.data() + Offset, "sRGB IEC61966-2.1", 17);
  return TByteString(std::move(bytes));
}

TFColor Color(uint8_t R, uint8_t G, uint8_t B) { return TFColor{B, G, R}; }

bool Near(TFColor A, TFColor B, int Tolerance) {
  return std::abs(A.B - B.B) <= Tolerance && std::abs(A.G - B.G) <= Tolerance && std::abs(A.R - B.R) <= Tolerance;
}

bool SameBytes(TSysBitmap* A, const std::vector<uint8_t>& Before) {
  std::vector<uint8_t> now;
  for (int32_t y = 0; y < A->Height; ++y) now.insert(now.end(), A->Rows[size_t(y)], A->Rows[size_t(y)] + A->Width * A->GetBytesPerPixel());
  return now == Before;
}

std::vector<uint8_t> BytesOf(TSysBitmap* A) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < A->Height; ++y) v.insert(v.end(), A->Rows[size_t(y)], A->Rows[size_t(y)] + A->Width * A->GetBytesPerPixel());
  return v;
}

Ref<TSysBitmap> Ramp(int32_t W, int32_t H, TPixelFormat* F) {
  Ref<TSysBitmap> b = CreateSysBitmap(W, H, F);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t i = 0; i < W * F->BytesPerPixel; ++i) b->Rows[size_t(y)][i] = uint8_t(i * 53 + y * 31 + 7);
  return b;
}

// Replaces the colour-transform hook for one test.
class HookGuard {
 public:
  explicit HookGuard(TColorTransformHook Hook) : FOld(ColorTransformHook) { ColorTransformHook = Hook; }
  ~HookGuard() { ColorTransformHook = FOld; }

 private:
  TColorTransformHook FOld;
};

std::vector<std::pair<TColorProfile*, TColorProfile*>> gHookCalls;

}  // namespace

TEST(ColorProfile, CreateColorProfileRecognisesSRGBWithinTheFirst512Bytes) {
  EXPECT_EQ(nullptr, CreateColorProfile(TByteString(), u"x").Get());
  // The text's last byte is the 512th: the shared profile.
  EXPECT_EQ(sRGBProfile, CreateColorProfile(WithSRGBText(600, 495), u"a").Get());
  // One further: a new profile that shares the caller's bytes.
  const TByteString late = WithSRGBText(600, 496);
  Ref<TColorProfile> p = CreateColorProfile(late, u"b.icc");
  ASSERT_TRUE(p);
  EXPECT_NE(sRGBProfile, p.Get());
  EXPECT_EQ(u"b.icc", p->Name);
  EXPECT_EQ(late.Identity(), p->Data.Identity());
  // Create keeps its own copy.
  Ref<TColorProfile> copy = TColorProfile::Create(late.Bytes(), u"c");
  EXPECT_NE(late.Identity(), copy->Data.Identity());
  EXPECT_TRUE(copy->Data == late);
  // The built-in sRGB bytes are recognised; YUVsRGB is a profile of its own.
  EXPECT_EQ(sRGBProfile, CreateColorProfile(sRGBProfile->Data, u"s").Get());
  EXPECT_NE(sRGBProfile, YUVsRGBProfile);
  EXPECT_TRUE(sRGBProfile->Data == YUVsRGBProfile->Data);
  EXPECT_EQ(u"AdobeRGB", AdobeRGBProfile->Name);

  const uint8_t bytes[] = {'a', 'b', 'c', 'a', 'b'};
  EXPECT_EQ(2, FindAsciiInBytes(bytes, "cab", 100));
  EXPECT_EQ(-1, FindAsciiInBytes(bytes, "cab", 4));
  EXPECT_EQ(-1, FindAsciiInBytes(bytes, "Ab", 100));
}

TEST(ColorProfile, IdentityCubeAndLookup) {
  Ref<TSysBitmap> cube = CreateSysBitmap(32, 1024, pfR8G8B8);
  FillIdentityColorCube(cube.Get());
  const uint8_t levels[] = {0, 8, 16, 24, 33, 41};
  for (int32_t v = 0; v < 6; ++v) EXPECT_EQ(levels[v], cube->Rows24[0][v].R);
  EXPECT_EQ(247, cube->Rows24[0][30].R);
  EXPECT_EQ(255, cube->Rows24[0][31].R);
  // Row b × 32 + g: blue 2, green 5.
  EXPECT_EQ(16, cube->Rows24[2 * 32 + 5][0].B);
  EXPECT_EQ(41, cube->Rows24[2 * 32 + 5][0].G);

  // Channels of 0 and 255 read exactly one cell: mark the corner cells.
  Ref<TColorProfile> p = TColorProfile::Create({}, u"marked");
  cube->Rows24[31 * 32 + 31][31] = TFColor{1, 2, 3};
  cube->Rows24[31 * 32 + 0][31] = TFColor{4, 5, 6};
  cube->Rows24[0][0] = TFColor{7, 8, 9};
  p->Lut = cube.Detach();
  p->LutReady = true;
  TFColor out;
  TransformColor(p.Get(), out, Color(255, 255, 255));
  EXPECT_TRUE(Near(TFColor{1, 2, 3}, out, 0));
  TransformColor(p.Get(), out, Color(255, 0, 255));
  EXPECT_TRUE(Near(TFColor{4, 5, 6}, out, 0));
  TransformColor(p.Get(), out, Color(0, 0, 0));
  EXPECT_TRUE(Near(TFColor{7, 8, 9}, out, 0));

  // Halfway ties round as a + ((b − a) · f + 32767) div 65536, toward zero.
  const TFColor row[2] = {TFColor{10, 0, 200}, TFColor{0, 10, 201}};
  const TFColor half = CubeLookupRow(row, 0, 32768);
  EXPECT_EQ(6, half.B);  // −4.5 truncates to −4
  EXPECT_EQ(5, half.G);  // 5.5 truncates to 5
  EXPECT_EQ(201, CubeLookupRow(row, 0, 65535).R);
}

TEST(ColorProfile, TransformColorThroughProfiles) {
  // sRGB into sRGB: nothing to do, and no cube.
  TFColor out;
  TransformColor(sRGBProfile, out, Color(10, 20, 30));
  EXPECT_TRUE(Near(Color(10, 20, 30), out, 0));
  EXPECT_EQ(nullptr, sRGBProfile->Lut);
  EXPECT_TRUE(sRGBProfile->LutReady);
  // No profile and no display profile: unchanged.
  TransformColor(nullptr, out, Color(1, 2, 3));
  EXPECT_TRUE(Near(Color(1, 2, 3), out, 0));

  // FunkyRGB turns the primaries around.
  struct Case {
    TFColor In, Want;
  } cases[] = {
      {Color(0, 0, 0), Color(0, 0, 0)},       {Color(255, 255, 255), Color(255, 255, 255)},
      {Color(255, 0, 0), Color(0, 0, 255)},   {Color(0, 255, 0), Color(255, 0, 0)},
      {Color(0, 0, 255), Color(0, 255, 0)},
  };
  for (const Case& c : cases) {
    TransformColor(FunkyRGBProfile, out, c.In);
    EXPECT_TRUE(Near(c.Want, out, 3)) << int(out.R) << " " << int(out.G) << " " << int(out.B);
  }

  // Another copy of sRGB, asked from four threads at once: one cube, close
  // to identity everywhere.
  Ref<TColorProfile> other = CreateColorProfile(LcmsSRGBBytes(), u"lcms-srgb");
  ASSERT_NE(sRGBProfile, other.Get());
  std::vector<std::thread> threads;
  std::vector<TFColor> results(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { TransformColor(other.Get(), results[size_t(i)], Color(90, 140, 200)); });
  for (std::thread& t : threads) t.join();
  for (const TFColor& r : results) EXPECT_TRUE(Near(Color(90, 140, 200), r, 2));
  EXPECT_NE(nullptr, other->Lut);
}

TEST(ColorProfile, CreateColorTransformAsksTheHookForDifferentProfiles) {
  {
    HookGuard none(nullptr);
    EXPECT_EQ(nullptr, CreateColorTransform(YUVsRGBProfile, sRGBProfile).Get());
  }
  HookGuard guard([](TColorProfile* S, TColorProfile* D) -> Ref<TColorTransform> {
    gHookCalls.emplace_back(S, D);
    if (D == AdobeRGBProfile) return GetEmptyColorTransform();
    return New<TICCColorTransform>(S, D);
  });
  gHookCalls.clear();
  EXPECT_EQ(nullptr, CreateColorTransform(nullptr, nullptr).Get());
  EXPECT_TRUE(gHookCalls.empty());
  Ref<TColorTransform> t = CreateColorTransform(YUVsRGBProfile, sRGBProfile);
  ASSERT_TRUE(t);
  EXPECT_EQ(YUVsRGBProfile, t->Source);
  ASSERT_EQ(1u, gHookCalls.size());
  EXPECT_EQ(sRGBProfile, gHookCalls[0].second);
  // An identity answer counts as none.
  EXPECT_EQ(nullptr, CreateColorTransform(nullptr, AdobeRGBProfile).Get());
  EXPECT_EQ(2u, gHookCalls.size());

  // The display profile stands in for a nil destination.
  SetDisplayProfile(FunkyRGBProfile, false);
  TColorProfile* s = nullptr;
  TColorProfile* d = nullptr;
  EXPECT_TRUE(ResolveProfiles(s, d));
  EXPECT_EQ(FunkyRGBProfile, d);
  EXPECT_EQ(FunkyRGBProfile, GetDisplayProfile());
  SetDisplayProfile(nullptr, false);
  EXPECT_EQ(sRGBProfile, GetDisplayProfile());
}

TEST(ColorProfile, TheICCLinkAndItsAssertion) {
  // The ICC link is in the chain (modules started later, such as the show
  // loader, link in front of it and hand it what they do not decide); it
  // asks the one before it first.
  ASSERT_NE(nullptr, ColorTransformHook);
  Ref<TColorTransform> t = CreateColorTransform(sRGBProfile, AdobeRGBProfile);
  EXPECT_NE(nullptr, dynamic_cast<TICCColorTransform*>(t.Get()));
  EXPECT_THROW(CreateICCColorTransform(nullptr, sRGBProfile), EAssertionFailed);
  TColorTransformHook prev = PrevColorTransformHook;
  PrevColorTransformHook = [](TColorProfile*, TColorProfile*) { return GetEmptyColorTransform(); };
  EXPECT_NE(nullptr, dynamic_cast<TEmptyColorTransform*>(CreateICCColorTransform(sRGBProfile, AdobeRGBProfile).Get()));
  PrevColorTransformHook = prev;
}

TEST(ColorProfile, LcmsTransformBitmapMatchesLittleCMS) {
  // sRGB into AdobeRGB, four pixels, against a direct transform.
  Ref<TSysBitmap> b = Ramp(4, 1, pfR8G8B8);
  std::vector<uint8_t> want = BytesOf(b.Get());
  cmsHPROFILE src = cmsOpenProfileFromMem(sRGBProfile->Data.Data(), cmsUInt32Number(sRGBProfile->Data.Length()));
  cmsHPROFILE dst = cmsOpenProfileFromMem(AdobeRGBProfile->Data.Data(), cmsUInt32Number(AdobeRGBProfile->Data.Length()));
  cmsSetAdaptationState(0.0);
  cmsHTRANSFORM x = cmsCreateTransform(src, TYPE_BGR_8, dst, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(nullptr, x);
  cmsDoTransform(x, want.data(), want.data(), 4);
  cmsDeleteTransform(x);
  cmsCloseProfile(src);
  cmsCloseProfile(dst);
  EXPECT_FALSE(SameBytes(b.Get(), want));
  Ref<TColorTransform> t = CreateColorTransform(sRGBProfile, AdobeRGBProfile);
  t->Transform(b.Get());
  EXPECT_TRUE(SameBytes(b.Get(), want));

  // 32 bits: the fourth byte is not written.
  Ref<TSysBitmap> a = Ramp(3, 2, pfA8R8G8B8);
  const uint8_t alpha = a->Rows[1][7];
  EXPECT_TRUE(LcmsTransformBitmap(a.Get(), a.Get(), Rect(0, 0, 3, 2), Point(0, 0), AdobeRGBProfile->Data,
                                  sRGBProfile->Data, 0));
  EXPECT_EQ(alpha, a->Rows[1][7]);
}

TEST(ColorProfile, LcmsTransformBitmapRefusals) {
  Ref<TSysBitmap> rgb = Ramp(3, 2, pfR8G8B8);
  Ref<TSysBitmap> argb = Ramp(3, 2, pfA8R8G8B8);
  Ref<TSysBitmap> w16 = Ramp(3, 2, pfR5G6B5);
  const std::vector<uint8_t> before = BytesOf(rgb.Get()), before16 = BytesOf(w16.Get());
  const TByteString s = sRGBProfile->Data, a = AdobeRGBProfile->Data;
  EXPECT_FALSE(LcmsTransformBitmap(rgb.Get(), argb.Get(), Rect(0, 0, 3, 2), Point(0, 0), a, s, 0));
  EXPECT_FALSE(LcmsTransformBitmap(w16.Get(), w16.Get(), Rect(0, 0, 3, 2), Point(0, 0), a, s, 0));
  EXPECT_FALSE(LcmsTransformBitmap(rgb.Get(), rgb.Get(), Rect(3, 0, 5, 2), Point(0, 0), a, s, 0));
  EXPECT_FALSE(LcmsTransformBitmap(rgb.Get(), rgb.Get(), Rect(0, 0, 3, 2), Point(0, 0), TByteString(), s, 0));
  EXPECT_TRUE(SameBytes(rgb.Get(), before));
  EXPECT_TRUE(SameBytes(w16.Get(), before16));

  // Profile bytes Little CMS refuses: the bitmap keeps its pixels.
  Ref<TColorProfile> junk = CreateColorProfile(TByteString(std::string_view("not a profile at all")), u"junk");
  Ref<TICCColorTransform> t = New<TICCColorTransform>(sRGBProfile, junk.Get());
  t->Transform(rgb.Get());
  EXPECT_TRUE(SameBytes(rgb.Get(), before));
  // TransformColor's cube then stays the identity grid: colours pass
  // (within the grid's interpolation, at most 1 off).
  for (uint8_t v : {0, 5, 77, 128, 200, 254, 255}) {
    TFColor out;
    TransformColor(junk.Get(), out, Color(v, uint8_t(255 - v), uint8_t(v / 2)));
    EXPECT_TRUE(Near(Color(v, uint8_t(255 - v), uint8_t(v / 2)), out, 1)) << int(v);
  }
  EXPECT_TRUE(junk->LutReady);

  EXPECT_EQ(0u, LcmsTransformFlags(false, 0, false));
  EXPECT_EQ(0x2000u + 0x200u + 0x400u, LcmsTransformFlags(true, 2, true));
  EXPECT_EQ(0x800u, LcmsTransformFlags(false, 3, false));
  EXPECT_EQ(nullptr, LcmsOpenProfileFromBytes(GetLcmsDll(), sRGBProfile->Data.Bytes(), 10000, 5));
}
