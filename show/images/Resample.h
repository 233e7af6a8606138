// Resampling of 8-bit alpha bitmaps through a reconstruction kernel: a
// separable two-pass filter (rows into a 16-bit work buffer, then columns)
// at a scale the caller gives, with an optional 4096-entry output table.
// The kernel is evaluated once per pair of destination and source sample
// while the contributor lists are built; the passes only multiply and add.
// Everything computes in single precision.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/runtime/SysObj.h"

class TSysBitmap;

// Progress of a long loop, once per row or column; setting Cancel ends it.
using TProgressEvent = TMethod<void(TObject* Sender, bool& Cancel)>;

using TResampleFilterFunc = float (*)(float X);

struct TResampleFilter {
  const char* Name;
  TResampleFilterFunc Filter;
  float Width;  // the support radius
};

float BoxFilter(float X);
float TriangleFilter(float X);
float HermiteFilter(float X);
float BellFilter(float X);
float SplineFilter(float X);  // the cubic B-spline
float Lanczos3Filter(float X);
float MitchellFilter(float X);  // Mitchell-Netravali, B = C = 1/3
// 1 at 0, else sin(p) / p with p = X · π rounded to single.
float SinC(float X);

inline constexpr int32_t kResampleFilterCount = 7;
extern const TResampleFilter ResampleFilters[kResampleFilterCount];

struct TContributor {
  int32_t Pixel = 0;  // source sample
  float Weight = 0;
};

// The source samples of one destination sample.
struct TContributorList {
  int32_t N = 0;
  std::vector<TContributor> Contributors;
};

// One list per destination sample 0..DestSize − 1 over SrcSize source
// samples: samples within the kernel's support around i / Scale (support
// widened by 1 / Scale when shrinking), mirrored at the edges, weights not
// normalised, zero weights left out. OnProgress after each list; Cancel
// leaves the lists not yet built empty.
void BuildContributors(std::vector<TContributorList>& Lists, int32_t DestSize, int32_t SrcSize,
                       TResampleFilterFunc Filter, float Support, float Scale, TObject* Sender,
                       const TProgressEvent& OnProgress);

// Resamples Source into Dest (both 1 byte a pixel, Source at least 2 × 2:
// assertions) at Scale on both axes. Table is empty or has 4096 entries
// (assertion); with one, each 16-bit result v gives Table[round(v · 4095 /
// 65535)]. OnProgress after each list, source row and destination column;
// Cancel ends the loop it is in, leaving the rest of that step unwritten.
void ResampleAlpha(TSysBitmap* Source, TSysBitmap* Dest, TResampleFilterFunc Filter, float Support, float Scale,
                   TObject* Sender, std::span<const uint8_t> Table, const TProgressEvent& OnProgress);
