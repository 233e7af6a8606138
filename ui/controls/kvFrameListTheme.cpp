/*
 * Chooses the font and colours of list items from a styles object and paints their backgrounds and
 * edges. PrepareItem makes every colour decision; GetItemFont and DrawItem both go through it, so
 * measuring and painting agree. GetListTheme looks up the theme kept for a styles object and has
 * the replaceable factory make one on the first request.
 */
#include "ui/controls/kvFrameListTheme.h"

#include "foundation/lists/kvLists.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/frames/kvDrawFrames.h"
#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvFrameControlStyles.h"

namespace {

Ref<TListTheme> NewPlainListTheme(TColorStyles* Styles) { return TListTheme::Create(Styles); }

TFColorA Opaque(TFColor C) { return FColorToColorA(C, 255); }
TFColor NoAlpha(TFColorA C) { return TFColor{C.B, C.G, C.R}; }

}  // namespace

// Replacing this affects only styles that have no theme yet, as themes already kept are found
// first.
TListThemeFactoryFunc ListThemeFactory = &NewPlainListTheme;

Ref<TListTheme> TListTheme::Create(TColorStyles* AStyles) {
  Ref<TListTheme> T = New<TListTheme>();
  T->InitTheme(AStyles);
  return T;
}

void TListTheme::InitTheme(TColorStyles* AStyles) {
  Styles = AStyles;
  FrameColor = AStyles ? AStyles->TxtFrame : TFColorA{};
  Margins = TRect{6, 3, 6, 3};
}

// False means no background is painted: without styles nothing is set, and for a plain item only
// Font is. Disabled is tested before the state, and its frame colour equals its background, which
// makes DrawItem leave the edges out.
bool TListTheme::PrepareItem(bool Active, bool Enabled, int32_t State, TFontParams& Font, TFColorA& AFrameColor) {
  if (!Styles) return false;
  if (!Enabled) {
    Font = Styles->TxtFont;
    Font.Color = NoAlpha(Styles->Light3D);
    AFrameColor = Opaque(Font.BkColor);
    return true;
  }
  if ((State & (isFocused | isSelected)) == 0) {
    Font = Styles->TxtFont;
    return false;
  }
  if (Active) {
    Font = Styles->SelFont;
  } else {
    Font = Styles->TxtFont;
    AverageFColor(Font.BkColor, Font.BkColor, NoAlpha(Styles->Shadow3D));
  }
  if ((State & (isFocused | isSelected)) == isSelected)
    AverageFColor(Font.BkColor, Font.BkColor, NoAlpha(Styles->TxtFone));
  TFColor F;
  LerpFColor(F, Font.BkColor, Font.Color, 64);
  AFrameColor = Opaque(F);
  return true;
}

bool TListTheme::GetItemFont(bool Active, bool Enabled, int32_t State, TFontParams& Font) {
  TFColorA Scratch;
  return PrepareItem(Active, Enabled, State, Font, Scratch);
}

void TListTheme::DrawItem(bool Active, bool Enabled, int32_t State, int32_t PrevState, TDrawSurface* Surface,
                          const TRect& R) {
  TFontParams Font;
  TFColorA Frame;
  if (!PrepareItem(Active, Enabled, State, Font, Frame)) return;
  const TFColorA Back = Opaque(Font.BkColor);
  Surface->FillRect(R, Back);
  if (SameFColorA(Frame, Back, false)) return;
  // After a highlighted item the bottom line of that item serves as the divider, so the top edge
  // is left out and the sides start at R.Top.
  const bool TopEdge = (PrevState & (isFocused | isSelected)) == 0;
  if (TopEdge) Surface->FillRect(TRect{R.Left, R.Top, R.Right, R.Top + 1}, Frame);
  const int32_t SideTop = TopEdge ? R.Top + 1 : R.Top;
  if (SideTop < R.Bottom - 1) {
    Surface->FillRect(TRect{R.Left, SideTop, R.Left + 1, R.Bottom - 1}, Frame);
    Surface->FillRect(TRect{R.Right - 1, SideTop, R.Right, R.Bottom - 1}, Frame);
  }
  Surface->FillRect(TRect{R.Left, R.Bottom - 1, R.Right, R.Bottom}, Frame);
}

TListTheme* GetListTheme(TControlStyles* Styles) {
  if (!Styles || !ListThemeFactory) return nullptr;
  TList* L = Styles->GetStyleItem(u"list")->GetList();
  for (int32_t i = 0; i < L->Count(); ++i) {
    auto* T = dynamic_cast<TListTheme*>(L->Get(i));
    // A factory must store the Styles it was given, or its theme is not matched here and each call
    // adds another.
    if (T && T->Styles == Styles) return T;
  }
  Ref<TListTheme> T = ListThemeFactory(Styles);
  if (!T) return nullptr;
  // The list receives a reference of its own, which keeps the returned pointer alive after T is
  // gone.
  L->Add(Ref<TListTheme>(T).Detach());
  return T.Get();
}

int32_t ItemHeight(TListTheme* Theme, TDrawFrame* Frame) {
  if (!Theme || !Frame) return 0;
  TFontParams Font;
  Theme->GetItemFont(true, true, 0, Font);
  TFontMetrics M;
  Frame->GetFontMetrics(M, Font);
  return Theme->Margins.Top + Theme->Margins.Bottom + M.Height;
}
