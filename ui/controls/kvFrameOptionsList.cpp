/*
 * Stacks lines of properties in a panel and scrolls by moving that panel inside the list. Adding a
 * line or resizing the list runs Relayout, which places the lines, measures their total height and
 * shows or hides the scroll bar; the bar takes width from the columns, so a change of its
 * visibility lays out everything again. Each line asks its owner for column positions and sizes
 * its properties from them. Scroll bar, wheel and focus changes all end as a new panel position,
 * whose Y is minus the scroll offset. Radio buttons are kept exclusive across lines through the
 * group number passed from list to line to property.
 */
#include "ui/controls/kvFrameOptionsList.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "ui/frames/kvFrameDialogForm.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvFrameControlStyles.h"
#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledControls.h"

namespace {

// Makes room for one more entry: the capacity starts at First and doubles.
template <class T>
void GrowFor(std::vector<T>& V, int32_t Count, size_t First) {
  // Entries from Count up to the vector's size are spare room, so loops must run to the count and
  // not to size().
  if (size_t(Count) < V.size()) return;
  const size_t Grown = V.empty() ? First : V.size() * 2;
  KvAssert(Grown > size_t(Count));
  V.resize(Grown, T{});
}

// Inserts Item at Index among the first Count entries.
template <class T>
void InsertAt(std::vector<T>& V, int32_t& Count, int32_t Index, T Item, size_t First) {
  GrowFor(V, Count, First);
  // Runs from the end so that no entry is overwritten before it is moved: with Count 3 and Index
  // 1, entry 2 goes to 3, then 1 to 2. Index must lie in 0 .. Count.
  for (int32_t i = Count; i > Index; --i) V[size_t(i)] = V[size_t(i - 1)];
  V[size_t(Index)] = Item;
  ++Count;
}

// Lowers the process-wide wheel counter for its lifetime.
class TNoWheel {
 public:
  TNoWheel() { --FrameWheelCounter; }
  ~TNoWheel() { ++FrameWheelCounter; }
  // A copy would raise the counter a second time when destroyed.
  TNoWheel(const TNoWheel&) = delete;
  TNoWheel& operator=(const TNoWheel&) = delete;
};

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(double V) { return int32_t(std::nearbyint(V)); }

}  // namespace

// ---- line format

int32_t TOptionsLineFormat::AddColumn(int32_t X) {
  const int32_t I = ColumnCount;
  InsertAt(Columns, ColumnCount, I, X, 4);
  return I;
}

// ---- options list

void TFrameOptionsList::CreateControls() {
  Color = ColorANone;
  FocusOnClick = true;
  // Panel is still nil during this call, so CreateChildFrame answers a frame of the list itself;
  // from here on it answers frames inside the panel.
  Panel = NewFramePanel(CreateChildFrame(), u"").Detach();
  Panel->SetColor(Color);
  Panel->MouseMode = 1;
  static const int32_t PanelIds[] = {fcMouse, fcFocusedChildChanged};
  Panel->GetEvents()->AddHandlers(PanelIds, this);
  GetEvents()->AddHandler(fcMouse, this);
  TOptionsLineFormat* F = GetLineFormat(0);
  F->AddColumn(ScaleX(12));
  F->OrderedColumns = true;
}

void TFrameOptionsList::Dispose() {
  // The lines go with the Panel; nothing may reach them while they do.
  LineCount = 0;
  TFormComponent::Dispose();
  LineFormats.clear();
}

TDrawFrame* TFrameOptionsList::CreateChildFrame() {
  return Panel ? Panel->CreateChildFrame() : TFrameControl::CreateChildFrame();
}

TFrameScrollBar* TFrameOptionsList::CreateScrollBar(TDrawFrame* Frame) {
  if (!ScrollBarFactoryHook) return nullptr;
  TFrameControl* C = ScrollBarFactoryHook(Frame, 2, String());
  auto* Bar = dynamic_cast<TFrameScrollBar*>(C);
  if (!Bar) {
    // A control of another type cannot be used as the bar and has no other holder here, so it is
    // freed.
    if (C) ::Free(C);
    return nullptr;
  }
  Bar->AcceptsWheel = 0;
  return Bar;
}

TOptionsLine* TFrameOptionsList::AddLine(int32_t FormatIndex) {
  return InsertLine(CreateChildFrame(), INT32_MAX, FormatIndex);
}

TOptionsLine* TFrameOptionsList::InsertLine(TDrawFrame* Frame, int32_t Index, int32_t FormatIndex) {
  if (Index < 0 || Index > LineCount) Index = LineCount;
  if (LineCount > 0 && Lines[size_t(LineCount - 1)]->PropCount == 0)
    Lines[size_t(LineCount - 1)]->AddProp(&NewSpacerProp, String(), String());
  TOptionsLine* L = New<TOptionsLine>().Detach();  // the tree keeps it
  L->Init(Frame);
  L->MouseMode = 1;
  L->SetColor(Color);
  L->AcceptsWheel = 0;
  L->FormatIndex = FormatIndex;
  // The line takes the list's group as it is now, and InsertProp copies it to the properties.
  // Changing Group between lines therefore starts a new set of radio buttons.
  L->Group = Group;
  InsertAt(Lines, LineCount, Index, L, 16);
  for (int32_t i = Index; i < LineCount; ++i) Lines[size_t(i)]->Index = i;
  L->Owner = this;
  // Owner has to be set by now, since the line reads its width and columns from it. Lines before
  // Index keep their places.
  Relayout(Index);
  return L;
}

TOptionsLine* TFrameOptionsList::LastLine() {
  if (LineCount == 0) return AddLine(0);
  return Lines[size_t(LineCount - 1)];
}

// Slots grow by doubling from 4, so Index 9 makes 16. A format made here has no columns, which
// gives a line's first property the full width. Growth moves only the references, so format
// pointers handed out earlier stay valid.
TOptionsLineFormat* TFrameOptionsList::GetLineFormat(int32_t Index) {
  if (Index < 0) return nullptr;
  if (size_t(Index) >= LineFormats.size()) {
    size_t N = 4;
    while (N <= size_t(Index)) N *= 2;
    LineFormats.resize(N);
  }
  Ref<TOptionsLineFormat>& F = LineFormats[size_t(Index)];
  if (!F) F = New<TOptionsLineFormat>();
  return F.Get();
}

TOptionsLine* TFrameOptionsList::FocusedLine() {
  return Panel ? dynamic_cast<TOptionsLine*>(Panel->FocusedChild) : nullptr;
}

bool TFrameOptionsList::HasScrollBar() { return VertScrollBar && VertScrollBar->GetFrameVisible(); }

int32_t TFrameOptionsList::BarWidth() { return HasScrollBar() ? VertScrollBar->Width : 0; }

void TFrameOptionsList::ShowScrollBar(bool Show) {
  if (Show == HasScrollBar()) return;
  if (Show) {
    if (!VertScrollBar) {
      // The inherited version is called on purpose: a frame from the list's own CreateChildFrame
      // would put the bar inside the panel and scroll it away.
      VertScrollBar = CreateScrollBar(TFrameControl::CreateChildFrame());
      if (!VertScrollBar) return;
      VertScrollBar->GetEvents()->AddHandler(fcChanged, this);
      UpdateScrollBar();
    }
    VertScrollBar->SetFrameVisible(true);
  } else {
    VertScrollBar->SetFrameVisible(false);
    if (Panel) Panel->SetPosition(MarginLeft, 0);
  }
  // The lines' width has changed, so all are placed again. Relayout is not used, as it could
  // switch the bar back and call this method again.
  LayoutLines(0);
  UpdateScrollBar();
}

void TFrameOptionsList::UpdateScrollBar() {
  if (!VertScrollBar || !Panel) return;
  const int32_t H = Height;
  VertScrollBar->SetSize(0, H);
  VertScrollBar->SetPosition(Width - VertScrollBar->Width, 0);
  const int32_t PH = Panel->Height;
  // Past this test Range is above zero, which the divisions below need.
  if (!VertScrollBar->GetFrameVisible() || PH <= 0 || PH <= H) return;
  const int32_t Range = PH - H;
  int32_t Offset = -Panel->GetPosition().Y;
  // The panel may have become shorter since it was last scrolled; this pulls it back so that its
  // end meets the bottom of the list.
  if (Offset > Range) {
    Panel->SetPosition(MarginLeft, -Range);
    Offset = Range;
  }
  // A panel of 600 in a list of 200 has a range of 400; an offset of 100 gives position 0.25 and a
  // page share of one third.
  VertScrollBar->SetValues(float(double(Offset) / Range), float(double(H) / PH), true);
  VertScrollBar->SetSmallStep(float(double(ScaleY(kWheelStep)) / Range));
  VertScrollBar->SetLargeStep(float(double(H) / Range));
}

// Starts at the bottom of the line before From, so the lines above must already be in place.
// Hidden lines are placed too but add no height.
int32_t TFrameOptionsList::LayoutLines(int32_t From) {
  int32_t Y;
  if (From < 1) {
    Y = MarginTop;
    From = 0;
  } else {
    From = std::min(From, LineCount);
    TOptionsLine* Prev = Lines[size_t(From - 1)];
    Y = Prev->GetPosition().Y + (Prev->GetFrameVisible() ? Prev->Height : 0);
  }
  for (int32_t i = From; i < LineCount; ++i) {
    TOptionsLine* L = Lines[size_t(i)];
    L->LayoutLine();
    // The panel sits at MarginLeft, so this brings the line back to the list's left edge;
    // LayoutLine adds the margin to each property instead.
    L->SetPosition(-MarginLeft, Y);
    if (L->GetFrameVisible()) Y += L->Height;
  }
  const int32_t Total = Y + MarginBottom;
  if (Panel) {
    const bool Shown = HasScrollBar();
    if (!Shown) Panel->SetPosition(MarginLeft, 0);
    // The panel is at least as high as the list, so short content leaves a scroll range of 0.
    Panel->SetSize(Width - BarWidth() - (MarginRight + MarginLeft), std::max(Total, Height));
  }
  return Total;
}

int32_t TFrameOptionsList::Relayout(int32_t From) {
  const int32_t Total = LayoutLines(From);
  if (Total > Height) {
    if (HasScrollBar())
      UpdateScrollBar();
    else
      ShowScrollBar(true);
  } else if (HasScrollBar()) {
    ShowScrollBar(false);
  }
  return Total;
}

// Moves the panel as little as needed. With a list height of 200 and the panel at -100, a
// rectangle at 280..320 ends at 220, so the panel goes to -120. One that starts above the view is
// aligned by its top.
void TFrameOptionsList::ScrollRectIntoView(const TRect& R) {
  if (!Panel || R.Top >= R.Bottom) return;
  const int32_t PY = Panel->GetPosition().Y;
  if (R.Top + PY >= 0 && R.Bottom + PY <= Height) {
    // in view
  } else if (R.Top + PY >= 0) {
    Panel->SetPosition(MarginLeft, Height - R.Bottom);
  } else {
    Panel->SetPosition(MarginLeft, -R.Top);
  }
  UpdateScrollBar();
}

TPoint TFrameOptionsList::ClientSize() {
  return TPoint{Width - (MarginLeft + MarginRight) - BarWidth(),
                (Panel ? Panel->Height : 0) - (MarginTop + MarginBottom)};
}

void TFrameOptionsList::SizeChanged() {
  // The bar is fitted to the new size first, because the layout subtracts its width.
  if (VertScrollBar) UpdateScrollBar();
  Relayout(0);
  TFormComponent::SizeChanged();
}

void TFrameOptionsList::ActiveChanged() {
  if (Active) TOptionsLine::ScrollIntoView(FocusedLine());
  TFormComponent::ActiveChanged();
}

void TFrameOptionsList::SetOffset(int32_t Offset) { Panel->SetPosition(MarginLeft, -Offset); }

void TFrameOptionsList::WheelScroll(TFrameMouseData* Mouse) {
  const int32_t Range = Panel->Height - Height;
  int32_t Offset = 0;
  if (Range >= 1) {
    int32_t Delta;
    if (Mouse->Wheel.Reserved) {
      TControlStyles* S = GetControlStyles();
      Delta = -RoundEven(double(WheelAmount(Mouse->Wheel, this)) * (S ? S->ScaleY : 1.0));
    } else {
      // A positive wheel delta moves towards the top, hence the minus sign. At scale 1 a delta of
      // 1 takes an offset of 100 to 68, and one of 20 to 0 after the clamp.
      Delta = -WheelDeltaOf(Mouse->Wheel) * ScaleY(kWheelStep);
    }
    Offset = std::clamp(-Panel->GetPosition().Y + Delta, 0, Range);
  }
  SetOffset(Offset);
  UpdateScrollBar();
  // The lines have moved under a pointer that may not have.
  RefreshMouse();
}

void TFrameOptionsList::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (Panel) {
    // A change from a hidden bar is ignored, as the panel then rests at the top.
    if (Tag == fcChanged && Sender == VertScrollBar && HasScrollBar()) {
      const int32_t Range = Panel->Height - Height;
      SetOffset(Range < 1 ? 0 : RoundEven(double(Range) * VertScrollBar->Position));
    } else if (Tag == fcMouse && (Sender == Panel || Sender == this) && Data) {
      auto* Mouse = static_cast<TFrameMouseData*>(Data);
      if (Mouse->Kind == maDown && Mouse->Button == mbLeft && !Mouse->Captured && FocusOnClick) {
        // A press on the panel or the list's background takes the focus from the current line
        // before the panel gets it.
        Panel->SetFocusedChild(nullptr);
        Panel->SetFocus();
      } else if (Mouse->Kind == 4 && HasScrollBar()) {
        WheelScroll(Mouse);
      }
    } else if (Tag == fcFocusedChildChanged && Sender == Panel) {
      TOptionsLine::ScrollIntoView(FocusedLine());
    }
  }
  TFormComponent::HandleEvent(Sender, Tag, Data);
}

// ---- line

TOptionsProp* TOptionsLine::InsertProp(int32_t AIndex, TOptionsPropFactory CreateFunc, const String& Text,
                                       const String& Value) {
  // Answers nil for a bad index, a nil factory or a factory that made nothing. Only this line is
  // laid out here; the lines below are placed by the owner's Relayout.
  if (AIndex < 0 || AIndex > PropCount || !CreateFunc) return nullptr;
  TOptionsProp* P;
  {
    TNoWheel NoWheel;
    P = CreateFunc(CreateChildFrame());
  }
  if (!P) return nullptr;
  if (!Text.empty()) P->SetText(Text);
  // P->Line is still nil, so a radio button checked by this value does not uncheck the others in
  // its group.
  if (!Value.empty()) P->SetValueText(Value);
  InsertAt(Props, PropCount, AIndex, P, 16);
  P->Line = this;
  P->Group = Group;
  LayoutLine();
  return P;
}

// Columns past the last one start at the client width, so the last property runs to the right
// edge. In an ordered format with columns 12, 150 and 120 and a client width of 400, column 1
// moves back to 120 and column 3 is at 400.
int32_t TOptionsLine::ColumnX(int32_t C) {
  if (!Owner) return 0;
  TOptionsLineFormat* F = Owner->GetLineFormat(FormatIndex);
  const int32_t CW = Owner->ClientSize().X;
  if (F && C >= 0 && C < F->ColumnCount) {
    int32_t X = std::min(CW, F->Columns[size_t(C)]);
    if (F->OrderedColumns)
      for (int32_t J = C; J < F->ColumnCount; ++J) X = std::min(X, F->Columns[size_t(J)]);
    return X;
  }
  return C < 1 ? 0 : CW;
}

// Works in two passes: widths are set first because a property's height may depend on its width,
// and the tallest property with its margins gives the line height. The second pass can then centre
// each one.
void TOptionsLine::LayoutLine() {
  int32_t LineH = 0, MaxRight = 0;
  for (int32_t i = 0; i < PropCount; ++i) {
    TOptionsProp* P = Props[size_t(i)];
    const int32_t X0 = ColumnX(i), X1 = ColumnX(i + 1);
    P->SetWidth(X1 - X0 - (P->PropMarginLeft + P->PropMarginRight));
    LineH = std::max(LineH, P->PropMarginTop + P->Height + P->PropMarginBottom);
    MaxRight = std::max(MaxRight, P->GetPosition().X + P->Width);
  }
  int32_t Indent = 0;
  if (!Owner) {
    SetSize(MaxRight, LineH);
  } else {
    SetSize(Owner->Width - (Owner->HasScrollBar() ? Owner->VertScrollBar->Width : 0), LineH);
    Indent = Owner->MarginLeft;
  }
  for (int32_t i = 0; i < PropCount; ++i) {
    TOptionsProp* P = Props[size_t(i)];
    const int32_t X0 = ColumnX(i), X1 = ColumnX(i + 1);
    const int32_t H = P->Height;
    P->SetPosition(Indent + X0 + P->PropMarginLeft,
                   (LineH - (P->PropMarginBottom + P->PropMarginTop + H)) / 2 + P->PropMarginTop);
    P->SetSize(X1 - X0 - (P->PropMarginRight + P->PropMarginLeft), H);
  }
}

void TOptionsLine::ScrollIntoView(TOptionsLine* Line) {
  // Without a visible scroll bar the panel rests at the top and there is nothing to scroll.
  if (!Line || !Line->Owner || !Line->Owner->HasScrollBar()) return;
  TRect R;
  Line->GetBounds(R);
  Line->Owner->ScrollRectIntoView(R);
}

bool TOptionsLine::HitTest(int32_t, int32_t) { return false; }

// ---- property

String DropAmpersands(const String& S) {
  // Dropped is reset by each character that is kept, so "&File" gives "File", "a&&b" gives "a&b"
  // and "&&&x" gives "&x".
  String R;
  R.reserve(S.size());
  bool Dropped = false;
  for (char16_t C : S) {
    if (C == u'&' && !Dropped) {
      Dropped = true;
      continue;
    }
    Dropped = false;
    R += C;
  }
  return R;
}

Ref<TOptionsProp> TOptionsProp::Create(TDrawFrame* AFrame) {
  Ref<TOptionsProp> P = New<TOptionsProp>();
  P->InitProp(AFrame);
  return P;
}

void TOptionsProp::InitProp(TDrawFrame* AFrame) {
  Init(AFrame);
  PropMarginLeft = ScaleX(3);
  PropMarginTop = ScaleY(4);
  PropMarginRight = ScaleX(3);
  PropMarginBottom = ScaleY(4);
}

void TOptionsProp::SetControl(TFrameControl* AControl, TFrameCaption* ACaption) {
  // The subscription moves with the control, so a replaced control no longer reports here.
  if (Control) Control->GetEvents()->RemoveHandler(fcChanged, this);
  Control = AControl;
  Caption = ACaption;
  if (Control) Control->GetEvents()->AddHandler(fcChanged, this);
}

// A plain property has no value: reading gives an empty string and NewValue is ignored.
// Descendants with a value override this together with HasValue.
void TOptionsProp::GetValue(String& S, const String&, bool) { S.clear(); }

void TOptionsProp::GetText(String& S) {
  if (Caption)
    S = Caption->Text;
  else
    S.clear();
}

void TOptionsProp::SetText(const String& S) {
  if (Caption) Caption->SetText(S.find(u'&') == String::npos ? S : DropAmpersands(S));
}

bool TOptionsProp::HasValue() { return false; }

void TOptionsProp::SetValueText(const String& Value) {
  String Scratch;
  // Setting goes through GetValue with DoSet, so one override serves both directions; the old
  // value it returns is discarded.
  GetValue(Scratch, Value, true);
}

bool TOptionsProp::HitTest(int32_t, int32_t) { return false; }

void TOptionsProp::SizeChanged() {
  if (Control) Control->SetSize(Width, Height);
  TFrameControl::SizeChanged();
}

int32_t TOptionsProp::GetWidth() { return Control ? Control->GetWidth() : Width; }

int32_t TOptionsProp::GetHeight() { return Control ? Control->GetHeight() : Height; }

void TOptionsProp::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  if (Tag == fcChanged && Sender && Sender == Control && Line && Line->Owner) {
    auto* Radio = dynamic_cast<TFrameRadioButton*>(Control);
    // Unchecking another button may bring its property here too, but that button is no longer
    // checked, so the pass is not repeated.
    if (Radio && Radio->Checked) {
      TFrameOptionsList* L = Line->Owner;
      for (int32_t i = 0; i < L->LineCount; ++i) {
        TOptionsLine* Ln = L->Lines[size_t(i)];
        for (int32_t j = 0; j < Ln->PropCount; ++j) {
          TOptionsProp* P = Ln->Props[size_t(j)];
          if (P == this || P->Group != Group) continue;
          if (auto* Other = dynamic_cast<TFrameRadioButton*>(P->Control)) Other->SetChecked(false);
        }
      }
    }
  }
  TFrameControl::HandleEvent(Sender, Tag, Data);
}
