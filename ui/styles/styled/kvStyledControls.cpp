/*
 * Resolves named style states at a style's scale and runs the thumb, a small box that can be
 * hovered, pressed, dragged and clicked. Mouse records become flags, the flags pick a state, and
 * the state's view is rebuilt lazily before painting. The factory hooks are plain globals that
 * callers test before use.
 */
#include "ui/styles/styled/kvStyledControls.h"

#include "graphics/pictures/kvImage.h"
#include "ui/styles/kvControlStylesUtils.h"

// Null is a constant initialiser, so a hook installed during another unit's static initialisation
// is not overwritten later.
TControlFactoryHook ButtonFactoryHook = nullptr;
TScrollBarFactoryHook ScrollBarFactoryHook = nullptr;
TControlFactoryHook CheckBoxFactoryHook = nullptr;
TControlFactoryHook RadioButtonFactoryHook = nullptr;
TControlFactoryHook SpeedButtonFactoryHook = nullptr;
TFocusHelperFactoryHook FocusHelperFactoryHook = nullptr;
TCaptionTextFilter CaptionTextFilter = nullptr;

// ---- TCustomStyle

TStyleState* TCustomStyle::GetState(const String& Name) { return Item->GetState(Name, Scale); }

Ref<TStageView> TCustomStyle::GetView(const String& Name, int32_t W, int32_t H) {
  return GetState(Name)->GetView(W, H);
}

bool TCustomStyle::UpdateView(Ref<TStageView>& View, const String& Name, int32_t W, int32_t H) {
  return TStyleState::UpdateView(GetState(Name), View, W, H);
}

// ---- TStyledThumb

Ref<TStyledThumb> TStyledThumb::Create(TDrawFrame* AFrame, TCustomStyle* AStyle) {
  Ref<TStyledThumb> T = New<TStyledThumb>();
  T->Init(AFrame);
  T->Style = AStyle;
  T->Cursor = 0;
  return T;
}

void TStyledThumb::SetImage(TImage* AImage) {
  if (AImage || Image) Image = Ref<TImage>(AImage);
  Invalidate();
}

// "down" is pressed with the mouse over the thumb, "press" is pressed with the mouse off it. An
// unchanged state returns early and costs no repaint.
void TStyledThumb::UpdateState() {
  const char16_t* Name;
  if (!IsEnabled())
    Name = u"disabled";
  else if (Flags & tfPressed)
    Name = (Flags & tfHot) ? u"down" : u"press";
  else
    Name = (Flags & tfHot) ? u"hot" : u"def";
  TStyleState* S = Style->GetState(Name);
  if (S == State) return;
  State = S;
  ViewDirty = true;
  Invalidate();
}

void TStyledThumb::RefreshView() {
  if (!ViewDirty) return;
  TStyleState::UpdateView(State, View, Width, Height);
  ViewDirty = false;
}

// A null record means the mouse left and drops both flags. With the mouse at 500 and the thumb at
// 40, the press stores 460; a move to 510 then asks for 50. OnDrag may alter that before
// SetPosition applies it. A move or release that does not qualify as a drag ends the press.
void TStyledThumb::HandleMouse(TFrameMouseData* Mouse) {
  const uint32_t Old = Flags;
  if (!Mouse) {
    Flags &= ~(tfHot | tfPressed);
  } else {
    const bool Hot = HitView && HitView->HitTest(Mouse->Pos.X, Mouse->Pos.Y);
    Flags = Hot ? (Flags | tfHot) : (Flags & ~tfHot);
    if (Flags & (tfHot | tfPressed)) {
      if (Mouse->Kind == 1) {
        if (Mouse->Button == 1 && !Mouse->Captured) {
          Flags |= tfPressed;
          const TPoint P = GetPosition();
          DragOffset = TPoint{Mouse->ScreenPos.X - P.X, Mouse->ScreenPos.Y - P.Y};
          if (ClickMode == 2) Click();
        }
      } else if ((Mouse->Kind == 0 || Mouse->Kind == 2) && (Flags & tfPressed)) {
        if (Mouse->Captured && (Mouse->ShiftButtons & 16)) {
          if (IsEnabled() && OnDrag) {
            int32_t X = Mouse->ScreenPos.X - DragOffset.X;
            int32_t Y = Mouse->ScreenPos.Y - DragOffset.Y;
            OnDrag(X, Y);
            SetPosition(X, Y);
          }
        } else {
          Flags &= ~tfPressed;
          if (ClickMode == 1 && (Flags & tfHot)) Click();
        }
      }
    }
  }
  if (Flags != Old) UpdateState();
}

void TStyledThumb::MouseEvent(TFrameMouseData* Mouse) {
  HandleMouse(Mouse);
  Mouse->Cursor = IsEnabled() ? Cursor : 0;
  TFrameControl::MouseEvent(Mouse);
}

void TStyledThumb::MouseLeave() {
  HandleMouse(nullptr);
  TFrameControl::MouseLeave();
}

void TStyledThumb::EnabledChanged() {
  UpdateState();
  TFrameControl::EnabledChanged();
}

// The hit view is rebuilt at once because HitTest does not refresh it, while the drawn view waits
// for RefreshView. The first sizing also picks the initial state.
void TStyledThumb::SizeChanged() {
  ViewDirty = true;
  Style->UpdateView(HitView, u"hittest", Width, Height);
  if (!State) UpdateState();
  TFrameControl::SizeChanged();
}

bool TStyledThumb::HitTest(int32_t X, int32_t Y) { return HitView && HitView->HitTest(X, Y); }

void TStyledThumb::GetPaintBounds(TRect& R) {
  RefreshView();
  if (View) UnionRectVar(R, View->Bounds);
}

void TStyledThumb::Paint(TDrawSurface* Surface) {
  RefreshView();
  if (View) View->Draw(Surface, 0, 0, View->Bounds);
  if (Image) Surface->DrawImage(Image.Get(), TRect{0, 0, Width, Height}, 0, 0);
}

void TStyledThumb::Dispose() {
  SetImage(nullptr);
  HitView = nullptr;
  View = nullptr;
  State = nullptr;
  TFrameControl::Dispose();
}
