/*
 * Builds simple control parts out of solid rectangles whose right and bottom edges are exclusive.
 * The bevel and the arrow fill the bitmap directly, while the border sends its bands through the
 * clipped fill.
 */
#include "ui/styles/kvThemedControlUtils.h"

#include "graphics/bitmaps/kvBitmap.h"
#include "ui/frames/kvDrawFrameUtils.h"

// The fill order settles the shared corners: the dark bands come after the light ones, so the top
// right and bottom left pixels of both rings end up dark.
void DrawBevelBox(TDirectBitmap* Bitmap, TFColorA OuterLight, TFColorA InnerLight, TFColorA OuterDark,
                  TFColorA InnerDark, TFColorA Face) {
  const int32_t W = Bitmap->Width, H = Bitmap->Height;
  Bitmap->FillRect(TRect{0, 0, W, 1}, OuterLight);
  Bitmap->FillRect(TRect{0, 1, 1, H}, OuterLight);
  Bitmap->FillRect(TRect{1, 1, W - 1, 2}, InnerLight);
  Bitmap->FillRect(TRect{1, 2, 2, H - 1}, InnerLight);
  Bitmap->FillRect(TRect{0, H - 1, W, H}, OuterDark);
  Bitmap->FillRect(TRect{W - 1, 0, W, H}, OuterDark);
  Bitmap->FillRect(TRect{W - 2, 1, W - 1, H - 2}, InnerDark);
  Bitmap->FillRect(TRect{1, H - 2, W - 1, H - 1}, InnerDark);
  Bitmap->FillRect(TRect{2, 2, W - 2, H - 2}, Face);
}

// Rows grow from both ends towards the middle. Size 7 gives K = 3 and row widths 1, 2, 3, 3, 3, 2,
// 1; the last fill supplies the middle row, which an even Size has already covered.
void DrawArrowGlyph(TDirectBitmap* Bitmap, int32_t X, int32_t Y, int32_t Size, TFColorA Color, bool PointRight) {
  const int32_t K = Size / 2;
  for (int32_t i = 1; i <= K; ++i) {
    const int32_t L = PointRight ? X : X + K - i;
    const int32_t R = L + i;
    Bitmap->FillRect(TRect{L, Y + i - 1, R, Y + i}, Color);
    Bitmap->FillRect(TRect{L, Y + Size - i, R, Y + Size - i + 1}, Color);
  }
  Bitmap->FillRect(TRect{X, Y + K, X + K, Y + K + 1}, Color);
}

void FillRectClipped(TDirectBitmap* Bitmap, int32_t L, int32_t T, int32_t R, int32_t B, TFColorA Color,
                     const TRect& Clip) {
  TRect A{L, T, R, B};
  if (IntersectRectVar(A, Clip)) Bitmap->FillRect(A, Color);
}

// The light bands stop one pixel short, leaving the top right and bottom left corners to the dark
// ones.
void DrawBorderRect(TDirectBitmap* Bitmap, const TRect& Rect, TFColorA LightColor, TFColorA DarkColor,
                    const TRect& Clip) {
  FillRectClipped(Bitmap, Rect.Left, Rect.Top, Rect.Left + 1, Rect.Bottom - 1, LightColor, Clip);
  FillRectClipped(Bitmap, Rect.Left, Rect.Top, Rect.Right - 1, Rect.Top + 1, LightColor, Clip);
  FillRectClipped(Bitmap, Rect.Right - 1, Rect.Top, Rect.Right, Rect.Bottom, DarkColor, Clip);
  FillRectClipped(Bitmap, Rect.Left, Rect.Bottom - 1, Rect.Right, Rect.Bottom, DarkColor, Clip);
}
