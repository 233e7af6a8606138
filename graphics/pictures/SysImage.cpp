#include "graphics/pictures/SysImage.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmapUtils.h"

namespace {

// The working bitmap of a level procedure.
TSysBitmap* SysBitmapOf(TBitmap* B, TPixelFormat* Format) {
  auto* sys = dynamic_cast<TSysBitmap*>(B);
  return sys && sys->PixelFormat == Format ? sys : nullptr;
}

TSysBitmapStore* SysStore(TBitmapStore* Store) {
  auto* s = dynamic_cast<TSysBitmapStore*>(Store);
  KvAssert(s != nullptr);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSysBitmapStore

void TSysBitmapStore::Setup(const String& Name, const TPoint& Size, TPixelFormat* PixelFormat,
                            const TLevelProcFactory& LevelProcFactory) {
  Params = TImageParams{Name, Size, PixelFormat};
  if (LevelProcFactory) LevelProc = LevelProcFactory(Params);
}

void TSysBitmapStore::GetMipLevel(TLevelRec& Entry, int32_t Level, TPixelFormat* PixelFormat,
                                  TBitmapClass BitmapClass) {
  // 1. Levels count from 0.
  if (Level < 0) KvAssertFail("TSysBitmapStore.GetMipLevel - Index<0");
  // 2. What the decoder makes itself, through the level procedure.
  Entry = TLevelRec{};
  LoadMipLevel(Level, Entry);
  if (Entry.Bitmap) {
    Entry.Bitmap->Callback = Callback;
    if (LevelProc) {
      LevelProc(this, Entry);
      if (Entry.Bitmap) Entry.Bitmap->Callback = Callback;
    }
    return;
  }
  // Level 0 has no level above it: the caller reports the missing bitmap.
  if (Level == 0) return;
  // 3. Otherwise the level above, halved: pictures with alpha are halved
  // premultiplied so that transparent pixels do not bleed colour.
  const bool alpha = Params.PixelFormat && Params.PixelFormat->HasAlpha;
  TPixelFormat* working = alpha ? pfA8r8g8b8 : pfR8G8B8;
  TPixelFormat* output = !alpha ? working : PixelFormat == pfA8r8g8b8 ? pfA8r8g8b8 : pfA8R8G8B8;
  // 4. The source. Every copy made here is charged while it lives: the
  // temporaries until they go, the level with the store's copies.
  TSysBitmap* source = nullptr;
  Ref<TSysBitmap> temporary;
  TPictureCharge temporaries;
  if (Level == 1) {
    TBitmap* full = GetLevelBitmap(0, nullptr, nullptr);
    source = SysBitmapOf(full, working);
    if (!source && working == pfA8r8g8b8) {
      temporaries.Force(PictureBytes(full->Size(), pfA8r8g8b8));
      temporary = CreateSysBitmap(full->Width, full->Height, pfA8r8g8b8);
      KvAssert(temporary != nullptr);
      temporary->CopyFrom(full);
      source = temporary.Get();
    }
  }
  if (!source) source = static_cast<TSysBitmap*>(GetLevelBitmap(Level - 1, working, TSysBitmap::Class()));
  // 5. The destination, half the size rounded up.
  const int32_t w = (source->Width + 1) / 2, h = (source->Height + 1) / 2;
  TPictureCharge halved;  // the store's once the level is made
  halved.Force(PictureBytes(TPoint{w, h}, output));
  Ref<TSysBitmap> dest;
  if ((!PixelFormat || PixelFormat == output) && BitmapClass && ClassInheritsFrom(BitmapClass, TSysBitmap::Class())) {
    Ref<TBitmap> made = DefBitmapClass(w, h, output, BitmapClass, nullptr, Callback);
    if (auto* sys = dynamic_cast<TSysBitmap*>(made.Get())) dest = Ref<TSysBitmap>(sys);
  }
  if (!dest) dest = CreateSysBitmap(w, h, output);
  KvAssert(dest != nullptr);
  dest->Callback = Callback;
  // 6. Halve; straight alpha output goes through a premultiplied bitmap.
  const int32_t bpp = working->BytesPerPixel;
  KvAssert(bpp == 3 || bpp == 4);
  auto halve = bpp == 3 ? HalveBitmap24 : HalveBitmap32;
  if (output == working) {
    halve(source, dest.Get());
  } else {
    temporaries.Force(PictureBytes(TPoint{w, h}, working));
    Ref<TSysBitmap> premultiplied = CreateSysBitmap(w, h, working);
    KvAssert(premultiplied != nullptr);
    premultiplied->Callback = Callback;
    halve(source, premultiplied.Get());
    dest->CopyFrom(premultiplied.Get());
  }
  // 7. Halved levels skip LevelProc: their source was already turned.
  CopiesCharge.Join(std::move(halved));
  Entry = TLevelRec{dest.Detach(), true, Level};
}

TBitmap* TSysBitmapStore::MatchBitmap(TBitmap* Bitmap, TBitmapClass BitmapClass, TPixelFormat* PixelFormat) {
  auto* wrapper = dynamic_cast<TSysDirectWrapper*>(Bitmap);
  if (wrapper && BitmapClass && ClassInheritsFrom(BitmapClass, TDirectBitmap::Class()))
    return BitmapMatches(wrapper->Direct, PixelFormat, BitmapClass) ? wrapper->Direct : nullptr;
  return TBitmapStore::MatchBitmap(Bitmap, BitmapClass, PixelFormat);
}

void TSysBitmapStore::ConvertLevel(TLevelRec& Entry, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                                   const TLoadCallBack& Callback) {
  KvAssert(PixelFormat != nullptr);
  TPictureCharge copy;
  const int64_t bytes = ChargeLevelCopy(Entry, PictureBytes(Entry.Bitmap->Size(), PixelFormat), copy);
  Ref<TBitmap> converted = ConvertBitmap(Entry.Bitmap, PixelFormat, BitmapClass, Callback);
  KvAssert(converted != nullptr);
  SetLevelBitmap(Entry, converted.Detach(), true, Callback);
  KeepLevelCopy(bytes, copy);
}

int64_t TSysBitmapStore::ChargeLevelCopy(const TLevelRec& Entry, int64_t Bytes, TPictureCharge& Charge) {
  Charge.Force(Bytes);
  // What the copy adds once the level it replaces is gone: all of it when
  // that level was not the store's, else what it has beyond that level.
  const int64_t replaced = Entry.Owned ? PictureBytes(Entry.Bitmap->Size(), Entry.Bitmap->PixelFormat) : 0;
  return std::max<int64_t>(Bytes - replaced, 0);
}

void TSysBitmapStore::KeepLevelCopy(int64_t Bytes, TPictureCharge& Charge) {
  Charge.Keep(Bytes);
  CopiesCharge.Join(std::move(Charge));
}

void TSysBitmapStore::SetLevelBitmap(TLevelRec& Entry, TBitmap* Bitmap, bool Owned, const TLoadCallBack& Callback) {
  if (Entry.Owned) Free(Entry.Bitmap);
  Entry.Bitmap = Bitmap;
  Entry.Owned = Owned;
  if (Bitmap) Bitmap->Callback = Callback;
}

TPixelFormat* TSysBitmapStore::RotationFormat() const {
  return Params.PixelFormat && Params.PixelFormat->HasAlpha ? pfA8R8G8B8 : pfR8G8B8;
}

void TSysBitmapStore::Rotate180Level(TLevelRec& Entry) {
  TPixelFormat* working = RotationFormat();
  // Turned in place: only an owned working bitmap.
  if (!Entry.Owned || !SysBitmapOf(Entry.Bitmap, working)) ConvertLevel(Entry, working, TSysBitmap::Class(), Callback);
  auto* b = static_cast<TSysBitmap*>(Entry.Bitmap);
  (working->BytesPerPixel == 3 ? RotateBitmap180_24 : RotateBitmap180_32)(b);
}

void TSysBitmapStore::Rotate90Level(TLevelRec& Entry) { TurnLevel(Entry, true); }

void TSysBitmapStore::Rotate270Level(TLevelRec& Entry) { TurnLevel(Entry, false); }

void TSysBitmapStore::TurnLevel(TLevelRec& Entry, bool Clockwise) {
  TPixelFormat* working = RotationFormat();
  if (!SysBitmapOf(Entry.Bitmap, working)) ConvertLevel(Entry, working, TSysBitmap::Class(), Callback);
  auto* src = static_cast<TSysBitmap*>(Entry.Bitmap);
  // A new bitmap with width and height exchanged.
  TPictureCharge copy;
  const int64_t bytes = ChargeLevelCopy(Entry, PictureBytes(TPoint{src->Height, src->Width}, working), copy);
  Ref<TSysBitmap> turned = CreateSysBitmap(src->Height, src->Width, working);
  KvAssert(turned != nullptr);
  const bool b24 = working->BytesPerPixel == 3;
  if (Clockwise)
    (b24 ? RotateBitmapCW24 : RotateBitmapCW32)(src, turned.Get());
  else
    (b24 ? RotateBitmapCCW24 : RotateBitmapCCW32)(src, turned.Get());
  SetLevelBitmap(Entry, turned.Detach(), true, Callback);
  KeepLevelCopy(bytes, copy);
}

// ---------------------------------------------------------------------------
// TWrapperBitmapStore

Ref<TWrapperBitmapStore> TWrapperBitmapStore::Create(const String& Name, TBitmap* Bitmap, bool Owns,
                                                     const TLevelProcFactory& LevelProcFactory) {
  KvAssert(Bitmap != nullptr);
  Ref<TWrapperBitmapStore> store = New<TWrapperBitmapStore>();
  store->Bitmap = Bitmap;
  store->Owns = Owns;
  store->Setup(Name, Bitmap->Size(), Bitmap->PixelFormat, LevelProcFactory);
  return store;
}

void TWrapperBitmapStore::LoadMipLevel(int32_t Level, TLevelRec& Entry) {
  Entry = Level == 0 ? TLevelRec{Bitmap, false, 0} : TLevelRec{};
}

void TWrapperBitmapStore::Dispose() {
  // The cache frees its own bitmaps first; level 0 is not one of them.
  TSysBitmapStore::Dispose();
  if (Owns) Free(Bitmap);
  Bitmap = nullptr;
  Charge.Release();
}

// ---------------------------------------------------------------------------

Ref<TImage> ImageFromBitmap(TBitmap* Bitmap, bool Owns, const String& Name) {
  if (!Bitmap) return nullptr;
  TBitmap* held = Bitmap;
  bool owns = Owns;
  if (auto* direct = dynamic_cast<TDirectBitmap*>(Bitmap)) {
    // Wrapped: the wrapper owns the bitmap when Owns, the store the wrapper.
    held = TSysDirectWrapper::Create(direct, Owns).Detach();
    owns = true;
  } else if (!dynamic_cast<TSysBitmap*>(Bitmap)) {
    // Another kind of bitmap: copied into a system bitmap the store owns.
    Ref<TSysBitmap> copy = CreateSysBitmap(Bitmap->Width, Bitmap->Height, Bitmap->PixelFormat);
    KvAssert(copy != nullptr);
    copy->CopyFrom(Bitmap);
    if (Owns) Free(Bitmap);
    held = copy.Detach();
    owns = true;
  }
  Ref<TWrapperBitmapStore> store = TWrapperBitmapStore::Create(Name, held, owns, TLevelProcFactory());
  return TImage::Create(store.Get());
}

Ref<TSysBitmap> CreateChargedBitmap(const TPoint& Size, TPixelFormat* Format, TPictureCharge& Charge) {
  if (!Format || !PictureSizeAllowed(Size.X, Size.Y)) return nullptr;
  TPictureCharge charge;
  if (!charge.Take(PictureBytes(Size, Format))) return nullptr;
  Ref<TSysBitmap> bitmap = CreateSysBitmap(Size.X, Size.Y, Format);
  if (bitmap) Charge.Join(std::move(charge));
  return bitmap;
}

Ref<TSysBitmap> CreateCountedBitmap(const TPoint& Size, TPixelFormat* Format, TPictureCharge& Charge) {
  Charge.Force(PictureBytes(Size, Format));
  return CreateSysBitmap(Size.X, Size.Y, Format);
}

Ref<TImage> ImageFromChargedBitmap(TSysBitmap* Bitmap, TPictureCharge&& Charge, const String& Name) {
  if (!Bitmap) return nullptr;
  Bitmap->AddRef();
  Ref<TWrapperBitmapStore> store = TWrapperBitmapStore::Create(Name, Bitmap, true, TLevelProcFactory());
  store->Charge.Join(std::move(Charge));
  return TImage::Create(store.Get());
}

void InitSysImage() {
  ImageFromBitmapHook = ImageFromBitmap;
  LevelProcRotate180 = [](TBitmapStore* Store, TLevelRec& Entry) { SysStore(Store)->Rotate180Level(Entry); };
  LevelProcRotate90 = [](TBitmapStore* Store, TLevelRec& Entry) { SysStore(Store)->Rotate90Level(Entry); };
  LevelProcRotate270 = [](TBitmapStore* Store, TLevelRec& Entry) { SysStore(Store)->Rotate270Level(Entry); };
}
