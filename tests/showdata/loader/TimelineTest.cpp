// The show's time line, effect definitions, slide order, project queries and
// slide transitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/runtime/kvRuntime.h"
#include "foundation/runtime/kxExceptions.h"
#include "showdata/loader/GlmEffManager.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSlideRandom.h"
#include "showdata/loader/kvGlmSource2.h"
#include "showdata/loader/kvGlmTimings2.h"
#include "showdata/loader/kvGlmUtils.h"
#include "tests/showdata/ShowTestUtils.h"

using showtest::U;
using showtest::W;
using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

Ref<TIniFile> LoadText(const std::string& text) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  // Writing leaves the stream position at the end, so it is set back to 0 before the load. EXPECT
  // is used for the load because ASSERT cannot stand in a function that returns a value.
  m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size()), int32_t(text.size()));
  m->SetPosition(0);
  Ref<TIniFile> ini = TIniFile::Create();
  EXPECT_TRUE(ini->LoadFromStream(m.Get()));
  return ini;
}

// Goes through the project's text, so the tests read a show as it would be parsed from a file. The
// result is independent of the builder, which a test may go on changing.
Ref<TIniFile> Load(const ShowBuilder& b) { return LoadText(b.Project().ToText(false)); }

// A missing key is left alone. Removing a key is a different case from writing an empty value, and
// the time table and design size tests need both.
void RemoveProjectKey(TIniFile* p, const char16_t* section, const char16_t* key) {
  if (TIniItem* i = FindItem(p->FindSection(section), key)) i->Detach();
}

// Keeps the project and the accessor alive next to the source that uses them. Members are
// destroyed in reverse order, so Src goes first, while the other two still exist; keep the
// declarations in this order.
struct Source {
  Ref<TIniFile> Project;
  Ref<TFileAccessor> Accessor;
  Ref<TGlmSource> Src;
  explicit Source(Ref<TIniFile> p) : Project(std::move(p)) {
    Accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
    Src = TGlmSource::Create(Accessor.Get(), Project.Get(), false);
  }
};

// Takes the start, the end, the incoming and the outgoing effect time in that order, all in the
// units of the time table.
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
  // The numbers are the ends of the slides. The first starts at 0, so the spans are 3000, 2000 and
  // 4000, and one pass lasts 9000.
  for (int64_t end : {3000, 5000, 9000}) b.AddSlide(end, "Fade").effect->Set("time", 1000);
  return b;
}

// The upward search the time line is defined by.
int32_t UpwardSearch(TGlmSource* s, double t) {
  // Starts at -1, the index for the time before the show. Both ends of a span count as inside, so
  // a time on a boundary belongs to the lower index: 3000 gives slide 0, not slide 1.
  for (int32_t i = -1; i < 1000000; ++i) {
    TSlideTiming x;
    s->GetSlideTiming(i, x);
    if (x.Start <= t && t <= x.NextEffectBegin) return i;
  }
  // No index can have this value, so a time that the loop never finds shows up as a failed
  // comparison. NaN would end here, as would a time before the span of index -1.
  return -999;
}

}  // namespace

TEST(ShowTimeline, MinimalShowRecords) {
  Source s(Load(showwriter::MinimalShow()));
  ASSERT_EQ(s.Src->SlideCount, 3);
  TSlideTiming t;
  s.Src->GetSlideTiming(0, t);
  // A slide's outgoing time is the incoming time of the slide after it: slide 0 ends with the 1000
  // that slide 1 begins with. The last slide has 0 here, since nothing follows it.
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
  s.Src->GetSlideTiming(2, t);
  EXPECT_DOUBLE_EQ(t.OutEffectDuration, 1000);
  // Indexes go on past the last slide when the show repeats. Index 4 is slide 1 of the second
  // pass, so it starts at 9000 + 3000 = 12000, and the call returns 1, the slide's number within
  // the show.
  EXPECT_EQ(s.Src->GetSlideTiming(4, t), 1);
  ExpectTiming(t, 12000, 14000, 1000, 1000);
  EXPECT_EQ(s.Src->GetSlideTiming(-1, t), -1);
  // Every negative index returns -1. Index -1 covers the long stretch up to time 0 and leads out
  // into slide 0, hence its outgoing 1000. Index -3 gives the stretch before that one, which ends
  // exactly where it begins and has no effects.
  ExpectTiming(t, -1073741823, 0, 0, 1000);
  EXPECT_EQ(s.Src->GetSlideTiming(-3, t), -1);
  ExpectTiming(t, -2147483647, -1073741823, 0, 0);

  Source c(Load(ThreeSlides("close")));
  // With "close" nothing follows the last slide, so its outgoing time is 0. With "repeat" it was
  // 1000, the incoming time of slide 0.
  c.Src->GetSlideTiming(2, t);
  EXPECT_DOUBLE_EQ(t.OutEffectDuration, 0);
}

TEST(ShowTimeline, LongEffectIsCutToSpan) {
  ShowBuilder b = ThreeSlides("repeat");
  // Slide 1 lasts from 3000 to 5000, so an effect of 2500 is cut to 2000 in its own record. The
  // record of slide 0 still gives the full 2500 as its outgoing time.
  b.slides()[1].effect->Set("time", 2500);
  Source s(Load(b));
  TSlideTiming t;
  s.Src->GetSlideTiming(1, t);
  EXPECT_DOUBLE_EQ(t.InEffectDuration, 2000);
  s.Src->GetSlideTiming(0, t);
  EXPECT_DOUBLE_EQ(t.OutEffectDuration, 2500);
}

// A time table that goes back, counts no slide (or no number) or more
// slides than it holds, and a design size that cannot be drawn at, are
// refused before anything is made for the slides. A key left out is no
// fault of the table (the count's is: nothing would play), nor an empty
// size (the design's default).
TEST(ShowTimeline, WrongTimeTablesFail) {
  // The entry opt_synchpos2 holds the end of the second slide, so 2000 falls behind the 3000
  // before it. The table has three slides, so a count of 4 is the first that is too large. For the
  // sides of the design 1 and 16384 are the accepted limits, and 0 and 16385 fall just outside.
  const struct {
    const char16_t* section;
    const char16_t* key;
    const char* value;  // nullptr: the key removed
    const char* fault;  // nullptr: accepted
  } cases[] = {{u"Times", u"opt_synchpos2", "2000", "Incorrect time"},
               {u"Times", u"opt_synchpos1", "-1", "Incorrect time"},
               {u"Times", u"opt_slidescount", "4", "Incorrect time"},
               {u"Times", u"opt_slidescount", "2147483647", "Incorrect time"},
               {u"Times", u"opt_slidescount", "0", "Incorrect time"},
               {u"Times", u"opt_slidescount", "-1", "Incorrect time"},
               {u"Times", u"opt_slidescount", "-2147483648", "Incorrect time"},
               {u"Times", u"opt_slidescount", "99999999999999999999", "Incorrect time"},
               {u"Times", u"opt_slidescount", "1e308", "Incorrect time"},
               {u"Times", u"opt_slidescount", "nan", "Incorrect time"},
               {u"Times", u"opt_slidescount", "", "Incorrect time"},
               {u"Times", u"opt_slidescount", nullptr, "Incorrect time"},
               {u"Times", u"opt_slidescount", "3", nullptr},
               {u"Main", u"opt_scr_width", "0", "Incorrect screen size"},
               {u"Main", u"opt_scr_width", "-1", "Incorrect screen size"},
               {u"Main", u"opt_scr_width", "2147483647", "Incorrect screen size"},
               {u"Main", u"opt_scr_width", "-2147483647", "Incorrect screen size"},
               {u"Main", u"opt_scr_width", "16385", "Incorrect screen size"},
               {u"Main", u"opt_scr_width", "100000", "Incorrect screen size"},
               {u"Main", u"opt_scr_width", "99999999999999999999", "Incorrect screen size"},
               {u"Main", u"opt_scr_width", "wide", "Incorrect screen size"},
               {u"Main", u"opt_scr_height", "0", "Incorrect screen size"},
               {u"Main", u"opt_scr_height", "-1", "Incorrect screen size"},
               {u"Main", u"opt_scr_height", "2147483647", "Incorrect screen size"},
               {u"Main", u"opt_scr_height", "-2147483647", "Incorrect screen size"},
               {u"Main", u"opt_scr_height", "100000", "Incorrect screen size"},
               {u"Main", u"opt_scr_width", "1", nullptr},
               {u"Main", u"opt_scr_height", "16384", nullptr},
               {u"Main", u"opt_scr_width", "", nullptr},
               {u"Main", u"opt_scr_height", nullptr, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(U(c.key) + "=" + (c.value ? c.value : "(none)"));
    // Each case changes a newly loaded project, so a fault written by one case cannot decide the
    // result of another.
    Ref<TIniFile> p = Load(ThreeSlides("repeat"));
    if (c.value)
      p->WriteString(c.section, c.key, W(c.value));
    else
      RemoveProjectKey(p.Get(), c.section, c.key);
    Ref<TFileAccessor> a = TFileAccessor::Create(New<TRealFileSource>().Get());
    try {
      // The returned source is dropped, because only whether Create throws matters. A case without
      // a fault must get past this call, and a case with one must reach the handler.
      TGlmSource::Create(a.Get(), p.Get(), false);
      EXPECT_FALSE(c.fault) << "no assertion";
    } catch (const EAssertionFailed& e) {
      ASSERT_TRUE(c.fault) << e.what();
      // Looks for the fault inside the message instead of comparing the whole of it, as an
      // assertion text may carry more than the fault.
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
  }
}

// A side of the design size left out, or left empty, is the design's
// default; one given is taken as it is.
TEST(ShowTimeline, DesignSize) {
  // Shows that the two sides are decided separately: with the width left out and the height given,
  // the result is 1920 by 720. The blank in front of 720 does no harm.
  const struct {
    const char* width;  // nullptr: left out
    const char* height;
    int32_t w, h;
  } cases[] = {{nullptr, nullptr, 1920, 1080}, {"", "", 1920, 1080}, {"16384", "1", 16384, 1}, {nullptr, " 720", 1920, 720}};
  for (const auto& c : cases) {
    Ref<TIniFile> p = Load(ThreeSlides("repeat"));
    // Both keys are removed first, so a null in the table really means a key left out, whatever
    // the builder writes on its own.
    RemoveProjectKey(p.Get(), u"Main", u"opt_scr_width");
    RemoveProjectKey(p.Get(), u"Main", u"opt_scr_height");
    if (c.width) p->WriteString(u"Main", u"opt_scr_width", W(c.width));
    if (c.height) p->WriteString(u"Main", u"opt_scr_height", W(c.height));
    Source s(p);
    EXPECT_EQ(s.Src->EffectManager->GetWidth(), c.w) << (c.width ? c.width : "-");
    EXPECT_EQ(s.Src->EffectManager->GetHeight(), c.h) << (c.height ? c.height : "-");
  }
}

TEST(ShowTimeline, SlideAtTime) {
  Source s(Load(ThreeSlides("repeat")));
  // Time 0 still belongs to index -1, whose span ends there. 9500 is 500 into the second pass and
  // gives index 3, and 18000, the end of that pass, gives 5. NaN gives -1; it is checked here
  // only, because UpwardSearch has no answer for it.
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
  // A fixed seed gives the same time table on every run, so a failure can be repeated. Each span
  // is 0, 500 or 1000 long.
  std::mt19937 rng(7);
  int64_t end = 0;
  for (int i = 0; i < 100; ++i) {
    end += int64_t(rng() % 3) * 500;  // some spans of length 0
    b.AddSlide(end, "quick");
  }
  Source s(Load(b));
  // 300 indexes go three times through the 100 slides. Start, end and a moment after the end are
  // the places where spans of length 0 share a time, and there the lowest index has to win.
  for (int32_t i = 0; i < 300; ++i) {
    TSlideTiming t;
    s.Src->GetSlideTiming(i, t);
    for (double v : {t.Start, t.NextEffectBegin, t.NextEffectBegin + 0.5})
      EXPECT_EQ(s.Src->GetSlideAtTime(v), UpwardSearch(s.Src.Get(), v)) << v;
  }
  // The lower bound lies before the show, so some times may fall to index -1. The upper bound is
  // the end of the third pass.
  std::uniform_real_distribution<double> d(-10, 3 * s.Src->ShowLength);
  for (int i = 0; i < 200; ++i) {
    const double v = d(rng);
    EXPECT_EQ(s.Src->GetSlideAtTime(v), UpwardSearch(s.Src.Get(), v)) << v;
  }
}

// A source without slides (made bare: Create refuses a show of none) places
// every index before the show and makes no transition.
TEST(ShowTimeline, NoSlidesAndZeroLength) {
  Ref<TGlmSource> s = New<TGlmSource>();
  TSlideTiming t;
  // With no slides every index is taken for the time before the show, and the outgoing time is 0
  // because there is no slide to lead into.
  EXPECT_EQ(s->GetSlideTiming(5, t), -1);
  ExpectTiming(t, -1073741823, 0, 0, 0);
  EXPECT_EQ(s->GetSlideAtTime(100), -1);
  EXPECT_DOUBLE_EQ(s->GetEffectTime(0), 0);
  double time = 1;
  float sm = 1;
  EXPECT_FALSE(s->CreateSlideEffect(0, time, sm));
  // The time was set to 1 before, so this shows that a call which makes no effect still writes 0
  // to it.
  EXPECT_EQ(time, 0);

  // When all slides have length 0 the show has no length, and repeating it never gets any further
  // in time. A later time must still end the search, and it gives the last slide, 1.
  ShowBuilder z;
  z.AddSlide(0, "quick");
  z.AddSlide(0, "quick");
  Source zs(Load(z));
  EXPECT_EQ(zs.Src->GetSlideAtTime(50), 1);
}

TEST(ShowTimeline, EndActionAndRunApp) {
  ShowBuilder b = ThreeSlides("repeat");
  // "Loop" is an end action and "timer" is not, so only slide 0 reports one.
  b.slides()[0].section->Set("Pers_EndAction", "Loop");
  b.slides()[1].section->Set("Pers_EndAction", "timer");
  // A program is reported only if the switch is on and the name is not empty; slide 2 has the
  // switch but no name.
  b.slides()[1].section->Set("Pers_RunApp", 1).Set("RunAppFN", "viewer");
  b.slides()[2].section->Set("Pers_RunApp", 1).Set("RunAppFN", "");
  Source s(Load(b));
  double own = -1;
  EXPECT_TRUE(s.Src->GetEndAction(0, own));
  EXPECT_DOUBLE_EQ(own, 2000);  // 3000 less the incoming 1000
  EXPECT_FALSE(s.Src->GetEndAction(1, own));
  EXPECT_FALSE(s.Src->GetEndAction(2, own));
  String app;
  EXPECT_TRUE(s.Src->GetRunApp(1, app));
  EXPECT_EQ(U(app), "viewer");
  EXPECT_FALSE(s.Src->GetRunApp(2, app));

  // With the manual show on, a slide without an action of its own waits as well, with an own time
  // of 0. The slide set to "pause" gives 0 too.
  b.Main().Set("opt_manualshow", 1);
  b.AddSlide(12000, "Fade").section->Set("Pers_EndAction", "pause");
  Source m(Load(b));
  EXPECT_TRUE(m.Src->GetEndAction(2, own));
  EXPECT_DOUBLE_EQ(own, 0);
  // Set to a value the call would not return, so that the 0 expected below has to come from the
  // call.
  own = -1;
  EXPECT_TRUE(m.Src->GetEndAction(3, own));
  EXPECT_DOUBLE_EQ(own, 0);
  // A slide without a section: "opt_manualshow" decides, no program.
  EXPECT_TRUE(m.Src->GetEndAction(7, own));
  EXPECT_FALSE(m.Src->GetRunApp(7, app));
  EXPECT_TRUE(app.empty());
}

TEST(ShowTimeline, ScreenSaverProgramAndOptions) {
  ShowBuilder b = ThreeSlides("close");
  // The colour number keeps red in its lowest byte, so 255 is pure red. An unknown word for the
  // repeat key gives mode 0.
  b.Main().Set("opt_scr_hidercolor", 255).Set("opt_repeat", "whatever");
  {
    Source s(Load(b));
    EXPECT_EQ(s.Src->RepeatMode, 0);
    EXPECT_EQ(s.Src->HiderColor.R, 255);
    EXPECT_EQ(s.Src->HiderColor.B, 0);
    EXPECT_EQ(U(s.Project->ReadString(u"Main", u"opt_ssaver", u"")), "0");
  }
  // The ending .SCR of the program name switches the screen saver mode on, in upper case too. The
  // name is read while the source is made.
  glmsource::test::SetProgramName(u"/usr/bin/player.SCR");
  Source s(Load(ThreeSlides("close")));
  // The name is global to the process, so it is taken back at once; the checks below read what the
  // source has already stored.
  glmsource::test::SetProgramName(String());
  EXPECT_TRUE(s.Src->ScreenSaverMode);
  // The mode is written into the project itself: full screen is turned on, and "repeat" replaces
  // the "close" the show was built with.
  EXPECT_EQ(U(s.Project->ReadString(u"Main", u"opt_scr_full", u"")), "1");
  EXPECT_EQ(U(s.Project->ReadString(u"Main", u"opt_repeat", u"")), "repeat");
}

TEST(ShowTimeline, SlideIds) {
  ShowBuilder b;
  // The identifier is the bare file name, without folder and extension. Both kinds of slash
  // separate folders, and a closing backslash is dropped. The first slide takes it from its
  // slideid key, the second from Picture and the third from its main image. Two slides may end up
  // with the same identifier.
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
  // The interface pointer is a plain pointer, so the count is raised and lowered by hand around
  // its use.
  i->AddRef();
  t->SetTime(2500);
  EXPECT_DOUBLE_EQ(i->GetTime(), 2500);
  i->Release();
}

TEST(EffectManager, StandardDefinitions) {
  ShowBuilder b;
  Ref<TIniFile> p = Load(b);
  Ref<TGLMEffectManager> m = TGLMEffectManager::Create(p.Get(), 0, 0);
  // The project defines nothing itself, so the three are the standard definitions that the manager
  // adds, with "default" first and "quick" last.
  EXPECT_EQ(m->PropCount(), 3);
  EXPECT_EQ(U(m->GetProp(0)->RefName()), "default");
  EXPECT_EQ(U(m->GetProp(2)->RefName()), "quick");

  ShowBuilder q;
  // A standard name that the project already defines is not added again. The count stays 3, but
  // "quick" now stands before the added ones, and "defowntime" comes last.
  q.AddEffectDefinition("quick", "dissolve", 2, true);
  Ref<TIniFile> pq = Load(q);
  Ref<TGLMEffectManager> mq = TGLMEffectManager::Create(pq.Get(), 0, 0);
  EXPECT_EQ(mq->PropCount(), 3);
  EXPECT_EQ(U(mq->GetProp(2)->RefName()), "defowntime");

  // A project without the main effect object gets one created in "Main", and the effect time is
  // then 2000.
  Ref<TIniFile> bare = LoadText("[Main]\n[Times]\n");
  Ref<TGLMEffectManager> mb = TGLMEffectManager::Create(bare.Get(), 0, 0);
  EXPECT_EQ(mb->MainTime(), 2000);
  EXPECT_TRUE(FindObjectOfType(bare->FindSection(u"Main"), u"TheEffect", u"AnEffect"));
}

TEST(EffectManager, SlideTimes) {
  // The project's only own definition is switched on and off. "default" and "defowntime" borrow
  // from enabled definitions, so with none enabled their time is 0. "quick" has 0 in both cases.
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
    // By now the slide's own object has received a "time" key, but only where a definition is
    // enabled. Asking for times can therefore change the project.
    EXPECT_EQ(FindItem(e, u"time") != nullptr, checked);
  }
}

TEST(EffectManager, TriStates) {
  struct Case {
    const char16_t* s;
    int32_t want;
  } cases[] = {{u"111", 2}, {u"010", 1}, {u"000", 0}, {u"", 0}, {u"10", 1}};
  // The string has one digit per choice: 2 means all are set, 1 some, and 0 none or an empty
  // string.
  for (const auto& c : cases) EXPECT_EQ(CheckStringState(c.s), c.want) << U(c.s);
}

TEST(EffectManager, CustomVariants) {
  ShowBuilder b;
  auto& d = b.AddEffectDefinition("Mine", "custom", 100, true);
  // Two section fields with 4 and 2 choices make 4 * 2 = 8 variants, and the last field counts
  // fastest. Variant 5 is choice 2 of a and choice 1 of b, since 2 * 2 + 1 = 5. Its key marks
  // these choices with a 1 in each group: slide_0010_01.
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
  // A variant is enabled if each of its choices is. Field a is "1010", so choice 2 is on; field b
  // is "01", so choice 1 is on and choice 0 is off. This leaves variant 5 enabled and variant 4
  // not.
  EXPECT_TRUE(prop->IsVariantChecked(5));
  EXPECT_FALSE(prop->IsVariantChecked(4));
  Ref<TIniSection> desc = prop->MakeEffectDescription(5);
  ASSERT_TRUE(desc);
  // The section is found by putting "effect_" in front of the variant's item. The description also
  // receives the design size given to Create, 640 here.
  EXPECT_EQ(U(desc->GetName()), "effect_v5");
  EXPECT_EQ(U(ReadString(desc.Get(), u"bcolor1", u"")), "16711680");
  EXPECT_EQ(U(ReadString(desc.Get(), u"bcolor2", u"")), "0");
  EXPECT_EQ(U(ReadString(desc.Get(), u"bcolorStyle", u"")), "1");
  EXPECT_EQ(U(ReadString(desc.Get(), u"CoverMode", u"")), "1");
  EXPECT_EQ(U(ReadString(desc.Get(), u"opt_scr_width", u"")), "640");
}

TEST(SlideOrder, SectionsAndSharedTables) {
  Ref<TIniFile> p = LoadText("[Main]\n[Times]\nopt_slidescount=3\n[Slide5]\n[Slide6]\n");
  // Sections are numbered from 1, so index 4 is Slide5. The count of 3 in the time table does not
  // limit the lookup, but a negative index gives nil.
  EXPECT_EQ(U(GetSlideSection(p.Get(), 4)->GetName()), "Slide5");
  EXPECT_FALSE(GetSlideSection(p.Get(), -1));
  Ref<TIniFile> a = LoadText("[Main]\nProjectFilePath=/tmp/order-test-a\n[Times]\nopt_slidescount=3\n[Slide6]\n");
  Ref<TIniFile> b = LoadText("[Main]\nProjectFilePath=/tmp/order-test-a\n[Times]\nopt_slidescount=9\n");
  // Asking for index 5 makes the order table reach six entries, although the project counts three
  // slides.
  EXPECT_EQ(U(GetSlideSection(a.Get(), 5)->GetName()), "Slide6");
  TSlideRandomList* la = GetSlideRandomList(a.Get());
  EXPECT_EQ(la->Order.size(), 6u);
  // Both projects name the same file path, so they share one table. The count of 9 in the second
  // project does not make a new one.
  EXPECT_EQ(GetSlideRandomList(b.Get()), la);
  std::vector<TPair> items;
  for (int32_t i = 0; i < 5; ++i) items.push_back(TPair{i, 0});
  ShuffleSlideOrder(items, 5);
  std::vector<bool> seen(5);
  // Marks each index that comes back. All five must be seen, so the shuffle may move items but may
  // not lose or repeat one.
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
  // The clip also occurs in the first slide, but below a key point, and the search does not go in
  // there. The answer is therefore the start of the third slide, 2000. The case of the identifier
  // does not matter.
  EXPECT_DOUBLE_EQ(GetClipStartTime(p.Get(), u"{x}"), 2000);
  EXPECT_DOUBLE_EQ(GetClipStartTime(p.Get(), u"{none}"), -1);
  String r;
  MakeClipKey(r, u"a:b.avi", 3);
  // The same string is source and result, so the function must cope with that. The colon within
  // the file name has to survive the split.
  SplitClipKey(r, r);
  EXPECT_EQ(U(r), "a:b.avi");
  TIniSection* sec1 = p->FindSection(u"Slide1");
  EXPECT_FALSE(TreeHasClipOrSlowImage(sec1, u"{X}", false));
  TIniObject* root = FindRootContainer(sec1);
  EXPECT_EQ(FindRootContainer(sec1), root);
}

TEST(SlideTransitions, KindsAndPicks) {
  // Picks from the pool are random, so the seed is fixed before the source is made.
  rtl::test::SetRandSeed(12345);
  ShowBuilder b;
  b.Effects().Set("time", 1000);
  b.AddEffectDefinition("Hour", "hourhand", 4, true).Set("action", "10").Set("direction", "110000000");
  auto& hour = b.AddSlide(2000, "Hour");
  hour.effect->Set("time", 500);
  b.AddSlide(4000, "quick");
  auto& curl = b.AddSlide(6000, "Curl");
  curl.effect->Set("time", 500);
  // The definition follows the slide that names it, and it is not checked. A curling effect named
  // by a slide is made all the same; being unchecked only keeps it out of the pool.
  b.AddEffectDefinition("Curl", "curling", 11, false).Set("action", "11").Set("direction", "10000001");
  b.AddSlide(8000, "default");
  b.AddSlide(10000, "default");
  Source s(Load(b));
  double time = 0;
  float sm = 0;
  Ref<TGlmEffect> e = s.Src->CreateSlideEffect(0, time, sm);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->TypeId, 2);
  // One enabled action with two enabled directions gives two variants.
  EXPECT_EQ(e->VariantCount, 2);
  EXPECT_DOUBLE_EQ(e->SmoothLine, 0.35);
  EXPECT_FALSE(s.Src->CreateSlideEffect(1, time, sm));
  EXPECT_EQ(time, 0);
  Ref<TGlmEffect> c = s.Src->CreateSlideEffect(2, time, sm);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->TypeId, 9);
  // The first two flags are the actions. The eight directions follow in reverse, so direction byte
  // n lands at flag 10 - n: byte 8 at 2 and byte 1 at 9. Flag 3 belongs to byte 7, which is off.
  EXPECT_TRUE(c->Flags[2]);   // direction byte 8
  EXPECT_TRUE(c->Flags[9]);   // direction byte 1
  EXPECT_FALSE(c->Flags[3]);
  // The pool holds the hourhand alone: picks alternate odd and even.
  ASSERT_EQ(s.Src->EffectPool.size(), 1u);
  Ref<TGlmEffect> p1 = s.Src->CreateSlideEffect(3, time, sm);
  Ref<TGlmEffect> p2 = s.Src->CreateSlideEffect(4, time, sm);
  ASSERT_TRUE(p1 && p2);
  EXPECT_DOUBLE_EQ(time, 1000);
  // Variant 1 keeps action 0 with direction 2; variant 0 with direction 1.
  EXPECT_TRUE(p1->Flags[0] && !p1->Flags[1] && !p1->Flags[2] && p1->Flags[3]);
  // Directions start at flag 2, so the first pick uses the second direction and the next pick the
  // first one. The action flags are the same in both.
  EXPECT_TRUE(p2->Flags[0] && !p2->Flags[1] && p2->Flags[2] && !p2->Flags[3]);
}

namespace {

// Counts the manager's change notifications.
class TCountingManager : public TGLMEffectManager {
  KV_CLASS(TCountingManager)
  int32_t ChangeCount = 0;
  // Replaces the inherited reaction, so the count is all that happens when the manager reports a
  // change.
  void Changed() override { ++ChangeCount; }
};

// Sets the fields by hand, because TGLMEffectManager::Create returns a plain manager and not this
// class. Definitions are asked for only after Ini is set.
Ref<TCountingManager> CountingManager(TIniFile* Ini) {
  Ref<TCountingManager> m = New<TCountingManager>();
  m->Ini = Ini;
  m->Width = 640;
  m->Height = 360;
  return m;
}

// Counts the direct children only, not the objects within them.
int32_t ObjectCount(TIniList* L) {
  int32_t n = 0;
  for (TIniObject* o = L->FirstObject(); o; o = L->NextObject(o)) ++n;
  return n;
}

}  // namespace

TEST(EffectManager, DescriptionUserPropertiesAndFolders) {
  ShowBuilder b;
  auto& d = b.AddEffectDefinition("Mine", "custom", 100, true);
  d.Set("sectionfield", "a").Set("a", "1").Set("slide_1", "v0").Set("size", 42).Set("Tint", "red");
  // The value 4 is the number of property slots to look through. There is no prop3, and the gap
  // must not end the search before prop4.
  d.Set("userprops", 4)
      .Set("prop1", "id:a;caption:A")                 // a section field: left out
      .Set("prop2", "caption:Size;ID:size;min:1")     // found in any field
      .Set("prop4", "caption:Tint;id:Tint");
  b.Section("effect_v0").Set("own", 1).Object("Container", "Root").Set("inner", 1);
  Ref<TIniFile> p = Load(b);
  Ref<TGLMEffectManager> m = TGLMEffectManager::Create(p.Get(), 640, 360);
  TEffectProp* prop = m->GetNamedProp(u"Mine");
  ASSERT_TRUE(prop);
  // The description starts from the contents of effect_v0. The user properties, with the values
  // they name, are then put into its root container.
  Ref<TIniSection> desc = prop->MakeEffectDescription(0);
  ASSERT_TRUE(desc);
  EXPECT_EQ(U(ReadString(desc.Get(), u"own", u"")), "1");
  TIniObject* root = FindObjectOfType(desc.Get(), u"Container", u"Root");
  ASSERT_TRUE(root);
  EXPECT_EQ(U(ReadString(root, u"inner", u"")), "1");
  // The identifier is found after the caption and in upper case, so neither the place nor the case
  // of that part counts. Both the property line and the value 42 it refers to are carried over.
  EXPECT_EQ(U(ReadString(root, u"prop2", u"")), "caption:Size;ID:size;min:1");
  EXPECT_EQ(U(ReadString(root, u"size", u"")), "42");
  EXPECT_EQ(U(ReadString(root, u"Tint", u"")), "red");
  EXPECT_FALSE(FindItem(root, u"prop1"));
  EXPECT_FALSE(FindItem(root, u"a"));
  EXPECT_FALSE(FindItem(root, u"prop3"));
  EXPECT_EQ(U(ReadString(desc.Get(), u"opt_scr_height", u"")), "360");
  EXPECT_EQ(U(ReadString(desc.Get(), u"CustomEffBg", u"")), "0");
  // The project's own section is not touched.
  TIniObject* treeRoot = FindObjectOfType(p->FindSection(u"effect_v0"), u"Container", u"Root");
  // Additions go to a copy. Had they been written to the project, later descriptions would start
  // from changed sections.
  EXPECT_FALSE(FindItem(treeRoot, u"size"));
  EXPECT_FALSE(FindItem(p->FindSection(u"effect_v0"), u"CoverMode"));

  // A variant whose section is missing gets an empty one in the project.
  d.Set("slide_1", "fresh");
  Ref<TIniFile> p2 = Load(b);
  // A size of 0 by 0 makes the manager take the design size from the project's "Main" section.
  Ref<TGLMEffectManager> m2 = TGLMEffectManager::Create(p2.Get(), 0, 0);
  Ref<TIniSection> fresh = m2->GetNamedProp(u"Mine")->MakeEffectDescription(0);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(p2->FindSection(u"effect_fresh"));
  EXPECT_EQ(U(ReadString(fresh.Get(), u"opt_scr_width", u"")), "640");  // from "Main"

  // Base and name are joined by one backslash, which is not doubled if it is already there, and
  // the result ends in one. Two empty parts stay empty.
  struct Case {
    const char16_t* base;
    const char16_t* name;
    const char* want;
  } cases[] = {{u"", u"fx", "fx\\"},
               {u"C:\\shows", u"fx", "C:\\shows\\fx\\"},
               {u"C:\\shows\\", u"fx\\", "C:\\shows\\fx\\"},
               {u"C:\\shows", u"", "C:\\shows\\"},
               {u"", u"", ""}};
  for (const auto& c : cases) {
    m->BasePath = c.base;
    EXPECT_EQ(U(m->GetFolder(c.name)), c.want) << U(c.base) << " " << U(c.name);
  }
}

TEST(EffectManager, ValuesFollowTheReference) {
  ShowBuilder b;
  b.Effects().Set("time", 1500).Set("shared", "main");
  b.AddEffectDefinition("Fade", "dissolve", 2, true).Set("caption", "Soft").Set("speed", "3");
  auto& s1 = b.AddSlide(1000, "Fade");
  // The slide sets both keys, but only its speed wins over the definition. The caption is always
  // taken from the definition, so GetValue gives "9" for one and "Soft" for the other.
  s1.effect->Set("speed", "9").Set("caption", "own");
  b.AddSlide(2000, "Nowhere").effect->Set("time", 700);
  b.AddSlide(3000, "Nowhere");
  Ref<TIniFile> p = Load(b);
  Ref<TGLMEffectManager> m = TGLMEffectManager::Create(p.Get(), 0, 0);
  TEffectProp* r = m->GetSlideEffect(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(U(r->GetValue(u"speed")), "9");
  EXPECT_EQ(U(r->GetValue(u"caption")), "Soft");
  EXPECT_EQ(U(r->GetValue(u"time")), "1500");  // the definition's, kept in Main
  EXPECT_EQ(U(r->GetValue(u"shared")), "");    // a definition never looks in Main
  EXPECT_EQ(U(r->EffectType()), "dissolve");
  EXPECT_EQ(r->StdIdx(), 2);
  EXPECT_EQ(r->GetTime(), 0);  // a reference to a definition has no own time
  TEffectProp* n = m->GetSlideEffect(1);
  // For a name without a definition the name itself serves as the type. Such a reference also
  // falls back to the main object for missing values, which a definition does not do.
  EXPECT_EQ(U(n->EffectType()), "Nowhere");
  EXPECT_EQ(n->StdIdx(), 2);
  EXPECT_EQ(U(n->GetValue(u"shared")), "main");
  EXPECT_EQ(n->GetTime(), 700);
  // Slide 2 names no definition and has no time of its own, so it gets 0 and not the main 1500.
  EXPECT_EQ(m->GetEffectTime(2), 0);
  EXPECT_FALSE(m->GetSlideEffect(3));
  EXPECT_EQ(m->GetEffectTime(3), 0);
  // Index -1 asks for the main effect time, whereas an index past the last slide gives 0.
  EXPECT_EQ(m->GetEffectTime(-1), 1500);
  // A definition's "time" lives in Main's object, shared by all.
  EXPECT_EQ(m->GetNamedProp(u"fade")->GetTime(), 1500);
  EXPECT_EQ(U(m->GetNamedProp(u"defowntime")->GetValue(u"time")), "1500");
  EXPECT_EQ(U(m->GetNamedProp(u"default")->GetValue(u"time")), "");
}

TEST(EffectManager, AssignRenameAndRemove) {
  ShowBuilder b;
  b.Effects().Set("time", 1000);
  auto& a = b.AddEffectDefinition("A", "custom", 100, true);
  a.Set("key", "a").Set("sectionfield", "a").Set("a", "11").Set("slide_10", "sa0").Set("slide_01", "sa1");
  b.AddEffectDefinition("B", "dissolve", 2, false).Set("extra", "x");
  b.AddEffectDefinition("C", "push", 9, true);
  b.Section("effect_sa0").Set("k", "0");
  b.AddSlide(1000, "A").effect->Set("time", 300);
  b.AddSlide(2000, "C");
  b.AddSlide(3000, "default");
  Ref<TIniFile> p = Load(b);
  Ref<TCountingManager> m = CountingManager(p.Get());
  // Three definitions from the project come first in file order, followed by the three standard
  // ones, so indexes 0 to 2 are A, B and C.
  ASSERT_EQ(m->PropCount(), 6);
  TEffectProp* pa = m->GetProp(0);
  TEffectProp* pb = m->GetProp(1);
  TEffectProp* pc = m->GetProp(2);

  // Definitions: B takes A's keys and check keys, keeps its name; the
  // variant sections they now share are not emptied.
  pb->Assign(pa, true);
  // Names are kept in lower case, so "B" reads back as "b".
  EXPECT_EQ(U(pb->RefName()), "b");
  EXPECT_EQ(U(GetString(FindItem(pb->Obj.Get(), u"a"))), "11");
  EXPECT_FALSE(FindItem(pb->Obj.Get(), u"extra"));
  ASSERT_EQ(pb->KeyList.size(), 1u);
  EXPECT_EQ(U(pb->KeyList[0]), "a");
  // After the copy both definitions name effect_sa0. Clearing the variant sections of the target
  // would have destroyed those of A as well.
  EXPECT_EQ(U(ReadString(p->FindSection(u"effect_sa0"), u"k", u"")), "0");
  EXPECT_EQ(m->ChangeCount, 1);
  // Assigning a definition to itself changes nothing and sends no notice. A target that emptied
  // itself first would lose its own keys.
  pb->Assign(pb, true);
  EXPECT_EQ(m->ChangeCount, 1);

  // Slide references: the second slide now refers to A with A's keys.
  TEffectProp* s0 = m->GetSlideEffect(0);
  TEffectProp* s1 = m->GetSlideEffect(1);
  s1->Assign(s0, false);
  EXPECT_EQ(U(s1->RefName()), "a");
  EXPECT_DOUBLE_EQ(s1->GetTime(), 300);
  ASSERT_EQ(s1->KeyList.size(), 1u);
  EXPECT_EQ(U(s1->KeyList[0]), "a");
  // Assigning to a slide's reference sends no notice; the count moves for changes to definitions
  // only.
  EXPECT_EQ(m->ChangeCount, 1);
  // A reference to no definition cannot give its keys.
  EXPECT_THROW(s1->Assign(m->GetSlideEffect(2), false), EAssertionFailed);
  // Assigned once more, so the steps below do not depend on what the refused call left behind.
  s1->Assign(s0, false);

  // Renaming a definition; renaming through a slide reference renames the
  // definition and keeps the slide's object where the slide finds it.
  pc->Rename(u"Swap2", u"swap");
  // The definition keeps its place in the list, and the lookup ignores case. One rename, here of
  // both name and type, counts as one change.
  EXPECT_EQ(m->FindPropIndex(u"swap2"), 2);
  EXPECT_EQ(U(pc->EffectType()), "swap");
  EXPECT_EQ(m->ChangeCount, 2);
  s0->Rename(u"Renamed", u"custom");
  EXPECT_EQ(m->FindPropIndex(u"renamed"), 0);
  EXPECT_EQ(m->FindPropIndex(u"a"), -1);
  EXPECT_EQ(U(s0->RefName()), "renamed");
  // The rename works on the existing object, so the pointer taken at the start is still the
  // definition of the slide. The slide's own object keeps the name by which the slide finds it.
  EXPECT_EQ(s0->Definition(), pa);
  EXPECT_TRUE(FindObjectOfType(p->FindSection(u"Slide1"), u"TheEffect", u"AnEffect"));
  EXPECT_EQ(m->ChangeCount, 3);

  // Removing a definition takes its object out of the tree; the views of
  // the others stay and move up.
  EXPECT_TRUE(m->RemoveProp(pa));
  EXPECT_EQ(m->PropCount(), 5);
  EXPECT_EQ(m->FindPropIndex(u"renamed"), -1);
  EXPECT_EQ(m->GetProp(0), pb);
  EXPECT_EQ(m->GetProp(1), pc);
  // A reference to a removed definition must answer nil, as the pointer it had would no longer be
  // valid.
  EXPECT_EQ(s0->Definition(), nullptr);
  // Standard definitions, slide references and nil cannot be removed; the call says false and
  // leaves the list as it is.
  EXPECT_FALSE(m->RemoveProp(m->GetNamedProp(u"quick")));
  EXPECT_FALSE(m->RemoveProp(s0));
  EXPECT_FALSE(m->RemoveProp(nullptr));
  // Only B and C are left as objects. The standard definitions are in the manager's list but not
  // in the project tree.
  EXPECT_EQ(ObjectCount(m->MainEffect()), 2);
}

TEST(SlideTransitions, PoolPicksAndKinds) {
  rtl::test::SetRandSeed(777);
  ShowBuilder b;
  b.Effects().Set("time", 800);
  b.AddEffectDefinition("D", "dissolve", 2, true);
  b.AddEffectDefinition("P", "push", 9, true).Set("direction", "1000");
  b.AddEffectDefinition("S", "swap", 13, true).Set("direction", "0010");
  b.AddEffectDefinition("Off", "dissolve", 2, false);
  for (int i = 0; i < 6; ++i) b.AddSlide(1000 * (i + 1), "default");
  Source s(Load(b));
  ASSERT_EQ(s.Src->EffectPool.size(), 3u);
  EXPECT_DOUBLE_EQ(s.Src->DefaultEffectTime, 800);
  // The pool is dealt out like a shuffled pack: three picks in a row bring each of the three kinds
  // once, and then the next round begins. The order within a round is random, so the kinds are
  // sorted before the comparison.
  for (int round = 0; round < 2; ++round) {
    std::vector<int32_t> types;
    for (int i = 0; i < 3; ++i) {
      double time = 0;
      float sm = 0;
      Ref<TGlmEffect> e = s.Src->CreateSlideEffect(round * 3 + i, time, sm);
      ASSERT_TRUE(e);
      EXPECT_DOUBLE_EQ(time, 800);
      EXPECT_FLOAT_EQ(sm, 0.001f);
      types.push_back(e->TypeId);
    }
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<int32_t>{1, 7, 11})) << round;
  }
  // The pool's own effects are never handed out.
  double time = 0;
  float sm = 0;
  Ref<TGlmEffect> e = s.Src->CreateSlideEffect(0, time, sm);
  // A pick is a copy, so a caller may change its effect without altering what later slides draw
  // from the pool.
  for (const auto& pooled : s.Src->EffectPool) EXPECT_NE(e.Get(), pooled.Get());
}

TEST(SlideTransitions, NamedKinds) {
  rtl::test::SetRandSeed(4242);
  ShowBuilder b;
  b.Effects().Set("time", 1000);
  // One definition per slide, in the same order, so the index of a slide below is the position of
  // its definition in this table. Null leaves a key out.
  struct Def {
    const char* name;
    const char* type;
    int stdidx;
    bool checked;
    const char* direction;
    const char* smoothline;
  } defs[] = {{"Flip1", "flip", 12, true, "1000", nullptr},  {"Flip2", "flip", 12, true, "0101", nullptr},
              {"Off", "dissolve", 2, false, nullptr, nullptr}, {"Shp", "shapes", 5, true, "100", nullptr},
              {"Gat", "gates", 6, true, "1", "0.05"},         {"Pag", "page", 7, true, "01", "0.5"},
              {"Mos", "mosaic", 8, true, nullptr, nullptr},   {"Zero", "dissolve", 2, true, nullptr, nullptr}};
  for (const auto& d : defs) {
    auto& n = b.AddEffectDefinition(d.name, d.type, d.stdidx, d.checked);
    if (d.direction) n.Set("direction", d.direction);
    if (d.smoothline) n.Set("smoothline", d.smoothline);
  }
  b.Effects().FindObject("Shp")->Set("action", "01");
  b.Effects().FindObject("Mos")->Set("cols", 4).Set("rows", 3);
  int64_t end = 0;
  // Slide ends grow by 1000 for each definition. Every slide has an effect time of 500 except
  // "Zero", which shows that a time of 0 suppresses a transition whose definition is enabled.
  for (const auto& d : defs) b.AddSlide(end += 1000, d.name).effect->Set("time", std::string(d.name) == "Zero" ? 0 : 500);
  Source s(Load(b));
  auto make = [&](int32_t index, double& time, float& sm) { return s.Src->CreateSlideEffect(index, time, sm); };
  double time = 0;
  float sm = 0;

  Ref<TGlmEffect> f1 = make(0, time, sm);
  ASSERT_TRUE(f1);
  EXPECT_EQ(f1->TypeId, 10);
  EXPECT_EQ(f1->Flags, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));  // byte 1 is flag [1]
  EXPECT_EQ(f1->VariantCount, 1);
  EXPECT_FLOAT_EQ(f1->FloatParams.at(0), 0.5f);
  Ref<TGlmEffect> f2 = make(1, time, sm);
  ASSERT_TRUE(f2);
  // Flip directions do not map one to one: byte 1 sets flag 1, byte 2 sets flag 0 and byte 4 sets
  // flag 3. "0101" therefore gives flags 0 and 3.
  EXPECT_EQ(f2->Flags, (std::vector<uint8_t>{1, 0, 0, 1, 0, 0}));  // bytes 2 and 4
  EXPECT_EQ(f2->VariantCount, 2);

  EXPECT_FALSE(make(2, time, sm));  // a dissolve with "checked" 0
  EXPECT_EQ(time, 0);

  // The smoothline of 0.05 on the gates does not reach the effect, which has the same 0.001 as the
  // shapes without that key. The 0.5 on the page effect does.
  struct Smooth {
    int32_t slide;
    int32_t type;
    double smooth;
  } smooth[] = {{3, 3, 0.001}, {4, 4, 0.001}, {5, 5, 0.5}};
  for (const auto& c : smooth) {
    Ref<TGlmEffect> e = make(c.slide, time, sm);
    ASSERT_TRUE(e) << c.slide;
    EXPECT_EQ(e->TypeId, c.type);
    EXPECT_DOUBLE_EQ(e->SmoothLine, c.smooth) << c.slide;
    EXPECT_DOUBLE_EQ(time, 500);
  }
  Ref<TGlmEffect> shapes = make(3, time, sm);
  EXPECT_EQ(shapes->IntParams, (std::vector<int32_t>{50, 50}));
  EXPECT_EQ(shapes->VariantCount, 1);

  // Columns and rows are fixed by the definition, but the fourth number is drawn anew each time,
  // so several effects are made to test its range.
  for (int i = 0; i < 4; ++i) {
    Ref<TGlmEffect> mosaic = make(6, time, sm);
    ASSERT_TRUE(mosaic);
    EXPECT_EQ(mosaic->TypeId, 6);
    ASSERT_EQ(mosaic->IntParams.size(), 4u);
    EXPECT_EQ(mosaic->IntParams[0], 4);
    EXPECT_EQ(mosaic->IntParams[1], 3);
    EXPECT_GE(mosaic->IntParams[3], 0);
    EXPECT_LE(mosaic->IntParams[3], 16777215);
  }
  time = 1;
  EXPECT_FALSE(make(7, time, sm));  // "time" 0
  EXPECT_EQ(time, 0);
}

// make-show photo --transitions: each slide enters with the next kind in
// turn (a dissolve, a push, a circle), the transition filling the slide.
TEST(SlideTransitions, PhotoShowKindsInTurn) {
  Source s(Load(showwriter::PhotoShow(4, 500, {"dissolve", "push", "circle"})));
  ASSERT_EQ(s.Src->SlideCount, 4);
  // The list of three kinds starts again at the fourth slide, so the last entry equals the first.
  struct Expected {
    int32_t type;
    std::vector<uint8_t> flags;
  } expected[] = {{1, {1}}, {7, {0, 1, 0, 0}}, {3, {0, 1, 1, 0, 0}}, {1, {1}}};
  for (int32_t i = 0; i < 4; ++i) {
    TSlideTiming t;
    s.Src->GetSlideTiming(i, t);
    // Each transition takes the whole 500 of its slide and is at the same time the outgoing effect
    // of the slide before. The last slide has none after it.
    ExpectTiming(t, 500.0 * i, 500.0 * (i + 1), 500, i < 3 ? 500 : 0);
    double time = 0;
    float smooth = 0;
    Ref<TGlmEffect> e = s.Src->CreateSlideEffect(i, time, smooth);
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->TypeId, expected[i].type) << i;
    EXPECT_EQ(e->Flags, expected[i].flags) << i;
    EXPECT_DOUBLE_EQ(time, 500) << i;
  }
  EXPECT_THROW(showwriter::PhotoShow(1, 500, {"wipe"}), std::invalid_argument);
  // A transition may be as long as its slide but no longer: 501 in a slide of 500 is refused, like
  // an unknown kind.
  EXPECT_THROW(showwriter::PhotoShow(1, 500, {"dissolve"}, {}, 501), std::invalid_argument);
}

// Cuts between transitions shorter than their slides.
TEST(SlideTransitions, PhotoShowCutsAndTransitionLength) {
  Source s(Load(showwriter::PhotoShow(4, 500, {"cut", "dissolve"}, {}, 200)));
  ASSERT_EQ(s.Src->SlideCount, 4);
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    TSlideTiming t;
    s.Src->GetSlideTiming(i, t);
    // With two kinds in the list, even slides are cuts and odd ones dissolve.
    const bool fades = i % 2 == 1;
    EXPECT_DOUBLE_EQ(t.Start, 500.0 * i);
    EXPECT_DOUBLE_EQ(t.InEffectDuration, fades ? 200 : 0);
    double time = 0;
    float smooth = 0;
    Ref<TGlmEffect> e = s.Src->CreateSlideEffect(i, time, smooth);
    if (fades) {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->TypeId, 1);
      EXPECT_DOUBLE_EQ(time, 200);
    }
  }
}

TEST(SlideTransitions, PickedMosaicCustomAndEmptyPool) {
  rtl::test::SetRandSeed(99);
  ShowBuilder b;
  b.Effects().Set("time", 600);
  b.AddEffectDefinition("Mos", "mosaic", 8, true);
  auto& mine = b.AddEffectDefinition("Mine", "custom", 100, false);
  // Only the second choice is enabled, so the effect must come from slide_01 and thereby from the
  // section effect_v1.
  mine.Set("sectionfield", "a").Set("a", "01").Set("slide_10", "v0").Set("slide_01", "v1");
  b.Section("effect_v1").Set("look", "wave");
  b.AddSlide(1000, "default");
  b.AddSlide(2000, "Mine").effect->Set("time", 400);
  b.AddSlide(3000, "Mystery").effect->Set("time", 400);
  b.AddSlide(4000, "defowntime").effect->Set("time", 250);
  Source s(Load(b));
  double time = 0;
  float sm = 0;
  // "Mine" is not checked: the pool holds the mosaic alone.
  ASSERT_EQ(s.Src->EffectPool.size(), 1u);
  // The pooled mosaic has three numbers, and the fourth, its random seed, is added to the copy
  // that is handed out. If it were added to the pooled one, that list would grow with every pick.
  EXPECT_EQ(s.Src->EffectPool[0]->IntParams.size(), 3u);
  Ref<TGlmEffect> picked = s.Src->CreateSlideEffect(0, time, sm);
  ASSERT_TRUE(picked);
  ASSERT_EQ(picked->IntParams.size(), 4u);
  // The cast turns a negative number into a very large one, so one comparison checks both ends of
  // the range.
  EXPECT_LE(uint32_t(picked->IntParams[3]), 16777215u);
  EXPECT_EQ(s.Src->EffectPool[0]->IntParams.size(), 3u);
  Ref<TGlmEffect> own = s.Src->CreateSlideEffect(3, time, sm);
  ASSERT_TRUE(own);
  // A "defowntime" slide draws its kind from the pool but keeps its own time, 250 instead of the
  // main 600.
  EXPECT_DOUBLE_EQ(time, 250);

  // A custom definition: the first enabled item's description.
  Ref<TGlmEffect> custom = s.Src->CreateSlideEffect(1, time, sm);
  ASSERT_TRUE(custom);
  // The definition is not checked, yet a slide that names it gets the effect. The check mark of a
  // custom definition only decides whether it joins the pool.
  EXPECT_EQ(custom->TypeId, 12);
  EXPECT_EQ(custom->VariantCount, 1);
  EXPECT_EQ(custom->Flags, (std::vector<uint8_t>{1}));
  auto* desc = dynamic_cast<TIniSection*>(custom->CustomObject);
  ASSERT_TRUE(desc);
  EXPECT_EQ(U(desc->GetName()), "effect_v1");
  EXPECT_EQ(U(ReadString(desc, u"look", u"")), "wave");
  EXPECT_EQ(U(ReadString(desc, u"CoverMode", u"")), "1");
  // A clone shares the description.
  Ref<TGlmEffect> copy = CloneGlmEffect(custom.Get());
  EXPECT_EQ(copy->CustomObject, custom->CustomObject);
  // Dropping the copy must not destroy the description, because the first effect still uses it;
  // the name read next would come from freed memory otherwise.
  copy = nullptr;
  EXPECT_EQ(U(desc->GetName()), "effect_v1");
  // A name that no definition has: a custom effect without a description.
  Ref<TGlmEffect> unknown = s.Src->CreateSlideEffect(2, time, sm);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->TypeId, 12);
  EXPECT_FALSE(unknown->CustomObject);

  // Nothing enabled: "default" and "defowntime" slides have no transition.
  ShowBuilder e;
  e.Effects().Set("time", 600);
  e.AddEffectDefinition("Off", "dissolve", 2, false);
  e.AddSlide(1000, "default");
  e.AddSlide(2000, "defowntime").effect->Set("time", 250);
  Source es(Load(e));
  EXPECT_TRUE(es.Src->EffectPool.empty());
  // Indexes 2 and 3 lie past the two slides. They too give no effect and a time of 0.
  for (int32_t i : {0, 1, 2, 3}) {
    time = 1;
    EXPECT_FALSE(es.Src->CreateSlideEffect(i, time, sm)) << i;
    EXPECT_EQ(time, 0);
  }
}

TEST(SlideTransitions, ShuffleAndSeed) {
  // Lengths 0 and 1 are the edge cases with nothing to exchange. After sorting, the list must
  // again be 0 to n - 1, so no index was lost or doubled.
  for (int32_t n : {0, 1, 2, 5}) {
    std::vector<int32_t> a;
    for (int32_t i = 0; i < n; ++i) a.push_back(i);
    ShuffleEffectOrder(a, n);
    std::vector<int32_t> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(sorted[size_t(i)], i);
  }
  rtl::test::SetRandSeed(1);
  for (int i = 0; i < 50; ++i) EXPECT_LE(RandomMosaicSeed(), 16777215u);
}

TEST(ProjectQueries, TreeWalks) {
  Ref<TIniFile> p = LoadText(
      "[Main]\n[Times]\nopt_slidescount=3\nopt_synchpos0=777\nopt_synchpos1=1000\nopt_synchpos2=2500\n"
      "[Slide1]\nobject V:Video\nClipGUID={A}\nend\n"
      "[Slide2]\n"
      "[Slide3]\nobject X:Frame\nobject V:Video\nClipGUID={B}\nend\nend\n");
  // The first slide starts at 0, whatever opt_synchpos0 says; the 777 is there to show it. The
  // third slide starts at opt_synchpos2, and its clip is found although it lies inside another
  // object.
  EXPECT_DOUBLE_EQ(GetClipStartTime(p.Get(), u"{a}"), 0);
  EXPECT_DOUBLE_EQ(GetClipStartTime(p.Get(), u"{B}"), 2500);
  EXPECT_DOUBLE_EQ(GetClipStartTime(nullptr, u"{B}"), -1);
  Ref<TIniFile> noTimes = LoadText("[Main]\n[Slide1]\nobject V:Video\nend\n");
  // Without the time table no start can be given, so the answer is -1 even though the slide holds
  // a video.
  EXPECT_DOUBLE_EQ(GetClipStartTime(noTimes.Get(), u""), -1);
  // An empty identifier stands for any clip, so the slide with a video answers true and the empty
  // slide false.
  EXPECT_TRUE(TreeHasClipOrSlowImage(p->FindSection(u"Slide3"), u"", false));
  EXPECT_FALSE(TreeHasClipOrSlowImage(p->FindSection(u"Slide2"), u"", false));

  // The root container is added once.
  TIniSection* s2 = p->FindSection(u"Slide2");
  // This slide has no objects, so the call adds a container to the project. The second call must
  // find that one, which leaves a single object in the section.
  TIniObject* root = FindRootContainer(s2);
  ASSERT_TRUE(root);
  EXPECT_EQ(U(root->GetName()), "Container");
  EXPECT_EQ(FindRootContainer(s2), root);
  EXPECT_EQ(ObjectCount(s2), 1);

  // The endings tif, tiff and webp count as slow, in either case, and only when images are to be
  // checked.
  struct Case {
    const char* image;
    bool checkImages;
    bool want;
  } cases[] = {{"a.TIFF", true, true}, {"b.webp", true, true}, {"x/c.tif", true, true},
               {"c.jpg", true, false}, {"a.TIFF", false, false}};
  for (const auto& c : cases) {
    Ref<TIniFile> q = LoadText(std::string("[Slide1]\nobject I:Image\nImageName=") + c.image + "\nend\n");
    EXPECT_EQ(TreeHasClipOrSlowImage(q->FindSection(u"Slide1"), u"{none}", c.checkImages), c.want) << c.image;
  }
}

TEST(ProjectQueries, MainImage) {
  Ref<TIniFile> p = LoadText(
      "[Tracks]\nobject C:VideoClip\nClipGUID={C}\nFileName=clip.mp4\nend\n"
      "[Slide1]\n"
      "object A:Image\nImageName=none.jpg\nend\n"
      "object B:Image\nImageName=b.jpg\nImageIndex=2\nend\n"
      "object C:Image\nImageName=c.jpg\nImageIndex=1\n"
      "object K:KeyPoint\nobject H:Image\nImageName=hidden.jpg\nImageIndex=0\nend\nend\n"
      "object D:Image\nImageName=d.jpg\nImageIndex=1\nend\nend\n"
      "[Slide2]\nobject V:Video\nClipGUID={c}\nFileName=own.mp4\nImageIndex=5\nend\n"
      "[Slide3]\nobject A:Image\nImageName=none.jpg\nend\n");
  String r;
  GetMainImageName(r, p->FindSection(u"Slide1"), nullptr);
  // The lowest ImageIndex wins. The picture below the key point has 0 but is not looked at, and a
  // picture without an index does not count. C and D both have 1, and D, nested in C and reached
  // after it, is taken.
  EXPECT_EQ(U(r), "d.jpg");
  // With the tracks section given, the clip with the same identifier supplies the file name, and
  // the case of the identifier is ignored. Without it the object's own name is used.
  GetMainImageName(r, p->FindSection(u"Slide2"), p->FindSection(u"Tracks"));
  EXPECT_EQ(U(r), "clip.mp4");
  GetMainImageName(r, p->FindSection(u"Slide2"), nullptr);
  EXPECT_EQ(U(r), "own.mp4");
  GetMainImageName(r, p->FindSection(u"Slide3"), nullptr);
  // The string still held a name from the call before, so the function must clear it when the
  // slide has no main image.
  EXPECT_TRUE(r.empty());
}

namespace {

// The seed source is set as a plain function, which cannot carry a value of its own, so the chosen
// seed lives here.
uint32_t gShuffleSeed = 0;
uint32_t ShuffleSeed() { return gShuffleSeed; }

// The run seed is a chosen value while a case runs.
class ShuffleSeedFixed : public ::testing::Test {
 protected:
  void SetUp() override {
    rtl::test::SetSeedSource(&ShuffleSeed);
    At(5000);
  }
  // The seed source is shared by the whole process. Passing nullptr takes the fixed one out again,
  // so other tests do not run on it.
  void TearDown() override { rtl::test::SetSeedSource(nullptr); }
  static void At(uint32_t Seed) { gShuffleSeed = Seed; }
};

std::vector<TPair> SlideShuffle() {
  std::vector<TPair> items;
  // The keys start at -1, which the shuffle never assigns, so the range check in the test proves
  // that all eight were written.
  for (int32_t i = 0; i < 8; ++i) items.push_back(TPair{i, -1});
  ShuffleSlideOrder(items, 8);
  return items;
}

}  // namespace

// Both shuffles start from the run seed, whatever the generator held.
TEST_F(ShuffleSeedFixed, ShufflesReseedFromTheRunSeed) {
  // The generator is put into two different states before the two runs. Equal results can then
  // only come from reseeding inside the shuffle.
  rtl::test::SetRandSeed(1);
  const std::vector<TPair> a = SlideShuffle();
  rtl::test::SetRandSeed(2);
  const std::vector<TPair> b = SlideShuffle();
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].Index, b[i].Index);
    EXPECT_EQ(a[i].Key, b[i].Key);
    EXPECT_GE(a[i].Key, 0);
    EXPECT_LT(a[i].Key, 1000000);
    if (i > 0) {
      // Items are ordered by rising key. The shuffle gives each item a random key below 1000000
      // and sorts by it.
      EXPECT_LE(a[i - 1].Key, a[i].Key);
    }
  }
  At(6000);
  const std::vector<TPair> c = SlideShuffle();
  bool differs = false;
  // Compares keys and not positions, because two different sets of keys can still sort into the
  // same order.
  for (size_t i = 0; i < a.size(); ++i) differs = differs || a[i].Key != c[i].Key;
  EXPECT_TRUE(differs);

  // Only the first Count items are sorted.
  std::vector<TPair> part;
  for (int32_t i = 0; i < 6; ++i) part.push_back(TPair{i, 0});
  // A count of 3 in a list of 6 leaves the items from position 3 on where they were.
  ShuffleSlideOrder(part, 3);
  EXPECT_EQ(part[3].Index, 3);
  EXPECT_EQ(part[5].Index, 5);

  std::vector<int32_t> x{0, 1, 2, 3, 4, 5}, y{0, 1, 2, 3, 4, 5};
  // The same check for effects: one run seed, two generator states, one order.
  At(6000);
  rtl::test::SetRandSeed(11);
  ShuffleEffectOrder(x, 6);
  rtl::test::SetRandSeed(12);
  ShuffleEffectOrder(y, 6);
  EXPECT_EQ(x, y);
}
