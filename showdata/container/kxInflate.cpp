/*
 * Serves the decoded bytes of a raw-deflate source as a stream whose position is the count of
 * bytes delivered so far. Read decodes and advances that count; SetPosition moves by calling Read
 * into a scratch buffer, so a seek costs the decoding of everything it passes. InitInflate
 * registers the class under its method name, and a second call leaves the registration as it is.
 */
#include "showdata/container/kxInflate.h"

#include <algorithm>
#include <memory>

#include "foundation/streams/kxZLib.h"

const TUnpackStreamClass TInflateUnpackStream::Class{
    "TInflateUnpackStream",
    [](TStream* Source, int64_t Size) -> Ref<TUnpackStream> { return TInflateUnpackStream::Create(Source, Size); }};

TInflateUnpackStream::TInflateUnpackStream(TStream* ASource, int64_t ASize)
    : TUnpackStream(ASource, ASize), Source(ASource), StartPosition(ASource ? ASource->GetPosition() : 0) {}

Ref<TInflateUnpackStream> TInflateUnpackStream::Create(TStream* Source, int64_t Size) {
  Ref<TInflateUnpackStream> s = New<TInflateUnpackStream>(Source, Size);
  s->FInflate = TInflateStream::Create(Source, Size, kBufferSize);
  ZCheck(s->FInflate->InitResult);
  return s;
}

void TInflateUnpackStream::Dispose() {
  FInflate = nullptr;
  TUnpackStream::Dispose();
}

int32_t TInflateUnpackStream::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count <= 0 || size_t(Offset) >= Buffer.size()) return 0;
  // 1-3. The raw-deflate stream puts the source back where its compressed
  // bytes continue and decodes into the buffer; once the data has ended it
  // only puts the source back (a read of nothing).
  const int32_t produced = FInflate->Read(Buffer, Offset, FInflate->DataEnded() ? 0 : Count);
  // 4.
  Position += produced;
  DoProgress();
  return produced;
}

void TInflateUnpackStream::SetPosition(int64_t NewPosition) {
  // 1.
  if (NewPosition == Position) return;
  int64_t distance;
  if (NewPosition < Position) {
    // 2.
    FInflate->Restart();
    // Read adds to Position, so it must start from 0 together with the decoder: going from 500 to
    // 200 restarts, then decodes and drops 200 bytes.
    Position = 0;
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
    // Nothing more came before the target was reached; Position stays at the last byte delivered.
    if (n <= 0) break;
    distance -= n;
  }
}

void InitInflate() {
  if (FindUnpackMethod(u"Inflate")) return;
  RegisterUnpackMethod(u"Inflate", &TInflateUnpackStream::Class);
}
