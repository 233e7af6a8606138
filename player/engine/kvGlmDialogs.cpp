/*
 * Makes dialog slides on request through a hook installed at start-up, and draws one by pushing
 * its children singly under a shared view.
 */
#include "player/engine/kvGlmDialogs.h"

#include <cmath>

#include "render3d/compositor/DrawManager3D3.h"
#include "show/objects/kvGlmObjectProps.h"
#include "show/slides/kvGlmSlideUtils3.h"

Ref<TGlmDialog> TGlmDialog::Create(TGlmSlideHost* AHost, TRefObject* AOwner, const String& AName, bool APause) {
  KvAssert(AHost);
  Ref<TGlmDialog> d = New<TGlmDialog>();
  TGlmObjectProps* props = New<TGlmObjectProps>().Detach();
  d->Props = props;  // owned by the slide from here on
  d->Construct(nullptr, props);
  d->Index = -1;
  d->Host = AHost;
  d->Owner = AOwner;
  d->PosMode = 0;
  d->SecondBackgroundMix = 0;
  // The first SetTime always does its work.
  d->LastTime = std::nan("");
  d->Name = AName;
  d->Pause = APause;
  return d;
}

void TGlmDialog::Draw(T3DDrawer* Drawer) {
  TViewParams vp = Drawer->View;
  // Without a screen, the copy of the drawer's own view taken above serves the children.
  if (Drawer->Screen) Drawer->Screen->GetViewParams(vp);
  for (int32_t i = 0; i < GetChildCount(); ++i) Drawer->PushViewParams(GetChild(i), vp);
  UpdateParams(false);
}

// ShowDialogNamed casts the producer's slide to TGlmDialog and ignores other types, so this must
// keep returning one.
Ref<TGlmSlide> CreateGlmDialog(TGlmSlideHost* Host, TRefObject* Owner, const String& Name, bool Pause) {
  return TGlmDialog::Create(Host, Owner, Name, Pause);
}

void InitGlmDialogs() { CreateDialogHook = &CreateGlmDialog; }
