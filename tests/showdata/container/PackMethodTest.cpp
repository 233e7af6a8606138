/*
 * Checks the pack and unpack streams that are looked up by method name and then made from the
 * class found. A stream remembers where its source or destination stood when it was made and
 * counts its own positions from there. The tests therefore move the underlying stream between
 * calls, to show that each read or write goes back to its own place first.
 */
#include <gtest/gtest.h>

#include "foundation/streams/kxZLib.h"
#include "showdata/container/kvPackMethod.h"
#include "showdata/container/kvUnpackMethod.h"
#include "showdata/container/kxInflate.h"
#include "tests/showdata/ShowTestUtils.h"

using namespace showtest;

namespace {

// The position is left behind the last byte written. Tests set it before they make a stream on it,
// or write on to append.
Ref<TMemoryStream> MemoryOf(std::string_view text) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size()), int32_t(text.size()));
  return m;
}

// Shortens the text to the bytes really read; an error count below zero gives an empty text.
std::string Read(TStream* s, int32_t n) {
  std::string out(size_t(n), '\0');
  const int32_t got = s->Read(TWriteBuffer(reinterpret_cast<uint8_t*>(out.data()), out.size()), 0, n);
  out.resize(size_t(std::max(got, 0)));
  return out;
}

}  // namespace

TEST(PackMethods, RegistriesFindNamesInAnyCase) {
  for (const char16_t* name : {u"store", u"STORE", u"Store"}) EXPECT_EQ(FindPackMethod(name), &TStoreStream::Class);
  EXPECT_EQ(PackMethods->GetCount(), 1);
  EXPECT_EQ(FindUnpackMethod(u"restore"), &TRestoreStream::Class);
  EXPECT_EQ(FindUnpackMethod(u"INFLATE"), &TInflateUnpackStream::Class);
  // The order of registration is checked too, so a new unpack method belongs behind these two.
  EXPECT_EQ(UnpackMethods->IndexOf(u"ReStore"), 0);
  EXPECT_EQ(UnpackMethods->IndexOf(u"Inflate"), 1);
  EXPECT_EQ(FindPackMethod(u"Zip"), nullptr);
}

TEST(PackMethods, StreamsMadeFromTheirClass) {
  Ref<TMemoryStream> dest = MemoryOf("0123456789");
  dest->SetPosition(4);
  Ref<TPackStream> pack = FindPackMethod(u"Store")->Create(dest.Get(), 9);
  auto* store = dynamic_cast<TStoreStream*>(pack.Get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->StartPosition, 4);
  // A position beyond the size, then a write.
  store->SetPosition(3);
  // Moving beyond the end doesn't grow the stream; only the write does.
  EXPECT_EQ(store->GetSize(), 0);
  dest->SetPosition(0);
  EXPECT_EQ(store->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>("ab"), 2), 2), 2);
  // The stream starts at 4 and stands at 3, so "ab" goes to bytes 7 and 8 although the destination
  // had been moved to 0. That leaves the destination at 9 and the size at 3 + 2 = 5.
  EXPECT_EQ(dest->GetPosition(), 4 + 5);
  EXPECT_EQ(store->GetSize(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest->Memory()), 10), "0123456ab9");
  uint8_t b[4];
  try {
    store->Read(TWriteBuffer(b, 4), 0, 4);
    FAIL() << "a pack stream was read";
  } catch (const EPackError& e) {
    EXPECT_EQ(U(e.Message()), "Invalid Operation");
  }
}

TEST(PackMethods, RestoreReadsFromWhereItWasMade) {
  std::string text(200, '.');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  Ref<TMemoryStream> source = MemoryOf(text);
  source->SetPosition(100);
  Ref<TUnpackStream> un = FindUnpackMethod(u"ReStore")->Create(source.Get(), 50);
  EXPECT_EQ(un->GetSize(), 50);
  EXPECT_EQ(Read(un.Get(), 3), text.substr(100, 3));
  un->SetPosition(10);
  source->SetPosition(0);
  EXPECT_EQ(Read(un.Get(), 4), text.substr(110, 4));
  // Position 10 of a stream that starts at 100 is byte 110, and four bytes read from there end at
  // 114.
  EXPECT_EQ(source->GetPosition(), 114);
  try {
    un->Write(TReadBuffer(reinterpret_cast<const uint8_t*>("x"), 1), 0, 1);
    FAIL() << "an unpack stream was written";
  } catch (const EUnpackError& e) {
    EXPECT_EQ(U(e.Message()), "Cannot write to read-only stream");
  }
}

TEST(PackMethods, InflateSeeksAndErrors) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + ",";
  const showwriter::Bytes packed = showwriter::DeflateRaw(B(text));
  Ref<TMemoryStream> source = MemoryOf("HEAD");
  source->WriteData(TReadBuffer(packed), int32_t(packed.size()));
  // The compressed data starts behind the four bytes of "HEAD", so a restart has to return to 4
  // and not to 0.
  source->SetPosition(4);
  Ref<TUnpackStream> un = FindUnpackMethod(u"Inflate")->Create(source.Get(), int64_t(text.size()));
  EXPECT_EQ(Read(un.Get(), 100), text.substr(0, 100));
  // Forwards, the bytes between 100 and 5000 are decoded and dropped.
  un->SetPosition(5000);
  EXPECT_EQ(Read(un.Get(), 10), text.substr(5000, 10));
  // Backwards: decoding starts again at the first compressed byte.
  un->SetPosition(20);
  source->SetPosition(0);
  EXPECT_EQ(Read(un.Get(), 10), text.substr(20, 10));
  EXPECT_EQ(un->GetPosition(), 30);
  // Past the end the seek stops where the data ends.
  un->SetPosition(int64_t(text.size()) + 100);
  // The text has 23890 characters (20 + 270 + 3600 + 20000), so a seek to 23990 ends at 23890.
  EXPECT_EQ(un->GetPosition(), int64_t(text.size()));

  Ref<TMemoryStream> junk = MemoryOf("\xff\xff\xff\xff not deflate");
  junk->SetPosition(0);
  Ref<TUnpackStream> bad = TInflateUnpackStream::Create(junk.Get(), 10);
  uint8_t b[16];
  // The first byte has all bits set, which asks for a block type that deflate reserves. Making the
  // stream succeeds, as nothing is decoded before the first read.
  EXPECT_THROW(bad->Read(TWriteBuffer(b, 16), 0, 16), EZDecompressionError);
}
