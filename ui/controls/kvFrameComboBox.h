// The combo box: not a control of its own but a helper attached to an
// existing control, usually a button whose caption shows the current
// choice. A press on the control drops down the list of choices in a popup
// menu; while the list is closed the keys and the wheel step through the
// choices; Escape in the open list restores the text shown before it
// opened. A small drop-down arrow at the control's right edge is kept there
// by a TIconAnchorHelper.
//
// The helper lives among the tags of its control and is freed with it;
// freeing an attached control detaches it and closes its open list. UI
// thread only.
#pragma once

#include <cstdint>

#include "ui/controls/kvPopupForm.h"
#include "ui/forms/kvEvents.h"

class TFrameImage;
class TStringList;

// Reads the shown text of Edit.
using TComboGetText = void (*)(String& S, TFrameControl* Edit);
// Shows S in Edit of Control.
using TComboSetText = void (*)(TFrameControl* Control, TFrameControl* Edit, const String& S, bool Notify);
// Told when the list of Control opens (True) and closes (False).
using TComboDropState = void (*)(TFrameControl* Control, bool Dropped);

// One attached control.
class TComboData : public TObject {
  KV_CLASS(TComboData)
  TFrameControl* Control = nullptr;  // not counted; its press opens the list
  TFrameControl* Edit = nullptr;     // not counted; shows the text
  TComboGetText GetText = nullptr;
  TComboSetText SetText = nullptr;
  TComboDropState DropState = nullptr;
  String Text;  // the shown text when the list opened
};

class TPopupHelper : public TEventHandler {
  KV_CLASS(TPopupHelper)
  TFrameControl* Current = nullptr;  // the control whose list is open
  Ref<TList> Datas;                  // of TComboData, owned
  Ref<TPopupMenu> Popup;             // made on first use
  TFrameControl* OwnerControl = nullptr;  // not counted
  bool PreferAbove = false;
  bool PreferRight = false;

  virtual void EditChanged(TComboData* Data);
  virtual void EditKey(TKeyboardData* Key);
  virtual void StepSelection(TFrameControl* Control, int32_t Delta);
  // DropKey with exactly DropShift opens the list.
  virtual void ControlShortCut(TFrameControl* Control, TKeyboardData* Key);
  virtual void DropDown(TComboData* Data) = 0;
  // The new data; nil when Control is attached already.
  virtual TComboData* Attach(TFrameControl* Control, TFrameControl* Edit, TComboGetText GetText,
                             TComboSetText SetText, TComboDropState DropState);

  // Searches from the last entry down.
  bool FindData(TFrameControl* Control, int32_t& Index) const;
  TComboData* DataOf(TFrameControl* Control) const;
  TComboData* DataAt(int32_t Index) const { return static_cast<TComboData*>(Datas->Get(Index)); }
  void Detach(TFrameControl* Control);
  // The popup, made on first use: two thirds of the usual height, closing
  // through ListClosed.
  TPopupMenu* GetPopup();
  // Closes the open list (its services' Close (1)).
  void CloseList();
  // The popup's OnClose; nothing here.
  virtual void ListClosed(TPopupForm* Sender);

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;

 protected:
  void InitHelper(TFrameControl* AOwnerControl);
  void Dispose() override;
};

class TComboHelper : public TPopupHelper {
  KV_CLASS(TComboHelper)
  static Ref<TComboHelper> Create(TFrameControl* AOwnerControl);

  Ref<TStringList> Items;  // case-insensitive; "-" is a separator
  uint32_t LastCloseTick = 0;
  String SelText;  // the text last chosen or restored

  virtual void Closed(bool Cancelled, const String& Text);
  virtual void GetItemText(String& S, int32_t Index);

  void EditChanged(TComboData* Data) override;
  void EditKey(TKeyboardData* Key) override;
  void StepSelection(TFrameControl* Control, int32_t Delta) override;
  void ControlShortCut(TFrameControl* Control, TKeyboardData* Key) override;
  void DropDown(TComboData* Data) override;
  // The popup with (when Rebuild) a fresh menu of Items.
  TPopupMenu* BuildList(bool Rebuild);
  void ListClosed(TPopupForm* Sender) override;

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;

 protected:
  void Dispose() override;

 private:
  // The shown text of Data; empty without a reader.
  static String ShownText(TComboData* Data);
  // SetText without hearing the Edit's change event.
  void ShowText(TComboData* Data, const String& S);
};

// Keeps Icon at the right edge of Control, vertically centred.
class TIconAnchorHelper : public TEventHandler {
  KV_CLASS(TIconAnchorHelper)
  static Ref<TIconAnchorHelper> Create(TFrameControl* AControl, TFrameControl* AIcon);

  TFrameControl* Control = nullptr;  // not counted
  TFrameControl* Icon = nullptr;     // not counted

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
};

// The keys that open the list: Down with Alt, set at start-up.
extern uint16_t DropKey;
extern uint8_t DropShift;

// The combo helper among Control's tags; when there is none, a new one
// (owned by Owner, or by the root of Control's parents for nil) attached to
// Control and its caption, with the drop icon when AddIcon.
TComboHelper* GetComboHelper(TFrameControl* Owner, TFrameControl* Control, bool AddIcon);
// The caption's text.
void CaptionGetText(String& S, TFrameControl* Edit);
void CaptionSetText(TFrameControl* Control, TFrameControl* Edit, const String& S, bool Notify);
// A button or speed button shows itself pressed while Dropped.
void ButtonDropState(TFrameControl* Control, bool Dropped);
// A down-pointing triangle in the text-field frame colour on a child image
// of Control, anchored to its right edge.
TFrameImage* AddDropIcon(TFrameControl* Control);
// The first index from Start on whose string begins with Prefix (folded
// comparison); -1 when none.
int32_t FindPrefix(TStringList* List, const String& Prefix, int32_t Start);

// Module start-up: DropKey and DropShift.
void InitFrameComboBox();
