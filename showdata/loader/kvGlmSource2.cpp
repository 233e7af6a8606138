/*
 * Turns a parsed project into what a player asks for during a show: slide spans, end actions, a
 * program to run and the effects between slides. Creation checks the screen size and slide count
 * and builds the effect manager before it fills the effect pool and the slide timings, which the
 * later lookups read. A repeating show is expressed by indexes that run on past the slide count
 * and are folded back by division. Effects come from a slide's own description or as a narrowed
 * copy from the pool, whose counter, order and parity flag change with the draws.
 */
#include "showdata/loader/kvGlmSource2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kvRuntime.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvCaseFolding.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSlideRandom.h"
#include "showdata/loader/kvGlmUtils.h"

namespace {

String ProgramNameOverride;

bool Same(const String& A, const String& B) { return SameTextFolded(A, B); }

// The whole text apart from outer spaces must be a finite number: " 2.5 " gives 2.5, while
// "12abc", "inf", an empty text or one with a non-ASCII character gives Default.
double TextToFloat(const String& S, double Default) {
  std::string u;
  for (char16_t c : S) {
    if (c > 127) return Default;
    u.push_back(char(c));
  }
  while (!u.empty() && (u.back() == ' ')) u.pop_back();
  size_t b = 0;
  while (b < u.size() && u[b] == ' ') ++b;
  u = u.substr(b);
  if (u.empty()) return Default;
  char* end = nullptr;
  const double v = std::strtod(u.c_str(), &end);
  if (!end || *end != 0 || !std::isfinite(v)) return Default;
  return v;
}

// K counts characters from one, and a position past the end of the text reads as off, so short or
// missing flag texts need no check by the caller.
bool Flag(const String& S, int32_t K) { return K >= 1 && size_t(K) <= S.size() && S[size_t(K - 1)] == u'1'; }

// The slide id: cut to the last path component, extension removed.
String SlideIdOf(const String& S) {
  // One trailing separator is dropped first, so "pics\sea.jpg\" gives "sea"; only the last
  // extension goes, so "a.b.jpg" gives "a.b".
  String s = S;
  if (!s.empty() && (s.back() == u'\\' || s.back() == u'/')) s.pop_back();
  const size_t p = s.find_last_of(u"\\/");
  if (p != String::npos) s = s.substr(p + 1);
  const size_t d = s.rfind(u'.');
  if (d != String::npos) s = s.substr(0, d);
  return s;
}

int32_t ColorText(const String& S, int32_t Default) {
  // "r,g,b" or a number; red in the low byte.
  if (S.find(u',') != String::npos) {
    // Parts that are missing or unreadable stay 0 and the others are held to 0..255: "300,128"
    // gives 255 + 128 * 256 = 33023.
    int32_t c[3] = {0, 0, 0};
    size_t p = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t q = S.find(u',', p);
      c[i] = std::clamp(int32_t(TextToFloat(S.substr(p, q == String::npos ? String::npos : q - p), 0)), 0, 255);
      if (q == String::npos) break;
      p = q + 1;
    }
    return c[0] | (c[1] << 8) | (c[2] << 16);
  }
  const double v = TextToFloat(S, Default);
  // The range is tested on the double because converting a value outside int32 is undefined.
  return v >= INT32_MIN && v <= INT32_MAX ? int32_t(v) : Default;
}

// A side of the show's design size: Default when the key is missing or
// empty, else a whole number from 1 to kMaxShowSide. A side of 0 leaves
// nothing to draw at, and one past the bound asks more than a device holds.
int32_t DesignSide(TIniSection* Main, const String& Key, int32_t Default) {
  const TIniItem* I = FindItem(Main, Key);
  if (!I || I->Value.Length() == 0) return Default;
  const int32_t v = GetInteger(I, 0);
  KvAssertMsg(v >= 1 && v <= kMaxShowSide, "Incorrect screen size");
  return v;
}

// The order is fixed by CreatePoolEffect, which indexes this table by kind number;
// CreateSlideEffect also uses it to tell built-in kinds from custom ones.
const char16_t* const kKinds[] = {u"dissolve", u"hourhand", u"shapes", u"gates", u"page", u"mosaic",
                                  u"push", u"slide", u"curling", u"flip", u"swap"};

}  // namespace

// Replaces ExeFileName when Create looks for the .scr extension, so it must be set before Create;
// an empty name brings ExeFileName back.
void glmsource::test::SetProgramName(const String& Name) { ProgramNameOverride = Name; }

// ---- Effects -----------------------------------------------------------------

Ref<TGlmEffect> ReadEffectKind(TEffectProp* D, const String& KindName) {
  auto value = [&](const String& K) { return D->GetValue(K); };
  auto num = [&](const String& K, double Def) { return TextToFloat(value(K), Def); };
  const String action = value(u"action"), direction = value(u"direction");
  auto countOn = [](const std::vector<uint8_t>& F, size_t From, size_t To) {
    int32_t n = 0;
    for (size_t i = From; i < To && i < F.size(); ++i) n += F[i] ? 1 : 0;
    return n;
  };
  Ref<TGlmEffect> E;
  // The first two characters trade places: direction "1000" sets Flags[1], not Flags[0].
  auto dirs4 = [&](std::vector<uint8_t>& F) {
    F = {Flag(direction, 2), Flag(direction, 1), Flag(direction, 3), Flag(direction, 4)};
  };
  // A missing "checked" value counts as on; a text other than "1" turns the effect off.
  auto checked = [&] { return value(u"checked").empty() ? true : value(u"checked") == u"1"; };
  if (Same(KindName, u"dissolve")) {
    E = TGlmEffect::Create(1);
    E->Flags = {uint8_t(checked())};
    E->VariantCount = E->Flags[0] ? 1 : 0;
  } else if (Same(KindName, u"hourhand") || Same(KindName, u"shapes")) {
    const bool hour = Same(KindName, u"hourhand");
    const int32_t nd = hour ? 9 : 3;
    E = TGlmEffect::Create(hour ? 2 : 3);
    // Actions take Flags[0] and [1], directions follow from [2]. PickRandomEffect depends on this
    // layout, and the variants are the pairs: two actions and three directions set make 2 * 3 = 6.
    E->Flags = {Flag(action, 1), Flag(action, 2)};
    for (int32_t k = 1; k <= nd; ++k) E->Flags.push_back(Flag(direction, k));
    if (hour) E->FloatParams = {float(num(u"offset", 0))};
    else E->IntParams = {int32_t(num(u"centerx", 50)), int32_t(num(u"centery", 50))};
    E->VariantCount = countOn(E->Flags, 0, 2) * countOn(E->Flags, 2, size_t(2 + nd));
    E->SetSmoothLine(num(u"smoothline", hour ? 0.35 : 0));
  } else if (Same(KindName, u"gates") || Same(KindName, u"page")) {
    E = TGlmEffect::Create(Same(KindName, u"gates") ? 4 : 5);
    for (int32_t k = 1; k <= 8; ++k) E->Flags.push_back(Flag(direction, k));
    E->VariantCount = countOn(E->Flags, 0, 8);
    E->SetSmoothLine(num(u"smoothline", 0));
  } else if (Same(KindName, u"mosaic")) {
    E = TGlmEffect::Create(6);
    E->Flags = {uint8_t(checked())};
    E->IntParams = {int32_t(num(u"cols", 1)), int32_t(num(u"rows", 1)), int32_t(num(u"appearence", 0))};
    E->VariantCount = E->Flags[0] ? 1 : 0;
  } else if (Same(KindName, u"push") || Same(KindName, u"slide")) {
    E = TGlmEffect::Create(Same(KindName, u"push") ? 7 : 8);
    dirs4(E->Flags);
    E->VariantCount = countOn(E->Flags, 0, 4);
  } else if (Same(KindName, u"curling")) {
    E = TGlmEffect::Create(9);
    E->Flags = {Flag(action, 1), Flag(action, 2)};
    // Directions are stored backwards, character 8 in Flags[2] and character 1 in Flags[9]. The
    // two options that follow lie outside the range counted as variants.
    for (int32_t k = 8; k >= 1; --k) E->Flags.push_back(Flag(direction, k));
    E->Flags.push_back(value(u"usecolor") == u"1");
    E->Flags.push_back(value(u"usevolume") == u"1");
    E->IntParams = {int32_t(num(u"pipe", 1)), ColorText(value(u"color"), 0)};
    E->FloatParams = {float(num(u"radius", 0)), float(num(u"3dvolume", 0.125))};
    E->VariantCount = countOn(E->Flags, 0, 2) * countOn(E->Flags, 2, 10);
  } else if (Same(KindName, u"flip")) {
    E = TGlmEffect::Create(10);
    dirs4(E->Flags);
    // These two options sit behind the four directions and must stay out of the variant count and
    // of the narrowing in PickRandomEffect.
    E->Flags.push_back(value(u"spin_center") == u"1");
    E->Flags.push_back(value(u"nonlinear_speed") == u"1");
    E->FloatParams = {float(num(u"3dvolume", 0.5))};
    E->VariantCount = countOn(E->Flags, 0, 4);
  } else if (Same(KindName, u"swap")) {
    E = TGlmEffect::Create(11);
    dirs4(E->Flags);
    E->FloatParams = {float(num(u"depth", 4)), float(num(u"distance", 1)), float(num(u"angle", 60))};
    E->VariantCount = countOn(E->Flags, 0, 4);
  }
  // An effect with nothing switched on is dropped here, since PickRandomEffect asserts at least
  // one variant for what it takes from the pool.
  if (E && E->VariantCount == 0) return Ref<TGlmEffect>();
  return E;
}

// Uses the first checked variant and looks no further, even when that variant yields no
// description; CustomObject is then left unset. A null D gives such an effect too.
Ref<TGlmEffect> CreateCustomEffect(TEffectProp* D) {
  Ref<TGlmEffect> E = TGlmEffect::Create(12);
  E->VariantCount = 1;
  E->Flags = {1};
  const int32_t n = D ? D->VariantCount() : 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!D->IsVariantChecked(i)) continue;
    Ref<TIniSection> T = D->MakeEffectDescription(i);
    if (T) E->CustomObject = T.Detach();
    break;
  }
  return E;
}

// The numbers and flags are copied so that the caller can change them without touching S;
// CustomObject is shared, and the clone takes a reference of its own.
Ref<TGlmEffect> CloneGlmEffect(TGlmEffect* S) {
  Ref<TGlmEffect> E = TGlmEffect::Create(S->TypeId);
  E->IntParams = S->IntParams;
  E->FloatParams = S->FloatParams;
  E->Flags = S->Flags;
  E->Name = S->Name;
  E->SmoothLine = S->SmoothLine;
  E->VariantCount = S->VariantCount;
  if (S->CustomObject) {
    S->CustomObject->AddRef();
    E->CustomObject = S->CustomObject;
  }
  return E;
}

void ShuffleEffectOrder(std::vector<int32_t>& A, int32_t n) {
  n = std::min(n, int32_t(A.size()));
  Randomize();
  for (int32_t i = 0; i <= n - 2; ++i) {
    const int32_t j = Random(n - i);
    if (j != i) std::swap(A[size_t(i)], A[size_t(j)]);
  }
}

uint32_t RandomMosaicSeed() {
  // The two draws are separate statements because the order of two calls within one expression is
  // not fixed. Draws of 1 and 5 give 4101, and the largest result is 16777215, which fits an
  // int32.
  const uint32_t hi = uint32_t(Random(4096));
  return hi * 4096 + uint32_t(Random(4096));
}

// ---- TGlmSource ------------------------------------------------------------------

Ref<TGlmSource> TGlmSource::Create(TFileAccessor* Accessor, TIniFile* Project, bool OwnsProject) {
  KvAssert(Accessor && Project);
  Ref<TGlmSource> S = New<TGlmSource>();
  S->Accessor = Accessor;
  S->Project = Project;
  S->OwnsProject = OwnsProject;
  S->Main = Project->FindSection(u"Main");
  S->Times = Project->FindSection(u"Times");
  TIniSection* M = Project->ForceSection(u"Main");
  S->Main = M;
  const int32_t h = DesignSide(M, u"opt_scr_height", 1080);
  const int32_t w = DesignSide(M, u"opt_scr_width", 1920);
  ForceItem(M, u"opt_scr_height");
  ForceItem(M, u"opt_scr_width");
  S->EffectManager = TGLMEffectManager::Create(Project, w, h);
  const String prog = ProgramNameOverride.empty() ? ExeFileName : ProgramNameOverride;
  String ext = ExtractFileExt(prog);
  for (auto& c : ext)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  S->ScreenSaverMode = ext == u".scr";
  // The options are overwritten in the project before they are read below, so a screen saver gets
  // RepeatMode 0 whatever the project asked for.
  if (S->ScreenSaverMode) {
    WriteString(M, u"opt_ssaver", u"1");
    WriteString(M, u"opt_fcp", u"0");
    WriteString(M, u"opt_hidecursor", u"1");
    WriteString(M, u"opt_scr_full", u"1");
    WriteString(M, u"opt_repeat", u"repeat");
  } else {
    WriteString(M, u"opt_ssaver", u"0");
  }
  S->PauseWhenInactive = GetBool(FindItem(M, u"opt_pausewheninactive"), true);
  const String rep = GetString(FindItem(M, u"opt_repeat"));
  // Texts other than "close" and "stop" mean repeating; GetEffectTime wraps past the last slide
  // only for this 0.
  S->RepeatMode = Same(rep, u"close") ? 1 : Same(rep, u"stop") ? 2 : 0;
  // A show holds a slide at least, and each slide has its end time in
  // [Times]: a count of none (or one that reads as no number) leaves
  // nothing to play, and one past the lines there would only make room for
  // slides the show does not hold.
  S->SlideCount = GetInteger(FindItem(S->Times, u"opt_slidescount"), 0);
  KvAssertMsg(S->SlideCount >= 1 && S->SlideCount <= (S->Times ? S->Times->Count : 0), "Incorrect time");
  const int32_t hc = GetInteger(FindItem(M, u"opt_scr_hidercolor"), 0);
  // The first member takes bits 16 to 23 and the third the low byte: 0x112233 gives 0x11, 0x22,
  // 0x33. ColorText packs its parts the other way round.
  S->HiderColor = TFColor{uint8_t(hc >> 16), uint8_t(hc >> 8), uint8_t(hc)};
  S->UnsharpAmount = float(GetFloat(FindItem(M, u"opt_scr_unsharpamount"), 0));
  S->MotionBlurFrames = GetInteger(FindItem(M, u"opt_motion_blur_frames"), 0);
  S->MotionBlurFade = GetInteger(FindItem(M, u"opt_motion_blur_fade"), 0);
  // ReadTimings writes into Slides by index, so the vector must have its full size first; both
  // calls below also need EffectManager.
  S->Slides.resize(size_t(S->SlideCount));
  S->LoadEffectPool();
  S->ReadTimings();
  return S;
}

void TGlmSource::Dispose() {
  // The pool and the manager, which was built over Project, are released before Project itself may
  // be freed.
  EffectPool.clear();
  EffectManager = Ref<TGLMEffectManager>();
  if (OwnsProject) Free(Project);
  Project = nullptr;
  if (OwnsAccessor) Free(Accessor);
  Accessor = nullptr;
  TRefObject::Dispose();
}

// A slide starts where the one before it ended: end times 5000 and 9000 give the spans 0..5000 and
// 5000..9000 and a ShowLength of 9000.
void TGlmSource::ReadTimings() {
  double prev = 0;
  ShowLength = 0;
  for (int32_t i = 0; i < SlideCount; ++i) {
    const double next = GetInteger(FindItemN(Times, u"opt_synchpos", i + 1), 0);
    // GetSlideAtTime searches these ends by bisection, so they must not decrease. Equal ends are
    // accepted and make a slide of no length.
    KvAssertMsg(next >= prev, "Incorrect time");
    TSlideInfo& s = Slides[size_t(i)];
    s.InEffectDuration = GetEffectTime(i);
    // The way out of a slide is the next slide's effect. For the last slide the index equals
    // SlideCount, which GetEffectTime wraps to the first slide or answers with 0.
    s.OutEffectDuration = GetEffectTime(i + 1);
    s.Start = prev;
    s.NextEffectBegin = next;
    // The effect cannot outlast its slide: 5000 on a slide 3000 long is cut to 3000.
    if (s.NextEffectBegin - s.Start < s.InEffectDuration) s.InEffectDuration = s.NextEffectBegin - s.Start;
    ShowLength = s.NextEffectBegin;
    s.SlideId.clear();
    if (TIniSection* sec = GetSlideSection(Project, i)) {
      String id = GetString(FindItem(sec, u"slideid"));
      if (id.empty()) id = GetString(FindItem(sec, u"Picture"));
      if (id.empty()) GetMainImageName(id, sec, Project);
      s.SlideId = SlideIdOf(id);
    }
    prev = next;
  }
}

// Returns the repetition that Index falls in, or -1 before the show. Index -1 is the span ending
// at 0, with the first slide's effect as its way out; lower indexes get a span ending where that
// one begins.
int32_t TGlmSource::GetSlideTiming(int32_t Index, TSlideTiming& T) {
  if (Index < -1) {
    T = TSlideTiming{-2147483647.0, -1073741823.0, 0, 0};
    return -1;
  }
  if (Index == -1 || SlideCount < 1) {
    T = TSlideTiming{-1073741823.0, 0, 0, SlideCount > 0 ? Slides[0].InEffectDuration : 0};
    return -1;
  }
  // With 3 slides and a ShowLength of 9000, Index 4 is slide 1 of repetition 1, moved on by 9000.
  const int32_t k = Index / SlideCount;
  const TSlideInfo& s = Slides[size_t(Index - k * SlideCount)];
  T = TSlideTiming{s.Start + k * ShowLength, s.NextEffectBegin + k * ShowLength, s.InEffectDuration,
                   s.OutEffectDuration};
  return k;
}

int32_t TGlmSource::GetSlideAtTime(double Time) {
  // The first index from -1 whose span ends at or after Time.
  if (std::isnan(Time) || Time <= 0 || SlideCount < 1) return -1;
  if (ShowLength <= 0) return SlideCount - 1;
  // The ceiling leaves a time on a boundary with the slide that ends there: for ends 5000 and
  // 9000, Time 9000 gives index 1 and 9001 gives index 2.
  double k = std::ceil(Time / ShowLength) - 1;
  if (k < 0) k = 0;
  double t = Time - k * ShowLength;
  if (t > ShowLength) {  // rounding
    k += 1;
    t -= ShowLength;
  }
  // Finds the first slide ending at or after t, so for ends 5000, 5000, 9000 the middle slide of
  // no length is passed over.
  auto it = std::lower_bound(Slides.begin(), Slides.end(), t,
                             [](const TSlideInfo& s, double v) { return s.NextEffectBegin < v; });
  const double i = double(it == Slides.end() ? SlideCount - 1 : int32_t(it - Slides.begin()));
  const double index = k * SlideCount + i;
  // Capped before the conversion, which would be undefined for larger values; an infinite Time
  // also ends up here.
  return index >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                               : int32_t(index);
}

// Returns true for pause and loop, where the show does not move on by the timer. Here 0 is timer,
// 1 pause, 2 loop and 3 undecided, which also covers unknown texts; undecided slides follow
// opt_manualshow.
bool TGlmSource::GetEndAction(int32_t Index, double& OwnTime) {
  OwnTime = 0;
  int32_t v = 3;
  if (TIniSection* sec = GetSlideSection(Project, Index)) {
    if (TIniItem* I = FindItem(sec, u"Pers_EndAction")) {
      const String a = GetString(I);
      v = Same(a, u"timer") ? 0 : Same(a, u"pause") ? 1 : Same(a, u"loop") ? 2 : 3;
    }
  }
  if (v == 3) v = GetBool(FindItem(Main, u"opt_manualshow"), false) ? 1 : -1;
  if (v == 2) {
    TSlideTiming T;
    GetSlideTiming(Index, T);
    // Time left after the way in: a span of 5000..9000 with an effect of 1500 gives 2500. The
    // shift of a repetition cancels out.
    OwnTime = T.NextEffectBegin - T.Start - T.InEffectDuration;
  }
  return v == 1 || v == 2;
}

bool TGlmSource::GetRunApp(int32_t Index, String& FileName) {
  // Cleared first so that a false result leaves no name from an earlier call; a set flag without a
  // file name also gives false.
  FileName.clear();
  TIniSection* sec = GetSlideSection(Project, Index);
  if (!sec || !GetBool(FindItem(sec, u"Pers_RunApp"), false)) return false;
  FileName = GetString(FindItem(sec, u"RunAppFN"));
  return !FileName.empty();
}

double TGlmSource::GetEffectTime(int32_t Index) {
  if (SlideCount < 1) return 0;
  if (RepeatMode == 0 || Index < SlideCount) return EffectManager->GetEffectTime(Index % SlideCount);
  return 0;
}

void TGlmSource::LoadEffectPool() {
  EffectPool.clear();
  DefaultEffectTime = TextToFloat(EffectManager->MainTimeText(), 0);
  const int32_t n = EffectManager->PropCount();
  for (int32_t i = 0; i < n; ++i) {
    TEffectProp* D = EffectManager->GetProp(i);
    if (!D || D->CheckState() == 0) continue;
    if (Same(D->EffectType(), u"custom")) {
      const int32_t v = D->VariantCount();
      // Each checked custom variant becomes a pool entry of its own, whereas a built-in effect is
      // one entry whose variants are chosen at the draw.
      for (int32_t j = 0; j < v; ++j) {
        if (!D->IsVariantChecked(j)) continue;
        Ref<TIniSection> T = D->MakeEffectDescription(j);
        if (!T) continue;
        Ref<TGlmEffect> E = TGlmEffect::Create(12);
        E->VariantCount = 1;
        E->Flags = {1};
        E->CustomObject = T.Detach();
        EffectPool.push_back(E);
      }
    } else if (Ref<TGlmEffect> E = CreatePoolEffect(D, -1)) {
      EffectPool.push_back(E);
    }
  }
  // PoolOrder holds indexes into EffectPool and must match its size, because PickRandomEffect
  // looks effects up through it.
  PoolOrder.resize(EffectPool.size());
  for (size_t i = 0; i < PoolOrder.size(); ++i) PoolOrder[i] = int32_t(i);
  ShuffleEffectOrder(PoolOrder, int32_t(PoolOrder.size()));
}

Ref<TGlmEffect> TGlmSource::CreatePoolEffect(TEffectProp* D, int32_t Index) {
  const int32_t kind = D->StdIdx();
  // Kinds 0 and 1 stand for a draw from the pool. LoadEffectPool passes -1 while it is building
  // the pool, so they add nothing there.
  if (kind == 0 || kind == 1) return Index >= 0 ? PickRandomEffect() : Ref<TGlmEffect>();
  if (kind == 3) return Ref<TGlmEffect>();
  // Kind 2 is "dissolve"; 3 is taken out above, so 4 maps to kKinds[1], "hourhand", and 13 to
  // kKinds[10], "swap".
  if (kind >= 2 && kind <= 13) return ReadEffectKind(D, kind == 2 ? kKinds[0] : kKinds[kind - 3]);
  return CreateCustomEffect(D);
}

Ref<TGlmEffect> TGlmSource::PickRandomEffect() {
  if (EffectPool.empty()) return Ref<TGlmEffect>();
  const int32_t n = int32_t(EffectPool.size());
  // The counter walks PoolOrder and reshuffles it at the start of each round, so an effect comes
  // up once per round.
  const int32_t p = PickCounter % n;
  ++PickCounter;
  if (p == 0) ShuffleEffectOrder(PoolOrder, n);
  TGlmEffect* E = EffectPool[size_t(PoolOrder[size_t(p)])].Get();
  KvAssert(E->VariantCount >= 1);
  int32_t v = Random(E->VariantCount);
  // Draws aim at even and odd variants in turn. With four variants and even wanted, 1 becomes 2
  // and 3 wraps to 0; with an odd count the wrap can miss the wanted parity.
  if ((v % 2 == 0) != ParityFlag) {
    ++v;
    if (v >= E->VariantCount) v = 0;
  }
  ParityFlag = !ParityFlag;
  // The flags are narrowed to one variant below, so this works on a copy and the pool entry keeps
  // its full choice.
  Ref<TGlmEffect> R = CloneGlmEffect(E);
  std::vector<uint8_t>& F = R->Flags;
  // Keeps the set flag with v set flags before it: 1, 0, 1, 1 with v = 1 becomes 0, 0, 1, 0.
  auto keepNth = [&](size_t From, size_t To) {
    int32_t seen = 0;
    for (size_t i = From; i < To && i < F.size(); ++i)
      if (F[i]) F[i] = (seen++ == v) ? 1 : 0;
  };
  if (R->TypeId == 2 || R->TypeId == 3 || R->TypeId == 9) {
    const size_t m = R->TypeId == 2 ? 11 : R->TypeId == 3 ? 5 : 10;
    // Counts pairs of action and direction: with two of each set, v = 2 is the second action with
    // the first direction. Flags from m on, such as curling's two options, stay as they are.
    int32_t c = 0, keepA = -1, keepD = -1;
    for (size_t a = 0; a < 2 && keepA < 0; ++a) {
      if (a >= F.size() || !F[a]) continue;
      for (size_t d = 2; d < m && d < F.size(); ++d)
        if (F[d] && c++ == v) {
          keepA = int32_t(a);
          keepD = int32_t(d);
          break;
        }
    }
    for (size_t i = 0; i < m && i < F.size(); ++i) F[i] = (int32_t(i) == keepA || int32_t(i) == keepD) ? 1 : 0;
  } else if (R->TypeId == 10) {
    keepNth(0, 4);
  } else {
    keepNth(0, F.size());
  }
  return R;
}

// A missing effect and a time of 0 go together: either one makes the result nil with EffectTime 0.
// A draw from the pool advances its state, so repeated calls for one slide can differ.
Ref<TGlmEffect> TGlmSource::CreateSlideEffect(int32_t Index, double& EffectTime, float& Smoothness) {
  EffectTime = 0;
  Smoothness = 0;
  if (SlideCount < 1 || Index < 0) return Ref<TGlmEffect>();
  Index %= SlideCount;
  TEffectProp* D = EffectManager->GetSlideEffect(Index);
  if (!D) return Ref<TGlmEffect>();
  EffectTime = TextToFloat(D->GetValue(u"time"), 0);
  Smoothness = float(TextToFloat(D->GetValue(u"smoothline"), 0));
  const String name = D->RefName();
  Ref<TGlmEffect> E;
  // Both names draw from the pool, but "defowntime" keeps the slide's own time. Smoothness then
  // comes from the drawn effect instead of the slide.
  if (name == u"default" || name == u"defowntime") {
    E = PickRandomEffect();
    if (name == u"default") EffectTime = DefaultEffectTime;
    Smoothness = E ? float(E->SmoothLine) : 0;
  } else if (name == u"quick") {
  } else {
    const String type = D->EffectType();
    bool known = false;
    for (const char16_t* k : kKinds) known = known || Same(type, k);
    E = known ? ReadEffectKind(D, type) : CreateCustomEffect(D);
  }
  if (!E) EffectTime = 0;
  // The seed becomes the fourth number after cols, rows and appearence. It goes onto a fresh or
  // cloned effect, so pool entries stay at three.
  if (E && E->TypeId == 6) E->IntParams.push_back(int32_t(RandomMosaicSeed()));
  if (EffectTime == 0) E = Ref<TGlmEffect>();
  return E;
}
