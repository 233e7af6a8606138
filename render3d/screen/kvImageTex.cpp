/*
 * Keeps device textures of a picture's level 0 in a list hung on its bitmap store, made on the
 * first request from each texture manager. Texture and list point at each other: Index must stay
 * the texture's place, and Store is cleared before the list lets a texture go, or its disposal
 * would try to remove its entry again.
 */
#include "render3d/screen/kvImageTex.h"

#include <vector>

#include "foundation/runtime/kxExceptions.h"

void TImageTex::Dispose() {
  if (Store) {
    KvAssert(Store->Get(Index) == this);
    // Filling the gap with the last entry spares renumbering: of 5 entries, disposing number 1
    // moves number 4 there, and only that one's Index changes.
    const int32_t last = Store->Count() - 1;
    auto* moved = static_cast<TImageTex*>(Store->Get(last));
    Store->Put(Index, moved);
    moved->Index = Index;
    Store->Delete(last);
    Store = nullptr;
  }
  TMultiTexture6::Dispose();
}

TImageTex* TImageTexStore::GetTexture(TTextureManager6* Manager, TImage* Image) {
  if (TImageTex* t = FindTexture(Manager)) return t;
  return CreateTexture(Manager, Image);
}

TImageTex* TImageTexStore::FindTexture(TTextureManager6* Manager) {
  int32_t i = 0;
  while (i < Count()) {
    auto* t = static_cast<TImageTex*>(Get(i));
    if (!t->Manager) {
      // Its manager is gone: the list holds its only reference.
      t->Store = nullptr;
      Delete(i);
      // Deleting shifts the later entries down, so their places are rewritten; i stays to examine
      // the entry that moved in.
      for (int32_t k = i; k < Count(); ++k) static_cast<TImageTex*>(Get(k))->Index = k;
      ::Release(t);
      continue;
    }
    if (t->Manager == Manager) return t;
    ++i;
  }
  return nullptr;
}

TImageTex* TImageTexStore::CreateTexture(TTextureManager6* Manager, TImage* Image) {
  TSysBitmap* bitmap = GetTextureBitmap(Image, true, true, true);
  if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0) return nullptr;
  Ref<TImageTex> t = New<TImageTex>(Manager);
  const bool premultiplied = bitmap->PixelFormat && bitmap->PixelFormat->Premultiplied;
  t->LoadBitmap(bitmap, false, TRect{0, 0, bitmap->Width, bitmap->Height}, 1, 1, premultiplied, false);
  t->Store = this;
  t->Index = Add(t.Get());
  KvAssert(t->Index >= 0);
  // The creation reference passes to the list, to be released by FindTexture or Dispose.
  return t.Detach();
}

void TImageTexStore::Dispose() {
  std::vector<TImageTex*> textures;
  for (int32_t i = 0; i < Count(); ++i) {
    auto* t = static_cast<TImageTex*>(Get(i));
    t->Store = nullptr;
    textures.push_back(t);
  }
  Clear();
  for (TImageTex* t : textures) ::Release(t);
  TList::Dispose();
}

TImageTexStore* GetImageTexStore(TImage* Image) {
  if (!Image) return nullptr;
  TBitmapStore* store = Image->Store;
  TScopedLock guard(store->TagsLock);
  TList* tags = store->GetTags();
  int32_t index = 0;
  if (tags->FindByClass<TImageTexStore>(index)) return static_cast<TImageTexStore*>(tags->Get(index));
  TImageTexStore* texStore = New<TImageTexStore>().Detach();
  tags->Add(texStore);
  return texStore;
}
