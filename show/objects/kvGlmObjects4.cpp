/*
 * Turns a slide's property records into a tree of show objects, moves that tree to a moment in
 * time, lays its objects out as planes in space and draws them. LoadSlide fills the records and
 * creates the children; SetTime evaluates key frames first, then rebuilds geometry from the
 * parents down, because each object builds on its parent's matrix and size. The slide host turns
 * generated picture names into pictures. Pictures, backgrounds and shadows may be made on jobs and
 * are taken by a later pass, so drawing goes on without them. InitGlmObjects4 sets the hooks that
 * creating children needs.
 */
#include "show/objects/kvGlmObjects4.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <utility>

#include "foundation/strings/kvCaseFolding.h"
#include "foundation/files/kvFileUtils.h"
#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "graphics/scaling/kvBilinearScale.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "playerbase/NavBarSettings.h"
#include "playerbase/kvPictureJobs.h"
#include "render3d/screen/Dev3DApp2.h"
#include "render3d/screen/Dev3DTexStore.h"
#include "render3d/transitions/Dev3DEffects2.h"
#include "render3d/transitions/kvDrawFilter.h"
#include "show/images/ButtonGenerator2.h"
#include "show/images/MaskGenerator.h"
#include "show/images/PictureMaskStore.h"
#include "show/images/ShadowGenerator2.h"
#include "show/objects/ColorGradeGenerator.h"
#include "show/objects/kvGlmColorGrade.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmUtils.h"
#include "show/text/kvGlyphCache.h"
#include "show/objects/ColorGradeGenerator.h"
#include "show/objects/kvGlmColorGrade.h"

// Set by InitGlmObjects4. While it is nil, CreateChildren still reloads objects that exist but
// creates none for records without one.
TCreateGlmObjectHook CreateGlmObjectHook = nullptr;
// FindMainImage calls itself through this hook for the children, so it must be set before a tree
// with children is searched.
TFindMainImageHook FindMainImageHook = nullptr;

namespace {

// The camera's depth is divided by this before the scene is projected.
constexpr double kCameraDepthScale = 0.5;
// The perspective factor of objects that reach the camera's plane.
constexpr double kMaxPerspectiveFactor = 10;
// Visibility windows include both ends within this many milliseconds.
constexpr double kWindowEpsilon = 0.00001;

double Radians(float Degrees) { return double(Degrees) * std::numbers::pi / 180; }

// Exact comparison: a side that is NaN differs even from itself, so such a rectangle counts as
// changed at each geometry pass.
bool SameRect(const TFloatRect& A, const TFloatRect& B) {
  return A.Left == B.Left && A.Top == B.Top && A.Right == B.Right && A.Bottom == B.Bottom;
}

}  // namespace

// ---------------------------------------------------------------------------
// Matrices

void MulMatrix3x3(TMatrix3x3& Out, const TMatrix3x3& A, const TMatrix3x3& B) {
  // The product is built apart from Out, because Out may be the same matrix as A or B and would
  // otherwise be overwritten while still being read.
  TMatrix3x3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
  std::memcpy(Out, r, sizeof r);
}

// Treats V as a row vector multiplied from the left: X takes the first column of M, so the rows of
// M are the images of the unit axes. RebuildTransform relies on this to read the axes out of
// WorldMatrix.
void TransformRow3(T3DPoint& Out, const T3DPoint& V, const TMatrix3x3& M) {
  // Copied first so that Out and V may be the same point.
  const T3DPoint v = V;
  Out.X = v.X * M[0][0] + v.Y * M[1][0] + v.Z * M[2][0];
  Out.Y = v.X * M[0][1] + v.Y * M[1][1] + v.Z * M[2][1];
  Out.Z = v.X * M[0][2] + v.Y * M[1][2] + v.Z * M[2][2];
}

// The largest factor at which B, scaled evenly, still fits into A. With A 400 × 300 and B 800 ×
// 400 the ratios are 0.5 and 0.75 and the result is 0.5. A zero side of B gives 0, which callers
// must not divide by.
float FitRatio(const TFloatPoint& A, const TFloatPoint& B) {
  if (B.X == 0 || B.Y == 0) return 0;
  const float x = A.X / B.X;
  const float y = A.Y / B.Y;
  // A ratio that is NaN is ignored in favour of the other; without these two tests the result of
  // min would depend on the order of its arguments.
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return std::min(x, y);
}

T3DPoint NormalizeVector3Safe(const T3DPoint& V) {
  const float len = std::sqrt(V.X * V.X + V.Y * V.Y + V.Z * V.Z);
  // The negated test also catches a NaN length, so a degenerate axis gives the zero vector instead
  // of spreading NaN into the corners.
  if (!(len > 0.000001f)) return T3DPoint{0, 0, 0};
  return T3DPoint{V.X / len, V.Y / len, V.Z / len};
}

// V is stored whether or not it counts as a change. Differences up to 0.000001 are reported as
// none, and since S follows V each time, a drift in steps that small is not reported either.
bool SetIfChanged(float& S, float V) {
  const bool changed = std::fabs(double(S) - V) > 0.000001;
  S = V;
  return changed;
}

// Not ready outweighs everything, ready needs both sides, and any other mix is partly ready.
// GetReadyState folds its children with it, starting from ready.
uint8_t CombineReadyState(uint8_t A, uint8_t B) {
  if (A == rs_NotReady || B == rs_NotReady) return rs_NotReady;
  if (A == rs_Ready && B == rs_Ready) return rs_Ready;
  return rs_Partly;
}

// ---------------------------------------------------------------------------
// TGlmObject: construction and tree

void TGlmObject::Construct(TGlmObject* AParent, TGlmObjectProps* AProps) {
  // 2.
  Parent = AParent;
  // Must be set before the shadow setters and InitDefaults run further down, so that these work on
  // an object that already knows its record and parent.
  Props = AProps;
  // A record serves one object at a time. The link back in Obj is what lets CreateChildren find
  // and reload an existing object instead of creating a second one.
  KvAssert(AProps && !AProps->Obj);
  AProps->Obj = this;
  // 3.
  Children = std::make_unique<TGlmObjectList>();
  ColorGrades = std::make_unique<std::vector<Ref<TRefObject>>>();
  // 4.
  if (AParent) AParent->AddChild(this);
  // 5.
  FitMode = 1;
  // Modes 1 are the percent modes of the name list in ReadProperties. These defaults and the
  // shadow values below match the fallbacks used there for absent keys, except that a text turns
  // its shadow on when its key is absent.
  PosMode = 1;
  CenterMode = 1;
  // 6.
  SetShadowEnable(false);
  ShadowParams.Size = 16;
  ShadowColor = TFColor{0, 0, 0};
  ShadowOpacity = 59;
  SetShadowDistance(1.5f);
  SetShadowAngle(45);
  ShadowParams.SpreadIndex = 0;
  Shadow3D = 0;
  SetTreeNode(true);
  // 7.
  InitDefaults();
}

// Takes the object apart from the inside out: link from the record, then children, then its place
// in the parent's list. The parent is told last, while Parent is still valid.
void TGlmObject::Dispose() {
  if (ColorGrades) {
    ColorGrades->clear();
    ColorGrades.reset();
  }
  // The link is cleared only when it still points here, so a record that has since been given
  // another object keeps that one.
  if (Props && Props->Obj == this) Props->Obj = nullptr;
  // The list is moved out before the children are freed. Each child calls RemoveChild on this
  // object as it goes; with Children already nil that call returns at once instead of erasing from
  // the vector being walked.
  if (std::unique_ptr<TGlmObjectList> children = std::move(Children)) {
    for (TGlmObject* c : *children) ::Free(c);
  }
  if (Parent) Parent->RemoveChild(this);
  Parent = nullptr;
  TGlmParams::Dispose();
}

// An index outside the list gives nil, also after Dispose has taken the list away.
TGlmObject* TGlmObject::GetChild(int32_t Index) const {
  if (!Children || Index < 0 || size_t(Index) >= Children->size()) return nullptr;
  return (*Children)[size_t(Index)];
}

// Called by the child itself from Construct. No reference is added here, yet Dispose frees each
// entry, so the list takes over the one the child was created with.
void TGlmObject::AddChild(TGlmObject* Child) {
  if (Children) Children->push_back(Child);
}

// Only unlinks the entry; releasing the child is left to whoever frees it.
void TGlmObject::RemoveChild(TGlmObject* Child) {
  if (!Children) return;
  auto it = std::find(Children->begin(), Children->end(), Child);
  if (it != Children->end()) Children->erase(it);
}

// The position is searched for each time, so it stays right after siblings are removed. It is -1
// for a root or an object its parent no longer lists.
int32_t TGlmObject::GetIndexInParent() const {
  if (!Parent || !Parent->Children) return -1;
  auto it = std::find(Parent->Children->begin(), Parent->Children->end(), this);
  return it == Parent->Children->end() ? -1 : int32_t(it - Parent->Children->begin());
}

String TGlmObject::GetGuidText() const {
  String s;
  if (Props) ByteStrToWide(s, Props->GUID);
  return s;
}

// The setters here mark the content changed only when the value differs, so reloading the same
// properties does not make the slide redraw.
void TGlmObject::SetShadowEnable(bool Value) {
  if (ShadowEnable == uint8_t(Value)) return;
  ShadowEnable = Value;
  ContentChanged() = true;
}

void TGlmObject::SetShadowDistance(float Value) {
  if (ShadowDistance == Value) return;
  ShadowDistance = Value;
  ContentChanged() = true;
}

void TGlmObject::SetShadowAngle(double Value) {
  if (ShadowAngle == Value) return;
  ShadowAngle = Value;
  ContentChanged() = true;
}

// The question climbs the parents until an override answers it; a root without one gives nil, so
// callers test the result.
TGlmSlideHost* TGlmObject::GetSlideHost() { return Parent ? Parent->GetSlideHost() : nullptr; }

// Walks to the root and asserts that it is a slide. Times, camera and opacity all go through here,
// so an object must hang in a slide's tree before it is evaluated.
TGlmSlide* TGlmObject::GetSlide() {
  TGlmObject* o = this;
  while (o->Parent) o = o->Parent;
  TGlmSlide* slide = dynamic_cast<TGlmSlide*>(o);
  KvAssert(slide);
  return slide;
}

// Without a host or a predicate the answer is no, so input has to be switched on by installing
// ObjectPredicate.
bool TGlmObject::AcceptsInput() {
  TGlmSlideHost* host = GetSlideHost();
  return host && host->ObjectPredicate ? host->ObjectPredicate(this) : false;
}

// ---------------------------------------------------------------------------
// Reading

void TGlmObject::ReadProperties(TGlmObjectProps* AProps, bool /*Reload*/) {
  Name = AProps->Name;
  TIniList* n = AProps->Node;
  static const String fitModes[] = {u"None", u"PlaceInto", u"Cover"};
  static const String modes[] = {u"Absolute", u"Percent"};
  // What is stored is the position in the name list, and UpdateGeometry tests it by number: 0
  // None, 1 PlaceInto, 2 Cover. Reordering the names would change the meaning of the tests.
  FitMode = uint8_t(GetEnum(FindItem(n, u"FitMode"), fitModes, true, 1));
  PosMode = uint8_t(GetEnum(FindItem(n, u"PosMode"), modes, true, 1));
  CenterMode = uint8_t(GetEnum(FindItem(n, u"CenterMode"), modes, true, 1));
  TranspForClick = GetBool(FindItem(n, u"TranspForClick"), false);
  SetTreeNode(GetBool(FindItem(n, u"TreeNode"), true));
  // Without the key a shadow is on for texts and off for other classes, decided by the class name.
  SetShadowEnable(GetBool(FindItem(n, u"ShadowEnable"), std::strcmp(ClassName(), "TGlmText") == 0));
  ShadowParams.Size = float(GetFloat(FindItem(n, u"ShadowSize"), 16));
  ReadItemRgb(ShadowColor, FindItem(n, u"ShadowColor"), TFColor{0, 0, 0});
  ShadowOpacity = float(GetFloat(FindItem(n, u"ShadowOpacity"), 59));
  SetShadowDistance(float(GetFloat(FindItem(n, u"ShadowDistance"), 1.5)));
  SetShadowAngle(GetFloat(FindItem(n, u"ShadowAngle"), 45));
  ShadowParams.SpreadIndex = GetInteger(FindItem(n, u"ShadowSpreadIndex"), 0);
  Shadow3D = GetBool(FindItem(n, u"3DShadow"), false);
  // Two flags in one number: 0 hides neither side, 1 the back, 2 the front and 3 both.
  const int32_t hide = GetInteger(FindItem(n, u"HideMode"), 0);
  HideFront = hide > 1;
  HideBack = (hide & 1) != 0;
  ChildInvis = GetBool(FindItem(n, u"ChildInvis"), false);
  TIniItem* action = FindItem(n, u"Action");
  Action = action ? GetString(action) : String();
  // Comes after ShadowEnable and ShadowColor were read, as it needs both. The conversion for the
  // display is spared while no shadow is drawn; ShadowColor itself keeps the value from the
  // project.
  if (ColorManagementOff || !ShadowEnable)
    ShadowDisplayColor = ShadowColor;
  else
    TransformColor(nullptr, ShadowDisplayColor, ShadowColor);
}

// The properties are read before the children are created, so a child's own loading already finds
// its parent's settings. Reload is true for an object that existed before.
void TGlmObject::Load(TGlmObjectProps* AProps, bool Reload) {
  ReadProperties(AProps, Reload);
  CreateChildren();
}

// Rebuilds the child list in the order of the records, which is also drawing order. It can run
// again after a reload, when the records may be in a different order.
void TGlmObject::CreateChildren() {
  KvAssert(Children);
  // Empties the list without freeing: objects that live on are found again through their record's
  // Obj and put back below.
  Children->clear();
  TGlmObjectPropsList& list = Props->Children;
  for (int32_t i = 0; i < list.Count; ++i) {
    TGlmObjectProps* cp = list[i];
    KvAssert(cp);
    // An object made earlier for this record is kept and reloaded, which lets it hold on to
    // pictures that did not change. It has to be listed here by hand.
    if (cp->Obj) {
      TGlmObject* obj = dynamic_cast<TGlmObject*>(cp->Obj);
      KvAssert(obj);
      Children->push_back(obj);
      obj->Load(cp, true);
    } else if (CreateGlmObjectHook) {
      // A new object lists itself through AddChild in Construct, so it is not pushed here again. A
      // kind without a class gives nil, and its record and everything below it is left out.
      if (TGlmObject* obj = CreateGlmObjectHook(cp->Kind, this, cp)) obj->Load(cp, false);
    }
  }
}

// ---------------------------------------------------------------------------
// Time and drawing

double TGlmObject::GetOriginTime(uint8_t Origin) { return GetSlide()->GetOriginTime(Origin); }

// Start of the visibility window on the show's time line: the slide's begin plus the record's
// first offset, already multiplied by its time scale.
double TGlmObject::GetShowBegin() { return GetOriginTime(kfo_SlideBegin) + Props->GetDeltaTime(0); }

// The second offset counts backwards from the end of the outgoing effect. With a slide end at 6800
// and an offset of 300 the window closes at 6500.
double TGlmObject::GetShowEnd() { return GetOriginTime(kfo_SlideEnd) - Props->GetDeltaTime(1); }

// Records work in time relative to the slide, hence the subtraction of Start. Their own recursion
// is turned off because the loop below visits the child objects, each evaluating its own record.
void TGlmObject::Evaluate(double T, bool WithChildren) {
  Props->Evaluate(T - GetSlide()->Start, false);
  if (WithChildren && Children)
    for (TGlmObject* c : *Children) c->Evaluate(T, true);
  // The window includes both ends: an object that begins at 1000 is visible at exactly 1000 and
  // not yet at 999.9. The small tolerance absorbs rounding in the sums of times.
  const bool visible = T - GetShowBegin() > -kWindowEpsilon && T - GetShowEnd() < kWindowEpsilon;
  if (visible != bool(Visible)) LayoutChanged() = true;
  Visible = visible;
}

// The whole subtree is evaluated before geometry starts, since geometry reads the parameter values
// that Evaluate leaves in the records.
void TGlmObject::SetTime(double T, bool WithChildren) {
  Evaluate(T, WithChildren);
  UpdateGeometry(WithChildren);
}

// Gives the earliest key frame or window edge at or after T in this subtree. T itself means the
// object may change at any moment, and kNoChangeDue that nothing lies ahead.
double TGlmObject::NextChangeAfter(double T) {
  const bool shown = Visible;
  if (shown && ChangesByItself()) return T;
  double next = kNoChangeDue;
  // A key frame or window edge at T itself still counts: the frame at T shows
  // the value there, and a move that starts at T shows only after it.
  auto consider = [&](double At) {
    if (At >= T && At < next) next = At;
  };
  if (Props) {
    const double start = GetSlide()->Start;
    const TGlmKeyFrameList& k = Props->KeyFrames;
    for (int32_t i = 0; i < k.Count; ++i) {
      // A formula may move the object at any time.
      if (shown && !k[i]->Mods.empty()) return T;
      // Key-frame times count from the slide's begin and are shifted to the show's time line; the
      // window edges below are already on it.
      consider(k[i]->Time + start);
    }
    consider(GetShowBegin());
    consider(GetShowEnd());
  }
  if (Children)
    for (TGlmObject* c : *Children) {
      const double due = c->NextChangeAfter(T);
      // Nothing can be earlier than T, so the remaining children need not be asked.
      if (due <= T) return T;
      next = std::min(next, due);
    }
  return next;
}

// Looks through the subtree until one changed object is found. TGlmSlide::SetTime skips its work
// when this is false and the time is the same.
bool TGlmObject::IsModified() {
  if (ContentChanged() || LayoutChanged()) return true;
  if (Children)
    for (TGlmObject* c : *Children)
      if (c->IsModified()) return true;
  return false;
}

// Both factors are percentages: an object at 50 under a base opacity of 80 gives 40.
float TGlmObject::GetOpacity() { return GetParam(ap_Opacity) * GetSlide()->GetBaseOpacity() / 100; }

// The parameter is a share of the slide's width, so the blur grows with the slide: 0.01 on a slide
// 1920 wide gives 19.2.
float TGlmObject::GetBlur() { return GetParam(ap_Blur) * GetSlide()->Size.X; }

void TGlmObject::Deactivate() {
  if (Children)
    for (TGlmObject* c : *Children) c->Deactivate();
}

namespace {

// The innermost scope of this thread. Being thread-local, a scope opened by a slide loader has no
// effect on drawing done elsewhere.
thread_local TSlideResourcesScope* CurrentResourcesScope = nullptr;

}  // namespace

TSlideResourcesScope::TSlideResourcesScope(std::function<bool()> AWanted)
    : Test(std::move(AWanted)), Outer(CurrentResourcesScope) {
  CurrentResourcesScope = this;
}

// Puts the enclosing scope back, so scopes must end in the reverse order of their making and on
// the same thread.
TSlideResourcesScope::~TSlideResourcesScope() { CurrentResourcesScope = Outer; }

// Asks the innermost scope only. Once its test has said no the answer stays no, so the parts of
// one preparation cannot disagree when the wish flips back. Without a scope or test, work is
// wanted.
bool TSlideResourcesScope::Wanted() {
  TSlideResourcesScope* s = CurrentResourcesScope;
  if (!s || !s->Test) return true;
  if (!s->Dropped && !s->Test()) s->Dropped = true;
  return !s->Dropped;
}

// True means the question is settled, even with a nil Result; False means the slide is no longer
// wanted or the opening threw. Inside a scope the file is opened on a worker so that this thread
// can give up waiting for a slow one.
bool TSlideResourcesScope::Open(TFileAccessor* Accessor, const String& Name, Ref<TImage>& Result) {
  const TSlideResourcesScope* s = CurrentResourcesScope;
  if (!s || !s->Test) {
    Result = GetAccessorImage(Accessor, Name);
    return true;
  }
  if (!Wanted()) return false;
  // A picture that is already open costs nothing, so no worker is started for it.
  if (Ref<TGlmAccessorImage> open = FindOpenAccessorImage(Accessor, Name)) {
    Result = std::move(open);
    return true;
  }
  // Shared between the worker and the waiting thread. Since the wait may be given up while the
  // worker still runs, this state is held by a shared pointer and not on the stack.
  struct TOpening {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    bool Failed = false;
    Ref<TImage> Picture;
  };
  const auto opening = std::make_shared<TOpening>();
  // The job keeps its own reference to the accessor, because this call may return before the
  // opening ends.
  const Ref<TFileAccessor> accessor(Accessor);
  const Ref<TPictureJobs> jobs = New<TPictureJobs>(1);
  jobs->Add(
      [opening, accessor, Name] {
        Ref<TImage> picture;
        bool failed = false;
        try {
          picture = GetAccessorImage(accessor.Get(), Name);
        } catch (...) {
          // An exception must not leave the worker; it is carried over as a flag and turns into
          // False on the waiting side.
          failed = true;
        }
        // Picture and flags are written under the lock before the waiter is woken, so a waiter
        // that sees Finished also sees the picture.
        std::lock_guard<std::mutex> guard(opening->Lock);
        opening->Picture = std::move(picture);
        opening->Failed = failed;
        opening->Finished = true;
        opening->Done.notify_all();
      },
      nullptr, "opening");
  // The slide's wish is asked between slices of the wait (the clock moves
  // on the UI thread, which does not signal here).
  constexpr auto kSlice = std::chrono::milliseconds(10);
  std::unique_lock<std::mutex> guard(opening->Lock);
  while (!opening->Finished) {
    if (opening->Done.wait_for(guard, kSlice, [&] { return opening->Finished; })) break;
    // The lock is let go while the wish is asked, so a slow test does not keep the worker from
    // handing its picture over.
    guard.unlock();
    const bool wanted = Wanted();
    guard.lock();
    // If the opening finished while the test ran, its picture is taken even though the slide is no
    // longer wanted: the work is already done.
    if (!wanted && !opening->Finished) {
      jobs->Abandon();
      return false;
    }
  }
  if (opening->Failed) return false;
  Result = std::move(opening->Picture);
  return true;
}

// Goes through the children in order and stops between two of them once the slide is not wanted
// any more.
void TGlmObject::Prepare(T3DDrawer* Drawer, double T1, double T2) {
  if (!Drawer->IsReady() || !Children) return;
  for (TGlmObject* c : *Children) {
    if (!TSlideResourcesScope::Wanted()) return;
    c->Prepare(Drawer, T1, T2);
  }
}

// Also stops between children, so a slide that was left can hold resources for some of its
// objects. The slide marks itself complete only if it was wanted to the end.
void TGlmObject::CreateDeviceResources(T3DDrawer* Drawer) {
  if (!Drawer->IsReady() || !Children) return;
  for (TGlmObject* c : *Children) {
    if (!TSlideResourcesScope::Wanted()) return;
    c->CreateDeviceResources(Drawer);
  }
}

// The test of the plane against the camera tells which face is seen; HideFront or HideBack then
// decides for that face. It reads Transform, which must have been rebuilt for the current time.
bool TGlmObject::IsSideVisible() {
  const bool front = IsPointBehindCamera(Transform, GetSlide()->GetCameraPoint());
  return front ? !HideFront : !HideBack;
}

// Visibility, side and inherited hiding switch off the object's own content only. Its children are
// still queued and decide for themselves, inheriting Hidden from UpdateHidden.
void TGlmObject::Draw(T3DDrawer* Drawer) { DrawWithChildren(Drawer, Visible && IsSideVisible() && !Hidden); }

void TGlmObject::DrawWithChildren(T3DDrawer* Drawer, bool WithContent) {
  if (WithContent) {
    try {
      DrawContent(Drawer);
    } catch (...) {
      // The object is left out of this frame; its children still draw.
    }
  }
  // Taken after the content was drawn, and also when it was not: the cached values describe the
  // frame just handled, and the change flags start afresh. Earlier, changes made by DrawContent
  // itself would stay marked.
  UpdateParams(false);
  if (Children)
    for (TGlmObject* c : *Children) Drawer->DrawItem(c);
}

// Records what FrameChangedSince, UpdateGeometry and FiltersChanged compare with later. A new
// property that affects the picture needs either a cached copy here or a setter that marks the
// content changed.
void TGlmObject::UpdateParams(bool WithChildren) {
  CachedOpacity = GetOpacity();
  CachedBlur = GetBlur();
  CachedRect = ContentRect;
  const TKeyFrameCursor& c = Props->Cursors[kColorGroup];
  CachedFiltersActive = FiltersActive();
  CachedColorWeight = c.T;
  CachedColorKey = c.Cur;
  ContentChanged() = false;
  LayoutChanged() = false;
  // Key-frame edits up to now count as seen, matching the flags cleared above.
  Props->KeyFrames.Acknowledge();
  if (WithChildren && Children)
    for (TGlmObject* ch : *Children) ch->UpdateParams(true);
}

// An object without children is ready. The loop ends at the first child that is not, since nothing
// can lift the result again.
uint8_t TGlmObject::GetReadyState(T3DDrawer* Drawer, double T) {
  uint8_t state = rs_Ready;
  if (Children)
    for (TGlmObject* c : *Children) {
      state = CombineReadyState(state, c->GetReadyState(Drawer, T));
      if (state == rs_NotReady) break;
    }
  return state;
}

// ---------------------------------------------------------------------------
// Colour filters

bool TGlmObject::KeyFrameHasFilters(int32_t I) const {
  // The index may lie outside the list, as for a cursor over no key frames; that simply means no
  // filters.
  const TGlmKeyFrameList& k = Props->KeyFrames;
  return I >= 0 && I < k.Count && k[I]->Filters;
}

// Looks at the key frames that contribute at the cursor's position: the current one up to 0, the
// next one from 1 on, and either of them in between. A NaN position falls through to the last
// case.
bool TGlmObject::FiltersActive() const {
  const TKeyFrameCursor& c = Props->Cursors[kColorGroup];
  const double t = c.T;
  if (!std::isnan(t) && t <= 0) return KeyFrameHasFilters(c.Cur);
  if (t >= 1) return KeyFrameHasFilters(c.Next);
  return KeyFrameHasFilters(c.Cur) || KeyFrameHasFilters(c.Next);
}

// Compares with the state UpdateParams stored at the last drawing. While filters are off on both
// occasions, a moving cursor is no change.
bool TGlmObject::FiltersChanged() const {
  const bool active = FiltersActive();
  if (active != bool(CachedFiltersActive)) return true;
  if (!active) return false;
  const TKeyFrameCursor& c = Props->Cursors[kColorGroup];
  if (c.Cur != CachedColorKey) return true;
  // With one key frame on both sides there is nothing to blend, so the weight may move without the
  // picture changing.
  if (c.Cur == c.Next) return false;
  return c.T != CachedColorWeight;
}

// ---------------------------------------------------------------------------
// Geometry

TFloatPoint TGlmObject::GetParentSize() { return Parent->Size; }

void TGlmObject::GetParentTransform(TPlaneTransform3& Result) { Result = Parent->Transform; }

// Builds rotation and scale into one matrix and multiplies it by the parent's. It needs this
// object's scale factors and the parent's finished WorldMatrix, which is why geometry runs from
// the root down.
void TGlmObject::ComputeAxes() {
  SinAX = std::sin(Radians(GetAngleX()));
  CosAX = std::cos(Radians(GetAngleX()));
  SinAY = std::sin(Radians(GetAngleY()));
  CosAY = std::cos(Radians(GetAngleY()));
  SinAZ = std::sin(Radians(GetAngle()));
  CosAZ = std::cos(Radians(GetAngle()));
  const double sX = SinAX, cX = CosAX, sY = SinAY, cY = CosAY, sZ = SinAZ, cZ = CosAZ;
  // The first row is scaled by the horizontal factor and the other two, the depth axis included,
  // by the vertical one. With all angles 0 the matrix has fx, fy, fy on its diagonal.
  const double fx = ScaleFactorX, fy = ScaleFactorY;
  TMatrix3x3 l = {
      {float(fx * cY * cZ), float(fx * cY * sZ), float(fx * sY)},
      {float(fy * (sX * sY * cZ - cX * sZ)), float(fy * (sX * sY * sZ + cX * cZ)), float(fy * -sX * cY)},
      {float(fy * -(cX * sY * cZ + sX * sZ)), float(fy * (sX * cZ - cX * sY * sZ)), float(fy * cX * cY)},
  };
  // Vectors are rows, so the local matrix stands on the left: the object's own turn is applied
  // first and the parent's after it.
  if (Parent)
    MulMatrix3x3(WorldMatrix, l, Parent->WorldMatrix);
  else
    std::memcpy(WorldMatrix, l, sizeof l);
}

// Finds the object's origin in space from its place on the parent's plane, measured from the
// parent's origin.
T3DPoint TGlmObject::GetPosition() {
  TPlaneTransform3 pt;
  GetParentTransform(pt);
  const TFloatPoint ps = GetParentSize();
  double a, b;
  if (PosMode == 0) {
    a = GetParam(ap_PosX);
    b = GetParam(ap_PosY);
  } else {
    // In percent mode 100 reaches from the parent's centre to its edge, hence the factor 0.005. On
    // a parent 800 wide, 50 gives 200, halfway to the right edge.
    a = double(ps.X) * GetParam(ap_PosX) * 0.005;
    b = double(ps.Y) * GetParam(ap_PosY) * 0.005;
  }
  // Depth is relative to the parent's height in both modes: 100 on a height of 600 gives 300.
  const double c = double(GetPosZ()) * ps.Y / 200;
  return PlaneTransformPoint(pt, T3DPoint{float(a), float(b), float(c)});
}

// Returns the transform that was valid before, so that the caller can tell whether the object
// moved.
TPlaneTransform3 TGlmObject::RebuildTransform() {
  ComputeAxes();
  T3DPoint u, v, w;
  // Passing the unit vectors through WorldMatrix reads out its rows, which become the plane's two
  // axes and its normal direction.
  TransformRow3(u, T3DPoint{1, 0, 0}, WorldMatrix);
  TransformRow3(v, T3DPoint{0, 1, 0}, WorldMatrix);
  TransformRow3(w, T3DPoint{0, 0, 1}, WorldMatrix);
  const T3DPoint origin = GetPosition();
  const TPlaneTransform3 oldTransform = Transform;
  // When the transform cannot be set up the flag stays false and PointToLocal refuses the object,
  // so hit testing does not use an unusable plane.
  TransformValid = InitPlaneTransform3(Transform, origin, u, v, w);
  return oldTransform;
}

// ChildInvis hides the object together with what lies below it once the visible side is one it
// hides. Otherwise the parent's state is copied, so the parent must be done first; the side test
// needs the new Transform.
void TGlmObject::UpdateHidden() {
  if (ChildInvis && !IsSideVisible())
    Hidden = 1;
  else
    Hidden = Parent && Parent->Hidden;
}

// Compares opacity, blur and filters with the last drawn frame, but transform and corner offset
// with their values before this geometry pass.
bool TGlmObject::FrameChangedSince(const TPlaneTransform3& OldTransform, const TFloatPoint& OldOffset) {
  return GetOpacity() != CachedOpacity || GetBlur() != CachedBlur || FiltersChanged() ||
         !SameMatrix3x4(Transform, OldTransform) || !SameFloatPoint(CornerOffset, OldOffset);
}

// Recomputes size, transform, corner offset and source rectangle for the current parameter values,
// then does the children. The order matters: the fit needs Size, the axes need the fit, the mip
// level needs the transform, and children need their parent's finished matrix.
void TGlmObject::UpdateGeometry(bool WithChildren) {
  // 1.
  const TFloatPoint ps = GetParentSize();
  // 2. An effect buffer is as large as the slide.
  TGlmImage* image = dynamic_cast<TGlmImage*>(this);
  // Done before the fit, since the buffer takes over the slide's size and the fit would otherwise
  // be computed from the old one.
  if (image && image->ReplaceWithEffectBuffer > 0) {
    if (TGlmSlide* slide = GetSlide()) SetSize(slide->Size);
    image->UpdateLayout();
  }
  // 3. Fit factor. None keeps the object's own size; a Cover with a zero
  // side anywhere gives 0, as PlaceInto does.
  double k = 1;
  // For a parent of 800 × 600 and an object of 1600 × 900, PlaceInto takes the smaller ratio, 0.5.
  // Cover turns the question round: the parent fits 1.5 times into the object, so the object is
  // scaled by 1 / 1.5 = 0.667.
  if (FitMode == 1) {
    k = FitRatio(ps, Size);
  } else if (FitMode == 2) {
    const float r = FitRatio(Size, ps);
    k = r != 0 ? 1.0 / r : 0;
  }
  // 4.
  ScaleFactorX = double(GetScaleX()) * k * 0.01;
  ScaleFactorY = double(GetScaleY()) * k * 0.01;
  // 5-7. The plane transform from the axes and the position.
  const TPlaneTransform3 oldTransform = RebuildTransform();
  // 8. Corner offset; an absolute centre is in slide units.
  const TFloatPoint oldOffset = CornerOffset;
  // The offset leads from the pivot to the object's top left corner. In percent mode 0 puts the
  // pivot in the middle (offset minus half the width), -100 on the left edge (offset 0) and 100 on
  // the right edge (offset minus the width).
  const double wd = Size.X, ht = Size.Y;
  if (CenterMode == 1)
    CornerOffset = TFloatPoint{float(-wd * GetParam(ap_CenterX) * 0.005 - wd * 0.5),
                               float(-ht * GetParam(ap_CenterY) * 0.005 - ht * 0.5)};
  else
    CornerOffset = TFloatPoint{float(-double(GetParam(ap_CenterX)) - wd / 2),
                               float(-double(GetParam(ap_CenterY)) - ht / 2)};
  // 9. The level the picture is drawn from.
  if (image) {
    // Without a host the usual 1.3333 pixels per unit is assumed, the value a new host starts
    // with.
    TGlmSlideHost* host = GetSlideHost();
    image->UpdateMipLevel(host ? float(host->PixelScale) : 1.3333f);
  }
  // 10. The picture's frame follows the zoom and pan parameters.
  if (Props->Kind == pot_StaticImage || Props->Kind == pot_AniImage || Props->Kind == pot_Video) {
    // Zoom and pan go into this second copy of the parameters. BorderParams stays unzoomed and
    // gives the object its size, so zooming changes which part of the picture is shown and not how
    // large the object is.
    TBorderParams& f = FrameBorderParams;
    // Aspect 0 makes ComputeBorderLayout keep the picture's own proportions when its aspect branch
    // runs merely for the zoom.
    if (!BorderParams.EnableAspect) f.Aspect = 0;
    // The frame is the share of the picture that stays visible: a zoom of 200 gives 50, half of
    // each side.
    f.FrameSize = float(100 / (double(GetZoom()) * 0.01));
    f.FrameOffset = TFloatPoint{GetOffsX(), GetOffsY()};
    // Zoom and pan are applied inside the aspect branch of ComputeBorderLayout, so it is switched
    // on whenever one of them is in use.
    f.EnableAspect = BorderParams.EnableAspect || f.FrameSize != 100 || f.FrameOffset.X != 0 || f.FrameOffset.Y != 0;
    const TPoint is = GetImageSize();
    float b = 0;
    // Replaces ContentRect and OuterSize but leaves Size alone. DrawContent takes Size over
    // OuterSize as its stretch: a picture 1000 wide at zoom 200 has an OuterSize of 500 without a
    // border and is drawn at twice the scale.
    ComputeBorderLayout(f, is.X, is.Y, 1, ContentRect, b);
    OuterSize = TFloatPoint{ContentRect.Right - ContentRect.Left + 2 * b, ContentRect.Bottom - ContentRect.Top + 2 * b};
  }
  // 11. Hiding flows down the tree.
  UpdateHidden();
  // 12. Change detection, exact.
  if (!LayoutChanged())
    LayoutChanged() = FrameChangedSince(oldTransform, oldOffset) || !SameRect(ContentRect, CachedRect);
  // 13.
  if (WithChildren && Children)
    for (TGlmObject* c : *Children) c->UpdateGeometry(true);
}

// Casts the screen point back onto the object's plane and returns its place in the object's own
// units. X and Y are set even when the point misses the rectangle, but not when there is no valid
// transform.
bool TGlmObject::PointToLocal(const TFloatPoint& Point, float& X, float& Y) {
  if (!TransformValid) return false;
  const T3DPoint cam = GetSlide()->GetCameraPoint();
  T3DPoint onPlane;
  ScreenPointToPlane(onPlane, Point, T3DPlane{Transform.Origin, Transform.AxisU, Transform.AxisV}, cam,
                     kCameraDepthScale);
  // The same depth scale as in GetScreenCorners must be used here, or clicks would land beside
  // what is drawn on tilted or distant objects.
  const T3DPoint local = PlaneTransformInverseScaled(Transform, onPlane, kCameraDepthScale);
  X = local.X;
  Y = local.Y;
  return CornerOffset.X <= X && X <= CornerOffset.X + Size.X && CornerOffset.Y <= Y && Y <= CornerOffset.Y + Size.Y;
}

// Children are asked from last to first, since later ones are drawn over earlier ones, and before
// the object itself. Local is written only by the object that is hit.
TGlmObject* TGlmObject::HitTest(float X, float Y, TFloatPoint& Local, const THitFilter& Filter) {
  if (Children)
    for (size_t i = Children->size(); i-- > 0;)
      if (TGlmObject* r = (*Children)[i]->HitTest(X, Y, Local, Filter)) return r;
  float lx = 0, ly = 0;
  if (!PointToLocal(TFloatPoint{X, Y}, lx, ly)) return nullptr;
  // Comes after the children were asked, so an object that the filter refuses can still contain
  // one that is hit, and the search goes on with what lies beneath it.
  if (Filter && !Filter(this)) return nullptr;
  Local = TFloatPoint{lx, ly};
  return this;
}

// Without WholeTree only this object's rectangle is tested, and Local is filled in even for a
// miss.
TGlmObject* TGlmObject::ObjectAt(float X, float Y, TFloatPoint& Local, bool WholeTree) {
  if (WholeTree) return HitTest(X, Y, Local, THitFilter());
  float lx = 0, ly = 0;
  const bool inside = PointToLocal(TFloatPoint{X, Y}, lx, ly);
  Local = TFloatPoint{lx, ly};
  return inside ? this : nullptr;
}

// The corners run round the rectangle: top left, top right, bottom right, bottom left.
// DrawBackground and CurrentExtent count on this order.
void TGlmObject::GetCorners(T3DPoint (&Corners)[4], float Expand) {
  const TFloatPoint o = CornerOffset;
  const TFloatPoint p[4] = {o, {o.X + Size.X, o.Y}, {o.X + Size.X, o.Y + Size.Y}, {o.X, o.Y + Size.Y}};
  for (int i = 0; i < 4; ++i) Corners[i] = PlaneTransformPoint(Transform, T3DPoint{p[i].X, p[i].Y, 0});
  if (Expand == 0) return;
  // Unit axes make Expand a distance in space that does not depend on the object's scale. With
  // Expand 2 the top left corner moves 2 back along each axis; an axis of no length adds nothing.
  const T3DPoint u = NormalizeVector3Safe(Transform.AxisU);
  const T3DPoint v = NormalizeVector3Safe(Transform.AxisV);
  static const float su[4] = {-1, 1, 1, -1};
  static const float sv[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    Corners[i].X += Expand * (su[i] * u.X + sv[i] * v.X);
    Corners[i].Y += Expand * (su[i] * u.Y + sv[i] * v.Y);
    Corners[i].Z += Expand * (su[i] * u.Z + sv[i] * v.Z);
  }
}

void TGlmObject::GetScreenCorners(TFloatPoint (&Points)[4], float Expand) {
  T3DPoint c[4];
  GetCorners(c, Expand);
  const T3DPoint cam = GetSlide()->GetCameraPoint();
  for (int i = 0; i < 4; ++i) Points[i] = ProjectPointToScreenPlane(c[i], cam, kCameraDepthScale);
}

// Gathers one key frame for each distinct time in the subtree, compared exactly, so the measuring
// sweep visits a time shared by many objects once. The pointers stay owned by the records.
void TGlmObject::CollectKeyFrames(std::vector<TGlmKeyFrame*>& List) {
  const TGlmKeyFrameList& k = Props->KeyFrames;
  for (int32_t i = 0; i < k.Count; ++i) {
    const double t = k[i]->Time;
    if (std::none_of(List.begin(), List.end(), [t](const TGlmKeyFrame* g) { return g->Time == t; }))
      List.push_back(k[i]);
  }
  if (Children)
    for (TGlmObject* c : *Children) c->CollectKeyFrames(List);
}

// Prepares the maxima and the minimum for a sweep. The large depth is a starting value that the
// first measured corner replaces.
void TGlmObject::ResetExtent() {
  ExtentX = 0;
  ExtentY = 0;
  MinDepth = 1000000;
  if (Children)
    for (TGlmObject* c : *Children) c->ResetExtent();
}

void TGlmObject::CurrentExtent(double& X, double& Y, double& Depth) {
  T3DPoint c[4];
  GetCorners(c, 0);
  const double zoom = GetZoom();
  // On a quadrilateral with unequal opposite edges the longer one counts. A zoom above 100
  // enlarges the result, as the whole picture would then be that much larger than its visible
  // part.
  X = zoom * std::max(Distance3(c[0], c[1]), Distance3(c[3], c[2])) * 0.01;
  Y = zoom * std::max(Distance3(c[1], c[2]), Distance3(c[0], c[3])) * 0.01;
  Depth = 1000000;
  for (const T3DPoint& p : c) Depth = std::min(Depth, double(p.Z));
}

// Widens the stored extent by the present one, so after the sweep it holds the largest size and
// the smallest depth met at the measured times. Width, height and depth may come from different
// moments.
void TGlmObject::MeasureExtent() {
  double x = 0, y = 0, depth = 0;
  CurrentExtent(x, y, depth);
  ExtentX = std::max(ExtentX, x);
  ExtentY = std::max(ExtentY, y);
  MinDepth = std::min(MinDepth, depth);
  if (Children)
    for (TGlmObject* ch : *Children) ch->MeasureExtent();
}

// The camera sits one slide height before the slide, twice that after the depth scale. For a
// height of 600 that is -1200: depth 0 gives 1, depth -600 gives 1 / (1 - 0.5) = 2.
double TGlmObject::PerspectiveFactor(double Depth) {
  const double cz = GetSlide()->GetCameraPoint().Z / kCameraDepthScale;
  // At the camera's plane the formula would divide by zero and beyond it turn negative, so a fixed
  // factor stands in there.
  return cz < Depth ? 1.0 / (1.0 - Depth / cz) : kMaxPerspectiveFactor;
}

// Turns the measured extent into the size shown on screen. Call it once after a sweep, parents
// first, so that a changed parent can force its children.
void TGlmObject::UpdateDisplaySize(bool Apply, bool Force) {
  const double factor = PerspectiveFactor(MinDepth);
  // From here on the field holds the factor and no longer a depth; ResetExtent and a new sweep
  // must come before the next call.
  MinDepth = factor;
  bool changed;
  if (Apply && !Force) {
    // Two separate calls, because both sides must be stored; joined by a short-circuit the second
    // would be skipped once the first had changed.
    const bool cx = SetIfChanged(DisplaySize.X, float(ExtentX * factor));
    const bool cy = SetIfChanged(DisplaySize.Y, float(ExtentY * factor));
    changed = cx || cy;
  } else {
    DisplaySize = TFloatPoint{float(ExtentX * factor), float(ExtentY * factor)};
    changed = Force;
  }
  if (changed)
    if (auto* text = dynamic_cast<TGlmText*>(this)) text->Invalidate();
  // A change here is handed down as Force, so texts below are invalidated even if their own size
  // came out the same.
  if (Children)
    for (TGlmObject* c : *Children) c->UpdateDisplaySize(Apply, changed);
}

// ---------------------------------------------------------------------------
// TGlmSlideHost

Ref<TGlmSlideHost> TGlmSlideHost::Create(TFileAccessor* AAccessor, bool AOwnsAccessor, const String& AButtonPath,
                                         const TSlideSizeCallBack& ASlideSize,
                                         const TFindSectionCallBack& AFindSection,
                                         const TEffectResourceProvider& AEffectResources) {
  // Wires the producers to this host. Their callbacks point at it without holding it, which is why
  // Dispose lets go of the producers first.
  Ref<TGlmSlideHost> h = New<TGlmSlideHost>();
  // 1.
  KvAssert(ASlideSize && AFindSection);
  // 2.
  h->Accessor = AAccessor;
  h->OwnsAccessor = AOwnsAccessor;
  h->ButtonPath = AButtonPath;
  h->SlideSizeCallBack = ASlideSize;
  h->FindSectionCallBack = AFindSection;
  h->EffectResourceProvider = AEffectResources;
  // Generated picture names are answered by ProvideResource once the source is registered. An
  // accessor without a source gets no provider.
  if (AAccessor && AAccessor->Source)
    h->ProviderHandle =
        RegisterImageProvider(AAccessor->Source.Get(), TImageProviderProc::Of<&TGlmSlideHost::ProvideResource>(h.Get()));
  // 3.
  Ref<TButtonProducerHost> buttons = TButtonProducerHost::Create();
  buttons->OnLoadImage = TLoadImageEvent::Of<&TGlmSlideHost::OpenButtonFile>(h.Get());
  buttons->OnProgress = TProgressEvent::Of<&TGlmSlideHost::LoadCallBack>(h.Get());
  h->ButtonProducers = buttons;
  // 4.
  h->TextProducer = New<TTextProducer>();
  h->TextProducer->OnProgress = TTextProgress::Of<&TGlmSlideHost::TextProgress>(h.Get());
  // 5. The single-precision 1.3333, widened.
  h->PixelScale = double(1.3333f);
  // 6.
  Ref<TMaskGenerator> masks = New<TMaskGenerator>();
  masks->OnProgress = TProgressEvent::Of<&TGlmSlideHost::LoadCallBack>(h.Get());
  h->MaskGenerator = masks;
  // 7. The show's identity keeps or empties the glyph cache.
  h->ReadShowId();
  return h;
}

void TGlmSlideHost::ReadShowId() {
  String id;
  try {
    if (Ref<TStream> s = Accessor ? Accessor->OpenFile(u"ExeGUID") : nullptr) id = ReadCountedText(s.Get());
  } catch (const TCommonException&) {
    // An item that does not open or read gives the empty identity.
    id.clear();
  }
  FontCache->SetShowId(id);
}

// Abort is only ever set, not cleared, so a stop requested earlier by the caller stands.
void TGlmSlideHost::LoadCallBack(TObject* /*Sender*/, bool& Abort) {
  if (!DefLoadCallBack(0)) Abort = true;
}

void TGlmSlideHost::Dispose() {
  // First: a picture job inside ProvideResource ends its call before
  // anything it reads goes.
  ProviderHandle = nullptr;
  ButtonProducers = nullptr;
  TextProducer = nullptr;
  MaskGenerator = nullptr;
  // Ownership was settled at creation. The member is emptied before the accessor is freed, so code
  // running during that call finds none.
  if (OwnsAccessor && Accessor) {
    TFileAccessor* a = Accessor;
    Accessor = nullptr;
    ::Free(a);
  }
  for (TAbstractExtractorWrapper* w : Extractors) ::Free(w);
  Extractors.clear();
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TGlmSlide

Ref<TGlmSlide> TGlmSlide::Create(TGlmSlideHost* AHost, int32_t AIndex, TRefObject* AOwner) {
  // The host is required and is stored without being owned by this call; Host and Owner are set
  // only after Construct, so InitDefaults cannot use them.
  KvAssert(AHost);
  Ref<TGlmSlide> s = New<TGlmSlide>();
  // The slide keeps the record's single reference itself, as it has no parent record to hold it.
  // Dispose gives it back.
  TGlmObjectProps* props = New<TGlmObjectProps>().Detach();
  s->Props = props;  // owned by the slide from here on
  s->Construct(nullptr, props);
  s->Index = AIndex;
  s->Host = AHost;
  s->Owner = AOwner;
  // A slide lies at an absolute place; percent positions relate to a parent, and it has none.
  s->PosMode = 0;
  s->SecondBackgroundMix = 0;
  // The first SetTime always does its work.
  s->LastTime = std::nan("");
  return s;
}

void TGlmSlide::Dispose() {
  EffectFilter = nullptr;
  BackgroundLut = nullptr;
  BackgroundImages.clear();
  BackgroundKeys.clear();
  BackgroundRefusals.clear();
  BackgroundMakings.clear();
  FirstLayerObjects.clear();
  SecondLayerObjects.clear();
  KeyFrames.clear();
  // Kept aside because the base class still needs Props to clear the link back, and the record may
  // be freed only after that.
  TGlmObjectProps* props = Props;
  TGlmObject::Dispose();
  Props = nullptr;
  if (props) ::Free(props);
  // The node copies go last: the records hold pointers into them that they do not own.
  MainNodeCopy = nullptr;
  SlideNodeCopy = nullptr;
  TimesNodeCopy = nullptr;
}

// For Start 1000, incoming effect 500, next effect at 6000 and outgoing effect 800 the four
// origins are 1000, 1500, 6000 and 6800.
double TGlmSlide::GetOriginTime(uint8_t Origin) {
  switch (Origin) {
    case kfo_SlideBegin: return Start;
    case kfo_PrevEffectEnd: return Start + InEffectDuration;
    case kfo_NextEffectBegin: return NextEffectBegin;
    case kfo_SlideEnd: return NextEffectBegin + OutEffectDuration;
    default: KvAssert(false); return 0;
  }
}

// Stands in for a parent: a flat plane of unit scale whose origin is the middle of the slide.
// Child positions therefore count from the centre.
void TGlmSlide::GetParentTransform(TPlaneTransform3& Result) {
  InitPlaneTransform3(Result, T3DPoint{Size.X / 2, Size.Y / 2, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                      T3DPoint{0, 0, 1});
}

// One slide height in front of the centre. Both drawing and hit testing take the camera from here,
// so they stay in step.
T3DPoint TGlmSlide::GetCameraPoint() const { return T3DPoint{Size.X / 2, Size.Y / 2, -Size.Y}; }

// The slide itself is never hit; HitTest on it finds one of its objects or nothing.
bool TGlmSlide::PointToLocal(const TFloatPoint&, float&, float&) { return false; }

// Kept for PrepareDisplaySizes, which has to return to this moment after its sweep.
void TGlmSlide::Evaluate(double T, bool WithChildren) {
  RelativeTime = T - Start;
  TGlmObject::Evaluate(T, WithChildren);
}

void TGlmSlide::SetTime(double T, bool WithChildren) {
  // Pictures this slide's objects hand off belong to it (SetTime,
  // UpdateGeometry and Draw are where they ask).
  const TPictureJobOwner owner(this);
  // A frame at an unchanged time costs only the search for modified objects. LastTime is NaN when
  // the work must be done, since NaN differs from every value.
  if (T != LastTime || IsModified()) {
    TGlmObject::SetTime(T, WithChildren);
    LastTime = T;
  }
}

// Makes sure the display sizes are measured before geometry picks mip levels from them. Measuring
// calls this method again through SetTime, and the flag keeps that from starting another
// measurement.
void TGlmSlide::UpdateGeometry(bool WithChildren) {
  const TPictureJobOwner owner(this);
  if (!Measuring) {
    // The negated tests treat a NaN side as unset as well. Once set, the reference stays, also
    // when Size changes later.
    if (!(ReferenceSize.X > 0) || !(ReferenceSize.Y > 0)) ReferenceSize = Size;
    PrepareDisplaySizes(true);
  }
  TGlmObject::UpdateGeometry(WithChildren);
}

void TGlmSlide::OpenPictures() {
  try {
    UpdateGeometry(true);
    PrepareBackgrounds();
  } catch (...) {
    // Opened when drawn.
  }
}

// Moves the slide through its key-frame times to find how large each object gets, then returns to
// where it was. This runs once per loading; LoadSlide clears SizesMeasured.
void TGlmSlide::PrepareDisplaySizes(bool Apply) {
  if (SizesMeasured) return;
  // Set before the sweep, so calls that come back here meanwhile return at once.
  SizesMeasured = 1;
  // The sweep changes RelativeTime, so the present moment must be saved first.
  SavedTime = RelativeTime + Start;
  // 1-2.
  KeyFrames.clear();
  CollectKeyFrames(KeyFrames);
  // Tells UpdateMipLevel that nothing was measured and that it has to work from the present size
  // instead.
  NoKeyFrames = KeyFrames.empty();
  ResetExtent();
  // 3. One measurement per distinct key-frame time.
  // Every move of the sweep does its work, whatever time the slide was at.
  bool stop = false;
  Measuring = 1;
  for (TGlmKeyFrame* kf : KeyFrames) {
    LastTime = std::nan("");
    SetTime(kf->Time + Start, true);
    // Loading can be stopped between two key frames; the sizes then rest on the times measured so
    // far.
    if (Host) Host->LoadCallBack(this, stop);
    if (stop) break;
    if (Children)
      for (TGlmObject* c : *Children) c->MeasureExtent();
  }
  // 4.
  LastTime = std::nan("");
  // Measuring is still on during this move back, so it does not trigger another pass over the
  // sizes.
  SetTime(SavedTime, true);
  Measuring = 0;
  KeyFrames.clear();
  // 5-6.
  DisplaySize = TFloatPoint{float(GetScaleX() * double(ReferenceSize.X) * 0.01),
                            float(GetScaleY() * double(ReferenceSize.Y) * 0.01)};
  if (Children)
    for (TGlmObject* c : *Children) c->UpdateDisplaySize(Apply, false);
}

// ---------------------------------------------------------------------------
// Resource names

TMakeActionInfoHook MakeActionInfoHook = nullptr;

namespace {

bool HasPrefix(const String& S, std::u16string_view Prefix) {
  return S.size() >= Prefix.size() && std::u16string_view(S).substr(0, Prefix.size()) == Prefix;
}

// A 24-bit working bitmap of Size, its bytes taken by Charge on the picture
// budget first; nil for a size no picture may have or one the budget
// cannot hold.
Ref<TSysBitmap> NewRgbBitmap(const TPoint& Size, TPictureCharge& Charge) {
  return CreateChargedBitmap(Size, pfR8G8B8, Charge);
}

// The picture of a bitmap made here, keeping its charge; without a bitmap
// (the budget could not hold it) the refused picture of Name, Generation
// the budget's read before the bitmap was asked for (-1: now).
Ref<TImage> WrapBitmap(TSysBitmap* Bitmap, TPictureCharge& Charge, const String& Name, int64_t Generation = -1) {
  if (Generation < 0) Generation = PictureBudgetGeneration();
  if (!Bitmap) return RefusedPicture(Name, Generation);
  return ImageFromChargedBitmap(Bitmap, std::move(Charge), Name);
}

}  // namespace

// The prefix of the name decides which generator makes the picture. A name with no known prefix
// gives nil, which leaves it to be treated as not made here.
Ref<TImage> TGlmSlideHost::ResolveResource(const String& Name) {
  if (HasPrefix(Name, kButtonNamePrefix))
    return ResolveButtonResource(static_cast<TButtonProducerHost*>(ButtonProducers.Get()), Name);
  if (HasPrefix(Name, kShadowNamePrefix))
    return ResolveShadowResource(Name, Accessor, TProgressEvent::Of<&TGlmSlideHost::LoadCallBack>(this));
  if (HasPrefix(Name, u"Text: ")) return MakeText(Name);
  if (HasPrefix(Name, u"Mask: ")) return MakeMask(Name);
  if (HasPrefix(Name, kPresetMaskPrefix))
    return ResolvePresetMaskResource(static_cast<TMaskGenerator*>(MaskGenerator.Get()), Name);
  if (HasPrefix(Name, u"SlideEffectBuffer:")) {
    const int64_t generation = PictureBudgetGeneration();
    TPictureCharge charge;
    Ref<TSysBitmap> b = NewRgbBitmap(GetSlideSize(), charge);
    return WrapBitmap(b.Get(), charge, u"zaglushka for slide-effect buffer", generation);
  }
  if (HasPrefix(Name, u"EffectResource:")) return MakeEffectResource(Name);
  if (HasPrefix(Name, u"TextWithSize:")) return MakeSizedText(Name);
  return nullptr;
}

Ref<TImage> TGlmSlideHost::MakeText(const String& Name) {
  Ref<TVectorText> text;
  TTextParams params;
  // Everything that describes the text is unpacked from the name, so the same name leads to the
  // same picture.
  const TPoint size = PrepareTextImage(Name, Accessor, text, params);
  Ref<TTextBitmapStore> store =
      TTextBitmapStore::Create(Name, size, pfA8R8G8B8, TLevelProcFactory(), text.Get(), params);
  return TImage::Create(store.Get());
}

Ref<TImage> TGlmSlideHost::MakeMask(const String& Name) {
  if (!Accessor) return nullptr;
  // Six characters are the length of the prefix, its blank included; the rest is the name of the
  // picture the mask is made from.
  const String file = Name.substr(6);
  Ref<TGlmAccessorImage> source = GetAccessorImage(Accessor, file);
  if (!source) return nullptr;
  // A picture the budget could not hold shows its load error as it is, and
  // so does a mask the budget cannot hold.
  if (IsLoadErrorPicture(source.Get(), file)) return source;
  Ref<TPictureMaskStore> mask = TPictureMaskStore::Create(Name, source.Get());
  return mask ? TImage::Create(mask.Get()) : LoadErrorPicture(file);
}

// Expects a digit straight after the prefix and passes its value to the provider; the sizes that
// follow in the name only keep names for different slides apart.
Ref<TImage> TGlmSlideHost::MakeEffectResource(const String& Name) {
  const size_t at = std::u16string_view(u"EffectResource:").size();
  if (Name.size() <= at || Name[at] < u'0' || Name[at] > u'9' || !EffectResourceProvider) return nullptr;
  Ref<TImage> picture = EffectResourceProvider(uint8_t(Name[at] - u'0'));
  if (!picture) return nullptr;
  // Scaled from the deepest level still larger than the slide.
  const TPoint slide = GetSlideSize();
  const int32_t level =
      slide.X >= 1 && slide.Y >= 1 ? MipLevelForSize(picture->Params.Size, slide.X, slide.Y) : 0;
  const int64_t generation = PictureBudgetGeneration();
  TPictureCharge charge;
  Ref<TSysBitmap> scaled = NewRgbBitmap(slide, charge);
  // The source level is fetched only once the target could be had. Failing to read or scale gives
  // nil, while a target the budget refused becomes a refused picture that can be tried again.
  TBitmap* source = scaled ? picture->Store->GetLevelBitmap(level, pfR8G8B8, nullptr) : nullptr;
  if (scaled && (!source || !BilinearScaleBitmap(scaled.Get(), source))) return nullptr;
  return WrapBitmap(scaled.Get(), charge, u"effect resource", generation);
}

Ref<TImage> TGlmSlideHost::MakeSizedText(const String& Name) {
  String text;
  TTextSizeKey size;
  ParseTextWithSizeKey(text, Name, size);
  // Names come from the project: a size no picture may have answers nil.
  if (size.Width <= 0 || size.Height <= 0 || !PictureSizeAllowed(size.Width, size.Height)) return nullptr;
  const int32_t w = size.Width, h = size.Height;
  TPictureCharge charge;
  Ref<TSysBitmap> box = NewRgbBitmap(TPoint{w, h}, charge);
  if (!box) return LoadErrorPicture(u"Sized Text Zaglushka");
  const TFColorA frame{170, 170, 170, 255}, inner{100, 100, 100, 255};
  box->FillRect(TRect{0, 0, w, h}, frame);
  // The frame is 2 % of the height on each side: 4 pixels for a box 200 high.
  const int32_t b = int32_t(std::nearbyint(0.02 * h));
  box->FillRect(TRect{b, b, w - b, h - b}, inner);
  Ref<TStringList> lines = New<TStringList>();
  size_t from = 0;
  // The loop runs one step past the end so that the last line is added too. A carriage return
  // followed by a line feed counts as one break, and an empty text gives one empty line.
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == u'\n' || text[i] == u'\r') {
      lines->Add(text.substr(from, i - from));
      if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
      from = i + 1;
    }
  Ref<TVectorText> vt = CreateSimpleVectorText(DefaultFontParams, lines.Get());
  // The producer is shared by callers on several threads and holds the current text between calls,
  // so it is locked from setting the text to clearing it.
  std::lock_guard<std::mutex> guard(TextProducerLock);
  if (TextProducer && vt) {
    TextProducer->SetText(vt.Get(), false);
    const TFloatPoint ts = GetVectorTextSize(vt.Get(), 1, 0);
    const double tw = ts.X, th = ts.Y;
    double scale = 0;
    // The text is fitted into 90 % of the width and 20 % of the height. In a box of 400 × 200 that
    // is 360 × 40; a text of 100 × 20 is less wide in proportion, so the height decides and the
    // scale is 2.
    if (tw > 0 && th > 0) scale = tw / th < 0.9 * w / (0.2 * h) ? 0.2 * h / th : 0.9 * w / tw;
    Ref<TImage> rendered;
    if (scale > 0) {
      try {
        rendered = RasterizeVectorText(TextProducer.Get(), frame, inner, scale, false, false, TFloatPoint{0, 0},
                                       String());
      } catch (...) {
        rendered = nullptr;  // the box stays without its text
      }
    }
    // The producer must not keep the text beyond this call. Since a failed rendering was caught
    // above, this line is reached in that case too.
    TextProducer->SetText(nullptr, false);
    if (rendered) {
      TBitmap* tb = rendered->Store->GetLevelBitmap(0, pfR8G8B8, nullptr);
      if (tb) box->CopyRect(TRect{(w - tb->Width) / 2, (h - tb->Height) / 2, (w + tb->Width) / 2,
                                  (h + tb->Height) / 2},
                            tb, TPoint{0, 0}, 0);
    }
  }
  return WrapBitmap(box.Get(), charge, u"Sized Text Zaglushka");
}

// Called by the accessor for names it wants generated, possibly from a picture job. It passes on
// the store alone; the image around it is dropped.
Ref<TBitmapStore> TGlmSlideHost::ProvideResource(TFileSource* /*Source*/, const String& Name) {
  Ref<TImage> image = ResolveResource(Name);
  return image ? Ref<TBitmapStore>(image->Store) : nullptr;
}

// Button styles may use either slash. It is changed to the one ButtonPath uses, so that joined
// paths are uniform.
Ref<TImage> TGlmSlideHost::OpenButtonFile(const String& Name) {
  const char16_t sep = GetPathDelimiter(ButtonPath);
  const char16_t other = sep == u'/' ? u'\\' : u'/';
  String n = Name;
  std::replace(n.begin(), n.end(), other, sep);
  if (!Accessor) return nullptr;
  return GetAccessorImage(Accessor, ButtonPath + n);
}

TButtonProducer* TGlmSlideHost::GetButtonProducer(const String& StyleName) {
  return static_cast<TButtonProducerHost*>(ButtonProducers.Get())->GetProducer(StyleName);
}

void TGlmSlideHost::TextProgress(TTextProducer* Sender, bool& Stop) { LoadCallBack(Sender, Stop); }

// The caller gets a reference of its own, so the wrapper outlives its removal from the list while
// in use.
Ref<TAbstractExtractorWrapper> TGlmSlideHost::FindExtractor(const String& Key) {
  for (TAbstractExtractorWrapper* w : Extractors)
    if (w->Key == Key) return Ref<TAbstractExtractorWrapper>(w);
  return nullptr;
}

// Takes over the caller's reference: none is added here and Dispose frees what is still listed.
void TGlmSlideHost::AddExtractor(TAbstractExtractorWrapper* W) {
  if (W) Extractors.push_back(W);
}

// Unlinks without releasing, so the reference the list had passes back to the caller.
void TGlmSlideHost::RemoveExtractor(TAbstractExtractorWrapper* W) {
  auto it = std::find(Extractors.begin(), Extractors.end(), W);
  if (it != Extractors.end()) Extractors.erase(it);
}

// ---------------------------------------------------------------------------
// Slide loading

namespace {

// Keeps the display colours in step with the stored ones and has to run after each change of style
// or colour. The second colour is converted only when a style uses it and it differs; otherwise it
// repeats the first.
void ComputeDisplayColors(TBackgroundParams& Bg) {
  if (ColorManagementOff) {
    Bg.DisplayColor1 = Bg.Color1;
    Bg.DisplayColor2 = Bg.Color2;
    return;
  }
  TransformColor(nullptr, Bg.DisplayColor1, Bg.Color1);
  if (Bg.Style != 0 && !SameFColor(Bg.Color2, Bg.Color1))
    TransformColor(nullptr, Bg.DisplayColor2, Bg.Color2);
  else
    Bg.DisplayColor2 = Bg.DisplayColor1;
}

// The index of the first child that is a splitter; -1 when none is.
int32_t FirstSplitter(const TGlmObject* Obj) {
  // A result of -1 works for both users: SetLayerObjects then takes no objects, and Draw, starting
  // at the index plus one, takes them all.
  for (int32_t i = 0; i < Obj->GetChildCount(); ++i)
    if (Obj->GetChild(i)->IsSplitter) return i;
  return -1;
}

// The smallest integer marks an absent key, so a colour stored as exactly that number would read
// as the default.
TFColor ReadBgr(TIniList* Node, const String& Key, const TFColor& Default) {
  const int32_t v = GetInteger(FindItem(Node, Key), INT32_MIN);
  if (v == INT32_MIN) return Default;
  TFColor c;
  IntToRgbTriple(c, uint32_t(v));
  return c;
}

}  // namespace

// Loads a slide in fixed order: node copies, times, background, records, objects. Records need the
// time base, and CreateChildren needs the finished records. With KeepTimes the caller's Start and
// NextEffectBegin stand.
void TGlmSlide::LoadSlide(TIniList* MainNode, TIniList* SlideNode, TIniList* TimesNode, bool Copy,
                          int32_t ATimesIndex, double InEffect, double OutEffect, bool KeepTimes) {
  // 1.
  SizesMeasured = 0;
  // Read before the nodes may be replaced by copies; a nil node gives an empty name.
  const TByteString slideName = SlideNode ? SlideNode->Name : TByteString();
  // 2.
  if (Copy) {
    // Records go on pointing into the nodes after loading. With Copy the slide holds its own
    // nodes, so the caller may change or free the originals.
    auto copy = [](TIniList* Node) {
      Ref<TIniList> c = New<TIniList>();
      c->Assign(Node);
      if (Node) c->Name = Node->Name;
      return c;
    };
    MainNodeCopy = copy(MainNode);
    SlideNodeCopy = copy(SlideNode);
    TimesNodeCopy = copy(TimesNode);
    MainNode = MainNodeCopy.Get();
    SlideNode = SlideNodeCopy.Get();
    TimesNode = TimesNodeCopy.Get();
  }
  // 3.
  TimesIndex = ATimesIndex;
  const int32_t count = GetInteger(FindItem(TimesNode, u"opt_slidescount"), 0);
  // 4.
  if (!KeepTimes) {
    // Synchronisation points are numbered from 1 and slide n begins at point n. With three slides,
    // index 2 runs from point 2 to point 3; index 3 has no next point, so its next effect begins
    // at Start. Index 0 starts at 0.
    Start = 1 <= TimesIndex && TimesIndex <= count ? GetInteger(FindItemN(TimesNode, u"opt_synchpos", TimesIndex), 0)
                                                   : 0;
    NextEffectBegin = 0 <= TimesIndex && TimesIndex < count
                          ? GetInteger(FindItemN(TimesNode, u"opt_synchpos", TimesIndex + 1), int32_t(Start))
                          : Start;
  }
  // 5.
  InEffectDuration = InEffect;
  OutEffectDuration = OutEffect;
  // 6.
  TKeyFrameTimeBase tb;
  // The length includes the outgoing effect, during which the slide is still seen. Each part is
  // rounded by itself to match the whole-number time base.
  tb.SlideLength = int32_t(std::nearbyint(NextEffectBegin - Start) + std::nearbyint(OutEffect));
  tb.InEffectDuration = int32_t(std::nearbyint(InEffect));
  tb.OutEffectDuration = int32_t(std::nearbyint(OutEffect));
  // 7.
  float factor = 0;
  TKeyFrameTimeBase made;
  const int32_t mode = GetInteger(FindItem(SlideNode, u"ScaleMode"), 0);
  // A template slide brings the times it was made for, and its key frames are stretched to the
  // present length. For times 4000, 500, 1000 and a slide of 10000 with an outgoing effect of
  // 1000, mode 1 gives 10000 / 5000 = 2 and mode 2 gives 9000 / 4000 = 2.25.
  if (mode == 1 || mode == 2) {
    TCommaList l;
    GetList(FindItem(SlideNode, u"ScaleTimes"), l, ',');
    const int32_t t0 = l.GetInt(0, 0), t1 = l.GetInt(1, 0), t2 = l.GetInt(2, 0);
    // Summed in 64 bits, since two large values from the project could overflow 32.
    const int64_t divisor = mode == 1 ? int64_t(t0) + t2 : t0;
    // A divisor of 0 leaves the factor at 0, and the slide is then loaded unscaled further down.
    if (divisor != 0)
      factor = mode == 1 ? float(double(tb.SlideLength) / double(divisor))
                         : float(double(tb.SlideLength - tb.OutEffectDuration) / double(divisor));
    made.SlideLength = t0 + t2;
    made.InEffectDuration = t1;
    made.OutEffectDuration = t2;
  }
  // 8.
  ReadBackground(MainNode, SlideNode);
  // 9.
  Name = slideName;
  // 10.
  TIniObject* root = FindRootContainer(SlideNode);
  if (factor != 0) {
    // The records are first read against the times the slide was made for, so origins such as the
    // slide's end resolve as intended, and only then scaled to the real time base.
    Props->Load(root, made);
    Props->ScaleTimes(tb, factor);
  } else {
    Props->Load(root, tb);
  }
  // 11.
  CreateChildren();
}

void TGlmSlide::ReadBackground(TIniList* MainNode, TIniList* SlideNode) {
  Background = TBackgroundParams{};
  // A slide without a background style of its own uses the show's, kept in the main node under the
  // same keys with a prefix.
  if (GetInteger(FindItem(SlideNode, u"bstyle"), 0) == 0)
    ReadBackgroundKeys(MainNode, u"opt_");
  else
    ReadBackgroundKeys(SlideNode, String());
  ComputeDisplayColors(Background);
}

void TGlmSlide::ReadBackgroundKeys(TIniList* Node, const String& Prefix) {
  TBackgroundParams& bg = Background;
  const int32_t style = GetInteger(FindItem(Node, Prefix + u"bstyle"), 0);
  // Nothing chosen leaves the defaults set by ReadBackground.
  if (style < 1) return;
  // The styles in the project are numbered differently from Background.Style: 1 becomes 0 (one
  // colour), 2 becomes 3 (picture), and 3 becomes 1 or 2 (two colours).
  switch (style) {
    case 1:
      bg.Style = 0;
      bg.Color1 = ReadBgr(Node, Prefix + u"bcolor", bg.Color1);
      break;
    case 2:
      bg.FileName = ReadString(Node, Prefix + u"bfn", bg.FileName);
      // The picture style is taken only with a file name, so the default background stays when the
      // key is empty.
      if (!bg.FileName.empty()) bg.Style = 3;
      bg.Size = float(GetFloat(FindItem(Node, Prefix + u"bsize"), bg.Size));
      break;
    case 3: {
      const int32_t colorStyle = GetInteger(FindItem(Node, Prefix + u"bcolorstyle"), 0);
      // The two gradient directions are swapped between project and record: 1 is stored as 2 and 2
      // as 1.
      if (colorStyle == 1)
        bg.Style = 2;
      else if (colorStyle == 2)
        bg.Style = 1;
      else
        return;
      bg.Color1 = ReadBgr(Node, Prefix + u"bcolor1", bg.Color1);
      bg.Color2 = ReadBgr(Node, Prefix + u"bcolor2", bg.Color2);
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Setters

void TGlmSlide::SetBackgroundStyle(uint8_t Value) {
  if (Background.Style == Value) return;
  Background.Style = Value;
  // Whether the second display colour is converted depends on the style, so it has to be computed
  // again even though no colour changed.
  ComputeDisplayColors(Background);
  ContentChanged() = true;
}

void TGlmSlide::SetBackgroundColor1(const TFColor& Value) { SetBackgroundColor(Background.Color1, Value); }

void TGlmSlide::SetBackgroundColor2(const TFColor& Value) { SetBackgroundColor(Background.Color2, Value); }

// Field must be one of Background's two colours, because the display colours are recomputed for
// Background.
void TGlmSlide::SetBackgroundColor(TFColor& Field, const TFColor& Value) {
  if (SameFColor(Field, Value)) return;
  Field = Value;
  ComputeDisplayColors(Background);
  ContentChanged() = true;
}

void TGlmSlide::SetBackgroundFileName(const String& Value) {
  // Names that differ only in letter case count as the same file and cause no redraw.
  if (SameTextFolded(Background.FileName, Value)) return;
  Background.FileName = Value;
  ContentChanged() = true;
}

void TGlmSlide::SetBackgroundSize(float Value) {
  if (Background.Size == Value) return;
  Background.Size = Value;
  ContentChanged() = true;
}

void TGlmSlide::SetSecondBackground(float Mix, uint8_t Style, const TFColor& Color1, const TFColor& Color2,
                                    const String& FileName, float Size) {
  // Mix is the weight of the second background in Draw: 0 leaves it out and 1 covers the first
  // completely.
  SecondBackgroundMix = Mix;
  SecondBackground.Style = Style;
  SecondBackground.Color1 = Color1;
  SecondBackground.Color2 = Color2;
  SecondBackground.FileName = FileName;
  SecondBackground.Size = Size;
  ComputeDisplayColors(SecondBackground);
}

// Collects what lies before the first splitter of each slide, the part blended together with the
// backgrounds. The pointers are borrowed, so both slides must outlive their use here; a nil slide
// leaves its list as it was.
void TGlmSlide::SetLayerObjects(TGlmSlide* SlideA, TGlmSlide* SlideB) {
  auto take = [](TGlmSlide* Slide, TGlmObjectList& List) {
    if (!Slide) return;
    List.clear();
    const int32_t s = FirstSplitter(Slide);
    for (int32_t i = 0; i < s; ++i) List.push_back(Slide->GetChild(i));
  };
  take(SlideA, FirstLayerObjects);
  take(SlideB, SecondLayerObjects);
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

void ApplyView(T3DDrawer* Drawer, const TViewParams& P) {
  // The drawer's copy and the screen's setting must change together, as later code reads one or
  // the other.
  Drawer->View = P;
  if (Drawer->Screen) Drawer->Screen->SetViewParams(P);
}

}  // namespace

// Centres a slide's area in the viewport: a slide 800 wide in a viewport 1000 wide from 0 gets its
// origin at 100. The size comes from the object's own slide, which may differ from this one.
void TGlmSlide::GetLayerViewParams(TViewParams& Result, TGlmObject* Obj, const TViewParams& Source) {
  Result = Source;
  TGlmSlide* slide = Obj ? Obj->GetSlide() : nullptr;
  const TFloatPoint size = slide ? slide->Size : Size;
  const TRect& v = Source.Viewport;
  Result.ViewSize = size;
  Result.ViewOrigin = TFloatPoint{float(v.Left + (double(v.Right - v.Left) - size.X) / 2),
                                  float(v.Top + (double(v.Bottom - v.Top) - size.Y) / 2)};
}

// Draws backgrounds first, then queues the children. Outside a slide effect the second background
// and its objects are blended over the first ones.
void TGlmSlide::Draw(T3DDrawer* Drawer) {
  const TPictureJobOwner owner(this);
  // 1.
  TFloatPoint corners[4];
  GetScreenCorners(corners, 0);
  TViewParams vp = Drawer->View;
  // The screen's present view wins over the drawer's copy, and it is the one restored after the
  // layer.
  if (Drawer->Screen) Drawer->Screen->GetViewParams(vp);
  // 2.
  if (!InSlideEffect()) {
    // The part left to the first background, from 0 to 255. A mix of 0.25 gives 191, and the
    // second background is then laid over with 64.
    const uint8_t a = uint8_t(std::clamp((1.0 - double(SecondBackgroundMix)) * 255, 0.0, 255.0));
    TRenderTargetTexture* layer = nullptr;
    TViewParams rect;
    Drawer->GetViewParamsForRect(rect, vp);
    // The second slide's objects are drawn with their background into a layer at full strength,
    // and the layer is blended as one. Blending each object by itself would let the ones beneath
    // shine through.
    if (!SecondLayerObjects.empty()) {
      layer = Drawer->BeginLayer();
      ApplyView(Drawer, rect);
      DrawBackground(Drawer, corners, SecondBackground, 255);
      for (TGlmObject* o : SecondLayerObjects) Drawer->PushViewParams(o, rect);
      Drawer->EndLayer();
    }
    ApplyView(Drawer, vp);
    DrawBackground(Drawer, corners, Background, 255);
    for (TGlmObject* o : FirstLayerObjects) {
      TViewParams lp;
      GetLayerViewParams(lp, o, vp);
      Drawer->PushViewParams(o, lp);
    }
    if (!SecondLayerObjects.empty())
      Drawer->DrawLayer(layer, uint8_t(255 - a), TPoint{vp.Viewport.Left, vp.Viewport.Top});
    else
      DrawBackground(Drawer, corners, SecondBackground, uint8_t(255 - a));
  }
  // 3.
  UpdateParams(false);
  // 4.
  int32_t first = -1;
  // While a slide is rendered for an effect, the objects up to and including its splitter are left
  // out here; they belong to the part that is blended separately. With -1 the loop starts at the
  // first child.
  if (Drawer->RenderingEffectSlides && InSlideEffect()) first = FirstSplitter(this);
  // 5.
  for (int32_t i = first + 1; i < GetChildCount(); ++i) Drawer->PushViewParams(GetChild(i), vp);
}

void TGlmSlide::DrawBackground(T3DDrawer* Drawer, const TFloatPoint (&Corners)[4], const TBackgroundParams& Bg,
                               uint8_t Alpha) {
  if (Alpha == 0) return;
  // The area is drawn two units beyond each side, so no seam appears at the slide's edge. Three
  // corners are enough for the parallelogram.
  const TFloatPoint p0{Corners[0].X - 2, Corners[0].Y - 2};
  const TFloatPoint p1{Corners[1].X + 2, Corners[1].Y - 2};
  const TFloatPoint p3{Corners[3].X - 2, Corners[3].Y + 2};
  const T3DPoint u{p1.X - p0.X, p1.Y - p0.Y, 0};
  const T3DPoint v{p3.X - p0.X, p3.Y - p0.Y, 0};
  // The drawing alpha replaces the colour's own share, so the blend of two backgrounds depends on
  // Alpha alone.
  auto withAlpha = [Alpha](const TFColor& C) { return TFColorA{C.B, C.G, C.R, Alpha}; };
  switch (Bg.Style) {
    case 0: Drawer->FillParallelogram(p0, p1, p3, withAlpha(Bg.Color1)); break;
    case 1:
    case 2: {
      TFillParams fp;
      fp.Gradient = Bg.Style == 1 ? 6 : 5;
      fp.Colour1 = withAlpha(Bg.DisplayColor1);
      fp.Colour2 = withAlpha(Bg.DisplayColor2);
      Drawer->DrawQuadAntialiased(T3DPoint{p0.X, p0.Y, 0}, TFloatPoint{0, 0}, u, v, fp);
      break;
    }
    case 3: DrawBackgroundPicture(Drawer, Corners, Bg, Alpha); break;
    default: break;
  }
}

void TGlmSlide::DrawBackgroundPicture(T3DDrawer* Drawer, const TFloatPoint (&Corners)[4],
                                      const TBackgroundParams& Bg, uint8_t Alpha) {
  // Whole pixels keep the repeated pictures below from meeting at fractions.
  const double wPx = std::nearbyint(double(Corners[1].X) - Corners[0].X);
  const double hPx = std::nearbyint(double(Corners[3].Y) - Corners[0].Y);
  float w = 0, h = 0;
  Ref<TImage> image = GetBackgroundImage(Bg, w, h);
  // The negated tests also turn away NaN sizes, which would otherwise reach the tile counts. While
  // the picture is still being made nothing is drawn here.
  if (!image || !(w > 0) || !(h > 0) || !(Size.X > 0) || !(Size.Y > 0)) return;
  const TPoint isz = image->Params.Size;
  if (isz.X <= 0 || isz.Y <= 0) return;
  // Size of one copy on the screen: on a slide 800 wide drawn 1600 wide, a picture of width 400
  // takes 800.
  const double sx = wPx * w / Size.X, sy = hPx * h / Size.Y;
  const T3DPoint ax{float(sx / isz.X), 0, 0}, ay{0, float(sy / isz.Y), 0};
  const TFloatPoint centre{(Corners[0].X + Corners[2].X) / 2, (Corners[0].Y + Corners[2].Y) / 2};
  TImageDrawParams p = DefaultDrawImageParams;
  p.Opacity = float(Alpha / 255.0 * 100);
  if (BackgroundLut && Drawer->Screen) {
    // The picture's profile is turned into the display's through a volume
    // lookup, the same at both ends of the blend.
    if (!ColorGrades) ColorGrades = std::make_unique<std::vector<Ref<TRefObject>>>();
    if (ColorGrades->empty()) ColorGrades->resize(1);
    Ref<TRefObject>& slot = (*ColorGrades)[0];
    auto* grade = dynamic_cast<TColorGradeWrapper*>(slot.Get());
    if (!grade) {
      slot = New<TColorGradeWrapper>(nullptr);
      grade = static_cast<TColorGradeWrapper*>(slot.Get());
    }
    // The texture wrapper is kept in the slide's first grade slot and reused from frame to frame;
    // SetBackgroundLut empties that slot when the lookup changes.
    grade->UpdateTexture(Drawer->Screen, 3, BackgroundLut.Get());
    p.GradeMode = 1;
    p.GradeLut1 = grade->Texture;
    p.GradeLut2 = grade->Texture;
    p.GradeBlend = 0;
  }
  // Copies are laid out from the centre outwards until the slide is covered. A slide 800 wide with
  // a picture of 300 needs 2 on each side, five in a row, and at 100 % the outer ones fall beyond
  // the edge.
  const int32_t nx = int32_t(std::ceil(Size.X / w / 2)), ny = int32_t(std::ceil(Size.Y / h / 2));
  for (int32_t ix = -nx; ix <= nx; ++ix)
    for (int32_t iy = -ny; iy <= ny; ++iy)
      Drawer->DrawImage(image.Get(), T3DPoint{float(centre.X + ix * sx), float(centre.Y + iy * sy), 0},
                        TFloatPoint{isz.X / 2.0f, isz.Y / 2.0f}, ax, ay, p);
}

// ---------------------------------------------------------------------------
// Background pictures

// A slide keeps the pictures of two backgrounds (its own and the one it
// blends into during an effect).
constexpr size_t kKeptBackgrounds = 2;

namespace {

// Size and file name make up the key. The slide's own size is not in it, which is why
// ShareBackground compares the sizes itself.
String BackgroundKeyOf(const TBackgroundParams& Bg) {
  String size;
  FloatToSettingText(size, Bg.Size);
  return u"SlideBg: " + size + u":" + Bg.FileName;
}

// The size W × H in slide units of a picture of ImageSize on a slide of
// Slide: it covers the slide at 100 %.
void BackgroundSizeOn(const TFloatPoint& Slide, const TPoint& ImageSize, float BgSize, float& W, float& H) {
  W = 0;
  H = 0;
  if (ImageSize.X <= 0 || ImageSize.Y <= 0 || !(Slide.Y > 0)) return;
  const double k = double(BgSize) / 100;
  // The side that would fall short is matched and the other follows the picture's proportions. A
  // square picture on a slide of 800 × 600 becomes 800 × 800 at 100 %, and 400 × 400 at 50 %,
  // where it is repeated.
  if (double(Slide.X) / Slide.Y >= double(ImageSize.X) / ImageSize.Y) {
    W = float(k * Slide.X);
    H = float(double(W) * ImageSize.Y / ImageSize.X);
  } else {
    H = float(k * Slide.Y);
    W = float(double(H) * ImageSize.X / ImageSize.Y);
  }
}

// The lookup turning the picture's profile into the display's (nil when
// none is needed).
Ref<TBitmap> BackgroundLutOf(TGlmAccessorImage* Opened) {
  // Passing an identity table through the transform yields a table of that transform. Its 32 ×
  // 1024 pixels hold 32 steps for each of the three colours.
  Ref<TColorTransform> t = CreateColorTransform(Opened->Store->ColorProfile, GetDisplayProfile());
  if (!t) return nullptr;
  Ref<TSysBitmap> lut = CreateSysBitmap(32, 1024, pfR8G8B8);
  if (!lut) return nullptr;
  FillIdentityLut24(lut.Get());
  t->Transform(lut.Get());
  return lut;
}

// Opens the picture of Bg through Accessor and reduces it for a slide of
// Slide (steps 3 to 6 of finding a background picture); nothing made when
// it cannot be opened.
TMadeBackground MakeBackground(TFileAccessor* Accessor, const TBackgroundParams& Bg, const TFloatPoint& Slide,
                               const String& Key) {
  // Works from its arguments alone and touches no slide, so it can run on a picture job as well as
  // on the calling thread.
  TMadeBackground made;
  // Read before the picture is asked for, so memory that comes back while it is being opened is
  // not missed by the later retry.
  const int64_t generation = PictureBudgetGeneration();
  // 3.
  Ref<TGlmAccessorImage> opened = GetAccessorImage(Accessor, Bg.FileName);
  if (!opened) return made;
  // 4. Its pixels are read below at the level the slide needs.
  if (opened->Params.Size.X < 1 || opened->Params.Size.Y < 1) return made;
  // 5.
  if (!ColorManagementOff) {
    // Set even when no lookup is needed: a nil Lut with LutMade tells KeepBackground to drop an
    // older lookup.
    made.LutMade = true;
    made.Lut = BackgroundLutOf(opened.Get());
  }
  made.Image = opened;
  // One the budget could not open is opened again once memory came back.
  if (IsLoadErrorPicture(opened.Get(), Bg.FileName)) {
    made.Refusal.Note(generation);
    return made;
  }
  // 6. Halving stops at one pixel, also when the picture is given no size
  // on the slide. The reduced copy is made from the picture's level of its
  // size (never level 0 of a picture shown smaller), charged to the picture
  // budget first; one the budget cannot hold shows the load error.
  float w = 0, h = 0;
  BackgroundSizeOn(Slide, opened->Params.Size, Bg.Size, w, h);
  TPoint reducedSize = opened->Params.Size;
  int32_t level = 0;
  // A picture of 4000 × 3000 shown at 800 × 600 is halved to 2000 × 1500 and to 1000 × 750, then
  // stops, as the next half would be smaller than what is shown. The result thus stays at least as
  // large as needed.
  while (2 * double(w) <= reducedSize.X && 2 * double(h) <= reducedSize.Y &&
         (reducedSize.X > 1 || reducedSize.Y > 1)) {
    reducedSize = PictureLevelSize(reducedSize, 1);
    ++level;
  }
  if (level == 0) return made;
  TPictureCharge charge;
  Ref<TSysBitmap> reduced = NewRgbBitmap(reducedSize, charge);
  TBitmap* bitmap = nullptr;
  bool refused = !reduced;
  if (reduced) {
    try {
      // While this lives, a level the budget cannot hold comes back as the exception caught below,
      // so it can be told apart from a level that just cannot be read.
      TStrictPictureCharges strict;
      bitmap = opened->Store->GetLevelBitmap(level, pfR8G8B8, TSysBitmap::Class());
    } catch (const EPictureBudget&) {
      refused = true;
    }
  }
  // Refusal shows the load error and is noted for a retry. If reading or scaling fails for another
  // reason, the opened picture stays in use unreduced.
  if (refused) {
    made.Image = LoadErrorPicture(Bg.FileName);
    made.Refusal.Note(generation);
  } else if (bitmap && BilinearScaleBitmap(reduced.Get(), bitmap)) {
    made.Image = WrapBitmap(reduced.Get(), charge, Key);
  }
  return made;
}

// Hands the making of Bg's picture off; nil when the calling thread hands
// nothing off.
Ref<TBackgroundMaking> HandOffBackground(TFileAccessor* Accessor, const TBackgroundParams& Bg,
                                         const TFloatPoint& Slide, const String& Key) {
  Ref<TBackgroundMaking> making = New<TBackgroundMaking>();
  making->Key = Key;
  // The job reads through a clone, and the other values are captured by copy, so it depends
  // neither on the slide nor on the host's accessor.
  Ref<TFileAccessor> accessor = Accessor->Clone();
  const bool queued = HandOffPictureJob(
      [making, accessor, Bg, Slide, Key] {
        TMadeBackground made;
        try {
          made = MakeBackground(accessor.Get(), Bg, Slide, Key);
        } catch (...) {
          // An empty result still finishes the job; without it the slide would take the making for
          // one that is still running.
          made = TMadeBackground();  // nothing shown
        }
        making->Made.Finish(std::move(made));
      },
      [making] { making->Dropped = true; });
  return queued ? making : nullptr;
}

}  // namespace

// Gives nil with a size of 0 while the picture is being made or when it cannot be had. Callers
// simply ask again at the next frame.
Ref<TImage> TGlmSlide::GetBackgroundImage(const TBackgroundParams& Bg, float& W, float& H) {
  W = 0;
  H = 0;
  // 1.-2. A kept picture is found by its key, also one kept under its own
  // file name because it needed no reduction.
  const String key = BackgroundKeyOf(Bg);
  Ref<TImage> image = KeptBackground(key);
  if (!image) {
    if (!Host || !Host->Accessor) return nullptr;
    TMadeBackground made;
    if (!TakeBackgroundMade(key, Bg, made) || !made.Image) return nullptr;
    // 7.
    image = made.Image;
    KeepBackground(key, made);
  }
  // 8.
  GetBackgroundSize(image->Params.Size, Bg.Size, W, H);
  return image;
}

// False means still being made. True hands over what came out, which may be empty; the caller
// checks the image.
bool TGlmSlide::TakeBackgroundMade(const String& Key, const TBackgroundParams& Bg, TMadeBackground& Made) {
  auto it = std::find_if(BackgroundMakings.begin(), BackgroundMakings.end(),
                         [&](const Ref<TBackgroundMaking>& M) { return M->Key == Key; });
  // A job dropped before it ran will not deliver, so its entry is removed and the making starts
  // anew below.
  if (it != BackgroundMakings.end() && (*it)->Dropped) {
    BackgroundMakings.erase(it);
    it = BackgroundMakings.end();
  }
  if (it == BackgroundMakings.end()) {
    Ref<TBackgroundMaking> making;
    if (PictureWorkHandedOff()) making = HandOffBackground(Host->Accessor, Bg, Size, Key);
    // On a thread that makes its pictures itself, or when the job was not accepted, the picture is
    // made right here.
    if (!making) {
      Made = MakeBackground(Host->Accessor, Bg, Size, Key);
      return true;
    }
    // No more makings are held than pictures are kept; the oldest goes. Its job may still run, as
    // it holds its own reference.
    if (BackgroundMakings.size() >= kKeptBackgrounds) BackgroundMakings.erase(BackgroundMakings.begin());
    BackgroundMakings.push_back(std::move(making));
    return false;
  }
  if (!(*it)->Made.Take(Made)) return false;
  // A making that made nothing stays: it is not asked for again.
  if (Made.Image) BackgroundMakings.erase(it);
  return true;
}

// The three lists run in parallel, one index for picture, key and refusal, so entries must be
// added and erased in all of them together.
Ref<TImage> TGlmSlide::KeptBackground(const String& Key) {
  for (size_t i = 0; i < BackgroundImages.size(); ++i) {
    if (!BackgroundImages[i] || BackgroundKeys[i] != Key) continue;
    // An entry that shows a load error is given up once its refusal is over, and the nil result
    // makes the caller open the picture again.
    if (!BackgroundRefusals[i].Over()) return BackgroundImages[i];
    BackgroundImages.erase(BackgroundImages.begin() + ptrdiff_t(i));
    BackgroundKeys.erase(BackgroundKeys.begin() + ptrdiff_t(i));
    BackgroundRefusals.erase(BackgroundRefusals.begin() + ptrdiff_t(i));
    return nullptr;
  }
  return nullptr;
}

void TGlmSlide::KeepBackground(const String& Key, TMadeBackground& Made) {
  // Comes before the picture is stored, so that picture and lookup belong together at the next
  // drawing.
  if (Made.LutMade) SetBackgroundLut(Made.Lut);
  if (BackgroundImages.size() >= kKeptBackgrounds) {
    BackgroundImages.erase(BackgroundImages.begin());
    BackgroundKeys.erase(BackgroundKeys.begin());
    BackgroundRefusals.erase(BackgroundRefusals.begin());
  }
  BackgroundImages.push_back(Made.Image);
  BackgroundKeys.push_back(Key);
  BackgroundRefusals.push_back(Made.Refusal);
}

void TGlmSlide::SetBackgroundLut(const Ref<TBitmap>& Lut) {
  // The grading texture made from the old lookup reads it when it is
  // rebuilt: it goes with it, and the next drawing makes it anew.
  if (ColorGrades && !ColorGrades->empty()) (*ColorGrades)[0] = nullptr;
  BackgroundLut = Lut;
}

// Lets a slide take over a picture another slide of the same size has already reduced. The sizes
// must match exactly, since the reduction was chosen for them.
void TGlmSlide::ShareBackground(TGlmSlide* From) {
  if (!From || From == this || From->Size.X != Size.X || From->Size.Y != Size.Y) return;
  const String key = BackgroundKeyOf(From->Background);
  Ref<TImage> image = From->KeptBackground(key);
  if (!image || KeptBackground(key)) return;
  TMadeBackground made;
  made.Image = image;
  made.Lut = From->BackgroundLut;
  // Marked only when the lookup differs from the one held here; otherwise KeepBackground would
  // throw away a grading texture that is still right.
  made.LutMade = !ColorManagementOff && made.Lut.Get() != BackgroundLut.Get();
  KeepBackground(key, made);
}

void TGlmSlide::PrepareBackgrounds() {
  float w = 0, h = 0;
  // The results are dropped at once: the point is that the pictures end up in the kept list, or
  // their jobs get started.
  for (const TBackgroundParams* bg : {&Background, &SecondBackground})
    if (bg->Style == 3) GetBackgroundImage(*bg, w, h);
}

void TGlmSlide::GetBackgroundSize(const TPoint& ImageSize, float BgSize, float& W, float& H) const {
  BackgroundSizeOn(Size, ImageSize, BgSize, W, H);
}

// ---------------------------------------------------------------------------
// Textures made ahead

namespace {

// While a thread that makes pictures itself (the slide loader) makes a
// slide's resources, the textures of its next few pictures (their levels
// decoded, their tiles filled) are made side by side on workers of its
// own, up to one per worker ahead of the picture the thread has come to;
// the thread takes each in the objects' order once made, and goes on with
// the rest of that object (its shadow) itself. Only what the budget holds
// beside the textures still to come, well clear of its limit, is made
// ahead: near the limit the pictures are made one at a time, so which of
// them the budget lets show is unchanged. The workers are done before the
// slide's resources are, so they reach the screen only while the thread
// itself may.
class TTexturesAhead {
 public:
  explicit TTexturesAhead(std::vector<TGlmImage*> AImages)
      : Images(std::move(AImages)), Costs(Images.size(), 0), Made(Images.size(), kNotStarted),
        Jobs(New<TPictureJobs>()) {}
  // The jobs write to members of this object, so it must wait for those still running after
  // dropping the rest.
  ~TTexturesAhead() {
    Jobs->Abandon();
    Jobs->WaitIdle();
  }
  TTexturesAhead(const TTexturesAhead&) = delete;
  TTexturesAhead& operator=(const TTexturesAhead&) = delete;

  // Image's resources are about to be made on Drawer: its texture and those
  // of the next few are started (none once the screen went). True, once
  // made, when Image's texture was made ahead: its maker does not fill it
  // again.
  bool Reached(TGlmImage* Image, T3DDrawer* Drawer) {
    // Objects are reached in list order, so the search starts after those already passed. An image
    // that is not found, such as a button's, is made by its own maker.
    const auto at = std::find(Images.begin() + std::ptrdiff_t(Passed), Images.end(), Image);
    if (at == Images.end()) return false;
    const size_t index = size_t(at - Images.begin());
    // What lies behind no longer counts as ahead: its cost now shows in the budget's own figure or
    // was never used.
    for (; Passed <= index; ++Passed) Ahead -= std::exchange(Costs[Passed], 0);
    if (Drawer->IsReady()) {
      // The window runs from the picture just reached to one per worker beyond it: with 4 workers
      // at picture 3, pictures 3 to 7.
      const size_t last = std::min(Images.size() - 1, index + size_t(Jobs->MaxWorkers()));
      // Next moves on only after Start has dealt with a picture, so one stopped by the budget is
      // tried again at the next call.
      for (Next = std::max(Next, index); Next <= last; ++Next)
        if (!Start(Next, Drawer)) break;
    }
    std::unique_lock<std::mutex> guard(Lock);
    // Waits for this picture alone. One that was not started, or was dropped after a fault, gives
    // False and is made by the caller.
    Changed.wait(guard, [&] { return Made[index] != kStarted; });
    return Made[index] == kMade;
  }

 private:
  // A picture goes from not started to started and then to made or dropped; those Start passes
  // over stay not started.
  static constexpr uint8_t kNotStarted = 0, kStarted = 1, kMade = 2, kDropped = 3;

  // Starts the texture of picture Index: False when the budget leaves no
  // room for it now.
  bool Start(size_t Index, T3DDrawer* Drawer) {
    // Runs on the slide's thread, as it changes the object; only the texture itself is left to a
    // worker.
    TGlmImage* image = Images[Index];
    // As its own resources begin: the picture opened first.
    image->RetryRefusedPicture();
    image->ResolveImage();
    Ref<TImage> picture = image->Image;
    if (!picture || !picture->Store || !(image->Size.X > 0 && image->Size.Y > 0) ||
        IsLoadErrorPicture(picture.Get(), image->ImageName) || GetTexStore(picture.Get(), false))
      return true;
    // The same picture on another object of the slide: filled again by
    // that object's maker, as always.
    if (std::find(Pictures.begin(), Pictures.end(), picture->Store) != Pictures.end()) return true;
    TImageDrawParams params;
    image->GetDrawParams(params, Drawer);
    // The level at 4 bytes a pixel, and its texture: the whole tiles it is
    // cut into, with their mipmaps.
    const int32_t level = std::clamp(params.Level, 0, 30);
    // The sides are halved once per level and rounded up: 1001 pixels at level 1 give 501. The
    // result is at least 1.
    const int64_t w = std::max<int64_t>(1, (int64_t(picture->Params.Size.X) + (int64_t(1) << level) - 1) >> level);
    const int64_t h = std::max<int64_t>(1, (int64_t(picture->Params.Size.Y) + (int64_t(1) << level) - 1) >> level);
    const int64_t cost = w * h * 4 + TiledTextureBytes(TPoint{int32_t(w), int32_t(h)});
    const int64_t limit = PictureBudgetLimit();
    // An eighth of the limit, but no less than 64 megabytes, is kept free for what the thread
    // itself makes meanwhile.
    const int64_t margin = std::max(limit / 8, int64_t(64) << 20);
    if (PictureBudgetInUse() + Ahead + cost + margin > limit) return false;
    Ahead += cost;
    Costs[Index] = cost;
    Pictures.push_back(picture->Store);
    {
      std::lock_guard<std::mutex> guard(Lock);
      // Marked before the job is added: a quick worker could otherwise report its result first and
      // have it overwritten here.
      Made[Index] = kStarted;
    }
    auto settle = [this, Index](uint8_t State) {
      std::lock_guard<std::mutex> guard(Lock);
      Made[Index] = State;
      Changed.notify_all();
    };
    // The job holds a reference to the picture, so it survives even if the object lets go of it.
    // The drawer is used without one, which the wait in the destructor allows for.
    Jobs->Add([picture, params, Drawer, settle] {
      try {
        Drawer->UpdateCachedTexture(picture.Get(), params);
      } catch (...) {
        // Its maker meets the fault again and says so.
        settle(kDropped);
        return;
      }
      settle(kMade);
    });
    return true;
  }

  std::vector<TGlmImage*> Images;  // the plain pictures, in the order their resources are made
  std::vector<int64_t> Costs;      // of the textures started and not yet reached
  std::vector<const TBitmapStore*> Pictures;  // those started
  int64_t Ahead = 0;               // the sum of Costs
  size_t Passed = 0;               // pictures whose resources are being or were made
  size_t Next = 0;                 // the first picture not started
  std::mutex Lock;                 // guards Made
  std::condition_variable Changed;
  std::vector<uint8_t> Made;
  Ref<TPictureJobs> Jobs;
};

// Set while a TTexturesAheadScope lives on this thread; CreateDeviceResources of the images looks
// here to learn whether its texture was made ahead.
thread_local TTexturesAhead* CurrentTexturesAhead = nullptr;

// The pictures of Object and its children whose textures a slide makes
// from a level of theirs (not an animation's atlas, an effect buffer or a
// button's), in the order their resources are made.
void CollectPlainPictures(TGlmObject* Object, std::vector<TGlmImage*>& Found) {
  // The exact class name is compared, so derived kinds such as buttons are passed over. Their
  // children are still visited.
  if (std::strcmp(Object->ClassName(), "TGlmImage") == 0) {
    auto* image = static_cast<TGlmImage*>(Object);
    if (!image->Animated() && image->ReplaceWithEffectBuffer == 0) Found.push_back(image);
  }
  for (int32_t i = 0; i < Object->GetChildCount(); ++i) CollectPlainPictures(Object->GetChild(i), Found);
}

// Makes Slide's pictures with their textures made ahead while it lives,
// on a thread that makes pictures itself.
class TTexturesAheadScope {
 public:
  explicit TTexturesAheadScope(TGlmObject* Slide) : Outer(CurrentTexturesAhead) {
    // On a thread that hands picture work off, the jobs already run beside it and nothing is set
    // up. The same goes for fewer than two pictures, where nothing could run side by side.
    if (PictureWorkHandedOff()) return;
    std::vector<TGlmImage*> images;
    for (int32_t i = 0; i < Slide->GetChildCount(); ++i) CollectPlainPictures(Slide->GetChild(i), images);
    if (images.size() < 2) return;
    Own.emplace(std::move(images));
    CurrentTexturesAhead = &*Own;
  }
  // The pointer is put back before the member is destroyed, so no image can find the object while
  // it waits for its workers.
  ~TTexturesAheadScope() { CurrentTexturesAhead = Outer; }
  TTexturesAheadScope(const TTexturesAheadScope&) = delete;
  TTexturesAheadScope& operator=(const TTexturesAheadScope&) = delete;

 private:
  TTexturesAhead* Outer;
  std::optional<TTexturesAhead> Own;
};

}  // namespace

// The counterpart for threads that hand work off: decodes the texture levels of pictures already
// open before drawing asks for them. Pictures still being opened are passed over.
void TGlmSlide::HandOffPictureLevels() {
  if (!PictureWorkHandedOff()) return;
  std::vector<TGlmImage*> images;
  for (int32_t i = 0; i < GetChildCount(); ++i) CollectPlainPictures(GetChild(i), images);
  for (TGlmImage* image : images) {
    const Ref<TImage> picture = image->Image;
    if (!picture || !picture->Store || !(image->Size.X > 0 && image->Size.Y > 0) ||
        IsLoadErrorPicture(picture.Get(), image->ImageName))
      continue;
    // The key GetDrawParams gives the texture: its level and whether it is
    // premultiplied are what the level's decode depends on.
    TTexKey key;
    // Must equal the level GetDrawParams will use, or the decoded level would not be the one the
    // texture is filled from.
    key.Level = std::clamp(image->MipLevel, 0, 30);
    key.Premultiplied = picture->Params.PixelFormat && picture->Params.PixelFormat->HasAlpha;
    HandOffTextureLevel(picture.Get(), key);
  }
}

// Makes the slide's textures once per drawer and remembers the drawer when done. Failures are
// swallowed, since drawing makes what is still needed.
void TGlmSlide::CreateDeviceResources(T3DDrawer* Drawer) {
  if (!Drawer->IsReady() || Drawer == ResourceDrawer) return;
  try {
    // Geometry opens the pictures and chooses their mip levels, so it has to run before textures
    // are filled.
    UpdateGeometry(true);
    PrepareBackgrounds();
    if (Background.Style == 3) {
      float w = 0, h = 0;
      if (Ref<TImage> image = GetBackgroundImage(Background, w, h))
        Drawer->UpdateCachedTexture(image.Get(), DefaultDrawImageParams);
    }
    // Lives to the end of this block, so its workers are finished before the effect's resources
    // are handled below.
    TTexturesAheadScope ahead(this);
    TGlmObject::CreateDeviceResources(Drawer);
  } catch (...) {
    // A slide without its resources still draws what it can.
  }
  if (EffectFilter && EffectFilter->Effect && EffectFilter->Effect->TypeId == 12) {
    // Made once and kept with the effect: the detached reference now belongs to EffectFilter.
    if (!EffectFilter->Filter) {
      TRect r;
      Drawer->GetSlideRect(r);
      Ref<TDrawFilter> f = CreateTransitionFilter(r, EffectFilter->Effect, EffectFilter->Duration,
                                                  EffectFilter->SmoothLine, this);
      EffectFilter->Filter = f.Detach();
    }
    // An effect defined by a slide of the show renders that slide: it is
    // placed over this slide's rectangle and brought to the current moment
    // of the transition before its own resources are made.
    if (auto* slideFilter = dynamic_cast<TSlideEffFilter*>(EffectFilter->Filter)) {
      Drawer->GetSlideRect(slideFilter->DrawRect);
      // Progress is the share of the transition that has passed, 0.25 for 500 of 2000. SafeInverse
      // stands in for a plain division because the duration may be 0.
      slideFilter->SetProgress(float(EffectFilter->Time * SafeInverse(EffectFilter->Duration)));
      slideFilter->CreateDeviceResources(Drawer);
    }
  }
  // A slide left before all its resources were made makes the rest when
  // it is drawn.
  if (TSlideResourcesScope::Wanted()) ResourceDrawer = Drawer;
}

// ---------------------------------------------------------------------------
// Mouse

namespace {

// Sets the mouse state of a button (and its caption) or a text; True for
// those kinds.
bool SetMouseState(TGlmObject* Obj, uint8_t State) {
  if (std::strcmp(Obj->ClassName(), "TGlmText") == 0) {
    static_cast<TGlmText*>(Obj)->SetState(State);
    return true;
  }
  if (std::strcmp(Obj->ClassName(), "TGlmButton") == 0) {
    auto* button = static_cast<TGlmButton*>(Obj);
    button->SetState(State);
    if (button->Caption) button->Caption->SetState(State);
    return true;
  }
  return false;
}

// Clears the state of the whole subtree, so no object stays lit after the pointer has moved to
// another one.
void ResetHoverState(TGlmObject* Obj) {
  SetMouseState(Obj, 0);
  for (int32_t i = 0; i < Obj->GetChildCount(); ++i) ResetHoverState(Obj->GetChild(i));
}

}  // namespace

void TGlmSlide::ResetHoverStates() { ResetHoverState(this); }

// Finds the object under the pointer, updates its look and reports an action when a click is
// completed. The return value is the object hit, also when Action stays empty.
TGlmObject* TGlmSlide::HandleMouse(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Event,
                                   TGlmActionInfo& Action, bool Enabled) {
  // 1.
  ResetHoverStates();
  // 2.
  Action = EmptyActionInfo;
  // Other combinations of keys and buttons are ignored, though the hover states were already
  // cleared above. Of the two accepted values, 16 makes a move show the pressed look.
  if (!Enabled || (Shift != 0 && Shift != 16)) return nullptr;
  // 3.
  TFloatPoint local;
  TGlmObject* obj = HitTest(float(X), float(Y), local, THitFilter::Of<&AcceptsHit>());
  if (!obj) return nullptr;
  // 4.
  const TGlmActionInfo info = MakeActionInfoHook ? MakeActionInfoHook(obj->Action) : EmptyActionInfo;
  // 5-6. Buttons and texts with an action show hover and pressed states.
  const bool stateful =
      std::strcmp(obj->ClassName(), "TGlmButton") == 0 || std::strcmp(obj->ClassName(), "TGlmText") == 0;
  // A button or text without an action gives no feedback and is handled like the other objects
  // further down.
  if (stateful && info.Kind != akNone) {
    if (Event == 0) {
      SetMouseState(obj, Shift == 16 ? 2 : 1);
    } else if (Event == 1 && Button == 1) {
      SetMouseState(obj, 2);
      obj->SetPressed(true);
    } else if (Event == 2 && Button == 1) {
      SetMouseState(obj, 1);
      // The action belongs to the release, and only if this same object was pressed before.
      // Pressing one object and letting go over another triggers nothing.
      if (obj->Pressed) Action = info;
      obj->SetPressed(false);
    }
    return obj;
  }
  // 7.
  if (Event == 1) {
    obj->SetPressed(true);
  } else if (Event == 2) {
    if (obj->Pressed) Action = info;
    obj->SetPressed(false);
  }
  (void)Button;
  // 8.
  return obj;
}

// An object that lets clicks through is passed over, and the search goes on with what lies behind
// it.
bool TGlmSlide::AcceptsHit(TGlmObject* Obj) { return !Obj->TranspForClick; }

// ---------------------------------------------------------------------------
// Image object: layout

bool SameBorderParams(const TBorderParams& A, const TBorderParams& B) {
  // Compares each setting that affects the layout or look, floats exactly. A field added to
  // TBorderParams must be added here, or SetBorderParams would ignore its changes.
  return A.EnableBorder == B.EnableBorder && A.EnableCrop == B.EnableCrop && A.EnableAspect == B.EnableAspect &&
         A.BorderWidth == B.BorderWidth && std::memcmp(&A.BorderColor, &B.BorderColor, sizeof(TFColorA)) == 0 &&
         std::equal(std::begin(A.CropRect), std::end(A.CropRect), std::begin(B.CropRect)) && A.Aspect == B.Aspect &&
         A.FrameSize == B.FrameSize && SameFloatPoint(A.FrameOffset, B.FrameOffset);
}

// Makes a source rectangle usable: at least some width and height, inside the picture and not
// inverted. What cannot be repaired becomes the whole picture.
void NormaliseSourceRect(TFloatRect& R, int32_t Width, int32_t Height) {
  const float w = float(Width), h = float(Height);
  // A side of no width is given one pixel, to the right if there is room and else to the left: in
  // a picture 100 wide, 50 to 50 becomes 50 to 51, and 100 to 100 becomes 99 to 100.
  if (R.Right - R.Left < 0.001f) {
    if (w - R.Right >= 1.01f)
      R.Right += 1;
    else
      R.Left -= 1;
  }
  if (R.Bottom - R.Top < 0.001f) {
    if (h - R.Bottom >= 1.01f)
      R.Bottom += 1;
    else
      R.Top -= 1;
  }
  const bool inverted = IsFloatRectEmptyOrNaN(R);
  R = TFloatRect{std::max(R.Left, 0.0f), std::max(R.Top, 0.0f), std::min(R.Right, w), std::min(R.Bottom, h)};
  if (inverted || IsFloatRectEmptyOrNaN(R)) R = TFloatRect{0, 0, w, h};
}

// Works out which part of the picture is shown, in the order aspect, zoom and pan, crop, and how
// wide its border is. Each step starts from the frame the one before has left.
void ComputeBorderLayout(const TBorderParams& P, int32_t Width, int32_t Height, float Scale, TFloatRect& Rect,
                         float& BorderWidth) {
  // Scale stretches the width only, for pixels that are not square. The proportions are worked out
  // on the stretched picture and the sides divided by it again at the end.
  const double s = Scale <= 0.001f ? 1.0 : double(Scale);
  const double W = Width * s, H = Height;
  double l = 0, t = 0, r = W, b = H;
  double fw = W, fh = H, frameHeight = H;
  if (P.EnableAspect) {
    const double a = W > 0 && H > 0 ? W / H : 1;
    const double A = P.Aspect <= 0.001f ? a : double(P.Aspect);
    // A frame narrower than the picture keeps the full height and is centred: 1600 × 900 with
    // aspect 1 gives 350 to 1250. A wider one keeps the full width: aspect 2 gives 50 to 850 in
    // height.
    if (A <= a) {
      l = (W - H * A) / 2;
      r = (W + H * A) / 2;
    } else {
      t = (H - W / A) / 2;
      b = (H + W / A) / 2;
    }
    // Taken before the zoom, so the border keeps its width while the picture is zoomed.
    frameHeight = b - t;
    double size = P.FrameSize;
    // A size outside the range, NaN included, counts as no zoom; the frame therefore cannot grow
    // beyond the aspect frame.
    if (!(size >= 0.001 && size <= 100)) size = 100;
    fw = (r - l) * size / 100;
    fh = (b - t) * size / 100;
    const double cx = (l + r) / 2, cy = (t + b) / 2;
    const double ox = std::clamp(double(P.FrameOffset.X), -100.0, 100.0);
    const double oy = std::clamp(double(P.FrameOffset.Y), -100.0, 100.0);
    // An offset of 100 brings the frame to the picture's edge and 0 leaves it in the middle. For a
    // width of 1600 and a frame of 800, 50 moves the left side from 400 to 600.
    l = cx - fw / 2 + (W - fw) / 2 * ox / 100;
    r = l + fw;
    t = cy - fh / 2 + (H - fh) / 2 * oy / 100;
    b = t + fh;
  }
  // The width is a percentage of the frame's height and the same on all sides: 1.5 on a height of
  // 900 gives 13.5.
  BorderWidth = P.EnableBorder ? float(frameHeight * P.BorderWidth / 100) : 0;
  if (P.EnableCrop) {
    // The four crop values are percentages of the zoomed frame, taken off left, top, right and
    // bottom.
    l += P.CropRect[0] / 100.0 * fw;
    t += P.CropRect[1] / 100.0 * fh;
    r -= P.CropRect[2] / 100.0 * fw;
    b -= P.CropRect[3] / 100.0 * fh;
  }
  Rect = TFloatRect{float(l / s), float(t), float(r / s), float(b)};
  NormaliseSourceRect(Rect, Width, Height);
}

void ReadBorderKeys(TIniList* Node, TBorderParams& Border) {
  TIniList* n = Node;
  Border.EnableBorder = GetBool(FindItem(n, u"EnableBorder"), false);
  Border.EnableCrop = GetBool(FindItem(n, u"EnableCrop"), false);
  Border.EnableAspect = GetBool(FindItem(n, u"EnableAspect"), false);
  Border.BorderWidth = float(GetFloat(FindItem(n, u"BorderWidth"), 1.5));
  Border.BorderColor = ReadItemColor(FindItem(n, u"BorderColor"), TFColorA{255, 255, 255, 255});
  TFloat4 crop;
  ReadItemFloat4(crop, FindItem(n, u"CropRect"), TFloat4{0, 0, 0, 0});
  std::copy(crop.begin(), crop.end(), Border.CropRect);
  Border.Aspect = float(GetFloat(FindItem(n, u"Aspect"), 0));
  // Zoom and pan are not read from these keys. UpdateGeometry fills them from the animated
  // parameters, in the second copy.
  Border.FrameSize = 100;
  Border.FrameOffset = TFloatPoint{0, 0};
}

// Only the colour is converted; its alpha passes through. Without a border the conversion is
// spared.
TFColorA BorderDisplayColorOf(const TBorderParams& Border) {
  if (!Border.EnableBorder || ColorManagementOff) return Border.BorderColor;
  const TFColor src{Border.BorderColor.B, Border.BorderColor.G, Border.BorderColor.R};
  TFColor dst;
  TransformColor(nullptr, dst, src);
  return TFColorA{dst.B, dst.G, dst.R, Border.BorderColor.A};
}

// ---------------------------------------------------------------------------
// Image object

void TGlmImage::InitDefaults() {
  // Runs at the end of Construct, before the properties are read, so the layout code finds defined
  // values.
  Antialiased = 1;
  Filtering = 2;
  BorderParams = TBorderParams{};
  FrameBorderParams = BorderParams;
  Animation = DefaultImageAnimationParams;
  MipLodBias = -0.5f;
  ImageIndex = kNoImageIndex;
  // No texture uploaded yet; UpdateMipLevel lets the value hold back the level only when it is
  // above 0.
  UploadedLevel = -1;
}

// A picture opened on a picture job (reading it may decode its opening
// level): the job leaves it here until its object takes it.
class TPictureOpening : public TRefObject {
  KV_CLASS(TPictureOpening)
 public:
  String Name;
  THandedOffResult<Ref<TImage>> Made;

  // Hands the opening of Name through a clone of Accessor off (Kind names
  // the work, see HandOffPictureJob); nil when the calling thread hands no
  // picture work off.
  static Ref<TPictureOpening> HandOff(TFileAccessor* Accessor, const String& Name, const char* Kind) {
    if (!PictureWorkHandedOff()) return nullptr;
    // Both the object and the job hold a reference, so either may let go first.
    Ref<TPictureOpening> opening = New<TPictureOpening>();
    opening->Name = Name;
    Ref<TFileAccessor> accessor = Accessor->Clone();
    const bool queued = HandOffPictureJob(
        [opening, accessor, Name] {
          Ref<TImage> picture;
          try {
            picture = GetAccessorImage(accessor.Get(), Name);
          } catch (...) {
            // Opened as nothing.
          }
          // A failed opening is finished with nil, so the object learns that the job is over and
          // can show the load error.
          opening->Made.Finish(std::move(picture));
        },
        [opening] { opening->Dropped = true; }, Kind);
    return queued ? opening : nullptr;
  }
  // The job was dropped unrun (its slide gone): asked again when wanted.
  std::atomic<bool> Dropped{false};
  bool IsDone() { return Made.IsDone(); }
  // Once the job is done: True with the picture opened.
  bool Take(Ref<TImage>& Result) { return Made.Take(Result); }
};

void TGlmImage::Dispose() {
  // Lets go of the opening without waiting for it: the job has its own reference and its result is
  // dropped.
  FreeAndNil(Opening);
  Image = nullptr;
  PreviousImage = nullptr;
  ReleaseShadow();
  ColorLut = nullptr;
  TGlmObject::Dispose();
}

// Drops the shadow, the noted refusal and the job that was making one, so nothing made for an
// earlier picture can arrive later.
void TGlmImage::ReleaseShadow() {
  if (Shadow) Shadow->Release();
  Shadow = nullptr;
  ShadowRefusal.Clear();
  FreeAndNil(ShadowJob);
}

bool TGlmImage::TakeShadowMade() {
  Ref<TShadow> made;
  if (!ShadowJob || !ShadowJob->Take(made)) return false;
  // A job that made no shadow stays as the mark of the parameters that
  // give none: they are not asked for again at every frame.
  if (!made) return false;
  // Frees the job as well, which is why the shadow was taken out of it first.
  ReleaseShadow();
  Shadow = made.Detach();
  NoteShadowRefusal();
  return true;
}

void TGlmImage::NoteShadowRefusal() {
  ShadowRefusal.Clear();
  if (Shadow) ShadowRefusal = Shadow->Refusal;
}

void TGlmImage::RetireImage() {
  // The old picture stays referenced until TakeImage has a new one. With Image nil, ResolveImage
  // opens a picture again.
  if (Image) PreviousImage = std::move(Image);
}

// Reads the image's own keys through the setters, which act only on real changes, and leaves the
// common ones to the base class at the end. A reload with the same name thus keeps the open
// picture.
void TGlmImage::ReadProperties(TGlmObjectProps* AProps, bool Reload) {
  TIniList* n = AProps->Node;
  SetAntialiased(GetBool(FindItem(n, u"Antialiased"), true));
  static const String filterings[] = {u"Nearest", u"Bilinear", u"Default"};
  SetFiltering(uint8_t(GetEnum(FindItem(n, u"Filtering"), filterings, true, 2)));
  TIniItem* name = FindItem(n, u"ImageName");
  SetImageName(name ? GetString(name) : String());
  SetMipLodBias(float(GetFloat(FindItem(n, u"MipLodBias"), 0)));
  ReplaceWithEffectBuffer = uint8_t(GetInteger(FindItem(n, u"ReplaceWithEffectBuffer"), 0));

  TBorderParams border;
  ReadBorderKeys(n, border);
  SetBorderParams(border);
  // The zoomed copy starts from the same settings; UpdateGeometry changes only its frame fields.
  FrameBorderParams = border;
  BorderDisplayColor = BorderDisplayColorOf(border);

  TImageAnimationParams anim = DefaultImageAnimationParams;
  anim.Enabled = GetBool(FindItem(n, u"AnimEnable"), false);
  // A grid of no cells would divide by zero: such sides read as one cell.
  anim.Columns = std::max(GetInteger(FindItem(n, u"AnimColumns"), 1), 1);
  anim.Rows = std::max(GetInteger(FindItem(n, u"AnimRows"), 1), 1);
  anim.RepCount = GetInteger(FindItem(n, u"AnimRepCount"), 0);
  anim.Offset = GetFloat(FindItem(n, u"AnimOffset"), 0);
  anim.Count = std::min(GetInteger(FindItem(n, u"AnimCount"), 0), kMaxAnimationFrames);
  ParseAnimationPercents(GetBytes(FindItem(n, u"AnimInterval")), anim);
  SetAnimationParams(anim);
  ImageIndex = GetInteger(FindItem(n, u"ImageIndex"), kNoImageIndex);
  SetRestoreAlpha(GetBool(FindItem(n, u"RestoreAlpha"), false));

  // At the first loading no picture is open yet and TakeImage does this later; on a reload it has
  // to be done here.
  if (Image) AProps->UpdateAspect(TFloatPoint{float(ImageSize.X), float(ImageSize.Y)});
  TGlmObject::ReadProperties(AProps, Reload);
}

void TGlmImage::SetAntialiased(bool Value) {
  if (bool(Antialiased) == Value) return;
  Antialiased = Value;
  ContentChanged() = true;
}

void TGlmImage::SetFiltering(uint8_t Value) {
  if (Filtering == Value) return;
  Filtering = Value;
  ContentChanged() = true;
}

void TGlmImage::SetMipLodBias(float Value) {
  if (MipLodBias == Value) return;
  MipLodBias = Value;
  ContentChanged() = true;
}

void TGlmImage::SetImageName(const String& Value) {
  if (ImageName == Value) return;
  ImageName = Value;
  RetireImage();
  ContentChanged() = true;
}

void TGlmImage::SetRestoreAlpha(bool Value) {
  if (bool(RestoreAlpha) == Value) return;
  RestoreAlpha = Value;
  // The flag changes the name ResolveImage asks for, so the present picture is no longer the right
  // one.
  RetireImage();
  ContentChanged() = true;
}

void TGlmImage::SetBorderParams(const TBorderParams& Value) {
  if (SameBorderParams(BorderParams, Value)) return;
  BorderParams = Value;
  ContentChanged() = true;
  UpdateLayout();
}

void TGlmImage::SetAnimationParams(const TImageAnimationParams& Value) {
  if (SameImageAnimationParams(Animation, Value)) return;
  // Switching the animation on or off can change the picture itself, since an animated GIF is
  // opened as an atlas of its frames. Other settings only change how it is used.
  if (Animation.Enabled != Value.Enabled) RetireImage();
  Animation = Value;
  ContentChanged() = true;
  UpdateLayout();
}

// An effect buffer reports the object's size, which UpdateGeometry set to the slide's. An image
// with no picture yet reports 0 × 0.
TPoint TGlmImage::GetImageSize() {
  if (ReplaceWithEffectBuffer > 0) return TPoint{RoundToInt(Size.X), RoundToInt(Size.Y)};
  return Image ? ImageSize : TPoint{0, 0};
}

// Sets the object's size from its picture, border and aspect, without zoom. While there is no
// picture the earlier sizes stay, so the layout does not collapse when one is replaced.
void TGlmImage::UpdateLayout() {
  if (!Image) return;
  if (!Animated()) {
    BorderParams.FrameSize = 100;
    BorderParams.FrameOffset = TFloatPoint{0, 0};
    const TPoint ps = GetImageSize();
    TFloatRect r;
    float b = 0;
    ComputeBorderLayout(BorderParams, ps.X, ps.Y, 1, r, b);
    ContentRect = r;
    // The border lies outside the picture's part and counts twice: 1000 × 800 with a border of 12
    // gives 1024 × 824.
    OuterSize = TFloatPoint{r.Right - r.Left + 2 * b, r.Bottom - r.Top + 2 * b};
    Size = OuterSize;
    BorderSize = TFloatPoint{b, b};
    ShadowRect = r;
  } else {
    // An animated image is as large as one cell, while ContentRect spans the whole atlas; its
    // border is left out.
    Size = TFloatPoint{float(ImageSize.X) / float(Animation.Columns), float(ImageSize.Y) / float(Animation.Rows)};
    OuterSize = Size;
    BorderSize = TFloatPoint{0, 0};
    ContentRect = TFloatRect{0, 0, float(ImageSize.X), float(ImageSize.Y)};
  }
}

// Builds the name of the picture from the object's settings and opens it, on a job where this
// thread hands work off. With a picture present it returns at once, so it may be called at each
// geometry pass.
void TGlmImage::ResolveImage() {
  if (Image) return;
  TGlmSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) return;
  String name;
  const bool effectBuffer = ReplaceWithEffectBuffer > 0;
  if (effectBuffer) {
    const String n = IntToStr(ReplaceWithEffectBuffer);
    // For an effect buffer the name carries the design size instead of a file, so it is replaced
    // here.
    ImageName = IntToStr(host->DesignSize.X) + u", " + IntToStr(host->DesignSize.Y);
    TGlmSlide* slide = GetSlide();
    if (slide && slide->IsEffectSource) {
      name = u"SlideEffectBuffer:" + n + u", " + ImageName;
    } else {
      const TPoint s = host->GetSlideSize();
      name = u"EffectResource:" + n + u", " + IntToStr(s.X) + u", " + IntToStr(s.Y) + u", " + ImageName;
    }
  } else {
    // The prefix and the ending are instructions to the opener: ResolveResource makes a mask for
    // the first, and the second asks for the frames of an animation in one picture.
    name = RestoreAlpha ? u"Mask: " + ImageName : ImageName;
    if (Animated() && name.ends_with(u".gif")) name += u"|framesatlas";
  }
  // The picture, or the effect buffer, is taken once open; nothing is
  // drawn until then. A picture whose opening on a job gave nothing shows
  // the load error rather than being asked for again at every frame.
  const bool handedOff = PictureWorkHandedOff();
  Ref<TImage> opened;
  if (!OpenPicture(host->Accessor, name, opened)) return;
  if (!opened && handedOff && !effectBuffer) opened = LoadErrorPicture(ImageName);
  TakeImage(std::move(opened), effectBuffer);
}

// False means not yet, or not wanted any more; True settles the matter, also with nil.
bool TGlmImage::OpenPicture(TFileAccessor* Accessor, const String& Name, Ref<TImage>& Result, const char* Kind) {
  if (PictureWorkHandedOff()) {
    // A picture another object has already open is taken straight away, and a job started earlier
    // for it becomes pointless.
    Result = FindOpenAccessorImage(Accessor, Name);
    if (Result) {
      FreeAndNil(Opening);
      return true;
    }
    // A job dropped unrun (its slide gone) is handed off again when wanted.
    if (Opening && (Opening->Name != Name || Opening->Dropped)) FreeAndNil(Opening);
    if (!Opening) Opening = TPictureOpening::HandOff(Accessor, Name, Kind).Detach();
    if (Opening) {
      if (!Opening->Take(Result)) return false;
      FreeAndNil(Opening);
      return true;
    }
  }
  return TSlideResourcesScope::Open(Accessor, Name, Result);
}

void TGlmImage::ShowLoadErrorIfRefused() {
  // A picture made here that its maker could not make for want of room
  // (its refused picture): made again once memory came back, also when it
  // came back before this look.
  if (Image && Image->Store && MakesItsPicture() && ShowsLoadError(Image.Get())) {
    if (!Refusal.Noted()) Refusal.Note(Image->Store->RefusedGeneration);
    return;
  }
  if (!Image || !Image->Store || !Image->Store->IsRefused() || IsLoadErrorPicture(Image.Get(), ImageName)) return;
  // Read before TakeImage, which replaces the picture and clears and perhaps renews the refusal;
  // the value noted afterwards is that of the picture that was refused.
  const int64_t generation = Image->Store->RefusedGeneration;
  // A picture made here is no file that could not be read: it stays, drawn
  // once memory came back (its store makes what was refused again then).
  if (!MakesItsPicture()) TakeImage(LoadErrorPicture(ImageName), false);
  Refusal.Note(generation);
  ContentChanged() = true;
}

// Does nothing until the noted refusal is over. It must run before ResolveImage, which opens a
// picture only when there is none.
void TGlmImage::RetryRefusedPicture() {
  if (!Refusal.Over()) return;
  Refusal.Clear();
  ContentChanged() = true;
  if (MakesItsPicture() && Image && !ShowsLoadError(Image.Get())) return;
  // The load error goes for good: held, it would keep the accessor's entry
  // of a picture whose opening was refused, and be answered again.
  Image = nullptr;
  PreviousImage = nullptr;
}

void TGlmImage::TakeImage(Ref<TImage> Picture, bool effectBuffer) {
  // From here the object works with the new picture: what was derived from the old one, its
  // lookup, sizes and layout, is replaced below.
  Image = std::move(Picture);
  // A picture the budget refused before is tried again by an object that
  // takes it anew (its slide shown again), not at every frame.
  if (Image && Image->Store) Image->Store->Refused = false;
  // A picture that could not be opened (past the budget) is tried again
  // once memory came back.
  Refusal.Clear();
  if (Image && IsLoadErrorPicture(Image.Get(), ImageName)) Refusal.Note();
  if (Image) Props->UpdateAspect(TFloatPoint{float(Image->Params.Size.X), float(Image->Params.Size.Y)});
  PreviousImage = nullptr;
  ColorLut = nullptr;
  if (Image) {
    ImageSize = Image->Params.Size;
    Size = TFloatPoint{float(ImageSize.X), float(ImageSize.Y)};
    if (!effectBuffer && !ColorManagementOff) {
      // The lookup turns the picture's own profile into the transform's default target. Effect
      // buffers hold colours that are already converted and get none.
      if (Ref<TColorTransform> t = CreateColorTransform(Image->Store ? Image->Store->ColorProfile : nullptr, nullptr)) {
        Ref<TSysBitmap> lut = CreateSysBitmap(32, 1024, pfR8G8B8);
        FillIdentityLut24(lut.Get());
        t->Transform(lut.Get());
        ColorLut = std::move(lut);
      }
    }
  }
  UpdateLayout();
  // Tells UpdateShadow that a shadow made from the former picture is out of date.
  ImageChanged = 1;
}

// Finds the cell for the record's current time. With intervals of 100 and 100, time 100 still
// shows cell 0, 150 shows cell 1, and 250 is in the second pass and shows cell 0.
int32_t TGlmImage::GetFrameIndex() {
  const TImageAnimationParams& a = Animation;
  if (!a.Enabled || (a.Columns == 1 && a.Rows == 1) || a.Intervals.empty()) return 0;
  // Only the cells cycle; a negative interval counts as none, and a cycle
  // that takes no time shows the first frame.
  const int64_t cells = int64_t(a.Columns) * a.Rows;
  // Limited by the grid, the stated count and the intervals given, so neither the atlas nor the
  // list is read past its end.
  const int32_t frames = int32_t(std::min<int64_t>({cells, int64_t(a.Count), int64_t(a.Intervals.size())}));
  if (frames <= 0) return 0;
  double cycle = 0;
  for (int32_t i = 0; i < frames; ++i) cycle += std::max(a.Intervals[size_t(i)], 0);
  if (cycle <= 0) return 0;
  double t = std::max(Props->CurrentTime - a.Offset, 0.0);
  // A frame stays up to and including the end of its interval, so time
  // exactly at the end of a pass still shows that pass's last frame.
  double passes = std::ceil(t / cycle) - 1;
  if (passes > 0) {
    // After the wanted number of passes the last cell stays; a count of 0 or less repeats without
    // end.
    if (a.RepCount > 0 && passes >= a.RepCount) return frames - 1;
    t -= passes * cycle;
  }
  double acc = std::max(a.Intervals[0], 0);
  int32_t i = 0;
  while (t > acc && i < frames - 1) {
    ++i;
    acc += std::max(a.Intervals[size_t(i)], 0);
  }
  return i;
}

bool TGlmImage::IsModified() {
  // A picture opened off this thread is taken when the geometry is next
  // brought up to date.
  if (ContentChanged() || LayoutChanged() || GetFrameIndex() != FrameIndex || (Opening && Opening->IsDone()) ||
      Refusal.Over() || ShadowRefusal.Over())
    return true;
  if (Children)
    for (TGlmObject* c : *Children)
      if (c->IsModified()) return true;
  return false;
}

void TGlmImage::UpdateParams(bool WithChildren) {
  // The cell drawn is remembered, so IsModified notices when the time calls for another.
  FrameIndex = GetFrameIndex();
  TGlmObject::UpdateParams(WithChildren);
}

void TGlmImage::UpdateGeometry(bool WithChildren) {
  // A slide left while it is made ahead opens no more pictures: those left
  // are opened when it is drawn.
  if (TSlideResourcesScope::Wanted()) {
    // In this order: a refused picture is let go, then opened again, and the shadow is made from
    // what came. The base class follows, since its layout needs the picture's size.
    RetryRefusedPicture();
    ResolveImage();
    UpdateShadow();
  }
  TGlmObject::UpdateGeometry(WithChildren);
}

// Chooses the smallest stored level of the picture that still serves the size it is shown at, so
// large pictures are not decoded whole for small places.
void TGlmImage::UpdateMipLevel(float PixelScale) {
  TFloatPoint shown = DisplaySize;
  if (!(shown.X > 0 && shown.Y > 0)) {
    // The display-size pass measures at the key frames; a slide without any
    // leaves DisplaySize empty, but then nothing on it moves and the size
    // the picture has now is the size it is shown at. Without this the
    // picture would be decoded and uploaded whole however small it is shown.
    TGlmObject* root = this;
    while (root->Parent) root = root->Parent;
    auto* slide = dynamic_cast<TGlmSlide*>(root);
    // During the sweep the sizes are not final, and with key frames an empty size means not
    // measured; in both cases the level stays as it is.
    if (!slide || !slide->NoKeyFrames || slide->Measuring) return;
    double x = 0, y = 0, depth = 0;
    CurrentExtent(x, y, depth);
    const double factor = PerspectiveFactor(depth);
    shown = TFloatPoint{float(x * factor), float(y * factor)};
    if (!(shown.X > 0 && shown.Y > 0)) return;
  }
  int32_t level = 0;
  if (!Animated()) {
    const double pw = std::max(std::nearbyint(double(shown.X) * PixelScale), 1.0);
    const double ph = std::max(std::nearbyint(double(shown.Y) * PixelScale), 1.0);
    // Larger values would not fit the integers passed on; the full picture is used then.
    if (pw < 2147483647.0 && ph < 2147483647.0) {
      const TPoint size{RoundToInt(ContentRect.Right - ContentRect.Left), RoundToInt(ContentRect.Bottom - ContentRect.Top)};
      level = MipLevelForSize(size, int32_t(pw), int32_t(ph));
    }
  }
  // Once a reduced level is in a texture, the image does not go back to a finer one, which would
  // mean uploading it again.
  if (UploadedLevel > 0 && UploadedLevel > level) level = UploadedLevel;
  MipLevel = level;
}

// Collects everything the drawer needs to draw or to look up the texture. Uploading uses the same
// method, so the texture made ahead is the one drawing asks for.
void TGlmImage::GetDrawParams(TImageDrawParams& P, T3DDrawer* Drawer) {
  P = DefaultDrawImageParams;
  const bool animated = Animated();
  P.SmoothEdges = Antialiased && !animated;
  // Pictures with an alpha channel hold colours already multiplied by it, and blending has to know
  // that.
  P.Premultiplied = Image && Image->Params.PixelFormat && Image->Params.PixelFormat->HasAlpha;
  P.Opacity = GetContentOpacity();
  P.Filter = Filtering;
  P.Tinted = true;
  P.TintColour = TFColor{255, 255, 255};
  P.Level = MipLevel;
  P.MipLodBias = MipLodBias;
  P.UseAtlas = animated;
  P.Columns = animated ? Animation.Columns : 1;
  P.Rows = animated ? Animation.Rows : 1;
  if (BorderParams.EnableBorder && !animated) std::memcpy(&P.Extra, &BorderDisplayColor, sizeof(P.Extra));
  TColorGradeInfo grade;
  GetColorGrade(grade, Drawer);
  P.GradeBlend = grade.Weight;
  P.GradeLut1 = grade.Texture1;
  P.GradeLut2 = grade.Texture2;
  P.GradeMode = grade.Kind;
}

// Draws shadow, border and picture, in this order, so each covers the one before. What is not
// ready is left out of the frame.
void TGlmImage::DrawContent(T3DDrawer* Drawer) {
  ShowLoadErrorIfRefused();
  TakeShadowMade();
  const float opacity = TGlmObject::GetOpacity();
  if (opacity == 0 || !Image) return;
  // Nothing stands for a picture made here that was refused.
  if (MakesItsPicture() && ShowsLoadError(Image.Get())) return;
  const bool animated = Animated();
  // 1. The picture's part fills the object's rectangle inside the border.
  float sx = 1, sy = 1;
  if (!animated) {
    // OuterSize follows the zoom and Size does not, so their ratio stretches the visible part over
    // the object's full rectangle.
    if (OuterSize.X != 0) sx = Size.X / OuterSize.X;
    if (OuterSize.Y != 0) sy = Size.Y / OuterSize.Y;
  }
  const T3DPoint u{Transform.AxisU.X * sx, Transform.AxisU.Y * sx, Transform.AxisU.Z * sx};
  const T3DPoint v{Transform.AxisV.X * sy, Transform.AxisV.Y * sy, Transform.AxisV.Z * sy};
  // Leads from the object's corner back to its origin, the form in which shadow and border expect
  // their anchor.
  const TFloatPoint back{-CornerOffset.X, -CornerOffset.Y};
  // 2.
  if (ShadowEnable && Shadow) {
    // The shadow's distance follows the object's size: three times the height for a button, else
    // the side of a square of the same area.
    Shadow->DistanceScale = std::strcmp(ClassName(), "TGlmButton") == 0 ? Size.Y * 3 : std::sqrt(Size.X * Size.Y);
    Shadow->Draw(Drawer, Transform.Origin, back, u, v, ShadowDistance, float(ShadowAngle),
                 opacity * ShadowOpacity / 100, ShadowDisplayColor);
  }
  // 3-4.
  TImageDrawParams p;
  GetDrawParams(p, Drawer);
  TFloatPoint anchor;
  if (!animated) {
    p.SourceRect = ContentRect;
    // The point of the picture that falls on the object's origin. For 100 × 80 without border or
    // zoom and with a centred pivot the corner offset is -50, -40 and the anchor 50, 40, the
    // picture's middle.
    anchor = TFloatPoint{ContentRect.Left - (CornerOffset.X + BorderSize.X) / sx,
                         ContentRect.Top - (CornerOffset.Y + BorderSize.Y) / sy};
  } else {
    FrameIndex = GetFrameIndex();
    // Cells are counted along the rows: frame 5 with 4 columns is column 1, row 1.
    const int32_t column = FrameIndex % Animation.Columns, row = FrameIndex / Animation.Columns;
    TFloatRect r;
    TileCellRect(r, ImageSize.X, ImageSize.Y, Animation.Columns, Animation.Rows, column, row);
    // In the atlas texture the cells lie further apart, as with a margin of one pixel round each:
    // column 0 is shifted by 1, column 1 by 3.
    const float dx = float(2 * column + 1), dy = float(2 * row + 1);
    p.SourceRect = TFloatRect{r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
    anchor = TFloatPoint{p.SourceRect.Left - CornerOffset.X, p.SourceRect.Top - CornerOffset.Y};
  }
  // 5.
  if (BorderParams.EnableBorder && !animated) {
    const T3DPoint plane[3] = {Transform.Origin, Transform.AxisU, Transform.AxisV};
    Drawer->DrawBorder(plane, back, BorderSize, Size, BorderDisplayColor, opacity, Antialiased);
  }
  // 6.
  Drawer->DrawImage(Image.Get(), Transform.Origin, anchor, u, v, p);
}

void TGlmImage::UploadTexture(T3DDrawer* Drawer) {
  // Noted before the upload, so later geometry passes keep to this level.
  UploadedLevel = MipLevel;
  TImageDrawParams p;
  GetDrawParams(p, Drawer);
  Drawer->UpdateCachedTexture(Image.Get(), p);
}

void TGlmImage::CreateDeviceResources(T3DDrawer* Drawer) {
  // Asked first, because this also starts the textures of the following pictures and waits for
  // this one.
  const bool madeAhead = CurrentTexturesAhead && CurrentTexturesAhead->Reached(this, Drawer);
  RetryRefusedPicture();
  ResolveImage();
  if (Size.X > 0 && Size.Y > 0 && Image && Drawer->IsReady()) {
    if (madeAhead)
      UploadedLevel = MipLevel;
    else
      UploadTexture(Drawer);
    // Only the upload shows whether the budget could hold the level, so the look for a refusal
    // comes after it and before the shadow is made from the picture.
    ShowLoadErrorIfRefused();
    UpdateShadow();
    if (Shadow) Shadow->UpdateTexture(Drawer);
  }
  TGlmObject::CreateDeviceResources(Drawer);
}

// Brings the shadow in line with the picture, level and border. It is kept if its parameters still
// match, awaited if a job is making the right one, and otherwise made anew.
void TGlmImage::UpdateShadow() {
  if (!ShadowEnable || !Image || !(Size.X > 0 && Size.Y > 0)) return;
  const int32_t level = MipLevel;
  // Each level halves the picture, so lengths are scaled alike: level 2 gives 0.25.
  const double k = std::ldexp(1.0, -level);
  TShadowParams& p = ShadowParams;
  SetShadowGradientAlpha1(p, 255);
  SetShadowGradientAlpha2(p, 255);
  SetShadowGradientMode(p, 8);
  SetShadowLevel(p, level);
  p.RectOnly = Animated();
  const bool plainImage = std::strcmp(ClassName(), "TGlmImage") == 0;
  if (plainImage && !Animated()) {
    // For a plain picture the shadow follows the visible part and its border.
    SetShadowRect(p, TFloatRect{float(ShadowRect.Left * k), float(ShadowRect.Top * k), float(ShadowRect.Right * k),
                                float(ShadowRect.Bottom * k)});
    SetShadowMargin(p, TFloatPoint{float(BorderSize.X * k), float(BorderSize.Y * k)});
    SetShadowBorderAlpha(p, BorderParams.BorderColor.A);
  } else {
    // Animated images and the derived kinds use the whole picture, or one cell of it, with no
    // border around.
    SetShadowRect(p, TFloatRect{0, 0, float((ImageSize.X >> level) / Animation.Columns),
                                float((ImageSize.Y >> level) / Animation.Rows)});
    SetShadowMargin(p, TFloatPoint{0, 0});
    SetShadowBorderAlpha(p, 255);
  }
  // A shadow the budget refused is made again once memory came back.
  if (ImageChanged || ShadowRefusal.Over()) ReleaseShadow();
  // A finished job is taken in before the comparison, or a shadow just made would be asked for a
  // second time.
  TakeShadowMade();
  if (Shadow && Shadow->Matches(p)) {
    // The flag affects only how the shadow is drawn, so it can change without a new one being
    // made.
    Shadow->Params.Shadow3D = Shadow3D;
    FreeAndNil(ShadowJob);
  } else if (ShadowJob && !ShadowJob->Dropped && SameShadowParams(ShadowJob->Params, p)) {
    // Being made.
  } else if (TGlmSlideHost* host = GetSlideHost(); host && host->Accessor) {
    // The blur follows what the eye sees of the object: a text's letters
    // (its line height, at this level a whole number halved per level, as
    // the level's picture is), a button's height, else the picture's area.
    double scale;
    if (std::strcmp(ClassName(), "TGlmText") == 0) {
      const float lineHeight = static_cast<const TGlmText*>(this)->LineHeight;
      const double line = level > 0 ? double(RoundToInt(lineHeight) >> level) : double(lineHeight);
      scale = line / 400 * 1.1;
    } else if (std::strcmp(ClassName(), "TGlmButton") == 0) {
      scale = Size.Y * k / 400 * 1.1;
    } else {
      // The square root of the area over 400: an object of 800 × 800 gives 2 at level 0 and 1 at
      // level 1.
      scale = std::sqrt(k * k * Size.X * Size.Y) / 400;
    }
    p.Shadow3D = Shadow3D;
    // While the job runs the old shadow goes on being drawn, unless it was released above;
    // TakeShadowMade swaps them.
    if (Ref<TShadowJob> job = TShadowJob::HandOff(Image.Get(), Image->Params.Name, p, float(scale), host->Accessor)) {
      FreeAndNil(ShadowJob);
      ShadowJob = job.Detach();
    } else {
      Ref<TShadow> s = TShadow::Create(Image.Get(), Image->Params.Name, p, float(scale), host->Accessor);
      ReleaseShadow();
      Shadow = s.Detach();
      NoteShadowRefusal();
    }
  }
  // Reached only when a shadow was wanted and a picture was there, so a change of picture stays
  // marked until then.
  ImageChanged = 0;
}

// ---------------------------------------------------------------------------
// Kind and main-image links

namespace {

// Frames and boxes share one class, and so do still and animated images. Kinds not listed give
// nil, and CreateChildren then leaves out that part of the tree.
TGlmObject* CreateGlmObject(uint8_t Kind, TGlmObject* Parent, TGlmObjectProps* Props) {
  switch (Kind) {
    case pot_Frame:
    case pot_Box:
      return TGlmObject::Create<TGlmBox>(Parent, Props);
    case pot_Splitter: {
      TGlmBox* splitter = TGlmObject::Create<TGlmBox>(Parent, Props);
      // The mark that FirstSplitter looks for; otherwise a splitter is an ordinary box.
      splitter->IsSplitter = 1;
      return splitter;
    }
    case pot_StaticImage:
    case pot_AniImage:
      return TGlmObject::Create<TGlmImage>(Parent, Props);
    case pot_Button:
      return TGlmObject::Create<TGlmButton>(Parent, Props);
    case pot_Text:
      return TGlmObject::Create<TGlmText>(Parent, Props);
    default:
      return nullptr;
  }
}

}  // namespace

// Searches depth first and gives the first plain image that has an index. When none is found
// FileName and PixelSize stay untouched, and PixelSize also when the picture is not open yet.
TGlmObject* FindMainImage(TGlmObject* Obj, String& FileName, TPoint& PixelSize) {
  if (std::strcmp(Obj->ClassName(), "TGlmImage") == 0) {
    auto* image = static_cast<TGlmImage*>(Obj);
    if (image->ImageIndex != kNoImageIndex) {
      FileName = image->ImageName;
      if (image->Image) PixelSize = image->Image->Params.Size;
      return Obj;
    }
  }
  TGlmObject* found = nullptr;
  for (int32_t i = 0; i < Obj->GetChildCount() && !found; ++i)
    found = FindMainImageHook(Obj->GetChild(i), FileName, PixelSize);
  return found;
}

// Must run before the first slide is loaded: without the creation hook a slide would come out with
// no objects.
void InitGlmObjects4() {
  CreateGlmObjectHook = &CreateGlmObject;
  FindMainImageHook = &FindMainImage;
  ButtonCaptionHook = &LinkButtonCaption;
}
