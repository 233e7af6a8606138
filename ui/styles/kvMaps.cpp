/*
 * Stores and finds named objects in one array that serves both as the entry list and as the bucket
 * table. Lookups hash the name, mask it to a bucket and follow Next until index 0, which can end a
 * chain because entry 0 is the header. Adding appends an entry and links it at the front of its
 * bucket, so indexes stay valid until Clear.
 */
#include "ui/styles/kvMaps.h"

#include <utility>

#include "foundation/strings/kvByteString.h"
#include "foundation/strings/kvByteStringUtils.h"

namespace {

constexpr size_t kFirstLength = 33;

uint32_t KeyHash(const TByteString& Key) { return HashUtf8Text(Key.Bytes(), 0, int32_t(Key.Length())); }

bool SameKey(const TByteString& A, const TByteString& B, bool IgnoreCase) {
  if (!IgnoreCase) return A == B;
  return A.Length() == 0 ? B.Length() == 0 : ByteStrCompareTextRange(A, B, 0, int32_t(B.Length())) == 0;
}

}  // namespace

int32_t TObjMap::Count() const { return Items.empty() ? 0 : Items[0].Head; }

TRefObject* TObjMap::Get(const String& Name, bool IgnoreCase) const {
  if (Items.empty()) return nullptr;
  // The wide-text hash must agree with KeyHash on the same name, or the search starts in the wrong
  // bucket. With 33 items the mask is 31, so hash 70 gives bucket 6, whose chain starts at
  // Items[7].Head.
  const uint32_t Bucket = HashWideText(Name, 1, int32_t(Name.size())) & uint32_t(Items.size() - 2);
  for (int32_t I = Items[Bucket + 1].Head; I != 0; I = Items[size_t(I)].Next) {
    const TByteString& Key = Items[size_t(I)].Key;
    const int32_t Order = IgnoreCase ? ByteStrCompareWideText(Key, Name) : ByteStrCompareWide(Key, Name);
    if (Order == 0) return Items[size_t(I)].Value;
  }
  return nullptr;
}

int32_t TObjMap::IndexOf(const TByteString& Key, bool IgnoreCase) const {
  if (Items.empty()) return 0;
  const uint32_t Bucket = KeyHash(Key) & uint32_t(Items.size() - 2);
  for (int32_t I = Items[Bucket + 1].Head; I != 0; I = Items[size_t(I)].Next)
    if (SameKey(Items[size_t(I)].Key, Key, IgnoreCase)) return I;
  return 0;
}

void TObjMap::Link(int32_t Index) {
  TObjMapItem& E = Items[size_t(Index)];
  const uint32_t Bucket = KeyHash(E.Key) & uint32_t(Items.size() - 2);
  E.Next = Items[Bucket + 1].Head;
  Items[Bucket + 1].Head = Index;
}

int32_t TObjMap::Add(const TByteString& Key, TRefObject* Value) {
  if (Items.empty()) Items.resize(kFirstLength);
  const int32_t N = Items[0].Head;
  // An array of 33 holds 32 pairs; the 33rd grows it to 65 and the mask to 63. Linking in index
  // order keeps later entries ahead of earlier ones.
  if (size_t(N) >= Items.size() - 1) {
    // Grows to 2L - 1; every pair is linked again into its new bucket.
    std::vector<TObjMapItem> Old = std::move(Items);
    Items.assign(Old.size() * 2 - 1, TObjMapItem{});
    Items[0].Head = N;
    for (int32_t I = 1; I <= N; ++I) {
      Items[size_t(I)].Key = std::move(Old[size_t(I)].Key);
      Items[size_t(I)].Value = Old[size_t(I)].Value;
      Link(I);
    }
  }
  const int32_t Index = N + 1;
  Items[0].Head = Index;
  Items[size_t(Index)].Key = Key;
  Items[size_t(Index)].Value = Value;
  Link(Index);
  return Index;
}

TRefObject* TObjMap::Put(const TByteString& Key, TRefObject* Value, bool IgnoreCase) {
  const int32_t I = IndexOf(Key, IgnoreCase);
  if (I == 0) {
    Add(Key, Value);
    return nullptr;
  }
  // The stored key keeps its spelling, even when Key matched only by ignoring case.
  return std::exchange(Items[size_t(I)].Value, Value);
}

void TObjMap::Clear() {
  // The array is moved out first, so the map is already empty while the values are released.
  std::vector<TObjMapItem> Old = std::move(Items);
  Items.clear();
  const int32_t N = Old.empty() ? 0 : Old[0].Head;
  for (int32_t I = 1; I <= N; ++I) Free(Old[size_t(I)].Value);
}
