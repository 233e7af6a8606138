/*
 * Tests the hash function for text and two tables built on it. The first table keeps entries in
 * linked chains per bucket and remembers the last key it looked up, so the tests count hash calls
 * to see when that memory answered. They also follow the chain links through adds, deletes and
 * clears, and check who frees the attached data. The second maps byte strings to integers and
 * doubles its storage when full.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/lists/kvHashLists.h"
#include "foundation/lists/kvHashUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "tests/foundation/CountedObjects.h"

namespace {

TByteString B(std::string_view s) { return TByteString(s); }

TEST(ElfHash, KnownValues) {
  EXPECT_EQ(ElfHashAnsi(TByteString()), 0u);
  EXPECT_EQ(ElfHashWide(u""), 0u);
  EXPECT_EQ(ElfHashAnsi(B("A")), 65u);
  EXPECT_EQ(ElfHashWide(u"A"), 65u);
  // Each step shifts the hash left by 4 and adds the next byte: 65 * 16 + 66 = 1106, or 0x452.
  EXPECT_EQ(ElfHashAnsi(B("AB")), 65u * 16 + 66);
  // A long text folds the top nibble back: computed by hand for 8 'z's.
  uint32_t h = 0;
  for (int i = 0; i < 8; ++i) {
    h = (h << 4) + 'z';
    // The top four bits are folded into bits 4 to 7 and then cleared, which keeps every result
    // below 0x10000000.
    if (uint32_t g = h & 0xF0000000u) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
  }
  EXPECT_EQ(ElfHashAnsi(B("zzzzzzzz")), h);
  EXPECT_LT(h, 0x10000000u);
  EXPECT_EQ(ElfHashWide(u"zzzzzzzz"), h);
  // Only the low byte of each unit counts.
  EXPECT_EQ(ElfHashWide(u"\u0141b"), ElfHashWide(u"Ab"));
}

// Counts the hash calls.
class TCountingHashList : public THashList {
  KV_CLASS(TCountingHashList)
  using THashList::THashList;
  // A lookup that leaves Hashes unchanged was answered from the remembered key, without hashing.
  uint32_t Hash(const String& Key) override {
    ++Hashes;
    return THashList::Hash(Key);
  }
  int Hashes = 0;
};

// With one bucket both keys share a chain, and a new entry goes to its end: First is alpha, Last
// is beta.
TEST(HashList, ZeroBucketsMeansOne) {
  Ref<THashList> list = New<THashList>(0);
  EXPECT_EQ(list->BucketCount(), 1);
  TKeyItem* a = list->FindOrAdd(u"alpha");
  TKeyItem* b = list->FindOrAdd(u"beta");
  EXPECT_EQ(a->Bucket, b->Bucket);
  EXPECT_EQ(a->Bucket->First, a);
  EXPECT_EQ(a->Next, b);
  EXPECT_EQ(b->Prev, a);
  EXPECT_EQ(a->Bucket->Last, b);
}

// A miss remembers the key and its bucket, so the FindOrAdd that follows can add there without
// hashing again. The count stays at 1 through the miss, the add, the find and the second
// FindOrAdd.
TEST(HashList, CacheRemembersMissesAndHits) {
  Ref<TCountingHashList> list = New<TCountingHashList>(7);
  EXPECT_FALSE(list->Exists(u"Key"));
  EXPECT_EQ(list->Hashes, 1);
  THashItem* remembered = list->LastBucket;
  ASSERT_NE(remembered, nullptr);
  bool added = false;
  TKeyItem* item = list->FindOrAdd(u"Key", added);
  EXPECT_TRUE(added);
  EXPECT_EQ(item->Bucket, remembered);
  EXPECT_EQ(item->Key, u"Key");
  TKeyItem* found = nullptr;
  EXPECT_TRUE(list->Find(u"Key", found));
  EXPECT_EQ(found, item);
  EXPECT_EQ(list->Hashes, 1);
  EXPECT_EQ(list->FindOrAdd(u"Key", added), item);
  EXPECT_FALSE(added);

  // Keys are case-sensitive.
  TKeyItem* lower = list->FindOrAdd(u"key");
  EXPECT_NE(lower, item);
  EXPECT_EQ(list->Hashes, 2);
  // Same hash, different key: told apart by KeyEquals.
  TKeyItem* high = list->FindOrAdd(u"\u014Bey");
  ASSERT_EQ(ElfHashWide(u"\u014Bey"), ElfHashWide(u"Key"));
  EXPECT_NE(high, item);
  EXPECT_EQ(high->Bucket, item->Bucket);
  EXPECT_TRUE(list->Find(u"Key", found));
  EXPECT_EQ(found, item);
}

TEST(HashList, DeleteOfTheCachedEntryEmptiesTheCache) {
  Ref<TCountingHashList> list = New<TCountingHashList>(4);
  list->FindOrAdd(u"a");
  TKeyItem* b = list->FindOrAdd(u"b");
  list->FindOrAdd(u"c");
  int hashes = list->Hashes;
  // The cache stands on c here, so Delete hashes b once. It then empties the cache, and the Exists
  // call below has to hash b a second time, which makes up the + 2.
  EXPECT_TRUE(list->Delete(u"b"));
  EXPECT_EQ(list->LastBucket, nullptr);
  EXPECT_EQ(list->LastItem, nullptr);
  EXPECT_EQ(list->LastKey, u"");
  EXPECT_FALSE(list->Exists(u"b"));
  EXPECT_EQ(list->Hashes, hashes + 2);  // hashed again
  EXPECT_FALSE(list->Delete(u"b"));
  EXPECT_TRUE(list->Exists(u"a"));
  EXPECT_TRUE(list->Exists(u"c"));
  (void)b;
}

// Takes out the head, then a middle entry, then the tail, so each kind of link repair runs once
// and b and d must end up joined.
TEST(HashList, ChainStaysLinkedThroughDeletes) {
  Ref<THashList> list = New<THashList>(1);
  for (char16_t c : std::u16string(u"abcde")) list->FindOrAdd(String(1, c));
  for (const char16_t* k : {u"a", u"c", u"e"}) EXPECT_TRUE(list->Delete(k));
  THashItem* bucket = list->Buckets[0];
  ASSERT_NE(bucket->First, nullptr);
  EXPECT_EQ(bucket->First->Key, u"b");
  EXPECT_EQ(bucket->First->Next->Key, u"d");
  EXPECT_EQ(bucket->Last->Key, u"d");
  EXPECT_EQ(bucket->Last->Prev, bucket->First);
}

TEST(HashList, ClearFreesDataOnlyWhenAsked) {
  int disposes = 0;
  Ref<THashList> list = New<THashList>(8);
  Ref<TDisposeCounter> kept = New<TDisposeCounter>(&disposes);
  list->FindOrAdd(u"x")->Add(kept.Get());
  list->Clear(false);
  EXPECT_EQ(disposes, 0);
  EXPECT_FALSE(list->Exists(u"x"));
  EXPECT_NE(list->Buckets[ElfHashWide(u"x") % 8], nullptr);  // buckets stay

  // Detach gives up the local reference, so the one held by the entry is the last and Clear(true)
  // disposes the object.
  list->FindOrAdd(u"y")->Add(New<TDisposeCounter>(&disposes).Detach());
  list->FindOrAdd(u"z")->Add(New<TDisposeCounter>(&disposes).Detach());
  list->Clear(true);
  EXPECT_EQ(disposes, 2);
  EXPECT_EQ(list->LastItem, nullptr);
  // Disposing the list frees entries but not their data.
  list->FindOrAdd(u"w")->Add(kept.Get());
  list = nullptr;
  EXPECT_EQ(disposes, 2);
}

TEST(HashList, EntryWithoutBucketAsserts) {
  EXPECT_THROW(TKeyItem::Create(nullptr, u"k"), EAssertionFailed);
}

// The table allocates nothing until the first SetValue, and a lookup before that returns the
// default. Sixteen keys fill the first 16 places and the 17th doubles them. Since a bucket depends
// on the capacity, all 17 keys are read again after the growth.
TEST(IntHashList, GrowsFrom16To32AndKeepsEveryKey) {
  TIntHashList table;
  EXPECT_EQ(table.GetValue(B("none"), -5), -5);
  EXPECT_EQ(table.Capacity, 0);
  for (int i = 0; i < 16; ++i) table.SetValue(B("key" + std::to_string(i)), i * 10);
  EXPECT_EQ(table.Capacity, 16);
  table.SetValue(B("key16"), 160);
  EXPECT_EQ(table.Capacity, 32);
  EXPECT_EQ(table.Count, 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(table.GetValue(B("key" + std::to_string(i)), -1), i * 10) << i;
  table.SetValue(B("key3"), 33);  // replaces
  EXPECT_EQ(table.Count, 17);
  EXPECT_EQ(table.GetValue(B("key3"), -1), 33);
  // Keys compare byte for byte; the empty key is a key.
  EXPECT_EQ(table.GetValue(B("KEY3"), -1), -1);
  table.SetValue(TByteString(), 7);
  EXPECT_EQ(table.GetValue(TByteString(), -1), 7);
  table.Done();
  EXPECT_EQ(table.Capacity, 0);
  EXPECT_EQ(table.Count, 0);
  EXPECT_EQ(table.GetValue(B("key3"), -1), -1);
}

TEST(IntHashList, CollidingKeysShareAChain) {
  // "AB" and "@R" hash alike (0x452).
  ASSERT_EQ(ElfHashAnsi(B("AB")), ElfHashAnsi(B("@R")));
  TIntHashList table;
  table.SetValue(B("AB"), 1);
  table.SetValue(B("@R"), 2);
  EXPECT_EQ(table.GetValue(B("AB"), 0), 1);
  EXPECT_EQ(table.GetValue(B("@R"), 0), 2);
  // 0x452 & 15 is 2, so both keys belong to bucket 2. Its head must name the second key added, and
  // the older one stays reachable behind it.
  uint32_t bucket = ElfHashAnsi(B("AB")) & 15;
  EXPECT_EQ(table.Items[bucket].Head, 2);  // newest first
  EXPECT_EQ(table.Items[1].Next, 0);
}

}  // namespace
