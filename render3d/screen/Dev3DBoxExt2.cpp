/*
 * Keeps one white bitmap and one texture filled from it for the object's whole life, so a draw
 * only scales the box axes to texels, builds a grid and hands it to the texture's screen.
 */
#include "render3d/screen/Dev3DBoxExt2.h"

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"

namespace {
constexpr int32_t kBoxSize = 256;
}

void TBoxAntiTexture::FillBitmap(TSysBitmap* Bitmap) {
  if (Source) Bitmap->CopyRect(TRect{0, 0, Source->Width, Source->Height}, Source, TPoint{0, 0}, 0);
}

TBoxAntialiaser::TBoxAntialiaser(T3DScreen* Screen) {
  KvAssert(Screen != nullptr);
  Bitmap = CreateSysBitmap(kBoxSize, kBoxSize, pfA8R8G8B8).Detach();
  Bitmap->FillRect(TRect{0, 0, kBoxSize, kBoxSize}, TFColorA{255, 255, 255, 255});
  Texture = New<TBoxAntiTexture>(Screen).Detach();
  Texture->SetSize(TPoint{kBoxSize, kBoxSize});
  // Set before GetTexture, since FillBitmap copies nothing while Source is null.
  Texture->Source = Bitmap;
  Texture->GetTexture();
}

void TBoxAntialiaser::Draw(const T3DPoint& Origin, const T3DPoint& Camera, const T3DPoint& AxisU,
                           const T3DPoint& AxisV, uint32_t C0, uint32_t C1, uint32_t C2, uint32_t C3, uint8_t Edges) {
  T3DScreen* screen = Texture->Screen;
  if (!screen) return;
  // The grid is laid out in texels 0..256, so both axes are divided by 256: an AxisU of length 512
  // gives 2 units a texel, and texel 256 lands on its far end.
  const float k = 1.0f / kBoxSize;
  const T3DPoint U{AxisU.X * k, AxisU.Y * k, AxisU.Z * k}, V{AxisV.X * k, AxisV.Y * k, AxisV.Z * k};
  const T3DPoint W{U.Y * V.Z - U.Z * V.Y, U.Z * V.X - U.X * V.Z, U.X * V.Y - U.Y * V.X};
  TPlaneTransform3 plane;
  InitPlaneTransform3(plane, Origin, U, V, W);
  TEdgeGrid grid;
  screen->BuildEdgeGrid(grid, plane, TFloatPoint{0, 0}, Camera, TFloatRect{0, 0, kBoxSize, kBoxSize}, Edges);
  TCustomTexture* one[1] = {Texture};
  // Strips of edges not in Edges have no width: drawing all four is safe.
  screen->DrawEdgeGrid(one, 1, grid, C0, C1, C2, C3, EdgeLeft | EdgeTop | EdgeRight | EdgeBottom);
}

void TBoxAntialiaser::Dispose() {
  // The texture goes first, as its Source points at Bitmap.
  FreeAndNil(Texture);
  FreeAndNil(Bitmap);
  TRefObject::Dispose();
}
