// A vertical list of item controls: the list stacks its items top to
// bottom at its own width, keeps one focused item whose selection follows
// the focus, moves the focus with the keyboard and the mouse, optionally
// follows the mouse (hot tracking), and reports its changes as one event 1
// per batch of changes. An item is a control whose caption child is laid
// out inside the theme's margins; a divider is an item that is never
// selectable. The list owns the Items array; the item controls are its
// children. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/lists/kvLists.h"
#include "ui/controls/kvFrameListTheme.h"
#include "ui/frames/kvFrameControls.h"

class TFrameCaption;
class TFrameListItem;

class TFrameList : public TFrameControl {
  KV_CLASS(TFrameList)
  static Ref<TFrameList> Create(TDrawFrame* AFrame);
  // Creation step of descendants made with New.
  void InitList(TDrawFrame* AFrame);

  Ref<TListTheme> Theme;
  bool ListTabStop = true;
  // Painted when its alpha is above 0.
  TFColorA Color;
  Ref<TList> Items;  // of TFrameListItem, in display order, not counted
  int32_t UpdateCount = 0;
  bool ChangePending = false;
  bool RelayoutPending = false;
  // Heights of the items whose frames are visible, after the last layout.
  int32_t TotalHeight = 0;
  TFrameListItem* AnchorItem = nullptr;
  bool HotTrack = false;

  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();
  int32_t ItemCount() const { return Items ? Items->Count() : 0; }
  TFrameListItem* GetItem(int32_t AIndex) const;
  TFrameListItem* FocusedItem() const;
  TFrameListItem* AddTextItem(const String& Text) { return InsertTextItem(ItemCount(), Text); }
  TFrameListItem* InsertTextItem(int32_t AIndex, const String& Text);
  TFrameListItem* InsertDivider(int32_t AIndex, int32_t AHeight);
  void ClearItems();
  // A new frame for an item at AIndex: before the frame of the item now
  // there, else after the last child frame.
  TDrawFrame* NewItemFrame(int32_t AIndex);
  bool InsertItem(TFrameListItem* Item, int32_t AIndex);
  void RemoveItem(TFrameListItem* Item);
  // The first enabled (and, with RequireSelectable, selectable) item after
  // After / before Before; from the ends for nil.
  TFrameListItem* NextItem(TFrameListItem* After, bool RequireSelectable) const;
  TFrameListItem* PrevItem(TFrameListItem* Before, bool RequireSelectable) const;
  // The theme's margins at the styles' horizontal scale.
  void GetItemMargins(TRect& R);
  void SetColor(TFColorA Value);
  void ArrangeItems();
  // The own tab stop is set exactly when ListTabStop is and no item is
  // focused, so Tab lands on the focused item when there is one.
  void UpdateListTabStop();
  // The sum of the visible items' heights at width W.
  int32_t GetHeightAt(int32_t W);
  // Runs F between BeginUpdate and EndUpdate.
  template <class F>
  void InUpdate(F&& Fn) {
    BeginUpdate();
    try {
      Fn();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

  virtual void SelectAll();
  virtual void DeselectAll();

  void Changed(void* Data) override;
  void SetTabStop(bool Value) override;
  void SizeChanged() override;
  void FocusedChildChanging() override;
  void FocusedChildChanged() override;
  void DoKeyEvent(TKeyboardData* Key) override;
  void ActiveChanged() override;
  void Paint(TDrawSurface* Surface) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override { return GetHeightAt(Width); }

 protected:
  void Dispose() override;

 private:
  void FocusItem(TFrameListItem* Item);
};

class TFrameListItem : public TFrameControl {
  KV_CLASS(TFrameListItem)
  // An item of List at AIndex (-1: a child of List outside Items).
  static Ref<TFrameListItem> Create(TFrameList* List, int32_t AIndex);
  // Creation step of descendants made with New.
  void InitItem(TFrameList* List, int32_t AIndex);

  TFrameList* Owner = nullptr;
  // The place in Owner's Items; -1 when none.
  int32_t ItemIndex = -1;
  bool Selected = false;
  int32_t CachedWidth = 0;
  bool WidthValid = false;
  struct THeightPair {
    int32_t W = 0;
    int32_t H = 0;
  };
  THeightPair Heights[2];
  int32_t HeightCount = 0;
  bool Selectable = false;
  bool PendingFocus = false;

  virtual void GetContentBounds(TRect& R);
  virtual void SetSelectable(bool Value);
  virtual void SetSelected(bool Value);
  virtual bool GetSelectable();
  virtual void GetMargins(TRect& R);
  // The preferred height at width W.
  virtual int32_t GetHeightAt(int32_t W);

  // The first caption child; made on demand with Make.
  TFrameCaption* GetCaption(bool Make);
  TFrameCaption* GetCaptionCreate() { return GetCaption(true); }
  void LayoutCaption();
  // State bits for the theme.
  int32_t StateBits() const;
  void FocusItemAtMouse(TFrameMouseData* Mouse);

  void Changed(void* Data) override;
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void ChildAdded(TFrameControl* Child) override;
  void ChildRemoved(TFrameControl* Child) override;
  void SizeChanged() override;
  void FrameFlagChanged() override;
  void EnabledChanged() override;
  void ActiveChanged() override;
  void GetFont(TFontParams& Font) override;
  void DoKeyEvent(TKeyboardData* Key) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void MouseLeave() override;
  void Paint(TDrawSurface* Surface) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override { return GetHeightAt(Width); }

 protected:
  void Dispose() override;
};

// A divider: DivHeight pixels, or when negative an etched line of two
// rows inside the margins.
class TDivItem : public TFrameListItem {
  KV_CLASS(TDivItem)
  static Ref<TDivItem> Create(TFrameList* List, int32_t AIndex, int32_t AHeight);

  int32_t DivHeight = 0;

  void SetSelectable(bool) override {}
  void SetSelected(bool) override {}
  int32_t GetHeightAt(int32_t W) override;
  void Paint(TDrawSurface* Surface) override;
};
