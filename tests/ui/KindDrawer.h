// A drawer that draws nothing, answers the kind it was made for and takes
// every frame as presented, and the draw-surface link that gives every new
// form one of the asked kind.
#pragma once

#include "ui/forms/kvDevDrawer.h"
#include "ui/forms/kvDrawForm.h"

class TKindDrawer : public TDevDrawer {
  KV_CLASS(TKindDrawer)
  explicit TKindDrawer(uint8_t AKind) : DrawerKind(AKind) {}
  uint8_t DrawerKind = 0;
  uint8_t Kind() override { return DrawerKind; }
  void FillRect(const TRect&, TFColorA) override {}
  void DrawImage(TImage*, const TRect&, TImageDrawParams&) override {}
  bool Present(TRefreshParams*) override { return true; }
};

inline bool KindLink(TDrawForm* Form, uint8_t Kind) {
  Form->SetSurface(TDevDrawSurface::Create(New<TKindDrawer>(Kind)));
  return true;
}
