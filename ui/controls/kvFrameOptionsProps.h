// Two kinds of options-list property: the proxy, whose value goes through
// an accessor function (the edit property), and the drop-down property, a
// choice among "|"-separated choices shown on a button. UI thread only.
#pragma once

#include "foundation/strings/kvByteStringLists.h"
#include "ui/controls/kvFrameOptionsList.h"

class TFrameButton;
class TComboHelper;

// S := the value Control shows; with DoSet, NewValue is applied (S keeps
// the value from before).
using TOptionsPropAccessor = void (*)(String& S, TFrameControl* Control, const String& NewValue, bool DoSet);

class TOptionsPropProxy : public TOptionsProp {
  KV_CLASS(TOptionsPropProxy)
  TOptionsPropAccessor Accessor = nullptr;

  void GetValue(String& S, const String& NewValue, bool DoSet) override;
  bool HasValue() override;
};

// A property holding an edit field (no caption) whose value is its text.
TOptionsProp* CreateEditProp(TDrawFrame* Frame);
// The accessor of edit properties.
void EditValue(String& S, TFrameControl* Control, const String& NewValue, bool DoSet);

class TComboProp : public TOptionsProp {
  KV_CLASS(TComboProp)
  TFrameButton* Button = nullptr;  // also the Control
  TCommaList Choices;
  TComboHelper* ComboHelper = nullptr;  // among Button's tags

  // The value is the index (decimal) of the choice shown; the last equal
  // choice wins and an empty one never matches. A NewValue that is not a
  // number changes nothing; an index without a choice empties the text.
  void GetValue(String& S, const String& NewValue, bool DoSet) override;
  // The whole choices text.
  void GetText(String& S) override;
  // S split at "|" becomes the choices; the first is shown (as it stands).
  void SetText(const String& S) override;
  bool HasValue() override;

  int32_t ChoiceCount() const { return Choices.Count(); }
  String Choice(int32_t I) const;
};

TOptionsProp* CreateComboProp(TDrawFrame* Frame);
