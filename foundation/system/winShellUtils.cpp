#include "foundation/system/winShellUtils.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/app/winWndAPI.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/log/kvLog.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/strings/kxStringUtils.h"
#include "platform/kernel/osEnvironment.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osInstalledApplications.h"
#include "platform/shell/osMimeTypes.h"
#include "platform/shell/osProgramFile.h"
#include "platform/window/osWindow.h"

namespace {

// The deny-list, in families. Every entry is lower case (names are
// lowered before they are compared); one ending in "*" matches every name it
// begins. A name matches an entry as it is, without its version ("perl5.36.0"
// is perl, "gcc-12" gcc), and without a toolchain's target prefix
// ("x86_64-linux-gnu-gcc-12" is gcc); a program's real path is matched by the
// part before its first "." too ("mkfs.ext4", "ld.bfd"), and so is a command
// line's word for the families marked so.

// The command words of the original system.
constexpr const char16_t* kWindowsWords[] = {
    u">",        u"at",       u"attrib",  u"call",    u"cmd",     u"command", u"copy",    u"del",
    u"deltree",  u"erase",    u"for",     u"format",  u"fdisk",   u"runonce", u"move",    u"net",
    u"runas",    u"net1",     u"ren",     u"rename",  u"replace", u"rmdir",   u"rd",      u"recover",
    u"regedit",  u"rundll",   u"qstart",  u"start",   u"sys",     u"type",    u"xcopy",   u"regsrv",
    u"regedt32", u"regsvr32", u"rcp",     u"ftp",     u"tftp",
};

// Command interpreters: each runs the script file or the command it is
// given.
constexpr const char16_t* kShellWords[] = {
    u"sh",    u"bash",   u"dash",  u"zsh",  u"ksh",   u"csh",  u"tcsh",      u"fish",       u"busybox",
    u"ash",   u"rbash",  u"mksh",  u"yash", u"posh",  u"rc",   u"hush",      u"msh",        u"sash",
    u"lksh",  u"oksh",   u"loksh", u"es",   u"elvish", u"xonsh", u"pwsh",    u"powershell", u"bsd-csh",
    u"zsh-static", u"bash-static", u"mksh-static",
};

// Interpreters of programming languages, their read-eval loops and
// debuggers, the text languages that run their first argument as a program,
// and compilers that run what they compile: each runs the code of the file
// or the argument it is given.
constexpr const char16_t* kInterpreterWords[] = {
    // Python, Perl, Ruby, PHP and JavaScript.
    u"python", u"python2", u"python3", u"pypy", u"ipython", u"ipython3", u"bpython", u"micropython", u"jython",
    u"hy", u"pdb", u"pydoc", u"perl", u"perl6", u"raku", u"rakudo", u"ruby", u"irb", u"erb", u"jruby",
    u"truffleruby", u"mruby", u"mirb", u"pry", u"byebug", u"php", u"php-cgi", u"hhvm", u"node", u"nodejs",
    u"deno", u"ts-node", u"tsx", u"qjs", u"quickjs", u"duk", u"rhino", u"js", u"gjs", u"cjs", u"jjs",
    u"jrunscript",
    // Lua, Tcl and other scripting languages.
    u"lua", u"luajit", u"texlua", u"moon", u"fennel", u"tclsh", u"wish", u"jimsh", u"expect", u"slsh", u"pike",
    u"regina", u"rexx", u"bwbasic", u"yabasic", u"newlisp", u"picolisp", u"pil",
    // Lisp, Scheme, Prolog, Forth and Smalltalk.
    u"guile", u"racket", u"gracket", u"mzscheme", u"plt-r5rs", u"scheme", u"chezscheme", u"petite",
    u"mit-scheme", u"scheme48", u"csi", u"gsi", u"gosh", u"sbcl", u"clisp", u"ecl", u"gcl", u"ccl", u"lisp",
    u"swipl", u"gprolog", u"yap", u"gforth", u"gforth-fast", u"pforth", u"gst",
    // Languages of the Java and .NET machines, and the machines.
    u"java", u"jshell", u"kotlin", u"kotlinc", u"kscript", u"groovy", u"groovysh", u"scala", u"scala-cli",
    u"amm", u"clojure", u"clj", u"mono", u"csharp", u"fsharpi", u"wine", u"wine64", u"wine-stable",
    u"wine-development", u"wineconsole", u"winedbg",
    // Functional languages.
    u"ghc", u"ghci", u"runghc", u"runhaskell", u"hugs", u"runhugs", u"ocaml", u"ocamlrun", u"utop", u"sml",
    u"poly", u"mosml", u"erl", u"escript", u"elixir", u"iex",
    // Compilers that run what they compile.
    u"go", u"dart", u"nim", u"crystal", u"zig", u"swift", u"vala", u"rust-script", u"asy",
    // Numeric and statistics languages.
    u"r", u"rscript", u"julia", u"octave", u"octave-cli", u"scilab", u"scilab-cli", u"maxima", u"gp", u"gap",
    u"sage", u"gnuplot*", u"yorick",
    // Text languages that run their first argument as a program, and
    // calculators and consoles that run a shell command.
    u"awk", u"gawk", u"mawk", u"nawk", u"original-awk", u"sed", u"m4", u"dc", u"ginsh", u"tasksh", u"hping3",
    u"runscript", u"msfconsole",
};

// Package, build and configuration tools that run the code of the package,
// recipe, playbook or manifest they are given.
constexpr const char16_t* kPackageToolWords[] = {
    u"rake",   u"bundle",     u"bundler", u"gem",    u"cabal",  u"cobc",   u"composer", u"cpan", u"easy_install",
    u"pip",    u"pipx",       u"npm",     u"npx",    u"pnpm",   u"yarn",   u"bun",      u"bunx", u"bee",
    u"dotnet", u"cargo",      u"lein",    u"raco",   u"poetry", u"zypper", u"ansible-playbook", u"ansible-test",
    u"cdist",  u"facter",     u"knife",   u"puppet",
};

// Privilege changers, and the commands that remove, copy, change or show
// files, change disks or stop the machine.
constexpr const char16_t* kPrivilegeWords[] = {
    u"sudo",  u"su",    u"pkexec",   u"doas",   u"sudoedit", u"runuser", u"run0",   u"gksu",  u"gksudo",
    u"kdesu", u"kdesudo", u"lxsudo", u"rm",     u"dd",       u"shred",   u"parted", u"sfdisk", u"cfdisk",
    u"gdisk", u"sgdisk", u"wipefs",  u"shutdown", u"reboot", u"halt",    u"poweroff", u"chmod", u"chown",
    u"chattr", u"cp",   u"mv",       u"cat",    u"scp",      u"sftp",    u"crontab",
};

// Programs that start the program, command or shell named in their
// arguments or options: under other limits, users, namespaces, sessions or
// tracers, on a schedule, or over the network.
constexpr const char16_t* kStarterWords[] = {
    u"env", u"timeout", u"setsid", u"nohup", u"nice", u"ionice", u"stdbuf", u"xargs", u"find", u"script",
    u"flock", u"lckdo", u"with-lock-ex", u"setlock", u"taskset", u"setpriv", u"prlimit", u"chrt", u"unbuffer",
    u"chronic", u"ifne", u"pee", u"mispipe", u"zrun", u"systemd-run", u"systemd-cat", u"systemd-inhibit",
    u"systemd-socket-activate", u"systemd-notify", u"unshare", u"nsenter", u"chroot", u"firejail", u"bwrap",
    u"flatpak-spawn", u"aa-exec", u"strace", u"ltrace", u"gdb", u"valgrind", u"perf", u"pidstat", u"memusage",
    u"catchsegv", u"ldd", u"watch", u"time", u"multitime", u"parallel", u"pexec", u"distcc", u"dbus-launch",
    u"dbus-run-session", u"ssh", u"ssh-agent", u"gpg-agent", u"rsh", u"mosh", u"sshpass", u"setarch",
    u"linux32", u"linux64", u"x86_64", u"i386", u"numactl", u"cpulimit", u"choom", u"sg", u"runcon", u"capsh",
    u"chpst", u"envdir", u"envuidgid", u"setuidgid", u"softlimit", u"runsv", u"runsvdir", u"fakeroot",
    u"fakechroot", u"proot", u"schroot", u"systemd-nspawn", u"arch-nspawn", u"machinectl", u"start-stop-daemon",
    u"service", u"xvfb-run", u"screen", u"tmux", u"tmate", u"eatmydata", u"faketime", u"torsocks", u"torify",
    u"proxychains", u"cgexec", u"trickle", u"run-parts", u"xinit", u"startx", u"kstart", u"xdg-su", u"aoss",
    u"logsave", u"rlwrap", u"grc", u"genie", u"gtester", u"msgfilter", u"xdotool", u"xdg-user-dir", u"task",
    u"crond", u"inetd", u"tcpsvd", u"udpsvd", u"telnetd", u"getty", u"agetty", u"udhcpc", u"ifplugd",
    u"reformime", u"sqlmap",
};

// Openers that start the program a file's type names.
constexpr const char16_t* kOpenerWords[] = {
    u"xdg-open", u"gio",         u"gtk-launch", u"kde-open", u"kioclient", u"gnome-open", u"gvfs-open",
    u"exo-open", u"mimeopen",    u"run-mailcap", u"see",     u"dex",       u"handlr",
};

// Terminals, which run what their "-e" names (some under a wrapper's name).
constexpr const char16_t* kTerminalWords[] = {
    u"xterm",     u"uxterm",       u"lxterm",      u"koi8rxterm",      u"x-terminal-emulator", u"gnome-terminal*",
    u"konsole",   u"xfce4-terminal*", u"lxterminal", u"mate-terminal*", u"terminator",         u"tilix",
    u"urxvt",     u"urxvtc",       u"rxvt",        u"rxvt-unicode",    u"kitty",               u"alacritty",
    u"st",        u"foot",         u"footclient",  u"wezterm",         u"sakura",              u"terminology",
    u"qterminal", u"eterm",        u"aterm",       u"guake",           u"tilda",               u"kgx",
    u"cool-retro-term", u"deepin-terminal",
};

// The dynamic loader, which runs the program named by its argument.
// ("ld-2.31.so" of older systems, "ld-linux-x86-64.so.2"; "ld" itself is
// the linker).
constexpr const char16_t* kLoaderWords[] = {u"ld-*", u"ld.so*"};

// Text formatters whose documents run shell commands (".sy", "\write18",
// "pic"'s "sh", a PostScript special's command).
constexpr const char16_t* kFormatterWords[] = {
    u"groff", u"troff",  u"gtroff",  u"nroff",  u"gnroff", u"pic",    u"gpic",     u"tex",    u"etex",
    u"latex", u"latexmk", u"pdftex", u"pdflatex", u"luatex", u"lualatex", u"xetex", u"xelatex", u"mtxrun",
    u"context", u"mpost", u"dvips",  u"lilypond",
};

// File-system makers, which format the file or the disk they are given.
constexpr const char16_t* kFileSystemMakerWords[] = {
    u"mkfs", u"mke2fs", u"mkswap", u"mkdosfs", u"mkfatfs", u"mkntfs", u"mkexfatfs", u"mkudffs", u"mkreiserfs",
    u"mkjfs",
};

// Compilers, linkers and key tools that load a plug-in or a library their
// arguments name ("-fplugin=", "-plugin", "--plugin", a PKCS#11 provider, an
// engine), or run what they build ("-wrapper", "-run").
constexpr const char16_t* kPluginLoaderWords[] = {
    u"cc",  u"c89",  u"c99",  u"gcc",  u"g++",  u"c++",  u"cpp",  u"gfortran", u"gccgo", u"gdc", u"clang",
    u"clang++", u"clang-cpp", u"tcc", u"ld", u"ld.bfd", u"ld.gold", u"ld.lld", u"ld.mold", u"gold", u"lld",
    u"mold", u"collect2", u"ar", u"nm", u"ranlib", u"gcc-ar", u"gcc-nm", u"gcc-ranlib", u"ssh-keygen",
    u"ssh-add", u"openssl", u"pkcs11-tool", u"gst-launch", u"gst-inspect", u"dstat", u"nmap", u"volatility",
    u"cowsay", u"cowthink", u"neofetch",
};

// Tools that run a program or a command one of their options names (a
// compress program, "--exec", a hook, "-e", a dot command), and otherwise
// read or send what they are given as data.
constexpr const char16_t* kExecOptionWords[] = {
    u"sort", u"gpg-connect-agent", u"tcpdump", u"wget", u"aria2c", u"scrot", u"nc", u"ncat", u"netcat",
    u"nc.traditional", u"nc.openbsd", u"socat", u"openvpn", u"csvtool", u"check_by_ssh", u"check_ssl_cert",
    u"rtorrent", u"busctl", u"sqlite3", u"mysql", u"psql", u"perlbug", u"certbot", u"mail", u"minicom",
    u"bconsole", u"asterisk", u"lftp", u"ncftp", u"psftp", u"smbclient", u"telnet",
};

// Editors and their real names and variants, which run a command their
// arguments give ("-c '!...'", an editor's own command language).
constexpr const char16_t* kEditorWords[] = {
    u"vim",  u"vim.basic", u"vim.tiny", u"vim.nox", u"vim.gtk", u"vim.gtk3", u"vim.athena", u"vim.motif",
    u"vimx", u"gvim",      u"vimdiff",  u"gvimdiff", u"view",   u"gview",    u"rview",      u"rvim",
    u"rgvim", u"rgview",   u"evim",     u"eview",   u"vi",      u"ex",       u"nvim",       u"nvi",
    u"elvis", u"vile",     u"editor",   u"sensible-editor", u"emacs", u"emacs-nox", u"emacs-gtk", u"emacs-lucid",
    u"emacs-pgtk", u"emacsclient", u"xemacs", u"ed", u"joe", u"nano", u"pico", u"bashbug",
};

// Pagers and programs that show their output through one, whose pager
// runs a command ("!...").
constexpr const char16_t* kPagerWords[] = {
    u"less", u"more", u"pg", u"man", u"pager", u"sensible-pager", u"batcat", u"journalctl", u"loginctl",
    u"timedatectl", u"dmesg", u"apt", u"apt-get", u"aptitude", u"apport-cli", u"aws", u"gcloud", u"eb", u"top",
    u"iftop", u"crash",
};

// Archivers, copiers, builders, version control, package installers,
// viewers and consoles: they open what they are given as data, and run a
// command given in their options or typed at their prompt (a checkpoint
// action, a remote shell, a hook, an alias, a recipe, "!...").
constexpr const char16_t* kDataToolWords[] = {
    u"tar",   u"cpio",  u"zip",      u"rsync",   u"split",    u"make",    u"gmake",  u"bmake",  u"git",
    u"autoconf", u"autoheader", u"autoreconf", u"acr", u"borg", u"dpkg", u"rpm",   u"rpmdb",  u"rpmquery",
    u"rpmverify", u"docker", u"vagrant", u"sysctl", u"wireshark", u"tshark", u"debugfs", u"scanmem", u"tdbtool",
    u"jtag",  u"zathura", u"gimp",   u"ispell",
};

constexpr TCommandFamily kFamilies[] = {
    {kWindowsWords, true, true},       {kShellWords, true, true},
    {kInterpreterWords, true, true},   {kPrivilegeWords, true, true},
    {kFileSystemMakerWords, true, true}, {kPackageToolWords, true, false},
    {kStarterWords, true, false},      {kOpenerWords, true, false},
    {kTerminalWords, true, false},     {kLoaderWords, true, false},
    {kFormatterWords, true, false},    {kPluginLoaderWords, false, false},
    {kExecOptionWords, false, false},  {kEditorWords, false, false},
    {kPagerWords, false, false},       {kDataToolWords, false, false},
};

// The categories of a desktop entry (the desktop menu's main and additional
// ones) whose program is no application a show may start, whatever it is
// named: terminals, shells and consoles run the commands they are given,
// development tools build, debug and run code, emulators run programs of
// other machines, and package managers install software, running its
// scripts.
constexpr std::string_view kRunnerCategories[] = {
    "TerminalEmulator", "Shell",         "ConsoleOnly", "Development", "IDE",      "Building", "Debugger",
    "Profiling",        "RevisionControl", "GUIDesigner", "Translation", "Emulator", "PackageManager",
};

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

// A message about a file: Text, then the file named in double quotes; the
// log gets it too, on one line.
void TellAboutFile(os::HWND ParentWnd, const String& Text, const String& File) {
  const String text = Text + u"\n\"" + File + u"\"";
  String line = u"Command runner: " + text;
  for (char16_t& c : line)
    if (c == u'\n') c = u' ';
  WriteLogLine(line);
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

// The characters ShownArgument names (tools/unicodegen): runs of
// {first, count}, in order.
struct TNamedRun {
  char32_t First;
  uint32_t Count;
};
constexpr TNamedRun kNamedRuns[] = {
#include "foundation/system/winNamedCharsData.inc"
};

// A character that shows nothing itself, or changes how the text around it
// reads or breaks its line (see ShownArgument).
bool IsNamedCharacter(char32_t C) {
  const TNamedRun* run = std::upper_bound(std::begin(kNamedRuns), std::end(kNamedRuns), C,
                                          [](char32_t c, const TNamedRun& r) { return c < r.First; });
  return run != std::begin(kNamedRuns) && C - run[-1].First < run[-1].Count;
}

// The parent window of a form's commands, its caption drawn inactive.
os::HWND InactiveParent(IFormControllerWindow* Form) {
  os::HWND wnd = Form ? Form->ControllerWindow() : nullptr;
  if (wnd) os::SendMessage(wnd, os::WM_NCACTIVATE, 0, 0);
  return wnd;
}

// What File names, taken relative to Folder when one is given; a relative
// name given without a folder is taken from the base folder (never from the
// working folder; without a base folder it stays Relative), which becomes
// the folder.
os::ShellTarget LookUp(const String& File, String& Folder, const String& BaseFolder) {
  os::ShellTarget target = os::ClassifyShellTarget(File, Folder);
  if (target.kind == os::ShellTargetKind::Relative && !BaseFolder.empty()) {
    Folder = BaseFolder;
    target = os::ClassifyShellTarget(File, Folder);
  }
  return target;
}

// The tries of one command: its file and parameters, then, while the file
// is not found, the retries. Try(File, Params, Folder) answers the shell's
// result; so does EachTry, the last try's (SE_STARTED for a command
// without a file).
template <typename TTry>
os::INT_PTR EachTry(const String& Command, const String& BaseFolder, const TTry& Try) {
  String file, params;
  SplitFileAndParams(Command, file, params);
  if (file.empty()) return os::SE_STARTED;
  os::INT_PTR r = Try(file, params, String());
  if (!NotFound(r)) return r;
  if (params.empty()) {
    // The bare name in the base folder, then joined to the base folder.
    String f = StripQuotes(file);
    r = Try(ExtractFileName(f), String(), BaseFolder);
    if (!NotFound(r)) return r;
    String b = BaseFolder;
    if (b.size() > 3 && IsPathDelimiter(b.back())) b.pop_back();
    return Try(b + u"/" + f, String(), String());
  }
  // Once more without the quotes around file and parameters.
  return Try(StripQuotes(file), StripQuotes(params), String());
}

// Whether the file a command starts, looked up as its start looks it up, is
// a document that opens unasked: its name is then no command ("cat.png" is
// a picture of a cat).
bool NamesADocument(const String& Command, const String& BaseFolder) {
  bool document = false;
  EachTry(Command, BaseFolder, [&](const String& File, const String&, const String& Folder) {
    String folder = Folder;
    const os::ShellTarget target = LookUp(File, folder, BaseFolder);
    const os::ShellTargetKind kind = target.kind;
    if (kind == os::ShellTargetKind::Document) {
      const TStartDecision decision = DecideStart(target, {BaseFolder, String(), {}});
      document = decision.Verdict == TStartVerdict::Start || decision.Outside;
    }
    return kind == os::ShellTargetKind::Missing || kind == os::ShellTargetKind::Relative ? os::SE_ERR_FNF
                                                                                          : os::SE_STARTED;
  });
  return document;
}

// The commands of a line; false when the deny-list refuses one of them: a
// program, or a name that finds nothing or no data document, whose word it
// names (Refused, when given, receives that command).
bool AllowedCommands(const String& CommandLine, const String& BaseFolder, std::vector<String>& Commands,
                     String* Refused = nullptr) {
  Commands = SplitCommands(CommandLine);
  for (const String& command : Commands) {
    if (IsAllowedCommand(command) || NamesADocument(command, BaseFolder)) continue;
    if (Refused) *Refused = command;
    return false;
  }
  return true;
}

// A document opens unasked when it is a folder or data that cannot run in
// its application (os::IsInertDocument), and the program its application runs is known and is no
// interpreter, starter, opener, terminal or loader (as named and by its
// real path).
bool OpensUnasked(const os::ShellTarget& target) {
  const bool folder = !target.file && target.type == os::kFolderMimeType;
  if (!folder && !os::IsInertDocument(target)) return false;
  const os::DesktopApplication& app = *target.application;
  if (app.Program().empty()) return false;
  for (const std::string& program : {app.Program(), app.RealProgram()})
    if (!program.empty() && IsRunnerProgram(os::Utf8ToUtf16(program))) return false;
  return true;
}

// Whether Path (a real path) is one of the show's own files (its programs,
// and the documents that may open unasked): it lies below the show file's
// folder ShowFolder (any path; empty: none), at any depth, and that folder's
// files may be taken as the show's (os::IsPrivateFolder): a show lying
// directly in the home folder, in the root or in a system folder has no
// files of its own.
bool IsShowsOwnFile(const String& Path, const String& ShowFolder) {
  if (ShowFolder.empty()) return false;
  std::error_code failed;
  const std::filesystem::path real = std::filesystem::canonical(os::Utf16ToUtf8(ShowFolder), failed);
  if (failed || !os::IsPrivateFolder(real.string())) return false;
  String folder = os::Utf8ToUtf16(real.string());
  if (!folder.ends_with(u'/')) folder += u'/';
  return Path.size() > folder.size() && Path.starts_with(folder);
}

// The application installed on the desktop whose program is the file at
// Path (a real path), and that a show may start: none of its categories
// and neither name of its program is a runner's. Null when there is none.
std::optional<os::InstalledApplication> ApplicationOfProgram(const String& Path) {
  const std::string path = os::Utf16ToUtf8(Path);
  for (os::InstalledApplication& app : os::InstalledApplications()) {
    if (app.RealProgram != path) continue;
    bool runner = IsRunnerProgram(os::Utf8ToUtf16(app.Program)) || IsRunnerProgram(Path);
    for (const std::string& category : app.Categories)
      for (std::string_view barred : kRunnerCategories) runner = runner || category == barred;
    if (!runner) return std::move(app);
  }
  return std::nullopt;
}

// A decision to start or to ask.
TStartDecision Decided(TStartVerdict Verdict) {
  TStartDecision decision;
  decision.Verdict = Verdict;
  return decision;
}

// A refusal with Text, naming Named (when given) instead of the file.
TStartDecision Refusal(const char16_t* Text, os::INT_PTR Result = os::SE_ERR_ACCESSDENIED, const String& Named = {}) {
  TStartDecision decision;
  decision.Text = Text;
  decision.Result = Result;
  decision.Named = Named;
  return decision;
}

// The decision for a program: asked about when it is on the allow-list.
TStartDecision DecideProgram(const os::ShellTarget& Target, const TProgramStart& Start) {
  TStartDecision asked = Decided(TStartVerdict::Ask);
  asked.ShowProgram = IsShowsOwnFile(Target.path, Start.ShowFolder);
  if (asked.ShowProgram) return asked;
  // A script runs its interpreter, which runs the script: no application.
  const std::optional<os::InstalledApplication> app =
      Target.file->Interpreted() ? std::nullopt : ApplicationOfProgram(Target.path);
  if (!app) return Refusal(kNotAnApplicationText);
  // Each word by the file or folder it reaches, which no program reads as
  // an option or a command of its own; a relative one from where the
  // program was found, else from the show's folder.
  for (const String& argument : Start.Arguments) {
    const String path = os::ExistingRealPath(argument, Start.Folder.empty() ? Start.ShowFolder : Start.Folder);
    // Only regular files and folders: what else is there blocks or never
    // ends when read, and a desktop entry or shortcut leads elsewhere.
    switch (path.empty() ? os::OperandKind::Missing : os::OperandKindOf(path)) {
      case os::OperandKind::File:
      case os::OperandKind::Folder: break;
      case os::OperandKind::Special:
        return Refusal(kNotAFileOperandText, os::SE_ERR_ACCESSDENIED, ShownArgument(argument));
      case os::OperandKind::Pointer:
        return Refusal(kPointerOperandText, os::SE_ERR_ACCESSDENIED, ShownArgument(argument));
      case os::OperandKind::Missing:
        return Refusal(kNotAnOperandText, os::SE_ERR_ACCESSDENIED, ShownArgument(argument));
    }
    asked.Arguments.push_back(path);
  }
  asked.Application = os::Utf8ToUtf16(app->Name);
  asked.ApplicationId = os::Utf8ToUtf16(app->Id);
  return asked;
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
    const os::ShellTarget target = LookUp(File, folder, FBaseFolder);
    if (target.kind == os::ShellTargetKind::Relative) return os::SE_ERR_FNF;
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
    const std::vector<String> arguments = document ? std::vector<String>() : os::SplitCommandLine(Params);
    const TStartDecision decision = DecideStart(target, {FBaseFolder, folder, arguments});
    if (decision.Verdict == TStartVerdict::Refuse) {
      if (FStart && decision.Text)
        TellAboutFile(FParentWnd, decision.Text, decision.Named.empty() ? target.path : decision.Named);
      return decision.Result;
    }
    // The show's own program gets the words as the show gave them and starts
    // in the show's folder. An application gets the real paths of its files
    // and, as a document's application does, starts in no folder of the
    // show's (the shell's neutral one): nothing the show ships is read
    // because of where it started.
    const bool own = program && decision.ShowProgram;
    const String params = program && !own ? os::BuildCommandLine(decision.Arguments) : Params;
    const String startFolder = !own ? String() : folder.empty() ? FBaseFolder : folder;
    if (decision.Verdict == TStartVerdict::Ask) {
      const TStartQuestion question{target.path,
                                    params,
                                    own ? arguments : decision.Arguments,
                                    document,
                                    document ? os::Utf8ToUtf16(target.type) : String(),
                                    document ? os::Utf8ToUtf16(target.application->Name()) : decision.Application,
                                    document ? os::Utf8ToUtf16(target.application->Id()) : decision.ApplicationId,
                                    target.file ? target.file->Device() : 0,
                                    target.file ? target.file->Inode() : 0,
                                    decision.ShowProgram,
                                    decision.Outside};
      if (!(FConfirm && FConfirm(question))) return os::SE_ERR_ACCESSDENIED;
    }
    if (!FStart) return os::SE_STARTED;
    // What was looked at (and asked about) starts: the file held since
    // then, with the application chosen then. A start that failed is told,
    // and ends the command's retries: the file was found.
    const os::INT_PTR started = ShellExec(FParentWnd, target, params, startFolder, kShowCommand);
    if (started > 32) return started;
    TellAboutFile(FParentWnd, kNotStartedText + (u"\n" + StartFailure(started)), target.path);
    return os::SE_ERR_ACCESSDENIED;
  }

  // One command, with the retries for a file that is not found; a file
  // not found by any of them is told, named as the command gives it.
  void Run(const String& Command) const {
    const os::INT_PTR r =
        EachTry(Command, FBaseFolder, [this](const String& File, const String& Params, const String& Folder) {
          return Try(File, Params, Folder);
        });
    if (!FStart || !NotFound(r)) return;
    String file, params;
    SplitFileAndParams(Command, file, params);
    TellAboutFile(FParentWnd, kNotStartedText + (u"\n" + StartFailure(os::SE_ERR_FNF)), StripQuotes(file));
  }

 private:
  const String& FBaseFolder;
  os::HWND FParentWnd;
  const TConfirmProgram& FConfirm;
  bool FStart;
};

}  // namespace

TStartDecision DecideStart(const os::ShellTarget& Target, const TProgramStart& Start) {
  const bool program = Target.kind == os::ShellTargetKind::Program;
  if (!program && Target.kind != os::ShellTargetKind::Document) return {};
  // A file changed under its name while it was looked at: nothing to ask
  // about. (A folder is not held.)
  const os::HeldFile* file = Target.file.get();
  if (program && !file) return Refusal(kFileChangedText);
  // The deny-list reads the file that would run, under its real name and
  // under the name it gives itself; the dynamic loader never runs.
  if (program && (!IsAllowedProgram(Target.path) || file->Loader() ||
                  !IsAllowedProgram(os::Utf8ToUtf16(file->SharedObjectName()))))
    return Refusal(kProhibitedCommandText);
  // A desktop entry would start the command it names, which nobody was
  // shown: never started, so never asked about.
  if (program && EndsWithDesktop(Target.path)) return Refusal(kDesktopEntryText);
  if (program && file->Barred()) return Refusal(kNotRunnableText);
  if (file && file->Shared()) return Refusal(kSharedFolderText);
  if (program) return DecideProgram(Target, Start);
  if (!Target.application) return Refusal(kNoApplicationText, os::SE_ERR_NOASSOC);
  if (!file && Target.type != os::kFolderMimeType) return Refusal(kFileChangedText);
  if (!OpensUnasked(Target)) return Decided(TStartVerdict::Ask);
  // Data opens unasked only when it is the show's own: one a link leads to
  // out of the show's folder is the user's, asked about by its real path.
  if (IsShowsOwnFile(Target.path, Start.ShowFolder)) return Decided(TStartVerdict::Start);
  TStartDecision outside = Decided(TStartVerdict::Ask);
  outside.Outside = true;
  return outside;
}

std::span<const TCommandFamily> DeniedCommandFamilies() { return kFamilies; }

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
  if (!AllowedCommands(CommandLine, BaseFolder, commands, &refused)) {
    TellAboutFile(ParentWnd, kProhibitedCommandText, refused);
    return;
  }
  const TCommandStarts starts(BaseFolder, ParentWnd, Confirm, true);
  for (const String& command : commands) starts.Run(command);
}

void ConfirmCommandLines(const String& CommandLine, const String& BaseFolder, const TConfirmProgram& Confirm) {
  std::vector<String> commands;
  if (CommandLine.empty() || !AllowedCommands(CommandLine, BaseFolder, commands)) return;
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

// Whether the first part of a name, up to its first "-", is a processor
// architecture, as a toolchain's target prefix begins ("x86_64-linux-gnu-",
// "arm-none-eabi-", "avr-").
bool IsArchitecture(std::u16string_view Part) {
  static constexpr std::u16string_view kArchitectures[] = {
      u"x86_64",  u"i386",     u"i486",      u"i586",    u"i686",        u"aarch64",     u"aarch64_be",
      u"arm",     u"armeb",    u"armel",     u"armhf",   u"armv5tel",    u"armv6l",      u"armv7l",
      u"armv7a",  u"armv8l",   u"mips",      u"mipsel",  u"mips64",      u"mips64el",    u"mipsisa32r6",
      u"mipsisa32r6el", u"mipsisa64r6", u"mipsisa64r6el", u"powerpc", u"powerpc64", u"powerpc64le", u"ppc",
      u"ppc64",   u"ppc64le",  u"riscv32",   u"riscv64", u"s390",        u"s390x",       u"sparc",
      u"sparc64", u"sh4",      u"m68k",      u"alpha",   u"hppa",        u"ia64",        u"loongarch64",
      u"avr",     u"msp430",   u"arc",       u"xtensa",  u"or1k",        u"nios2",       u"csky",
      u"microblaze", u"wasm32", u"wasm64",   u"bpf"};
  for (std::u16string_view a : kArchitectures)
    if (Part == a) return true;
  return false;
}

// The names a word stands for: itself and, after a target prefix, what
// follows each of its first four "-" ("x86_64-linux-gnu-gcc-12" is also
// "gcc-12"; "x86_64-pc-linux-gnu-ld" "ld").
std::vector<String> NamesOf(const String& Word) {
  std::vector<String> names{Word};
  size_t dash = Word.find(u'-');
  if (dash == String::npos || !IsArchitecture(std::u16string_view(Word).substr(0, dash))) return names;
  for (int i = 0; i < 4 && dash != String::npos && dash + 1 < Word.size(); ++i) {
    names.push_back(Word.substr(dash + 1));
    dash = Word.find(u'-', dash + 1);
  }
  return names;
}

bool IsInFamily(const TCommandFamily& Family, const String& Name) {
  for (const char16_t* entry : Family.Words) {
    const std::u16string_view d(entry);
    if (d.ends_with(u'*') ? Name.starts_with(d.substr(0, d.size() - 1)) : Name == d) return true;
  }
  return false;
}

// Who is matching a word: a command line's word (the part before its
// first "." only for the families marked so), a program's real path (every
// form), or a document's application (every form, the runner families only).
enum class TWordUse { Command, Program, Runner };

// The word's forms, for each name it stands for: as it is and without its
// version, and the part before its first "." with and without its version
// ("mkfs.ext4", "python3.11-dbg").
bool IsDeniedWord(const String& Command, TWordUse Use) {
  String word;
  WideLowerCase(word, CommandWord(Command));
  std::vector<String> whole, heads;
  for (const String& name : NamesOf(word)) {
    const String head = name.substr(0, name.find(u'.'));
    for (const String& form : {name, WithoutVersion(name)}) whole.push_back(form);
    for (const String& form : {head, WithoutVersion(head)}) heads.push_back(form);
  }
  for (const TCommandFamily& family : kFamilies) {
    if (Use == TWordUse::Runner && !family.Runner) continue;
    const bool byHead = Use != TWordUse::Command || family.ByHead;
    for (const String& form : whole)
      if (IsInFamily(family, form)) return true;
    if (byHead)
      for (const String& form : heads)
        if (IsInFamily(family, form)) return true;
  }
  return false;
}

}  // namespace

bool IsAllowedCommand(const String& Command) { return !IsDeniedWord(Command, TWordUse::Command); }

bool IsAllowedProgram(const String& Path) { return !IsDeniedWord(u"\"" + Path + u"\"", TWordUse::Program); }

bool IsRunnerProgram(const String& Path) { return IsDeniedWord(u"\"" + Path + u"\"", TWordUse::Runner); }

String ShownArgument(const String& Argument) {
  if (Argument.empty()) return u"\"\"";
  String shown;
  shown.reserve(Argument.size());
  for (size_t i = 0; i < Argument.size(); ++i) {
    const char16_t unit = Argument[i];
    char32_t c = unit;
    const bool high = unit >= 0xd800 && unit <= 0xdbff;
    const bool paired = high && i + 1 < Argument.size() && Argument[i + 1] >= 0xdc00 && Argument[i + 1] <= 0xdfff;
    if (paired) c = 0x10000 + ((char32_t(unit) - 0xd800) << 10) + (Argument[i + 1] - 0xdc00);
    // A surrogate without its other half shows nothing either.
    const bool lone = !paired && unit >= 0xd800 && unit <= 0xdfff;
    if (lone || IsNamedCharacter(c)) {
      shown += u"<U+";
      const int digits = c > 0xffff ? (c > 0xfffff ? 6 : 5) : 4;
      for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) shown += u"0123456789ABCDEF"[(c >> shift) & 0xf];
      shown += u'>';
    } else {
      shown += unit;
      if (paired) shown += Argument[i + 1];
    }
    if (paired) ++i;
  }
  return shown;
}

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
