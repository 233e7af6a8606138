/*
 * Makes and disposes the transition descriptors and does plain sums on slide times; a TGlmFilter
 * frees its effect and its draw filter with itself.
 */
#include "render3d/transitions/kvGlmTypes2.h"

#include "render3d/transitions/kvDrawFilter.h"

Ref<TGlmEffect> TGlmEffect::Create(int32_t TypeId) { return New<TGlmEffect>(TypeId); }

// 0.05 becomes 0.001, and so does a NaN, which fails the comparison.
void TGlmEffect::SetSmoothLine(double Value) { SmoothLine = Value >= 0.1 ? Value : 0.001; }

void TGlmEffect::Dispose() {
  FreeAndNil(CustomObject);
  TRefObject::Dispose();
}

void TGlmFilter::Dispose() {
  FreeAndNil(Effect);
  FreeAndNil(Filter);
  TRefObject::Dispose();
}

void ShiftTimeValue(double& T, double Delta) { T += Delta; }

double GetSpanOutEnd(const TSlideTiming& Timing) { return Timing.NextEffectBegin + Timing.OutEffectDuration; }

double GetSpanInEnd(const TSlideTiming& Timing) { return Timing.Start + Timing.InEffectDuration; }
