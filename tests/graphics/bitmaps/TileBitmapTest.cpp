/*
 * Tests a view that shows a source bitmap as a grid of cells, each surrounded by a border
 * repeating its edge pixels, and the choice of pixel format for texture bitmaps. Position patterns
 * put the source coordinates into the pixel bytes, so a value read through the view tells which
 * source pixel it came from. ViewRow does that reading for whole or partial rows, and the grid
 * tests compare its result with expected source columns. Further tests cover refused arguments and
 * who releases the source.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graphics/bitmaps/kvTextureBitmap.h"
#include "graphics/bitmaps/kvTileBitmap.h"
#include "tests/graphics/DrawTestUtils.h"

namespace {

// Every byte of pixel (x, y) is 16 × y + x.
uint8_t Position(int32_t X, int32_t Y, int32_t) { return uint8_t(16 * Y + X); }

// View row Y read through GetPixels, as the position bytes of its pixels.
std::vector<int32_t> ViewRow(TTileBitmap* View, int32_t Y, int32_t X = 0, int32_t Count = -1) {
  const int32_t bpp = View->PixelFormat->BytesPerPixel;
  if (Count < 0) Count = View->Width - X;
  // Three bytes in front and no spare ones behind: the read starts at offset 3 and must fit
  // exactly.
  std::vector<uint8_t> bytes(size_t(Count * bpp) + 3, 0xEE);
  const int32_t n = View->GetPixels(bytes, 3, X, Y, Count);
  EXPECT_EQ(n, Count * bpp);
  std::vector<int32_t> out;
  // The first byte of a pixel is enough, since Position gives all its bytes the same value.
  for (int32_t i = 0; i < Count; ++i) out.push_back(bytes[size_t(3 + i * bpp)]);
  return out;
}

Ref<TImage> PictureOf(TPixelFormat* Format) {
  return ImageFromBitmapHook(MakePattern(3, 2, Format, Noise).Detach(), true, u"picture");
}

}  // namespace

TEST(TileBitmap, CellsGetRepeatedBorders) {
  for (TPixelFormat* f : {pfY8, pfR5G6B5, pfR8G8B8, pfA8R8G8B8}) {
    // 4 × 2 in two columns and one row: cells of 2 × 2, an 8 × 4 view.
    Ref<TSysBitmap> src = MakePattern(4, 2, f, Position);
    // Each cell gains one pixel on every side: 4 + 2 · 2 = 8 wide and 2 + 2 · 1 = 4 high.
    Ref<TTileBitmap> view = TTileBitmap::Create(src.Get(), 2, 1, false);
    EXPECT_EQ(view->Width, 8);
    EXPECT_EQ(view->Height, 4);
    EXPECT_EQ(view->PixelFormat, f);
    EXPECT_EQ(view->CellSize, (TPoint{2, 2}));
    // A 1 marks a border column. Here the source column advances exactly where two neighbouring
    // flags are equal: inside a cell (0, 0) and between cells (1, 1). Column 4 thus repeats the
    // second cell's own edge, source column 2, and not its neighbour's.
    EXPECT_EQ(view->BorderColumns, (std::vector<uint8_t>{1, 0, 0, 1, 1, 0, 0, 1}));
    // Source row behind each view row: the top border repeats row 0 and the bottom border row 1.
    const int32_t rows[4] = {0, 0, 1, 1};
    for (int32_t y = 0; y < 4; ++y) {
      const int32_t r = 16 * rows[y];
      EXPECT_EQ(ViewRow(view.Get(), y), (std::vector<int32_t>{r, r, r + 1, r + 1, r + 2, r + 2, r + 3, r + 3}))
          << f->BytesPerPixel << " row " << y;
    }
    // A read that starts inside the row.
    EXPECT_EQ(ViewRow(view.Get(), 3, 3, 3), (std::vector<int32_t>{17, 18, 18}));
  }
  // The typed reads agree.
  Ref<TSysBitmap> src = MakePattern(4, 2, pfA8R8G8B8, Position);
  Ref<TTileBitmap> view = TTileBitmap::Create(src.Get(), 2, 1, false);
  std::vector<TFColorA> px(9);
  // Offset 1 plus 8 pixels fills the 9 entries exactly. View row 2 is source row 1, so px[1] holds
  // 16, and px[5], view column 4, holds 16 + 2 = 18. Offset 2 would need a tenth entry and is
  // refused.
  view->GetPixels32(px, 1, 0, 2, 8);
  EXPECT_EQ(px[1].B, 16);
  EXPECT_EQ(px[5].G, 18);
  EXPECT_THROW(view->GetPixels32(px, 2, 0, 2, 8), EAssertionFailed);
}

TEST(TileBitmap, UnevenGridsStayInsideTheSource) {
  // A width that is not a multiple of the columns keeps width + 2 × columns
  // and cells of width div columns.
  Ref<TSysBitmap> five = MakePattern(5, 3, pfY8, Position);
  Ref<TTileBitmap> view = TTileBitmap::Create(five.Get(), 2, 1, false);
  // 5 + 2 · 2 = 9 columns, with cells of 5 div 2 = 2. The ninth column falls on source column 4,
  // which the two cells leave over.
  EXPECT_EQ(view->Width, 9);
  EXPECT_EQ(view->CellSize.X, 2);
  EXPECT_EQ(ViewRow(view.Get(), 1), (std::vector<int32_t>{0, 0, 1, 1, 2, 2, 3, 3, 4}));
  // Whole rows, stepped by the border rule, match the column mapping and
  // never leave the source.
  for (int32_t w = 1; w <= 11; ++w)
    for (int32_t c = 1; c <= w; ++c)
      for (int32_t rows = 1; rows <= 2; ++rows) {
        // The loop keeps c at or below w because more columns than pixels would make cells of
        // width 0, which Create refuses. With w up to 11 and two rows, the position values stay
        // distinct.
        Ref<TSysBitmap> src = MakePattern(w, 2, pfY8, Position);
        Ref<TTileBitmap> v = TTileBitmap::Create(src.Get(), c, rows, false);
        std::vector<int32_t> want;
        for (int32_t x = 0; x < v->Width; ++x) {
          const int32_t sx = v->SourceColumn(x);
          ASSERT_TRUE(sx >= 0 && sx < w) << w << " " << c << " " << x;
          want.push_back(16 * v->SourceRow(v->Height - 1) + sx);
        }
        ASSERT_GE(v->SourceRow(v->Height - 1), 0);
        ASSERT_LT(v->SourceRow(v->Height - 1), 2);
        EXPECT_EQ(ViewRow(v.Get(), v->Height - 1), want) << w << " " << c;
      }
}

TEST(TileBitmap, GetPixelsChecksItsArguments) {
  Ref<TSysBitmap> src = MakePattern(4, 2, pfR8G8B8, Position);
  Ref<TTileBitmap> view = TTileBitmap::Create(src.Get(), 2, 1, false);
  // A full row takes 8 · 3 = 24 bytes, so it fits at offset 0 but not at offset 10, where 20 bytes
  // remain. The view refuses a short buffer instead of shortening the read.
  std::vector<uint8_t> buffer(30);
  const struct {
    int32_t Offset, X, Y, Count;
    const char16_t* Want;
  } cases[] = {
      {0, 8, 0, 1, u"TTileBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {0, -1, 0, 1, u"TTileBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {0, 0, 4, 1, u"TTileBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {-1, 0, 0, 1, u"TTileBitmap.GetPixels - Offset out of Bounds"},
      {10, 0, 0, 8, u"TTileBitmap.GetPixels - Not Enought Pixel Buffer Space"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AssertionText([&] { view->GetPixels(buffer, c.Offset, c.X, c.Y, c.Count); }), c.Want) << c.X;
  // Count is cut to the row; nothing left reads nothing.
  EXPECT_EQ(view->GetPixels(buffer, 0, 6, 0, 100), 6);
  EXPECT_EQ(view->GetPixels(buffer, 0, 6, 0, 0), 0);
}

TEST(TileBitmap, GridFromShowDataIsChecked) {
  Ref<TSysBitmap> src = MakePattern(4, 2, pfR8G8B8, Position);
  // These calls do not pass ownership, so the refusals must leave the source's count at 1.
  EXPECT_THROW(TTileBitmap::Create(src.Get(), 0, 1, false), EAssertionFailed);
  EXPECT_THROW(TTileBitmap::Create(src.Get(), 1, 0, false), EAssertionFailed);
  EXPECT_THROW(TTileBitmap::Create(src.Get(), 5, 1, false), EAssertionFailed);  // cells 0 pixels wide
  EXPECT_THROW(TTileBitmap::Create(src.Get(), 1, -2, false), EAssertionFailed);
  // An owned source goes with the view, also when the grid is refused.
  EXPECT_EQ(src->RefCount(), 1);
  // Adds the reference that Create takes over when its last argument is true. The count goes to 2
  // here and must be back at 1 although no view came into being.
  AddRef(src.Get());
  EXPECT_THROW(TTileBitmap::Create(src.Get(), 0, 0, true), EAssertionFailed);
  EXPECT_EQ(src->RefCount(), 1);
  AddRef(src.Get());
  {
    // The view takes over the added reference without adding another, so the count stays at 2
    // until the block ends.
    Ref<TTileBitmap> view = TTileBitmap::Create(src.Get(), 1, 1, true);
    EXPECT_EQ(src->RefCount(), 2);
  }
  EXPECT_EQ(src->RefCount(), 1);
}

TEST(ImageTex, TextureBitmapFormats) {
  Ref<TImage> opaque = PictureOf(pfR8G8B8);
  // The three bits of flags run through all eight combinations of the options; a picture without
  // alpha keeps its format in each.
  for (int flags = 0; flags < 8; ++flags) {
    TSysBitmap* b = GetTextureBitmap(opaque.Get(), flags & 1, flags & 2, flags & 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->PixelFormat, pfR8G8B8) << flags;
    EXPECT_EQ(b->Size(), (TPoint{3, 2}));
  }
  const struct {
    TPixelFormat* Picture;
    // Disallowing alpha outweighs the other two options and gives pfR8G8B8. With alpha allowed,
    // forcing turns straight colours into premultiplied ones even if AllowPremultiplied is false.
    // Merely allowing them converts nothing, and premultiplied pictures become straight when they
    // are not allowed.
    bool AllowAlpha, AllowPremultiplied, ForcePremultiplied;
    TPixelFormat* Want;
  } cases[] = {
      {pfA8R8G8B8, true, false, true, pfA8r8g8b8},  {pfA8R8G8B8, true, true, false, pfA8R8G8B8},
      {pfA8R8G8B8, true, false, false, pfA8R8G8B8}, {pfA8R8G8B8, false, true, true, pfR8G8B8},
      {pfA8r8g8b8, true, true, false, pfA8r8g8b8},  {pfA8r8g8b8, true, false, false, pfA8R8G8B8},
  };
  for (const auto& c : cases) {
    Ref<TImage> image = PictureOf(c.Picture);
    // The result is a plain pointer that takes no reference here; image stays alive until the
    // checks are done.
    TSysBitmap* b = GetTextureBitmap(image.Get(), c.AllowAlpha, c.AllowPremultiplied, c.ForcePremultiplied);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->PixelFormat, c.Want);
  }
}
