/*
 * Decodes raw deflate data in two ways. TInflateStream reuses the pull-style Read of
 * TZDecompressionStream and changes only the set-up and the position and size rules. TInflator
 * pushes a whole source through inflateBack, which calls InputBlock and OutputBlock in turn; both
 * reach the streams, buffers and pending exception through the object itself, so one inflator can
 * run one Execute at a time.
 */
#include "foundation/streams/kxZlibUnpack.h"

#include <zlib.h>

#include <utility>

namespace {
// inflateBack needs the full 32 KB window of the deflate format.
constexpr int kRawWindowBits = 15;
// Raw deflate through inflate: negative window bits mean "no header".
constexpr int kRawInflateWindowBits = -15;
}  // namespace

// ---------------------------------------------------------------------------
// TInflateStream

Ref<TInflateStream> TInflateStream::Create(TStream* Source, int64_t Size, int32_t BufferSize) {
  Ref<TInflateStream> stream = New<TInflateStream>(Source, BufferSize);
  // Start calls the virtual InitInflate, so it runs after construction, when the call reaches the
  // raw deflate version.
  stream->Start();
  stream->DeclaredSize = Size;
  return stream;
}

void TInflateStream::InitInflate() {
  FInflaterReady = true;
  InitResult = inflateInit2(FZRec.get(), kRawInflateWindowBits);
}

void TInflateStream::SetPosition(int64_t Pos) {
  // Position is updated after the seek, so a seek that raises leaves the old value.
  if (Pos != Position) TZDecompressionStream::SetPosition(Pos);
  Position = Pos;
}

void TInflateStream::SetSize(int64_t) { throw EZDecompressionError(String(kInvalidZStreamOperation)); }

// ---------------------------------------------------------------------------
// TInflator

void TInflator::Progress() {
  if (OnProgress) OnProgress(this);
}

unsigned TInflator::InputBlock(void* Self, unsigned char** Buf) {
  auto* self = static_cast<TInflator*>(Self);
  // Exceptions must not cross zlib's frames: kept and raised after it.
  try {
    int32_t n = self->Source->ReadData(TWriteBuffer(self->FInBuf), kBufferSize);
    *Buf = self->FInBuf.data();
    self->Progress();
    return n > 0 ? unsigned(n) : 0;  // 0 tells zlib the input has ended
  } catch (...) {
    self->FError = std::current_exception();
    return 0;
  }
}

int TInflator::OutputBlock(void* Self, unsigned char* Buf, unsigned Len) {
  auto* self = static_cast<TInflator*>(Self);
  try {
    int32_t w = self->Dest->WriteData(TReadBuffer(Buf, Len), int32_t(Len));
    self->Progress();
    return w != int32_t(Len);  // non-zero stops zlib with Z_BUF_ERROR
  } catch (...) {
    self->FError = std::current_exception();
    return 1;
  }
}

void TInflator::Execute(TStream* ASource, TStream* ADest) {
  // 1.
  Source = ASource;
  Dest = ADest;
  FError = nullptr;
  FInBuf.assign(kBufferSize, 0);
  FWindow.assign(size_t(1) << kRawWindowBits, 0);
  // Frees the buffers on every way out, exceptions included; swapping with an empty array gives up
  // the memory, which clearing need not do. zlib works in FWindow until inflateBackEnd, and this
  // destructor runs after that.
  struct TBuffers {
    TInflator* Self;
    ~TBuffers() {
      TByteDynArray().swap(Self->FInBuf);
      TByteDynArray().swap(Self->FWindow);
    }
  } releaseBuffers{this};

  // 2.
  z_stream z;
  ZInitRecord(z);
  ZCheck(inflateBackInit(&z, kRawWindowBits, FWindow.data()));
  // 3. inflateBackEnd follows in every case.
  z.next_in = Z_NULL;
  z.avail_in = 0;
  int r = inflateBack(&z, InputBlock, this, OutputBlock, this);
  inflateBackEnd(&z);
  // Looked at before r, because a callback that failed shows in r only as a buffer error, which
  // would hide the real exception. The exchange keeps the inflator from holding on to it.
  if (FError) {
    std::exception_ptr error = std::exchange(FError, nullptr);
    std::rethrow_exception(error);
  }
  // 4.
  if (r != Z_OK && r != Z_STREAM_END) ZCheck(r);
}
