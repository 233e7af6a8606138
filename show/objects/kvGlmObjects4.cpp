#include "show/objects/kvGlmObjects4.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "foundation/kvIni.h"
#include "foundation/kxExceptions.h"
#include "graphics/kvColorProfile.h"
#include "graphics/kxLoadCallBack.h"
#include "player/base/CustomNavBar.h"
#include "render3d/screen/Dev3DApp2.h"
#include "show/loader/kvGlmFileAccessor2.h"

TCreateGlmObjectHook CreateGlmObjectHook = nullptr;
TFindMainImageHook FindMainImageHook = nullptr;

namespace {

// The camera's depth is divided by this before the scene is projected.
constexpr double kCameraDepthScale = 0.5;
// The perspective factor of objects that reach the camera's plane.
constexpr double kMaxPerspectiveFactor = 10;
// Visibility windows include both ends within this many milliseconds.
constexpr double kWindowEpsilon = 0.00001;

double Radians(float Degrees) { return double(Degrees) * std::numbers::pi / 180; }

bool SameRect(const TFloatRect& A, const TFloatRect& B) {
  return A.Left == B.Left && A.Top == B.Top && A.Right == B.Right && A.Bottom == B.Bottom;
}

}  // namespace

// ---------------------------------------------------------------------------
// Matrices

void MulMatrix3x3(TMatrix3x3& Out, const TMatrix3x3& A, const TMatrix3x3& B) {
  TMatrix3x3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
  std::memcpy(Out, r, sizeof r);
}

void TransformRow3(T3DPoint& Out, const T3DPoint& V, const TMatrix3x3& M) {
  const T3DPoint v = V;
  Out.X = v.X * M[0][0] + v.Y * M[1][0] + v.Z * M[2][0];
  Out.Y = v.X * M[0][1] + v.Y * M[1][1] + v.Z * M[2][1];
  Out.Z = v.X * M[0][2] + v.Y * M[1][2] + v.Z * M[2][2];
}

float FitRatio(const TFloatPoint& A, const TFloatPoint& B) {
  if (B.X == 0 || B.Y == 0) return 0;
  const float x = A.X / B.X;
  const float y = A.Y / B.Y;
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return std::min(x, y);
}

T3DPoint NormalizeVector3Safe(const T3DPoint& V) {
  const float len = std::sqrt(V.X * V.X + V.Y * V.Y + V.Z * V.Z);
  if (!(len > 0.000001f)) return T3DPoint{0, 0, 0};
  return T3DPoint{V.X / len, V.Y / len, V.Z / len};
}

bool SetIfChanged(float& S, float V) {
  const bool changed = std::fabs(double(S) - V) > 0.000001;
  S = V;
  return changed;
}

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
  Props = AProps;
  KvAssert(AProps && !AProps->Obj);
  AProps->Obj = this;
  // 3.
  Children = std::make_unique<TGlmObjectList>();
  ColorGrades = std::make_unique<std::vector<Ref<TRefObject>>>();
  // 4.
  if (AParent) AParent->AddChild(this);
  // 5.
  FitMode = 1;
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

void TGlmObject::Dispose() {
  if (ColorGrades) {
    ColorGrades->clear();
    ColorGrades.reset();
  }
  if (Props && Props->Obj == this) Props->Obj = nullptr;
  if (std::unique_ptr<TGlmObjectList> children = std::move(Children)) {
    for (TGlmObject* c : *children) ::Free(c);
  }
  if (Parent) Parent->RemoveChild(this);
  Parent = nullptr;
  TGlmParams::Dispose();
}

TGlmObject* TGlmObject::GetChild(int32_t Index) const {
  if (!Children || Index < 0 || size_t(Index) >= Children->size()) return nullptr;
  return (*Children)[size_t(Index)];
}

void TGlmObject::AddChild(TGlmObject* Child) {
  if (Children) Children->push_back(Child);
}

void TGlmObject::RemoveChild(TGlmObject* Child) {
  if (!Children) return;
  auto it = std::find(Children->begin(), Children->end(), Child);
  if (it != Children->end()) Children->erase(it);
}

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

TGlmSlideHost* TGlmObject::GetSlideHost() { return Parent ? Parent->GetSlideHost() : nullptr; }

TGlmSlide* TGlmObject::GetSlide() {
  TGlmObject* o = this;
  while (o->Parent) o = o->Parent;
  TGlmSlide* slide = dynamic_cast<TGlmSlide*>(o);
  KvAssert(slide);
  return slide;
}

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
  FitMode = uint8_t(GetEnum(FindItem(n, u"FitMode"), fitModes, true, 1));
  PosMode = uint8_t(GetEnum(FindItem(n, u"PosMode"), modes, true, 1));
  CenterMode = uint8_t(GetEnum(FindItem(n, u"CenterMode"), modes, true, 1));
  TranspForClick = GetBool(FindItem(n, u"TranspForClick"), false);
  SetTreeNode(GetBool(FindItem(n, u"TreeNode"), true));
  SetShadowEnable(GetBool(FindItem(n, u"ShadowEnable"), std::strcmp(ClassName(), "TGlmText") == 0));
  ShadowParams.Size = float(GetFloat(FindItem(n, u"ShadowSize"), 16));
  ReadItemRgb(ShadowColor, FindItem(n, u"ShadowColor"), TFColor{0, 0, 0});
  ShadowOpacity = float(GetFloat(FindItem(n, u"ShadowOpacity"), 59));
  SetShadowDistance(float(GetFloat(FindItem(n, u"ShadowDistance"), 1.5)));
  SetShadowAngle(GetFloat(FindItem(n, u"ShadowAngle"), 45));
  ShadowParams.SpreadIndex = GetInteger(FindItem(n, u"ShadowSpreadIndex"), 0);
  Shadow3D = GetBool(FindItem(n, u"3DShadow"), false);
  const int32_t hide = GetInteger(FindItem(n, u"HideMode"), 0);
  HideFront = hide > 1;
  HideBack = (hide & 1) != 0;
  ChildInvis = GetBool(FindItem(n, u"ChildInvis"), false);
  TIniItem* action = FindItem(n, u"Action");
  Action = action ? GetString(action) : String();
  if (ColorManagementOff || !ShadowEnable)
    ShadowDisplayColor = ShadowColor;
  else
    TransformColor(nullptr, ShadowDisplayColor, ShadowColor);
}

void TGlmObject::Load(TGlmObjectProps* AProps, bool Reload) {
  ReadProperties(AProps, Reload);
  CreateChildren();
}

void TGlmObject::CreateChildren() {
  KvAssert(Children);
  Children->clear();
  TGlmObjectPropsList& list = Props->Children;
  for (int32_t i = 0; i < list.Count; ++i) {
    TGlmObjectProps* cp = list[i];
    KvAssert(cp);
    if (cp->Obj) {
      TGlmObject* obj = dynamic_cast<TGlmObject*>(cp->Obj);
      KvAssert(obj);
      Children->push_back(obj);
      obj->Load(cp, true);
    } else if (CreateGlmObjectHook) {
      if (TGlmObject* obj = CreateGlmObjectHook(cp->Kind, this, cp)) obj->Load(cp, false);
    }
  }
}

// ---------------------------------------------------------------------------
// Time and drawing

double TGlmObject::GetOriginTime(uint8_t Origin) { return GetSlide()->GetOriginTime(Origin); }

double TGlmObject::GetShowBegin() { return GetOriginTime(kfo_SlideBegin) + Props->GetDeltaTime(0); }

double TGlmObject::GetShowEnd() { return GetOriginTime(kfo_SlideEnd) - Props->GetDeltaTime(1); }

void TGlmObject::Evaluate(double T, bool WithChildren) {
  Props->Evaluate(T - GetSlide()->Start, false);
  if (WithChildren && Children)
    for (TGlmObject* c : *Children) c->Evaluate(T, true);
  const bool visible = T - GetShowBegin() > -kWindowEpsilon && T - GetShowEnd() < kWindowEpsilon;
  if (visible != bool(Visible)) LayoutChanged() = true;
  Visible = visible;
}

void TGlmObject::SetTime(double T, bool WithChildren) {
  Evaluate(T, WithChildren);
  UpdateGeometry(WithChildren);
}

bool TGlmObject::IsModified() {
  if (ContentChanged() || LayoutChanged()) return true;
  if (Children)
    for (TGlmObject* c : *Children)
      if (c->IsModified()) return true;
  return false;
}

float TGlmObject::GetOpacity() { return GetParam(ap_Opacity) * GetSlide()->GetBaseOpacity() / 100; }

float TGlmObject::GetBlur() { return GetParam(ap_Blur) * GetSlide()->Size.X; }

void TGlmObject::Deactivate() {
  if (Children)
    for (TGlmObject* c : *Children) c->Deactivate();
}

void TGlmObject::Prepare(T3DDrawer* Drawer, double T1, double T2) {
  if (!Drawer->IsReady() || !Children) return;
  for (TGlmObject* c : *Children) c->Prepare(Drawer, T1, T2);
}

void TGlmObject::CreateDeviceResources(T3DDrawer* Drawer) {
  if (!Drawer->IsReady() || !Children) return;
  for (TGlmObject* c : *Children) c->CreateDeviceResources(Drawer);
}

bool TGlmObject::IsSideVisible() {
  const bool front = IsPointBehindCamera(Transform, GetSlide()->GetCameraPoint());
  return front ? !HideFront : !HideBack;
}

void TGlmObject::Draw(T3DDrawer* Drawer) {
  if (Visible && IsSideVisible() && !Hidden) {
    try {
      DrawContent(Drawer);
    } catch (...) {
      // The object is left out of this frame; its children still draw.
    }
  }
  UpdateParams(false);
  if (Children)
    for (TGlmObject* c : *Children) Drawer->DrawItem(c);
}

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
  Props->KeyFrames.Acknowledge();
  if (WithChildren && Children)
    for (TGlmObject* ch : *Children) ch->UpdateParams(true);
}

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
  const TGlmKeyFrameList& k = Props->KeyFrames;
  return I >= 0 && I < k.Count && k[I]->Filters;
}

bool TGlmObject::FiltersActive() const {
  const TKeyFrameCursor& c = Props->Cursors[kColorGroup];
  const double t = c.T;
  if (!std::isnan(t) && t <= 0) return KeyFrameHasFilters(c.Cur);
  if (t >= 1) return KeyFrameHasFilters(c.Next);
  return KeyFrameHasFilters(c.Cur) || KeyFrameHasFilters(c.Next);
}

bool TGlmObject::FiltersChanged() const {
  const bool active = FiltersActive();
  if (active != bool(CachedFiltersActive)) return true;
  if (!active) return false;
  const TKeyFrameCursor& c = Props->Cursors[kColorGroup];
  if (c.Cur != CachedColorKey) return true;
  if (c.Cur == c.Next) return false;
  return c.T != CachedColorWeight;
}

// ---------------------------------------------------------------------------
// Geometry

TFloatPoint TGlmObject::GetParentSize() { return Parent->Size; }

void TGlmObject::GetParentTransform(TPlaneTransform3& Result) { Result = Parent->Transform; }

void TGlmObject::ComputeAxes() {
  SinAX = std::sin(Radians(GetAngleX()));
  CosAX = std::cos(Radians(GetAngleX()));
  SinAY = std::sin(Radians(GetAngleY()));
  CosAY = std::cos(Radians(GetAngleY()));
  SinAZ = std::sin(Radians(GetAngle()));
  CosAZ = std::cos(Radians(GetAngle()));
  const double sX = SinAX, cX = CosAX, sY = SinAY, cY = CosAY, sZ = SinAZ, cZ = CosAZ;
  const double fx = ScaleFactorX, fy = ScaleFactorY;
  TMatrix3x3 l = {
      {float(fx * cY * cZ), float(fx * cY * sZ), float(fx * sY)},
      {float(fy * (sX * sY * cZ - cX * sZ)), float(fy * (sX * sY * sZ + cX * cZ)), float(fy * -sX * cY)},
      {float(fy * -(cX * sY * cZ + sX * sZ)), float(fy * (sX * cZ - cX * sY * sZ)), float(fy * cX * cY)},
  };
  if (Parent)
    MulMatrix3x3(WorldMatrix, l, Parent->WorldMatrix);
  else
    std::memcpy(WorldMatrix, l, sizeof l);
}

T3DPoint TGlmObject::GetPosition() {
  TPlaneTransform3 pt;
  GetParentTransform(pt);
  const TFloatPoint ps = GetParentSize();
  double a, b;
  if (PosMode == 0) {
    a = GetParam(ap_PosX);
    b = GetParam(ap_PosY);
  } else {
    a = double(ps.X) * GetParam(ap_PosX) * 0.005;
    b = double(ps.Y) * GetParam(ap_PosY) * 0.005;
  }
  const double c = double(GetPosZ()) * ps.Y / 200;
  return PlaneTransformPoint(pt, T3DPoint{float(a), float(b), float(c)});
}

void TGlmObject::UpdateGeometry(bool WithChildren) {
  // 1.
  const TFloatPoint ps = GetParentSize();
  // 3. Fit factor. None keeps the object's own size; a Cover with a zero
  // side anywhere gives 0, as PlaceInto does.
  double k = 1;
  if (FitMode == 1) {
    k = FitRatio(ps, Size);
  } else if (FitMode == 2) {
    const float r = FitRatio(Size, ps);
    k = r != 0 ? 1.0 / r : 0;
  }
  // 4.
  ScaleFactorX = double(GetScaleX()) * k * 0.01;
  ScaleFactorY = double(GetScaleY()) * k * 0.01;
  // 5.
  ComputeAxes();
  T3DPoint u, v, w;
  TransformRow3(u, T3DPoint{1, 0, 0}, WorldMatrix);
  TransformRow3(v, T3DPoint{0, 1, 0}, WorldMatrix);
  TransformRow3(w, T3DPoint{0, 0, 1}, WorldMatrix);
  // 6-7.
  const T3DPoint origin = GetPosition();
  const TPlaneTransform3 oldTransform = Transform;
  TransformValid = InitPlaneTransform3(Transform, origin, u, v, w);
  // 8. Corner offset; an absolute centre is in slide units.
  const TFloatPoint oldOffset = CornerOffset;
  const double wd = Size.X, ht = Size.Y;
  if (CenterMode == 1)
    CornerOffset = TFloatPoint{float(-wd * GetParam(ap_CenterX) * 0.005 - wd * 0.5),
                               float(-ht * GetParam(ap_CenterY) * 0.005 - ht * 0.5)};
  else
    CornerOffset = TFloatPoint{float(-double(GetParam(ap_CenterX)) - wd / 2),
                               float(-double(GetParam(ap_CenterY)) - ht / 2)};
  // 11. Hiding flows down the tree.
  if (ChildInvis && !IsSideVisible())
    Hidden = 1;
  else
    Hidden = Parent && Parent->Hidden;
  // 12. Change detection, exact.
  if (!LayoutChanged()) {
    LayoutChanged() = GetOpacity() != CachedOpacity || GetBlur() != CachedBlur || FiltersChanged() ||
                      !SameMatrix3x4(Transform, oldTransform) || !SameFloatPoint(CornerOffset, oldOffset) ||
                      !SameRect(ContentRect, CachedRect);
  }
  // 13.
  if (WithChildren && Children)
    for (TGlmObject* c : *Children) c->UpdateGeometry(true);
}

bool TGlmObject::PointToLocal(const TFloatPoint& Point, float& X, float& Y) {
  if (!TransformValid) return false;
  const T3DPoint cam = GetSlide()->GetCameraPoint();
  T3DPoint onPlane;
  ScreenPointToPlane(onPlane, Point, T3DPlane{Transform.Origin, Transform.AxisU, Transform.AxisV}, cam,
                     kCameraDepthScale);
  const T3DPoint local = PlaneTransformInverseScaled(Transform, onPlane, kCameraDepthScale);
  X = local.X;
  Y = local.Y;
  return CornerOffset.X <= X && X <= CornerOffset.X + Size.X && CornerOffset.Y <= Y && Y <= CornerOffset.Y + Size.Y;
}

TGlmObject* TGlmObject::HitTest(float X, float Y, TFloatPoint& Local, const THitFilter& Filter) {
  if (Children)
    for (size_t i = Children->size(); i-- > 0;)
      if (TGlmObject* r = (*Children)[i]->HitTest(X, Y, Local, Filter)) return r;
  float lx = 0, ly = 0;
  if (!PointToLocal(TFloatPoint{X, Y}, lx, ly)) return nullptr;
  if (Filter && !Filter(this)) return nullptr;
  Local = TFloatPoint{lx, ly};
  return this;
}

TGlmObject* TGlmObject::ObjectAt(float X, float Y, TFloatPoint& Local, bool WholeTree) {
  if (WholeTree) return HitTest(X, Y, Local, THitFilter());
  float lx = 0, ly = 0;
  const bool inside = PointToLocal(TFloatPoint{X, Y}, lx, ly);
  Local = TFloatPoint{lx, ly};
  return inside ? this : nullptr;
}

void TGlmObject::GetCorners(T3DPoint (&Corners)[4], float Expand) {
  const TFloatPoint o = CornerOffset;
  const TFloatPoint p[4] = {o, {o.X + Size.X, o.Y}, {o.X + Size.X, o.Y + Size.Y}, {o.X, o.Y + Size.Y}};
  for (int i = 0; i < 4; ++i) Corners[i] = PlaneTransformPoint(Transform, T3DPoint{p[i].X, p[i].Y, 0});
  if (Expand == 0) return;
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

void TGlmObject::ResetExtent() {
  ExtentX = 0;
  ExtentY = 0;
  MinDepth = 1000000;
  if (Children)
    for (TGlmObject* c : *Children) c->ResetExtent();
}

void TGlmObject::MeasureExtent() {
  T3DPoint c[4];
  GetCorners(c, 0);
  const double zoom = GetZoom();
  ExtentX = std::max(ExtentX, zoom * std::max(Distance3(c[0], c[1]), Distance3(c[3], c[2])) * 0.01);
  ExtentY = std::max(ExtentY, zoom * std::max(Distance3(c[1], c[2]), Distance3(c[0], c[3])) * 0.01);
  for (const T3DPoint& p : c) MinDepth = std::min(MinDepth, double(p.Z));
  if (Children)
    for (TGlmObject* ch : *Children) ch->MeasureExtent();
}

void TGlmObject::UpdateDisplaySize(bool Apply, bool Force) {
  const double cz = GetSlide()->GetCameraPoint().Z / kCameraDepthScale;
  const double factor = cz < MinDepth ? 1.0 / (1.0 - MinDepth / cz) : kMaxPerspectiveFactor;
  MinDepth = factor;
  bool changed;
  if (Apply && !Force) {
    const bool cx = SetIfChanged(DisplaySize.X, float(ExtentX * factor));
    const bool cy = SetIfChanged(DisplaySize.Y, float(ExtentY * factor));
    changed = cx || cy;
  } else {
    DisplaySize = TFloatPoint{float(ExtentX * factor), float(ExtentY * factor)};
    changed = Force;
  }
  if (Children)
    for (TGlmObject* c : *Children) c->UpdateDisplaySize(Apply, changed);
}

// ---------------------------------------------------------------------------
// TGlmSlideHost

Ref<TGlmSlideHost> TGlmSlideHost::Create(TFileAccessor* AAccessor, bool AOwnsAccessor, const String& AButtonPath,
                                         const TSlideSizeCallBack& ASlideSize,
                                         const TFindSectionCallBack& AFindSection,
                                         const TEffectResourceProvider& AEffectResources) {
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
  // 5. The single-precision 1.3333, widened.
  h->PixelScale = double(1.3333f);
  return h;
}

void TGlmSlideHost::LoadCallBack(TObject* /*Sender*/, bool& Abort) {
  if (!DefLoadCallBack(0)) Abort = true;
}

void TGlmSlideHost::Dispose() {
  ButtonProducers = nullptr;
  TextProducer = nullptr;
  ProviderHandle = nullptr;
  MaskGenerator = nullptr;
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
  KvAssert(AHost);
  Ref<TGlmSlide> s = New<TGlmSlide>();
  TGlmObjectProps* props = New<TGlmObjectProps>().Detach();
  s->Props = props;  // owned by the slide from here on
  s->Construct(nullptr, props);
  s->Index = AIndex;
  s->Host = AHost;
  s->Owner = AOwner;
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
  FirstLayerObjects.clear();
  SecondLayerObjects.clear();
  KeyFrames.clear();
  TGlmObjectProps* props = Props;
  TGlmObject::Dispose();
  Props = nullptr;
  if (props) ::Free(props);
  MainNodeCopy = nullptr;
  SlideNodeCopy = nullptr;
  TimesNodeCopy = nullptr;
}

double TGlmSlide::GetOriginTime(uint8_t Origin) {
  switch (Origin) {
    case kfo_SlideBegin: return Start;
    case kfo_PrevEffectEnd: return Start + InEffectDuration;
    case kfo_NextEffectBegin: return NextEffectBegin;
    case kfo_SlideEnd: return NextEffectBegin + OutEffectDuration;
    default: KvAssert(false); return 0;
  }
}

void TGlmSlide::GetParentTransform(TPlaneTransform3& Result) {
  InitPlaneTransform3(Result, T3DPoint{Size.X / 2, Size.Y / 2, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                      T3DPoint{0, 0, 1});
}

T3DPoint TGlmSlide::GetCameraPoint() const { return T3DPoint{Size.X / 2, Size.Y / 2, -Size.Y}; }

bool TGlmSlide::PointToLocal(const TFloatPoint&, float&, float&) { return false; }

void TGlmSlide::Evaluate(double T, bool WithChildren) {
  RelativeTime = T - Start;
  TGlmObject::Evaluate(T, WithChildren);
}

void TGlmSlide::SetTime(double T, bool WithChildren) {
  if (T != LastTime || IsModified()) {
    TGlmObject::SetTime(T, WithChildren);
    LastTime = T;
  }
}

void TGlmSlide::UpdateGeometry(bool WithChildren) {
  if (!Measuring) {
    if (!(ReferenceSize.X > 0) || !(ReferenceSize.Y > 0)) ReferenceSize = Size;
    PrepareDisplaySizes(true);
  }
  TGlmObject::UpdateGeometry(WithChildren);
}

void TGlmSlide::PrepareDisplaySizes(bool Apply) {
  if (SizesMeasured) return;
  SizesMeasured = 1;
  SavedTime = RelativeTime + Start;
  // 1-2.
  KeyFrames.clear();
  CollectKeyFrames(KeyFrames);
  ResetExtent();
  // 3. One measurement per distinct key-frame time.
  // Every move of the sweep does its work, whatever time the slide was at.
  bool stop = false;
  Measuring = 1;
  for (TGlmKeyFrame* kf : KeyFrames) {
    LastTime = std::nan("");
    SetTime(kf->Time + Start, true);
    if (Host) Host->LoadCallBack(this, stop);
    if (stop) break;
    if (Children)
      for (TGlmObject* c : *Children) c->MeasureExtent();
  }
  // 4.
  LastTime = std::nan("");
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
// Slide loading, drawing and mouse handling

TMakeActionInfoHook MakeActionInfoHook = nullptr;

Ref<TImage> TGlmSlideHost::ResolveResource(const String& /*Name*/) { return nullptr; }
Ref<TImage> TGlmSlideHost::OpenButtonFile(const String& /*Name*/) { return nullptr; }
Ref<TAbstractExtractorWrapper> TGlmSlideHost::FindExtractor(const String& /*Key*/) { return nullptr; }
void TGlmSlideHost::AddExtractor(TAbstractExtractorWrapper* /*W*/) {}
void TGlmSlideHost::RemoveExtractor(TAbstractExtractorWrapper* /*W*/) {}
Ref<TBitmapStore> TGlmSlideHost::ProvideResource(TFileSource* /*Source*/, const String& /*Name*/) { return nullptr; }

void TGlmSlide::LoadSlide(TIniList*, TIniList*, TIniList*, bool, int32_t, double, double, bool) {}
void TGlmSlide::ReadBackground(TIniList*, TIniList*) {}
void TGlmSlide::ReadBackgroundKeys(TIniList*, const String&) {}
void TGlmSlide::DrawBackground(T3DDrawer*, const TFloatPoint (&)[4], const TBackgroundParams&, uint8_t) {}
Ref<TImage> TGlmSlide::GetBackgroundImage(const TBackgroundParams&, float&, float&) { return nullptr; }
void TGlmSlide::GetLayerViewParams(TViewParams&, TGlmObject*, const TViewParams&) {}
void TGlmSlide::SetBackgroundStyle(uint8_t) {}
void TGlmSlide::SetBackgroundColor1(const TFColor&) {}
void TGlmSlide::SetBackgroundColor2(const TFColor&) {}
void TGlmSlide::SetBackgroundFileName(const String&) {}
void TGlmSlide::SetBackgroundSize(float) {}
void TGlmSlide::SetSecondBackground(float, uint8_t, const TFColor&, const TFColor&, const String&, float) {}
void TGlmSlide::SetLayerObjects(TGlmSlide*, TGlmSlide*) {}
TGlmObject* TGlmSlide::HandleMouse(uint8_t, int32_t, int32_t, int32_t, uint8_t, TGlmActionInfo& Action, bool) {
  Action = EmptyActionInfo;
  return nullptr;
}
void TGlmSlide::ResetHoverStates() {}
void TGlmSlide::Draw(T3DDrawer* Drawer) { TGlmObject::Draw(Drawer); }
void TGlmSlide::CreateDeviceResources(T3DDrawer* Drawer) { TGlmObject::CreateDeviceResources(Drawer); }
