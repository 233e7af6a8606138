// The program's own stream interface: 64-bit position and size, reads and
// writes through byte buffers whose length the callee can see, typed little-
// and big-endian readers and writers that raise stream errors, and the two
// in-memory streams. Every byte-level reader and writer of the program works
// on a TStream.
//
// Platform-neutral code opens files through the hooks kvStream::ReadFile and
// kvStream::WriteFile, which the file-stream module (kxFileStream) installs at
// start-up; until then they raise an assertion failure.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kxExceptions.h"

class EStreamError : public TCommonException {
  KV_CLASS(EStreamError)
  using TCommonException::TCommonException;
};

class EStreamReadError : public EStreamError {
  KV_CLASS(EStreamReadError)
  using EStreamError::EStreamError;
};

class EStreamWriteError : public EStreamError {
  KV_CLASS(EStreamWriteError)
  using EStreamError::EStreamError;
};

class EStreamSeekError : public EStreamError {
  KV_CLASS(EStreamSeekError)
  using EStreamError::EStreamError;
};

// Buffers of Read and Write: the bytes move at Offset; the length is the
// caller's capacity.
using TWriteBuffer = std::span<uint8_t>;
using TReadBuffer = std::span<const uint8_t>;

class TStream : public TRefObject {
  KV_CLASS(TStream)

  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t Pos) = 0;
  // -1 when the stream cannot tell its size.
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t NewSize) = 0;
  virtual int64_t GetRemaining();
  // Replaces the content by the whole of Source; Source's position is kept.
  virtual void LoadFromStream(TStream* Source);
  virtual void Clear();
  // Copies up to Count bytes from Source's position; answers the count.
  virtual int64_t CopyFrom(TStream* Source, int64_t Count);
  // Move at most Count bytes at Offset of the buffer; the result is the count
  // moved, 0 when nothing could be moved.
  virtual int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t WriteData(TReadBuffer Buffer, int32_t Count);

  int32_t ReadData(TWriteBuffer Buffer, int32_t Count);

  // Typed reads: exactly their width or EStreamReadError.
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint16_t ReadWordBE();
  int32_t ReadSmallIntBE();
  uint32_t ReadDWord();
  uint32_t ReadDWordBE();
  int32_t ReadInteger();
  int64_t ReadInt64();
  float ReadSingle();

  // Typed writes: all their bytes or EStreamWriteError.
  void WriteByte(uint8_t Value);
  void WriteWord(uint16_t Value);
  void WriteDWord(uint32_t Value);
  void WriteInteger(int32_t Value);
  void WriteSingle(float Value);

  // Bytes of a byte string, no length and no terminator. Start is 1-based.
  void WriteAnsiString(std::string_view S);
  void WriteAnsiRange(std::string_view S, int32_t Start, int32_t Count);
  // Characters as UTF-16LE, no length and no terminator.
  void WriteUnicodeString(std::u16string_view S);
  void WriteUnicodeRange(std::u16string_view S, int32_t Start, int32_t Count);

  // Fill characters (bytes) of an existing text in place from Start on (1-
  // based); the text keeps its length. Answer the count stored.
  int32_t ReadUnicodeChars(String& S, int32_t Start, int32_t Count);
  int32_t ReadAnsiChars(std::span<uint8_t> S, int32_t Start, int32_t Count);

 private:
  void ReadExact(uint8_t* Bytes, int32_t Width);
  void WriteExact(const uint8_t* Bytes, int32_t Width);
};

// A stream over a growable byte array it owns.
class TMemoryStream : public TStream {
  KV_CLASS(TMemoryStream)

  int64_t GetPosition() override { return FPosition; }
  void SetPosition(int64_t Pos) override;
  int64_t GetSize() override { return FSize; }
  // Sizes of kMaxMemoryStreamSize or more (or a failed allocation) raise
  // EStreamError and change nothing.
  void SetSize(int64_t NewSize) override;
  void Clear() override;
  int64_t CopyFrom(TStream* Source, int64_t Count) override;
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override;

  // Makes room for NewSize bytes; False at kMaxMemoryStreamSize or more, or
  // when memory runs out.
  bool Grow(int64_t NewSize);

  int32_t Capacity() const { return int32_t(FData.size()); }
  // The storage: the first GetSize() bytes are the content.
  uint8_t* Memory() { return FData.data(); }
  uint8_t* WritableStorage() { return FData.data(); }
  std::span<const uint8_t> Bytes() const { return {FData.data(), size_t(FSize)}; }

 protected:
  void Dispose() override;

 private:
  int32_t FSize = 0;
  int32_t FPosition = 0;
  TByteDynArray FData;
};

// A stream over a byte string: created over a shared copy of one, which is
// copied only when first written.
class TStringStream : public TStream {
  KV_CLASS(TStringStream)
  TStringStream() = default;
  explicit TStringStream(const TByteString& Data);
  static Ref<TStringStream> Create(const TByteString& Data) { return New<TStringStream>(Data); }

  int64_t GetPosition() override { return FPosition; }
  void SetPosition(int64_t Pos) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t NewSize) override;
  void Clear() override;
  int64_t CopyFrom(TStream* Source, int64_t Count) override;
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override;

  bool Grow(int64_t NewSize);

  // The content: the first GetSize() bytes.
  TByteString DataString() const;
  // The storage, made the stream's own first.
  uint8_t* WritableStorage();

 protected:
  void Dispose() override;

 private:
  const uint8_t* Storage() const;
  size_t StorageLength() const;
  bool Resize(size_t Length);

  int32_t FSize = 0;
  int32_t FPosition = 0;
  TByteString FShared;  // the storage until the first write
  TByteDynArray FOwn;   // the storage after it
  bool FUnique = false;
};

// Memory streams refuse to grow to this size or beyond.
inline constexpr int64_t kMaxMemoryStreamSize = 536870911;  // 0x1FFFFFFF

namespace kvStream {

using TReadFileHook = Ref<TStream> (*)(const String& FileName);
using TWriteFileHook = Ref<TStream> (*)(const String& FileName, bool Truncate);

// Opens a file (or, for names starting with "RES:", a program resource) for
// reading: nil when it cannot.
extern TReadFileHook ReadFile;
// Creates a file anew (Truncate) or opens/creates it for writing.
extern TWriteFileHook WriteFile;

}  // namespace kvStream

// Reads a whole file through kvStream::ReadFile; False when it cannot be
// opened, is 2 GiB or larger, or not every byte arrives.
bool ReadFileBytes(const String& FileName, TByteDynArray& Bytes);

// Start-up: installs the asserting default hooks.
void InitStreamModule();
