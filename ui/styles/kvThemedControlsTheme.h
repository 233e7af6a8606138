// Theme objects of the styled controls: one per style item and theme class,
// shared by every control of those styles and living as long as the item.
// UI thread only.
#pragma once

#include <type_traits>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"

class TControlStyles;
class TStyleItem;
class TFrameControlTheme;

// A theme class as a value: its constructor and its membership test, so
// that a class can be kept in a variable and handed on.
struct TFrameControlThemeClassRec {
  Ref<TFrameControlTheme> (*Create)();
  bool (*IsInstance)(TObject* Obj);
};
using TFrameControlThemeClass = const TFrameControlThemeClassRec*;

class TFrameControlTheme : public TRefObject {
  KV_CLASS(TFrameControlTheme)
  TControlStyles* Styles = nullptr;  // not counted
  TStyleItem* StyleItem = nullptr;   // not counted

  virtual void Init(TControlStyles* AStyles, TStyleItem* AStyleItem);
};

// The class value of theme class T.
template <class T>
TFrameControlThemeClass FrameControlThemeClass() {
  static_assert(std::is_base_of_v<TFrameControlTheme, T>, "Invalid FrameControlTheme Class");
  static const TFrameControlThemeClassRec Rec{
      []() -> Ref<TFrameControlTheme> { return New<T>(); },
      [](TObject* Obj) { return dynamic_cast<T*>(Obj) != nullptr; }};
  return &Rec;
}

// The theme of ThemeClass on the style item Name of Styles, made, appended
// to the item's list and initialised on first request. Callers do not
// release it.
TFrameControlTheme* GetFrameControlTheme(TControlStyles* Styles, const String& Name,
                                         TFrameControlThemeClass ThemeClass);
