/*
 * Checks a set of small player helpers that do not depend on one another: a frame-time smoother, a
 * mouse-move detector with a time-out, the splitting of braced keys, placement by percent, file
 * extension lists and the engine logs. The smoother tests feed a series of raw times and compare
 * each result with a rule recomputed in the test. The tick-wrap test replaces the tick source for
 * the whole process, so it has to put things back before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "foundation/log/kvLog.h"
#include "foundation/strings/kvByteString.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/time/osTime.h"
#include "playerbase/kvBracedKeys.h"
#include "playerbase/kvEngineLogs.h"
#include "playerbase/kvExtLists.h"
#include "playerbase/kvFrameInterpolation.h"
#include "playerbase/kvMouseMoveDetector.h"

namespace {

// ---------------------------------------------------------------------------
// Frame-time smoother

TEST(FrameInterpolator, TheFirst48CallsPassThrough) {
  Ref<TFrameInterpolator> f = New<TFrameInterpolator>();
  for (int i = 0; i < 48; ++i) {
    // The jagged values would not survive any smoothing, so equality proves that they pass
    // through. The 49th call is the first to be altered.
    double raw = double(i * i % 97) * 3.5;  // no steady step at all
    EXPECT_EQ(f->Next(raw), raw) << i;
  }
  EXPECT_NE(f->Next(1000.0), 1000.0);
}

TEST(FrameInterpolator, AnExactClockStaysExact) {
  Ref<TFrameInterpolator> f = New<TFrameInterpolator>();
  // With even steps the mean step equals the real one and there is no gap to close, so the results
  // stay equal to the last bit, even past the 48th call.
  for (int k = 0; k < 300; ++k) EXPECT_EQ(f->Next(16.0 * k), 16.0 * k) << k;
}

TEST(FrameInterpolator, AStallAndJumpAdvanceByTheMeanAndCloseASixth) {
  Ref<TFrameInterpolator> f = New<TFrameInterpolator>();
  std::vector<double> raws;
  for (int k = 0; k < 100; ++k) raws.push_back(16.0 * k);
  raws.push_back(raws.back());  // stall for one frame
  // The double step makes up for the stall, so the raw clock is back on its old line from there
  // on.
  for (int k = 0; k < 60; ++k) raws.push_back(raws.back() + (k == 0 ? 32.0 : 16.0));  // then two steps
  double prev = 0;
  for (size_t i = 0; i < raws.size(); ++i) {
    double s = f->Next(raws[i]);
    if (i >= 100) {
      double mean = 0;
      // The mean covers the last 32 steps. At the stall, i = 100, that is 31 * 16 / 32 = 15.5, so
      // the time advances from 1584 to 1599.5 while the raw clock still says 1584. A sixth of the
      // gap of -15.5 is closed, giving about 1596.92, a step of 12.92 that lies within the limits
      // below.
      for (size_t j = i - 31; j <= i; ++j) mean += raws[j] - raws[j - 1];
      mean /= 32;
      const double advanced = prev + mean;
      EXPECT_NEAR(raws[i] - s, (raws[i] - advanced) * 5.0 / 6.0, 1e-9) << i;
      EXPECT_GT(s - prev, 12.0) << i;
      EXPECT_LT(s - prev, 20.0) << i;
    }
    prev = s;
  }
  EXPECT_NEAR(prev, raws.back(), 0.5);
}

TEST(FrameInterpolator, HoldPassesThroughAndEndsOneCallLate) {
  Ref<TFrameInterpolator> f = New<TFrameInterpolator>();
  // More than 48 calls, so that smoothing is under way; before that, values pass through with or
  // without a hold.
  for (int k = 0; k < 60; ++k) f->Next(16.0 * k);
  f->SetHold(true);
  for (double raw : {5000.0, 3.0, 77.0, 1000.0}) EXPECT_EQ(f->Next(raw), raw);
  f->SetHold(false);
  // The first call after the hold is let go still passes through; smoothing starts again with the
  // next.
  EXPECT_EQ(f->Next(1016.0), 1016.0);
  const double s = f->Next(1100.0);  // smoothed: the mean step, then a sixth of the gap
  EXPECT_NE(s, 1100.0);
  EXPECT_GT(s, 1016.0);
  EXPECT_LT(s, 1100.0);
}

// ---------------------------------------------------------------------------
// Mouse-move detector

std::atomic<uint64_t> gTicks{0};
uint64_t FakeTicks() { return gTicks.load(); }

TEST(MouseMoveDetector, CountsMovesAboveFivePixelsAfterTheFirstSample) {
  Ref<TMouseMoveDetector> d = New<TMouseMoveDetector>(1000);
  EXPECT_FALSE(d->Moved(500, 500));  // the first sample never counts
  Ref<TMouseMoveDetector> a = New<TMouseMoveDetector>(1000);
  a->Moved(0, 0);
  // The distances in x and y are added: 3 + 3 = 6 exceeds five, while 3 + 2 = 5 does not.
  EXPECT_TRUE(a->Moved(3, 3));
  Ref<TMouseMoveDetector> b = New<TMouseMoveDetector>(1000);
  b->Moved(0, 0);
  EXPECT_FALSE(b->Moved(3, 2));
  // A move too small to count does not become the new base. Measured from (3, 2) this one would be
  // 10 and would count.
  EXPECT_FALSE(b->Moved(-3, -2));  // still measured from (0, 0)
  EXPECT_TRUE(b->Moved(-3, -3));
}

TEST(MouseMoveDetector, ActivationAndRestartOfTheTimeOut) {
  // The time-out is long enough that the results come from SetActive and not from time passing:
  // true makes it run out at once, false starts it afresh.
  Ref<TMouseMoveDetector> d = New<TMouseMoveDetector>(100000);
  d->SetActive(true);
  EXPECT_TRUE(d->TimedOut());
  d->SetActive(false);
  EXPECT_FALSE(d->TimedOut());
}

TEST(MouseMoveDetector, MeasuresAcrossTheTickWrap) {
  // Starts 16 ticks before the 32-bit limit, so adding 50 wraps the low half to 34. The difference
  // must still come out as 50, below the time-out of 100, and later as 150, above it.
  gTicks = 0xFFFFFFF0ull;
  os::test::SetTickSource(&FakeTicks);
  // Called after the source is swapped, so that timing starts from the fake ticks; the same pair
  // of calls at the end undoes it.
  InitTiming();
  Ref<TMouseMoveDetector> d = New<TMouseMoveDetector>(100);
  d->Moved(0, 0);
  EXPECT_TRUE(d->Moved(10, 10));
  gTicks += 50;  // the 32-bit source wraps meanwhile
  EXPECT_FALSE(d->TimedOut());
  gTicks += 100;
  EXPECT_TRUE(d->TimedOut());
  d->SetActive(true);  // now - timeout - 1 lies before the wrap
  EXPECT_TRUE(d->TimedOut());
  os::test::SetTickSource(nullptr);
  InitTiming();
}

// ---------------------------------------------------------------------------
// Braced keys and anchors

struct TBracedCase {
  const char16_t* text;
  int32_t result;
  std::vector<const char*> stored;
};

TEST(BracedKeys, SplitsTheLeadingRunOfKeys) {
  const TBracedCase cases[] = {
      {u"{A}{B}", 0, {"{A}", "{B}"}},
      {u"x{A}", 1, {}},
      {u"", 0, {}},
      {u"{A}{B}tail", 7, {"{A}", "{B}"}},
      {u"{A", 0, {"{A"}},
  };
  for (const auto& c : cases) {
    TIntHashList list;
    // The result is 0 when the keys use up the text, otherwise the position, counted from 1, of
    // the first character outside them: 7 for "{A}{B}tail". A key left unclosed is stored as it
    // stands.
    EXPECT_EQ(AddBracedKeys(list, 3, c.text), c.result);
    EXPECT_EQ(list.Count, int32_t(c.stored.size()));
    for (const char* key : c.stored) EXPECT_EQ(list.GetValue(TByteString(std::string_view(key)), -1), 3) << key;
  }
  TIntHashList list;
  AddBracedKeys(list, 3, u"{Key}");
  AddBracedKeys(list, 5, u"{Key}");
  // Adding the key again replaced 3 with 5. The lookup is case-sensitive, so "{KEY}" below yields
  // the default.
  EXPECT_EQ(GetIntHashValue(list, u"{Key}", -1), 5);
  EXPECT_EQ(GetIntHashValue(list, u"{KEY}", -1), -1);
}

TEST(AnchorLayout, PlacesRectanglesByPercent) {
  const TRect area{0, 0, 1920, 1080};
  TRect r;
  // Zero percent means centred: (1920 - 100) / 2 = 910 and (1080 - 50) / 2 = 515. With 100 for y
  // the rectangle ends at the lower edge, 1080 - 50 = 1030.
  PlaceRectByPercent(r, {0, 0}, {0, 0}, area, 100, 50);
  EXPECT_EQ(r, (TRect{910, 515, 1010, 565}));
  PlaceRectByPercent(r, {0, 100}, {0, 100}, area, 100, 50);
  EXPECT_EQ(r, (TRect{910, 1030, 1010, 1080}));
  TPercentPair pos, origin;
  AnchorOffset(anLeftTop, 10, pos, origin);
  PlaceRectByPercent(r, pos, origin, area, 30, 20);
  // An offset of 10 moves in by 10 / 200 of the area, as percents run from -100 to 100 across it:
  // 96 of 1920 and 54 of 1080.
  EXPECT_EQ(r.Left, 96);
  EXPECT_EQ(r.Top, 54);
  AnchorOffset(9, 10, pos, origin);
  PlaceRectByPercent(r, pos, origin, area, 100, 50);
  EXPECT_EQ(r, (TRect{910, 515, 1010, 565}));
  AnchorOffset(anRightBottom, 0, pos, origin);
  PlaceRectByPercent(r, pos, origin, area, 100, 50);
  EXPECT_EQ(r, (TRect{1820, 1030, 1920, 1080}));
}

// ---------------------------------------------------------------------------
// Extension lists

TEST(ExtLists, IndexOfFileExt) {
  const struct {
    const char16_t* name;
    int32_t index;
  } cases[] = {
      {u"a.JPG", 4},       {u"dir.x/name", -1}, {u"dir.x\\name", -1}, {u"name.", -1},
      {u"name", -1},       {u".jpeg", 3},       {u"a.b.png", 1},      {u"a.png.b", -1},
  };
  // The index counts from 0 and case is ignored. Only what follows the last dot counts, and a
  // slash or backslash after that dot means there is no extension.
  for (const auto& c : cases) EXPECT_EQ(IndexOfFileExt(c.name, u"bmp png gif jpeg jpg"), c.index) << (void*)c.name;
  EXPECT_EQ(IndexOfFileExt(u".hidden", u"x hidden"), 1);
  // A run of blanks and tabs separates like a single blank, and "jp" must not match the beginning
  // of "jpg".
  EXPECT_EQ(IndexOfFileExt(u"a.jp", u"jpg  \tjp"), 1);
}

TEST(ExtLists, SplitAndMatch) {
  std::vector<String> r{u"old"};
  // The old contents are replaced, and the last argument is put in front of each entry.
  SplitExtList(r, u"tif tiff webp", u".");
  EXPECT_EQ(r, (std::vector<String>{u".tif", u".tiff", u".webp"}));
  SplitExtList(r, u"", u".");
  EXPECT_TRUE(r.empty());
  EXPECT_TRUE(HasOneOfExtensions(u"x.GLMAV", ShowExtensions, 2));
  EXPECT_FALSE(HasOneOfExtensions(u"x.glm", ShowExtensions, 2));
  // The same extension matches with 2 but not with 1, so the last argument affects the outcome as
  // well as the name.
  EXPECT_FALSE(HasOneOfExtensions(u"x.glmav", ShowExtensions, 1));
  EXPECT_FALSE(HasOneOfExtensions(u"x.", ShowExtensions, 2));
  EXPECT_TRUE(HasOneOfExtensions(u"x.exe", ShowExtensions, 7));
}

// ---------------------------------------------------------------------------
// Engine logs

TEST(EngineLogs, BothExistAndAreNotTheProcessLog) {
  ASSERT_NE(GetEngineTraceLog(), nullptr);
  ASSERT_NE(GetEngineDumpLog(), nullptr);
  EXPECT_NE(GetEngineTraceLog(), GetLog());
  EXPECT_STREQ(GetEngineTraceLog()->ClassName(), "TLog");
  EXPECT_STREQ(GetEngineDumpLog()->ClassName(), "TDumpLog");
  GetEngineTraceLog()->WriteLine(u"TGlmEngine.MainLoop: trace");
  GetEngineDumpLog()->WriteLine(u"open trace");
}

}  // namespace
