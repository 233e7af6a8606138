// Text pictures: a picture store named by a text key ("Text: ") whose
// level-0 bitmap is rasterised on demand from the text's vector text, and
// the preparation that turns a key into that vector text (from the show's
// "VectTxt2: " item when it has one, else from the installed fonts) and the
// picture's pixel size.
#pragma once

#include <cstdint>

#include "foundation/streams/kvStream.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/text/kvTextProducer2.h"

class TFileAccessor;

// The vector text of Key, the parameters parsed from Key and the picture's
// pixel size. The caller owns Text, whose line metrics are fixed
// (TCachedVectorText::FixLineMetrics).
TPoint PrepareTextImage(const String& Key, TFileAccessor* Accessor, Ref<TVectorText>& Text, TTextParams& Params);

// A white anti-aliased text on a transparent back; underline and
// strike-out come from the style bits 4 and 8. The rectangles the glyphs
// covered are tagged on the store (a TRectListWrapper) once level 0 exists.
class TTextBitmapStore : public TSysBitmapStore {
  KV_CLASS(TTextBitmapStore)
  Ref<TVectorText> VectorText;
  TTextParams TextParams;

  // Holds its own reference to Text.
  static Ref<TTextBitmapStore> Create(const String& Name, const TPoint& Size, TPixelFormat* PixelFormat,
                                      const TLevelProcFactory& LevelProcFactory, TVectorText* Text,
                                      const TTextParams& Params);
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override;
  // The picture's size: the vector text's extent plus 2 pixels.
  TFloatPoint GetTextSize();
  // Scale 0 means the store's own raster scale.
  void GetTextBounds(TFloatRect& Rect, double Scale);
  double GetLineHeight();

 protected:
  void Dispose() override;
};

// The cached-vector-text bytes of a "VectTxt2: " key's text, vectorised
// from the installed fonts at 72 points.
Ref<TMemoryStream> BuildVectorTextStream(const String& VectorKey);

// Loads a font's outlines from the accessor's "VectTextCache: " item when
// the font cache lacks that font.
class TFileAccessorCacheReader : public TRefObject {
  KV_CLASS(TFileAccessorCacheReader)
  TFileAccessor* Accessor = nullptr;  // not owned

  void EnsureFont(const String& FontKey);
};
