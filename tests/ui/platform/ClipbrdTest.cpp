// The clipboard object over the layer's in-process clipboard (and SDL's
// under a display): change detection, own writes announced by the timer,
// text reads and prefix tests, nested openings, pictures not available.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/ui/EditTestUtils.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "platform/kernel/osGlobalMemory.h"
#include "platform/window/osClipboard.h"
#include "platform/window/osSdlEvents.h"
#include "platform/window/osWindow.h"
#include "foundation/app/winApplication.h"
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

TEST_F(ClipbrdTest, PicturesAreNotAvailable) {
  C->SetText(u"keep");
  C->CheckChanged();
  Ref<TDirectBitmap> Real = TDirectBitmap::Create(4, 4, pfR8G8B8);
  Ref<TImage> RealImage = ImageFromBitmapHook(Real.Get(), false, u"r.png");
  Ref<TImage> EmptyImage = RealImage->Clone();
  EmptyImage->Params.Size.X = 0;  // a 0-pixel-wide picture
  EXPECT_FALSE(C->SetImage(EmptyImage.Get()));
  EXPECT_FALSE(C->SetImage(nullptr));
  EXPECT_FALSE(C->SetImage(RealImage.Get()));
  String T;
  C->GetText(T);
  EXPECT_EQ(T, u"keep");
  EXPECT_FALSE(C->GetImage());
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
