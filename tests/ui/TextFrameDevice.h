// A frame device without a window whose text elements and metrics come from
// the installed font services: the device of the control tests and of the
// text benchmarks.
#pragma once

#include "ui/forms/kvImageTextElement.h"
#include "ui/frames/kvDrawFrames.h"

namespace uitest {

class TTextFrameDevice : public TFrameDevice {
  KV_CLASS(TTextFrameDevice)
  TTextFrameDevice() : TFrameDevice(96, 96) {}
  void UpdatePendingChanged(bool) override {}
  TPoint GetOrigin(TDrawFrame*) override { return TPoint{}; }
  void InvalidateRect(const TRect&) override {}
  Ref<TTextElement> CreateTextElement(const String& Text, int32_t Start, int32_t Count, const TFontParams& Font,
                                      int32_t Flags) override {
    return NewImageTextElement(Text, Start, Count, Font, Flags);
  }
  void GetFontMetrics(TFontMetrics& M, const TFontParams& Font) override { FontMetricsOf(M, Font); }
};

}  // namespace uitest
