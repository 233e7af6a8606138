// Colour filters of key frames: the base class shared with the formula
// modifiers, filter chains, the registry of filter kinds, the parameter
// descriptions and the seven kinds.
//
// A key frame's chain is built by pushing its filters in document order, so
// the head is the last filter of the document; applying a chain runs the
// filters in document order. Chains are walked without recursion, so a chain
// of any length is safe.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"
#include "graphics/bitmaps/SysBitmap.h"

// Kinds of a parameter description.
enum : uint8_t { fpk_String = 0, fpk_Int = 1, fpk_Float = 2, fpk_Color = 3, fpk_Combo = 4 };

struct TFilterParamInfo {
  TByteString Name;  // the item's key
  String Caption;
  uint8_t Kind = fpk_String;
  double Min = 0;
  double Max = 0;
  double Default = 0;
  std::vector<String> Values;    // the stored values of a Combo
  std::vector<String> Captions;  // what the user sees for each value
};
using TFilterParamInfoArray = std::vector<TFilterParamInfo>;

// Kinds a filter reports.
enum : uint8_t { fk_None = 0, fk_Value = 1, fk_Channel = 2, fk_Mixing = 3 };

class TObjectFilter : public TRefObject {
  KV_CLASS(TObjectFilter)
  TByteString Id;                 // the node's "id" (a GUID text); empty until bound
  TIniList* Node = nullptr;       // not owned
  Ref<TObjectFilter> Next;        // the rest of the chain (owned)
  int64_t Revision = 0;           // the node's "$rev"
  int64_t BuiltRevision = 0;      // Revision + 1 when the parameters were read
  String DisplayName;
  uint8_t Disabled = 0;

  // Transforms the first Height rows and Width pixels of each row of a
  // 32-bit bitmap in place; the base does nothing.
  virtual void Apply(TSysBitmap* Bitmap, int32_t Width, int32_t Height);
  virtual double GetValue();
  virtual bool ReadParams() = 0;
  virtual uint8_t GetKind();
  virtual int32_t GetParamCount();
  virtual void GetParams(TFilterParamInfoArray& Params);
  virtual void GetDisplayName(String& Result);
  virtual void GetParamText(int32_t Index, String& Result);
  // 1 when a changed value was stored, else 0.
  virtual int32_t SetParamText(int32_t Index, const String& Text);

  // Binds the filter to a node; False when a loaded filter's node no longer
  // has its "id" and "$rev" (the caller then makes a new filter).
  bool Load(TIniList* ANode);
  void BumpRevision();

 protected:
  void Dispose() override;
};

// The registry of filter kinds: a list searched from the last registered.
using TFilterFactory = Ref<TObjectFilter> (*)();
class TFilterInfo : public TRefObject {
  KV_CLASS(TFilterInfo)
  Ref<TFilterInfo> Next;
  String Name;        // the node name that selects the kind
  String DisplayKey;
  TFilterFactory FilterClass = nullptr;
};

void RegisterFilter(TFilterFactory FilterClass, const String& Name, const String& DisplayKey = String());
template <class T>
void RegisterFilter(const String& Name, const String& DisplayKey = String()) {
  RegisterFilter([]() -> Ref<TObjectFilter> { return New<T>(); }, Name, DisplayKey);
}
// A filter of the node's kind, named and loaded; nil when no kind matches.
Ref<TObjectFilter> CreateFilter(TIniList* Node);

// Chains.
void PushFilter(Ref<TObjectFilter> Filter, Ref<TObjectFilter>& Chain);
void ReverseChain(Ref<TObjectFilter>& Chain);
// Takes the head off: Chain keeps the head alone, the rest is answered.
Ref<TObjectFilter> DetachHead(Ref<TObjectFilter>& Chain);
void FreeChain(Ref<TObjectFilter>& Chain);
// The largest kind of the enabled filters (0 for none); a value filter
// combined with a colour filter is an assertion failure.
uint8_t GetChainKind(TObjectFilter* Chain);
void ApplyChain(TObjectFilter* Chain, TSysBitmap* Bitmap, int32_t Width, int32_t Height);
void ApplyValueChain(TObjectFilter* Chain, double& Value);
void ApplyValueChain(TObjectFilter* Chain, float& Value);
// The decimal sum of the chain's revisions; empty when below 1.
String ChainKeyText(TObjectFilter* Chain);

// The linear kinds: c' = trunc(c × K + D) in single precision, 0..255.
class TLinearGenerator : public TObjectFilter {
  KV_CLASS(TLinearGenerator)
  float K[3] = {1, 1, 1};
  float D[3] = {0, 0, 0};

  void Apply(TSysBitmap* Bitmap, int32_t Width, int32_t Height) override;
  bool ReadParams() override;
  void SetAll(float AK, float AD);
};

class TBrightContrastGenerator : public TLinearGenerator {
  KV_CLASS(TBrightContrastGenerator)
  bool ReadParams() override;
  int32_t GetParamCount() override;
  void GetParams(TFilterParamInfoArray& Params) override;
};

class TInvertColor : public TLinearGenerator {
  KV_CLASS(TInvertColor)
  bool ReadParams() override;
};

class TLevelsGenerator : public TObjectFilter {
  KV_CLASS(TLevelsGenerator)
  int32_t Black = 0;
  int32_t White = 255;
  double Inv = 1;
  float Gamma = 1;

  void Apply(TSysBitmap* Bitmap, int32_t Width, int32_t Height) override;
  bool ReadParams() override;
  int32_t GetParamCount() override;
  void GetParams(TFilterParamInfoArray& Params) override;
};

class TColorizationGenerator : public TObjectFilter {
  KV_CLASS(TColorizationGenerator)
  int32_t Amount = 256;  // 0..256
  uint8_t Color[3] = {0, 0, 0};  // blue, green, red

  void Apply(TSysBitmap* Bitmap, int32_t Width, int32_t Height) override;
  bool ReadParams() override;
  uint8_t GetKind() override;
  int32_t GetParamCount() override;
  void GetParams(TFilterParamInfoArray& Params) override;
  void GetDisplayName(String& Result) override;
  int32_t SetParamText(int32_t Index, const String& Text) override;
  // One channel: c with colour component Cc and the pixel's lightness L.
  virtual int32_t Mix(int32_t C, int32_t Cc, int32_t L) const;
};

class TColorMultiply : public TColorizationGenerator {
  KV_CLASS(TColorMultiply)
  int32_t Mix(int32_t C, int32_t Cc, int32_t L) const override;
};

class TDoubleColorMultiply : public TColorizationGenerator {
  KV_CLASS(TDoubleColorMultiply)
  int32_t Mix(int32_t C, int32_t Cc, int32_t L) const override;
};

class THSLGenerator : public TObjectFilter {
  KV_CLASS(THSLGenerator)
  int32_t DH = 0;
  int32_t DS = 0;
  int32_t DL = 0;

  void Apply(TSysBitmap* Bitmap, int32_t Width, int32_t Height) override;
  bool ReadParams() override;
  uint8_t GetKind() override;
  int32_t GetParamCount() override;
  void GetParams(TFilterParamInfoArray& Params) override;
};

// The colorization presets: "Name;colour" (the last without a colour).
inline constexpr const char16_t* kColorizationPresets[] = {u"GrayScale;#808080", u"Sepia;155,130,99",
                                                           u"Cyan;#6B7E92", u"Custom"};

// Deletes the node's "Preset" item (the colorizations and modifiers do so
// when a parameter changes).
void DeletePresetItem(TIniList* Node);

// The cached descriptions of one kind, rebuilt when the translator's answer
// changes.
using TParamBuilder = void (*)(TFilterParamInfoArray&);
TFilterParamInfoArray CachedFilterParams(TParamBuilder Builder);
// Caption of a description: "Objects", "filteropt_" + Key, default Key.
String FilterOptionCaption(const String& Key);

// Registers the seven kinds in order.
void InitGlmObjectFilters();
