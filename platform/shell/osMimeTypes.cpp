#include "platform/shell/osMimeTypes.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/shell/osDBusActivation.h"
#include "platform/shell/osSpawn.h"

namespace os {

using detail::TLookedUpWord;

namespace {

// The data families: the types whose applications show the content, the
// only ones a document opens in without a question. A family is a media
// type's whole tree ("image/") or a type with its sub-classes. Types below
// containers (SVG below XML, OpenRaster below zip, playlists below plain
// text) belong to their family; a family's member that descends from a
// program is left out. Plain text is the type itself: every script's type
// is one of its sub-classes.
struct TDataFamily {
  const char* type;     // a tree ("image/") or a base type
  const char* exclude;  // members below this type are not data (or none)
};
constexpr TDataFamily kDataFamilies[] = {
    // Pictures, drawn by a viewer; PostScript pictures are programs that draw.
    {"image/", "application/postscript"},
    // Sound, played.
    {"audio/", nullptr},
    // Video, played.
    {"video/", nullptr},
    // PDF, laid out page by page.
    {"application/pdf", nullptr},
    // Office documents (OpenDocument, Office Open XML, the older binary
    // office files, RTF), shown by an office suite, whose macros it asks about.
    {"application/vnd.oasis.opendocument.", nullptr},
    {"application/vnd.openxmlformats-officedocument.", nullptr},
    {"application/msword", nullptr},
    {"application/vnd.ms-excel", nullptr},
    {"application/vnd.ms-powerpoint", nullptr},
    {"application/rtf", nullptr},
};

// Plain text, shown as it is; not its sub-classes (scripts, sources).
constexpr char kPlainText[] = "text/plain";

// The types a web browser shows as a page, running the scripts in it (and
// the style sheets that make a page of an XML document): these and their
// sub-classes (SVG, flat office documents).
constexpr const char* kPageTypes[] = {"application/xml", "text/html"};

// The addresses a web browser opens.
constexpr const char* kWebSchemeTypes[] = {"x-scheme-handler/http", "x-scheme-handler/https"};
constexpr char kBrowserCategory[] = "WebBrowser";

// A GLib string, freed when it goes.
struct GText {
  char* s = nullptr;
  ~GText() { g_free(s); }
  std::string Str() const { return s ? std::string(s) : std::string(); }
};

// Where a field code of an Exec= line stood: GIO puts the file, the icon,
// the name or the entry's path there.
constexpr char kFieldCode = '\x01';

// A command line split as a shell splits it (quotes, escapes), as GIO
// splits Exec= lines; empty when it does not parse.
std::vector<std::string> ShellWords(const std::string& line) {
  int argc = 0;
  char** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return {};
  std::vector<std::string> words(argv, argv + argc);
  g_strfreev(argv);
  return words;
}

// The words of an Exec= line as GIO splits it: each field code replaced
// ("%%" is "%"), then split as a shell splits (quotes, escapes); empty
// when it does not parse.
std::vector<std::string> ExecArguments(const char* exec) {
  std::string expanded;
  for (const char* p = exec; *p; ++p) {
    if (*p == '%' && p[1]) {
      ++p;
      expanded += *p == '%' ? '%' : kFieldCode;
    } else {
      expanded += *p;
    }
  }
  return ShellWords(expanded);
}

// What GIO puts in place of the field codes of an Exec= line.
struct TFieldValues {
  std::string path, uri, icon, name, entry;
};

// A value as one word of a command line (GIO quotes each value it puts in).
void AppendShellQuoted(std::string& line, const std::string& value) {
  GText quoted{g_shell_quote(value.c_str())};
  line += quoted.Str();
}

// The argument vector of an Exec= line for one file, as GIO builds it: the
// field codes replaced by their quoted values in the line (the file for the
// first of %f, %F, %u, %U, nothing for the others; "--icon" and the icon for
// %i, the name for %c, the entry's file for %k; "%%" is "%", codes GIO no
// longer knows are dropped), the file put last when no code took it, then
// split as a shell splits. Empty when it does not parse.
std::vector<std::string> LaunchArguments(const char* exec, const TFieldValues& values) {
  std::string line;
  bool fileGiven = false;
  auto file = [&](const std::string& value) {
    if (!fileGiven) AppendShellQuoted(line, value);
    fileGiven = true;
  };
  for (const char* p = exec; *p; ++p) {
    if (*p != '%' || !p[1]) {
      line += *p;
      continue;
    }
    switch (*++p) {
      case 'f':
      case 'F': file(values.path); break;
      case 'u':
      case 'U': file(values.uri); break;
      case 'i':
        if (!values.icon.empty()) {
          line += "--icon ";
          AppendShellQuoted(line, values.icon);
        }
        break;
      case 'c': AppendShellQuoted(line, values.name); break;
      case 'k':
        if (!values.entry.empty()) AppendShellQuoted(line, values.entry);
        break;
      case '%': line += '%'; break;
      default: break;
    }
  }
  if (!fileGiven) {
    line += ' ';
    file(values.path);
  }
  return ShellWords(line);
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// How many words an option of env takes, w the first: 1, or 2 when its
// value is the next word; 0 for an option not known here or one that
// splits its value into a command line.
size_t EnvOptionWords(std::string_view w) {
  if (w == "-") return 1;
  if (w.starts_with("--")) {
    for (const char* flag : {"--ignore-environment", "--null", "--debug"})
      if (w == flag) return 1;
    for (const char* valued : {"--unset", "--chdir", "--argv0"}) {
      if (w == valued) return 2;
      if (w.starts_with(std::string(valued) + "=")) return 1;
    }
    for (const char* signals : {"--block-signal", "--default-signal", "--ignore-signal"})
      if (w.starts_with(signals)) return 1;
    return 0;
  }
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] == 'i' || w[i] == '0' || w[i] == 'v') continue;
    if (w[i] != 'u' && w[i] != 'C' && w[i] != 'a') return 0;
    return i + 1 == w.size() ? 2 : 1;
  }
  return 1;
}

// The index of the program env starts (args[at] on), past its options and
// its NAME=VALUE settings; npos when that cannot be told (an option not
// known here, PATH set anew, no program).
size_t AfterEnv(const std::vector<std::string>& args, size_t at) {
  bool options = true;
  while (at < args.size()) {
    const std::string_view w = args[at];
    if (options && w == "--") {
      options = false;
      ++at;
      continue;
    }
    if (options && w.starts_with("-")) {
      const size_t words = EnvOptionWords(w);
      if (words == 0) return std::string::npos;
      at += words;
      continue;
    }
    options = false;
    const size_t eq = w.find('=');
    if (eq == std::string_view::npos || eq == 0) return at;
    if (w.substr(0, eq) == "PATH") return std::string::npos;
    ++at;
  }
  return std::string::npos;
}

// The command "flatpak run" starts in its sandbox: its "--command"; empty
// when none is given before the application's id.
std::string FlatpakCommand(const std::vector<std::string>& args, size_t at) {
  if (at >= args.size() || args[at] != "run") return std::string();
  for (++at; at < args.size() && args[at].starts_with("-"); ++at) {
    const std::string_view w = args[at];
    if (w.starts_with("--command=")) return std::string(w.substr(10));
    if (w == "--command") return at + 1 < args.size() ? args[at + 1] : std::string();
  }
  return std::string();
}

// The program that runs for an argument vector: the first word as found on
// PATH (or as written when it is not), and its real path; a wrapper is
// seen through to the program it starts (env; flatpak's "--command", a name
// inside the sandbox). Both empty when it cannot be told: a field code in
// its place, a name relative to the start folder, a wrapper whose program
// is not given (a snap's, a flatpak without "--command"). With looked, each
// word it took as a program (the wrapper's and the program's) is added,
// with the path found for it (empty when none was found).
void RunningProgram(const std::vector<std::string>& args, std::string& program, std::string& real,
                    std::vector<TLookedUpWord>* looked = nullptr) {
  size_t at = 0;
  for (int depth = 0; depth < 8 && at < args.size(); ++depth) {
    program.clear();
    real.clear();
    const std::string& word = args[at];
    if (word.empty() || word.find(kFieldCode) != std::string::npos ||
        (word.find('/') != std::string::npos && word[0] != '/'))
      return;
    program = word;
    // Only absolute folders of PATH are searched: an empty or relative
    // entry would name the folder the program starts in.
    const std::string found = word[0] == '/' ? word : detail::FindOnPath(word.c_str());
    if (looked) looked->push_back({at, word, found});
    if (!found.empty()) {
      program = found;
      char resolved[PATH_MAX];
      if (::realpath(found.c_str(), resolved)) real = resolved;
    }
    const std::string name = FileName(real.empty() ? program : real);
    if (name == "env") {
      at = AfterEnv(args, at + 1);
      continue;
    }
    if (name == "flatpak" && at + 1 < args.size() && args[at + 1] == "run") {
      program = FlatpakCommand(args, at + 1);
      real.clear();
      if (program.find(kFieldCode) != std::string::npos) program.clear();
      return;
    }
    if (name == "snap") {
      program.clear();
      real.clear();
    }
    return;
  }
  program.clear();
  real.clear();
}

// What the started child is given between fork and exec (system calls
// only there): the folder to start in, or none, and the write end of a
// close-on-exec pipe that tells the caller when it could not enter it.
struct TLaunchSetup {
  const char* Folder = nullptr;
  int Report = -1;
};

// In the child, before its program runs: a session of its own, default
// signal handling and no signal blocked, and its folder; a child
// that cannot enter it writes why to the report pipe and ends.
void SetUpLaunchedChild(gpointer data) {
  ::setsid();
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const TLaunchSetup* setup = static_cast<const TLaunchSetup*>(data);
  if (setup->Folder && ::chdir(setup->Folder) != 0) {
    const int err = errno;
    const ssize_t ignored = ::write(setup->Report, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
}

// Whether a child wrote to the report pipe's read end before it ran its
// program (the write end closed by then, in the child by exec or by its
// end, and here); closes it.
bool ChildReported(int report) {
  int err = 0;
  ssize_t n;
  while ((n = ::read(report, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report);
  return n > 0;
}

// The terminals an application that runs in one is started in, as the
// desktop's library looks for them, each with the option after which it
// runs the command it is given.
struct TTerminal {
  const char* name;
  const char* option;
};
constexpr TTerminal kTerminals[] = {
    {"gnome-terminal", "--"}, {"mate-terminal", "-x"}, {"xfce4-terminal", "-x"}, {"tilix", "-e"},
    {"konsole", "-e"},        {"nxterm", "-e"},        {"color-xterm", "-e"},    {"rxvt", "-e"},
    {"dtterm", "-e"},         {"xterm", "-e"},
};

// The first terminal found in an absolute folder of PATH and its option;
// empty when there is none.
std::vector<std::string> TerminalCommand() {
  for (const TTerminal& terminal : kTerminals) {
    const std::string found = detail::FindOnPath(terminal.name);
    if (!found.empty()) return {found, terminal.option};
  }
  return {};
}

// Whether documents of type carry scripts that a web browser runs.
bool CarriesScripts(const std::string& type) {
  for (const char* page : kPageTypes)
    if (g_content_type_is_a(type.c_str(), page)) return true;
  return false;
}

// Whether the application of info is a web browser (see Browser()).
bool IsWebBrowser(GDesktopAppInfo* info) {
  if (const char* categories = g_desktop_app_info_get_categories(info)) {
    GStrv list = g_strsplit(categories, ";", -1);
    const bool browser = g_strv_contains(list, kBrowserCategory);
    g_strfreev(list);
    if (browser) return true;
  }
  GAppInfo* app = G_APP_INFO(info);
  const char* const* types = g_app_info_get_supported_types(app);
  for (const char* scheme : kWebSchemeTypes) {
    if (types && g_strv_contains(types, scheme)) return true;
    GAppInfo* handler = g_app_info_get_default_for_type(scheme, FALSE);
    const bool same = handler && g_app_info_equal(handler, app);
    if (handler) g_object_unref(handler);
    if (same) return true;
  }
  return false;
}

INT_PTR ResultFromSpawnError(const GError* error) {
  if (error && error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_NOENT: return SE_ERR_FNF;
      case G_SPAWN_ERROR_CHDIR:
      case G_SPAWN_ERROR_NOTDIR: return SE_ERR_PNF;
      case G_SPAWN_ERROR_ACCES:
      case G_SPAWN_ERROR_PERM: return SE_ERR_ACCESSDENIED;
      case G_SPAWN_ERROR_TOO_BIG: return SE_ERR_OOM;
      default: break;
    }
  }
  return SE_ERR_NOASSOC;
}

}  // namespace

std::string DocumentMimeType(const std::string& name, std::string_view head) {
  GText type{g_content_type_guess(name.empty() ? nullptr : name.c_str(),
                                  reinterpret_cast<const guchar*>(head.data()), head.size(), nullptr)};
  GText mime{type.s ? g_content_type_get_mime_type(type.s) : nullptr};
  return mime.s ? mime.Str() : type.Str();
}

namespace {

// text with its escapes decoded into decoded; false, with the escape in
// fault and part, at the first that is broken or stands for '/' or a null
// byte.
bool DecodeUriPart(std::string_view text, std::string& decoded, FileUriReading& fault) {
  decoded.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? g_ascii_xdigit_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? g_ascii_xdigit_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      fault.fault = FileUriFault::BrokenEscape;
      fault.part = std::string(text.substr(i, 3));
      return false;
    }
    const char byte = char(high * 16 + low);
    if (byte == '/' || byte == '\0') {
      fault.fault = FileUriFault::ByteNoNameHolds;
      fault.part = std::string(text.substr(i, 3));
      return false;
    }
    decoded += byte;
    i += 2;
  }
  return true;
}

// Whether host (decoded) is this machine: empty, "localhost" or its own
// name, in any letter case.
bool IsThisMachine(const std::string& host) {
  if (host.empty() || g_ascii_strcasecmp(host.c_str(), "localhost") == 0) return true;
  char own[HOST_NAME_MAX + 1] = {};
  if (::gethostname(own, sizeof own - 1) != 0) return false;
  return own[0] != '\0' && g_ascii_strcasecmp(host.c_str(), own) == 0;
}

}  // namespace

FileUriReading ReadFileUri(const std::string& uri) {
  static constexpr std::string_view kScheme = "file:";
  FileUriReading reading;
  std::string_view rest = std::string_view(uri).substr(std::min(uri.size(), kScheme.size()));
  // What follows the path: a query, then a fragment.
  const size_t tail = rest.find_first_of("?#");
  const std::string_view after = tail == std::string_view::npos ? std::string_view() : rest.substr(tail);
  rest = rest.substr(0, tail);
  std::string_view host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = std::min(rest.find('/'), rest.size());
    host = rest.substr(0, slash);
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) {
    reading.fault = FileUriFault::NoPath;
    return reading;
  }
  std::string decodedHost;
  if (!DecodeUriPart(host, decodedHost, reading)) return reading;
  if (!IsThisMachine(decodedHost)) {
    reading.fault = FileUriFault::OtherHost;
    reading.part = std::string(host);
    return reading;
  }
  if (!after.empty()) {
    reading.fault = after.starts_with('?') ? FileUriFault::Query : FileUriFault::Fragment;
    reading.part = std::string(after.starts_with('?') ? after.substr(0, after.find('#')) : after);
    return reading;
  }
  std::string path;
  if (!DecodeUriPart(rest, path, reading)) return reading;
  reading.path = std::move(path);
  return reading;
}

bool IsDataType(const std::string& type) {
  if (type.empty()) return false;
  if (type == kPlainText) return true;
  for (const TDataFamily& family : kDataFamilies) {
    const std::string_view base(family.type);
    const bool member = base.ends_with('/') || base.ends_with('.') ? type.starts_with(base)
                                                                    : g_content_type_is_a(type.c_str(), family.type);
    if (member) return !(family.exclude && g_content_type_is_a(type.c_str(), family.exclude));
  }
  return false;
}

bool IsInertDocument(const ShellTarget& target) {
  if (!IsDataType(target.type)) return false;
  const std::string& content = target.contentType;
  const bool disagree = !content.empty() && !g_content_type_is_a(target.type.c_str(), content.c_str());
  if (disagree && !IsDataType(content)) return false;
  if (!target.application || !target.application->Browser()) return true;
  for (const std::string& type : {target.type, disagree ? content : target.type})
    if (CarriesScripts(type)) return false;
  return true;
}

bool IsPointerFile(const std::string& name, std::string_view head) {
  for (const std::string& type : {DocumentMimeType(name, head), DocumentMimeType(std::string(), head)})
    for (const char* pointer : {"application/x-desktop", "application/x-mswinurl"})
      if (g_content_type_is_a(type.c_str(), pointer)) return true;
  return false;
}

DesktopApplication::~DesktopApplication() {
  if (FInfo) g_object_unref(FInfo);
}

std::shared_ptr<const DesktopApplication> DefaultApplication(const std::string& type) {
  if (type.empty()) return nullptr;
  GAppInfo* info = g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (!info) return nullptr;
  if (!G_IS_DESKTOP_APP_INFO(info)) {
    g_object_unref(info);
    return nullptr;
  }
  return HeldDesktopApplication(info);
}

std::shared_ptr<const DesktopApplication> HeldDesktopApplication(void* held) {
  GAppInfo* info = G_APP_INFO(held);
  std::shared_ptr<DesktopApplication> app(new DesktopApplication());
  app->FInfo = info;
  const char* id = g_app_info_get_id(info);
  const char* name = g_app_info_get_name(info);
  app->FId = id ? id : "";
  app->FName = name && *name ? name : app->FId;
  app->FBrowser = IsWebBrowser(G_DESKTOP_APP_INFO(info));
  // An application the session bus starts runs its service file's
  // program, never its Exec= line.
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
  app->FActivationName =
      ActivationName(file ? file : "", g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "DBusActivatable"));
  if (!app->FActivationName.empty()) {
    const std::string service = ServiceProgram(app->FActivationName);
    if (!service.empty()) RunningProgram({service}, app->FProgram, app->FRealProgram);
  } else if (const char* exec = g_app_info_get_commandline(info)) {
    app->FExec = exec;
    RunningProgram(ExecArguments(exec), app->FProgram, app->FRealProgram, &app->FLookedUp);
    // Its terminal is chosen with it, by the same look-up, and is the one
    // that runs.
    if (g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "Terminal")) {
      app->FInTerminal = true;
      app->FTerminal = TerminalCommand();
    }
  }
  return app;
}

std::vector<std::string> DesktopApplication::Command(const std::string& path, const std::string& uri) const {
  GDesktopAppInfo* info = G_DESKTOP_APP_INFO(FInfo);
  GText icon{g_desktop_app_info_get_locale_string(info, "Icon")};
  const char* entry = g_desktop_app_info_get_filename(info);
  std::vector<std::string> args =
      LaunchArguments(FExec.c_str(), {path, uri, icon.Str(), FName, entry ? std::string(entry) : std::string()});
  // Each word looked up is put as it was found: the child never searches
  // PATH for it again (where an empty or relative entry would be its start
  // folder). A word not found, or not where the look-up saw it, starts
  // nothing.
  // The first word must be one: a line without a program (none, or a field
  // code in its place) starts nothing, least of all the file itself.
  if (FLookedUp.empty() || FLookedUp.front().at != 0) return {};
  for (const TLookedUpWord& looked : FLookedUp) {
    if (looked.at >= args.size() || args[looked.at] != looked.word || looked.path.empty()) return {};
    args[looked.at] = looked.path;
  }
  args.insert(args.begin(), FTerminal.begin(), FTerminal.end());
  return args;
}

INT_PTR DesktopApplication::Open(const std::string& path, const std::string& folder) const {
  GDesktopAppInfo* info = G_DESKTOP_APP_INFO(FInfo);
  GError* error = nullptr;
  GText uri{g_filename_to_uri(path.c_str(), nullptr, &error)};
  if (!uri.s) {
    g_clear_error(&error);
    return SE_ERR_FNF;
  }
  // Over the session bus, by the call made here: GIO's own one answers
  // success before the application did anything.
  if (!FActivationName.empty()) return Activate(FActivationName, uri.Str());
  if (FInTerminal && FTerminal.empty()) return SE_ERR_ASSOCINCOMPLETE;
  const std::vector<std::string> args = Command(path, uri.Str());
  if (args.empty()) return SE_ERR_FNF;
  std::vector<char*> argv = detail::NullTerminated(args);
  // An entry's own Path= is its folder; otherwise the call's, else the
  // neutral one.
  GText entryFolder{g_desktop_app_info_get_string(info, "Path")};
  const std::string neutral = folder.empty() ? detail::NeutralFolder({path}) : folder;
  TLaunchSetup setup;
  setup.Folder = entryFolder.s && *entryFolder.s ? entryFolder.s : neutral.c_str();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return SE_ERR_OOM;
  setup.Report = report[1];
  const std::vector<std::string> environment = detail::ChildEnvironment();
  std::vector<char*> envp = detail::NullTerminated(environment);
  GPid pid = 0;
  // By the program's path (no search of PATH), never through a command
  // interpreter; the child is ours to reap, and gets descriptors 0, 1 and
  // 2 only.
  const gboolean started = g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD,
                                         &SetUpLaunchedChild, &setup, &pid, &error);
  ::close(report[1]);
  const bool noFolder = ChildReported(report[0]);
  if (started) detail::ReapChild(pid_t(pid));
  const INT_PTR result = !started ? ResultFromSpawnError(error) : noFolder ? SE_ERR_PNF : SE_STARTED;
  g_clear_error(&error);
  return result;
}

}  // namespace os
