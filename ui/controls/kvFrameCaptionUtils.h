// Link-like captions: the helper makes a caption answer the mouse over its
// text, underlines the text in the accent colour while the mouse is over it
// and greys it while the caption is disabled. It lives among the caption's
// tags, one per caption. Clicks stay the caption's own. UI thread only.
#pragma once

#include "graphics/colour/kvColorTypes.h"
#include "ui/forms/kvEvents.h"
#include "ui/styles/kvFrameCaption.h"

class THyperlinkHelper : public TEventHandler {
  KV_CLASS(THyperlinkHelper)
  static Ref<THyperlinkHelper> Create(TFrameCaption* ACaption);

  // Nil once the caption is disposed.
  TFrameCaption* Caption = nullptr;
  // While set the helper does not follow the mouse.
  uint8_t LinkDisabled = 0;
  // With LinkDisabled, the caption lets the mouse through.
  uint8_t PassMouse = 0;
  uint8_t Hot = 0;
  TFontParams PlainFont;
  TFColor LinkColor;

  void SetLinkDisabled(bool Value);
  void SetPassMouse(bool Value);
  void SetHot(bool Value);
  void UpdateFont();
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;

 protected:
  void Dispose() override;
};

// The caption's helper, made on first need; nil for a nil caption.
THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* Caption);
