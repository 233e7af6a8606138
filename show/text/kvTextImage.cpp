/*
 * Turns a text key into vector text and a pixel size, and later into pixels. PrepareTextImage
 * looks for a stored text in the show and builds one from the fonts when none can be read. Both
 * kinds pass through LoadCachedVectorText, whose font callback, EnsureFont, fills the process-wide
 * FontCache. The resulting text and parameters are what TTextBitmapStore::Create takes, and its
 * LoadMipLevel rasterises them only when level 0 is asked for.
 */
#include "show/text/kvTextImage.h"

#include <cmath>

#include "foundation/ini/kvIni.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/geometry/kvRectUtils.h"
#include "show/text/kvGlyphCache.h"
#include "showdata/loader/kvGlmFileAccessor2.h"

namespace {

// The name of a show item: the key as the project writes values.
String ItemName(const String& Key) {
  TByteString encoded;
  EncodeIniValue(encoded, Key);
  return Utf8ToWideReplacing(encoded.Bytes());
}

// Nil for a missing item; opening errors count as missing.
Ref<TStream> OpenItem(TFileAccessor* Accessor, const String& Name) {
  if (!Accessor) return nullptr;
  try {
    return Accessor->OpenFile(Name);
  } catch (const TCommonException&) {
    return nullptr;
  }
}

}  // namespace

TPoint PrepareTextImage(const String& Key, TFileAccessor* Accessor, Ref<TVectorText>& Text, TTextParams& Params) {
  // 1-3.
  Params = DefaultTextParams;
  Ref<TStringList> lines = New<TStringList>();
  String vkey;
  // Made from Key with its markup still escaped, because the stored item is looked up under that
  // form; the fallback below unescapes it before parsing.
  MakeVectorTextKey(vkey, Key);
  String plain;
  UnescapeTextMarkup(plain, Key);
  ParseTextImageKey(plain, lines.Get(), Params);
  // 4-7. A stored vector text that does not read counts as missing.
  Ref<TFileAccessorCacheReader> reader = New<TFileAccessorCacheReader>();
  reader->Accessor = Accessor;
  // Bound to the local reader, so the event is valid only during this call.
  const TFontNeededEvent needed = TFontNeededEvent::Of<&TFileAccessorCacheReader::EnsureFont>(reader.Get());
  Ref<TCachedVectorText> text;
  if (Ref<TStream> stored = OpenItem(Accessor, ItemName(vkey))) {
    try {
      text = LoadCachedVectorText(stored.Get(), needed);
    } catch (const EStreamReadError&) {
      text = nullptr;
    }
  }
  if (!text) {
    String plainVkey;
    UnescapeTextMarkup(plainVkey, vkey);
    // Building adds the missing outlines to FontCache first, and the stream then carries only
    // references to them, read back just as a stored text is.
    Ref<TMemoryStream> made = BuildVectorTextStream(plainVkey);
    text = LoadCachedVectorText(made.Get(), needed);
  }
  // Laid out again on other threads (the UI thread measures it, places it
  // and reads its bounds) without walking its glyphs.
  text->FixLineMetrics();
  Text = text;
  // 8.
  const TFloatPoint s = GetVectorTextSize(Text.Get(), Params.Scale, float(Params.LineSpacing));
  // Rounded up so that a partly covered last pixel still fits: an extent of 100.2 by 30 gives 101
  // by 30.
  return TPoint{int32_t(std::ceil(s.X)), int32_t(std::ceil(s.Y))};
}

Ref<TMemoryStream> BuildVectorTextStream(const String& VectorKey) {
  TFontParams font = DefaultFontParams;
  Ref<TStringList> lines = New<TStringList>();
  ParseVectorTextKey(VectorKey, lines.Get(), font);
  Ref<TCachedVectorText> text = CreateCachedVectorText(font, lines.Get());
  // Without a vectorizer the text has no lines.
  if (!text) text = TCachedVectorText::Create(0);
  Ref<TMemoryStream> stream = New<TMemoryStream>();
  text->SaveToStream(stream.Get());
  return stream;
}

void TFileAccessorCacheReader::EnsureFont(const String& FontKey) {
  // Held from the lookup to the insertion, so two threads cannot both add the same font.
  TScopedLock lock(GlyphCacheLock);
  int32_t index = 0;
  if (FontCache->Find(FontKey, index)) return;
  Ref<TStream> stream = OpenItem(Accessor, u"VectTextCache: " + FontKey);
  // Nothing is recorded for a missing item, so the next glyph with this key looks for it again.
  if (!stream) return;
  // Read into a separate cache first, so a load that fails halfway never leaves partial outlines
  // in FontCache.
  Ref<TGlyphCache> loaded = New<TGlyphCache>();
  try {
    loaded->LoadFromStream(stream.Get());
  } catch (const EStreamReadError&) {
    // The font stays without outlines; it is not read again.
    loaded->Clear();
    loaded->FontKey = FontKey;
  }
  FontCache->NewGlyphCache()->Glyphs = std::move(loaded->Glyphs);
  // Relies on NewGlyphCache having appended the entry just filled; the lock keeps it the last one.
  FontCache->Fonts.back()->FontKey = loaded->FontKey;
}

// ---------------------------------------------------------------------------

Ref<TTextBitmapStore> TTextBitmapStore::Create(const String& Name, const TPoint& Size, TPixelFormat* PixelFormat,
                                               const TLevelProcFactory& LevelProcFactory, TVectorText* Text,
                                               const TTextParams& Params) {
  Ref<TTextBitmapStore> store = New<TTextBitmapStore>();
  store->Setup(Name, Size, PixelFormat, LevelProcFactory);
  store->VectorText = Ref<TVectorText>(Text);
  store->TextParams = Params;
  return store;
}

void TTextBitmapStore::Dispose() {
  VectorText = nullptr;
  TSysBitmapStore::Dispose();
}

void TTextBitmapStore::LoadMipLevel(int32_t Level, TLevelRec& Entry) {
  // Cleared first, so each early return below leaves an empty entry.
  Entry = TLevelRec{};
  if (Level != 0 || !VectorText) return;
  // 1-2.
  Ref<TTextProducer> producer = New<TTextProducer>();
  ClearRectList(producer->LineBounds);
  producer->SetText(VectorText.Get(), false);
  producer->Alignment = TextParams.Alignment;
  producer->LineSpacing = float(TextParams.LineSpacing);
  // 3.
  const uint8_t style = TextParams.Style;
  // Style is a bit mask: 4 sets only the first flag, 12 sets both. The call also fills the
  // producer's LineBounds, so the tag can only be made after it.
  Ref<TImage> picture =
      RasterizeVectorText(producer.Get(), TFColorA{255, 255, 255, 255}, TFColorA{255, 255, 255, 0}, TextParams.Scale,
                          (style & 4) != 0, (style & 8) != 0, TextParams.Position, u"txtbitmapstore");
  if (!picture) return;
  // 4.
  AddTag(TRectListWrapper::Create(producer->LineBounds).Detach());
  // 5.
  TBitmap* bitmap = picture->GetBitmap();
  if (!bitmap) return;
  // The entry gets its own copy, since picture is released on return.
  Entry = TLevelRec{bitmap->Clone().Detach(), true, 0};
}

TFloatPoint TTextBitmapStore::GetTextSize() {
  // Takes the same inputs as the size in PrepareTextImage, but leaves the result unrounded.
  return GetVectorTextSize(VectorText.Get(), TextParams.Scale, float(TextParams.LineSpacing));
}

void TTextBitmapStore::GetTextBounds(TFloatRect& Rect, double Scale) {
  GetVectorTextBounds(VectorText.Get(), Rect, Scale == 0 ? TextParams.Scale : Scale, float(TextParams.LineSpacing));
}

double TTextBitmapStore::GetLineHeight() { return GetVectorTextLineHeight(VectorText.Get(), TextParams.Scale); }
