// Draw items and the slide compositor.
//
// TDrawItem is the base of everything the compositor draws: show objects,
// slides, the scene root and the overlay layer. An item says whether it
// changed, how much blur (positive) or sharpening (negative) it wants, draws
// itself with the compositor's operations, and hears about the end of the
// frame (Deactivate) and about playback positioning (Prepare).
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"

class T3DDrawer;

class TDrawItem : public TRefObject {
  KV_CLASS(TDrawItem)
  bool Modified1 = false;  // set and cleared by subclasses
  bool Modified2 = false;  // a video object sets it when its shown frame changed
  // While the compositor renders this item as one of the two slides of a
  // slide-defined effect: that effect's slide mode; 0 otherwise.
  uint8_t SlideEffectMode = 0;

  virtual bool IsModified() { return Modified1 || Modified2; }
  // Asked up to four times per draw; the answer must not change meanwhile.
  virtual float GetBlur() { return 0.0f; }
  // Once after every outermost draw, also when drawing raised.
  virtual void Deactivate() {}
  // Called only by the compositor, with its view already applied.
  virtual void Draw(T3DDrawer* Drawer) = 0;
  // A and B: milliseconds from the slide's start.
  virtual void Prepare(T3DDrawer* /*Drawer*/, double /*A*/, double /*B*/) {}
};
