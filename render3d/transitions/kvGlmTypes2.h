// The transition descriptors a show hands the renderer: the effect (which
// kind of transition, with its options) and the per-slide transition record
// (duration, soft-edge factor, current time and the draw filter made for it),
// plus the slide timing record of the show model and its three operations.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"

class TDrawFilter;

// One show effect. TypeId 1..12 names the kind of transition; the option
// arrays are filled by the show reader according to the type.
class TGlmEffect : public TRefObject {
  KV_CLASS(TGlmEffect)
  // The effect's own soft-edge factor; see SetSmoothLine.
  double SmoothLine = 0.001;
  int32_t TypeId = 0;
  // Number of enabled variants (combinations of action and direction flags).
  int32_t VariantCount = 0;
  std::vector<int32_t> IntParams;
  std::vector<float> FloatParams;
  // One byte per flag: action, direction and switch options.
  std::vector<uint8_t> Flags;
  // Copied with the descriptor; nothing in the renderer reads it.
  String Name;
  // Type 12 only: the effect's own object from the project; one reference,
  // released in Dispose.
  TRefObject* CustomObject = nullptr;

  explicit TGlmEffect(int32_t typeId) : TypeId(typeId) {}
  // SmoothLine 0.001, VariantCount 0, empty arrays.
  static Ref<TGlmEffect> Create(int32_t TypeId);
  // Stores Value when it is at least 0.1, else 0.001.
  void SetSmoothLine(double Value);

 protected:
  void Dispose() override;
};

// The transition record of one slide.
class TGlmFilter : public TRefObject {
  KV_CLASS(TGlmFilter)
  TGlmEffect* Effect = nullptr;  // owned; nil when the slide has no transition
  double Duration = 0;           // milliseconds
  float SmoothLine = 0;          // soft-edge factor of this slide
  double Time = 0;               // milliseconds since the transition's start
  TDrawFilter* Filter = nullptr;  // made by the compositor; owned

  static Ref<TGlmFilter> Create() { return New<TGlmFilter>(); }

 protected:
  void Dispose() override;
};

// Where a slide lies on the show's time line, in milliseconds.
struct TSlideTiming {
  double Start = 0;
  double NextEffectBegin = 0;
  double InEffectDuration = 0;
  double OutEffectDuration = 0;
};

// T := T + Delta.
void ShiftTimeValue(double& T, double Delta);
// The moment the slide's outgoing transition ends.
double GetSpanOutEnd(const TSlideTiming& Timing);
// The moment the slide's incoming transition ends.
double GetSpanInEnd(const TSlideTiming& Timing);
