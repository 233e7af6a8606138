/*
 * Loads a tree of slide objects with their key frames and works out each object's animated values
 * for a given time. InitGlmObjectProps has to run first, since loading and lookup use the tables
 * it fills. Load reuses existing children and key frames where it can, puts the frames in time
 * order and makes a first evaluation. Evaluate then moves one cursor per parameter group, bends
 * the cursor times with time modifiers, interpolates Values and applies value modifiers.
 * KeyFrames.Changes, compared with CursorSnapshot, tells it when the cursors must be rebuilt.
 */
#include "show/objects/kvGlmObjectProps.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvByteString.h"

// ---------------------------------------------------------------------------
// Tables

const TAnimatedFieldDesk AnimatedFieldTable[kAnimParamCount + 1] = {
    {0, 0, "Opacity", u"Opacity", 0, 0.01, 100},
    {1, 1, "Pos.X", u"Position", 0, 0.01, 0},
    {1, 2, "Pos.Y", nullptr, 1, 0.01, 0},
    {1, 3, "Pos.Z", u"ZPos", 0, 0.01, 0},
    {2, 4, "Scale.X", u"ScaleX", 0, 0.01, 100},
    {2, 5, "Scale.Y", u"ScaleY", 0, 0.01, 100},
    {3, 6, "Angle", u"Angle", 0, 1.0 / 360, 0},
    {3, 7, "Angle.X", u"AngleX", 0, 1.0 / 360, 0},
    {3, 8, "Angle.Y", u"AngleY", 0, 1.0 / 360, 0},
    {4, 9, "Center.X", u"CenterPos", 0, 0.01, 0},
    {4, 10, "Center.Y", nullptr, 1, 0.01, 0},
    {5, 11, "Blur", u"Blur", 0, 0.01, 0},
    {7, 12, "Frame.S", u"Zoom", 0, 0.01, 100},
    {7, 13, "Frame.X", u"OffsX", 0, 0.01, 0},
    {7, 14, "Frame.Y", u"OffsY", 0, 0.01, 0},
    {255, 15, "", nullptr, 0, 0, 0},
};

// The index is the group number used in the Group column above and in the bits of a key frame's
// Groups. "Color" has no row in AnimatedFieldTable, so it has a group number but no parameters
// there.
const char* const AnimGroupNames[kAnimGroupCount] = {"Opacity", "Pos", "Scale", "Angle",
                                                     "Center",  "Blur", "Color", "Frame"};

// Indexed by object kind. Entry 5 is blank because that kind comes from "AniImage" or from an
// "Image" node with "AnimEnable" set; CheckObjectKindNames skips blank entries.
const char* const ObjectKindNames[kObjectKindCount] = {"",      "Frame",  "Box",   "Splitter",
                                                       "Image", "",       "Text",  "Button",
                                                       "Video", "ViewPort", "MaskStencil", "MaskContent"};

// The parameters of each group as a half-open range: "Pos" covers rows 1 to 3, so Lo is 1 and Hi
// is 4.
TByteRange AnimGroupRanges[kAnimGroupCount];
// The row of a vector's first component, or -1 for a parameter stored in an item of its own. Both
// Pos.X and Pos.Y hold 1 here.
int32_t AnimParamVectorBase[kAnimParamCount];
// The index into a key frame's Vectors, or -1: 0 for the Pos pair and 1 for the Center pair.
int32_t AnimParamVectorSlot[kAnimParamCount];
int32_t AnimVectorBase[kAnimVectorCount];

namespace {

uint8_t LowerAscii(uint8_t C) { return C >= 'A' && C <= 'Z' ? uint8_t(C + 32) : C; }

// The bytes B[Start..Start+Count-1] equal Text, ignoring ASCII case.
bool SameTextRange(const TByteString& B, int32_t Start, int32_t Count, std::string_view Text) {
  // The sum is taken in 64 bits so that a large Start plus Count cannot overflow and slip past the
  // length check.
  if (Count < 0 || Start < 0 || int64_t(Start) + Count > int64_t(B.Length())) return false;
  if (size_t(Count) != Text.size()) return false;
  for (int32_t i = 0; i < Count; ++i)
    if (LowerAscii(B[size_t(Start + i)]) != LowerAscii(uint8_t(Text[size_t(i)]))) return false;
  return true;
}

bool SameText(const TByteString& B, std::string_view Text) {
  return SameTextRange(B, 0, int32_t(B.Length()), Text);
}

const TAnimatedFieldDesk& Row(int32_t P) { return AnimatedFieldTable[P]; }

// Key frames of these kinds carry no groups, and TGlmKeyFrame::SetValue does nothing for them.
bool IsNoAnimKind(uint8_t Kind) { return Kind == pot_Splitter || Kind == pot_MaskStencil || Kind == pot_MaskContent; }

// The node's type name (an object block's Value).
const TByteString& TypeName(TIniList* Node) { return Node->Value; }

// Fixed notation with Digits decimals, trailing zeros and a bare point
// dropped.
TByteString FloatText(double V, int32_t Digits) {
  TByteStringBuilder b;
  b.InsertFloat(0, V, Digits);
  TByteString r;
  b.GetResult(r);
  return r;
}

void ReleaseFilter(Ref<TObjectFilter>& F) { F = nullptr; }

}  // namespace

// Checks the table while building its lookups in local arrays, and copies them to the globals
// after the last check. Rows must stand at their own Index, with a nonzero Scale. Group 255 ends
// the table.
void InitAnimatedFieldTables(std::span<const TAnimatedFieldDesk> Table) {
  TByteRange ranges[kAnimGroupCount];
  int32_t base[kAnimParamCount];
  int32_t slot[kAnimParamCount];
  int32_t vectors[kAnimVectorCount] = {-1, -1};
  int32_t vectorCount = 0;
  bool seen[kAnimGroupCount] = {};
  int32_t count = 0;
  while (size_t(count) < Table.size() && Table[size_t(count)].Group != 255) ++count;
  KvAssert(count <= kAnimParamCount);
  for (int32_t i = 0; i < count; ++i) {
    const TAnimatedFieldDesk& r = Table[size_t(i)];
    if (r.Index != uint32_t(i)) KvAssertFail("Invalid glm keyframe param index");
    if (r.Scale == 0) KvAssertFail("Invalid keyframe Value multiplier");
    if (r.Group > 7) KvAssertFail("Invalid Group Range");
    // A range runs from the group's first row to its latest one, so the rows of a group have to
    // stand together. A foreign row between them would fall inside the range too.
    TByteRange& g = ranges[r.Group];
    if (!seen[r.Group]) {
      g.Lo = uint8_t(i);
      seen[r.Group] = true;
    }
    g.Hi = uint8_t(i + 1);
    base[i] = -1;
    slot[i] = -1;
    const bool hasKey = r.Key && r.Key[0];
    // A vector shares one comma-separated item, named by its first row, so the second row must
    // have no key. Rows 9 and 10 (Center) both get base 9 and slot 1.
    if (r.Component == 1) {
      // The second component of a vector: the row before it is the first.
      if (hasKey || i == 0 || Table[size_t(i - 1)].Component != 0) KvAssertFail("");
      const TAnimatedFieldDesk& first = Table[size_t(i - 1)];
      if (!first.Key || !first.Key[0]) KvAssertFail("");
      if (vectorCount >= kAnimVectorCount) KvAssertFail("");
      vectors[vectorCount] = i - 1;
      base[i - 1] = base[i] = i - 1;
      slot[i - 1] = slot[i] = vectorCount;
      ++vectorCount;
    } else if (!hasKey) {
      KvAssertFail("");
    }
  }
  // TGlmKeyFrame::Load reads a list for each vector slot without checking it, so all slots must be
  // filled.
  if (vectorCount != kAnimVectorCount) KvAssertFail("");
  std::copy(std::begin(ranges), std::end(ranges), AnimGroupRanges);
  std::copy(base, base + count, AnimParamVectorBase);
  std::copy(slot, slot + count, AnimParamVectorSlot);
  std::copy(std::begin(vectors), std::end(vectors), AnimVectorBase);
}

// The kind is the position in the list plus one: "Splitter" stands at 2 and gives 3. The order is
// therefore tied to the pot_ constants, and a new name cannot be put in the middle without
// changing them.
uint8_t ObjectKindFromName(const TByteString& Name) {
  if (Name.IsEmpty() || Name[0] >= 128) return pot_Unknown;
  static const char* const names[] = {"Frame", "Box",      "Splitter",    "Image",      "AniImage", "Text",
                                      "Button", "Video", "Viewport", "MaskStencil", "MaskContent"};
  for (int32_t i = 0; i < 11; ++i)
    if (SameText(Name, names[i])) return uint8_t(i + 1);
  return pot_Unknown;
}

// Checks that each name that is not blank converts back to its own index, which ties
// ObjectKindNames to the separate list in ObjectKindFromName.
void CheckObjectKindNames(std::span<const char* const> Names) {
  for (size_t k = 0; k < Names.size(); ++k) {
    if (!Names[k] || !Names[k][0]) continue;
    KvAssert(ObjectKindFromName(TByteString(std::string_view(Names[k]))) == k);
  }
}

// Count comes before Start here, while AnimParamFromName takes Start before Count. Both are plain
// integers, so the compiler does not notice a swap.
int32_t AnimGroupFromName(const TByteString& Name, int32_t Count, int32_t Start) {
  for (int32_t g = 0; g < kAnimGroupCount; ++g)
    if (SameTextRange(Name, Start, Count, AnimGroupNames[g])) return g;
  return -1;
}

// Compares with full names such as "Pos.X", not with the part after the dot. A Count past the end
// is cut to what is left, and a Group of -1 is accepted and gives -1, so a failed group lookup can
// be passed straight in.
int32_t AnimParamFromName(int32_t Group, const TByteString& Name, int32_t Start, int32_t Count) {
  if (Group < 0 || Group >= kAnimGroupCount) return -1;
  Count = std::min<int64_t>(Count, int64_t(Name.Length()) - Start);
  const TByteRange r = AnimGroupRanges[Group];
  for (int32_t p = r.Lo; p < r.Hi; ++p)
    if (SameTextRange(Name, Start, Count, Row(p).Name)) return p;
  return -1;
}

// Returns the group, with Param left at -1 for a time destination. "Pos.X" gives group 1 and Param
// 1, "Pos.T" gives group 1 and Param -1, and "Pos" gives -1 because the group has no parameter of
// that name.
int32_t ParseModDestination(const TByteString& Name, int32_t& Param) {
  Param = -1;
  const std::string_view v = Name.View();
  const size_t dot = v.rfind('.');
  const int32_t len = int32_t(v.size());
  // "Angle" names its group and its parameter at once.
  const int32_t groupLen = dot == std::string_view::npos ? len : int32_t(dot);
  const int32_t group = AnimGroupFromName(Name, groupLen);
  if (group < 0) return -1;
  if (dot != std::string_view::npos && int32_t(dot) == len - 2 && (v.back() == 'T' || v.back() == 't'))
    return group;
  Param = AnimParamFromName(group, Name);
  return Param < 0 ? -1 : group;
}

// ---------------------------------------------------------------------------
// TModChainArray

void TModChainArray::Set(int32_t I, Ref<TObjectFilter> Filter) {
  // The range stores I + 1 in a byte, so 254 is the largest index that fits.
  KvAssert(I >= 0 && I <= 254);
  if (size_t(I) >= Items.size()) {
    size_t n = std::max<size_t>(Items.size(), 4);
    while (n <= size_t(I)) n *= 2;
    Items.resize(n);
  }
  // Range spans the lowest to the highest index set. After 3 and 7 it is 3 to 8, and the slots
  // between may be empty.
  if (Range.IsEmpty()) {
    Range.Lo = uint8_t(I);
    Range.Hi = uint8_t(I + 1);
  } else {
    Range.Lo = std::min<uint8_t>(Range.Lo, uint8_t(I));
    Range.Hi = std::max<uint8_t>(Range.Hi, uint8_t(I + 1));
  }
  PushFilter(std::move(Filter), Items[size_t(I)]);
}

void TModChainArray::Clear() {
  for (Ref<TObjectFilter>& f : Items) ReleaseFilter(f);
  Items.clear();
  Range = TByteRange();
}

// ---------------------------------------------------------------------------
// TGlmKeyFrame

double TGlmKeyFrame::GetOriginTime(uint8_t AOrigin) const {
  // Gives the offset that a key frame's stored time counts from. With a SlideLength of 5000 and an
  // OutEffectDuration of 1000, kfo_NextEffectBegin gives 4000.
  const TKeyFrameTimeBase& tb = Owner->TimeBase;
  switch (AOrigin) {
    case kfo_SlideBegin: return 0;
    case kfo_PrevEffectEnd: return tb.InEffectDuration;
    case kfo_NextEffectBegin: return double(tb.SlideLength) - tb.OutEffectDuration;
    case kfo_SlideEnd: return tb.SlideLength;
    default: return 0;
  }
}

// The rate that turns time since this frame into a fraction of the rest of the slide: a frame at
// 3000 in a slide of 5000 gives 1/2000. A frame at or past the end gives 0, which avoids dividing
// by zero.
double TGlmKeyFrame::GetTailRate() const {
  const double span = double(Owner->TimeBase.SlideLength) - Time;
  return span > kKeyFrameSpanEpsilon ? 1.0 / span : 0;
}

// Owner must be set and its Kind and TimeBase up to date, since the groups and the time are
// derived from them.
void TGlmKeyFrame::Load(TIniList* ANode) {
  Node = ANode;
  // 1. Groups, trimmed to what the kind can animate.
  const uint8_t kind = Owner->Kind;
  if (IsNoAnimKind(kind)) {
    Groups = 0;
  } else {
    // A missing "grps" means all eight groups. Bit 7 is Frame and bit 6 is Color: of all kinds
    // only static images and videos can keep Frame, and Color is left to the kinds from
    // pot_StaticImage to pot_Video.
    Groups = uint32_t(GetInteger(::FindItem(Node, u"grps"), 255));
    if (kind == pot_AniImage || kind == pot_Text || kind == pot_Button) Groups &= ~(1u << 7);
    if (kind < pot_StaticImage || kind > pot_Video) Groups &= ~((1u << 6) | (1u << 7));
  }
  // 2. Origin.
  static const String origins[] = {u"SlideBegin", u"PrevEffectEnd", u"NextEffectBegin", u"SlideEnd"};
  Origin = uint8_t(GetEnum(::FindItem(Node, u"Origin"), origins, true, 0));
  // 3. Time: whole milliseconds before the first '.'.
  const TByteString t = GetBytes(::FindItem(Node, u"Time"));
  const size_t dot = t.View().find('.');
  const int32_t digits = dot == std::string_view::npos ? int32_t(t.Length()) : int32_t(dot);
  // With kfo_NextEffectBegin at 4000, the text "250.7" gives 250 + 4000 = 4250.
  Time = double(ByteStrToIntDef(t, 0, 0, digits)) + GetOriginTime(Origin);
  // 4. Vectors; a missing item is created empty.
  for (int32_t s = 0; s < kAnimVectorCount; ++s)
    GetList(::ForceItem(Node, Row(AnimVectorBase[s]).Key), Vectors[s], ',');
  // 5. Modifiers and filters.
  LoadModsAndFilters();
}

// Keeps modifier and filter objects across a reload where they accept the new node. Old modifiers
// are set aside by destination, so a "Mod" node is only matched with one that had the same target;
// old filters are matched in order.
void TGlmKeyFrame::LoadModsAndFilters() {
  constexpr int32_t kTempTime = kAnimGroupCount;
  constexpr int32_t kTempValue = kAnimParamCount;
  Ref<TObjectFilter> tempTime[kTempTime];
  Ref<TObjectFilter> tempValue[kTempValue];
  // Mods holds plain pointers to modifiers owned by the two chain arrays, so it is emptied before
  // those let go of them.
  Mods.clear();
  auto moveOut = [](TModChainArray& A, Ref<TObjectFilter>* Temp, int32_t N) {
    if (!A.Range.IsEmpty()) {
      if (A.Range.Hi > N) KvAssertFail("wrong temp mod list length");
      for (int32_t i = A.Range.Lo; i < A.Range.Hi; ++i) {
        Temp[i] = std::move(A.Items[size_t(i)]);
        // The loop below takes candidates off the head while it reads nodes in document order, so
        // the old chains are turned round first.
        ReverseChain(Temp[i]);
      }
    }
    A.Clear();
  };
  moveOut(TimeMods, tempTime, kTempTime);
  moveOut(ValueMods, tempValue, kTempValue);
  Ref<TObjectFilter> tempFilters = std::move(Filters);
  ReverseChain(tempFilters);

  for (TIniObject* c = Node ? Node->FirstObject() : nullptr; c; c = Node->NextObject(c)) {
    const TByteString& type = TypeName(c);
    if (SameText(type, "Mod")) {
      int32_t param;
      const int32_t group = ParseModDestination(GetBytes(::FindItem(c, u"dst")), param);
      if (group < 0) continue;
      Ref<TObjectFilter>& temp = param < 0 ? tempTime[group] : tempValue[param];
      Ref<TGlmObjectMod> mod;
      if (temp) {
        TGlmObjectMod* candidate = dynamic_cast<TGlmObjectMod*>(temp.Get());
        if (!candidate) KvAssertFail("");
        if (candidate->Load(c)) {
          Ref<TObjectFilter> rest = DetachHead(temp);
          // mod takes its reference before temp is overwritten, because that assignment drops the
          // one temp held on the same object.
          mod = Ref<TGlmObjectMod>(candidate);
          temp = std::move(rest);
        } else {
          // One refusal discards the rest of this destination's old chain; later nodes with the
          // same target get new modifiers.
          FreeChain(temp);
        }
      }
      if (!mod) {
        mod = New<TGlmObjectMod>();
        // The resolver must be in place before Load, since names in the formula are looked up
        // while it compiles.
        mod->Resolver = Owner->Resolver();
        if (!mod->Load(c)) continue;
      }
      // The plain pointer is taken here because the moves below leave mod empty.
      Mods.push_back(mod.Get());
      if (param < 0)
        TimeMods.Set(group, std::move(mod));
      else
        ValueMods.Set(param, std::move(mod));
    } else if (SameText(type, "Filter")) {
      Ref<TObjectFilter> f;
      if (tempFilters && tempFilters->Load(c)) {
        Ref<TObjectFilter> rest = DetachHead(tempFilters);
        f = std::move(tempFilters);
        tempFilters = std::move(rest);
      } else {
        FreeChain(tempFilters);
        f = CreateFilter(c);
      }
      if (f) PushFilter(std::move(f), Filters);
    }
  }
  // What is left in the temporary chains is released with them.
}

// Value is set in every case; the result tells whether the frame carries the parameter's group. A
// null frame or a group not carried gives the table default. A vector item that is too short does
// as well, but still returns True.
bool TGlmKeyFrame::GetValue(const TGlmKeyFrame* KeyFrame, int32_t P, float& Value) {
  const TAnimatedFieldDesk& r = Row(P);
  Value = r.Default;
  if (!KeyFrame || !KeyFrame->Carries(int32_t(r.Group))) return false;
  const int32_t slot = AnimParamVectorSlot[P];
  if (slot < 0) {
    Value = float(GetFloat(::FindItem(KeyFrame->Node, r.Key), r.Default));
  } else {
    const TCommaList& list = KeyFrame->Vectors[slot];
    if (list.Count() > int32_t(r.Component)) Value = float(list.GetFloat(int32_t(r.Component), 0));
  }
  return true;
}

void TGlmKeyFrame::SetValue(int32_t P, float Value) {
  KvAssert(P >= 0 && P < kAnimParamCount);
  // A disposed frame has no Owner, and its node and list must not be changed through it.
  if (!Owner || IsNoAnimKind(Owner->Kind)) return;
  const TAnimatedFieldDesk& r = Row(P);
  const int32_t slot = AnimParamVectorSlot[P];
  if (slot < 0) {
    TIniItem* item = ::ForceItem(Node, r.Key);
    if (item) item->Value = FloatText(Value, 6);
  } else {
    const TAnimatedFieldDesk& first = Row(AnimVectorBase[slot]);
    TIniItem* item = ::ForceItem(Node, first.Key);
    if (item) {
      const TCommaList& old = Vectors[slot];
      // Fields beyond the one being set are kept: with "10,20,7", setting the first component to 5
      // gives "5,20,7". A short item grows, so "10" becomes "10,20" when the second is set to 20.
      const int32_t fields = std::max(old.Count(), int32_t(r.Component) + 1);
      std::string out;
      for (int32_t i = 0; i < fields; ++i) {
        if (i > 0) out += ',';
        TByteString f = i == int32_t(r.Component) ? FloatText(Value, 16) : TByteString();
        if (i != int32_t(r.Component)) old.GetBytes(f, i);
        out += f.View();
      }
      const TByteString text{std::string_view(out)};
      item->Value = text;
      // GetValue reads vectors from this parsed copy, not from the node, so it has to be parsed
      // again after the item changes.
      GetList(item, Vectors[slot], ',');
    }
  }
  // Without the group's bit, GetValue would ignore the stored number and return the default. The
  // mask is also written back to the node so that a reload finds it.
  Groups |= 1u << r.Group;
  SetInteger(::ForceItem(Node, u"grps"), int32_t(Groups));
  Owner->KeyFrames.Touch();
}

// Takes the frame out of its owner's list before releasing its own data. Index has to name this
// frame's place in the list; AddKeyFrame, SortKeyFrames and the renumbering below keep it so.
void TGlmKeyFrame::Dispose() {
  if (TGlmObjectProps* owner = Owner) {
    Owner = nullptr;
    TGlmKeyFrameList& list = owner->KeyFrames;
    list.Touch();
    if (Index < 0 || Index >= list.Count || list[Index] != this) {
      String msg = Node ? Node->GetName() : String();
      KvAssertFail(msg + u" Index mismatch");
    }
    list.Items.erase(list.Items.begin() + Index);
    --list.Count;
    for (int32_t i = Index; i < list.Count; ++i) list[i]->Index = i;
    // Evaluate rebuilds the cursors only for two or more frames, so with fewer left they are reset
    // here rather than left with indexes of removed frames.
    if (list.Count <= 1) owner->ResetCursors();
  }
  Mods.clear();
  TimeMods.Clear();
  ValueMods.Clear();
  Filters = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// Cursors

void InitKeyFrameCursor(const TGlmKeyFrameList& KeyFrames, int32_t Group, TKeyFrameCursor& Cursor) {
  // Finds the first and last frames that carry the group. If only frames 1 and 3 of four do, First
  // is 1, Last is 3, and Cur and Next start at 1.
  Cursor = TKeyFrameCursor();
  bool first = true;
  for (int32_t i = 0; i < KeyFrames.Count; ++i) {
    if (!KeyFrames[i]->Carries(Group)) continue;
    if (first) {
      Cursor.First = i;
      first = false;
    }
    Cursor.Last = i;
  }
  Cursor.Cur = Cursor.Next = Cursor.First;
}

// Moves the cursor from where it last stood, which takes few steps in steady playback. Cur becomes
// the latest carrying frame not after T, and Next the one that follows. With frames at 1000 and
// 3000, T = 1500 gives a Rate of 1/2000 and C.T = 0.25. The frames must be in time order.
void AdvanceKeyFrameCursor(const TGlmKeyFrameList& K, int32_t Group, TKeyFrameCursor& C, double T) {
  auto time = [&](int32_t i) { return K[i]->Time; };
  auto spanRate = [&](int32_t a, int32_t b) {
    const double span = time(b) - time(a);
    return span > kKeyFrameSpanEpsilon ? 1.0 / span : 0.0;
  };
  if (C.First < C.Last) {
    if (time(C.Cur) <= T) {
      // If T still lies between Cur and Next, neither they nor Rate change and only C.T is worked
      // out again.
      if (time(C.Next) <= T) {
        if (C.Next < C.Last) {
          C.Cur = C.Next;
          while (C.Next < C.Last) {
            ++C.Next;
            // Next may stand on a frame without the group for a moment, but the walk cannot end
            // there, because Last itself carries the group.
            if (!K[C.Next]->Carries(Group)) continue;
            if (T < time(C.Next)) break;
            C.Cur = C.Next;
          }
          // Cur equals Next once T has passed the last carrying frame; from there the fraction
          // runs towards the end of the slide.
          C.Rate = C.Cur < C.Next ? spanRate(C.Cur, C.Next) : K[C.Last]->GetTailRate();
        } else if (C.Cur != C.Next) {
          C.Cur = C.Next;
          C.Rate = K[C.Last]->GetTailRate();
        }
      }
    } else {
      // T has moved back before Cur. The walk goes down to a carrying frame not after T, with Next
      // trailing one carrying frame behind it.
      if (C.First < C.Cur) {
        C.Next = C.Cur;
        while (C.Cur > C.First) {
          --C.Cur;
          if (!K[C.Cur]->Carries(Group)) continue;
          if (time(C.Cur) <= T) break;
          C.Next = C.Cur;
        }
        // If T lies before the first carrying frame, the walk ends with Cur and Next both on it,
        // and the zero rate holds C.T at 0.
        C.Rate = C.Cur < C.Next ? spanRate(C.Cur, C.Next) : 0.0;
      } else if (C.Next != C.Cur) {
        C.Next = C.Cur;
        C.Rate = 0;
      }
    }
    C.T = (T - time(C.Cur)) * C.Rate;
  } else if (C.First == C.Last) {
    // With one carrying frame there is nothing to blend, yet C.T still runs after it: a frame at
    // 1000 in a slide of 5000 gives 0.5 at 3000.
    C.Cur = C.Next = C.First;
    if (T < time(C.Cur)) {
      C.Rate = 0;
      C.T = 0;
    } else {
      C.Rate = K[C.Last]->GetTailRate();
      C.T = (T - time(C.Cur)) * C.Rate;
    }
  }
}

// ---------------------------------------------------------------------------
// TGlmObjectPropsList

void TGlmObjectPropsList::Add(TGlmObjectProps* Props) {
  Items.push_back(Props);
  ++Count;
  // The index is laid out around the old Count, so any change of length makes it invalid.
  FHash.clear();
}

// FHash is one array in two parts: Count links to the next entry, then the heads of the buckets.
// Ten records give 16 buckets and 26 entries, with bucket b at 10 + b. The bucket count stays a
// power of two because the hash is cut with a mask.
void TGlmObjectPropsList::BuildIndex() {
  size_t buckets = 8;
  while (buckets < size_t(Count)) buckets *= 2;
  FHash.assign(size_t(Count) + buckets, -1);
  // Entries are linked from the last, so each chain runs in index order.
  for (int32_t i = Count - 1; i >= 0; --i) {
    TGlmObjectProps* p = Items[size_t(i)];
    if (!p) continue;
    const size_t b = size_t(Count) + (ByteStrHash(p->GUID) & (buckets - 1));
    FHash[size_t(i)] = FHash[b];
    FHash[b] = i;
  }
}

// Returns the lowest matching index from Start on, or -1. The hash is used only when at least four
// records are left to search; shorter rests are scanned directly.
int32_t TGlmObjectPropsList::Find(const TByteString& Guid, int32_t Start) {
  if (Start < 0) Start = 0;
  if (Count - Start >= 4) {
    if (FHash.empty()) BuildIndex();
    const size_t buckets = FHash.size() - size_t(Count);
    for (int32_t i = FHash[size_t(Count) + (ByteStrHash(Guid) & (buckets - 1))]; i >= 0; i = FHash[size_t(i)]) {
      TGlmObjectProps* p = Items[size_t(i)];
      // LoadChildren empties slots without clearing the index, so a linked entry may be null by
      // now.
      if (i >= Start && p && p->GUID == Guid) return i;
    }
    return -1;
  }
  for (int32_t i = Start; i < Count; ++i)
    if (Items[size_t(i)] && Items[size_t(i)]->GUID == Guid) return i;
  return -1;
}

// Frees from the end. Each record is out of the list and has lost its Parent before it is freed,
// so its Dispose cannot be reached through either.
void TGlmObjectPropsList::FreeFrom(int32_t Index) {
  while (Count > Index) {
    TGlmObjectProps* p = Items.back();
    Items.pop_back();
    --Count;
    if (p) {
      p->Parent = nullptr;
      Free(p);
    }
  }
  FHash.clear();
}

// ---------------------------------------------------------------------------
// TGlmObjectProps

TGlmObjectProps::TGlmObjectProps() {
  for (int32_t p = 0; p < kAnimParamCount; ++p) Values[p] = Row(p).Default;
}

// Only the exact text "1" in "AnimEnable" turns an image into an animated one.
void TGlmObjectProps::ReadKind() {
  Kind = Node ? ObjectKindFromName(TypeName(Node)) : uint8_t(pot_Unknown);
  if (Kind == pot_StaticImage && GetBytes(::FindItem(Node, u"AnimEnable")) == TByteString("1"))
    Kind = pot_AniImage;
}

// Can run again on a loaded object. TimeBase and Kind are set before LoadChildren, because the key
// frames and children read there depend on them, and TimeScale goes back to 1 because the times
// are read afresh from the node.
void TGlmObjectProps::Load(TIniList* ANode, const TKeyFrameTimeBase& ATimeBase) {
  // 1. The record's own items.
  Node = ANode;
  Name = ANode ? ANode->Name : TByteString();
  TimeBase = ATimeBase;
  ReadKind();
  TimeScale = 1.0;
  DeltaTime[0] = GetFloat(::FindItem(Node, u"DeltaTime1"), 0);
  DeltaTime[1] = GetFloat(::FindItem(Node, u"DeltaTime2"), 0);
  // 2-4. Children and key frames.
  LoadChildren();
  // 5. A fresh list counts as changed.
  KeyFrames.Changes = 1;
  // Together with the zero CursorSnapshot from ResetCursors, this makes the Evaluate call below
  // see a change and set up the cursors.
  KeyFrames.Snapshot = 0;
  ResetCursors();
  UpdateModRanges();
  // 6. Initial values.
  for (int32_t p = 0; p < kAnimParamCount; ++p) {
    float v;
    // Evaluate leaves Values alone when there are no key frames, so the table defaults stored here
    // are what such an object keeps.
    TGlmKeyFrame::GetValue(KeyFrames.Count > 0 ? KeyFrames[0] : nullptr, p, v);
    Values[p] = v;
  }
  // 7.
  CurrentTime = -1;
  // Children are left out because each one has already evaluated itself in its own Load.
  Evaluate(0, false);
}

// Matches the node's children with the existing records, so that a reload keeps the objects that
// are still there. Key frames are reused by position and child objects by GUID.
void TGlmObjectProps::LoadChildren() {
  int32_t seen = 0;
  int32_t keyFrames = 0;
  bool outOfOrder = false;
  bool setAside = false;
  int32_t asideStart = 0;  // the records before it went back at once
  TGlmObjectPropsList aside;
  for (TIniObject* c = Node ? Node->FirstObject() : nullptr; c; c = Node->NextObject(c)) {
    if (SameText(TypeName(c), "KeyPoint")) {
      // 3. A key frame, reused by position.
      TGlmKeyFrame* kf = keyFrames < KeyFrames.Count ? KeyFrames[keyFrames] : AddKeyFrame();
      kf->Load(c);
      // Comparing neighbours is enough: if a list is out of order anywhere, at least one frame is
      // earlier than the one before it.
      if (keyFrames > 0 && kf->Time < KeyFrames[keyFrames - 1]->Time) outOfOrder = true;
      KeyFrames.Touch();
      ++keyFrames;
      continue;
    }
    // A child object, found again by its GUID.
    TIniItem* guidItem = ::ForceItem(c, u"GUID");
    if (GetBytes(guidItem).IsEmpty()) {
      // A project can hold such a child; the slide goes on with a new GUID.
      if (TLog* log = GetLog()) log->WriteLine(u"GlmObject GUID not Assigned");
      TGUID g;
      CreateGUID(g);
      // The new GUID goes into the node, so the next load of the same node can match this child
      // again.
      SetString(guidItem, GUIDToString(g));
    }
    const TByteString guid = GetBytes(guidItem);
    TGlmObjectProps* rec = nullptr;
    if (!setAside && seen < Children.Count && Children[seen]->GUID == guid) {
      rec = Children[seen];
    } else {
      // At the first child that does not match in place, the whole list moves to aside and the
      // records already matched go back. With old A, B, C and nodes A, C, A stays, C is taken from
      // aside, and B is left there to be freed.
      if (!setAside) {
        setAside = true;
        asideStart = seen;
        aside = std::move(Children);
        Children = TGlmObjectPropsList();
        for (int32_t i = 0; i < seen; ++i) {
          Children.Add(aside.Items[size_t(i)]);
          aside.Items[size_t(i)] = nullptr;
        }
      }
      const int32_t at = aside.Find(guid, asideStart);
      if (at >= 0) {
        rec = aside.Items[size_t(at)];
        // The slot is emptied so that the final FreeFrom does not free a record now in use, and so
        // that a second child with the same GUID cannot claim it again.
        aside.Items[size_t(at)] = nullptr;
      } else {
        rec = New<TGlmObjectProps>().Detach();
      }
      Children.Add(rec);
    }
    rec->Parent = this;
    rec->IndexInParent = seen;
    rec->GUID = guid;
    rec->Load(c, TimeBase);
    ++seen;
  }
  // Frees the records that no node claimed. If the order held, they stand after the first seen
  // entries of Children; otherwise they are what is left in aside.
  if (seen == 0)
    Children.FreeFrom(0);
  else if (!setAside)
    Children.FreeFrom(seen);
  else
    aside.FreeFrom(0);
  // 4. Key frames beyond those read, then the order by time.
  FreeKeyFramesFrom(keyFrames);
  // Sorting waits until the surplus frames are gone, as their old times would mix with the new
  // ones.
  if (outOfOrder) SortKeyFrames();
}

// Count falls because TGlmKeyFrame::Dispose removes the frame from this list; without that the
// loop would not end. Going from the last frame also means none has to be renumbered.
void TGlmObjectProps::FreeKeyFramesFrom(int32_t Index) {
  while (KeyFrames.Count > Index) Free(KeyFrames[KeyFrames.Count - 1]);
}

// The sort is stable, so frames with equal times keep their order, and the cursors settle on the
// later one. Index is renewed afterwards because Dispose relies on it.
void TGlmObjectProps::SortKeyFrames() {
  std::stable_sort(KeyFrames.Items.begin(), KeyFrames.Items.begin() + KeyFrames.Count,
                   [](const TGlmKeyFrame* a, const TGlmKeyFrame* b) { return a->Time < b->Time; });
  for (int32_t i = 0; i < KeyFrames.Count; ++i) {
    TGlmKeyFrame* kf = KeyFrames[i];
    if (kf->Index != i) Reordered = 1;
    kf->Index = i;
  }
}

// Does not mark the list as changed; LoadChildren does that after loading the frame. Owner is set
// here because Load needs it.
TGlmKeyFrame* TGlmObjectProps::AddKeyFrame() {
  TGlmKeyFrame* kf = New<TGlmKeyFrame>().Detach();
  kf->Owner = this;
  kf->Index = KeyFrames.Count;
  KeyFrames.Items.push_back(kf);
  ++KeyFrames.Count;
  return kf;
}

void TGlmObjectProps::ScaleTimes(const TKeyFrameTimeBase& ATimeBase, float Factor) {
  TimeBase = ATimeBase;
  // Written as a negated comparison so that a NaN factor also becomes 1, as do zero and negative
  // ones.
  if (!(Factor >= 0.0001f)) Factor = 1.0f;
  TimeScale = Factor;
  // Whether a change was already waiting is noted first, so that scaling alone does not leave the
  // list marked as changed.
  const bool pending = KeyFrames.Changed();
  bool outOfOrder = false;
  for (int32_t i = 0; i < KeyFrames.Count; ++i) {
    TGlmKeyFrame* kf = KeyFrames[i];
    // The factor applies to the frame's present Time, not to the text in the node, and the result
    // is rounded to whole units: 1001 times 1.5 is 1501.5 and becomes 1502.
    kf->Time = std::nearbyint(double(Factor) * kf->Time);
    if (i > 0 && kf->Time < KeyFrames[i - 1]->Time) outOfOrder = true;
  }
  if (outOfOrder) SortKeyFrames();
  if (!pending) KeyFrames.Acknowledge();
  ResetCursors();
  for (int32_t i = 0; i < Children.Count; ++i)
    if (Children[i]) Children[i]->ScaleTimes(ATimeBase, Factor);
}

void TGlmObjectProps::ResetCursors() {
  for (TKeyFrameCursor& c : Cursors) c = TKeyFrameCursor();
  CursorSnapshot = 0;
}

// Unites the frames' modifier ranges so that Evaluate can pass over groups and parameters without
// modifiers. Ranges 1 to 2 and 4 to 5 become 1 to 5, so the slots between still need the null test
// there.
void TGlmObjectProps::UpdateModRanges() {
  TimeModRange = TByteRange();
  ValueModRange = TByteRange();
  auto unite = [](TByteRange& Out, const TByteRange& R) {
    if (R.IsEmpty()) return;
    if (Out.IsEmpty()) {
      Out = R;
    } else {
      Out.Lo = std::min(Out.Lo, R.Lo);
      Out.Hi = std::max(Out.Hi, R.Hi);
    }
  };
  for (int32_t i = 0; i < KeyFrames.Count; ++i) {
    unite(TimeModRange, KeyFrames[i]->TimeMods.Range);
    unite(ValueModRange, KeyFrames[i]->ValueMods.Range);
  }
}

float TGlmObjectProps::InterpolateParam(int32_t P, const TKeyFrameCursor& Cursor) const {
  // No frame carries the group, so there is no frame to read.
  if (Cursor.Last < 0) return Row(P).Default;
  float a;
  TGlmKeyFrame::GetValue(KeyFrames[Cursor.Cur], P, a);
  if (Cursor.Cur >= Cursor.Next) return a;
  float b;
  TGlmKeyFrame::GetValue(KeyFrames[Cursor.Next], P, b);
  if ((P == ap_OffsX || P == ap_OffsY) && std::fabs(a - b) > kKeyFrameSpanEpsilon) {
    // The content's visible displacement moves linearly while the zoom
    // changes.
    float za, zb;
    TGlmKeyFrame::GetValue(KeyFrames[Cursor.Cur], ap_Zoom, za);
    TGlmKeyFrame::GetValue(KeyFrames[Cursor.Next], ap_Zoom, zb);
    if (std::fabs(za - zb) > kKeyFrameSpanEpsilon) {
      const double f = P == ap_OffsX ? AspectX : AspectY;
      // Uses the zoom already worked out for this moment, so Evaluate must interpolate ap_Zoom
      // before the offsets; the order of the table rows sees to that. With an aspect of 0.01, zoom
      // 200 to 400 and offset 10 to 20, the displacements are 10 and 60. Halfway that is 35,
      // divided by 3 - 1 = 2, which gives 17.5 where a plain blend gives 15.
      const double d = double(Values[ap_Zoom]) * f - 1;
      if (d > 0) {
        const double a1 = (double(za) * f - 1) * a;
        const double b1 = (double(zb) * f - 1) * b;
        return float(((b1 - a1) * Cursor.T + a1) / d);
      }
    }
  }
  return float(double(b - a) * Cursor.T + double(a));
}

// Works out Values for one moment. Two or more key frames go through the cursors, a single one is
// handled directly, and with none Values stay as they are.
void TGlmObjectProps::Evaluate(double Time, bool WithChildren) {
  // 1.
  CurrentTime = Time;
  const bool changed = KeyFrames.Changes != CursorSnapshot;
  CursorSnapshot = KeyFrames.Changes;
  if (KeyFrames.Count >= 2) {
    // 2. Cursors, time modifiers, values, value modifiers.
    if (changed) {
      UpdateModRanges();
      for (int32_t g = 0; g < kAnimGroupCount; ++g) InitKeyFrameCursor(KeyFrames, g, Cursors[g]);
    }
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
    const double t = std::clamp(Time, 0.0, std::max(0.0, double(TimeBase.SlideLength)));
    for (int32_t g = 0; g < kAnimGroupCount; ++g) AdvanceKeyFrameCursor(KeyFrames, g, Cursors[g], t);
    // Time modifiers change c.T before the interpolation reads it. The cursor step above computes
    // T anew on each call, so their effect does not pile up.
    for (int32_t g = TimeModRange.Lo; g < TimeModRange.Hi; ++g) {
      TKeyFrameCursor& c = Cursors[g];
      if (TObjectFilter* chain = KeyFrames[c.Cur]->TimeMods.Get(g)) ApplyValueChain(chain, c.T);
    }
    for (int32_t p = 0; p < kAnimParamCount; ++p) Values[p] = InterpolateParam(p, Cursors[Row(p).Group]);
    // Value modifiers wait until all parameters are interpolated, so a formula can read other
    // parameters for the same moment. They run in table order, which means a later one sees the
    // results of earlier ones.
    for (int32_t p = ValueModRange.Lo; p < ValueModRange.Hi; ++p) {
      const TKeyFrameCursor& c = Cursors[Row(p).Group];
      if (TObjectFilter* chain = KeyFrames[c.Cur]->ValueMods.Get(p)) ApplyValueChain(chain, Values[p]);
    }
  } else if (KeyFrames.Count == 1) {
    // 3. One key frame.
    TGlmKeyFrame* k = KeyFrames[0];
    const double tail = double(TimeBase.SlideLength) - k->Time;
    const bool modded = !k->Mods.empty() && tail > kKeyFrameSpanEpsilon;
    // Without modifiers a single key frame gives the same values at any time, so they are read
    // again only after a change.
    if (modded || changed) {
      Cursors[kColorGroup].Last = k->Carries(kColorGroup) ? 0 : -1;
      if (!modded || Time <= k->Time) {
        for (int32_t p = 0; p < kAnimParamCount; ++p) k->GetValue(p, Values[p]);
      } else {
        // The fraction of the way from the frame to the slide's end: a frame at 1000 in a slide of
        // 5000 gives 0.5 at 3000.
        const double u = (Time - k->Time) / tail;
        for (int32_t g = 0; g < kAnimGroupCount; ++g) {
          if (!k->Carries(g)) continue;
          Cursors[g].T = u;
          if (TObjectFilter* chain = k->TimeMods.Get(g)) ApplyValueChain(chain, Cursors[g].T);
        }
        for (int32_t p = 0; p < kAnimParamCount; ++p) {
          if (k->GetValue(p, Values[p]))
            if (TObjectFilter* chain = k->ValueMods.Get(p)) ApplyValueChain(chain, Values[p]);
        }
      }
    }
  }
  // 5.
  if (WithChildren)
    for (int32_t i = 0; i < Children.Count; ++i)
      if (Children[i]) Children[i]->Evaluate(Time, true);
}

// The factors turn a zoom in percent into a scale, so 0.01 maps 100 to 1. With "Aspect" 1, a size
// of 200 by 100 is wider than the content and gives AspectX 0.02, while 100 by 200 gives AspectY
// 0.02.
void TGlmObjectProps::UpdateAspect(const TFloatPoint& Size) {
  AspectX = AspectY = 0.01f;
  if (GetBytes(::FindItem(Node, u"EnableAspect")) != TByteString("1")) return;
  const float a = float(GetFloat(::FindItem(Node, u"Aspect"), 0));
  const float w = Size.X, h = Size.Y;
  if (!(a > 0 && w > 0 && h > 0)) return;
  if (w / h <= a)
    AspectY = h * (a / w) * AspectY;
  else
    AspectX = (w / (h * a)) * AspectX;
}

TIniItem* TGlmObjectProps::FindItem(const String& AName) const { return ::FindItem(Node, AName); }

String TGlmObjectProps::GetString(const String& AName, const String& Default) const {
  TIniItem* item = ::FindItem(Node, AName);
  return item ? ::GetString(item) : Default;
}

TIniItem* TGlmObjectProps::ForceItem(const String& AName) { return ::ForceItem(Node, AName); }

// Changes only the current value, not a key frame or the node; an Evaluate that computes the
// parameter again replaces it.
void TGlmObjectProps::SetParamValue(int32_t P, float Value) {
  KvAssert(P >= 0 && P < kAnimParamCount);
  Values[P] = Value;
}

// With TimeVariable set, the text is a bare group name such as "Pos"; otherwise it is a full
// parameter name such as "Pos.X". Unknown names give nil.
Ref<TCalcFunc> TGlmObjectProps::ResolveVariable(const TByteString& AName, int32_t Start, int32_t Count,
                                                bool TimeVariable) {
  if (Start < 0 || Count <= 0 || int64_t(Start) + Count > int64_t(AName.Length())) return nullptr;
  TByteString text;
  ByteStrCopy(AName, text, Start, Count);
  if (TimeVariable) {
    const int32_t g = AnimGroupFromName(text, Count);
    if (g < 0) return nullptr;
    return New<TTimeGetter>(text, this, g);
  }
  // A group of one parameter is named by the group alone ("Opacity").
  const size_t dot = text.View().rfind('.');
  const int32_t g = AnimGroupFromName(text, dot == std::string_view::npos ? Count : int32_t(dot));
  const int32_t p = AnimParamFromName(g, text);
  if (p < 0) return nullptr;
  return New<TFieldGetter>(text, this, p);
}

void TGlmObjectProps::Clear() {
  Node = nullptr;
  Children.FreeFrom(0);
  FreeKeyFramesFrom(0);
  KeyFrames.Acknowledge();
}

// Obj is released first, while the node link, children and key frames are still in place; Clear
// then drops those.
void TGlmObjectProps::Dispose() {
  if (TRefObject* obj = Obj) {
    // The object's own Dispose clears the link when this was its last
    // reference.
    Obj = nullptr;
    ::Free(obj);
  }
  Clear();
  TRefObject::Dispose();
}

// Has to run before any object is loaded: until then the vector tables hold zeros, which would
// read as row 0 and slot 0 rather than as "no vector".
void InitGlmObjectProps() {
  InitAnimatedFieldTables();
  CheckObjectKindNames();
}
