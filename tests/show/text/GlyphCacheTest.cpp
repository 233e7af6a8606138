// The glyph cache and the text image store: cached vector texts written and
// read back, outlines shared between texts of one font, the show identity,
// texts carried by a show as outlines, and the text picture store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/text/kvTextServices.h"
#include "show/objects/kvGlmObjects4.h"
#include "show/text/kvGlyphCache.h"
#include "show/text/kvTextImage.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "tests/show/GlyphTestUtils.h"
#include "tests/show/ShowObjectsTestUtils.h"
#include "tools/showwriter/swShow.h"
#include "tools/showwriter/swVectorText.h"

using showtest::U;
using showtest::W;
using namespace glyphtest;

namespace {

Ref<TStringList> LinesOf(std::initializer_list<const char16_t*> L) {
  Ref<TStringList> l = New<TStringList>();
  for (const char16_t* s : L) l->Add(s);
  return l;
}

TFontParams Font(const char16_t* Face) {
  TFontParams f = DefaultFontParams;
  f.Face = Face;
  return f;
}

Ref<TMemoryStream> Saved(TCachedVectorText* T) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  T->SaveToStream(m.Get());
  return m;
}

// Writing leaves the position behind the last byte, so the stream is rewound before it is handed
// out; a reader would otherwise begin at the end and fail for the wrong reason in the tests that
// expect a read error.
Ref<TMemoryStream> StreamOf(const showwriter::Bytes& B) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  m->WriteData(TReadBuffer(B), int32_t(B.size()));
  m->SetPosition(0);
  return m;
}

// The key of a one-line text picture in Face at Scale, and the text and
// parameters the store prepares from it; answers the picture's size.
TPoint PrepareLine(const String& Line, const String& Face, double Scale, String& Key, Ref<TVectorText>& Text,
                   TTextParams& Parsed) {
  // The key is built from the escaped line, and the text and parameters are then recovered from
  // that key alone, so a caller sees what survives the trip through the key. No accessor is
  // passed, so no show can supply the vector text here.
  Ref<TStringList> lines = New<TStringList>();
  lines->Add(Line);
  TTextParams p = DefaultTextParams;
  p.Face = Face;
  p.Scale = Scale;
  BuildTextImageKey(Key, EscapeTextMarkup(lines.Get()).Get(), p);
  return PrepareTextImage(Key, nullptr, Text, Parsed);
}

// Any non-transparent pixel in the picture.
int InkPixels(TBitmap* B) {
  int n = 0;
  std::vector<TFColorA> row(size_t(B->Width));
  for (int y = 0; y < B->Height; ++y) {
    B->GetPixels32(row, 0, 0, y, B->Width);
    // The comparison adds 0 or 1. Pixels at alpha 128 or less, such as faint anti-aliased edges,
    // do not count as ink.
    for (const TFColorA& c : row) n += c.A > 128;
  }
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Glyph cache

TEST(GlyphCache, VectorTextRoundTrip) {
  CleanFontCache clean;
  // An empty line between two filled ones checks that a line without glyphs keeps its place when
  // read back, and the last line adds a letter outside ASCII.
  Ref<TStringList> lines = LinesOf({u"Hello", u"", u"wörld"});
  Ref<TCachedVectorText> made = CreateCachedVectorText(Font(u"DejaVu Sans"), lines.Get());
  ASSERT_NE(made, nullptr);
  // Without this the glyph loop below could pass by comparing nothing.
  ASSERT_GT(made->Lines[0]->Count(), 0);
  Ref<TMemoryStream> m = Saved(made.Get());
  Ref<TCachedVectorText> back = LoadCachedVectorText(m.Get(), TFontNeededEvent());
  ASSERT_EQ(back->LineCount, 3);
  EXPECT_EQ(back->Metrics.Ascent, made->Metrics.Ascent);
  EXPECT_EQ(back->Metrics.Descent, made->Metrics.Descent);
  EXPECT_EQ(back->Metrics.UnderlineThickness, made->Metrics.UnderlineThickness);
  EXPECT_EQ(back->Metrics.StrikeoutPosition, made->Metrics.StrikeoutPosition);
  for (int l = 0; l < 3; ++l) {
    // The counts have to match before the loop indexes both lines with the same g, hence an
    // assertion that stops the test.
    ASSERT_EQ(back->Lines[l]->Count(), made->Lines[l]->Count()) << l;
    for (int g = 0; g < made->Lines[l]->Count(); ++g) {
      const TGlyphPointer* a = made->Lines[l]->Get(g);
      const TGlyphPointer* b = back->Lines[l]->Get(g);
      EXPECT_EQ(b->GlyphId, a->GlyphId);
      EXPECT_EQ(b->X, a->X);
      EXPECT_EQ(b->Size, a->Size);
      EXPECT_EQ(b->FontKey, a->FontKey);
    }
  }
  TVectorLineMetrics ma, mb;
  made->GetLineMetrics(ma, 0);
  back->GetLineMetrics(mb, 0);
  EXPECT_EQ(mb.Width, ma.Width);
  // Equal widths would also hold if both were zero, so one of them has to be positive.
  EXPECT_GT(ma.Width, 0);
}

TEST(GlyphCache, SecondTextOutlinesOnlyNewGlyphs) {
  // The exact outline counts below hold only when no earlier test has left glyphs of this font in
  // the shared cache.
  CleanFontCache clean;
  CountingVectorizer counting;
  Ref<TCachedVectorText> a = CreateCachedVectorText(Font(u"DejaVu Sans"), LinesOf({u"abab"}).Get());
  ASSERT_NE(a, nullptr);
  // Four glyph pointers but two distinct glyphs, a and b: a repeated letter in one text is
  // outlined once.
  EXPECT_EQ(CountingVectorizer::Outlines, 2);
  Ref<TCachedVectorText> b = CreateCachedVectorText(Font(u"DejaVu Sans"), LinesOf({u"bca"}).Get());
  EXPECT_EQ(CountingVectorizer::Outlines, 3) << "only c is new";
  // The cache's fonts and glyph lists are shared between threads, so the lock is held while the
  // test looks into them directly. It is taken only after both texts are made.
  TScopedLock lock(GlyphCacheLock);
  EXPECT_EQ(FontCache->Count(), 1);
  EXPECT_EQ(FontCache->Fonts[0]->Glyphs.size(), 3u);
  // Both texts point at the same font entry through an equal key, which is what lets the second
  // one find a and b already outlined.
  EXPECT_EQ(a->Lines[0]->Get(0)->FontKey, b->Lines[0]->Get(0)->FontKey);
}

TEST(GlyphCache, BitmapFontIsVectorisedAsArial) {
  CleanFontCache clean;
  CountingVectorizer counting;
  Ref<TCachedVectorText> t = CreateCachedVectorText(Font(u"Fixed"), LinesOf({u"ab"}).Get());
  ASSERT_NE(t, nullptr);
  // The loop over the faces would pass on an empty list, so at least one recorded face is required
  // first.
  ASSERT_FALSE(CountingVectorizer::Faces.empty());
  for (const String& f : CountingVectorizer::Faces) EXPECT_EQ(U(f), "Arial");
}

TEST(GlyphCache, OutlineScalesToThePointerSizeAndEmptyLineTakesFontMetrics) {
  CleanFontCache clean;
  SyntheticFont font;  // one square glyph, outlined at 72
  font.Install();
  Ref<TCachedVectorText> t = TCachedVectorText::Create(2);
  t->Metrics.Ascent = 33;
  t->Metrics.Descent = 7;
  t->Lines[0]->AddGlyph(kSynthKey, 1, 5, 36);
  TPath p;
  t->GetGlyphPath(p, 0, 0);
  ASSERT_GT(p.Count, 0);
  TPath full;
  {
    // The lock covers only the lookup in the shared cache and ends with this block, before the
    // points are compared.
    TScopedLock lock(GlyphCacheLock);
    int32_t i = 0;
    full = FontCache->Find(kSynthKey, i)->Find(1, i)->Path;
  }
  for (int i = 0; i < p.Count; ++i) {
    EXPECT_FLOAT_EQ(p.Items[i].X, full.Items[i].X / 2);
    EXPECT_FLOAT_EQ(p.Items[i].Y, full.Items[i].Y / 2);
    // Scaling changes the coordinates only; the flag of each point has to come through as it was.
    EXPECT_EQ(p.Items[i].Flag, full.Items[i].Flag);
  }
  TVectorLineMetrics m;
  t->GetLineMetrics(m, 1);
  EXPECT_EQ(m.Width, 0);
  EXPECT_EQ(m.Ascent, 33);
  EXPECT_EQ(m.Descent, 7);
  EXPECT_EQ(m.Height, 40);
  t->GetLineMetrics(m, 0);
  EXPECT_EQ(m.Width, 40);
  // Once a line has a glyph, its height comes from the metrics of that glyph's font and not from
  // the 33 and 7 set on the text.
  EXPECT_EQ(m.Height, font.Ascent + font.Descent);
}

TEST(GlyphCache, ShowIdentityKeepsOrEmptiesTheCache) {
  CleanFontCache clean;
  // Adds one font entry without glyphs, just enough for Count to tell a kept cache from an emptied
  // one.
  auto fill = [] {
    TScopedLock lock(GlyphCacheLock);
    int32_t i = 0;
    FontCache->Add(u"F:", i);
  };
  FontCache->SetShowId(u"one");
  fill();
  // Setting the identity it already has must leave the entry in place; only the change to another
  // one below drops it.
  FontCache->SetShowId(u"one");
  EXPECT_EQ(FontCache->Count(), 1);
  FontCache->SetShowId(u"two");
  EXPECT_EQ(FontCache->Count(), 0);

  // The host reads the show's "ExeGUID" item; without one the identity is empty.
  struct Case {
    const char* What;
    showwriter::Bytes Item;
    bool Present;
    const char* Id;
  };
  showwriter::Bytes huge = showwriter::ExeGuidItem("abc");
  // With the low byte first, 0x7F in the second byte makes the count at least 127 * 256 = 32512,
  // while the item holds only a few characters.
  huge[1] = 0x7F;  // a count far beyond the bytes
  const Case cases[] = {
      {"item", showwriter::ExeGuidItem("show-7"), true, "show-7"},
      {"no item", {}, false, ""},
      {"count beyond the data", huge, true, ""},
      {"truncated count", {1, 0}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A known identity is set before each case, so an empty result must come from making the host
    // and cannot be left over from the case before.
    FontCache->SetShowId(u"before");
    TextShow s(showwriter::ShowBuilder(), {}, {800, 600});
    // The item has to be in the source before NewHost, because the identity is read while the host
    // is being made.
    if (c.Present) s.Source->Files["ExeGUID"] = c.Item;
    Ref<TGlmSlideHost> h = s.NewHost();
    EXPECT_EQ(U(FontCache->ShowId), c.Id);
  }
}

TEST(GlyphCache, ItemsWhoseCountsPassTheirBytesFailToRead) {
  CleanFontCache clean;
  showwriter::VectorText vt;
  vt.ascent = 10;
  vt.lines = {{{0, 72, 1, "K"}}};
  showwriter::Bytes text = showwriter::MakeVectorTextItem(vt);
  showwriter::GlyphFont gf{"K", {{1, 0, 10, 0, 10, 0, 72, {{0, 0, 0}, {10, 0, 1}}}}};
  showwriter::Bytes glyphs = showwriter::MakeGlyphCacheItem(gf);
  // A count field patched to a huge value.
  auto patched = [](showwriter::Bytes B, size_t At) {
    B[At + 3] = 0x40;
    return B;
  };
  // The sum is offset 42. These offsets follow the byte layout of the item built above, including
  // its one-letter font key, so a change to the layout or to that key moves them.
  for (size_t at : {size_t(0), size_t(28), size_t(32 + 4 + 4 + 2)}) {
    SCOPED_TRACE(at);
    Ref<TMemoryStream> m = StreamOf(patched(text, at));
    EXPECT_THROW(LoadCachedVectorText(m.Get(), TFontNeededEvent()), EStreamReadError);
  }
  // The last offset is 36 and again depends on the one-letter key. Each round gets a new cache
  // object, so nothing carries over from the failed read before it.
  for (size_t at : {size_t(0), size_t(4), size_t(4 + 4 + 2 + 2 + 20 + 4)}) {
    SCOPED_TRACE(at);
    Ref<TMemoryStream> m = StreamOf(patched(glyphs, at));
    Ref<TGlyphCache> c = New<TGlyphCache>();
    EXPECT_THROW(c->LoadFromStream(m.Get()), EStreamReadError);
    // A read that throws must not leave glyphs behind, even when the bad count comes after part of
    // the item has been read.
    EXPECT_TRUE(c->Glyphs.empty());
  }
  // The same bytes without a patch load properly, which shows that the throws above come from the
  // changed counts and not from a malformed test item.
  Ref<TMemoryStream> ok = StreamOf(glyphs);
  Ref<TGlyphCache> c = New<TGlyphCache>();
  c->LoadFromStream(ok.Get());
  ASSERT_EQ(c->Glyphs.size(), 1u);
  EXPECT_EQ(U(c->FontKey), "K");
  EXPECT_EQ(c->Glyphs[0]->Path.Count, 2);
}

// ---------------------------------------------------------------------------
// Text image store

TEST(TextStore, SameTextAtTwoSizesSharesOneVectorItem) {
  CleanFontCache clean;
  TextShow s(showwriter::ShowBuilder(), {}, {800, 600});
  Ref<TGlmSlideHost> h = s.NewHost();
  TTextParams p = DefaultTextParams;
  p.Face = u"DejaVu Sans";
  Ref<TStringList> lines = EscapeTextMarkup(LinesOf({u"Same"}).Get());
  String k1, k2;
  BuildTextImageKey(k1, lines.Get(), p);
  p.Scale = 3;
  BuildTextImageKey(k2, lines.Get(), p);
  // The scale is part of the picture's key, so the two sizes are separate images with separate
  // stores, although they share one vector item.
  ASSERT_NE(k1, k2);
  Ref<TImage> a = GetAccessorImage(h->Accessor, k1);
  Ref<TImage> b = GetAccessorImage(h->Accessor, k2);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->Store, b->Store);
  EXPECT_NE(dynamic_cast<TTextBitmapStore*>(a->Store), nullptr);
  std::vector<std::string> vect;
  // The source records every name it is asked for; only requests for vector texts matter here.
  for (const std::string& n : s.Source->Asked)
    if (n.rfind("VectTxt2: ", 0) == 0) vect.push_back(n);
  ASSERT_EQ(vect.size(), 2u);
  // Both pictures ask for the same item name, so the scale has no part in it. The next check
  // confirms this: p has Scale 3 by now and still gives the name asked for at the first size.
  EXPECT_EQ(vect[0], vect[1]);
  EXPECT_EQ(vect[0], U(VectorItemName(lines.Get(), p)));
  // A picture has 2 pixels that do not grow with the text, so only the rest is multiplied. A
  // height of 22 at the first scale gives 3 * 20 + 2 = 62 at Scale 3; the tolerance takes up
  // rounding to whole pixels.
  EXPECT_NEAR(b->Params.Size.Y, 3 * (a->Params.Size.Y - 2) + 2, 2);
}

TEST(TextStore, ShowCarriedOutlinesDrawWithoutTheFont) {
  struct Case {
    const char* What;
    bool WithOutlines;
    bool CorruptOutlines;
    bool Ink;
    int32_t Width;  // glyphs without outline take no width
  };
  const Case cases[] = {{"outlines in the show", true, false, true, 42},
                        {"no outlines", false, false, false, 2},
                        {"outlines that do not read", true, true, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Declared inside the loop so that outlines loaded for the first case cannot serve the cases
    // that are meant to have none.
    CleanFontCache clean;
    // Unlike in the scaling test above, Install is not called, so the outlines have to come from
    // the items put into the show.
    SyntheticFont font;
    TextShow s(showwriter::ShowBuilder(), {}, {800, 600});
    TTextParams p = DefaultTextParams;
    p.Face = kSynthKey;
    Ref<TStringList> lines = EscapeTextMarkup(LinesOf({u"X"}).Get());
    font.AddItems(s.Source->Files, lines.Get(), p, c.WithOutlines);
    // Offset 54 is the start of a count and + 3 reaches its top byte. The write needs the item
    // that AddItems has just stored, which is why the corrupt case also sets WithOutlines;
    // indexing an absent item would write outside its bytes.
    if (c.CorruptOutlines) s.Source->Files["VectTextCache: NoSuchFont"][4 + 4 + 20 + 2 + 20 + 4 + 3] = 0x40;
    Ref<TGlmSlideHost> h = s.NewHost();
    String key;
    BuildTextImageKey(key, lines.Get(), p);
    Ref<TImage> img = GetAccessorImage(h->Accessor, key);
    ASSERT_NE(img, nullptr);
    // The glyph is 40 wide, so with the 2 extra pixels the picture is 42 wide, or just 2 when the
    // outline is absent. The height stays the same in all three cases, so it does not depend on
    // the outline.
    EXPECT_EQ(img->Params.Size, (TPoint{c.Width, font.Ascent + font.Descent + 2}));
    TBitmap* b = img->GetBitmap();
    ASSERT_NE(b, nullptr);
    // The glyph is a square of 40 by 40 pixels. Allowing about one pixel of soft edge along each
    // side leaves 1600 - 160 = 1440 as the least ink.
    if (c.Ink)
      EXPECT_GE(InkPixels(b), 40 * 40 - 4 * 40);
    else
      EXPECT_EQ(InkPixels(b), 0);
  }
}

// A prepared text is laid out (measured, placed at any scale) from metrics
// taken once: the thread placing it never walks its glyphs, so it does not
// wait for the glyph cache, which a thread vectorising a long text holds.
// Seen here by emptying the cache: the layout stays as it was.
TEST(TextStore, APreparedTextIsLaidOutWithoutItsGlyphs) {
  CleanFontCache clean;
  String key;
  Ref<TVectorText> text;
  TTextParams parsed;
  PrepareLine(u"Hi there, wide glyphs", u"DejaVu Sans", 1, key, text, parsed);
  // Scales below, at and above 1 check that the layout is derived from the stored metrics at any
  // scale and is not just one remembered size.
  const double kScales[] = {0.37, 1, 2.5};
  std::vector<TFloatPoint> sizes;
  std::vector<TFloatRect> bounds;
  for (double scale : kScales) {
    sizes.push_back(GetVectorTextSize(text.Get(), scale, 0));
    bounds.emplace_back();
    GetVectorTextBounds(text.Get(), bounds.back(), scale, 0);
  }
  // A line much wider than it is high shows that glyph widths went into the size; otherwise losing
  // the glyphs below would change nothing and the test would prove little.
  ASSERT_GT(sizes[1].X, 2 * sizes[1].Y) << "the line's width comes from its glyphs";
  CleanFontCache::Empty();
  for (size_t i = 0; i < std::size(kScales); ++i) {
    SCOPED_TRACE(kScales[i]);
    const TFloatPoint size = GetVectorTextSize(text.Get(), kScales[i], 0);
    // Compared exactly, with no tolerance: the same stored metrics and the same scale must give
    // the same numbers.
    EXPECT_EQ(size.X, sizes[i].X);
    EXPECT_EQ(size.Y, sizes[i].Y);
    TFloatRect r;
    GetVectorTextBounds(text.Get(), r, kScales[i], 0);
    EXPECT_EQ(r.Left, bounds[i].Left);
    EXPECT_EQ(r.Right, bounds[i].Right);
    EXPECT_EQ(r.Top, bounds[i].Top);
  }
}

TEST(TextStore, PictureSizeLevelsAndBars) {
  CleanFontCache clean;
  String key;
  Ref<TVectorText> text;
  TTextParams parsed;
  const TPoint size = PrepareLine(u"Hi there", u"DejaVu Sans", 0.37, key, text, parsed);
  const TFloatPoint v = GetVectorTextSize(text.Get(), 0.37, 0);
  // The picture takes whole pixels rounded up so that the text is not cut: a measured 30.2 by 8.1
  // would become 31 by 9.
  EXPECT_EQ(size, (TPoint{int32_t(std::ceil(v.X)), int32_t(std::ceil(v.Y))}));
  EXPECT_DOUBLE_EQ(parsed.Scale, 0.37);

  // Level 2 first: level 0 is rasterised once, then halved twice.
  Ref<CountingTextStore> store = CountingTextStore::Make(key, size, text.Get(), parsed);
  TBitmap* l2 = store->GetLevelBitmap(2, nullptr, nullptr);
  ASSERT_NE(l2, nullptr);
  EXPECT_EQ(store->Level0, 1);
  // Each halving rounds up, so an odd width keeps its last column: 101 gives 51 and then 26.
  EXPECT_EQ(l2->Width, ((size.X + 1) / 2 + 1) / 2);
  store->GetLevelBitmap(0, nullptr, nullptr);
  store->GetLevelBitmap(1, nullptr, nullptr);
  // Asking for levels 0 and 1 afterwards must not draw the text again, as both were made on the
  // way to level 2.
  EXPECT_EQ(store->Level0, 1);
  EXPECT_NE(TBitmapStore::FindTag<TRectListWrapper>(store.Get()), nullptr);

  // Bold and italic are in the outlines: only bits 4 and 8 draw bars.
  auto ink = [&](uint8_t Style) {
    TTextParams q = parsed;
    q.Style = Style;
    q.Scale = 1;
    Ref<TTextBitmapStore> s = TTextBitmapStore::Create(u"t", size, pfA8R8G8B8, TLevelProcFactory(), text.Get(), q);
    return InkPixels(s->GetLevelBitmap(0, nullptr, nullptr));
  };
  const int plain = ink(0);
  EXPECT_GT(plain, 0);
  EXPECT_EQ(ink(1 | 2), plain);
  EXPECT_GT(ink(4), plain);
  EXPECT_GT(ink(8), plain);
}

TEST(TextStore, VectorItemThatDoesNotReadIsMadeFromTheFonts) {
  CleanFontCache clean;
  TextShow s(showwriter::ShowBuilder(), {}, {800, 600});
  TTextParams p = DefaultTextParams;
  p.Face = u"DejaVu Sans";
  Ref<TStringList> lines = EscapeTextMarkup(LinesOf({u"Word"}).Get());
  showwriter::Bytes bad(8, 0);
  bad[0] = 0xFF;
  bad[3] = 0x7F;  // 2 billion lines in 8 bytes
  // The unreadable item is stored under the very name the text will ask for, and the accessor is
  // passed below so that it is really looked up. Without either, the text would come from the
  // fonts anyway and the test would show nothing.
  s.Source->Files[U(VectorItemName(lines.Get(), p))] = bad;
  Ref<TGlmSlideHost> h = s.NewHost();
  String key;
  BuildTextImageKey(key, lines.Get(), p);
  Ref<TVectorText> text;
  TTextParams parsed;
  const TPoint size = PrepareTextImage(key, h->Accessor, text, parsed);
  ASSERT_EQ(text->LineCount, 1);
  // Four glyphs for the four letters, and a picture wider than 10 pixels, show that a real text
  // was made instead of an empty one.
  EXPECT_EQ(text->GetGlyphCount(0), 4);
  EXPECT_GT(size.X, 10);
}

// ---------------------------------------------------------------------------
// Combining marks in text pictures

namespace {

// The ink boxes (right and bottom exclusive) of a picture's bands of rows,
// top to bottom; rows without ink part the bands.
std::vector<TRect> InkBands(TBitmap* B) {
  std::vector<TRect> bands;
  std::vector<TFColorA> row(size_t(B->Width));
  bool open = false;
  for (int y = 0; y < B->Height; ++y) {
    B->GetPixels32(row, 0, 0, y, B->Width);
    // These start values let the first inked pixel set both ends, and right stays at -1 in a row
    // without ink, which is what closes a band.
    int left = B->Width, right = -1;
    for (int x = 0; x < B->Width; ++x)
      if (row[size_t(x)].A > 96) left = std::min(left, x), right = std::max(right, x);
    if (right < 0) {
      open = false;
      continue;
    }
    // The first inked row after a gap starts a band; following rows only widen it and move its
    // bottom, while Top stays. Ink in rows 3 to 5 and 9 to 12 gives bands from 3 to 6 and from 9
    // to 13.
    if (!open) bands.push_back(TRect{left, y, right + 1, y + 1});
    open = true;
    TRect& b = bands.back();
    b = TRect{std::min(b.Left, left), b.Top, std::max(b.Right, right + 1), y + 1};
  }
  return bands;
}

// A base letter with one mark above (Above) or below it: the mark's box
// against the box of the letter's ink, the mark being the band farthest up
// or down.
struct MarkPlace {
  TRect Mark, Base;
};

MarkPlace PlaceOf(TBitmap* B, bool Above) {
  std::vector<TRect> bands = InkBands(B);
  MarkPlace m{};
  // A mark that touches its letter leaves a single band. The failure is recorded without stopping
  // the test, and the caller goes on with empty boxes.
  if (bands.size() < 2) {
    ADD_FAILURE() << "no mark apart from its letter";
    return m;
  }
  m.Mark = Above ? bands.front() : bands.back();
  bool first = true;
  // The bands other than the mark's are joined into the letter's box, since a letter may itself
  // have several, like beh with its dot below. With three bands and the mark above, the letter is
  // bands 1 and 2; with the mark below, it is 0 and 1.
  for (size_t i = Above ? 1 : 0; i < (Above ? bands.size() : bands.size() - 1); ++i) {
    // The first band is taken as it is, because joining it with the zeroed box would pull Left and
    // Top to 0.
    m.Base = first ? bands[i] : TRect{std::min(m.Base.Left, bands[i].Left), std::min(m.Base.Top, bands[i].Top),
                                      std::max(m.Base.Right, bands[i].Right), std::max(m.Base.Bottom, bands[i].Bottom)};
    first = false;
  }
  return m;
}

}  // namespace

TEST(TextMarks, SitOnTheirLetterWhereTheShaperPutsThem) {
  CleanFontCache clean;
  struct Case {
    const char16_t* Face;
    const char16_t* Text;
    bool Above;
  };
  const Case cases[] = {
      {u"Arial", u"\u05E9\u05B8", false},        // shin with qamats
      {u"DejaVu Sans", u"\u0628\u064E", true},   // beh with fatha
      {u"Arial", u"x\u0301", true},               // x with a combining acute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.Text)));
    // The platform's own drawing puts every glyph where HarfBuzz places it.
    TFontParams f = Font(c.Face);
    // The platform's drawing has to come out at the same pixel size as a text picture with default
    // parameters at Scale 1, since the offsets below are compared in plain pixels.
    f.Size = 72;
    f.Color = MakeFColor(0, 0, 0);
    f.BkColor = MakeFColor(255, 255, 255);
    f.BkTransparent = 1;
    TPoint origin{0, 0};
    Ref<TImage> drawn = FontUtils->RenderText(f, c.Text, 1, 2, origin);
    ASSERT_TRUE(drawn);
    const MarkPlace want = PlaceOf(drawn->GetBitmap(), c.Above);

    // The text picture: vectorised, stored, read back and rasterised.
    String key;
    Ref<TVectorText> text;
    TTextParams parsed;
    const TPoint size = PrepareLine(c.Text, c.Face, 1, key, text, parsed);
    Ref<TTextBitmapStore> store =
        TTextBitmapStore::Create(u"t", size, pfA8R8G8B8, TLevelProcFactory(), text.Get(), parsed);
    TBitmap* picture = store->GetLevelBitmap(0, nullptr, nullptr);
    ASSERT_NE(picture, nullptr);
    const MarkPlace got = PlaceOf(picture, c.Above);

    // Over or under the letter, not beside it.
    const int centre = (got.Mark.Left + got.Mark.Right) / 2;
    // The middle of the mark has to fall within the letter's width. This check does not depend on
    // the platform's drawing, so it still catches a mark set beside its letter if both pictures
    // were wrong alike.
    EXPECT_GT(centre, got.Base.Left);
    EXPECT_LT(centre, got.Base.Right);
    // Where HarfBuzz puts it, to rounding and anti-aliasing.
    EXPECT_NEAR(got.Mark.Left - got.Base.Left, want.Mark.Left - want.Base.Left, 2);
    // Every edge of the mark is measured from the letter's left or top in its own picture, so
    // different margins around the two drawings cancel out.
    EXPECT_NEAR(got.Mark.Right - got.Base.Left, want.Mark.Right - want.Base.Left, 2);
    EXPECT_NEAR(got.Mark.Top - got.Base.Top, want.Mark.Top - want.Base.Top, 2);
    EXPECT_NEAR(got.Mark.Bottom - got.Base.Top, want.Mark.Bottom - want.Base.Top, 2);
  }
}
