/*
 * Implements wrappers that do their work through another stream, named Source. The window, the
 * cipher stream and the adapter keep no position of their own: they derive it from Source, so
 * moving Source elsewhere moves them too. The cached reader differs, keeping its position and
 * bytes in the memory stream it inherits from and moving Source only to fill gaps. Where
 * OwnsSource is set, the constructor adds a reference and Dispose releases it.
 */
#include "foundation/streams/kvStreamUtils.h"

#include <algorithm>
#include <limits>

#include "foundation/runtime/kxExceptions.h"

// ---------------------------------------------------------------------------
// TPartialStream

Ref<TPartialStream> TPartialStream::Create(TStream* Source, int64_t Offset, int64_t Size, bool OwnsSource) {
  // Offset and size come from a container's index: a negative value or a sum
  // past the 64-bit range is refused like a window past the source's end.
  if (Offset < 0 || Size < 0 || Offset > std::numeric_limits<int64_t>::max() - Size ||
      Source->GetSize() < Offset + Size)
    throw EStreamError(u"Insufficient Source Size");
  Ref<TPartialStream> window = New<TPartialStream>(Source, Offset, Size, OwnsSource);
  // Allocates the chunk buffer, without which CopyFrom would have no room to read into.
  window->SetOnProgress(nullptr, 0);
  window->SetPosition(0);
  return window;
}

TPartialStream::TPartialStream(TStream* Source, int64_t Offset, int64_t Size, bool OwnsSource)
    : Source(Source), OwnsSource(OwnsSource), Offset(Offset), Size(Size) {
  if (OwnsSource) ::AddRef(Source);
}

void TPartialStream::Dispose() {
  if (OwnsSource && Source) FreeAndNil(Source);
  TStream::Dispose();
}

void TPartialStream::SetOnProgress(TNotifyEvent Callback, int32_t AChunkSize) {
  if (Callback) {
    OnProgress = Callback;
    ChunkSize = std::clamp(AChunkSize, kMinPartialChunk, kMaxPartialChunk);
  } else {
    OnProgress = nullptr;  // reports nothing
    ChunkSize = kDefaultPartialChunk;
  }
  // The buffer is always as long as ChunkSize, and CopyFrom reads that much into it, so change the
  // chunk size only through this method. It also zeroes the buffer, so a progress callback must
  // not call it during a copy.
  FBuffer.assign(size_t(ChunkSize), 0);
}

void TPartialStream::Progress() {
  if (OnProgress) OnProgress(this);
}

int64_t TPartialStream::GetPosition() { return Source->GetPosition() - Offset; }

void TPartialStream::SetPosition(int64_t Pos) {
  // Pos equal to Size is allowed and means the end of the window, where reads answer 0.
  if (Pos < 0 || Pos > Size) throw EStreamError(u"Incorrect Position");
  Source->SetPosition(Offset + Pos);
}

void TPartialStream::SetSize(int64_t) { throw EStreamError(u"Stream Cannot be resized"); }

// Read and Write: at most a chunk per inner call, never past the window's
// end, progress after each call; the source is not moved first.
template <class Move>
int32_t TPartialStream::MoveInWindow(int32_t AOffset, int32_t Count, Move&& move) {
  // Example: in a window of 100000 at position 40000, a Count of 90000 with chunks of 32768 moves
  // 32768 and then 27232 bytes, and answers 60000. The position is read once and then counted
  // along, relying on the inner call to advance Source.
  int64_t p = GetPosition();
  int32_t left = Count;
  int32_t at = AOffset;
  while (left >= 1 && p < Size) {
    int32_t c = int32_t(std::min<int64_t>({left, Size - p, ChunkSize}));
    int32_t n = move(at, c);
    // Reported even when the call moved nothing, so the callback may run once more than there are
    // chunks moved.
    Progress();
    if (n <= 0) break;
    at += n;
    left -= n;
    p += n;
  }
  return Count - left;
}

int32_t TPartialStream::Read(TWriteBuffer Buffer, int32_t AOffset, int32_t Count) {
  return MoveInWindow(AOffset, Count, [&](int32_t at, int32_t c) { return Source->Read(Buffer, at, c); });
}

int32_t TPartialStream::Write(TReadBuffer Buffer, int32_t AOffset, int32_t Count) {
  return MoveInWindow(AOffset, Count, [&](int32_t at, int32_t c) { return Source->Write(Buffer, at, c); });
}

int64_t TPartialStream::CopyFrom(TStream* From, int64_t Count) {
  int64_t total = 0;
  while (Count >= 1) {
    int32_t n = From->Read(TWriteBuffer(FBuffer), 0, int32_t(std::min<int64_t>(Count, ChunkSize)));
    if (n <= 0) break;
    Count -= n;
    // Between the read and the write, FBuffer holds the only copy of the chunk.
    Progress();
    int32_t w = Source->Write(TReadBuffer(FBuffer), 0, n);
    total += w;
    if (w != n) throw EStreamWriteError();
    Progress();
  }
  return total;
}

// ---------------------------------------------------------------------------
// TCachedReadStream

Ref<TCachedReadStream> TCachedReadStream::Create(TStream* Source, bool OwnsSource, int32_t BlockSize) {
  KvAssert(Source != nullptr);
  KvAssert(BlockSize > 0);
  return New<TCachedReadStream>(Source, OwnsSource, BlockSize);
}

// Takes no cache memory yet; the first EnsureCapacity with a size above 0 does that.
TCachedReadStream::TCachedReadStream(TStream* Source, bool OwnsSource, int32_t BlockSize)
    : Source(Source), OwnsSource(OwnsSource), BlockSize(std::max(BlockSize, kMinCacheBlock)) {
  if (OwnsSource) ::AddRef(Source);
}

void TCachedReadStream::Dispose() {
  if (OwnsSource && Source) Free(Source);
  Source = nullptr;
  OwnsSource = false;
  // The inherited clean-up touches only the cache memory, so it can run after Source is gone.
  TMemoryStream::Dispose();
}

void TCachedReadStream::EnsureCapacity(int64_t N) {
  if (CacheSize >= N) return;
  // 64-bit, so a far position cannot wrap; the memory stream refuses sizes
  // past its limit with EStreamError before anything changes.
  int64_t size = CacheSize == 0 ? BlockSize : CacheSize;
  while (size < N) size *= 2;
  // Named with its class because this class's own SetSize resizes Source. The inherited size field
  // thus holds the cache size, while GetSize answers Source's. If it raises, CacheSize is still
  // the old value.
  TMemoryStream::SetSize(size);
  CacheSize = size;
  // One entry per block: with blocks of 64 and N = 200 the size goes 64, 128, 256 and gives 4
  // entries. Added entries start at 0, nothing read, and existing ones keep their counts.
  BlockFill.resize(size_t((size - 1) / BlockSize + 1), 0);
}

void TCachedReadStream::SetPosition(int64_t Pos) {
  int64_t sourceSize = Source->GetSize();
  if (Pos > sourceSize) Pos = sourceSize;
  // The inherited SetPosition clamps to the cache size, so without this a position beyond the
  // cache would be cut short.
  EnsureCapacity(Pos);
  TMemoryStream::SetPosition(Pos);
}

int32_t TCachedReadStream::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  // 1.
  if (Count < 1) return 0;
  // 2. Not past the source's end.
  int64_t position = GetPosition();
  int64_t end = position + Count;
  int64_t sourceSize = Source->GetSize();
  if (sourceSize < end) {
    end = sourceSize;
    // With 1000 bytes in Source, a request for 50 at position 990 becomes 10.
    Count = int32_t(end - position);
    if (Count < 1) return 0;
  }
  // 3.
  EnsureCapacity(end);
  // 4.
  size_t b = size_t(position / BlockSize);
  // Offset of the first wanted byte within its block: position 100 with blocks of 64 is block 1,
  // offset 36. Later blocks start at 0.
  int32_t o = int32_t(position % BlockSize);
  int64_t left = Count;
  TWriteBuffer cache(Memory(), size_t(Capacity()));
  // 5. Complete each block the range touches by one read of its missing
  // tail, straight into the cache memory.
  while (left > 0 && b < BlockFill.size()) {
    int32_t f = BlockFill[b];
    // Bytes already cached from the wanted offset on. Below 1 the block has nothing for this
    // request, and Source is asked if the block is not full.
    int32_t a = f - o;
    if (a < 1 && f < BlockSize) {
      int64_t at = int64_t(b) * BlockSize + f;
      Source->SetPosition(at);
      // A byte has the same offset in the cache as in Source, so one value serves as source
      // position and buffer offset.
      int32_t n = Source->Read(cache, int32_t(at), BlockSize - f);
      if (n < 0) n = 0;
      BlockFill[b] = f + n;
      a = f + n - o;
    }
    // Source gave nothing at the wanted offset, so trying further blocks is given up.
    if (a < 1) break;
    left -= a;
    ++b;
    o = 0;
  }
  // 6. From the cache at the current position.
  return TMemoryStream::Read(Buffer, Offset, Count);
}

// ---------------------------------------------------------------------------
// TCryptStream

Ref<TCryptStream> TCryptStream::Create(TStream* Source, bool OwnsSource, const TByteString& Key) {
  KvAssert(Source != nullptr);
  KvAssert(Key.Length() >= 1);
  return New<TCryptStream>(Source, OwnsSource, Key);
}

TCryptStream::TCryptStream(TStream* Source, bool OwnsSource, const TByteString& Key)
    : Source(Source), OwnsSource(OwnsSource), Key(Key) {
  if (OwnsSource) ::AddRef(Source);
}

void TCryptStream::Dispose() {
  if (OwnsSource && Source) Free(Source);
  Source = nullptr;
  TStream::Dispose();
}

void TCryptStream::Combine(uint8_t* Bytes, int32_t Count, size_t I) const {
  const uint8_t* key = Key.Data();
  size_t k = Key.Length();
  for (int32_t j = 0; j < Count; ++j) {
    Bytes[j] ^= key[I];
    if (++I == k) I = 0;
  }
}

int32_t TCryptStream::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  // An empty buffer fails this too, even with a Count of 0.
  KvAssert(Offset >= 0 && size_t(Offset) < Buffer.size());
  // Taken before the read, which moves Source; afterwards it would give the key byte for the next
  // call.
  size_t i = size_t(Source->GetPosition() % int64_t(Key.Length()));
  int32_t n = Source->Read(Buffer, Offset, Count);
  // Combine changes bytes in place without a bound of its own, so the count is first held within
  // the buffer.
  n = int32_t(std::clamp<int64_t>(n, 0, int64_t(Buffer.size()) - Offset));
  Combine(Buffer.data() + Offset, n, i);
  return n;
}

int32_t TCryptStream::Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) {
  KvAssert(Offset >= 0 && size_t(Offset) < Buffer.size());
  Count = int32_t(std::min<int64_t>(Count, int64_t(Buffer.size()) - Offset));
  if (Count < 1) return 0;
  size_t i = size_t(Source->GetPosition() % int64_t(Key.Length()));
  TByteDynArray temp(Buffer.begin() + Offset, Buffer.begin() + Offset + Count);
  Combine(temp.data(), Count, i);
  // Answers what Source took. After a short write the next call derives the key byte from Source's
  // new position, so the key stays in step.
  return Source->Write(TReadBuffer(temp), 0, Count);
}

// ---------------------------------------------------------------------------
// TLibraryStreamAdapter

std::unique_ptr<TLibraryStreamAdapter> TLibraryStreamAdapter::Create(Ref<TStream> Source) {
  KvAssert(Source != nullptr);
  return std::unique_ptr<TLibraryStreamAdapter>(new TLibraryStreamAdapter(std::move(Source)));
}

int32_t TLibraryStreamAdapter::Read(void* Buffer, int32_t Count) {
  if (Count < 1) return 0;
  // The raw pointer carries no length, so the caller must provide room for Count bytes.
  return Source->Read(TWriteBuffer(static_cast<uint8_t*>(Buffer), size_t(Count)), 0, Count);
}

int32_t TLibraryStreamAdapter::Write(const void* Buffer, int32_t Count) {
  if (Count < 1) return 0;
  return Source->WriteData(TReadBuffer(static_cast<const uint8_t*>(Buffer), size_t(Count)), Count);
}

int64_t TLibraryStreamAdapter::Seek(int64_t Offset, int32_t Origin) {
  switch (Origin) {
    case 0: Source->SetPosition(Offset); break;
    case 1: Source->SetPosition(Source->GetPosition() + Offset); break;
    // The offset is added, so going back from the end needs a negative one: -10 on 100 bytes gives
    // 90. Source decides about positions out of range: a memory stream clamps them, a window
    // raises.
    case 2: Source->SetPosition(Source->GetSize() + Offset); break;
    default: break;  // moves nothing
  }
  // Asked from Source again because it may have clamped the requested position.
  return Source->GetPosition();
}
