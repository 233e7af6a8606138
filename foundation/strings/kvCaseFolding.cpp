/*
 * Expands packed ranges into a table of folding pages and folds or compares UTF-16 strings through
 * it. InitCaseFolding must run first: a block without a page folds to itself, so before that
 * comparisons still tell capital from small letters. CaseFoldPages finds a page by block, while
 * gLastPage chains the pages for DoneCaseFolding to release. The comparison functions clamp their
 * ranges and share CompareFolded; CaseFoldRange collects the output of repeated FoldCaseBuffer
 * calls.
 */
#include "foundation/strings/kvCaseFolding.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"

TCharPage* CaseFoldPages[kCharPageCount] = {};

namespace {

// One entry of a packed range table: a running code point (0 at the start of
// the table) advances by Step |Count| times, and each code point it reaches
// maps to running + Delta (Count > 0) or running - Delta (Count < 0).
struct TFoldRange {
  uint16_t Step;
  uint16_t Delta;
  int8_t Count;
};

constexpr TFoldRange kCaseFoldRanges[] = {
#include "foundation/strings/kvCaseFoldData.inc"
};

// The chain of all pages, newest first.
TCharPage* gLastPage = nullptr;

// Pieces in which CaseFoldRange folds a long range.
constexpr int32_t kFoldPiece = 1024;

inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// Requires cp to be at most 0x10FFFF, since cp >> 8 indexes the page table unchecked.
inline uint32_t Fold(uint32_t cp) { return FoldCodePoint(CaseFoldPages[cp >> 8], cp); }

// Steps add up across entries, so their order matters. For instance {65, 32, 1} followed by {1,
// 32, 25} maps 65 to 97, then 66 to 98 and so on up to 90 to 122.
void LoadRanges(const TFoldRange* table, size_t count) {
  uint32_t running = 0;
  for (size_t e = 0; e < count; ++e) {
    const TFoldRange& r = table[e];
    int repeat = r.Count < 0 ? -r.Count : r.Count;
    for (int k = 0; k < repeat; ++k) {
      running += r.Step;
      uint32_t target = r.Count > 0 ? running + r.Delta : running - r.Delta;
      TCharPage* page = CaseFoldPages[running >> 8];
      if (!page) page = TCharPage::Create(running);
      // Keeps the low 16 bits; FoldCodePoint adds the plane back, so a mapping has to stay within
      // its plane. U+10400 to U+10428 is stored as 0x0428 in the page whose PlaneBase is 0x10000.
      page->Map[running & 0xFF] = uint16_t(target);
    }
  }
}

// Folded comparison of count units at a and b (see CompareFoldedSame).
int32_t CompareFolded(const WideChar* a, const WideChar* b, size_t count) {
  // 1. Step over equal units.
  size_t i = 0;
  while (i < count && a[i] == b[i]) ++i;
  if (i == count) return 0;
  // 2. Compare a pair whole when the difference is in its low unit.
  if (i > 0 && IsHighSurrogate(a[i - 1])) --i;
  // 3. Fold code point by code point from there.
  while (i < count) {
    uint32_t ca = a[i], cb = b[i];
    // The bound keeps the look-ahead inside the range. When no low surrogate follows, ca stays as
    // it was and the lone surrogate is folded as an ordinary unit.
    bool pairA = IsHighSurrogate(ca) && i + 1 < count && CombineSurrogates(ca, a[i + 1]);
    bool pairB = IsHighSurrogate(cb) && i + 1 < count && CombineSurrogates(cb, b[i + 1]);
    uint32_t fa = Fold(ca), fb = Fold(cb);
    if (fa != fb) return int32_t(fa) - int32_t(fb);
    // A pair on one side only has already returned above: its folded value includes the plane base
    // and so differs from that of a single unit.
    i += pairA && pairB ? 2 : 1;
  }
  return 0;
}

}  // namespace

TCharPage::TCharPage(uint32_t CodePoint)
    : PlaneBase(CodePoint & 0xFF0000), PageIndex(int32_t(CodePoint >> 8)), Next(nullptr) {
  // The cast drops the plane, which PlaneBase restores on lookup. Starting from identity lets
  // LoadRanges write just the code points that change.
  for (uint32_t i = 0; i < 256; ++i) Map[i] = uint16_t((uint32_t(PageIndex) << 8) + i);
}

TCharPage* TCharPage::Create(uint32_t CodePoint) {
  KvAssert(CodePoint <= 0x10FFFF);
  // Detach hands the reference to the chain, which holds the page until DoneCaseFolding frees it.
  TCharPage* page = New<TCharPage>(CodePoint).Detach();
  page->Next = gLastPage;
  gLastPage = page;
  CaseFoldPages[page->PageIndex] = page;
  return page;
}

// Hi must already be known to be a high surrogate, as only Lo is tested here. Example: 0xD801 with
// 0xDC00 gives 0x10000 + (1 << 10) = 0x10400. On False Hi is unchanged.
bool CombineSurrogates(uint32_t& Hi, WideChar Lo) {
  if (Lo < 0xDC00 || Lo > 0xDFFF) return false;
  Hi = 0x10000 + (((Hi & 0x3FF) << 10) | (Lo & 0x3FFu));
  return true;
}

int32_t FoldCaseBuffer(const String& S, int32_t Start, int32_t Count, WideChar* Buffer, int32_t High,
                       int32_t& Pos, int32_t Max) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  // Computed in 64 bits so that High + 1 cannot overflow.
  const int64_t max = std::min<int64_t>(Max, int64_t(High) + 1);
  const size_t end = r.Offset + r.Count;
  size_t i = r.Offset;
  while (i < end && Pos < max) {
    uint32_t cp = S[i];
    size_t used = IsHighSurrogate(cp) && i + 1 < end && CombineSurrogates(cp, S[i + 1]) ? 2 : 1;
    uint32_t folded = Fold(cp);
    if (folded < 0x10000) {
      Buffer[Pos++] = WideChar(folded);
    } else {
      KvAssertMsg(folded <= 0x10FFFF, "Illegal char range for surrogates");
      // Leaves before i advances, so the pair is not counted as consumed and the next call reads
      // it again.
      if (int64_t(Pos) + 2 > max) break;
      folded -= 0x10000;
      Buffer[Pos++] = WideChar(0xD800 | (folded >> 10));
      Buffer[Pos++] = WideChar(0xDC00 | (folded & 0x3FF));
    }
    i += used;
  }
  return int32_t(i - r.Offset);
}

void CaseFoldRange(String& Result, const String& S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  String folded;  // Result may be S itself
  folded.reserve(r.Count);
  WideChar piece[kFoldPiece];
  int64_t start = int64_t(r.Offset) + 1;
  int64_t remaining = int64_t(r.Count);
  while (remaining > 0) {
    int32_t pos = 0;
    // Passes the whole remainder instead of one piece of source, so a surrogate pair is not cut at
    // a piece boundary.
    int32_t used = FoldCaseBuffer(S, int32_t(start), int32_t(remaining), piece, kFoldPiece - 1, pos, kFoldPiece);
    folded.append(piece, size_t(pos));
    start += used;
    remaining -= used;
  }
  Result = std::move(folded);
}

int32_t CompareFoldedSame(const String& A, const String& B, int32_t Start, int32_t Count) {
  return CompareFoldedAt(A, B, Start, Start, Count);
}

// Compares just the length both clamped ranges share: "abc" against "ab" from position 1 answers
// 0. CompareTextFolded is the one that lets length decide.
int32_t CompareFoldedAt(const String& A, const String& B, int32_t StartA, int32_t StartB, int32_t Count) {
  TClampedRange ra = ClampRange(A.size(), StartA, Count);
  TClampedRange rb = ClampRange(B.size(), StartB, Count);
  return CompareFolded(A.data() + ra.Offset, B.data() + rb.Offset, std::min(ra.Count, rb.Count));
}

bool SameTextFolded(const String& A, const String& B) {
  return A.size() == B.size() && CompareFolded(A.data(), B.data(), A.size()) == 0;
}

int32_t CompareTextFolded(const String& A, const String& B, int32_t StartA, int32_t StartB, int32_t CountA,
                          int32_t CountB) {
  TClampedRange ra = ClampRange(A.size(), StartA, CountA);
  TClampedRange rb = ClampRange(B.size(), StartB, CountB);
  int32_t c = CompareFolded(A.data() + ra.Offset, B.data() + rb.Offset, std::min(ra.Count, rb.Count));
  if (c != 0 || ra.Count == rb.Count) return c;
  return int32_t(int64_t(ra.Count) - int64_t(rb.Count));
}

void InitCaseFolding() {
  // A non-empty chain means the table is built; loading again would only repeat the same mappings.
  if (gLastPage) return;
  LoadRanges(kCaseFoldRanges, std::size(kCaseFoldRanges));
}

void DoneCaseFolding() {
  TCharPage* page = gLastPage;
  gLastPage = nullptr;
  while (page) {
    // Next is read before the page is freed.
    TCharPage* next = page->Next;
    if (CaseFoldPages[page->PageIndex] == page) CaseFoldPages[page->PageIndex] = nullptr;
    Free(page);
    page = next;
  }
}
