/*
 * Implements the colour filters of key frames, from stored parameters to changed pixels.
 * CreateFilter finds a kind by the node's name in the registry, and Load binds the filter to its
 * node and has ReadParams turn the stored items into numbers ready for Apply. Filters are linked
 * through Next, and the chain functions walk that list, skipping disabled filters when they apply
 * it or ask for its kind. An edit through SetParamText raises the revision kept in both filter and
 * node, which makes the next Load read the parameters again and changes the chain's key text. The
 * parameter descriptions are shared by all filters of a kind through a cache under a lock.
 */
#include "show/objects/kvGlmObjectFilters.h"

#include <cmath>
#include <mutex>

#include "foundation/locale/kvLocal.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvCaseFolding.h"
#include "graphics/colour/kvColorTypes.h"
#include "playerbase/HslColors.h"

// ---------------------------------------------------------------------------
// Parameter descriptions

namespace {

// Guards the cache, its probe and the probed flag together.
std::mutex ParamCacheLock;
struct TParamCacheEntry {
  TParamBuilder Builder;
  TFilterParamInfoArray Params;
};
std::vector<TParamCacheEntry> ParamCache;
String ParamCacheProbe;
bool ParamCacheProbed = false;

TFilterParamInfo IntParam(const char16_t* Name, const char16_t* CaptionKey, double Min, double Max, double Default) {
  TFilterParamInfo p;
  WideToByteString(p.Name, Name);
  // The caption key may differ from the item key: "Bright" is stored under that name but captioned
  // through "Brightness".
  p.Caption = FilterOptionCaption(CaptionKey ? CaptionKey : Name);
  p.Kind = fpk_Int;
  p.Min = Min;
  p.Max = Max;
  p.Default = Default;
  return p;
}

// In this and the other builders, ranges and defaults repeat those ReadParams uses, and the number
// of entries equals GetParamCount. Change them together, or the described limits will differ from
// the applied ones.
void BuildLevelsParams(TFilterParamInfoArray& P) {
  P = {IntParam(u"Min", nullptr, 0, 255, 0), IntParam(u"Med", nullptr, -100, 100, 0),
       IntParam(u"Max", nullptr, 0, 255, 255)};
}

void BuildColorizationParams(TFilterParamInfoArray& P) {
  TFilterParamInfo color;
  WideToByteString(color.Name, u"Color");
  color.Caption = FilterOptionCaption(u"Color");
  color.Kind = fpk_Color;
  P = {color, IntParam(u"Amount", nullptr, 0, 100, 100)};
}

void BuildBrightContrastParams(TFilterParamInfoArray& P) {
  P = {IntParam(u"Bright", u"Brightness", -100, 100, 0), IntParam(u"Contrast", nullptr, -100, 100, 0)};
}

void BuildHslParams(TFilterParamInfoArray& P) {
  P = {IntParam(u"Hue", nullptr, -180, 180, 0), IntParam(u"Saturation", nullptr, -100, 100, 0),
       IntParam(u"Lightness", nullptr, -100, 100, 0)};
}

int32_t ReadInt(TIniList* Node, const char16_t* Key, int32_t Default, int32_t Lo, int32_t Hi) {
  return std::clamp(GetInteger(FindItem(Node, Key), Default), Lo, Hi);
}

int32_t RoundHalfEven(double V) { return int32_t(std::nearbyint(V)); }

uint8_t ClampByte(int32_t V) { return uint8_t(std::clamp(V, 0, 255)); }

// Rows 0..Height-1 and Width pixels of each, clamped to the bitmap; nil
// rows when the bitmap is not 32-bit.
bool PixelArea(TSysBitmap* Bitmap, int32_t& Width, int32_t& Height) {
  // Width and Height are clamped in place, so callers loop over the clamped values. A false answer
  // also covers an empty area, which means that on success row 0 exists and holds at least one
  // pixel.
  if (!Bitmap || !Bitmap->Rows32) return false;
  Width = std::clamp(Width, 0, Bitmap->Width);
  Height = std::clamp(Height, 0, Bitmap->Height);
  return Width > 0 && Height > 0;
}

// A lookup ramp computed in row 0 fills the rest of the bitmap.
void CopyRowZeroDown(TSysBitmap* Bitmap, int32_t Height) {
  // PixelArea has made Height at least 1, so row 0 is not its own target. Whole rows are copied,
  // including pixels to the right of the processed width.
  for (int32_t y = Height; y < Bitmap->Height; ++y)
    std::copy_n(Bitmap->Rows32[0], Bitmap->Width, Bitmap->Rows32[size_t(y)]);
}

// The enabled filters of a chain, head first.
std::vector<TObjectFilter*> EnabledFilters(TObjectFilter* Chain) {
  std::vector<TObjectFilter*> list;
  for (TObjectFilter* f = Chain; f; f = f->Next.Get())
    if (!f->Disabled) list.push_back(f);
  return list;
}

// Calls Fn on the enabled filters from the chain's far end to its head.
// Value chains run for every object on every frame, so a short chain is
// gathered on the stack instead of the heap.
template <class F>
void ForEachFromTail(TObjectFilter* Chain, F&& Fn) {
  constexpr size_t kOnStack = 16;
  TObjectFilter* local[kOnStack];
  size_t n = 0;
  // Disabled filters take no slot, so the array overflows just when more than 16 filters are
  // enabled.
  for (TObjectFilter* f = Chain; f && n < kOnStack; f = f->Next.Get())
    if (!f->Disabled) local[n++] = f;
  size_t total = 0;
  for (TObjectFilter* f = Chain; f; f = f->Next.Get())
    if (!f->Disabled) ++total;
  // With 17 enabled filters n stops at 16 while total is 17. The stack array then lacks the tail,
  // where the walk must start, so the whole chain is gathered again on the heap.
  if (total > n) {
    std::vector<TObjectFilter*> list = EnabledFilters(Chain);
    for (size_t i = list.size(); i-- > 0;) Fn(list[i]);
    return;
  }
  for (size_t i = n; i-- > 0;) Fn(local[i]);
}

// Head of the list that RegisterFilter pushes onto and CreateFilter searches.
Ref<TFilterInfo> FilterRegistry;

}  // namespace

String FilterOptionCaption(const String& Key) {
  String r;
  TranslateText(r, u"Objects", u"filteropt_" + Key, Key);
  return r;
}

TFilterParamInfoArray CachedFilterParams(TParamBuilder Builder) {
  String probe;
  TranslateText(probe, String(), String(), String());
  // The translator is asked before the lock is taken, but Builder runs while it is held. A builder
  // must therefore not call CachedFilterParams itself, as std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(ParamCacheLock);
  if (!ParamCacheProbed || probe != ParamCacheProbe) {
    // The captions in the entries were translated when they were built, so a changed answer makes
    // all of them stale at once.
    ParamCache.clear();
    ParamCacheProbe = probe;
    ParamCacheProbed = true;
  }
  for (const TParamCacheEntry& e : ParamCache)
    if (e.Builder == Builder) return e.Params;
  TParamCacheEntry e{Builder, {}};
  Builder(e.Params);
  ParamCache.push_back(e);
  // The result is a copy, because a later call may clear the cache or move its entries.
  return e.Params;
}

void DeletePresetItem(TIniList* Node) {
  TIniItem* item = FindItem(Node, u"Preset");
  if (item && item->Owner) item->Owner->Remove(item->Index);
}

// ---------------------------------------------------------------------------
// TObjectFilter

void TObjectFilter::Apply(TSysBitmap*, int32_t, int32_t) {}
// The base values describe a filter without parameters that works on each channel separately.
// Kinds whose output channel depends on the other channels must override GetKind.
double TObjectFilter::GetValue() { return 0; }
uint8_t TObjectFilter::GetKind() { return fk_Channel; }
int32_t TObjectFilter::GetParamCount() { return 0; }
void TObjectFilter::GetParams(TFilterParamInfoArray& Params) { Params.clear(); }
void TObjectFilter::GetDisplayName(String& Result) { Result = DisplayName; }

void TObjectFilter::GetParamText(int32_t Index, String& Result) {
  Result.clear();
  if (Index < 0 || Index >= GetParamCount()) return;
  TFilterParamInfoArray params;
  GetParams(params);
  if (size_t(Index) >= params.size()) return;
  const TFilterParamInfo& p = params[size_t(Index)];
  // The item is found by the description's Name, not by position. A Combo answers the caption of
  // the stored value, and an empty text when that value is not among its Values.
  String stored = GetString(FindItemBytes(Node, p.Name, 0, int32_t(p.Name.Length())));
  if (p.Kind != fpk_Combo) {
    Result = stored;
    return;
  }
  for (size_t i = 0; i < p.Values.size() && i < p.Captions.size(); ++i)
    if (p.Values[i] == stored) {
      Result = p.Captions[i];
      return;
    }
}

int32_t TObjectFilter::SetParamText(int32_t Index, const String& Text) {
  if (Index < 0 || Index >= GetParamCount() || !Node) return 0;
  TFilterParamInfoArray params;
  GetParams(params);
  if (size_t(Index) >= params.size()) return 0;
  const TFilterParamInfo& p = params[size_t(Index)];
  String value = Text;
  if (p.Kind == fpk_Combo) {
    bool found = false;
    // Searched from the end, so of two equal captions the later one decides the stored value. A
    // caption that is not listed is refused before the node is touched.
    for (size_t i = std::min(p.Captions.size(), p.Values.size()); i-- > 0;)
      if (p.Captions[i] == Text) {
        value = p.Values[i];
        found = true;
        break;
      }
    if (!found) return 0;
  }
  TIniItem* item = ForceItemBytes(Node, p.Name, 0, int32_t(p.Name.Length()));
  // Storing the same text again leaves the revision alone, so it causes no rebuild.
  if (!item || GetString(item) == value) return 0;
  SetString(item, value);
  BumpRevision();
  return 1;
}

bool TObjectFilter::Load(TIniList* ANode) {
  // An already bound filter accepts a node just when both the id and the revision agree. A node
  // changed by other means than this filter is refused, and the filter keeps its old binding.
  if (!Id.IsEmpty()) {
    TIniItem* id = FindItem(ANode, u"id");
    if (!id || !(GetBytes(id) == Id) || GetInt64(FindItem(ANode, u"$rev"), 0) != Revision) return false;
    Node = ANode;
  } else {
    if (!ANode) return false;
    if (DisplayName.empty()) DisplayName = ANode->GetName();
    TIniItem* id = ForceItem(ANode, u"id");
    if (!id) return false;
    // A node without an id gets a new GUID written into it, so that a later Load can recognise the
    // node.
    if (GetBytes(id).IsEmpty()) {
      TGUID g;
      CreateGUID(g);
      SetString(id, GUIDToString(g));
    }
    Id = GetBytes(id);
    Node = ANode;
    Revision = GetInt64(FindItem(ANode, u"$rev"), 0);
  }
  // Read on each successful Load, outside the revision test, so switching a filter on or off needs
  // no new revision to be noticed here.
  Disabled = GetBool(FindItem(Node, u"Disable"), false) ? 1 : 0;
  // The offset of one lets the initial BuiltRevision of 0 mean "not read yet": for a node at
  // revision 0 the test is 0 against 1, and the parameters are read.
  if (BuiltRevision != Revision + 1) {
    BuiltRevision = Revision + 1;
    ReadParams();
  }
  return true;
}

void TObjectFilter::BumpRevision() {
  if (!Node) return;
  // Filter and node must move together, since Load compares the two. BuiltRevision stays behind,
  // which is what makes the next Load call ReadParams.
  ++Revision;
  SetInt64(ForceItem(Node, u"$rev"), Revision);
}

void TObjectFilter::Dispose() {
  // Frees the rest of the chain one filter at a time, so a long chain does
  // not recurse.
  Ref<TObjectFilter> rest = std::move(Next);
  // A count of 1 means this loop holds the last reference. Its Next is taken out first, so the
  // filter dies with nothing behind it. A filter that is also held elsewhere ends the loop and
  // keeps its own rest.
  while (rest && rest->RefCount() == 1) {
    Ref<TObjectFilter> after = std::move(rest->Next);
    rest = std::move(after);
  }
  rest = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// Registry and chains

void RegisterFilter(TFilterFactory FilterClass, const String& Name, const String& DisplayKey) {
  Ref<TFilterInfo> info = New<TFilterInfo>();
  info->Name = Name;
  info->DisplayKey = DisplayKey.empty() ? Name : DisplayKey;
  info->FilterClass = FilterClass;
  // New kinds go to the front, so a later registration of the same name hides the earlier one.
  info->Next = std::move(FilterRegistry);
  FilterRegistry = std::move(info);
}

Ref<TObjectFilter> CreateFilter(TIniList* Node) {
  if (!Node) return nullptr;
  const String name = Node->GetName();
  for (TFilterInfo* info = FilterRegistry.Get(); info; info = info->Next.Get()) {
    if (info->Name.size() != name.size() || !SameTextFolded(info->Name, name)) continue;
    Ref<TObjectFilter> f = info->FilterClass();
    // The display name has to be set before Load, which falls back to the node's name when it
    // finds none.
    TranslateText(f->DisplayName, u"Objects", u"filter_" + name, info->DisplayKey);
    f->Load(Node);
    return f;
  }
  return nullptr;
}

void PushFilter(Ref<TObjectFilter> Filter, Ref<TObjectFilter>& Chain) {
  if (!Filter) return;
  // The old chain must move into Next before Chain is overwritten, or it would be released.
  Filter->Next = std::move(Chain);
  Chain = std::move(Filter);
}

void ReverseChain(Ref<TObjectFilter>& Chain) {
  Ref<TObjectFilter> reversed;
  while (Chain) {
    // The rest is saved before Next is redirected to the part already reversed. References are
    // moved from place to place, so no filter is freed on the way.
    Ref<TObjectFilter> rest = std::move(Chain->Next);
    Chain->Next = std::move(reversed);
    reversed = std::move(Chain);
    Chain = std::move(rest);
  }
  Chain = std::move(reversed);
}

Ref<TObjectFilter> DetachHead(Ref<TObjectFilter>& Chain) {
  if (!Chain) return nullptr;
  return std::move(Chain->Next);
}

// Releasing the head is enough, as TObjectFilter::Dispose unwinds the filters behind it.
void FreeChain(Ref<TObjectFilter>& Chain) { Chain = nullptr; }

uint8_t GetChainKind(TObjectFilter* Chain) {
  uint8_t largest = fk_None;
  for (TObjectFilter* f = Chain; f; f = f->Next.Get()) {
    if (f->Disabled) continue;
    uint8_t k = f->GetKind();
    if (k > largest) {
      if (largest == fk_Value) KvAssertFail("Error: Value filters can`t be combined");
      largest = k;
      // Nothing ranks above fk_Mixing, so the walk can stop here.
      if (largest >= fk_Mixing) return fk_Mixing;
    }
  }
  return largest;
}

void ApplyChain(TObjectFilter* Chain, TSysBitmap* Bitmap, int32_t Width, int32_t Height) {
  std::vector<TObjectFilter*> list = EnabledFilters(Chain);
  // The list runs head first, so it is walked backwards to start at the far end. Each filter works
  // on the pixels left by the one before.
  for (size_t i = list.size(); i-- > 0;) list[i]->Apply(Bitmap, Width, Height);
}

void ApplyValueChain(TObjectFilter* Chain, double& Value) {
  // Each answer replaces the one before, so the enabled filter nearest the head decides the
  // result. With no enabled filter Value stays as the caller set it.
  ForEachFromTail(Chain, [&](TObjectFilter* f) { Value = f->GetValue(); });
}

void ApplyValueChain(TObjectFilter* Chain, float& Value) {
  ForEachFromTail(Chain, [&](TObjectFilter* f) { Value = float(f->GetValue()); });
}

String ChainKeyText(TObjectFilter* Chain) {
  int64_t sum = 0;
  // Disabled filters count too. Revisions 3 and 4 give "7", and one edit of either filter gives
  // "8", which is how a change inside the same chain object shows.
  for (TObjectFilter* f = Chain; f; f = f->Next.Get()) sum += f->Revision;
  if (sum < 1) return String();
  std::string s = std::to_string(sum);
  return String(s.begin(), s.end());
}

// ---------------------------------------------------------------------------
// Linear kinds

void TLinearGenerator::SetAll(float AK, float AD) {
  for (int i = 0; i < 3; ++i) {
    K[i] = AK;
    D[i] = AD;
  }
}

bool TLinearGenerator::ReadParams() {
  // The stored offset is a fraction of the full range, so a "d" of 0.5 becomes 127.5 levels.
  SetAll(float(GetFloat(FindItem(Node, u"k"), 1)), float(GetFloat(FindItem(Node, u"d"), 0) * 255));
  return true;
}

void TLinearGenerator::Apply(TSysBitmap* Bitmap, int32_t Width, int32_t Height) {
  if (!PixelArea(Bitmap, Width, Height)) return;
  uint8_t table[3][256];
  for (int ch = 0; ch < 3; ++ch)
    for (int c = 0; c < 256; ++c) {
      // One table per channel replaces the arithmetic per pixel; index 0 is blue, 1 green and 2
      // red. The negated test also sends a NaN to 0, which must not reach the integer conversion.
      float v = float(c) * K[ch] + D[ch];
      table[ch][c] = !(v > 0) ? 0 : v >= 255 ? 255 : uint8_t(int32_t(v));
    }
  for (int32_t y = 0; y < Height; ++y) {
    TFColorA* row = Bitmap->Rows32[size_t(y)];
    for (int32_t x = 0; x < Width; ++x) {
      row[x].B = table[0][row[x].B];
      row[x].G = table[1][row[x].G];
      row[x].R = table[2][row[x].R];
      row[x].A = 255;
    }
  }
  CopyRowZeroDown(Bitmap, Height);
}

bool TBrightContrastGenerator::ReadParams() {
  const int32_t cn = ReadInt(Node, u"Contrast", 0, -100, 100);
  const int32_t bn = ReadInt(Node, u"Bright", 0, -100, 100);
  // Contrast becomes an angle whose cotangent is the slope: 0 gives a quarter of pi and a slope of
  // about 1, and -100 gives half of pi and a slope of 0.
  const float a = float(double(100 - cn) * 3.141592653589793 * 0.0025);
  float k;
  // Contrast 100 makes the angle 0, where the cotangent would divide by zero, so the slope is set
  // to its cap instead.
  if (std::fabs(a) > 0.001f) {
    k = float(std::cos(double(a)) / std::sin(double(a)));
    if (!(k > 0)) k = 0;
    if (k >= 10000) k = 10000;
  } else {
    k = 10000;
  }
  // The second term keeps the middle of the range in place when the brightness is 0. At slope 1 a
  // brightness of 51 adds 51 levels; at slope 0 every input lands on 127.5, stored as 127.
  const float d = (float(bn) / 255.0f * k + (1.0f - k) * 0.5f) * 255.0f;
  SetAll(k, d);
  return true;
}

int32_t TBrightContrastGenerator::GetParamCount() { return 2; }
void TBrightContrastGenerator::GetParams(TFilterParamInfoArray& Params) {
  Params = CachedFilterParams(BuildBrightContrastParams);
}

bool TInvertColor::ReadParams() {
  // Gives 255 - c, so 200 becomes 55.
  SetAll(-1, 255);
  return true;
}

// ---------------------------------------------------------------------------
// Levels

bool TLevelsGenerator::ReadParams() {
  Black = ReadInt(Node, u"Min", 0, 0, 255);
  const int32_t g = ReadInt(Node, u"Med", 0, -100, 100);
  White = ReadInt(Node, u"Max", 255, 0, 255);
  // Equal limits would divide by zero, so the scale falls back to 1.
  Inv = White != Black ? 1.0 / double(White - Black) : 1.0;
  // "Med" 0 gives exponent 1, 50 gives 50 / 150 or about 0.33 and brightens the middle, and -50
  // gives 150 / 50 = 3 and darkens it. The value -100 would divide by zero and takes the upper
  // limit directly.
  double gamma = g != -100 ? double(100 - g) / double(g + 100) : 10.0;
  if (!(gamma >= 0.1)) gamma = 0.1;
  if (gamma > 10) gamma = 10;
  Gamma = float(gamma);
  return true;
}

void TLevelsGenerator::Apply(TSysBitmap* Bitmap, int32_t Width, int32_t Height) {
  if (!PixelArea(Bitmap, Width, Height)) return;
  const double gamma = Gamma;
  // Whole exponents are multiplied out instead of calling pow; the limit of 10 in ReadParams keeps
  // that loop short.
  const bool whole = gamma == std::trunc(gamma);
  uint8_t table[256];
  for (int c = 0; c < 256; ++c) {
    // Inputs at or below Black become 0. With Black 50, White 150 and exponent 1, an input of 100
    // gives 0.5, then 127.5, and is stored as 127.
    double x = std::max(double(c - Black), 0.0) * Inv;
    double p;
    if (whole) {
      p = 1;
      for (int i = 0; i < int(gamma); ++i) p *= x;
    } else {
      p = std::pow(x, gamma);
    }
    double v = 255 * p;
    table[c] = !(v > 0) ? 0 : v >= 255 ? 255 : uint8_t(int32_t(v));
  }
  for (int32_t y = 0; y < Height; ++y) {
    TFColorA* row = Bitmap->Rows32[size_t(y)];
    for (int32_t x = 0; x < Width; ++x) {
      row[x].B = table[row[x].B];
      row[x].G = table[row[x].G];
      row[x].R = table[row[x].R];
      row[x].A = 255;
    }
  }
  CopyRowZeroDown(Bitmap, Height);
}

int32_t TLevelsGenerator::GetParamCount() { return 3; }
void TLevelsGenerator::GetParams(TFilterParamInfoArray& Params) { Params = CachedFilterParams(BuildLevelsParams); }

// ---------------------------------------------------------------------------
// Colorization kinds

bool TColorizationGenerator::ReadParams() {
  const double amount = ReadInt(Node, u"Amount", 100, 0, 100) * 0.01;
  // The percentage is rescaled to 256 steps, so 50 becomes 128 and 100 becomes 256, at which Mix
  // reaches its target completely.
  Amount = std::clamp(RoundHalfEven(amount * 256), 0, 256);
  TFColorA c = ParseColorA(GetBytes(FindItem(Node, u"Color")), TFColorA{});
  Color[0] = c.B;
  Color[1] = c.G;
  Color[2] = c.R;
  return true;
}

int32_t TColorizationGenerator::Mix(int32_t C, int32_t Cc, int32_t L) const {
  // A component of 128 makes the target equal to L, so a colour with three such components gives
  // grey at full amount. The target may exceed 255, and the limit is applied after the blend.
  const int32_t m = Cc * L / 128;
  return std::min(C + (m - C) * Amount / 256, 255);
}

int32_t TColorMultiply::Mix(int32_t C, int32_t Cc, int32_t) const {
  // The lightness is not used here. C 200 with Cc 128 gives a target of 100, and an Amount of 128
  // goes half way, to 150.
  const int32_t m = (Cc * C) >> 8;
  return std::min(C + (((m - C) * Amount) >> 8), 255);
}

int32_t TDoubleColorMultiply::Mix(int32_t C, int32_t Cc, int32_t) const {
  // Twice the plain product, so a component of 128 leaves the channel unchanged. The target is
  // limited before the blend: C 200 with Cc 255 gives 398, taken as 255.
  const int32_t m = std::min((Cc * C) >> 7, 255);
  return std::min(C + (m - C) * Amount / 256, 255);
}

void TColorizationGenerator::Apply(TSysBitmap* Bitmap, int32_t Width, int32_t Height) {
  if (!PixelArea(Bitmap, Width, Height)) return;
  for (int32_t y = 0; y < Height; ++y) {
    TFColorA* row = Bitmap->Rows32[size_t(y)];
    for (int32_t x = 0; x < Width; ++x) {
      TFColorA& p = row[x];
      const int32_t l = (p.R * 13933 + p.G * 46871 + p.B * 7471) >> 16;
      const int32_t b = Mix(p.B, Color[0], l);
      const int32_t g = Mix(p.G, Color[1], l);
      const int32_t r = Mix(p.R, Color[2], l);
      p.B = ClampByte(b);
      p.G = ClampByte(g);
      p.R = ClampByte(r);
      p.A = 255;
    }
  }
}

// Apply takes the lightness from all three channels, so no table per channel can stand for it; the
// multiply kinds inherit this answer. When disabled, the filter reports the kind of the chain
// behind it.
uint8_t TColorizationGenerator::GetKind() { return Disabled ? GetChainKind(Next.Get()) : uint8_t(fk_Mixing); }

int32_t TColorizationGenerator::GetParamCount() { return 2; }
void TColorizationGenerator::GetParams(TFilterParamInfoArray& Params) {
  Params = CachedFilterParams(BuildColorizationParams);
}

void TColorizationGenerator::GetDisplayName(String& Result) {
  TIniItem* preset = FindItem(Node, u"Preset");
  if (!preset) {
    Result = DisplayName;
    return;
  }
  String name = GetString(preset);
  String caption;
  // A preset without a translation is shown under its stored name.
  TranslateText(caption, u"ColorCorrect", name, name);
  Result = DisplayName + u": " + caption;
}

int32_t TColorizationGenerator::SetParamText(int32_t Index, const String& Text) {
  if (TObjectFilter::SetParamText(Index, Text) != 1) return 0;
  // An edited parameter no longer matches the named preset, so the preset's name is dropped. The
  // answer 2 instead of 1 sets this case apart, while a refused or unchanged text gives 0 and
  // keeps the preset.
  DeletePresetItem(Node);
  return 2;
}

// ---------------------------------------------------------------------------
// HSL

bool THSLGenerator::ReadParams() {
  // The full circle of 360 degrees maps to 256 steps, so a hue of 90 becomes 64. The two
  // percentages scale by 2.56, so 50 becomes 128.
  DH = RoundHalfEven(ReadInt(Node, u"Hue", 0, -180, 180) / 360.0 * 256);
  DS = RoundHalfEven(ReadInt(Node, u"Saturation", 0, -100, 100) * 2.56);
  DL = RoundHalfEven(ReadInt(Node, u"Lightness", 0, -100, 100) * 2.56);
  return true;
}

void THSLGenerator::Apply(TSysBitmap* Bitmap, int32_t Width, int32_t Height) {
  if (!PixelArea(Bitmap, Width, Height)) return;
  for (int32_t y = 0; y < Height; ++y) {
    TFColorA* row = Bitmap->Rows32[size_t(y)];
    for (int32_t x = 0; x < Width; ++x) {
      TFColorA& p = row[x];
      int32_t r = p.R, g = p.G, b = p.B;
      // The three values are copied to wider integers that ShiftHsl changes in place, and they are
      // clamped when written back.
      ShiftHsl(r, g, b, DH, DS, DL);
      p.R = ClampByte(r);
      p.G = ClampByte(g);
      p.B = ClampByte(b);
      p.A = 255;
    }
  }
}

uint8_t THSLGenerator::GetKind() { return Disabled ? GetChainKind(Next.Get()) : uint8_t(fk_Mixing); }
int32_t THSLGenerator::GetParamCount() { return 3; }
void THSLGenerator::GetParams(TFilterParamInfoArray& Params) { Params = CachedFilterParams(BuildHslParams); }

// ---------------------------------------------------------------------------

void InitGlmObjectFilters() {
  // These names are matched against node names in stored data, so renaming one makes CreateFilter
  // answer nil for existing nodes.
  RegisterFilter<TLevelsGenerator>(u"Levels");
  RegisterFilter<TColorizationGenerator>(u"Colorization");
  RegisterFilter<TBrightContrastGenerator>(u"BrightContrast");
  RegisterFilter<THSLGenerator>(u"HSL");
  RegisterFilter<TColorMultiply>(u"Colorisation2");
  RegisterFilter<TDoubleColorMultiply>(u"Colorisation3");
  RegisterFilter<TInvertColor>(u"Invert");
}
