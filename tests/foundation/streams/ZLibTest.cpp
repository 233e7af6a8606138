/*
 * Tests decompression against data packed with zlib's own deflate: streams that decode as they are
 * read, and an inflator that decodes a whole source into a destination in one call. Raw deflate
 * and zlib format are both used, and one test swaps them to see the refusal. A decoding stream
 * remembers where its source stood at creation, so the source must be positioned first, and
 * several streams can then share it. Other tests take source positions and output totals past 4
 * GiB, or feed in cut, corrupt and failing sources. Raised errors are compared by type and message
 * text.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "foundation/streams/kxZLib.h"
#include "foundation/streams/kxZlibUnpack.h"
#include "platform/kernel/text/osText.h"
#include "tests/foundation/CountedObjects.h"

namespace {

// Random bytes, or (compressible) text-like bytes drawn from few values.
TByteDynArray RandomBytes(size_t n, uint32_t start, bool compressible = false) {
  // The standard fixes the output of mt19937, so a given start value yields the same bytes on
  // every run and platform.
  std::mt19937 rng(start);
  TByteDynArray v(n);
  for (uint8_t& b : v) b = compressible ? uint8_t('a' + rng() % 4) : uint8_t(rng());
  return v;
}

// Deflates with zlib's own encoder: window bits -15 raw, 15 zlib format.
TByteDynArray Deflate(const TByteDynArray& data, int windowBits) {
  // The zeroed struct leaves the allocator hooks null, which makes zlib use its own.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised state; with this much room a single call with Z_FINISH
  // completes the data.
  TByteDynArray out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TByteDynArray Concat(TByteDynArray a, const TByteDynArray& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Ref<TMemoryStream> MemoryOf(const TByteDynArray& bytes) {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  if (!bytes.empty()) s->Write(TReadBuffer(bytes), 0, int32_t(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Reads everything in chunks of random sizes.
TByteDynArray ReadAll(TStream* s, std::mt19937& rng) {
  TByteDynArray out, chunk(70000);
  for (;;) {
    // At least 1, because a read of 0 bytes returns 0 and would be taken for the end.
    int32_t want = int32_t(1 + rng() % chunk.size());
    int32_t n = s->Read(TWriteBuffer(chunk), 0, want);
    if (n == 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  return out;
}

std::string Text(const Exception& e) { return os::Utf16ToUtf8(e.Message()); }

// Gives the text of an exception of type E or derived from it. Another type passes through and
// fails the test, so each use checks the type as well as the text.
template <class E, class F>
std::string RaisedText(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return Text(e);
  }
  return "<nothing raised>";
}

TEST(ZCheck, PassesResultsAndRaisesZlibTexts) {
  EXPECT_EQ(ZCheck(0), 0);
  EXPECT_EQ(ZCheck(1), 1);
  EXPECT_EQ(ZCheck(2), 2);
  const char* texts[] = {"file error", "stream error", "data error", "insufficient memory", "buffer error",
                         "incompatible version"};
  // Codes -1 to -6 map to texts 0 to 5: -3 picks texts[2], data error.
  for (int code = -1; code >= -6; --code)
    EXPECT_EQ(RaisedText<EZDecompressionError>([&] { ZCheck(code); }), texts[-code - 1]) << code;
  // The zlib errors sit beside the program's own family, not inside it.
  try {
    ZCheck(-3);
  } catch (const Exception& e) {
    EXPECT_NE(dynamic_cast<const EZLibError*>(&e), nullptr);
    EXPECT_EQ(dynamic_cast<const TCommonException*>(&e), nullptr);
  }
  EXPECT_EQ(os::Utf16ToUtf8(GetZlibVersion()), zlibVersion());
}

TEST(InflateStream, ReadsBackWhatWasDeflated) {
  std::mt19937 rng(7);
  for (size_t size : {size_t(0), size_t(1), size_t(1000), size_t(65536), size_t(300000)}) {
    for (bool compressible : {false, true}) {
      TByteDynArray data = RandomBytes(size, uint32_t(size), compressible);
      Ref<TMemoryStream> source = MemoryOf(Deflate(data, -15));
      Ref<TInflateStream> stream = TInflateStream::Create(source.Get(), -1);
      EXPECT_EQ(ReadAll(stream.Get(), rng), data) << size;
      // Without a declared size the stream reports -1, and after the whole data was read its
      // position is still 0, as reads do not move it.
      EXPECT_EQ(stream->GetSize(), -1);
      EXPECT_EQ(stream->GetPosition(), 0);
      EXPECT_EQ(stream->Read(TWriteBuffer(data), 0, 0), 0);
    }
  }
  TByteDynArray data = RandomBytes(5000, 1);
  Ref<TMemoryStream> source = MemoryOf(Deflate(data, -15));
  Ref<TInflateStream> declared = TInflateStream::Create(source.Get(), 5000);
  EXPECT_EQ(declared->GetSize(), 5000);
}

TEST(InflateStream, WrongFormatIsADataError) {
  TByteDynArray data = RandomBytes(3000, 3);
  // The zlib header's first byte reads as the start of a stored raw block, whose length check then
  // fails.
  Ref<TMemoryStream> zlibData = MemoryOf(Deflate(data, 15));
  Ref<TInflateStream> raw = TInflateStream::Create(zlibData.Get(), -1);
  TByteDynArray buf(100);
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { raw->Read(TWriteBuffer(buf), 0, 100); }), "data error");

  Ref<TMemoryStream> rawData = MemoryOf(Deflate(data, -15));
  Ref<TZDecompressionStream> z = TZDecompressionStream::Create(rawData.Get());
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { z->Read(TWriteBuffer(buf), 0, 100); }), "data error");
}

TEST(ZDecompressionStream, SeeksRestartSkipAndRefuse) {
  TByteDynArray data = RandomBytes(100000, 5, true);
  TByteDynArray packed = Deflate(data, 15);
  // A prefix before the compressed data: the stream starts where the source
  // stood at creation.
  TByteDynArray withPrefix(10, 0xEE);
  withPrefix.insert(withPrefix.end(), packed.begin(), packed.end());
  Ref<TMemoryStream> source = MemoryOf(withPrefix);
  source->SetPosition(10);
  Ref<TZDecompressionStream> z = TZDecompressionStream::Create(source.Get());
  EXPECT_EQ(z->GetSize(), -1);
  z->SetSize(5);  // does nothing

  TByteDynArray buf(1000);
  ASSERT_EQ(z->Read(TWriteBuffer(buf), 0, 1000), 1000);
  EXPECT_EQ(z->GetPosition(), 1000);
  // Restarting goes back to the source's byte 10, not 0, and decodes anew; the bytes below must
  // equal the start of data.
  EXPECT_EQ(z->Seek(0, 0), 0);  // restart
  ASSERT_EQ(z->Read(TWriteBuffer(buf), 0, 1000), 1000);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));

  const std::string invalid = "Invalid ZStream operation!";
  // Apart from 0, a new position must lie beyond the current one: standing at 1000, both 1000 and
  // 500 are refused.
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { z->SetPosition(1000); }), invalid);
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { z->SetPosition(500); }), invalid);
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { z->Seek(-1, 1); }), invalid);
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { z->Seek(5, 2); }), invalid);
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { z->Write(TReadBuffer(buf), 0, 10); }), invalid);

  // Forward: 20000 from the start skips 19000 (two scratch blocks and a rest).
  z->SetPosition(20000);
  EXPECT_EQ(z->GetPosition(), 20000);
  ASSERT_EQ(z->Read(TWriteBuffer(buf), 0, 10), 10);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 10, data.begin() + 20000));
  EXPECT_EQ(z->Seek(100, 1), 20110);
  // The size is unknown, so finding the end means decoding all that remains; the result is the
  // total output.
  EXPECT_EQ(z->Seek(0, 2), 100000);
  EXPECT_THROW(z->SetPosition(100001), EStreamReadError);
}

TEST(InflateStream, PositionAndSizeRules) {
  TByteDynArray data = RandomBytes(50000, 9);
  Ref<TMemoryStream> source = MemoryOf(Deflate(data, -15));
  Ref<TInflateStream> s = TInflateStream::Create(source.Get(), -1);
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { s->SetSize(10); }), "Invalid ZStream operation!");
  s->SetPosition(0);  // unchanged: nothing happens
  s->SetPosition(30000);  // skips
  EXPECT_EQ(s->GetPosition(), 30000);
  TByteDynArray buf(5);
  ASSERT_EQ(s->Read(TWriteBuffer(buf), 0, 5), 5);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 30000));
  // The value is the last position set, not 30005, the number of bytes decoded.
  EXPECT_EQ(s->GetPosition(), 30000);  // reads do not move it
  EXPECT_THROW(s->SetPosition(90000), EStreamReadError);
}

TEST(InflateStream, StreamsSharingOneSourceInterleave) {
  TByteDynArray a = RandomBytes(200000, 11), b = RandomBytes(150000, 12);
  TByteDynArray pa = Deflate(a, -15), pb = Deflate(b, -15);
  Ref<TMemoryStream> source = MemoryOf(Concat(pa, pb));
  Ref<TInflateStream> sa = TInflateStream::Create(source.Get(), -1);
  // The second stream takes its start from here, the first byte behind pa.
  source->SetPosition(int64_t(pa.size()));
  Ref<TInflateStream> sb = TInflateStream::Create(source.Get(), -1);
  TByteDynArray outA, outB, chunk(7000);
  // Each read moves the shared source, so a stream has to go back to its own place before it takes
  // more input. The different counts, 7000 and 5000, keep the two out of step.
  for (bool moreA = true, moreB = true; moreA || moreB;) {
    if (moreA) {
      int32_t n = sa->Read(TWriteBuffer(chunk), 0, 7000);
      outA.insert(outA.end(), chunk.begin(), chunk.begin() + n);
      moreA = n > 0;
    }
    if (moreB) {
      int32_t n = sb->Read(TWriteBuffer(chunk), 0, 5000);
      outB.insert(outB.end(), chunk.begin(), chunk.begin() + n);
      moreB = n > 0;
    }
  }
  EXPECT_EQ(outA, a);
  EXPECT_EQ(outB, b);
}

TEST(InflateStream, MemoryStreamLoadsEverything) {
  TByteDynArray data = RandomBytes(123457, 13, true);
  Ref<TMemoryStream> source = MemoryOf(Deflate(data, -15));
  Ref<TInflateStream> s = TInflateStream::Create(source.Get(), -1);
  TProgressCounter progress;
  s->OnProgress = progress.Event();
  Ref<TMemoryStream> dest = New<TMemoryStream>();
  dest->LoadFromStream(s.Get());
  EXPECT_EQ(TByteDynArray(dest->Bytes().begin(), dest->Bytes().end()), data);
  EXPECT_EQ(dest->GetPosition(), 0);
  EXPECT_GE(progress.Calls, 1);  // once per block of the source
}

// Presents a memory stream as if it lay 5 GiB into a larger source.
class TFarStream : public TStream {
  KV_CLASS(TFarStream)
  static constexpr int64_t kBase = int64_t(5) << 30;
  // Inner is a plain pointer and holds no reference; the caller has to keep it alive, as the test
  // does with its own Ref.
  explicit TFarStream(TStream* inner) : Inner(inner) {}
  int64_t GetPosition() override { return kBase + Inner->GetPosition(); }
  // A position below kBase becomes negative, which the memory stream clamps to 0.
  void SetPosition(int64_t pos) override { Inner->SetPosition(pos - kBase); }
  int64_t GetSize() override { return kBase + Inner->GetSize(); }
  void SetSize(int64_t) override {}
  int32_t Read(TWriteBuffer b, int32_t o, int32_t c) override { return Inner->Read(b, o, c); }
  int32_t Write(TReadBuffer b, int32_t o, int32_t c) override { return Inner->Write(b, o, c); }
  TStream* Inner;
};

TEST(InflateStream, SourcePositionsBeyond4GiB) {
  TByteDynArray a = RandomBytes(90000, 21), b = RandomBytes(90000, 22);
  TByteDynArray pa = Deflate(a, -15), pb = Deflate(b, -15);
  Ref<TMemoryStream> inner = MemoryOf(Concat(pa, pb));
  Ref<TFarStream> far = New<TFarStream>(inner.Get());
  // If the position were cut to 32 bits it would fall below kBase, the source would end up at 0,
  // and sb would decode the data of a. Starting sb behind pa makes that visible.
  far->SetPosition(TFarStream::kBase + int64_t(pa.size()));
  Ref<TInflateStream> sb = TInflateStream::Create(far.Get(), -1);
  far->SetPosition(TFarStream::kBase);
  Ref<TInflateStream> sa = TInflateStream::Create(far.Get(), -1);
  std::mt19937 rng(3);
  EXPECT_EQ(ReadAll(sb.Get(), rng), b);
  EXPECT_EQ(ReadAll(sa.Get(), rng), a);
}

// Accepts at most Limit bytes in all.
class TLimitedSink : public TMemoryStream {
  KV_CLASS(TLimitedSink)
  explicit TLimitedSink(int32_t limit) : Limit(limit) {}
  int32_t Write(TReadBuffer b, int32_t o, int32_t c) override {
    // The room left under the limit, counted from the size and not the position; at 0 nothing is
    // stored and 0 is returned.
    int32_t n = std::min<int32_t>(c, Limit - int32_t(GetSize()));
    return n > 0 ? TMemoryStream::Write(b, o, n) : 0;
  }
  int32_t Limit;
};

TEST(Inflator, DecodesWholeSources) {
  TByteDynArray data = RandomBytes(250000, 31, true);
  TByteDynArray packed = Deflate(data, -15);
  Ref<TInflator> inflator = New<TInflator>();
  TProgressCounter progress;
  inflator->OnProgress = progress.Event();

  Ref<TMemoryStream> source = MemoryOf(packed);
  Ref<TMemoryStream> dest = New<TMemoryStream>();
  inflator->Execute(source.Get(), dest.Get());
  EXPECT_EQ(TByteDynArray(dest->Bytes().begin(), dest->Bytes().end()), data);
  EXPECT_GE(progress.Calls, 2);

  // Again, on a source cut in the middle: "buffer error", the decoded prefix
  // stays in Dest.
  Ref<TMemoryStream> cut = MemoryOf(TByteDynArray(packed.begin(), packed.begin() + packed.size() / 2));
  Ref<TMemoryStream> partial = New<TMemoryStream>();
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { inflator->Execute(cut.Get(), partial.Get()); }),
            "buffer error");
  ASSERT_GT(partial->GetSize(), 0);
  // Also keeps the comparison below from running past the end of data.
  ASSERT_LT(partial->GetSize(), int64_t(data.size()));
  EXPECT_TRUE(std::equal(partial->Bytes().begin(), partial->Bytes().end(), data.begin()));

  // A destination that takes fewer bytes.
  source->SetPosition(0);
  // Takes 1000 of the 250000 decoded bytes; the short write is reported with the same text as a
  // cut source.
  Ref<TLimitedSink> sink = New<TLimitedSink>(1000);
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { inflator->Execute(source.Get(), sink.Get()); }),
            "buffer error");

  // Corrupt data.
  TByteDynArray bad = packed;
  // The lowest bit of 0xFF marks the last block and the next two bits give the type, 11 in binary,
  // or 3.
  bad[0] = 0xFF;  // block type 3 does not exist
  Ref<TMemoryStream> corrupt = MemoryOf(bad);
  Ref<TMemoryStream> ignored = New<TMemoryStream>();
  EXPECT_EQ(RaisedText<EZDecompressionError>([&] { inflator->Execute(corrupt.Get(), ignored.Get()); }),
            "data error");
}

// Raises on every read.
class TFailingStream : public TMemoryStream {
  KV_CLASS(TFailingStream)
  int32_t Read(TWriteBuffer, int32_t, int32_t) override { throw EStreamReadError(u"disk gone"); }
};

TEST(Inflator, SourceErrorsPassThrough) {
  Ref<TInflator> inflator = New<TInflator>();
  Ref<TFailingStream> source = New<TFailingStream>();
  Ref<TMemoryStream> dest = New<TMemoryStream>();
  // The source's own exception arrives with its type and text, not turned into a decompression
  // error.
  EXPECT_EQ(RaisedText<EStreamReadError>([&] { inflator->Execute(source.Get(), dest.Get()); }), "disk gone");
}

}  // namespace

namespace {

// Raw deflate data of Repeats MiB of zeros: one byte-aligned block that
// leaves no history behind (a full flush), repeated, then a final empty
// block. Small to hold, large to decode.
TByteDynArray ZerosDeflated(int repeats) {
  TByteDynArray zeros(1 << 20, 0), segment(1 << 16), tail(64);
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = zeros.data();
  z.avail_in = uInt(zeros.size());
  z.next_out = segment.data();
  z.avail_out = uInt(segment.size());
  // A full flush ends on a byte boundary and forgets earlier data, so copies of the segment can
  // follow one another and each decodes by itself.
  EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  segment.resize(segment.size() - z.avail_out);
  z.next_out = tail.data();
  z.avail_out = uInt(tail.size());
  // No input is left, so this writes just the closing empty block; without it the decoder would
  // not see an end.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  tail.resize(tail.size() - z.avail_out);
  deflateEnd(&z);
  TByteDynArray out;
  for (int i = 0; i < repeats; ++i) out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(ZDecompressionStream, OutputTotalsBeyond4GiB) {
  const int mib = 4100;  // just past 4 GiB
  Ref<TMemoryStream> source = MemoryOf(ZerosDeflated(mib));
  Ref<TInflateStream> s = TInflateStream::Create(source.Get(), -1);
  TByteDynArray buf(4 << 20);
  int64_t total = 0;
  // The 4 MiB buffer is reused, so the output is counted and not stored.
  for (int32_t n; (n = s->Read(TWriteBuffer(buf), 0, int32_t(buf.size()))) > 0;) total += n;
  // 4100 MiB is 4299161600 bytes; a 32-bit total would wrap to 4194304.
  EXPECT_EQ(total, int64_t(mib) << 20);
  // The zlib stream's own position is the output total.
  EXPECT_EQ(s->TZDecompressionStream::GetPosition(), int64_t(mib) << 20);
  EXPECT_EQ(s->Seek(0, 2), int64_t(mib) << 20);
}

}  // namespace

// Inputs the fuzzers found, each refused with the zlib error text shown.
TEST(ZDecompressionStream, MalformedInputsAreRefused) {
  struct Row {
    const char* What;
    TByteDynArray Bytes;
    const char* Text;
  };
  const Row rows[] = {
      // The header asks for a preset dictionary (FDICT set, dictionary id
      // after it): zlib answered "need dictionary" on every call and the
      // read looped forever.
      {"preset dictionary", {0x78, 0xF9, 0xFE, 0x48, 0x01, 0xB7, 0xFE, 0x3B, 0x20, 0x61}, "data error"},
  };
  // Each row gets a fresh source and decoder, so one refusal cannot affect the next; What names
  // the row in a failure.
  for (const Row& row : rows) {
    Ref<TMemoryStream> source = MemoryOf(row.Bytes);
    Ref<TZDecompressionStream> z = TZDecompressionStream::Create(source.Get());
    TByteDynArray buf(100);
    EXPECT_EQ(RaisedText<EZDecompressionError>([&] { z->Read(TWriteBuffer(buf), 0, 100); }), row.Text) << row.What;
  }
}
