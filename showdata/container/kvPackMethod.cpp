/*
 * Maps method names to pack stream classes and supplies "Store", which passes bytes through
 * unchanged. A caller finds a class by name and makes its stream through Create. InitPackMethod
 * must run before anything is registered.
 */
#include "showdata/container/kvPackMethod.h"


TStringList* PackMethods = nullptr;

TPackStream::TPackStream(TStream*, uint8_t) {}

int32_t TPackStream::Read(TWriteBuffer, int32_t, int32_t) { throw EPackError(u"Invalid Operation"); }

void TPackStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

const TPackStreamClass TStoreStream::Class("TStoreStream", [](TStream* Dest, uint8_t Level) -> Ref<TPackStream> {
  return New<TStoreStream>(Dest, Level);
});

TStoreStream::TStoreStream(TStream* ADest, uint8_t)
    : TPackStream(ADest, 255), Dest(ADest), StartPosition(ADest ? ADest->GetPosition() : 0) {}

// With StartPosition 100 and Position 20 the bytes go to 120 of Dest, even if Dest was moved since
// the last write.
int32_t TStoreStream::Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) {
  // 1.
  if (Dest->GetPosition() != StartPosition + Position) Dest->SetPosition(StartPosition + Position);
  // 2.
  const int32_t n = Dest->Write(Buffer, Offset, Count);
  Position += n;
  // 3.
  if (Position > Size) Size = Position;
  return n;
}

void RegisterPackMethod(const String& Name, const TPackStreamClass* StreamClass) {
  // The list holds the class's own address, so the class must outlive its entry.
  PackMethods->AddData(Name, const_cast<TPackStreamClass*>(StreamClass));
}

const TPackStreamClass* FindPackMethod(const String& Name) {
  if (!PackMethods) return nullptr;
  const int32_t i = PackMethods->IndexOf(Name);
  return i < 0 ? nullptr : static_cast<const TPackStreamClass*>(PackMethods->GetData(i));
}

void InitPackMethod() {
  // A repeated call keeps the methods already registered.
  if (PackMethods) return;
  PackMethods = New<TStringList>().Detach();
  PackMethods->SetCaseInsensitive(true);
  RegisterPackMethod(u"Store", &TStoreStream::Class);
}
