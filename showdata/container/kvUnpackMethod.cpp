/*
 * Maps method names to unpack stream classes and supplies "ReStore", which reads stored bytes back
 * unchanged. Lookup answers nil for an unknown name, and also before InitUnpackMethod has made the
 * list; registering needs that list.
 */
#include "showdata/container/kvUnpackMethod.h"

TStringList* UnpackMethods = nullptr;

int32_t TUnpackStream::Write(TReadBuffer, int32_t, int32_t) {
  throw EUnpackError(u"Cannot write to read-only stream");
}

void TUnpackStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

const TUnpackStreamClass TRestoreStream::Class{
    "TRestoreStream", [](TStream* Source, int64_t Size) -> Ref<TUnpackStream> {
      return New<TRestoreStream>(Source, Size);
    }};

TRestoreStream::TRestoreStream(TStream* ASource, int64_t ASize)
    : TUnpackStream(ASource, ASize), Source(ASource), StartPosition(ASource ? ASource->GetPosition() : 0) {}

// Positions count from where the source stood at creation: with StartPosition 100 and Position 20
// the read starts at 120.
int32_t TRestoreStream::Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) {
  // 1.
  if (Source->GetPosition() != StartPosition + Position) Source->SetPosition(StartPosition + Position);
  // 2.
  const int32_t n = Source->Read(Buffer, Offset, Count);
  // Moved before the progress call, so a handler sees the position after this read.
  Position += n;
  // 3.
  DoProgress();
  return n;
}

void RegisterUnpackMethod(const String& Name, const TUnpackStreamClass* StreamClass) {
  // The list entry is a new wrapper around the class pointer, which FindUnpackMethod takes out
  // again.
  UnpackMethods->AddData(Name, new TUnpackClassWrapper(StreamClass));
}

const TUnpackStreamClass* FindUnpackMethod(const String& Name) {
  if (!UnpackMethods) return nullptr;
  const int32_t i = UnpackMethods->IndexOf(Name);
  if (i < 0) return nullptr;
  return static_cast<TUnpackClassWrapper*>(UnpackMethods->GetData(i))->Class;
}

void InitUnpackMethod() {
  if (UnpackMethods) return;
  UnpackMethods = New<TStringList>().Detach();
  UnpackMethods->SetCaseInsensitive(true);
  RegisterUnpackMethod(u"ReStore", &TRestoreStream::Class);
}
