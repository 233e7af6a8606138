/*
 * Draws rounded-rectangle and ellipse masks into a 24-bit bitmap and converts mask parameters to
 * and from resource names. A name is parsed into parameters, Generate computes a distance for the
 * soft-edged pixels, and MaskEdgeColor turns that distance into grey. The finished bitmap goes to
 * ImageFromBitmapHook, which must be set for a picture to come back.
 */
#include "show/images/MaskGenerator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvStringUtils.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/pictures/kvImage.h"

namespace {

// A decimal number, the whole field ("." as the point); else nothing.
bool FieldToDouble(const String& Field, double& Value) {
  std::string ascii;
  for (char16_t c : Field) {
    // Checked before narrowing: U+0135 would otherwise lose its high byte and pass as the digit 5.
    if (c > 127) return false;
    ascii.push_back(char(c));
  }
  if (ascii.empty()) return false;
  const char* end = ascii.data() + ascii.size();
  const auto [ptr, ec] = std::from_chars(ascii.data(), end, Value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so "5px" is refused only because ptr
  // falls short of end.
  return ec == std::errc() && ptr == end;
}

const TFColor kWhite{255, 255, 255};

}  // namespace

// The field order must match the cases in ParsePresetMaskName.
String BuildPresetMaskName(const TPresetMaskParams& P) {
  return kPresetMaskPrefix + IntToStr(P.Width) + u":" + IntToStr(P.Height) + u":" + IntToStr(P.Kind) + u":" +
         FloatToStrTrim(P.Softness, 16) + u":" + FloatToStrTrim(P.Rounding, 16);
}

void ParsePresetMaskName(TPresetMaskParams& P, const String& ResourceName) {
  const size_t skip = std::u16string_view(kPresetMaskPrefix).size();
  // The added ":" closes the last field, since a field is handled only when its colon is met.
  // "PresetedMask:64" becomes "64:" and sets Width alone.
  const String text = (ResourceName.size() > skip ? ResourceName.substr(skip) : String()) + u":";
  size_t from = 0;
  int field = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (from == i && text[i] == u' ') {
      ++from;  // blanks before the field
      continue;
    }
    if (text[i] != u':') continue;
    const String f = text.substr(from, i - from);
    from = i + 1;
    double v = 0;
    switch (++field) {
      case 1: P.Width = StrToIntDef(f, 512); break;
      case 2: P.Height = StrToIntDef(f, 512); break;
      case 3: {
        const int32_t k = StrToIntDef(f, 0);
        // Compared as a full integer, so 257 gives pm_RoundRect instead of wrapping to 1.
        P.Kind = k == pm_Ellipse ? pm_Ellipse : pm_RoundRect;
        break;
      }
      case 4: P.Softness = FieldToDouble(f, v) ? float(v) : 0; break;
      case 5: P.Rounding = FieldToDouble(f, v) ? float(v) : 0; break;
      default: return;
    }
  }
}

TFColor MaskEdgeColor(float Distance, float Edge, float Feather) {
  uint8_t g = 0;
  // Written as a negation so that a NaN feather also takes the hard edge, and the division below
  // cannot meet 0.
  if (!(Feather > 0)) {
    g = Distance <= Edge ? 255 : 0;
  } else if (Distance < Edge - Feather) {
    g = 255;
  } else if (Distance <= Edge) {
    // With Edge 20 and Feather 5, a distance of 15 enters the easing as 0, 17.5 as 0.5 and 20 as
    // 1.
    const float e = EaseInOutQuad((Distance - Edge + Feather) / Feather);
    g = uint8_t(std::clamp(255 - RoundToInt(double(e * 255)), 0, 255));
  }
  return TFColor{g, g, g};
}

Ref<TImage> TMaskGenerator::Generate(const TPresetMaskParams& P) {
  const int32_t W = P.Width, H = P.Height;
  // Names come from project texts: no bitmap for a size no picture may have.
  if (W < 1 || H < 1 || !PictureSizeAllowed(W, H)) return nullptr;
  Ref<TSysBitmap> bmp = CreateSysBitmap(W, H, pfR8G8B8);
  if (!bmp || !bmp->Rows24) return nullptr;
  // Centres are measured between pixel centres: a width of 100 gives 49.5, equally far from
  // columns 0 and 99.
  const float cx = float(W - 1) * 0.5f, cy = float(H - 1) * 0.5f;
  const float aspect = float(W) / float(H);
  const int32_t m = std::min(W / 2, H / 2);
  // True when the work should stop.
  auto progress = [this]() {
    bool cancel = false;
    if (OnProgress) OnProgress(this, cancel);
    return cancel;
  };
  auto put = [&](int32_t x, int32_t y, const TFColor& c) {
    if (x >= 0 && x < W && y >= 0 && y < H) bmp->Rows24[size_t(y)][x] = c;
  };
  if (P.Kind == pm_RoundRect) {
    // For 100 × 60, m is 30; Rounding 50 gives R = 15, and Softness 20 then gives b = 4. The added
    // 1 keeps a one-pixel fall-off at Softness 0.
    const int32_t R = TruncToInt(double(float(m) * P.Rounding / 100));
    const float b = float(R) * P.Softness / 100 + 1;
    const float fR = float(R);
    // The distance from a corner centre, squares summed as whole numbers.
    auto corner = [](int64_t dx, int64_t dy) { return float(std::sqrt(double(dx * dx + dy * dy))); };
    // One row of the top or bottom band; CornerY is the corners' centre row.
    auto edgeRow = [&](int32_t y, int32_t CornerY) {
      // Corner and straight parts share the feather b, and both reach black at the picture's edge,
      // so the fall-off joins without a step at column R.
      for (int32_t x = 0; x < W; ++x) {
        if (x < R)
          put(x, y, MaskEdgeColor(corner(R - x, CornerY - y), fR, b));
        else if (x < W - R)
          put(x, y, MaskEdgeColor(std::abs(float(y) - cy), cy, b));
        else
          put(x, y, MaskEdgeColor(corner(W - R - 1 - x, CornerY - y), fR, b));
      }
    };
    // These limits keep the rows inside the picture when Rounding is negative or above 100.
    const int32_t lo = std::max(R, 0), hi = std::min(H - R, H);
    for (int32_t y = 0; y < std::min(R, H); ++y) {
      edgeRow(y, R);
      if (progress()) break;
    }
    for (int32_t y = std::max(H - R, 0); y < H; ++y) {
      edgeRow(y, H - R - 1);
      if (progress()) break;
    }
    for (int32_t y = lo; y < hi; ++y) {
      for (int32_t x = 0; x < W; ++x)
        put(x, y, x < R || x >= W - R ? MaskEdgeColor(std::abs(float(x) - cx), cx, b) : kWhite);
      if (progress()) break;
    }
  } else {
    KvAssertMsg(P.Kind == pm_Ellipse, "unknown preset mask kind");
    const float b = float(m) * P.Softness / 100;
    for (int32_t y = 0; y < H; ++y) {
      // Scaling dy by the aspect turns the ellipse into a circle of radius cx, so one distance
      // test serves both axes.
      const double dy = double((float(y) - cy) * aspect);
      for (int32_t x = 0; x < W; ++x) {
        const double dx = double(float(x) - cx);
        put(x, y, MaskEdgeColor(float(std::sqrt(dy * dy + dx * dx)), cx, b));
      }
      if (progress()) break;
    }
  }
  if (!ImageFromBitmapHook) return nullptr;
  // Detach hands the bitmap over to the hook. The name is rebuilt from P, so it can differ from
  // the text that was parsed.
  return ImageFromBitmapHook(bmp.Detach(), true, BuildPresetMaskName(P));
}

Ref<TImage> ResolvePresetMaskResource(TMaskGenerator* Generator, const String& Name) {
  if (!Generator) return nullptr;
  // Sizes start at 0, so a name without a height field makes Generate return nil, while an
  // unreadable height becomes 512.
  TPresetMaskParams p;
  ParsePresetMaskName(p, Name);
  return Generator->Generate(p);
}
