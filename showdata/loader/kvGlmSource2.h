// The show's time line: one record per slide (start, begin of the next
// slide, lengths of the transitions into and out of it), which slide is
// shown at a time, per-slide end actions and programs, and the transition
// into each slide made from the project's effect definitions.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "render3d/transitions/kvGlmTypes2.h"
#include "showdata/loader/GlmEffManager.h"

class TFileAccessor;

struct TSlideInfo {
  double Start = 0;
  double NextEffectBegin = 0;
  double InEffectDuration = 0;
  double OutEffectDuration = 0;
  String SlideId;
};
using TSlideInfoList = std::vector<TSlideInfo>;

// The largest side of a show's design size ("opt_scr_width",
// "opt_scr_height"), pixels: the largest texture side of today's desktop 3D
// devices, and a bound on what a show's size can make the player allocate.
inline constexpr int32_t kMaxShowSide = 16384;

class TGlmSource : public TRefObject {
  KV_CLASS(TGlmSource)
  Ref<TGLMEffectManager> EffectManager;
  TIniFile* Project = nullptr;
  bool OwnsProject = false;
  TFileAccessor* Accessor = nullptr;
  bool OwnsAccessor = false;
  TIniSection* Main = nullptr;
  TIniSection* Times = nullptr;
  TSlideInfoList Slides;
  int32_t SlideCount = 0;
  uint8_t RepeatMode = 0;  // 0 "repeat", 1 "close", 2 "stop"
  double ShowLength = 0;
  bool ParityFlag = false;
  int32_t PickCounter = 0;
  TFColor HiderColor;
  float UnsharpAmount = 0;
  int32_t MotionBlurFrames = 0;
  int32_t MotionBlurFade = 0;
  double DefaultEffectTime = 0;
  std::vector<Ref<TGlmEffect>> EffectPool;
  std::vector<int32_t> PoolOrder;
  bool ScreenSaverMode = false;
  bool PauseWhenInactive = true;

  // Both arguments are required (assertion). Fails "Incorrect time" on a
  // slide count below 1 (or not a number) or past the lines of "Times", or
  // a synch position below the one before it; "Incorrect screen size" on a
  // side of the design size given but not a whole number from 1 to
  // kMaxShowSide (a side left out or empty is 1920 x 1080's).
  static Ref<TGlmSource> Create(TFileAccessor* Accessor, TIniFile* Project, bool OwnsProject);

  // The loop number (0 first pass, -1 before the show).
  int32_t GetSlideTiming(int32_t Index, TSlideTiming& Timing);
  // -1 before the show; indices past SlideCount for later passes.
  int32_t GetSlideAtTime(double Time);
  bool GetEndAction(int32_t Index, double& OwnTime);
  bool GetRunApp(int32_t Index, String& FileName);
  double GetEffectTime(int32_t Index);
  // The transition into the slide, owned by the caller; nil for none.
  Ref<TGlmEffect> CreateSlideEffect(int32_t Index, double& EffectTime, float& Smoothness);

  void ReadTimings();
  void LoadEffectPool();
  Ref<TGlmEffect> CreatePoolEffect(TEffectProp* Descriptor, int32_t Index);
  Ref<TGlmEffect> PickRandomEffect();

 protected:
  void Dispose() override;
};

// The effect of a concrete kind ("dissolve" ... "swap") from a descriptor;
// nil when no variant is on or the name is no such kind.
Ref<TGlmEffect> ReadEffectKind(TEffectProp* Descriptor, const String& KindName);
// A custom effect (TypeId 12) whose object is the description of the
// descriptor's first enabled variant.
Ref<TGlmEffect> CreateCustomEffect(TEffectProp* Descriptor);
Ref<TGlmEffect> CloneGlmEffect(TGlmEffect* Source);
// Reseeds from the tick count; j drawn from the front (Random(n - i)).
void ShuffleEffectOrder(std::vector<int32_t>& A, int32_t n);
uint32_t RandomMosaicSeed();

namespace glmsource::test {
// Replaces the program's file name that the screen-saver mode looks at
// (empty: ExeFileName).
void SetProgramName(const String& Name);
}  // namespace glmsource::test
