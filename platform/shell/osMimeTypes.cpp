#include "platform/shell/osMimeTypes.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/shell/osDBusActivation.h"
#include "platform/shell/osSpawn.h"

namespace os {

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

// A GLib string, freed when it goes.
struct GText {
  char* s = nullptr;
  ~GText() { g_free(s); }
  std::string Str() const { return s ? std::string(s) : std::string(); }
};

// Where a field code of an Exec= line stood: GIO puts the file, the icon,
// the name or the entry's path there.
constexpr char kFieldCode = '\x01';

// The argument vector GIO starts for an Exec= line: each field code
// replaced ("%%" is "%"), then split as a shell splits (quotes, escapes);
// empty when it does not parse.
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
  int argc = 0;
  char** argv = nullptr;
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) return {};
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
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
// is not given (a snap's, a flatpak without "--command").
void RunningProgram(const std::vector<std::string>& args, std::string& program, std::string& real) {
  size_t at = 0;
  for (int depth = 0; depth < 8 && at < args.size(); ++depth) {
    program.clear();
    real.clear();
    const std::string& word = args[at];
    if (word.empty() || word.find(kFieldCode) != std::string::npos ||
        (word.find('/') != std::string::npos && word[0] != '/'))
      return;
    program = word;
    GText found{word[0] == '/' ? g_strdup(word.c_str()) : g_find_program_in_path(word.c_str())};
    if (found.s) {
      program = found.Str();
      char resolved[PATH_MAX];
      if (::realpath(found.s, resolved)) real = resolved;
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
// signal handling and no signal blocked, and the call's folder; a child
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

// The started child is reaped by a small thread of its own.
void ReapLaunchedChild(GDesktopAppInfo*, GPid pid, gpointer) { detail::ReapChild(pid_t(pid)); }

INT_PTR ResultFromLaunchError(GDesktopAppInfo* info, const GError* error) {
  // GIO fails so, before anything starts, when no terminal is found for
  // an application that runs in one.
  if (error && error->domain == G_IO_ERROR && g_desktop_app_info_get_boolean(info, "Terminal"))
    return SE_ERR_ASSOCINCOMPLETE;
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

std::string FilePathOfUri(const std::string& uri) {
  // An address of another host names no file here, whatever its path
  // (GIO refuses it as well); "localhost" is this machine.
  GText host;
  GText path{g_filename_from_uri(uri.c_str(), &host.s, nullptr)};
  if (host.s && g_ascii_strcasecmp(host.s, "localhost") != 0) return std::string();
  return path.Str();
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
  std::shared_ptr<DesktopApplication> app(new DesktopApplication());
  app->FInfo = info;
  const char* id = g_app_info_get_id(info);
  const char* name = g_app_info_get_name(info);
  app->FId = id ? id : "";
  app->FName = name && *name ? name : app->FId;
  // An application the session bus starts runs its service file's
  // program, never its Exec= line.
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
  app->FActivationName =
      ActivationName(file ? file : "", g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "DBusActivatable"));
  if (!app->FActivationName.empty()) {
    const std::string service = ServiceProgram(app->FActivationName);
    if (!service.empty()) RunningProgram({service}, app->FProgram, app->FRealProgram);
  } else if (const char* exec = g_app_info_get_commandline(info)) {
    RunningProgram(ExecArguments(exec), app->FProgram, app->FRealProgram);
  }
  return app;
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
  // An entry's own Path= is its folder; otherwise the call's.
  GText entryFolder{g_desktop_app_info_get_string(info, "Path")};
  TLaunchSetup setup;
  if (!folder.empty() && !(entryFolder.s && *entryFolder.s)) setup.Folder = folder.c_str();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return SE_ERR_OOM;
  setup.Report = report[1];
  GList uris{uri.s, nullptr, nullptr};
  // The child is ours to reap (no helper process in between); GIO parses
  // the Exec= line into an argument vector itself and never hands it to a
  // command interpreter.
  const gboolean started = g_desktop_app_info_launch_uris_as_manager(
      info, &uris, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), &SetUpLaunchedChild,
      &setup, &ReapLaunchedChild, nullptr, &error);
  ::close(report[1]);
  const bool noFolder = ChildReported(report[0]);
  const INT_PTR result = !started ? ResultFromLaunchError(info, error) : noFolder ? SE_ERR_PNF : SE_STARTED;
  g_clear_error(&error);
  return result;
}

}  // namespace os
