// The clipboard object over the layer's in-process clipboard (and the
// display's under one): change detection, own writes announced by the
// timer, text reads and prefix tests, nested openings, pictures not
// available without the display and round trips through it with one.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "tests/ui/EditTestUtils.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/png/SysPngUtils.h"
#include "platform/kernel/osGlobalMemory.h"
#include "platform/window/osClipboard.h"
#include "platform/window/osSdlEvents.h"
#include "platform/window/osWindow.h"
#include "foundation/app/winApplication.h"
#include "tests/common/WaitHelpers.h"
#include "ui/platform/winClipbrd.h"

using namespace edittest;

namespace {

class ClipbrdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    C = TClipboard::Create();
    Counter = New<TChangeCounter>();
    C->AddHandler(cbChanged, Counter.Get());
  }
  void TearDown() override {
    C = nullptr;
    Counter = nullptr;
  }
  TClockScope Clock;
  Ref<TClipboard> C;
  Ref<TChangeCounter> Counter;
};

// The size of the clipboard's text block.
size_t BlockSize() {
  os::OpenClipboard(nullptr);
  os::HGLOBAL H = os::GetClipboardData(os::CF_UNICODETEXT);
  size_t N = H ? os::GlobalSize(H) : 0;
  os::CloseClipboard();
  return N;
}

}  // namespace

TEST_F(ClipbrdTest, TheFirstCheckReportsAChangeAndTheNextDoesNot) {
  EXPECT_TRUE(C->CheckChanged());
  EXPECT_EQ(Counter->Count, 1);
  EXPECT_FALSE(C->CheckChanged());
  EXPECT_EQ(Counter->Count, 1);
}

TEST_F(ClipbrdTest, AnOwnWriteIsAnnouncedOnceAtTheNextTick) {
  C->CheckChanged();
  Counter->Count = 0;
  C->SetText(u"abc");
  // No system notice: nothing yet, the check waits for the timer.
  EXPECT_EQ(Counter->Count, 0);
  EXPECT_TRUE(C->CheckPending);
  ASSERT_TRUE(C->Timer.GetEnabled());
  EXPECT_EQ(C->Timer.Interval, 100);
  C->TimerTick(nullptr);
  EXPECT_EQ(Counter->Count, 1);
  EXPECT_FALSE(C->Timer.GetEnabled());
  C->TimerTick(nullptr);
  EXPECT_EQ(Counter->Count, 1);
}

TEST_F(ClipbrdTest, DelayNotifyAnnouncesAtTheNextTick) {
  C->DelayNotify = true;
  EXPECT_TRUE(C->CheckChanged());
  EXPECT_EQ(Counter->Count, 0);
  EXPECT_TRUE(C->NotifyPending);
  EXPECT_TRUE(C->Timer.GetEnabled());
  C->TimerTick(nullptr);
  EXPECT_EQ(Counter->Count, 1);
  EXPECT_FALSE(C->Timer.GetEnabled());
}

TEST_F(ClipbrdTest, TextRoundTripsAndAnEmptyTextIsTwoZeroBytes) {
  String T = u"x";
  C->GetText(T);
  EXPECT_EQ(T, u"");
  C->SetText(u"h\u00e9");
  C->GetText(T);
  EXPECT_EQ(T, u"h\u00e9");
  C->SetText(u"");
  EXPECT_EQ(BlockSize(), 2u);
  C->GetText(T);
  EXPECT_EQ(T, u"");
  EXPECT_EQ(C->OpenCount, 0);
}

TEST_F(ClipbrdTest, TextStartsWith) {
  EXPECT_FALSE(C->TextStartsWith(u"", false));  // no text at all
  C->SetText(u"\u00c9cole ab");
  struct Row {
    const char16_t* Text;
    bool IgnoreCase;
    bool Expected;
  } Rows[] = {
      {u"", false, true},
      {u"", true, true},
      {u"\u00c9co", false, true},
      {u"\u00e9CO", false, false},
      {u"\u00e9CO", true, true},
      {u"\u00c9cole ab", true, true},
      {u"\u00c9cole abc", false, false},
      {u"\u00c9cole abc", true, false},
      {u"x", true, false},
  };
  for (const Row& R : Rows)
    EXPECT_EQ(C->TextStartsWith(R.Text, R.IgnoreCase), R.Expected)
        << std::string(R.Text, R.Text + std::char_traits<char16_t>::length(R.Text)).size() << " " << R.IgnoreCase;
  EXPECT_EQ(C->OpenCount, 0);
}

TEST_F(ClipbrdTest, NestedOpeningsShareOneSystemOpening) {
  ASSERT_TRUE(C->Open());
  ASSERT_TRUE(C->Open());
  EXPECT_EQ(C->OpenCount, 2);
  C->EnsureEmptied();
  EXPECT_TRUE(C->Emptied);
  C->Close();
  EXPECT_EQ(C->OpenCount, 1);
  // Still open: the system clipboard answers data calls.
  EXPECT_EQ(os::EmptyClipboard(), os::TRUE);
  C->Close();
  EXPECT_EQ(C->OpenCount, 0);
  EXPECT_EQ(os::EmptyClipboard(), os::FALSE);
  C->Close();  // one too many does nothing
  EXPECT_EQ(C->OpenCount, 0);
  EXPECT_FALSE(C->OpenDenied);
}

TEST_F(ClipbrdTest, PicturesAreNotAvailableWithoutTheDisplay) {
  C->SetText(u"keep");
  C->CheckChanged();
  Ref<TDirectBitmap> Real = TDirectBitmap::Create(4, 4, pfR8G8B8);
  Ref<TImage> RealImage = ImageFromBitmapHook(Real.Get(), false, u"r.png");
  Ref<TImage> EmptyImage = RealImage->Clone();
  EmptyImage->Params.Size.X = 0;  // a 0-pixel-wide picture
  EXPECT_FALSE(C->SetImage(EmptyImage.Get()));
  EXPECT_FALSE(C->SetImage(nullptr));
  // SDL video left up by another case carries pictures.
  const bool Display = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  if (!Display) {
    EXPECT_FALSE(C->SetImage(RealImage.Get()));
  }
  String T;
  C->GetText(T);
  EXPECT_EQ(T, u"keep");
  if (!Display) {
    EXPECT_FALSE(C->GetImage());
  }
}

TEST_F(ClipbrdTest, ListenerNoticesReachCheckChanged) {
  C->CheckChanged();
  Counter->Count = 0;
  os::ClipboardChanged();  // what the event source calls
  C->Notifier->Changed();  // what the application's listener calls
  EXPECT_EQ(Counter->Count, 1);
}

// SDL's clipboard: without DISPLAY the case skips; with one that SDL cannot
// use it fails.
TEST_F(ClipbrdTest, DisplayTextAndUpdateNotice) {
  const char* Display = std::getenv("DISPLAY");
  if (!Display || !*Display) GTEST_SKIP() << "no DISPLAY for SDL video";
  ASSERT_TRUE(os::InstallSdlEventSource()) << "SDL video cannot use DISPLAY " << Display;
  C->SetText(u"x");
  String T;
  C->GetText(T);
  EXPECT_EQ(T, u"x");
  C->CheckChanged();
  const uint32_t Before = C->GetSequenceNumber();
  ASSERT_TRUE(os::test::PushClipboardUpdateEvent());
  os::MSG M;
  while (os::PeekMessage(&M, nullptr, 0, 0, os::PM_REMOVE)) {
  }
  EXPECT_NE(C->GetSequenceNumber(), Before);
  Counter->Count = 0;
  EXPECT_TRUE(C->CheckChanged());
  EXPECT_EQ(Counter->Count, 1);
  os::RemoveSdlEventSource();
}

namespace {

// A picture with a different colour and alpha in every pixel.
Ref<TDirectBitmap> ClipPattern(int32_t W, int32_t H) {
  Ref<TDirectBitmap> B = TDirectBitmap::Create(W, H, pfA8R8G8B8);
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X)
      B->Pixels32[size_t(Y)][size_t(X)] =
          TFColorA{uint8_t(X * 40), uint8_t(Y * 70), uint8_t(200 - X * 10 - Y), uint8_t(255 - X * 30 - Y * 20)};
  return B;
}

// Image's level 0 in 32 bits; with Opaque only the colours are compared
// (the alpha set to 255 on both sides).
::testing::AssertionResult SameClipPixels(TImage* Image, TDirectBitmap* Expected, bool Opaque) {
  if (!Image) return ::testing::AssertionFailure() << "no picture";
  Ref<TBitmap> Got = ConvertBitmap(Image->GetBitmap(), pfA8R8G8B8, TDirectBitmap::Class(), TLoadCallBack());
  auto* D = dynamic_cast<TDirectBitmap*>(Got.Get());
  if (!D || D->Width != Expected->Width || D->Height != Expected->Height)
    return ::testing::AssertionFailure() << "size differs";
  for (int32_t Y = 0; Y < D->Height; ++Y)
    for (int32_t X = 0; X < D->Width; ++X) {
      TFColorA A = D->Pixels32[size_t(Y)][size_t(X)];
      TFColorA E = Expected->Pixels32[size_t(Y)][size_t(X)];
      if (Opaque) A.A = E.A = 255;
      if (A.B != E.B || A.G != E.G || A.R != E.R || A.A != E.A)
        return ::testing::AssertionFailure() << "pixel " << X << "," << Y << " differs";
    }
  return ::testing::AssertionSuccess();
}

}  // namespace

// The display's CLIPBOARD selection: a picture put is read back as PNG
// (and its BMP offer as BMP), by us and by xclip where it is installed; the
// sequence number moves; text still round-trips and replaces the picture.
TEST_F(ClipbrdTest, DisplayPicturesRoundTrip) {
  const char* Display = std::getenv("DISPLAY");
  if (!Display || !*Display) GTEST_SKIP() << "no DISPLAY for SDL video";
  ASSERT_TRUE(os::InstallSdlEventSource()) << "SDL video cannot use DISPLAY " << Display;
  struct RemoveSource {
    ~RemoveSource() {
      os::test::ResetClipboard();
      os::RemoveSdlEventSource();
    }
  } Remove;
  Ref<TDirectBitmap> Picture = ClipPattern(6, 4);
  Ref<TImage> Image = ImageFromBitmapHook(Picture.Get(), false, u"pattern.png");
  C->SetText(u"before");
  C->CheckChanged();
  const uint32_t Before = C->GetSequenceNumber();
  C->SetImage(Image.Get());
  EXPECT_NE(C->GetSequenceNumber(), Before);
  EXPECT_EQ(C->ImageName, u"pattern.png");
  EXPECT_EQ(C->OpenCount, 0);
  EXPECT_TRUE(C->CheckChanged());
  EXPECT_TRUE(SameClipPixels(C->GetImage().Get(), Picture.Get(), false));
  String T = u"x";
  C->GetText(T);
  EXPECT_EQ(T, u"");  // the picture replaced the text

  // The BMP offer, through the layer and the BMP loader.
  os::OpenClipboard(nullptr);
  os::HGLOBAL H = os::GetClipboardData(os::RegisterClipboardFormatW(u"image/bmp"));
  ASSERT_NE(H, nullptr);
  TByteString Bmp(std::span<const uint8_t>(static_cast<const uint8_t*>(os::GlobalLock(H)), os::GlobalSize(H)));
  os::GlobalUnlock(H);
  os::CloseClipboard();
  EXPECT_TRUE(SameClipPixels(LoadImageFromBytes(Bmp, u"c.bmp").Get(), Picture.Get(), true));

  if (std::system("command -v xclip >/dev/null 2>&1") == 0) {
    const std::string File = ::testing::TempDir() + "clipboard-xclip.png";
    ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -o > " + File).c_str()), 0);
    std::ifstream In(File, std::ios::binary);
    std::vector<uint8_t> Out((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(SameClipPixels(LoadImageFromBytes(TByteString(std::move(Out)), u"x.png").Get(), Picture.Get(), false));
    // Another client's PNG, made by our encoder, read by GetImage.
    Ref<TDirectBitmap> Other = ClipPattern(3, 5);
    const std::vector<uint8_t> Png = EncodePngRgba(Other.Get(), 9);
    std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char*>(Png.data()), std::streamsize(Png.size()));
    const uint32_t Ours = C->GetSequenceNumber();
    ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -i " + File).c_str()), 0);
    // xclip takes the selection from its background process, however
    // late: losing it moves the sequence number.
    ASSERT_TRUE(testwait::Eventually([&] { return C->GetSequenceNumber() != Ours; }));
    EXPECT_TRUE(SameClipPixels(C->GetImage().Get(), Other.Get(), false));
  }

  const uint32_t BeforeText = C->GetSequenceNumber();
  C->SetText(u"after");
  EXPECT_NE(C->GetSequenceNumber(), BeforeText);
  C->GetText(T);
  EXPECT_EQ(T, u"after");
  EXPECT_FALSE(C->GetImage());
}
