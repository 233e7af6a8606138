// The placeholder picture of audio files: one store per extension while it
// lives, the extension text under the built-in icon, halving, and streams
// that are never read.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/kvListUtils.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/ico/SysMusIcoLoader.h"

namespace {

// Copies the bitmap row by row into one array without padding, so pixel (X, Y) is at Y * Width +
// X. FlacLevelsAndText relies on this to get a row from an index.
std::vector<TFColorA> PixelsOf(TBitmap* B) {
  std::vector<TFColorA> P(size_t(B->Width) * size_t(B->Height));
  for (int32_t Y = 0; Y < B->Height; ++Y) {
    B->GetPixels32(std::span<TFColorA>(P).subspan(size_t(Y) * size_t(B->Width)), 0, 0, Y, B->Width);
  }
  return P;
}

// Returns a separate 32-bit copy, so Expected can blend into it without changing the image's own
// bitmap.
Ref<TDirectBitmap> DirectOf(TImage* Image) {
  TBitmap* B = Image->GetBitmap();
  Ref<TDirectBitmap> D = TDirectBitmap::Create(B->Width, B->Height, pfA8R8G8B8);
  D->CopyFrom(B);
  return D;
}

// What level 0 must show: the icon with the text blended under it.
std::vector<TFColorA> Expected(const String& Text) {
  Ref<TImage> Icon = LoadImageFromBytes(MusicIconPng(), u".png");
  Ref<TDirectBitmap> Canvas = DirectOf(Icon.Get());
  Ref<TImage> TextImage = MakeExtensionText(Text);
  EXPECT_TRUE(TextImage);
  if (TextImage) {
    Ref<TDirectBitmap> T = DirectOf(TextImage.Get());
    // Centred across, with 21 rows left free below. A text of 100 x 40 would go to (78, 195) and
    // fill rows 195 to 234.
    BlendBitmapAt(Canvas.Get(), T.Get(), (256 - T->Width) / 2, 256 - T->Height - 21);
  }
  return PixelsOf(Canvas.Get());
}

// Compares all four channels exactly, with no tolerance; arrays of different length are unequal.
bool Same(const std::vector<TFColorA>& A, const std::vector<TFColorA>& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    if (A[I].B != B[I].B || A[I].G != B[I].G || A[I].R != B[I].R || A[I].A != B[I].A) return false;
  }
  return true;
}

// Goes through the general loader registry, by default with a name and no stream, so the extension
// alone has to select the music loader.
Ref<TBitmapStore> Open(const String& Name, TStream* Stream = nullptr) {
  return LoadBitmapStore(Stream, Name, false, TLevelProcFactory());
}

}  // namespace

TEST(MusicIcon, TheBuiltInIconIsA256SquarePngWithAlpha) {
  Ref<TImage> Icon = LoadImageFromBytes(MusicIconPng(), u".png");
  ASSERT_TRUE(Icon);
  // Expected and the row arithmetic in FlacLevelsAndText have 256 built in, so another icon size
  // would break them too.
  EXPECT_EQ(Icon->Params.Size.X, 256);
  EXPECT_EQ(Icon->Params.Size.Y, 256);
  EXPECT_TRUE(Icon->Params.PixelFormat->HasAlpha);
}

TEST(MusicIcon, OneStorePerExtensionWhileItLives) {
  Ref<TBitmapStore> A = Open(u"a.mp3");
  ASSERT_TRUE(A);
  ASSERT_NE(dynamic_cast<TMusIcoStore*>(A.Get()), nullptr);
  // Folder and letter case do not matter for sharing. The store keeps the name it was first opened
  // with.
  Ref<TBitmapStore> B = Open(u"dir/b.MP3");
  EXPECT_EQ(A.Get(), B.Get());
  EXPECT_EQ(B->Params.Name, u"a.mp3");
  EXPECT_EQ(A->Params.Size.X, 256);
  EXPECT_EQ(A->Params.PixelFormat, pfA8R8G8B8);
  EXPECT_TRUE(Same(PixelsOf(A->GetLevelBitmap(0, pfA8R8G8B8, nullptr)), Expected(u"MP3")));
  // Read before the references go, because the store dies with the last of them.
  const int32_t Slot = static_cast<TMusIcoStore*>(A.Get())->SlotIndex;
  A = nullptr;
  B = nullptr;
  // Released: the same slot makes a new store with the new name.
  Ref<TBitmapStore> C = Open(u"c.Mp3");
  ASSERT_TRUE(C);
  EXPECT_EQ(C->Params.Name, u"c.Mp3");
  EXPECT_EQ(static_cast<TMusIcoStore*>(C.Get())->SlotIndex, Slot);
  // C is still alive here, and another extension gets a slot of its own.
  Ref<TBitmapStore> D = Open(u"d.ogg");
  EXPECT_NE(static_cast<TMusIcoStore*>(D.Get())->SlotIndex, Slot);
}

TEST(MusicIcon, FlacLevelsAndText) {
  Ref<TBitmapStore> S = Open(u"x.flac");
  ASSERT_TRUE(S);
  TBitmap* Level0 = S->GetLevelBitmap(0, pfA8R8G8B8, nullptr);
  const std::vector<TFColorA> Got = PixelsOf(Level0);
  EXPECT_TRUE(Same(Got, Expected(u"FLAC")));
  // The text is there: grey pixels in the band above the bottom gap, and
  // the gap itself is the plain icon.
  Ref<TImage> Icon = LoadImageFromBytes(MusicIconPng(), u".png");
  const std::vector<TFColorA> Plain = PixelsOf(DirectOf(Icon.Get()).Get());
  int32_t Changed = 0;
  for (size_t I = 0; I < Got.size(); ++I) {
    // Comparing red is enough to find the grey text. I / 256 is the row, so index 60160 would be
    // row 235, the first row of the gap.
    if (Got[I].R != Plain[I].R) {
      ++Changed;
      EXPECT_LT(int32_t(I) / 256, 256 - 21);
    }
  }
  // Without this, the loop would also pass if no text had been drawn.
  EXPECT_GT(Changed, 200);
  TBitmap* Level1 = S->GetLevelBitmap(1, nullptr, nullptr);
  ASSERT_NE(Level1, nullptr);
  EXPECT_EQ(Level1->Width, 128);
  EXPECT_EQ(Level1->Height, 128);
}

TEST(MusicIcon, StreamsAreNeverRead) {
  // One stream is empty and the other holds bytes that are no picture; both give a usable store
  // because the name decides.
  for (const std::vector<uint8_t>& Data : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3, 4, 5}}) {
    Ref<TMemoryStream> Stream = New<TMemoryStream>();
    if (!Data.empty()) Stream->Write(TReadBuffer(Data.data(), Data.size()), 0, int32_t(Data.size()));
    // Writing moved the position to the end. Back at 0, any read would show in the position check
    // below.
    Stream->SetPosition(0);
    Ref<TBitmapStore> S = LoadMusicIconStore(Stream.Get(), u"song.wav", false, TLevelProcFactory());
    ASSERT_TRUE(S);
    EXPECT_EQ(Stream->GetPosition(), 0);
    EXPECT_NE(S->GetLevelBitmap(0, pfA8R8G8B8, nullptr), nullptr);
  }
}

TEST(MusicIcon, NamelessStreamsAreNotTaken) {
  Ref<TMemoryStream> Stream = New<TMemoryStream>();
  // Without an extension there is neither a slot to pick nor a text to draw, so the loader
  // declines.
  EXPECT_FALSE(LoadMusicIconStore(Stream.Get(), u"", false, TLevelProcFactory()));
  EXPECT_FALSE(LoadMusicIconStore(Stream.Get(), u"noextension", false, TLevelProcFactory()));
  // Through the registry, which asks every loader for a nameless stream.
  Ref<TBitmapStore> S = Open(u"", Stream.Get());
  // The cast gives null for a null store as well, so this holds whether another loader takes the
  // stream or none does.
  EXPECT_EQ(dynamic_cast<TMusIcoStore*>(S.Get()), nullptr);
}
