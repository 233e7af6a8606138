/*
 * Finds or makes the theme object of a given class on a style item, with the item's list serving
 * as the registry.
 */
#include "ui/styles/kvThemedControlsTheme.h"

#include "foundation/lists/kvLists.h"
#include "foundation/runtime/kxExceptions.h"
#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvFrameControlStyles.h"

void TFrameControlTheme::Init(TControlStyles* AStyles, TStyleItem* AStyleItem) {
  Styles = AStyles;
  StyleItem = AStyleItem;
}

TFrameControlTheme* GetFrameControlTheme(TControlStyles* Styles, const String& Name,
                                         TFrameControlThemeClass ThemeClass) {
  KvAssert(Styles && ThemeClass);
  TStyleItem* Item = Styles->GetStyleItem(Name);
  TList* L = Item->GetList();
  for (int32_t i = 0; i < L->Count(); ++i)
    if (ThemeClass->IsInstance(L->Get(i))) return static_cast<TFrameControlTheme*>(L->Get(i));
  Ref<TFrameControlTheme> Theme = ThemeClass->Create();
  // Listed before Init, so a request for the same class during Init finds this theme instead of
  // making a second. The list's reference keeps the returned pointer valid.
  L->Add(Ref<TFrameControlTheme>(Theme).Detach());
  Theme->Init(Styles, Item);
  return Theme.Get();
}
