/*
 * Shows a content panel through a smaller clipping viewport and keeps two optional scroll bars in
 * step with it. A change of the box's size, or of the content's size or position, leads to
 * UpdateScrollBars, which picks the bars, lays out the viewport, pulls the offset back into range
 * and writes it to the bars. The other way round, a bar's change event moves the content. The two
 * directions feed each other, so the content is moved only when its position really differs.
 */
#include "ui/controls/kvFrameScrollBox.h"

#include <algorithm>
#include <cmath>

#include "ui/styles/kvCommFrameControls.h"

namespace {

TFramePanel* NewClearPanel(TDrawFrame* Frame) {
  TFramePanel* P = NewFramePanel(Frame, u"").Detach();
  P->SetColor(TFColorA{});
  P->MouseMode = 0;
  return P;
}

// Round (Fraction × Range) in single precision, ties to even; never
// negative.
int32_t OffsetOf(float Fraction, int32_t Range) {
  // A fraction of 0.25 over a range of 10 is 2.5 and gives 2.
  const int32_t Off = int32_t(std::nearbyint(Fraction * float(Range)));
  return Off < 0 ? 0 : Off;
}

}  // namespace

void ApplyScrollSteps(TFrameScrollBar* Bar, int32_t Range, TPoint Steps) {
  if (!Bar || Range < 1) return;
  // Bars work in fractions of the range, so pixels are divided by it: steps {8, 64} over a range
  // of 800 become 0.01 and 0.08.
  Bar->SetSmallStep(float(double(Steps.X) / Range));
  Bar->SetLargeStep(float(double(Steps.Y) / Range));
}

Ref<TFrameScrollBox> TFrameScrollBox::Create(TDrawFrame* AFrame) {
  Ref<TFrameScrollBox> B = New<TFrameScrollBox>();
  B->InitScrollBox(AFrame);
  return B;
}

void TFrameScrollBox::InitScrollBox(TDrawFrame* AFrame) {
  Init(AFrame);
  ScrollBarFactory = ScrollBarFactoryHook;
  AutoScrollBars = true;
  HorzSteps = TPoint{8, 64};
  VertSteps = TPoint{8, 64};
  Viewport = NewClearPanel(TFrameControl::CreateChildFrame());
  Viewport->SetClipChildren(true);
  Content = NewClearPanel(Viewport->CreateChildFrame());
  // Whoever resizes or moves the content, the box hears of it through these two events and lays
  // itself out again.
  Content->GetEvents()->AddHandler(fcSizeChanged, this);
  Content->GetEvents()->AddHandler(fcPositionChanged, this);
}

TDrawFrame* TFrameScrollBox::CreateChildFrame() {
  // Until InitScrollBox has made Content, child frames come straight from the box.
  return Content ? Content->CreateChildFrame() : TFrameControl::CreateChildFrame();
}

bool TFrameScrollBox::HitTest(int32_t, int32_t) { return false; }

void TFrameScrollBox::SetAutoScrollBars(bool Value) {
  if (Value == AutoScrollBars) return;
  AutoScrollBars = Value;
  UpdateScrollBars();
}

void TFrameScrollBox::SetScrollBars(int32_t Flags) {
  if (AutoScrollBars || Flags == ScrollBars) return;
  ScrollBars = Flags;
  UpdateScrollBars();
  Changed(nullptr);
}

void TFrameScrollBox::SetVertSteps(TPoint Steps) {
  if (SamePoint(Steps, VertSteps)) return;
  VertSteps = Steps;
  if (Content && Viewport) ApplyScrollSteps(VertScrollBar, Content->Height - Viewport->Height, VertSteps);
}

TFrameScrollBar* TFrameScrollBox::MakeBar(bool Vertical) {
  TFrameScrollBar*& Bar = Vertical ? VertScrollBar : HorzScrollBar;
  if (Bar || !ScrollBarFactory) return Bar;
  // The qualified call makes the bar a child of the box; the override would put it into Content,
  // where it would scroll along.
  TFrameControl* C = ScrollBarFactory(TFrameControl::CreateChildFrame(), Vertical ? 2 : 3, String());
  Bar = dynamic_cast<TFrameScrollBar*>(C);
  if (!Bar) {
    // A control that is not a scroll bar is freed, and the null result makes the layout reserve no
    // room for it.
    if (C) ::Free(C);
    return nullptr;
  }
  Bar->GetEvents()->AddHandler(fcChanged, this);
  if (Vertical)
    Bar->SetSize(0, Height);
  else
    Bar->SetSize(Width, 0);
  return Bar;
}

void TFrameScrollBox::FreeBar(TFrameScrollBar*& Bar) {
  if (TFrameScrollBar* B = Bar) {
    // The member is cleared before the free, so code that runs meanwhile finds no bar.
    Bar = nullptr;
    ::Free(B);
  }
}

void TFrameScrollBox::UpdateScrollBars() {
  if (!Viewport || !Content) return;
  const int32_t W = Width, H = Height;
  if (AutoScrollBars) {
    int32_t w = W, h = H;
    ScrollBars = 0;
    // One bar takes room from the other axis and may call for the second bar. Box 100 by 100,
    // content 95 by 150, bars 10 thick: the height asks for the vertical bar, which leaves a width
    // of 90, so the second pass adds the horizontal one. A second pass runs only once sbVertical
    // is set, and then the loop must end.
    for (;;) {
      if (w < Content->Width && !(ScrollBars & sbHorizontal)) {
        ScrollBars |= sbHorizontal;
        if (TFrameScrollBar* B = MakeBar(false)) h -= B->Height;
      }
      if (Content->Height <= h || (ScrollBars & sbVertical)) break;
      ScrollBars |= sbVertical;
      if (TFrameScrollBar* B = MakeBar(true)) w -= B->Width;
    }
  }
  if (ScrollBars & sbHorizontal)
    MakeBar(false);
  else
    FreeBar(HorzScrollBar);
  if (ScrollBars & sbVertical)
    MakeBar(true);
  else
    FreeBar(VertScrollBar);

  TFrameScrollBar* HB = HorzScrollBar;
  TFrameScrollBar* VB = VertScrollBar;
  if (HB && VB) {
    VB->SetHeight(std::max(H - HB->Height, kMinBarLength));
    HB->SetWidth(std::max(W - VB->Width, kMinBarLength));
  } else if (VB) {
    VB->SetHeight(std::max(H, kMinBarLength));
  } else if (HB) {
    HB->SetWidth(std::max(W, kMinBarLength));
  }
  int32_t vw = W, vh = H;
  if (VB) {
    vw = W - VB->Width;
    VB->SetPosition(vw, 0);
  }
  if (HB) {
    vh = H - HB->Height;
    HB->SetPosition(0, vh);
  }
  // Sized before the offsets are handled, because the step calculation below reads the viewport's
  // new size.
  Viewport->SetSize(vw, vh);

  if (VB) {
    const int32_t CH = Content->Height;
    int32_t Range = CH - vh;
    VB->SetEnabled(Range >= 1 && CH >= 1);
    Range = std::max(Range, 0);
    // Content that shrank may be scrolled too far: at Y -400 with height 500 and a view of 200,
    // Range is 300 and the content moves to -300.
    const int32_t Off = std::clamp(-Content->GetPosition().Y, 0, Range);
    if (Content->GetPosition().Y != -Off) Content->SetPosition(Content->GetPosition().X, -Off);
    // Offset as a share of the range, then the visible share of the content: Off 150 of 300 and
    // 200 of 500 give 0.5 and 0.4.
    if (VB->EnabledState != 2) VB->SetValues(float(double(Off) / Range), float(vh) / float(CH), true);
    ApplyScrollSteps(VB, Content->Height - Viewport->Height, VertSteps);
  }
  if (HB) {
    const int32_t CW = Content->Width;
    int32_t Range = CW - vw;
    HB->SetEnabled(Range >= 1 && CW >= 1);
    Range = std::max(Range, 0);
    const int32_t Off = std::clamp(-Content->GetPosition().X, 0, Range);
    if (Content->GetPosition().X != -Off) Content->SetPosition(-Off, Content->GetPosition().Y);
    if (HB->EnabledState != 2) {
      HB->SetValues(float(double(Off) / Range), float(vw) / float(CW), true);
      ApplyScrollSteps(HB, Content->Width - Viewport->Width, HorzSteps);
    }
  }
}

void TFrameScrollBox::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  TFrameControl::HandleEvent(Sender, Tag, Data);
  if (!Content || !Viewport) return;
  if (Tag == fcChanged) {
    // A missing bar is null as well, so without the test of Sender a null sender would match it.
    if (Sender && Sender == VertScrollBar) {
      const int32_t Off = OffsetOf(VertScrollBar->Position, Content->Height - Viewport->Height);
      // Moving the content raises fcPositionChanged, which updates the bar again; skipping equal
      // positions ends that circle.
      if (Content->GetPosition().Y != -Off) Content->SetPosition(Content->GetPosition().X, -Off);
    } else if (Sender && Sender == HorzScrollBar) {
      const int32_t Off = OffsetOf(HorzScrollBar->Position, Content->Width - Viewport->Width);
      if (Content->GetPosition().X != -Off) Content->SetPosition(-Off, Content->GetPosition().Y);
    }
  } else if ((Tag == fcSizeChanged || Tag == fcPositionChanged) && Sender == Content) {
    UpdateScrollBars();
    Changed(nullptr);
  }
}

void TFrameScrollBox::SizeChanged() {
  UpdateScrollBars();
  if (Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
  TFrameControl::SizeChanged();
}
