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
