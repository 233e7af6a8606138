/*
 * Gives a form back its former bounds when it leaves the maximised state. Create takes the
 * starting bounds and window state; later events of the form refresh them or trigger the restore,
 * until disposal of either side ends the link.
 */
#include "ui/frames/kvFormsUtils.h"

#include "foundation/runtime/kxExceptions.h"

Ref<TFormPosHelper> TFormPosHelper::Create(TKvForm* AForm) {
  KvAssert(AForm != nullptr);
  Ref<TFormPosHelper> H = New<TFormPosHelper>();
  H->Form = AForm;
  H->NormalBounds = AForm->GetBounds();
  H->LastWindowState = AForm->WindowState;
  for (int32_t Id : {feDisposing, int32_t(fuPosition) + 1, int32_t(fuSize) + 1, int32_t(fuWindowState) + 1})
    AForm->Events->Subscribe(Id, Id, H.Get());
  return H;
}

void TFormPosHelper::HandleEvent(TObject*, int32_t Tag, void*) {
  if (Tag == feDisposing) {
    Form = nullptr;
    return;
  }
  if (!Form) return;
  const uint8_t W = Form->WindowState;
  const bool WasMaximized = (LastWindowState & wsMaximized) != 0;
  if (Tag == int32_t(fuWindowState) + 1) LastWindowState = W;
  // Restoring comes before the capture below, which then records the restored bounds.
  if (WasMaximized && !(W & wsMaximized)) Form->SetBounds(NormalBounds);
  if (!(W & wsMaximized)) NormalBounds = Form->GetBounds();
}

void TFormPosHelper::Dispose() {
  if (Form) Form->Events->RemoveHandlerAll(this);
  Form = nullptr;
  TEventHandler::Dispose();
}
