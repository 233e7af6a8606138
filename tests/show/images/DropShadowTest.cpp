// Contour curves, the alpha resampler, the drop shadow's blur and the
// shadow producer's painting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "show/calc/CurvesUnit.h"
#include "show/images/DropShadow2.h"
#include "show/images/Resample.h"
#include "show/images/kxShadowProducer2.h"

namespace {

// A curve description: name length, name, count, points (big-endian).
std::vector<uint8_t> Describe(int32_t NameLength, const std::string& Name, int32_t Count,
                              const std::vector<std::pair<int, int>>& Points) {
  std::vector<uint8_t> b;
  // The name length goes low byte first, unlike the count and points after it: a length of 4
  // becomes 04 00 00 00, a count of 4 becomes 00 04. It is written as given, not taken from Name,
  // so a test can announce a length that the bytes don't honour.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(NameLength) >> (8 * i)));
  b.insert(b.end(), Name.begin(), Name.end());
  // Count is likewise independent of Points, which lets a case announce 256 points and supply
  // none.
  b.push_back(uint8_t(Count >> 8));
  b.push_back(uint8_t(Count));
  for (auto [x, y] : Points) {
    b.push_back(uint8_t(x >> 8));
    b.push_back(uint8_t(x));
    b.push_back(uint8_t(y >> 8));
    b.push_back(uint8_t(y));
  }
  return b;
}

Ref<TMemoryStream> StreamOf(const std::vector<uint8_t>& Bytes) {
  Ref<TMemoryStream> m = New<TMemoryStream>();
  if (!Bytes.empty()) m->WriteData(TReadBuffer(Bytes), int32_t(Bytes.size()));
  // Writing leaves the position at the end, so without the rewind the first read would already
  // find the stream exhausted.
  m->SetPosition(0);
  return m;
}

bool IsIdentity(const TCurvesData& C) {
  for (int i = 0; i < 256; ++i)
    if (C.Table[i] != i) return false;
  return true;
}

Ref<TSysBitmap> Alpha8(int W, int H, uint8_t V) {
  Ref<TSysBitmap> b = CreateSysBitmap(W, H, pfA8);
  // The bytes are also written one by one below, so the test value does not hang on how a fill
  // converts a colour to the 8-bit format.
  b->FillRect(TRect{0, 0, W, H}, TFColorA{0, 0, 0, V});
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) b->Rows8[size_t(y)][x] = V;
  return b;
}

// Counts progress calls and cancels at call StopAt.
struct TProgressCounter : TObject {
  int Calls = 0;
  // Calls is raised before it is compared, so the first call is number 1 and a StopAt of 0 never
  // cancels.
  int StopAt = 0;
  void OnProgress(TObject*, bool& Cancel) {
    if (++Calls == StopAt) Cancel = true;
  }
  TProgressEvent Event() { return TProgressEvent::Of<&TProgressCounter::OnProgress>(this); }
};

// ---------------------------------------------------------------------------
// Contour curves

TEST(ContourCurves, PresetTables) {
  TCurvesData c;
  c.LoadPreset(0);
  EXPECT_EQ(c.Name, "Linear");
  EXPECT_TRUE(IsIdentity(c));
  // From and To are inclusive. A single input checks a peak or an end, a longer range a flat
  // stretch: preset 4 must give 255 for each input from 128 to 255.
  const struct {
    int Preset;
    int From, To;  // inputs
    int Output;
  } cases[] = {{1, 128, 128, 255}, {1, 255, 255, 0},  {9, 128, 128, 1},
               {3, 0, 0, 63},      {3, 192, 255, 255}, {4, 128, 255, 255}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Preset);
    c.LoadPreset(k.Preset);
    EXPECT_EQ(c.PresetIndex, k.Preset);
    for (int i = k.From; i <= k.To; ++i) EXPECT_EQ(c.Table[i], k.Output) << i;
  }
}

TEST(ContourCurves, EveryControlPointIsExact) {
  // Listed in index order and sized by kCurvePresetCount. A preset added to the count needs its
  // name here, otherwise the tail of the array holds null pointers.
  const char* names[kCurvePresetCount] = {"Linear",   "Cone",       "Cone - Inverted", "Cove - Deep",
                                          "Cove - Shallow", "Gaussian", "Half Round", "Ring",
                                          "Ring - Double",  "Tooth"};
  TCurvesData c;
  for (int p = 0; p < kCurvePresetCount; ++p) {
    SCOPED_TRACE(p);
    c.LoadPreset(p);
    EXPECT_EQ(c.Name, names[p]);
    // A curve keeps its two end points outside Points, so the whole list has to be put together as
    // First, Points, Last. The interpolated table must pass through each of them without rounding
    // away.
    std::vector<TCurvePoint> all{c.First};
    all.insert(all.end(), c.Points.begin(), c.Points.end());
    all.push_back(c.Last);
    EXPECT_GE(all.size(), 2u);
    for (const TCurvePoint& q : all) EXPECT_EQ(c.Table[q.X], q.Y) << q.X;
  }
}

TEST(ContourCurves, BadDescriptionsResetToTheIdentity) {
  const struct {
    const char* What;
    int Count;
    std::vector<std::pair<int, int>> Points;
  } cases[] = {{"one point", 1, {{0, 0}}},
               {"256 points", 256, {}},
               {"x of 256", 3, {{0, 0}, {256, 10}, {255, 255}}},
               {"y of 256 in the last point", 2, {{0, 0}, {255, 256}}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    TCurvesData c;
    // A fresh curve is already the identity, so a different preset is loaded first; otherwise a
    // refused description that reset nothing would go unnoticed.
    c.LoadPreset(1);
    ASSERT_FALSE(IsIdentity(c));
    Ref<TMemoryStream> m = StreamOf(Describe(0, "", k.Count, k.Points));
    // The name stands before the count in the stream, so it must be read first even when it is
    // empty.
    ASSERT_TRUE(c.ReadName(m.Get()));
    // The 256-point case carries no point data, so it has to be refused on its count alone; going
    // on to the points would raise the read error instead of returning false.
    EXPECT_FALSE(c.ReadCurve(m.Get()));
    EXPECT_TRUE(IsIdentity(c));
    EXPECT_TRUE(c.Points.empty());
    // The end point must be back at x 255 too, whichever point was refused.
    EXPECT_EQ(c.Last.X, 255);
  }
}

TEST(ContourCurves, RepeatedInnerXKeepsTheFirst) {
  TCurvesData c;
  Ref<TMemoryStream> m = StreamOf(Describe(1, "x", 4, {{0, 0}, {100, 50}, {100, 200}, {255, 255}}));
  ASSERT_TRUE(c.ReadName(m.Get()));
  ASSERT_TRUE(c.ReadCurve(m.Get()));
  EXPECT_EQ(c.Name, "x");
  // Four points less the two ends leave two inner ones. The repeated point at x 100 therefore
  // stays in the list; just its y of 200 is kept out of the table.
  EXPECT_EQ(c.Points.size(), 2u);
  EXPECT_EQ(c.Table[100], 50);
}

TEST(ContourCurves, UnknownPresetKeepsTheCurve) {
  TCurvesData c;
  c.LoadPreset(7);
  uint8_t before[256];
  std::copy(std::begin(c.Table), std::end(c.Table), before);
  // Presets run from 0 to 9, so 10 is the first index past the end. Name and index are cleared
  // while the table stays, because the curve no longer stands for a known preset but can still be
  // used.
  c.LoadPreset(10);
  EXPECT_EQ(c.PresetIndex, -1);
  EXPECT_EQ(c.Name, "");
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(c.Table)));
}

TEST(ContourCurves, LongNameIsRefusedAndTheCurveStillRead) {
  TCurvesData c;
  // No name bytes follow the announced million. ReadName must therefore stop right after the four
  // length bytes, so that ReadCurve finds the count of 3 next.
  Ref<TMemoryStream> m = StreamOf(Describe(1000000, "", 3, {{0, 0}, {128, 255}, {255, 0}}));
  EXPECT_FALSE(c.ReadName(m.Get()));
  EXPECT_EQ(c.Name, "");
  EXPECT_TRUE(c.ReadCurve(m.Get()));
  EXPECT_EQ(c.Table[128], 255);
}

TEST(ContourCurves, ShortStreamRaisesTheReadError) {
  std::vector<uint8_t> whole = Describe(4, "Cone", 3, {{0, 0}, {128, 255}, {255, 0}});
  // The description takes 22 bytes: length 0–3, name 4–7, count 8–9, points 10–21. The cuts end
  // inside each part in turn: 2 in the length, 6 in the name, 9 in the count and 21 in the last
  // point.
  for (size_t cut : {size_t(2), size_t(6), size_t(9), whole.size() - 1}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
    Ref<TMemoryStream> m = StreamOf(part);
    TCurvesData c;
    // Both reads share one block because the cut decides which of them throws: the first two cuts
    // hit ReadName, the last two ReadCurve.
    EXPECT_THROW(
        {
          c.ReadName(m.Get());
          c.ReadCurve(m.Get());
        },
        EStreamReadError);
  }
}

// ---------------------------------------------------------------------------
// Resampling

TEST(Resampling, SplineAtScaleOneStillSmooths) {
  std::vector<TContributorList> lists;
  BuildContributors(lists, 5, 5, SplineFilter, 2.0f, 1.0f, nullptr, TProgressEvent());
  ASSERT_EQ(lists.size(), 5u);
  const TContributorList& l = lists[2];
  // The cubic B-spline of radius 2 is 1/6, 2/3 and 1/6 at distances 1, 0 and 1, and zero at
  // distance 2. The outermost samples carry no weight and are left out, which makes three
  // contributors and not five.
  ASSERT_EQ(l.N, 3);
  const float weights[3] = {0.1666667f, 0.6666667f, 0.1666667f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.Contributors[size_t(i)].Pixel, i + 1);
    EXPECT_FLOAT_EQ(l.Contributors[size_t(i)].Weight, weights[i]);
  }
}

TEST(Resampling, ShrinkingMirrorsAtTheEdge) {
  std::vector<TContributorList> lists;
  // At a scale of 1/9 the radius of 2 spreads over 18 source pixels. The spline is zero at
  // distance 18, so samples −17 to 17 remain, 35 in all.
  BuildContributors(lists, 8, 64, SplineFilter, 2.0f, 1.0f / 9.0f, nullptr, TProgressEvent());
  const TContributorList& l = lists[0];
  ASSERT_EQ(l.N, 35);  // samples −17..17
  for (int k = 0; k < 17; ++k) {
    const TContributor& below = l.Contributors[size_t(k)];           // sample k − 17
    const TContributor& above = l.Contributors[size_t(34 - k)];      // sample 17 − k
    // A sample left of the edge is folded back: sample −17 reads pixel 17, as sample 17 does. Both
    // entries stay separate in the list with equal weights, and entry 17 is the unmirrored centre.
    EXPECT_EQ(below.Pixel, 17 - k);
    EXPECT_EQ(above.Pixel, 17 - k);
    EXPECT_FLOAT_EQ(below.Weight, above.Weight);
  }
  EXPECT_EQ(l.Contributors[17].Pixel, 0);
}

TEST(Resampling, SourceSizeAssertion) {
  Ref<TSysBitmap> dest = Alpha8(4, 4, 0);
  // Two pixels each way is the smallest source accepted. The temporary bitmap lives until the end
  // of the full expression, so the raw pointer stays valid through the call.
  EXPECT_NO_THROW(ResampleAlpha(Alpha8(2, 2, 9).Get(), dest.Get(), SplineFilter, 2, 1, nullptr, {}, {}));
  // One short side is enough for a refusal, whichever side it is.
  for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}}) {
    try {
      ResampleAlpha(Alpha8(w, h, 9).Get(), dest.Get(), SplineFilter, 2, 1, nullptr, {}, {});
      ADD_FAILURE() << "a " << w << " × " << h << " source was accepted";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), u"Source bitmap too small");
    }
  }
  // A 32-bit destination is refused as well, although the source is large enough.
  Ref<TSysBitmap> wide = CreateSysBitmap(4, 4, pfA8R8G8B8);
  EXPECT_THROW(ResampleAlpha(Alpha8(4, 4, 0).Get(), wide.Get(), SplineFilter, 2, 1, nullptr, {}, {}),
               EAssertionFailed);
}

TEST(Resampling, FullAlphaKeepsItsValueThroughTheWorkBuffer) {
  Ref<TSysBitmap> src = Alpha8(12, 10, 255);
  Ref<TSysBitmap> dest = Alpha8(12, 10, 0);
  ResampleAlpha(src.Get(), dest.Get(), SplineFilter, 2, 1, nullptr, {}, {});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(dest->Rows8[size_t(y)][x], 255) << x << "," << y;
  // 255 is 65525 in the work buffer, so the table index is 4094, not 4095.
  std::vector<uint8_t> table(4096, 0);
  // Just the two neighbouring entries are set, so the output tells which index was read: 77 for
  // 4094, 99 for 4095 and 0 for another one.
  table[4094] = 77;
  table[4095] = 99;
  ResampleAlpha(src.Get(), dest.Get(), SplineFilter, 2, 1, nullptr, table, {});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(dest->Rows8[size_t(y)][x], 77) << x << "," << y;
}

TEST(Resampling, CancelLeavesTheRemainingColumns) {
  Ref<TSysBitmap> src = Alpha8(8, 8, 100);
  Ref<TSysBitmap> dest = Alpha8(8, 8, 200);
  TProgressCounter counter;
  // 8 column lists, 8 source rows, 8 row lists, then destination columns.
  counter.StopAt = 8 + 8 + 8 + 2;
  // Calls 1 to 24 cover the lists and the source rows, calls 25 and 26 destination columns 0 and
  // 1. A column is written before its progress call, so cancelling at call 26 still leaves two
  // finished columns.
  ResampleAlpha(src.Get(), dest.Get(), SplineFilter, 2, 1, &counter, {}, counter.Event());
  // Equality also shows that no progress is reported once the cancel was seen.
  EXPECT_EQ(counter.Calls, counter.StopAt);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dest->Rows8[size_t(y)][x], x < 2 ? 100 : 200) << x << "," << y;
}

// ---------------------------------------------------------------------------
// Drop shadow

TEST(DropShadow, SizesFollowTheWorkingRadius) {
  // Radius 0 works with 1 and adds a border of 3 a side: 10 becomes 16. Radius 8 works with 9 and
  // a border of 23: 200 × 100 becomes 246 × 146. The reduced copy agrees with that size divided by
  // the working radius, rounded down, plus one: 246 / 9 gives 28, 146 / 9 gives 17.
  const struct {
    double Radius;
    int W, H;
    int ResultW, ResultH, SmallW, SmallH;
  } cases[] = {{0, 10, 10, 16, 16, 17, 17}, {-4, 10, 10, 16, 16, 17, 17}, {8, 200, 100, 246, 146, 28, 17}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Radius);
    Ref<TDropShadow> d = TDropShadow::Create(TProgressEvent());
    EXPECT_EQ(d->Radius, 3.0);
    d->SetRadius(k.Radius);
    // The field holds the radius plus one even when that is negative: −4 is kept as −3. The sizes
    // below still come out as for radius 0.
    EXPECT_EQ(d->Radius, k.Radius + 1);
    d->Execute(Alpha8(k.W, k.H, 255).Get());
    EXPECT_EQ(d->Result->Size(), (TPoint{k.ResultW, k.ResultH}));
    EXPECT_EQ(d->Small->Size(), (TPoint{k.SmallW, k.SmallH}));
  }
}

// The blur's working copies count on the picture budget: the copy of the
// source while it is made, the reduced copy and the result while they live.
TEST(DropShadow, WorkingCopiesAreCharged) {
  // Other pictures may already be charged, so the checks compare differences from this figure.
  const int64_t before = PictureBudgetInUse();
  // Without the reset, a higher peak from earlier work could satisfy the peak check below.
  ResetPictureBudgetPeak();
  Ref<TDropShadow> d = TDropShadow::Create(TProgressEvent());
  d->SetRadius(8);
  d->Execute(Alpha8(200, 100, 255).Get());
  // One byte per pixel: the result takes 246 × 146 = 35916 and the reduced copy 28 × 17 = 476,
  // together 36392.
  const int64_t kept = int64_t(246) * 146 + int64_t(28) * 17;
  EXPECT_EQ(PictureBudgetInUse() - before, kept);
  // The copy of the source already has the border, so it costs as much as the result; the peak
  // must reach at least 72308.
  EXPECT_GE(PictureBudgetPeak() - before, kept + int64_t(246) * 146);
  d->Execute(Alpha8(200, 100, 255).Get());
  EXPECT_EQ(PictureBudgetInUse() - before, kept) << "a second blur replaces the first";
  d = nullptr;
  EXPECT_EQ(PictureBudgetInUse(), before);
}

TEST(DropShadow, IdentityContourTable) {
  TCurvesData c;
  uint8_t table[4096];
  BuildContourTable(c, table);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[4095], 255);
  // The expression equals i · 17 / 273, which can never be exactly a half, so the rounding rule
  // for ties has no influence. Entry 8 is 0.498 and gives 0, entry 9 is 0.56 and gives 1.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(table[i], std::nearbyint(i * 255.0 / 4095.0)) << i;
}

TEST(DropShadow, ContourTableOnlyForOtherPresets) {
  // A fully opaque square: its centre reaches 65525, index 4094 of a table;
  // its corners stay near 0.
  Ref<TSysBitmap> src = CreateSysBitmap(40, 40, pfA8R8G8B8);
  src->FillRect(TRect{0, 0, 40, 40}, TFColorA{0, 0, 0, 255});
  for (int preset : {0, 1, 2}) {
    SCOPED_TRACE(preset);
    Ref<TDropShadow> d = TDropShadow::Create(TProgressEvent());
    d->SetRadius(2);
    // The contour is applied during Execute, so the preset has to be loaded before it.
    d->Curve->LoadPreset(preset);
    d->Execute(src.Get());
    uint8_t table[4096];
    BuildContourTable(*d->Curve, table);
    // A square source gives a square result, so one index serves for both row and column.
    const int centre = d->Result->Width / 2;
    const uint8_t got = d->Result->Rows8[size_t(centre)][centre];
    EXPECT_EQ(got, preset == 0 ? 255 : table[4094]);
    if (preset == 2) {
      EXPECT_EQ(d->Result->Rows8[0][0], table[0]) << "the inverted cone lifts the empty corners";
    }
  }
}

TEST(DropShadow, OpaqueSourceFallsOffToTheBorder) {
  Ref<TDropShadow> d = TDropShadow::Create(TProgressEvent());
  d->SetRadius(3);  // R 4, border 10
  d->Execute(Alpha8(60, 40, 255).Get());
  TSysBitmap* r = d->Result.Get();
  ASSERT_EQ(r->Size(), (TPoint{80, 60}));
  EXPECT_EQ(r->Rows8[30][40], 255);
  EXPECT_EQ(r->Rows8[0][0], 0);
  const uint8_t* row = r->Rows8[30];
  // From the left edge to the centre column the alpha may stay level but must not drop.
  for (int x = 1; x <= 40; ++x) EXPECT_LE(row[x - 1], row[x]) << x;
  // The blur may leave a trace at the very edge, hence the small allowance instead of zero.
  EXPECT_LE(row[0], 2);
}

TEST(ShadowProducer, PaintsTheBlurredAlphaInOneColour) {
  Ref<TSysBitmap> src = CreateSysBitmap(30, 20, pfA8R8G8B8);
  src->FillRect(TRect{0, 0, 30, 20}, TFColorA{0, 0, 0, 255});
  // Detach hands the bitmap over to the image, so src must not be used after this line.
  Ref<TImage> image = ImageFromBitmapHook(src.Detach(), true, u"shape");
  Ref<TShadowProducer> p = TShadowProducer::Create(TProgressEvent());
  p->Radius = 2;
  p->Color = TFColorA{10, 20, 30, 200};
  Ref<TImage> out = p->Produce(image.Get());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Params.Name, u"shape");
  // The producer keeps its blurred alpha after Produce, which makes it possible to compare the
  // painting with its own input. The pointer is valid as long as p holds the result.
  TSysBitmap* a = p->DropShadow->Result.Get();
  auto* b = dynamic_cast<TSysBitmap*>(out->Store->GetLevelBitmap(0, pfA8R8G8B8, TSysBitmap::Class()));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Size(), a->Size());
  int zeros = 0, fulls = 0, between = 0;
  for (int y = 0; y < a->Height; ++y)
    for (int x = 0; x < a->Width; ++x) {
      const uint8_t v = a->Rows8[size_t(y)][x];
      const TFColorA c = b->Rows32[size_t(y)][x];
      // The colour's alpha is scaled by the shadow's and truncated: 128 gives 200 · 128 / 255 =
      // 100, and 1 gives 0.
      const uint8_t want = v == 0 ? 0 : v == 255 ? 200 : uint8_t(200 * v / 255);
      (v == 0 ? zeros : v == 255 ? fulls : between)++;
      ASSERT_EQ(c.A, want) << x << "," << y;
      // TFColorA lists blue first, so the 10 is blue and the 30 red. The colour is expected even
      // where the alpha is 0.
      ASSERT_EQ(c.B, 10);
      ASSERT_EQ(c.G, 20);
      ASSERT_EQ(c.R, 30);
    }
  // All three kinds of pixel must occur, otherwise a branch of the expected value would have gone
  // untested.
  EXPECT_GT(zeros, 0);
  EXPECT_GT(fulls, 0);
  EXPECT_GT(between, 0);
}

}  // namespace
