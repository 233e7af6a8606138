#include "foundation/streams/kxZLib.h"

#include <zlib.h>

#include <cstdlib>
#include <mutex>

namespace {

// zlib's messages for its negative result codes, by -code.
constexpr const char16_t* kZErrorTexts[] = {
    u"",                      //  0 (not an error)
    u"file error",            // -1 Z_ERRNO
    u"stream error",          // -2 Z_STREAM_ERROR
    u"data error",            // -3 Z_DATA_ERROR
    u"insufficient memory",   // -4 Z_MEM_ERROR
    u"buffer error",          // -5 Z_BUF_ERROR
    u"incompatible version",  // -6 Z_VERSION_ERROR
};

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return std::malloc(size_t(items) * size);
}

void ZFree(voidpf, voidpf address) { std::free(address); }

std::once_flag gVersionOnce;
String gZlibVersion;

}  // namespace

int32_t ZCheck(int32_t Code) {
  if (Code >= 0) return Code;
  // zlib has no code below Z_VERSION_ERROR; an unknown one gets no text.
  const char16_t* text = -int64_t(Code) < int64_t(std::size(kZErrorTexts)) ? kZErrorTexts[-Code] : u"";
  throw EZDecompressionError(String(text));
}

void ZInitRecord(z_stream_s& Rec) {
  Rec = z_stream_s{};
  Rec.zalloc = ZAlloc;
  Rec.zfree = ZFree;
  Rec.opaque = Z_NULL;
}

String GetZlibVersion() {
  std::call_once(gVersionOnce, [] {
    for (const char* p = zlibVersion(); *p; ++p) gZlibVersion += char16_t(uint8_t(*p));
  });
  return gZlibVersion;
}

// ---------------------------------------------------------------------------
// TCustomZStream

TCustomZStream::TCustomZStream(TStream* Source, int32_t BufferSize)
    : Source(Source),
      FZRec(std::make_unique<z_stream_s>()),
      FBufferSize(BufferSize),
      FBuffer(std::make_unique<uint8_t[]>(size_t(BufferSize))) {
  ZInitRecord(*FZRec);
}

TCustomZStream::~TCustomZStream() = default;

void TCustomZStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

// ---------------------------------------------------------------------------
// TZDecompressionStream

Ref<TZDecompressionStream> TZDecompressionStream::Create(TStream* Source) {
  Ref<TZDecompressionStream> stream = New<TZDecompressionStream>(Source);
  stream->Start();
  return stream;
}

void TZDecompressionStream::Start() {
  KvAssert(Source != nullptr);
  StreamStart = Source->GetPosition();
  StreamPos = StreamStart;
  InitInflate();
}

void TZDecompressionStream::InitInflate() {
  FZRec->next_in = FBuffer.get();
  FZRec->avail_in = 0;
  FInflaterReady = true;
  ZCheck(inflateInit(FZRec.get()));
}

void TZDecompressionStream::Dispose() {
  if (FInflaterReady && FZRec) inflateEnd(FZRec.get());
  FInflaterReady = false;
  TCustomZStream::Dispose();
}

int64_t TZDecompressionStream::GetPosition() { return int64_t(FZRec->total_out); }

void TZDecompressionStream::SetPosition(int64_t Pos) { Seek(Pos, 0); }

int32_t TZDecompressionStream::Write(TReadBuffer, int32_t, int32_t) {
  throw EZDecompressionError(String(kInvalidZStreamOperation));
}

int32_t TZDecompressionStream::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  // Never past the caller's buffer.
  if (Offset < 0 || Count < 0) return 0;
  if (size_t(Offset) >= Buffer.size()) return 0;
  Count = int32_t(std::min<size_t>(size_t(Count), Buffer.size() - size_t(Offset)));

  // 1. Output straight into the caller's buffer.
  z_stream_s& z = *FZRec;
  z.next_out = Buffer.data() + Offset;
  z.avail_out = uInt(Count);
  // 2. Several decompression streams may share one source.
  if (Source->GetPosition() != StreamPos) Source->SetPosition(StreamPos);
  // 3. Decode until the buffer is full or the data ends.
  int32_t r = Z_OK;
  while (z.avail_out > 0 && r != Z_STREAM_END) {
    if (z.avail_in == 0) {
      int32_t n = Source->ReadData(TWriteBuffer(FBuffer.get(), size_t(FBufferSize)), FBufferSize);
      if (n <= 0) return Count - int32_t(z.avail_out);  // the input ran out
      z.avail_in = uInt(n);
      z.next_in = FBuffer.get();
      StreamPos = Source->GetPosition();
      DoProgress();
    }
    r = ZCheck(inflate(&z, Z_NO_FLUSH));
    // Data compressed against a preset dictionary cannot be decoded (none is
    // ever given), and zlib makes no progress on it: refuse it as corrupt.
    if (r == Z_NEED_DICT) ZCheck(Z_DATA_ERROR);
  }
  // 4. Input read past the end of the data is dropped; the source stays
  // after the last block read.
  if (r == Z_STREAM_END) FDataEnded = true;
  if (r == Z_STREAM_END && z.avail_in > 0) {
    StreamPos = Source->GetPosition();
    z.avail_in = 0;
  }
  // 5.
  return Count - int32_t(z.avail_out);
}

void TZDecompressionStream::ResetInflater() {
  ZCheck(inflateReset(FZRec.get()));
  FZRec->next_in = FBuffer.get();
  FZRec->avail_in = 0;
  FDataEnded = false;
}

void TZDecompressionStream::Restart() {
  ResetInflater();
  StreamPos = StreamStart;
}

int64_t TZDecompressionStream::Seek(int64_t Offset, int32_t Origin) {
  z_stream_s& z = *FZRec;
  int64_t total = int64_t(z.total_out);
  if (Offset == 0 && Origin == 0) {
    // 1. Restart from the start of the compressed data.
    ResetInflater();
    Source->SetPosition(0);
    StreamPos = StreamStart;
  } else if ((Offset >= 0 && Origin == 1) || (Origin == 0 && Offset > total)) {
    // 2. Skip forward by decoding into a scratch buffer.
    if (Origin == 0) Offset -= total;
    uint8_t scratch[kSkipBufferSize];
    for (int64_t i = Offset / kSkipBufferSize; i > 0; --i)
      if (Read(TWriteBuffer(scratch), 0, kSkipBufferSize) != kSkipBufferSize) throw EStreamReadError();
    int32_t rest = int32_t(Offset % kSkipBufferSize);
    if (Read(TWriteBuffer(scratch), 0, rest) != rest) throw EStreamReadError();
  } else if (Offset == 0 && Origin == 2) {
    // 3. Skip to the end of the data.
    uint8_t scratch[kSkipBufferSize];
    while (Read(TWriteBuffer(scratch), 0, kSkipBufferSize) != 0) {
    }
  } else {
    // 4. Backward moves (other than to 0) and the rest.
    throw EZDecompressionError(String(kInvalidZStreamOperation));
  }
  return int64_t(z.total_out);
}
