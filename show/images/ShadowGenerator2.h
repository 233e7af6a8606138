// Soft shadows of show objects: the parameter record's setters, its text
// form (a resource name beginning with "Shadow: "), the unblurred canvas
// built from a picture's alpha or a plain rectangle, the shadow an owner
// keeps and draws each frame, and the generator that turns a parsed name
// into the finished image through the shadow producer.
//
// An owner never builds a shadow image itself: its TShadow asks the file
// accessor for the image of the shadow's resource name; the slide host's
// picture provider answers such names with ResolveShadowResource, so equal
// names are built once and shared through the accessor's picture cache.
//
// No locks: a generator and its bitmaps belong to the thread that resolves
// the name; long loops ask the progress call-back after each row or column.
#pragma once

#include <atomic>

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "show/images/kxShadowProducer2.h"
#include "show/objects/kvGlmObjects4.h"

class T3DDrawer;
class TFileAccessor;
class TImage;
class TSysBitmap;

inline constexpr char16_t kShadowNamePrefix[] = u"Shadow: ";
// The image name of a shadow without picture: the plain rectangle.
inline constexpr char16_t kNoShadowImage[] = u"N\\A";

// Setters: each stores a value that differs and then clears the name.
void ClearShadowName(TShadowParams& P);
void SetShadowRect(TShadowParams& P, const TFloatRect& R);
void SetShadowMargin(TShadowParams& P, const TFloatPoint& M);
void SetShadowSize(TShadowParams& P, float Size);
void SetShadowBorderAlpha(TShadowParams& P, uint8_t Alpha);
void SetShadowSpreadIndex(TShadowParams& P, int32_t Index);
void SetShadowGradientAlpha1(TShadowParams& P, uint8_t Alpha);
void SetShadowGradientAlpha2(TShadowParams& P, uint8_t Alpha);
void SetShadowGradientMode(TShadowParams& P, uint8_t Mode);
void SetShadowLevel(TShadowParams& P, int32_t Level);

// "Shadow: " and thirteen fields joined by ":": the rectangle, the margin,
// BorderAlpha, Size, SpreadIndex, GradientMode, the two gradient alphas and
// Level; floats with at most 2 decimals, trailing zeros dropped.
String BuildShadowName(const TShadowParams& P);
// Name (built and cached when empty) + ":" + ImageName.
String ShadowResourceName(TShadowParams& P);
// Reads the fields of a resource name from its ninth character on (the
// prefix is not compared); the fourteenth field, ImageName, runs to the end,
// colons included. Absent fields are left as they were; text that is not a
// number gives 255 for BorderAlpha, 8 for GradientMode, 0 elsewhere.
void ParseShadowName(TShadowParams& P, const String& ResourceName);
// The same RectOnly and the same name (names built where missing).
bool SameShadowParams(TShadowParams& A, TShadowParams& B);
// Scales rectangle and margin to a canvas of about 40000 pixels, rounded to
// whole pixels. The rectangle must start at (0, 0) (assertion).
void ReduceShadowParams(TShadowParams& P);
// Halves W and H while W · H > 700000, then while a side exceeds 10000;
// answers the factor k = 2^Halvings.
uint32_t ReduceShadowSize(float& W, float& H, int32_t& Halvings);
// Black pixels whose alpha runs from Alpha1 to Alpha2 in the direction of
// Mode (0..7; 8 fills with Alpha1; others leave the bitmap alone), rows from
// the last to the first, stopping after a row when the process-wide load
// call-back refuses. 4 bytes a pixel.
void FillAlphaGradient(TSysBitmap* Bitmap, TObject* Sender, uint8_t Alpha1, uint8_t Alpha2, uint8_t Mode);
// Whether a parsed name describes a shadow that may be built: finite
// rectangle, margin and size, a canvas of at least one pixel a side within
// the picture-size limit, a blurred result within it too, Level in 0..31.
bool ShadowParamsAllowed(const TShadowParams& P);

// The unblurred canvas of P: BorderAlpha everywhere, the inner rectangle
// the plain shape (opaque, or the gradient over the whole canvas) or the
// picture's alpha, halved to the canvas limits. Sender goes to the gradient
// fill. P must be allowed (ShadowParamsAllowed).
Ref<TSysBitmap> BuildShadowCanvas(const TShadowParams& P, TFileAccessor* Accessor, TObject* Sender);

class TShadow : public TRefObject {
  KV_CLASS(TShadow)
  TShadowParams Params;
  bool Reduced = false;
  Ref<TImage> Image;  // the shadow resource
  float DistanceScale = 0;  // set by the owner before drawing
  // Noted when the budget refused the shadow (its resource is the load
  // error, or none): it draws nothing, and its owner makes it again once
  // memory came back.
  TPictureRefusal Refusal;

  // The shadow of Picture (its outline when it has alpha, Key names it and
  // RectOnly is off; else the rectangle), its size multiplied by Scale for
  // the resource.
  static Ref<TShadow> Create(TImage* Picture, const String& Key, const TShadowParams& P, float Scale,
                             TFileAccessor* Accessor);
  // The rectangle's shadow on a canvas of about 40000 pixels, stretched
  // when drawn.
  static Ref<TShadow> CreateReduced(const TShadowParams& P, TFileAccessor* Accessor);
  // Every field of P but the three texts; Name is emptied.
  void SetParams(const TShadowParams& P);
  // Whether this shadow is the one P describes.
  bool Matches(TShadowParams& P);
  // Draws the image offset by Distance (percent of DistanceScale in the
  // axes' lengths) at Angle degrees, tinted with Color at Opacity percent;
  // nothing while refused.
  void Draw(T3DDrawer* Drawer, T3DPoint Position, TFloatPoint Origin, T3DPoint AxisX, T3DPoint AxisY,
            float Distance, float Angle, float Opacity, TFColor Color);
  void UpdateTexture(T3DDrawer* Drawer);

 protected:
  void Dispose() override;
};

// A shadow made on a picture job (see HandOffPictureJob): the job makes it
// with TShadow::Create and leaves it here until its owner takes it on its
// own thread.
class TShadowJob : public TRefObject {
  KV_CLASS(TShadowJob)
  TShadowParams Params;  // as given
  // The job was dropped unrun (its slide gone): asked again when wanted.
  std::atomic<bool> Dropped{false};

  // Hands the making of the shadow off (TShadow::Create's arguments; the
  // job reads through a clone of Accessor); nil when the calling thread
  // hands no picture work off.
  static Ref<TShadowJob> HandOff(TImage* Picture, const String& Key, const TShadowParams& P, float Scale,
                                 TFileAccessor* Accessor);
  // Once the job is done: True with the shadow made.
  bool Take(Ref<TShadow>& Shadow) { return Made.Take(Shadow); }

 private:
  THandedOffResult<Ref<TShadow>> Made;
};

class TShadowGenerator : public TRefObject {
  KV_CLASS(TShadowGenerator)
  Ref<TShadowProducer> Producer;  // owned

  static Ref<TShadowGenerator> Create(const TProgressEvent& OnProgress);
  // The finished shadow of P; nil when P is not allowed (ShadowParamsAllowed).
  // A picture the accessor cannot give, or one without that level, leaves
  // the canvas at its BorderAlpha fill.
  Ref<TImage> CreateShadow(const TShadowParams& P, TFileAccessor* Accessor);

 protected:
  void Dispose() override;
};

// The picture provider's answer for a name beginning with "Shadow: " (exact
// case): the name parsed into a zeroed record and built by a generator with
// OnProgress; nil for any other name and for a name not allowed.
Ref<TImage> ResolveShadowResource(const String& Name, TFileAccessor* Accessor, const TProgressEvent& OnProgress);
