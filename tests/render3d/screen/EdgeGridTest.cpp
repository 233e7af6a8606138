// Feathered quads: the degenerate-corner rule, the grid's ring points and
// texture points, the triangles drawn for each edge set with their colours
// and texture sets, plane rectangles and boxes. The screen is made ready by
// a renderer that records what is drawn.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "render3d/screen/Dev3DBoxExt2.h"
#include "tests/render3d/TilingTestSupport.h"

using namespace tiling_test;

namespace {

TPlaneTransform3 FlatPlane(float X = 0, float Y = 0) {
  TPlaneTransform3 p;
  InitPlaneTransform3(p, T3DPoint{X, Y, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
  return p;
}

const T3DPoint kCamera{320, 240, -1000};

bool Same(const T3DPoint& A, const T3DPoint& B) {
  return std::fabs(A.X - B.X) < 1e-4f && std::fabs(A.Y - B.Y) < 1e-4f && std::fabs(A.Z - B.Z) < 1e-4f;
}

}  // namespace

TEST(EdgeGrid, DegenerateCorners) {
  const struct {
    TFloatPoint A, B;
    bool Want;
  } cases[] = {
      {{0.07f, 0.07f}, {0, 5}, true},        // squared length 0.0098
      {{0.11f, 0}, {0, 5}, false},
      {{5, 0}, {0, 0.05f}, true},
      {{10, 0}, {10, 0.9f}, true},           // nearly parallel
      {{10, 0}, {-10, 0.5f}, true},
      {{10, 0}, {10, 5}, false},
      {{10, 0}, {0, 10}, false},             // a right angle
  };
  for (const auto& c : cases) EXPECT_EQ(IsDegenerateCorner(c.A, c.B), c.Want) << c.A.X << "," << c.B.Y;
}

TEST(EdgeGrid, RingPointsAndTexturePoints) {
  Ref<T3DScreen> s = RecordingScreen();
  TEdgeGrid g;
  const TFloatRect r{10, 20, 110, 70};
  // Left only, one pixel out; the rest of the ring lies on the corners.
  s->BuildEdgeGrid(g, FlatPlane(5, 6), TFloatPoint{0, 0}, kCamera, r, EdgeLeft);
  EXPECT_TRUE(Same(g.Points[5], (T3DPoint{15, 26, 0})));
  EXPECT_TRUE(Same(g.Points[10], (T3DPoint{115, 76, 0})));
  EXPECT_TRUE(Same(g.Points[4], (T3DPoint{14, 26, 0})));
  EXPECT_TRUE(Same(g.Points[8], (T3DPoint{14, 76, 0})));
  EXPECT_TRUE(Same(g.Points[0], g.Points[4]));
  for (int k : {1, 2, 3, 7, 11, 13, 14, 15}) {
    const int inner = k < 4 ? (k < 2 ? 5 : 6) : k == 7 ? 6 : k == 11 ? 10 : k == 13 ? 9 : 10;
    EXPECT_TRUE(Same(g.Points[k], g.Points[inner])) << k;
  }
  const int owner[16] = {5, 5, 6, 6, 5, 5, 6, 6, 9, 9, 10, 10, 9, 9, 10, 10};
  const TFloatPoint corner[16] = {{10, 20}, {10, 20}, {110, 20}, {110, 20}, {10, 20}, {10, 20}, {110, 20}, {110, 20},
                                  {10, 70}, {10, 70}, {110, 70}, {110, 70}, {10, 70}, {10, 70}, {110, 70}, {110, 70}};
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(g.TexPoints[k].X, corner[k].X) << k << " of " << owner[k];
    EXPECT_EQ(g.TexPoints[k].Y, corner[k].Y) << k;
  }
  // All four edges, with the screen's scales: steps of InvScaleX sideways
  // and InvScaleY up and down; the corners take both.
  s->InvScaleX = 2;
  s->InvScaleY = 0.5;
  s->BuildEdgeGrid(g, FlatPlane(), TFloatPoint{0, 0}, kCamera, r, 15);
  EXPECT_TRUE(Same(g.Points[4], (T3DPoint{8, 20, 0})));
  EXPECT_TRUE(Same(g.Points[1], (T3DPoint{10, 19.5f, 0})));
  EXPECT_TRUE(Same(g.Points[11], (T3DPoint{112, 70, 0})));
  EXPECT_TRUE(Same(g.Points[14], (T3DPoint{110, 70.5f, 0})));
  EXPECT_TRUE(Same(g.Points[0], (T3DPoint{8, 19.5f, 0})));
  EXPECT_TRUE(Same(g.Points[15], (T3DPoint{112, 70.5f, 0})));
  // Farther points step farther: depth factor 1 − z·tan(π/6)/Camera.z.
  s->InvScaleX = s->InvScaleY = 1;
  TPlaneTransform3 deep;
  InitPlaneTransform3(deep, T3DPoint{0, 0, 500}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
  s->BuildEdgeGrid(g, deep, TFloatPoint{0, 0}, kCamera, r, EdgeLeft);
  EXPECT_NEAR(g.Points[5].X - g.Points[4].X, 1 + 500 * std::tan(M_PI / 6) / 1000, 1e-4);
  // Seen almost edge-on: no ring at all.
  TPlaneTransform3 edgeOn;
  InitPlaneTransform3(edgeOn, T3DPoint{0, 240, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 0.0001f, 1},
                      T3DPoint{0, -1, 0.0001f});
  s->BuildEdgeGrid(g, edgeOn, TFloatPoint{0, 0}, kCamera, r, 15);
  for (int k : {0, 1, 4}) EXPECT_TRUE(Same(g.Points[k], g.Points[5])) << k;
  for (int k : {14, 15, 11}) EXPECT_TRUE(Same(g.Points[k], g.Points[10])) << k;
}

TEST(EdgeGrid, TrianglesColoursAndTextureSets) {
  TRecordingRenderer* rec = nullptr;
  Ref<T3DScreen> s = RecordingScreen(&rec);
  Ref<TBoxAntiTexture> tex[3] = {New<TBoxAntiTexture>(s.Get()), New<TBoxAntiTexture>(s.Get()),
                                 New<TBoxAntiTexture>(s.Get())};
  for (auto& t : tex) t->SetSize(TPoint{256, 256});
  TCustomTexture* three[3] = {tex[0].Get(), tex[1].Get(), tex[2].Get()};
  TEdgeGrid g;
  s->BuildEdgeGrid(g, FlatPlane(), TFloatPoint{0, 0}, kCamera, TFloatRect{16, 32, 80, 96}, EdgeLeft);
  const uint32_t c0 = 0xFF102030u, c1 = 0xFE405060u, c2 = 0xFD708090u, c3 = 0xFCA0B0C0u;
  s->DrawEdgeGrid(three, 3, g, c0, c1, c2, c3, EdgeLeft);
  ASSERT_EQ(rec->Drawn.size(), 12u);
  // Quads (8, 4, 5, 9) and (9, 5, 6, 10), each as (a, b, d) and (d, b, c).
  const int order[12] = {8, 4, 9, 9, 4, 5, 9, 5, 10, 10, 5, 6};
  const uint32_t colour[16] = {c0 & 0xFFFFFF, c0 & 0xFFFFFF, c1 & 0xFFFFFF, c1 & 0xFFFFFF,
                               c0 & 0xFFFFFF, c0,            c1,            c1 & 0xFFFFFF,
                               c2 & 0xFFFFFF, c2,            c3,            c3 & 0xFFFFFF,
                               c2 & 0xFFFFFF, c2 & 0xFFFFFF, c3 & 0xFFFFFF, c3 & 0xFFFFFF};
  for (int i = 0; i < 12; ++i) {
    const TVertexParams& v = rec->Drawn[size_t(i)];
    const int k = order[i];
    EXPECT_TRUE(Same(v.Position, g.Points[k])) << i;
    EXPECT_EQ(v.Diffuse, colour[k]) << i;
    EXPECT_FLOAT_EQ(v.TexCoords[0].X, g.TexPoints[k].X / 256) << i;
    EXPECT_FLOAT_EQ(v.TexCoords[0].Y, g.TexPoints[k].Y / 256) << i;
    for (int set : {1, 2}) {
      EXPECT_FLOAT_EQ(v.TexCoords[set].X, v.TexCoords[0].X / 2) << i;
      EXPECT_FLOAT_EQ(v.TexCoords[set].Y, v.TexCoords[0].Y / 2) << i;
    }
  }
  EXPECT_FALSE(s->VertexBuffer->Modulate);
  // Triangle counts by edge set: the inner quad, one strip, and with more
  // edges a strip per edge plus a corner per pair of neighbours.
  const struct {
    uint8_t Edges;
    size_t Triangles;
  } counts[] = {{0, 2}, {EdgeTop, 4}, {EdgeLeft | EdgeTop, 8}, {15, 18}, {EdgeLeft | EdgeRight, 6}};
  for (const auto& c : counts) {
    rec->Drawn.clear();
    s->DrawEdgeGrid(three, 1, g, c0, c1, c2, c3, c.Edges);
    EXPECT_EQ(rec->Drawn.size(), 3 * c.Triangles) << int(c.Edges);
  }
  rec->Drawn.clear();
  s->DrawEdgeGrid(nullptr, 0, g, c0, c0, c0, c0, 0);
  EXPECT_EQ(rec->Drawn.size(), 6u);
  EXPECT_THROW(s->DrawEdgeGrid(three, 2, g, c0, c1, c2, c3, 0), EAssertionFailed);
}

TEST(EdgeGrid, PlaneRectsTexturePlanesAndBoxes) {
  TRecordingRenderer* rec = nullptr;
  Ref<T3DScreen> s = RecordingScreen(&rec);
  Ref<TBoxAntiTexture> t = New<TBoxAntiTexture>(s.Get());
  t->SetSize(TPoint{64, 64});
  // DrawPlaneRect: (LB, LT, RB) and (RB, LT, RT) with (C0, C1, C2), (C2, C1, C3).
  TCustomTexture* one[1] = {t.Get()};
  const TFloatRect rect{0, 0, 64, 32};
  s->DrawPlaneRect(one, 1, T3DPoint{100, 50, 0}, TFloatPoint{0, 0}, T3DPoint{2, 0, 0}, T3DPoint{0, 2, 0}, &rect, 1,
                   2, 3, 4);
  ASSERT_EQ(rec->Drawn.size(), 6u);
  const T3DPoint lb{100, 114, 0}, lt{100, 50, 0}, rb{228, 114, 0}, rt{228, 50, 0};
  const T3DPoint want[6] = {lb, lt, rb, rb, lt, rt};
  const uint32_t colours[6] = {1, 2, 3, 3, 2, 4};
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(Same(rec->Drawn[size_t(i)].Position, want[i])) << i;
    EXPECT_EQ(rec->Drawn[size_t(i)].Diffuse, colours[i]) << i;
  }
  EXPECT_FLOAT_EQ(rec->Drawn[0].TexCoords[0].Y, 0.5f);

  // DrawTexturePlane: white at the texture's opacity; nothing at 0.
  rec->Drawn.clear();
  t->Opacity = 128;
  s->DrawTexturePlane(t.Get(), T3DPoint{}, TFloatPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, rect);
  ASSERT_EQ(rec->Drawn.size(), 6u);
  for (const TVertexParams& v : rec->Drawn) EXPECT_EQ(v.Diffuse, 0x80FFFFFFu);
  rec->Drawn.clear();
  const int draws = rec->Draws;
  t->Opacity = 0;
  s->DrawTexturePlane(t.Get(), T3DPoint{}, TFloatPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, rect);
  EXPECT_EQ(rec->Draws, draws);
  EXPECT_TRUE(rec->Drawn.empty());
  EXPECT_THROW(s->DrawTexturePlane(nullptr, T3DPoint{}, TFloatPoint{}, T3DPoint{}, T3DPoint{}, rect),
               EAssertionFailed);

  // A box covers its edge vectors whatever its texture's size.
  Ref<TBoxAntialiaser> box = New<TBoxAntialiaser>(s.Get());
  EXPECT_EQ(box->Texture->Size, (TPoint{256, 256}));
  EXPECT_EQ(PixelAt(box->Bitmap, 17, 200), 0xFFFFFFFFu);
  rec->Drawn.clear();
  box->Draw(T3DPoint{5, 7, 0}, kCamera, T3DPoint{200, 0, 0}, T3DPoint{0, 100, 0}, 0xFF0000FFu, 0xFF0000FFu,
            0xFF0000FFu, 0xFF0000FFu, 0);
  ASSERT_FALSE(rec->Drawn.empty());
  float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
  for (const TVertexParams& v : rec->Drawn) {
    minX = std::min(minX, v.Position.X), maxX = std::max(maxX, v.Position.X);
    minY = std::min(minY, v.Position.Y), maxY = std::max(maxY, v.Position.Y);
  }
  EXPECT_NEAR(minX, 5, 1e-3);
  EXPECT_NEAR(maxX, 205, 1e-3);
  EXPECT_NEAR(minY, 7, 1e-3);
  EXPECT_NEAR(maxY, 107, 1e-3);
}
