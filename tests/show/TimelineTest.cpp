// The show's time line, effect definitions, slide order, project queries and
// slide transitions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/kvRuntime.h"
#include "foundation/kxExceptions.h"
#include "show/loader/GlmEffManager.h"
#include "show/loader/kvGlmFileAccessor2.h"
#include "show/loader/kvGlmSlideRandom.h"
#include "show/loader/kvGlmSource2.h"
#include "show/loader/kvGlmTimings2.h"
#include "show/loader/kvGlmUtils.h"
#include "tests/show/ShowTestUtils.h"

using showtest::U;
using showtest::W;
using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

// Writing leaves the stream at its end, so it is rewound before parsing. A failed parse marks the
// test as failed but still hands back the tree, and the test runs on.
Ref<TIniFile> LoadText(const std::string& text) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size()), int32_t(text.size()));
  m->SetPosition(0);
  Ref<TIniFile> ini = TIniFile::Create();
  EXPECT_TRUE(ini->LoadFromStream(m.Get()));
  return ini;
}

Ref<TIniFile> Load(const ShowBuilder& b) { return LoadText(b.Project().ToText(false)); }

// Holds the project tree and the accessor for as long as the source made from their raw pointers.
// Tests also read Project afterwards, to see the options that creating the source wrote into it.
struct Source {
  Ref<TIniFile> Project;
  Ref<TFileAccessor> Accessor;
  Ref<TGlmSource> Src;
  explicit Source(Ref<TIniFile> p) : Project(std::move(p)) {
    Accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
    Src = TGlmSource::Create(Accessor.Get(), Project.Get(), false);
  }
};

void ExpectTiming(const TSlideTiming& t, double a, double b, double c, double d) {
  EXPECT_DOUBLE_EQ(t.Start, a);
  EXPECT_DOUBLE_EQ(t.NextEffectBegin, b);
  EXPECT_DOUBLE_EQ(t.InEffectDuration, c);
  EXPECT_DOUBLE_EQ(t.OutEffectDuration, d);
}

// Three slides at 3000, 5000, 9000 with definitions of effect time 1000.
ShowBuilder ThreeSlides(const char* repeat) {
  ShowBuilder b;
  b.Main().Set("opt_repeat", repeat);
  b.Effects().Set("time", 1000);
  b.AddEffectDefinition("Fade", "dissolve", 2, true);
  // The numbers are end positions, not lengths: the slides span 3000, 2000 and 4000, and the whole
  // show lasts 9000.
  for (int64_t end : {3000, 5000, 9000}) b.AddSlide(end, "Fade").effect->Set("time", 1000);
  return b;
}

// The upward search the time line is defined by.
int32_t UpwardSearch(TGlmSource* s, double t) {
  // Starts at -1, the span before the first slide. Both ends of a span count as inside, so the
  // first match gives a shared boundary to the earlier slide: with ends 3000 and 5000, time 3000
  // is slide 0.
  for (int32_t i = -1; i < 1000000; ++i) {
    TSlideTiming x;
    s->GetSlideTiming(i, x);
    if (x.Start <= t && t <= x.NextEffectBegin) return i;
  }
  // No lookup answers -999, so a time that no span holds fails the comparison instead of searching
  // on without end.
  return -999;
}

}  // namespace

TEST(ShowTimeline, MinimalShowRecords) {
  Source s(Load(showwriter::MinimalShow()));
  ASSERT_EQ(s.Src->SlideCount, 3);
  TSlideTiming t;
  s.Src->GetSlideTiming(0, t);
  // An effect shows up in two records: the 1000 by which slide 1 comes in is also the outgoing
  // time of slide 0. Slide 2 has no effect, so slide 1 goes out in 0.
  ExpectTiming(t, 0, 3000, 0, 1000);
  s.Src->GetSlideTiming(1, t);
  ExpectTiming(t, 3000, 6000, 1000, 0);
  s.Src->GetSlideTiming(2, t);
  ExpectTiming(t, 6000, 9000, 0, 0);
  EXPECT_DOUBLE_EQ(s.Src->ShowLength, 9000);
  double time = 0;
  float smooth = 0;
  Ref<TGlmEffect> e = s.Src->CreateSlideEffect(1, time, smooth);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->TypeId, 1);
  EXPECT_DOUBLE_EQ(time, 1000);
}

TEST(ShowTimeline, RepeatingTimings) {
  Source s(Load(ThreeSlides("repeat")));
  TSlideTiming t;
  s.Src->GetSlideTiming(1, t);
  ExpectTiming(t, 3000, 5000, 1000, 1000);
  // In a repeating show the first slide follows the last one, so the last slide goes out with the
  // first slide's effect time.
  s.Src->GetSlideTiming(2, t);
  EXPECT_DOUBLE_EQ(t.OutEffectDuration, 1000);
  // The index runs on through the rounds and the result is the slide within the show: 4 is slide 1
  // of the second round, its times moved by 9000 from 3000 and 5000 to 12000 and 14000.
  EXPECT_EQ(s.Src->GetSlideTiming(4, t), 1);
  ExpectTiming(t, 12000, 14000, 1000, 1000);
  // Indices below 0 give -1 and still fill the record. The span of -1 ends at 0, where the show
  // begins, and goes out with the first slide's effect; the one answered for -3 ends where that of
  // -1 starts.
  EXPECT_EQ(s.Src->GetSlideTiming(-1, t), -1);
  ExpectTiming(t, -1073741823, 0, 0, 1000);
  EXPECT_EQ(s.Src->GetSlideTiming(-3, t), -1);
  ExpectTiming(t, -2147483647, -1073741823, 0, 0);

  Source c(Load(ThreeSlides("close")));
  // Without a next round nothing follows the last slide, so it has no outgoing effect.
  c.Src->GetSlideTiming(2, t);
  EXPECT_DOUBLE_EQ(t.OutEffectDuration, 0);
}

TEST(ShowTimeline, LongEffectIsCutToSpan) {
  ShowBuilder b = ThreeSlides("repeat");
  // Slide 1 spans 3000 to 5000, so its incoming effect of 2500 is cut to 2000. The outgoing time
  // of slide 0, whose span is 3000, stays at 2500: the two records of one effect can differ.
  b.slides()[1].effect->Set("time", 2500);
  Source s(Load(b));
  TSlideTiming t;
  s.Src->GetSlideTiming(1, t);
  EXPECT_DOUBLE_EQ(t.InEffectDuration, 2000);
  s.Src->GetSlideTiming(0, t);
  EXPECT_DOUBLE_EQ(t.OutEffectDuration, 2500);
}

TEST(ShowTimeline, DecreasingSynchPositionFails) {
  ShowBuilder b = ThreeSlides("repeat");
  Ref<TIniFile> p = Load(b);
  // Put into the parsed tree, 2000 lies below the 3000 where the first slide ends, so the
  // positions run backwards and creating the source must raise.
  p->WriteInteger(u"Times", u"opt_synchpos2", 2000);
  Ref<TFileAccessor> a = TFileAccessor::Create(New<TRealFileSource>().Get());
  try {
    TGlmSource::Create(a.Get(), p.Get(), false);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Incorrect time"), std::string::npos);
  }
}

TEST(ShowTimeline, SlideAtTime) {
  Source s(Load(ThreeSlides("repeat")));
  // An end belongs to its own slide: 3000 is slide 0, 3000.5 slide 1, and 18000, the end of the
  // second round, index 5. NaN and times at or before 0 give -1. The literal answers matter for
  // -2e9, which lies before the span of -1 and which the upward search would not find.
  struct Case {
    double t;
    int32_t want;
  } cases[] = {{0, -1}, {-5, -1}, {3000, 0}, {3000.5, 1}, {9500, 3}, {9000, 2}, {18000, 5},
               {-2e9, -1}, {NAN, -1}};
  for (const auto& c : cases) EXPECT_EQ(s.Src->GetSlideAtTime(c.t), c.want) << c.t;
  for (double t : {1.0, 2999.0, 3000.0, 5000.0, 8999.5, 9000.0, 9000.25, 27000.0})
    EXPECT_EQ(s.Src->GetSlideAtTime(t), UpwardSearch(s.Src.Get(), t)) << t;
}

TEST(ShowTimeline, SlideAtTimeMatchesUpwardSearch) {
  ShowBuilder b;
  // The fixed seed makes the same show and the same random times on every run with the same
  // library.
  std::mt19937 rng(7);
  int64_t end = 0;
  for (int i = 0; i < 100; ++i) {
    // Spans are 0, 500 or 1000 long. The upward search passes over a slide of length 0, since the
    // slide before it already ends at that time; the tested lookup must do the same.
    end += int64_t(rng() % 3) * 500;  // some spans of length 0
    b.AddSlide(end, "quick");
  }
  Source s(Load(b));
  // With 100 slides, 300 indices cover three rounds. Both ends of each span and a point just past
  // it are probed, as a lookup is most likely to be one slide off there.
  for (int32_t i = 0; i < 300; ++i) {
    TSlideTiming t;
    s.Src->GetSlideTiming(i, t);
    for (double v : {t.Start, t.NextEffectBegin, t.NextEffectBegin + 0.5})
      EXPECT_EQ(s.Src->GetSlideAtTime(v), UpwardSearch(s.Src.Get(), v)) << v;
  }
  std::uniform_real_distribution<double> d(-10, 3 * s.Src->ShowLength);
  for (int i = 0; i < 200; ++i) {
    const double v = d(rng);
    EXPECT_EQ(s.Src->GetSlideAtTime(v), UpwardSearch(s.Src.Get(), v)) << v;
  }
}

TEST(ShowTimeline, EmptyShowAndZeroLength) {
  ShowBuilder b;
  Source s(Load(b));
  TSlideTiming t;
  // With no slides any index falls back to -1 and the span up to 0, here without an outgoing
  // effect because no slide follows.
  EXPECT_EQ(s.Src->GetSlideTiming(5, t), -1);
  ExpectTiming(t, -1073741823, 0, 0, 0);
  EXPECT_EQ(s.Src->GetSlideAtTime(100), -1);
  EXPECT_DOUBLE_EQ(s.Src->GetEffectTime(0), 0);
  // Both start at 1 so that the check below proves the call sets the time to 0 even when it makes
  // no effect.
  double time = 1;
  float sm = 1;
  EXPECT_FALSE(s.Src->CreateSlideEffect(0, time, sm));
  EXPECT_EQ(time, 0);

  ShowBuilder z;
  z.AddSlide(0, "quick");
  z.AddSlide(0, "quick");
  Source zs(Load(z));
  // Both slides have length 0, so repeating the show never reaches 50. The lookup must still end,
  // and it answers the last slide.
  EXPECT_EQ(zs.Src->GetSlideAtTime(50), 1);
}

TEST(ShowTimeline, EndActionAndRunApp) {
  ShowBuilder b = ThreeSlides("repeat");
  b.slides()[0].section->Set("Pers_EndAction", "Loop");
  b.slides()[1].section->Set("Pers_EndAction", "timer");
  b.slides()[1].section->Set("Pers_RunApp", 1).Set("RunAppFN", "viewer");
  b.slides()[2].section->Set("Pers_RunApp", 1).Set("RunAppFN", "");
  Source s(Load(b));
  double own = -1;
  // Slide 0 asks for "Loop" and gets an end action; "timer" on slide 1 and no entry on slide 2
  // give none.
  EXPECT_TRUE(s.Src->GetEndAction(0, own));
  EXPECT_DOUBLE_EQ(own, 2000);  // 3000 less the incoming 1000
  EXPECT_FALSE(s.Src->GetEndAction(1, own));
  EXPECT_FALSE(s.Src->GetEndAction(2, own));
  String app;
  EXPECT_TRUE(s.Src->GetRunApp(1, app));
  EXPECT_EQ(U(app), "viewer");
  // The flag alone is not enough: an empty program name means nothing is run.
  EXPECT_FALSE(s.Src->GetRunApp(2, app));

  // The first source was built from the text as it was, so the builder can be changed and loaded
  // again. In a manual show slide 2 has an end action without an entry of its own, with an own
  // time of 0.
  b.Main().Set("opt_manualshow", 1);
  Source m(Load(b));
  EXPECT_TRUE(m.Src->GetEndAction(2, own));
  EXPECT_DOUBLE_EQ(own, 0);
}

TEST(ShowTimeline, ScreenSaverProgramAndOptions) {
  ShowBuilder b = ThreeSlides("close");
  b.Main().Set("opt_scr_hidercolor", 255).Set("opt_repeat", "whatever");
  {
    // The unknown repeat word is read as mode 0, and the colour number 255 lands in red, its
    // lowest byte being red.
    Source s(Load(b));
    EXPECT_EQ(s.Src->RepeatMode, 0);
    EXPECT_EQ(s.Src->HiderColor.R, 255);
    EXPECT_EQ(s.Src->HiderColor.B, 0);
    EXPECT_EQ(U(s.Project->ReadString(u"Main", u"opt_ssaver", u"")), "0");
  }
  // The program name is shared by the whole process and takes effect while the source is created.
  // It is therefore set just before and cleared right after, so that later tests don't run as a
  // screen saver. The upper-case extension counts too.
  glmsource::test::SetProgramName(u"/usr/bin/player.SCR");
  Source s(Load(ThreeSlides("close")));
  glmsource::test::SetProgramName(String());
  EXPECT_TRUE(s.Src->ScreenSaverMode);
  EXPECT_EQ(U(s.Project->ReadString(u"Main", u"opt_scr_full", u"")), "1");
  // Screen saver mode overrides the project, which asked for "close".
  EXPECT_EQ(U(s.Project->ReadString(u"Main", u"opt_repeat", u"")), "repeat");
}

TEST(ShowTimeline, SlideIds) {
  ShowBuilder b;
  // The id is a file name without folder and extension. It comes from slideid, else from Picture,
  // where a trailing backslash is dropped, else from the slide's image. Ids need not be unique:
  // the first two slides are both "b".
  b.AddSlide(1000).section->Set("slideid", "C:\\a\\b.jpg");
  b.AddSlide(2000).section->Set("Picture", "x/y/b.jpg\\");
  auto& third = b.AddSlide(3000);
  b.AddImage(*third.root, "P", "dir/main.png").Add("ImageIndex", 1);
  Source s(Load(b));
  EXPECT_EQ(U(s.Src->Slides[0].SlideId), "b");
  EXPECT_EQ(U(s.Src->Slides[1].SlideId), "b");
  EXPECT_EQ(U(s.Src->Slides[2].SlideId), "main");
}

TEST(ShowTiming, ClockReadsThroughInterface) {
  Ref<TTiming> t = TTiming::Create(1500);
  ITiming* i = t.Get();
  // The plain interface pointer takes a reference of its own and gives it back below; t still
  // holds the object, so that release doesn't destroy it.
  i->AddRef();
  t->SetTime(2500);
  EXPECT_DOUBLE_EQ(i->GetTime(), 2500);
  i->Release();
}

TEST(EffectManager, StandardDefinitions) {
  ShowBuilder b;
  Ref<TIniFile> p = Load(b);
  Ref<TGLMEffectManager> m = TGLMEffectManager::Create(p.Get(), 0, 0);
  EXPECT_EQ(m->PropCount(), 3);
  EXPECT_EQ(U(m->GetProp(0)->RefName()), "default");
  EXPECT_EQ(U(m->GetProp(2)->RefName()), "quick");

  ShowBuilder q;
  q.AddEffectDefinition("quick", "dissolve", 2, true);
  Ref<TIniFile> pq = Load(q);
  Ref<TGLMEffectManager> mq = TGLMEffectManager::Create(pq.Get(), 0, 0);
  // The project's own "quick" takes the place of the standard one, so the count stays at 3 and
  // "defowntime" is now last.
  EXPECT_EQ(mq->PropCount(), 3);
  EXPECT_EQ(U(mq->GetProp(2)->RefName()), "defowntime");

  // Without any effect settings the common time is 2000, and creating the manager puts an effect
  // object into the Main section.
  Ref<TIniFile> bare = LoadText("[Main]\n[Times]\n");
  Ref<TGLMEffectManager> mb = TGLMEffectManager::Create(bare.Get(), 0, 0);
  EXPECT_EQ(mb->MainTime(), 2000);
  EXPECT_TRUE(FindObjectOfType(bare->FindSection(u"Main"), u"TheEffect", u"AnEffect"));
}

TEST(EffectManager, SlideTimes) {
  // The common time of 1500 reaches the "default" and "defowntime" slides only if some definition
  // is checked; otherwise they have no effect to pick and their time is 0. "quick" is 0 either
  // way.
  for (bool checked : {false, true}) {
    ShowBuilder b;
    b.Effects().Set("time", 1500);
    b.AddEffectDefinition("Fade", "dissolve", 2, checked);
    b.AddSlide(1000, "quick");
    b.AddSlide(2000, "default");
    b.AddSlide(3000, "defowntime");
    Ref<TIniFile> p = Load(b);
    Ref<TGLMEffectManager> m = TGLMEffectManager::Create(p.Get(), 0, 0);
    EXPECT_EQ(m->GetEffectTime(0), 0);
    EXPECT_EQ(m->GetEffectTime(1), checked ? 1500 : 0);
    EXPECT_EQ(m->GetEffectTime(2), checked ? 1500 : 0);
    TIniObject* e = FindObjectOfType(p->FindSection(u"Slide3"), u"TheEffect", u"AnEffect");
    // For "defowntime" the time is also found in the slide's own effect object, so the project
    // tree itself is changed.
    EXPECT_EQ(FindItem(e, u"time") != nullptr, checked);
  }
}

TEST(EffectManager, TriStates) {
  struct Case {
    // 2 means all characters are ones, 1 a mixture, 0 no ones at all; an empty string counts as 0.
    const char16_t* s;
    int32_t want;
  } cases[] = {{u"111", 2}, {u"010", 1}, {u"000", 0}, {u"", 0}, {u"10", 1}};
  for (const auto& c : cases) EXPECT_EQ(CheckStringState(c.s), c.want) << U(c.s);
}

TEST(EffectManager, CustomVariants) {
  ShowBuilder b;
  auto& d = b.AddEffectDefinition("Mine", "custom", 100, true);
  // The variants are the product of the fields' lengths, 4 x 2 = 8, with the last field running
  // fastest. Variant 5 is position 2 of a and 1 of b, which gives the key slide_0010_01. It is
  // checked as both "1010" and "01" have a one there; variant 4 takes position 0 of b, a zero.
  d.Set("sectionfield", "a,b").Set("a", "1010").Set("b", "01");
  d.Set("slide_0010_01", "v5").Set("slide_0010_10", "v4");
  d.Set("bstyle", 3);
  Ref<TIniFile> p = Load(b);
  Ref<TGLMEffectManager> m = TGLMEffectManager::Create(p.Get(), 640, 360);
  TEffectProp* prop = m->GetNamedProp(u"Mine");
  ASSERT_TRUE(prop);
  EXPECT_EQ(prop->VariantCount(), 8);
  EXPECT_EQ(U(GetString(prop->GetVariantItem(5))), "v5");
  EXPECT_EQ(U(GetString(prop->GetVariantItem(4))), "v4");
  EXPECT_TRUE(prop->IsVariantChecked(5));
  EXPECT_FALSE(prop->IsVariantChecked(4));
  Ref<TIniSection> desc = prop->MakeEffectDescription(5);
  ASSERT_TRUE(desc);
  EXPECT_EQ(U(desc->GetName()), "effect_v5");
  EXPECT_EQ(U(ReadString(desc.Get(), u"bcolor1", u"")), "16711680");
  EXPECT_EQ(U(ReadString(desc.Get(), u"bcolor2", u"")), "0");
  EXPECT_EQ(U(ReadString(desc.Get(), u"bcolorStyle", u"")), "1");
  EXPECT_EQ(U(ReadString(desc.Get(), u"CoverMode", u"")), "1");
  EXPECT_EQ(U(ReadString(desc.Get(), u"opt_scr_width", u"")), "640");
}

TEST(SlideOrder, SectionsAndSharedTables) {
  Ref<TIniFile> p = LoadText("[Main]\n[Times]\nopt_slidescount=3\n[Slide5]\n[Slide6]\n");
  // Indices count from 0 and section names from 1. The index may lie beyond opt_slidescount, here
  // 3, as long as the section exists.
  EXPECT_EQ(U(GetSlideSection(p.Get(), 4)->GetName()), "Slide5");
  EXPECT_FALSE(GetSlideSection(p.Get(), -1));
  Ref<TIniFile> a = LoadText("[Main]\nProjectFilePath=/tmp/order-test-a\n[Times]\nopt_slidescount=3\n[Slide6]\n");
  Ref<TIniFile> b = LoadText("[Main]\nProjectFilePath=/tmp/order-test-a\n[Times]\nopt_slidescount=9\n");
  EXPECT_EQ(U(GetSlideSection(a.Get(), 5)->GetName()), "Slide6");
  // After index 5 was asked for, the table has 6 entries despite a count of 3. The second project
  // has the same ProjectFilePath and gets the very same table, although its own count is 9.
  TSlideRandomList* la = GetSlideRandomList(a.Get());
  EXPECT_EQ(la->Order.size(), 6u);
  EXPECT_EQ(GetSlideRandomList(b.Get()), la);
  // The resulting order is random, so only its content is checked: five items showing five
  // different indices means none was lost or doubled.
  std::vector<TPair> items;
  for (int32_t i = 0; i < 5; ++i) items.push_back(TPair{i, 0});
  ShuffleSlideOrder(items, 5);
  std::vector<bool> seen(5);
  for (auto& it : items) seen[size_t(it.Index)] = true;
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(ProjectQueries, Searches) {
  ShowBuilder b;
  auto& s1 = b.AddSlide(1000);
  auto& s2 = b.AddSlide(2000);
  auto& s3 = b.AddSlide(3000);
  IniNode& img = b.AddImage(*s1.root, "I", "a.jpg");
  b.AddVideo(b.AddKeyPoint(img, "K", 0), "Hidden", "h.avi", 1000).Set("ClipGUID", "{X}");
  (void)s2;
  b.AddVideo(*s3.root, "V", "v.avi", 1000).Set("ClipGUID", "{X}");
  Ref<TIniFile> p = Load(b);
  // The match ignores case. The clip under the key point on slide 1 is not found, otherwise the
  // answer would be 0; the one on slide 3 starts at 2000, where slide 2 ends.
  EXPECT_DOUBLE_EQ(GetClipStartTime(p.Get(), u"{x}"), 2000);
  EXPECT_DOUBLE_EQ(GetClipStartTime(p.Get(), u"{none}"), -1);
  String r;
  // The name itself has a colon, which must survive the split. The same string serves as input and
  // output of SplitClipKey.
  MakeClipKey(r, u"a:b.avi", 3);
  SplitClipKey(r, r);
  EXPECT_EQ(U(r), "a:b.avi");
  TIniSection* sec1 = p->FindSection(u"Slide1");
  EXPECT_FALSE(TreeHasClipOrSlowImage(sec1, u"{X}", false));
  TIniObject* root = FindRootContainer(sec1);
  EXPECT_EQ(FindRootContainer(sec1), root);
}

TEST(SlideTransitions, KindsAndPicks) {
  // Picks are random, so the seed is fixed before the source is made.
  rtl::test::SetRandSeed(12345);
  ShowBuilder b;
  b.Effects().Set("time", 1000);
  b.AddEffectDefinition("Hour", "hourhand", 4, true).Set("action", "10").Set("direction", "110000000");
  auto& hour = b.AddSlide(2000, "Hour");
  hour.effect->Set("time", 500);
  b.AddSlide(4000, "quick");
  auto& curl = b.AddSlide(6000, "Curl");
  curl.effect->Set("time", 500);
  // The definition may follow the slide that names it, as names are looked up only after loading.
  // Being unchecked it stays out of the pool, yet a slide can still use it by name.
  b.AddEffectDefinition("Curl", "curling", 11, false).Set("action", "11").Set("direction", "10000001");
  b.AddSlide(8000, "default");
  b.AddSlide(10000, "default");
  Source s(Load(b));
  double time = 0;
  float sm = 0;
  Ref<TGlmEffect> e = s.Src->CreateSlideEffect(0, time, sm);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->TypeId, 2);
  // One action set in "10" times two directions set in "110000000" gives 2 variants.
  EXPECT_EQ(e->VariantCount, 2);
  EXPECT_DOUBLE_EQ(e->SmoothLine, 0.35);
  EXPECT_FALSE(s.Src->CreateSlideEffect(1, time, sm));
  EXPECT_EQ(time, 0);
  Ref<TGlmEffect> c = s.Src->CreateSlideEffect(2, time, sm);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->TypeId, 9);
  EXPECT_TRUE(c->Flags[2]);   // direction byte 8
  EXPECT_TRUE(c->Flags[9]);   // direction byte 1
  EXPECT_FALSE(c->Flags[3]);
  // The pool holds the hourhand alone: picks alternate odd and even.
  ASSERT_EQ(s.Src->EffectPool.size(), 1u);
  // These two calls must stay in this order: the variant of the second pick depends on the first.
  Ref<TGlmEffect> p1 = s.Src->CreateSlideEffect(3, time, sm);
  Ref<TGlmEffect> p2 = s.Src->CreateSlideEffect(4, time, sm);
  ASSERT_TRUE(p1 && p2);
  // The "default" slides take the common time from the effects section, not the 500 that the Hour
  // slide sets for itself.
  EXPECT_DOUBLE_EQ(time, 1000);
  // Variant 1 keeps action 0 with direction 2; variant 0 with direction 1.
  EXPECT_TRUE(p1->Flags[0] && !p1->Flags[1] && !p1->Flags[2] && p1->Flags[3]);
  EXPECT_TRUE(p2->Flags[0] && !p2->Flags[1] && p2->Flags[2] && !p2->Flags[3]);
}
