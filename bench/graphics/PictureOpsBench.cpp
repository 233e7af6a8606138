// What the road does to a decoded picture, beside plain loops written for
// the same result:
// - the mip chain of a 24-megapixel picture, every level by the store's
//   filtered halving down to 1 x 1, beside a plain loop of the same
//   1-2-1 filter;
// - bilinear scaling of the 24-megapixel picture straight to 1920 x 1080,
//   beside a plain per-pixel bilinear loop;
// - the picture drawn at screen size the way the road does it: the mip level
//   for 1920 x 1080 from a fresh store, then bilinear scaling of that level
//   (the goal: at most 100 ms on one core), beside the two plain loops;
// - a 6-megapixel picture converted from a gamma 1.8 RGB profile to sRGB
//   through the colour-transform hook, beside Little CMS called directly
//   with the same intent and layout.
// libvips is not used as a reference: its Debian package pulls in some 140
// packages, too much for a comparison the plain loops already make.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "bench/BenchInputs.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/scaling/kvBilinearScale.h"
#include "tools/showwriter/swMedia.h"

// Little CMS last: it defines TRUE and FALSE as macros.
#include <lcms2.h>

namespace {

using bench::Bytes;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

using bench::HalvePlain;
using bench::TPacked;

TPacked PackedPhoto(int Width, int Height) { return TPacked{Width, Height, bench::PhotoPixels(Width, Height, 3)}; }

// A working bitmap holding Picture's pixels.
Ref<TSysBitmap> BitmapOf(const TPacked& Picture) {
  Ref<TSysBitmap> b = CreateSysBitmap(Picture.Width, Picture.Height, pfR8G8B8);
  for (int y = 0; y < Picture.Height; ++y) std::memcpy(b->Rows[size_t(y)], Picture.Px(0, y), size_t(Picture.Width) * 3);
  return b;
}

// The 24-megapixel picture, packed and as a bitmap, made once.
const TPacked& Photo() {
  static const TPacked photo = PackedPhoto(bench::kPhotoWidth, bench::kPhotoHeight);
  return photo;
}
TSysBitmap* PhotoBitmap() {
  static Ref<TSysBitmap> bitmap = BitmapOf(Photo());
  return bitmap.Get();
}

// ---------------------------------------------------------------------------
// Plain reference loops

// Source position of destination index I, corner to corner: the pixel to
// the left and the weight of the next one in 1/256.
void SourceAt(int I, int DstCount, int SrcCount, int& Index, int& Frac) {
  const double p = DstCount > 1 ? double(I) * double(SrcCount - 1) / double(DstCount - 1) : 0.0;
  Index = int(p);
  Frac = int(std::nearbyint((p - Index) * 256.0));
  if (Index >= SrcCount - 1) {
    Index = std::max(SrcCount - 2, 0);
    Frac = SrcCount > 1 ? 256 : 0;
  }
}

TPacked BilinearPlain(const TPacked& Src, int Width, int Height) {
  TPacked dst{Width, Height, {}};
  dst.Data.resize(size_t(Width) * size_t(Height) * 3);
  for (int y = 0; y < Height; ++y) {
    int sy, fy;
    SourceAt(y, Height, Src.Height, sy, fy);
    const int sy2 = std::min(sy + 1, Src.Height - 1);
    for (int x = 0; x < Width; ++x) {
      int sx, fx;
      SourceAt(x, Width, Src.Width, sx, fx);
      const int sx2 = std::min(sx + 1, Src.Width - 1);
      for (int c = 0; c < 3; ++c) {
        const int left = Src.Px(sx, sy)[c] + (Src.Px(sx, sy2)[c] - Src.Px(sx, sy)[c]) * fy / 256;
        const int right = Src.Px(sx2, sy)[c] + (Src.Px(sx2, sy2)[c] - Src.Px(sx2, sy)[c]) * fy / 256;
        dst.Px(x, y)[c] = uint8_t(left + (((right - left) * fx) >> 8));
      }
    }
  }
  return dst;
}

// ---------------------------------------------------------------------------
// The road

// Every level of a fresh store on the photo, down to 1 x 1; answers the
// last one.
TBitmap* MipChain(Ref<TImage>& Image) {
  Image = ImageFromBitmap(PhotoBitmap(), false, u"photo.bmp");
  TBitmap* level = nullptr;
  for (int32_t i = 1; !level || level->Width > 1 || level->Height > 1; ++i)
    level = Image->Store->GetLevelBitmap(i, pfR8G8B8, TSysBitmap::Class());
  return level;
}

TPacked MipChainPlain() {
  TPacked level = HalvePlain(Photo());
  while (level.Width > 1 || level.Height > 1) level = HalvePlain(level);
  return level;
}

// The photo at screen size: its mip level for the screen from a fresh store,
// scaled into Screen.
void ToScreen(TSysBitmap* Screen) {
  Ref<TImage> image = ImageFromBitmap(PhotoBitmap(), false, u"photo.bmp");
  const int32_t level = MipLevelForSize(image->Params.Size, kScreenWidth, kScreenHeight);
  TBitmap* source = image->Store->GetLevelBitmap(level, pfR8G8B8, TSysBitmap::Class());
  if (!BilinearScaleBitmap(Screen, source)) bench::FailPair("Scale/24MP-mip-to-1080p", "the scaler refused the level");
}

TPacked ToScreenPlain() {
  const TPacked& photo = Photo();
  const int level = MipLevelForSize(TPoint{photo.Width, photo.Height}, kScreenWidth, kScreenHeight);
  if (level == 0) return BilinearPlain(photo, kScreenWidth, kScreenHeight);
  TPacked source = HalvePlain(photo);
  for (int i = 1; i < level; ++i) source = HalvePlain(source);
  return BilinearPlain(source, kScreenWidth, kScreenHeight);
}

Ref<TSysBitmap> ScreenBitmap() { return CreateSysBitmap(kScreenWidth, kScreenHeight, pfR8G8B8); }

// ---------------------------------------------------------------------------
// Colour transform

const Bytes& GammaProfileBytes() {
  static const Bytes bytes = showwriter::MakeGammaRgbProfile(1.8);
  return bytes;
}

const TPacked& SmallPhoto() {
  static const TPacked photo = PackedPhoto(bench::kSmallPhotoWidth, bench::kSmallPhotoHeight);
  return photo;
}

void TransformThroughHook(TSysBitmap* Bitmap, TColorProfile* Source) {
  Ref<TColorTransform> transform = CreateColorTransform(Source, sRGBProfile);
  if (!transform) bench::FailPair("Icc/6MP", "no transform between the profiles");
  transform->Transform(Bitmap);
}

// Little CMS on its own: the same profiles, perceptual intent, blue-green-red
// bytes, converted in place row by row.
void TransformPlain(TPacked& Picture) {
  const Bytes& source = GammaProfileBytes();
  cmsSetAdaptationState(0.0);
  cmsHPROFILE from = cmsOpenProfileFromMem(source.data(), cmsUInt32Number(source.size()));
  cmsHPROFILE to = cmsOpenProfileFromMem(sRGBProfile->Data.Bytes().data(), cmsUInt32Number(sRGBProfile->Data.Length()));
  cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_BGR_8, to, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  if (!t) bench::FailPair("Icc/6MP", "Little CMS made no transform");
  for (int y = 0; y < Picture.Height; ++y) cmsDoTransform(t, Picture.Px(0, y), Picture.Px(0, y), cmsUInt32Number(Picture.Width));
  cmsDeleteTransform(t);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
}

Ref<TColorProfile> GammaProfile() { return TColorProfile::Create(GammaProfileBytes(), u"gamma18.icc"); }

// ---------------------------------------------------------------------------

const bool gRegistered = [] {
  bench::RegisterPair(
      "MipChain/24MP",
      [] {
        Ref<TImage> image;
        TBitmap* last = MipChain(image);
        // The whole chain agrees when its last level does; check level 1 too.
        TPacked plain1 = HalvePlain(Photo());
        bench::RequireSamePixels("MipChain/24MP", image->Store->GetLevelBitmap(1, pfR8G8B8, TSysBitmap::Class()),
                                 plain1.Data.data(), plain1.Width, plain1.Height, 3, 0);
        TPacked plain = MipChainPlain();
        bench::RequireSamePixels("MipChain/24MP", last, plain.Data.data(), plain.Width, plain.Height, 3, 0);
      },
      [](benchmark::State& State) {
        PhotoBitmap();
        for (auto _ : State) {
          Ref<TImage> image;
          benchmark::DoNotOptimize(MipChain(image));
        }
      },
      [](benchmark::State& State) {
        Photo();
        for (auto _ : State) benchmark::DoNotOptimize(MipChainPlain().Data.data());
      });

  // The plain loop rounds its vertical blend the other way on some pixels.
  constexpr int kBilinearTolerance = 1;
  bench::RegisterPair(
      "Bilinear/24MP-to-1080p",
      [] {
        Ref<TSysBitmap> screen = ScreenBitmap();
        if (!BilinearScaleBitmap(screen.Get(), PhotoBitmap())) bench::FailPair("Bilinear/24MP-to-1080p", "refused");
        TPacked plain = BilinearPlain(Photo(), kScreenWidth, kScreenHeight);
        bench::RequireSamePixels("Bilinear/24MP-to-1080p", screen.Get(), plain.Data.data(), plain.Width, plain.Height, 3,
                                 kBilinearTolerance);
      },
      [](benchmark::State& State) {
        Ref<TSysBitmap> screen = ScreenBitmap();
        TSysBitmap* photo = PhotoBitmap();
        for (auto _ : State) benchmark::DoNotOptimize(BilinearScaleBitmap(screen.Get(), photo));
      },
      [](benchmark::State& State) {
        const TPacked& photo = Photo();
        for (auto _ : State) benchmark::DoNotOptimize(BilinearPlain(photo, kScreenWidth, kScreenHeight).Data.data());
      });

  bench::RegisterPair(
      "Scale/24MP-mip-to-1080p",
      [] {
        Ref<TSysBitmap> screen = ScreenBitmap();
        ToScreen(screen.Get());
        TPacked plain = ToScreenPlain();
        bench::RequireSamePixels("Scale/24MP-mip-to-1080p", screen.Get(), plain.Data.data(), plain.Width, plain.Height,
                                 3, kBilinearTolerance);
      },
      [](benchmark::State& State) {
        Ref<TSysBitmap> screen = ScreenBitmap();
        PhotoBitmap();
        for (auto _ : State) ToScreen(screen.Get());
      },
      [](benchmark::State& State) {
        Photo();
        for (auto _ : State) benchmark::DoNotOptimize(ToScreenPlain().Data.data());
      });

  bench::RegisterPair(
      "Icc/6MP",
      [] {
        Ref<TSysBitmap> bitmap = BitmapOf(SmallPhoto());
        Ref<TColorProfile> profile = GammaProfile();
        TransformThroughHook(bitmap.Get(), profile.Get());
        TPacked plain = SmallPhoto();
        TransformPlain(plain);
        bench::RequireSamePixels("Icc/6MP", bitmap.Get(), plain.Data.data(), plain.Width, plain.Height, 3, 0);
      },
      [](benchmark::State& State) {
        Ref<TSysBitmap> bitmap = BitmapOf(SmallPhoto());
        Ref<TColorProfile> profile = GammaProfile();
        for (auto _ : State) {
          State.PauseTiming();
          for (int y = 0; y < bitmap->Height; ++y)
            std::memcpy(bitmap->Rows[size_t(y)], SmallPhoto().Px(0, y), size_t(bitmap->Width) * 3);
          State.ResumeTiming();
          TransformThroughHook(bitmap.Get(), profile.Get());
        }
      },
      [](benchmark::State& State) {
        TPacked picture = SmallPhoto();
        for (auto _ : State) {
          State.PauseTiming();
          picture.Data = SmallPhoto().Data;
          State.ResumeTiming();
          TransformPlain(picture);
        }
      });
  return true;
}();

}  // namespace
