// The shadow producer: feeds a picture's alpha to the drop shadow and paints
// the blurred alpha in one colour into a new 32-bit picture, larger than the
// input by the blur border on every side.
#pragma once

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "show/images/DropShadow2.h"

class TImage;

class TShadowProducer : public TRefObject {
  KV_CLASS(TShadowProducer)
  Ref<TDropShadow> DropShadow;  // owned
  TProgressEvent OnProgress;    // also the drop shadow's
  TFColorA Color;
  double Radius = 0;  // blur radius in canvas pixels

  static Ref<TShadowProducer> Create(const TProgressEvent& AOnProgress);
  // The drop shadow's curve; load a contour into it before Produce.
  TCurvesData* GetContour() { return DropShadow->Curve.get(); }
  // The blurred shadow of Image's level-0 alpha, in Color, as an "A8R8G8B8"
  // picture named like Image. OnProgress after each row painted; Cancel
  // leaves the remaining rows empty. Its pixels are charged to the picture
  // budget first: nil when the budget cannot hold them.
  Ref<TImage> Produce(TImage* Image);

 protected:
  void Dispose() override;
};
