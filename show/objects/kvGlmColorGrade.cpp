/*
 * Turns the filter chains of an object's key frames into grading textures and picks the pair to
 * blend for the current moment. GetColorGrade keeps a list of wrappers indexed like the key
 * frames, refreshes their chains, and then builds textures just for the cursor's current and next
 * key. SetFilters marks a wrapper dirty and UpdateTexture does the rebuild, so the chain has to be
 * set before the texture is asked for.
 */
#include "show/objects/kvGlmColorGrade.h"

#include <algorithm>

#include "show/objects/kvGlmObjectFilters.h"
#include "show/objects/kvGlmObjects4.h"

TColorGradeWrapper::TColorGradeWrapper(TObjectFilter* AFilters) {
  // A null chain equals the initial Filters and key text, so SetFilters alone would not mark the
  // new wrapper.
  Dirty = 1;
  SetFilters(AFilters);
}

void TColorGradeWrapper::SetFilters(TObjectFilter* AFilters) {
  const String key = ChainKeyText(AFilters);
  // The held reference keeps the old chain alive, so a new chain cannot appear at the same address
  // and pass for it.
  if (AFilters != Filters.Get()) {
    Filters = Ref<TObjectFilter>(AFilters);
    KeyText = key;
    Dirty = 1;
  } else if (key != KeyText) {
    KeyText = key;
    Dirty = 1;
  }
}

void TColorGradeWrapper::UpdateTexture(T3DScreen* Screen, uint8_t Mode, TBitmap* Lut) {
  const bool volume = Mode == 3;
  if (!Texture || bool(Texture->Volume) != volume) {
    FreeAndNil(Texture);
    // A fresh texture is empty, so it must be filled even when the chain is unchanged.
    Dirty = 1;
    Texture = New<TCustomColorGradeTexture>(Screen, volume).Detach();
  }
  if (Dirty) {
    if (Lut) Texture->SetSource(Lut, false);
    Texture->SetFilters(Filters.Get());
    Dirty = 0;
  }
}

void TColorGradeWrapper::Dispose() {
  FreeAndNil(Texture);
  Filters = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------

namespace {

TColorGradeWrapper* WrapperAt(std::vector<Ref<TRefObject>>& List, int32_t I) {
  if (I < 0 || size_t(I) >= List.size()) return nullptr;
  return static_cast<TColorGradeWrapper*>(List[size_t(I)].Get());
}

void PutWrapper(std::vector<Ref<TRefObject>>& List, int32_t I, Ref<TColorGradeWrapper> W) {
  if (List.size() <= size_t(I)) List.resize(size_t(I) + 1);
  List[size_t(I)] = std::move(W);
}

}  // namespace

void TGlmObject::GetColorGrade(TColorGradeInfo& Info, T3DDrawer* Drawer) {
  TBitmap* lut = GetColorLut();
  const TKeyFrameCursor& cursor = Props->Cursors[kColorGroup];
  const bool noColourKeys = cursor.Last < 0;
  const TGlmKeyFrameList& keys = Props->KeyFrames;
  const int32_t count = keys.Count;
  if (!ColorGrades) ColorGrades = std::make_unique<std::vector<Ref<TRefObject>>>();
  std::vector<Ref<TRefObject>>& grades = *ColorGrades;
  for (int32_t i = 0; i < count; ++i) {
    TObjectFilter* chain = keys[i]->Filters.Get();
    if (!chain && !lut) continue;
    // Without colour keys the picture's lookup is graded alone.
    if (noColourKeys) chain = nullptr;
    if (TColorGradeWrapper* w = WrapperAt(grades, i)) w->SetFilters(chain);
    else PutWrapper(grades, i, New<TColorGradeWrapper>(chain));
  }
  Info = TColorGradeInfo{};
  const int32_t c = cursor.Cur, n = cursor.Next;
  if (c < 0 || c >= count || n < 0 || n >= count) return;
  if (noColourKeys && !lut) return;
  TObjectFilter* chainC = keys[c]->Filters.Get();
  TObjectFilter* chainN = keys[n]->Filters.Get();
  uint8_t mode;
  if (lut) mode = 3;
  else if (!chainC && !chainN) mode = 0;
  else mode = std::max(GetChainKind(chainC), GetChainKind(chainN));
  if (mode < 2) return;
  T3DScreen* screen = Drawer ? Drawer->Screen : nullptr;
  if (!screen) return;
  auto update = [&](int32_t i) {
    TColorGradeWrapper* w = WrapperAt(grades, i);
    if (!w) {
      PutWrapper(grades, i, New<TColorGradeWrapper>(nullptr));
      w = WrapperAt(grades, i);
    }
    // Both keys get the same mode, so the two textures are of one type and can be blended.
    w->UpdateTexture(screen, mode, lut);
    return w->Texture;
  };
  Info.Texture1 = update(c);
  Info.Texture2 = update(n);
  Info.Weight = float(cursor.T);
  Info.Kind = mode == 3 ? 1 : 2;
}
