// The registry of pack methods: named stream classes that pack data into a
// destination stream, and the method "Store", which writes the data as it is.
// A method stream is made from its registered class alone, through the
// class's constructor (Dest, Level).
#pragma once

#include <cstdint>

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStreamUtils.h"

class EPackError : public TCommonException {
  KV_CLASS(EPackError)
  using TCommonException::TCommonException;
};

class TPackStream;
using TPackStreamCreate = Ref<TPackStream> (*)(TStream* Dest, uint8_t Level);

// A pack stream class as registry data: its name and its constructor.
class TPackStreamClass : public TObject {
  KV_CLASS(TPackStreamClass)
  TPackStreamClass(const char* AName, TPackStreamCreate ACreate) : Name(AName), Create(ACreate) {}
  const char* Name;
  TPackStreamCreate Create;
  // Classes are not objects of the registry: freeing one does nothing.
  void FreeObject() override {}
};

class TPackStream : public TStream {
  KV_CLASS(TPackStream)
  TPackStream(TStream* Dest, uint8_t Level);
  TNotifyEvent OnProgress;

  // Raises EPackError "Invalid Operation".
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;
  virtual void DoProgress();
};

// Writes through to Dest from Dest's position at creation (not owned).
class TStoreStream : public TPackStream {
  KV_CLASS(TStoreStream)
  static const TPackStreamClass Class;
  TStoreStream(TStream* ADest, uint8_t Level);

  TStream* Dest;
  int64_t Position = 0;
  int64_t StartPosition = 0;
  int64_t Size = 0;

  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t Pos) override { Position = Pos; }
  int64_t GetSize() override { return Size; }
  void SetSize(int64_t NewSize) override { Size = NewSize; }
  // Moves Dest to StartPosition + Position when it is elsewhere, writes
  // through and raises Size to the new position.
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override;
};

// Method name → TPackStreamClass*, case-insensitive; nil before start-up.
extern TStringList* PackMethods;

void RegisterPackMethod(const String& Name, const TPackStreamClass* StreamClass);
// The registered class of a name, nil when none.
const TPackStreamClass* FindPackMethod(const String& Name);

// Start-up: the list with "Store".
void InitPackMethod();
