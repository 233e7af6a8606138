#include "graphics/pictures/png/SysPngLoader.h"

#include <memory>

#include "graphics/pictures/png/SysPngUtils.h"

Ref<TPngBitmapStore> TPngBitmapStore::Create(const String& Name, TPNGObject* Picture,
                                             const TLevelProcFactory& LevelProcFactory) {
  KvAssert(Picture != nullptr);
  Ref<TPngBitmapStore> store = New<TPngBitmapStore>();
  store->Picture = Picture;
  store->Level = Picture->Header()->Level;
  store->Setup(Name, TPoint{int32_t(Picture->Width()), int32_t(Picture->Height())}, PngPixelFormat(Picture, false),
               LevelProcFactory);
  return store;
}

void TPngBitmapStore::Dispose() {
  FreeAndNil(Picture);
  TSysBitmapStore::Dispose();
  Charge.Release();
  File = TByteString();
  FileCharge.Release();
}

namespace {

// The level a decoded picture holds as a bitmap the level cache may own
// (see TPngBitmapStore::LoadMipLevel); the picture's charge joins Charge,
// kept to the bitmap's bytes.
Ref<TSysBitmap> TakePngLevel(TPNGObject* Picture, TPixelFormat* Format, const TPoint& Size, TPictureCharge& Charge) {
  TChunkIHDR* header = Picture->Header();
  Ref<TSysBitmap> bitmap;
  try {
    bitmap = std::move(header->ImageBitmap);
    if (!bitmap) bitmap = ConvertPngToLevel(Picture, header->Level);
  } catch (...) {
    bitmap = nullptr;
  }
  // A failed conversion shows a blank picture of the level's size.
  if (!bitmap) {
    const TPoint level = PictureLevelSize(Size, header->Level);
    bitmap = CreateSysBitmap(level.X, level.Y, Format);
  }
  TPictureCharge charge = std::move(Picture->Charge);
  charge.Keep(int64_t(bitmap->Width) * bitmap->Height * bitmap->GetBytesPerPixel());
  Charge.Join(std::move(charge));
  return bitmap;
}

}  // namespace

void TPngBitmapStore::LoadMipLevel(int32_t Level, TLevelRec& Entry) {
  Entry = TLevelRec{};
  // 1. The opening level, once, from the picture held.
  if (Level == this->Level && Picture) {
    Ref<TSysBitmap> bitmap = TakePngLevel(Picture, Params.PixelFormat, Params.Size, Charge);
    FreeAndNil(Picture);
    Entry = TLevelRec{bitmap.Detach(), true, Level};
    return;
  }
  // 2. Levels below it, decoded again; those above are halved.
  if (Level >= this->Level || File.Length() == 0) return;
  auto picture = std::make_unique<TPNGObject>();
  picture->DecodeToBitmap = true;
  picture->DecodeLevel = Level;
  picture->ChargeMayRefuse = false;
  try {
    Ref<TStringStream> stream = TStringStream::Create(File);
    picture->LoadFromStream(stream.Get());
  } catch (const EPictureBudget&) {
    throw;
  } catch (...) {
    // Whatever was decoded shows; a header that no longer reads cannot
    // happen, the file having been read once.
  }
  if (!picture->HeaderPresent()) return;
  Ref<TSysBitmap> bitmap = TakePngLevel(picture.get(), Params.PixelFormat, Params.Size, Charge);
  Entry = TLevelRec{bitmap.Detach(), true, Level};
}

Ref<TColorProfile> LoadPngColorProfile(TStream* Stream, const String& FileName) {
  TByteDynArray profile = ExtractIccProfile(Stream);
  return CreateColorProfile(TByteString(std::move(profile)), FileName);
}

Ref<TBitmapStore> LoadPngBitmapStore(TStream* Stream, const String& FileName, bool OwnsStream,
                                     const TLevelProcFactory& LevelProcFactory) {
  // 1. Where the picture starts.
  const int64_t start = Stream->GetPosition();
  // 2. Read the whole file; any failure, or a picture without pixels, is
  // no picture.
  auto picture = std::make_unique<TPNGObject>();
  picture->DecodeToBitmap = true;  // colour pictures straight into the level's bitmap
  picture->DecodeLevel = -1;       // the opening level
  try {
    picture->LoadFromStream(Stream);
    if (picture->Width() == 0 || picture->Height() == 0) picture.reset();
  } catch (...) {
    picture.reset();
  }
  // 3. Not taken: the stream stays with the caller, where it was.
  if (!picture) {
    Stream->SetPosition(start);
    return nullptr;
  }
  // 4. The store, with the embedded profile read from the start; a picture
  // decoded to a deeper level keeps its file (to its end chunk) for the
  // levels below, charged while it is held: a picture whose file the budget
  // cannot hold beside its level is refused.
  Ref<TPngBitmapStore> store = TPngBitmapStore::Create(FileName, picture.release(), LevelProcFactory);
  const int64_t end = Stream->GetPosition();
  Stream->SetPosition(start);
  if (store->Level > 0 && end - start < int64_t(INT32_MAX)) {
    if (!store->FileCharge.Take(end - start)) return nullptr;
    TByteDynArray file(size_t(end - start));
    if (Stream->ReadData(TWriteBuffer(file), int32_t(file.size())) == int32_t(file.size()))
      store->File = TByteString(std::move(file));
    else
      store->FileCharge.Release();
    Stream->SetPosition(start);
  }
  try {
    store->ColorProfile = LoadPngColorProfile(Stream, FileName).Detach();
  } catch (...) {
    // Colour management never fails loudly: the picture goes without.
  }
  Stream->SetPosition(end);
  if (OwnsStream) Free(Stream);
  return store;
}

void SysPngLoaderInit() {
  RegisterImageLoader(LoadPngBitmapStore, {u".png"});
  RegisterProfileLoader(LoadPngColorProfile, {u".png"});
}
