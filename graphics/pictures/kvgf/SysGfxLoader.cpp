#include "graphics/pictures/kvgf/SysGfxLoader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStreamUtils.h"
#include "foundation/streams/kxZlibUnpack.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/strings/kvUTF8.h"
#include "graphics/pictures/bmp/kvBitmapLoader.h"

namespace {

constexpr int32_t kGfxFieldBuckets = 251;
constexpr uint8_t kGfxMagic[4] = {'K', 'V', 'G', 'F'};

// The inflator's output: refuses to grow past Limit, so a payload that
// inflates without bound ends in the inflator's error.
class TBoundedMemoryStream : public TMemoryStream {
  KV_CLASS(TBoundedMemoryStream)
  explicit TBoundedMemoryStream(int64_t Limit) : FLimit(Limit) {}
  int32_t Write(TReadBuffer Buffer, int32_t Offset, int32_t Count) override {
    const int64_t room = FLimit - GetPosition();
    if (room <= 0) return 0;
    return TMemoryStream::Write(Buffer, Offset, int32_t(std::min<int64_t>(Count, room)));
  }

 private:
  int64_t FLimit;
};

// A window over the whole of Source that carries From's progress call-back
// and step size when From is a partial stream.
Ref<TPartialStream> WholeWindow(TStream* Source, bool Owns, TStream* From) {
  Ref<TPartialStream> window = TPartialStream::Create(Source, 0, Source->GetSize(), Owns);
  if (auto* part = dynamic_cast<TPartialStream*>(From)) {
    window->OnProgress = part->OnProgress;
    window->ChunkSize = part->ChunkSize;
  }
  return window;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

bool CheckGfxMagic(TStream* Stream) {
  uint8_t magic[4];
  return Stream->Read(TWriteBuffer(magic), 0, 4) == 4 && std::memcmp(magic, kGfxMagic, 4) == 0;
}

bool ReadGfxString(TStream* Stream, String& Text) {
  Text.clear();
  if (Stream->GetSize() - Stream->GetPosition() < 2) return false;
  const uint16_t length = Stream->ReadWord();
  TByteDynArray bytes(length);
  if (length > 0 && Stream->Read(TWriteBuffer(bytes), 0, length) == length)
    Utf8BytesToWide(Text, bytes, 0, length);
  return true;
}

// ---------------------------------------------------------------------------
// TGfxImage

Ref<TGfxImage> TGfxImage::Create() {
  Ref<TGfxImage> image = New<TGfxImage>();
  image->Fields = New<THashList>(kGfxFieldBuckets).Detach();
  return image;
}

void TGfxImage::Dispose() {
  if (Fields) Fields->Clear(true);
  FreeAndNil(Fields);
  FreeAndNil(Bitmap);
  FreeAndNil(Payload);
  PayloadCharge.Release();
  Charge.Release();
  TRefObject::Dispose();
}

TFieldValue* TGfxImage::FindField(const String& Name) {
  TKeyItem* item = nullptr;
  if (!Fields->Find(Name, item) || !item) return nullptr;
  return static_cast<TFieldValue*>(item->First());
}

bool TGfxImage::GetFieldString(const String& Name, String& Text) {
  TFieldValue* v = FindField(Name);
  if (!v) return false;
  Text = v->Value;
  return true;
}

bool TGfxImage::GetFieldInt(const String& Name, int32_t& Value) {
  String text;
  if (!GetFieldString(Name, text)) return false;
  int32_t errorPos = 0;
  const int32_t v = ParseInteger(text, errorPos);
  if (errorPos != 0) return false;
  Value = v;
  return true;
}

bool TGfxImage::ReadHeader(TStream* Stream, const String& FileName) {
  const int64_t start = Stream->GetPosition();
  auto fail = [&] {
    Stream->SetPosition(start);
    return false;
  };
  try {
    // 1. and 2. Magic and fields.
    if (!CheckGfxMagic(Stream)) return fail();
    const uint16_t n = Stream->ReadWord();
    for (int32_t i = 0; i < n; ++i) {
      String name, value;
      if (!ReadGfxString(Stream, name) || !ReadGfxString(Stream, value)) return fail();
      auto* field = new TFieldValue();
      field->Value = value;
      Fields->FindOrAdd(name)->Add(field);
    }
    // 3. The required fields; the announced size must be one a picture can
    // have (the green fallback is made in it).
    if (!GetFieldString(u"File", FileField) || !GetFieldInt(u"Width", Width) || !GetFieldInt(u"Height", Height) ||
        !GetFieldInt(u"OriginalSize", OriginalSize))
      return fail();
    if (!PictureSizeAllowed(Width, Height)) return fail();
    // 4. The payload, copied in full, its bytes charged while it is held.
    const int64_t count = Stream->GetSize() - Stream->GetPosition();
    if (!PayloadCharge.Take(count)) return fail();
    Ref<TMemoryStream> copy = New<TMemoryStream>();
    if (count > 0 && copy->CopyFrom(Stream, count) != count) return fail();
    if (copy->GetSize() != std::max<int64_t>(count, 0)) return fail();
    TStream* payload = copy.Get();
    if (dynamic_cast<TPartialStream*>(Stream)) {
      payload = WholeWindow(copy.Get(), true, Stream).Detach();
      copy.Detach();  // the window owns it
    } else {
      copy.Detach();
    }
    FreeAndNil(Payload);
    Payload = payload;
  } catch (const EStreamError&) {
    PayloadCharge.Release();
    return fail();
  } catch (const std::bad_alloc&) {
    PayloadCharge.Release();
    return fail();
  }
  // 5.
  PixelFormat = pfA8R8G8B8;
  SourceName = FileName;
  return true;
}

TBitmap* TGfxImage::GetBitmap() {
  if (!Payload || Bitmap) return Bitmap;
  // 1. and 2. Inflate the payload and decode the BMP inside, the inflated
  // bytes charged while they live; the decoded bitmap takes the place of
  // the announced pixels on the budget.
  const int64_t announced = Charge.Bytes();
  Charge.Release();
  try {
    const int64_t bound = GfxPayloadBound(Width, Height);
    TPictureCharge inflated;
    inflated.Force(bound);
    Ref<TBoundedMemoryStream> output = New<TBoundedMemoryStream>(bound);
    Ref<TInflator> inflator = New<TInflator>();
    Payload->SetPosition(0);
    inflator->Execute(Payload, output.Get());
    output->SetPosition(0);
    Ref<TPartialStream> wrapper = WholeWindow(output.Get(), false, Payload);
    TBmpDecodeLevel level;
    level.MayRefuse = false;  // in the announced pixels' place; refused when strict
    Bitmap = DecodeBmpStream(wrapper.Get(), OpaqueAlphaFix, &level).Detach();
    if (Bitmap) Charge = std::move(level.Charge);
  } catch (const EPictureBudget&) {
    // Refused: nothing is made or kept, the payload stays for a later try
    // and the announced pixels stay charged as they were.
    Charge.Restore(announced);
    throw;
  } catch (...) {
  }
  // 3. A payload that does not inflate or decode (with or without an
  // exception) shows as opaque green of the announced size, charged like
  // the picture it stands for.
  if (!Bitmap) {
    try {
      Charge.Force(PictureBytes(TPoint{Width, Height}, pfA8R8G8B8));
    } catch (const EPictureBudget&) {
      Charge.Restore(announced);
      throw;
    }
    Ref<TDirectBitmap> green = TDirectBitmap::Create(Width, Height, pfA8R8G8B8);
    green->FillRect(TRect{0, 0, Width, Height}, TFColorA{0, 255, 0, 255});
    Bitmap = green.Detach();
  }
  // 4. The payload is done with.
  FreeAndNil(Payload);
  PayloadCharge.Release();
  return Bitmap;
}

// ---------------------------------------------------------------------------
// The store and the profile

Ref<TGfxBitmapStore> TGfxBitmapStore::Create(const String& Name, TGfxImage* Image,
                                             const TLevelProcFactory& LevelProcFactory) {
  if (!Image) KvAssertFail(std::string_view());
  Ref<TGfxBitmapStore> store = New<TGfxBitmapStore>();
  store->Image = Image;
  ::AddRef(Image);
  store->Setup(Name, TPoint{Image->Width, Image->Height}, pfA8R8G8B8, LevelProcFactory);
  return store;
}

void TGfxBitmapStore::LoadMipLevel(int32_t Level, TLevelRec& Entry) {
  // Level 0 stays the image's; the store halves the others.
  Entry = Level == 0 ? TLevelRec{Image->GetBitmap(), false, 0} : TLevelRec{};
}

void TGfxBitmapStore::Dispose() {
  // The level cache goes first: level 0 is the image's bitmap.
  TSysBitmapStore::Dispose();
  FreeAndNil(Image);
}

Ref<TDumpColorProfile> TDumpColorProfile::Create(const String& Name) {
  Ref<TDumpColorProfile> p = New<TDumpColorProfile>();
  p->Name = Name;
  return p;
}

// ---------------------------------------------------------------------------
// Opening

Ref<TBitmapStore> LoadGfxContainer(TStream* Stream, const String& FileName, bool OwnsStream,
                                   const TLevelProcFactory& LevelProcFactory) {
  // 1. The magic, without moving the stream.
  const int64_t p = Stream->GetPosition();
  const bool magic = CheckGfxMagic(Stream);
  Stream->SetPosition(p);
  if (!magic) return nullptr;
  // 2. and 3. The image and its header.
  Ref<TGfxImage> image = TGfxImage::Create();
  if (SameTextFolded(ExtractFileExt(FileName), u".png")) image->OpaqueAlphaFix = false;
  if (!image->ReadHeader(Stream, FileName)) return nullptr;
  if (!image->Charge.Take(PictureBytes(TPoint{image->Width, image->Height}, pfA8R8G8B8))) {
    Stream->SetPosition(p);
    return nullptr;
  }
  // 4. The store, with a profile that only names the file.
  Ref<TGfxBitmapStore> store = TGfxBitmapStore::Create(FileName, image.Get(), LevelProcFactory);
  if (!store->ColorProfile) store->ColorProfile = TDumpColorProfile::Create(FileName).Detach();
  // 5.
  if (OwnsStream) Free(Stream);
  return store;
}

void RegisterGfxLoader() {
  RegisterImageLoader(LoadGfxContainer, {u".kvgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"});
}
