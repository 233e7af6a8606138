/*
 * Turns text into UTF-8 bytes in one buffer, which either goes out to a stream in blocks or grows
 * in memory. The write methods of the base saver fill Buffer from Position and call the virtual
 * FlushBuffer when room runs out, so after that call they count on Position being below Capacity.
 * The stream saver gets there by writing the block and resetting Position, the bytes saver by
 * raising Capacity and keeping Position. Close has to follow the last write, because until then
 * the tail of the text sits in Buffer.
 */
#include "foundation/ini/kvIniInterfaces.h"

#include <algorithm>
#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvUTF8.h"

namespace {

// Indentation is written in runs from this constant run of blanks.
constexpr int32_t kBlankRunLength = 96;
constexpr uint8_t kBlankRun[kBlankRunLength] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

constexpr uint8_t kBOM[3] = {0xEF, 0xBB, 0xBF};
constexpr uint8_t kCRLF[2] = {13, 10};

}  // namespace

// ---- TTextSaver ---------------------------------------------------------------

void TTextSaver::WriteItem(TTextWriter* Writer) { Writer->SaveTo(this); }

void TTextSaver::WriteBOM() { WriteBytes(std::span<const uint8_t>(kBOM), 0, 3); }

void TTextSaver::Indent(int32_t N) {
  // A width above 96 takes several rounds: 200 blanks go out as 96, 96 and 8. Zero or a negative N
  // writes nothing.
  while (N > 0) {
    int32_t chunk = std::min(N, kBlankRunLength);
    WriteBytes(std::span<const uint8_t>(kBlankRun), 0, chunk);
    N -= chunk;
  }
}

void TTextSaver::WriteString(const String& S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  // The clamped offset counts from 0, string positions count from 1.
  int32_t next = int32_t(r.Offset) + 1;
  int32_t left = int32_t(r.Count);
  while (left > 0) {
    // Counts UTF-16 units, not bytes. A new bytes saver has Capacity 0, so its first pass converts
    // nothing and the flush below allocates the buffer.
    int32_t done = Capacity > Position
                       ? WideToUtf8Buffer(S, next, left, Buffer.data(), Capacity - 1, Position, Capacity)
                       : 0;
    next += done;
    left -= done;
    if (left > 0) {
      // The next character does not fit: make room. An empty buffer that
      // still takes nothing would loop for ever.
      KvAssert(done > 0 || Position > 0 || Capacity == 0);
      FlushBuffer();
    }
  }
}

void TTextSaver::WriteLine(const String& S) {
  WriteString(S, 1, int32_t(S.size()));
  NewLine();
}

void TTextSaver::NewLine() {
  if (Capacity - Position >= 2) {
    Buffer[size_t(Position)] = 13;
    Buffer[size_t(Position) + 1] = 10;
    Position += 2;
  } else {
    // With one byte left, CR fills the buffer and LF follows after the flush.
    TTextSaver::WriteBytes(std::span<const uint8_t>(kCRLF), 0, 2);
  }
}

void TTextSaver::WriteBytes(std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count) {
  if (Offset < 0) Offset = 0;
  int64_t avail = int64_t(Bytes.size()) - Offset;
  if (avail <= 0 || Count <= 0) return;
  if (Count > avail) Count = int32_t(avail);
  while (Count > 0) {
    // The flush waits until a byte finds no room, so a text that exactly fills the buffer stays
    // there until Close.
    if (Position >= Capacity) FlushBuffer();
    int32_t chunk = std::min(Count, Capacity - Position);
    KvAssert(chunk >= 1);
    std::memcpy(Buffer.data() + Position, Bytes.data() + Offset, size_t(chunk));
    Position += chunk;
    Offset += chunk;
    Count -= chunk;
  }
}

void TTextSaver::Dispose() {
  try {
    Close();
  } catch (...) {
    // Disposal cannot report: the owner closes first when it must know.
  }
  TRefObject::Dispose();
}

// ---- TStreamTextSaver -----------------------------------------------------------

Ref<TStreamTextSaver> TStreamTextSaver::Create(TStream* AStream, bool AOwnsStream) {
  Ref<TStreamTextSaver> saver = New<TStreamTextSaver>();
  saver->Stream = AStream;
  saver->OwnsStream = AStream != nullptr && AOwnsStream;
  // Free in Close is the counterpart of this reference. A stream that is not owned gets none and
  // must stay alive until the saver is closed.
  if (saver->OwnsStream) ::AddRef(AStream);
  saver->Capacity = kStreamSaverBufferSize;
  saver->Buffer.resize(size_t(kStreamSaverBufferSize));
  return saver;
}

void TStreamTextSaver::FlushBuffer() {
  int32_t n = Position;
  // Reset before the write, so a block that failed is not sent again by the next flush.
  Position = 0;
  if (n <= 0 || !Stream) return;
  // A stream that takes fewer bytes (a full disk) must not pass as saved.
  if (Stream->Write(TReadBuffer(Buffer.data(), size_t(n)), 0, n) != n) throw EStreamWriteError();
}

void TStreamTextSaver::Close() {
  if (!Stream) return;
  // Both paths clear the members before Free, so a second Close, such as the one from Dispose,
  // returns at once and cannot free the stream twice.
  TStream* stream = Stream;
  bool owns = OwnsStream;
  try {
    FlushBuffer();
  } catch (...) {
    Stream = nullptr;
    OwnsStream = false;
    if (owns) Free(stream);
    throw;
  }
  Stream = nullptr;
  OwnsStream = false;
  if (owns) Free(stream);
}

// ---- TBytesTextSaver ------------------------------------------------------------

void TBytesTextSaver::FlushBuffer() {
  if (Capacity == 0) {
    Buffer.clear();
    Position = 0;
    Capacity = kBytesSaverFirstCapacity;
  } else {
    // Doubling from 4096 reaches 1073741824; one more step would overflow int32_t, so it raises
    // instead.
    if (Capacity > INT32_MAX / 2) throw EStreamWriteError(std::string_view("Text too long"));
    Capacity *= 2;
  }
  Buffer.resize(size_t(Capacity));
}

void TBytesTextSaver::Close() {
  // Needs Position before it is reset. A second Close would cut Buffer to 0 bytes, so the text is
  // to be taken first; a later write starts a new text.
  Buffer.resize(size_t(Position));
  Position = 0;
  Capacity = 0;
}

TByteString TBytesTextSaver::TakeText() {
  Close();
  return TByteString(std::move(Buffer));
}
