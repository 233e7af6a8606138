/*
 * Creates bitmaps, selects them into memory DCs and compares what the calls answer with the bytes
 * in the section memory. Header describes a bitmap and TestDC turns that into a section with a DC
 * around it; the tests then write by SetPixel or a blit and read back by GetPixel or from the raw
 * bits. Sections with a positive height are stored bottom-up, which matters wherever bytes are
 * addressed by hand. A selected bitmap cannot be deleted, so the DC has to go first or another
 * bitmap has to be selected.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/osGdi.h"
#include "platform/kernel/osKernel.h"

namespace {

os::BITMAPINFO Header(int w, int h, int bits) {
  os::BITMAPINFO info{};
  info.bmiHeader = {40, w, h, 1, os::WORD(bits), os::BI_RGB, 0, 0, 0, 0, 0};
  return info;
}

// A memory DC with a new section selected; answers the section's bits.
struct TestDC {
  os::HDC dc = nullptr;
  os::HBITMAP bmp = nullptr;
  uint8_t* bits = nullptr;
  TestDC(int w, int h, int bitCount) {
    os::BITMAPINFO info = Header(w, h, bitCount);
    void* p = nullptr;
    bmp = os::CreateDIBSection(nullptr, &info, os::DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint8_t*>(p);
    dc = os::CreateCompatibleDC(nullptr);
    os::SelectObject(dc, bmp);
  }
  ~TestDC() {
    os::DeleteDC(dc);
    os::DeleteObject(bmp);
  }
};

}  // namespace

TEST(Gdi, SectionsAreZeroedPaddedMemory) {
  for (int bits : {1, 4, 8, 16, 24, 32}) {
    os::BITMAPINFO info = Header(3, -2, bits);
    void* p = nullptr;
    os::HBITMAP h = os::CreateDIBSection(nullptr, &info, os::DIB_RGB_COLORS, &p, nullptr, 0);
    ASSERT_NE(h, nullptr) << bits;
    // Each row is padded to 4 bytes: 3 pixels of 24 bits are 72, (72 + 31) / 32 * 4 = 12 bytes,
    // and two rows make 24.
    const size_t size = size_t((3 * bits + 31) / 32 * 4 * 2);
    const std::vector<uint8_t> zero(size, 0);
    EXPECT_EQ(std::memcmp(p, zero.data(), size), 0);
    std::memset(p, 0xAB, size);  // the whole padded size is ours (ASan)
    EXPECT_EQ(os::DeleteObject(h), os::TRUE);
  }
  const os::BITMAPINFO refused[] = {Header(0, 1, 24), Header(1, 0, 24), Header(1, 1, 2), Header(100000, 100000, 32)};
  for (const os::BITMAPINFO& info : refused) {
    // A non-null start value shows that a refusal clears the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(os::CreateDIBSection(nullptr, &info, os::DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(Gdi, SelectAnswersThePreviousBitmapAndGuardsDeletion) {
  os::BITMAPINFO info = Header(1, 1, 32);
  os::HBITMAP a = os::CreateDIBSection(nullptr, &info, os::DIB_RGB_COLORS, nullptr, nullptr, 0);
  os::HBITMAP b = os::CreateCompatibleBitmap(nullptr, 1, 1);
  os::HDC dc = os::CreateCompatibleDC(nullptr);
  // A new memory DC has no bitmap here, so the first selection answers null.
  EXPECT_EQ(os::SelectObject(dc, a), nullptr);
  EXPECT_EQ(os::SelectObject(dc, b), a);
  EXPECT_EQ(os::DeleteObject(b), os::FALSE);  // still selected
  EXPECT_EQ(os::DeleteObject(a), os::TRUE);
  EXPECT_EQ(os::DeleteDC(dc), os::TRUE);
  EXPECT_EQ(os::DeleteObject(b), os::TRUE);
  EXPECT_EQ(os::DeleteObject(b), os::FALSE);  // stale
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

TEST(Gdi, ScreenDcMeasuresAndSinglePixelsRoundTrip) {
  os::HDC screen = os::GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(os::GetDeviceCaps(screen, os::BITSPIXEL), 32);
  EXPECT_EQ(os::ReleaseDC(nullptr, screen), 1);
  TestDC t(2, 2, 32);
  EXPECT_EQ(os::SetPixel(t.dc, 1, 0, os::RGB(0, 100, 0)), os::RGB(0, 100, 0));
  EXPECT_EQ(os::GetPixel(t.dc, 1, 0), os::RGB(0, 100, 0));
  EXPECT_EQ(t.bits[(1 * 2 + 1) * 4 + 1], 100);  // top row is the last memory row
  EXPECT_EQ(os::GetPixel(t.dc, 2, 0), os::CLR_INVALID);
  TestDC s16(1, 1, 16);  // 5-5-5: green 100 reads back as 96
  // Five bits keep 100 >> 3 = 12, and 12 << 3 is 96; SetPixel answers the stored colour, not the
  // one asked for.
  EXPECT_EQ(os::GetGValue(os::SetPixel(s16.dc, 0, 0, os::RGB(0, 100, 0))), 96);
}

TEST(Gdi, BlitsCopyAndConvertBetweenDepths) {
  TestDC src(2, 2, 24), dst(2, 2, 32);
  os::SetPixel(src.dc, 0, 0, os::RGB(1, 2, 3));
  os::SetPixel(src.dc, 1, 1, os::RGB(4, 5, 6));
  EXPECT_EQ(os::BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, os::SRCCOPY), os::TRUE);
  EXPECT_EQ(os::GetPixel(dst.dc, 0, 0), os::RGB(1, 2, 3));
  EXPECT_EQ(os::GetPixel(dst.dc, 1, 1), os::RGB(4, 5, 6));
  // Clipped to both sides.
  EXPECT_EQ(os::BitBlt(dst.dc, 1, 0, 5, 5, src.dc, 1, 1, os::SRCCOPY), os::TRUE);
  // From (1, 1) the source has a single pixel left, so of the 5 × 5 area only (1, 0) is written.
  EXPECT_EQ(os::GetPixel(dst.dc, 1, 0), os::RGB(4, 5, 6));
  // The screen DC has no pixels.
  EXPECT_EQ(os::BitBlt(os::GetDC(nullptr), 0, 0, 1, 1, src.dc, 0, 0, os::SRCCOPY), os::FALSE);

  // Packed bits into a DC: same size only.
  os::BITMAPINFO info = Header(1, 1, 32);
  const uint8_t pixel[4] = {7, 8, 9, 0};
  // The answer is the number of rows copied; the bytes 7, 8, 9 are blue, green, red.
  EXPECT_EQ(os::StretchDIBits(dst.dc, 0, 1, 1, 1, 0, 0, 1, 1, pixel, &info, os::DIB_RGB_COLORS, os::SRCCOPY), 1);
  EXPECT_EQ(os::GetPixel(dst.dc, 0, 1), os::RGB(9, 8, 7));
  EXPECT_EQ(os::StretchDIBits(dst.dc, 0, 0, 2, 2, 0, 0, 1, 1, pixel, &info, os::DIB_RGB_COLORS, os::SRCCOPY), 0);
}
