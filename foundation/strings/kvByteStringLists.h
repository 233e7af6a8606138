// TCommaList, a light splitter of a byte string at a separator byte (the
// comma-separated values of the structured text format: sizes, positions,
// colour lists), and TByteStringList, a growable list of byte strings with
// the parser of pair texts ("name = value; ...") into named slots.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/strings/kvByteString.h"

// Fields are the parts between separators, not trimmed: a blank after a
// comma stays in the field. Up to five separators at positions up to 62 are
// kept in one 32-bit field, without allocation.
class TCommaList {
 public:
  // Every Separator byte of B separates two fields.
  void Init(const TByteString& B, uint8_t Separator);
  // The same from Start: Start itself is the first separator and only bytes
  // after it are searched; Start at or past the end gives no separator; a
  // negative Start is Init.
  void InitFrom(const TByteString& B, int32_t Start, uint8_t Separator);
  // Init on the UTF-8 form of S.
  void InitWide(const String& S, uint8_t Separator);

  const TByteString& Source() const { return FSource; }
  // Number of fields: separators + 1, or 0 for an empty source.
  int32_t Count() const;
  // Position of separator I, -1 when there is none.
  int32_t SeparatorPos(int32_t I) const;
  // Start and length of field I; True when it is not empty.
  bool FieldBounds(int32_t I, int32_t& Start, int32_t& Len) const;
  // Field I decoded strictly; empty for an empty or missing field.
  void GetWide(String& Result, int32_t I) const;
  // Field I as bytes (shared when it is the whole source); the shared empty
  // value for an empty or missing field.
  void GetBytes(TByteString& Result, int32_t I) const;
  int32_t GetInt(int32_t I, int32_t Default) const;
  double GetFloat(int32_t I, double Default) const;

 private:
  int32_t SeparatorCount() const;
  void AddSeparator(int32_t Pos);
  void Scan(int32_t From, uint8_t Separator);

  TByteString FSource;
  // While the top bit is set, or it is 0: up to five separator positions,
  // field k (bits 6k..6k+5) holding position + 1 (0 = none). Otherwise the
  // number of separators in FPositions.
  uint32_t FPacked = 0;
  std::vector<int32_t> FPositions;
};

class TByteStringList {
 public:
  int32_t Count() const { return int32_t(FItems.size()); }
  const TByteString& Item(int32_t I) const { return FItems[size_t(I)]; }
  // The slot of item I: its position unless AddIndexed recorded another.
  int32_t SlotOf(int32_t I) const { return FIndex.empty() ? I : FIndex[size_t(I)]; }
  bool HasIndex() const { return !FIndex.empty(); }

  // Append an empty item / a copy of B; answer its position.
  int32_t AddEmpty();
  int32_t Add(const TByteString& B);
  // Appends the UTF-8 form of S as the item of Slot; slots must grow.
  int32_t AddIndexed(const String& S, int32_t Slot);

  // Reads "name Separator value Terminator ..." from Text into Values, one
  // slot per name of Names (names must come in the list's order, compared
  // without case). Answers the number of pairs read, or -1 - the position
  // of a name that has no separator or is not in Names.
  static int32_t ParsePairs(const TByteStringList& Names, TByteStringList& Values, const TByteString& Text,
                            uint8_t Separator, uint8_t Terminator);

 private:
  void Append(TByteString&& B);

  std::vector<TByteString> FItems;
  std::vector<int32_t> FIndex;
};
