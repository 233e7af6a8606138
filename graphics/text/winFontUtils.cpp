/*
 * Turns font parameters into GDI fonts and uses them to measure and draw text. Sizes in points
 * become negative pixel heights, and TScreenFontDC holds a screen DC with the font selected for
 * the length of one measurement. RenderText measures, draws into a counted DIB section and, for a
 * transparent background, derives the alpha from the colours drawn; above a limit of live sections
 * the pixels move to a direct bitmap. The start-up functions at the end bind the glyph hooks and
 * set the OS class, which reads 0 until then.
 */
#include "graphics/text/winFontUtils.h"

#include <algorithm>
#include <cmath>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/text/winDWTextUtils.h"
#include "platform/window/osMonitors.h"

std::atomic<int32_t> LiveCountDibs{0};
TGetGlyphABCWidths GetGlyphABCWidthsHook = nullptr;

namespace {

int32_t OSClass = 0;

// Rendered text beyond this many live sections moves to ordinary memory.
constexpr int32_t kMaxLiveCountDibs = 200;

os::COLORREF ColorRefOf(const TFColor& C) { return os::RGB(C.R, C.G, C.B); }
TFColor FColorOf(os::COLORREF C) { return MakeFColor(os::GetRValue(C), os::GetGValue(C), os::GetBValue(C)); }

int32_t ScreenLogPixelsY() {
  int32_t x = 96, y = 96;
  GetScreenDpi(x, y);
  return y;
}

}  // namespace

// Owns the DC and the font until the destructor. The object selected before is kept because it
// must go back before the font can be deleted.
TScreenFontDC::TScreenFontDC(const TFontParams& Params) {
  DC = os::GetDC(nullptr);
  Font = CreateFontHandle(Params);
  Previous = os::SelectObject(DC, Font);
}

TScreenFontDC::~TScreenFontDC() {
  if (Previous) os::SelectObject(DC, Previous);
  os::ReleaseDC(nullptr, DC);
  if (Font) os::DeleteObject(Font);
}

void GetScreenDpi(int32_t& DpiX, int32_t& DpiY) {
  os::HDC dc = os::GetDC(nullptr);
  DpiX = os::GetDeviceCaps(dc, os::LOGPIXELSX);
  DpiY = os::GetDeviceCaps(dc, os::LOGPIXELSY);
  os::ReleaseDC(nullptr, dc);
}

bool FontParamsToLogFont(os::LOGFONT& LogFont, int32_t Dpi, const String& Face, float Size, uint8_t Style) {
  // LOGFONT has room for 31 units and the closing zero; a longer name becomes Arial instead of
  // being cut.
  const String face = Face.size() >= 32 ? String(u"Arial") : Face;
  LogFont = os::LOGFONT{};
  // Dpi × Size in single precision, times 1/72 in double; halves to even.
  const float scaled = float(Dpi) * Size;
  const double height = std::nearbyint(double(scaled) * (1.0 / 72));
  // A negative lfHeight asks for a character height without internal leading: 12 points at 96 dpi
  // give 1152 / 72 = 16, stored as -16. The symmetric clamp keeps both the cast and the negation
  // within a 32-bit LONG.
  LogFont.lfHeight = -os::LONG(std::clamp(height, -2147483647.0, 2147483647.0));
  LogFont.lfWeight = (Style & 1) ? os::FW_BOLD : 0;
  LogFont.lfItalic = (Style & 2) ? 1 : 0;
  LogFont.lfUnderline = (Style & 4) ? 1 : 0;
  LogFont.lfStrikeOut = (Style & 8) ? 1 : 0;
  LogFont.lfCharSet = os::DEFAULT_CHARSET;
  LogFont.lfQuality = os::PROOF_QUALITY;
  std::copy_n(face.begin(), std::min<size_t>(face.size(), os::LF_FACESIZE - 1), LogFont.lfFaceName);
  return true;
}

void LogFontToFontParams(const os::LOGFONT& LogFont, int32_t Dpi, TFontParams& Params) {
  const os::WCHAR* name = LogFont.lfFaceName;
  // Stops after 31 units when the name has no closing zero.
  Params.Face = String(name, std::find(name, name + os::LF_FACESIZE - 1, u'\0'));
  // The reverse of FontParamsToLogFont: -16 at 96 dpi gives 16 / 1.333 = 12 points.
  Params.Size = float(-double(LogFont.lfHeight) / (Dpi / 72.0));
  uint8_t style = 0;
  if (LogFont.lfWeight >= 700) style |= 1;
  if (LogFont.lfItalic) style |= 2;
  if (LogFont.lfUnderline) style |= 4;
  if (LogFont.lfStrikeOut) style |= 8;
  Params.Style = style;
}

void GetSystemMessageFont(TFontParams& Params) {
  os::NONCLIENTMETRICS metrics{};
  metrics.cbSize = sizeof(metrics);
  if (os::SystemParametersInfo(os::SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    LogFontToFontParams(metrics.lfMessageFont, ScreenLogPixelsY(), Params);
  } else {
    Params.Face = u"MS Sans Serif";
    Params.Size = 8.25f;
    Params.Style = 0;
  }
  Params.Color = FColorOf(os::GetSysColor(os::COLOR_BTNTEXT));
  Params.BkColor = FColorOf(os::GetSysColor(os::COLOR_BTNFACE));
  Params.BkTransparent = 0;
}

// The handle belongs to the caller, who has to delete it with DeleteObject.
os::HFONT CreateFontForDpi(const String& Face, int32_t Dpi, float Size, uint8_t Style) {
  os::LOGFONT lf;
  if (!FontParamsToLogFont(lf, Dpi, Face, Size, Style)) KvAssertFail(u"Invalid font params: " + Face);
  return os::CreateFontIndirect(&lf);
}

os::HFONT CreateFontHandle(const TFontParams& Params) {
  return CreateFontForDpi(Params.Face, ScreenLogPixelsY(), Params.Size, Params.Style);
}

void GetCharABC(os::ABC& ABC, os::HDC DC, WideChar Ch) {
  // A failed query gives zero widths, which MeasureTextRun reads as no overhang.
  if (!os::GetCharABCWidths(DC, Ch, Ch, &ABC)) ABC = os::ABC{0, 0, 0};
}

void GetDCTextMetrics(TFontMetrics& M, os::HDC DC) {
  os::TEXTMETRIC tm{};
  os::GetTextMetrics(DC, &tm);
  M.Ascent = tm.tmAscent;
  M.Descent = tm.tmDescent;
  M.Height = tm.tmHeight;
}

void GetFontTextMetrics(TFontMetrics& M, const TFontParams& Params) {
  TScreenFontDC screen(Params);
  GetDCTextMetrics(M, screen.DC);
}

int32_t MeasureTextRun(os::HDC DC, const String& Text, int32_t Start, int32_t Count, int32_t& LeftOverhang,
                       int32_t& RightOverhang) {
  // Taken in 64 bits, so that extreme values of Start and Count cannot overflow. With Start past
  // the end the result is zero or negative and is caught below.
  const int64_t count = std::min<int64_t>(Count, int64_t(Text.size()) - Start + 1);
  if (Start < 1 || count < 1) {
    LeftOverhang = RightOverhang = 0;
    return 0;
  }
  os::ABC abc;
  GetCharABC(abc, DC, Text[size_t(Start - 1)]);
  LeftOverhang = abc.abcA;
  GetCharABC(abc, DC, Text[size_t(Start - 1 + count - 1)]);
  RightOverhang = abc.abcC;
  os::SIZE size{0, 0};
  if (!os::GetTextExtentPoint32(DC, Text.data() + Start - 1, int(count), &size)) size.cx = 0;
  int32_t w = size.cx;
  // A negative A or C width means ink outside the advance box, so the width grows by it; a
  // positive one is set to 0. An extent of 50 with A = -2 and C = 1 gives 52 and the overhangs -2
  // and 0.
  if (LeftOverhang < 0)
    w -= LeftOverhang;
  else
    LeftOverhang = 0;
  if (RightOverhang < 0)
    w -= RightOverhang;
  else
    RightOverhang = 0;
  return w;
}

void MeasureTextMetrics(TTextMeasure& M, os::HDC DC, const String& Text, int32_t Start, int32_t Count) {
  M.Width = MeasureTextRun(DC, Text, Start, Count, M.LeftOverhang, M.RightOverhang);
  M.InnerWidth = M.Width - M.LeftOverhang - M.RightOverhang;
  os::TEXTMETRIC tm{};
  os::GetTextMetrics(DC, &tm);
  M.Height = tm.tmHeight;
  M.Ascent = tm.tmAscent;
  M.Descent = tm.tmDescent;
}

void MeasureTextWithFont(TTextMeasure& M, const TFontParams& Params, const String& Text, int32_t Start,
                         int32_t Count) {
  TScreenFontDC screen(Params);
  MeasureTextMetrics(M, screen.DC, Text, Start, Count);
}

void ApplyFontColors(os::HDC DC, const TFontParams& Params) {
  os::SetTextColor(DC, ColorRefOf(Params.Color));
  if (!Params.BkTransparent) {
    os::SetBkMode(DC, os::OPAQUE);
    os::SetBkColor(DC, ColorRefOf(Params.BkColor));
  } else {
    os::SetBkMode(DC, os::TRANSPARENT);
  }
}

// ---------------------------------------------------------------------------
// TCountDib

TCountDib::TCountDib() { LiveCountDibs.fetch_add(1); }

void TCountDib::Dispose() {
  LiveCountDibs.fetch_sub(1);
  TFastDIB::Dispose();
}

Ref<TBitmap> CreateCountDib(int32_t Width, int32_t Height, int32_t BitCount) {
  Ref<TCountDib> dib = New<TCountDib>();
  dib->SetSize(Width, Height, uint8_t(BitCount));
  // The bitmap takes its own reference to the section.
  return TDibBitmap::Create(dib.Get(), true, PixelFormatForBitCount(BitCount));
}

bool GetGlyphABCWidths(os::HDC DC, std::span<const uint16_t> Glyphs, int32_t Index, int32_t Count, os::ABC* ABC) {
  // The sum is taken in 64 bits, so Index + Count cannot wrap past the check. ABC needs room for
  // Count entries.
  if (Index < 0 || Count < 0 || int64_t(Index) + Count > int64_t(Glyphs.size()) || !ABC) return false;
  if (Count == 0) return true;
  return os::GetCharABCWidthsI(DC, 0, os::UINT(Count), Glyphs.data() + Index, ABC) != os::FALSE;
}

// ---------------------------------------------------------------------------
// The OS class

int32_t ClassifyWindowsVersion(uint32_t Major, uint32_t Minor, const String& ServicePack) {
  if (Major < 3) return 0;
  // The codes do not follow the version order: 3.x gives 6, above the codes of 4.x, so a larger
  // code does not always mean a later system.
  if (Major == 3) return 6;
  if (Major == 4) {
    if (Minor < 10) return 1;
    if (Minor < 90) return ServicePack == u"A" ? 3 : 4;
    return 5;
  }
  if (Major == 5) return Minor == 0 ? 7 : Minor == 1 ? 8 : 9;
  if (Major == 6) return Minor == 0 ? 10 : Minor == 1 ? 11 : Minor == 2 ? 12 : 13;
  return 13;
}

int32_t GetOSClass() { return OSClass; }

// ---------------------------------------------------------------------------
// TWinFontUtils

namespace {

// Step 5 of rendering: the background taken out into straight alpha.
void RemoveBackground(TFastDIB* Dib, const TFColor& Bk, const TFColor& Fg) {
  const int bk[3] = {Bk.B, Bk.G, Bk.R};
  for (int32_t y = 0; y < Dib->AbsHeight; ++y) {
    TFColorA* row = reinterpret_cast<TFColorA*>(Dib->PictureRow(y));
    for (int32_t x = 0; x < Dib->Width(); ++x) {
      TFColorA& p = row[x];
      // Tested before the text colour, so text in the background colour comes out fully
      // transparent.
      if (p.B == Bk.B && p.G == Bk.G && p.R == Bk.R) {
        p.A = 0;
        continue;
      }
      if (p.B == Fg.B && p.G == Fg.G && p.R == Fg.R) {
        p.A = 255;
        continue;
      }
      uint8_t* c[3] = {&p.B, &p.G, &p.R};
      // Each channel tells how far it has gone from the background towards its limit, 0 or 255;
      // the largest share is the smallest opacity that can explain the pixel. On white, channels
      // of 155, 205 and 255 give 100, 50 and 0, so alpha is 100.
      int alpha = 0;
      for (int i = 0; i < 3; ++i) {
        const int v = *c[i], b = bk[i];
        double d = 0;
        // The divisors are not 0: v > b needs b below 255, and v < b needs b above 0.
        if (v > b)
          d = double(v - b) * 255 / (255 - b);
        else if (v < b)
          d = double(b - v) * 255 / b;
        alpha = std::max(alpha, int(std::lround(d)));
      }
      p.A = uint8_t(std::min(alpha, 255));
      // A separate loop, because alpha needs all three channels as drawn. Undoing the blend turns
      // 155, 205 and 255 from the example into 0, 128 and 255.
      for (int i = 0; i < 3; ++i) {
        if (alpha == 0) {
          *c[i] = 0;
          continue;
        }
        const long v = std::lround(double(*c[i] - bk[i]) * 255 / alpha + bk[i]);
        *c[i] = uint8_t(std::clamp(v, 0L, 255L));
      }
    }
  }
}

}  // namespace

void TWinFontUtils::GetDefaultFont(TFontParams& Params) {
  GetSystemMessageFont(Params);
  // Overrides the opaque background that GetSystemMessageFont sets.
  Params.BkTransparent = 1;
}

void TWinFontUtils::GetFontMetrics(TFontMetrics& M, const TFontParams& Params) { GetFontTextMetrics(M, Params); }

void TWinFontUtils::GetUnderlineMetrics(const TFontParams& Params, int32_t& Position, int32_t& Thickness) {
  TScreenFontDC screen(Params);
  os::OUTLINETEXTMETRIC otm{};
  if (os::GetOutlineTextMetrics(screen.DC, sizeof(otm), &otm) != 0) {
    Position = otm.otmsUnderscorePosition;
    Thickness = otm.otmsUnderscoreSize;
  } else {
    // Fonts without outline metrics get zeros.
    Position = Thickness = 0;
  }
}

int32_t TWinFontUtils::MeasureText(const TFontParams& Params, const String& Text, int32_t Start, int32_t Count,
                                   int32_t& LeftOverhang, int32_t& RightOverhang) {
  TScreenFontDC screen(Params);
  return MeasureTextRun(screen.DC, Text, Start, Count, LeftOverhang, RightOverhang);
}

Ref<TImage> TWinFontUtils::RenderText(const TFontParams& Params, const String& Text, int32_t Start, int32_t Count,
                                      TPoint& Origin) {
  // 1. The run.
  Start = std::max(Start, 1);
  const int64_t count = std::min<int64_t>(Count, int64_t(Text.size()) - Start + 1);
  // Nothing to draw gives no picture and a zero origin, so callers have to expect null.
  if (count < 1) {
    Origin = TPoint{0, 0};
    return nullptr;
  }
  // 2. Bounds.
  TTextMeasure m;
  MeasureTextWithFont(m, Params, Text, Start, int32_t(count));
  const bool bars = (Params.Style & 12) != 0;
  // LeftOverhang is 0 or negative, so right - left widens the bitmap for ink left of the start,
  // and drawing at -left moves that ink inside.
  const int32_t top = 0, left = m.LeftOverhang;
  int32_t bottom = m.Height;
  int32_t right = Params.BkTransparent && !bars ? m.InnerWidth
                                                : std::max(m.InnerWidth + m.LeftOverhang,
                                                           m.InnerWidth + m.LeftOverhang + m.RightOverhang);
  right += 1;
  if (Params.Style & 4) {
    int32_t position = 0, thickness = 0;
    GetUnderlineMetrics(Params, position, thickness);
    // Position is measured up from the baseline and is negative below it: ascent 15, position -2
    // and thickness 1 need 18 rows.
    bottom = std::max(bottom, top + m.Ascent - position + thickness);
  }
  // 3. The bitmap, filled with the background.
  Ref<TBitmap> bitmap = CreateCountDib(right - left, bottom - top, Params.BkTransparent ? 32 : 24);
  TFastDIB* dib = static_cast<TDibBitmap*>(bitmap.Get())->DIB;
  // RemoveBackground compares with this very colour, so the fill must cover the whole bitmap
  // before the text is drawn.
  for (int32_t y = 0; y < dib->AbsHeight; ++y) {
    uint8_t* row = dib->PictureRow(y);
    for (int32_t x = 0; x < dib->Width(); ++x) {
      if (Params.BkTransparent)
        reinterpret_cast<TFColorA*>(row)[x] = TFColorA{Params.BkColor.B, Params.BkColor.G, Params.BkColor.R, 255};
      else
        reinterpret_cast<TFColor*>(row)[x] = Params.BkColor;
    }
  }
  // 4. The text.
  {
    os::HFONT font = CreateFontHandle(Params);
    os::HGDIOBJ previous = os::SelectObject(dib->DC, font);
    os::SetTextColor(dib->DC, ColorRefOf(Params.Color));
    // Keeps the fill above instead of painting cells behind the characters.
    os::SetBkMode(dib->DC, os::TRANSPARENT);
    const os::RECT clip{0, 0, dib->Width(), dib->AbsHeight};
    os::ExtTextOut(dib->DC, -left, -top, os::ETO_CLIPPED, &clip, Text.data() + Start - 1, os::UINT(count),
                   nullptr);
    os::SelectObject(dib->DC, previous);
    os::DeleteObject(font);
  }
  // 5. The background into alpha.
  if (Params.BkTransparent) RemoveBackground(dib, Params.BkColor, Params.Color);
  // 6. Too many live sections: the pixels go to ordinary memory.
  Origin = TPoint{left, top};
  // The count includes this bitmap, so the 201st live section is the first to be copied. Replacing
  // bitmap below drops this function's reference to the section.
  if (LiveCountDibs.load() > kMaxLiveCountDibs) {
    Ref<TDirectBitmap> direct = TDirectBitmap::Create(bitmap->Width, bitmap->Height, bitmap->PixelFormat);
    direct->CopyFrom(bitmap.Get());
    Ref<TSysDirectWrapper> wrapper = TSysDirectWrapper::Create(direct.Get(), true);
    direct.Detach();  // the wrapper owns it now
    bitmap = wrapper;
  }
  // 7. The picture.
  return ImageFromBitmapHook(bitmap.Detach(), true, u"");
}

// ---------------------------------------------------------------------------
// Start-up

void InitWinFontUtils() { FontUtils = New<TWinFontUtils>(); }

void InitGdiGlyphFunctions() {
  // The layer always has both functions.
  GetGlyphABCWidthsHook = GetGlyphABCWidths;
  GetFontCharsHook = GdiGetFontChars;
}

void InitOSClass() {
  // The layer stands for a current system: no version to classify.
  OSClass = 13;
}
