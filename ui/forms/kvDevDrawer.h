// The back end of a device draw surface: it owns the back buffer of one
// window, collects the rectangle updated in the current frame, draws fills
// and pictures into the buffer and presents the updated part to the window.
// `TDevDrawer` is the abstract drawer. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "platform/window/osWindow.h"
#include "ui/forms/kvDrawSurface.h"

// The rectangle no update has touched yet.
inline constexpr TRect EmptyUpdateRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

// What to present: the window and the rectangle (client coordinates).
class TRefreshParams : public TRefObject {
  KV_CLASS(TRefreshParams)
  os::HWND Target = nullptr;
  TRect Rect;
};

class TDevDrawer : public TRefObject {
  KV_CLASS(TDevDrawer)
  TPoint Origin;  // the client position the buffer starts at
  TPoint Size;    // width and height
  os::HWND Target = nullptr;
  TRect UpdateRect;  // the union of the areas updated in the current frame

  // 0 here; each drawer answers its own kind.
  virtual uint8_t Kind();
  // Target and the client rectangle the buffer covers.
  virtual void BeginDraw(os::HWND ATarget, const TRect& R);
  // Unites a non-empty R with UpdateRect (an empty UpdateRect becomes R, or
  // the empty rectangle when R is empty too).
  virtual void AddUpdateRect(const TRect& R);
  virtual void BeginFrame();
  virtual void FillRect(const TRect& R, TFColorA Color) = 0;
  virtual void DrawImage(TImage* Image, const TRect& Clip, TImageDrawParams& Params) = 0;
  // Answers UpdateRect and sets it to (0, 0, 0, 0).
  virtual void EndFrame(TRect& R);
  // Copies Params' rectangle to the window; false here.
  virtual bool Present(TRefreshParams* Params);

  // (Origin, Origin + Size).
  TRect GetBounds() const;
};
