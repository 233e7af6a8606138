#include "foundation/winShellUtils.h"

#include <vector>

#include "foundation/kvStringUtils.h"
#include "foundation/kxFileUtils.h"
#include "foundation/kxStringUtils.h"
#include "foundation/winWndAPI.h"
#include "platform/window/osWindow.h"

namespace {

// One table: the Windows command words, then their Linux
// counterparts (command interpreters and script interpreters, privilege
// changers, removal, disk and power commands, and the like).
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

}  // namespace

std::span<const char16_t* const> DeniedCommandWords() { return kDeniedWords; }

void ExecuteCommand(const String& CommandLine) { RunCommandLines(CommandLine, String(), nullptr); }

void ExecuteCommandFrom(IFormControllerWindow* Form, const String& CommandLine, const String& BaseFolder) {
  os::HWND wnd = Form ? Form->ControllerWindow() : nullptr;
  if (wnd) os::SendMessage(wnd, os::WM_NCACTIVATE, 0, 0);
  RunCommandLines(CommandLine, BaseFolder, wnd);
}

void RunCommandLines(const String& CommandLine, const String& BaseFolder, os::HWND ParentWnd) {
  if (CommandLine.empty()) return;
  // 1. Splitting.
  std::vector<String> commands = SplitCommands(CommandLine);
  // 2. Every command is tested before anything runs.
  for (const String& command : commands) {
    if (!IsAllowedCommand(command)) {
      os::MessageBox(ParentWnd, kProhibitedCommandText, u"", os::MB_OK);
      return;
    }
  }
  for (const String& command : commands) {
    // 3. File and parameters.
    String file, params;
    SplitFileAndParams(command, file, params);
    if (file.empty()) continue;
    // 4. The command as given.
    os::INT_PTR r = ShellExec(ParentWnd, file, params, String(), kShowCommand);
    if (!NotFound(r)) continue;
    if (params.empty()) {
      // 5. The bare name in the base folder, then joined to the base folder.
      String f = StripQuotes(file);
      r = ShellExec(ParentWnd, ExtractFileName(f), String(), BaseFolder, kShowCommand);
      if (NotFound(r)) {
        String b = BaseFolder;
        if (b.size() > 3 && IsPathDelimiter(b.back())) b.pop_back();
        ShellExec(ParentWnd, b + u"/" + f, String(), String(), kShowCommand);
      }
    } else {
      // 6. Once more without the quotes around file and parameters.
      ShellExec(ParentWnd, StripQuotes(file), StripQuotes(params), String(), kShowCommand);
    }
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
  // 4. Without the folder, and from the first "." on.
  if (!word.empty()) {
    size_t p = word.rfind(u'\\');
    if (p != String::npos) word.erase(0, p + 1);
    p = word.rfind(u'/');
    if (p != String::npos) word.erase(0, p + 1);
    p = word.find(u'.');
    if (p != String::npos) word.erase(p);
  }
  return word;
}

bool IsAllowedCommand(const String& Command) {
  String word;
  WideLowerCase(word, CommandWord(Command));
  for (const char16_t* denied : kDeniedWords)
    if (word == denied) return false;
  return true;
}

os::INT_PTR ShellPrint(const String& FileName) {
  return os::ShellExecute(nullptr, u"print", FileName.c_str(), u"", u"", kShowPrint);
}

os::INT_PTR ShellExec(os::HWND ParentWnd, const String& File, const String& Params, const String& Folder,
                      int32_t ShowMode) {
  bool leftTopmost = false;
  if (ParentWnd && (WndAPI->GetWindowLongPtr(ParentWnd, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST)) {
    os::SetWindowPos(ParentWnd, os::HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace | os::SWP_NOACTIVATE);
    leftTopmost = true;
  }
  // The default verb; missing texts go as empty ones.
  os::INT_PTR r = os::ShellExecute(ParentWnd, nullptr, File.c_str(), Params.c_str(), Folder.c_str(), ShowMode);
  if (r <= 32 && leftTopmost) os::SetWindowPos(ParentWnd, os::HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
  return r;
}
