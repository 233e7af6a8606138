/*
 * Recycles scratch render targets: Acquire hands out the texture released last or makes a new one,
 * and disposing a handed-out texture puts it back on the free list instead of destroying it. The
 * texture's Pool pointer decides between the two, being set while handed out and null while
 * waiting. SetSize has to come before Acquire, since new textures take the pool's current size.
 */
#include "render3d/screen/Dev3DRTPool.h"

#include "foundation/runtime/kvBitUtils.h"
#include "foundation/runtime/kxExceptions.h"

namespace {

uint8_t KindFor(bool Premultiplied, bool HighPrecision, bool Alpha) {
  if (HighPrecision) return 6;
  if (!Premultiplied) return 1;
  return Alpha ? 3 : 2;
}

// Zero and negative sides become 0, and 300 becomes 512.
int32_t PowerOf2(int32_t Side) { return Side <= 0 ? 0 : int32_t(RoundUpToPowerOf2(uint32_t(Side))); }

}  // namespace

TRenderTargetTexture::TRenderTargetTexture(T3DScreen* Screen, const TPoint& ASize, bool APremultiplied,
                                           bool HighPrecision, bool Alpha)
    : TCustomTexture(Screen) {
  SetKind(KindFor(APremultiplied, HighPrecision, Alpha));
  SetPremultiplied(APremultiplied);
  SetSize(ASize);
}

void TRenderTargetTexture::FillBitmap(TSysBitmap*) {}

void TRenderTargetTexture::Dispose() {
  if (TRenderTargetManager* pool = Pool) {
    pool->Release(this);  // the pool's reference keeps the object
    TRefObject::Dispose();  // marks the run; the texture and its registration stay
    return;
  }
  TCustomTexture::Dispose();
}

void TRenderTargetManager::SetSize(const TPoint& ASize) {
  const TPoint s{PowerOf2(ASize.X), PowerOf2(ASize.Y)};
  // Compared after rounding: going from 300 to 400 keeps the free textures, as both give 512.
  if (!(s == Size)) Clear();
  Size = s;
}

Ref<TRenderTargetTexture> TRenderTargetManager::Acquire(T3DScreen* Screen) {
  Ref<TRenderTargetTexture> t;
  if (!Free.empty()) {
    // Adopt takes over the reference that Release added, keeping the count balanced.
    t = Ref<TRenderTargetTexture>::Adopt(Free.back());
    Free.pop_back();
  } else {
    t = New<TRenderTargetTexture>(Screen, Size, Premultiplied, HighPrecision, Alpha);
  }
  t->Pool = this;
  t->GetTexture();
  return t;
}

void TRenderTargetManager::Release(TRenderTargetTexture* Texture) {
  if (!Texture) return;
  KvAssert(Texture->Size == Size);
  KvAssert(Texture->Premultiplied == Premultiplied);
  ::AddRef(Texture);
  Free.push_back(Texture);
  // With Pool null, a later Dispose destroys the texture instead of pooling it again.
  Texture->Pool = nullptr;
}

void TRenderTargetManager::Clear() {
  std::vector<TRenderTargetTexture*> list;
  list.swap(Free);
  for (TRenderTargetTexture* t : list) ::Free(t);
}

void TRenderTargetManager::Dispose() {
  Clear();
  TRefObject::Dispose();
}
