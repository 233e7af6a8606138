#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysPixelFormat.h"
#include "graphics/bitmaps/kvPixelFormat.h"

namespace {

TPixelFormat* PF(const char16_t* Name) { return CreatePixelFormatHook(Name); }
TCommonPixelFormat* Common(const char16_t* Name) { return PixelFormatOf(PF(Name)); }

// Converts one run of Count pixels and answers the destination bytes.
std::vector<uint8_t> Convert(TPixelFormat* Dest, TPixelFormat* Source, std::vector<uint8_t> Src, int32_t Count = 1) {
  TPixelConverter* c = GetPixelConverterHook(Dest, Source);
  EXPECT_NE(nullptr, c);
  std::vector<uint8_t> out(size_t(Dest->BytesPerPixel) * size_t(Count), 0xCD);
  c->ConvertBytes(out, Src, 0, 0, Count);
  return out;
}

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(PixelFormat, NamesParseIntoPartsAndFlags) {
  struct Case {
    const char16_t* Name;
    std::vector<std::pair<uint8_t, int32_t>> Parts;  // kind, bits; lowest first
    int32_t Bits, Bytes;
    bool RGB, Luma, Alpha, Premul, Packed;
  } cases[] = {
      {u"A8R8G8B8", {{3, 8}, {2, 8}, {1, 8}, {4, 8}}, 32, 4, true, false, true, false, false},
      {u"A8r8g8b8", {{3, 8}, {2, 8}, {1, 8}, {4, 8}}, 32, 4, true, false, true, true, false},
      {u"X1R5G5B5", {{3, 5}, {2, 5}, {1, 5}, {0, 1}}, 16, 2, true, false, false, false, true},
      {u"R5G6B5", {{3, 5}, {2, 6}, {1, 5}}, 16, 2, true, false, false, false, true},
      {u"A4", {{4, 4}}, 4, 1, false, false, true, false, true},
      {u"Y8", {{4, 8}}, 8, 1, false, true, false, false, false},
      {u"y8", {{4, 8}}, 8, 1, false, true, false, true, false},
      {u"A16R16G16B16", {{3, 16}, {2, 16}, {1, 16}, {4, 16}}, 64, 8, true, false, true, false, false},
      {u"RG8", {{2, 8}}, 8, 1, true, false, false, false, false},  // the second letter replaces the first
      {u"R10G10B10A2", {{4, 2}, {3, 10}, {2, 10}, {1, 10}}, 32, 4, true, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name)));
    TCommonPixelFormat* f = Common(c.Name);
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(int32_t(c.Parts.size()), f->PartCount);
    for (size_t i = 0; i < c.Parts.size(); ++i) {
      EXPECT_EQ(c.Parts[i].first, f->Parts[i].Kind);
      EXPECT_EQ(c.Parts[i].second, f->Parts[i].Bits);
    }
    EXPECT_EQ(c.Bits, f->BitsPerPixel);
    EXPECT_EQ(c.Bytes, f->BytesPerPixel);
    EXPECT_EQ(c.RGB, f->HasRGB);
    EXPECT_EQ(c.Luma, f->HasLuma);
    EXPECT_EQ(c.Alpha, f->HasAlpha);
    EXPECT_EQ(c.Premul, f->Premultiplied);
    EXPECT_EQ(c.Packed, f->BitPacked);
  }
  EXPECT_EQ('r', Common(u"A8r8g8b8")->Parts[2].Letter);
  EXPECT_EQ(1, Common(u"A8r8g8b8")->Parts[2].Premultiplied);
}

TEST(PixelFormat, InvalidNamesAreAssertionFailures) {
  for (const char16_t* name : {u"a8", u"x8", u"8R8", u"R0", u"", u"R8Z8", u"R", u"R99999999999"})
    EXPECT_THROW(PF(name), EAssertionFailed) << std::string(name, name + std::char_traits<char16_t>::length(name));
}

TEST(PixelFormat, OneObjectPerName) {
  EXPECT_EQ(PF(u"R8G8B8"), PF(u"R8G8B8"));
  EXPECT_EQ(pfR8G8B8, PF(u"R8G8B8"));
  EXPECT_EQ(pfA8r8g8b8, PF(u"A8r8g8b8"));
  EXPECT_NE(PF(u"R8G8B8"), PF(u"r8G8B8"));
  EXPECT_TRUE(PF(u"r8G8B8")->Premultiplied);
  EXPECT_EQ(nullptr, PixelFormatOf(nullptr));
  EXPECT_EQ(nullptr, GetPixelConverterHook(nullptr, pfY8));
  EXPECT_EQ(nullptr, GetPixelConverterHook(pfY8, nullptr));

  // A format object that is not the common one resolves by its name.
  Ref<TPixelFormat> foreign = New<TPixelFormat>();
  foreign->Name = TByteString(std::string_view("A8R8G8B8"));
  EXPECT_EQ(pfA8R8G8B8, PixelFormatOf(foreign.Get()));
}

TEST(PixelFormat, RacingThreadsReceiveOneObjectPerName) {
  // Names no other test uses, so that every thread meets them new.
  const char16_t* names[] = {u"X2R2G2B2", u"X3R3G2", u"R2G3B3", u"A2B2G2R2", u"Y3X5", u"A3R3G2"};
  constexpr int kThreads = 8;
  std::vector<std::vector<TPixelFormat*>> got(kThreads);
  std::vector<TPixelConverter*> converters(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < 6; ++i) got[size_t(t)].push_back(PF(names[(i + t) % 6]));
      // The same new pair from every thread: one converter.
      converters[size_t(t)] = GetPixelConverterHook(PF(u"X2R2G2B2"), PF(u"A3R3G2"));
    });
  }
  for (std::thread& th : threads) th.join();
  for (int i = 0; i < 6; ++i) {
    TPixelFormat* first = PF(names[i]);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(first, got[size_t(t)][size_t((i - t % 6 + 6) % 6)]);
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(converters[0], converters[size_t(t)]);
  EXPECT_NE(nullptr, converters[0]);
}

TEST(PixelFormat, ConvertersPerPair) {
  struct Case {
    TPixelFormat** Dest;
    TPixelFormat** Source;
    Bytes Src, Want;
  } cases[] = {
      // Same format: a direct copy.
      {&pfA8R8G8B8, &pfA8R8G8B8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      // Alpha 255 added; dropped.
      {&pfA8R8G8B8, &pfR8G8B8, {1, 2, 3}, {1, 2, 3, 255}},
      {&pfR8G8B8, &pfA8R8G8B8, {1, 2, 3, 4}, {1, 2, 3}},
      // Straight to premultiplied (c · A shr 8) and back (K = 65280 div A).
      {&pfA8r8g8b8, &pfA8R8G8B8, {200, 100, 50, 128}, {100, 50, 25, 128}},
      {&pfA8r8g8b8, &pfA8R8G8B8, {200, 100, 50, 0}, {0, 0, 0, 0}},
      {&pfA8R8G8B8, &pfA8r8g8b8, {100, 50, 25, 128}, {199, 99, 49, 128}},
      {&pfA8R8G8B8, &pfA8r8g8b8, {100, 50, 25, 0}, {100, 50, 25, 0}},
      // No special converter: premultiplied bytes are copied as they are.
      {&pfR8G8B8, &pfA8r8g8b8, {100, 50, 25, 128}, {100, 50, 25}},
      // Byte maps: grey into alpha, a missing A/Y is 255, A8 ← Y8 copies.
      {&pfA8R8G8B8, &pfY8, {77}, {0, 0, 0, 77}},
      {&pfY8, &pfR8G8B8, {1, 2, 3}, {255}},
      {&pfA8, &pfY8, {77}, {77}},
      {&pfA8B8G8R8, &pfA8R8G8B8, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {&pfX8B8G8R8, &pfA8R8G8B8, {1, 2, 3, 4}, {3, 2, 1, 0}},
      // Grey into B, G, R.
      {&pfR8G8B8, &pfY8, {77}, {77, 77, 77}},
      {&pfB8G8R8, &pfA8, {9}, {9, 9, 9}},
      // Bit converter: widening fills low bits with ones (except 0), a
      // missing alpha is 255.
      {&pfA8R8G8B8, &pfR5G6B5, {0xFF, 0xFF}, {255, 255, 255, 255}},
      {&pfA8R8G8B8, &pfR5G6B5, {0x01, 0x00}, {15, 0, 0, 255}},
      {&pfA8R8G8B8, &pfR5G6B5, {0x00, 0x00}, {0, 0, 0, 255}},
      // Narrowing drops the low bits: B 0xFF → 31, G 0x80 → 32, R 0x08 → 1.
      {&pfR5G6B5, &pfA8R8G8B8, {0xFF, 0x80, 0x08, 0x00}, {0x1F, 0x0C}},
      {&pfX1R5G5B5, &pfR8G8B8, {0xFF, 0xFF, 0xFF}, {0xFF, 0x7F}},
      // The special 16-bit unpackers shift without filling.
      {&pfR8G8B8, &pfR5G6B5, {0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}},
      {&pfR8G8B8, &pfX1R5G5B5, {0xFF, 0x7F}, {0xF8, 0xF8, 0xF8}},
      // Settled: grey into 16 bits narrows per channel (v shr (8 − width)):
      // 0x80 → R 16, G 32, B 16 in 5-6-5; R, G, B 16 in 5-5-5.
      {&pfR5G6B5, &pfY8, {0x80}, {0x10, 0x84}},
      {&pfR5G6B5, &pfA8, {0xFF}, {0xFF, 0xFF}},
      {&pfX1R5G5B5, &pfY8, {0x80}, {0x10, 0x42}},
      {&pfX1R5G5B5, &pfA8, {0xFF}, {0xFF, 0x7F}},
      // Settled: 16-bit channels get a wider byte map: 8 → 16 writes v × 257,
      // a missing alpha is 0xFFFF, 16 → 8 keeps the high byte.
      {&pfA16R16G16B16, &pfA8R8G8B8, {0x12, 0x34, 0x56, 0x78}, {0x12, 0x12, 0x34, 0x34, 0x56, 0x56, 0x78, 0x78}},
      {&pfA16R16G16B16, &pfR8G8B8, {1, 2, 3}, {1, 1, 2, 2, 3, 3, 0xFF, 0xFF}},
      {&pfA8R8G8B8, &pfA16R16G16B16, {0x01, 0x12, 0x02, 0x34, 0x03, 0x56, 0x04, 0x78}, {0x12, 0x34, 0x56, 0x78}},
      {&pfY8, &pfA16R16G16B16, {0, 0, 0, 0, 0, 0, 0x01, 0x9A}, {0x9A}},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    EXPECT_EQ(c.Want, Convert(*c.Dest, *c.Source, c.Src));
  }
  EXPECT_NE(nullptr, dynamic_cast<TDirectConvertor*>(GetPixelConverterHook(pfR8G8B8, pfR8G8B8)));
  EXPECT_NE(nullptr, dynamic_cast<TByteConvertor*>(GetPixelConverterHook(pfA8R8G8B8, pfY8)));
  EXPECT_NE(nullptr, dynamic_cast<TBitConvertor*>(GetPixelConverterHook(pfA8R8G8B8, pfR5G6B5)));
  // One converter per pair.
  EXPECT_EQ(GetPixelConverterHook(pfA8R8G8B8, pfY8), GetPixelConverterHook(pfA8R8G8B8, pfY8));
}

TEST(PixelFormat, ConverterSlotsOffsetTheirElements) {
  TPixelConverter* c = GetPixelConverterHook(pfA8R8G8B8, pfR8G8B8);
  const Bytes src = {9, 9, 9, 1, 2, 3};
  std::vector<TFColorA> quads(3);
  c->ConvertColorsA(quads, src, 2, 3, 1);
  EXPECT_EQ(1, quads[2].B);
  EXPECT_EQ(255, quads[2].A);
  EXPECT_EQ(0, quads[1].A);
  std::vector<TFColor> triples(2);
  GetPixelConverterHook(pfR8G8B8, pfY8)->ConvertColors(triples, Bytes{5, 6}, 1, 1, 1);
  EXPECT_EQ(6, triples[1].G);
  std::vector<uint16_t> words(2);
  GetPixelConverterHook(pfR5G6B5, pfA8)->ConvertWords(words, Bytes{0xFF}, 1, 0, 1);
  EXPECT_EQ(0xFFFF, words[1]);
  EXPECT_EQ(0, words[0]);
}

TEST(PixelFormat, SpecialConvertersWinOverGenericOnes) {
  // Generic converters pushed on A8R8G8B8's chain after the specials.
  for (TPixelFormat* d : {pfY8, pfA8, pfB8G8R8, pfX8B8G8R8, pfR5G6B5}) GetPixelConverterHook(d, pfA8R8G8B8);
  EXPECT_NE(nullptr, dynamic_cast<TRGBAToRGB*>(GetPixelConverterHook(pfR8G8B8, pfA8R8G8B8)));
  EXPECT_NE(nullptr, dynamic_cast<TBGRAToPremulBGRA*>(GetPixelConverterHook(pfA8r8g8b8, pfA8R8G8B8)));

  // A converter registered after the generic one of its pair is found first.
  TPixelFormat* dest = PF(u"G8R8");
  TPixelFormat* source = PF(u"R8G8");
  TPixelConverter* generic = GetPixelConverterHook(dest, source);
  ASSERT_NE(nullptr, dynamic_cast<TByteConvertor*>(generic));
  TConvertOperator* special = New<TRGBToRGBA>().Detach();
  RegisterPixelConverter(dest, source, special);
  EXPECT_EQ(special, GetPixelConverterHook(dest, source));
  EXPECT_EQ(Common(u"G8R8"), special->Dest);
  EXPECT_EQ(generic, special->Next);

  // Registering twice, or nothing, is refused.
  EXPECT_THROW(RegisterPixelConverter(dest, source, special), EAssertionFailed);
  EXPECT_THROW(RegisterPixelConverter(dest, source, nullptr), EAssertionFailed);
  Ref<TRGBToRGBA> spare = New<TRGBToRGBA>();
  EXPECT_THROW(RegisterPixelConverter(nullptr, source, spare.Get()), EAssertionFailed);
}
