#include "player/MainUnit.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/app/kvApplication.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kvRuntime.h"
#include "foundation/streams/kvStream.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/log/kxLog.h"
#include "foundation/app/kxScreen.h"
#include "foundation/strings/kxStringUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/system/winScreenSaverUtils.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/colour/kvLcms2.h"
#include "media/kvFFMpegPicture.h"
#include "platform/files/osFiles.h"
#include "platform/kernel/osPriority.h"
#include "platform/kernel/osProcess.h"
#include "platform/kernel/text/osText.h"
#include "platform/kernel/text/osTextFit.h"
#include "platform/shell/osShell.h"
#include "platform/window/osSdlEvents.h"
#include "playerbase/kvExtLists.h"
#include "player/kvPlayerUtils.h"
#include "render3d/d3d9/DXDev3D.h"
#include "render3d/screen/Dev3DApp2.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "player/kvDisplayProfile.h"
#include "showdata/support/kxCommandLine.h"
#include "foundation/files/kvFileUtils.h"
#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvLists.h"
#include "foundation/locale/kvLocal.h"
#include "foundation/system/kvScreenSaverUtils.h"
#include "foundation/threads/kvTiming.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/system/winSingleInstance.h"
#include "foundation/system/winShellUtils.h"
#include "graphics/pictures/ico/kvIconUtils.h"
#include "graphics/kvPrintUtils.h"
#include "showdata/container/kvGlmUnpack.h"
#include "showdata/support/kvTempManager.h"
#include "media/FFMpegDll2.h"
#include "player/engine/kvGlmEngine2.h"
#include "player/kvActions.h"
#include "player/kvBuildSettings.h"
#include "player/kvFormUtils.h"
#include "player/kvGlmDialogUtils.h"
#include "player/kvGlmInputMapping.h"
#include "player/kvGlmShowViewer.h"
#include "render3d/transitions/kvGlmTypes2.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/frames/kvDrawFrameUtils.h"
#include "ui/frames/kvFrameMessageBox.h"
#include "ui/platform/kvFrameDialogs.h"

namespace {

// The signal that asked the program to end; 0 while none did.
std::atomic<int> EndSignal{0};

// Ends the application's loop; posted to the UI thread.
struct TSignalEnd {
  void Run(intptr_t, int32_t, TObject*) {
    if (Application) Application->Terminate();
  }
} SignalEnd;

// An end signal (on a thread of its own): a box of a forked child goes, so
// that the UI thread gets back to its loop, which then ends as when the
// window closes.
void EndOnSignal(int Signal) {
  EndSignal.store(Signal);
  os::EndForkedChildren();
  if (Application) Application->PostCall(TCallMethod::Of<&TSignalEnd::Run>(&SignalEnd), 0, 0, nullptr);
}

}  // namespace

int ProgramMain(int /*argc*/, char** /*argv*/) {
  // An exception that escapes everything ends the process with 217 and no
  // report; the leak report is never written.
  ExceptProc = IgnoreUnhandledException;
  SkipLeakReport = true;
  // Asked for the usage: it goes to the standard output, and nothing else
  // happens (no display is needed).
  // A command line the player cannot read ends it at once, as other
  // programs end (status 2): why, then the usage, on the error output.
  if (const String Wrong = ReadPlayerCommandLine(); !Wrong.empty()) {
    WriteErrorLine(Wrong);
    WriteUsage(true);
    return 2;
  }
  if (AskedForUsage()) {
    WriteUsage(false);
    return 0;
  }
  // Windows reach the program through the SDL event source. Without a
  // display nothing can show: say which one could not be opened and end
  // before any window, sound or log exists.
  if (!os::InstallSdlEventSource()) {
    const std::string Display = os::DisplayName();
    String Name;
    Utf8ToWide(Name, Display);
    WriteErrorLine(Display.empty() ? String(u"cannot open display (DISPLAY is not set)")
                                   : u"cannot open display \"" + Name + u"\"");
    return 1;
  }
  RemoveEndedInstanceLocks();
  RemoveEndedTempPaths();
  if (!CheckDisplayRequirements()) return 1;
  SetupLogFromCommandLine();
  // These pictures decode through the video layer.
  std::vector<String> Exts;
  SplitExtList(Exts, u"tif tiff webp", u".");
  RegisterFFMpegPictureExts(Exts);
  ApplicationFactory();
  os::CatchEndSignals(EndOnSignal);
  UseAdditionalSwapChains = GetGpuVendorKind() == 0;
  ExitProcess(RunPlayer());
}

void ExitProcess(int Code) {
  // The run's temporary folders (a printed slide, unpacked libraries) go
  // with it: nothing else runs at the end.
  try {
    DoneTempManager();
  } catch (...) {
  }
  std::fflush(nullptr);
  // The memory is freed by whichever thread goes last, at its priority:
  // none is left at a lower one than this (the GL library's shader cache
  // writer runs at the lowest).
  os::EvenThreadPriorities();
  // The memory is freed after the process has ended, by a process of its
  // own at this thread's priority: Escape ends the player once its threads
  // have stopped, whatever it holds and whichever thread goes last.
  os::HandOverMemoryAtEnd();
  // Asked to end by a signal: ended by it, once clean.
  if (const int Signal = EndSignal.load()) os::EndBySignal(Signal);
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

namespace {

// A system's reason without the full stop its sentence ends with, as it
// stands inside a line's brackets.
String WithoutFullStop(const String& Text) {
  return !Text.empty() && Text.back() == u'.' ? Text.substr(0, Text.size() - 1) : Text;
}

}  // namespace

void SetupLogFromCommandLine() {
  TCommandsStorage* Options = CommandLineOptions;
  if (Options && Options->HasCommand(u"filelog")) {
    Ref<TFileLog> Log = TFileLog::Create(String(), false);
    // Beside a program installed for everyone the folder is the system's:
    // say where the lines were meant to go, why they cannot, and where
    // they are instead.
    if (!Log->Failure().empty())
      WriteErrorLine(u"cannot write the log to \"" + ShownName(Log->FileName()) + u"\" (" +
                     WithoutFullStop(Log->Failure()) + u"); -log writes it to the error output");
    SetLog(Log.Detach());
  } else if (Options && Options->HasCommand(u"log")) {
    SetLog(New<TStdLog>().Detach());
  }
  GetLog()->WriteStartBanner();
  ChooseOutputColorProfile();
}

namespace {

// The profile a file holds; nil, with why, when it holds none the colour
// library reads: the file cannot be read, is larger than any profile a show
// may name, or holds other bytes.
Ref<TColorProfile> ReadProfileFile(const String& FileName, String& Why) {
  Ref<TStream> Stream = kvStream::ReadFile(FileName);
  if (!Stream) {
    const String Reason = os::ReadFailureReason(FileName);
    Why = Reason.empty() ? String(u"it cannot be read") : Reason;
    return nullptr;
  }
  TByteDynArray Bytes;
  try {
    const int64_t Size = Stream->GetSize();
    if (Size > kMaxProfileFileSize) {
      Why = u"larger than any colour profile, over " + IntToStr(int32_t(kMaxProfileFileSize >> 20)) + u" MB";
      return nullptr;
    }
    Bytes.resize(size_t(std::max<int64_t>(Size, 0)));
    if (Stream->ReadData(Bytes, int32_t(Bytes.size())) != int64_t(Bytes.size())) Bytes.clear();
  } catch (...) {
    Bytes.clear();
  }
  TLcmsDll* Lcms = GetLcmsDll();
  cmsHPROFILE Opened = LcmsOpenProfileFromBytes(Lcms, Bytes, 0, int64_t(Bytes.size()));
  if (!Opened) {
    Why = Bytes.empty() ? String(u"an empty file, not a colour profile") : String(u"not an ICC colour profile");
    return nullptr;
  }
  Lcms->cmsCloseProfile(Opened);
  return CreateColorProfile(TByteString(std::move(Bytes)), FileName);
}

// A word on -icc's value: on the error output and in the log.
void SayIccValue(const String& Text) {
  WriteErrorLine(Text);
  GetLog()->WriteLine(Text);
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
  else if (!Value.empty() && DirectoryExists(Value))
    SayIccValue(u"-icc: no profile named '" + ShownName(Value) +
                u"' (a folder, not a profile file); the show's own colour profile is used");
  else if (!Value.empty() && FileExists(Value)) {
    // A file that holds no profile leaves the show's own choice, said as a
    // name that is none.
    String Why;
    Profile = ReadProfileFile(Value, Why);
    if (!Profile)
      SayIccValue(u"-icc: no profile in '" + ShownName(Value) + u"' (" + Why +
                  u"); the show's own colour profile is used");
  } else if (!Value.empty())
    // Neither a profile's name nor a file: the show keeps its own choice,
    // and the user learns why the option did nothing.
    SayIccValue(u"-icc: no profile named '" + ShownName(Value) + u"' (" +
                (Value.find(u'/') == String::npos ? String(u"not auto, sRGB, AdobeRGB or FunkyRGB, nor a file")
                                                  : String(u"no such file")) +
                u"); the show's own colour profile is used");
  ::Free(CommandLineProfile);
  CommandLineProfile = Profile.Detach();
}

int RunPlayer() {
  TMainForm* MainForm = CreateMainForm();  // lives until the process ends
  MainForm->PostDeferredStart();
  Application->Run();
  ClearScreenSaverRunning();
  return MainForm->StartupFailed ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The main window

namespace {

TIniSection* MainSectionOf(TGlmShowLocator* Locator) {
  return Locator && Locator->Project ? Locator->Project->FindSection(u"Main") : nullptr;
}

TIniSection* CurrentMain() { return MainSectionOf(CurrentShowLocator); }

// The file tried for a show, quoted; when Name stood for another file, that
// name and why after it.
String TriedFileText(const String& Name, const String& Path) {
  const String Why = WhyShowFileTried(Name, Path);
  return u"\"" + ShownName(Path) + u"\"" + (Why.empty() ? String() : u" (" + Why + u")");
}

// A show not opened, on the error output: why (a sentence as it stands, else
// followed by a colon), and the file tried (for Name, when that is another).
void WriteRefusal(const String& Why, const String& Path, const String& Name) {
  const bool Sentence = !Why.empty() && (Why.back() == u'.' || Why.back() == u'!');
  WriteErrorLine(Why + (Sentence ? u" " : u": ") + TriedFileText(Name, Path));
}
void WriteRefusal(const String& Why, const String& Path) { WriteRefusal(Why, Path, Path); }

// A refusal's text with why after it, when there is a why.
String WithReason(const String& Text, const String& Why) { return Why.empty() ? Text : Text + u" (" + Why + u")"; }

// A show refused: the line first, so that it stands on the error output
// while the box waits; then the error box with the path tried and, when
// that is another file, the name given and why.
// Found, when given, is what the reader found wrong: the line adds it after
// Why, the box keeps its text.
void RefuseShow(TFormServices* Services, const String& Why, const String& Name, const String& Path,
                const String& Found = String()) {
  WriteRefusal(WithReason(Why, Found), Path, Name);
  ShowErrorBox(Services, Why + u"\r" + TriedFileText(Name, Path));
}

// The message of the exception being handled.
String OpenFailureText() {
  try {
    throw;
  } catch (const Exception& E) {
    return E.Message();
  } catch (const std::exception& E) {
    String Text;
    Utf8ToWide(Text, E.what());
    return Text;
  } catch (...) {
    return u"unknown exception";
  }
}

// The program's folder, without a trailing separator.
String ProgramFolder() { return ExtractFilePath(ProgramFileName, false); }

// The folder a show's commands start from and whose programs are the
// show's own: the folder of the show file the player opened (a project's
// own folder for -filename; the program's for a show appended to it),
// never one the show names, and never the player's folder when that is
// not where the show lies (an installed player's folder holds the
// system's programs). Without a show, the player's folder.
String ShowCommandsFolder() {
  const TGlmShowLocator* Show = CurrentShowLocator;
  if (!Show) return ProgramFolder();
  if (Show->IsPacked && Show->Accessor && !Show->Accessor->BasePath.empty()) {
    String Folder = Show->Accessor->BasePath;
    if (Folder.size() > 1 && IsPathDelimiter(Folder.back())) Folder.pop_back();
    return Folder;
  }
  if (!Show->IsPacked && !Show->ProjectName.empty()) return ExtractFilePath(Show->ProjectName, false);
  return ProgramFolder();
}

// Name as a Linux user means it: an absolute name as it is; a relative one
// from the working folder, or from the program's folder when it names a file
// only there. Found in neither, it is named in the working folder.
String ExpandShowName(const String& Name, bool AsContainer) {
  // An address that names no file here is shown as it was given.
  if (IsFileAddress(Name)) return Name;
  const String FromWorking = CombinePath(GetCurrentDir(false), Name, u'/');
  const auto Exists = [AsContainer](const String& Path) {
    return FileExists(AsContainer ? ResolveShowPath(Path) : Path);
  };
  if (FromWorking == Name || Exists(FromWorking)) return FromWorking;
  const String FromProgram = CombinePath(ProgramFolder(), Name, u'/');
  return Exists(FromProgram) ? FromProgram : FromWorking;
}

// Whether a word of the command line is taken as the show: it has a show
// extension, or it is a "file:" address (one that names no file here is
// refused with why, never passed over as a name).
bool TakenAsShow(const String& Token) { return HasOneOfExtensions(Token, ShowExtensions, 2) || IsFileAddress(Token); }

// The first plain argument when the start-up passed it over for the
// program's own file (it is not taken as a show); nothing otherwise.
std::optional<String> PassedOverArgument() {
  const std::vector<String> Plain = GetPlainArguments();
  if (Plain.empty()) return std::nullopt;
  const String& Token = Plain.front();
  if (!Token.empty() && TakenAsShow(Token)) return std::nullopt;
  return Token.empty() ? Token : CombinePath(GetCurrentDir(false), Token, u'/');
}

// Whether the command line names a show: an option that does, or a plain
// argument.
bool CommandLineNamesShow() {
  String Value;
  return GetProgramCommandValue(u"filename", 0, Value) || GetProgramCommandValue(u"exename", 0, Value) ||
         !GetPlainArguments().empty();
}

// What the box says after "No show given" when no show was given and the
// program holds none.
constexpr char16_t kNoShowText[] =
    u".\rOpen a show file (.glmav or .glshow) with the player, or name it on the command line.";

// For a start without a show: the value of -icc, the word after it, when it
// would have been taken as the show standing alone (" ('show.glmav' was
// taken as -icc's profile: ...)"); empty otherwise.
String IccValueTakenNote() {
  String Value;
  if (!GetProgramCommandValue(u"icc", 0, Value) || !TakenAsShow(Value)) return String();
  const String Shown = ShownName(Value);
  return u" ('" + Shown + u"' was taken as -icc's profile: give the profile first, -icc auto " + Shown + u")";
}

}  // namespace

String GetStartupShowName(bool& FromProject) {
  String Name;
  FromProject = GetProgramCommandValue(u"filename", 0, Name);
  if (!FromProject && !GetProgramCommandValue(u"exename", 0, Name)) {
    Name = ProgramFileName;
    for (const String& Token : GetPlainArguments()) {
      if (Token.empty()) continue;
      if (TakenAsShow(Token)) Name = Token;
      break;
    }
  }
  return ExpandShowName(Name, !FromProject);
}

uint8_t CurrentEndMode() {
  TGlmShowLocator* Locator = CurrentShowLocator;
  if (!Locator || !Locator->Project) return 0;
  return Locator->GetSource()->RepeatMode;
}

void ExtListToFilter(String& Result, const String* Exts, int32_t High, bool Reverse) {
  Result.clear();
  for (int32_t i = 0; i <= High; ++i) {
    if (i > 0) Result += u';';
    Result += u"*." + Exts[Reverse ? High - i : i];
  }
}

TMainForm* CreateMainForm() {
  const TFColor Black{0, 0, 0};
  Ref<TFormServices> Services = AllocDrawFormServices(0, &Black);
  // The services own the window from now on.
  return TMainForm::Create(Services.Detach());
}

TMainForm* TMainForm::Create(TFormServices* FormServices) {
  KvAssert(FormServices && FormServices->RootControl);
  Ref<TMainForm> Form = New<TMainForm>();
  Form->TFormComponent::Setup(FormServices->RootControl, true, true, false);
  Form->Setup(FormServices);
  return Form.Detach();  // the frame tree keeps it
}

void TMainForm::Setup(TFormServices* FormServices) {
  FormServices->FreeOnClose = 0;
  FormServices->OnCloseQuery = TCloseQueryHandler::Of<&TMainForm::CloseQuery>(this);
  FormServices->SetMinSize(TPoint{ScaleX(320), ScaleY(180)});

  Actions = CreateMainMenuActions();
  Actions->SetEvents(TActionNotify::Of<&TMainForm::MenuExecute>(this), TActionNotify());
  MainMenu = nullptr;  // no menu is built
  RunStack = New<TList>();

  Viewer = TGlmShowViewer::Create(FormServices).Detach();  // the frame tree keeps it
  Viewer->SetSlideActions(true);
  Viewer->OnKey = TViewerKeyEvent::Of<&TMainForm::KeyEvent>(this);
  Viewer->OnPosition = TViewerPositionEvent::Of<&TMainForm::OnPosition>(this);
  Viewer->OnAction = TViewerActionEvent::Of<&TMainForm::ActionEvent>(this);
  Viewer->OnMouse = TViewerMouseEvent::Of<&TMainForm::MouseEvent>(this);
  Viewer->OnWheel = TViewerWheelEvent::Of<&TMainForm::MouseWheelEvent>(this);
  Viewer->OnPicture = TViewerPictureEvent::Of<&TMainForm::PrintPicture>(this);

  Ref<TMouseMonitor> Monitor = TMouseMonitor::Create(FormOf(FormServices), true);
  MouseMonitor = Monitor.Detach();  // freed with the form
  MouseMonitor->SetOnEnter(TMouseMonitorNotify::Of<&TMainForm::PointerCheck>(this));
  MouseMonitor->SetOnLeave(TMouseMonitorNotify::Of<&TMainForm::PointerCheck>(this));
  MouseMonitor->OnHiddenChanged = TMouseMonitorNotify::Of<&TMainForm::CursorHiddenChanged>(this);
  MouseMonitor->OnTick = TMouseMonitorNotify::Of<&TMainForm::UpdateCursor>(this);
  MouseMonitor->OnActivate = TMouseMonitorActivate::Of<&TMainForm::OnActivate>(this);
  MouseMonitor->KeepPolling = TMouseMonitorQuery::Of<&TMainForm::ShowMoving>(this);
  MouseMonitor->NoMouse = HasCommandLineSwitch(u"-nomouse");

  StartTick = uint32_t(GetTickMs());
  BeginTimerPeriod(1);
}

void TMainForm::Dispose() {
  if (MouseMonitor) {
    MouseMonitor->OnEnter = TMouseMonitorNotify();
    MouseMonitor->OnLeave = TMouseMonitorNotify();
    MouseMonitor->OnHiddenChanged = TMouseMonitorNotify();
    MouseMonitor->OnTick = TMouseMonitorNotify();
    MouseMonitor->OnActivate = TMouseMonitorActivate();
    MouseMonitor->KeepPolling = TMouseMonitorQuery();
    // Detached from a form that is already gone, it was freed with it.
    if (MouseMonitor->Form) ::Free(MouseMonitor);
    MouseMonitor = nullptr;
  }
  ::Free(InputMap);
  InputMap = nullptr;
  if (RunStack) {
    RunStack->FreeItems();
    RunStack = nullptr;
  }
  ::Free(MainMenu);
  MainMenu = nullptr;
  if (Actions) Actions->SetEvents(TActionNotify(), TActionNotify());
  Actions = nullptr;
  if (Viewer) {
    // The slide loader makes textures on the window's screen: it ends
    // before the screen and its renderer go with the frame tree.
    Viewer->FreeEngine();
    Viewer->OnKey = TViewerKeyEvent();
    Viewer->OnPosition = TViewerPositionEvent();
    Viewer->OnAction = TViewerActionEvent();
    Viewer->OnMouse = TViewerMouseEvent();
    Viewer->OnWheel = TViewerWheelEvent();
    Viewer->OnPicture = TViewerPictureEvent();
    Viewer = nullptr;
  }
  TFormComponent::Dispose();
}

void TMainForm::PostDeferredStart() {
  Application->PostCall(TCallMethod::Of<&TMainForm::DeferredStart>(this), 0, 0, nullptr);
}

void TMainForm::DeferredStart(intptr_t, int32_t, TObject*) {
  GetLog()->WriteLine(u"DragDrop FN: ");
  if (StartUp()) {
    GetLog()->WriteLine(u"Init Ok");
    Services->Show();
  } else {
    StartupFailed = true;
    Application->Terminate();
  }
  GetLog()->WriteLine(u"Init Finish");
}

bool TMainForm::StartUp() {
  StartupMode = HasCommandLineSwitch(u"-startup");
  GlmCoverMode = CommandLineOptions && CommandLineOptions->HasCommand(u"cover");
  const String Name = GetStartupShowName(OpenedFromProject);
  FilenameProject = OpenedFromProject ? Name : String();
  bool IsTime = false;
  const int32_t StartPos = GetStartPosition(CommandLineOptions, IsTime);
  try {
    if (!OpenShow(Name, !OpenedFromProject, StartPos, IsTime, false)) return false;
  } catch (...) {
    // A show that fails while it opens (a wrong time table, a slide count
    // past memory) is refused like one that cannot be opened: no process
    // may stay without a window.
    const String Failure = OpenFailureText();
    GetLog()->WriteLine(u"Open failed: " + Failure);
    // A file named as a project that is none says what it is; any other
    // says what failed ("Incorrect time", "Incorrect screen size").
    String Why = OpenedFromProject ? WhyNotAProject(Name) : String();
    if (Why.empty()) Why = Failure;
    const String Text = WithReason(u"Can`t Load Show", Why);
    RefuseShow(Services, Text, Name, OpenedFromProject ? Name : ResolveShowPath(Name));
    return false;
  }
  ShowVersion = CurrentShowLocator ? CurrentShowLocator->GlmVersion : String();
  Viewer->SetPaused(false);
  return true;
}

bool TMainForm::OpenShow(const String& Name, bool AsContainer, int32_t StartPos, bool IsTime, bool NoAsk) {
  const bool WasPlaying = !Viewer->Paused;
  if (WasPlaying) Viewer->SetPaused(true);

  Ref<TGlmShowLocator> Locator;
  if (AsContainer) {
    const String Path = ResolveShowPath(Name);
    String ErrorText, Found;
    Locator = ::OpenShow(Path, ErrorText, &Found);
    if (!Locator) {
      // Nothing named, and the program holds no show: say so and how to
      // give one (before the chooser, so that it stands while that waits).
      const bool NoShowGiven = !CurrentShowLocator && Path == ProgramFileName && !CommandLineNamesShow();
      const String NoShowNote = NoShowGiven ? IccValueTakenNote() : String();
      if (NoShowGiven) {
        WriteErrorLine(u"no show given" + NoShowNote);
        WriteUsage(true);
      }
      bool Offered = false;
      if (!NoAsk && AskShowFile(Offered)) return true;
      if (NoShowGiven) {
        if (!Offered) ShowErrorBox(Services, u"No show given" + NoShowNote + kNoShowText);
        return false;
      }
      // The file given, not the program tried for it, when the start-up
      // passed it over.
      std::optional<String> Given = CurrentShowLocator ? std::nullopt : PassedOverArgument();
      if (Given && Path != ProgramFileName) Given.reset();
      const String& Tried = Given ? *Given : Path;
      // What the reader cannot tell (a folder, a fifo or an address are no
      // file to it) is said after its text; a name found nowhere is said
      // in the reader's one wording.
      if (ErrorText.empty() || ErrorText == kShowFileNotFound || DirectoryExists(Tried)) {
        const String Why = WhyNotAShow(Tried);
        if (Why == kNoSuchFileText) {
          ErrorText = kShowFileNotFound;
          Found.clear();
        } else if (!Why.empty() || ErrorText.empty()) {
          ErrorText = WithReason(u"Can`t Load Show", Why);
          Found.clear();
        }
      }
      if (Offered)
        WriteRefusal(WithReason(ErrorText, Found), Tried, Given ? *Given : Name);
      else
        RefuseShow(Services, ErrorText, Given ? *Given : Name, Tried, Found);
      return false;
    }
  } else {
    LocateFFMpegLibrariesOnFirstUse();
    String Normalized;
    NormalizePathDelimiters(Normalized, Name);
    String Refusal;
    Locator = OpenEmbeddedShow(Normalized, &Refusal);
    if (!Locator) {
      const String Text =
          WithReason(u"Can`t Load .glm File", Refusal.empty() ? WhyNotAProject(Normalized) : Refusal);
      WriteRefusal(Text, Name);
      ShowErrorBox(Services, Text + u"\r\"" + ShownName(Name) + u"\"");
      return false;
    }
    ChooseExclusiveMode(Locator.Get());
  }

  if (AsContainer) {
    if (Locator->MinorVersion != kPlayableShowVersion) {
      std::vector<String> Buttons{Translated(u"BTN:CLOSE:Close")};
      int32_t DownloadIndex = -1;
      String Text;
      if (Locator->MinorVersion < kPlayableShowVersion) {
        Text = Translated(u"MSG:INVALID_FILE_VERSION:GLM AV Show File version is out of date.");
      } else {
        Buttons.insert(Buttons.begin(), Translated(u"BTN:DOWNLOAD_PLAYER:Download GlmPlayer"));
        DownloadIndex = 0;
        Text = Translated(
            u"MSG:INVALID_PLAYER_VERSION:The \"Vesperine\" version is out of date. Download new version.");
      }
      WriteRefusal(Text, Name);
      TIconRecord Icon;
      GetDialogIconRecord(Icon, ikWarning);
      const int32_t Answer = ShowFrameMessageBox(Services, Text, u"Vesperine", Buttons, Icon, 0, 1);
      if (DownloadIndex >= 0 && Answer == DownloadIndex) ExecuteCommand(kDownloadPageAddress);
      return false;
    }
    ChooseExclusiveMode(Locator.Get());
  }

  KvAssertMsg(Locator, "Slideshow not Assigned");
  TGlmSource* Source = Locator->GetSource();
  if (bool Wrong = false; !CheckShowAccess(Services, Locator.Get(), &Wrong)) {
    WriteRefusal(Wrong ? u"the password entered is not the show's" : u"the show's password was not given", Name);
    return false;
  }

  ::Free(CurrentShowLocator);
  CurrentShowLocator = Locator.Detach();
  ProgramAnswers.clear();  // another show asks again
  TGlmShowLocator* Show = CurrentShowLocator;
  TIniSection* Main = MainSectionOf(Show);

  ::Free(InputMap);
  InputMap = TInputMappingClass::Create(Show->Project.Get()).Detach();
  WheelEnabled = !GetBool(FindItem(Main, u"opt_lockwheel"), false);
  Services->SetCaption(Show->Project->ReadString(u"Main", u"opt_scr_caption", u"Vesperine"));

  const int32_t HideCursor = GetInteger(FindItem(Main, u"opt_hidecursor"), 0);
  if (HideCursor == 1) {
    MouseMonitor->SetHideInterval(0);
    MouseMonitor->SetCursorHidden(true);
  } else if (HideCursor == 2) {
    MouseMonitor->SetHideInterval(GetInteger(FindItem(Main, u"opt_hc2_hideinterval"), 0) * 1000);
    MouseMonitor->SetCursorHidden(true);
  } else {
    MouseMonitor->SetHideInterval(0);
    MouseMonitor->SetCursorHidden(false);
  }

  if (Source->ScreenSaverMode && (HasCommandLineSwitch(u"/s") || HasCommandLineSwitch(u"/S"))) {
    TScreenSaverUtils* Saver = GetScreenSaverUtils();
    if (Saver->IsRunning() || !Saver->SetRunning()) {
      WriteRefusal(u"the screen saver runs already", Name);
      return false;
    }
  } else {
    GetScreen()->SetKeepAwake(true);
  }

  int32_t Position = 0;
  if (IsTime)
    Position = StartPos;
  else if (StartPos >= 1)
    Position = SlideStartTime(StartPos);
  Viewer->Open(Show->Accessor, Show->Project.Get(), Position);
  if (WasPlaying) Viewer->SetPaused(false);

  // A show opened otherwise than by the run-on-exit chain starts it anew.
  if (!OpeningOnExit) ExitChain.clear();
  ShowFile = Name;
  const String ExeFn = ReadString(Main, u"opt_exefn", String());
  if (!ExeFn.empty() && !AsContainer) {
    ShowFile = ExeFn;
    RememberedExeName = ExeFn;
    RememberedProjectFile = Name;
  }
  ShowDir = ExtractFilePath(ShowFile, false);
  // No child the show starts begins in a folder of the show's files.
  os::SetShowFolders({ShowDir, ExtractFilePath(Name, false), ShowCommandsFolder()});
  return true;
}

namespace {

// The file a show's name stands for, links followed: one show under two
// names is one show.
String ShowIdentity(const String& Name) {
  std::error_code Error;
  const std::filesystem::path Path = std::filesystem::weakly_canonical(os::NativePath(ResolveShowPath(Name)), Error);
  return Error ? Name : os::Utf8ToUtf16(Path.string());
}

}  // namespace

bool TMainForm::OpenExitShow(const TGlmActionInfo& Run) {
  ExitChain.push_back(ShowIdentity(ShowFile));
  OpeningOnExit = true;
  bool Opened = false;
  try {
    Opened = DoAction(Run);
  } catch (...) {
    OpeningOnExit = false;
    throw;
  }
  OpeningOnExit = false;
  return Opened;
}

bool TMainForm::AskShowFile(bool& Offered) {
  // Offered only once a chooser was shown: without one the caller's error
  // box (self-drawn, always there) tells why nothing plays.
  Offered = false;
  if (!OpenDialogFunc) return false;
  Ref<TFrameFormOpenDialog> Dialog = OpenDialogFunc(Services);
  if (!Dialog) return false;
  String Exts;
  ExtListToFilter(Exts, ShowExtensions, 2, true);
  Dialog->Filter = u"Glm Slideshow|" + Exts + u"|All Files|*.*";
  const bool Chosen = Dialog->Execute();
  Offered = !Dialog->NoChooser;
  if (!Chosen) return false;
  const String FileName = Dialog->FileName;
  Dialog = nullptr;
  return OpenShow(FileName, true, 0, false, true);
}

void TMainForm::OnActivate(TObject*, bool Active) {
  if (!Viewer || !CurrentShowLocator || !CurrentShowLocator->Project) return;
  if (!CurrentShowLocator->GetSource()->PauseWhenInactive) return;
  if (!Active) {
    SavedPaused = Viewer->Paused;
    Viewer->SetPaused(true);
  } else {
    Viewer->SetPaused(SavedPaused);
  }
}

void TMainForm::OnPosition(TObject*, int32_t, bool AtEnd) {
  if (Closing || !AtEnd || !CurrentShowLocator || CurrentEndMode() != 1) return;
  EndedAtLast = true;
  CloseByAction = true;
  Services->Close(1);
}

bool TMainForm::CloseQuery(TFormServices*) {
  if (Closing) return false;
  Closing = true;
  bool Result = true;
  try {
    if (CurrentShowLocator) {
      TIniSection* Main = CurrentMain();
      int32_t RunApp = GetInteger(FindItem(Main, u"opt_runapponexit"), 0);
      if (GetBool(FindItem(Main, u"opt_runapponexitiflastslide"), true) && !EndedAtLast) RunApp = 0;
      EndedAtLast = false;
      const bool ByAction = CloseByAction;
      if (!ByAction) RunApp = 0;
      CloseByAction = false;
      bool Handled = false;
      if (RunApp > 0) {
        TGlmActionInfo Run;
        Run.Kind = RunApp == 2 ? akRunPresentation : akRunApp;
        Run.Text = ReadString(Main, u"opt_runapponexitfn", String());
        if (RunApp == 2 && !Run.Text.empty())
          Handled = OpenExitShow(Run);
        else if (!Run.Text.empty())
          DoAction(Run);
      }
      if (!Handled && ByAction && RunStack->Count() > 0) {
        Ref<TRunStackItem> Item(static_cast<TRunStackItem*>(RunStack->Extract(RunStack->Count() - 1)));
        Item->Release();  // the stack's reference
        TGlmActionInfo Back;
        Back.Kind = akRunPresentation;
        Back.Text = Item->Command;
        Handled = DoAction(Back);
      }
      if (Handled) {
        Result = false;
      } else if (Viewer) {
        Viewer->OnPosition = TViewerPositionEvent();
        Viewer->OnAction = TViewerActionEvent();
        Viewer->OnPicture = TViewerPictureEvent();
      }
    }
  } catch (...) {
    Closing = false;
    CloseByAction = false;
    throw;
  }
  Closing = false;
  // A show that failed to open above asked for a close of its own, which
  // this query refused: its flag must not make a later close by the frame
  // look like one by action.
  CloseByAction = false;
  if (Result) {
    if (Viewer) Viewer->SetPaused(true);
    Application->Terminate();
  }
  return Result;
}

void TMainForm::MenuExecute(TActionsSet*, TAction* Action) {
  if (!Action) return;
  if (Action->Index == kMainMenuAbout)
    ShowAboutBox(Services);
  else if (Action->Index == kMainMenuQuit)
    Services->Close(1);
}

bool TMainForm::DoAction(const TGlmActionInfo& Action) {
  if (!Viewer) return false;
  TGlmEngine* Engine = Viewer->Engine;
  switch (Action.Kind) {
    case akExit:
      CloseByAction = true;
      Services->Close(1);
      return true;
    case akPrevSlide:
      Viewer->GoTo(PrevSlideTime(Viewer->Position), Viewer->Paused);
      return true;
    case akNextSlide:
      if (Engine && Engine->StoppedAtPause)
        Engine->StoppedAtPause = false;
      else
        Viewer->GoTo(NextSlideTime(Viewer->Position, Viewer->Paused), Viewer->Paused);
      return true;
    case akPause:
      if (Engine && Engine->StoppedAtPause)
        Engine->StoppedAtPause = false;
      else
        Viewer->SetPaused(!Viewer->Paused);
      return true;
    case akPrint:
      Viewer->RequestPicture();
      return true;
    case akGotoSlide:
      GoToSlide(Action);
      return true;
    case akOpenWebSite: {
      String Lower;
      WideLowerCase(Lower, Action.Text.substr(0, 8));
      const bool HasScheme = Lower.starts_with(u"http://") || Lower.starts_with(u"https://");
      OpenAddress(HasScheme ? Action.Text : u"http://" + Action.Text);
      return true;
    }
    case akWriteEmail: {
      String Lower;
      WideLowerCase(Lower, Action.Text.substr(0, 7));
      OpenAddress(Lower == u"mailto:" ? Action.Text : u"mailto:" + Action.Text);
      return true;
    }
    case akRunApp:
      RunCommand(Action.Text);
      return true;
    case akRunAppAndExit:
      // Asked while the window still shows; the answers hold for the start
      // after the close.
      ConfirmCommandLines(Action.Text, ShowCommandsFolder(), ProgramConfirmation());
      Services->Close(1);
      RunCommand(Action.Text);
      return true;
    case akRunPresentation:
    case akRunPresentationAndReturn:
      return OpenOtherShow(Action);
    case akStop:
      Viewer->GoTo(0, true);
      return true;
    case akCloseDialog:
      CloseByAction = true;
      ExitCode = 1;
      Services->Close(1);
      return true;
    case akGotoPosition:
      Viewer->GoTo(Action.Param, Viewer->Paused);
      return true;
    default:  // none, help, dialogs, save, printer, panel input, unknown
      return false;
  }
}

TConfirmProgram TMainForm::ProgramConfirmation() {
  return [this](const TStartQuestion& Question) { return ConfirmProgram(Question); };
}

void TMainForm::RunCommand(const String& CommandLine) {
  ExecuteCommandFrom(FormOf(Services), CommandLine, ShowCommandsFolder(), ProgramConfirmation());
}

void TMainForm::OpenAddress(const String& Address) { OpenAddressFrom(FormOf(Services), Address); }

bool TMainForm::CanAskUser() {
  if (Application->TerminateRequested() || !Services->GetVisible()) return false;
  TGlmSource* Source = CurrentShowLocator ? CurrentShowLocator->GetSource() : nullptr;
  return !(Source && Source->ScreenSaverMode);
}

namespace {

// The arguments as the question lists them, a line each after a "\r":
// every one of them (a question that cannot show them all is not asked,
// see ShowGuardedMessageBox).
String ArgumentLines(const std::vector<String>& Arguments) {
  String Lines;
  for (const String& Argument : Arguments) Lines += u"\r" + ShownArgument(Argument);
  return Lines;
}

}  // namespace

bool TMainForm::ConfirmProgram(const TStartQuestion& Question) {
  const std::string FileId = std::to_string(Question.Device) + ":" + std::to_string(Question.Inode);
  // An answer holds for what was asked: this file, run as a program or
  // opened with this application (a document made a program since is asked
  // about again).
  const String Command = Question.Program + u"\n" + Question.Params + u"\n" + String(FileId.begin(), FileId.end()) +
                         u"\n" + (Question.Document ? u"open " + Question.OpenerId : String(u"run"));
  const auto Given = ProgramAnswers.find(Command);
  if (Given != ProgramAnswers.end()) return Given->second;
  if (!CanAskUser()) return false;
  String Text;
  if (Question.Document) {
    const String Opener =
        Question.OpenerId.empty()
            ? Translated(u"MSG:OPEN_NO_APPLICATION:No application to open it was found.")
            : Translated(u"MSG:OPEN_WITH:It would be opened with") + u"\r" + Question.Opener +
                  (Question.Opener == Question.OpenerId ? String() : u" (" + Question.OpenerId + u")");
    // Data is asked about only when it lies outside the show's folder.
    const String What =
        Question.Outside
            ? Translated(u"MSG:OPEN_OUTSIDE_DOCUMENT:This show asks to open a file that lies outside a folder of its own")
            : Translated(u"MSG:OPEN_CODE_DOCUMENT:This show asks to open a file that could run programs");
    Text = What + u"\r" +
           ShownArgument(Question.Program) + u"\r" + Translated(u"MSG:OPEN_TYPE:of the type") + u"\r" + Question.Type + u"\r" +
           Opener;
  } else {
    // The arguments as the program will get them, each on a line of its own.
    String Arguments = Question.Arguments.empty() ? Translated(u"MSG:RUN_NO_ARGUMENTS:without arguments")
                                                  : Translated(u"MSG:RUN_ARGUMENTS:with the arguments");
    Arguments += ArgumentLines(Question.Arguments);
    // The show's own program can do anything; an application is named.
    const String What =
        Question.ShowProgram
            ? Translated(u"MSG:RUN_SHOW_PROGRAM:This show asks to start a program of its own, which can do "
                         u"anything you can do (read, change and send your files)")
            : Translated(u"MSG:RUN_APPLICATION:This show asks to start the application") + u"\r" + Question.Opener +
                  (Question.Opener == Question.OpenerId ? String() : u" (" + Question.OpenerId + u")") + u"\r" +
                  Translated(u"MSG:RUN_PROGRAM:by the program");
    Text = What + u"\r" + ShownArgument(Question.Program) + u"\r" + Arguments;
  }
  Text += u"\r\r" + Translated(u"MSG:RUN_TRUST:Run it only when you trust the show.");
  TIconRecord Icon;
  GetDialogIconRecord(Icon, ikWarning);
  const std::vector<String> Buttons{Translated(u"BTN:RUN:Run"), Translated(u"BTN:CANCEL:Cancel")};
  const int32_t Answer = ShowGuardedMessageBox(Services, Text, u"Vesperine", Buttons, Icon, 1, 1);
  if (Answer == kBoxTextTooLong) {
    // Not asked, so not answered: told each time.
    TIconRecord ErrorIcon;
    GetDialogIconRecord(ErrorIcon, ikError);
    ShowFrameMessageBox(Services,
                        Translated(u"MSG:RUN_TOO_LONG:The question about what this show asks to start has more "
                                   u"lines than the screen can show, so it was not asked, and nothing starts.") +
                            u"\r" + ShownArgument(Question.Program),
                        u"Vesperine", {Translated(u"BTN:OK:Ok")}, ErrorIcon, 0, 0);
    return false;
  }
  const bool Run = Answer == 0;
  ProgramAnswers[Command] = Run;
  return Run;
}

void TMainForm::GoToSlide(const TGlmActionInfo& Action) {
  ResumePending = !Viewer->Paused;
  Viewer->SetPaused(true);
  const int32_t Position =
      SlideStartTime(Action.Param == -1 ? SlideIndexByName(Action.Text) : Action.Param - 1);
  Viewer->Seek(Position);
  if (ResumePending) RequestUpdate();
}

void TMainForm::DoUpdate() {
  TFormComponent::DoUpdate();
  if (!ResumePending || !Viewer) return;
  ResumePending = !(Viewer->Engine && Viewer->Engine->CanShowTime());
  if (ResumePending)
    RequestUpdate();
  else
    Viewer->SetPaused(false);
}

bool TMainForm::OpenOtherShow(const TGlmActionInfo& Action) {
  Ref<TStringList> Tokens = New<TStringList>();
  Ref<TCommandsStorage> Options = New<TCommandsStorage>();
  ParseCommandLine(Action.Text, Tokens.Get(), Options.Get());
  String Given;
  GetCommandValue(Options.Get(), String(), 0, Given);
  bool IsTime = false;
  const int32_t StartPos = GetStartPosition(Options.Get(), IsTime);

  String FileName;
  NormalizePathDelimiters(FileName, Given);
  const String NamePart = ExtractFileName(FileName);
  if (!FileExists(FileName)) {
    const String Candidate = ConcatPath(ExtractFilePath(ShowFile, false), NamePart);
    if (FileExists(Candidate)) FileName = Candidate;
  }
  if (!FileExists(ResolveShowPath(FileName)) && CurrentShowLocator) {
    const String ExeFn = ReadString(CurrentMain(), u"opt_exefn", String());
    if (!ExeFn.empty()) {
      const String Rel = ExtractRelativePath(ExtractFilePath(ExeFn, false), ExtractFilePath(FileName, false));
      String Candidate = ConcatPath(CombinePath(ShowDir, Rel, u'/'), NamePart);
      if (!FileExists(ResolveShowPath(Candidate))) Candidate = ConcatPath(ShowDir, NamePart);
      if (FileExists(ResolveShowPath(Candidate))) FileName = Candidate;
    }
  }

  // The run-on-exit chain never opens a show it went through: the player
  // ends instead.
  if (OpeningOnExit &&
      std::find(ExitChain.begin(), ExitChain.end(), ShowIdentity(FileName)) != ExitChain.end()) {
    GetLog()->WriteLine(u"Not opened again on exit: " + FileName);
    return false;
  }

  // A show that does not open: with return the current one goes on as it
  // was, without return the player closes.
  const bool WasPaused = Viewer->Paused;
  const auto NotOpened = [&]() {
    if (Action.Kind == akRunPresentationAndReturn) {
      Viewer->SetPaused(WasPaused);
    } else {
      CloseByAction = true;
      Services->Close(1);
    }
    return false;
  };
  if (FileName != FilenameProject) {
    String Version;
    if (!ReadShowVersion(ResolveShowPath(FileName), Version)) {
      ShowErrorBox(Services, FileExists(ResolveShowPath(FileName))
                                 ? u"Not a Lumora show or file corrupted:\r" + FileName
                                 : u"Lumora show file not found:\r" + FileName);
      return NotOpened();
    }
    if (Version != ShowVersion) {
      ShowErrorBox(Services, u"Lumora show version mismatch:\r" + FileName);
      return NotOpened();
    }
  }
  GetLog()->WriteLine(u"Open show: " + FileName);

  Ref<TRunStackItem> Item;
  if (Action.Kind == akRunPresentationAndReturn)
    Item = New<TRunStackItem>(u"\"" + ShowFile + u"\" -slide " + IntToStr(CurrentSlideIndex() + 1));
  TGlmShowLocator* const Calling = CurrentShowLocator;
  bool Opened = false;
  try {
    Opened = OpenShow(FileName, FileName != FilenameProject, StartPos, IsTime, false);
  } catch (...) {
    // A show that fails while it opens (a wrong time table) is named like
    // one that cannot be read; the calling show goes on when it is still
    // the current one.
    GetLog()->WriteLine(u"Open failed: " + OpenFailureText());
    ShowErrorBox(Services, u"Can`t Load Show\r\"" + FileName + u"\"");
    if (CurrentShowLocator == Calling) return NotOpened();
    CloseByAction = true;
    Services->Close(1);
    return false;
  }
  if (!Opened) return NotOpened();
  if (Item) RunStack->Add(Item.Detach());
  Viewer->SetPaused(false);
  return true;
}

void TMainForm::ActionEvent(TObject*, const TGlmActionInfo& Action) {
  if (!Viewer || InAction) return;
  InAction = true;
  try {
    DoAction(Action);
  } catch (...) {
    InAction = false;
    throw;
  }
  InAction = false;
}

bool TMainForm::IsPastLastSlide(int32_t Index) {
  TGlmShowLocator* Locator = CurrentShowLocator;
  if (!Locator || !Locator->Project) return false;
  TGlmSource* Source = Locator->GetSource();
  return Source->RepeatMode != 0 && Index == Source->SlideCount;
}

int32_t TMainForm::SlideStartTime(int32_t Index) {
  TGlmShowLocator* Locator = CurrentShowLocator;
  if (!Locator || !Locator->Project) return 0;
  if (Index < 0) Index = 0;
  TSlideTiming T;
  Locator->GetSource()->GetSlideTiming(Index, T);
  const int32_t S = int32_t(std::nearbyint(T.Start));
  return T.InEffectDuration == 0 && !IsPastLastSlide(Index) ? S + 1 : S;
}

int32_t TMainForm::NextSlideTime(int32_t Position, bool Paused) {
  TGlmShowLocator* Locator = CurrentShowLocator;
  if (!Locator || !Locator->Project) return 0;
  TGlmSource* Source = Locator->GetSource();
  if (Source->SlideCount <= 0) return 0;
  const bool Repeats = Source->RepeatMode == 0;
  const int32_t Limit = Repeats ? 2147483646 : Source->SlideCount - 1;
  int32_t I = std::min(Limit, Source->GetSlideAtTime(Position));
  // A repeating show reaches the next start within one loop; a show of
  // length 0 never passes Position, so the walk is bounded.
  int32_t Steps = Source->SlideCount + 1;
  TSlideTiming T;
  int32_t S = 0;
  do {
    ++I;
    Source->GetSlideTiming(I, T);
    S = int32_t(std::nearbyint(T.Start));
  } while (!(Position < S || I >= Limit || (Repeats && --Steps <= 0)));
  if (T.InEffectDuration == 0 && !IsPastLastSlide(I)) return S + 1;
  return Paused ? S + int32_t(std::nearbyint(T.InEffectDuration)) : S;
}

int32_t TMainForm::PrevSlideTime(int32_t Position) {
  TGlmShowLocator* Locator = CurrentShowLocator;
  if (!Locator || !Locator->Project) return 0;
  TGlmSource* Source = Locator->GetSource();
  int32_t I = Source->GetSlideAtTime(Position);
  TSlideTiming T;
  Source->GetSlideTiming(I, T);
  if (Position < T.NextEffectBegin) {
    --I;
    if (I <= 0) return 0;
    Source->GetSlideTiming(I, T);
  }
  const int32_t S = int32_t(std::nearbyint(T.Start + T.InEffectDuration));
  if (Position - S >= 500) return S;
  if (I == 1) return 0;
  Source->GetSlideTiming(I - 1, T);
  return int32_t(std::nearbyint(T.Start + T.InEffectDuration));
}

int32_t TMainForm::SlideIndexByName(const String& Name) {
  TGlmShowLocator* Locator = CurrentShowLocator;
  if (!Locator || !Locator->Project) return -1;
  TGlmSource* Source = Locator->GetSource();
  for (int32_t i = 0; i < Source->SlideCount && size_t(i) < Source->Slides.size(); ++i)
    if (Source->Slides[size_t(i)].SlideId == Name) return i;
  return -1;
}

int32_t TMainForm::CurrentSlideIndex() {
  TGlmShowLocator* Locator = CurrentShowLocator;
  if (!Viewer || !Locator || !Locator->Project) return 0;
  return Locator->GetSource()->GetSlideAtTime(Viewer->Position);
}

void TMainForm::KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind) {
  if (StartupMode && Kind == 1 && Key == 13) {
    DoAction(TGlmActionInfo{akCloseDialog, 0, String()});
    return;
  }
  TGlmEngine* Engine = Viewer ? Viewer->Engine : nullptr;
  if (Engine && Engine->HasDialog()) {
    if (Kind == 1 && Key == 27) Viewer->CloseDialog();
    if (Key != 112) return;
  }
  if (!InputMap) return;
  TKeyMap* M = InputMap->FindKey(Shift, Key, Kind);
  if (M && !IsEmptyAction(M->Action)) {
    const TGlmActionInfo Action = M->Action;
    Key = 0;  // the show's binding takes the key
    if (Action.Kind == akHelp && Engine) {
      Viewer->ShowHelp();
      return;
    }
    DoAction(Action);
    return;
  }
  if (Kind == 1 && Key == 13 && Shift == 4) ToggleFullScreen();
  if (!InputMap->SyncPermitControl && Kind == 1 && Engine && Engine->StoppedAtPause) {
    switch (Key) {
      case 19: case 32: case 34: case 39: case 167: case 176: case 179:
        Engine->StoppedAtPause = false;
        break;
      default:
        break;
    }
  }
}

void TMainForm::MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) {
  if (!Viewer || (MouseMonitor && MouseMonitor->NoMouse)) return;
  if (uint32_t(GetTickMs()) - StartTick < 1000) return;
  UpdateCursor(nullptr);
  TGlmActionInfo Mapped;
  if (InputMap) InputMap->MouseAction(Mapped, Shift, X, Y, Button, Action);
  const bool HasAction = !IsEmptyAction(Mapped);
  bool Handled = false;
  if (!(MouseMonitor && MouseMonitor->CursorHidden) || Mapped.Kind == akHelp) {
    Handled = HasAction ? Viewer->InputEvent(Shift, X, Y, Button, Action, Mapped)
                        : Viewer->PointerEvent(Shift, X, Y, Button, Action);
  } else if (HasAction) {
    DoAction(Mapped);
  }
  if (!Handled && Action == 3 && !HasAction && CurrentShowLocator) {
    TIniSection* Main = CurrentMain();
    if (GetInteger(FindItem(Main, u"opt_hidecursor"), 0) != 1 && GetBool(FindItem(Main, u"opt_fcp"), false))
      ToggleFullScreen();
  }
}

void TMainForm::MouseWheelEvent(uint8_t Shift, int32_t, int32_t, int32_t Delta) {
  if (!WheelEnabled || !Viewer) return;
  if (Shift == 8) {
    const int32_t Target =
        Delta >= 0 ? PrevSlideTime(Viewer->Position) : NextSlideTime(Viewer->Position, Viewer->Paused);
    Viewer->GoTo(Target, Viewer->Paused);
  } else {
    Viewer->Seek(Viewer->Position - Delta * 700);
  }
}

void TMainForm::PrintPicture(TObject*, TImage* Picture) {
  if (!Viewer) return;
  const bool WasPaused = Viewer->Paused;
  Viewer->SetPaused(true);
  try {
    PrintCurrentSlide(Picture, CurrentSlideIndex());
  } catch (...) {
    Viewer->SetPaused(WasPaused);
    throw;
  }
  Viewer->SetPaused(WasPaused);
}

void TMainForm::ToggleFullScreen() { Services->SetFullScreen(!Services->GetFullScreen()); }

void TMainForm::DoShortCut(TKeyboardData* Key) {
  TFormComponent::DoShortCut(Key);
  if (!Key || Key->Handled) return;
  KeyEvent(Key->Shift, Key->Key, Key->Kind);
  if (Key->Key == 0) Key->Handled = 1;
}

void TMainForm::PointerCheck(TObject*) {
  if (Viewer && MouseMonitor && !MouseMonitor->Inside)
    Viewer->PointerEvent(0, 2147483647, 2147483647, 0, 0);
}

void TMainForm::CursorHiddenChanged(TObject*) {
  if (!Viewer || !MouseMonitor) return;
  if (MouseMonitor->CursorHidden) {
    if (Viewer->Engine && Viewer->Engine->HoverClass == TByteString("NavPanel"))
      MouseMonitor->SetCursorHidden(false);
    else
      SetViewerCursor(-1);
  } else {
    SetViewerCursor(0);
  }
}

void TMainForm::UpdateCursor(TObject*) {
  if (!Viewer || Viewer->Cursor == -1 || !Viewer->Engine) return;
  TGlmEngine* Engine = Viewer->Engine;
  SetViewerCursor(Engine->HoverFlag && !(Engine->HoverClass == TByteString("TGlmButton")) ? 4 : 0);
}

bool TMainForm::ShowMoving(TObject*) {
  return Viewer && Viewer->Engine && Viewer->Engine->Active && !Viewer->Engine->IsResting();
}

void TMainForm::SetViewerCursor(int32_t Kind) {
  if (!Viewer || Viewer->Cursor == Kind) return;
  Viewer->Cursor = Kind;
  Viewer->RefreshMouse();
}
