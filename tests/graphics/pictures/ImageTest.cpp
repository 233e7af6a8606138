/*
 * Exercises the path from a stream to a picture: registered loaders are chosen by file extension,
 * the store they return makes and caches mip levels on demand, and images share that store by
 * reference count. TFakeStore takes the decoder's place and makes level 0 only, so smaller levels
 * have to come from halving. Its switches are set after Create but before the first level request,
 * because a level once made is cached. Several tests compare reference counts, budget use or live
 * objects to show who releases what.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvImageTags.h"
#include "tests/graphics/BitmapTestUtils.h"

namespace {

// A decoder store that makes level 0 only (a pattern in its native format)
// and counts what it is asked.
class TFakeStore : public TSysBitmapStore {
  KV_CLASS(TFakeStore)
  std::atomic<int32_t> Loads[8] = {};
  bool NilLevel0 = false;

  static Ref<TFakeStore> Create(TPoint Size, TPixelFormat* Format, const TLevelProcFactory& Factory = {}) {
    Ref<TFakeStore> s = New<TFakeStore>();
    s->Setup(u"fake.png", Size, Format, Factory);
    return s;
  }

  // The request is counted before it is judged. Returning with Entry untouched means the level was
  // not decoded: the store then halves the next larger level, or asserts if this was level 0.
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override {
    ++Loads[Level];
    if (Level != 0 || NilLevel0) return;
    // The decoder's size: before a quarter turn the picture lies on its side.
    TPoint size = Decoded.X ? Decoded : Params.Size;
    Ref<TSysBitmap> b = CreateSysBitmap(size.X, size.Y, Params.PixelFormat);
    const int32_t n = Params.PixelFormat->BytesPerPixel;
    // Bytes differ between neighbours in a row and between rows, so a misplaced pixel shows up; at
    // i = 1, y = 1 the byte is 29 + 71 + 3 = 103.
    for (int32_t y = 0; y < size.Y; ++y)
      for (int32_t i = 0; i < size.X * n; ++i) b->Rows[size_t(y)][i] = uint8_t(i * 29 + y * 71 + 3);
    if (Pixels) Pixels(b.Get());
    Entry = TLevelRec{b.Detach(), true, 0};
  }

  // Size of the bitmap LoadMipLevel makes; an X of 0 selects Params.Size. Quarter turns need it,
  // because the factory has swapped Params.Size by then.
  TPoint Decoded;
  void (*Pixels)(TSysBitmap*) = nullptr;
};

TFColorA At32(TBitmap* B, int32_t X, int32_t Y) { return static_cast<TSysBitmap*>(B)->Rows32[size_t(Y)][X]; }

// Returns a marker when nothing is thrown, so a search for the expected message finds nothing and
// the test fails. Other exceptions pass through.
template <class F>
std::string AssertionText(F Fn) {
  try {
    Fn();
  } catch (const EAssertionFailed& e) {
    return e.what();
  }
  return "<no assertion>";
}

// A level-procedure factory answering one procedure; a quarter turn swaps
// the picture's width and height.
struct TTurnFactory {
  TLevelProc Proc;
  bool Quarter;
  TLevelProc Make(TImageParams& P) {
    if (Quarter) std::swap(P.Size.X, P.Size.Y);
    return Proc;
  }
  // Binds this object by address, so it must outlive any call made through the factory.
  TLevelProcFactory Factory() { return TLevelProcFactory::Of<&TTurnFactory::Make>(this); }
};

}  // namespace

TEST(Image, MipLevelForSizeAndThePictureLimit) {
  // The answer is the smallest level still larger than the request in both directions, or else 0:
  // for 400, level 1 is 500 and level 2 only 250. Equality is not enough, so asking for 500 gives
  // level 0.
  EXPECT_EQ(1, MipLevelForSize(Point(1000, 1000), 400, 400));
  EXPECT_EQ(0, MipLevelForSize(Point(1000, 1000), 1000, 1000));
  EXPECT_EQ(0, MipLevelForSize(Point(1000, 1000), 500, 500));
  EXPECT_EQ(1, MipLevelForSize(Point(3, 3), 1, 1));
  EXPECT_EQ(0, MipLevelForSize(Point(1000, 1000), 2000, 100));
  EXPECT_THROW(MipLevelForSize(Point(10, 10), 0, 1), EAssertionFailed);

  EXPECT_TRUE(PictureSizeAllowed(16384, 16384));
  EXPECT_TRUE(PictureSizeAllowed(1, MaxPicturePixels));
  // One column more than 16384 * 16384 = 268435456 passes the limit. The product must not be
  // formed in a type that wraps: INT64_MAX squared is 1 modulo 2^64 and would look allowed.
  EXPECT_FALSE(PictureSizeAllowed(16385, 16384));
  EXPECT_FALSE(PictureSizeAllowed(65535, 65535));
  EXPECT_FALSE(PictureSizeAllowed(INT64_MAX, INT64_MAX));
  EXPECT_FALSE(PictureSizeAllowed(0, 5));
  EXPECT_FALSE(PictureSizeAllowed(5, -1));
}

TEST(Image, LevelsAreHalvedAndCachedPerFormat) {
  Ref<TFakeStore> s = TFakeStore::Create(Point(5, 3), pfR8G8B8);
  // Halving rounds up: 5 x 3 becomes 3 x 2, then 2 x 1.
  EXPECT_EQ(Point(3, 2), s->GetLevelBitmap(1, nullptr, nullptr)->Size());
  EXPECT_EQ(Point(2, 1), s->GetLevelBitmap(2, nullptr, nullptr)->Size());
  TBitmap* native = s->GetLevelBitmap(0, nullptr, nullptr);
  TBitmap* argb = s->GetLevelBitmap(0, pfA8R8G8B8, nullptr);
  EXPECT_NE(native, argb);
  EXPECT_EQ(argb, s->GetLevelBitmap(0, pfA8R8G8B8, nullptr));
  EXPECT_EQ(native, s->GetLevelBitmap(0, nullptr, nullptr));
  // Six requests over three levels decode once; level 0 then holds two bitmaps, one for each
  // format.
  EXPECT_EQ(1, s->Loads[0].load());
  EXPECT_EQ(2, s->Levels[0].Count);

  // Halved from level 0 with the binomial filter.
  Ref<TSysBitmap> want = CreateSysBitmap(3, 2, pfR8G8B8);
  HalveBitmap24(static_cast<TSysBitmap*>(native), want.Get());
  auto* level1 = static_cast<TSysBitmap*>(s->GetLevelBitmap(1, nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(want->Rows[1], level1->Rows[1], 9));
}

TEST(Image, PicturesWithAlphaHalvePremultiplied) {
  // Left half opaque red, right half transparent green.
  Ref<TFakeStore> s = TFakeStore::Create(Point(4, 4), pfA8R8G8B8);
  s->Pixels = [](TSysBitmap* b) {
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) b->Rows32[size_t(y)][x] = x < 2 ? TFColorA{0, 0, 255, 255} : TFColorA{0, 255, 0, 0};
  };
  TBitmap* straight = s->GetLevelBitmap(1, pfA8R8G8B8, nullptr);
  EXPECT_EQ(pfA8R8G8B8, straight->PixelFormat);
  // Pixel 1 lies over the transparent half and takes about a quarter of its weight from the red
  // column beside it: 255 / 4 is near 63. Averaging premultiplied colours keeps R near 255 after
  // dividing by alpha, and near 63 in the premultiplied form.
  const TFColorA edge = At32(straight, 1, 0);
  EXPECT_EQ(0, edge.G);  // no green bleeds in
  EXPECT_GE(edge.R, 250);
  EXPECT_NEAR(63, edge.A, 1);
  TBitmap* premultiplied = s->GetLevelBitmap(1, pfA8r8g8b8, nullptr);
  EXPECT_NE(straight, premultiplied);
  EXPECT_EQ(pfA8r8g8b8, premultiplied->PixelFormat);
  EXPECT_NEAR(63, At32(premultiplied, 1, 0).R, 1);
  // Level 0 in premultiplied form is a second cached bitmap.
  TBitmap* p0 = s->GetLevelBitmap(0, pfA8r8g8b8, nullptr);
  EXPECT_NE(s->GetLevelBitmap(0, pfA8R8G8B8, nullptr), p0);
  EXPECT_EQ(0, At32(p0, 3, 0).G);
}

// The lock is probed from another thread because a reentrant lock would let this one in again; if
// it were still held, join would hang.
TEST(Image, MissingLevelsAreAssertions) {
  Ref<TFakeStore> s = TFakeStore::Create(Point(4, 4), pfR8G8B8);
  s->NilLevel0 = true;
  EXPECT_NE(std::string::npos,
            AssertionText([&] { s->GetLevelBitmap(0, nullptr, nullptr); }).find("\"TFakeStore.GetMipLevel(0)\" Not Assigned"));
  EXPECT_NE(std::string::npos,
            AssertionText([&] { s->GetLevelBitmap(-1, nullptr, nullptr); }).find("TSysBitmapStore.GetMipLevel - Index<0"));
  // The lock was left on the way out.
  std::thread([&] { TScopedLock probe(s->LevelsLock); }).join();
}

TEST(Image, ConcurrentRequestsMakeEachLevelOnce) {
  Ref<TFakeStore> s = TFakeStore::Create(Point(64, 48), pfR8G8B8);
  std::vector<std::thread> threads;
  std::vector<TBitmap*> got(8);
  // i is captured by value and each thread writes its own element, so got needs no lock; it is
  // read only after the joins.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[size_t(i)] = s->GetLevelBitmap(2, nullptr, nullptr); });
  for (std::thread& t : threads) t.join();
  for (TBitmap* b : got) EXPECT_EQ(got[0], b);
  EXPECT_EQ(1, s->Loads[0].load());
  EXPECT_EQ(1, s->Levels[1].Count);
  EXPECT_EQ(1, s->Levels[2].Count);
  EXPECT_EQ(Point(16, 12), got[0]->Size());
}

TEST(Image, LevelProceduresTurnDecodedLevelsOnly) {
  // 180°: level 0 is turned; level 1 is the halving of the turned level 0.
  TTurnFactory half{LevelProcRotate180, false};
  Ref<TFakeStore> s = TFakeStore::Create(Point(4, 2), pfR8G8B8, half.Factory());
  Ref<TFakeStore> plain = TFakeStore::Create(Point(4, 2), pfR8G8B8);
  auto* turned = static_cast<TSysBitmap*>(s->GetLevelBitmap(0, nullptr, nullptr));
  auto* orig = static_cast<TSysBitmap*>(plain->GetLevelBitmap(0, nullptr, nullptr));
  // The turned top left pixel is the original bottom right one, row 1 and column 3.
  EXPECT_EQ(0, std::memcmp(orig->Rows24[1] + 3, turned->Rows24[0], 3));
  Ref<TSysBitmap> want = CreateSysBitmap(2, 1, pfR8G8B8);
  HalveBitmap24(turned, want.Get());
  // Six bytes are the two pixels of the 2 x 1 level. Running the procedure again on level 1 would
  // turn it back, which this comparison would catch.
  EXPECT_EQ(0, std::memcmp(want->Rows[0], static_cast<TSysBitmap*>(s->GetLevelBitmap(1, nullptr, nullptr))->Rows[0], 6));

  // 90° clockwise swaps width and height, in the parameters and the level.
  TTurnFactory quarter{LevelProcRotate90, true};
  Ref<TFakeStore> q = TFakeStore::Create(Point(4, 2), pfR8G8B8, quarter.Factory());
  // Create has already run the factory, which swapped Params.Size to 2 x 4. Decoded keeps the fake
  // bitmap at 4 x 2, so there is still something to turn.
  q->Decoded = Point(4, 2);
  EXPECT_EQ(Point(2, 4), q->Params.Size);
  auto* cw = static_cast<TSysBitmap*>(q->GetLevelBitmap(0, nullptr, nullptr));
  EXPECT_EQ(Point(2, 4), cw->Size());
  EXPECT_EQ(0, std::memcmp(orig->Rows24[1], cw->Rows24[0], 3));  // top left: the first column's bottom
  TTurnFactory back{LevelProcRotate270, true};
  Ref<TFakeStore> ccw = TFakeStore::Create(Point(4, 2), pfR8G8B8, back.Factory());
  ccw->Decoded = Point(4, 2);
  EXPECT_EQ(0, std::memcmp(orig->Rows24[0] + 3, static_cast<TSysBitmap*>(ccw->GetLevelBitmap(0, nullptr, nullptr))->Rows24[0], 3));
}

TEST(Image, TurnedCopiesAreChargedWhileTheyLive) {
  // A turned copy counts on the picture budget while the level it replaces
  // lives: only then for a level the store owns, for as long as the store
  // for one it does not; a grey level converted first is counted alike.
  TTurnFactory quarter{LevelProcRotate90, true};
  const int64_t base = PictureBudgetInUse();
  ResetPictureBudgetPeak();
  Ref<TFakeStore> owned = TFakeStore::Create(Point(4, 2), pfR8G8B8, quarter.Factory());
  owned->Decoded = Point(4, 2);
  owned->GetLevelBitmap(0, nullptr, nullptr);
  // The copy's 24 bytes appear in the peak alone: once the decoded bitmap is gone, the charge is
  // returned.
  EXPECT_EQ(PictureBudgetPeak() - base, 4 * 2 * 3);
  EXPECT_EQ(PictureBudgetInUse(), base);
  Ref<TFakeStore> grey = TFakeStore::Create(Point(4, 2), pfY8, quarter.Factory());
  grey->Decoded = Point(4, 2);
  grey->GetLevelBitmap(0, nullptr, nullptr);
  EXPECT_EQ(PictureBudgetInUse() - base, 4 * 2 * 2);  // three bytes a pixel where one was
  // Dropping the store returns its 16 bytes before the next measurement against base.
  grey = nullptr;
  Ref<TSysBitmap> picture = CreateSysBitmap(4, 2, pfR8G8B8);
  // The extra reference goes to the wrapper store and picture keeps its own, so the original lives
  // on beside the turned copy and all 24 bytes stay charged until the store goes.
  picture->AddRef();
  Ref<TWrapperBitmapStore> wrapped = TWrapperBitmapStore::Create(u"w", picture.Get(), true, quarter.Factory());
  wrapped->GetLevelBitmap(0, nullptr, nullptr);
  EXPECT_EQ(PictureBudgetInUse() - base, 4 * 2 * 3);
  wrapped = nullptr;
  EXPECT_EQ(PictureBudgetInUse(), base);
}

TEST(Image, TagsAndImages) {
  Ref<TFakeStore> s = TFakeStore::Create(Point(2, 2), pfR8G8B8);
  EXPECT_EQ(nullptr, TBitmapStore::FindTag<TTilesTag>(s.Get()));
  EXPECT_EQ(nullptr, s->Tags);
  EXPECT_EQ(nullptr, TBitmapStore::FindTag<TTilesTag>(nullptr));
  Ref<TTilesTag> tag = TTilesTag::Create(s.Get());
  EXPECT_EQ(tag.Get(), TBitmapStore::FindTag<TTilesTag>(s.Get()));
  EXPECT_EQ(nullptr, s->LockTags(false)->Get(1));
  s->UnlockTags();

  Ref<TImage> image = TImage::Create(s.Get());
  EXPECT_EQ(Point(2, 2), image->Params.Size);
  EXPECT_EQ(s->GetLevelBitmap(0, nullptr, nullptr), image->GetBitmap());
  Ref<TImage> clone = image->Clone();
  EXPECT_EQ(s.Get(), clone->Store);
  EXPECT_EQ(3, s->RefCount());
  EXPECT_THROW(TImage::Create(nullptr), EAssertionFailed);

  // Detach leaves raw references that the two free functions must release. The count covers
  // entries, not pictures: 2 includes the null slot and leaves refs[2] alone.
  std::vector<TImage*> refs = {image.Detach(), nullptr, clone.Detach()};
  EXPECT_EQ(2, FreeImageArray(refs, 2));
  EXPECT_EQ(nullptr, refs[0]);
  EXPECT_NE(nullptr, refs[2]);
  // The pointer is cleared on release, which is why the second call returns false instead of
  // releasing twice.
  EXPECT_TRUE(FreeImageRef(refs[2]));
  EXPECT_FALSE(FreeImageRef(refs[2]));
  EXPECT_EQ(0, FreeImageArray(refs, -1));
  EXPECT_EQ(1, s->RefCount());
}

TEST(Image, ImageFromBitmap) {
  EXPECT_EQ(nullptr, ImageFromBitmapHook(nullptr, true, u"x").Get());
  const int before = CountLive("TDirectBitmap");
  Ref<TDirectBitmap> direct = TDirectBitmap::Create(3, 2, pfA8R8G8B8);
  direct->FillRect(Rect(0, 0, 3, 2), TFColorA{1, 2, 3, 4});
  TDirectBitmap* raw = direct.Get();
  {
    Ref<TImage> image = ImageFromBitmapHook(direct.Detach(), true, u"d");
    EXPECT_EQ(1, image->Store->RefCount());
    // A direct-bitmap request is answered by the wrapped bitmap itself.
    EXPECT_EQ(raw, image->Store->GetLevelBitmap(0, pfA8R8G8B8, TDirectBitmap::Class()));
    EXPECT_EQ(Point(2, 1), image->Store->GetLevelBitmap(1, nullptr, nullptr)->Size());
  }
  EXPECT_EQ(before, CountLive("TDirectBitmap"));

  // A system bitmap not owned stays with its caller.
  Ref<TSysBitmap> sys = CreateSysBitmap(2, 2, pfR8G8B8);
  {
    Ref<TImage> image = ImageFromBitmap(sys.Get(), false, u"s");
    EXPECT_EQ(sys.Get(), image->GetBitmap());
  }
  EXPECT_EQ(1, sys->RefCount());
}

// ---------------------------------------------------------------------------
// The registry

namespace {

// Names of the fakes in the order they were asked. It outlives a test, so it is cleared before a
// case that checks it.
std::vector<std::string> gAsked;
int64_t gPngPosition = -1;

// Only peeks: the position is put back, so a refusal leaves the stream where it was. Fewer than
// eight bytes count as no match.
bool HasPngSignature(TStream* S) {
  uint8_t head[8] = {};
  const int64_t pos = S->GetPosition();
  const int32_t n = S->Read(head, 0, 8);
  S->SetPosition(pos);
  return n == 8 && head[0] == 0x89 && head[1] == 'P';
}

Ref<TBitmapStore> FakePngLoader(TStream* S, const String&, bool OwnsStream, const TLevelProcFactory&) {
  gAsked.push_back("png");
  gPngPosition = S->GetPosition();
  // Refusing comes before Free: a nil answer leaves an owned stream to the caller, and a loader
  // that answers takes it over. This one reads nothing later, so it releases the stream at once.
  if (!HasPngSignature(S)) return nullptr;
  if (OwnsStream) Free(S);
  return TFakeStore::Create(Point(2, 2), pfR8G8B8);
}

Ref<TBitmapStore> FakeNoneLoader(TStream*, const String&, bool, const TLevelProcFactory&) {
  gAsked.push_back("none");
  return nullptr;
}

TByteString PngLike() { return TByteString(std::string_view("\x89PNG\r\n\x1a\n-rest-", 14)); }

// Registers the two fakes for the life of the object, then puts the
// registry back so later suites in the process see the real loaders only.
class TFakeLoaders {
 public:
  TFakeLoaders() {
    RegisterImageLoader(FakeNoneLoader, {u"*.fakenone"});
    RegisterImageLoader(FakePngLoader, {u" png"});
  }
  ~TFakeLoaders() { RestoreImageLoaders(FSaved); }
  TFakeLoaders(const TFakeLoaders&) = delete;
  TFakeLoaders& operator=(const TFakeLoaders&) = delete;

 private:
  // This initializer runs before the constructor body, so it saves the registry without the fakes.
  std::vector<TImageLoader> FSaved = ImageLoaders();
};

}  // namespace

TEST(ImageRegistry, NormalizeExtMask) {
  // Leading blanks and the star go and a missing dot is added; text after the bar is kept.
  EXPECT_EQ(u".png", NormalizeExtMask(u"  *png"));
  EXPECT_EQ(u".png", NormalizeExtMask(u"*.png"));
  EXPECT_EQ(u".png", NormalizeExtMask(u".png"));
  EXPECT_EQ(u".gif|framesatlas", NormalizeExtMask(u"*.gif|framesatlas"));
  EXPECT_EQ(u"", NormalizeExtMask(u""));
  EXPECT_EQ(u".mp3", NormalizeExtMask(u"mp3"));
}

TEST(ImageRegistry, ExtensionsChooseTheLoaders) {
  TFakeLoaders fakes;
  // ".bmp" with PNG data reaches the ".png" loader at the stream's start.
  gAsked.clear();
  Ref<TStream> s = TStringStream::Create(PngLike());
  Ref<TBitmapStore> store = LoadBitmapStore(s.Get(), u"pic.bmp", false, {});
  EXPECT_TRUE(store);
  EXPECT_EQ(0, gPngPosition);
  EXPECT_EQ(std::vector<std::string>{"png"}, gAsked);
  // In capitals the extension is not turned into ".png".
  gAsked.clear();
  s->SetPosition(0);
  EXPECT_FALSE(LoadBitmapStore(s.Get(), u"PIC.BMP", false, {}));
  EXPECT_TRUE(gAsked.empty());
  // ".PNG" matches ".png" ignoring case.
  EXPECT_TRUE(LoadBitmapStore(s.Get(), u"pic.PNG", false, {}));
  // No extension: every loader in registration order.
  gAsked.clear();
  EXPECT_TRUE(LoadBitmapStore(s.Get(), u"noext", false, {}));
  // The nil answer of the first loader makes the search go on to the next.
  EXPECT_EQ((std::vector<std::string>{"none", "png"}), gAsked);
  EXPECT_EQ(1, s->RefCount());
}

TEST(ImageRegistry, OwnedStreamsAreReleasedWhenNoLoaderTakesThem) {
  TFakeLoaders fakes;
  Ref<TStream> s = TStringStream::Create(TByteString(std::string_view("plain text")));
  AddRef(s.Get());  // the reference handed over
  EXPECT_FALSE(LoadBitmapStore(s.Get(), u"a.png", true, {}));
  // The handed-over reference is released though the loader refused. With false below, a release
  // would take the last reference from s.
  EXPECT_EQ(1, s->RefCount());
  EXPECT_FALSE(LoadBitmapStore(s.Get(), u"a.png", false, {}));
  EXPECT_EQ(1, s->RefCount());
  // A loader that answers keeps or releases an owned stream itself.
  Ref<TStream> png = TStringStream::Create(PngLike());
  AddRef(png.Get());
  Ref<TImage> image = LoadImage(png.Get(), u"b.png", true);
  ASSERT_TRUE(image);
  EXPECT_EQ(1, png->RefCount());
  EXPECT_EQ(1, image->Store->RefCount());

  EXPECT_TRUE(LoadImageFromBytes(PngLike(), u"c.png"));
  // An unmatched extension and a missing file both give nil, not an exception.
  EXPECT_FALSE(LoadImageFromBytes(PngLike(), u"c.unknown"));
  EXPECT_EQ(nullptr, LoadImageFromFile(u"/nonexistent/folder/missing.png").Get());
}
