/*
 * Gives the two abstract base classes bodies that raise an assertion, so neither needs pure
 * virtual methods. A derived control overrides the operations it offers, and a call that still
 * reaches a body here ends in Abstract. Hit testing is the one exception and simply answers no.
 */
#include "ui/styles/kvStdTabControl.h"

#include "foundation/runtime/kxExceptions.h"

namespace {
// Being noreturn lets the value-returning methods below end without a return statement, so
// KvAssertFail must not come back.
[[noreturn]] void Abstract() { KvAssertFail("Abstract method"); }
}  // namespace

bool TFramePage::HitTest(int32_t, int32_t) { return false; }
TFrameControl* TFramePage::GetTabButton() { Abstract(); }
TFrameCaption* TFramePage::GetCaptionControl() { Abstract(); }
bool TFramePage::GetTabVisible() { Abstract(); }
void TFramePage::SetTabVisible(bool) { Abstract(); }

TFramePage* TFrameTabControl::GetPage(int32_t) { Abstract(); }
int32_t TFrameTabControl::GetPageCount() { Abstract(); }
void TFrameTabControl::SetTabsPosition(int32_t) { Abstract(); }
int32_t TFrameTabControl::GetTabsPosition() { Abstract(); }
void TFrameTabControl::SetAlignment(int32_t) { Abstract(); }
int32_t TFrameTabControl::GetAlignment() { Abstract(); }
TFramePage* TFrameTabControl::GetActivePage() { Abstract(); }
void TFrameTabControl::SetActivePage(TFramePage*) { Abstract(); }
int32_t TFrameTabControl::GetLayoutMode() { Abstract(); }
void TFrameTabControl::SetLayoutMode(int32_t) { Abstract(); }
int32_t TFrameTabControl::GetTabWidth() { Abstract(); }
void TFrameTabControl::SetTabWidth(int32_t) { Abstract(); }
int32_t TFrameTabControl::GetAutoSize() { Abstract(); }
void TFrameTabControl::SetAutoSize(int32_t) { Abstract(); }
TFramePage* TFrameTabControl::GetCommonPage() { Abstract(); }
TFramePage* TFrameTabControl::AddPage() { Abstract(); }
