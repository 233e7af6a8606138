/*
 * Builds effect descriptors by hand and checks which filter class the factory makes of them and
 * with which settings. MakeEffect fills a descriptor, Make or CreateTransitionFilter turns it into
 * a filter, and As casts the result to the expected class so that its fields can be compared.
 * CreateTransitionFilter also returns the filter set up with rectangle, duration and soft edge.
 * The custom factory is a global hook, installed only for the lifetime of a scope object, because
 * other tests rely on it being absent.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <initializer_list>

#include "render3d/transitions/Dev3DEffects2.h"
#include "render3d/transitions/kvDrawFilter2.h"

namespace {

// Fills the arrays to full length: 12 flags, and zeroed integers and floats unless the caller
// passes its own. SetFlags holds indices, which must stay in 0..11 because the write is unchecked.
// Descriptors with short arrays are built without this helper.
Ref<TGlmEffect> MakeEffect(int32_t Type, std::initializer_list<int> SetFlags, std::vector<int32_t> Ints = {},
                           std::vector<float> Floats = {}) {
  Ref<TGlmEffect> e = TGlmEffect::Create(Type);
  e->Flags.assign(12, 0);
  for (const int f : SetFlags) e->Flags[size_t(f)] = 1;
  e->IntParams = Ints.empty() ? std::vector<int32_t>(4, 0) : Ints;
  e->FloatParams = Floats.empty() ? std::vector<float>(3, 0) : Floats;
  return e;
}

// Gives null when the filter is of another class, so a test can check the type before reading
// fields. The pointer does not own the filter and is valid only while a Ref keeps it alive.
template <class T>
T* As(const Ref<TDrawFilter>& F) {
  return dynamic_cast<T*>(F.Get());
}

class TMarker : public TRefObject {
  KV_CLASS(TMarker)
};

// The custom factory of a test, removed again when the scope ends.
struct TCustomFactoryScope {
  // Static because the hook is a plain function without an object of its own. The values outlive
  // the scope, so they mean something only after Make has been called.
  static TDrawItem* Context;
  static TRefObject* Object;
  static Ref<TDrawFilter> Make(TDrawItem* C, TRefObject* O) {
    Context = C;
    Object = O;
    // A slide filter, so that the result cannot be mistaken for the cross-fade that type 12 gives
    // when no factory is installed.
    return TSlideFilter::Create(3);
  }
  TCustomFactoryScope() { CustomFilterFactory = &Make; }
  // Runs even when an ASSERT leaves the test early, so the hook never leaks into a later test.
  ~TCustomFactoryScope() { CustomFilterFactory = nullptr; }
};
TDrawItem* TCustomFactoryScope::Context = nullptr;
TRefObject* TCustomFactoryScope::Object = nullptr;

// Width and height differ so that a formula using the wrong one gives a different number.
constexpr int32_t kW = 100;
constexpr int32_t kH = 50;

Ref<TDrawFilter> Make(TGlmEffect* E) { return CreateEffectFilter(kW, kH, E, 1000, nullptr); }

}  // namespace

// Each row pairs a descriptor with a check of the filter it must produce. Several rows set more
// flags than needed to pin the precedence: in type 2, flag 6 wins over 2 and 3, and 2 wins over 3.
TEST(EffectFactory, Table) {
  using TCheck = std::function<void(const Ref<TDrawFilter>&)>;
  // Flag 1 only modifies the choice made by another flag: it mirrors the clock and reverses a
  // broom. Set alone, it selects nothing, as the row without a cell shows.
  auto clock = [](bool mirrored) {
    return TCheck([mirrored](const Ref<TDrawFilter>& f) {
      ASSERT_TRUE(As<TClockEffect>(f));
      EXPECT_EQ(mirrored, As<TClockEffect>(f)->Mirrored);
      EXPECT_EQ(0.5f, As<TClockEffect>(f)->CenterX);
      EXPECT_EQ(0.5f, As<TClockEffect>(f)->CenterY);
    });
  };
  auto broom = [](int32_t direction, bool reverse, float offset) {
    return TCheck([=](const Ref<TDrawFilter>& f) {
      ASSERT_TRUE(As<TBroomEffect>(f));
      EXPECT_EQ(direction, As<TBroomEffect>(f)->Direction);
      EXPECT_EQ(reverse, f->Reverse);
      EXPECT_FLOAT_EQ(offset, As<TBroomEffect>(f)->Offset);
    });
  };
  auto lines = [](bool horizontal, float cx, float cy, bool reverse) {
    return TCheck([=](const Ref<TDrawFilter>& f) {
      // Casting a null pointer up keeps it null, so the ASSERT below also catches a filter of the
      // wrong class.
      TCommonFilter* c = horizontal ? static_cast<TCommonFilter*>(As<THLines>(f)) : As<TVLines>(f);
      ASSERT_TRUE(c);
      EXPECT_EQ(cx, c->CenterX);
      EXPECT_EQ(cy, c->CenterY);
      EXPECT_EQ(reverse, f->Reverse);
    });
  };
  auto diag = [](int32_t mode, int32_t corner) {
    return TCheck([=](const Ref<TDrawFilter>& f) {
      ASSERT_TRUE(As<TDiagLines>(f));
      // The expected fields come from a filter made directly with the same mode and corner. This
      // checks only the mapping from flags to these two numbers, not what they mean.
      Ref<TDiagLines> want = TDiagLines::Create(mode, corner);
      EXPECT_EQ(want->Kind, As<TDiagLines>(f)->Kind);
      EXPECT_EQ(want->Flip, As<TDiagLines>(f)->Flip);
      EXPECT_EQ(want->Reverse, f->Reverse);
    });
  };
  // The tag is a typed null pointer that only tells the lambda which class to expect; it is never
  // dereferenced.
  auto direction = [](auto* tag, int32_t d) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return TCheck([=](const Ref<TDrawFilter>& f) {
      ASSERT_TRUE(As<T>(f));
      EXPECT_EQ(d, As<T>(f)->Direction);
    });
  };
  auto alpha = TCheck([](const Ref<TDrawFilter>& f) { EXPECT_TRUE(As<TAlphaFilter>(f)); });
  // An empty Ref means that the flags selected no filter, which callers have to expect.
  auto none = TCheck([](const Ref<TDrawFilter>& f) { EXPECT_FALSE(f); });
  const float r0 = 0.2f;
  // (100 + 50) × 0.5 × 0.2 = 15, computed in double and then narrowed.
  const float off = float((kW + kH) * 0.5 * double(r0));

  const struct {
    const char* Name;
    Ref<TGlmEffect> Effect;
    TCheck Check;
  } rows[] = {
      {"dissolve", MakeEffect(1, {}), alpha},
      {"clock", MakeEffect(2, {6, 2, 3}), clock(false)},
      {"clock mirrored", MakeEffect(2, {6, 1}), clock(true)},
      {"broom F2", MakeEffect(2, {2, 3}, {}, {r0, 0, 0}), broom(8, false, off)},
      {"broom F3", MakeEffect(2, {3}, {}, {r0, 0, 0}), broom(1, false, off)},
      {"broom F4", MakeEffect(2, {4}, {}, {r0, 0, 0}), broom(5, false, off)},
      {"broom F5", MakeEffect(2, {5}, {}, {r0, 0, 0}), broom(4, false, off)},
      {"broom F7", MakeEffect(2, {7}, {}, {r0, 0, 0}), broom(2, false, off)},
      {"broom F8", MakeEffect(2, {8}, {}, {r0, 0, 0}), broom(7, false, off)},
      {"broom F9", MakeEffect(2, {9}, {}, {r0, 0, 0}), broom(3, false, off)},
      {"broom F10 reverse", MakeEffect(2, {10, 1}, {}, {r0, 0, 0}), broom(6, true, off)},
      {"hourhand without a cell", MakeEffect(2, {1}), none},
      {"rhomb", MakeEffect(3, {3, 4}, {20, 70, 0, 0}),
       [](const Ref<TDrawFilter>& f) {
         ASSERT_TRUE(As<TRhombFilter>(f));
         // The integers are percentages of the rectangle: 20 and 70 become 0.2 and 0.7. Flag 4 is
         // set as well, so this row also shows that 3 comes first.
         EXPECT_FLOAT_EQ(0.2f, As<TRhombFilter>(f)->CenterX);
         EXPECT_FLOAT_EQ(0.7f, As<TRhombFilter>(f)->CenterY);
         EXPECT_FALSE(f->Reverse);
       }},
      {"square reverse", MakeEffect(3, {4, 0}), [](const Ref<TDrawFilter>& f) {
         ASSERT_TRUE(As<TSquareFilter>(f));
         // Flag 0 reverses a shape but does not choose one; alone it gives no filter.
         EXPECT_TRUE(f->Reverse);
       }},
      {"shapes without a shape", MakeEffect(3, {0}), none},
      {"gates F0", MakeEffect(4, {0, 1}), lines(true, 0.5f, 0.5f, true)},
      {"gates F1", MakeEffect(4, {1}), lines(false, 0.5f, 0.5f, true)},
      {"gates F2", MakeEffect(4, {2}), diag(8, 1)},
      {"gates F3", MakeEffect(4, {3}), diag(8, 3)},
      {"gates F4", MakeEffect(4, {4}), lines(true, 0.5f, 0.5f, false)},
      {"gates F5", MakeEffect(4, {5}), lines(false, 0.5f, 0.5f, false)},
      {"gates F6", MakeEffect(4, {6}), diag(8, 2)},
      {"gates F7", MakeEffect(4, {7}), diag(8, 4)},
      {"gates none", MakeEffect(4, {8}), none},
      {"page F0", MakeEffect(5, {0}), diag(10, 2)},
      {"page F1", MakeEffect(5, {1}), lines(false, 0, 1, false)},
      {"page F2", MakeEffect(5, {2}), diag(10, 3)},
      {"page F3", MakeEffect(5, {3}), lines(true, 1, 0, false)},
      {"page F4", MakeEffect(5, {4}), lines(true, 0, 0, false)},
      {"page F5", MakeEffect(5, {5}), diag(10, 4)},
      {"page F6", MakeEffect(5, {6}), lines(false, 0, 0, false)},
      {"page F7", MakeEffect(5, {7}), diag(10, 1)},
      {"page none", MakeEffect(5, {}), none},
      {"mosaic", MakeEffect(6, {}, {7, 5, 40, 1234}),
       [](const Ref<TDrawFilter>& f) {
         ASSERT_TRUE(As<TRandomFilter>(f));
         EXPECT_EQ(7, As<TRandomFilter>(f)->Cols);
         EXPECT_EQ(5, As<TRandomFilter>(f)->Rows);
         EXPECT_EQ(1234u, As<TRandomFilter>(f)->StartState);
         // The integers are columns, rows, spread and seed. A spread of 40 is taken as it is,
         // while the 100 of the next row turns into 1000.
         EXPECT_EQ(40.0f, As<TRandomFilter>(f)->Spread);
       }},
      {"mosaic wide spread", MakeEffect(6, {}, {7, 5, 100, 1}),
       [](const Ref<TDrawFilter>& f) { EXPECT_EQ(1000.0f, As<TRandomFilter>(f)->Spread); }},
      {"push F0", MakeEffect(7, {0, 1}), direction((TPushFilter*)nullptr, 2)},
      {"push F1", MakeEffect(7, {1}), direction((TPushFilter*)nullptr, 4)},
      {"push F2", MakeEffect(7, {2}), direction((TPushFilter*)nullptr, 1)},
      {"push F3", MakeEffect(7, {3}), direction((TPushFilter*)nullptr, 3)},
      {"push none", MakeEffect(7, {4}), none},
      {"slide F0", MakeEffect(8, {0}), direction((TSlideFilter*)nullptr, 2)},
      {"slide F3", MakeEffect(8, {3}), direction((TSlideFilter*)nullptr, 3)},
      {"slide none", MakeEffect(8, {}), none},
      {"flip", MakeEffect(10, {2, 3, 4, 5}, {}, {0.7f, 0, 0}),
       [](const Ref<TDrawFilter>& f) {
         ASSERT_TRUE(As<TOverturnEffect>(f));
         // The base direction 1 plus 4. Flags 4 and 5 are modifiers here, which is why the row
         // that sets only these two yields no filter.
         EXPECT_EQ(1 + 4, As<TOverturnEffect>(f)->Direction);
         EXPECT_EQ(0.7f, As<TOverturnEffect>(f)->DepthFactor);
         EXPECT_TRUE(As<TOverturnEffect>(f)->Eased);
       }},
      {"flip F1", MakeEffect(10, {1}), [](const Ref<TDrawFilter>& f) {
         ASSERT_TRUE(As<TOverturnEffect>(f));
         EXPECT_EQ(4, As<TOverturnEffect>(f)->Direction);
         EXPECT_FALSE(As<TOverturnEffect>(f)->Eased);
       }},
      {"flip none", MakeEffect(10, {4, 5}), none},
      {"swap", MakeEffect(11, {3}, {}, {0.3f, 0.4f, 45}),
       [](const Ref<TDrawFilter>& f) {
         ASSERT_TRUE(As<TTwoSlidesEffect>(f));
         EXPECT_EQ(3, As<TTwoSlidesEffect>(f)->Direction);
         EXPECT_EQ(0.3f, As<TTwoSlidesEffect>(f)->DepthFactor);
         EXPECT_EQ(0.4f, As<TTwoSlidesEffect>(f)->SideFactor);
         // The third float is an angle in degrees: 45 becomes π/4 radians.
         EXPECT_FLOAT_EQ(float(std::numbers::pi / 4), As<TTwoSlidesEffect>(f)->TiltAngle);
       }},
      {"swap none", MakeEffect(11, {}), none},
      {"custom without a factory", MakeEffect(12, {}), alpha},
      {"type 0", MakeEffect(0, {1}), alpha},
      {"type 13", MakeEffect(13, {}), alpha},
  };
  for (const auto& row : rows) {
    // Adds the row's name to failures raised inside the lambdas. An ASSERT there leaves only the
    // lambda, so the remaining rows still run.
    SCOPED_TRACE(row.Name);
    row.Check(Make(row.Effect.Get()));
  }
  EXPECT_FALSE(Make(nullptr));
}

TEST(EffectFactory, CentresOnTheEdges) {
  for (const int flag : {2, 3, 4}) {
    // Flags 2, 3 and 4 choose circle, rhomb and square, and 0 reverses them. The temporary
    // descriptor is released at the end of this statement, yet the filter is read afterwards, so
    // it must not depend on it.
    Ref<TDrawFilter> f = CreateTransitionFilter(TRect{10, 20, 110, 70}, MakeEffect(3, {flag, 0}, {0, 100, 0, 0}).Get(),
                                                1000, 0.01, nullptr);
    TCommonFilter* c = dynamic_cast<TCommonFilter*>(f.Get());
    ASSERT_TRUE(c) << flag;
    // The centre is in absolute coordinates: 0 % of the width gives 10 + 0, and 100 % of the
    // height gives 20 + 50 = 70.
    EXPECT_EQ(10.0f, c->Center.X) << flag;
    EXPECT_EQ(70.0f, c->Center.Y) << flag;
    EXPECT_TRUE(f->Reverse);
  }
  Ref<TDrawFilter> f = Make(MakeEffect(3, {2}, {100, 0, 0, 0}).Get());
  EXPECT_EQ(1.0f, As<TCircleFilter>(f)->CenterX);
  EXPECT_EQ(0.0f, As<TCircleFilter>(f)->CenterY);
  EXPECT_FALSE(f->Reverse);
}

TEST(EffectFactory, Roll) {
  // Without any flag the roll falls back to mode 14, direction 1. Flag 1 adds 4 to the direction
  // in the rows that use it, turning 1 into 5.
  const struct {
    std::initializer_list<int> Flags;
    int32_t Mode, Direction;
  } rows[] = {
      {{2, 3}, 15, 3}, {{3}, 14, 4}, {{4}, 15, 4}, {{5}, 14, 3}, {{6}, 14, 1},
      {{7}, 15, 2},    {{8}, 14, 2}, {{9}, 15, 1}, {{}, 14, 1},   {{1, 6}, 14, 5},
      {{1, 9}, 15, 5}, {{1}, 14, 5},
  };
  for (const auto& row : rows) {
    Ref<TDrawFilter> f = Make(MakeEffect(9, row.Flags).Get());
    TRollEffect2* roll = As<TRollEffect2>(f);
    ASSERT_TRUE(roll);
    EXPECT_EQ(row.Mode, roll->Mode);
    EXPECT_EQ(row.Direction, roll->Direction);
    // Directions above 4 are the reversed ones, so Reverse has to agree with the number.
    EXPECT_EQ(row.Direction > 4, f->Reverse);
  }
  // The integers are the turn option (1 is a full turn, 2 is not) and the back colour; the floats
  // are the radius and the depth. Flags 10 and 11 enable the coloured back and the depth.
  Ref<TDrawFilter> f = Make(MakeEffect(9, {10, 11}, {1, 0x00336699, 0, 0}, {0.25f, 1.5f, 0}).Get());
  TRollEffect2* roll = As<TRollEffect2>(f);
  ASSERT_TRUE(roll);
  EXPECT_TRUE(roll->FullTurn);
  EXPECT_EQ(25, roll->Radius);
  EXPECT_TRUE(roll->ColoredBack);
  // Red sits in the lowest byte of the colour number and blue in the third: 0x00336699 reads as R
  // 0x99, G 0x66, B 0x33.
  EXPECT_EQ(0x99, roll->BackColor.R);
  EXPECT_EQ(0x66, roll->BackColor.G);
  EXPECT_EQ(0x33, roll->BackColor.B);
  EXPECT_TRUE(roll->Depth);
  EXPECT_EQ(1.5f, roll->DepthFactor);
  // The temporary filter lives until the end of the full expression, so reading a field through
  // the plain pointer is valid here, but keeping that pointer would not be.
  EXPECT_FALSE(As<TRollEffect2>(Make(MakeEffect(9, {}, {2, 0, 0, 0}).Get()))->FullTurn);

  // An absurd radius option is clamped, not undefined.
  EXPECT_EQ(INT32_MAX, As<TRollEffect2>(Make(MakeEffect(9, {}, {}, {1e30f, 0, 0}).Get()))->Radius);
  EXPECT_EQ(INT32_MIN, As<TRollEffect2>(Make(MakeEffect(9, {}, {}, {-1e30f, 0, 0}).Get()))->Radius);
  EXPECT_EQ(0, As<TRollEffect2>(Make(MakeEffect(9, {}, {}, {NAN, 0, 0}).Get()))->Radius);
}

TEST(EffectFactory, CustomFactory) {
  TCustomFactoryScope scope;
  Ref<TGlmEffect> e = MakeEffect(12, {});
  // Detach passes the marker's reference on to the descriptor, which stores a plain pointer.
  e->CustomObject = New<TMarker>().Detach();
  int place = 0;
  // Only an address to compare, not a real draw item. It must never be dereferenced, and the
  // test's factory merely stores it.
  TDrawItem* context = reinterpret_cast<TDrawItem*>(&place);
  Ref<TDrawFilter> f = CreateEffectFilter(kW, kH, e.Get(), 1000, context);
  EXPECT_TRUE(As<TSlideFilter>(f));
  EXPECT_EQ(context, TCustomFactoryScope::Context);
  // The factory has to receive the very same object, not a copy.
  EXPECT_EQ(e->CustomObject, TCustomFactoryScope::Object);
  // Only type 12 goes to the custom factory.
  EXPECT_TRUE(As<TAlphaFilter>(Make(MakeEffect(1, {}).Get())));
}

TEST(EffectFactory, TransitionFilterIsSetUp) {
  // With no effect, or with one whose flags select nothing (type 7 without a direction), there is
  // no filter to set up, and the result is empty.
  EXPECT_FALSE(CreateTransitionFilter(TRect{0, 0, 10, 10}, nullptr, 100, 1, nullptr));
  EXPECT_FALSE(CreateTransitionFilter(TRect{0, 0, 10, 10}, MakeEffect(7, {}).Get(), 100, 1, nullptr));
  const TRect rect{10, 20, 210, 120};
  Ref<TDrawFilter> f = CreateTransitionFilter(rect, MakeEffect(1, {}).Get(), 1500.7, 0.05, nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(rect.Left, f->Rect.Left);
  EXPECT_EQ(rect.Bottom, f->Rect.Bottom);
  // The duration arrives as a double and is narrowed to float, hence the comparison with a float
  // literal.
  EXPECT_EQ(1500.7f, f->Duration);
  // The soft edge is a fraction of the rectangle's width: 200 × 0.05 = 10. The height is 100, so
  // using it would give 5.
  EXPECT_EQ(float(200 * 0.05), f->Param);
}

TEST(EffectFactory, ShortDescriptorsReadAsZero) {
  for (const int32_t type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
    // Create leaves the arrays empty, so each option the factory reads lies beyond the end and has
    // to count as 0. Types that need a flag to choose a shape or direction then give no filter.
    Ref<TGlmEffect> e = TGlmEffect::Create(type);  // every array empty
    Ref<TDrawFilter> f = Make(e.Get());
    if (type == 9) {
      ASSERT_TRUE(As<TRollEffect2>(f));
      // The roll and the mosaic do not need a flag to be chosen, so they are created even from an
      // empty descriptor, with their defaults.
      EXPECT_EQ(1, As<TRollEffect2>(f)->Direction);
      EXPECT_EQ(0, As<TRollEffect2>(f)->Radius);
      EXPECT_FALSE(As<TRollEffect2>(f)->FullTurn);
    } else if (type == 6) {
      ASSERT_TRUE(As<TRandomFilter>(f));
      EXPECT_EQ(0.0f, As<TRandomFilter>(f)->Spread);
    } else if (type == 1 || type == 12) {
      // Type 12 ends up as a cross-fade only because no custom factory is installed at this point.
      EXPECT_TRUE(As<TAlphaFilter>(f));
    } else {
      EXPECT_FALSE(f) << type;
    }
  }
  // Arrays cut short after a set flag: the options beyond read 0.
  Ref<TGlmEffect> e = TGlmEffect::Create(2);
  // Flag 3 is the last entry present. It selects broom direction 1, while the reverse flag is read
  // as stored and the missing radius gives an offset of 0.
  e->Flags = {0, 0, 0, 1};
  Ref<TDrawFilter> f = Make(e.Get());
  ASSERT_TRUE(As<TBroomEffect>(f));
  EXPECT_EQ(1, As<TBroomEffect>(f)->Direction);
  EXPECT_EQ(0.0f, As<TBroomEffect>(f)->Offset);
  e = TGlmEffect::Create(11);
  e->Flags = {1};
  // Only the depth is given; the side factor and the tilt angle lie past the end.
  e->FloatParams = {0.5f};
  f = Make(e.Get());
  ASSERT_TRUE(As<TTwoSlidesEffect>(f));
  EXPECT_EQ(0.5f, As<TTwoSlidesEffect>(f)->DepthFactor);
  EXPECT_EQ(0.0f, As<TTwoSlidesEffect>(f)->SideFactor);
  EXPECT_EQ(0.0f, As<TTwoSlidesEffect>(f)->TiltAngle);
}
