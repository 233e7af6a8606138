#include "player/kvGlmDialogUtils.h"

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "player/kvBuildSettings.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "ui/frames/kvFrameInputBox.h"

namespace {

const String kMain = u"main";

}  // namespace

bool CheckShowAccess(TFormServices* FormServices, TGlmShowLocator* Locator, bool* Wrong) {
  if (Wrong) *Wrong = false;
  TIniFile* Project = Locator ? Locator->Project.Get() : nullptr;
  if (!Project) return false;
  return !IsPasswordDenied(FormServices, Project, Wrong);
}

bool IsPasswordDenied(TFormServices* FormServices, TIniFile* Project, bool* Wrong) {
  KvAssert(Project != nullptr);
  if (Wrong) *Wrong = false;
  // 1. A show that asks for nothing.
  if (!Project->ReadBool(kMain, u"opt_usepass", false)) return false;
  // 2. The show's own texts.
  const String Label = Project->ReadString(kMain, u"opt_lng_password_label", u"Enter password:");
  const String Caption = Project->ReadString(kMain, u"opt_lng_password_caption", u"Password required");
  const String OkText = Project->ReadString(kMain, u"opt_lng_button_ok", u"OK");
  const String CancelText = Project->ReadString(kMain, u"opt_lng_button_cancel", u"Cancel");
  // 3. One masked attempt, centred on the main window when it is visible.
  String Entered;
  if (!InputBox(FormServices, Entered, String(), Label, Caption, OkText, CancelText, true)) return true;
  // 4. Compared exactly: case, blanks and every code unit count. Neither
  // text is written anywhere.
  const bool Denied = Entered != Project->ReadString(kMain, u"opt_pass", kDefaultShowPassword);
  if (Wrong) *Wrong = Denied;
  return Denied;
}
