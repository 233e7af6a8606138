/*
 * Reads raw deflate data from a source stream and delivers the unpacked bytes. Read refills a
 * fixed input buffer and runs zlib until the caller's buffer is full or the data ends. FTaken
 * counts the packed bytes fetched and Position the unpacked bytes delivered. Seeking works by
 * unpacking and discarding, after a restart when going back.
 */
#include "show/container/kxInflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "foundation/kxZLib.h"

const TUnpackStreamClass TInflateUnpackStream::Class{
    "TInflateUnpackStream",
    [](TStream* Source, int64_t Size) -> Ref<TUnpackStream> { return TInflateUnpackStream::Create(Source, Size); }};

TInflateUnpackStream::TInflateUnpackStream(TStream* ASource, int64_t ASize)
    : TUnpackStream(ASource, ASize), Source(ASource), StartPosition(ASource ? ASource->GetPosition() : 0) {}

Ref<TInflateUnpackStream> TInflateUnpackStream::Create(TStream* Source, int64_t Size) {
  Ref<TInflateUnpackStream> s = New<TInflateUnpackStream>(Source, Size);
  s->FInput.reset(new uint8_t[kBufferSize]);
  s->FZ = std::make_unique<z_stream_s>();
  // Null allocator fields make zlib use its own allocation.
  std::memset(s->FZ.get(), 0, sizeof(z_stream_s));
  // Negative window bits select raw deflate, without the zlib header and checksum, with a 32 KB
  // window.
  ZCheck(inflateInit2(s->FZ.get(), -15));
  return s;
}

void TInflateUnpackStream::Dispose() {
  if (FZ) inflateEnd(FZ.get());
  FZ.reset();
  FInput.reset();
  TUnpackStream::Dispose();
}

void TInflateUnpackStream::Restart() {
  ZCheck(inflateReset(FZ.get()));
  // Buffered input belongs to the old place and is dropped; with FTaken at 0 the next Read moves
  // the source back to StartPosition.
  FZ->avail_in = 0;
  FZ->next_in = nullptr;
  FTaken = 0;
  FEnded = false;
  Position = 0;
}

int32_t TInflateUnpackStream::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count <= 0 || size_t(Offset) >= Buffer.size()) return 0;
  Count = int32_t(std::min<size_t>(size_t(Count), Buffer.size() - size_t(Offset)));
  z_stream_s& z = *FZ;
  // 1. The source may have been moved by someone else.
  if (Source->GetPosition() != StartPosition + FTaken) Source->SetPosition(StartPosition + FTaken);
  // 2.
  z.next_out = Buffer.data() + Offset;
  z.avail_out = uInt(Count);
  // 3.
  while (z.avail_out > 0 && !FEnded) {
    if (z.avail_in == 0) {
      const int32_t n = Source->ReadData(TWriteBuffer(FInput.get(), size_t(kBufferSize)), kBufferSize);
      if (n <= 0) break;  // the compressed data ran out
      FTaken += n;
      z.next_in = FInput.get();
      z.avail_in = uInt(n);
    }
    int r = inflate(&z, Z_SYNC_FLUSH);
    if (r == Z_NEED_DICT) r = Z_DATA_ERROR;
    // Z_BUF_ERROR only means that no progress was possible with the present buffers, so it does
    // not end the read.
    if (r == Z_BUF_ERROR) r = Z_OK;
    ZCheck(r);
    if (r == Z_STREAM_END) FEnded = true;
  }
  // 4.
  const int32_t produced = Count - int32_t(z.avail_out);
  Position += produced;
  DoProgress();
  return produced;
}

// Going from 10000 to 4000 restarts and discards 4000 bytes; going from 4000 to 10000 discards
// 6000. A target past the end leaves Position where the data ran out.
void TInflateUnpackStream::SetPosition(int64_t NewPosition) {
  // 1.
  if (NewPosition == Position) return;
  int64_t distance;
  if (NewPosition < Position) {
    // 2.
    Restart();
    distance = NewPosition;
  } else {
    // 3.
    distance = NewPosition - Position;
  }
  // 4.
  if (distance <= 0) return;
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[kBufferSize]);
  while (distance > 0) {
    const int32_t step = int32_t(std::min<int64_t>(distance, kBufferSize));
    const int32_t n = Read(TWriteBuffer(scratch.get(), size_t(kBufferSize)), 0, step);
    if (n <= 0) break;
    distance -= n;
  }
}

void InitInflate() {
  if (FindUnpackMethod(u"Inflate")) return;
  RegisterUnpackMethod(u"Inflate", &TInflateUnpackStream::Class);
}
