// The text object (declared in kvGlmObjects4.h).
#include "show/objects/kvGlmObjects4.h"

TButtonCaptionHook ButtonCaptionHook = nullptr;

void TGlmText::InitDefaults() { TGlmImage::InitDefaults(); }
void TGlmText::Dispose() { TGlmImage::Dispose(); }
void TGlmText::UpdateGeometry(bool WithChildren) { TGlmImage::UpdateGeometry(WithChildren); }
bool TGlmText::PointToLocal(const TFloatPoint& Point, float& X, float& Y) { return TGlmImage::PointToLocal(Point, X, Y); }
void TGlmText::DrawContent(T3DDrawer* Drawer) { TGlmImage::DrawContent(Drawer); }
void TGlmText::ReadProperties(TGlmObjectProps* AProps, bool Reload) { TGlmImage::ReadProperties(AProps, Reload); }
void TGlmText::Load(TGlmObjectProps* AProps, bool Reload) { ReadProperties(AProps, Reload); }
void TGlmText::Evaluate(double T, bool WithChildren) {
  LastTime = T;
  TGlmImage::Evaluate(T, WithChildren);
}
void TGlmText::ResolveImage() {}
float TGlmText::GetContentOpacity() { return TGlmImage::GetContentOpacity(); }
