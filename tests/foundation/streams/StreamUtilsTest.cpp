/*
 * Tests four wrappers laid over another stream: a window onto part of it, a block cache for reads,
 * a layer that combines the bytes with a key, and an adapter with Seek-style calls. The source
 * underneath is a memory stream, often one that counts reads and can announce more than it holds,
 * so a test sees how often and how much a wrapper asks for. Window and key layer work at the
 * source's own position, so the order of creating, positioning and reading matters. Reference
 * counts on the source show whether a wrapper holds it and lets go of it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "foundation/streams/kvStreamUtils.h"
#include "platform/kernel/text/osText.h"
#include "tests/foundation/CountedObjects.h"

namespace {

TByteDynArray Sequence(size_t n) {
  TByteDynArray v(n);
  // 7 is odd, so the values repeat only after 256 bytes, and a read shifted by fewer positions
  // does not match; the first bytes are 3, 10, 17.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return v;
}

// A memory stream that counts its reads; it may announce more bytes than it
// holds (Announced) to act as a source that delivers less than it says.
class TCountingStream : public TMemoryStream {
  KV_CLASS(TCountingStream)
  explicit TCountingStream(const TByteDynArray& bytes, int64_t announced = -1) : Announced(announced) {
    if (!bytes.empty()) TMemoryStream::Write(TReadBuffer(bytes), 0, int32_t(bytes.size()));
    TMemoryStream::SetPosition(0);
  }
  int64_t GetSize() override { return Announced >= 0 ? Announced : TMemoryStream::GetSize(); }
  void SetPosition(int64_t pos) override { TMemoryStream::SetPosition(pos); }
  int32_t Read(TWriteBuffer b, int32_t o, int32_t c) override {
    ++Reads;
    int32_t n = TMemoryStream::Read(b, o, c);
    // Counts what was delivered, while Reads counts the calls, those that give nothing included.
    BytesRead += n;
    return n;
  }
  int64_t Announced;
  int Reads = 0;
  int64_t BytesRead = 0;
};

// Gives the message of an EStreamError as UTF-8, or a marker text that no expected message equals.
// Exceptions of another type pass through and fail the test.
template <class F>
std::string StreamErrorText(F&& f) {
  try {
    f();
  } catch (const EStreamError& e) {
    return os::Utf16ToUtf8(e.Message());
  }
  return "<nothing raised>";
}

// ---------------------------------------------------------------------------
// TPartialStream

TEST(PartialStream, RefusesWindowsOutsideTheSource) {
  Ref<TCountingStream> source = New<TCountingStream>(Sequence(100));
  struct Case {
    int64_t offset, size;
  } cases[] = {
      {90, 20}, {101, 0}, {-1, 10}, {10, -1},
      {std::numeric_limits<int64_t>::max(), 1},       // the sum overflows
      {1, std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<int64_t>::min(), 50},
  };
  // An empty window must still start inside the source, so {101, 0} fails; {10, -1} would end at
  // 9, inside the source, so the negative size needs a check of its own.
  for (const Case& c : cases) {
    EXPECT_EQ(StreamErrorText([&] { TPartialStream::Create(source.Get(), c.offset, c.size, true); }),
              "Insufficient Source Size")
        << c.offset << " " << c.size;
  }
  EXPECT_EQ(source->RefCount(), 1);  // not taken over

  Ref<TPartialStream> window = TPartialStream::Create(source.Get(), 90, 10, true);
  // Creating the window already moves the source to the window's first byte.
  EXPECT_EQ(source->GetPosition(), 90);
  EXPECT_EQ(source->RefCount(), 2);
  window = nullptr;
  EXPECT_EQ(source->RefCount(), 1);
  // Offset 100 is the end itself, the last start allowed, and only for an empty window.
  Ref<TPartialStream> empty = TPartialStream::Create(source.Get(), 100, 0, false);
  EXPECT_EQ(empty->GetSize(), 0);
}

TEST(PartialStream, ReadsStayInsideTheWindow) {
  TByteDynArray data = Sequence(100);
  Ref<TCountingStream> source = New<TCountingStream>(data);
  Ref<TPartialStream> window = TPartialStream::Create(source.Get(), 90, 10, false);
  TProgressCounter progress;
  window->SetOnProgress(progress.Event(), 0);
  TByteDynArray buf(1000);
  EXPECT_EQ(window->Read(TWriteBuffer(buf), 0, 1000), 10);
  EXPECT_EQ(progress.Calls, 1);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 10, data.begin() + 90));
  EXPECT_EQ(window->GetPosition(), 10);
  EXPECT_EQ(window->Read(TWriteBuffer(buf), 0, 10), 0);

  // Positions: 0..Size, relative to the window; shared with the source.
  EXPECT_EQ(StreamErrorText([&] { window->SetPosition(-1); }), "Incorrect Position");
  EXPECT_EQ(StreamErrorText([&] { window->SetPosition(11); }), "Incorrect Position");
  window->SetPosition(10);
  EXPECT_EQ(window->Read(TWriteBuffer(buf), 0, 5), 0);
  window->SetPosition(4);
  EXPECT_EQ(source->GetPosition(), 94);
  // The window keeps no position of its own: 97 in the source is 97 - 90 = 7 in the window.
  source->SetPosition(97);
  EXPECT_EQ(window->GetPosition(), 7);
  EXPECT_EQ(StreamErrorText([&] { window->SetSize(5); }), "Stream Cannot be resized");
}

TEST(PartialStream, ProgressAlsoForTheEmptyInnerRead) {
  // The source announces 100 bytes but holds 50.
  Ref<TCountingStream> source = New<TCountingStream>(Sequence(50), 100);
  Ref<TPartialStream> window = TPartialStream::Create(source.Get(), 40, 60, false);
  TProgressCounter progress;
  window->SetOnProgress(progress.Event(), 256);
  TByteDynArray buf(60);
  // The window covers 40..99 and the source ends at 50: the first inner read gives 10 bytes, the
  // second none, and both report progress.
  EXPECT_EQ(window->Read(TWriteBuffer(buf), 0, 60), 10);
  EXPECT_EQ(progress.Calls, 2);
}

TEST(PartialStream, ChunkSizes) {
  Ref<TCountingStream> source = New<TCountingStream>(Sequence(3000));
  Ref<TPartialStream> window = TPartialStream::Create(source.Get(), 0, 3000, false);
  EXPECT_EQ(window->ChunkSize, 32768);
  TProgressCounter progress;
  struct Case {
    int32_t asked, chunk;
  } cases[] = {{100, 256}, {5000000, 1048576}, {4096, 4096}};
  // A requested chunk is held between 256 and 1048576 bytes; without an event the default 32768
  // comes back, whatever size is passed.
  for (const Case& c : cases) {
    window->SetOnProgress(progress.Event(), c.asked);
    EXPECT_EQ(window->ChunkSize, c.chunk);
  }
  window->SetOnProgress(nullptr, 100);
  EXPECT_EQ(window->ChunkSize, 32768);

  // Reads move at most a chunk per inner call.
  window->SetOnProgress(progress.Event(), 256);
  progress.Calls = 0;
  source->Reads = 0;
  TByteDynArray buf(3000);
  EXPECT_EQ(window->Read(TWriteBuffer(buf), 0, 3000), 3000);
  EXPECT_EQ(source->Reads, 12);  // 11 of 256 and one of 184
  EXPECT_EQ(progress.Calls, 12);
  EXPECT_EQ(buf, Sequence(3000));
}

TEST(PartialStream, WriteAndCopyFrom) {
  Ref<TMemoryStream> target = New<TMemoryStream>();
  target->SetSize(100);
  Ref<TPartialStream> window = TPartialStream::Create(target.Get(), 20, 10, false);
  TByteDynArray data = Sequence(50);
  EXPECT_EQ(window->Write(TReadBuffer(data), 0, 50), 10);  // not past the end
  EXPECT_EQ(target->GetPosition(), 30);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 10, target->Bytes().begin() + 20));

  // CopyFrom writes at the source's position without the end limit and
  // reports progress twice per chunk.
  TProgressCounter progress;
  window->SetOnProgress(progress.Event(), 256);
  window->SetPosition(0);
  Ref<TCountingStream> from = New<TCountingStream>(Sequence(600));
  EXPECT_EQ(window->CopyFrom(from.Get(), 600), 600);
  EXPECT_EQ(progress.Calls, 6);  // chunks of 256, 256, 88
  // CopyFrom began at 20, so the target grows from 100 to 20 + 600.
  EXPECT_EQ(target->GetSize(), 620);
  EXPECT_TRUE(std::equal(target->Bytes().begin() + 20, target->Bytes().end(), Sequence(600).begin()));
}

// ---------------------------------------------------------------------------
// TCachedReadStream

TEST(CachedReadStream, ReadsEachBlockOnce) {
  TByteDynArray data = Sequence(5000);
  Ref<TCountingStream> source = New<TCountingStream>(data);
  // A block size of 10 is raised to the minimum of 64.
  Ref<TCachedReadStream> cache = TCachedReadStream::Create(source.Get(), false, 10);
  EXPECT_EQ(cache->BlockSize, 64);
  EXPECT_EQ(cache->GetSize(), 5000);
  cache->SetPosition(1000);
  EXPECT_EQ(source->Reads, 0);  // positioning reads nothing
  EXPECT_EQ(cache->ReadByte(), data[1000]);
  // 1000 lies in block 15 (15 * 64 = 960), and CacheSize is that block's end; the blocks before it
  // are not read.
  EXPECT_EQ(cache->CacheSize, 1024);
  EXPECT_EQ(source->Reads, 1);
  EXPECT_EQ(source->BytesRead, 64);  // the block 960..1023

  // A range over three blocks, twice: the source is read once per block.
  source->Reads = 0;
  TByteDynArray buf(200);
  for (int pass = 0; pass < 2; ++pass) {
    // Bytes 1010..1209 touch the blocks at 960, 1024, 1088 and 1152; the second pass must come
    // wholly from the cache.
    cache->SetPosition(1010);
    ASSERT_EQ(cache->Read(TWriteBuffer(buf), 0, 200), 200);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 1010));
  }
  EXPECT_EQ(source->Reads, 3);  // 1024.., 1088.., 1152..; 960.. was cached

  // Past the end: the position stops at the size; reads are cut.
  cache->SetPosition(99999);
  EXPECT_EQ(cache->GetPosition(), 5000);
  cache->SetPosition(4990);
  EXPECT_EQ(cache->Read(TWriteBuffer(buf), 0, 200), 10);
  EXPECT_EQ(cache->Read(TWriteBuffer(buf), 0, 200), 0);
  cache->SetPosition(-5);
  EXPECT_EQ(cache->GetPosition(), 0);
}

TEST(CachedReadStream, MissingSourceBytesReadAsZeros) {
  // Announces 300 bytes, holds 100.
  Ref<TCountingStream> source = New<TCountingStream>(Sequence(100), 300);
  Ref<TCachedReadStream> cache = TCachedReadStream::Create(source.Get(), true, 64);
  source = nullptr;  // the cache keeps it alive
  // Filled with 0xAA beforehand, so zeros in the buffer can only come from the cache.
  TByteDynArray buf(300, 0xAA);
  // The count follows the announced size, not what the source gave: the block 64..127 is part
  // data, part zeros.
  EXPECT_EQ(cache->Read(TWriteBuffer(buf), 0, 300), 300);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, Sequence(100).begin()));
  EXPECT_TRUE(std::all_of(buf.begin() + 100, buf.end(), [](uint8_t b) { return b == 0; }));
}

TEST(CachedReadStream, FarPositionsRaiseInsteadOfWrapping) {
  // A source of 3 GiB (announced): the cache would pass the memory-stream
  // limit, which raises EStreamError and leaves the cache as it was.
  Ref<TCountingStream> source = New<TCountingStream>(Sequence(10), int64_t(3) << 30);
  Ref<TCachedReadStream> cache = TCachedReadStream::Create(source.Get(), false, 1024);
  EXPECT_THROW(cache->SetPosition(int64_t(2) << 30), EStreamError);
  EXPECT_THROW(cache->EnsureCapacity(kMaxMemoryStreamSize), EStreamError);
  EXPECT_EQ(cache->CacheSize, 0);
  // The refused calls did not move the position, so this reads byte 0 of the source.
  EXPECT_EQ(cache->ReadByte(), Sequence(10)[0]);
}

TEST(CachedReadStream, ChecksItsArguments) {
  Ref<TCountingStream> source = New<TCountingStream>(Sequence(10));
  EXPECT_THROW(TCachedReadStream::Create(nullptr, false, 64), EAssertionFailed);
  // Zero is refused, unlike a small size such as 10, which is raised to 64.
  EXPECT_THROW(TCachedReadStream::Create(source.Get(), false, 0), EAssertionFailed);
}

// ---------------------------------------------------------------------------
// TCryptStream

TEST(CryptStream, WriteThenReadBackWithTheSameKey) {
  TByteString key("k3Y!");
  TByteDynArray plain = Sequence(1000);
  // Write has to combine key and data in a buffer of its own; a change in place would show against
  // this copy.
  const TByteDynArray original = plain;
  Ref<TMemoryStream> store = New<TMemoryStream>();
  Ref<TCryptStream> writer = TCryptStream::Create(store.Get(), false, key);
  EXPECT_EQ(writer->Write(TReadBuffer(plain), 0, 600), 600);
  EXPECT_EQ(writer->Write(TReadBuffer(plain), 600, 5000), 400);  // cut to the buffer
  EXPECT_EQ(plain, original);  // the caller's buffer is unchanged
  EXPECT_EQ(store->GetSize(), 1000);
  EXPECT_NE(TByteDynArray(store->Bytes().begin(), store->Bytes().end()), plain);
  // Byte P is combined with key byte P mod 4.
  for (size_t p : {0u, 1u, 6u, 999u}) EXPECT_EQ(store->Bytes()[p], plain[p] ^ key[p % 4]) << p;

  // The key index follows the source's position, so reading has to start where writing did for the
  // bytes to match.
  store->SetPosition(0);
  Ref<TCryptStream> reader = TCryptStream::Create(store.Get(), false, key);
  TByteDynArray back(1000);
  EXPECT_EQ(reader->Read(TWriteBuffer(back), 0, 1000), 1000);
  EXPECT_EQ(back, plain);
}

TEST(CryptStream, KeyIndexFollowsTheSourcePosition) {
  TByteString key("\x01\x02\x04");
  Ref<TMemoryStream> store = New<TMemoryStream>();
  // Zero bytes combined with the key give the key bytes themselves, so the buffer shows which ones
  // were used.
  store->SetSize(10);  // zeros
  Ref<TCryptStream> crypt = TCryptStream::Create(store.Get(), false, key);
  crypt->SetPosition(5);
  TByteDynArray buf(4);
  // Only buf[1..3] is filled, with key bytes 2, 0 and 1; buf[0] keeps its 0.
  EXPECT_EQ(crypt->Read(TWriteBuffer(buf), 1, 3), 3);
  EXPECT_EQ(buf, (TByteDynArray{0, 4, 1, 2}));  // starts at key byte 5 mod 3 = 2
  // Offset 4 in a 4-byte buffer asserts here, where the memory stream's Read returns 0.
  EXPECT_THROW(crypt->Read(TWriteBuffer(buf), 4, 1), EAssertionFailed);
  EXPECT_THROW(crypt->Write(TReadBuffer(buf), -1, 1), EAssertionFailed);

  // Over a window the key index counts from the window's start.
  Ref<TPartialStream> window = TPartialStream::Create(store.Get(), 4, 6, false);
  Ref<TCryptStream> inWindow = TCryptStream::Create(window.Get(), false, key);
  EXPECT_EQ(inWindow->Read(TWriteBuffer(buf), 0, 4), 4);
  EXPECT_EQ(buf, (TByteDynArray{1, 2, 4, 1}));
}

TEST(CryptStream, OwnsItsSourceWhenAsked) {
  EXPECT_THROW(TCryptStream::Create(nullptr, false, TByteString("k")), EAssertionFailed);
  Ref<TMemoryStream> store = New<TMemoryStream>();
  EXPECT_THROW(TCryptStream::Create(store.Get(), false, TByteString()), EAssertionFailed);
  // The flag adds a reference of the stream's own, dropped again with the stream.
  Ref<TCryptStream> crypt = TCryptStream::Create(store.Get(), true, TByteString("k"));
  EXPECT_EQ(store->RefCount(), 2);
  crypt = nullptr;
  EXPECT_EQ(store->RefCount(), 1);
}

// ---------------------------------------------------------------------------
// TLibraryStreamAdapter

TEST(LibraryStreamAdapter, ForwardsToItsStream) {
  TByteDynArray data = Sequence(10000);
  Ref<TMemoryStream> memory = New<TMemoryStream>();
  memory->Write(TReadBuffer(data), 0, 10000);
  memory->SetPosition(0);
  std::unique_ptr<TLibraryStreamAdapter> adapter = TLibraryStreamAdapter::Create(memory);
  EXPECT_EQ(memory->RefCount(), 2);

  TByteDynArray buf(4096);
  EXPECT_EQ(adapter->Read(buf.data(), 4096), 4096);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
  struct Case {
    int64_t offset;
    int32_t origin;
    int64_t position;
  } cases[] = {{-10, 2, 9990}, {100, 0, 100}, {-50, 1, 50}, {7, 3, 50}};
  // Rows run in order, as each starts from the position left before: 10000 - 10 from the end, 100
  // from the start, 100 - 50 from the current position; the unknown origin 3 leaves 50.
  for (const Case& c : cases) EXPECT_EQ(adapter->Seek(c.offset, c.origin), c.position) << c.origin;
  EXPECT_EQ(adapter->GetPosition(), 50);
  EXPECT_EQ(adapter->GetSize(), 10000);
  adapter->SetSize32(10);  // does nothing
  EXPECT_EQ(adapter->GetSize(), 10000);
  adapter->SetSize(20000);
  EXPECT_EQ(memory->GetSize(), 20000);
  adapter->SetPosition(20000);
  EXPECT_EQ(adapter->Write(buf.data(), 100), 100);
  EXPECT_EQ(memory->GetSize(), 20100);

  adapter.reset();
  EXPECT_EQ(memory->RefCount(), 1);  // released with the adapter
  EXPECT_THROW(TLibraryStreamAdapter::Create(nullptr), EAssertionFailed);
}

}  // namespace
