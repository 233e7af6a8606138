#include "graphics/pictures/bmp/SysBitmapLoader.h"

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/bmp/kvBitmapLoader.h"

Ref<TBmpBitmapStore> TBmpBitmapStore::Create(const String& Name, TBitmap* Bitmap, const TPoint& Whole, int32_t Level,
                                             const TLevelProcFactory& LevelProcFactory) {
  Ref<TBmpBitmapStore> store = New<TBmpBitmapStore>();
  store->Bitmap = Bitmap;
  store->Owns = true;
  store->Level = Level;
  store->Setup(Name, Whole, Bitmap->PixelFormat, LevelProcFactory);
  return store;
}

void TBmpBitmapStore::LoadMipLevel(int32_t Level, TLevelRec& Entry) {
  if (Level >= this->Level) {
    Entry = Level == this->Level ? TLevelRec{Bitmap, false, Level} : TLevelRec{};
    return;
  }
  Entry = TLevelRec{};
  Ref<TDirectBitmap> bmp;
  TBmpDecodeLevel decode;
  decode.Asked = Level;
  decode.MayRefuse = false;
  if (Stream) {
    try {
      Stream->SetPosition(Start);
      bmp = DecodeBmpStream(Stream, true, &decode);
    } catch (const EPictureBudget&) {
      // Refused: the caller learns it, and the decode's charge goes with it.
      throw;
    } catch (...) {
      bmp = nullptr;
    }
  }
  TPictureCharge charge = std::move(decode.Charge);
  Ref<TBitmap> made;
  if (bmp && decode.Made == Level) {
    made = TSysDirectWrapper::Create(bmp.Detach(), true);
  } else {
    // The blank level is charged like a decoded one, before it is made.
    const TPoint size = PictureLevelSize(Params.Size, Level);
    charge.Release();
    charge.Force(PictureBytes(size, Params.PixelFormat));
    made = CreateSysBitmap(size.X, size.Y, Params.PixelFormat);
  }
  Charge.Join(std::move(charge));
  Entry = TLevelRec{made.Detach(), true, Level};
}

void TBmpBitmapStore::Dispose() {
  TWrapperBitmapStore::Dispose();
  if (Stream) Free(Stream);
  Stream = nullptr;
}

Ref<TBitmapStore> LoadBmpStore(TStream* Stream, const String& FileName, bool OwnsStream,
                               const TLevelProcFactory& LevelProcFactory) {
  // 1.
  const int64_t p = Stream->GetPosition();
  // 2. The decoded bitmap at its opening level when the stream stays for
  // the levels below (else whole), wrapped, in a store that owns the
  // wrapper.
  try {
    TBmpDecodeLevel decode;
    decode.Asked = OwnsStream ? -1 : 0;
    Ref<TDirectBitmap> bmp = DecodeBmpStream(Stream, true, &decode);
    if (!bmp) {
      Stream->SetPosition(p);
      return nullptr;
    }
    Ref<TSysDirectWrapper> wrapper = TSysDirectWrapper::Create(bmp.Detach(), true);
    Ref<TBmpBitmapStore> store =
        TBmpBitmapStore::Create(FileName, wrapper.Detach(), decode.Whole, decode.Made, LevelProcFactory);
    store->Charge = std::move(decode.Charge);
    if (decode.Made > 0) {
      store->Stream = Stream;
      store->Start = p;
    } else if (OwnsStream) {
      Free(Stream);
    }
    return store;
  } catch (...) {
    // 3. Whatever was made is freed by its handles.
    Stream->SetPosition(p);
    return nullptr;
  }
}

void RegisterBmpLoader() { RegisterImageLoader(LoadBmpStore, {u".bmp", u".dib"}); }
