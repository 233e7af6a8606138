// The input box: a small modal dialog with a prompt and one value, typed
// into an edit field (optionally masked, for passwords) or chosen from a
// drop-down list, and an OK and a Cancel button. UI thread only.
#pragma once

#include "ui/frames/kvFrameDialogForm.h"

class TFrameOptionsList;
class TOptionsProp;
class TFrameButton;

class TInputBoxFrame : public TFrameDialogForm {
  KV_CLASS(TInputBoxFrame)
  // Unscaled lengths.
  static constexpr int32_t kMargin = 15;
  static constexpr int32_t kEditWidth = 350;
  static constexpr int32_t kListWidth = 300;
  // What a password field shows for each character.
  static constexpr char16_t kMaskChar = u'\u25CF';

  TFrameOptionsList* OptionsList = nullptr;
  // An edit property, or a drop-down property when items were given.
  TOptionsProp* ValueRow = nullptr;
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;

  // Items: the choices separated by "|" (used when HasList).
  void BuildControls(bool HasList, const String& Items, const String& Prompt, const String& OkText,
                     const String& CancelText, bool Password);
  // The services' client size from the content.
  void UpdateSize();
  // With an edit the whole text ends up selected.
  void SetValue(const String& S);
  String GetValue();
  // Runs modally over Owner; true when confirmed, Value then holding the
  // new value.
  bool Run(TFormServices* Owner, String& Value);

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;

 private:
  bool HasList() const;
  bool InRelayout = false;
};

// A box on new dialog services, built and sized. Empty button texts take
// the catalogue's. The frame tree keeps it; freeing its Services frees it.
TInputBoxFrame* NewInputBox(const String& Caption, const String& Prompt, const String& Items, const String& OkText,
                            const String& CancelText, bool Password);

// Asks for a value (Items: "|"-separated choices, empty for an edit field)
// over Owner (nil or hidden: centred on the primary work area). True when
// confirmed, and Value then holds the new value. An installed modal
// answerer answers instead, showing nothing.
bool InputBox(TFormServices* Owner, String& Value, const String& Items, const String& Prompt, const String& Caption,
              const String& OkText, const String& CancelText, bool Password);
