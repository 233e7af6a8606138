/*
 * Turns a record of shadow parameters into a text name, and such a name back into a finished
 * picture. A TShadow asks the file accessor for the picture under that name and draws it.
 * ResolveShadowResource does the opposite: it parses the name, and a generator checks the values,
 * builds the unblurred canvas and passes it to the producer for blurring. The cached Name must be
 * cleared whenever a field it contains changes. The check, the canvas, the generator and the
 * drawing code all call ReduceShadowSize on the same sizes, so they agree on the reduction factor
 * without storing it.
 */
#include "show/images/ShadowGenerator2.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvStringUtils.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "showdata/loader/kvGlmFileAccessor2.h"

namespace {

// A decimal number with "." as its point, the whole field; else Default.
float FieldToFloat(const String& Field, float Default) {
  std::string ascii;
  // Rejecting anything above 127 first makes the narrowing to char lossless. from_chars ignores
  // the locale and takes no leading blank or plus sign, so such fields give Default. It does
  // accept "inf" and "nan", which ShadowParamsAllowed turns away later.
  for (char16_t c : Field) {
    if (c > 127) return Default;
    ascii.push_back(char(c));
  }
  if (ascii.empty()) return Default;
  double value = 0;
  const char* end = ascii.data() + ascii.size();
  const auto [ptr, ec] = std::from_chars(ascii.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end) return Default;
  return float(value);
}

// Two decimals are all a name keeps, so values that differ only beyond them give equal names and
// share one picture.
String Num(float V) { return FloatToStrTrim(V, 2); }

// Rounded to the nearest integer, halves to even, as a float.
float RoundF(float V) { return std::nearbyint(V); }

int32_t RoundI(double V) { return RoundToInt(V); }

template <class T>
void SetField(TShadowParams& P, T& Field, const T& Value) {
  // An equal value keeps the cached name, which saves rebuilding it for owners that set every
  // field each frame. NaN equals nothing, so it is stored and clears the name each time.
  if (Field == Value) return;
  Field = Value;
  ClearShadowName(P);
}

// The largest canvas the generator makes before the blur: the limit the
// halving keeps to.
constexpr float kCanvasPixels = 700000;
// The side limit catches long thin canvases that pass the pixel limit: 20000 by 10 is only 200000
// pixels, yet it is halved once to 10000 by 5.
constexpr float kCanvasSide = 10000;

}  // namespace

// ---------------------------------------------------------------------------
// Parameters

void ClearShadowName(TShadowParams& P) { P.Name.clear(); }

void SetShadowRect(TShadowParams& P, const TFloatRect& R) {
  if (SameFloatRect(P.Rect, R)) return;
  P.Rect = R;
  ClearShadowName(P);
}

void SetShadowMargin(TShadowParams& P, const TFloatPoint& M) {
  if (SameFloatPoint(P.Margin, M)) return;
  P.Margin = M;
  ClearShadowName(P);
}

void SetShadowSize(TShadowParams& P, float Size) { SetField(P, P.Size, Size); }
void SetShadowBorderAlpha(TShadowParams& P, uint8_t Alpha) { SetField(P, P.BorderAlpha, Alpha); }
void SetShadowSpreadIndex(TShadowParams& P, int32_t Index) { SetField(P, P.SpreadIndex, Index); }
void SetShadowGradientAlpha1(TShadowParams& P, uint8_t Alpha) { SetField(P, P.GradientAlpha1, Alpha); }
void SetShadowGradientAlpha2(TShadowParams& P, uint8_t Alpha) { SetField(P, P.GradientAlpha2, Alpha); }
void SetShadowGradientMode(TShadowParams& P, uint8_t Mode) { SetField(P, P.GradientMode, Mode); }
void SetShadowLevel(TShadowParams& P, int32_t Level) { SetField(P, P.Level, Level); }

// The order here must match the case numbers in ParseShadowName. A 100 by 50 rectangle with
// margins of 10 can give "Shadow: 0:0:100:50:10:10:0:5:2:8:255:255:0". RectOnly and Shadow3D are
// not part of the text, so they do not reach the generator.
String BuildShadowName(const TShadowParams& P) {
  String s(kShadowNamePrefix);
  for (float v : {P.Rect.Left, P.Rect.Top, P.Rect.Right, P.Rect.Bottom, P.Margin.X, P.Margin.Y}) {
    s += Num(v);
    s += u':';
  }
  s += IntToStr(P.BorderAlpha) + u':' + Num(P.Size) + u':' + IntToStr(P.SpreadIndex) + u':' +
       IntToStr(P.GradientMode) + u':' + IntToStr(P.GradientAlpha1) + u':' + IntToStr(P.GradientAlpha2) + u':' +
       IntToStr(P.Level);
  return s;
}

String ShadowResourceName(TShadowParams& P) {
  // ImageName is appended afresh on each call and is not part of the cached Name, so changing it
  // needs no ClearShadowName.
  if (P.Name.empty()) P.Name = BuildShadowName(P);
  return P.Name + u':' + P.ImageName;
}

void ParseShadowName(TShadowParams& P, const String& ResourceName) {
  // The added colon ends the last field too, so the find below always succeeds. ImageName is cut
  // from ResourceName instead, which keeps the extra colon out of it.
  const String s = ResourceName + u':';
  const size_t prefix = std::char_traits<char16_t>::length(kShadowNamePrefix);
  size_t start = prefix;
  for (int32_t field = 0; start < s.size(); ++field) {
    if (field == 13) {
      P.ImageName = ResourceName.substr(start);
      break;
    }
    const size_t colon = s.find(u':', start);
    const String f = s.substr(start, colon - start);
    start = colon + 1;
    switch (field) {
      case 0: P.Rect.Left = FieldToFloat(f, 0); break;
      case 1: P.Rect.Top = FieldToFloat(f, 0); break;
      case 2: P.Rect.Right = FieldToFloat(f, 0); break;
      case 3: P.Rect.Bottom = FieldToFloat(f, 0); break;
      case 4: P.Margin.X = FieldToFloat(f, 0); break;
      case 5: P.Margin.Y = FieldToFloat(f, 0); break;
      case 6: P.BorderAlpha = uint8_t(StrToIntDef(f, 255)); break;
      case 7: P.Size = FieldToFloat(f, 0); break;
      case 8: P.SpreadIndex = StrToIntDef(f, 0); break;
      case 9: P.GradientMode = uint8_t(StrToIntDef(f, 8)); break;
      case 10: P.GradientAlpha1 = uint8_t(StrToIntDef(f, 0)); break;
      case 11: P.GradientAlpha2 = uint8_t(StrToIntDef(f, 0)); break;
      case 12: P.Level = StrToIntDef(f, 0); break;
    }
  }
  // The name is rebuilt from the parsed values when next needed, so it comes out in the normal
  // form even if the text had extra zeros.
  ClearShadowName(P);
}

bool SameShadowParams(TShadowParams& A, TShadowParams& B) {
  if (A.RectOnly != B.RectOnly) return false;
  // Comparing names means comparing at two decimals, and it relies on stale names having been
  // cleared. ImageName takes no part in it.
  if (A.Name.empty()) A.Name = BuildShadowName(A);
  if (B.Name.empty()) B.Name = BuildShadowName(B);
  return A.Name == B.Name;
}

void ReduceShadowParams(TShadowParams& P) {
  KvAssert(P.Rect.Left == 0 && P.Rect.Top == 0);
  const float w = FloatRectWidth(P.Rect), h = FloatRectHeight(P.Rect);
  // The root is taken because the factor applies to both sides. A 380 by 380 rectangle with
  // margins of 10 covers 400 by 400, so s is 0.5 and the result is 190 with margins of 5, or 200
  // by 200 in all. Smaller shadows are scaled up in the same way. Size is left alone;
  // CreateReduced adapts it.
  const float s = std::sqrt(40000.0f / ((w + 2 * P.Margin.X) * (h + 2 * P.Margin.Y)));
  P.Rect.Right = RoundF(P.Rect.Right * s);
  P.Rect.Bottom = RoundF(P.Rect.Bottom * s);
  P.Margin.X = RoundF(P.Margin.X * s);
  P.Margin.Y = RoundF(P.Margin.Y * s);
  ClearShadowName(P);
}

// W and H are changed in place and stay unrounded. For example, 1600 by 1000 is 1600000 pixels, so
// one halving gives 800 by 500 with a factor of 2.
uint32_t ReduceShadowSize(float& W, float& H, int32_t& Halvings) {
  uint32_t k = 1;
  Halvings = 0;
  // Sizes that are not finite would halve for ever; 31 halvings reach the
  // largest factor.
  auto halve = [&] {
    W *= 0.5f;
    H *= 0.5f;
    k *= 2;
    ++Halvings;
  };
  while (Halvings < 31 && std::isfinite(W * H) && W * H > kCanvasPixels) halve();
  while (Halvings < 31 && (W > kCanvasSide || H > kCanvasSide)) halve();
  return k;
}

void FillAlphaGradient(TSysBitmap* Bitmap, TObject* /*Sender*/, uint8_t Alpha1, uint8_t Alpha2, uint8_t Mode) {
  if (Mode > 8) return;
  KvAssert(Bitmap->GetBytesPerPixel() == 4);
  const int32_t w = Bitmap->Width, h = Bitmap->Height;
  const int32_t a1 = Alpha1, span = int32_t(Alpha2) - int32_t(Alpha1);
  for (int32_t r = h - 1; r >= 0; --r) {
    TFColorA* row = Bitmap->Rows32[size_t(r)];
    for (int32_t x = 0; x < w; ++x) {
      // t counts steps from the Alpha1 end and n is the number of steps that would reach Alpha2.
      // Both are 64-bit so that the product with span cannot overflow on large bitmaps.
      int64_t t = 0, n = 1;
      switch (Mode) {
        case 0: t = x + r, n = w + h; break;
        case 1: t = (w - 1 - x) + r, n = w + h; break;
        case 2: t = (w - 1 - x) + (h - 1 - r), n = w + h; break;
        case 3: t = x + (h - 1 - r), n = w + h; break;
        case 4: t = h - 1 - r, n = h; break;
        case 5: t = r, n = h; break;
        case 6: t = x, n = w; break;
        case 7: t = w - 1 - x, n = w; break;
        default: t = 0, n = 1; break;
      }
      // As t stays below n, the last pixel stops just short of Alpha2. In mode 6 with a width of 4
      // and alphas 0 to 200, a row gets 0, 50, 100 and 150.
      row[x] = TFColorA{0, 0, 0, uint8_t(a1 + t * span / n)};
    }
    if (!DefLoadCallBack(float(h - r) / float(h))) break;
  }
}

// CreateShadow calls this before any rounding to integers or allocation, because the numbers come
// from a text name and may be of any size.
bool ShadowParamsAllowed(const TShadowParams& P) {
  const float values[] = {P.Rect.Left, P.Rect.Top, P.Rect.Right, P.Rect.Bottom, P.Margin.X, P.Margin.Y, P.Size};
  for (float v : values)
    if (!std::isfinite(v)) return false;
  if (P.Level < 0 || P.Level > 31) return false;
  // In double: the sums of finite singles may pass the single range.
  double w = double(P.Rect.Right) - P.Rect.Left + 2.0 * P.Margin.X;
  double h = double(P.Rect.Bottom) - P.Rect.Top + 2.0 * P.Margin.Y;
  // Halves round to even, so a side of 0.5 becomes 0 and is refused, while 0.6 becomes 1.
  if (!(std::nearbyint(w) >= 1 && std::nearbyint(h) >= 1)) return false;
  // Beyond 32 bits no picture is allowed; the conversion below needs that bound.
  if (!(w <= INT32_MAX && h <= INT32_MAX)) return false;
  if (!PictureSizeAllowed(int64_t(std::nearbyint(w)), int64_t(std::nearbyint(h)))) return false;
  float fw = float(w), fh = float(h);
  int32_t n = 0;
  const uint32_t k = ReduceShadowSize(fw, fh, n);
  // Halving a long thin canvas can leave less than a pixel across.
  if (!(std::nearbyint(fw) >= 1 && std::nearbyint(fh) >= 1)) return false;
  const double r = double(P.Size) / k + 1.0;
  // Allows for the border the blur adds on each side. Size 10 with a factor of 2 gives r = 6 and a
  // border of 15, so each side of the canvas grows by 30. A Size negative enough to make r zero or
  // less counts as 1, a border of 3.
  const double border = std::ceil((r > 0 ? r : 1.0) * 2.5);
  const double rw = std::nearbyint(fw) + 2 * border, rh = std::nearbyint(fh) + 2 * border;
  // The comparisons with INT32_MAX come first because a huge Size could exceed what the conversion
  // to int64_t can hold.
  return rw <= double(INT32_MAX) && rh <= double(INT32_MAX) && PictureSizeAllowed(int64_t(rw), int64_t(rh));
}

// ---------------------------------------------------------------------------
// Shadows

Ref<TShadow> TShadow::Create(TImage* Picture, const String& Key, const TShadowParams& P, float Scale,
                             TFileAccessor* Accessor) {
  Ref<TShadow> s = New<TShadow>();
  s->SetParams(P);
  const bool outline = Picture && Picture->Params.PixelFormat == pfA8R8G8B8 && !Key.empty() && !P.RectOnly;
  s->Params.ImageName = outline ? Key : String(kNoShadowImage);
  // The scaled size goes into the resource name only, so the picture is blurred for the wanted
  // scale.
  s->Params.Size = P.Size * Scale;
  const int64_t generation = PictureBudgetGeneration();
  s->Image = GetAccessorImage(Accessor, ShadowResourceName(s->Params));
  if (!s->Image || ShowsLoadError(s->Image.Get())) s->Refusal.Note(generation);
  // Restoring the size and dropping the name matter to Matches, which compares with unscaled
  // parameters. The name cached by the request still holds the scaled size.
  s->Params.Size = P.Size;
  ClearShadowName(s->Params);
  return s;
}

Ref<TShadow> TShadow::CreateReduced(const TShadowParams& P, TFileAccessor* Accessor) {
  Ref<TShadow> s = New<TShadow>();
  s->SetParams(P);
  ReduceShadowParams(s->Params);
  s->Params.ImageName = kNoShadowImage;
  const float size = s->Params.Size;
  // The blur shrinks with the canvas: a reduced rectangle of 200 by 200 has a root of 200, so a
  // Size of 10 is requested as 5. The rectangle and margin stay reduced afterwards, and both Draw
  // and Matches count on that.
  s->Params.Size = size * std::sqrt(FloatRectWidth(s->Params.Rect) * FloatRectHeight(s->Params.Rect)) / 400.0f;
  const int64_t generation = PictureBudgetGeneration();
  s->Image = GetAccessorImage(Accessor, ShadowResourceName(s->Params));
  if (!s->Image || ShowsLoadError(s->Image.Get())) s->Refusal.Note(generation);
  s->Params.Size = size;
  ClearShadowName(s->Params);
  s->Reduced = true;
  return s;
}

Ref<TShadowJob> TShadowJob::HandOff(TImage* Picture, const String& Key, const TShadowParams& P, float Scale,
                                    TFileAccessor* Accessor) {
  // A missing accessor also gives nil, as there would be nothing to clone for the job.
  if (!PictureWorkHandedOff() || !Accessor) return nullptr;
  Ref<TShadowJob> job = New<TShadowJob>();
  job->Params = P;
  Ref<TImage> picture(Picture);
  Ref<TFileAccessor> accessor = Accessor->Clone();
  // The job holds its own references to the picture and the cloned accessor, and copies of the key
  // and parameters, so the caller may let go of its own at once.
  const bool queued = HandOffPictureJob(
      [job, picture, Key, P, Scale, accessor] {
        Ref<TShadow> shadow;
        try {
          shadow = TShadow::Create(picture.Get(), Key, P, Scale, accessor.Get());
        } catch (...) {
          // No shadow.
        }
        // Finish runs even after an exception, with an empty shadow, so the owner learns that the
        // job is over.
        job->Made.Finish(shadow);
      },
      [job] { job->Dropped = true; });
  return queued ? job : nullptr;
}

void TShadow::SetParams(const TShadowParams& P) {
  const String imageName = Params.ImageName, reducedName = Params.ReducedName;
  Params = P;
  Params.ImageName = imageName;
  Params.ReducedName = reducedName;
  ClearShadowName(Params);
}

bool TShadow::Matches(TShadowParams& P) {
  if (!Reduced) return SameShadowParams(P, Params);
  // An empty Name is the sign that a setter changed P, which makes ReducedName stale as well. Both
  // are rebuilt and kept in P, so later calls with unchanged parameters only compare texts.
  if (P.ReducedName.empty() || P.Name.empty()) {
    TShadowParams reduced = P;
    ReduceShadowParams(reduced);
    P.ReducedName = BuildShadowName(reduced);
    if (P.Name.empty()) P.Name = BuildShadowName(P);
  }
  const String own = P.Name;
  // P borrows the reduced name for the comparison and gets its own back afterwards. Without that,
  // the next resource name would describe the wrong size.
  P.Name = P.ReducedName;
  const bool same = SameShadowParams(P, Params);
  P.Name = own;
  return same;
}

void TShadow::Draw(T3DDrawer* Drawer, T3DPoint Position, TFloatPoint Origin, T3DPoint AxisX, T3DPoint AxisY,
                   float Distance, float Angle, float Opacity, TFColor Color) {
  // Written as a negation so that a NaN opacity also draws nothing.
  if (!(Opacity > 0) || !Image || Refusal.Noted()) return;
  // 1.
  TImageDrawParams dp = DefaultDrawImageParams;
  dp.Opacity = Opacity;
  // The generator produces white pictures, so the tint alone decides the colour and shadows of
  // different colours can share one picture.
  dp.Tinted = true;
  dp.TintColour = Color;
  // 2.
  const float l = std::ldexp(1.0f, Params.Level);
  float w = FloatRectWidth(Params.Rect) + 2 * Params.Margin.X;
  float h = FloatRectHeight(Params.Rect) + 2 * Params.Margin.Y;
  if (Reduced) {
    // The axes of a reduced shadow span the whole canvas; dividing them by its size turns them
    // into steps per canvas pixel, as the code below expects.
    ScaleVector3(AxisX, AxisX, 1.0f / w);
    ScaleVector3(AxisY, AxisY, 1.0f / h);
  }
  // 3.
  const float a = Angle * float(0.017453292519943295);
  // The offset follows the geometric mean of the axes' lengths in X and Y. Lengths 1 and 4 give 2,
  // so a Distance of 50 with a DistanceScale of 200 moves the shadow by 200.
  const float d = std::sqrt(std::sqrt(AxisX.X * AxisX.X + AxisX.Y * AxisX.Y) *
                            std::sqrt(AxisY.X * AxisY.X + AxisY.Y * AxisY.Y)) *
                  Distance * DistanceScale / 100.0f;
  // 4.
  if (!Params.Shadow3D) {
    // The flat shadow moves in the X and Y of Position, whichever way the axes point. The other
    // branch moves along the normalized axes, so that offset turns with the object.
    Position.X += std::cos(a) * d;
    Position.Y += std::sin(a) * d;
  } else {
    T3DPoint ux, uy;
    NormalizeVector3(ux, AxisX);
    NormalizeVector3(uy, AxisY);
    WeightedSum3Vector3(Position, Position, ux, uy, 1.0f, std::cos(a) * d, std::sin(a) * d);
  }
  // 5.
  int32_t n = 0;
  const float k = float(ReduceShadowSize(w, h, n));
  // The picture is larger than the canvas by the blur border, and half the difference is one
  // side's share. With a factor of 2, a picture 530 wide and a canvas of 500, ex is 30 at level 0
  // and 60 at level 1. Position steps back by that much while the axes are still unscaled.
  const float ex = k * (float(Image->Params.Size.X) - w) * 0.5f * l;
  const float ey = k * (float(Image->Params.Size.Y) - h) * 0.5f * l;
  WeightedSum3Vector3(Position, Position, AxisX, AxisY, 1.0f, -ex, -ey);
  // 6.
  ScaleVector3(AxisX, AxisX, k * l);
  ScaleVector3(AxisY, AxisY, k * l);
  // Origin counts in picture pixels, which have just grown by k * l, so it shrinks by the same
  // factor to stay at the same place.
  Origin.X = Origin.X / k / l;
  Origin.Y = Origin.Y / k / l;
  Drawer->DrawImage(Image.Get(), Position, Origin, AxisX, AxisY, dp);
}

void TShadow::UpdateTexture(T3DDrawer* Drawer) {
  if (Image) Drawer->UpdateCachedTexture(Image.Get(), DefaultDrawImageParams);
}

void TShadow::Dispose() {
  Image = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// The generator

Ref<TShadowGenerator> TShadowGenerator::Create(const TProgressEvent& OnProgress) {
  Ref<TShadowGenerator> g = New<TShadowGenerator>();
  g->Producer = TShadowProducer::Create(OnProgress);
  return g;
}

namespace {

// Copies the alpha picture of P (the crop of its level bitmap, halved n
// times) into Canvas: into the inner rectangle through a separate target
// when there is a margin, over the whole canvas when not. Nothing when the
// accessor gives no picture, the level has no bitmap or the crop is empty.
void CopyPictureAlpha(const TShadowParams& P, TFileAccessor* Accessor, TSysBitmap* Canvas, const TRect& Inner,
                      uint32_t K, int32_t Halvings) {
  Ref<TImage> picture = GetAccessorImage(Accessor, P.ImageName);
  if (!picture || !picture->Store) return;
  TBitmap* level = picture->Store->GetLevelBitmap(P.Level, pfA8R8G8B8, TSysBitmap::Class());
  if (!level) return;
  auto* bitmap = dynamic_cast<TSysBitmap*>(level);
  KvAssertMsg(bitmap != nullptr, "the level bitmap is not a working bitmap");
  TRect crop{RoundI(P.Rect.Left), RoundI(P.Rect.Top), RoundI(P.Rect.Right), RoundI(P.Rect.Bottom)};
  // Trims the crop to the bitmap, since the rectangle in a name need not fit the picture.
  crop.Left = std::max(crop.Left, 0);
  crop.Top = std::max(crop.Top, 0);
  crop.Right = std::min(crop.Right, bitmap->Width);
  crop.Bottom = std::min(crop.Bottom, bitmap->Height);
  if (IsRectEmpty(crop)) return;
  Ref<TCropBitmap> view = TCropBitmap::Create(crop, bitmap, false);
  // The working copies count on the picture budget while they live.
  TPictureCharge working;
  Ref<TSysBitmap> target(Canvas);
  if (P.Margin.X > 0 || P.Margin.Y > 0) {
    const int32_t tw = RoundI(FloatRectWidth(P.Rect) / float(K)), th = RoundI(FloatRectHeight(P.Rect) / float(K));
    // The reduction can leave the inner rectangle under a pixel even when the canvas with its
    // margins passed the check. The canvas then keeps its fill.
    if (tw < 1 || th < 1) return;
    target = CreateCountedBitmap(TPoint{tw, th}, pfA8R8G8B8, working);
  }
  if (Halvings == 0) {
    target->CopyRect(TRect{0, 0, target->Width, target->Height}, view.Get(), TPoint{0, 0}, 0);
  } else {
    Ref<TSysBitmap> source(view.Get());
    // Makes all but the last halving; that one goes straight into the target. With three halvings,
    // a view of 800 by 600 passes through 400 by 300 and 200 by 150 and ends in 100 by 75.
    for (int32_t i = 1; i < Halvings; ++i) {
      Ref<TSysBitmap> half = CreateCountedBitmap(TPoint{std::max(view->Width >> i, 1), std::max(view->Height >> i, 1)},
                                                 pfA8R8G8B8, working);
      HalveBitmap32(source.Get(), half.Get());
      source = half;
    }
    HalveBitmap32(source.Get(), target.Get());
  }
  if (target.Get() != Canvas)
    Canvas->CopyRect(Inner, target.Get(), TPoint{0, 0}, 0);
}

}  // namespace

Ref<TSysBitmap> BuildShadowCanvas(const TShadowParams& P, TFileAccessor* Accessor, TObject* Sender) {
  // 1.
  const float mx = P.Margin.X, my = P.Margin.Y;
  float w = FloatRectWidth(P.Rect) + 2 * mx, h = FloatRectHeight(P.Rect) + 2 * my;
  int32_t n = 0;
  const uint32_t k = ReduceShadowSize(w, h, n);
  // 2.
  Ref<TSysBitmap> canvas = CreateSysBitmap(RoundI(w), RoundI(h), pfA8R8G8B8);
  canvas->FillRect(TRect{0, 0, canvas->Width, canvas->Height}, TFColorA{0, 0, 0, P.BorderAlpha});
  // 3.
  const float fk = float(k);
  // w and h are already reduced but the margins are not, hence the division. A 1400 by 800
  // rectangle with margins of 100 gives a factor of 2, a canvas of 800 by 500 and an inner
  // rectangle from (50, 50) to (750, 450).
  const TRect inner{RoundI(mx / fk), RoundI(my / fk), RoundI(w - mx / fk), RoundI(h - my / fk)};
  // 4, 5.
  if (P.ImageName == kNoShadowImage) {
    // Only the opaque case respects the inner rectangle. A gradient runs over the margin too and
    // replaces the BorderAlpha fill there.
    if (P.GradientAlpha1 == 255 && P.GradientAlpha2 == 255)
      canvas->FillRect(inner, TFColorA{0, 0, 0, 255});
    else
      FillAlphaGradient(canvas.Get(), Sender, P.GradientAlpha1, P.GradientAlpha2, P.GradientMode);
  } else {
    CopyPictureAlpha(P, Accessor, canvas.Get(), inner, k, n);
  }
  return canvas;
}

Ref<TImage> TShadowGenerator::CreateShadow(const TShadowParams& P, TFileAccessor* Accessor) {
  if (!ShadowParamsAllowed(P)) return nullptr;
  TShadowParams p = P;
  const String name = ShadowResourceName(p);
  int32_t n = 0;
  float w = FloatRectWidth(p.Rect) + 2 * p.Margin.X, h = FloatRectHeight(p.Rect) + 2 * p.Margin.Y;
  const uint32_t k = ReduceShadowSize(w, h, n);
  // The canvas and the shadow are charged to the picture budget before
  // they are made; one the budget cannot hold shows the load error.
  TPictureCharge charge;
  if (!charge.Take(PictureBytes(TPoint{RoundI(w), RoundI(h)}, pfA8R8G8B8))) return LoadErrorPicture(name);
  // So are the picture's level the canvas is made from and every working
  // copy, the blur's too.
  Ref<TImage> shadow;
  try {
    // Budget refusals inside the block arrive as EPictureBudget and end as the load error picture.
    // Other exceptions pass on to the caller.
    TStrictPictureCharges strict;
    Ref<TSysBitmap> canvas = BuildShadowCanvas(p, Accessor, this);
    // 6.
    Ref<TImage> image = ImageFromChargedBitmap(canvas.Get(), std::move(charge), name);
    // 7.
    Producer->Radius = double(p.Size) / k;
    // White leaves the colour to the tint in TShadow::Draw. The radius above is divided by k
    // because the canvas is: Size 20 with a factor of 4 blurs by 5.
    Producer->Color = TFColorA{255, 255, 255, 255};
    Producer->GetContour()->LoadPreset(p.SpreadIndex);
    shadow = Producer->Produce(image.Get());
  } catch (const EPictureBudget&) {
    shadow = nullptr;
  }
  return shadow ? shadow : LoadErrorPicture(name);
}

void TShadowGenerator::Dispose() {
  Producer = nullptr;
  TRefObject::Dispose();
}

Ref<TImage> ResolveShadowResource(const String& Name, TFileAccessor* Accessor, const TProgressEvent& OnProgress) {
  // This test is needed because ParseShadowName skips the prefix without looking at it.
  if (!Name.starts_with(kShadowNamePrefix)) return nullptr;
  TShadowParams params;
  ParseShadowName(params, Name);
  Ref<TShadowGenerator> generator = TShadowGenerator::Create(OnProgress);
  Ref<TImage> image = generator->CreateShadow(params, Accessor);
  generator = nullptr;
  return image;
}
