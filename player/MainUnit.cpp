#include "player/MainUnit.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/kvApplication.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kvLog.h"
#include "foundation/kvRuntime.h"
#include "foundation/kvStream.h"
#include "foundation/kxFileUtils.h"
#include "foundation/kxLog.h"
#include "foundation/kxScreen.h"
#include "foundation/winScreenSaverUtils.h"
#include "graphics/kvColorProfile.h"
#include "media/kvFFMpegPicture.h"
#include "platform/window/osSdlEvents.h"
#include "player/base/kvExtLists.h"
#include "player/kvPlayerUtils.h"
#include "render3d/d3d9/DXDev3D.h"
#include "render3d/screen/Dev3DApp2.h"
#include "show/loader/kvGlmLoader2.h"
#include "show/support/kvDisplayProfile.h"
#include "show/support/kxCommandLine.h"

int ProgramMain(int /*argc*/, char** /*argv*/) {
  // An exception that escapes everything ends the process with 217 and no
  // report; the leak report is never written.
  ExceptProc = IgnoreUnhandledException;
  SkipLeakReport = true;
  // Windows reach the program through the SDL event source; without a
  // display the check below fails.
  os::InstallSdlEventSource();
  if (!CheckDisplayRequirements()) return 1;
  SetupLogFromCommandLine();
  // These pictures decode through the video layer.
  std::vector<String> Exts;
  SplitExtList(Exts, u"tif tiff webp", u".");
  RegisterFFMpegPictureExts(Exts);
  ApplicationFactory();
  UseAdditionalSwapChains = GetGpuVendorKind() == 0;
  ExitProcess(RunPlayer());
}

void ExitProcess(int Code) {
  std::fflush(nullptr);
  _exit(Code);
}

bool CheckDisplayRequirements() {
  bool Result = true;
  if (!HasHardwareAcceleration()) {
    ShowStartupError(kNoHardwareText);
    Result = false;
  }
  if (GetScreen()->GetColorDepth() < 16) {
    ShowStartupError(kLowColorText);
    Result = false;
  }
  return Result;
}

void SetupLogFromCommandLine() {
  TCommandsStorage* Options = CommandLineOptions;
  if (Options && Options->HasCommand(u"filelog"))
    SetLog(TFileLog::Create(String(), false).Detach());
  else if (Options && Options->HasCommand(u"log"))
    SetLog(New<TStdLog>().Detach());
  GetLog()->WriteStartBanner();
  ChooseOutputColorProfile();
}

namespace {

// The profile a file holds; sRGB when it cannot be read (or is larger than
// any profile a show may name).
Ref<TColorProfile> ReadProfileFile(const String& FileName) {
  TByteDynArray Bytes;
  if (!ReadFileBytes(FileName, Bytes) || int64_t(Bytes.size()) > kMaxProfileFileSize)
    return Ref<TColorProfile>(sRGBProfile);
  return CreateColorProfile(TByteString(std::move(Bytes)), FileName);
}

}  // namespace

void ChooseOutputColorProfile() {
  GetDisplayColorProfile(DisplayProfileName, 0);
  TCommandsStorage* Options = CommandLineOptions;
  if (!Options) return;
  if (Options->HasCommand(u"noicc")) {
    NoColorManagementSwitch = true;
    return;
  }
  if (!Options->HasCommand(u"icc")) return;
  String Value;
  GetProgramCommandValue(u"icc", 0, Value);
  if (Value.empty() || SameTextFolded(Value, u"auto")) Value = DisplayProfileName;
  Ref<TColorProfile> Profile;
  if (SameTextFolded(Value, u"sRGB"))
    Profile = Ref<TColorProfile>(sRGBProfile);
  else if (SameTextFolded(Value, u"AdobeRGB"))
    Profile = Ref<TColorProfile>(AdobeRGBProfile);
  else if (SameTextFolded(Value, u"FunkyRGB"))
    Profile = Ref<TColorProfile>(FunkyRGBProfile);
  else if (!Value.empty() && FileExists(Value))
    Profile = ReadProfileFile(Value);
  ::Free(CommandLineProfile);
  CommandLineProfile = Profile.Detach();
}

int RunPlayer() {
  // The main window arrives with the show viewer; until then nothing opens.
  ClearScreenSaverRunning();
  return 1;
}
