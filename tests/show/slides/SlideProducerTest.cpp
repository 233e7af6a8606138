// The slide producer (output geometry, producing slides, dialogs and
// effect-template slides) and the slide cache around the show clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/time/osTime.h"
#include "show/slides/kvGlmSlideUtils3.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "showdata/loader/kvGlmTimings2.h"
#include "tests/common/LogCapture.h"
#include "tests/show/ShowObjectsTestUtils.h"

using showtest::W;
using showwriter::ShowBuilder;

namespace {

// A show of Count slides, each 2000 ms long, with a 1000 ms dissolve into
// every slide when Effects is set (repeating).
ShowBuilder Slides(int Count, bool Effects) {
  // The arguments of AddSlide are end times on the show clock, so a slide at zero-based index i
  // starts at 2000 * i and the show is 2000 * Count long. With Count 3 the ends are 2000, 4000 and
  // 6000, index 1 starts at 2000, and a repeating show starts its second pass at 6000.
  ShowBuilder b;
  b.Main().Set("opt_repeat", "repeat");
  if (Effects) {
    b.Effects().Set("time", 1000);
    b.AddEffectDefinition("Fade", "dissolve", 2, true);
  }
  for (int i = 1; i <= Count; ++i) {
    ShowBuilder::Slide& s = b.AddSlide(2000 * i, Effects ? "Fade" : "quick");
    // The 1000 ms is set on the slide's own effect as well as in the Effects section. The tests
    // read it back as the duration of the effect into the slide and as OutEffectDuration of the
    // slide before.
    if (Effects) s.effect->Set("time", 1000);
  }
  return b;
}

// One slide designed at 1440 x 1080.
ShowBuilder Design1440() {
  ShowBuilder b = Slides(1, false);
  b.Main().Set("opt_scr_width", 1440).Set("opt_scr_height", 1080);
  return b;
}

// A producer over a show parsed from text, with its own host and a clock.
struct Producer {
  // Each object is built from the ones declared above it: the source needs the accessor and the
  // project, and the producer needs the source. Keep this order when adding a member.
  Ref<TIniFile> Project;
  Ref<TFileAccessor> Accessor;
  Ref<TGlmSource> Src;
  Ref<TSlideProducer> P;
  Ref<TTiming> Clock = TTiming::Create(0);

  explicit Producer(Ref<TIniFile> AProject, bool WithClock = true) : Project(std::move(AProject)) {
    Accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
    Src = TGlmSource::Create(Accessor.Get(), Project.Get(), false);
    P = TSlideProducer::Create(Src.Get(), false, TEffectResourceProvider(), nullptr);
    // Without this assignment ProduceSlide throws EAssertionFailed. WithClock exists so that a
    // test can reach that error; geometry and time queries do not need the clock.
    if (WithClock) P->CurrentTiming = TTimingRef(static_cast<ITiming*>(Clock.Get()));
  }
  explicit Producer(const ShowBuilder& B, bool WithClock = true) : Producer(showtest::ParseProject(B), WithClock) {}
  // The destructor body runs before any member is destroyed, so this reference to the producer
  // goes while Clock and Src still exist. Left to reverse declaration order, Clock would go first.
  ~Producer() { P = nullptr; }

  // Index counts on through the passes and is not limited to the slides of the show: -1 asks for
  // the time before the show, and SlideCount or more for a later pass.
  TSlideTiming Timing(int32_t Index) {
    TSlideTiming t;
    Src->GetSlideTiming(Index, t);
    return t;
  }
  // The moment the slide is gone from the output, which is the end of the transition into its
  // successor. With effects, index 3 ends its own time at 8000 and is still visible until 8000 +
  // 1000 = 9000.
  double End(int32_t Index) { return GetSpanOutEnd(Timing(Index)); }
};

TRect ViewRect(TSlideProducer* P, int32_t W, int32_t H) {
  TRect r;
  P->GetViewRect(r, TPoint{W, H});
  return r;
}

void ExpectRect(const TRect& R, int32_t L, int32_t T, int32_t Rt, int32_t B) {
  EXPECT_EQ(R.Left, L);
  EXPECT_EQ(R.Top, T);
  EXPECT_EQ(R.Right, Rt);
  EXPECT_EQ(R.Bottom, B);
}

// Installs a fixed tick source and a recording sleep while it lives.
struct FakeClock {
  // The state is static because the lambdas installed below capture nothing. All instances would
  // share it, so only one FakeClock may live at a time. Time stands still unless a test adds to
  // Now.
  static inline uint64_t Now = 0;
  static inline std::vector<uint32_t> Sleeps;
  FakeClock() {
    Now = 1000000;
    Sleeps.clear();
    os::test::SetTickSource([]() -> os::ULONGLONG { return Now; });
    os::test::SetSleepHook([](os::DWORD Ms) { Sleeps.push_back(Ms); });
    // InitTiming follows the swap of the tick source, here and in the destructor, so that it works
    // with the source then in force. Before the swap it would still see the old one.
    InitTiming();
  }
  ~FakeClock() {
    os::test::SetTickSource(nullptr);
    // The recorded sleeps do not advance Now, so code that sleeps sees the same tick before and
    // after.
    os::test::SetSleepHook(nullptr);
    InitTiming();
  }
};

// Records the cache's events and keeps a reference to every set it saw.
struct CacheEvents {
  int Produced = 0;
  int Changes = 0;
  std::vector<Ref<TDrawContainer>> Held;
  void OnProduced(TSlideCache*, TDrawContainer*) { ++Produced; }
  // Copying each Ref adds a reference, so containers that the cache later drops stay alive in
  // Held. Just the first Count entries of Items are read.
  void OnChanged(TSlideCache*, std::span<const Ref<TDrawContainer>> Items, int32_t Count) {
    ++Changes;
    for (int32_t i = 0; i < Count; ++i) Held.push_back(Items[size_t(i)]);
  }
  // The events are bound to this object's address, so it must not be moved between Attach and the
  // calls to Update.
  void Attach(TSlideCache* C) {
    C->OnSlideProduced = TSlideProducedEvent::Of<&CacheEvents::OnProduced>(this);
    C->OnSlidesChanged = TSlidesChangedEvent::Of<&CacheEvents::OnChanged>(this);
  }
};

// Gives the cached slide numbers in cache order, not wrapped to the show's length, so a test can
// compare order and content at once.
std::vector<int32_t> Indices(TSlideCache* C) {
  std::vector<int32_t> r;
  for (int32_t i = 0; i < C->Count; ++i) r.push_back(C->Items[i]->Index);
  return r;
}

using Ints = std::vector<int32_t>;

}  // namespace

// ---------------------------------------------------------------------------
// Output geometry

TEST(SlideProducer, FitAndCoverOfTheDesignSize) {
  Producer p(Design1440());
  p.P->SetScreenSize(TPoint{1920, 1080}, 100, 100, false);
  EXPECT_EQ(p.P->ViewWidth, 1440);
  EXPECT_EQ(p.P->ViewHeight, 1080);
  // Fit takes the smaller of 1920 / 1440 and 1080 / 1080, which is 1. The view keeps its 1440
  // width and the 480 left over is split, giving a left edge of 240.
  ExpectRect(ViewRect(p.P.Get(), 1920, 1080), 240, 0, 1680, 1080);
  TRect r;
  p.P->GetSlideRect(r);
  ExpectRect(r, 240, 0, 1680, 1080);
  EXPECT_FALSE(p.P->IsCoverMode());

  p.P->SetScreenSize(TPoint{1920, 1080}, 100, 100, true);
  EXPECT_TRUE(p.P->IsCoverMode());
  EXPECT_EQ(p.P->ViewWidth, 1920);
  EXPECT_EQ(p.P->ViewHeight, 1440);
  // Cover takes the larger factor, 1920 / 1440, so the height becomes 1080 * 4 / 3 = 1440. The
  // excess of 360 is halved and the view starts at -180 and ends at 1260.
  ExpectRect(ViewRect(p.P.Get(), 1920, 1080), 0, -180, 1920, 1260);
  // The stored slide rectangle is clipped to the output.
  p.P->GetSlideRect(r);
  ExpectRect(r, 0, 0, 1920, 1080);
  // The callback agrees with the clipped rectangle, 1920 x 1080, and not with the 1440 high view.
  EXPECT_EQ(p.P->SlideSizeCallback().X, 1920);
  EXPECT_EQ(p.P->SlideSizeCallback().Y, 1080);
  // An output without height has no slide rectangle.
  ExpectRect(ViewRect(p.P.Get(), 640, 0), 0, 0, 0, 0);
}

TEST(SlideProducer, ViewSizes) {
  struct Case {
    int Minor;           // 0: the builder's own
    const char* Ratio;   // "opt_scr_ratio", nullptr: none
    bool FullFixed;
    int DW, DH, OW, OH;  // design and output
    int VW, VH;          // view
  };
  // With MinorVersion 12 and ratio 2 the height is 1000 / 2 = 500. With 13 the same ratio has no
  // effect and the design size counts: 1000 * 1080 / 1920 = 562.5, which gives 562. The fixed 800
  // x 600 design stays as it is in 1920 x 1080, but shrinks by half to 400 x 300 in 400 x 400.
  const Case cases[] = {
      // 801.33 rounds to 801, odd below the output: 802; the odd height is
      // the output's own.
      {0, nullptr, false, 1440, 1080, 1000, 601, 802, 601},
      // Older shows take the output's aspect, or the stored ratio.
      {12, nullptr, false, 1920, 1080, 1000, 800, 1000, 800},
      {12, "2", false, 1920, 1080, 1000, 800, 1000, 500},
      {13, "2", false, 1920, 1080, 1000, 800, 1000, 562},
      // A fixed size fits without being enlarged.
      {0, nullptr, true, 800, 600, 1920, 1080, 800, 600},
      {0, nullptr, true, 800, 600, 400, 400, 400, 300},
  };
  // The loop variable must stay a reference: the trace gets the case number by subtracting the
  // array's address, which has no meaning for a copy.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    ShowBuilder b = Slides(1, false);
    b.Main().Set("opt_scr_width", c.DW).Set("opt_scr_height", c.DH);
    if (c.Minor) b.Main().Set("MinorVersion", c.Minor);
    if (c.Ratio) b.Main().Set("opt_scr_ratio", c.Ratio);
    if (c.FullFixed) b.Main().Set("opt_scr_fullfixedsize", 1);
    // The project is parsed from the builder here, so every setting has to be made before this
    // line.
    Producer p(b);
    EXPECT_EQ(p.P->FullFixedSize, c.FullFixed);
    p.P->SetScreenSize(TPoint{c.OW, c.OH}, 100, 100, false);
    EXPECT_EQ(p.P->ViewWidth, c.VW);
    EXPECT_EQ(p.P->ViewHeight, c.VH);
  }
}

TEST(SlideProducer, NarrowOutputScale) {
  Producer p(Design1440());
  // The height limits the fit: 20 * 1440 / 1080 = 26.67 rounds to 27, which is odd and below the
  // output's 30, so the width becomes 28.
  p.P->SetScreenSize(TPoint{30, 20}, 100, 100, false);
  ASSERT_EQ(p.P->ViewWidth, 28);
  ASSERT_EQ(p.P->ViewHeight, 20);
  TFloatPoint s;
  // GetScale returns false for a view narrower than 32, yet still fills in a usable size. The
  // width is raised to 32 and the height follows the view's aspect, 32 * 20 / 28 = 22.86.
  EXPECT_FALSE(p.P->GetScale(s));
  EXPECT_FLOAT_EQ(s.X, 32);
  EXPECT_FLOAT_EQ(s.Y, 32.0f * 20 / 28);
  p.P->SetScreenSize(TPoint{0, 0}, 100, 100, false);
  EXPECT_FALSE(p.P->GetScale(s));
  EXPECT_FLOAT_EQ(s.X, 32);
  // Without any view there is no aspect to keep, and 32 x 18 is 16:9. The 4:3 design would have
  // given 24.
  EXPECT_FLOAT_EQ(s.Y, 18);
  p.P->SetScreenSize(TPoint{1920, 1080}, 100, 100, false);
  EXPECT_TRUE(p.P->GetScale(s));
  EXPECT_FLOAT_EQ(s.X, 1440);
}

TEST(SlideProducer, HostGetsTheShowValues) {
  ShowBuilder b = Slides(4, false);
  b.Main().Set("opt_scr_width", 1440).Set("opt_scr_height", 1080);
  Producer p(b);
  ASSERT_TRUE(p.P->OwnsHost);
  TGlmSlideHost* h = p.P->Host;
  EXPECT_EQ(h->SlidesCount, 4);
  EXPECT_EQ(h->DesignSize.X, 1440);
  EXPECT_EQ(h->DesignSize.Y, 1080);
  EXPECT_TRUE(h->DecoderFlags[0] && h->DecoderFlags[1]);
  // The lookup ignores case and hands back the project's own section object, not a copy.
  EXPECT_EQ(p.P->FindSectionCallback(u"slide2"), p.Project->FindSection(u"Slide2"));
  // A later change of the design size has to reach both the producer and the host, so one value is
  // read from each.
  p.P->SetDesignSize(TPoint{800, 600});
  EXPECT_EQ(h->DesignSize.X, 800);
  EXPECT_EQ(p.P->DesignHeight, 600);
}

// ---------------------------------------------------------------------------
// Producing

TEST(SlideProducer, ProducedSlideSizeAndScale) {
  showtest::TestKinds kinds;
  Producer p(Slides(3, false));
  // At 50 % zoom the render size is twice the view.
  p.P->SetScreenSize(TPoint{1920, 1080}, 50, 50, false);
  Ref<TDrawContainer> c = p.P->ProduceSlide(1);
  ASSERT_TRUE(c->Slide);
  // Render size and scale cancel out: 1920 * 100 / 50 = 3840, and 3840 drawn at 50 % covers the
  // 1920 wide view again. Changing one without the other would alter the size on the output.
  EXPECT_FLOAT_EQ(c->SlideSize.X, 3840);
  EXPECT_FLOAT_EQ(c->SlideSize.Y, 2160);
  EXPECT_FLOAT_EQ(c->Slide->Size.X, 3840);
  EXPECT_FLOAT_EQ(c->Slide->GetScaleX(), 50);
  EXPECT_FLOAT_EQ(c->Slide->GetScaleY(), 50);
  EXPECT_EQ(c->Slide->Index, 1);
  EXPECT_EQ(c->Slide->Owner, p.P.Get());
  EXPECT_EQ(c->Slide->Host, p.P->Host);
  EXPECT_EQ(c->Slide->Name.View(), "Slide2");
  EXPECT_EQ(c->Index, 1);
  // The container refers to the slide's own filter object, so setting the time through either one
  // acts on the same transition.
  EXPECT_EQ(c->EffectFilter, c->Slide->EffectFilter.Get());
  EXPECT_DOUBLE_EQ(c->Slide->Start, 2000);
  EXPECT_DOUBLE_EQ(c->Slide->NextEffectBegin, 4000);
}

TEST(SlideProducer, LaterPassesAndTheTransition) {
  showtest::TestKinds kinds;
  Producer p(Slides(3, true));
  p.P->SetScreenSize(TPoint{640, 360}, 100, 100, false);
  const double length = p.Src->ShowLength;
  ASSERT_DOUBLE_EQ(length, 6000);
  // Number 7 in a show of 3 slides is index 1 in the third pass, as 7 = 2 * 3 + 1. The two
  // finished passes make a TimeOffset of 12000. The container's timing includes it and starts at
  // 14000, while the slide keeps its place within one pass, 2000.
  Ref<TDrawContainer> c = p.P->ProduceSlide(2 * 3 + 1);
  ASSERT_TRUE(c->Slide);
  EXPECT_EQ(c->Slide->Index, 1);
  EXPECT_DOUBLE_EQ(c->TimeOffset, 2 * length);
  EXPECT_DOUBLE_EQ(c->SlideTiming.Start, 2000 + 2 * length);
  EXPECT_DOUBLE_EQ(c->Slide->Start, 2000);
  ASSERT_TRUE(c->EffectFilter);
  ASSERT_TRUE(c->EffectFilter->Effect);
  EXPECT_DOUBLE_EQ(c->EffectFilter->Duration, 1000);
  // The container's time reaches the slide without the loop and the
  // transition from the slide's start in this pass.
  c->SetTime(2 * length + 2500);
  EXPECT_DOUBLE_EQ(c->Slide->LastTime, 2500);
  EXPECT_DOUBLE_EQ(c->EffectFilter->Time, 500);
  EXPECT_EQ(c->Timing.Get(), static_cast<ITiming*>(p.Clock.Get()));
}

TEST(SlideProducer, BeforeShowSlide) {
  ShowBuilder b = Slides(2, true);
  // The lowest byte of bcolor is red, so this value reads back as R 255 below.
  b.slides()[0].section->Set("bstyle", 1).Set("bcolor", 0x0000FF);
  Producer p(b);
  p.P->SetScreenSize(TPoint{640, 360}, 100, 100, false);
  // Index -1 is an empty slide shown until time 0. It has no transition of its own, but its
  // OutEffectDuration is the 1000 ms of the dissolve into slide 0, which needs something to
  // dissolve from.
  Ref<TDrawContainer> c = p.P->ProduceSlide(-1);
  ASSERT_TRUE(c->Slide);
  EXPECT_EQ(c->Index, -1);
  EXPECT_DOUBLE_EQ(c->Slide->Start, -1073741823);
  EXPECT_DOUBLE_EQ(c->Slide->NextEffectBegin, 0);
  EXPECT_DOUBLE_EQ(c->Slide->OutEffectDuration, 1000);
  EXPECT_FALSE(c->Slide->EffectFilter);
  EXPECT_FALSE(c->EffectFilter);
  EXPECT_EQ(c->Slide->GetChildCount(), 0);
  // The first slide's background.
  EXPECT_EQ(c->Slide->Background.Color1.R, 255);
}

TEST(SlideProducer, MissingSectionAndNoClock) {
  std::string text = Slides(3, false).Project().ToText(false);
  const size_t at = text.find("[Slide2]");
  ASSERT_NE(at, std::string::npos);
  // Renaming the header leaves the slide's times in place, so the timing lookup still succeeds
  // while the section lookup fails. The container must then carry index and timing without a
  // slide, and the slides after it keep their numbers.
  text.replace(at, 8, "[Other2]");
  {
    Producer p(showtest::ParseProject(text));
    p.P->SetScreenSize(TPoint{640, 360}, 100, 100, false);
    Ref<TDrawContainer> c = p.P->ProduceSlide(1);
    EXPECT_FALSE(c->Slide);
    EXPECT_FALSE(c->EffectFilter);
    EXPECT_EQ(c->Index, 1);
    EXPECT_DOUBLE_EQ(c->SlideTiming.Start, 2000);
    c->SetTime(100);  // nothing to set
  }
  Producer q(Slides(1, false), false);
  // A plain try block is used because the message text is checked, not just the exception type.
  try {
    q.P->ProduceSlide(0);
    FAIL() << "no error";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("TSlideProducer.CurrentTiming not Assigned"), std::string::npos);
  }
}

TEST(SlideProducer, LogLineOfEachProducedSlide) {
  testlog::LogCapture capture;
  Producer p(Slides(2, false));
  p.P->SetScreenSize(TPoint{640, 360}, 100, 100, false);
  p.P->ProduceSlide(5);
  // Exactly one line is expected, so setting up the producer and its screen size must not log
  // anything either.
  ASSERT_EQ(testlog::gLogged.size(), 1u);
  // Appended in place: operator+'s temporary draws GCC 12's false report of
  // a copy past its bounds.
  String expected(39, u'.');
  // The logged number is the one requested, 5, and not the wrapped index 1 in this show of 2
  // slides.
  expected += u" 5";
  EXPECT_TRUE(testlog::gLogged[0] == expected);
}

// Slides that all end at 0 make a show without length: the search stops at
// the last slide of the first pass.
TEST(SlideProducer, ShowWithoutLength) {
  ShowBuilder b;
  for (int i = 0; i < 3; ++i) b.AddSlide(0);
  Producer p(b);
  ASSERT_EQ(p.Src->SlideCount, 3);
  ASSERT_LE(p.Src->ShowLength, 0);
  // The preset 99 is no possible answer here, so a call that leaves the value unwritten fails the
  // check.
  int32_t first = 99;
  // With a length of 0 another pass brings the search no closer to 50000, so it would never get
  // there by walking on. The time before the show still maps to -1.
  p.P->GetSlideRange(50000, first);
  EXPECT_EQ(first, 2);
  p.P->GetSlideRange(-1, first);
  EXPECT_EQ(first, -1);
}

// ---------------------------------------------------------------------------
// Slides around a time

TEST(SlideCache, DepthThreeFollowsTheClock) {
  showtest::TestKinds kinds;
  Producer p(Slides(8, true));
  p.P->SetScreenSize(TPoint{640, 360}, 100, 100, false);
  FakeClock clock;
  // The false leaves the producer with the test, which works because p is declared first and so
  // outlives the cache.
  Ref<TSlideCache> cache = TSlideCache::Create(p.P.Get(), false, 3);
  CacheEvents ev;
  ev.Attach(cache.Get());
  // After the transition into slide 3.
  const double inside3 = GetSpanInEnd(p.Timing(3)) + 100;
  // One build per call.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(cache->Update(inside3));
    EXPECT_EQ(ev.Produced, i);
  }
  EXPECT_EQ(Indices(cache.Get()), (Ints{3, 4, 5}));
  // False means that the set already fits the time and nothing was done, which lets a caller loop
  // until the cache is full.
  EXPECT_FALSE(cache->Update(inside3));
  // During the transition into slide 4 slide 3 stays.
  const double end3 = p.End(3);
  ASSERT_GT(end3, p.Timing(3).NextEffectBegin);
  // The end itself, 9000, still belongs to slide 3. Dropping it here would take the outgoing
  // picture away on the last frame of the transition.
  EXPECT_FALSE(cache->Update(end3));
  EXPECT_EQ(Indices(cache.Get()), (Ints{3, 4, 5}));
  Ref<TDrawContainer> held = cache->Items[0];
  // Past it: 3 is dropped and 6 built.
  const int changes = ev.Changes;
  // A whole millisecond is added because a smaller step may not count:
  // BeforeShowUntilTheFirstEffectEnds shows 1000.4 treated like 1000.
  EXPECT_TRUE(cache->Update(end3 + 1));
  EXPECT_EQ(Indices(cache.Get()), (Ints{4, 5, 6}));
  EXPECT_EQ(ev.Produced, 4);
  // Dropping slide 3 and adding slide 6 are reported separately, hence two changes for a single
  // Update.
  EXPECT_EQ(ev.Changes, changes + 2);
  // The dropped container lives on in the hands that hold it.
  EXPECT_EQ(held->Index, 3);
  ASSERT_TRUE(held->Slide);
  // Setting the time on a dropped container must still work, since a holder may go on drawing it
  // after the cache has let it go.
  held->SetTime(end3);
  EXPECT_EQ(held->Slide->Index, 3);
}

TEST(SlideCache, DepthOneKeepsTheOutgoingSlide) {
  showtest::TestKinds kinds;
  Producer p(Slides(6, true));
  p.P->SetScreenSize(TPoint{640, 360}, 100, 100, false);
  FakeClock clock;
  Ref<TSlideCache> cache = TSlideCache::Create(p.P.Get(), false, 1);
  EXPECT_TRUE(cache->Update(GetSpanInEnd(p.Timing(3)) + 100));
  // This is 8500, halfway through the transition from slide 3 to slide 4, which ends at 9000. A
  // cache of depth 1 does not build slide 4 ahead at this point.
  const double during = p.Timing(3).NextEffectBegin + 500;
  ASSERT_LT(during, p.End(3));
  EXPECT_FALSE(cache->Update(during));
  EXPECT_EQ(Indices(cache.Get()), (Ints{3}));
  // After the transition: 4 comes, 3 stays as the last one, then goes.
  EXPECT_TRUE(cache->Update(p.End(3) + 1));
  EXPECT_EQ(Indices(cache.Get()), (Ints{3, 4}));
  EXPECT_TRUE(cache->Update(p.End(3) + 1));
  EXPECT_EQ(Indices(cache.Get()), (Ints{4}));
}

TEST(SlideCache, BeforeShowUntilTheFirstEffectEnds) {
  Producer p(Slides(3, true));
  ASSERT_DOUBLE_EQ(p.Timing(-1).OutEffectDuration, 1000);
  struct Case {
    double Time;
    int32_t First;
  };
  // The times jump back and forth on one producer, so an answer must not depend on the query
  // before it. Index 5 is the last slide of the second pass: its time ends at 12000 and the
  // dissolve into index 6 at 13000, so 13001 is the first time listed that gives 6.
  for (const Case& c : {Case{0, -1}, Case{999.6, -1}, Case{1000, -1}, Case{1000.4, -1}, Case{1001, 0},
                        Case{2999, 0}, Case{0, -1}, Case{-5e9, -1}, Case{13000, 5}, Case{13001, 6}, Case{500, -1}}) {
    int32_t first = 99;
    p.P->GetSlideRange(c.Time, first);
    EXPECT_EQ(first, c.First) << c.Time;
  }
}

TEST(SlideCache, RebuildsAfterASizeChange) {
  showtest::TestKinds kinds;
  Producer p(Slides(5, false));
  p.P->SetScreenSize(TPoint{640, 360}, 100, 100, false);
  FakeClock clock;
  Ref<TSlideCache> cache = TSlideCache::Create(p.P.Get(), true, 3);
  // Created with true, the cache gives up a reference to the producer when it goes. This extra one
  // balances that and keeps p.P valid to the end of the test.
  p.P.Get()->AddRef();  // the cache's own reference
  CacheEvents ev;
  ev.Attach(cache.Get());
  const double t = 500;
  while (cache->Update(t)) {
  }
  ASSERT_EQ(Indices(cache.Get()), (Ints{0, 1, 2}));
  // Filling the cache step by step does not sleep; the pauses belong to the rebuild after a size
  // change.
  ASSERT_TRUE(FakeClock::Sleeps.empty());

  p.P->SetScreenSize(TPoint{1280, 720}, 100, 100, false);
  FakeClock::Now += 1000;
  const int produced = ev.Produced;
  // Unlike the first fill, a rebuild replaces all three slides within one call, with a sleep of 50
  // ms for each. Spread over several calls it would leave slides of different sizes in the set.
  EXPECT_TRUE(cache->Update(t));
  EXPECT_EQ(ev.Produced, produced + 3);
  EXPECT_EQ(FakeClock::Sleeps, (std::vector<uint32_t>{50, 50, 50}));
  EXPECT_EQ(cache->LastRebuildTick, uint32_t(GetTickMs()));
  for (int32_t i = 0; i < cache->Count; ++i) EXPECT_FLOAT_EQ(cache->Items[i]->SlideSize.X, 1280);
  EXPECT_EQ(Indices(cache.Get()), (Ints{0, 1, 2}));
  EXPECT_FALSE(cache->Update(t));

  // The next size change waits for 100 ms since the last rebuild.
  p.P->SetScreenSize(TPoint{640, 360}, 100, 100, false);
  // At 99 ms Update refuses and at 100 ms it rebuilds, so the limit is inclusive. The refused call
  // must not restart the wait, or the next one would fail too.
  FakeClock::Now += 99;
  EXPECT_FALSE(cache->Update(t));
  FakeClock::Now += 1;
  EXPECT_TRUE(cache->Update(t));
  EXPECT_EQ(FakeClock::Sleeps.size(), 6u);

  // Too narrow for a render width of 32: no rebuilds.
  p.P->SetScreenSize(TPoint{30, 20}, 100, 100, false);
  // The clock is moved well past the 100 ms wait, so the false below can come from the width
  // alone.
  FakeClock::Now += 1000;
  EXPECT_FALSE(cache->Update(t));
}

// ---------------------------------------------------------------------------
// Dialogs and effect-template slides

namespace {

// Stands in for the player's dialog maker: a plain slide, the arguments
// recorded.
struct DialogHook {
  static inline std::vector<String> Names;
  static inline std::vector<bool> Pauses;
  // The initializer runs before the constructor body, so the hook in force is saved before it is
  // replaced. A copy would put the old hook back when it is destroyed, while the original still
  // needs Make, and so copying is deleted.
  TCreateDialogHook Previous = CreateDialogHook;
  DialogHook() {
    Names.clear();
    Pauses.clear();
    CreateDialogHook = &Make;
  }
  ~DialogHook() { CreateDialogHook = Previous; }
  DialogHook(const DialogHook&) = delete;
  DialogHook& operator=(const DialogHook&) = delete;
  static Ref<TGlmSlide> Make(TGlmSlideHost* Host, TRefObject* Owner, const String& Name, bool Pause) {
    Names.push_back(Name);
    Pauses.push_back(Pause);
    return TGlmSlide::Create(Host, 0, Owner);
  }
};

ShowBuilder DialogShow() {
  ShowBuilder b = Slides(2, false);
  // Custom name N leads to the section dialog_N_. Both dialog_2_ and dialog_3_ set "help", to show
  // that the first one wins.
  b.Section("dialog_1_").Set("DialogPause", 0);
  b.Section("dialog_2_").Set("help", 1);
  b.Section("dialog_3_").Set("help", 1);
  b.Main().Set("opt_customdialogscount", 2).Set("custom_dialog1", "Other").Set("custom_dialog2", "About");
  // A decoy: "About" is also custom_dialog2, and the custom name takes precedence over a section
  // with the literal name.
  b.Section("dialog_About");
  b.Section("dialog_Intro");
  return b;
}

}  // namespace

TEST(SlideDialogs, SectionChoice) {
  showtest::TestKinds kinds;
  DialogHook hook;
  Producer p(DialogShow());
  p.P->SetScreenSize(TPoint{640, 360}, 100, 100, false);
  struct Case {
    const char16_t* Name;
    const char* Section;  // nullptr: no dialog
  };
  const Case cases[] = {
      {u"help", "dialog_2_"},       // the first with "help" set
      {u"about", "dialog_2_"},      // custom_dialog2, any case
      {u"ABOUT", "dialog_2_"},
      {u"Other", "dialog_1_"},
      {u"Intro", "dialog_Intro"},   // no custom name: the name itself
      {u"Missing", nullptr},
      {u"HELP", nullptr},           // "help" only as written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(showtest::U(c.Name));
    DialogHook::Names.clear();
    Ref<TGlmSlide> d = p.P->CreateDialog(c.Name);
    if (!c.Section) {
      EXPECT_FALSE(d);
      // When no section is found the maker must not be called at all.
      EXPECT_TRUE(DialogHook::Names.empty());
      continue;
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Name.View(), c.Section);
    ASSERT_EQ(DialogHook::Names.size(), 1u);
    // The maker receives the name as requested, in the caller's spelling, while the finished slide
    // is named after the section that was chosen.
    EXPECT_TRUE(DialogHook::Names[0] == c.Name);
  }
}

TEST(SlideDialogs, LoadedWithOwnTimes) {
  showtest::TestKinds kinds;
  DialogHook hook;
  ShowBuilder b = DialogShow();
  b.Section("dialog_Intro").Set("ScaleMode", 0);
  Producer p(b);
  p.P->SetScreenSize(TPoint{1920, 1080}, 100, 100, false);
  Ref<TGlmSlide> d = p.P->CreateDialog(u"Other");
  ASSERT_TRUE(d);
  EXPECT_EQ(DialogHook::Pauses.back(), false);  // "DialogPause" 0
  // A dialog has no entry among the show's times, so its index there is -1 and every time is 0.
  // Size and scale still come from the producer's current output.
  EXPECT_EQ(d->TimesIndex, -1);
  EXPECT_DOUBLE_EQ(d->Start, 0);
  EXPECT_DOUBLE_EQ(d->NextEffectBegin, 0);
  EXPECT_DOUBLE_EQ(d->InEffectDuration, 0);
  EXPECT_DOUBLE_EQ(d->OutEffectDuration, 0);
  EXPECT_DOUBLE_EQ(d->LastTime, 0);
  EXPECT_FLOAT_EQ(d->Size.X, 1920);
  EXPECT_FLOAT_EQ(d->GetScaleX(), 100);
  EXPECT_EQ(d->Owner, p.P.Get());
  ASSERT_TRUE(p.P->CreateDialog(u"Intro"));
  EXPECT_EQ(DialogHook::Pauses.back(), true);  // the default
}

TEST(SlideDialogs, NoMakerNoDialog) {
  Producer p(DialogShow());
  const TCreateDialogHook previous = CreateDialogHook;
  CreateDialogHook = nullptr;
  // EXPECT is needed here: a failing ASSERT would return at once and leave the hook empty for the
  // tests that follow.
  EXPECT_FALSE(p.P->CreateDialog(u"help"));
  CreateDialogHook = previous;
}

TEST(SlideDialogs, TemplateSlides) {
  showtest::TestKinds kinds;
  ShowBuilder b = Slides(1, false);
  b.Section("effect_Own").Set("CustomEffTime", 3500);
  b.Section("effect_Plain");
  Producer p(b);
  p.P->SetScreenSize(TPoint{640, 360}, 100, 100, false);
  EXPECT_FALSE(p.P->CreateTemplateSlide(nullptr));
  // The two slides are created in separate statements because the check below depends on their
  // order. Only the difference of the indices is compared, as the counter's start depends on what
  // ran earlier in the process.
  Ref<TGlmSlide> a = p.P->CreateTemplateSlide(p.Project->FindSection(u"effect_Own"));
  Ref<TGlmSlide> c = p.P->CreateTemplateSlide(p.Project->FindSection(u"effect_Plain"));
  ASSERT_TRUE(a && c);
  // The pass counter is process-wide and grows by one per slide.
  EXPECT_EQ(c->Index, a->Index + 1);
  EXPECT_DOUBLE_EQ(a->Start, 0);
  EXPECT_DOUBLE_EQ(a->NextEffectBegin, 3500);
  // Without "CustomEffTime" a template slide lasts 2000 ms; with it, the given 3500 becomes the
  // time of the next effect.
  EXPECT_DOUBLE_EQ(c->NextEffectBegin, 2000);
  EXPECT_EQ(c->TimesIndex, -1);
  EXPECT_FLOAT_EQ(c->Size.X, 640);
  EXPECT_FLOAT_EQ(c->GetScaleY(), 100);
}
