// The software drawer on buffers made in code: translucent fills, picture
// placement and scaling, opacity and alpha blending, and the buffer's
// lifetime.
#include <gtest/gtest.h>

#include "tests/ui/AssertionText.h"
#include "tests/ui/DrawTestUtils.h"
#include "ui/forms/SysDevDrawer.h"

using namespace drawtest;

namespace {

// Swaps the buffer's maker, so that a test picks the pixel format and Made tells a kept buffer
// from one made again.
class TTestDrawer : public TSysDevDrawer {
  KV_CLASS(TTestDrawer)
  TPixelFormat* Format = pfR8G8B8;
  int32_t Made = 0;
  Ref<TSysBitmap> CreateBitmap(int32_t Width, int32_t Height) override {
    ++Made;
    return CreateSysBitmap(Width, Height, Format);
  }
};

// BeginDraw makes the buffer, so the fill can only come after it. The fill writes W * 3 bytes a
// row and therefore suits three-byte formats only. Drawing is limited to the update rectangle,
// which is why the whole area is added before the drawer is handed out.
Ref<TTestDrawer> MakeDrawer(int32_t W, int32_t H, TPixelFormat* Format = pfR8G8B8, uint8_t Fill = 100) {
  Ref<TTestDrawer> D = New<TTestDrawer>();
  D->Format = Format;
  D->BeginDraw(nullptr, Rect(0, 0, W, H));
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t I = 0; I < W * 3; ++I) D->Bitmap->Rows[size_t(Y)][I] = Fill;
  D->AddUpdateRect(Rect(0, 0, W, H));
  return D;
}

// The pointer is good until the next BeginDraw that makes the buffer again.
const uint8_t* Px(TTestDrawer* D, int32_t X, int32_t Y) { return D->Bitmap->Rows[size_t(Y)] + X * 3; }

// Every pixel of a picture is (x·10, y·10, 200) in B, G, R.
void Pattern(TSysBitmap* B) {
  // The step comes from the format, so one pattern serves three-byte and four-byte pictures. The
  // values stay distinct only in small pictures: alpha reaches 240 at x 4 and wraps at x 5.
  const int32_t N = B->PixelFormat->BytesPerPixel;
  for (int32_t Y = 0; Y < B->Height; ++Y)
    for (int32_t X = 0; X < B->Width; ++X) {
      uint8_t* P = B->Rows[size_t(Y)] + X * N;
      P[0] = uint8_t(X * 10);
      P[1] = uint8_t(Y * 10);
      P[2] = 200;
      if (N == 4) P[3] = uint8_t(X * 60);  // alpha 0, 60, 120, ...
    }
}

}  // namespace

TEST(SysDevDrawer, BufferLifetime) {
  Ref<TTestDrawer> D = New<TTestDrawer>();
  D->BeginDraw(nullptr, Rect(0, 0, 8, 4));
  TSysBitmap* First = D->Bitmap.Get();
  ASSERT_NE(nullptr, First);
  // The same rectangle keeps the buffer, pointer and all. A new size or origin does not.
  D->BeginDraw(nullptr, Rect(0, 0, 8, 4));
  EXPECT_EQ(First, D->Bitmap.Get());
  EXPECT_EQ(1, D->Made);
  D->BeginDraw(nullptr, Rect(0, 0, 9, 4));
  EXPECT_EQ(2, D->Made);
  EXPECT_EQ(9, D->Bitmap->Width);
  D->BeginDraw(nullptr, Rect(1, 0, 10, 4));  // a moved origin re-makes it too
  EXPECT_EQ(3, D->Made);
  // An empty rectangle drops the buffer and makes none.
  D->BeginDraw(nullptr, Rect(0, 0, 0, 4));
  EXPECT_EQ(nullptr, D->Bitmap);
  // A four-byte buffer format is refused with an assertion, and the refused bitmap must not stay
  // behind in the drawer.
  D->Format = pfA8R8G8B8;
  EXPECT_NE(u"(no assertion)", AssertionMessage([&] { D->BeginDraw(nullptr, Rect(0, 0, 2, 2)); }));
  EXPECT_EQ(nullptr, D->Bitmap);
}

TEST(SysDevDrawer, AlphaSourceFormat) {
  EXPECT_EQ(pfA8R8G8B8, AlphaSourceFormatOf(pfR8G8B8));
  EXPECT_EQ(pfA8B8G8R8, AlphaSourceFormatOf(pfB8G8R8));
  EXPECT_EQ(u"Usupported Pixel Format", AssertionMessage([] { AlphaSourceFormatOf(pfA8R8G8B8); }));
}

TEST(SysDevDrawer, TranslucentFillBlendsSignedAndTruncating) {
  for (TPixelFormat* F : {pfR8G8B8, pfB8G8R8}) {
    Ref<TTestDrawer> D = MakeDrawer(4, 3, F, 100);
    // The rectangle runs past the 4 × 3 buffer and is cut at its edges.
    D->FillRect(Rect(1, 1, 9, 9), TFColorA{0, 255, 37, 77});  // B 0, G 255, R 37
    const uint8_t* P = Px(D.Get(), 1, 1);
    // With alpha 77 the blue is 100 - 7700 / 256 = 70, the green 100 + 11935 / 256 = 146 and the
    // red 100 - 4851 / 256 = 82. Division truncates towards zero; a shift would round down and
    // give 69 and 81 for the two falling channels.
    const int B = 100 + 77 * (0 - 100) / 256, G = 100 + 77 * (255 - 100) / 256, R = 100 + 77 * (37 - 100) / 256;
    if (F == pfR8G8B8) {
      EXPECT_EQ(B, P[0]);
      EXPECT_EQ(R, P[2]);
    } else {
      EXPECT_EQ(R, P[0]);
      EXPECT_EQ(B, P[2]);
    }
    EXPECT_EQ(G, P[1]);
    EXPECT_EQ(100, Px(D.Get(), 0, 1)[0]);  // outside the rectangle
    // Alpha 0 changes nothing, so the green blended before is still there.
    D->FillRect(Rect(0, 0, 4, 3), TFColorA{0, 0, 0, 0});
    EXPECT_EQ(G, Px(D.Get(), 3, 2)[1]);
    // Alpha 255 stores the colour as it is. Blending it over 100 would give 100 - 24990 / 256 = 3,
    // not 2.
    D->FillRect(Rect(0, 0, 1, 1), TFColorA{1, 2, 3, 255});
    EXPECT_EQ(2, Px(D.Get(), 0, 0)[1]);
  }
}

TEST(SysDevDrawer, PlacesAndClipsOpaquePictures) {
  Ref<TImage> Image = MakeImage(Point(3, 2), pfR8G8B8, Pattern);
  Ref<TTestDrawer> D = MakeDrawer(8, 6);
  TImageDrawParams P;
  P.Offset = {2.5f, 1.5f};  // halves to even: (2, 2)
  D->DrawImage(Image.Get(), Rect(0, 0, 8, 6), P);
  EXPECT_EQ(0, Px(D.Get(), 2, 2)[0]);
  // Buffer pixel (4, 3) is picture pixel (2, 1), hence blue 20 and green 10.
  EXPECT_EQ(20, Px(D.Get(), 4, 3)[0]);
  EXPECT_EQ(10, Px(D.Get(), 4, 3)[1]);
  EXPECT_EQ(100, Px(D.Get(), 5, 2)[0]);
  // The clip and the update rectangle both limit it.
  Ref<TTestDrawer> C = MakeDrawer(8, 6);
  // The update ends at y 3 and the clip starts at x 3, which leaves two pixels of the picture, x 3
  // and 4 in row 2.
  C->UpdateRect = Rect(0, 0, 8, 3);
  C->DrawImage(Image.Get(), Rect(3, 0, 8, 6), P);
  EXPECT_EQ(100, Px(C.Get(), 2, 2)[2]);
  EXPECT_EQ(200, Px(C.Get(), 3, 2)[2]);
  EXPECT_EQ(10, Px(C.Get(), 3, 2)[0]);  // source offset 1
  EXPECT_EQ(100, Px(C.Get(), 3, 3)[2]);
}

TEST(SysDevDrawer, ScalingResamplesOncePerPictureAndPlacesMirrored) {
  Ref<TImage> A = MakeImage(Point(2, 2), pfR8G8B8, Pattern);
  Ref<TImage> B = MakeImage(Point(2, 2), pfR8G8B8, Pattern);
  Ref<TTestDrawer> D = MakeDrawer(10, 6);
  TImageDrawParams P;
  P.Offset = {6, 0};
  // Two pixels at scale 2 make four columns. The negative axis puts them left of x 6, in columns 2
  // to 5.
  SetImageDrawAxes(P, {-2, 0}, {0, 2});
  D->DrawImage(A.Get(), Rect(0, 0, 10, 6), P);
  auto* Tag = dynamic_cast<TSysImageTag*>(P.Tag);
  ASSERT_NE(nullptr, Tag);
  TSysBitmap* Copy = Tag->Bitmap.Get();
  EXPECT_EQ(Point(4, 4), Copy->Size());
  // Left of the position, pixels not mirrored: the left column is x 0's.
  EXPECT_EQ(100, Px(D.Get(), 1, 0)[2]);
  EXPECT_EQ(200, Px(D.Get(), 2, 0)[2]);
  EXPECT_EQ(0, Px(D.Get(), 2, 0)[0]);
  EXPECT_EQ(10, Px(D.Get(), 5, 0)[0]);
  EXPECT_EQ(100, Px(D.Get(), 6, 0)[2]);
  // The same picture at the same size takes the scaled copy kept in the tag.
  D->DrawImage(A.Get(), Rect(0, 0, 10, 6), P);
  EXPECT_EQ(Copy, Tag->Bitmap.Get());
  // Another picture under the same parameters takes over the tag, so the copy can't be matched by
  // size alone.
  D->DrawImage(B.Get(), Rect(0, 0, 10, 6), P);
  EXPECT_EQ(B.Get(), Tag->Image);
  EXPECT_NE(nullptr, Tag->Bitmap);
  // A width rounding to 0 draws nothing.
  Ref<TTestDrawer> E = MakeDrawer(4, 4);
  // Two pixels at scale 0.2 are 0.4 wide, which rounds to 0.
  SetImageDrawAxes(P, {0.2f, 0}, {0, 1});
  P.Offset = {0, 0};
  E->DrawImage(A.Get(), Rect(0, 0, 4, 4), P);
  EXPECT_EQ(100, Px(E.Get(), 0, 0)[2]);
  FreeImageDrawTag(P);
}

TEST(SysDevDrawer, OpacityAndAlpha) {
  Ref<TImage> Opaque = MakeImage(Point(2, 1), pfR8G8B8, Pattern);
  Ref<TTestDrawer> D = MakeDrawer(4, 2);
  TImageDrawParams P;
  P.Opacity = 0.5f;
  D->DrawImage(Opaque.Get(), Rect(0, 0, 4, 2), P);
  // Opacity 0.5 counts as 128 of 256, so blue 0 over 100 gives 50, blue 10 gives 55 and red 200
  // gives 150.
  EXPECT_EQ(100 + 128 * (0 - 100) / 256, Px(D.Get(), 0, 0)[0]);
  EXPECT_EQ(100 + 128 * (10 - 100) / 256, Px(D.Get(), 1, 0)[0]);
  EXPECT_EQ(100 + 128 * (200 - 100) / 256, Px(D.Get(), 1, 0)[2]);

  // Alpha 0 at x 0 leaves the pixel; x 1 has alpha 60, x 2 alpha 120.
  Ref<TImage> Alpha = MakeImage(Point(3, 1), pfA8R8G8B8, Pattern);
  for (TPixelFormat* F : {pfR8G8B8, pfB8G8R8}) {
    Ref<TTestDrawer> A = MakeDrawer(4, 2, F);
    A->DrawImage(Alpha.Get(), Rect(0, 0, 4, 2), P);
    EXPECT_EQ(100, Px(A.Get(), 0, 0)[0]);
    EXPECT_EQ(100, Px(A.Get(), 0, 0)[2]);
    // Pixel alpha and opacity multiply first: 120 * 128 / 256 = 60. Red is then 100 + 6000 / 256 =
    // 123 and blue 100 - 4800 / 256 = 82.
    const int A2 = 120 * 128 / 256;
    const int Red = 100 + A2 * (200 - 100) / 256, Blue = 100 + A2 * (20 - 100) / 256;
    EXPECT_EQ(F == pfR8G8B8 ? Blue : Red, Px(A.Get(), 2, 0)[0]);
    EXPECT_EQ(F == pfR8G8B8 ? Red : Blue, Px(A.Get(), 2, 0)[2]);
  }
}
