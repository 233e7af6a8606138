// Helpers around neutral forms.
#pragma once

#include <cstdint>

#include "ui/forms/kvForms.h"

// Remembers a form's normal bounds across maximising: when the form leaves
// the maximised state it is given back the bounds it had before, whatever
// the platform does.
class TFormPosHelper : public TEventHandler {
  KV_CLASS(TFormPosHelper)
  // Form must be given (assertion); subscribes to its events 0, 7, 8, 11.
  static Ref<TFormPosHelper> Create(TKvForm* AForm);

  TKvForm* Form = nullptr;  // not counted
  TRect NormalBounds;
  uint8_t LastWindowState = 0;

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;

 protected:
  void Dispose() override;
};
