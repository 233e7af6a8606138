/*
 * Blurs the alpha of a picture through the drop shadow and paints the result in one colour into a
 * new bitmap. Radius, Color and the contour must be set before Produce, which reads them on each
 * call.
 */
#include "show/images/kxShadowProducer2.h"

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/SysImage.h"

Ref<TShadowProducer> TShadowProducer::Create(const TProgressEvent& AOnProgress) {
  Ref<TShadowProducer> p = New<TShadowProducer>();
  p->OnProgress = AOnProgress;
  p->DropShadow = TDropShadow::Create(AOnProgress);
  return p;
}

Ref<TImage> TShadowProducer::Produce(TImage* Image) {
  // 1.
  auto* source = dynamic_cast<TSysBitmap*>(Image->Store->GetLevelBitmap(0, pfA8R8G8B8, TSysBitmap::Class()));
  KvAssert(source != nullptr);
  KvAssert(source->GetBytesPerPixel() == 4);
  // 2.
  DropShadow->SetRadius(Radius);
  DropShadow->Execute(source);
  TSysBitmap* alpha = DropShadow->Result.Get();
  KvAssert(alpha->GetBytesPerPixel() == 1);
  // 3.
  TPictureCharge charge;
  Ref<TSysBitmap> out = CreateChargedBitmap(alpha->Size(), pfA8R8G8B8, charge);
  if (!out) return nullptr;
  // Empty pixels keep the colour channels, so filtering at the shadow's edge does not mix in
  // black.
  const TFColorA clear{Color.B, Color.G, Color.R, 0};
  for (int32_t y = 0; y < alpha->Height; ++y) {
    const uint8_t* a = alpha->Rows8[size_t(y)];
    TFColorA* row = out->Rows32[size_t(y)];
    for (int32_t x = 0; x < alpha->Width; ++x) {
      // The first two cases are shortcuts that give the same result as the formula. For a value
      // between them, a Color alpha of 128 with a blurred alpha of 100 gives 50.
      if (a[x] == 0)
        row[x] = clear;
      else if (a[x] == 255)
        row[x] = Color;
      else
        row[x] = TFColorA{Color.B, Color.G, Color.R, uint8_t(uint32_t(Color.A) * a[x] / 255)};
    }
    bool cancel = false;
    if (OnProgress) OnProgress(this, cancel);
    if (cancel) break;
  }
  // 4.
  return ImageFromChargedBitmap(out.Get(), std::move(charge), Image->Params.Name);
}

void TShadowProducer::Dispose() {
  DropShadow = nullptr;
  TRefObject::Dispose();
}
