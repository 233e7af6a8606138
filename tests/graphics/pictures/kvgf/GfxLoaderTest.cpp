/*
 * Builds packed picture containers in memory and checks how the loader opens and decodes them. A
 * container is the bytes "KVGF", a 16-bit field count, that many name and value strings, then a
 * raw-deflated BMP up to the end. Most tests assemble one with Standard and Container, open it,
 * and ask the store for level 0. A bad header is refused at opening with the stream put back,
 * while a bad payload still opens and shows as green at decoding. The last two tests cover the BMP
 * loader and the order in which the picture loaders are registered.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "foundation/streams/kvStreamUtils.h"
#include "graphics/pictures/bmp/SysBitmapLoader.h"
#include "graphics/pictures/jpeg/SysJpegLoader.h"
#include "graphics/pictures/kvgf/SysGfxLoader.h"
#include "tests/graphics/BmpTestWriter.h"
#include "tools/showwriter/swZip.h"

namespace {

// Raw deflate (no zlib header, no checksum).
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& In) {
  return showwriter::RawDeflate(In.data(), In.size(), 9);
}

using TFields = std::vector<std::pair<std::string, std::string>>;

// The length is a byte count in 16 bits, low byte first, with no terminator: "File" becomes 4, 0,
// 'F', 'i', 'l', 'e'. A string over 65535 bytes would wrap its length.
void PutString(TBmpBytes& Out, const std::string& S) {
  Out.U16(uint16_t(S.size()));
  Out.Raw(std::vector<uint8_t>(S.begin(), S.end()));
}

// The count is taken from Fields, so it agrees with the strings that follow. A test that needs a
// wrong count or a cut header writes the bytes by hand or patches them afterwards.
std::vector<uint8_t> Container(const TFields& Fields, const std::vector<uint8_t>& Payload) {
  TBmpBytes out;
  out.Raw({'K', 'V', 'G', 'F'}).U16(uint16_t(Fields.size()));
  for (const auto& [name, value] : Fields) {
    PutString(out, name);
    PutString(out, value);
  }
  out.Raw(Payload);
  return out.B;
}

// The order matters, because tests change fields by index: 0 is the file name, 1 the width, and
// pop_back drops the original size. That size stays "99" whatever the payload, so stores opening
// here also shows that it need not match.
TFields Standard(int W, int H) {
  return {{"File", "pic.bmp"}, {"Width", std::to_string(W)}, {"Height", std::to_string(H)}, {"OriginalSize", "99"}};
}

// A 2 × 1 32-bit BMP with an all-zero alpha channel.
std::vector<uint8_t> ZeroAlphaBmp() {
  // Height is left at the layout's default, which has to be 1 for these eight bytes to fill the
  // picture. Each pixel is blue, green, red, alpha.
  TBmpLayout s;
  s.Width = 2, s.Bits = 32;
  s.Data = {10, 20, 30, 0, 40, 50, 60, 0};
  return MakeBmpBytes(s);
}

// Callers ask for level 0 after the local stream reference is gone, so the store must itself keep
// what it still has to read.
Ref<TBitmapStore> Open(const std::vector<uint8_t>& Bytes, const String& Name) {
  Ref<TMemoryStream> s = StreamOf(Bytes);
  return LoadGfxContainer(s.Get(), Name, false, TLevelProcFactory());
}

TFColorA Px(TBitmap* B, int32_t X, int32_t Y) {
  TFColorA c[1];
  B->GetPixels32(c, 0, X, Y, 1);
  return c[0];
}

// Alpha is part of the test, so a transparent green does not pass.
bool IsGreen(TFColorA C) { return C.B == 0 && C.G == 255 && C.R == 0 && C.A == 255; }

}  // namespace

TEST(GfxContainer, LevelZeroIsTheBmpWithAlphaByName) {
  const std::vector<uint8_t> payload = RawDeflate(ZeroAlphaBmp());
  // Both rounds use the same bytes, and the "File" field says "pic.bmp" in both. Only the name
  // given to the loader differs, so that name decides whether zero alpha is kept (PNG, in upper
  // case too) or turned into 255.
  for (const auto& [name, alpha] : {std::pair<String, uint8_t>{u"pic.PNG", 0}, {u"pic.bmp", 255}}) {
    Ref<TBitmapStore> store = Open(Container(Standard(2, 1), payload), name);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Params.Size, (TPoint{2, 1}));
    EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8);
    TBitmap* b = store->GetLevelBitmap(0, nullptr, nullptr);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->PixelFormat, pfA8R8G8B8);
    const TFColorA c = Px(b, 1, 0);
    EXPECT_EQ(c.R, 60);
    EXPECT_EQ(c.A, alpha);
    // The profile only names the file.
    auto* profile = dynamic_cast<TDumpColorProfile*>(store->ColorProfile);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->Name, name);
    EXPECT_EQ(profile->Data.Length(), 0u);
  }
}

TEST(GfxContainer, HeaderFieldsAndTheirFailures) {
  const std::vector<uint8_t> payload = RawDeflate(ZeroAlphaBmp());
  TFields extra = Standard(2, 1);
  extra.push_back({"Comment", "x"});
  TFields repeated = Standard(2, 1);
  repeated.push_back({"Width", "7"});  // the first value counts
  EXPECT_TRUE(Open(Container(extra, payload), u"a.kvgfx"));
  Ref<TBitmapStore> r = Open(Container(repeated, payload), u"a.kvgfx");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Params.Size.X, 2);

  TFields badWidth = Standard(2, 1);
  badWidth[1].second = "12a";
  TFields missing = Standard(2, 1);
  missing.pop_back();
  // The huge size is 10,000,000,000 pixels, more than a 32-bit count can hold, although each side
  // alone would fit.
  TFields zero = Standard(0, 1), negative = Standard(2, -3), huge = Standard(100000, 100000);
  TFields lowerCase = Standard(2, 1);
  // Field names are matched with their case, so this counts as a missing "File".
  lowerCase[0].first = "file";
  const std::vector<std::vector<uint8_t>> refused = {
      Container({}, payload),  // N = 0: the required fields are missing
      Container(badWidth, payload),
      Container(missing, payload),
      Container(zero, payload),
      Container(negative, payload),
      Container(huge, payload),
      Container(lowerCase, payload),
      {'K', 'V', 'G', 'F', 1, 0, 4, 0, 'F', 'i', 'l', 'e', 7},  // one byte where a string starts
      {'K', 'V', 'G', 'F', 1},                                  // N cut
      {'K', 'V', 'G', 'X', 0, 0},
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    // With two bytes in front, a loader that rewound to 0 instead of to its starting position
    // would fail the check.
    std::vector<uint8_t> bytes = {9, 9};  // the container starts at 2
    bytes.insert(bytes.end(), refused[i].begin(), refused[i].end());
    Ref<TMemoryStream> s = StreamOf(bytes, 2);
    EXPECT_FALSE(LoadGfxContainer(s.Get(), u"a.kvgfx", true, TLevelProcFactory())) << i;
    EXPECT_EQ(s->GetPosition(), 2) << i;
    EXPECT_EQ(s->RefCount(), 1) << i;  // not freed
  }
}

TEST(GfxContainer, StringsRunningPastTheEndReadEmpty) {
  // The length says 5 but two bytes follow: the read succeeds with an empty text, and the initial
  // "x" proves the text is overwritten. With a single byte even the length is incomplete, and the
  // read fails.
  Ref<TMemoryStream> s = StreamOf({5, 0, 'a', 'b'});
  String text = u"x";
  EXPECT_TRUE(ReadGfxString(s.Get(), text));
  EXPECT_EQ(text, u"");
  Ref<TMemoryStream> one = StreamOf({5});
  EXPECT_FALSE(ReadGfxString(one.Get(), text));

  // The header goes on: the last field's value is empty and the payload is
  // empty, which shows as green.
  TBmpBytes out;
  std::vector<uint8_t> head = Container(Standard(3, 2), {});
  out.Raw(head);
  PutString(out, "Note");
  out.U16(50).Raw({1, 2, 3});
  // Byte 4 is the low byte of the count, right after the four letters. Container wrote 4 there,
  // and "Note" was appended by hand.
  out.B[4] = 5;  // five fields
  Ref<TBitmapStore> store = Open(out.B, u"a.kvgfx");
  ASSERT_TRUE(store);
  TBitmap* b = store->GetLevelBitmap(0, nullptr, nullptr);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Size(), (TPoint{3, 2}));
  EXPECT_TRUE(IsGreen(Px(b, 2, 1)));
}

TEST(GfxContainer, AnnouncedSizeAndFailedPayloads) {
  // Another announced size: the BMP as it is, the announced size for the
  // store only.
  Ref<TBitmapStore> store = Open(Container(Standard(20, 10), RawDeflate(ZeroAlphaBmp())), u"a.bmp");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size, (TPoint{20, 10}));
  EXPECT_EQ(store->GetLevelBitmap(0, nullptr, nullptr)->Size(), (TPoint{2, 1}));

  // Corrupt deflate data, and data that inflate to something that is no
  // BMP: opaque green of the announced size.
  const std::vector<std::vector<uint8_t>> payloads = {{0xFF, 0xFF, 0xFF, 0x00}, RawDeflate({'B', 'M', 1, 2, 3})};
  for (const auto& p : payloads) {
    store = Open(Container(Standard(4, 3), p), u"a.bmp");
    ASSERT_TRUE(store);
    TBitmap* b = store->GetLevelBitmap(0, nullptr, nullptr);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Size(), (TPoint{4, 3}));
    EXPECT_TRUE(IsGreen(Px(b, 3, 2)));
    // After the failed decode the store no longer holds the payload stream.
    EXPECT_EQ(static_cast<TGfxBitmapStore*>(store.Get())->Image->Payload, nullptr);
  }
}

TEST(GfxContainer, PartialStreamsPassTheirProgressOn) {
  const std::vector<uint8_t> bytes = Container(Standard(2, 1), RawDeflate(ZeroAlphaBmp()));
  Ref<TMemoryStream> whole = StreamOf(bytes);
  Ref<TPartialStream> item = TPartialStream::Create(whole.Get(), 0, int64_t(bytes.size()), false);
  int calls = 0;
  struct TCounter {
    // A pointer to the test's own counter, so the count can be read outside the handler.
    int* N;
    void On(TObject*) { ++*N; }
  } counter{&calls};
  item->SetOnProgress(TNotifyEvent::Of<&TCounter::On>(&counter), 256);
  Ref<TBitmapStore> store = LoadGfxContainer(item.Get(), u"a.kvgfx", false, TLevelProcFactory());
  ASSERT_TRUE(store);
  TStream* payload = static_cast<TGfxBitmapStore*>(store.Get())->Image->Payload;
  auto* window = dynamic_cast<TPartialStream*>(payload);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->ChunkSize, 256);
  EXPECT_TRUE(window->OnProgress == item->OnProgress);
  // Reading the header may already have reported progress, so only calls added by the decode
  // count.
  const int before = calls;
  ASSERT_TRUE(store->GetLevelBitmap(0, nullptr, nullptr));
  EXPECT_GT(calls, before);
}

TEST(BmpLoader, DecodesAtOpeningOrRestoresThePosition) {
  Ref<TMemoryStream> s = StreamOf(ZeroAlphaBmp());
  Ref<TBitmapStore> store = LoadBmpStore(s.Get(), u"a.bmp", false, TLevelProcFactory());
  ASSERT_TRUE(store);
  TBitmap* b = store->GetLevelBitmap(0, nullptr, nullptr);
  EXPECT_EQ(Px(b, 0, 0).A, 255);  // an empty alpha channel means opaque

  // Two refusals: a file cut after its third byte, and an 8-bit BMP whose colour table is too
  // short.
  TBmpLayout shortTable;
  shortTable.Bits = 8, shortTable.Table = {1};
  for (const auto& bytes : {std::vector<uint8_t>{'B', 'M', 0}, MakeBmpBytes(shortTable)}) {
    Ref<TMemoryStream> st = StreamOf(bytes);
    EXPECT_FALSE(LoadBmpStore(st.Get(), u"a.bmp", true, TLevelProcFactory()));
    EXPECT_EQ(st->GetPosition(), 0);
    EXPECT_EQ(st->RefCount(), 1);
  }
}

TEST(PictureLoaders, RegisteredInOrderContainerBmpJpeg) {
  std::vector<TImageLoaderFunc> order;
  for (const TImageLoader& l : ImageLoaders()) order.push_back(l.Loader);
  // A loader that is not registered gives order.size(), so the comparisons with the size also
  // prove that each one is present.
  auto at = [&](TImageLoaderFunc f) { return std::find(order.begin(), order.end(), f) - order.begin(); };
  ASSERT_LT(at(LoadGfxContainer), long(order.size()));
  EXPECT_LT(at(LoadGfxContainer), at(LoadBmpStore));
  EXPECT_LT(at(LoadBmpStore), at(LoadJpegBitmapStore));
  EXPECT_LT(at(LoadJpegBitmapStore), long(order.size()));

  // A container named ".bmp" goes to the container loader, a BMP to the BMP
  // loader.
  Ref<TMemoryStream> c = StreamOf(Container(Standard(2, 1), RawDeflate(ZeroAlphaBmp())));
  Ref<TBitmapStore> s1 = LoadBitmapStore(c.Get(), u"x.bmp", false, TLevelProcFactory());
  EXPECT_TRUE(dynamic_cast<TGfxBitmapStore*>(s1.Get()));
  Ref<TMemoryStream> b = StreamOf(ZeroAlphaBmp());
  Ref<TBitmapStore> s2 = LoadBitmapStore(b.Get(), u"x.bmp", false, TLevelProcFactory());
  // The class of the store tells which loader took the data, since both streams carry the same
  // name.
  EXPECT_TRUE(dynamic_cast<TWrapperBitmapStore*>(s2.Get()));
}
