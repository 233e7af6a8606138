// The registry of unpack methods: named stream classes that unpack data from
// a source stream, each made from its class alone through the constructor
// (Source, Size), and the method "ReStore", which reads the data as it is.
// Size is what the stream reports as its size; reads are not limited by it.
#pragma once

#include <cstdint>

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStreamUtils.h"

class EUnpackError : public TCommonException {
  KV_CLASS(EUnpackError)
  using TCommonException::TCommonException;
};

class TUnpackStream;
using TUnpackStreamCreate = Ref<TUnpackStream> (*)(TStream* Source, int64_t Size);

// An unpack stream class: its name and its constructor.
struct TUnpackStreamClass {
  const char* Name;
  TUnpackStreamCreate Create;
};

// The registry's data object holding one class.
class TUnpackClassWrapper : public TObject {
  KV_CLASS(TUnpackClassWrapper)
  explicit TUnpackClassWrapper(const TUnpackStreamClass* AClass) : Class(AClass) {}
  const TUnpackStreamClass* Class;
};

class TUnpackStream : public TStream {
  KV_CLASS(TUnpackStream)
  TUnpackStream(TStream* Source, int64_t ASize) : Size(ASize) { (void)Source; }
  int64_t Size;
  TNotifyEvent OnProgress;

  int64_t GetSize() override { return Size; }
  void SetSize(int64_t) override {}
  // Raises EUnpackError "Cannot write to read-only stream".
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override;
  virtual void DoProgress();
};

// Reads through from Source (not owned) from its position at creation.
class TRestoreStream : public TUnpackStream {
  KV_CLASS(TRestoreStream)
  static const TUnpackStreamClass Class;
  TRestoreStream(TStream* ASource, int64_t ASize);

  TStream* Source;
  int64_t Position = 0;
  int64_t StartPosition = 0;

  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t Pos) override { Position = Pos; }
  // Moves Source to StartPosition + Position when it is elsewhere.
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override;
};

// Method name → TUnpackClassWrapper (owned), case-insensitive.
extern TStringList* UnpackMethods;

void RegisterUnpackMethod(const String& Name, const TUnpackStreamClass* StreamClass);
// The first registered class of a name, nil when none.
const TUnpackStreamClass* FindUnpackMethod(const String& Name);

// Start-up: the list with "ReStore".
void InitUnpackMethod();
