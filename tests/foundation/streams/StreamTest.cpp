/*
 * Checks the streams that keep their bytes in memory: how storage grows, how positions, offsets
 * and counts are cut to range, and which error a short read, a short write or a refused growth
 * raises. Small helpers fill a rewound stream and take out its whole content, so a test can
 * compare raw bytes. Two subclasses of the memory stream misbehave on purpose, one as a source and
 * one as a target, to drive the copying code into its failure branches. The last test replaces
 * process-wide hooks and has to put them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/streams/kvStream.h"

namespace {

Ref<TMemoryStream> StreamOf(std::vector<uint8_t> bytes) {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  s->Write(bytes, 0, int32_t(bytes.size()));
  s->SetPosition(0);
  return s;
}

std::vector<uint8_t> Content(TMemoryStream* s) { return {s->Bytes().begin(), s->Bytes().end()}; }

// A source that delivers fewer bytes than its size announces, or reports
// no size at all.
class TShortSource : public TMemoryStream {
  KV_CLASS(TShortSource)
  int64_t AnnouncedSize = -2;  // -2: the real size
  int32_t Deliver = -1;        // bytes the next reads may still give; -1 no limit
  // -1 has to pass through as an announcement of its own, so -2 is the marker for the real size.
  int64_t GetSize() override { return AnnouncedSize == -2 ? TMemoryStream::GetSize() : AnnouncedSize; }
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override {
    if (Deliver >= 0) Count = std::min(Count, Deliver);
    int32_t n = TMemoryStream::Read(Buffer, Offset, Count);
    // Counts down by what was really read: with Deliver 50, a read of 100 gives 50 and the next
    // one gives 0.
    if (Deliver >= 0) Deliver -= n;
    return n;
  }
};

TEST(MemoryStream, GrowsInSmallStepsThenDoubles) {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  std::vector<int32_t> seen;
  uint8_t b[1] = {7};
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(s->Write(b, 0, 1), 1);
    if (seen.empty() || seen.back() != s->Capacity()) seen.push_back(s->Capacity());
  }
  // One entry per change of capacity: steps of 16 up to 48, steps of 64 up to 304, then 304
  // doubles to 608, which holds the 400 bytes.
  EXPECT_EQ(seen, (std::vector<int32_t>{16, 32, 48, 112, 176, 240, 304, 608}));
  EXPECT_EQ(s->GetSize(), 400);
}

TEST(MemoryStream, RefusesToReachTheSizeLimit) {
  Ref<TMemoryStream> s = StreamOf({1, 2, 3});
  s->SetPosition(1);
  uint8_t small[4] = {9, 9, 9, 9};
  // The buffer claims to be huge; the stream refuses before reading from it.
  TReadBuffer huge(small, size_t(kMaxMemoryStreamSize));
  // Position 1 plus kMaxMemoryStreamSize - 1 bytes would end exactly at the limit, and the limit
  // itself is already refused.
  EXPECT_EQ(s->Write(huge, 0, int32_t(kMaxMemoryStreamSize - 1)), 0);
  EXPECT_EQ(s->GetSize(), 3);
  EXPECT_EQ(s->GetPosition(), 1);
  EXPECT_EQ(Content(s.Get()), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(s->Grow(kMaxMemoryStreamSize));
  // SetSize refuses the same sizes and changes nothing.
  EXPECT_THROW(s->SetSize(kMaxMemoryStreamSize), EStreamError);
  // The low 32 bits of 2^40 are all zero, so a size cut to 32 bits would empty the stream instead
  // of raising.
  EXPECT_THROW(s->SetSize(int64_t(1) << 40), EStreamError);
  EXPECT_EQ(s->GetSize(), 3);
  EXPECT_EQ(s->Capacity(), 16);
}

TEST(MemoryStream, PositionsAndBuffersAreClamped) {
  Ref<TMemoryStream> s = StreamOf({1, 2, 3, 4, 5});
  s->SetPosition(-5);
  EXPECT_EQ(s->GetPosition(), 0);
  s->SetPosition(99);
  EXPECT_EQ(s->GetPosition(), 5);
  s->SetPosition(0);
  uint8_t buf[4] = {};
  EXPECT_EQ(s->Read(buf, 4, 1), 0);   // Offset at the buffer's length
  EXPECT_EQ(s->Read(buf, 2, 10), 2);  // never more than fits after Offset
  EXPECT_EQ(buf[2], 1);
  EXPECT_EQ(buf[3], 2);
  // The read before left the position at 2, so three of the five bytes remain.
  EXPECT_EQ(s->Read(buf, -3, 10), 3);  // a negative offset counts as 0
  EXPECT_EQ(s->Read(buf, 0, 10), 0);   // at the end
  EXPECT_EQ(s->Write(buf, 4, 1), 0);
  EXPECT_EQ(s->GetRemaining(), 0);
  s->SetSize(2);
  EXPECT_EQ(s->GetPosition(), 2);
  s->SetSize(0);
  EXPECT_EQ(s->Capacity(), 0);
}

TEST(Stream, TypedReadsInBothByteOrders) {
  Ref<TMemoryStream> s = StreamOf({0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(s->ReadDWordBE(), 0x01020304u);
  s->SetPosition(0);
  EXPECT_EQ(s->ReadDWord(), 0x04030201u);
  s = StreamOf({0xFF, 0xFE});
  // FF FE is -2 as a signed 16-bit value in big-endian order, 65534 unsigned, and 0xFEFF when the
  // low byte comes first.
  EXPECT_EQ(s->ReadSmallIntBE(), -2);
  s->SetPosition(0);
  EXPECT_EQ(s->ReadWordBE(), 65534);
  s->SetPosition(0);
  EXPECT_EQ(s->ReadWord(), 0xFEFF);
  s = StreamOf({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F});
  EXPECT_EQ(s->ReadInt64(), -2);
  EXPECT_EQ(s->ReadSingle(), 1.0f);
  s = StreamOf({0xFF, 0xFF, 0xFF});
  EXPECT_THROW(s->ReadDWord(), EStreamReadError);
  s = StreamOf({});
  EXPECT_THROW(s->ReadByte(), EStreamReadError);
}

TEST(Stream, TypedWritesAndTexts) {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  s->WriteByte(0xAB);
  s->WriteWord(0x1234);
  s->WriteInteger(-1);
  s->WriteSingle(1.0f);
  // Texts go out without length or terminator: the empty one adds nothing, and x follows directly
  // on the bytes of 1.0f.
  s->WriteAnsiString("");
  s->WriteAnsiString("xy");
  s->WriteAnsiRange("hello", 0, 2);    // Start below 1 counts as 1
  // Start is 1-based: from 4 only l and o are left of the 99 asked for.
  s->WriteAnsiRange("hello", 4, 99);   // cut to the end
  s->WriteUnicodeString(u"AB");
  EXPECT_EQ(Content(s.Get()), (std::vector<uint8_t>{0xAB, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F,
                                                    'x', 'y', 'h', 'e', 'l', 'o', 0x41, 0x00, 0x42, 0x00}));
  // Long texts go in chunks.
  Ref<TMemoryStream> big = New<TMemoryStream>();
  big->WriteUnicodeString(String(3000, u'\u0102'));
  EXPECT_EQ(big->GetSize(), 6000);
  EXPECT_EQ(big->Bytes()[5998], 0x02);
  EXPECT_EQ(big->Bytes()[5999], 0x01);
}

TEST(Stream, ReadCharsFillInPlace) {
  Ref<TMemoryStream> s = StreamOf({'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0});
  String text = u"xyz";
  // Index 1 is the first character; the text keeps its length, so 10 is cut to 3 characters, or 6
  // bytes.
  EXPECT_EQ(s->ReadUnicodeChars(text, 1, 10), 3);
  EXPECT_EQ(text, u"abc");
  EXPECT_EQ(s->GetPosition(), 6);
  // An odd last byte is dropped; a short chunk ends the read.
  s = StreamOf({'a', 0, 'b'});
  text = u"....";
  EXPECT_EQ(s->ReadUnicodeChars(text, 2, 3), 1);
  EXPECT_EQ(text, u".a..");

  s = StreamOf({'1', '2', '3'});
  std::vector<uint8_t> bytes(5, '.');
  // Filling starts at the second byte; there is room for four, the source has three, and the last
  // dot stays.
  EXPECT_EQ(s->ReadAnsiChars(bytes, 2, 9), 3);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ".123.");
}

TEST(Stream, LoadFromStreamRestoresTheSourcePosition) {
  // A source without a size: everything it gives is copied.
  Ref<TShortSource> unsized = New<TShortSource>();
  unsized->Write(std::vector<uint8_t>(40000, 5), 0, 40000);
  unsized->SetPosition(7);
  unsized->AnnouncedSize = -1;
  Ref<TMemoryStream> target = New<TMemoryStream>();
  target->LoadFromStream(unsized.Get());
  // All 40000 bytes arrive although the source stood at 7, so loading starts at the source's
  // beginning.
  EXPECT_EQ(target->GetSize(), 40000);
  EXPECT_EQ(target->GetPosition(), 0);
  EXPECT_EQ(unsized->GetPosition(), 7);
  // A counted copy from it stops at the count.
  Ref<TMemoryStream> part = New<TMemoryStream>();
  EXPECT_EQ(part->CopyFrom(unsized.Get(), 5), 5);
  EXPECT_EQ(part->GetSize(), 5);

  // A source that gives less than its size: an error, the position restored.
  Ref<TShortSource> shortSource = New<TShortSource>();
  shortSource->Write(std::vector<uint8_t>(100, 1), 0, 100);
  shortSource->SetPosition(9);
  shortSource->Deliver = 50;
  EXPECT_THROW(target->LoadFromStream(shortSource.Get()), EStreamError);
  EXPECT_EQ(shortSource->GetPosition(), 9);
  shortSource->Deliver = 50;
  Ref<TStringStream> text = New<TStringStream>();
  EXPECT_THROW(text->LoadFromStream(shortSource.Get()), EStreamReadError);
  EXPECT_EQ(shortSource->GetPosition(), 9);
}

// A stream that takes only part of what it is given.
class TStingyStream : public TMemoryStream {
  KV_CLASS(TStingyStream)
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override {
    return TMemoryStream::Write(Buffer, Offset, std::min(Count, 3));
  }
};

TEST(Stream, CopyFromRaisesOnShortWritesAndFailedGrowth) {
  Ref<TShortSource> src = New<TShortSource>();
  src->Write(std::vector<uint8_t>(10, 1), 0, 10);
  src->SetPosition(0);
  src->AnnouncedSize = -1;  // takes the buffered copy
  Ref<TStingyStream> stingy = New<TStingyStream>();
  EXPECT_THROW(stingy->CopyFrom(src.Get(), 10), EStreamWriteError);

  // A copy that cannot grow the storage fails before anything is read.
  Ref<TShortSource> huge = New<TShortSource>();
  huge->AnnouncedSize = kMaxMemoryStreamSize + 10;
  Ref<TMemoryStream> target = New<TMemoryStream>();
  // The source holds no bytes at all; the write error, not a read error, shows that the growth is
  // tried first.
  EXPECT_THROW(target->CopyFrom(huge.Get(), kMaxMemoryStreamSize + 10), EStreamWriteError);
  EXPECT_EQ(target->GetSize(), 0);
  Ref<TStringStream> text = New<TStringStream>();
  EXPECT_THROW(text->CopyFrom(huge.Get(), kMaxMemoryStreamSize + 10), EStreamWriteError);
}

TEST(StringStream, ReadsItsBytesAndCopiesOnWrite) {
  TByteString data(std::string_view("abc"));
  Ref<TStringStream> s = TStringStream::Create(data);
  EXPECT_EQ(s->GetSize(), 3);
  EXPECT_EQ(s->GetPosition(), 0);
  uint8_t buf[5] = {};
  EXPECT_EQ(s->Read(buf, 0, 5), 3);
  // Equal identities mean that the stream still shares the string's storage; the write below has
  // to detach it, or data would change too.
  EXPECT_EQ(s->DataString().Identity(), data.Identity());
  s->SetPosition(1);
  s->WriteAnsiString("XYZ");
  EXPECT_EQ(s->DataString().View(), "aXYZ");
  EXPECT_EQ(data.View(), "abc");
  s->SetSize(6);
  EXPECT_EQ(s->GetSize(), 6);
  s->SetSize(2);
  EXPECT_EQ(s->GetPosition(), 2);
  EXPECT_EQ(s->DataString().View(), "aX");

  Ref<TMemoryStream> src = StreamOf({'1', '2', '3', '4'});
  src->SetPosition(1);
  Ref<TStringStream> copy = New<TStringStream>();
  // Copying starts at the source's position 1, and the 10 asked for are cut to the 3 bytes left,
  // with no error.
  EXPECT_EQ(copy->CopyFrom(src.Get(), 10), 3);
  EXPECT_EQ(copy->DataString().View(), "234");
}

TEST(Stream, HooksAssertUntilInstalled) {
  // The hooks outlive this test, so they are kept here; the checks are EXPECT, not ASSERT, so a
  // failure still reaches the lines that restore them.
  kvStream::TReadFileHook read = kvStream::ReadFile;
  kvStream::TWriteFileHook write = kvStream::WriteFile;
  InitStreamModule();
  EXPECT_THROW(kvStream::ReadFile(u"x"), EAssertionFailed);
  EXPECT_THROW(kvStream::WriteFile(u"x", true), EAssertionFailed);
  kvStream::ReadFile = read;
  kvStream::WriteFile = write;
}

}  // namespace
