// Show objects: the base every object kind shares (TGlmParams, TGlmObject),
// the slide as the root of an object tree (TGlmSlide: its timing, background,
// layers and mouse handling) and the slide host (TGlmSlideHost: the values
// objects read, the pictures made for resource names, the extractors).
//
// Contents
//   records            TShadowParams, TBorderParams, TBackgroundParams
//   matrices           MulMatrix3x3, TransformRow3, FitRatio,
//                      NormalizeVector3Safe, SetIfChanged
//   hooks              CreateGlmObjectHook, FindMainImageHook
//   objects            TGlmParams, TGlmObject
//   slide and host     TGlmSlideHost, TGlmSlide
//   kinds              TGlmImage, TGlmText
//
// Per frame the slide is driven from outside: SetTime evaluates the key
// frames of the whole tree and updates every object's frame in slide space,
// then Draw draws through the compositor and caches the parameters that
// decide whether the next frame must be drawn again. An object's frame is an
// origin and three axes (slide units: x right, y down, z into the screen),
// built from its animated parameters relative to its parent's frame.
//
// Ownership: an object starts with one reference, shared by its parent's
// child list and its property record's owner link; whichever side lets go
// first gives it up, and the object's Dispose takes itself out of both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvImageAnimation.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/text/kvTextProducer2.h"
#include "playerbase/kvGlmActionInfo.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/transitions/kvGlmTypes2.h"
#include "show/objects/kvGlmObjectProps.h"
#include "show/text/Glm_MacrosToTextParser.h"
#include "graphics/pictures/jpeg/JpegExif.h"
#include "graphics/pictures/jpeg/JpegIptc.h"
#include "show/text/kvTextImage.h"

class TBitmapStore;
class TButtonProducer;
class TColorProfile;
struct TColorGradeInfo;
class TFileAccessor;
class TFileSource;
class TGlmObject;
class TGlmSlide;
class TIniList;
class TIniSection;
struct TViewParams;

// ---------------------------------------------------------------------------
// Records

// One shadow's description; the shadow module completes its setters.
struct TShadowParams {
  TFloatRect Rect;
  String ImageName;
  float Size = 0;
  uint8_t BorderAlpha = 0;
  TFloatPoint Margin;
  int32_t SpreadIndex = 0;
  uint8_t GradientAlpha1 = 0;
  uint8_t GradientAlpha2 = 0;
  uint8_t GradientMode = 0;
  int32_t Level = 0;
  String Name;
  String ReducedName;
  uint8_t Shadow3D = 0;
  uint8_t RectOnly = 0;
};

// How a picture is framed; the image kind completes its setters.
struct TBorderParams {
  uint8_t EnableBorder = 0;
  uint8_t EnableCrop = 0;
  uint8_t EnableAspect = 0;
  String Note;
  float BorderWidth = 1.5f;
  TFColorA BorderColor{255, 255, 255, 255};
  float CropRect[4] = {0, 0, 0, 0};
  float Aspect = 0;
  float FrameSize = 100;
  TFloatPoint FrameOffset;
};

struct TBackgroundParams {
  uint8_t Style = 0;  // 0 solid, 1 and 2 gradients, 3 picture
  String FileName;
  float Size = 100;
  TFColor Color1{0, 0, 0};
  TFColor Color2{0, 0, 0};
  TFColor DisplayColor1{0, 0, 0};
  TFColor DisplayColor2{0, 0, 0};
};

// ---------------------------------------------------------------------------
// Matrices: 3 × 3 singles, row-major; points are rows multiplied from the
// left.

using TMatrix3x3 = float[3][3];

void MulMatrix3x3(TMatrix3x3& Out, const TMatrix3x3& A, const TMatrix3x3& B);
void TransformRow3(T3DPoint& Out, const T3DPoint& V, const TMatrix3x3& M);
// min(A.X / B.X, A.Y / B.Y); 0 when B has a zero side; a quotient that is
// not a number gives the other one.
float FitRatio(const TFloatPoint& A, const TFloatPoint& B);
// V / |V|, or (0, 0, 0) when |V| is at most 0.000001.
T3DPoint NormalizeVector3Safe(const T3DPoint& V);
// Stores V in S; answers whether it moved by more than 0.000001.
bool SetIfChanged(float& S, float V);

// Ready states.
enum : uint8_t { rs_NotReady = 0, rs_Partly = 1, rs_Ready = 2 };
uint8_t CombineReadyState(uint8_t A, uint8_t B);

// ---------------------------------------------------------------------------
// Hooks

class TGlmObjectProps;
using TCreateGlmObjectHook = TGlmObject* (*)(uint8_t Kind, TGlmObject* Parent, TGlmObjectProps* Props);
using TFindMainImageHook = TGlmObject* (*)(TGlmObject* Obj, String& FileName, TPoint& PixelSize);
// Kind links put themselves in front; nil until the kinds exist.
extern TCreateGlmObjectHook CreateGlmObjectHook;
extern TFindMainImageHook FindMainImageHook;

// ---------------------------------------------------------------------------
// Objects

class TGlmSlideHost;

// The holder of an object's animated parameters (its property record).
class TGlmParams : public TDrawItem {
  KV_CLASS(TGlmParams)
  TGlmObjectProps* Props = nullptr;  // owned by the property tree

  // Change flags under the object model's names.
  bool& ContentChanged() { return Modified1; }
  bool& LayoutChanged() { return Modified2; }
  bool InSlideEffect() const { return SlideEffectMode != 0; }

  float GetParam(int32_t P) const { return Props->Values[P]; }
  TFloatPoint GetPosPoint() const { return TFloatPoint{GetParam(ap_PosX), GetParam(ap_PosY)}; }
  TFloatPoint GetCenterPoint() const { return TFloatPoint{GetParam(ap_CenterX), GetParam(ap_CenterY)}; }
  float GetAngle() const { return GetParam(ap_Angle); }
  float GetAngleX() const { return GetParam(ap_AngleX); }
  float GetAngleY() const { return GetParam(ap_AngleY); }
  float GetScaleX() const { return GetParam(ap_ScaleX); }
  float GetScaleY() const { return GetParam(ap_ScaleY); }
  float GetPosZ() const { return GetParam(ap_PosZ); }
  float GetZoom() const { return GetParam(ap_Zoom); }
  float GetOffsX() const { return GetParam(ap_OffsX); }
  float GetOffsY() const { return GetParam(ap_OffsY); }

  virtual float GetOpacity() { return GetParam(ap_Opacity); }
  virtual void UpdateGeometry(bool WithChildren) = 0;
  virtual double GetOriginTime(uint8_t Origin) = 0;
};

using TGlmObjectList = std::vector<TGlmObject*>;
using THitFilter = TMethod<bool(TGlmObject*)>;

// While a thread makes a slide's resources ahead of its showing (the slide
// loader), it stops at the next object once Wanted says the slide is no
// longer wanted (the show was moved elsewhere): a slide of many large
// pictures would otherwise hold back the slide asked for until all of its
// own were made. What is left is made when the slide is drawn, if it ever
// is.
class TSlideResourcesScope {
 public:
  explicit TSlideResourcesScope(std::function<bool()> AWanted);
  ~TSlideResourcesScope();
  TSlideResourcesScope(const TSlideResourcesScope&) = delete;
  TSlideResourcesScope& operator=(const TSlideResourcesScope&) = delete;

  // False once the innermost scope of this thread found its slide no longer
  // wanted (it asks again at each call until then); True outside any scope.
  static bool Wanted();
  // Opens the picture Name through Accessor for the slide of the innermost
  // scope: at once when it is open already, else on a worker while the
  // thread waits as long as the slide is wanted, so that a picture whose
  // decoding cannot be stopped (a giant one) does not hold back the slide
  // asked for. False, nothing in Result, once the slide is left: the worker
  // finishes the picture on its own. Outside any scope, opened here.
  static bool Open(TFileAccessor* Accessor, const String& Name, Ref<TImage>& Result);

 private:
  std::function<bool()> Test;
  bool Dropped = false;
  TSlideResourcesScope* Outer;
};

class TGlmObject : public TGlmParams {
  KV_CLASS(TGlmObject)
  // 1-9
  std::unique_ptr<TGlmObjectList> Children;  // one shared reference each
  TByteString Name;
  uint8_t TranspForClick = 0;
  String Action;
  uint8_t ShadowEnable = 0;
  float ShadowDistance = 0;
  double ShadowAngle = 0;
  TFColor ShadowColor{0, 0, 0};
  float ShadowOpacity = 0;
  // 10-14: display size and frame factors
  double ExtentX = 0;
  double ExtentY = 0;
  double MinDepth = 0;
  double SinAX = 0, CosAX = 1, SinAY = 0, CosAY = 1, SinAZ = 0, CosAZ = 1;
  double ScaleFactorX = 0;
  double ScaleFactorY = 0;
  TFloatPoint DisplaySize;
  // 15-22
  uint8_t HideFront = 0;
  uint8_t HideBack = 0;
  uint8_t ChildInvis = 0;
  uint8_t TreeNode = 0;
  uint8_t IsSplitter = 0;
  TMatrix3x3 WorldMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TFloatPoint Size;
  TShadowParams ShadowParams;
  uint8_t Shadow3D = 0;
  TFColor ShadowDisplayColor{0, 0, 0};
  // 23-32
  TGlmObject* Parent = nullptr;
  TFloatPoint CornerOffset;
  uint8_t Visible = 0;
  float CachedOpacity = 0;
  float CachedBlur = 0;
  TFloatRect CachedRect;
  double CachedColorWeight = 0;
  int32_t CachedColorKey = 0;
  uint8_t CachedFiltersActive = 0;
  TPlaneTransform3 Transform;
  uint8_t Pressed = 0;
  uint8_t TransformValid = 0;
  uint8_t Hidden = 0;
  // 33-42
  std::unique_ptr<std::vector<Ref<TRefObject>>> ColorGrades;  // by key-frame index
  TBorderParams BorderParams;
  TBorderParams FrameBorderParams;
  TFColorA BorderDisplayColor{0, 0, 0, 0};
  TFloatPoint BorderSize;
  TFloatPoint OuterSize;
  TFloatRect ContentRect;
  uint8_t FitMode = 1;     // 0 None, 1 PlaceInto, 2 Cover
  uint8_t PosMode = 1;     // 0 Absolute, 1 Percent
  uint8_t CenterMode = 1;  // 0 Absolute, 1 Percent

  // Makes an object of class T for Props below Parent (nil for a slide):
  // the one reference is then shared by Parent's list and the props.
  template <class T>
  static T* Create(TGlmObject* AParent, TGlmObjectProps* AProps) {
    Ref<T> obj = New<T>();
    obj->Construct(AParent, AProps);
    return obj.Detach();
  }

  // TDrawItem
  bool IsModified() override;
  float GetBlur() override;
  void Deactivate() override;
  void Draw(T3DDrawer* Drawer) override;
  void Prepare(T3DDrawer* Drawer, double T1, double T2) override;
  // TGlmParams
  float GetOpacity() override;
  void UpdateGeometry(bool WithChildren) override;
  double GetOriginTime(uint8_t Origin) override;
  // TGlmObject, in slot order
  virtual TFloatPoint GetParentSize();
  virtual void GetParentTransform(TPlaneTransform3& Result);
  virtual bool PointToLocal(const TFloatPoint& Point, float& X, float& Y);
  virtual void DrawContent(T3DDrawer* /*Drawer*/) {}
  virtual TBitmap* GetColorLut() { return nullptr; }
  virtual void CreateChildren();
  virtual void ReadProperties(TGlmObjectProps* AProps, bool Reload);
  virtual void Load(TGlmObjectProps* AProps, bool Reload);
  virtual void Evaluate(double T, bool WithChildren);
  virtual void InitDefaults() {}
  virtual TPoint GetImageSize() { return TPoint{0, 0}; }
  virtual void SetPressed(bool Value) { Pressed = Value; }
  virtual TGlmSlideHost* GetSlideHost();
  virtual TGlmSlide* GetSlide();
  virtual bool AcceptsInput();
  virtual TFloatPoint GetSize() { return Size; }
  virtual void CreateDeviceResources(T3DDrawer* Drawer);
  virtual uint8_t GetReadyState(T3DDrawer* Drawer, double T);
  virtual TGlmObject* HitTest(float X, float Y, TFloatPoint& Local, const THitFilter& Filter);
  virtual TGlmObject* ObjectAt(float X, float Y, TFloatPoint& Local, bool WholeTree);
  virtual void SetTime(double T, bool WithChildren);
  virtual void UpdateParams(bool WithChildren);
  // True while the object changes on its own clock between key frames (an
  // animated picture, a video); the frame loop then cannot rest.
  virtual bool ChangesByItself() { return false; }

  // The earliest time from T on (slide time, as SetTime takes it) at which
  // this object or one below it may start to change: a key frame, or the
  // start or end of an object's time on screen. T when a shown object
  // changes on its own (ChangesByItself, or formulas on its key frames);
  // kNoChangeDue when nothing is due. Reads the state of the last SetTime.
  double NextChangeAfter(double T);
  static constexpr double kNoChangeDue = 1e300;

  // Tree.
  int32_t GetChildCount() const { return Children ? int32_t(Children->size()) : 0; }
  TGlmObject* GetChild(int32_t Index) const;
  void AddChild(TGlmObject* Child);
  void RemoveChild(TGlmObject* Child);
  int32_t GetIndexInParent() const;
  String GetGuidText() const;
  void SetSize(const TFloatPoint& ASize) { Size = ASize; }
  void SetTreeNode(bool Value) { TreeNode = Value; }
  void SetShadowEnable(bool Value);
  void SetShadowDistance(float Value);
  void SetShadowAngle(double Value);

  // Time window.
  double GetShowBegin();
  double GetShowEnd();
  bool IsSideVisible();

  // Colour filters of the colour key frames.
  bool KeyFrameHasFilters(int32_t I) const;
  bool FiltersActive() const;
  bool FiltersChanged() const;
  // The grading textures and weight for drawing (kvGlmColorGrade.cpp).
  void GetColorGrade(TColorGradeInfo& Info, T3DDrawer* Drawer);

  // Geometry.
  void ComputeAxes();
  T3DPoint GetPosition();
  void GetCorners(T3DPoint (&Corners)[4], float Expand);
  void GetScreenCorners(TFloatPoint (&Points)[4], float Expand);
  void CollectKeyFrames(std::vector<TGlmKeyFrame*>& List);
  void ResetExtent();
  void MeasureExtent();
  void UpdateDisplaySize(bool Apply, bool Force);
  // The object's extent at the current time (zoom included, as MeasureExtent
  // takes it) and the least depth of its corners.
  void CurrentExtent(double& X, double& Y, double& Depth);
  // The perspective enlargement of an object whose nearest corner lies at
  // Depth.
  double PerspectiveFactor(double Depth);

 protected:
  void Construct(TGlmObject* AParent, TGlmObjectProps* AProps);
  void Dispose() override;
  // Draw's course: the content when WithContent (a failure leaves the object
  // out of this frame, its children still draw), then the cached parameters
  // and the children.
  void DrawWithChildren(T3DDrawer* Drawer, bool WithContent);
  // UpdateGeometry's shared steps. The plane transform built again from the
  // axes and the position; answers the transform it replaced.
  TPlaneTransform3 RebuildTransform();
  // Hiding flows down the tree: hidden when ChildInvis is set and the side
  // facing the camera is not shown, or when the parent is hidden.
  void UpdateHidden();
  // Whether opacity, blur, the colour filters, the transform or the corner
  // offset differ from what was last drawn.
  bool FrameChangedSince(const TPlaneTransform3& OldTransform, const TFloatPoint& OldOffset);
};

// ---------------------------------------------------------------------------
// Slide host

class TAbstractExtractorWrapper : public TRefObject {
  KV_CLASS(TAbstractExtractorWrapper)
  String Key;
};

using TSlideSizeCallBack = TMethod<TPoint()>;
using TEffectResourceProvider = TMethod<Ref<TImage>(uint8_t)>;
using TFindSectionCallBack = TMethod<TIniSection*(const String&)>;
using TObjectPredicate = TMethod<bool(TGlmObject*)>;

// The per-producer host of slides, as the objects read it.
class TGlmSlideHost : public TRefObject {
  KV_CLASS(TGlmSlideHost)
  Ref<TRefObject> ButtonProducers;  // the button producers (owned)
  Ref<TRefObject> MaskGenerator;    // owned
  std::vector<TAbstractExtractorWrapper*> Extractors;  // one reference each
  TSlideSizeCallBack SlideSizeCallBack;
  TEffectResourceProvider EffectResourceProvider;
  Ref<TRefObject> ProviderHandle;  // freeing it unregisters the provider
  int32_t SlidesCount = 0;
  double PixelScale = 0;
  TPoint DesignSize{0, 0};
  uint8_t DecoderFlags[2] = {0, 0};
  TFileAccessor* Accessor = nullptr;
  uint8_t OwnsAccessor = 0;
  String ButtonPath;
  Ref<TTextProducer> TextProducer;  // under TextProducerLock
  TObjectPredicate ObjectPredicate;  // nothing sets it
  TFindSectionCallBack FindSectionCallBack;
  TColorProfile* TargetProfile = nullptr;  // nil: the display profile

  static Ref<TGlmSlideHost> Create(TFileAccessor* AAccessor, bool AOwnsAccessor, const String& AButtonPath,
                                   const TSlideSizeCallBack& ASlideSize, const TFindSectionCallBack& AFindSection,
                                   const TEffectResourceProvider& AEffectResources = TEffectResourceProvider());

  // Asks the process-wide load call-back; Abort becomes True when it says
  // stop.
  void LoadCallBack(TObject* Sender, bool& Abort);
  TPoint GetSlideSize() { return SlideSizeCallBack(); }

  // The picture a resource name stands for, made on demand; nil for a name
  // that is no resource (the accessor then takes it as a file name).
  Ref<TImage> ResolveResource(const String& Name);
  // A button-style file below ButtonPath, its separators made ButtonPath's.
  Ref<TImage> OpenButtonFile(const String& Name);
  // The producer of a button style (made unloaded when new); the host keeps
  // it.
  TButtonProducer* GetButtonProducer(const String& StyleName);

  // Video frame extractors by key (exact, case-sensitive). FindExtractor
  // answers a new reference; AddExtractor takes over the caller's.
  Ref<TAbstractExtractorWrapper> FindExtractor(const String& Key);
  void AddExtractor(TAbstractExtractorWrapper* W);
  void RemoveExtractor(TAbstractExtractorWrapper* W);

 protected:
  void Dispose() override;

 private:
  // Picture jobs make resources side by side: one at a time draws with
  // TextProducer.
  std::mutex TextProducerLock;
  Ref<TBitmapStore> ProvideResource(TFileSource* Source, const String& Name);
  void TextProgress(TTextProducer* Sender, bool& Stop);
  Ref<TImage> MakeMask(const String& Name);
  Ref<TImage> MakeEffectResource(const String& Name);
  Ref<TImage> MakeSizedText(const String& Name);
  Ref<TImage> MakeText(const String& Name);
  // Gives the glyph cache the show's "ExeGUID" identity (empty without it).
  void ReadShowId();
};

// How a slide's objects turn their action text into an action record; nil
// until the action module installs its parser (no action is then reported).
using TMakeActionInfoHook = TGlmActionInfo (*)(const String& Text);
extern TMakeActionInfoHook MakeActionInfoHook;

// ---------------------------------------------------------------------------
// Slide

// A background picture as made: reduced for the slide, with the lookup of
// its colour profile (LutMade: colour management is on, and Lut, maybe nil,
// replaces the slide's).
struct TMadeBackground {
  Ref<TImage> Image;
  Ref<TBitmap> Lut;
  bool LutMade = false;
  TPictureRefusal Refusal;  // noted when Image stands for a refused picture
};

// A background picture made on a picture job, left here until its slide
// takes it.
class TBackgroundMaking : public TRefObject {
  KV_CLASS(TBackgroundMaking)
  String Key;
  THandedOffResult<TMadeBackground> Made;
  // The job was dropped unrun (its slide gone): handed off again when wanted.
  std::atomic<bool> Dropped{false};
};

class TGlmSlide : public TGlmObject {
  KV_CLASS(TGlmSlide)
  TGlmSlideHost* Host = nullptr;  // not owned
  TRefObject* Owner = nullptr;    // the producer; not owned
  Ref<TIniList> MainNodeCopy;
  Ref<TIniList> SlideNodeCopy;
  Ref<TIniList> TimesNodeCopy;
  double RelativeTime = 0;
  T3DDrawer* ResourceDrawer = nullptr;
  uint8_t SizesMeasured = 0;
  // The display-size pass found no key frame in the slide: every object
  // keeps one geometry for the whole slide.
  uint8_t NoKeyFrames = 0;
  std::vector<Ref<TImage>> BackgroundImages;
  std::vector<String> BackgroundKeys;  // the "SlideBg: " key of each kept picture
  // Noted for a kept picture that stands for one the budget refused.
  std::vector<TPictureRefusal> BackgroundRefusals;
  // The background pictures being made off this thread (one reference
  // each).
  std::vector<Ref<TBackgroundMaking>> BackgroundMakings;
  TBackgroundParams Background;
  TBackgroundParams SecondBackground;
  float SecondBackgroundMix = 0;
  uint8_t Measuring = 0;
  double SavedTime = 0;
  double LastTime = 0;
  std::vector<TGlmKeyFrame*> KeyFrames;  // not owned
  int32_t Index = 0;
  // The pass of the show the slide was made for (0 the first). The slide
  // window of a show of one or two slides holds copies of a slide from two
  // passes at once, at different times: each copy decodes its clips itself.
  int32_t Pass = 0;
  TGlmObjectList FirstLayerObjects;   // not owned
  TGlmObjectList SecondLayerObjects;  // not owned
  Ref<TBitmap> BackgroundLut;
  TFloatPoint ReferenceSize;
  int32_t TimesIndex = 0;
  double Start = 0;
  double NextEffectBegin = 0;
  double InEffectDuration = 0;
  double OutEffectDuration = 0;
  Ref<TGlmFilter> EffectFilter;
  uint8_t IsEffectSource = 0;

  static Ref<TGlmSlide> Create(TGlmSlideHost* AHost, int32_t AIndex, TRefObject* AOwner);

  // Loads the slide from its show sections: timing, background, objects.
  void LoadSlide(TIniList* MainNode, TIniList* SlideNode, TIniList* TimesNode, bool Copy, int32_t ATimesIndex,
                 double InEffect, double OutEffect, bool KeepTimes);
  void ReadBackground(TIniList* MainNode, TIniList* SlideNode);
  // Reads the background keys of Node, each name preceded by Prefix.
  void ReadBackgroundKeys(TIniList* Node, const String& Prefix);
  // Corners: the slide's screen corners, clockwise from the top-left.
  void DrawBackground(T3DDrawer* Drawer, const TFloatPoint (&Corners)[4], const TBackgroundParams& Bg,
                      uint8_t Alpha);
  // The background picture reduced for the slide, and its size W × H in
  // slide units; nil without a picture. On a thread that hands picture work
  // off, a picture not kept yet is made on a job and nil answered until it
  // is made (the frame after, which the job forces).
  Ref<TImage> GetBackgroundImage(const TBackgroundParams& Bg, float& W, float& H);
  // Makes the pictures of both backgrounds where the calling thread makes
  // pictures (the slide loader makes them ahead).
  void PrepareBackgrounds();
  // Source with the view size replaced by Obj's slide size, centred in the
  // viewport.
  void GetLayerViewParams(TViewParams& Result, TGlmObject* Obj, const TViewParams& Source);

  // Setters of the slide-effect source.
  void SetBackgroundStyle(uint8_t Value);
  void SetBackgroundColor1(const TFColor& Value);
  void SetBackgroundColor2(const TFColor& Value);
  void SetBackgroundFileName(const String& Value);
  void SetBackgroundSize(float Value);
  void SetSecondBackground(float Mix, uint8_t Style, const TFColor& Color1, const TFColor& Color2,
                           const String& FileName, float Size);
  void SetLayerObjects(TGlmSlide* SlideA, TGlmSlide* SlideB);
  // Keeps the picture From keeps for its own background, when the two
  // slides have one size: the effect slide shows the pictures its slides
  // made ahead instead of making them again.
  void ShareBackground(TGlmSlide* From);

  // Event 0 move, 1 button down, 2 button up; X and Y in slide units. The
  // answer is the object hit; Action is set on a release over the object
  // that received the press.
  TGlmObject* HandleMouse(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Event,
                          TGlmActionInfo& Action, bool Enabled);
  void ResetHoverStates();

  void Draw(T3DDrawer* Drawer) override;
  void CreateDeviceResources(T3DDrawer* Drawer) override;
  void UpdateGeometry(bool WithChildren) override;
  double GetOriginTime(uint8_t Origin) override;
  TFloatPoint GetParentSize() override { return Size; }
  void GetParentTransform(TPlaneTransform3& Result) override;
  bool PointToLocal(const TFloatPoint& Point, float& X, float& Y) override;
  void Evaluate(double T, bool WithChildren) override;
  TGlmSlideHost* GetSlideHost() override { return Host; }
  TGlmSlide* GetSlide() override { return this; }
  void SetTime(double T, bool WithChildren) override;
  virtual float GetBaseOpacity() { return 100; }

  T3DPoint GetCameraPoint() const;
  // The display-size pass, once per load.
  void PrepareDisplaySizes(bool Apply);
  // Brings the geometry up to date, which opens the pictures of the slide's
  // objects (and makes their shadows) where the calling thread makes them;
  // a failure leaves them to be opened when drawn.
  void OpenPictures();
  // Hands off the decodes of the levels its plain pictures (opened, say by
  // OpenPictures) are drawn from, where the calling thread hands picture
  // work off: the frame that draws them later finds them made, or waits
  // for those same jobs. Needs no screen.
  void HandOffPictureLevels();

 protected:
  void Dispose() override;

 private:
  void DrawBackgroundPicture(T3DDrawer* Drawer, const TFloatPoint (&Corners)[4], const TBackgroundParams& Bg,
                             uint8_t Alpha);
  // The picture's size in slide units: it covers the slide at 100 %.
  void GetBackgroundSize(const TPoint& ImageSize, float BgSize, float& W, float& H) const;
  // The kept picture of Key; a refused one whose refusal is over goes.
  Ref<TImage> KeptBackground(const String& Key);
  // Keeps a picture made for Key (the oldest of two goes); its lookup, when
  // one was made for it, becomes the slide's.
  void KeepBackground(const String& Key, TMadeBackground& Made);
  void SetBackgroundLut(const Ref<TBitmap>& Lut);
  // The picture of Bg made on a job of the calling thread: True once made
  // (Made then holds it, nil for none), False while it is being made.
  bool TakeBackgroundMade(const String& Key, const TBackgroundParams& Bg, TMadeBackground& Made);
  static bool AcceptsHit(TGlmObject* Obj);
  // Field is Background.Color1 or Color2.
  void SetBackgroundColor(TFColor& Field, const TFColor& Value);
};

// ---------------------------------------------------------------------------
// Image object

class TShadow;
class TShadowJob;
class TPictureOpening;

// Every field but Note.
bool SameBorderParams(const TBorderParams& A, const TBorderParams& B);
// The part of a Width × Height picture that P frames and crops (Rect, in
// picture pixels) and the border width; Scale stretches the picture
// horizontally while the frame is laid out (<= 0.001 counts as 1).
void ComputeBorderLayout(const TBorderParams& P, int32_t Width, int32_t Height, float Scale, TFloatRect& Rect,
                         float& BorderWidth);
// The framing keys of an image or video node ("EnableBorder" .. "Aspect"),
// with FrameSize 100 and no frame offset.
void ReadBorderKeys(TIniList* Node, TBorderParams& Border);
// The border colour as the display shows it (colour-managed when a border
// is enabled).
TFColorA BorderDisplayColorOf(const TBorderParams& Border);
// Widens a side below 0.001 to one pixel and clips R to the picture; an
// empty or inverted result is the whole picture.
void NormaliseSourceRect(TFloatRect& R, int32_t Width, int32_t Height);

// "ImageIndex" missing: the image is no candidate for the main image.
constexpr int32_t kNoImageIndex = -2147483647;
// The most frames an animated picture may declare ("AnimCount").
constexpr int32_t kMaxAnimationFrames = 65536;

// One picture of a show, with its border, crop, aspect frame, sprite-sheet
// animation, colour-management lookup and drop shadow.
class TGlmImage : public TGlmObject {
  KV_CLASS(TGlmImage)
  TShadow* Shadow = nullptr;  // one reference; nil until built
  TShadowJob* ShadowJob = nullptr;  // one reference; the shadow being made off this thread
  TPictureOpening* Opening = nullptr;  // one reference; the picture being opened off this thread
  uint8_t ImageChanged = 0;
  uint8_t ReplaceWithEffectBuffer = 0;
  uint8_t RestoreAlpha = 0;
  uint8_t Antialiased = 0;
  uint8_t Filtering = 2;  // 0 nearest, 1 bilinear, 2 default
  int32_t MipLevel = 0;
  float MipLodBias = 0;
  TPoint ImageSize{0, 0};
  int32_t FrameIndex = 0;
  int32_t ImageIndex = kNoImageIndex;
  TFloatRect ShadowRect;
  int32_t UploadedLevel = -1;
  Ref<TBitmap> ColorLut;
  String ImageName;
  Ref<TImage> Image;
  Ref<TImage> PreviousImage;
  TImageAnimationParams Animation;
  // Noted while the load error stands for a picture the budget refused (or
  // could not open): the picture is opened again once memory came back.
  TPictureRefusal Refusal;
  // Noted while the shadow shows the load error (the budget refused it).
  TPictureRefusal ShadowRefusal;

  bool Animated() const { return Animation.Enabled; }

  // TDrawItem
  bool IsModified() override;
  // TGlmObject
  bool ChangesByItself() override { return Animated(); }
  // TGlmParams
  void UpdateGeometry(bool WithChildren) override;
  // TGlmObject
  void DrawContent(T3DDrawer* Drawer) override;
  TBitmap* GetColorLut() override { return ColorLut.Get(); }
  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override;
  void InitDefaults() override;
  TPoint GetImageSize() override;
  void CreateDeviceResources(T3DDrawer* Drawer) override;
  void UpdateParams(bool WithChildren) override;
  // TGlmImage, in slot order
  virtual void GetDrawParams(TImageDrawParams& P, T3DDrawer* Drawer);
  virtual void ResolveImage();
  virtual float GetContentOpacity() { return TGlmObject::GetOpacity(); }
  // The picture is made here (an effect buffer, a text, a button), not read
  // from a file: one the budget refused is kept, not drawn until memory
  // came back and made again then, never shown as a load error (which
  // would name no file).
  virtual bool MakesItsPicture() { return ReplaceWithEffectBuffer > 0; }

  // Setters: ContentChanged only on a real change.
  void SetAntialiased(bool Value);
  void SetFiltering(uint8_t Value);
  void SetMipLodBias(float Value);
  void SetImageName(const String& Value);
  void SetRestoreAlpha(bool Value);
  void SetBorderParams(const TBorderParams& Value);
  void SetAnimationParams(const TImageAnimationParams& Value);

  void UpdateLayout();
  // The atlas frame shown at the props' current time.
  int32_t GetFrameIndex();
  void UploadTexture(T3DDrawer* Drawer);
  // Builds the shadow when it does not match; on a thread that hands
  // picture work off, hands it off and takes it once made (the shadow
  // drawn meanwhile is the one before, none after a change of picture).
  void UpdateShadow();
  // A picture whose level or texture the budget refused shows the load
  // error in its place (one made here stays, see MakesItsPicture).
  void ShowLoadErrorIfRefused();
  // Drops the load error standing for a refused picture once memory came
  // back, so that the picture is opened again.
  void RetryRefusedPicture();
  // The picture of Name (a file or a resource name) through Accessor: True
  // with it (nil for none) once it is open. On a thread that hands picture
  // work off, one not open yet is opened on a job and False answered until
  // it is (the frame after, which the job forces; see IsModified). Kind
  // names that job's work (see HandOffPictureJob).
  bool OpenPicture(TFileAccessor* Accessor, const String& Name, Ref<TImage>& Result, const char* Kind = nullptr);
  // The level the picture is drawn from for the current DisplaySize; on a
  // slide without key frames, which measures no DisplaySize, for the size
  // the picture has now (and keeps).
  void UpdateMipLevel(float PixelScale);

 protected:
  void Dispose() override;

 private:
  void ReleaseShadow();
  void RetireImage();
  void TakeImage(Ref<TImage> Picture, bool EffectBuffer);
  bool TakeShadowMade();
  // Notes whether the shadow taken shows the load error.
  void NoteShadowRefusal();
};

// ---------------------------------------------------------------------------
// Text object

class TGlmText;
// The button kind's caption link: records Caption as Button's caption and
// answers the text colour of the button's style. Nil until the button kind
// installs it (a caption then stays white).
using TButtonCaptionHook = void (*)(TGlmObject* Button, TGlmText* Caption, TFColor& TextColor);
extern TButtonCaptionHook ButtonCaptionHook;

// A text shown as a picture: its lines, macros expanded, rendered white in
// a font and style and tinted with the colour of its mouse state when drawn.
// Its size on screen is its Scale (vertical Scale: the box's height in
// percent of the parent's); it is rasterised at the largest size its key
// frames show it, at the sub-pixel phase it is drawn at. A rasterised text
// shows a stored picture instead.
class TGlmText : public TGlmImage {
  KV_CLASS(TGlmText)
  Ref<TTextBitmapStore> TextStore;
  TTextParams TextParams;
  Ref<TStringList> Lines;
  Ref<TStringList> ExpandedLines;
  Ref<TMTParser> MacroParser;
  TExif* Exif = nullptr;  // owned
  Ref<TIptcData> Iptc;
  uint8_t TextDirty = 0;
  uint8_t AllLinesEmpty = 0;
  uint8_t IsComment = 0;
  double LastTime = 0;
  TFColor TextColor{255, 255, 255};
  TFColor TextColorHover{255, 255, 255};
  TFColor TextColorClick{255, 255, 255};
  TFColor DisplayColor{255, 255, 255};
  TFColor DisplayColorHover{255, 255, 255};
  TFColor DisplayColorClick{255, 255, 255};
  String FontName;
  uint8_t FontStyle = 0;  // 1 bold, 2 italic, 4 underline, 8 strike-out
  uint8_t TextAlign = 1;  // 0 left, 1 centre, 2 right
  int32_t LineSpacing = 0;
  uint8_t TextState = 0;  // 0 normal, 1 hover, 2 pressed
  uint8_t Rasterize = 0;
  TFloatPoint TextSize;  // the picture's natural size at raster scale 1
  TFloatRect TextBounds;
  TFloatPoint Phase;
  TFloatPoint BitmapOffset;
  float RasterScale = 0;
  float LineHeight = 0;
  TByteString RawText;
  String RasterizedGUID;

  // TGlmParams
  void UpdateGeometry(bool WithChildren) override;
  // TGlmObject
  bool PointToLocal(const TFloatPoint& Point, float& X, float& Y) override;
  void DrawContent(T3DDrawer* Drawer) override;
  TBitmap* GetColorLut() override { return nullptr; }
  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override;
  void Load(TGlmObjectProps* AProps, bool Reload) override;
  void Evaluate(double T, bool WithChildren) override;
  void InitDefaults() override;
  // TGlmImage
  void ResolveImage() override;
  float GetContentOpacity() override;
  bool MakesItsPicture() override { return !Rasterize; }

  // Setters: each marks a change only when the value differs.
  void SetFontName(const String& Value);
  void SetFontStyle(uint8_t Value);
  void SetTextAlign(uint8_t Value);
  void SetLineSpacing(int32_t Value);
  void SetRasterize(bool Value);
  void SetTextColor(const TFColor& Value);
  void SetTextColorHover(const TFColor& Value);
  void SetTextColorClick(const TFColor& Value);
  void SetState(uint8_t Value);
  // True clears the flag on every other text of the tree first.
  void SetIsComment(bool Value);
  // The picture must be built again (the display size changed).
  void Invalidate();

  // The parent is a button and the text its first child.
  bool IsButtonCaption();
  void SetupButtonCaption();
  // The display colour of TextState; the drawing's tint.
  TFColor GetDisplayStateColor() const;
  // The natural size of the text, without the picture's margin; False,
  // with Measured unset, while the text is laid out on a job (the calling
  // thread hands picture work off).
  bool MeasureText(TFloatPoint& Measured);
  void UpdateTextParams();
  void ExpandMacros();
  void BuildTextImage();
  TFloatPoint ComputeSubPixelOffset();
  void ApplyTextImage(TImage* Picture, const String& Key);
  bool ParamsUnchanged() const;
  void UpdateTextGeometry();
  // The value callback of MacroParser.
  void GetMacroValue(TMTParser* Sender, const String& Macro, String& Value);

 protected:
  void Dispose() override;

 private:
  // Marks a rebuild unless the colour is unchanged or the three state
  // colours differ both before and after.
  void SetStateColor(TFColor& Field, const TFColor& Value);
  void ComputeDisplayColors();
  // The largest |Scale| of the key frames that carry the Scale group.
  float MaxKeyFrameScale(TGlmObject* Obj) const;
};

// The object model's links: kinds 4 and 5 make images, 6 texts, and the first image
// with an "ImageIndex" in depth-first order is a tree's main image. Later
// modules put their links in front.
TGlmObject* FindMainImage(TGlmObject* Obj, String& FileName, TPoint& PixelSize);
void InitGlmObjects4();

// ---------------------------------------------------------------------------
// Buttons and boxes

class TGlmText;

// "Size" of Node (width, height; 0, 0 when missing), or the slide's size
// when it equals the host's design size.
TFloatPoint ReadSlideRelativeSize(TGlmObject* Obj, TIniList* Node, TFloatPoint* AsRead = nullptr);

// A themed button: the picture of its style for its state, width and
// colour shift, with an optional caption text as its first child. The
// button keeps a reference to each of its three state pictures; the current
// picture is one of them or one looked up for the current state.
class TGlmButton : public TGlmImage {
  KV_CLASS(TGlmButton)
  uint8_t NeedRebuild = 0;
  String Theme;
  int32_t Width = 0;
  int32_t ThemeHeight = 0;
  Ref<TImage> NormalImage;
  Ref<TImage> HoverImage;
  Ref<TImage> ClickImage;
  uint8_t State = 0;  // 0 normal, 1 hover, 2 pressed
  float BtnOpacity = 100;
  float TxtOpacity = 100;  // read and kept; drawing does not use it
  float BtnOffsetX = 100;
  float BtnMinWidth = 0;
  int32_t Hue = 0;
  int32_t Saturation = 0;
  int32_t Lightness = 0;
  TGlmText* Caption = nullptr;  // set by the caption; not owned

  // TGlmParams
  void UpdateGeometry(bool WithChildren) override;
  // TGlmObject
  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override;
  void InitDefaults() override;
  void CreateDeviceResources(T3DDrawer* Drawer) override;
  // TGlmImage
  void ResolveImage() override;
  float GetContentOpacity() override { return TGlmObject::GetOpacity() * BtnOpacity / 100; }
  bool MakesItsPicture() override { return true; }

  // Setters: ContentChanged only on a real change; the colour shift also
  // sets NeedRebuild.
  void SetState(uint8_t Value);
  void SetTheme(const String& Value);
  void SetHue(int32_t Value);
  void SetSaturation(int32_t Value);
  void SetLightness(int32_t Value);
  void SetBtnOpacity(float Value);
  void LoadTheme();
  // The caption's scale (its only key frame) becomes 100 - Value.
  void SetCaptionInset(float Value);
  float GetCaptionInset();
  // The width from the caption's size; False while the caption is laid out
  // on a job.
  bool UpdateWidth();
  // The text colour of the loaded style; False (C untouched) without one.
  bool GetThemeTextColor(TFColor& C);

 protected:
  void Dispose() override;

 private:
  Ref<TImage>* StateImageSlot(uint8_t AState);
};

// The caption link installed by the object model: records the caption and
// gives it the style's text colour.
void LinkButtonCaption(TGlmObject* Button, TGlmText* ACaption, TFColor& TextColor);

enum : uint8_t { bfm_Solid = 0, bfm_HGradient = 1, bfm_VGradient = 2, bfm_TLBRGradient = 3, bfm_TRBLGradient = 4 };

// A filled rectangle, solid or a two-colour gradient, with a drop shadow;
// frames, boxes and splitters (a splitter draws only its children).
class TGlmBox : public TGlmObject {
  KV_CLASS(TGlmBox)
  TFloatPoint BoxSize;
  TShadow* Shadow = nullptr;  // one reference; nil until built
  uint8_t FillMode = bfm_Solid;
  TFColorA Color1{0, 0, 0, 255};
  TFColorA Color2{0, 0, 0, 255};
  TFColorA DrawColor1{0, 0, 0, 255};
  TFColorA DrawColor2{0, 0, 0, 255};
  uint8_t Antialiased = 0;
  TFillParams Fill;

  void DrawContent(T3DDrawer* Drawer) override;
  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override;
  TFloatPoint GetSize() override { return BoxSize; }
  void CreateDeviceResources(T3DDrawer* Drawer) override;

  void GetFillParams(TFillParams& P);
  bool IsTransparent();
  void UpdateShadow();
  // DrawColor1 and DrawColor2 from the colours as read.
  void UpdateDisplayColors();

 protected:
  void Dispose() override;
};
