// Stream wrappers over the stream interface:
// - `TPartialStream`: a window of a given offset and size inside another
//   stream, with a progress callback per chunk (show-container items,
//   compressed parts of packed pictures, windows of mapped files);
// - `TCachedReadStream`: a memory stream that fills itself from a slower
//   source block by block, so a reader that jumps around reads each block
//   of the source once;
// - `TCryptStream`: combines every byte passing through with a repeating key
//   by exclusive or, the key position following the source position;
// - `TLibraryStreamAdapter`: a TStream behind the small stream interface
//   that the ZIP reader uses for its archive and the files it writes.
//
// A wrapper made with OwnsSource holds a reference of its own to its source
// and releases it when it goes; otherwise the creator keeps the source alive
// for as long as the wrapper lives. None of them locks anything: windows over
// one source share that source's position.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/streams/kvStream.h"

// A method callback taking the sender.
using TNotifyEvent = TMethod<void(TObject*)>;

// Chunk sizes of a window: with a progress callback, cut into this range;
// without one, the default.
inline constexpr int32_t kMinPartialChunk = 256;
inline constexpr int32_t kMaxPartialChunk = 1048576;
inline constexpr int32_t kDefaultPartialChunk = 32768;

class TPartialStream : public TStream {
  KV_CLASS(TPartialStream)
  // Raises EStreamError "Insufficient Source Size" when the window does not
  // lie inside Source (negative offset or size included); Source is then not
  // taken over. Otherwise moves Source to Offset.
  static Ref<TPartialStream> Create(TStream* Source, int64_t Offset, int64_t Size, bool OwnsSource);
  TPartialStream(TStream* Source, int64_t Offset, int64_t Size, bool OwnsSource);

  // With a callback, ChunkSize is cut into 256..1048576; without one, the
  // chunk is 32768 and no progress is reported.
  void SetOnProgress(TNotifyEvent Callback, int32_t ChunkSize);

  // Source's position minus Offset: the window has no position of its own.
  int64_t GetPosition() override;
  // Pos outside 0..Size raises EStreamError "Incorrect Position".
  void SetPosition(int64_t Pos) override;
  int64_t GetSize() override { return Size; }
  // Raises EStreamError "Stream Cannot be resized".
  void SetSize(int64_t NewSize) override;
  // Never past the window's end; progress after each inner call.
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override;
  // Writes at Source's position without the window's end limit; progress
  // twice per chunk.
  int64_t CopyFrom(TStream* From, int64_t Count) override;

  TStream* Source;
  bool OwnsSource;
  int64_t Offset;
  int64_t Size;
  TNotifyEvent OnProgress;
  int32_t ChunkSize = kDefaultPartialChunk;

 protected:
  void Dispose() override;

 private:
  void Progress();
  template <class Move>
  int32_t MoveInWindow(int32_t AOffset, int32_t Count, Move&& move);
  TByteDynArray FBuffer;
};

// Source blocks are cached at least this big.
inline constexpr int32_t kMinCacheBlock = 64;

class TCachedReadStream : public TMemoryStream {
  KV_CLASS(TCachedReadStream)
  // Source must be given and BlockSize above 0; below 64 it becomes 64.
  static Ref<TCachedReadStream> Create(TStream* Source, bool OwnsSource, int32_t BlockSize);
  TCachedReadStream(TStream* Source, bool OwnsSource, int32_t BlockSize);

  int64_t GetSize() override { return Source->GetSize(); }
  void SetSize(int64_t NewSize) override { Source->SetSize(NewSize); }
  // Beyond the source's size the position becomes that size. The source is
  // not read.
  void SetPosition(int64_t Pos) override;
  // Reads the missing parts of the blocks the range touches into the cache
  // (each block once), then answers from the cache. Bytes the source failed
  // to deliver read as zeros.
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;

  // Reserves cache memory for the first N source bytes: BlockSize, doubled
  // until it covers N. Raises EStreamError where a memory stream would pass
  // its size limit.
  void EnsureCapacity(int64_t N);

  TStream* Source;
  bool OwnsSource;
  int32_t BlockSize;
  int64_t CacheSize = 0;
  // Per block of the cache: how many bytes from its start were read.
  std::vector<int32_t> BlockFill;

 protected:
  void Dispose() override;
};

class TCryptStream : public TStream {
  KV_CLASS(TCryptStream)
  // Source must be given and Key hold at least one byte.
  static Ref<TCryptStream> Create(TStream* Source, bool OwnsSource, const TByteString& Key);
  TCryptStream(TStream* Source, bool OwnsSource, const TByteString& Key);

  int64_t GetPosition() override { return Source->GetPosition(); }
  void SetPosition(int64_t Pos) override { Source->SetPosition(Pos); }
  int64_t GetSize() override { return Source->GetSize(); }
  void SetSize(int64_t NewSize) override { Source->SetSize(NewSize); }
  // The byte at source position P is combined with key byte P mod the key's
  // length. Offset must lie inside the buffer (assertion).
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;
  // Writes a combined copy; the caller's buffer is not changed.
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override;

  TStream* Source;
  bool OwnsSource;
  TByteString Key;

 protected:
  void Dispose() override;

 private:
  // Combines Count bytes with the key stream from key byte I on.
  void Combine(uint8_t* Bytes, int32_t Count, size_t I) const;
};

// The stream interface of the ZIP reader: its archive and the files it
// writes.
class TLibraryStream {
 public:
  virtual ~TLibraryStream() = default;
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Origin 0 from the start, 1 from the position, 2 from the end; any other
  // origin moves nothing. Answers the position.
  virtual int64_t Seek(int64_t Offset, int32_t Origin) = 0;
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t Pos) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t NewSize) = 0;
  // The 32-bit form of the set-size; does nothing.
  virtual void SetSize32(int32_t NewSize) = 0;
};

// A TStream behind TLibraryStream. Owns the stream: destroying the adapter
// releases it.
class TLibraryStreamAdapter : public TLibraryStream {
 public:
  // Source must be given.
  static std::unique_ptr<TLibraryStreamAdapter> Create(Ref<TStream> Source);

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  int64_t GetPosition() override { return Source->GetPosition(); }
  void SetPosition(int64_t Pos) override { Source->SetPosition(Pos); }
  int64_t GetSize() override { return Source->GetSize(); }
  void SetSize(int64_t NewSize) override { Source->SetSize(NewSize); }
  void SetSize32(int32_t) override {}

  Ref<TStream> Source;

 private:
  explicit TLibraryStreamAdapter(Ref<TStream> Source) : Source(std::move(Source)) {}
};
