/*
 * Caches a picture's tiled textures, charged to the picture budget, in a tag of its bitmap store.
 * GetTexture searches under the store's lock; on a miss it obtains the level, cuts the texture and
 * charges it without that lock, then locks and searches again before adding. HandOffTextureLevel
 * can start the decoding earlier and takes the format from the same LevelFormat, so the later
 * request looks for that very level. A budget refusal marks the picture, and requests that miss
 * the cache return null while the mark holds.
 */
#include "render3d/screen/Dev3DTexStore.h"

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvPictureBudget.h"

void (*TexturePreAddHook)(TTextureSource* Source, TImage* Image, const TTexKey& Key) = nullptr;

bool SameTexKey(const TTexKey& A, const TTexKey& B) {
  if (A.Level != B.Level || A.UseAtlas != B.UseAtlas || A.Premultiplied != B.Premultiplied) return false;
  // Without an atlas the grid plays no part: grids of 1 by 1 and 4 by 4 then match.
  return !A.UseAtlas || (A.Columns == B.Columns && A.Rows == B.Rows);
}

namespace {

// Levels 1 and 9 share bucket 1, so Find still has to compare whole keys.
int32_t BucketOf(const TTexKey& Key) { return int32_t(uint32_t(Key.Level) % TTexStore::BucketCount); }

}  // namespace

TTexItem::TTexItem(TTextureManager6* AOwner, TMultiTexture6* ATexture, const TTexKey& AKey)
    : Owner(AOwner), Texture(ATexture), Key(AKey) {}

void TTexItem::Dispose() {
  // The charge goes first: the pools take over the charge of the tiles
  // they keep.
  Charge.Release();
  FreeAndNil(Texture);
  Owner = nullptr;
  Next = nullptr;
  TRefObject::Dispose();
}

TTexStore::TTexStore() { Lock = New<TCriticalSection>().Detach(); }

// The caller holds Lock and has searched for the key, since a duplicate is not rejected here.
void TTexStore::Add(TTexItem* Item) {
  KvAssert(Item != nullptr);
  TTexItem*& head = Buckets[BucketOf(Item->Key)];
  Item->Next = head;
  head = Item;
}

TTexItem* TTexStore::Find(TTextureManager6* Owner, const TTexKey& Key) const {
  for (TTexItem* i = Buckets[BucketOf(Key)]; i; i = i->Next)
    // An item of a manager that is gone never matches, even when a new
    // manager took its address.
    if (i->Owner == Owner && i->Texture && i->Texture->Manager == Owner && SameTexKey(i->Key, Key)) return i;
  return nullptr;
}

void TTexStore::Dispose() {
  for (TTexItem*& head : Buckets) {
    while (head) {
      TTexItem* item = head;
      // The next item is read first, because disposing an item clears its Next.
      head = item->Next;
      Free(item);
    }
  }
  FreeAndNil(Lock);
  TRefObject::Dispose();
}

TTexStore* GetTexStore(TImage* Image, bool Create) {
  if (!Image) return nullptr;
  TBitmapStore* store = Image->Store;
  // One lock spans search and add, so two threads cannot each add a store.
  TScopedLock guard(store->TagsLock);
  TList* tags = Create ? store->GetTags() : store->Tags;
  if (!tags) return nullptr;
  int32_t index = 0;
  if (tags->FindByClass<TTexStore>(index)) return static_cast<TTexStore*>(tags->Get(index));
  if (!Create) return nullptr;
  TTexStore* texStore = New<TTexStore>().Detach();
  tags->Add(texStore);
  return texStore;
}

namespace {

// The format of the level a texture for Key is made from.
TPixelFormat* LevelFormat(TImage* Image, const TTexKey& Key) {
  TPixelFormat* own = Image->Params.PixelFormat;
  // Only a reduced level of a picture with alpha, wanted premultiplied, changes format; level 0
  // keeps the picture's own.
  if (Key.Level >= 1 && Key.Premultiplied && own && own->HasAlpha) return pfA8r8g8b8;
  return own;
}

}  // namespace

bool HandOffTextureLevel(TImage* Image, const TTexKey& Key) {
  if (!Image || !Image->Store || Key.Level < 0 || !PictureWorkHandedOff()) return false;
  TBitmapStore* picture = Image->Store;
  if (picture->IsRefused()) return false;
  TPixelFormat* format = LevelFormat(Image, Key);
  if (picture->FindLevelBitmap(Key.Level, format, TSysBitmap::Class())) return true;
  return picture->HandOffLevelBitmap(Key.Level, format, TSysBitmap::Class());
}

TTextureSource::TTextureSource(T3DScreen* AScreen) : Screen(AScreen) {
  Manager = New<TTextureManager6>(Screen).Detach();
}

TMultiTexture6* TTextureSource::GetTexture(TImage* Image, const TTexKey& Key) {
  KvAssert(Image != nullptr && Key.Level >= 0);
  TTexStore* store = GetTexStore(Image, true);
  {
    TScopedLock guard(store->Lock);
    // A hit comes before the refusal check, so a cached texture stays available even for a refused
    // picture.
    if (TTexItem* hit = store->Find(Manager, Key)) return hit->Texture;
  }
  // Made outside the lock: decoding and cutting take long.
  TBitmapStore* picture = Image->Store;
  if (picture->IsRefused()) return nullptr;
  // Read before the attempt, so that a refusal is marked with the generation the attempt started
  // in, not a later one.
  const int64_t generation = PictureBudgetGeneration();
  TPixelFormat* format = LevelFormat(Image, Key);
  TSysBitmap* bitmap = nullptr;
  try {
    // Covers just finding and decoding the level; the texture's tiles are charged by hand further
    // down.
    TStrictPictureCharges strict;
    TBitmap* level = picture->FindLevelBitmap(Key.Level, format, TSysBitmap::Class());
    // Null is temporary here: the decode was handed off, and the picture is not marked refused.
    if (!level && picture->HandOffLevelBitmap(Key.Level, format, TSysBitmap::Class())) return nullptr;
    if (!level) level = picture->GetLevelBitmap(Key.Level, format, TSysBitmap::Class());
    bitmap = dynamic_cast<TSysBitmap*>(level);
    if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0) return nullptr;
  } catch (const EPictureBudget&) {
    picture->MarkRefused(generation);
    return nullptr;
  }
  Ref<TMultiTexture6> texture = New<TMultiTexture6>(Manager);
  texture->LoadBitmap(bitmap, false, TRect{0, 0, bitmap->Width, bitmap->Height}, Key.Columns, Key.Rows,
                      Key.Premultiplied, Key.UseAtlas);
  // The texture costs the whole tiles it is cut into, with their levels.
  // The pools' free tiles make room for it when the budget cannot hold it
  // otherwise (it may well take some of them).
  TPictureCharge charge;
  const int64_t bytes = texture->TilesBytes();
  // Free tiles are dropped only after a first refusal, and the charge is retried only if that
  // dropped some.
  if (!charge.Take(bytes) && !(Manager->DropFreeTiles() > 0 && charge.Take(bytes))) {
    picture->MarkRefused(generation);
    return nullptr;
  }
  Ref<TTexItem> item = New<TTexItem>(Manager, texture.Detach(), Key);
  // The item now holds both texture and charge, so they are given up together.
  item->Charge = std::move(charge);
  if (TexturePreAddHook) TexturePreAddHook(this, Image, Key);
  // Declared after item, so on return the lock is released before a losing item frees its texture.
  TScopedLock guard(store->Lock);
  if (TTexItem* there = store->Find(Manager, Key)) return there->Texture;  // the loser's item goes
  TTexItem* added = item.Detach();
  store->Add(added);
  return added->Texture;
}

void TTextureSource::Dispose() {
  FreeAndNil(Manager);
  TRefObject::Dispose();
}
