/*
 * Checks how an effect descriptor and a filter holder fill their fields and give back the
 * references they own, and how slide times are computed. Ownership is read from reference counts:
 * a test keeps its own Ref, hands a second reference over as a raw pointer with Detach, lets the
 * holder go out of scope and looks at the count that remains.
 */
#include <gtest/gtest.h>

#include "render3d/transitions/kvDrawFilter.h"
#include "render3d/transitions/kvGlmTypes2.h"

namespace {

class TCountedObject : public TRefObject {
 public:
  KV_CLASS(TCountedObject)
  explicit TCountedObject(int* disposals) : FDisposals(disposals) {}

 protected:
  // Counts before the base call, since the object may be gone after it; the counter lives in the
  // test, so it can still be read then.
  void Dispose() override {
    ++*FDisposals;
    TRefObject::Dispose();
  }

 private:
  int* FDisposals;
};

}  // namespace

TEST(GlmEffect, SetSmoothLineKeepsOnlyValuesFromOneTenth) {
  // A value under 0.1 is not raised to 0.1 but replaced by 0.001, the value Create sets: 0.0999
  // gives 0.001.
  const struct {
    double In;
    double Want;
  } cases[] = {{0.1, 0.1}, {0.35, 0.35}, {0.0999, 0.001}, {0, 0.001}, {-1, 0.001}};
  for (const auto& c : cases) {
    Ref<TGlmEffect> e = TGlmEffect::Create(3);
    e->SetSmoothLine(c.In);
    EXPECT_EQ(c.Want, e->SmoothLine) << c.In;
  }
}

TEST(GlmEffect, CreateGivesAnEmptyDescriptor) {
  Ref<TGlmEffect> e = TGlmEffect::Create(6);
  EXPECT_EQ(6, e->TypeId);
  EXPECT_EQ(0.001, e->SmoothLine);
  EXPECT_EQ(0, e->VariantCount);
  EXPECT_TRUE(e->IntParams.empty());
  EXPECT_TRUE(e->FloatParams.empty());
  EXPECT_TRUE(e->Flags.empty());
  EXPECT_EQ(nullptr, e->CustomObject);
}

TEST(GlmEffect, CustomObjectIsReleasedExactlyOnce) {
  int disposals = 0;
  Ref<TCountedObject> custom = New<TCountedObject>(&disposals);
  {
    Ref<TGlmEffect> e = TGlmEffect::Create(12);
    // The temporary Ref raises the count to 2 and Detach gives it up without lowering it, so the
    // raw field now owns one reference.
    e->CustomObject = Ref<TRefObject>(custom).Detach();
    EXPECT_EQ(2, custom->RefCount());
  }
  EXPECT_EQ(1, custom->RefCount());
  EXPECT_EQ(0, disposals);
  custom = nullptr;
  EXPECT_EQ(1, disposals);
}

TEST(GlmFilter, DisposeFreesDescriptorAndFilter) {
  // A filter that was never made: only the descriptor goes.
  Ref<TGlmEffect> effect = TGlmEffect::Create(1);
  {
    Ref<TGlmFilter> f = TGlmFilter::Create();
    f->Effect = Ref<TGlmEffect>(effect).Detach();
    EXPECT_EQ(nullptr, f->Filter);
  }
  EXPECT_EQ(1, effect->RefCount());

  // With a filter both go.
  Ref<TDrawFilter> filter = TAlphaFilter::Create();
  {
    Ref<TGlmFilter> f = TGlmFilter::Create();
    f->Effect = Ref<TGlmEffect>(effect).Detach();
    f->Filter = Ref<TDrawFilter>(filter).Detach();
  }
  EXPECT_EQ(1, effect->RefCount());
  EXPECT_EQ(1, filter->RefCount());

  // Neither made.
  Ref<TGlmFilter> empty = TGlmFilter::Create();
  empty = nullptr;
}

TEST(SlideTiming, SpansAndShift) {
  TSlideTiming t{1000, 4000, 500, 750};
  // The outgoing span ends at 4000 + 750, the incoming one at 1000 + 500.
  EXPECT_EQ(4750, GetSpanOutEnd(t));
  EXPECT_EQ(1500, GetSpanInEnd(t));
  ShiftTimeValue(t.Start, 9000);
  ShiftTimeValue(t.NextEffectBegin, -0.5);
  EXPECT_EQ(10000, t.Start);
  EXPECT_EQ(3999.5, t.NextEffectBegin);
}
