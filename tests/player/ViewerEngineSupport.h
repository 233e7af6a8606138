// Engine-side help for the viewer tests, in a unit of its own: the show
// test utilities bring the compositor's types, whose picture-drawing record
// shares a name with the window framework's.
#pragma once

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/SysObj.h"

class TFileAccessor;
class TGlmEngine;
class TIniFile;

namespace showwriter {
class ShowBuilder;
}

namespace viewertest {

// An accessor over B's files held in memory.
Ref<TFileAccessor> MemoryAccessor(const showwriter::ShowBuilder& B);
// B's project text parsed.
Ref<TIniFile> ProjectOf(const showwriter::ShowBuilder& B);
// Gives an engine made without a screen a recording drawer, opens B's show
// from memory and stops its loader, so that no slide set ever arrives.
void OpenWithoutScreen(TGlmEngine* Engine, const showwriter::ShowBuilder& B);
// The open show's navigation-panel opacity (0 hidden, 100 shown), with a
// bare panel when the show has none: the overlay counts as showing while
// it is above 0.
void SetNavAlpha(TGlmEngine* Engine, float Alpha);
// The name of the overlay dialog on top; empty without one.
String TopDialogName(TGlmEngine* Engine);
// The overlay is closing its top dialog.
bool DialogClosing(TGlmEngine* Engine);

}  // namespace viewertest
