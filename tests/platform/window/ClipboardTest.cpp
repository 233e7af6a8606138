// Global memory blocks and the clipboard's in-process text (the display's
// clipboard is exercised once, by the ui clipboard tests: the X server's
// clipboard is shared by every test process on the display).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/kernel/osGlobalMemory.h"
#include "platform/kernel/osKernel.h"
#include "platform/window/osClipboard.h"
#include "platform/window/osWindow.h"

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

class Clipboard : public ::testing::Test {
 protected:
  void TearDown() override { os::test::ResetClipboard(); }
};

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
