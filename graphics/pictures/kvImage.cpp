/*
 * Finds a loader for a picture by its file extension and serves the resulting store's levels as
 * bitmaps, made on demand and cached. LoadImage and its wrappers go through LoadBitmapStore, which
 * tries the registered loaders in order, and put the store in a TImage. GetLevelBitmap answers
 * from the level's cache, has GetMipLevel make a level that has no bitmap yet, and converts the
 * level's first bitmap when none fits the request. LevelsLock guards the caches, TagsLock the
 * store's tags, RequestLock the pending background requests. Bitmaps handed out stay the store's;
 * callers must not free them.
 */
#include "graphics/pictures/kvImage.h"

#include <algorithm>
#include <string>

#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "foundation/strings/kxStringUtils.h"

TImageFromBitmapHook ImageFromBitmapHook = nullptr;
TLevelProc LevelProcRotate180 = nullptr;
TLevelProc LevelProcRotate90 = nullptr;
TLevelProc LevelProcRotate270 = nullptr;

namespace {

// Searched front to back, so registration order decides which of two loaders for one extension is
// asked first.
std::vector<TImageLoader> gLoaders;

// The first bytes of every PNG file.
constexpr uint8_t PngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Appends Bitmap to a level's cache: 4 entries first, then doubling.
void CacheAppend(TLevelCache& Cache, TBitmap* Bitmap) {
  // Slots from Count up are spare room, so loops must stop at Count, not at the vector's size. The
  // pointer is stored without taking a reference.
  if (Cache.Count == int32_t(Cache.Bitmaps.size())) Cache.Bitmaps.resize(Cache.Bitmaps.empty() ? 4 : Cache.Bitmaps.size() * 2);
  Cache.Bitmaps[size_t(Cache.Count++)] = Bitmap;
}

// Whether the stream's next 8 bytes are the PNG signature; the position is
// moved back by what was read.
bool StartsWithPngSignature(TStream* Stream) {
  uint8_t head[8] = {};
  const int32_t n = Stream->Read(head, 0, 8);
  if (n > 0) Stream->SetPosition(Stream->GetPosition() - n);
  return n == 8 && std::equal(std::begin(head), std::end(head), std::begin(PngSignature));
}

}  // namespace

bool PictureSizeAllowed(int64_t Width, int64_t Height) {
  // Bounding each side first rejects huge values before they are multiplied.
  if (Width < 1 || Height < 1 || Width > MaxPicturePixels || Height > MaxPicturePixels) return false;
  return Width * Height <= MaxPicturePixels;
}

// ---------------------------------------------------------------------------
// TBitmapStore

TBitmapStore::TBitmapStore()
    : TagsLock(New<TCriticalSection>().Detach()), LevelsLock(New<TCriticalSection>().Detach()) {}

void TBitmapStore::Dispose() {
  // Entries below FirstOwned belong to someone else and are left alone.
  for (TLevelCache& cache : Levels)
    for (int32_t i = cache.FirstOwned; i < cache.Count; ++i) FreeAndNil(cache.Bitmaps[size_t(i)]);
  Levels.clear();
  FreeAndNil(LevelsLock);
  FreeAndNil(TagsLock);
  if (Tags) {
    Tags->FreeItems();
    FreeAndNil(Tags);
  }
  FreeAndNil(ColorProfile);
  // Given back after the converted copies it stands for have been freed above.
  CopiesCharge.Release();
  TRefObject::Dispose();
}

TBitmap* TBitmapStore::MatchBitmap(TBitmap* Bitmap, TBitmapClass BitmapClass, TPixelFormat* PixelFormat) {
  return BitmapMatches(Bitmap, PixelFormat, BitmapClass) ? Bitmap : nullptr;
}

// LevelsLock is held through the decode and the conversion, so two threads cannot make the same
// level twice; the second waits and finds it cached.
TBitmap* TBitmapStore::GetLevelBitmap(int32_t Level, TPixelFormat* PixelFormat, TBitmapClass BitmapClass) {
  TScopedLock guard(LevelsLock);
  if (Level < 0) {
    // The decoder's own check names the fault.
    TLevelRec entry;
    GetMipLevel(entry, Level, PixelFormat, BitmapClass);
    KvAssertFail("Incorrect MipLevelIndex");
  }
  // 1. Room for the level: 4 levels first, then doubling.
  if (size_t(Level) >= Levels.size()) {
    // Level 9 with 4 entries present doubles 4 to 8 to 16. Growing may move the caches, so
    // references into Levels do not outlive it.
    size_t capacity = Levels.empty() ? 4 : Levels.size();
    while (capacity <= size_t(Level)) capacity *= 2;
    Levels.resize(capacity);
  }
  TLevelCache& cache = Levels[size_t(Level)];
  // 2. A cached bitmap that answers the request.
  for (int32_t i = 0; i < cache.Count; ++i)
    if (TBitmap* b = MatchBitmap(cache.Bitmaps[size_t(i)], BitmapClass, PixelFormat)) return b;
  // 3./4. The base to convert: the level's first bitmap, made now if needed.
  TBitmap* base;
  if (cache.Count > 0) {
    base = cache.Bitmaps[0];
  } else {
    TLevelRec entry;
    try {
      GetMipLevel(entry, Level, PixelFormat, BitmapClass);
    } catch (...) {
      // A level procedure refused past the budget: the level it was given
      // goes with it.
      if (entry.Owned) Free(entry.Bitmap);
      throw;
    }
    if (!entry.Bitmap)
      KvAssertFail("\"" + std::string(ClassName()) + ".GetMipLevel(" + std::to_string(Level) + ")\" Not Assigned");
    if (entry.Level != Level) {
      if (entry.Owned) Free(entry.Bitmap);
      KvAssertFail("Incorrect MipLevelIndex");
    }
    // GetMipLevel may have made levels above this one: find the cache again.
    TLevelCache& fresh = Levels[size_t(Level)];
    CacheAppend(fresh, entry.Bitmap);
    // The base sits at index 0: starting at 1 makes Dispose skip a borrowed one. Converted copies
    // are appended after it and are owned either way.
    fresh.FirstOwned = entry.Owned ? 0 : 1;
    if (TBitmap* b = MatchBitmap(entry.Bitmap, BitmapClass, PixelFormat)) return b;
    base = entry.Bitmap;
  }
  // 5. A converted copy, cached and owned, charged before it is made.
  TPixelFormat* format = PixelFormat ? PixelFormat : base->PixelFormat;
  TPictureCharge copy;
  copy.Force(PictureBytes(base->Size(), format));
  Ref<TBitmap> converted = ConvertBitmap(base, format, BitmapClass, Callback);
  if (!converted) KvAssertFail("Invalid Combination Of Bitmap Parameters");
  CacheAppend(Levels[size_t(Level)], converted.Get());
  CopiesCharge.Join(std::move(copy));
  // Detaching leaves the copy's reference with the cache, for Dispose to free.
  return converted.Detach();
}

// Does not wait: null means either that no cached bitmap fits or that the lock is busy, so it does
// not prove the level is missing. Nothing is decoded or converted here.
TBitmap* TBitmapStore::FindLevelBitmap(int32_t Level, TPixelFormat* PixelFormat, TBitmapClass BitmapClass) {
  if (Level < 0 || !LevelsLock->TryEnter()) return nullptr;
  TBitmap* found = nullptr;
  if (size_t(Level) < Levels.size()) {
    const TLevelCache& cache = Levels[size_t(Level)];
    for (int32_t i = 0; i < cache.Count && !found; ++i) found = MatchBitmap(cache.Bitmaps[size_t(i)], BitmapClass, PixelFormat);
  }
  LevelsLock->Leave();
  return found;
}

// True means the level is queued or already pending, and the caller should look for it later;
// false means no job will make it.
bool TBitmapStore::HandOffLevelBitmap(int32_t Level, TPixelFormat* PixelFormat, TBitmapClass BitmapClass) {
  if (!PictureWorkHandedOff()) return false;
  const std::pair<int32_t, TPixelFormat*> request{Level, PixelFormat};
  {
    std::lock_guard<std::mutex> guard(RequestLock);
    if (std::find(Requested.begin(), Requested.end(), request) != Requested.end()) return true;
    Requested.push_back(request);
  }
  // The job's own reference keeps the store alive until the job has run or been dropped.
  Ref<TBitmapStore> self(this);
  auto make = [self, request, BitmapClass] {
    // Read before the work starts, so a refusal is recorded against the budget as it stood when
    // the attempt began.
    const int64_t generation = PictureBudgetGeneration();
    try {
      TStrictPictureCharges strict;
      self->GetLevelBitmap(request.first, request.second, BitmapClass);
    } catch (...) {
      // The exception ends here; the request is still erased below, so the level can be asked for
      // again.
      self->MarkRefused(generation);
    }
    std::lock_guard<std::mutex> guard(self->RequestLock);
    std::erase(self->Requested, request);
  };
  // A level dropped unrun (its slide gone) is asked for again when wanted.
  const bool queued = HandOffPictureJob(
      make,
      [self, request] {
        std::lock_guard<std::mutex> guard(self->RequestLock);
        std::erase(self->Requested, request);
      },
      "level");
  if (!queued) {
    // Without this a request that was never queued would stay listed, and later calls would answer
    // true with nothing on its way.
    std::lock_guard<std::mutex> guard(RequestLock);
    std::erase(Requested, request);
  }
  return queued;
}

// Returns with TagsLock held, even when the result is null, so each call needs a matching
// UnlockTags. With Create false a missing list is not made.
TList* TBitmapStore::LockTags(bool Create) {
  TagsLock->Enter();
  if (Create) return GetTags();
  return Tags;
}

void TBitmapStore::UnlockTags() { TagsLock->Leave(); }

// Expects TagsLock to be held, as LockTags and AddTag do; otherwise two threads could each make a
// list.
TList* TBitmapStore::GetTags() {
  if (!Tags) Tags = New<TList>().Detach();
  return Tags;
}

// The tag passes to the store, whose Dispose frees the list's items.
void TBitmapStore::AddTag(TObject* Tag) {
  TScopedLock guard(TagsLock);
  GetTags()->Add(Tag);
}

// ---------------------------------------------------------------------------
// TImage

Ref<TImage> TImage::Create(TBitmapStore* Store) {
  KvAssert(Store != nullptr);
  Ref<TImage> image = New<TImage>();
  ::AddRef(Store);
  // A plain pointer that carries the reference added above; Dispose gives it back.
  image->Store = Store;
  image->Params = Store->Params;
  return image;
}

TBitmap* TImage::GetBitmap() { return Store->GetLevelBitmap(0, nullptr, nullptr); }

TList* TImage::GetTagList() {
  if (!Tags) Tags = New<TList>().Detach();
  return Tags;
}

// The clone shares the store and so its cached levels; the tags of this image are not carried
// over.
Ref<TImage> TImage::Clone() { return Create(Store); }

void TImage::Dispose() {
  FreeAndNil(Store);
  if (Tags) {
    Tags->FreeItems();
    FreeAndNil(Tags);
  }
  TRefObject::Dispose();
}

// Picks the deepest level still larger than the wanted size on both sides, or 0. For 1000x800
// shown at 200x150 the levels measure 500x400, 250x200 and 125x100, so the answer is 2. An exact
// match does not count as larger: 250x200 gives level 1.
int32_t MipLevelForSize(const TPoint& Size, int32_t Width, int32_t Height) {
  // Halving rounds up and so stops at 1; a wanted size of 0 by 0 would keep the loop running for
  // ever.
  KvAssert(Width >= 1 && Height >= 1);
  int32_t level = -1;
  int64_t w = Size.X, h = Size.Y;
  while (Width < w && Height < h) {
    ++level;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return std::max(level, 0);
}

// ---------------------------------------------------------------------------
// The registry

String NormalizeExtMask(const String& Mask) {
  // Leading blanks and control characters go, then one star, then a missing dot is added: " *.jpg"
  // gives ".jpg" and "png" gives ".png". A bare "*" gives an empty string, with no dot.
  size_t i = 0;
  while (i < Mask.size() && Mask[i] < 33) ++i;
  if (i < Mask.size() && Mask[i] == u'*') ++i;
  String rest = Mask.substr(i);
  if (!rest.empty() && rest[0] != u'.') rest.insert(rest.begin(), u'.');
  return rest;
}

void RegisterImageLoader(TImageLoaderFunc Loader, const std::vector<String>& Extensions) {
  TImageLoader entry{Loader, {}};
  for (const String& e : Extensions) entry.Extensions.push_back(NormalizeExtMask(e));
  // Room for 8 entries at first, then twice as many each time.
  if (gLoaders.size() == gLoaders.capacity()) gLoaders.reserve(std::max<size_t>(8, gLoaders.capacity() * 2));
  gLoaders.push_back(std::move(entry));
}

const std::vector<TImageLoader>& ImageLoaders() { return gLoaders; }

// Replaces the whole list, so loaders registered since the given list was taken are dropped.
void RestoreImageLoaders(const std::vector<TImageLoader>& Loaders) { gLoaders = Loaders; }

Ref<TBitmapStore> LoadBitmapStore(TStream* Stream, const String& FileName, bool OwnsStream,
                                  const TLevelProcFactory& LevelProcFactory) {
  // 1. The extension; a ".bmp" (exactly so) holding PNG data is a ".png".
  String ext = ExtractFileExt(FileName);
  if (ext == u".bmp" && StartsWithPngSignature(Stream)) ext = u".png";
  // 2. The search holds a reference of its own.
  Ref<TStream> search(Stream);
  // 3. The first loader of the extension that answers.
  for (const TImageLoader& entry : gLoaders) {
    // A name without an extension is offered to every loader in turn until one answers.
    bool asked = ext.empty();
    for (size_t i = 0; !asked && i < entry.Extensions.size(); ++i)
      asked = CompareStrEx(entry.Extensions[i], ext, true) == 0;
    if (!asked) continue;
    // After a nil answer the next loader gets the same stream, so a loader that declines must
    // leave its position and ownership as they were.
    if (Ref<TBitmapStore> store = entry.Loader(Stream, FileName, OwnsStream, LevelProcFactory)) return store;
  }
  // 4. None: an owned stream goes with the search's reference.
  if (OwnsStream) Free(Stream);
  return nullptr;
}

Ref<TImage> LoadImage(TStream* Stream, const String& FileName, bool OwnsStream) {
  // The Ref keeps the store until TImage::Create has taken its own reference.
  Ref<TBitmapStore> store = LoadBitmapStore(Stream, FileName, OwnsStream, TLevelProcFactory());
  return store ? TImage::Create(store.Get()) : nullptr;
}

Ref<TImage> LoadImageFromStream(TStream* Stream, const String& FileName) { return LoadImage(Stream, FileName, false); }

Ref<TImage> LoadImageFromFile(const String& FileName) {
  // ReadFile is a hook that may be unset; that and a file it cannot supply both give nil.
  Ref<TStream> stream = kvStream::ReadFile ? kvStream::ReadFile(FileName) : nullptr;
  if (!stream) return nullptr;
  // Detach hands the only reference held here to LoadImage, which owns the stream from then on,
  // whether or not a loader takes it.
  return LoadImage(stream.Detach(), FileName, true);
}

Ref<TImage> LoadImageFromBytes(const TByteString& Bytes, const String& FileName) {
  // The name need not exist on disk for the search: its extension just selects the loaders.
  return LoadImage(TStringStream::Create(Bytes).Detach(), FileName, true);
}
