#include "foundation/system/winShellUtils.h"

#include <iterator>
#include <string_view>
#include <vector>

#include "foundation/app/winWndAPI.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/strings/kxStringUtils.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osMimeTypes.h"
#include "platform/shell/osProgramFile.h"
#include "platform/window/osWindow.h"

namespace {

// One table: the Windows command words, then their Linux
// counterparts (command interpreters and script interpreters, privilege
// changers, removal, disk and power commands, and the like) and the first
// programs that start other programs; from kWholeNameWords on, more
// interpreters, the programs that run their arguments as a command,
// openers, terminals, the dynamic loader, and the families of programs
// that run a command, a shell or a file their arguments give (as the
// public lists of such programs name them: editors, pagers, archivers,
// builders, debuggers and the like, under their real names and variants
// too). An entry ending in "*" matches every name it begins.
constexpr const char16_t* kDeniedWords[] = {
    u">",        u"at",      u"attrib",  u"call",     u"cmd",     u"command", u"copy",     u"del",
    u"deltree",  u"erase",   u"for",     u"format",   u"fdisk",   u"runonce", u"move",     u"net",
    u"runas",    u"net1",    u"ren",     u"rename",   u"replace", u"rmdir",   u"rd",       u"recover",
    u"regedit",  u"rundll",  u"qstart",  u"start",    u"sys",     u"type",    u"xcopy",    u"regsrv",
    u"regedt32", u"regsvr32", u"rcp",    u"ftp",      u"tftp",
    // Linux counterparts.
    u"sh",       u"bash",    u"dash",    u"zsh",      u"ksh",     u"csh",     u"tcsh",     u"fish",
    u"busybox",  u"python",  u"python2", u"python3",  u"perl",    u"ruby",    u"php",      u"node",
    u"env",      u"sudo",    u"su",      u"pkexec",   u"doas",    u"rm",      u"dd",       u"mkfs",
    u"parted",   u"shutdown", u"reboot", u"halt",     u"poweroff", u"chmod",  u"chown",    u"chattr",
    u"cp",       u"mv",      u"cat",     u"scp",      u"sftp",    u"crontab",
    // Programs that start the program named in their arguments.
    u"timeout",  u"setsid",  u"nohup",   u"nice",     u"ionice",  u"stdbuf",  u"xargs",    u"find",
    u"awk",      u"gawk",    u"mawk",
    // kWholeNameWords: more command and script interpreters, and privilege
    // changers.
    u"ash",      u"rbash",   u"mksh",    u"yash",     u"posh",    u"rc",      u"pypy",     u"irb",
    u"nodejs",   u"deno",    u"lua",     u"luajit",   u"tclsh",   u"wish",    u"expect",   u"guile",
    u"java",     u"jshell",  u"wine",    u"wine64",   u"mono",    u"pwsh",    u"gjs",      u"rscript",
    u"sudoedit", u"runuser",
    // Programs that run their arguments as a command.
    u"nawk",     u"script",  u"flock",   u"taskset",  u"setpriv", u"prlimit", u"chrt",     u"unbuffer",
    u"systemd-run", u"unshare", u"nsenter", u"chroot", u"firejail", u"bwrap", u"flatpak-spawn", u"strace",
    u"ltrace",   u"gdb",     u"valgrind", u"watch",   u"time",    u"parallel", u"dbus-launch",
    u"dbus-run-session", u"ssh", u"ssh-agent", u"rsh", u"mosh",   u"setarch", u"linux32",  u"linux64",
    u"x86_64",   u"i386",    u"numactl", u"cpulimit", u"sg",      u"runcon",  u"capsh",    u"chpst",
    u"fakeroot", u"fakechroot", u"proot", u"schroot", u"systemd-nspawn", u"machinectl",
    u"start-stop-daemon", u"xvfb-run", u"screen", u"tmux", u"eatmydata", u"faketime", u"torsocks",
    u"proxychains", u"catchsegv", u"cgexec", u"trickle", u"run-parts", u"xinit", u"startx",
    // Openers that start the program a file's type names.
    u"xdg-open", u"gio",     u"gtk-launch", u"kde-open", u"gnome-open", u"exo-open", u"mimeopen",
    u"run-mailcap", u"see",  u"dex",
    // Terminals, which run what their "-e" names (some under a wrapper's
    // name).
    u"xterm",    u"uxterm",  u"lxterm",  u"koi8rxterm", u"x-terminal-emulator", u"gnome-terminal*",
    u"konsole",  u"xfce4-terminal*", u"lxterminal", u"mate-terminal*", u"terminator", u"tilix", u"urxvt",
    u"urxvtc",   u"rxvt",    u"rxvt-unicode", u"kitty", u"alacritty", u"st", u"foot", u"footclient",
    u"wezterm",  u"sakura",  u"terminology", u"qterminal", u"eterm", u"aterm", u"guake", u"tilda", u"kgx",
    u"cool-retro-term", u"deepin-terminal",
    // The dynamic loader runs the program named by its argument.
    u"ld",       u"ld-linux*", u"ld-musl*", u"ld.so*",
    // Editors and their real names and variants, which run a command their
    // arguments give ("-c '!...'", an editor's own command language).
    u"vim", u"vim.basic", u"vim.tiny", u"vim.nox", u"vim.gtk", u"vim.gtk3", u"vim.athena", u"vim.motif", u"vimx",
    u"gvim", u"vimdiff", u"gvimdiff", u"view", u"gview", u"rview", u"rvim", u"rgvim", u"rgview", u"evim", u"eview",
    u"vi", u"ex", u"nvim", u"nvi", u"elvis", u"vile", u"editor", u"sensible-editor", u"emacs", u"emacs-nox",
    u"emacs-gtk", u"emacs-lucid", u"emacs-pgtk", u"emacsclient", u"xemacs", u"ed", u"joe", u"nano", u"pico",
    // Pagers and programs that show their output through one, whose pager
    // runs a command ("!...").
    u"less", u"more", u"pg", u"man", u"pager", u"sensible-pager", u"journalctl", u"loginctl", u"timedatectl",
    u"dmesg", u"apt", u"apt-get", u"aptitude", u"apport-cli", u"aws", u"gcloud", u"eb", u"top", u"iftop",
    // Archivers, copiers, builders and version control that run a command
    // given in their options (a checkpoint action, a remote shell, a filter,
    // a hook, an alias, a recipe).
    u"tar", u"cpio", u"zip", u"rsync", u"split", u"make", u"gmake", u"bmake", u"git", u"autoconf", u"autoheader",
    u"autoreconf", u"acr", u"borg", u"dpkg", u"rpm", u"rpmdb", u"rpmquery", u"rpmverify", u"docker", u"vagrant",
    u"arch-nspawn",
    // Programs that start the command, shell or file named in their
    // arguments.
    u"sed", u"gpg-agent", u"perf", u"systemd-cat", u"systemd-inhibit", u"systemd-socket-activate",
    u"systemd-notify", u"run0", u"aa-exec", u"aoss", u"choom", u"logsave", u"multitime", u"pexec", u"rlwrap",
    u"setlock", u"softlimit", u"sshpass", u"torify", u"envdir", u"envuidgid", u"setuidgid", u"runsv", u"runsvdir",
    u"crond", u"inetd", u"tcpsvd", u"udpsvd", u"telnetd", u"getty", u"agetty", u"udhcpc", u"ifplugd", u"reformime",
    u"pidstat", u"sysctl", u"tcpdump", u"wireshark", u"tshark", u"aria2c", u"wget", u"scrot", u"xdotool",
    u"xdg-user-dir",
    u"gtester", u"check_by_ssh", u"check_ssl_cert", u"dstat", u"neofetch", u"cowsay", u"cowthink", u"csvtool",
    u"debugfs", u"distcc", u"hping3", u"scanmem", u"openvpn", u"nmap", u"nc", u"ncat", u"netcat", u"nc.traditional",
    u"socat", u"telnet", u"lftp", u"ncftp", u"psftp", u"smbclient", u"minicom", u"mail", u"rtorrent", u"runscript",
    u"volatility", u"zathura", u"gimp", u"ispell", u"msgfilter", u"tdbtool", u"dvips",
    // Shells, interpreters, debuggers and package tools that run code given
    // in their arguments.
    u"hush", u"msh", u"sash", u"slsh", u"elvish", u"xonsh", u"ginsh", u"tasksh", u"task", u"r", u"runghc",
    u"runhaskell", u"ghc", u"ghci", u"julia", u"octave", u"jjs", u"jrunscript", u"jruby", u"erb", u"rake",
    u"byebug", u"pry", u"pdb", u"bundle", u"bundler", u"gem", u"cabal", u"cobc", u"composer", u"cpan", u"perlbug",
    u"easy_install", u"pip", u"npm", u"npx", u"pnpm", u"yarn", u"bun", u"bunx", u"bee", u"dotnet", u"c89", u"c99",
    u"gcc", u"latex", u"latexmk", u"lualatex", u"luatex", u"pdflatex", u"pdftex", u"tex", u"xelatex", u"xetex",
    u"nroff", u"pic", u"mysql", u"psql", u"sqlite3", u"sqlmap", u"msfconsole", u"busctl", u"ansible-playbook",
    u"ansible-test", u"cdist", u"certbot", u"facter", u"knife", u"puppet", u"service", u"jtag", u"grc", u"batcat",
    u"bconsole", u"genie", u"crash", u"tmate", u"asterisk", u"bashbug", u"zypper",
};
// Entries from here on match a command line's word by its whole name (a
// document named "screen.png" is no command); a program's real path is
// matched by every form (IsAllowedProgram).
constexpr size_t kWholeNameWords = 86;
static_assert(std::u16string_view(kDeniedWords[kWholeNameWords]) == u"ash");
// Entries before this one run the file or the command they are given as it
// is: interpreters, starters, openers, terminals and the loader. A document
// whose application is one of them runs as code; the editors, pagers and
// tools after it also open files as data (a picture in an image editor).
constexpr size_t kRunnerWords = 217;
static_assert(std::u16string_view(kDeniedWords[kRunnerWords]) == u"vim");

// Show mode of the started commands and of printing.
constexpr int32_t kShowCommand = 5;
constexpr int32_t kShowPrint = 1;
// Flags of SetWindowPos: no size, no move (and no activation when the
// window leaves the topmost band).
constexpr os::UINT kKeepPlace = os::SWP_NOSIZE | os::SWP_NOMOVE;

bool IsBlankOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

// The commands of a line: commas outside double quotes separate them.
std::vector<String> SplitCommands(const String& CommandLine) {
  if (CommandLine.find(u',') == String::npos) return {CommandLine};
  std::vector<String> commands;
  String gathered;
  bool quoted = false;
  for (char16_t c : CommandLine + u",") {
    if (c == u'"') quoted = !quoted;
    if (c == u',' && !quoted) {
      commands.push_back(TrimSpaces(gathered));
      gathered.clear();
    } else {
      gathered += c;
    }
  }
  return commands;
}

// The file and the parameters of a command.
void SplitFileAndParams(const String& Command, String& File, String& Params) {
  bool startsQuoted = !Command.empty() && Command[0] == u'"';
  bool inParams = false, paramsQuoted = false;
  String file, params;
  for (size_t i = 0; i < Command.size(); ++i) {
    char16_t c = Command[i];
    if (!inParams) {
      if (i >= 1 && (c == u'"' || (c == u' ' && !startsQuoted))) {
        inParams = true;
        continue;
      }
      if (c != u'"') file += c;
    } else if (c == u'"') {
      paramsQuoted = true;
    } else {
      params += c;
    }
  }
  File = TrimSpaces(file);
  Params = TrimSpaces(params);
  if (startsQuoted) File = u"\"" + File + u"\"";
  if (paramsQuoted) Params = u"\"" + Params + u"\"";
}

// A leading and a trailing double quote removed from texts longer than 5
// characters.
String StripQuotes(const String& S) {
  if (S.size() <= 5) return S;
  String r = S;
  if (r.front() == u'"') r.erase(0, 1);
  if (!r.empty() && r.back() == u'"') r.pop_back();
  return r;
}

bool NotFound(os::INT_PTR R) { return R == os::SE_ERR_FNF || R == os::SE_ERR_PNF; }

// A name ending in ".desktop", in any letter case.
bool EndsWithDesktop(const String& Path) {
  String lower;
  WideLowerCase(lower, Path.substr(Path.size() < 8 ? 0 : Path.size() - 8));
  return lower == u".desktop";
}

void ShowRefusal(os::HWND ParentWnd) { os::MessageBox(ParentWnd, kProhibitedCommandText, u"", os::MB_OK); }

// A message about a file: Text, then the file named in double quotes.
void TellAboutFile(os::HWND ParentWnd, const String& Text, const String& File) {
  const String text = Text + u"\n\"" + File + u"\"";
  os::MessageBox(ParentWnd, text.c_str(), u"", os::MB_OK);
}

// Why a file that was found did not start or open, for the user.
String StartFailure(os::INT_PTR R) {
  switch (R) {
    case os::SE_ERR_SHARE: return kFileChangedAfterQuestionText;
    case os::SE_ERR_FNF: return u"It, or a program it needs, was not found.";
    case os::SE_ERR_PNF: return u"The folder it was to start in could not be entered.";
    case os::SE_ERR_ACCESSDENIED: return u"Starting it was not permitted.";
    case os::SE_ERR_OOM: return u"Its command line is too long, or memory ran short.";
    case os::SE_ERR_ASSOCINCOMPLETE: return u"Its application runs in a terminal, and no terminal was found.";
    case os::SE_ERR_DDETIMEOUT: return u"Its application did not answer in time.";
    case os::SE_ERR_DDEFAIL: return u"Its application could not be started over the session bus, or refused it.";
    default: return u"Its application could not be started.";
  }
}

// Why an address was not opened, for the user.
String AddressFailure(os::INT_PTR R) {
  switch (R) {
    case os::SE_ERR_NOASSOC: return u"No program to open it is installed (xdg-open was not found).";
    case os::SE_ERR_OOM: return u"It is too long to be handed on.";
    default: return u"It could not be handed on.";
  }
}

// The parent window of a form's commands, its caption drawn inactive.
os::HWND InactiveParent(IFormControllerWindow* Form) {
  os::HWND wnd = Form ? Form->ControllerWindow() : nullptr;
  if (wnd) os::SendMessage(wnd, os::WM_NCACTIVATE, 0, 0);
  return wnd;
}

// The commands of a line; false when the deny-list refuses one of them
// (Refused, when given, receives it).
bool AllowedCommands(const String& CommandLine, std::vector<String>& Commands, String* Refused = nullptr) {
  Commands = SplitCommands(CommandLine);
  for (const String& command : Commands) {
    if (IsAllowedCommand(command)) continue;
    if (Refused) *Refused = command;
    return false;
  }
  return true;
}

// A document opens unasked when it is a folder or its type is one of the
// data families, and the program its application runs is known and is no
// interpreter, starter, opener, terminal or loader (as named and by its
// real path).
bool OpensUnasked(const os::ShellTarget& target) {
  const bool folder = !target.file && target.type == os::kFolderMimeType;
  if (!folder && !os::IsDataType(target.type)) return false;
  const os::DesktopApplication& app = *target.application;
  if (app.Program().empty()) return false;
  for (const std::string& program : {app.Program(), app.RealProgram()})
    if (!program.empty() && IsRunnerProgram(os::Utf8ToUtf16(program))) return false;
  return true;
}

// The starts of one line: each target is looked at before the shell gets
// it. A relative name given without a folder is taken from the base folder
// (never from the working folder; without a base folder it is not found),
// and a program starts only when the confirmation agrees. Without Start the
// shell's result is foreseen from the look alone and nothing starts.
class TCommandStarts {
 public:
  TCommandStarts(const String& BaseFolder, os::HWND ParentWnd, const TConfirmProgram& Confirm, bool Start)
      : FBaseFolder(BaseFolder), FParentWnd(ParentWnd), FConfirm(Confirm), FStart(Start) {}

  // The shell's result for one target; a refused program answers "access
  // denied", which ends the command's retries.
  os::INT_PTR Try(const String& File, const String& Params, const String& Folder) const {
    String folder = Folder;
    os::ShellTarget target = os::ClassifyShellTarget(File, folder);
    if (target.kind == os::ShellTargetKind::Relative) {
      if (FBaseFolder.empty()) return os::SE_ERR_FNF;
      folder = FBaseFolder;
      target = os::ClassifyShellTarget(File, folder);
    }
    const bool program = target.kind == os::ShellTargetKind::Program;
    const bool document = target.kind == os::ShellTargetKind::Document;
    if (!program && !document) {
      // Addresses, and names that gave nothing to look at; an address of a
      // scheme that is not opened is refused.
      if (!FStart) return target.kind == os::ShellTargetKind::Missing ? os::SE_ERR_FNF : os::SE_STARTED;
      if (target.kind == os::ShellTargetKind::Refused) {
        TellAboutFile(FParentWnd, kProhibitedCommandText, File);
        return os::SE_ERR_ACCESSDENIED;
      }
      return ShellExec(FParentWnd, File, Params, folder, kShowCommand);
    }
    const TStartDecision decision = DecideStart(target);
    if (decision.Verdict == TStartVerdict::Refuse) {
      if (FStart && decision.Text) TellAboutFile(FParentWnd, decision.Text, target.path);
      return decision.Result;
    }
    if (decision.Verdict == TStartVerdict::Ask) {
      const TStartQuestion question{target.path,
                                    Params,
                                    document,
                                    document ? os::Utf8ToUtf16(target.type) : String(),
                                    document ? os::Utf8ToUtf16(target.application->Name()) : String(),
                                    document ? os::Utf8ToUtf16(target.application->Id()) : String(),
                                    target.file ? target.file->Device() : 0,
                                    target.file ? target.file->Inode() : 0};
      if (!(FConfirm && FConfirm(question))) return os::SE_ERR_ACCESSDENIED;
    }
    if (!FStart) return os::SE_STARTED;
    // What was looked at (and asked about) starts: the file held since
    // then, with the application chosen then. A start that failed is told,
    // and ends the command's retries: the file was found.
    const os::INT_PTR started = ShellExec(FParentWnd, target, Params, folder, kShowCommand);
    if (started > 32) return started;
    TellAboutFile(FParentWnd, kNotStartedText + (u"\n" + StartFailure(started)), target.path);
    return os::SE_ERR_ACCESSDENIED;
  }

  // One command: its file and parameters, then the retries for a file that
  // is not found.
  void Run(const String& Command) const {
    String file, params;
    SplitFileAndParams(Command, file, params);
    if (file.empty()) return;
    os::INT_PTR r = Try(file, params, String());
    if (!NotFound(r)) return;
    if (params.empty()) {
      // The bare name in the base folder, then joined to the base folder.
      String f = StripQuotes(file);
      r = Try(ExtractFileName(f), String(), FBaseFolder);
      if (NotFound(r)) {
        String b = FBaseFolder;
        if (b.size() > 3 && IsPathDelimiter(b.back())) b.pop_back();
        Try(b + u"/" + f, String(), String());
      }
    } else {
      // Once more without the quotes around file and parameters.
      Try(StripQuotes(file), StripQuotes(params), String());
    }
  }

 private:
  const String& FBaseFolder;
  os::HWND FParentWnd;
  const TConfirmProgram& FConfirm;
  bool FStart;
};

}  // namespace

TStartDecision DecideStart(const os::ShellTarget& Target) {
  const bool program = Target.kind == os::ShellTargetKind::Program;
  if (!program && Target.kind != os::ShellTargetKind::Document) return {};
  // A file changed under its name while it was looked at: nothing to ask
  // about. (A folder is not held.)
  const os::HeldFile* file = Target.file.get();
  if (program && !file) return {TStartVerdict::Refuse, kFileChangedText};
  // The deny-list reads the file that would run, under its real name and
  // under the name it gives itself; the dynamic loader never runs.
  if (program && (!IsAllowedProgram(Target.path) || file->Loader() ||
                  !IsAllowedProgram(os::Utf8ToUtf16(file->SharedObjectName()))))
    return {TStartVerdict::Refuse, kProhibitedCommandText};
  // A desktop entry would start the command it names, which nobody was
  // shown: never started, so never asked about.
  if (program && EndsWithDesktop(Target.path)) return {TStartVerdict::Refuse, kDesktopEntryText};
  if (program && file->Barred()) return {TStartVerdict::Refuse, kNotRunnableText};
  if (file && file->Shared()) return {TStartVerdict::Refuse, kSharedFolderText};
  if (program) return {TStartVerdict::Ask};
  if (!Target.application) return {TStartVerdict::Refuse, kNoApplicationText, os::SE_ERR_NOASSOC};
  if (OpensUnasked(Target)) return {TStartVerdict::Start};
  if (!file && Target.type != os::kFolderMimeType) return {TStartVerdict::Refuse, kFileChangedText};
  return {TStartVerdict::Ask};
}

std::span<const char16_t* const> DeniedCommandWords() { return kDeniedWords; }

void ExecuteCommand(const String& CommandLine) { RunCommandLines(CommandLine, String(), nullptr); }

void ExecuteCommandFrom(IFormControllerWindow* Form, const String& CommandLine, const String& BaseFolder,
                        const TConfirmProgram& Confirm) {
  RunCommandLines(CommandLine, BaseFolder, InactiveParent(Form), Confirm);
}

void RunCommandLines(const String& CommandLine, const String& BaseFolder, os::HWND ParentWnd,
                     const TConfirmProgram& Confirm) {
  if (CommandLine.empty()) return;
  std::vector<String> commands;
  String refused;
  if (!AllowedCommands(CommandLine, commands, &refused)) {
    TellAboutFile(ParentWnd, kProhibitedCommandText, refused);
    return;
  }
  const TCommandStarts starts(BaseFolder, ParentWnd, Confirm, true);
  for (const String& command : commands) starts.Run(command);
}

void ConfirmCommandLines(const String& CommandLine, const String& BaseFolder, const TConfirmProgram& Confirm) {
  std::vector<String> commands;
  if (CommandLine.empty() || !AllowedCommands(CommandLine, commands)) return;
  const TCommandStarts looks(BaseFolder, nullptr, Confirm, false);
  for (const String& command : commands) looks.Run(command);
}

void OpenAddressFrom(IFormControllerWindow* Form, const String& Address) {
  os::HWND wnd = InactiveParent(Form);
  const String address = TrimSpaces(Address);
  if (os::ClassifyShellTarget(address, String()).kind != os::ShellTargetKind::Address) {
    ShowRefusal(wnd);
    return;
  }
  const os::INT_PTR r = ShellExec(wnd, address, String(), String(), kShowCommand);
  if (r <= 32) {
    const String text = kAddressNotOpenedText + (u"\n" + AddressFailure(r));
    os::MessageBox(wnd, text.c_str(), u"", os::MB_OK);
  }
}

String CommandWord(const String& Command) {
  // 1. A redirection anywhere.
  if (Command.find(u'>') != String::npos) return u">";
  // 2. Blanks inside quotes kept in the word; "@", quotes and "|" dropped.
  String s;
  bool quoted = false;
  for (char16_t c : Command) {
    if (c == u'"') quoted = !quoted;
    if (quoted && IsBlankOrTab(c)) c = u'_';
    if (c != u'@' && c != u'"' && c != u'|') s += c;
  }
  // 3. The first word, A-Z lowered.
  size_t start = 0;
  while (start < s.size() && IsBlankOrTab(s[start])) ++start;
  size_t end = start;
  while (end < s.size() && !IsBlankOrTab(s[end])) ++end;
  String word = s.substr(start, end - start);
  for (char16_t& c : word)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  // 4. Without the folder and without a Windows program extension.
  if (!word.empty()) {
    size_t p = word.rfind(u'\\');
    if (p != String::npos) word.erase(0, p + 1);
    p = word.rfind(u'/');
    if (p != String::npos) word.erase(0, p + 1);
    for (const char16_t* ext : {u".exe", u".com", u".bat", u".cmd", u".pif", u".scr"})
      if (word.size() > 4 && word.ends_with(ext)) {
        word.resize(word.size() - 4);
        break;
      }
  }
  return word;
}

namespace {

// Name without a version at its end: the trailing digits with the dots,
// dashes and underscores among them ("perl5.36.0" is perl, "python3.11"
// python), also before a shared object's ".so" ("ld-2.31.so" is ld); the
// name itself when that would leave nothing.
String WithoutVersion(const String& Name) {
  String name = Name;
  for (int pass = 0; pass < 2; ++pass) {
    size_t end = name.size();
    bool digit = false;
    while (end > 0) {
      const char16_t c = name[end - 1];
      if (c >= u'0' && c <= u'9')
        digit = true;
      else if (c != u'.' && c != u'-' && c != u'_')
        break;
      --end;
    }
    if (digit && end > 0) name.resize(end);
    if (pass == 0 && name.size() > 3 && name.ends_with(u".so")) name.resize(name.size() - 3);
  }
  return name;
}

// Whether name matches one of the table's first Count entries.
bool IsDeniedName(const String& Name, size_t Count = std::size(kDeniedWords)) {
  for (size_t i = 0; i < Count; ++i) {
    const std::u16string_view d(kDeniedWords[i]);
    if (d.ends_with(u'*') ? Name.starts_with(d.substr(0, d.size() - 1)) : Name == d) return true;
  }
  return false;
}

// The command word's forms: as it is, without its version, and the part
// before its first "." with and without its version ("mkfs.ext4",
// "python3.11-dbg"); the first two are matched with the table's first Count
// entries, the last two with its first Head entries.
bool IsDeniedWord(const String& Command, size_t Head, size_t Count = std::size(kDeniedWords)) {
  String word;
  WideLowerCase(word, CommandWord(Command));
  const String head = word.substr(0, word.find(u'.'));
  return IsDeniedName(word, Count) || IsDeniedName(WithoutVersion(word), Count) || IsDeniedName(head, Head) ||
         IsDeniedName(WithoutVersion(head), Head);
}

}  // namespace

bool IsAllowedCommand(const String& Command) { return !IsDeniedWord(Command, kWholeNameWords); }

bool IsAllowedProgram(const String& Path) { return !IsDeniedWord(u"\"" + Path + u"\"", std::size(kDeniedWords)); }

bool IsRunnerProgram(const String& Path) { return IsDeniedWord(u"\"" + Path + u"\"", kRunnerWords, kRunnerWords); }

os::INT_PTR ShellPrint(const String& FileName) {
  return os::ShellExecute(nullptr, u"print", FileName.c_str(), u"", u"", kShowPrint);
}

namespace {

// A start with the parent window out of the topmost band, put back when
// nothing could be started.
template <typename TStart>
os::INT_PTR StartBelowParent(os::HWND ParentWnd, const TStart& Start) {
  bool leftTopmost = false;
  if (ParentWnd && (WndAPI->GetWindowLongPtr(ParentWnd, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST)) {
    os::SetWindowPos(ParentWnd, os::HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace | os::SWP_NOACTIVATE);
    leftTopmost = true;
  }
  const os::INT_PTR r = Start();
  if (r <= 32 && leftTopmost) os::SetWindowPos(ParentWnd, os::HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
  return r;
}

}  // namespace

os::INT_PTR ShellExec(os::HWND ParentWnd, const String& File, const String& Params, const String& Folder,
                      int32_t ShowMode) {
  // The default verb; missing texts go as empty ones.
  return StartBelowParent(ParentWnd, [&] {
    return os::ShellExecute(ParentWnd, nullptr, File.c_str(), Params.c_str(), Folder.c_str(), ShowMode);
  });
}

os::INT_PTR ShellExec(os::HWND ParentWnd, const os::ShellTarget& Target, const String& Params, const String& Folder,
                      int32_t ShowMode) {
  return StartBelowParent(ParentWnd, [&] {
    return os::ShellExecuteTarget(ParentWnd, Target, Params.c_str(), Folder.c_str(), ShowMode);
  });
}
