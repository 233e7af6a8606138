/*
 * Shows one line of text, cut with an ellipsis when it is too wide, together with child controls.
 * A change of text or font drops the text elements and makes them anew, and that, like a change of
 * size or children, ends in Layout. Layout alone decides the paint kind, the text position and the
 * places of the children; painting, paint bounds and hit-testing only read its result and have to
 * agree with each other. InitFrameCaption has to run before texts are set, because until then no
 * character counts as right-to-left.
 */
#include "ui/styles/kvFrameCaption.h"

#include <algorithm>
#include <array>

#include "foundation/runtime/kxExceptions.h"

namespace {

// One direction class per UTF-16 unit; only 1 (left-to-right), 2 and 5
// (right-to-left) decide a caption's direction.
std::array<uint8_t, 65536> DirectionClasses{};

void FillClass(char16_t First, char16_t Last, uint8_t Class) {
  // The counter is wider than char16_t, so a range ending at 0xFFFF would still end instead of
  // wrapping round.
  for (uint32_t c = First; c <= Last; ++c) DirectionClasses[c] = Class;
}

bool Contains(const TRect& R, int32_t X, int32_t Y) {
  return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

}  // namespace

void InitFrameCaption() {
  DirectionClasses.fill(0);
  FillClass(u'A', u'Z', 1);
  FillClass(u'a', u'z', 1);
  FillClass(0x00C0, 0x00F6, 1);
  FillClass(0x00F9, 0x02A8, 1);
  FillClass(0x0401, 0x044F, 1);
  FillClass(0x0451, 0x045C, 1);
  FillClass(0x0591, 0x05F4, 2);
  FillClass(0x0621, 0x064A, 5);
  FillClass(0x066E, 0x06D3, 5);
  FillClass(u'0', u'9', 4);
  FillClass(0x0660, 0x0669, 3);
  FillClass(0x06F0, 0x06F9, 3);
  FillClass(0x0300, 0x037F, 6);
  FillClass(0x064B, 0x0652, 6);
  for (char16_t c : {u',', u'.', u'/', char16_t(0x202F)}) DirectionClasses[c] = 7;
  DirectionClasses[u' '] = 12;
  DirectionClasses[0x202A] = 17;
  DirectionClasses[0x202B] = 15;
  DirectionClasses[0x202C] = 18;
  DirectionClasses[0x202D] = 16;
  DirectionClasses[0x202E] = 14;
}

// The first deciding character settles it: digits and spaces before a Hebrew letter are passed
// over and the result is true. A text without one, or an empty text, is left-to-right.
bool IsRightToLeftText(const String& S) {
  for (char16_t c : S) {
    const uint8_t k = DirectionClasses[c];
    if (k == 1) return false;
    if (k == 2 || k == 5) return true;
  }
  return false;
}

// Alignment 0 follows the direction of the text. In 0..100 a width of 30 lands at 35 centred, 0
// left and 70 right; a centred width of 120 starts at -10.
int32_t AlignOffset(uint8_t HAlign, bool RightToLeft, int32_t Left, int32_t Right, int32_t W) {
  if (HAlign == 0) HAlign = RightToLeft ? 3 : 2;
  switch (HAlign) {
    case 1:
      return Left + ((Right - Left) - W) / 2;
    case 2:
      return Left;
    case 3:
      return Right - W;
    default:
      KvAssertFail("Invalid caption alignment");
  }
}

// ---- creation and state

Ref<TFrameCaption> TFrameCaption::Create(TDrawFrame* AFrame, const String& AText) {
  Ref<TFrameCaption> C = New<TFrameCaption>();
  C->Init(AFrame);
  C->AutoEllipsis = 1;
  C->MouseTransparent = 1;
  // The base version is named because this class's GetFont only returns Font, which is not filled
  // yet.
  C->TFrameControl::GetFont(C->Font);
  C->FontMask = 15;
  C->TFrameControl::SetText(AText);
  return C;
}

void TFrameCaption::SetText(const String& S) {
  String T;
  if (TextFilter)
    TextFilter(T, S);
  else
    T = S;
  if (T == Text) return;
  Text = std::move(T);
  RightToLeft = IsRightToLeftText(Text) ? 1 : 0;
  RebuildText(true, false);
}

void TFrameCaption::SetFont(const TFontParams& F, uint8_t Mask) {
  FontMask = Mask;
  const TFontParams Old = Font;
  Font = F;
  // Puts the old values back for the parts in Mask, which follow the parent, so only the remaining
  // parts come from F.
  AssignFontParams(Font, Old, Mask);
  if (!SameFontFace(Font, Old) || !SameFontParamsColors(Font, Old)) RebuildText(true, true);
  NotifyFontChanged();
}

void TFrameCaption::SetAlignment(uint8_t Value) {
  if (Value == HAlign) return;
  HAlign = Value;
  Layout();
}

void TFrameCaption::GetFont(TFontParams& F) { F = Font; }

int32_t TFrameCaption::GetWidth() {
  int32_t CW, CH, A, D;
  MeasureChildren(CW, CH, A, D);
  // Measures the whole text, not the cut one, so the answer does not depend on the current width.
  return CW + (TextElem ? TextElem->GetTextWidth() : 0);
}

int32_t TFrameCaption::GetHeight() {
  if (!Frame) return 0;
  TFontMetrics M;
  Frame->GetFontMetrics(M, Font);
  int32_t CW, CH, A, D;
  MeasureChildren(CW, CH, A, D);
  return std::max(M.Height, CH);
}

// ---- measuring and layout

void TFrameCaption::MeasureChildren(int32_t& CW, int32_t& CH, int32_t& Ascent, int32_t& Descent) {
  CW = 0;
  CH = 0;
  // Stays -1 when no visible child has a baseline. Children with baseline 12 of height 16 and
  // baseline 10 of height 20 give ascent 12 and descent 10, so CH is 22, more than the taller
  // child.
  Ascent = -1;
  Descent = 0;
  for (int32_t i = 0; i < ChildCount; ++i) {
    TFrameControl* C = Children[size_t(i)];
    if (!C->GetFrameVisible()) continue;
    CW += C->Width;
    if (C->Baseline >= 0) {
      Ascent = std::max(Ascent, C->Baseline);
      Descent = std::max(Descent, C->Height - C->Baseline);
    } else {
      CH = std::max(CH, C->Height);
    }
  }
  if (Ascent >= 0) CH = std::max(CH, Ascent + Descent);
}

void TFrameCaption::RebuildText(bool Notify, bool RefreshFont) {
  Invalidate();
  TextElem = nullptr;
  TruncElem = nullptr;
  // The ellipsis depends on the font alone and survives a change of text, while the cut copy
  // belongs to the old text and always goes.
  if (RefreshFont) EllipsisElem = nullptr;
  if (Frame && !Text.empty()) TextElem = Frame->CreateTextElement(Text, 1, int32_t(Text.size()), Font, 0);
  Layout();
  if (RefreshFont) NotifyFontChanged();
  if (Notify) Changed(nullptr);
}

void TFrameCaption::Layout() {
  if (!Frame) return;
  // Invalidated here with the old layout and again at the end with the new one, so that both areas
  // get repainted.
  Invalidate();
  int32_t CW, CH, Ascent, Descent;
  MeasureChildren(CW, CH, Ascent, Descent);
  const int32_t ChildW = CW > 0 ? CW + Gap : 0;
  TFontMetrics M;
  if (TextElem) {
    TextElem->GetFontMetrics(M);
    Ascent = std::max(Ascent, M.Ascent);
    Descent = std::max(Descent, M.Descent);
  } else {
    Frame->GetFontMetrics(M, Font);
  }
  const int32_t LineH = std::max(Ascent + Descent, CH);
  const int32_t V1 = (Height - LineH) / 2;
  const int32_t V2 = (Height - CH) / 2;
  TextPos.Y = (Height - M.Height) / 2;
  // With Height 30, a font height of 16 and an ascent of 12 the text starts at 7 and its baseline
  // is 19.
  Baseline = TextPos.Y + M.Ascent;

  const int32_t Avail = Width - ChildW;
  int32_t TW = 0;
  if (!TextElem || Avail < 1) {
    PaintKind = 0;
  } else if (!AutoEllipsis || TextElem->GetTextWidth() <= Avail) {
    PaintKind = 1;
    TW = TextElem->GetTextWidth();
    TruncElem = nullptr;
  } else {
    PaintKind = 2;
    if (!EllipsisElem) EllipsisElem = Frame->CreateTextElement(u"\u2026", 1, 1, Font, 0);
    const int32_t E = EllipsisElem ? EllipsisElem->GetTextWidth() : 0;
    // With 100 pixels available and an ellipsis of 10 the prefix gets at most 90; if it takes 86,
    // TW is 96. When the ellipsis leaves no room, it is painted alone, clipped to the control.
    if (E < Avail) {
      const int32_t N = TextElem->FitPrefix(Avail - E);
      // Comparing the length is enough to reuse the copy, because RebuildText drops it whenever
      // text or font changes.
      if (!TruncElem || TruncElem->Length != N) {
        TruncElem = nullptr;
        if (N > 0) TruncElem = TextElem->CopyRange(1, N);
      }
      TW = E + (TruncElem ? TruncElem->GetTextWidth() : 0);
    } else {
      TruncElem = nullptr;
      TW = Avail;
    }
  }

  const bool Rtl = RightToLeft != 0;
  int32_t ChildX;
  // Placement 1 puts the children at the left edge, 2 at the right edge, and any other value
  // aligns children and text as one group. With Width 200, CW 20, Gap 4 and TW 60, a centred group
  // starts at 58 with the text at 82; right-to-left the text is at 58 and the children at 122.
  if (ChildPlacement == 1) {
    TextPos.X = AlignOffset(HAlign, Rtl, ChildW, Width, TW);
    ChildX = 0;
  } else if (ChildPlacement == 2) {
    TextPos.X = AlignOffset(HAlign, Rtl, 0, Width - ChildW, TW);
    ChildX = Width - CW;
  } else {
    const int32_t G = AlignOffset(HAlign, Rtl, 0, Width, ChildW + TW);
    if (!Rtl) {
      ChildX = G;
      TextPos.X = G + ChildW;
    } else {
      TextPos.X = G;
      ChildX = G + TW + Gap;
    }
  }
  PlaceChildren(ChildX, V1, V2, CH);
  Invalidate();
}

void TFrameCaption::PlaceChildren(int32_t X, int32_t V1, int32_t V2, int32_t CH) {
  for (int32_t i = 0; i < ChildCount; ++i) {
    TFrameControl* C = Children[size_t(i)];
    if (!C->GetFrameVisible()) continue;
    const int32_t Y = C->Baseline >= 0 ? Baseline + V1 - C->Baseline : V2 + (CH - C->Height) / 2;
    C->SetPosition(X, Y);
    X += C->Width;
  }
}

// ---- painting and the mouse

void TFrameCaption::Paint(TDrawSurface* Surface) {
  switch (PaintKind) {
    case 0:
      return;
    case 1: {
      TRect Ink;
      TextElem->GetBounds(Ink, TextPos);
      Surface->DrawTextElement(TextElem.Get(), TextPos, Ink);
      return;
    }
    case 2: {
      const TRect Clip{0, 0, Width, Height};
      // Right-to-left text ends at its left, so there the ellipsis comes first and the prefix to
      // its right. HitTest walks the two pieces in the same order.
      if (!RightToLeft) {
        int32_t X = TextPos.X;
        if (TruncElem) {
          Surface->DrawTextElement(TruncElem.Get(), TextPos, Clip);
          X += TruncElem->GetTextWidth();
        }
        if (EllipsisElem) Surface->DrawTextElement(EllipsisElem.Get(), TPoint{X, TextPos.Y}, Clip);
      } else {
        int32_t X = TextPos.X;
        if (EllipsisElem) {
          Surface->DrawTextElement(EllipsisElem.Get(), TextPos, Clip);
          X += EllipsisElem->GetTextWidth();
        }
        if (TruncElem) Surface->DrawTextElement(TruncElem.Get(), TPoint{X, TextPos.Y}, Clip);
      }
      return;
    }
    default:
      KvAssertFail("Invalid caption paint kind");
  }
}

void TFrameCaption::GetPaintBounds(TRect& R) {
  R = TRect{};
  switch (PaintKind) {
    case 0:
      return;
    case 1:
      TextElem->GetBounds(R, TextPos);
      return;
    case 2:
      R = TRect{0, 0, Width, Height};
      return;
    default:
      KvAssertFail("Invalid caption paint kind");
  }
}

bool TFrameCaption::HitTest(int32_t X, int32_t Y) {
  if (MouseTransparent) return false;
  TRect R;
  if (PaintKind == 1) {
    TextElem->GetTextRect(R, TextPos);
    return Contains(R, X, Y);
  }
  if (PaintKind != 2) return false;
  TTextElement* First = RightToLeft ? EllipsisElem.Get() : TruncElem.Get();
  TTextElement* Second = RightToLeft ? TruncElem.Get() : EllipsisElem.Get();
  TPoint P = TextPos;
  if (First) {
    First->GetTextRect(R, P);
    if (Contains(R, X, Y)) return true;
    P.X += First->GetTextWidth();
  }
  if (Second) {
    Second->GetTextRect(R, P);
    if (Contains(R, X, Y)) return true;
  }
  return false;
}

void TFrameCaption::MouseEvent(TFrameMouseData* Mouse) {
  if (Mouse->Kind == 1 && Mouse->Button == 1 && !Mouse->Captured) Click();
  TFrameControl::MouseEvent(Mouse);
}

// ---- font following, children and size

void TFrameCaption::FollowParentFont() {
  TFontParams P;
  TFrameControl::GetFont(P);
  AssignFontParams(Font, P, FontMask);
  RebuildText(false, true);
}

void TFrameCaption::FontChanged(bool& Recurse) {
  if (FontMask == 0) {
    // With mask 0 nothing is taken from the parent, so its change stops here.
    Recurse = false;
    return;
  }
  FollowParentFont();
  Recurse = true;
}

void TFrameCaption::Relayout() {
  if (FontMask != 0) FollowParentFont();
}

void TFrameCaption::ChildAdded(TFrameControl* Child) {
  TFrameControl::ChildAdded(Child);
  if (Disposing) return;
  // A child that changes its size later shifts the text and the other children, so HandleEvent
  // then runs Layout again.
  Child->GetEvents()->AddHandler(fcSizeChanged, this);
  Layout();
  Changed(nullptr);
}

void TFrameCaption::ChildRemoved(TFrameControl* Child) {
  TFrameControl::ChildRemoved(Child);
  if (Disposing) return;
  if (Child->Events) Child->Events->RemoveHandler(fcSizeChanged, this);
  Layout();
  Changed(nullptr);
}

void TFrameCaption::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  (void)Data;
  if (Disposing || Tag != fcSizeChanged) return;
  auto* C = dynamic_cast<TFrameControl*>(Sender);
  if (!C || C->Parent != this) return;
  Layout();
  Changed(nullptr);
}

void TFrameCaption::SizeChanged() {
  // The cut and the child positions depend on the new Width and Height; Layout changes neither, so
  // it does not lead back here.
  Layout();
  if (Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
  TFrameControl::SizeChanged();
}

void TFrameCaption::Dispose() {
  // Set first so that child and size events arriving during the teardown no longer run Layout or
  // report a change.
  Disposing = 1;
  TextElem = nullptr;
  TruncElem = nullptr;
  EllipsisElem = nullptr;
  TFrameControl::Dispose();
}
