// The raster helper as the graphics library's `TRasterHelperIntf`.
#include "graphics/text/kvRasterHelperIntf.h"
#include "graphics/text/kvRasterizerTypes.h"
#include "ui/kvRasterizerUtils.h"
#include "ui/kvUi.h"

namespace {

// Adapts a TRasterHelper of its own to the interface; apart from the transform, calls pass
// straight through.
class TRasterHelperService : public TRasterHelperIntf {
  KV_CLASS(TRasterHelperService)
  Ref<TRasterHelper> Helper = TRasterHelper::Create();
  TRasterPointTransform Transform;

  void SetColor(TFColorA Color) override { Helper->Color = Color; }
  void SetTransform(TRasterPointTransform ATransform) override {
    // Kept here because Map reads it for each point. The helper's callback also takes the helper
    // as an argument, so Map bridges the two signatures. An empty transform clears the helper's
    // callback as well, so Map is not reached with nothing to call.
    Transform = ATransform;
    if (Transform) {
      Helper->Transform = TRasterTransform::Of<&TRasterHelperService::Map>(this);
    } else {
      Helper->Transform = nullptr;
    }
  }
  void BeginPaintSize(int32_t W, int32_t H) override { Helper->BeginPaintSize(W, H); }
  bool DrawPath(const TPath& Path, bool EvenOdd) override { return Helper->DrawPath(Path, EvenOdd); }
  Ref<TDirectBitmap> EndPaint() override { return Helper->EndPaint(); }

 protected:
  void Dispose() override {
    Helper = nullptr;
    TRasterHelperIntf::Dispose();
  }

 private:
  TFloatPoint Map(TRasterHelper*, TFloatPoint P) { return Transform(P); }
};

Ref<TRasterHelperIntf> CreateRasterHelperService() {
  return New<TRasterHelperService>();
}

}  // namespace

void InstallRasterHelperService() {
  // Only the function's address is stored; a helper is made at each call of it.
  RasterHelperFactory = &CreateRasterHelperService;
}
