/*
 * Scales 8-bit alpha bitmaps with a choice of kernels. BuildContributors turns a kernel into a
 * list of weighted source samples per destination sample, and ResampleAlpha runs it twice, first
 * across the rows into a 16-bit buffer, then down the columns into Dest. The second pass reads
 * what the first left, so a cancelled first pass still produces output, with zeros where nothing
 * was stored.
 */
#include "show/images/Resample.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"

// Open at one end so that a point midway between two samples counts just one of them.
float BoxFilter(float X) { return (X > -0.5f && X <= 0.5f) ? 1.0f : 0.0f; }

float TriangleFilter(float X) {
  const float t = std::fabs(X);
  return t < 1.0f ? 1.0f - t : 0.0f;
}

float HermiteFilter(float X) {
  const float t = std::fabs(X);
  return t < 1.0f ? (2.0f * t - 3.0f) * t * t + 1.0f : 0.0f;
}

// The two pieces meet at t = 0.5, where both give 0.5.
float BellFilter(float X) {
  const float t = std::fabs(X);
  if (t < 0.5f) return 0.75f - t * t;
  if (t < 1.5f) {
    const float u = t - 1.5f;
    return 0.5f * u * u;
  }
  return 0.0f;
}

// The centre weighs only 2/3 and each neighbour at distance 1 weighs 1/6, so this kernel smooths
// even at scale 1.
float SplineFilter(float X) {
  const float t = std::fabs(X);
  if (t < 1.0f) {
    const float tt = t * t;
    return 0.5f * tt * t - tt + 0.6666667f;
  }
  if (t < 2.0f) {
    const float u = 2.0f - t;
    return u * u * u * 0.16666667f;
  }
  return 0.0f;
}

float SinC(float X) {
  // Avoids 0 / 0 at the centre.
  if (X == 0.0f) return 1.0f;
  const float p = float(double(X) * 3.14159265358979323846);
  return std::sin(p) / p;
}

float Lanczos3Filter(float X) {
  const float t = std::fabs(X);
  return t < 3.0f ? SinC(X) * SinC(X / 3.0f) : 0.0f;
}

// Dips below 0 between 1 and 2, which is one reason the passes clamp their sums.
float MitchellFilter(float X) {
  const float t = std::fabs(X);
  const float tt = t * t;
  if (t < 1.0f) return (7.0f * tt * t - 12.0f * tt + 5.3333335f) / 6.0f;
  if (t < 2.0f) return (-2.3333333f * tt * t + 12.0f * tt - 20.0f * t + 10.666667f) / 6.0f;
  return 0.0f;
}

// Width has to reach the point where the kernel becomes 0; a smaller support would cut off samples
// that still have weight.
const TResampleFilter ResampleFilters[kResampleFilterCount] = {
    {"Box", BoxFilter, 0.5f},           {"Triangle", TriangleFilter, 1.0f}, {"Hermite", HermiteFilter, 1.0f},
    {"Bell", BellFilter, 1.5f},         {"B-Spline", SplineFilter, 2.0f},   {"Lanczos3", Lanczos3Filter, 3.0f},
    {"Mitchell", MitchellFilter, 2.0f}};

namespace {

// 65525 / 255 and 1 / 257 as singles: 255 becomes 65525 in the work buffer
// and comes back as 255.
constexpr float kToWork = 256.96078f;
constexpr float kFromWork = 0.0038910506f;

bool Progress(TObject* Sender, const TProgressEvent& OnProgress) {
  bool cancel = false;
  if (OnProgress) OnProgress(Sender, cancel);
  return cancel;
}

}  // namespace

// Scale must be above 0 and SrcSize at least 1.
void BuildContributors(std::vector<TContributorList>& Lists, int32_t DestSize, int32_t SrcSize,
                       TResampleFilterFunc Filter, float Support, float Scale, TObject* Sender,
                       const TProgressEvent& OnProgress) {
  Lists.assign(size_t(std::max(DestSize, 0)), TContributorList{});
  const bool shrink = Scale < 1.0f;
  // At Scale 0.5 with Support 2, width is 4. Destination sample 5 then has its centre at 10 and
  // tries samples 6 to 14, of which the B-spline drops both ends as zero.
  const float width = shrink ? Support / Scale : Support;
  const float fscale = 1.0f / Scale;
  const size_t room = size_t(std::max(0.0f, std::trunc(2.0f * width + 1.0f)));
  for (int32_t i = 0; i < DestSize; ++i) {
    TContributorList& list = Lists[size_t(i)];
    list.Contributors.reserve(room);
    const float center = float(i) / Scale;
    const int32_t left = int32_t(std::floor(center - width));
    const int32_t right = int32_t(std::ceil(center + width));
    for (int32_t j = left; j <= right; ++j) {
      // Shrinking takes in 1 / Scale times as many samples, so dividing by fscale keeps the
      // weights' total near 1.
      const float weight = shrink ? Filter((center - float(j)) / fscale) / fscale : Filter(center - float(j));
      if (weight == 0.0f) continue;
      // With 10 samples, -1 reads sample 1, while 10 reads 9 and 11 reads 8.
      int32_t n = j < 0 ? -j : (j >= SrcSize ? 2 * SrcSize - j - 1 : j);
      // A support wider than the source mirrors past the far edge: keep the
      // sample inside.
      n = std::clamp(n, 0, SrcSize - 1);
      list.Contributors.push_back(TContributor{n, weight});
    }
    list.N = int32_t(list.Contributors.size());
    if (Progress(Sender, OnProgress)) break;
  }
}

void ResampleAlpha(TSysBitmap* Source, TSysBitmap* Dest, TResampleFilterFunc Filter, float Support, float Scale,
                   TObject* Sender, std::span<const uint8_t> Table, const TProgressEvent& OnProgress) {
  KvAssertMsg(Source->Width >= 2 && Source->Height >= 2, u"Source bitmap too small");
  KvAssert(Source->GetBytesPerPixel() == 1);
  KvAssert(Dest->GetBytesPerPixel() == 1);
  KvAssert(Table.empty() || Table.size() == 4096);
  const int32_t srcW = Source->Width, srcH = Source->Height;
  const int32_t dstW = Dest->Width, dstH = Dest->Height;
  // Column i of the work buffer holds the source rows 0..srcH − 1.
  std::vector<uint16_t> work(size_t(dstW) * size_t(srcH), 0);
  std::vector<TContributorList> lists;

  // Horizontal pass.
  BuildContributors(lists, dstW, srcW, Filter, Support, Scale, Sender, OnProgress);
  for (int32_t k = 0; k < srcH; ++k) {
    const uint8_t* row = Source->Rows8[size_t(k)];
    for (int32_t i = 0; i < dstW; ++i) {
      float sum = 0;
      for (const TContributor& c : lists[size_t(i)].Contributors) sum += float(row[c.Pixel]) * c.Weight;
      // Negative or unnormalised weights can push the sum out of range, and it must fit uint16_t
      // after scaling.
      sum = std::clamp(sum, 0.0f, 255.0f);
      // Stored column by column, so the vertical pass reads adjacent memory.
      work[size_t(i) * size_t(srcH) + size_t(k)] = uint16_t(std::nearbyint(sum * kToWork));
    }
    if (Progress(Sender, OnProgress)) break;
  }

  // Vertical pass.
  BuildContributors(lists, dstH, srcH, Filter, Support, Scale, Sender, OnProgress);
  const bool useTable = !Table.empty();
  for (int32_t i = 0; i < dstW; ++i) {
    const uint16_t* column = work.data() + size_t(i) * size_t(srcH);
    for (int32_t r = 0; r < dstH; ++r) {
      float sum = 0;
      for (const TContributor& c : lists[size_t(r)].Contributors) sum += float(column[c.Pixel]) * c.Weight;
      // The upper limit keeps the table index within 4095 and the direct result within 255.
      sum = std::clamp(sum, 0.0f, 65535.0f);
      // A sum of 65525, which is full alpha from the first pass, selects entry 4094.
      Dest->Rows8[size_t(r)][i] =
          useTable ? Table[size_t(std::nearbyint(sum * 4095.0f / 65535.0f))] : uint8_t(std::nearbyint(sum * kFromWork));
    }
    if (Progress(Sender, OnProgress)) break;
  }
}
