// Popups: a form component living in its own bordered popup window, shown
// next to a control of another form. It closes on Escape, when the owner
// form's root control moves or changes size, and when the owner form closes
// its popups; closing only hides the window, so the same popup can be shown
// again. TPopupMenu holds a hot-tracking list box of text items and
// dividers; a click on an item chooses it and closes the popup.
//
// The component holds its window's services; the frame tree holds the
// component, and the Ref from Create is that tree's reference: dropping it
// frees the component and then its window. UI thread only.
#pragma once

#include <cstdint>

#include "ui/controls/kvFrameListBox.h"
#include "ui/frames/kvFormServices.h"

class TPopupForm;

using TPopupCloseEvent = TMethod<void(TPopupForm*)>;

class TPopupForm : public TFormComponent {
  KV_CLASS(TPopupForm)
  // A T in a new popup window (hidden); Palette 2 takes the dark palette.
  template <class T = TPopupForm>
  static Ref<T> Create(uint8_t Palette) {
    Ref<T> P = New<T>();
    P->InitPopup(Palette);
    return P;
  }

  TFormServices* OwnerServices = nullptr;  // not counted; nil while hidden
  TPopupCloseEvent OnClose;

  virtual void DoClose();
  void ClosePopup();
  // Shows the popup (its size already set) below or above Anchor, at its
  // left or right edge, kept on the monitor it overlaps most.
  bool PopupAt(TFrameControl* Anchor, bool Above, bool AlignRight);
  // False without Services or when the popup is shown already.
  bool ShowPopupAt(TFormServices* AServices, TPoint Pos);
  // The close query of the popup's services.
  bool PopupClosed(TFormServices* Sender);

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void SizeChanged() override;
  void DoShortCut(TKeyboardData* Key) override;

 protected:
  void InitPopup(uint8_t Palette);
  void Dispose() override;

 private:
  Ref<TFormServices> FormRef;  // the popup's own window
};

class TPopupMenu : public TPopupForm {
  KV_CLASS(TPopupMenu)
  static Ref<TPopupMenu> Create();

  TFrameListBox* ListBox = nullptr;  // child control
  TFrameListItem* ChosenItem = nullptr;  // the item last clicked
  int32_t MaxHeight = 0;
  bool Cancelled = false;

  TFrameList* GetMenuList() const { return ListBox->List; }
  TFrameListItem* AddMenuItem(const String& Text);
  // An etched line.
  void AddMenuSeparator();
  // -1 without a focused item or on a divider.
  int32_t FocusedMenuIndex() const;
  // Sizes the list box to the list (at least MinWidth for the window, at
  // most MaxHeight high) and the popup around it.
  void FitToList(int32_t MinWidth);

  void CreateControls() override;
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void DoClose() override;

 protected:
  void Dispose() override;
};
