/*
 * Builds slide-show containers in memory, writes them to a temporary folder and checks how
 * TGlmUnpack reads them back. A container ends in a 12-byte trailer: the offset of its index as
 * eight little-endian bytes, then a four-byte marker. Some tests read items by passing the
 * position, size and method from FindItem straight on to OpenItem, others overwrite trailer bytes
 * at fixed distances from the end. Damage to the container as a whole shows in IsValid and
 * ErrorText, while damage to a single item is raised when that item is opened.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/streams/kvStreamUtils.h"
#include "foundation/streams/kxZLib.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "showdata/container/kvGlmContainerKey.h"
#include "showdata/container/kvGlmUnpack.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/showdata/ShowTestUtils.h"

using namespace showtest;
using showwriter::Bytes;
using showwriter::ContainerWriter;

namespace {

// One item for each way of storing: method 0 keeps the bytes as they are, 1 deflates them and 2
// enciphers them with the container's key. Several tests wrap or damage this same container, so a
// change here reaches all of them.
ContainerWriter ThreeItems() {
  ContainerWriter w;
  w.Add("plain.txt", "plain bytes", 0);
  w.Add("packed.txt", "packed bytes packed bytes packed bytes", 1);
  // Appended in place: operator+'s temporary draws GCC 12's false report of
  // a copy past its bounds.
  std::string secret(100, 'k');
  secret += "enciphered";
  w.Add("secret.txt", secret, 2);
  return w;
}

// A name that isn't found answers a text of its own, so a missing item can be told from an empty
// one.
std::string ItemText(TGlmUnpack* u, std::string_view name) {
  int64_t pos = 0, size = 0;
  int32_t method = 0;
  if (!u->FindItem(W(name), pos, size, method)) return "<missing>";
  Ref<TStream> s = u->OpenItem(pos, size, method);
  return ReadAll(s.Get());
}

}  // namespace

TEST(GlmUnpack, ContainerForms) {
  TempFolder dir;
  const ContainerWriter w = ThreeItems();
  const Bytes plain = w.Build();
  const Bytes prefix = B("#!stand-in for the player executable#");
  const Bytes appended = w.BuildAppended(prefix);
  // A plain container behind other bytes: the marker is last, so it starts
  // at 0; with its index offset counted from the file's start, "strucpos"
  // (written for position 0) says how far it moved.
  Bytes behind = prefix;
  behind.insert(behind.end(), plain.begin(), plain.end());
  // The offset lies 12 bytes before the end, ahead of the marker. The prefix is 37 bytes long, so
  // an index at 200 would now be given as 237, lowest byte first.
  const int64_t offset = showtest::ReadInt64Le(plain, plain.size() - 12) + int64_t(prefix.size());
  for (int i = 0; i < 8; ++i) behind[behind.size() - 12 + size_t(i)] = uint8_t(uint64_t(offset) >> (8 * i));

  Ref<TGlmUnpack> a = TGlmUnpack::Create(dir.Write("plain.glm", plain));
  ASSERT_TRUE(a->IsValid());
  EXPECT_EQ(a->ItemBase, 0);
  EXPECT_EQ(U(a->Version), "fixture-1");
  EXPECT_EQ(ItemText(a.Get(), "plain.txt"), "plain bytes");

  Ref<TGlmUnpack> b = TGlmUnpack::Create(dir.Write("appended.exe", appended));
  ASSERT_TRUE(b->IsValid());
  EXPECT_EQ(b->ItemBase, int64_t(prefix.size()));
  // The appended form carries eight more bytes behind the marker, holding a length, and the
  // container ends before them.
  EXPECT_EQ(b->ContainerEnd, int64_t(appended.size()) - 8);
  EXPECT_EQ(ItemText(b.Get(), "plain.txt"), "plain bytes");
  // Item names are found in any case.
  EXPECT_EQ(ItemText(b.Get(), "PACKED.TXT"), "packed bytes packed bytes packed bytes");
  EXPECT_EQ(ItemText(b.Get(), "secret.txt"), std::string(100, 'k') + "enciphered");

  Ref<TGlmUnpack> c = TGlmUnpack::Create(dir.Write("behind.glm", behind));
  ASSERT_TRUE(c->IsValid());
  EXPECT_EQ(c->ContainerEnd, int64_t(behind.size()));
  // The index is found 37 bytes further on than "strucpos" recorded, and that difference becomes
  // the base of the item positions.
  EXPECT_EQ(c->ItemBase, int64_t(prefix.size()));
  EXPECT_EQ(ItemText(c.Get(), "plain.txt"), "plain bytes");
}

TEST(GlmUnpack, StrucposTable) {
  struct Case {
    const char* label;
    void (*damage)(ContainerWriter&);
    bool valid;
    const char* error;
  };
  // An invalid file with an empty error wasn't taken for a container at all. Once the marker is
  // there, whatever can't be read behind it is reported as damage.
  const Case cases[] = {
      {"absent", [](ContainerWriter& w) { w.damage.omitStrucpos = true; }, true, ""},
      {"equal", [](ContainerWriter&) {}, true, ""},
      {"not a number", [](ContainerWriter& w) { w.damage.strucposText = "x"; }, false, "Slide-show File Damaged"},
      {"above P", [](ContainerWriter& w) { w.damage.strucposBeyondIndex = true; }, false, "Slide-show File Damaged"},
      {"no marker", [](ContainerWriter& w) { w.damage.noMarker = true; }, false, ""},
      {"five bytes", [](ContainerWriter& w) { w.damage.fiveByteFile = true; }, false, ""},
      // Damage that used to raise out of the constructor.
      {"index does not inflate", [](ContainerWriter& w) { w.damage.corruptIndex = true; }, false,
       "Slide-show File Damaged"},
      {"index cut short", [](ContainerWriter& w) { w.damage.truncateIndex = true; }, false,
       "Slide-show File Damaged"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The damage flags stay set in a writer, so each case starts from a new one.
    ContainerWriter w = ThreeItems();
    c.damage(w);
    Ref<TGlmUnpack> u;
    ASSERT_NO_THROW(u = TGlmUnpack::Create(dir.Write("c.glm", w.Build())));
    EXPECT_EQ(u->IsValid(), c.valid);
    EXPECT_EQ(U(u->ErrorText), c.error);
    if (c.valid) {
      EXPECT_EQ(u->ItemBase, 0);
      EXPECT_EQ(ItemText(u.Get(), "plain.txt"), "plain bytes");
    }
  }
}

TEST(GlmUnpack, BrokenTrailers) {
  TempFolder dir;
  const Bytes good = ThreeItems().Build();
  // Patches a copy, so that each case differs from the good container in its index offset alone.
  auto withOffset = [&](int64_t offset) {
    Bytes b = good;
    for (int i = 0; i < 8; ++i) b[b.size() - 12 + size_t(i)] = uint8_t(uint64_t(offset) >> (8 * i));
    return b;
  };
  // The appended form's length pointing before the file's start.
  Bytes longLength = ThreeItems().BuildAppended(B("prefix"));
  // Only the highest of the eight little-endian bytes is set, which makes the length 2^60: still
  // positive as a signed number, but far more than the file holds.
  for (int i = 0; i < 8; ++i) longLength[longLength.size() - 8 + size_t(i)] = i == 7 ? 0x10 : 0;
  // The last file is a trailer and nothing else. Its eight digits are read as the offset, which
  // lands far past the 12 bytes there are.
  const std::pair<const char*, Bytes> files[] = {
      {"offset past the end", withOffset(int64_t(good.size()) + 100)},
      {"negative offset", withOffset(-5)},
      {"huge offset", withOffset(INT64_MAX)},
      {"length before the start", longLength},
      {"marker alone", B("12345678.dne")},
  };
  for (const auto& [label, bytes] : files) {
    SCOPED_TRACE(label);
    Ref<TGlmUnpack> u;
    ASSERT_NO_THROW(u = TGlmUnpack::Create(dir.Write("c.glm", bytes)));
    EXPECT_FALSE(u->IsValid());
    EXPECT_EQ(U(u->ErrorText), "Slide-show File Damaged");
    // A failed read must leave the caller's text as it was, so it starts with a value that no
    // container here holds.
    String version = u"kept";
    EXPECT_FALSE(ReadShowVersion(dir.Write("c.glm", bytes), version));
    EXPECT_EQ(U(version), "kept");
  }
}

TEST(GlmUnpack, IndexInflatingPastTheTextLimitIsDamaged) {
  // 129 MiB of zeros deflate to about 130 KB.
  TempFolder dir;
  // The offset 0 written next puts the index at the first byte, so the file consists of the
  // deflated index and its trailer. The size on disk gives no hint of the 129 MiB; the limit has
  // to act while inflating.
  Bytes file = showwriter::DeflateRaw(Bytes(size_t(129) << 20, 0));
  showwriter::PutInt64(file, 0);
  showwriter::PutText(file, ".dne");
  Ref<TGlmUnpack> u = TGlmUnpack::Create(dir.Write("bomb.glm", file));
  EXPECT_FALSE(u->IsValid());
  EXPECT_EQ(U(u->ErrorText), "Slide-show File Damaged");
}

TEST(GlmUnpack, MissingFileAndVersion) {
  TempFolder dir;
  const String missing = W((dir / "nothing.glm").string());
  Ref<TGlmUnpack> u = TGlmUnpack::Create(missing);
  EXPECT_FALSE(u->IsValid());
  EXPECT_EQ(U(u->ErrorText), "Slideshow File not Found");
  String version = u"unchanged";
  EXPECT_FALSE(ReadShowVersion(missing, version));
  EXPECT_EQ(U(version), "unchanged");
  EXPECT_TRUE(ReadShowVersion(dir.Write("c.glm", ThreeItems().Build()), version));
  EXPECT_EQ(U(version), "fixture-1");
}

TEST(GlmUnpack, ItemNamesAndMethods) {
  ContainerWriter w;
  w.Add("a[1]", "bracketed", 0);
  w.Add("tab\there", "tabbed", 0);
  // Leaves the method out of this item's index entry. It must then open like a stored item, as
  // must the unknown method 7 below.
  w.Add("no method", "window", 0).writeMethod = false;
  w.Add("seven", "as is", 7);
  TempFolder dir;
  Ref<TGlmUnpack> u = TGlmUnpack::Create(dir.Write("c.glm", w.Build()));
  ASSERT_TRUE(u->IsValid());
  // Square brackets turn into angle brackets and a control character into # with its two hex
  // digits. Lookups normalize the name they are given too, which is why the plain "a[1]" still
  // finds its section.
  EXPECT_EQ(U(NormalizeItemName(u"a[1]\n")), "a<1>#0A");
  EXPECT_NE(u->Index->FindItemSection(u"a[1]"), nullptr);
  EXPECT_EQ(U(u->Index->FindItemSection(u"A[1]")->GetName()), "a<1>");
  EXPECT_EQ(ItemText(u.Get(), "A[1]"), "bracketed");
  EXPECT_EQ(ItemText(u.Get(), "TAB\tHERE"), "tabbed");
  EXPECT_EQ(ItemText(u.Get(), "missing"), "<missing>");
  for (const char* name : {"no method", "seven"}) {
    int64_t pos = 0, size = 0;
    int32_t method = -1;
    ASSERT_TRUE(u->FindItem(W(name), pos, size, method));
    Ref<TStream> s = u->OpenItem(pos, size, method);
    // A partial stream is a window on the file's own bytes, so neither item went through inflating
    // or deciphering.
    EXPECT_NE(dynamic_cast<TPartialStream*>(s.Get()), nullptr) << name;
  }
}

TEST(GlmUnpack, MethodTwoUsesTheContainerKey) {
  const std::string plain(70, 'z');
  const Bytes stored = showwriter::CipherItem(B(plain));
  // The key is 32 bytes long and is used in turn: 70 bytes go through it twice and 6 bytes into a
  // third round, so byte 64 meets the first key byte again.
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(stored[i], uint8_t(plain[i] ^ ContainerKey[i % 32]));
  ContainerWriter w;
  // With another item ahead, the second no longer starts where the first did. Its key must still
  // be counted from the item's own first byte.
  w.Add("first", "shifts the second item's offset", 0);
  w.Add("key", plain, 2);
  TempFolder dir;
  Ref<TGlmUnpack> u = TGlmUnpack::Create(dir.Write("c.glm", w.Build()));
  EXPECT_EQ(ItemText(u.Get(), "key"), plain);
}

TEST(GlmUnpack, BrokenItemsRaiseFromOpenItemStream) {
  ContainerWriter w;
  // The index claims 1 MiB for an item of 10 bytes, so its window would reach past the end of the
  // file. The index itself stays readable, and the container therefore counts as valid.
  w.Add("long", "short data", 0).sizeOverride = 1 << 20;
  w.AddStored("stored", B("these bytes do not inflate \xff\xff\xff"), 1);
  TempFolder dir;
  Ref<TGlmUnpack> u = TGlmUnpack::Create(dir.Write("c.glm", w.Build()));
  ASSERT_TRUE(u->IsValid());
  int64_t pos = 0, size = 0;
  int32_t method = 0;
  ASSERT_TRUE(u->FindItem(u"long", pos, size, method));
  EXPECT_THROW(u->OpenItem(pos, size, method), EStreamError);
  ASSERT_TRUE(u->FindItem(u"stored", pos, size, method));
  // Method 1 inflates while opening, so bad data raises here and not at the first read.
  EXPECT_THROW(u->OpenItem(pos, size, method), EZDecompressionError);
  EXPECT_EQ(OpenItemStream(nullptr, 0, 0, 0, false, u->ContainerKey), nullptr);
}

TEST(GlmUnpack, TwoThreadsReadTwoItems) {
  ContainerWriter w;
  const std::string one(300000, '1'), two(300000, '2');
  w.Add("one", one, 0);
  w.Add("two", two, 2);
  TempFolder dir;
  Ref<TGlmUnpack> u = TGlmUnpack::Create(dir.Write("c.glm", w.Build()));
  ASSERT_TRUE(u->IsValid());
  std::string got[2];
  auto read = [&](int i, const char16_t* name) {
    int64_t pos = 0, size = 0;
    int32_t method = 0;
    if (!u->FindItem(name, pos, size, method)) return;
    // Each thread reads through a file stream of its own, since a shared one would have a single
    // position for both.
    Ref<TStream> file = u->OpenFileStream();
    Ref<TStream> item = OpenItemStream(file.Get(), pos, size, method, true, u->ContainerKey);
    // Drops the thread's own reference before reading, so the item stream has to keep the file
    // open by itself.
    file = nullptr;
    // Each thread writes only its own element, and the test reads them after both joins, so no
    // lock is needed. An item that isn't found leaves its text empty and fails the comparison.
    got[i] = ReadAll(item.Get());
  };
  std::thread a(read, 0, u"one"), b(read, 1, u"two");
  a.join();
  b.join();
  EXPECT_TRUE(got[0] == one);
  EXPECT_TRUE(got[1] == two);
}

TEST(GlmUnpack, DeflatedItemsAreChargedToThePictureBudgetWhileTheyLive) {
  // A deflated item of 2 MB (zeros, a few KB stored) inflates into memory
  // charged to the picture budget while the stream lives; inside a strict
  // scope under a budget of 1 MB it is refused, the charge never past the
  // budget and nothing left charged.
  ContainerWriter w;
  w.Add("padding", std::string(2 << 20, '\0'), 1);
  TempFolder dir;
  Ref<TGlmUnpack> u = TGlmUnpack::Create(dir.Write("c.glm", w.Build()));
  ASSERT_TRUE(u->IsValid());
  int64_t pos = 0, size = 0;
  int32_t method = 0;
  ASSERT_TRUE(u->FindItem(u"padding", pos, size, method));
  ASSERT_EQ(method, 1);
  // Charges are compared with what was in use before, so pictures still held elsewhere don't
  // disturb the numbers.
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + (1 << 20), TPoint{});
  {
    // Outside a strict scope the 2 MB are granted although the budget has room for only 1 MB.
    Ref<TStream> item = u->OpenItem(pos, size, method);
    ASSERT_EQ(item->GetSize(), 2 << 20);
    EXPECT_GE(PictureBudgetInUse() - base, 2 << 20);
  }
  EXPECT_EQ(PictureBudgetInUse(), base);
  // The first opening went past the budget, and without the reset its peak would still stand in
  // the check below.
  ResetPictureBudgetPeak();
  {
    TStrictPictureCharges strict;
    EXPECT_THROW(u->OpenItem(pos, size, method), EPictureBudget);
  }
  EXPECT_LE(PictureBudgetPeak(), base + (1 << 20));
  EXPECT_EQ(PictureBudgetInUse(), base);
}
