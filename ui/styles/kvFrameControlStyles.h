// The shared look of ordinary controls at one scale: the states, fonts and
// colours most controls use, taken from a styles store. TControlStyles adds
// the scale of the frame device it is made for (pixel densities / 96). UI
// thread only.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"

class TStylesStore;
class TStyleItem;
class TStyleState;

class TColorStyles : public TRefObject {
  KV_CLASS(TColorStyles)
  static Ref<TColorStyles> Create(TStylesStore* Store, float Scale);

  Ref<TStylesStore> Store;
  TStyleState* DefState = nullptr;   // "default"/"def"
  TStyleState* TxtState = nullptr;   // "txt"/"def"
  TStyleState* SelState = nullptr;   // "txt"/"sel"
  TStyleState* InfoState = nullptr;  // "default"/"info"
  TFontParams DefFont;
  TFontParams TxtFont;
  TFontParams SelFont;
  TFontParams DlgAccentFont;
  TFontParams AccentFont;
  TFColorA DefFone;
  TFColorA TxtFone;
  TFColorA SelFone;
  TFColorA DefFrame;
  TFColorA TxtFrame;
  TFColorA SelFrame;
  TFColorA Light3D;
  TFColorA HiLight3D;
  TFColorA Shadow3D;
  TFColorA DkShadow3D;
  TFColorA InfoFone;
  TFColorA DlgFone;
  TFColorA FaceShade;
  TFColorA SelShade;

  // Reads every field for Scale.
  void Init(float Scale);
  // SelFone moved towards DefFrame by 96/256.
  TFColor AccentColor() const;
};

class TControlStyles : public TColorStyles {
  KV_CLASS(TControlStyles)
  // The styles at the device's horizontal and vertical pixel densities.
  static Ref<TControlStyles> Create(TStylesStore* Store, double DensityX, double DensityY);

  double ScaleX = 1;
  double ScaleY = 1;
  Ref<TRefObject> Owned;  // released with the styles

  TStyleItem* GetStyleItem(const String& Name);
  bool IsDark() const;

 protected:
  void Dispose() override;
};
