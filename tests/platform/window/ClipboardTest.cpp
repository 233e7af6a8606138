// Global memory blocks, the clipboard's in-process text, and registered
// formats through the X11 CLIPBOARD selection (the display's text is
// exercised by the ui clipboard tests: the X server's clipboard is shared by
// every test process on the display).
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/osGlobalMemory.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/time/osTime.h"
#include "platform/window/osClipboard.h"
#include "platform/window/osSdlEvents.h"
#include "platform/window/osWindow.h"
#include "platform/window/osX11Selection.h"
#include "tests/common/DisplayCheck.h"
#include "tests/common/WaitHelpers.h"
#include "tests/platform/window/SilentSelectionOwner.h"

namespace {

// A movable block holding Text and its terminating zero.
os::HGLOBAL TextBlock(const std::u16string& text, os::UINT flags = os::GMEM_MOVEABLE | os::GMEM_SHARE) {
  os::HGLOBAL h = os::GlobalAlloc(flags, (text.size() + 1) * 2);
  auto* p = static_cast<char16_t*>(os::GlobalLock(h));
  std::memcpy(p, text.c_str(), (text.size() + 1) * 2);
  os::GlobalUnlock(h);
  return h;
}

// The text of the clipboard's CF_UNICODETEXT block, and whether it had one.
bool ReadClipboard(std::u16string& text) {
  os::OpenClipboard(nullptr);
  os::HGLOBAL h = os::GetClipboardData(os::CF_UNICODETEXT);
  if (h) {
    auto* p = static_cast<const char16_t*>(os::GlobalLock(h));
    text = p;
    os::GlobalUnlock(h);
  }
  os::CloseClipboard();
  return h != nullptr;
}

bool WriteClipboard(const std::u16string& text) {
  os::OpenClipboard(nullptr);
  os::EmptyClipboard();
  os::HGLOBAL h = TextBlock(text);
  bool ok = os::SetClipboardData(os::CF_UNICODETEXT, h) == h;
  os::CloseClipboard();
  return ok;
}

// A movable block holding Bytes.
os::HGLOBAL ByteBlock(const std::vector<uint8_t>& bytes) {
  os::HGLOBAL h = os::GlobalAlloc(os::GMEM_MOVEABLE, bytes.size());
  std::memcpy(os::GlobalLock(h), bytes.data(), bytes.size());
  os::GlobalUnlock(h);
  return h;
}

// The bytes of the clipboard's data of Format, and whether it had them.
bool ReadBytes(os::UINT format, std::vector<uint8_t>& bytes) {
  os::OpenClipboard(nullptr);
  os::HGLOBAL h = os::GetClipboardData(format);
  if (h) {
    auto* p = static_cast<const uint8_t*>(os::GlobalLock(h));
    bytes.assign(p, p + os::GlobalSize(h));
    os::GlobalUnlock(h);
  }
  os::CloseClipboard();
  return h != nullptr;
}

// Pseudo-random bytes: no run a transfer could shorten by accident.
std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint64_t x = 88172645463325252u;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, std::min<size_t>(8, n - i));
  }
  return bytes;
}

bool HaveXclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

// The standard output of a shell command.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    ::pclose(f);
  }
  return out;
}

// Writes Bytes to a file of the test's temporary folder; its path.
std::string TempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string file = ::testing::TempDir() + name;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return file;
}

// Tick sources: one that stands still, one that runs a second per reading.
std::atomic<os::ULONGLONG> gTicks{0};
os::ULONGLONG StillTicks() { return gTicks.load(); }
os::ULONGLONG RacingTicks() { return gTicks.fetch_add(1000) + 1000; }

class Clipboard : public ::testing::Test {
 protected:
  void TearDown() override {
    os::test::SetTickSource(nullptr);
    os::x11sel::test::SetTransferLimits(0, 0);
    os::test::ResetClipboard();
  }
};

// Transfers in pieces move tens of megabytes through the display server: a
// suite of their own, so that the CTest entries stay within their time.
using ClipboardInPieces = Clipboard;

// SDL video and its clipboard under the test's display; ends them with the
// scope.
struct SelectionScope {
  SelectionScope() { ok = os::InstallSdlEventSource(); }
  ~SelectionScope() {
    os::test::ResetClipboard();
    os::RemoveSdlEventSource();
  }
  bool ok = false;
};

bool Offer(os::UINT format, const std::vector<uint8_t>& bytes) {
  os::OpenClipboard(nullptr);
  os::EmptyClipboard();
  os::HGLOBAL h = ByteBlock(bytes);
  const bool ok = os::SetClipboardData(format, h) == h;
  if (!ok) os::GlobalFree(h);
  os::CloseClipboard();
  return ok;
}

}  // namespace

TEST(GlobalMemory, BlocksLockUnlockAndFreeOnAnyThread) {
  os::HGLOBAL h = nullptr;
  std::thread worker([&] { h = os::GlobalAlloc(os::GMEM_MOVEABLE, 6); });
  worker.join();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(os::GlobalSize(h), 6u);
  auto* p = static_cast<uint8_t*>(os::GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0] | p[5], 0);  // zero-filled
  EXPECT_EQ(os::GlobalLock(h), p);  // the bytes stay where they are
  EXPECT_TRUE(os::GlobalUnlock(h));  // still locked once
  EXPECT_FALSE(os::GlobalUnlock(h));
  EXPECT_EQ(os::GetLastError(), 0u);
  EXPECT_FALSE(os::GlobalUnlock(h));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_LOCKED);
  EXPECT_EQ(os::GlobalFree(h), nullptr);
  // A freed handle names nothing any more.
  EXPECT_EQ(os::GlobalFree(h), h);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
  EXPECT_EQ(os::GlobalLock(h), nullptr);
  EXPECT_EQ(os::GlobalSize(h), 0u);
}

TEST(GlobalMemory, RefusesAHugeBlock) {
  EXPECT_EQ(os::GlobalAlloc(os::GMEM_MOVEABLE, size_t(1) << 40), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(Clipboard, TextRoundTripsThroughTheInProcessStore) {
  std::u16string text;
  EXPECT_FALSE(ReadClipboard(text));
  EXPECT_FALSE(os::IsClipboardFormatAvailable(os::CF_UNICODETEXT));
  ASSERT_TRUE(WriteClipboard(u"h\u00e9llo"));
  EXPECT_TRUE(os::IsClipboardFormatAvailable(os::CF_UNICODETEXT));
  ASSERT_TRUE(ReadClipboard(text));
  EXPECT_EQ(text, u"h\u00e9llo");
  // An empty text is still text: a block of one zero character.
  ASSERT_TRUE(WriteClipboard(u""));
  os::OpenClipboard(nullptr);
  os::HGLOBAL h = os::GetClipboardData(os::CF_UNICODETEXT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(os::GlobalSize(h), 2u);
  os::CloseClipboard();
}

TEST_F(Clipboard, OtherFormatsAndAClosedClipboardAnswerNull) {
  os::HGLOBAL h = TextBlock(u"x");
  EXPECT_EQ(os::SetClipboardData(os::CF_UNICODETEXT, h), nullptr);  // not open
  EXPECT_EQ(os::GetLastError(), os::ERROR_CLIPBOARD_NOT_OPEN);
  os::OpenClipboard(nullptr);
  EXPECT_EQ(os::SetClipboardData(os::CF_DIB, h), nullptr);
  EXPECT_EQ(os::GetClipboardData(os::CF_DIB), nullptr);
  EXPECT_FALSE(os::IsClipboardFormatAvailable(os::CF_DIB));
  os::CloseClipboard();
  // The refused block stays the caller's.
  EXPECT_EQ(os::GlobalFree(h), nullptr);
}

TEST_F(Clipboard, SequenceGrowsWithWritesAndChangeNotices) {
  os::DWORD s0 = os::GetClipboardSequenceNumber();
  ASSERT_TRUE(WriteClipboard(u"a"));
  os::DWORD s1 = os::GetClipboardSequenceNumber();
  EXPECT_GT(s1, s0);
  std::u16string text;
  ReadClipboard(text);  // reading changes nothing
  EXPECT_EQ(os::GetClipboardSequenceNumber(), s1);
  os::ClipboardChanged();
  EXPECT_GT(os::GetClipboardSequenceNumber(), s1);
}

TEST_F(Clipboard, RegisteredFormatsAreNamedOnceAndNeedTheDisplay) {
  const os::UINT png = os::RegisterClipboardFormatW(u"image/png");
  EXPECT_GE(png, 0xC000u);
  EXPECT_EQ(os::RegisterClipboardFormatW(u"image/png"), png);
  EXPECT_NE(os::RegisterClipboardFormatW(u"image/bmp"), png);
  EXPECT_EQ(os::RegisterClipboardFormatW(u""), 0u);
  EXPECT_EQ(os::RegisterClipboardFormatW(nullptr), 0u);
  if (SDL_WasInit(SDL_INIT_VIDEO)) return;  // another case left the display's clipboard up
  // Without SDL video there is no selection: pictures are not available.
  EXPECT_FALSE(os::CanSetClipboardFormat(png));
  EXPECT_TRUE(os::CanSetClipboardFormat(os::CF_UNICODETEXT));
  os::HGLOBAL h = ByteBlock({1, 2, 3});
  os::OpenClipboard(nullptr);
  EXPECT_EQ(os::SetClipboardData(png, h), nullptr);
  EXPECT_EQ(os::GetClipboardData(png), nullptr);
  EXPECT_FALSE(os::IsClipboardFormatAvailable(png));
  os::CloseClipboard();
  EXPECT_FALSE(os::x11sel::Running());
  EXPECT_EQ(os::GlobalFree(h), nullptr);
}

// Under a display: our bytes are served on the X11 CLIPBOARD selection and
// read back through it (by us, and by xclip where it is installed), another
// client's offer is read, text still works, and a silent owner or an offer
// beyond one property answers nothing instead of hanging.
TEST_F(Clipboard, RegisteredFormatsTravelThroughTheX11Selection) {
  if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY for the X11 selection";
  ASSERT_TRUE(os::InstallSdlEventSource()) << "SDL video cannot use DISPLAY " << std::getenv("DISPLAY");
  struct RemoveSource {
    ~RemoveSource() {
      os::test::ResetClipboard();
      os::RemoveSdlEventSource();
    }
  } remove;
  ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
  const os::UINT png = os::RegisterClipboardFormatW(u"image/png");
  const os::UINT bmp = os::RegisterClipboardFormatW(u"image/bmp");
  // 1 MiB: more than a request without BIG-REQUESTS carries, one property.
  const std::vector<uint8_t> bytes = Noise(1 << 20);
  const std::vector<uint8_t> small = Noise(1000);

  EXPECT_TRUE(os::CanSetClipboardFormat(png));
  const os::DWORD s0 = os::GetClipboardSequenceNumber();
  os::OpenClipboard(nullptr);
  ASSERT_TRUE(os::EmptyClipboard());
  os::HGLOBAL h = ByteBlock(bytes);
  ASSERT_EQ(os::SetClipboardData(png, h), h) << "the selection was not taken";
  os::HGLOBAL h2 = ByteBlock(small);
  ASSERT_EQ(os::SetClipboardData(bmp, h2), h2);
  os::CloseClipboard();
  EXPECT_GT(os::GetClipboardSequenceNumber(), s0);
  EXPECT_TRUE(os::IsClipboardFormatAvailable(png));
  EXPECT_TRUE(os::IsClipboardFormatAvailable(bmp));
  EXPECT_FALSE(os::IsClipboardFormatAvailable(os::CF_UNICODETEXT));
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadBytes(png, back));
  EXPECT_TRUE(back == bytes) << back.size() << " bytes read";
  ASSERT_TRUE(ReadBytes(bmp, back));
  EXPECT_TRUE(back == small);
  if (HaveXclip()) {
    const std::string targets = Output("xclip -selection clipboard -t TARGETS -o");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
    const std::string out = Output("xclip -selection clipboard -t image/png -o");
    EXPECT_TRUE(std::vector<uint8_t>(out.begin(), out.end()) == bytes) << out.size() << " bytes from xclip";
  }

  // Text replaces the picture.
  ASSERT_TRUE(WriteClipboard(u"after"));
  std::u16string text;
  ASSERT_TRUE(ReadClipboard(text));
  EXPECT_EQ(text, u"after");
  EXPECT_FALSE(os::IsClipboardFormatAvailable(png));
  EXPECT_FALSE(ReadBytes(png, back));

  // Beyond the bound: refused, the block stays the caller's.
  os::x11sel::test::SetTransferLimits(0, bytes.size() + 1);
  const size_t max = os::x11sel::MaxBytes();
  ASSERT_EQ(max, bytes.size() + 1);
  os::HGLOBAL big = os::GlobalAlloc(os::GMEM_MOVEABLE, max + 1);
  ASSERT_NE(big, nullptr);
  os::OpenClipboard(nullptr);
  EXPECT_EQ(os::SetClipboardData(png, big), nullptr);
  os::CloseClipboard();
  EXPECT_EQ(os::GlobalFree(big), nullptr);
  os::x11sel::test::SetTransferLimits(0, 0);

  // Another client's offer.
  if (HaveXclip()) {
    const std::string file = ::testing::TempDir() + "clipboard-offer.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(small.data()), std::streamsize(small.size()));
    ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -i " + file).c_str()), 0);
    // xclip takes the selection from its background process, however late.
    ASSERT_TRUE(testwait::Eventually([&] { return os::IsClipboardFormatAvailable(png); }));
    ASSERT_TRUE(ReadBytes(png, back));
    EXPECT_TRUE(back == small);
    ASSERT_TRUE(WriteClipboard(u"x"));  // xclip ends when it loses the selection
  }

  // An owner that never answers: the read gives up at its time-out.
  SilentSelectionOwner silent;
  ASSERT_TRUE(silent.Held());
  const size_t timedOut = os::x11sel::test::ReadsTimedOut();
  EXPECT_FALSE(ReadBytes(png, back));
  EXPECT_EQ(os::x11sel::test::ReadsTimedOut(), timedOut + 1);
}

// The picture of the transfers in pieces: 40 MB, more than one property
// carries (the server's maximum request is 16 MiB).
const std::vector<uint8_t>& BigPicture() {
  static const std::vector<uint8_t> big = Noise(40'000'000);
  return big;
}

bool SameBytes(const void* a, size_t size, const std::vector<uint8_t>& b) {
  return size == b.size() && std::memcmp(a, b.data(), size) == 0;
}

// A large picture goes in pieces to ourselves, while another requestor sits
// in the middle of its own transfer, and the requestor that goes away
// mid-transfer is dropped at once.
TEST_F(ClipboardInPieces, LargePicturesTravelWithinTheProcess) {
  if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY for the X11 selection";
  SelectionScope scope;
  ASSERT_TRUE(scope.ok) << "SDL video cannot use DISPLAY " << std::getenv("DISPLAY");
  const os::UINT bmp = os::RegisterClipboardFormatW(u"image/bmp");
  const std::vector<uint8_t>& big = BigPicture();
  ASSERT_TRUE(Offer(bmp, big));
  // The clock stands still: only the requestor's end can drop its transfer.
  gTicks = os::GetTickCount64();
  os::test::SetTickSource(&StillTicks);

  PartialIncrRequestor partial;
  ASSERT_TRUE(partial.TakeFirstPiece("image/bmp", 5000));
  EXPECT_EQ(os::x11sel::test::ServedTransfers(), 1u);
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadBytes(bmp, back));
  EXPECT_TRUE(SameBytes(back.data(), back.size(), big)) << back.size() << " bytes read";
  EXPECT_EQ(os::x11sel::test::ServedTransfers(), 1u);
  partial.Vanish();
  EXPECT_TRUE(testwait::Eventually([] { return os::x11sel::test::ServedTransfers() == 0; }));
}

// A large picture goes in pieces to xclip and comes in pieces from it, byte
// for byte.
TEST_F(Clipboard, LargePicturesGoToXclipAndComeFromIt) {
  if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY for the X11 selection";
  if (!HaveXclip()) GTEST_SKIP() << "no xclip";
  SelectionScope scope;
  ASSERT_TRUE(scope.ok) << "SDL video cannot use DISPLAY " << std::getenv("DISPLAY");
  const os::UINT bmp = os::RegisterClipboardFormatW(u"image/bmp");
  const std::vector<uint8_t>& big = BigPicture();
  ASSERT_TRUE(Offer(bmp, big));
  const std::string out = Output("xclip -selection clipboard -t image/bmp -o");
  EXPECT_TRUE(SameBytes(out.data(), out.size(), big)) << out.size() << " bytes from xclip";

  // Under another type: only xclip's offer answers it.
  const std::string file = TempFile("clipboard-big.bin", big);
  ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -i " + file).c_str()), 0);
  const os::UINT png = os::RegisterClipboardFormatW(u"image/png");
  ASSERT_TRUE(testwait::Eventually([&] { return os::IsClipboardFormatAvailable(png) != os::FALSE; }));
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadBytes(png, back));
  EXPECT_TRUE(SameBytes(back.data(), back.size(), big)) << back.size() << " bytes read";
  std::remove(file.c_str());
  ASSERT_TRUE(WriteClipboard(u"x"));  // xclip ends when it loses the selection
}

// A paste in pieces that stalls, or grows beyond the bound, answers no
// picture, and the selection goes on serving: our own offer in pieces
// beyond the bound is refused, within it read whole.
TEST_F(ClipboardInPieces, PastesStopAtAStallAndAtTheBound) {
  if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY for the X11 selection";
  SelectionScope scope;
  ASSERT_TRUE(scope.ok) << "SDL video cannot use DISPLAY " << std::getenv("DISPLAY");
  const os::UINT png = os::RegisterClipboardFormatW(u"image/png");
  ASSERT_TRUE(os::CanSetClipboardFormat(png));
  std::vector<uint8_t> back;
  {
    IncrSelectionOwner stalled(false, 1000);
    ASSERT_TRUE(stalled.Held());
    gTicks = 0;
    os::test::SetTickSource(&RacingTicks);
    EXPECT_FALSE(ReadBytes(png, back));
    os::test::SetTickSource(nullptr);
    EXPECT_EQ(stalled.Answered(), 1);
  }
  os::x11sel::test::SetTransferLimits(0, 1 << 20);
  {
    IncrSelectionOwner endless(true, 64 << 10);
    ASSERT_TRUE(endless.Held());
    EXPECT_FALSE(ReadBytes(png, back));
    EXPECT_EQ(endless.Answered(), 1);
  }
  const std::vector<uint8_t> bytes = Noise(100'000);
  os::x11sel::test::SetTransferLimits(16 << 10, 0);
  ASSERT_TRUE(Offer(png, bytes));
  os::x11sel::test::SetTransferLimits(16 << 10, 64 << 10);
  EXPECT_FALSE(ReadBytes(png, back));
  os::x11sel::test::SetTransferLimits(16 << 10, 0);
  ASSERT_TRUE(ReadBytes(png, back));
  EXPECT_TRUE(back == bytes) << back.size() << " bytes read";
}

// Another client's text far longer than an edit field holds, in one
// property or in pieces without end: the clipboard answers its first
// kMaxClipboardTextUnits (never half a surrogate pair), and takes no more of
// it from the server than they need in UTF-8; asking whether text is there
// takes a few bytes.
TEST_F(ClipboardInPieces, PastedTextIsReadOnlyAsFarAsAFieldHolds) {
  if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY for the X11 selection";
  SelectionScope scope;
  ASSERT_TRUE(scope.ok) << "SDL video cannot use DISPLAY " << std::getenv("DISPLAY");
  constexpr size_t kUnits = os::kMaxClipboardTextUnits;
  constexpr size_t kBytes = 1 << 20;  // eight times what a field takes
  struct Case {
    const char* name;
    std::string unit;  // the owner's text, over and over; empty: 'Z' in pieces
    std::u16string expected;
  } const cases[] = {
      {"one property", "a", std::u16string(kUnits, u'a')},
      {"one property of pairs", "\xF0\x9F\x98\x80", [] {
         std::u16string pairs;
         for (size_t i = 0; i < kUnits / 2; ++i) pairs += u"\U0001F600";
         return pairs;
       }()},
      {"in pieces", "", std::u16string(kUnits, u'Z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LargeTextSelectionOwner> whole;
    std::unique_ptr<IncrSelectionOwner> pieces;
    if (c.unit.empty()) {
      pieces = std::make_unique<IncrSelectionOwner>(true, 64 << 10);
      ASSERT_TRUE(pieces->Held());
    } else {
      whole = std::make_unique<LargeTextSelectionOwner>(c.unit, kBytes);
      ASSERT_TRUE(whole->Held());
    }
    // What the server gave our reads meanwhile: some, and within the bound.
    size_t before = os::x11sel::test::BytesTaken();
    const auto taken = [&] { return os::x11sel::test::BytesTaken() - before; };
    os::OpenClipboard(nullptr);
    EXPECT_TRUE(os::IsClipboardFormatAvailable(os::CF_UNICODETEXT));
    os::CloseClipboard();
    EXPECT_GT(taken(), 0u);
    EXPECT_LE(taken(), 4u);
    before = os::x11sel::test::BytesTaken();
    std::u16string text;
    ASSERT_TRUE(ReadClipboard(text));
    EXPECT_TRUE(text == c.expected) << text.size() << " units read";
    EXPECT_GT(taken(), 0u);
    EXPECT_LE(taken(), kUnits * 4);
  }
  // Our own text still comes back whole.
  ASSERT_TRUE(WriteClipboard(u"ours"));
  std::u16string text;
  ASSERT_TRUE(ReadClipboard(text));
  EXPECT_EQ(text, u"ours");
}
