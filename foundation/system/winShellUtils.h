// The command runner: every program, document, web page and mail address a
// show or the player starts goes through RunCommandLines. Before anything
// runs, each command of the line is tested against the deny-list of command
// words, so that a show cannot start a command interpreter, format a disk or
// edit system settings; a line with a refused command runs nothing and a
// message box says so. ShellPrint hands a file to the print verb.
//
// The shell here (platform/shell) starts programs directly with an argument
// vector and opens documents and addresses with the desktop's opener; no
// command interpreter is ever involved. The deny-list holds the words of the
// original system, their Linux counterparts and the programs that start
// other programs in one table.
//
// A command never starts a program unless the caller's confirmation agrees:
// before each start of a file that runs (ShellTargetKind::Program) the
// confirmation is asked with its path and parameters, and without one
// nothing that runs is started. The program is named, checked against the
// deny-list and started by its real path (links followed, no ".."), so a
// link cannot hide what runs. Documents, folders and addresses need no
// confirmation. A relative name is looked up in the base folder only, never
// in the working folder.
//
// User-interface thread only (the box and the shell calls are modal to the
// parent window).
#pragma once

#include <functional>
#include <span>

#include "foundation/runtime/kvTypes.h"
#include "platform/shell/osShell.h"

// What the runner needs of a form; the window framework's form implements
// it: the window of the form's platform controller when that controller is a
// TWinFormController, nil otherwise.
class IFormControllerWindow {
 public:
  virtual os::HWND ControllerWindow() = 0;

 protected:
  ~IFormControllerWindow() = default;
};

// The refusal message, shown with an empty caption and an OK button.
inline constexpr char16_t kProhibitedCommandText[] =
    u"Command line contains prohibited command and will not be performed.";

// The first line of the message for an address that could not be handed
// to the opener; the second line says why.
inline constexpr char16_t kAddressNotOpenedText[] = u"The address could not be opened.";

// The command words that are refused.
std::span<const char16_t* const> DeniedCommandWords();

// Asked before a program starts: its absolute path and its parameter text;
// true lets it start.
using TConfirmProgram = std::function<bool(const String& Program, const String& Params)>;

// RunCommandLines(CommandLine, no base folder, no parent window), starting
// no program.
void ExecuteCommand(const String& CommandLine);
// The parent window is Form's controller window when it has one; its caption
// is first drawn inactive (WM_NCACTIVATE with 0) so that the started program
// can come to the front.
void ExecuteCommandFrom(IFormControllerWindow* Form, const String& CommandLine, const String& BaseFolder,
                        const TConfirmProgram& Confirm = {});
// Splits the line into commands, refuses the whole line when one command is
// denied, then starts each command with the retries for files not found;
// a program the confirmation refuses ends its command's retries.
void RunCommandLines(const String& CommandLine, const String& BaseFolder, os::HWND ParentWnd,
                     const TConfirmProgram& Confirm = {});
// Asks Confirm about every program RunCommandLines would start for the
// line as the files stand now, starting nothing and showing no box (a
// refused line asks nothing).
void ConfirmCommandLines(const String& CommandLine, const String& BaseFolder, const TConfirmProgram& Confirm);

// Opens Address as one http, https or mailto address: the whole text
// (blanks around it dropped), never split and never started as a program.
// Another scheme, or a text that is no address, gets the refusal message;
// an address the shell could not hand on gets a message saying why.
// The parent window as in ExecuteCommandFrom.
void OpenAddressFrom(IFormControllerWindow* Form, const String& Address);

// False when the command's word is on the deny-list.
bool IsAllowedCommand(const String& Command);
// The command word: ">" when the command redirects; otherwise its first word
// (blanks inside double quotes kept) without "@", quotes and "|", without
// its folder and from its first "." on, letters A-Z lowered.
String CommandWord(const String& Command);

// The "print" verb for a file; answers the shell's result.
os::INT_PTR ShellPrint(const String& FileName);
// The default verb. A topmost parent window stops being topmost first, and
// becomes topmost again when nothing could be started.
os::INT_PTR ShellExec(os::HWND ParentWnd, const String& File, const String& Params, const String& Folder,
                      int32_t ShowMode);
