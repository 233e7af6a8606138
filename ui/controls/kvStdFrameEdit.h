// The self-drawn single-line text editor and its parts.
//
// TTextStore keeps the one line of text with its font, metrics and the laid
// out element (made on demand, shown as password characters when asked).
// TStdUndo records the editor's replaces and undoes and redoes them: typing
// and Backspace runs merge into one record until the caret moves.
// TFrameEditText is the editor: a blinking caret, a selection made with
// mouse and keys, word moves and deletes, clipboard commands, undo, the
// context menu "EditContextMenu" and a text input client for the platform's
// input method. A password editor never puts its text on the clipboard and
// keeps the input method away from its window while it has the focus.
// Positions are caret positions 0..Length; positions from outside are
// clamped into that range. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/kvTypes.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/text/kvTextElement.h"
#include "graphics/text/kvTextServices.h"
#include "ui/forms/kvTextInputClient.h"
#include "ui/frames/kvFrameControls.h"

class TFrameEditText;
class TMenuDesc;

// ---- text store

class TTextStore : public TRefObject {
  KV_CLASS(TTextStore)
  static Ref<TTextStore> Create(TDrawFrame* AFrame, const TFontParams& AFont);

  TDrawFrame* Frame = nullptr;  // not owned
  TFontParams Font;
  String Text;
  Ref<TTextElement> Element;
  TFontMetrics Metrics;
  char16_t PasswordChar = 0;
  // The advance of one password character, measured for MaskMeasured.
  int32_t MaskAdvance = 0;
  char16_t MaskMeasured = 0;

  // The laid-out text (password characters when PasswordChar is set).
  TTextElement* GetElement();
  // A masked text is Length copies of one character: its positions and
  // width follow from that character's advance, and drawing lays out only
  // the characters in view, so editing a long password stays cheap.
  int32_t MaskWidth();
  void Draw(TDrawSurface* Surface, TPoint Pos, const TRect& Clip);
  // The x of caret position I - 1 (so CaretX(P + 1) is the x of P); 0 for
  // an empty text or a negative I.
  int32_t CaretX(int32_t I);
  int32_t TextWidth();
  void FreeElement();
  // Takes the colour part of a font record without rebuilding the element.
  void SetColors(const TFontColors& Colors);
  void SetFont(const TFontParams& AFont);
  // Replaces Count characters at Pos (a negative Count ends the range at
  // Pos) by NewText; answers the position after the inserted text.
  int32_t ReplaceRange(int32_t Pos, int32_t Count, const String& NewText);

 protected:
  void Dispose() override;
};

// ---- word boundaries (1-based indexes)

// True for the delimiters of word moves: codes 0..127 except digits and
// ASCII letters.
bool IsWordDelimiter(char16_t C);
// Skips delimiters from I, the word after them and the delimiters after the
// word; Length + 1 at the end.
int32_t NextWordStart(const String& S, int32_t I);
// Going back from I: the index of the delimiter before the word at or
// before I (0 when the word starts the text).
int32_t PrevWordStart(const String& S, int32_t I);

// ---- undo

class TEditTextUndo : public TRefObject {
  KV_CLASS(TEditTextUndo)
  TFrameEditText* Editor = nullptr;  // not owned: the editor owns this

  // Before the editor replaces its selection by NewText; False refuses.
  virtual bool BeforeReplace(const String& NewText) = 0;
  // Before the editor stores a changed (clamped) selection.
  virtual void SelectionChanged(int32_t NewCaret, int32_t NewAnchor) = 0;
  // Undoes the newest change, or redoes the newest undone one.
  virtual bool Undo(bool Redo) = 0;
  virtual bool CanUndo(bool Redo) = 0;
};

// One change: Len characters at |Pos| were inserted in place of Text; Pos
// is negated when the caret stood at the right end of the selection.
struct TUndoRecord {
  int32_t Pos = 0;
  int32_t Len = 0;
  String Text;
};

class TStdUndo : public TEditTextUndo {
  KV_CLASS(TStdUndo)
  // Installs a new history as AEditor's undo object, freeing the old one.
  static TStdUndo* Create(TFrameEditText* AEditor);

  std::vector<TUndoRecord> Records;  // the length is the capacity
  int32_t Count = 0;
  int32_t RedoCount = 0;
  // 0 none, 1 after a replace (the caret has not moved since), 2 after a
  // one-character backward selection from a collapsed caret.
  int32_t MergeState = 0;
  int32_t Busy = 0;

  // The index of a new record (the array grows 4, 8, 16, ...).
  int32_t AddRecord();
  // Count - K - 1, or -1.
  int32_t IndexFromTop(int32_t K) const;

  bool BeforeReplace(const String& NewText) override;
  void SelectionChanged(int32_t NewCaret, int32_t NewAnchor) override;
  bool Undo(bool Redo) override;
  bool CanUndo(bool Redo) override;

 private:
  void DropRedo();
};

// ---- the editor

class TEditInputClient : public TTextInputClient {
  KV_CLASS(TEditInputClient)
  TFrameEditText* Owner = nullptr;  // not counted

  bool SetSelection(const TTextRange& Range) override;
  void ReplaceText(const String& Text, int32_t Start, int32_t Length) override;
  void GetText(String& Text, int32_t Start, int32_t Length) override;
  int32_t GetTextLength() override;
};

// Context-menu commands.
enum : int32_t {
  ecUndo = 1,
  ecRedo = 2,
  ecCut = 3,
  ecCopy = 4,
  ecPaste = 5,
  ecDelete = 6,
  ecSelectAll = 7,
};
// The tag under which the editor hears its context menu.
inline constexpr int32_t kEditMenuTag = 100;

class TFrameEditText : public TFrameControl {
  KV_CLASS(TFrameEditText)
  static Ref<TFrameEditText> Create(TDrawFrame* AFrame);

  static constexpr int32_t kScrollStep = 64;
  // The most characters an editor holds unless told otherwise.
  static constexpr int32_t kDefaultMaxLength = 32767;
  static constexpr int32_t kBlinkHalfMs = 500;

  Ref<TTextStore> Store;
  int32_t Anchor = 0;
  int32_t Caret = 0;
  Ref<TEditInputClient> InputClient;
  bool CaretVisible = false;
  bool LastActive = false;
  uint32_t BlinkStart = 0;
  int32_t ScrollX = 0;
  int32_t CaretPx = 0;
  TFColorA BackgroundColor;
  Ref<TEditTextUndo> History;
  bool IgnoreDrag = false;
  bool ReadOnly = false;
  char16_t PasswordChar = 0;
  // Typing, pasting and setting the text stop at this many characters.
  int32_t MaxLength = kDefaultMaxLength;
  int32_t CaretUsers = 0;
  int32_t InTick = 0;

  const String& Text() const { return Store->Text; }
  int32_t Length() const { return int32_t(Store->Text.size()); }
  bool SelectionEmpty() const { return Anchor == Caret; }

  void GetEditText(String& S) const { S = Store->Text; }
  void SetEditText(const String& S);
  void SetPasswordChar(char16_t C);
  void SetReadOnly(bool Value) { ReadOnly = Value; }
  void SelectAll();
  // Stores a clamped selection; False when nothing changed.
  bool SetSelectionRaw(int32_t NewCaret, int32_t NewAnchor);
  // SetSelectionRaw, the caret, and event 1 when it changed.
  void SetSelection(int32_t NewCaret, int32_t NewAnchor);
  // Caret at Pos, anchor at Pos + Len; no event.
  void SetSel(int32_t Pos, int32_t Len);
  // With Shift (2) the anchor stays; else the selection collapses at Pos.
  void MoveCaretTo(uint8_t Shift, int32_t Pos);
  void GetSelText(String& S) const;
  // Empty for a password editor.
  void GetSelTextForCopy(String& S) const;
  // Replaces the selection by NewText, cut to what MaxLength leaves room for.
  void ReplaceSelection(const String& NewText);
  // Replaces Count characters at Start (negative: ending at Start) by Text;
  // answers the text that was there.
  String ReplaceRange(int32_t Start, int32_t Count, const String& Text);
  bool Undo(bool Redo);
  int32_t PosFromX(int32_t X);
  TEditTextUndo* GetUndo();
  void ActivateInputClient(bool Activate);
  void StartCaret();
  void StopCaret();
  void UpdateCaret();
  bool IsCommandEnabled(int32_t Command);
  // A copy of "EditContextMenu" with each item's state and this editor
  // subscribed to it; nil without the description.
  Ref<TMenuDesc> MakeContextMenu();
  // Puts the selection on the clipboard unless this is a password editor.
  void CopySelection();

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void GetPaintBounds(TRect& R) override;
  void Paint(TDrawSurface* Surface) override;
  int32_t MouseHitTest(TFrameMouseData* Mouse) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void ConstrainSize(int32_t& W, int32_t& H) override;
  void SizeChanged() override;
  void ActiveChanged() override;
  void FocusedChanged(bool Focused) override { TFrameControl::FocusedChanged(Focused); }
  void DoUpdate() override;
  void DoKeyEvent(TKeyboardData* Key) override;
  void FontChanged(bool& Recurse) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;

 protected:
  void Setup(TDrawFrame* AFrame);
  void Dispose() override;

 private:
  void GetPaintRect(TRect& R);
  int32_t CaretWidth();
  void HandleDeleteKey(TKeyboardData* Key);
  void DetachInputMethod(bool Detach);
  // The window whose input method a password editor took away, and the
  // context to give back.
  void* FImeWindow = nullptr;
  void* FSavedIme = nullptr;
  bool FImeDetached = false;
};

// A new editor on Frame with Name as its control text.
TFrameEditText* CreateEditText(TDrawFrame* Frame, const String& Name);
// Red, green and blue complemented, alpha 255.
TFColorA InvertColor(TFColorA Color);

// The process-wide context menu of the editors; nil before the start-up.
extern TMenuDesc* EditContextMenu;
// Module start-up: makes "EditContextMenu".
void InitStdFrameEdit();
void DoneStdFrameEdit();
