/*
 * Keeps the set of code points a font covers and fills it from what the platform reports. The two
 * coverage functions open a screen DC with the font, ask first for the size and then for the
 * ranges, and pass each range to AddRange, which cuts it at page borders for AddPageRange. Pages
 * are made on demand. A range that fills a new page shares FullCharPage, which needs
 * InitDWTextUtils to have run.
 */
#include "graphics/text/winDWTextUtils.h"

#include <algorithm>

#include "graphics/text/winFontUtils.h"

Ref<TCharPageBits> FullCharPage;
TFontCharsFunc GetFontCharsHook = nullptr;

bool TCharPageBits::Contains(uint8_t Index) { return (Bits[Index >> 5] >> (Index & 31)) & 1; }

void TCharPageBits::SetRange(uint8_t Lo, uint8_t Hi) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end
  // when Hi is 255.
  for (int i = Lo; i <= Hi; ++i) Bits[i >> 5] |= 1u << (i & 31);
}

bool TFullBitSet::Contains(uint8_t) { return true; }

void TFontUnicodeChars::AddRange(int32_t First, int32_t Last) {
  if (First < 0 || Last < First) return;
  // The range 0x1F0 to 0x310 becomes F0 to FF in page 1, the whole of page 2 and 0 to 10 (hex) in
  // page 3.
  for (int32_t page = First >> 8; page <= Last >> 8; ++page) {
    const uint8_t lo = page == First >> 8 ? uint8_t(First & 255) : 0;
    const uint8_t hi = page == Last >> 8 ? uint8_t(Last & 255) : 255;
    AddPageRange(page, lo, hi);
  }
}

bool TFontUnicodeChars::AddPageRange(int32_t Page, uint8_t Lo, uint8_t Hi) {
  if (Page < 0) return false;
  if (Page >= PageCapacity) {
    // Contains tests the capacity and not the vector's size, so both grow together; page 9 takes
    // it from 4 to 16.
    if (PageCapacity < 1) PageCapacity = 4;
    while (PageCapacity <= Page) PageCapacity *= 2;
    Pages.resize(size_t(PageCapacity));
  }
  Ref<TCharPageBits>& page = Pages[size_t(Page)];
  if (!page) {
    if (Lo == 0 && Hi == 255 && FullCharPage)
      page = FullCharPage;
    else
      page = New<TCharPageBits>();
  }
  // Other sets may point to the same shared page, so it is not written to.
  if (dynamic_cast<TFullBitSet*>(page.Get())) return true;
  page->SetRange(Lo, Hi);
  return false;
}

bool TFontUnicodeChars::Contains(int32_t CodePoint) {
  if (CodePoint < 0 || (CodePoint >> 8) >= PageCapacity) return false;
  TCharPageBits* page = Pages[size_t(CodePoint >> 8)].Get();
  return page && page->Contains(uint8_t(CodePoint & 255));
}

void TFontUnicodeChars::Dispose() {
  Pages.clear();
  TRefObject::Dispose();
}

bool DirectWriteAvailable() { return true; }

bool DWGetFontChars(const TFontParams& Params, TFontUnicodeChars* Chars, uint16_t, uint32_t) {
  if (!Chars) return false;
  TScreenFontDC screen(Params);
  os::UINT32 count = 0;
  if (os::GetFontCodePointRanges(screen.DC, 0, nullptr, &count) != os::E_NOT_SUFFICIENT_BUFFER && count != 0)
    return false;
  std::vector<os::DWRITE_UNICODE_RANGE> ranges(count);
  if (os::FAILED(os::GetFontCodePointRanges(screen.DC, count, ranges.data(), &count))) return false;
  for (const os::DWRITE_UNICODE_RANGE& r : ranges) Chars->AddRange(int32_t(r.first), int32_t(r.last));
  return true;
}

bool GdiGetFontChars(const TFontParams& Params, TFontUnicodeChars* Chars, uint16_t, uint32_t) {
  if (!Chars) return false;
  TScreenFontDC screen(Params);
  const os::DWORD size = os::GetFontUnicodeRanges(screen.DC, nullptr);
  if (size == 0) return false;
  // Whole GLYPHSET records, so the ranges are aligned.
  std::vector<os::GLYPHSET> buffer((size + sizeof(os::GLYPHSET) - 1) / sizeof(os::GLYPHSET));
  if (os::GetFontUnicodeRanges(screen.DC, buffer.data()) == 0) return false;
  const os::GLYPHSET& set = buffer[0];
  const os::WCRANGE* ranges = set.ranges;  // cRanges of them follow the header
  for (os::DWORD i = 0; i < set.cRanges; ++i) {
    const os::WCRANGE& r = ranges[i];
    // wcLow 0x41 with 26 glyphs ends at 0x5A.
    if (r.cGlyphs > 0) Chars->AddRange(r.wcLow, int32_t(r.wcLow) + r.cGlyphs - 1);
  }
  return true;
}

void InitDWTextUtils() {
  Ref<TCharPageBits> full = New<TFullBitSet>();
  std::fill(std::begin(full->Bits), std::end(full->Bits), 0xFFFFFFFFu);
  FullCharPage = full;
}
