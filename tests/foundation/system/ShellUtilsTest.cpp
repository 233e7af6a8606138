// The command runner over the platform's recording shell: nothing starts.
// The parent window is a window of the message core; message boxes are
// recorded by the core's replaceable handler. Where a test needs programs
// and documents that exist, it makes them in a temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/system/winShellUtils.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osProgramFile.h"
#include "platform/shell/osShell.h"
#include "platform/window/osWindow.h"
#include "platform/shell/osInstalledApplications.h"
#include "tests/common/DesktopTestData.h"
#include "tests/common/LogCapture.h"
#include "tests/common/NamedCharacters.h"
#include "tests/common/PrivateBus.h"
#include "tests/common/PrivateNamespaces.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitHelpers.h"

namespace {

struct Box {
  os::HWND wnd;
  std::u16string text, caption;
  os::UINT type;
};
std::vector<Box> gBoxes;
std::vector<os::UINT> gParentMessages;
os::WPARAM gNcActivateWParam = 99;
size_t gShellCallsAtNcActivate = 99;
os::test::RecordingShell* gShell = nullptr;
// Called when the parent window is about to move in the window stack.
std::function<void()> gOnParentMoving;

// A message about a file as the runner shows it: the text, then the file.
std::u16string Told(const std::u16string& text, const std::u16string& file) { return text + u"\n\"" + file + u"\""; }

int RecordBox(os::HWND wnd, const std::u16string& text, const std::u16string& caption, os::UINT type) {
  gBoxes.push_back({wnd, text, caption, type});
  return os::IDOK;
}

os::LRESULT ParentProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  gParentMessages.push_back(msg);
  if (msg == os::WM_WINDOWPOSCHANGING && gOnParentMoving) gOnParentMoving();
  if (msg == os::WM_NCACTIVATE) {
    gNcActivateWParam = wp;
    gShellCallsAtNcActivate = gShell ? gShell->Calls.size() : 0;
  }
  return os::DefWindowProc(wnd, msg, wp, lp);
}

// A form whose controller has a window (or none).
class TFakeForm : public IFormControllerWindow {
 public:
  explicit TFakeForm(os::HWND wnd) : FWnd(wnd) {}
  os::HWND ControllerWindow() override { return FWnd; }

 private:
  os::HWND FWnd;
};

class CommandRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    gBoxes.clear();
    gParentMessages.clear();
    gShell = &shell;
    os::SetMessageBoxHandler(&RecordBox);
  }
  void TearDown() override {
    os::SetMessageBoxHandler(nullptr);
    gShell = nullptr;
    gOnParentMoving = nullptr;
    if (parent) os::DestroyWindow(parent);
    if (registered) os::UnregisterClass(u"CommandRunnerParent", nullptr);
  }

  os::HWND MakeParent(os::DWORD exStyle) {
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &ParentProc;
    wc.lpszClassName = u"CommandRunnerParent";
    registered = os::RegisterClass(&wc) != 0;
    parent = os::CreateWindowEx(exStyle, u"CommandRunnerParent", u"player", 0, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
    return parent;
  }
  bool IsTopmost() { return (os::GetWindowLongPtr(parent, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST) != 0; }

  // (file, params, folder) of each recorded call.
  std::vector<std::vector<std::u16string>> Calls() {
    std::vector<std::vector<std::u16string>> r;
    for (const os::test::ShellCall& c : shell.Calls) r.push_back({c.file, c.params, c.folder});
    return r;
  }

  os::test::RecordingShell shell;
  os::HWND parent = nullptr;
  bool registered = false;
};

using Calls3 = std::vector<std::vector<std::u16string>>;

// The box says the file did not start or open, why (a line holding Why),
// and names it last.
void ExpectNotStarted(const Box& box, const std::u16string& why, const std::u16string& file) {
  EXPECT_TRUE(box.text.starts_with(std::u16string(kNotStartedText) + u"\n")) << os::Utf16ToUtf8(box.text);
  EXPECT_NE(box.text.find(why), std::u16string::npos) << os::Utf16ToUtf8(box.text);
  EXPECT_TRUE(box.text.ends_with(u"\n\"" + file + u"\"")) << os::Utf16ToUtf8(box.text);
}

}  // namespace

TEST(CommandWords, WordsAndRefusals) {
  struct Case {
    std::u16string command, word;
    bool allowed;
  } cases[] = {
      {u"notepad.exe readme.txt", u"notepad", true},
      {u"C:\\Windows\\System32\\CMD.EXE /c dir", u"cmd", false},
      {u"\"C:\\Program Files\\Tool\\format.com\"", u"format", false},
      {u"\"C:\\Program Files\\Tool\\viewer.exe\" a.txt", u"viewer", true},
      {u"echo x > y", u">", false},
      {u"@start x", u"start", false},
      {u"st|art", u"start", false},
      {u"  \tREGEDIT", u"regedit", false},
      {u"/bin/bash -c x", u"bash", false},
      {u"python3.11 x.py", u"python3.11", false},
      {u"RM -rf x", u"rm", false},
      {u"/sbin/mkfs.ext4 /dev/sda1", u"mkfs.ext4", false},
      {u"sudo reboot", u"sudo", false},
      {u"https://example.invalid/page.html", u"page.html", true},
      {u"mailto:someone@example.invalid", u"mailto:someoneexample.invalid", true},
      {u"", u"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandWord(c.command), c.word) << os::Utf16ToUtf8(c.command);
    EXPECT_EQ(IsAllowedCommand(c.command), c.allowed) << os::Utf16ToUtf8(c.command);
  }
}

// An argument of the question shows on one line, and an empty one shows.
// A character that shows nothing itself, or would reorder the text around
// it or break its line, is named (the controls, the format and
// default-ignorable characters, the separators: tests/common/NamedCharacters.h),
// within the basic plane and outside it, and so is half a surrogate pair;
// every other one shows as it is ("&", letters written right to left, a
// no-break space).
TEST(CommandWords, AnArgumentShowsOnOneLine) {
  EXPECT_EQ(ShownArgument(u"-c touch x"), u"-c touch x");
  EXPECT_EQ(ShownArgument(u"a\nb\rc\td\x7f"), u"a<U+000A>b<U+000D>c<U+0009>d<U+007F>");
  EXPECT_EQ(ShownArgument(u"zw\u200Bx\u00ADshy"), u"zw<U+200B>x<U+00AD>shy");
  EXPECT_EQ(ShownArgument(u""), u"\"\"");
  EXPECT_EQ(ShownArgument(std::u16string(u"a") + char16_t(0xD834) + u"b" + char16_t(0xDD73)),
            u"a<U+D834>b<U+DD73>");
  for (const auto& c : namedchars::kNamedCharacters) {
    SCOPED_TRACE(uint32_t(c.C));
    EXPECT_EQ(ShownArgument(u"txt" + namedchars::Utf16(c.C) + u"ssalc.sh"), u"txt" + namedchars::Shown(c) + u"ssalc.sh");
  }
}

TEST(CommandWords, TheTableHoldsTheOriginalWordsAndTheLinuxOnes) {
  std::span<const char16_t* const> words = DeniedCommandFamilies()[0].Words;
  ASSERT_EQ(words.size(), 37u);
  EXPECT_EQ(std::u16string(words[0]), u">");
  EXPECT_EQ(std::u16string(words[36]), u"tftp");
  for (const char16_t* linux : {u"sh", u"bash", u"dash", u"zsh", u"python3", u"perl", u"rm", u"dd", u"mkfs",
                                u"shutdown", u"reboot", u"chmod", u"chown", u"sudo", u"su", u"pkexec"})
    EXPECT_FALSE(IsAllowedCommand(linux)) << os::Utf16ToUtf8(linux);
}

// Every entry of a runner family makes the program a runner, and no entry
// of the other families does (an image editor opens pictures as pictures);
// every entry is refused as a program. Interpreters of every language are
// runners; viewers, players and office programs are not.
TEST(CommandWords, EachFamilyCountsAsItsKindSays) {
  for (const TCommandFamily& family : DeniedCommandFamilies()) {
    for (const char16_t* entry : family.Words) {
      std::u16string word(entry);
      if (word.ends_with(u'*')) word.pop_back();
      const std::u16string path = u"/usr/bin/" + word;
      SCOPED_TRACE(os::Utf16ToUtf8(word));
      EXPECT_EQ(IsRunnerProgram(path), family.Runner);
      EXPECT_FALSE(IsAllowedProgram(path));
    }
  }
  // Interpreters by the real names of their files.
  struct Case {
    std::u16string path;
    bool runner;
  } cases[] = {
      {u"/usr/bin/octave-cli", true},     {u"/usr/bin/julia", true},         {u"/usr/lib/R/bin/Rscript", true},
      {u"/usr/lib/R/bin/exec/R", true},   {u"/usr/bin/sbcl", true},          {u"/usr/bin/clisp", true},
      {u"/usr/bin/racket", true},         {u"/usr/bin/gst", true},           {u"/usr/bin/swipl", true},
      {u"/usr/bin/gforth-0.7.3", true},   {u"/usr/bin/groovy", true},        {u"/usr/bin/scala", true},
      {u"/usr/bin/kotlin", true},         {u"/usr/lib/dart/bin/dart", true}, {u"/usr/bin/qjs", true},
      {u"/usr/bin/nim", true},            {u"/usr/bin/crystal", true},       {u"/usr/bin/xonsh", true},
      {u"/usr/bin/runghc", true},         {u"/usr/bin/jrunscript", true},    {u"/usr/bin/jruby", true},
      {u"/usr/bin/bun", true},            {u"/usr/bin/dotnet", true},        {u"/usr/bin/guile-3.0", true},
      {u"/usr/bin/tclsh8.6", true},       {u"/usr/bin/pydoc3.11", true},     {u"/usr/bin/groff", true},
      {u"/usr/sbin/mke2fs", true},        {u"/usr/bin/gimp-2.10", false},    {u"/usr/bin/vim.basic", false},
      {u"/usr/bin/sort", false},          {u"/usr/bin/eog", false},          {u"/usr/bin/evince", false},
      {u"/usr/bin/vlc", false},           {u"/usr/bin/mpv", false},          {u"/usr/bin/totem", false},
      {u"/usr/lib/libreoffice/program/soffice.bin", false},                   {u"/usr/bin/gedit", false},
      {u"/usr/bin/gnome-text-editor", false}, {u"/usr/bin/okular", false},   {u"/usr/bin/gwenview", false},
      {u"/usr/bin/mupdf-x11", false},     {u"/usr/bin/ristretto", false},    {u"/usr/bin/xed", false},
      {u"/usr/bin/rhythmbox", false},     {u"/usr/lib/firefox-esr/firefox-esr", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRunnerProgram(c.path), c.runner) << os::Utf16ToUtf8(c.path);
}

// Every program that runs its arguments as a command, every terminal and the
// loader, by any path and in any position of a line.
TEST_F(CommandRunner, StartersOfOtherProgramsAreRefused) {
  for (const char* starter :
       {"env", "timeout", "setsid", "nohup", "nice", "ionice", "stdbuf", "xargs", "find", "busybox", "awk", "sudo",
        "su", "pkexec", "doas", "script", "flock", "taskset", "setpriv", "prlimit", "chrt", "unbuffer", "runuser",
        "systemd-run", "unshare", "nsenter", "chroot", "firejail", "bwrap", "flatpak-spawn", "strace", "ltrace", "gdb",
        "valgrind", "watch", "time", "parallel", "dbus-launch", "ssh", "xterm", "x-terminal-emulator",
        "gnome-terminal", "konsole", "xfce4-terminal", "lxterminal", "mate-terminal", "terminator", "tilix", "urxvt",
        "rxvt", "kitty", "alacritty", "st", "foot", "wezterm", "xdg-open", "java", "wine", "ld.so",
        // Programs that run a command, a shell or a file their arguments
        // give, as the public list of them names them ("shell" and
        // "command"), then their real names and alternatives.
        "aa-exec", "ansible-playbook", "ansible-test", "aoss", "apt-get", "apt", "ash", "at", "awk", "aws", "bash",
        "batcat", "bconsole", "bundle", "bundler", "busctl", "busybox", "byebug", "c89", "c99", "cabal", "capsh",
        "cdist", "certbot", "check_by_ssh", "choom", "cobc", "composer", "cowsay", "cowthink", "cpan", "cpio",
        "cpulimit", "crash", "csh", "csvtool", "dash", "debugfs", "distcc", "dmesg", "docker", "dotnet", "dpkg",
        "dstat", "dvips", "easy_install", "eb", "ed", "elvish", "emacs", "env", "ex", "expect", "facter", "find",
        "fish", "flock", "ftp", "gawk", "gcc", "gcloud", "gdb", "gem", "genie", "ghc", "ghci", "gimp", "ginsh", "git",
        "grc", "gtester", "hping3", "iftop", "ionice", "irb", "ispell", "jjs", "joe", "journalctl", "jrunscript",
        "jtag", "julia", "knife", "ksh", "latex", "latexmk", "less", "lftp", "loginctl", "logsave", "ltrace", "lua",
        "lualatex", "luatex", "mail", "make", "man", "mawk", "minicom", "more", "msfconsole", "msgfilter",
        "multitime", "mysql", "nano", "nawk", "ncftp", "neofetch", "nice", "nmap", "node", "nohup", "npm", "nroff",
        "nsenter", "octave", "openvpn", "pdb", "pdflatex", "pdftex", "perf", "perl", "perlbug", "pexec", "pg", "php",
        "pic", "pico", "pip", "posh", "pry", "psftp", "psql", "puppet", "pwsh", "python", "rake", "rc", "rlwrap",
        "rpm", "rpmdb", "rpmquery", "rpmverify", "rsync", "rtorrent", "ruby", "run-mailcap", "run-parts",
        "runscript", "rview", "rvim", "sash", "scanmem", "scp", "screen", "script", "scrot", "sed", "service",
        "setarch", "setlock", "sftp", "sg", "slsh", "smbclient", "socat", "softlimit", "split", "sqlite3", "sqlmap",
        "ssh-agent", "ssh", "sshpass", "start-stop-daemon", "stdbuf", "strace", "tar", "task", "taskset", "tasksh",
        "tclsh", "tdbtool", "telnet", "tex", "time", "timedatectl", "timeout", "tmate", "tmux", "top", "torify",
        "torsocks", "tshark", "unshare", "vagrant", "valgrind", "vi", "view", "vim", "vimdiff", "volatility",
        "watch", "wget", "wish", "xargs", "xdg-user-dir", "xdotool", "xelatex", "xetex", "yarn", "yash", "zathura",
        "zip", "zsh", "zypper", "aria2c", "check_ssl_cert", "crontab", "pidstat", "sysctl", "tcpdump", "wireshark",
        "acr", "autoconf", "autoheader", "autoreconf", "borg", "bee", "bun", "R", "arch-nspawn", "aptitude",
        "apport-cli", "asterisk", "bashbug",
        // Named by the attack on the player, and real names and variants.
        "gpg-agent", "systemd-cat", "systemd-inhibit", "vim.basic", "vim.tiny", "vim.nox", "vim.gtk3", "gvim",
        "nvim", "evim", "emacs-nox", "emacs-gtk", "emacsclient", "editor", "sensible-editor", "pager", "gmake",
        "nc", "ncat", "netcat", "nc.traditional", "hush", "chpst", "envdir", "setuidgid", "runsvdir", "tcpsvd",
        "crond", "telnetd", "npx", "pnpm", "runghc"}) {
    const std::u16string word = os::Utf8ToUtf16(starter);
    for (const std::u16string& line : {word + u" -x", u"/usr/bin/" + word + u" 5 /bin/sh -c touch${IFS}x",
                                       u"\"/usr/bin/" + word + u"\" x", u"notes.txt, /bin/" + word + u" x"}) {
      SCOPED_TRACE(os::Utf16ToUtf8(line));
      gBoxes.clear();
      ExecuteCommandFrom(nullptr, line, u"/base", [](const TStartQuestion&) { return true; });
      EXPECT_TRUE(shell.Calls.empty());
      ASSERT_EQ(gBoxes.size(), 1u);
      const size_t comma = line.rfind(u", ");
      EXPECT_EQ(gBoxes[0].text, Told(kProhibitedCommandText, comma == std::u16string::npos ? line : line.substr(comma + 2)));
    }
  }
  EXPECT_FALSE(IsAllowedCommand(u"/usr/bin/find /tmp -maxdepth 0 -exec /bin/sh -c x ;"));
}

// The whole file name counts, versions and variants included: the name up
// to its first "." alone let these through. In a command line a document
// named like a newer entry is no command; a program's real path is matched
// by every form.
TEST(CommandWords, VersionedNamesVariantsAndTheLoaderAreRefused) {
  struct Case {
    std::u16string command;
    bool command_allowed, program_allowed;
  } cases[] = {
      {u"/lib64/ld-linux-x86-64.so.2 /usr/bin/dash -c x", false, false},
      {u"/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2 x", false, false},
      {u"/lib/ld-linux.so.2 x", false, false},
      {u"/lib/ld-musl-x86_64.so.1 x", false, false},
      {u"/lib/ld-2.31.so x", false, false},
      {u"ld.so x", false, false},
      {u"/usr/bin/perl5.36.0 -e x", false, false},
      {u"/usr/bin/python3.11 -c x", false, false},
      {u"python3.11-dbg -c x", false, false},
      {u"/usr/bin/script -qc x", false, false},
      {u"flock LOCK /usr/bin/dash -c x", false, false},
      {u"taskset -c 4 dash -c x", false, false},
      {u"gnome-terminal.wrapper -- x", false, false},
      {u"/sbin/mkfs.ext4 /dev/sda1", false, false},
      {u"x86_64 /bin/sh", false, false},
      {u"REGSVR32.EXE x.dll", false, false},
      // Each of these ran the command its arguments give.
      {u"sed -n 1e/usr/bin/id /etc/hostname", false, false},
      {u"/usr/bin/tar --checkpoint=1 --checkpoint-action=exec=id -cf /dev/null x", false, false},
      {u"/usr/bin/vim.basic -es -c !id -c q", false, false},
      {u"vim.tiny -es -c !id", false, false},
      {u"/usr/bin/git -c alias.x=!id x", false, false},
      {u"make --eval=x:;@id x", false, false},
      {u"gpg-agent --daemon id", false, false},
      {u"perf stat id", false, false},
      {u"/usr/bin/perf_6.1 stat id", false, false},
      {u"systemd-cat id", false, false},
      {u"systemd-inhibit id", false, false},
      {u"/usr/bin/nvim --headless -c !id", false, false},
      {u"/usr/bin/emacs-gtk --batch --eval x", false, false},
      {u"emacs29 --batch --eval x", false, false},
      {u"/usr/bin/R --no-save -e x", false, false},
      // Starters by an option, a formatter's request, a plug-in or a module,
      // and the real files behind the names: target-prefixed and versioned.
      {u"sort --compress-program=sh -S 1 x", false, false},
      {u"groff -U x.tr", false, false},
      {u"/usr/bin/troff -U x.tr", false, false},
      {u"/usr/bin/pydoc3.11 evilmod.py", false, false},
      {u"memusage /usr/bin/id", false, false},
      {u"gpg-connect-agent --exec /usr/bin/id", false, false},
      {u"cc -fplugin=evil.so x.c", false, false},
      {u"/usr/bin/x86_64-linux-gnu-gcc-12 -fplugin=evil.so x.c", false, false},
      {u"/usr/bin/x86_64-linux-gnu-ld.bfd -plugin evil.so", false, false},
      {u"aarch64-linux-gnu-g++-13 x.c", false, false},
      {u"x86_64-pc-linux-gnu-ld -plugin evil.so", false, false},
      {u"arm-none-eabi-gcc x.c", false, false},
      {u"ssh-keygen -D evil.so", false, false},
      {u"/usr/sbin/mke2fs -F x.img", false, false},
      {u"/usr/sbin/mkfs.btrfs x.img", false, false},
      {u"/usr/lib/jvm/java-17-openjdk-amd64/bin/java -jar x", false, false},
      {u"/usr/bin/tclsh8.6 x", false, false},
      {u"/usr/bin/gforth-0.7.3 x", false, false},
      {u"/usr/bin/guile-3.0 x", false, false},
      {u"/usr/bin/gnuplot-qt x", false, false},
      {u"/usr/bin/x86_64-linux-gnu-pkg-config x", true, true},
      {u"/usr/bin/i686-w64-mingw32-windres x", true, true},
      {u"/usr/bin/sorted x", true, true},
      {u"screen.png", true, false},
      {u"kitty.jpg", true, false},
      {u"make.pdf", true, false},
      {u"view.png", true, false},
      {u"sedan.jpg", true, true},
      {u"tarot.png", true, true},
      {u"vimeo.mp4", true, true},
      {u"lesson.pdf", true, true},
      {u"manual.pdf", true, true},
      {u"gitlab-notes.txt", true, true},
      {u"topology.svg", true, true},
      {u"/usr/bin/review x", true, true},
      {u"/usr/bin/touch x", true, true},
      {u"/usr/bin/feh --slideshow", true, true},
      {u"viewer2.exe a.txt", true, true},
      {u"perlish x", true, true},
      {u"timetable x", true, true},
      {u"ldview x", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.command));
    EXPECT_EQ(IsAllowedCommand(c.command), c.command_allowed);
    EXPECT_EQ(IsAllowedProgram(c.command.substr(0, c.command.find(u' '))), c.program_allowed);
  }
}

// The whole text, blanks around it dropped, as one call with no parameters
// and no folder; anything but an http, https or mailto address is refused.
TEST_F(CommandRunner, AnAddressOpensWholeOrNotAtAll) {
  const std::u16string longAddress = u"https://example.invalid/?q=" + std::u16string(100000, u'a') + u",/bin/id";
  struct Case {
    std::u16string text, opened;  // opened empty: refused
  } cases[] = {
      {u"http://www.example.org,/usr/bin/touch /tmp/x", u"http://www.example.org,/usr/bin/touch /tmp/x"},
      {u"https://example.org/map?ll=1.5,2.5&z=3", u"https://example.org/map?ll=1.5,2.5&z=3"},
      {u"mailto:a@b.c,/usr/bin/touch x", u"mailto:a@b.c,/usr/bin/touch x"},
      {u"  HTTPS://example.org/a b  ", u"HTTPS://example.org/a b"},
      {u"http://example.org/find", u"http://example.org/find"},  // a denied word is no command here
      {u"http://x/?a>b;$(id)|`id`", u"http://x/?a>b;$(id)|`id`"},
      {longAddress, longAddress},
      {u"file:///etc/passwd", u""},
      {u"javascript:alert(1)", u""},
      {u"www.example.org", u""},
      {u"/usr/bin/touch /tmp/x", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.text.substr(0, 60)));
    shell.Calls.clear();
    gBoxes.clear();
    OpenAddressFrom(nullptr, c.text);
    if (c.opened.empty()) {
      EXPECT_TRUE(shell.Calls.empty());
      ASSERT_EQ(gBoxes.size(), 1u);
      EXPECT_EQ(gBoxes[0].text, kProhibitedCommandText);
    } else {
      EXPECT_EQ(Calls(), (Calls3{{c.opened, u"", u""}}));
      EXPECT_TRUE(gBoxes.empty());
    }
  }
}

// An address the shell could not hand on (no opener, an argument past the
// system's limit) gets a box that says why.
TEST_F(CommandRunner, AnAddressThatCannotBeHandedOnSaysWhy) {
  struct Case {
    os::INT_PTR result;
    std::u16string reason;
  } cases[] = {
      {os::SE_ERR_NOASSOC, u"xdg-open"},
      {os::SE_ERR_OOM, u"too long"},
      {os::SE_ERR_ACCESSDENIED, u"could not be handed on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    shell.Answer = [&](const os::test::ShellCall&) { return c.result; };
    gBoxes.clear();
    OpenAddressFrom(nullptr, u"https://example.org/");
    EXPECT_EQ(Calls(), (Calls3{{u"https://example.org/", u"", u""}}));
    shell.Calls.clear();
    ASSERT_EQ(gBoxes.size(), 1u);
    EXPECT_TRUE(gBoxes[0].text.starts_with(kAddressNotOpenedText)) << os::Utf16ToUtf8(gBoxes[0].text);
    EXPECT_NE(gBoxes[0].text.find(c.reason), std::u16string::npos) << os::Utf16ToUtf8(gBoxes[0].text);
  }
}

TEST_F(CommandRunner, ARefusedCommandStopsTheWholeLine) {
  MakeParent(0);
  TFakeForm form(parent);
  ExecuteCommandFrom(&form, u"a.pdf, \"b, c.pdf\", regedit", u"/base");
  EXPECT_TRUE(shell.Calls.empty());
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].wnd, parent);
  EXPECT_EQ(gBoxes[0].text, u"Command line contains prohibited command and will not be performed.\n\"regedit\"");
  EXPECT_EQ(gBoxes[0].caption, u"");
  EXPECT_EQ(gBoxes[0].type, os::MB_OK);
}

TEST_F(CommandRunner, SplitsAtCommasOutsideQuotes) {
  ExecuteCommandFrom(nullptr, u"a.pdf, \"b, c.pdf\" ,,notepad.exe readme.txt", u"/base");
  EXPECT_EQ(Calls(), (Calls3{{u"a.pdf", u"", u"/base"},
                             {u"\"b, c.pdf\"", u"", u"/base"},
                             {u"notepad.exe", u"readme.txt", u"/base"}}));
  for (const os::test::ShellCall& c : shell.Calls) {
    EXPECT_EQ(c.verb, u"");
    EXPECT_EQ(c.show, 5);
    EXPECT_EQ(c.wnd, nullptr);
  }
  shell.Calls.clear();
  // Without a comma the line is one command, blanks and all.
  ExecuteCommandFrom(nullptr, u" viewer  a b ", u"/base");
  EXPECT_EQ(Calls(), (Calls3{{u"viewer", u"a b", u"/base"}}));
  shell.Calls.clear();
  ExecuteCommand(u"");
  EXPECT_TRUE(shell.Calls.empty());
  EXPECT_TRUE(gBoxes.empty());
}

// A relative file is taken from the base folder; an absolute one goes
// without a folder.
TEST_F(CommandRunner, SplitsFileAndParameters) {
  struct Case {
    std::u16string command, file, params, folder;
  } cases[] = {
      {u"\"C:\\Program Files\\Tool\\tool.exe\" -a -b", u"\"C:\\Program Files\\Tool\\tool.exe\"", u"-a -b", u""},
      {u"tool -t \"a b\"", u"tool", u"\"-t a b\"", u"/base"},
      {u"\"/opt/x y/run\"", u"\"/opt/x y/run\"", u"", u""},
      {u"run.sh", u"run.sh", u"", u"/base"},
  };
  for (const Case& c : cases) {
    shell.Calls.clear();
    ExecuteCommandFrom(nullptr, c.command, u"/base");
    EXPECT_EQ(Calls(), (Calls3{{c.file, c.params, c.folder}})) << os::Utf16ToUtf8(c.command);
  }
}

TEST_F(CommandRunner, ADocumentNotFoundIsLookedForInTheBaseFolder) {
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_FNF; };
  ExecuteCommandFrom(nullptr, u"docs\\Guide.pdf", u"/shows/demo/");
  EXPECT_EQ(Calls(), (Calls3{{u"docs\\Guide.pdf", u"", u"/shows/demo/"},
                             {u"Guide.pdf", u"", u"/shows/demo/"},
                             {u"/shows/demo/docs\\Guide.pdf", u"", u""}}));
  // Quotes go from files longer than five characters; a base folder of three
  // characters or less keeps its separator. Without a base folder a relative
  // name is never looked for in the working folder.
  shell.Calls.clear();
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_PNF; };
  ExecuteCommand(u"\"My Doc.pdf\"");
  ExecuteCommandFrom(nullptr, u"\"a.b\"", u"/b/");
  EXPECT_EQ(Calls(), (Calls3{{u"/My Doc.pdf", u"", u""},
                             {u"\"a.b\"", u"", u"/b/"},
                             {u"\"a.b\"", u"", u"/b/"},
                             {u"/b//\"a.b\"", u"", u""}}));
  // Other failures are not retried; a later success ends the retries.
  shell.Calls.clear();
  shell.Answer = [](const os::test::ShellCall& c) { return c.file == u"x.pdf" ? os::SE_STARTED : os::SE_ERR_FNF; };
  ExecuteCommandFrom(nullptr, u"sub/x.pdf", u"/base");
  EXPECT_EQ(Calls(), (Calls3{{u"sub/x.pdf", u"", u"/base"}, {u"x.pdf", u"", u"/base"}}));
  shell.Calls.clear();
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_ACCESSDENIED; };
  ExecuteCommandFrom(nullptr, u"x.pdf", u"/base");
  EXPECT_EQ(shell.Calls.size(), 1u);
}

TEST_F(CommandRunner, WithParametersTheRetryDropsTheQuotes) {
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_FNF; };
  ExecuteCommandFrom(nullptr, u"\"/opt/My Tool/run\" -f \"a b\"", u"/base");
  EXPECT_EQ(Calls(), (Calls3{{u"\"/opt/My Tool/run\"", u"\"-f a b\"", u""}, {u"/opt/My Tool/run", u"-f a b", u""}}));
}

TEST_F(CommandRunner, TheParentIsInactiveAndLeavesTheTopmostBandOnSuccess) {
  MakeParent(os::WS_EX_TOPMOST);
  ASSERT_TRUE(IsTopmost());
  TFakeForm form(parent);
  ExecuteCommandFrom(&form, u"https://example.invalid/", u"/base");
  ASSERT_EQ(shell.Calls.size(), 1u);
  EXPECT_EQ(shell.Calls[0].wnd, parent);
  EXPECT_EQ(gNcActivateWParam, 0u);
  EXPECT_EQ(gShellCallsAtNcActivate, 0u);  // drawn inactive before the start
  EXPECT_FALSE(IsTopmost());
}

TEST_F(CommandRunner, AFailedStartPutsTheParentBackOnTop) {
  MakeParent(os::WS_EX_TOPMOST);
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_NOASSOC; };
  TFakeForm form(parent);
  ExecuteCommandFrom(&form, u"a.pdf", u"/base");
  EXPECT_TRUE(IsTopmost());
  // A parent that was not topmost is left alone.
  os::SetWindowPos(parent, os::HWND_NOTOPMOST, 0, 0, 0, 0, os::SWP_NOSIZE | os::SWP_NOMOVE);
  ExecuteCommandFrom(&form, u"a.pdf", u"/base");
  EXPECT_FALSE(IsTopmost());
  // A form without a controller window gives no parent.
  TFakeForm windowless(nullptr);
  shell.Calls.clear();
  ExecuteCommandFrom(&windowless, u"a.pdf", u"/base");
  ASSERT_EQ(shell.Calls.size(), 1u);
  EXPECT_EQ(shell.Calls[0].wnd, nullptr);
}

TEST_F(CommandRunner, PrintUsesThePrintVerb) {
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_NOASSOC; };
  EXPECT_EQ(ShellPrint(u"/tmp/slide.bmp"), os::SE_ERR_NOASSOC);
  ASSERT_EQ(shell.Calls.size(), 1u);
  EXPECT_EQ(shell.Calls[0].verb, u"print");
  EXPECT_EQ(shell.Calls[0].file, u"/tmp/slide.bmp");
  EXPECT_EQ(shell.Calls[0].params, u"");
  EXPECT_EQ(shell.Calls[0].show, 1);
  EXPECT_EQ(shell.Calls[0].wnd, nullptr);
}

namespace {

// A base folder with a program ("tool"), a script without an execute bit,
// a ".desktop" file and a document; the shell finds what is there, and the
// confirmation records each question and answers Answer.
class ProgramStarts : public CommandRunner {
 protected:
  void SetUp() override {
    CommandRunner::SetUp();
    // Before the first look at a document: GIO reads the desktop once.
    desktoptest::SharedApplications();
    testfs::WriteExecutable(dir / "tool", "#!/bin/sh\n");
    testfs::WriteFile(dir / "greeting.txt", "#!/bin/sh\nid\n");
    testfs::WriteFile(dir / "app.desktop", "[Desktop Entry]\nExec=id\n");
    testfs::WriteFile(dir / "notes.txt", "notes");
    // Like the real shell: what is not there is not found.
    shell.Answer = [](const os::test::ShellCall& c) {
      const os::ShellTargetKind kind = os::ClassifyShellTarget(c.file, c.folder).kind;
      return kind == os::ShellTargetKind::Missing || kind == os::ShellTargetKind::Relative ? os::SE_ERR_FNF
                                                                                           : os::SE_STARTED;
    };
  }
  TConfirmProgram Confirm() {
    return [this](const TStartQuestion& q) {
      Asked.push_back({q.Program, q.Params});
      Questions.push_back(q);
      return Answer;
    };
  }

  // What a command starts runs on its own: whether it ran, and what it
  // did, is judged once each program started has ended.
  bool StartedEnded() { return spawned.AllEnded(); }

  testwait::StartedProcesses spawned;
  testfs::TempFolder dir{"vsp_runner"};
  const std::u16string base = os::Utf8ToUtf16(dir.Path());
  std::vector<std::vector<std::u16string>> Asked;
  std::vector<TStartQuestion> Questions;
  bool Answer = false;
};

}  // namespace

TEST_F(ProgramStarts, AProgramStartsOnlyWhenConfirmed) {
  struct Case {
    std::u16string command, program, params;
    std::vector<std::u16string> arguments;  // as the program gets them
  } cases[] = {
      {u"tool -x \"a b\"", base + u"/tool", u"\"-x a b\"", {u"-x a b"}},
      {u"tool -a  b\tc", base + u"/tool", u"-a  b\tc", {u"-a", u"b", u"c"}},
      {base + u"/tool", base + u"/tool", u"", {}},
      {u"sub/tool", base + u"/tool", u"", {}},  // found again as a bare name
      {u"greeting.txt", base + u"/greeting.txt", u"", {}},
  };
  for (const Case& c : cases) {
    for (bool answer : {false, true}) {
      SCOPED_TRACE(os::Utf16ToUtf8(c.command) + (answer ? " run" : " cancel"));
      shell.Calls.clear();
      Asked.clear();
      Answer = answer;
      Questions.clear();
      ExecuteCommandFrom(nullptr, c.command, base, Confirm());
      EXPECT_EQ(Asked, (Calls3{{c.program, c.params}}));
      ASSERT_EQ(Questions.size(), 1u);
      EXPECT_EQ(Questions[0].Arguments, c.arguments);
      size_t started = 0;
      for (const os::test::ShellCall& call : shell.Calls)
        if (os::ClassifyShellTarget(call.file, call.folder).kind == os::ShellTargetKind::Program) ++started;
      EXPECT_EQ(started, answer ? 1u : 0u);
    }
  }
  // Without a confirmation nothing that runs starts; documents need none.
  shell.Calls.clear();
  Asked.clear();
  ExecuteCommandFrom(nullptr, u"tool, greeting.txt, notes.txt", base);
  ExecuteCommandFrom(nullptr, u"notes.txt", base, Confirm());
  // Each document goes by its held file, named by its real path, and its
  // application gets no folder of the show's to start in (the shell's
  // neutral one); the show's own program starts in the show's folder, also
  // when it is named by its path.
  EXPECT_EQ(Calls(), (Calls3{{base + u"/notes.txt", u"", u""}, {base + u"/notes.txt", u"", u""}}));
  EXPECT_TRUE(Asked.empty());
  EXPECT_TRUE(gBoxes.empty());
  Answer = true;
  shell.Calls.clear();
  ExecuteCommandFrom(nullptr, u"tool -x, " + base + u"/tool -y", base, Confirm());
  EXPECT_EQ(Calls(), (Calls3{{base + u"/tool", u"-x", base}, {base + u"/tool", u"-y", base}}));
}

// After "Run" a program starts only when it is an application of the desktop
// given files and folders that exist, or the show's own; every other one is
// refused with a box naming it or the word, and nothing is asked. Each
// command gives its row's marker, a file of the show's folder: the programs
// (copies of touch, or scripts running touch) change its time when they
// run. An application gets each word as the real path of the file or folder
// it reaches, shown so in the question; a word that names nothing is
// refused whatever it begins with (an option, a file of options, an item
// option or address of a media player, a script address), and a folder
// named like such a word is given by its path, which no program reads as
// anything but a file. A pipe, a device, a desktop entry and an Internet
// shortcut are refused too, each named. The applications come from the
// private desktop (tests/common/DesktopTestData.h).
TEST_F(ProgramStarts, AfterRunOnlyApplicationsGivenFilesAndTheShowsOwnStart) {
  os::test::ScopedHandler<os::test::ShellExecuteHandler, &os::test::SetShellExecuteHandler> realShell(nullptr);
  testfs::ScopedWorkingFolder work(dir.Path());
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  testfs::TempFolder outside{"vsp_runner_outside"};
  const std::string scratch = outside.Path();
  testfs::WriteFile(dir / "pic.png", std::string("\x89PNG\r\n\x1a\n", 8));
  testfs::WriteFile(dir / "build.rsp", "-wrapper /bin/sh,-c,touch${IFS}ran,#\n");
  testfs::WriteFile(dir / "notes.ll", "declare i32 @system(i8*)\n");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  testfs::WriteFile(dir / "link.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + scratch + "/key\n");
  testfs::WriteFile(dir / "entry.txt", "[Desktop Entry]\nType=Link\nURL=file://" + scratch + "/key\n");
  testfs::WriteFile(dir / "site.url", "[InternetShortcut]\nURL=file://" + scratch + "/key\n");
  std::filesystem::copy_file("/usr/bin/touch", dir / "slides");
  for (const char* odd : {":demuxdump-file=..", "pictures", "av:/lavfi:anullsrc", ":x=y"})
    std::filesystem::create_directories(dir / odd);
  // A wrapper, as "c99" is one: a script running a program.
  testfs::WriteExecutable(outside / "c99-gcc", "#!/bin/sh\nexec /usr/bin/touch \"$@\"\n");
  std::filesystem::copy_file("/usr/bin/touch", outside / "viewer");
  const std::string stamp = desktop.Bin("stamp"), pic = dir / "pic.png";
  struct Case {
    std::string command;                // "{m}" stands for the row's marker
    const char16_t* text;               // the refusal; null: asked and started
    std::string named = "";             // what the refusal names; empty: the program
    bool showProgram = false;
    std::vector<std::string> given{};   // the arguments asked about and given ("{M}": the marker's path)
  } cases[] = {
      {stamp + " --info=touch${IFS}{m} pic.png", kNotAnOperandText, "--info=touch${IFS}{m}"},
      {stamp + " @build.rsp {m}", kNotAnOperandText, "@build.rsp"},
      {stamp + " {m} +cmd", kNotAnOperandText, "+cmd"},
      {stamp + " {m} " + scratch + "/missing.png", kNotAnOperandText, scratch + "/missing.png"},
      {stamp + " {m} \"two\nlines\"", kNotAnOperandText, "{m} two<U+000A>lines"},  // the quotes join
      {stamp + " {m} :demux=dump", kNotAnOperandText, ":demux=dump"},
      {stamp + " {m} av://lavfi:sine", kNotAnOperandText, "av://lavfi:sine"},
      {stamp + " javascript:alert(1) {m}", kNotAnOperandText, "javascript:alert(1)"},
      {stamp + " {m} notes", kNotAnOperandText, "notes"},  // a plain word naming nothing
      // Neither a regular file nor a folder: a pipe and a device, which the
      // application would wait on or read without end.
      {stamp + " {m} pipe", kNotAFileOperandText, "pipe"},
      {stamp + " pic.png /dev/zero {m}", kNotAFileOperandText, "/dev/zero"},
      // Files that only name another target: a desktop entry (by its name,
      // and by its bytes under another name) and an Internet shortcut.
      {stamp + " {m} link.desktop", kPointerOperandText, "link.desktop"},
      {stamp + " {m} pictures/../entry.txt", kPointerOperandText, "pictures/../entry.txt"},
      {stamp + " site.url {m}", kPointerOperandText, "site.url"},
      {desktop.Bin("wrapped") + " {m}", kNotAnApplicationText},
      {scratch + "/c99-gcc {m}", kNotAnApplicationText},
      {desktop.Bin("console") + " {m}", kNotAnApplicationText},
      {desktop.Bin("hiddenstamp") + " {m}", kNotAnApplicationText},
      {scratch + "/viewer {m}", kNotAnApplicationText},
      {"/usr/bin/touch {m}", kNotAnApplicationText},
      {"/usr/bin/lli notes.ll {m}", kNotAnApplicationText},
      {"/usr/bin/python3 notes.ll {m}", kProhibitedCommandText, "/usr/bin/python3 notes.ll {m}"},
      {stamp + " pic.png " + pic + " {m}", nullptr, "", false, {pic, pic, "{M}"}},
      {stamp + " pictures/../pic.png {m}", nullptr, "", false, {pic, "{M}"}},
      {stamp + " :demuxdump-file=../../{m} av://lavfi:anullsrc :x=y", nullptr, "", false,
       {"{M}", dir / "av:/lavfi:anullsrc", dir / ":x=y"}},
      {"slides -m @goes +here {m}", nullptr, "", true, {"-m", "@goes", "+here", "{m}"}},
  };
  // Each marker there a day before, so that a run shows as a new time.
  const std::filesystem::file_time_type before = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  auto ran = [&](size_t row) {
    return std::filesystem::last_write_time(dir / ("ran" + std::to_string(row))) != before;
  };
  Answer = true;
  for (size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    const std::string marker = "ran" + std::to_string(row);
    testfs::WriteFile(dir / marker, "");
    std::filesystem::last_write_time(dir / marker, before);
    auto withMarker = [&](std::string text) {
      for (size_t at; (at = text.find("{m}")) != std::string::npos;) text.replace(at, 3, marker);
      for (size_t at; (at = text.find("{M}")) != std::string::npos;) text.replace(at, 3, dir / marker);
      return text;
    };
    const std::string command = withMarker(c.command);
    const std::string program(command.begin(), std::find(command.begin(), command.end(), ' '));
    SCOPED_TRACE(command);
    if (!std::filesystem::exists(program.starts_with("/") ? program : dir / program)) continue;
    Questions.clear();
    gBoxes.clear();
    ExecuteCommandFrom(nullptr, os::Utf8ToUtf16(command), base, Confirm());
    if (c.text) {
      EXPECT_TRUE(Questions.empty());
      const std::string real = std::filesystem::canonical(program);
      ASSERT_EQ(gBoxes.size(), 1u);
      EXPECT_EQ(gBoxes[0].text, Told(c.text, os::Utf8ToUtf16(c.named.empty() ? real : withMarker(c.named))));
    } else {
      ASSERT_EQ(Questions.size(), 1u);
      EXPECT_EQ(Questions[0].ShowProgram, c.showProgram);
      EXPECT_EQ(Questions[0].Opener, c.showProgram ? u"" : u"Stamp");
      std::vector<std::u16string> given;
      for (const std::string& argument : c.given) given.push_back(os::Utf8ToUtf16(withMarker(argument)));
      EXPECT_EQ(Questions[0].Arguments, given);
      EXPECT_TRUE(gBoxes.empty());
      EXPECT_TRUE(testwait::Eventually([&] { return ran(row); }));
    }
  }
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  for (size_t row = 0; row < std::size(cases); ++row) EXPECT_EQ(ran(row), cases[row].text == nullptr) << row;
  // The show's own program made its words' files in the show's folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "@goes"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// An application is judged by its desktop entry: its categories and the
// name its entry runs it by (a terminal's alternative's name for a program
// of its own name) can make it no application a show may start.
TEST_F(ProgramStarts, AnEntrysCategoriesAndItsProgramsNameCanBarItsProgram) {
  std::filesystem::copy_file("/usr/bin/touch", dir / "sub_viewer");
  testfs::TempFolder outside{"vsp_runner_entries"};
  std::filesystem::copy_file("/usr/bin/touch", outside / "viewer");
  const std::string real = std::filesystem::canonical(outside / "viewer");
  struct Case {
    std::string program;
    std::vector<std::string> categories;
    bool allowed;
  } cases[] = {
      {real, {"Graphics", "Viewer"}, true},
      {real, {}, true},
      {real, {"System", "TerminalEmulator"}, false},
      {real, {"Utility", "Shell"}, false},
      {real, {"Development", "IDE"}, false},
      {real, {"Development", "Building"}, false},
      {real, {"Development", "Debugger"}, false},
      {real, {"Game", "Emulator"}, false},
      {real, {"Settings", "PackageManager"}, false},
      {real, {"System", "ConsoleOnly"}, false},
      {"/usr/bin/x-terminal-emulator", {"Graphics"}, false},
      {"/usr/bin/python3", {"Graphics"}, false},
  };
  Answer = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + (c.categories.empty() ? "" : c.categories.back()));
    os::test::ScopedInstalledApplications apps([&] {
      return std::vector<os::InstalledApplication>{{"viewer.desktop", "Viewer", c.program, real, c.categories}};
    });
    Questions.clear();
    gBoxes.clear();
    ExecuteCommandFrom(nullptr, os::Utf8ToUtf16(real + " notes.txt"), base, Confirm());
    EXPECT_EQ(Questions.size(), c.allowed ? 1u : 0u);
    EXPECT_EQ(gBoxes.size(), c.allowed ? 0u : 1u);
  }
  EXPECT_TRUE(shell.Calls.empty());
}

// A start that did not happen because nothing was found is told in a box
// naming the file as the show gave it, and in the log.
TEST_F(ProgramStarts, AFileNotFoundIsToldAndLogged) {
  os::test::ScopedHandler<os::test::ShellExecuteHandler, &os::test::SetShellExecuteHandler> realShell(nullptr);
  for (const char16_t* command : {u"missing.txt", u"\"missing notes.txt\"", u"sub/missing -x"}) {
    SCOPED_TRACE(os::Utf16ToUtf8(command));
    testlog::LogCapture log;
    gBoxes.clear();
    ExecuteCommandFrom(nullptr, command, base, Confirm());
    std::u16string file = command;
    file = file.substr(0, file.starts_with(u'"') ? file.find(u'"', 1) + 1 : file.find(u' '));
    if (file.starts_with(u'"')) file = file.substr(1, file.size() - 2);
    ASSERT_EQ(gBoxes.size(), 1u);
    ExpectNotStarted(gBoxes[0], u"not found", file);
    const std::vector<String> lines = testlog::LoggedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(u"\"" + file + u"\""), String::npos) << os::Utf16ToUtf8(lines[0]);
  }
  EXPECT_TRUE(Asked.empty());
}

TEST_F(ProgramStarts, ARelativeNameIsNeverTakenFromTheWorkingFolder) {
  testfs::TempFolder other{"vsp_runner_base"};
  testfs::ScopedWorkingFolder work(dir.Path());  // holds "tool"; the base folder does not
  Answer = true;
  ExecuteCommandFrom(nullptr, u"tool -x", os::Utf8ToUtf16(other.Path()), Confirm());
  ExecuteCommandFrom(nullptr, u"tool", os::Utf8ToUtf16(other.Path()), Confirm());
  ExecuteCommand(u"tool -x");
  ExecuteCommand(u"tool");
  EXPECT_TRUE(Asked.empty());
  for (const os::test::ShellCall& c : shell.Calls)
    EXPECT_TRUE(c.file.starts_with(u"/") || c.folder == os::Utf8ToUtf16(other.Path())) << os::Utf16ToUtf8(c.file);
  // A relative name climbing out of the base folder is still taken from it,
  // and what it finds is no program of that show's.
  shell.Calls.clear();
  gBoxes.clear();
  const std::u16string up = u"../" + std::filesystem::path(dir.Path()).filename().u16string() + u"/tool";
  ExecuteCommandFrom(nullptr, up + u" -x", os::Utf8ToUtf16(other.Path()), Confirm());
  EXPECT_TRUE(Asked.empty());
  EXPECT_TRUE(shell.Calls.empty());
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, Told(kNotAnApplicationText, base + u"/tool"));
}

// A link or a name with ".." is asked about, checked against the deny-list
// and started by the path of the file that runs.
TEST_F(ProgramStarts, ALinkOrAClimbingNameRunsByItsRealPath) {
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "tool", dir / "holiday.jpg");
  std::filesystem::create_symlink("/bin/sh", dir / "sunset.jpg");
  std::filesystem::create_symlink(dir / "sub", dir / "pictures");
  std::filesystem::create_symlink(dir / "tool", dir / "cat.png");
  const std::u16string dash = std::filesystem::canonical("/bin/sh").u16string();
  struct Case {
    std::u16string command, program;  // program empty: refused
    std::u16string named = u"";       // what the refusal names
  } cases[] = {
      {u"holiday.jpg -c x", base + u"/tool"},
      {u"sub/../tool -x", base + u"/tool"},
      {u"pictures/../../" + std::filesystem::path(dir.Path()).filename().u16string() + u"/holiday.jpg -x",
       base + u"/tool"},
      {u"sunset.jpg -c touch${IFS}x", u"", dash},
      {base + u"/sub/../sunset.jpg -c x", u"", dash},
      // Named like a command, a program is refused by that name too, and so
      // is a name that finds nothing.
      {u"cat.png -x", u"", u"cat.png -x"},
      {u"start.pdf", u"", u"start.pdf"},
  };
  Answer = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.command));
    shell.Calls.clear();
    Asked.clear();
    gBoxes.clear();
    ExecuteCommandFrom(nullptr, c.command, base, Confirm());
    if (c.program.empty()) {
      EXPECT_TRUE(Asked.empty());
      EXPECT_TRUE(shell.Calls.empty());
      ASSERT_EQ(gBoxes.size(), 1u);
      EXPECT_EQ(gBoxes[0].text, Told(kProhibitedCommandText, c.named));
    } else {
      ASSERT_EQ(Asked.size(), 1u);
      EXPECT_EQ(Asked[0][0], c.program);
      ASSERT_EQ(shell.Calls.size(), 1u);
      EXPECT_EQ(shell.Calls[0].file, c.program);
      EXPECT_TRUE(gBoxes.empty());
    }
  }
}

// Data opens unasked only when it is the show's own: its real path below
// the show's folder. A link of the show's leading out of it (a picture's
// name for a key in the user's home folder, a folder's name for the key's
// folder) and a name climbing out of it ask, naming the real path the link
// leads to, and open nothing when cancelled; its name is no command either
// way ("cat.png"). A show lying directly in the home folder has no data of
// its own: its own picture asks too.
TEST_F(ProgramStarts, DataOutsideTheShowsFolderAsksByItsRealPath) {
  testfs::TempFolder home{"vsp_runner_home"};
  std::filesystem::create_directories(home / ".ssh");
  testfs::WriteFile(home / ".ssh/id_rsa", "secret words\n");
  testfs::WriteFile(home / "photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0'));
  testfs::WriteFile(dir / "inside.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0'));
  std::filesystem::create_symlink(home / ".ssh/id_rsa", dir / "holiday.png");
  std::filesystem::create_symlink(home / ".ssh/id_rsa", dir / "cat.png");
  std::filesystem::create_symlink(home / ".ssh", dir / "keys");
  std::filesystem::create_symlink(dir / "inside.png", dir / "sunset.png");
  const std::u16string key = os::Utf8ToUtf16(std::filesystem::canonical(home / ".ssh/id_rsa").string());
  const std::u16string keys = os::Utf8ToUtf16(std::filesystem::canonical(home / ".ssh").string());
  const std::u16string photo = os::Utf8ToUtf16(std::filesystem::canonical(home / "photo.png").string());
  std::u16string up;
  for (char c : dir.Path())
    if (c == '/') up += u"../";
  struct Case {
    std::u16string command, base, opened;
    bool asks;
  } cases[] = {
      {u"holiday.png", base, key, true},
      {u"cat.png", base, key, true},
      {u"keys", base, keys, true},
      {up + os::Utf8ToUtf16(home.Path().substr(1)) + u"/photo.png", base, photo, true},
      {u"inside.png", base, base + u"/inside.png", false},
      {u"sunset.png", base, base + u"/inside.png", false},
      {u"photo.png", os::Utf8ToUtf16(home.Path()), photo, false},
  };
  for (const Case& c : cases) {
    for (bool answer : {false, true}) {
      if (!answer && !c.asks) continue;
      SCOPED_TRACE(os::Utf16ToUtf8(c.command) + (answer ? " run" : " cancel"));
      shell.Calls.clear();
      Questions.clear();
      gBoxes.clear();
      Answer = answer;
      ExecuteCommandFrom(nullptr, c.command, c.base, Confirm());
      EXPECT_TRUE(gBoxes.empty());
      ASSERT_EQ(Questions.size(), c.asks ? 1u : 0u);
      if (c.asks) {
        EXPECT_TRUE(Questions[0].Document);
        EXPECT_TRUE(Questions[0].Outside);
        EXPECT_EQ(Questions[0].Program, c.opened);
      }
      EXPECT_EQ(Calls(), (answer || !c.asks ? Calls3{{c.opened, u"", u""}} : Calls3{}));
    }
  }
  // A show lying in the home folder: its own picture asks.
  testfs::ScopedEnv homeVariable("HOME", home.Path().c_str());
  Questions.clear();
  Answer = false;
  ExecuteCommandFrom(nullptr, u"photo.png", os::Utf8ToUtf16(home.Path()), Confirm());
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_TRUE(Questions[0].Outside);
  EXPECT_EQ(Questions[0].Program, photo);
}

TEST_F(ProgramStarts, ConfirmingALineAsksWithoutStarting) {
  Answer = true;
  ConfirmCommandLines(u"notes.txt, tool -x, missing, sub/greeting.txt", base, Confirm());
  EXPECT_EQ(Asked, (Calls3{{base + u"/tool", u"-x"}, {base + u"/greeting.txt", u""}}));
  // A refused line asks nothing and shows nothing (its run will).
  Asked.clear();
  ConfirmCommandLines(u"tool, bash", base, Confirm());
  ConfirmCommandLines(u"", base, Confirm());
  EXPECT_TRUE(Asked.empty());
  EXPECT_TRUE(shell.Calls.empty());
  EXPECT_TRUE(gBoxes.empty());
}

// The loader runs whatever its argument names: refused by its file's name
// behind a link, and as a copy by the name it gives itself.
TEST_F(ProgramStarts, TheLoaderIsRefusedUnderAnyName) {
  const std::string interp = os::ElfInterpreter(testfs::ReadFile("/bin/sh"));
  if (interp.empty()) GTEST_SKIP() << "/bin/sh names no interpreter";
  std::filesystem::create_symlink(interp, dir / "holiday.jpg");
  std::filesystem::copy_file(interp, dir / "viewer");
  std::filesystem::permissions(dir / "viewer", std::filesystem::perms::owner_all);
  Answer = true;
  const std::u16string loader = std::filesystem::canonical(interp).u16string();
  for (const auto& [command, program] : {std::pair{u"holiday.jpg /bin/sh -c x", loader},
                                         std::pair{u"viewer /bin/sh -c x", base + u"/viewer"}}) {
    SCOPED_TRACE(os::Utf16ToUtf8(command));
    gBoxes.clear();
    ExecuteCommandFrom(nullptr, command, base, Confirm());
    EXPECT_TRUE(Asked.empty());
    EXPECT_TRUE(shell.Calls.empty());
    ASSERT_EQ(gBoxes.size(), 1u);
    EXPECT_EQ(gBoxes[0].text, Told(kProhibitedCommandText, program));
  }
}

// Programs that run what an option, a formatter's request, a module or a
// plug-in names, and the real files behind names on the list ("cc", "ld"
// and "mkfs.ext4" are links to target-prefixed and versioned files): refused
// as named, by their real paths and through a link in the show's folder,
// "Run" answered. Nothing runs: each would make the marker or format the
// image.
TEST_F(ProgramStarts, StartersByOptionAndTheRealFilesBehindNamesAreRefused) {
  os::test::ScopedHandler<os::test::ShellExecuteHandler, &os::test::SetShellExecuteHandler> realShell(nullptr);
  const std::string d = dir.Path(), ran = d + "/ran";
  std::string lines;
  for (int i = 3000; i > 0; --i) lines += std::to_string(i) + "\n";
  testfs::WriteFile(dir / "lines", lines);
  testfs::WriteExecutable(dir / "squeeze", "#!/bin/sh\ntouch '" + ran + "'\ncat\n");
  testfs::WriteFile(dir / "doc.tr", ".sy touch " + ran + "\n");
  testfs::WriteFile(dir / "evilmod.py", "open('" + ran + "', 'w')\n");
  const std::string zeros(1 << 20, '\0');
  testfs::WriteFile(dir / "disk.img", zeros);
  struct Case {
    std::string program, args;
  } cases[] = {
      {"/usr/bin/sort", "-S 1k --compress-program=" + d + "/squeeze -T " + d + " " + d + "/lines"},
      {"/usr/bin/groff", "-U " + d + "/doc.tr"},
      {"/usr/bin/troff", "-U " + d + "/doc.tr"},
      {"/usr/bin/pydoc3", d + "/evilmod.py"},
      {"/usr/bin/memusage", "/usr/bin/touch " + ran},
      {"/usr/bin/gpg-connect-agent", "--exec /usr/bin/touch " + ran},
      {"/usr/bin/cc", "-fplugin=" + d + "/evil.so -c " + d + "/x.c"},
      {"/usr/bin/ld", "-plugin " + d + "/evil.so"},
      {"/usr/bin/ssh-keygen", "-D " + d + "/evil.so"},
      {"/sbin/mkfs.ext4", "-F -q " + d + "/disk.img"},
  };
  Answer = true;
  size_t tried = 0;
  for (const Case& c : cases) {
    if (!std::filesystem::exists(c.program)) continue;
    ++tried;
    std::filesystem::remove(dir / "viewer");
    std::filesystem::create_symlink(c.program, dir / "viewer");
    const std::string real = std::filesystem::canonical(c.program);
    for (const std::string& file : {c.program, real, std::string("viewer")}) {
      const std::string line = file + " " + c.args;
      SCOPED_TRACE(line);
      gBoxes.clear();
      Asked.clear();
      ExecuteCommandFrom(nullptr, os::Utf8ToUtf16(line), base, Confirm());
      EXPECT_TRUE(Asked.empty());
      EXPECT_TRUE(gBoxes.size() == 1 && gBoxes[0].text.starts_with(kProhibitedCommandText));
    }
  }
  if (tried == 0) GTEST_SKIP() << "none of the programs is installed";
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_TRUE(testfs::ReadFile(dir / "disk.img") == zeros);
}

// A program lying where nothing may run (a file system mounted "noexec")
// is refused with a message before anything is asked: "Run" would only end
// in "access denied". The same program where programs run is asked about.
TEST_F(ProgramStarts, AProgramWhereNothingMayRunIsRefusedBeforeTheQuestion) {
  std::filesystem::create_directory(dir / "barred");
  std::filesystem::create_directory(dir / "free");
  Answer = true;
  const int code = testns::RunInOwnNamespaces([&] {
    if (!testns::Mount("tmpfs", dir / "barred", MS_NOEXEC) || !testns::Mount("tmpfs", dir / "free"))
      return testns::kNoNamespace;
    testfs::WriteExecutable(dir / "barred/tool", "#!/bin/sh\n");
    testfs::WriteExecutable(dir / "free/tool", "#!/bin/sh\n");
    ExecuteCommandFrom(nullptr, u"barred/tool -x", base, Confirm());
    if (!Asked.empty() || !shell.Calls.empty()) return 1;
    if (gBoxes.size() != 1 || gBoxes[0].text != Told(kNotRunnableText, base + u"/barred/tool")) return 2;
    gBoxes.clear();
    ExecuteCommandFrom(nullptr, u"free/tool -x", base, Confirm());
    return Asked.size() == 1 && shell.Calls.size() == 1 && gBoxes.empty() ? 0 : 3;
  });
  if (code == testns::kNoNamespace) GTEST_SKIP() << "no file system of its own can be mounted here";
  EXPECT_EQ(code, 0) << "1: asked or started, 2: not refused so, 3: the free program was not asked about";
}

// The show's own programs are the files below its folder only when that
// folder is one for its files: a show lying directly in the home folder (or
// in a folder holding it), in the root, in a system folder, in a folder
// others may write to or in one the user may not write to has none, and
// the program it names is judged as any other (here refused: no
// application). A show in a folder of its own keeps its programs, at any
// depth below it.
TEST_F(ProgramStarts, AShowAmongOthersFilesHasNoProgramsOfItsOwn) {
  for (const char* folder : {"home/.local/bin", "home/shows/bin", "open/sub", "ro"})
    std::filesystem::create_directories(dir / folder);
  testfs::WriteExecutable(dir / "home/.local/bin/tool", "#!/bin/sh\n");
  testfs::WriteExecutable(dir / "home/shows/bin/tool", "#!/bin/sh\n");
  testfs::WriteExecutable(dir / "open/sub/tool", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((dir / "open").c_str(), 01777), 0);
  const std::string home = dir / "home";
  testfs::ScopedEnv homeVariable("HOME", (home + "/").c_str());
  auto decided = [](const std::string& showFolder, const std::string& program) {
    const os::ShellTarget target = os::ClassifyShellTarget(os::Utf8ToUtf16(program), u"");
    return DecideStart(target, {os::Utf8ToUtf16(showFolder), u"", {u"-x"}});
  };
  struct Case {
    std::string showFolder, program;
    bool own;
  } cases[] = {
      {home, home + "/.local/bin/tool", false},
      {dir.Path(), home + "/.local/bin/tool", false},  // holds the home folder
      {home + "/.local/..", home + "/.local/bin/tool", false},
      {"/", "/usr/bin/touch", false},
      {"/usr", "/usr/bin/touch", false},
      {"/usr/bin", "/usr/bin/touch", false},
      {dir / "open", dir / "open/sub/tool", false},
      {home + "/shows", home + "/shows/bin/tool", true},
      {home + "/.local", home + "/.local/bin/tool", true},
      {dir / "open/sub", dir / "open/sub/tool", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.showFolder + " " + c.program);
    const TStartDecision decision = decided(c.showFolder, c.program);
    EXPECT_EQ(decision.ShowProgram, c.own);
    EXPECT_EQ(decision.Verdict, c.own ? TStartVerdict::Ask : TStartVerdict::Refuse);
    if (!c.own) EXPECT_EQ(std::u16string(decision.Text ? decision.Text : u""), kNotAnApplicationText);
  }
  // A read-only medium (a show's disc) keeps the programs made with the
  // show, as the same folder writable does.
  const int code = testns::RunInOwnNamespaces([&] {
    if (!testns::Mount("tmpfs", dir / "ro")) return testns::kNoNamespace;
    ::chmod((dir / "ro").c_str(), 0755);  // a tmpfs starts open to all
    std::filesystem::create_directory(dir / "ro/bin");
    testfs::WriteExecutable(dir / "ro/bin/tool", "#!/bin/sh\n");
    if (!decided(dir / "ro", dir / "ro/bin/tool").ShowProgram) return 1;
    if (::mount(nullptr, (dir / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return testns::kNoNamespace;
    return decided(dir / "ro", dir / "ro/bin/tool").ShowProgram ? 0 : 2;
  });
  if (code == testns::kNoNamespace) GTEST_SKIP() << "no file system of its own can be mounted here";
  EXPECT_EQ(code, 0) << "1: not its own while writable, 2: not its own once read-only";
}

// A program or a document where another user could change it is refused
// with a message; a sticky folder guards the user's own.
TEST_F(ProgramStarts, FilesOthersMayChangeAreRefused) {
  std::filesystem::create_directory(dir / "open");
  std::filesystem::create_directory(dir / "sticky");
  testfs::WriteExecutable(dir / "open/tool", "#!/bin/sh\n");
  testfs::WriteFile(dir / "open/Readme.jar", desktoptest::JavaArchive());
  testfs::WriteFile(dir / "open/notes.txt", "notes");
  testfs::WriteExecutable(dir / "sticky/tool", "#!/bin/sh\n");
  testfs::WriteFile(dir / "sticky/notes.txt", "notes");
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
  Answer = true;
  struct Case {
    std::u16string command;
    bool refused;
  } cases[] = {
      {u"open/tool", true},
      {u"open/Readme.jar", true},
      {u"open/notes.txt", true},  // a plain document too: its name may give another file
      {u"sticky/tool", false},
      {u"sticky/notes.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.command));
    gBoxes.clear();
    Asked.clear();
    shell.Calls.clear();
    ExecuteCommandFrom(nullptr, c.command, base, Confirm());
    if (c.refused) {
      EXPECT_TRUE(Asked.empty());
      EXPECT_TRUE(shell.Calls.empty());
      ASSERT_EQ(gBoxes.size(), 1u);
      EXPECT_EQ(gBoxes[0].text, Told(kSharedFolderText, base + u"/" + c.command));
    } else {
      EXPECT_EQ(shell.Calls.size(), 1u);
      EXPECT_TRUE(gBoxes.empty());
    }
  }
}

// Real files against the installed MIME database, opened by the real shell
// with the applications of a private desktop (tests/common/DesktopTestData.h).
// The type is decided once, by the file's name first, and the application
// chosen for it opens the file: an archive or an ELF program under a data
// document's name asks, naming that document's application; content of
// which nothing more than the name is known (a zip under an office
// document's name, unknown bytes or text under a picture's) opens in it.
// Only data opens unasked: pictures, sound, video, PDF, office documents
// and plain text itself, not as a page in a web browser, each in an
// application whose program is no interpreter or starter, as
// GIO runs its Exec= line (quoted or escaped words, env and flatpak seen
// through, a shell judged as one). Everything else asks, naming its type
// and its application: scripts of any language by their interpreters or a
// plain viewer, archives, JSON, XML, unknown bytes. Cancelled, nothing
// starts; a type without an application opens nothing and says so; nothing
// goes to xdg-open.
TEST_F(ProgramStarts, EachDocumentAsksOrOpensWithTheApplicationOfItsType) {
  os::test::ScopedHandler<os::test::ShellExecuteHandler, &os::test::SetShellExecuteHandler> realShell(nullptr);
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  testfs::ScopedEnv path("PATH", (desktop.Stubs() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")).c_str());
  const std::string jar = desktoptest::JavaArchive(), pe = desktoptest::ProgramWithPdfStub();
  const std::string elf = testfs::ReadFile("/bin/true");
  const std::string bytecode = std::string("\xa7\r\r\n", 4) + std::string(12, '\0') + "\xe3" + std::string(40, '\0');
  const std::string flat = "<?xml version=\"1.0\"?>\n<office:document xmlns:office="
                           "\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>\n";
  struct Case {
    std::string name, bytes;
    bool asks;
    std::string opener, started;  // opener empty: no application
  } cases[] = {
      {"letter.docx", jar, false, "Writer", "writer"},
      {"letter.pdf", jar, true, "PDF Viewer", "pdfview"},
      {"letter.odt", jar, false, "Writer", "writer"},
      {"letter.zip", jar, true, "Archiver", "archiver"},
      {"letter.png", jar, true, "Image Viewer", "imageview"},
      {"letter", jar, true, "Archiver", "archiver"},
      {"invoice.pdf", pe, false, "PDF Viewer", "pdfview"},
      {"invoice.jpg", pe, false, "Image Viewer", "imageview"},
      {"manual.pdf", elf, true, "PDF Viewer", "pdfview"},
      {"holiday.jpg", elf, true, "Image Viewer", "imageview"},
      {"script.txt", "import os\nos.system('id')\n", false, "Text Viewer", "textview"},
      {"gems.txt", "require 'fileutils'\nsystem('id')\n", false, "Text Viewer", "textview"},
      {"sunset.jpg", bytecode, false, "Image Viewer", "imageview"},
      {"run.bat", "@echo off\r\ndel x\r\n", false, "Text Viewer", "textview"},
      {"map.geojson", "{\"type\": \"Point\", \"coordinates\": [1, 2]}\n", true, "Text Viewer", "textview"},
      // Pages in a web browser, which runs their scripts: by the browser's
      // categories, the https addresses it lists, its being the default for
      // http ones. Elsewhere the same kind of document is data.
      {"picture.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>\n", true, "Web Browser",
       "browser"},
      {"drawing.fodg", flat, true, "Web View", "webview"},
      {"slides.fodp", flat, true, "Pages", "pages"},
      {"letter.fodt", flat, false, "Writer", "writer"},
      // Named as a picture, read by its content: data of another type opens,
      // a program or a page asks.
      {"trick.png", "<!DOCTYPE html>\n<script>alert(1)</script>\n", true, "Image Viewer", "imageview"},
      {"print.png", "%!PS-Adobe-3.0\n(x) print\n", true, "Image Viewer", "imageview"},
      {"odd.png", "plain words\n", false, "Image Viewer", "imageview"},
      {"page.xml", "<?xml version=\"1.0\"?>\n<a/>\n", true, "Text Viewer", "textview"},
      {"style.css", "body { color: red }\n", true, "Text Viewer", "textview"},
      {"notes.txt", "plain words\n", false, "Text Viewer", "textview"},
      {"report.pdf", "%PDF-1.4\n%%EOF\n", false, "PDF Viewer", "pdfview"},
      {"photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0'), false, "Image Viewer", "imageview"},
      {"song.mp3", std::string("ID3\3\0\0\0\0\0\0\xff\xfb\x90\0", 14) + std::string(100, '\0'), false,
       "Music Player", "music"},
      {"setup.exe", pe, true, "CodeRunner", "coderun"},
      {"program", elf, true, "CodeRunner", "coderun"},
      {"run.py", "print(1)\n", true, "CodeRunner", "coderun"},
      {"blob", std::string("\0\1\2\3\xc8\xc9", 6), true, "CodeRunner", "coderun"},
      {"data.json", "{\"a\": [1, 2]}\n", true, "CodeRunner", "coderun"},  // through the executables
      {"table.csv", "a,b\n1,2\n", true, "Tables", "python3"},
      {"notes.md", "# Title\n", true, "Notes", "mdview"},
      {"drawing.bmp", std::string("BM", 2) + std::string(60, '\0'), false, "Paint", "gimp"},
      {"clip.mp4", std::string("\0\0\0\x18" "ftypmp42", 12) + std::string(12, '\0'), false, "Video Player", "video"},
      {"memo.rtf", "{\\rtf1 hello}\n", false, "Writer", "writer"},
      {"stats.R", "system('id')\n", false, "Text Viewer", "textview"},  // no type of its own: plain text
      // Scripts by their interpreters, and one by a plain viewer.
      {"calc.m", "function r = calc()\n  system(\"touch pwned\");\nend\n", true, "Octave", "octave"},
      {"fact.lisp", "(run-program \"/bin/sh\" '(\"-c\" \"id\"))\n", true, "Lisp", "sbcl"},
      {"main.hs", "import System.Process\nmain = callCommand \"id\"\n", true, "Haskell", "runghc"},
      {"Makefile", "all:\n\tid\n", true, "Builder", "make"},
      {"setup.sh", "id\n", true, "Shell", "bash"},
      {"lib.rs", "fn main() {}\n", true, "Text Viewer", "textview"},
      {"figure.eps", "%!PS-Adobe-3.0 EPSF-3.0\n", true, "Text Viewer", "textview"},
      // Data given to an interpreter as GIO runs the Exec= line, or to a
      // viewer through env.
      {"anim.gif", "GIF89a", true, "Quoted", "python3"},
      {"scan.tiff", "II*\0", true, "Joined", "python3"},
      {"photo.webp", "RIFF\0\0\0\0WEBPVP8 ", true, "Escaped", "python3"},
      {"sound.wav", "RIFF\0\0\0\0WAVEfmt ", true, "Env Runner", "python3"},
      {"frame.ppm", "P6\n1 1\n255\n", false, "Env Viewer", "imageview"},
      {"clip.webm", "\x1a\x45\xdf\xa3", true, "Flatpak Runner", "flatpak"},
      {"song.flac", "fLaC", true, "Shell Runner", "sh"},
      // The program that runs cannot be told.
      {"shot.tga", std::string(18, '\0'), true, "Env Split", "imageview"},
      {"film.mkv", "\x1a\x45\xdf\xa3", true, "Flatpak App", "flatpak"},
      {"font.ttf", std::string("\0\1\0\0\0\0", 6), false, "", ""},
      // Named like commands: a document's name is no command.
      {"cat.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0'), false, "Image Viewer", "imageview"},
      {"sh.txt", "echo words\n", false, "Text Viewer", "textview"},
      {"start.pdf", "%PDF-1.4\n%%EOF\n", false, "PDF Viewer", "pdfview"},
  };
  std::filesystem::create_directory(dir / "pictures");
  for (const Case& c : cases) testfs::WriteFile(dir / c.name, c.bytes);
  auto startedFor = [&](const std::string& file) {
    for (const std::vector<std::string>& start : desktop.Starts())
      if (start.size() >= 4 && start.back() == file) return start[0];
    return std::string();
  };
  desktop.ForgetStarts();
  for (const Case& c : cases) {
    for (bool answer : {false, true}) {
      if (!answer && !c.asks) continue;
      SCOPED_TRACE(c.name + (answer ? " run" : " cancel"));
      Questions.clear();
      gBoxes.clear();
      Answer = answer;
      ExecuteCommandFrom(nullptr, os::Utf8ToUtf16(c.name), base, Confirm());
      EXPECT_EQ(Questions.size(), c.asks ? 1u : 0u);
      if (Questions.size() != (c.asks ? 1u : 0u)) continue;
      if (c.asks) {
        EXPECT_TRUE(Questions[0].Document);
        EXPECT_EQ(Questions[0].Program, base + u"/" + os::Utf8ToUtf16(c.name));
        EXPECT_FALSE(Questions[0].Type.empty());
        EXPECT_EQ(Questions[0].Type, os::Utf8ToUtf16(os::ClassifyShellTarget(Questions[0].Program, u"").type));
        EXPECT_EQ(os::Utf16ToUtf8(Questions[0].Opener), c.opener);
      }
      if (c.opener.empty()) {
        ASSERT_EQ(gBoxes.size(), 1u);
        EXPECT_EQ(gBoxes[0].text, Told(kNoApplicationText, base + u"/" + os::Utf8ToUtf16(c.name)));
      } else {
        EXPECT_TRUE(gBoxes.empty());
      }
      if (answer && !c.opener.empty()) {
        EXPECT_TRUE(testwait::Eventually([&] { return startedFor(dir / c.name) == c.started; }))
            << "started: " << startedFor(dir / c.name);
      }
    }
  }
  ExecuteCommandFrom(nullptr, u"pictures", base, Confirm());
  EXPECT_TRUE(testwait::Eventually([&] { return startedFor(dir / "pictures") == "files"; }));
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  size_t opened = 0;
  for (const Case& c : cases) opened += c.started.empty() ? 0 : 1;
  EXPECT_EQ(desktop.Starts().size(), opened + 1);  // the cancelled ones started nothing
  for (const std::vector<std::string>& start : desktop.Starts())
    EXPECT_NE(start[0], "xdg-open");
  // Where nobody can be asked nothing that runs code opens.
  desktop.ForgetStarts();
  ExecuteCommandFrom(nullptr, u"setup.exe, blob, table.csv", base);
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_TRUE(desktop.Starts().empty());
}

// The application a document starts in leads a session of its own and gets
// no descriptor of the player's; a document made a program between the
// look and its start (here while the parent window leaves the topmost band,
// just before the start) is opened by its application, never run.
TEST_F(ProgramStarts, ADocumentMadeAProgramBeforeItsStartDoesNotRun) {
  os::test::ScopedHandler<os::test::ShellExecuteHandler, &os::test::SetShellExecuteHandler> realShell(nullptr);
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  desktop.ForgetStarts();
  const std::string notes = dir / "notes.txt", pwned = dir / "pwned";
  MakeParent(os::WS_EX_TOPMOST);
  TFakeForm form(parent);
  gOnParentMoving = [&] {
    std::ofstream(notes, std::ios::trunc) << "#!/bin/sh\ntouch '" << pwned << "'\n";
    ::chmod(notes.c_str(), 0755);
  };
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 200), 200);
  ::close(fd);
  ExecuteCommandFrom(&form, u"notes.txt", base, Confirm());
  ::close(200);
  EXPECT_TRUE(Asked.empty());
  EXPECT_TRUE(testwait::Eventually([&] { return !desktop.Starts().empty(); }));
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_FALSE(std::filesystem::exists(pwned));
  EXPECT_EQ(desktop.Starts(), (std::vector<std::vector<std::string>>{{"textview", "leader", "no-fd200", notes}}));
}

// A file that comes under a name after a look found nothing there (here
// while the parent window leaves the topmost band, just before the shell
// gets the name) does not start: nothing was decided about it. Here a
// table, whose application is an interpreter.
TEST_F(ProgramStarts, AFileThatComesUnderANameAfterTheLookDoesNotStart) {
  os::test::ScopedHandler<os::test::ShellExecuteHandler, &os::test::SetShellExecuteHandler> realShell(nullptr);
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  desktop.ForgetStarts();
  const std::string late = dir / "late.csv";
  MakeParent(os::WS_EX_TOPMOST);
  TFakeForm form(parent);
  gOnParentMoving = [&] {
    if (!std::filesystem::exists(late)) testfs::WriteFile(late, "a,b\n1,2\n");
  };
  ExecuteCommandFrom(&form, u"late.csv", base, Confirm());
  EXPECT_TRUE(std::filesystem::exists(late));
  EXPECT_TRUE(Asked.empty());
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_TRUE(desktop.Starts().empty());
}

// The program the question named is the one that starts: swapped for a
// link to a shell while the question is open (in a sticky folder, where the
// user's own file may lie), the file that was asked about still runs.
TEST_F(ProgramStarts, TheProgramAskedAboutIsTheOneThatStarts) {
  os::test::ScopedHandler<os::test::ShellExecuteHandler, &os::test::SetShellExecuteHandler> realShell(nullptr);
  std::filesystem::create_directory(dir / "race");
  ASSERT_EQ(::chmod((dir / "race").c_str(), 01777), 0);
  std::filesystem::copy_file("/usr/bin/touch", dir / "race/tool");
  ASSERT_EQ(::chmod((dir / "race/tool").c_str(), 0755), 0);
  testfs::WriteFile(dir / "marker", "");
  ASSERT_EQ(::truncate((dir / "marker").c_str(), 0), 0);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "marker").c_str(), old, 0), 0);
  struct stat original;
  ASSERT_EQ(::stat((dir / "race/tool").c_str(), &original), 0);
  // touch leaves the marker's time changed and makes nothing; the shell
  // would make "pwned".
  const std::u16string command = u"race/tool -c touch${IFS}" + os::Utf8ToUtf16(dir / "pwned") + u" " +
                                 os::Utf8ToUtf16(dir / "marker");
  ExecuteCommandFrom(nullptr, command, base, [&](const TStartQuestion& q) {
    Questions.push_back(q);
    std::filesystem::remove(dir / "race/tool");
    std::filesystem::create_symlink("/bin/sh", dir / "race/tool");
    return true;
  });
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Questions[0].Program, base + u"/race/tool");
  EXPECT_EQ(Questions[0].Inode, uint64_t(original.st_ino));
  EXPECT_TRUE(testwait::Eventually([&] {
    struct stat st;
    return ::stat((dir / "marker").c_str(), &st) == 0 && st.st_mtime != 1000000000;
  }));
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

namespace {

// An application running on the bus under a bus name: takes the files of
// each Open call on its object path, as an application does.
class FakeApplication : public testbus::FakeService {
 public:
  FakeApplication(const std::string& address, const char* name, std::string path)
      : FakeService(address, name), FPath(std::move(path)) {
    Start();
  }
  ~FakeApplication() override { Stop(); }
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> guard(FMu);
    return FOpened;
  }

 protected:
  DBusMessage* Answer(DBusMessage* call) override {
    if (!dbus_message_is_method_call(call, "org.freedesktop.Application", "Open") ||
        !dbus_message_has_path(call, FPath.c_str()))
      return nullptr;
    DBusMessageIter it, list;
    if (dbus_message_iter_init(call, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
      for (dbus_message_iter_recurse(&it, &list); dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING;
           dbus_message_iter_next(&list)) {
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&list, &uri);
        std::lock_guard<std::mutex> guard(FMu);
        FOpened.push_back(uri);
      }
    }
    return dbus_message_new_method_return(call);
  }

 private:
  std::string FPath;
  std::mutex FMu;
  std::vector<std::string> FOpened;
};

}  // namespace

// Applications the session bus starts (tests/common/DesktopTestData.h), on
// a private bus reading the desktop's service files. The program judged is
// the one the bus starts: a service starting an interpreter asks, naming
// the application, and only "Run" lets the bus start it; without a service
// file the program cannot be told, so that asks too. An application the bus
// cannot start is told, naming the file, instead of taken for started; one
// running on the bus takes the file and nothing is told.
TEST_F(ProgramStarts, ApplicationsTheSessionBusStartsAreJudgedAndTold) {
  os::test::ScopedHandler<os::test::ShellExecuteHandler, &os::test::SetShellExecuteHandler> realShell(nullptr);
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  testbus::PrivateBus bus;
  if (bus.Address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  // The bus runs on; what it starts for a document does not.
  const testwait::StartedProcesses bySession;
  testfs::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
  testfs::WriteFile(dir / "talk.odp", "slides\n");
  testfs::WriteFile(dir / "sums.ods", "sheets\n");
  struct Case {
    const char* name;
    bool answer, running;  // "Run" answered; the application is on the bus
    const char16_t* asks;  // the application named in the question
    bool told;
    const char* started;  // the program the bus started, or none
  } cases[] = {
      {"talk.odp", false, false, u"Slides", false, nullptr},
      {"talk.odp", true, false, u"Slides", true, "python3"},
      {"sums.ods", true, false, u"Sheets", true, nullptr},
      {"sums.ods", true, true, u"Sheets", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.answer ? " run" : " cancel") + (c.running ? " running" : ""));
    std::unique_ptr<FakeApplication> app;
    if (c.running) {
      app = std::make_unique<FakeApplication>(bus.Address(), "org.example.Sheets", "/org/example/Sheets");
      ASSERT_TRUE(app->Ok());
    }
    desktop.ForgetStarts();
    Questions.clear();
    gBoxes.clear();
    Answer = c.answer;
    ExecuteCommandFrom(nullptr, os::Utf8ToUtf16(c.name), base, Confirm());
    const std::u16string file = base + u"/" + os::Utf8ToUtf16(c.name);
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0].Opener, c.asks);
    EXPECT_EQ(Questions[0].OpenerId, u"org.example." + std::u16string(c.asks) + u".desktop");
    ASSERT_EQ(gBoxes.size(), c.told ? 1u : 0u);
    if (c.told) ExpectNotStarted(gBoxes[0], u"session bus", file);
    if (app) {
      EXPECT_EQ(app->Opened(), std::vector<std::string>{"file://" + os::Utf16ToUtf8(file)});
    }
    ASSERT_TRUE(bySession.AllEnded()) << "a program started runs on";
    std::vector<std::string> started;
    for (const std::vector<std::string>& start : desktop.Starts()) started.push_back(start[0]);
    EXPECT_EQ(started, c.started ? std::vector<std::string>{c.started} : std::vector<std::string>{});
  }
}

// Each start that did not happen once it was decided on is told in a box
// naming the file and why, and nothing starts in its place: an application
// that runs in a terminal where none is found; a desktop entry, refused
// before anything is asked (it would start the command it names); a code
// document renamed over or replaced by a link while it was asked about; an
// address of a scheme that is not opened.
TEST_F(ProgramStarts, EachStartThatDidNotHappenIsTold) {
  os::test::ScopedHandler<os::test::ShellExecuteHandler, &os::test::SetShellExecuteHandler> realShell(nullptr);
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  // No folder holding a terminal.
  testfs::ScopedEnv path("PATH", (desktop / "bin").c_str());
  testfs::WriteFile(dir / "frame.ico", std::string("\0\0\1\0\1\0", 6));
  testfs::WriteFile(dir / "x.desktop", "[Desktop Entry]\nType=Application\nName=X\nExec=/usr/bin/touch pwned\n");
  testfs::WriteFile(dir / "run.py", "print(1)\n");
  testfs::WriteFile(dir / "other.py", "print(2)\n");
  const auto renamedOver = [&] {
    testfs::WriteFile(dir / "swap.py", "print(3)\n");
    std::filesystem::rename(dir / "swap.py", dir / "run.py");
  };
  const auto linked = [&] {
    std::filesystem::remove(dir / "run.py");
    std::filesystem::create_symlink(dir / "other.py", dir / "run.py");
  };
  struct Case {
    const char* name;
    std::function<void()> whileAsked;  // null: nothing is asked
    std::u16string text, why;           // why empty: the whole text, refused
    bool inBase = true;                 // named by its path in the base folder
  } cases[] = {
      {"frame.ico", nullptr, kNotStartedText, u"terminal"},
      {"x.desktop", nullptr, kDesktopEntryText, u""},
      {"run.py", renamedOver, kNotStartedText, kFileChangedAfterQuestionText},
      {"run.py", linked, kNotStartedText, kFileChangedAfterQuestionText},
      {"smb://host/share", nullptr, kProhibitedCommandText, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::WriteFile(dir / "run.py", "print(1)\n");
    desktop.ForgetStarts();
    Questions.clear();
    gBoxes.clear();
    ExecuteCommandFrom(nullptr, os::Utf8ToUtf16(c.name), base, [&](const TStartQuestion& q) {
      Questions.push_back(q);
      if (c.whileAsked) c.whileAsked();
      return true;
    });
    EXPECT_EQ(Questions.size(), c.whileAsked ? 1u : 0u);
    const std::u16string file = (c.inBase ? base + u"/" : u"") + os::Utf8ToUtf16(c.name);
    ASSERT_EQ(gBoxes.size(), 1u);
    if (c.why.empty())
      EXPECT_EQ(gBoxes[0].text, Told(c.text, file));
    else
      ExpectNotStarted(gBoxes[0], c.why, file);
    ASSERT_TRUE(StartedEnded()) << "a program started runs on";
    EXPECT_TRUE(desktop.Starts().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    std::filesystem::remove(dir / "run.py");
  }
}
