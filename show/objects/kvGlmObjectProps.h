// Object properties: the record every show object (and every slide) reads
// from its node of the project tree, with the object's kind, the records of
// its children, its key frames with their modifiers and colour filters, the
// slide's time base and the current values of the 15 animatable parameters.
//
// Contents
//   parameter table     TAnimatedFieldDesk, AnimatedFieldTable, group ranges
//   kinds and names     TGlmObjectType, ObjectKindFromName, AnimGroupFromName,
//                       AnimParamFromName, ParseModDestination
//   key frames          TGlmKeyFrame, TModChainArray, TGlmKeyFrameList
//   cursors             TKeyFrameCursor, InitKeyFrameCursor, AdvanceKeyFrameCursor
//   the record          TGlmObjectPropsList, TGlmObjectProps
//   formula variables   TTimeGetter, TFieldGetter
//
// Evaluation walks one cursor per group through the time-sorted key frames,
// so a frame costs one step per key frame passed and allocates nothing. The
// records take no locks: one thread works on a slide's tree at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/strings/kvByteStringLists.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "show/objects/kvGlmObjectFilters.h"
#include "show/objects/kvGlmObjectMods.h"

// ---------------------------------------------------------------------------
// The animatable parameters

inline constexpr int32_t kAnimParamCount = 15;
inline constexpr int32_t kAnimGroupCount = 8;
inline constexpr int32_t kAnimVectorCount = 2;
// Group of the colour filters: it has no parameter rows.
inline constexpr int32_t kColorGroup = 6;
// Spans of time at most this long count as none.
inline constexpr double kKeyFrameSpanEpsilon = 0.0001;

// Parameter indexes.
enum : int32_t {
  ap_Opacity = 0,
  ap_PosX,
  ap_PosY,
  ap_PosZ,
  ap_ScaleX,
  ap_ScaleY,
  ap_Angle,
  ap_AngleX,
  ap_AngleY,
  ap_CenterX,
  ap_CenterY,
  ap_Blur,
  ap_Zoom,
  ap_OffsX,
  ap_OffsY
};

struct TAnimatedFieldDesk {
  uint32_t Group;
  uint32_t Index;
  const char* Name;
  const char16_t* Key;  // nullptr for the second component of a vector
  uint32_t Component;
  double Scale;
  float Default;
};

// The 15 rows and the end row (Group 255).
extern const TAnimatedFieldDesk AnimatedFieldTable[kAnimParamCount + 1];
extern const char* const AnimGroupNames[kAnimGroupCount];

// A byte range Lo..Hi-1; empty when Lo >= Hi.
struct TByteRange {
  uint8_t Lo = 0;
  uint8_t Hi = 0;
  bool IsEmpty() const { return Lo >= Hi; }
};

// Built by InitAnimatedFieldTables from the table.
extern TByteRange AnimGroupRanges[kAnimGroupCount];
extern int32_t AnimParamVectorBase[kAnimParamCount];  // -1 for a scalar
extern int32_t AnimParamVectorSlot[kAnimParamCount];
extern int32_t AnimVectorBase[kAnimVectorCount];

// Checks a table (ended by its Group 255 row) and, when it passes, builds
// the tables above from it; a failed check raises the module's assertion.
void InitAnimatedFieldTables(std::span<const TAnimatedFieldDesk> Table = AnimatedFieldTable);

// ---------------------------------------------------------------------------
// Kinds and names

enum TGlmObjectType : uint8_t {
  pot_Unknown = 0,
  pot_Frame,
  pot_Box,
  pot_Splitter,
  pot_StaticImage,
  pot_AniImage,
  pot_Text,
  pot_Button,
  pot_Video,
  pot_MaskRoot,
  pot_MaskStencil,
  pot_MaskContent
};
inline constexpr int32_t kObjectKindCount = 12;

// The names by kind; the animated image has none of its own.
extern const char* const ObjectKindNames[kObjectKindCount];

// Case-insensitive; anything unknown (also an empty name) is pot_Unknown.
uint8_t ObjectKindFromName(const TByteString& Name);
// Every name of the kind table maps back to its own kind.
void CheckObjectKindNames(std::span<const char* const> Names = ObjectKindNames);
// The group whose name equals the first Count bytes of Name (from Start);
// -1 when none.
int32_t AnimGroupFromName(const TByteString& Name, int32_t Count, int32_t Start = 0);
// The row of Group whose Name equals the name; -1 when none.
int32_t AnimParamFromName(int32_t Group, const TByteString& Name, int32_t Start = 0, int32_t Count = INT32_MAX);
// The group of a modifier's "dst" and in Param its parameter, or -1 for the
// group's time ("Pos.T"); -1 (Param -1) when the name binds nothing.
int32_t ParseModDestination(const TByteString& Name, int32_t& Param);

// ---------------------------------------------------------------------------
// Time base and origins

struct TKeyFrameTimeBase {
  int32_t SlideLength = 0;
  int32_t InEffectDuration = 0;
  int32_t OutEffectDuration = 0;
};

enum TKeyFrameOrigin : uint8_t { kfo_SlideBegin = 0, kfo_PrevEffectEnd, kfo_NextEffectBegin, kfo_SlideEnd };

// ---------------------------------------------------------------------------
// Key frames

class TGlmObjectProps;
class TGlmKeyFrame;

// Chains of modifiers by slot, with the range of used slots.
class TModChainArray {
 public:
  std::vector<Ref<TObjectFilter>> Items;
  TByteRange Range;

  // Puts Filter in front of slot I's chain (I at most 254).
  void Set(int32_t I, Ref<TObjectFilter> Filter);
  TObjectFilter* Get(int32_t I) const {
    return I >= 0 && size_t(I) < Items.size() ? Items[size_t(I)].Get() : nullptr;
  }
  void Clear();
};

class TGlmKeyFrame : public TRefObject {
  KV_CLASS(TGlmKeyFrame)
  TGlmObjectProps* Owner = nullptr;
  int32_t Index = 0;
  TIniList* Node = nullptr;  // not owned
  double Time = 0;
  uint8_t Origin = kfo_SlideBegin;
  TCommaList Vectors[kAnimVectorCount];
  uint32_t Groups = 0;
  std::vector<TGlmObjectMod*> Mods;  // every modifier; the chains own them
  TModChainArray TimeMods;           // by group
  TModChainArray ValueMods;          // by parameter
  Ref<TObjectFilter> Filters;        // the colour-filter chain

  bool Carries(int32_t Group) const { return Group >= 0 && Group < 32 && (Groups >> Group) & 1u; }
  void Load(TIniList* ANode);
  // False (and the row's default) when the key frame is nil or does not
  // carry P's group.
  static bool GetValue(const TGlmKeyFrame* KeyFrame, int32_t P, float& Value);
  bool GetValue(int32_t P, float& Value) const { return GetValue(this, P, Value); }
  void SetValue(int32_t P, float Value);
  double GetOriginTime(uint8_t AOrigin) const;
  double GetTailRate() const;

 protected:
  void Dispose() override;

 private:
  void LoadModsAndFilters();
};

struct TGlmKeyFrameList {
  std::vector<TGlmKeyFrame*> Items;  // one reference each
  int32_t Count = 0;
  int32_t Changes = 0;   // incremented by every touch
  int32_t Snapshot = 0;  // the object's acknowledged value of Changes

  TGlmKeyFrame* operator[](int32_t I) const { return Items[size_t(I)]; }
  void Touch() { ++Changes; }
  bool Changed() const { return Changes != Snapshot; }
  void Acknowledge() { Snapshot = Changes; }
};

// ---------------------------------------------------------------------------
// Cursors

struct TKeyFrameCursor {
  int32_t First = 0;
  int32_t Last = -1;
  int32_t Cur = 0;
  int32_t Next = 0;
  double Rate = 0;
  double T = 0;
};

void InitKeyFrameCursor(const TGlmKeyFrameList& KeyFrames, int32_t Group, TKeyFrameCursor& Cursor);
void AdvanceKeyFrameCursor(const TGlmKeyFrameList& KeyFrames, int32_t Group, TKeyFrameCursor& Cursor, double T);

// ---------------------------------------------------------------------------
// The record

// Child records with a GUID index, built on the first search over at least
// four entries.
class TGlmObjectPropsList {
 public:
  std::vector<TGlmObjectProps*> Items;  // one reference each; nil once moved out
  int32_t Count = 0;

  TGlmObjectProps* operator[](int32_t I) const { return Items[size_t(I)]; }
  void Add(TGlmObjectProps* Props);
  // The first entry at Start or later whose GUID equals Guid; -1 when none.
  int32_t Find(const TByteString& Guid, int32_t Start);
  // Frees the entries from Index on.
  void FreeFrom(int32_t Index);
  void DropIndex() { FHash.clear(); }
  bool HasIndex() const { return !FHash.empty(); }

 private:
  void BuildIndex();
  std::vector<int32_t> FHash;  // chain links (Count entries), then bucket heads
};

class TGlmObjectProps : public TRefObject {
  KV_CLASS(TGlmObjectProps)
  TGlmObjectPropsList Children;
  TIniList* Node = nullptr;  // not owned
  TByteString GUID;
  TByteString Name;
  uint8_t Kind = pot_Unknown;
  TGlmObjectProps* Parent = nullptr;
  int32_t IndexInParent = 0;
  TGlmKeyFrameList KeyFrames;
  uint8_t Reordered = 0;
  int32_t CursorSnapshot = 0;
  TKeyFrameCursor Cursors[kAnimGroupCount];
  float Values[kAnimParamCount] = {};
  double CurrentTime = 0;
  TKeyFrameTimeBase TimeBase;
  TByteRange TimeModRange;
  TByteRange ValueModRange;
  float AspectX = 0.01f;
  float AspectY = 0.01f;
  double TimeScale = 1.0;
  double DeltaTime[2] = {0, 0};
  // The show object made for this record; the record holds its reference
  // (shared with the object's parent) and releases it when disposed.
  TRefObject* Obj = nullptr;

  TGlmObjectProps();

  void Load(TIniList* ANode, const TKeyFrameTimeBase& ATimeBase);
  void ReadKind();
  void ScaleTimes(const TKeyFrameTimeBase& ATimeBase, float Factor);
  void Evaluate(double Time, bool WithChildren);
  double GetDeltaTime(int32_t I) const { return DeltaTime[I & 1] * TimeScale; }
  void UpdateAspect(const TFloatPoint& Size);
  TIniItem* FindItem(const String& AName) const;
  String GetString(const String& AName, const String& Default) const;
  TIniItem* ForceItem(const String& AName);
  void SetParamValue(int32_t P, float Value);
  TGlmKeyFrame* AddKeyFrame();
  void Clear();
  void ResetCursors();
  void UpdateModRanges();
  float InterpolateParam(int32_t P, const TKeyFrameCursor& Cursor) const;
  Ref<TCalcFunc> ResolveVariable(const TByteString& AName, int32_t Start, int32_t Count, bool TimeVariable);
  TModVariableResolver Resolver() { return TModVariableResolver::Of<&TGlmObjectProps::ResolveVariable>(this); }

 protected:
  void Dispose() override;

 private:
  void LoadChildren();
  void SortKeyFrames();
  void FreeKeyFramesFrom(int32_t Index);
};

// ---------------------------------------------------------------------------
// Formula variables

// A group's segment position (its cursor's T).
class TTimeGetter : public TParamGetter {
  KV_CLASS(TTimeGetter)
  TGlmObjectProps* Props;  // not counted: the record owns the formulas
  int32_t Group;
  TTimeGetter(const TByteString& AName, TGlmObjectProps* AProps, int32_t AGroup)
      : TParamGetter(AName), Props(AProps), Group(AGroup) {}
  double GetValue() override { return Props->Cursors[Group].T; }
  void SetValue(double Value) override { Props->Cursors[Group].T = Value; }
};

// A parameter's current value.
class TFieldGetter : public TParamGetter {
  KV_CLASS(TFieldGetter)
  TGlmObjectProps* Props;
  int32_t Param;
  TFieldGetter(const TByteString& AName, TGlmObjectProps* AProps, int32_t AParam)
      : TParamGetter(AName), Props(AProps), Param(AParam) {}
  double GetValue() override { return Props->Values[Param]; }
  void SetValue(double Value) override { Props->Values[Param] = float(Value); }
};

// The module's start-up: the tables and their checks.
void InitGlmObjectProps();
