// Picture stores and the picture-loader registry.
//
// A store (`TBitmapStore`) is one decoded picture: its name, full size and
// native pixel format, a cache of bitmaps per mip level, format and class,
// its embedded colour profile, a load call-back for long decodes and a list
// of tags other parts attach (3D textures, the frame layout of an animated
// picture). Level 0 is the full picture, level N half of level N − 1 rounded
// up. An image (`TImage`) is a light reference to a store.
//
// The registry asks the loaders registered for a file's extension, in
// registration order, for a store. It is filled at start-up and read
// afterwards without a lock.
//
// Limits: no loader decodes a picture of more than MaxPicturePixels pixels
// (PictureSizeAllowed); the pixels decoders make are charged to the picture
// budget (kvPictureBudget.h), which refuses pictures past it, and so are
// the converted and halved copies a store caches (whatever the budget
// holds: the picture was taken on) until the store goes; cached bitmaps are
// never evicted.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/lists/kvLists.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/pictures/kvPictureBudget.h"

class TStream;
class TImage;

// The largest picture any loader decodes: 2^28 pixels (1 GiB at 4 bytes a
// pixel). Headers allow far more; larger pictures are refused like
// unreadable ones.
inline constexpr int64_t MaxPicturePixels = int64_t(1) << 28;
// Whether a W × H picture may be decoded: both at least 1 and the product,
// taken in 64 bits, at most MaxPicturePixels.
bool PictureSizeAllowed(int64_t Width, int64_t Height);

struct TImageParams {
  String Name;  // the picture's file name
  TPoint Size;  // level 0
  TPixelFormat* PixelFormat = nullptr;  // the decoder's native format
};

// One level as made by a decoder: Owned False when the bitmap belongs to
// someone else (no reference is held then).
struct TLevelRec {
  TBitmap* Bitmap = nullptr;
  bool Owned = false;
  int32_t Level = 0;
};

// The bitmaps cached for one level; the length of Bitmaps is the capacity.
// FirstOwned is 0 when the first bitmap belongs to the cache, 1 when not;
// every later one does.
struct TLevelCache {
  std::vector<TBitmap*> Bitmaps;
  int32_t Count = 0;
  int32_t FirstOwned = 0;
};

class TBitmapStore;
// A level procedure: applied by a store to every level its decoder makes
// (it may replace Entry's bitmap).
using TLevelProc = void (*)(TBitmapStore* Store, TLevelRec& Entry);
// Called once by a store when it is made, with its parameters (which it may
// change: a quarter turn swaps width and height); answers the level
// procedure for that picture, or nil.
using TLevelProcFactory = TMethod<TLevelProc(TImageParams&)>;

class TBitmapStore : public TRefObject {
  KV_CLASS(TBitmapStore)
  TBitmapStore();

  TCriticalSection* TagsLock = nullptr;    // guards Tags
  TCriticalSection* LevelsLock = nullptr;  // guards Levels and the decoder; re-entrant
  std::vector<TLevelCache> Levels;         // index = level
  TList* Tags = nullptr;                   // owned tags, made on first use
  TImageParams Params;
  TColorProfile* ColorProfile = nullptr;   // owned; the embedded profile or nil
  TLoadCallBack Callback;                  // given to every bitmap of the store
  TPictureCharge CopiesCharge;             // the converted and halved copies the cache owns
  // Set when the budget refused a level or copy of this picture to its
  // maker: the picture then shows the load error, until memory comes back
  // (IsRefused).
  std::atomic<bool> Refused{false};
  // The budget's generation read before the refused attempt.
  std::atomic<int64_t> RefusedGeneration{0};

  // Marks the picture refused at Generation (PictureBudgetGeneration read
  // before the attempt).
  void MarkRefused(int64_t Generation) {
    RefusedGeneration = Generation;
    Refused = true;
  }
  // Refused, and memory has not come back since: once the budget's
  // generation moved on, the mark goes and the picture is tried again.
  bool IsRefused() {
    if (!Refused) return false;
    if (RefusedGeneration.load() == PictureBudgetGeneration()) return true;
    Refused = false;
    return false;
  }

 private:
  std::mutex RequestLock;
  std::vector<std::pair<int32_t, TPixelFormat*>> Requested;  // handed off, not done

 public:

  // Makes level Level; the format and class are hints.
  virtual void GetMipLevel(TLevelRec& Entry, int32_t Level, TPixelFormat* PixelFormat, TBitmapClass BitmapClass) = 0;
  // The bitmap that answers a request, or nil: here Bitmap when it matches.
  virtual TBitmap* MatchBitmap(TBitmap* Bitmap, TBitmapClass BitmapClass, TPixelFormat* PixelFormat);

  // The bitmap of Level in that format and class (nil: any), made on first
  // request and cached; it lives as long as the store.
  TBitmap* GetLevelBitmap(int32_t Level, TPixelFormat* PixelFormat, TBitmapClass BitmapClass);
  // That bitmap when it is made already, else nil; never waits (nil while
  // another thread makes a level of the store).
  TBitmap* FindLevelBitmap(int32_t Level, TPixelFormat* PixelFormat, TBitmapClass BitmapClass);
  // Hands the making of that bitmap off as a job of the calling thread's
  // sink (HandOffPictureJob), charged strictly: a level the budget refuses,
  // or one that cannot be read, sets Refused. A level already asked for is
  // not asked again while its job waits. False when the thread hands
  // nothing off.
  bool HandOffLevelBitmap(int32_t Level, TPixelFormat* PixelFormat, TBitmapClass BitmapClass);

  // Enters TagsLock and answers Tags (made when Create is set, else maybe
  // nil); UnlockTags leaves the lock.
  TList* LockTags(bool Create);
  void UnlockTags();
  // Tags, made on first use, without the lock.
  TList* GetTags();
  // Appends Tag under the lock; the store takes over the caller's reference.
  void AddTag(TObject* Tag);
  // Under the lock, the first tag that is a T; nil for a nil store or one
  // without tags (the list is not made).
  template <class T>
  static T* FindTag(TBitmapStore* Store) {
    if (!Store) return nullptr;
    TScopedLock guard(Store->TagsLock);
    T* found = nullptr;
    int32_t index = 0;
    if (Store->Tags && Store->Tags->FindByClass<T>(index)) found = static_cast<T*>(Store->Tags->Get(index));
    return found;
  }

 protected:
  void Dispose() override;
};

class TImage : public TRefObject {
  KV_CLASS(TImage)
  TBitmapStore* Store = nullptr;  // one reference held
  TImageParams Params;            // the store's, copied at creation
  TList* Tags = nullptr;          // the image's own tags, owned

  // Store must be given (assertion); the image takes a reference to it.
  static Ref<TImage> Create(TBitmapStore* Store);
  // The full picture in the store's native format.
  TBitmap* GetBitmap();
  TList* GetTagList();
  // A new image on the same store.
  virtual Ref<TImage> Clone();

 protected:
  void Dispose() override;
};

// The deepest level still larger than Width × Height in both directions;
// 0 when level 0 is not. Width and Height at least 1 (assertion).
int32_t MipLevelForSize(const TPoint& Size, int32_t Width, int32_t Height);

// Frees the object Ref points to and clears Ref; True when there was one.
template <class T>
bool FreeImageRef(T*& Ref) {
  if (!Ref) return false;
  FreeAndNil(Ref);
  return true;
}
// FreeImageRef on the first min(size, Count) entries (none for a negative
// Count); answers that number.
template <class T>
int32_t FreeImageArray(std::vector<T*>& Refs, int32_t Count) {
  const int32_t n = int32_t(std::clamp<int64_t>(Count, 0, int64_t(Refs.size())));
  for (int32_t i = 0; i < n; ++i) FreeImageRef(Refs[size_t(i)]);
  return n;
}

// A picture made from a ready bitmap; nil for nil. With Owns the caller's
// reference to Bitmap passes on.
using TImageFromBitmapHook = Ref<TImage> (*)(TBitmap* Bitmap, bool Owns, const String& Name);
extern TImageFromBitmapHook ImageFromBitmapHook;

// The orientation procedures (orientation 3, 6 and 8), installed by
// SysImage, handed out by the level-procedure factory of a show.
extern TLevelProc LevelProcRotate180;
extern TLevelProc LevelProcRotate90;
extern TLevelProc LevelProcRotate270;

// ---------------------------------------------------------------------------
// The registry

// A loader: a store for the stream, or nil when it does not take it (leaving
// the stream's position where it found it). With OwnsStream the caller's
// reference to Stream passes to the loader that answers.
using TImageLoaderFunc = Ref<TBitmapStore> (*)(TStream* Stream, const String& FileName, bool OwnsStream,
                                               const TLevelProcFactory& LevelProcFactory);

struct TImageLoader {
  TImageLoaderFunc Loader = nullptr;
  std::vector<String> Extensions;  // each beginning with "."
};

// Appends a loader; each extension normalised by NormalizeExtMask.
void RegisterImageLoader(TImageLoaderFunc Loader, const std::vector<String>& Extensions);
const std::vector<TImageLoader>& ImageLoaders();
// Puts back a list read earlier from ImageLoaders (tests that register
// loaders of their own leave the registry as they found it).
void RestoreImageLoaders(const std::vector<TImageLoader>& Loaders);
// Skips leading characters below 33 and then one "*", and puts "." in front
// of a non-empty rest that lacks it: "  *png" → ".png".
String NormalizeExtMask(const String& Mask);

// Asks the loaders of FileName's extension (all of them for none), in
// registration order; ".bmp" holding a PNG signature counts as ".png". Nil
// when none answers (an owned stream is then released).
Ref<TBitmapStore> LoadBitmapStore(TStream* Stream, const String& FileName, bool OwnsStream,
                                  const TLevelProcFactory& LevelProcFactory);
// The store found, wrapped in an image; nil when no loader took the stream.
Ref<TImage> LoadImage(TStream* Stream, const String& FileName, bool OwnsStream);
Ref<TImage> LoadImageFromStream(TStream* Stream, const String& FileName);
// Through kvStream::ReadFile ("RES:" names too); nil when it cannot open.
Ref<TImage> LoadImageFromFile(const String& FileName);
// Pictures built into the program.
Ref<TImage> LoadImageFromBytes(const TByteString& Bytes, const String& FileName);
