// The hooks of the draw-surface chain and the form unit's state, kept by a
// test of the chain before it links its own surfaces in and put back after
// its application has ended (EndFormApplication).
#pragma once

#include "render3d/core/Dev3DCore.h"
#include "ui/forms/kvDev3DDrawer.h"
#include "ui/forms/kvForms.h"
#include "ui/forms/winDrawForm.h"

struct TSurfaceChainHooks {
  TFormUnitState Saved;
  TCreateDrawSurfaceHook Hook = nullptr;
  TCreateDrawSurfaceHook Prev = nullptr;
  TCreateDrawSurfaceHook Prev3D = nullptr;
  TCheck3DHardwareProc Check = nullptr;

  // Keeps the state and the hooks; the unit starts from its empty state.
  void Save() {
    Saved = SaveFormUnitState();
    RestoreFormUnitState(TFormUnitState{});
    Hook = CreateDrawSurfaceHook;
    Prev = PrevCreateDrawSurfaceHook;
    Prev3D = PrevDev3DDrawSurfaceHook;
    Check = Check3DHardwareHook;
  }
  void Restore() {
    CreateDrawSurfaceHook = Hook;
    PrevCreateDrawSurfaceHook = Prev;
    PrevDev3DDrawSurfaceHook = Prev3D;
    Check3DHardwareHook = Check;
    RestoreFormUnitState(Saved);
  }
};
