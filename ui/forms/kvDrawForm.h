// Forms drawn by the program. A TDrawForm's whole client area is painted
// through its TDevDrawSurface: the surface offers fills, pictures, tiles and
// text in surface coordinates, clips everything to the part of the window
// being refreshed and hands the pixels to its drawer, which keeps the back
// buffer and presents it.
//
// A form's surface is made by the process-wide chain CreateDrawSurfaceHook:
// each window module installs a link that keeps the one before it (the 3D
// link stands in front of the GDI link). UI thread only.
#pragma once

#include <cstdint>

#include "graphics/colour/kvColorTypes.h"
#include "ui/forms/kvDevDrawer.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/forms/kvForms.h"

class TDrawForm;
class TDevDrawSurface;

// True when the mean of red, green and blue is below 128.
bool IsDarkColor(TFColor Color);

// Gives Form a surface for the drawer kind asked for (0 software or GDI, 1
// Direct3D); true when a link made one. Nil until a window module starts.
using TCreateDrawSurfaceHook = bool (*)(TDrawForm* Form, uint8_t Kind);
extern TCreateDrawSurfaceHook CreateDrawSurfaceHook;

// Paints a form's content with the surface's operations.
using TSurfacePaintCallback = TMethod<void(TDevDrawSurface*)>;

class TDevDrawSurface : public TDrawSurfaceEx {
  KV_CLASS(TDevDrawSurface)
  // A surface on Drawer (it takes the reference given). DefaultFont is the
  // font services' default, transparent, with text and background colours
  // swapped when the text would not stand out from the default form colour.
  static Ref<TDevDrawSurface> Create(Ref<TDevDrawer> Drawer);

  Ref<TDevDrawer> Drawer;
  TImageDrawParams ImageParams;  // DrawImage's record and the base of text
  TFontParams DefaultFont;
  TSurfacePaintCallback PaintCallback;  // set while a form owns the surface
  // Called once a frame reached the display; set while a form owns the
  // surface.
  TSurfacePaintCallback ShownCallback;

  // Points the drawer at the window and the client rectangle.
  virtual void SetTarget(os::HWND Target, const TRect& R);
  // Whether R, moved by Offset, meets the clip within the update rectangle.
  bool ClipRect(const TRect& R) override;
  void FillRect(const TRect& R, TFColorA Color) override;
  // Draws the picture at (X, Y) with ImageParams.
  void DrawImage(TImage* Image, const TRect& Clip, int32_t X, int32_t Y) override;
  void DrawImageEx(TImage* Image, const TRect& Clip, TImageDrawParams& Params) override;
  // Element must be a TImageTextElement (assertion otherwise); its picture
  // is drawn with Position as the text origin.
  void DrawTextElement(TTextElement* Element, TPoint Position, const TRect& Clip) override;
  virtual void GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font);
  // Nil without font services.
  virtual Ref<TTextElement> CreateTextElement(const String& Text, int32_t Start, int32_t Count,
                                              const TFontParams& Font, int32_t Flags);
  // One frame: the paint callback draws, clipped to R (within the buffer),
  // and what was updated is presented. An empty R runs the callback with
  // everything clipped away and presents nothing.
  virtual void Refresh(const TRect& R);
  // Hands the frame's update rectangle to the drawer's Present; a present
  // the drawer answers true for counts as shown.
  virtual void Present(const TRect& UpdateRect);
  // A frame reached the display: tells ShownCallback.
  void FrameShown();

  // R within the buffer, added to the frame's update rectangle.
  void AddUpdateRect(const TRect& R);
  // R := Clip within the frame's update rectangle; false (R the empty
  // rectangle) when nothing is left.
  bool ClipToUpdate(TRect& R);
  // ClipToUpdate, then within Rect moved by Offset.
  bool ClipWithin(TRect& R, const TRect& Rect);
  // Draws the picture with Params, clipped by Clip unless it lies inside it.
  void DrawImageCore(TImage* Image, const TRect& Clip, TImageDrawParams& Params);

  // The drawer's width and height; (0, 0) without one.
  TPoint DrawerSize() const;

 protected:
  // The creation work of Create and of derived surfaces.
  void Setup(Ref<TDevDrawer> ADrawer);
  void Dispose() override;
};

class TDrawForm : public TKvForm {
  KV_CLASS(TDrawForm)
  // Makes a drawing form of class T with the registered controller factory
  // (or Factory), then asks CreateDrawSurfaceHook for its surface.
  template <class T>
  static Ref<T> Create(uint8_t Kind, TFormControllerFactory Factory = nullptr) {
    Ref<T> Form = New<T>();
    Form->Setup(Kind, Factory);
    return Form;
  }

  Ref<TDevDrawSurface> Surface;
  // A frame reached the display since the form was last shown.
  uint8_t FrameShown = 0;

  // Binds S (nil: none); the old surface forgets its callbacks and is
  // released.
  void SetSurface(Ref<TDevDrawSurface> S);
  // Points the surface at the client area; refreshes it whole when Full.
  void UpdateSurface(bool Full);
  // 0 software or GDI, 1 Direct3D; 0 without a surface or drawer.
  uint8_t GetDrawerKind();
  // Re-makes the surface for another drawer kind.
  void SetDrawerKind(uint8_t Kind);

  // Refreshes the whole form; the rectangle is not used.
  void Paint(const TRect& R) override;
  // Visibility, size and window state re-point the surface (hiding also
  // clears FrameShown); a move calls PositionChanged.
  void DoChanged(uint8_t Kind) override;
  // Hides the form and frees it.
  void CloseQuery(int32_t& Action) override;

  virtual void PositionChanged() {}
  virtual void UpdateSurfaceVirtual(bool Full) { UpdateSurface(Full); }
  virtual void PaintContent(TDevDrawSurface* S) = 0;
  // The surface's ShownCallback: the first frame of a visible form that
  // reaches the display notifies feShown.
  void SurfaceShown(TDevDrawSurface* S);

 protected:
  using TKvForm::Setup;
  void Setup(uint8_t Kind, TFormControllerFactory Factory);
  // Frees the surface; the last form disposed terminates the application.
  void Dispose() override;
};
