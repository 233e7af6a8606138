// The small routines the program's entry and the main window share: finding
// a show file for a name, whole-token command-line switches, option values
// and the start position, the start-up error box and the self-drawn error
// box, the version text and the About box. The command line itself (the
// program's file name, the raw tokens and the option store) is read once at
// start-up by showdata/support/kxCommandLine.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/kvTypes.h"

class TCommandsStorage;
class TFormServices;
class TFrameMessageBox;

// A start-up refusal: Text as one line on the error output (WriteErrorLine),
// then the system message box without an owner window: Text, caption
// GetErrorCaption, an OK button and the exclamation icon (type 48, with
// MB_TEXT_WRITTEN, so that no second line is written without a display).
void ShowStartupError(const String& Text);
// One line on the error output: the program file's name, ": " and Text,
// with its line breaks made blanks. Each start-up that ends without a show
// says why, also when nobody sees its boxes.
void WriteErrorLine(const String& Text);
// The program file's name without folder and extension, then " Error".
String GetErrorCaption();
// The self-drawn message box over Owner (nil allowed): Text, caption
// GetErrorCaption, one button "Ok", the error icon. New service forms take
// the light palette from here on.
void ShowErrorBox(TFormServices* Owner, const String& Text);

// The show file a name stands for: the registered in-memory project name as
// it is; else Name with the extension glmav, glshow or exe (in this order)
// when that file exists; else the bundle file inside the ".app" folder;
// else Name unchanged.
String ResolveShowPath(const String& Name);
// Why ResolveShowPath took Path, another file, for Name ("tried for" Name,
// and the rule that chose Path); empty when Path is Name.
String WhyShowFileTried(const String& Name, const String& Path);
// Whether the command line gave Switch: "-name" as an option (in any letter
// case, an option's value never counts), a whole token ("/s") exactly.
bool HasCommandLineSwitch(const String& Switch);
// Value := the option's value at Index (the option looked up under Name in
// lower case); False, with Value empty, when there is none.
bool GetCommandValue(TCommandsStorage* Store, const String& Name, int32_t Index, String& Value);
// GetCommandValue on the program's own option store.
bool GetProgramCommandValue(const String& Name, int32_t Index, String& Value);
// The plain arguments of the program's command line, in order: what its
// store holds under the empty name after the program's own name (after
// ReadPlayerCommandLine, every argument that is no option nor its value).
std::vector<String> GetPlainArguments();
// Reads the program's arguments as its user typed them (ReadKnownArguments
// with the options the player takes) and fills the program's tokens and
// option store from that one reading, a "file:" address given as the show
// as its path (one that names no file on this machine as given). Answers why not, naming the argument: an unknown
// option (for a show whose name begins with '-', a hint at "--"), a value
// missing, not a number or out of range, a second show (one plays at a time); or empty.
String ReadPlayerCommandLine();
// Why the file at Path is no show the player opens, when the show reader
// does not say: a folder, empty, a project file or a file holding a show
// under another extension (with the option that opens each), not a show
// (its type), not a regular file, no such file, or cut short; for a "file:"
// address left as given, why it names no file on this machine (another
// machine's host, a query, a fragment, a broken escape, no path); empty
// when the file cannot be looked at.
String WhyNotAShow(const String& Path);
// What WhyNotAShow and WhyNotAProject answer for a name found nowhere.
extern const char16_t kNoSuchFileText[];
// Whether Name is a "file:" address (the scheme in any letter case).
bool IsFileAddress(const String& Name);
// Name as a line or a box shows it: a line break, a tab and the other
// control characters escaped as a shell's listing shows them (\n, \t,
// \x01), so that the name stays on its line and shows what it holds; the
// part of it that came from an argument which was no valid UTF-8 shows
// that argument's bytes, each byte of no character as \xNN.
String ShownName(const String& Name);
// Why the file at Path, named with -filename, is no project the player
// opens: a folder, empty, a show (with the way to open it), not a project
// (its type), not a regular file, no such file, or an address's fault as
// WhyNotAShow says it; empty for a project file
// that failed for another reason, or when the file cannot be looked at.
String WhyNotAProject(const String& Path);
// Whether the command line asks for the usage ("--help" or "-h" before
// "--").
bool AskedForUsage();
// How to name a show and the options the program takes, each line ended by
// '\n', with the program file's name.
String UsageText();
// The usage on the standard output, or on the error output.
void WriteUsage(bool ToErrorOutput);
// "slide N" gives the 0-based slide N - 1; else "time N" gives N - 1 ms
// with IsTime set; a value that is no number, or below 1, gives 0.
int32_t GetStartPosition(TCommandsStorage* Store, bool& IsTime);

// TranslateRef's result.
String Translated(const String& Ref);

// "Vesperine " + the version number (".0" added without a '.'), then the
// beta text when the build has one.
String GetVersionText();
// The single About box: made on first use and kept; "Visit Site" opens the
// product's web site.
void ShowAboutBox(TFormServices* Owner);
// The About box once it has been shown; nil before.
TFrameMessageBox* GetAboutBox();
// Frees the About box (module finalisation).
void DoneAboutBox();
