// The base of every self-drawn control.
//
// Controls form a tree (parent, ordered children, one focused child per
// parent) on top of a tree of draw frames: every control owns one frame,
// which carries its position, visible flag and repaint state, while the
// control carries its size, text, enabled state, focus state and its event
// sender. Everything a control reports goes through its own sender under
// the fixed ids below; each notification slot of the base only notifies its
// id, and overrides call the inherited slot. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/lists/kvLists.h"
#include "ui/frames/kvDrawFrames.h"

class TControlStyles;

// Event ids of a control's sender.
enum : int32_t {
  fcDisposing = 0,
  fcChanged = 1,
  fcUpdate = 2,
  fcFocused = 3,
  fcUnfocused = 4,
  fcActiveChanged = 5,
  fcEnabledChanged = 6,
  fcSizeChanging = 7,
  fcSizeChanged = 8,
  fcPositionChanging = 9,
  fcPositionChanged = 10,
  fcMouse = 11,
  fcMouseLeave = 12,
  fcClick = 13,
  fcKey = 14,
  fcShortCut = 15,
  fcChildAdded = 16,
  fcChildRemoved = 17,
  fcFocusedChildChanged = 18,
  fcFocusedChildChanging = 19,
  fcFrameFlagChanged = 20,
};

// A control's sender with the owned objects attached to the control.
class TEventsWithTags : public TEvents {
  KV_CLASS(TEventsWithTags)
  using TEvents::TEvents;
  Ref<TList> Tags;

 protected:
  void Dispose() override;
};

// Process-wide: controls made while it is 0 or below do not take the wheel.
// Starts at 1; builders of inner parts lower it and always restore it.
extern int32_t FrameWheelCounter;

class TFrameControl : public TFrameHandler {
  KV_CLASS(TFrameControl)
  // A control on AFrame (given, without handler), inserted among the
  // children of the control found up the frame tree.
  // Subclasses make themselves with New and then call Init.
  static Ref<TFrameControl> Create(TDrawFrame* AFrame);
  TFrameControl();
  // The creation step: parent search, insertion, frame attachment.
  void Init(TDrawFrame* AFrame);

  TByteString Text;  // UTF-8
  TFrameControl* Parent = nullptr;
  int32_t Index = -1;
  uint8_t ParentFreeing = 0;
  // The vector's length is the capacity.
  std::vector<TFrameControl*> Children;
  int32_t ChildCount = 0;
  TFrameControl* FocusedChild = nullptr;
  uint8_t Active = 0;
  uint8_t TabStop = 0;
  uint8_t AcceptsWheel = 0;
  // 0 inherit, 1 enabled, 2 disabled.
  uint8_t EnabledState = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  Ref<TEventsWithTags> Events;
  int32_t Baseline = -1;

  // Frame handler slots.
  void PositionChanging() override;
  void PositionChanged() override;
  void GetPaintBounds(TRect& R) override;
  int32_t MouseHitTest(TFrameMouseData* Mouse) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void MouseLeave() override;
  void Update() override;

  // Slots of the control.
  virtual void EnabledChanged();
  virtual void FrameFlagChanged();
  virtual void ConstrainSize(int32_t& W, int32_t& H);
  virtual void SizeChanging();
  virtual void SizeChanged();
  virtual void ActiveChanged();
  virtual void FocusedChanged(bool Focused);
  virtual void FocusedChildChanging();
  virtual void FocusedChildChanged();
  virtual void ChildAdded(TFrameControl* Child);
  virtual void ChildRemoved(TFrameControl* Child);
  virtual void DoUpdate();
  virtual void Changed(void* Data);
  virtual void Click();
  virtual bool GetTabStop();
  virtual void SetTabStop(bool Value);
  // Bit 0 Tab navigation, bit 1 arrow navigation.
  virtual uint8_t GetNavigationKinds();
  virtual void DoKeyEvent(TKeyboardData* Key);
  virtual void DoShortCut(TKeyboardData* Key);
  virtual void GetFont(TFontParams& Font);
  virtual void FontChanged(bool& Recurse);
  virtual TControlStyles* GetControlStyles();
  virtual TDrawFrame* CreateChildFrame();
  virtual bool HitTest(int32_t X, int32_t Y);
  virtual int32_t GetWidth();
  virtual int32_t GetHeight();

  // Tree.
  bool InsertChildAt(int32_t AIndex, TFrameControl* Child);
  TFrameControl* RemoveChildAt(int32_t AIndex);
  void FreeChildren();
  TFrameControl* FirstChild() const { return ChildCount > 0 ? Children[0] : nullptr; }
  TFrameControl* NextSibling() const;
  TFrameControl* GetRoot();
  void NotifyFontChanged();

  // Text, geometry, visibility.
  String GetText() const;
  void SetText(const String& S);
  void SetSize(int32_t W, int32_t H);
  void SetSizePt(TPoint P) { SetSize(P.X, P.Y); }
  void SetWidth(int32_t W) { SetSize(W, GetHeight()); }
  void SetHeight(int32_t H) { SetSize(GetWidth(), H); }
  TPoint GetPosition() const;
  void SetPosition(int32_t X, int32_t Y);
  void SetPositionPt(TPoint P) { SetPosition(P.X, P.Y); }
  void GetBounds(TRect& R) const;
  void SetBounds(const TRect& R);
  TPoint LocalToScreen(int32_t X, int32_t Y) const;
  TPoint ScreenToLocal(int32_t X, int32_t Y) const;
  bool IsEnabled() const;
  void SetEnabledState(uint8_t State);
  void SetEnabled(bool Value) { SetEnabledState(Value ? 0 : 2); }
  bool GetFrameVisible() const;
  void SetFrameVisible(bool Value);
  int32_t ScaleX(double N);
  int32_t ScaleY(double N);
  int32_t ScaleValue(double N) { return ScaleX(N); }
  void RefreshMouse();

  // Events and tags.
  TEventsWithTags* GetEvents();
  void Notify(int32_t Id, void* Data);
  TList* GetTags();
  template <class T>
  T* FindTag() {
    if (!Events || !Events->Tags) return nullptr;
    int32_t i = 0;
    return Events->Tags->FindByClass<T>(i) ? static_cast<T*>(Events->Tags->Get(i)) : nullptr;
  }

  // Focus and keys.
  void SetFocusedChild(TFrameControl* Child);
  void SetFocus();
  void SetActive(bool Value);
  void HandleKey(TKeyboardData* Key);
  void HandleNavigationKey(TKeyboardData* Key);
  void FocusNext(int32_t Kind, bool Backward);

 protected:
  void Dispose() override;
};

// Left, Top, Right, Bottom.
inline TRect RectOf(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  return TRect{Left, Top, Right, Bottom};
}
// The length of a zero-terminated byte string; 0 for nil.
int32_t StrLenZ(const char* P);
