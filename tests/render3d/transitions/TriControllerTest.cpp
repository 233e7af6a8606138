/*
 * Tests a controller that lays a grid of tiles over a drawing area, and the multi-tile that draws
 * across the whole grid. A recording controller logs the begin, draw and end calls its cell tiles
 * receive and can paint their triangles into a raster. Triangles given to the multi-tile are held
 * back until EndDraw, which cuts them at the grid edges and then opens, draws and closes the cell
 * tiles in turn. Changing the grid discards the tiles made so far.
 */
#include <gtest/gtest.h>

#include <array>

#include "foundation/runtime/kxExceptions.h"
#include "render3d/transitions/kvTriangler2.h"
#include "tests/render3d/TransitionTestDoubles.h"

using namespace transtest;

TEST(TriController, GridTilesAndBounds) {
  Ref<TRecordingController> c = New<TRecordingController>();
  // Starts with non-zero values, so the check below proves that GetBounds overwrites them when no
  // grid is set.
  TRect bounds{1, 2, 3, 4};
  c->GetBounds(bounds);
  EXPECT_EQ(TRect{}, bounds);
  EXPECT_THROW(c->GetTile(0, 0), EAssertionFailed);

  // Edges are cut toward zero, not rounded down: -1.5 becomes -1, 2.7 becomes 2 and 10.99 becomes
  // 10. Neighbouring tiles share the converted edge 2, leaving no gap between them.
  const float xs[] = {-1.5f, 2.7f, 5.9f};
  const float ys[] = {0.2f, 10.99f};
  c->SetGrid(xs, ys);
  EXPECT_EQ(2, c->Cols);
  EXPECT_EQ(1, c->Rows);
  c->GetBounds(bounds);
  EXPECT_EQ((TRect{-1, 0, 5, 10}), bounds);
  EXPECT_EQ((TRect{-1, 0, 2, 10}), c->GetTile(0, 0)->Rect);
  EXPECT_EQ((TRect{2, 0, 5, 10}), c->GetTile(1, 0)->Rect);
  EXPECT_EQ((TPoint{1, 0}), c->GetTile(1, 0)->Index);
  // Tiles are made on first request and then reused, so the repeated requests above leave the
  // count at two.
  EXPECT_EQ(c->GetTile(1, 0), c->GetTile(1, 0));
  EXPECT_EQ(2, c->TilesCreated);

  const std::array<std::array<int32_t, 2>, 4> bad{{{2, 0}, {-1, 0}, {0, 1}, {0, -1}}};
  for (const auto& b : bad) EXPECT_THROW(c->GetTile(b[0], b[1]), EAssertionFailed) << b[0] << "," << b[1];

  // A new grid drops the tiles.
  c->SetGrid(xs, ys);
  c->GetTile(0, 0);
  // The counter runs on across grids: two tiles from the first grid plus one from the second.
  EXPECT_EQ(3, c->TilesCreated);
  // One edge bounds no column. The bounds are then empty even though the rows are still valid.
  const float none[] = {4.0f};
  c->SetGrid(none, ys);
  EXPECT_EQ(0, c->Cols);
  c->GetBounds(bounds);
  EXPECT_EQ(TRect{}, bounds);
}

TEST(TriController, MultiTileOpensEveryCellTile) {
  Ref<TRecordingController> c = TRecordingController::Create(TRect{0, 0, 20, 20}, 2, 2);
  TMultiTile* whole = c->WholeTile();
  EXPECT_EQ(whole, c->WholeTile());
  EXPECT_EQ((TRect{0, 0, 20, 20}), whole->Rect);
  // The first argument is the modulate flag and the second the textured flag; the recorded calls
  // below must carry them unchanged.
  whole->BeginDraw(false, true);
  whole->EndDraw();
  ASSERT_EQ(8u, c->Calls.size());
  // Cells are visited row by row, and each is closed before the next one opens. All four take part
  // even though no triangle was drawn.
  const TPoint order[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(TCallKind::Begin, c->Calls[2 * i].Kind);
    EXPECT_TRUE(c->Calls[2 * i].Textured);
    EXPECT_FALSE(c->Calls[2 * i].Modulate);
    EXPECT_EQ(order[i], c->Calls[2 * i].Cell);
    EXPECT_EQ(TCallKind::End, c->Calls[2 * i + 1].Kind);
    EXPECT_EQ(order[i], c->Calls[2 * i + 1].Cell);
  }
}

TEST(TriController, MultiTileClipsToTheGrid) {
  Ref<TRecordingController> c = TRecordingController::Create(TRect{0, 0, 20, 20}, 2, 2);
  // The raster begins outside the grid, at (-10, -10), so paint that spills over the grid's left
  // or top edge is noticed as well.
  TCoverageRaster raster(-10, -10, 40, 40);
  c->Raster = &raster;
  TMultiTile* whole = c->WholeTile();
  whole->BeginDraw(true, false);
  // A quad from (−10, −10) to (30, 30) with values growing along X.
  const std::array<TTriVertex, 3> a{MakeTriVertex(-10, -10, 0), MakeTriVertex(30, -10, 200), MakeTriVertex(-10, 30, 0)};
  const std::array<TTriVertex, 3> b{MakeTriVertex(30, -10, 200), MakeTriVertex(30, 30, 200), MakeTriVertex(-10, 30, 0)};
  whole->DrawTriangle(a);
  whole->DrawTriangle(b);
  // Nothing reaches the cell tiles before EndDraw.
  EXPECT_TRUE(c->Calls.empty());
  whole->EndDraw();
  for (const TTileCall& call : c->CallsOf(TCallKind::Draw)) {
    const TRect& cell = c->GetTile(call.Cell.X, call.Cell.Y)->Rect;
    // The limits are inclusive because cut points lie exactly on the cell edges.
    for (const TTriVertex& v : call.V) {
      EXPECT_GE(v.X, cell.Left);
      EXPECT_LE(v.X, cell.Right);
      EXPECT_GE(v.Y, cell.Top);
      EXPECT_LE(v.Y, cell.Bottom);
    }
  }
  for (int32_t y = -10; y < 30; ++y) {
    for (int32_t x = -10; x < 30; ++x) {
      const bool inside = x >= 0 && x < 20 && y >= 0 && y < 20;
      EXPECT_EQ(inside, raster.Covered(x, y)) << x << "," << y;
      if (inside) {
        // The value climbs 200 over 40 units, or 5 per unit from x = -10, and is sampled at the
        // pixel centre. For x = 0 that is 5 * 10.5 = 52.5, so interpolation must survive the cut
        // at x = 10 without a jump.
        EXPECT_NEAR(5.0 * (x + 0.5 + 10), raster.Value(x, y), 1e-3) << x << "," << y;
      }
    }
  }
  // The separator was emptied: a second frame without triangles draws none.
  c->Calls.clear();
  whole->BeginDraw(true, false);
  whole->EndDraw();
  EXPECT_TRUE(c->CallsOf(TCallKind::Draw).empty());
  EXPECT_EQ(4u, c->CallsOf(TCallKind::Begin).size());
}

// The filled, two-layer and 3D variants must each raise an assertion. Zeroed vertices suffice,
// since the tests look at the refusal and not at a picture.
TEST(TriController, MultiTileDrawsOnlyPlainTriangles) {
  Ref<TRecordingController> c = TRecordingController::Create(TRect{0, 0, 10, 10});
  TMultiTile* whole = c->WholeTile();
  const std::array<TTriVertex, 3> v{};
  const std::array<TTriVertex3D, 3> v3{};
  const std::array<TFColorA, 3> colors{};
  auto expectNotSupported = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      // Matching the message tells this refusal apart from some other assertion failing on the
      // way.
      EXPECT_NE(String::npos, e.Message().find(u"Not Supported Yet"));
    }
  };
  expectNotSupported([&] { whole->FillTriangle(v, colors); });
  expectNotSupported([&] { whole->DrawTriangleEx(v, v); });
  expectNotSupported([&] { whole->FillTriangle3D(v3, colors); });
  expectNotSupported([&] { whole->DrawTriangle3D(v, v3); });
  EXPECT_THROW(TMultiTile::Create(nullptr), EAssertionFailed);
}
