/*
 * Gives every bar the parts it shares: the list of shown buttons and the release of the objects it
 * owns. The other operations here only report an abstract call, so a concrete bar has to override
 * them.
 */
#include "playerbase/CustomNavBar.h"

#include <algorithm>

#include "playerbase/kvGlmThreads.h"

TCreateNavBarFunc CreateNavBarHook = nullptr;

// ---------------------------------------------------------------------------
// TCustomNavBar

void TCustomNavBar::Load(TIniFile*, const String&) { AbstractError(this, "Load"); }

void TCustomNavBar::SetButtons(std::span<const int32_t> Indices, int32_t Count) {
  // The caller passes its own count; entries beyond the array it hands over
  // are never read (they stay 0).
  ButtonIndices.assign(size_t(std::max(Count, 0)), 0);
  // Count 5 with three indices gives five entries, the last two 0, which as an index names the
  // first button. A negative Count empties the list.
  const size_t n = std::min(ButtonIndices.size(), Indices.size());
  std::copy_n(Indices.begin(), n, ButtonIndices.begin());
}

void TCustomNavBar::MouseEvent(int32_t, uint8_t, int32_t, int32_t, uint8_t) { AbstractError(this, "MouseEvent"); }
void TCustomNavBar::SetTime(double) { AbstractError(this, "SetTime"); }
void TCustomNavBar::SetVolume(double) { AbstractError(this, "SetVolume"); }
void TCustomNavBar::SetWidth(int32_t) { AbstractError(this, "SetWidth"); }
void TCustomNavBar::SetHeight(int32_t) { AbstractError(this, "SetHeight"); }
void TCustomNavBar::SetScale(double) { AbstractError(this, "SetScale"); }

// The bar's own objects go first, the base class part last.
void TCustomNavBar::Dispose() {
  FreeAndNil(ButtonNames);
  FreeAndNil(Bitmap);
  FreeAndNil(ExitBitmap);
  TRefObject::Dispose();
}
