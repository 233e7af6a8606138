// The program's entry body and its start-up routines: the order in which the
// process is prepared before any window exists, the display check, the log
// and output colour profile chosen from the command line, the hand-over to
// the main window and the message loop.
//
// Exit codes: 1 when start-up fails (display check, no show opened, the
// show refused); 0 for every end after a show opened; 217 when an exception
// escapes (RunMain).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "foundation/runtime/kvTypes.h"
#include "playerbase/kvGlmActionInfo.h"
#include "ui/frames/kvFormServices.h"

// The entry body, run after every module's start-up; answers the exit code
// when the program ends before the message loop (start-up failed), ends
// the process itself otherwise.
int ProgramMain(int argc, char** argv);
// Creates the main window, posts its start-up and runs the message loop;
// answers the start-up result as exit code (1 failed, 0 otherwise) after
// clearing the screen-saver-running flag.
int RunPlayer();
// Ends the process with Code at once: output flushed, no module
// finalisation, no worker stopped.
[[noreturn]] void ExitProcess(int Code);

// Hardware acceleration and a colour depth of at least 16 bits; each failed
// check shows its own start-up error box, hardware first.
bool CheckDisplayRequirements();
// "filelog" installs the file log next to the program, else "log" the
// standard-error log; then the start banner and ChooseOutputColorProfile.
void SetupLogFromCommandLine();
// The display's profile name, the "noicc" switch and the "icc" profile of
// the command line.
void ChooseOutputColorProfile();

// The one show format version the player plays ("minorversion").
inline constexpr int32_t kPlayableShowVersion = 33;

// The texts of the display check.
inline constexpr char16_t kNoHardwareText[] =
    u"Slideshow requires hardware acceleration of the video card.\r"
    u"It is highly recommended to update or reinstall the drivers of your video card.";
inline constexpr char16_t kLowColorText[] =
    u"Currently you have 256 or 16 colors display mode.\rSet True color or High color display mode.";

// ---------------------------------------------------------------------------
// The main window

class TAction;
class TActionsSet;
class TGlmShowViewer;
class TImage;
class TInputMappingClass;
class TList;
class TMouseMonitor;
struct TStartQuestion;

// One show to return to: the calling show's file in double quotes, then
// " -slide " and the 1-based number of the slide that was showing.
class TRunStackItem : public TRefObject {
  KV_CLASS(TRunStackItem)
  explicit TRunStackItem(const String& ACommand) : Command(ACommand) {}
  String Command;
};

// The player's one window: the show viewer filling it, the input map and
// mouse monitor of the current show and the stack of shows to return to.
// Closing the window only hides it; the window ends the application itself.
class TMainForm : public TFormComponent {
  KV_CLASS(TMainForm)
  // The window on FormServices (not shown yet); the services' frame tree
  // keeps it.
  static TMainForm* Create(TFormServices* FormServices);

  TGlmShowViewer* Viewer = nullptr;      // a control of the form
  TMouseMonitor* MouseMonitor = nullptr;  // freed with the form or here
  TInputMappingClass* InputMap = nullptr;  // owned; nil until a show is open
  bool WheelEnabled = false;
  String FilenameProject;
  String ShowFile;
  String ShowDir;
  String ShowVersion;
  bool OpenedFromProject = false;
  bool EndedAtLast = false;
  bool CloseByAction = false;
  bool InAction = false;
  Ref<TList> RunStack;  // of TRunStackItem, last on top
  // The shows the run-on-exit chain went through since a show was last
  // opened otherwise (ShowIdentity), and whether it is opening one now.
  std::vector<String> ExitChain;
  bool OpeningOnExit = false;
  bool StartupMode = false;
  bool Closing = false;
  uint32_t StartTick = 0;
  bool SavedPaused = false;
  bool ResumePending = false;
  Ref<TActionsSet> Actions;
  TObject* MainMenu = nullptr;  // never built
  // The start-up found no show to play (the exit code is then 1).
  bool StartupFailed = false;

  // Start-up and show opening.
  void PostDeferredStart();
  void DeferredStart(intptr_t, int32_t, TObject*);
  bool StartUp();
  bool OpenShow(const String& Name, bool AsContainer, int32_t StartPos, bool IsTime, bool NoAsk);
  bool AskShowFile(bool& Offered);
  // Opens the show the current one names to be opened on its exit, unless
  // the run-on-exit chain went through that show already (shows naming
  // themselves or each other): the player ends instead of going round.
  bool OpenExitShow(const TGlmActionInfo& Run);
  void OnActivate(TObject* Sender, bool Active);
  void OnPosition(TObject* Sender, int32_t Position, bool AtEnd);
  bool CloseQuery(TFormServices* Sender);
  void MenuExecute(TActionsSet* Sender, TAction* Action);

  // Actions, slide times and keys.
  bool DoAction(const TGlmActionInfo& Action);
  void ActionEvent(TObject* Sender, const TGlmActionInfo& Action);
  int32_t SlideStartTime(int32_t Index);
  int32_t NextSlideTime(int32_t Position, bool Paused);
  int32_t PrevSlideTime(int32_t Position);
  bool IsPastLastSlide(int32_t Index);
  int32_t SlideIndexByName(const String& Name);
  int32_t CurrentSlideIndex();
  void KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind);
  void DoShortCut(TKeyboardData* Key) override;
  void MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action);
  void MouseWheelEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Delta);
  void PrintPicture(TObject* Sender, TImage* Picture);
  void ToggleFullScreen();
  // Whether a program the show names may start, or a document whose type
  // runs code may open: the answer given before for the same file (the same
  // path and the same file there) and parameters since the show opened, else
  // the user's answer to a box naming them, and for a document the
  // application that would open it ("Run", or "Cancel", the default). Where
  // nobody can be asked (a screen-saver run, the window not shown, the
  // program ending) the answer is no.
  bool ConfirmProgram(const TStartQuestion& Question);
  // Resumes the viewer after a go-to once the engine covers the new time.
  void DoUpdate() override;

  // The mouse monitor's callbacks.
  void PointerCheck(TObject* Sender);
  void CursorHiddenChanged(TObject* Sender);
  void UpdateCursor(TObject* Sender);
  // The mouse monitor's fast polling while the show moves (hover under a
  // resting pointer follows it).
  bool ShowMoving(TObject* Sender);
  void SetViewerCursor(int32_t Kind);

 protected:
  void Dispose() override;

 private:
  void Setup(TFormServices* FormServices);
  void GoToSlide(const TGlmActionInfo& Action);
  bool OpenOtherShow(const TGlmActionInfo& Action);
  void RunCommand(const String& CommandLine);
  void OpenAddress(const String& Address);
  bool CanAskUser();
  std::function<bool(const TStartQuestion&)> ProgramConfirmation();

  // The answers about programs and documents (path, parameters and the
  // file's device and inode, joined by line breaks) given since the current
  // show opened.
  std::map<String, bool> ProgramAnswers;
};

// The main window on new main-window services with a black background.
TMainForm* CreateMainForm();
// "*." + each extension of Exts[0..High], joined with ";"; Reverse goes
// from the last entry to the first.
void ExtListToFilter(String& Result, const String* Exts, int32_t High, bool Reverse);
// The show the start-up opens: the option "filename" (a project; FromProject
// set), else "exename", else the first plain argument when it has a show
// extension or is a "file:" address, else the program's own file; taken
// from the working folder, or from the program's folder when only there a
// relative name names a file.
String GetStartupShowName(bool& FromProject);
// Main.opt_repeat of the open show: 0 "repeat", 1 "close", 2 "stop".
uint8_t CurrentEndMode();
