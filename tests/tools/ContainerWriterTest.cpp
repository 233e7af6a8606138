/*
 * Checks the writer by taking its output apart again: packed items come first, then a compressed
 * text index, the 8-byte position of that index and a 4-byte marker. Items are packed by method
 * number when added, and Build lays them out in that order and records position, stored size and
 * method for each. Further tests cover the form appended to another file, the rules for item
 * names, and the damage switches, which are set between adding and building.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

#include "showdata/container/kvGlmContainerKey.h"
#include "tests/tools/ShowTestSupport.h"
#include "tools/showwriter/swContainer.h"

namespace {

using namespace showwriter;
using showtest::InflateRaw;
using showtest::PlainIndex;
using showtest::ReadInt64;
using showtest::Tail;

// Gives the same bytes on every run. Every third byte comes from a generator whose unsigned
// arithmetic wraps, and the others change only every seven positions, so the data mixes irregular
// and repetitive content.
Bytes Pattern(size_t n) {
  Bytes out(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = (i % 3 == 0) ? uint8_t(x >> 24) : uint8_t(i / 7);
  }
  return out;
}

TEST(ContainerWriter, WritesItemsIndexOffsetAndMarker) {
  ContainerWriter writer;
  writer.Add("a.txt", "hello", 0);
  const std::string project = "\xEF\xBB\xBF[Main]\r\nminorversion=33\r\n";
  const ContainerItem& packed = writer.Add("Project.glm", project, 1);
  const Bytes file = writer.Build();

  ASSERT_GT(file.size(), 12u);
  EXPECT_EQ(Tail(file, 4, 4), ".dne");
  // The position takes the 8 bytes before the 4-byte marker, hence 12 from the end. The index
  // starts right after the items: 5 bytes of "hello" plus the packed size of the second.
  const int64_t p = ReadInt64(file, file.size() - 12);
  EXPECT_EQ(p, int64_t(5 + packed.stored.size()));
  EXPECT_EQ(showtest::ToString(std::span(file).first(5)), "hello");

  const auto index = PlainIndex(file);
  ASSERT_EQ(index.rc, Z_STREAM_END);
  // The index repeats the position from the file's tail as strucpos. For the packed item, _sz is
  // the stored size, not the size of the original text.
  const std::string ps = std::to_string(p);
  EXPECT_EQ(index.text, "\xEF\xBB\xBF[a.txt]\r\n_ps=0\r\n_sz=5\r\n_pm=0\r\n"
                        "[Project.glm]\r\n_ps=5\r\n_sz=" + std::to_string(packed.stored.size()) +
                        "\r\n_pm=1\r\n"
                        "[$protection$]\r\nstrucpos=" + ps + "\r\nglmversion=fixture-1\r\n");

  const auto item = InflateRaw(std::span(file).subspan(5, packed.stored.size()));
  ASSERT_EQ(item.rc, Z_STREAM_END);
  EXPECT_EQ(item.text, project);
}

TEST(ContainerWriter, AppendedFormEndsWithContainerLength) {
  ContainerWriter writer;
  writer.Add("a.txt", "hello", 0);
  const Bytes plain = writer.Build();
  const Bytes prefix(1000, 0x90);
  // Appending adds the prefix in front and an 8-byte container length behind. A reader can go from
  // the end of the file back to the container's first byte, and the marker moves to 12 bytes from
  // the end.
  const Bytes file = writer.BuildAppended(prefix);

  ASSERT_EQ(file.size(), prefix.size() + plain.size() + 8);
  EXPECT_EQ(ReadInt64(file, file.size() - 8), int64_t(plain.size()));
  EXPECT_EQ(Tail(file, 12, 4), ".dne");
  // The container itself is unchanged: positions and "strucpos" stay
  // relative to its own first byte.
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), file.begin() + 1000));
  const auto index = PlainIndex(plain);
  EXPECT_NE(index.text.find("strucpos=" + std::to_string(ReadInt64(plain, plain.size() - 12))),
            std::string::npos);
}

TEST(ContainerWriter, KeyIsThirtyTwoUpperCaseHexCharacters) {
  ASSERT_EQ(ContainerKey.size(), 32u);
  for (char c : ContainerKey) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << c;
}

TEST(ContainerWriter, MethodTwoCombinesEachByteWithTheKeyByItemOffset) {
  const Bytes data = Pattern(100);
  const Bytes stored = PackItem(data, 2);
  ASSERT_EQ(stored.size(), data.size());
  // The key position counts from the item's own first byte and wraps after 32, so byte 32 uses key
  // character 0 again. An item can therefore be decoded without knowing where it lies in the file.
  for (size_t i = 0; i < data.size(); ++i)
    EXPECT_EQ(stored[i], data[i] ^ uint8_t(ContainerKey[i % 32])) << i;
  // Combining with the same key a second time restores the data, so one function works in both
  // directions.
  EXPECT_EQ(CipherItem(stored), data);
}

TEST(ContainerWriter, MethodOneInflatesWithZlibAndOtherMethodsStoreAsIs) {
  const Bytes data = Pattern(300000);
  const auto inflated = InflateRaw(PackItem(data, 1));
  ASSERT_EQ(inflated.rc, Z_STREAM_END);
  EXPECT_EQ(inflated.text, showtest::ToString(data));
  EXPECT_EQ(PackItem(data, 0), data);
  EXPECT_EQ(PackItem(data, 7), data);

  ContainerWriter writer;
  // A method number without a packing of its own still goes into the index unchanged, with the
  // full size of 300000.
  writer.Add("odd.bin", data, 7);
  EXPECT_NE(PlainIndex(writer.Build()).text.find("[odd.bin]\r\n_ps=0\r\n_sz=300000\r\n_pm=7\r\n"),
            std::string::npos);
}

TEST(ContainerWriter, NormalizesItemNames) {
  // Square brackets would break the section line and become angle brackets. Control characters
  // become a number sign and two hex digits, so a tab (9) gives #09. Backslashes, inner spaces and
  // UTF-8 bytes stay.
  const struct {
    std::string name, section;
  } cases[] = {
      {"a[1]", "a<1>"},
      {"x]y[", "x>y<"},
      {std::string("tab\tname"), "tab#09name"},
      {std::string("\n"), "#0A"},
      {std::string("a\x1F", 2), "a#1F"},
      {"media\\photo 2.jpg", "media\\photo 2.jpg"},
      {"\xC3\xBC.png", "\xC3\xBC.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeItemName(c.name), c.section) << c.name;

  ContainerWriter writer;
  writer.Add("a[1]", "x", 0);
  EXPECT_NE(PlainIndex(writer.Build()).text.find("[a<1>]\r\n"), std::string::npos);
}

TEST(ContainerWriter, RefusesNamesTheReaderCannotTellApart) {
  // Refused are the empty name, names with a space at either end, and the index's own section
  // name, even in another case.
  for (const char* bad : {"", " lead.jpg", "trail.jpg ", "$PROTECTION$"}) {
    ContainerWriter writer;
    EXPECT_THROW(writer.Add(bad, "x", 0), std::invalid_argument) << "'" << bad << "'";
  }
  ContainerWriter writer;
  writer.Add("Photo.JPG", "x", 0);
  writer.Add("a[1]", "x", 0);
  EXPECT_THROW(writer.Add("photo.jpg", "y", 0), std::invalid_argument);
  // Names are compared after normalising and without regard to case: "a[1]" is already stored with
  // angle brackets, so this one collides with it.
  EXPECT_THROW(writer.Add("A<1>", "y", 0), std::invalid_argument);
}

TEST(ContainerWriter, DamageOptionsBreakWhatTheyName) {
  auto build = [](auto damage) {
    ContainerWriter writer;
    writer.Add("a.txt", "hello", 0);
    damage(writer);
    return writer.Build();
  };
  const Bytes good = build([](ContainerWriter&) {});
  const int64_t p = ReadInt64(good, good.size() - 12);

  EXPECT_EQ(build([](ContainerWriter& w) { w.damage.fiveByteFile = true; }).size(), 5u);

  const Bytes noMarker = build([](ContainerWriter& w) { w.damage.noMarker = true; });
  // Only the marker is missing, so the position now fills the last 8 bytes.
  EXPECT_EQ(noMarker.size(), good.size() - 4);
  EXPECT_EQ(ReadInt64(noMarker, noMarker.size() - 8), p);

  auto indexOf = [&](auto damage) { return PlainIndex(build(damage)); };
  EXPECT_NE(indexOf([](ContainerWriter& w) { w.damage.strucposText = "x"; }).text.find("strucpos=x\r\n"),
            std::string::npos);
  EXPECT_NE(indexOf([](ContainerWriter& w) { w.damage.strucposBeyondIndex = true; })
                .text.find("strucpos=" + std::to_string(p + 1) + "\r\n"),
            std::string::npos);
  const auto noStrucpos = indexOf([](ContainerWriter& w) { w.damage.omitStrucpos = true; });
  EXPECT_EQ(noStrucpos.text.find("strucpos"), std::string::npos);
  EXPECT_NE(noStrucpos.text.find("[$protection$]\r\nglmversion="), std::string::npos);

  // A cut index never reaches the end of its stream, while a corrupt one makes inflate report a
  // data error.
  EXPECT_NE(indexOf([](ContainerWriter& w) { w.damage.truncateIndex = true; }).rc, Z_STREAM_END);
  EXPECT_EQ(indexOf([](ContainerWriter& w) { w.damage.corruptIndex = true; }).rc, Z_DATA_ERROR);

  const auto items = indexOf([](ContainerWriter& w) {
    w.AddStored("broken.glm", Bytes(40, 0xFF), 1);
    // Positions follow the bytes really stored: 5 for "hello" plus 40 puts this item at 45, and
    // its 3 bytes put the next at 48. The size override changes only the number written, here 2 to
    // the power of 40.
    w.Add("nomethod.txt", "abc", 0).writeMethod = false;
    w.Add("past.bin", "abc", 0).sizeOverride = int64_t(1) << 40;
  });
  EXPECT_NE(items.text.find("[broken.glm]\r\n_ps=5\r\n_sz=40\r\n_pm=1\r\n"), std::string::npos);
  EXPECT_NE(items.text.find("[nomethod.txt]\r\n_ps=45\r\n_sz=3\r\n["), std::string::npos);
  EXPECT_NE(items.text.find("[past.bin]\r\n_ps=48\r\n_sz=1099511627776\r\n_pm=0\r\n"),
            std::string::npos);
}

}  // namespace
