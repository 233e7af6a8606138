/*
 * Adds the viewport kinds to the object factory and draws a viewport by handing its stencil and
 * content children to the drawer. Each draw looks the two children up again, and without both of
 * them nothing is drawn or updated. Other kinds pass on to the hook installed before.
 */
#include "show/objects/GlmViewPort.h"

#include "foundation/ini/kvIni.h"
#include "render3d/compositor/DrawManager3D3.h"

namespace {

TCreateGlmObjectHook PreviousCreateHook = nullptr;

TGlmObject* CreateViewPortObject(uint8_t Kind, TGlmObject* Parent, TGlmObjectProps* Props) {
  switch (Kind) {
    case pot_MaskRoot: return TGlmObject::Create<TGlmViewPort>(Parent, Props);
    case pot_MaskStencil: return TGlmObject::Create<TGlmMaskStencil>(Parent, Props);
    case pot_MaskContent: return TGlmObject::Create<TGlmMaskContent>(Parent, Props);
    default: return PreviousCreateHook ? PreviousCreateHook(Kind, Parent, Props) : nullptr;
  }
}

// The parent's size and "TranspForClick" read again with True as default.
void ReadMaskPart(TGlmObject* Obj, TGlmObjectProps* AProps) {
  if (Obj->Parent) Obj->SetSize(Obj->Parent->Size);
  Obj->TranspForClick = GetBool(FindItem(AProps->Node, u"TranspForClick"), true);
}

}  // namespace

void TGlmViewPort::Draw(T3DDrawer* Drawer) {
  // 1.
  Stencil = nullptr;
  // Cleared on each draw, so a child removed since the last one leaves no stale pointer behind.
  Content = nullptr;
  for (int32_t i = 0; i < GetChildCount(); ++i) {
    TGlmObject* c = GetChild(i);
    if (auto* s = dynamic_cast<TGlmMaskStencil*>(c)) Stencil = s;
    if (auto* m = dynamic_cast<TGlmMaskContent*>(c)) Content = m;
  }
  // 2.
  if (!Stencil || !Content) return;
  // 3.
  if (Visible && IsSideVisible() && !Hidden) {
    DrawContent(Drawer);
    UpdateParams(false);
  } else {
    UpdateParams(true);
  }
}

void TGlmViewPort::DrawContent(T3DDrawer* Drawer) {
  Drawer->DrawViewPortLayers(Stencil, Content, Background, double(GetOpacity()));
}

void TGlmViewPort::ReadProperties(TGlmObjectProps* AProps, bool Reload) {
  // Must be set before the mask parts read their properties, since ReadMaskPart copies this size
  // from the parent.
  SetSize(ReadSlideRelativeSize(this, AProps->Node));
  TGlmObject::ReadProperties(AProps, Reload);
}

void TGlmMaskStencil::ReadProperties(TGlmObjectProps* AProps, bool Reload) {
  TGlmObject::ReadProperties(AProps, Reload);
  ReadMaskPart(this, AProps);
}

void TGlmMaskContent::ReadProperties(TGlmObjectProps* AProps, bool Reload) {
  TGlmObject::ReadProperties(AProps, Reload);
  ReadMaskPart(this, AProps);
}

void InitGlmViewPort() {
  // Call this once: a second call would save CreateViewPortObject as its own predecessor, and an
  // unhandled kind would then recurse without end.
  PreviousCreateHook = CreateGlmObjectHook;
  CreateGlmObjectHook = &CreateViewPortObject;
}
