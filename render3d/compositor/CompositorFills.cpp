// Filled quads of the compositor: solid or two-colour gradients on a plane
// in 3D, chosen edges feathered by the box antialiaser; parallelograms on
// the screen plane and four-sided borders built from such quads.
#include <cstdint>

#include "foundation/runtime/kxExceptions.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/screen/Dev3DBoxExt2.h"

const TFillParams DefaultFillParams{};

namespace {

T3DPoint Add(const T3DPoint& A, const T3DPoint& B) { return T3DPoint{A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
T3DPoint Scaled(const T3DPoint& A, double K) { return T3DPoint{float(A.X * K), float(A.Y * K), float(A.Z * K)}; }

uint32_t Argb(TFColorA C) { return uint32_t(C.A) << 24 | uint32_t(C.R) << 16 | uint32_t(C.G) << 8 | C.B; }

TFColorA Mean(TFColorA A, TFColorA B) {
  return TFColorA{uint8_t((A.B + B.B) / 2), uint8_t((A.G + B.G) / 2), uint8_t((A.R + B.R) / 2),
                  uint8_t((A.A + B.A) / 2)};
}

// The colours of the corners c0 (origin), c1 (+ first axis), c2 (opposite)
// and c3 (+ second axis) as 0xAARRGGBB.
void CornerColours(const TFillParams& P, uint32_t (&C)[4]) {
  TFColorA a = P.Colour1, b = P.Colour2;
  if (P.Opacity < 100) {
    a.A = TruncToByte(a.A * double(P.Opacity) * 0.01);
    b.A = TruncToByte(b.A * double(P.Opacity) * 0.01);
  }
  const TFColorA m = Mean(a, b);
  // Per gradient: c0, c1, c2, c3 as 0 = A, 1 = B, 2 = M.
  static constexpr uint8_t kTable[9][4] = {{0, 2, 1, 2}, {2, 0, 2, 1}, {1, 2, 0, 2}, {2, 1, 2, 0}, {0, 0, 1, 1},
                                           {1, 0, 0, 1}, {1, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 0, 0}};
  KvAssertMsg(P.Gradient <= 8, "");
  const uint32_t colours[3] = {Argb(a), Argb(b), Argb(m)};
  for (int i = 0; i < 4; ++i) C[i] = colours[kTable[P.Gradient][i]];
}

}  // namespace

void T3DDrawer::DrawQuadAntialiased(const T3DPoint& Origin, const TFloatPoint& Anchor, const T3DPoint& AxisX,
                                    const T3DPoint& AxisY, const TFillParams& P) {
  if (!(P.Opacity > 0)) return;
  // Anchor is measured with the unscaled axes: the scales stretch the quad
  // away from its origin corner.
  const T3DPoint q0 = Add(Origin, Add(Scaled(AxisX, -Anchor.X), Scaled(AxisY, -Anchor.Y)));
  const T3DPoint e1 = Scaled(AxisX, P.ScaleX), e2 = Scaled(AxisY, P.ScaleY);
  const T3DPoint corners[4] = {q0, Add(q0, e1), Add(Add(q0, e1), e2), Add(q0, e2)};
  if (InBlur) AddBlurBounds(corners);
  uint32_t c[4];
  CornerColours(P, c);
  if (!Screen || !IsReady()) return;
  const uint8_t edges = (P.SmoothLeft ? EdgeLeft : 0) | (P.SmoothTop ? EdgeTop : 0) |
                        (P.SmoothRight ? EdgeRight : 0) | (P.SmoothBottom ? EdgeBottom : 0);
  if (edges == 0) {
    Screen->DrawQuad(corners[0], corners[1], corners[3], corners[2], c[0], c[1], c[3], c[2]);
    return;
  }
  if (!BoxAntialiaser) BoxAntialiaser = New<TBoxAntialiaser>(Screen).Detach();
  BoxAntialiaser->Draw(q0, Camera, e1, e2, c[0], c[1], c[3], c[2], edges);
}

void T3DDrawer::FillParallelogram(const TFloatPoint& A, const TFloatPoint& B, const TFloatPoint& C, TFColorA Colour) {
  // The colour's alpha counts twice: as the opacity and in the colour.
  TFillParams p = DefaultFillParams;
  p.Colour1 = Colour;
  p.Opacity = float(Colour.A / 255.0 * 100);
  DrawQuadAntialiased(T3DPoint{A.X, A.Y, 0}, TFloatPoint{0, 0}, T3DPoint{B.X - A.X, B.Y - A.Y, 0},
                      T3DPoint{C.X - A.X, C.Y - A.Y, 0}, p);
}

// The sides run the full height; the top and bottom pieces fit between
// them, so only the outer edges are feathered and no pixel is drawn twice.
void T3DDrawer::DrawBorder(const T3DPoint (&Plane)[3], const TFloatPoint& Anchor, const TFloatPoint& Width,
                           const TFloatPoint& Size, TFColorA Colour, float Opacity, bool Smooth) {
  if (!(Width.X > 0) || !(Width.Y > 0)) return;
  auto piece = [&](const TFloatPoint& At, float ScaleX, float ScaleY, bool Left, bool Top, bool Right, bool Bottom) {
    TFillParams p = DefaultFillParams;
    p.Colour1 = Colour;
    p.Opacity = Opacity;
    p.ScaleX = ScaleX;
    p.ScaleY = ScaleY;
    p.SmoothLeft = Left;
    p.SmoothTop = Top;
    p.SmoothRight = Right;
    p.SmoothBottom = Bottom;
    DrawQuadAntialiased(Plane[0], At, Plane[1], Plane[2], p);
  };
  piece(Anchor, Width.X, Size.Y, Smooth, Smooth, false, Smooth);
  piece(TFloatPoint{Anchor.X - Size.X + Width.X, Anchor.Y}, Width.X, Size.Y, false, Smooth, Smooth, Smooth);
  piece(TFloatPoint{Anchor.X - Width.X, Anchor.Y}, Size.X - 2 * Width.X, Width.Y, false, Smooth, false, false);
  piece(TFloatPoint{Anchor.X - Width.X, Anchor.Y - Size.Y + Width.Y}, Size.X - 2 * Width.X, Width.Y, false, false,
        false, Smooth);
}
