// Unicode simple case folding (Unicode 6.1, status C and S: capital and
// title-case letters to small letters, no Turkic or multi-character forms).
//
// Every case-insensitive comparison and hash of names goes through this one
// table: structured text keys, file extensions, path macros, font and
// resource names. The table is built at start-up (InitCaseFolding) in pages of
// 256 code points from the generated packed ranges of kvCaseFoldData.inc and
// only read afterwards, so every operation may run on any thread. Blocks
// without any folding have no page and fold to themselves.
//
// Comparisons answer the folded code point of A minus that of B at the first
// difference (0 when equal), not -1/0/1. Positions count from 1; ranges are
// clamped to the data.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"

// One block of 256 code points: the folded value of each, modulo 0x10000.
class TCharPage : public TRefObject {
  KV_CLASS(TCharPage)
  explicit TCharPage(uint32_t CodePoint);

  uint16_t Map[256];
  uint32_t PlaneBase;  // the block's first code point and 0xFF0000
  int32_t PageIndex;   // code point shr 8
  TCharPage* Next;     // the page created before this one

  // The identity-filled page of CodePoint's block (at most 0x10FFFF),
  // entered in the page table and at the head of the chain.
  static TCharPage* Create(uint32_t CodePoint);
};

// One entry per block of 256 code points from U+0000 to U+10FFFF.
inline constexpr int32_t kCharPageCount = 0x1100;
extern TCharPage* CaseFoldPages[kCharPageCount];

// The folded code point: CodePoint's entry in Page plus its plane, or
// CodePoint itself when Page is nil. Page is CaseFoldPages[CodePoint shr 8].
inline uint32_t FoldCodePoint(const TCharPage* Page, uint32_t CodePoint) {
  return Page ? Page->Map[CodePoint & 0xFF] + Page->PlaneBase : CodePoint;
}

// When Lo is a low surrogate, joins the high surrogate in Hi with it into the
// supplementary code point and answers True.
bool CombineSurrogates(uint32_t& Hi, WideChar Lo);

// Writes the folded units of S[Start..Start+Count-1] into Buffer from Pos
// while Pos is below Max (cut to High + 1); a character that needs two units
// where one is left waits for the next call. Answers the source units
// consumed.
int32_t FoldCaseBuffer(const String& S, int32_t Start, int32_t Count, WideChar* Buffer, int32_t High,
                       int32_t& Pos, int32_t Max);
// The folded form of a range.
void CaseFoldRange(String& Result, const String& S, int32_t Start, int32_t Count);

// Folded comparison of the same range of two strings, or of ranges at
// different positions.
int32_t CompareFoldedSame(const String& A, const String& B, int32_t Start, int32_t Count);
int32_t CompareFoldedAt(const String& A, const String& B, int32_t StartA, int32_t StartB, int32_t Count);
// Equal lengths and equal after folding.
bool SameTextFolded(const String& A, const String& B);
// Folded comparison of two ranges; on a common prefix CountA - CountB decides.
int32_t CompareTextFolded(const String& A, const String& B, int32_t StartA, int32_t StartB, int32_t CountA,
                          int32_t CountB);

// Start-up: builds the pages from the packed range table. Shut-down releases
// the chain of pages.
void InitCaseFolding();
void DoneCaseFolding();
