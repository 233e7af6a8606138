// The frame-drawn form: a drawing form that hosts a frame tree.
//
// TDrawFrameForm owns a TFormDevice (the concrete frame device) and the root
// draw frame. It turns the form's mouse, wheel and key events into frame
// dispatches, paints the tree into its draw surface and drives layout,
// repainting and deferred control updates. Every entry from the outside
// runs inside a dispatch bracket (BeginDispatch / EndDispatch); what the
// entry leaves behind is processed once, when the outermost bracket closes.
// A timer at the screen refresh rate runs while controls wait for deferred
// updates; a 50 ms poll notices the mouse leaving the window and a capture
// lost without a button release. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/threads/kvThreadTimer.h"
#include "foundation/threads/kvTimer2.h"
#include "ui/forms/kvDrawForm.h"
#include "ui/frames/kvAppPostman.h"
#include "ui/frames/kvDrawFrames.h"

class TDrawFrameForm;

class TFormDevice : public TFrameDevice {
  KV_CLASS(TFormDevice)
  using TFrameDevice::TFrameDevice;

  TDrawFrameForm* Form = nullptr;  // not counted
  uint8_t LayoutPending = 0;
  uint8_t PaintPending = 0;
  int32_t PaintNesting = 0;
  // The last key changed a modifier bit of the mouse record.
  uint8_t ModifierChanged = 0;

  // Starts or stops the form's update timer.
  void UpdatePendingChanged(bool APending) override;
  // The answer also becomes the form's cursor.
  int32_t RefreshMouse(TDrawFrame* Root) override;
  // The form's client origin on the screen.
  TPoint GetOrigin(TDrawFrame* Root) override;
  // Collects R in the surface's update region; an empty R asks for a
  // layout. Dropped while the form paints.
  void InvalidateRect(const TRect& R) override;
  Ref<TTextElement> CreateTextElement(const String& Text, int32_t Start, int32_t Count, const TFontParams& Font,
                                      int32_t TextFlags) override;
  void GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font) override;
};

using TFormMovedHandler = TMethod<void(TObject*)>;
using TFormResizeHandler = TMethod<void(TObject*, int32_t, int32_t)>;
using TFormKeyHandler = TMethod<void(TObject*, TKeyboardData*)>;

class TDrawFrameForm : public TDrawForm {
  KV_CLASS(TDrawFrameForm)
  // A frame-drawn form of class T for the drawer kind (0 software, 1
  // Direct3D where the hardware allows).
  template <class T = TDrawFrameForm>
  static Ref<T> Create(uint8_t Kind, TFormControllerFactory Factory = nullptr) {
    Ref<T> Form = New<T>();
    Form->SetupFrameForm(Kind, Factory);
    return Form;
  }

  TFormDevice* Device = nullptr;  // owned
  TDrawFrame* RootFrame = nullptr;  // owned
  int32_t DispatchNesting = 0;
  uint8_t ForcePaint = 0;
  int64_t LastPaintTick = 0;
  TThreadTimer* UpdateTimer = nullptr;  // owned; nil without an application
  TTimerRec CaptureTimer;
  // GetTickMs at the last mouse event: the capture poll runs every 50 ms for
  // a while after it (a moving pointer may leave), then slower while the
  // pointer rests inside.
  int64_t LastMouseTick = 0;
  static constexpr int32_t kCapturePollMs = 50;
  static constexpr int32_t kCaptureRestPollMs = 500;
  static constexpr int64_t kCaptureMovedMs = 1000;
  uint8_t FormCapture = 0;
  int32_t FormCaptureButton = 0;
  TKeyboardData* KeyRecord = nullptr;  // owned
  int32_t InputLock = 0;
  TPostmanEventNotifier* PostmanNotifier = nullptr;  // owned
  uint8_t MouseDisabled = 0;
  TFormMovedHandler OnMoved;
  TFormResizeHandler OnResize;
  TFormKeyHandler OnKey;
  int32_t DefaultCursor = 0;

  // The update interval for a refresh rate (clamped to 60 .. 1000 Hz).
  static int32_t UpdateIntervalFor(int32_t RefreshRate);

  // Opens N levels of the form's bracket (one process-wide frame bracket).
  void BeginDispatch(int32_t N);
  // Closes one level; the outermost processes the pending work.
  void EndDispatch();
  // Processes the pending work now and leaves the nesting at 0; answers the
  // nesting it had.
  int32_t FlushDispatch();
  // The postman's bracket around a delivered batch: 0 begins, 1 ends.
  void NotifierEvent(int32_t Phase, int32_t EventId, TObject* Data);
  bool ContainsPoint(TPoint ClientPoint, TPoint ScreenPoint);
  void OnUpdateTimer(TCustomTimer* Sender);
  void OnCaptureTimer(TTimerEvent* Sender);

  void PaintContent(TDevDrawSurface* S) override;
  uint16_t KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind) override;
  void MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) override;
  bool MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelDelta& Wheel) override;
  void ShowModal(TKvForm* Owner) override;
  void PositionChanged() override;
  void Resized() override;

 protected:
  void SetupFrameForm(uint8_t Kind, TFormControllerFactory Factory);
  void Dispose() override;
};

// The bit of the mouse record's Shift byte a modifier key sets: Shift 1,
// Ctrl 3, Alt 2, the Windows keys 0; false for any other key.
bool ModifierBitOfKey(uint16_t Key, uint8_t& Bit);
