// A drawer that draws nothing and answers the kind it was made for, and the
// draw-surface link that gives every new form one of the asked kind.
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
};

inline bool KindLink(TDrawForm* Form, uint8_t Kind) {
  Form->SetSurface(TDevDrawSurface::Create(New<TKindDrawer>(Kind)));
  return true;
}
