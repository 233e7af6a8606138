// A form component with a client panel and, on request, a row of buttons
// along its bottom edge. The confirm and cancel button ids close the
// form's services. UI thread only.
#pragma once

#include "ui/frames/kvFrameControlHelpers.h"

class TFrameDialogForm : public TFormComponent {
  KV_CLASS(TFrameDialogForm)
  TFramePanel* ClientPanel = nullptr;
  TButtonsPanel* ButtonsPanel = nullptr;

  void CreateControls() override;
  TFramePanel* GetClientPanel();
  TButtonsPanel* GetButtonsPanel();
  void LayoutPanels();
  void SizeChanged() override;
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;

 private:
  void ButtonsChanged(TButtonsPanel* Sender);
};

class TFrameOptionsList;
class TOptionsLineFormat;
class TOptionsProp;

// An options list filling Parent (following its size), built now and
// focused.
TFrameOptionsList* NewOptionsList(TFrameControl* Parent);
// An empty property 8 pixels high (not scaled): the gap of an empty line.
TOptionsProp* NewSpacerProp(TDrawFrame* Frame);
// A property showing a caption, which is both its caption and its content
// control; the caption's hyperlink helper stays off and lets the mouse
// through.
TOptionsProp* NewCaptionProp(TDrawFrame* Frame);
// Removes every column of Format.
void ClearLineFormat(TOptionsLineFormat* Format);
