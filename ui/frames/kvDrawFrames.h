// The retained drawing layer under the self-drawn controls.
//
// A frame device (TFrameDevice) owns a tree of draw frames (TDrawFrame).
// Every frame has a position inside its parent, a visible flag, an optional
// clip rectangle and at most one handler (TFrameHandler, the base of every
// control). The device lays the tree out (each frame's origin on the device,
// the region it may paint in, whether anything of it is shown), turns every
// change into invalidated device rectangles, paints the tree into a surface,
// dispatches mouse records with hover, capture and cursor selection, runs
// deferred per-handler updates, and holds back the release of handler memory
// until no dispatch runs. The host (a drawing form) supplies the concrete
// device. UI thread only.
//
// Ownership: a frame has one reference. A handler owns its frame (disposing
// the handler frees it); a parent frame frees the children still in it,
// detaching their handlers first. Freeing a frame takes it out of its parent.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/colour/kvColorTypes.h"
#include "graphics/text/kvTextElement.h"
#include "graphics/text/kvTextServices.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/forms/kvEvents.h"
#include "ui/frames/kvDrawFrameUtils.h"

class TDrawFrame;
class TFrameDevice;

class TFrameHandler : public TEventHandler {
  KV_CLASS(TFrameHandler)
  // The handler's frame (owned), nil when none.
  TDrawFrame* Frame = nullptr;
  // Set once the memory is on the deferred-release list.
  uint8_t ReleaseQueued = 0;
  // Index + 1 of the entry in the device's pending-update list; 0 when none.
  int32_t PendingIndex = 0;

  // A re-layout the framework itself never calls.
  virtual void Relayout() {}
  virtual void PositionChanging() {}
  virtual void PositionChanged() {}
  // The frame's Shown flag flipped.
  virtual void ShownChanged() {}
  // Extends Rect (local coordinates) by the area this handler paints.
  virtual void GetPaintBounds(TRect& Rect) { (void)Rect; }
  // Draws in local coordinates; the surface's origin and clip are set.
  virtual void Paint(TDrawSurface* Surface) { (void)Surface; }
  // The hit code at the record's Pos; 0 is not on this handler.
  virtual int32_t MouseHitTest(TFrameMouseData* Mouse) {
    (void)Mouse;
    return 0;
  }
  virtual void MouseEvent(TFrameMouseData* Mouse) { (void)Mouse; }
  virtual void MouseLeave() {}
  // A deferred update asked for with RequestUpdate.
  virtual void Update() {}

  // Attaches Frame (nil or without handler) in place of the current one,
  // which is left without handler, its shown area invalidated.
  void SetFrame(TDrawFrame* AFrame);
  void Invalidate();
  // Queues Update on the frame's device; false without frame or device.
  bool RequestUpdate();

  // Releases the memory of every handler on the deferred-release list.
  static void FlushReleases();
  // How many handlers wait on the list (for checks).
  static int32_t PendingReleaseCount();

 protected:
  // Detaches the frame and frees it.
  void Dispose() override;
  // Puts the memory on the deferred-release list.
  void FreeInstance() override;
};

class TDrawFrame : public TRefObject {
  KV_CLASS(TDrawFrame)
  enum : uint8_t {
    dfSubtreeDirty = 1,
    dfContentInvalid = 2,
    dfMoved = 4,
    dfVisible = 8,
    dfClipEnabled = 16,
    dfShown = 32,
    dfPartlyClipped = 64,
  };

  TFrameDevice* Device = nullptr;  // not counted
  TDrawFrame* Parent = nullptr;    // not counted; nil for a root
  int32_t Index = 0;
  // Owned children; the vector's length is the capacity.
  std::vector<TDrawFrame*> Children;
  int32_t ChildCount = 0;
  TFrameHandler* Handler = nullptr;  // not counted
  uint8_t Flags = dfVisible;
  int32_t Left = 0;
  int32_t Top = 0;
  TRect ClipRect;
  // Where (0, 0) lay on the device at the last layout.
  TPoint Origin;
  // The region of the last layout; nil when not laid out.
  TClipRef* VisibleRef = nullptr;
  // The handler's last paint bounds, local coordinates.
  TRect PaintBounds;

  // A new visible child at Index (0 .. ChildCount), owned by this frame;
  // nil when Index is out of range.
  TDrawFrame* InsertChildAt(int32_t AIndex);
  // After Sibling when it is a child, else at the end.
  TDrawFrame* InsertAfter(TDrawFrame* Sibling);
  // Before Sibling when it is a child, else at 0.
  TDrawFrame* InsertBefore(TDrawFrame* Sibling);
  // Takes the child out (the caller owns it then); nil when out of range.
  TDrawFrame* RemoveChildAt(int32_t AIndex);
  TDrawFrame* ChildAt(int32_t AIndex) const {
    return AIndex >= 0 && AIndex < ChildCount ? Children[size_t(AIndex)] : nullptr;
  }

  void SetPosition(int32_t X, int32_t Y);
  bool IsVisible() const { return (Flags & dfVisible) != 0; }
  void SetVisible(bool Value);
  bool HasClip() const { return (Flags & dfClipEnabled) != 0; }
  void SetClip(const TRect& R, bool Enable);
  void SetClipEnabled(bool Enable);
  // Asks for new paint bounds and a repaint.
  void Invalidate();
  // Marks this frame and its ancestors for layout.
  void MarkDirty();
  bool IsLaidOut() const { return VisibleRef != nullptr; }

  // (0, 0) of this frame on the device.
  TPoint GetOrigin() const;
  TPoint LocalToDevice(TPoint P) const;
  // The device of the root re-dispatches the last mouse position.
  int32_t RefreshMouse();
  Ref<TTextElement> CreateTextElement(const String& Text, int32_t Start, int32_t Count,
                                      const TFontParams& Font, int32_t TextFlags);
  void GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font);

  // Invalidates the area shown at the last layout.
  void InvalidateShownArea();

 protected:
  void Dispose() override;

 private:
  friend class TFrameDevice;
  friend class TFrameHandler;
  void SetVisibleRef(TClipRef* Region);
  void DetachHandler(bool InvalidateArea);
};

// The device's mouse record.
class TMouseEx : public TFrameMouseData {
  KV_CLASS(TMouseEx)
};

class TFrameDevice : public TRefObject {
  KV_CLASS(TFrameDevice)
  TFrameDevice(float APixelsPerInchX, float APixelsPerInchY);

  Ref<TMouseEx> Mouse;
  TPoint LastPos;
  uint8_t Inside = 0;
  TDrawFrame* HoverFrame = nullptr;
  float PixelsPerInchX = 0;
  float PixelsPerInchY = 0;
  uint8_t UpdatePending = 0;
  int32_t PendingCount = 0;
  // Entries may be nil; the vector's length is the capacity.
  std::vector<TFrameHandler*> Pending;
  std::vector<TFrameHandler*> PendingSpare;
  int32_t DefaultCursor = 0;

  // The host starts or stops whatever calls ProcessUpdates.
  virtual void UpdatePendingChanged(bool APending) = 0;
  // Dispatches a move at LastPos with the last screen position, modifiers,
  // buttons and Inside; answers the cursor.
  virtual int32_t RefreshMouse(TDrawFrame* Root);
  // Where the root's (0, 0) lies in device coordinates.
  virtual TPoint GetOrigin(TDrawFrame* Root) = 0;
  // R in device coordinates; an empty R asks only for a layout pass.
  virtual void InvalidateRect(const TRect& R) = 0;
  virtual Ref<TTextElement> CreateTextElement(const String& Text, int32_t Start, int32_t Count,
                                              const TFontParams& Font, int32_t TextFlags) = 0;
  virtual void GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font) = 0;

  // A new parentless visible frame on this device (the caller's reference).
  TDrawFrame* CreateRootFrame();
  void QueueUpdate(TFrameHandler* Handler);
  bool DequeueUpdate(TFrameHandler* Handler);
  // Runs the deferred updates queued so far.
  void ProcessUpdates();
  void Layout(TDrawFrame* Root, TPoint AOrigin, const TRect& Clip);
  void Paint(TDrawSurfaceEx* Surface, TDrawFrame* Root, TPoint AOrigin, const TRect& Clip);
  // Answers the cursor.
  int32_t Dispatch(TDrawFrame* Root, TPoint Pos, TPoint ScreenPos, uint8_t ShiftButtons, uint8_t Kind,
                   int32_t Button, bool AInside);
  int32_t MouseLeft(TDrawFrame* Root, TPoint Pos, TPoint ScreenPos);
  // Dispatches a wheel record at LastPos; true when the caller's record is
  // claimed by whoever claimed the device's copy.
  bool Wheel(TDrawFrame* Root, uint8_t Shift, TWheelDelta& WheelData);
  // Sets or clears the bits Bit of the record's ShiftButtons; true when
  // that changed them.
  bool SetShiftState(uint8_t Bit, bool Down);

 protected:
  void Dispose() override;

 private:
  struct TLayoutState {
    TClipRef* Region = nullptr;
    TPoint Origin;
    bool Moved = false;
  };
  void LayoutFrame(TDrawFrame* Frame, TLayoutState& State);
  void HideSubtree(TDrawFrame* Frame);
  void RecomputeShown(TDrawFrame* Frame);
  void PaintFrame(TDrawSurfaceEx* Surface, TDrawFrame* Frame);
  int32_t HitTest(TDrawFrame* Frame, TDrawFrame*& HitFrame);
};

// The process-wide dispatch bracket: handler memory freed inside it is
// released when the outermost bracket ends.
void BeginFrameDispatch();
void EndFrameDispatch();
int32_t FrameDispatchNesting();
