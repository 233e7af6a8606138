// The platform-neutral standard controls, each an abstract base a styled
// unit completes, and the two helpers that hang on a form's root control as
// tags: TButtonHelper makes Enter press the default (or focused) button and
// Escape the cancel button; TFocusHelper is the sender the focusable
// controls listen to for focus-display changes. UI thread only.
#pragma once

#include <cstdint>

#include "ui/forms/kvEvents.h"
#include "ui/frames/kvFrameControls.h"

class TFrameButton;
class TFrameCaption;

// The common base: RightAligned puts a check box's or radio button's glyph
// at the right edge.
class TStdControl : public TFrameControl {
  KV_CLASS(TStdControl)
  // Default of RightAligned.
  static constexpr bool kDefaultRightAligned = false;
  uint8_t RightAligned = kDefaultRightAligned;
};

// A scroll bar: the visible part of a range as Position (its start) and
// PageSize (its length), both fractions 0 .. 1, with the steps of the arrows
// (SmallStep) and of the track (LargeStep). Kinds 0 and 2 are vertical, 1
// and 3 horizontal. Wheel records pass to the enclosing control.
class TFrameScrollBar : public TFrameControl {
  KV_CLASS(TFrameScrollBar)
  // Creation step of descendants made with New.
  void InitScrollBar(TDrawFrame* AFrame, uint8_t AKind);

  float Position = 0;
  float PageSize = 0;
  float SmallStep = 0.01f;
  float LargeStep = 0.1f;
  uint8_t Kind = 0;

  bool IsVertical() const { return Kind == 0 || Kind == 2; }
  void SetSmallStep(float S);
  void SetLargeStep(float S);

  virtual void ValuesChanged() {}
  // Both clamped to 0 .. 1; nothing when neither changes; event 1 when
  // Notify.
  virtual void SetValues(float P, float Q, bool Notify);
};

// The sender (Owner = the root control) of focus-display changes (event 1).
class TFocusHelper : public TEvents {
  KV_CLASS(TFocusHelper)
  explicit TFocusHelper(TObject* AOwner) : TEvents(AOwner, 16) {}
  virtual bool ShowFocus() { return true; }
};

// The TFocusHelper among the tags of Control's root, made there when
// missing; nil for a nil control.
TFocusHelper* GetFocusHelper(TFrameControl* Control);
// Dest := Source without its "&" marks; the character after a removed mark
// stays, so "&&" leaves one "&".
void StripAmpersands(String& Dest, const String& Source);

// A centred caption on a new child frame of Owner, filtered by
// CaptionTextFilter, with Owner subscribed to its change event.
TFrameCaption* NewControlCaption(TFrameControl* Owner);
// While Control is disabled, F's colour becomes the styles' Shadow3D.
void ApplyDisabledFontColor(TFrameControl* Control, TFontParams& F);

// Enter clicks the focused button before the default one.
constexpr bool EnterClicksFocused = true;

// Kept in the root's tags and subscribed to its shortcut event. None of the
// three buttons is counted.
class TButtonHelper : public TEventHandler {
  KV_CLASS(TButtonHelper)
  TFrameButton* Focused = nullptr;
  TFrameButton* Cancel = nullptr;
  TFrameButton* Default = nullptr;

  void SetDefault(TFrameButton* Button);
  void SetFocused(TFrameButton* Button);
  void SetCancel(TFrameButton* Button);
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
};

class TFrameButton : public TStdControl {
  KV_CLASS(TFrameButton)
  // Sizing bits: 1 at least the default size, 2 at most, 4 follows the
  // caption.
  static constexpr uint8_t kDefaultSizing = 3;

  // Creation step of descendants made with New.
  void InitButton(TDrawFrame* AFrame);

  TFrameCaption* Caption = nullptr;  // a child control, made on first use
  TButtonHelper* Helper = nullptr;   // the root's
  uint8_t HSizing = kDefaultSizing;
  uint8_t VSizing = kDefaultSizing;
  uint8_t ForcedDown = 0;

  TFrameCaption* GetCaption();
  void PerformClick() { Click(); }
  bool IsDefault() const { return Helper && Helper->Default == this; }
  bool ShowsDefault() const;
  void SetDefault(bool Value);
  void SetCancel(bool Value);
  void SetForcedDown(bool Value);

  virtual void CaptionChanged();
  virtual void DefaultChanged();
  virtual void ForcedDownChanged();
  virtual void SetHSizing(uint8_t Value);
  virtual void SetVSizing(uint8_t Value);

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void ActiveChanged() override;

 protected:
  void Dispose() override;
};

// A check box: State 0 unchecked, 1 grayed, 2 checked.
class TFrameCheckBox : public TStdControl {
  KV_CLASS(TFrameCheckBox)
  // Creation step of descendants made with New.
  void InitCheckBox(TDrawFrame* AFrame);

  uint8_t State = 0;
  uint8_t AutoToggle = 1;
  uint8_t AllowGrayed = 0;
  uint8_t GrayedFirst = 0;
  uint8_t AutoSize = 1;

  void SetState(uint8_t Value);
  bool IsChecked() const { return State == 2; }
  void SetChecked(bool Value) { SetState(Value ? 2 : 0); }
  // The state a click moves to.
  uint8_t NextState() const;
  void Toggle();

  virtual TFrameCaption* GetCaption() = 0;
  virtual void LayoutCaption() {}
  virtual void StateChanged();

  void EnabledChanged() override;
  void SizeChanged() override;
  void ActiveChanged() override;
  void DoKeyEvent(TKeyboardData* Key) override;
  void GetFont(TFontParams& F) override;
};

// A radio button: checking it unchecks the other radio buttons among its
// parent's children, and focus on it checks it.
class TFrameRadioButton : public TStdControl {
  KV_CLASS(TFrameRadioButton)
  // Creation step of descendants made with New.
  void InitRadioButton(TDrawFrame* AFrame);

  uint8_t Checked = 0;
  uint8_t AutoSize = 1;

  void SetChecked(bool Value);
  // Focuses (and so checks) the button, then clicks; nothing while
  // disabled.
  void ClickRadio();

  virtual TFrameCaption* GetCaption() = 0;
  virtual void LayoutCaption() {}
  virtual void StateChanged();

  void EnabledChanged() override;
  void SizeChanged() override;
  void FocusedChanged(bool Focused) override;
  // Tab and arrows while checked, arrows only otherwise.
  uint8_t GetNavigationKinds() override;
  void GetFont(TFontParams& F) override;
};

// A tool button: flat until the mouse comes over it, optionally latching
// down on each click, optionally with a drop-down part at its right end.
// ClickPart tells event 13's listeners which part clicked (1 the main part,
// 2 the drop-down part); it is 0 outside the notification.
class TFrameSpeedButton : public TStdControl {
  KV_CLASS(TFrameSpeedButton)
  static constexpr bool kDefaultFlat = true;

  // Creation step of descendants made with New.
  void InitSpeedButton(TDrawFrame* AFrame);

  uint8_t Down = 0;
  uint8_t Flat = 0;
  uint8_t HasDropDown = 0;
  uint8_t Toggles = 0;  // without a drop-down part only
  uint8_t AutoWidth = 0;
  uint8_t AutoHeight = 0;
  uint8_t FixedSize = 0;
  int32_t ClickPart = 0;

  void SetDown(bool Value);
  virtual void SetFixedSize(bool Value) { FixedSize = Value; }
  virtual void SetFlat(bool Value) { Flat = Value; }
  virtual void DownChanged();
  virtual void DropDownClick();
  // The content control, made on first use.
  virtual TFrameCaption* GetContent() = 0;
  // Toggles Down when it should, then clicks.
  virtual void DoClick();

  void Click() override;
};
