/*
 * Runs the object filters on small 32-bit bitmaps with known contents and compares the resulting
 * pixels with values worked out beforehand. A test describes a filter as an INI node of key=value
 * items, has CreateFilter turn that node into an object, and then applies it alone or linked with
 * others into a chain. The later tests leave pixels aside and look at what ties a filter to its
 * node: its id, its "$rev" counter, parameter edits written back, and captions that follow the
 * installed translator. The expected numbers are exact integers, so a change in rounding, shifting
 * or float precision inside a filter shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/ini/kvIni.h"
#include "foundation/locale/kvLocal.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "playerbase/HslColors.h"
#include "show/objects/kvGlmObjectFilters.h"

namespace {

// A "Filter" node of a key frame: object Name with key=value items.
Ref<TIniObject> FilterNode(TIniList* Owner, const String& Name,
                           std::initializer_list<std::pair<const char16_t*, const char16_t*>> Items) {
  Ref<TIniObject> n = TIniObject::Create(Owner, Name, u"Filter");
  for (auto& [k, v] : Items) SetString(ForceItem(n.Get(), k), v);
  return n;
}

// 256 × Rows pixels; row 0 is the grey ramp, the other rows hold 7.
Ref<TSysBitmap> Ramp(int32_t Rows = 1) {
  Ref<TSysBitmap> b = CreateSysBitmap(256, Rows, pfA8R8G8B8);
  for (int32_t y = 0; y < Rows; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      // In row 0 the column equals the input value, so a result read at x is the filter's answer
      // for input x. The constant 7 below makes it visible whether a lower row was computed from
      // its own pixels or taken from row 0.
      uint8_t v = y == 0 ? uint8_t(x) : 7;
      // Alpha starts at 0, so a filter that writes 255 there can be told from one that leaves it
      // alone.
      b->Rows32[size_t(y)][x] = TFColorA{v, v, v, 0};
    }
  return b;
}

// A cube of colours for the mixing kinds: 16 × 16 pixels, 8 rows.
Ref<TSysBitmap> Cube() {
  Ref<TSysBitmap> b = CreateSysBitmap(256, 8, pfA8R8G8B8);
  // Blue comes from the row, green from the low four bits of x and red from the high four. At y =
  // 7, x = 35 that gives blue 252, green 3 × 17 = 51 and red 2 × 17 = 34, so all 2048 pixels
  // differ.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 256; ++x)
      b->Rows32[size_t(y)][x] = TFColorA{uint8_t(y * 36), uint8_t((x & 15) * 17), uint8_t((x >> 4) * 17), 0};
  return b;
}

// Reading red alone is enough for grey input through a filter that treats the channels alike; the
// colour tests look at the other channels themselves.
std::vector<uint8_t> Reds(TSysBitmap* B, int32_t Row = 0) {
  std::vector<uint8_t> r;
  for (int32_t x = 0; x < B->Width; ++x) r.push_back(B->Rows32[size_t(Row)][x].R);
  return r;
}

Ref<TObjectFilter> Make(TIniList* Owner, const String& Name,
                        std::initializer_list<std::pair<const char16_t*, const char16_t*>> Items) {
  Ref<TIniObject> n = FilterNode(Owner, Name, Items);
  Ref<TObjectFilter> f = CreateFilter(n.Get());
  EXPECT_TRUE(f) << std::string(Name.begin(), Name.end());
  return f;
}

// The test framework builds a new fixture object for each test, so nodes created under Key in one
// test are not seen by another.
class Filters : public ::testing::Test {
 protected:
  Ref<TIniObject> Key = TIniObject::Create(nullptr, u"KeyPoint", u"KeyPoint");
};

TEST_F(Filters, InvertTwiceIsIdentityAndCopiesRowZeroDown) {
  Ref<TObjectFilter> chain;
  PushFilter(Make(Key.Get(), u"Invert", {}), chain);
  Ref<TSysBitmap> once = Ramp(4);
  // Only one row is passed although the bitmap has four. All four must then hold 255 − x; a lower
  // row inverted from its own 7 would read 248 instead.
  ApplyChain(chain.Get(), once.Get(), 256, 1);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      ASSERT_EQ(255 - x, once->Rows32[size_t(y)][x].R) << y;
      ASSERT_EQ(255, once->Rows32[size_t(y)][x].A);
    }
  // The lower-case spelling must find the same kind. The chain now inverts twice: 255 − (255 − x)
  // = x.
  PushFilter(Make(Key.Get(), u"invert", {}), chain);
  Ref<TSysBitmap> twice = Ramp();
  ApplyChain(chain.Get(), twice.Get(), 256, 1);
  for (int32_t x = 0; x < 256; ++x) EXPECT_EQ(x, twice->Rows32[0][x].G);
  EXPECT_EQ(fk_Channel, GetChainKind(chain.Get()));
}

TEST_F(Filters, BrightContrastInSinglePrecision) {
  struct TCase {
    const char16_t* Bright;
    const char16_t* Contrast;
  };
  // Contrast -100: flat grey.
  Ref<TSysBitmap> b = Ramp();
  Make(Key.Get(), u"BrightContrast", {{u"Contrast", u"-100"}})->Apply(b.Get(), 256, 1);
  for (uint8_t v : Reds(b.Get())) EXPECT_EQ(127, v);
  // Contrast 100: a threshold at mid grey.
  b = Ramp();
  Make(Key.Get(), u"BrightContrast", {{u"Bright", u"0"}, {u"Contrast", u"100"}})->Apply(b.Get(), 256, 1);
  std::vector<uint8_t> r = Reds(b.Get());
  for (int x = 0; x < 256; ++x) EXPECT_EQ(x < 128 ? 0 : 255, r[size_t(x)]) << x;
  // Both 0: K = 0.99999994, so 129..255 come out one lower.
  b = Ramp();
  // With no keys given both parameters count as 0. The ramp is still not returned unchanged: input
  // 128 stays 128, but 129 is expected as 128. A K of exactly 1 would hide this step, so the
  // comparison holds the arithmetic to float.
  Make(Key.Get(), u"BrightContrast", {})->Apply(b.Get(), 256, 1);
  r = Reds(b.Get());
  for (int x = 0; x < 256; ++x) EXPECT_EQ(x <= 128 ? x : x - 1, r[size_t(x)]) << x;
  // Values outside the range are limited.
  b = Ramp();
  // The result must match that of Contrast -100, the lower end of the range: flat 127, read here
  // at input 200.
  Make(Key.Get(), u"BrightContrast", {{u"Contrast", u"-5000"}})->Apply(b.Get(), 256, 1);
  EXPECT_EQ(127, Reds(b.Get())[200]);
}

TEST_F(Filters, Levels) {
  Ref<TSysBitmap> b = Ramp();
  // An empty range between Min and Max must act as a threshold and not divide by zero: 100 gives 0
  // and 101 gives 255.
  Make(Key.Get(), u"Levels", {{u"Min", u"100"}, {u"Max", u"100"}})->Apply(b.Get(), 256, 1);
  std::vector<uint8_t> r = Reds(b.Get());
  for (int x = 0; x < 256; ++x) EXPECT_EQ(x <= 100 ? 0 : 255, r[size_t(x)]) << x;
  b = Ramp();
  Make(Key.Get(), u"Levels", {{u"Med", u"50"}})->Apply(b.Get(), 256, 1);
  r = Reds(b.Get());
  EXPECT_EQ(0, r[0]);
  EXPECT_EQ(255, r[255]);
  // A positive Med brightens while both ends stay fixed. The strict comparison stops at 249, since
  // close to 255 there is little or no room left to rise.
  for (int x = 1; x < 250; ++x) EXPECT_GT(r[size_t(x)], x) << x;
  b = Ramp();
  Make(Key.Get(), u"Levels", {{u"Med", u"-50"}})->Apply(b.Get(), 256, 1);
  r = Reds(b.Get());
  EXPECT_LT(r[128], 128);
  // Max below Min: nothing goes wrong, values stay in range.
  b = Ramp();
  Make(Key.Get(), u"Levels", {{u"Min", u"200"}, {u"Max", u"10"}, {u"Med", u"30"}})->Apply(b.Get(), 256, 1);
  // Input 250 lies above both limits and still gives 0, so Min and Max are not quietly swapped; in
  // swapped order it would be past the white end.
  EXPECT_EQ(0, Reds(b.Get())[250]);
}

TEST_F(Filters, Colorizations) {
  Ref<TSysBitmap> cube = Cube();
  Ref<TSysBitmap> same = Cube();
  // The cube is used because a mixing filter computes a channel from the others too, and a grey
  // ramp could not show one channel leaking into another.
  Make(Key.Get(), u"Colorization", {{u"Color", u"#FF0000"}, {u"Amount", u"0"}})->Apply(same.Get(), 256, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      ASSERT_EQ(cube->Rows32[size_t(y)][x].R, same->Rows32[size_t(y)][x].R);
      ASSERT_EQ(cube->Rows32[size_t(y)][x].B, same->Rows32[size_t(y)][x].B);
    }
  Ref<TSysBitmap> b = Ramp();
  // By the formula worked below, white has L = 255 × 68275 >> 16 = 265, and m = 128 × 265 div 128
  // is 265 as well. The result has to be limited to 255 and must not wrap round to 9.
  Make(Key.Get(), u"Colorization", {{u"Color", u"#808080"}, {u"Amount", u"100"}})->Apply(b.Get(), 256, 1);
  TFColorA white = b->Rows32[0][255];
  EXPECT_EQ(255, white.R);
  EXPECT_EQ(255, white.G);
  EXPECT_EQ(255, white.B);
  // Half strength, pure red over grey 100: the integer formulas.
  b = Ramp();
  Make(Key.Get(), u"Colorization", {{u"Color", u"255,0,0"}, {u"Amount", u"50"}})->Apply(b.Get(), 256, 1);
  // L = 100 × 68275 >> 16 = 104; m = 255 × 104 div 128 = 207; 100 + 107 × 128 div 256 = 153.
  EXPECT_EQ(153, b->Rows32[0][100].R);
  EXPECT_EQ(50, b->Rows32[0][100].G);  // m = 0: 100 − 100 × 128 div 256
  b = Ramp();
  // Input 99 is chosen because m is one below it. Division that truncates towards zero would turn
  // −128 / 256 into 0 and give 99, so the expected 98 tells the two roundings apart.
  Make(Key.Get(), u"Colorisation2", {{u"Color", u"255,0,0"}, {u"Amount", u"50"}})->Apply(b.Get(), 256, 1);
  // m = 255 × 99 >> 8 = 98; 99 + floor(−1 × 128 / 256) = 98 (the shift rounds down).
  EXPECT_EQ(98, b->Rows32[0][99].R);
  b = Ramp();
  Make(Key.Get(), u"Colorisation3", {{u"Color", u"255,0,0"}, {u"Amount", u"100"}})->Apply(b.Get(), 256, 1);
  EXPECT_EQ(255, b->Rows32[0][200].R);  // 255 × 200 >> 7, limited
  EXPECT_EQ(0, b->Rows32[0][200].G);
  // A colour that does not parse is black.
  b = Ramp();
  // Amount is left out as well, and the 0 shows that it defaults to full strength: at half
  // strength black would only bring 200 down to 100.
  Make(Key.Get(), u"Colorisation2", {{u"Color", u"nonsense"}})->Apply(b.Get(), 256, 1);
  EXPECT_EQ(0, b->Rows32[0][200].R);
}

TEST_F(Filters, HslTurnsHueBothWaysAlike) {
  Ref<TSysBitmap> plus = Cube();
  Ref<TSysBitmap> minus = Cube();
  // Hue has 256 steps to the circle, so 180 degrees are 128 steps, and adding or subtracting 128
  // ends at the same hue.
  Make(Key.Get(), u"HSL", {{u"Hue", u"180"}})->Apply(plus.Get(), 256, 8);
  Make(Key.Get(), u"HSL", {{u"Hue", u"-180"}})->Apply(minus.Get(), 256, 8);
  Ref<TSysBitmap> orig = Cube();
  int changed = 0;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      TFColorA p = plus->Rows32[size_t(y)][x], m = minus->Rows32[size_t(y)][x], o = orig->Rows32[size_t(y)][x];
      ASSERT_EQ(p.R, m.R);
      ASSERT_EQ(p.G, m.G);
      ASSERT_EQ(p.B, m.B);
      // Counts pixels that really moved; without it, two filters that both did nothing would pass
      // the comparisons above.
      changed += p.R != o.R;
    }
  EXPECT_GT(changed, 100);
  // The same turn through the shared routines.
  int32_t h = 200, s = 0, l = 0;  // red 200
  // The routines work in place: h, s and l go in as red, green and blue and come out as hue,
  // saturation and lightness. HslToRgb reverses this, so at the end h is compared with red, s with
  // green and l with blue.
  RgbToHsl(h, s, l);
  h += 128;
  if (h > 255) h -= 256;
  HslToRgb(h, s, l);
  Ref<TSysBitmap> one = CreateSysBitmap(1, 1, pfA8R8G8B8);
  one->Rows32[0][0] = TFColorA{0, 0, 200, 0};
  Make(Key.Get(), u"HSL", {{u"Hue", u"180"}})->Apply(one.Get(), 1, 1);
  EXPECT_EQ(h, one->Rows32[0][0].R);
  EXPECT_EQ(s, one->Rows32[0][0].G);
  EXPECT_EQ(l, one->Rows32[0][0].B);
}

// The HSL filter turns the real channels (the bar's shift takes the bytes
// in memory order): Hue 60 is a step of 43, magenta (212, 255, 128) becomes
// H 255 and cyan (128, 255, 128) H 171; worked by hand.
TEST_F(Filters, HslTurnsTheRealChannels) {
  const struct {
    const char* name;
    TFColorA in, want;  // blue, green, red, alpha
  } cases[] = {
      {"magenta", {255, 0, 255, 0}, {1, 1, 255, 255}},
      {"cyan", {255, 255, 0, 0}, {255, 1, 7, 255}},
  };
  for (const auto& c : cases) {
    Ref<TSysBitmap> b = CreateSysBitmap(1, 1, pfA8R8G8B8);
    b->Rows32[0][0] = c.in;
    Make(Key.Get(), u"HSL", {{u"Hue", u"60"}})->Apply(b.Get(), 1, 1);
    const TFColorA p = b->Rows32[0][0];
    // Alpha is compared too: it goes in as 0 and must come out as 255. The casts to int make the
    // message print numbers, as byte values would be streamed as characters.
    EXPECT_TRUE(p.B == c.want.B && p.G == c.want.G && p.R == c.want.R && p.A == c.want.A)
        << c.name << ": " << int(p.R) << "," << int(p.G) << "," << int(p.B);
  }
}

TEST_F(Filters, DisabledFilterIsSkippedByApplyAndKind) {
  Ref<TObjectFilter> chain;
  PushFilter(Make(Key.Get(), u"Invert", {}), chain);
  // If this filter ran between the two inversions, its lightness change would keep the ramp from
  // coming back to x.
  PushFilter(Make(Key.Get(), u"HSL", {{u"Disable", u"1"}, {u"Lightness", u"100"}}), chain);
  PushFilter(Make(Key.Get(), u"Invert", {}), chain);
  EXPECT_EQ(fk_Channel, GetChainKind(chain.Get()));
  Ref<TSysBitmap> b = Ramp();
  ApplyChain(chain.Get(), b.Get(), 256, 1);
  for (int x = 0; x < 256; ++x) EXPECT_EQ(x, b->Rows32[0][x].R);
  // A colorization counts as mixing only while enabled.
  Ref<TObjectFilter> col = Make(Key.Get(), u"Colorization", {});
  EXPECT_EQ(fk_Mixing, col->GetKind());
  col->Disabled = 1;
  col->Next = Make(Key.Get(), u"Invert", {});
  EXPECT_EQ(fk_Channel, col->GetKind());
  EXPECT_EQ(fk_Channel, GetChainKind(col.Get()));
  col->Disabled = 0;
  // One enabled mixing filter makes the whole chain mixing, even though the Invert behind it works
  // on single channels.
  EXPECT_EQ(fk_Mixing, GetChainKind(col.Get()));
  Ref<TObjectFilter> none;
  EXPECT_EQ(fk_None, GetChainKind(none.Get()));
}

TEST_F(Filters, ChainOperations) {
  Ref<TObjectFilter> chain;
  Ref<TObjectFilter> a = Make(Key.Get(), u"Invert", {{u"$rev", u"2"}});
  Ref<TObjectFilter> b = Make(Key.Get(), u"Levels", {{u"$rev", u"3"}});
  PushFilter(a, chain);
  PushFilter(b, chain);
  PushFilter(nullptr, chain);
  // PushFilter puts the new filter at the head, so the last one pushed comes first; pushing null
  // leaves the chain as it was.
  EXPECT_EQ(b, chain);
  // The key text is the sum of the revisions, 2 + 3. A chain whose sum is 0 gives an empty text,
  // as checked further down.
  EXPECT_EQ(u"5", ChainKeyText(chain.Get()));
  ReverseChain(chain);
  EXPECT_EQ(a, chain);
  EXPECT_EQ(b.Get(), chain->Next.Get());
  // The head stays in chain with its link cut, and the remainder is returned to the caller.
  Ref<TObjectFilter> rest = DetachHead(chain);
  EXPECT_EQ(b, rest);
  EXPECT_EQ(nullptr, chain->Next.Get());
  FreeChain(chain);
  EXPECT_FALSE(chain);
  Ref<TObjectFilter> zero;
  PushFilter(Make(Key.Get(), u"Invert", {}), zero);
  EXPECT_EQ(u"", ChainKeyText(zero.Get()));
  // A long chain frees and applies without recursion.
  Ref<TObjectFilter> longChain;
  // The count must be even for the check below: 50000 inversions cancel out and input 10 comes
  // back as 10.
  for (int i = 0; i < 50000; ++i) PushFilter(New<TInvertColor>(), longChain);
  Ref<TSysBitmap> r = Ramp();
  ApplyChain(longChain.Get(), r.Get(), 256, 1);
  EXPECT_EQ(10, r->Rows32[0][10].R);
  FreeChain(longChain);
  // An unknown kind makes nothing.
  EXPECT_FALSE(CreateFilter(FilterNode(Key.Get(), u"Sharpen", {}).Get()));
  EXPECT_FALSE(CreateFilter(nullptr));
}

TEST_F(Filters, LoadKeepsIdentityAndRefusesChangedRevision) {
  Ref<TIniObject> node = FilterNode(Key.Get(), u"Levels", {{u"Min", u"10"}, {u"$rev", u"4"}});
  Ref<TObjectFilter> f = CreateFilter(node.Get());
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->Id.IsEmpty());
  // The node had no id, so creating the filter made one and wrote it back; later loads compare
  // against it.
  EXPECT_EQ(f->Id, GetBytes(FindItem(node.Get(), u"id")));
  EXPECT_EQ(4, f->Revision);
  // BuiltRevision is one ahead of the revision read from the node, 4 + 1.
  EXPECT_EQ(5, f->BuiltRevision);
  EXPECT_EQ(10, static_cast<TLevelsGenerator*>(f.Get())->Black);
  // Same id and "$rev": accepted, parameters not read again.
  SetString(FindItem(node.Get(), u"Min"), u"50");
  EXPECT_TRUE(f->Load(node.Get()));
  EXPECT_EQ(10, static_cast<TLevelsGenerator*>(f.Get())->Black);
  // A changed "$rev" is refused.
  SetString(FindItem(node.Get(), u"$rev"), u"5");
  EXPECT_FALSE(f->Load(node.Get()));
  // Another id is refused.
  SetString(FindItem(node.Get(), u"$rev"), u"4");
  SetString(FindItem(node.Get(), u"id"), u"{00000000-0000-0000-0000-000000000000}");
  EXPECT_FALSE(f->Load(node.Get()));
  // A node with an id keeps it.
  Ref<TIniObject> withId = FilterNode(Key.Get(), u"Invert", {{u"id", u"{ABC}"}});
  EXPECT_EQ("{ABC}", std::string(CreateFilter(withId.Get())->Id.View()));
}

TEST_F(Filters, SetParamTextWritesChangesAndBumpsRevision) {
  Ref<TIniObject> node = FilterNode(Key.Get(), u"BrightContrast", {{u"Contrast", u"10"}});
  Ref<TObjectFilter> f = CreateFilter(node.Get());
  ASSERT_EQ(2, f->GetParamCount());
  TFilterParamInfoArray params;
  f->GetParams(params);
  ASSERT_EQ(2u, params.size());
  EXPECT_EQ("Bright", std::string(params[0].Name.View()));
  EXPECT_EQ(fpk_Int, params[0].Kind);
  EXPECT_EQ(-100, params[0].Min);
  String text;
  f->GetParamText(1, text);
  EXPECT_EQ(u"10", text);
  // An index past the last parameter must clear the text, which still holds "10" from the call
  // before.
  f->GetParamText(7, text);
  EXPECT_EQ(u"", text);
  // Writing the value already held answers 0 and leaves the revision alone. A real change answers
  // 1, raises the revision and stores both the value and "$rev" in the node.
  EXPECT_EQ(0, f->SetParamText(1, u"10"));
  EXPECT_EQ(0, f->Revision);
  EXPECT_EQ(1, f->SetParamText(1, u"20"));
  EXPECT_EQ(1, f->Revision);
  EXPECT_EQ(u"1", GetString(FindItem(node.Get(), u"$rev")));
  EXPECT_EQ(u"20", GetString(FindItem(node.Get(), u"Contrast")));
  EXPECT_EQ(0, f->SetParamText(5, u"1"));
  // Colorizations answer 2 and drop the preset.
  Ref<TIniObject> cn = FilterNode(Key.Get(), u"Colorization", {{u"Preset", u"Sepia"}});
  Ref<TObjectFilter> c = CreateFilter(cn.Get());
  String name;
  c->GetDisplayName(name);
  EXPECT_EQ(c->DisplayName + u": Sepia", name);
  EXPECT_EQ(2, c->SetParamText(1, u"40"));
  // An edited colour no longer matches the preset, so the key goes from the node and the display
  // name loses its ": Sepia" suffix.
  EXPECT_EQ(nullptr, FindItem(cn.Get(), u"Preset"));
  c->GetDisplayName(name);
  EXPECT_EQ(c->DisplayName, name);
}

// The translator records every question; answers depend on a generation.
struct TFakeTranslator {
  int Generation = 0;
  void Translate(String& Result, const String& Section, const String& Key, const String& Default) {
    // The question with empty section and key asks for the generation itself. The answer is a
    // single character, so Generation has to stay within 0 to 9.
    if (Section.empty() && Key.empty()) {
      Result = String(1, char16_t(u'0' + Generation));
      return;
    }
    Result = Generation == 0 ? Default : u"T:" + Default;
  }
};

TEST_F(Filters, DescriptionsFollowTheTranslator) {
  TFakeTranslator fake;
  // Translator is global and is about to be bound to an object on this test's stack, so the old
  // value is kept to be put back before fake goes away.
  TTranslator saved = Translator;
  Translator = TTranslator::Of<&TFakeTranslator::Translate>(&fake);
  Ref<TObjectFilter> f = Make(Key.Get(), u"HSL", {});
  TFilterParamInfoArray params;
  f->GetParams(params);
  ASSERT_EQ(3u, params.size());
  EXPECT_EQ(u"Hue", params[0].Caption);
  fake.Generation = 1;
  // The same filter is asked again, so captions kept from the first call must be renewed once the
  // generation has changed.
  f->GetParams(params);
  EXPECT_EQ(u"T:Hue", params[0].Caption);
  Make(Key.Get(), u"BrightContrast", {})->GetParams(params);
  EXPECT_EQ(u"T:Brightness", params[0].Caption);
  Translator = saved;
  f->GetParams(params);
  EXPECT_EQ(u"Hue", params[0].Caption);
}

}  // namespace
