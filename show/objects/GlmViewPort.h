// Viewports: a viewport object draws its mask content through the shape of
// its mask stencil. Both are among its children; the compositor draws each
// into a pooled render target and blends the masked content onto the slide
// at the viewport's opacity. Stencil and content appear only through that
// composition.
#pragma once

#include "show/objects/kvGlmObjects4.h"

class TImage;
class TGlmMaskStencil;
class TGlmMaskContent;

class TGlmViewPort : public TGlmObject {
  KV_CLASS(TGlmViewPort)
  TImage* Background = nullptr;      // no kind or host sets one
  TGlmMaskStencil* Stencil = nullptr;  // the last such child; not owned
  TGlmMaskContent* Content = nullptr;  // the last such child; not owned

  void Draw(T3DDrawer* Drawer) override;
  void DrawContent(T3DDrawer* Drawer) override;
  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override;
  void InitDefaults() override { Size = TFloatPoint{1, 1}; }
};

// Stencil and content take the viewport's size and are transparent for
// clicks unless their node says otherwise.
class TGlmMaskStencil : public TGlmObject {
  KV_CLASS(TGlmMaskStencil)
  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override;
};

class TGlmMaskContent : public TGlmObject {
  KV_CLASS(TGlmMaskContent)
  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override;
};

// Puts the viewport kinds (9 to 11) in front of the object factory.
void InitGlmViewPort();
