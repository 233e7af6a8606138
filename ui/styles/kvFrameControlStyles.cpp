/*
 * Reads the states, fonts and colours of ordinary controls from a styles store into plain fields.
 * Both Create functions set Store first and then run Init, which does all the reading and works
 * out the accent colours last, from fields already filled. The control version also turns pixel
 * densities into scales and passes name lookups and the dark query on to the store.
 */
#include "ui/styles/kvFrameControlStyles.h"

#include "ui/styles/kvControlStyles.h"

Ref<TColorStyles> TColorStyles::Create(TStylesStore* AStore, float Scale) {
  Ref<TColorStyles> S = New<TColorStyles>();
  S->Store = Ref<TStylesStore>(AStore);
  S->Init(Scale);
  return S;
}

TFColor TColorStyles::AccentColor() const {
  TFColor C;
  LerpFColor(C, TFColor{SelFone.B, SelFone.G, SelFone.R}, TFColor{DefFrame.B, DefFrame.G, DefFrame.R}, 96);
  return C;
}

void TColorStyles::Init(float Scale) {
  DefState = Store->GetState(u"default", u"def", Scale);
  TxtState = Store->GetState(u"txt", u"def", Scale);
  SelState = Store->GetState(u"txt", u"sel", Scale);
  InfoState = Store->GetState(u"default", u"info", Scale);
  DefFont = DefState->Font;
  TxtFont = TxtState->Font;
  SelFont = SelState->Font;
  DlgAccentFont = DefState->Font;
  AccentFont = DefState->Font;
  DefFone = DefState->Fone;
  TxtFone = TxtState->Fone;
  SelFone = SelState->Fone;
  InfoFone = InfoState->Fone;
  DefFrame = DefState->FrameColor;
  TxtFrame = TxtState->FrameColor;
  SelFrame = SelState->FrameColor;
  DlgFone = Store->GetState(u"default", u"dlg", Scale)->Fone;
  // The factor for FaceShade changes sign with the darkness of the store; SelShade is a blend of
  // SelFone and DefFone only when the store is light.
  if (!Store->IsDark) {
    FaceShade = Store->ColorByFactor(0.2f);
    SelShade = LerpFColorA(SelFone, DefFone, 96);
  } else {
    FaceShade = Store->ColorByFactor(-0.2f);
    SelShade = Store->ColorByFactor(0.5f);
  }
  Light3D = Store->ReadColor(u"3DLight", DefFrame);
  HiLight3D = Store->ReadColor(u"3DHiLight", DefFrame);
  Shadow3D = Store->ReadColor(u"3DShadow", DefFrame);
  DkShadow3D = Store->ReadColor(u"3DDkShadow", DefFrame);
  // AccentColor reads SelFone and DefFrame, so both must be assigned before this call.
  const TFColor Accent = AccentColor();
  DlgAccentFont.Color = Accent;
  DlgAccentFont.BkColor = TFColor{DlgFone.B, DlgFone.G, DlgFone.R};
  AccentFont.Color = Accent;
}

Ref<TControlStyles> TControlStyles::Create(TStylesStore* AStore, double DensityX, double DensityY) {
  Ref<TControlStyles> S = New<TControlStyles>();
  S->ScaleX = double(float(DensityX) / 96.0f);
  S->ScaleY = double(float(DensityY) / 96.0f);
  S->Store = Ref<TStylesStore>(AStore);
  S->Init(0);
  // Overwrites every field the first pass filled, so the values end at the horizontal scale: a
  // density of 144 gives 144 / 96 = 1.5.
  S->Init(float(S->ScaleX));
  return S;
}

TStyleItem* TControlStyles::GetStyleItem(const String& Name) { return Store->GetStyleItem(Name); }

bool TControlStyles::IsDark() const { return Store->IsDark; }

void TControlStyles::Dispose() {
  Owned = nullptr;
  TColorStyles::Dispose();
}
