/*
 * Measures and draws the parts of a tab control from the style colours alone. The geometry methods
 * share the class constants, so strip, arrows, tabs and page area fit together for tabs above (any
 * position but 1) or below (1). A state is first turned into a short name, and the image methods
 * read only its selected letter back. Each image is painted into a new bitmap by overlapping
 * fills, where a later fill wins the shared pixels, and is then handed over as an image.
 */
#include "ui/platform/kvSimpleTabControlTheme.h"

#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/text/kvTextElement.h"
#include "ui/frames/kvDrawFrames.h"
#include "ui/styles/kvFrameControlStyles.h"
#include "ui/styles/kvThemedControlUtils.h"

TFrameControlThemeClass DefaultTabControlThemeClass = nullptr;

namespace {

// Relies on the letters written by GetStateName, where only the selected state adds an "s".
bool IsSelectedName(const String& Name) { return Name.find(u's') != String::npos; }

Ref<TDirectBitmap> NewBitmap(int32_t W, int32_t H) { return TDirectBitmap::Create(W, H, pfA8R8G8B8, true); }

// Detach gives the bitmap away, so the caller's Bitmap is empty afterwards.
Ref<TImage> ImageOf(Ref<TDirectBitmap>& Bitmap) { return ImageFromBitmapHook(Bitmap.Detach(), true, String()); }

}  // namespace

void TSimpleTabControlTheme::GetFont(TFontParams& Font) { Font = Styles->DefFont; }

int32_t TSimpleTabControlTheme::GetTabHeight(TDrawFrame* Frame) {
  if (!Frame) return kDefaultTabHeight;
  // The sample has a capital and a descender, so the height does not depend on the captions.
  Ref<TTextElement> E = Frame->CreateTextElement(u"Wg", 1, 2, Styles->DefFont, 0);
  TRect R;
  E->GetTextRect(R, TPoint{});
  return R.Bottom - R.Top + 2 * kBorderWidth;
}

void TSimpleTabControlTheme::GetTabTextRect(TRect& R, TPoint Size) {
  R = TRect{kTabSideMargin, kTabTopMargin, Size.X - kTabSideMargin, Size.Y};
}

void TSimpleTabControlTheme::GetTextOffset(int32_t Flags, int32_t& DX, int32_t& DY) {
  DX = 0;
  // Lifts the caption by the same 2 pixels as GetTabImage lifts a selected tab.
  DY = (Flags & ttfSelected) ? -2 : 0;
}

// Takes off the fixed 22, not the measured tab height, and then the inner margins. A control of
// 200 by 100 gives (6, 26, 194, 94) with tabs above and (6, 4, 194, 72) with tabs below.
void TSimpleTabControlTheme::GetPageRect(TRect& R, TPoint Size, int32_t Position) {
  R = TRect{0, 0, Size.X, Size.Y};
  if (Position == 1)
    R.Bottom -= kDefaultTabHeight;
  else
    R.Top += kDefaultTabHeight;
  R.Top += 4;
  R.Left += 6;
  R.Right -= 6;
  R.Bottom -= 6;
}

int32_t TSimpleTabControlTheme::GetTabsRect(TRect& R, TDrawFrame* Frame, TPoint Size, bool WithArrows,
                                            int32_t Position) {
  const int32_t H = GetTabHeight(Frame) + kMinEdge;
  R = TRect{0, 0, Size.X, Size.Y};
  if (Position == 1)
    R.Top = R.Bottom - H;
  else
    R.Bottom = R.Top + H;
  // Leaves room for two square arrows: a strip 24 high gives up 44 pixels.
  if (WithArrows) R.Right -= (H - 2) * 2;
  return H;
}

// The squares end at the control's right edge, with index 1 on the left. For width 200 and side
// 22, index 1 spans 156 to 178 and index 0 spans 178 to 200.
void TSimpleTabControlTheme::GetArrowRect(TRect& R, TDrawFrame* Frame, TPoint Size, int32_t Index,
                                          int32_t Position) {
  TRect T;
  GetTabsRect(T, Frame, Size, false, Position);
  const int32_t Side = T.Bottom - T.Top - 2;
  const int32_t W = Size.X;
  if (Index == 1)
    R = TRect{W - 2 * Side, T.Top, W - Side, T.Top + Side};
  else
    R = TRect{W - Side, T.Top, W, T.Top + Side};
}

// A hot, selected tab below the page gives "bsh"; a plain one above gives an empty name.
void TSimpleTabControlTheme::GetStateName(String& Name, int32_t Flags, int32_t Position) {
  Name.clear();
  if (Position == 1) Name += u'b';
  if (Flags & ttfSelected) Name += u's';
  if (Flags & ttfHot) Name += u'h';
}

// Top is the height of the strip; the rows above it are left unfilled.
Ref<TImage> TSimpleTabControlTheme::GetPageImage(const String&, int32_t Top, TPoint Size, TPoint&) {
  const int32_t W = Size.X, H = Size.Y;
  if (W <= 0 || H <= 0) return nullptr;
  Ref<TDirectBitmap> B = NewBitmap(W, H);
  // Outer edges, then one pixel in, then the inside.
  B->FillRect(TRect{0, Top, 1, H}, Styles->HiLight3D);
  B->FillRect(TRect{0, Top, W, Top + 1}, Styles->HiLight3D);
  // Painted after the light edges, so the dark colour owns the top right and bottom left corners.
  B->FillRect(TRect{W - 1, Top, W, H}, Styles->DefFrame);
  B->FillRect(TRect{0, H - 1, W, H}, Styles->DefFrame);
  B->FillRect(TRect{1, Top + 1, 2, H - 1}, Styles->Light3D);
  B->FillRect(TRect{1, Top + 1, W - 1, Top + 2}, Styles->Light3D);
  B->FillRect(TRect{W - 2, Top + 1, W - 1, H - 1}, Styles->Shadow3D);
  B->FillRect(TRect{1, H - 2, W - 1, H - 1}, Styles->Shadow3D);
  B->FillRect(TRect{2, Top + 2, W - 2, H - 2}, Styles->DefFone);
  return ImageOf(B);
}

Ref<TImage> TSimpleTabControlTheme::GetArrowImage(const String& Name, int32_t Direction, TPoint Size) {
  const int32_t W = Size.X, H = Size.Y;
  if (W <= 0 || H <= 0) return nullptr;
  Ref<TDirectBitmap> B = NewBitmap(W, H);
  // For width 22 this gives 9 and 5; the pressed state moves both on by one, to 10 and 6, and
  // swaps the bevel colours.
  int32_t A = W / 2 - W / 8, C = W / 4;
  if (IsSelectedName(Name)) {
    ++A;
    ++C;
    DrawBevelBox(B.Get(), Styles->Shadow3D, Styles->DkShadow3D, Styles->HiLight3D, Styles->DefFone, Styles->DefFone);
  } else {
    DrawBevelBox(B.Get(), Styles->DefFone, Styles->HiLight3D, Styles->DkShadow3D, Styles->Shadow3D, Styles->DefFone);
  }
  const TFColorA Black{0, 0, 0, 255};
  DrawArrowGlyph(B.Get(), Direction == 1 ? A - 1 : A, C, H / 2, Black, Direction != 1);
  return ImageOf(B);
}

Ref<TImage> TSimpleTabControlTheme::GetTabImage(const String& Name, uint8_t EdgeKind, uint8_t Cut, TPoint Size,
                                                TPoint& Offset) {
  int32_t W = Size.X, H = Size.Y, Bottom = H;
  if (W <= 0 || H <= 0) return nullptr;
  if (IsSelectedName(Name)) {
    // A selected tab grows over its neighbours: 60 by 19 becomes 64 by 23, drawn 2 pixels up and
    // left. With edge kind 4 it keeps its width and left edge and grows only in height.
    Offset = TPoint{EdgeKind == 4 ? 0 : -2, -2};
    if (EdgeKind != 4) W += 4;
    H += 4;
    Bottom = H - 2;
  } else {
    Offset = TPoint{0, 0};
  }
  Ref<TDirectBitmap> B = NewBitmap(W, H);
  int32_t L = 0, R = W;
  // A side cut off by scrolling gets no border, and the fill runs to the image's edge instead.
  if (!(Cut & 1)) {
    B->FillRect(TRect{0, 2, 1, Bottom + 1}, Styles->HiLight3D);
    B->FillRect(TRect{1, 1, 2, 2}, Styles->HiLight3D);
    B->FillRect(TRect{1, 2, 2, Bottom + 1}, Styles->DefFone);
    L = 2;
  }
  if (!(Cut & 2)) {
    B->FillRect(TRect{W - 1, 2, W, Bottom + 1}, Styles->DefFrame);
    B->FillRect(TRect{W - 2, 1, W - 1, 2}, Styles->DefFrame);
    B->FillRect(TRect{W - 2, 2, W - 1, Bottom + 1}, Styles->DkShadow3D);
    R = W - 2;
  }
  B->FillRect(TRect{L, 0, R, 1}, Styles->HiLight3D);
  B->FillRect(TRect{L, 1, R, H}, Styles->DefFone);
  return ImageOf(B);
}

// Has to run before a tab control is set up, since Setup passes this class on as the default
// theme.
void InitSimpleTabControlTheme() { DefaultTabControlThemeClass = FrameControlThemeClass<TSimpleTabControlTheme>(); }
