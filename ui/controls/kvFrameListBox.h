// A list in a scroll box: the content panel is sized to the list, the
// wheel scrolls, the focused item is kept in view, and Page Up and Page
// Down move the focus a page at a time. UI thread only.
#pragma once

#include <cstdint>

#include "ui/controls/kvFrameList.h"
#include "ui/controls/kvFrameScrollBox.h"

// Bits of Options.
enum : int32_t {
  // The vertical line step follows the average item height.
  lboAverageLineStep = 1,
  // The wheel scrolls by the line step instead of the theme's item height.
  lboWheelByLineStep = 2,
};

class TFrameListBox : public TFrameScrollBox {
  KV_CLASS(TFrameListBox)
  static Ref<TFrameListBox> Create(TDrawFrame* AFrame);
  // Creation step of descendants made with New.
  void InitListBox(TDrawFrame* AFrame);

  TFrameList* List = nullptr;  // a child of the content panel
  int32_t Options = 0;
  // The box takes mouse presses and gives the list the focus.
  bool FocusOnClick = false;
  // The list takes the content's full size instead of its preferred size.
  bool FillContent = false;

  virtual TFrameList* CreateList(TDrawFrame* AFrame);

  void UpdateListSize();
  // R in content coordinates.
  void ScrollIntoView(const TRect& R);
  void ScrollControlIntoView(TFrameControl* Control);
  void ScrollFocusedIntoView();
  TFrameListItem* PageDownTarget(int32_t Top, int32_t H);
  TFrameListItem* PageUpTarget(int32_t Top, int32_t H);

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void SizeChanged() override;
  bool HitTest(int32_t X, int32_t Y) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  int32_t GetWidth() override;

 private:
  void WheelScroll(TFrameMouseData* Mouse);
  void PageKey(TKeyboardData* Key);
};
