/*
 * Runs a scroll bar with two arrows, two track parts and a draggable thumb. Position and PageSize
 * are the source of truth: Layout turns them into the thumb's place, and ThumbDrag turns a dragged
 * place back into a Position. A press on an arrow or track makes it the active part, which steps
 * at once and then again from DoUpdate until the mouse leaves it, the button is released or the
 * thumb arrives. LayoutLock keeps the two directions from feeding each other.
 */
#include "ui/styles/styled/kvStyledScrollBar.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/pictures/kvImage.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/styles/kvFrameControlStyles.h"

namespace {

int32_t RoundEven(double V) { return int32_t(std::nearbyint(V)); }

bool InRect(const TRect& R, TPoint P) { return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom; }

// The first repeated step comes this long after the press (plus the
// repeat interval).
constexpr uint32_t kRepeatDelayMs = 400;
// The first repeat thus comes at least 451 ms after the press, and later ones at least 51 ms
// apart.
constexpr int32_t kRepeatIntervalMs = 51;

// Raises a counter for the lifetime of the guard.
class TCounterGuard {
 public:
  // A negative Delta lowers the counter for the scope, and the destructor undoes exactly the same
  // amount.
  TCounterGuard(int32_t& Counter, int32_t Delta) : C(Counter), D(Delta) { C += D; }
  ~TCounterGuard() { C -= D; }
  TCounterGuard(const TCounterGuard&) = delete;
  TCounterGuard& operator=(const TCounterGuard&) = delete;

 private:
  int32_t& C;
  int32_t D;
};

}  // namespace

// ---- TScrollStyle

void TScrollStyle::Init() { BarSize = RoundEven(kBarSize * double(Scale)); }

// Any Direction wraps into 0 to 3, so -1 becomes 3; a Variant outside 0 to 2 becomes 0.
TImage* TScrollStyle::GetArrow(int32_t Direction, int32_t Variant) {
  Direction = ((Direction % 4) + 4) % 4;
  if (Variant < 0 || Variant > 2) Variant = 0;
  Ref<TImage>& A = Arrows[Direction][Variant];
  if (A) return A.Get();
  const int32_t Size = BarSize;
  // For a bar of 17, 8.5 rounds to 8, which the parity step raises to 9, leaving 4 pixels on each
  // side.
  int32_t S = RoundEven(Size * 0.5);
  // The glyph centres exactly only with the bar's parity.
  if ((S & 1) != (Size & 1)) ++S;
  TFColorA Color;
  if (Variant == 0)
    Color = Store->ColorByFactor(1.0f);
  else if (Variant == 1)
    Color = Store->ReadColor(u"selcolor", MakeFColorA(128, 128, 128, 255));
  else
    Color = Store->ColorByFactor(0.5f);
  A = Store->DrawIcon(u"Arrow", S, S, Color, Direction * 90 - 180);
  return A.Get();
}

void TScrollStyle::Dispose() {
  for (auto& Row : Arrows)
    for (auto& A : Row) A = nullptr;
  TCustomStyle::Dispose();
}

TScrollStyle* GetScrollStyle(TFrameControl* Control) { return GetControlStyle<TScrollStyle>(Control, u"scroll"); }

// ---- TStyledScrollBar

Ref<TStyledScrollBar> TStyledScrollBar::Create(TDrawFrame* AFrame, uint8_t AKind) {
  Ref<TStyledScrollBar> B = New<TStyledScrollBar>();
  B->InitScrollBar(AFrame, AKind);
  B->Style = GetScrollStyle(B.Get());
  // Without styles the bar stays an empty control.
  if (!B->Style) return B;
  {
    // The thumb does not take the wheel either.
    TCounterGuard NoWheel(FrameWheelCounter, -1);
    B->Thumb = TStyledThumb::Create(B->CreateChildFrame(), B->Style).Detach();
  }
  B->Thumb->OnDrag = TMethod<void(int32_t&, int32_t&)>::Of<&TStyledScrollBar::ThumbDrag>(B.Get());
  // Needed here because any layout before this point found no Thumb and returned.
  B->Layout();
  return B;
}

TFrameControl* NewStyledScrollBar(TDrawFrame* Frame, int32_t Kind, const String& StyleName) {
  TStyledScrollBar* B = TStyledScrollBar::Create(Frame, uint8_t(Kind)).Detach();
  B->SetText(StyleName);
  return B;
}

// Parts 1 and 2 are the arrows, 3 and 4 the track before and after the thumb, 5 the thumb. The
// track parts reach half a bar under their neighbours: with a bar of 16, a height of 200 and a
// thumb at 40 to 70, part 3 is 8 to 48 and part 4 is 62 to 192.
TRect TStyledScrollBar::GetPartRect(int32_t Part) {
  KvAssert(Kind <= 3);
  if (!Style || !Thumb || Part < 1 || Part > 5) return TRect{0, 0, 0, 0};
  const int32_t Bar = Style->BarSize;
  const int32_t Half = Bar / 2;
  TRect T;
  Thumb->GetBounds(T);
  if (Part == 5) return T;
  if (IsVertical()) {
    switch (Part) {
      case 1: return TRect{0, 0, Bar, Bar};
      case 2: return TRect{0, Height - Bar, Bar, Height};
      case 3: return TRect{0, Bar - Half, Bar, T.Top + Half};
      default: return TRect{0, T.Bottom - Half, Bar, Height - Bar + Half};
    }
  }
  switch (Part) {
    case 1: return TRect{0, 0, Bar, Bar};
    case 2: return TRect{Width - Bar, 0, Width, Bar};
    case 3: return TRect{Bar - Half, 0, T.Left + Half, Bar};
    default: return TRect{T.Right - Half, 0, Width - Bar + Half, Bar};
  }
}

// A point on the visible thumb gives 0, leaving it to that child control. The arrows are tried
// before the tracks, which settles the overlap in GetPartRect in their favour.
int32_t TStyledScrollBar::HitCode(int32_t X, int32_t Y) {
  if (X < 0 || Y < 0 || X >= Width || Y >= Height || !Thumb) return 0;
  const TPoint T = Thumb->GetPosition();
  if (Thumb->GetFrameVisible() && Thumb->HitTest(X - T.X, Y - T.Y)) return 0;
  for (int32_t Part = 1; Part <= 4; ++Part)
    if (InRect(GetPartRect(Part), TPoint{X, Y})) return Part;
  return 0;
}

int32_t TStyledScrollBar::MouseHitTest(TFrameMouseData* Mouse) {
  if (!AcceptsWheel && Mouse->Kind == 4) return 0;
  return HitCode(Mouse->Pos.X, Mouse->Pos.Y);
}

bool TStyledScrollBar::HitTest(int32_t X, int32_t Y) { return HitCode(X, Y) != 0; }

// With a bar of 16, a length of 200, PageSize 0.25 and Position 0.5, the thumb is 168 * 0.25 = 42
// long and starts at 16 + 126 * 0.5 = 79. It never gets shorter than the bar is thick. The lock
// stops a nested call while the thumb is being moved.
void TStyledScrollBar::Layout() {
  if (LayoutLock || !Thumb || !Style) return;
  TCounterGuard Lock(LayoutLock, 1);
  const int32_t Bar = Style->BarSize;
  const bool V = IsVertical();
  const int32_t L = V ? Height : Width;
  int32_t TL = int32_t(std::nearbyint(float(L - 2 * Bar) * PageSize));
  if (Bar > TL) TL = Bar;
  const int32_t P = Bar + RoundEven(double(L - TL - 2 * Bar) * double(Position));
  if (V) {
    Thumb->SetSize(Width, TL);
    Thumb->SetPosition(0, P);
  } else {
    Thumb->SetSize(TL, Height);
    Thumb->SetPosition(P, 0);
  }
}

// The inverse of Layout: a thumb of 42 at 79 in a length of 200 gives (79 - 16) / 126 = 0.5. X and
// Y are corrected in place, and the thumb moves to them after this returns. With no room to travel
// the position is 0.
void TStyledScrollBar::ThumbDrag(int32_t& X, int32_t& Y) {
  if (!Style || !Thumb) return;
  const int32_t Bar = Style->BarSize;
  float NewPos;
  if (IsVertical()) {
    const int32_t TH = Thumb->Height;
    Y = Y < Bar ? Bar : std::min(Y, Height - TH - Bar);
    X = 0;
    const int32_t Track = Height - TH - 2 * Bar;
    NewPos = Track > 0 ? float(double(Y - Bar) / Track) : 0.0f;
  } else {
    const int32_t TW = Thumb->Width;
    X = X < Bar ? Bar : std::min(X, Width - TW - Bar);
    Y = 0;
    const int32_t Track = Width - TW - 2 * Bar;
    NewPos = Track > 0 ? float(double(X - Bar) / Track) : 0.0f;
  }
  if (LayoutLock) return;
  // SetValues can lead back to Layout through ValuesChanged; the lock leaves the thumb where the
  // drag puts it.
  TCounterGuard Lock(LayoutLock, 1);
  SetValues(NewPos, PageSize, true);
}

void TStyledScrollBar::ValuesChanged() {
  TFrameScrollBar::ValuesChanged();
  Layout();
}

void TStyledScrollBar::SizeChanged() {
  Layout();
  TFrameScrollBar::SizeChanged();
}

void TStyledScrollBar::EnabledChanged() {
  Invalidate();
  TFrameScrollBar::EnabledChanged();
}

void TStyledScrollBar::ConstrainSize(int32_t& W, int32_t& H) {
  TFrameScrollBar::ConstrainSize(W, H);
  if (!Style) return;
  if (IsVertical())
    W = Style->BarSize;
  else
    H = Style->BarSize;
}

// Takes back the one repeat request made by SetActivePart; the early return keeps the count
// balanced when nothing is active.
void TStyledScrollBar::EndActivePart() {
  if (ActivePart <= 0) return;
  --RepeatRequests;
  Invalidate();
  ActivePart = 0;
}

// Setting the same part again does nothing, so mouse moves inside a held part add no steps. An
// update is requested only if none is pending: with requests outstanding or inside DoUpdate,
// DoUpdate itself asks for the next one.
void TStyledScrollBar::SetActivePart(int32_t Part) {
  if (Part == ActivePart) return;
  EndActivePart();
  ActivePart = Part;
  if (Part <= 0) return;
  if (RepeatRequests == 0 && InUpdate == 0) RequestUpdate();
  ++RepeatRequests;
  Invalidate();
  StepActivePart();
}

void TStyledScrollBar::StepActivePart() {
  switch (ActivePart) {
    case 1: SetValues(Position - SmallStep, PageSize, true); break;
    case 2: SetValues(Position + SmallStep, PageSize, true); break;
    case 3:
    case 4:
      Invalidate();
      SetValues(ActivePart == 3 ? Position - LargeStep : Position + LargeStep, PageSize, true);
      Invalidate();
      break;
    default: return;
  }
  // SetValues may have ended the part through its notifications, so it is checked again. The part
  // also ends once the thumb lies under the last mouse position, which stops paging at the
  // pointer; the track rectangle alone would not show this, as it reaches under the thumb.
  if (ActivePart <= 0) return;
  TRect T;
  if (Thumb) Thumb->GetBounds(T);
  if (!InRect(GetPartRect(ActivePart), LastPos) || (Thumb && InRect(T, LastPos))) EndActivePart();
}

void TStyledScrollBar::MouseEvent(TFrameMouseData* Mouse) {
  TFrameScrollBar::MouseEvent(Mouse);
  int32_t A = ActivePart;
  if (!IsEnabled()) {
    A = 0;
  } else if (Mouse->Kind == 0) {
    const uint8_t Hot = (Mouse->HitCode == 1 || Mouse->HitCode == 2) ? 1 : 0;
    if (Hot != HotArrow) {
      HotArrow = Hot;
      Invalidate();
    }
    if (Mouse->Captured && Mouse->CaptureButton == 1) {
      LastPos = Mouse->Pos;
      // Sliding off the pressed part stops the stepping; sliding back onto it while the button is
      // held starts it again with an immediate step.
      A = Mouse->HitCode == Mouse->CaptureHit ? Mouse->HitCode : 0;
    }
  } else if (Mouse->Kind == 1 && Mouse->Button == 1 && !Mouse->Captured) {
    LastPos = Mouse->Pos;
    A = Mouse->HitCode;
    NextStepTime = uint32_t(GetTickMs()) + kRepeatDelayMs;
  } else if (Mouse->Kind == 2 && Mouse->Button == 1) {
    A = 0;
  }
  SetActivePart(A);
}

void TStyledScrollBar::MouseLeave() {
  if (HotArrow) {
    HotArrow = 0;
    Invalidate();
  }
  TFrameScrollBar::MouseLeave();
}

void TStyledScrollBar::DoUpdate() {
  TFrameScrollBar::DoUpdate();
  if (RepeatRequests == 0) return;
  {
    TCounterGuard Running(InUpdate, 1);
    const uint32_t Now = uint32_t(GetTickMs());
    // The signed difference is negative during the initial delay and survives the wrap of the
    // 32-bit tick: a Now of 10 against 0xFFFFFFF0 gives 26.
    if (ActivePart > 0 && int32_t(Now - NextStepTime) >= kRepeatIntervalMs) {
      NextStepTime = Now;
      StepActivePart();
    }
  }
  if (RepeatRequests >= 1) RequestUpdate();
}

void TStyledScrollBar::Paint(TDrawSurface* Surface) {
  if (!Style) return;
  if (TControlStyles* S = GetControlStyles()) {
    // The tracks are filled first, since they extend under the arrows drawn afterwards.
    for (int32_t Part = 3; Part <= 4; ++Part) {
      const TRect R = GetPartRect(Part);
      if (!IsRectEmpty(R)) Surface->FillRect(R, S->DefFone);
    }
  }
  const bool Enabled = IsEnabled();
  const bool V = IsVertical();
  const int32_t Shift = RoundEven(double(Style->Scale));
  for (int32_t Part = 1; Part <= 2; ++Part) {
    const TRect R = GetPartRect(Part);
    const int32_t W = R.Right - R.Left, H = R.Bottom - R.Top;
    Ref<TStageView>& View = Part == 1 ? ArrowView1 : ArrowView2;
    // The arrow's view is kept only if its size, its own pressed state, the hot flag and the
    // enabled state match the last painting.
    const bool Same = View && View->Size.X == W && View->Size.Y == H &&
                      (PaintedPart == Part) == (ActivePart == Part) && PaintedHot == HotArrow &&
                      (PaintedEnabled != 0) == Enabled;
    if (!Same) View = Style->GetView(u"disabled", W, H);
    if (View) View->Draw(Surface, R.Left, R.Top, TRect{0, 0, Width, Height});
    const int32_t Dir = V ? (Part == 1 ? 1 : 3) : (Part == 1 ? 0 : 2);
    TImage* G = Style->GetArrow(Dir, Enabled && HotArrow ? 0 : 2);
    if (!G) continue;
    int32_t X = R.Left + (W - G->Params.Size.X) / 2;
    int32_t Y = R.Top + (H - G->Params.Size.Y) / 2;
    // A pressed arrow's glyph shifts one pixel right and down. Each glyph is also moved by Shift
    // towards its own end of the bar.
    if (ActivePart == Part) {
      ++X;
      ++Y;
    }
    X += Dir == 0 ? -Shift : Dir == 2 ? Shift : 0;
    Y += Dir == 1 ? -Shift : Dir == 3 ? Shift : 0;
    Surface->DrawImage(G, R, X, Y);
  }
  // Recorded after both arrows are done; inside the loop it would make the second arrow look
  // unchanged.
  PaintedPart = ActivePart;
  PaintedHot = HotArrow;
  PaintedEnabled = Enabled ? 1 : 0;
}

void TStyledScrollBar::Dispose() {
  ArrowView1 = nullptr;
  ArrowView2 = nullptr;
  Thumb = nullptr;
  Style = nullptr;
  TFrameScrollBar::Dispose();
}
