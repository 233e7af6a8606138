/*
 * Builds, sizes and runs message boxes, on request with a guard against early input.
 * RunFrameMessageBox tries the modal answerer first, then makes a box and adds check box, icon and
 * buttons, and the text last, because FitToWorkArea measures the box without it to find the room
 * left. The additions end in Layout, which positions everything and sets the client size. In a
 * guarded box the answer buttons start disabled; activation, first display, input and a timer feed
 * GuardPassed, which enables them after a quiet wait. A click stores the button's index in Result
 * and closes the services.
 */
#include "ui/frames/kvFrameMessageBox.h"

#include <algorithm>
#include <cmath>

#include "foundation/app/kxScreen.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/pictures/kvImage.h"
#include "platform/kernel/text/osTextFit.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindow.h"
#include "ui/forms/kvForms.h"
#include "ui/forms/kvInputTypes.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/styles/kvCommFrameControls.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/kvFrameControlStyles.h"
#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledControls.h"

namespace {

// Adds the lowest bit: 7 becomes 8, and 8 stays 8.
int32_t RoundUpEven(int32_t V) { return V + (V & 1); }

// The tags of a guarded box's subscriptions to its form's activation and
// first frame on the display, and to the pointer leaving a guarded button.
constexpr int32_t kBoxActivatedTag = -1001;
constexpr int32_t kBoxDeactivatedTag = -1002;
constexpr int32_t kBoxShownTag = -1003;
constexpr int32_t kBoxButtonLeftTag = -1004;

// Where a wrapped line of S from Start ends when the characters up to Fits
// fit its width and those up to Measured were measured: after the last
// blank followed by a word within Fits, else inside the word at Fits (at
// least one character, a surrogate pair kept whole), else S's end.
size_t WrappedLineEnd(const String& S, size_t Start, size_t Fits, size_t Measured) {
  if (Fits >= S.size()) return S.size();
  // For "ab cd" with Start 0 and Fits 4, i = 3 is the first match (a blank before it, "c" at it),
  // so the line is "ab " and keeps its blank. S[i] is in range because Fits is below the size
  // here.
  for (size_t i = Fits; i > Start; --i)
    if (S[i - 1] <= 32 && S[i] > 32) return i;
  // The lower bound makes each line take at least one character even when none fits; without it
  // WrapLines would never get past Start.
  size_t End = std::clamp(Fits, Start + 1, Measured);
  // A low surrogate at End means the cut falls inside a pair. With Start 0, a cut at 3 moves back
  // to 2, but a cut at 1 moves on to 2, since moving back would give an empty line.
  if (End < S.size() && S[End] >= 0xDC00 && S[End] < 0xE000) {
    if (End - 1 > Start)
      --End;
    else
      ++End;
  }
  return End;
}

}  // namespace

// ---- TFrameMessageBox

void TFrameMessageBox::CreateControls() {
  Buttons = New<TList>();
  TColorStyles* Styles = GetControlStyles();
  TextPanel = TFramePanel::Create(CreateChildFrame()).Detach();
  ButtonPanel = TFramePanel::Create(CreateChildFrame()).Detach();
  if (Styles) {
    TextPanel->SetColor(Styles->DefFone);
    ButtonPanel->SetColor(Styles->DlgFone);
  }
  Icon = TFrameImage::Create(TextPanel->CreateChildFrame()).Detach();
  // A size change of the parent comes back through HandleEvent and lays the box out again.
  if (ParentControl) ParentControl->GetEvents()->Subscribe(fcSizeChanged, fcSizeChanged, this);
}

TFrameButton* TFrameMessageBox::AddButton(const String& Caption) {
  // Null comes back when there is no factory or it makes something other than a TFrameButton, so
  // callers have to test the result.
  if (!ButtonFactoryHook || !ButtonPanel) return nullptr;
  auto* B = dynamic_cast<TFrameButton*>(ButtonFactoryHook(ButtonPanel->CreateChildFrame(), u"", 0, 0));
  if (!B) return nullptr;
  B->SetHSizing(5);
  String S = Caption;
  StripAmpersands(S);
  B->GetCaption()->SetText(S);
  B->GetEvents()->AddHandler(fcClick, this);
  // The place in this list is the answer a click gives, so buttons must be added in the order of
  // the caller's indices.
  Buttons->Add(B);
  Layout();
  return B;
}

TFrameButton* TFrameMessageBox::GetButton(int32_t Index) const {
  return Buttons ? static_cast<TFrameButton*>(Buttons->Get(Index)) : nullptr;
}

void TFrameMessageBox::WrapLines(const String& Text, int32_t MaxWidth, std::vector<String>& Lines, size_t Most) {
  if (!TextPanel) return;
  String S = Text;
  if (!LiteralText) StripAmpersands(S);
  TFontParams Font;
  TextPanel->GetFont(Font);
  // One bisection over a bounded piece a line: the work grows with the
  // text, never with the square of a line's length.
  size_t Start = 0;
  // The body runs before the test, so an empty text still gives one empty line. The loop stops at
  // Most + 1 lines, counting those already in Lines, which lets a caller tell too many from just
  // enough.
  do {
    const size_t Measured = Start + std::min<size_t>(S.size() - Start, kMaxLineChars);
    TDrawFrame* PanelFrame = TextPanel->Frame;
    Ref<TTextElement> Piece =
        PanelFrame ? PanelFrame->CreateTextElement(S, int32_t(Start + 1), int32_t(Measured - Start), Font, 0) : nullptr;
    // Without a frame nothing can be measured, and the whole piece counts as fitting.
    const size_t Fits = Start + (Piece ? size_t(Piece->FitPrefix(MaxWidth)) : Measured - Start);
    const size_t End = WrappedLineEnd(S, Start, Fits, Measured);
    Lines.push_back(S.substr(Start, End - Start));
    Start = End;
  } while (Start < S.size() && Lines.size() <= Most);
}

void TFrameMessageBox::AddCaptions(const std::vector<String>& Lines) {
  for (const String& Line : Lines) {
    TFrameCaption* Caption = TFrameCaption::Create(TextPanel->CreateChildFrame(), u"").Detach();
    Caption->SetText(Line);
    // Layout reads the plain Width and Height fields, so the values of the virtual getters are set
    // as the actual size first.
    Caption->SetSize(Caption->GetWidth(), Caption->GetHeight());
    if (!TextLines) TextLines = New<TList>();
    TextLines->Add(Caption);
  }
}

void TFrameMessageBox::AddTextLine(const String& Text, int32_t MaxWidth) {
  if (!TextPanel) return;
  std::vector<String> Lines;
  WrapLines(Text, MaxWidth, Lines);
  AddCaptions(Lines);
  Layout();
}

int32_t TFrameMessageBox::AddText(const String& Text, char16_t Separator, int32_t MaxWidth) {
  if (!TextPanel) return 0;
  std::vector<String> Paragraphs;
  // Empty paragraphs are kept: "a", two separators and "b" give three paragraphs, the middle one
  // empty. A text ending in a separator gets an empty last one.
  for (size_t Start = 0;;) {
    const size_t End = Text.find(Separator, Start);
    Paragraphs.push_back(Text.substr(Start, End == String::npos ? String::npos : End - Start));
    if (End == String::npos) break;
    Start = End + 1;
  }
  // 1. The lines. A paragraph takes one line at least, so those the cut of
  // the paragraphs leaves out are in the middle the cut of the lines drops:
  // one empty line stands for each, unwrapped.
  const size_t Most = size_t(std::max(MaxTextLines, 1));
  std::vector<String> Lines;
  if (WholeText) {
    for (const String& Paragraph : Paragraphs) {
      WrapLines(Paragraph, MaxWidth, Lines, Most);
      // This leaves before any caption is made, so a result of 0 means the text did not fit and
      // the box still holds none of it.
      if (Lines.size() > Most) return 0;
    }
    AddCaptions(Lines);
    Layout();
    return TextLines ? TextLines->Count() : 0;
  }
  const os::ListCut Kept = os::CutList(Paragraphs.size(), Most);
  for (size_t i = 0; i < Paragraphs.size(); ++i) {
    // With head 2 and omitted 4, paragraphs 2 to 5 become empty lines and the others are wrapped.
    if (i >= Kept.head && i < Kept.head + Kept.omitted)
      Lines.emplace_back();
    else
      WrapLines(os::ShortenMiddle(Paragraphs[i], kMaxParagraphUnits), MaxWidth, Lines);
  }
  // 2. At most MaxTextLines of them: the first ones and the last, an
  // ellipsis for the others.
  const os::ListCut Cut = os::CutList(Lines.size(), Most);
  // With head 2, omitted 5 and tail 1, four lines are shown: the first two, the ellipsis and the
  // last.
  std::vector<String> Shown(Lines.begin(), Lines.begin() + ptrdiff_t(Cut.head));
  if (Cut.omitted > 0) Shown.emplace_back(1, os::kEllipsis);
  Shown.insert(Shown.end(), Lines.end() - ptrdiff_t(Cut.tail), Lines.end());
  AddCaptions(Shown);
  Layout();
  return TextLines ? TextLines->Count() : 0;
}

// Sets MaxTextLines and returns the line width, both for the AddText that follows. Call it once
// icon, extras and buttons are in and before any text, or the text would be counted as part of the
// fixed height. With no panels or an empty work area it falls back to fixed limits.
int32_t TFrameMessageBox::FitToWorkArea(const TRect& Work) {
  const int32_t Widest = ScaleX(kMaxLineWidth);
  MaxTextLines = kMaxLinesUnplaced;
  if (!TextPanel || !ButtonPanel || IsRectEmpty(Work)) return Widest;
  const int32_t Margin = ScaleValue(kWorkAreaMargin);
  const int32_t Outer = ScaleValue(kOuterMargin);
  int32_t TextLeft = ScaleValue(kTextMargin);
  if (Icon && Icon->Width >= 1) TextLeft = Outer + Icon->Width + ScaleValue(kIconGap);
  // A work area 1000 wide with a margin of 20, text starting at 80 and a text margin of 16 leaves
  // 1000 - 40 - 80 - 16 = 864.
  const int32_t Room = Work.Right - Work.Left - 2 * Margin - TextLeft - ScaleValue(kTextMargin);
  // The box as it stands without text: its icon, extras and buttons.
  Layout();
  const int32_t Fixed = TextPanel->Height + ButtonPanel->Height + ScaleValue(kExtraGap);
  TFontParams Font;
  TextPanel->GetFont(Font);
  TFontMetrics M;
  if (TextPanel->Frame) TextPanel->Frame->GetFontMetrics(M, Font);
  // The height is a divisor below, so it must not be 0.
  const int32_t LineHeight = std::max(M.Height, 1);
  // Three lines at least: the first, the ellipsis and the last.
  MaxTextLines = std::max((Work.Bottom - Work.Top - 2 * Margin - Fixed) / LineHeight, 3);
  // On a narrow monitor Room can be tiny or negative; half the minimum box width is the floor.
  return std::clamp(Room, ScaleValue(kMinWidth) / 2, Widest);
}

void TFrameMessageBox::AddExtraControl(TFrameControl* Control) {
  if (!ExtraControls) ExtraControls = New<TList>();
  ExtraControls->Add(Control);
  Layout();
}

void TFrameMessageBox::Layout() {
  if (!TextPanel || !ButtonPanel) return;
  const int32_t Outer = ScaleValue(kOuterMargin);
  const int32_t RowMargin = ScaleValue(kRowMargin);
  const int32_t ButtonGap = ScaleValue(kButtonGap);
  const int32_t Count = Buttons ? Buttons->Count() : 0;

  // Three buttons of 80 with a row margin of 12 and a gap of 8 need 24 + 16 + 240 = 280.
  int32_t ButtonsWidth = 2 * RowMargin + ButtonGap * (Count - 1);
  for (int32_t i = 0; i < Count; ++i) ButtonsWidth += GetButton(i)->Width;

  int32_t TextWidth = 0, TextHeight = 0;
  const int32_t Lines = TextLines ? TextLines->Count() : 0;
  auto LineAt = [&](int32_t i) { return static_cast<TFrameControl*>(TextLines->Get(i)); };
  for (int32_t i = 0; i < Lines; ++i) {
    TextWidth = std::max(TextWidth, LineAt(i)->Width);
    TextHeight += LineAt(i)->Height;
  }

  int32_t ContentHeight = TextHeight;
  int32_t TextLeft = ScaleValue(kTextMargin);
  if (Icon && Icon->Width >= 1) {
    // Icon and text are each centred in the taller of the two. With an outer margin of 16, an icon
    // 48 high and text 20 high, the icon sits at 16 and the text starts at 16 + 14 = 30.
    ContentHeight = std::max(TextHeight, Icon->Height);
    Icon->SetPosition(Outer, Outer + (ContentHeight - Icon->Height) / 2);
    TextLeft = Outer + Icon->Width + ScaleValue(kIconGap);
  }
  int32_t Y = Outer + (ContentHeight - TextHeight) / 2;
  for (int32_t i = 0; i < Lines; ++i) {
    LineAt(i)->SetPosition(TextLeft, Y);
    Y += LineAt(i)->Height;
  }
  if (ExtraControls && ExtraControls->Count() > 0) {
    ContentHeight += 1;
    // Extras are stacked in the order they were added, level with the text's left edge. Each one
    // raises ContentHeight for the next and can widen the text column, and so the box.
    for (int32_t i = 0; i < ExtraControls->Count(); ++i) {
      auto* C = static_cast<TFrameControl*>(ExtraControls->Get(i));
      C->SetPosition(TextLeft, ScaleValue(kExtraGap) + Outer + ContentHeight);
      ContentHeight += C->Height;
      TextWidth = std::max(TextWidth, C->Width);
    }
  }

  const int32_t PanelHeight = RoundUpEven(ContentHeight + 2 * Outer);
  const int32_t PanelWidth =
      RoundUpEven(std::max({TextLeft + TextWidth + ScaleValue(kTextMargin), ButtonsWidth, ScaleValue(kMinWidth)}));
  TextPanel->SetSize(PanelWidth, PanelHeight);

  int32_t RowHeight = 0;
  if (Count > 0) {
    // The first button's height sets the row, with half of it above and below: 25 gives 25 + 2 *
    // 12 = 49, rounded up to 50.
    const int32_t B = GetButton(0)->Height;
    RowHeight = RoundUpEven(B + 2 * (B / 2));
  }
  ButtonPanel->SetSize(PanelWidth, RowHeight);
  ButtonPanel->SetPosition(0, PanelHeight);
  // Placing runs from the right edge backwards, so the last button ends at the margin and the
  // first one is leftmost.
  int32_t X = PanelWidth - RowMargin;
  for (int32_t i = Count - 1; i >= 0; --i) {
    TFrameButton* Button = GetButton(i);
    X -= Button->Width;
    Button->SetPosition(X, (RowHeight - Button->Height) / 2);
    X -= ButtonGap;
  }
  if (Services) Services->SetClientSize(PanelWidth, PanelHeight + RowHeight);
}

void TFrameMessageBox::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  // The guard's tags are handled and dropped here, before the inherited handler sees them.
  if (Tag == kBoxActivatedTag || Tag == kBoxDeactivatedTag) {
    GuardActivated(Tag == kBoxActivatedTag);
    return;
  }
  if (Tag == kBoxShownTag) {
    GuardShown();
    return;
  }
  if (Tag == kBoxButtonLeftTag) {
    // Also when the pointer leaves the window from the button.
    if (Sender == PointerOn) GuardPointerOn(nullptr);
    return;
  }
  TFormComponent::HandleEvent(Sender, Tag, Data);
  if (Tag == fcSizeChanged && ParentControl && Sender == ParentControl) {
    Layout();
  } else if (Tag == fcClick && Buttons) {
    // A sender that is not one of the buttons gives a negative index and closes nothing.
    Result = Buttons->IndexOf(Sender);
    if (Result >= 0 && Services) Services->Close(1);
  }
}

// Puts the guard in its starting state and routes the form's keys, mouse and activation through
// it. A time of -1 in ShownAt or GuardFrom means not yet: the wait runs only once the box is both
// shown and active. Buttons must have been added before, since those present now are the ones
// disabled and watched.
void TFrameMessageBox::StartGuard(TDrawFormServices* Draw) {
  Guarded = 1;
  GuardOpen = 0;
  GuardActive = 0;
  ShownAt = -1;
  GuardFrom = -1;
  PointerOn = nullptr;
  PointerKnown = 0;
  Approached = nullptr;
  EnableGuardedButtons(false);
  for (int32_t i = 0; Buttons && i < Buttons->Count(); ++i) {
    // The cancel button is neither disabled nor tracked; a button without a helper counts as
    // guarded.
    TFrameButton* B = GetButton(i);
    if (!B->Helper || B->Helper->Cancel != B) B->GetEvents()->Subscribe(fcMouseLeave, kBoxButtonLeftTag, this);
  }
  Draw->KeyHandler = TFrameKeyHandler::Of<&TFrameMessageBox::GuardedKey>(this);
  Draw->MouseFilter = TFrameMouseFilter::Of<&TFrameMessageBox::GuardedMouse>(this);
  GuardTimer.Interval = kGuardPollMs;
  GuardTimer.Callback = TTimerEventNotify::Of<&TFrameMessageBox::GuardTick>(this);
  if (TServiceForm* Form = Draw->Form) {
    Form->Events->Subscribe(fuActivated + 1, kBoxActivatedTag, this);
    Form->Events->Subscribe(fuDeactivated + 1, kBoxDeactivatedTag, this);
    Form->Events->Subscribe(feShown, kBoxShownTag, this);
    // A form that is already shown or active has sent its event before the subscription, so its
    // state is taken over by hand.
    if (Form->FrameShown) GuardShown();
    if (Form->Active) GuardActivated(true);
  }
}

// Any change of activation shuts the guard again, even one that was open, so returning to the box
// costs a full wait. If the box is active but not yet shown, GuardFrom stays -1 and GuardShown
// starts the wait.
void TFrameMessageBox::GuardActivated(bool Active) {
  if (!Guarded) return;
  GuardOpen = 0;
  GuardActive = Active ? 1 : 0;
  GuardFrom = Active && ShownAt >= 0 ? GetTickMs() : -1;
  GuardTimer.SetEnabled(Active);
  EnableGuardedButtons(false);
}

void TFrameMessageBox::GuardShown() {
  // Just the first showing counts; later events must not move ShownAt.
  if (!Guarded || ShownAt >= 0) return;
  ShownAt = GetTickMs();
  // Where the pointer rests as the box shows: a guarded button under it
  // was not come onto.
  os::POINT P{0, 0};
  // If the position cannot be read, PointerKnown stays unset and the next mouse event merely
  // teaches where the pointer is.
  if (os::GetCursorPos(&P)) {
    PointerOn = GuardedButtonAt(TPoint{P.x, P.y});
    PointerKnown = 1;
  }
  Approached = nullptr;
  if (GuardActive) GuardFrom = ShownAt;
}

void TFrameMessageBox::GuardRestart() {
  // Input during the wait starts it over: if kGuardMs were 500, a key at 300 would move the
  // earliest opening to 800. A wait that has not begun stays unbegun.
  if (GuardFrom >= 0) GuardFrom = GetTickMs();
}

void TFrameMessageBox::GuardPointerOn(TFrameButton* B) {
  // If the first known position is on a button, Approached stays null. Moving off sets PointerOn
  // to null, and moving back on then sets both to that button.
  if (B != PointerOn || !PointerKnown) {
    // Coming onto a button counts from where the pointer was known to be,
    // and only while the box is on the display.
    Approached = B && PointerKnown && ShownAt >= 0 ? B : nullptr;
    PointerOn = B;
  }
  PointerKnown = 1;
}

TFrameButton* TFrameMessageBox::GuardedButtonAt(TPoint Screen) {
  for (int32_t i = 0; Buttons && i < Buttons->Count(); ++i) {
    TFrameButton* B = GetButton(i);
    if ((B->Helper && B->Helper->Cancel == B) || !B->Frame) continue;
    const TPoint O = B->Frame->GetOrigin();
    const int32_t X = Screen.X - O.X, Y = Screen.Y - O.Y;
    // The right and bottom edges are outside: a button 80 wide takes X from 0 to 79. HitTest then
    // has the last word on the button's own shape.
    if (X >= 0 && Y >= 0 && X < B->Width && Y < B->Height && B->HitTest(X, Y)) return B;
  }
  return nullptr;
}

// Asking is also what opens the guard: the timer, a key or a mouse event that calls this after the
// wait enables the buttons on the spot and goes on as passed.
bool TFrameMessageBox::GuardPassed() {
  if (!Guarded || GuardOpen) return true;
  if (GuardFrom < 0 || GetTickMs() - GuardFrom < kGuardMs) return false;
  // Set before the buttons are enabled, so a call that comes back here meanwhile returns at once.
  GuardOpen = 1;
  GuardTimer.SetEnabled(false);
  TServiceForm* Form = FormOf(Services);
  if (Form) Form->BeginDispatch(1);
  struct TClose {
    TServiceForm* Form;
    // Ends the dispatch begun above even if enabling a button throws, so the two calls stay
    // paired.
    ~TClose() noexcept(false) {
      if (Form) Form->EndDispatch();
    }
  } Close{Form};
  EnableGuardedButtons(true);
  // Moves over a disabled button leave it unaware of the pointer: one the
  // pointer came onto learns it now (a pointer resting on one stays unseen).
  if (Approached) RefreshMouse();
  return true;
}

// Takes the place of the form's normal key handling: a key during the wait is swallowed and
// restarts it, and later ones are handed on to the root control explicitly.
void TFrameMessageBox::GuardedKey(TKeyboardData* Key) {
  if (!GuardPassed()) {
    GuardRestart();
    Key->Handled = 1;
    return;
  }
  // Codes 37 to 40 are the arrow keys, which stay swallowed after the wait as well. Character
  // events are exempt, because there the same numbers are the characters from "%" to "(".
  if (Key->Kind != kkChar && Key->Key >= 37 && Key->Key <= 40) {
    Key->Handled = 1;
    return;
  }
  if (Services && Services->RootControl) Services->RootControl->HandleKey(Key);
}

// True lets the event through. The pointer is tracked before the guard is asked, so a press is
// judged by the button it lands on.
bool TFrameMessageBox::GuardedMouse(uint8_t Action, TPoint Pos) {
  if (Action != maWheel) {
    TServiceForm* Form = FormOf(Services);
    // Pos is relative to the root frame, while GuardedButtonAt wants screen coordinates. With the
    // frame at 300, 200, a Pos of 10, 5 becomes 310, 205.
    const TPoint O = Form && Form->RootFrame ? Form->RootFrame->GetOrigin() : TPoint{0, 0};
    GuardPointerOn(GuardedButtonAt(TPoint{O.X + Pos.X, O.Y + Pos.Y}));
  }
  // Moves pass during the wait and do not restart it; other mouse actions, the wheel included, do.
  if (Action == maMove) return true;
  if (!GuardPassed()) {
    GuardRestart();
    return false;
  }
  // A press reaches a guarded button only when the pointer came onto it.
  return !((Action == maDown || Action == maDoubleClick) && PointerOn && PointerOn != Approached);
}

void TFrameMessageBox::GuardTick(TTimerEvent*) { GuardPassed(); }

void TFrameMessageBox::EnableGuardedButtons(bool Value) {
  for (int32_t i = 0; Buttons && i < Buttons->Count(); ++i) {
    TFrameButton* B = GetButton(i);
    if (!B->Helper || B->Helper->Cancel != B) B->SetEnabled(Value);
  }
}

// The timer stops first, so no tick reaches a box being taken apart. The panels and the icon
// belong to the frame tree, so their pointers are just cleared, and methods such as Layout and
// AddText then return early.
void TFrameMessageBox::Dispose() {
  GuardTimer.Stop();
  Buttons = nullptr;
  TextLines = nullptr;
  ExtraControls = nullptr;
  TextPanel = nullptr;
  ButtonPanel = nullptr;
  Icon = nullptr;
  TFormComponent::Dispose();
}

// ---- building and running a box

TFrameMessageBox* NewFrameMessageBox() {
  Ref<TFormServices> Services;
  {
    // The default is process-wide: it is 0 for this one allocation and put back even if that
    // throws.
    const uint8_t SavedKind = DefaultDrawerKind;
    DefaultDrawerKind = 0;
    struct TRestore {
      uint8_t Kind;
      ~TRestore() { DefaultDrawerKind = Kind; }
    } Restore{SavedKind};
    Services = AllocFormServices(3, true);
  }
  Services->Name = u"MessageBox";
  TFormServices* Kept = Services.Detach();  // freed through the box's Services
  Ref<TFrameMessageBox> Box = TFormComponent::Create<TFrameMessageBox>(Kept->RootControl, true, true, true);
  Box->Layout();
  return Box.Detach();  // the tree keeps it
}

void StripAmpersands(String& S) { S.erase(std::remove(S.begin(), S.end(), u'&'), S.end()); }

void AssignScaledImage(TFrameImage* Control, const TIconRecord& Icon) {
  if (!Control) return;
  if (!Icon.Image) {
    Control->SetImage(nullptr, false, 0);
    return;
  }
  // The control is handed a reference of its own, apart from the one the record holds.
  Control->SetImage(Ref<TImage>(Icon.Image).Detach(), true, 0);
  const TPoint Size = Icon.Image->Params.Size;
  // Scaling is needed only if the record asks for a size that differs from the image's: a 32 by 32
  // image wanted at 48 by 48 gets factors of 1.5.
  if (Icon.Width > 0 && Icon.Height > 0 && (Icon.Width != Size.X || Icon.Height != Size.Y)) {
    Control->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFloatPoint{float(Icon.Width) / float(Size.X), 0},
                          TFloatPoint{0, float(Icon.Height) / float(Size.Y)});
    Control->SetSize(Icon.Width, Icon.Height);
  }
}

void GetDialogIconRecord(TIconRecord& Record, uint8_t Kind) {
  TIconUtils* Utils = GetIconUtils();
  GetDialogIcon(Record, Utils ? Utils->GetStockIconName(Kind) : String(), 0, 0);
}

namespace {

// The modal answerer's answer for the box; true when it gave one.
bool AnsweredBox(const String& Text, const String& Caption, const String& CheckText,
                 const std::vector<String>& Buttons, bool& Checked, int32_t DefaultIndex, int32_t CancelIndex,
                 int32_t& Answer) {
  os::ModalQuestion Q;
  Q.kind = os::ModalKind::FrameMessageBox;
  Q.caption = Caption;
  Q.text = Text;
  // No buttons stands for a single Ok, just as in the box built by RunFrameMessageBox.
  Q.buttons = Buttons.empty() ? std::vector<String>{u"Ok"} : Buttons;
  Q.defaultIndex = DefaultIndex;
  Q.cancelIndex = CancelIndex;
  Q.checkText = CheckText;
  Q.checked = Checked;
  os::ModalAnswer A;
  if (!os::AskModalAnswerer(Q, A)) return false;
  Answer = A.button;
  // Without a check text there was no such question, so the caller's Checked stays as it was.
  if (!CheckText.empty()) Checked = A.checked;
  return true;
}

}  // namespace

namespace {

// The work area of the monitor most of a visible Owner is on, else the
// primary one's: where CenterOver puts a box.
TRect WorkAreaOf(TFormServices* Owner) {
  TScreen* Screen = GetScreen();
  os::RECT W{};
  if (Owner && Owner->GetVisible()) {
    TRect B;
    Owner->GetBounds(B);
    // When no monitor is found for the owner, this falls through to the primary work area.
    if (TScreenMonitor* M = Screen->MonitorFromRect(os::RECT{B.Left, B.Top, B.Right, B.Bottom})) {
      M->GetWorkAreaRect(W);
      return TRect{W.left, W.top, W.right, W.bottom};
    }
  }
  Screen->GetWorkArea(W);
  return TRect{W.left, W.top, W.right, W.bottom};
}

int32_t RunFrameMessageBox(TFormServices* Owner, const String& Text, const String& Caption,
                           const String& CheckText, const std::vector<String>& Buttons, bool& Checked,
                           const TIconRecord& Icon, int32_t DefaultIndex, int32_t CancelIndex, bool Guarded) {
  int32_t Answer = -1;
  if (AnsweredBox(Text, Caption, CheckText, Buttons, Checked, DefaultIndex, CancelIndex, Answer)) return Answer;

  TFrameMessageBox* Box = NewFrameMessageBox();
  TFormServices* Services = Box->Services;
  struct TFreeServices {
    TFormServices* S;
    ~TFreeServices() noexcept(false) { ::Free(S); }
  } FreeServices{Services};
  Services->SetCaption(Caption);
  // Result and the check box are read after the modal loop, so closing must not free the box; the
  // struct above does that on every return.
  Services->FreeOnClose = 0;

  TFrameCheckBox* Check = nullptr;
  if (!CheckText.empty() && CheckBoxFactoryHook) {
    Check = dynamic_cast<TFrameCheckBox*>(CheckBoxFactoryHook(Box->TextPanel->CreateChildFrame(), u"", 0, 0));
    if (Check) {
      String S = CheckText;
      StripAmpersands(S);
      Check->GetCaption()->SetText(S);
      Check->SetChecked(Checked);
      Box->AddExtraControl(Check);
    }
  }
  AssignScaledImage(Box->Icon, Icon);

  for (size_t i = 0; i < Buttons.size(); ++i) {
    TFrameButton* B = Box->AddButton(Buttons[i]);
    if (!B) continue;
    if (int32_t(i) == DefaultIndex) {
      B->SetDefault(true);
      B->SetFocus();
    }
    if (int32_t(i) == CancelIndex) B->SetCancel(true);
  }
  if (Buttons.empty()) {
    TFrameButton* B = Box->AddButton(u"Ok");
    if (B && DefaultIndex == 0) {
      B->SetDefault(true);
      B->SetFocus();
    }
  }
  // A lone button is also the cancel button, whatever CancelIndex says.
  if (Box->Buttons->Count() == 1) Box->GetButton(0)->SetCancel(true);

  // Both flags must be set before AddText reads them: a guarded box shows its text with its
  // ampersands and in full, or not at all.
  Box->LiteralText = Guarded ? 1 : 0;
  Box->WholeText = Guarded ? 1 : 0;
  // FitToWorkArea runs as an argument, so MaxTextLines is set before AddText starts.
  if (Box->AddText(Text, u'\r', Box->FitToWorkArea(WorkAreaOf(Owner))) == 0 && Guarded) return kBoxTextTooLong;

  Services->CenterOver(Owner);
  Services->FitToMonitors(false);
  Box->Result = -1;
  if (Guarded) {
    auto* Draw = dynamic_cast<TDrawFormServices*>(Services);
    if (!Draw) return CancelIndex;  // nothing can keep the input away
    Box->StartGuard(Draw);
  }
  // A modal result of 0 means the box was closed without one of its buttons, which counts as
  // CancelIndex.
  Answer = Services->ExecuteModal(Owner) != 0 ? Box->Result : CancelIndex;
  if (Check) Checked = Check->IsChecked();
  return Answer;
}

}  // namespace

int32_t ShowFrameMessageBoxEx(TFormServices* Owner, const String& Text, const String& Caption,
                              const String& CheckText, const std::vector<String>& Buttons, bool& Checked,
                              const TIconRecord& Icon, int32_t DefaultIndex, int32_t CancelIndex) {
  return RunFrameMessageBox(Owner, Text, Caption, CheckText, Buttons, Checked, Icon, DefaultIndex, CancelIndex,
                            false);
}

int32_t ShowFrameMessageBox(TFormServices* Owner, const String& Text, const String& Caption,
                            const std::vector<String>& Buttons, const TIconRecord& Icon, int32_t DefaultIndex,
                            int32_t CancelIndex) {
  // With an empty check text no check box is made, so this value is merely a placeholder for the
  // reference.
  bool Checked = false;
  return ShowFrameMessageBoxEx(Owner, Text, Caption, String(), Buttons, Checked, Icon, DefaultIndex, CancelIndex);
}

// Besides a button index or CancelIndex this can return kBoxTextTooLong, when the text does not
// fit the work area in full; no box has been run then, and callers must not take it for an answer.
int32_t ShowGuardedMessageBox(TFormServices* Owner, const String& Text, const String& Caption,
                              const std::vector<String>& Buttons, const TIconRecord& Icon, int32_t DefaultIndex,
                              int32_t CancelIndex) {
  bool Checked = false;
  return RunFrameMessageBox(Owner, Text, Caption, String(), Buttons, Checked, Icon, DefaultIndex, CancelIndex,
                            true);
}
