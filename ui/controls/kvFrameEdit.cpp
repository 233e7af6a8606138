/*
 * Draws a text field's box as an image whose frame colour follows a timed fade, and leaves the
 * editing to a child editor. Mouse and focus changes, on the box or the editor, go to
 * UpdateBoxState, which starts a fade through FadeTo. While it runs, DoUpdate keeps requesting
 * updates and invalidating, and Paint rebuilds the image for the present progress. FadeProgress
 * ends this loop by clearing Animating once the end is reached.
 */
#include "ui/controls/kvFrameEdit.h"

#include <algorithm>
#include <cmath>

#include "foundation/threads/kvTiming.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/frames/kvDrawFrameUtils.h"
#include "ui/styles/kvThemedControlUtils.h"

namespace {

String IntText(int32_t V) {
  const std::string S = std::to_string(V);
  return String(S.begin(), S.end());
}

bool InRect(const TRect& R, int32_t X, int32_t Y) {
  return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fades

float FadeProgress(TFadeRec& F) {
  if (F.Animating) {
    // With Rate 1/50 and Shift 20 (a fade to hot begun at 0.4), 10 ms give (10 + 20) / 50 = 0.6.
    // Towards cold Rate is negative, so V falls to 0. Past either end the exact end value is
    // returned instead of V.
    const float V = (float(GetTickMs() - F.Start) + F.Shift) * F.Rate;
    if ((F.Target && V < 1) || (!F.Target && V > 0)) return V;
    F.Animating = false;
  }
  return F.Target ? 1.0f : 0.0f;
}

bool FadeTo(TFadeRec& F, bool On, int32_t DurationMs) {
  // Taken before FadeProgress, which may clear Animating. A fade that has run out unnoticed thus
  // still counts as a change, and the caller refreshes the final image.
  const bool Changed = F.Animating || On != F.Target;
  if (Changed && DurationMs > 0) {
    const float P = FadeProgress(F);
    // Only the rest of the way takes time: from 0.4 to hot at 50 ms leaves 30 ms. A rest that
    // rounds to 0 ms jumps to the end, as a duration of 0 does.
    if (std::lround(float(DurationMs) * (On ? 1 - P : P)) > 0) {
      const float Sign = On ? 1.0f : -1.0f;
      // The progress goes on from P and reaches the end after the rest of
      // the duration.
      F.Start = GetTickMs();
      F.Shift = float(DurationMs) * Sign * P;
      F.Rate = Sign / float(DurationMs);
      F.Animating = true;
      F.Target = On;
      return Changed;
    }
  }
  F.Animating = false;
  F.Target = On;
  return Changed;
}

// ---------------------------------------------------------------------------
// TEditStyle

TPoint TEditStyle::SizeForContent(int32_t W, int32_t H) {
  TPoint Size{W + 2 * kTextInsetX, H + 2 * kTextInsetY};
  TEditLayout L;
  Layout(L, Size.X, Size.Y);
  // The first layout is a trial whose error is added to the size, so a descendant's Layout with
  // other fixed insets still works. With the insets here the error is 0: a 100 × 20 text gives 110
  // × 28.
  Size.X += W - (L.TextRect.Right - L.TextRect.Left);
  Size.Y += H - (L.TextRect.Bottom - L.TextRect.Top);
  Layout(L, Size.X, Size.Y);
  KvAssert(L.TextRect.Right - L.TextRect.Left == W);
  return Size;
}

void TEditStyle::Layout(TEditLayout& L, int32_t W, int32_t H) {
  L.Box.R = TRect{0, 0, W, H};
  L.Box.ColdMs = 30;
  L.Box.HotMs = 50;
  L.TextRect = TRect{kTextInsetX, kTextInsetY, W - kTextInsetX, H - kTextInsetY};
}

bool TEditStyle::BuildPartImage(Ref<TImage>& Image, int32_t W, int32_t H, float Progress, bool Pressed,
                                bool Enabled) {
  // 1.
  const int32_t P = std::clamp(int32_t(std::lround(Progress * 256)), 0, 256);
  // 2.
  const String Name = u"DefEditTh:" + IntText(W) + u"," + IntText(H) + u"," + IntText(P) + (Pressed ? u"T" : u"F") +
                      (Enabled ? u"T" : u"F");
  // The name holds the inputs of this call, so an equal name means there is nothing to render.
  if (Image && Image->Params.Name == Name) return false;
  // 3.
  Image = nullptr;
  // With an empty size or no styles Image stays null, and Paint then draws no box.
  if (W > 0 && H > 0 && Styles) {
    Ref<TDirectBitmap> B = TDirectBitmap::Create(W, H, pfR8G8B8);
    TFColorA Frame = Styles->Shadow3D;
    if (Enabled) {
      Frame = Styles->TxtFrame;
      // Only an enabled box shows the fade; a disabled one keeps the shadow colour at every step.
      if (P > 0) Frame = LerpFColorA(Frame, Store->ReadColor(u"selfone", Frame), P);
    }
    const TRect All{0, 0, W, H};
    DrawBorderRect(B.Get(), All, Frame, Frame, All);
    B->FillRect(TRect{1, 1, W - 1, H - 1}, Styles->TxtFone);
    Image = ImageFromBitmapHook(B.Get(), false, Name);
  }
  return true;
}

TEditStyle* GetEditStyle(TControlStyles* Styles) {
  if (!Styles) return nullptr;
  const float Scale = float(Styles->ScaleX);
  TStyleItem* Item = Styles->GetStyleItem(u"edit");
  TEditStyle* S = TCustomStyle::Find<TEditStyle>(Item, Scale);
  if (!S) S = TCustomStyle::Create<TEditStyle>(Item, Scale, true).Get();
  // Set on a found style as well, since another styles object may have used it last.
  S->Styles = Styles;
  return S;
}

// ---------------------------------------------------------------------------
// TFrameEdit

Ref<TFrameEdit> TFrameEdit::Create(TDrawFrame* AFrame) {
  Ref<TFrameEdit> E = New<TFrameEdit>();
  E->Setup(AFrame);
  return E;
}

TFrameEdit* CreateEdit(TDrawFrame* Frame) { return TFrameEdit::Create(Frame).Detach(); }

void TFrameEdit::Setup(TDrawFrame* AFrame) {
  Init(AFrame);
  Style = GetEditStyle(GetControlStyles());
  AutoHeight = true;
  if (Style) Font = Style->GetState(u"def")->Font;
  HoverPart = -1;
  PressedPart = -1;
  Editor = CreateEditText(CreateChildFrame(), String());
  // HandleEvent acts on just these three events of the editor.
  for (int32_t Id : {fcChanged, fcMouse, fcMouseLeave}) Editor->GetEvents()->AddHandler(Id, this);
}

void TFrameEdit::Dispose() {
  BoxImage = nullptr;
  TFrameControl::Dispose();
}

void TFrameEdit::UpdateBoxState(bool Hot) {
  const int32_t D = Hot ? Layout.Box.HotMs : Layout.Box.ColdMs;
  if (!FadeTo(BoxFade, Hot, D)) return;
  // A running fade is drawn by the update loop. A jump to the end starts no loop, so the final
  // image has to be built here.
  if (BoxFade.Animating) {
    RequestUpdate();
    Invalidate();
  } else {
    RefreshBoxImage(true);
  }
}

void TFrameEdit::RefreshBoxImage(bool AInvalidate) {
  if (!Style) return;
  const float Progress = FadeProgress(BoxFade);
  // Another field may have left its own styles in the shared style.
  Style->Styles = GetControlStyles();
  const TRect& R = Layout.Box.R;
  const bool Changed = Style->BuildPartImage(BoxImage, R.Right - R.Left, R.Bottom - R.Top, Progress,
                                             PressedPart == 0 && HoverPart == 0, IsEnabled());
  if (AInvalidate && Changed) Invalidate();
}

void TFrameEdit::Relayout() {
  if (Style) Style->Layout(Layout, Width, Height);
  Editor->SetBounds(Layout.TextRect);
  // Read after SetBounds, because the editor's position is part of the sum.
  Baseline = Editor->GetPosition().Y + Editor->Baseline;
  RefreshBoxImage(true);
}

void TFrameEdit::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (Sender == Editor) {
    switch (Tag) {
      case fcChanged: Changed(Data); break;
      case fcMouse:
        // Kept apart from BoxHot, so that the pointer leaving the box for the editor, or the
        // reverse, does not clear the other's flag.
        EditorHot = true;
        HoverPart = 0;
        UpdateBoxState(IsHot());
        break;
      case fcMouseLeave:
        EditorHot = false;
        HoverPart = -1;
        UpdateBoxState(IsHot());
        break;
      default: break;
    }
  }
  TFrameControl::HandleEvent(Sender, Tag, Data);
}

void TFrameEdit::Paint(TDrawSurface* Surface) {
  // Passes false because the field is being painted already. This call also notices the end of the
  // fade, after which DoUpdate stops asking for updates.
  if (BoxFade.Animating) RefreshBoxImage(false);
  if (BoxImage) Surface->DrawImage(BoxImage.Get(), Layout.Box.R, Layout.Box.R.Left, Layout.Box.R.Top);
}

int32_t TFrameEdit::MouseHitTest(TFrameMouseData* Mouse) {
  if (Mouse->Kind == 4 && !Active) return 0;
  return HitTest(Mouse->Pos.X, Mouse->Pos.Y) ? 1 : 0;
}

void TFrameEdit::MouseEvent(TFrameMouseData* Mouse) {
  // 1.
  if (!IsEnabled()) {
    HoverPart = 0;
    // A press begun before the field was disabled is dropped here, as the steps below are not
    // reached.
    if (PressedPart >= 0) {
      PressedPart = -1;
      RefreshBoxImage(true);
    }
    return;
  }
  // 2.
  HoverPart = 0;
  // Tested by position, so an event outside the box does not make it hot.
  BoxHot = InRect(Layout.Box.R, Mouse->Pos.X, Mouse->Pos.Y);
  UpdateBoxState(IsHot());
  // 3.
  if (PressedPart >= 0 && (Mouse->ShiftButtons & ssLeft) == 0) {
    // The left button is no longer down, so the press is over even if no release event arrived.
    PressedPart = -1;
    RefreshBoxImage(true);
  }
  // 4.
  if (Mouse->Kind == maDown && Mouse->Button == mbLeft && !Mouse->Captured) {
    // HoverPart is 0 here, so this marks the box as pressed. The click is raised on the press, not
    // on the release.
    PressedPart = HoverPart;
    RefreshBoxImage(true);
    Click();
  } else if (Mouse->Kind == maUp) {
    if (PressedPart >= 0 && Mouse->Button == mbLeft) {
      PressedPart = -1;
      RefreshBoxImage(true);
    }
  } else if (Mouse->Kind == maMove && PressedPart >= 0) {
    RefreshBoxImage(true);
  }
  // 5.
  TFrameControl::MouseEvent(Mouse);
}

void TFrameEdit::MouseLeave() {
  HoverPart = -1;
  BoxHot = false;
  // The field stays hot while it is active or the pointer is over the editor. If a fade to cold
  // does start, a later hot event turns it round from its current progress.
  UpdateBoxState(IsHot());
  TFrameControl::MouseLeave();
}

void TFrameEdit::EnabledChanged() {
  TFrameControl::EnabledChanged();
  Editor->SetReadOnly(!IsEnabled());
  // GetFont gives another colour for a disabled field. Relayout then rebuilds the box image, whose
  // name includes the enabled state.
  NotifyFontChanged();
  Relayout();
}

void TFrameEdit::ConstrainSize(int32_t& W, int32_t& H) {
  TFrameControl::ConstrainSize(W, H);
  if (AutoHeight) H = GetHeight();
}

void TFrameEdit::SizeChanged() {
  Relayout();
  TFrameControl::SizeChanged();
}

void TFrameEdit::ActiveChanged() {
  UpdateBoxState(IsHot());
  TFrameControl::ActiveChanged();
}

void TFrameEdit::DoUpdate() {
  if (BoxFade.Animating) {
    RequestUpdate();
    Invalidate();
  }
  TFrameControl::DoUpdate();
}

void TFrameEdit::GetFont(TFontParams& AFont) {
  AFont = Font;
  if (!IsEnabled())
    if (TControlStyles* S = GetControlStyles()) AFont.Color = TFColor{S->Shadow3D.B, S->Shadow3D.G, S->Shadow3D.R};
}

int32_t TFrameEdit::GetWidth() {
  if (!Style) return Width;
  // Only the width of the result is used.
  return Style->SizeForContent(Editor->GetWidth(), Editor->Height).X;
}

int32_t TFrameEdit::GetHeight() {
  if (!Style) return Height;
  // The text width is what the insets leave, at least 0: a field 120 wide gives 110, and an editor
  // height of 17 then gives 25.
  return Style->SizeForContent(std::max(Width - 2 * TEditStyle::kTextInsetX, 0), Editor->GetHeight()).Y;
}
