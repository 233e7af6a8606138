#include "render3d/transitions/Dev3DEffects2.h"

#include <initializer_list>
#include <utility>

#include "graphics/kvColorTypes.h"
#include "graphics/kvFloatTypes.h"
#include "render3d/transitions/kvDrawFilter2.h"

TCustomFilterFactory CustomFilterFactory = nullptr;

namespace {

// Bounds-checked reads of the descriptor's options: past the end of an
// array a flag reads false and a number 0.
struct TOptions {
  const TGlmEffect& E;
  bool F(size_t K) const { return K < E.Flags.size() && E.Flags[K] != 0; }
  int32_t I(size_t K) const { return K < E.IntParams.size() ? E.IntParams[K] : 0; }
  float R(size_t K) const { return K < E.FloatParams.size() ? E.FloatParams[K] : 0.0f; }
  // The value paired with the first set flag; 0 when none is set.
  int32_t FirstSet(std::initializer_list<std::pair<size_t, int32_t>> Table) const {
    for (const auto& [flag, value] : Table)
      if (F(flag)) return value;
    return 0;
  }
};

}  // namespace

Ref<TDrawFilter> CreateEffectFilter(int32_t Width, int32_t Height, TGlmEffect* Effect, double /*Duration*/,
                                    TDrawItem* Context) {
  if (!Effect) return nullptr;
  const TOptions o{*Effect};
  const double w = Width, h = Height;
  switch (Effect->TypeId) {
    case 1:
      return TAlphaFilter::Create();
    case 2: {
      if (o.F(6)) return TClockEffect::Create(0.5f, 0.5f, o.F(1));
      const int32_t d = o.FirstSet({{2, 8}, {3, 1}, {4, 5}, {5, 4}, {7, 2}, {8, 7}, {9, 3}, {10, 6}});
      if (d == 0) return nullptr;
      return TBroomEffect::Create(float((w + h) * 0.5 * o.R(0)), d + (o.F(1) ? 8 : 0));
    }
    case 3: {
      const float cx = float(o.I(0) * 0.01), cy = float(o.I(1) * 0.01);
      Ref<TDrawFilter> f;
      if (o.F(2))
        f = TCircleFilter::Create(cx, cy, false);
      else if (o.F(3))
        f = TRhombFilter::Create(cx, cy);
      else if (o.F(4))
        f = TSquareFilter::Create(cx, cy);
      if (f) f->Reverse = o.F(0);
      return f;
    }
    case 4: {
      Ref<TDrawFilter> f;
      if (o.F(0)) {
        f = THLines::Create(0.5f, 0.5f);
        f->Reverse = true;
      } else if (o.F(1)) {
        f = TVLines::Create(0.5f, 0.5f);
        f->Reverse = true;
      } else if (o.F(2)) {
        f = TDiagLines::Create(8, 1);
      } else if (o.F(3)) {
        f = TDiagLines::Create(8, 3);
      } else if (o.F(4)) {
        f = THLines::Create(0.5f, 0.5f);
      } else if (o.F(5)) {
        f = TVLines::Create(0.5f, 0.5f);
      } else if (o.F(6)) {
        f = TDiagLines::Create(8, 2);
      } else if (o.F(7)) {
        f = TDiagLines::Create(8, 4);
      }
      return f;
    }
    case 5:
      if (o.F(0)) return TDiagLines::Create(10, 2);
      if (o.F(1)) return TVLines::Create(0, 1);
      if (o.F(2)) return TDiagLines::Create(10, 3);
      if (o.F(3)) return THLines::Create(1, 0);
      if (o.F(4)) return THLines::Create(0, 0);
      if (o.F(5)) return TDiagLines::Create(10, 4);
      if (o.F(6)) return TVLines::Create(0, 0);
      if (o.F(7)) return TDiagLines::Create(10, 1);
      return nullptr;
    case 6: {
      Ref<TRandomFilter> f = TRandomFilter::Create(o.I(0), o.I(1), uint32_t(o.I(3)));
      f->Spread = o.I(2) < 100 ? float(o.I(2)) : 1000.0f;
      return f;
    }
    case 7: {
      const int32_t d = o.FirstSet({{0, 2}, {1, 4}, {2, 1}, {3, 3}});
      if (d == 0) return nullptr;
      return TPushFilter::Create(d);
    }
    case 8: {
      const int32_t d = o.FirstSet({{0, 2}, {1, 4}, {2, 1}, {3, 3}});
      if (d == 0) return nullptr;
      return TSlideFilter::Create(d);
    }
    case 9: {
      const int32_t mode = (o.F(2) || o.F(4) || o.F(7) || o.F(9)) ? 15 : 14;
      int32_t d = o.FirstSet({{2, 3}, {3, 4}, {4, 4}, {5, 3}, {6, 1}, {7, 2}, {8, 2}, {9, 1}});
      if (d == 0) d = 1;
      if (o.F(1)) d += 4;
      Ref<TRollEffect2> f = TRollEffect2::Create(mode, d);
      f->FullTurn = o.I(0) == 1;
      f->Radius = TruncToInt(w * double(o.R(0)));
      f->ColoredBack = o.F(10);
      ColorRefToFColor(f->BackColor, uint32_t(o.I(1)));
      f->Depth = o.F(11);
      f->DepthFactor = o.R(1);
      return f;
    }
    case 10: {
      const int32_t d = o.FirstSet({{0, 2}, {1, 4}, {2, 1}, {3, 3}});
      if (d == 0) return nullptr;
      return TOverturnEffect::Create(d, o.R(0), o.F(4), o.F(5));
    }
    case 11: {
      const int32_t d = o.FirstSet({{0, 2}, {1, 4}, {2, 1}, {3, 3}});
      if (d == 0) return nullptr;
      return TTwoSlidesEffect::Create(d, o.R(0), o.R(1), o.R(2));
    }
    case 12:
      if (CustomFilterFactory) return CustomFilterFactory(Context, Effect->CustomObject);
      return TAlphaFilter::Create();
    default:
      return TAlphaFilter::Create();
  }
}

Ref<TDrawFilter> CreateTransitionFilter(const TRect& Rect, TGlmEffect* Effect, double Duration, double SmoothLine,
                                        TDrawItem* Context) {
  if (!Effect) return nullptr;
  const int32_t w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  Ref<TDrawFilter> f = CreateEffectFilter(w, h, Effect, Duration, Context);
  if (f) f->Setup(Rect, float(Duration), float(double(w) * SmoothLine));
  return f;
}
