/*
 * Implements a single-line text field: storage and drawing of the text, undo history, selection,
 * caret blinking, keyboard, mouse, clipboard and input method. Edits by the user, the program,
 * undo and the input client all meet in ReplaceSelection, which limits the length, lets the
 * history record the old state, changes the store and then moves the caret. Caret and Anchor are
 * character indexes from 0 to the length, clamped by SetSelectionRaw. The history must hear of a
 * change before it happens, because it reads the old selection and text from the editor.
 */
#include "ui/controls/kvStdFrameEdit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/threads/kvTiming.h"
#include "platform/input/osInput.h"
#include "platform/window/osWindow.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/frames/kvFormServices.h"
#include "ui/platform/kvClipbrd.h"
#include "ui/platform/kvMenuServices.h"
#include "ui/styles/kvFrameControlStyles.h"

TMenuDesc* EditContextMenu = nullptr;

namespace {

// Takes 64 bits so that callers can add a position and a length without overflow before the clamp.
int32_t ClampPos(int64_t P, int32_t Length) { return int32_t(std::clamp<int64_t>(P, 0, Length)); }

}  // namespace

// ---------------------------------------------------------------------------
// TTextStore

Ref<TTextStore> TTextStore::Create(TDrawFrame* AFrame, const TFontParams& AFont) {
  KvAssert(AFrame != nullptr);
  Ref<TTextStore> S = New<TTextStore>();
  S->Frame = AFrame;
  S->Font = AFont;
  AFrame->GetFontMetrics(S->Metrics, S->Font);
  return S;
}

void TTextStore::Dispose() {
  FreeElement();
  TRefObject::Dispose();
}

TTextElement* TTextStore::GetElement() {
  // The element is a cache of Text laid out in Font. ReplaceRange, SetFont and a new mask
  // character drop it, and the next call builds it again.
  if (!Element && Frame) {
    const String Shown = PasswordChar != 0 ? String(Text.size(), PasswordChar) : Text;
    Element = Frame->CreateTextElement(Shown, 1, int32_t(Shown.size()), Font, 0);
  }
  return Element.Get();
}

int32_t TTextStore::MaskWidth() {
  // One mask is measured and its width multiplied, so a long password needs no layout.
  // MaskMeasured names the character the width belongs to; SetFont resets it to 0.
  if (MaskMeasured != PasswordChar && Frame) {
    Ref<TTextElement> One = Frame->CreateTextElement(String(1, PasswordChar), 1, 1, Font, 0);
    MaskAdvance = One ? std::max(One->GetTextWidth(), 0) : 0;
    MaskMeasured = PasswordChar;
  }
  return MaskAdvance;
}

void TTextStore::Draw(TDrawSurface* Surface, TPoint Pos, const TRect& Clip) {
  if (PasswordChar == 0 || !Frame) {
    if (TTextElement* E = GetElement()) Surface->DrawTextElement(E, Pos, Clip);
    return;
  }
  // Only the masks in Clip, with one more on either side for overhangs.
  const int64_t W = MaskWidth(), N = int64_t(Text.size());
  if (W <= 0 || N == 0) return;
  // With masks 8 wide, Pos.X 0 and a clip from 80 to 160, First is 10 - 1 = 9 and Last 20 + 2 =
  // 22, so 13 masks are drawn from x 72.
  const int64_t First = std::clamp<int64_t>((int64_t(Clip.Left) - Pos.X) / W - 1, 0, N);
  const int64_t Last = std::clamp<int64_t>((int64_t(Clip.Right) - Pos.X) / W + 2, First, N);
  if (Last == First) return;
  const int32_t Count = int32_t(Last - First);
  Ref<TTextElement> Part = Frame->CreateTextElement(String(size_t(Count), PasswordChar), 1, Count, Font, 0);
  if (Part) Surface->DrawTextElement(Part.Get(), TPoint{int32_t(Pos.X + First * W), Pos.Y}, Clip);
}

int32_t TTextStore::CaretX(int32_t I) {
  if (Text.empty() || I < 0) return 0;
  if (PasswordChar != 0) return int32_t(std::clamp<int64_t>(I - 1, 0, int64_t(Text.size())) * MaskWidth());
  TTextElement* E = GetElement();
  return E ? E->GetCaretPos(std::min(I - 1, int32_t(Text.size()))).After : 0;
}

int32_t TTextStore::TextWidth() {
  if (Text.empty()) return 0;
  if (PasswordChar != 0) return int32_t(int64_t(Text.size()) * MaskWidth());
  TTextElement* E = GetElement();
  return E ? E->GetTextWidth() : 0;
}

void TTextStore::FreeElement() { Element = nullptr; }

void TTextStore::SetColors(const TFontColors& Colors) {
  Font.Color = Colors.Color;
  Font.BkColor = Colors.BkColor;
  Font.BkTransparent = Colors.BkTransparent;
  // A live element gets the colours as well, so recolouring needs no new layout. Paint relies on
  // this when it draws the same text several times in different colours.
  if (Element) {
    Element->Params.Color = Colors.Color;
    Element->Params.BkColor = Colors.BkColor;
    Element->Params.BkTransparent = Colors.BkTransparent;
  }
}

void TTextStore::SetFont(const TFontParams& AFont) {
  // The same face in other colours keeps the element and the metrics.
  if (SameFontFace(Font, AFont)) {
    SetColors(FontColorsOf(AFont));
    return;
  }
  FreeElement();
  MaskMeasured = 0;
  Font = AFont;
  if (Frame) Frame->GetFontMetrics(Metrics, Font);
}

int32_t TTextStore::ReplaceRange(int32_t Pos, int32_t Count, const String& NewText) {
  FreeElement();
  // A negative Count means the characters before Pos. On "abcdef", Pos 5, Count -2 and "X" become
  // Pos 3, Count 2 and give "abcXf". The result, here 4, is the index just after the new text.
  if (Count < 0) {
    Pos += Count;
    Count = -Count;
  }
  const int32_t L = int32_t(Text.size());
  Pos = std::clamp(Pos, 0, L);
  Count = std::clamp(Count, 0, L - Pos);
  Text.replace(size_t(Pos), size_t(Count), NewText);
  return Pos + int32_t(NewText.size());
}

// ---------------------------------------------------------------------------
// Word boundaries

bool IsWordDelimiter(char16_t C) {
  // Characters beyond ASCII count as parts of words, so accented letters do not split one.
  if (C > 127) return false;
  return !((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'));
}

int32_t NextWordStart(const String& S, int32_t I) {
  const int32_t L = int32_t(S.size());
  I = std::clamp(I, 1, L + 1);
  while (I <= L && IsWordDelimiter(S[size_t(I - 1)])) ++I;
  while (I <= L && !IsWordDelimiter(S[size_t(I - 1)])) ++I;
  while (I <= L && IsWordDelimiter(S[size_t(I - 1)])) ++I;
  return I;
}

// Takes and returns a plain caret index, unlike NextWordStart. In "ab, cd", 6 gives 4, and 4 gives
// 0, since the delimiters before the caret are passed first.
int32_t PrevWordStart(const String& S, int32_t I) {
  I = std::clamp(I, 0, int32_t(S.size()));
  while (I >= 1 && IsWordDelimiter(S[size_t(I - 1)])) --I;
  while (I >= 1 && !IsWordDelimiter(S[size_t(I - 1)])) --I;
  return I;
}

// ---------------------------------------------------------------------------
// TStdUndo

TStdUndo* TStdUndo::Create(TFrameEditText* AEditor) {
  KvAssert(AEditor != nullptr);
  Ref<TStdUndo> U = New<TStdUndo>();
  U->Editor = AEditor;
  // The editor holds the history from here on; the pointer returned is valid only as long as it
  // does.
  AEditor->History = U;  // frees the former history
  return U.Get();
}

int32_t TStdUndo::AddRecord() {
  // Records grows 4, 8, 16 and so on; Count tells how many of its entries are in use.
  if (Count >= int32_t(Records.size())) {
    const size_t NewLength = Records.empty() ? 4 : Records.size() * 2;
    KvAssert(NewLength > size_t(Count));
    Records.resize(NewLength);
  }
  return Count++;
}

int32_t TStdUndo::IndexFromTop(int32_t K) const {
  // K counts down from the newest record: with three records, 0 gives 2, and 3 gives -1 for none.
  const int32_t I = Count - K - 1;
  return I < 0 ? -1 : I;
}

void TStdUndo::DropRedo() {
  if (RedoCount <= 0) return;
  // Undone records are the topmost RedoCount ones. They are overwritten to release their texts, as
  // the vector itself does not shrink.
  for (int32_t I = Count - RedoCount; I < Count; ++I) Records[size_t(I)] = TUndoRecord{};
  Count -= RedoCount;
  RedoCount = 0;
}

bool TStdUndo::BeforeReplace(const String& NewText) {
  // While Undo replays a record, its own edits come through here too and must not be recorded.
  if (!Editor || Busy > 0) return true;
  // 1. A change after an undo drops what could be redone.
  DropRedo();
  // 2.
  const int32_t Start = std::min(Editor->Anchor, Editor->Caret);
  const int32_t Top = IndexFromTop(0);
  // 3. Typing on at the end of the last insert.
  if (MergeState == 1 && Editor->SelectionEmpty() && Top >= 0) {
    TUndoRecord& R = Records[size_t(Top)];
    // The sign of Pos only tells the selection's direction, hence abs. After an insert of 2
    // characters at 3, typing at 5 matches and Len becomes 3, so one undo removes the whole run.
    if (std::abs(R.Pos) + R.Len == Start) {
      R.Len += int32_t(NewText.size());
      return true;
    }
  }
  // 4. Another Backspace: the deleted character goes in front.
  if (MergeState == 2 && NewText.empty() && Top >= 0) {
    TUndoRecord& R = Records[size_t(Top)];
    // In "abc" with the caret at 3, the first Backspace records "c" with Pos -2. The second finds
    // the caret at 2, puts "b" in front and makes Pos -1, so one undo brings back "bc".
    if (R.Len == 0 && -R.Pos == Editor->Caret) {
      String Sel;
      Editor->GetSelText(Sel);
      R.Text.insert(0, Sel);
      R.Pos += 1;
      MergeState = 1;
      return true;
    }
  }
  // 5. A record of its own.
  String Sel;
  Editor->GetSelText(Sel);
  const int32_t I = AddRecord();
  TUndoRecord& R = Records[size_t(I)];
  R.Text = Sel;
  // Negative when the caret stood at the end of the selection, so that Undo can restore the
  // direction.
  R.Pos = Editor->Anchor < Editor->Caret ? -Start : Start;
  R.Len = int32_t(NewText.size());
  MergeState = 1;
  return true;
}

void TStdUndo::SelectionChanged(int32_t NewCaret, int32_t NewAnchor) {
  if (!Editor || Busy > 0) return;
  DropRedo();
  // Called before the editor's fields change, so Caret and Anchor are still the old ones. State 2
  // means that an empty selection was just extended one character back, as ReplaceRange does for
  // Backspace; any other move ends merging. Even a plain caret move has dropped the redo records
  // by now.
  MergeState = (NewAnchor == NewCaret - 1 && NewCaret == Editor->Caret && NewCaret == Editor->Anchor) ? 2 : 0;
}

bool TStdUndo::Undo(bool Redo) {
  if (Busy > 0 || !Editor) return false;
  // 1.
  if (Redo) {
    if (RedoCount == 0) return false;
    --RedoCount;
  }
  // 2.
  const int32_t Index = IndexFromTop(RedoCount);
  if (Index < 0) return false;
  // 3. The record swaps with what it replaces, so that it redoes the change.
  ++Busy;
  try {
    const int32_t P = Records[size_t(Index)].Pos;
    const int32_t S = std::abs(P);
    // Typing "xy" at 3 left an empty Text and Len 2. Undo removes the two characters and stores
    // "xy" with Len 0, so running the same record again types them back.
    const String Text = Records[size_t(Index)].Text;
    const String Removed = Editor->ReplaceRange(S, Records[size_t(Index)].Len, Text);
    const int32_t L = int32_t(Text.size());
    if (P < 0)
      Editor->SetSelection(S + L, S);
    else
      Editor->SetSelection(S, S + L);
    Records[size_t(Index)].Text = Removed;
    Records[size_t(Index)].Len = L;
  } catch (...) {
    // Without this a failed replay would leave Busy raised, and the history would neither record
    // nor undo again.
    --Busy;
    throw;
  }
  --Busy;
  // 4.
  if (!Redo) ++RedoCount;
  MergeState = 0;
  return true;
}

bool TStdUndo::CanUndo(bool Redo) {
  if (Busy > 0) return false;
  if (Redo) return RedoCount > 0;
  return IndexFromTop(RedoCount) >= 0;
}

// ---------------------------------------------------------------------------
// TEditInputClient

bool TEditInputClient::SetSelection(const TTextRange& Range) {
  // SetSelectionRaw calls back into this method with the clamped range. The second round finds
  // nothing moved and returns, which ends the recursion.
  if (Owner) Owner->SetSelectionRaw(Range.End, Range.Start);
  return TTextInputClient::SetSelection(Range);
}

void TEditInputClient::ReplaceText(const String& Text, int32_t Start, int32_t Length) {
  // Takes the same path as typing, so MaxLength and undo apply to text from the input method.
  if (Owner) Owner->ReplaceRange(Start, Length, Text);
}

void TEditInputClient::GetText(String& Text, int32_t Start, int32_t Length) {
  Text.clear();
  if (!Owner) return;
  const TClampedRange R = ClampRange(Owner->Text().size(), Start, Length);
  Text = Owner->Text().substr(R.Offset, R.Count);
}

int32_t TEditInputClient::GetTextLength() { return Owner ? Owner->Length() : 0; }

// ---------------------------------------------------------------------------
// TFrameEditText

Ref<TFrameEditText> TFrameEditText::Create(TDrawFrame* AFrame) {
  Ref<TFrameEditText> E = New<TFrameEditText>();
  E->Setup(AFrame);
  return E;
}

void TFrameEditText::Setup(TDrawFrame* AFrame) {
  Init(AFrame);
  TFontParams F;
  GetFont(F);
  Store = TTextStore::Create(AFrame, F);
  Baseline = Store->Metrics.Ascent;
  if (TControlStyles* S = GetControlStyles()) {
    BackgroundColor = S->TxtFone;
    // Setup makes the background fully transparent, but its colour stays in use: the caret is
    // painted in its inverse.
    BackgroundColor.A = 0;
  }
  SetTabStop(true);
  InputClient = New<TEditInputClient>();
  // A plain back pointer; Dispose clears it, because others may still hold the client then.
  InputClient->Owner = this;
}

TFrameEditText* CreateEditText(TDrawFrame* Frame, const String& Name) {
  TFrameEditText* E = TFrameEditText::Create(Frame).Detach();
  E->SetText(Name);
  return E;
}

void TFrameEditText::Dispose() {
  StopCaret();
  Store = nullptr;
  // The history may be held elsewhere too, so its pointer to this editor is cleared before the
  // reference is dropped.
  if (History) History->Editor = nullptr;
  History = nullptr;
  ActivateInputClient(false);
  DetachInputMethod(false);
  if (InputClient) InputClient->Owner = nullptr;
  InputClient = nullptr;
  TFrameControl::Dispose();
}

void TFrameEditText::SetEditText(const String& S) {
  ScrollX = 0;
  // Replaces the text as an edit, so the change is recorded for undo and cut to MaxLength.
  ReplaceRange(0, Length(), S);
  UpdateCaret();
}

void TFrameEditText::SetPasswordChar(char16_t C) {
  // Control characters cannot serve as a mask; they switch masking off, as 0 does.
  if (C < 32) C = 0;
  if (C == PasswordChar) return;
  PasswordChar = C;
  Store->PasswordChar = C;
  // The cached element was laid out from the other visible text.
  Store->FreeElement();
  DetachInputMethod(Active != 0 && PasswordChar != 0);
  Invalidate();
}

void TFrameEditText::SelectAll() { SetSelection(Length(), 0); }

bool TFrameEditText::SetSelectionRaw(int32_t NewCaret, int32_t NewAnchor) {
  NewCaret = ClampPos(NewCaret, Length());
  NewAnchor = ClampPos(NewAnchor, Length());
  if (NewCaret == Caret && NewAnchor == Anchor) return false;
  // Must come before the assignments, since the history compares the new positions with the old
  // ones.
  if (History) History->SelectionChanged(NewCaret, NewAnchor);
  Anchor = NewAnchor;
  Caret = NewCaret;
  InputClient->SetSelection(TTextRange{Anchor, Caret});
  return true;
}

void TFrameEditText::SetSelection(int32_t NewCaret, int32_t NewAnchor) {
  // Changed is raised only for a real move, but the caret is refreshed either way, which also
  // restarts its blinking.
  const bool Moved = SetSelectionRaw(NewCaret, NewAnchor);
  UpdateCaret();
  if (Moved) Changed(nullptr);
}

void TFrameEditText::SetSel(int32_t Pos, int32_t Len) {
  // Len is signed and gives the anchor relative to the caret at Pos.
  SetSelectionRaw(Pos, ClampPos(int64_t(Pos) + Len, Length()));
  UpdateCaret();
}

void TFrameEditText::MoveCaretTo(uint8_t Shift, int32_t Pos) {
  if (Shift & ssShift) {
    const int32_t P = ClampPos(Pos, Length());
    // The length is chosen so that the anchor stays put: with the anchor at 2 and the caret going
    // to 5, this is SetSel(5, -3).
    SetSel(P, Anchor - P);
  } else {
    SetSel(Pos, 0);
  }
}

void TFrameEditText::GetSelText(String& S) const {
  const int32_t D = Anchor - Caret;
  S = D >= 0 ? Text().substr(size_t(Caret), size_t(D)) : Text().substr(size_t(Anchor), size_t(-D));
}

void TFrameEditText::GetSelTextForCopy(String& S) const {
  if (PasswordChar != 0)
    S.clear();
  else
    GetSelText(S);
}

void TFrameEditText::CopySelection() {
  // A password never reaches the clipboard, and the user's clipboard text
  // is not destroyed for it either.
  if (!Clipboard || PasswordChar != 0 || SelectionEmpty()) return;
  String S;
  GetSelTextForCopy(S);
  Clipboard->SetText(S);
}

void TFrameEditText::ReplaceSelection(const String& Given) {
  // Within MaxLength, never ending inside a surrogate pair.
  const int64_t Room = std::max<int64_t>(int64_t(MaxLength) - Length() + std::abs(Anchor - Caret), 0);
  String NewText = Given.substr(0, size_t(std::min<int64_t>(Room, int64_t(Given.size()))));
  if (NewText.size() < Given.size() && !NewText.empty() && NewText.back() >= 0xD800 && NewText.back() <= 0xDBFF)
    NewText.pop_back();
  // Nothing fits and nothing is selected, so no empty undo record is made. An empty Given passes,
  // because that is how a selection is deleted.
  if (NewText.empty() && !Given.empty() && Anchor == Caret) return;
  if (!GetUndo()->BeforeReplace(NewText)) return;
  // Anchor - Caret is negative when the caret is at the end; the store accepts either direction.
  const int32_t P = Store->ReplaceRange(Caret, Anchor - Caret, NewText);
  // Not through SetSelectionRaw: the history sees no caret move, so typing
  // merges.
  Caret = Anchor = P;
  InputClient->SetSelection(TTextRange{Anchor, Caret});
  UpdateCaret();
  Changed(nullptr);
}

String TFrameEditText::ReplaceRange(int32_t Start, int32_t Count, const String& Text) {
  // The range is made the selection and then replaced, so the former selection is lost. Count may
  // be negative, as for Backspace. The old text is returned because Undo needs it for the reverse
  // step.
  SetSelectionRaw(Start, ClampPos(int64_t(Start) + Count, Length()));
  String Old;
  GetSelText(Old);
  ReplaceSelection(Text);
  return Old;
}

bool TFrameEditText::Undo(bool Redo) {
  if (!History) return false;
  // The result tells whether there is a history, not whether something was undone; DoKeyEvent uses
  // it to mark the key as handled.
  History->Undo(Redo);
  return true;
}

int32_t TFrameEditText::PosFromX(int32_t X) {
  if (!Frame) return 0;
  // X is relative to the control; adding the scroll offset makes it a position in the text.
  const int32_t T = X + ScrollX;
  for (int32_t P = 0;; ++P) {
    if (P > Length()) return P;
    const int32_t PX = Store->CaretX(P + 1);
    // The nearer of the two borders around T wins: with characters 10 wide, T 14 lies between 10
    // and 20 and gives 1. The result may be one outside the valid range at either end, which
    // SetSelectionRaw clamps.
    if (PX >= T) return PX - T < T - Store->CaretX(P) ? P : P - 1;
  }
}

TEditTextUndo* TFrameEditText::GetUndo() {
  // Made on the first edit, so a field that was never changed has no history.
  if (!History) TStdUndo::Create(this);
  return History.Get();
}

void TFrameEditText::ActivateInputClient(bool Activate) {
  TFormServices* S = ServicesOf(this);
  if (!S) return;
  if (Activate)
    S->SetInputClient(InputClient.Get());
  else if (S->GetInputClient() == InputClient.Get())
    S->SetInputClient(nullptr);
}

void TFrameEditText::DetachInputMethod(bool Detach) {
  if (Detach == FImeDetached) return;
  if (Detach) {
    TServiceForm* Form = FormOf(ServicesOf(this));
    os::HWND Wnd = Form ? Form->ControllerWindow() : nullptr;
    // Without a window the flag stays false, so a later call tries again.
    if (!Wnd) return;
    // Associating a null context turns the input method off for the window; the former context is
    // kept to be put back.
    FSavedIme = os::ImmAssociateContext(Wnd, nullptr);
    FImeWindow = Wnd;
    FImeDetached = true;
  } else {
    auto Wnd = static_cast<os::HWND>(FImeWindow);
    // The window may have been destroyed in the meantime, so it is tested before the context is
    // restored.
    if (os::IsWindow(Wnd)) os::ImmAssociateContext(Wnd, FSavedIme);
    FImeWindow = nullptr;
    FSavedIme = nullptr;
    FImeDetached = false;
  }
}

void TFrameEditText::StartCaret() {
  // Inside a tick no request is needed, because DoUpdate asks for the next one itself when it
  // ends.
  if (CaretUsers == 0 && InTick == 0) RequestUpdate();
  ++CaretUsers;
}

void TFrameEditText::StopCaret() {
  if (CaretUsers > 0) --CaretUsers;
}

void TFrameEditText::UpdateCaret() {
  if (Active) {
    const int32_t X = Store->CaretX(Caret + 1);
    int32_t V = Width - 1;
    // Without a usable width nothing should scroll, so the view is taken as practically endless.
    if (V < 1) V = 134217727;
    // M is the largest useful scroll offset. Text 300 wide in a control of 101 gives V 100 and M
    // 200.
    const int32_t M = Store->TextWidth() - V;
    if (M >= 1) {
      ScrollX = std::min(ScrollX, M);
      // Scrolling goes in steps, never more than the view, so that some text around the caret
      // shows. With M 200, V 100 and the caret at 250, ScrollX grows from 0 until it reaches at
      // least 150, with 200 as the limit.
      const int32_t S = std::min(kScrollStep, V);
      while (ScrollX > 0 && std::min(M, X) < ScrollX) ScrollX = std::max(0, ScrollX - S);
      while (std::min(M, X - V) > ScrollX) ScrollX = std::min(M, ScrollX + S);
    } else {
      ScrollX = 0;
    }
    CaretPx = std::max(X, 0) - ScrollX;
    // Restarting the phase keeps the caret visible right after each move or keystroke.
    BlinkStart = uint32_t(GetTickMs());
    CaretVisible = true;
  } else {
    CaretVisible = false;
  }
  Invalidate();
}

void TFrameEditText::DoUpdate() {
  if (CaretUsers > 0) {
    ++InTick;
    // Unsigned subtraction stays right when the tick count wraps around.
    const uint32_t Elapsed = uint32_t(GetTickMs()) - BlinkStart;
    // Visible in the first half of each period of 2 * kBlinkHalfMs. Only a change of phase
    // repaints.
    const bool Phase = Elapsed % (2 * kBlinkHalfMs) < uint32_t(kBlinkHalfMs);
    if (CaretVisible != Phase) {
      CaretVisible = Phase;
      Invalidate();
    }
    --InTick;
    // Each tick asks for the next, so blinking ends by itself once the last user has called
    // StopCaret.
    if (CaretUsers > 0) RequestUpdate();
  }
  TFrameControl::DoUpdate();
}

void TFrameEditText::ActiveChanged() {
  TFrameControl::ActiveChanged();
  const bool A = Active != 0;
  ActivateInputClient(A);
  // Only a real change counts; a repeated notification would raise CaretUsers again and reselect
  // the text.
  if (A != LastActive) {
    if (A) {
      StartCaret();
      SelectAll();
    } else {
      StopCaret();
    }
    LastActive = A;
  }
  // The input method is off only while a masked field is active; losing the focus gives it back to
  // the window.
  DetachInputMethod(A && PasswordChar != 0);
  UpdateCaret();
}

int32_t TFrameEditText::CaretWidth() {
  TControlStyles* S = GetControlStyles();
  return S ? std::max(1, int32_t(std::lround(S->ScaleX))) : 1;
}

void TFrameEditText::GetPaintRect(TRect& R) {
  // Half a caret may stick out on either side.
  const int32_t W = CaretWidth();
  const int32_t H = W / 2;
  // A caret 3 wide needs 1 pixel on the left and 2 on the right.
  R = TRect{-H, 0, Width + std::max(W - H, 0), Height};
}

void TFrameEditText::GetPaintBounds(TRect& R) {
  TRect B;
  GetPaintRect(B);
  UnionRectVar(R, B);
}

TFColorA InvertColor(TFColorA Color) {
  return TFColorA{uint8_t(~Color.B), uint8_t(~Color.G), uint8_t(~Color.R), 255};
}

void TFrameEditText::Paint(TDrawSurface* Surface) {
  if (!Frame) return;
  // 1.
  TRect Clip;
  GetPaintRect(Clip);
  const int32_t LineH = Store->Metrics.Height != 0 ? Store->Metrics.Height : Height;
  // 2.
  const TPoint Origin{-ScrollX, 0};
  TFontParams F;
  GetFont(F);
  // The later passes leave the selection's or the caret's colours in the store, so each paint
  // starts by setting the normal ones.
  Store->SetColors(FontColorsOf(F));
  Store->Draw(Surface, Origin, Clip);
  if (!Active) return;
  // 3. The selection in selection colours, the caret inverted.
  if (Anchor != Caret) {
    const int32_t X1 = Store->CaretX(Anchor + 1);
    const int32_t X2 = Store->CaretX(Caret + 1);
    TRect R{Origin.X + std::min(X1, X2), 0, Origin.X + std::max(X1, X2), LineH};
    if (IntersectRectVar(R, Clip)) {
      TFontColors C;
      if (TControlStyles* S = GetControlStyles()) C = TFontColors{S->SelFont.Color, S->SelFont.BkColor, 0};
      Store->SetColors(C);
      // The whole text is drawn again from the same origin and cut to R, so the selected
      // characters stay exactly where they were.
      Store->Draw(Surface, Origin, R);
    }
  }
  if (CaretVisible) {
    const int32_t W = ScaleX(1);
    TRect R{CaretPx - W / 2, 0, CaretPx - W / 2 + W, LineH};
    if (IntersectRectVar(R, Clip)) {
      const TFColorA Inverse = InvertColor(BackgroundColor);
      Surface->FillRect(R, Inverse);
      Store->SetColors(TFontColors{TFColor{BackgroundColor.B, BackgroundColor.G, BackgroundColor.R},
                                   TFColor{Inverse.B, Inverse.G, Inverse.R}, 0});
      // The text is redrawn in the background colour over the filled bar, so a character under the
      // caret stays readable.
      Store->Draw(Surface, Origin, R);
    }
  }
}

int32_t TFrameEditText::MouseHitTest(TFrameMouseData* Mouse) {
  if (Mouse->Kind == 4 && !Active) return 0;
  return HitTest(Mouse->Pos.X, Mouse->Pos.Y) ? 1 : 0;
}

bool TFrameEditText::IsCommandEnabled(int32_t Command) {
  switch (Command) {
    case 0: return true;
    case ecUndo: return History && History->CanUndo(false);
    case ecRedo: return History && History->CanUndo(true);
    case ecCut:
    case ecCopy:
    case ecDelete: return !SelectionEmpty();
    case ecPaste: {
      if (!Clipboard) return false;
      String T;
      Clipboard->GetText(T);
      return !T.empty();
    }
    // Off when everything is selected already, which includes an empty field, where both sides are
    // 0.
    case ecSelectAll: return std::abs(Anchor - Caret) != Length();
    default: return false;
  }
}

Ref<TMenuDesc> TFrameEditText::MakeContextMenu() {
  if (!EditContextMenu) return nullptr;
  // A copy is made because the Disabled flags and the handler belong to this field, while the
  // template is shared by all.
  Ref<TMenuDesc> M = TMenuDesc::Create(EditContextMenu->Name);
  M->Assign(EditContextMenu);
  for (int32_t I = 0; I < M->Count; ++I) {
    TMenuItemDesc& Item = M->Items[size_t(I)];
    Item.Disabled = !IsCommandEnabled(Item.Command);
  }
  // The choice comes back to HandleEvent under this tag.
  M->AddItemHandler(this, false, kEditMenuTag);
  return M;
}

void TFrameEditText::MouseEvent(TFrameMouseData* Mouse) {
  TFrameControl::MouseEvent(Mouse);
  if (!IsEnabled()) return;
  switch (Mouse->Kind) {
    case maMove:
      // Dragging extends the selection, once the focusing press is over.
      if (Mouse->Captured && Mouse->CaptureHit != 0 && !IgnoreDrag) MoveCaretTo(ssShift, PosFromX(Mouse->Pos.X));
      break;
    case maDown:
      if (!Active) {
        if (Mouse->Button == mbLeft && (Mouse->ShiftButtons & (ssShift | ssCtrl)) == 0) {
          SetSel(PosFromX(Mouse->Pos.X), 0);
          if (!Mouse->Captured) IgnoreDrag = true;
        }
        SetFocus();  // selects everything
      } else if (Mouse->Button == mbLeft) {
        MoveCaretTo(Mouse->ShiftButtons, PosFromX(Mouse->Pos.X));
      }
      break;
    case maUp:
      // Only the release of the button that began the capture ends the press.
      if (Mouse->Captured && Mouse->Button == Mouse->CaptureButton) {
        IgnoreDrag = false;
        if (Mouse->Button == mbRight) {
          TFormServices* S = ServicesOf(this);
          if (S && EditContextMenu) {
            Ref<TMenuDesc> M = MakeContextMenu();
            TFormServices::PopupMenu(S, M.Detach(), Mouse->ScreenPos.X, Mouse->ScreenPos.Y, true);
          }
        }
      }
      break;
    case maDoubleClick:
      if (Mouse->Button == mbLeft) {
        // In "ab, cd" with the caret at 1, this goes to 0 and the next line extends to 4, so the
        // delimiters after the word are selected with it.
        MoveCaretTo(0, PrevWordStart(Text(), Caret));
        MoveCaretTo(ssShift, NextWordStart(Text(), Caret + 1) - 1);
      }
      break;
    default: break;
  }
  Mouse->Cursor = crIBeam;
}

void TFrameEditText::HandleEvent(TObject* Sender, int32_t Tag, void* Data) {
  auto* Menu = dynamic_cast<TMenuDesc*>(Sender);
  if (Tag == kEditMenuTag && Menu) {
    switch (Menu->GetCurrentCommand()) {
      case ecUndo:
        if (History) Undo(false);
        break;
      case ecRedo:
        if (History) Undo(true);
        break;
      case ecCut:
        // Copies nothing from a masked field, but the selection is still deleted.
        CopySelection();
        ReplaceSelection(String());
        break;
      case ecCopy: CopySelection(); break;
      case ecPaste:
        if (Clipboard) {
          String T;
          Clipboard->GetText(T);
          ReplaceSelection(T);
        }
        break;
      case ecDelete: ReplaceSelection(String()); break;
      case ecSelectAll: SelectAll(); break;
      default: break;
    }
  }
  TFrameControl::HandleEvent(Sender, Tag, Data);
}

void TFrameEditText::HandleDeleteKey(TKeyboardData* Key) {
  const uint8_t S = KeyModifiersOf(Key->Shift);
  const bool Back = Key->Key == 8;
  if ((S & ssCtrl) == 0) {
    if (SelectionEmpty()) {
      // With nothing selected, Shift+Delete removes the character before the caret, just as
      // Backspace does.
      if (Back || (S & ssShift))
        ReplaceRange(Caret, -1, String());
      else
        ReplaceRange(Caret, 1, String());
    } else {
      // The keyboard's cut: the selection goes to the clipboard first.
      CopySelection();
      ReplaceSelection(String());
    }
  } else if ((S & ssShift) == 0) {
    if (SelectionEmpty()) {
      const int32_t To = Back ? PrevWordStart(Text(), Caret) : NextWordStart(Text(), Caret + 1) - 1;
      // The count is signed: in "ab, cd" with the caret at 6, Ctrl+Backspace finds 4 and removes 2
      // characters backwards.
      ReplaceRange(Caret, To - Caret, String());
    } else if (!Back) {
      ReplaceSelection(String());
    }
  }
}

void TFrameEditText::DoKeyEvent(TKeyboardData* Key) {
  TFrameControl::DoKeyEvent(Key);
  if (Key->Handled) return;
  const uint8_t S = KeyModifiersOf(Key->Shift);
  const int32_t K = Key->Key;
  // 1.
  if (Key->Kind == kkKeyUp) {
    // The undo itself runs on the character event; the release is only marked as handled.
    if (S == ssAlt && K == 8) Key->Handled = 1;
    return;
  }
  // 2.
  if (Key->Kind == kkChar) {
    if (S == ssAlt && K == 8) {
      Undo(false);
      Key->Handled = 1;
    } else if (S == ssCtrl && K == 8) {
      if (SelectionEmpty()) ReplaceRange(Caret, -1, String());
      Key->Handled = 1;
    } else if (S != ssCtrl && !ReadOnly && K > 31) {
      // Only Ctrl alone is kept out, so characters typed with AltGr, which arrives as Ctrl+Alt,
      // get through.
      ReplaceSelection(String(1, char16_t(K)));
      Key->Handled = 1;
    }
    return;
  }
  // 3.
  if (S & ssAlt) return;
  // 4.
  if ((K == 8 || K == 46) && !ReadOnly) {
    Key->Handled = 1;
    HandleDeleteKey(Key);
    return;
  }
  // 5. - 7.
  if (S == ssCtrl && K == 65) {
    SelectAll();
    Key->Handled = 1;
    return;
  }
  if ((S & ~ssShift) == ssCtrl && K == 90) {
    // Ctrl+Z undoes and Ctrl+Shift+Z redoes. Without a history the key stays unhandled and runs on
    // through the steps below.
    Key->Handled = Undo((S & ssShift) != 0) ? 1 : 0;
    if (Key->Handled) return;
  }
  if (S == ssCtrl && K == 89) {
    Key->Handled = Undo(true) ? 1 : 0;
    if (Key->Handled) return;
  }
  // 8.
  if (Clipboard) {
    // Ctrl+Insert or Ctrl+C; pasting below takes Ctrl+V or Shift+Insert.
    if (S == ssCtrl && (K == 45 || K == 67)) {
      CopySelection();
      Key->Handled = 1;
      return;
    }
    if (((S == ssCtrl && K == 86) || (S == ssShift && K == 45)) && !ReadOnly) {
      String T;
      Clipboard->GetText(T);
      ReplaceSelection(T);
      Key->Handled = 1;
      return;
    }
  }
  // 9.
  int32_t Target = 0;
  // Targets may be -1 or one past the end, since MoveCaretTo clamps them. Other keys go to the
  // input client's text key handling.
  switch (NavigationKindOf(K, Key->Shift)) {
    case 1: Target = Caret - 1; break;
    case 2: Target = Caret + 1; break;
    case 5:
    case 7: Target = 0; break;
    case 6:
    case 8: Target = Length(); break;
    case 11: Target = PrevWordStart(Text(), Caret); break;
    case 12: Target = NextWordStart(Text(), Caret + 1) - 1; break;
    default:
      // 10.
      if (HandleTextKey(InputClient.Get(), K, Key->Shift)) Key->Handled = 1;
      return;
  }
  // The key's modifiers are passed on, so Shift extends the selection instead of moving it.
  MoveCaretTo(Key->Shift, Target);
  Key->Handled = 1;
}

void TFrameEditText::ConstrainSize(int32_t& W, int32_t& H) {
  (void)H;
  // A width of 4 still leaves UpdateCaret a view of 3 pixels.
  W = std::max(W, 4);
}

void TFrameEditText::SizeChanged() {
  // The scroll offset depends on Width, so it is worked out again for the new size.
  UpdateCaret();
  TFrameControl::SizeChanged();
}

void TFrameEditText::FontChanged(bool& Recurse) {
  TFontParams F;
  GetFont(F);
  // The store has its own copy of the font and must get the new one before Baseline is read from
  // its metrics.
  Store->SetFont(F);
  Baseline = Store->Metrics.Ascent;
  TFrameControl::FontChanged(Recurse);
}

int32_t TFrameEditText::GetWidth() { return Frame ? Store->TextWidth() : Width; }
int32_t TFrameEditText::GetHeight() { return Frame ? Store->Metrics.Height : 0; }

// ---------------------------------------------------------------------------
// Start-up

void InitStdFrameEdit() {
  // Frees the menu of an earlier call, so calling this twice does not leak.
  DoneStdFrameEdit();
  Ref<TMenuDesc> M = TMenuDesc::Create(u"EditContextMenu");
  M->AddCommand(u"Undo", ecUndo, true)
      ->AddCommand(u"Redo", ecRedo, true)
      ->AddSeparator()
      ->AddCommand(u"Cut", ecCut, true)
      ->AddCommand(u"Copy", ecCopy, true)
      ->AddCommand(u"Paste", ecPaste, true)
      ->AddCommand(u"Delete", ecDelete, true)
      ->AddSeparator()
      ->AddCommand(u"Select All", ecSelectAll, true);
  // The global owns the template until DoneStdFrameEdit; while it is null, a right click opens no
  // menu.
  EditContextMenu = M.Detach();
}

void DoneStdFrameEdit() { FreeAndNil(EditContextMenu); }
