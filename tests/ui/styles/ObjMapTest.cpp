// The name map of the styles: replacing, growing, case and ownership.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/CountedData.h"
#include "ui/styles/kvMaps.h"

namespace {

TByteString Key(const std::string& S) { return TByteString(std::string_view(S)); }
String Wide(const std::string& S) { return String(S.begin(), S.end()); }

}  // namespace

TEST(ObjMap, PutReplacesAndHandsTheOldValueBack) {
  int Freed = 0;
  TObjMap M;
  EXPECT_EQ(0, M.Count());
  EXPECT_EQ(0, M.IndexOf(Key("a"), true));
  EXPECT_EQ(nullptr, M.Get(u"a", true));
  TRefObject* A = New<TCountedData>(&Freed).Detach();
  TRefObject* B = New<TCountedData>(&Freed).Detach();
  EXPECT_EQ(nullptr, M.Put(Key("Name"), A, true));
  EXPECT_EQ(A, M.Put(Key("NAME"), B, true));
  EXPECT_EQ(0, Freed);  // the old value is the caller's now
  EXPECT_EQ(1, M.Count());
  EXPECT_EQ(B, M.Get(u"name", true));
  EXPECT_EQ(nullptr, M.Get(u"name", false));
  EXPECT_EQ(B, M.Get(u"Name", false));
  Free(A);
  EXPECT_EQ(1, Freed);
  // Exact puts of another case add a second entry, found first when
  // ignoring case.
  TRefObject* C = New<TCountedData>(&Freed).Detach();
  EXPECT_EQ(nullptr, M.Put(Key("NAME"), C, false));
  EXPECT_EQ(2, M.Count());
  EXPECT_EQ(C, M.Get(u"name", true));
  EXPECT_EQ(B, M.Get(u"Name", false));
  M.Clear();
  EXPECT_EQ(3, Freed);
  EXPECT_EQ(0, M.Count());
  EXPECT_TRUE(M.Items.empty());
}

TEST(ObjMap, GrowsPastThirtyTwoKeepingEveryName) {
  int Freed = 0;
  {
    TObjMap M;
    for (int I = 0; I < 32; ++I) M.Add(Key("Key" + std::to_string(I)), New<TCountedData>(&Freed).Detach());
    EXPECT_EQ(33u, M.Items.size());
    const int32_t Index = M.Add(Key("Ümlaut"), New<TCountedData>(&Freed).Detach());
    EXPECT_EQ(33, Index);
    EXPECT_EQ(65u, M.Items.size());
    EXPECT_EQ(33, M.Count());
    for (int I = 0; I < 32; ++I) {
      const std::string Name = "Key" + std::to_string(I);
      EXPECT_EQ(I + 1, M.IndexOf(Key(Name), false));
      EXPECT_EQ(I + 1, M.IndexOf(Key("KEY" + std::to_string(I)), true));
      EXPECT_EQ(0, M.IndexOf(Key("KEY" + std::to_string(I)), false));
      EXPECT_EQ(M.Items[size_t(I + 1)].Value, M.Get(Wide("kEy" + std::to_string(I)), true));
    }
    EXPECT_EQ(M.Items[33].Value, M.Get(u"üMLAUT", true));
    EXPECT_EQ(M.Items[33].Value, M.Get(u"Ümlaut", false));
    EXPECT_EQ(0, Freed);
  }
  // The map owns its values: they go with it, each once.
  EXPECT_EQ(33, Freed);
}
