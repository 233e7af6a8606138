/*
 * Splits text into fields by recording separator positions, and fills named slots from pair texts.
 * An Init method of the comma list stores the source, resets the separators and scans; the getters
 * then work out a field's bounds on demand and convert just that range. Separator positions live
 * packed in one integer until they no longer fit, then in an array, and the same integer tells
 * which form is in force. The string list keeps an optional slot index beside its items, which the
 * pair parser uses to place each value.
 */
#include "foundation/strings/kvByteStringLists.h"

#include "foundation/runtime/kxExceptions.h"

// --- TCommaList ---

namespace {
constexpr uint32_t kPackedFlag = 0x80000000u;
constexpr int kPackedSlots = 5;
constexpr int32_t kPackedMaxPos = 62;  // position + 1 must fit in six bits
constexpr size_t kPositionsFirstCapacity = 8;

int32_t PackedAt(uint32_t packed, int k) { return int32_t(packed >> (6 * k) & 0x3F); }
}  // namespace

// FPacked without its top bit is a plain count, but 0 means packed with no separators yet. Packed
// slots fill from 0 without gaps, so the first zero slot ends the count.
int32_t TCommaList::SeparatorCount() const {
  if (FPacked != 0 && !(FPacked & kPackedFlag)) return int32_t(FPacked);
  int n = 0;
  while (n < kPackedSlots && PackedAt(FPacked, n) != 0) ++n;
  return n;
}

void TCommaList::AddSeparator(int32_t Pos) {
  if (FPacked == 0 || (FPacked & kPackedFlag)) {
    int n = SeparatorCount();
    if (n < kPackedSlots && Pos <= kPackedMaxPos) {
      // Slot n is still zero, so OR is enough to store it. Separators at 1 and 3 give 0x80000000 |
      // 2 | 4 << 6 = 0x80000102.
      FPacked |= kPackedFlag | uint32_t(Pos + 1) << (6 * n);
      return;
    }
    // A sixth separator or a far one: move to the array.
    FPositions.clear();
    FPositions.reserve(kPositionsFirstCapacity);
    for (int k = 0; k < n; ++k) FPositions.push_back(PackedAt(FPacked, k) - 1);
  }
  FPositions.push_back(Pos);
  // Overwriting FPacked drops the flag and so switches to the array; the size is at least 1 here,
  // so it can't be mistaken for the empty packed state.
  FPacked = uint32_t(FPositions.size());
}

void TCommaList::Scan(int32_t From, uint8_t Separator) {
  int32_t n = ByteStrLength(FSource);
  for (int32_t i = From; i < n; ++i)
    if (FSource[size_t(i)] == Separator) AddSeparator(i);
}

void TCommaList::Init(const TByteString& B, uint8_t Separator) {
  FSource = B;
  FPacked = 0;
  FPositions.clear();
  Scan(0, Separator);
}

// The byte at Start is not checked against Separator. Field 0 is everything before Start,
// including earlier separator bytes.
void TCommaList::InitFrom(const TByteString& B, int32_t Start, uint8_t Separator) {
  if (Start < 0) {
    Init(B, Separator);
    return;
  }
  FSource = B;
  FPacked = 0;
  FPositions.clear();
  if (Start >= ByteStrLength(B)) return;
  AddSeparator(Start);
  Scan(Start + 1, Separator);
}

void TCommaList::InitWide(const String& S, uint8_t Separator) {
  TByteString b;
  WideToByteString(b, S);
  Init(b, Separator);
}

int32_t TCommaList::Count() const { return FSource.IsEmpty() ? 0 : SeparatorCount() + 1; }

int32_t TCommaList::SeparatorPos(int32_t I) const {
  if (I < 0 || I >= SeparatorCount()) return -1;
  if (FPacked & kPackedFlag) return PackedAt(FPacked, I) - 1;
  return FPositions[size_t(I)];
}

// For "a,,b" the separators are 1 and 2: field 1 gets Start 2, Len 0 and False, field 2 gets Start
// 3, Len 1 and True. Start and Len are set even when the answer is False.
bool TCommaList::FieldBounds(int32_t I, int32_t& Start, int32_t& Len) const {
  int32_t length = ByteStrLength(FSource);
  Len = 0;
  if (length == 0) {
    Start = 0;
    return false;
  }
  if (I < 0 || I >= Count()) {
    Start = I < 0 ? 0 : length;
    return false;
  }
  Start = I == 0 ? 0 : SeparatorPos(I - 1) + 1;
  int32_t end = I == SeparatorCount() ? length : SeparatorPos(I);
  Len = end - Start;
  return Len > 0;
}

void TCommaList::GetWide(String& Result, int32_t I) const {
  int32_t start, len;
  if (!FieldBounds(I, start, len)) {
    Result.clear();
    return;
  }
  ByteStrToWide(Result, FSource, start, len);
}

void TCommaList::GetBytes(TByteString& Result, int32_t I) const {
  int32_t start, len;
  if (!FieldBounds(I, start, len)) {
    Result = TByteString::Empty();
    return;
  }
  ByteStrCopy(FSource, Result, start, len);
}

int32_t TCommaList::GetInt(int32_t I, int32_t Default) const {
  int32_t start, len;
  return FieldBounds(I, start, len) ? ByteStrToIntDef(FSource, Default, start, len) : Default;
}

double TCommaList::GetFloat(int32_t I, double Default) const {
  int32_t start, len;
  return FieldBounds(I, start, len) ? ByteStrToFloatDef(FSource, Default, start, len) : Default;
}

// --- TByteStringList ---

namespace {
constexpr size_t kListFirstCapacity = 16;

bool IsBlank(uint8_t b) { return b < 33; }
}  // namespace

void TByteStringList::Append(TByteString&& B) {
  if (FItems.capacity() == 0) FItems.reserve(kListFirstCapacity);
  FItems.push_back(std::move(B));
  // An existing index must stay as long as FItems, so the new item enters it with its own position
  // as slot.
  if (!FIndex.empty()) FIndex.push_back(Count() - 1);
}

int32_t TByteStringList::AddEmpty() {
  Append(TByteString());
  return Count() - 1;
}

int32_t TByteStringList::Add(const TByteString& B) {
  Append(TByteString(B));
  return Count() - 1;
}

int32_t TByteStringList::AddIndexed(const String& S, int32_t Slot) {
  KvAssertMsg(Slot > (Count() ? SlotOf(Count() - 1) : -1), "TByteStringList.AddIndexed: slots must grow");
  TByteString b;
  WideToByteString(b, S);
  Append(std::move(b));
  int32_t pos = Count() - 1;
  if (pos != Slot) {
    // The first slot that differs from its position creates the index. Slots 0 and 2 give {0, 1}
    // here, and the next line makes it {0, 2}.
    if (FIndex.empty())
      for (int32_t i = 0; i < Count(); ++i) FIndex.push_back(i);
    FIndex[size_t(pos)] = Slot;
  }
  return pos;
}

// The last name must hold the highest slot, since it sets the size of Values. On a negative
// answer, values read before the failing name stay in place.
int32_t TByteStringList::ParsePairs(const TByteStringList& Names, TByteStringList& Values, const TByteString& Text,
                                    uint8_t Separator, uint8_t Terminator) {
  // 1. One empty value per slot.
  int32_t slots = Names.HasIndex() ? Names.SlotOf(Names.Count() - 1) + 1 : Names.Count();
  Values.FIndex.clear();
  Values.FItems.assign(size_t(slots), TByteString());
  // 2. The pairs.
  int32_t n = ByteStrLength(Text);
  int32_t p = 0, found = 0, cursor = 0;
  while (p < n) {
    // 2.1 The name runs to the separator.
    while (p < n && IsBlank(Text[size_t(p)])) ++p;
    int32_t nameStart = p;
    int32_t sep = nameStart;
    while (sep < n && Text[size_t(sep)] != Separator) ++sep;
    // The -1 offset keeps a failure at position 0 apart from a count of 0 pairs.
    if (sep >= n) return -1 - nameStart;
    // 2.2 Find it in Names from the cursor on.
    int32_t nameEnd = sep;
    while (nameEnd > nameStart && IsBlank(Text[size_t(nameEnd - 1)])) --nameEnd;
    // The cursor never moves back. With names width, height the text "height=2;width=1" fails at
    // position 9 and answers -10. It also stays on a match, so a directly repeated name matches
    // again, and its later non-empty value replaces the earlier one.
    while (cursor < Names.Count() &&
           ByteStrCompareTextRange(Names.Item(cursor), Text, nameStart, nameEnd - nameStart) != 0)
      ++cursor;
    if (cursor >= Names.Count()) return -1 - nameStart;
    // 2.3 The value runs to the terminator.
    p = sep + 1;
    while (p < n && IsBlank(Text[size_t(p)])) ++p;
    int32_t valueStart = p;
    while (p < n && Text[size_t(p)] != Terminator) ++p;
    int32_t valueEnd = p;
    while (valueEnd > valueStart && IsBlank(Text[size_t(valueEnd - 1)])) --valueEnd;
    // The last pair may end with the text instead of a terminator.
    if (p < n) ++p;
    // 2.4 A value fills the name's slot.
    if (valueEnd > valueStart) ByteStrCopy(Text, Values.FItems[size_t(Names.SlotOf(cursor))], valueStart, valueEnd - valueStart);
    // 2.5
    ++found;
  }
  return found;
}
