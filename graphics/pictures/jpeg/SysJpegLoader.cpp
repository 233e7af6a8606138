#include "graphics/pictures/jpeg/SysJpegLoader.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvByteString.h"
#include "graphics/bitmaps/FastDIB.h"

namespace {

void JpegLog(const String& Line) {
  if (JpegLogProc) JpegLogProc(Line);
}

const std::vector<String> kJpegExtensions = {u".jpg", u".jpeg", u".jpe", u".jfif"};

// An ICC chunk's header inside its APP2 payload: the identifier with its
// terminating zero, the sequence number (from 1) and the chunk count.
constexpr uint8_t kIccIdentifier[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr int32_t kIccHeaderSize = 14;

bool ReadOneByte(TStream* Stream, uint8_t& B) { return Stream->Read(TWriteBuffer(&B, 1), 0, 1) == 1; }

// Count bytes from the stream; bytes past its end stay zero.
TByteDynArray ReadZeroFilled(TStream* Stream, int32_t Count) {
  TByteDynArray bytes(static_cast<size_t>(Count), 0);
  if (Count > 0) Stream->Read(TWriteBuffer(bytes), 0, Count);
  return bytes;
}

bool HasLength(uint8_t M) {
  return (M >= 0xC0 && M <= 0xCF) || (M >= 0xDA && M <= 0xDD) || (M >= 0xE0 && M <= 0xEF) || M == 0xFE;
}

}  // namespace

TJpegLogProc JpegLogProc = WriteLogLine;

// ---------------------------------------------------------------------------
// The store

Ref<TJpegBitmapStore> TJpegBitmapStore::Create(const String& Name, TJpegLoader* Loader,
                                               const TLevelProcFactory& LevelProcFactory) {
  KvAssert(Loader != nullptr);
  Ref<TJpegBitmapStore> store = New<TJpegBitmapStore>();
  store->Loader = Loader;
  ::AddRef(Loader);
  Loader->OnProgress = TJpegProgressEvent::Of<&TJpegBitmapStore::LoaderProgress>(store.Get());
  store->Setup(Name, Loader->GetSize(), pfR8G8B8, LevelProcFactory);
  return store;
}

void TJpegBitmapStore::Dispose() {
  if (Loader) Loader->OnProgress = nullptr;
  FreeAndNil(Loader);
  TSysBitmapStore::Dispose();
  Charge.Release();
  Working.Release();
}

void TJpegBitmapStore::LoadMipLevel(int32_t Level, TLevelRec& Entry) {
  if (Level < 0 || Level > 3) {
    Entry = TLevelRec{};  // the store halves the level above
    return;
  }
  struct TWorkingRelease {
    TPictureCharge& Charge;
    ~TWorkingRelease() { Charge.Release(); }
  } release{Working};
  if (Working.Bytes() == 0) Working.Force(Loader->CoefficientBytes());
  // The opening charge covers the first level made (as far as it goes);
  // later ones add theirs, before they are decoded. A decode that raises
  // (refused past the budget, or broken) gives what it added back.
  const TPoint size = PictureLevelSize(Loader->GetSize(), Level);
  const int64_t bytes = int64_t(size.X) * size.Y * 3;
  TPictureCharge level;
  level.Force(OpeningCharged ? bytes - Charge.Bytes() : bytes);
  Ref<TBitmap> made = LoadLevel(Level);
  const int64_t madeBytes = int64_t(made->Width) * made->Height * 3;
  if (madeBytes > bytes) level.Force(madeBytes - bytes);
  OpeningCharged = false;
  Charge.Join(std::move(level));
  Entry = TLevelRec{made.Detach(), true, Level};
  if (Callback) Callback(1.0f);
}

Ref<TBitmap> TJpegBitmapStore::LoadLevel(int32_t Level) {
  // 1. Colour files come out as blue, green, red.
  Ref<TBitmap> b = Loader->DecodeBitmap(uint8_t(Level));
  if (b->PixelFormat->BitsPerPixel == 24) return b;
  // 2. Grey indices widened through the palette (or as grey values).
  auto* indices = static_cast<TSysBitmap*>(b.Get());
  const int32_t w = b->Width, h = b->Height;
  Ref<TFastDIB> dib = TFastDIB::Create();
  dib->SetSize(w, h, 24);
  const bool palette = Loader->PaletteCount >= 1;
  for (int32_t r = 0; r < h; ++r) {
    if (Callback) Callback(0.5f + float(r) * (0.5f / float(h)));
    const uint8_t* src = indices->Rows8[size_t(r)];
    TFColor* dst = reinterpret_cast<TFColor*>(dib->PictureRow(r));
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = src[x];
      dst[x] = palette ? Loader->Palette[v] : TFColor{v, v, v};
    }
  }
  // 3. The 24-bit bitmap owns its DIB.
  return TDibBitmap::Create(dib.Get(), true, pfR8G8B8);
}

void TJpegBitmapStore::LoaderProgress(int32_t, uint8_t PercentDone) {
  if (Callback) Callback(float(PercentDone) * 0.01f);
}

// ---------------------------------------------------------------------------
// Opening

Ref<TBitmapStore> LoadJpegBitmapStore(TStream* Stream, const String& FileName, bool OwnsStream,
                                      const TLevelProcFactory& LevelProcFactory) {
  // 1. The start-of-image marker.
  const int64_t p = Stream->GetPosition();
  uint8_t sig[2] = {0, 0};
  const int32_t n = Stream->Read(TWriteBuffer(sig), 0, 2);
  Stream->SetPosition(p);
  if (n != 2 || sig[0] != 0xFF || sig[1] != 0xD8) return nullptr;
  // 2. The bytes and the header; any failure means "not a JPEG that opens".
  // The bytes are charged as they are read, refused past the budget.
  Ref<TJpegLoader> loader = TJpegLoader::Create();
  try {
    TStrictPictureCharges strict;
    loader->LoadFromStream(Stream, INT32_MAX);
    const TPoint size = loader->GetSize();
    if (size.X == 0 || size.Y == 0) loader = nullptr;
  } catch (...) {
    loader = nullptr;
  }
  // 3. No picture.
  if (!loader) {
    Stream->SetPosition(p);
    return nullptr;
  }
  // 4. The store and its profile, read from the start and back; the
  // picture budget must hold the level it opens at and what its decode
  // holds besides.
  const TPoint size = loader->GetSize();
  const TPoint opening = PictureLevelSize(size, std::min(PictureOpeningLevel(size), 3));
  const int64_t levelBytes = int64_t(opening.X) * opening.Y * 3, coefficients = loader->CoefficientBytes();
  TPictureCharge charge, working;
  if (!charge.Take(levelBytes + coefficients)) {
    Stream->SetPosition(p);
    return nullptr;
  }
  charge.Keep(levelBytes);
  working.Force(coefficients);
  Ref<TJpegBitmapStore> store = TJpegBitmapStore::Create(FileName, loader.Get(), LevelProcFactory);
  store->Charge = std::move(charge);
  store->Working = std::move(working);
  store->OpeningCharged = true;
  const int64_t q = Stream->GetPosition();
  Stream->SetPosition(p);
  store->ColorProfile = LoadJpegColorProfile(Stream, FileName).Detach();
  Stream->SetPosition(q);
  if (OwnsStream) Free(Stream);
  return store;
}

Ref<TColorProfile> LoadJpegColorProfile(TStream* Stream, const String& FileName) {
  TByteDynArray bytes;
  ReadJpegIccProfile(bytes, Stream);
  TByteString data;
  ByteStrFromArray(data, std::move(bytes));
  return CreateColorProfile(data, FileName);
}

void ReadJpegIccProfile(TByteDynArray& Bytes, TStream* Stream) {
  // 1. Small enough streams only, scanned from their start.
  Bytes.clear();
  if (Stream->GetSize() > kMaxJpegProfileScan) return;
  Stream->SetPosition(0);
  std::map<int32_t, TByteDynArray> chunks;  // by sequence number
  int32_t chunkCount = 0;
  bool first = true;
  for (;;) {
    // 2. A marker's 0xFF.
    uint8_t b;
    if (!ReadOneByte(Stream, b)) {
      JpegLog(u"Jpeg Marker expected");
      break;
    }
    if (b != 0xFF) {
      JpegLog(u"Error: marker expected at " + IntToStr(int32_t(Stream->GetPosition() - 1)));
      break;
    }
    // 3. The code, after any fill bytes (the end of the stream reads as 0).
    uint8_t m = 0;
    if (!ReadOneByte(Stream, m)) m = 0;
    while (m == 0xFF) {
      JpegLog(u"Error: duplicate $FF encountered at " + IntToStr(int32_t(Stream->GetPosition() - 1)));
      if (!ReadOneByte(Stream, m)) m = 0;
    }
    // 4. The file must start with the start of image.
    if (first) {
      first = false;
      if (m != 0xD8) return;
    }
    // 5. The segment's length without the length field, in 16 bits.
    uint16_t raw = 0, length = 0;
    if (HasLength(m) && Stream->GetSize() - Stream->GetPosition() >= 2) {
      raw = Stream->ReadWordBE();
      length = uint16_t(raw - 2);
    }
    const int64_t after = Stream->GetPosition();
    // 6. An ICC chunk: identifier, sequence number and count must be sound;
    // the first chunk of each number counts.
    if (m == 0xE2 && raw >= 2 + kIccHeaderSize) {
      const TByteDynArray head = ReadZeroFilled(Stream, kIccHeaderSize);
      const int32_t seq = head[12], count = head[13];
      const bool sound = std::memcmp(head.data(), kIccIdentifier, sizeof(kIccIdentifier)) == 0 && seq >= 1 &&
                         count >= 1 && seq <= count && (chunkCount == 0 || count == chunkCount);
      if (sound && !chunks.contains(seq)) {
        chunkCount = count;
        chunks[seq] = ReadZeroFilled(Stream, length - kIccHeaderSize);
      }
    }
    // 7. On to the next marker, up to the start of scan.
    // A length past the end goes to the end (partial streams refuse seeks
    // beyond it); the next read then finds no marker.
    Stream->SetPosition(std::min(after + length, Stream->GetSize()));
    if (m == 0xDA || m == 0) break;
  }
  // The chunks in sequence order, when all of them are there.
  if (chunkCount == 0 || int32_t(chunks.size()) != chunkCount) return;
  for (const auto& [seq, part] : chunks) Bytes.insert(Bytes.end(), part.begin(), part.end());
}

void SysJpegLoaderInit() {
  RegisterImageLoader(LoadJpegBitmapStore, kJpegExtensions);
  RegisterProfileLoader(LoadJpegColorProfile, kJpegExtensions);
}
