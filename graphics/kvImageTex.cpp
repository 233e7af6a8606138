/*
 * Finds or creates the texture list kept as a tag on a picture's store, and chooses the pixel
 * format in which level 0 is fetched for a texture.
 */
#include "graphics/kvImageTex.h"

#include "foundation/kxExceptions.h"

void TImageTexStore::Dispose() {
  Clear();
  TList::Dispose();
}

TImageTexStore* GetImageTexStore(TImage* Image) {
  if (!Image) return nullptr;
  TBitmapStore* store = Image->Store;
  struct TTagsGuard {
    TBitmapStore* Store;
    ~TTagsGuard() { Store->UnlockTags(); }
  };
  TList* tags = store->LockTags(true);
  // Declared after LockTags has returned, the guard unlocks on every way out, exceptions included.
  // Search and add share one lock, so two callers cannot both add a list.
  TTagsGuard guard{store};
  int32_t index = 0;
  if (tags->FindByClass<TImageTexStore>(index)) return static_cast<TImageTexStore*>(tags->Get(index));
  TImageTexStore* texStore = New<TImageTexStore>().Detach();
  tags->Add(texStore);
  return texStore;
}

TSysBitmap* GetTextureBitmap(TImage* Image, bool AllowAlpha, bool AllowPremultiplied, bool ForcePremultiplied) {
  KvAssert(Image != nullptr);
  const TPixelFormat* own = Image->Params.PixelFormat;
  TPixelFormat* format = pfA8R8G8B8;
  // A picture without a pixel format counts as having no alpha, and this test comes first, so
  // ForcePremultiplied has no effect there.
  if (!AllowAlpha || !own || !own->HasAlpha)
    format = pfR8G8B8;
  else if (ForcePremultiplied || (AllowPremultiplied && own->Premultiplied))
    format = pfA8r8g8b8;
  // The cast answers null when the level's bitmap is of another class.
  return dynamic_cast<TSysBitmap*>(Image->Store->GetLevelBitmap(0, format, TSysBitmap::Class()));
}
