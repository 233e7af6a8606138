// The program's own message box: a dialog form with an optional icon, a
// text wrapped to a maximum width, an optional check box and a row of
// buttons, run modally over an owner form. The lower-level operations
// (NewFrameMessageBox, AddText, AddButton, AssignScaledImage) let a caller
// build a box of its own and run it through the services itself. UI thread
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lists/kvLists.h"
#include "foundation/threads/kvTimer2.h"
#include "graphics/pictures/ico/kvIconUtils.h"
#include "ui/frames/kvFormServices.h"

class TFramePanel;
class TFrameImage;
class TFrameCaption;
class TFrameButton;
class TDrawFormServices;

class TFrameMessageBox : public TFormComponent {
  KV_CLASS(TFrameMessageBox)
  // Unscaled lengths.
  static constexpr int32_t kOuterMargin = 24;
  static constexpr int32_t kIconGap = 16;
  static constexpr int32_t kTextMargin = 16;
  static constexpr int32_t kExtraGap = 15;
  static constexpr int32_t kRowMargin = 10;
  static constexpr int32_t kButtonGap = 8;
  static constexpr int32_t kMinWidth = 250;
  static constexpr int32_t kMaxLineWidth = 420;
  // The room left around a box in its work area, on each side, for the
  // window's frame.
  static constexpr int32_t kWorkAreaMargin = 32;
  // At most this many characters are measured for one line: a line of
  // characters without width ends there.
  static constexpr int32_t kMaxLineChars = 400;
  // The most text lines of a box whose work area is not known.
  static constexpr int32_t kMaxLinesUnplaced = 40;
  // A paragraph longer than this (a path, a name) keeps its start and end
  // around an ellipsis.
  static constexpr size_t kMaxParagraphUnits = 400;
  // How long a guarded box must have been on the display and focused, with
  // no click, wheel step or key, before it takes input.
  static constexpr int64_t kGuardMs = 1000;
  // How often a waiting guard looks at the clock to enable the buttons.
  static constexpr int32_t kGuardPollMs = 50;

  TFramePanel* TextPanel = nullptr;    // the icon, the text lines, the extras
  TFramePanel* ButtonPanel = nullptr;  // the buttons
  Ref<TList> Buttons;                  // in creation order
  TFrameImage* Icon = nullptr;         // width 0 while it shows nothing
  Ref<TList> TextLines;                // captions, top to bottom
  Ref<TList> ExtraControls;            // under the text
  // The most text lines AddText makes; more lose their middle to a line
  // with an ellipsis (unless WholeText).
  int32_t MaxTextLines = INT32_MAX;
  // AddText shows the text whole or not at all: no paragraph shortened and
  // no line left out (a question's; see ShowGuardedMessageBox).
  uint8_t WholeText = 0;
  int32_t Result = -1;                 // the index of the closing button
  // The text lines show every "&" of the text: it names files and words,
  // and has no mnemonic markers (a question's; see ShowGuardedMessageBox).
  uint8_t LiteralText = 0;
  // The guard of a question whose answer starts something.
  uint8_t Guarded = 0;
  uint8_t GuardOpen = 0;       // its time ran out: input counts
  uint8_t GuardActive = 0;     // the box is active
  int64_t ShownAt = -1;        // GetTickMs of the box's first frame on the display; -1 before it
  // GetTickMs the guard's time counts from: the latest of the first frame,
  // the activation and the last input dropped; -1 while the box is inactive
  // or not yet on the display.
  int64_t GuardFrom = -1;
  TTimerRec GuardTimer;        // runs while the box is active and the guard shut
  // Where the pointer is as last seen: over a guarded button (not counted)
  // or off them; whether it was seen at all.
  TFrameButton* PointerOn = nullptr;
  uint8_t PointerKnown = 0;
  // The guarded button the pointer came onto, from off it, while the box
  // was on the display: the only one a press reaches.
  TFrameButton* Approached = nullptr;

  void CreateControls() override;
  // A styled button with Caption stripped of every "&", at least the
  // default width and growing with its caption.
  TFrameButton* AddButton(const String& Caption);
  TFrameButton* GetButton(int32_t Index) const;
  // Text without "&" (unless LiteralText), wrapped at blanks into lines of
  // at most MaxWidth (a word wider than that breaks inside itself).
  void AddTextLine(const String& Text, int32_t MaxWidth);
  // Text cut at every Separator, each piece shortened in its middle to
  // kMaxParagraphUnits and wrapped as by AddTextLine, the lines cut to
  // MaxTextLines; answers the number of text lines. With WholeText nothing
  // is shortened or cut: a text of more than MaxTextLines lines adds no
  // line, and 0 is answered.
  int32_t AddText(const String& Text, char16_t Separator, int32_t MaxWidth);
  // Sizes the box for the work area Work (none when empty) with its icon,
  // extras and buttons in place: sets MaxTextLines (kMaxLinesUnplaced
  // without a work area) and answers the widest a text line may be.
  int32_t FitToWorkArea(const TRect& Work);
  void AddExtraControl(TFrameControl* Control);
  void Layout();
  // Guards the box on Draw, its services: until the box has been on the
  // display (from its first frame there) and active for kGuardMs without a
  // click, a wheel step or a key, every button but the cancel button is
  // disabled and every key, press, release and wheel step is dropped,
  // starting the time again; losing the activation shuts the guard, and the
  // time starts again when it comes back. A press on a guarded button counts
  // only once the pointer came onto it while the box was on the display:
  // a pointer resting there from before must leave and come back. Call it
  // once the buttons are in.
  void StartGuard(TDrawFormServices* Draw);
  // Whether input counts; opens the guard once its time has run out: the
  // buttons are enabled, and a button the pointer came onto learns it.
  bool GuardPassed();
  // The key handler of a guarded box: drops every key while the guard is
  // shut and every arrow key, hands the others to the frame tree.
  void GuardedKey(TKeyboardData* Key);
  // The mouse filter of a guarded box: follows the pointer; moves pass (the
  // buttons follow the pointer), other events only once the guard is open,
  // and a press on a guarded button only when the pointer came onto it.
  bool GuardedMouse(uint8_t Action, TPoint Pos);
  void GuardTick(TTimerEvent* Sender);
  // The form's activation reaches the guard.
  void GuardActivated(bool Active);
  // The box's first frame reached the display: the time starts, and the
  // pointer is taken where it is now.
  void GuardShown();
  // Dropped input starts the time again.
  void GuardRestart();
  // The pointer was seen over B, a guarded button (nil: off them).
  void GuardPointerOn(TFrameButton* B);
  // The guarded button (all but the cancel button) under Screen; nil.
  TFrameButton* GuardedButtonAt(TPoint Screen);
  // Enables or disables every button but the cancel button.
  void EnableGuardedButtons(bool Value);

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;

 protected:
  void Dispose() override;

 private:
  // The lines of Text (no separator in it) wrapped to MaxWidth, added to
  // Lines; a piece of at most kMaxLineChars measured for each. It stops
  // once Lines holds more than Most.
  void WrapLines(const String& Text, int32_t MaxWidth, std::vector<String>& Lines, size_t Most = SIZE_MAX);
  void AddCaptions(const std::vector<String>& Lines);
};

// A box on new dialog services (kind 3, drawer kind 0, named "MessageBox"),
// laid out once. The frame tree keeps it; freeing its Services frees it.
TFrameMessageBox* NewFrameMessageBox();
// Removes every "&" from S.
void StripAmpersands(String& S);
// Shows Icon's picture in Control, scaled to Width × Height when both are
// above 0 and differ from the picture's size; empties it without one.
void AssignScaledImage(TFrameImage* Control, const TIconRecord& Icon);
// The stock dialog icon of Kind (ikError .. ikInformation) at its own size.
void GetDialogIconRecord(TIconRecord& Record, uint8_t Kind);

// Runs a box modally over Owner (nil: centred on the screen) and answers
// the index of the chosen button, CancelIndex when it was closed without
// one. With CheckText the box carries a check box whose state comes back
// in Checked. An installed modal answerer answers instead, showing nothing.
int32_t ShowFrameMessageBoxEx(TFormServices* Owner, const String& Text, const String& Caption,
                              const String& CheckText, const std::vector<String>& Buttons, bool& Checked,
                              const TIconRecord& Icon, int32_t DefaultIndex, int32_t CancelIndex);
int32_t ShowFrameMessageBox(TFormServices* Owner, const String& Text, const String& Caption,
                            const std::vector<String>& Buttons, const TIconRecord& Icon, int32_t DefaultIndex,
                            int32_t CancelIndex);
// What ShowGuardedMessageBox answers for a question it did not show: its
// text has more lines than the work area can show whole.
inline constexpr int32_t kBoxTextTooLong = -2;

// ShowFrameMessageBox for a question whose answer starts something (a
// program): clicks, wheel steps and keys meant for what was shown before
// must not answer it. Until the box has been on the display and focused for
// kGuardMs with no click, wheel step or key, the buttons but the cancel
// button are disabled and all input is dropped (see
// TFrameMessageBox::StartGuard); after that arrow keys move no focus, so a
// button other than the default one answers only a click (its press and
// release on it, the pointer having come onto it while the box showed), or
// Return or Space once Tab has put the focus on it. Closing the window
// still cancels. Its text shows every "&" (it names what would start: no
// character of it is a mnemonic marker); the buttons' captions lose theirs.
// Its text shows whole, every line of it (WholeText): one that cannot fit
// the work area so is not shown at all, and kBoxTextTooLong is answered.
int32_t ShowGuardedMessageBox(TFormServices* Owner, const String& Text, const String& Caption,
                              const std::vector<String>& Buttons, const TIconRecord& Icon, int32_t DefaultIndex,
                              int32_t CancelIndex);
