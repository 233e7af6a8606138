/*
 * Holds the little a navigation bar can do without a skin, a per-pixel colour shift and a set of
 * text readers. TCustomNavBar itself only stores button indices and frees its pictures; its other
 * methods end in AbstractError. ShiftBitmapHsl sends each pixel through RgbToHsl, adds the offsets
 * and goes back through HslToRgb, which asks HueToRgbComponent for each channel; both conversions
 * overwrite their arguments. The readers keep no state between calls.
 */
#include "player/base/CustomNavBar.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvStringUtils.h"
#include "foundation/kxTypes.h"
#include "graphics/kvPixelFormat.h"
#include "graphics/kxLoadCallBack.h"
#include "player/base/kvGlmThreads.h"

TCreateNavBarFunc CreateNavBarHook = nullptr;

// ---------------------------------------------------------------------------
// TCustomNavBar

void TCustomNavBar::Load(TIniFile*, const String&) { AbstractError(this, "Load"); }

void TCustomNavBar::SetButtons(std::span<const int32_t> Indices, int32_t Count) {
  // The caller passes its own count; entries beyond the array it hands over
  // are never read (they stay 0).
  ButtonIndices.assign(size_t(std::max(Count, 0)), 0);
  // The shorter length wins: Count 2 with five indices stores two, Count 5 with three stores three
  // and then two zeros. A negative Count empties the list.
  const size_t n = std::min(ButtonIndices.size(), Indices.size());
  std::copy_n(Indices.begin(), n, ButtonIndices.begin());
}

// A subclass has to override each of these that can be called on it, and Load too.
void TCustomNavBar::MouseEvent(int32_t, uint8_t, int32_t, int32_t, uint8_t) { AbstractError(this, "MouseEvent"); }
void TCustomNavBar::SetTime(double) { AbstractError(this, "SetTime"); }
void TCustomNavBar::SetVolume(double) { AbstractError(this, "SetVolume"); }
void TCustomNavBar::SetWidth(int32_t) { AbstractError(this, "SetWidth"); }
void TCustomNavBar::SetHeight(int32_t) { AbstractError(this, "SetHeight"); }
void TCustomNavBar::SetScale(double) { AbstractError(this, "SetScale"); }

void TCustomNavBar::Dispose() {
  FreeAndNil(ButtonNames);
  FreeAndNil(Bitmap);
  FreeAndNil(ExitBitmap);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// Colour shift

namespace {

// nearbyint follows the current floating-point rounding mode; halves go to even (127.5 to 128,
// 126.5 to 126) only while that mode is the default.
int32_t RoundEven(double V) { return int32_t(std::nearbyint(V)); }

int32_t Clamp255(int64_t V) { return int32_t(std::clamp<int64_t>(V, 0, 255)); }

}  // namespace

void RgbToHsl(int32_t& R, int32_t& G, int32_t& B) {
  const int32_t mx = std::max({R, G, B});
  const int32_t mn = std::min({R, G, B});
  const float lf = float(mx + mn) * 0.5f;
  const int32_t l = RoundEven(lf);
  int32_t h = 0, s = 0;
  // Greys keep hue and saturation 0, which also avoids dividing by a zero d.
  if (mx != mn) {
    const double d = mx - mn;
    // The unrounded lf decides: 255,0,0 has lf 127.5 and gets saturation 255, though its l rounds
    // to 128.
    if (lf < 128.0f)
      s = RoundEven(255.0 * d / double(mx + mn));
    else
      s = RoundEven(255.0 * d / double(511 - mx - mn));
    // The largest channel picks the base 0, 2 or 4, and the other two move it by at most 1. Green
    // gives 2 * 42.5 = 85; 255,0,255 gives -42.5, wrapped to 212.5 and rounded to 212.
    double hh;
    if (mx == R)
      hh = double(G - B) / d;
    else if (mx == G)
      hh = double(B - R) / d + 2.0;
    else
      hh = double(R - G) / d + 4.0;
    hh *= 42.5;
    if (hh < 0) hh += 255.0;
    if (hh > 255) hh -= 255.0;
    h = RoundEven(hh);
  }
  R = h;
  G = s;
  B = l;
}

int32_t HueToRgbComponent(double M1, double M2, double Hue) {
  if (Hue > 255.0)
    Hue -= 255.0;
  else if (Hue < 0.0)
    Hue += 255.0;
  // Over the hue the channel climbs from M1 to M2, stays there, falls back, then rests at M1.
  double v;
  if (Hue < 42.5)
    v = M1 + (M2 - M1) * Hue / 42.5;
  else if (Hue < 127.5)
    v = M2;
  else if (Hue < 170.0)
    v = M1 + (M2 - M1) * (170.0 - Hue) / 42.5;
  else
    v = M1;
  // The clamp comes first because converting a double outside the int32_t range is undefined.
  return RoundEven(std::clamp(v * 255.0, -2147483648.0, 2147483647.0));
}

void HslToRgb(int32_t& H, int32_t& S, int32_t& L) {
  if (S == 0) {
    H = L;
    S = L;
    return;
  }
  const double l = L, s = S;
  const double m2 = L < 128 ? l * (255.0 + s) / (255.0 * 255.0) : (l + s - l * s / 255.0) / 255.0;
  const double m1 = l * 2.0 / 255.0 - m2;
  const double h = H;
  const int32_t r = HueToRgbComponent(m1, m2, h + 85.0);
  const int32_t g = HueToRgbComponent(m1, m2, h);
  const int32_t b = HueToRgbComponent(m1, m2, h - 85.0);
  H = r;
  S = g;
  L = b;
}

void ShiftBitmapHsl(TSysBitmap* Bmp, const TRect& Rect, TObject* /*Sender*/, int32_t HueDegrees,
                    int32_t SaturationPercent, int32_t LightnessPercent) {
  // Returning here keeps pixels exact, since the round trip rounds: 255,0,0 becomes 0,255,128 and
  // comes back as 255,1,1.
  if (HueDegrees == 0 && SaturationPercent == 0 && LightnessPercent == 0) return;
  if (!Bmp || Bmp->PixelFormat != pfA8R8G8B8 || !Bmp->Rows32) return;
  // A turn is 256 steps; only the step modulo a turn matters.
  const int32_t hueStep = int32_t((int64_t(HueDegrees) * 256 / 360) % 256);
  // Shifts are added, not multiplied: 50 percent adds 128, and 100 percent drives every value to
  // 255. 64 bits keep large percentages from overflowing before Clamp255.
  const int64_t satStep = int64_t(SaturationPercent) * 256 / 100;
  const int64_t lightStep = int64_t(LightnessPercent) * 256 / 100;
  // Only pixels inside the bitmap are touched.
  const int32_t left = std::max(Rect.Left, 0), right = std::min(Rect.Right, Bmp->Width);
  const int32_t top = std::max(Rect.Top, 0), bottom = std::min(Rect.Bottom, Bmp->Height);
  for (int32_t y = top; y < bottom; ++y) {
    TFColorA* row = Bmp->Rows32[size_t(y)];
    for (int32_t x = left; x < right; ++x) {
      TFColorA& p = row[x];
      int32_t h = p.R, s = p.G, l = p.B;
      RgbToHsl(h, s, l);
      // hueStep lies within -255..255, so one correction either way brings h back into 0..255.
      // Greys ignore a pure hue turn, but added saturation tints them.
      h += hueStep;
      if (h < 0) h += 256;
      if (h > 255) h -= 256;
      s = Clamp255(s + satStep);
      l = Clamp255(l + lightStep);
      HslToRgb(h, s, l);
      p.R = uint8_t(h);
      p.G = uint8_t(s);
      p.B = uint8_t(l);
    }
    // A false answer leaves the rows done so far shifted and the rest untouched, and the caller is
    // not told.
    if (!DefLoadCallBack(float(y - top + 1) / float(bottom - top))) break;
  }
}

// ---------------------------------------------------------------------------
// Readers

bool TextIsOne(const String& S) { return S == u"1"; }

void FloatToSettingText(String& Result, double Value) { Result = FloatToStrTrim(Value, 6); }

TPoint ReadItemPoint(const TIniItem* Item, TPoint Default) {
  TCommaList list;
  GetList(Item, list, ',');
  if (list.Count() != 2) return Default;
  return TPoint{list.GetInt(0, Default.X), list.GetInt(1, Default.Y)};
}

void ReadItemRgb(TFColor& Result, const TIniItem* Item, const TFColor& Default) {
  TFColorA c = ParseColorA(GetBytes(Item), TFColorA{Default.B, Default.G, Default.R, 255});
  Result = TFColor{c.B, c.G, c.R};
}

TFColorA ReadItemColor(const TIniItem* Item, TFColorA Default) { return ParseColorA(GetBytes(Item), Default); }

namespace {

template <size_t N>
void ReadItemFloats(std::array<float, N>& Result, const TIniItem* Item, const std::array<float, N>& Default) {
  TCommaList list;
  GetList(Item, list, ',');
  // With default 1,2,3 the text "5,6" gives 1,2,3, while "5,x,7" gives 5,2,7.
  if (list.Count() != int32_t(N)) {
    Result = Default;
    return;
  }
  for (size_t i = 0; i < N; ++i) Result[i] = float(list.GetFloat(int32_t(i), Default[i]));
}

}  // namespace

void ReadItemFloat4(TFloat4& Result, const TIniItem* Item, const TFloat4& Default) {
  ReadItemFloats(Result, Item, Default);
}

void ReadItemFloat3(TFloat3& Result, const TIniItem* Item, const TFloat3& Default) {
  ReadItemFloats(Result, Item, Default);
}

uint8_t ReadItemFontStyle(const TIniItem* Item) {
  TCommaList list;
  GetList(Item, list, ',');
  // Unknown names are skipped, and a repeated name sets the same bit again.
  uint8_t style = 0;
  String field;
  for (int32_t i = 0; i < list.Count(); ++i) {
    list.GetWide(field, i);
    if (field == u"Bold")
      style |= fsBold;
    else if (field == u"Italic")
      style |= fsItalic;
    else if (field == u"Underline")
      style |= fsUnderline;
    else if (field == u"StrikeOut")
      style |= fsStrikeOut;
  }
  return style;
}

void IntToRgbTriple(TFColor& Result, uint32_t Value) {
  // 0x00FF8040 gives R 0x40, G 0x80, B 0xFF; the top byte is dropped.
  Result.B = uint8_t(Value >> 16);
  Result.G = uint8_t(Value >> 8);
  Result.R = uint8_t(Value);
}

// The added colon ends the last field. "TextWithSize:100:20:Hi:there" gives 100, 20 and
// "Hi:there": the text is cut from Key, so it keeps its own colons but not the added one. Without
// the colon after 20 there is no third field and Text stays as it was.
void ParseTextWithSizeKey(String& Text, const String& Key, TTextSizeKey& Size) {
  const String s = Key + u":";
  const size_t n = s.size();
  size_t p = 13;  // 0-based: the 13 characters of "TextWithSize:" are not examined
  int32_t field = 0;
  while (p < n) {
    while (p < n && s[p] == u' ') ++p;
    size_t q = s.find(u':', p);
    if (q == String::npos) q = n;
    ++field;
    if (field == 1)
      Size.Width = StrToIntDef(s.substr(p, q - p), 0);
    else if (field == 2)
      Size.Height = StrToIntDef(s.substr(p, q - p), 0);
    else if (field == 3)
      Text = p < Key.size() ? Key.substr(p) : String();
    p = q + 1;
  }
}
