// The command runner: every program, document, web page and mail address a
// show or the player starts goes through RunCommandLines. Before anything
// runs, each command of the line is tested against the deny-list of command
// words, so that a show cannot start a command interpreter, format a disk or
// edit system settings; a line with a refused command runs nothing and a
// message box says so. ShellPrint hands a file to the print verb.
//
// The shell here (platform/shell) starts programs directly with an argument
// vector, opens documents with the application the desktop chose for their
// type and addresses with the desktop's opener; no command interpreter is
// ever involved. The deny-list holds the words of the original system and
// the Linux programs that run, start, load or destroy what they are given,
// in families (see DeniedCommandFamilies). A command whose file is a
// document is no command, whatever its name ("cat.png" is a picture).
//
// The deny-list is a first filter only: after it, a program is asked about
// only when it is on the allow-list (see DecideStart): the show's own (a
// file in its folder), or an application installed on the desktop given
// only regular files and folders that exist (never a pipe, a device, a
// desktop entry or a shortcut), each by its real path. Anything else
// is refused with a message naming it. The show's own program starts in the
// show's folder; an application, and the application of a document, start
// in the shell's neutral folder (the user's home), never in the show's.
//
// A command never starts a program unless the caller's confirmation agrees:
// before each start of a file that runs (ShellTargetKind::Program) and each
// opening of a document that does not open unasked the confirmation is
// asked, and without one nothing of that kind starts. A document opens
// unasked only when it is data that cannot run (os::IsInertDocument: its
// type is data, pictures, sound, video, PDF, office documents, plain text
// itself, by its name and by its content, and no page type when its
// application is a web browser) and the program its
// application runs is known and is none of the deny-list's interpreters,
// starters, openers, terminals or the loader (judged by the program that
// runs: its Exec= line split as GIO splits it, a wrapper seen through,
// by name and by its real path), and it is the show's own: its real path
// lies below the show's folder (a link of the show's leading out of it, to
// a key or a letter of the user's, asks). Every other document asks:
// scripts of any language, unknown content, data of other types too, and
// data outside the show. DecideStart is that decision, and the one place
// it is made.
//
// Every file is looked at once: its type, the application that opens it
// and the file itself are decided then, the question names that file, its
// type and that application, and what starts is that very file (held open
// from the question to the start, os::ShellExecuteTarget) with that
// application.
// The file is named, checked against the deny-list and started by its real
// path (links followed, no ".."), so a link cannot hide what runs; a
// program or document lying where another user could change it is refused,
// and so is a document no application opens, each with a message. The
// dynamic loader is refused whatever its name. A relative name is looked up
// in the base folder only, never in the working folder; a name that gave
// nothing to look at goes to the shell by name, which starts no file or
// folder (one that came under that name since is not started). Every
// message about a start that did not happen goes to the log too, and a
// command whose file was not found by any try gets one.
//
// User-interface thread only (the box and the shell calls are modal to the
// parent window).
#pragma once

#include <functional>
#include <span>
#include <vector>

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

// The message for a program or a document that runs code lying where
// another user could change it (see os::HeldFile::Shared), shown the same
// way.
inline constexpr char16_t kSharedFolderText[] =
    u"The file is in a folder that other users may change and will not be started.";

// The message for a program lying where nothing may run (a file system
// mounted "noexec"), shown the same way before anything is asked.
inline constexpr char16_t kNotRunnableText[] =
    u"The program may not be run from where it lies and will not be started.";

// The message for a document or folder whose type no installed application
// opens, shown the same way; nothing is opened in its place.
inline constexpr char16_t kNoApplicationText[] =
    u"No application to open the file is installed, so it will not be opened.";

// The message for a desktop entry, which would start the command it
// names: refused the same way before anything is asked.
inline constexpr char16_t kDesktopEntryText[] =
    u"The file is a desktop entry, which starts the command it names, and will not be started.";

// The message for a file that changed under its name while it was looked
// at (renamed over, or replaced by a link): nothing is asked about it.
inline constexpr char16_t kFileChangedText[] =
    u"The file changed while it was looked at and will not be started or opened.";

// The message for a program that is neither an application installed on
// the desktop nor the show's own (see DecideStart), shown the same way
// before anything is asked.
inline constexpr char16_t kNotAnApplicationText[] =
    u"The program is not an application the show may start and will not be started.";

// The message for an application that would be given a word which names
// no file or folder that exists (one it could read as an option, an
// address or a command of its own), shown the same way, naming the word.
inline constexpr char16_t kNotAnOperandText[] =
    u"The program would be given a word that names no file or folder, which it could read as an option or a "
    u"command, and will not be started.";

// The message for an application that would be given a word naming what
// is neither a regular file nor a folder (a pipe, a device, a socket: it
// would wait on it or read it without end), shown the same way, naming the
// word.
inline constexpr char16_t kNotAFileOperandText[] =
    u"The program would be given a word that names a pipe, a device or a socket, not a file or folder, and will "
    u"not be started.";

// The message for an application that would be given a desktop entry or
// an Internet shortcut as a word (it may open what the file names instead
// of the file), shown the same way, naming the word.
inline constexpr char16_t kPointerOperandText[] =
    u"The program would be given a desktop entry or a shortcut, which names another file or address, and will "
    u"not be started.";

// The first line of the message for a program that did not start, or a
// document or folder that did not open, once it was decided to; the second
// line says why (kFileChangedAfterQuestionText, or the reason the start
// failed).
inline constexpr char16_t kNotStartedText[] = u"The file could not be started or opened.";
inline constexpr char16_t kFileChangedAfterQuestionText[] =
    u"It was renamed over or replaced by a link while it was asked about.";

// Each message about a file ends with a line naming it (its real path, or
// the command as written for a refused command line) in double quotes.

// The first line of the message for an address that could not be handed
// to the opener; the second line says why.
inline constexpr char16_t kAddressNotOpenedText[] = u"The address could not be opened.";

// A family of the deny-list's command words (lower case; one ending in "*"
// matches every name it begins).
struct TCommandFamily {
  std::span<const char16_t* const> Words;
  // A document opened by one of these runs as code or is destroyed: each
  // runs, starts or formats what it is given (see IsRunnerProgram).
  bool Runner;
  // A command line's word is matched by the part before its first "." too
  // ("cmd.x", "python3.11-dbg", "mkfs.ext4"; see IsAllowedCommand).
  bool ByHead;
};

// The deny-list's families.
std::span<const TCommandFamily> DeniedCommandFamilies();

// What the confirmation is asked about before a program starts or a
// document that runs code opens.
struct TStartQuestion {
  // The real path of the file (links followed, no ".."), and the parameter
  // text it gets (an application's arguments quoted; a document gets none).
  String Program, Params;
  // A program's arguments after its path, one by one as it will get them.
  std::vector<String> Arguments;
  // A document that does not open unasked, its type, and the application
  // that would open it (its name and desktop entry id).
  bool Document = false;
  String Type, Opener, OpenerId;
  // The file itself (device and inode), held from the question to the
  // start: an answer holds for this file only.
  uint64_t Device = 0, Inode = 0;
  // A program of the show itself (a file in its folder), which can do
  // anything the user can; otherwise a program is an application of the
  // desktop, named by Opener and OpenerId.
  bool ShowProgram = false;
  // A document that is data, asked about only because it lies outside the
  // show's folder (a link of the show's leads there).
  bool Outside = false;
};

// True lets the start go ahead.
using TConfirmProgram = std::function<bool(const TStartQuestion& Question)>;

// What becomes of a file or folder looked at (os::ClassifyShellTarget): it
// starts, it starts only once the confirmation agrees, or it is refused
// with a message (none when Text is null) and the shell's result Result.
enum class TStartVerdict { Start, Ask, Refuse };
struct TStartDecision {
  TStartVerdict Verdict = TStartVerdict::Refuse;
  const char16_t* Text = nullptr;
  os::INT_PTR Result = os::SE_ERR_ACCESSDENIED;
  // What the message names when it is not the file (a refused argument).
  String Named;
  // A program asked about: the show's own, or the application of the
  // desktop that it is (its name and desktop entry id).
  bool ShowProgram = false;
  String Application, ApplicationId;
  // A document asked about only because it lies outside the show's folder.
  bool Outside = false;
  // An application asked about: its arguments as it is given them, the real
  // path of the file or folder each word reaches.
  std::vector<String> Arguments;
};
// How a program would start: the show's folder (its own programs lie
// there), the folder its name was found in (empty: it was given as an
// absolute path) and its arguments.
struct TProgramStart {
  String ShowFolder, Folder;
  std::vector<String> Arguments;
};
// The decision for a Program or a Document target (any other is refused
// without a message): a program the deny-list or the loader rule refuses,
// one where nothing may run, a file another user could change, a document
// without an application are refused; a document starts when it opens
// unasked (see above) and its real path lies below the show's folder
// (Start.ShowFolder, as for the show's own programs below), else asks
// (Outside when only where it lies made it ask). A program is asked about only when it is
// on the allow-list:
// - a file in the show's folder (Start.ShowFolder, by real paths), the
//   show's own program or script, with any arguments; a show folder that
//   gathers others' files (the root, the home folder, a system folder: see
//   os::IsPrivateFolder) holds none;
// - an application installed on the desktop (os::InstalledApplications):
//   the program a visible desktop entry runs, by its real file, unless the
//   entry's categories make it a terminal, shell, interpreter, development
//   tool, emulator or package manager (kRunnerCategories) or its program is
//   one of the deny-list's runners; given only words that name an existing
//   regular file or folder (relative ones from Start.Folder, else from the
//   show's folder), each given as the real path it reaches (Arguments). A
//   script is judged by its interpreter, so one outside the show's folder
//   is no application.
// Any other program is refused with kNotAnApplicationText, a word that
// names no file or folder with kNotAnOperandText naming it (a word is never
// judged by how it begins: an option, an address or a command of any
// application names no file), one that names a pipe, a device or a socket
// with kNotAFileOperandText, a desktop entry or a shortcut with
// kPointerOperandText (os::OperandKindOf), each naming it.
TStartDecision DecideStart(const os::ShellTarget& Target, const TProgramStart& Start = {});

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

// An argument or a file name as the question shows it, on a line of its
// own: every character that shows nothing itself, or would change how the
// text around it reads or break its line, as "<U+XXXX>" (its code point in
// at least four hexadecimal digits): the controls (tab and line feed too),
// the format characters (the bidirectional ones, zero-width ones, the soft
// hyphen, the byte order mark, the tag characters, the musical format
// symbols), the line and paragraph separators, every default-ignorable
// code point (variation selectors, fillers) and a surrogate without its
// other half (the table comes from tools/unicodegen); every other
// character as it is, and an empty one as "".
String ShownArgument(const String& Argument);

// False when the command's word is on the deny-list: its whole name (with
// and without its version and a toolchain's target prefix) for every
// family, the part before its first "." for the families marked ByHead.
bool IsAllowedCommand(const String& Command);
// False when the file name of a program's real path is on the deny-list by
// any of the word's forms: checked before a program starts.
bool IsAllowedProgram(const String& Path);
// True when the file name of a program's real path is in one of the
// deny-list's runner families by any of the word's forms (interpreters,
// starters, openers, terminals, the loader, formatters, file-system makers
// and the like; not its editors, pagers and tools that open files as data
// or load code only as an option says): a document opened by such a
// program runs as code.
bool IsRunnerProgram(const String& Path);
// The command word: ">" when the command redirects; otherwise its first word
// (blanks inside double quotes kept) without "@", quotes and "|", without
// its folder and without a Windows program extension (".exe", ".com",
// ".bat", ".cmd", ".pif", ".scr"), letters A-Z lowered. The deny-list
// compares the word, the word without a version at its end (the digits and
// the ".", "-" and "_" among them: "perl5.36.0" is perl, "python3.11"
// python; "ld-2.31.so" ld), the word after a target prefix whose first part
// is a processor architecture ("x86_64-linux-gnu-gcc-12" is gcc-12, so
// gcc), and the part before its first "." with and without its version
// (see IsAllowedCommand and IsAllowedProgram).
String CommandWord(const String& Command);

// The "print" verb for a file; answers the shell's result.
os::INT_PTR ShellPrint(const String& FileName);
// The default verb. A topmost parent window stops being topmost first, and
// becomes topmost again when nothing could be started.
os::INT_PTR ShellExec(os::HWND ParentWnd, const String& File, const String& Params, const String& Folder,
                      int32_t ShowMode);
// The same for a target looked at before (os::ShellExecuteTarget).
os::INT_PTR ShellExec(os::HWND ParentWnd, const os::ShellTarget& Target, const String& Params, const String& Folder,
                      int32_t ShowMode);
