/*
 * Checks the pack reader, the splitting of icon locations, the opening of resource files by
 * extension, and icon groups. A pack here is the six-byte magic, items that each begin with a
 * 32-bit byte count, an index of sections whose lines map a key to an offset, and a closing 32-bit
 * index length. Packs come from the writer or are spelled out as bytes, go through a memory stream
 * into a source, and are read back by type and name. Icon groups sit on top of such a source and
 * fetch the images their entries refer to. Lookups need an open source; after Close they yield
 * nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/files/kvFileUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvResUtils.h"
#include "tests/common/TempFolder.h"
#include "tests/graphics/IconTestSupport.h"

using namespace icontest;
using namespace std::string_literals;

namespace {

const TResType kGroups{rtIconGroup, String()};
const TResType kIcons{rtIcon, String()};

// Opening without ownership makes the source take its own reference, so the stream outlives the
// local one dropped on return. A refused pack comes back as nil.
Ref<TKvResSource> OpenPack(const Bytes& bytes) {
  Ref<TKvResSource> pack = New<TKvResSource>();
  Ref<TMemoryStream> stream = StreamOf(bytes);
  if (!pack->Open(stream.Get(), false)) return nullptr;
  return pack;
}

// The result of GetData is dropped, so a missing item and an item of no bytes both come back
// empty.
Bytes DataOf(TResSource* source, const TResType& type, const String& name) {
  TByteDynArray data;
  source->GetData(data, type, name);
  return data;
}

// Goes by the string's length, so zero bytes inside a literal with the s suffix are kept.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(ResourcePack, OpenChecksSizeMagicAndIndexLength) {
  // The last four bytes give the index length, low byte first, and the index ends right before
  // them. With 14 bytes, a length of 4 puts its start at 14 - 4 - 4 = 6, just behind the magic,
  // while 5 puts it at 5, inside the magic. The 13-byte case would also start at 6 and is refused
  // for its size alone.
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
  } cases[] = {
      {"14 bytes, index of 4", Text("KVRES0abcd\x04\x00\x00\x00"s), true},
      {"index starting inside the magic", Text("KVRES0abcd\x05\x00\x00\x00"s), false},
      {"13 bytes", Text("KVRES0abc\x03\x00\x00\x00"s), false},
      {"other magic", Text("KVRES1abcd\x04\x00\x00\x00"s), false},
      {"negative index length", Text("KVRES0abcd\xFF\xFF\xFF\xFF"s), false},
      {"index length beyond the file", Text("KVRES0abcd\xFF\xFF\xFF\x7F"s), false},
      {"empty index", Text("KVRES0abcd\x00\x00\x00\x00"s), true},
      {"empty", Bytes(), false},
  };
  for (const Case& c : cases) {
    Ref<TKvResSource> pack = New<TKvResSource>();
    Ref<TMemoryStream> stream = StreamOf(c.bytes);
    EXPECT_EQ(pack->Open(stream.Get(), false), c.accepted) << c.what;
    // A refused pack is closed again: it holds neither stream nor index.
    EXPECT_EQ(pack->Stream != nullptr, c.accepted) << c.what;
    EXPECT_EQ(pack->Index != nullptr, c.accepted) << c.what;
  }
  // A nil stream is refused by the return value, not by an exception.
  EXPECT_FALSE(New<TKvResSource>()->Open(nullptr, false));
}

TEST(ResourcePack, StreamReferences) {
  iconpack::PackWriter writer;
  writer.AddItem("data", "a", {1, 2, 3});
  Ref<TMemoryStream> stream = StreamOf(writer.Finish());
  {
    // The inner block ends the source's life before that of the stream it refers to.
    Ref<TKvResSource> pack = New<TKvResSource>();
    ASSERT_TRUE(pack->Open(stream.Get(), false));
    EXPECT_EQ(stream->RefCount(), 2);  // the source's own reference
    pack->Close();
    EXPECT_EQ(stream->RefCount(), 1);
    // With ownership the caller's reference passes to the source.
    stream->AddRef();
    // The count is 2 after AddRef and stays 2, since an owning open takes over that reference
    // instead of adding one.
    ASSERT_TRUE(pack->Open(stream.Get(), true));
    EXPECT_EQ(stream->RefCount(), 2);
    // A refused open releases it as well.
    Ref<TMemoryStream> bad = StreamOf(Text("nothing"));
    bad->AddRef();
    EXPECT_FALSE(pack->Open(bad.Get(), true));
    EXPECT_EQ(bad->RefCount(), 1);
    // The attempt to open another stream has closed the earlier pack, so its owned reference is
    // gone even though the new stream was refused.
    EXPECT_EQ(stream->RefCount(), 1);
  }
}

TEST(ResourcePack, ItemsByNameAndBrokenItems) {
  iconpack::PackWriter writer;
  // AddItem returns the item's offset in the file. The first item lies directly behind the magic,
  // at 6, and its count is at that offset, which the patching further down relies on.
  const int32_t first = writer.AddItem("data", "a", {1, 2, 3});
  writer.AddItem("data", "16", {4});
  writer.AddItem("data", "_x", {5, 6});
  writer.AddItem("data", "empty", {});
  // These four lines bypass AddItem and put raw offset texts into the index: past the end, zero,
  // negative and not a number.
  writer.AddIndexLine("data", "far", "100000");
  writer.AddIndexLine("data", "zero", "0");
  writer.AddIndexLine("data", "negative", "-6");
  writer.AddIndexLine("data", "text", "six");
  ASSERT_EQ(first, 6);
  const Bytes good = writer.Finish();
  {
    Ref<TKvResSource> pack = OpenPack(good);
    ASSERT_TRUE(pack);
    const TResType data{rtNamed, u"data"};
    EXPECT_EQ(DataOf(pack.Get(), data, u"a"), (Bytes{1, 2, 3}));
    EXPECT_EQ(DataOf(pack.Get(), data, u"A"), (Bytes{1, 2, 3}));  // keys ignore case
    EXPECT_EQ(DataOf(pack.Get(), data, u"16"), (Bytes{4}));
    EXPECT_EQ(DataOf(pack.Get(), data, u"_x"), (Bytes{5, 6}));
    // "empty" exists but holds no bytes, and "x" must not find the item "_x".
    for (const char16_t* missing : {u"empty", u"far", u"zero", u"negative", u"text", u"b", u"x"})
      EXPECT_TRUE(DataOf(pack.Get(), data, missing).empty()) << A(missing);
    EXPECT_TRUE(DataOf(pack.Get(), TResType{rtNamed, u"other"}, u"a").empty());
    // An empty name is a caller's error and raises, unlike an unknown one.
    EXPECT_THROW(DataOf(pack.Get(), data, u""), EAssertionFailed);
    // As a stream: a memory stream over the bytes, nil when none came.
    Ref<TStream> s = pack->LoadStream(data, u"a");
    ASSERT_TRUE(s);
    EXPECT_NE(dynamic_cast<TMemStream*>(s.Get()), nullptr);
    EXPECT_EQ(s->GetSize(), 3);
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_FALSE(pack->LoadStream(data, u"empty"));
    // Closed: nothing.
    pack->Close();
    EXPECT_TRUE(DataOf(pack.Get(), data, u"a").empty());
    EXPECT_FALSE(pack->ListNames(data, 10));
  }
  // The count of item "a" as read from the file: negative, past the end, or
  // so large that adding the offset overflows 32 bits.
  for (uint32_t length : {0xFFFFFFFFu, 0x80000000u, 1000000u, 0x7FFFFFFFu, 0x7FFFFFFCu}) {
    Bytes broken = good;
    // Overwrites the count in front of the three bytes of "a". 0x7FFFFFFC is 2147483644; adding
    // the offset 6 gives 2147483650, past the 32-bit maximum of 2147483647, so a check that adds
    // in 32 bits would wrap to a negative end.
    Patch32(broken, size_t(first), length);
    Ref<TKvResSource> pack = OpenPack(broken);
    // Item counts are not looked at on opening, so the pack is accepted and the lookup has to
    // refuse the item.
    ASSERT_TRUE(pack);
    EXPECT_TRUE(DataOf(pack.Get(), TResType{rtNamed, u"data"}, u"a").empty()) << length;
  }
}

TEST(ResourcePack, NameKeys) {
  // A name that starts with a digit or an underscore gets one underscore in front; an underscore
  // further in, as in "x_1", changes nothing. Listing takes the prefix off again.
  struct Case {
    const char16_t* name;
    const char16_t* key;
  } cases[] = {{u"16", u"_16"}, {u"_x", u"__x"}, {u"main", u"main"}, {u"0", u"_0"}, {u"x_1", u"x_1"}};
  for (const Case& c : cases) EXPECT_EQ(ResNameToKey(c.name), c.key);
  EXPECT_THROW(ResNameToKey(u""), EAssertionFailed);
  EXPECT_EQ(ResTypeSectionName(kGroups), u"icogrp");
  EXPECT_EQ(ResTypeSectionName(kIcons), u"icon");
  EXPECT_EQ(ResTypeSectionName(TResType{rtNamed, u"cursors"}), u"cursors");
}

TEST(ResourcePack, ListsNamesInIndexOrder) {
  iconpack::PackWriter writer;
  // The keys are written as stored, prefix included, so the names expected below are "1", "main"
  // and "_u".
  writer.AddIndexLine("icogrp", "_1", "6");
  writer.AddIndexLine("icogrp", "main", "20");
  writer.AddIndexLine("icogrp", "__u", "6");
  Bytes bytes = Text("KVRES0"s);
  bytes.resize(30, 0);  // room for the offsets the index names
  const Bytes index = writer.Finish();
  // Skips the magic of the writer's output and appends its index and closing length. The length
  // counts only index bytes, so it stays right behind the 24 filler bytes.
  bytes.insert(bytes.end(), index.begin() + 6, index.end());
  Ref<TKvResSource> pack = OpenPack(bytes);
  ASSERT_TRUE(pack);
  Ref<TResList> names = pack->ListNames(kGroups, 1);  // MaxCount is not applied
  ASSERT_TRUE(names);
  ASSERT_EQ(names->Count, 3);
  EXPECT_EQ(names->Names[0], u"1");
  EXPECT_EQ(names->Names[1], u"main");
  EXPECT_EQ(names->Names[2], u"_u");
  EXPECT_EQ(names->ResType.Kind, rtIconGroup);
  EXPECT_EQ(pack->GetName(kGroups, 1), u"main");
  // Positions outside 0 to 2 give an empty name and do not raise.
  EXPECT_EQ(pack->GetName(kGroups, 3), u"");
  EXPECT_EQ(pack->GetName(kGroups, -1), u"");
  // A missing section lists nothing and is added to the index in memory.
  Ref<TResList> none = pack->ListNames(kIcons, 5);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Count, 0);
  EXPECT_NE(pack->Index->FindSection(u"icon"), nullptr);
}

// Packs the fuzzers found, each listing only names that can be looked up.
TEST(ResourcePack, MalformedIndexesListNoEmptyNames) {
  struct Row {
    const char* What;
    std::string Key;
  };
  const Row rows[] = {
      // A key of "_" alone: the name after the prefix was empty, and looking
      // it up (GetData, an icon group's Load) raised "Empty resource name".
      {"key of one underscore", "_"},
  };
  for (const Row& row : rows) {
    iconpack::PackWriter writer;
    writer.AddIndexLine("icogrp", row.Key, "6");
    writer.AddIndexLine("icogrp", "main", "6");
    // Same layout as in the listing test: offset 6 falls into zero filler, so it lies inside the
    // file.
    Bytes bytes = Text("KVRES0"s);
    bytes.resize(30, 0);
    const Bytes index = writer.Finish();
    bytes.insert(bytes.end(), index.begin() + 6, index.end());
    Ref<TKvResSource> pack = OpenPack(bytes);
    ASSERT_TRUE(pack) << row.What;
    Ref<TResList> names = pack->ListNames(kGroups, 8);
    ASSERT_TRUE(names) << row.What;
    // The key "_" is left out of the count too, so no empty slot stands before "main".
    ASSERT_EQ(names->Count, 1) << row.What;
    EXPECT_EQ(names->Names[0], u"main") << row.What;
    Ref<TResIconGroup> group = TResIconGroup::Create(pack.Get(), false);
    // The results of Load are ignored; what matters is that no listed name makes it raise.
    for (int32_t i = 0; i < names->Count; ++i) group->Load(names->Names[size_t(i)]);
  }
}

TEST(ResourcePack, ListGrowsPastItsFirstCapacity) {
  Ref<TResList> list = New<TResList>();
  for (int i = 0; i < 40; ++i) list->Add(W(std::to_string(i)));
  EXPECT_EQ(list->Count, 40);
  // Names is sized by capacity, not by use: 40 names occupy 64 slots. Loops over a list must
  // therefore stop at Count.
  EXPECT_EQ(list->Names.size(), 64u);
  EXPECT_EQ(list->Names[39], u"39");
}

TEST(IconLocation, SplitsAtTheLastComma) {
  // Sets the program's path for the test, so relative icon paths resolve against /opt/P.
  ScopedExe exe(u"/opt/P/player");
  // Only the text after the last comma is the index, so "a,b.ico,zz" keeps "a,b.ico" as its path,
  // and "zz", being no number, gives 0. Absolute paths stay as they are, and an empty path stays
  // empty instead of becoming the program's folder.
  struct Case {
    const char16_t* spec;
    const char16_t* path;
    int32_t index;
  } cases[] = {
      {u"x.ico,-101", u"/opt/P/x.ico", -101},
      {u"x.ico", u"/opt/P/x.ico", 0},
      {u"a,b.ico,zz", u"/opt/P/a,b.ico", 0},
      {u"/icons/set.kvres,7", u"/icons/set.kvres", 7},
      {u"%APPPATH%/i.ico,3", u"/opt/P/i.ico", 3},
      {u",5", u"", 5},
      {u"", u"", 0},
  };
  for (const Case& c : cases) {
    // Both outputs start with values no case expects, which shows that they are overwritten even
    // for an empty location.
    String path = u"old";
    int32_t index = 99;
    SplitIconLocation(c.spec, path, index);
    EXPECT_EQ(path, c.path) << A(c.spec);
    EXPECT_EQ(index, c.index);
  }
}

TEST(IconLocation, OpenResourceFileByExtension) {
  testfs::TempFolder tmp;
  iconpack::PackWriter writer;
  writer.AddItem("data", "a", {9});
  // The upper-case extension shows that the choice of opener ignores case.
  ASSERT_TRUE(writer.Write(tmp / "p.KVRES"));
  // The magic is right, but the last four bytes, "pack", read as an index length far beyond the
  // file.
  testfs::WriteFile(tmp / "bad.kvres", "KVRES0 but not a pack");
  testfs::WriteFile(tmp / "lib.dll", "MZ");
  Ref<TResSource> source = OpenResourceFile(W(tmp / "p.KVRES"));
  ASSERT_TRUE(source);
  EXPECT_EQ(DataOf(source.Get(), TResType{rtNamed, u"data"}, u"a"), Bytes{9});
  // A refused pack, a module of another system and a missing file: the chain
  // ends without an opener.
  EXPECT_FALSE(OpenResourceFile(W(tmp / "bad.kvres")));
  EXPECT_FALSE(OpenResourceFile(W(tmp / "lib.dll")));
  EXPECT_FALSE(OpenResourceFile(W(tmp / "none.kvres")));
}

namespace {

// Group data with the given type, count and entries (14 bytes each).
Bytes GroupData(uint16_t type, uint16_t count, int entries) {
  Bytes g;
  Put16(g, 0);
  Put16(g, type);
  Put16(g, count);
  for (int i = 0; i < entries; ++i) {
    const Bytes entry = {16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, uint8_t(1 + i), 0};
    g.insert(g.end(), entry.begin(), entry.end());
  }
  return g;
}

}  // namespace

TEST(IconGroup, RefusesMalformedGroups) {
  iconpack::PackWriter writer;
  // The size must be exactly 6 + 14 × count: 34 bytes for this group. "trailing" has 21 and "cut"
  // 19 where 20 are due, "short" has 20 where 34 are due, and "tiny" is smaller than the header.
  writer.AddItem("icogrp", "good", GroupData(1, 2, 2));
  Bytes trailing = GroupData(1, 1, 1);
  trailing.push_back(0);
  writer.AddItem("icogrp", "trailing", trailing);
  writer.AddItem("icogrp", "type2", GroupData(2, 1, 1));
  writer.AddItem("icogrp", "count0", GroupData(1, 0, 0));
  writer.AddItem("icogrp", "short", GroupData(1, 2, 1));
  Bytes cut = GroupData(1, 1, 1);
  cut.pop_back();
  writer.AddItem("icogrp", "cut", cut);
  writer.AddItem("icogrp", "tiny", {0, 0, 1, 0, 1});
  Ref<TKvResSource> pack = OpenPack(writer.Finish());
  ASSERT_TRUE(pack);
  Ref<TResIconGroup> group = TResIconGroup::Create(pack.Get(), false);
  ASSERT_TRUE(group->Load(u"good"));
  EXPECT_EQ(group->Count, 2);
  EXPECT_EQ(group->Entries[1]->Id, 2);
  EXPECT_EQ(group->Entries[1]->Planes, 1);
  for (const char16_t* name : {u"trailing", u"type2", u"count0", u"short", u"cut", u"tiny", u"missing", u""}) {
    EXPECT_FALSE(group->Load(name)) << A(name);
    // A refused load also drops the group loaded before, here the two entries of "good".
    EXPECT_EQ(group->Count, 0);
  }
  // Entries whose images are missing load nothing.
  ASSERT_TRUE(group->Load(u"good"));
  EXPECT_FALSE(group->LoadImage(0));
  // Index 2 is past the last entry and gives nil as well.
  EXPECT_FALSE(group->LoadImage(2));
  EXPECT_THROW(TResIconGroup::Create(nullptr, false), EAssertionFailed);
}

TEST(IconGroup, BestImageBySize) {
  iconpack::PackWriter writer;
  writer.AddIconGroup("sizes", {Solid(256, 0xFF0000FF), Solid(48, 0xFF00FF00), Solid(32, 0xFFFF0000),
                                Solid(16, 0x80FFFFFF)});
  Ref<TKvResSource> pack = OpenPack(writer.Finish());
  ASSERT_TRUE(pack);
  // Owning the source: the group's disposal releases it.
  pack->AddRef();
  Ref<TResIconGroup> group = TResIconGroup::Create(pack.Get(), true);
  ASSERT_TRUE(group->Load(u"sizes"));
  EXPECT_EQ(group->Entries[0]->Width, 0);  // 256 is stored as 0
  // The smallest image that covers both sides wins, and the largest when none does. So 20 × 20
  // takes 32, 40 × 32 takes 48 because of its width, 100 × 10 takes 256, and 300 × 300 falls back
  // to 256.
  struct Case {
    int32_t w, h, expected;
  } cases[] = {{32, 32, 32}, {300, 300, 256}, {20, 20, 32}, {16, 16, 16}, {40, 32, 48}, {1, 1, 16}, {100, 10, 256}};
  for (const Case& c : cases) {
    Ref<TImage> image = group->BestImage(c.w, c.h);
    ASSERT_TRUE(image) << c.w;
    EXPECT_EQ(image->Params.Size.X, c.expected) << c.w << "x" << c.h;
    EXPECT_EQ(image->Params.Size.Y, c.expected) << c.w << "x" << c.h;
  }
  // The colours come through both image kinds.
  Ref<TImage> red = group->LoadImage(2);
  TFColorA px[1];
  red->GetBitmap()->GetPixels32(px, 0, 5, 5, 1);
  EXPECT_EQ(px[0].R, 255);
  EXPECT_EQ(px[0].A, 255);
  Ref<TImage> png = group->LoadImage(0);
  png->Store->GetLevelBitmap(0, pfA8R8G8B8, nullptr)->GetPixels32(px, 0, 200, 10, 1);
  EXPECT_EQ(px[0].B, 255);
  EXPECT_EQ(px[0].R, 0);
  group = nullptr;
  // The two images are still alive here, so they hold no reference to the pack.
  EXPECT_EQ(pack->RefCount(), 1);
}

TEST(IconGroup, BrokenImageDataGivesNil) {
  iconpack::PackWriter writer;
  Bytes dib = iconpack::EncodeDib(Solid(32, 0xFF112233));
  dib.resize(dib.size() / 2);  // cut inside the colours
  writer.AddItem("icon", "1", dib);
  Bytes png = iconpack::EncodePng(Solid(256, 0xFF112233));
  // Keeps the 8-byte signature and the 25-byte header chunk, so the data still looks like a PNG
  // but breaks off soon after.
  png.resize(60);
  writer.AddItem("icon", "2", png);
  Bytes group;
  Put16(group, 0);
  Put16(group, 1);
  Put16(group, 2);
  // The ids 1 and 2 lead to the icon items named "1" and "2".
  for (uint8_t id : {1, 2}) {
    const Bytes entry = {32, 32, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, id, 0};
    group.insert(group.end(), entry.begin(), entry.end());
  }
  writer.AddItem("icogrp", "g", group);
  Ref<TKvResSource> pack = OpenPack(writer.Finish());
  ASSERT_TRUE(pack);
  Ref<TResIconGroup> g = TResIconGroup::Create(pack.Get(), false);
  // The group itself is well formed, and its images are read only by LoadImage, so Load succeeds.
  ASSERT_TRUE(g->Load(u"g"));
  EXPECT_FALSE(g->LoadImage(0));
  EXPECT_FALSE(g->LoadImage(1));
}
