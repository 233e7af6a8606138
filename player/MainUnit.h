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

#include "foundation/kvTypes.h"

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

// The texts of the display check.
inline constexpr char16_t kNoHardwareText[] =
    u"Slideshow requires hardware acceleration of the video card.\r"
    u"It is highly recommended to update or reinstall the drivers of your video card.";
inline constexpr char16_t kLowColorText[] =
    u"Currently you have 256 or 16 colors display mode.\rSet True color or High color display mode.";
