/*
 * Implements the stream base class, its two in-memory descendants and a whole-file reader. The
 * typed and text helpers of the base class all come down to the virtual Read and Write, which move
 * bytes at the stream's position and answer how many moved; the helpers turn a short count into an
 * exception or a smaller result. Both memory streams share the templates and clamping functions at
 * the top, and keep 0 <= FPosition <= FSize <= length of their storage, on which the unchecked
 * memcpy calls rest. Files are opened only through two replaceable function pointers, which fail
 * an assertion until something is installed in them.
 */
#include "foundation/streams/kvStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr int32_t kCopyBufferSize = 32768;
constexpr int32_t kAnsiChunk = 2048;
constexpr int32_t kUnicodeChunkChars = 1024;
constexpr int32_t kReadUnicodeChunkBytes = 1024;

// The capacity the growth rule reaches for NewSize from capacity C: steps of
// 16 up to 32, of 64 up to 256, then doubling.
size_t GrownCapacity(size_t c, int64_t newSize) {
  // From 0, a request for 100 passes 16, 32 and 48 and stops at 112. A capacity that already
  // suffices comes back unchanged, so the storage never shrinks here.
  while (int64_t(c) < newSize) {
    if (c > 256)
      c *= 2;
    else if (c > 32)
      c += 64;
    else
      c += 16;
  }
  return c;
}

// Clamps a Read/Write request to a buffer: the start offset and the count
// that may move (0 when nothing can).
int32_t ClampToBuffer(size_t length, int32_t& offset, int32_t count) {
  // A negative offset moves to 0 without shortening the count. With length 10, offset 4 and count
  // 20 the result is 6. A negative count comes through as it is, so callers test for less than 1.
  if (offset < 0) offset = 0;
  if (size_t(offset) >= length) return 0;
  return int32_t(std::min<int64_t>(count, int64_t(length) - offset));
}

// A position clamped to 0..Size, as the memory streams keep it.
int32_t ClampedPosition(int64_t Pos, int32_t Size) {
  if (Pos < 1) return 0;
  return Pos > Size ? Size : int32_t(Pos);
}

// Read of the memory streams: from Storage at Position, at most what the
// buffer holds after Offset.
int32_t ReadStored(const uint8_t* Storage, int32_t Size, int32_t& Position, TWriteBuffer Buffer, int32_t Offset,
                   int32_t Count) {
  int32_t n = ClampToBuffer(Buffer.size(), Offset, Count);
  // Size bounds the read, not the storage, which may be longer after growth. Position never
  // exceeds Size, so the difference cannot be negative.
  n = std::min(n, Size - Position);
  if (n < 1) return 0;
  std::memcpy(Buffer.data() + Offset, Storage + Position, size_t(n));
  Position += n;
  return n;
}

// Write of the memory streams: grows the stream when needed (0 when it
// cannot), then stores the bytes at Position.
template <class S>
int32_t WriteStored(S& Stream, int32_t& Size, int32_t& Position, TReadBuffer Buffer, int32_t Offset, int32_t Count) {
  Count = ClampToBuffer(Buffer.size(), Offset, Count);
  if (Count < 1) return 0;
  // The sum is taken in 64 bits because two int32 values near their limit would wrap and skip the
  // growth.
  if (int64_t(Position) + Count > Size && !Stream.Grow(int64_t(Position) + Count)) return 0;
  // The storage pointer is fetched only after Grow, which may have moved the storage. For a string
  // stream this call also makes the private copy.
  std::memcpy(Stream.WritableStorage() + Position, Buffer.data() + Offset, size_t(Count));
  Position += Count;
  if (Position > Size) Size = Position;
  return Count;
}

// The count a memory stream's CopyFrom reads straight into its storage
// (negative: the source has no size); the storage is grown for it first.
template <class S>
int64_t PrepareDirectCopy(S& Stream, int32_t Position, TStream* Source, int64_t Count) {
  // Source's position is left alone here. Cutting Count to what Source still holds lets a caller
  // pass a huge count to mean "the rest". Once Grow has accepted the sum, Count also fits the
  // int32 casts of the callers.
  int64_t s = Source->GetSize();
  if (s < 0) return -1;
  Count = std::min(Count, s - Source->GetPosition());
  if (Count <= 0) return 0;
  // The source reads straight into the storage, which must be there first.
  if (!Stream.Grow(Position + Count)) throw EStreamWriteError();
  return Count;
}

Ref<TStream> UnassignedReadFile(const String&) {
  KvAssertFail(
      "kvStream.ReadFile is not assigned: the file-stream module (kxFileStream) must be linked into the program");
}

Ref<TStream> UnassignedWriteFile(const String&, bool) {
  KvAssertFail(
      "kvStream.WriteFile is not assigned: the file-stream module (kxFileStream) must be linked into the program");
}

}  // namespace

namespace kvStream {
TReadFileHook ReadFile = UnassignedReadFile;
TWriteFileHook WriteFile = UnassignedWriteFile;
}  // namespace kvStream

// Puts the failing defaults back whatever was installed before, so it has to run before the
// file-stream module sets its hooks.
void InitStreamModule() {
  kvStream::ReadFile = UnassignedReadFile;
  kvStream::WriteFile = UnassignedWriteFile;
}

// TStream ----------------------------------------------------------------------

int64_t TStream::GetRemaining() { return GetSize() - GetPosition(); }

// The position goes back first, so that it does not lie past the end when the size drops to 0.
void TStream::Clear() {
  SetPosition(0);
  SetSize(0);
}

// The old content is gone before anything is read, so a failure leaves this stream without it. On
// success and failure alike, Source returns to its saved position and this stream ends at position
// 0.
void TStream::LoadFromStream(TStream* Source) {
  Clear();
  int64_t saved = Source->GetPosition();
  Source->SetPosition(0);
  try {
    int64_t n = Source->GetSize();
    if (n == -1) {
      // Without a known size the copy runs until Source delivers nothing more, and there is no
      // total to check against.
      CopyFrom(Source, std::numeric_limits<int64_t>::max());
    } else {
      // Sizing first makes the room in one step and lets an impossible size fail before any byte
      // is copied. A copy shorter than the announced size is an error.
      SetSize(n);
      if (CopyFrom(Source, n) != n) throw EStreamError();
    }
  } catch (...) {
    Source->SetPosition(saved);
    SetPosition(0);
    throw;
  }
  Source->SetPosition(saved);
  SetPosition(0);
}

// Works through a stack buffer: a Count of 70000 takes reads of 32768, 32768 and 4464 bytes when
// Source fills each request. A short read just leads to another round; only a read of nothing ends
// the loop early.
int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  int64_t total = 0;
  uint8_t buffer[kCopyBufferSize];
  while (Count > 0) {
    int32_t n = Source->Read(buffer, 0, int32_t(std::min<int64_t>(Count, kCopyBufferSize)));
    if (n <= 0) break;
    Count -= n;
    int32_t w = Write(TReadBuffer(buffer, size_t(n)), 0, n);
    total += w;
    // The bytes have already been taken from Source, so a short write cannot be reported as a
    // smaller count without losing them.
    if (w != n) throw EStreamWriteError();
  }
  return total;
}

int32_t TStream::WriteData(TReadBuffer Buffer, int32_t Count) { return Write(Buffer, 0, Count); }

int32_t TStream::ReadData(TWriteBuffer Buffer, int32_t Count) { return Read(Buffer, 0, Count); }

// Bytes that did arrive stay consumed: reading four bytes from a memory stream with two left moves
// it to its end and then raises.
void TStream::ReadExact(uint8_t* Bytes, int32_t Width) {
  if (Read(TWriteBuffer(Bytes, size_t(Width)), 0, Width) != Width) throw EStreamReadError();
}

void TStream::WriteExact(const uint8_t* Bytes, int32_t Width) {
  if (Write(TReadBuffer(Bytes, size_t(Width)), 0, Width) != Width) throw EStreamWriteError();
}

uint8_t TStream::ReadByte() {
  uint8_t b[1];
  ReadExact(b, 1);
  return b[0];
}

uint16_t TStream::ReadWord() {
  uint8_t b[2];
  ReadExact(b, 2);
  // The first byte is the low one: 34 12 gives 0x1234. Assembling by shifts makes the result
  // independent of the machine's byte order.
  return uint16_t(b[0] | (b[1] << 8));
}

uint16_t TStream::ReadWordBE() {
  uint8_t b[2];
  ReadExact(b, 2);
  return uint16_t((b[0] << 8) | b[1]);
}

// The cast to int16_t brings in the sign before widening: bytes FF FE give 0xFFFE, which becomes
// -2 and not 65534.
int32_t TStream::ReadSmallIntBE() { return int16_t(ReadWordBE()); }

uint32_t TStream::ReadDWord() {
  uint8_t b[4];
  ReadExact(b, 4);
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint32_t TStream::ReadDWordBE() {
  uint8_t b[4];
  ReadExact(b, 4);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

int32_t TStream::ReadInteger() { return int32_t(ReadDWord()); }

int64_t TStream::ReadInt64() {
  uint8_t b[8];
  ReadExact(b, 8);
  uint64_t v = 0;
  // Starts at the last byte, the most significant, and pushes it up as the lower ones follow.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return int64_t(v);
}

float TStream::ReadSingle() {
  uint32_t bits = ReadDWord();
  float f;
  // Copies the bit pattern; a cast would convert the integer's value to a float instead.
  std::memcpy(&f, &bits, 4);
  return f;
}

void TStream::WriteByte(uint8_t Value) { WriteExact(&Value, 1); }

void TStream::WriteWord(uint16_t Value) {
  uint8_t b[2] = {uint8_t(Value), uint8_t(Value >> 8)};
  WriteExact(b, 2);
}

void TStream::WriteDWord(uint32_t Value) {
  uint8_t b[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  WriteExact(b, 4);
}

void TStream::WriteInteger(int32_t Value) { WriteDWord(uint32_t(Value)); }

void TStream::WriteSingle(float Value) {
  uint32_t bits;
  std::memcpy(&bits, &Value, 4);
  WriteDWord(bits);
}

// The largest int32 as count stands for "up to the end"; ClampRange cuts it to the text.
void TStream::WriteAnsiString(std::string_view S) { WriteAnsiRange(S, 1, 2147483647); }

void TStream::WriteAnsiRange(std::string_view S, int32_t Start, int32_t Count) {
  // Turns the 1-based start and the count into a 0-based offset and a length within S.
  TClampedRange r = ClampRange(S.size(), Start, Count);
  uint8_t buffer[kAnsiChunk];
  while (r.Count > 0) {
    int32_t n = int32_t(std::min<size_t>(r.Count, kAnsiChunk));
    std::memcpy(buffer, S.data() + r.Offset, size_t(n));
    if (Write(TReadBuffer(buffer, size_t(n)), 0, n) != n) throw EStreamWriteError();
    r.Offset += size_t(n);
    r.Count -= size_t(n);
  }
}

void TStream::WriteUnicodeString(std::u16string_view S) { WriteUnicodeRange(S, 1, 2147483647); }

void TStream::WriteUnicodeRange(std::u16string_view S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  uint8_t buffer[kUnicodeChunkChars * 2];
  while (r.Count > 0) {
    int32_t chars = int32_t(std::min<size_t>(r.Count, kUnicodeChunkChars));
    for (int32_t i = 0; i < chars; ++i) {
      char16_t c = S[r.Offset + size_t(i)];
      // Low byte first whatever the machine's order: the letter A (0x0041) goes out as 41 00.
      buffer[2 * i] = uint8_t(c);
      buffer[2 * i + 1] = uint8_t(c >> 8);
    }
    if (Write(TReadBuffer(buffer, size_t(chars) * 2), 0, chars * 2) != chars * 2) throw EStreamWriteError();
    r.Offset += size_t(chars);
    r.Count -= size_t(chars);
  }
}

// Reads up to 512 characters per round and overwrites only those that arrived whole, leaving the
// rest of S as it was.
int32_t TStream::ReadUnicodeChars(String& S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  int32_t total = 0;
  uint8_t buffer[kReadUnicodeChunkBytes];
  while (r.Count > 0) {
    int32_t want = int32_t(std::min<size_t>(r.Count * 2, kReadUnicodeChunkBytes));
    int32_t got = ReadData(buffer, want);
    // A failed read counts as nothing, and an odd last byte makes no character: 7 bytes give 3.
    // The short count then ends the loop below.
    int32_t chars = std::max(got, 0) / 2;
    for (int32_t i = 0; i < chars; ++i) S[r.Offset + size_t(i)] = char16_t(buffer[2 * i] | (buffer[2 * i + 1] << 8));
    total += chars;
    r.Offset += size_t(chars);
    r.Count -= size_t(chars);
    if (got < want) break;
  }
  return total;
}

// Reads straight into S with no buffer between, which TStringStream::CopyFrom uses to fill its own
// storage. The first short read ends it.
int32_t TStream::ReadAnsiChars(std::span<uint8_t> S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  int32_t total = 0;
  while (r.Count > 0) {
    int32_t want = int32_t(std::min<size_t>(r.Count, kAnsiChunk));
    int32_t got = Read(S.subspan(r.Offset, size_t(want)), 0, want);
    if (got <= 0) break;
    total += got;
    r.Offset += size_t(got);
    r.Count -= size_t(got);
    if (got < want) break;
  }
  return total;
}

// TMemoryStream ------------------------------------------------------------------

void TMemoryStream::SetPosition(int64_t Pos) { FPosition = ClampedPosition(Pos, FSize); }

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 1) {
    Clear();
    return;
  }
  // Sizes the 32-bit fields cannot hold are refused before anything changes.
  if (NewSize >= kMaxMemoryStreamSize) throw EStreamError();
  // Resizes to exactly NewSize, without the growth steps of Grow: 100 on an empty stream gives a
  // capacity of 100, not 112. Shrinking keeps the storage and only lowers FSize.
  if (int64_t(FData.size()) < NewSize) {
    try {
      FData.resize(size_t(NewSize));
    } catch (const std::bad_alloc&) {
      throw EStreamError();
    }
  }
  FSize = int32_t(NewSize);
  // Reads subtract the position from the size, so it must not stay behind a lowered end.
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
  // Swapping with an empty temporary gives the memory back; merely emptying the array could keep
  // it reserved.
  TByteDynArray().swap(FData);
  FSize = 0;
  FPosition = 0;
}

bool TMemoryStream::Grow(int64_t NewSize) {
  if (NewSize >= kMaxMemoryStreamSize) return false;
  if (int64_t(FData.size()) < NewSize) {
    try {
      FData.resize(GrownCapacity(FData.size(), NewSize));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Growing also raises the stream's size at once, so the caller must fill the new bytes itself.
  // The position does not move.
  if (NewSize > FSize) FSize = int32_t(NewSize);
  return true;
}

// When Source knows its size, one read goes straight into the storage; otherwise the buffered copy
// of the base class does the work. The position advances only after the full count has arrived.
int64_t TMemoryStream::CopyFrom(TStream* Source, int64_t Count) {
  int64_t direct = PrepareDirectCopy(*this, FPosition, Source, Count);
  if (direct < 0) return TStream::CopyFrom(Source, Count);
  if (direct == 0) return 0;
  Count = direct;
  int32_t n = Source->Read(FData, FPosition, int32_t(Count));
  if (n != Count) throw EStreamReadError();
  FPosition += n;
  return n;
}

int32_t TMemoryStream::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  return ReadStored(FData.data(), FSize, FPosition, Buffer, Offset, Count);
}

int32_t TMemoryStream::Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) {
  return WriteStored(*this, FSize, FPosition, Buffer, Offset, Count);
}

void TMemoryStream::Dispose() {
  Clear();
  TStream::Dispose();
}

// TStringStream ------------------------------------------------------------------

TStringStream::TStringStream(const TByteString& Data) : FSize(int32_t(Data.Length())), FShared(Data) {}

// FUnique tells which member holds the content: FShared while false, FOwn once true. The other one
// is empty.
const uint8_t* TStringStream::Storage() const { return FUnique ? FOwn.data() : FShared.Data(); }

size_t TStringStream::StorageLength() const { return FUnique ? FOwn.size() : FShared.Length(); }

uint8_t* TStringStream::WritableStorage() {
  if (!FUnique) {
    // The copy is made before the shared string is let go and before the flag changes, so a failed
    // allocation leaves the stream reading from FShared as before.
    FOwn.assign(FShared.Bytes().begin(), FShared.Bytes().end());
    FShared = TByteString();
    FUnique = true;
  }
  return FOwn.data();
}

bool TStringStream::Resize(size_t Length) {
  try {
    // Must come before the resize: without it a stream still on FShared would resize an empty FOwn
    // and lose its content.
    WritableStorage();
    FOwn.resize(Length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

TByteString TStringStream::DataString() const {
  // An unwritten stream of full length hands back the shared string itself. One cut from 8 bytes
  // to 5 fails the length test and gets a new string of 5.
  if (!FUnique && FShared.Length() == size_t(FSize)) return FShared;
  return TByteString(std::span<const uint8_t>(Storage(), size_t(FSize)));
}

void TStringStream::SetPosition(int64_t Pos) { FPosition = ClampedPosition(Pos, FSize); }

void TStringStream::SetSize(int64_t NewSize) {
  if (NewSize < 1) {
    Clear();
    return;
  }
  if (NewSize >= kMaxMemoryStreamSize) throw EStreamError();
  // Only growth touches the storage, so lowering the size leaves a shared string shared.
  if (NewSize > FSize && !Resize(size_t(NewSize))) throw EStreamError();
  FSize = int32_t(NewSize);
  if (FPosition > FSize) FPosition = FSize;
}

void TStringStream::Clear() {
  FShared = TByteString();
  TByteDynArray().swap(FOwn);
  FUnique = false;
  FSize = 0;
  FPosition = 0;
}

bool TStringStream::Grow(int64_t NewSize) {
  if (NewSize >= kMaxMemoryStreamSize) return false;
  // While unwritten, the shared string's length counts as the capacity: 10 bytes asked to hold 20
  // become a private array of 26.
  if (int64_t(StorageLength()) < NewSize && !Resize(GrownCapacity(StorageLength(), NewSize))) return false;
  if (NewSize > FSize) FSize = int32_t(NewSize);
  return true;
}

int64_t TStringStream::CopyFrom(TStream* Source, int64_t Count) {
  int64_t direct = PrepareDirectCopy(*this, FPosition, Source, Count);
  if (direct < 0) return TStream::CopyFrom(Source, Count);
  if (direct == 0) return 0;
  Count = direct;
  // Fetched after the growth, which may move the storage. It also ensures that FOwn is the
  // storage, so that FOwn.size() is the right length for the span.
  uint8_t* storage = WritableStorage();
  // ReadAnsiChars counts from 1, hence the added 1.
  int32_t n = Source->ReadAnsiChars(std::span<uint8_t>(storage, FOwn.size()), FPosition + 1, int32_t(Count));
  if (n != Count) throw EStreamReadError();
  FPosition += n;
  return n;
}

int32_t TStringStream::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  return ReadStored(Storage(), FSize, FPosition, Buffer, Offset, Count);
}

int32_t TStringStream::Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) {
  return WriteStored(*this, FSize, FPosition, Buffer, Offset, Count);
}

void TStringStream::Dispose() {
  Clear();
  TStream::Dispose();
}

// Free functions ---------------------------------------------------------------------

bool ReadFileBytes(const String& FileName, TByteDynArray& Bytes) {
  // Opening lies outside the try block: an exception from the hook reaches the caller, while later
  // ones turn into False.
  Ref<TStream> stream = kvStream::ReadFile(FileName);
  if (!stream) return false;
  try {
    int64_t size = stream->GetSize();
    // The byte count travels as a signed 32-bit value: larger files are refused.
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) return false;
    // Bytes is resized before the read, so after False it may hold an incomplete content and must
    // not be used.
    Bytes.resize(size_t(size));
    return stream->ReadData(Bytes, int32_t(size)) == size;
  } catch (...) {
    return false;
  }
}
