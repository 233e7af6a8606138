/*
 * Lets viewer tests run an engine on shows built in memory and read or force the state of its
 * overlay. A builder's files go into a memory file source behind an accessor, which OpenShow
 * receives together with the parsed project. The overlay helpers also accept an engine that has no
 * overlay.
 */
#include "tests/player/ViewerEngineSupport.h"

#include "player/engine/GlmThirdSlide3.h"
#include "player/engine/kvGlmDialogs.h"
#include "player/engine/kvGlmEngine2.h"
#include "player/engine/kvGlmSlideLoader2.h"
#include "player/navigation/GlmNavigationPanel3.h"
#include "playerbase/kvMouseMoveDetector.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "tests/show/ShowObjectsTestUtils.h"

namespace viewertest {

Ref<TFileAccessor> MemoryAccessor(const showwriter::ShowBuilder& B) {
  Ref<showtest::TMemoryFileSource> Files = New<showtest::TMemoryFileSource>();
  for (const showwriter::ShowFile& F : B.files()) Files->Files[F.name] = F.data;
  return TFileAccessor::Create(Files.Get());
}

Ref<TIniFile> ProjectOf(const showwriter::ShowBuilder& B) { return showtest::ParseProject(B); }

void OpenWithoutScreen(TGlmEngine* Engine, const showwriter::ShowBuilder& B) {
  // A drawer that is already there is kept, so a second show on the same engine uses the same one.
  if (!Engine->DrawController->Drawer)
    Engine->DrawController->Drawer = New<showtest::TRecordingDrawer>(TFloatPoint{640, 360}).Detach();
  Engine->OpenShow(MemoryAccessor(B).Get(), ProjectOf(B).Get(), true, false, 0);
  // Terminate is just a request; WaitFor returns when the loader has ended and no longer runs
  // beside the test.
  Engine->Loader->Terminate();
  Engine->Loader->WaitFor();
}

void SetNavAlpha(TGlmEngine* Engine, float Alpha) {
  TThirdSlide* Overlay = Engine->Overlay;
  if (!Overlay) return;
  // Only a panel shows: the show gets a bare one, its pointer time-out
  // passed, so that the opacity alone decides.
  if (!Overlay->NavPanel) {
    Overlay->NavPanel = TNavPanel::Create();
    Overlay->MouseDetector->SetActive(true);
  }
  Overlay->NavAlpha = Alpha;
}

String TopDialogName(TGlmEngine* Engine) {
  TGlmDialog* Top = Engine->Overlay ? Engine->Overlay->TopDialog() : nullptr;
  return Top ? Top->Name : String();
}

bool DialogClosing(TGlmEngine* Engine) { return Engine->Overlay && Engine->Overlay->Closing; }

}  // namespace viewertest
