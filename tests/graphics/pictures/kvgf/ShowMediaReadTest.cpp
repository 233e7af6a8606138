// The pictures the show writer makes for test shows open through the
// picture-loader registry: its packed container, BMP and JPEG.
#include <gtest/gtest.h>

#include "graphics/pictures/jpeg/SysJpegLoader.h"
#include "graphics/pictures/kvgf/SysGfxLoader.h"
#include "tests/graphics/BmpTestWriter.h"
#include "tools/showwriter/swMedia.h"

namespace {

// The registry picks the loader here, so these tests cover the choice as well as the decoding.
Ref<TBitmapStore> Load(const showwriter::Bytes& Bytes, const String& Name) {
  Ref<TMemoryStream> s = StreamOf(std::vector<uint8_t>(Bytes.begin(), Bytes.end()));
  return LoadBitmapStore(s.Get(), Name, false, TLevelProcFactory());
}

TFColorA Px(TBitmap* B, int32_t X, int32_t Y) {
  TFColorA c[1];
  B->GetPixels32(c, 0, X, Y, 1);
  return c[0];
}

}  // namespace

TEST(ShowMedia, WriterPicturesOpenThroughTheRegistry) {
  showwriter::Picture p = showwriter::Picture::Solid(5, 3, {200, 100, 50});
  // One odd pixel in the top right corner, with three different channel values, exposes flipped
  // rows, mirrored columns and swapped red and blue.
  p.SetPixel(4, 0, {1, 2, 3});
  // The container must be recognised by its content, since the second name claims a PNG.
  for (const String& name : {String(u"pic.kvgfx"), String(u"pic.png")}) {
    Ref<TBitmapStore> store = Load(showwriter::MakeKvgf(p, "pic.bmp"), name);
    ASSERT_TRUE(dynamic_cast<TGfxBitmapStore*>(store.Get()));
    TBitmap* b = store->GetLevelBitmap(0, pfA8R8G8B8, nullptr);
    ASSERT_TRUE(b);
    const TFColorA c = Px(b, 4, 0);  // the top row stays on top
    EXPECT_EQ(c.R, 1);
    EXPECT_EQ(c.B, 3);
    // The bottom left pixel still has the fill colour, so the odd pixel did not spread.
    EXPECT_EQ(Px(b, 0, 2).R, 200);
  }
  Ref<TBitmapStore> bmp = Load(showwriter::MakeBmp(p), u"pic.bmp");
  ASSERT_TRUE(bmp);
  EXPECT_EQ(Px(bmp->GetLevelBitmap(0, pfA8R8G8B8, nullptr), 4, 0).G, 2);

  Ref<TBitmapStore> jpeg = Load(showwriter::MakeJpeg(showwriter::Picture::Solid(16, 8, {0, 0, 255})), u"pic.JPG");
  ASSERT_TRUE(dynamic_cast<TJpegBitmapStore*>(jpeg.Get()));
  // JPEG is lossy, so a pixel from the middle of the solid blue picture is checked against limits,
  // not exact values.
  const TFColorA c = Px(jpeg->GetLevelBitmap(0, pfA8R8G8B8, nullptr), 8, 4);
  EXPECT_GE(c.B, 250);
  EXPECT_LE(c.R, 5);
}
