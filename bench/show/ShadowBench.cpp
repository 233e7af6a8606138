// Drop shadows: the alpha resampler against a plain two-pass loop with the
// same B-spline weights ("ResampleAlpha/700k-blur9" and its reference: the
// drop shadow's shrink by 9 and enlargement back over a 1000 x 700 alpha
// picture), and the whole shadow generator alone, at the 700000-pixel canvas
// limit and for a reduced box shadow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "bench/BenchInputs.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "show/images/Resample.h"
#include "show/images/ShadowGenerator2.h"
#include "tests/show/ShadowTestParams.h"

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
constexpr float kRadius = 9;
const char* const kPair = "ResampleAlpha/700k-blur9";

// A soft-edged shape: an ellipse whose alpha ramps over 40 pixels.
const bench::Bytes& ShapeAlpha() {
  // Filled once, on the first call, and then shared, so the bitmap source and the plain loop start
  // from identical bytes.
  static const bench::Bytes alpha = [] {
    bench::Bytes a(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const double dx = (x - kWidth / 2.0) / (kWidth * 0.4), dy = (y - kHeight / 2.0) / (kHeight * 0.4);
        // Here edge is 400 at the centre, 0 on the rim and negative outside, where the clamp gives
        // alpha 0. Full alpha starts at edge 40, nine tenths of the way out, so the ramp is 40
        // pixels wide across (half-width 400) and 28 pixels down (half-height 280).
        const double edge = (1 - std::sqrt(dx * dx + dy * dy)) * 400;
        a[size_t(y) * kWidth + x] = uint8_t(std::clamp(edge * 255 / 40, 0.0, 255.0));
      }
    return a;
  }();
  return alpha;
}

Ref<TSysBitmap> AlphaBitmap(int W, int H) { return CreateSysBitmap(W, H, pfA8); }

Ref<TSysBitmap> ShapeBitmap() {
  Ref<TSysBitmap> b = AlphaBitmap(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) std::copy_n(&ShapeAlpha()[size_t(y) * kWidth], kWidth, b->Rows8[size_t(y)]);
  return b;
}

// The extra sample makes the small picture reach the far edge: 1000 / 9 rounds to 111, giving 112
// samples, and the last one sits at 111 * 9 = 999. For 700 the result is 79.
int SmallSide(int Side) { return int(std::nearbyint(Side / kRadius)) + 1; }

// The project: shrink by the radius, then enlarge back.
void ResampleProject(TSysBitmap* Source, TSysBitmap* Small, TSysBitmap* Result) {
  ResampleAlpha(Source, Small, SplineFilter, 2.0f, 1.0f / kRadius, nullptr, {}, {});
  ResampleAlpha(Small, Result, SplineFilter, 2.0f, kRadius, nullptr, {}, {});
}

// The plain loop: weights per destination sample in nested vectors, the
// intermediate row by row.
using TTaps = std::vector<std::vector<std::pair<int, float>>>;

// Both pieces give 1/6 at a distance of 1, so the curve has no step there. At whole distances the
// weights are 1/6, 2/3 and 1/6, which sum to 1, so a flat area keeps its alpha.
float Spline(float X) {
  const float t = std::fabs(X);
  if (t < 1.0f) return 0.5f * t * t * t - t * t + 0.6666667f;
  if (t < 2.0f) return (2.0f - t) * (2.0f - t) * (2.0f - t) * 0.16666667f;
  return 0.0f;
}

// When shrinking, the filter is stretched over the source and its weights divided by the same
// factor to keep their sum near 1: at scale 1/9, sample 10 is centred near 90 and reads about 72
// to 108. When enlarging, the filter keeps its reach of 2 source samples.
TTaps PlainTaps(int Dest, int Src, float Scale) {
  TTaps taps(static_cast<size_t>(Dest));
  const bool shrink = Scale < 1.0f;
  const float width = shrink ? 2.0f / Scale : 2.0f, fscale = 1.0f / Scale;
  for (int i = 0; i < Dest; ++i) {
    const float c = float(i) / Scale;
    for (int j = int(std::floor(c - width)); j <= int(std::ceil(c + width)); ++j) {
      const float w = shrink ? Spline((c - float(j)) / fscale) / fscale : Spline(c - float(j));
      if (w == 0.0f) continue;
      // Positions outside the picture are mirrored, differently at each end: -1 becomes 1, while
      // Src becomes Src - 1, repeating the last sample. The clamp catches mirrored positions that
      // overshoot a very small source. An index may occur twice in one list; the sums simply add
      // both weights.
      const int n = std::clamp(j < 0 ? -j : j >= Src ? 2 * Src - j - 1 : j, 0, Src - 1);
      taps[size_t(i)].emplace_back(n, w);
    }
  }
  return taps;
}

bench::Bytes PlainResample(const bench::Bytes& Src, int SW, int SH, int DW, int DH, float Scale) {
  const TTaps across = PlainTaps(DW, SW, Scale), down = PlainTaps(DH, SH, Scale);
  std::vector<uint16_t> mid(size_t(SH) * DW);
  for (int k = 0; k < SH; ++k)
    for (int i = 0; i < DW; ++i) {
      float sum = 0;
      for (auto [p, w] : across[size_t(i)]) sum += float(Src[size_t(k) * SW + p]) * w;
      // The intermediate keeps 16 bits so that the second pass does not work on values already
      // rounded to 8. Full alpha 255 is stored as 65525, and the second pass scales it to about
      // 254.96, which rounds back to 255.
      mid[size_t(k) * DW + i] = uint16_t(std::nearbyint(std::clamp(sum, 0.0f, 255.0f) * 256.96078f));
    }
  bench::Bytes out(size_t(DW) * DH);
  for (int r = 0; r < DH; ++r)
    for (int i = 0; i < DW; ++i) {
      float sum = 0;
      for (auto [p, w] : down[size_t(r)]) sum += float(mid[size_t(p) * DW + i]) * w;
      out[size_t(r) * DW + i] = uint8_t(std::nearbyint(std::clamp(sum, 0.0f, 65535.0f) * 0.0038910506f));
    }
  return out;
}

// The small picture is rounded to 8 bits between the two steps, as it is in the pfA8 bitmap of
// ResampleProject.
bench::Bytes ResamplePlain() {
  const int sw = SmallSide(kWidth), sh = SmallSide(kHeight);
  const bench::Bytes small = PlainResample(ShapeAlpha(), kWidth, kHeight, sw, sh, 1.0f / kRadius);
  return PlainResample(small, sw, sh, kWidth, kHeight, kRadius);
}

void ShadowBench(benchmark::State& State, TShadowParams P) {
  for (auto _ : State) {
    // A new generator is made in every iteration, so its creation is part of the measured time.
    Ref<TShadowGenerator> g = TShadowGenerator::Create(TProgressEvent());
    Ref<TImage> image = g->CreateShadow(P, nullptr);
    if (!image) State.SkipWithError("no shadow");
    benchmark::DoNotOptimize(image.Get());
  }
}

const bool gRegistered = [] {
  bench::RegisterPair(
      kPair,
      [] {
        Ref<TSysBitmap> source = ShapeBitmap();
        Ref<TSysBitmap> small = AlphaBitmap(SmallSide(kWidth), SmallSide(kHeight));
        Ref<TSysBitmap> result = AlphaBitmap(kWidth, kHeight);
        ResampleProject(source.Get(), small.Get(), result.Get());
        const bench::Bytes plain = ResamplePlain();
        bench::RequireSamePixels(kPair, result.Get(), plain.data(), kWidth, kHeight, 1, 0);
      },
      [](benchmark::State& State) {
        // The bitmaps are made before the loop, so only the two resampling calls are timed. The
        // reference also builds its weights and buffers in each iteration.
        Ref<TSysBitmap> source = ShapeBitmap();
        Ref<TSysBitmap> small = AlphaBitmap(SmallSide(kWidth), SmallSide(kHeight));
        Ref<TSysBitmap> result = AlphaBitmap(kWidth, kHeight);
        for (auto _ : State) ResampleProject(source.Get(), small.Get(), result.Get());
      },
      [](benchmark::State& State) {
        // Builds the shared picture before timing starts; otherwise the first iteration would
        // include it.
        ShapeAlpha();
        for (auto _ : State) benchmark::DoNotOptimize(ResamplePlain().data());
      });
  // The canvas at the limit: 1000 x 700, not halved.
  benchmark::RegisterBenchmark("CreateShadow/700k",
                               [](benchmark::State& S) { ShadowBench(S, showtest::BoxShadowParams(1000, 700)); })
      ->Unit(benchmark::kMillisecond);
  // A 1920 x 1080 box reduced to about 40000 pixels, its size scaled as
  // the reduced shadow does.
  benchmark::RegisterBenchmark("CreateShadow/reduced", [](benchmark::State& S) {
    TShadowParams p = showtest::BoxShadowParams(1920, 1080);
    ReduceShadowParams(p);
    // Must follow ReduceShadowParams, because it uses the reduced rectangle: an area of 40000 has
    // the root 200, which gives a size of 16 * 200 / 400 = 8.
    p.Size = 16 * std::sqrt(p.Rect.Right * p.Rect.Bottom) / 400;
    ShadowBench(S, p);
  })->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
