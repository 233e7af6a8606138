// A frame device that ignores every host operation.
#pragma once

#include "ui/frames/kvDrawFrames.h"

// Serves as a frame host without a window: notifications are swallowed and queries get empty
// answers.
class TNullFrameDevice : public TFrameDevice {
  KV_CLASS(TNullFrameDevice)
  TNullFrameDevice() : TFrameDevice(96, 96) {}
  void UpdatePendingChanged(bool) override {}
  TPoint GetOrigin(TDrawFrame*) override { return TPoint{}; }
  void InvalidateRect(const TRect&) override {}
  Ref<TTextElement> CreateTextElement(const String&, int32_t, int32_t, const TFontParams&, int32_t) override {
    return nullptr;
  }
  // Overwrites whatever the caller left in M, so no stale metrics survive.
  void GetFontMetrics(TFontMetrics& M, const TFontParams&) override { M = TFontMetrics{}; }
};
