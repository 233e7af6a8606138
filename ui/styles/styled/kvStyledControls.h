// The shared pieces of the styled controls: the per-scale style object a
// kind of control derives from its style item (TCustomStyle), the style
// lookup every styled control uses, the small draggable, clickable box of a
// style (TStyledThumb), and the factory hooks through which other parts
// create standard controls without naming the styled classes (nil until the
// styled units install them). UI thread only.
#pragma once

#include <cstdint>
#include <type_traits>

#include "foundation/lists/kvLists.h"
#include "foundation/runtime/kvTypes.h"
#include "ui/frames/kvFrameControls.h"
#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvFrameControlStyles.h"

class TFocusHelper;
class TImage;

// The base of every per-scale style object: one instance per style item,
// class and scale, owned by the item's list once registered.
class TCustomStyle : public TRefObject {
  KV_CLASS(TCustomStyle)
  TStyleItem* Item = nullptr;     // not counted
  TStylesStore* Store = nullptr;  // the item's store, not counted
  float Scale = 0;

  // Descendants read their keys and compute scaled sizes here.
  virtual void Init() {}

  // The first object of Item's list that is a T with exactly this Scale.
  template <class T>
  static T* Find(TStyleItem* AItem, float AScale) {
    static_assert(std::is_base_of_v<TCustomStyle, T>, "Invalid CustomStyle Class");
    TList* L = AItem->GetList();
    for (int32_t i = 0; i < L->Count(); ++i) {
      T* S = dynamic_cast<T*>(L->Get(i));
      if (S && S->Scale == AScale) return S;
    }
    return nullptr;
  }

  // A new style of Item at Scale; with Register the item's list takes a
  // reference and owns it. Init runs last.
  template <class T>
  static Ref<T> Create(TStyleItem* AItem, float AScale, bool Register) {
    static_assert(std::is_base_of_v<TCustomStyle, T>, "Invalid CustomStyle Class");
    Ref<T> S = New<T>();
    S->Item = AItem;
    S->Store = AItem->Store;
    S->Scale = AScale;
    if (Register) AItem->GetList()->Add(Ref<T>(S).Detach());
    S->Init();
    return S;
  }

  TStyleState* GetState(const String& Name);
  // The view of state Name at W × H, one reference for the caller.
  Ref<TStageView> GetView(const String& Name, int32_t W, int32_t H);
  bool UpdateView(Ref<TStageView>& View, const String& Name, int32_t W, int32_t H);
};

// The style T of the section SectionName at Control's horizontal scale:
// the registered one, else a new one registered on the item. Nil when the
// control has no styles.
template <class T>
T* GetControlStyle(TFrameControl* Control, const String& SectionName) {
  TControlStyles* Styles = Control->GetControlStyles();
  if (!Styles) return nullptr;
  const float Scale = float(Styles->ScaleX);
  TStyleItem* Item = Styles->GetStyleItem(SectionName);
  if (T* S = TCustomStyle::Find<T>(Item, Scale)) return S;
  return TCustomStyle::Create<T>(Item, Scale, true).Get();
}

// The left button on a styled push button, after its frame base has seen
// the record: a press outside a capture over the hot button presses it (a
// tab stop takes the focus); the release of the pressed button lets it go
// and, while it is still hot, Click clicks it. Other records pass. Button
// gives Hot, Pressed and UpdateState().
template <class TButton, class TClick>
void HandlePushButtonPress(TButton* Button, TFrameMouseData* Mouse, TClick Click) {
  if (Mouse->Kind == 1 && Mouse->Button == 1 && !Mouse->Captured) {
    if (!Button->Hot) return;
    Button->Pressed = 1;
    if (Button->GetTabStop()) Button->SetFocus();
    Button->UpdateState();
  } else if (Mouse->Kind == 2 && Mouse->Button == 1 && Button->Pressed) {
    Button->Pressed = 0;
    Button->UpdateState();
    if (Button->Hot) Click();
  }
}

// A self-drawn box in the states "def", "hot", "press", "down" and
// "disabled" of a style, hit-tested through its state "hittest"; it can be
// dragged, can click (event 13) and can carry an image over the box.
class TStyledThumb : public TFrameControl {
  KV_CLASS(TStyledThumb)
  enum : uint32_t { tfHot = 1, tfPressed = 2 };

  static Ref<TStyledThumb> Create(TDrawFrame* AFrame, TCustomStyle* AStyle);

  TCustomStyle* Style = nullptr;  // not counted
  TStyleState* State = nullptr;   // the store's
  Ref<TStageView> View;
  Ref<TStageView> HitView;
  bool ViewDirty = false;
  uint32_t Flags = 0;
  // The mouse's screen position minus the thumb's position at the press.
  TPoint DragOffset;
  Ref<TImage> Image;
  // Reported while the thumb is enabled.
  int32_t Cursor = 0;
  // Called with the new position of a drag, which it may change.
  TMethod<void(int32_t& X, int32_t& Y)> OnDrag;
  // 0 never clicks, 1 on a left release over the thumb, 2 on a left press.
  int32_t ClickMode = 0;

  void SetImage(TImage* AImage);
  virtual void UpdateState();

  void GetPaintBounds(TRect& R) override;
  void Paint(TDrawSurface* Surface) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void SizeChanged() override;
  bool HitTest(int32_t X, int32_t Y) override;

 protected:
  void Dispose() override;

 private:
  void HandleMouse(TFrameMouseData* Mouse);
  void RefreshView();
};

// Control factories, installed by the styled units. The control is made
// on Frame (a child of the control owning it) with Text as its control text;
// the two trailing arguments are not used.
using TControlFactoryHook = TFrameControl* (*)(TDrawFrame* Frame, const String& Text, int32_t Reserved1,
                                               int32_t Reserved2);
// Kind is the bar's orientation; StyleName becomes the control's text.
using TScrollBarFactoryHook = TFrameControl* (*)(TDrawFrame* Frame, int32_t Kind, const String& StyleName);
using TFocusHelperFactoryHook = TFocusHelper* (*)(TFrameControl* Control);
using TCaptionTextFilter = void (*)(String& Dest, const String& Source);

extern TControlFactoryHook ButtonFactoryHook;
extern TScrollBarFactoryHook ScrollBarFactoryHook;
extern TControlFactoryHook CheckBoxFactoryHook;
extern TControlFactoryHook RadioButtonFactoryHook;
extern TControlFactoryHook SpeedButtonFactoryHook;
extern TFocusHelperFactoryHook FocusHelperFactoryHook;
extern TCaptionTextFilter CaptionTextFilter;
